/*
 * Builds the subtitle option page and moves its values between the controls and the settings. The
 * constructor creates each bound control under a string key, and LoadSettings and SaveSettings
 * find the controls again by those keys. Part of the values go through the Stored and Store
 * helpers, part straight to g_options. The art font controls sit in a group that follows one
 * switch, and the special effects inside it also depend on the graphics feature level.
 */
#include "controls/options/option_pages.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {

// Index = stored "sbtCodePage"; the number is the Windows code page it stands for.
const wchar_t* const kCodePages[15] = {
    L"Auto (System Default)", L"874 (Thai)", L"932 (Japanese Shift - JIS)", L"936 (Simplified Chinese GBK)",
    L"949 (Korean)", L"950 (Traditional Chinese Big5)", L"1250 (Central Europe)", L"1251 (Cyrillic)",
    L"1252 (Latin I)", L"1253 (Greek)", L"1254 (Turkish)", L"1255 (Hebrew)", L"1256 (Arabic)", L"1257 (Baltic)",
    L"1258 (Vietnam)",
};
constexpr unsigned kFeatureLevel10_0 = 0xa000;

// Keeps the order of the keys, which matters because the combo boxes save the selected index and
// not the caption.
std::vector<std::wstring> Captions(std::initializer_list<const wchar_t*> keys) {
  std::vector<std::wstring> r;
  for (auto* k : keys) r.push_back(GetLocalizedString(k));
  return r;
}

}  // namespace

// The narrow string given to each Add call is the key for Bound, BoundAs and Changed, so renaming
// one means changing it in the load, save and handler code too.
SubtitleSettingsPage::SubtitleSettingsPage() {
  auto& b = Body();
  AddHeading(b, L"setSubtitle2");
  AddSlider(b, "SbtSize", L"sbtSize", 1, 30, 1);
  AddSlider(b, "SbtPos", L"sbtPos", 0, 50, 1);
  AddCheck(b, "SbtAnime", L"sbtAnime");
  AddCheck(b, "sbtNoSub", L"sbtNoSub");
  // Starts empty; the entries are added further down from kCodePages, whose texts are not
  // localized.
  AddCombo(b, "sbtCodePage", L"sbtCodePage", {});
  AddHeading(b, L"sbtArtFontHeading");
  auto art = AddSwitch(b, "UseArtFont", L"sbtUseArtFont");
  artGroup_ = AddGroup(b, L"spArtFont");
  AddCombo(*artGroup_, "sbtDefFont", L"sbtDefFont", Captions({L"sbtDefFont0", L"sbtDefFont1", L"sbtDefFont2"}));
  AddCheck(*artGroup_, "sbtShowAFPnl", L"sbtShowAFPnl");
  AddCheck(*artGroup_, "sbtSdFFF", L"sbtSdFFF");
  AddCombo(*artGroup_, "sbtAnmId", L"sbtAnmId", Captions({L"sbtAnm0", L"sbtAnm1", L"sbtAnm2"}));
  // The effects and the notice are children of the art font group, so they disappear with it
  // whatever their own visibility is.
  effects_ = AddGroup(*artGroup_, L"spSpecialEffects");
  notice_ = AddNote(*artGroup_, L"sbtNoArtFontHw");
  notice_->SetName(L"tbNoArtFontHw");
  AddButton(*artGroup_, L"btnTweakFont", L"sbtTweakFont")->Click.Add([](UIElement*, RoutedEventArgs&) {
    Common::SendPageCommand(L"tweakFont", 0, 0);
    Common::SendPageCommand(L"ShowRing", 1, 0);
  });
  AddButton(*artGroup_, L"btnChooseFont", L"sbtChooseFont")->Click.Add([](UIElement*, RoutedEventArgs&) {
    Common::SendPageCommand(L"chooseFont", 0, 0);
    Common::SendPageCommand(L"ShowRing", 1, 0);
  });
  art->Toggled.Add([this](UIElement*, RoutedEventArgs&) {
    artGroup_->SetVisibility(BoundAs<ToggleSwitch>("UseArtFont")->IsOn() ? Visibility::Visible : Visibility::Collapsed);
  });
  // Attached after the two check boxes that the handler enables or disables have been created.
  BoundAs<ComboBox>("sbtDefFont")->SelectionChanged.Add([this](UIElement*, int, int now) { OnDefaultFontChanged(now); });

  auto& codePages = BoundAs<ComboBox>("sbtCodePage")->Items();
  for (auto* c : kCodePages) codePages.push_back(c);
  // The hook is optional and may return null for an index. Null results are skipped, so a picker's
  // position in pickers_ can be lower than the index it was made with.
  if (OptionHooks().makeSpecialEffectPicker)
    for (int i = 0; i < 3; ++i)
      if (auto p = OptionHooks().makeSpecialEffectPicker(i)) {
        pickers_.push_back(p);
        effects_->Children().Append(p);
      }
  ISettingsPageHost* host = MainSettingsHost();
  unsigned level = 0;
  if (host) {
    host->StartDXScene();
    level = host->FeatureLevel();
  }
  // Without a host the level stays 0 and the notice replaces the effects. Direct3D levels compare
  // as plain numbers: 9_3 (0x9300) is too low, while 10_0 (0xa000) and 11_0 (0xb000) pass.
  if (!host || level < kFeatureLevel10_0) {
    effects_->SetVisibility(Visibility::Collapsed);
    notice_->SetVisibility(Visibility::Visible);
  } else {
    notice_->SetVisibility(Visibility::Collapsed);
  }
}

