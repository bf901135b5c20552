// Input a user would make, given as a script: "T ACTION; T ACTION; ...", T in
// seconds from the start, ACTION one of
//   key NAME               a key pressed and let go (an SDL key name: "A", "Space", "Left")
//   click X,Y              the left mouse button pressed and let go at a window point
//   drag X0,Y0 X1,Y1 MS    pressed at the first point, moved to the second over MS ms, let go
// Due steps are pushed into the SDL event queue for one window, so they reach
// the program through its usual event handling.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vp::window {

struct ScriptedInputStep {
  enum class Kind { Key, Click, Drag };
  double at = 0;  // seconds after the start
  Kind kind = Kind::Key;
  std::int32_t key = 0;  // SDL keycode
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int ms = 0;
};

// False with a message naming the step and what is wrong in it; steps come out in time order.
bool ParseScriptedInput(const std::string& text, std::vector<ScriptedInputStep>* steps, std::string* error);

class ScriptedInput {
 public:
  ScriptedInput(std::vector<ScriptedInputStep> steps, std::uint32_t windowId);
  // Pushes every event due by `seconds` after the start (a drag moves in 16 ms steps).
  void Pump(double seconds);
  bool Done() const { return next_ >= events_.size(); }

 private:
  struct Event {
    double at;
    int type;  // 0 key down, 1 key up, 2 button down, 3 move, 4 button up
    std::int32_t key;
    int x, y;
  };
  std::vector<Event> events_;
  std::size_t next_ = 0;
  std::uint32_t windowId_;
  int lastX_ = 0, lastY_ = 0;
  bool held_ = false;
};

}  // namespace vp::window
