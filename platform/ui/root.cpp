/*
 * Lays out one view's tree, turns pointer, key, text and file-drag input into element events, and
 * works out which rectangles need repainting. Presses, moves, releases, wheel turns and drags
 * first bring layout up to date, then hit test from the topmost child down, then raise events
 * outward from the element found. Focus, capture, hover, press, last tap and drag target are kept
 * as raw, non-owning pointers, so an element that leaves the tree has to pass through
 * ElementDetached, which clears them. Painting follows a similar path: layout runs, a tree walk
 * compares bounds with those last drawn, and the merged rectangles are handed over once.
 */
#include "platform/ui/root.h"

#include <algorithm>
#include <cmath>

namespace vp::ui {

// The top element: the content fills it; overlays sit above at their positions.
class UIRoot::TopPanel : public FrameworkElement {
 public:
  // Placement of one overlay. With `full` set, `at` is ignored; an empty `dismiss` means that an
  // outside press does not close it.
  struct Place {
    Point at;
    bool full = false;
    std::function<void()> dismiss;
  };
  // Keyed by the child's raw pointer, so an entry must go when its child goes. A child without an
  // entry is the content, which is laid out like a full-size overlay.
  std::map<const UIElement*, Place> places;
  using UIElement::AddVisualChild;
  using UIElement::ClearVisualChildren;
  using UIElement::IndexOfVisualChild;
  using UIElement::InsertVisualChild;
  using UIElement::RemoveVisualChildAt;

