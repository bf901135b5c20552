// The main page in its window: construction, first load, the stored options
// applied to the page, the timed notices and the controls overlay.
#include <algorithm>
#include <cmath>

#include "library/position_store.h"
#include "library/ui/uc_playlist.h"
#include "media/ui/uc_audio_effect.h"
#include "media/audio/audio_filter_graph.h"
#include "media/media_settings.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/message_dialog_host.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/app_environment.h"
#include "controls/dialogs/secondary_panel.h"
#include "media/audio/audio_effect_state.h"
#include "shell/directx_page.h"
#include "controls/options/settings_page.h"
#include "appshared/settings_page_host.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

// The first main page constructed takes this pointer and later main pages leave it alone. The
// destructor clears it only if it still names the page being destroyed.
DirectXPage* DirectXPage::MainInstance = nullptr;

// What the option pages ask of the main page.
class PageSettingsHost final : public ISettingsPageHost {
 public:
  explicit PageSettingsHost(DirectXPage& page) : page_(page) {}
  void StartDXScene() override { page_.StartDXScene(); }
  // Answers from the page's device resources when they exist. Until then it returns 0xb000, the
  // Direct3D value for feature level 11.0, so callers get a usable number before a device is made.
  unsigned FeatureLevel() const override {
    auto r = page_.Resources();
    return r ? static_cast<unsigned>(r->GetDeviceFeatureLevel()) : 0xb000u;
  }

 private:
  DirectXPage& page_;
};

// Recomputed by each page's constructor from CrashMarkerValue. It is true only for the exact
// marker 101, and FirstLoad turns it into a dialog on the main page.
bool CrashedLastRun = false;
float VolumeLevel = 100.0f;
bool ControlsLocked = false;
bool OverlayHold = false;
std::unique_ptr<IPageCommands> MakePageCommandEntry(DirectXPage& page);

namespace {

// UcPlayer holds its owner weakly; the page forwards through this object, which
// it owns and unhooks when it goes.
class PlayerOwnerProxy final : public IPlayerOwner {
 public:
  explicit PlayerOwnerProxy(DirectXPage* page) : page_(page) {}
  // After this call each forwarder below does nothing, so a player call that arrives during or
  // after the page's destruction touches no page member.
  void Detach() { page_ = nullptr; }
  void OnPlayerStateChanged() override {
    if (page_) page_->OnPlayerStateChanged();
  }
  void OnMediaOpened() override {
    if (page_) page_->OnMediaOpened();
  }
  void OnMediaEnded() override {
    if (page_) page_->OnMediaEnded();
  }
  void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs& a) override {
    if (page_) page_->OnMediaFailed(a);
  }
  // The interface passes two ints while the page takes an int and a bool, so any non-zero b
  // becomes true.
  void ReopenCurrentMedia(int a, int b) override {
    if (page_) page_->ReopenCurrentMedia(a, b != 0);
  }
  void SetHasVideo(bool v) override {
    if (page_) page_->SetHasVideo(v);
  }
  void SetStoredPlaybackRate(double r) override {
    if (page_) page_->SetStoredPlaybackRate(r);
  }
  void ShowMessage(const std::wstring& t, double s, int f) override {
    if (page_) page_->ShowMessage(t, static_cast<float>(s), f);
  }
  void ShowMessageDialog(const std::wstring& t) override {
    if (page_) page_->ShowMessageDialog(t);
  }

 private:
  DirectXPage* page_;
};

}  // namespace

// The function-local static is built on the first call, and later callers get a reference to that
// same object for the rest of the run.
PageNeighbours& InstalledPageNeighbours() {
  static PageNeighbours n;
  return n;
}

