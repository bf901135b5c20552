/*
 * Gives scene nodes the extra state and passes the engine needs. A NodeBase carries its NodeExt
 * itself, while other nodes get one from a side table, so the free functions work on both kinds.
 * Hover updates must reach a node before its touch events, because a press is accepted only while
 * pointerOver is set; the resulting node events go to the one installed handler. For drawing,
 * transparent library nodes with a sort mode are hidden during drawAll, then queued with the
 * engine's own and drawn from far to near. The last part turns a spline over points into node
 * rotations.
 */
#include "engine/stage/scene_node_ext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace ZuEngine {

using namespace irr;

namespace {

NodeEventHandler g_handler = nullptr;

// Side table of the library's nodes: each entry holds a reference on its node.
struct SideEntry {
  scene::ISceneNode* node;
  NodeExt ext;
};
// A std::map keeps its elements in place, so a NodeExt reference taken from here stays valid while
// other nodes are added, until its own entry is erased.
std::map<scene::ISceneNode*, SideEntry>& Side() {
  static std::map<scene::ISceneNode*, SideEntry> table;
  return table;
}
// The pressed node per scene manager (a reference is held on the node).
std::map<scene::ISceneManager*, scene::ISceneNode*>& Pressed() {
  static std::map<scene::ISceneManager*, scene::ISceneNode*> table;
  return table;
}
// The nodes with a sort mode registered in the current frame, per scene manager.
std::map<scene::ISceneManager*, std::vector<scene::ISceneNode*>>& Sorted() {
  static std::map<scene::ISceneManager*, std::vector<scene::ISceneNode*>> table;
  return table;
}

void SendNodeEvent(const irr::EngineInputEvent& event, scene::ISceneNode* node, int argument) {
  if (g_handler) g_handler(event, node, argument);
}

// Copying from an event keeps its position and pointer id for the handler; type and kind are then
// overwritten, so the order of these assignments matters.
irr::EngineInputEvent CodeEvent(float time, std::uint32_t code, const irr::EngineInputEvent* from = nullptr) {
  irr::EngineInputEvent e;
  if (from) e = *from;
  e.mouse.type = 1;
  e.mouse.kind = code;
  e.time = time;
  return e;
}

}  // namespace

void SetNodeEventHandler(NodeEventHandler handler) { g_handler = handler; }
NodeEventHandler CurrentNodeEventHandler() { return g_handler; }

// ---- node base ----

NodeBase::NodeBase(scene::ISceneNode* parent, scene::ISceneManager* manager, s32 id)
    : ISceneNode(parent, manager, id) {}

// The pressed table holds no reference on a NodeBase, so the node has to clear itself out of it
// here or GetPressedNode would return a dangling pointer.
NodeBase::~NodeBase() {
  auto& pressed = Pressed();
  for (auto& [m, n] : pressed)
    if (n == this) n = nullptr;
}

void NodeBase::OnAnimate(u32 timeMs) {
  if (!IsVisible) return;
  // A slide-in node follows the pointer without a press: tracking is refreshed from the hover
  // state on each animation call.
  if (ext.slideIn) ext.tracking = ext.pointerOver;
  ISceneNode::OnAnimate(timeMs);
}

void NodeBase::OnRegisterSceneNode() {
  if (!IsVisible) return;
  // The base call is skipped, so the children are not registered with the library either;
  // DrawSortedNodes collects them from this node instead. The queue holds plain pointers and is
  // meant to be emptied within the frame.
  if (ext.sortMode != 0 && SceneManager) {
    Sorted()[SceneManager].push_back(this);
    return;
  }
  ISceneNode::OnRegisterSceneNode();
}

void NodeBase::setVisible(bool visible) {
  ISceneNode::setVisible(visible);
  if (!visible) ext.xuiState = kXuiHidden;
}

bool NodeBase::setTouchId(const irr::EngineInputEvent& event) {
  ext.touchWord = event.mouse.button;
  return true;
}

bool NodeBase::OnTouchEvent(const irr::EngineInputEvent& event, int argument) {
  return DefaultTouchEvent(this, ext, event, argument);
}