 protected:
  // Positioned overlays are measured without a limit, so their desired size is their natural one.
  // The panel itself reports the space offered, whatever its children ask for.
  Size MeasureOverride(Size available) override {
    for (auto& c : VisualChildren()) {
      auto it = places.find(c.get());
      bool full = it == places.end() || it->second.full;
      c->Measure(full ? available : Size{kInf, kInf});
    }
    return available;
  }
  Size ArrangeOverride(Size finalSize) override {
    for (auto& c : VisualChildren()) {
      auto it = places.find(c.get());
      if (it == places.end() || it->second.full) {
        c->Arrange({0, 0, finalSize.Width, finalSize.Height});
      } else {
        // Keep popups inside the view where they fit.
        Size d = c->DesiredSize();
        // A 300 wide popup asked to sit at X 700 in an 800 wide view moves to 500. One 900 wide
        // gets an upper limit of 0, not -100, so it starts at the left edge and runs over on the
        // right; the inner max also keeps clamp's limits in order.
        double x = std::clamp(it->second.at.X, 0.0, std::max(0.0, finalSize.Width - d.Width));
        double y = std::clamp(it->second.at.Y, 0.0, std::max(0.0, finalSize.Height - d.Height));
        c->Arrange({x, y, d.Width, d.Height});
      }
    }
    return finalSize;
  }
};

UIRoot::UIRoot() : top_(MakeRef<TopPanel>()) { top_->ownRoot_ = this; }

UIRoot::~UIRoot() {
  // The children go while ownRoot_ is still set and the members still exist, so a call back into
  // this root during the removal finds its maps and lists intact.
  top_->ClearVisualChildren();
  top_->ownRoot_ = nullptr;
}

UIElement* UIRoot::TopElement() const { return top_.get(); }
UIElement* UIRoot::Content() const { return content_.get(); }

// Null content leaves the view with its overlays only. Overlays are untouched by a change of
// content.
void UIRoot::SetContent(Ref<UIElement> content) {
  if (content_) {
    std::size_t i = top_->IndexOfVisualChild(content_.get());
    if (i != static_cast<std::size_t>(-1)) top_->RemoveVisualChildAt(i);
  }
  content_ = std::move(content);
  // Index 0 puts the content beneath open overlays, which are appended after it.
  if (content_) top_->InsertVisualChild(0, content_);
  layoutRequested_ = true;
}

// An unchanged size returns early and costs no layout. A new one repaints the whole view, since
// allDirty_ replaces the collected rectangles.
void UIRoot::SetSize(Size s) {
  if (s == size_) return;
  size_ = s;
  top_->InvalidateMeasure();
  allDirty_ = true;
  layoutRequested_ = damaged_ = true;
}

bool UIRoot::NeedsLayout() const { return layoutRequested_ || top_->MeasureDirty(); }

// Each round lays out and then raises events, whose handlers may cause another round. After eight
// rounds the remaining work stays queued for the next call, so handlers that keep invalidating
// cannot hang the view.
void UIRoot::UpdateLayout() {
  // Handlers may change the tree again; a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    if (!NeedsLayout() && pendingLoaded_.empty() && pendingUnloaded_.empty()) break;
    // Cleared before measuring, so that a request made by the measure, the arrange or a handler
    // survives and starts another round.
    layoutRequested_ = false;
    top_->Measure(size_);
    top_->Arrange({0, 0, size_.Width, size_.Height});
    ++layoutPasses_;

    // Unloaded of elements that left.
    auto unloaded = std::move(pendingUnloaded_);
    // The list was taken out first: elements detached by an Unloaded handler are queued for the
    // next round instead of changing the list being walked.
    pendingUnloaded_.clear();
    for (auto& w : unloaded)
      if (auto e = w.lock()) {
        auto* fe = dynamic_cast<FrameworkElement*>(e.get());
        // An element taken out and put back before this pass is in the live tree and still marked
        // loaded, so it gets neither Unloaded here nor Loaded below.
        if (fe && fe->loaded_ && !fe->IsInLiveTree()) {
          fe->loaded_ = false;
          RoutedEventArgs a;
          a.OriginalSource = fe;
          fe->Unloaded(fe, a);
        }
      }
    keepUnloaded_.clear();

    // SizeChanged in tree order, parents first.
    std::vector<std::pair<FrameworkElement*, SizeChangedEventArgs>> changes;
    std::vector<UIElement*> stack{top_.get()};
    while (!stack.empty()) {
      UIElement* e = stack.back();
      stack.pop_back();
      if (auto* fe = dynamic_cast<FrameworkElement*>(e)) {
        // An element that isn't visible keeps its old reported size; the difference is raised once
        // it is visible again.
        if (!(fe->lastReportedSize_ == fe->RenderSize()) && e->GetVisibility() == Visibility::Visible) {
          SizeChangedEventArgs a;
          a.OriginalSource = fe;
          a.PreviousSize = fe->lastReportedSize_;
          a.NewSize = fe->RenderSize();
          fe->lastReportedSize_ = fe->RenderSize();
          changes.push_back({fe, a});
        }
      }
      // Pushed last to first, so the first child is popped first and the walk follows tree order.
      for (auto it = e->VisualChildren().rbegin(); it != e->VisualChildren().rend(); ++it) stack.push_back(it->get());
    }
    // Strong references keep the collected raw pointers valid when one SizeChanged handler removes
    // an element whose turn is still to come.
    std::vector<Ref<UIElement>> hold;
    for (auto& c : changes) hold.push_back(c.first->shared_from_this());
    for (auto& c : changes) c.first->SizeChanged(c.first, c.second);

    // Loaded, parents first (the order they joined).
    auto loaded = std::move(pendingLoaded_);
    pendingLoaded_.clear();
    for (auto& w : loaded)
      if (auto e = w.lock()) {
        auto* fe = dynamic_cast<FrameworkElement*>(e.get());
        // The loaded_ test makes an element that was queued twice raise Loaded once. One that has
        // left again in the meantime is skipped.
        if (fe && !fe->loaded_ && fe->IsInLiveTree()) {
          fe->loaded_ = true;
          RoutedEventArgs a;
          a.OriginalSource = fe;
          fe->Loaded(fe, a);
        }
      }
    // LayoutUpdated goes to the content alone, and only in rounds that had a size change or queued
    // Loaded entries.
    if (!changes.empty() || !loaded.empty())
      if (auto* c = dynamic_cast<FrameworkElement*>(content_.get())) c->LayoutUpdated(c);
  }
}

void UIRoot::ElementAttached(UIElement* e) {
  layoutRequested_ = damaged_ = true;
  // The queue holds weak references, so an element destroyed before the next layout simply drops
  // out.
  if (dynamic_cast<FrameworkElement*>(e)) pendingLoaded_.push_back(e->weak_from_this());
}

// Clears each raw pointer this root holds to the element. Focus, capture and hover end here
// without their lost or exited events.
void UIRoot::ElementDetached(UIElement* e) {
  damaged_ = true;
  // The area where it was last drawn must be repainted. Emptying the bounds afterwards makes the
  // element count as new if it is attached again.
  AddDirty(e->lastDrawnBounds_);
  e->lastDrawnBounds_ = {};
  if (focused_ == e) focused_ = nullptr;
  for (auto it = capture_.begin(); it != capture_.end();)
    it = it->second == e ? capture_.erase(it) : std::next(it);
  for (auto& [id, chain] : hover_) std::erase(chain, e);
  // The press entry stays, with no target: the pointer still counts as in contact and can be
  // captured, but its release makes no tap.
  for (auto& [id, p] : press_)
    if (p.target == e) p.target = nullptr;
  if (lastTap_.target == e) lastTap_.valid = false, lastTap_.target = nullptr;
  if (dragTarget_ == e) dragTarget_ = nullptr;
  if (auto* fe = dynamic_cast<FrameworkElement*>(e); fe && fe->loaded_) {
    pendingUnloaded_.push_back(e->weak_from_this());
    // The queue above is weak; this reference keeps an element with no other owner alive for its
    // Unloaded event, until UpdateLayout empties the list.
    keepUnloaded_.push_back(e->shared_from_this());
  }
  layoutRequested_ = true;
}

