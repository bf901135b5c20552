// Fuzzes the ".vmppl" reader: splitting, then the writer over what was read.
#include <cstdint>
#include <string_view>

#include "library/playlist_file.h"
#include "platform/core/text.h"

// Passes the split entries to the writer and the path check and discards the results, so only a
// crash counts as failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text = vp::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  auto entries = Quenda::SplitPlaylistText(text);
  // An odd count leaves the extra entry in subs: five entries split as two and three.
  std::vector<std::wstring> media(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2));
  std::vector<std::wstring> subs(entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2), entries.end());
  (void)Quenda::BuildPlaylistText(media, subs);
  // substr stops at the end of shorter text, and offset 0 is valid even when text is empty.
  for (const auto& e : entries) (void)Quenda::IsCompanionPath(e, text.substr(0, 64));
  return 0;
}
