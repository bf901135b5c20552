/*
 * Builds the picture adjustment panel and keeps three things in step: the controls, GlobalSettings
 * and the effect parameter block. A control event runs a handler that writes the block and the
 * store, then Changed tells the page through ChangeCallback. Handlers do nothing until
 * ApplyOnState has set loaded_, so a panel has to come from Create, or have ApplyOnState called,
 * before it reacts. Preset and restore runs go through SetSliders, which holds back the
 * notification for each slider.
 */
#include "media/ui/uc_video_adjust.h"

#include "controls/common/backdrop.h"
#include "media/ui/panel_style.h"
#include "plugins/common/video_effect_params.h"
#include "services/json_setting.h"
#include "appshared/media_panels_page.h"
#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;

namespace {
// The index 0 to 3 is shared by these keys, the titles, the ranges, both presets and the field
// table in OnSlider, so a reorder has to touch them all. The strings name stored settings:
// renaming one loses the user's saved value.
const char* const kKeys[4] = {"VeB", "VeC", "VeS", "VeH"};
const wchar_t* const kTitles[4] = {L"Brightness", L"Contrast", L"Saturation", L"Hue"};
struct Range {
  double min, max, step;
};
const Range kRanges[4] = {{0.0, 2.0, 0.01}, {0.0, 2.0, 0.01}, {0.0, 3.0, 0.01}, {-180.0, 180.0, 1.0}};
}  // namespace

// A null argument selects the process-wide block. The panel keeps a plain pointer and does not own
// the block, which must outlive it.
UcVideoAdjust::UcVideoAdjust(VideoEffectParams* params) : params_(params ? params : &GetVideoEffectParams()) {
  SetName(L"UcVideoAdjust");
  SetWidth(340);
  SetHorizontalAlignment(HorizontalAlignment::Right);
  SetVerticalAlignment(VerticalAlignment::Top);
  content_ = vp::MakeRef<Grid>();
  content_->SetBackground(kPanelBackground);
  auto stack = vp::MakeRef<StackPanel>();
  stack->SetMargin(Thickness(16, 12));
  stack->SetSpacing(6);

  auto header = vp::MakeRef<Grid>();
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()}};
  header->Children().Append(PanelTitle(L"Video adjustment"));
  close_ = PanelButton(L"\u2715");
  Grid::SetColumn(close_.get(), 1);
  close_->Click.Add([this](UIElement*, RoutedEventArgs&) { Close(); });
  header->Children().Append(close_);
  stack->Children().Append(header);

  onSwitch_ = vp::MakeRef<ToggleSwitch>();
  onSwitch_->Header = L"Adjust the picture";
  onSwitch_->Toggled.Add([this](UIElement*, RoutedEventArgs&) {
    if (!loaded_) return;
    ApplyOnState();
    Changed();
  });
  stack->Children().Append(onSwitch_);

  container_ = vp::MakeRef<StackPanel>();
  container_->SetSpacing(4);
  for (int i = 0; i < 4; ++i) {
    auto s = vp::MakeRef<UcTitleValueSlider>();
    s->SetTitle(kTitles[i]);
    s->SetMaximum(kRanges[i].max);
    s->SetMinimum(kRanges[i].min);
    s->SetStepFrequency(kRanges[i].step);
    // Set before the callback is attached, so this first value reaches neither the block nor the
    // store.
    s->SetValue(kSuggested[i]);
    s->ValueChangedCallback = [this, i](double v, double) { OnSlider(i, v); };
    sliders_[i] = s;
    container_->Children().Append(s);
  }
  sharpen_ = vp::MakeRef<ToggleSwitch>();
  sharpen_->Header = L"Sharpen";
  sharpen_->Toggled.Add([this](UIElement*, RoutedEventArgs&) {
    if (!loaded_) return;
    params_->sharpen = sharpen_->IsOn() ? 1 : 0;
    if (::GlobalSettings) ::GlobalSettings->SetInt("VeSharpen", sharpen_->IsOn() ? 1 : 0);
    Changed();
  });
  container_->Children().Append(sharpen_);
  auto buttons = vp::MakeRef<StackPanel>();
  buttons->SetOrientation(Orientation::Horizontal);
  buttons->SetSpacing(8);
  neutral_ = PanelButton(L"Neutral");
  neutral_->Click.Add([this](UIElement*, RoutedEventArgs&) { SetPreset(kNeutral); });
  suggested_ = PanelButton(L"Suggested");
  suggested_->Click.Add([this](UIElement*, RoutedEventArgs&) { SetPreset(kSuggested); });
  buttons->Children().Append(neutral_);
  buttons->Children().Append(suggested_);
  container_->Children().Append(buttons);
  stack->Children().Append(container_);
  content_->Children().Append(stack);
  SetContent(content_);

  if (ApiContractPresent(3) && !IsMobileDevice()) {
    backdrop_ = vp::MakeRef<UcBackDrop>();
    backdrop_->Apply(kPanelBackDrop);
    // Index 0 places the backdrop before the stack among the children, so it is drawn beneath the
    // controls.
    content_->Children().InsertAt(0, backdrop_);
  }
}

