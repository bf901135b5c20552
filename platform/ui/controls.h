// Common controls: buttons, toggles, range controls, image, text box, combo box,
// flyouts, content dialog, tool tips.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/hresult.h"
#include "platform/core/task.h"
#include "platform/ui/panels.h"
#include "platform/ui/text.h"

namespace vp::ui {

enum class ClickMode { Release, Press, Hover };

class ButtonBase : public ContentControl {
 public:
  ButtonBase() { Padding = Thickness(11, 5); }
  ui::ClickMode ClickMode = ui::ClickMode::Release;
  bool IsPressed() const { return pressed_; }
  Event<UIElement*, RoutedEventArgs&> Click;
  // Raises Click as a user click would (used by scripted input and keys).
  void PerformClick();

  void OnPointerPressed(PointerRoutedEventArgs& e) override;
  void OnPointerReleased(PointerRoutedEventArgs& e) override;
  void OnPointerCaptureLost(PointerRoutedEventArgs& e) override;
  void OnKeyDown(KeyRoutedEventArgs& e) override;

 protected:
  virtual void OnClick();
  bool pressed_ = false;
};

class Button : public ButtonBase {
 public:
  ElementKind Kind() const override { return ElementKind::Button; }
};

// Clicks on press, then again after Delay and every Interval while held (on the
// dispatcher of the thread, which must exist for the repeats).
class RepeatButton : public ButtonBase {
 public:
  ElementKind Kind() const override { return ElementKind::RepeatButton; }
  int Delay = 250, Interval = 50;  // ms
  void OnPointerPressed(PointerRoutedEventArgs& e) override;
  void OnPointerReleased(PointerRoutedEventArgs& e) override;
  void OnPointerCaptureLost(PointerRoutedEventArgs& e) override;

 private:
  void StopRepeat();
  std::unique_ptr<DispatcherTimer> timer_;
  bool firstTick_ = true;
};

class ToggleButton : public ButtonBase {
 public:
  ElementKind Kind() const override { return ElementKind::ToggleButton; }
  // nullopt is the indeterminate state.
  std::optional<bool> IsChecked() const { return checked_; }
  void SetIsChecked(std::optional<bool> v);
  bool IsThreeState = false;
  Event<UIElement*, RoutedEventArgs&> Checked, Unchecked, Indeterminate;

 protected:
  void OnClick() override;
  virtual void OnToggle();

 private:
  std::optional<bool> checked_ = false;
};

class CheckBox : public ToggleButton {
 public:
  CheckBox() {
    Padding = Thickness(8, 5, 0, 5);
    HorizontalContentAlignment = HorizontalAlignment::Left;
  }
  ElementKind Kind() const override { return ElementKind::CheckBox; }

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;
};

// Checking one unchecks the others of the same GroupName (or, without a name, the same parent).
class RadioButton : public CheckBox {
 public:
  ElementKind Kind() const override { return ElementKind::RadioButton; }
  std::wstring GroupName;

 protected:
  void OnToggle() override;
};

class AppBarButton : public Button {
 public:
  AppBarButton();
  ElementKind Kind() const override { return ElementKind::AppBarButton; }
  std::wstring Label() const { return label_; }
  void SetLabel(std::wstring l);
  char32_t Glyph() const { return glyph_; }
  void SetGlyph(char32_t g);
  bool IsCompact = false;
  // The glyph is a character of the icon font itself (kIconFontFamily), drawn
  // as it is; unset, it is a designed code point drawn through the icon table.
  bool IconFontGlyph = false;

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override { return finalSize; }

 private:
  std::wstring label_;
  char32_t glyph_ = 0;
};

class ToggleSwitch : public Control {
 public:
  ElementKind Kind() const override { return ElementKind::ToggleSwitch; }
  bool IsOn() const { return on_; }
  void SetIsOn(bool v);
  std::wstring Header, OnContent = L"On", OffContent = L"Off";
  Event<UIElement*, RoutedEventArgs&> Toggled;
  void OnTapped(TappedRoutedEventArgs& e) override;
  void OnKeyDown(KeyRoutedEventArgs& e) override;

