/*
 * Reads, edits and lays out text with colour tags inside it. A tag is '#' with six digits, or "#T"
 * with eight where alpha comes first, and "##" is one visible '#'. The iterator keeps a code unit
 * place and a count of visible characters in step; its place rests directly behind the last
 * character passed, in front of any tags that follow. The layout reads the string once from the
 * front, goes back to the last break point when a line grows too wide, and aligns the lines at the
 * end, when the widest is known.
 */
#include "gui/text/tag_text.h"

#include <cmath>
#include <cstdio>

namespace MyGUI {

TagString ToTagString(const UString& s) {
  // Copies the 16-bit units as they are, so a surrogate pair remains two units, and places in both
  // string types agree.
  const UString::code_point* d = s.data();
  return TagString(reinterpret_cast<const char16_t*>(d), s.size());
}

UString FromTagString(const TagString& s) {
  return UString(reinterpret_cast<const UString::code_point*>(s.data()), s.size());
}

namespace tags {

namespace {
// (code unit - 48) mod 64: '0'..'9', 'A'..'F' and 'a'..'f' give their values, the rest 0.
constexpr unsigned char kDigits[64] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0,  // '0'..'?'
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // '@'..'O'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 'P'..'_'
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // '`'..'o'
};
}  // namespace

// The mask keeps the index inside the table for any unit. 'a' is 97, which gives index 49 and
// value 10, and 'A' gives 17 with the same value.
unsigned DigitValue(char16_t c) { return kDigits[(static_cast<unsigned>(c) - 48u) & 63u]; }

size_t TagLengthAt(const TagString& text, size_t pos) {
  // Returns 0 for "##", for a '#' at the end and for a tag that the end cuts short. The digits are
  // not checked, so "#hello!" counts as a tag of seven units.
  if (pos + 1 >= text.size() || text[pos] != u'#' || text[pos + 1] == u'#') return 0;
  const size_t len = text[pos + 1] == u'T' ? 10 : 7;
  return pos + len <= text.size() ? len : 0;
}

std::uint32_t DecodeColour(const TagString& text, size_t tagStart, bool abgr) {
  const bool alpha = tagStart + 1 < text.size() && text[tagStart + 1] == u'T';
  const size_t first = tagStart + (alpha ? 2 : 1);
  const size_t digits = alpha ? 8 : 6;
  std::uint32_t v = 0;
  // Stops at the end of the text, so a shortened tag yields the digits it has.
  for (size_t i = first; i < first + digits && i < text.size(); ++i) v = (v << 4) | DigitValue(text[i]);
  if (!alpha) v |= 0xFF000000u;
  // Swaps red and blue and leaves alpha and green: "#FF0000" is 0xFFFF0000, and 0xFF0000FF in ABGR
  // order.
  if (abgr) v = (v & 0xFF00FF00u) | ((v & 0x00FF0000u) >> 16) | ((v & 0x000000FFu) << 16);
  return v;
}

}  // namespace tags

// ---------------------------------------------------------------- iterator

size_t TagTextIterator::skipTags(size_t place) const {
  while (place < mText.size() && mText[place] == u'#') {
    // Returning the end tells callers that nothing visible follows.
    if (place + 1 >= mText.size()) return mText.size();  // a lone '#' at the end shows nothing
    if (mText[place + 1] == u'#') return place;
    const size_t len = tags::TagLengthAt(mText, place);
    if (len == 0) return mText.size();  // a tag cut short by the end
    place += len;
  }
  return place;
}

bool TagTextIterator::moveNext() {
  // Works on a copy of the place, so a failed step at the end leaves the iterator in front of the
  // trailing tags, where an insertion or setTagColour still finds them.
  size_t p = skipTags(mPlace);
  if (p >= mText.size()) return false;
  p += mText[p] == u'#' ? 2 : 1;
  mPlace = p;
  ++mPosition;
  return true;
}

void TagTextIterator::setPosition(size_t pos) {
  mPlace = 0;
  mPosition = 0;
  // Stops early when the text is shorter, so a position that is too large ends behind the last
  // character.
  while (mPosition < pos && moveNext()) {
  }
}

size_t TagTextIterator::getSize() const {
  TagTextIterator it(mText);
  while (it.moveNext()) {
  }
  return it.mPosition;
}

bool TagTextIterator::getTagColour(TagString& colour, size_t& place) const {
  if (place >= mText.size()) return false;
  const size_t len = tags::TagLengthAt(mText, place);
  if (len == 0) return false;
  colour = mText.substr(place, len);
  place += len;
  return true;
}

bool TagTextIterator::getTagColour(TagString& colour) const {
  size_t place = mPlace;
  bool any = false;
  while (getTagColour(colour, place)) any = true;
  return any;
}

