// What the player stage needs of the EQ visualiser, declared here so the
// engine builds before it: the style scene the stage holds (the visualiser's
// EQV) and the built-in particle visualisers (EQRBase::Create). The visualiser
// installs its binding with SetVisualiserBinding. Without one the stage holds a
// RecordingStyleScene, which only counts what the stage asks of it, and makes
// no built-in visualiser.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/irr.h"
#include "appshared/eqv_feed.h"

namespace ZuEngine {

class SnParticleGS;

// The style scene (EQV): a visualiser loaded from a style file.
class IStyleScene {
 public:
  virtual ~IStyleScene() = default;
  // Loads the style file (the stage ignores the result).
  virtual bool LoadStyle(const std::wstring& path, const Quenda::EqvFeedRecord& feed) = 0;
  virtual void Clear() = 0;
  virtual void Animate(float frameTime) = 0;
  virtual void UpdateBands(const Quenda::EqvFeedRecord& feed) = 0;
  virtual void Draw() = 0;
  // Packed ARGB colour of the style's first node; FFFFFFFF without nodes.
  virtual std::uint32_t GetThemeColor() const = 0;
  // The style's touch-firework definition index; 0 when none.
  virtual int PickTouchFirework() const = 0;
  // A style waiting in "DlStyleTemp.eqvdat" becomes the current style file
  // (EqvStyleLibrary::InstallStyle with an empty name).
  virtual void InstallPendingStyle() = 0;
  // Starts a download requested by the protocol activation (EqvStyleLibrary::DownloadPending).
  virtual void DownloadPending() = 0;
  // What the stage gives the scene: its particle node, scene manager and light.
  virtual void SetParticleNode(SnParticleGS* node) = 0;
  virtual void SetSceneManager(irr::scene::ISceneManager* sceneManager) = 0;
  virtual void SetLight(irr::scene::ILightSceneNode* light) = 0;

  // Fields the stage reads and writes.
  std::int32_t kaleidoCount = 0;    // 0..36
  std::int32_t targetVersion = 0;   // tgtVer
  std::int32_t rendererSwitch = 0;
  std::int32_t kaleidoMode = 0;
  std::uint8_t rotating = 0;
  float pointerFireworkDistance = 0;  // ptrFwDisDiv
  std::int32_t firstNodeBandCount = 0;
  std::int32_t visualiserIndex = 0;
};

// A built-in particle visualiser (EQRBase).
class IBuiltInVisualiser {
 public:
  virtual ~IBuiltInVisualiser() = default;
  virtual void Activate() = 0;
  virtual void Deactivate() = 0;
  virtual void Animate(float frameTime) = 0;
  virtual void UpdateBands(const Quenda::EqvFeedRecord& feed) = 0;
  virtual void Draw() = 0;
  // The active colour (hue, saturation, luminance) the wave fireworks read.
  float hue = 0, saturation = 0, luminance = 0;
};

// The stand-in style scene: counts each call, loads nothing.
class RecordingStyleScene : public IStyleScene {
 public:
  bool LoadStyle(const std::wstring& path, const Quenda::EqvFeedRecord&) override {
    ++loads;
    lastPath = path;
    return false;
  }
  void Clear() override { ++clears; }
  void Animate(float) override { ++animates; }
  void UpdateBands(const Quenda::EqvFeedRecord&) override { ++bandUpdates; }
  void Draw() override { ++draws; }
  std::uint32_t GetThemeColor() const override { return 0xFFFFFFFFu; }
  int PickTouchFirework() const override { return 0; }
  void InstallPendingStyle() override { ++installs; }
  void DownloadPending() override { ++downloadChecks; }
  void SetParticleNode(SnParticleGS* node) override { particleNode = node; }
  void SetSceneManager(irr::scene::ISceneManager* s) override { sceneManager = s; }
  void SetLight(irr::scene::ILightSceneNode* l) override { light = l; }

  int loads = 0, clears = 0, animates = 0, bandUpdates = 0, draws = 0, installs = 0, downloadChecks = 0;
  std::wstring lastPath;
  SnParticleGS* particleNode = nullptr;
  irr::scene::ISceneManager* sceneManager = nullptr;
  irr::scene::ILightSceneNode* light = nullptr;
};

struct VisualiserBinding {
  // The stage's style scene, made with the stage (none: a RecordingStyleScene).
  std::function<std::unique_ptr<IStyleScene>()> makeStyleScene;
  // The built-in visualiser of an index 0..15, or none.
  std::function<std::unique_ptr<IBuiltInVisualiser>(int index, const Quenda::EqvFeedRecord& feed,
                                                    irr::scene::ISceneManager* sceneManager)>
      makeBuiltIn;
};

// An empty binding returns to the stand-in (tests).
void SetVisualiserBinding(VisualiserBinding binding);
const VisualiserBinding& CurrentVisualiserBinding();
// The style scene the binding makes, or a RecordingStyleScene.
std::unique_ptr<IStyleScene> MakeStyleScene();

}  // namespace ZuEngine
