// How a video's Y'CbCr samples become the RGB the screen shows: one
// conversion for every place that turns a picture into RGB (the window's
// video layer in its shader, the CPU converter behind snapshots, headless
// frames, thumbnails and previews), chosen from the stream's colour tags.
//   SDR: the matrix (BT.709, BT.601 or BT.2020 non-constant) and the range;
//        BT.2020 primaries are mapped to BT.709 in linear light.
//   HDR10 (PQ) and HLG: the matrix, the transfer to display light, the gamut
//        from BT.2020 to BT.709 and the BT.2390 EETF onto an SDR display whose
//        white is 203 cd/m2, the result encoded for BT.1886 (gamma 2.4).
// The shader (assets/shaders/compositor_yuv.frag) follows ConvertPixel step by step.
#pragma once
#include <cstdint>
#include <string>

struct AVFrame;

namespace vp::media {

// A stream's colour tags as ITU-T H.273 code points (FFmpeg's AVCOL_* values):
// matrix 1 BT.709, 5/6 BT.601, 9 BT.2020 NCL, 2 unspecified; range 0 unknown,
// 1 limited, 2 full; primaries 1 BT.709, 9 BT.2020; transfer 16 PQ, 18 HLG.
struct VideoColour {
  int matrix = 2;
  int range = 0;
  int primaries = 2;
  int transfer = 2;
  float peakNits = 0;  // the mastering display's peak (HDR), 0 when not known
  bool operator==(const VideoColour&) const = default;
};

enum class ToneMode { Sdr = 0, Pq = 1, Hlg = 2, WideGamut = 3 };

struct ColourConversion {
  // R'G'B' = rows . (y, cb, cr, 1), each sample its 8-bit code / 255
  // (deeper samples scaled to 8-bit codes first).
  float toRgb[3][4] = {};
  ToneMode tone = ToneMode::Sdr;
  // Linear light from the source's primaries to BT.709 (rows).
  float gamut[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // BT.2390 EETF: the PQ values of the source's peak and of the target's
  // peak, and the target's white in units of 10000 cd/m2.
  float sourcePeakPq = 0, targetPeakPq = 0, white = 0;
  // What is applied, e.g. "BT.709 limited range" (for the media information).
  std::string name;
};

// The conversion for tags on a picture of width x height (untagged: BT.709 for
// HD, from 1280 wide or above 576 rows, else BT.601; limited range unless
// fullRangeFormat, the JPEG pixel formats).
ColourConversion ConversionFor(const VideoColour& tags, int width, int height, bool fullRangeFormat = false);
// One pixel: y, cb, cr as 8-bit codes / 255; rgb 0..1 as shown.
void ConvertPixel(const ColourConversion& c, const float yuv[3], float rgb[3]);
// The tags of a decoded frame (its own fields and mastering side data).
VideoColour ColourOf(const AVFrame* f);
// A decoded frame as BGRA8 (alpha 255) of width x height (scaled when it
// differs from the frame's) through the conversion for tags. False when it
// cannot be converted.
bool ConvertFrameToBgra(const AVFrame* f, const VideoColour& tags, int width, int height, std::uint8_t* dst,
                        int dstStride);
// The frame's pixel format holds full-range samples by its name (the JPEG formats).
bool IsFullRangeFormat(int pixelFormat);

}  // namespace vp::media
