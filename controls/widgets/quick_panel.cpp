/*
 * Implements a nine-button panel used in one press-slide-release movement, and a single button
 * that times out. Each quick button captures the pointer while lit and lets go at its edge, so
 * that the neighbour can take over. Its highlight and activation callbacks go to the panel, which
 * sets the caption, collapses itself and passes the chosen index on. The panel's buttons and
 * captions both draw on PopMenuBtns, so Refresh must follow a change of that setting. The single
 * button is run by its timeout storyboard, which hides it on completion.
 */
#include "controls/widgets/quick_panel.h"

#include "controls/commandbar/command_table.h"
#include "controls/commandbar/layout_store.h"
#include "platform/ui/resources.h"
#include "services/ui_sound.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;

namespace {
constexpr Color kIdleBackground{160, 200, 200, 200};
constexpr Color kGlyphColour{255, 24, 24, 28};
}  // namespace

// ---- UcQuickButton

UcQuickButton::UcQuickButton() {
  // The accent is read once, so a button keeps the colour of the theme in force when it was made.
  accent_ = ThemeColors::For(CurrentTheme()).Accent;
  root_ = vp::MakeRef<Grid>();
  root_->SetBackground(kTransparent);
  background_ = vp::MakeRef<Grid>();
  background_->SetBackground(kIdleBackground);
  glyph_ = vp::MakeRef<TextBlock>(L" ");
  glyph_->SetHorizontalAlignment(HorizontalAlignment::Center);
  glyph_->SetVerticalAlignment(VerticalAlignment::Center);
  glyph_->Foreground = kGlyphColour;
  // Input passes through the glyph to root_, where the handlers are.
  glyph_->SetIsHitTestVisible(false);
  if (ApiContractPresent(3)) {
    backdrop_ = vp::MakeRef<UcBackDrop>();
    // Index 0 puts the backdrop beneath the glyph.
    background_->Children().InsertAt(0, backdrop_);
    backdrop_->Apply({0.0f, 0xFFFFFFFF, false, 10.0f, 0.5f, 0xFF000000});
  }
  background_->Children().Append(glyph_);
  root_->Children().Append(background_);
  SetContent(root_);

  root_->PointerPressed.Add([this](UIElement*, PointerRoutedEventArgs& e) {
    Take(e.Pointer);
    Highlight();
  });
  root_->PointerEntered.Add([this](UIElement*, PointerRoutedEventArgs& e) {
    // Mere hovering does not light a button; the pointer has to arrive pressed.
    if (!e.Pointer.IsInContact) return;
    Take(e.Pointer);
    Highlight();
  });
  root_->PointerMoved.Add([this](UIElement*, PointerRoutedEventArgs& e) {
    const Point p = e.GetPosition(this);
    if (captured_) {
      // A captured pointer keeps reporting here after it has left, so the edge is tested by
      // position. Moving to X = 60 releases the capture and the neighbour can light up. At exactly
      // 1 or 59 neither this test nor Inside() holds, so the state stays as it is.
      if (p.X < kInnerMin || p.Y < kInnerMin || p.X > kInnerMax || p.Y > kInnerMax) {
        Drop(e.Pointer);
        Unhighlight();
      }
    } else if (Inside(p) && e.Pointer.IsInContact) {
      Take(e.Pointer);
      Highlight();
    }
  });
  root_->PointerExited.Add([this](UIElement*, PointerRoutedEventArgs& e) {
    Drop(e.Pointer);
    Unhighlight();
  });
  // A release runs the button the pointer lit (pressed on it or slid onto it);
  // the release of the press that opened the panel under a resting pointer
  // (a right click, a long press let go where it began) runs nothing, so the
  // panel stays open for a choice.
  root_->PointerReleased.Add([this](UIElement*, PointerRoutedEventArgs&) {
    const bool chosen = highlighted_;
    if (chosen && OnActivate) OnActivate(index_);
    // Runs after the activation too, so the button is grey and the caption empty when the panel
    // next opens.
    Unhighlight();
  });
  // The highlight is left alone, so a release that still arrives finds the button lit.
  root_->PointerCaptureLost.Add([this](UIElement*, PointerRoutedEventArgs&) { captured_ = false; });
}

bool UcQuickButton::Inside(Point p) const {
  return p.X > kInnerMin && p.X < kInnerMax && p.Y > kInnerMin && p.Y < kInnerMax;
}

