// The GUI font's ".fgi" atlas cache as outside input.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/text/font_cache.h"

namespace {

// Builds font cache files in memory and checks that ReadFontCache takes a matching one and rejects
// damaged or foreign ones. Put and PutF append four bytes, low byte first; Cache chains them into
// a header and glyph records, which the table then varies.
void Put(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void PutF(std::vector<std::uint8_t>& b, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  Put(b, u);
}

// The header is 8 values, 32 bytes, and a record is 10 values, 40 bytes. count is written as given
// and need not match records: count 3 with 2 records promises 152 bytes but holds 112.
std::vector<std::uint8_t> Cache(std::uint32_t magic, std::uint32_t count, int w, int h, int records) {
  std::vector<std::uint8_t> b;
  for (std::uint32_t v : {magic, count, 17u, std::uint32_t(w), std::uint32_t(h), 36u, 0u, 21u}) Put(b, v);
  for (int i = 0; i < records; ++i) {
    Put(b, 0x41u + std::uint32_t(i));
    for (float f : {9.0f, 17.0f, 10.0f, 0.5f, 14.0f, 0.0f, 0.0f, 0.25f, 0.5f}) PutF(b, f);
  }
  return b;
}

TEST(GuiWidgetsFontCache, Table) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool read;
  } cases[] = {
      {"valid", Cache(0x00494746u, 2, 512, 512, 2), true},
      {"other magic", Cache(0x00494747u, 2, 512, 512, 2), false},
      {"other atlas size", Cache(0x00494746u, 2, 1024, 512, 2), false},
      {"truncated header", std::vector<std::uint8_t>(20, 0), false},
      {"count past the end", Cache(0x00494746u, 3, 512, 512, 2), false},
      {"count that overflows a size", Cache(0x00494746u, 0xFFFFFFFFu, 512, 512, 2), false},
  };
  for (const Case& c : cases) {
    MyGUI::FontCache out;
    // The header carries 17, so a -1 that survives shows a rejected file wrote nothing here.
    out.defaultHeight = -1;
    EXPECT_EQ(MyGUI::ReadFontCache(c.bytes, 512, 512, &out), c.read) << c.what;
    if (!c.read) {
      EXPECT_EQ(out.defaultHeight, -1) << c.what;  // ignored whole
      continue;
    }
    ASSERT_EQ(out.glyphs.size(), 2u);
    EXPECT_EQ(out.defaultHeight, 17);
    EXPECT_EQ(out.packX, 36);
    EXPECT_EQ(out.packRowHeight, 21);
    EXPECT_EQ(out.glyphs[1].codePoint, 0x42u);
    EXPECT_FLOAT_EQ(out.glyphs[1].advance, 10.0f);
    EXPECT_FLOAT_EQ(out.glyphs[1].uvRect.right, 0.25f);
    EXPECT_FLOAT_EQ(out.glyphs[1].uvRect.bottom, 0.5f);
  }
}

}  // namespace
