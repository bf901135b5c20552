// The page's commands, named messages and own buttons on the fake player and a
// recording dialog host: what each id and word opens, refuses or leaves alone.
#include <random>

#include "controls/common/cursor_light.h"
#include "controls/dialogs/art_font_panels.h"
#include "controls/dialogs/frame_capture.h"
#include "controls/dialogs/secondary_panel.h"
#include "controls/dialogs/small_prompts.h"
#include "controls/dialogs/tool_box.h"
#include "library/ui/file_manager.h"
#include "media/ui/uc_video_adjust.h"
#include "page_test_util.h"
#include "platform/core/text.h"
#include "platform/storage/pickers.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/page_options.h"
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"

using namespace pagetest;

namespace Quenda {
namespace {

using vp::ui::Visibility;

bool Shown(const vp::ui::UIElement* e) { return e && e->GetVisibility() == Visibility::Visible; }

// Every element under a root with its visibility, to see whether a command changed anything.
void Snapshot(const vp::ui::UIElement* e, std::vector<std::pair<const vp::ui::UIElement*, Visibility>>& out) {
  out.emplace_back(e, e->GetVisibility());
  for (const auto& c : e->VisualChildren()) Snapshot(c.get(), out);
}

class CommandsTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    OverlayHold = false;
    ControlsLocked = false;
    AppEnvironment.HasApiContract3 = true;
    AppEnvironment.IsXbox = false;
    Common::WindowGlobalData::CreateForCurrentWindow();
    Common::PostStageCommand.Bind([this](const wchar_t* name, std::int64_t a, std::int64_t b) {
      stage.push_back(std::wstring(name) + L" " + std::to_wstring(a) + L" " + std::to_wstring(b));
      return 0;
    });
  }
  void TearDown() override {
    Common::PostStageCommand.Unbind();
    vp::SetPickerProvider(nullptr);
    PageTest::TearDown();
  }
  DirectXPage& Playing() { return PlayingClip(); }
  std::wstring Notice() { return page->Elements().tbMessage->Text(); }
  std::vector<std::wstring> stage;
};

// --- commands ----------------------------------------------------------------------------------

TEST_F(CommandsTest, PageCommandsOutsideTheTableAndWithoutAReactionChangeNothing) {
  auto& p = Playing();
  std::vector<int> ids = {0, 69, 99999, -5, 9, 13, 14, 26, 27, 28, 33, 34, 37, 39, 40, 41, 42, 43, 54, 55,
                          56, 57, 62, 63, 65, 66, 67};
  for (int id : ids) {
    Pump();
    std::vector<std::pair<const vp::ui::UIElement*, Visibility>> before, after;
    Snapshot(p.Elements().grRoot.get(), before);
    const auto calls = backend->calls.size();
    const auto dialogs = host->shown.size();
    OverlayHold = false;
    p.ExecuteCommand(id);
    Pump();
    Snapshot(p.Elements().grRoot.get(), after);
    EXPECT_TRUE(OverlayHold) << id;  // the window is taller than 150
    EXPECT_EQ(before, after) << id;
    EXPECT_EQ(backend->calls.size(), calls) << id;
    EXPECT_EQ(host->shown.size(), dialogs) << id;
  }
  // A window of 150 or less keeps OverlayHold as it was.
  root.SetSize({400, 150});
  root.UpdateLayout();
  Pump();
  OverlayHold = false;
  p.ExecuteCommand(0);
  EXPECT_FALSE(OverlayHold);
}

TEST_F(CommandsTest, PageCommandsASecondaryViewRefusesItsSevenIds) {
  auto& p = MakePage(false);
  for (int id : {6, 19, 20, 30, 38, 44, 45}) {
    host->shown.clear();
    p.ExecuteCommand(id);
    Pump();
    ASSERT_EQ(host->shown.size(), 1u) << id;
    EXPECT_EQ(DialogText(0), GetLocalizedString(L"msgSubWinNoAlw")) << id;
    host->Answer(1);
  }
  EXPECT_EQ(p.ToolBox(), nullptr);
  EXPECT_FALSE(p.SettingsPanelShown());
  EXPECT_EQ(p.ButtonEditor(), nullptr);
  // The art-font panel belongs to the main window's page only.
  p.ExecuteCommand(51);
  EXPECT_EQ(p.ArtFontPanel(), nullptr);
}

