// The items that draw a node: bar items for band nodes, wave items for wave
// nodes, chosen by the style's kind texts. The kinds that draw are still to
// come; until then every kind gives an item that draws nothing and does not
// launch fireworks by itself.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/irr.h"
#include "shell/eqv_feed.h"
#include "visualiser/eqv_scene.h"

namespace EQVisual {

class EqvNodeBand;
class EqvNodeWave;

class EqvBarItem : public ZuEngine::ZeSceneObj {
 public:
  explicit EqvBarItem(EqvNodeBand* node);
  virtual ~EqvBarItem() = default;
  virtual void Animate(float /*dt*/) {}
  virtual void Draw() {}
  // The node's band count changed.
  virtual void SyncBandCount() {}
  // The 3D kinds launch their band fireworks themselves (LaunchFromBar).
  virtual bool LaunchesByItself() const { return false; }
  virtual void LaunchFromBar(int /*band*/, std::int32_t /*id*/, const irr::core::vector3df& /*launch*/,
                             std::uint32_t /*colour*/) {}
  // The 2D scene-node kind's own node, whose transform places the launches.
  virtual irr::scene::ISceneNode* OwnSceneNode() { return nullptr; }

  EqvNodeBand* node;
};

class EqvWaveItem : public ZuEngine::ZeSceneObj {
 public:
  explicit EqvWaveItem(EqvNodeWave* node);
  virtual ~EqvWaveItem() = default;
  virtual void UpdateBands(const Quenda::EqvFeedRecord& /*feed*/) {}
  virtual void Draw() {}

  EqvNodeWave* node;
};

std::unique_ptr<EqvBarItem> CreateBarItem(const std::string& barType, const std::string& subType, EqvNodeBand* node);
std::unique_ptr<EqvWaveItem> CreateWaveItem(const std::string& itemType, EqvNodeWave* node);

}  // namespace EQVisual