// The order of the body matters: markup, player and window record come first, then the stored
// options, then sizing, and FirstLoad last because it uses nearly all of them. Several steps test
// view_, so a page can be built without a view.
DirectXPage::DirectXPage(vp::Dispatcher* dispatcher, bool isMainPage, vp::IClock* clock, int viewId, PageDeps deps)
    : dispatcher_(dispatcher), isMain_(isMainPage), viewId_(viewId), clock_(clock) {
  // The moved-in dependencies must be stored before view_ is copied out of them two lines below.
  // SetupOverlay later reads the player backend and the audio output from the same member.
  deps_ = std::move(deps);
  uiExecutor_ = std::make_shared<PageExecutor>(dispatcher_);
  view_ = deps_.view;
  el_ = BuildPageMarkup();
  ownerProxy_ = std::make_shared<PlayerOwnerProxy>(this);
  // The proxy is made before the player and kept in ownerProxy_. The player's own hold is weak, so
  // without that member the proxy would be gone as soon as the constructor ended.
  player_ = std::make_shared<UcPlayer>();
  player_->SetOwnerPage(ownerProxy_);

  // The window's record has to exist before IsMainView is written here and before
  // InitOptionsAndSinks attaches the page's message handler to it.
  Common::WindowGlobalData::CreateForCurrentWindow();
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  data->IsMainView = isMainPage;
  // Only the first main page becomes the settings host. The destructor compares pointers before
  // withdrawing it, so a page that never registered cannot remove another page's host.
  if (isMain_ && !MainInstance) {
    MainInstance = this;
    settingsHost_ = std::make_unique<PageSettingsHost>(*this);
    SetMainSettingsHost(settingsHost_.get());
    SetSettingsLanguageFacts({AppEnvironment.ChineseUi, AppEnvironment.SimplifiedChineseUi});
  }
  if (isMain_) {
    CrashMarkerValue = ReadLocalSettingInt(L"CloseErrDX");
    VolumeLevel = 100.0f;
  }
  // Only a main page reads the stored marker. Another page evaluates whatever value
  // CrashMarkerValue already holds.
  CrashedLastRun = CrashMarkerValue == 101;

  // The window: its element tree shows this page, its dialogs come from a host on the page.
  // A window that has a dialog host already (the shell's, a test's) keeps it.
  if (view_ && view_->Root()) {
    view_->Root()->SetContent(el_.page);
    if (!vp::ui::DialogHostFor(dispatcher_))
      dialogHost_ = vp::ui::MessageDialogHost::RegisterFor(*view_->Root(), *dispatcher_);
    if (!vp::ui::GetToolTipService()) vp::ui::ElementToolTipService::Install();
    toolTips_ = std::make_unique<vp::ui::ToolTipController>(*view_->Root(), *dispatcher_);
    // The follower is given the controller and its Offset, so the controller has to be created
    // first.
    toolTipOffsets_ = std::make_unique<Controls::ToolTipOffsetFollower>(*view_->Root(), *toolTips_, toolTips_->Offset);
  }
  el_.grMessage->SetVisibility(vp::ui::Visibility::Collapsed);
  el_.grPlaybackRow->SetVisibility(vp::ui::Visibility::Collapsed);
  el_.sldSeek->SetIsEnabled(false);
  if (isMain_) MakeSubtitleLayoutRecord();
  // This must be set before InitOptionsAndSinks runs, because ApplySettings copies it into the
  // media settings. The device facts below read it too.
  TouchFirstDevice = AppEnvironment.IsMobile;
  pageCommands_ = MakePageCommandEntry(*this);
  if (isMain_) {
    // What the command bar's defaults and the controls' rules read of the device.
    DeviceFacts facts;
    facts.touch = TouchFirstDevice;
    facts.mobile = AppEnvironment.IsMobile;
    facts.xbox = AppEnvironment.IsXbox;
    const bool contracts[] = {AppEnvironment.HasApiContract2, AppEnvironment.HasApiContract3,
                              AppEnvironment.HasApiContract4, AppEnvironment.HasApiContract5,
                              AppEnvironment.HasApiContract6, AppEnvironment.HasApiContract7};
    // Counts the unbroken run of contracts starting from 1. With 2, 3 and 4 present and 5 absent
    // the result is 4, and a later contract that reports present no longer counts because the loop
    // has stopped.
    facts.highestContract = 1;
    for (bool present : contracts) {
      if (!present) break;
      ++facts.highestContract;
    }
    SetDeviceFacts(facts);
    SetPageCommands(pageCommands_.get());
  }
  if (view_) view_->SetPreferredMinSize(500, 282);
  el_.grControls->SetVisibility(vp::ui::Visibility::Collapsed);

  // On the main page this loads the stored options, so it has to precede the title bar test on the
  // next line as well as the start-up size and FirstLoad, which read options too.
  InitOptionsAndSinks();
  if (g_options.uiHideTbSt && view_) view_->TitleBar().extendViewIntoTitleBar = true;
  el_.grSubPanel->SetVisibility(vp::ui::Visibility::Collapsed);

  uiTimer_ = std::make_unique<vp::DispatcherTimer>(*dispatcher_);
  uiTimer_->SetInterval(kUiTick);
  // The handler captures the bare page pointer, which is why the destructor stops this timer
  // before the page's members go.
  uiTimer_->Tick.Add([this] { OnUiTimerTick(); });
  uiTimer_->Start();

  ApplyStartUpSize();
  const auto& info = g_AppRuntimeInfo;
  el_.tbTime->SetText(L"v" + std::to_wstring(info.VersionMajor) + L"." + std::to_wstring(info.VersionMinor) + L"." +
                      std::to_wstring(info.VersionBuild) + L"." + std::to_wstring(info.VersionRevision));
  SetUpNoticePanel();
  el_.grTopBar->SetVisibility(vp::ui::Visibility::Collapsed);
  ControlsLocked = false;
  SetUpViewEvents();
  // Comes last because it shows panels, restores the playlist and may open a dialog, all of which
  // need the state prepared above.
  FirstLoad();
}

// The main page loads and applies the options shared by the whole program. Every page, main or
// not, then connects its own window's message handler.
void DirectXPage::InitOptionsAndSinks() {
  if (isMain_) {
    auto& hooks = OptionsHooks();
    // The hooks are filled before LoadGlobalSettings is called. They hold addresses of
    // program-wide variables, so the option code writes straight into those variables and nothing
    // has to be copied back.
    hooks.environment = &AppEnvironment;
    hooks.pplOn = &pplOn;
    hooks.pplSize = &pplSize;
    hooks.pplAsk = &pplAsk;
    // Runs when position memory is switched on. A null store is accepted and simply means nothing
    // is loaded.
    hooks.onPositionMemoryOn = [] {
      if (auto* store = CreatePlaybackPositionStore()) store->Load();
    };
    hooks.saveAudioFilterStore = [] { return SaveAudioFilterSettings(); };
    // The current mpVer is passed in along with the option and contract 4, and the answer replaces
    // it, so the choice can depend on the level already in use.
    hooks.onUseMPE = [](int useMPE) { mpVer = ChoosePlayerApiLevel(useMPE, AppEnvironment.HasApiContract4, mpVer); };
    LoadGlobalSettings();
    // The stored engine choice is the one heard from the first open on.
    GetAudioEffectGlobals().UseXAudioChain = g_options.aeSYS.load();
    InstallAudioEffectNotices();
    // The player is not initialised yet at this point, so what ApplySettings does has to work
    // without one. SetupOverlay initialises it later, with the media settings already filled.
    ApplySettings();
    Common::HostMessage.Bind(Common::MakeHostMessageSink(dispatcher_));
  }
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  // The lambda captures this page, so the record must not outlive it; the destructor removes the
  // record at its end. A null name is turned into an empty string before it reaches
  // OnNamedMessage.
  data->PageMessage = [this](const wchar_t* name, std::int64_t a, std::int64_t b) {
    return OnNamedMessage(name ? name : L"", a, b);
  };
  Common::SendPageCommand(L"M2A_LightMode", AppEnvironment.LightMode ? 1 : 0, 0);
}

