// The page's 100 ms heartbeat (subtitles, time texts, clock, idle hiding, the
// stall watchdog, the sleep timer and every countdown), the progress strip,
// the seek slider's handlers with their previews, and snapshots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "controls/widgets/swipe_text.h"
#include "library/ui/folder_launch.h"
#include "media/audio/audio_effect_state.h"
#include "media/media_settings.h"
#include "platform/core/threadpool.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/app_runtime_info.h"
#include "appshared/window_data.h"
#include "platform/system/device_info.h"
#include "services/file_agent.h"
#include "services/ui_services.h"
#include "shell/directx_page.h"
#include "shell/element_state.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/settings_page_host.h"

namespace Quenda {

// The desktop media controls' timeline (page_open.cpp).
void UpdatePageTransportTimeline(std::int64_t position, std::int64_t duration);

// Does the page's timed work from a single UI timer. Handlers only arm something, such as
// CalloutTicks, PreviewTicks or StopTime, and return; later ticks count it down and act. After
// each pass the timer's rate is chosen again from what is still armed. Preview frames are fetched
// on a worker, and snapshots use the same source, so both seek it under previewSeek_ and a
// snapshot waits for the worker first. Results come back through the UI executor and look at the
// cancel flag before touching the page.
std::atomic<bool> DirectXPage::PreviewRequestPending{false};
bool DirectXPage::StatisticsShown = false;
int DirectXPage::DxFeatureMajor = 0, DirectXPage::DxFeatureMinor = 0;
bool DirectXPage::BatteryUnavailable = false;
std::atomic<float> DirectXPage::EngineFramesPerSecond{0.0f};

namespace {

void SetShown(vp::ui::UIElement& e, bool on) {
  e.SetVisibility(on ? vp::ui::Visibility::Visible : vp::ui::Visibility::Collapsed);
}

// Gives the clock in the same 100 ns units as media times, so StopTime can be compared and
// formatted directly.
std::int64_t Ticks100ns(vp::IClock* clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock->Now()).count() / 100;
}

// The platform's short-time text of the wall clock now.
std::wstring ShortTimeNow() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  return vp::sys::FormatShortTime(local);
}

// Process-wide once-flags of the tick.
std::atomic<bool> g_artFontHintShown{false};
std::atomic<bool> g_openOnStartDone{false};

}  // namespace

// An installed clock replaces the default one, which lets the sleep timer and the fireworks run on
// a time that is set by hand.
vp::IClock& DirectXPage::PageClock() const { return clock_ ? *clock_ : vp::DefaultClock(); }

// Works on plain figures without reading the page. snprintf cuts the text at 1023 characters
// instead of overrunning the buffer.
std::wstring FormatStatisticsText(const StatisticsFigures& f) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "M=%lld,%lld C=%lld,%lld\nfps=%.0f , %d, %d, e %f, RT=%d,%d vol=%g,IB=%5dk,OB=%5dk\nDX=%d.%d MC=%d",
                f.workingSetMiB, f.pageFileMiB, f.userMs, f.kernelMs, f.samplesPerSecond, f.passCount, f.frameCounter,
                f.engineFps, f.renderWorkerRunning ? 1 : 0, f.pendingFrames, f.volume, f.inputKiB, f.outputKiB, f.dxMajor,
                f.dxMinor, f.playerKind);
  return vp::Utf8ToWide(buf);
}

// --- the tick -------------------------------------------------------------------------

void DirectXPage::OnUiTimerTick() {
  // The pass runs before the decision, because it changes the very counts UiTickQuiet reads.
  RunUiTick();
  RestUiTickWhenQuiet();
}

// Nothing the tick drives is due: no media moving, no countdown, callout,
// gesture, sleep timer, preview or statistics on screen, the scene at rest and
// the start-up steps done. The tick then comes once a second (the clocks on
// screen change no faster), and the first input, player event or message
// brings it back to its rate.
bool DirectXPage::UiTickQuiet() const {
  if (uiTicks_ <= kStartupNoticeTick || firstLoadPending_) return false;
  if (player_) {
    const int state = player_->GetState();
    if (state != static_cast<int>(vp::media::MediaPlaybackState::None) &&
        state != static_cast<int>(vp::media::MediaPlaybackState::Paused))
      return false;
    // After a seek in a paused player the time texts still lag behind. UpdateTimeDisplay stores
    // the new position in LastTimePosition, and only then may the tick rest.
    if (player_->GetPosition() != LastTimePosition) return false;
  }
  if (StageAnimating.load() || SceneQuietMs < 1000 || GestureArea != 0) return false;
  // Only values above 0 count as armed; 0 and -1 both mean there is nothing to wait for.
  if (CalloutTicks > 0 || OverlayHideTicks > 0 || MessageTicks > 0 || FeedbackHoldMs > 0 || PreviewHideTicks > 0 ||
      PreviewTicks > 0 || StallTicks > 0)
    return false;
  if (StopTimerArmed || StatisticsShown) return false;
  // TickSubtitles takes this flag back to 0, so a subtitle refresh still waiting keeps the tick at
  // its full rate.
  if (StreamSource && StreamSource->started.load() != 0) return false;
  // A library opening still to come keeps the tick awake, except while the rating prompt holds
  // that opening back anyway.
  if (g_options.miscOpenOnStart && !g_openOnStartDone && !RatingPromptMarker) return false;
  return true;
}

void DirectXPage::RestUiTickWhenQuiet() {
  if (!uiTimer_ || !uiTimer_->IsEnabled()) return;
  const bool quiet = UiTickQuiet();
  // The interval is set only when the answer changes, not on every tick.
  if (quiet == uiTickResting_) return;
  uiTickResting_ = quiet;
  uiTimer_->SetInterval(quiet ? kRestingUiTick : kUiTick);
}

// Has to be called wherever a countdown is armed from outside the tick. At the resting rate of one
// tick a second, a count meant for 100 ms steps would last ten times as long.
void DirectXPage::WakeUiTick() {
  if (!uiTickResting_ || !uiTimer_ || !uiTimer_->IsEnabled()) return;
  uiTickResting_ = false;
  uiTimer_->SetInterval(kUiTick);
}

