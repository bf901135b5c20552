// engine-run: drives the engine library as the render host does: builds it on
// a headless device and back buffer, runs paced frames at 60 a second, re-binds
// it at a new size, releases it at a device loss and builds it again on a new
// device, then saves its settings ("gsets.dat", "global.jss") in the home's
// local folder. With --window the frames are shown in a real window through
// the window compositor, as the player's window shows the engine's panel.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/core/player_stage.h"
#include "engine/runtime/runtime.h"
#include "platform/core/appfolders.h"
#include "platform/gfx/gfx.h"
#include "services/file_agent.h"
#include "tools/common/app_home.h"
#include "tools/common/engine_host.h"

#if VP_ENGINE_RUN_WINDOW
#include "tools/common/panel_window.h"
#endif

namespace {

// Steps an engine library through its life on a host made here: the options fix the size, the
// frame count and the frames at which a resize or a device loss happens, and the loop then paces,
// runs and presents each frame. The init lambda is the one way into lib.Init, used at the start,
// after a resize and after a loss, and it also points the window at the current chain. Calls into
// the engine are made under renderLock, whose address the library and the window get too. A device
// and a back buffer must exist before each init. Bad arguments end with 2, failures at run time
// with 1.
void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: engine-run [--size WxH] [--frames N] [--resize WxH@FRAME] [--lose-device@FRAME] --home DIR\n"
               "                  [--window]\n"
               "  Builds the engine on a headless device as the render host does and runs N\n"
               "  paced frames (60 a second), printing 'frame N time T frameTime F size WxH'\n"
               "  for each and 'scene built WxH' at each build. --resize gives the engine a new\n"
               "  output size before that frame, --lose-device releases it there and builds it\n"
               "  again on a new device. The settings are saved in the local folder of DIR\n"
               "  (an existing folder).\n"
               "  --window  also shows the frames in a window (a display, Xvfb or\n"
               "            SDL_VIDEODRIVER=offscreen) and prints 'window: N frames shown'\n");
}

