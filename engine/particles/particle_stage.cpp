#include "engine/particles/particle_stage.h"

#include <exception>

#include "engine/runtime/engine_globals.h"
#include "platform/core/text.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"

namespace ZuEngine {

std::atomic<bool> particleSystemReady{false};
std::atomic<bool> particleResetRequest{false};
float lastParticleResetTime = 0;

PlayerStageParticles::PlayerStageParticles(irr::scene::ISceneManager* sceneManager, irr::io::IFileSystem* fileSystem,
                                           MessageBox box)
    : sceneManager_(sceneManager), fileSystem_(fileSystem), messageBox_(std::move(box)) {}

PlayerStageParticles::~PlayerStageParticles() { RemoveNode(); }

void PlayerStageParticles::RemoveNode() {
  if (particleNode) particleNode->remove();
  particleNode = nullptr;
}

void PlayerStageParticles::EnsureParticleSystem() {
  if (particleSystemDone || particleSystemFailed) return;
  std::lock_guard<std::recursive_mutex> lock(particleLock_);
  if (particleSystemDone || particleSystemFailed) return;
  const int mode = Quenda::EqvOptions.eqvEngineId.load() == 1 ? 0 : 2;
  auto* driver = dynamic_cast<irr::video::CD3D11Driver*>(sceneManager_ ? sceneManager_->getVideoDriver() : nullptr);
  try {
    if (!particleNode)
      particleSystemReady = CreateGsParticleRenderer(mode == 0 ? L"GsParticleEx" : L"GsParticle", mode, driver) >= 0;
    if (!particleSystemReady) return;
    // The old node goes when the new one is made (CreateParticleNode), or on a failure here.
    recreateVisualiser = true;
    particleSystemReady = false;
    // A file that cannot be read or parsed is a failure like any other: the
    // stage would otherwise read it again for every firework.
    if (!LoadFireworkLibrary(fileSystem_)) throw 0;
    CreateParticleNode(0);
    particleSystemReady = true;
    if (auto* r = dynamic_cast<CD3D11MrGsParticle*>(driver->getMaterialRenderer(irr::u32(particleMaterialId))))
      r->SelectEffectSet(irr::u32(mode));
    particleSystemDone = true;
  } catch (const std::exception& e) {
    RemoveNode();
    if (messageBox_) messageBox_(vp::Utf8ToWide(e.what()));
    particleSystemReady = false;
    particleSystemFailed = true;
  } catch (...) {
    RemoveNode();
    if (messageBox_) messageBox_(L"EQV(Fw) Loading Failed.");
    particleSystemReady = false;
    particleSystemFailed = true;
  }
}

void PlayerStageParticles::CreateParticleNode(int bandCount) {
  const EngineGlobals& g = Globals();
  particleCapacity = g.videoMemoryMB > 1024 ? 256000 : 155000;
  const int capacity = capacityOverride > 0 ? capacityOverride : particleCapacity;
  // The node going hands its GPU buffers to the new one when they fit.
  auto* node = new SnParticleGS(sceneManager_->getRootSceneNode(), sceneManager_, -1, capacity,
                                std::min(bandCount, 36), particleNode);
  RemoveNode();
  if (Quenda::EqvOptions.eqvEngineId.load() < 1) node->spawnLimit = 36;
  node->sortMode = -100;
  particleNode = node;
  node->drop();  // the scene graph holds it
  node->UploadEmitterTable();
  std::copy(g.camera2D, g.camera2D + 3, node->cameraPosition);
  lastParticleResetTime = g.time;
}

bool PlayerStageParticles::WantsVisible(bool subtitleEffectOn) {
  const auto& f = Quenda::EqvFeed;
  return ((f.active.load() != 0 && f.fireworksOn.load() != 0) || subtitleEffectOn) && f.stageOwned.load() == 0;
}

void PlayerStageParticles::UpdateVisibility(bool subtitleEffectOn) {
  if (particleVisibilityDirty && particleNode) {
    particleVisibilityDirty = false;
    const bool visible = WantsVisible(subtitleEffectOn);
    const bool changed = visible != particleNode->isVisible();
    particleNode->setVisible(visible);
    if (changed) Reset();
  } else if (particleResetRequest) {
    Reset();
  }
}

void PlayerStageParticles::Reset() {
  particleResetRequest = false;
  if (particleNode) {
    // A node that has not yet seeded since its last reset has drawn nothing:
    // what waits in its queues came for the fresh scene and is kept (a launch
    // in the update of the node's first frame, or before it, still forms).
    if (!particleNode->resetPending) particleNode->ClearQueues();
    particleNode->resetPending = true;
  }
  lastParticleResetTime = Globals().time;
  titleFireworkPosition = -1;
}

void PlayerStageParticles::ResetEngine() {
  particleSystemDone = false;
  EnsureParticleSystem();
}

}  // namespace ZuEngine
