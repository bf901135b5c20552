// One odd UI tick of a page playing a video with subtitles (the plain text
// road) and the screen overlay shown: what the page spends every 200 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "media/player/still_backend.h"
#include "platform/core/appfolders.h"
#include "platform/ui/root.h"
#include "services/json_setting.h"
#include "shell/directx_page.h"
#include "appshared/page_options.h"

namespace fs = std::filesystem;

namespace {


// Measures one page tick whose count is odd, with a still backend that reports a playing video and
// a position the loop sets by hand. Settings go to a per-process folder, and the page is built on
// a virtual clock and a dispatcher bound to this thread. The file opens in real time, so the
// dispatcher is polled until the stream source exists; then the overlay is shown and the loop
// begins.
void BM_OddTickPlayingWithSubtitles(benchmark::State& state) {
  fs::path home = fs::temp_directory_path() / ("vp-tick-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
  vp::ReloadAppFolders();
  OpenGlobalSettingsStores();
  GlobalSettings->SetInt("gestureHintShowed", 1);
  Quenda::g_options.UseArtFont = 0;
  Quenda::g_options.scovOn = 1;
  vp::VirtualClock clock;
  vp::Dispatcher d(&clock);
  d.BindToCurrentThread();
  vp::ui::UIRoot root;
  auto view = std::make_shared<Quenda::RecordingPageView>(1280, 720);
  view->root = &root;
  Quenda::StillPlayerBackend* backend = nullptr;
  Quenda::PageDeps deps;
  deps.view = view;
  deps.playerBackend = [&](vp::Dispatcher*) {
    auto b = std::make_unique<Quenda::StillPlayerBackend>();
    b->State = vp::media::MediaPlaybackState::Playing;
    b->Duration = 20000000;
    b->VideoWidth = 320, b->VideoHeight = 180;
    backend = b.get();
    return std::unique_ptr<Quenda::IPlayerBackend>(std::move(b));
  };
  auto page = std::make_unique<Quenda::DirectXPage>(&d, true, &clock, 1, deps);
  page->OpenAndPlay(vp::MakeRef<vp::StorageFile>(fs::path(VP_FIXTURE_DIR) / "subs.mkv"), 0, true);
  for (int i = 0; i < 4000 && !page->StreamSource; ++i) {
    d.ProcessPending();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!page->StreamSource) {
    state.SkipWithError("subs.mkv did not open");
    return;
  }
  page->ArtFontSubtitles = false;
  if (auto* ovl = page->Elements().grRoot->FindName(L"GrOvl")) ovl->SetVisibility(vp::ui::Visibility::Visible);
  page->UpdateOverlayVisibility(false, false, true, false);
  std::int64_t t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // In 100 ns units the position moves 0.2 s a round and wraps: 7000000, 9000000, up to
    // 19000000, then 6000000. It stays below the 20000000 duration, and each round has a new time
    // to show.
    backend->PositionNow = 5000000 + (t += 2000000) % 15000000;
    if (page->TickCount % 2 == 1) page->OnUiTimerTick();  // the next one is odd
    state.ResumeTiming();
    page->OnUiTimerTick();
  }
  // The page goes before its folder is removed, and `backend` dangles from here because the page's
  // side owned it.
  page.reset();
  fs::remove_all(home);
}
BENCHMARK(BM_OddTickPlayingWithSubtitles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
