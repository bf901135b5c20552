// Full redraw of a 1280x720 page of 200 elements, re-layout after one change,
// the redraw of one changed element, and the redraw of a 380x300 panel with a
// blurred backdrop (deviation 8 and 16) or of nine lit 60x60 buttons.
#include <benchmark/benchmark.h>

#include "platform/ui/controls.h"
#include "platform/ui/render/effects.h"
#include "platform/ui/render/renderer.h"

using namespace vp;
using namespace vp::ui;

namespace {

// Builds one laid-out page and times several ways of drawing it again, as well as layout alone and
// the blur alone. A page benchmark makes its own Page200, and those that draw also size a
// UIRenderer and render once before the loop, so setup and the first draw stay out of the timings.
// The loop then changes a button or a light and calls Render, which returns the rectangles it
// redrew, while RenderAll serves the full-page case. The benchmarks share no state.
struct Page200 {
  UIRoot root;
  Ref<Grid> grid = MakeRef<Grid>();
  std::vector<Ref<ToggleButton>> buttons;
  Page200() {
    grid->SetBackground(Color::Rgb(0x1c1c1c));
    for (int c = 0; c < 10; ++c) grid->ColumnDefinitions().push_back({GridLength::Star()});
    for (int r = 0; r < 10; ++r) grid->RowDefinitions().push_back({GridLength::Star()});
    // 100 cells, each a button with its text: 200 elements plus the grid.
    for (int i = 0; i < 100; ++i) {
      auto b = MakeRef<ToggleButton>();
      b->SetContent(L"Item " + std::to_wstring(i));
      b->SetMargin(Thickness(4));
      Grid::SetRow(b.get(), i / 10);
      Grid::SetColumn(b.get(), i % 10);
      grid->Children().Append(b);
      buttons.push_back(b);
    }
    root.SetContent(grid);
    root.SetSize({1280, 720});
    root.UpdateLayout();
  }
};

void BM_FullRedraw(benchmark::State& state) {
  Page200 p;
  UIRenderer r;
  r.Resize(1280, 720);
  r.Render(p.root);
  for (auto _ : state) {
    r.RenderAll(p.root);
    benchmark::DoNotOptimize(r.Pixels());
  }
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

void BM_RelayoutAfterOneChange(benchmark::State& state) {
  Page200 p;
  int i = 0;
  for (auto _ : state) {
    // The margin goes 5, 4, 5, 4, so each pass sets a value different from the last and leaves
    // layout something to do.
    p.buttons[37]->SetMargin(Thickness(4 + (++i & 1)));
    p.root.UpdateLayout();
  }
}
BENCHMARK(BM_RelayoutAfterOneChange)->Unit(benchmark::kMicrosecond);

void BM_RedrawOneElement(benchmark::State& state) {
  Page200 p;
  UIRenderer r;
  r.Resize(1280, 720);
  r.Render(p.root);
  bool on = false;
  std::size_t pixels = 0;
  for (auto _ : state) {
    // Flipping the state gives each pass a real change; button 37 sits in row 3, column 7.
    p.buttons[37]->SetIsChecked(on = !on);
    auto rects = r.Render(p.root);
    // Reset in each pass, so the counter shows the area of one redraw and not the sum over all
    // iterations.
    pixels = 0;
    for (auto& d : rects) pixels += std::size_t(d.Width) * d.Height;
  }
  state.counters["redrawn_px"] = double(pixels);
}
BENCHMARK(BM_RedrawOneElement)->Unit(benchmark::kMicrosecond);

// A panel over the page, redrawn when a button beneath it changes.
void BM_RedrawUnderBlurredPanel(benchmark::State& state) {
  Page200 p;
  auto panel = MakeRef<Grid>();
  panel->SetWidth(380);
  panel->SetHeight(300);
  panel->SetHorizontalAlignment(HorizontalAlignment::Right);
  panel->SetVerticalAlignment(VerticalAlignment::Top);
  panel->Composition().Backdrop = BlurBackdrop{double(state.range(0)), {}};
  // Spanning all ten rows and columns aligns the panel to the whole page, so it covers x 900 to
  // 1280 and y 0 to 300.
  Grid::SetRowSpan(panel.get(), 10);
  Grid::SetColumnSpan(panel.get(), 10);
  p.grid->Children().Append(panel);
  UIRenderer r;
  r.Resize(1280, 720);
  r.Render(p.root);
  bool on = false;
  for (auto _ : state) {
    p.buttons[9]->SetIsChecked(on = !on);  // top right, under the panel
    r.Render(p.root);
  }
}
BENCHMARK(BM_RedrawUnderBlurredPanel)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// The blur alone over the panel's pixels.
void BM_BlurPanel(benchmark::State& state) {
  std::vector<std::uint32_t> px(380 * 300);
  // Varied colours from the index: pixel 1 becomes 0xFF9E3779. The OR keeps alpha at 255 whatever
  // the product holds.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | std::uint32_t(i * 2654435761u >> 8);
  render::EffectBuffers buf;
  for (auto _ : state) {
    render::GaussianBlur(px.data(), 380, 300, double(state.range(0)), buf);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_BlurPanel)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_RedrawLitButtons(benchmark::State& state) {
  Page200 p;
  auto light = std::make_shared<PointLight>();
  light->CoordinateSpace = p.grid;
  light->Position = {300, 200};
  light->Height = 150;
  light->QuadraticAttenuation = 0.5;
  for (int i = 0; i < 9; ++i) {
    // Picks the top left 3x3 block: i = 5 gives 1 * 10 + 2 = 12, which is row 1, column 2.
    auto& c = p.buttons[std::size_t(i / 3 * 10 + i % 3)]->Composition();
    // All nine buttons hold the same light, so one write to its position moves it for all of them.
    c.PointLights.push_back(light);
    c.AmbientLight = Color{255, 127, 127, 127};
  }
  UIRenderer r;
  r.Resize(1280, 720);
  r.Render(p.root);
  int i = 0;
  for (auto _ : state) {
    light->Position = {300.0 + (++i & 7), 200};
    // The loop marks the lit buttons itself and does not rely on the write to Position to do so.
    for (int k = 0; k < 9; ++k) p.buttons[std::size_t(k / 3 * 10 + k % 3)]->InvalidateVisual();
    r.Render(p.root);
  }
}
BENCHMARK(BM_RedrawLitButtons)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
