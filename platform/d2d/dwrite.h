// DirectWrite font interfaces in place of the Windows ones: the factory, custom
// font collections with their loaders, enumerators and file streams. Fonts of a
// custom collection are read into memory and opened as FreeType faces; each
// collection keeps its own fontconfig font set for matching.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/com.h"

using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using BOOL = int;
using FILETIME = std::uint64_t;

// DirectWrite's error for a file that is no font.
constexpr HRESULT DWRITE_E_FILEFORMAT = MakeHr(0x88985000);

// The collection loader below takes a factory pointer while the factory's own methods take
// loaders, so one of the two has to be named before it is defined.
struct IDWriteFactory;
struct IDWriteFontFileLoader;
// Repeats FreeType's own typedef so that users of this header need no FreeType headers. C++ allows
// the same typedef twice, so a file that includes both still compiles.
typedef struct FT_FaceRec_* FT_Face;
// The struct tag behind fontconfig's FcFontSet, so a _FcFontSet pointer and an FcFontSet pointer
// are the same type.
struct _FcFontSet;

// The factory reads a stream in one go: size first, then the whole file as a single fragment,
// which it copies before releasing it.
struct IDWriteFontFileStream : IUnknown {
  // The identifier is a static member so that code can name it through the type, as
  // DWriteCreateFactory does. A derived interface without its own Iid would silently answer with
  // its base's.
  static constexpr IID Iid{0x6d4865fe, 0x0ab8, 0x4d91, {0x8f, 0x62, 0x5d, 0xd6, 0xbe, 0x34, 0xa3, 0xe0}};
  // The bytes [offset, offset + size) of the file; E_FAIL outside the file.
  virtual HRESULT ReadFileFragment(const void** start, UINT64 offset, UINT64 size, void** context) = 0;
  // Takes the context that ReadFileFragment stored, not the data pointer. The bytes must not be
  // used after this call, so copy them first.
  virtual void ReleaseFileFragment(void* context) = 0;
  // When a collection is built, a size of 0 or above the factory's limit rejects the file before
  // any byte is read.
  virtual HRESULT GetFileSize(UINT64* size) = 0;
  // FILETIME is one 64-bit integer here, not the pair of 32-bit halves that Windows declares.
  // Building a collection does not ask for it.
  virtual HRESULT GetLastWriteTime(FILETIME* time) = 0;
};

// Turns a key into a stream. The key is plain bytes whose meaning only the loader knows. It must
// be registered with a factory before that factory makes file references with it.
struct IDWriteFontFileLoader : IUnknown {
  static constexpr IID Iid{0x727cad4e, 0xd6af, 0x4c9e, {0x8a, 0x08, 0xd6, 0x95, 0xb1, 0x1c, 0xaa, 0x49}};
  // During a collection build the key points into the font file object's own storage, so a stream
  // that needs it later has to copy it.
  virtual HRESULT CreateStreamFromKey(const void* key, UINT32 keySize, IDWriteFontFileStream** stream) = 0;
};

// A reference to a font, not its contents: a key together with the loader that can open it.
// Nothing is read until someone passes the key to the loader.
struct IDWriteFontFile : IUnknown {
  static constexpr IID Iid{0x739d886a, 0xcef5, 0x47dc, {0x87, 0x69, 0x1a, 0x8b, 0x41, 0xbe, 0xbb, 0xb0}};
  // The key stays the property of the file object, so the pointer must not be used once that
  // object is released.
  virtual HRESULT GetReferenceKey(const void** key, UINT32* keySize) = 0;
  virtual HRESULT GetLoader(IDWriteFontFileLoader** loader) = 0;
};

// Starts before the first file, so MoveNext comes before the first GetCurrentFontFile as well as
// between files.
struct IDWriteFontFileEnumerator : IUnknown {
  static constexpr IID Iid{0x72755049, 0x5ff7, 0x435d, {0x83, 0x48, 0x4b, 0xe9, 0x7c, 0xfa, 0x6c, 0x7c}};
  // When a collection is built, a failure ends the walk just as a 0 in hasCurrentFile does, and
  // the files read up to then are kept.
  virtual HRESULT MoveNext(BOOL* hasCurrentFile) = 0;
  // Hands the caller a reference to release. A failure or a null file skips this entry only; the
  // factory then moves on to the next.
  virtual HRESULT GetCurrentFontFile(IDWriteFontFile** fontFile) = 0;
};

