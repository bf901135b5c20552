// Inline vector drawings (tokens, figures, bounds, inline metrics) and the glyph
// renderer (metrics of single glyphs, turned runs, where outlines go), on the
// 2D layer's CPU factory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "artfont/glyph_renderer.h"
#include "artfont/inline_drawing.h"

using namespace ArtCanvas;

namespace {

// Records every figure call of a parse.
class RecordingSink final : public ID2D1GeometrySink {
 public:
  // The sink sits on the stack of each test, so reference counting is a matter of form: Release
  // deletes nothing.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void SetFillMode(D2D1_FILL_MODE) override {}
  void SetSegmentFlags(D2D1_PATH_SEGMENT) override {}
  void BeginFigure(D2D1_POINT_2F p, D2D1_FIGURE_BEGIN b) override {
    calls.push_back(std::string(b == D2D1_FIGURE_BEGIN_FILLED ? "begin " : "hollow ") + P(p));
  }
  void AddLines(const D2D1_POINT_2F* p, UINT32 n) override {
    // One entry per point, so a polyline looks the same whether it arrives in one call or in
    // several.
    for (UINT32 i = 0; i < n; ++i) AddLine(p[i]);
  }
  void AddBeziers(const D2D1_BEZIER_SEGMENT* b, UINT32 n) override {
    for (UINT32 i = 0; i < n; ++i) AddBezier(&b[i]);
  }
  void EndFigure(D2D1_FIGURE_END e) override { calls.push_back(e == D2D1_FIGURE_END_CLOSED ? "end closed" : "end open"); }
  HRESULT Close() override { return S_OK; }
  void AddLine(D2D1_POINT_2F p) override { calls.push_back("line " + P(p)); }
  void AddBezier(const D2D1_BEZIER_SEGMENT* b) override {
    calls.push_back("bezier " + P(b->point1) + " " + P(b->point2) + " " + P(b->point3));
  }
  void AddQuadraticBezier(const D2D1_QUADRATIC_BEZIER_SEGMENT*) override { calls.push_back("quadratic"); }
  // %g prints whole numbers without a decimal part, so the expected strings can say 100,0. It
  // keeps six significant digits.
  static std::string P(D2D1_POINT_2F p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,%g", p.x, p.y);
    return buf;
  }
  std::vector<std::string> calls;
};

struct DrawingCase {
  const char* name;
  const char* commands;
  std::uint32_t level;
  std::vector<std::string> calls;
  // The order of AcPathData::bounds: 0 and 1 are the x range, 2 and 3 the y range.
  float minX, maxX, minY, maxY;
};

TEST(ArtTextDrawing, ParsesFiguresAndBounds) {
  // Coordinates are divided by 2 to the power level - 1: at level 3, 100 / 4 = 25. Level 40 is
  // held to 31, and 1073741824 is 2 to the 30th, so it comes out as 1. After a missing or
  // half-read move the figure begins at 0,0, yet the bounds hold the line's end alone. The n row
  // is the opposite case, where 9,9 widens the bounds without producing a call.
  const DrawingCase cases[] = {
      {"square", "m 0 0 l 100 0 100 100 0 100", 1,
       {"begin 0,0", "line 100,0", "line 100,100", "line 0,100", "end closed"}, 0, 100, 0, 100},
      {"square level 2", "m 0 0 l 100 0 100 100 0 100", 2,
       {"begin 0,0", "line 50,0", "line 50,50", "line 0,50", "end closed"}, 0, 50, 0, 50},
      {"square level 3", "m 0 0 l 100 0 100 100 0 100", 3,
       {"begin 0,0", "line 25,0", "line 25,25", "line 0,25", "end closed"}, 0, 25, 0, 25},
      {"whole bezier", "m 0 0 b 10 0 20 10 20 20", 1, {"begin 0,0", "bezier 10,0 20,10 20,20", "end closed"}, 0, 20, 0,
       20},
      {"partial bezier", "m 0 0 b 10 0 20 10", 1, {}, 0, 0, 0, 0},
      {"line without move", "l 10 10", 1, {"begin 0,0", "line 10,10", "end closed"}, 10, 10, 10, 10},
      {"half-read point", "m 10 x 20 l 30 40", 1, {"begin 0,0", "line 30,40", "end closed"}, 30, 30, 40, 40},
      {"second move closes", "m 0 0 l 10 0 10 10 m 20 20 l 30 20", 1,
       {"begin 0,0", "line 10,0", "line 10,10", "end closed", "begin 20,20", "line 30,20", "end closed"}, 0, 30, 0, 20},
      {"level 0 counts as 1", "m 0 0 l 8 8", 0, {"begin 0,0", "line 8,8", "end closed"}, 0, 8, 0, 8},
      {"level 40 counts as 31", "m 0 0 l 1073741824 0", 40, {"begin 0,0", "line 1,0", "end closed"}, 0, 1, 0, 0},
      {"n moves without closing", "m 0 0 l 5 0 n 9 9 l 9 0", 1,
       {"begin 0,0", "line 5,0", "line 9,0", "end closed"}, 0, 9, 0, 9},
      {"quadratic ignored", "m 0 0 q 5 5 l 1 1", 1, {"begin 0,0", "line 1,1", "end closed"}, 0, 1, 0, 1},
      {"numbers before any command", "5 5 m 1 2 l 3 4", 1, {"begin 1,2", "line 3,4", "end closed"}, 1, 3, 2, 4},
      {"commas are no decimal sign", "m 0 0 l 1,5 2", 1, {"begin 0,0", "line 5,2", "end closed"}, 0, 5, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcPathData d;
    d.commandText = c.commands;
    d.level = c.level;
    RecordingSink sink;
    d.geometrySink = &sink;
    // True for odd input as well; commands that cannot be used are skipped, not reported.
    EXPECT_TRUE(ParseDrawing(d));
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_FLOAT_EQ(d.bounds[0], c.minX);
    EXPECT_FLOAT_EQ(d.bounds[1], c.maxX);
    EXPECT_FLOAT_EQ(d.bounds[2], c.minY);
    EXPECT_FLOAT_EQ(d.bounds[3], c.maxY);
    // The advance is the width of the box, not its right edge: for the row whose x range is 10 to
    // 10 it is 0.
    EXPECT_FLOAT_EQ(d.advanceWidth, c.maxX - c.minX);
  }
}

TEST(ArtTextDrawing, SplineClosesWithThreeRepeatedPoints) {
  // Four points come from the text, and the c repeats the first three of them, which closes the
  // curve: 4 + 3 = 7.
  const auto tokens = TokenizeDrawing("m 0 0 s 100 0 100 100 0 100 c");
  ASSERT_EQ(tokens.size(), 7u);
  const float want[7][2] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}, {100, 0}, {100, 100}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(tokens[i].kind, i == 0 ? kDrawMove : kDrawSpline) << i;
    EXPECT_FLOAT_EQ(tokens[i].x, want[i][0]) << i;
    EXPECT_FLOAT_EQ(tokens[i].y, want[i][1]) << i;
  }
  AcPathData d;
  d.commandText = "m 0 0 s 100 0 100 100 0 100 c";
  RecordingSink sink;
  d.geometrySink = &sink;
  ParseDrawing(d);
  // Four overlapping groups, one figure. The first group (0,0) (100,0) (100,100) (0,100) in whole steps:
  // x: d01 33, d12 0, d23 -33; y: d01 0, d12 33, d23 0; halvings round down (-33 / 2 gives -17).
  ASSERT_EQ(sink.calls.size(), 6u);
  // The curve starts near the second point, moved by half of d12 - d01: x is 100 + (0 - 33) / 2 =
  // 83, y is 0 + 33 / 2 = 16. Seven tokens make 7 - 3 = 4 groups, so the record holds a begin,
  // four curves and an end.
  EXPECT_EQ(sink.calls[0], "begin 83,16");
  // The control points are the second point plus d12, (100, 33), and the third minus d12, (100,
  // 67). The end is the third point plus half of d23 - d12: 100 - 17 = 83 on both axes.
  EXPECT_EQ(sink.calls[1], "bezier 100,33 100,67 83,83");
  EXPECT_EQ(sink.calls.back(), "end closed");
  // "c" without a spline before it is ignored.
  EXPECT_EQ(TokenizeDrawing("m 0 0 l 5 5 c").size(), 2u);
}

