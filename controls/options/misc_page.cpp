/*
 * Builds the page of general options and ties several of them to immediate effects. The
 * constructor adds the controls, attaches the handlers and then sets the start state by hand;
 * LoadSettings fills in the values and SaveSettings writes the changed ones. Some click handlers
 * act at once, without waiting for the save: on the position memory, the system overlay mode, the
 * live tile and the recent lists. The position store is made when its box is checked and none
 * exists, so each use here first tests for it.
 */
#include <cwchar>

#include "controls/options/option_pages.h"
#include "controls/options/screen_info_dialog.h"
#include "library/position_store.h"
#include "platform/core/dispatcher.h"
#include "platform/storage/access_lists.h"
#include "platform/system/shell_records.h"
#include "platform/ui/root.h"
#include "services/app_runtime_info.h"
#include "services/file_agent.h"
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

namespace {

// In load and save order.
const CheckKey kChecks[] = {
    {"uiNoFitSize", L"miscNoFitSize", &GlobalOptions::uiNoFitSize},
    {"uiOnlyAdjH", L"miscOnlyAdjH", &GlobalOptions::uiOnlyAdjH},
    {"uiHideTtb", L"miscHideTtb", &GlobalOptions::uiHideTtb},
    {"uiThnTile", L"miscThnTile", &GlobalOptions::uiThnTile},
    {"PnlAutoHide", L"miscPnlAutoHide", nullptr},
    {"miscOpenOnStart", L"miscOpenOnStart", nullptr},
    {"miscBgContPlay", L"miscBgContPlay", &GlobalOptions::miscBgContPlay},
    {"DisablePLAutoSL", L"miscDisablePLAutoSL", nullptr},
    {"autoShowHistory", L"miscAutoShowHistory", &GlobalOptions::autoShowHistory},
    {"PnlAlwaysHideBtn", L"miscPnlAlwaysHideBtn", nullptr},
    {"PnlBkAlwalys", L"miscPnlBkAlways", nullptr},
    {"PnlBkSolid", L"miscPnlBkSolid", nullptr},
    {"HideInst", L"miscHideInst", nullptr},
    {"uiMultiWin", L"miscMultiWin", nullptr},
    {"SwipeToNonKeyframe", L"miscSwipeToNonKeyframe", nullptr},
    {"playKeepSpeed", L"miscPlayKeepSpeed", nullptr},
};

// Language entries: caption, language tag ("" = the user's languages).
const std::pair<const wchar_t*, const wchar_t*> kLanguages[] = {
    {L"miscLangDefault", L""}, {L"miscLangEnglish", L"en-US"},  {L"miscLangChineseS", L"zh-Hans"},
    {L"miscLangChineseT", L"zh-Hant"}, {L"miscLangJapanese", L"ja"},
};

constexpr const wchar_t* kPickTitle = L"Select PNG file to pin.";

IFileAgent* Agent() { return OptionHooks().fileAgent ? OptionHooks().fileAgent : GetFileAgent(); }

// The key must belong to a check box or toggle button, as the result is dereferenced at once.
// miscMainPnlMode is a switch and is fetched as ToggleSwitch instead.
ToggleButton& Check(const OptionPage& p, const char* key) { return *p.BoundAs<ToggleButton>(key); }

}  // namespace