// Supplies the list of files for a custom collection. Like a file loader it has to be registered
// first, in a separate list of the factory.
struct IDWriteFontCollectionLoader : IUnknown {
  static constexpr IID Iid{0xcca920e4, 0x52f0, 0x492b, {0xbf, 0xa8, 0x29, 0xc7, 0x2e, 0xe0, 0xa4, 0x68}};
  // The factory is passed in so that the enumerator can make its file references through
  // CreateCustomFontFileReference. The key arrives as it was given to CreateCustomFontCollection.
  virtual HRESULT CreateEnumeratorFromKey(IDWriteFactory* factory, const void* key, UINT32 keySize,
                                          IDWriteFontFileEnumerator** enumerator) = 0;
};

// Families are addressed by index from 0 to the count less one. Custom collections number them in
// the order in which their files first bring them.
struct IDWriteFontCollection : IUnknown {
  static constexpr IID Iid{0xa84cee02, 0x3eea, 0x4eee, {0xa8, 0x27, 0x87, 0xc1, 0xa0, 0x2a, 0x0f, 0xcc}};
  virtual UINT32 GetFontFamilyCount() = 0;
  // Family names compare without regard to case; not found: index UINT32_MAX, exists 0.
  virtual HRESULT FindFamilyName(const wchar_t* familyName, UINT32* index, BOOL* exists) = 0;
  // The family's name as the font states it (E_INVALIDARG for a bad index).
  virtual HRESULT GetFamilyName(UINT32 index, std::wstring* name) = 0;
  // The family's first face (owned by the collection) and the collection's
  // fontconfig set, for the text layout of the drawing layer.
  virtual FT_Face GetFamilyFace(UINT32 index) = 0;
  // The set belongs to the collection, so callers must neither destroy it nor use it after
  // releasing the collection. In a custom collection it is null if fontconfig could not create it.
  virtual _FcFontSet* GetFontSet() = 0;
};

// ---- text: formats, layouts, renderers, font faces (dwrite_text.cpp) ----

struct ID2D1SimplifiedGeometrySink;
using UINT16 = std::uint16_t;
using INT32 = std::int32_t;
using FLOAT = float;