// Works through a chain of fallbacks, because each size or full-screen request can be refused. A
// mobile device only ever asks for full screen and never for a size.
void DirectXPage::ApplyStartUpSize() {
  if (!view_) return;
  if (AppEnvironment.IsMobile) {
    if (!view_->IsFullScreen()) view_->TryEnterFullScreen();
    return;
  }
  // Returns only when full screen was really entered. If the request is refused, the window still
  // goes through the size steps below.
  if (LaunchesFullScreen() && !view_->IsFullScreen() && view_->TryEnterFullScreen()) return;
  // A window opened for a file keeps the size it was given, unless the full-screen launch above
  // already took effect.
  if (AppEnvironment.FileActivated) return;
  // An 800 by 600 window asks for 1280 by 720 and, if refused, stays as it is, since it is not
  // under 499 by 280. A 480 by 300 window goes on to ask for 1024 by 576 and finally for full
  // screen.
  if (view_->Width() < 1280 || view_->Height() < 720) {
    if (view_->TryResize(1280, 720)) return;
    if (view_->Width() < 499 || view_->Height() < 280) {
      if (view_->TryResize(1024, 576)) return;
      view_->TryEnterFullScreen();
    }
  }
}

void DirectXPage::FirstLoad() {
  // The flag is cleared before any work starts, so a second call, even one made from inside the
  // first, does nothing and handlers are not added twice.
  if (!firstLoadPending_) return;
  firstLoadPending_ = false;
  // Must run first: it initialises the player and, through SetupPageControls, creates the playlist
  // that the restore below uses.
  SetupOverlay();
  UpdateOverlayVisibility(true, true, true, false);
  if (isMain_ && !g_options.HideInst) {
    ShowUsageHints();
    if (auto* usage = el_.grRoot->FindName(L"lbUsage")) {
      // The hints panel carries the usage text: it is shown once, there.
      usage->SetVisibility(hints_ ? vp::ui::Visibility::Collapsed : vp::ui::Visibility::Visible);
      usage->Tapped.Add([this](vp::ui::UIElement* sender, vp::ui::TappedRoutedEventArgs&) {
        OnNoticeElementTapped(sender);
      });
    }
  }
  if (!AppEnvironment.FileActivated) {
    el_.grStartPanel->SetVisibility(vp::ui::Visibility::Visible);
    // History and the saved list are brought back only from the second counted run on, and only
    // when the page was not started by a file. DisablePLAutoSL switches off both.
    if (isMain_ && g_AppRuntimeInfo.RoamingRunCount >= 2) {
      if (g_options.autoShowHistory && !g_options.DisablePLAutoSL) {
        // Shown where the history command shows it; the restore below picks its tab.
        el_.grHistoryArea->SetVisibility(vp::ui::Visibility::Visible);
        el_.grListHost->SetVisibility(vp::ui::Visibility::Visible);
        ShowHistoryList(true);
      }
      if (!g_options.DisablePLAutoSL && playlist_) {
        playlist_->Control().RestoreAutoSavedList();
        // The comparison is strict, so a saved position of exactly 20000000 leaves StartPosition
        // unchanged. QueryPlaybackProgress uses the same limit for a position worth reporting.
        const std::int64_t last = ReadLocalSettingInt64(L"lastPlayPos");
        if (last > 20000000) StartPosition = last;
      }
    }
  }
  // Runs after the start panel and history have been made visible, so the layout is computed with
  // them in place.
  UpdateLayoutForSize();
  // A console offers the music on its removable storage.
  if (isMain_ && AppEnvironment.IsXbox) CheckExternalStorage();
  if (CrashedLastRun && isMain_)
    ::ShowMessageDialog(
        L"App was terminated abnormally last time. Dezav Edovudir Effect was disabled, check it in EQV Options (when "
        L"play music).");
}