MiscPage::MiscPage() {
  auto& b = Body();
  AddHeading(b, L"setMisc2");
  chineseGroup_ = AddGroup(b, L"spChinese");
  AddNote(*chineseGroup_, L"miscChineseNote");
  hiddenText_ = AddNote(b, L"miscRestartNote");
  hiddenText_->SetName(L"tbRestartNote");

  AddHeading(b, L"miscWindowHeading");
  for (const auto& c : kChecks) {
    // Headings are placed by the caption of the row that follows them, so moving or renaming that
    // row in kChecks moves or drops its heading. wcscmp compares the text, as equal wide literals
    // need not share an address.
    if (std::wcscmp(c.caption, L"miscPnlAutoHide") == 0) AddHeading(b, L"miscPanelHeading");
    if (std::wcscmp(c.caption, L"miscDisablePLAutoSL") == 0) AddHeading(b, L"miscPlaylistHeading");
    AddCheck(b, c.key, c.caption);
  }
  AddCheck(b, "uiMinSysBar", L"miscMinSysBar");
  AddCheck(b, "uiPLAutoPlay", L"miscPLAutoPlay");
  AddSwitch(b, "miscMainPnlMode", L"miscMainPnlMode");

  AddHeading(b, L"miscPplHeading");
  pplOn_ = AddCheck(b, "pplOn", L"miscPplOn");
  pplGroup_ = AddGroup(b, L"spPositionMemory");
  AddCheck(*pplGroup_, "pplAsk", L"miscPplAsk");
  std::vector<std::wstring> sizes;
  // The entries are plain numbers in kListSizes order; the selection handler reads them back with
  // std::stoi.
  for (int n : kListSizes) sizes.push_back(std::to_wstring(n));
  AddCombo(*pplGroup_, "pplSize", L"miscPplSize", sizes);
  count_ = vp::MakeRef<TextBlock>();
  count_->SetName(L"tbPplCount");
  count_->Foreground = Color::FromArgb(255, 240, 240, 240);
  pplGroup_->Children().Append(count_);
  auto empty = AddButton(*pplGroup_, L"btnPplEmpty", L"a_Empty");

  AddHeading(b, L"miscLookHeading");
  AddCheck(b, "miscLightMode", L"miscLightMode");
  std::vector<std::wstring> langs;
  for (const auto& l : kLanguages) langs.push_back(GetLocalizedString(l.first));
  auto caption = AddNote(b, L"miscLanguage");
  language_ = vp::MakeRef<ComboBox>();
  language_->SetName(L"cbLanguage");
  language_->Items() = langs;
  language_->SetMinWidth(220);
  language_->SetHorizontalAlignment(HorizontalAlignment::Left);
  b.Children().Append(language_);
  {
    // The selection is set before the handler is attached further down, so opening the page
    // neither rewrites the override nor shows the restart message. The tag must match exactly; for
    // another tag this loop selects nothing.
    const std::wstring current = PrimaryLanguageOverride();
    for (std::size_t i = 0; i < std::size(kLanguages); ++i)
      if (current == kLanguages[i].second) language_->SetSelectedIndex(static_cast<int>(i));
  }

  AddHeading(b, L"miscMoreHeading");
  AddButton(b, L"btnEqvOptions", L"miscEqvOptions")->Click.Add([](UIElement*, RoutedEventArgs&) {
    Common::SendPageCommand(L"EqvOptions", 1, 0);
  });
  AddButton(b, L"btnCommandBar", L"miscCommandBar")->Click.Add([](UIElement*, RoutedEventArgs&) {
    Common::SendPageCommand(L"M2A_CB", 0, 0);
  });
  AddButton(b, L"btnExpert", L"miscExpert")->Click.Add([](UIElement*, RoutedEventArgs&) {
    RunOnUIThread(vp::Dispatcher::ForCurrentThread(), [] { Common::SendPageCommand(L"MiscShowExpert", 0, 0); });
  });
  AddButton(b, L"btnScreenInfo", L"miscScreenInfo")->Click.Add([this](UIElement*, RoutedEventArgs&) {
    auto dialog = vp::MakeRef<CdScreenInfo>();
    if (UIRoot* root = Root()) (void)dialog->ShowAsync(*root);
  });
  AddButton(b, L"btnPinTile", L"miscPinTile")->Click.Add([this](UIElement*, RoutedEventArgs&) { PinTile(); });
  AddButton(b, L"btnChooseBg", L"miscChooseBg")->Click.Add([this](UIElement*, RoutedEventArgs&) { ChooseBackground(); });
  AddButton(b, L"btnRemoveBg", L"miscRemoveBg")->Click.Add([this](UIElement*, RoutedEventArgs&) { RemoveBackground(); });

  // Behaviour of the controls.
  Check(*this, "uiNoFitSize").Checked.Add([this](UIElement*, RoutedEventArgs&) { OnNoFitSizeChecked(true); });
  Check(*this, "uiNoFitSize").Unchecked.Add([this](UIElement*, RoutedEventArgs&) { OnNoFitSizeChecked(false); });
  pplOn_->Checked.Add([this](UIElement*, RoutedEventArgs&) { OnPositionMemoryChecked(true); });
  pplOn_->Unchecked.Add([this](UIElement*, RoutedEventArgs&) { OnPositionMemoryChecked(false); });
  // Checked and Unchecked handle the dimming and the store. The message and the page command hang
  // on Click instead, which is for the user's own change and not for LoadSettings setting the box.
  pplOn_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    Quenda::pplOn = CheckedValue(*pplOn_);
    if (Quenda::pplOn) ShowMessageDialog(GetLocalizedString(L"msgPPLOn"));
    Common::SendPageCommand(L"pplOnUpdated", 0, 0);
  });
  // Takes the new size from the item's text, or 100 when the index is outside the list. The size
  // is set before Trim, and the count is refreshed last so that it shows the store after trimming.
  BoundAs<ComboBox>("pplSize")->SelectionChanged.Add([this](UIElement*, int, int now) {
    if (Loading()) return;  // a stored size without an entry stays as stored
    const auto& items = BoundAs<ComboBox>("pplSize")->Items();
    Quenda::pplSize = now >= 0 && static_cast<std::size_t>(now) < items.size() ? std::stoi(items[std::size_t(now)]) : 100;
    if (auto* store = GetPlaybackPositionStore()) store->Trim();
    RefreshCount();
  });
  empty->Click.Add([this](UIElement*, RoutedEventArgs&) {
    if (auto* store = GetPlaybackPositionStore()) store->Clear();
    RefreshCount();
  });
  // Takes effect at once: the running option and the system overlay mode are changed together,
  // before any save.
  Check(*this, "uiMinSysBar").Click.Add([this](UIElement*, RoutedEventArgs&) {
    const bool on = CheckedValue(Check(*this, "uiMinSysBar")) != 0;
    g_options.uiMinSysBar = on ? 1 : 0;
    vp::sys::SetFullScreenSystemOverlayMode(on ? vp::sys::FullScreenSystemOverlayMode::Minimal
                                               : vp::sys::FullScreenSystemOverlayMode::Standard);
  });
  Check(*this, "uiMultiWin").Click.Add([this](UIElement*, RoutedEventArgs&) {
    g_options.uiMultiWin = CheckedValue(Check(*this, "uiMultiWin"));
    if (g_options.uiMultiWin) ShowMessageDialog(GetLocalizedString(L"msgMultiWin"));
  });
  Check(*this, "uiThnTile").Click.Add([this](UIElement*, RoutedEventArgs&) { OnThumbnailTileClicked(); });
  Check(*this, "DisablePLAutoSL").Click.Add([this](UIElement*, RoutedEventArgs&) { OnRecentListOptionClicked(); });
  // Both changes need a restart. A check box takes the pointer's release for its
  // click, so its click tells it.
  Bound("miscMainPnlMode")->PointerReleased.Add(
      [](UIElement*, PointerRoutedEventArgs&) { ShowMessageDialog(GetLocalizedString(L"msgReopen")); });
  Check(*this, "miscLightMode").Click.Add(
      [](UIElement*, RoutedEventArgs&) { ShowMessageDialog(GetLocalizedString(L"msgReopen")); });
  language_->SelectionChanged.Add([](UIElement*, int, int now) {
    // Rejects a cleared selection and keeps the index inside kLanguages, whose order the items
    // share. The first entry passes an empty tag, which returns the choice to the user's
    // languages.
    if (now < 0 || static_cast<std::size_t>(now) >= std::size(kLanguages)) return;
    SetPrimaryLanguageOverride(kLanguages[now].second);
    ShowMessageDialog(GetLocalizedString(L"msgReopen"));
  });

  // The construction steps.
  chineseGroup_->SetVisibility(CurrentSettingsLanguageFacts().chineseUi ? Visibility::Visible : Visibility::Collapsed);
  hiddenText_->SetVisibility(Visibility::Collapsed);
  // This option is offered on mobile devices only; uiHideTtb is the opposite case, hidden there by
  // LoadSettings.
  if (!IsMobileDevice()) Bound("miscOpenOnStart")->SetVisibility(Visibility::Collapsed);
  AttachScrollArrows();
  empty->SetContent(GetLocalizedString(L"a_Empty"));
  // Called by hand so that the dependent controls start dimmed, in step with unchecked boxes,
  // without waiting for an event. If a position store already exists, the first call also saves
  // it.
  OnPositionMemoryChecked(false);
  OnNoFitSizeChecked(false);
}

