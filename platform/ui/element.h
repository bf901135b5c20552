// The element tree: UIElement (visual, layout protocol, input) and FrameworkElement
// (size, margins, alignment, name, Loaded/SizeChanged).
//
// Layout is a two-pass measure/arrange run by the tree's UIRoot (UpdateLayout).
// After a layout pass the root raises, in this order: Unloaded of elements that
// left the tree, SizeChanged of elements whose arranged size changed (tree order,
// parents first), then Loaded of elements that joined the tree (parents first).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/ui/geometry.h"
#include "platform/ui/input.h"

namespace vp::ui {

class UIRoot;
class UIElement;
class FrameworkElement;

// ----- render transforms -----
class Transform {
 public:
  virtual ~Transform() = default;
  virtual Matrix Value() const = 0;
};
class ScaleTransform : public Transform {
 public:
  double ScaleX = 1, ScaleY = 1, CenterX = 0, CenterY = 0;
  Matrix Value() const override { return Matrix::Scaling(ScaleX, ScaleY, CenterX, CenterY); }
};
class RotateTransform : public Transform {
 public:
  double Angle = 0, CenterX = 0, CenterY = 0;
  Matrix Value() const override { return Matrix::Rotation(Angle, CenterX, CenterY); }
};
class TranslateTransform : public Transform {
 public:
  double X = 0, Y = 0;
  Matrix Value() const override { return Matrix::Translation(X, Y); }
};
// Scale, then rotate, then translate, about one centre.
class CompositeTransform : public Transform {
 public:
  double ScaleX = 1, ScaleY = 1, Rotation = 0, TranslateX = 0, TranslateY = 0, CenterX = 0, CenterY = 0;
  Matrix Value() const override {
    return Matrix::Scaling(ScaleX, ScaleY, CenterX, CenterY) * Matrix::Rotation(Rotation, CenterX, CenterY) *
           Matrix::Translation(TranslateX, TranslateY);
  }
};
class MatrixTransform : public Transform {
 public:
  ui::Matrix Matrix;
  ui::Matrix Value() const override { return Matrix; }
};
// Children apply in order.
class TransformGroup : public Transform {
 public:
  std::vector<Ref<Transform>> Children;
  Matrix Value() const override {
    Matrix m;
    for (auto& c : Children)
      if (c) m = m * c->Value();
    return m;
  }
};

// ----- composition records (drawn by the renderer) -----
struct DropShadow {
  double BlurRadius = 8, OffsetX = 0, OffsetY = 2, Opacity = 0.5;
  ui::Color Color{255, 0, 0, 0};
};
// The element's rectangle shows a Gaussian blur of what is drawn beneath it
// (edges taken as they are, so the blurred area stays as opaque as what lies
// under it), before its own background and content.
struct BlurBackdrop {
  double BlurAmount = 10;  // standard deviation in pixels; below 0.5 nothing is drawn
  Color Tint{128, 0, 0, 0};  // kept with the record; not drawn
};
// A light above the element's plane. A point of a lit element gets, per
// channel, Color / 255 x Intensity x cos(angle of the light to the plane) /
// (ConstantAttenuation + LinearAttenuation d + QuadraticAttenuation d^2),
// where d is the distance to the light in hundreds of pixels.
struct PointLight {
  Point Position;  // in CoordinateSpace's coordinates (the lit element's own when unset or gone)
  double Height = 0;
  double Intensity = 1;
  double ConstantAttenuation = 1, LinearAttenuation = 0, QuadraticAttenuation = 0;
  ui::Color Color{255, 255, 255, 255};
  WeakRef<UIElement> CoordinateSpace;
  // The position in the coordinates of a lit element.
  Point PositionIn(const UIElement& lit) const;
};
struct CompositionRecords {
  std::optional<DropShadow> Shadow;
  std::optional<BlurBackdrop> Backdrop;
  // Lights on the element, shared with their owner, which moves them and
  // invalidates the elements it lights. With any light set (point or
  // ambient), the element and its subtree show their colours times the sum of
  // the lights, each channel at most 1: unlit parts go dark.
  std::vector<std::shared_ptr<const PointLight>> PointLights;
  std::optional<Color> AmbientLight;
  // Implicit animations: property name ("Opacity", "Offset", "Scale") -> duration in ms.
  // "Offset" is played: when a layout pass puts the element at another place
  // inside its parent while it stays shown (or its owner names the place its
  // content was shown at, UIElement::SetImplicitOffsetOrigin), it slides from
  // the old place to the new one in that time, linearly. With "RotationAngle"
  // beside it, the slide also turns the element once (2 pi to 0 in that time)
  // about RotationAxis through CenterPoint, seen without perspective.
  std::map<std::string, double> ImplicitAnimations;
  Point CenterPoint{};     // in the element's coordinates
  Point RotationAxis{0, 0};  // (1, 0): the horizontal line through CenterPoint; (0, 0): about the z axis
  bool IsLit() const { return !PointLights.empty() || AmbientLight.has_value(); }
};

// Read by the renderer to choose how an element is drawn.
enum class ElementKind {
  Element, Panel, Grid, StackPanel, Canvas, Border, ScrollViewer, SplitView, Pivot, Frame, Page,
  UserControl, Popup, ContentControl, TextBlock, Button, RepeatButton, ToggleButton, AppBarButton,
  CheckBox, RadioButton, ToggleSwitch, Slider, ProgressBar, ProgressRing, Image, TextBox, ComboBox,
  ListView, GridView, ListViewItem, FlyoutPresenter, ContentDialog, ToolTip, Deferred, Rectangle, FontIcon
};

class Storyboard;

class UIElement : public std::enable_shared_from_this<UIElement> {
 public:
  UIElement();
  virtual ~UIElement();
  UIElement(const UIElement&) = delete;
  UIElement& operator=(const UIElement&) = delete;

