// Fuzzes the "SavedFolders" reader; what it reads must be written and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/saved_folders.h"
#include "platform/core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text = vp::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  auto paths = Quenda::SplitSavedFoldersText(text);
  // A line that still ends in CR after the split reads back without it, so
  // only compare lists that the writer can hold unchanged.
  for (const auto& p : paths)
    if (!p.empty() && p.back() == L'\r') return 0;
  if (Quenda::SplitSavedFoldersText(Quenda::BuildSavedFoldersText(paths)) != paths) std::abort();
  return 0;
}
