// The player stage's particle system: made lazily by the first firework,
// command or feed that needs it, shown while the feed wants fireworks, reset
// on request and rebuilt by the stage command "ResetEngine".
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "engine/particles/particle_node.h"

namespace ZuEngine {

// Process-wide: the particle system is ready; a particle reset is requested
// (set on the render loop's resync); the engine time of the last reset.
extern std::atomic<bool> particleSystemReady;
extern std::atomic<bool> particleResetRequest;
extern float lastParticleResetTime;

class PlayerStageParticles {
 public:
  using MessageBox = std::function<void(const std::wstring&)>;
  // The stage's scene manager (its driver the engine's driver), the engine's
  // file system ("pts.txt") and the stage's message box.
  PlayerStageParticles(irr::scene::ISceneManager* sceneManager, irr::io::IFileSystem* fileSystem, MessageBox box);
  ~PlayerStageParticles();

  // Makes the GPU particle system once; a failure is shown once and turns the
  // particle system off for the stage's life.
  void EnsureParticleSystem();
  // A new particle node under the scene root with the band count (at most 36).
  void CreateParticleNode(int bandCount);
  // The particle step of the stage's update: visibility from the feed when it
  // changed, else a requested reset.
  void UpdateVisibility(bool subtitleEffectOn);
  void Reset();
  // The stage command "ResetEngine": the renderer made again, "pts.txt" reloaded.
  void ResetEngine();
  // Whether the feed wants the node shown.
  static bool WantsVisible(bool subtitleEffectOn);

  SnParticleGS* particleNode = nullptr;
  int particleCapacity = 100000;
  int capacityOverride = 0;  // > 0: this capacity in place of the rule (tests)
  bool particleSystemDone = false;
  bool particleVisibilityDirty = true;
  bool particleSystemFailed = false;
  bool recreateVisualiser = false;
  int titleFireworkPosition = -1;

 private:
  void RemoveNode();
  irr::scene::ISceneManager* sceneManager_;
  irr::io::IFileSystem* fileSystem_;
  MessageBox messageBox_;
  std::recursive_mutex particleLock_;
};

}  // namespace ZuEngine
