/*
 * Implements the behaviour of the interactive controls, from buttons and sliders to text boxes,
 * flyouts and dialogs. Input handlers work through setters such as SetValue, SetIsChecked and
 * SetIsOn, which drop an unchanged value, store the new one, ask for a redraw and raise their
 * event last, so handlers see the new state. Flyouts, slider tips and dialogs are shown as
 * overlays on the UIRoot and have to be taken off it when they close. The combo box is built on
 * MenuFlyout, whose items call back into SetSelectedIndex.
 */
#include "platform/ui/controls.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/core/hresult.h"
#include "platform/ui/root.h"

namespace vp::ui {

// ----- ButtonBase -----
void ButtonBase::PerformClick() { OnClick(); }
void ButtonBase::OnClick() {
  RoutedEventArgs a;
  a.OriginalSource = this;
  Click(this, a);
}
void ButtonBase::OnPointerPressed(PointerRoutedEventArgs& e) {
  if (!IsEnabled()) return;
  e.Handled = true;
  if (e.Point.Properties.IsRightButtonPressed) return;
  pressed_ = true;
  // Capture brings the release here even when the pointer has left the button, which is why the
  // release checks the position itself.
  CapturePointer(e.Pointer);
  InvalidateVisual();
  if (ClickMode == ClickMode::Press) OnClick();
}
void ButtonBase::OnPointerReleased(PointerRoutedEventArgs& e) {
  if (!pressed_) return;
  pressed_ = false;
  e.Handled = true;
  InvalidateVisual();
  Point p = e.GetPosition(this);
  // The right and bottom edges are outside: on a button 100 wide, x = 99.5 clicks and x = 100 does
  // not.
  bool over = p.X >= 0 && p.Y >= 0 && p.X < ActualWidth() && p.Y < ActualHeight();
  if (ClickMode == ClickMode::Release && over && IsEnabled()) OnClick();
}
void ButtonBase::OnPointerCaptureLost(PointerRoutedEventArgs&) {
  pressed_ = false;
  InvalidateVisual();
}
void ButtonBase::OnKeyDown(KeyRoutedEventArgs& e) {
  if (!IsEnabled()) return;
  // Keys click on key-down whatever ClickMode says.
  if (e.Key == VirtualKey::Enter || e.Key == VirtualKey::Space) {
    e.Handled = true;
    OnClick();
  }
}

// ----- RepeatButton -----
void RepeatButton::OnPointerPressed(PointerRoutedEventArgs& e) {
  if (!IsEnabled()) return;
  e.Handled = true;
  pressed_ = true;
  CapturePointer(e.Pointer);
  InvalidateVisual();
  // The first click comes at once; with Delay 400 and Interval 50 the next come at 400, 450 and
  // 500 ms. Without a dispatcher on this thread there is just this one.
  OnClick();
  if (Dispatcher* d = Dispatcher::ForCurrentThread()) {
    timer_ = std::make_unique<DispatcherTimer>(*d);
    firstTick_ = true;
    timer_->SetInterval(std::chrono::milliseconds(Delay));
    timer_->Tick.Add([this] {
      if (!pressed_) return;
      if (firstTick_) {
        firstTick_ = false;
        timer_->SetInterval(std::chrono::milliseconds(Interval));
        timer_->Start();
      }
      OnClick();
    });
    timer_->Start();
  }
}
void RepeatButton::StopRepeat() {
  if (timer_) timer_->Stop();
  timer_.reset();
}
void RepeatButton::OnPointerReleased(PointerRoutedEventArgs& e) {
  pressed_ = false;
  e.Handled = true;
  StopRepeat();
  InvalidateVisual();
}
void RepeatButton::OnPointerCaptureLost(PointerRoutedEventArgs&) {
  pressed_ = false;
  StopRepeat();
}

// ----- ToggleButton / CheckBox / RadioButton -----
void ToggleButton::SetIsChecked(std::optional<bool> v) {
  if (v == checked_) return;
  checked_ = v;
  InvalidateVisual();
  RoutedEventArgs a;
  a.OriginalSource = this;
  if (!v)
    Indeterminate(this, a);
  else if (*v)
    Checked(this, a);
  else
    Unchecked(this, a);
}
void ToggleButton::OnToggle() {
  // The cycle is unchecked, checked, then indeterminate if IsThreeState, then unchecked. An empty
  // checked_ compares unequal to true, so it reaches the second branch.
  if (checked_ == true)
    SetIsChecked(IsThreeState ? std::nullopt : std::optional<bool>(false));
  else if (!checked_)
    SetIsChecked(false);
  else
    SetIsChecked(true);
}
void ToggleButton::OnClick() {
  // Toggles first, so Click handlers read the new state.
  OnToggle();
  ButtonBase::OnClick();
}

Size CheckBox::MeasureOverride(Size available) {
  // 28 pixels on the left are kept clear of the content; ArrangeOverride must use the same number.
  Size c = ContentControl::MeasureOverride({std::max(0.0, available.Width - 28), available.Height});
  return {c.Width + 28, std::max(c.Height, 32.0)};
}
Size CheckBox::ArrangeOverride(Size finalSize) {
  if (auto* c = Content()) {
    c->Arrange({28 + Padding.Left, Padding.Top, std::max(0.0, finalSize.Width - 28 - Padding.H()),
                std::max(0.0, finalSize.Height - Padding.V())});
  }
  return finalSize;
}

void RadioButton::OnToggle() {
  if (IsChecked() == true) return;  // a radio button is unchecked only by another one
  // Checked is raised before the others are cleared, so its handlers can still find the former
  // choice checked.
  SetIsChecked(true);
  // Without a GroupName the group is the buttons under the same parent; with one it is the
  // same-named buttons in the whole tree, so the search starts at the topmost ancestor.
  UIElement* scope = GroupName.empty() ? Parent() : nullptr;
  if (!scope) {
    scope = this;
    while (scope->Parent()) scope = scope->Parent();
  }
  std::vector<UIElement*> stack{scope};
  while (!stack.empty()) {
    UIElement* e = stack.back();
    stack.pop_back();
    if (auto* rb = dynamic_cast<RadioButton*>(e); rb && rb != this && rb->GroupName == GroupName &&
                                                    (!GroupName.empty() || rb->Parent() == Parent()))
      rb->SetIsChecked(false);
    for (auto& c : e->VisualChildren()) stack.push_back(c.get());
  }
}

// ----- AppBarButton -----
AppBarButton::AppBarButton() { Padding = Thickness(0); }
void AppBarButton::SetLabel(std::wstring l) {
  label_ = std::move(l);
  InvalidateMeasure();
  InvalidateVisual();
}
void AppBarButton::SetGlyph(char32_t g) {
  glyph_ = g;
  InvalidateVisual();
}
Size AppBarButton::MeasureOverride(Size) {
  if (IsCompact || label_.empty()) return {48, 48};
  TextStyle st;
  st.FontSize = 12;
  Size t = MeasureText(label_, st);
  return {std::max(68.0, t.Width + 12), 64};
}

// ----- ToggleSwitch -----
void ToggleSwitch::SetIsOn(bool v) {
  if (on_ == v) return;
  on_ = v;
  InvalidateVisual();
  RoutedEventArgs a;
  a.OriginalSource = this;
  Toggled(this, a);
}
void ToggleSwitch::OnTapped(TappedRoutedEventArgs& e) {
  if (!IsEnabled()) return;
  e.Handled = true;
  SetIsOn(!on_);
}
void ToggleSwitch::OnKeyDown(KeyRoutedEventArgs& e) {
  if (IsEnabled() && e.Key == VirtualKey::Space) {
    e.Handled = true;
    SetIsOn(!on_);
  }
}
Size ToggleSwitch::MeasureOverride(Size) {
  TextStyle st;
  st.FontSize = FontSize;
  // Measures both texts so that flipping the switch, which asks for no new measure, cannot outgrow
  // the width.
  double w = 44 + 12 + std::max(MeasureText(OnContent, st).Width, MeasureText(OffContent, st).Width);
  double h = 32;
  if (!Header.empty()) {
    Size hs = MeasureText(Header, st);
    w = std::max(w, hs.Width);
    h += hs.Height + 4;
  }
  return {w, h};
}

// ----- RangeBase / Slider -----
void RangeBase::SetMinimum(double v) {
  min_ = v;
  // The limits must be in order before SetValue, since std::clamp needs min <= max. With 0..100,
  // SetMinimum(150) moves the maximum to 150 and the value follows.
  if (max_ < min_) max_ = min_;
  SetValue(value_);
  InvalidateVisual();
}
void RangeBase::SetMaximum(double v) {
  max_ = std::max(v, min_);
  SetValue(value_);
  InvalidateVisual();
}
void RangeBase::SetValue(double v) {
  // NaN passes through clamp and never equals value_, so it would be stored and raise ValueChanged
  // at each call.
  if (std::isnan(v)) return;
  v = std::clamp(v, min_, max_);
  if (v == value_) return;
  RangeBaseValueChangedEventArgs a{value_, v};
  value_ = v;
  InvalidateVisual();
  ValueChanged(this, a);
}

std::wstring DefaultValueText(double value) {
  if (std::isnan(value)) return L"NaN";
  if (std::isinf(value)) return value > 0 ? L"Infinity" : L"-Infinity";
  if (value == 0) return L"0";  // also for -0
  char buf[40];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return std::wstring(buf, buf + std::char_traits<char>::length(buf));
}

// The root can hold the overlay as well, so it must be removed or the tip could outlast the
// slider.
Slider::~Slider() { CloseThumbToolTip(); }
void Slider::OnDetached() {
  CloseThumbToolTip();
  RangeBase::OnDetached();
}

std::wstring Slider::ThumbToolTipText(double value) const {
  return ThumbToolTipValueConverter ? ThumbToolTipValueConverter->Convert(value) : DefaultValueText(value);
}
ToolTip* Slider::ThumbToolTip() const {
  // The tip object is kept between drags, so being non-null is not enough; it counts as shown when
  // it has a root.
  return thumbTip_ && thumbTip_->Root() ? thumbTip_.get() : nullptr;
}
void Slider::UpdateThumbToolTip() {
  UIRoot* root = Root();
  if (!dragging_ || !IsThumbToolTipEnabled || !root) return CloseThumbToolTip();
  if (!thumbTip_) {
    thumbTip_ = MakeRef<ToolTip>();
    thumbTip_->Padding = Thickness(8, 5);
    thumbTip_->SetIsHitTestVisible(false);
    thumbTip_->IsTabStop = false;
    thumbTip_->FontSize = 14;
  }
  thumbTip_->SetContent(ThumbToolTipText(value_));
  if (auto* tb = dynamic_cast<TextBlock*>(thumbTip_->Content())) {
    tb->Style.FontSize = 14;
    tb->Changed();
  }
  thumbTip_->Measure({kInf, kInf});
  const Size d = thumbTip_->DesiredSize();
  // The thumb's centre as the renderer draws it, 8 pixels in from the ends.
  const double range = max_ - min_, f = range > 0 ? (value_ - min_) / range : 0;
  const double W = ActualWidth(), H = ActualHeight();
  Point at;
  // A slider 216 wide at value 50 of 0..100 has its thumb centre at 8 + 0.5 * 200 = 108, so a tip
  // 40 wide starts at x = 88. Vertical sliders count up from the bottom.
  if (Orientation == ui::Orientation::Horizontal)
    at = TransformToRoot().Apply({8 + f * (W - 16) - d.Width / 2, -d.Height - 8});
  else
    at = TransformToRoot().Apply({-d.Width - 8, H - 8 - f * (H - 16) - d.Height / 2});
  if (root->HasOverlay(thumbTip_.get()))
    root->MoveOverlay(thumbTip_.get(), at);
  else
    root->AddOverlay(thumbTip_, at);
}
void Slider::CloseThumbToolTip() {
  if (thumbTip_ && thumbTip_->Root()) thumbTip_->Root()->RemoveOverlay(thumbTip_.get());
}

Size Slider::MeasureOverride(Size) {
  return Orientation == ui::Orientation::Horizontal ? Size{120, 32} : Size{32, 120};
}
double Slider::Snap(double v) const {
  // Steps count from min_, not from 0: min 5 and step 10 turn 18 into 15. The clamp comes after
  // because a step can land past the end: in 0..25 with step 10, 25 rounds to 30 and comes back to
  // 25.
  if (StepFrequency > 0) v = min_ + std::round((v - min_) / StepFrequency) * StepFrequency;
  return std::clamp(v, min_, max_);
}
double Slider::ValueAt(Point p) const {
  const double thumb = 8;
  double len = Orientation == ui::Orientation::Horizontal ? ActualWidth() : ActualHeight();
  double pos = Orientation == ui::Orientation::Horizontal ? p.X : ActualHeight() - p.Y;
  // The reverse of the thumb placement: 216 wide, x = 58 gives 50 / 200 = 0.25, so 25 in 0..100. A
  // slider no longer than 16 pixels has no track and yields the minimum.
  double f = len > 2 * thumb ? (pos - thumb) / (len - 2 * thumb) : 0;
  return Snap(min_ + std::clamp(f, 0.0, 1.0) * (max_ - min_));
}
void Slider::OnPointerPressed(PointerRoutedEventArgs& e) {
  if (!IsEnabled()) return;
  e.Handled = true;
  dragging_ = true;
  CapturePointer(e.Pointer);
  // Raised before the value moves, so a handler can read the value the drag started from.
  DragStarted(this);
  SetValue(ValueAt(e.GetPosition(this)));
  UpdateThumbToolTip();
}
void Slider::OnPointerMoved(PointerRoutedEventArgs& e) {
  if (!dragging_) return;
  e.Handled = true;
  SetValue(ValueAt(e.GetPosition(this)));
  UpdateThumbToolTip();
}
void Slider::OnPointerReleased(PointerRoutedEventArgs& e) {
  if (!dragging_) return;
  e.Handled = true;
  SetValue(ValueAt(e.GetPosition(this)));
  dragging_ = false;
  CloseThumbToolTip();
  DragCompleted(this);
}
void Slider::OnPointerCaptureLost(PointerRoutedEventArgs&) {
  // A release has already cleared dragging_, so losing capture afterwards does not raise
  // DragCompleted twice.
  if (dragging_) {
    dragging_ = false;
    CloseThumbToolTip();
    DragCompleted(this);
  }
}
void Slider::OnKeyDown(KeyRoutedEventArgs& e) {
  double step = StepFrequency > 0 ? StepFrequency : SmallChange;
  switch (e.Key) {
    case VirtualKey::Right:
    case VirtualKey::Up:
      SetValue(value_ + step);
      break;
    case VirtualKey::Left:
    case VirtualKey::Down:
      SetValue(value_ - step);
      break;
    case VirtualKey::PageUp:
      SetValue(value_ + LargeChange);
      break;
    case VirtualKey::PageDown:
      SetValue(value_ - LargeChange);
      break;
    case VirtualKey::Home:
      SetValue(min_);
      break;
    case VirtualKey::End:
      SetValue(max_);
      break;
    default:
      return;
  }
  e.Handled = true;
}

// ----- Image -----
Ref<ImageSource> ImageSource::FromBgra(const std::uint8_t* bgra, int w, int h, int stride, bool premultiplied) {
  // Bad input yields null. The size limit keeps w * 4 well inside int; a stride of 0 means tightly
  // packed rows.
  if (!bgra || w <= 0 || h <= 0 || w > 32768 || h > 32768) return nullptr;
  if (stride == 0) stride = w * 4;
  if (stride < w * 4) return nullptr;
  auto img = MakeRef<ImageSource>();
  img->Width = w;
  img->Height = h;
  img->Stride = w * 4;
  img->Pixels.resize(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = bgra + std::size_t(y) * stride;
    std::uint8_t* d = img->Pixels.data() + std::size_t(y) * img->Stride;
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
      std::uint8_t a = s[3];
      if (premultiplied) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else {
        // Multiplies by alpha, with 127 added to round to nearest: 200 at alpha 128 gives 25727 /
        // 255 = 100.
        d[0] = std::uint8_t((s[0] * a + 127) / 255);
        d[1] = std::uint8_t((s[1] * a + 127) / 255);
        d[2] = std::uint8_t((s[2] * a + 127) / 255);
      }
      d[3] = a;
    }
  }
  return img;
}
Ref<ImageSource> ImageSource::FromFile(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // Cairo returns a surface object even on failure, so it is destroyed here too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_t* conv = s;
  // Other PNG formats are painted onto an ARGB32 surface, whose pixels are premultiplied, as the
  // true passed below says. After this, conv is the one surface left to destroy.
  if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    conv = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                      cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(conv);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  // Pending drawing must reach the pixel buffer before it is read. FromBgra copies the pixels, so
  // the surface can go afterwards.
  cairo_surface_flush(conv);
  auto img = FromBgra(cairo_image_surface_get_data(conv), cairo_image_surface_get_width(conv),
                      cairo_image_surface_get_height(conv), cairo_image_surface_get_stride(conv), true);
  cairo_surface_destroy(conv);
  return img;
}
void Image::SetSource(Ref<ImageSource> s) {
  source_ = std::move(s);
  InvalidateMeasure();
  InvalidateVisual();
}
bool Image::SetSourceFile(const std::string& path) {
  auto s = ImageSource::FromFile(path);
  // A failed load also clears the previous picture.
  SetSource(s);
  if (s)
    ImageOpened(this);
  else
    ImageFailed(this);
  return s != nullptr;
}
Size Image::MeasureOverride(Size available) {
  if (!source_) return {};
  double w = source_->Width, h = source_->Height;
  if (Stretch == ui::Stretch::None) return {w, h};
  double sx = std::isfinite(available.Width) ? available.Width / w : kInf;
  double sy = std::isfinite(available.Height) ? available.Height / h : kInf;
  // An unlimited side has no scale of its own, so the other side's is used; with both unlimited
  // the picture keeps its natural size. A 200 by 100 picture in 100 by unlimited gives s = 0.5 and
  // 100 by 50.
  double s = Stretch == ui::Stretch::UniformToFill ? std::max(sx == kInf ? sy : sx, sy == kInf ? sx : sy)
                                                    : std::min(sx, sy);
  if (!std::isfinite(s)) s = 1;
  if (Stretch == ui::Stretch::Fill)
    return {std::isfinite(sx) ? available.Width : w, std::isfinite(sy) ? available.Height : h};
  return {w * s, h * s};
}
Rect Image::ImageRect() const {
  if (!source_) return {};
  double W = ActualWidth(), H = ActualHeight(), w = source_->Width, h = source_->Height;
  switch (Stretch) {
    case ui::Stretch::None:
      return {(W - w) / 2, (H - h) / 2, w, h};
    case ui::Stretch::Fill:
      return {0, 0, W, H};
    case ui::Stretch::Uniform: {
      double s = std::min(W / w, H / h);
      return {(W - w * s) / 2, (H - h * s) / 2, w * s, h * s};
    }
    case ui::Stretch::UniformToFill: {
      // The larger scale covers the area and the excess hangs over evenly: 200 by 100 in 300 by
      // 100 gives s = 1.5, height 150 and y = -25.
      double s = std::max(W / w, H / h);
      return {(W - w * s) / 2, (H - h * s) / 2, w * s, h * s};
    }
  }
  return {};
}

