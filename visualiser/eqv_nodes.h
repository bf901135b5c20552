// The nodes a style builds: a band node (a row of bars with caps and band
// fireworks) and a wave node (a wave display). Each reads its keys from its
// node object once and owns the item that draws it.
#pragma once
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "visualiser/eqv_items.h"
#include "visualiser/eqv_scene.h"

namespace EQVisual {

// What the scene gives a node when it makes it.
struct EqvNodeCreation {
  std::int32_t bandCount = 0;  // of the frame current at creation
  EQV* owner = nullptr;
  irr::scene::ISceneManager* sceneManager = nullptr;
};

class EqvNode : public ZuEngine::ZeSceneObj {
 public:
  explicit EqvNode(const EqvNodeCreation& creation);
  virtual ~EqvNode() = default;
  virtual void Animate(float /*dt*/) {}
  virtual void UpdateBands(const Quenda::EqvFeedRecord& /*feed*/) {}
  virtual void Draw() {}
  // Reads the node object (taken over); the base discards it.
  virtual void ReadJsonKey(Json::Value /*object*/) {}

  EqvNodeCreation creation;
  std::int32_t bandCount = 0;
  EQV* owner;
  irr::scene::ICameraSceneNode* camera = nullptr;
  // Read by EQV::GetThemeColor; the wave node's stays zero.
  HslColour themeColour;
};

struct Triple {
  float v[3] = {0, 0, 0};
};

// The BarNode keys with their defaults.
struct BarNodeParams {
  Triple pos, scl{{1, 1, 1}}, sclAdd, rtt;
  float barWidth = 0.92f, barHeight = 1.0f;
  std::int32_t downBar = 0;
  float cvrWidth = 1.0f, cvrHW = 0.1f;
  std::int32_t baseVYOnH = 0;
  std::uint32_t baseColor = 0, baseColorVal1 = 0, baseColorVal2 = 0;
  std::uint32_t cvrColor = 0, cvrColorVal1 = 0, cvrColorVal2 = 0;
  float bandUpMul = 0.75f, bandDnMul = 1.0f, cvrUpMul = 1.0f, cvrGMul = 1.5f;
  float cvrFwBaseMulY = 1.0f, cvrFwSpdMulY = 0;
  float defAlphaMul = 1.0f, alphaAddMul = 0, colStepMul = 1.0f, colSpdMul = 1.0f;
  float barTopBaseCL = 33, barTopCLam = 0.22f, barBotCLam = 0.397f;
  std::int32_t gridMode = 0;
  float gridHW = 0.5f;
  std::int32_t bigFwThrhd = 15, bigFwMode = 0, timeFwMs = 1000, upFwBigMs = 1000, upFwThrhd = 1, upFwSkip = 0;
  float upSpdYOnVal = 0, upColAOnVal = 0;
  float itYScStart = 0.3f, itYScAdd = 0.5f;
  std::int32_t rttMode = 0;
  std::vector<EqvFireworkEntry> cldFws, cldFwsBig, upFws, upFwsBig, timeFws;
};

// The WaveNode keys with their defaults.
struct WaveNodeParams {
  Triple pos, scl, rtt, tgt;
  std::int32_t whMode = 0, wavId = 0;
  float wavHeight = 0.01f, wavFwYmul = 1.0f;
  float vecTtMul = 1.0f, vecTtPeakMul = 0, vecPeakMul = 0;
  float hueOfs = 0, hueSpd = 30;
  float fwBaseCL = 50, fwAddCL = 0, fwBaseCA = 1.0f;
  float hiMinVal = 0, hiGenRate = 1.0f, radiusBase = 0.5f, linePtcIntv = 4.0f, ptrPlaneZ = 0;
  std::int32_t ptrLock = 0;
  std::vector<EqvFireworkEntry> waveTopFws, waveFws;
};

struct EqvBand {
  float cap = 0, capSpeed = 0, display = 0, target = 0;
  std::uint64_t lastBigUpTime = 0;
};

class EqvNodeBand : public EqvNode {
 public:
  explicit EqvNodeBand(const EqvNodeCreation& creation);
  ~EqvNodeBand() override;
  void Animate(float dt) override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
  void Draw() override;
  void ReadJsonKey(Json::Value object) override;

  BarNodeParams params;
  std::string barType, subType;
  std::unique_ptr<EqvItemBar> item;
  EqvBand bands[32];
  std::int32_t skip[32] = {};
  float huePhase = 0, hueTime = 0;
  HslColour scratch;
  bool bandCountChanged = false;
  std::int32_t startBand = 0;
  std::uint64_t lastTimeFirework = 0;
  std::int32_t fallCounter = 0;
  std::uint32_t fade = 1;
  bool noFireworks = true;
};

class EqvNodeWave : public EqvNode {
 public:
  explicit EqvNodeWave(const EqvNodeCreation& creation);
  ~EqvNodeWave() override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
  void Draw() override;
  void ReadJsonKey(Json::Value object) override;

  WaveNodeParams params;
  bool circle = false;
  std::string itemType;
  std::unique_ptr<EqvItemWave> item;
};

}  // namespace EQVisual
