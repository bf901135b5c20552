// The page's named messages: controls, dialogs, option pages and the engine
// ask the page to act by a word and two numbers. Words are compared exactly
// (letter case counts) in the table's order; an unknown word does nothing.
#include <chrono>
#include <utility>

#include "controls/commandbar/button_manager.h"
#include "controls/dialogs/secondary_panel.h"
#include "library/ui/file_manager.h"
#include "library/ui/uc_history_list.h"
#include "library/ui/uc_playlist.h"
#include "media/audio/audio_effect_state.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/ui/resources.h"
#include "controls/options/settings_page.h"
#include "controls/options/stop_timer_dialog.h"
#include "services/json_setting.h"
#include "shell/directx_page.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/settings_page_host.h"
#include "appshared/message_detail.h"
#include "appshared/window_data.h"

namespace Quenda {

namespace {

using Handler = void (*)(DirectXPage& page, std::int64_t a, std::int64_t b);

// The handlers are lambdas without captures, so they convert to plain function pointers and the
// table can be constant. Whatever a handler needs comes in through the page and the two numbers.
struct MessageRow {
  const wchar_t* name;
  Handler handler;
};

// With no stage hook installed the command is dropped silently. Both numbers go out as zero.
void PostToStage(const wchar_t* command) {
  if (Common::PostStageCommand) Common::PostStageCommand(command, 0, 0);
}

// A new row needs a word that is not in the table yet: OnNamedMessage stops at the first match, so
// a second row with the same word would not run. Panels reached through an accessor may not exist
// yet, so handlers test the pointer before using it.
const MessageRow kMessages[] = {
    {L"ShowSetSbt",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       // Set before the panel opens, so the section is already chosen when the panel shows.
       // OpenSettings may still turn the request down, and the value then stays set.
       SettingsSection = 1;
       p.OpenSettings();
     }},
    {L"CloseAFPnl",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       // The tracks panel is made on demand and may be missing; the callout button is collapsed
       // either way.
       if (p.TracksPanel()) p.TracksPanel()->Show(0, false);
       p.Elements().btnCallout->SetVisibility(vp::ui::Visibility::Collapsed);
     }},
    {L"StartDXScene",
     [](DirectXPage& p, std::int64_t a, std::int64_t) {
       // 1 shows a message and touches nothing else, 2 sets up the scene, and other values do
       // nothing.
       if (a == 1) {
         p.ShowMessage(L"Started by EQV Style protocol. Play an audio file to check EQV.", 5.0f, 0);
       } else if (a == 2) {
         p.CloseAllPanels();
         p.StartDXScene();
         p.PausePlayback();
         // PausePlayback has already updated the render state, but before this flag was set, so
         // the state is updated once more at the end.
         p.modeNeedsScene = true;
         if (p.Main()) p.Main()->StartRendering();
         p.UpdateRenderState();
       }
     }},
    {L"tweakFont",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       // The tools flag goes up first: it hides the history area and the notice, and keeps a
       // notice page that arrives later from opening over the tools. The showAppBar message takes
       // it down again.
       p.SetEngineToolsShown(true);
       p.PausePlayback();
       if (p.Main()) p.Main()->StartRendering();
       PostToStage(L"tweakFont");
     }},
    {L"chooseFont",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       p.SetEngineToolsShown(true);
       p.PausePlayback();
       if (p.Main()) p.Main()->StartRendering();
       PostToStage(L"chooseFont");
     }},
    {L"EqvOptions", [](DirectXPage& p, std::int64_t a, std::int64_t) { p.ShowVisualiserOptions(a != 0); }},
    {L"MouseG", [](DirectXPage& p, std::int64_t, std::int64_t) { p.SetTouchFireworksMode(true); }},
    {L"ShowArtFontPicker",
     [](DirectXPage& p, std::int64_t, std::int64_t) { p.ShowArtFontPanel(); }},
    {L"MediaLib", [](DirectXPage& p, std::int64_t, std::int64_t) { p.OpenLibraryToAddToPlaylist(); }},
    {L"PlaylistLoaded",
     [](DirectXPage& p, std::int64_t a, std::int64_t) {
       if (p.HistoryList()) p.HistoryList()->SelectTab(static_cast<int>(a));
     }},
    {L"ShowPlaylist",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       if (p.Playlist()) p.Playlist()->ShowPanel(true, true, false);
     }},
    {L"PlaybackTimer", [](DirectXPage& p, std::int64_t, std::int64_t) { p.ShowSleepTimerDialog(); }},
    {L"SetPlaybackTimer",
     [](DirectXPage& p, std::int64_t, std::int64_t b) {
       // The clock's nanoseconds divided by 100 give ticks of 100 ns, the unit of the deadline
       // below.
       const std::int64_t now =
           std::chrono::duration_cast<std::chrono::nanoseconds>(p.PageClock().Now()).count() / 100;
       // b is in minutes: one minute is 600,000,000 ticks, so b = 30 adds 18,000,000,000. The
       // deadline is a point on the page's own clock, so it must be compared with that clock.
       p.ArmSleepTimer(now + b * 600000000);
     }},
    {L"FMDrag",
     [](DirectXPage& p, std::int64_t a, std::int64_t) {
       // Reacts only to a = 0, and only while the playlist panel is shown.
       if (a == 0 && p.Playlist() && p.Playlist()->PanelShown()) p.UpdateOverlayVisibility(false, false, false, false);
     }},
    {L"M2A_CB", [](DirectXPage& p, std::int64_t, std::int64_t) { p.OpenButtonEditorTab(0); }},
    {L"M2A_CB_SG", [](DirectXPage& p, std::int64_t, std::int64_t) { p.OpenButtonEditorTab(1); }},
    {L"M2A_CB_PM", [](DirectXPage& p, std::int64_t, std::int64_t) { p.OpenButtonEditorTab(2); }},
    {L"M2A_hideSets",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       p.ShowSettingsPanel(false);
       // The controls come back only when nothing is playing.
       p.UpdateOverlayVisibility(!p.IsPlaying(), false, false, false);
     }},
    {L"BGPlayChanged",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       if (p.SecondaryPanel()) p.SecondaryPanel()->SyncToggles();
       // Position 0 lies below the one-second threshold of ReopenCurrentMedia, so the media comes
       // back where the player stands. The second argument keeps paused media paused.
       if (!AppEnvironment.HasApiContract3) p.ReopenCurrentMedia(0, true);
     }},
    {L"EngineReset",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       if (p.SecondaryPanel()) p.SecondaryPanel()->SyncToggles();
     }},
    {L"AboutShowWB",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       p.ShowSettingsPanel(false);
       // The notice is shown inside the history area's list host, so both must be visible for it
       // to be seen. The first showing also starts the page's notice fetch.
       p.Elements().grHistoryArea->SetVisibility(vp::ui::Visibility::Visible);
       p.Elements().grListHost->SetVisibility(vp::ui::Visibility::Visible);
       p.ShowNoticePanel(true);
       p.UpdateOverlayVisibility(true, true, false, false);
     }},
    {L"MiscShowExpert", [](DirectXPage& p, std::int64_t, std::int64_t) { p.ShowExpertSettings(); }},
    {L"pplOnUpdated",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       if (p.Playlist()) p.Playlist()->Control().RefreshProgress();
       if (p.HistoryList()) p.HistoryList()->RefreshProgress();
     }},
    {L"M2A_LightMode", [](DirectXPage& p, std::int64_t a, std::int64_t) { p.SetLightMode(a != 0); }},
    {L"clearAudioCache", [](DirectXPage&, std::int64_t, std::int64_t) { ResetAudioEffectStreams(); }},
    {L"BandCountChanged", [](DirectXPage& p, std::int64_t a, std::int64_t) { p.SetBandCount(a); }},
    {L"RepeatSeg", [](DirectXPage& p, std::int64_t a, std::int64_t) { p.ShowRepeatSegmentEditor(a > 0); }},
    {L"RepeatSetPt",
     [](DirectXPage& p, std::int64_t a, std::int64_t b) {
       // The cast to unsigned turns negative numbers into huge ones, so one comparison lets
       // through just 0 and 1. For example a = 1 stays 1, while a = -3 or a = 2 becomes -1.
       p.SetRepeatPoint(static_cast<std::uint64_t>(a) <= 1 ? static_cast<int>(a) : -1, static_cast<int>(b));
     }},
    {L"RepeatSegClear", [](DirectXPage& p, std::int64_t, std::int64_t) { p.ClearOverlayRepeatMarks(); }},
    {L"CaptureFrames", [](DirectXPage& p, std::int64_t, std::int64_t) { p.OpenFrameCapture(); }},
    {L"HidePanel", [](DirectXPage& p, std::int64_t, std::int64_t) { p.Elements().sbControlsHide->Begin(); }},
    {L"showAppBar",
     [](DirectXPage& p, std::int64_t a, std::int64_t) {
       // Takes back what SetEngineToolsShown(true) and PausePlayback set up: the tools flag drops
       // and the scene gives up the pointer. The first number decides whether the controls return.
       p.SetEngineToolsShown(false);
       p.UpdateOverlayVisibility(a != 0, false, false, false);
       p.ShowSettingsPanel(false);
       p.SetSceneInteractive(false);
       p.UpdateRenderState();
       p.gate.pendingFrames = 2;
     }},
    {L"EqvDownloading",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       if (EqvOptions.eqvHintMsg) p.ShowMessage(L"Applying EQV style from internet...", 10.0f, 0);
     }},
    {L"EqvDownloaded",
     [](DirectXPage& p, std::int64_t a, std::int64_t) {
       // Fetched before the outcome is looked at, although only the failure text uses it.
       const std::wstring why = Common::TakeMessageDetail(L"EqvDownloaded");
       // A failure is told whatever the hint option says, while success is told only with the
       // option on. A message that carries a reason is given 10 instead of 5.
       if (a == 0)
         p.ShowMessage(why.empty() ? std::wstring(L"EQV ERROR!") : L"EQV ERROR! " + why, why.empty() ? 5.0f : 10.0f, 0);
       else if (EqvOptions.eqvHintMsg)
         p.ShowMessage(L"EQV style applied! Just play some audio file and make sure EQV is turned on.", 5.0f, 0);
     }},
    {L"EqvUpdated",
     [](DirectXPage&, std::int64_t, std::int64_t) {
       // The hook is optional; without it the message has no effect.
       if (auto& rows = InstalledPageNeighbours().updateVisualiserOptionRows) rows();
     }},
    {L"EqvNeedFL11",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       p.ShowMessage(L"EQV-Loading Failed: Current hardware does not support D3D_FEATURE_LEVEL_11_0", 5.0f, 0);
     }},
    {L"AFPackFailed",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       const std::wstring why = Common::TakeMessageDetail(L"AFPackFailed");
       p.ShowMessage(why.empty() ? std::wstring(L"The text style pack could not be installed.") : why, 10.0f, 0);
     }},
    {L"AFEditor",
     [](DirectXPage& p, std::int64_t, std::int64_t) {
       // Posts the same command as tweakFont but does not start rendering itself; that is left to
       // the render-state update at the end of PausePlayback.
       p.SetEngineToolsShown(true);
       p.PausePlayback();
       PostToStage(L"tweakFont");
     }},
    {L"ShowRing", [](DirectXPage& p, std::int64_t a, std::int64_t) { p.ShowProgressRing(a != 0); }},
};

}  // namespace