// The fixed underlying type makes any UINT32 a valid value, so a weight between the named ones,
// such as 350, can be cast to this enum.
enum DWRITE_FONT_WEIGHT : UINT32 {
  DWRITE_FONT_WEIGHT_THIN = 100, DWRITE_FONT_WEIGHT_LIGHT = 300, DWRITE_FONT_WEIGHT_NORMAL = 400,
  DWRITE_FONT_WEIGHT_MEDIUM = 500, DWRITE_FONT_WEIGHT_SEMI_BOLD = 600, DWRITE_FONT_WEIGHT_BOLD = 700,
  DWRITE_FONT_WEIGHT_BLACK = 900
};
enum DWRITE_FONT_STYLE : UINT32 { DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STYLE_OBLIQUE, DWRITE_FONT_STYLE_ITALIC };
// Counting starts at UNDEFINED as 0, which puts NORMAL at 5, the same number as the medium width
// class of OpenType's OS/2 table.
enum DWRITE_FONT_STRETCH : UINT32 {
  DWRITE_FONT_STRETCH_UNDEFINED, DWRITE_FONT_STRETCH_ULTRA_CONDENSED, DWRITE_FONT_STRETCH_EXTRA_CONDENSED,
  DWRITE_FONT_STRETCH_CONDENSED, DWRITE_FONT_STRETCH_SEMI_CONDENSED, DWRITE_FONT_STRETCH_NORMAL,
  DWRITE_FONT_STRETCH_SEMI_EXPANDED, DWRITE_FONT_STRETCH_EXPANDED, DWRITE_FONT_STRETCH_EXTRA_EXPANDED,
  DWRITE_FONT_STRETCH_ULTRA_EXPANDED
};
// Leading and trailing follow the reading direction: leading is the left edge for left-to-right
// text and the right edge for right-to-left text.
enum DWRITE_TEXT_ALIGNMENT : UINT32 { DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_TEXT_ALIGNMENT_TRAILING, DWRITE_TEXT_ALIGNMENT_CENTER, DWRITE_TEXT_ALIGNMENT_JUSTIFIED };
// Near and far follow the flow of the lines: near is the top when lines flow downwards, and the
// right edge when they flow from right to left.
enum DWRITE_PARAGRAPH_ALIGNMENT : UINT32 { DWRITE_PARAGRAPH_ALIGNMENT_NEAR, DWRITE_PARAGRAPH_ALIGNMENT_FAR, DWRITE_PARAGRAPH_ALIGNMENT_CENTER };
enum DWRITE_WORD_WRAPPING : UINT32 {
  DWRITE_WORD_WRAPPING_WRAP, DWRITE_WORD_WRAPPING_NO_WRAP, DWRITE_WORD_WRAPPING_EMERGENCY_BREAK,
  DWRITE_WORD_WRAPPING_WHOLE_WORD, DWRITE_WORD_WRAPPING_CHARACTER
};
enum DWRITE_READING_DIRECTION : UINT32 {
  DWRITE_READING_DIRECTION_LEFT_TO_RIGHT, DWRITE_READING_DIRECTION_RIGHT_TO_LEFT,
  DWRITE_READING_DIRECTION_TOP_TO_BOTTOM, DWRITE_READING_DIRECTION_BOTTOM_TO_TOP
};
// The order differs from the reading directions: TOP_TO_BOTTOM is 0 here but 2 there, so a value
// must not be cast from one enum to the other.
enum DWRITE_FLOW_DIRECTION : UINT32 {
  DWRITE_FLOW_DIRECTION_TOP_TO_BOTTOM, DWRITE_FLOW_DIRECTION_BOTTOM_TO_TOP,
  DWRITE_FLOW_DIRECTION_LEFT_TO_RIGHT, DWRITE_FLOW_DIRECTION_RIGHT_TO_LEFT
};
enum DWRITE_LINE_SPACING_METHOD : UINT32 { DWRITE_LINE_SPACING_METHOD_DEFAULT, DWRITE_LINE_SPACING_METHOD_UNIFORM, DWRITE_LINE_SPACING_METHOD_PROPORTIONAL };
enum DWRITE_TRIMMING_GRANULARITY : UINT32 { DWRITE_TRIMMING_GRANULARITY_NONE, DWRITE_TRIMMING_GRANULARITY_CHARACTER, DWRITE_TRIMMING_GRANULARITY_WORD };
enum DWRITE_MEASURING_MODE : UINT32 { DWRITE_MEASURING_MODE_NATURAL, DWRITE_MEASURING_MODE_GDI_CLASSIC, DWRITE_MEASURING_MODE_GDI_NATURAL };
// The values count quarter turns, so multiplying by 90 gives the degrees: the last one is 3, which
// is 270.
enum DWRITE_GLYPH_ORIENTATION_ANGLE : UINT32 { DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES, DWRITE_GLYPH_ORIENTATION_ANGLE_90_DEGREES, DWRITE_GLYPH_ORIENTATION_ANGLE_180_DEGREES, DWRITE_GLYPH_ORIENTATION_ANGLE_270_DEGREES };