// ----- overlays -----
bool UIRoot::AddOverlay(Ref<UIElement> e, Point at, bool fullSize, std::function<void()> onDismiss) {
  if (!e || top_->places.count(e.get())) return false;
  // An element that already has a parent is refused, as is a null one.
  if (e->Parent()) return false;
  // The place is stored before the child is added, so the panel doesn't take the overlay for
  // content. It also has to come before the move of `e` below, which empties the pointer used as
  // key.
  top_->places[e.get()] = {at, fullSize, std::move(onDismiss)};
  top_->AddVisualChild(std::move(e));
  return true;
}
// Does not run the overlay's dismiss callback; an element that is no overlay is ignored.
void UIRoot::RemoveOverlay(UIElement* e) {
  auto it = top_->places.find(e);
  if (it == top_->places.end()) return;
  std::size_t i = top_->IndexOfVisualChild(e);
  if (i != static_cast<std::size_t>(-1)) top_->RemoveVisualChildAt(i);
  // Erased by key rather than through `it`, which stays harmless if the removal above led to the
  // entry being erased already.
  top_->places.erase(e);
}
void UIRoot::MoveOverlay(UIElement* e, Point at) {
  auto it = top_->places.find(e);
  if (it == top_->places.end() || it->second.at == at) return;
  it->second.at = at;
  // Arranging is enough, since the position plays no part in measuring an overlay.
  top_->InvalidateArrange();
}
bool UIRoot::HasOverlay(const UIElement* e) const { return top_->places.count(e) > 0; }

// ----- hit testing -----
namespace {
// Returns the topmost element under a root point, depth first. Invisible-to-hits and collapsed
// elements hide their whole subtree, while children lying outside their parent can still be hit,
// except within a scroll viewer.
UIElement* HitTestIn(UIElement* e, Point rootPt) {
  if (e->GetVisibility() == Visibility::Collapsed || !e->IsHitTestVisible()) return nullptr;
  auto inv = e->TransformToRoot().Inverse();
  // A transform without an inverse, such as a scale of zero, leaves nothing to hit.
  if (!inv) return nullptr;
  Point local = inv->Apply(rootPt);
  auto kids = e->ChildrenInZOrder();
  // The right and bottom edges are excluded: at width 100, X 0 is inside and X 100 is not, so
  // neighbours that share an edge don't both claim it.
  bool inside = local.X >= 0 && local.Y >= 0 && local.X < e->RenderSize().Width && local.Y < e->RenderSize().Height;
  // Scrolled content is clipped to its viewer.
  if (e->Kind() == ElementKind::ScrollViewer && !inside) return nullptr;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (UIElement* hit = HitTestIn(*it, rootPt)) return hit;
  // Children had their chance first. An element that takes no pointer input lets the search go on
  // to what lies beneath it.
  if (inside && e->TakesPointerInput()) return e;
  return nullptr;
}
}  // namespace

UIElement* UIRoot::HitTest(Point p) const {
  UIElement* hit = HitTestIn(top_.get(), p);
  // The top panel is only a container, so hitting it alone counts as hitting nothing.
  return hit == top_.get() ? nullptr : hit;
}

PointerRoutedEventArgs UIRoot::MakeArgs(const PointerPoint& pt) const {
  PointerRoutedEventArgs a;
  a.Pointer.PointerId = pt.PointerId;
  a.Pointer.PointerDeviceType = pt.PointerDeviceType;
  a.Pointer.IsInContact = pt.IsInContact;
  a.Point = pt;
  // The point stands as its own single intermediate point; PointerMove replaces the list when it
  // was given more.
  a.Intermediate = {pt};
  if (KeyModifierState) a.KeyModifiers = KeyModifierState();
  return a;
}

// Bubbles an event from the source outward, stopping below the top panel. At each element the
// class's method `cls` runs before the handlers of `ev`, and either can end the route by setting
// Handled.
void UIRoot::Route(UIElement* source, PointerRoutedEventArgs& a, void (UIElement::*cls)(PointerRoutedEventArgs&),
                   Event<UIElement*, PointerRoutedEventArgs&> UIElement::*ev) {
  if (!source) return;
  a.OriginalSource = source;
  // The path is fixed and held by strong references before the first handler runs, so handlers may
  // rearrange or drop elements without breaking the walk.
  std::vector<Ref<UIElement>> chain;
  for (UIElement* e = source; e && e != top_.get(); e = e->Parent()) chain.push_back(e->shared_from_this());
  for (auto& e : chain) {
    (e.get()->*cls)(a);
    if (a.Handled) break;
    (e.get()->*ev)(e.get(), a);
    if (a.Handled) break;
  }
}

