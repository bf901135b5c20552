/*
 * Runs one reusable popup from a root's pointer events and a single timer. A move finds the
 * nearest element with a tool tip text and arms the timer, whose tick then shows the popup or,
 * once it is open, hides it. The owner and the suppressed element are held weakly, so an owner
 * destroyed during the delay just yields no popup.
 */
#include "platform/ui/tooltip.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/resources.h"

namespace vp::ui {

ToolTipController::ToolTipController(UIRoot& root, Dispatcher& dispatcher)
    : root_(root), timer_(dispatcher) {
  token_ = root_.PointerInputObserved.Add(
      [this](PointerInputKind k, const PointerPoint& pt, UIElement* hit) { OnInput(k, pt, hit); });
  timer_.Tick.Add([this] {
    // Stopping comes first because Show may arm the same timer again for the hide delay.
    timer_.Stop();
    if (timerHides_)
      Hide();
    else
      Show();
  });
}

ToolTipController::~ToolTipController() {
  root_.PointerInputObserved.Remove(token_);
  timer_.Stop();
  // Removes the overlay directly instead of calling Hide, so Closed is not raised during
  // destruction.
  if (open_ && popup_) root_.RemoveOverlay(popup_.get());
}

std::wstring ToolTipController::Text() const {
  auto o = owner_.lock();
  return o ? ToolTipService::GetToolTip(o.get()) : std::wstring();
}

UIElement* ToolTipController::OwnerOf(UIElement* hit) {
  for (UIElement* e = hit; e; e = e->Parent())
    if (!e->AttachedProps().ToolTip.empty()) return e;
  return nullptr;
}

void ToolTipController::Arm(Duration d, bool forHide) {
  timerHides_ = forHide;
  timer_.SetInterval(d);
  timer_.Start();
}

void ToolTipController::OnInput(PointerInputKind kind, const PointerPoint& pt, UIElement* hit) {
  switch (kind) {
    case PointerInputKind::Down:
    case PointerInputKind::Wheel:
    case PointerInputKind::Cancel: {
      Hide();
      timer_.Stop();
      // Set even when no popup was open, so a press during the delay also keeps the tip away.
      suppressed_ = owner_;
      return;
    }
    case PointerInputKind::Leave:
      Hide();
      timer_.Stop();
      owner_.reset();
      suppressed_.reset();
      return;
    case PointerInputKind::Up:
      return;
    case PointerInputKind::Move:
      break;
  }
  if (pt.PointerDeviceType == PointerDeviceType::Touch) return;
  pointer_ = pt.Position;
  UIElement* o = OwnerOf(hit);
  auto current = owner_.lock();
  if (o != current.get()) {
    // Hide marks the old owner as suppressed, so the reset below has to come after it.
    Hide();
    timer_.Stop();
    suppressed_.reset();
    owner_ = o ? o->weak_from_this() : WeakRef<UIElement>();
    restAt_ = pt.Position;
    if (o) Arm(InitialShowDelay, false);
    return;
  }
  if (!o || open_) return;
  if (auto s = suppressed_.lock(); s.get() == o) return;
  // Small moves are measured from where the rest began, so slow drift adds up. With tolerance 2
  // and a rest at (10,10), a move to (11,11) is 1.41 away and changes nothing, while (12,11) is
  // 2.24 away and restarts the delay.
  if (std::hypot(pt.Position.X - restAt_.X, pt.Position.Y - restAt_.Y) > RestTolerance || !timer_.IsEnabled()) {
    restAt_ = pt.Position;
    Arm(InitialShowDelay, false);
  }
}

void ToolTipController::Show() {
  auto o = owner_.lock();
  // The owner may have died or left the tree during the delay, so it is checked again here.
  if (!o || open_ || !o->IsInLiveTree()) return;
  if (auto s = suppressed_.lock(); s == o) return;
  std::wstring text = ToolTipService::GetToolTip(o.get());
  if (text.empty()) return;
  if (!popup_) {
    popup_ = MakeRef<ToolTip>();
    popup_->Padding = Thickness(8, 5);
    popup_->SetIsHitTestVisible(false);
    popup_->IsTabStop = false;
    popup_->SetMaxWidth(320);
  }
  popup_->FontSize = 12;
  popup_->SetContent(text);
  if (auto* tb = dynamic_cast<TextBlock*>(popup_->Content())) {
    tb->Style.FontSize = 12;
    tb->Style.Wrapping = TextWrapping::Wrap;
    // Style is a plain field, so the element learns of the edit only through this call.
    tb->Changed();
  }
  // Below the pointer, kept inside the view.
  popup_->Measure({320, root_.GetSize().Height});
  Size d = popup_->DesiredSize();
  Size view = root_.GetSize();
  Point at{pointer_.X + Offset.X, pointer_.Y + Offset.Y};
  if (at.X + d.Width > view.Width) at.X = std::max(0.0, view.Width - d.Width);
  // Flips above the pointer when there is no room below. In a view 600 high, with the pointer at
  // 580 and a popup 30 high, the top becomes 580 - 30 - 4 = 546.
  if (at.Y + d.Height > view.Height) at.Y = std::max(0.0, pointer_.Y - d.Height - 4);
  if (!root_.AddOverlay(popup_, at)) return;
  open_ = true;
  if (ShowDuration > Duration::zero()) Arm(ShowDuration, true);
  Opened(o.get());
}

void ToolTipController::Hide() {
  if (!open_) return;
  // Cleared before Closed is raised, so a handler that calls Hide again returns at once.
  open_ = false;
  timer_.Stop();
  root_.RemoveOverlay(popup_.get());
  auto o = owner_.lock();
  // After the popup timed out it stays closed until the pointer leaves.
  suppressed_ = owner_;
  Closed(o.get());
}

void ElementToolTipService::SetToolTip(UIElement& element, const std::wstring& text) {
  ToolTipService::SetToolTip(&element, text);
}

void ElementToolTipService::Install() { SetToolTipService(std::make_shared<ElementToolTipService>()); }

}  // namespace vp::ui
