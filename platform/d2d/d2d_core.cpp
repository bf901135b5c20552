// The drawing layer's factory, device, device context, bitmaps, brushes,
// stroke styles and geometries, drawn through Cairo.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/d2d/d2d_internal.h"
#include "platform/d2d/d2d_stroke.h"
#include "platform/gfx/gfx.h"

namespace D2D1 {
// The translation is c minus the rotated c, which keeps c fixed. For 90 degrees about (10, 0) the
// matrix is {0, 1, -1, 0, 10, -10}: (10, 0) stays put and (11, 0) goes to (10, 1), which is
// clockwise with y pointing down.
D2D1_MATRIX_3X2_F Rotation(FLOAT degrees, D2D1_POINT_2F c) {
  const double a = degrees * M_PI / 180.0;
  const float cs = float(std::cos(a)), sn = float(std::sin(a));
  return {cs, sn, -sn, cs, c.x - cs * c.x + sn * c.y, c.y - sn * c.x - cs * c.y};
}
// Points are row vectors, so the left factor acts first. The last row sends a's translation
// through b: moving by 5 and then scaling by 2 gives an offset of 10, while the reverse order
// gives 5.
D2D1_MATRIX_3X2_F Multiply(const D2D1_MATRIX_3X2_F& a, const D2D1_MATRIX_3X2_F& b) {
  return {a._11 * b._11 + a._12 * b._21,         a._11 * b._12 + a._12 * b._22,
          a._21 * b._11 + a._22 * b._21,         a._21 * b._12 + a._22 * b._22,
          a._31 * b._11 + a._32 * b._21 + b._31, a._31 * b._12 + a._32 * b._22 + b._32};
}
bool Invert(D2D1_MATRIX_3X2_F& m) {
  const double det = double(m._11) * m._22 - double(m._12) * m._21;
  // The limit is absolute: besides flattened matrices such as Scale(0, 1), a uniform scale of 1e-7
  // (determinant 1e-14) is refused too. m has not been written yet, so the caller still has its
  // matrix.
  if (std::fabs(det) < 1e-12) return false;
  const double i11 = m._22 / det, i12 = -m._12 / det, i21 = -m._21 / det, i22 = m._11 / det;
  // The inverse translation is the old one sent through the inverted linear part and negated. For
  // a scale of 2 with offset 10 it is -(10 * 0.5) = -5, and 20 + 10 = 30 goes back to 15 - 5 = 10.
  const double i31 = -(m._31 * i11 + m._32 * i21), i32 = -(m._31 * i12 + m._32 * i22);
  m = {float(i11), float(i12), float(i21), float(i22), float(i31), float(i32)};
  return true;
}
}  // namespace D2D1

namespace vp::d2d {
namespace {

constexpr D2D1_MATRIX_3X2_F kIdentity{1, 0, 0, 1, 0, 0};

// ---------------------------------------------------------------- brushes

struct IBrushSource : IUnknown {
  // Paint and SetBrushSource query for this interface, so a brush of another make is refused and
  // not miscast. The pattern belongs to the caller, who destroys it. opacity receives the part the
  // caller still has to apply to the finished shape, 1 when the colours already include it.
  static constexpr IID Iid = kBrushImplIid;
  // A new pattern in brush space (the caller applies the brush transform).
  virtual cairo_pattern_t* MakePattern(double& opacity) = 0;
};

// Shared part of the three brushes. Opacity and transform are stored here; MakePattern works
// opacity in or passes it on, and the code that paints applies the transform.
template <class Derived, class I>
class BrushBase : public vp::ComObject<Derived, I, IBrushSource> {
 public:
  explicit BrushBase(ID2D1Factory* f, const D2D1_BRUSH_PROPERTIES* props) : factory_(f) {
    if (props) opacity_ = props->opacity, transform_ = props->transform;
  }
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid == ID2D1Brush::Iid || iid == ID2D1Resource::Iid) {
      *out = static_cast<ID2D1Brush*>(static_cast<I*>(this));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  void GetFactory(ID2D1Factory** f) override { factory_.CopyTo(f); }
  void SetOpacity(FLOAT o) override { opacity_ = std::clamp(o, 0.0f, 1.0f); }
  void SetTransform(const D2D1_MATRIX_3X2_F* t) override { transform_ = t ? *t : kIdentity; }
  FLOAT GetOpacity() override { return opacity_; }
  void GetTransform(D2D1_MATRIX_3X2_F* t) override {
    if (t) *t = transform_;
  }
  const D2D1_MATRIX_3X2_F& Transform() const { return transform_; }

 protected:
  vp::ComPtr<ID2D1Factory> factory_;
  float opacity_ = 1.0f;
  D2D1_MATRIX_3X2_F transform_ = kIdentity;
};

class SolidBrush final : public BrushBase<SolidBrush, ID2D1SolidColorBrush> {
 public:
  SolidBrush(ID2D1Factory* f, const D2D1_COLOR_F& c, const D2D1_BRUSH_PROPERTIES* p) : BrushBase(f, p), color_(c) {}
  void SetColor(const D2D1_COLOR_F* c) override {
    if (c) color_ = *c;
  }
  D2D1_COLOR_F GetColor() override { return color_; }
  // Opacity is folded into the alpha (0.5 alpha at 0.5 opacity gives 0.25) and 1 is reported back,
  // which spares Paint the detour through a group.
  cairo_pattern_t* MakePattern(double& opacity) override {
    opacity = 1.0;
    return cairo_pattern_create_rgba(color_.r, color_.g, color_.b, std::clamp(color_.a, 0.0f, 1.0f) * opacity_);
  }

 private:
  D2D1_COLOR_F color_;
};

class GradientStops final : public vp::ComObject<GradientStops, ID2D1GradientStopCollection> {
 public:
  GradientStops(ID2D1Factory* f, const D2D1_GRADIENT_STOP* s, UINT32 n, D2D1_GAMMA g, D2D1_EXTEND_MODE e)
      : factory_(f), stops_(s, s + n), gamma_(g), extend_(e) {
    // Stable, so stops at the same position keep the caller's order. Red then blue at 0.5 is a
    // hard edge from red to blue; a sort that swapped them would change the picture.
    std::stable_sort(stops_.begin(), stops_.end(),
                     [](const D2D1_GRADIENT_STOP& a, const D2D1_GRADIENT_STOP& b) { return a.position < b.position; });
  }
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid != ID2D1Resource::Iid) return E_NOINTERFACE;
    *out = static_cast<ID2D1Resource*>(this);
    return S_OK;
  }
  void GetFactory(ID2D1Factory** f) override { factory_.CopyTo(f); }
  UINT32 GetGradientStopCount() override { return UINT32(stops_.size()); }
  void GetGradientStops(D2D1_GRADIENT_STOP* s, UINT32 n) override {
    // The smaller of the two counts bounds the copy, so neither array is overrun.
    if (s) std::copy_n(stops_.begin(), std::min<std::size_t>(n, stops_.size()), s);
  }
  D2D1_GAMMA GetColorInterpolationGamma() override { return gamma_; }
  D2D1_EXTEND_MODE GetExtendMode() override { return extend_; }
  const std::vector<D2D1_GRADIENT_STOP>& Stops() const { return stops_; }

 private:
  vp::ComPtr<ID2D1Factory> factory_;
  std::vector<D2D1_GRADIENT_STOP> stops_;
  D2D1_GAMMA gamma_;
  D2D1_EXTEND_MODE extend_;
};

// CLAMP lands in the default: Cairo's PAD repeats the edge colour, whereas Cairo's own default for
// surfaces would be transparent outside.
cairo_extend_t ToCairoExtend(D2D1_EXTEND_MODE m) {
  switch (m) {
    case D2D1_EXTEND_MODE_WRAP: return CAIRO_EXTEND_REPEAT;
    case D2D1_EXTEND_MODE_MIRROR: return CAIRO_EXTEND_REFLECT;
    default: return CAIRO_EXTEND_PAD;
  }
}
cairo_filter_t ToCairoFilter(D2D1_INTERPOLATION_MODE m) {
  switch (m) {
    case D2D1_INTERPOLATION_MODE_NEAREST_NEIGHBOR: return CAIRO_FILTER_NEAREST;
    case D2D1_INTERPOLATION_MODE_CUBIC:
    case D2D1_INTERPOLATION_MODE_HIGH_QUALITY_CUBIC:
    case D2D1_INTERPOLATION_MODE_ANISOTROPIC: return CAIRO_FILTER_BEST;
    default: return CAIRO_FILTER_BILINEAR;
  }
}

class LinearBrush final : public BrushBase<LinearBrush, ID2D1LinearGradientBrush> {
 public:
  LinearBrush(ID2D1Factory* f, const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES& l, const D2D1_BRUSH_PROPERTIES* p,
              GradientStops* stops)
      : BrushBase(f, p), start_(l.startPoint), end_(l.endPoint), stops_(stops) {}
  void SetStartPoint(D2D1_POINT_2F p) override { start_ = p; }
  void SetEndPoint(D2D1_POINT_2F p) override { end_ = p; }
  D2D1_POINT_2F GetStartPoint() override { return start_; }
  D2D1_POINT_2F GetEndPoint() override { return end_; }
  void GetGradientStopCollection(ID2D1GradientStopCollection** stops) override {
    if (!stops) return;
    *stops = stops_.Get();
    if (*stops) (*stops)->AddRef();
  }
  // Builds the gradient afresh from the current points and opacity, so the setters need no
  // invalidation.
  cairo_pattern_t* MakePattern(double& opacity) override {
    opacity = 1.0;
    cairo_pattern_t* p = cairo_pattern_create_linear(start_.x, start_.y, end_.x, end_.y);
    // Clamping keeps the sorted order: stops at -0.2 and 0 both land on 0, and the second one
    // still counts from there on.
    for (const auto& s : stops_->Stops())
      cairo_pattern_add_color_stop_rgba(p, std::clamp(s.position, 0.0f, 1.0f), s.color.r, s.color.g, s.color.b,
                                        std::clamp(s.color.a, 0.0f, 1.0f) * opacity_);
    cairo_pattern_set_extend(p, ToCairoExtend(stops_->GetExtendMode()));
    return p;
  }

 private:
  D2D1_POINT_2F start_, end_;
  // Held as the concrete class and not the interface, because MakePattern needs Stops().
  // CreateLinearGradientBrush checks the type.
  vp::ComPtr<GradientStops> stops_;
};

