// The style-driven EQ visualiser: a scene of bar and wave nodes described by
// a JSON style ("style.eqvdef") that moves with the band analyser's frames and
// throws GPU fireworks through the player stage's particle node. The stage
// holds one EQV: LoadStyle (re)builds the scene, UpdateBands takes each new
// frame, Animate and Draw run every engine frame while the style scene is the
// selected visualiser. Everything runs on the render worker under the render lock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "engine/irr.h"
#include "appshared/eqv_feed.h"
#include "visualiser/eqv_style_library.h"

struct FireworkLaunch;

namespace ZuEngine {

// The common base of the visualiser's scene objects: the driver and the scene
// manager they draw with. It has no operations of its own.
class ZeSceneObj {
 public:
  explicit ZeSceneObj(irr::scene::ISceneManager* sceneManager)
      : driver(sceneManager ? sceneManager->getVideoDriver() : nullptr), sceneManager(sceneManager) {}
  irr::video::IVideoDriver* driver;
  irr::scene::ISceneManager* sceneManager;
};

}  // namespace ZuEngine

namespace EQVisual {

class EqvNode;

// What the scene asks of the stage's GPU particle node (SnParticleGS behind
// SnParticleBinding in the program; a recording fake in tests).
class IEqvParticles {
 public:
  virtual ~IEqvParticles() = default;
  virtual void Emit(const FireworkLaunch& launch, bool keepWhenBusy, bool priority) = 0;
  virtual bool IsVisible() const = 0;
  virtual bool HasFreeCapacity() const = 0;
  virtual void SetGravity(float x, float y, float z) = 0;
  virtual void SetDecay(float decay) = 0;
  virtual void SetRotation(const irr::core::vector3df& degrees) = 0;
  virtual void SetBandLevels(const float* levels, std::uint32_t count) = 0;
  // While on, emitted records join the node's batch (the wave items' bursts).
  virtual void SetBatch(bool /*on*/) {}
};

// What the scene asks of the player stage. Unbound members do nothing; the
// fireworks switches default to the graphics record's switch and the ramp
// start to 0.
struct EqvStageServices {
  // Launches a firework of the kind at the last pointer position (launch vector or none).
  std::function<void(int kind, const irr::core::vector3df* launch)> screenToScenePoint;
  // The engine's two fireworks switches are both on.
  std::function<bool()> fireworksOn;
  // Engine seconds when the 5-second rotation ramp started.
  std::function<float()> rotationRampStart;
  // A downloaded style was installed: the stage rebuilds the style scene at its next feed.
  std::function<void()> requestRebuild;
};
void SetEqvStageServices(EqvStageServices services);
const EqvStageServices& CurrentEqvStageServices();

// A firework list entry: 12 bytes, as the style lists give them.
struct EqvFireworkEntry {
  std::int32_t id = 0;        // definition index; 0 when the element gave none
  std::int32_t distance = 0;  // "cldFwDis" (collision lists only)
  std::int32_t ballN = 0;
};
struct PointerFireworkEntry {
  std::uint32_t id = 0;
  std::uint32_t zero = 0;
  std::int32_t ballN = 0;
};

// An HSL colour: hue in degrees, saturation and luminance in percent.
struct HslColour {
  float hue = 0, saturation = 0, luminance = 0;
};
// Opaque 0xAARRGGBB of the colour, each channel floor(v x 255 + 0.5); the hue is
// reduced modulo 360 first.
std::uint32_t HslToArgb(const HslColour& c);

class EQV {
 public:
  static constexpr std::size_t kMaxPointerFireworks = 17;
  static constexpr int kMaxBurstsPerFrame = 16;

  EQV();
  virtual ~EQV();
  EQV(const EQV&) = delete;
  EQV& operator=(const EQV&) = delete;

  virtual void Animate(float dt);
  // The statistics, the nodes' band updates and the level-jump firework; the
  // 15-frame mean of the wave peak.
  virtual float UpdateBands(const Quenda::EqvFeedRecord& feed);
  virtual void Draw();

  // Rebuilds the scene from the installed style text or from "style.eqvdef" in
  // the local folder; true when the style was read and the device can show it.
  bool LoadStyle(const Quenda::EqvFeedRecord& feed);
  void Clear();
  int PickTouchFirework() const;
  // -1 without nodes, else the first node's theme colour, alpha always 0xFF.
  std::int32_t GetThemeColor() const;
  void LaunchAtScreenPoint(float x, float y, float z, std::int32_t id, const irr::core::matrix4* transform,
                           const irr::core::vector3df* launch, std::uint32_t colour, std::int32_t band,
                           float hueParameter, std::int32_t count);
  void LaunchFireworkAt(const irr::core::vector3df& position, std::int32_t id, const irr::core::vector3df* launch,
                        std::uint32_t colour, std::int32_t band, float hueParameter, std::int32_t count);

  // The particle node the stage gives the scene (none: no launches).
  void SetParticles(IEqvParticles* particles) { particleNode = particles; }
  // The active camera's position (the stage's 2D camera when there is none).
  irr::core::vector3df CameraPosition() const;

  // ---- fields ----
  std::uint8_t rebuild = 1;
  EqvStyleLibrary styleLibrary;
  std::int32_t tgtVer = 100;
  float baseGravity[3] = {0, 0, 0};
  float dcrPw = 0.9f;
  float rotationBase[3] = {0, 0, 0};
  float rotationSpeed[3] = {0, 0, 0};
  std::int32_t overrideBandCount = 0;
  std::int32_t kaleido = 0;
  float ptrFw0Pct = 1.0f;
  float ptrFwDisDiv = 5.0f;
  std::string styleText;
  float wavePeak = 0, meanPeak = 0, previousMeanPeak = 0;
  std::uint32_t styleFlags = 1;
  float cubeSum = 0, levelSum = 0, previousCubeSum = 0, previousLevelSum = 0;
  IEqvParticles* particleNode = nullptr;
  irr::scene::ISceneNode* lightNode = nullptr;
  std::vector<std::shared_ptr<EqvNode>> nodes;
  std::vector<PointerFireworkEntry> pointerFireworks;
  irr::scene::ISceneManager* sceneManager = nullptr;
  float rotationAngles[3] = {0, 0, 0};
  float rotationSpeedInUse[3] = {0, 0, 0}, rotationBaseInUse[3] = {0, 0, 0};
  std::uint8_t rotating = 0;
  std::int32_t burstCounter = 0;
  float peakRing[15] = {};
  std::int32_t peakIndex = 0, peakCount = 0;
  float peakSum = 0;
  std::int32_t bandCount = 0;

 private:
  void ReadStyleKey(const std::string& key, Json::Value& value, const Quenda::EqvFeedRecord& feed);
  void BuildNode(Json::Value& element, const Quenda::EqvFeedRecord& feed);
  void ResetStyleValues();
};

// Milliseconds of the process clock (the tick count the node timers use).
std::uint64_t TickCount64();

}  // namespace EQVisual
