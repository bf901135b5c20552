// The device context's drawing against CPU references, geometry flattening
// and bounds, and bitmaps on graphics textures.
#include <cmath>
#include <cstring>
#include <functional>

#include "d2d_test_util.h"

namespace {

// One row of the table. draw is called between BeginDraw and EndDraw on a 96 x 64 target, so it
// must call neither itself.
struct DrawCase {
  const char* name;
  std::function<void(D2dFixture&)> draw;
  // Reference premultiplied ARGB of the pixel (x, y); only the listed points are compared.
  std::function<std::uint32_t(int x, int y)> want;
  std::vector<std::pair<int, int>> points;
};

// The axis is horizontal, from (x0, 0) to (x1, 0), so the colour depends on x alone and the
// references can ignore y.
vp::ComPtr<ID2D1LinearGradientBrush> Gradient(D2dFixture& f, std::vector<D2D1_GRADIENT_STOP> stops, float x0,
                                              float x1, D2D1_EXTEND_MODE extend) {
  vp::ComPtr<ID2D1GradientStopCollection> s;
  f.ctx->CreateGradientStopCollection(stops.data(), UINT32(stops.size()), D2D1_GAMMA_2_2, extend, s.GetAddressOf());
  D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES l{{x0, 0}, {x1, 0}};
  vp::ComPtr<ID2D1LinearGradientBrush> b;
  f.ctx->CreateLinearGradientBrush(&l, nullptr, s.Get(), b.GetAddressOf());
  return b;
}

std::vector<std::pair<int, int>> Row(int y, int from, int to, int step) {
  std::vector<std::pair<int, int>> v;
  for (int x = from; x < to; x += step) v.push_back({x, y});
  return v;
}

// Rounds to the nearest integer, to give 8-bit channel values: Lerp(0, 255, 0.5 / 64) is 1.99 and
// gives 2.
int Lerp(int a, int b, double t) { return int(std::lround(a + (b - a) * t)); }

TEST(D2dDraw, TableAgainstReferences) {
  // The draw functions hold this by reference, so it has to outlive the table.
  const D2D1_RECT_F all{0, 0, 96, 64};
  std::vector<DrawCase> cases = {
      {"solid half-transparent",
       [&](D2dFixture& f) {
         auto b = f.Solid({1, 0, 0, 1});
         // Half of 255 rounds to 128, and because the target is premultiplied the red channel is
         // 128 as well as the alpha. The points on both sides of the rectangle show that its left
         // and top edges are included, its right and bottom edges not.
         b->SetOpacity(0.5f);
         D2D1_RECT_F r{10, 10, 30, 30};
         f.ctx->FillRectangle(&r, b.Get());
       },
       [](int x, int y) { return x >= 10 && x < 30 && y >= 10 && y < 30 ? Argb(128, 128, 0, 0) : 0u; },
       {{10, 10}, {29, 29}, {9, 15}, {30, 15}, {20, 40}}},
      {"two-stop gradient",
       [&](D2dFixture& f) {
         auto b = Gradient(f, {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}}, 0, 64, D2D1_EXTEND_MODE_CLAMP);
         f.ctx->FillRectangle(&all, b.Get());
       },
       [](int x, int) {
         // A pixel is sampled at its centre, hence x + 0.5. From x = 64 on, clamping holds the
         // last stop, which is white.
         const int v = x < 64 ? Lerp(0, 255, (x + 0.5) / 64) : 255;
         return Argb(255, v, v, v);
       },
       Row(5, 0, 96, 7)},
      {"three-stop gradient with wrap",
       [&](D2dFixture& f) {
         auto b = Gradient(f, {{0, {1, 0, 0, 1}}, {0.5f, {0, 1, 0, 1}}, {1, {0, 0, 1, 1}}}, 0, 32, D2D1_EXTEND_MODE_WRAP);
         f.ctx->FillRectangle(&all, b.Get());
       },
       [](int x, int) {
         // The gradient repeats every 32 pixels. At x = 35 the position is 35.5 / 32 = 1.109,
         // which wraps to 0.109; that is 0.219 of the way from red to green, so red is 199 and
         // green 56.
         const double t = std::fmod((x + 0.5) / 32.0, 1.0);
         if (t < 0.5) return Argb(255, Lerp(255, 0, t * 2), Lerp(0, 255, t * 2), 0);
         return Argb(255, 0, Lerp(255, 0, (t - 0.5) * 2), Lerp(0, 255, (t - 0.5) * 2));
       },
       Row(3, 0, 96, 5)},
      {"scaled bitmap brush with wrap",
       [&](D2dFixture& f) {
         std::vector<std::uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
         auto bmp = f.Bitmap(2, 2, &px);
         D2D1_BITMAP_BRUSH_PROPERTIES1 bp{D2D1_EXTEND_MODE_WRAP, D2D1_EXTEND_MODE_WRAP,
                                          D2D1_INTERPOLATION_MODE_NEAREST_NEIGHBOR};
         vp::ComPtr<ID2D1BitmapBrush1> b;
         f.ctx->CreateBitmapBrush(bmp.Get(), &bp, nullptr, b.GetAddressOf());
         // Each texel of the 2 x 2 bitmap covers 4 x 4 pixels and the pattern repeats every 8.
         // Pixel (41, 22) is in cell (10, 5), which is column 0 and row 1 of the bitmap: blue.
         D2D1_MATRIX_3X2_F s = D2D1::Scale(4, 4);
         b->SetTransform(&s);
         f.ctx->FillRectangle(&all, b.Get());
       },
       [](int x, int y) {
         const std::uint32_t px[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
         return px[((y / 4) % 2) * 2 + (x / 4) % 2];
       },
       {{0, 0}, {5, 1}, {2, 6}, {7, 7}, {9, 0}, {13, 13}, {41, 22}}},
      {"round join",
       [&](D2dFixture& f) {
         vp::ComPtr<ID2D1PathGeometry> g;
         f.factory->CreatePathGeometry(g.GetAddressOf());
         vp::ComPtr<ID2D1GeometrySink> s;
         g->Open(s.GetAddressOf());
         s->BeginFigure({20, 50}, D2D1_FIGURE_BEGIN_HOLLOW);
         s->AddLine({50, 50});
         s->AddLine({50, 20});
         s->EndFigure(D2D1_FIGURE_END_OPEN);
         s->Close();
         D2D1_STROKE_STYLE_PROPERTIES1 p = D2D1::StrokeStyleProperties1();
         // The join has radius 5 around (50, 50). The centre of pixel (52, 52) is 3.5 away and
         // must be filled; that of (54, 54) is 6.4 away and must stay empty, though a miter
         // reaching to (55, 55) would cover it.
         p.lineJoin = D2D1_LINE_JOIN_ROUND;
         vp::ComPtr<ID2D1StrokeStyle1> st;
         f.factory->CreateStrokeStyle(&p, nullptr, 0, st.GetAddressOf());
         f.ctx->DrawGeometry(g.Get(), f.Solid({0, 0, 0, 1}).Get(), 10, st.Get());
       },
       // Inside the rounded corner filled; the miter's tip beyond the radius empty.
       [](int x, int) { return x == 52 ? 0xFF000000u : 0u; },
       {{52, 52}, {54, 54}}},
      {"dashes",
       [&](D2dFixture& f) {
         D2D1_STROKE_STYLE_PROPERTIES1 p = D2D1::StrokeStyleProperties1();
         p.dashStyle = D2D1_DASH_STYLE_DASH;
         vp::ComPtr<ID2D1StrokeStyle1> st;
         f.factory->CreateStrokeStyle(&p, nullptr, 0, st.GetAddressOf());
         // A width of 2 around y = 10 fills rows 9 and 10 exactly, so row 9 has no partly covered
         // pixels. The sample points 1, 5, 9 and so on hit each dash and each gap once, away from
         // their ends.
         f.ctx->DrawLine({0, 10}, {96, 10}, f.Solid({0, 0, 0, 1}).Get(), 2, st.Get());
       },
       // Dash and gap of twice the width each.
       [](int x, int) { return (x / 4) % 2 == 0 ? 0xFF000000u : 0u; },
       Row(9, 1, 96, 4)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps targets and context state from leaking into the next one.
    D2dFixture f;
    // Never cleared by the test: the references' 0 outside a shape relies on a new bitmap starting
    // out transparent.
    auto target = f.Bitmap(96, 64);
    f.ctx->SetTarget(target.Get());
    f.ctx->BeginDraw();
    c.draw(f);
    // The drawing calls return nothing; a failure in one of them shows up here.
    ASSERT_EQ(f.ctx->EndDraw(), S_OK);
    for (auto [x, y] : c.points) EXPECT_TRUE(Near(D2dFixture::Px(target.Get(), x, y), c.want(x, y))) << x << "," << y;
  }
}

TEST(D2dDraw, CompositeModesOfDrawImage) {
  // Destination: blue at alpha 0.5 on the left half; source: red at alpha 0.5 on the top half.
  struct Mode {
    D2D1_COMPOSITE_MODE mode;
    float fs_da0, fd_sa0;  // unused marker
  };
  const float sa = 128 / 255.0f, da = 128 / 255.0f;
  // Works out the expected pixel from the Porter-Duff formula, source times fs plus destination
  // times fd, on premultiplied values. s and d tell whether source and destination have colour at
  // that point.
  auto ref = [&](D2D1_COMPOSITE_MODE m, bool s, bool d) {
    const float a_s = s ? sa : 0, a_d = d ? da : 0;
    float fs = 1, fd = 1 - a_s;
    switch (m) {
      case D2D1_COMPOSITE_MODE_SOURCE_OVER: fs = 1, fd = 1 - a_s; break;
      case D2D1_COMPOSITE_MODE_DESTINATION_OVER: fs = 1 - a_d, fd = 1; break;
      case D2D1_COMPOSITE_MODE_SOURCE_IN: fs = a_d, fd = 0; break;
      case D2D1_COMPOSITE_MODE_DESTINATION_OUT: fs = 0, fd = 1 - a_s; break;
      case D2D1_COMPOSITE_MODE_XOR: fs = 1 - a_d, fd = 1 - a_s; break;
      case D2D1_COMPOSITE_MODE_PLUS: fs = 1, fd = 1; break;
      case D2D1_COMPOSITE_MODE_SOURCE_COPY: fs = 1, fd = 0; break;
      default: break;
    }
    // Red comes from the source alone and blue from the destination alone, so each needs one term.
    // For source-over where both lie, red is 128, blue 128 x 0.498 = 64 and alpha 192.
    const float r = a_s * fs, b = a_d * fd, a = a_s * fs + a_d * fd;
    // The limit matters for the plus mode, where the two alphas of 128 add up to 256.
    auto q = [](float v) { return int(std::lround(std::min(1.0f, v) * 255)); };
    return Argb(q(a), q(r), 0, q(b));
  };
  for (D2D1_COMPOSITE_MODE m : {D2D1_COMPOSITE_MODE_SOURCE_OVER, D2D1_COMPOSITE_MODE_DESTINATION_OVER,
                                D2D1_COMPOSITE_MODE_SOURCE_IN, D2D1_COMPOSITE_MODE_DESTINATION_OUT,
                                D2D1_COMPOSITE_MODE_XOR, D2D1_COMPOSITE_MODE_PLUS, D2D1_COMPOSITE_MODE_SOURCE_COPY}) {
    SCOPED_TRACE(int(m));
    D2dFixture f;
    std::vector<std::uint32_t> src(16 * 16, 0), dst(16 * 16, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        if (y < 8) src[y * 16 + x] = Argb(128, 128, 0, 0);
        if (x < 8) dst[y * 16 + x] = Argb(128, 0, 0, 128);
      }
    // The source spans the whole target, with a transparent lower half. Modes that drop the
    // destination, such as source-in and source-copy, must therefore empty the lower left quarter
    // too.
    auto source = f.Bitmap(16, 16, &src);
    auto target = f.Bitmap(16, 16, &dst);
    f.ctx->SetTarget(target.Get());
    f.ctx->BeginDraw();
    f.ctx->DrawImage(source.Get(), nullptr, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, m);
    ASSERT_EQ(f.ctx->EndDraw(), S_OK);
    // One point for each quarter: both images, source only, destination only, neither.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{2, 2}, {12, 2}, {2, 12}, {12, 12}})
      EXPECT_TRUE(Near(D2dFixture::Px(target.Get(), x, y), ref(m, y < 8, x < 8), 2)) << x << "," << y;
  }
}

// Records the figures a geometry gives.
class RecordingSink : public vp::ComObject<RecordingSink, ID2D1SimplifiedGeometrySink> {
 public:
  void SetFillMode(D2D1_FILL_MODE) override {}
  void SetSegmentFlags(D2D1_PATH_SEGMENT) override {}
  // Keeps the start point as the first entry, so the list holds the whole polyline.
  void BeginFigure(D2D1_POINT_2F p, D2D1_FIGURE_BEGIN) override { figures.push_back({p}); }
  // Appends to the latest figure, so BeginFigure must have been called before.
  void AddLines(const D2D1_POINT_2F* p, UINT32 n) override { figures.back().insert(figures.back().end(), p, p + n); }
  // Curves are counted but not stored; the points describe the full outline only while this count
  // is 0.
  void AddBeziers(const D2D1_BEZIER_SEGMENT*, UINT32 n) override { beziers += n; }
  void EndFigure(D2D1_FIGURE_END e) override { closed.push_back(e == D2D1_FIGURE_END_CLOSED); }
  HRESULT Close() override { return S_OK; }
  std::vector<std::vector<D2D1_POINT_2F>> figures;
  std::vector<bool> closed;
  UINT32 beziers = 0;
};

// Distance from p to the segment from a to b. The projection is clamped to the ends: for p = (3,
// 4) and a segment from (0, 0) to (2, 0), t = 1.5 becomes 1 and the distance is measured to (2,
// 0). A segment of no length takes t = 0, which avoids dividing by zero.
double SegDist(D2D1_POINT_2F p, D2D1_POINT_2F a, D2D1_POINT_2F b) {
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

TEST(D2dGeometry, FlattenedCircleWithinTolerance) {
  D2dFixture f;
  // 0.5522847 times the radius is the control distance with which a cubic curve follows a quarter
  // circle closely. The comparison below is against these curves, not the true circle, so their
  // small error does not count.
  const float r = 100, k = 0.5522847f * r, c = 120;
  vp::ComPtr<ID2D1PathGeometry> g;
  f.factory->CreatePathGeometry(g.GetAddressOf());
  vp::ComPtr<ID2D1GeometrySink> s;
  g->Open(s.GetAddressOf());
  const D2D1_BEZIER_SEGMENT arcs[4] = {{{c + k, c - r}, {c + r, c - k}, {c + r, c}},
                                       {{c + r, c + k}, {c + k, c + r}, {c, c + r}},
                                       {{c - k, c + r}, {c - r, c + k}, {c - r, c}},
                                       {{c - r, c - k}, {c - k, c - r}, {c, c - r}}};
  s->BeginFigure({c, c - r}, D2D1_FIGURE_BEGIN_FILLED);
  s->AddBeziers(arcs, 4);
  s->EndFigure(D2D1_FIGURE_END_CLOSED);
  ASSERT_EQ(s->Close(), S_OK);
  RecordingSink sink;
  // The lines option must turn curves into line segments that stay within 0.25 of them, which is
  // why the sink may see no curve at all.
  ASSERT_EQ(g->Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION_LINES, nullptr, 0.25f, &sink), S_OK);
  ASSERT_EQ(sink.figures.size(), 1u);
  EXPECT_EQ(sink.beziers, 0u);
  const auto& pts = sink.figures[0];
  EXPECT_LT(pts.size(), 400u);  // flattening, not sampling
  D2D1_POINT_2F prev{c, c - r};
  double worst = 0;
  for (const auto& b : arcs) {
    // Walks each arc in 401 samples of the cubic's own formula and takes the distance to the
    // nearest segment. The largest of these distances is the flattening error.
    for (int i = 0; i <= 400; ++i) {
      const double t = i / 400.0, u = 1 - t;
      D2D1_POINT_2F p{float(u * u * u * prev.x + 3 * u * u * t * b.point1.x + 3 * u * t * t * b.point2.x + t * t * t * b.point3.x),
                      float(u * u * u * prev.y + 3 * u * u * t * b.point1.y + 3 * u * t * t * b.point2.y + t * t * t * b.point3.y)};
      double best = 1e9;
      // Only segments between listed points are measured. The edge implied by closing the figure
      // is not among them, so the points themselves have to lead back to the top.
      for (std::size_t j = 0; j + 1 < pts.size(); ++j) best = std::min(best, SegDist(p, pts[j], pts[j + 1]));
      worst = std::max(worst, best);
    }
    // An arc stores no start point, so the end of this one is carried over to the next.
    prev = b.point3;
  }
  EXPECT_LE(worst, 0.25);
}

TEST(D2dGeometry, TransformedPathBounds) {
  D2dFixture f;
  vp::ComPtr<ID2D1PathGeometry> g;
  f.factory->CreatePathGeometry(g.GetAddressOf());
  vp::ComPtr<ID2D1GeometrySink> s;
  g->Open(s.GetAddressOf());
  s->BeginFigure({0, 0}, D2D1_FIGURE_BEGIN_FILLED);
  s->AddLine({40, 0});
  s->AddLine({0, 10});
  s->EndFigure(D2D1_FIGURE_END_CLOSED);
  s->Close();
  // A quarter turn, then a move: x' = -y + 100, y' = x + 50.
  D2D1_MATRIX_3X2_F m = D2D1::Multiply(D2D1::Rotation(90), D2D1::Translation(100, 50));
  vp::ComPtr<ID2D1TransformedGeometry> t;
  // The corners (0, 0), (40, 0) and (0, 10) land on (100, 50), (100, 90) and (90, 50), which gives
  // the bounds 90, 50, 100, 90 below. With the two matrices swapped, the move would be turned as
  // well.
  ASSERT_EQ(f.factory->CreateTransformedGeometry(g.Get(), &m, t.GetAddressOf()), S_OK);
  D2D1_RECT_F b{};
  ASSERT_EQ(t->GetBounds(nullptr, &b), S_OK);
  EXPECT_NEAR(b.left, 90, 1e-3);
  EXPECT_NEAR(b.top, 50, 1e-3);
  EXPECT_NEAR(b.right, 100, 1e-3);
  EXPECT_NEAR(b.bottom, 90, 1e-3);
  // A second open of a closed path is refused.
  vp::ComPtr<ID2D1GeometrySink> again;
  EXPECT_EQ(g->Open(again.GetAddressOf()), D2DERR_WRONG_STATE);
}

TEST(D2dDraw, TwoTargetsBoundInTurnKeepTheirContent) {
  D2dFixture f;
  auto a = f.Bitmap(8, 8), b = f.Bitmap(8, 8);
  f.ctx->BeginDraw();
  f.ctx->SetTarget(a.Get());
  D2D1_COLOR_F red{1, 0, 0, 1}, green{0, 1, 0, 1};
  f.ctx->Clear(&red);
  f.ctx->SetTarget(b.Get());
  f.ctx->Clear(&green);
  // Goes back to the first target within the same BeginDraw and EndDraw, without clearing it.
  // Pixel (5, 5) must still be red, and only the 2 x 2 corner turns blue.
  f.ctx->SetTarget(a.Get());
  D2D1_RECT_F corner{0, 0, 2, 2};
  f.ctx->FillRectangle(&corner, f.Solid({0, 0, 1, 1}).Get());
  ASSERT_EQ(f.ctx->EndDraw(), S_OK);
  EXPECT_EQ(D2dFixture::Px(a.Get(), 5, 5), 0xFFFF0000u);
  EXPECT_EQ(D2dFixture::Px(a.Get(), 0, 0), 0xFF0000FFu);
  EXPECT_EQ(D2dFixture::Px(b.Get(), 0, 0), 0xFF00FF00u);
}

// A source rectangle picks a part of the image; its top left lands at the offset
// (atlas parts drawn where they belong), nothing outside it is drawn.
TEST(D2dDraw, ImageSourceRectangleLandsAtTheOffset) {
  D2dFixture f;
  std::vector<std::uint32_t> px(8 * 8, 0xFF0000FFu);  // blue, a red 2 x 2 at (4, 4)
  for (int y = 4; y < 6; ++y)
    for (int x = 4; x < 6; ++x) px[y * 8 + x] = 0xFFFF0000u;
  auto src = f.Bitmap(8, 8, &px), dst = f.Bitmap(16, 16);
  f.ctx->BeginDraw();
  f.ctx->SetTarget(dst.Get());
  // Three by three pixels, of which the first two columns and rows are red and the rest blue.
  // Moved to (1, 2), they cover x 1 to 3 and y 2 to 4, so target pixel (3, 4) shows source pixel
  // (6, 6), which is blue.
  const D2D1_RECT_F part{4, 4, 7, 7};
  const D2D1_POINT_2F at{1, 2};
  f.ctx->DrawImage(src.Get(), &at, &part);
  ASSERT_EQ(f.ctx->EndDraw(), S_OK);
  struct Case {
    UINT32 x, y;
    std::uint32_t want;
  } cases[] = {{1, 2, 0xFFFF0000u}, {2, 3, 0xFFFF0000u}, {3, 4, 0xFF0000FFu}, {0, 2, 0u},
               {1, 1, 0u},          {4, 2, 0u},          {5, 6, 0u}};
  for (const Case& c : cases) EXPECT_EQ(D2dFixture::Px(dst.Get(), c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(D2dDraw, DrawingWithoutTargetOrLostDeviceReported) {
  D2dFixture f;
  f.ctx->BeginDraw();
  D2D1_COLOR_F c{1, 1, 1, 1};
  f.ctx->Clear(&c);
  // Clear has no result of its own, so the missing target is reported here.
  EXPECT_EQ(f.ctx->EndDraw(), D2DERR_NOT_INITIALIZED);
  auto t = f.Bitmap(4, 4);
  f.ctx->SetTarget(t.Get());
  f.device->MarkLost();
  f.ctx->BeginDraw();
  f.ctx->Clear(&c);
  // The second round must give the lost device's code and not repeat the error of the first round.
  EXPECT_EQ(f.ctx->EndDraw(), D2DERR_RECREATE_TARGET);
}

// Bitmaps on textures of the graphics layer.
class D2dTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    D3D_FEATURE_LEVEL level{};
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                d3d.GetAddressOf(), &level, immediate.GetAddressOf()),
              S_OK);
    vp::ComPtr<IDXGIDevice3> dxgi;
    // The 2D device is created on this interface of the same graphics device, so that both work on
    // the same textures and a bitmap can be laid over one of them.
    ASSERT_EQ(d3d->QueryInterface(IDXGIDevice3::Iid, reinterpret_cast<void**>(dxgi.GetAddressOf())), S_OK);
    D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                      reinterpret_cast<void**>(factory.GetAddressOf()));
    ASSERT_EQ(factory->CreateDevice(dxgi.Get(), device.GetAddressOf()), S_OK);
    device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, ctx.GetAddressOf());
  }
  vp::ComPtr<ID3D11Texture2D> Texture(UINT w, UINT h, std::uint32_t fill) {
    std::vector<std::uint32_t> px(w * h, fill);
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w, d.Height = h, d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    // The tests bind these textures as render targets, both through a 2D bitmap and through a
    // view.
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA init{px.data(), w * 4, 0};
    vp::ComPtr<ID3D11Texture2D> t;
    d3d->CreateTexture2D(&d, &init, t.GetAddressOf());
    return t;
  }
  // Returns the texture's pixels as the graphics device holds them, row by row without padding, so
  // that pixel (x, y) is at y * width + x. It goes past the 2D layer, which lets tests compare the
  // two.
  std::vector<std::uint32_t> Read(ID3D11Texture2D* t) {
    D3D11_TEXTURE2D_DESC d;
    t->GetDesc(&d);
    // The CPU can't map the texture itself, so a staging copy of the same size and format is read.
    // A staging texture may have no bind flags.
    d.Usage = D3D11_USAGE_STAGING, d.BindFlags = 0, d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    vp::ComPtr<ID3D11Texture2D> s;
    d3d->CreateTexture2D(&d, nullptr, s.GetAddressOf());
    immediate->CopyResource(s.Get(), t);
    D3D11_MAPPED_SUBRESOURCE m{};
    immediate->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m);
    std::vector<std::uint32_t> out(d.Width * d.Height);
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(&out[y * d.Width], static_cast<const std::uint8_t*>(m.pData) + y * m.RowPitch, d.Width * 4);
    immediate->Unmap(s.Get(), 0);
    return out;
  }
  vp::ComPtr<ID3D11Device> d3d;
  vp::ComPtr<ID3D11DeviceContext> immediate;
  vp::ComPtr<ID2D1Factory> factory;
  vp::ComPtr<ID2D1Device> device;
  vp::ComPtr<ID2D1DeviceContext> ctx;
};

