// Test pictures for the video effect's passes: a ramp of levels in every
// channel, a flat colour and a lone white pixel on black.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/video_effect/colour_matrix.h"

namespace vp::ve::testing {

inline Bgra8Image Ramp(std::uint32_t w, std::uint32_t h) {
  Bgra8Image im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  const std::uint8_t levels[] = {0, 64, 128, 191, 255, 32, 200, 10};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &im.pixels[(std::size_t(y) * w + x) * 4];
      p[0] = levels[(x + y) % 8];        // b
      p[1] = levels[(x * 3 + y) % 8];    // g
      p[2] = levels[(x + y * 5) % 8];    // r
      p[3] = std::uint8_t(255 - x * 7);  // a
    }
  // Pure red and the two contrast pivots appear as whole pixels too.
  const std::uint8_t red[4] = {0, 0, 255, 255}, quarter[4] = {64, 64, 64, 255}, threeq[4] = {191, 191, 191, 255};
  std::memcpy(&im.pixels[0], red, 4);
  std::memcpy(&im.pixels[4], quarter, 4);
  std::memcpy(&im.pixels[8], threeq, 4);
  return im;
}

inline Bgra8Image Flat(std::uint32_t w, std::uint32_t h) {
  Bgra8Image im{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) im.pixels.insert(im.pixels.end(), {200, 150, 100, 255});
  return im;
}

inline Bgra8Image LoneWhite(std::uint32_t w, std::uint32_t h) {
  Bgra8Image im{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) im.pixels.insert(im.pixels.end(), {0, 0, 0, 255});
  std::memset(&im.pixels[(std::size_t(h / 2) * w + w / 2) * 4], 255, 4);
  return im;
}

}  // namespace vp::ve::testing
