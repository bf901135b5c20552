// The drawing canvas's records: the 128-byte stroke head (StrokeFileRecord),
// which is at once a brush, a brush-library entry and a painting's stroke
// record; the in-memory stroke (StrokeRecord); the creation record of a canvas
// (PintleInitRecord); and one text brush (TextBrushEntry).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "artfont/common/font_style.h"

namespace irr {
class IrrlichtDevice;
namespace video {
class ITexture;
}
}  // namespace irr

// A forward declaration is enough for the shared_ptr in StrokeRecord, since a shared_ptr fixes its
// deleter where it is created. Including canvas_effect.h here instead would make the two headers
// include each other.
class CanvasEffect;

// Little-endian, 128 bytes; the offsets are a file format and hold in memory.
struct StrokeFileRecord {
  std::int32_t pid = 0;             // 0: pen index
  // Packed bits read by the Rot accessors: type in bits 0-3, amplitude in 4-7, start in 8-15,
  // flags in 29-31. For example 0x80005A21 gives RotType 1, RotAmp 2, RotStart 0x5A (90) and
  // RotPath true.
  std::uint32_t rotWord = 0;        // 4
  float rotsc = 0.0f;               // 8
  // Six 4-bit fields from bit 0 up to bit 23, so each holds 0 to 15; 0x321 reads as MorphType 1,
  // MorphT 2 and MorphTLen 3.
  std::uint32_t morphWord = 0;      // 12
  std::uint32_t hueWord = 0;        // 16
  std::uint16_t texid = 0;          // 20
  std::uint16_t divOvrrX10 = 0;     // 22
  std::uint32_t ppbtWord = 0;       // 24
  std::uint32_t optionBits = 0;     // 28
  std::uint32_t specWord = 0;       // 32
  std::uint32_t reserved36[2] = {0, 0};  // 36
  // Ends at byte 48 and so closes the brush part. A field moved across this boundary would join or
  // leave what ResetBrushPart and CopyBrushPart touch.
  float penFootprint = 0.0f;        // 44
  // First field of the stroke part: from here on, values survive both a brush reset and a brush
  // copy.
  std::uint32_t st = 0;             // 48: shape
  std::uint32_t reserved52 = 0;     // 52
  std::uint32_t pointCount = 0;     // 56
  std::uint32_t color1 = 0xFFFFFFFFu;  // 60
  std::uint32_t color2 = 0xFFFF0000u;  // 64
  std::uint32_t color3 = 0xFFFF0000u;  // 68
  float sizeScale = 1.0f;           // 72
  std::uint16_t kldSegments = 0;    // 76
  std::uint16_t kldPattern = 0;     // 78
  float kldCenterX = 0.0f;          // 80
  float kldCenterY = 0.0f;          // 84
  std::uint32_t reserved88 = 0;     // 88
  float ringSpin = 1.0f;            // 92
  float brushRotMul = 1.0f;         // 96
  std::uint8_t strokeFlags = 0;     // 100
  // Five bytes bring the next field to offset 106, so the two index bytes end at 108, where the
  // 16-bit fields are aligned and no padding is needed.
  std::uint8_t reserved101[5] = {0, 0, 0, 0, 0};  // 101
  std::uint8_t imageIndex = 0;      // 106
  std::uint8_t textIndex = 0;       // 107
  std::uint16_t morphSpeedMul = 0;  // 108
  std::uint16_t hueSpeedMul = 6;    // 110
  std::uint8_t arcStart = 0;        // 112
  std::uint8_t arcSpan = 0;         // 113
  std::uint8_t reserved114[2] = {0, 0};  // 114
  std::uint32_t reserved116[3] = {0, 0, 0};  // 116

  // The brush part: bytes 0-47.
  static constexpr std::size_t kBrushBytes = 48;

  // Stroke flags (offset 100).
  static constexpr std::uint8_t kFlagKaleido = 0x01;
  // The flags are single bits of one byte and combine freely: strokeFlags 0x05 makes both
  // IsKaleido and IsWrap true.
  static constexpr std::uint8_t kFlagSyncSpeed = 0x02;
  static constexpr std::uint8_t kFlagWrap = 0x04;
  static constexpr std::uint8_t kFlagBuiltInPens = 0x08;
  static constexpr std::uint8_t kFlagPolyline = 0x10;
  // Belongs to optionBits, not to strokeFlags; 0x100 would not even fit in that byte.
  static constexpr std::uint32_t kOptionPma = 0x100;

