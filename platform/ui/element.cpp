/*
 * Keeps a tree of UI elements, lays it out and animates elements that change place. Setters raise
 * dirty flags up the parent chain and tell the root, which is reached through the topmost element.
 * Measure turns offered space into a desired size, then Arrange turns a rectangle into an offset
 * and size; both skip sizing when flag and input are unchanged, and leave the rules to MeasureCore
 * and ArrangeCore. Arrange may start a slide, which shifts where the element is shown but not its
 * layout offset. Parents own children, which point back with plain pointers, so insertion and
 * removal update both sides.
 */
#include "platform/ui/element.h"

#include <algorithm>
#include <cmath>

#include "platform/core/trace.h"
#include "platform/ui/animation.h"
#include "platform/ui/root.h"

namespace vp::ui {

namespace {
// The lower limit wins when lo exceeds hi, and a NaN value comes out as lo because comparisons
// with it are false.
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }
double OrZero(double v) { return std::isnan(v) ? 0 : v; }
}  // namespace

UIElement::UIElement() = default;
UIElement::~UIElement() {
  // A child held elsewhere can outlive this element, and its raw back pointer would then dangle.
  for (auto& c : children_) c->parent_ = nullptr;
}

UIRoot* UIElement::Root() const {
  const UIElement* e = this;
  while (e->parent_) e = e->parent_;
  // Null for a subtree that hangs under no root, so callers test the result before using it.
  return e->ownRoot_;
}

void UIElement::SetVisibility(Visibility v) {
  if (visibility_ == v) return;
  visibility_ = v;
  // Forgetting that it was shown makes the next visible arrange place it directly instead of
  // sliding it from where it stood before the collapse.
  if (v == Visibility::Collapsed) keptShown_ = false;
  InvalidateMeasure();
  if (parent_) parent_->InvalidateMeasure();
  InvalidateVisual();
}
void UIElement::SetOpacity(double v) {
  // Clamping before the comparison means that setting 1.5 on an opaque element gives 1 and causes
  // no redraw.
  v = Clamp(v, 0, 1);
  if (opacity_ == v) return;
  opacity_ = v;
  InvalidateVisual();
}
void UIElement::SetZIndex(int z) {
  if (zIndex_ == z) return;
  zIndex_ = z;
  // A new z order changes how siblings overlap, so the parent's whole subtree is marked.
  if (parent_) parent_->InvalidateVisual();
  InvalidateVisual();
}
void UIElement::SetRenderTransform(Ref<Transform> t) {
  renderTransform_ = std::move(t);
  InvalidateVisual();
}
void UIElement::SetRenderTransformOrigin(Point p) {
  transformOrigin_ = p;
  InvalidateVisual();
}

void UIElement::InvalidateMeasure() {
  for (UIElement* e = this; e; e = e->parent_) {
    // An ancestor that is already dirty has dirty ancestors too, so the climb can stop. The
    // element itself is exempt: it starts out dirty before it has a parent, so its own flag says
    // nothing about those above it.
    if (e->measureDirty_ && e != this) break;
    e->measureDirty_ = true;
    e->arrangeDirty_ = true;
  }
  if (auto* r = Root()) r->LayoutInvalidated();
}
void UIElement::InvalidateArrange() {
  for (UIElement* e = this; e; e = e->parent_) {
    // Measure clears measureDirty_ but leaves arrangeDirty_ standing, so this climb has to test
    // its own flag.
    if (e->arrangeDirty_ && e != this) break;
    e->arrangeDirty_ = true;
  }
  if (auto* r = Root()) r->LayoutInvalidated();
}
void UIElement::InvalidateVisual() {
  // The whole subtree draws differently (opacity, transforms and visibility apply to it).
  std::vector<UIElement*> stack{this};
  while (!stack.empty()) {
    UIElement* e = stack.back();
    stack.pop_back();
    e->visualDirty_ = true;
    for (auto& c : e->children_) stack.push_back(c.get());
  }
  if (auto* r = Root()) r->LayoutInvalidated();
}
void UIElement::UpdateLayout() {
  if (auto* r = Root()) r->UpdateLayout();
}

