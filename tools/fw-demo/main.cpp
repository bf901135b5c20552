// fw-demo: runs the GPU particle node with the package "pts.txt" on a virtual
// clock of 1/60 s frames, launches the given definitions at screen points,
// prints the live particle count of every frame and writes frame PNGs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/particles/particle_node.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/irr_factories.h"
#include "platform/gfx/gfx.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "services/image_helpers.h"
#include "tools/common/cli.h"
#include "tools/common/engine_driver.h"
#include "tools/common/particle_stage.h"

using namespace irr;

namespace {

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: fw-demo [--size WxH] [--frames N] [--launch DEF@X,Y[@FRAME]] ... [--capacity C]\n"
               "               [--every K] [--window] --out DIR\n"
               "  Runs the particle node with the package \"pts.txt\": DEF is a definition index, X and Y\n"
               "  screen pixels, FRAME the frame of the launch (0 by default). Prints \"frame N live M\" and\n"
               "  writes DIR/frame-NNNN.png every K frames (30 by default).\n");
}

// One --launch option: x and y are pixels counted from the top left of the frame, and frame is the
// loop pass that emits it.
struct Launch {
  int definition = 0;
  float x = 0, y = 0;
  int frame = 0;
};

// The long form is tried first, and tail catches anything after it: "3@100,200@5" converts 4
// fields and passes, "3@100,200@5x" converts 5 and falls through to the short form, where '@'
// lands in tail and it fails too. "3@100,200" passes the short form with frame 0. A negative frame
// is refused. *l may be partly written on failure.
bool ParseLaunch(const std::string& s, Launch* l) {
  char tail = 0;
  int frame = 0;
  if (std::sscanf(s.c_str(), "%d@%f,%f@%d%c", &l->definition, &l->x, &l->y, &frame, &tail) == 4) {
    l->frame = frame;
    return frame >= 0;
  }
  l->frame = 0;
  return std::sscanf(s.c_str(), "%d@%f,%f%c", &l->definition, &l->x, &l->y, &tail) == 3;
}

}  // namespace