  // Shifts the field down to bit 0, then masks it: Bits(0x1234, 4, 4) is 0x123 & 0xF = 3. The
  // width must stay below 32, because shifting a 32-bit value by 32 is undefined.
  static std::uint32_t Bits(std::uint32_t word, int lo, int width) { return (word >> lo) & ((1u << width) - 1u); }
  // Replaces one field and keeps the other bits. With word 0x1234, lo 4, width 4 and v 0xA, the
  // mask is 0xF0 and the result is 0x1204 | 0xA0 = 0x12A4. Bits of v that exceed the width are cut
  // off rather than spilling into the next field, so 0x1A gives the same result.
  static void SetBits(std::uint32_t& word, int lo, int width, std::uint32_t v) {
    const std::uint32_t mask = ((1u << width) - 1u) << lo;
    word = (word & ~mask) | ((v << lo) & mask);
  }

  // Rotation word.
  std::uint32_t RotType() const { return Bits(rotWord, 0, 4); }
  std::uint32_t RotAmp() const { return Bits(rotWord, 4, 4); }
  std::uint32_t RotStart() const { return Bits(rotWord, 8, 8); }
  bool RotSymmetry() const { return Bits(rotWord, 29, 1); }
  bool RotRandomStart() const { return Bits(rotWord, 30, 1); }
  bool RotPath() const { return Bits(rotWord, 31, 1); }
  // Morph word.
  std::uint32_t MorphType() const { return Bits(morphWord, 0, 4); }
  std::uint32_t MorphT() const { return Bits(morphWord, 4, 4); }
  std::uint32_t MorphTLen() const { return Bits(morphWord, 8, 4); }
  std::uint32_t MorphTotal() const { return Bits(morphWord, 12, 4); }
  std::uint32_t MorphPadStart() const { return Bits(morphWord, 16, 4); }
  std::uint32_t MorphPadEnd() const { return Bits(morphWord, 20, 4); }
  // Hue word.
  std::uint32_t HueType() const { return Bits(hueWord, 0, 4); }
  std::uint32_t HueT() const { return Bits(hueWord, 4, 4); }
  std::uint32_t HueTLen() const { return Bits(hueWord, 8, 4); }
  std::uint32_t HueTotal() const { return Bits(hueWord, 12, 4); }
  std::uint32_t HueVtxCol() const { return Bits(hueWord, 16, 4); }
  bool HueVtxColPure() const { return Bits(hueWord, 28, 1); }
  // Pen-profile word.
  std::uint32_t PpbtSize() const { return Bits(ppbtWord, 0, 4); }
  std::uint32_t PpbtHill() const { return Bits(ppbtWord, 4, 4); }
  std::uint32_t PpbtColorRange() const { return Bits(ppbtWord, 8, 4); }
  std::uint32_t PpbtXRange() const { return Bits(ppbtWord, 12, 4); }
  std::uint32_t PpbtYRange() const { return Bits(ppbtWord, 16, 4); }
  std::uint32_t PpbtYTop() const { return Bits(ppbtWord, 20, 4); }
  std::uint32_t PpbtYType() const { return Bits(ppbtWord, 24, 4); }
  bool PpbtXIndepY() const { return Bits(ppbtWord, 28, 1); }
  // Specular word.
  std::uint32_t SpecConst() const { return Bits(specWord, 0, 7); }
  // Unlike the other words, the specular fields do not fall on 4-bit borders; they follow one
  // another without gaps up to bit 28. A word of 0x3085 gives SpecConst 5, SpecExp 1 and SpecScale
  // 3.
  std::uint32_t SpecExp() const { return Bits(specWord, 7, 5); }
  std::uint32_t SpecScale() const { return Bits(specWord, 12, 5); }
  std::uint32_t SpecBlur() const { return Bits(specWord, 17, 3); }
  std::uint32_t SpecdsA() const { return Bits(specWord, 20, 4); }
  std::uint32_t SpecdsE() const { return Bits(specWord, 24, 4); }
  bool SpecSelfRote() const { return Bits(specWord, 28, 1); }
  // Options.
  bool Pma() const { return (optionBits & kOptionPma) != 0; }
  bool SyncSpeed() const { return (strokeFlags & kFlagSyncSpeed) != 0; }
  bool IsKaleido() const { return (strokeFlags & kFlagKaleido) != 0; }
  bool IsWrap() const { return (strokeFlags & kFlagWrap) != 0; }
  bool BuiltInPens() const { return (strokeFlags & kFlagBuiltInPens) != 0; }
  bool IsPolyline() const { return (strokeFlags & kFlagPolyline) != 0; }

