/*
 * Turns the bytes of a glyph atlas cache into a FontCache, or refuses them. The header is checked
 * before any record is touched, and decoding fills a local object that reaches the caller in the
 * last step.
 */
#include "gui/text/font_cache.h"

#include <cstring>

namespace MyGUI {

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
float F32(const std::uint8_t* p) {
  const std::uint32_t u = U32(p);
  float f;
  // Copies the bit pattern, as reading it through a float pointer would break the aliasing rules.
  std::memcpy(&f, &u, sizeof f);
  return f;
}

constexpr size_t kHeader = 32;
constexpr size_t kRecord = 40;

}  // namespace

bool ReadFontCache(const std::vector<std::uint8_t>& bytes, int atlasWidth, int atlasHeight, FontCache* out) {
  if (bytes.size() < kHeader) return false;
  const std::uint8_t* h = bytes.data();
  if (U32(h) != kFontCacheMagic) return false;
  if (int(U32(h + 12)) != atlasWidth || int(U32(h + 16)) != atlasHeight) return false;
  const std::uint64_t count = U32(h + 4);
  // The size check above keeps this subtraction from wrapping. With 112 bytes, 80 remain, so a
  // count of 2 passes and 3 is refused.
  if (count > (bytes.size() - kHeader) / kRecord) return false;  // the table runs past the end
  FontCache c;
  c.defaultHeight = int(U32(h + 8));
  c.atlasWidth = atlasWidth;
  c.atlasHeight = atlasHeight;
  c.packX = int(U32(h + 20));
  c.packRowTop = int(U32(h + 24));
  c.packRowHeight = int(U32(h + 28));
  c.glyphs.reserve(size_t(count));
  for (size_t i = 0; i < count; ++i) {
    const std::uint8_t* r = h + kHeader + i * kRecord;
    c.glyphs.emplace_back(Char(U32(r)), F32(r + 4), F32(r + 8), F32(r + 12), F32(r + 16), F32(r + 20),
                          FloatRect(F32(r + 24), F32(r + 28), F32(r + 32), F32(r + 36)));
  }
  *out = std::move(c);
  return true;
}

}  // namespace MyGUI