  virtual ElementKind Kind() const { return ElementKind::Element; }

  // --- tree ---
  UIElement* Parent() const { return parent_; }
  std::size_t VisualChildCount() const { return children_.size(); }
  UIElement* VisualChild(std::size_t i) const { return children_[i].get(); }
  const std::vector<Ref<UIElement>>& VisualChildren() const { return children_; }
  UIRoot* Root() const;
  bool IsInLiveTree() const { return Root() != nullptr; }

  // --- visual properties ---
  Visibility GetVisibility() const { return visibility_; }
  void SetVisibility(Visibility v);
  double Opacity() const { return opacity_; }
  void SetOpacity(double v);
  bool IsHitTestVisible() const { return hitTestVisible_; }
  void SetIsHitTestVisible(bool v) { hitTestVisible_ = v; }
  int ZIndex() const { return zIndex_; }
  void SetZIndex(int z);
  const Ref<Transform>& RenderTransform() const { return renderTransform_; }
  void SetRenderTransform(Ref<Transform> t);
  // Relative origin (0..1) of the render transform inside the element.
  Point RenderTransformOrigin() const { return transformOrigin_; }
  void SetRenderTransformOrigin(Point p);
  CompositionRecords& Composition() { return composition_; }
  const CompositionRecords& Composition() const { return composition_; }
  bool AllowDrop() const { return allowDrop_; }
  void SetAllowDrop(bool v) { allowDrop_ = v; }

  // --- layout ---
  void Measure(Size available);
  void Arrange(Rect finalRect);
  Size DesiredSize() const { return desired_; }
  Size RenderSize() const { return renderSize_; }
  // Top-left of the element inside its parent, from the last arrange.
  Point VisualOffset() const { return offset_; }
  Rect LayoutSlot() const { return slot_; }
  void InvalidateMeasure();
  void InvalidateArrange();
  // Marks what this element draws as changed (the root adds it to the dirty region).
  void InvalidateVisual();
  bool MeasureDirty() const { return measureDirty_; }
  void UpdateLayout();

  // Matrix from this element's coordinates to the root's.
  Matrix TransformToRoot() const;
  // Matrix from this element's coordinates to another's (nullptr: the root).
  Matrix TransformToVisual(const UIElement* other) const;
  Point TransformPoint(Point p, const UIElement* to) const { return TransformToVisual(to).Apply(p); }
  // Bounds in root coordinates after transforms, from the last layout pass.
  Rect BoundsInRoot() const;

  // --- implicit offset animation (CompositionRecords::ImplicitAnimations) ---
  // Where the element's content was shown inside its parent before the next
  // arrange moves it (a list that gives a recycled container another item
  // names the place that item was shown at): the next arrange slides it from
  // there when the element has an "Offset" implicit animation. nullopt: the
  // content is new, it is shown at once where it is put.
  void SetImplicitOffsetOrigin(std::optional<Point> shownAt);
  // The slide's distance still to go (0, 0 at rest) and its turn in radians.
  Point ImplicitOffsetDelta() const { return implicitDelta_; }
  double ImplicitRotation() const { return implicitAngle_; }
  bool ImplicitOffsetRunning() const;
  // Where the element is shown inside its parent: its offset plus the slide's distance.
  Point ShownOffset() const { return {offset_.X + implicitDelta_.X, offset_.Y + implicitDelta_.Y}; }