// CapturePointer stands first so that it is called even when captured_ is already true; a failed
// attempt then does not erase an earlier capture.
void UcQuickButton::Take(const Pointer& p) { captured_ = root_->CapturePointer(p) || captured_; }

void UcQuickButton::Drop(const Pointer& p) {
  if (captured_) root_->ReleasePointerCapture(p);
  captured_ = false;
}

void UcQuickButton::SetCommand(int index, std::uint32_t commandId) {
  // The index is what the callbacks report and also sets the pitch of the click tone.
  index_ = index;
  commandId_ = commandId;
  const CustomButtonCommand record = FindCustomButtonCommand(commandId);
  glyph_->SetText(GlyphDisplayText(record));
  glyph_->Style.FontSize = record.fontSize;
  glyph_->Style.FontFamily = GetGlyphFontFamily(record.glyphKind);
  // Called last, when the text and both font fields are in place.
  glyph_->Changed();
}

void UcQuickButton::Highlight() {
  highlighted_ = true;
  background_->SetBackground(accent_);
  if (OnHighlight) OnHighlight(index_);
  // The ratio rises from 2.1 for index 0 to 2.9 for index 8.
  vp::PlayUISound(&vp::TouchSoundFlag, L"aud/di.wav", 2.1f + 0.1f * static_cast<float>(index_), 0.0f, 0.35f);
}

// Sends -1 even if the button was not lit, so a listener must accept repeated ends.
void UcQuickButton::Unhighlight() {
  highlighted_ = false;
  background_->SetBackground(kIdleBackground);
  if (OnHighlight) OnHighlight(-1);
}

// ---- UcQuickPanel

UcQuickPanel::UcQuickPanel() {
  SetWidth(kSide);
  SetHeight(kSide);
  grid_ = vp::MakeRef<Grid>();
  grid_->SetBackground(kTransparent);
  for (int i = 0; i < 3; ++i) {
    grid_->RowDefinitions().push_back(RowDefinition{GridLength::Star()});
    grid_->ColumnDefinitions().push_back(ColumnDefinition{GridLength::Star()});
  }
  for (int i = 0; i < 9; ++i) {
    auto b = vp::MakeRef<UcQuickButton>();
    b->SetHorizontalAlignment(HorizontalAlignment::Stretch);
    b->SetVerticalAlignment(VerticalAlignment::Stretch);
    // A cell is 198 / 3 = 66 wide; less 3 on each side that leaves 60, the kSize on which the 1 to
    // 59 bounds rest. Change the side, the margin and the bounds together.
    b->SetMargin(Thickness(3));
    // PopMenuBtns must hold at least nine entries, in row order.
    b->SetCommand(i, CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(i)]);
    // Index 5 gives column 2 and row 1, and so the tag "[2,1]", column first.
    const int column = i % 3, row = i / 3;
    b->Tag = std::make_shared<std::wstring>(L"[" + std::to_wstring(column) + L"," + std::to_wstring(row) + L"]");
    b->OnActivate = [this](int index) { Activate(index); };
    b->OnHighlight = [this](int index) { UpdateCaption(index); };
    grid_->Children().Append(b);
    Grid::SetColumn(b.get(), column);
    Grid::SetRow(b.get(), row);
    buttons_[static_cast<std::size_t>(i)] = b;
  }
  // The caption and its shadow sit under the grid and take no input.
  auto captionHost = vp::MakeRef<Grid>();
  captionHost->SetIsHitTestVisible(false);
  captionHost->SetVerticalAlignment(VerticalAlignment::Bottom);
  auto down = vp::MakeRef<TranslateTransform>();
  // A render transform moves only the drawing, so the caption appears below the panel without
  // adding to its height.
  down->Y = 34;
  captionHost->SetRenderTransform(down);
  captionShadow_ = vp::MakeRef<TextBlock>();
  captionShadow_->Foreground = Color{255, 0, 0, 0};
  // The opposite margins shift the shadow one unit right and down without changing the space it is
  // given.
  captionShadow_->SetMargin(Thickness(1, 1, -1, -1));
  caption_ = vp::MakeRef<TextBlock>();
  caption_->Foreground = Color{255, 255, 255, 255};
  for (auto* t : {captionShadow_.get(), caption_.get()}) {
    t->Style.FontSize = 16;
    t->Style.FontWeight = 600;
    t->SetHorizontalAlignment(HorizontalAlignment::Center);
  }
  // The shadow is added first so that the caption is drawn over it.
  captionHost->Children().Append(captionShadow_);
  captionHost->Children().Append(caption_);
  auto outer = vp::MakeRef<Grid>();
  outer->Children().Append(grid_);
  outer->Children().Append(captionHost);
  SetContent(outer);

  show_ = vp::MakeRef<Storyboard>();
  auto fade = vp::MakeRef<DoubleAnimation>();
  fade->Target = TargetProperty(grid_, "Opacity");
  fade->From = 0.0;
  fade->To = 1.0;
  fade->Duration = 150;
  show_->Children.push_back(fade);

  PointerExited.Add([this](UIElement*, PointerRoutedEventArgs& e) {
    const Point p = e.GetPosition(this);
    // An exit reported at a point still inside the bounds is ignored: (100, 190) keeps the panel
    // open, (100, 3) closes it.
    if (p.X > kExitMin && p.X < kExitMax && p.Y > kExitMin && p.Y < kExitMax) return;
    SetVisibility(Visibility::Collapsed);
    // Without contact the panel closes silently; OnExit is kept for a pointer that slid out while
    // pressed.
    if (e.Pointer.IsInContact && OnExit) OnExit(0);
  });
}