TEST_F(CommandsTest, PageCommandsToolBoxArtFontPanelAnd3DPanelAreMadeOnceAndToggle) {
  auto& p = Playing();
  p.ExecuteCommand(30);
  ASSERT_NE(p.ToolBox(), nullptr);
  auto* box = p.ToolBox();
  EXPECT_EQ(box->Parent(), p.Elements().grWaveAmpHost.get());
  EXPECT_TRUE(box->IsShown());
  p.ExecuteCommand(30);
  EXPECT_FALSE(box->IsShown());
  p.ExecuteCommand(30);
  EXPECT_EQ(p.ToolBox(), box);
  EXPECT_TRUE(box->IsShown());
  // Another panel closes the tool box first.
  p.ExecuteCommand(29);
  EXPECT_FALSE(box->IsShown());
  // The tool box's frame-capture button reaches the page by message.
  p.ExecuteCommand(30);
  box->CaptureFramesButton().PerformClick();
  Pump();
  EXPECT_FALSE(box->IsShown());
  ASSERT_NE(InstalledPageNeighbours().frameCapture, nullptr);
  auto* capture = dynamic_cast<UcFrameCapture*>(InstalledPageNeighbours().frameCapture.get());
  ASSERT_NE(capture, nullptr);
  EXPECT_TRUE(Shown(capture));
  EXPECT_EQ(capture->Parent(), p.Elements().grSidePanelHost.get());
  // Capture needs the video effect's frames: its switch goes on.
  ASSERT_NE(p.VideoAdjust(), nullptr);
  EXPECT_TRUE(p.VideoAdjust()->OnSwitch().IsOn());

  // 51: the art-font panel in the pop-up host with its bottom margin; the sub panel closes.
  p.ExecuteCommand(51);
  ASSERT_NE(p.ArtFontPanel(), nullptr);
  EXPECT_EQ(p.ArtFontPanel()->Parent(), p.Elements().grPopupHost.get());
  EXPECT_DOUBLE_EQ(p.ArtFontPanel()->Margin().Bottom, 115.0);
  EXPECT_TRUE(p.ArtFontPanel()->IsShown());
  EXPECT_FALSE(Shown(p.Elements().grSubPanel.get()));

  // 59: one 3D panel in the side host; a second press leaves it alone.
  p.ExecuteCommand(59);
  ASSERT_NE(p.VrPanel(), nullptr);
  auto* vr = p.VrPanel();
  const auto children = p.Elements().grSidePanelHost->VisualChildCount();
  p.ExecuteCommand(59);
  EXPECT_EQ(p.VrPanel(), vr);
  EXPECT_EQ(p.Elements().grSidePanelHost->VisualChildCount(), children);
}

TEST_F(CommandsTest, PageCommandsCursorLightAndTheSingleFilePicker) {
  auto& p = Playing();
  // Without composition support: a dialog, no light.
  AppEnvironment.HasApiContract3 = false;
  p.ExecuteCommand(58);
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), L"Current device or system does not support this function.");
  EXPECT_EQ(p.CursorLightFx(), nullptr);
  host->Answer(0);
  AppEnvironment.HasApiContract3 = true;
  DeviceFacts facts = CurrentDeviceFacts();
  facts.highestContract = 5;
  SetDeviceFacts(facts);
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  const bool before = data->CursorLight;
  p.ExecuteCommand(58);
  Pump();
  ASSERT_NE(p.CursorLightFx(), nullptr);
  EXPECT_EQ(data->CursorLight, !before);
  EXPECT_EQ(Notice(), std::wstring(L"Main UI Layer Lignting (cursor light): ") + (before ? L"OFF" : L"ON"));
  EXPECT_EQ(p.CursorLightFx()->TargetCount() > 0, data->CursorLight);
  p.ExecuteCommand(58);
  Pump();
  EXPECT_EQ(data->CursorLight, before);
  EXPECT_EQ(p.CursorLightFx()->TargetCount() > 0, before);

  // 31: one file from the videos library, any type; a network address refuses.
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  picker->QueueAnswer(Fixture("tone.wav"));
  const auto sources = backend->Sources();
  p.ExecuteCommand(31);
  ASSERT_TRUE(OpenedSource(sources + 1));
  ASSERT_EQ(picker->OpenRequests().size(), 1u);
  EXPECT_EQ(picker->OpenRequests()[0].suggestedStartLocation, vp::PickerLocationId::VideosLibrary);
  EXPECT_EQ(picker->OpenRequests()[0].fileTypeFilter, std::vector<std::wstring>{L"*"});
  EXPECT_NE(backend->LastSource().find("tone.wav"), std::string::npos);
  p.OpenMode = 3;
  p.ExecuteCommand(31);
  Pump();
  EXPECT_EQ(Notice(), L"Not playing local file...");
  EXPECT_EQ(picker->OpenRequests().size(), 1u);
}

