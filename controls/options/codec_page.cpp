/*
 * Builds the codec options and moves their values between the controls and the settings. The
 * constructor makes the controls and keeps references to them, which loading and saving then use.
 * Loading sets each control from its stored key; saving writes just the keys that Changed reports.
 * One handler ties the system player switch to the two software decoding switches.
 */
#include "controls/options/option_pages.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

CodecPage::CodecPage() {
  auto& b = Body();
  AddHeading(b, L"setCodec2");
  force_ = AddSwitch(b, "forceSystemPlayer", L"cdcForceSystemPlayer");
  AddNote(b, L"cdcNoSysNote");
  mp4_ = AddCheck(b, "cdcMP4nosys", L"cdcMP4nosys");
  avi_ = AddCheck(b, "cdcAVInosys", L"cdcAVInosys");
  AddHeading(b, L"cdcFramesHeading");
  allowDrop_ = AddCheck(b, "cdcAllowDropFrame", L"cdcAllowDropFrame");
  forceDrop_ = AddCheck(b, "cdcForceDropFrame", L"cdcForceDropFrame");
  AddHeading(b, L"cdcSoftHeading");
  softVideo_ = AddSwitch(b, "softVideoDecode", L"cdcSoftVideoDecode");
  softAudio_ = AddSwitch(b, "softAudioDecode", L"cdcSoftAudioDecode");
  force_->Toggled.Add([this](UIElement* s, RoutedEventArgs&) { OnSwitchToggled(s); });
  softVideo_->Toggled.Add([this](UIElement* s, RoutedEventArgs&) { OnSwitchToggled(s); });
}

// Forcing the system player on gives enable == false, which disables both software decoding
// switches but leaves their values as they are. The handler is attached to all three switches, so
// the sender test drops the toggles of the two dependent ones.
void CodecPage::OnSwitchToggled(UIElement* sender) {
  if (sender != force_.get()) return;
  const bool enable = !force_->IsOn();
  softVideo_->SetIsEnabled(enable);
  softAudio_->SetIsEnabled(enable);
}

void CodecPage::LoadSettings() {
  force_->SetIsOn(StoredInt("forceSystemPlayer", 0) != 0);
  softVideo_->SetIsOn(StoredInt("softVideoDecode", 0) != 0);
  softAudio_->SetIsOn(StoredInt("softAudioDecode", 0) != 0);
  LoadToggleFromSetting(mp4_.get(), "cdcMP4nosys", 0);
  LoadToggleFromSetting(avi_.get(), "cdcAVInosys", 0);
  // The two frame dropping boxes are given the running option here instead of a fixed 0.
  LoadToggleFromSetting(allowDrop_.get(), "cdcAllowDropFrame", g_options.cdcAllowDropFrame);
  LoadToggleFromSetting(forceDrop_.get(), "cdcForceDropFrame", g_options.cdcForceDropFrame);
}

void CodecPage::SaveSettings() {
  if (Changed("softVideoDecode")) StoreInt("softVideoDecode", softVideo_->IsOn() ? 1 : 0);
  if (Changed("softAudioDecode")) StoreInt("softAudioDecode", softAudio_->IsOn() ? 1 : 0);
  if (Changed("forceSystemPlayer")) StoreInt("forceSystemPlayer", force_->IsOn() ? 1 : 0);
  if (Changed("cdcMP4nosys")) SaveToggleToSetting(mp4_.get(), "cdcMP4nosys");
  if (Changed("cdcAVInosys")) SaveToggleToSetting(avi_.get(), "cdcAVInosys");
  if (Changed("cdcAllowDropFrame")) SaveToggleToSetting(allowDrop_.get(), "cdcAllowDropFrame");
  if (Changed("cdcForceDropFrame")) SaveToggleToSetting(forceDrop_.get(), "cdcForceDropFrame");
}

}  // namespace Quenda