TEST(ArtTextDrawing, ParseWithoutSinkStillMeasures) {
  AcPathData d;
  d.commandText = "m 0 -50 l 20 -50";
  // Scales x only: 20 becomes 40 while y stays at -50.
  d.baseScaleX = 2.0;
  ASSERT_TRUE(ParseDrawing(d));
  EXPECT_FLOAT_EQ(d.bounds[0], 0);
  EXPECT_FLOAT_EQ(d.bounds[1], 40);
  EXPECT_FLOAT_EQ(d.bounds[2], -50);
  EXPECT_DOUBLE_EQ(d.effectiveScaleX, 2.0);
  EXPECT_FLOAT_EQ(d.advanceWidth, 40);
}

class ArtTextInline : public ::testing::Test {
 protected:
  ArtTextInline() {
    D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                      reinterpret_cast<void**>(factory.GetAddressOf()));
  }
  // Builds an inline object for one drawing and asks it for its size. The object is given a plain
  // pointer, so d is declared first and thereby outlives it.
  DWRITE_INLINE_OBJECT_METRICS Metrics(const char* commands, ID2D1Factory* f) {
    auto d = std::make_shared<AcPathData>();
    d->commandText = commands;
    vp::ComPtr<AcInlineObj> o = new AcInlineObj(d.get(), f);
    DWRITE_INLINE_OBJECT_METRICS m{};
    EXPECT_EQ(o->GetMetrics(&m), S_OK);
    return m;
  }
  vp::ComPtr<ID2D1Factory> factory;
};

