// System services: the launcher (xdg-open with an argument vector, never a shell),
// the clipboard (SDL2 when a video driver is up, else in memory) and the user's
// preferred languages from LANGUAGE/LANG.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hresult.h"

namespace vp::sys {

// Starts a program with an argument vector (argv[0] is the program); returns the
// result of the start. The default runs posix_spawnp; tests install a recorder.
using Spawner = std::function<HRESULT(const std::vector<std::string>& argv)>;
void SetSpawner(Spawner spawner);  // nullptr restores posix_spawnp

// Opens a URI with the desktop's handler. Accepts http, https and mailto URIs only
// (no control characters); E_INVALIDARG for anything else.
HRESULT LaunchUri(const std::string& uri);
// Opens an existing regular file with its default application.
HRESULT LaunchFile(const std::string& path);

// Clipboard text; nullopt when the clipboard holds no text.
HRESULT SetClipboardText(const std::string& utf8);
std::optional<std::string> GetClipboardText();

// Language tags in preference order ("en-US"), from LANGUAGE then LANG; "en-US" when none.
std::vector<std::string> PreferredLanguages();

}  // namespace vp::sys