// Initialises the player first, then builds the controls, and only then attaches handlers that
// reach into both. FirstLoad calls it once, so each handler is added a single time.
void DirectXPage::SetupOverlay() {
  vp::media::MediaPlayerOptions options;
  if (deps_.audioOutput) options.audioOutputFactory = deps_.audioOutput;
  options.clock = clock_;
  // A supplied backend replaces the built-in one completely. In that case the options prepared
  // above, with the clock and the audio output factory, are not passed on.
  if (deps_.playerBackend)
    player_->Initialize(deps_.playerBackend(dispatcher_), AppEnvironment.HasApiContract4);
  else
    player_->Initialize(dispatcher_, AppEnvironment.HasApiContract4, options);
  // Given after Initialize, so the player has its backend by the time it learns where to draw.
  if (view_) player_->SetVideoSink(view_->VideoSink());
  // Stored effects on: the sound panel is made hidden, so its stored settings are the ones heard.
  if (isMain_ && g_options.aeOn) {
    AudioEffectsActive = true;
    ShowAudioEffectPanel(false);
  }
  if (g_options.scovOn) {
    if (auto* ovl = el_.grRoot->FindName(L"GrOvl")) ovl->SetVisibility(vp::ui::Visibility::Visible);
    Common::WindowGlobalData::GetForCurrentWindow()->ScreenOverlayDirty = true;
  }
  SetupPageControls();
  inputLayer_ = el_.grInput;
  SetupInputHandlers();
  el_.flyVolume->Opening.Add([this](vp::ui::FlyoutBase* f) { OnFlyoutOpening(f); });
  el_.flyStreamURL->Opening.Add([this](vp::ui::FlyoutBase* f) { OnFlyoutOpening(f); });
  // The page's own buttons share one click handler.
  for (vp::ui::Button* button : {el_.btnNoticeClose.get(), el_.btnVolumeCmd1.get(), el_.btnVolumeCmd2.get(),
                                 el_.btnSpeedReset.get(), el_.btnSpeedDown.get(), el_.btnSpeedUp.get(),
                                 el_.btnSpeedDownFine.get(), el_.btnSpeedUpFine.get(), el_.btnCallout.get()})
    button->Click.Add([this](vp::ui::UIElement* sender, vp::ui::RoutedEventArgs&) { OnPageButtonClick(sender); });
  el_.sldSeek->ValueChanged.Add([this](vp::ui::UIElement*, vp::ui::RangeBaseValueChangedEventArgs&) {
    OnSeekValueChanged();
  });
  el_.sldSeek->PointerMoved.Add([this](vp::ui::UIElement*, vp::ui::PointerRoutedEventArgs& a) {
    // Hover handling is for the mouse only. Touch and pen movement over the seek bar is left to
    // the slider's own value changes.
    if (a.Pointer.PointerDeviceType != vp::ui::PointerDeviceType::Mouse) return;
    // Two coordinates are passed: the x position within the slider, and the point within the root
    // element.
    OnSeekPointerMoved(static_cast<float>(a.GetPosition(el_.sldSeek.get()).X), a.GetPosition(el_.grRoot.get()));
  });
  el_.sldSeek->PointerExited.Add(
      [this](vp::ui::UIElement*, vp::ui::PointerRoutedEventArgs&) { OnSeekPointerExited(); });
  el_.sldTouchPreview->ValueChanged.Add([this](vp::ui::UIElement*, vp::ui::RangeBaseValueChangedEventArgs&) {
    OnTouchPreviewValueChanged();
  });
  el_.sldVolume->ValueChanged.Add([this](vp::ui::UIElement*, vp::ui::RangeBaseValueChangedEventArgs& a) {
    OnVolumeOrBalanceChanged(el_.sldVolume.get(), a.NewValue);
    vp::TraceF("volume: %.2f", a.NewValue);
  });
  el_.sldBalance->ValueChanged.Add([this](vp::ui::UIElement*, vp::ui::RangeBaseValueChangedEventArgs& a) {
    OnVolumeOrBalanceChanged(el_.sldBalance.get(), a.NewValue);
  });
  el_.page->Drop.Add([this](vp::ui::UIElement*, vp::ui::DragEventArgs& a) {
    std::vector<FileRef> items;
    // Dropped paths are wrapped as storage files so they go through the same OpenFileList call
    // that the playlist's activation handler uses.
    for (const auto& p : a.Files) items.push_back(vp::MakeRef<vp::StorageFile>(p));
    OpenFileList(items, true);
    a.Handled = true;
  });
  el_.page->DragOver.Add([](vp::ui::UIElement*, vp::ui::DragEventArgs& a) {
    // Accepting here is what lets the drop go ahead; the Drop handler above deals with the files
    // afterwards.
    a.Accepted = true;
    a.Handled = true;
  });
  el_.page->SetAllowDrop(true);
  el_.player->SizeChanged.Add([this](vp::ui::UIElement*, vp::ui::SizeChangedEventArgs&) { ApplyMirror(); });
  // The view-mode menus show the page's state whenever they open; a forced
  // aspect ratio follows every size change of the area it is fitted into.
  BuildViewModeMenus();
  // The menus are filled once above and rebuilt at each opening, so their marks match the page
  // even when a mode was changed elsewhere.
  for (auto* menu : {el_.mfVideoAdjust.get(), el_.mfRotationLock.get()})
    menu->Opening.Add([this](vp::ui::FlyoutBase* f) {
      BuildViewModeMenus();
      vp::TraceF("page: %s menu opened", f == el_.mfVideoAdjust.get() ? "view-mode" : "orientation");
    });
  el_.grWaveAmpHost->SizeChanged.Add([this](vp::ui::UIElement*, vp::ui::SizeChangedEventArgs&) {
    // A ratio counts as forced only when both parts are non-zero. With either at zero, a size
    // change here alters nothing.
    if (AspectNumerator != 0 && AspectDenominator != 0) ApplyAspectRatio();
  });
  // The player's margin is its host's: the video moves over beside a panel.
  // The side panels stand at the right of this page, so the margin the
  // player keeps as its left one goes to the side the panels are on.
  player_->MarginChanged = [this](const Thickness& m) {
    // The alignment is read at every change, so moving the panels to the other side needs no new
    // handler. With panels on the right, a player margin of left 320 and right 0 becomes a host
    // margin of left 0 and right 320.
    const bool panelsRight = el_.grSidePanelHost->GetHorizontalAlignment() == vp::ui::HorizontalAlignment::Right;
    el_.grPlayerHost->SetMargin(panelsRight ? vp::ui::Thickness(m.Right, m.Top, m.Left, m.Bottom)
                                            : vp::ui::Thickness(m.Left, m.Top, m.Right, m.Bottom));
    vp::TraceF("page: player margin %.0f on the %s", m.Left, panelsRight ? "right" : "left");
  };
  // The placement sent to the view is in root coordinates, so it is computed again whenever the
  // root changes size.
  el_.grRoot->SizeChanged.Add([this](vp::ui::UIElement*, vp::ui::SizeChangedEventArgs&) { ApplyPlayerPlacement(); });
}

