// The glass tiles behind the drawing canvas: a node that draws nothing itself
// and fills the view with drifting translucent tiles (child mesh nodes it
// spawns, moves toward the camera and deletes) textured with its first
// material's texture.
#pragma once
#include <set>

#include "engine/stage/scene_node_ext.h"

namespace irr::scene {

class SnGlassTile : public ZuEngine::NodeBase {
 public:
  static constexpr irr::s32 kSpawnIntervalMs = 351;

  SnGlassTile(ISceneNode* parent, ISceneManager* manager, irr::s32 id = -1);
  ~SnGlassTile() override;

  // Moves, fades in and removes the tiles, spawns one every 351 ms.
  void OnAnimate(irr::u32 timeMs) override;
  irr::u32 getMaterialCount() const override { return 1; }
  video::SMaterial& getMaterial(irr::u32) override { return material_; }
  ESCENE_NODE_TYPE getType() const override { return ESNT_EMPTY; }

  const std::set<ISceneNode*>& Tiles() const { return tiles_; }

 private:
  void Spawn();
  video::SMaterial material_;
  irr::s32 lastSpawn_ = -99999;
  std::set<ISceneNode*> tiles_;
};

}  // namespace irr::scene
