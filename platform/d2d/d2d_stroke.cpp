// Round-join strokes from distances: the pixels near a figure's lines get the
// distance to the nearest line once, and every width of the same figures is
// then one pass over those distances.
#include "platform/d2d/d2d_stroke.h"

#include <algorithm>
#include <cmath>

namespace vp::d2d {

namespace {

bool SameFigures(const FigureSet& a, const FigureSet& b) {
  if (a.figures.size() != b.figures.size()) return false;
  auto same = [](D2D1_POINT_2F p, D2D1_POINT_2F q) { return p.x == q.x && p.y == q.y; };
  for (std::size_t i = 0; i < a.figures.size(); ++i) {
    const Figure& f = a.figures[i];
    const Figure& g = b.figures[i];
    if (f.closed != g.closed || !same(f.start, g.start) || f.segments.size() != g.segments.size()) return false;
    for (std::size_t k = 0; k < f.segments.size(); ++k) {
      const Segment& s = f.segments[k];
      const Segment& t = g.segments[k];
      if (s.cubic != t.cubic) return false;
      for (int j = 0; j < (s.cubic ? 3 : 1); ++j)
        if (!same(s.p[j], t.p[j])) return false;
    }
  }
  return true;
}

bool SameMatrix(const D2D1_MATRIX_3X2_F& a, const D2D1_MATRIX_3X2_F& b) {
  return a._11 == b._11 && a._12 == b._12 && a._21 == b._21 && a._22 == b._22 && a._31 == b._31 &&
         a._32 == b._32;
}

// The scale of a transform that keeps angles (rotation, uniform scale,
// reflection, translation), or 0 for any other.
double SimilarityScale(const D2D1_MATRIX_3X2_F& m) {
  const double a = m._11, b = m._12, c = m._21, d = m._22;
  const double s = std::sqrt(a * a + b * b);
  if (!(s > 0) || !std::isfinite(s) || !std::isfinite(double(m._31) + m._32)) return 0;
  const double eps = 1e-5 * s;
  const bool rotation = std::abs(a - d) <= eps && std::abs(b + c) <= eps;
  const bool mirrored = std::abs(a + d) <= eps && std::abs(b - c) <= eps;
  return rotation || mirrored ? s : 0;
}

// v as a pixel index within lo..hi, whatever its size (a huge coordinate
// would not fit an int).
int PixelIn(double v, int lo, int hi) { return int(std::clamp(v, double(lo), double(hi))); }

}  // namespace

bool StrokeCoverage::Stroke(cairo_t* cr, const FigureSet& set, const D2D1_MATRIX_3X2_F& m, float width,
                            bool roundCaps) {
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  const double scale = SimilarityScale(m);
  const double r = 0.5 * double(width) * scale;  // half the width in pixels
  if (!(r >= kMinHalfWidth && r <= kMaxHalfWidth)) return false;
  // An open figure ends in its caps, which only round ones keep within the
  // distance of its lines.
  for (const Figure& f : set.figures)
    if (!f.closed && !roundCaps) return false;
  const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
  const float reach = float(r) + 0.5f;
  if (!valid_ || reach > reach_ || tw != targetW_ || th != targetH_ || !SameMatrix(m, transform_) ||
      roundCaps != roundCaps_ || !SameFigures(set, figures_)) {
    roundCaps_ = roundCaps;
    figures_ = set;
    transform_ = m;
    targetW_ = tw, targetH_ = th;
    reach_ = reach;
    valid_ = Measure(scale, roundCaps);
    // Points that are not numbers are left to Cairo's stroke.
    if (!valid_) return false;
  }
  if (w_ <= 0 || h_ <= 0) return true;

  // Coverage of a pixel whose centre is d from the nearest line, as for a
  // straight edge: r + 0.5 - d (r is at least half a pixel).
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w_);
  mask_.assign(std::size_t(stride) * h_, 0);
  int top = h_, bottom = 0;
  for (int y = 0; y < h_; ++y) {
    const Span span = spans_[y];
    if (span.begin >= span.end) continue;
    const float* row = distance_.data() + std::size_t(y) * w_;
    unsigned char* out = mask_.data() + std::size_t(y) * stride;
    // Pixels farther than r + 0.5 come out 0 by themselves.
    for (int x = span.begin; x < span.end; ++x)
      out[x] = static_cast<unsigned char>(std::clamp(reach - std::sqrt(row[x]), 0.0f, 1.0f) * 255.0f + 0.5f);
    top = std::min(top, y), bottom = y + 1;
  }
  if (top >= bottom) return true;
  FillRidges(reach, stride);
  cairo_surface_t* mask = cairo_image_surface_create_for_data(mask_.data() + std::size_t(top) * stride,
                                                              CAIRO_FORMAT_A8, w_, bottom - top, stride);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_mask_surface(cr, mask, x0_, y0_ + top);
  cairo_restore(cr);
  cairo_surface_finish(mask);
  cairo_surface_destroy(mask);
  return true;
}