class BitmapBrush final : public BrushBase<BitmapBrush, ID2D1BitmapBrush1> {
 public:
  BitmapBrush(ID2D1Factory* f, ID2D1Bitmap1* b, const D2D1_BITMAP_BRUSH_PROPERTIES1* bp,
              const D2D1_BRUSH_PROPERTIES* p)
      : BrushBase(f, p), bitmap_(b) {
    if (bp) x_ = bp->extendModeX, y_ = bp->extendModeY, mode_ = bp->interpolationMode;
  }
  void SetExtendModeX(D2D1_EXTEND_MODE m) override { x_ = m; }
  void SetExtendModeY(D2D1_EXTEND_MODE m) override { y_ = m; }
  void SetInterpolationMode1(D2D1_INTERPOLATION_MODE m) override { mode_ = m; }
  void SetBitmap(ID2D1Bitmap1* b) override { bitmap_ = b; }
  void GetBitmap(ID2D1Bitmap1** b) override { bitmap_.CopyTo(b); }
  cairo_pattern_t* MakePattern(double& opacity) override {
    // A surface pattern has no alpha of its own to scale, so opacity goes back to the caller, and
    // Paint applies it through a group.
    opacity = opacity_;
    Bitmap* b = AsBitmap(bitmap_.Get());
    // Without a usable bitmap the brush is a transparent pattern, so the draw succeeds and the
    // caller still gets something to destroy.
    if (!b) return cairo_pattern_create_rgba(0, 0, 0, 0);
    // Fetching the surface this way picks up writes made to the texture since the last draw. The
    // pattern takes its own reference to the surface.
    cairo_pattern_t* p = cairo_pattern_create_for_surface(b->SurfaceForReading());
    // Cairo has one extend mode for both directions: the x mode rules.
    cairo_pattern_set_extend(p, ToCairoExtend(x_ != D2D1_EXTEND_MODE_CLAMP ? x_ : y_));
    cairo_pattern_set_filter(p, ToCairoFilter(mode_));
    return p;
  }

 private:
  vp::ComPtr<ID2D1Bitmap1> bitmap_;
  D2D1_EXTEND_MODE x_ = D2D1_EXTEND_MODE_CLAMP, y_ = D2D1_EXTEND_MODE_CLAMP;
  D2D1_INTERPOLATION_MODE mode_ = D2D1_INTERPOLATION_MODE_LINEAR;
};

// ---------------------------------------------------------------- stroke style

class StrokeStyle final : public vp::ComObject<StrokeStyle, ID2D1StrokeStyle1> {
 public:
  // The dashes are copied, so the caller's array may go away after the call.
  StrokeStyle(ID2D1Factory* f, const D2D1_STROKE_STYLE_PROPERTIES1& p, const FLOAT* d, UINT32 n)
      : factory_(f), props_(p), dashes_(d ? std::vector<float>(d, d + n) : std::vector<float>()) {}
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid != ID2D1Resource::Iid) return E_NOINTERFACE;
    *out = static_cast<ID2D1Resource*>(this);
    return S_OK;
  }
  void GetFactory(ID2D1Factory** f) override { factory_.CopyTo(f); }
  D2D1_CAP_STYLE GetStartCap() override { return props_.startCap; }
  D2D1_LINE_JOIN GetLineJoin() override { return props_.lineJoin; }
  D2D1_DASH_STYLE GetDashStyle() override { return props_.dashStyle; }
  UINT32 GetDashesCount() override { return UINT32(dashes_.size()); }

  // Overrides the defaults that Paint has just set on cr. Cairo has one cap for both ends of a
  // line, so the start cap decides for both.
  void Apply(cairo_t* cr, float width) const {
    switch (props_.startCap) {
      case D2D1_CAP_STYLE_ROUND: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
      case D2D1_CAP_STYLE_SQUARE:
      case D2D1_CAP_STYLE_TRIANGLE: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
      default: cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    }
    switch (props_.lineJoin) {
      case D2D1_LINE_JOIN_ROUND: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
      case D2D1_LINE_JOIN_BEVEL: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
      default: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    }
    // Raised to at least 1, the smallest ratio a miter can have.
    cairo_set_miter_limit(cr, std::max(1.0f, props_.miterLimit));
    std::vector<double> d;
    // Alternating on and off lengths. A dot is a dash of length 0, which shows only through its
    // cap.
    switch (props_.dashStyle) {
      case D2D1_DASH_STYLE_DASH: d = {2, 2}; break;
      case D2D1_DASH_STYLE_DOT: d = {0, 2}; break;
      case D2D1_DASH_STYLE_DASH_DOT: d = {2, 2, 0, 2}; break;
      case D2D1_DASH_STYLE_DASH_DOT_DOT: d = {2, 2, 0, 2, 0, 2}; break;
      case D2D1_DASH_STYLE_CUSTOM: d.assign(dashes_.begin(), dashes_.end()); break;
      default: break;
    }
    // Dashes are in stroke widths.
    for (double& v : d) v *= width;
    // With width 3, {2, 2} and an offset of 1 become {6, 6} and 3. A count of 0 turns dashing off,
    // which also clears a pattern set earlier on cr.
    cairo_set_dash(cr, d.empty() ? nullptr : d.data(), int(d.size()), props_.dashOffset * width);
    // Has to follow the cap switch above, because Cairo uses the same cap for dash ends and line
    // ends and the last call wins.
    if (!d.empty() && props_.dashCap == D2D1_CAP_STYLE_ROUND) cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  }

 private:
  vp::ComPtr<ID2D1Factory> factory_;
  D2D1_STROKE_STYLE_PROPERTIES1 props_;
  std::vector<float> dashes_;
};

// ---------------------------------------------------------------- geometries

D2D1_POINT_2F Xf(const D2D1_MATRIX_3X2_F& m, D2D1_POINT_2F p) { return D2D1::Apply(m, p); }

// A derived shape supplies GetFigures, which appends its figures with a matrix applied. The three
// queries here rest on that, so a new shape needs no bounds, simplification or hit test of its
// own.
template <class Derived, class I>
class GeometryBase : public vp::ComObject<Derived, I, IGeometryFigures> {
 public:
  explicit GeometryBase(ID2D1Factory* f) : factory_(f) {}
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid == ID2D1Geometry::Iid || iid == ID2D1Resource::Iid) {
      *out = static_cast<ID2D1Geometry*>(static_cast<I*>(this));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  void GetFactory(ID2D1Factory** f) override { factory_.CopyTo(f); }

  // Measures flattened curves and not control points, which can lie well outside. The curve (0,
  // 0), (0, 100), (100, 100), (100, 0) has control points at y = 100 but reaches just y = 75.
  HRESULT GetBounds(const D2D1_MATRIX_3X2_F* t, D2D1_RECT_F* bounds) override {
    if (!bounds) return E_INVALIDARG;
    FigureSet set;
    this->GetFigures(t ? *t : kIdentity, set);
    float l = INFINITY, tp = INFINITY, r = -INFINITY, b = -INFINITY;
    std::vector<D2D1_POINT_2F> pts;
    for (const Figure& f : set.figures) {
      pts.clear();
      FlattenFigure(f, 0.05f, pts);
      for (auto p : pts) l = std::min(l, p.x), tp = std::min(tp, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
    }
    // Still true when no point was seen, as l began at plus and r at minus infinity.
    if (l > r) {
      *bounds = {INFINITY, INFINITY, -INFINITY, -INFINITY};
      return S_OK;
    }
    *bounds = {l, tp, r, b};
    return S_OK;
  }

  HRESULT Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION option, const D2D1_MATRIX_3X2_F* t, FLOAT tol,
                   ID2D1SimplifiedGeometrySink* sink) override {
    if (!sink) return E_INVALIDARG;
    // Written as a negation so that NaN is replaced as well as zero and negative values.
    if (!(tol > 0)) tol = 0.25f;
    FigureSet set;
    this->GetFigures(t ? *t : kIdentity, set);
    sink->SetFillMode(set.fillMode);
    std::vector<D2D1_POINT_2F> pts;
    for (const Figure& f : set.figures) {
      sink->BeginFigure(f.start, f.filled ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
      if (option == D2D1_GEOMETRY_SIMPLIFICATION_OPTION_LINES) {
        pts.clear();
        FlattenFigure(f, tol, pts);
        // The first flattened point is the start already given to BeginFigure, so it is skipped;
        // repeating it would add an edge of zero length.
        if (pts.size() > 1) sink->AddLines(pts.data() + 1, UINT32(pts.size() - 1));
      } else {
        for (const Segment& s : f.segments) {
          if (s.cubic) {
            D2D1_BEZIER_SEGMENT b{s.p[0], s.p[1], s.p[2]};
            sink->AddBeziers(&b, 1);
          } else {
            sink->AddLines(&s.p[0], 1);
          }
        }
      }
      sink->EndFigure(f.closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
    }
    // The sink has not been closed. That is left to the caller, who can send several geometries
    // into one sink first.
    return S_OK;
  }

  // Sends a ray from the point to the right and counts the edges it meets. For the square 0..10
  // and the point (5, 5), the right edge at x = 10 counts and the left one at x = 0 doesn't: one
  // crossing, so inside.
  HRESULT FillContainsPoint(D2D1_POINT_2F pt, const D2D1_MATRIX_3X2_F* t, FLOAT tol, BOOL* contains) override {
    if (!contains) return E_INVALIDARG;
    FigureSet set;
    this->GetFigures(t ? *t : kIdentity, set);
    int winding = 0, crossings = 0;
    std::vector<D2D1_POINT_2F> pts;
    for (const Figure& f : set.figures) {
      if (!f.filled) continue;
      pts.clear();
      FlattenFigure(f, tol > 0 ? tol : 0.25f, pts);
      for (std::size_t i = 0; i < pts.size(); ++i) {
        // The wrap back to index 0 supplies the closing edge, for open figures too.
        D2D1_POINT_2F a = pts[i], b = pts[(i + 1) % pts.size()];
        // One end is inclusive and the other is not, so a ray through a shared vertex isn't
        // counted twice where the outline carries on downwards. Horizontal edges fail the test,
        // which keeps the division by b.y - a.y away from zero.
        if ((a.y <= pt.y) != (b.y <= pt.y)) {
          float x = a.x + (pt.y - a.y) * (b.x - a.x) / (b.y - a.y);
          // Downward edges add 1 to the winding and upward ones subtract 1, while crossings
          // ignores direction. The fill mode picks between them afterwards.
          if (x > pt.x) ++crossings, winding += b.y > a.y ? 1 : -1;
        }
      }
    }
    *contains = set.fillMode == D2D1_FILL_MODE_WINDING ? winding != 0 : (crossings & 1);
    return S_OK;
  }

 protected:
  vp::ComPtr<ID2D1Factory> factory_;
};

class RectGeometry final : public GeometryBase<RectGeometry, ID2D1RectangleGeometry> {
 public:
  RectGeometry(ID2D1Factory* f, const D2D1_RECT_F& r) : GeometryBase(f), r_(r) {}
  void GetRect(D2D1_RECT_F* r) override {
    if (r) *r = r_;
  }
  // The corners are transformed one by one, so a rotated rectangle comes out as a true
  // quadrilateral and not as its bounding box.
  void GetFigures(const D2D1_MATRIX_3X2_F& m, FigureSet& out) override {
    Figure f;
    f.start = Xf(m, {r_.left, r_.top});
    for (D2D1_POINT_2F p : {D2D1_POINT_2F{r_.right, r_.top}, {r_.right, r_.bottom}, {r_.left, r_.bottom}})
      f.segments.push_back({false, {Xf(m, p), {}, {}}});
    // Three segments are enough, since this flag supplies the left edge.
    f.closed = true;
    out.figures.push_back(std::move(f));
  }

 private:
  D2D1_RECT_F r_;
};

class TransformedGeometry final : public GeometryBase<TransformedGeometry, ID2D1TransformedGeometry> {
 public:
  TransformedGeometry(ID2D1Factory* f, ID2D1Geometry* src, const D2D1_MATRIX_3X2_F& t)
      : GeometryBase(f), source_(src), t_(t) {}
  void GetTransform(D2D1_MATRIX_3X2_F* t) override {
    if (t) *t = t_;
  }
  void GetFigures(const D2D1_MATRIX_3X2_F& m, FigureSet& out) override {
    // Combining the matrices first means points are transformed once, even when transformed
    // geometries are nested.
    GetGeometryFigures(source_.Get(), D2D1::Multiply(t_, m), out);
  }

 private:
  vp::ComPtr<ID2D1Geometry> source_;
  D2D1_MATRIX_3X2_F t_;
};

// The sink holds the geometry and the geometry creates the sink, so the sink's constructor and
// Close are defined after both classes.
class PathGeometry;

// Gathers figures in a set of its own and hands the lot to the geometry in Close, so the geometry
// can't be seen half built.
class PathSink final : public vp::ComObject<PathSink, ID2D1GeometrySink> {
 public:
  explicit PathSink(PathGeometry* owner);
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid != ID2D1SimplifiedGeometrySink::Iid) return E_NOINTERFACE;
    *out = static_cast<ID2D1SimplifiedGeometrySink*>(this);
    return S_OK;
  }
  void SetFillMode(D2D1_FILL_MODE m) override { set_.fillMode = m; }
  void SetSegmentFlags(D2D1_PATH_SEGMENT) override {}
  void BeginFigure(D2D1_POINT_2F p, D2D1_FIGURE_BEGIN b) override {
    // A second BeginFigure without EndFigure, or one after Close, spoils the path; Close reports
    // it if it is still to come.
    if (inFigure_ || closed_) return Fail();
    inFigure_ = true;
    // EndFigure moved the previous figure out of cur_, which leaves it unspecified, so it is set
    // up afresh.
    cur_ = Figure{};
    cur_.start = p;
    cur_.filled = b == D2D1_FIGURE_BEGIN_FILLED;
  }
  void AddLines(const D2D1_POINT_2F* p, UINT32 n) override {
    if (!inFigure_) return Fail();
    // A line uses the first of the three point slots. Code that walks segments must look at the
    // cubic flag before it reads the other two.
    for (UINT32 i = 0; i < n; ++i) cur_.segments.push_back({false, {p[i], {}, {}}});
  }
  void AddBeziers(const D2D1_BEZIER_SEGMENT* b, UINT32 n) override {
    if (!inFigure_) return Fail();
    for (UINT32 i = 0; i < n; ++i) cur_.segments.push_back({true, {b[i].point1, b[i].point2, b[i].point3}});
  }
  void AddLine(D2D1_POINT_2F p) override { AddLines(&p, 1); }
  void AddBezier(const D2D1_BEZIER_SEGMENT* b) override {
    if (b) AddBeziers(b, 1);
  }
  void AddQuadraticBezier(const D2D1_QUADRATIC_BEZIER_SEGMENT* q) override {
    if (!q) return;
    if (!inFigure_) return Fail();
    // The curve starts at the last segment's end point, in slot 2 of a cubic or slot 0 of a line,
    // or at the figure's start when there is no segment yet.
    D2D1_POINT_2F p0 = cur_.segments.empty() ? cur_.start : cur_.segments.back().p[cur_.segments.back().cubic ? 2 : 0];
    // Raises the degree without changing the curve: each cubic control point lies two thirds of
    // the way from an end to the quadratic one. From (0, 0) by (30, 60) to (60, 0) gives (20, 40)
    // and (40, 40).
    D2D1_POINT_2F c1{p0.x + 2.0f / 3 * (q->point1.x - p0.x), p0.y + 2.0f / 3 * (q->point1.y - p0.y)};
    D2D1_POINT_2F c2{q->point2.x + 2.0f / 3 * (q->point1.x - q->point2.x),
                     q->point2.y + 2.0f / 3 * (q->point1.y - q->point2.y)};
    cur_.segments.push_back({true, {c1, c2, q->point2}});
  }
  void EndFigure(D2D1_FIGURE_END e) override {
    if (!inFigure_) return Fail();
    cur_.closed = e == D2D1_FIGURE_END_CLOSED;
    set_.figures.push_back(std::move(cur_));
    inFigure_ = false;
  }
  HRESULT Close() override;

 private:
  // Sticky: one misuse makes Close drop the whole path.
  void Fail() { failed_ = true; }
  // Keeps the geometry alive while the sink is in use, even if the caller has already released it.
  vp::ComPtr<PathGeometry> owner_;
  FigureSet set_;
  Figure cur_;
  bool inFigure_ = false, closed_ = false, failed_ = false;
};