void UIElement::Measure(Size available) {
  // NaN never equals itself, so storing it in lastAvailable_ would defeat the unchanged-input test
  // below.
  if (std::isnan(available.Width)) available.Width = kInf;
  if (std::isnan(available.Height)) available.Height = kInf;
  // A collapsed element wants no space and its children are not visited. The flag can be cleared
  // because SetVisibility raises it again when the element is shown.
  if (visibility_ == Visibility::Collapsed) {
    desired_ = {};
    measureDirty_ = false;
    lastAvailable_ = available;
    return;
  }
  if (!measureDirty_ && available == lastAvailable_) return;
  Size prev = desired_;
  desired_ = MeasureCore(available);
  // Negative and NaN results both become 0; std::max returns its first argument when the
  // comparison is false, so the argument order matters.
  desired_.Width = std::max(0.0, desired_.Width);
  desired_.Height = std::max(0.0, desired_.Height);
  lastAvailable_ = available;
  measureDirty_ = false;
  // A new desired size is arranged again, and so is every element above it: a
  // parent whose own size stays the same (or which measured this one twice and
  // got the first size back) would otherwise skip arranging it, and an arrange
  // asked for below it later would stop at this element and never be done.
  if (!(prev == desired_))
    for (UIElement* e = this; e; e = e->parent_) e->arrangeDirty_ = true;
}

void UIElement::Arrange(Rect finalRect) {
  if (visibility_ == Visibility::Collapsed) {
    slot_ = finalRect;
    SetRenderSize({});
    arrangeDirty_ = false;
    lastFinal_ = finalRect;
    keptShown_ = false;
    implicitOriginSet_ = false;
    // Collapsing ends a slide at once and clears its remaining distance and turn, so none of it is
    // left when the element is shown again.
    if (implicitBoard_ || implicitDelta_.X != 0 || implicitDelta_.Y != 0 || implicitAngle_ != 0) {
      if (implicitBoard_) implicitBoard_->Stop();
      implicitBoard_.reset();
      SetImplicitState({}, 0);
    }
    return;
  }
  // Arranging relies on a current desired size. A negative lastAvailable_ means the element was
  // never measured, so the final size serves as the offer.
  if (measureDirty_) Measure(lastAvailable_.Width < 0 ? Size{finalRect.Width, finalRect.Height} : lastAvailable_);
  // Taken before ArrangeCore overwrites offset_, and including any slide under way, so a new slide
  // starts where the element is seen now.
  const Point shownBefore = ShownOffset();
  const bool keptShown = keptShown_;
  if (arrangeDirty_ || !(finalRect == lastFinal_)) {
    slot_ = finalRect;
    ArrangeCore(finalRect);
    lastFinal_ = finalRect;
    arrangeDirty_ = false;
    everArranged_ = true;
  }
  keptShown_ = true;
  // Three cases start over: an owner named an origin, the element moved with no storyboard held,
  // or its offset left the target of the one held. Sliding from 0 to 100 and shown at 40, an
  // arrange at 100 again changes nothing, while one at 200 starts a new slide from 40.
  if (implicitOriginSet_ || (keptShown && !(offset_ == shownBefore) && !implicitBoard_) ||
      (keptShown && implicitBoard_ && !(offset_ == implicitTarget_)))
    StartImplicitOffset(shownBefore, keptShown);
}

// ----- implicit offset animation -----
void UIElement::SetImplicitOffsetOrigin(std::optional<Point> shownAt) {
  implicitOrigin_ = shownAt;
  // The separate flag tells "named as new content" (nullopt) from "nothing named"; the origin
  // alone could not.
  implicitOriginSet_ = true;
  InvalidateArrange();
}

bool UIElement::ImplicitOffsetRunning() const {
  // A finished storyboard stays in implicitBoard_ until the next start or collapse, so its clock
  // state has to be asked too.
  return implicitBoard_ && implicitBoard_->GetCurrentState() == ClockState::Active;
}

void UIElement::SetImplicitState(Point delta, double angle) {
  if (delta == implicitDelta_ && angle == implicitAngle_) return;
  implicitDelta_ = delta;
  implicitAngle_ = angle;
  InvalidateVisual();
}

