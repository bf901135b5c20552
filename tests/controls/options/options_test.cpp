// The settings view: the hub's sections, width modes and saving order, and
// each option page's keys from the store to the controls and back.
#include "tests/controls/options/options_fixture.h"

namespace options_test {
namespace {

using namespace Quenda;
using vp::ui::CheckBox;
using vp::ui::ComboBox;
using vp::ui::Slider;
using vp::ui::ToggleButton;
using vp::ui::ToggleSwitch;
using vp::ui::Visibility;

// ---- the hub

using OptionPagesHub = OptionsFixture;

TEST_F(OptionPagesHub, FirstOpeningShowsMiscAndTheLeftSectionIsRemembered) {
  auto& s = OpenSettings();
  EXPECT_EQ(s.NavigationList().SelectedIndex(), 0);
  EXPECT_NE(dynamic_cast<MiscPage*>(s.ContentFrame().CurrentPage()), nullptr);
  EXPECT_EQ(vp::WideToUtf8(s.TitleText().Text()), " - General");
  Select(2);
  EXPECT_EQ(vp::WideToUtf8(s.TitleText().Text()), " - Controls");
  OpenSettings();  // the earlier page is left: it remembers its section
  // OpenSettings marks the earlier page closed before it navigates, and that page was on index 2,
  // so the new view opens on the control page.
  EXPECT_EQ(SettingsPage::RememberedSection.load(), 2);
  EXPECT_NE(dynamic_cast<ControlPage*>(Settings()->ContentFrame().CurrentPage()), nullptr);
  // "ShowSetSbt" makes the shell remember the subtitle section.
  SettingsSection = 1;
  // A section set from outside wins over the one the open view stands on: that view shows index 2,
  // yet the next one opens on index 1.
  OpenSettings();
  EXPECT_NE(dynamic_cast<SubtitleSettingsPage*>(Settings()->ContentFrame().CurrentPage()), nullptr);
  EXPECT_EQ(vp::WideToUtf8(Settings()->TitleText().Text()), " - Subtitles");
}

TEST_F(OptionPagesHub, RememberedSectionsOutsideTheListSelectTheLastEntry) {
  // Index 4 is the last real entry and must select itself. The values past the end, and also the
  // negative one, land there too instead of falling back to the first section.
  for (int remembered : {-1, 4, 5, 1000}) {
    SettingsSection = remembered;
    OpenSettings();
    EXPECT_EQ(Settings()->NavigationList().SelectedIndex(), 4) << remembered;
    EXPECT_NE(dynamic_cast<AboutPage*>(Settings()->ContentFrame().CurrentPage()), nullptr);
  }
}

TEST_F(OptionPagesHub, BelowWidth600ThePaneOverlaysAndClosesAfterAChoice) {
  struct Case {
    double width;
    vp::ui::SplitViewDisplayMode mode;
    bool paneOpenAfterChoice;
  } cases[] = {{599, vp::ui::SplitViewDisplayMode::CompactOverlay, false},
               {600, vp::ui::SplitViewDisplayMode::CompactInline, true}};
  // The two widths sit on either side of the limit: 599 still overlays, 600 is already inline.
  // Root and frame are rebuilt so that each view is laid out at its own width from the start.
  for (const auto& c : cases) {
    root_.reset();
    settingsFrame_.reset();
    auto& s = OpenSettings({c.width, 500});
    EXPECT_EQ(s.Split().DisplayMode, c.mode) << c.width;
    EXPECT_TRUE(s.Split().IsPaneOpen());
    // A further update must not run another layout pass. If the choice of mode kept invalidating
    // the layout, the count would grow here.
    const int passes = root_->LayoutPasses();
    root_->UpdateLayout();
    EXPECT_EQ(root_->LayoutPasses(), passes) << "the view settles";
    // The content starts beside the compact pane (overlay) or beside the open pane (inline).
    EXPECT_EQ(s.ContentFrame().BoundsInRoot().X, c.paneOpenAfterChoice ? 240 : 48) << c.width;
    // OpenSettings leaves the pane open, so a closed pane after this choice can only come from the
    // selection itself.
    Select(3);
    EXPECT_EQ(s.Split().IsPaneOpen(), c.paneOpenAfterChoice) << c.width;
  }
}

TEST_F(OptionPagesHub, SavingAllPagesSavesOnlyVisitedPagesAndNothingWhenClosed) {
  SettingsSection = 3;
  auto& s = OpenSettings();
  // Of the visited page, the one control the user changed.
  Shown<CodecPage>().BoundAs<CheckBox>("cdcMP4nosys")->PerformClick();
  // The result is false for a view that is still open and has just saved, and true below for one
  // already marked closed, where nothing is written.
  EXPECT_FALSE(s.SaveAllPages());
  std::vector<std::string> keys;
  for (const auto& k : Store().root.getMemberNames()) keys.push_back(k);
  // The other boxes of the codec page were never touched, so their keys must not appear in the
  // store.
  EXPECT_EQ(keys, (std::vector<std::string>{"cdcMP4nosys"}));
  // Emptying the store first makes any write by the second call visible.
  Store().root = Json::Value(Json::objectValue);
  s.MarkClosed();
  EXPECT_TRUE(s.SaveAllPages());
  EXPECT_TRUE(Store().root.getMemberNames().empty());
}

TEST_F(OptionPagesHub, TheAboutPageIsNeverKeptAndTheExpertPageKeepsTheTitle) {
  SettingsSection = 4;
  auto& s = OpenSettings();
  // The call returns false as for any open view, but the about page leaves no key in the store.
  EXPECT_FALSE(s.SaveAllPages());
  EXPECT_TRUE(Store().root.getMemberNames().empty());
  EXPECT_EQ(vp::WideToUtf8(s.TitleText().Text()), " - About");
  // The expert page is shown without a change of selection, so the title still names the section
  // underneath. The misc page was never visited because the view opened directly on index 4.
  s.ShowExpertPage();
  EXPECT_NE(s.KeptExpertPage(), nullptr);
  EXPECT_EQ(vp::WideToUtf8(s.TitleText().Text()), " - About");
  EXPECT_EQ(s.KeptMiscPage(), nullptr);
}

TEST_F(OptionPagesHub, ThePaneButtonGoesWhenTheViewExtendsIntoTheTitleBar) {
  EXPECT_EQ(OpenSettings().PaneButton().GetVisibility(), Visibility::Visible);
  // The setting stays on for the rest of the test. The button's return in the last step therefore
  // comes from the console facts alone, not from the title bar being given back.
  vp::sys::SetExtendViewIntoTitleBar(true);
  EXPECT_EQ(OpenSettings().PaneButton().GetVisibility(), Visibility::Collapsed);
  SetDeviceFacts({false, false, true, 7});  // a game console asks nothing
  EXPECT_EQ(OpenSettings().PaneButton().GetVisibility(), Visibility::Visible);
}

TEST_F(OptionPagesHub, ClosingWritesThePagesKeysBeforeTheOptionsAreSavedAndApplied) {
  SettingsSection = 1;
  auto& s = OpenSettings();
  auto& sub = Shown<SubtitleSettingsPage>();
  // The controls save along two routes. "SbtSize" is written to the store by its page, while
  // "sbtNoSub" and "ctrlVolStepMouse" go into g_options and reach the store later, through
  // SaveGlobalSettings.
  sub.BoundAs<Slider>("SbtSize")->SetValue(12);
  sub.BoundAs<ToggleButton>("sbtNoSub")->SetIsChecked(true);
  Select(2);
  Shown<ControlPage>().BoundAs<ComboBox>("ctrlVolStepMouse")->SetSelectedIndex(3);  // 10
  int storedSize = -1, memoryNoSub = -1, memoryVolume = -1;
  // CloseView runs this hook after the pages have saved and before SaveGlobalSettings, so the
  // captured values show what the pages alone have done. The starting -1 would remain if the hook
  // never ran.
  onPagesSaved = [&] {
    storedSize = Store().GetInt("SbtSize", -1);
    memoryNoSub = g_options.sbtNoSub;
    memoryVolume = g_options.ctrlVolStepMouse;
  };
  // The click sends "M2A_hideSets" and the fixture closes the view inside that call, so all
  // results are ready on the next line.
  s.CloseButton().PerformClick();
  ASSERT_EQ(closings, 1);
  EXPECT_EQ(messages, std::vector<std::string>{"M2A_hideSets 0 0"});
  EXPECT_EQ(storedSize, 12);
  EXPECT_EQ(memoryNoSub, 1);
  EXPECT_EQ(memoryVolume, 10);
  EXPECT_TRUE(storeSaved);
  // The page wrote 12 to the store, not to memory. It arrives in g_options through the
  // ReadApplySettingsOptions call that ends the closing order.
  EXPECT_EQ(g_options.SbtSize, 12);  // applied
  ZeJsonSetting reread;
  ASSERT_TRUE(reread.Load(StorePath().string()));
  EXPECT_EQ(reread.GetInt("sbtNoSub", -1), 1);
  EXPECT_EQ(reread.GetInt("ctrlVolStepMouse", -1), 10);
  // A slider value is stored as a real even when it is whole, here 12.0.
  EXPECT_TRUE(reread.root["SbtSize"].isDouble());
}

// ---- codec page

using OptionPagesCodec = OptionsFixture;

TEST_F(OptionPagesCodec, StoredSwitchesAndTheForcedSystemPlayer) {
  struct Case {
    const char* store;
    std::map<std::string, std::string> shown;
  } cases[] = {
      {"{}",
       {{"forceSystemPlayer", "0"}, {"cdcMP4nosys", "0"}, {"cdcAVInosys", "0"}, {"cdcAllowDropFrame", "0"},
        {"cdcForceDropFrame", "0"}, {"softVideoDecode", "0"}, {"softAudioDecode", "0"}}},
      {R"({"forceSystemPlayer":1,"softVideoDecode":1,"cdcAVInosys":1,"cdcForceDropFrame":1})",
       {{"forceSystemPlayer", "1"}, {"cdcAVInosys", "1"}, {"cdcForceDropFrame", "1"},
        {"softVideoDecode", "1 disabled"}, {"softAudioDecode", "0 disabled"}}},
  };
  // Line appends " disabled" to the shown value, so one string checks both. In the second case the
  // forced system player dims the two software switches, yet "softVideoDecode" keeps its 1.
  for (const auto& c : cases) {
    OpenStore(c.store);
    SettingsSection = 3;
    OpenSettings();
    auto& page = Shown<CodecPage>();
    for (const auto& [key, shown] : c.shown) EXPECT_EQ(Line(page, key), shown) << c.store << " " << key;
  }
  // This is still the page of the second case. Turning the force off enables the two switches
  // again with their old values, 1 and 0, which shows that dimming had not reset them.
  auto& page = Shown<CodecPage>();
  page.BoundAs<ToggleSwitch>("forceSystemPlayer")->SetIsOn(false);
  EXPECT_EQ(Line(page, "softVideoDecode"), "1");
  EXPECT_EQ(Line(page, "softAudioDecode"), "0");
  page.SaveSettings();
  EXPECT_EQ(Store().GetInt("forceSystemPlayer", -1), 0);
  EXPECT_EQ(Store().GetInt("softVideoDecode", -1), 1);
  EXPECT_EQ(Store().GetInt("cdcForceDropFrame", -1), 1);
}

TEST_F(OptionPagesCodec, LeavingTheSectionWritesItsStateForTheNextVisit) {
  SettingsSection = 3;
  OpenSettings();
  Shown<CodecPage>().BoundAs<CheckBox>("cdcMP4nosys")->PerformClick();
  // Moving to another section must save the codec page, and coming back must show the click. The
  // page is looked up again afterwards because the frame has navigated twice since.
  Select(4);
  Select(3);
  EXPECT_EQ(Line(Shown<CodecPage>(), "cdcMP4nosys"), "1");
}

// ---- control page

using OptionPagesControl = OptionsFixture;

TEST_F(OptionPagesControl, TouchAndDesktopDefaults) {
  struct Case {
    DeviceFacts facts;
    const char* longPress;
    const char* zoomMove;
  } cases[] = {{{false, false, false, 7}, "700", "0"}, {{true, false, false, 7}, "500", "1"},
               {{true, true, false, 7}, "500", "1"}};
  for (const auto& c : cases) {
    // Facts and touch flag are set before OpenStore, which loads the options, so that the defaults
    // for the empty store are chosen for this device: a long press of 700 on the desktop and 500
    // on touch devices.
    SetDeviceFacts(c.facts);
    TouchFirstDevice = c.facts.touch;
    OpenStore("{}");
    SettingsSection = 2;
    OpenSettings();
    auto& page = Shown<ControlPage>();
    EXPECT_EQ(Line(page, "SldLongPress"), c.longPress);
    EXPECT_EQ(Line(page, "ctrlScaleMove"), c.zoomMove);
    EXPECT_EQ(Line(page, "ctrlBackKey"), "0 \"Leaves the current view\"");  // also on a phone
    EXPECT_EQ(Line(page, "ctrlPreviewAnim"), "1 \"Slide\"");
    EXPECT_EQ(Line(page, "ctrlVolStepMouse"), "2 \"5\"");
  }
}

TEST_F(OptionPagesControl, VolumeStepsByTagAndClampedWhenSaved) {
  struct Case {
    int inMemory;
    std::string shown;
    int saved;
  } cases[] = {{3, "-1", 3}, {12, "-1", 10}, {-4, "-1", 0}, {0, "4 \"Gradient\"", 0}, {10, "3 \"10\"", 10}};
  // The box finds its entry by the number attached to it, not by position: 0 is entry 4 and 10 is
  // entry 3. A value without an entry selects nothing (-1). Saving then keeps the value but limits
  // it to 0 to 10, so 3 stays 3, 12 becomes 10 and -4 becomes 0.
  SettingsSection = 2;
  for (const auto& c : cases) {
    // The value is put straight into memory. OpenSettings does not reload the store, so the page
    // sees exactly this number.
    g_options.ctrlVolStepKbd = c.inMemory;
    OpenSettings();
    auto& page = Shown<ControlPage>();
    EXPECT_EQ(Line(page, "ctrlVolStepKbd"), c.shown) << c.inMemory;
    page.SaveSettings();
    EXPECT_EQ(g_options.ctrlVolStepKbd, c.saved) << c.inMemory;
  }
}

TEST_F(OptionPagesControl, SlidersAreStoredAsRealsAndReadAsIntegers) {
  OpenStore(R"({"SldKbdLR":15.75,"ctrlAutoRotOrt":2,"ctrlTopHfShowPnl":1})");
  SettingsSection = 2;
  OpenSettings();
  auto& page = Shown<ControlPage>();
  // The slider shows 15 for the stored 15.75, cutting the fraction off. Saving that shown value
  // would lose the .75, which is why an untouched slider must not be written back.
  EXPECT_EQ(Line(page, "SldKbdLR"), "15");
  EXPECT_EQ(Line(page, "ctrlAutoRotOrt"), "2 \"Landscape\"");
  EXPECT_EQ(Line(page, "ctrlTopHfShowPnl"), "1");
  page.BoundAs<ToggleButton>("ctrlMouseHoverPanel")->PerformClick();
  page.SaveSettings();
  EXPECT_EQ(Store().root["SldKbdLR"].asDouble(), 15.75) << "an untouched slider keeps the stored value";
  EXPECT_EQ(Store().GetInt("ctrlAutoRotOrt", -1), 2);
  page.BoundAs<Slider>("SldKbdLR")->SetValue(20);
  page.SaveSettings();
  // The type is checked besides the value because an integer 20 would also read as 20.0.
  EXPECT_TRUE(Store().root["SldKbdLR"].isDouble());
  EXPECT_EQ(Store().root["SldKbdLR"].asDouble(), 20.0);
  // The click turned the button off. This option is saved to memory only, unlike the slider, whose
  // value went to the store in the same SaveSettings call.
  EXPECT_EQ(g_options.ctrlMouseHoverPanel, 0);
  EXPECT_FALSE(Store().HasKey("ctrlMouseHoverPanel"));  // in memory until SaveGlobalSettings
}

TEST_F(OptionPagesControl, EditorButtonsAskForTheirTabs) {
  SettingsSection = 2;
  OpenSettings();
  Shown<ControlPage>().FindNameAs<vp::ui::Button>(L"btnSideGestures")->PerformClick();
  Shown<ControlPage>().FindNameAs<vp::ui::Button>(L"btnPopupMenu")->PerformClick();
  EXPECT_EQ(messages, (std::vector<std::string>{"M2A_CB_SG 0 0", "M2A_CB_PM 0 0"}));
  EXPECT_EQ(vp::WideToUtf8(Shown<ControlPage>().NoneCaption().ContentText()), "none");
}

// ---- misc page

using OptionPagesMisc = OptionsFixture;

TEST_F(OptionPagesMisc, PositionMemoryCountAndListSize) {
  // The position store belongs to the whole process. If an earlier test has created it, the
  // unknown count "?" can no longer be seen, so the test is skipped.
  if (GetPlaybackPositionStore()) GTEST_SKIP() << "the position store of this process exists already";
  OpenSettings();
  auto& page = Shown<MiscPage>();
  EXPECT_EQ(vp::WideToUtf8(page.CountText()), "? / 100");
  EXPECT_EQ(Line(page, "pplAsk"), "1 disabled");  // the group is dimmed while the memory is off
  // Twelve remembered files in "ppl.dat"; turning the memory on loads them.
  {
    // A separate store object writes the file and is gone before the memory is switched on, so the
    // twelve entries can reach the page only through the file.
    PlaybackPositionStore file;
    for (int i = 0; i < 12; ++i) file.Update(L"/v/" + std::to_wstring(i) + L".mkv", 50, 100);
    ASSERT_TRUE(SUCCEEDED(file.Save()));
  }
  page.BoundAs<CheckBox>("pplOn")->PerformClick();
  EXPECT_EQ(pplOn.load(), 1);
  EXPECT_EQ(vp::WideToUtf8(page.CountText()), "12 / 100");
  EXPECT_EQ(Line(page, "pplAsk"), "1");
  EXPECT_EQ(messages.back(), "pplOnUpdated 0 0");
  EXPECT_EQ(dialogs_->texts.back(), vp::WideToUtf8(GetLocalizedString(L"msgPPLOn")));
  page.BoundAs<ComboBox>("pplSize")->SetSelectedIndex(0);  // 50
  EXPECT_EQ(pplSize.load(), 50);
  // Emptying resets the count at once, while the limit stays at the 50 just chosen.
  page.FindNameAs<vp::ui::Button>(L"btnPplEmpty")->PerformClick();
  EXPECT_EQ(vp::WideToUtf8(page.CountText()), "0 / 50");
  // A size that is no entry selects the second entry; the size stays until the user picks one.
  pplSize = 37;
  OpenSettings();
  // The box shows entry 1 although the size is 37. SaveSettings must not take that fallback for a
  // choice, or opening and closing the page would turn 37 into 100.
  EXPECT_EQ(Line(Shown<MiscPage>(), "pplSize"), "1 \"100\"");
  Shown<MiscPage>().SaveSettings();
  EXPECT_EQ(pplSize.load(), 37);
  Shown<MiscPage>().BoundAs<ComboBox>("pplSize")->SetSelectedIndex(0);
  EXPECT_EQ(pplSize.load(), 50);
}

TEST_F(OptionPagesMisc, DependentControlsFollowTheirSwitches) {
  // The two dependencies run in opposite directions: "DisablePLAutoSL" switched on disables
  // "autoShowHistory", while "uiOnlyAdjH" needs "uiNoFitSize" switched on. Both dependent boxes
  // start dimmed but keep their stored 1.
  OpenStore(R"({"DisablePLAutoSL":1,"uiOnlyAdjH":1,"autoShowHistory":1})");
  OpenSettings();
  auto& page = Shown<MiscPage>();
  EXPECT_EQ(Line(page, "autoShowHistory"), "1 disabled");
  EXPECT_EQ(Line(page, "uiOnlyAdjH"), "1 disabled");  // kept, but dimmed without "uiNoFitSize"
  EXPECT_EQ(page.Bound("uiOnlyAdjH")->Opacity(), 0.3);
  EXPECT_FALSE(page.Bound("uiOnlyAdjH")->IsHitTestVisible());
  page.BoundAs<CheckBox>("uiNoFitSize")->PerformClick();
  EXPECT_EQ(Line(page, "uiOnlyAdjH"), "1");
  page.BoundAs<CheckBox>("DisablePLAutoSL")->PerformClick();
  EXPECT_EQ(Line(page, "autoShowHistory"), "1");
}

TEST_F(OptionPagesMisc, PhoneAndDesktopShowDifferentRows) {
  struct Case {
    DeviceFacts facts;
    Visibility hideTitleBar, openOnStart;
  } cases[] = {{{false, false, false, 7}, Visibility::Visible, Visibility::Collapsed},
               {{true, true, false, 7}, Visibility::Collapsed, Visibility::Visible}};
  for (const auto& c : cases) {
    // The rows are chosen when the page opens, so the facts have to be set before OpenSettings and
    // a new page is opened for each case.
    SetDeviceFacts(c.facts);
    OpenSettings();
    EXPECT_EQ(Shown<MiscPage>().Bound("uiHideTtb")->GetVisibility(), c.hideTitleBar);
    EXPECT_EQ(Shown<MiscPage>().Bound("miscOpenOnStart")->GetVisibility(), c.openOnStart);
    EXPECT_EQ(Shown<MiscPage>().ChineseGroup().GetVisibility(), Visibility::Collapsed);
  }
  SetSettingsLanguageFacts({true, false});
  OpenSettings();
  EXPECT_EQ(Shown<MiscPage>().ChineseGroup().GetVisibility(), Visibility::Visible);
}

TEST_F(OptionPagesMisc, ImmediateEffectsAndMessages) {
  OpenSettings();
  auto& page = Shown<MiscPage>();
  // No SaveSettings has run yet: the box changes the option and the system overlay mode at the
  // click itself.
  page.BoundAs<CheckBox>("uiMinSysBar")->PerformClick();
  EXPECT_EQ(g_options.uiMinSysBar, 1);
  EXPECT_EQ(vp::sys::GetFullScreenSystemOverlayMode(), vp::sys::FullScreenSystemOverlayMode::Minimal);
  page.BoundAs<CheckBox>("uiMultiWin")->PerformClick();
  EXPECT_EQ(g_options.uiMultiWin, 1);
  EXPECT_EQ(dialogs_->texts.back(), vp::WideToUtf8(GetLocalizedString(L"msgMultiWin")));
  page.LanguageBox().SetSelectedIndex(2);
  EXPECT_EQ(vp::WideToUtf8(PrimaryLanguageOverride()), "zh-Hans");
  EXPECT_EQ(dialogs_->texts.back(), vp::WideToUtf8(GetLocalizedString(L"msgReopen")));
  for (const wchar_t* b : {L"btnEqvOptions", L"btnCommandBar", L"btnExpert"})
    page.FindNameAs<vp::ui::Button>(b)->PerformClick();
  view_.ProcessPending();  // the expert page is asked for on the next turn
  // The full list is compared, so it also shows that the boxes and the language choice above sent
  // no message to the main page.
  EXPECT_EQ(messages, (std::vector<std::string>{"EqvOptions 1 0", "M2A_CB 0 0", "MiscShowExpert 0 0"}));
  // The language choice has already shown the same text. Clearing the list proves that the light
  // mode box asks for a restart by itself, and just once.
  dialogs_->texts.clear();
  page.BoundAs<CheckBox>("miscLightMode")->PerformClick();
  EXPECT_EQ(dialogs_->texts, std::vector<std::string>{vp::WideToUtf8(GetLocalizedString(L"msgReopen"))});
  page.SaveSettings();
  // This option is read back from the local settings rather than from the JSON store.
  EXPECT_TRUE(ReadLocalSettingBool(L"miscLightMode"));
  page.ButtonNamed(L"btnScreenInfo").PerformClick();
  EXPECT_NE(dynamic_cast<CdScreenInfo*>(root_->OpenDialog()), nullptr);
}

// ---- subtitle page

using OptionPagesSubtitle = OptionsFixture;

TEST_F(OptionPagesSubtitle, StoredValuesShownAndSaved) {
  struct Case {
    const char* store;
    std::vector<std::pair<std::string, std::string>> shown;
  } cases[] = {
      {"{}",
       {{"SbtSize", "7"}, {"SbtPos", "5"}, {"SbtAnime", "1"}, {"UseArtFont", "1"}, {"sbtShowAFPnl", "1"},
        {"sbtCodePage", "0 \"Auto (System Default)\""}, {"sbtDefFont", "2 \"Art font\""}}},
      {R"({"sbtCodePage":14,"SbtSize":"abc","SbtPos":9.9})",
       {{"sbtCodePage", "14 \"1258 (Vietnam)\""}, {"SbtSize", "7"}, {"SbtPos", "9"}}},
  };
  for (const auto& c : cases) {
    // In the second case the string under "SbtSize" cannot be read as a number and gives the
    // default 7, while 9.9 under "SbtPos" is cut to 9.
    OpenStore(c.store);
    SettingsSection = 1;
    OpenSettings();
    for (const auto& [key, shown] : c.shown) EXPECT_EQ(Line(Shown<SubtitleSettingsPage>(), key), shown) << key;
  }
  // The page of the second case is still open, so the store here holds code page 14 and the string
  // "abc".
  auto& page = Shown<SubtitleSettingsPage>();
  page.SaveSettings();
  EXPECT_EQ(Store().GetInt("sbtCodePage", -1), 14);
  EXPECT_EQ(Store().root["SbtSize"].asString(), "abc") << "a value the slider cannot show stays until it is moved";
  page.BoundAs<Slider>("SbtSize")->SetValue(8);
  page.SaveSettings();
  EXPECT_TRUE(Store().root["SbtSize"].isDouble());
  EXPECT_EQ(Store().GetInt("SbtSize", -1), 8);
}

TEST_F(OptionPagesSubtitle, DefaultFontEntriesEnableTheirDependentBoxes) {
  SettingsSection = 1;
  OpenSettings();
  auto& page = Shown<SubtitleSettingsPage>();
  EXPECT_FALSE(DefaultFontDirty.load());  // loading the font in use marks nothing
  struct Case {
    int entry;
    const char* panel;
    const char* faces;
  } cases[] = {{1, "1 disabled", "1 disabled"}, {0, "1", "1 disabled"}, {2, "1", "1"}};
  // Entry 1 disables both boxes, entry 0 frees the first and entry 2 frees both. The font in use
  // is 2, so starting with 1 makes every step a real change of selection.
  for (const auto& c : cases) {
    page.BoundAs<ComboBox>("sbtDefFont")->SetSelectedIndex(c.entry);
    EXPECT_EQ(Line(page, "sbtShowAFPnl"), c.panel) << c.entry;
    EXPECT_EQ(Line(page, "sbtSdFFF"), c.faces) << c.entry;
  }
  // The mark stays set although the loop ends on entry 2 again; going back to the font in use does
  // not clear it.
  EXPECT_TRUE(DefaultFontDirty.load());  // 1 and 0 differ from the font in use (2)
  page.BoundAs<ToggleSwitch>("UseArtFont")->SetIsOn(false);
  EXPECT_EQ(page.ArtFontGroup().GetVisibility(), Visibility::Collapsed);
}

TEST_F(OptionPagesSubtitle, TheSceneStartsAndThePickersNeedLevel10) {
  // The factory must be in place before a page is constructed, since the page builds its pickers
  // there. A plain border is enough to count them.
  OptionHooks().makeSpecialEffectPicker = [](int) { return vp::MakeRef<vp::ui::Border>(); };
  struct Case {
    bool host;
    unsigned level;
    bool shown;
  } cases[] = {{false, 0, false}, {true, 0x9300, false}, {true, 0xa000, true}, {true, 0xb100, true}};
  // The limit is 0xa000, which itself passes, while 0x9300 falls short. Without a host there is no
  // level to ask for, and the page behaves as on weak hardware.
  for (const auto& c : cases) {
    host_.level = c.level;
    host_.sceneStarts = 0;
    SetMainSettingsHost(c.host ? &host_ : nullptr);
    // The constructor alone starts the scene and fills the panel; the page is never navigated to.
    // Host and level must therefore be set before this line.
    SubtitleSettingsPage page;
    EXPECT_EQ(host_.sceneStarts, c.host ? 1 : 0);
    // The three pickers are built in all cases. The level decides just which of the two is
    // visible, the effects panel or the hardware notice.
    EXPECT_EQ(page.EffectPickerCount(), 3u);
    EXPECT_EQ(page.EffectsPanel().GetVisibility() == Visibility::Visible, c.shown) << c.level;
    EXPECT_EQ(page.HardwareNotice().GetVisibility() == Visibility::Visible, !c.shown) << c.level;
  }
}

TEST_F(OptionPagesSubtitle, EditorButtonsSendTheirMessagesWithTheRing) {
  SettingsSection = 1;
  OpenSettings();
  Shown<SubtitleSettingsPage>().FindNameAs<vp::ui::Button>(L"btnTweakFont")->PerformClick();
  Shown<SubtitleSettingsPage>().FindNameAs<vp::ui::Button>(L"btnChooseFont")->PerformClick();
  // The order matters here: each editor request is followed by its own "ShowRing 1", sent by the
  // same click.
  EXPECT_EQ(messages, (std::vector<std::string>{"tweakFont 0 0", "ShowRing 1 0", "chooseFont 0 0", "ShowRing 1 0"}));
}

// ---- expert and about pages

using OptionPagesExpert = OptionsFixture;

TEST_F(OptionPagesExpert, MediaPlayerElementNeedsContract4AndIsKeptUnchanged) {
  for (int contract : {3, 4}) {
    SetDeviceFacts({false, false, false, contract});
    // The option is on before the page opens. With contract 3 its box is hidden, and leaving the
    // page must still not turn the value into 0.
    g_options.useMPE = 1;
    // In the second pass the store already holds 1 from the first. The click gives 1 again only
    // because the box starts from this 0 in memory and not from the store.
    g_options.rmbAeOnOff = 0;
    ExpertPage page;
    vp::ui::NavigationEventArgs a;
    // The page stands in no frame, so the test makes the two navigation calls itself: the first
    // loads the controls, the second saves them.
    page.OnNavigatedTo(a);
    EXPECT_EQ(page.Bound("useMPE")->GetVisibility(), contract >= 4 ? Visibility::Visible : Visibility::Collapsed);
    page.BoundAs<CheckBox>("rmbAeOnOff")->PerformClick();
    page.OnNavigatedFrom(a);
    EXPECT_EQ(g_options.useMPE, 1);
    EXPECT_EQ(g_options.rmbAeOnOff, 1);
    EXPECT_EQ(Store().GetInt("rmbAeOnOff", -1), 1);
    EXPECT_FALSE(Store().HasKey("uiHideTbSt")) << "untouched";
    EXPECT_FALSE(Store().HasKey("useMPE"));
  }
}

using OptionPagesAbout = OptionsFixture;

TEST_F(OptionPagesAbout, TheFeedbackMailAfterTheQuestion) {
  std::vector<std::vector<std::string>> launched;
  // The spawner records the command line and reports success, so no mail program is started.
  // TearDown removes it again, because the lambda refers to a local of this test.
  vp::sys::SetSpawner([&](const std::vector<std::string>& argv) {
    launched.push_back(argv);
    return S_OK;
  });
  EXPECT_EQ(AboutPage().FeedbackLink().GetVisibility(), Visibility::Collapsed);  // no address set
  // The address is put into the store after the first page was checked without one. The pages
  // below are constructed later and find it.
  Store().root[AboutPage::kSupportAddressKey] = "help@example.org";
  struct Case {
    DeviceFacts facts;
    int answer;
    const char* uri;
  } cases[] = {
      {{false, false, false, 7}, 0,
       "mailto:help@example.org?subject=APP%3A%20VorelPlayer%20Pro%20-%20Problem%20/%20Question%20-%20v1.2.3.4.PC"},
      {{true, true, false, 7}, 0,
       "mailto:help@example.org?subject=APP%3A%20VorelPlayer%20Pro%20-%20Problem%20/%20Question%20-%20v1.2.3.4.Phone"},
      {{false, false, false, 7}, 1, nullptr},
  };
  for (const auto& c : cases) {
    SetDeviceFacts(c.facts);
    launched.clear();
    // The dialog host passes this answer to the closing callback at once, so the launch has
    // happened, or not, when PerformClick returns. It is an index into the commands: 0 is "Send",
    // 1 is "Cancel".
    dialogs_->answer = c.answer;
    AboutPage page;
    EXPECT_EQ(vp::WideToUtf8(page.NameText().Text()), "VorelPlayer");
    EXPECT_EQ(vp::WideToUtf8(page.VersionText().Text()), "1.2.3.4");
    page.FeedbackLink().PerformClick();
    const auto& r = dialogs_->requests.back();
    EXPECT_EQ(vp::WideToUtf8(r.content), "Open your mail program to send feedback?");
    EXPECT_EQ(r.commands, (std::vector<std::wstring>{L"Send", L"Cancel"}));
    if (!c.uri) {
      EXPECT_TRUE(launched.empty());
    } else {
      ASSERT_EQ(launched.size(), 1u);
      // The address is the last argument. Its subject ends with the fixture's version and a suffix
      // taken from the device facts, "PC" or "Phone".
      EXPECT_EQ(launched[0].back(), c.uri);
    }
  }
}

TEST_F(OptionPagesAbout, ASimplifiedChineseInterfaceEmptiesTheSecondLink) {
  // The temporary page lives until the end of the full expression, so the button found in it is
  // still valid when its text is read.
  EXPECT_FALSE(AboutPage().FindNameAs<vp::ui::Button>(L"hlSecond")->ContentText().empty());
  // The new facts take effect on a page constructed after them, hence the second temporary.
  SetSettingsLanguageFacts({true, true});
  EXPECT_TRUE(AboutPage().FindNameAs<vp::ui::Button>(L"hlSecond")->ContentText().empty());
}

TEST_F(OptionPagesAbout, WebViewIsAskedForOnTheNextTurn) {
  AboutPage page;
  page.WebViewButton().PerformClick();
  // The click merely queues the request. Nothing may be sent until the view's dispatcher has its
  // turn.
  EXPECT_TRUE(messages.empty());
  view_.ProcessPending();
  EXPECT_EQ(messages, std::vector<std::string>{"AboutShowWB 0 0"});
}

TEST(OptionPagesText, PercentEncodingKeepsOnlyUnreservedCharacters) {
  // Letters, digits and the marks ~ _ . - pass unchanged. A space becomes %20 and not a plus sign,
  // which a mail address would show literally.
  EXPECT_EQ(PercentEncode("APP: A&B #1 ~x_y.z-"), "APP%3A%20A%26B%20%231%20~x_y.z-");
  // One character of three UTF-8 bytes gives three escapes. Each byte is above 0x7F and must be
  // treated as unsigned to yield two uppercase hex digits.
  EXPECT_EQ(PercentEncode("\xE2\x82\xAC"), "%E2%82%AC");
}

// ---- screen-overlay dialog

using OptionPagesScreenInfo = OptionsFixture;

TEST_F(OptionPagesScreenInfo, DefaultsCancelAndApply) {
  vp::ui::UIRoot root;
  root.SetSize({800, 600});
  auto dialog = vp::MakeRef<CdScreenInfo>();
  EXPECT_FALSE(dialog->OverlaySwitch().IsOn());
  EXPECT_EQ(vp::WideToUtf8(dialog->TextBox().Text()), "{LocalTime}");
  EXPECT_EQ(dialog->HorizontalBox().SelectedIndex(), 2);
  EXPECT_EQ(dialog->VerticalBox().SelectedIndex(), 0);
  EXPECT_TRUE(dialog->TimeCheck().IsChecked().value_or(false));
  // The fallback is the opposite of the expected value, so a box in the undetermined state fails
  // the check instead of passing by chance.
  EXPECT_FALSE(dialog->MediaTimeCheck().IsChecked().value_or(true));
  EXPECT_FALSE(dialog->MediaProgressCheck().IsChecked().value_or(true));
  EXPECT_EQ(dialog->Group().GetVisibility(), Visibility::Collapsed);
  dialog->OverlaySwitch().SetIsOn(true);
  EXPECT_EQ(dialog->Group().GetVisibility(), Visibility::Visible);

  auto* data = Common::WindowGlobalData::GetForCurrentWindow().get();
  // Cleared by hand so that the two closings below can be told apart: cancelling must leave it
  // false, applying must set it.
  data->ScreenOverlayDirty = false;
  (void)dialog->ShowAsync(root);
  // A real change is made before the cancel; without one, unchanged options would prove nothing.
  dialog->VerticalBox().SetSelectedIndex(2);
  dialog->PressButton(vp::ui::ContentDialogResult::Secondary);
  EXPECT_EQ(g_options.scovOn, 0);
  EXPECT_EQ(g_options.scovVA, 0);
  EXPECT_FALSE(data->ScreenOverlayDirty);

  auto second = vp::MakeRef<CdScreenInfo>();
  (void)second->ShowAsync(root);
  second->TextBox().SetText(L"Hi {LocalTime}");
  second->VerticalBox().SetSelectedIndex(2);
  second->MediaProgressCheck().SetIsChecked(true);  // the switch stays off: the values are kept for later
  second->PressButton(vp::ui::ContentDialogResult::Primary);
  // Applying stores the position, the text and the progress box even while the overlay is off, and
  // still marks the overlay as changed.
  EXPECT_EQ(g_options.scovOn, 0);
  EXPECT_EQ(g_options.scovVA, 2);
  EXPECT_EQ(g_options.scoviMdProgress, 1);
  EXPECT_EQ(vp::WideToUtf8(ScreenOverlayText.Get()), "Hi {LocalTime}");
  EXPECT_TRUE(data->ScreenOverlayDirty);
  // The third dialog is never shown. Its constructor alone fills the controls from the applied
  // options.
  auto third = vp::MakeRef<CdScreenInfo>();
  EXPECT_EQ(third->VerticalBox().SelectedIndex(), 2);
  EXPECT_EQ(vp::WideToUtf8(third->TextBox().Text()), "Hi {LocalTime}");
}

}  // namespace
}  // namespace options_test