class PathGeometry final : public GeometryBase<PathGeometry, ID2D1PathGeometry1> {
 public:
  explicit PathGeometry(ID2D1Factory* f) : GeometryBase(f) {}
  HRESULT Open(ID2D1GeometrySink** sink) override {
    if (!sink) return E_INVALIDARG;
    *sink = nullptr;
    // The state moves from 0 to 1 to 2 and not back, so a geometry gets one sink in its life and
    // its figures are fixed once that is closed.
    if (state_ != 0) return D2DERR_WRONG_STATE;
    state_ = 1;
    *sink = new PathSink(this);
    return S_OK;
  }
  HRESULT GetFigureCount(UINT32* n) override {
    if (!n) return E_INVALIDARG;
    if (state_ != 2) return D2DERR_WRONG_STATE;
    *n = UINT32(set_.figures.size());
    return S_OK;
  }
  HRESULT GetSegmentCount(UINT32* n) override {
    if (!n) return E_INVALIDARG;
    if (state_ != 2) return D2DERR_WRONG_STATE;
    *n = 0;
    for (auto& f : set_.figures) *n += UINT32(f.segments.size());
    return S_OK;
  }
  void GetFigures(const D2D1_MATRIX_3X2_F& m, FigureSet& out) override {
    // Unfinished paths contribute nothing, so drawing one succeeds without painting.
    if (state_ != 2) return;
    out.fillMode = set_.fillMode;
    for (const Figure& f : set_.figures) {
      // Works on a copy, as the stored figures have to stay untransformed for the next call.
      Figure g = f;
      g.start = Xf(m, f.start);
      for (Segment& s : g.segments)
        for (int k = 0; k < (s.cubic ? 3 : 1); ++k) s.p[k] = Xf(m, s.p[k]);
      out.figures.push_back(std::move(g));
    }
  }
  // Also called for a spoiled path, with an empty set. The geometry then counts as closed, with
  // zero figures, and can't be opened again.
  void Finish(FigureSet&& set) {
    set_ = std::move(set);
    state_ = 2;
  }

 private:
  FigureSet set_;
  int state_ = 0;  // 0 new, 1 open, 2 closed
};

PathSink::PathSink(PathGeometry* owner) : owner_(owner) {}
HRESULT PathSink::Close() {
  if (closed_) return D2DERR_WRONG_STATE;
  closed_ = true;
  // A figure still open at this point counts as a misuse, just like an earlier failed call.
  if (inFigure_ || failed_) {
    owner_->Finish(FigureSet{});
    return D2DERR_WRONG_STATE;
  }
  owner_->Finish(std::move(set_));
  return S_OK;
}

// Leaves the current path in place and adds to it, so callers start a new one. Figures go in
// untransformed, because cr already carries the matrix.
void AddCairoPath(cairo_t* cr, const FigureSet& set, bool forFill) {
  for (const Figure& f : set.figures) {
    if (forFill && !f.filled) continue;
    cairo_move_to(cr, f.start.x, f.start.y);
    for (const Segment& s : f.segments) {
      if (s.cubic)
        cairo_curve_to(cr, s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
      else
        cairo_line_to(cr, s.p[0].x, s.p[0].y);
    }
    // For a stroke, closing joins the last edge to the first where two caps would otherwise meet.
    // Open figures are closed for fills only.
    if (f.closed || forFill) cairo_close_path(cr);
  }
}

// ---------------------------------------------------------------- factory, device, context

class Factory;

// Ties a factory to a graphics device. d3d_ may be null; such a device still serves bitmaps in
// memory but none on textures.
class Device final : public vp::ComObject<Device, ID2D1Device> {
 public:
  Device(ID2D1Factory* f, ID3D11Device* d) : factory_(f), d3d_(d) {}
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid != ID2D1Resource::Iid) return E_NOINTERFACE;
    *out = static_cast<ID2D1Resource*>(this);
    return S_OK;
  }
  void GetFactory(ID2D1Factory** f) override { factory_.CopyTo(f); }
  HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS, ID2D1DeviceContext** ctx) override;
  // There is no way back from lost. Draws go on working on the CPU side, and EndDraw is where the
  // caller learns of it.
  void MarkLost() override { lost_ = true; }
  bool Lost() const { return lost_; }
  ID3D11Device* D3D() const { return d3d_.Get(); }
  ID2D1Factory* FactoryPtr() const { return factory_.Get(); }
  const std::shared_ptr<StagingPool>& Staging() const { return staging_; }

 private:
  vp::ComPtr<ID2D1Factory> factory_;
  vp::ComPtr<ID3D11Device> d3d_;
  // Shared with the bitmaps on textures, which keep the pool alive if they outlast the device.
  std::shared_ptr<StagingPool> staging_ = std::make_shared<StagingPool>();
  bool lost_ = false;
};

