// The art-font GUI font's atlas cache ".fgi": a 32-byte little-endian header
// (magic 'F' 'G' 'I' 0, glyph count, default height, atlas width and height,
// packing cursor x, row top, row height) and 40-byte glyph records.
// Its bound: one atlas of the font's fixed size (512 x 512, or 1024 x 1024 for
// 64 px and larger) and no more glyph records than the file's bytes hold.
#pragma once
#include <MYGUI/MyGUI_FontData.h>

#include <cstdint>
#include <vector>

namespace MyGUI {

struct FontCache {
  int defaultHeight = 0;
  int atlasWidth = 0, atlasHeight = 0;
  int packX = 0, packRowTop = 0, packRowHeight = 0;
  std::vector<GlyphInfo> glyphs;
};

constexpr std::uint32_t kFontCacheMagic = 0x00494746u;

// false (out untouched) for another magic, another atlas size, a short header
// or a glyph count that needs more bytes than the file holds.
bool ReadFontCache(const std::vector<std::uint8_t>& bytes, int atlasWidth, int atlasHeight, FontCache* out);

}  // namespace MyGUI