// The message is traced before the lookup, so an unknown word still appears in the trace. The
// result is 0 in every case and does not tell the sender whether a row matched. The handler runs
// inside this call, before it returns.
int DirectXPage::OnNamedMessage(const std::wstring& name, std::int64_t a, std::int64_t b) {
  vp::TraceF("page: message %s %lld %lld", vp::WideToUtf8(name).c_str(), static_cast<long long>(a),
             static_cast<long long>(b));
  for (const auto& row : kMessages)
    if (name == row.name) {
      row.handler(*this, a, b);
      break;
    }
  return 0;
}

void DirectXPage::OpenSettings() {
  // Refused before anything is closed, so a rejected request leaves the page as it was.
  if (RejectInSecondaryView()) return;
  CloseAllPanels();
  UpdateOverlayVisibility(false, false, false, false);
  if (fileManager_) {
    fileManager_->SetVisibility(vp::ui::Visibility::Collapsed);
    // A library that exists is collapsed and undocked before the settings panel is shown.
    DockMediaLibrary(0);
  }
  ShowSettingsPanel(true);
}

void DirectXPage::OpenButtonEditorTab(int tab) {
  ShowSettingsPanel(false);
  // The tab is switched only when OpenButtonEditor returns false and an editor exists; when it
  // returns true, no tab is chosen here.
  if (!OpenButtonEditor() && buttonEditor_) buttonEditor_->ShowTab(tab);
}