TEST_F(CommandsTest, PageCommandsAmplificationExplainsItselfOncePerInstallation) {
  auto& p = Playing();
  g_options.flagHinted = 0;
  // Paused, or without sound: refused for a second.
  backend->RaiseState(MediaPlaybackState::Paused);
  Pump();
  p.ExecuteCommand(47);
  Pump();
  EXPECT_EQ(Notice(), L"No sound...");
  EXPECT_EQ(EqvFeed.waveFeed, 0);
  backend->RaiseState(MediaPlaybackState::Playing);
  Pump();
  p.HasAudioStreams = false;
  p.ExecuteCommand(47);
  EXPECT_EQ(EqvFeed.waveFeed, 0);
  p.HasAudioStreams = true;
  // First use: the explanation, and the amplification only once it is closed.
  p.ExecuteCommand(47);
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), GetLocalizedString(L"msgWavAmpFor"));
  EXPECT_EQ(EqvFeed.waveFeed, 0);
  EXPECT_EQ(GlobalSettings->GetInt("flagHinted", 0) & 0x10, 0x10);
  host->Answer(0);
  Pump();
  EXPECT_EQ(EqvFeed.waveFeed, 1);
  EXPECT_TRUE(WaveAmpActive);
  // Closed and opened again: no explanation.
  p.ShowWaveAmp(false);
  EXPECT_EQ(EqvFeed.waveFeed, 0);
  p.ExecuteCommand(47);
  EXPECT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(EqvFeed.waveFeed, 1);
  p.ShowWaveAmp(false);
}

TEST_F(CommandsTest, PageCommandsSubtitleTracksOfferTheArtFontPanelFromSixHundredPixels) {
  int shown = 0;
  InstalledPageNeighbours().showArtFontPanel = [&] { ++shown; };
  auto& p = Playing();
  p.SubtitleStreamCount = 1;
  g_options.sbtDefFont = 2;
  CurrentSubtitleFont = 2;
  struct Row {
    double height;
    int expected;
  };
  for (Row r : {Row{599, 0}, Row{600, 1}}) {
    shown = 0;
    root.SetSize({1000, r.height});
    root.UpdateLayout();
    Pump();
    p.ExecuteCommand(18);
    EXPECT_EQ(shown, r.expected) << r.height;
    p.CloseAllPanels();
  }
  // Font 1 with no stream source: the tracks open without the art-font panel.
  CurrentSubtitleFont = 1;
  p.StreamSource.reset();
  shown = 0;
  p.ExecuteCommand(18);
  EXPECT_EQ(shown, 0);
}

// --- messages ----------------------------------------------------------------------------------