void DirectXPage::SetupPageControls() {
  // The custom layouts are prepared before BuildCommandBars creates the bars. Only the main page
  // does this.
  if (isMain_) InitCustomButtonLayouts();
  BuildCommandBars();
  CreatePlaylistPanel();
  if (auto cb = CommandButtons()) {
    // For fewer than four counted runs the Open button blinks and two glyphs are coloured, to draw
    // a new user's eye to them.
    if (g_AppRuntimeInfo.RoamingRunCount < 4) {
      cb->SetBlinking(PageButton::Open, true);
      cb->SetGlyphColor(PageButton::Open, 0, 255, 0, 255);
      cb->SetGlyphColor(PageButton::SecondaryPanel, 0, 160, 255, 255);
    }
    // With nothing loaded these buttons have no target. AfterPlaylistFilesAdded enables the
    // transport buttons once the list reports at least one item.
    for (PageButton b : {PageButton::Play, PageButton::Stop, PageButton::Previous, PageButton::Next})
      cb->SetEnabled(b, false);
  }
  SetupLayoutControls();
}

void DirectXPage::CreatePlaylistPanel() {
  // The control takes the dispatcher of the thread it is made on.
  if (vp::Dispatcher::ForCurrentThread() != dispatcher_ && dispatcher_->HasThreadAccess())
    dispatcher_->BindToCurrentThread();
  // The owner is a separate shared object, so the control can keep calling it after the page has
  // detached. It is made first because the playlist's constructor takes it.
  playlistOwner_ = std::make_shared<PagePlaylistOwner>(*this);
  playlist_ = std::make_unique<PagePlaylist>(playlistOwner_, clock_);
  el_.grSidePanelHost->Children().Append(playlist_->Element());
  // A neighbour tile of a one-file list opens that file as a new activation would.
  playlist_->Control().OpenActivatedFiles = [this, cancel = cancel_](const std::vector<FileRef>& files,
                                                                     const FileQueryRef&) {
    // The lambda holds its own share of the cancel flag, so the flag can still be read after the
    // page has gone. It must be tested before anything reached through this.
    if (!*cancel && !files.empty()) OpenFileList(files, true);
  };
  playlist_->PlayRequested = [this] {
    SteppedByUser = true;
    OpenAndPlay(nullptr, 0, false);
    // playlist_ is tested again because OpenAndPlay has run in between. The panel closes after a
    // pick unless the list asks to stay open.
    if (playlist_ && !playlist_->KeepPanelOpen()) playlist_->ShowPanel(false, false, false);
  };
  playlist_->ItemCountChanged = [this](int count) {
    // Tracing comes first, so the log shows the new list before any effects of enabling the
    // buttons.
    TracePlaylistChange();
    AfterPlaylistFilesAdded(count);
  };
  playlist_->QueryPlaybackPosition = [this](std::int64_t& p, std::int64_t& d) { return QueryPlaybackProgress(&p, &d); };
}

// Writes a line only when count, index or path differs from the last one traced, so repeated
// notices for an unchanged list leave a single entry.
void DirectXPage::TracePlaylistChange() {
  if (!playlist_) return;
  const std::uint32_t n = playlist_->GetItemCount();
  std::string path = playlist_->CurrentPath();
  // Without a current path the index is forced to -1, so any index the list might still hold is
  // not reported as current.
  const int index = path.empty() ? -1 : playlist_->CurrentIndex();
  if (n == tracedCount_ && index == tracedIndex_ && path == tracedPath_) return;
  tracedCount_ = n;
  tracedIndex_ = index;
  tracedPath_ = std::move(path);
  vp::TraceF("playlist: count %u, current %d: %s", n, index, tracedPath_.c_str());
}

// Both outputs are written even when the result is false, so the caller has to check the result
// before relying on them.
bool DirectXPage::QueryPlaybackProgress(std::int64_t* position, std::int64_t* duration) {
  *position = 0;
  *duration = 0;
  *position = player_->GetPosition();
  *duration = player_->GetDuration();
  // A position of 30000000 with a duration of 0 gives false, because the end must be known and not
  // lie before the position. Exactly 20000000 is also refused.
  return *position > 20000000 && *duration >= *position;
}

// --- the page as the playlist control sees it ---------------------------------------

extern int OpenedMediaCount;

// After Detach (the page is going) the control gets neutral answers.
std::int64_t PagePlaylistOwner::ResumePosition() const { return page_ ? page_->ResumePosition : 0; }
void PagePlaylistOwner::SetResumePosition(std::int64_t position) {
  if (page_) page_->ResumePosition = position;
}
void PagePlaylistOwner::SetResumePath(const std::wstring& path) {
  if (page_) page_->ResumePath = path;
}
vp::Ref<vp::StorageFile> PagePlaylistOwner::CurrentFile() const { return page_ ? page_->CurrentFile : nullptr; }
bool PagePlaylistOwner::IsMainWindowPage() const { return page_ && page_->isMain_; }
double PagePlaylistOwner::PageWidth() const {
  // A page without a root element reports width 0, the same answer as a detached page.
  return page_ && page_->el_.grRoot ? page_->el_.grRoot->ActualWidth() : 0.0;
}
// The namespace qualifier is needed: without it the name would find this member function instead
// of the program-wide counter.
int PagePlaylistOwner::OpenedMediaCount() const { return Quenda::OpenedMediaCount; }
bool PagePlaylistOwner::IsXbox() const { return AppEnvironment.IsXbox; }
bool PagePlaylistOwner::IsMobile() const { return AppEnvironment.IsMobile; }
int PagePlaylistOwner::RoamingRunCount() const { return g_AppRuntimeInfo.RoamingRunCount; }