// A Cairo context on the target bitmap plus the drawing state. Most shapes go through Paint;
// bitmaps, images, text and Clear have paths of their own. They begin with Ready and end by
// marking the target's changed pixels, which Flush or EndDraw then uploads.
class Context final : public vp::ComObject<Context, ID2D1DeviceContext> {
 public:
  explicit Context(Device* d) : device_(d), factory_(d->FactoryPtr()) {}
  ~Context() override { ReleaseCairo(); }
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid != ID2D1Resource::Iid) return E_NOINTERFACE;
    *out = static_cast<ID2D1Resource*>(this);
    return S_OK;
  }
  void GetFactory(ID2D1Factory** f) override { factory_.CopyTo(f); }

  HRESULT CreateBitmap(D2D1_SIZE_U size, const void* src, UINT32 pitch, const D2D1_BITMAP_PROPERTIES1* props,
                       ID2D1Bitmap1** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (size.width == 0 || size.height == 0 || size.width > 16384 || size.height > 16384) return E_INVALIDARG;
    if (props && props->pixelFormat.format != DXGI_FORMAT_B8G8R8A8_UNORM &&
        props->pixelFormat.format != DXGI_FORMAT_UNKNOWN)
      return E_INVALIDARG;
    auto b = vp::MakeCom<Bitmap>(factory_.Get(), size.width, size.height,
                                 props ? props->bitmapOptions : D2D1_BITMAP_OPTIONS_NONE);
    // The Bitmap constructor can't return an error, so a surface that could not be made shows up
    // here as null.
    if (!b->Surface()) return E_OUTOFMEMORY;
    if (src) {
      HRESULT hr = b->CopyFromMemory(nullptr, src, pitch);
      if (FAILED(hr)) return hr;
    }
    *out = b.Detach();
    return S_OK;
  }

  HRESULT CreateBitmapFromDxgiSurface(ID3D11Texture2D* tex, const D2D1_BITMAP_PROPERTIES1* props,
                                      ID2D1Bitmap1** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!tex) return E_INVALIDARG;
    D3D11_TEXTURE2D_DESC desc{};
    tex->GetDesc(&desc);
    // These formats share one byte order, so rows can be copied as they are. Bytes from an sRGB
    // texture are not converted.
    if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM && desc.Format != DXGI_FORMAT_B8G8R8A8_TYPELESS &&
        desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM_SRGB)
      return E_INVALIDARG;
    if (props && (props->bitmapOptions & D2D1_BITMAP_OPTIONS_TARGET) && !(desc.BindFlags & D3D11_BIND_RENDER_TARGET))
      return E_INVALIDARG;
    if (!device_->D3D()) return D2DERR_NOT_INITIALIZED;
    // Uncleared: attaching reads every pixel from the texture (a failure discards the bitmap).
    auto b = vp::MakeCom<Bitmap>(factory_.Get(), desc.Width, desc.Height,
                                 props ? props->bitmapOptions : D2D1_BITMAP_OPTIONS_NONE, true);
    if (!b->Surface()) return E_OUTOFMEMORY;
    HRESULT hr = b->AttachTexture(device_->D3D(), tex, device_->Staging());
    if (FAILED(hr)) return hr;
    *out = b.Detach();
    return S_OK;
  }

  HRESULT CreateSolidColorBrush(const D2D1_COLOR_F* c, const D2D1_BRUSH_PROPERTIES* p,
                                ID2D1SolidColorBrush** out) override {
    if (!out || !c) return E_POINTER;
    *out = new SolidBrush(factory_.Get(), *c, p);
    return S_OK;
  }
  HRESULT CreateGradientStopCollection(const D2D1_GRADIENT_STOP* s, UINT32 n, D2D1_GAMMA g, D2D1_EXTEND_MODE e,
                                       ID2D1GradientStopCollection** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!s || n == 0) return E_INVALIDARG;
    *out = new GradientStops(factory_.Get(), s, n, g, e);
    return S_OK;
  }
  HRESULT CreateLinearGradientBrush(const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES* l, const D2D1_BRUSH_PROPERTIES* p,
                                    ID2D1GradientStopCollection* stops, ID2D1LinearGradientBrush** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Gives null for a null pointer as well as for a collection of another class, so the check
    // below covers both.
    auto* gs = dynamic_cast<GradientStops*>(stops);
    if (!l || !gs) return E_INVALIDARG;
    *out = new LinearBrush(factory_.Get(), *l, p, gs);
    return S_OK;
  }
  HRESULT CreateBitmapBrush(ID2D1Bitmap1* b, const D2D1_BITMAP_BRUSH_PROPERTIES1* bp, const D2D1_BRUSH_PROPERTIES* p,
                            ID2D1BitmapBrush1** out) override {
    if (!out) return E_POINTER;
    *out = new BitmapBrush(factory_.Get(), b, bp, p);
    return S_OK;
  }
  HRESULT CreateEffect(REFIID id, ID2D1Effect** out) override {
    return CreateEffectObject(factory_.Get(), id, out);
  }

  void SetTarget(ID2D1Image* t) override {
    // Setting the current target again is a no-op; it neither uploads nor reads back.
    if (target_.Get() == t) return;
    // Must come before target_ changes, since it flushes cr_ and uploads the bitmap that target_
    // still names.
    FlushTarget();
    ReleaseCairo();
    target_ = t;
    // For null or an effect output this is null, cr_ stays null, and later draws record
    // D2DERR_NOT_INITIALIZED.
    Bitmap* b = AsBitmap(t);
    if (b) {
      b->SurfaceForReading();  // a texture's pixels come back before drawing over them
      cr_ = cairo_create(b->Surface());
    }
  }
  void GetTarget(ID2D1Image** t) override { target_.CopyTo(t); }
  void SetTransform(const D2D1_MATRIX_3X2_F* t) override { transform_ = t ? *t : kIdentity; }
  void GetTransform(D2D1_MATRIX_3X2_F* t) override {
    if (t) *t = transform_;
  }
  void SetUnitMode(D2D1_UNIT_MODE m) override { unit_ = m; }
  D2D1_UNIT_MODE GetUnitMode() override { return unit_; }
  void SetDpi(FLOAT x, FLOAT y) override {
    if (x > 0 && y > 0) dpiX_ = x, dpiY_ = y;
  }
  void GetDpi(FLOAT* x, FLOAT* y) override {
    if (x) *x = dpiX_;
    if (y) *y = dpiY_;
  }
  void SetAntialiasMode(D2D1_ANTIALIAS_MODE m) override { aa_ = m; }
  D2D1_ANTIALIAS_MODE GetAntialiasMode() override { return aa_; }
  void GetDevice(ID2D1Device** d) override {
    if (!d) return;
    *d = device_.Get();
    device_->AddRef();
  }

  void BeginDraw() override {
    drawing_ = true;
    // Failures from an earlier drawing are forgotten here. Target, transform and antialias mode
    // carry over.
    error_ = S_OK;
  }
  HRESULT EndDraw(D2D1_TAG* t1, D2D1_TAG* t2) override {
    if (t1) *t1 = 0;
    if (t2) *t2 = 0;
    if (!drawing_) return D2DERR_WRONG_STATE;
    drawing_ = false;
    // The upload happens even when a draw has failed or the device is lost. The results are then
    // ranked: a lost device first, next the first failed draw, and last the upload's own result.
    HRESULT hr = Flush(nullptr, nullptr);
    if (device_->Lost()) return D2DERR_RECREATE_TARGET;
    return FAILED(error_) ? error_ : hr;
  }
  HRESULT Flush(D2D1_TAG* t1, D2D1_TAG* t2) override {
    if (t1) *t1 = 0;
    if (t2) *t2 = 0;
    return FlushTarget();
  }

  void Clear(const D2D1_COLOR_F* c) override {
    if (!Ready()) return;
    cairo_save(cr_);
    // Saved and restored around the call, so clearing ignores the clip without losing it.
    cairo_reset_clip(cr_);
    // SOURCE replaces pixels where the default operator would blend, so a transparent colour
    // really erases.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    if (c)
      cairo_set_source_rgba(cr_, c->r, c->g, c->b, std::clamp(c->a, 0.0f, 1.0f));
    else
      cairo_set_source_rgba(cr_, 0, 0, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    Dirty();
  }

  void FillRectangle(const D2D1_RECT_F* r, ID2D1Brush* brush) override {
    if (!r) return;
    RectGeometry g(nullptr, *r);
    // The geometry lives on the stack. This extra reference keeps the count above zero when
    // GetGeometryFigures takes and drops its own, so Release can't try to delete it.
    g.AddRef();
    FillGeometry(&g, brush, nullptr);
  }
  void DrawRectangle(const D2D1_RECT_F* r, ID2D1Brush* brush, FLOAT w, ID2D1StrokeStyle1* s) override {
    if (!r) return;
    RectGeometry g(nullptr, *r);
    g.AddRef();
    DrawGeometry(&g, brush, w, s);
  }
  // An open figure with one segment, so both ends get caps and there is no closing edge.
  void DrawLine(D2D1_POINT_2F a, D2D1_POINT_2F b, ID2D1Brush* brush, FLOAT w, ID2D1StrokeStyle1* s) override {
    FigureSet set;
    Figure f;
    f.start = a;
    f.segments.push_back({false, {b, {}, {}}});
    set.figures.push_back(f);
    Paint(set, brush, true, w, s);
  }
  void FillGeometry(ID2D1Geometry* g, ID2D1Brush* brush, ID2D1Brush*) override {
    FigureSet set;
    // Asked for under the identity: Paint puts the context's transform on Cairo, and applying it
    // here too would double it.
    if (!g || !GetGeometryFigures(g, kIdentity, set)) return Fail(E_INVALIDARG);
    Paint(set, brush, false, 0, nullptr);
  }
  void DrawGeometry(ID2D1Geometry* g, ID2D1Brush* brush, FLOAT w, ID2D1StrokeStyle1* s) override {
    FigureSet set;
    if (!g || !GetGeometryFigures(g, kIdentity, set)) return Fail(E_INVALIDARG);
    Paint(set, brush, true, w, s);
  }

  void DrawBitmap(ID2D1Bitmap1* bitmap, const D2D1_RECT_F* dest, FLOAT opacity, D2D1_INTERPOLATION_MODE mode,
                  const D2D1_RECT_F* source) override {
    if (!Ready()) return;
    Bitmap* b = AsBitmap(bitmap);
    if (!b) return Fail(E_INVALIDARG);
    // Reading from the surface that is being written would give undefined results, so this is
    // refused.
    if (b == AsBitmap(target_.Get())) return Fail(D2DERR_BITMAP_BOUND_AS_TARGET);
    D2D1_SIZE_U sz = b->GetPixelSize();
    D2D1_RECT_F src = source ? *source : D2D1_RECT_F{0, 0, float(sz.width), float(sz.height)};
    D2D1_RECT_F dst = dest ? *dest : D2D1_RECT_F{0, 0, src.right - src.left, src.bottom - src.top};
    // An empty or reversed source draws nothing. A reversed destination passes and makes the scale
    // below negative, which mirrors the bitmap.
    if (src.right <= src.left || src.bottom <= src.top || dst.right == dst.left || dst.bottom == dst.top) return;
    cairo_surface_t* surf = b->SurfaceForReading();
    // The source is widened to whole pixels and cut to the bitmap. A left edge of 2.5 gives sx =
    // 2, and the later translation by sx - src.left = -0.5 puts 2.5 exactly on the destination's
    // edge.
    int sx = int(std::floor(std::max(0.0f, src.left))), sy = int(std::floor(std::max(0.0f, src.top)));
    int ex = int(std::ceil(std::min(float(sz.width), src.right))), ey = int(std::ceil(std::min(float(sz.height), src.bottom)));
    if (ex <= sx || ey <= sy) return;
    // A sub-surface keeps the filter from sampling pixels outside the source rectangle; with PAD
    // below, its own edge pixels are repeated instead.
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(surf, sx, sy, ex - sx, ey - sy);
    cairo_save(cr_);
    cairo_matrix_t m = ToCairo(transform_);
    cairo_set_matrix(cr_, &m);
    cairo_rectangle(cr_, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top);
    // Cuts off the parts of border pixels outside the destination, and the endless padding that
    // the paint would otherwise spread over the target.
    cairo_clip(cr_);
    cairo_translate(cr_, dst.left, dst.top);
    // Source units become destination units. Together with the translations around it, this sends
    // src.left to dst.left and src.right to dst.right.
    cairo_scale(cr_, (dst.right - dst.left) / (src.right - src.left), (dst.bottom - dst.top) / (src.bottom - src.top));
    cairo_translate(cr_, sx - src.left, sy - src.top);
    cairo_set_source_surface(cr_, sub, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr_), ToCairoFilter(mode));
    cairo_paint_with_alpha(cr_, std::clamp(opacity, 0.0f, 1.0f));
    cairo_restore(cr_);
    cairo_surface_destroy(sub);
    const D2D1_POINT_2F corners[4] = {{dst.left, dst.top}, {dst.right, dst.top}, {dst.left, dst.bottom}, {dst.right, dst.bottom}};
    // Four corners suffice, as the transformed destination is a parallelogram and lies within
    // their bounds.
    Dirty(DeviceBounds(corners, 4, 0));
  }

  void DrawImage(ID2D1Image* image, const D2D1_POINT_2F* offset, const D2D1_RECT_F* source,
                 D2D1_INTERPOLATION_MODE, D2D1_COMPOSITE_MODE composite) override {
    if (!Ready()) return;
    if (!image) return Fail(E_INVALIDARG);
    Bitmap* t = AsBitmap(target_.Get());
    if (AsBitmap(image) == t) return Fail(D2DERR_BITMAP_BOUND_AS_TARGET);
    // Images are placed by whole pixels: the offset plus the transform's
    // translation is where the source rectangle's top left (else the image's
    // origin) lands.
    int dx = int(std::lround((offset ? offset->x : 0) + transform_._31));
    int dy = int(std::lround((offset ? offset->y : 0) + transform_._32));
    // An image pixel p lands on p + dx. With an offset of 100 and a source starting at 20, dx is
    // 80 and pixel 20 lands on 100.
    if (source) dx -= int(std::floor(source->left)), dy -= int(std::floor(source->top));
    D2D1_SIZE_U ts = t->GetPixelSize();
    D2D1_RECT_L want = ImageBounds(image);
    if (source)
      want = Intersect(want, {INT32(std::floor(source->left)), INT32(std::floor(source->top)),
                              INT32(std::ceil(source->right)), INT32(std::ceil(source->bottom))});
    // The target's rectangle in image coordinates, so pixels that would fall outside the target
    // are not rendered.
    want = Intersect(want, {-dx, -dy, INT32(ts.width) - dx, INT32(ts.height) - dy});
    // In these modes a transparent source pixel still changes the target. Source-in, for one,
    // clears it, so target pixels outside the image have to be visited as well.
    const bool fullTarget = composite == D2D1_COMPOSITE_MODE_SOURCE_COPY ||
                            composite == D2D1_COMPOSITE_MODE_SOURCE_IN ||
                            composite == D2D1_COMPOSITE_MODE_DESTINATION_IN ||
                            composite == D2D1_COMPOSITE_MODE_SOURCE_OUT ||
                            composite == D2D1_COMPOSITE_MODE_DESTINATION_ATOP;
    if (fullTarget) want = {-dx, -dy, INT32(ts.width) - dx, INT32(ts.height) - dy};
    // Where the image is transparent these modes leave the target as it is.
    if (composite == D2D1_COMPOSITE_MODE_SOURCE_OVER || composite == D2D1_COMPOSITE_MODE_PLUS)
      want = Intersect(want, InkBounds(image));
    if (IsEmpty(want)) return;
    cairo_surface_t* s = t->Surface();
    if (Bitmap* b = AsBitmap(image)) {
      // A bitmap goes onto the target a row at a time, without a float copy of it all.
      b->SurfaceForReading();
      // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
      // or it may work from stale state.
      cairo_surface_flush(s);
      CompositeBitmapOnto(b, want, dx, dy, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s),
                          int(ts.width), int(ts.height), composite);
      cairo_surface_mark_dirty(s);
      Dirty({want.left + dx, want.top + dy, want.right + dx, want.bottom + dy});
      return;
    }
    // An effect output is rendered into floats in image coordinates and then shifted to target
    // coordinates by moving the raster's origin.
    Raster r;
    HRESULT hr = RenderImage(image, want, r);
    if (FAILED(hr)) return Fail(hr);
    r.x0 += dx;
    r.y0 += dy;
    cairo_surface_flush(s);
    CompositeOnto(r, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s), int(ts.width),
                  int(ts.height), composite, 1.0f);
    cairo_surface_mark_dirty(s);
    Dirty(r.Rect());
  }

  void DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush) override {
    if (!Ready() || !layout) return;
    cairo_save(cr_);
    cairo_matrix_t m = ToCairo(transform_);
    cairo_set_matrix(cr_, &m);
    if (aa_ == D2D1_ANTIALIAS_MODE_ALIASED) cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    PaintTextLayout(cr_, layout, origin, brush);
    cairo_restore(cr_);
    // The area the glyphs cover isn't computed here, so the whole target counts as changed.
    Dirty();
  }

 private:
  bool Ready() {
    // Checked before the target, so a draw outside BeginDraw and EndDraw reports the wrong state
    // even when there is no target either.
    if (!drawing_) {
      Fail(D2DERR_WRONG_STATE);
      return false;
    }
    if (!cr_) {
      Fail(D2DERR_NOT_INITIALIZED);
      return false;
    }
    return true;
  }
  void Fail(HRESULT hr) {
    // Keeps the first failure; later ones are often just its consequences.
    if (SUCCEEDED(error_)) error_ = hr;
  }
  void Dirty() {
    if (Bitmap* b = AsBitmap(target_.Get())) b->MarkDirty();
  }
  // Only pixels within `r` (target pixels) changed.
  void Dirty(const D2D1_RECT_L& r) {
    if (Bitmap* b = AsBitmap(target_.Get())) b->MarkDirty(r);
  }
  // The target pixels that points under the transform can touch, `reach`
  // user units around them (antialiasing takes a pixel more; two are kept).
  D2D1_RECT_L DeviceBounds(const D2D1_POINT_2F* p, std::size_t n, double reach) const {
    const D2D1_MATRIX_3X2_F& m = transform_;
    // The root of the summed squares is at least the largest stretch the matrix gives in any
    // direction, so a reach scaled by it is never too short. For the identity it is 1.41, a little
    // generous.
    const double scale = std::sqrt(double(m._11) * m._11 + double(m._12) * m._12 + double(m._21) * m._21 +
                                   double(m._22) * m._22);
    double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = double(m._11) * p[i].x + double(m._21) * p[i].y + m._31;
      const double y = double(m._12) * p[i].x + double(m._22) * p[i].y + m._32;
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    }
    // With the identity and a reach of 5 this is 5 * 1.41 + 2, about 9 pixels on each side.
    const double d = reach * scale + 2;
    l -= d, t -= d, r += d, b += d;
    constexpr D2D1_RECT_L kAll{-kInfinite, -kInfinite, kInfinite, kInfinite};
    // The comparison is negated so that NaN fails it. Coordinates that aren't finite mark
    // everything as changed: too large a rectangle costs time, too small a one would leave old
    // pixels in the texture. No points at all means no change.
    if (!(l <= r && t <= b) || !std::isfinite(l + t + r + b)) return n ? kAll : D2D1_RECT_L{0, 0, 0, 0};
    // Clamped before the cast, since converting a double outside the range of INT32 is undefined.
    auto clampL = [](double v) { return INT32(std::clamp(v, double(-kInfinite), double(kInfinite))); };
    return {clampL(std::floor(l)), clampL(std::floor(t)), clampL(std::ceil(r)), clampL(std::ceil(b))};
  }
  HRESULT FlushTarget() {
    // Cairo may hold back drawing, so it is told to finish before Upload reads the pixels.
    if (cr_) cairo_surface_flush(cairo_get_target(cr_));
    if (Bitmap* b = AsBitmap(target_.Get())) return b->Upload();
    return S_OK;
  }
  void ReleaseCairo() {
    if (cr_) cairo_destroy(cr_);
    cr_ = nullptr;
  }

  // Common path for fills and strokes: make the brush's pattern, set the transform, draw, then
  // mark the area touched. width and style matter for strokes alone.
  void Paint(const FigureSet& set, ID2D1Brush* brush, bool stroke, float width, ID2D1StrokeStyle1* style) {
    if (!Ready()) return;
    if (!brush) return Fail(E_INVALIDARG);
    vp::ComPtr<IBrushSource> src;
    D2D1_MATRIX_3X2_F bt = kIdentity;
    brush->GetTransform(&bt);
    if (FAILED(brush->QueryInterface(IBrushSource::Iid, reinterpret_cast<void**>(src.GetAddressOf()))))
      return Fail(E_INVALIDARG);
    double opacity = 1.0;
    cairo_pattern_t* pat = src->MakePattern(opacity);
    // Cairo's pattern matrix goes from the shape's space to the pattern's, the opposite of the
    // brush transform. A brush scaled by 2 needs 0.5, so x = 20 reads the pattern at 10. A
    // transform that can't be inverted is ignored.
    D2D1_MATRIX_3X2_F inv = bt;
    if (!D2D1::Invert(inv)) inv = kIdentity;
    cairo_matrix_t pm = ToCairo(inv);
    cairo_pattern_set_matrix(pat, &pm);

    cairo_save(cr_);
    cairo_matrix_t m = ToCairo(transform_);
    cairo_set_matrix(cr_, &m);
    cairo_set_antialias(cr_, aa_ == D2D1_ANTIALIAS_MODE_ALIASED ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    // True for a bitmap brush below full opacity. The shape is drawn on a temporary layer at full
    // strength, and the layer is then painted with the opacity.
    const bool group = opacity < 1.0;
    double reach = 0;  // how far from the path's points the paint can reach
    if (group) cairo_push_group(cr_);
    // Must follow cairo_set_matrix: Caior fixes the pattern to the user space in force at this
    // call, which makes the brush follow the transform.
    cairo_set_source(cr_, pat);
    cairo_new_path(cr_);
    if (stroke) {
      cairo_set_line_width(cr_, std::max(0.0f, width));
      // Set explicitly because Cairo's state may hold something else, and a null or foreign style
      // leaves these values in effect.
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(cr_, 10.0);
      if (auto* s = dynamic_cast<StrokeStyle*>(style)) s->Apply(cr_, width);
      // Half the width out, a miter up to its limit, a square cap by the diagonal.
      reach = 0.5 * std::max(0.0f, width) * std::max(cairo_get_miter_limit(cr_), 1.5);
      // Read back from Cairo, so it reflects the style just applied. Undashed round-join strokes
      // with antialiasing go to strokes_; the rest, and those where it returns false, take Cairo's
      // own stroker.
      const bool round = cairo_get_line_join(cr_) == CAIRO_LINE_JOIN_ROUND && cairo_get_dash_count(cr_) == 0;
      if (!round || aa_ == D2D1_ANTIALIAS_MODE_ALIASED ||
          !strokes_.Stroke(cr_, set, transform_, width, cairo_get_line_cap(cr_) == CAIRO_LINE_CAP_ROUND)) {
        AddCairoPath(cr_, set, false);
        cairo_stroke(cr_);
      }
    } else {
      AddCairoPath(cr_, set, true);
      cairo_set_fill_rule(cr_, set.fillMode == D2D1_FILL_MODE_WINDING ? CAIRO_FILL_RULE_WINDING
                                                                      : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr_);
    }
    if (group) {
      // Ends the group and makes it the source. This also restores the state saved by the push, so
      // the paint after it isn't affected by the path or line settings.
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, opacity);
    }
    cairo_restore(cr_);
    // Drops the reference MakePattern gave us. The context had one of its own, which went with the
    // restore.
    cairo_pattern_destroy(pat);
    // A curve stays within its control points.
    std::vector<D2D1_POINT_2F> points;
    for (const Figure& f : set.figures) {
      // Skips the same figures that AddCairoPath leaves out of a fill.
      if (!stroke && !f.filled) continue;
      points.push_back(f.start);
      for (const Segment& seg : f.segments) points.insert(points.end(), seg.p, seg.p + (seg.cubic ? 3 : 1));
    }
    // For a stroke 4 wide with the default miter limit of 10, reach is 0.5 * 4 * 10 = 20 units
    // around the points. For a fill it is 0.
    Dirty(DeviceBounds(points.data(), points.size(), reach));
  }

  vp::ComPtr<Device> device_;
  vp::ComPtr<ID2D1Factory> factory_;
  vp::ComPtr<ID2D1Image> target_;
  cairo_t* cr_ = nullptr;
  D2D1_MATRIX_3X2_F transform_ = kIdentity;
  D2D1_UNIT_MODE unit_ = D2D1_UNIT_MODE_DIPS;
  D2D1_ANTIALIAS_MODE aa_ = D2D1_ANTIALIAS_MODE_PER_PRIMITIVE;
  float dpiX_ = 96, dpiY_ = 96;
  bool drawing_ = false;
  HRESULT error_ = S_OK;
  StrokeCoverage strokes_;  // round-join strokes, and the distances of the last figures stroked
};