// Takes over the caller's reference: the library's addAnimator would grab the animator, and the
// node drops its animators when it is destroyed. The caller must not drop it afterwards.
void NodeBase::addAnimatorNoGrab(scene::ISceneNodeAnimator* animator) {
  if (animator) Animators.push_back(animator);
}

// ---- side table ----

NodeExt* FindNodeExt(scene::ISceneNode* node) {
  if (!node) return nullptr;
  // A NodeBase never needs a table entry, since its fields live and die with it.
  if (auto* base = dynamic_cast<NodeBase*>(node)) return &base->ext;
  auto& side = Side();
  auto it = side.find(node);
  return it == side.end() ? nullptr : &it->second.ext;
}

// The node must not be null. The reference taken here keeps the address from being reused by
// another node, which would otherwise inherit the old entry.
NodeExt& NodeExtOf(scene::ISceneNode* node) {
  if (auto* found = FindNodeExt(node)) return *found;
  node->grab();
  return Side().emplace(node, SideEntry{node, NodeExt{}}).first->second.ext;
}

// Deleting a node can release its children too. A child whose entry comes later in the table goes
// in the same pass, one whose entry was already visited waits for the next call. A library node
// recorded as pressed has a second reference and stays.
void PurgeNodeExt() {
  auto& side = Side();
  for (auto it = side.begin(); it != side.end();) {
    if (it->first->getReferenceCount() == 1) {
      it->first->drop();
      it = side.erase(it);
    } else {
      ++it;
    }
  }
}

// Ends the validity of references handed out by NodeExtOf for library nodes. Pressed library nodes
// are still alive after the first loop through the pressed table's own reference, and a NodeBase
// destroyed there has already cleared its slot, so the casts below see live nodes.
void ClearNodeExt() {
  auto& side = Side();
  for (auto& [node, entry] : side) node->drop();
  side.clear();
  for (auto& [m, n] : Pressed())
    if (n && !dynamic_cast<NodeBase*>(n)) n->drop();
  Pressed().clear();
  Sorted().clear();
}

// ---- operations ----

bool NodeSetTouchId(scene::ISceneNode* node, const irr::EngineInputEvent& event) {
  if (auto* base = dynamic_cast<NodeBase*>(node)) return base->setTouchId(event);
  NodeExtOf(node).touchWord = event.mouse.button;
  return true;
}

bool NodeOnTouchEvent(scene::ISceneNode* node, const irr::EngineInputEvent& event, int argument) {
  if (auto* base = dynamic_cast<NodeBase*>(node)) return base->OnTouchEvent(event, argument);
  return DefaultTouchEvent(node, NodeExtOf(node), event, argument);
}

void NodeSetVisible(scene::ISceneNode* node, bool visible) {
  node->setVisible(visible);
  // A NodeBase sets its own state in its setVisible override; for library nodes it is recorded
  // here, which creates the entry if there is none.
  if (!visible && !dynamic_cast<NodeBase*>(node)) NodeExtOf(node).xuiState = kXuiHidden;
}