TEST_F(ArtTextInline, ReservesTheDrawingsBox) {
  // The height is the reach above the baseline, not the box height: the square lies at y 0 to 100,
  // below the baseline, and reserves 0, while a line at -50 reserves 50. Empty or unreadable text
  // reserves nothing.
  struct Case {
    const char* commands;
    float width, height;
  } cases[] = {{"m 0 0 l 100 0 100 100 0 100", 100, 0}, {"m 0 -50 l 20 -50", 20, 50}, {"", 0, 0}, {"x y z", 0, 0}};
  for (auto& c : cases) {
    auto m = Metrics(c.commands, factory.Get());
    EXPECT_FLOAT_EQ(m.width, c.width) << c.commands;
    EXPECT_FLOAT_EQ(m.height, c.height) << c.commands;
    EXPECT_FLOAT_EQ(m.baseline, 0.0f);
    EXPECT_EQ(m.supportsSideways, 0);
  }
  // Without a factory the drawing is still measured, only no figures are kept.
  EXPECT_FLOAT_EQ(Metrics("m 0 -50 l 20 -50", nullptr).height, 50.0f);
}

TEST_F(ArtTextInline, ParsesOnceAndKeepsItsFigures) {
  auto d = std::make_shared<AcPathData>();
  d->commandText = "m 0 0 l 10 0 10 10";
  vp::ComPtr<AcInlineObj> o = new AcInlineObj(d.get(), factory.Get());
  // Draw with an effect of a drawing run parses; a text run's effect does not.
  vp::ComPtr<ArtFontDrawingEffect> text = new ArtFontDrawingEffect(factory.Get());
  EXPECT_EQ(o->Draw(nullptr, nullptr, 0, 0, 0, 0, text.Get()), S_OK);
  EXPECT_EQ(o->Geometry(), nullptr);
  vp::ComPtr<ArtFontDrawingEffect> drawingRun = new ArtFontDrawingEffect(factory.Get());
  // Kind 1 marks the run as a drawing; the effect made before it keeps the default kind and is
  // taken for text.
  drawingRun->run.kind = 1;
  o->Draw(nullptr, nullptr, 0, 0, 0, 0, drawingRun.Get());
  ASSERT_NE(o->Geometry(), nullptr);
  UINT32 figures = 0;
  EXPECT_EQ(o->Geometry()->GetFigureCount(&figures), S_OK);
  EXPECT_EQ(figures, 1u);
  DWRITE_INLINE_OBJECT_METRICS m{};
  o->GetMetrics(&m);
  EXPECT_FLOAT_EQ(m.width, 10);
  void* out = nullptr;
  EXPECT_EQ(o->QueryInterface(ID2D1Geometry::Iid, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------- glyph renderer

// Takes the font face and glyphs of a layout's first run.
class CaptureRenderer final : public vp::ComObject<CaptureRenderer, IDWriteTextRenderer> {
 public:
  // Answers for an unscaled, untransformed target, so the captured numbers are in plain layout
  // units.
  HRESULT IsPixelSnappingDisabled(void*, BOOL* d) override { return *d = 0, S_OK; }
  HRESULT GetCurrentTransform(void*, DWRITE_MATRIX* m) override { return *m = {1, 0, 0, 1, 0, 0}, S_OK; }
  HRESULT GetPixelsPerDip(void*, FLOAT* p) override { return *p = 1, S_OK; }
  HRESULT DrawGlyphRun(void*, FLOAT, FLOAT, DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* run,
                       const DWRITE_GLYPH_RUN_DESCRIPTION*, IUnknown*) override {
    // The face doubles as the mark that a run was taken; later runs are ignored.
    if (!face) {
      face = run->fontFace;
      em = run->fontEmSize;
      // The arrays belong to the caller and are valid during this call alone, so they are copied.
      glyphs.assign(run->glyphIndices, run->glyphIndices + run->glyphCount);
      advances.assign(run->glyphAdvances, run->glyphAdvances + run->glyphCount);
    }
    return S_OK;
  }
  HRESULT DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override { return S_OK; }
  HRESULT DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override { return S_OK; }
  HRESULT DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL, IUnknown*) override { return S_OK; }
  vp::ComPtr<IDWriteFontFace> face;
  float em = 0;
  std::vector<UINT16> glyphs;
  std::vector<FLOAT> advances;
};

class ArtTextGlyphRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                                reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    factory->CreateDevice(nullptr, device.GetAddressOf());
    device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, ctx.GetAddressOf());
    const D2D1_COLOR_F c{1, 1, 1, 1};
    ctx->CreateSolidColorBrush(&c, nullptr, brush.GetAddressOf());
    DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(dw.GetAddressOf()));
    renderer = new FontDWRenderer(factory.Get(), ctx.Get(), brush.Get(), nullptr);
  }
  // The first run of the text in DejaVu Sans at 40.
  vp::ComPtr<CaptureRenderer> Run(const wchar_t* text) {
    vp::ComPtr<IDWriteTextFormat> format;
    dw->CreateTextFormat(L"DejaVu Sans", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                         DWRITE_FONT_STRETCH_NORMAL, 40, L"en-US", format.GetAddressOf());
    vp::ComPtr<IDWriteTextLayout> layout;
    dw->CreateTextLayout(text, UINT32(std::wcslen(text)), format.Get(), 400, 100, layout.GetAddressOf());
    auto capture = vp::MakeCom<CaptureRenderer>();
    layout->Draw(nullptr, capture.Get(), 0, 0);
    return capture;
  }
  // Feeds a captured run to the renderer directly, which lets a test choose the origin, the
  // orientation and the effect that a layout would otherwise decide.
  HRESULT Draw(CaptureRenderer& c, ArtDrawingContext* dc, float x, float y, BOOL sideways = 0,
               DWRITE_GLYPH_ORIENTATION_ANGLE angle = DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES,
               IUnknown* effect = nullptr) {
    // Null offsets and bidi level 0: the glyphs follow each other by their advances, left to
    // right. The arrays stay owned by c during the call.
    DWRITE_GLYPH_RUN run{c.face.Get(), c.em, UINT32(c.glyphs.size()), c.glyphs.data(), c.advances.data(), nullptr,
                         sideways, 0};
    return renderer->DrawGlyphRun(dc, x, y, angle, DWRITE_MEASURING_MODE_NATURAL, &run, nullptr, effect);
  }
  // Bounds of what reached the context's sink.
  static D2D1_RECT_F Collected(ID2D1PathGeometry1* g) {
    D2D1_RECT_F b{};
    g->GetBounds(nullptr, &b);
    return b;
  }
  vp::ComPtr<ID2D1Factory> factory;
  vp::ComPtr<ID2D1Device> device;
  vp::ComPtr<ID2D1DeviceContext> ctx;
  vp::ComPtr<ID2D1SolidColorBrush> brush;
  vp::ComPtr<IDWriteFactory> dw;
  vp::ComPtr<FontDWRenderer> renderer;
};

