/*
 * Builds two composite controls around the UI layer's Slider and formats the text of a band
 * slider's thumb. In both, the inner slider holds the value and range, and the accessors pass
 * straight through to it. A change reaches the title slider's owner through a callback after the
 * value text is refreshed, and the band slider's owner through a weak pointer and a change kind,
 * without the value. S2Formatter comes into play when the format mode is set to 1.
 */
#include "controls/common/sliders.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "controls/common/text_util.h"

namespace Quenda {

using namespace vp::ui;

// ---- UcTitleValueSlider

UcTitleValueSlider::UcTitleValueSlider() {
  layout_ = vp::MakeRef<Grid>();
  layout_->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Auto()}};
  layout_->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()}};
  title_ = vp::MakeRef<TextBlock>();
  title_->Style.FontSize = 14;
  title_->SetVerticalAlignment(VerticalAlignment::Bottom);
  value_ = vp::MakeRef<TextBlock>();
  value_->Style.FontSize = 14;
  value_->SetHorizontalAlignment(HorizontalAlignment::Right);
  value_->SetVerticalAlignment(VerticalAlignment::Bottom);
  Grid::SetColumn(value_.get(), 1);
  slider_ = vp::MakeRef<Slider>();
  slider_->SetMargin(Thickness(0, 2, 0, 12));
  Grid::SetRow(slider_.get(), 1);
  Grid::SetColumnSpan(slider_.get(), 2);
  layout_->Children().Append(title_);
  layout_->Children().Append(value_);
  layout_->Children().Append(slider_);
  SetContent(layout_);
  slider_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs& e) {
    UpdateValueText();
    if (ValueChangedCallback) ValueChangedCallback(e.NewValue, e.OldValue);
  });
  // No change has been raised yet, so the first text is set by hand. ValueFormatter is still empty
  // here; after one is installed, a call to UpdateValueText shows its text at once.
  UpdateValueText();
}

std::wstring UcTitleValueSlider::Title() const { return title_->Text(); }
void UcTitleValueSlider::SetTitle(const std::wstring& title) { title_->SetText(title); }
double UcTitleValueSlider::Value() const { return slider_->Value(); }
void UcTitleValueSlider::SetValue(double v) { slider_->SetValue(v); }
double UcTitleValueSlider::Minimum() const { return slider_->Minimum(); }
void UcTitleValueSlider::SetMinimum(double v) { slider_->SetMinimum(v); }
double UcTitleValueSlider::Maximum() const { return slider_->Maximum(); }
void UcTitleValueSlider::SetMaximum(double v) { slider_->SetMaximum(v); }
double UcTitleValueSlider::StepFrequency() const { return slider_->StepFrequency; }
void UcTitleValueSlider::SetStepFrequency(double v) { slider_->StepFrequency = v; }
bool UcTitleValueSlider::IsThumbToolTipEnabled() const { return slider_->IsThumbToolTipEnabled; }
void UcTitleValueSlider::SetIsThumbToolTipEnabled(bool on) { slider_->IsThumbToolTipEnabled = on; }

void UcTitleValueSlider::SetValueTail(const std::wstring& tail) {
  tail_ = tail;
  UpdateValueText();
}

void UcTitleValueSlider::AddRangeLabels(const std::wstring& minText, const std::wstring& maxText) {
  for (int i = 0; i < 2; ++i) {
    auto label = vp::MakeRef<TextBlock>(i == 0 ? minText : maxText);
    label->Style.FontSize = 10;
    label->SetOpacity(0.5);
    label->SetHorizontalAlignment(i == 0 ? HorizontalAlignment::Left : HorizontalAlignment::Right);
    label->SetVerticalAlignment(VerticalAlignment::Bottom);
    Grid::SetRow(label.get(), 1);
    Grid::SetColumnSpan(label.get(), 2);
    // Inserted in front of the children already there, so the slider, appended earlier, is drawn
    // over the labels.
    layout_->Children().InsertAt(0, label);
  }
}

void UcTitleValueSlider::UpdateValueText() {
  const double v = slider_->Value();
  // The tail belongs to the default text alone: 1.5 with the tail " dB" gives "1.5 dB", while a
  // formatter has to add its own unit.
  value_->SetText(ValueFormatter ? ValueFormatter(v) : DefaultNumberText(v) + tail_);
}

// ---- S2Formatter

std::wstring S2Formatter::Convert(double value) const {
  // Whole numbers toward zero; values outside the 32-bit range are the ends.
  if (std::isnan(value) || value <= 1.0) return L"MIN";
  if (value >= 100.0) return L"MAX";
  // The tests above leave values between 1 and 100, so the cast is defined. 75.9 becomes 75, d is
  // 25 and the number shown is 50%; 30 gives d = -20 and 40%.
  const int v = static_cast<int>(value);
  // Reached by values such as 1.7, which pass the first test but are cut to 1.
  if (v <= 1) return L"MIN";
  const int d = v - 50;
  std::wstring text(1, d >= 0 ? wchar_t(0x1F53C) : wchar_t(0x1F53D));
  return text + std::to_wstring(std::abs(2 * d)) + L"%";
}

// ---- UcEQSlider

UcEQSlider::UcEQSlider() {
  auto stack = vp::MakeRef<StackPanel>();
  title_ = vp::MakeRef<TextBlock>();
  title_->Style.FontSize = 12;
  title_->Style.Alignment = TextAlignment::Center;
  title_->SetHorizontalAlignment(HorizontalAlignment::Center);
  title_->Foreground = Color{255, 255, 255, 255};
  slider_ = vp::MakeRef<Slider>();
  slider_->Orientation = Orientation::Vertical;
  slider_->SetHeight(160);
  slider_->SetHorizontalAlignment(HorizontalAlignment::Center);
  stack->Children().Append(title_);
  stack->Children().Append(slider_);
  SetContent(stack);
  slider_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs&) {
    if (auto owner = owner_.lock()) owner->ApplySettings(kBandChanged);
  });
}

void UcEQSlider::SetRange(double minimum, double maximum, double step) {
  // Going from 50..100 to 0..10, this call leaves the maximum at 50, the minimum then drops to 0,
  // and the repeated call can bring the maximum to 10.
  slider_->SetMaximum(maximum);
  slider_->SetMinimum(minimum);
  // A maximum below the old minimum was held at that minimum: set it again.
  if (slider_->Maximum() != maximum) slider_->SetMaximum(maximum);
  slider_->StepFrequency = step;
}

void UcEQSlider::SetActive(bool active) {
  slider_->SetIsEnabled(active);
  title_->Foreground = active ? Color{255, 255, 255, 255} : Color{255, 64, 64, 64};
  // Foreground is assigned directly, so the redraw is asked for here.
  title_->InvalidateVisual();
}

void UcEQSlider::SetValueFormatMode(int mode) {
  mode_ = mode;
  if (mode == 1) slider_->ThumbToolTipValueConverter = std::make_shared<S2Formatter>();
}

double UcEQSlider::GetValue() const { return slider_->Value(); }
void UcEQSlider::SetValue(double v) { slider_->SetValue(v); }
void UcEQSlider::SetTitle(const std::wstring& title) { title_->SetText(title); }

}  // namespace Quenda
