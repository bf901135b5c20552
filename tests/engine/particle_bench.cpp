// The particle node's frame: CPU time of render with a full frame of launches
// and CPU-written particles, and a whole frame at the stage's capacity on the
// graphics layer. Recorded only; there is no speed target.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cmath>
#include <ctime>

#include "engine/engine.h"
#include "engine/particles/particle_node.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/irr_factories.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

using namespace irr;

namespace {

// The pointers start out null and the destructor tests each one, so a Host whose Make stopped
// halfway can still be destroyed.
struct Host : vp::engine_test::DriverHost {
  io::IFileSystem* fs = nullptr;
  video::CD3D11Driver* driver = nullptr;
  scene::ISceneManager* smgr = nullptr;
  ZuEngine::SnParticleGS* node = nullptr;
  std::int32_t burst = 0;

  // Builds the driver, scene, definitions, renderer and node in that order, as each later step
  // uses earlier ones. The frame drawn at the end keeps first-use work out of the measurements.
  bool Make(int capacity) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    if (!DriverHost::Make(640, 360, D3D11_BIND_RENDER_TARGET, levels)) return false;
    fs = io::createFileSystem();
    fs->changeWorkingDirectoryTo(VP_PARTICLE_PACKAGE);
    driver = MakeDriver(fs);
    if (!driver) return false;
    smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);
    auto& g = ZuEngine::Globals();
    g.screenWidth = 640;
    g.screenHeight = 360;
    g.frameTime = 1.0f / 60.0f;
    scene::ICameraSceneNode* cam = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 0, -250), core::vector3df(0, 0, 0));
    cam->setFarValue(10000);
    Fireworks().Clear();
    Json::Value v;
    Json::Reader().parse(R"([{}])", v, false);
    // This one-record definition takes index 0, so the burst starts at record 1. Its conv0 of 1
    // leads to the next record, which emits 42.
    Fireworks().AddDefinition(v, L"none");
    Json::Reader().parse(R"([{"emcnt":1,"rebth":1,"conv0":1,"life0":0.3},{"emcnt":42,"life0":2,"spd__":100}])", v,
                         false);
    Fireworks().AddDefinition(v, L"burst");
    burst = Fireworks().definitions[1].firstIndex;
    if (ZuEngine::CreateGsParticleRenderer(L"GsParticle", 2, driver) < 0) return false;
    node = new ZuEngine::SnParticleGS(smgr->getRootSceneNode(), smgr, -1, capacity, 0);
    node->UploadEmitterTable();
    Frame();
    return true;
  }
  // The first loop queues launches; the second writes particles from the CPU, for which
  // directInsert is raised and then lowered again so that later launches are not affected.
  void Feed(int launches, int direct) {
    FireworkLaunch l;
    l.emitterIndex = std::uint32_t(burst);
    l.size = 0.5f;
    for (int i = 0; i < launches; ++i) node->Emit(l, true, true);
    node->directInsert = true;
    for (int i = 0; i < direct; ++i) node->Emit(l, false, false);
    node->directInsert = false;
  }
  void Frame() {
    driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
    smgr->drawAll();
    driver->endScene();
    // Time moves by a fixed 1/60 s per frame, however long the drawing took, so each run simulates
    // the same steps.
    ZuEngine::Globals().time += ZuEngine::Globals().frameTime;
  }
  // Users go before what they use. The node needs both calls: remove gives up the parent's
  // reference, drop the one from new. The display parameters and renderer ids live outside this
  // object and are reset for the next Host.
  ~Host() {
    if (node) {
      node->remove();
      node->drop();
    }
    if (smgr) smgr->drop();
    if (driver) driver->drop();
    if (fs) fs->drop();
    video::CD3D11Driver::ClearDisplayParams();
    ResetParticleRendererIds();
  }
};

// Counts only the processor time of the calling thread, so waiting and the work of other threads
// are left out.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time of render alone: 256 launches and 5088 CPU-written particles.
void BM_ParticleRenderCpu(benchmark::State& state) {
  Host h;
  if (!h.Make(20000)) {
    state.SkipWithError("no graphics device");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Resetting and drawing a frame first gives each iteration the same start, so particles do not
    // pile up over the run.
    h.node->resetPending = true;
    h.Frame();
    h.Feed(256, 5088);
    state.ResumeTiming();
    const double start = CpuSeconds();
    h.node->render();
    state.SetIterationTime(CpuSeconds() - start);
  }
}
// Manual time makes the reported figure the one passed to SetIterationTime, not the benchmark's
// own clock.
BENCHMARK(BM_ParticleRenderCpu)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole frame at capacity 155000 with a steady stream of bursts.
void BM_ParticleFrame155000(benchmark::State& state) {
  Host h;
  if (!h.Make(155000)) {
    state.SkipWithError("no graphics device");
    return;
  }
  // Thirty frames are half a second of simulated time, longer than the first record's life0 of
  // 0.3, so measuring starts with the stream already under way.
  for (int i = 0; i < 30; ++i) {
    h.Feed(64, 0);
    h.Frame();
  }
  for (auto _ : state) {
    h.Feed(64, 0);
    h.Frame();
    h.driver->flush();
  }
}
BENCHMARK(BM_ParticleFrame155000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
