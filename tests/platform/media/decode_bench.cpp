// Decoding speed: the player decoding a generated 1080p H.264 clip untimed into
// the null sink, against `ffmpeg -i clip -f null -` on the same file in the
// same run. Compare the two real times (the player should stay within 1.15x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/media/clocked_output.h"
#include "platform/media/player.h"
#include "tests/platform/media/tool_util.h"

namespace vp::media::testing {
namespace {

// Both benchmarks read the same file: the statics generate it on the first call and later calls
// return that path. dir is declared before clip, so the scratch directory outlives the string. At
// 30 pictures a second for 10 seconds the clip holds about 300 pictures.
const std::string& Clip() {
  static ScratchDir dir("decode_bench");
  static std::string clip = [] {
    std::string c = dir.File("clip1080.mp4");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-f", "lavfi", "-i",
               "sine=f=440:r=48000:d=10", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
               "-c:a", "aac", "-shortest", c});
    return c;
  }();
  return clip;
}

void BM_PlayerUntimedNullSink(benchmark::State& state) {
  const std::string& clip = Clip();
  if (!std::filesystem::exists(clip)) {
    state.SkipWithError("could not generate the clip");
    return;
  }
  for (auto _ : state) {
    VirtualClock clock;
    Dispatcher ui;
    MediaPlayerOptions o;
    o.clock = &clock;
    o.untimed = true;
    o.audioOutputFactory = [&clock] { return CreateClockedAudioOutput(&clock, true); };
    // The flags are atomic so that they may be set from another thread; frames is a plain int
    // because it is read only after the inner scope has destroyed the player.
    std::atomic<bool> done{false}, failed{false};
    int frames = 0;
    {
      MediaPlayer player(&ui, o);
      player.SetFrameCallback([&](const Ref<VideoFrame>&) { ++frames; });
      player.MediaEnded.Add([&](MediaPlayer*) { done = true; });
      // A failure sets done as well, or the loop below would go on waiting for an end that does
      // not come.
      player.MediaFailed.Add([&](MediaPlayer*, const MediaPlayerFailedEventArgs&) { failed = done = true; });
      player.SetFileSource(clip);
      while (!done) {
        ui.ProcessPending();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (failed) state.SkipWithError("the player failed");
    state.counters["frames"] = frames;
  }
}
// Real time is the measure because CPU time of the benchmark thread would leave out work done on
// other threads, and in the ffmpeg case in another process.
BENCHMARK(BM_PlayerUntimedNullSink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegNullOutput(benchmark::State& state) {
  const std::string& clip = Clip();
  for (auto _ : state) {
    if (RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", clip, "-f", "null", "-"})
            .exitCode != 0)
      state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegNullOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vp::media::testing

BENCHMARK_MAIN();