// Where the bands of two lines meet within a pixel (a narrow gap between two
// figures, the last hole a wide stroke closes), the pixel's centre is near one
// line only, and the nearest distance alone leaves too little coverage. There
// the distances rise from both sides towards the pixel (a ridge): each side's
// line is about one step farther than from the neighbour on that side, and
// the two sides' coverages add up. (Along an edge's straight or rounded rise
// the estimate never exceeds the pixel's own coverage.)
namespace {
constexpr float kStepLength[4] = {1.0f, 1.0f, 1.41421356f, 1.41421356f};
}

void StrokeCoverage::FindRidges() {
  ridges_.clear();
  const std::ptrdiff_t w = w_;
  const std::ptrdiff_t steps[4] = {1, w, w + 1, w - 1};
  const float far = reach_ * reach_;
  for (int y = 1; y + 1 < h_; ++y) {
    const Span span = spans_[y];
    const float* row = distance_.data() + std::size_t(y) * w_;
    for (int x = std::max(1, span.begin); x < std::min(w_ - 1, span.end); ++x) {
      const float d2 = row[x];
      if (!(d2 < far)) continue;
      unsigned axes = 0;
      for (int k = 0; k < 4; ++k)
        if (row[x - steps[k]] < d2 && row[x + steps[k]] < d2) axes |= 1u << k;
      if (axes) ridges_.push_back({x, y, axes});
    }
  }
}

void StrokeCoverage::FillRidges(float reach, int stride) {
  const std::ptrdiff_t w = w_;
  const std::ptrdiff_t steps[4] = {1, w, w + 1, w - 1};
  for (const Ridge& ridge : ridges_) {
    unsigned char& out = mask_[std::size_t(ridge.y) * stride + ridge.x];
    if (out == 0 || out == 255) continue;
    const float* at = distance_.data() + std::size_t(ridge.y) * w_ + ridge.x;
    float best = reach - std::sqrt(*at);
    for (int k = 0; k < 4; ++k) {
      if (!(ridge.axes & (1u << k))) continue;
      const float sa = std::clamp(reach - (std::sqrt(at[-steps[k]]) + kStepLength[k]), 0.0f, 1.0f);
      const float sb = std::clamp(reach - (std::sqrt(at[steps[k]]) + kStepLength[k]), 0.0f, 1.0f);
      best = std::max(best, sa + sb);
    }
    out = static_cast<unsigned char>(std::clamp(best, 0.0f, 1.0f) * 255.0f + 0.5f);
  }
}