void UcQuickPanel::Activate(int index) {
  // A release that arrives after the panel has closed must not run a command.
  if (GetVisibility() == Visibility::Collapsed) return;
  // Collapsed before the callback, so the handler already finds the panel gone.
  SetVisibility(Visibility::Collapsed);
  if (OnActivate) OnActivate(index);
}

void UcQuickPanel::UpdateCaption(int index) {
  std::wstring text;
  // The -1 of an ended highlight falls through with empty text and clears both blocks.
  if (index >= 0 && index < 9)
    text = GetLocalizedString(FindCustomButtonCommand(CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(index)]).key);
  caption_->SetText(text);
  captionShadow_->SetText(text);
}

void UcQuickPanel::Refresh() {
  for (int i = 0; i < 9; ++i) buttons_[static_cast<std::size_t>(i)]->SetCommand(i, CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(i)]);
}

// Starts the fade and the light but does not make the panel visible; the caller has to do that.
void UcQuickPanel::ShowAnimated() {
  // Hides the grid at once, so it is not seen at full opacity before the fade begins.
  grid_->SetOpacity(0);
  show_->Begin();
  if (!ApiContractPresent(3)) return;
  const bool cursorLight = Common::WindowGlobalData::GetForCurrentWindow()->CursorLight;
  // Before the first layout the actual size is 0, so kSide stands in and the centre is (99, 99).
  const double w = ActualWidth() > 0 ? ActualWidth() : kSide, h = ActualHeight() > 0 ? ActualHeight() : kSide;
  const std::array<float, 2> centre{static_cast<float>(w / 2), static_cast<float>(h / 2)};
  // An existing light is reused. It is dimmed while the page's cursor light is on, and otherwise
  // gets the same 0.5 and 1.0 it is created with.
  if (light_) {
    if (cursorLight)
      light_->SetLevels(0.1f, 0.2f);
    else
      light_->SetLevels(0.5f, 1.0f);
    light_->SetLightPosition(centre);
    return;
  }
  if (cursorLight) return;  // the page's own light is on: no second one
  light_ = std::make_unique<UIFXParent>(grid_, 0.5f, 1.0f, 150.0f);
  light_->SetLightPosition(centre);
  // Done once, when the light is made: Refresh changes the buttons' commands but keeps the same
  // background elements.
  for (auto& b : buttons_) light_->Start(std::static_pointer_cast<UIElement>(b->BackgroundGrid().shared_from_this()));
}

// ---- UcPopButton