void DirectXPage::RunUiTick() {
  ++uiTicks_;
  ++TickCount;
  const bool playing = IsPlaying();
  // A scene with nothing moving and nothing asked of it for a second draws at a walk.
  SceneQuietMs = StageAnimating.load() ? 0 : SceneQuietMs + 100;
  // Ten still ticks in a row make up the 1000 ms. While something plays, the full pace stays even
  // if the scene is still.
  gate.idlePacing = !playing && SceneQuietMs >= 1000;
  // The scene's updates finish an engine download (a pack that ends after the notepad closed).
  if (auto& busy = InstalledPageNeighbours().engineDownloadBusy; busy && main_ && busy() && gate.pendingFrames < 2)
    gate.pendingFrames = 2;
  FirstLoad();
  ShowStartupNotice();

  if (StreamSource && !AppEnvironment.InBackground.load()) TickSubtitles(playing);

  // Odd ticks only, so everything in this block moves in steps of 200 ms. That is why IdleMs grows
  // by 200 and a callout of 35 counts stays for 7 s.
  if (TickCount % 2 == 1) {
    if (!swipeText_) {
      swipeText_ = vp::MakeRef<UcSwipeText>();
      el_.grSwipeHost->Children().Append(swipeText_);
      swipeText_->SetVisibility(vp::ui::Visibility::Collapsed);
    }
    // A horizontal swipe over the picture shows where it would seek to.
    if (GestureArea == 1 && GestureAxis == 1 && Shown(*swipeText_)) {
      const std::int64_t d = player_->GetDuration(), position = player_->GetPosition();
      // The swipe is scaled by the speed option in percent: a GestureDelta of 60 at speed 50 means
      // 30 s, or 300000000 units added to the position.
      const double seconds = GestureDelta * g_options.SldSwipeSpeed / 100.0;
      std::int64_t target = static_cast<std::int64_t>(seconds * 10000000.0 + static_cast<double>(position));
      const bool limit = target <= 0 || target > d;
      // Only the far end is clamped here. SetSeekBarValues raises a negative target to 0 for the
      // bar.
      if (target > d) target = d;
      SetSeekBarValues(static_cast<double>(target), static_cast<double>(d), true, static_cast<double>(position));
      swipeText_->ShowSeek(position, seconds, target, d, limit);
    }
    if (g_options.miscOpenOnStart && TickCount > 0 && !g_openOnStartDone && !RatingPromptMarker) {
      // Set before the call, so the library opens by itself once per process. The return leaves
      // out the rest of this tick, countdowns included.
      g_openOnStartDone = true;
      ShowMediaLibrary();
      return;
    }
    if (CalloutTicks > 0) {
      if (CalloutKind == 0 || CalloutKind == 1) {
        const std::wstring key = CalloutKind == 1 ? L"cdb_Snapshot" : L"cdb_AFEffect";
        // These two kinds show the remaining count in their text, so the content is built again at
        // each step.
        el_.btnCallout->SetContent(GetLocalizedString(key) + std::to_wstring(CalloutTicks) + L" " +
                                   std::wstring(1, static_cast<wchar_t>(0x261D)));
      }
      if (--CalloutTicks <= 0) SetShown(*el_.btnCallout, false);
    }
    // True means the file is being opened again, so the values below would belong to the old
    // playback.
    if (TickStallWatchdog()) return;
    if (StatisticsShown && isMain_) TickStatistics();
    if (playing) {
      if (main_ && gate.pendingFrames < 360 && !gate.renderingPaused) gate.pendingFrames = 360;
      IdleMs += 200;
      const bool visual = (IsAudioFile || PsmcMode) && eqvEnabled && CurrentSubtitleLayoutRecord();
      if (GestureArea != 0) {
        // A gesture counts as activity: it restarts the idle time and brings a hidden cursor back.
        IdleMs = 0;
        if (cursorHidden_ && view_) {
          view_->SetCursorVisible(true);
          cursorHidden_ = false;
        }
      } else if (IdleMs >= 2500 && IdleMs <= 3999 && !cursorHidden_ && !ControlsLocked && (visual || HasVideo)) {
        // Steps of 200 ms give several chances between 2500 and 3999 ms, and cursorHidden_ keeps
        // it to one. If the picture or visualiser appears only after that span, the cursor stays
        // until the idle time starts over.
        if (view_) view_->SetCursorVisible(false);
        cursorHidden_ = true;
      }
      // The span of 3000 to 5999 ms has an upper end too, so controls brought up without resetting
      // IdleMs are not hidden again straight away once it has passed.
      if (IdleMs >= 3000 && IdleMs <= 5999 && Shown(*el_.grControls) &&
          (g_options.PnlAutoHide || (HasVideo && view_ && view_->IsFullScreen() && !AppEnvironment.IsMobile)))
        UpdateOverlayVisibility(false, false, false, false);
    }
    UpdateTimeDisplay(true);
    // The clocks change once a second at most; a resting tick comes that seldom.
    const bool secondTick = TickCount % 10 == 1 || uiTickResting_;
    // A remainder of 1 is odd and so falls within this block; an even one would never match here.
    // The clock in the top bar and the screen overlay exclude each other.
    if (secondTick && Shown(*el_.grTopBar)) TickClock();
    if (secondTick && g_options.scovOn && !Shown(*el_.grTopBar)) UpdateScreenOverlay();

    // Picture fireworks over the cover while music plays.
    const bool visual = (IsAudioFile || PsmcMode) && eqvEnabled && CurrentSubtitleLayoutRecord();
    const std::uint64_t now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(PageClock().Now()).count());
    const int freq = EqvOptions.eqvPfFreq;
    if (EqvOptions.eqvPfOn && freq >= 10 && freq <= 300) {
      // The period is in milliseconds: a frequency of 10 gives 300000, five minutes, and 300 gives
      // 10000, ten seconds. The range test above also keeps the divisor away from 0.
      const std::uint64_t period = static_cast<std::uint64_t>(3000000 / freq);
      if (!gate.renderingPaused && (OpenMode == 0 || OpenMode == 2) && StreamSource && CoverSaved &&
          now - PictureFireworkTick >= period && gate.pendingFrames > 0 && main_ && main_->IsRenderLoopRunning() &&
          visual && playing) {
        // Stamped before launching, so the next one waits a full period from here.
        PictureFireworkTick = now;
        const std::wstring custom = EqvCustomText.Get();
        auto& engine = InstalledPageNeighbours().engine;
        if (EqvOptions.eqvTfMode == 2 && !custom.empty()) {
          if (engine.setTitleText) engine.setTitleText(custom);
        } else if (Common::PostStageCommand) {
          // The picture has to be chosen before the launch command that uses it.
          if (EqvOptions.eqvPfSrc == 0) Common::PostStageCommand(L"SetFwImg", 0, 0);
          Common::PostStageCommand(L"LaunchImgFw", 0, 0);
        }
      }
    }

    // The sleep timer: stops at its time, fading the volume over the last 10 s.
    if (StopTimerArmed) {
      const double remaining = static_cast<double>(StopTime - Ticks100ns(&PageClock())) / 10000000.0;
      if (remaining <= 0) {
        // Disarmed before the player closes, so the stop and its message happen once.
        StopTimerArmed = false;
        if (StopTimerText) SetShown(*StopTimerText, false);
        player_->Close();
        ShowMessage(L"Stopped by Playback Timer.", 5.0f, 0);
      } else if (remaining < 10) {
        // With the slider at 80 and 5 s left the player gets 0.8 * 5 / 10 = 0.4. The slider itself
        // does not move, so the volume saved for the next run is the user's and not the faded one.
        const double v = std::min(1.0, el_.sldVolume->Value() / 100.0 * remaining / 10.0);
        player_->SetVolume(v);
      }
    }
  }
  // Outside the odd-tick block, so these counts go down every 100 ms, unlike the callout's.
  TickCountdowns();
}

