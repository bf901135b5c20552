// The 360-degree view: the part of an equirectangular picture that a pinhole
// camera sees, rendered into an ordinary picture.
//
// Camera frame (right-handed): forward = +X, up = +Y, right = +Z. The view
// direction is q·(1,0,0)·q*, up q·(0,1,0)·q*, right q·(0,0,1)·q*. A direction d
// is at longitude atan2(d.z, d.x) and latitude asin(d.y); it is sampled at
// u = 0.5 + longitude / 360°, v = 0.5 − latitude / 180° of the picture, so the
// identity looks at the picture's centre, longitude grows to the right and
// latitude upwards. The horizontal field of view spans the output's width
// (clamped to 1..179 degrees); the vertical one follows from the output aspect.
// Sampling is bilinear; the picture wraps around horizontally and is clamped
// at the poles.
//
// The player renders the view at the size of the source picture.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/media/player.h"

namespace vp::media {

// Where every output pixel samples the source: built once per projection and
// size, applied to every frame as one gather.
class SphericalViewMap {
 public:
  void Build(int srcWidth, int srcHeight, int dstWidth, int dstHeight, double horizontalFovDegrees,
             const Quaternion& orientation);
  // True when Build was called with exactly these values.
  bool Matches(int srcWidth, int srcHeight, int dstWidth, int dstHeight, double horizontalFovDegrees,
               const Quaternion& orientation) const;
  // src: srcWidth x srcHeight BGRA; dst: dstWidth x dstHeight BGRA.
  void Apply(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride) const;

  int DstWidth() const { return dstW_; }
  int DstHeight() const { return dstH_; }

 private:
  struct Tap {
    std::uint16_t x0, x1, y0, y1;
    std::uint16_t wx, wy;  // weight of x1 / y1 in 1/256
  };
  int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
  double fov_ = 0;
  Quaternion q_;
  std::vector<Tap> taps_;
};

// One-off rendering of the view (builds the map for this call).
void RenderSphericalView(const std::uint8_t* src, int srcWidth, int srcHeight, int srcStride, std::uint8_t* dst,
                         int dstWidth, int dstHeight, int dstStride, double horizontalFovDegrees,
                         const Quaternion& orientation);

}  // namespace vp::media
