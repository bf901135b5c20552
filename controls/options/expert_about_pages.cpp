/*
 * Holds two option pages. The first shows three expert check boxes that load from g_options and
 * save back to it when changed. The second does its work in the constructor: it shows the app's
 * name and version, hides parts that have no text or address to offer, and wires its buttons. Its
 * feedback button asks first, then builds a mail URI from the support address in the global
 * settings and launches it.
 */
#include <cstdio>
#include <cstring>

#include "controls/options/option_pages.h"
#include "platform/core/dispatcher.h"
#include "platform/core/percent_encode.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/system/system.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

// ---- ExpertPage

ExpertPage::ExpertPage() {
  auto& b = Body();
  AddHeading(b, L"setExpert2");
  AddCheck(b, "rmbAeOnOff", L"expRmbAeOnOff");
  AddCheck(b, "uiHideTbSt", L"expHideTbSt");
  AddCheck(b, "useMPE", L"expUseMPE");
  // The box is hidden rather than left out, because LoadSettings and SaveSettings look up useMPE
  // in either case.
  if (!ApiContractPresent(4)) Bound("useMPE")->SetVisibility(Visibility::Collapsed);
}

void ExpertPage::LoadSettings() {
  BoundAs<ToggleButton>("rmbAeOnOff")->SetIsChecked(g_options.rmbAeOnOff != 0);
  BoundAs<ToggleButton>("uiHideTbSt")->SetIsChecked(g_options.uiHideTbSt != 0);
  BoundAs<ToggleButton>("useMPE")->SetIsChecked(g_options.useMPE != 0);
}

void ExpertPage::SaveSettings() {
  // SaveToggleToSetting is given the key to store under and also returns the value for the running
  // option; useMPE below only sets the running option.
  if (Changed("rmbAeOnOff"))
    g_options.rmbAeOnOff = SaveToggleToSetting(BoundAs<ToggleButton>("rmbAeOnOff"), "rmbAeOnOff");
  if (Changed("uiHideTbSt"))
    g_options.uiHideTbSt = SaveToggleToSetting(BoundAs<ToggleButton>("uiHideTbSt"), "uiHideTbSt");
  if (Changed("useMPE")) g_options.useMPE = CheckedValue(*BoundAs<ToggleButton>("useMPE"));
}

// ---- AboutPage

std::string PercentEncode(const std::string& utf8) { return vp::PercentEncode(utf8); }

namespace {
// Gives an empty string when the settings are not there, the root is no object, or the key is
// absent or no string. The type test on root must come first, since JsonCpp's find expects an
// object.
std::string SupportAddress() {
  if (!GlobalSettings || !GlobalSettings->root.isObject()) return {};
  const Json::Value* v = GlobalSettings->root.find(AboutPage::kSupportAddressKey,
                                                   AboutPage::kSupportAddressKey + std::strlen(AboutPage::kSupportAddressKey));
  return v && v->isString() ? v->asString() : std::string();
}
}  // namespace

std::string AboutPage::FeedbackMailUri() {
  std::string uri = "mailto:" + SupportAddress() + "?subject=";
  uri += PercentEncode("APP: ");
  uri += PercentEncode(vp::WideToUtf8(GetLocalizedString(L"appDisplayNamePro")));
  // This piece is already percent-encoded; passing it through PercentEncode would turn %20 into
  // %2520. With version text 3.1 on a desktop, the subject ends in v3.1.PC.
  uri += "%20-%20Problem%20/%20Question%20-%20v";
  uri += vp::WideToUtf8(g_AppRuntimeInfo.VersionText);
  uri += IsMobileDevice() ? ".Phone" : ".PC";
  return uri;
}

AboutPage::AboutPage() {
  auto& b = Body();
  AddHeading(b, L"setAbout2");
  name_ = vp::MakeRef<TextBlock>();
  name_->SetName(L"tbAppName");
  name_->Style.FontSize = 24;
  name_->Foreground = Color::FromArgb(255, 240, 240, 240);
  b.Children().Append(name_);
  version_ = vp::MakeRef<TextBlock>();
  version_->SetName(L"tbVersion");
  version_->Foreground = Color::FromArgb(255, 200, 200, 200);
  b.Children().Append(version_);
  AddNote(b, L"aboutText");
  auto group = AddGroup(b, L"spFurther");
  auto further = AddNote(*group, L"aboutFurther");
  feedback_ = AddButton(b, L"hlFeedback", L"aboutFeedback");
  auto second = AddButton(b, L"hlSecond", L"aboutLinkThanks");
  AddButton(b, L"hlThird", L"aboutLinkLicence");
  webView_ = AddButton(b, L"btnWebView", L"aboutWebView");
  // These three are restyled to look like links, while btnWebView keeps the look of a button. The
  // third is found by name, as no reference to it was kept.
  for (auto* link : {feedback_.get(), second.get(), FindNameAs<Button>(L"hlThird")}) {
    link->Background = std::nullopt;
    link->Foreground = Color::FromArgb(255, 110, 170, 255);
    link->Padding = Thickness(0, 4);
  }

  name_->SetText(g_AppRuntimeInfo.DisplayName);
  if (CurrentSettingsLanguageFacts().simplifiedChineseUi) second->SetContent(std::wstring());
  version_->SetText(g_AppRuntimeInfo.VersionText);
  if (further->Text().empty()) group->SetVisibility(Visibility::Collapsed);
  // Without an address the mail would have no recipient, so the button is not offered.
  if (SupportAddress().empty()) feedback_->SetVisibility(Visibility::Collapsed);

  feedback_->Click.Add([](UIElement*, RoutedEventArgs&) {
    // The answer comes through a callback that captures nothing, so it does not depend on this
    // page still being there.
    AskYesNo(GetLocalizedString(L"msgConfirmEmail"), GetLocalizedString(L"msgSend"), GetLocalizedString(L"a_Cancel"),
             [](bool send) {
               if (!send) return;
               const std::string uri = FeedbackMailUri();
               if (FAILED(vp::sys::LaunchUri(uri))) vp::TraceF("about: the mail could not be opened: %s", uri.c_str());
             });
  });
  webView_->Click.Add([](UIElement*, RoutedEventArgs&) {
    RunOnUIThread(vp::Dispatcher::ForCurrentThread(), [] { Common::SendPageCommand(L"AboutShowWB", 0, 0); });
  });
}

}  // namespace Quenda
