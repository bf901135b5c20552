/*
 * Routes the engine device's input to three receivers: the GUI, the touch nodes of the registered
 * scenes, and the stage. OnEvent converts library key events and joins OnEngineEvent, which holds
 * the routing; mouse events go on through NodeLoop to TouchDispatch, which picks the node under
 * the pointer, keeps hover state per scene and offers the event to nodes. The member handled
 * carries the consumed state across these steps. With guiInputEnabled off, the stage comes before
 * the nodes. Node events take a separate path, through a process-wide handler and g_owner to that
 * instance's stage.
 */
#include "engine/core/lib_evt_rcv.h"

#include <algorithm>

#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_library.h"
#include "engine/runtime/gui_port.h"
#include "engine/runtime/lib_stage.h"
#include "engine/stage/scene_node_ext.h"

namespace ZuEngine {

using namespace irr;

// Static, so the sum outlives a single receiver and is shared by all of them.
float LibEvtRcv::wheelAccum = 0;
int LibEvtRcv::receiversMade = 0;

namespace {

// Set by the latest receiver constructed. The node-event handler stays installed when a receiver
// dies, so a null here is what makes ForwardNodeEvent do nothing.
LibInst* g_owner = nullptr;

// Indexed directly by virtual-key code, 0 to 254. An entry of 0 means the GUI has no such key, and
// OnEngineEvent then skips the GUI's key calls.
constexpr std::uint8_t kKeyTable[255] = {
    // clang-format off
    0, 0, 0, 0, 0, 0, 0, 0, 14, 15, 0, 0, 0, 28, 0, 0,                 // 0-15
    42, 29, 56, 197, 58, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,              // 16-31
    57, 201, 209, 207, 199, 203, 200, 205, 208, 0, 0, 0, 183, 210, 211, 0,  // 32-47
    11, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0,                  // 48-63
    0, 30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,     // 64-79
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 219, 220, 221, 0, 0,   // 80-95
    82, 79, 80, 81, 75, 76, 77, 71, 72, 73, 55, 78, 0, 74, 83, 181,    // 96-111
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88, 100, 101, 102, 0,  // 112-127
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // 128-143
    69, 70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // 144-159
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // 160-175
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 39, 13, 51, 12, 52, 53,              // 176-191
    41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                   // 192-207
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 26, 43, 27, 40, 0,                // 208-223
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // 224-239
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                       // 240-254
    // clang-format on
};

void ForwardNodeEvent(const irr::EngineInputEvent& event, scene::ISceneNode* node, int argument) {
  if (g_owner && g_owner->stage) g_owner->stage->OnNodeEvent(event, node, argument);
}

// Walks depth first and adds descendants; the starting node itself is not in the list.
void CollectNodes(scene::ISceneNode* node, std::vector<scene::ISceneNode*>& out) {
  for (auto* child : node->getChildren()) {
    out.push_back(child);
    CollectNodes(child, out);
  }
}

std::vector<scene::ISceneNode*> SortedNodes(scene::ISceneManager* scene) {
  std::vector<scene::ISceneNode*> nodes;
  if (scene && scene->getRootSceneNode()) CollectNodes(scene->getRootSceneNode(), nodes);
  // Sorted by address for the binary search in Contains. TouchDispatch therefore also offers
  // events in address order, not in scene-tree order.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// Compares pointers without dereferencing them, so it can test a remembered node that may have
// been deleted since.
bool Contains(const std::vector<scene::ISceneNode*>& sorted, scene::ISceneNode* node) {
  return node && std::binary_search(sorted.begin(), sorted.end(), node);
}

}  // namespace

std::uint8_t GuiKeyCode(std::uint32_t virtualKey) { return virtualKey < 255 ? kKeyTable[virtualKey] : 0; }

LibInst* NodeEventOwner() { return g_owner; }

LibEvtRcv::LibEvtRcv(LibInst* o) : owner(o) {
  SetNodeEventHandler(&ForwardNodeEvent);
  g_owner = o;
  ++receiversMade;
}

LibEvtRcv::~LibEvtRcv() {
  // A newer receiver for another instance may have taken over; its owner must stay in place.
  if (g_owner == owner) g_owner = nullptr;
}

IGuiInput* LibEvtRcv::Gui() const {
  const EngineGlobals& g = Globals();
  return g.guiActive && g.gui ? g.gui->Input() : nullptr;
}

void LibEvtRcv::AddTouchScene(scene::ISceneManager* scene) {
  if (scene && std::find(touchScenes.begin(), touchScenes.end(), scene) == touchScenes.end())
    touchScenes.push_back(scene);
}

void LibEvtRcv::RemoveTouchScene(scene::ISceneManager* scene) {
  touchScenes.erase(std::remove(touchScenes.begin(), touchScenes.end(), scene), touchScenes.end());
  // The pick state goes too, so a later scene allocated at the same address does not inherit a
  // stale hovered node.
  picks_.erase(scene);
}

scene::ISceneNode* LibEvtRcv::HoveredNode(scene::ISceneManager* scene) const {
  auto it = picks_.find(scene);
  return it == picks_.end() ? nullptr : it->second.hovered;
}

bool LibEvtRcv::OnEvent(const SEvent& event) {
  if (event.EventType != EET_KEY_INPUT_EVENT) return false;
  irr::EngineInputEvent e;
  // The type field of the mouse view is the tag for every event: 2 marks a key, 1 a mouse event.
  e.mouse.type = 2;
  e.key.character = char16_t(event.KeyInput.Char);
  e.key.keyCode = std::uint32_t(event.KeyInput.Key);
  e.key.flags = event.KeyInput.PressedDown ? 1u : 0u;
  e.time = Globals().time;
  return OnEngineEvent(e);
}

void LibEvtRcv::NodeLoop(const irr::EngineInputEvent& event, std::int32_t x, std::int32_t y) {
  if (event.mouse.type != 1) return;
  for (auto* scene : touchScenes) {
    // Bit 0 of the button mask is kept in the globals, where PlayerStage::ContentFrameRate reads
    // it to hold the full frame rate during a drag.
    Globals().pointerButtonDown = std::uint8_t(event.mouse.buttons & 1u);
    if (TouchDispatch(scene, x, y, &event)) {
      handled = 1;
      break;
    }
  }
}

bool LibEvtRcv::OnEngineEvent(const irr::EngineInputEvent& event) {
  if (event.mouse.type == 4) return false;
  EngineGlobals& g = Globals();
  lastEvent = event;
  handled = 0;
  IGuiInput* gui = Gui();
  const bool captured = gui && gui->HasModal() && guiInputEnabled;
  LibStage* stage = owner && owner->stage ? owner->stage.get() : nullptr;
  const bool mouse = event.mouse.type == 1;
  const std::int32_t x = std::int32_t(event.mouse.x), y = std::int32_t(event.mouse.y);
  const std::uint32_t kind = event.mouse.kind;
  // Chooses what follows the GUI's turn: kStep5 lets the GUI's state decide, kStep6 goes on to the
  // nodes, and kStep7 skips them until after the stage.
  enum { kStep5, kStep6, kStep7 } next = kStep5;

  if (event.mouse.type == 2) {
    g.lastInputTime = g.time;
    if (stage && stage->keyInputBlocked) {
      next = kStep5;
    } else {
      const int guiKey = GuiKeyCode(event.key.keyCode);
      const char32_t ch = event.key.character;
      bool done = false;
      // The character is offered first, to the GUI and then to the stage. If either takes it, the
      // key press is not sent as well, so one keystroke is not used twice.
      if (ch != 0) {
        if (gui) handled = gui->InjectKeyPress(0, ch);
        if (!handled && stage) handled = stage->OnChar(wchar_t(ch));
        if (handled) done = true;
      }
      if (!done) {
        if (!gui) {
          next = kStep6;
        } else if (!captured) {
          SEvent::SKeyInput key{};
          key.Char = wchar_t(ch);
          key.Key = EKEY_CODE(event.key.keyCode < 255 ? event.key.keyCode : 0);
          key.PressedDown = (event.key.flags & 1u) != 0;
          if (key.PressedDown) {
            if (guiKey) handled = gui->InjectKeyPress(guiKey, ch);
            if (!handled && stage) stage->OnKey(true, key);
          } else {
            if (guiKey) handled = gui->InjectKeyRelease(guiKey);
            if (!handled && stage) stage->OnKey(false, key);
          }
        }
      }
    }
  } else if (mouse) {
    lastX = x, lastY = y;
    g.lastPointerX = x, g.lastPointerY = y;
    bool asMove = false;
    if (kind <= 2) {
      g.lastInputTime = g.time;
      if (gui && guiInputEnabled) {
        const bool left = kind == 0;
        handled = gui->InjectMousePress(x, y, int(kind), left ? event.mouse.pointerId : 0u,
                                        left ? ((event.mouse.flags >> 2) & 1u) : 0u);
      }
    } else if (kind <= 5) {
      g.lastInputTime = g.time;
      // Kinds 3 to 5 release buttons 0 to 2. The GUI's answer is ignored and handled stays 0, so a
      // release can still end a drag that a node or the stage began. The move sent afterwards
      // updates the GUI's pointer position.
      if (gui && guiInputEnabled) gui->InjectMouseRelease(x, y, int(kind - 3));
      handled = 0;
      if (!captured) asMove = true;
    } else if (kind == 7) {
      g.lastInputTime = g.time;
      // The GUI gets the truncated running total, not the step: two steps of 0.5 report 0 and then
      // 1.
      wheelAccum += event.mouse.wheel;
      // The wheel reaches the GUI at the pointer, where the step happened.
      if (gui) handled = gui->InjectMouseMove(x, y, int(wheelAccum));
      if (!handled && stage) stage->OnPointer(event.mouse.pointerId, 3, x, y, event);
    } else if (kind == 6) {
      asMove = true;
    }
    if (asMove) {
      if (!guiInputEnabled) {
        next = kStep5;
      } else if (!gui) {
        next = kStep6;
      } else {
        gui->InjectMouseMove(x, y, int(wheelAccum));
      }
    }
  }

  if (next == kStep5) {
    if (gui) {
      if (handled) return true;
      if (!guiInputEnabled) {
        next = kStep7;
      } else if (gui->HasModal()) {
        // A modal GUI swallows whatever it did not handle itself; neither the nodes nor the
        // pointer code below sees the event.
        return true;
      } else {
        next = kStep6;
      }
    } else {
      next = kStep6;
    }
  }
  // This call and the one at the end exclude each other through guiInputEnabled, so the nodes see
  // an event at most once.
  if (next == kStep6 && guiInputEnabled && !handled) NodeLoop(event, x, y);

  if (mouse && stage) {
    const std::int32_t id = std::int32_t(event.mouse.pointerId);
    const std::uint32_t word = event.mouse.button;
    if (kind <= 2) {
      // A record is made when neither the GUI nor a node took the press. A press at (100, 50) sets
      // both the current and the press position; a move to (110, 50) then makes 100 the previous
      // x.
      if (!handled) {
        PointerRecord& r = pointers[id];
        r = PointerRecord{};
        r.x = r.pressX = float(x);
        r.y = r.pressY = float(y);
        handled = stage->OnPointer(word, 1, x, y, event);
      }
    } else if (kind <= 5) {
      // Releases reach the stage even when a node consumed them, so that its pointer-down state is
      // cleared.
      pointers.erase(id);
      handled = stage->OnPointer(word, 2, x, y, event);
    } else if (kind == 6) {
      auto it = pointers.find(id);
      // Moves go to the stage for pointers with a recorded press; plain hovering does not.
      if (it != pointers.end()) {
        it->second.previousX = it->second.x, it->second.previousY = it->second.y;
        it->second.x = event.mouse.x, it->second.y = event.mouse.y;
        stage->OnPointer(word, 0, x, y, event);
      }
    }
  }
  if (!guiInputEnabled && !handled) NodeLoop(event, x, y);
  return handled != 0;
}

void LibEvtRcv::RefreshHover(std::int32_t x, std::int32_t y) {
  // Without an event, TouchDispatch updates hover and stops before offering anything to the nodes.
  for (auto* scene : touchScenes) TouchDispatch(scene, x, y, nullptr);
}

bool LibEvtRcv::TouchDispatch(scene::ISceneManager* scene, std::int32_t x, std::int32_t y,
                              const irr::EngineInputEvent* event) {
  if (!scene) return false;
  PurgeNodeExt();
  std::vector<scene::ISceneNode*> nodes = SortedNodes(scene);
  PickState& pick = picks_[scene];
  pick.picked = nullptr;
  if (scene::ICameraSceneNode* camera = scene->getActiveCamera()) {
    if (scene::ISceneCollisionManager* collision = scene->getSceneCollisionManager()) {
      const core::line3df ray = collision->getRayFromScreenCoordinates(core::position2d<s32>(x, y), camera);
      pick.picked = collision->getSceneNodeAndCollisionPointFromRay(ray, pick.point, pick.triangle, 0, nullptr);
    }
  }
  double t = 0;
  if (device && device->getTimer()) t = double(device->getTimer()->getTime()) / 1000.0;
  NodeExt* picked = FindNodeExt(pick.picked);
  if (pick.picked && picked && (picked->touchWord & 1u)) {
    // The old node is told the pointer left before the new one is told it arrived. The old one is
    // checked against the live nodes first, because it may have been deleted since the last pick.
    if (pick.hovered != pick.picked && Contains(nodes, pick.hovered)) OnPointerOver(pick.hovered, false, x, y, t);
    if (!picked->pointerOver) OnPointerOver(pick.picked, true, x, y, t);
    pick.hovered = pick.picked;
  } else {
    if (Contains(nodes, pick.hovered)) OnPointerOver(pick.hovered, false, x, y, t);
    pick.hovered = nullptr;
  }
  if (!event) return false;
  // The hover callbacks may add or remove nodes, so the list is collected again before it is
  // walked.
  nodes = SortedNodes(scene);
  for (auto* node : nodes) {
    NodeExt* ext = FindNodeExt(node);
    // Hover needs bit 0 of the touch word, but touch events need the word to be exactly 1: a node
    // with 3 gets hover and no touch events.
    if (!ext || ext->touchWord != 1) continue;
    if (NodeOnTouchEvent(node, *event, 0)) {
      // A left press taken by a node also takes the keyboard focus away from the GUI.
      if (event->mouse.type == 1 && event->mouse.kind == 0)
        if (IGuiInput* gui = Gui()) gui->ResetKeyFocus();
      return true;
    }
  }
  return false;
}

}  // namespace ZuEngine