struct DWRITE_TRIMMING { DWRITE_TRIMMING_GRANULARITY granularity; UINT32 delimiter; UINT32 delimiterCount; };
// Covers the positions from startPosition up to, but not including, startPosition + length. The
// 32-bit sum can wrap: start 10 with length UINT32_MAX gives 9, so compare without adding or add
// in 64 bits.
struct DWRITE_TEXT_RANGE { UINT32 startPosition; UINT32 length; };
// width leaves out the spaces at the ends of lines and the field after it counts them. layoutWidth
// and layoutHeight are the box the text was given, not the space it fills.
struct DWRITE_TEXT_METRICS {
  FLOAT left, top, width, widthIncludingTrailingWhitespace, height, layoutWidth, layoutHeight;
  UINT32 maxBidiReorderingDepth, lineCount;
};
// All in design units. Multiply by the font size and divide by designUnitsPerEm: an ascent of 1536
// at 2048 units per em and size 16 is 12. Descent is a positive distance below the baseline, while
// the positions are signed.
struct DWRITE_FONT_METRICS {
  UINT16 designUnitsPerEm, ascent, descent;
  std::int16_t lineGap;
  UINT16 capHeight, xHeight;
  std::int16_t underlinePosition;
  UINT16 underlineThickness;
  std::int16_t strikethroughPosition;
  UINT16 strikethroughThickness;
};
// Design units again. The ink width is the advance less both side bearings: 1000 with bearings 50
// and 60 leaves 890. The bearings are signed because ink may reach past the advance box.
struct DWRITE_GLYPH_METRICS {
  INT32 leftSideBearing;
  UINT32 advanceWidth;
  INT32 rightSideBearing, topSideBearing;
  UINT32 advanceHeight;
  INT32 bottomSideBearing, verticalOriginY;
};
// ascenderOffset is positive upwards, against the downward y of the drawing coordinates, so it is
// subtracted from y. advanceOffset moves the glyph along the reading direction.
struct DWRITE_GLYPH_OFFSET { FLOAT advanceOffset, ascenderOffset; };
// Points are row vectors: x' = x * m11 + y * m21 + dx and y' = x * m12 + y * m22 + dy.
struct DWRITE_MATRIX { FLOAT m11, m12, m21, m22, dx, dy; };
struct DWRITE_FONT_FEATURE { UINT32 nameTag; UINT32 parameter; };
// The first character lands in the lowest byte: 'k','e','r','n' gives 0x6E72656B. FreeType and
// HarfBuzz tags put it in the highest byte, so swap the bytes before passing one on. The casts
// through uint8_t stop a negative char from filling the higher bytes with ones.
constexpr UINT32 DWRITE_MAKE_OPENTYPE_TAG(char a, char b, char c, char d) {
  return UINT32(std::uint8_t(d)) << 24 | UINT32(std::uint8_t(c)) << 16 | UINT32(std::uint8_t(b)) << 8 | std::uint8_t(a);
}
// The baseline is measured down from the object's top: height 20 with baseline 15 leaves 5 below
// the line's baseline.
struct DWRITE_INLINE_OBJECT_METRICS { FLOAT width, height, baseline; BOOL supportsSideways; };
// Distances the ink reaches beyond the object's box, positive outwards, so a negative value means
// that the ink ends inside that edge.
struct DWRITE_OVERHANG_METRICS { FLOAT left, top, right, bottom; };
enum DWRITE_BREAK_CONDITION : UINT32 { DWRITE_BREAK_CONDITION_NEUTRAL, DWRITE_BREAK_CONDITION_CAN_BREAK, DWRITE_BREAK_CONDITION_MAY_NOT_BREAK, DWRITE_BREAK_CONDITION_MUST_BREAK };

// Works on glyph indices, not characters: GetGlyphIndices maps the code points first, and its
// result feeds the metrics and outline calls.
struct IDWriteFontFace : IUnknown {
  static constexpr IID Iid{0x5f49804d, 0x7024, 0x4d43, {0xbf, 0xa9, 0xd2, 0x59, 0x84, 0xf5, 0x38, 0x49}};
  virtual void GetMetrics(DWRITE_FONT_METRICS* metrics) = 0;
  // Valid glyph indices run from 0 to the count less one, and glyph 0 is the font's missing-glyph
  // shape.
  virtual UINT16 GetGlyphCount() = 0;
  // FreeType's unscaled metrics of each glyph.
  virtual HRESULT GetDesignGlyphMetrics(const UINT16* indices, UINT32 count, DWRITE_GLYPH_METRICS* metrics,
                                        BOOL isSideways = 0) = 0;
  // One index per code point, so both arrays hold count entries and no ligatures are formed. The
  // input is UTF-32: join surrogate pairs before the call.
  virtual HRESULT GetGlyphIndices(const UINT32* codePoints, UINT32 count, UINT16* indices) = 0;
  // The run's outlines (y down, baseline at 0) into the sink, one closed figure per contour.
  virtual HRESULT GetGlyphRunOutline(FLOAT emSize, const UINT16* indices, const FLOAT* advances,
                                     const DWRITE_GLYPH_OFFSET* offsets, UINT32 count, BOOL isSideways,
                                     BOOL isRightToLeft, ID2D1SimplifiedGeometrySink* sink) = 0;
  // Borrowed, so do not call FT_Done_Face on it. A FreeType face carries its current size and
  // loaded glyph, so changing either is seen by other users of the same face.
  virtual FT_Face GetFreeTypeFace() = 0;
};