int main(int argc, char** argv) {
  u32 width = 960, height = 540;
  int frames = 90, every = 30, capacity = 155000;
  bool window = false;
  std::string out;
  std::vector<Launch> launches;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fw-demo: %s wants a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--size") {
      const char* v = value("--size");
      // %u turns a negative number into a huge one, so "-1x540" is caught by the upper limit.
      if (std::sscanf(v, "%ux%u", &width, &height) != 2 || width < 16 || height < 16 || width > 8192 ||
          height > 8192) {
        std::fprintf(stderr, "fw-demo: --size wants WxH (16-8192), not '%s'\n", v);
        return 2;
      }
    } else if (a == "--frames" || a == "--every" || a == "--capacity") {
      const char* v = value(a.c_str());
      char* end = nullptr;
      const long n = std::strtol(v, &end, 10);
      // An empty text leaves end at its start and gives 0, which n < 1 refuses. The upper bound
      // keeps the cast to int below in range.
      if (!end || *end || n < 1 || n > 10000000) {
        std::fprintf(stderr, "fw-demo: %s wants a positive number, not '%s'\n", a.c_str(), v);
        return 2;
      }
      (a == "--frames" ? frames : a == "--every" ? every : capacity) = int(n);
    } else if (a == "--launch") {
      const char* v = value("--launch");
      Launch l;
      if (!ParseLaunch(v, &l)) {
        std::fprintf(stderr, "fw-demo: --launch wants DEF@X,Y[@FRAME], not '%s'\n", v);
        return 2;
      }
      launches.push_back(l);
    } else if (a == "--window") {
      window = true;
    } else if (a == "--out") {
      out = value("--out");
    } else {
      std::fprintf(stderr, "fw-demo: unknown option '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (out.empty()) {
    Usage(stderr);
    return 2;
  }
  if (!vp::tool::MakeOutputFolder("fw-demo", out)) return 1;
  {
    // The engine moves the working folder to its package: a relative folder is taken from here.
    std::error_code ec;
    const std::filesystem::path at = std::filesystem::absolute(out, ec);
    if (!ec) out = at.string();
  }

  // The panel's device and swap chain, as the render host gives them to the engine.
  vp::tool::EngineHost host;
  std::string error;
  if (!host.MakePanel(width, height, vp::tool::HostLevels::kTenAndUp, false, &error)) {
    std::fprintf(stderr, "fw-demo: %s\n", error.c_str());
    return 1;
  }
  // --window: the frames shown through the window compositor.
  std::unique_ptr<vp::window::AppWindow> appWindow;
  // Declared after appWindow and host, which it draws from, so it is destroyed before both.
  std::unique_ptr<vp::window::GfxWindowCompositor> compositor;
  if (window) {
    appWindow = std::make_unique<vp::window::AppWindow>("fw-demo", int(width), int(height));
    if (!appWindow->Ok()) {
      std::fprintf(stderr, "fw-demo: the window could not be made: %s\n", appWindow->Error().c_str());
      return 1;
    }
    compositor = std::make_unique<vp::window::GfxWindowCompositor>(*appWindow);
    if (!compositor->Ok()) {
      std::fprintf(stderr, "fw-demo: the window compositor could not be made: %s\n", compositor->Error().c_str());
      return 1;
    }
    compositor->SetPanelSource(host.chain.Get(), 0, 0, nullptr);
  }
  io::IFileSystem* fs = io::createFileSystem();
  fs->changeWorkingDirectoryTo(VP_PARTICLE_PACKAGE);
  video::IVideoDriver* driver = vp::tool::MakeDriver(host, fs, &error);
  if (!driver) {
    std::fprintf(stderr, "fw-demo: %s\n", error.c_str());
    return 1;
  }
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  scene::ISceneManager* smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);

  ZuEngine::EngineGlobals& g = ZuEngine::Globals();
  g.screenWidth = s32(width);
  g.screenHeight = s32(height);
  int rc = 0;
  ZuEngine::SnParticleGS* node = nullptr;
  // An exception from the stage or a frame is printed and becomes the exit code, and the drops at
  // the end still run.
  try {
    node = vp::tool::MakeParticleStage(d3d, smgr, fs, VP_PARTICLE_PACKAGE, width, height, capacity, &error);
    if (!node) {
      std::fprintf(stderr, "fw-demo: %s\n", error.c_str());
      return 1;
    }
    node->UploadEmitterTable();
    node->EnableStatistics(true);
    const FireworkLibrary& lib = Fireworks();
    std::printf("definitions %zu records %d\n", lib.definitions.size(), lib.recordCount);
    // Frames run from 0 to N inclusive, so --frames 90 prints 91 lines. With --every 30 the images
    // are 30, 60 and 90; frame 0 gets none.
    for (int f = 0; f <= frames; ++f) {
      g.frameTime = 1.0f / 60.0f;
      // Time is worked out from the frame number and not from the real clock, so a slow machine
      // gets the same steps and no rounding error adds up: frame 30 is 0.5 s.
      g.time = f32(f) / 60.0f;
      for (const Launch& l : launches) {
        if (l.frame != f) continue;
        if (l.definition < 0 || std::size_t(l.definition) >= lib.definitions.size()) {
          std::printf("frame %d launch %d: no such definition\n", f, l.definition);
          continue;
        }
        const s32 first = lib.definitions[std::size_t(l.definition)].firstIndex;
        // A definition that starts at or past recordCount has no record to read, so records is not
        // indexed for it.
        if (first >= lib.recordCount) continue;
        // The pull grows with the fourth root of the width: 4096 gives q 8 and a force of about
        // -57, 960 gives q about 5.57 and about -40. Negative is downwards, as y points up here.
        const f32 q = std::sqrt(std::sqrt(f32(width)));
        node->force[1] = q / 7 * -50;
        node->damping = 0.9f;
        FireworkLaunch fl;
        fl.emitterIndex = u32(first);
        fl.emitterWord = u32(lib.records[std::size_t(first)].emcnt);
        // Screen pixels become coordinates around the centre with y upwards. In a 960x540 frame
        // (480,270) is (0,0) and the top left corner is (-480,270).
        fl.position[0] = l.x - f32(width) / 2;
        fl.position[1] = f32(height) / 2 - l.y;
        fl.size = 0.5f;
        fl.velocity[1] = 1000;
        fl.color[0] = fl.color[1] = fl.color[2] = fl.color[3] = 1;
        node->Emit(fl, false, true);
      }
      driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
      smgr->drawAll();
      driver->endScene();
      // Sync interval 0: Present does not wait for the display.
      host.chain->Present(0, 0);
      if (appWindow) vp::window::AppWindow::PumpAll();
      std::printf("frame %d live %lld\n", f, static_cast<long long>(std::max<std::int64_t>(node->lastLiveCount(), 0)));
      if (f > 0 && f % every == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", f);
        video::IImage* shot = driver->createScreenShot();
        // A failed image sets the exit code and the run goes on with the next frame.
        if (!shot || !vp::tool::WritePng(shot, out + name)) {
          std::fprintf(stderr, "fw-demo: %s%s: the PNG could not be written\n", out.c_str(), name);
          rc = 1;
        }
        // createScreenShot hands over a reference, which is given back here once the PNG is
        // written.
        if (shot) shot->drop();
      }
    }
  } catch (...) {
    rc = vp::tool::PrintParticleFailure("fw-demo");
  }
  if (node) {
    // remove takes the node out of the scene and drop gives back this program's own reference;
    // both come before the scene manager and driver the node was made with are dropped.
    node->remove();
    node->drop();
  }
  smgr->drop();
  fs->drop();
  driver->drop();
  return rc;
}
