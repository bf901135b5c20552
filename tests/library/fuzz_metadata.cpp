// Fuzzes the access-list metadata codec; a parsed value formats and parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/list_metadata.h"
#include "platform/core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text = vp::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  auto m = Quenda::ParseListEntryMetadata(text);
  if (!m) return 0;
  auto back = Quenda::ParseListEntryMetadata(Quenda::FormatListEntryMetadata(*m));
  if (!back || back->position != m->position || back->length != m->length ||
      back->subtitleDelay != m->subtitleDelay)
    std::abort();
  return 0;
}