void PagePlaylistOwner::ShowMessage(const std::wstring& text, double seconds) {
  if (page_) page_->ShowMessage(text, static_cast<float>(seconds), 0);
}
bool PagePlaylistOwner::IsPlaying() const { return page_ && page_->IsPlaying(); }
void PagePlaylistOwner::OpenAndPlay() {
  if (page_) page_->OpenAndPlay(nullptr, 0, false);
}
void PagePlaylistOwner::PauseOnUiThread() {
  if (page_) page_->PauseOnUiThread();
}
void PagePlaylistOwner::PostLoadProgress(int source, float fraction) {
  if (page_) page_->PostLoadProgress(source, fraction);
}
// The final bool of the interface is not used, and the page gets 0.0 as its fourth argument.
void PagePlaylistOwner::SetSeekBarValues(double value, double maximum, bool show, bool) {
  if (page_) page_->SetSeekBarValues(value, maximum, show, 0.0);
}
void PagePlaylistOwner::BeginProgressStoryboard() {
  if (page_) page_->Elements().sbProgressStripHide->Begin();
}
void PagePlaylistOwner::UpdateOverlayVisibility(bool show, bool a, bool b, bool c) {
  if (page_) page_->UpdateOverlayVisibility(show, a, b, c);
}
void PagePlaylistOwner::ExecuteCommand(int id) {
  if (page_) page_->ExecuteCommand(id);
}

void PagePlaylistOwner::SetPlayerLeftMargin(double margin) {
  if (page_) page_->player_->SetLeftMargin(margin);
}
void PagePlaylistOwner::ResetPlayerLeftMargin() {
  if (page_) page_->player_->ResetLeftMargin();
}
void PagePlaylistOwner::ClosePlayer() {
  if (page_) page_->player_->Close();
}

void DirectXPage::AfterPlaylistFilesAdded(int count) {
  // A change that leaves the count at zero does not enable anything.
  if (count < 1) return;
  EnableTransportButtons();
  // This limit is higher than the one FirstLoad restores with. A saved position of 30000000 is
  // kept as StartPosition but does not make Play blink; 60000000 does both.
  if (StartPosition > 50000000)
    if (auto cb = CommandButtons()) cb->SetBlinking(PageButton::Play, true);
}

void ReleasePageTransportControls();
void DetachImagesOwner(IImagesToVideoPage* owner);

// The teardown goes from the outside in: first late work is cut off, then global registrations are
// withdrawn, then callbacks are detached, and only after that are the playlist, player and
// renderer taken down.
DirectXPage::~DirectXPage() {
  // Set before anything else, because posted jobs test this flag before touching the page.
  cancel_->store(true);
  uiExecutor_->Close();
  {
    // Work on the pool that finishes after the page (a snapshot written, a
    // pick answered) still posts to the closed executor, which drops it: the
    // executor stays for the rest of the run (a few bytes a page).
    static std::mutex closedMutex;
    // The list is shared by all pages of the run, and the mutex keeps two pages closing at once
    // from changing it together.
    static std::vector<std::shared_ptr<PageExecutor>> closed;
    std::lock_guard<std::mutex> g(closedMutex);
    closed.push_back(uiExecutor_);
  }
  if (isMain_) ReleasePageTransportControls();
  // Compared first, because another page may have installed its own commands since. The same care
  // is taken with MainInstance and the settings host below.
  if (pageCommands_ && CurrentPageCommands() == pageCommands_.get()) SetPageCommands(nullptr);
  if (MainInstance == this) MainInstance = nullptr;
  if (settingsHost_ && MainSettingsHost() == settingsHost_.get()) SetMainSettingsHost(nullptr);
  ReleaseMediaPanels();
  if (isMain_) Common::HostMessage.Unbind();
  // Timer handlers hold the bare page pointer, so no tick may come once members start to go.
  if (uiTimer_) uiTimer_->Stop();
  if (bufferingTimer_) bufferingTimer_->Stop();
  // Has to come before player_->Close() below, so state changes raised by closing find no page.
  // The cast holds because the constructor stores exactly this type.
  if (auto* p = static_cast<PlayerOwnerProxy*>(ownerProxy_.get())) p->Detach();
  if (imagesOwner_) DetachImagesOwner(imagesOwner_.get());
  // The control may outlive the page in the window's tree and calls its owner
  // while it goes; it leaves the tree here and its owner answers neutrally.
  if (playlistOwner_) playlistOwner_->Detach();
  if (playlist_) {
    // The element is taken out of the tree while playlist_ still exists, since the call to Remove
    // needs it.
    if (el_.grSidePanelHost) el_.grSidePanelHost->Children().Remove(playlist_->Element().get());
    playlist_.reset();
  }
  // The window closes: a renderer playing the media stops now, not on the pool once the program may be gone.
  if (player_ && player_->IsCastRendering()) player_->CastingConnection()->StopNow();
  if (player_) player_->Close();
  // The loop is stopped before the object is released, so no frame is drawn with a renderer being
  // destroyed.
  if (main_) {
    main_->StopRenderLoop();
    main_.reset();
  }
  // Only a page that registered its own host clears the registration. A host that was there before
  // the page stays in place.
  if (dialogHost_) vp::ui::RegisterDialogHost(dispatcher_, nullptr);
  // The content is cleared only if the window still shows this page, so a successor already set is
  // left alone.
  if (view_ && view_->Root() && view_->Root()->Content() == el_.page.get()) view_->Root()->SetContent(nullptr);
  // Drops the record holding the PageMessage lambda, which captures this page.
  Common::WindowGlobalData::RemoveForWindow(dispatcher_);
}

