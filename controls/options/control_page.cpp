/*
 * Builds the control options from constant tables and walks the same tables again to load and save
 * them. A row's key joins the three passes: the constructor binds a control to it and BoundAs
 * finds that control later, so the type asked for must fit the control the constructor added.
 * Sliders and selectors are saved as stored settings, while toggle buttons and volume steps are
 * written to the running options in g_options.
 */
#include <algorithm>

#include "controls/options/option_pages.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {

// In load and save order.
const CheckKey kChecks[] = {
    {"ctrlTouchSound", L"ctrlTouchSound", &GlobalOptions::ctrlTouchSound},
    {"ctrlScaleMove", L"ctrlScaleMove", &GlobalOptions::ctrlScaleMove},
    {"ctrlScaleHD", L"ctrlScaleHD", &GlobalOptions::ctrlScaleHD},
    {"ctrlSeekPreview", L"ctrlSeekPreview", &GlobalOptions::ctrlSeekPreview},
    {"ctrlLeftScrUpDnBright", L"ctrlLeftScrUpDnBright", nullptr},
    {"ctrlTopHfShowPnl", L"ctrlTopHfShowPnl", &GlobalOptions::ctrlTopHfShowPnl},
    {"ctrlBotHfPause", L"ctrlBotHfPause", nullptr},
    {"ctrlBigPlayBtn", L"ctrlBigPlayBtn", nullptr},
};

// One slider: range and step go to the control, and the current member supplies the value to show
// when nothing is stored. SldLongPress, for example, runs from 200 to 2000 in steps of 10.
struct SliderKey {
  const char* key;
  const wchar_t* caption;
  std::atomic<std::int32_t> GlobalOptions::*current;
  double min, max, step;
};
const SliderKey kSliders[] = {
    {"SldSwipeSpeed", L"ctrlSwipeSpeed", &GlobalOptions::SldSwipeSpeed, 10, 400, 1},
    {"SldKbdLR", L"ctrlKbdLR", &GlobalOptions::SldKbdLR, 1, 120, 1},
    {"SldLongPress", L"ctrlLongPressTime", &GlobalOptions::SldLongPress, 200, 2000, 10},
};

// One combo box. The selected index itself is stored, so the order of entries is part of the saved
// format: 1 under ctrlDblTapCmd means ctrlDblTapPause. New entries belong at the end.
struct SelectorKey {
  const char* key;
  const wchar_t* caption;
  int pageDefault;
  std::vector<const wchar_t*> entries;  // resource keys
};
const SelectorKey kSelectors[] = {
    {"ctrlDblTapCmd", L"ctrlDblTapCmd", 0, {L"ctrlDblTapFull", L"ctrlDblTapPause"}},
    {"ctrlAutoRotOrt", L"ctrlAutoRotOrt", 0, {L"ctrlRotBoth", L"ctrlRotFlipped", L"ctrlRotLandscape"}},
    {"ctrlBackKey", L"ctrlBackKey", 0, {L"ctrlBackKeyDefault", L"ctrlBackKeyPanel"}},
    {"ctrlPreviewAnim", L"ctrlPreviewAnim", 1, {L"ctrlPreviewAnim0", L"ctrlPreviewAnim1", L"ctrlPreviewAnim2"}},
};

// One toggle button, loaded from and saved to the running option; a value other than 0 shows as
// checked.
struct ToggleKey {
  const char* key;
  const wchar_t* caption;
  std::atomic<std::int32_t> GlobalOptions::*value;
};
const ToggleKey kToggles[] = {
    {"ctrlMouseHoverPlaylist", L"ctrlMouseHoverPlaylist", &GlobalOptions::ctrlMouseHoverPlaylist},
    {"ctrlMouseHoverPanel", L"ctrlMouseHoverPanel", &GlobalOptions::ctrlMouseHoverPanel},
    {"ctrlOpenMenuAuto", L"ctrlOpenMenuAuto", &GlobalOptions::ctrlOpenMenuAuto},
    {"ctrlAutoLandscape", L"ctrlAutoLandscape", &GlobalOptions::ctrlAutoLandscape},
    {"ctrlLongPress", L"ctrlLongPress", &GlobalOptions::ctrlLongPress},
};

// One volume step combo box. Its option holds the step itself, not the index, and the two are
// matched through kVolumeStepTags.
struct VolumeKey {
  const char* key;
  const wchar_t* caption;
  std::atomic<std::int32_t> GlobalOptions::*value;
};
const VolumeKey kVolumes[] = {
    {"ctrlVolStepMouse", L"ctrlVolStepMouse", &GlobalOptions::ctrlVolStepMouse},
    {"ctrlVolStepKbd", L"ctrlVolStepKbd", &GlobalOptions::ctrlVolStepKbd},
};

