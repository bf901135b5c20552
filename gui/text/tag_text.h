// Colour tags in GUI texts: "##" is one '#', '#' + six hex digits a colour
// (opaque), "#T" + eight hex digits a colour with alpha first. The iterator
// and the line layout below read, write, count and cut both forms alike.
#pragma once
#include <MYGUI/MyGUI_Colour.h>
#include <MYGUI/MyGUI_FontData.h>
#include <MYGUI/MyGUI_UString.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MyGUI {

using TagString = std::u16string;

TagString ToTagString(const UString& s);
UString FromTagString(const TagString& s);

namespace tags {

// Length of the tag starting at pos (7 or 10), 0 when none starts there
// ("##", no '#', or the text ends inside the tag).
size_t TagLengthAt(const TagString& text, size_t pos);
// The colour of the digits from pos (at most n of them; a short tag gives the
// digits read so far): 0xAARRGGBB, alpha 0xFF for the six-digit form; red and
// blue swapped when abgr.
std::uint32_t DecodeColour(const TagString& text, size_t tagStart, bool abgr);
// The hex value of one code unit through the 64-entry table (bad digits are 0).
unsigned DigitValue(char16_t c);

}  // namespace tags

// Our text iterator: positions count visible characters only.
class TagTextIterator {
 public:
  explicit TagTextIterator(TagString text) : mText(std::move(text)) {}

  // Steps to the next visible character; false at the end of the text.
  bool moveNext();
  // Visible characters before the current place.
  size_t getPosition() const { return mPosition; }
  // Moves to the visible character `pos` (or the end).
  void setPosition(size_t pos);
  size_t getSize() const;  // visible characters of the whole text

  // The tag at `place` (moved behind it), as written; false when none starts there.
  bool getTagColour(TagString& colour, size_t& place) const;
  // The last of the tags standing back to back at the current place.
  bool getTagColour(TagString& colour) const;
  bool setTagColour(const TagString& colour);

  void insertText(const TagString& text);  // at the current place
  void eraseText(size_t count);            // visible characters from the current place
  void cutMaxLength(size_t max);
  void cutMaxLengthFromBeginning(size_t max);
  // The text from the current place (tags kept), `count` visible characters.
  TagString getSubText(size_t count) const;
  const TagString& getText() const { return mText; }
  size_t getCodeUnitPlace() const { return mPlace; }

  static TagString getOnlyText(const TagString& text);
  static UString getOnlyText(const UString& text) { return FromTagString(getOnlyText(ToTagString(text))); }
  static TagString toTagsString(const TagString& text);
  static UString convertTagColour(const Colour& colour);

 private:
  // Skips the tags standing at `place`; returns the place of the next visible unit.
  size_t skipTags(size_t place) const;
  TagString mText;
  size_t mPlace = 0;     // code unit of the current place
  size_t mPosition = 0;  // visible characters before it
};

// One laid-out line and the whole result, as the text drawing and the cursor code read them.
struct TagSymbol {
  bool isColour = false;
  std::uint32_t colour = 0;
  FloatRect uv;
  float width = 0, height = 0, advance = 0, bearingX = 0, bearingY = 0;
  char16_t code = 0;
};
struct TagLine {
  int width = 0;
  size_t count = 0;
  int offset = 0;
  std::vector<TagSymbol> symbols;
};
struct TagLayout {
  std::vector<TagLine> lines;
  IntSize size;
  size_t length = 0;
  int lineHeight = 0;
};
enum class TagAlign { Left, Centre, Right };

// glyph(code) answers the font's glyph or none. maxWidth -1: no wrapping.
TagLayout LayoutTagText(const TagString& text, const std::function<const GlyphInfo*(char16_t)>& glyph,
                        int fontHeight, int lineHeight, TagAlign align, bool abgr, int maxWidth);

}  // namespace MyGUI
