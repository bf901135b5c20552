// Strokes against Cairo's own stroker: round joins drawn from distances match
// its coverage within antialiasing, every other stroke keeps its shape (dashes,
// other joins, shears, aliasing), and figures drawn again at other widths or
// under other transforms look as if each were drawn alone.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "d2d_test_util.h"

namespace {

constexpr int kW = 120, kH = 90;

struct Shape {
  D2D1_POINT_2F start;
  std::vector<D2D1_POINT_2F> points;  // lines, or cubic control points in threes
  bool cubic = false;
  bool closed = true;
};

struct StrokeCase {
  const char* name;
  std::vector<Shape> shapes;
  D2D1_MATRIX_3X2_F transform;
  float width;
  D2D1_LINE_JOIN join = D2D1_LINE_JOIN_ROUND;
  D2D1_CAP_STYLE cap = D2D1_CAP_STYLE_FLAT;
  D2D1_DASH_STYLE dash = D2D1_DASH_STYLE_SOLID;
  bool aliased = false;
  float opacity = 1.0f;
  bool bitmapBrush = false;  // an opaque black bitmap instead of a solid colour
};

// A circle as four cubic quarters.
Shape Circle(float cx, float cy, float r) {
  const float k = 0.5523f * r;
  return {{cx + r, cy},
          {{cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r}, {cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy},
           {cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r}, {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}},
          true};
}
const Shape kStar{{60, 8}, {{68, 36}, {98, 36}, {74, 52}, {84, 80}, {60, 62}, {36, 80}, {46, 52}, {22, 36}, {52, 36}}};
const Shape kZigzag{{12, 70}, {{30, 20}, {48, 70}, {66, 20}, {84, 70}, {102, 20}}, false, false};
// A glyph-like pair: the outside one way round, the hole the other.
const Shape kOuter{{20, 15}, {{100, 15}, {100, 75}, {20, 75}}};
const Shape kHole{{40, 30}, {{40, 60}, {80, 60}, {80, 30}}};
const Shape kLeft{{10, 15}, {{50, 15}, {50, 75}, {10, 75}}};
const Shape kRight{{57.3f, 15}, {{97, 15}, {97, 75}, {57.3f, 75}}};

vp::ComPtr<ID2D1PathGeometry1> Geometry(ID2D1Factory* factory, const std::vector<Shape>& shapes) {
  vp::ComPtr<ID2D1PathGeometry1> g;
  factory->CreatePathGeometry(g.GetAddressOf());
  vp::ComPtr<ID2D1GeometrySink> sink;
  g->Open(sink.GetAddressOf());
  for (const Shape& s : shapes) {
    sink->BeginFigure(s.start, D2D1_FIGURE_BEGIN_FILLED);
    for (std::size_t i = 0; i < s.points.size(); i += s.cubic ? 3 : 1) {
      if (s.cubic) {
        const D2D1_BEZIER_SEGMENT b{s.points[i], s.points[i + 1], s.points[i + 2]};
        sink->AddBezier(&b);
      } else {
        sink->AddLine(s.points[i]);
      }
    }
    sink->EndFigure(s.closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
  }
  sink->Close();
  return g;
}

// The alpha of every pixel after drawing the case through the layer, in a
// given context (so that strokes drawn before it count).
std::vector<int> DrawnAlpha(D2dFixture& f, const StrokeCase& c, ID2D1Geometry* g) {
  auto target = f.Bitmap(kW, kH);
  f.ctx->SetTarget(target.Get());
  f.ctx->SetTransform(&c.transform);
  f.ctx->SetAntialiasMode(c.aliased ? D2D1_ANTIALIAS_MODE_ALIASED : D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  D2D1_STROKE_STYLE_PROPERTIES1 p = D2D1::StrokeStyleProperties1();
  p.lineJoin = c.join, p.startCap = p.endCap = c.cap, p.dashStyle = c.dash, p.miterLimit = 4;
  vp::ComPtr<ID2D1StrokeStyle1> style;
  f.factory->CreateStrokeStyle(&p, nullptr, 0, style.GetAddressOf());
  vp::ComPtr<ID2D1Brush> brush;
  if (c.bitmapBrush) {
    const std::vector<std::uint32_t> black(4, 0xFF000000u);
    auto bitmap = f.Bitmap(2, 2, &black);
    const D2D1_BITMAP_BRUSH_PROPERTIES1 bp{D2D1_EXTEND_MODE_WRAP, D2D1_EXTEND_MODE_WRAP,
                                           D2D1_INTERPOLATION_MODE_NEAREST_NEIGHBOR};
    vp::ComPtr<ID2D1BitmapBrush1> b;
    f.ctx->CreateBitmapBrush(bitmap.Get(), &bp, nullptr, b.GetAddressOf());
    brush = b;
  } else {
    brush = f.Solid({0, 0, 0, 1});
  }
  brush->SetOpacity(c.opacity);
  f.ctx->BeginDraw();
  f.ctx->DrawGeometry(g, brush.Get(), c.width, style.Get());
  EXPECT_EQ(f.ctx->EndDraw(), S_OK);
  const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();
  f.ctx->SetTransform(&identity);
  f.ctx->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  f.ctx->SetTarget(nullptr);
  std::vector<int> a(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) a[y * kW + x] = Chan(D2dFixture::Px(target.Get(), x, y), 24);
  return a;
}

// The same stroke straight through Cairo.
std::vector<int> CairoAlpha(const StrokeCase& c) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(s);
  const cairo_matrix_t m{c.transform._11, c.transform._12, c.transform._21,
                         c.transform._22, c.transform._31, c.transform._32};
  cairo_set_matrix(cr, &m);
  if (c.aliased) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (const Shape& sh : c.shapes) {
    cairo_move_to(cr, sh.start.x, sh.start.y);
    for (std::size_t i = 0; i < sh.points.size(); i += sh.cubic ? 3 : 1) {
      if (sh.cubic)
        cairo_curve_to(cr, sh.points[i].x, sh.points[i].y, sh.points[i + 1].x, sh.points[i + 1].y,
                       sh.points[i + 2].x, sh.points[i + 2].y);
      else
        cairo_line_to(cr, sh.points[i].x, sh.points[i].y);
    }
    if (sh.closed) cairo_close_path(cr);
  }
  cairo_set_line_width(cr, c.width);
  cairo_set_line_join(cr, c.join == D2D1_LINE_JOIN_ROUND   ? CAIRO_LINE_JOIN_ROUND
                          : c.join == D2D1_LINE_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 4);
  cairo_set_line_cap(cr, c.cap == D2D1_CAP_STYLE_ROUND ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  if (c.dash == D2D1_DASH_STYLE_DASH) {
    const double d[2] = {2.0 * c.width, 2.0 * c.width};
    cairo_set_dash(cr, d, 2, 0);
  }
  cairo_set_source_rgba(cr, 0, 0, 0, c.opacity);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<int> a(kW * kH);
  const unsigned char* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint32_t v;
      std::memcpy(&v, px + y * stride + x * 4, 4);
      a[y * kW + x] = Chan(v, 24);
    }
  cairo_surface_destroy(s);
  return a;
}

// Antialiasing may differ at edges; a shape that moved, grew, lost its dashes
// or its opacity differs by far more at many pixels.
void ExpectSameStroke(const std::vector<int>& got, const std::vector<int>& want) {
  int worst = 0, worstAt = 0, off = 0;
  long sumGot = 0, sumWant = 0;
  for (int i = 0; i < kW * kH; ++i) {
    const int d = std::abs(got[i] - want[i]);
    if (d > worst) worst = d, worstAt = i;
    off += d > 24;
    sumGot += got[i], sumWant += want[i];
  }
  EXPECT_GT(sumWant, 255 * 40) << "the reference draws something";
  EXPECT_LE(worst, 80) << "at " << worstAt % kW << "," << worstAt / kW << ": " << got[worstAt] << " want "
                       << want[worstAt];
  EXPECT_LE(off, 12) << "pixels off by more than 24";
  EXPECT_NEAR(double(sumGot), double(sumWant), 0.01 * double(sumWant)) << "ink";
}

std::vector<StrokeCase> Cases() {
  const D2D1_MATRIX_3X2_F id = D2D1::IdentityMatrix();
  const D2D1_MATRIX_3X2_F shear{1, 0, 0.6f, 1, -20, 0};
  std::vector<StrokeCase> v = {
      {"star, sharp corners", {kStar}, id, 6},
      {"circles of curves", {Circle(35, 45, 22), Circle(85, 45, 14)}, id, 5},
      {"a figure and its hole", {kOuter, kHole}, id, 7},
      // Bands that meet within a pixel: its coverage comes from both sides.
      {"two figures 7.3 apart", {kLeft, kRight}, id, 7},
      {"scaled and moved", {kStar}, D2D1::Multiply(D2D1::Scale(0.7f, 0.7f), D2D1::Translation(20.3f, 10.6f)), 9},
      {"rotated", {kStar}, D2D1::Rotation(33, {60, 45}), 4},
      {"open with round caps", {kZigzag}, id, 8, D2D1_LINE_JOIN_ROUND, D2D1_CAP_STYLE_ROUND},
      {"half transparent", {kStar}, id, 6, D2D1_LINE_JOIN_ROUND, D2D1_CAP_STYLE_FLAT, D2D1_DASH_STYLE_SOLID, false,
       0.5f},
      {"bitmap brush, half transparent", {Circle(60, 45, 30)}, D2D1::Rotation(10, {60, 45}), 7, D2D1_LINE_JOIN_ROUND,
       D2D1_CAP_STYLE_FLAT, D2D1_DASH_STYLE_SOLID, false, 0.5f, true},
      // Strokes that are not the points within a distance of the lines.
      {"open with flat caps", {kZigzag}, id, 8},
      {"dashed", {kOuter}, id, 4, D2D1_LINE_JOIN_ROUND, D2D1_CAP_STYLE_FLAT, D2D1_DASH_STYLE_DASH},
      {"mitered", {kStar}, id, 6, D2D1_LINE_JOIN_MITER},
      {"sheared", {kStar}, shear, 6},
      {"aliased", {kStar}, id, 6, D2D1_LINE_JOIN_ROUND, D2D1_CAP_STYLE_FLAT, D2D1_DASH_STYLE_SOLID, true},
      {"wider than the distances go", {kOuter}, id, 24},
      {"thinner than a pixel", {kStar}, id, 0.6f},
  };
  return v;
}

TEST(D2dStroke, MatchesCairosStrokeWithinAntialiasing) {
  for (const StrokeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    D2dFixture f;
    auto g = Geometry(f.factory.Get(), c.shapes);
    ExpectSameStroke(DrawnAlpha(f, c, g.Get()), CairoAlpha(c));
  }
}

// A figure whose points lie far outside the target (beyond what a pixel index
// holds) adds nothing to the stroke of the others.
TEST(D2dStroke, AFigureFarOutsideTheTargetChangesNothing) {
  const StrokeCase alone{"alone", {kStar}, D2D1::IdentityMatrix(), 6};
  StrokeCase far = alone;
  far.shapes.push_back(Shape{{1e30f, 1e30f}, {{2e30f, 1e30f}, {2e30f, 2e30f}}});
  far.shapes.push_back(Shape{{-3e30f, 40}, {{-1e30f, 40}, {-1e30f, 50}}});
  D2dFixture a, b;
  auto ga = Geometry(a.factory.Get(), alone.shapes);
  auto gb = Geometry(b.factory.Get(), far.shapes);
  EXPECT_EQ(DrawnAlpha(b, far, gb.Get()), DrawnAlpha(a, alone, ga.Get()));
}

// Outline layers stroke the same figures at falling (and sometimes rising)
// widths, shadows the same figures moved: each stroke must look as it does
// drawn alone in a fresh context.
TEST(D2dStroke, StrokesInTurnLookAsIfDrawnAlone) {
  const D2D1_MATRIX_3X2_F id = D2D1::IdentityMatrix();
  const D2D1_MATRIX_3X2_F moved = D2D1::Translation(3.5f, -2.25f);
  const std::vector<Shape> letters = {kOuter, kHole};
  const std::vector<Shape> other = {kStar};
  struct Step {
    const std::vector<Shape>* shapes;
    D2D1_MATRIX_3X2_F transform;
    float width;
  };
  const Step steps[] = {{&letters, id, 10}, {&letters, id, 6},  {&letters, id, 2},    {&letters, id, 12},
                        {&other, id, 6},    {&letters, id, 6},  {&letters, moved, 6}, {&letters, moved, 3},
                        {&letters, id, 3},  {&other, moved, 16}, {&other, moved, 4}};
  D2dFixture shared;
  auto letterGeometry = Geometry(shared.factory.Get(), letters);
  auto otherGeometry = Geometry(shared.factory.Get(), other);
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    StrokeCase c{"", *s.shapes, s.transform, s.width};
    const auto inTurn = DrawnAlpha(shared, c, s.shapes == &letters ? letterGeometry.Get() : otherGeometry.Get());
    D2dFixture fresh;
    auto g = Geometry(fresh.factory.Get(), *s.shapes);
    const auto alone = DrawnAlpha(fresh, c, g.Get());
    int differing = 0;
    for (int k = 0; k < kW * kH; ++k) differing += inTurn[k] != alone[k];
    EXPECT_EQ(differing, 0);
    ExpectSameStroke(inTurn, CairoAlpha(c));
  }
}

}  // namespace
