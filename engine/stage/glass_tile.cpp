/*
 * Keeps a field of translucent tiles drifting from Z 1 toward lower Z until they come near the
 * camera. Each animation call first ages the tiles it holds, deleting those close to the camera
 * and moving, turning and fading in the rest, then adds a tile once the spawn interval has passed,
 * and last lets the base class animate the children. A tile is referenced by the scene graph, by
 * tiles_ and by the side table that stores its spin.
 */
#include "engine/stage/glass_tile.h"

#include <algorithm>

#include "engine/runtime/engine_globals.h"
#include "platform/core/random.h"

namespace irr::scene {

namespace {
float Uniform() { return float(vp::Rand15()) / 16383.5f - 1.0f; }  // [-1, 1]
}  // namespace

SnGlassTile::SnGlassTile(ISceneNode* parent, ISceneManager* manager, irr::s32 id) : NodeBase(parent, manager, id) {}

SnGlassTile::~SnGlassTile() {
  for (ISceneNode* t : tiles_) t->drop();
}

void SnGlassTile::OnAnimate(irr::u32 timeMs) {
  const ICameraSceneNode* camera = SceneManager ? SceneManager->getActiveCamera() : nullptr;
  const float cameraZ = camera ? camera->getPosition().Z : 0.0f;
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    ISceneNode* t = *it;
    core::vector3df p = t->getPosition();
    if (cameraZ * 0.9f > p.Z) {
      // remove() gives up the parent's reference and drop() the one Spawn took; the side table's
      // own lasts until PurgeNodeExt.
      t->remove();
      t->drop();
      it = tiles_.erase(it);
      continue;
    }
    p.Z -= 5.0f;
    t->setPosition(p);
    t->setRotation(t->getRotation() + ZuEngine::NodeExtOf(t).spin);
    if (t->getMaterialCount() > 0) {
      video::SColor& c = t->getMaterial(0).DiffuseColor;
      // Tiles start at alpha 0, so 51 calls bring them to 255.
      if (c.getAlpha() < 251) c.setAlpha(c.getAlpha() + 5);
    }
    ++it;
  }
  if (irr::s32(timeMs) - lastSpawn_ >= kSpawnIntervalMs) {
    lastSpawn_ = irr::s32(timeMs);
    Spawn();
  }
  NodeBase::OnAnimate(timeMs);
}

void SnGlassTile::Spawn() {
  if (!SceneManager) return;
  const ZuEngine::EngineGlobals& g = ZuEngine::Globals();
  const float W = float(g.screenWidth), H = float(g.screenHeight);
  const float m = std::min(W, H);
  const float s = 2.0f + Uniform();
  ISceneNode* tile = nullptr;
  // The product divided by 32768 is a digit from 0 to 9, so about two tiles in ten are spheres.
  if (vp::Rand15() * 10 / 32768 < 2) {
    tile = SceneManager->addSphereSceneNode(std::min(m / 8, 50.0f), 16, this);
    if (!tile) return;
    tile->setScale(core::vector3df(s / 5, s / 2, s / 2));
    tile->setMaterialFlag(video::EMF_BACK_FACE_CULLING, false);
    tile->setMaterialFlag(video::EMF_ZBUFFER, false);
  } else {
    tile = SceneManager->addCubeSceneNode(std::min(m / 8, 70.0f), this);
    if (!tile) return;
    tile->setScale(core::vector3df(s, s, 0));
  }
  tile->setMaterialTexture(0, material_.getTexture(0));
  tile->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
  const float q = m / 16;
  float x = (W / 2 - q) * Uniform(), y = (H / 2 - q) * Uniform();
  // Keeps the centre free: at 800 by 600, q is 37.5, so |x| runs from 37.5 to 400 and |y| from
  // 37.5 to 300.
  x += x > 0 ? q : -q;
  y += y > 0 ? q : -q;
  tile->setPosition(core::vector3df(x, y, 1.0f));
  if (tile->getMaterialCount() > 0) {
    video::SMaterial& mat = tile->getMaterial(0);
    mat.DiffuseColor = video::SColor(0x00FFFFFFu);
    const u32 e = 80 + u32(vp::Rand15() % 48);
    mat.EmissiveColor = video::SColor(255, e, e, e);
  }
  ZuEngine::NodeExtOf(tile).spin = core::vector3df(2 * Uniform(), 2 * Uniform(), 0);
  tile->grab();
  tiles_.insert(tile);
}

}  // namespace irr::scene