TEST_F(CommandsTest, PageMessagesTextsArgumentsAndLetterCase) {
  auto& p = Playing();
  struct Row {
    const wchar_t* name;
    std::int64_t a;
    std::int64_t hintMsg;
    std::wstring notice;
  };
  const Row rows[] = {
      {L"EqvDownloaded", 0, 0, L"EQV ERROR!"},
      {L"EqvDownloaded", 1, 1, L"EQV style applied! Just play some audio file and make sure EQV is turned on."},
      {L"EqvDownloading", 0, 1, L"Applying EQV style from internet..."},
      {L"EqvNeedFL11", 0, 0, L"EQV-Loading Failed: Current hardware does not support D3D_FEATURE_LEVEL_11_0"},
      {L"StartDXScene", 1, 0, L"Started by EQV Style protocol. Play an audio file to check EQV."},
  };
  for (const Row& r : rows) {
    p.Elements().tbMessage->SetText(L"");
    EqvOptions.eqvHintMsg = static_cast<std::int32_t>(r.hintMsg);
    EXPECT_EQ(p.OnNamedMessage(r.name, r.a, 0), 0);
    Pump();
    EXPECT_EQ(Notice(), r.notice) << vp::WideToUtf8(r.name);
  }
  // Success texts follow the option; "StartDXScene" 1 makes no scene.
  p.Elements().tbMessage->SetText(L"");
  EqvOptions.eqvHintMsg = 0;
  p.OnNamedMessage(L"EqvDownloaded", 1, 0);
  Pump();
  EXPECT_EQ(Notice(), L"");
  // A word that differs in letter case only, and an unknown one, do nothing.
  for (const wchar_t* name : {L"eqvdownloaded", L"EQVDOWNLOADED", L"NoSuchMessage", L""}) {
    p.Elements().tbMessage->SetText(L"");
    EXPECT_EQ(p.OnNamedMessage(name, 0, 0), 0);
    Pump();
    EXPECT_EQ(Notice(), L"") << vp::WideToUtf8(name);
  }
  // "AFEditor" pauses and posts "tweakFont" without starting rendering.
  stage.clear();
  p.OnNamedMessage(L"AFEditor", 0, 0);
  Pump();
  EXPECT_EQ(stage, std::vector<std::wstring>{L"tweakFont 0 0"});
  EXPECT_EQ(backend->calls.back(), "pause");
}

TEST_F(CommandsTest, PageMessagesTheProtocolStartOfTheVisualiserMakesNoScene) {
  auto& p = MakePage();
  p.OnNamedMessage(L"StartDXScene", 1, 0);
  p.OnNamedMessage(L"StartDXScene", 3, 0);
  Pump();
  EXPECT_EQ(p.Panel(), nullptr);
  EXPECT_EQ(p.Main(), nullptr);
  p.OnNamedMessage(L"StartDXScene", 2, 0);
  EXPECT_NE(p.Panel(), nullptr);
  EXPECT_TRUE(p.modeNeedsScene);
}

TEST_F(CommandsTest, PageMessagesMediaLibraryFrameCaptureAndTheme) {
  auto& p = MakePage();
  // "MediaLib" without a library makes it in the add-to-playlist layout.
  EXPECT_EQ(p.MediaLibrary(), nullptr);
  p.OnNamedMessage(L"MediaLib", 0, 0);
  ASSERT_NE(p.MediaLibrary(), nullptr);
  EXPECT_EQ(GlobalSettings->GetInt("MediaLibMode", 0), 1);
  EXPECT_EQ(p.MediaLibrary()->layoutMode, 1);
  EXPECT_TRUE(Shown(p.MediaLibrary()));
  // "CaptureFrames" on a console: the not-supported notice, no panel.
  AppEnvironment.IsXbox = true;
  p.OnNamedMessage(L"CaptureFrames", 0, 0);
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_NE(DialogText(0).find(L"Not supported on this platform."), std::wstring::npos);
  EXPECT_EQ(InstalledPageNeighbours().frameCapture, nullptr);
  AppEnvironment.IsXbox = false;
  // "M2A_LightMode" 0 sets the twelve title-bar colours, 1 clears them.
  p.OnNamedMessage(L"M2A_LightMode", 0, 0);
  EXPECT_TRUE(view->TitleBar().coloursSet);
  EXPECT_EQ(view->TitleBar().colours[0], 0xFF101010u);
  p.OnNamedMessage(L"M2A_LightMode", 1, 0);
  EXPECT_FALSE(view->TitleBar().coloursSet);
  p.OnNamedMessage(L"M2A_LightMode", 0, 0);
}

// --- the page's own buttons --------------------------------------------------------------------

