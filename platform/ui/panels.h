// Panels and content hosts: Panel, Grid, StackPanel, Canvas, Border,
// ContentControl, UserControl, ScrollViewer, SplitView, Pivot, Frame/Page, Popup.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/element.h"

namespace vp::ui {

// The collection points back to its panel while the panel holds the collection by value, so Panel
// is only declared here and UIElementCollection has to be complete before the Panel class below.
class Panel;

// The Children of a panel: insert and remove at an index.
class UIElementCollection {
 public:
  explicit UIElementCollection(Panel* owner) : owner_(owner) {}
  std::size_t Size() const;
  UIElement* GetAt(std::size_t i) const;
  void Append(Ref<UIElement> e);
  void InsertAt(std::size_t i, Ref<UIElement> e);
  void RemoveAt(std::size_t i);
  bool Remove(UIElement* e);
  void Clear();
  bool IndexOf(const UIElement* e, std::size_t& index) const;

 private:
  // Not owned. The collection is a member of the panel it points to, so the two live equally long.
  Panel* owner_;
};

class Panel : public FrameworkElement {
 public:
  // The collection only stores the pointer, so the panel is not touched before its own
  // construction has ended.
  Panel() : children_(this) {}
  ElementKind Kind() const override { return ElementKind::Panel; }
  UIElementCollection& Children() { return children_; }
  const Brush& Background() const { return background_; }
  // Asks for a repaint only, as a brush has no effect on the size of the panel or its children.
  void SetBackground(Brush b) {
    background_ = b;
    InvalidateVisual();
  }
  // Tests whether a brush is set, not its alpha: a panel with a fully transparent brush draws
  // nothing but still answers true.
  bool TakesPointerInput() const override { return background_.has_value(); }

 private:
  // Lets the collection reach the private and protected members of its owner.
  friend class UIElementCollection;
  UIElementCollection children_;
  Brush background_;
};

// ----- Grid -----
enum class GridUnitType { Auto, Pixel, Star };
// A default length is one star, so a row or column definition left as it is gets a star size.
struct GridLength {
  double Value = 1;
  // The member has the name of its type, so the type needs the ui:: prefix here.
  ui::GridUnitType GridUnitType = ui::GridUnitType::Star;
  static GridLength Auto() { return {1, GridUnitType::Auto}; }
  static GridLength Pixel(double v) { return {v, GridUnitType::Pixel}; }
  static GridLength Star(double v = 1) { return {v, GridUnitType::Star}; }
};
struct RowDefinition {
  GridLength Height;
  // The default limits, 0 and kInf, leave the size unbounded.
  double MinHeight = 0, MaxHeight = kInf;
  double ActualHeight = 0;
  double Offset = 0;
};
struct ColumnDefinition {
  GridLength Width;
  double MinWidth = 0, MaxWidth = kInf;
  double ActualWidth = 0;
  double Offset = 0;
};

class Grid : public Panel {
 public:
  ElementKind Kind() const override { return ElementKind::Grid; }
  // Hands out a mutable list and cannot see what the caller does with it, so each call invalidates
  // the measure, even one that only reads. Use Rows() for reading.
  std::vector<RowDefinition>& RowDefinitions() {
    InvalidateMeasure();
    return rows_;
  }
  std::vector<ColumnDefinition>& ColumnDefinitions() {
    // This happens before the caller's edit. A reference kept and changed after a later layout
    // asks for no new one, so fetch the list again for each round of edits.
    InvalidateMeasure();
    return cols_;
  }
  // Read access without invalidation, so layout code can use it without asking for another layout.
  const std::vector<RowDefinition>& Rows() const { return rows_; }
  const std::vector<ColumnDefinition>& Columns() const { return cols_; }
  // Plain fields: a change invalidates nothing by itself and takes effect at the next layout asked
  // for elsewhere.
  double RowSpacing = 0, ColumnSpacing = 0;