void UIElement::StartImplicitOffset(Point shownBefore, bool keptShown) {
  std::optional<Point> from;
  // A named origin takes precedence over the previous place and is used up here, so it affects one
  // arrange only.
  if (implicitOriginSet_) {
    from = implicitOrigin_;
    implicitOriginSet_ = false;
  } else if (keptShown) {
    from = shownBefore;
  }
  const auto& anims = composition_.ImplicitAnimations;
  const auto offsetAnim = anims.find("Offset");
  const bool animate = from && !(*from == offset_) && offsetAnim != anims.end() && offsetAnim->second > 0;
  // The old slide is stopped before any new state is written, because stopping applies its base
  // value and would otherwise overwrite that state.
  if (implicitBoard_) implicitBoard_->Stop();
  implicitBoard_.reset();
  implicitTarget_ = offset_;
  // Without a usable duration, a known origin or an actual move, the element appears at its new
  // place at once.
  if (!animate) {
    SetImplicitState({}, 0);
    return;
  }
  const double ms = offsetAnim->second;
  const bool turns = anims.count("RotationAngle") > 0;
  // The distance back to the old place. From x 10 to offset 110 gives -100; at progress 0.25 the
  // remaining delta is -75, so the element is shown at 35.
  const Point d0{from->X - offset_.X, from->Y - offset_.Y};
  // The element owns the storyboard, so a strong reference in its callbacks would form a cycle and
  // keep both alive.
  WeakRef<UIElement> weak = weak_from_this();
  auto board = MakeRef<Storyboard>();
  // One animation drives the slide and the turn: progress 0 at the old place,
  // 1 at the new one.
  auto progress = MakeRef<DoubleAnimation>();
  progress->From = 0;
  progress->To = 1;
  progress->Duration = ms;
  const Point to = offset_;
  // (A stopped slide is at rest at its new place: its base value is 1.)
  progress->Target = {[] { return 1.0; },
                      [weak, d0, turns, to](double p) {
                        auto e = weak.lock();
                        if (!e) return;
                        e->SetImplicitState({d0.X * (1 - p), d0.Y * (1 - p)}, turns ? 2 * M_PI * (1 - p) : 0);
                        // Each step the slide shows, for the trace of a run.
                        if (p < 1)
                          vp::TraceF("ui: offset animation to %.0f,%.0f at %.1f,%.1f", to.X, to.Y,
                                     to.X + d0.X * (1 - p), to.Y + d0.Y * (1 - p));
                      }};
  progress->FillBehavior = FillBehavior::HoldEnd;
  board->Children.push_back(progress);
  board->Completed.Add([weak, to](Storyboard*) {
    if (auto e = weak.lock()) {
      e->SetImplicitState({}, 0);
      vp::TraceF("ui: offset animation ended at %.0f,%.0f", to.X, to.Y);
    }
  });
  vp::TraceF("ui: offset animation from %.0f,%.0f to %.0f,%.0f in %.0f ms%s", from->X, from->Y, to.X, to.Y, ms,
             turns ? " with a turn" : "");
  implicitBoard_ = board;
  // Put at the old place before the clock begins, so the element does not show at its new offset
  // while waiting for the first step.
  SetImplicitState(d0, turns ? 2 * M_PI : 0);
  board->Begin();
}

void UIElement::SetRenderSize(Size s) {
  // Marks just this element; unlike InvalidateVisual it neither walks the subtree nor calls the
  // root.
  if (!(renderSize_ == s)) visualDirty_ = true;
  renderSize_ = s;
}

Size UIElement::MeasureCore(Size available) { return MeasureOverride(available); }
// The plain element fills its rectangle; FrameworkElement overrides this pair to add margins, size
// limits and alignment.
void UIElement::ArrangeCore(Rect finalRect) {
  offset_ = {finalRect.X, finalRect.Y};
  SetRenderSize(ArrangeOverride({finalRect.Width, finalRect.Height}));
}

// Default: children overlap, each given the whole space.
Size UIElement::MeasureOverride(Size available) {
  Size d;
  for (auto& c : children_) {
    c->Measure(available);
    d.Width = std::max(d.Width, c->DesiredSize().Width);
    d.Height = std::max(d.Height, c->DesiredSize().Height);
  }
  return d;
}
Size UIElement::ArrangeOverride(Size finalSize) {
  for (auto& c : children_) c->Arrange({0, 0, finalSize.Width, finalSize.Height});
  return finalSize;
}