HRESULT Device::CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS, ID2D1DeviceContext** ctx) {
  if (!ctx) return E_POINTER;
  *ctx = new Context(this);
  return S_OK;
}

// Creates geometries, stroke styles and devices, and owns the registry of custom effects, which is
// deleted with it.
class Factory final : public vp::ComObject<Factory, ID2D1Factory> {
 public:
  Factory() : registry_(NewRegistry()) {}
  ~Factory() override { DeleteRegistry(registry_); }
  HRESULT CreateRectangleGeometry(const D2D1_RECT_F* r, ID2D1RectangleGeometry** out) override {
    if (!out || !r) return E_POINTER;
    *out = new RectGeometry(this, *r);
    return S_OK;
  }
  HRESULT CreateTransformedGeometry(ID2D1Geometry* src, const D2D1_MATRIX_3X2_F* t,
                                    ID2D1TransformedGeometry** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!src) return E_INVALIDARG;
    *out = new TransformedGeometry(this, src, t ? *t : kIdentity);
    return S_OK;
  }
  HRESULT CreatePathGeometry(ID2D1PathGeometry1** out) override {
    if (!out) return E_POINTER;
    *out = new PathGeometry(this);
    return S_OK;
  }
  HRESULT CreateStrokeStyle(const D2D1_STROKE_STYLE_PROPERTIES1* p, const FLOAT* d, UINT32 n,
                            ID2D1StrokeStyle1** out) override {
    if (!out || !p) return E_POINTER;
    *out = nullptr;
    // A custom style without dashes would have no pattern, and a built-in style would ignore an
    // array, so both mismatches are refused.
    if (p->dashStyle == D2D1_DASH_STYLE_CUSTOM && (!d || n == 0)) return E_INVALIDARG;
    if (p->dashStyle != D2D1_DASH_STYLE_CUSTOM && d && n) return E_INVALIDARG;
    *out = new StrokeStyle(this, *p, d, n);
    return S_OK;
  }
  HRESULT CreateDevice(IUnknown* dxgi, ID2D1Device** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    vp::ComPtr<ID3D11Device> d3d;
    // A null dxgi is allowed and gives a device without graphics. An object that isn't an
    // ID3D11Device underneath is an error.
    if (dxgi && FAILED(dxgi->QueryInterface(ID3D11Device::Iid, reinterpret_cast<void**>(d3d.GetAddressOf()))))
      return E_INVALIDARG;
    *out = new Device(this, d3d.Get());
    return S_OK;
  }
  HRESULT RegisterEffectFromString(REFIID id, const wchar_t* xml, const D2D1_PROPERTY_BINDING* b, UINT32 n,
                                   PD2D1_EFFECT_FACTORY f) override {
    return RegisterCustomEffect(registry_, id, xml, b, n, f);
  }
  HRESULT UnregisterEffect(REFIID id) override { return UnregisterCustomEffect(registry_, id); }
  CustomEffectRegistry* Registry() const { return registry_; }

 private:
  CustomEffectRegistry* registry_;
};

}  // namespace