  // The default brush part: pen 1, every other brush field 0.
  void ResetBrushPart() {
    // Clears raw bytes, so the default initializers do not apply again. The cast to void* tells
    // the compiler that overwriting a class with initializers is intended.
    std::memset(static_cast<void*>(this), 0, kBrushBytes);
    // Must follow the memset, which has just set pid to 0 as well.
    pid = 1;
  }
  // Copies bytes 0-47 of another head.
  void CopyBrushPart(const StrokeFileRecord& from) {
    // The source has to be a different head, since memcpy does not allow overlapping ranges.
    // Colours, shape, flags and point count of this head stay as they were.
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&from), kBrushBytes);
  }
  // The 128 bytes as stored.
  void ToBytes(std::uint8_t out[128]) const { std::memcpy(out, static_cast<const void*>(this), 128); }
  // Copying instead of casting the pointer means the input needs no alignment, but 128 bytes must
  // be readable. No byte order is converted, so the host has to be little-endian like the format.
  static StrokeFileRecord FromBytes(const std::uint8_t in[128]) {
    StrokeFileRecord r;
    std::memcpy(static_cast<void*>(&r), in, 128);
    return r;
  }
};
static_assert(sizeof(StrokeFileRecord) == 128);
// The size check alone would miss two fields of equal size changing places: swapping color1 and
// color2 still gives 128 bytes, but the offset checks stop the build.
static_assert(offsetof(StrokeFileRecord, pid) == 0 && offsetof(StrokeFileRecord, rotWord) == 4 &&
              offsetof(StrokeFileRecord, rotsc) == 8 && offsetof(StrokeFileRecord, morphWord) == 12 &&
              offsetof(StrokeFileRecord, hueWord) == 16 && offsetof(StrokeFileRecord, texid) == 20 &&
              offsetof(StrokeFileRecord, divOvrrX10) == 22 && offsetof(StrokeFileRecord, ppbtWord) == 24 &&
              offsetof(StrokeFileRecord, optionBits) == 28 && offsetof(StrokeFileRecord, specWord) == 32 &&
              offsetof(StrokeFileRecord, reserved36) == 36 && offsetof(StrokeFileRecord, penFootprint) == 44);
static_assert(offsetof(StrokeFileRecord, st) == 48 && offsetof(StrokeFileRecord, reserved52) == 52 &&
              offsetof(StrokeFileRecord, pointCount) == 56 && offsetof(StrokeFileRecord, color1) == 60 &&
              offsetof(StrokeFileRecord, color2) == 64 && offsetof(StrokeFileRecord, color3) == 68 &&
              offsetof(StrokeFileRecord, sizeScale) == 72 && offsetof(StrokeFileRecord, kldSegments) == 76 &&
              offsetof(StrokeFileRecord, kldPattern) == 78 && offsetof(StrokeFileRecord, kldCenterX) == 80 &&
              offsetof(StrokeFileRecord, kldCenterY) == 84 && offsetof(StrokeFileRecord, reserved88) == 88);
static_assert(offsetof(StrokeFileRecord, ringSpin) == 92 && offsetof(StrokeFileRecord, brushRotMul) == 96 &&
              offsetof(StrokeFileRecord, strokeFlags) == 100 && offsetof(StrokeFileRecord, reserved101) == 101 &&
              offsetof(StrokeFileRecord, imageIndex) == 106 && offsetof(StrokeFileRecord, textIndex) == 107 &&
              offsetof(StrokeFileRecord, morphSpeedMul) == 108 && offsetof(StrokeFileRecord, hueSpeedMul) == 110 &&
              offsetof(StrokeFileRecord, arcStart) == 112 && offsetof(StrokeFileRecord, arcSpan) == 113 &&
              offsetof(StrokeFileRecord, reserved114) == 114 && offsetof(StrokeFileRecord, reserved116) == 116);

