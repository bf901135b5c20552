/*
 * Converts between wide text and paths, treating path bytes as UTF-8 both ways.
 */
#include "platform/core/path_text.h"

#include "platform/core/text.h"

namespace vp {

std::filesystem::path PathFromWide(std::wstring_view w) { return std::filesystem::path(WideToUtf8(w)); }

std::wstring PathToWide(const std::filesystem::path& p) { return Utf8ToWide(p.native()); }

}  // namespace vp