void DirectXPage::TickSubtitles(bool playing) {
  // The exchange stands first so that a waiting request is taken and served at once. Otherwise the
  // text is looked up on every third tick, about every 300 ms.
  if (!(StreamSource->started.exchange(0) || TickCount % 3 == 0)) return;
  // Looks 50 ms ahead of the player, then shifts by the chosen delay: with a delay of 2 s, the
  // lines of 2 s earlier are asked for.
  std::int64_t t = player_->GetPosition() + 500000;
  if (tracks_) t = static_cast<std::int64_t>(std::trunc(static_cast<double>(t) - tracks_->SubtitleDelaySeconds() * 1e7));
  StreamSource->GetSubtitleText(t + 5000000, true);
  auto& engine = InstalledPageNeighbours().engine;
  if (ArtFontSubtitles && StreamSource->subtitlesOn && StreamSource->subtitleProvider) {
    if (g_options.sbtDefFont == 0) {
      if (!g_artFontHintShown && !artFontPanelOpened_) {
        // The flag is process-wide, so the hint appears once, and not at all when the art font
        // panel has been opened already.
        g_artFontHintShown = true;
        ShowCallout(0, GetLocalizedString(L"cdb_AFEffect"), g_AppRuntimeInfo.RoamingRunCount < 10 ? 27 : 20);
      }
    } else {
      SubtitleRenderState& r = StreamSource->subtitleProvider->renderState;
      r.pageFlag = playing ? 1 : 0;
      r.time = t;
      r.rate = player_->GetPlaybackRate();
      r.mode = static_cast<std::uint32_t>(g_options.sbtDefFont.load());
      if (main_) main_->StartRendering();
      if (engine.setAssSubRects) engine.setAssSubRects(&r);
      // The engine gets the styled lines through the render state, so the plain path below must
      // not show the same text a second time.
      return;
    }
  }
  const bool engineText = ArtFontSubtitles && CurrentSubtitleLayoutRecord() && main_;
  // Text for the engine is fetched 0.2 s ahead, text for the page's own blocks only 0.05 s.
  const std::wstring text = StreamSource->GetSubtitleText(t + (engineText ? 2000000 : 500000), false);
  if (text == LastSubtitleText) return;
  if (engineText) {
    main_->StartRendering();
    if (engine.setSubtitleText) engine.setSubtitleText(text);
  } else if (!ArtFontSubtitles) {
    if (text.empty()) {
      // An empty text shrinks the shadow to size 1, so the other branch has to set both sizes
      // again each time.
      el_.tbSubtitleShadow->Style.FontSize = 1;
      el_.tbSubtitle->SetText(L"");
      el_.tbSubtitleShadow->SetText(L" ");
    } else {
      el_.tbSubtitle->Style.FontSize = SubtitleFontSize;
      el_.tbSubtitleShadow->Style.FontSize = SubtitleFontSize;
      el_.tbSubtitle->SetText(text);
      el_.tbSubtitleShadow->SetText(text);
    }
    el_.tbSubtitle->Changed();
    el_.tbSubtitleShadow->Changed();
    vp::TraceF("subtitle: %s", vp::EscapeLineBreaks(vp::WideToUtf8(text)).c_str());
  }
  LastSubtitleText = text;
}