void DirectXPage::OpenLibraryToAddToPlaylist() {
  if (fileManager_) {
    ShowMediaLibrary();
    // A library that already exists is switched in place, and the layout that DockMediaLibrary
    // returns is kept as the effective one.
    fileManager_->layoutMode = 1;
    fileManager_->effectiveLayout = DockMediaLibrary(1);
  } else {
    // The library made now starts in the add-to-playlist layout.
    if (GlobalSettings) GlobalSettings->SetInt("MediaLibMode", 1);
    ShowMediaLibrary();
  }
  // Tested again because ShowMediaLibrary may have made the library in the branch above.
  if (fileManager_) fileManager_->CheckAddToPlaylistToggle();
}

void DirectXPage::PausePlayback() {
  // Lowers the window's preferred minimum height when no video is loaded.
  UpdateNoticeArea(false, false);
  try {
    player_->Pause();
  } catch (const vp::PlatformError&) {
    // When the player refuses to pause, the controls, the settings panel and the scene's pointer
    // state stay as they were.
    return;
  }
  // Paused for the scene: the controls step aside and the scene takes the pointer.
  UpdateOverlayVisibility(false, false, false, false);
  ShowSettingsPanel(false);
  SetSceneInteractive(true);
  UpdateRenderState();
}

void DirectXPage::SetEngineToolsShown(bool shown) {
  // Clearing the flag brings nothing back: the history area and the notice stay hidden until
  // something else shows them.
  engineToolsShown_ = shown;
  if (!shown) return;
  // The tools cover the window; a page panel over them would take their clicks.
  el_.grHistoryArea->SetVisibility(vp::ui::Visibility::Collapsed);
  ShowNoticePanel(false);
}