TEST_F(D2dTexture, BitmapOnTextureDrawsOverItsPixels) {
  auto tex = Texture(16, 8, 0xFF0000FF);
  vp::ComPtr<ID2D1Bitmap1> b;
  D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
  ASSERT_EQ(ctx->CreateBitmapFromDxgiSurface(tex.Get(), &p, b.GetAddressOf()), S_OK);
  ctx->SetTarget(b.Get());
  ctx->BeginDraw();
  D2D1_RECT_F r{0, 0, 2, 2};
  D2D1_COLOR_F red{1, 0, 0, 1};
  vp::ComPtr<ID2D1SolidColorBrush> brush;
  ctx->CreateSolidColorBrush(&red, nullptr, brush.GetAddressOf());
  ctx->FillRectangle(&r, brush.Get());
  ASSERT_EQ(ctx->EndDraw(), S_OK);
  // Read on the device after EndDraw, so the drawing must have reached the texture by then.
  auto px = Read(tex.Get());
  EXPECT_EQ(px[0], 0xFFFF0000u);             // row 0 on top
  EXPECT_EQ(px[5 * 16 + 9], 0xFF0000FFu);    // the texture's own pixels stay
}

// The layer keeps a copy of a texture's pixels between drawings; whatever the
// graphics device writes into the texture meanwhile must reach the next one.
TEST_F(D2dTexture, DeviceWritesBetweenDrawingsReachTheBitmap) {
  const std::uint32_t kBlue = 0xFF0000FF, kWritten = 0xFF00FF00, kRed = 0xFFFF0000;
  struct Case {
    const char* name;
    // Turns the whole texture green through the graphics device, without the 2D layer taking part.
    std::function<void(ID3D11Texture2D*)> write;
  } cases[] = {
      {"clear of a render-target view",
       [this](ID3D11Texture2D* t) {
         vp::ComPtr<ID3D11RenderTargetView> v;
         ASSERT_EQ(d3d->CreateRenderTargetView(t, nullptr, v.GetAddressOf()), S_OK);
         const float green[4] = {0, 1, 0, 1};
         immediate->ClearRenderTargetView(v.Get(), green);
       }},
      {"update", [this](ID3D11Texture2D* t) {
         std::vector<std::uint32_t> px(16 * 8, 0xFF00FF00);
         immediate->UpdateSubresource(t, 0, nullptr, px.data(), 16 * 4, 0);
       }},
      {"copy from another texture", [this](ID3D11Texture2D* t) {
         immediate->CopyResource(t, Texture(16, 8, 0xFF00FF00).Get());
       }},
      {"draw into it", [this](ID3D11Texture2D* t) {
         // Needs no vertex buffer: the vertex numbers 0, 1 and 2 give the corners (-1, -1), (3,
         // -1) and (-1, 3), a single triangle that covers the whole viewport.
         const char* vs = R"(#version 450 core
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4 - 1, float(gl_VertexID >> 1) * 4 - 1, 0.5, 1); })";
         const char* ps = R"(#version 450 core
layout(location = 0) out vec4 o;
void main() { o = vec4(0, 1, 0, 1); })";
         vp::ComPtr<ID3D11VertexShader> vsh;
         vp::ComPtr<ID3D11PixelShader> psh;
         ASSERT_EQ(d3d->CreateVertexShader(vs, std::strlen(vs), nullptr, vsh.GetAddressOf()), S_OK);
         ASSERT_EQ(d3d->CreatePixelShader(ps, std::strlen(ps), nullptr, psh.GetAddressOf()), S_OK);
         vp::ComPtr<ID3D11RenderTargetView> v;
         ASSERT_EQ(d3d->CreateRenderTargetView(t, nullptr, v.GetAddressOf()), S_OK);
         D3D11_RASTERIZER_DESC rd{};
         // With culling off, the triangle is drawn whichever way round its corners run.
         rd.FillMode = D3D11_FILL_SOLID, rd.CullMode = D3D11_CULL_NONE;
         vp::ComPtr<ID3D11RasterizerState> rs;
         ASSERT_EQ(d3d->CreateRasterizerState(&rd, rs.GetAddressOf()), S_OK);
         ID3D11RenderTargetView* r = v.Get();
         immediate->OMSetRenderTargets(1, &r, nullptr);
         const D3D11_VIEWPORT port{0, 0, 16, 8, 0, 1};
         immediate->RSSetViewports(1, &port);
         immediate->RSSetState(rs.Get());
         immediate->VSSetShader(vsh.Get(), nullptr, 0);
         immediate->PSSetShader(psh.Get(), nullptr, 0);
         immediate->IASetInputLayout(nullptr);
         immediate->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
         immediate->Draw(3, 0);
         // Takes the texture off the pipeline again, so it is not still bound as output when the
         // 2D layer uses it next.
         immediate->OMSetRenderTargets(0, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tex = Texture(16, 8, kBlue);
    vp::ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    ASSERT_EQ(ctx->CreateBitmapFromDxgiSurface(tex.Get(), &p, b.GetAddressOf()), S_OK);
    vp::ComPtr<ID2D1SolidColorBrush> red;
    const D2D1_COLOR_F r{1, 0, 0, 1};
    ctx->CreateSolidColorBrush(&r, nullptr, red.GetAddressOf());
    // Draws a red 2 x 2 square at the top without clearing, so the rest of the result shows which
    // pixels the layer started from. The target is unbound afterwards.
    auto fill = [&](float left) {
      ctx->SetTarget(b.Get());
      ctx->BeginDraw();
      const D2D1_RECT_F rect{left, 0, left + 2, 2};
      ctx->FillRectangle(&rect, red.Get());
      ASSERT_EQ(ctx->EndDraw(), S_OK);
      ctx->SetTarget(nullptr);
    };
    // The first drawing and the read after it make the layer take its copy of the blue texture;
    // without them there would be no old copy for the write to outdate.
    fill(0);
    EXPECT_EQ(D2dFixture::Px(b.Get(), 9, 5), kBlue);
    c.write(tex.Get());
    // Read through the layer, then drawn over and read on the device.
    EXPECT_EQ(D2dFixture::Px(b.Get(), 9, 5), kWritten);
    // Drawn at x = 4, clear of the first square, so that pixel 0 can tell the device's green from
    // the earlier red.
    fill(4);
    auto px = Read(tex.Get());
    EXPECT_EQ(px[0], kWritten);  // the device's write, not the layer's older red
    EXPECT_EQ(px[4], kRed);
    EXPECT_EQ(px[5 * 16 + 9], kWritten);
  }
}