// Owns nothing: the arrays hold glyphCount entries and stay with whoever made the run. Code that
// keeps a run must copy the arrays and hold its own reference to the face.
struct DWRITE_GLYPH_RUN {
  IDWriteFontFace* fontFace;
  FLOAT fontEmSize;
  UINT32 glyphCount;
  const UINT16* glyphIndices;
  const FLOAT* glyphAdvances;
  const DWRITE_GLYPH_OFFSET* glyphOffsets;
  BOOL isSideways;
  // An odd level means right to left: 1 is right-to-left text, 2 is, for example, a number
  // embedded in it.
  UINT32 bidiLevel;
};
struct DWRITE_GLYPH_RUN_DESCRIPTION {
  const wchar_t* localeName;
  const wchar_t* string;
  UINT32 stringLength;
  // One entry per text position, giving the first glyph of its cluster: a three-letter ligature
  // followed by one plain letter maps to 0, 0, 0, 1.
  const UINT16* clusterMap;
  UINT32 textPosition;
};
// offset runs from the baseline to the bar's top edge, positive downwards: baseline 100, offset 2
// and thickness 1 fill y 102 to 103.
struct DWRITE_UNDERLINE {
  FLOAT width, thickness, offset, runHeight;
  DWRITE_READING_DIRECTION readingDirection;
  DWRITE_FLOW_DIRECTION flowDirection;
  const wchar_t* localeName;
  DWRITE_MEASURING_MODE measuringMode;
};
// Measured like the underline, so a bar through the letters has a negative offset, above the
// baseline.
struct DWRITE_STRIKETHROUGH {
  FLOAT width, thickness, offset;
  DWRITE_READING_DIRECTION readingDirection;
  DWRITE_FLOW_DIRECTION flowDirection;
  const wchar_t* localeName;
  DWRITE_MEASURING_MODE measuringMode;
};

struct IDWriteTypography : IUnknown {
  static constexpr IID Iid{0x55f1112b, 0x1dc2, 0x4b3c, {0x95, 0x41, 0xf4, 0x68, 0x94, 0xed, 0x85, 0xb6}};
  virtual HRESULT AddFontFeature(DWRITE_FONT_FEATURE feature) = 0;
  virtual UINT32 GetFontFeatureCount() = 0;
  virtual HRESULT GetFontFeature(UINT32 index, DWRITE_FONT_FEATURE* feature) = 0;
};