// One text brush: its text, look, and the tile of its drawn text.
struct TextBrushEntry {
  std::wstring text;
  FontStyle style;
  std::int32_t morphType = 0;
  std::int32_t repeatType = 0;
  std::int32_t tileWidth = 0;   // a multiple of 8, at most 2048
  std::int32_t tileHeight = 0;  // at most 128
  // A plain pointer that this struct never releases; copying the entry copies the pointer, so both
  // then refer to the same texture.
  irr::video::ITexture* tileCache = nullptr;  // "tcache", kept by the driver
};

struct StrokePoint {
  float x = 0.0f, y = 0.0f;
};

// One stroke in memory. The render cache and the text data are shared: copies
// of a stroke share them, and they are freed with the last copy.
struct StrokeRecord {
  StrokeFileRecord head;
  // Held by value, so a copied stroke gets its own points, while cache and text still refer to the
  // shared objects.
  std::vector<StrokePoint> points;
  // Null is a normal state: CanvasEffect::MakeCache returns null when the budgets are exceeded,
  // and the stroke is then drawn from its points.
  std::shared_ptr<CanvasEffect> cache;
  // Because the entry is shared, a change made through one copy of the stroke shows in the others.
  std::shared_ptr<TextBrushEntry> text;
  std::wstring imagePath;
  std::int32_t passCount = 1;
  std::uint32_t penWidth = 0;
  std::uint32_t dabCount = 0;
  std::uint32_t textStroke = 0;   // 1 text stroke, 2 the image mode of the tool layout
  std::uint32_t imageStroke = 0;  // 1: the pen is the image file
  std::uint32_t specularPass = 0;
  float drawnLength = 0.0f;
  float longestLength = 0.0f;
  float revealFactor = 1.001f;
  float morphRate = 0.0f;
  float hueRate = 0.0f;
};

// The creation record of a canvas.
struct PintleInitRecord {
  // The canvas size, kaleidoRadius, kaleidoReach and dabBudget repeat the defaults of
  // CanvasEffectState. Changing them in one place only would make a canvas-less effect differ from
  // a default canvas.
  std::uint32_t canvasWidth = 512, canvasHeight = 512;
  std::uint32_t viewWidth = 0, viewHeight = 0;
  std::uint32_t tileWidth = 0, tileHeight = 0;
  float homeX = 0.0f, homeY = 0.0f;
  float scaleOption = 1.0f;
  float displayScale = 1.0f;
  std::uint32_t seamless = 0;
  std::uint32_t pinchZoom = 0;
  std::uint32_t grid = 0;
  std::uint32_t cacheStrokes = 0;
  std::uint32_t cacheLimit = 100;
  std::uint32_t reserved0 = 0;
  std::int32_t kaleidoRadius = 256;
  std::uint32_t kaleidoReach = 1;
  std::uint32_t ringSegments = 30;
  std::uint32_t dabBudget = 10000;
  std::uint32_t snapshotInterval = 20;
  std::wstring name = L"tqlfc";
  std::uint8_t globalFlag = 1;
  std::uint8_t libraryOptions = 1;
  std::uint8_t layoutFlags[2] = {1, 1};
  std::uint8_t layoutFlag = 0;
  std::uint8_t toolLayout = 1;
  std::uint32_t reserved1 = 0;
  float keptValue = -1.0f;
  std::uint32_t keptValues[3] = {99, 99, 99};
  irr::IrrlichtDevice* device = nullptr;
  std::array<std::uint32_t, 37> userOptions = MakeUserOptions();
  // The four callbacks start empty, and calling an empty std::function throws
  // std::bad_function_call, so test one before calling it.
  std::function<void(const std::wstring&)> notice;
  std::function<void(const std::wstring&, float)> timedMessage;
  std::function<void()> paintingLoaded;
  std::function<void()> historyCleared;

  static std::array<std::uint32_t, 37> MakeUserOptions() {
    // The braces zero the whole array, so options 5 to 36 start at 0; without them the entries not
    // set below would be indeterminate.
    std::array<std::uint32_t, 37> o{};
    o[0] = 1;
    o[1] = 1;
    o[2] = 1;
    o[3] = 2;
    o[4] = 1;
    return o;
  }
};
