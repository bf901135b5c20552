// Wide text <-> file-system paths. Paths hold UTF-8 bytes whatever the locale:
// std::filesystem's own wide conversions go through the "C" locale and throw on
// the first character outside ASCII, so every conversion goes through these two.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vp {

// The path whose bytes are the UTF-8 form of w. Never throws.
std::filesystem::path PathFromWide(std::wstring_view w);
// The wide text of a path's bytes read as UTF-8 (bad sequences become U+FFFD). Never throws.
std::wstring PathToWide(const std::filesystem::path& p);

}  // namespace vp