// --- options applied to the page ---------------------------------------------

void DirectXPage::ApplySettings() {
  // Called both during construction and each time the settings panel closes. The first-run result
  // decides whether eqvEnabled is taken over, so later calls do not overwrite it.
  const FirstApplyResult first = ApplyFirstVisualiserOptions();
  if (first.ran) eqvEnabled = first.eqvEnabled;
  const MediaOptionCopies media = ReadApplySettingsOptions();
  // A default font chosen in the subtitle options is the player's from now on.
  if (first.ran || DefaultFontDirty.exchange(false)) CurrentSubtitleFont = g_options.sbtDefFont.load();
  // The option copies and device facts are gathered into the one media settings object, so an
  // option change reaches it only when ApplySettings runs again.
  auto& ms = MediaSettings();
  ms.cdcAllowDropFrame = media.cdcAllowDropFrame;
  ms.cdcForceDropFrame = media.cdcForceDropFrame;
  ms.forceSystemPlayer = media.forceSystemPlayer;
  ms.sbtSdFFF = media.sbtSdFFF;
  ms.useArtFont = media.useArtFont;
  ms.touchScreenPresent = TouchFirstDevice;
  ms.simplifiedChineseUI = AppEnvironment.SimplifiedChineseUi;
  ms.appInBackground = AppEnvironment.InBackground.load();
  ApplySubtitleLayout();
  ApplyPanelBackground();
}

void DirectXPage::ApplySubtitleLayout() {
  // Without a view the layout is computed for 960 by 540, so the subtitle elements still get a
  // font size and margins.
  const float w = view_ ? view_->Width() : 960.0f, h = view_ ? view_->Height() : 540.0f;
  StoreSubtitleLayoutOptions();
  const SubtitleLayout l = ComputeSubtitleLayout(w, h, g_options.SbtPos, g_options.SbtSize);
  el_.grSubtitle->SetMargin(vp::ui::Thickness(l.marginLeft, l.marginTop, l.marginRight, l.marginBottom));
  SubtitleFontSize = l.fontSize;
  el_.tbSubtitle->Style.FontSize = l.fontSize;
  el_.tbSubtitleShadow->Style.FontSize = l.fontSize;
  // The font size is written directly into the Style field, so each text element has to be told of
  // the change.
  el_.tbSubtitle->Changed();
  el_.tbSubtitleShadow->Changed();
  const double k = l.shadowOffset;
  // Opposite signs move the shadow without resizing it. With k at 2 it shifts 2 right and 2 down,
  // while the negative right and bottom margins give back the space the positive ones take.
  el_.tbSubtitleShadow->SetMargin(vp::ui::Thickness(k, k, -k, -k));
}

// The solid option gives opaque black; otherwise alpha 160 of 255, about 63 percent, lets the
// picture show through. Background is a plain field, so the redraw has to be requested afterwards.
void DirectXPage::ApplyPanelBackground() {
  el_.bdControlPanel->Background =
      g_options.PnlBkSolid ? vp::ui::Color::FromArgb(255, 0, 0, 0) : vp::ui::Color::FromArgb(160, 0, 0, 0);
  el_.bdControlPanel->InvalidateVisual();
}

// The open settings page and the sound panel save their values first, and the option stores are
// written after them. All stores that failed are reported in one dialog.
void DirectXPage::SaveOptions() {
  if (settingsFrame_)
    if (auto* page = dynamic_cast<SettingsPage*>(settingsFrame_->CurrentPage())) page->SaveAllPages();
  // The sound panel's settings go with the options (only a panel that was made can have changed them).
  if (audioEffect_) UcAudioEffect::SaveEffectSettings();
  const auto failed = SaveOptionStores();
  if (!failed.empty()) ::ShowMessageDialog(SaveFailedMessage(failed));
}

void DirectXPage::ShowSettingsPanel(bool show) {
  // Opening pauses playback and shows a freshly navigated page. Closing saves, applies and hides,
  // in that order.
  if (show) {
    if (CurrentFile || OpenMode == 3) player_->Pause();
    // The frame is made at the first opening and kept for later ones. The static inside it
    // registers the option pages once per run, however many pages open settings.
    if (!settingsFrame_) {
      static const bool registered = [] {
        RegisterOptionPages();
        return true;
      }();
      (void)registered;
      settingsFrame_ = vp::MakeRef<vp::ui::Frame>();
      settingsFrame_->SetName(L"frSettings");
      SetLayer(*settingsFrame_, RootLayer::Panels);
      el_.grRoot->Children().Append(settingsFrame_);
    }
    // A page left behind by an earlier opening writes nothing more.
    if (auto* old = dynamic_cast<SettingsPage*>(settingsFrame_->CurrentPage())) {
      // The old page is marked closed before Navigate replaces it, so it cannot write its stale
      // values over those the new page shows.
      old->MarkClosed();
      old->SetVisibility(vp::ui::Visibility::Collapsed);
    }
    settingsFrame_->Navigate("Quenda.SettingsPage");
    if (auto* page = dynamic_cast<SettingsPage*>(settingsFrame_->CurrentPage())) page->OpenPane(true);
    settingsFrame_->SetVisibility(vp::ui::Visibility::Visible);
    settingsShown_ = true;
    vp::TraceLine("page: settings shown");
    return;
  }
  // A close request while nothing is shown neither saves nor applies anything.
  if (!settingsShown_) return;
  SaveOptions();
  ApplySettings();
  if (settingsFrame_) settingsFrame_->SetVisibility(vp::ui::Visibility::Collapsed);
  settingsShown_ = false;
  // Settings may have changed options that the secondary panel also shows, so its toggles are
  // refreshed after the new values are applied.
  if (secondaryPanel_) secondaryPanel_->SyncToggles();
  vp::TraceLine("page: settings closed");
}

