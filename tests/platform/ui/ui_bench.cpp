// Full redraw of a 1280x720 page of 200 elements, re-layout after one change,
// and the redraw of one changed element.
#include <benchmark/benchmark.h>

#include "platform/ui/controls.h"
#include "platform/ui/render/renderer.h"

using namespace vp;
using namespace vp::ui;

namespace {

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
    p.buttons[37]->SetIsChecked(on = !on);
    auto rects = r.Render(p.root);
    pixels = 0;
    for (auto& d : rects) pixels += std::size_t(d.Width) * d.Height;
  }
  state.counters["redrawn_px"] = double(pixels);
}
BENCHMARK(BM_RedrawOneElement)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