 protected:
  Size MeasureOverride(Size) override;

 private:
  bool on_ = false;
};

struct RangeBaseValueChangedEventArgs {
  double OldValue = 0, NewValue = 0;
};

class RangeBase : public Control {
 public:
  double Minimum() const { return min_; }
  double Maximum() const { return max_; }
  double Value() const { return value_; }
  void SetMinimum(double v);
  void SetMaximum(double v);
  // Clamped to [Minimum, Maximum]; ValueChanged only when the value really changes.
  void SetValue(double v);
  double SmallChange = 1, LargeChange = 10;
  Event<UIElement*, RangeBaseValueChangedEventArgs&> ValueChanged;

 protected:
  double min_ = 0, max_ = 100, value_ = 0;
};

// Turns a value into the text the user reads, and back.
class IValueConverter {
 public:
  virtual ~IValueConverter() = default;
  virtual std::wstring Convert(double value) const = 0;
  // The reverse; none unless a converter gives one.
  virtual std::optional<double> ConvertBack(const std::wstring&) const { return std::nullopt; }
};

// The default text of a number: at most 15 significant digits, no trailing
// zeros, no decimal point for a whole number ("1.5", "0.15", "5", "-12").
// Not-a-number gives "NaN", infinities "Infinity" and "-Infinity".
std::wstring DefaultValueText(double value);

class ToolTip;

class Slider : public RangeBase {
 public:
  Slider() { max_ = 100; }
  ~Slider() override;
  ElementKind Kind() const override { return ElementKind::Slider; }
  ui::Orientation Orientation = ui::Orientation::Horizontal;
  double StepFrequency = 0;  // 0: continuous
  // While the thumb is dragged a tool tip beside it (above a horizontal
  // slider, left of a vertical one) shows the value's text.
  bool IsThumbToolTipEnabled = true;
  // Gives that text; null: the value's default text.
  std::shared_ptr<IValueConverter> ThumbToolTipValueConverter;
  std::wstring ThumbToolTipText(double value) const;
  // The open thumb tool tip, or nullptr.
  ToolTip* ThumbToolTip() const;
  bool IsDragging() const { return dragging_; }
  // The value at a local position along the track.
  double ValueAt(Point local) const;
  void OnPointerPressed(PointerRoutedEventArgs& e) override;
  void OnPointerMoved(PointerRoutedEventArgs& e) override;
  void OnPointerReleased(PointerRoutedEventArgs& e) override;
  void OnPointerCaptureLost(PointerRoutedEventArgs& e) override;
  void OnKeyDown(KeyRoutedEventArgs& e) override;
  Event<UIElement*> DragStarted, DragCompleted;

 protected:
  Size MeasureOverride(Size) override;
  // A slider leaving the tree mid-drag takes its thumb tool tip with it.
  void OnDetached() override;

 private:
  double Snap(double v) const;
  void UpdateThumbToolTip();
  void CloseThumbToolTip();
  bool dragging_ = false;
  Ref<ToolTip> thumbTip_;
};

class ProgressBar : public RangeBase {
 public:
  ElementKind Kind() const override { return ElementKind::ProgressBar; }
  bool IsIndeterminate = false;
  bool TakesPointerInput() const override { return false; }
  bool IsFocusable() const override { return false; }

 protected:
  Size MeasureOverride(Size) override { return {100, 4}; }
};

class ProgressRing : public Control {
 public:
  ElementKind Kind() const override { return ElementKind::ProgressRing; }
  bool IsActive() const { return active_; }
  void SetIsActive(bool a) {
    active_ = a;
    InvalidateVisual();
  }
  bool TakesPointerInput() const override { return false; }
  bool IsFocusable() const override { return false; }

 protected:
  Size MeasureOverride(Size) override { return {32, 32}; }

