// Painting files (".sdsave"): a 132-byte header, the 128-byte stroke records,
// the 8-byte points, an optional UTF-8 XML part "TBD" with the text brushes and
// an optional list of image names. The reader takes a file's bytes (outside
// input) and gives back what it holds, or refuses the whole file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <MYGUI/MyGUI_XmlDocument.h>

#include "canvas/common/canvas_records.h"

constexpr std::uint32_t kPaintingMagic = 0x73647376u;  // "vsds"
constexpr std::uint32_t kPaintingVersion = 256;
constexpr std::size_t kPaintingHeaderSize = 132;

struct PaintingHeader {
  std::uint32_t magic = kPaintingMagic;
  std::uint32_t version = kPaintingVersion;
  std::int32_t strokeCount = 0;
  std::uint32_t pointOffset = 132;
  std::int32_t pointCount = 0;
  std::int32_t textCount = 0;
  std::uint32_t xmlLength = 0;
  std::int32_t imageCount = 0;
  std::uint32_t namesLength = 0;
  std::int32_t canvasWidth = 0;
  std::int32_t canvasHeight = 0;
  std::uint32_t animated = 0;

  void ToBytes(std::uint8_t out[132]) const;
  static PaintingHeader FromBytes(const std::uint8_t in[132]);
};

// How the text style of an entry is stored in the XML part ("FS"); without
// hooks no style is written or read (entries keep the baseline style).
struct FontStyleXmlHooks {
  std::function<int(MyGUI::xml::ElementPtr, FontStyle&)> read;
  std::function<void(MyGUI::xml::ElementPtr, const FontStyle&)> write;
};
void SetFontStyleXmlHooks(FontStyleXmlHooks hooks);
const FontStyleXmlHooks& GetFontStyleXmlHooks();

// The baseline text style of the XML part (process-wide; entries without "FS"
// take it, an entry with "FS" becomes it).
FontStyle& PaintingBaselineStyle();

struct PaintingStroke {
  StrokeFileRecord head;
  std::vector<StrokePoint> points;
};

struct PaintingData {
  PaintingHeader header;
  std::uint8_t headerBytes[132] = {};
  std::vector<PaintingStroke> strokes;
  std::vector<TextBrushEntry> texts;      // entries read from the XML part
  std::vector<std::wstring> imageNames;   // one per name line; empty for a refused name
};

// Reads a whole file. False with the reason in *error (when given) for a file
// that is no painting, does not fit its counts, or whose XML part does not
// parse; `out` is then unspecified. The baseline style is reset (effects) first
// and follows the entries read.
bool ParsePainting(std::string_view bytes, PaintingData& out, std::string* error = nullptr);

// The bytes of a painting of these strokes.
std::string BuildPainting(const std::vector<const StrokeRecord*>& strokes, std::int32_t canvasWidth,
                          std::int32_t canvasHeight, bool animated);

// The file name after the last '/' or '\'; the part before the last '.' (the
// whole name when it has none).
std::wstring FileNameFromPath(const std::wstring& path);
std::wstring FileNameWithoutExtension(const std::wstring& name);

// Appends "TBDEntry" with the five properties and, when the style differs from
// the baseline, "FS"; the baseline then becomes the entry's style. Always true.
bool WriteTextBrushEntry(MyGUI::xml::ElementPtr root, const TextBrushEntry& entry);
// An entry from a "TBDEntry" element, its style starting from the baseline.
TextBrushEntry ReadTextBrushEntry(MyGUI::xml::ElementPtr entry);
