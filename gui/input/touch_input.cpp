/*
 * Sits between the engine's pointer events and MyGUI's InputManager, holding back drags until the
 * pointer leaves the pressed pixel. Presses record the position and touch state that later moves
 * and the tooltip logic read. Once per GUI frame, frame() finds the widget that wants a tooltip,
 * asks TooltipTimer what to do and raises the tooltip event on that widget.
 */
#include "gui/input/touch_input.h"

#include <MYGUI/MyGUI.h>
#include <MYGUI/MyGUI_ToolTipManager.h>

namespace MyGUI {

namespace {

MouseButton ToButton(int b) {
  switch (b) {
    case 0: return MouseButton::Left;
    case 1: return MouseButton::Right;
    case 2: return MouseButton::Middle;
    default: return MouseButton::None;
  }
}

// The widget under the pointer that wants a tooltip: the focus widget or the
// nearest of its parents that asks for one.
Widget* TipWidget(Widget* w) {
  for (; w; w = w->getParent())
    if (w->getNeedToolTip()) return w;
  return nullptr;
}

// The library's own tooltip timer never fires: this front end raises the events.
constexpr float kLibraryTipDelayOff = 1.0e9f;

}  // namespace

// A new target restarts the wait. Touch counts only while a button is held and waits 0.3 of the
// delay: with 0.5 s, the tooltip shows after 0.15 s. A mouse waits the full delay, and a captured
// button hides the tooltip.
TooltipTimer::Action TooltipTimer::step(const void* target, bool heldButton, bool captured, bool touch,
                                        const IntPoint& pos, float frameTime, float delay) {
  Action hidden = Action::None;
  if (target != mTarget) {
    if (mVisible) hidden = Action::Hide;
    mVisible = false;
    mWaited = 0.0f;
    mTarget = target;
    mLastPos = pos;
  }
  if (!target) return hidden;
  if (touch && !heldButton) {
    // A tooltip shown over a held button goes when the button is let go.
    if (mVisible) {
      mVisible = false;
      mWaited = 0.0f;
      return Action::Hide;
    }
    return hidden;
  }
  if (!touch && captured) {
    if (mVisible) {
      mVisible = false;
      mWaited = 0.0f;
      return Action::Hide;
    }
    return hidden;
  }
  const bool moved = pos != mLastPos;
  mLastPos = pos;
  // Mouse movement restarts the wait only before the tooltip shows; afterwards it yields Move.
  if (!touch && moved && !mVisible) mWaited = 0.0f;
  mWaited += frameTime;
  if (!mVisible) {
    if (mWaited >= (touch ? 0.3f * delay : delay)) {
      mVisible = true;
      return Action::Show;
    }
    return hidden;
  }
  return moved ? Action::Move : Action::None;
}

void TooltipTimer::forget(const void* target) {
  if (target != mTarget) return;
  // Clearing the target matters because a new widget could be allocated at the same address and
  // inherit the old wait.
  mTarget = nullptr;
  mVisible = false;
  mWaited = 0.0f;
}

TouchInput::TouchInput() {
  if (ToolTipManager* tips = ToolTipManager::getInstancePtr()) {
    // The library's delay becomes this class's own, and the destructor hands it back.
    mTooltipDelay = tips->getDelayVisible();
    tips->setDelayVisible(kLibraryTipDelayOff);
  }
  if (Gui* gui = Gui::getInstancePtr()) {
    gui->eventFrameStart += newDelegate(this, &TouchInput::notifyFrame);
    mHooked = true;
  }
  if (WidgetManager* w = WidgetManager::getInstancePtr()) w->registerUnlinker(this);
}

// Called while a widget is being destroyed, so the pointer is dropped without raising a Hide
// event.
void TouchInput::_unlinkWidget(Widget* widget) {
  if (widget != mTipWidget) return;
  mTimer.forget(widget);
  mTipWidget = nullptr;
}

TouchInput::~TouchInput() {
  if (WidgetManager* w = WidgetManager::getInstancePtr()) w->unregisterUnlinker(this);
  if (mHooked)
    if (Gui* gui = Gui::getInstancePtr()) gui->eventFrameStart -= newDelegate(this, &TouchInput::notifyFrame);
  if (ToolTipManager* tips = ToolTipManager::getInstancePtr()) tips->setDelayVisible(mTooltipDelay);
}

bool TouchInput::injectMousePress(int x, int y, int button, std::int32_t pointerId, std::int32_t touch) {
  InputManager& input = InputManager::getInstance();
  // The widget under the pointer takes the focus first (a touch has no hover).
  injectMouseMove(x, y, 0);
  // Stored after the move above, which still compares with the previous press and may set
  // mMovedSincePress.
  mTouchPress = touch;
  mPressPointerId = pointerId;
  mPressPosition = IntPoint(x, y);
  mMovedSincePress = false;
  return input.injectMousePress(x, y, ToButton(button));
}

bool TouchInput::injectMouseMove(int x, int y, int wheel) {
  InputManager& input = InputManager::getInstance();
  // Stays set until the next press, so returning to the pressed pixel does not stop a drag.
  if (x != mPressPosition.left || y != mPressPosition.top) mMovedSincePress = true;
  if (input.isCaptureMouse()) {
    // A press whose widget went away lets go of everything.
    if (!input.getMouseFocusWidget()) {
      input.resetMouseCaptureWidget();
      return false;
    }
    // No drag before the pointer has really moved.
    if (!mMovedSincePress) return true;
  }
  return input.injectMouseMove(x, y, wheel);
}

bool TouchInput::injectMouseRelease(int x, int y, int button) {
  return InputManager::getInstance().injectMouseRelease(x, y, ToButton(button));
}

void TouchInput::frame(float frameTime) {
  InputManager& input = InputManager::getInstance();
  Widget* focus = input.getMouseFocusWidget();
  Widget* target = TipWidget(focus);
  // Must run before step(), which resets the visible flag when the target changes.
  if (mTipWidget && mTipWidget != target && mTimer.visible()) {
    // The pointer left the widget: its tooltip goes.
    mTipWidget->eventToolTip(mTipWidget, ToolTipInfo(ToolTipInfo::Hide));
  }
  const bool captured = input.isCaptureMouse();
  // Requires the focus widget itself to be the tooltip target, so a held child button does not
  // count for its parent.
  const bool held = target && captured && target->isType<Button>() && focus == target;
  const IntPoint pos = input.getMousePosition();
  const TooltipTimer::Action a = mTimer.step(target, held, captured, mTouchPress != 0, pos, frameTime, mTooltipDelay);
  const bool wasOther = mTipWidget != target;
  mTipWidget = target;
  if (!target) return;
  switch (a) {
    case TooltipTimer::Action::Show:
      target->eventToolTip(target, ToolTipInfo(ToolTipInfo::Show, ITEM_NONE, pos));
      break;
    case TooltipTimer::Action::Move:
      target->eventToolTip(target, ToolTipInfo(ToolTipInfo::Move, ITEM_NONE, pos));
      break;
    case TooltipTimer::Action::Hide:
      // When the target has changed, the Hide belongs to the previous widget, which was already
      // told above.
      if (!wasOther) target->eventToolTip(target, ToolTipInfo(ToolTipInfo::Hide));
      break;
    case TooltipTimer::Action::None:
      break;
  }
}

}  // namespace MyGUI
