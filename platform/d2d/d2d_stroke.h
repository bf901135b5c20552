// Round-join strokes drawn from the distance to the figures' lines.
//
// A round-join stroke of a closed figure (or of an open one with round caps)
// covers the points within half its width of the figure's lines. The
// distances of the pixels near the lines are kept, so the same figures drawn
// again at another width under the same transform (outline layers, bands)
// cost one pass over them instead of another stroke.
#pragma once
#include <cairo.h>

#include <vector>

#include "platform/d2d/d2d_internal.h"

namespace vp::d2d {

class StrokeCoverage {
 public:
  // Paints the stroke of `set` (user space, under `m`) `width` wide with the
  // source and clip of `cr`, antialiased from the pixel centres' distances.
  // False, having drawn nothing, when the stroke is not one of these: a
  // transform that keeps angles, half a width of kMinHalfWidth to
  // kMaxHalfWidth pixels, every figure closed or the caps round, an image
  // target.
  bool Stroke(cairo_t* cr, const FigureSet& set, const D2D1_MATRIX_3X2_F& m, float width, bool roundCaps);

  static constexpr double kMinHalfWidth = 0.5;
  static constexpr double kMaxHalfWidth = 8.0;
  static constexpr double kTolerance = 0.1;  // pixels between a curve and its lines

 private:
  struct Line {
    D2D1_POINT_2F a, b;
  };
  // False when a point of the figures is not a finite number.
  bool Measure(double scale, bool roundCaps);
  void FindRidges();
  void FillRidges(float reach, int stride);

  bool valid_ = false;
  bool roundCaps_ = false;
  FigureSet figures_;
  D2D1_MATRIX_3X2_F transform_{};
  int targetW_ = 0, targetH_ = 0;
  float reach_ = 0;  // distances up to this many pixels are kept
  std::vector<Line> lines_;
  int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;  // pixels of the map in the target
  std::vector<float> distance_;          // squared, at most reach_ squared
  struct Span {
    int begin, end;
  };
  std::vector<Span> spans_;  // a row's pixels that any line came near
  struct Ridge {
    int x, y;
    unsigned axes;  // bit k: both neighbours along step k are nearer a line
  };
  std::vector<Ridge> ridges_;
  std::vector<unsigned char> mask_;
};

}  // namespace vp::d2d
