// Fuzzes the stores' own JSON reader and writer against the library's: a text
// the plain reader takes must be read by Json::Reader to the same value, the
// compact writer must write what FastWriter writes, and what it writes must
// read back to a value it writes again byte for byte. The library's writer
// does not keep bytes that are no UTF-8 (nor the same way twice), so that
// last check is made on UTF-8 texts only.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <json/json.h>

#include "platform/storage/json_text.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#endif

namespace {

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json::Value ours;
  if (!vp::ParsePlainJson(text, ours)) return 0;

  Json::Value theirs;
  Json::Reader reader;
  if (!reader.parse(text.data(), text.data() + text.size(), theirs, true)) std::abort();
  if (!(ours == theirs)) std::abort();

  const std::string written = vp::WriteCompactJson(ours);
  if (written != Json::FastWriter().write(ours)) std::abort();
  if (!IsUtf8(text)) return 0;
  Json::Value again;
  // The stores read what the plain reader gives up on (escaped surrogates
  // among it, which the writer writes for text beyond the first plane)
  // with Json::Reader.
  if (!vp::ParsePlainJson(written, again) &&
      !reader.parse(written.data(), written.data() + written.size(), again, true))
    std::abort();
  if (vp::WriteCompactJson(again) != written) std::abort();
  return 0;
}