Button& MiscPage::ButtonNamed(const std::wstring& name) { return *FindNameAs<Button>(name); }

void MiscPage::OnNoFitSizeChecked(bool checked) { SetDimmed(*Bound("uiOnlyAdjH"), !checked); }

// Checking makes and loads a store only if there is none, so entries already in memory are not
// read again. Unchecking saves the store but keeps it, and the count text is not refreshed.
void MiscPage::OnPositionMemoryChecked(bool checked) {
  SetDimmed(*pplGroup_, !checked);
  if (checked) {
    if (!GetPlaybackPositionStore()) CreatePlaybackPositionStore()->Load();
    RefreshCount();
  } else if (auto* store = GetPlaybackPositionStore()) {
    store->Save();
  }
}

// With 12 entries and a size of 100 this reads "12 / 100"; while there is no store it reads "? /
// 100".
std::wstring MiscPage::CountText() const {
  const auto* store = GetPlaybackPositionStore();
  return (store ? std::to_wstring(store->Count()) : std::wstring(L"?")) + L" / " + std::to_wstring(Quenda::pplSize.load());
}

void MiscPage::RefreshCount() { count_->SetText(CountText()); }

void MiscPage::LoadSettings() {
  LoadChecks(kChecks);
  if (IsMobileDevice()) Bound("uiHideTtb")->SetVisibility(Visibility::Collapsed);
  Check(*this, "uiMinSysBar").SetIsChecked(g_options.uiMinSysBar != 0);
  Check(*this, "uiPLAutoPlay").SetIsChecked(g_options.uiPLAutoPlay != 0);
  BoundAs<ToggleSwitch>("miscMainPnlMode")->SetIsOn(StoredInt("miscMainPnlMode", g_options.miscMainPnlMode) != 0);
  Check(*this, "miscLightMode").SetIsChecked(ReadLocalSettingBool(L"miscLightMode"));
  // The box is set before the count is refreshed, because checking it can create the store that
  // CountText reads.
  pplOn_->SetIsChecked(Quenda::pplOn != 0);
  Check(*this, "pplAsk").SetIsChecked(Quenda::pplAsk != 0);
  // Entry 1 is shown when pplSize matches no list size. The Loading() test in the selection
  // handler keeps that entry from being written back, so an unlisted size survives opening the
  // page.
  int entry = 1;
  for (std::size_t i = 0; i < std::size(kListSizes); ++i)
    if (kListSizes[i] == Quenda::pplSize) {
      entry = static_cast<int>(i);
      break;
    }
  BoundAs<ComboBox>("pplSize")->SetSelectedIndex(entry);
  RefreshCount();
  // Applies the rule of OnRecentListOptionClicked to the loaded value: the history option is
  // usable only while the recent lists are on.
  Bound("autoShowHistory")->SetIsEnabled(CheckedValue(Check(*this, "DisablePLAutoSL")) == 0);
}

