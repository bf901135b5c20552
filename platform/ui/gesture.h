// GestureRecognizer: turns the pointer points of one or two contacts into a
// manipulation (started, updated with delta and cumulative values, completed).
//
// Translation is the movement of the centroid of the contacts; scale is the
// ratio of their spread (mean distance from the centroid) and needs two
// contacts; expansion is the change of that spread times two (for two contacts,
// the change of the distance between them). A contact that joins or leaves moves
// the centroid without adding to the translation. The manipulation starts once
// the translation or the expansion since the first contact reaches
// StartThreshold; it completes when the last contact is released, or on
// CompleteGesture. Positions are in whatever space the points are given in
// (root coordinates when fed from routed events).
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/ui/geometry.h"
#include "platform/ui/input.h"

namespace vp::ui {

class UIElement;

enum GestureSettings : unsigned {
  GS_None = 0,
  GS_ManipulationTranslateX = 1,
  GS_ManipulationTranslateY = 2,
  GS_ManipulationScale = 4,
  GS_ManipulationAll = 7
};

struct ManipulationDelta {
  Point Translation;
  double Scale = 1;
  double Expansion = 0;
};

struct ManipulationStartedEventArgs {
  Point Position;
  ManipulationDelta Cumulative;
  ui::PointerDeviceType PointerDeviceType = ui::PointerDeviceType::Touch;
};
struct ManipulationUpdatedEventArgs {
  Point Position;
  ManipulationDelta Delta;
  ManipulationDelta Cumulative;
  int ContactCount = 0;
  ui::PointerDeviceType PointerDeviceType = ui::PointerDeviceType::Touch;
};
struct ManipulationCompletedEventArgs {
  Point Position;
  ManipulationDelta Cumulative;
  ui::PointerDeviceType PointerDeviceType = ui::PointerDeviceType::Touch;
};

class GestureRecognizer {
 public:
  GestureRecognizer() = default;
  ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  unsigned GestureSettings = GS_ManipulationAll;
  // Distance (in the points' units) of translation or expansion that starts the manipulation.
  double StartThreshold = 4;
  // Contacts beyond this many are ignored.
  int MaxContacts = 2;

  void ProcessDownEvent(const PointerPoint& p);
  // Points oldest first; each point moves the contact of its pointer id.
  void ProcessMoveEvents(const std::vector<PointerPoint>& points);
  void ProcessUpEvent(const PointerPoint& p);
  // Ends the gesture now: Completed when a manipulation was running; all contacts are forgotten.
  void CompleteGesture();

  bool IsActive() const { return !contacts_.empty(); }
  bool IsManipulationActive() const { return started_; }
  int ContactCount() const { return int(contacts_.size()); }
  const ManipulationDelta& Cumulative() const { return cumulative_; }

  Event<GestureRecognizer*, ManipulationStartedEventArgs&> ManipulationStarted;
  Event<GestureRecognizer*, ManipulationUpdatedEventArgs&> ManipulationUpdated;
  Event<GestureRecognizer*, ManipulationCompletedEventArgs&> ManipulationCompleted;

  // Feeds the recogniser from an element's routed pointer events: a press on
  // it captures the pointer and adds a contact; moves, releases, cancels and a
  // lost capture are passed on. The handled flag is set on the events it uses.
  // One element at a time; Detach (or the destructor) removes the handlers.
  void Attach(UIElement& element);
  void Detach();

 private:
  struct Shape {
    Point centroid;
    double spread = 0;
  };
  Shape Measure() const;
  void Apply(const Shape& before, const Shape& after, ManipulationDelta& delta);
  void Remove(std::uint32_t id, Point at);
  ManipulationDelta Filter(ManipulationDelta d) const;

  std::map<std::uint32_t, Point> contacts_;
  ui::PointerDeviceType device_ = ui::PointerDeviceType::Touch;
  bool started_ = false;
  ManipulationDelta cumulative_;
  Point lastPosition_;

  UIElement* attached_ = nullptr;
  WeakRef<UIElement> attachedWeak_;
  EventToken tokens_[5]{};
};

}  // namespace vp::ui