// The dirty flag is only ever set here, so going back to the current font does not clear it. Index
// 0 enables just sbtShowAFPnl, index 2 enables both boxes, and index 1 or no selection (-1)
// disables both.
void SubtitleSettingsPage::OnDefaultFontChanged(int index) {
  if (index != CurrentSubtitleFont) DefaultFontDirty = true;
  Bound("sbtShowAFPnl")->SetIsEnabled(index == 0 || index == 2);
  Bound("sbtSdFFF")->SetIsEnabled(index == 2);
}

void SubtitleSettingsPage::LoadSettings() {
  BoundAs<Slider>("SbtSize")->SetValue(StoredInt("SbtSize", 7));
  BoundAs<Slider>("SbtPos")->SetValue(StoredInt("SbtPos", 5));
  LoadToggleFromSetting(BoundAs<ToggleButton>("SbtAnime"), "SbtAnime", 1);
  BoundAs<ToggleSwitch>("UseArtFont")->SetIsOn(StoredInt("UseArtFont", 1) != 0);
  LoadToggleFromSetting(BoundAs<ToggleButton>("sbtShowAFPnl"), "sbtShowAFPnl", 1);
  BoundAs<ComboBox>("sbtDefFont")->SetSelectedIndex(StoredIndex("sbtDefFont", g_options.sbtDefFont, 3));
  // The last argument, 15, has to match the length of kCodePages, just as the 3 above matches the
  // three font captions.
  BoundAs<ComboBox>("sbtCodePage")->SetSelectedIndex(StoredIndex("sbtCodePage", g_options.sbtCodePage, 15));
  const int animation = g_options.sbtAnmId;
  // A value outside 0 to 2 selects the last entry: both -1 and 3 give index 2.
  BoundAs<ComboBox>("sbtAnmId")->SetSelectedIndex(animation >= 0 && animation < 3 ? animation : 2);
  BoundAs<ToggleButton>("sbtSdFFF")->SetIsChecked(g_options.sbtSdFFF != 0);
  BoundAs<ToggleButton>("sbtNoSub")->SetIsChecked(g_options.sbtNoSub != 0);
  // Set directly so that the group matches the switch even if loading its value raised no Toggled
  // event.
  artGroup_->SetVisibility(BoundAs<ToggleSwitch>("UseArtFont")->IsOn() ? Visibility::Visible : Visibility::Collapsed);
}

// Writes just the controls that Changed reports, leaving the other settings untouched. The first
// seven go through StoreReal or StoreInt; the last three are assigned to g_options directly.
void SubtitleSettingsPage::SaveSettings() {
  if (Changed("SbtSize")) StoreReal("SbtSize", BoundAs<Slider>("SbtSize")->Value());
  if (Changed("SbtPos")) StoreReal("SbtPos", BoundAs<Slider>("SbtPos")->Value());
  if (Changed("SbtAnime")) StoreInt("SbtAnime", CheckedValue(*BoundAs<ToggleButton>("SbtAnime")));
  if (Changed("UseArtFont")) StoreInt("UseArtFont", BoundAs<ToggleSwitch>("UseArtFont")->IsOn() ? 1 : 0);
  if (Changed("sbtShowAFPnl")) StoreInt("sbtShowAFPnl", CheckedValue(*BoundAs<ToggleButton>("sbtShowAFPnl")));
  if (Changed("sbtDefFont")) StoreInt("sbtDefFont", BoundAs<ComboBox>("sbtDefFont")->SelectedIndex());
  if (Changed("sbtCodePage")) StoreInt("sbtCodePage", BoundAs<ComboBox>("sbtCodePage")->SelectedIndex());
  if (Changed("sbtAnmId")) g_options.sbtAnmId = BoundAs<ComboBox>("sbtAnmId")->SelectedIndex();
  if (Changed("sbtSdFFF")) g_options.sbtSdFFF = CheckedValue(*BoundAs<ToggleButton>("sbtSdFFF"));
  if (Changed("sbtNoSub")) g_options.sbtNoSub = CheckedValue(*BoundAs<ToggleButton>("sbtNoSub"));
}

}  // namespace Quenda
