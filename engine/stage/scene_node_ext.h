// What the engine adds to the scene library's nodes and scene manager: the
// pointer-over and touch tracking with node events, the fade state of the XUI
// elements, the move-to-target step, the sort mode, the pressed node of each
// scene manager and the follow-spline rotation animator. The engine's own
// nodes derive from NodeBase, which carries the added fields and operations;
// the library's nodes get the same fields from a side table (entries hold a
// reference on their node and are dropped once only the table holds it).
#pragma once
#include <cstdint>
#include <vector>

#include "engine/irr.h"
#include "engine/runtime/engine_event.h"

namespace ZuEngine {

// Node-event codes (the pointer kind of a node event).
enum NodeEventCode : std::uint32_t {
  kNodeTap = 14,
  kNodeDragged = 15,
  kNodeDragEnded = 16,
  kNodeHeld = 17,
  kNodePointerEntered = 18,
  kNodePointerLeft = 19,
};

// XUI states.
enum XuiState : std::uint32_t { kXuiAppearing = 1, kXuiDisappearing = 2, kXuiShown = 3, kXuiHidden = 4 };

struct NodeTransformRecord {
  std::uint32_t word = 0;
  irr::core::vector3df vectors[6] = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
  float factor = 1.0f;
};

// The fields every node carries, with their initial values.
struct NodeExt {
  std::int32_t sortMode = 0;     // 0: by distance to the camera; else by |dz|
  std::uint32_t touchWord = 0;   // bit 0: picked (hover); exactly 1: also touch events
  std::uint8_t reservedBytes[2] = {0, 0};
  std::uint64_t reserved = 0;
  std::uint8_t flags[2] = {1, 1};
  std::uint8_t pointerOver = 0;
  std::uint8_t pressed = 0;
  std::uint8_t tracking = 0;
  std::uint8_t slideIn = 0;
  std::uint32_t trackedPointerId = 0;
  std::uint32_t hoverState = 0;  // 1 entered, 2 left
  float enterTime = -1000.0f, leaveTime = -1000.0f;
  float pressTime = 0;
  std::uint8_t pressReported = 0, heldReported = 0;
  irr::core::vector3df vector0{0, 0, 0};
  irr::core::vector3df targetPosition{0, 0, 0};
  float stepFactor = 1.0f, minimumStep = 0.1f, arrivalDistance = 1.0f, smallStepThreshold = 0.01f;
  std::uint8_t moving = 0;
  NodeTransformRecord transform;
  float fadeDuration = 0;
  std::uint32_t xuiState = kXuiHidden;
  float fadeProgress = 0;
  float fadeValue = 0;
  irr::core::vector2df enterPosition{0, 0}, leavePosition{0, 0}, pressPosition{0, 0};
  irr::core::vector3df vector1{0, 0, 0};
  irr::core::vector3df spin{0, 0, 0};  // degrees added to the rotation each frame
  std::uint64_t reserved2 = 0;
};

// The process-wide node-event handler (the event receiver installs it).
using NodeEventHandler = void (*)(const irr::EngineInputEvent& event, irr::scene::ISceneNode* node, int argument);
void SetNodeEventHandler(NodeEventHandler handler);
NodeEventHandler CurrentNodeEventHandler();

// The engine's node base: an empty node that carries the added fields.
class NodeBase : public irr::scene::ISceneNode {
 public:
  NodeBase(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* manager, irr::s32 id = -1);
  ~NodeBase() override;

  // While visible: slide-in copies pointer-over into tracking, then the library's behaviour.
  void OnAnimate(irr::u32 timeMs) override;
  // A node with a sort mode draws in the engine's sorted pass, not in the library's.
  void OnRegisterSceneNode() override;
  void render() override {}
  const irr::core::aabbox3df& getBoundingBox() const override { return box; }
  // Hiding also sets the XUI state to hidden.
  void setVisible(bool visible) override;

  // Stores the event's fifth word (the pointer's button word) as the touch word.
  virtual bool setTouchId(const irr::EngineInputEvent& event);
  virtual bool OnTouchEvent(const irr::EngineInputEvent& event, int argument);

  void addAnimatorNoGrab(irr::scene::ISceneNodeAnimator* animator);
  void setScale(float s) { ISceneNode::setScale(irr::core::vector3df(s, s, s)); }
  void setScale(float x, float y, float z) { ISceneNode::setScale(irr::core::vector3df(x, y, z)); }
  using ISceneNode::setScale;
  void setRotation(float x, float y, float z) { ISceneNode::setRotation(irr::core::vector3df(x, y, z)); }
  using ISceneNode::setRotation;
  void setPosition(float x, float y, float z) { ISceneNode::setPosition(irr::core::vector3df(x, y, z)); }
  using ISceneNode::setPosition;
  void setPositionX(float v) { RelativeTranslation.X = v; }
  void setPositionY(float v) { RelativeTranslation.Y = v; }
  void setPositionZ(float v) { RelativeTranslation.Z = v; }