// Hover is a chain from the target out to the content or overlay. Moving between two buttons in
// one panel exits the first and enters the second; the panel is in both chains and gets no event.
// A null target exits the whole old chain.
void UIRoot::UpdateHover(std::uint32_t pointerId, UIElement* target, const PointerRoutedEventArgs& base) {
  std::vector<UIElement*> chain;
  for (UIElement* e = target; e && e != top_.get(); e = e->Parent()) chain.push_back(e);
  auto& old = hover_[pointerId];
  // Exited for elements no longer under the pointer (innermost first), entered for new ones (outermost first).
  auto oldCopy = old;
  for (UIElement* e : oldCopy)
    if (std::find(chain.begin(), chain.end(), e) == chain.end()) {
      PointerRoutedEventArgs a = base;
      a.OriginalSource = e;
      e->pointerOver_ = false;
      e->InvalidateVisual();
      e->OnPointerExited(a);
      e->PointerExited(e, a);
    }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (std::find(oldCopy.begin(), oldCopy.end(), *it) == oldCopy.end()) {
      PointerRoutedEventArgs a = base;
      a.OriginalSource = *it;
      (*it)->pointerOver_ = true;
      (*it)->InvalidateVisual();
      (*it)->OnPointerEntered(a);
      (*it)->PointerEntered(*it, a);
    }
  hover_[pointerId] = chain;
}

UIElement* UIRoot::PointerCaptureOf(std::uint32_t id) const {
  auto it = capture_.find(id);
  return it == capture_.end() ? nullptr : it->second;
}

bool UIRoot::CaptureFor(UIElement* e, const Pointer& p) {
  // Capture needs the pointer to be pressed, as on the platform.
  auto pr = press_.find(p.PointerId);
  if (pr == press_.end()) return false;
  if (auto* old = PointerCaptureOf(p.PointerId); old && old != e) {
    PointerRoutedEventArgs a;
    a.Pointer = p;
    a.OriginalSource = old;
    // Erased before the events, so the old element's handlers already see the capture gone.
    // Capturing again for the same element raises nothing.
    capture_.erase(p.PointerId);
    old->OnPointerCaptureLost(a);
    old->PointerCaptureLost(old, a);
  }
  capture_[p.PointerId] = e;
  return true;
}

// With a null `p`, each pointer captured by the element is released, otherwise just that one.
void UIRoot::ReleaseCapture(UIElement* e, const Pointer* p) {
  for (auto it = capture_.begin(); it != capture_.end();) {
    if (it->second == e && (!p || it->first == p->PointerId)) {
      PointerRoutedEventArgs a;
      a.Pointer.PointerId = it->first;
      a.OriginalSource = e;
      it = capture_.erase(it);
      e->OnPointerCaptureLost(a);
      e->PointerCaptureLost(e, a);
    } else {
      ++it;
    }
  }
}

void UIRoot::PointerDown(const PointerPoint& pt) {
  // Hit testing reads arranged positions, so pending layout has to run first.
  UpdateLayout();
  auto a = MakeArgs(pt);
  a.Pointer.IsInContact = true;
  UIElement* target = HitTest(pt.Position);
  PointerInputObserved(PointerInputKind::Down, pt, target);
  // The topmost light-dismiss overlay closes on a press outside it.
  for (std::size_t i = top_->VisualChildCount(); i-- > 0;) {
    UIElement* o = top_->VisualChild(i);
    auto it = top_->places.find(o);
    // The content and overlays without a dismiss callback are passed over. The first dismissible
    // one found ends the search, so one press closes one overlay at most.
    if (it == top_->places.end() || !it->second.dismiss) continue;
    bool inside = false;
    for (UIElement* e = target; e; e = e->Parent())
      if (e == o) inside = true;
    if (!inside) {
      // Called through a copy: the callback may well call RemoveOverlay, which erases the place
      // and would destroy the function while it runs.
      auto dismiss = it->second.dismiss;
      dismiss();
      // Returning before the press is recorded also means that this pointer's release makes no
      // tap.
      return;
    }
    break;
  }
  UpdateHover(pt.PointerId, target, a);
  // Must come before routing, because CaptureFor refuses a pointer without a press entry and
  // pressed handlers commonly capture.
  press_[pt.PointerId] = {target, pt.Position, pt.Timestamp, pt.Properties.IsRightButtonPressed};
  if (target) {
    target->pressedVisual_ = true;
    target->InvalidateVisual();
  }
  // A press moves the focus to the nearest focusable element.
  for (UIElement* e = target; e; e = e->Parent())
    if (e->IsFocusable()) {
      SetFocus(e);
      break;
    }
  Route(target, a, &UIElement::OnPointerPressed, &UIElement::PointerPressed);
}

