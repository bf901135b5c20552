// The GUI library's clipboard bound to the system clipboard: a copy puts the
// text as it shows (tags removed) on the system clipboard; a paste takes at
// most 1023 UTF-16 units from it with every '#' doubled, or, when the system
// clipboard holds no text, the GUI's own last copy.
#pragma once
#include <string>

namespace vp {
class IQoSysUtil;
}

namespace MyGUI {

// Subscribes to the clipboard manager of the running Gui (null: the process's QoSysUtil).
void BindGuiClipboard(vp::IQoSysUtil* sys = nullptr);
void UnbindGuiClipboard();

// The two halves, for the events and for tests (UTF-8 texts).
void GuiClipboardCopied(const std::string& type, const std::string& data);
void GuiClipboardRequested(const std::string& type, std::string& data);

constexpr int kGuiClipboardUnits = 1024;

}  // namespace MyGUI