void DirectXPage::SetLightMode(bool light) {
  AppEnvironment.LightMode = light;
  vp::ui::SetCurrentTheme(light ? vp::ui::ElementTheme::Light : vp::ui::ElementTheme::Dark);
  // The mode and theme are set even without a window; the title bar and the redraw need one.
  if (!view_) return;
  auto& bar = view_->TitleBar();
  if (light) {
    // The colours and the coloursSet flag change together: light empties them and clears the flag,
    // dark fills them and sets it.
    bar.colours = {};
    bar.coloursSet = false;
  } else {
    bar.colours = {0xFF101010u, 0xFFFFFFFFu, 0xFF101010u, 0xFFA0A0A0u, 0x00101010u, 0x80505050u,
                   0x80202020u, 0x00101010u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFA0A0A0u};
    bar.coloursSet = true;
  }
  if (el_.page) el_.page->InvalidateVisual();
}

void DirectXPage::SetBandCount(std::int64_t count) {
  // Accepts 1 to 32. The range is checked on the 64-bit value, before it is narrowed: 4294967297
  // cast first would pass as 1.
  if (!analyser_ || count < 1 || count > 32) return;
  // The count and the queued frames change together under the analyser's lock.
  analyser_->SetBandCount(static_cast<int>(count));
}

void DirectXPage::ShowVisualiserOptions(bool open) {
  if (!open) return;
  CloseAllPanels();
  ShowSettingsPanel(false);
  // The scene is started before the options hook runs, and also when no hook is installed.
  StartDXScene();
  if (InstalledPageNeighbours().showVisualiserOptions) InstalledPageNeighbours().showVisualiserOptions();
}

void DirectXPage::ShowSleepTimerDialog() {
  auto& n = InstalledPageNeighbours();
  // An installed hook replaces the page's own dialog entirely.
  if (n.showSleepTimer) {
    n.showSleepTimer();
    return;
  }
  if (!view_ || !view_->Root()) return;
  // The dialog sends "SetPlaybackTimer" when the user confirms; it lives until it closes.
  auto dialog = vp::MakeRef<CdTimer>();
  sleepTimerDialog_ = dialog;
  try {
    auto cancel = cancel_;
    vp::TraceLine("page: sleep timer dialog shown");
    // The continuation holds its own references to the dialog and the cancel flag, and reads the
    // flag before it touches the page. The member is cleared only if it still names this dialog,
    // so a newer one is not forgotten.
    dialog->ShowAsync(*view_->Root()).Then(uiExecutor_.get(), [this, cancel, dialog](vp::Task<vp::ui::ContentDialogResult> t) {
      try {
        // Called only to absorb an error; the result itself is not used, since a confirmed time
        // travels as a message.
        t.Get();
      } catch (...) {
      }
      if (!*cancel && sleepTimerDialog_ == dialog) sleepTimerDialog_ = nullptr;
    });
  } catch (const vp::PlatformError&) {
    sleepTimerDialog_ = nullptr;  // another dialog is open
  }
}

void DirectXPage::ShowExpertSettings() {
  if (!settingsFrame_) return;
  // Does nothing while the frame shows some other page.
  if (auto* page = dynamic_cast<SettingsPage*>(settingsFrame_->CurrentPage())) page->ShowExpertPage();
}

// Touch fireworks: taps and drags on the picture launch fireworks; the
// controls step aside while the mode is on.
void DirectXPage::SetTouchFireworksMode(bool on) {
  TouchFireworksMode = on;
  if (on) {
    CloseAllPanels();
    // The scene is started before it is given the pointer and before the stage is told of the
    // mode.
    StartDXScene();
    UpdateOverlayVisibility(false, false, true, false);
    SetSceneInteractive(true);
    Common::PostStageCommand(L"TouchFW", 1, 0);
  } else {
    SetSceneInteractive(false);
    UpdateOverlayVisibility(true, false, false, false);
  }
  UpdateRenderState();
}

}  // namespace Quenda