// ----- clipboard -----
namespace {
class MemoryClipboard : public IClipboard {
 public:
  void SetText(const std::wstring& t) override { text_ = t; }
  std::wstring GetText() override { return text_; }

 private:
  std::wstring text_;
};
MemoryClipboard g_memoryClipboard;
IClipboard* g_clipboard = nullptr;
}  // namespace
IClipboard& Clipboard() { return g_clipboard ? *g_clipboard : g_memoryClipboard; }
// Keeps a plain pointer without owning it, so c must outlive its use here. Null goes back to the
// in-memory clipboard.
void SetClipboard(IClipboard* c) { g_clipboard = c; }

// ----- TextBox -----
void TextBox::SetText(std::wstring t) {
  if (MaxLength > 0 && int(t.size()) > MaxLength) t.resize(std::size_t(MaxLength));
  if (t == text_) return;
  text_ = std::move(t);
  caret_ = anchor_ = std::min(caret_, int(text_.size()));
  InvalidateMeasure();
  InvalidateVisual();
  TextChanged(this);
}
std::wstring TextBox::SelectedText() const {
  return text_.substr(std::size_t(SelectionStart()), std::size_t(SelectionLength()));
}
void TextBox::Select(int start, int length) {
  int n = int(text_.size());
  start = std::clamp(start, 0, n);
  // Clamped after start: in a text of 5, Select(3, 10) selects 2 characters.
  length = std::clamp(length, 0, n - start);
  // The caret goes to the end, so extending later moves that end while anchor_ stays.
  anchor_ = start;
  caret_ = start + length;
  InvalidateVisual();
  SelectionChanged(this);
}
void TextBox::MoveCaret(int to, bool extend) {
  to = std::clamp(to, 0, int(text_.size()));
  caret_ = to;
  if (!extend) anchor_ = to;
  InvalidateVisual();
  SelectionChanged(this);
}
void TextBox::ReplaceSelection(const std::wstring& s0) {
  // Typing, pasting, cutting and deleting come through here, so the read-only, newline and length
  // rules are kept in one place.
  if (IsReadOnly) return;
  std::wstring s = s0;
  if (!AcceptsReturn) std::erase_if(s, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
  int start = SelectionStart(), len = SelectionLength();
  std::wstring t = text_;
  t.replace(std::size_t(start), std::size_t(len), s);
  if (MaxLength > 0 && int(t.size()) > MaxLength) {
    // Room left once the selection is gone: MaxLength 10 and 8 characters with 2 selected leave 10
    // - 6 = 4, so 4 characters of a longer insert are kept. With no room the text and selection
    // stay as they were.
    int room = MaxLength - (int(text_.size()) - len);
    if (room <= 0) return;
    s.resize(std::size_t(room));
    t = text_;
    t.replace(std::size_t(start), std::size_t(len), s);
  }
  text_ = t;
  caret_ = anchor_ = start + int(s.size());
  InvalidateMeasure();
  InvalidateVisual();
  TextChanged(this);
}
void TextBox::CopySelectionToClipboard() {
  if (SelectionLength() > 0) Clipboard().SetText(SelectedText());
}
void TextBox::CutSelectionToClipboard() {
  if (SelectionLength() == 0 || IsReadOnly) return;
  CopySelectionToClipboard();
  ReplaceSelection(L"");
}
void TextBox::PasteFromClipboard() { ReplaceSelection(Clipboard().GetText()); }
void TextBox::OnTextInput(const std::wstring& text) {
  if (IsEnabled()) ReplaceSelection(text);
}
void TextBox::OnKeyDown(KeyRoutedEventArgs& e) {
  bool ctrl = e.KeyModifiers & VKM_Control, shift = e.KeyModifiers & VKM_Shift;
  switch (e.Key) {
    case VirtualKey::Left:
      // Without Shift an arrow collapses a selection to its edge: with 2..5 selected, Left goes to
      // 2 and Right to 5.
      MoveCaret(!shift && SelectionLength() ? SelectionStart() : caret_ - 1, shift);
      break;
    case VirtualKey::Right:
      MoveCaret(!shift && SelectionLength() ? SelectionStart() + SelectionLength() : caret_ + 1, shift);
      break;
    case VirtualKey::Home:
      MoveCaret(0, shift);
      break;
    case VirtualKey::End:
      MoveCaret(int(text_.size()), shift);
      break;
    case VirtualKey::Back:
      // Selects the character before the caret so that the common replace path deletes it.
      if (!SelectionLength() && caret_ > 0) anchor_ = caret_ - 1;
      ReplaceSelection(L"");
      break;
    case VirtualKey::Delete:
      if (!SelectionLength() && caret_ < int(text_.size())) anchor_ = caret_ + 1;
      ReplaceSelection(L"");
      break;
    case VirtualKey::A:
      // A plain letter stays unhandled here; its text arrives through OnTextInput.
      if (!ctrl) return;
      SelectAll();
      break;
    case VirtualKey::C:
      if (!ctrl) return;
      CopySelectionToClipboard();
      break;
    case VirtualKey::X:
      if (!ctrl) return;
      CutSelectionToClipboard();
      break;
    case VirtualKey::V:
      if (!ctrl) return;
      PasteFromClipboard();
      break;
    case VirtualKey::Enter:
      if (!AcceptsReturn) return;  // Enter goes on to the page's handlers
      ReplaceSelection(L"\n");
      break;
    default:
      return;
  }
  e.Handled = true;
}
void TextBox::OnPointerPressed(PointerRoutedEventArgs& e) {
  e.Handled = true;
  Focus();
  // Caret at the nearest character boundary.
  Point p = e.GetPosition(this);
  TextStyle st;
  st.FontSize = FontSize;
  int best = 0;
  double bestD = kInf;
  // Measures each prefix rather than adding up character widths; on a tie the earlier boundary
  // wins. Boundaries at 0, 10 and 20 with x = 14 give index 1.
  for (int i = 0; i <= int(text_.size()); ++i) {
    double x = Padding.Left + MeasureText(text_.substr(0, std::size_t(i)), st).Width;
    if (std::fabs(x - p.X) < bestD) bestD = std::fabs(x - p.X), best = i;
  }
  MoveCaret(best, e.KeyModifiers & VKM_Shift);
}
Size TextBox::MeasureOverride(Size available) {
  TextStyle st;
  st.FontSize = FontSize;
  // Sample text gives an empty box the height of a line.
  Size t = MeasureText(text_.empty() ? L"Ag" : text_, st);
  return {std::min(std::max(64.0, t.Width + Padding.H() + 4), available.Width), t.Height + Padding.V() + 4};
}

// ----- flyouts -----
FlyoutBase::~FlyoutBase() {
  // Taken off without Hide, so Closed is not raised. The overlay's callback captures this and must
  // not outlive the flyout.
  if (open_ && root_ && presenter_) root_->RemoveOverlay(presenter_.get());
}
// NaN stands for no point, which makes ShowAt use Placement.
void FlyoutBase::ShowAt(UIElement* target) { ShowAt(target, {kNaN, kNaN}); }
void FlyoutBase::ShowAt(UIElement* target, Point pt) {
  UIRoot* root = target ? target->Root() : nullptr;
  if (!root) return;
  if (open_) Hide();
  Opening(this);
  presenter_ = BuildPresenter();
  presenter_->Measure({kInf, kInf});
  targetBounds_ = target->BoundsInRoot();
  askedAt_.reset();
  // The point is given in the target's coordinates and kept in the root's, so a later SetContent
  // can place the flyout again without the target.
  if (!std::isnan(pt.X)) askedAt_ = target->TransformToRoot().Apply(pt);
  // Set before PlaceFor, which reads the root's size through it.
  root_ = root;
  open_ = root->AddOverlay(presenter_, PlaceFor(presenter_->DesiredSize()), false, [this] { Hide(); });
  if (open_) Opened(this);
}
Point FlyoutBase::PlaceFor(Size d) const {
  if (askedAt_) return *askedAt_;
  const Rect b = targetBounds_;
  Point at;
  switch (Placement) {
    case FlyoutPlacementMode::Top:
      at = {b.X + (b.Width - d.Width) / 2, b.Y - d.Height - 4};
      break;
    case FlyoutPlacementMode::Left:
      at = {b.X - d.Width - 4, b.Y};
      break;
    case FlyoutPlacementMode::Right:
      at = {b.Right() + 4, b.Y};
      break;
    case FlyoutPlacementMode::Full:
      at = {(root_->GetSize().Width - d.Width) / 2, (root_->GetSize().Height - d.Height) / 2};
      break;
    default:
      // With a root 600 high, a target at 540 that is 40 high and a flyout 100 high, this gives
      // 584, which would end at 684, so the check below moves it to 540 - 100 - 4 = 436.
      at = {b.X + (b.Width - d.Width) / 2, b.Bottom() + 4};
      break;
  }
  // Flip when there is no room on the asked side.
  if (Placement == FlyoutPlacementMode::Bottom && at.Y + d.Height > root_->GetSize().Height && b.Y - d.Height - 4 >= 0)
    at.Y = b.Y - d.Height - 4;
  if (Placement == FlyoutPlacementMode::Top && at.Y < 0) at.Y = b.Bottom() + 4;
  return at;
}
void FlyoutBase::Hide() {
  if (!open_) return;
  // Cleared first, so a nested Hide from the overlay or a Closed handler returns at once.
  // presenter_ is kept, and the next BuildPresenter of a Flyout takes the content back out of it.
  open_ = false;
  if (root_ && presenter_) root_->RemoveOverlay(presenter_.get());
  root_ = nullptr;
  Closed(this);
}

namespace {
Ref<Border> PresenterBorder() {
  auto b = MakeRef<Border>();
  b->Background = Color::Rgb(0x2c2c2c);
  b->BorderBrush = Color::Rgb(0x454545);
  b->BorderThickness = Thickness(1);
  b->Padding = Thickness(12);
  b->CornerRadius = 6;
  b->Composition().Shadow = DropShadow{};
  return b;
}
}  // namespace

Ref<UIElement> Flyout::BuildPresenter() {
  auto b = PresenterBorder();
  if (content_) {
    if (content_->Parent()) {
      // Reopened: take the content back from the previous presenter.
      if (auto* old = dynamic_cast<Border*>(content_->Parent())) old->SetChild(nullptr);
    }
    b->SetChild(content_);
  }
  return b;
}
void Flyout::SetContent(Ref<UIElement> c) {
  content_ = std::move(c);
  // An open flyout shows the new content at once, placed for its new size.
  auto* b = open_ ? dynamic_cast<Border*>(presenter_.get()) : nullptr;
  if (!b) return;
  if (content_ && content_->Parent() && content_->Parent() != b)
    if (auto* old = dynamic_cast<Border*>(content_->Parent())) old->SetChild(nullptr);
  b->SetChild(content_);
  presenter_->Measure({kInf, kInf});
  root_->MoveOverlay(presenter_.get(), PlaceFor(presenter_->DesiredSize()));
}

Ref<UIElement> MenuFlyout::BuildPresenter() {
  auto b = PresenterBorder();
  b->Padding = Thickness(4);
  auto sp = MakeRef<StackPanel>();
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const auto& it = Items[i];
    if (it.IsSeparator) {
      auto r = MakeRef<Rectangle>();
      r->SetHeight(1);
      r->SetMargin(Thickness(0, 4));
      r->Fill = Color::Rgb(0x555555);
      sp->Children().Append(r);
      continue;
    }
    auto btn = MakeRef<Button>();
    btn->SetContent((it.IsToggle ? std::wstring(it.IsChecked ? L"\u2713 " : L"    ") : std::wstring()) + it.Text);
    if (auto* tb = dynamic_cast<TextBlock*>(btn->Content())) tb->SetHorizontalAlignment(HorizontalAlignment::Left);
    btn->SetHorizontalAlignment(HorizontalAlignment::Stretch);
    btn->SetMinWidth(120);
    btn->Background = i < ItemBackgrounds.size() && ItemBackgrounds[i] ? ItemBackgrounds[i] : kTransparent;
    btn->SetIsEnabled(it.IsEnabled);
    // Captures the index, not the item, so Invoke checks the item as it is at click time.
    btn->Click.Add([this, i](UIElement*, RoutedEventArgs&) { Invoke(i); });
    sp->Children().Append(btn);
  }
  b->SetChild(sp);
  return b;
}
void MenuFlyout::Invoke(std::size_t index) {
  if (index >= Items.size() || Items[index].IsSeparator || !Items[index].IsEnabled) return;
  if (Items[index].IsToggle) Items[index].IsChecked = !Items[index].IsChecked;
  // Copied because Closed handlers run inside Hide and may change Items. The action runs after the
  // menu has closed, so it can open another one.
  auto click = Items[index].Click;
  Hide();
  if (click) click();
}

