/*
 * Renders a flat camera view out of an equirectangular picture in two steps. Build works out, for
 * every output pixel, four source pixels and two blend weights from the camera's orientation and
 * field of view; Apply then blends them for a frame without any trigonometry. Matches tells a
 * caller whether the stored table still fits, so that Build need not run for each frame. Build has
 * to finish before Apply, and the frame given to Apply must have the size that Build was told.
 */
#include "platform/media/spherical.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace vp::media {

namespace {

struct Vec3 {
  double x, y, z;
};

Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// q·v·q* for a unit quaternion.
Vec3 Rotate(double qx, double qy, double qz, double qw, const Vec3& v) {
  // Two cross products replace the full quaternion product: t = 2(u × v), and the result is v +
  // qw·t + u × t. This holds for unit length only, so Build normalizes first.
  Vec3 u{qx, qy, qz};
  Vec3 t = Cross(u, v);
  t = {2 * t.x, 2 * t.y, 2 * t.z};
  Vec3 c = Cross(u, t);
  return {v.x + qw * t.x + c.x, v.y + qw * t.y + c.y, v.z + qw * t.z + c.z};
}

// Exact comparison: q and -q describe the same orientation but count as different, and a NaN never
// matches.
bool SameQuaternion(const Quaternion& a, const Quaternion& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}

}  // namespace

void SphericalViewMap::Build(int srcWidth, int srcHeight, int dstWidth, int dstHeight, double fov,
                             const Quaternion& q) {
  // The arguments are stored as given, before any clamping or normalizing, because Matches
  // compares them with the caller's raw values.
  srcW_ = srcWidth;
  srcH_ = srcHeight;
  dstW_ = dstWidth;
  dstH_ = dstHeight;
  fov_ = fov;
  q_ = q;
  taps_.clear();
  // Tap keeps coordinates in 16 bits, hence the upper limit. Returning with an empty table makes
  // Matches false and Apply do nothing.
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth > 65535 || srcHeight > 65535)
    return;
  taps_.resize(static_cast<std::size_t>(dstWidth) * dstHeight);

  double qx = q.X, qy = q.Y, qz = q.Z, qw = q.W;
  double n = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  // Written as a negated comparison so that NaN lands here too. A zero quaternion has no direction
  // and falls back to the identity.
  if (!(n > 1e-12) || !std::isfinite(n)) {
    qx = qy = qz = 0;
    qw = 1;
  } else {
    qx /= n, qy /= n, qz /= n, qw /= n;
  }
  const Vec3 forward = Rotate(qx, qy, qz, qw, {1, 0, 0});
  const Vec3 up = Rotate(qx, qy, qz, qw, {0, 1, 0});
  const Vec3 right = Rotate(qx, qy, qz, qw, {0, 0, 1});

  const double pi = 3.14159265358979323846;
  double f = std::isfinite(fov) ? std::clamp(fov, 1.0, 179.0) : 60.0;
  // Half the field of view in radians: 90 degrees gives tan 45° = 1. Scaling ty by the output's
  // aspect keeps the view undistorted at its centre.
  const double tx = std::tan(f * pi / 360.0);
  const double ty = tx * dstHeight / dstWidth;

  const float fx = static_cast<float>(forward.x), fy = static_cast<float>(forward.y), fz = static_cast<float>(forward.z);
  const float rx = static_cast<float>(right.x), ry = static_cast<float>(right.y), rz = static_cast<float>(right.z);
  const float ux = static_cast<float>(up.x), uy = static_cast<float>(up.y), uz = static_cast<float>(up.z);
  // Each row depends only on the camera, so rows are built on several
  // threads when the view is large (a drag rebuilds the map for every move).
  const auto buildRows = [&](int rowBegin, int rowEnd) {
    for (int j = rowBegin; j < rowEnd; ++j) {
      // Samples at pixel centres, with up positive: of two rows, the first gets +0.5 and the
      // second -0.5 times ty.
      const float ny = static_cast<float>((1.0 - 2.0 * (j + 0.5) / dstHeight) * ty);
      Tap* row = taps_.data() + static_cast<std::size_t>(j) * dstWidth;
      for (int i = 0; i < dstWidth; ++i) {
        const float nx = static_cast<float>((2.0 * (i + 0.5) / dstWidth - 1.0) * tx);
        const float dx = fx + nx * rx + ny * ux;
        const float dy = fy + nx * ry + ny * uy;
        const float dz = fz + nx * rz + ny * uz;
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float lon = std::atan2(dz, dx);
        // Only the latitude needs the length, as atan2 ignores scale. Rounding can push the
        // quotient slightly past 1, where asin would return NaN.
        const float lat = std::asin(std::clamp(dy / len, -1.0f, 1.0f));
        const double u = 0.5 + lon / (2 * pi);
        const double v = 0.5 - lat / pi;
        // Pixel centres sit at half-integer positions.
        const double sx = u * srcWidth - 0.5;
        const double sy = v * srcHeight - 0.5;
        // At the left edge sx can be -0.5: the floor is -1 and the weight 128, an even blend of
        // the last and the first column across the seam.
        const double fx0 = std::floor(sx), fy0 = std::floor(sy);
        int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
        int wx = static_cast<int>(std::lround((sx - fx0) * 256.0));
        int wy = static_cast<int>(std::lround((sy - fy0) * 256.0));
        // A fraction of 0.999 rounds to 256, which is the next pixel with weight 0. The carry must
        // come before x1 and y1 are derived.
        if (wx == 256) wx = 0, ++x0;
        if (wy == 256) wy = 0, ++y0;
        int x1 = x0 + 1, y1 = y0 + 1;
        // The remainder of a negative number is negative in C++, so the width is added back: -1 in
        // a width of 4096 becomes 4095.
        x0 = ((x0 % srcWidth) + srcWidth) % srcWidth;
        x1 = ((x1 % srcWidth) + srcWidth) % srcWidth;
        y0 = std::clamp(y0, 0, srcHeight - 1);
        y1 = std::clamp(y1, 0, srcHeight - 1);
        row[i] = {static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y0),
                  static_cast<std::uint16_t>(y1), static_cast<std::uint16_t>(wx), static_cast<std::uint16_t>(wy)};
      }
    }
  };
  const std::size_t pixels = static_cast<std::size_t>(dstWidth) * dstHeight;
  // hardware_concurrency may return 0, which the clamp raises to 1.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  if (pixels < 256 * 1024) workers = 1;
  workers = std::min<unsigned>(workers, static_cast<unsigned>(dstHeight));
  std::vector<std::thread> threads;
  // Rounded up so that no row is left over. Ten rows for 8 workers give 2 each; worker 5 would
  // start at row 10, and the loop breaks.
  const int perWorker = (dstHeight + static_cast<int>(workers) - 1) / static_cast<int>(workers);
  for (unsigned w = 1; w < workers; ++w) {
    const int begin = static_cast<int>(w) * perWorker;
    const int end = std::min(dstHeight, begin + perWorker);
    if (begin >= end) break;
    try {
      threads.emplace_back(buildRows, begin, end);
    } catch (const std::system_error&) {
      buildRows(begin, end);  // no thread to be had: build these rows here
    }
  }
  // The calling thread builds the first share. The joins must come before returning, since the
  // threads use this function's locals by reference.
  buildRows(0, std::min(dstHeight, perWorker));
  for (auto& t : threads) t.join();
}

