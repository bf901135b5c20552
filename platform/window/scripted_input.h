// Input a user would make, given as a script: "T ACTION; T ACTION; ...", T in
// seconds from the start, ACTION one of
//   key NAME               a key pressed and let go (an SDL key name: "A", "Space", "Left")
//   click X,Y              the left mouse button pressed and let go at a window point
//   drag X0,Y0 X1,Y1 MS    pressed at the first point, moved to the second over MS ms, let go
//   key ctrl+NAME          a key with modifiers held (ctrl, shift, alt, any order: "ctrl+shift+A")
//   click shift+X,Y        a click with modifiers held the same way ("click ctrl+120,80")
//   click right+X,Y        the right button pressed and let go (a right tap; "click right+shift+X,Y")
//   wheel X,Y D            the mouse wheel turned D notches at a window point (positive: away from the user)
//   type TEXT              TEXT typed: each character's key pressed, its text entered, the key let go
//   shot PATH              a snapshot of the window at that moment (written by the program)
//   close                  the window's close button
//   window N               the steps after it go to the Nth window the program made (1: its first)
//   wait TEXT              the steps after it are held until the program has traced a line
//                          holding TEXT (since the step before it went out); their times then
//                          count from that moment (a step T after the wait's own time goes
//                          out T later; one written with an earlier time, at once), so a
//                          script holds on a slow machine. No step runs before a wait
//                          written ahead of it.
// Due steps are pushed into the SDL event queue for one window, so they reach
// the program through its usual event handling.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vp::window {

struct ScriptedInputStep {
  enum class Kind { Key, Click, Drag, Wheel, Type, Shot, Wait, Close, Window };
  double at = 0;  // seconds after the start
  Kind kind = Kind::Key;
  std::int32_t key = 0;  // SDL keycode
  std::uint16_t mods = 0;  // SDL modifier mask held with the key
  int notches = 0;         // wheel; the window's number
  std::string text;        // typed text (UTF-8), the shot's path or the awaited text
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int ms = 0;
  int button = 1;  // a click's SDL mouse button (SDL_BUTTON_LEFT or SDL_BUTTON_RIGHT)
};

// False with a message naming the step and what is wrong in it; steps come out in the order
// they run: by time between two waits, each wait where it was written.
bool ParseScriptedInput(const std::string& text, std::vector<ScriptedInputStep>* steps, std::string* error);

class ScriptedInput {
 public:
  ScriptedInput(std::vector<ScriptedInputStep> steps, std::uint32_t windowId);
  ~ScriptedInput();
  ScriptedInput(const ScriptedInput&) = delete;
  ScriptedInput& operator=(const ScriptedInput&) = delete;
  // Pushes every event due by `seconds` after the start (a drag moves in 16 ms steps).
  void Pump(double seconds);
  bool Done() const { return next_ >= events_.size(); }
  // Called for a shot step when it is due, on the pumping thread (a shot of WindowId()).
  std::function<void(const std::string& path)> onShot;
  // The SDL id of the Nth window the program made (0: none); a window step
  // to a window it does not know leaves the steps with the window they had.
  std::function<std::uint32_t(int n)> windowFor;
  // The window the steps go to now.
  std::uint32_t WindowId() const { return windowId_; }
  // Seconds after the start at which the next event is due (a negative value when done);
  // while a wait step holds the script, a little after the last pump.
  double NextAt() const;

 private:
  struct Event {
    double at;
    // 0 key down, 1 key up, 2 button down, 3 move, 4 button up (2 and 4: key is the button, 0 the left one),
    // 5 wheel, 6 text, 7 shot, 8 wait, 9 close, 10 window (key: its number), 11 modifiers let go
    int type;
    std::int32_t key;
    int x, y;
    std::uint16_t mods = 0;
    std::string text = {};  // 6: the text; 7: the path; 8: the awaited text
    int step = 0;           // the script's step it comes from
    int stretch = 0;        // the number of waits written before it (a wait counts itself)
  };
  struct Watch;
  void ArmNextWait(int stepWentOut);
  std::vector<Event> events_;
  std::shared_ptr<Watch> watch_;  // set when the script has a wait step
  double offset_ = 0;             // how far the waits have moved the later steps
  double lastPump_ = 0;
  std::size_t armed_ = static_cast<std::size_t>(-1);  // the wait event being watched for
  bool sinkDropped_ = false;                          // the last wait is over
  std::size_t next_ = 0;
  std::uint32_t windowId_;
  int lastX_ = 0, lastY_ = 0;
  bool held_ = false;
};

}  // namespace vp::window
