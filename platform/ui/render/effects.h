// Pixel effects of the renderer on premultiplied BGRA (Cairo ARGB32) pixels:
// the Gaussian blur of a backdrop and the lighting of lit elements.
#pragma once
#include <cstdint>
#include <vector>

namespace vp::ui::render {

// Working memory kept between frames, so a blur allocates only when it grows.
struct EffectBuffers {
  std::vector<std::uint32_t> pixels, scratch;
  std::vector<std::uint64_t> sums;
};

// The radii of the three box passes whose variances add up to sigma^2.
void BoxRadii(double sigma, int radii[3]);

// Blurs w x h tightly packed pixels in place: a horizontal and a vertical box
// pass for each of the three radii. Pixels beyond the edges repeat the edge.
// Deviations above 100 blur as 100.
void GaussianBlur(std::uint32_t* px, int w, int h, double sigma, EffectBuffers& buf);

// A point light in the pixels' coordinates; R, G, B are the colour times the
// intensity, 1.0 for full.
struct LightAt {
  double X = 0, Y = 0, Height = 0;
  double R = 0, G = 0, B = 0;
  double Constant = 1, Linear = 0, Quadratic = 0;  // of the distance in hundreds of pixels
};

// Multiplies the colour channels of a w x h block (top left at (x0, y0) in the
// lights' coordinates, rows stride bytes apart) by the ambient level plus the
// lights, each channel at most 1. Alpha stays.
void ApplyLights(std::uint8_t* data, int stride, int x0, int y0, int w, int h, const double ambient[3],
                 const std::vector<LightAt>& lights);

}  // namespace vp::ui::render