// True when the tick ends here (the file reopens with FFmpeg's video decoding).
bool DirectXPage::TickStallWatchdog() {
  if (!StreamSource) return false;
  const std::int64_t position = player_->GetPosition();
  // Seconds by which the last video frame leads the position; negative means video is behind. A
  // frame at 8 s with the position at 10 s gives -2, which is past the limit of -1.5.
  const double lag = static_cast<double>(StreamSource->timing.lastVideoTime.load() - position) / 10000000.0;
  const bool hasVideo = StreamSource->bestVideoStream >= 0 && StreamSource->VideoProvider();
  if (player_->GetState() == 3 && OpenMode == 0 && hasVideo && lag < -1.5) {
    ++StallTicks;
    const bool bufferOff = StreamSource->adaptiveBufferingOff.load() != 0;
    // Seven lagging passes of 200 ms make one episode, and after two episodes the next lagging
    // pass reopens the file. This happens only within the first 10 s of the file (100000000
    // units), only while hardware decoding is in use, and once, as StallRetried then blocks it.
    if (StallEpisodes > 1 && !DecoderIsSoftware && position < 100000000 && StallRetried < 1 && !bufferOff) {
      ++StallRetried;
      DecoderIsSoftware = RetrySoftwareVideo = true;
      vp::TraceLine("page: decoding falls behind, reopening with FFmpeg video decoding");
      player_->Pause();
      OpenAndPlay(CurrentFile, 0, false);
      return true;
    }
    // Reached once per episode, at count 5, because count 7 starts over. With adaptive buffering
    // off the count runs on and this repeats at 10, 15 and so forth.
    if (StallTicks % 5 == 0) MediaSettings().DecodeLagScore += 10;
    if (StallTicks % 7 == 0 && !bufferOff) {
      ++StallEpisodes;
      StallTicks = 0;
    }
  } else {
    // A single pass without lag restarts the count, but the episodes already seen are kept.
    StallTicks = 0;
  }
  return false;
}

void DirectXPage::TickStatistics() {
  if (DxFeatureMajor == 0) {
    StartDXScene();
    // A Direct3D feature level holds major and minor in its top two hex digits: 0xb100 reads as 11
    // and 1. The static fields keep the result, so the device is asked once, and 0xb000 (11.0)
    // serves when there is none.
    const unsigned f = deviceResources_ ? static_cast<unsigned>(deviceResources_->GetDeviceFeatureLevel()) : 0xb000u;
    DxFeatureMajor = static_cast<int>((f >> 12) & 15);
    DxFeatureMinor = static_cast<int>((f >> 8) & 15);
  }
  const vp::sys::ProcessUsage u = vp::sys::ReadProcessUsage();
  const auto& hook = GetAudioEffectHook();
  StatisticsFigures f;
  f.workingSetMiB = static_cast<long long>(u.workingSetBytes >> 20);
  f.pageFileMiB = static_cast<long long>(u.pageFileBytes >> 20);
  f.userMs = static_cast<long long>(u.userMs);
  f.kernelMs = static_cast<long long>(u.kernelMs);
  f.samplesPerSecond = 0.0;  // the sample providers count no rate yet
  f.passCount = main_ ? static_cast<int>(main_->RenderedPasses()) : 0;
  f.frameCounter = static_cast<int>(RenderedFrameCount.load());
  f.engineFps = static_cast<double>(EngineFramesPerSecond);
  f.renderWorkerRunning = main_ && main_->IsRenderLoopRunning();
  f.pendingFrames = gate.pendingFrames.load();
  f.volume = player_->GetVolume();
  f.inputKiB = static_cast<int>(hook.xaudioQueuedBytes >> 10);
  f.outputKiB = static_cast<int>(hook.filterCachedBytes >> 10);
  f.dxMajor = DxFeatureMajor;
  f.dxMinor = DxFeatureMinor;
  f.playerKind = static_cast<int>(player_->Kind());
  el_.tbStats->SetText(FormatStatisticsText(f));
  SetShown(*el_.tbStats, true);
}

void DirectXPage::TickClock() {
  std::wstring prefix;
  const int dropped = MediaSettings().DroppedFrameCount.load();
  if (g_options.cdcForceDropFrame || dropped != 0) {
    wchar_t b[32];
    // D marks forced dropping and L drops that happened by themselves, so 12 of the latter show as
    // L12. With neither there is no prefix.
    std::swprintf(b, 32, L"%c%d", g_options.cdcForceDropFrame ? L'D' : L'L', dropped);
    prefix = b;
  }
  if (!BatteryUnavailable && BatteryRefreshPending) {
    // Taken down before reading, so the battery is read once per request and not at every clock
    // step.
    BatteryRefreshPending = false;
    try {
      const vp::sys::BatteryReport r = InstalledPageNeighbours().readBattery ? InstalledPageNeighbours().readBattery()
                                                                             : vp::sys::ReadBatteryReport();
      MediaSettings().batteryDischarging = r.discharging;
      if (r.present && r.remaining && r.full && *r.full > 0) {
        const float ratio = static_cast<float>(*r.remaining / *r.full);
        // Rounds to tenths: 0.47 gives 5.2, cut to 5 and so glyph 0xE855. From 0.95 up the step is
        // 10, outside the row of ten glyphs, and the separate 0xE83F is used.
        const int step = static_cast<int>(std::trunc(ratio * 10 + 0.5f));
        const wchar_t glyph = static_cast<wchar_t>(step >= 0 && step <= 9 ? 0xE850 + step : 0xE83F);
        std::wstring text(1, glyph);
        if (WindowWidth > WindowHeight)
          text += std::to_wstring(static_cast<int>(std::trunc(ratio * 100 + 0.5f))) + L"%";
        el_.runBattery->SetText(text);
      }
    } catch (...) {
      // One exception ends battery reading for the whole process, since the flag is static.
      BatteryUnavailable = true;
      el_.runBattery->SetText(L"");
    }
  }
  el_.runClock->SetText(prefix + L" " + ShortTimeNow());
  UpdateRateAndStatusText();
}

void DirectXPage::TickCountdowns() {
  if (OverlayHideTicks > 0 && --OverlayHideTicks == 0) UpdateOverlayVisibility(false, false, false, false);
  if (MessageTicks > 0) {
    --MessageTicks;
    // The message goes when the count reaches 10, not 0: a count of 60 shows it for 50 ticks,
    // about 5 s.
    if (MessageTicks <= 10) {
      MessageTicks = 0;
      el_.grMessage->SetVisibility(vp::ui::Visibility::Collapsed);
    }
  }
  if (FeedbackHoldMs > 0 && GestureArea == 0) {
    FeedbackHoldMs -= 100;
    if (FeedbackHoldMs < 0) {
      FeedbackHoldMs = 0;
      if (swipeText_) swipeText_->Animate(true, 0);
    }
  }
  if (PreviewHideTicks > 0 && previews_) {
    // A hide on its way cancels a preview not yet started, which would otherwise appear just after
    // the hiding.
    PreviewTicks = -1;
    if (--PreviewHideTicks == 0) {
      previews_->HidePreviews();
      PreviewHideTicks = -1;
    }
  }
  // While the worker is busy the count stands still and the request is not lost. Moves in the
  // meantime overwrite its position, so the next fetch is for the latest one.
  if (PreviewTicks > 0 && !*previewBusy_ && g_options.ctrlSeekPreview) {
    if (--PreviewTicks == 0 && (PreviewRequestPointerId == ActivePointerId || PreviewRequestPointerId == -1) &&
        PreviewSource)
      StartPreviewWork();
  }
}

