// The art canvas's lighting graph (blur 3, specular, composites) over a
// 1920 x 200 strip, blurs of deviation 2 and 16 (their costs should stay
// close: the large one runs as box passes), and round-join strokes of a line
// of letter-like figures, as outline layers draw them: a new width of the
// same figures, and a new figure, at a few widths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/d2d/d2d1.h"
#include "platform/d2d/d2d_internal.h"

namespace {

// What each benchmark needs before its timed loop: a factory, a device, a context and the source
// strip. Each benchmark function builds its own, so no effect or target is carried from one to the
// next.
struct Setup {
  vp::ComPtr<ID2D1Factory> factory;
  vp::ComPtr<ID2D1Device> device;
  vp::ComPtr<ID2D1DeviceContext> ctx;
  vp::ComPtr<ID2D1Bitmap1> strip;
  Setup() {
    D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                      reinterpret_cast<void**>(factory.GetAddressOf()));
    factory->CreateDevice(nullptr, device.GetAddressOf());
    device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, ctx.GetAddressOf());
    std::vector<std::uint32_t> px(1920 * 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 1920; ++x) {
        // Cells of 60 x 50 in a checkerboard, cut to rows 31 to 169. At x = 0, row 40 is on (0 +
        // 0), row 60 is off (0 + 1), and at x = 60 row 60 is on again (1 + 1). This gives the blur
        // and lighting many edges to work on.
        const bool on = (x / 60 + y / 50) % 2 == 0 && y > 30 && y < 170;
        px[y * 1920 + x] = on ? 0xFFFFFFFF : 0;
      }
    D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1();
    ctx->CreateBitmap({1920, 200}, px.data(), 1920 * 4, &p, strip.GetAddressOf());
  }
  vp::ComPtr<ID2D1Effect> Effect(const CLSID& id) {
    vp::ComPtr<ID2D1Effect> e;
    ctx->CreateEffect(id, e.GetAddressOf());
    return e;
  }
};

// Renders the effect's output over the full strip into a new raster, so each pass also pays for
// that raster's memory. DoNotOptimize keeps the compiler from dropping a result that nobody reads.
void Render(ID2D1Effect* e) {
  vp::ComPtr<ID2D1Image> out;
  e->GetOutput(out.GetAddressOf());
  vp::d2d::Raster r;
  vp::d2d::RenderImage(out.Get(), {0, 0, 1920, 200}, r);
  benchmark::DoNotOptimize(r.px.data());
}

// The strip is blurred, lit from the blur, cut back to the strip's shape and added to the strip.
// The graph is wired once; the loop times the rendering alone.
void BM_LightingGraph(benchmark::State& state) {
  Setup s;
  auto blur = s.Effect(CLSID_D2D1GaussianBlur);
  blur->SetInput(0, s.strip.Get());
  blur->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, 3.0f);
  auto specular = s.Effect(CLSID_D2D1PointSpecular);
  specular->SetInputEffect(0, blur.Get());
  specular->SetValue(D2D1_POINTSPECULAR_PROP_LIGHT_POSITION, D2D1_VECTOR_3F{400, 50, 200});
  specular->SetValue(D2D1_POINTSPECULAR_PROP_SPECULAR_EXPONENT, 20.0f);
  auto in = s.Effect(CLSID_D2D1Composite);
  in->SetInputEffect(0, specular.Get());
  in->SetInput(1, s.strip.Get());
  // Input 0 is the destination, so the highlight is kept in proportion to the strip's alpha and
  // the light spilled outside the shapes disappears.
  in->SetValue(D2D1_COMPOSITE_PROP_MODE, UINT32(D2D1_COMPOSITE_MODE_DESTINATION_IN));
  auto mix = s.Effect(CLSID_D2D1ArithmeticComposite);
  mix->SetInput(0, s.strip.Get());
  mix->SetInputEffect(1, in.Get());
  // The factors stand for product, source, destination and constant, so 0, 1, 1, 0 is a plain sum
  // of highlight and strip.
  mix->SetValue(D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS, D2D1_VECTOR_4F{0, 1, 1, 0});
  for (auto _ : state) Render(mix.Get());
}
BENCHMARK(BM_LightingGraph)->Unit(benchmark::kMillisecond);