  static void SetRow(UIElement* e, int r);
  static void SetColumn(UIElement* e, int c);
  static void SetRowSpan(UIElement* e, int n);
  static void SetColumnSpan(UIElement* e, int n);
  // The value is kept on the child, not in the grid, so it can be read for an element that has no
  // parent yet.
  static int GetRow(const UIElement* e) { return e->AttachedProps().Row; }
  static int GetColumn(const UIElement* e) { return e->AttachedProps().Column; }

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;

 private:
  // One form for rows and columns, so that the same Resolve serves both directions.
  struct Def {
    GridLength len;
    double min, max;
    double size = 0;      // resolved size
    double content = 0;   // largest single-span content
  };
  std::vector<Def> Defs(bool columns) const;
  // Leaves the grid itself unchanged (const); the outcome is handed back through defs.
  void Resolve(std::vector<Def>& defs, double available, double spacing) const;
  std::vector<RowDefinition> rows_;
  std::vector<ColumnDefinition> cols_;
  std::vector<double> colContent_, rowContent_;
};

class StackPanel : public Panel {
 public:
  ElementKind Kind() const override { return ElementKind::StackPanel; }
  Orientation GetOrientation() const { return orientation_; }
  // There is no test for an unchanged value: setting the same orientation again also asks for a
  // new measure.
  void SetOrientation(Orientation o) {
    orientation_ = o;
    InvalidateMeasure();
  }
  double Spacing() const { return spacing_; }
  void SetSpacing(double s) {
    spacing_ = s;
    InvalidateMeasure();
  }

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;

 private:
  Orientation orientation_ = Orientation::Vertical;
  double spacing_ = 0;
};

class Canvas : public Panel {
 public:
  ElementKind Kind() const override { return ElementKind::Canvas; }
  static void SetLeft(UIElement* e, double v);
  static void SetTop(UIElement* e, double v);
  // Read from the child's attached properties, as with the row and column of a Grid.
  static double GetLeft(const UIElement* e) { return e->AttachedProps().Left; }
  static double GetTop(const UIElement* e) { return e->AttachedProps().Top; }

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;
};

// A plain filled rectangle.
class Rectangle : public FrameworkElement {
 public:
  ElementKind Kind() const override { return ElementKind::Rectangle; }
  // Without a fill the rectangle draws nothing and takes no pointer input.
  Brush Fill;
  // The renderer rounds all four corners with this radius, limited to half the shorter side: 10 on
  // a 30 x 12 rectangle becomes 6.
  double RadiusX = 0;
  bool TakesPointerInput() const override { return Fill.has_value(); }
};

// One child inside a border and padding.
class Border : public FrameworkElement {
 public:
  ElementKind Kind() const override { return ElementKind::Border; }
  // The child is simply the first visual child, with no second pointer to keep in step; null when
  // there is none.
  UIElement* Child() const { return VisualChildCount() ? VisualChild(0) : nullptr; }
  void SetChild(Ref<UIElement> c);
  Brush Background, BorderBrush;
  // The renderer strokes all four sides with BorderThickness.Left.
  Thickness BorderThickness, Padding;
  // The renderer takes the TopLeft radius for all corners, and for the element's shadow and
  // blurred backdrop too.
  ui::CornerRadius CornerRadius;
  bool TakesPointerInput() const override { return Background.has_value(); }

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;
};

// Common base of the controls: enabled state, colours, font, padding, and one content.
class Control : public FrameworkElement {
 public:
  bool IsEnabled() const { return enabled_; }
  void SetIsEnabled(bool e);
  // An empty Foreground means the colour comes down from the nearest control above that sets one,
  // or from the theme's text colour.
  Brush Background, Foreground, BorderBrush;
  Thickness BorderThickness, Padding;
  double FontSize = 14;
  int FontWeight = 400;
  bool IsTabStop = true;
  HorizontalAlignment HorizontalContentAlignment = HorizontalAlignment::Center;
  // True without a background and also while disabled; the enabled state only decides about focus
  // below.
  bool TakesPointerInput() const override { return true; }
  bool IsFocusable() const override { return enabled_ && IsTabStop; }
  Event<UIElement*, bool> IsEnabledChanged;

