// The three built-in particle visualisers that need no style: blue snow, fire
// work and fire ball. Each draws a flat spectrum of its own in normalised
// screen units (bars, falling caps, for two of them the waveform) and drives
// the stage's GPU particles: fireworks from the bar tops, and an extra force
// on every live particle (sway, burst, wind). The stage makes the chosen one
// with EQRBase::Create, feeds it every analysed frame, animates and draws it
// every engine frame. Render thread only, under the render lock.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "engine/irr.h"
#include "engine/stage/visualiser_port.h"
#include "appshared/eqv_feed.h"
#include "visualiser/eqv_scene.h"

namespace EQVisual {

// What the built-in visualisers ask of the player stage. The default one
// reaches the running stage (ZuEngine::CurrentPlayerStage) and its particle node.
class IBuiltInStage {
 public:
  virtual ~IBuiltInStage() = default;
  // x, y in pixels from the top left; launch none for the kind's default.
  virtual void LaunchFirework(int x, int y, float z, int kind, const irr::core::vector3df* launch,
                              std::uint32_t colour, std::uint32_t tag) = 0;
  // A firework of the kind at the stage's last pointer position.
  virtual void ScreenToScenePoint(int kind, irr::core::vector3df* launch) = 0;
  // The particle node's extra force, added to its gravity in the particle update.
  virtual void SetExtraForce(float x, float y, float z) = 0;
  virtual void SetBandLevels(const float* levels, std::uint32_t count) = 0;
};
// None: back to the running stage.
void SetBuiltInStage(IBuiltInStage* stage);
IBuiltInStage& CurrentBuiltInStage();

// The stage's sway switch: "eqvWavCld" 1, or 2 with an odd style-change count.
bool SwayOn(const Quenda::EqvFeedRecord& feed);

class EQRBase : public ZuEngine::ZeSceneObj, public ZuEngine::IBuiltInVisualiser {
 public:
  struct Band {
    float cap = 0, capSpeed = 0, display = 0, latest = 0;
    float before = 0, spare = 0;  // the level before the latest (fire ball only)
  };

  explicit EQRBase(irr::scene::ISceneManager* sceneManager);
  ~EQRBase() override = default;
  // 0 blue snow, 1 fire work, 2 fire ball, 3 and above blue snow, negative fire
  // work; Init with the band count of the feed's frame (0 without one).
  static std::unique_ptr<EQRBase> Create(int index, const Quenda::EqvFeedRecord& feed,
                                         irr::scene::ISceneManager* sceneManager);

  virtual void Init(int bandCount);
  void Activate() override {}
  void Deactivate() override {}
  void Animate(float dt) override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
  void Draw() override;

  // ---- fields ----
  irr::scene::ICameraSceneNode* camera = nullptr;
  std::array<irr::video::S3DVertex, 128> barVertices;
  std::array<irr::video::S3DVertex, 128> capVertices;
  std::array<irr::u16, 192> quadIndices;
  std::array<irr::video::S3DVertex, 512> waveVertices;
  std::int32_t waveCount = 0;
  std::array<Band, 32> bands{};
  std::int32_t bandCount = 0;
  std::uint32_t fade = 1;
  float barStep = 0, heightScale = 0.01f;
  float huePhase = 0, lastPhaseTime = 0;
  bool burstActive = false;
  float burstStart = 0;
  float cubeSum = 0, levelSum = 0;
  std::int32_t fallCounter = 0;

 protected:
  // Writes hue and luminance into the colour scratch and converts it (opaque).
  std::uint32_t Colour(float hue, float luminance);
  float HueStep() const;
  // The hue phase step of a frame (C = sum of cubed levels).
  static void StepPhase(const BandVInfo& frame, float* phase, float* lastTime);
  static float LevelSum(const BandVInfo& frame);
  float CameraZ() const;
};

class EQRBlueSnow : public EQRBase {
 public:
  using EQRBase::EQRBase;
  void Animate(float dt) override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
};

class EQRFireWork : public EQRBase {
 public:
  using EQRBase::EQRBase;
  void Animate(float dt) override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
};

class EQRFireBall : public EQRBase {
 public:
  using EQRBase::EQRBase;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
};

// The process-wide state of the three kinds, carried from one instance to the
// next (tests put it back to its start).
struct BuiltInStatics {
  // Blue snow's wind.
  float wind = 50, direction = -1, threshold = 0.77f, gain = 20;
  bool swayWasActive = false;
  // Fire work and fire ball: hue phase, time of its last step (engine time at
  // first use), launch clock in milliseconds.
  float fwPhase = 0, fwPhaseTime = 0, fbPhase = 0, fbPhaseTime = 0;
  bool fwStarted = false, fbStarted = false;
  std::uint64_t fwClock = 0, fbClock = 0;
  float fbLastX = 0;
};
BuiltInStatics& BuiltInState();
void ResetBuiltInState();

}  // namespace EQVisual