bool TagTextIterator::setTagColour(const TagString& colour) {
  if (mPlace >= mText.size()) return false;
  size_t end = mPlace;
  TagString scratch;
  while (getTagColour(scratch, end)) {
  }
  // The old tags go before the new one is checked, so passing an empty colour removes them, though
  // the result is then false.
  mText.erase(mPlace, end - mPlace);
  // Also guards the indexing of `colour` in the next test, which a wrong length never reaches.
  const bool rightForm = colour.size() == 7 || (colour.size() == 10 && colour[1] == u'T');
  if (!rightForm || colour[0] != u'#' || colour.find(u'#', 1) != TagString::npos) return false;
  mText.insert(mPlace, colour);
  return true;
}

void TagTextIterator::insertText(const TagString& text) {
  mText.insert(mPlace, text);
  TagTextIterator part(text);
  while (part.moveNext()) {
  }
  // The iterator ends behind the insertion, and its position grows by the visible characters
  // alone: "#FF0000ab" adds 9 to the place and 2 to the position.
  mPlace += text.size();
  mPosition += part.mPosition;
}

void TagTextIterator::eraseText(size_t count) {
  TagTextIterator end(*this);
  for (size_t i = 0; i < count && end.moveNext(); ++i) {
  }
  // The iterator itself stays put. Tags in front of the erased characters go with them, while tags
  // behind the last one remain.
  mText.erase(mPlace, end.mPlace - mPlace);
}

TagString TagTextIterator::getSubText(size_t count) const {
  TagTextIterator end(*this);
  for (size_t i = 0; i < count && end.moveNext(); ++i) {
  }
  return mText.substr(mPlace, end.mPlace - mPlace);
}

void TagTextIterator::cutMaxLength(size_t max) {
  TagTextIterator it(mText);
  for (size_t i = 0; i < max && it.moveNext(); ++i) {
  }
  // Cuts directly behind the last character kept, which drops the tags that followed it. Place and
  // position are then brought back inside the shorter text.
  mText.erase(it.mPlace);
  mPlace = std::min(mPlace, mText.size());
  if (mPosition > max) setPosition(max);
}

void TagTextIterator::cutMaxLengthFromBeginning(size_t max) {
  const size_t total = getSize();
  if (total <= max) return;
  TagTextIterator it(mText);
  for (size_t i = 0; i < total - max; ++i) it.moveNext();
  // Tags in front of the first kept character count as erased, so the search below sees them.
  // Keeping 1 character of "#FF0000abc" gives a place of 9, and the tag is put back as "#FF0000c".
  const size_t keepFrom = skipTags(it.mPlace);
  // The last colour met in the erased part is put back in front of what remains.
  TagString lastTag;
  for (size_t p = 0; p < keepFrom;) {
    const size_t len = tags::TagLengthAt(mText, p);
    if (len) {
      lastTag = mText.substr(p, len);
      p += len;
    } else {
      p += (mText[p] == u'#' && p + 1 < mText.size() && mText[p + 1] == u'#') ? 2 : 1;
    }
  }
  mText = lastTag + mText.substr(keepFrom);
  mPlace = 0;
  mPosition = 0;
}

TagString TagTextIterator::getOnlyText(const TagString& text) {
  TagString out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u'#') {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone '#' at the end
    if (text[i + 1] == u'#') {
      out.push_back(u'#');
      i += 2;
      continue;
    }
    const size_t len = tags::TagLengthAt(text, i);
    if (len == 0) break;  // a tag cut short by the end
    i += len;
  }
  return out;
}

TagString TagTextIterator::toTagsString(const TagString& text) {
  TagString out;
  for (char16_t c : text) {
    out.push_back(c);
    // The reverse of getOnlyText: "a#b" becomes "a##b", which that call turns back into "a#b".
    if (c == u'#') out.push_back(u'#');
  }
  return out;
}

UString TagTextIterator::convertTagColour(const Colour& colour) {
  // Cuts the fraction off, so 0.5 gives 127, and half-transparent red is written "#T7FFF0000". The
  // order of the digits is the one DecodeColour expects.
  auto byte = [](float v) { return static_cast<unsigned>(static_cast<int>(v * 255.0f)) & 0xFFu; };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#T%.2X%.2X%.2X%.2X", byte(colour.alpha), byte(colour.red), byte(colour.green),
                byte(colour.blue));
  return UString(buf);
}

// ---------------------------------------------------------------- line layout

namespace {
// Text may wrap in front of these characters without a space.
bool IsIdeograph(char16_t c) { return (c >= 0x3400 && c <= 0x4DB5) || (c >= 0x4E00 && c <= 0x9FBB); }
}  // namespace