bool StrokeCoverage::Measure(double scale, bool roundCaps) {
  // The lines in pixels, curves within a tenth of a pixel.
  lines_.clear();
  std::vector<D2D1_POINT_2F> pts;
  float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (const Figure& f : figures_.figures) {
    pts.clear();
    FlattenFigure(f, float(kTolerance / scale), pts);
    if (f.closed) pts.push_back(f.start);
    // A figure without extent is a dot with round caps and nothing with
    // others (so is a point without segments with any).
    const bool dot = std::all_of(pts.begin(), pts.end(), [&](D2D1_POINT_2F p) {
      return p.x == pts[0].x && p.y == pts[0].y;
    });
    if (f.segments.empty() || (dot && !roundCaps)) continue;
    for (auto& p : pts) {
      p = D2D1::Apply(transform_, p);
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
    }
    if (dot) lines_.push_back({pts[0], pts[0]});
    for (std::size_t i = 0; !dot && i + 1 < pts.size(); ++i) lines_.push_back({pts[i], pts[i + 1]});
  }
  const float R = reach_;
  x0_ = int(std::clamp(std::floor(double(l) - R), 0.0, double(targetW_)));
  y0_ = int(std::clamp(std::floor(double(t) - R), 0.0, double(targetH_)));
  const int x1 = int(std::clamp(std::ceil(double(r) + R), 0.0, double(targetW_)));
  const int y1 = int(std::clamp(std::ceil(double(b) + R), 0.0, double(targetH_)));
  w_ = std::max(0, x1 - x0_), h_ = std::max(0, y1 - y0_);
  if (!std::isfinite(l) || w_ == 0 || h_ == 0) {
    w_ = h_ = 0;
    return true;
  }
  const float far = R * R;
  distance_.assign(std::size_t(w_) * h_, far);
  spans_.assign(std::size_t(h_), Span{w_, 0});
  // In target pixels whatever the map's place, so that every map gives a
  // pixel the same distance.
  for (const Line& line : lines_) {
    const float ax = line.a.x, ay = line.a.y;
    const float dx = line.b.x - ax, dy = line.b.y - ay;
    const float len2 = dx * dx + dy * dy;
    const float inv = len2 > 0 ? 1.0f / len2 : 0.0f;
    // Pixel centres within R of the line's rows.
    const int ya = PixelIn(std::floor(double(std::min(ay, ay + dy)) - R - 0.5), y0_, y0_ + h_);
    const int yb = PixelIn(std::ceil(double(std::max(ay, ay + dy)) + R - 0.5), y0_ - 1, y0_ + h_ - 1);
    for (int y = ya; y <= yb; ++y) {
      // Only the part of the line within R of the row can be within R of its
      // pixels: its x range grown by R.
      const float py = float(y) + 0.5f - ay;
      float ta = 0, tb = 1;
      if (dy != 0) {
        ta = (py - R) / dy, tb = (py + R) / dy;
        if (ta > tb) std::swap(ta, tb);
        ta = std::max(ta, 0.0f), tb = std::min(tb, 1.0f);
        if (ta > tb) continue;
      } else if (std::abs(py) > R) {
        continue;
      }
      const float xa = ax + dx * ta, xb = ax + dx * tb;
      const int xs = PixelIn(std::floor(double(std::min(xa, xb)) - R - 0.5), x0_, x0_ + w_);
      const int xe = PixelIn(std::ceil(double(std::max(xa, xb)) + R - 0.5), x0_ - 1, x0_ + w_ - 1);
      if (xs > xe) continue;
      Span& span = spans_[y - y0_];
      span.begin = std::min(span.begin, xs - x0_), span.end = std::max(span.end, xe - x0_ + 1);
      float* row = distance_.data() + std::size_t(y - y0_) * w_;
      for (int x = xs; x <= xe; ++x) {
        const float px = float(x) + 0.5f - ax;
        const float u = std::clamp((px * dx + py * dy) * inv, 0.0f, 1.0f);
        const float ex = px - u * dx, ey = py - u * dy;
        row[x - x0_] = std::min(row[x - x0_], ex * ex + ey * ey);
      }
    }
  }
  FindRidges();
  return true;
}

}  // namespace vp::d2d
