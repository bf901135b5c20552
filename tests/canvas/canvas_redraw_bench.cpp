// The animated redraw of a painting of cached strokes: what one frame of the
// canvas costs the render thread (the goal for 200 strokes is under 0.5 ms of
// CPU). The argument is the stroke count; the smaller counts show how the cost
// of a frame grows with it (one stroke: the frame's clears and a single draw).
// "faults/frame" counts the pages the frame faulted in: on llvmpipe every draw
// stores a new rasterizer state (about 32 KiB) in the binning scene, memory
// that a trimming heap gives back after each frame and faults in again.
// "draws/frame" counts the draws of cached strokes: runs of strokes that share
// their pen, technique and blending are replayed in one.
//
// On a machine without a graphics card the software rasterizer runs the GPU's
// work (vertex shading, triangle set-up, binning) on the render thread, so the
// plain run shows the canvas and the emulated GPU together. With --null-gpu the
// GL driver discards all rendering (Mesa's no-op pipe driver, GALLIUM_NOOP):
// what remains is the frame's CPU cost on the render thread as it is with a
// graphics card, the canvas's own work and the GL calls it makes.
#include <benchmark/benchmark.h>

#include "tests/bench_main.h"
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "canvas/pintle.h"
#include "engine/engine.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

using namespace irr;

namespace {

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void BM_AnimatedRedrawCachedStrokes(benchmark::State& state) {
  vp::engine_test::DriverHost host;
  if (!host.Make(64, 64)) {
    state.SkipWithError("no graphics device");
    return;
  }
  video::CD3D11Driver* driver = host.MakeDriver();
  if (!driver) {
    video::CD3D11Driver::ClearDisplayParams();
    state.SkipWithError("no video driver");
    return;
  }
  {
    video::IImage* img = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(16, 16));
    img->fill(video::SColor(0xFFFFFFFFu));
    driver->addTexture("res/tql/ball64a.png", img);
    img->drop();
    PintleInitRecord record;
    record.toolLayout = 0;
    record.cacheStrokes = 1;
    record.cacheLimit = 300;
    record.snapshotInterval = 0;
    record.dabBudget = 20000;
    Pintle canvas(record, driver);
    for (int i = 0; i < int(state.range(0)); ++i) {
      StrokeRecord s;
      s.head.pid = 1;
      s.head.st = 1;
      s.head.hueWord = 1;
      s.head.rotWord = 1;
      s.head.color1 = 0xFF000000u | std::uint32_t(i * 0x010305);
      // Short strokes: the frame measures the canvas's own work, not the rasterizer's.
      for (int k = 0; k < 3; ++k) s.points.push_back({float(20 + (i % 20) * 24 + k * 4), float(10 + (i / 20) * 48 + k * 3)});
      if (canvas.RenderStroke(s)) canvas.history.Add(s);
    }
    std::size_t cached = 0;
    for (const StrokeRecord& s : canvas.history.history) cached += s.cache && s.cache->hasVertexBuffer();
    if (cached != std::size_t(state.range(0))) state.SkipWithError("not every stroke was kept with a render cache");
    canvas.animated = true;
    float t = 0;
    const long faults = MinorFaults();
    const std::size_t draws = CanvasEffect::CachedDrawCount();
    for (auto _ : state) {
      t += 1.0f / 60.0f;
      canvas.phase = t / 60.0f;
      canvas.ClearCanvas(-1);
    }
    if (const char* noop = std::getenv("GALLIUM_NOOP"); noop && std::strcmp(noop, "1") == 0)
      state.SetLabel("rendering discarded");
    state.counters["faults/frame"] = double(MinorFaults() - faults) / double(state.iterations());
    state.counters["strokes"] = double(cached);
    state.counters["draws/frame"] = double(CanvasEffect::CachedDrawCount() - draws) / double(state.iterations());
    host.context->Flush();
  }
  driver->drop();
  video::CD3D11Driver::ClearDisplayParams();
}
BENCHMARK(BM_AnimatedRedrawCachedStrokes)
    ->Arg(200)
    ->Arg(100)
    ->Arg(50)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // --null-gpu must take effect before the first graphics device opens the display.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--null-gpu") == 0)
      setenv("GALLIUM_NOOP", "1", 1);
    else
      argv[kept++] = argv[i];
  }
  return vp::RunBenchmarksWithProgramHeap(kept, argv);
}