// --- texts of the tick ---------------------------------------------------------------------

void DirectXPage::UpdateTimeDisplay(bool updateSlider) {
  const bool compact = g_options.miscMainPnlMode == 1 || (AppEnvironment.HasApiContract4 && IsCompactOverlay());
  const std::int64_t p = player_->GetPosition();
  if (p != LastTimePosition) {
    LastTimePosition = p;
    const std::int64_t d = player_->GetDuration();
    // The desktop's media controls follow the position (a jump there is a seek).
    if (isMain_) UpdatePageTransportTimeline(p, d);
    if (updateSlider) {
      // Setting the value can run OnSeekValueChanged. The guard tells it that playback moved the
      // slider, so the player is not sent back to where it already is.
      SeekGuard = true;
      el_.sldSeek->SetValue(d > 0 ? static_cast<double>(p) * el_.sldSeek->Maximum() / static_cast<double>(d) : 0.0);
      SeekGuard = false;
    }
    // The texts are skipped only when three things hold: the controls are hidden, more than half a
    // second remains, and this is a regular tick. The last half second and calls with updateSlider
    // false are written even when hidden, so the final time is right when the controls return.
    if (!(!Shown(*el_.grControls) && p <= d - 5000000 && updateSlider)) {
      const bool paused = player_->GetState() == 4;
      const std::wstring posText = FormatDurationString(std::min(p, d), paused);
      const std::wstring durText = FormatDurationString(d, false);
      const std::wstring text = std::wstring(paused ? L"P  " : L"") + (compact ? L" " : posText + L"  /  ") + durText;
      el_.tbTime->SetText(text);
      el_.tbTimeShadow->SetText(text);
      // In the compact layout the position moves to a text of its own and the main one keeps just
      // the duration.
      if (compact) {
        el_.tbTimeLeft->SetText(posText);
        el_.tbTimeLeftShadow->SetText(posText);
      }
    }
  }
  if (StopTimerArmed && StopTimerText && Shown(*el_.grTopBar))
    StopTimerText->SetText(std::wstring(1, static_cast<wchar_t>(0x23F1)) +
                           FormatDurationString(StopTime - Ticks100ns(&PageClock()), false));
}

void DirectXPage::UpdateRateAndStatusText() {
  const double rate = player_->GetPlaybackRate();
  std::wstring text;
  // Rates within 0.01 of normal show nothing; 1.5 shows as 1.5X.
  if (!(rate > 0.99 && rate < 1.01)) {
    wchar_t b[32];
    std::swprintf(b, 32, L"%g", rate);
    text = std::wstring(b) + L"X  ";
  }
  el_.runRate->SetText(text);
  el_.runStatus->SetText(ViewTransformMode ? std::wstring(1, static_cast<wchar_t>(0xF131)) : std::wstring());
}

void DirectXPage::UpdateScreenOverlay() {
  auto* overlay = el_.grRoot->FindName(L"GrOvl");
  if (!overlay) return;
  if (Shown(*overlay)) {
    std::wstring text;
    if (g_options.scoviTime) text += ShortTimeNow() + L"\n";
    const std::int64_t p = player_->GetPosition(), d = player_->GetDuration();
    if (g_options.scoviMdProgress) {
      const float pct = d > 0 ? std::min(100.0f, static_cast<float>(p) * 100.0f / static_cast<float>(d)) : 0.0f;
      wchar_t b[32];
      std::swprintf(b, 32, L"%.0f%%\n", pct);
      text += b;
    }
    if (g_options.scoviMdTime) text += FormatDurationString(std::min(p, d), false) + L"  /  " + FormatDurationString(d, false);
    for (const wchar_t* name : {L"tbOvl", L"tbOvlShadow"})
      if (auto* t = dynamic_cast<vp::ui::TextBlock*>(el_.grRoot->FindName(name))) t->SetText(text);
  }
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  // Alignment is applied only after an option change and regardless of whether the overlay is
  // visible, so it is right when it next appears. Values other than 0 to 2 leave the alignment as
  // it is.
  if (data && data->ScreenOverlayDirty) {
    data->ScreenOverlayDirty = false;
    for (const wchar_t* name : {L"tbOvl", L"tbOvlShadow"}) {
      auto* t = dynamic_cast<vp::ui::TextBlock*>(el_.grRoot->FindName(name));
      if (!t) continue;
      switch (g_options.scovHA.load()) {
        case 0:
          t->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
          t->Style.Alignment = vp::ui::TextAlignment::Left;
          break;
        case 1:
          t->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Center);
          t->Style.Alignment = vp::ui::TextAlignment::Center;
          break;
        case 2:
          t->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Right);
          t->Style.Alignment = vp::ui::TextAlignment::Right;
          break;
        default:
          break;
      }
      switch (g_options.scovVA.load()) {
        case 0: t->SetVerticalAlignment(vp::ui::VerticalAlignment::Top); break;
        case 1: t->SetVerticalAlignment(vp::ui::VerticalAlignment::Center); break;
        case 2: t->SetVerticalAlignment(vp::ui::VerticalAlignment::Bottom); break;
        default: break;
      }
      // Style is written directly rather than through a setter, so the block has to be told.
      t->Changed();
    }
  }
}

