// FontStyle to and from its XML property list.
#include "artfont/font_style_xml.h"

#include <MYGUI/MyGUI_LanguageManager.h>

#include <cstdio>
#include <locale>
#include <sstream>

#include "platform/core/text.h"

namespace {

// How a field is turned to text and back. The kind must match the member's real type, because
// WriteFontStyle and ReadFontStyle cast the untyped address on its word alone.
enum class Kind { Text, Float, Int, Unsigned, Colour };

// One row ties a property name to a FontStyle member; both the writer and the reader walk these
// rows, so a new field needs just one entry.
struct Key {
  const char* name;
  Kind kind;
  // Returns the member's address inside the given style; a lambda without captures converts to
  // this plain function pointer.
  void* (*field)(FontStyle&);
  std::size_t capacity;  // text fields: array size in units
};

// The expression has to spell its object as s, the lambda's parameter. VP_TEXT returns the array
// itself, which decays to its first character.
#define VP_FIELD(expr) [](FontStyle& s) -> void* { return &(expr); }
#define VP_TEXT(member) [](FontStyle& s) -> void* { return s.member; }

// The stored fields, in the order they are written.
const Key kKeys[] = {
    {"StyleName", Kind::Text, VP_TEXT(StyleName), 128},
    {"FontFace", Kind::Text, VP_TEXT(FontFace), 128},
    {"fFontSize", Kind::Float, VP_FIELD(s.fFontSize), 0},
    {"iFontWeight", Kind::Int, VP_FIELD(s.iFontWeight), 0},
    {"iTextAlignment", Kind::Int, VP_FIELD(s.iTextAlignment), 0},
    {"iParagraphAlignment", Kind::Int, VP_FIELD(s.iParagraphAlignment), 0},
    {"iWordWrapping", Kind::Int, VP_FIELD(s.iWordWrapping), 0},
    {"iFontStretch", Kind::Int, VP_FIELD(s.iFontStretch), 0},
    {"iRotation", Kind::Int, VP_FIELD(s.iRotation), 0},
    {"iColor", Kind::Unsigned, VP_FIELD(s.iColor), 0},
    {"xColor0", Kind::Colour, VP_FIELD(s.Colors[0]), 0},
    {"xColor1", Kind::Colour, VP_FIELD(s.Colors[1]), 0},
    {"xColor2", Kind::Colour, VP_FIELD(s.Colors[2]), 0},
    {"bOlUseFillBr", Kind::Int, VP_FIELD(s.Outlines[0].bOlUseFillBr), 0},
    {"fOlWidth", Kind::Float, VP_FIELD(s.Outlines[0].fOlWidth), 0},
    {"xOlColor0", Kind::Colour, VP_FIELD(s.Outlines[0].xOlColor0), 0},
    {"xOlColor1", Kind::Colour, VP_FIELD(s.Outlines[0].xOlColor1), 0},
    {"xShadowColor", Kind::Colour, VP_FIELD(s.xShadowColor), 0},
    {"iShadowType", Kind::Int, VP_FIELD(s.iShadowType), 0},
    {"bPattern", Kind::Int, VP_FIELD(s.bPattern), 0},
    {"fTexScale", Kind::Float, VP_FIELD(s.fTexScale), 0},
    {"fPatternPM0", Kind::Float, VP_FIELD(s.fPatternPM0), 0},
    {"fPatternPM1", Kind::Float, VP_FIELD(s.fPatternPM1), 0},
    {"Image", Kind::Text, VP_TEXT(Image), 260},
    {"fAzimuth", Kind::Float, VP_FIELD(s.fAzimuth), 0},
    {"fElevation", Kind::Float, VP_FIELD(s.fElevation), 0},
    {"bShadow", Kind::Int, VP_FIELD(s.bShadow), 0},
    {"fShadowDis", Kind::Float, VP_FIELD(s.fShadowDis), 0},
    {"fShadowDev", Kind::Float, VP_FIELD(s.fShadowDev), 0},
    {"bGlass", Kind::Int, VP_FIELD(s.bGlass), 0},
    {"fGlassBevel", Kind::Float, VP_FIELD(s.fGlassBevel), 0},
    {"fGlassConst", Kind::Float, VP_FIELD(s.fGlassConst), 0},
    {"bBevelLight", Kind::Int, VP_FIELD(s.bBevelLight), 0},
    {"fBevelConst", Kind::Float, VP_FIELD(s.fBevelConst), 0},
    {"fGlassScale", Kind::Float, VP_FIELD(s.fGlassScale), 0},
    {"fGlassExp", Kind::Float, VP_FIELD(s.fGlassExp), 0},
    {"fm.enabled", Kind::Int, VP_FIELD(s.fmEnabled), 0},
    {"fm.img", Kind::Text, VP_TEXT(fmImage), 260},
    {"fm.ratio", Kind::Float, VP_FIELD(s.fmRatio), 0},
    {"fm.scale", Kind::Float, VP_FIELD(s.fmScale), 0},
};
// Adding or removing a row stops the build until this count is changed too.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 40);

#undef VP_FIELD
#undef VP_TEXT

// Only blanks and tabs may follow a number.
bool RestIsBlank(std::istringstream& in) {
  // The number ran to the end of the text, so nothing is left to check.
  if (in.eof()) return true;
  in.clear();
  char c = 0;
  while (in.get(c))
    if (c != ' ' && c != '\t') return false;
  return true;
}

// Succeeds when the text is one number with nothing but blanks or tabs after it. As int, "12 "
// gives 12, while "1.5" stops at ".5" and fails. On failure out keeps its old value.
template <class T>
bool ParseWith(const std::string& text, T& out, bool hex) {
  std::istringstream in(text);
  // The classic locale keeps the decimal separator a point, whatever the program's global locale
  // is; FloatText writes with the same one.
  in.imbue(std::locale::classic());
  if (hex) in >> std::hex;
  T value{};
  if (!(in >> value)) return false;
  if (!RestIsBlank(in)) return false;
  out = value;
  return true;
}

// Copies whole code points while the UTF-16 length stays within max units.
void CopyCut(wchar_t* dst, std::size_t capacity, const std::wstring& src) {
  std::size_t units = 0, n = 0;
  // One unit is kept for the terminator, so capacity must be at least 1. With capacity 128, max is
  // 127: after 126 units a character above 0xFFFF needs 2, would reach 128, and ends the copy
  // whole instead of being split.
  const std::size_t max = capacity - 1;
  for (wchar_t c : src) {
    std::size_t w = static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
    if (units + w > max) break;
    units += w;
    dst[n++] = c;
  }
  dst[n] = 0;
}

// Default stream precision gives six significant digits, so 0.12345678 is stored as 0.123457.
std::string FloatText(float v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}

std::string ReplaceLanguageTags(const std::string& value) {
  MyGUI::LanguageManager* languages = MyGUI::LanguageManager::getInstancePtr();
  // With no language manager created, the tags stay in the text as they are.
  if (!languages) return value;
  return languages->replaceTags(MyGUI::UString(value)).asUTF8();
}

}  // namespace