// Runs the press, move and release steps on the node's NodeExt. Kinds 0 and 1 start a press, 6 is
// a move and 3 and 4 end it. True means the node took the event; a release returns false even
// after it was reported, so the caller can go on with it.
bool DefaultTouchEvent(scene::ISceneNode* node, NodeExt& x, const irr::EngineInputEvent& event, int argument) {
  if (event.mouse.type != 1) return false;
  const std::uint32_t kind = event.mouse.kind;
  const int px = int(event.mouse.x), py = int(event.mouse.y);
  if (kind == 0 || kind == 1) {
    if (!x.pointerOver) {
      x.pressed = 0;
      return false;
    }
    // From here on, moves and releases of other pointers are turned away by the id check below.
    x.trackedPointerId = event.mouse.pointerId;
    x.pressed = 1;
    x.tracking = 1;
    x.pressPosition = core::vector2df(float(px), float(py));
    x.pressTime = event.time;
    x.heldReported = 0;
    // Recorded before the handler is called, so the handler already finds this node through
    // GetPressedNode.
    SetPressedNode(node->getSceneManager(), node);
    SendNodeEvent(event, node, 0);
    return true;
  }
  if (event.mouse.pointerId != x.trackedPointerId) return false;
  if (kind == 6) {
    // The state starts as hidden, so a node reports drags only after something has set it to
    // shown.
    if (x.tracking && x.xuiState == kXuiShown) {
      // Reported once per press, and checked only when a move arrives. With a press at 10.0, a
      // move at 11.0 is too early and one at 11.1 reports it.
      if (!x.heldReported && event.time > x.pressTime + 1.0f) {
        SendNodeEvent(CodeEvent(event.time, kNodeHeld, &event), node, 0);
        x.heldReported = 1;
      }
      SendNodeEvent(CodeEvent(event.time, kNodeDragged, &event), node, 0);
      x.pressReported = 1;
      return true;
    }
    // The pointer came onto a slide-in node without pressing there, so the move is passed on as a
    // press of kind 0. Tracking is set first, so the next move does not send it again.
    if (x.slideIn && !x.tracking && x.pointerOver) {
      x.tracking = 1;
      irr::EngineInputEvent press = event;
      press.mouse.type = 1;
      press.mouse.kind = 0;
      SendNodeEvent(press, node, 0);
      return true;
    }
    return false;
  }
  if (kind == 3 || kind == 4) {
    // Saved because tracking is cleared before the handler runs.
    const bool wasTracking = x.tracking != 0;
    x.tracking = 0;
    if (wasTracking) {
      // A tap needs the release within 32 on both axes and still over the node: pressed at (100,
      // 100), a release at (131, 90) counts and one at (132, 90) does not. A drag does not rule
      // out a tap, so both events can follow one release.
      if (std::abs(x.pressPosition.X - float(px)) < 32.0f && std::abs(x.pressPosition.Y - float(py)) < 32.0f &&
          x.pointerOver)
        SendNodeEvent(CodeEvent(event.time, kNodeTap, &event), node, 0);
      if (x.pressReported) {
        SendNodeEvent(CodeEvent(event.time, kNodeDragEnded, &event), node, 0);
        x.pressReported = 0;
      }
      // The release itself comes last, after the tap and drag-end events, and is the one event
      // here that carries the caller's argument.
      SendNodeEvent(event, node, argument);
      return false;
    }
    x.pressReported = 0;
    x.pressed = 0;
    return false;
  }
  return false;
}

void OnPointerOver(scene::ISceneNode* node, bool over, std::int32_t px, std::int32_t py, double time) {
  NodeExt& x = NodeExtOf(node);
  // Reset on each call, so 1 or 2 marks only the call in which the pointer crossed the edge.
  x.hoverState = 0;
  if (x.touchWord & 1u) {
    if (!x.pointerOver && over) {
      x.hoverState = 1;
      x.enterPosition = core::vector2df(float(px), float(py));
      x.enterTime = float(time);
      SendNodeEvent(CodeEvent(float(time), kNodePointerEntered), node, 0);
    } else if (x.pointerOver && !over) {
      x.hoverState = 2;
      x.leavePosition = core::vector2df(float(px), float(py));
      x.leaveTime = float(time);
      SendNodeEvent(CodeEvent(float(time), kNodePointerLeft), node, 0);
    }
  }
  // Updated last, since the tests above compare with the previous value, and also without bit 0 of
  // the touch word, because presses depend on it.
  x.pointerOver = over ? 1 : 0;
}

// Moves the node by a fraction of the remaining way, so it slows down as it nears the target. With
// factor 0.5, a distance of 10 and the default limits, four calls leave 5, 2.5, 1.25 and 0.625;
// the fifth finds less than 1, snaps to the target and returns 0.
int StepToTarget(scene::ISceneNode* node, float factor) {
  NodeExt& x = NodeExtOf(node);
  if (!x.moving) return 0;
  const core::vector3df position = node->getPosition();
  const core::vector3df d = x.targetPosition - position;
  if (d.getLength() < x.arrivalDistance) {
    node->setPosition(x.targetPosition);
    x.moving = 0;
    return 0;
  }
  core::vector3df step = d * factor;
  // Keeps a small factor from stalling the motion: at distance 5 and factor 0.001 the step of
  // 0.005 is under the default 0.01, so the node moves 0.1 instead.
  if (step.getLength() < x.smallStepThreshold) {
    step = d;
    step.normalize();
    step *= x.minimumStep;
  }
  node->setPosition(position + step);
  return 1;
}