Matrix UIElement::TransformToRoot() const {
  Matrix m;
  // Matrices apply from left to right, so each level's local transform is appended on the way up:
  // render transform, then turn, then offset.
  for (const UIElement* e = this; e; e = e->parent_) {
    Matrix local;
    if (e->renderTransform_) {
      // The origin is a fraction of the rendered size: 0.5, 0.5 on a 200 by 100 element pivots
      // about 100, 50.
      double ox = e->transformOrigin_.X * e->renderSize_.Width, oy = e->transformOrigin_.Y * e->renderSize_.Height;
      local = Matrix::Translation(-ox, -oy) * e->renderTransform_->Value() * Matrix::Translation(ox, oy);
    }
    if (e->implicitAngle_ != 0) {
      // A turn seen without perspective: about the horizontal line through the
      // centre point the height shrinks by the cosine, about the vertical line
      // the width, about the z axis it is a rotation.
      const CompositionRecords& c = e->composition_;
      const double cosA = std::cos(e->implicitAngle_);
      if (c.RotationAxis.X != 0 && c.RotationAxis.Y == 0)
        local = local * Matrix::Scaling(1, cosA, c.CenterPoint.X, c.CenterPoint.Y);
      else if (c.RotationAxis.Y != 0 && c.RotationAxis.X == 0)
        local = local * Matrix::Scaling(cosA, 1, c.CenterPoint.X, c.CenterPoint.Y);
      else
        local = local * Matrix::Rotation(e->implicitAngle_ * 180 / M_PI, c.CenterPoint.X, c.CenterPoint.Y);
    }
    // The slide's remaining distance is added here, so bounds and point conversions follow the
    // element where it is shown.
    local = local * Matrix::Translation(e->offset_.X + e->implicitDelta_.X, e->offset_.Y + e->implicitDelta_.Y);
    m = m * local;
  }
  return m;
}
Matrix UIElement::TransformToVisual(const UIElement* other) const {
  Matrix m = TransformToRoot();
  if (!other) return m;
  // Goes up to the root and back down into the other element, so both must share one tree. If the
  // other's matrix has no inverse, as with a scale of 0, the result stays in root coordinates.
  auto inv = other->TransformToRoot().Inverse();
  return inv ? m * *inv : m;
}
Point PointLight::PositionIn(const UIElement& lit) const {
  auto space = CoordinateSpace.lock();
  return space ? space->TransformPoint(Position, &lit) : Position;
}
Rect UIElement::BoundsInRoot() const {
  // Arrange does not descend into a collapsed element, so its descendants keep their old sizes and
  // the ancestors must be checked here.
  for (const UIElement* e = this; e; e = e->parent_)
    if (e->visibility_ == Visibility::Collapsed) return {};
  return TransformToRoot().ApplyBounds({0, 0, renderSize_.Width, renderSize_.Height});
}

std::vector<UIElement*> UIElement::ChildrenInZOrder() const {
  std::vector<UIElement*> v;
  v.reserve(children_.size());
  for (auto& c : children_) v.push_back(c.get());
  // Stability keeps equal values in child order: z values 0, 1, 0 yield the children 0, 2, 1.
  std::stable_sort(v.begin(), v.end(), [](UIElement* a, UIElement* b) { return a->zIndex_ < b->zIndex_; });
  return v;
}

bool UIElement::CapturePointer(const Pointer& p) {
  auto* r = Root();
  return r && r->CaptureFor(this, p);
}
void UIElement::ReleasePointerCapture(const Pointer& p) {
  if (auto* r = Root()) r->ReleaseCapture(this, &p);
}
void UIElement::ReleasePointerCaptures() {
  if (auto* r = Root()) r->ReleaseCapture(this, nullptr);
}
bool UIElement::Focus() {
  auto* r = Root();
  return r && r->SetFocus(this);
}
bool UIElement::HasFocus() const {
  auto* r = Root();
  return r && r->FocusedElement() == this;
}

void UIElement::SetParent(UIElement* p) { parent_ = p; }

// Needs a non-null root. The list is gathered before the first callback, parents before their
// children.
void UIElement::NotifyTreeChange(bool attached, UIRoot* root) {
  std::vector<UIElement*> order;
  std::vector<UIElement*> stack{this};
  while (!stack.empty()) {
    UIElement* e = stack.back();
    stack.pop_back();
    order.push_back(e);
    // Pushed in reverse so that the first child is popped first.
    for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) stack.push_back(it->get());
  }
  for (UIElement* e : order) {
    if (attached) {
      e->visualDirty_ = true;
      e->OnAttached();
      root->ElementAttached(e);
    } else {
      e->OnDetached();
      root->ElementDetached(e);
    }
  }
}

void UIElement::AddVisualChild(Ref<UIElement> child) { InsertVisualChild(children_.size(), std::move(child)); }