UcPopButton::UcPopButton() {
  // SetShown places the control by its margin, which works as a position only with left and top
  // alignment.
  SetHorizontalAlignment(HorizontalAlignment::Left);
  SetVerticalAlignment(VerticalAlignment::Top);
  root_ = vp::MakeRef<Grid>();
  heightElement_ = vp::MakeRef<Grid>();
  heightElement_->SetWidth(64);
  heightElement_->SetHeight(64);
  button_ = vp::MakeRef<Button>();
  button_->SetHorizontalAlignment(HorizontalAlignment::Left);
  button_->SetVerticalAlignment(VerticalAlignment::Top);
  button_->Padding = Thickness(0);
  button_->Background = Color{200, 40, 44, 52};
  const CustomButtonCommand record = FindCustomButtonCommand(CBCommandEnum::WavAmp);
  auto glyph = vp::MakeRef<TextBlock>(GlyphDisplayText(record));
  glyph->Style.FontFamily = GetGlyphFontFamily(record.glyphKind);
  glyph->Style.FontSize = record.fontSize;
  glyph->Foreground = Color{255, 255, 255, 255};
  glyph->SetHorizontalAlignment(HorizontalAlignment::Center);
  glyph->SetVerticalAlignment(VerticalAlignment::Center);
  heightElement_->Children().Append(glyph);
  button_->SetContent(heightElement_);
  hint_ = vp::MakeRef<TextBlock>(GetLocalizedString(L"cb_WavAmp"));
  hint_->Foreground = Color{255, 255, 255, 255};
  hint_->SetVerticalAlignment(VerticalAlignment::Center);
  // The left margin clears the 64-wide button and leaves a gap of 8.
  hint_->SetMargin(Thickness(72, 20, 0, 0));
  hint_->SetVisibility(Visibility::Collapsed);
  hint_->SetIsHitTestVisible(false);
  root_->Children().Append(button_);
  root_->Children().Append(hint_);
  SetContent(root_);

  timeout_ = vp::MakeRef<Storyboard>();
  auto fade = vp::MakeRef<DoubleAnimationUsingKeyFrames>();
  fade->Target = TargetProperty(button_, "Opacity");
  // Opacity holds at 1 until 2500 ms, then falls to 0 at 3000 ms.
  fade->KeyFrames = {{0, 1}, {kHoldMs, 1}, {kHoldMs + kFadeMs, 0}};
  timeout_->Children.push_back(fade);
  hintBoard_ = vp::MakeRef<Storyboard>();
  auto blink = vp::MakeRef<DoubleAnimation>();
  blink->Target = TargetProperty(hint_, "Opacity");
  blink->From = 0.4;
  blink->To = 1.0;
  blink->Duration = 400;
  // Each repeat runs up and back, so the blink lasts 3 x 800 = 2400 ms, just within the hold time.
  blink->AutoReverse = true;
  blink->RepeatCount = 3;
  hintBoard_->Children.push_back(blink);

  timeout_->Completed.Add([this](Storyboard*) { SetShown(false, {}, false); });
  button_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // Called before hiding, so the handler still finds the button shown.
    if (OnClick) OnClick();
    SetShown(false, {}, false);
  });
  // Hovering freezes the timeout where it stands, even part way through the fade, and leaving
  // continues with the time that remains.
  button_->PointerEntered.Add([this](UIElement*, PointerRoutedEventArgs&) { timeout_->Pause(); });
  button_->PointerExited.Add([this](UIElement*, PointerRoutedEventArgs&) { timeout_->Resume(); });
  SetVisibility(Visibility::Collapsed);
}

void UcPopButton::SetShown(bool show, Point point, bool showHint) {
  if (!show) {
    hint_->SetVisibility(Visibility::Collapsed);
    hintBoard_->Stop();
    timeout_->Stop();
    SetVisibility(Visibility::Collapsed);
    return;
  }
  // Undoes the 0 that a finished fade may have left.
  button_->SetOpacity(1);
  const double w = button_->ActualWidth() > 0 ? button_->ActualWidth() : heightElement_->Width();
  const double h = heightElement_->ActualHeight() > 0 ? heightElement_->ActualHeight() : heightElement_->Height();
  // For a 64 x 64 button and the point (400, 300) the left edge is 400 - 32 - 60 = 308 and the top
  // is 300 - 32 = 268, so the button ends 28 to the left of the point.
  SetMargin(Thickness(point.X - w / 2 - 60, point.Y - h / 2, 0, 0));
  SetVisibility(Visibility::Visible);
  if (showHint) {
    hint_->SetVisibility(Visibility::Visible);
    hintBoard_->Begin();
  }
  // Begins the timeout from the start, so showing the button again gives it the full hold time.
  timeout_->Begin();
}

}  // namespace Quenda