  // --- input ---
  bool CapturePointer(const Pointer& p);
  void ReleasePointerCapture(const Pointer& p);
  void ReleasePointerCaptures();
  bool Focus();
  bool HasFocus() const;
  // Pointer input reaches an element that has a background or is a control.
  virtual bool TakesPointerInput() const { return false; }
  virtual bool IsFocusable() const { return false; }

  Event<UIElement*, PointerRoutedEventArgs&> PointerPressed, PointerMoved, PointerReleased, PointerEntered,
      PointerExited, PointerWheelChanged, PointerCanceled, PointerCaptureLost;
  Event<UIElement*, TappedRoutedEventArgs&> Tapped, DoubleTapped, RightTapped;
  Event<UIElement*, KeyRoutedEventArgs&> KeyDown, KeyUp;
  // Raised before KeyDown, from the outermost element in to the focused one
  // (tunnelling); a handled key goes no further.
  Event<UIElement*, KeyRoutedEventArgs&> PreviewKeyDown;
  Event<UIElement*, DragEventArgs&> DragEnter, DragOver, DragLeave, Drop;
  Event<UIElement*> GotFocus, LostFocus;

  // Class handlers run before the event handlers (controls override them).
  virtual void OnPointerPressed(PointerRoutedEventArgs&) {}
  virtual void OnPointerMoved(PointerRoutedEventArgs&) {}
  virtual void OnPointerReleased(PointerRoutedEventArgs&) {}
  virtual void OnPointerEntered(PointerRoutedEventArgs&) {}
  virtual void OnPointerExited(PointerRoutedEventArgs&) {}
  virtual void OnPointerWheelChanged(PointerRoutedEventArgs&) {}
  virtual void OnPointerCaptureLost(PointerRoutedEventArgs&) {}
  virtual void OnTapped(TappedRoutedEventArgs&) {}
  virtual void OnKeyDown(KeyRoutedEventArgs&) {}
  virtual void OnKeyUp(KeyRoutedEventArgs&) {}
  virtual void OnTextInput(const std::wstring&) {}
  // Whether typed text goes into this element (a text box).
  virtual bool TakesTextInput() const { return false; }
  virtual void OnGotFocus() {}
  virtual void OnLostFocus() {}

  // Visual states the renderer reads.
  bool IsPointerOver() const { return pointerOver_; }
  bool IsPressedVisual() const { return pressedVisual_; }

  // --- attached layout values ---
  struct Attached {
    int Row = 0, Column = 0, RowSpan = 1, ColumnSpan = 1;
    double Left = 0, Top = 0;
    std::wstring ToolTip;
  };
  Attached& AttachedProps() { return attached_; }
  const Attached& AttachedProps() const { return attached_; }

  // Used by the root and the renderer.
  Rect lastDrawnBounds_{};
  bool visualDirty_ = true;
  // Children sorted by ZIndex (stable), for drawing and hit testing.
  std::vector<UIElement*> ChildrenInZOrder() const;

 protected:
  virtual Size MeasureCore(Size available);
  virtual void ArrangeCore(Rect finalRect);
  virtual Size MeasureOverride(Size available);
  virtual Size ArrangeOverride(Size finalSize);
  // Called when the element joins or leaves a live tree.
  virtual void OnAttached() {}
  virtual void OnDetached() {}
  // True for elements whose children are drawn outside the layout tree (popups).
  void AddVisualChild(Ref<UIElement> child);
  void InsertVisualChild(std::size_t index, Ref<UIElement> child);
  Ref<UIElement> RemoveVisualChildAt(std::size_t index);
  void ClearVisualChildren();
  std::size_t IndexOfVisualChild(const UIElement* child) const;
  void SetRenderSize(Size s);

  Size desired_{};
  Size renderSize_{};
  Point offset_{};
  Rect slot_{};

 private:
  friend class UIRoot;
  friend class UIElementCollection;
  friend void ReplaceChild(UIElement* parent, UIElement* oldChild, Ref<UIElement> newChild);
  void SetParent(UIElement* p);
  void NotifyTreeChange(bool attached, UIRoot* root);