void DirectXPage::ShowCallout(int kind, const std::wstring& text, int ticks) {
  // Needed before the count is set, or a resting tick would run the callout far too slowly.
  WakeUiTick();
  CalloutTicks = ticks;
  CalloutKind = kind;
  // One twenty-fifth of the shorter window side: 1080 gives 43.2, and 400 or less gives the floor
  // of 16.
  el_.btnCallout->FontSize = std::max(16.0, std::min<double>(WindowWidth, WindowHeight) / 25.0);
  el_.btnCallout->SetContent(text);
  SetShown(*el_.btnCallout, true);
  vp::TraceF("callout: %s", vp::EscapeLineBreaks(vp::WideToUtf8(text)).c_str());
}

// Feeds both the swipe and the load progress into one strip. With show false the values are
// ignored and the strip fades out.
void DirectXPage::SetSeekBarValues(double value, double maximum, bool show, double second) {
  const double v = std::max(0.0, value);
  if (show) {
    el_.pbPrimary->SetMaximum(maximum);
    el_.pbPrimary->SetValue(v);
    el_.pbSecondary->SetMaximum(maximum);
    el_.pbSecondary->SetValue(second);
    el_.grProgressStrip->SetOpacity(0.7);
    SetShown(*el_.grProgressStrip, true);
    // Stops a fade still running from an earlier hide, which would otherwise take the strip away
    // again.
    el_.sbProgressStripHide->Stop();
  } else {
    el_.sbProgressStripHide->Begin();
  }
}

void DirectXPage::PostLoadProgress(int source, float fraction) {
  auto cancel = cancel_;
  // The load fields change only inside posted work, so reports from other threads need no lock.
  uiExecutor_->Post([this, cancel, source, fraction] {
    if (*cancel) return;
    // A fraction above 1 is how a source reports that it has finished. Exactly 1.0 still counts as
    // loading, with a little room for rounding.
    const bool active = fraction <= 1.0001f;
    if (source == 1) {
      LoadFraction1 = fraction, LoadActive1 = active;
    } else {
      LoadFraction2 = fraction, LoadActive2 = active;
    }
    const int n = (LoadActive1 ? 1 : 0) + (LoadActive2 ? 1 : 0);
    if (n < 1) {
      el_.sbProgressStripHide->Begin();
      return;
    }
    // The mean of the sources still loading: 0.4 and 0.8 show as 0.6, and when one finishes the
    // other stands alone.
    const double sum = (LoadActive1 ? LoadFraction1 : 0.0f) + (LoadActive2 ? LoadFraction2 : 0.0f);
    SetSeekBarValues(std::min(1.0, sum / n), 1.0, true, 0.0);
  });
}

// stopTime is in the page clock's 100 ns units, not wall-clock time, as the tick compares it with
// Ticks100ns. Arming again replaces the time and reuses the text block.
void DirectXPage::ArmSleepTimer(std::int64_t stopTime) {
  StopTime = stopTime;
  StopTimerArmed = true;
  if (!StopTimerText) {
    StopTimerText = vp::MakeRef<vp::ui::TextBlock>();
    StopTimerText->SetName(L"StopTimerText");
    StopTimerText->Style.FontSize = 32;
    StopTimerText->Foreground = vp::ui::Color::FromArgb(255, 255, 64, 64);
    StopTimerText->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
    StopTimerText->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
    StopTimerText->SetMargin(vp::ui::Thickness(12, 32, 0, 0));
    // Keeps the countdown from catching clicks meant for the top bar beneath it.
    StopTimerText->SetIsHitTestVisible(false);
    el_.grTopBar->Children().Append(StopTimerText);
  }
  SetShown(*StopTimerText, true);
}

// --- the seek slider -----------------------------------------------------------------------

std::int64_t DirectXPage::SliderTime(const vp::ui::RangeBase& slider) const {
  const std::int64_t d = player_->GetDuration();
  // No duration yet, or a slider without a range, gives 0 and avoids a division by zero.
  if (d <= 0 || slider.Maximum() <= 0) return 0;
  return static_cast<std::int64_t>(slider.Value() * static_cast<double>(d) / slider.Maximum());
}

// Built on first use, from the installed factory if there is one. The result can be null, so
// callers test it.
IVideoPreviewStrip* DirectXPage::EnsurePreviews() {
  if (!previews_) {
    auto& n = InstalledPageNeighbours();
    previews_ = n.makeVideoPreviews ? n.makeVideoPreviews() : MakeOwnPreviews();
    if (previews_) {
      auto cancel = cancel_;
      previews_->PreviewChosen = [this, cancel](std::int64_t p) {
        if (!*cancel) OnPreviewChosen(p);
      };
    }
  }
  return previews_.get();
}

void DirectXPage::HidePreviews() {
  if (previews_) previews_->HidePreviews();
}

void DirectXPage::OnSeekValueChanged() {
  if (!SeekEnabled) return;
  const bool playing = IsPlaying();
  const std::int64_t target = SliderTime(*el_.sldSeek);
  const std::int64_t diff = std::llabs(player_->GetPosition() - target);
  // Tells a user's seek from the tick's own update. With the guard down a jump of more than 0.999
  // s counts. When not playing, one of more than 1.5 s counts even with the guard up. Smaller
  // differences are the normal drift between slider and player.
  if (!((!SeekGuard && diff > 9990000) || (!playing && diff > 15000000))) return;
  if (player_->GetState() == 1) return;
  player_->MediaEndedFlag = false;
  if (StreamSource) StreamSource->ResetBufferTime();
  player_->SetPosition(target);
  HidePreviews();
  // Analysis gathered before the jump no longer fits the sound, so the visualiser starts afresh.
  if ((IsAudioFile || PsmcMode) && eqvEnabled && CurrentSubtitleLayoutRecord() && analyser_) analyser_->Reset();
  if (playing && CurrentFile && Shown(*el_.grMainPanel)) SetMainPanelShown(false, true);
}

