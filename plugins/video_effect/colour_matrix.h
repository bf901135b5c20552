// The colour adjustment as a 3x4 matrix and the sharpen filter, computed on
// the CPU exactly as the two GPU passes do (the passes' reference).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace vp::ve {

// "VideoAdjustConstantBuffer": slot 0, 32 bytes.
struct VideoAdjustConstants {
  float gBrightness = 1.0f;
  float gContrast = 1.0f;
  float gSaturation = 1.0f;
  float gHue = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
  float pad2 = 0.0f;
  float pad3 = 0.0f;
};
static_assert(sizeof(VideoAdjustConstants) == 32);

using ColourMatrix = std::array<std::array<float, 4>, 3>;

// Rows of M: linear part H * S * (brightness * contrast), fourth column
// 0.5 * (1 - contrast) (contrast pivots around mid-grey).
ColourMatrix MakeColourMatrix(const VideoAdjustConstants& c);
std::array<float, 3> ApplyColourMatrix(const ColourMatrix& m, float r, float g, float b);

// An image of BGRA8 pixels, rows top first, `stride` bytes apart.
struct Bgra8Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width * 4 bytes a row
};
// The colour pass: M applied to every pixel, alpha kept, clamped to 8 bits.
Bgra8Image ReferenceColourPass(const Bgra8Image& in, const VideoAdjustConstants& c);
// The sharpen pass: c + 1.75 * (c - mean of eight bilinear taps), on all four
// channels, taps at (dx, dy) texel offsets as the pass takes them, clamped.
Bgra8Image ReferenceSharpenPass(const Bgra8Image& in, float dx, float dy);

}  // namespace vp::ve
