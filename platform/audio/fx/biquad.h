// A second-order section (transposed direct form II), one state per channel.
#pragma once
#include <cmath>
#include <vector>

namespace vp::audio::fx {

struct BiquadCoefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // normalised by a0

  // Peaking band: gain is a linear amplitude factor at the centre, the bandwidth
  // in octaves between the points of half the gain in decibels.
  static BiquadCoefficients Peaking(double sampleRate, double centre, double gain, double bandwidthOctaves) {
    BiquadCoefficients c;
    const double nyquist = sampleRate * 0.5;
    if (centre <= 0 || gain <= 0 || bandwidthOctaves <= 0) return c;
    if (centre > nyquist * 0.98) centre = nyquist * 0.98;
    const double A = std::sqrt(gain);
    const double w0 = 2.0 * M_PI * centre / sampleRate;
    const double sw = std::sin(w0), cw = std::cos(w0);
    const double alpha = sw * std::sinh(std::log(2.0) / 2.0 * bandwidthOctaves * w0 / sw);
    const double a0 = 1 + alpha / A;
    c.b0 = (1 + alpha * A) / a0;
    c.b1 = (-2 * cw) / a0;
    c.b2 = (1 - alpha * A) / a0;
    c.a1 = (-2 * cw) / a0;
    c.a2 = (1 - alpha / A) / a0;
    return c;
  }

  double ResponseDb(double sampleRate, double f) const {
    const double w = 2.0 * M_PI * f / sampleRate;
    // |H(e^jw)| from the numerator and denominator polynomials
    auto mag2 = [w](double c0, double c1, double c2) {
      const double re = c0 + c1 * std::cos(w) + c2 * std::cos(2 * w);
      const double im = -(c1 * std::sin(w) + c2 * std::sin(2 * w));
      return re * re + im * im;
    };
    return 10.0 * std::log10(mag2(b0, b1, b2) / mag2(1.0, a1, a2));
  }
};

class Biquad {
 public:
  void Set(const BiquadCoefficients& c) { c_ = c; }
  void Reset(int channels) { z_.assign(static_cast<std::size_t>(channels) * 2, 0.0); }
  bool IsIdentity() const { return c_.b0 == 1 && c_.b1 == 0 && c_.b2 == 0 && c_.a1 == 0 && c_.a2 == 0; }
  void Process(float* frames, std::size_t count, int channels) {
    for (std::size_t n = 0; n < count; ++n) {
      for (int ch = 0; ch < channels; ++ch) {
        double* z = &z_[static_cast<std::size_t>(ch) * 2];
        float& s = frames[n * channels + ch];
        const double x = s;
        const double y = c_.b0 * x + z[0];
        z[0] = c_.b1 * x - c_.a1 * y + z[1];
        z[1] = c_.b2 * x - c_.a2 * y;
        s = static_cast<float>(y);
      }
    }
  }

 private:
  BiquadCoefficients c_;
  std::vector<double> z_;
};

}  // namespace vp::audio::fx
