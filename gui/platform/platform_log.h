// Log lines and errors of the GUI platform: section "Platform" of the GUI log;
// an error is logged at the critical level and thrown as the library's exception.
#pragma once
#include <MYGUI/MyGUI_Exception.h>
#include <MYGUI/MyGUI_LogManager.h>

#include <string>

namespace MyGUI::platform {

inline void Log(const std::string& section, LogLevel level, const std::string& text) {
  if (LogManager::getInstancePtr()) LogManager::getInstance().log(section, level, text, __FILE__, __LINE__);
}

[[noreturn]] inline void Fail(const std::string& section, const std::string& text) {
  Log(section, LogLevel::Critical, text);
  throw Exception(text, "MyGUI", __FILE__, __LINE__);
}

}  // namespace MyGUI::platform