void DirectXPage::OnSeekPointerMoved(float x, vp::ui::Point pagePoint) {
  const float w = static_cast<float>(el_.sldSeek->ActualWidth());
  // The track begins and ends 24 pixels inside the slider, so the pointer has no time to show
  // beyond that.
  if (x < 24 || x > w - 24) {
    SetShown(*el_.grPreviewBox, false);
    return;
  }
  const float r = Shown(*el_.btnPanelToggle) ? 30.0f : 0.0f;
  // Left and right margins leave a box 100 wide centred on the pointer, with 30 more on the right
  // while the panel button takes up that room.
  el_.grPreviewBox->SetMargin(vp::ui::Thickness(x - 50, 0, w - x - 50 + r, 35));
  SetShown(*el_.grPreviewBox, true);
  const std::int64_t d = player_->GetDuration();
  // For a width of 448, x = 124 and 200 s of media this is 100 / 400 * 200 = 50 s.
  const std::int64_t time = d > 0 && w > 48 ? static_cast<std::int64_t>((x - 24) * static_cast<double>(d) / (w - 48)) : 0;
  el_.tbPreviewTime->SetText(FormatDurationString(time, false));
  PreviewHideTicks = -1;
  PreviewRequestPending = true;
  if (auto* strip = EnsurePreviews()) strip->SetDragMode(false);
  // A count already running is not restarted, so a pointer that never rests still gets previews.
  if (PreviewTicks < 1) PreviewTicks = 2;
  PreviewRequestPoint = pagePoint;
  PreviewRequestPointerId = -1;
  PreviewRequestPosition = time;
}

void DirectXPage::OnSeekPointerExited() {
  if (Shown(*el_.grPreviewBox)) SetShown(*el_.grPreviewBox, false);
  // Hiding waits for the next tick. A move back onto the slider before then sets the count to -1
  // and the previews stay.
  PreviewHideTicks = 1;
}

// Goes the other way from the pointer handler: the time is known and the box position is worked
// out from it, with the same 24 pixel ends. 50 s of 200 s on a width of 448 lands at x = 124.
void DirectXPage::OnTouchPreviewValueChanged() {
  if (!SeekEnabled) return;
  const std::int64_t time = SliderTime(*el_.sldTouchPreview);
  const float w = static_cast<float>(el_.sldTouchPreview->ActualWidth());
  const std::int64_t d = player_->GetDuration();
  const float x = d > 0 ? static_cast<float>((w - 48) * static_cast<double>(time) / static_cast<double>(d) + 24) : 24.0f;
  el_.grPreviewBox->SetMargin(vp::ui::Thickness(x - 50, 0, w - x - 50, 35));
  SetShown(*el_.grPreviewBox, true);
  el_.tbPreviewTime->SetText(FormatDurationString(time, false));
  PreviewHideTicks = -1;
  PreviewRequestPending = true;
  if (auto* strip = EnsurePreviews()) strip->SetDragMode(true);
  PreviewTicks = 1;
  PreviewRequestPoint = {x, WindowHeight - 25.0};
  PreviewRequestPointerId = -1;
  PreviewRequestPosition = time;
}

void DirectXPage::OnPreviewChosen(std::int64_t position) {
  const std::int64_t d = player_->GetDuration();
  // Set without the guard, so OnSeekValueChanged carries out the seek. The player is not called
  // here.
  el_.sldSeek->SetValue(d < 1 ? 0.0 : el_.sldSeek->Maximum() * static_cast<double>(position) / static_cast<double>(d));
  HidePreviews();
}

// The preview frame: a quick seek of the preview source on a worker; the frame
// is shown only while the request still belongs to the pointer that made it.
void DirectXPage::StartPreviewWork() {
  // The exchange claims the worker: if a fetch is already running, this call ends and leaves its
  // flag alone.
  if (previewBusy_->exchange(true)) return;
  // The request is copied before the work starts, so later pointer moves cannot change it half way
  // and the worker reads none of the page's request fields.
  auto source = PreviewSource;
  auto busy = previewBusy_;
  auto cancel = cancel_;
  auto executor = uiExecutor_;
  const std::int64_t position = PreviewRequestPosition;
  const int pointerId = PreviewRequestPointerId;
  const vp::ui::Point point = PreviewRequestPoint;
  auto seekLock = previewSeek_;
  vp::ThreadPool::Default().RunAsync([this, source, busy, seekLock, cancel, executor, position, pointerId, point] {
    bool ok = false;
    std::shared_ptr<FrameBitmap> frame;
    {
      std::lock_guard<std::mutex> g(*seekLock);
      // Tested once the lock is held, because the page may have been cancelled during the wait for
      // it.
      if (!*cancel) {
        ok = source->Seek(position, 1);
        if (ok) frame = source->GetCurrentFrameBitmap();
      }
    }
    if (ok)
      executor->Post([this, cancel, source, frame, position, pointerId, point] {
        if (*cancel) return;
        // The source comparison drops a frame that belongs to a file closed or replaced since. A
        // pointer id of -1 is accepted whichever pointer is active now.
        if ((pointerId == ActivePointerId || pointerId == -1) && PreviewRequestPending && PreviewSource == source) {
          PreviewRequestPending = false;
          if (frame && frame->width > 0 && EnsurePreviews()) {
            previews_->ShowPreview(frame, point.X, point.Y, position, pointerId);
            vp::TraceF("preview: %lld %ux%u", static_cast<long long>(position), frame->width, frame->height);
          }
        }
      });
    *busy = false;
  });
}

void DirectXPage::WaitForPreviewWork() {
  while (*previewBusy_) std::this_thread::yield();
  // The flag only says that the worker is done; taking the lock also waits out any other holder.
  // It is released on return, so a caller that goes on to seek must lock it again.
  std::lock_guard<std::mutex> g(*previewSeek_);
}

// --- snapshots -------------------------------------------------------------------------------