void UIRoot::PointerMove(const PointerPoint& pt, const std::vector<PointerPoint>& intermediate) {
  UpdateLayout();
  auto a = MakeArgs(pt);
  if (!intermediate.empty()) {
    a.Intermediate = intermediate;
    // The list should end at the current position; the point is added only when the last one given
    // lies elsewhere.
    if (!(a.Intermediate.back().Position == pt.Position)) a.Intermediate.push_back(pt);
  }
  // Contact is decided by the recorded press, not by what the point says.
  a.Pointer.IsInContact = press_.count(pt.PointerId) > 0;
  UIElement* hit = HitTest(pt.Position);
  PointerInputObserved(PointerInputKind::Move, pt, hit);
  UIElement* cap = PointerCaptureOf(pt.PointerId);
  // While captured, only the capturing element counts as under the pointer.
  UpdateHover(pt.PointerId, cap ? (hit == cap || !hit ? cap : cap) : hit, a);
  Route(cap ? cap : hit, a, &UIElement::OnPointerMoved, &UIElement::PointerMoved);
}

void UIRoot::PointerUp(const PointerPoint& pt) {
  UpdateLayout();
  auto a = MakeArgs(pt);
  UIElement* hit = HitTest(pt.Position);
  PointerInputObserved(PointerInputKind::Up, pt, hit);
  UIElement* cap = PointerCaptureOf(pt.PointerId);
  // A copy, because the entry is erased before the tap test below needs its target and position.
  Press pr;
  if (auto it = press_.find(pt.PointerId); it != press_.end()) pr = it->second;
  if (pr.target) {
    pr.target->pressedVisual_ = false;
    pr.target->InvalidateVisual();
  }
  Route(cap ? cap : hit, a, &UIElement::OnPointerReleased, &UIElement::PointerReleased);
  // Kept until the released handlers have run, but erased before the capture is released, so a
  // capture-lost handler cannot capture the pointer again.
  press_.erase(pt.PointerId);
  // Capture ends with the release.
  if (UIElement* c = PointerCaptureOf(pt.PointerId)) ReleaseCapture(c, &a.Pointer);
  // A lifted finger hovers over nothing, so its hover chain is ended at once.
  if (pt.PointerDeviceType == PointerDeviceType::Touch) PointerLeaveView(pt.PointerId);

  // Taps: release near the press, on the pressed element or one inside it.
  bool near = std::hypot(pt.Position.X - pr.pos.X, pt.Position.Y - pr.pos.Y) <= TapDistance;
  bool same = false;
  for (UIElement* e = hit; e; e = e->Parent())
    if (e == pr.target) same = true;
  // The test is one-way: pressing a button's background and releasing on its label is a tap of the
  // label, while the reverse is none.
  if (!pr.target || !near || !same) return;
  TappedRoutedEventArgs t;
  t.PointerDeviceType = pt.PointerDeviceType;
  t.Position = pt.Position;
  if (pr.right) {
    RouteTap(hit, t, 2);
    return;
  }
  RouteTap(hit, t, 0);
  // Compares time and place, not elements. Read after Tapped was routed, so a handler that removed
  // the earlier tap's element has already cleared `valid`.
  bool dbl = lastTap_.valid && pt.Timestamp - lastTap_.time <= DoubleTapTimeUs &&
             std::hypot(pt.Position.X - lastTap_.pos.X, pt.Position.Y - lastTap_.pos.Y) <= DoubleTapDistance;
  if (dbl) {
    TappedRoutedEventArgs d = t;
    // Tapped may have set Handled in the arguments copied here, which would cut the double tap's
    // route short.
    d.Handled = false;
    RouteTap(hit, d, 1);
    // Ends the pair, so a third quick tap starts anew: with stamps 0, 200000 and 400000, only the
    // second also raises DoubleTapped.
    lastTap_.valid = false;
  } else {
    lastTap_ = {hit, pt.Position, pt.Timestamp, true};
  }
}