TagLayout LayoutTagText(const TagString& text, const std::function<const GlyphInfo*(char16_t)>& glyph,
                        int fontHeight, int lineHeight, TagAlign align, bool abgr, int maxWidth) {
  TagLayout out;
  out.lineHeight = lineHeight;
  int height = lineHeight;
  TagLine line;
  float width = 0;
  // The latest point where the line may be cut: the line's symbols, count and width before that
  // character, and the place in the text to go on from. For a space the symbol is kept too, as it
  // stays on the line that it ends.
  struct Wrap {
    bool set = false;
    bool space = false;
    size_t symbols = 0, place = 0, count = 0;
    float width = 0;
    TagSymbol symbol;
  } wrap;
  // With a font height of 40 and a line height of 20, glyph sizes and advances are halved.
  const float scale = (fontHeight > 0 && fontHeight != lineHeight) ? float(lineHeight) / float(fontHeight) : 1.0f;

  auto closeLine = [&](TagLine& l, float w) {
    l.width = static_cast<int>(std::ceil(w));
    out.lines.push_back(std::move(l));
    // Moving from the line leaves its contents unspecified, so it is reset before being filled
    // again.
    l = TagLine();
  };

  for (size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    if (c == 0x0D || c == 0x0A || c == 0x85) {
      i += (c == 0x0D && i + 1 < text.size() && text[i + 1] == 0x0A) ? 2 : 1;
      out.length += line.count + 1;
      height += lineHeight;
      closeLine(line, width);
      width = 0;
      wrap = Wrap();
      // It opens the new line and takes a position there, so the counts of "ab" and "cd" with a
      // break between them are 2 and 3. The cursor code adds up these counts.
      line.symbols.push_back(TagSymbol());  // the break, a glyph of zero size
      line.count = 1;
      continue;
    }
    size_t next = i + 1;
    char16_t code = c;
    if (c == u'#') {
      if (i + 1 >= text.size()) break;
      if (text[i + 1] == u'#') {
        next = i + 2;
      } else {
        TagSymbol colour;
        colour.isColour = true;
        colour.colour = tags::DecodeColour(text, i, abgr);
        line.symbols.push_back(colour);
        const size_t len = text[i + 1] == u'T' ? 10 : 7;
        i = std::min(text.size(), i + len);
        continue;
      }
    }
    const GlyphInfo* info = glyph ? glyph(code) : nullptr;
    if (!info) {
      i = next;
      continue;
    }
    TagSymbol sym;
    sym.code = code;
    sym.uv = info->uvRect;
    sym.width = info->width * scale;
    sym.height = info->height * scale;
    sym.advance = info->advance * scale;
    sym.bearingX = info->bearingX * scale;
    sym.bearingY = info->bearingY * scale;

    if (line.count >= 1) {
      if (code == u' ' || code == u'\t') {
        // A space resumes behind itself, while an ideograph below resumes at itself and moves to
        // the next line. Neither is noted as a line's first symbol, so a cut line keeps at least
        // one and the loop moves on.
        wrap = Wrap{true, true, line.symbols.size(), next, line.count, width, sym};
      } else if (IsIdeograph(code)) {
        wrap = Wrap{true, false, line.symbols.size(), i, line.count, width, sym};
      }
    }
    // Without a break point a long word runs past the limit uncut.
    if (maxWidth >= 0 && wrap.set && width + sym.bearingX + sym.advance > float(maxWidth)) {
      const bool overflowIsTheSpace = wrap.space && wrap.place == next;
      // With symbols 10 wide and a limit of 45, "ab cde" overflows at 'd'. The line goes back to
      // "ab", regains its space and closes with a width of 20, and reading resumes at 'c'. Colour
      // tags read since the break point are dropped here and read again for the next line.
      line.symbols.resize(wrap.symbols);
      float lineWidth = wrap.width;
      if (wrap.space) {
        line.symbols.push_back(wrap.symbol);
        line.count = wrap.count + 1;
        if (overflowIsTheSpace) lineWidth += sym.advance;
      } else {
        line.count = wrap.count;
      }
      out.length += line.count;
      height += lineHeight;
      i = wrap.place;
      closeLine(line, lineWidth);
      width = 0;
      wrap = Wrap();
      continue;
    }
    line.symbols.push_back(sym);
    width += sym.bearingX + sym.advance;
    ++line.count;
    i = next;
  }
  out.length += line.count;
  // The last line is closed even when empty, so an empty text still has one line, which the cursor
  // functions rely on.
  closeLine(line, width);

  int widest = 0;
  for (const TagLine& l : out.lines) widest = std::max(widest, l.width);
  // Offsets are relative to the widest line. For widths of 30 and 50, the first line starts at 20
  // when aligned right and at 10 when centred. Placing the whole block is left to the caller.
  for (TagLine& l : out.lines) {
    if (align == TagAlign::Right) l.offset = widest - l.width;
    else if (align == TagAlign::Centre) l.offset = (widest - l.width) / 2;
    else l.offset = 0;
  }
  out.size.set(widest, height);
  return out;
}

}  // namespace MyGUI
