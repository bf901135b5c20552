/*
 * Builds the gain panel in code and wires its events. The slider holds the value being edited: its
 * ValueChanged handler rewrites the label and hands the number to OnGainChanged. Cancel writes the
 * old gain back through the same slider, so an undo takes the same path as a drag. The close and
 * cancel buttons both end in Close().
 */
#include "controls/overlays/wave_amp.h"

#include "controls/common/text_util.h"
#include "controls/overlays/overlay_parts.h"
#include "services/ui_services.h"
#include "appshared/localized.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

std::wstring UcWaveAmp::ValueText(double value) { return L"+ " + DefaultNumberText(value) + L" dB"; }

UcWaveAmp::UcWaveAmp() {
  SetWidth(360);
  auto root = vp::MakeRef<Grid>();
  root->SetBackground(OverlayParts::kPanelBackground);
  auto column = vp::MakeRef<StackPanel>();
  column->SetMargin(Thickness(14, 10, 14, 14));
  column->SetSpacing(8);

  auto header = vp::MakeRef<Grid>();
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()},
                                 ColumnDefinition{GridLength::Auto()}};
  title_ = OverlayParts::Label(GetLocalizedString(L"cb_WavAmp"), 18);
  title_->SetVerticalAlignment(VerticalAlignment::Center);
  header->Children().Append(title_);
  help_ = OverlayParts::TextButton(L"?");
  help_->SetMargin(Thickness(4, 0, 4, 0));
  Grid::SetColumn(help_.get(), 1);
  header->Children().Append(help_);
  close_ = OverlayParts::GlyphButton(U'\u2715', 32);
  Grid::SetColumn(close_.get(), 2);
  header->Children().Append(close_);
  column->Children().Append(header);

  value_ = OverlayParts::Label(ValueText(0), 24);
  value_->SetHorizontalAlignment(HorizontalAlignment::Center);
  column->Children().Append(value_);
  slider_ = vp::MakeRef<Slider>();
  // The minimum of 0 goes with ValueText, which puts a plus sign in front of whatever value it
  // gets.
  slider_->SetMinimum(0);
  slider_->SetMaximum(kNormalRange);
  slider_->StepFrequency = 1;
  slider_->SmallChange = 1;
  column->Children().Append(slider_);
  warning_ = OverlayParts::Label(GetLocalizedString(L"wavAmpWarning"), 12);
  warning_->Foreground = Color{255, 255, 170, 60};
  warning_->SetVisibility(Visibility::Collapsed);
  column->Children().Append(warning_);

  auto buttons = vp::MakeRef<StackPanel>();
  buttons->SetOrientation(Orientation::Horizontal);
  buttons->SetSpacing(8);
  buttons->SetHorizontalAlignment(HorizontalAlignment::Right);
  range_ = OverlayParts::TextButton(GetLocalizedString(L"a_Range") + L"+");
  cancel_ = OverlayParts::TextButton(GetLocalizedString(L"a_Cancel"));
  buttons->Children().Append(range_);
  buttons->Children().Append(cancel_);
  column->Children().Append(buttons);
  root->Children().Append(column);
  SetContent(root);

  slider_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs& e) {
    value_->SetText(ValueText(e.NewValue));
    if (OnGainChanged) OnGainChanged(static_cast<float>(e.NewValue));
  });
  // Closing keeps the gain, because the slider's handler has already passed it on.
  close_->Click.Add([this](UIElement*, RoutedEventArgs&) { Close(); });
  cancel_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // The old gain goes back into the slider before Close() calls OnPanelClosed.
    slider_->SetValue(GainAtOpening);
    Close();
  });
  range_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // The slider's maximum is the record of which range is in use. 15 lies between the two limits,
    // so 10 reads as normal and 20 as extended; keep it between them if either constant changes.
    if (slider_->Maximum() < 15) {
      slider_->SetMaximum(kExtendedRange);
      range_->SetContent(GetLocalizedString(L"a_Range") + L"-");
      warning_->SetVisibility(Visibility::Visible);
    } else {
      slider_->SetMaximum(kNormalRange);
      range_->SetContent(GetLocalizedString(L"a_Range") + L"+");
      warning_->SetVisibility(Visibility::Collapsed);
    }
  });
  help_->Click.Add([](UIElement*, RoutedEventArgs&) { ShowMessageDialog(GetLocalizedString(L"msgWavAmpFor")); });
}

// Only the visibility changes here; the slider, the range and GainAtOpening keep what they held.
void UcWaveAmp::SetShown(bool shown) { SetVisibility(shown ? Visibility::Visible : Visibility::Collapsed); }

void UcWaveAmp::Close() {
  // The callback comes first, so its handler still finds the panel visible.
  if (OnPanelClosed) OnPanelClosed();
  SetVisibility(Visibility::Collapsed);
}

}  // namespace Quenda