 private:
  bool enabled_ = true;
};

// A control with one content: an element, or a text that shows in a TextBlock.
class ContentControl : public Control {
 public:
  ElementKind Kind() const override { return ElementKind::ContentControl; }
  UIElement* Content() const { return VisualChildCount() ? VisualChild(0) : nullptr; }
  void SetContent(Ref<UIElement> c);
  void SetContent(const std::wstring& text);
  // The text when the content was given as text.
  std::wstring ContentText() const;

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;
};

// Turns the active defaults of Control back: it takes pointer input only where it has a
// background, and never takes focus, whatever IsTabStop says.
class UserControl : public ContentControl {
 public:
  ElementKind Kind() const override { return ElementKind::UserControl; }
  bool TakesPointerInput() const override { return Background.has_value(); }
  bool IsFocusable() const override { return false; }
};

enum class ScrollMode { Disabled, Enabled, Auto };

class ScrollViewer : public ContentControl {
 public:
  ElementKind Kind() const override { return ElementKind::ScrollViewer; }
  ScrollMode HorizontalScrollMode = ScrollMode::Disabled;
  ScrollMode VerticalScrollMode = ScrollMode::Enabled;
  double HorizontalOffset() const { return hOff_; }
  double VerticalOffset() const { return vOff_; }
  // The viewport is the element's own rendered size, so it is meaningful only after a layout.
  double ViewportWidth() const { return RenderSize().Width; }
  double ViewportHeight() const { return RenderSize().Height; }
  double ExtentWidth() const { return extent_.Width; }
  double ExtentHeight() const { return extent_.Height; }
  // An extent of 1000 in a viewport of 400 leaves 600 to scroll; content shorter than the viewport
  // gives 0, not a negative range.
  double ScrollableHeight() const { return std::max(0.0, extent_.Height - ViewportHeight()); }
  double ScrollableWidth() const { return std::max(0.0, extent_.Width - ViewportWidth()); }
  // Moves to the offsets (nullopt keeps one); clamped to the scrollable range.
  bool ChangeView(std::optional<double> h, std::optional<double> v, std::optional<double> zoom = std::nullopt,
                  bool disableAnimation = true);
  Event<UIElement*> ViewChanged;
  bool TakesPointerInput() const override { return true; }
  bool IsFocusable() const override { return false; }
  void OnPointerWheelChanged(PointerRoutedEventArgs& e) override;

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;

 private:
  // Private, so that outside code moves them through ChangeView and its clamping.
  double hOff_ = 0, vOff_ = 0;
  Size extent_{};
};

enum class SplitViewDisplayMode { Overlay, Inline, CompactOverlay, CompactInline };
enum class SplitViewPanePlacement { Left, Right };

class SplitView : public FrameworkElement {
 public:
  // Has to create both hosts, since Pane() and Content() use them without a null check.
  SplitView();
  ElementKind Kind() const override { return ElementKind::SplitView; }
  void SetPane(Ref<UIElement> p);
  void SetContent(Ref<UIElement> c);
  // Null while the host has no child.
  UIElement* Pane() const { return paneHost_->Child(); }
  UIElement* Content() const { return contentHost_->Child(); }
  bool IsPaneOpen() const { return open_; }
  void SetIsPaneOpen(bool o);
  double OpenPaneLength = 320, CompactPaneLength = 48;
  SplitViewDisplayMode DisplayMode = SplitViewDisplayMode::Overlay;
  SplitViewPanePlacement PanePlacement = SplitViewPanePlacement::Left;
  Brush PaneBackground = Color::Rgb(0x2b2b2b);
  Event<UIElement*> PaneOpening, PaneOpened, PaneClosing, PaneClosed;

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;