void UIElement::InsertVisualChild(std::size_t index, Ref<UIElement> child) {
  if (!child) return;
  // A child has one parent pointer, so it must be removed from its old parent before it is
  // inserted here.
  if (child->parent_) throw std::invalid_argument("element already has a parent");
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<long>(index), child);
  child->parent_ = this;
  // The child may carry a cached size from an earlier tree, and InvalidateMeasure below starts at
  // the parent, so its flags are raised directly.
  child->measureDirty_ = child->arrangeDirty_ = true;
  InvalidateMeasure();
  // Runs after linking, so that Root() already works inside OnAttached.
  if (auto* r = Root()) child->NotifyTreeChange(true, r);
}

Ref<UIElement> UIElement::RemoveVisualChildAt(std::size_t index) {
  if (index >= children_.size()) return nullptr;
  // This reference keeps the child alive once the list drops it.
  Ref<UIElement> c = children_[index];
  UIRoot* r = Root();
  // Told while still linked, so OnDetached can still reach its parent and root.
  if (r) c->NotifyTreeChange(false, r);
  children_.erase(children_.begin() + static_cast<long>(index));
  c->parent_ = nullptr;
  InvalidateMeasure();
  return c;
}
void UIElement::ClearVisualChildren() {
  while (!children_.empty()) RemoveVisualChildAt(children_.size() - 1);
}
std::size_t UIElement::IndexOfVisualChild(const UIElement* child) const {
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return i;
  // The largest size_t value stands for "not found"; callers must test for it before using the
  // index.
  return static_cast<std::size_t>(-1);
}

void ReplaceChild(UIElement* parent, UIElement* oldChild, Ref<UIElement> newChild);

// ----- FrameworkElement -----
#define VP_FE_SET(name, field)              \
  void FrameworkElement::Set##name(double v) { \
    if (field == v) return;                 \
    field = v;                              \
    InvalidateMeasure();                    \
  }
// NaN means auto and never equals itself, so setting auto again passes the equality test and asks
// for another layout.
VP_FE_SET(Width, width_)
VP_FE_SET(Height, height_)
VP_FE_SET(MinWidth, minWidth_)
VP_FE_SET(MinHeight, minHeight_)
VP_FE_SET(MaxWidth, maxWidth_)
VP_FE_SET(MaxHeight, maxHeight_)
#undef VP_FE_SET
void FrameworkElement::SetMargin(Thickness t) {
  if (margin_ == t) return;
  margin_ = t;
  InvalidateMeasure();
}
void FrameworkElement::SetHorizontalAlignment(HorizontalAlignment a) {
  if (hAlign_ == a) return;
  hAlign_ = a;
  // Alignment only moves or sizes the element within its slot; the desired size does not depend on
  // it, so no new measure is needed.
  InvalidateArrange();
}
void FrameworkElement::SetVerticalAlignment(VerticalAlignment a) {
  if (vAlign_ == a) return;
  vAlign_ = a;
  InvalidateArrange();
}

Size FrameworkElement::MeasureCore(Size available) {
  // The content is offered the space inside the margins; an infinite offer stays infinite.
  Size inner{std::max(0.0, available.Width - margin_.H()), std::max(0.0, available.Height - margin_.V())};
  double minW = OrZero(minWidth_), maxW = std::isnan(maxWidth_) ? kInf : maxWidth_;
  double minH = OrZero(minHeight_), maxH = std::isnan(maxHeight_) ? kInf : maxHeight_;
  // An explicit width narrows both limits to one value, itself held within the minimum and
  // maximum: Width 50 with MinWidth 80 gives 80 for both. maxW is set first because minW is then
  // capped by it.
  if (!IsAuto(width_)) maxW = std::max(minW, std::min(maxW, width_)), minW = std::min(maxW, std::max(minW, width_));
  if (!IsAuto(height_))
    maxH = std::max(minH, std::min(maxH, height_)), minH = std::min(maxH, std::max(minH, height_));
  inner.Width = Clamp(inner.Width, minW, maxW);
  inner.Height = Clamp(inner.Height, minH, maxH);
  Size d = MeasureOverride(inner);
  d.Width = Clamp(d.Width, minW, maxW);
  d.Height = Clamp(d.Height, minH, maxH);
  // The desired size includes the margins, and ArrangeCore takes them off again. Width 100 with 10
  // on each side asks for 120.
  d.Width += margin_.H();
  d.Height += margin_.V();
  // The desired size never exceeds what was offered.
  d.Width = std::min(d.Width, available.Width);
  d.Height = std::min(d.Height, available.Height);
  return d;
}

