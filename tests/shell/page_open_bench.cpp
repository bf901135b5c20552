// Open to Playing of quad10.mp4 in one run: through the main page (open road,
// stream source probe, decoder choice, the player) and through the media
// layer's own player alone. Sound goes to a null sink; no window.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/audio/output.h"
#include "platform/core/appfolders.h"
#include "platform/media/player.h"
#include "services/json_setting.h"
#include "shell/directx_page.h"
#include "appshared/page_options.h"

namespace fs = std::filesystem;

namespace {

const std::string kClip = std::string(VP_FIXTURE_DIR) + "/quad10.mp4";

// Waits on the calling thread: queued dispatcher work runs here only when this loop drains it.
// With 20000 rounds of at least 250 microseconds each, it gives up after five seconds or a little
// more and returns false.
template <class P>
bool PumpUntil(vp::Dispatcher& d, P pred) {
  for (int i = 0; i < 20000; ++i) {
    d.ProcessPending();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return false;
}

// Guarded by a static flag because both benchmarks call it but the stores need opening only once
// per process. The variable is set before the folders are reloaded, and the stores are opened
// after that.
void Home() {
  static bool done = false;
  if (done) return;
  done = true;
  fs::path home = fs::temp_directory_path() / ("vp-open-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
  vp::ReloadAppFolders();
  OpenGlobalSettingsStores();
  // With 0 stored here, the first OpenFiles waits for a tap on the gesture hint, so the page would
  // never reach Playing.
  GlobalSettings->SetInt("gestureHintShowed", 1);
}

void BM_OpenThroughMediaLayer(benchmark::State& state) {
  Home();
  vp::Dispatcher d;
  d.BindToCurrentThread();
  for (auto _ : state) {
    vp::media::MediaPlayerOptions o;
    o.audioOutputFactory = [] { return vp::audio::CreateNullOutput(); };
    // Built inside the loop, so the player's construction is part of the measured time.
    vp::media::MediaPlayer player(&d, o);
    player.SetFileSource(kClip);
    player.Play();
    if (!PumpUntil(d, [&] { return player.PlaybackState() == vp::media::MediaPlaybackState::Playing; }))
      state.SkipWithError("the media layer did not reach Playing");
    state.PauseTiming();
    player.ClearSource();
    d.ProcessPending();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenThroughMediaLayer)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenThroughThePage(benchmark::State& state) {
  Home();
  vp::Dispatcher d;
  d.BindToCurrentThread();
  Quenda::PageDeps deps;
  deps.audioOutput = [] { return vp::audio::CreateNullOutput(); };
  Quenda::ResetStoredOptions();
  // Built once before the loop, unlike the player above, so the page's own construction stays out
  // of the figures.
  Quenda::DirectXPage page(&d, true, nullptr, 1, deps);
  for (auto _ : state) {
    page.OpenFiles({kClip});
    if (!PumpUntil(d, [&] { return page.Player().GetState() == 3; }))
      state.SkipWithError("the page did not reach Playing");
    state.PauseTiming();
    page.Player().Close();
    d.ProcessPending();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenThroughThePage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
