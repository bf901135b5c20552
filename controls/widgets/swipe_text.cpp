/*
 * Builds and feeds a small text overlay: a glyph or heading line, a value with its unit between
 * two direction arrows, and two detail lines, all on a translucent rounded panel. Texts go through
 * SetRuns, which remembers value and unit so that a font size change can rebuild them. ShowSeek,
 * ShowVolume and ShowPercent also stop a running fade and set the length of the next one, but
 * Animate has to be called to start it. When the fade completes the control collapses itself;
 * nothing here makes it visible again, so its owner must do that.
 */
#include "controls/widgets/swipe_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "controls/commandbar/command_table.h"
#include "controls/commandbar/layout_store.h"
#include "controls/common/glyph.h"
#include "platform/ui/resources.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {

// Fade lengths arrive in 100-ns ticks while the animation counts milliseconds: 5000000 ticks /
// 10000 = 500 ms.
constexpr double kTicksPerMs = 10000.0;

std::wstring Glyph(char32_t designed) { return Controls::IconGlyphText(std::wstring(1, wchar_t(designed))); }

// Casting not-a-number or a double outside the target range is undefined in C++, so NaN becomes 0
// and the rest is clamped first. Values in range lose their fraction toward zero: 12.7 gives 12
// and -12.7 gives -12.
std::int32_t ToInt32(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, double(std::numeric_limits<std::int32_t>::min()), double(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(v);
}

Ref<TextBlock> Line(double size, Color colour) {
  auto t = vp::MakeRef<TextBlock>();
  t->Style.FontSize = size;
  t->Foreground = colour;
  t->SetHorizontalAlignment(HorizontalAlignment::Center);
  t->SetIsHitTestVisible(false);
  return t;
}

}  // namespace

const std::wstring& UcSwipeText::SideGestureLabel(int index) {
  // Built once; C++ makes the first initialisation safe against two callers.
  static const std::array<std::wstring, 8> labels{L"L←", L"L↑", L"L→", L"L↓", L"R←", L"R↑", L"R→", L"R↓"};
  // The clamp turns an out-of-range index into the nearest end label instead of reading past the
  // array.
  return labels[static_cast<std::size_t>(std::clamp(index, 0, 7))];
}

UcSwipeText::UcSwipeText() {
  SetHorizontalAlignment(HorizontalAlignment::Center);
  SetVerticalAlignment(VerticalAlignment::Center);
  SetIsHitTestVisible(false);
  const Color white{255, 255, 255, 255};
  auto stack = vp::MakeRef<StackPanel>();
  stack->SetSpacing(2);
  main_ = Line(fontSize_, white);
  main_->Style.FontFamily = kIconFontFamily;
  auto valueRow = vp::MakeRef<Grid>();
  // Auto-sized columns give a collapsed arrow's width back, so the row stays centred around what
  // is left. The backward arrow needs no column call because column 0 is the default.
  valueRow->ColumnDefinitions() = {ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Auto()},
                                   ColumnDefinition{GridLength::Auto()}};
  valueRow->SetHorizontalAlignment(HorizontalAlignment::Center);
  backward_ = Line(28, white);
  backward_->SetText(L"◀◀");
  backward_->SetVerticalAlignment(VerticalAlignment::Center);
  backward_->SetMargin(Thickness(0, 0, 10, 0));
  valueLine_ = Line(fontSize_, white);
  forward_ = Line(28, white);
  forward_->SetText(L"▶▶");
  forward_->SetVerticalAlignment(VerticalAlignment::Center);
  forward_->SetMargin(Thickness(10, 0, 0, 0));
  Grid::SetColumn(valueLine_.get(), 1);
  Grid::SetColumn(forward_.get(), 2);
  for (auto& t : {backward_, valueLine_, forward_}) valueRow->Children().Append(t);
  backward_->SetVisibility(Visibility::Collapsed);
  forward_->SetVisibility(Visibility::Collapsed);
  detail1_ = Line(18, white);
  detail1_->Style.FontFamily = "DejaVu Sans Mono";
  detail2_ = Line(18, Color{255, 210, 210, 210});
  detail2_->Style.FontFamily = "DejaVu Sans Mono";
  detail1_->SetVisibility(Visibility::Collapsed);
  detail2_->SetVisibility(Visibility::Collapsed);
  stack->Children().Append(main_);
  stack->Children().Append(valueRow);
  stack->Children().Append(detail1_);
  stack->Children().Append(detail2_);
  auto shade = vp::MakeRef<Border>();
  shade->Background = Color{110, 0, 0, 0};
  shade->CornerRadius = CornerRadius(10);
  shade->Padding = Thickness(24, 12);
  shade->SetChild(stack);
  SetContent(shade);

  fade_ = vp::MakeRef<Storyboard>();
  fadeAnimation_ = vp::MakeRef<DoubleAnimation>();
  // The fade runs on the panel's opacity, not the control's own; the control's visibility changes
  // separately, in the Completed handler.
  fadeAnimation_->Target = TargetProperty(std::static_pointer_cast<UIElement>(shade), "Opacity");
  fadeAnimation_->From = 1.0;
  fadeAnimation_->To = 0.0;
  fadeAnimation_->Duration = 500;
  fade_->Children.push_back(fadeAnimation_);
  // The handler captures a bare this, so the storyboard must not run on after the control is
  // destroyed.
  fade_->Completed.Add([this](Storyboard*) { SetVisibility(Visibility::Collapsed); });
}