// Text that does not parse gives 0, not the field's default, so a malformed property still
// overwrites what FontStyle() had set.
float ParseStyleFloat(const std::string& text) {
  float v = 0.0f;
  return ParseWith(text, v, false) ? v : 0.0f;
}

int ParseStyleInt(const std::string& text) {
  int v = 0;
  return ParseWith(text, v, false) ? v : 0;
}

// Reads hexadecimal, with or without a 0x prefix.
std::uint32_t ParseStyleColour(const std::string& text) {
  // Wider than the result so that overlong input can be noticed: "1FFFFFFFF" parses, exceeds
  // 0xFFFFFFFF and gives 0 rather than losing its top digit.
  unsigned long long v = 0;
  if (!ParseWith(text, v, true) || v > 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(v);
}

MyGUI::xml::ElementPtr WriteStyleProperty(MyGUI::xml::ElementPtr node, const std::string& key,
                                          const std::string& value) {
  MyGUI::xml::ElementPtr property = node->createChild("Property");
  property->addAttribute("key", key);
  property->addAttribute("value", value);
  return property;
}

// The fields are written even when bLoad is false, but the load value "0" then makes ReadFontStyle
// turn the node down.
void WriteFontStyle(MyGUI::xml::ElementPtr node, const FontStyle& style) {
  node->addAttribute("load", std::string(style.bLoad ? "1" : "0"));
  FontStyle& s = const_cast<FontStyle&>(style);  // the field table reads only here
  for (const Key& key : kKeys) {
    void* field = key.field(s);
    std::string value;
    switch (key.kind) {
      case Kind::Text:
        value = vp::WideToUtf8(static_cast<const wchar_t*>(field));
        break;
      case Kind::Float:
        value = FloatText(*static_cast<const float*>(field));
        break;
      case Kind::Int:
        value = std::to_string(*static_cast<const std::int32_t*>(field));
        break;
      case Kind::Unsigned:
        value = std::to_string(*static_cast<const std::uint32_t*>(field));
        break;
      case Kind::Colour: {
        char buf[16];
        // Padded to eight digits, so 0xFF becomes "000000FF"; with the terminator that takes 9 of
        // the 16 bytes.
        std::snprintf(buf, sizeof buf, "%08X", *static_cast<const std::uint32_t*>(field));
        value = buf;
        break;
      }
    }
    WriteStyleProperty(node, key.name, value);
  }
}

// Returns -1 and leaves style untouched when load is "0"; a node without that attribute is read
// normally and returns 0.
int ReadFontStyle(MyGUI::xml::ElementPtr node, FontStyle& style) {
  std::string load;
  if (node->findAttribute("load", load) && load == "0") return -1;
  // Starting from defaults means a property absent from the XML keeps its default instead of a
  // value from the style's previous use.
  style = FontStyle();
  MyGUI::xml::ElementEnumerator child = node->getElementEnumerator();
  while (child.next()) {
    if (child->getName() != "Property") continue;
    std::string key, value;
    child->findAttribute("key", key);
    child->findAttribute("value", value);
    // Tags are replaced before the value is parsed, so a number or colour may come from a language
    // tag too. FontFace keeps a leading # literally.
    if (!value.empty() && value[0] == '#' && key != "FontFace") value = ReplaceLanguageTags(value);
    // A key that matches no row is ignored; if a key occurs twice, the later property wins.
    for (const Key& k : kKeys) {
      if (key != k.name) continue;
      void* field = k.field(style);
      switch (k.kind) {
        case Kind::Text:
          CopyCut(static_cast<wchar_t*>(field), k.capacity, vp::Utf8ToWide(value));
          break;
        case Kind::Float:
          *static_cast<float*>(field) = ParseStyleFloat(value);
          break;
        case Kind::Int:
        case Kind::Unsigned:
          *static_cast<std::int32_t*>(field) = ParseStyleInt(value);
          break;
        case Kind::Colour:
          *static_cast<std::uint32_t*>(field) = ParseStyleColour(value);
          break;
      }
      break;
    }
  }
  // These two adjustments wait until the loop ends, so the order of properties in the XML cannot
  // affect them. A set bShadow overrides whatever iShadowType was stored.
  if (style.bShadow) style.iShadowType = 1;
  // No row stores iOutlineCount, so it is derived from the first outline's width: with a count of
  // 0, a width of 2 gives 1 and a width of 0 leaves 0.
  if (style.iOutlineCount == 0 && style.Outlines[0].fOlWidth > 0.01f) style.iOutlineCount = 1;
  return 0;
}