// What a layout can ask a renderer about its target in order to place baselines on whole pixels.
// pixelsPerDip is the target's DPI divided by 96, so 144 DPI gives 1.5.
struct IDWritePixelSnapping : IUnknown {
  static constexpr IID Iid{0xeaf3a2da, 0xecf4, 0x4d24, {0xb6, 0x44, 0xb3, 0x4f, 0x68, 0x42, 0x02, 0x4b}};
  virtual HRESULT IsPixelSnappingDisabled(void* context, BOOL* disabled) = 0;
  virtual HRESULT GetCurrentTransform(void* context, DWRITE_MATRIX* transform) = 0;
  virtual HRESULT GetPixelsPerDip(void* context, FLOAT* pixelsPerDip) = 0;
};
// The renderer draws inline objects and an inline object draws through a renderer, so one has to
// be declared ahead of the other.
struct IDWriteInlineObject;
// Callbacks through which a layout's Draw delivers its pieces. context is the caller's own
// pointer, and effect is the object set on the text with SetDrawingEffect.
struct IDWriteTextRenderer : IDWritePixelSnapping {
  static constexpr IID Iid{0xef8a8135, 0x5cc6, 0x45fe, {0x88, 0x25, 0xc5, 0xa0, 0x72, 0x4e, 0xb8, 0x19}};
  virtual HRESULT DrawGlyphRun(void* context, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE mode,
                               const DWRITE_GLYPH_RUN* run, const DWRITE_GLYPH_RUN_DESCRIPTION* description,
                               IUnknown* effect) = 0;
  virtual HRESULT DrawUnderline(void* context, FLOAT x, FLOAT y, const DWRITE_UNDERLINE* underline, IUnknown* effect) = 0;
  virtual HRESULT DrawStrikethrough(void* context, FLOAT x, FLOAT y, const DWRITE_STRIKETHROUGH* strike,
                                    IUnknown* effect) = 0;
  virtual HRESULT DrawInlineObject(void* context, FLOAT x, FLOAT y, IDWriteInlineObject* object, BOOL isSideways,
                                   BOOL isRightToLeft, IUnknown* effect) = 0;
};
// The angle parameter makes these new virtuals rather than overrides, so a concrete renderer must
// implement both sets. Declaring them hides the base's versions of the same names; the using lines
// at the end keep those callable through this type.
struct IDWriteTextRenderer1 : IDWriteTextRenderer {
  static constexpr IID Iid{0xd3e0e934, 0x22a0, 0x427e, {0xaa, 0xe4, 0x7d, 0x95, 0x74, 0xb5, 0x9d, 0xb1}};
  virtual HRESULT DrawGlyphRun(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                               DWRITE_MEASURING_MODE mode, const DWRITE_GLYPH_RUN* run,
                               const DWRITE_GLYPH_RUN_DESCRIPTION* description, IUnknown* effect) = 0;
  virtual HRESULT DrawUnderline(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                                const DWRITE_UNDERLINE* underline, IUnknown* effect) = 0;
  virtual HRESULT DrawStrikethrough(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                                    const DWRITE_STRIKETHROUGH* strike, IUnknown* effect) = 0;
  virtual HRESULT DrawInlineObject(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                                   IDWriteInlineObject* object, BOOL isSideways, BOOL isRightToLeft,
                                   IUnknown* effect) = 0;
  using IDWriteTextRenderer::DrawGlyphRun;
  using IDWriteTextRenderer::DrawUnderline;
  using IDWriteTextRenderer::DrawStrikethrough;
  using IDWriteTextRenderer::DrawInlineObject;
};
// Something laid out in a line like a character. The layout needs its metrics and break conditions
// to place it, and Draw then paints it at the chosen spot.
struct IDWriteInlineObject : IUnknown {
  static constexpr IID Iid{0x8339fde3, 0x106f, 0x47ab, {0x83, 0x73, 0x1c, 0x62, 0x95, 0xeb, 0x10, 0xb3}};
  // x and y are the object's top-left corner, not a point on the baseline as for glyph runs.
  virtual HRESULT Draw(void* context, IDWriteTextRenderer* renderer, FLOAT x, FLOAT y, BOOL isSideways,
                       BOOL isRightToLeft, IUnknown* effect) = 0;
  virtual HRESULT GetMetrics(DWRITE_INLINE_OBJECT_METRICS* metrics) = 0;
  virtual HRESULT GetOverhangMetrics(DWRITE_OVERHANG_METRICS* overhangs) = 0;
  virtual HRESULT GetBreakConditions(DWRITE_BREAK_CONDITION* before, DWRITE_BREAK_CONDITION* after) = 0;
};

