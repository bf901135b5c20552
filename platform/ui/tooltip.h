// Tool tip popups of one view. The text is the element's ToolTip record
// (ToolTipService::SetToolTip). When a mouse or pen pointer rests over an
// element with a tool tip (or inside one) for InitialShowDelay of the view
// dispatcher's clock, a small ToolTip popup opens in the overlay layer below the
// pointer. It closes when the pointer leaves that element or the view, on a
// press, a wheel turn or a cancel, and after ShowDuration. After a press it does
// not open again until the pointer has left the element. Touch pointers do not
// open tool tips.
#pragma once
#include <memory>
#include <string>

#include "platform/core/dispatcher.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/root.h"

namespace vp::ui {

class ToolTipController {
 public:
  // The root and the dispatcher must outlive the controller.
  ToolTipController(UIRoot& root, Dispatcher& dispatcher);
  ~ToolTipController();
  ToolTipController(const ToolTipController&) = delete;
  ToolTipController& operator=(const ToolTipController&) = delete;

  Duration InitialShowDelay = std::chrono::milliseconds(800);
  Duration ShowDuration = std::chrono::milliseconds(5000);  // zero: until the pointer leaves
  // A move shorter than this (root pixels) does not restart the rest delay.
  double RestTolerance = 2;
  // Offset of the popup's top-left from the pointer.
  Point Offset{0, 20};

  bool IsOpen() const { return open_; }
  // The element whose tool tip shows (or whose delay runs); nullptr when none.
  UIElement* Owner() const { return owner_.lock().get(); }
  // The popup element while it is open.
  ToolTip* Popup() const { return open_ ? popup_.get() : nullptr; }
  std::wstring Text() const;

  Event<UIElement*> Opened, Closed;

  // Closes the popup now; it opens again once the pointer has left the element and come back.
  void Hide();

 private:
  void OnInput(PointerInputKind kind, const PointerPoint& pt, UIElement* hit);
  void Show();
  void Arm(Duration d, bool forHide);
  static UIElement* OwnerOf(UIElement* hit);

  UIRoot& root_;
  EventToken token_;
  DispatcherTimer timer_;
  bool timerHides_ = false;
  WeakRef<UIElement> owner_;
  WeakRef<UIElement> suppressed_;
  Point restAt_{};
  Point pointer_{};
  bool open_ = false;
  Ref<ToolTip> popup_;
};

// The tool tip service the other layers reach through GetToolTipService: it
// stores the text as the element's ToolTip record.
class ElementToolTipService final : public IToolTipService {
 public:
  void SetToolTip(UIElement& element, const std::wstring& text) override;
  // Installs one as the process-wide service.
  static void Install();
};

}  // namespace vp::ui