void SetSortMode(scene::ISceneNode* node, std::int32_t mode) { NodeExtOf(node).sortMode = mode; }

void SetMaterialDiffuseColor(scene::ISceneNode* node, video::SColor colour) {
  for (u32 i = 0; i < node->getMaterialCount(); ++i) node->getMaterial(i).DiffuseColor = colour;
}

// The weight belongs to a: t = 0 gives b and t = 1 gives a. With a = 10, b = 20 and t = 0.25 the
// result is 17.5.
core::vector3df LerpVector(const core::vector3df& a, const core::vector3df& b, float t) {
  const double u = t;
  return core::vector3df(float(double(b.X) * (1.0 - u) + double(a.X) * u), float(double(b.Y) * (1.0 - u) + double(a.Y) * u),
                         float(double(b.Z) * (1.0 - u) + double(a.Z) * u));
}

scene::ISceneNode* GetPressedNode(scene::ISceneManager* manager) {
  auto& pressed = Pressed();
  auto it = pressed.find(manager);
  return it == pressed.end() ? nullptr : it->second;
}

void SetPressedNode(scene::ISceneManager* manager, scene::ISceneNode* node) {
  auto& slot = Pressed()[manager];
  // Setting the same node again must not touch its reference count.
  if (slot == node) return;
  // Engine nodes clear their own entry when they go; library nodes are held.
  if (slot && !dynamic_cast<NodeBase*>(slot)) slot->drop();
  slot = node;
  if (node && !dynamic_cast<NodeBase*>(node)) node->grab();
}

namespace {
// A hidden node cuts off its whole subtree. Parents are listed before their children, and the
// stable sort keeps that order at equal distance.
void Collect(scene::ISceneNode* node, std::vector<scene::ISceneNode*>& out) {
  if (!node->isVisible()) return;
  out.push_back(node);
  for (auto* child : node->getChildren()) Collect(child, out);
}

void DrawOne(video::IVideoDriver* driver, scene::ISceneNode* node) {
  // Mesh nodes draw every buffer here: the library's own render only draws
  // the buffers of the pass it is in, and this pass is none of its passes.
  if (auto* mesh = dynamic_cast<scene::IMeshSceneNode*>(node)) {
    scene::IMesh* m = mesh->getMesh();
    if (!m) return;
    driver->setTransform(video::ETS_WORLD, node->getAbsoluteTransformation());
    for (u32 i = 0; i < m->getMeshBufferCount(); ++i) {
      scene::IMeshBuffer* buffer = m->getMeshBuffer(i);
      if (!buffer) continue;
      // Read-only materials belong to the mesh buffers; otherwise the node's material i goes with
      // buffer i.
      driver->setMaterial(mesh->isReadOnlyMaterials() ? buffer->getMaterial() : node->getMaterial(i));
      driver->drawMeshBuffer(buffer);
    }
    return;
  }
  node->render();
}
}  // namespace

namespace {
bool HasTransparentMaterial(video::IVideoDriver* driver, scene::ISceneNode* node) {
  for (u32 i = 0; i < node->getMaterialCount(); ++i) {
    video::IMaterialRenderer* r = driver->getMaterialRenderer(u32(node->getMaterial(i).MaterialType));
    // One transparent material is enough to move the whole node to the sorted pass.
    if (r && r->isTransparent()) return true;
  }
  return false;
}

// In the manager's scene: its root is among the node's ancestors (a node
// removed from the scene may still be held by the side table).
bool InScene(scene::ISceneManager* manager, scene::ISceneNode* node) {
  scene::ISceneNode* root = manager->getRootSceneNode();
  for (scene::ISceneNode* p = node->getParent(); p; p = p->getParent())
    if (p == root) return true;
  return false;
}

bool UnderAny(scene::ISceneNode* node, const std::vector<scene::ISceneNode*>& set) {
  for (scene::ISceneNode* p = node->getParent(); p; p = p->getParent())
    if (std::find(set.begin(), set.end(), p) != set.end()) return true;
  return false;
}
}  // namespace