void BM_Blur(benchmark::State& state) {
  Setup s;
  auto blur = s.Effect(CLSID_D2D1GaussianBlur);
  blur->SetInput(0, s.strip.Get());
  blur->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, float(state.range(0)));
  for (auto _ : state) Render(blur.Get());
}
BENCHMARK(BM_Blur)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

// Forty rings (curves outside, lines inside) across the strip.
vp::ComPtr<ID2D1PathGeometry1> Letters(ID2D1Factory* factory) {
  vp::ComPtr<ID2D1PathGeometry1> g;
  factory->CreatePathGeometry(g.GetAddressOf());
  vp::ComPtr<ID2D1GeometrySink> sink;
  g->Open(sink.GetAddressOf());
  const float k = 0.5523f;  // a quarter circle's control distance
  // Centres run from 30 to 1843.5, so with radius 20 the last ring ends at 1863.5, inside the
  // strip. The step of 46.5 puts every second ring on a half pixel.
  for (int i = 0; i < 40; ++i) {
    const float cx = 30 + 46.5f * float(i), cy = 100, r = 20;
    sink->BeginFigure({cx + r, cy}, D2D1_FIGURE_BEGIN_FILLED);
    const D2D1_BEZIER_SEGMENT q[4] = {{{cx + r, cy + k * r}, {cx + k * r, cy + r}, {cx, cy + r}},
                                      {{cx - k * r, cy + r}, {cx - r, cy + k * r}, {cx - r, cy}},
                                      {{cx - r, cy - k * r}, {cx - k * r, cy - r}, {cx, cy - r}},
                                      {{cx + k * r, cy - r}, {cx + r, cy - k * r}, {cx + r, cy}}};
    sink->AddBeziers(q, 4);
    sink->EndFigure(D2D1_FIGURE_END_CLOSED);
    // The 16 x 16 square runs round the other way from the circle, and its corners, about 11.3
    // from the centre, stay inside the radius of 20.
    const D2D1_POINT_2F inner[] = {{cx - 8, cy - 8}, {cx - 8, cy + 8}, {cx + 8, cy + 8}, {cx + 8, cy - 8}};
    sink->BeginFigure(inner[0], D2D1_FIGURE_BEGIN_FILLED);
    sink->AddLines(inner + 1, 3);
    sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  }
  sink->Close();
  return g;
}

// range(0): the width; range(1): 1 draws each width of figures drawn before
// (the outline layers' case), 0 new figures every time.
void BM_RoundStroke(benchmark::State& state) {
  Setup s;
  auto letters = Letters(s.factory.Get());
  vp::ComPtr<ID2D1Bitmap1> target;
  D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
  s.ctx->CreateBitmap({1920, 200}, nullptr, 0, &p, target.GetAddressOf());
  D2D1_STROKE_STYLE_PROPERTIES1 sp = D2D1::StrokeStyleProperties1();
  sp.lineJoin = D2D1_LINE_JOIN_ROUND;
  vp::ComPtr<ID2D1StrokeStyle1> round;
  s.factory->CreateStrokeStyle(&sp, nullptr, 0, round.GetAddressOf());
  vp::ComPtr<ID2D1SolidColorBrush> black;
  const D2D1_COLOR_F c{0, 0, 0, 1};
  s.ctx->CreateSolidColorBrush(&c, nullptr, black.GetAddressOf());
  s.ctx->SetTarget(target.Get());
  const float width = float(state.range(0));
  const bool same = state.range(1) != 0;
  float shift = 0;
  for (auto _ : state) {
    const D2D1_MATRIX_3X2_F t = D2D1::Translation(shift, 0);
    // Flips the offset between 0 and a quarter pixel, so no two draws in a row share a transform.
    // The matrix for this pass was built before the flip.
    if (!same) shift = shift == 0 ? 0.25f : 0;
    s.ctx->SetTransform(&t);
    s.ctx->BeginDraw();
    s.ctx->DrawGeometry(letters.Get(), black.Get(), width, round.Get());
    // Kept inside the timed loop so that work the context puts off until EndDraw is counted.
    s.ctx->EndDraw();
  }
}
// Four widths times both values of "same" make eight runs.
BENCHMARK(BM_RoundStroke)
    ->ArgsProduct({{3, 8, 32, 96}, {0, 1}})
    ->ArgNames({"width", "same"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
