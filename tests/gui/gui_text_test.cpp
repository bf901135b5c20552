// Colour tags: the iterator's rules and the line layout.
#include <gtest/gtest.h>

#include <map>

#include "gui/text/tag_text.h"

namespace MyGUI {
namespace {

TagString U(const char* s) {
  TagString t;
  for (; *s; ++s) t.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return t;
}

TEST(GuiPlatformTags, OnlyTextAndTagsString) {
  struct Case {
    const char* in;
    const char* plain;
  } cases[] = {
      {"a##b", "a#b"},
      {"#T80FF0000x", "x"},
      {"#ff0000x", "x"},
      {"#GG0000x", "x"},
      {"end#", "end"},        // a lone '#' at the end
      {"ab#T12", "ab"},       // a tag cut short by the end
      {"#00FF00a#T80FFFFFFb", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(TagTextIterator::getOnlyText(U(c.in)), U(c.plain)) << c.in;
  EXPECT_EQ(TagTextIterator::toTagsString(U("a#b")), U("a##b"));
}

TEST(GuiPlatformTags, ColoursDecodeWithAlphaFirst) {
  EXPECT_EQ(tags::DecodeColour(U("#T80FF0000x"), 0, false), 0x80FF0000u);
  EXPECT_EQ(tags::DecodeColour(U("#ff0000x"), 0, false), 0xFFFF0000u);
  EXPECT_EQ(tags::DecodeColour(U("#GG0000x"), 0, false), 0xFF000000u);
  // Vertex colour order ABGR: red and blue exchanged.
  EXPECT_EQ(tags::DecodeColour(U("#T80FF0000"), 0, true), 0x800000FFu);
  EXPECT_EQ(TagTextIterator::convertTagColour(Colour(1.0f, 0.5f, 0.0f, 1.0f)), UString("#TFFFF7F00"));
}

TEST(GuiPlatformTags, SetTagColourAcceptsOnlyBothForms) {
  struct Case {
    const char* tag;
    bool accepted;
  } cases[] = {{"#FF00", false}, {"#XFF00FF00", false}, {"#FF#000", false}, {"#00FF00", true}, {"#T80FFFFFF", true}};
  for (const Case& c : cases) {
    TagTextIterator it(U("#112233abc"));
    EXPECT_EQ(it.setTagColour(U(c.tag)), c.accepted) << c.tag;
    // The tags that stood at the place are gone either way.
    EXPECT_EQ(it.getText(), c.accepted ? U(c.tag) + U("abc") : U("abc")) << c.tag;
  }
  TagTextIterator end(U("ab"));
  end.setPosition(2);
  EXPECT_FALSE(end.setTagColour(U("#00FF00")));
  EXPECT_EQ(end.getText(), U("ab"));
}

TEST(GuiPlatformTags, IteratorCountsVisibleCharactersAndCuts) {
  TagTextIterator walk(U("a##b#T80FF0000c#T12"));
  EXPECT_EQ(walk.getSize(), 4u);  // a, #, b, c; the cut tag ends the walk

  TagTextIterator cut(U("#T80FF0000abcdefghij"));
  cut.cutMaxLengthFromBeginning(5);
  EXPECT_EQ(cut.getText(), U("#T80FF0000fghij"));

  TagTextIterator head(U("#FF0000abc#00FF00def"));
  head.cutMaxLength(4);
  EXPECT_EQ(TagTextIterator::getOnlyText(head.getText()), U("abcd"));

  // In a text holding a tag, insertion at 3 lands after "abc" and the
  // selection 1..4 is "bcd".
  TagTextIterator edit(U("#T80FF0000abcdef"));
  edit.setPosition(3);
  edit.insertText(U("X"));
  EXPECT_EQ(TagTextIterator::getOnlyText(edit.getText()), U("abcXdef"));
  TagTextIterator sel(U("#T80FF0000abcdef"));
  sel.setPosition(1);
  EXPECT_EQ(TagTextIterator::getOnlyText(sel.getSubText(3)), U("bcd"));
}

// A font whose every glyph of "A".."Z", space and the ideographs is 10 wide.
struct FakeFont {
  std::map<char16_t, GlyphInfo> glyphs;
  FakeFont() {
    for (char16_t c = 'A'; c <= 'z'; ++c) glyphs[c] = GlyphInfo(c, 9, 16, 10, 0, 2);
    glyphs[u' '] = GlyphInfo(' ', 0, 0, 10, 0, 0);
    glyphs[u'#'] = GlyphInfo('#', 9, 16, 10, 0, 2);
    for (char16_t c = 0x4E00; c < 0x4E10; ++c) glyphs[c] = GlyphInfo(c, 16, 16, 10, 0, 0);
  }
  std::function<const GlyphInfo*(char16_t)> fn() {
    return [this](char16_t c) -> const GlyphInfo* {
      auto it = glyphs.find(c);
      return it == glyphs.end() ? nullptr : &it->second;
    };
  }
};

TEST(GuiPlatformTags, LineLayoutTable) {
  FakeFont font;
  // About six characters wide: the space stays at the end of the first line.
  TagLayout wrap = LayoutTagText(U("AAAA BBBB"), font.fn(), 16, 16, TagAlign::Left, false, 60);
  ASSERT_EQ(wrap.lines.size(), 2u);
  EXPECT_EQ(wrap.lines[0].count, 5u);
  EXPECT_EQ(wrap.lines[0].width, 40);
  EXPECT_EQ(wrap.lines[1].count, 4u);
  EXPECT_EQ(wrap.size.height, 32);

  // Ideographs wrap between any two of them.
  TagString ideo;
  for (int i = 0; i < 8; ++i) ideo.push_back(char16_t(0x4E00 + i));
  TagLayout ide = LayoutTagText(ideo, font.fn(), 16, 16, TagAlign::Left, false, 35);
  ASSERT_EQ(ide.lines.size(), 3u);
  EXPECT_EQ(ide.lines[0].count, 3u);

  // One long word stays on one line.
  TagLayout word = LayoutTagText(U("ABCDEFGHIJKLMNOP"), font.fn(), 16, 16, TagAlign::Left, false, 30);
  EXPECT_EQ(word.lines.size(), 1u);
  EXPECT_EQ(word.lines[0].width, 160);

  // "ab" LF "cd": the break is the first symbol of the second line.
  TagLayout hard = LayoutTagText(U("ab\ncd"), font.fn(), 16, 16, TagAlign::Left, false, -1);
  ASSERT_EQ(hard.lines.size(), 2u);
  EXPECT_EQ(hard.lines[0].count, 2u);
  EXPECT_EQ(hard.lines[1].count, 3u);
  EXPECT_EQ(hard.length, 6u);  // 2 + 1 for the break + 3

  TagLayout empty = LayoutTagText(U(""), font.fn(), 16, 20, TagAlign::Left, false, -1);
  ASSERT_EQ(empty.lines.size(), 1u);
  EXPECT_EQ(empty.lines[0].count, 0u);
  EXPECT_EQ(empty.size.height, 20);

  // Right and centre offsets; an odd remainder drops its half.
  TagLayout right = LayoutTagText(U("AAAA\nA"), font.fn(), 16, 16, TagAlign::Right, false, -1);
  EXPECT_EQ(right.lines[1].offset, 30);
  TagLayout centre = LayoutTagText(U("AAAA\nA"), font.fn(), 16, 16, TagAlign::Centre, false, -1);
  EXPECT_EQ(centre.lines[1].offset, 15);

  // Colour changes neither count nor move the pen; a requested height scales glyphs.
  TagLayout colour = LayoutTagText(U("#T80FF0000AB"), font.fn(), 16, 32, TagAlign::Left, false, -1);
  EXPECT_EQ(colour.lines[0].count, 2u);
  EXPECT_TRUE(colour.lines[0].symbols[0].isColour);
  EXPECT_EQ(colour.lines[0].symbols[0].colour, 0x80FF0000u);
  EXPECT_EQ(colour.lines[0].width, 40);
}

}  // namespace
}  // namespace MyGUI