// `kind` is 0 for Tapped, 1 for DoubleTapped and 2 for RightTapped. Only Tapped has a class method
// that runs before its event.
void UIRoot::RouteTap(UIElement* source, TappedRoutedEventArgs& a, int kind) {
  if (!source) return;
  a.OriginalSource = source;
  std::vector<Ref<UIElement>> chain;
  for (UIElement* e = source; e && e != top_.get(); e = e->Parent()) chain.push_back(e->shared_from_this());
  for (auto& e : chain) {
    if (kind == 0) {
      e->OnTapped(a);
      if (a.Handled) break;
      e->Tapped(e.get(), a);
    } else if (kind == 1) {
      e->DoubleTapped(e.get(), a);
    } else {
      e->RightTapped(e.get(), a);
    }
    if (a.Handled) break;
  }
}

void UIRoot::PointerWheel(const PointerPoint& pt) {
  UpdateLayout();
  auto a = MakeArgs(pt);
  PointerInputObserved(PointerInputKind::Wheel, pt, HitTest(pt.Position));
  UIElement* cap = PointerCaptureOf(pt.PointerId);
  // Hit tested again, since observers of the raw input may have changed the tree.
  Route(cap ? cap : HitTest(pt.Position), a, &UIElement::OnPointerWheelChanged, &UIElement::PointerWheelChanged);
}

// The canceled event goes to the capturing or hit element alone and does not bubble. The press is
// dropped without a tap test.
void UIRoot::PointerCancel(const PointerPoint& pt) {
  auto a = MakeArgs(pt);
  PointerInputObserved(PointerInputKind::Cancel, pt, nullptr);
  UIElement* cap = PointerCaptureOf(pt.PointerId);
  UIElement* target = cap ? cap : HitTest(pt.Position);
  if (target) {
    a.OriginalSource = target;
    target->PointerCanceled(target, a);
  }
  if (auto it = press_.find(pt.PointerId); it != press_.end()) {
    if (it->second.target) it->second.target->pressedVisual_ = false;
    press_.erase(it);
  }
  if (cap) ReleaseCapture(cap, &a.Pointer);
  PointerLeaveView(pt.PointerId);
}

void UIRoot::PointerLeaveView(std::uint32_t pointerId) {
  PointerRoutedEventArgs a;
  a.Pointer.PointerId = pointerId;
  {
    // Only the id is filled in, so observers must not read a position from a Leave.
    PointerPoint left;
    left.PointerId = pointerId;
    PointerInputObserved(PointerInputKind::Leave, left, nullptr);
  }
  UpdateHover(pointerId, nullptr, a);
  // UpdateHover leaves an empty chain behind; erasing it keeps the map from growing with each new
  // pointer id.
  hover_.erase(pointerId);
}

// Null clears the focus. An element that can't take focus or belongs to another root is refused
// and the focus stays put.
bool UIRoot::SetFocus(UIElement* e) {
  if (e && (!e->IsFocusable() || e->Root() != this)) return false;
  if (focused_ == e) return true;
  UIElement* old = focused_;
  // Changed before the events, so handlers of LostFocus already see the new element as focused.
  focused_ = e;
  if (old) {
    old->InvalidateVisual();
    old->OnLostFocus();
    old->LostFocus(old);
  }
  if (e) {
    e->InvalidateVisual();
    e->OnGotFocus();
    e->GotFocus(e);
  }
  return true;
}

void UIRoot::KeyDown(VirtualKey key, unsigned modifiers, bool repeat) {
  KeyRoutedEventArgs a;
  a.Key = key;
  a.KeyModifiers = modifiers;
  a.IsRepeat = repeat;
  // PreviewKeyDown tunnels from the outside in to the focused element first.
  if (UIElement* src = focused_ ? focused_ : content_.get()) {
    a.OriginalSource = src;
    std::vector<Ref<UIElement>> chain;
    for (UIElement* e = src; e && e != top_.get(); e = e->Parent()) chain.push_back(e->shared_from_this());
    for (auto it = chain.rbegin(); it != chain.rend() && !a.Handled; ++it) (*it)->PreviewKeyDown(it->get(), a);
    if (a.Handled) return;
  }
  // RouteKey looks up the focus again: if a preview handler moved it without setting Handled,
  // KeyDown goes to the new element.
  RouteKey(a, &UIElement::OnKeyDown, &UIElement::KeyDown);
}

void UIRoot::KeyUp(VirtualKey key, unsigned modifiers) {
  KeyRoutedEventArgs a;
  a.Key = key;
  a.KeyModifiers = modifiers;
  RouteKey(a, &UIElement::OnKeyUp, &UIElement::KeyUp);
}