// A drawing sends only what it changed to the texture: whatever it drew,
// under any transform, the texture ends equal to the bitmap's pixels.
TEST_F(D2dTexture, TextureHoldsEveryDrawnPixel) {
  struct Case {
    const char* name;
    D2D1_MATRIX_3X2_F transform;
    std::function<void(ID2D1DeviceContext*, ID2D1SolidColorBrush*)> draw;
  };
  // Opens a path, lets the callback add its figures and closes it. The callback must begin and end
  // its own figures and leave Close to this helper.
  auto path = [this](std::function<void(ID2D1GeometrySink*)> figure) {
    vp::ComPtr<ID2D1PathGeometry1> g;
    factory->CreatePathGeometry(g.GetAddressOf());
    vp::ComPtr<ID2D1GeometrySink> sink;
    g->Open(sink.GetAddressOf());
    figure(sink.Get());
    sink->Close();
    return g;
  };
  auto spike = path([](ID2D1GeometrySink* k) {
    k->BeginFigure({10, 40}, D2D1_FIGURE_BEGIN_HOLLOW);
    k->AddLine({30, 20});
    k->AddLine({50, 40});  // a sharp join: its miter reaches far above the points
    k->EndFigure(D2D1_FIGURE_END_OPEN);
  });
  auto curve = path([](ID2D1GeometrySink* k) {
    k->BeginFigure({8, 50}, D2D1_FIGURE_BEGIN_FILLED);
    // The control points lie at y = 2, but the curve itself climbs only to y = 14, halfway along.
    // Its box and that of its control points differ.
    const D2D1_BEZIER_SEGMENT b{{8, 2}, {56, 2}, {56, 50}};
    k->AddBezier(&b);
    k->EndFigure(D2D1_FIGURE_END_CLOSED);
  });
  std::vector<std::uint32_t> checker(8 * 8);
  // Adding the row number i / 8 shifts the pattern by one in each row, which makes a checkerboard
  // and not stripes. One of the colours is half transparent, so what lies beneath also shows in
  // the result.
  for (int i = 0; i < 64; ++i) checker[i] = (i + i / 8) % 2 ? 0xFFFFFFFF : 0x80000080;
  vp::ComPtr<ID2D1Bitmap1> small;
  ctx->CreateBitmap({8, 8}, checker.data(), 32, nullptr, small.GetAddressOf());
  const Case cases[] = {
      {"mitered stroke", D2D1::IdentityMatrix(),
       [&](ID2D1DeviceContext* c, ID2D1SolidColorBrush* b) {
         vp::ComPtr<ID2D1StrokeStyle1> miter;
         D2D1_STROKE_STYLE_PROPERTIES1 p = D2D1::StrokeStyleProperties1();
         // The 90 degree join needs a miter of about 1.4 times the width, far below the limit of
         // 10, so the tip is kept. At width 6 it ends about 4.2 above the point, and the square
         // cap adds 3 before the start: both lie outside the box of the points.
         p.lineJoin = D2D1_LINE_JOIN_MITER, p.miterLimit = 10, p.startCap = D2D1_CAP_STYLE_SQUARE;
         factory->CreateStrokeStyle(&p, nullptr, 0, miter.GetAddressOf());
         c->DrawGeometry(spike.Get(), b, 6, miter.Get());
       }},
      {"rotated and scaled stroke", D2D1::Multiply(D2D1::Rotation(30, {32, 32}), D2D1::Scale(1.5f, 0.8f)),
       [&](ID2D1DeviceContext* c, ID2D1SolidColorBrush* b) { c->DrawGeometry(spike.Get(), b, 3, nullptr); }},
      {"rotated round-join stroke of a curve", D2D1::Rotation(20, {32, 32}),
       [&](ID2D1DeviceContext* c, ID2D1SolidColorBrush* b) {
         vp::ComPtr<ID2D1StrokeStyle1> round;
         D2D1_STROKE_STYLE_PROPERTIES1 p = D2D1::StrokeStyleProperties1();
         p.lineJoin = D2D1_LINE_JOIN_ROUND;
         factory->CreateStrokeStyle(&p, nullptr, 0, round.GetAddressOf());
         c->DrawGeometry(curve.Get(), b, 9, round.Get());
       }},
      {"filled curve", D2D1::IdentityMatrix(),
       [&](ID2D1DeviceContext* c, ID2D1SolidColorBrush* b) { c->FillGeometry(curve.Get(), b, nullptr); }},
      {"rotated bitmap", D2D1::Rotation(45, {32, 32}),
       [&](ID2D1DeviceContext* c, ID2D1SolidColorBrush*) {
         // The 24 x 24 square is centred on the point it turns about. At 45 degrees its corners
         // reach about 17 from there, beyond the 12 of the upright square, so an area taken from
         // the unturned rectangle would miss them.
         const D2D1_RECT_F to{20, 20, 44, 44};
         c->DrawBitmap(small.Get(), &to, 0.7f, D2D1_INTERPOLATION_MODE_LINEAR, nullptr);
       }},
      {"image past the edge", D2D1::IdentityMatrix(),
       [&](ID2D1DeviceContext* c, ID2D1SolidColorBrush*) {
         // Of the 8 x 8 image only columns 60 to 63 and rows 0 to 4 fall on the target. That
         // leaves 20 pixels, still above the 10 asked for below.
         const D2D1_POINT_2F at{60, -3};
         c->DrawImage(small.Get(), &at, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, D2D1_COMPOSITE_MODE_SOURCE_OVER);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tex = Texture(64, 64, 0xFF204060);
    vp::ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    ASSERT_EQ(ctx->CreateBitmapFromDxgiSurface(tex.Get(), &p, b.GetAddressOf()), S_OK);
    vp::ComPtr<ID2D1SolidColorBrush> brush;
    // At three-quarters alpha the result depends on the pixels beneath, so the layer must have
    // read the texture's own colour first.
    const D2D1_COLOR_F yellow{1, 1, 0, 0.75f};
    ctx->CreateSolidColorBrush(&yellow, nullptr, brush.GetAddressOf());
    ctx->SetTarget(b.Get());
    ctx->SetTransform(&c.transform);
    ctx->BeginDraw();
    c.draw(ctx.Get(), brush.Get());
    ASSERT_EQ(ctx->EndDraw(), S_OK);
    const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();
    // The context is shared by the cases, so the transform must not stay set for the next one.
    ctx->SetTransform(&identity);
    ctx->SetTarget(nullptr);
    const auto px = Read(tex.Get());
    int differing = 0, drawn = 0;
    for (UINT y = 0; y < 64; ++y)
      for (UINT x = 0; x < 64; ++x) {
        // The bitmap's view of the pixel serves as the reference. A drawn pixel that was not sent
        // on to the texture shows up as a difference.
        const std::uint32_t want = D2dFixture::Px(b.Get(), x, y);
        // Counts pixels that no longer have the fill colour; without this, a case that drew
        // nothing would pass.
        drawn += want != 0xFF204060;
        // The counter goes up for each difference, but just the first three are printed.
        if (px[y * 64 + x] != want && differing++ < 3)
          ADD_FAILURE() << "at " << x << "," << y << std::hex << ": 0x" << px[y * 64 + x] << " want 0x" << want;
      }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(drawn, 10);
  }
}

TEST_F(D2dTexture, OddWidthTargetUnskewed) {
  // A row of 33 pixels is 132 bytes, a length that row alignment may pad. If one side of a copy
  // ignored such padding, each row would start further off than the one before.
  auto tex = Texture(33, 9, 0);
  vp::ComPtr<ID2D1Bitmap1> b;
  ASSERT_EQ(ctx->CreateBitmapFromDxgiSurface(tex.Get(), nullptr, b.GetAddressOf()), S_OK);
  ctx->SetTarget(b.Get());
  ctx->BeginDraw();
  // A line one pixel wide down all 9 rows: a skewed copy would move it to another column in the
  // lower rows, which the checks of columns 9, 10 and 11 would catch.
  D2D1_RECT_F col{10, 0, 11, 9};
  D2D1_COLOR_F white{1, 1, 1, 1};
  vp::ComPtr<ID2D1SolidColorBrush> brush;
  ctx->CreateSolidColorBrush(&white, nullptr, brush.GetAddressOf());
  ctx->FillRectangle(&col, brush.Get());
  ASSERT_EQ(ctx->EndDraw(), S_OK);
  auto px = Read(tex.Get());
  for (int y = 0; y < 9; ++y) {
    EXPECT_EQ(px[y * 33 + 10], 0xFFFFFFFFu) << y;
    EXPECT_EQ(px[y * 33 + 11], 0u) << y;
    EXPECT_EQ(px[y * 33 + 9], 0u) << y;
  }
}

}  // namespace