TEST_F(ArtTextGlyphRenderer, OneGlyphFillsTheMetricsTwoDoNot) {
  auto one = Run(L"H");
  ASSERT_TRUE(one->face);
  ASSERT_EQ(one->glyphs.size(), 1u);
  auto dc = std::make_unique<ArtDrawingContext>();
  dc->metrics.wantMetrics = 1;
  ASSERT_EQ(Draw(*one, dc.get(), 10, 50), S_OK);
  DWRITE_GLYPH_METRICS g{};
  one->face->GetDesignGlyphMetrics(one->glyphs.data(), 1, &g, 0);
  EXPECT_EQ(dc->metrics.advanceWidth, g.advanceWidth);
  EXPECT_EQ(dc->metrics.leftSideBearing, g.leftSideBearing);
  // Scale turns design units into layout units, so it equals the laid-out advance over the design
  // advance.
  EXPECT_NEAR(dc->metrics.scale, one->advances[0] / g.advanceWidth, 1e-6);
  // "H" stands on the baseline at 50, right of the origin at 10.
  EXPECT_GT(dc->metrics.bounds[0], 10.0f);
  // Here bounds run left, top, right, bottom, unlike the drawing's x and y pairs. The baseline is
  // the lower edge of H, and with y growing downwards its top has a smaller value: capitals at
  // size 40 reach well over 20 units up, from 50 to below 30.
  EXPECT_NEAR(dc->metrics.bounds[3], 50.0f, 0.5f);
  EXPECT_LT(dc->metrics.bounds[1], 30.0f);

  auto two = Run(L"HH");
  ASSERT_EQ(two->glyphs.size(), 2u);
  auto untouched = std::make_unique<ArtDrawingContext>();
  untouched->metrics.wantMetrics = 1;
  Draw(*two, untouched.get(), 0, 0);
  // With two glyphs the fields keep their initial values, 999999 being the start value of the left
  // bound.
  EXPECT_EQ(untouched->metrics.advanceWidth, 0u);
  EXPECT_EQ(untouched->metrics.scale, 0.0f);
  EXPECT_EQ(untouched->metrics.bounds[0], 999999.0f);
}

