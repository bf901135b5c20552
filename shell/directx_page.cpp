/*
 * Ties a page to its window and to the rendered scene behind it: view lifetime, starting and
 * stopping the renderer, display changes and the visualiser's feed. UpdateRenderState decides
 * whether the scene is needed; StartDXScene then builds panel, device resources and QuendaMain
 * once, and later stops only halt the loop. Size, density, orientation and scale changes take the
 * render lock and go through the device resources first, the input scale next and QuendaMain last.
 * A released secondary view is handled in two hops, first on the main dispatcher and then on its
 * own, where Close takes the page apart.
 */
#include "shell/directx_page.h"

#include <chrono>

#include "controls/commandbar/button_manager.h"
#include "library/ui/file_manager.h"
#include "library/ui/uc_history_list.h"

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "services/json_setting.h"
#include "appshared/localized.h"
#include "appshared/window_data.h"
#include "services/ui_services.h"
#include "services/ui_sound.h"
#include "appshared/app_environment.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_neighbours.h"
#include "appshared/page_options.h"
#include "shell/quenda_main.h"
#include <algorithm>

namespace Quenda {

// The main page registers its dispatcher and id with the application; SetViewLifetimeControl on a
// further view's page reads them back from there.
void DirectXPage::SetUpViewEvents() {
  if (isMain_) {
    if (App* app = App::Current()) app->SetMainView(dispatcher_, viewId_);
    AnchorViewId = viewId_;
  }
}

// Binds a further view's page to its window and lifetime control, either of which may be null. The
// main dispatcher is stored now because OnViewReleased needs it to reach the list of views.
void DirectXPage::SetViewLifetimeControl(std::shared_ptr<Common::ViewLifetimeControl> control,
                                         std::shared_ptr<IViewWindow> window) {
  viewControl_ = std::move(control);
  viewWindow_ = window;
  if (App* app = App::Current()) {
    mainDispatcher_ = app->MainDispatcher();
    mainViewId_ = app->MainViewId();
  }
  // The handlers hold the page weakly, so neither the window nor the control keeps it alive, and
  // an event that arrives after the page has gone does nothing.
  std::weak_ptr<DirectXPage> weak = weak_from_this();
  if (window) {
    window->SetTitle(vp::WideToUtf8(GetLocalizedString(L"a_SubWin")));
    // The view's window tells its own page of its activation, visibility and display.
    window->ActivationChanged.Add([weak](bool active) {
      if (auto page = weak.lock()) page->OnWindowActivated(active);
    });
    window->VisibilityChanged.Add([weak](bool visible) {
      if (auto page = weak.lock()) page->OnVisibilityChanged(visible);
    });
    window->DpiChanged.Add([weak](float dpi) {
      if (auto page = weak.lock()) page->OnDpiChanged(dpi);
    });
    window->CompositionScaleChanged.Add([weak](float x, float y) {
      if (auto page = weak.lock()) page->OnCompositionScaleChanged(x, y);
    });
    window->OrientationChanged.Add([weak](int orientation) {
      if (auto page = weak.lock()) page->OnOrientationChanged(orientation);
    });
    window->DisplayContentsInvalidated.Add([weak] {
      if (auto page = weak.lock()) page->OnDisplayContentsInvalidated();
    });
  }
  if (!viewControl_) return;
  releasedToken_ = viewControl_->AddReleased([weak](Common::ViewLifetimeControl*) {
    if (auto page = weak.lock()) page->OnViewReleased();
  });
}

// Unregisters first, then copies ids, dispatcher and weak references into locals, because the
// posted steps run later and may outlive the page. The main dispatcher's step edits the list of
// views; the view's own dispatcher then closes page and window.
void DirectXPage::OnViewReleased() {
  auto control = viewControl_;
  if (!control) return;
  control->RemoveReleased(releasedToken_);
  const int id = control->Id();
  const int mainId = mainViewId_;
  vp::Dispatcher* view = dispatcher_;
  std::weak_ptr<DirectXPage> weak = weak_from_this();
  std::weak_ptr<IViewWindow> weakWindow = viewWindow_;
  Common::RunOnView(mainDispatcher_, vp::DispatchPriority::Normal, [=] {
    try {
      App* app = App::Current();
      if (!app) throw std::runtime_error("no application");
      auto& views = app->SecondaryViews();
      auto it = std::find_if(views.begin(), views.end(), [id](const auto& c) { return c && c->Id() == id; });
      // An id that is not in the list ends in the log through the catch below, and the closing
      // step is then not posted.
      if (it == views.end()) throw vp::PlatformError(MakeHr(0x80070490), "ViewID not found in collection");
      // The anchor must not name a view that is about to vanish, so it falls back to the main one.
      if (AnchorViewId == id) AnchorViewId = mainId;
      views.erase(it);
      Common::RunOnView(view, vp::DispatchPriority::Normal, [weak, weakWindow] {
        try {
          auto page = weak.lock();
          auto window = weakWindow.lock();
          // Cancellation is flagged first so that running work can see it. The content is detached
          // before Close, and the local reference is dropped before the window itself closes.
          if (page) page->cancel_->store(true);
          if (window) window->SetContent(nullptr);
          if (page) page->Close();
          page.reset();  // the window no longer holds it: the page goes here
          if (window) window->Close();
        } catch (...) {
          Common::LogViewFault("closing a released view", std::current_exception());
        }
      });
    } catch (...) {
      Common::LogViewFault("releasing a view", std::current_exception());
    }
  });
}

// Returns true in a secondary view whatever the user answers, so the caller must not wait for the
// choice. Only an OK sets uiMultiWin to 0, saves it and shows the reopen message.
bool DirectXPage::RejectInSecondaryView() {
  if (isMain_) return false;
  AskYesNo(GetLocalizedString(L"msgSubWinNoAlw"), GetLocalizedString(L"a_OK"), GetLocalizedString(L"a_Cancel"),
           [](bool ok) {
             if (!ok) return;
             if (GlobalSettings) {
               GlobalSettings->SetInt("uiMultiWin", 0);
               GlobalSettings->Save();
             }
             ShowMessageDialogThen(GetLocalizedString(L"msgReopen"), [] {});
           });
  return true;
}

// When the user closed the main window, the anchor moves to the first secondary view; with none
// left it keeps its value. The stream source is dropped only if media is playing.
void DirectXPage::OnMainViewConsolidated(bool byUser) {
  if (!isMain_) return;
  if (byUser) {
    App* app = App::Current();
    if (app && !app->SecondaryViews().empty() && app->SecondaryViews().front()) {
      AnchorViewId = app->SecondaryViews().front()->Id();
    }
  }
  vp::TraceF("page: main view consolidated, anchor view %d", AnchorViewId.load());
  // Media playing in the closed window stops, and its stream source goes.
  if (IsPlaying()) {
    ExecuteCommand(10);
    ClearStageSubtitleRects();
    StreamSource.reset();
    SourceStream = nullptr;
    vp::TraceLine("page: the main view's media stopped");
  }
}

void DirectXPage::Activate() {
  activated_ = true;
  if (onActivate) onActivate();
}

// Runs once; later calls return at the flag. The render loop stops before its owner is destroyed,
// and the panel goes after the device resources because they hold a plain pointer to it.
void DirectXPage::Close() {
  if (closed_) return;
  closed_ = true;
  cancel_->store(true);
  if (main_) {
    main_->StopRenderLoop();
    main_.reset();
  }
  resizeSettle_.reset();
  deviceResources_.reset();
  panel_.reset();
  // The player lets go of its media and of the window's video layer, which goes with the window.
  if (player_ && player_->Backend()) {
    player_->Close();
    player_->SetVideoSink(nullptr);
  }
  // Clears the root only if it still shows this page, so content that has replaced it stays.
  if (view_ && view_->Root() && view_->Root()->Content() == el_.page.get()) view_->Root()->SetContent(nullptr);
  Common::WindowGlobalData::RemoveForWindow(dispatcher_);
  if (viewControl_) viewControl_->RemoveReleased(releasedToken_);
  viewControl_.reset();
  viewWindow_.reset();
  vp::TraceF("page: view %d closed", viewId_);
}

// Leaves interactive mode and selects the default subtitle stream again. A negative index means
// there is no default, and nothing is selected.
void DirectXPage::OnSceneDeviceLost() {
  if (IsSceneInteractive()) HandleBack();
  if (StreamSource && StreamSource->defaultSubtitleIndex >= 0)
    StreamSource->SelectSubtitleStream(static_cast<std::uint32_t>(StreamSource->defaultSubtitleIndex));
  vp::TraceF("page: after the device loss, interactive %d", IsSceneInteractive() ? 1 : 0);
}

void DirectXPage::OnResizeStep() {
  // A window system without resize start and end events: the first size
  // change starts the resize, a quarter second without one ends it.
  constexpr auto kSettle = std::chrono::milliseconds(250);
  // One timer serves all resizes and is restarted by each step. With steps at 0, 100 and 200 ms,
  // completion comes at about 450 ms. Stopping it inside the tick makes it fire once per resize.
  if (!resizeSettle_) {
    resizeSettle_ = std::make_unique<vp::DispatcherTimer>(*dispatcher_);
    resizeSettle_->SetInterval(kSettle);
    resizeSettle_->Tick.Add([this] {
      resizeSettle_->Stop();
      gate.OnResizeCompleted();
    });
  }
  // Skipped while the throttle is set, so a resize already under way is not started a second time.
  if (!gate.resizeThrottle) gate.OnResizeStarted();
  resizeSettle_->Stop();
  resizeSettle_->Start();
}

// The stream source plays from its prefetch buffer only while the program is in front.
constexpr vp::media::TimeSpan kForegroundBufferTime = 3000000;  // 0.3 s

// Video counts by itself. Audio files and PsmcMode count only with the visualiser enabled and a
// scene in existence.
bool DirectXPage::KeepsScreenOn() const { return HasVideo || ((IsAudioFile || PsmcMode) && eqvEnabled && main_); }

bool DirectXPage::StreamSourceInUse() const {
  return OpenMode == 0 && StreamSource && SourceStream && player_ && player_->Backend();
}

// The count check keeps display requests balanced: a held request goes from 1 to 0 here, and
// OnLeavingBackground takes it back to 1 only if it is below 1 and media is playing.
void DirectXPage::OnEnteredBackground() {
  // A phone lets the screen go dark while the program is behind.
  if (AppEnvironment.IsMobile && DisplayRequestCount >= 1 && KeepsScreenOn()) {
    --DisplayRequestCount;
    SetDisplayRequest(false);
  }
  vp::StopUISoundsForBackground();
  if (StreamSourceInUse()) SourceStream->SetBufferTime(0);
  vp::TraceF("page: entered background%s", StreamSourceInUse() ? ", stream source buffering off" : "");
}

void DirectXPage::OnLeavingBackground() {
  if (AppEnvironment.IsMobile && DisplayRequestCount < 1 && IsPlaying() && KeepsScreenOn()) {
    ++DisplayRequestCount;
    SetDisplayRequest(true);
  }
  vp::RestartUISoundsFromBackground();
  if (StreamSourceInUse()) SourceStream->SetBufferTime(kForegroundBufferTime);
  vp::TraceF("page: leaving background%s", StreamSourceInUse() ? ", stream source buffering 0.3 s" : "");
}


// Does nothing if a panel exists, so it can be called before every use of the scene.
void DirectXPage::StartDXScene() {
  if (panel_) return;
  panel_ = std::make_unique<DX::SwapChainPanel>();
  panel_->dispatcher = dispatcher_;
  // Stands in until a layout size has arrived; ApplyPanelSize corrects it afterwards.
  panel_->actualWidth = pendingPanelWidth_ > 0 ? pendingPanelWidth_ : 640;
  panel_->actualHeight = pendingPanelHeight_ > 0 ? pendingPanelHeight_ : 360;
  panelVisible_ = false;
  // Has to come after the panel is made, since switching off returns early without one. With no
  // device resources yet, it only resets the flags.
  SetSceneInteractive(false);
  // Transparent gives the chain premultiplied alpha, so that what lies beneath the scene can show
  // through.
  deviceResources_ = std::make_shared<DX::DeviceResources>(true);
  // The panel is set first so that QuendaMain is constructed with a chain and views already in
  // place.
  deviceResources_->SetSwapChainPanel(panel_.get());
  main_.reset();
  main_ = std::make_unique<QuendaMain>(deviceResources_, this, clock_);
  main_->SetCoreWindow(dispatcher_);
  main_->InputAgent().Start(&main_->GetRenderLock());
  std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
  // Devices below feature level 11_0 are put on engine 0; the setting is changed but not saved
  // here.
  if (deviceResources_->GetDeviceFeatureLevel() < D3D_FEATURE_LEVEL_11_0 && GlobalSettings) {
    GlobalSettings->SetInt("eqvEngineId", 0);
  }
  vp::TraceLine("page: scene started");
}

// Any one of the four needs keeps the scene running. When none is left, the loop stops but panel
// and device remain, so a later start does not have to create them again.
void DirectXPage::UpdateRenderState() {
  if (!videoNeedsScene && !visualiserNeedsScene && !modeNeedsScene && !IsSceneInteractive()) {
    if (panel_) {
      if (main_) {
        main_->StopRenderLoop();
        renderLoopStarted_ = false;
      }
      panelVisible_ = false;
    }
    return;
  }
  StartDXScene();
  if (main_) {
    main_->StartRenderLoop();
    renderLoopStarted_ = true;
  }
  panelVisible_ = true;
}

// The size is remembered even without a scene, and StartDXScene then begins with it.
void DirectXPage::OnSwapChainPanelSizeChanged(float width, float height) {
  pendingPanelWidth_ = width;
  pendingPanelHeight_ = height;
  if (main_) ApplyPanelSize();
}

void DirectXPage::ApplyPanelSize() {
  if (!main_ || !deviceResources_ || !panel_) return;
  // An unchanged size returns here and spares a full rebuild of the buffers.
  if (pendingPanelWidth_ == deviceResources_->LogicalWidth() &&
      pendingPanelHeight_ == deviceResources_->LogicalHeight())
    return;
  // The render loop draws into the views that are about to be released, so it must be kept out
  // until both sides have been rebuilt.
  std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
  panel_->actualWidth = pendingPanelWidth_;
  panel_->actualHeight = pendingPanelHeight_;
  deviceResources_->SetLogicalSize(pendingPanelWidth_, pendingPanelHeight_);
  deviceResources_->CreateWindowSizeDependentResources();
  // Read after the rebuild, because a new size can change the effective scale as well.
  main_->InputAgent().SetScale(deviceResources_->EffectiveCompositionScaleX(),
                               deviceResources_->EffectiveCompositionScaleY());
  main_->CreateWindowSizeDependentResources();
}

// The caller must hold the render lock and have checked that the scene exists. Even without a
// device rebuild, the input scale and QuendaMain's own resources are refreshed.
void DirectXPage::RebuildSizeDependentResources(bool rebuildDevice) {
  if (rebuildDevice) deviceResources_->CreateWindowSizeDependentResources();
  main_->InputAgent().SetScale(deviceResources_->EffectiveCompositionScaleX(),
                               deviceResources_->EffectiveCompositionScaleY());
  main_->CreateWindowSizeDependentResources();
}

// The density is only recorded; the back buffer's size follows the composition scale, not this
// value.
void DirectXPage::OnDpiChanged(float logicalDpi) {
  vp::TraceF("page: display density %.0f dpi", static_cast<double>(logicalDpi));
  if (!main_ || !deviceResources_) return;
  std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
  const bool changed = logicalDpi != deviceResources_->Dpi();
  if (changed) deviceResources_->SetDpi(logicalDpi);
  RebuildSizeDependentResources(changed);
}

void DirectXPage::OnOrientationChanged(int orientation) {
  vp::TraceF("page: display orientation %d", orientation);
  if (main_ && deviceResources_) {
    std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
    const bool changed = orientation != displayOrientation_;
    displayOrientation_ = orientation;
    RebuildSizeDependentResources(changed);
  } else {
    // Without a scene the value is still kept, so the next event is compared with the true
    // previous orientation.
    displayOrientation_ = orientation;
  }
  // Runs after the render lock has been released, as the guard's scope has ended.
  UpdateLayoutForSize();
}

void DirectXPage::OnCompositionScaleChanged(float scaleX, float scaleY) {
  vp::TraceF("page: composition scale %.2f x %.2f", static_cast<double>(scaleX), static_cast<double>(scaleY));
  if (panel_) {
    panel_->compositionScaleX = scaleX;
    panel_->compositionScaleY = scaleY;
  }
  if (!main_ || !deviceResources_) return;
  std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
  // Going from scale 1 to 1.5 on a 640 x 360 panel, for example, enlarges the back buffer to 960 x
  // 540.
  const bool changed =
      scaleX != deviceResources_->CompositionScaleX() || scaleY != deviceResources_->CompositionScaleY();
  if (changed) deviceResources_->SetCompositionScale(scaleX, scaleY);
  RebuildSizeDependentResources(changed);
}

// The playback state is saved first because validation may recreate the device. Loss and recovery
// notifications then run inside this call, with the render lock held.
void DirectXPage::OnDisplayContentsInvalidated() {
  vp::TraceLine("page: display contents invalidated");
  SavePlaybackState();
  if (!main_ || !deviceResources_) return;
  std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
  deviceResources_->ValidateDevice();
}

// Interactive mode permits the reduced resolution. A 640 x 360 panel at scale 2 renders at about
// 853 x 480 while on, and at 1280 x 720 when off if the device is at feature level 10_1 or above.
// The scene is started first because StartDXScene itself switches interaction off.
void DirectXPage::SetSceneInteractive(bool on) {
  if (on) StartDXScene();
  if (!on && !panel_) return;
  if (interactive_ != on && deviceResources_) {
    deviceResources_->SetAllowDownscale(on);
    // If the reduction rule has not been met, the permission does not affect the size and no
    // rebuild is needed.
    if (deviceResources_->Downscaled() && main_) {
      std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
      deviceResources_->CreateWindowSizeDependentResources();
      main_->InputAgent().SetScale(deviceResources_->EffectiveCompositionScaleX(),
                                   deviceResources_->EffectiveCompositionScaleY());
      main_->CreateWindowSizeDependentResources();
    }
  }
  interactive_ = on;
  gate.continuousRendering = on;
}

// Takes the frame due at this position. Without one, only the fresh mark is cleared, and the
// previous frame and active state stay. A new frame is stored before it is marked fresh.
void DirectXPage::FeedVisualiser(std::uint64_t position) {
  std::shared_ptr<const BandVInfo> frame;
  if (takeDueFrame) frame = takeDueFrame(position);
  if (!frame) {
    EqvFeed.fresh = 0;
    return;
  }
  EqvFeed.active = ((IsAudioFile || PsmcMode) && eqvEnabled) ? 1 : 0;
  EqvFeed.SetFrame(std::move(frame));
  EqvFeed.fresh = 1;
  // The stage takes it when one has started (the hook answers for a running stage only).
  if (auto& apply = InstalledPageNeighbours().applyEqvFeedToStage) {
    apply();
    const auto applied = feedsApplied_.fetch_add(1) + 1;
    // Only the first and tenth frames are traced, to keep the log short. Positions are in 100 ns
    // units, so 25000000 prints as 2500 ms.
    if (applied == 1 || applied == 10)
      vp::TraceF("visualiser: %s analysed frame applied at %llu ms", applied == 1 ? "first" : "tenth",
                 static_cast<unsigned long long>(position / 10000));
  }
}

// A later call replaces the analyser but keeps the one report timer that already exists.
void DirectXPage::AttachBandInfo(std::shared_ptr<IBandAnalyser> analyser) {
  analyser_ = std::move(analyser);
  EnsureSecondaryPanel();
  if (positionReport_) return;
  positionReport_ = std::make_unique<::RtTimer>(*dispatcher_, 32, [this](::RtTimer*) { ReportPosition(); });
  positionReport_->Start(0);
}

// Passes the player's position to the scene while the visualiser or a wave feed wants it and the
// loop is really drawing. Negative positions become 0, since the unsigned cast would turn them
// into huge values.
void DirectXPage::ReportPosition() {
  const bool visual = (IsAudioFile || PsmcMode) && eqvEnabled;
  if (!visual && EqvFeed.waveFeed.load() == 0) return;
  if (!main_ || !main_->IsRenderLoopRunning() || gate.renderingPaused.load() || !player_) return;
  const std::int64_t position = player_->GetPosition();
  main_->ReportMediaPosition(position > 0 ? static_cast<std::uint64_t>(position) : 0);
}

// Applies the current option, whose sense is inverted: 0 in disableEQV means on. The analyser is
// reset before its mode changes, and the stage is updated under the render lock if a scene exists.
// That lock is released again before UpdateRenderState starts or stops the loop.
void DirectXPage::RefreshEqvActive() {
  eqvEnabled = EqvOptions.disableEQV.load() == 0;
  const bool active = (IsAudioFile || PsmcMode) && eqvEnabled;
  if (analyser_) {
    analyser_->Reset();
    analyser_->SetAudioMode(active);
    EqvFeed.active = active ? 1 : 0;
    if (auto& apply = InstalledPageNeighbours().applyEqvFeedToStage) {
      if (main_) {
        std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
        apply();
      } else {
        apply();
      }
    }
  }
  vp::TraceF("visualiser: %s", active ? "on" : "off");
  visualiserNeedsScene = active;
  UpdateRenderState();
}

}  // namespace Quenda
