// The engine's input event as the device's user-event entry takes it: the
// shell's pointer record (type 1) or a key record (type 2), stamped with the
// engine time. Node events use the same record with a node-event code as the
// pointer kind.
#pragma once
#include <cstdint>

#include "appshared/engine_lib.h"

namespace irr {

struct EngineKeyRecord {
  char16_t character = 0;    // 0 when the key has none
  std::uint32_t keyCode = 0;  // a Windows virtual-key code
  std::uint32_t flags = 0;    // bit 0: pressed
};

struct EngineInputEvent {
  Quenda::EngineMouseEvent mouse;  // mouse.type: 1 pointer, 2 key (key is then set)
  EngineKeyRecord key;
  float time = 0;  // engine seconds, stamped by the device
};

// What the engine's event receiver (next to the library's IEventReceiver) takes.
class IEngineEventReceiver {
 public:
  virtual ~IEngineEventReceiver() = default;
  virtual bool OnEngineEvent(const EngineInputEvent& event) = 0;
};

}  // namespace irr

namespace ZuEngine {

// A record of the engine's pointer queue (EnginePostPointerEvent): kind 1 is a
// pointer position.
struct EngineInputEvent {
  std::uint32_t kind = 1;
  std::uint32_t pointerId = 0;
  float x = 0, y = 0;
};

}  // namespace ZuEngine
