// DrawRunsToTexWithFontDW of a two-line subtitle cue with two outline layers
// and a soft shadow into a 1920 x 200 texture (goal: under 10 ms).
#include <benchmark/benchmark.h>

#include "tests/bench_main.h"

#include <cwchar>
#include <vector>

#include "artfont/art_text.h"
#include "tests/artfont/art_canvas_host.h"

namespace irr::io {
IFileSystem* createFileSystem();
}

using namespace irr;

namespace {

void BM_TwoLineCue(benchmark::State& state) {
  vp::artfont_test::ArtCanvasHost host;
  // Device, driver and canvas are made before the timed loop, so their cost stays out of the
  // result.
  if (!host.MakeArtCanvas(1920, 200)) {
    state.SkipWithError("no graphics device or driver");
    return;
  }
  ID3D11Texture2D* target = host.gpu.back.Get();

  FontStyle style;
  std::wcscpy(style.FontFace, L"DejaVu Sans");
  style.fFontSize = 50;
  style.iTextAlignment = 2, style.iParagraphAlignment = 1;
  // The count has to match the Outlines entries filled in below.
  style.iOutlineCount = 2;
  style.Outlines[0] = {3.0f, 0xFF000000u, 0xFF000000u, 0, 0, 0, 0, nullptr, 0};
  style.Outlines[1] = {4.0f, 0xFF202020u, 0xFF808080u, 0, 0, 0, 0, nullptr, 0};
  style.bShadow = 1, style.fShadowDev = 3, style.fShadowDis = 4;
  std::vector<ArtTextRun> runs(2);
  // The line break that ends the first run is what puts the second run on its own line.
  runs[0].text = L"The first line of the subtitle cue\n", runs[0].fontSize = 50;
  runs[0].colour1 = 0xFFFFFFFF, runs[0].colour3 = 0xFF000000;
  runs[1].text = L"and its second, coloured line", runs[1].fontSize = 50;
  runs[1].colour1 = 0xFFFFE040, runs[1].colour3 = 0xFF000000;
  for (auto _ : state) {
    // A fresh copy for every round, so that nothing written to s during a call can reach the next
    // one.
    FontStyle s = style;
    benchmark::DoNotOptimize(DrawRunsToTexWithFontDW(runs, target, s));
  }
}
// At least two seconds of running steadies the average, shown in the goal's unit.
BENCHMARK(BM_TwoLineCue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

VP_BENCHMARK_MAIN_WITH_PROGRAM_HEAP()