std::wstring UcSwipeText::ValueRun() const { return value_; }
std::wstring UcSwipeText::UnitRun() const { return unit_; }
double UcSwipeText::FadeDurationMs() const { return fadeAnimation_->Duration.value_or(0); }

// Rebuilds both runs from scratch and keeps the strings, which SetFontSize passes in again later.
void UcSwipeText::SetRuns(const std::wstring& value, const std::wstring& unit) {
  value_ = value;
  unit_ = unit;
  auto& runs = valueLine_->Inlines();
  runs.clear();
  runs.push_back(Run{value});
  Run u{unit};
  // The unit has its own absolute size, half of the value's: 20 beside the default 40. It does not
  // follow the line's style, so a new font size needs new runs.
  u.FontSize = fontSize_ * 0.5;
  runs.push_back(u);
}

void UcSwipeText::SetFadeTicks(std::int64_t ticks) { fadeAnimation_->Duration = double(ticks) / kTicksPerMs; }

void UcSwipeText::ShowText(const std::wstring& main, const std::wstring& value, const std::wstring& unit) {
  main_->SetText(Controls::IconGlyphText(main));
  SetRuns(value, unit);
  backward_->SetVisibility(Visibility::Collapsed);
  forward_->SetVisibility(Visibility::Collapsed);
  detail2_->SetVisibility(Visibility::Collapsed);
}

// The second text is stored while its line is collapsed; of the Show methods, ShowSeek is the one
// that makes that line visible. The first line's visibility is left alone.
void UcSwipeText::SetDetailTexts(const std::wstring& first, const std::wstring& second) {
  backward_->SetVisibility(Visibility::Collapsed);
  forward_->SetVisibility(Visibility::Collapsed);
  detail2_->SetVisibility(Visibility::Collapsed);
  detail1_->SetText(first);
  detail2_->SetText(second);
}

void UcSwipeText::SetFontSize(float size) {
  fontSize_ = size;
  valueLine_->Style.FontSize = size;
  main_->Style.FontSize = size;
  SetRuns(value_, unit_);
  main_->Changed();
}

void UcSwipeText::Animate(bool start, std::int64_t duration) {
  if (!start) {
    fade_->Stop();
    return;
  }
  fade_->Begin();
  // A duration of 10 ticks or less keeps the length set earlier, for example the 500 ms from
  // ShowSeek.
  if (duration > 10) SetFadeTicks(duration);
}