// ----- ComboBox -----
void ComboBox::SetSelectedIndex(int i) {
  // -1 is valid and means no selection; other indices outside the list are ignored.
  if (i < -1 || i >= int(items_.size())) return;
  if (i == selected_) return;
  int old = selected_;
  selected_ = i;
  InvalidateVisual();
  SelectionChanged(this, old, i);
}
void ComboBox::SetIsDropDownOpen(bool open) {
  if (open == IsDropDownOpen()) return;
  if (open) {
    menu_.Items.clear();
    for (std::size_t i = 0; i < items_.size(); ++i)
      menu_.Items.push_back({items_[i], 0, false, false, false, true, [this, i] { SetSelectedIndex(int(i)); }});
    // Without the clear, each opening would add another handler and one closing would raise
    // DropDownClosed several times.
    menu_.Closed.Clear();
    menu_.Closed.Add([this](FlyoutBase*) { DropDownClosed(this); });
    menu_.ShowAt(this);
    // ShowAt does nothing when the box has no root, hence the check.
    if (menu_.IsOpen()) DropDownOpened(this);
  } else {
    menu_.Hide();
  }
}
void ComboBox::OnTapped(TappedRoutedEventArgs& e) {
  if (!IsEnabled()) return;
  e.Handled = true;
  SetIsDropDownOpen(!IsDropDownOpen());
}
void ComboBox::OnKeyDown(KeyRoutedEventArgs& e) {
  // An empty list gives min(0, -1) = -1, which equals the current selection and changes nothing.
  if (e.Key == VirtualKey::Down) SetSelectedIndex(std::min(selected_ + 1, int(items_.size()) - 1));
  else if (e.Key == VirtualKey::Up) SetSelectedIndex(std::max(selected_ - 1, 0));
  else if (e.Key == VirtualKey::Enter || e.Key == VirtualKey::Space) SetIsDropDownOpen(!IsDropDownOpen());
  else return;
  e.Handled = true;
}
Size ComboBox::MeasureOverride(Size) {
  TextStyle st;
  st.FontSize = FontSize;
  double w = MeasureText(PlaceholderText, st).Width;
  for (auto& s : items_) w = std::max(w, MeasureText(s, st).Width);
  return {w + 48, 32};
}