// Candidates are gathered before anything is hidden, because hiding a parent makes its children
// fail isTrulyVisible and the result would then depend on the order of the table. Only the topmost
// nodes are returned, so a child is not queued twice. The list must go to
// ReleaseSortedLibraryNodes, or the nodes stay hidden.
std::vector<scene::ISceneNode*> HoldSortedLibraryNodes(scene::ISceneManager* manager) {
  std::vector<scene::ISceneNode*> held;
  video::IVideoDriver* driver = manager ? manager->getVideoDriver() : nullptr;
  if (!driver) return held;
  for (auto& [node, entry] : Side()) {
    // The sort mode only changes the transparent pass.
    if (entry.ext.sortMode == 0 || node->getSceneManager() != manager || !node->isTrulyVisible() ||
        !InScene(manager, node))
      continue;
    if (HasTransparentMaterial(driver, node)) held.push_back(node);
  }
  // A held node's children go with it.
  std::vector<scene::ISceneNode*> tops;
  for (auto* node : held)
    if (!UnderAny(node, held)) tops.push_back(node);
  // The side table holds a reference on each, so they outlive the pass.
  for (auto* node : tops) node->ISceneNode::setVisible(false);
  return tops;
}

void ReleaseSortedLibraryNodes(scene::ISceneManager* manager, const std::vector<scene::ISceneNode*>& held,
                               u32 timeMs) {
  auto& sorted = Sorted()[manager];
  for (auto* node : held) {
    // Shown before animating, since the library skips hidden nodes. drawAll passed these over for
    // that reason, so OnAnimate here also brings their absolute positions up to date for the sort.
    node->ISceneNode::setVisible(true);
    node->OnAnimate(timeMs);
    sorted.push_back(node);
  }
}

void DrawSceneSorted(scene::ISceneManager* manager, u32 timeMs) {
  if (!manager) return;
  const std::vector<scene::ISceneNode*> held = HoldSortedLibraryNodes(manager);
  manager->drawAll();
  ReleaseSortedLibraryNodes(manager, held, timeMs);
  DrawSortedNodes(manager);
}

void DrawSortedNodes(scene::ISceneManager* manager) {
  auto& sorted = Sorted();
  auto it = sorted.find(manager);
  if (it == sorted.end()) return;
  std::vector<scene::ISceneNode*> roots;
  // Taking the list out before the next checks leaves the queue empty even when nothing can be
  // drawn, so no node pointers carry over to the next frame.
  roots.swap(it->second);
  if (roots.empty() || !manager) return;
  video::IVideoDriver* driver = manager->getVideoDriver();
  scene::ICameraSceneNode* camera = manager->getActiveCamera();
  if (!driver) return;
  std::vector<scene::ISceneNode*> nodes;
  for (auto* root : roots) Collect(root, nodes);
  const float cameraZ = camera ? camera->getAbsolutePosition().Z : 0.0f;
  // Compares distance along Z only: with the camera at -100, a node at 0 (100 away) is drawn
  // before one at -60 (40 away). Children are sorted on their own, so one can be drawn before its
  // parent.
  std::stable_sort(nodes.begin(), nodes.end(), [cameraZ](scene::ISceneNode* a, scene::ISceneNode* b) {
    return std::fabs(a->getAbsolutePosition().Z - cameraZ) > std::fabs(b->getAbsolutePosition().Z - cameraZ);
  });
  for (auto* node : nodes) DrawOne(driver, node);
}

// The caller owns the one reference of the new animator.
scene::ISceneNodeAnimator* createFollowSplineRotationAnimator(scene::ISceneManager*, u32 startTime,
                                                             const core::array<core::vector3df>& points, f32 speed,
                                                             f32 tightness, bool loop, bool pingpong) {
  return new scene::CSceneNodeAnimatorFollowSplineRotation(startTime, points, speed, tightness, loop, pingpong);
}

}  // namespace ZuEngine