void MiscPage::SaveSettings() {
  SaveChecks(kChecks);
  if (Changed("uiMinSysBar")) g_options.uiMinSysBar = CheckedValue(Check(*this, "uiMinSysBar"));
  if (Changed("uiPLAutoPlay")) g_options.uiPLAutoPlay = CheckedValue(Check(*this, "uiPLAutoPlay"));
  if (Changed("pplOn")) Quenda::pplOn = CheckedValue(*pplOn_);
  if (Changed("pplAsk")) Quenda::pplAsk = CheckedValue(Check(*this, "pplAsk"));
  if (Changed("miscMainPnlMode")) StoreInt("miscMainPnlMode", BoundAs<ToggleSwitch>("miscMainPnlMode")->IsOn() ? 1 : 0);
  // Storing this setting can throw. It comes last, so the other changed options have been handled
  // by the time the error is shown.
  try {
    if (Changed("miscLightMode"))
      SetLocalSettingBool(L"miscLightMode", CheckedValue(Check(*this, "miscLightMode")) != 0);
  } catch (const vp::PlatformError& e) {
    ShowExceptionMessage(e);
  }
}

// ---- tiles, background and the recent lists

void MiscPage::PinTile() {
  IFileAgent* agent = Agent();
  // The tile is requested only in the callback, once the picked PNG has been imported under its
  // local name. The callback captures nothing, so it does not need the page.
  agent->ImportFileToLocal(kPickTitle, L".png", L"PNG", agent->LocalPath(L"customtile.png"),
                           [](const wchar_t* name, const std::uint8_t*, std::uint64_t size) {
                             if (!name || size == 0) return;
                             vp::sys::SecondaryTile tile;
                             tile.tileId = "customTile";
                             tile.displayName = "Player";
                             tile.arguments = "Tile=0";
                             // Must name the same file as the LocalPath call above, since this URI
                             // points into the app's local folder.
                             tile.square150x150Logo = "ms-appdata:///local/customtile.png";
                             tile.desiredSize = "Square150x150";
                             tile.foregroundText = "Light";
                             tile.showNameOnSquare150x150Logo = false;
                             tile.showNameOnWide310x150Logo = true;
                             tile.showNameOnSquare310x310Logo = true;
                             tile.roamingEnabled = false;
                             const bool pinned = vp::sys::RequestCreateSecondaryTile(tile);
                             ShowMessageDialog(GetLocalizedString(pinned ? L"miscTileCreated" : L"miscTileNotCreated"));
                           });
}

