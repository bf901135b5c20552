// UI texts by resource key. Every caption and message the shell shows is
// looked up here; the texts themselves are the application's resource map.
#pragma once
#include <string>

namespace Quenda {

// The text of the default resource map for the key; empty for an unknown key.
std::wstring GetLocalizedString(const std::wstring& key);

}  // namespace Quenda