 private:
  bool active_ = false;
};

// Premultiplied BGRA pixels (Cairo ARGB32 on little-endian).
struct ImageSource {
  int Width = 0, Height = 0, Stride = 0;
  std::vector<std::uint8_t> Pixels;
  // From straight-alpha BGRA rows (stride 0: tightly packed).
  static Ref<ImageSource> FromBgra(const std::uint8_t* bgra, int w, int h, int stride = 0, bool premultiplied = false);
  // A PNG file; nullptr when it cannot be read.
  static Ref<ImageSource> FromFile(const std::string& path);
};

enum class Stretch { None, Fill, Uniform, UniformToFill };

class Image : public FrameworkElement {
 public:
  ElementKind Kind() const override { return ElementKind::Image; }
  const Ref<ImageSource>& Source() const { return source_; }
  void SetSource(Ref<ImageSource> s);
  // Loads a file; raises ImageOpened or ImageFailed.
  bool SetSourceFile(const std::string& path);
  ui::Stretch Stretch = ui::Stretch::Uniform;
  Event<UIElement*> ImageOpened, ImageFailed;
  bool TakesPointerInput() const override { return source_ != nullptr; }
  // Where the picture lands inside the element.
  Rect ImageRect() const;

 protected:
  Size MeasureOverride(Size available) override;

 private:
  Ref<ImageSource> source_;
};

// The clipboard the text box uses; a window host installs the system one.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual void SetText(const std::wstring& t) = 0;
  virtual std::wstring GetText() = 0;
};
IClipboard& Clipboard();
void SetClipboard(IClipboard* c);  // nullptr: the in-process clipboard

class TextBox : public Control {
 public:
  TextBox() { Padding = Thickness(8, 5); }
  ElementKind Kind() const override { return ElementKind::TextBox; }
  const std::wstring& Text() const { return text_; }
  void SetText(std::wstring t);
  std::wstring PlaceholderText;
  bool IsReadOnly = false;
  bool AcceptsReturn = false;
  int MaxLength = 0;  // 0: no limit
  int CaretIndex() const { return caret_; }
  int SelectionStart() const { return std::min(anchor_, caret_); }
  int SelectionLength() const { return std::abs(caret_ - anchor_); }
  std::wstring SelectedText() const;
  void Select(int start, int length);
  void SelectAll() { Select(0, int(text_.size())); }
  void CopySelectionToClipboard();
  void CutSelectionToClipboard();
  void PasteFromClipboard();
  Event<UIElement*> TextChanged, SelectionChanged;
  void OnKeyDown(KeyRoutedEventArgs& e) override;
  void OnTextInput(const std::wstring& text) override;
  bool TakesTextInput() const override { return true; }
  void OnPointerPressed(PointerRoutedEventArgs& e) override;

 protected:
  Size MeasureOverride(Size available) override;

 private:
  void ReplaceSelection(const std::wstring& s);
  void MoveCaret(int to, bool extend);
  std::wstring text_;
  int caret_ = 0, anchor_ = 0;
};

// ----- flyouts -----
enum class FlyoutPlacementMode { Top, Bottom, Left, Right, Full };

class FlyoutBase {
 public:
  virtual ~FlyoutBase();
  void ShowAt(UIElement* target);
  void ShowAt(UIElement* target, Point pointInTarget);
  void Hide();
  bool IsOpen() const { return open_; }
  FlyoutPlacementMode Placement = FlyoutPlacementMode::Bottom;
  Event<FlyoutBase*> Opening, Opened, Closed;
  UIElement* Presenter() const { return presenter_.get(); }

 protected:
  virtual Ref<UIElement> BuildPresenter() = 0;
  // Where a presenter of that size goes: the asked point, else by the placement
  // beside the target.
  Point PlaceFor(Size desired) const;
  Ref<UIElement> presenter_;
  UIRoot* root_ = nullptr;
  bool open_ = false;
  Rect targetBounds_{};           // the target's bounds in the root when shown
  std::optional<Point> askedAt_;  // the asked point in the root, if any
};

class Flyout : public FlyoutBase {
 public:
  // While open, the flyout shows the new content at once.
  void SetContent(Ref<UIElement> c);
  UIElement* Content() const { return content_.get(); }

 protected:
  Ref<UIElement> BuildPresenter() override;

 private:
  Ref<UIElement> content_;
};