void DirectXPage::ShowMessageDialog(const std::wstring& text) { ::ShowMessageDialog(text); }

// --- notices -------------------------------------------------------------------

void DirectXPage::ShowMessage(const std::wstring& text, float seconds, int flag) {
  // A local copy of the shared flag goes into the job, which may run after the page has gone. The
  // text is copied as well, so the caller's string need not live on.
  auto cancel = cancel_;
  uiExecutor_->Post([this, cancel, text, seconds, flag] {
    if (!*cancel) ShowMessageNow(text, seconds, flag);
  });
}

// Shows or hides the notice at once; ShowMessage reaches it through the executor. The third
// parameter is unnamed and has no effect.
void DirectXPage::ShowMessageNow(const std::wstring& text, float seconds, int) {
  WakeUiTick();
  if (!text.empty()) {
    // Line breaks are escaped so a notice of several lines stays a single trace entry.
    vp::TraceF("notice: %s", vp::EscapeLineBreaks(vp::WideToUtf8(text)).c_str());
    // Opacity is put back to full in case an earlier notice left it lower.
    el_.grMessage->SetOpacity(1.0);
    el_.tbMessage->SetText(text);
    el_.tbMessage->SetVisibility(vp::ui::Visibility::Visible);
    el_.grMessage->SetVisibility(vp::ui::Visibility::Visible);
    // The time is kept in steps of 100 ms and fractions are cut off: 5 seconds gives 50 and 0.25
    // seconds gives 2.
    MessageTicks = static_cast<int>(seconds * 1000.0f / 100.0f);
  } else {
    // An empty text hides the notice at once and leaves MessageTicks as it was.
    el_.grMessage->SetVisibility(vp::ui::Visibility::Collapsed);
  }
}

// Callers get a plain answer even if the player is missing, has no backend or throws; each of
// these counts as not playing.
bool DirectXPage::IsPlaying() {
  try {
    if (!player_ || !player_->Backend()) return false;
    const int state = player_->GetState();
    return state == 2 || state == 3;
  } catch (...) {
    return false;
  }
}

void DirectXPage::PauseOnUiThread() {
  auto cancel = cancel_;
  // Both calls share one job, so no other posted work can run between pausing and stopping.
  uiExecutor_->Post([this, cancel] {
    if (*cancel) return;
    player_->Pause();
    player_->Stop();
  });
}

void DirectXPage::ShowProgressRing(bool show) {
  if (show) {
    auto* ring = dynamic_cast<vp::ui::ProgressRing*>(el_.grRoot->FindName(L"PbUIRing"));
    if (!ring) return;
    ring->SetVisibility(vp::ui::Visibility::Visible);
    ring->SetIsActive(true);
    // Set once the ring has been found by name. A hide before that skips the lookup, so the ring
    // is not searched for just to be hidden.
    ringRealised_ = true;
  } else if (ringRealised_) {
    if (auto* ring = dynamic_cast<vp::ui::ProgressRing*>(el_.grRoot->FindName(L"PbUIRing"))) {
      ring->SetVisibility(vp::ui::Visibility::Collapsed);
      ring->SetIsActive(false);
    }
  }
}

void DirectXPage::UnlockControls() {
  // Nothing is shown if the controls were not locked, so repeated calls do not repeat the notice.
  if (!ControlsLocked) return;
  ShowMessage(GetLocalizedString(L"msgUnlocked"), 5.0f, 0);
  UpdateOverlayVisibility(true, false, false, false);
  // Cleared last, so the overlay update above still runs with the lock flag set.
  ControlsLocked = false;
}

// --- overlay and layout --------------------------------------------------------

void DirectXPage::ApplyPlayerPlacement() {
  if (!view_) return;
  VideoPlacementRequest p;
  // The bounds are relative to the root, and each edge and size is rounded on its own to whole
  // units, halves going away from zero: 100.5 becomes 101.
  const vp::ui::Rect r = el_.player->BoundsInRoot();
  p.x = static_cast<int>(std::lround(r.X));
  p.y = static_cast<int>(std::lround(r.Y));
  p.width = static_cast<int>(std::lround(r.Width));
  p.height = static_cast<int>(std::lround(r.Height));
  // The mirror settings are ints, and any non-zero value counts as on. Stretch and mirror travel
  // with the rectangle, so the view gets a complete placement in one call.
  p.mirrorX = MirrorHorizontal != 0;
  p.mirrorY = MirrorVertical != 0;
  p.stretch = StretchMode;
  view_->SetVideoPlacement(p);
}

}  // namespace Quenda