TEST_F(ArtTextGlyphRenderer, ASpaceHasAnAdvanceBox) {
  auto space = Run(L" ");
  ASSERT_EQ(space->glyphs.size(), 1u);
  auto dc = std::make_unique<ArtDrawingContext>();
  dc->metrics.wantMetrics = 1;
  Draw(*space, dc.get(), 5, 5);
  const auto& m = dc->metrics;
  EXPECT_FLOAT_EQ(m.bounds[0], 0);
  EXPECT_FLOAT_EQ(m.bounds[1], 0);
  // Right edge: the advance less the left bearing, scaled. A space has no outline to measure, so
  // its box is made from these and a height of 1, and the origin 5,5 does not enter it.
  EXPECT_FLOAT_EQ(m.bounds[2], (float(m.advanceWidth) - float(m.leftSideBearing)) * m.scale);
  EXPECT_FLOAT_EQ(m.bounds[3], 1.0f);
  EXPECT_GT(m.bounds[2], 5.0f);
}

TEST_F(ArtTextGlyphRenderer, SidewaysAndAngledRunsTurnNinetyDegrees) {
  auto run = Run(L"H");
  struct Case {
    BOOL sideways;
    DWRITE_GLYPH_ORIENTATION_ANGLE angle;
    // The turn is the same for each marked row: 180 and 270 degrees also give a quarter turn, and
    // sideways together with 270 does not add a second one.
    bool turned;
  } cases[] = {{0, DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES, false},
               {1, DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES, true},
               {0, DWRITE_GLYPH_ORIENTATION_ANGLE_90_DEGREES, true},
               {0, DWRITE_GLYPH_ORIENTATION_ANGLE_180_DEGREES, true},
               {1, DWRITE_GLYPH_ORIENTATION_ANGLE_270_DEGREES, true}};
  for (auto& c : cases) {
    vp::ComPtr<ID2D1PathGeometry1> g;
    factory->CreatePathGeometry(g.GetAddressOf());
    vp::ComPtr<ID2D1GeometrySink> sink;
    g->Open(sink.GetAddressOf());
    auto dc = std::make_unique<ArtDrawingContext>();
    dc->textSink = sink.Get();
    ASSERT_EQ(Draw(*run, dc.get(), 100, 100, c.sideways, c.angle), S_OK);
    sink->Close();
    const D2D1_RECT_F b = Collected(g.Get());
    if (!c.turned) {
      // Upright: above the baseline, right of the origin.
      EXPECT_LT(b.bottom, 100.5f);
      EXPECT_GT(b.left, 100.0f);
    } else {
      // Turned clockwise about the baseline origin: the glyph lies right of it, reaching down.
      EXPECT_GT(b.left, 99.5f) << c.angle;
      // A clockwise quarter turn sends up to right and right to down, so the letter's height lies
      // to the right of 100 and its width reaches down from 100.
      EXPECT_GT(b.bottom, 110.0f) << c.angle;
      EXPECT_GT(b.top, 100.0f) << c.angle;
    }
  }
}

