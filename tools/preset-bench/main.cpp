// preset-bench: loads every shipped style preset ("Kaleido FW" 1..3 and
// "X - FW" 1..5, as the secondary panel's buttons do) on the player stage with
// the visualiser bound, and prints for each how long it took until the new
// style had drawn its first frame, how many frames the scene drew meanwhile
// and the longest frame. Wall-clock times on this machine (and the processor
// time of the thread that drew, which the machine's load changes less); the
// engine clock is virtual (1/60 s a frame).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/runtime.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"
#include "tools/common/app_home.h"
#include "tools/common/engine_host.h"
#include "visualiser/eqv_binding.h"

namespace {

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: preset-bench --home DIR [--rounds N] [--size WxH]\n"
               "  Runs the player stage with the visualiser on a headless device and loads\n"
               "  each shipped style preset in turn (eqv/kldfw0..2, eqv/eqvxfw0..4), N rounds\n"
               "  (default 1). For each load it prints the milliseconds until the new style's\n"
               "  first frame was drawn, the frames the scene drew meanwhile and the longest\n"
               "  frame, and the processor time the drawing thread spent on the load.\n"
               "  DIR is the app home (an existing folder).\n");
}

using Wall = std::chrono::steady_clock;
// The duration is converted to a floating-point count, so parts of a millisecond survive: 1,500
// microseconds give 1.5.
double Ms(Wall::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Processor time of the calling thread in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  // This clock counts the calling thread alone, so work done on other threads does not show in the
  // figure. A reading of 2 s and 500,000 ns becomes 2000.5.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

// Checks the arguments, builds the device and engine, warms the stage up, then times each preset
// by posting its command and running frames until the stage reports the new style in place.
int main(int argc, char** argv) {
  std::string home;
  int rounds = 1, width = 960, height = 540;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      // atoi gives 0 for text that is no number, so such text fails the range test below too.
      rounds = std::atoi(argv[++i]);
      if (rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "preset-bench: --rounds wants 1..100, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--size" && i + 1 < argc) {
      // Both numbers must be read: "960" alone fills just one and is refused.
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 64 || height < 64 || width > 4096 ||
          height > 4096) {
        std::fprintf(stderr, "preset-bench: --size wants WxH (64-4096), not '%s'\n", argv[i]);
        return 2;
      }
    } else {
      // An option given last without its value also ends up here, since the branches above want a
      // following argument.
      std::fprintf(stderr, "preset-bench: unknown argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (home.empty()) {
    Usage(stderr);
    return 2;
  }
  if (!vp::tool::UseHomeFolder("preset-bench", home)) return 1;

  vp::tool::EngineHost host;
  if (!host.MakeDevice() || !host.MakeBackBuffer(width, height)) {
    std::fprintf(stderr, "preset-bench: no graphics device (EGL surfaceless with OpenGL 4.5 is needed)\n");
    return 1;
  }
  vp::VirtualClock clock;
  clock.Set(std::chrono::seconds(1));
  vp::SetDefaultClock(&clock);
  EQVisual::InstallVisualiserBinding();
  ZuEngine::SetStageFactory(ZuEngine::MakePlayerStage);
  ZuEngine::FP_Lib& lib = ZuEngine::FP_Lib::Instance();
  vp::CriticalSection renderLock;
  // The library keeps the address of this local lock. The engine is declared after it and so is
  // destroyed before it.
  lib.renderLock = &renderLock;
  std::unique_ptr<Quenda::IEngineLib> engine = ZuEngine::MakeEngineLib(&lib);
  {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    auto params = host.Params(width, height);
    params.showHostMessage = [](const std::wstring& text, int) {
      std::printf("message %ls\n", text.c_str());
      return 0;
    };
    engine->Init(params);
  }
  Wall::duration lastFrame{};
  // Runs and presents one frame. The clock step of 16,667 microseconds and the 166,667 units of
  // 100 ns given to RunFrame are the same sixtieth of a second. The timer starts before the lock
  // is taken, so waiting for the lock counts towards the frame.
  auto frame = [&]() {
    clock.Advance(std::chrono::microseconds(16667));
    const Wall::time_point t0 = Wall::now();
    std::lock_guard<vp::CriticalSection> g(renderLock);
    engine->RunFrame(166667);
    host.chain->Present(1, 0);
    lastFrame = Wall::now() - t0;
  };
  // Music playing: the feed is on, with fireworks.
  Quenda::EqvFeed.active = 1;
  Quenda::EqvFeed.fireworksOn = 1;
  EngineApplyEqvFeed();
  // Half a virtual second of frames goes by before the stage is fetched, so start-up work in them
  // stays out of the first preset's figures.
  for (int i = 0; i < 30; ++i) frame();
  ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
  if (!stage) {
    std::fprintf(stderr, "preset-bench: the stage was not built\n");
    return 1;
  }

  // Ties a stage command to the feed word that holds its style number; index points into the
  // shared feed and count bounds the values tried.
  struct Preset {
    const char* name;
    const wchar_t* command;
    std::atomic<std::int32_t>* index;
    int count;
  };
  // With 3 and 5 styles, one round makes 8 loads.
  const Preset presets[] = {{"kldfw", L"KaleidoFw", &Quenda::EqvFeed.kaleidoFw, 3},
                            {"eqvxfw", L"ShowXFwStyle", &Quenda::EqvFeed.xfwStyle, 5}};
  bool failed = false;
  for (int round = 1; round <= rounds; ++round) {
    for (const Preset& p : presets) {
      for (int index = 0; index < p.count; ++index) {
        *p.index = index;
        bool loaded = false;
        {
          std::lock_guard<vp::CriticalSection> g(renderLock);
          // The observer captures the local flag by reference, so it must be removed before this
          // pass of the loop ends. It does not look at which command ran.
          stage->commandObserver = [&](const ZuEngine::StageCommand&) { loaded = true; };
        }
        const Wall::time_point start = Wall::now();
        const double cpuStart = ThreadCpuMs();
        // The command carries only zeros; the style number was stored in the feed word beforehand.
        // Both timers are already running, so the posting is measured too.
        Quenda::Common::PostStageCommand(p.command, 0, 0);
        // Frames until the command ran and the new style's scene was made and drawn.
        int drawn = 0;
        double longest = 0;
        bool done = false;
        // The limit is tested between frames, so one long frame can run past the 60 s.
        while (Wall::now() - start < std::chrono::seconds(60)) {
          frame();
          longest = std::max(longest, Ms(lastFrame));
          std::lock_guard<vp::CriticalSection> g(renderLock);
          // The command having run is not enough: both rebuild flags must be down again, a
          // visualiser must exist and its style scene must be set. The test follows a frame, so
          // what it finds has had its chance to be drawn.
          if (loaded && !stage->recreateVisualiser && !stage->particles.recreateVisualiser &&
              stage->visualiser && Quenda::EqvOptions.styleScene.load() != 0) {
            done = true;
            break;
          }
          // The frame that meets the test leaves the loop before this line. If the fourth frame
          // succeeds, 3 is printed, although that fourth frame still counts for the longest time.
          ++drawn;
        }
        const double ms = Ms(Wall::now() - start);
        const double cpu = ThreadCpuMs() - cpuStart;
        {
          std::lock_guard<vp::CriticalSection> g(renderLock);
          // Cleared under the lock on success and on timeout alike, before the flag it refers to
          // goes out of scope.
          stage->commandObserver = nullptr;
        }
        if (!done) {
          std::printf("eqv/%s%d.eqvdat: not drawn within 60 s\n", p.name, index);
          // One style that times out does not stop the others; it only turns the final exit status
          // into 1.
          failed = true;
          continue;
        }
        std::printf(
            "eqv/%s%d.eqvdat: drawn after %.1f ms, %d frames drawn meanwhile, longest frame %.1f ms, "
            "processor %.1f ms\n",
            p.name, index, ms, drawn, longest, cpu);
        // The new style runs a little before the next switch.
        for (int i = 0; i < 10; ++i) frame();
      }
    }
  }
  {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    // Released under the render lock while the host, the clock and the lock still exist.
    engine->Release();
  }
  return failed ? 1 : 0;
}
