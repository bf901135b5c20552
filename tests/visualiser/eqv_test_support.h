// Recording fakes for the style scene: the particle node and the stage's
// services, the engine globals of a 1280 x 720 screen, a seeded generator and a
// firework library with one definition of its own.
#pragma once
#include <json/json.h>

#include <string>
#include <vector>

#include "engine/particles/firework_library.h"
#include "engine/particles/particle_records.h"
#include "engine/runtime/engine_globals.h"
#include "platform/core/random.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "visualiser/eqv_scene.h"

namespace vp::test {

struct RecordingParticles : EQVisual::IEqvParticles {
  struct Emitted {
    FireworkLaunch launch;
    bool keepWhenBusy, priority;
  };
  void Emit(const FireworkLaunch& l, bool keep, bool priority) override {
    emits.push_back({l, keep, priority});
    if (!batch) batchedAll = false;
  }
  void SetBatch(bool on) override { batch = on; }
  bool IsVisible() const override { return visible; }
  bool HasFreeCapacity() const override { return freeCapacity; }
  void SetGravity(float x, float y, float z) override {
    gravity[0] = x;
    gravity[1] = y;
    gravity[2] = z;
    ++gravitySets;
  }
  void SetDecay(float d) override { decay = d; }
  void SetRotation(const irr::core::vector3df& r) override {
    rotation = r;
    ++rotationSets;
  }
  void SetBandLevels(const float* levels, std::uint32_t count) override {
    bandLevels.assign(levels, levels + 32);
    bandLevelCount = count;
  }
  std::vector<Emitted> emits;
  bool visible = true, freeCapacity = true;
  bool batch = false, batchedAll = true;  // every emit so far inside a batch
  float gravity[3] = {0, 0, 0};
  int gravitySets = 0, rotationSets = 0;
  float decay = 0;
  irr::core::vector3df rotation;
  std::vector<float> bandLevels;
  std::uint32_t bandLevelCount = 0;
};

struct PointerLaunch {
  int kind;
  irr::core::vector3df launch;
};

// Installs the fakes and the globals; undoes them when it goes.
class SceneEnvironment {
 public:
  SceneEnvironment() {
    vp::SeedRand15(12345);
    auto& g = ZuEngine::Globals();
    g.screenWidth = 1280;
    g.screenHeight = 720;
    g.time = 10.0f;
    g.camera2D[0] = g.camera2D[1] = 0;
    g.camera2D[2] = -1000.0f;
    g.display.featureLevel = D3D_FEATURE_LEVEL(0xB000);
    Quenda::EqvFeed.fireworksOn = 1;
    Quenda::EqvOptions.bandCountOverride = 0;
    Quenda::EqvOptions.styleFlags = 1;
    EQVisual::EqvStageServices s;
    s.fireworksOn = [] { return true; };
    s.rotationRampStart = [this] { return rampStart; };
    s.screenToScenePoint = [this](int kind, const irr::core::vector3df* v) {
      pointerLaunches.push_back({kind, v ? *v : irr::core::vector3df(0, 1000, 0)});
    };
    s.requestRebuild = [this] { ++rebuildRequests; };
    EQVisual::SetEqvStageServices(s);
    Fireworks().records.clear();
    Fireworks().definitions.clear();
    Fireworks().recordCount = 0;
    Json::Value def(Json::arrayValue);
    def.append(Json::Value(Json::objectValue));
    Fireworks().AddDefinition(def, L"base");  // index 0
  }
  ~SceneEnvironment() {
    EQVisual::SetEqvStageServices({});
    Quenda::EqvOptions.bandCountOverride = 0;
    Quenda::EqvOptions.styleFlags = 1;
    Quenda::EqvFeed.fireworksOn = 0;
    Quenda::EqvFeed.SetFrame(nullptr);
  }
  // A frame of n bands with the levels given (the rest 0) into the feed.
  static std::shared_ptr<BandVInfo> Frame(int n, std::vector<float> levels = {}) {
    auto f = MakeBandVInfo();
    f->bandCount = n;
    f->waveCount = 512;
    for (std::size_t i = 0; i < levels.size() && i < 32; ++i) f->levels[i] = levels[i];
    return f;
  }
  static void Feed(std::shared_ptr<BandVInfo> f) { Quenda::EqvFeed.SetFrame(std::move(f)); }

  float rampStart = 0;
  int rebuildRequests = 0;
  std::vector<PointerLaunch> pointerLaunches;
};

}  // namespace vp::test
