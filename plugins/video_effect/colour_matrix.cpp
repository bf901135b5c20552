/*
 * Computes the colour and sharpen passes on the CPU. MakeColourMatrix folds the settings into one
 * 3x4 matrix that ReferenceColourPass applies to each pixel, while ReferenceSharpenPass compares
 * each pixel with eight bilinear samples around it. Channels are worked on as floats from 0 to 1
 * and go back to bytes through ToByte.
 */
#include "plugins/video_effect/colour_matrix.h"

#include <algorithm>
#include <cmath>

namespace vp::ve {

namespace {
constexpr float kWr = 0.3086f, kWg = 0.6094f, kWb = 0.082f;

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Bilinear sample of channel ch at normalised (u, v), clamped to the edges.
float Sample(const Bgra8Image& im, float u, float v, int ch) {
  // Texel centres lie at half coordinates: with width 4, u = 0.375 gives x = 1, exactly texel 1.
  const float x = u * float(im.width) - 0.5f, y = v * float(im.height) - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float ax = x - fx, ay = y - fy;
  auto at = [&](int px, int py) {
    px = std::clamp(px, 0, int(im.width) - 1);
    py = std::clamp(py, 0, int(im.height) - 1);
    return im.pixels[(std::size_t(py) * im.width + std::size_t(px)) * 4 + std::size_t(ch)] / 255.0f;
  };
  const int x0 = int(fx), y0 = int(fy);
  const float top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
  const float bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
  return top * (1 - ay) + bottom * ay;
}
}  // namespace

ColourMatrix MakeColourMatrix(const VideoAdjustConstants& c) {
  const float s = c.gSaturation;
  float S[3][3];
  for (int i = 0; i < 3; ++i) {
    // The weights add up to 1, so each row of S does too and greys stay as they are at any
    // saturation.
    S[i][0] = (1 - s) * kWr;
    S[i][1] = (1 - s) * kWg;
    S[i][2] = (1 - s) * kWb;
    S[i][i] += s;
  }
  const float theta = c.gHue * 0.0174533f;
  const float co = std::cos(theta), k = (1 - co) / 3.0f, q = std::sin(theta) * 0.57735f;
  // Rotation about the grey axis; 0.57735 is 1/sqrt(3). Each row sums to co + 3k = 1, so greys
  // keep their value.
  const float H[3][3] = {{co + k, k + q, k - q}, {k - q, co + k, k + q}, {k + q, k - q, co + k}};
  const float scale = c.gBrightness * c.gContrast;
  ColourMatrix m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float sum = 0;
      for (int n = 0; n < 3; ++n) sum += H[i][n] * S[n][j];
      m[i][j] = sum * scale;
    }
    // At brightness 1 and contrast 2 this is -0.5, so mid-grey stays put: 0.5 * 2 - 0.5 = 0.5.
    m[i][3] = 0.5f * (1 - c.gContrast);
  }
  return m;
}

std::array<float, 3> ApplyColourMatrix(const ColourMatrix& m, float r, float g, float b) {
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * r + m[i][1] * g + m[i][2] * b + m[i][3];
  return out;
}

Bgra8Image ReferenceColourPass(const Bgra8Image& in, const VideoAdjustConstants& c) {
  const ColourMatrix m = MakeColourMatrix(c);
  Bgra8Image out = in;
  for (std::size_t p = 0; p + 3 < in.pixels.size(); p += 4) {
    const float b = in.pixels[p] / 255.0f, g = in.pixels[p + 1] / 255.0f, r = in.pixels[p + 2] / 255.0f;
    const auto rgb = ApplyColourMatrix(m, r, g, b);
    out.pixels[p] = ToByte(rgb[2]);
    out.pixels[p + 1] = ToByte(rgb[1]);
    out.pixels[p + 2] = ToByte(rgb[0]);
  }
  return out;
}

Bgra8Image ReferenceSharpenPass(const Bgra8Image& in, float dx, float dy) {
  Bgra8Image out = in;
  const float offsets[8][2] = {{0, -dy},           {-dx, 0},          {dx, 0},
                               {0, dy},            {0.71f * dx, 0.71f * dy}, {0.71f * dx, -0.71f * dy},
                               {-0.71f * dx, -0.71f * dy}, {-0.71f * dx, 0.71f * dy}};
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const float u = (x + 0.5f) / float(in.width), v = (y + 0.5f) / float(in.height);
      for (int ch = 0; ch < 4; ++ch) {
        const float c = in.pixels[(std::size_t(y) * in.width + x) * 4 + std::size_t(ch)] / 255.0f;
        float sum = 0;
        for (const auto& o : offsets) sum += Sample(in, u + o[0], v + o[1], ch);
        // sum * 0.125 is the mean of the taps. With c = 0.5 and a mean of 0.4 the result is 0.675,
        // stored as 172; a flat area is left unchanged.
        out.pixels[(std::size_t(y) * in.width + x) * 4 + std::size_t(ch)] = ToByte(c + 1.75f * (c - sum * 0.125f));
      }
    }
  return out;
}

}  // namespace vp::ve