// Reads "WxH", or "WxH@FRAME" when at is given. The trailing %c catches leftover text through the
// count: "640x360" yields 2 and passes, "640x360p" yields 3 and fails. The outputs are written
// after the checks, so a refused text leaves them unchanged.
bool ParseSize(const char* text, int* w, int* h, int* at) {
  unsigned uw = 0, uh = 0, uat = 0;
  char tail = 0;
  const int n = at ? std::sscanf(text, "%ux%u@%u%c", &uw, &uh, &uat, &tail) : std::sscanf(text, "%ux%u%c", &uw, &uh, &tail);
  if (n != (at ? 3 : 2) || uw < 2 || uh < 2 || uw > 8192 || uh > 8192) return false;
  *w = int(uw), *h = int(uh);
  if (at) *at = int(uat);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Frames count from 1, so -1 for resizeAt and loseAt means the event never comes.
  int width = 640, height = 360, frames = 120, resizeW = 0, resizeH = 0, resizeAt = -1, loseAt = -1;
  std::string home;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and steps it on, so the loop does not read the value as an option.
    // If the option is the last argument, the program ends here with 2.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "engine-run: %s needs a value\n", name);
        Usage(stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--size") {
      const char* v = value("--size");
      if (!ParseSize(v, &width, &height, nullptr)) {
        std::fprintf(stderr, "engine-run: --size wants WxH (2-8192), not '%s'\n", v);
        return 2;
      }
    } else if (a == "--frames") {
      const char* v = value("--frames");
      char* end = nullptr;
      const long n = std::strtol(v, &end, 10);
      // An empty text fails on *v, and "12x" fails on *end, which points at the x.
      if (!*v || *end || n < 1 || n > 100000) {
        std::fprintf(stderr, "engine-run: --frames wants 1-100000, not '%s'\n", v);
        return 2;
      }
      frames = int(n);
    } else if (a == "--resize") {
      const char* v = value("--resize");
      if (!ParseSize(v, &resizeW, &resizeH, &resizeAt)) {
        std::fprintf(stderr, "engine-run: --resize wants WxH@FRAME, not '%s'\n", v);
        return 2;
      }
    } else if (a.rfind("--lose-device@", 0) == 0) {
      char* end = nullptr;
      const char* v = a.c_str() + std::strlen("--lose-device@");
      const long n = std::strtol(v, &end, 10);
      if (!*v || *end || n < 1) {
        std::fprintf(stderr, "engine-run: --lose-device@FRAME wants a frame number, not '%s'\n", v);
        return 2;
      }
      loseAt = int(n);
    } else if (a == "--home") {
      home = value("--home");
    } else if (a == "--window") {
      window = true;
    } else {
      std::fprintf(stderr, "engine-run: unknown argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (home.empty()) {
    std::fprintf(stderr, "engine-run: --home DIR is needed\n");
    Usage(stderr);
    return 2;
  }
  if (!vp::tool::UseHomeFolder("engine-run", home)) return 1;

#if VP_ENGINE_RUN_WINDOW
  // The window and its compositor come first: the host's devices made
  // afterwards stay on the headless context.
  vp::tool::PanelWindow win;
  if (window) {
    std::string error;
    if (!win.Open("VorelPlayer engine run", width, height, &error)) {
      std::fprintf(stderr, "engine-run: %s\n", error.c_str());
      return 1;
    }
  }
#else
  if (window) {
    std::fprintf(stderr, "engine-run: this build has no window support\n");
    return 1;
  }
#endif

  vp::tool::EngineHost host;
  // The back buffer is made on the device, so the || stops at the first failure.
  if (!host.MakeDevice() || !host.MakeBackBuffer(width, height)) {
    std::fprintf(stderr, "engine-run: no graphics device (EGL surfaceless with OpenGL 4.5 is needed)\n");
    return 1;
  }
  // Set before the first init, which is where the library builds its scene.
  ZuEngine::SetStageFactory(ZuEngine::MakeProgramStage);
  ZuEngine::FP_Lib& lib = ZuEngine::FP_Lib::Instance();
  vp::CriticalSection renderLock;
  // The library keeps a pointer to this local, so the lock has to stay alive while the engine is
  // in use.
  lib.renderLock = &renderLock;
  auto init = [&](int w, int h) {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    // Read before Init, so the message below tells whether this call started with a build pending;
    // a re-bind without one prints nothing.
    const bool builds = lib.sceneBuildPending != 0;
    lib.Init(host.Params(w, h));
    if (builds) std::printf("scene built %dx%d\n", w, h);
#if VP_ENGINE_RUN_WINDOW
    // The window shows the chain the engine now presents on, at its size.
    win.Resize(w, h);
    win.SetPanel(host.chain.Get(), &renderLock);
#endif
  };
  try {
    init(width, height);
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (int frame = 1; frame <= frames; ++frame) {
      // Comes before the device loss, so when both fall on one frame the new device already gets
      // the new size.
      if (frame == resizeAt) {
        width = resizeW, height = resizeH;
        if (!host.MakeBackBuffer(width, height)) throw std::runtime_error("the new back buffer could not be made");
        init(width, height);
      }
      if (frame == loseAt) {
#if VP_ENGINE_RUN_WINDOW
        // The window lets go of the chain before the device behind it is replaced; init hands it
        // the new one.
        win.SetPanel(nullptr, nullptr);
#endif
        {
          // The lock is held for the release alone. init takes it again itself, so it must be free
          // by then.
          std::lock_guard<vp::CriticalSection> g(renderLock);
          lib.Release();
        }
        std::printf("device lost at frame %d\n", frame);
        if (!host.MakeDevice() || !host.MakeBackBuffer(width, height))
          throw std::runtime_error("the device could not be made again");
        init(width, height);
      }
      // Advances from the last deadline and not from now, so a late frame is caught up: if frame 1
      // starts at 16.7 ms and takes 40, frames 2 and 3 (due at 33.3 and 50.0) start without
      // sleeping, and short ones leave frame 4 on time at 66.7.
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      {
        std::lock_guard<vp::CriticalSection> g(renderLock);
        // An engine that is not ready costs the frame: nothing is run, presented or printed, but
        // the frame number still moves on.
        if (!lib.initialised || !lib.instance || !lib.driver) continue;
        lib.instance->RunFrame();
        host.chain->Present(1, 0);
        // Read after RunFrame and under the same lock, so the line shows the values this frame
        // left.
        const ZuEngine::EngineGlobals& eg = ZuEngine::Globals();
        std::printf("frame %d time %.4f frameTime %.6f size %dx%d\n", frame, eg.time, eg.frameTime, eg.screenWidth,
                    eg.screenHeight);
      }
#if VP_ENGINE_RUN_WINDOW
      win.Pump();
#endif
    }
    // Held to the end of the try block, over saving and release, and free again before the window
    // is closed.
    std::lock_guard<vp::CriticalSection> g(renderLock);
    lib.SaveSettings();
    const std::string path = ZuEngine::GraphicsSettingsPath();
    // Printed ahead of Release, while the engine's records are still in place.
    std::printf("saved: %s (start counter %u), run count %u\n", path.c_str(),
                ZuEngine::GraphicsSettingsRecord().startCounter, ZuEngine::Globals().runCount);
    lib.Release();
  } catch (const std::exception& e) {
    // The runtime_errors thrown in the loop arrive here as well; the settings are not saved in
    // that case.
    std::fprintf(stderr, "engine-run: the engine failed: %s\n", e.what());
    return 1;
  }
#if VP_ENGINE_RUN_WINDOW
  if (win.IsOpen()) {
    win.Close();
    std::printf("window: %llu frames shown\n", static_cast<unsigned long long>(win.FramesShown()));
  }
#endif
  return 0;
}