namespace irr::scene {

CSceneNodeAnimatorFollowSplineRotation::CSceneNodeAnimatorFollowSplineRotation(u32 start,
                                                                               const core::array<core::vector3df>& p,
                                                                               f32 s, f32 t, bool l, bool pp)
    : points(p), speed(s), tightness(t), startTime(start), loop(l), pingpong(pp) {}

// Returns false and leaves out untouched when there is nothing to set: no points, or a single
// point whose start time has not passed. Otherwise it picks the segment from the elapsed time and
// evaluates a cubic between its two end points.
bool CSceneNodeAnimatorFollowSplineRotation::RotationAt(u32 timeMs, core::vector3df* out) {
  const u32 n = points.size();
  if (n == 0) {
    if (!loop) finished = true;
    return false;
  }
  if (n == 1) {
    if (timeMs > startTime) {
      *out = points[0];
      if (!loop) finished = true;
      return true;
    }
    return false;
  }
  if (timeMs < startTime) {
    *out = points[0];
    return true;
  }
  // Speed is in segments per second: 1500 ms after the start at speed 2, dt is 3.0.
  const f32 dt = f32(timeMs - startTime) * speed * 0.001f;
  const s32 i = core::floor32(dt);
  // Without looping the path ends at the last point, also with pingpong set: four points have
  // three segments, so i = 3 finishes it.
  if (!loop && i >= s32(n) - 1) {
    *out = points[n - 1];
    finished = true;
    return true;
  }
  const s32 segments = s32(n) - 1;
  const bool pong = pingpong && (i / segments) % 2 == 1;
  const f32 frac = core::fract(dt);
  const f32 u = pong ? 1.0f - frac : frac;
  // With four points and pingpong, i = 0 to 5 gives index 0, 1, 2, 2, 1, 0. On the way back u runs
  // from 1 to 0, so i = 3 starts at point 3, where i = 2 ended. Without pingpong index 3 leads
  // from the last point back to the first.
  const s32 index = pong ? (segments - 1) - i % segments : (pingpong ? i % segments : i % s32(n));
  // Wraps at both ends: with four points, index -1 becomes 3 and index 4 becomes 0, so the end
  // tangents use points from the other end.
  auto at = [&](s32 k) -> const core::vector3df& { return points[u32(((k % s32(n)) + s32(n)) % s32(n))]; };
  const core::vector3df& p0 = at(index - 1);
  const core::vector3df& p1 = at(index);
  const core::vector3df& p2 = at(index + 1);
  const core::vector3df& p3 = at(index + 2);
  // Hermite weights: u = 0 gives exactly p1 and u = 1 gives p2, which makes neighbouring segments
  // meet. The tangent terms vanish at both ends, and tightness scales how far they bend the curve
  // between.
  const f32 h1 = 2.0f * u * u * u - 3.0f * u * u + 1.0f;
  const f32 h2 = -2.0f * u * u * u + 3.0f * u * u;
  const f32 h3 = u * u * u - 2.0f * u * u + u;
  const f32 h4 = u * u * u - u * u;
  const core::vector3df t1 = (p2 - p0) * tightness;
  const core::vector3df t2 = (p3 - p1) * tightness;
  *out = p1 * h1 + p2 * h2 + t1 * h3 + t2 * h4;
  return true;
}

void CSceneNodeAnimatorFollowSplineRotation::animateNode(ISceneNode* node, u32 timeMs) {
  if (!node) return;
  core::vector3df r;
  // The angles are interpolated as plain numbers, so going from 350 to 10 turns back through 180
  // rather than across 360.
  if (RotationAt(timeMs, &r)) node->setRotation(r);
}

ISceneNodeAnimator* CSceneNodeAnimatorFollowSplineRotation::createClone(ISceneNode*, ISceneManager*) {
  return new CSceneNodeAnimatorFollowSplineRotation(startTime, points, speed, tightness, true, false);
}

}  // namespace irr::scene
