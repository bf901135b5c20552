#include "platform/ui/render/effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vp::ui::render {

namespace {

// A pixel's four bytes spread into 16-bit lanes of one word, so one addition
// sums all four channels (a lane holds up to 257 bytes of 255).
inline std::uint64_t Spread(std::uint32_t p) {
  return (p & 0xFFu) | std::uint64_t(p & 0xFF00u) << 8 | std::uint64_t(p & 0xFF0000u) << 16 |
         std::uint64_t(p & 0xFF000000u) << 24;
}

// Sums of a box pass are scaled by 65536 / (2r + 1) and shifted back; lanes
// 0 and 2, then 1 and 3, are scaled two at a time in 32-bit halves.
struct Box {
  int r;
  std::uint64_t inv;
  explicit Box(int radius) : r(radius), inv(std::uint64_t(std::lround(65536.0 / (2 * radius + 1)))) {}
  std::uint32_t Pack(std::uint64_t s) const {
    constexpr std::uint64_t kLanes02 = 0x0000FFFF0000FFFFull, kHalf = 0x0000800000008000ull;
    const std::uint64_t a = ((s & kLanes02) * inv + kHalf) >> 16, b = (((s >> 16) & kLanes02) * inv + kHalf) >> 16;
    auto byte = [](std::uint64_t v) { return std::uint32_t(std::min<std::uint64_t>(v & 0xFFFFu, 255)); };
    return byte(a) | byte(b) << 8 | byte(a >> 32) << 16 | byte(b >> 32) << 24;
  }
};

void BoxRows(const std::uint32_t* in, std::uint32_t* out, int w, int h, const Box& b) {
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* row = in + std::size_t(y) * w;
    std::uint32_t* o = out + std::size_t(y) * w;
    std::uint64_t s = 0;
    for (int i = -b.r; i <= b.r; ++i) s += Spread(row[std::clamp(i, 0, w - 1)]);
    for (int x = 0; x < w; ++x) {
      o[x] = b.Pack(s);
      s += Spread(row[std::min(x + b.r + 1, w - 1)]);
      s -= Spread(row[std::max(x - b.r, 0)]);
    }
  }
}

// Column sums run along whole rows, so memory is read in order.
void BoxColumns(const std::uint32_t* in, std::uint32_t* out, int w, int h, const Box& b, std::vector<std::uint64_t>& sums) {
  sums.assign(std::size_t(w), 0);
  auto rowAt = [&](int y) { return in + std::size_t(std::clamp(y, 0, h - 1)) * w; };
  for (int i = -b.r; i <= b.r; ++i) {
    const std::uint32_t* row = rowAt(i);
    for (int x = 0; x < w; ++x) sums[std::size_t(x)] += Spread(row[x]);
  }
  for (int y = 0; y < h; ++y) {
    std::uint32_t* o = out + std::size_t(y) * w;
    const std::uint32_t *add = rowAt(y + b.r + 1), *sub = rowAt(y - b.r);
    for (int x = 0; x < w; ++x) {
      std::uint64_t& s = sums[std::size_t(x)];
      o[x] = b.Pack(s);
      s += Spread(add[x]);
      s -= Spread(sub[x]);
    }
  }
}

}  // namespace

void BoxRadii(double sigma, int radii[3]) {
  // Odd widths lo and lo + 2; m passes of the first, the rest of the second.
  const double var = sigma * sigma;
  int lo = int(std::floor(std::sqrt(4.0 * var + 1.0)));
  if (lo % 2 == 0) --lo;
  lo = std::max(lo, 1);
  const int m = int(std::lround((12.0 * var - 3.0 * lo * lo - 12.0 * lo - 9.0) / (-4.0 * lo - 4.0)));
  for (int i = 0; i < 3; ++i) radii[i] = ((i < m ? lo : lo + 2) - 1) / 2;
}

void GaussianBlur(std::uint32_t* px, int w, int h, double sigma, EffectBuffers& buf) {
  if (w <= 0 || h <= 0 || !(sigma > 0)) return;
  int radii[3];
  BoxRadii(std::min(sigma, 100.0), radii);  // boxes of at most 257 pixels fit the 16-bit lanes
  if (buf.scratch.size() < std::size_t(w) * h) buf.scratch.resize(std::size_t(w) * h);
  std::uint32_t* tmp = buf.scratch.data();
  for (int r : radii) {
    if (r <= 0) continue;
    const Box b(r);
    BoxRows(px, tmp, w, h, b);
    BoxColumns(tmp, px, w, h, b, buf.sums);
  }
}

void ApplyLights(std::uint8_t* data, int stride, int x0, int y0, int w, int h, const double ambient[3],
                 const std::vector<LightAt>& lights) {
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
    const double py = y0 + y + 0.5;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = row[x];
      if ((p >> 24) == 0) continue;  // nothing drawn here
      double f[3] = {ambient[0], ambient[1], ambient[2]};
      const double pxc = x0 + x + 0.5;
      for (const LightAt& l : lights) {
        const double dx = l.X - pxc, dy = l.Y - py;
        const double d = std::sqrt(dx * dx + dy * dy + l.Height * l.Height);
        if (d <= 0 || l.Height <= 0) continue;
        const double d100 = d / 100.0;
        const double att = l.Constant + l.Linear * d100 + l.Quadratic * d100 * d100;
        if (att <= 0) continue;
        const double k = (l.Height / d) / att;
        f[0] += l.R * k, f[1] += l.G * k, f[2] += l.B * k;
      }
      // Blue, green and red bytes from the lowest up, each scaled by its level.
      std::uint32_t out = p & 0xFF000000u;
      const double level[3] = {f[2], f[1], f[0]};
      for (int c = 0; c < 3; ++c) {
        const double v = double((p >> (8 * c)) & 255) * std::clamp(level[c], 0.0, 1.0);
        out |= std::uint32_t(v + 0.5) << (8 * c);
      }
      row[x] = out;
    }
  }
}

}  // namespace vp::ui::render
