/*
 * Carries text between the GUI library's clipboard events and the system clipboard.
 * BindGuiClipboard chooses the system object and subscribes two handlers: one runs after a copy in
 * the GUI, the other when the GUI asks for text to paste. Both ignore types other than "Text".
 */
#include "gui/platform/clipboard_binding.h"

#include <MYGUI/MyGUI_Delegate.h>
#include <MYGUI/MyGUI_ClipboardManager.h>

#include "gui/text/tag_text.h"
#include "services/sys_util.h"

namespace MyGUI {
namespace {

vp::IQoSysUtil* g_sys = nullptr;

vp::IQoSysUtil* Sys() { return g_sys ? g_sys : vp::GetSysUtil(); }

std::wstring ToWide(const UString& s) { return s.asWStr(); }

}  // namespace

void GuiClipboardCopied(const std::string& type, const std::string& data) {
  if (type != "Text") return;
  const UString plain = TagTextIterator::getOnlyText(UString(data));
  const std::wstring wide = ToWide(plain);
  Sys()->SetClipboardText(wide.c_str());
}

void GuiClipboardRequested(const std::string& type, std::string& data) {
  if (type != "Text") return;
  // One process-wide buffer: at most 1023 units arrive.
  static wchar_t buffer[kGuiClipboardUnits];
  buffer[0] = 0;
  int length = kGuiClipboardUnits;
  const int rc = Sys()->GetClipboardTextSync(buffer, &length);
  // Whatever the call wrote, the last unit is 0, so the string built below ends inside the buffer.
  buffer[kGuiClipboardUnits - 1] = 0;
  if (rc != 0 || buffer[0] == 0) return;  // no text: the GUI's own copy stays
  std::wstring text(buffer);
  if (text.size() > kGuiClipboardUnits - 1) text.resize(kGuiClipboardUnits - 1);
  // Doubling '#' makes pasted text show as it was; a single one could start a tag.
  const TagString escaped = TagTextIterator::toTagsString(ToTagString(UString(text)));
  data = FromTagString(escaped).asUTF8();
}

void BindGuiClipboard(vp::IQoSysUtil* sys) {
  g_sys = sys;
  if (!ClipboardManager::getInstancePtr()) return;
  ClipboardManager& cm = ClipboardManager::getInstance();
  // Removing first keeps a repeated bind from subscribing the same handler twice.
  cm.eventClipboardChanged -= newDelegate(&GuiClipboardCopied);
  cm.eventClipboardRequested -= newDelegate(&GuiClipboardRequested);
  cm.eventClipboardChanged += newDelegate(&GuiClipboardCopied);
  cm.eventClipboardRequested += newDelegate(&GuiClipboardRequested);
}

void UnbindGuiClipboard() {
  if (ClipboardManager::getInstancePtr()) {
    ClipboardManager& cm = ClipboardManager::getInstance();
    cm.eventClipboardChanged -= newDelegate(&GuiClipboardCopied);
    cm.eventClipboardRequested -= newDelegate(&GuiClipboardRequested);
  }
  g_sys = nullptr;
}

}  // namespace MyGUI
