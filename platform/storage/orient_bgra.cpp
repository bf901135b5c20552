// Built into the storage layer and into its media module (which turns the
// thumbnails it makes).
#include <cstring>

#include "platform/storage/media_info.h"

namespace vp {

// Loops over the output pixels and finds the source pixel for each, so no output pixel is left
// unset. Rows must be packed without padding, and in must hold w * h * 4 bytes.
std::vector<std::uint8_t> OrientBgra(const std::vector<std::uint8_t>& in, int w, int h, int o, int* outW, int* outH) {
  const bool swap = o >= 5 && o <= 8;
  const int dw = swap ? h : w, dh = swap ? w : h;
  *outW = dw;
  *outH = dh;
  if (o <= 1 || o > 8) return in;
  std::vector<std::uint8_t> out(in.size());
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      int sx = x, sy = y;
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // For a 3x2 input the output is 2x3, and its (0,0) comes from source (0,1), the
        // bottom-left pixel.
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(&out[(static_cast<std::size_t>(y) * dw + x) * 4], &in[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
    }
  }
  return out;
}

}  // namespace vp