std::shared_ptr<UcVideoAdjust> UcVideoAdjust::Create(VideoEffectParams* params) {
  auto panel = std::make_shared<UcVideoAdjust>(params);
  // With loaded_ still false, a Toggled event raised here is ignored. The explicit ApplyOnState
  // below then applies the state once, also when the stored value equals the switch's initial one
  // and nothing toggles.
  if (::GlobalSettings) panel->onSwitch_->SetIsOn(::GlobalSettings->GetInt("VeOn", 0) != 0);
  panel->ApplyOnState();
  return panel;
}

void UcVideoAdjust::ApplyOnState() {
  loaded_ = true;
  on_ = onSwitch_->IsOn();
  ZeJsonSetting* store = ::GlobalSettings;
  if (store) store->SetInt("VeOn", on_ ? 1 : 0);
  if (on_) {
    container_->SetOpacity(1.0);
    SetSubtreeEnabled(*container_, true);
    double values[4];
    // A key not stored yet falls back to the suggested preset, so a first switch-on gives 0.97,
    // 1.05, 1.15 and 0.
    for (int i = 0; i < 4; ++i) values[i] = store ? store->GetDouble(kKeys[i], kSuggested[i]) : kSuggested[i];
    SetSliders(values);
    const bool sharpen = store && store->GetInt("VeSharpen", 0) > 0;
    sharpen_->SetIsOn(sharpen);
    // Written directly because setting the switch to the state it already has need not run its
    // handler.
    params_->sharpen = sharpen ? 1 : 0;
  } else {
    container_->SetOpacity(0.3);
    SetSubtreeEnabled(*container_, false);
  }
}

void UcVideoAdjust::OnSlider(int i, double value) {
  if (!loaded_) return;
  float* fields[4] = {&params_->brightness, &params_->contrast, &params_->saturation, &params_->hue};
  *fields[i] = static_cast<float>(value);
  if (::GlobalSettings) ::GlobalSettings->SetDouble(kKeys[i], value);
  // During SetSliders the flag is set, so four slider writes lead to one Changed from SetPreset
  // instead of four.
  if (!settingPreset_) Changed();
}

void UcVideoAdjust::SetSliders(const double (&values)[4]) {
  settingPreset_ = true;
  for (int i = 0; i < 4; ++i) {
    sliders_[i]->SetValue(values[i]);
    // A slider already at the value raises no change: write it all the same.
    OnSlider(i, sliders_[i]->Value());
  }
  settingPreset_ = false;
}

void UcVideoAdjust::SetPreset(const double (&values)[4]) {
  if (!loaded_) return;
  SetSliders(values);
  Changed();
}

void UcVideoAdjust::Close() {
  SetVisibility(Visibility::Collapsed);
  if (::GlobalSettings) ::GlobalSettings->Save();
}

// Takes the values from the controls, whatever the on state is. The notification comes last so
// that its receiver finds all five fields updated.
void UcVideoAdjust::ApplyToEffect() {
  params_->brightness = static_cast<float>(sliders_[0]->Value());
  params_->contrast = static_cast<float>(sliders_[1]->Value());
  params_->saturation = static_cast<float>(sliders_[2]->Value());
  params_->hue = static_cast<float>(sliders_[3]->Value());
  params_->sharpen = sharpen_->IsOn() ? 1 : 0;
  NotifyVideoEffectParamsChanged(*params_);
}

void UcVideoAdjust::Changed() {
  if (ChangeCallback) ChangeCallback(on_);
}

}  // namespace Quenda