// A key goes to the focused element (or the content) and bubbles up to the
// root: at each element its own handling first, then its event, until handled.
void UIRoot::RouteKey(KeyRoutedEventArgs& a, void (UIElement::*handle)(KeyRoutedEventArgs&),
                      Event<UIElement*, KeyRoutedEventArgs&> UIElement::*event) {
  UIElement* src = focused_ ? focused_ : content_.get();
  if (!src) return;
  a.OriginalSource = src;
  std::vector<Ref<UIElement>> chain;
  for (UIElement* e = src; e && e != top_.get(); e = e->Parent()) chain.push_back(e->shared_from_this());
  for (auto& e : chain) {
    (e.get()->*handle)(a);
    if (a.Handled) break;
    (e.get()->*event)(e.get(), a);
    if (a.Handled) break;
  }
}

void UIRoot::TextInput(const std::wstring& text) {
  // Read before the text is delivered, as its handling may move the focus.
  const bool taken = focused_ && focused_->TakesTextInput();
  if (focused_) focused_->OnTextInput(text);
  TextInputObserved(text, taken);
}

namespace {
UIElement* DropTargetAt(UIElement* hit) {
  for (UIElement* e = hit; e; e = e->Parent())
    if (e->AllowDrop()) return e;
  return nullptr;
}
}  // namespace

// Raises DragLeave and DragEnter only when the target changes, then DragOver on each call. One
// argument object passes through them, so an acceptance set in DragEnter lasts unless DragOver
// clears it.
bool UIRoot::DragFilesOver(Point p, const std::vector<std::filesystem::path>& files) {
  UpdateLayout();
  UIElement* t = DropTargetAt(HitTestIn(top_.get(), p));
  DragEventArgs a;
  a.Files = files;
  a.Position = p;
  if (t != dragTarget_) {
    if (dragTarget_) {
      a.OriginalSource = dragTarget_;
      dragTarget_->DragLeave(dragTarget_, a);
    }
    dragTarget_ = t;
    if (t) {
      a.OriginalSource = t;
      t->DragEnter(t, a);
    }
  }
  if (!t) return false;
  a.OriginalSource = t;
  t->DragOver(t, a);
  return a.Accepted;
}

bool UIRoot::DropFiles(Point p, const std::vector<std::filesystem::path>& files) {
  // Runs the drag step once more, so the target is the one under the drop point even if the drag
  // moved since the last call.
  bool accepted = DragFilesOver(p, files);
  UIElement* t = dragTarget_;
  // Cleared before Drop is raised, so the target gets no DragLeave after it.
  dragTarget_ = nullptr;
  if (!t) return false;
  // Targets without a DragOver handler take file drops.
  if (!accepted && !t->DragOver.Empty()) return false;
  DragEventArgs a;
  a.Files = files;
  a.Position = p;
  a.OriginalSource = t;
  t->Drop(t, a);
  return true;
}

// ----- dirty region -----
void UIRoot::AddDirty(const Rect& r0) {
  Rect r = r0.Intersect({0, 0, size_.Width, size_.Height});
  if (r.IsEmpty()) return;
  // Whole pixels, so that the renderer clears and redraws exactly these.
  double l = std::floor(r.X), t = std::floor(r.Y);
  // Rounds outward: X 10.4, Y 5.6, width 20, height 10 becomes X 10, Y 5, width 21, height 11.
  r = {l, t, std::ceil(r.Right()) - l, std::ceil(r.Bottom()) - t};
  for (auto& d : dirty_)
    if (d.Intersects(r.Inflate(1))) {
      // Rectangles that overlap or nearly touch are joined. The grown one may now overlap others
      // in the list, which MergeDirty settles later.
      d = d.Union(r);
      return;
    }
  dirty_.push_back(r);
  // The 25th rectangle collapses the list into one bounding rectangle, trading some extra painting
  // for a short list.
  if (dirty_.size() > 24) {
    Rect u;
    for (auto& d : dirty_) u = u.Union(d);
    dirty_ = {u};
  }
}

