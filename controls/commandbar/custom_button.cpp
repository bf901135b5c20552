/*
 * Draws one command as a button: a glyph over a dark copy of itself that serves as its shadow,
 * both in a grid inside a transparent button. SetCommand creates the two text blocks, so the calls
 * that change the glyph's text, size or colour do nothing before it. Glyph and shadow must always
 * get the same text and style, or the shadow no longer lines up. A click reports the command id
 * first and then opens the flyout, if there is one.
 */
#include "controls/commandbar/custom_button.h"

#include <algorithm>

#include "controls/common/glyph.h"
#include "controls/common/tooltip_offset.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;

UcCustomButton::UcCustomButton(std::shared_ptr<UcCustomButtonPanel> owner) : owner_(std::move(owner)) {
  button_ = vp::MakeRef<Button>();
  button_->Padding = Thickness(0);
  button_->Background = kTransparent;
  button_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  button_->SetVerticalAlignment(VerticalAlignment::Stretch);
  grid_ = vp::MakeRef<Grid>();
  button_->SetContent(grid_);
  if (!ApiContractPresent(5)) button_->IsTabStop = false;
  // The flyout is read after Click has run, so a handler that sets or clears it affects this same
  // click.
  button_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    if (Click) Click(static_cast<CBCommandEnum>(command_.id));
    if (flyout_) flyout_->ShowAt(button_.get());
  });
  SetContent(button_);
}

// Takes its size from the record, so the record should be one whose width and height are already
// filled in.
void UcCustomButton::SetCommand(const CustomButtonCommand& record) {
  command_ = record;
  SetWidth(record.width);
  SetHeight(record.height);
  TextStyle style;
  style.FontFamily = GetGlyphFontFamily(record.glyphKind);
  style.FontSize = record.fontSize;
  style.Alignment = TextAlignment::Center;
  const std::wstring text = GlyphDisplayText(record);
  glyph_ = vp::MakeRef<TextBlock>(text);
  glyph_->Style = style;
  glyph_->Foreground = Color{255, 255, 255, 255};
  shadow_ = vp::MakeRef<TextBlock>(text);
  shadow_->Style = style;
  // Equal and opposite margins shift the centred shadow by 1 right and 1 down without changing its
  // size.
  shadow_->SetMargin(Thickness(1, 1, -1, -1));
  shadow_->Foreground = Color{255, 32, 32, 32};
  for (auto* t : {shadow_.get(), glyph_.get()}) {
    t->SetHorizontalAlignment(HorizontalAlignment::Center);
    t->SetVerticalAlignment(VerticalAlignment::Center);
  }
  // The shadow goes in first so that the glyph is drawn on top of it.
  grid_->Children().Append(shadow_);
  grid_->Children().Append(glyph_);
  // Must follow the creation of both blocks and the storing of the record, since the fitting reads
  // all three.
  if (record.glyphKind != 0) FitTextGlyph();
  ToolTipService::SetToolTip(button_.get(), GetLocalizedString(record.key));
  Controls::SetToolTipVerticalOffset(*button_, kToolTipVerticalOffset);
}

void UcCustomButton::SetGlyphText(const std::wstring& designed) {
  const std::wstring text = command_.glyphKind == 0 ? Controls::IconGlyphText(designed) : designed;
  if (glyph_) glyph_->SetText(text);
  if (shadow_) shadow_->SetText(text);
  if (command_.glyphKind != 0) FitTextGlyph();
}

// A text glyph (the decoder switch's "Software decoding") fits its button: it
// wraps at words and its font shrinks until it does, to 8 at the least.
void UcCustomButton::FitTextGlyph() {
  if (!glyph_ || !shadow_) return;
  constexpr double kInset = 4, kSmallest = 8;
  const double w = command_.width > kInset ? command_.width - kInset : 0;
  const double h = command_.height > kInset ? command_.height - kInset : 0;
  TextStyle style = glyph_->Style;
  // Starts from the record's size, not the current one, so a shorter text set later can grow back.
  style.FontSize = command_.fontSize;
  style.Wrapping = TextWrapping::WrapWholeWords;
  const std::wstring text = glyph_->Text();
  auto fits = [&] {
    TextStyle line = style;
    line.Wrapping = TextWrapping::NoWrap;
    // Each word on a line of its own fits the width; all lines fit the height.
    std::size_t start = 0;
    // For "Software decoding" this measures "Software" (0 to 8), then "decoding" (9 to 17); start
    // becomes 18 and the loop ends. Without this check a single word wider than the button could
    // pass the height test.
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find(L' ', start), text.size());
      if (MeasureText(text.substr(start, end - start), line).Width > w) return false;
      start = end + 1;
    }
    return MeasureText(text, style, w).Height <= h;
  };
  while (style.FontSize > kSmallest && !fits()) style.FontSize -= 1;
  glyph_->Style = style;
  shadow_->Style = style;
  glyph_->Changed();
  shadow_->Changed();
}

// The storyboard is built on the first switch-on and reused; switching off before that does
// nothing. It fades the grid, so glyph and shadow blink together.
void UcCustomButton::SetBlinking(bool on) {
  if (on && !blink_) {
    blink_ = vp::MakeRef<Storyboard>();
    blink_->MinStepMs = 100;  // a cue that runs for as long as the window does
    auto anim = vp::MakeRef<DoubleAnimation>();
    anim->Target = TargetProperty(grid_, "Opacity");
    anim->From = 0.2;
    anim->To = 1.0;
    anim->Duration = 500;
    anim->AutoReverse = true;
    anim->RepeatCount = kInf;
    blink_->Children.push_back(anim);
  }
  if (!blink_) return;
  if (on)
    blink_->Begin();
  else
    blink_->Stop();
}

void UcCustomButton::SetGlyphScale(double factor) {
  if (!glyph_) return;
  // Scales the record's size, so calls do not add up: at 28, a factor of 1.5 gives 42 and a later
  // 1 gives 28 again.
  glyph_->Style.FontSize = command_.fontSize * factor;
  glyph_->Changed();
  shadow_->Style.FontSize = glyph_->Style.FontSize;
  shadow_->Changed();
}

// A null pointer removes the flyout; the click then only reports the command.
void UcCustomButton::SetFlyout(std::shared_ptr<FlyoutBase> flyout) { flyout_ = std::move(flyout); }

// Colours the glyph alone; the shadow stays dark. SetCommand starts again with white, so set the
// colour after it.
void UcCustomButton::SetGlyphColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (!glyph_) return;
  glyph_->Foreground = Color{255, r, g, b};
  glyph_->InvalidateVisual();
}

}  // namespace Quenda
