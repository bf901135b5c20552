// The engine's event receiver: every event the engine device delivers passes
// through it. It keeps the last pointer position and input time in
// EngineGlobals and hands keys and pointer input to the GUI first, then to the
// touch-enabled nodes of its touch scenes (picked with a ray from the camera),
// then to the stage, and answers whether the event was consumed. It also
// installs the process-wide node-event handler, which forwards node events to
// the current stage's OnNodeEvent.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "engine/irr.h"
#include "engine/runtime/engine_event.h"

namespace ZuEngine {

class LibInst;
class IGuiInput;

// The GUI key code of a virtual-key code (0 for codes not listed and 255 and above).
std::uint8_t GuiKeyCode(std::uint32_t virtualKey);

struct PointerRecord {
  float x = 0, y = 0;
  float pressX = 0, pressY = 0;
  float previousX = 0, previousY = 0;
};

class LibEvtRcv : public irr::IEventReceiver, public irr::IEngineEventReceiver {
 public:
  explicit LibEvtRcv(LibInst* owner);
  ~LibEvtRcv() override;

  // The library's own events: key events are routed, log events dropped.
  bool OnEvent(const irr::SEvent& event) override;
  // The device's user-event entry: routes the event; true when consumed.
  bool OnEngineEvent(const irr::EngineInputEvent& event) override;
  virtual void SetDevice(irr::IrrlichtDevice* d) { device = d; }
  // Picks again at (x, y) in every touch scene, without an event.
  virtual void RefreshHover(std::int32_t x, std::int32_t y);

  // A scene whose nodes take part in pointer picking (each once, in order).
  void AddTouchScene(irr::scene::ISceneManager* scene);
  void RemoveTouchScene(irr::scene::ISceneManager* scene);
  // The touch dispatch of one scene at (x, y); with an event, touch events go
  // to the nodes whose touch word is 1. true when a node consumed the event.
  bool TouchDispatch(irr::scene::ISceneManager* scene, std::int32_t x, std::int32_t y,
                     const irr::EngineInputEvent* event);
  // The node the pointer is over in a scene (none).
  irr::scene::ISceneNode* HoveredNode(irr::scene::ISceneManager* scene) const;

  std::vector<irr::scene::ISceneManager*> touchScenes;
  std::map<std::int32_t, PointerRecord> pointers;
  irr::IrrlichtDevice* device = nullptr;
  LibInst* owner = nullptr;
  std::int32_t lastX = 0, lastY = 0;
  std::uint8_t guiInputEnabled = 1;
  std::uint8_t handled = 0;
  irr::EngineInputEvent lastEvent;

  // The sum of all wheel values (the GUI's wheel position).
  static float wheelAccum;
  static int receiversMade;

 private:
  struct PickState {
    irr::scene::ISceneNode* hovered = nullptr;
    irr::scene::ISceneNode* picked = nullptr;
    irr::core::vector3df point;
    irr::core::triangle3df triangle;
  };
  IGuiInput* Gui() const;
  void NodeLoop(const irr::EngineInputEvent& event, std::int32_t x, std::int32_t y);
  std::map<irr::scene::ISceneManager*, PickState> picks_;
};

// The instance the latest receiver serves (its stage gets the node events).
LibInst* NodeEventOwner();

}  // namespace ZuEngine