std::wstring UcSwipeText::PercentText(std::int64_t position, std::int64_t duration) const {
  if (duration <= 0) return {};
  wchar_t buf[32];
  // Adding 0.5 before the truncation rounds to the nearest whole percent: 2 of 3 gives 66.67 + 0.5
  // = 67.17, printed as 67. The division is done in double, so large tick counts times 100 cannot
  // overflow 64 bits.
  std::swprintf(buf, 32, L" %3d%%", ToInt32(double(position) * 100.0 / double(duration) + 0.5));
  return buf;
}

void UcSwipeText::ShowSeek(std::int64_t current, double offsetSeconds, std::int64_t target, std::int64_t duration,
                           bool atLimit) {
  const std::wstring unit = atLimit ? L"s !!!" : L"s";
  // The sign comes from the untruncated offset: 0.4 s reads "+0", exactly 0 reads "0", and
  // negative numbers bring their own minus.
  const std::wstring offset = (offsetSeconds > 0 ? L"+" : L"") + std::to_wstring(ToInt32(offsetSeconds));
  main_->SetText(Glyph(kSeekGlyph));
  SetRuns(offset, unit);
  backward_->SetVisibility(offsetSeconds < 0 ? Visibility::Visible : Visibility::Collapsed);
  // An offset of exactly 0 counts as forward, so one arrow is visible in every case.
  forward_->SetVisibility(offsetSeconds < 0 ? Visibility::Collapsed : Visibility::Visible);
  // A seek past the start would give a negative time, so the target shown stops at 0.
  const std::int64_t to = std::max<std::int64_t>(target, 0);
  detail1_->SetText(FormatDurationString(current, false) + PercentText(current, duration));
  detail2_->SetText(FormatDurationString(to, false) + PercentText(to, duration));
  detail1_->SetVisibility(Visibility::Visible);
  detail2_->SetVisibility(Visibility::Visible);
  fade_->Stop();
  SetFadeTicks(5000000);
}

void UcSwipeText::ShowSideGesture(int index) {
  if (index < 0 || index > 7) return;  // no such gesture: the table has eight labels
  fade_->Stop();
  SetRuns(SideGestureLabel(index), unit_);
  // The gesture's slot in the settings names a command; the command's key then selects the
  // localized text for the first detail line.
  const CustomButtonCommand record =
      FindCustomButtonCommand(CbGestureSettings.SideGestures[static_cast<std::size_t>(index)]);
  detail1_->SetText(GetLocalizedString(record.key));
}

void UcSwipeText::ShowVolume(double volume, std::int32_t fadeMs) {
  fade_->Stop();
  std::wstring text;
  // The order of these tests matters. Negative and tiny volumes read "0", which also keeps them
  // away from exponent notation. Not-a-number fails every comparison, so the negated test below
  // catches it. Values from 99.5 up to the limit read "100".
  if (volume < 0.005) {
    text = L"0";
  } else if (!(volume < 100.5)) {  // also not-a-number
    throw std::invalid_argument("wrong vol value");
  } else if (volume >= 99.5) {
    text = L"100";
  } else {
    wchar_t buf[32];
    // Two significant digits: 7.34 prints "7.3" and 45.6 prints "46". From 99.5 on this format
    // would print "1e+02", hence the branch above.
    std::swprintf(buf, 32, L"%.2g", volume);
    text = buf;
  }
  // Widened before the multiplication, since a 32-bit product would overflow above about 214
  // seconds.
  SetFadeTicks(std::int64_t(fadeMs) * 10000);
  main_->SetText(Glyph(kVolumeGlyph));
  SetRuns(text, L"%");
  SetDetailTexts(L"", L"");
}

void UcSwipeText::ShowPercent(std::int32_t value) {
  fade_->Stop();
  // 3000000 ticks make a fade of 300 ms.
  SetFadeTicks(3000000);
  main_->SetText(Glyph(kPercentGlyph));
  SetRuns(std::to_wstring(value), L"%");
  SetDetailTexts(L"", L"");
}

}  // namespace Quenda