  UIElement* parent_ = nullptr;
  UIRoot* ownRoot_ = nullptr;  // set on the root's top element
  std::vector<Ref<UIElement>> children_;
  Visibility visibility_ = Visibility::Visible;
  double opacity_ = 1.0;
  bool hitTestVisible_ = true;
  int zIndex_ = 0;
  Ref<Transform> renderTransform_;
  Point transformOrigin_{0, 0};
  CompositionRecords composition_;
  bool allowDrop_ = false;
  bool measureDirty_ = true, arrangeDirty_ = true;
  Size lastAvailable_{-1, -1};
  Rect lastFinal_{-1, -1, -1, -1};
  bool everArranged_ = false;
  Size lastReportedSize_{};
  Attached attached_;
  // The implicit "Offset" animation: its distance still to go, its turn, its
  // storyboard while it runs, and the origin an owner named for the next arrange.
  void StartImplicitOffset(Point shownBefore, bool keptShown);
  void SetImplicitState(Point delta, double angle);
  Point implicitDelta_{};
  Point implicitTarget_{};  // the offset the running slide ends at
  double implicitAngle_ = 0;
  std::shared_ptr<Storyboard> implicitBoard_;
  std::optional<Point> implicitOrigin_;
  bool implicitOriginSet_ = false;
  bool keptShown_ = false;  // arranged while visible and not collapsed since

 protected:
  bool pointerOver_ = false;
  bool pressedVisual_ = false;
};

class FrameworkElement : public UIElement {
 public:
  const std::wstring& Name() const { return name_; }
  void SetName(std::wstring n) { name_ = std::move(n); }
  std::shared_ptr<void> Tag;
  std::shared_ptr<void> DataContext;

  double Width() const { return width_; }
  void SetWidth(double v);
  double Height() const { return height_; }
  void SetHeight(double v);
  double MinWidth() const { return minWidth_; }
  void SetMinWidth(double v);
  double MinHeight() const { return minHeight_; }
  void SetMinHeight(double v);
  double MaxWidth() const { return maxWidth_; }
  void SetMaxWidth(double v);
  double MaxHeight() const { return maxHeight_; }
  void SetMaxHeight(double v);
  const Thickness& Margin() const { return margin_; }
  void SetMargin(Thickness t);
  HorizontalAlignment GetHorizontalAlignment() const { return hAlign_; }
  void SetHorizontalAlignment(HorizontalAlignment a);
  VerticalAlignment GetVerticalAlignment() const { return vAlign_; }
  void SetVerticalAlignment(VerticalAlignment a);
  double ActualWidth() const { return RenderSize().Width; }
  double ActualHeight() const { return RenderSize().Height; }
  // Loaded flag: true between Loaded and Unloaded.
  bool IsLoaded() const { return loaded_; }

  // Finds a named element in this element's subtree; a deferred element of that
  // name is realised (built and put in its place) and returned.
  FrameworkElement* FindName(const std::wstring& name);
  template <class T>
  T* FindNameAs(const std::wstring& name) {
    return dynamic_cast<T*>(FindName(name));
  }

  Event<UIElement*, SizeChangedEventArgs&> SizeChanged;
  Event<UIElement*, RoutedEventArgs&> Loaded, Unloaded;
  Event<UIElement*> LayoutUpdated;

 protected:
  Size MeasureCore(Size available) override;
  void ArrangeCore(Rect finalRect) override;

 private:
  friend class UIRoot;
  std::wstring name_;
  double width_ = kNaN, height_ = kNaN, minWidth_ = 0, minHeight_ = 0, maxWidth_ = kInf, maxHeight_ = kInf;
  Thickness margin_;
  HorizontalAlignment hAlign_ = HorizontalAlignment::Stretch;
  VerticalAlignment vAlign_ = VerticalAlignment::Stretch;
  bool loaded_ = false;
};

// A placeholder that builds its element on first FindName (or Realize).
class DeferredElement : public FrameworkElement {
 public:
  using Factory = std::function<Ref<FrameworkElement>()>;
  DeferredElement(std::wstring name, Factory f) : factory_(std::move(f)) { SetName(std::move(name)); }
  ElementKind Kind() const override { return ElementKind::Deferred; }
  // Builds the element and replaces this placeholder in its parent. Returns it.
  FrameworkElement* Realize();
  bool Realized() const { return realized_ != nullptr; }

 protected:
  Size MeasureOverride(Size) override { return {}; }

 private:
  Factory factory_;
  Ref<FrameworkElement> realized_;
  friend class UIElement;
  friend class FrameworkElement;
};

// Replaces one child by another at the same index (used by deferred elements and ContentControl).
void ReplaceChild(UIElement* parent, UIElement* oldChild, Ref<UIElement> newChild);

// A helper the layout code uses: NaN for "auto".
inline bool IsAuto(double v) { return std::isnan(v); }

}  // namespace vp::ui