void MiscPage::ChooseBackground() {
  IFileAgent* agent = Agent();
  agent->ImportFileToLocal(kPickTitle, L".png;.jpg", L"PNG;JPG", agent->LocalPath(L"custombg.png"),
                           [](const wchar_t* name, const std::uint8_t* data, std::uint64_t size) {
                             // CustomBG is set only after a file with content has arrived, so an
                             // import without one leaves the earlier setting in place.
                             if (!name || !data || size == 0) return;
                             StoreInt("CustomBG", 1);
                             ShowMessageDialog(GetLocalizedString(L"msgReopen"));
                           });
}

void MiscPage::RemoveBackground() {
  // Only the flag is reset; the image file itself is left alone here.
  StoreInt("CustomBG", 0);
  ShowMessageDialog(L"Background image removed, please restart.");
}

void MiscPage::OnThumbnailTileClicked() {
  // Unchecking clears the live tile at once; checking does nothing here.
  if (CheckedValue(Check(*this, "uiThnTile")) == 0) vp::sys::ClearLiveTile();
}

void MiscPage::OnRecentListOptionClicked() {
  const bool disabled = CheckedValue(Check(*this, "DisablePLAutoSL")) != 0;
  // The list is loaded, changed and saved as a whole. Disabling drops its items as well as the
  // system group; enabling brings back the Recent group, but not the items.
  if (vp::sys::JumpListIsSupported()) {
    vp::sys::JumpList list = vp::sys::LoadCurrentJumpList();
    if (disabled) {
      list.systemGroupKind = vp::sys::JumpListSystemGroupKind::None;
      list.items.clear();
    } else {
      list.systemGroupKind = vp::sys::JumpListSystemGroupKind::Recent;
    }
    vp::sys::SaveJumpList(list);
  }
  // Stands outside the jump list test, so that the recently used list is emptied even where jump
  // lists are not supported.
  if (disabled) vp::MostRecentlyUsedList().Clear();
  Bound("autoShowHistory")->SetIsEnabled(!disabled);
}

}  // namespace Quenda