// ----- ContentDialog -----
ContentDialog::ContentDialog() = default;
ContentDialog::~ContentDialog() = default;

Task<ContentDialogResult> ContentDialog::ShowAsync(UIRoot& root) {
  if (root.OpenDialog()) throw PlatformError(kE_AsyncOperationNotStarted, "Only a single ContentDialog can be open at any time.");
  // Owns itself while shown, so the caller may drop its reference; Finish lets go.
  self_ = shared_from_this();
  tcs_.emplace();
  root_ = &root;
  root.SetDialog(this);
  root.AddOverlay(self_, {}, true);
  Focus();
  Opened(this);
  return tcs_->GetTask();
}
void ContentDialog::Finish(ContentDialogResult r) {
  // root_ is the open flag; clearing it first makes nested calls return.
  if (!root_) return;
  UIRoot* root = root_;
  root_ = nullptr;
  root->SetDialog(nullptr);
  // Keeps the dialog alive to the end of this method, after self_ and the overlay let go.
  auto keep = self_;
  self_.reset();
  root->RemoveOverlay(this);
  // Taken out of the member first, because completing the task can resume code that shows the
  // dialog again.
  auto tcs = std::move(tcs_);
  tcs_.reset();
  Closed(this);
  if (tcs) tcs->SetResult(r);
}
void ContentDialog::Hide() { Finish(ContentDialogResult::None); }
void ContentDialog::PressButton(ContentDialogResult which) {
  if (!root_) return;
  ContentDialogButtonClickEventArgs a;
  if (which == ContentDialogResult::Primary) {
    if (PrimaryButtonText.empty() || !IsPrimaryButtonEnabled) return;
    PrimaryButtonClick(this, a);
  } else if (which == ContentDialogResult::Secondary) {
    if (SecondaryButtonText.empty() || !IsSecondaryButtonEnabled) return;
    SecondaryButtonClick(this, a);
  } else {
    // Needs no button text, so Escape closes a dialog without a close button as well.
    CloseButtonClick(this, a);
  }
  // A click handler can set Cancel to keep the dialog open.
  if (!a.Cancel) Finish(which);
}
void ContentDialog::OnKeyDown(KeyRoutedEventArgs& e) {
  if (!root_) return;
  if (e.Key == VirtualKey::Escape || e.Key == VirtualKey::GoBack) {
    e.Handled = true;
    PressButton(ContentDialogResult::None);
  } else if (e.Key == VirtualKey::Enter) {
    e.Handled = true;
    if (DefaultButton == ContentDialogButton::Primary) PressButton(ContentDialogResult::Primary);
    else if (DefaultButton == ContentDialogButton::Secondary) PressButton(ContentDialogResult::Secondary);
    else if (DefaultButton == ContentDialogButton::Close) PressButton(ContentDialogResult::None);
  }
}
Rect ContentDialog::PanelRect() const { return PanelRectIn(RenderSize()); }
Rect ContentDialog::PanelRectIn(Size size) const {
  double w = std::clamp(size.Width - 40, 320.0, 548.0);
  double contentH = Content() ? Content()->DesiredSize().Height : 0;
  // Rows from top to bottom: margin, 32 row, gap, content, gap, 32 button row, margin. Content 100
  // high gives 248; in 1000 by 600 the panel is 548 wide at (226, 176).
  double h = 24 + 32 + 12 + contentH + 24 + 32 + 24;
  return {(size.Width - w) / 2, (size.Height - h) / 2, w, h};
}
std::vector<ContentDialog::ButtonBox> ContentDialog::Buttons() const {
  std::vector<ButtonBox> v;
  if (!PrimaryButtonText.empty()) v.push_back({ContentDialogResult::Primary, PrimaryButtonText, {}});
  if (!SecondaryButtonText.empty()) v.push_back({ContentDialogResult::Secondary, SecondaryButtonText, {}});
  if (!CloseButtonText.empty()) v.push_back({ContentDialogResult::None, CloseButtonText, {}});
  Rect p = PanelRect();
  // No buttons would mean dividing by zero below.
  if (v.empty()) return v;
  // Equal shares of the width inside the 24 margins: 548 wide with two buttons gives (548 - 48 -
  // 8) / 2 = 246.
  double gap = 8, w = (p.Width - 48 - gap * double(v.size() - 1)) / double(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i].Box = {p.X + 24 + double(i) * (w + gap), p.Bottom() - 24 - 32, w, 32};
  return v;
}
void ContentDialog::OnPointerReleased(PointerRoutedEventArgs& e) {
  Point p = e.GetPosition(this);
  for (auto& b : Buttons())
    if (b.Box.Contains(p)) {
      e.Handled = true;
      PressButton(b.Result);
      return;
    }
}
Size ContentDialog::MeasureOverride(Size available) {
  if (auto* c = Content()) c->Measure({std::min(available.Width, 548.0) - 48, available.Height});
  return available;
}
Size ContentDialog::ArrangeOverride(Size finalSize) {
  if (auto* c = Content()) {
    // The size being arranged, not the last one (the first arrange has none yet).
    Rect p = PanelRectIn(finalSize);
    c->Arrange({p.X + 24, p.Y + 24 + 32 + 12, p.Width - 48, c->DesiredSize().Height});
  }
  return finalSize;
}

// ----- tool tips -----
void ToolTipService::SetToolTip(UIElement* e, const std::wstring& text) { e->AttachedProps().ToolTip = text; }
std::wstring ToolTipService::GetToolTip(const UIElement* e) { return e->AttachedProps().ToolTip; }

}  // namespace vp::ui