// Factory is local to this file, so effect code reaches the registry through here. It gives null
// for null or for a factory of another class.
CustomEffectRegistry* RegistryOf(ID2D1Factory* f) {
  auto* ours = dynamic_cast<Factory*>(f);
  return ours ? ours->Registry() : nullptr;
}

// Does for other painters what Paint does for shapes. On success the caller still has to apply
// opacity; on false, cr and opacity are as before. Set the context's matrix first, because Cairo
// ties the pattern to the user space at the moment it becomes the source.
bool SetBrushSource(cairo_t* cr, ID2D1Brush* brush, double& opacity) {
  vp::ComPtr<IBrushSource> src;
  if (!brush || FAILED(brush->QueryInterface(IBrushSource::Iid, reinterpret_cast<void**>(src.GetAddressOf()))))
    return false;
  D2D1_MATRIX_3X2_F bt = kIdentity;
  brush->GetTransform(&bt);
  cairo_pattern_t* pat = src->MakePattern(opacity);
  // If the brush transform can't be inverted, the pattern keeps its initial identity matrix.
  if (D2D1::Invert(bt)) {
    cairo_matrix_t pm = ToCairo(bt);
    cairo_pattern_set_matrix(pat, &pm);
  }
  cairo_set_source(cr, pat);
  // The context holds its own reference now, so the pattern stays valid there.
  cairo_pattern_destroy(pat);
  return true;
}

// Appends to out and leaves what it already holds, so pass an empty set unless you want to
// collect. False means null or a geometry without the internal interface.
bool GetGeometryFigures(ID2D1Geometry* g, const D2D1_MATRIX_3X2_F& m, FigureSet& out) {
  vp::ComPtr<IGeometryFigures> f;
  if (!g || FAILED(g->QueryInterface(IGeometryFigures::Iid, reinterpret_cast<void**>(f.GetAddressOf()))))
    return false;
  f->GetFigures(m, out);
  return true;
}

// Appends points too, starting with the figure's start, which is why callers clear the vector
// between figures.
void FlattenFigure(const Figure& f, float tol, std::vector<D2D1_POINT_2F>& out) {
  out.push_back(f.start);
  D2D1_POINT_2F cur = f.start;
  for (const Segment& s : f.segments) {
    if (!s.cubic) {
      out.push_back(s.p[0]);
      cur = s.p[0];
      continue;
    }
    const D2D1_POINT_2F p0 = cur, p1 = s.p[0], p2 = s.p[1], p3 = s.p[2];
    auto dd = [](D2D1_POINT_2F a, D2D1_POINT_2F b, D2D1_POINT_2F c) {
      return std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y);
    };
    // |B''| <= 6 max(second differences); uniform steps err by at most |B''| / (8 n^2).
    const double m = 6.0 * std::max(dd(p0, p1, p2), dd(p1, p2, p3));
    int n = int(std::ceil(std::sqrt(m / (8.0 * tol))));
    // A straight, evenly spaced curve gives 0 steps and would lose its end point, so at least one
    // is taken. The upper limit bounds the work for huge curves or tiny tolerances.
    n = std::clamp(n, 1, 10000);
    for (int i = 1; i <= n; ++i) {
      // At i = n, t is exactly 1 and the other weights vanish, so the last point is p3 itself and
      // the next segment joins without a gap.
      const double t = double(i) / n, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      out.push_back({float(a * p0.x + b * p1.x + c * p2.x + d * p3.x), float(a * p0.y + b * p1.y + c * p2.y + d * p3.y)});
    }
    cur = p3;
  }
  // A closed figure's closing edge is implied (callers that need it add the start again).
}

// ---------------------------------------------------------------- bitmap

Bitmap* AsBitmap(IUnknown* image) {
  if (!image) return nullptr;
  void* p = nullptr;
  if (FAILED(image->QueryInterface(kBitmapImplIid, &p)) || !p) return nullptr;
  auto* b = static_cast<Bitmap*>(p);
  b->Release();  // the image the caller holds keeps it
  return b;
}

namespace {

// Pixel memory of bitmaps that are gone, kept for the next ones: canvases make
// target-sized bitmaps at every drawing, and fresh memory is faulted in page
// by page each time.
class PixelPool {
 public:
  static PixelPool& Get() {
    static PixelPool* pool = new PixelPool;  // never destroyed: surfaces may outlive statics
    return *pool;
  }
  // Reuses a block of exactly the requested size, with the old pixels still in it. A fresh block
  // is allocated outside the lock and may be null.
  unsigned char* Take(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(m_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->first == bytes) {
          unsigned char* p = it->second;
          kept_ -= bytes;
          free_.erase(it);
          return p;
        }
      }
    }
    return static_cast<unsigned char*>(std::malloc(bytes));
  }
  void Give(unsigned char* p, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(m_);
    // The oldest blocks go first. A 1920 x 1080 bitmap takes 8,294,400 bytes, so four of them fit
    // in the 32 MiB and a fifth pushes out the oldest.
    while (!free_.empty() && kept_ + bytes > kKeptBytes) {
      kept_ -= free_.front().first;
      std::free(free_.front().second);
      free_.erase(free_.begin());
    }
    // A block larger than the whole allowance can't be kept; by now the loop has emptied the pool.
    if (bytes > kKeptBytes) return std::free(p);
    free_.emplace_back(bytes, p);
    kept_ += bytes;
  }

 private:
  static constexpr std::size_t kKeptBytes = std::size_t(32) << 20;
  std::mutex m_;
  std::vector<std::pair<std::size_t, unsigned char*>> free_;
  std::size_t kept_ = 0;
};

// Travels with the surface so that its destroy callback can return the block. The size is needed
// because the pool matches blocks by it.
struct PooledPixels {
  unsigned char* data;
  std::size_t bytes;
};
// Cairo identifies user data by the key's address, so the content doesn't matter but there must be
// one object.
const cairo_user_data_key_t kPooledPixelsKey{};

// An ARGB32 surface on pooled memory, transparent unless `uncleared` (null
// when it cannot be made).
cairo_surface_t* NewPixelSurface(UINT32 w, UINT32 h, bool uncleared) {
  // Cairo's own alignment rule for rows. It returns -1 for a width it can't handle.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(w));
  if (stride <= 0) return nullptr;
  // Widened before multiplying, so the product isn't computed in 32 bits.
  const std::size_t bytes = std::size_t(stride) * h;
  unsigned char* data = PixelPool::Get().Take(bytes);
  if (!data) return nullptr;
  // Pool memory holds the pixels of an earlier bitmap, so skipping this is right only when the
  // caller overwrites all of them.
  if (!uncleared) std::memset(data, 0, bytes);
  cairo_surface_t* s = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, int(w), int(h), stride);
  auto* owned = new PooledPixels{data, bytes};
  // The callback runs when the last reference to the surface goes, which may be a pattern's or a
  // context's and not the bitmap's. If attaching fails it was not registered, so the block and its
  // record are given back by hand, after the surface that uses them.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kPooledPixelsKey, owned, [](void* p) {
        auto* px = static_cast<PooledPixels*>(p);
        PixelPool::Get().Give(px->data, px->bytes);
        delete px;
      }) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    PixelPool::Get().Give(data, bytes);
    delete owned;
    return nullptr;
  }
  return s;
}

}  // namespace

