/*
 * Follows a set of contacts by pointer id and turns their movement into manipulation events. For
 * each moved point the shape of all contacts is measured before and after, and the differences are
 * summed, filtered by the settings and added to a cumulative value that decides when the
 * manipulation starts. A contact has to be added by a down event before its moves count; a release
 * is a last move followed by removal. Attach drives the same methods from an element's pointer
 * events.
 */
#include "platform/ui/gesture.h"

#include <cmath>

#include "platform/ui/element.h"

namespace vp::ui {

GestureRecognizer::~GestureRecognizer() { Detach(); }

// Contacts at (0,0) and (10,0) give centroid (5,0) and spread 5. The early return for no contacts
// avoids dividing by zero.
GestureRecognizer::Shape GestureRecognizer::Measure() const {
  Shape s;
  if (contacts_.empty()) return s;
  for (auto& [id, p] : contacts_) {
    s.centroid.X += p.X;
    s.centroid.Y += p.Y;
  }
  double n = double(contacts_.size());
  s.centroid.X /= n;
  s.centroid.Y /= n;
  for (auto& [id, p] : contacts_) s.spread += std::hypot(p.X - s.centroid.X, p.Y - s.centroid.Y);
  s.spread /= n;
  return s;
}

// Both shapes must cover the same contacts. If the contact at (10,0) beside one at (0,0) moves to
// (20,0), the translation grows by 5, the scale doubles and the expansion grows by 2 * (10 - 5) =
// 10.
void GestureRecognizer::Apply(const Shape& before, const Shape& after, ManipulationDelta& delta) {
  delta.Translation.X += after.centroid.X - before.centroid.X;
  delta.Translation.Y += after.centroid.Y - before.centroid.Y;
  if (contacts_.size() >= 2) {
    // Contacts on the same spot have no spread; a ratio with zero would leave the running product
    // at zero or infinity.
    if (before.spread > 0 && after.spread > 0) delta.Scale *= after.spread / before.spread;
    delta.Expansion += 2 * (after.spread - before.spread);
  }
}

// Runs before the values are accumulated, so a disabled axis or scale cannot reach StartThreshold
// either.
ManipulationDelta GestureRecognizer::Filter(ManipulationDelta d) const {
  if (!(GestureSettings & GS_ManipulationTranslateX)) d.Translation.X = 0;
  if (!(GestureSettings & GS_ManipulationTranslateY)) d.Translation.Y = 0;
  if (!(GestureSettings & GS_ManipulationScale)) {
    d.Scale = 1;
    d.Expansion = 0;
  }
  return d;
}

void GestureRecognizer::ProcessDownEvent(const PointerPoint& p) {
  if (contacts_.count(p.PointerId) || int(contacts_.size()) >= MaxContacts) return;
  // Reset on the first contact and not at completion, so Cumulative() still holds the last result
  // after the gesture ends.
  if (contacts_.empty()) {
    started_ = false;
    cumulative_ = {};
    device_ = p.PointerDeviceType;
  }
  contacts_[p.PointerId] = p.Position;
  // Joining moves the reported position but adds no translation, since Apply is not called here.
  lastPosition_ = Measure().centroid;
}

void GestureRecognizer::ProcessMoveEvents(const std::vector<PointerPoint>& points) {
  ManipulationDelta batch;
  bool any = false;
  for (auto& p : points) {
    auto it = contacts_.find(p.PointerId);
    if (it == contacts_.end()) continue;
    any = true;
    // Measured anew for each point, as points of different contacts may alternate in one batch.
    Shape before = Measure();
    it->second = p.Position;
    Apply(before, Measure(), batch);
  }
  if (!any) return;
  batch = Filter(batch);
  lastPosition_ = Measure().centroid;
  cumulative_.Translation.X += batch.Translation.X;
  cumulative_.Translation.Y += batch.Translation.Y;
  cumulative_.Scale *= batch.Scale;
  cumulative_.Expansion += batch.Expansion;
  // Movement below the threshold is kept: with a threshold of 4, moves of 3 and 2 in one direction
  // start with a cumulative 5. The batch that starts the manipulation raises Started and no
  // Updated.
  if (!started_) {
    if (std::hypot(cumulative_.Translation.X, cumulative_.Translation.Y) < StartThreshold &&
        std::abs(cumulative_.Expansion) < StartThreshold)
      return;
    started_ = true;
    ManipulationStartedEventArgs a;
    a.Position = lastPosition_;
    a.Cumulative = cumulative_;
    a.PointerDeviceType = device_;
    ManipulationStarted(this, a);
    return;
  }
  if (batch.Translation.X == 0 && batch.Translation.Y == 0 && batch.Scale == 1 && batch.Expansion == 0) return;
  ManipulationUpdatedEventArgs a;
  a.Position = lastPosition_;
  a.Delta = batch;
  a.Cumulative = cumulative_;
  a.ContactCount = int(contacts_.size());
  a.PointerDeviceType = device_;
  ManipulationUpdated(this, a);
}

// An unknown id does nothing, so a lost capture reported after the release cannot complete the
// gesture twice.
void GestureRecognizer::Remove(std::uint32_t id, Point) {
  if (!contacts_.erase(id)) return;
  if (!contacts_.empty()) {
    lastPosition_ = Measure().centroid;
    return;
  }
  // Contacts that never reached the threshold end without an event.
  if (!started_) return;
  started_ = false;
  ManipulationCompletedEventArgs a;
  a.Position = lastPosition_;
  a.Cumulative = cumulative_;
  a.PointerDeviceType = device_;
  ManipulationCompleted(this, a);
}

void GestureRecognizer::ProcessUpEvent(const PointerPoint& p) {
  if (!contacts_.count(p.PointerId)) return;
  // The release point is the contact's last position.
  ProcessMoveEvents({p});
  Remove(p.PointerId, p.Position);
}

void GestureRecognizer::CompleteGesture() {
  bool was = started_;
  // State is cleared before the event, so a handler already sees the recogniser inactive.
  contacts_.clear();
  started_ = false;
  if (!was) return;
  ManipulationCompletedEventArgs a;
  a.Position = lastPosition_;
  a.Cumulative = cumulative_;
  a.PointerDeviceType = device_;
  ManipulationCompleted(this, a);
}

void GestureRecognizer::Attach(UIElement& element) {
  Detach();
  attached_ = &element;
  attachedWeak_ = element.weak_from_this();
  // The handlers capture this, which is why the destructor has to call Detach.
  tokens_[0] = element.PointerPressed.Add([this](UIElement* e, PointerRoutedEventArgs& a) {
    ProcessDownEvent(a.Point);
    // A contact refused for exceeding MaxContacts is neither captured nor marked handled.
    if (!contacts_.count(a.Point.PointerId)) return;
    e->CapturePointer(a.Pointer);
    a.Handled = true;
  });
  tokens_[1] = element.PointerMoved.Add([this](UIElement*, PointerRoutedEventArgs& a) {
    if (!contacts_.count(a.Point.PointerId)) return;
    if (a.Intermediate.empty())
      ProcessMoveEvents({a.Point});
    else
      ProcessMoveEvents(a.Intermediate);
    a.Handled = true;
  });
  tokens_[2] = element.PointerReleased.Add([this](UIElement*, PointerRoutedEventArgs& a) {
    if (!contacts_.count(a.Point.PointerId)) return;
    ProcessUpEvent(a.Point);
    a.Handled = true;
  });
  auto lost = [this](UIElement*, PointerRoutedEventArgs& a) { Remove(a.Pointer.PointerId, {}); };
  tokens_[3] = element.PointerCanceled.Add(lost);
  tokens_[4] = element.PointerCaptureLost.Add(lost);
}

void GestureRecognizer::Detach() {
  if (!attached_) return;
  // The element may be gone before the recogniser; the weak reference keeps the tokens from being
  // used on it then.
  if (auto e = attachedWeak_.lock()) {
    e->PointerPressed.Remove(tokens_[0]);
    e->PointerMoved.Remove(tokens_[1]);
    e->PointerReleased.Remove(tokens_[2]);
    e->PointerCanceled.Remove(tokens_[3]);
    e->PointerCaptureLost.Remove(tokens_[4]);
  }
  attached_ = nullptr;
  attachedWeak_.reset();
}

}  // namespace vp::ui