struct IDWriteTextFormat : IUnknown {
  static constexpr IID Iid{0x9c906818, 0x31d7, 0x4fd3, {0xa1, 0x51, 0x7c, 0x5e, 0x22, 0x5d, 0xb5, 0x5a}};
  virtual HRESULT SetTextAlignment(DWRITE_TEXT_ALIGNMENT a) = 0;
  virtual HRESULT SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT a) = 0;
  virtual HRESULT SetWordWrapping(DWRITE_WORD_WRAPPING w) = 0;
  // Vertical text: reading top to bottom with lines flowing right to left (the
  // one vertical combination laid out here; glyph runs then arrive turned by
  // 90 degrees, every glyph sideways).
  virtual HRESULT SetReadingDirection(DWRITE_READING_DIRECTION d) = 0;
  // Reading and flow direction are set by separate calls, so switching to vertical text takes
  // both; after only one of them the pair does not match.
  virtual HRESULT SetFlowDirection(DWRITE_FLOW_DIRECTION d) = 0;
  // With UNIFORM, spacing and baseline are distances; with PROPORTIONAL they are factors on the
  // font's own line height and baseline, so 1.2 makes lines a fifth taller.
  virtual HRESULT SetLineSpacing(DWRITE_LINE_SPACING_METHOD method, FLOAT spacing, FLOAT baseline) = 0;
  virtual HRESULT SetTrimming(const DWRITE_TRIMMING* trimming, IDWriteInlineObject* sign) = 0;
  virtual DWRITE_TEXT_ALIGNMENT GetTextAlignment() = 0;
  virtual DWRITE_PARAGRAPH_ALIGNMENT GetParagraphAlignment() = 0;
  virtual DWRITE_WORD_WRAPPING GetWordWrapping() = 0;
  virtual FLOAT GetFontSize() = 0;
  virtual DWRITE_FONT_WEIGHT GetFontWeight() = 0;
  // Fills a string directly, where Windows takes a buffer and its length, so no length query has
  // to come first.
  virtual HRESULT GetFontFamilyName(std::wstring* name) = 0;
};
using IDWriteTextFormat1 = IDWriteTextFormat;

// A layout is also a format: the inherited setters act on the whole layout, while the setters with
// a range change just those characters.
struct IDWriteTextLayout : IDWriteTextFormat {
  static constexpr IID Iid{0x53737037, 0x6d14, 0x410b, {0x9b, 0xfe, 0x0b, 0x18, 0x2b, 0xb7, 0x09, 0x61}};
  virtual HRESULT SetMaxWidth(FLOAT w) = 0;
  virtual HRESULT SetMaxHeight(FLOAT h) = 0;
  virtual FLOAT GetMaxWidth() = 0;
  virtual FLOAT GetMaxHeight() = 0;
  virtual HRESULT SetFontSize(FLOAT size, DWRITE_TEXT_RANGE range) = 0;
  virtual HRESULT SetFontWeight(DWRITE_FONT_WEIGHT weight, DWRITE_TEXT_RANGE range) = 0;
  virtual HRESULT SetFontStyle(DWRITE_FONT_STYLE style, DWRITE_TEXT_RANGE range) = 0;
  virtual HRESULT SetUnderline(BOOL underline, DWRITE_TEXT_RANGE range) = 0;
  virtual HRESULT SetStrikethrough(BOOL strike, DWRITE_TEXT_RANGE range) = 0;
  // The layout does not need to know what the object is: it comes back as the effect argument of
  // the renderer's callbacks, which must recognise its type.
  virtual HRESULT SetDrawingEffect(IUnknown* effect, DWRITE_TEXT_RANGE range) = 0;
  virtual HRESULT SetTypography(IDWriteTypography* typography, DWRITE_TEXT_RANGE range) = 0;
  // IDWriteTextLayout1: spacing before and after every character of the range.
  virtual HRESULT SetCharacterSpacing(FLOAT leading, FLOAT trailing, FLOAT minimumAdvance, DWRITE_TEXT_RANGE range) = 0;
  // The object stands for the range's characters and takes its own width.
  virtual HRESULT SetInlineObject(IDWriteInlineObject* object, DWRITE_TEXT_RANGE range) = 0;
  virtual HRESULT GetMetrics(DWRITE_TEXT_METRICS* metrics) = 0;
  // Calls the renderer's methods with context handed through, so one renderer object can serve
  // several targets. The origin is the layout box's top-left corner.
  virtual HRESULT Draw(void* context, IDWriteTextRenderer* renderer, FLOAT originX, FLOAT originY) = 0;
};
using IDWriteTextLayout3 = IDWriteTextLayout;