Bitmap::Bitmap(ID2D1Factory* f, UINT32 w, UINT32 h, D2D1_BITMAP_OPTIONS o, bool uncleared)
    : factory_(f), width_(w), height_(h), options_(o) {
  // Empty and oversized bitmaps are left to Cairo (which refuses the latter).
  constexpr UINT32 kMaxSide = 32767;
  if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) {
    surface_ = NewPixelSurface(w, h, uncleared);
    return;
  }
  // Cut to one past the limit, so a huge width such as 4,000,000,000 doesn't turn negative as an
  // int and Cairo still refuses it.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::min(w, kMaxSide + 1)), int(std::min(h, kMaxSide + 1)));
  // On failure Cairo returns an error surface and not null. It is turned into null here, which is
  // what callers test for.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
}
// Balances the references taken in AttachTexture; a bitmap in plain memory has neither pointer.
Bitmap::~Bitmap() {
  if (surface_) cairo_surface_destroy(surface_);
  if (texture_) texture_->Release();
  if (device_) device_->Release();
}
HRESULT Bitmap::QueryExtraInterface(REFIID iid, void** out) {
  // The pointer stored is the Bitmap itself and not one of its interfaces; AsBitmap relies on
  // that.
  if (iid == kBitmapImplIid) {
    *out = this;
    return S_OK;
  }
  if (iid == ID2D1Image::Iid || iid == ID2D1Resource::Iid) {
    *out = static_cast<ID2D1Image*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}
void Bitmap::GetFactory(ID2D1Factory** f) { factory_.CopyTo(f); }

HRESULT Bitmap::CopyFromMemory(const D2D1_RECT_U* dst, const void* src, UINT32 pitch) {
  if (!src || !surface_) return E_INVALIDARG;
  D2D1_RECT_U r = dst ? *dst : D2D1_RECT_U{0, 0, width_, height_};
  if (r.right > width_ || r.bottom > height_ || r.left >= r.right || r.top >= r.bottom) return E_INVALIDARG;
  if (pitch < (r.right - r.left) * 4) return E_INVALIDARG;
  // Brings the surface up to date first. Otherwise a partial copy would land among old pixels, and
  // an upload of the whole bitmap would write those over the texture's newer ones.
  SurfaceForReading();
  cairo_surface_flush(surface_);
  BYTE* d = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // Row by row, since the source pitch and the surface's stride can differ. src is indexed from
  // the rectangle's top, the surface from its own.
  for (UINT32 y = r.top; y < r.bottom; ++y)
    std::memcpy(d + std::size_t(y) * stride + r.left * 4, static_cast<const BYTE*>(src) + std::size_t(y - r.top) * pitch,
                (r.right - r.left) * 4);
  cairo_surface_mark_dirty(surface_);
  MarkDirty({INT32(r.left), INT32(r.top), INT32(r.right), INT32(r.bottom)});
  return Upload();
}

HRESULT Bitmap::CopyFromBitmap(const D2D1_POINT_2U* dst, ID2D1Bitmap1* bitmap, const D2D1_RECT_U* src) {
  Bitmap* b = AsBitmap(bitmap);
  if (!b) return E_INVALIDARG;
  D2D1_RECT_U r = src ? *src : D2D1_RECT_U{0, 0, b->width_, b->height_};
  D2D1_POINT_2U p = dst ? *dst : D2D1_POINT_2U{0, 0};
  if (r.right > b->width_ || r.bottom > b->height_ || r.left >= r.right || r.top >= r.bottom) return E_INVALIDARG;
  // Size and position are checked together, so a copy must fit completely.
  if (p.x + (r.right - r.left) > width_ || p.y + (r.bottom - r.top) > height_) return E_INVALIDARG;
  cairo_surface_t* s = b->SurfaceForReading();
  cairo_surface_flush(s);
  const BYTE* sd = cairo_image_surface_get_data(s);
  const int ss = cairo_image_surface_get_stride(s);
  // The work is left to CopyFromMemory, which gets a pointer to the first source pixel and the
  // source's stride as pitch. It also does the marking and the upload.
  D2D1_RECT_U to{p.x, p.y, p.x + r.right - r.left, p.y + r.bottom - r.top};
  return CopyFromMemory(&to, sd + std::size_t(r.top) * ss + r.left * 4, UINT32(ss));
}

HRESULT Bitmap::Map(D2D1_MAP_OPTIONS options, D2D1_MAPPED_RECT* mapped) {
  if (!mapped || !surface_) return E_INVALIDARG;
  SurfaceForReading();
  cairo_surface_flush(surface_);
  mapped->bits = cairo_image_surface_get_data(surface_);
  mapped->pitch = UINT32(cairo_image_surface_get_stride(surface_));
  // Marked before the caller writes. From here on the pixels count as newer than the texture's, so
  // SurfaceForReading won't read back over them.
  if (options & D2D1_MAP_OPTIONS_WRITE) MarkDirty();
  return S_OK;
}
HRESULT Bitmap::Unmap() {
  if (!surface_) return E_INVALIDARG;
  // Tells Cairo that memory may have changed behind its back. The upload that follows also carries
  // earlier drawing that was still pending.
  cairo_surface_mark_dirty(surface_);
  return dirty_ ? Upload() : S_OK;
}

// Only size and format are compared, so the descriptions passed to one pool must agree in
// everything else. Returns null when a new texture can't be created.
vp::ComPtr<ID3D11Texture2D> StagingPool::Take(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) {
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      D3D11_TEXTURE2D_DESC d{};
      (*it)->GetDesc(&d);
      if (d.Width == desc.Width && d.Height == desc.Height && d.Format == desc.Format) {
        // Moved out before the erase, so the reference passes to the caller and isn't released
        // with the list entry.
        vp::ComPtr<ID3D11Texture2D> t = std::move(*it);
        free_.erase(it);
        return t;
      }
    }
  }
  vp::ComPtr<ID3D11Texture2D> t;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, t.GetAddressOf()))) return nullptr;
  return t;
}

void StagingPool::Give(vp::ComPtr<ID3D11Texture2D> texture) {
  if (!texture) return;
  std::lock_guard<std::mutex> lock(m_);
  // At the limit the texture that has waited longest is dropped to make room.
  if (free_.size() >= kKept) free_.erase(free_.begin());
  free_.push_back(std::move(texture));
}

// Meant for a bitmap that has no texture yet, since earlier pointers would be overwritten without
// a release. The references taken here are dropped in the destructor, also when the read fails.
HRESULT Bitmap::AttachTexture(ID3D11Device* device, ID3D11Texture2D* texture, std::shared_ptr<StagingPool> staging) {
  staging_ = std::move(staging);
  texture_ = texture;
  texture_->AddRef();
  device_ = device;
  device_->AddRef();
  return ReadBack();
}

// Go through this before reading or partly changing the pixels. For a bitmap without a texture it
// just returns the surface.
cairo_surface_t* Bitmap::SurfaceForReading() {
  // Pixels drawn here and not yet uploaded are newer than the texture's; the
  // texture is read again only when something wrote it since the pixels matched.
  if (texture_ && !dirty_ && (synced_ == gfx::kUnknownWriteCount || gfx::TextureWriteCount(texture_) != synced_))
    ReadBack();
  return surface_;
}

HRESULT Bitmap::ReadBack() {
  if (!texture_ || !surface_) return S_OK;
  D3D11_TEXTURE2D_DESC desc{};
  texture_->GetDesc(&desc);
  // The CPU can't map an ordinary texture, so the pixels go through a staging copy with the same
  // size and format. Staging textures must not have bind flags, which is why they are cleared.
  D3D11_TEXTURE2D_DESC sd = desc;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.BindFlags = 0;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  sd.MiscFlags = 0;
  sd.MipLevels = 1;
  vp::ComPtr<ID3D11Texture2D> staging;
  if (staging_)
    staging = staging_->Take(device_, sd);
  else
    device_->CreateTexture2D(&sd, nullptr, staging.GetAddressOf());
  if (!staging) return E_OUTOFMEMORY;
  vp::ComPtr<ID3D11DeviceContext> ctx;
  device_->GetImmediateContext(ctx.GetAddressOf());
  if (!ctx) return E_FAIL;
  // Counted before the copy: a write racing with it makes the next read go to the texture again.
  const std::uint64_t writes = gfx::TextureWriteCount(texture_);
  ctx->CopyResource(staging.Get(), texture_);
  D3D11_MAPPED_SUBRESOURCE m{};
  // Without a do-not-wait flag this blocks until the graphics device has finished the copy, so a
  // read-back is costly.
  HRESULT hr = ctx->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) return hr;
  cairo_surface_flush(surface_);
  BYTE* d = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // Rows are copied singly because the mapped RowPitch may include padding that differs from the
  // surface's stride.
  for (UINT32 y = 0; y < height_; ++y)
    std::memcpy(d + std::size_t(y) * stride, static_cast<const BYTE*>(m.pData) + std::size_t(y) * m.RowPitch, width_ * 4);
  ctx->Unmap(staging.Get(), 0);
  // Given back after the unmap, as the next user will copy into it.
  if (staging_) staging_->Give(std::move(staging));
  cairo_surface_mark_dirty(surface_);
  // The pixels are new, so the cached ink rectangle no longer holds.
  inkValid_ = false;
  synced_ = writes;
  return S_OK;
}

void Bitmap::MarkDirty(const D2D1_RECT_L& changed) {
  // Set even if the clipped rectangle turns out empty; Upload then clears the flag without sending
  // anything.
  dirty_ = true;
  inkValid_ = false;
  const D2D1_RECT_L r = Intersect(changed, {0, 0, INT32(width_), INT32(height_)});
  if (IsEmpty(r)) return;
  // Changes are merged into one enclosing box: {0, 0, 10, 10} and {90, 90, 100, 100} become {0, 0,
  // 100, 100}. That may upload unchanged pixels but takes a single call.
  changed_ = IsEmpty(changed_) ? r
                               : D2D1_RECT_L{std::min(changed_.left, r.left), std::min(changed_.top, r.top),
                                             std::max(changed_.right, r.right), std::max(changed_.bottom, r.bottom)};
}

HRESULT Bitmap::Upload() {
  if (!dirty_) return S_OK;
  // The flag and the box are reset before the texture check, so a bitmap in plain memory starts
  // over too and its box doesn't keep growing.
  dirty_ = false;
  D2D1_RECT_L r = changed_;
  changed_ = {0, 0, 0, 0};
  if (!texture_ || !surface_) return S_OK;
  vp::ComPtr<ID3D11DeviceContext> ctx;
  device_->GetImmediateContext(ctx.GetAddressOf());
  if (!ctx) return E_FAIL;
  cairo_surface_flush(surface_);
  // Only the rectangle that changed, while the texture had these pixels
  // before; if something else wrote it since, all of them as before.
  const bool inStep = synced_ != gfx::kUnknownWriteCount && gfx::TextureWriteCount(texture_) == synced_;
  if (!inStep) r = {0, 0, INT32(width_), INT32(height_)};
  if (IsEmpty(r)) return S_OK;  // marked, but nothing changed
  const int stride = cairo_image_surface_get_stride(surface_);
  // The box's far sides are exclusive, like the rectangle's, and a flat texture spans depth 0 to
  // 1.
  const D3D11_BOX box{UINT(r.left), UINT(r.top), 0, UINT(r.right), UINT(r.bottom), 1};
  const std::uint64_t before = gfx::TextureWriteCount(texture_);
  // The data pointer must be at the box's first pixel and not the surface's. For left = 10, top =
  // 2 and a stride of 400, that is byte 840.
  ctx->UpdateSubresource(texture_, 0, &box,
                         cairo_image_surface_get_data(surface_) + std::size_t(r.top) * stride + std::size_t(r.left) * 4,
                         UINT(stride), 0);
  // Our upload alone moves the count by one; anything more was written by others.
  const std::uint64_t after = gfx::TextureWriteCount(texture_);
  // If the count goes from 7 to 8, the write was ours and the pixels match. At 9 someone else
  // wrote too, so the state becomes unknown and the next read fetches the texture.
  synced_ = after == before + 1 ? after : gfx::kUnknownWriteCount;
  return S_OK;
}