void FrameworkElement::ArrangeCore(Rect finalRect) {
  double slotW = std::max(0.0, finalRect.Width - margin_.H());
  double slotH = std::max(0.0, finalRect.Height - margin_.V());
  double desW = std::max(0.0, DesiredSize().Width - margin_.H());
  double desH = std::max(0.0, DesiredSize().Height - margin_.V());
  double w = hAlign_ == HorizontalAlignment::Stretch ? slotW : std::min(desW, slotW);
  double h = vAlign_ == VerticalAlignment::Stretch ? slotH : std::min(desH, slotH);
  double minW = OrZero(minWidth_), maxW = std::isnan(maxWidth_) ? kInf : maxWidth_;
  double minH = OrZero(minHeight_), maxH = std::isnan(maxHeight_) ? kInf : maxHeight_;
  // An explicit size replaces the slot-based one and may exceed the slot; the limits are applied
  // afterwards.
  if (!IsAuto(width_)) w = width_;
  if (!IsAuto(height_)) h = height_;
  w = Clamp(w, minW, maxW);
  h = Clamp(h, minH, maxH);
  Size rs = ArrangeOverride({w, h});
  // Only an auto-sized, stretched element keeps the size ArrangeOverride reports; otherwise the
  // computed size stands and the alignment below uses it.
  if (!IsAuto(width_) || hAlign_ != HorizontalAlignment::Stretch) rs.Width = w;
  if (!IsAuto(height_) || vAlign_ != VerticalAlignment::Stretch) rs.Height = h;
  double x = finalRect.X + margin_.Left, y = finalRect.Y + margin_.Top;
  // A stretched element larger than its slot is placed like a left/top one.
  double freeW = slotW - rs.Width, freeH = slotH - rs.Height;
  switch (hAlign_) {
    case HorizontalAlignment::Center:
    case HorizontalAlignment::Stretch:
      // A stretched element held smaller than its slot is centred: Width 100 in a slot of 300
      // moves right by 100.
      x += freeW > 0 ? freeW / 2 : 0;
      break;
    case HorizontalAlignment::Right:
      // Free space can be negative: 150 wide in a slot of 100 moves left by 50, so the right edges
      // still meet.
      x += freeW;
      break;
    default:
      break;
  }
  switch (vAlign_) {
    case VerticalAlignment::Center:
    case VerticalAlignment::Stretch:
      y += freeH > 0 ? freeH / 2 : 0;
      break;
    case VerticalAlignment::Bottom:
      y += freeH;
      break;
    default:
      break;
  }
  offset_ = {x, y};
  SetRenderSize(rs);
}

// Searches depth first in child order, beginning with this element, and returns the first match.
FrameworkElement* FrameworkElement::FindName(const std::wstring& name) {
  std::vector<UIElement*> stack{this};
  while (!stack.empty()) {
    UIElement* e = stack.back();
    stack.pop_back();
    if (auto* fe = dynamic_cast<FrameworkElement*>(e); fe && fe->name_ == name) {
      // Realize may destroy the placeholder, so fe must not be used after it; the result is null
      // if nothing could be built.
      if (auto* d = dynamic_cast<DeferredElement*>(fe)) return d->Realize();
      return fe;
    }
    for (auto it = e->VisualChildren().rbegin(); it != e->VisualChildren().rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

FrameworkElement* DeferredElement::Realize() {
  if (realized_) return realized_.get();
  realized_ = factory_ ? factory_() : nullptr;
  // Nothing is remembered on failure: the placeholder stays in the tree and the next call runs the
  // factory again.
  if (!realized_) return nullptr;
  if (realized_->Name().empty()) realized_->SetName(Name());
  // Attached layout values written on the placeholder carry over.
  realized_->AttachedProps() = AttachedProps();
  // So does the placeholder's place in its parent's stacking order.
  if (ZIndex() != 0) realized_->SetZIndex(ZIndex());
  // A local reference is needed because realized_ goes away with the placeholder; after the
  // replacement no member may be touched.
  auto keep = realized_;
  if (Parent()) ReplaceChild(Parent(), this, keep);  // may destroy this placeholder
  return keep.get();
}

void ReplaceChild(UIElement* parent, UIElement* oldChild, Ref<UIElement> newChild) {
  std::size_t i = parent->IndexOfVisualChild(oldChild);
  if (i == static_cast<std::size_t>(-1)) return;
  // The old child is held until the new one is in place, and removing it first leaves index i free
  // for its successor. The new child must have no parent, or the insertion throws.
  auto hold = parent->RemoveVisualChildAt(i);
  parent->InsertVisualChild(i, std::move(newChild));
}

}  // namespace vp::ui
