#include "platform/media/spherical.h"

#include <algorithm>
#include <cmath>

namespace vp::media {

namespace {

struct Vec3 {
  double x, y, z;
};

Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// q·v·q* for a unit quaternion.
Vec3 Rotate(double qx, double qy, double qz, double qw, const Vec3& v) {
  Vec3 u{qx, qy, qz};
  Vec3 t = Cross(u, v);
  t = {2 * t.x, 2 * t.y, 2 * t.z};
  Vec3 c = Cross(u, t);
  return {v.x + qw * t.x + c.x, v.y + qw * t.y + c.y, v.z + qw * t.z + c.z};
}

bool SameQuaternion(const Quaternion& a, const Quaternion& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}

}  // namespace

void SphericalViewMap::Build(int srcWidth, int srcHeight, int dstWidth, int dstHeight, double fov,
                             const Quaternion& q) {
  srcW_ = srcWidth;
  srcH_ = srcHeight;
  dstW_ = dstWidth;
  dstH_ = dstHeight;
  fov_ = fov;
  q_ = q;
  taps_.clear();
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth > 65535 || srcHeight > 65535)
    return;
  taps_.resize(static_cast<std::size_t>(dstWidth) * dstHeight);

  double qx = q.X, qy = q.Y, qz = q.Z, qw = q.W;
  double n = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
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
  const double tx = std::tan(f * pi / 360.0);
  const double ty = tx * dstHeight / dstWidth;

  for (int j = 0; j < dstHeight; ++j) {
    const double ny = (1.0 - 2.0 * (j + 0.5) / dstHeight) * ty;
    for (int i = 0; i < dstWidth; ++i) {
      const double nx = (2.0 * (i + 0.5) / dstWidth - 1.0) * tx;
      Vec3 d{forward.x + nx * right.x + ny * up.x, forward.y + nx * right.y + ny * up.y,
             forward.z + nx * right.z + ny * up.z};
      const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      const double lon = std::atan2(d.z, d.x);
      const double lat = std::asin(std::clamp(d.y / len, -1.0, 1.0));
      const double u = 0.5 + lon / (2 * pi);
      const double v = 0.5 - lat / pi;
      // Pixel centres sit at half-integer positions.
      const double sx = u * srcWidth - 0.5;
      const double sy = v * srcHeight - 0.5;
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
      int wx = static_cast<int>(std::lround((sx - fx0) * 256.0));
      int wy = static_cast<int>(std::lround((sy - fy0) * 256.0));
      if (wx == 256) wx = 0, ++x0;
      if (wy == 256) wy = 0, ++y0;
      int x1 = x0 + 1, y1 = y0 + 1;
      x0 = ((x0 % srcWidth) + srcWidth) % srcWidth;
      x1 = ((x1 % srcWidth) + srcWidth) % srcWidth;
      y0 = std::clamp(y0, 0, srcHeight - 1);
      y1 = std::clamp(y1, 0, srcHeight - 1);
      taps_[static_cast<std::size_t>(j) * dstWidth + i] = {
          static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y0),
          static_cast<std::uint16_t>(y1), static_cast<std::uint16_t>(wx), static_cast<std::uint16_t>(wy)};
    }
  }
}

bool SphericalViewMap::Matches(int srcWidth, int srcHeight, int dstWidth, int dstHeight, double fov,
                               const Quaternion& q) const {
  return srcWidth == srcW_ && srcHeight == srcH_ && dstWidth == dstW_ && dstHeight == dstH_ && fov == fov_ &&
         SameQuaternion(q, q_) && !taps_.empty();
}

void SphericalViewMap::Apply(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride) const {
  if (taps_.empty()) return;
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
      const unsigned w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
      for (int c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint8_t>((p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11 + 32768) >> 16);
    }
  }
}

void RenderSphericalView(const std::uint8_t* src, int srcWidth, int srcHeight, int srcStride, std::uint8_t* dst,
                         int dstWidth, int dstHeight, int dstStride, double fov, const Quaternion& orientation) {
  SphericalViewMap map;
  map.Build(srcWidth, srcHeight, dstWidth, dstHeight, fov, orientation);
  map.Apply(src, srcStride, dst, dstStride);
}

}  // namespace vp::media