// Each byte value as the float v / 255.
const struct UnitTable {
  float v[256];
  // The table spares a division per channel when single pixels are composited. v() zeroes it first
  // because a constexpr constructor before C++20 has to initialise its members.
  constexpr UnitTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.0f;
  }
  float operator[](BYTE i) const { return v[i]; }
} kUnit;

namespace {

// The pixels of a BGRA8 surface as premultiplied floats: all four channels, or the alpha alone.
template <int C>
void ReadPlane(cairo_surface_t* s, UINT32 width, UINT32 height, const D2D1_RECT_L& rect, PlaneRaster<C>& out) {
  D2D1_RECT_L in = Intersect(rect, {0, 0, INT32(width), INT32(height)});
  // Inside the bitmap every pixel is written; past its edges it is transparent.
  if (!s || IsEmpty(in)) return out.Reset(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // This leaves the contents to be written here, so the four fills below must cover exactly what
  // lies outside the bitmap: the rows above, the rows below, and both sides of the rows between.
  out.ResetForOverwrite(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  const std::size_t row = std::size_t(out.w) * C;
  std::fill(out.px.begin(), out.px.begin() + std::ptrdiff_t(row * std::size_t(in.top - rect.top)), 0.0f);
  std::fill(out.px.begin() + std::ptrdiff_t(row * std::size_t(in.bottom - rect.top)), out.px.end(), 0.0f);
  for (int y = in.top; y < in.bottom; ++y) {
    float* r = out.Row(y);
    // For a rectangle from x = -2 to 5 on a wider bitmap, the first two pixels of a row are
    // outside: 8 floats with four channels, 2 with alpha alone.
    std::fill(r, r + std::size_t(in.left - rect.left) * C, 0.0f);
    std::fill(r + std::size_t(in.right - rect.left) * C, r + row, 0.0f);
  }
  cairo_surface_flush(s);
  const BYTE* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = in.top; y < in.bottom; ++y) {
    float* __restrict o = out.Row(y) + (in.left - rect.left) * C;
    const BYTE* __restrict p = d + std::size_t(y) * stride + in.left * 4;
    const int n = in.right - in.left;
    // v / 255 as kUnit holds it, computed so that whole rows convert at once.
    if constexpr (C == 4) {
      for (int k = 0; k < n * 4; ++k) o[k] = float(p[k]) / 255.0f;
      for (int k = 0; k < n * 4; k += 4) std::swap(o[k], o[k + 2]);  // BGRA in memory, RGBA here
    } else {
      // Alpha is the fourth byte of a BGRA pixel, hence the + 3.
      for (int k = 0; k < n; ++k) o[k] = float(p[k * 4 + 3]) / 255.0f;
    }
  }
}

}  // namespace

// The smallest rectangle that holds the non-zero pixels, kept until the pixels change. In
// premultiplied form a transparent pixel is four zero bytes, so one 32-bit test per pixel is
// enough.
D2D1_RECT_L Bitmap::InkBounds() {
  cairo_surface_t* s = SurfaceForReading();
  // Tested after SurfaceForReading, because a read-back there clears the flag.
  if (inkValid_) return ink_;
  ink_ = {0, 0, 0, 0};
  inkValid_ = true;
  if (!s) return ink_;
  cairo_surface_flush(s);
  using Word = std::uint32_t __attribute__((__may_alias__));
  const BYTE* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const int w = int(width_);
  int left = w, right = 0, top = -1, bottom = 0;
  for (int y = 0; y < int(height_); ++y) {
    const Word* p = reinterpret_cast<const Word*>(d + std::size_t(y) * stride);
    // Combining the row first finds blank rows quickly, and it guarantees that the two searches
    // below meet a non-zero pixel before they run off the row.
    Word any = 0;
    for (int x = 0; x < w; ++x) any |= p[x];
    if (!any) continue;
    int x0 = 0, x1 = w;
    while (!p[x0]) ++x0;
    while (!p[x1 - 1]) --x1;
    left = std::min(left, x0), right = std::max(right, x1);
    // top stays -1 until the first row with ink, so afterwards it also tells whether there was
    // any. Without ink the result is {0, 0, 0, 0}.
    if (top < 0) top = y;
    bottom = y + 1;
  }
  if (top >= 0) ink_ = {left, top, right, bottom};
  return ink_;
}

void Bitmap::ReadRaster(const D2D1_RECT_L& rect, Raster& out) {
  cairo_surface_t* s = SurfaceForReading();
  ReadPlane(s, width_, height_, rect, out);
}
void Bitmap::ReadRaster(const D2D1_RECT_L& rect, AlphaRaster& out) {
  cairo_surface_t* s = SurfaceForReading();
  ReadPlane(s, width_, height_, rect, out);
}

namespace {

// One premultiplied RGBA source pixel onto a BGRA8 target pixel.
template <class Factors>
inline void CompositePixel(Factors factors, const float (&sc)[4], BYTE* d, bool maskInvert) {
  // The target's bytes are B, G, R, A and the arithmetic runs in R, G, B, A, so 0 and 2 are
  // swapped here and again on writing.
  float dc[4] = {kUnit[d[2]], kUnit[d[1]], kUnit[d[0]], kUnit[d[3]]};
  float fs, fd;
  factors(sc[3], dc[3], fs, fd);
  float o[4];
  if (maskInvert) {
    // The colour is mixed by the target's own value, channel by channel: on black (dc = 0) the
    // source colour comes out unchanged. Alpha has its own formula without the inversion.
    for (int k = 0; k < 3; ++k) o[k] = (1 - dc[k]) * sc[k] + dc[k] * fd;
    o[3] = sc[3] + dc[3] * fd;
  } else {
    // Source-over has factors 1 and 1 - alpha. Half-transparent red {0.5, 0, 0, 0.5} on opaque
    // white gives {1, 0.5, 0.5, 1}, stored as 255, 128, 128, 255.
    for (int k = 0; k < 4; ++k) o[k] = sc[k] * fs + dc[k] * fd;
  }
  // Rounded to the nearest byte (the values are never negative here).
  auto q = [](float v) { return BYTE(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  d[2] = q(o[0]);
  d[1] = q(o[1]);
  d[0] = q(o[2]);
  d[3] = q(o[3]);
}

// Composites the rows of a float source onto BGRA8 target rows: `row(y, x0, n)`
// gives the n source pixels of target row y from target column x0.
template <class RowOf>
void CompositeRows(RowOf&& row, const D2D1_RECT_L& r, BYTE* dst, int stride, D2D1_COMPOSITE_MODE mode, float opacity) {
  if (IsEmpty(r)) return;
  // Source-over and plus leave the target as it is under a transparent source.
  const bool clearIsNoOp = mode == D2D1_COMPOSITE_MODE_SOURCE_OVER || mode == D2D1_COMPOSITE_MODE_PLUS;
  const bool maskInvert = mode == D2D1_COMPOSITE_MODE_MASK_INVERT;
  // The mode is settled once, outside the loops, and the generic lambda receives the matching
  // factor function. The pixel loop itself has no switch over modes.
  WithCompositeFactors(mode, [&](auto factors) {
    for (int y = r.top; y < r.bottom; ++y) {
      BYTE* d = dst + std::size_t(y) * stride + r.left * 4;
      const float* s = row(y, r.left, r.right - r.left);
      for (int x = r.left; x < r.right; ++x, d += 4, s += 4) {
        // Looks at the colours as well as alpha, since an effect can produce light with zero
        // alpha, which both modes would still add.
        if (clearIsNoOp && s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0) continue;
        // All four channels are scaled, because the colours are premultiplied and have to shrink
        // along with alpha.
        const float sc[4] = {s[0] * opacity, s[1] * opacity, s[2] * opacity, s[3] * opacity};
        CompositePixel(factors, sc, d, maskInvert);
      }
    }
  });
}

}  // namespace

void CompositeOnto(const Raster& src, BYTE* dst, int stride, int width, int height, D2D1_COMPOSITE_MODE mode,
                   float opacity) {
  // Cut to both the raster and the target, so the row function isn't asked for pixels the raster
  // lacks.
  const D2D1_RECT_L r = Intersect(src.Rect(), {0, 0, width, height});
  auto row = [&](int y, int x0, int) { return src.Row(y) + std::size_t(x0 - src.x0) * 4; };
  CompositeRows(row, r, dst, stride, mode, opacity);
}

void CompositeBitmapOnto(Bitmap* image, const D2D1_RECT_L& rect, int dx, int dy, BYTE* dst, int stride, int width,
                         int height, D2D1_COMPOSITE_MODE mode) {
  // The pixels RenderImage would give (transparent past the bitmap), straight from its bytes.
  const D2D1_RECT_L r = Intersect({rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy}, {0, 0, width, height});
  if (IsEmpty(r)) return;
  cairo_surface_t* pixels = image->Surface();  // read back by the caller
  if (!pixels) return;
  cairo_surface_flush(pixels);
  const BYTE* sd = cairo_image_surface_get_data(pixels);
  const int ss = cairo_image_surface_get_stride(pixels);
  const D2D1_SIZE_U size = image->GetPixelSize();
  static const BYTE kNone[4] = {0, 0, 0, 0};
  const bool clearIsNoOp = mode == D2D1_COMPOSITE_MODE_SOURCE_OVER || mode == D2D1_COMPOSITE_MODE_PLUS;
  // Over an opaque source pixel source-over gives that pixel's bytes exactly.
  const bool over = mode == D2D1_COMPOSITE_MODE_SOURCE_OVER;
  const bool maskInvert = mode == D2D1_COMPOSITE_MODE_MASK_INVERT;
  WithCompositeFactors(mode, [&](auto factors) {
    for (int y = r.top; y < r.bottom; ++y) {
      BYTE* d = dst + std::size_t(y) * stride + r.left * 4;
      const long sy = long(y) - dy;
      const bool rowInside = sy >= 0 && sy < long(size.height);
      for (int x = r.left; x < r.right; ++x, d += 4) {
        const long sx = long(x) - dx;
        // Past the bitmap's edges a transparent pixel stands in. Modes that cover the whole target
        // depend on it, since they have to change those pixels too.
        const BYTE* s = rowInside && sx >= 0 && sx < long(size.width) ? sd + std::size_t(sy) * ss + std::size_t(sx) * 4 : kNone;
        if (clearIsNoOp && (s[0] | s[1] | s[2] | s[3]) == 0) continue;
        // A shortcut for opaque images: source and target share the BGRA layout, so the four bytes
        // are copied without going through floats.
        if (over && s[3] == 255) {
          std::memcpy(d, s, 4);
          continue;
        }
        const float sc[4] = {kUnit[s[2]], kUnit[s[1]], kUnit[s[0]], kUnit[s[3]]};
        CompositePixel(factors, sc, d, maskInvert);
      }
    }
  });
}

}  // namespace vp::d2d

// The entry point of the layer. Devices, geometries and stroke styles come from the factory
// returned here, and custom effects are registered per factory, so two factories don't share them.
HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE, REFIID iid, const D2D1_FACTORY_OPTIONS*, void** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  if (iid != ID2D1Factory::Iid && iid != IUnknown::Iid) return E_NOINTERFACE;
  *factory = static_cast<ID2D1Factory*>(new vp::d2d::Factory());
  return S_OK;
}