TEST_F(CommandsTest, PageButtonsShareOneClickHandler) {
  auto& p = Playing();
  auto& el = p.Elements();
  // Speed: four steps and the reset, which also clears the rate text.
  struct Row {
    vp::ui::Button* button;
    double rate;
  };
  backend->rate = 1.0;
  for (Row r : {Row{el.btnSpeedUp.get(), 1.25}, Row{el.btnSpeedUpFine.get(), 1.30}, Row{el.btnSpeedDown.get(), 1.05},
                Row{el.btnSpeedDownFine.get(), 1.00}, Row{el.btnSpeedUp.get(), 1.25}, Row{el.btnSpeedReset.get(), 1.0}}) {
    r.button->PerformClick();
    EXPECT_NEAR(backend->rate, r.rate, 1e-9) << vp::WideToUtf8(r.button->Name());
  }
  EXPECT_EQ(el.runRate->Text(), L"");
  // The panel toggle holds the overlay.
  OverlayHold = false;
  el.btnPanelToggle->PerformClick();
  EXPECT_TRUE(OverlayHold);
  // The volume flyout's second command is the amplification.
  g_options.flagHinted = 0x10;
  el.btnVolumeCmd2->PerformClick();
  EXPECT_EQ(EqvFeed.waveFeed, 1);
  p.ShowWaveAmp(false);
  // The art-font callout clears the styled text and picks font 1.
  std::vector<std::wstring> texts;
  InstalledPageNeighbours().engine.setSubtitleText = [&](const std::wstring& t) { texts.push_back(t); };
  CurrentSubtitleFont = 2;
  p.CalloutKind = 0;
  el.btnCallout->SetVisibility(Visibility::Visible);
  el.btnCallout->PerformClick();
  EXPECT_FALSE(Shown(el.btnCallout.get()));
  EXPECT_EQ(texts, std::vector<std::wstring>{L""});
  EXPECT_EQ(CurrentSubtitleFont.load(), 1);
  CurrentSubtitleFont = 2;
}

// --- robustness --------------------------------------------------------------------------------

TEST_F(CommandsTest, PageCommandsTenThousandRandomCommandsMessagesAndBacks) {
  auto& p = Playing();
  g_options.flagHinted = 0x10;
  const wchar_t* names[] = {L"ShowSetSbt", L"CloseAFPnl", L"StartDXScene", L"EqvOptions", L"ShowArtFontPicker",
                            L"MediaLib", L"PlaylistLoaded", L"ShowPlaylist", L"FMDrag", L"M2A_hideSets",
                            L"BGPlayChanged", L"EngineReset", L"AboutShowWB", L"MiscShowExpert", L"pplOnUpdated",
                            L"M2A_LightMode", L"BandCountChanged", L"RepeatSeg", L"RepeatSetPt", L"RepeatSegClear",
                            L"CaptureFrames", L"HidePanel", L"EqvDownloading", L"EqvDownloaded", L"EqvUpdated",
                            L"EqvNeedFL11", L"ShowRing", L"showappbar", L"", L"\x1F386"};
  std::mt19937 rng(20261216);
  // Commands that wait on an outside answer (pickers, editors, the settings view) stay out;
  // their own tests cover them.
  const std::vector<int> skip = {3, 4, 6, 22, 31, 38};
  for (int i = 0; i < 10000; ++i) {
    const int kind = static_cast<int>(rng() % 3);
    if (kind == 0) {
      int id = static_cast<int>(rng() % 72) - 1;
      if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
      p.ExecuteCommand(id);
    } else if (kind == 1) {
      const auto* name = names[rng() % std::size(names)];
      if (std::wstring(name) == L"StartDXScene" || std::wstring(name) == L"ShowSetSbt" ||
          std::wstring(name) == L"M2A_hideSets" || std::wstring(name) == L"AboutShowWB")
        continue;
      const std::int64_t a = static_cast<std::int64_t>(rng() % 5) - 1, b = static_cast<std::int64_t>(rng() % 40) - 2;
      p.OnNamedMessage(name, a, b);
    } else {
      p.HandleBack();
    }
    while (!host->shown.empty() && host->pending) {
      host->Answer(static_cast<int>(rng() % 2));
      host->shown.clear();
    }
    if (i % 50 == 0) Pump();
  }
  Pump();
  // Back steps through whatever is open until the request passes.
  int steps = 0;
  ControlsLocked = false;
  while (p.HandleBack() && steps < 50) ++steps;
  EXPECT_LT(steps, 50);
  EXPECT_FALSE(p.ToolBox() && p.ToolBox()->IsShown());
  EXPECT_FALSE(p.Playlist()->PanelShown());
}

}  // namespace
}  // namespace Quenda