void UIRoot::CollectDirty(UIElement* e, bool forced) {
  Rect b = e->BoundsInRoot();
  const auto& sh = e->Composition().Shadow;
  // The shadow is painted outside the element, so its offset and blurred extent count as part of
  // what was drawn.
  if (sh && !b.IsEmpty()) b = b.Union(Rect{b.X + sh->OffsetX, b.Y + sh->OffsetY, b.Width, b.Height}.Inflate(sh->BlurRadius));
  if (forced || e->visualDirty_ || !(b == e->lastDrawnBounds_)) {
    // Both the old and the new place are added, so a moved element is also wiped from where it
    // was.
    AddDirty(e->lastDrawnBounds_);
    AddDirty(b);
  }
  e->lastDrawnBounds_ = b;
  e->visualDirty_ = false;
  if (const auto& blur = e->Composition().Backdrop; blur && blur->BlurAmount >= 0.5) {
    // Drawn as the renderer draws it: inside the clips of the lists and
    // scroll viewers around it, faded with every ancestor.
    Rect own = e->BoundsInRoot();
    // Multiplied up to the top: an element at 0.8 in a parent at 0.5 is recorded with 0.4. The
    // rectangle starts from the element's own bounds, without the shadow.
    double opacity = 1;
    for (const UIElement* a = e; a && !own.IsEmpty(); a = a->Parent()) {
      opacity *= a->Opacity();
      if (a != e && (a->Kind() == ElementKind::ScrollViewer || a->Kind() == ElementKind::ListView ||
                     a->Kind() == ElementKind::GridView))
        own = own.Intersect(a->BoundsInRoot());
    }
    own = own.Intersect({0, 0, size_.Width, size_.Height});
    if (!own.IsEmpty() && opacity > 0) backdrops_.push_back({own, blur->BlurAmount, opacity});
  }
  // Children are visited even when this element is unchanged, as they can move or change on their
  // own.
  for (auto& c : e->VisualChildren()) CollectDirty(c.get(), false);
}

// Each merge restarts the scan, because the union may reach a rectangle already passed. It ends
// because every merge removes one entry, and leaves no two rectangles intersecting.
void UIRoot::MergeDirty() {
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < dirty_.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < dirty_.size(); ++j)
        if (dirty_[i].Intersects(dirty_[j])) {
          dirty_[i] = dirty_[i].Union(dirty_[j]);
          dirty_.erase(dirty_.begin() + long(j));
          merged = true;
          break;
        }
  }
}

std::vector<Rect> UIRoot::TakeDirtyRegion() {
  UpdateLayout();
  if (!damaged_ && !allDirty_ && dirty_.empty()) return {};
  damaged_ = false;
  ++dirtyWalks_;
  backdrops_.clear();
  // Walked even if everything is dirty: it refreshes the last drawn bounds, the visual flags and
  // the backdrop list, which the next call relies on.
  CollectDirty(top_.get(), false);
  if (allDirty_) {
    allDirty_ = false;
    dirty_.clear();
    if (size_.Width > 0 && size_.Height > 0) dirty_.push_back({0, 0, std::ceil(size_.Width), std::ceil(size_.Height)});
  }
  MergeDirty();
  // A blurred backdrop mixes every pixel of its rectangle with its
  // neighbours: a change under part of it redraws all of it.
  for (bool grew = !backdrops_.empty(); grew;) {
    grew = false;
    for (const BackdropRegion& r : backdrops_) {
      const Rect px = r.Bounds.Intersect({0, 0, size_.Width, size_.Height});
      if (px.IsEmpty()) continue;
      for (const Rect& d : dirty_)
        if (d.Intersects(px) && !(d.Union(px) == d)) {
          AddDirty(px);
          MergeDirty();
          grew = true;
          // The calls above changed dirty_, so the loop over it must stop and the scan start
          // again. Repeating also handles chains, where redrawing one backdrop dirties part of a
          // second.
          break;
        }
      if (grew) break;
    }
  }
  return std::exchange(dirty_, {});
}

void UIRoot::InvalidateAll() { allDirty_ = true; }
bool UIRoot::HasDirty() const { return allDirty_ || !dirty_.empty() || layoutRequested_ || top_->visualDirty_; }

// ----- event-argument helpers -----
Point PointerRoutedEventArgs::GetPosition(const UIElement* relativeTo) const {
  // The stored position is in root coordinates; it is also the answer when the element's transform
  // has no inverse.
  if (!relativeTo) return Point.Position;
  auto inv = relativeTo->TransformToRoot().Inverse();
  return inv ? inv->Apply(Point.Position) : Point.Position;
}
PointerPoint PointerRoutedEventArgs::GetCurrentPoint(const UIElement* relativeTo) const {
  PointerPoint p = Point;
  p.Position = GetPosition(relativeTo);
  return p;
}
std::vector<PointerPoint> PointerRoutedEventArgs::GetIntermediatePoints(const UIElement* relativeTo) const {
  std::vector<PointerPoint> v = Intermediate;
  // With no element the identity matrix leaves the points in root coordinates, as does a transform
  // that can't be inverted.
  auto inv = relativeTo ? relativeTo->TransformToRoot().Inverse() : std::optional<Matrix>(Matrix{});
  for (auto& p : v)
    if (inv) p.Position = inv->Apply(p.Position);
  return v;
}
Point TappedRoutedEventArgs::GetPosition(const UIElement* relativeTo) const {
  if (!relativeTo) return Position;
  auto inv = relativeTo->TransformToRoot().Inverse();
  return inv ? inv->Apply(Position) : Position;
}

}  // namespace vp::ui
