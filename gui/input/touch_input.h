// The GUI's input front end: presses carry the pointer id and whether they
// came from touch; a drag starts only once the pointer has left the pixel it
// was pressed at; tooltips follow the touch and mouse rules. The library's
// input manager does the rest.
#pragma once
#include <MYGUI/MyGUI_Types.h>
#include <MYGUI/MyGUI_IUnlinkWidget.h>

#include <cstdint>

namespace MyGUI {

class Widget;

// When a tooltip shows, hides or moves, for one widget under the pointer.
class TooltipTimer {
 public:
  enum class Action { None, Show, Hide, Move };
  // target: the widget under the pointer that wants a tooltip (null: none);
  // heldButton: target is a button that is held; captured: a mouse button is
  // captured; delay: the full waiting time in seconds.
  Action step(const void* target, bool heldButton, bool captured, bool touch, const IntPoint& pos, float frameTime,
              float delay);
  bool visible() const { return mVisible; }
  const void* target() const { return mTarget; }
  void forget(const void* target);

 private:
  const void* mTarget = nullptr;
  float mWaited = 0.0f;
  bool mVisible = false;
  IntPoint mLastPos{-1, -1};
};

class TouchInput final : public IUnlinkWidget {
 public:
  TouchInput();
  ~TouchInput() override;
  TouchInput(const TouchInput&) = delete;
  TouchInput& operator=(const TouchInput&) = delete;

  // button: 0 left, 1 right, 2 middle; -1 and 8 mean none.
  bool injectMousePress(int x, int y, int button, std::int32_t pointerId, std::int32_t touch);
  bool injectMouseMove(int x, int y, int wheel);
  bool injectMouseRelease(int x, int y, int button);

  // The tooltip rules for the widget under the pointer (the GUI's frame event).
  void frame(float frameTime);
  // The waiting time before a mouse tooltip shows (seconds).
  void setTooltipDelay(float seconds) { mTooltipDelay = seconds; }
  float tooltipDelay() const { return mTooltipDelay; }

  std::int32_t mTouchPress = 0;
  std::int32_t mPressPointerId = 0;
  IntPoint mPressPosition{0, 0};
  bool mMovedSincePress = false;

 private:
  void notifyFrame(float t) { frame(t); }
  void _unlinkWidget(Widget* widget) override;
  TooltipTimer mTimer;
  float mTooltipDelay = 0.5f;
  Widget* mTipWidget = nullptr;
  bool mHooked = false;
};

}  // namespace MyGUI
