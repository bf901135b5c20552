/*
 * Holds the installed GUI binding in one function-local static, reads the GUI's resource folders
 * from XML text and maps a language tag to a GUI language name.
 */
#include "engine/runtime/gui_port.h"

#include <MYGUI/MyGUI_XmlDocument.h>

#include <sstream>

namespace ZuEngine {

namespace {
GuiBinding& Binding() {
  static GuiBinding b;
  return b;
}
}  // namespace

void SetGuiBinding(GuiBinding binding) { Binding() = std::move(binding); }
const GuiBinding& CurrentGuiBinding() { return Binding(); }

bool ParseGuiResourcePaths(const std::string& xmlText, std::vector<std::string>* folders, std::string* rootFolder) {
  MyGUI::xml::Document doc;
  std::istringstream in(xmlText);
  if (!doc.open(in)) return false;
  MyGUI::xml::ElementPtr root = doc.getRoot();
  if (!root || root->getName() != "Paths") return false;
  MyGUI::xml::ElementEnumerator it = root->getElementEnumerator();
  while (it.next("Path")) {
    const std::string folder = it->getContent();
    std::string mark;
    if (it->findAttribute("root", mark) && (mark == "True" || mark == "true" || mark == "1")) *rootFolder = folder;
    folders->push_back(folder);
  }
  return true;
}

// The first seven characters decide for Simplified Chinese, so zh-Hans-SG gives CHS while zh-TW
// gives an empty name. chineseUi is written on a match and otherwise left alone, so the caller
// sets it to false beforehand.
std::string GuiLanguageFor(const std::wstring& tag, bool* chineseUi) {
  if (tag.compare(0, 7, L"zh-Hans") == 0 || tag == L"zh-CN") {
    if (chineseUi) *chineseUi = true;
    return "CHS";
  }
  if (tag == L"ja") return "JPN";
  return "";
}

}  // namespace ZuEngine