struct MenuFlyoutItem {
  std::wstring Text;
  char32_t Glyph = 0;
  bool IsSeparator = false;
  bool IsToggle = false;
  bool IsChecked = false;
  bool IsEnabled = true;
  std::function<void()> Click{};
};

class MenuFlyout : public FlyoutBase {
 public:
  std::vector<MenuFlyoutItem> Items;
  // The entries' backgrounds by position; an entry past its end, or with an empty
  // brush, has none.
  std::vector<Brush> ItemBackgrounds;
  // Runs an item as a click on it would (closes the menu first).
  void Invoke(std::size_t index);

 protected:
  Ref<UIElement> BuildPresenter() override;
};

// ----- combo box -----
class ComboBox : public Control {
 public:
  ElementKind Kind() const override { return ElementKind::ComboBox; }
  std::vector<std::wstring>& Items() {
    InvalidateMeasure();
    return items_;
  }
  int SelectedIndex() const { return selected_; }
  void SetSelectedIndex(int i);
  bool IsDropDownOpen() const { return menu_.IsOpen(); }
  void SetIsDropDownOpen(bool open);
  std::wstring PlaceholderText;
  Event<UIElement*, int /*old*/, int /*new*/> SelectionChanged;
  Event<UIElement*> DropDownOpened, DropDownClosed;
  void OnTapped(TappedRoutedEventArgs& e) override;
  void OnKeyDown(KeyRoutedEventArgs& e) override;

 protected:
  Size MeasureOverride(Size available) override;

 private:
  std::vector<std::wstring> items_;
  int selected_ = -1;
  MenuFlyout menu_;
};

// ----- content dialog -----
enum class ContentDialogResult { None = 0, Primary = 1, Secondary = 2 };
enum class ContentDialogButton { None, Primary, Secondary, Close };

struct ContentDialogButtonClickEventArgs {
  bool Cancel = false;
};

// "An async operation was not properly started": the result of a second dialog on a view.
inline constexpr HRESULT kE_AsyncOperationNotStarted = MakeHr(0x80000019);

class ContentDialog : public ContentControl {
 public:
  ContentDialog();
  ~ContentDialog() override;
  ElementKind Kind() const override { return ElementKind::ContentDialog; }
  std::wstring Title, PrimaryButtonText, SecondaryButtonText, CloseButtonText;
  ContentDialogButton DefaultButton = ContentDialogButton::None;
  bool IsPrimaryButtonEnabled = true, IsSecondaryButtonEnabled = true;
  // Shows the dialog on a view. Only one dialog may be open per view: a second
  // ShowAsync throws PlatformError(kE_AsyncOperationNotStarted).
  Task<ContentDialogResult> ShowAsync(UIRoot& root);
  void Hide();
  bool IsOpen() const { return root_ != nullptr; }
  // Presses one of the dialog's buttons (as a click on it does).
  void PressButton(ContentDialogResult which);
  Event<ContentDialog*, ContentDialogButtonClickEventArgs&> PrimaryButtonClick, SecondaryButtonClick,
      CloseButtonClick;
  Event<ContentDialog*> Opened, Closed;
  void OnKeyDown(KeyRoutedEventArgs& e) override;
  bool IsFocusable() const override { return true; }
  // The button row the renderer draws and pointer input hits (local coordinates).
  struct ButtonBox {
    ContentDialogResult Result;
    std::wstring Text;
    Rect Box;
  };
  std::vector<ButtonBox> Buttons() const;
  Rect PanelRect() const;
  void OnPointerReleased(PointerRoutedEventArgs& e) override;

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;

 private:
  Rect PanelRectIn(Size size) const;
  void Finish(ContentDialogResult r);
  UIRoot* root_ = nullptr;
  std::optional<TaskCompletionSource<ContentDialogResult>> tcs_;
  Ref<UIElement> self_;
};

// ----- tool tips -----
class ToolTip : public ContentControl {
 public:
  ElementKind Kind() const override { return ElementKind::ToolTip; }
};
namespace ToolTipService {
void SetToolTip(UIElement* e, const std::wstring& text);
std::wstring GetToolTip(const UIElement* e);
}  // namespace ToolTipService

}  // namespace vp::ui
