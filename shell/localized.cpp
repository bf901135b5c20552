/*
 * Answers text lookups from one fixed table inside the program, so a lookup reads no file and each
 * caller gets its own copy.
 */
#include "shell/localized.h"

#include <map>

namespace Quenda {

namespace {
// The default resource map (English).
const std::map<std::wstring, std::wstring>& DefaultMap() {
  // Built on the first call, which the language makes thread-safe, and const afterwards, so
  // lookups from several threads need no lock.
  static const std::map<std::wstring, std::wstring> map = {
      {L"a_OK", L"OK"},
      {L"a_Cancel", L"Cancel"},
      {L"a_SubWin", L"Sub window"},
      {L"msgSubWinNoAlw",
       L"This is not allowed in a sub window. Switch multiple windows off and open files in the main window from now "
       L"on?"},
      {L"msgReopen", L"The change takes effect when the application is opened again."},
      {L"msgNeedRestart", L"Please restart the application."},
  };
  return map;
}
}  // namespace

std::wstring GetLocalizedString(const std::wstring& key) {
  const auto& map = DefaultMap();
  // Keys match exactly, case included: "a_OK" gives "OK", while "a_ok" is not found and gives an
  // empty text.
  auto it = map.find(key);
  return it == map.end() ? std::wstring() : it->second;
}

}  // namespace Quenda