 private:
  // Both parts sit in a Border of their own, so the renderer draws them as ordinary borders; the
  // split view itself paints nothing.
  Ref<Border> paneHost_, contentHost_;
  bool open_ = false;
};

// Items with headers; the selected one shows below the header row.
class Pivot : public Control {
 public:
  ElementKind Kind() const override { return ElementKind::Pivot; }
  void AddItem(const std::wstring& header, Ref<UIElement> content);
  std::size_t ItemCount() const { return headers_.size(); }
  // The index is not checked: i must be below ItemCount().
  const std::wstring& Header(std::size_t i) const { return headers_[i]; }
  int SelectedIndex() const { return selected_; }
  void SetSelectedIndex(int i);
  double HeaderHeight = 40;
  Event<UIElement*, int /*old*/, int /*new*/> SelectionChanged;
  void OnPointerReleased(PointerRoutedEventArgs& e) override;
  // Header boxes in local coordinates (for drawing and hit testing).
  std::vector<Rect> HeaderRects() const;

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;

 private:
  // The renderer calls Header with the index of each box from HeaderRects, so there must never be
  // more boxes than headers.
  std::vector<std::wstring> headers_;
  // -1 is no selection; it matches no header index, so no header is drawn as selected.
  int selected_ = -1;
};

enum class NavigationMode { New, Back, Forward, Refresh };
struct NavigationEventArgs {
  std::string SourcePageType;
  // The type is erased, but the right deleter is kept. The receiver must cast to the type that was
  // passed in.
  std::shared_ptr<void> Parameter;
  ui::NavigationMode NavigationMode = ui::NavigationMode::New;
};

class Page : public UserControl {
 public:
  ElementKind Kind() const override { return ElementKind::Page; }
  // The method has the name of the type, so the class keyword is needed to name the type; it also
  // declares Frame ahead of its definition below.
  class Frame* Frame() const { return frame_; }
  // Both hooks do nothing by default, so a page overrides just the ones it needs.
  virtual void OnNavigatedTo(NavigationEventArgs&) {}
  virtual void OnNavigatedFrom(NavigationEventArgs&) {}

 private:
  friend class Frame;
  // A plain pointer back, set by Frame as a friend. The frame holds the page by Ref, so a Ref here
  // would make a cycle that keeps both alive.
  class Frame* frame_ = nullptr;
};

// Hosts one page at a time; pages are built from registered factories by type name.
class Frame : public ContentControl {
 public:
  ElementKind Kind() const override { return ElementKind::Frame; }
  using PageFactory = std::function<Ref<Page>()>;
  // Static, so a registration is not tied to one frame.
  static void RegisterPage(const std::string& type, PageFactory f);
  bool Navigate(const std::string& pageType, std::shared_ptr<void> parameter = nullptr);
  bool CanGoBack() const { return !back_.empty(); }
  void GoBack();
  std::size_t BackStackDepth() const { return back_.size(); }
  Page* CurrentPage() const { return current_.get(); }
  const std::string& CurrentSourcePageType() const { return currentType_; }
  Event<UIElement*, NavigationEventArgs&> Navigated;

 private:
  // Holds what is needed to name a page again, not the page itself, so the back stack keeps no
  // page alive, only its parameter.
  struct Entry {
    std::string type;
    std::shared_ptr<void> parameter;
  };
  bool Show(const std::string& type, std::shared_ptr<void> p, NavigationMode mode);
  Ref<Page> current_;
  std::string currentType_;
  std::shared_ptr<void> currentParam_;
  std::vector<Entry> back_;
};

// Shows its child in the root's overlay layer while open, at an offset from the
// popup's own position.
class Popup : public FrameworkElement {
 public:
  ~Popup() override;
  ElementKind Kind() const override { return ElementKind::Popup; }
  // Only stores the reference and shows nothing by itself, so set the child before opening.
  void SetChild(Ref<UIElement> c) { child_ = std::move(c); }
  UIElement* Child() const { return child_.get(); }
  bool IsOpen() const { return open_; }
  void SetIsOpen(bool open);
  double HorizontalOffset = 0, VerticalOffset = 0;
  bool IsLightDismissEnabled = false;
  Event<UIElement*> Opened, Closed;

 protected:
  void OnDetached() override;
  // The popup takes no room where it stands in the tree, as its child is shown in the overlay
  // layer.
  Size MeasureOverride(Size) override { return {}; }

 private:
  Ref<UIElement> child_;
  bool open_ = false;
};

}  // namespace vp::ui