bool SphericalViewMap::Matches(int srcWidth, int srcHeight, int dstWidth, int dstHeight, double fov,
                               const Quaternion& q) const {
  return srcWidth == srcW_ && srcHeight == srcH_ && dstWidth == dstW_ && dstHeight == dstH_ && fov == fov_ &&
         SameQuaternion(q, q_) && !taps_.empty();
}

void SphericalViewMap::Apply(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride) const {
  if (taps_.empty()) return;
  // The table is in output row order, so one pointer runs through it across the rows.
  const Tap* t = taps_.data();
  for (int j = 0; j < dstH_; ++j) {
    std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(j) * dstStride;
    for (int i = 0; i < dstW_; ++i, ++t, out += 4) {
      const std::uint8_t* r0 = src + static_cast<std::ptrdiff_t>(t->y0) * srcStride;
      const std::uint8_t* r1 = src + static_cast<std::ptrdiff_t>(t->y1) * srcStride;
      const std::uint8_t* p00 = r0 + t->x0 * 4;
      const std::uint8_t* p10 = r0 + t->x1 * 4;
      const std::uint8_t* p01 = r1 + t->x0 * 4;
      const std::uint8_t* p11 = r1 + t->x1 * 4;
      const unsigned wx = t->wx, wy = t->wy;
      // The four weights add up to 65536, and adding 32768 before the shift rounds to nearest.
      // With wx = 64 and wy = 0, pixels 100 and 200 weigh 49152 and 16384 and give 125.
      const unsigned w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
      for (int c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint8_t>((p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11 + 32768) >> 16);
    }
  }
}

void RenderSphericalView(const std::uint8_t* src, int srcWidth, int srcHeight, int srcStride, std::uint8_t* dst,
                         int dstWidth, int dstHeight, int dstStride, double fov, const Quaternion& orientation) {
  // The whole table is computed for a single picture; for repeated frames a kept SphericalViewMap
  // saves that work. Unusable sizes leave dst untouched.
  SphericalViewMap map;
  map.Build(srcWidth, srcHeight, dstWidth, dstHeight, fov, orientation);
  map.Apply(src, srcStride, dst, dstStride);
}

}  // namespace vp::media
