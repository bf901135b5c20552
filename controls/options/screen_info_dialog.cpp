/*
 * Builds the set-up dialog of the screen overlay and fills it from the in-memory options. Edits
 * stay in the controls until the primary button runs Apply, which copies them back and marks the
 * window's overlay as dirty; no other way of closing the dialog is wired to Apply. The option rows
 * sit in a group that shows only while the switch is on.
 */
#include "controls/options/screen_info_dialog.h"

#include "appshared/localized.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
const Color kText = Color::FromArgb(255, 240, 240, 240);

Ref<TextBlock> Caption(Panel& into, const wchar_t* key) {
  auto t = vp::MakeRef<TextBlock>(GetLocalizedString(key));
  t->Foreground = kText;
  t->SetMargin(Thickness(0, 6, 0, 0));
  into.Children().Append(t);
  return t;
}
Ref<ComboBox> Combo(Panel& into, const wchar_t* name, std::initializer_list<const wchar_t*> keys) {
  auto c = vp::MakeRef<ComboBox>();
  c->SetName(name);
  for (auto* k : keys) c->Items().push_back(GetLocalizedString(k));
  c->Foreground = kText;
  c->SetMinWidth(200);
  c->SetHorizontalAlignment(HorizontalAlignment::Left);
  into.Children().Append(c);
  return c;
}
Ref<CheckBox> Check(Panel& into, const wchar_t* name, const wchar_t* key) {
  auto c = vp::MakeRef<CheckBox>();
  c->SetName(name);
  c->SetContent(GetLocalizedString(key));
  c->Foreground = kText;
  into.Children().Append(c);
  return c;
}
}  // namespace

CdScreenInfo::CdScreenInfo() {
  // Has to run before the controls are filled below, since they take their state from g_options
  // and ScreenOverlayText.
  LoadScreenOverlaySettings();
  Title = GetLocalizedString(L"scovTitle");
  PrimaryButtonText = GetLocalizedString(L"a_OK");
  SecondaryButtonText = GetLocalizedString(L"a_Cancel");
  DefaultButton = ContentDialogButton::Primary;

  auto root = vp::MakeRef<StackPanel>();
  root->SetSpacing(4);
  root->SetMinWidth(360);
  switch_ = vp::MakeRef<ToggleSwitch>();
  switch_->SetName(L"tsScreenOverlay");
  switch_->Header = GetLocalizedString(L"scovOn");
  switch_->OnContent = GetLocalizedString(L"a_On");
  switch_->OffContent = GetLocalizedString(L"a_Off");
  switch_->Foreground = kText;
  switch_->SetHorizontalAlignment(HorizontalAlignment::Left);
  root->Children().Append(switch_);
  group_ = vp::MakeRef<StackPanel>();
  group_->SetName(L"spOverlayOptions");
  group_->SetSpacing(4);
  Caption(*group_, L"scovText");
  text_ = vp::MakeRef<vp::ui::TextBox>();
  text_->SetName(L"tbOverlayText");
  text_->Foreground = kText;
  group_->Children().Append(text_);
  Caption(*group_, L"scovVA");
  // The position of an entry is the value that goes into the option, so reordering these keys
  // would change what existing values mean: scovMiddle is index 1 and goes into scovVA as 1.
  vertical_ = Combo(*group_, L"cbOverlayVA", {L"scovTop", L"scovMiddle", L"scovBottom"});
  Caption(*group_, L"scovHA");
  horizontal_ = Combo(*group_, L"cbOverlayHA", {L"scovLeft", L"scovCentre", L"scovRight"});
  time_ = Check(*group_, L"cbScoviTime", L"scoviTime");
  mediaTime_ = Check(*group_, L"cbScoviMdTime", L"scoviMdTime");
  mediaProgress_ = Check(*group_, L"cbScoviMdProgress", L"scoviMdProgress");
  root->Children().Append(group_);
  SetContent(root);

  text_->SetText(ScreenOverlayText.Get());
  switch_->SetIsOn(g_options.scovOn != 0);
  horizontal_->SetSelectedIndex(g_options.scovHA);
  vertical_->SetSelectedIndex(g_options.scovVA);
  time_->SetIsChecked(g_options.scoviTime != 0);
  mediaProgress_->SetIsChecked(g_options.scoviMdProgress != 0);
  mediaTime_->SetIsChecked(g_options.scoviMdTime != 0);
  // Collapsing only hides the rows. Their values remain, and Apply writes them even while the
  // switch is off.
  auto follow = [this] { group_->SetVisibility(switch_->IsOn() ? Visibility::Visible : Visibility::Collapsed); };
  switch_->Toggled.Add([follow](UIElement*, RoutedEventArgs&) { follow(); });
  // The handler was added after SetIsOn, so the starting state is applied by hand.
  follow();

  PrimaryButtonClick.Add([this](ContentDialog*, ContentDialogButtonClickEventArgs&) { Apply(); });
}

void CdScreenInfo::Apply() {
  g_options.scovOn = switch_->IsOn() ? 1 : 0;
  ScreenOverlayText.Set(text_->Text());
  // A selector without a selection keeps its value.
  if (horizontal_->SelectedIndex() >= 0) g_options.scovHA = horizontal_->SelectedIndex();
  if (vertical_->SelectedIndex() >= 0) g_options.scovVA = vertical_->SelectedIndex();
  // A check box without a definite state counts as 0.
  g_options.scoviTime = time_->IsChecked().value_or(false) ? 1 : 0;
  g_options.scoviMdTime = mediaTime_->IsChecked().value_or(false) ? 1 : 0;
  g_options.scoviMdProgress = mediaProgress_->IsChecked().value_or(false) ? 1 : 0;
  // Set last, when the options have their new values, and also when nothing was changed.
  Common::WindowGlobalData::GetForCurrentWindow()->ScreenOverlayDirty = true;
}

}  // namespace Quenda