std::vector<std::wstring> Captions(const std::vector<const wchar_t*>& keys) {
  std::vector<std::wstring> r;
  for (auto* k : keys) r.push_back(GetLocalizedString(k));
  return r;
}

}  // namespace

ControlPage::ControlPage() {
  auto& b = Body();
  AddHeading(b, L"setControl2");
  for (const auto& c : kChecks) AddCheck(b, c.key, c.caption);
  AddHeading(b, L"ctrlStepsHeading");
  for (const auto& s : kSliders) AddSlider(b, s.key, s.caption, s.min, s.max, s.step);
  AddHeading(b, L"ctrlGesturesHeading");
  for (const auto& s : kSelectors) AddCombo(b, s.key, s.caption, Captions(s.entries));
  none_ = vp::MakeRef<ContentControl>();
  none_->SetName(L"ccNone");
  none_->Foreground = Color::FromArgb(255, 170, 170, 170);
  none_->SetHorizontalAlignment(HorizontalAlignment::Left);
  b.Children().Append(none_);
  AddHeading(b, L"ctrlMouseHeading");
  for (const auto& t : kToggles) AddToggleButton(b, t.key, t.caption);
  // The volume boxes start empty; the loop at the end of the constructor fills them.
  for (const auto& v : kVolumes) AddCombo(b, v.key, v.caption, {});
  AddHeading(b, L"ctrlButtonsHeading");
  AddButton(b, L"btnSideGestures", L"ctrlEditSideGestures")->Click.Add([](UIElement*, RoutedEventArgs&) {
    Common::SendPageCommand(L"M2A_CB_SG", 0, 0);
  });
  AddButton(b, L"btnPopupMenu", L"ctrlEditPopupMenu")->Click.Add([](UIElement*, RoutedEventArgs&) {
    Common::SendPageCommand(L"M2A_CB_PM", 0, 0);
  });
  AttachScrollArrows();
  none_->SetContent(GetLocalizedString(L"a_none"));
  for (const auto& v : kVolumes) {
    auto* box = BoundAs<ComboBox>(v.key);
    // Items go in tag order, so that item i stands for kVolumeStepTags[i] in loading and saving.
    // Tag 0 is shown as the aGradient text instead of a number.
    for (int tag : kVolumeStepTags) box->Items().push_back(tag ? std::to_wstring(tag) : GetResources1String(L"aGradient"));
  }
}

void ControlPage::LoadSettings() {
  LoadChecks(kChecks);
  for (const auto& s : kSliders) BoundAs<Slider>(s.key)->SetValue(StoredInt(s.key, g_options.*s.current));
  for (const auto& s : kSelectors)
    BoundAs<ComboBox>(s.key)->SetSelectedIndex(StoredIndex(s.key, s.pageDefault, s.entries.size()));
  for (const auto& t : kToggles) BoundAs<ToggleButton>(t.key)->SetIsChecked((g_options.*t.value).load() != 0);
  for (const auto& v : kVolumes) {
    // Turns the step back into an index. A step that is not among the tags leaves the box's
    // selection untouched.
    const int value = g_options.*v.value;
    for (std::size_t i = 0; i < std::size(kVolumeStepTags); ++i)
      if (kVolumeStepTags[i] == value) {
        BoundAs<ComboBox>(v.key)->SetSelectedIndex(static_cast<int>(i));
        break;
      }
  }
}

void ControlPage::SaveSettings() {
  SaveChecks(kChecks);
  for (const auto& s : kSliders)
    if (Changed(s.key)) StoreReal(s.key, BoundAs<Slider>(s.key)->Value());
  for (const auto& s : kSelectors)
    if (Changed(s.key)) StoreInt(s.key, BoundAs<ComboBox>(s.key)->SelectedIndex());
  for (const auto& t : kToggles)
    if (Changed(t.key)) g_options.*t.value = CheckedValue(*BoundAs<ToggleButton>(t.key));
  for (const auto& v : kVolumes) {
    // The index is checked at both ends before it reads the array, so a box without a valid
    // selection does not change the step.
    const int i = BoundAs<ComboBox>(v.key)->SelectedIndex();
    if (Changed(v.key) && i >= 0 && static_cast<std::size_t>(i) < std::size(kVolumeStepTags))
      g_options.*v.value = kVolumeStepTags[i];
    // Runs even for an unchanged box, so a running value outside 0 to 10 is pulled in: 14 becomes
    // 10, -3 becomes 0. load() gives std::clamp a plain integer, as its arguments must share one
    // type.
    g_options.*v.value = std::clamp((g_options.*v.value).load(), 0, 10);
  }
}

}  // namespace Quenda