  NodeExt ext;
  irr::core::aabbox3df box{0, 0, 0, 0, 0, 0};
};

// The added fields of any node (a NodeBase's own, else the side table's, made on first use).
NodeExt& NodeExtOf(irr::scene::ISceneNode* node);
// The same without making an entry (null when the node has none).
NodeExt* FindNodeExt(irr::scene::ISceneNode* node);
// Drops side-table entries whose node only the table still holds.
void PurgeNodeExt();
// Drops every side-table entry (the engine's release).
void ClearNodeExt();

// The added operations for any node (a NodeBase's overrides are used).
bool NodeSetTouchId(irr::scene::ISceneNode* node, const irr::EngineInputEvent& event);
bool NodeOnTouchEvent(irr::scene::ISceneNode* node, const irr::EngineInputEvent& event, int argument);
void NodeSetVisible(irr::scene::ISceneNode* node, bool visible);
// The touch step every node runs (NodeBase::OnTouchEvent calls it).
bool DefaultTouchEvent(irr::scene::ISceneNode* node, NodeExt& ext, const irr::EngineInputEvent& event, int argument);
// Hover tracking: entering sends 18, leaving 19 (only with bit 0 of the touch word).
void OnPointerOver(irr::scene::ISceneNode* node, bool over, std::int32_t x, std::int32_t y, double time);
// One step toward the target; 1 while moving.
int StepToTarget(irr::scene::ISceneNode* node, float factor);
void SetSortMode(irr::scene::ISceneNode* node, std::int32_t mode);
void SetMaterialDiffuseColor(irr::scene::ISceneNode* node, irr::video::SColor colour);
// b (1 - t) + a t, computed in double precision.
irr::core::vector3df LerpVector(const irr::core::vector3df& a, const irr::core::vector3df& b, float t);

// The node that accepted the last press in a scene manager.
irr::scene::ISceneNode* GetPressedNode(irr::scene::ISceneManager* manager);
void SetPressedNode(irr::scene::ISceneManager* manager, irr::scene::ISceneNode* node);

// The engine's pass after drawAll: the registered nodes with a sort mode and
// their children, farthest |dz| from the camera first.
void DrawSortedNodes(irr::scene::ISceneManager* manager);
// The library's nodes with a sort mode and a transparent material: held out of
// drawAll (hidden) and, after it, shown, animated and queued for the sorted pass.
std::vector<irr::scene::ISceneNode*> HoldSortedLibraryNodes(irr::scene::ISceneManager* manager);
void ReleaseSortedLibraryNodes(irr::scene::ISceneManager* manager, const std::vector<irr::scene::ISceneNode*>& held,
                               irr::u32 timeMs);
// drawAll, then the sorted pass of every node with a sort mode (the engine's and the library's).
void DrawSceneSorted(irr::scene::ISceneManager* manager, irr::u32 timeMs);

irr::scene::ISceneNodeAnimator* createFollowSplineRotationAnimator(irr::scene::ISceneManager* manager,
                                                                  irr::u32 startTime,
                                                                  const irr::core::array<irr::core::vector3df>& points,
                                                                  irr::f32 speed, irr::f32 tightness, bool loop,
                                                                  bool pingpong);

}  // namespace ZuEngine

namespace irr::scene {

// The library's follow-spline animator writing rotations instead of positions.
class CSceneNodeAnimatorFollowSplineRotation : public ISceneNodeAnimator {
 public:
  CSceneNodeAnimatorFollowSplineRotation(u32 startTime, const core::array<core::vector3df>& points, f32 speed,
                                         f32 tightness, bool loop, bool pingpong);
  void animateNode(ISceneNode* node, u32 timeMs) override;
  ISceneNodeAnimator* createClone(ISceneNode* node, ISceneManager* newManager = 0) override;
  bool hasFinished() const override { return finished; }
  // The rotation at a time (what animateNode sets).
  bool RotationAt(u32 timeMs, core::vector3df* out);

  core::array<core::vector3df> points;
  f32 speed, tightness;
  u32 startTime;
  bool loop, pingpong;
  bool finished = false;
};

}  // namespace irr::scene