// Custom fonts need an order of calls: register the file loader and the collection loader, then
// create the collection, whose enumerator in turn asks this factory for file references.
struct IDWriteFactory : IUnknown {
  static constexpr IID Iid{0xb859ee5a, 0xd838, 0x4b5b, {0xa2, 0xe8, 0x1a, 0xdc, 0x7d, 0x93, 0xdb, 0x48}};
  virtual HRESULT RegisterFontCollectionLoader(IDWriteFontCollectionLoader* loader) = 0;
  virtual HRESULT UnregisterFontCollectionLoader(IDWriteFontCollectionLoader* loader) = 0;
  virtual HRESULT RegisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;
  virtual HRESULT UnregisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;
  virtual HRESULT CreateCustomFontFileReference(const void* key, UINT32 keySize, IDWriteFontFileLoader* loader,
                                                IDWriteFontFile** fontFile) = 0;
  virtual HRESULT CreateCustomFontCollection(IDWriteFontCollectionLoader* loader, const void* key, UINT32 keySize,
                                             IDWriteFontCollection** collection) = 0;
  // The installed fonts (fontconfig); names localized to LANG, then "en-us".
  virtual HRESULT GetSystemFontCollection(IDWriteFontCollection** collection, BOOL checkForUpdates = 0) = 0;
  // collection: none for the installed fonts, or one this factory made.
  virtual HRESULT CreateTextFormat(const wchar_t* family, IDWriteFontCollection* collection,
                                   DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STYLE style, DWRITE_FONT_STRETCH stretch,
                                   FLOAT size, const wchar_t* locale, IDWriteTextFormat** format) = 0;
  virtual HRESULT CreateTextLayout(const wchar_t* text, UINT32 length, IDWriteTextFormat* format, FLOAT maxWidth,
                                   FLOAT maxHeight, IDWriteTextLayout** layout) = 0;
  virtual HRESULT CreateTypography(IDWriteTypography** typography) = 0;
  virtual HRESULT CreateEllipsisTrimmingSign(IDWriteTextFormat* format, IDWriteInlineObject** sign) = 0;
};
using IDWriteFactory1 = IDWriteFactory;
using IDWriteFactory2 = IDWriteFactory;

namespace vp::dwrite {
// The text side of the factory (dwrite_text.cpp).
HRESULT SystemFontCollection(IDWriteFontCollection** collection);
// The factory's methods of the same name forward to these functions, so they work without a
// factory object and keep no state in one.
HRESULT CreateTextFormat(const wchar_t* family, IDWriteFontCollection* collection, DWRITE_FONT_WEIGHT weight,
                         DWRITE_FONT_STYLE style, DWRITE_FONT_STRETCH stretch, FLOAT size, const wchar_t* locale,
                         IDWriteTextFormat** format);
HRESULT CreateTextLayout(const wchar_t* text, UINT32 length, IDWriteTextFormat* format, FLOAT maxWidth,
                         FLOAT maxHeight, IDWriteTextLayout** layout);
HRESULT CreateTypography(IDWriteTypography** typography);
HRESULT CreateEllipsisSign(IDWriteInlineObject** sign);
// A font face on a FreeType face of a collection (the collection keeps the face alive).
HRESULT CreateFontFaceFor(FT_Face face, IUnknown* owner, IDWriteFontFace** out);
// The localized name a family shows for a locale ("de-de"): that locale's
// language, then English, then the first name.
std::wstring PickLocalizedName(const std::vector<std::pair<std::string, std::wstring>>& namesByLang,
                               const std::string& locale);
}  // namespace vp::dwrite

// The choice matters for registered loaders: they belong to one factory object, so shared users
// see each other's and an isolated factory starts with none.
enum DWRITE_FACTORY_TYPE { DWRITE_FACTORY_TYPE_SHARED = 0, DWRITE_FACTORY_TYPE_ISOLATED = 1 };

// Makes a factory (the shared type gives the one process-wide factory).
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, REFIID iid, IUnknown** factory);