TEST_F(ArtTextGlyphRenderer, OutlinesGoToTheEffectOrTheContextSink) {
  auto run = Run(L"o");
  // No effect and no sink: nothing, and success.
  auto bare = std::make_unique<ArtDrawingContext>();
  EXPECT_EQ(Draw(*run, bare.get(), 0, 40), S_OK);
  EXPECT_EQ(Draw(*run, nullptr, 0, 40), S_OK);
  // An effect with an open sink takes the outline even when the context has one.
  vp::ComPtr<ArtFontDrawingEffect> effect = new ArtFontDrawingEffect(factory.Get());
  ASSERT_EQ(effect->OpenSink(), S_OK);
  vp::ComPtr<ID2D1PathGeometry1> g;
  factory->CreatePathGeometry(g.GetAddressOf());
  vp::ComPtr<ID2D1GeometrySink> sink;
  g->Open(sink.GetAddressOf());
  auto dc = std::make_unique<ArtDrawingContext>();
  dc->textSink = sink.Get();
  EXPECT_EQ(Draw(*run, dc.get(), 0, 40, 0, DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES, effect.Get()), S_OK);
  EXPECT_EQ(effect->CloseSink(), S_OK);
  // Closed although nothing arrived: a geometry answers GetFigureCount only after its sink is
  // closed.
  sink->Close();
  UINT32 effectFigures = 0, contextFigures = 0;
  effect->geometry->GetFigureCount(&effectFigures);
  g->GetFigureCount(&contextFigures);
  EXPECT_EQ(effectFigures, 2u);  // the two contours of "o"
  // The effect's sink replaces the context's; the outline is not sent to both.
  EXPECT_EQ(contextFigures, 0u);
  // Only straight lines arrive: the outline was flattened.
  UINT32 segments = 0;
  effect->geometry->GetSegmentCount(&segments);
  EXPECT_GT(segments, 16u);
  // An effect whose geometry was opened once cannot open again and takes nothing more.
  EXPECT_NE(effect->OpenSink(), S_OK);
  EXPECT_EQ(Draw(*run, dc.get(), 0, 40, 0, DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES, effect.Get()), S_OK);
}

TEST(ArtTextOutlineSink, ClosedFiguresRepeatTheirFirstPoint) {
  ArtTextMetrics owner;
  auto* sink = new FontPathSink(&owner);
  const D2D1_POINT_2F pts[2] = {{1, 0}, {1, 1}};
  sink->BeginFigure({0, 0}, D2D1_FIGURE_BEGIN_FILLED);
  sink->AddLines(pts, 2);
  sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  sink->BeginFigure({5, 5}, D2D1_FIGURE_BEGIN_HOLLOW);
  sink->AddLines(pts, 1);
  sink->EndFigure(D2D1_FIGURE_END_OPEN);
  void* out = nullptr;
  EXPECT_EQ(sink->QueryInterface(ID2D1GeometrySink::Iid, &out), E_NOINTERFACE);
  // The query before this one is refused and takes no reference; this one succeeds and adds one.
  // With the one from new that makes two, matched by the two Release calls.
  EXPECT_EQ(sink->QueryInterface(ID2D1SimplifiedGeometrySink::Iid, &out), S_OK);
  sink->Release();
  sink->Release();
  ASSERT_EQ(owner.outlines.size(), 2u);
  // Begin point, two line points and the repeated begin point make 4; the open figure has just its
  // 2.
  ASSERT_EQ(owner.outlines[0].size(), 4u);
  EXPECT_EQ(owner.outlines[0][3].x, 0);
  EXPECT_EQ(owner.outlines[0][3].y, 0);
  EXPECT_EQ(owner.outlines[1].size(), 2u);
}

TEST(ArtTextDrawingEffect, AnswersOnlyItsOwnInterface) {
  vp::ComPtr<ID2D1Factory> factory;
  D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                    reinterpret_cast<void**>(factory.GetAddressOf()));
  vp::ComPtr<ArtFontDrawingEffect> e = new ArtFontDrawingEffect(factory.Get());
  EXPECT_EQ(e->run.fontSize, 8.0f);
  EXPECT_EQ(e->run.effectValue1, 160.0f);
  void* out = nullptr;
  ASSERT_EQ(e->QueryInterface(ArtFontDrawingEffect::Iid, &out), S_OK);
  // The answered query added a reference that out holds, so it is given back here.
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(e->QueryInterface(ID2D1Brush::Iid, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