void DirectXPage::TakeSnapshot() {
  const int state = player_->Backend() ? player_->GetState() : 0;
  if (!(IsPlaying() || state == 4) || !HasVideo || !(OpenMode == 0 || OpenMode == 2)) return;
  // Without a preview source the request only starts opening one and ends without a picture.
  if (!PreviewSource) {
    if (!SeekPreviewFile) {
      SeekPreviewFile = CurrentFile;
      OpenPreviewSource();
    }
    return;
  }
  const std::int64_t position = player_->GetPosition() - 150000;
  if (AppEnvironment.IsXbox) {
    std::shared_ptr<FrameBitmap> frame;
    {
      // The wait has to come before the lock. WaitForPreviewWork takes previewSeek_ itself, and a
      // worker needs it to finish, so holding it here first would block forever.
      WaitForPreviewWork();
      std::lock_guard<std::mutex> g(*previewSeek_);
      if (!PreviewSource->Seek(position, 2)) return;
      frame = PreviewSource->GetCurrentFrameBitmap();
    }
    if (!frame) return;
    try {
      auto png = EncodePngToBuffer(frame->pixels, frame->width, frame->height);
      GetFileAgent()->SaveDataWithPicker(L"Snapshot", L".png", L"PNG File", png.data(), png.size(), nullptr);
    } catch (const std::exception& e) {
      vp::TraceF("snapshot: %s", e.what());
    }
    return;
  }
  if (SnapshotFolder) {
    SaveSnapshotNow(position);
    return;
  }
  // Requests while the question is open or the folder is being made are kept
  // and saved once it is there (a cancel drops them).
  pendingSnapshots_.push_back(position);
  // A question is already open; its answer will save the position just added too.
  if (snapshotAsking_) return;
  snapshotAsking_ = true;
  auto cancel = cancel_;
  AskYesNo(GetLocalizedString(L"msgSnapConfirm"), GetLocalizedString(L"a_OK"), GetLocalizedString(L"a_Cancel"),
           [this, cancel](bool yes) {
             if (*cancel) return;
             // The source is tested again because the file may have been closed while the question
             // stood open.
             if (!yes || !PreviewSource) {
               snapshotAsking_ = false;
               pendingSnapshots_.clear();
               return;
             }
             vp::KnownFolders::PicturesLibrary()
                 ->CreateFolderAsync(L"Snapshots of Videos", vp::CreationCollisionOption::OpenIfExists)
                 .Then(uiExecutor_.get(), [this, cancel](vp::Task<vp::Ref<vp::StorageFolder>> t) {
                   if (*cancel) return;
                   snapshotAsking_ = false;
                   // The positions leave the member before saving starts. If making the folder
                   // then fails they are dropped, and as SnapshotFolder stays empty the next
                   // snapshot asks again.
                   auto positions = std::move(pendingSnapshots_);
                   pendingSnapshots_.clear();
                   try {
                     // Get throws the task's failure, so it belongs inside the try.
                     SnapshotFolder = t.Get();
                   } catch (const std::exception& e) {
                     ShowMessage(L"Snapshot: the folder \"Snapshots of Videos\" cannot be made: " +
                                     vp::Utf8ToWide(e.what()),
                                 5.0f, 0);
                     return;
                   }
                   for (std::int64_t p : positions) SaveSnapshotNow(p);
                 });
           });
}

void DirectXPage::SaveSnapshotNow(std::int64_t position) {
  if (!PreviewSource || !SnapshotFolder) return;
  std::shared_ptr<FrameBitmap> frame;
  {
    // One thread seeks the preview source at a time: running preview work ends first.
    WaitForPreviewWork();
    // Locked after the wait and not around it, since the wait takes this same mutex. Only the seek
    // and the frame grab are covered; encoding and writing happen later without it.
    std::lock_guard<std::mutex> g(*previewSeek_);
    if (!PreviewSource->Seek(position, 2)) return;
    frame = PreviewSource->GetCurrentFrameBitmap();
  }
  if (!frame || frame->width == 0) return;
  auto cancel = cancel_;
  SnapshotFolder->CreateFileAsync(L"Snapshot.png", vp::CreationCollisionOption::GenerateUniqueName)
      .Then(uiExecutor_.get(), [this, cancel, frame](vp::Task<vp::Ref<vp::StorageFile>> t) {
        if (*cancel) return;
        vp::Ref<vp::StorageFile> file;
        std::string bytes;
        try {
          file = t.Get();
          auto png = EncodePngToBuffer(frame->pixels, frame->width, frame->height);
          bytes.assign(png.begin(), png.end());
        } catch (const std::exception& e) {
          // A set file means it was created and the encoding failed, so the empty file is removed.
          // Otherwise the creation itself failed and there is nothing to remove.
          if (file) {
            std::error_code ec;
            std::filesystem::remove(file->Path(), ec);
          }
          ShowMessage(L"Snapshot not saved: " + vp::Utf8ToWide(e.what()), 5.0f, 0);
          return;
        }
        LastSnapshotFile = file;
        file->WriteBytesAsync(std::move(bytes)).Then(uiExecutor_.get(), [this, cancel, file](vp::Task<void> w) {
          if (*cancel) return;
          try {
            w.Get();
          } catch (const std::exception& e) {
            std::error_code ec;
            std::filesystem::remove(file->Path(), ec);
            // Another snapshot may have taken this place while the write was running, so it is
            // cleared only if it still names the failed file.
            if (LastSnapshotFile == file) LastSnapshotFile = nullptr;
            ShowMessage(L"Snapshot not saved: " + file->Name() + L": " + vp::Utf8ToWide(e.what()), 5.0f, 0);
            return;
          }
          // Shown once the write has succeeded. Kind 1 makes a click open the folder, and 35
          // counts of 200 ms give the user 7 s to do so.
          ShowCallout(1, file->Name() + L"\n" + GetLocalizedString(L"cdb_Snapshot"), 35);
        });
      });
}

void DirectXPage::OnCalloutClicked() {
  SetShown(*el_.btnCallout, false);
  if (CalloutKind == 1) {
    // Ends the countdown along with the callout, so the tick neither rebuilds its text nor stays
    // at the full rate for it.
    CalloutTicks = 0;
    if (SnapshotFolder && LastSnapshotFile && !AppEnvironment.IsXbox)
      LaunchFolder(SnapshotFolder->Path(), {LastSnapshotFile->Path()});
  } else if (CalloutKind == 0) {
    // The art-font effect callout: the styled text goes and the active font becomes 1.
    CalloutTicks = 0;
    if (auto& clear = InstalledPageNeighbours().engine.setSubtitleText) clear(L"");
    CurrentSubtitleFont = 1;
  }
}

}  // namespace Quenda
