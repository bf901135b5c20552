// The visualiser behind the player stage's port: the style scene (EQV) as the
// stage's IStyleScene, the stage's GPU particle node as the scene's particle
// node, and the binding the program installs.
#pragma once
#include <memory>

#include "engine/stage/visualiser_port.h"
#include "visualiser/eqv_scene.h"

namespace ZuEngine {
class SnParticleGS;
}

namespace EQVisual {

// The stage's particle node as the scene uses it.
class SnParticleBinding final : public IEqvParticles {
 public:
  explicit SnParticleBinding(ZuEngine::SnParticleGS* node) : node_(node) {}
  void Emit(const FireworkLaunch& launch, bool keepWhenBusy, bool priority) override;
  bool IsVisible() const override;
  bool HasFreeCapacity() const override;
  void SetGravity(float x, float y, float z) override;
  void SetDecay(float decay) override;
  void SetRotation(const irr::core::vector3df& degrees) override;
  void SetBandLevels(const float* levels, std::uint32_t count) override;
  void SetBatch(bool on) override;
  ZuEngine::SnParticleGS* Node() const { return node_; }

 private:
  ZuEngine::SnParticleGS* node_;
};

// EQV behind the stage's style-scene port; the port's fields follow the style
// after every load.
class EqvStyleScene final : public ZuEngine::IStyleScene {
 public:
  EqvStyleScene();
  bool LoadStyle(const std::wstring& path, const Quenda::EqvFeedRecord& feed) override;
  void Clear() override;
  void Animate(float frameTime) override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
  void Draw() override;
  std::uint32_t GetThemeColor() const override;
  int PickTouchFirework() const override;
  void InstallPendingStyle() override;
  void DownloadPending() override;
  void SetParticleNode(ZuEngine::SnParticleGS* node) override;
  void SetSceneManager(irr::scene::ISceneManager* sceneManager) override;
  void SetLight(irr::scene::ILightSceneNode* light) override;

  EQV& Scene() { return eqv_; }

 private:
  void SyncFields();
  EQV eqv_;
  std::unique_ptr<SnParticleBinding> particles_;
};

// Installs the style scene and the built-in visualisers (EQRBase::Create) into
// the stage's visualiser binding.
void InstallVisualiserBinding();

}  // namespace EQVisual
