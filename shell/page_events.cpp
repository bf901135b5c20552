// What the main page does on the player's events: media opened, state
// changes, media ended and media failed.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "library/ui/uc_playlist.h"
#include "controls/dialogs/small_prompts.h"
#include "media/media_settings.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/media/transport_controls.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "services/ui_sound.h"
#include "appshared/app_environment.h"
#include "controls/overlays/small_panels.h"
#include "shell/directx_page.h"
#include "appshared/engine_lib.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

extern bool PsmcMode;
extern std::atomic<bool> CrashMarkerPending;
extern int OpenedMediaCount;
vp::media::SystemMediaTransportControls* PageTransportControls();

namespace {
// Kept for the process and not per page, so a second view does not ask again.
bool g_ratingPromptShown = false;

void SetTransportStatus(vp::media::MediaPlaybackStatus s) {
  if (auto* t = PageTransportControls()) t->SetPlaybackStatus(s);
}
}  // namespace

// Buttons that the current command bar layout lacks are skipped through Exists, so any layout can
// be passed through here.
void DirectXPage::EnableTransportButtons() {
  if (auto cb = CommandButtons())
    for (PageButton b : {PageButton::Play, PageButton::Stop, PageButton::Previous, PageButton::Next})
      if (cb->Exists(b)) cb->SetEnabled(b, true);
}

// --- A. Media opened ---------------------------------------------------------

void DirectXPage::OnMediaOpened() {
  WakeUiTick();
  // The stage's next update runs the particle node's text pass and ends a title firework.
  MediaOpenedRequest = true;
  ResumePosition = 0;
  ResumePath.clear();
  CoverSaved = false;
  AutoAdvanced = false;
  // A transform left on the player counts as well as the mode flag, so the new picture does not
  // start out zoomed or shifted by the previous one.
  if (ScaleMode || el_.player->RenderTransform()) ResetScale();
  player_->SetVisible(true);
  EnableTransportButtons();
  ++OpenedMediaCount;
  if (playlist_) playlist_->ScrollToCurrent();
  el_.grHistoryArea->SetVisibility(vp::ui::Visibility::Collapsed);
  if (auto fc = InstalledPageNeighbours().frameCapture) fc->ClearSequenceCapture();
  el_.sldSeek->SetIsEnabled(true);
  // Stays false until the slider has the new media's maximum further down, and is then set back to
  // true.
  SeekEnabled = false;
  MediaSettings().DecodeLagScore = 0;
  MediaSettings().DroppedFrameCount = 0;
  // With the settings panel open a video is held paused from the start, while media without video
  // plays on.
  if (HasVideo && settingsShown_) player_->Pause();
  SetSceneInteractive(false);
  // The previous media's styled-subtitle rectangles go.
  ClearStageSubtitleRects();
  Common::PostStageCommand(L"CheckForVideoSbtFW", HasVideo ? 1 : 0, 0);

  // Decoder label.
  DecoderIsSoftware = false;
  // Software means OpenMode 0 with FFmpeg decoding the video, or decoding the audio of media that
  // has no video. A video for which FFmpeg decodes only the audio therefore still gets the
  // hardware label.
  if (OpenMode == 0 && StreamSource &&
      (StreamSource->videoDecodedByFFmpeg || (StreamSource->audioDecodedByFFmpeg && !HasVideo))) {
    DecoderIsSoftware = true;
    // The "/H" ending marks the mixed case: FFmpeg decodes the picture but not the sound.
    DecoderText = GetLocalizedString(L"pnlVDSWTop") +
                  ((HasVideo && StreamSource->videoDecodedByFFmpeg && !StreamSource->audioDecodedByFFmpeg) ? L"/H "
                                                                                                          : L"  ");
    el_.tbDecoder->Foreground = vp::ui::Color::FromArgb(255, 255, 0, 0);
  } else {
    el_.tbDecoder->Foreground = vp::ui::Color::FromArgb(255, 255, 255, 255);
    if (OpenMode == 1)
      DecoderText = L" ";
    else if (OpenMode == 0)
      DecoderText = GetLocalizedString(L"pnlVDHDTop") + L" ";
    else if (OpenMode == 2)
      DecoderText = GetLocalizedString(L"pnlVDSYSTop") + L" ";
  }
  el_.tbDecoder->SetText(DecoderText);
  // The button carries the name of the other decoder, not of the one in use; the label above
  // already shows that.
  if (auto cb = CommandButtons(); cb && cb->Exists(PageButton::HwSw))
    cb->SetText(PageButton::HwSw, GetLocalizedString(DecoderIsSoftware ? L"pnlVDHD" : L"pnlVDSW"));
  // The message appears only when this open was a switch between decoders. Both request flags are
  // dropped right after it, so the next ordinary open stays silent.
  if (RetrySoftwareVideo || HardwareFirst)
    ShowMessage(GetLocalizedString(DecoderIsSoftware ? L"msgTempVSW" : L"msgTempVHD"), 5.0f, 0);
  RetrySoftwareVideo = HardwareFirst = false;

  // Rate.
  if (g_options.playKeepSpeed) {
    // With playKeepSpeed the rate in force is given to the player again for the new media.
    // Otherwise it goes back to 1.0, but only if rateText_ shows that a rate had been set.
    player_->SetPlaybackRate(PlaybackRate);
  } else if (!rateText_.empty()) {
    PlaybackRate = 1.0;
    player_->SetPlaybackRate(1.0);
  }
  rateText_.clear();

  // A one-time request: it is cleared here so that the next media does not start paused too.
  if (PauseAfterReopen) player_->Pause();
  PauseAfterReopen = false;
  // Positions are in units of 100 ns, so 50000000 is 5 s. A fresh open skips a remembered position
  // of 5 s or less, while a reopen restores any position above 0: 3 s is ignored in the first case
  // and used in the second. The player is moved only if it is more than 0.5 s away from the
  // target.
  if (StartPosition > 50000000 || (IsReopen && StartPosition > 0)) {
    // The platform player was given it at the open; only one that is elsewhere moves.
    if (std::llabs(player_->GetPosition() - StartPosition) > 5000000) player_->SetPosition(StartPosition);
    StartPosition = 0;
  }
  if (auto va = InstalledPageNeighbours().videoAdjust; va && va->EffectOn() && va->EffectParams())
    va->ApplyToEffect();
  if (RatingPromptMarker) player_->Pause();

  if (auto cb = CommandButtons()) {
    // During the first five counted runs the secondary panel's button is coloured and blinks, and
    // the Open button stops blinking. Later runs only set the plain colour.
    if (g_AppRuntimeInfo.RoamingRunCount <= 5) {
      cb->SetGlyphColor(PageButton::SecondaryPanel, 255, 0, 0, 255);
      cb->SetBlinking(PageButton::SecondaryPanel, true);
      cb->SetBlinking(PageButton::Open, false);
      cb->SetGlyphColor(PageButton::Open, 255, 255, 255, 255);
    } else {
      cb->SetGlyphColor(PageButton::SecondaryPanel, 255, 255, 255, 255);
    }
  }
  ShowNoticePanel(false);

  if (!HasVideo) {
    if (GlobalSettings) {
      // The bit is merged into the stored value so that the other hint bits survive: 3 becomes 67.
      unsigned hinted = static_cast<unsigned>(GlobalSettings->GetInt("flagHinted", 0)) | 0x40u;
      GlobalSettings->SetUInt("flagHinted", hinted);
    }
    if (el_.grControls->GetVisibility() == vp::ui::Visibility::Visible)
      UpdateOverlayVisibility(true, false, false, false);
  } else {
    // For video the overlay is shown only when the user stepped to this item. Media without video
    // refreshes it only if the controls are already visible.
    UpdateOverlayVisibility(SteppedByUser, false, false, false);
  }

  if (!isMain_) vp::TraceF("page: a further view (%d) opened its media", viewId_);
  // The slider counts in points and the player in fractions: 40 points give 0.4, and anything
  // above 100 is held at 1.0. The sounds of the interface follow the same volume.
  const double volume = std::min(el_.sldVolume->Value() / 100.0, 1.0);
  player_->SetVolume(volume);
  player_->SetAudioBalance(el_.sldBalance->Value() / 100.0);
  vp::SetUISoundVolume(static_cast<float>(volume));
  vp::TraceF("page: volume %.2f at open", volume);
  if (IsSceneInteractive()) player_->Pause();

  VideoWidth = static_cast<int>(player_->GetNaturalVideoWidth());
  VideoHeight = static_cast<int>(player_->GetNaturalVideoHeight());
  if (HasVideo && view_) view_->SetPreferredMinSize(500, 281);
  // A reopen, such as a switch of decoder, keeps the size the window has now.
  if (!IsReopen) FitWindowOnOpen();

  // Tracks. The subtitle line is drawn afresh from the position opened at (a
  // reopen shows the cue it lands in, even when it is the one shown before).
  SubtitleStreamCount = 0;
  LastSubtitleText.clear();
  if (StreamSource) {
    videoNeedsScene = false;
    SubtitleStreamCount = static_cast<int>(StreamSource->subtitleNames.size());
    if (SubtitleStreamCount > 0) {
      // Subtitles have two ways to the screen. Art-font subtitles need the scene, so the plain
      // text area is hidden; the others use the text blocks, which are emptied here so that no
      // line of the previous media remains.
      if (ArtFontSubtitles) {
        videoNeedsScene = true;
        el_.grSubtitle->SetVisibility(vp::ui::Visibility::Collapsed);
      } else {
        el_.grSubtitle->SetVisibility(vp::ui::Visibility::Visible);
        el_.tbSubtitle->SetText(L"");
        el_.tbSubtitleShadow->Style.FontSize = 1;
        el_.tbSubtitleShadow->SetText(L".");
      }
      const int defFont = g_options.sbtDefFont;
      // The flag is set before the panel is shown and keeps it from opening by itself again on
      // later opens.
      if (g_options.sbtShowAFPnl && ArtFontSubtitles && (defFont == 0 || defFont == 2) && !artFontPanelOpened_) {
        artFontPanelOpened_ = true;
        ShowArtFontPanel();
      }
      EnsureTracksPanel();
    }
    if (tracks_) {
      // With three streams, 0 to 2 name a stream and 3 stands for none, which is why the upper
      // bound below includes the count itself. A ReopenSubtitleStream of -1 fails the lower bound,
      // so the choice falls to "sbtNoSub" and then to the source's default.
      int selected = StreamSource->defaultSubtitleIndex;
      // A reopened stream keeps the choice made before (the count: none);
      // a file opened afresh starts without subtitles with "sbtNoSub".
      if (ReopenSubtitleStream >= 0 && ReopenSubtitleStream <= SubtitleStreamCount)
        selected = ReopenSubtitleStream;
      else if (g_options.sbtNoSub)
        selected = SubtitleStreamCount;
      // The remembered choice is used once; kept, it would be applied to the next file as well.
      ReopenSubtitleStream = -1;
      tracks_->SetSubtitleTracks(StreamSource->subtitleNames, selected);
    }
    HasAudioStreams = !StreamSource->audioNames.empty();
    if (HasAudioStreams) {
      EnsureTracksPanel();
      if (tracks_) {
        tracks_->SetAudioTracks(StreamSource->audioNames, StreamSource->currentAudioIndex);
        if (OpenMode == 2) tracks_->SetDelayEnabled(false);
      }
    }
    if (SeekPreviewFile) OpenPreviewSource();
  }

  // Seek slider in video frames (seconds when the rate is 1.0).
  const double duration = static_cast<double>(player_->GetDuration());
  // The duration is in 100 ns units: 120 s at 25 frames per second gives a maximum of 3000.
  // SeekBySeconds steps the slider in the same unit, so both must change together. A negative
  // duration gives an empty range.
  el_.sldSeek->SetMaximum(std::max(0.0, duration * FrameRate / 10000000.0));
  el_.sldSeek->LargeChange = 60;
  SeekEnabled = true;
  UpdateRenderState();
  // The request stays set while there is no main_, so a later open can still carry it out.
  if (renderOnOpen_ && main_) {
    renderOnOpen_ = false;
    main_->StartRendering();
  }
  if (!HasVideo && StreamSource) {
    // The large cover beside the player keeps its form while it shows.
    if (LargeCoverShown()) {
      // The smaller of the two sides bounds the picture, so it fits a page that is lower than the
      // cover is wide.
      LoadCoverPicture(true, static_cast<int>(std::min(largeCover_->ActualWidth(), el_.grRoot->ActualHeight())));
    } else {
      const double w = el_.imgCover->Width();
      // An unset width is NaN and would make the cast meaningless. That case and widths below 100
      // load the cover at 80; a width of 240 loads it at 240.
      LoadCoverPicture(false, std::isnan(w) || w < 100 ? 80 : static_cast<int>(w));
    }
    ShowMediaTitle();
  }
  if (g_options.uiThnTile) UpdateTileThumbnail(!HasVideo);
  // 360-degree playback asked for on this page comes back with the new media.
  if (Is360Mode) {
    player_->Enable360View(true);
    // The flag is read back from the player, so it tells whether the view is really on and not
    // merely that it was asked for.
    Is360Mode = player_->Is360ViewEnabled();
  }
  // Cleared only now, because the start position and the window fit above still test it.
  IsReopen = false;
  ShowBusyRing(false);

  const int tracksA = StreamSource ? static_cast<int>(StreamSource->audioNames.size()) : 0;
  // Built after the tracks and the slider are set up, since it reports both.
  LastOpenedSummary = vp::FormatString("opened: OpenMode %d, decoder %s, tracks %d/%d, seek max %.0f", OpenMode,
                                       vp::WideToUtf8(DecoderText).c_str(), tracksA, SubtitleStreamCount,
                                       el_.sldSeek->Maximum());
  vp::TraceF("page: media opened (OpenMode %d) at %.3f s", OpenMode,
             static_cast<double>(player_->GetPosition()) / 10000000.0);
  vp::TraceLine(LastOpenedSummary);
  ApplyPlayerPlacement();
}

// Tries sizes from the video's own downwards until the window accepts one. Each fallback keeps the
// video's aspect ratio.
void DirectXPage::FitWindowOnOpen() {
  const auto& o = g_options;
  if (o.uiNoFitSize && !o.uiOnlyAdjH) return;
  // Small videos leave the window alone. The test on VideoHeight also keeps the division below
  // from meeting a zero.
  if (!view_ || view_->IsFullScreen() || SteppedByUser || !HasVideo || VideoWidth < 501 || VideoHeight < 280 ||
      AppEnvironment.IsMobile)
    return;
  const double aspect = static_cast<double>(VideoWidth) / VideoHeight;
  // Only the height follows the video here: a page 1280 wide showing 1920 x 1080 asks for a height
  // of about 720. The view's own width stands in until the page has been laid out.
  if (o.uiNoFitSize && o.uiOnlyAdjH) {
    const double w = el_.grRoot->ActualWidth() > 0 ? el_.grRoot->ActualWidth() : view_->Width();
    view_->TryResize(static_cast<int>(w), static_cast<int>(w / aspect));
    return;
  }
  if (view_->TryResize(VideoWidth, VideoHeight)) return;
  // The second try keeps the present height and fits the width to it, the third uses a fixed
  // height. For 1920 x 1080 in a window 600 high these are 1066 x 600 and then 853 x 480.
  const int h = static_cast<int>(view_->Height());
  if (view_->TryResize(static_cast<int>(h * aspect), h)) return;
  const int h2 = view_->Height() > 720 ? 720 : 480;
  view_->TryResize(static_cast<int>(h2 * aspect), h2);
}

void DirectXPage::ShowMediaTitle() {
  el_.tbTitle->SetText(L"");
  if (!CurrentFile) return;
  FileRef file = CurrentFile;
  auto cancel = cancel_;
  // The answer comes later on the UI executor, when the page may be gone or another file open. The
  // shared cancel flag is tested before any member is touched, and the file travels along so that
  // the answer can be matched with it.
  file->Properties().GetMusicPropertiesAsync().Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel, file](vp::MusicProperties props) {
    if (!*cancel) OnMusicPropertiesRead(file, props);
  });
}

void DirectXPage::OnMusicPropertiesRead(FileRef file, const vp::MusicProperties& properties) {
  // An answer for a file that has since been replaced is dropped, otherwise a slow read would
  // overwrite the newer title.
  if (file != CurrentFile) return;
  std::wstring title = properties.Title, artist = properties.Artist, album = properties.Album;
  // Without a title in the file's properties all three texts come from the stream source, the
  // artist and album too, so tags from two sources are not mixed.
  if (title.empty() && StreamSource) {
    title = StreamSource->mediaTitle;
    artist = StreamSource->mediaArtist;
    album = StreamSource->mediaAlbum;
  }
  if (title.empty()) {
    el_.tbTitle->SetText(file->Name());
    return;
  }
  el_.tbTitle->SetText(file->Name() + L"\n" + title + L"\n" + artist + L"\n" + album);
}

// --- B. State changes ---------------------------------------------------------

void DirectXPage::SetDisplayRequest(bool active) {
  if (view_) view_->SetScreenSaverInhibited(active);
}

// Brings the page in line with the player's state number: 0 is stopped, 4 paused, 2 buffering and
// 3 playing, while 1 only shows the busy ring. PlayingMarker remembers which side the page is on,
// so the glyphs and panels change once per transition and not again when playing turns into
// buffering and back.
void DirectXPage::OnPlayerStateChanged() {
  WakeUiTick();
  const int state = player_->GetState();
  const bool audioMode = IsAudioFile || PsmcMode;
  if (state == 0 || state == 4) {
    if (PlayingMarker) {
      PlayingMarker = false;
      ShowGlyph(*el_.btnBigPlay, 0xE102);
      if (auto cb = CommandButtons()) cb->SetGlyph(PageButton::Play, 0xE102);
      if (compactPanel_) compactPanel_->SetPlaying(false);
      if (!IsSceneInteractive() && !RatingPromptMarker) {
        if (!settingsShown_) UpdateNoticeArea(true, false);
        ShowNoticePanel(false);
      }
    }
    // The stored marker is reset at the first stop or pause that finds it pending, and later ones
    // skip the write.
    if (CrashMarkerPending) {
      SetLocalSettingInt(L"CloseErrDX", 0);
      CrashMarkerPending = false;
    }
    // The count moves between 0 and 1 here, so the screen saver is released only if playback had
    // held it back.
    if (DisplayRequestCount > 0) {
      --DisplayRequestCount;
      SetDisplayRequest(false);
    }
    if (state == 0) {
      el_.sldSeek->SetValue(0);
      SetTransportStatus(vp::media::MediaPlaybackStatus::Stopped);
    } else {
      SetTransportStatus(vp::media::MediaPlaybackStatus::Paused);
    }
  } else if (state == 2 || state == 3) {
    if (!PlayingMarker) {
      PlayingMarker = true;
      ShowGlyph(*el_.btnBigPlay, 0xE103);
      el_.btnBigPlay->SetVisibility(vp::ui::Visibility::Collapsed);
      if (auto cb = CommandButtons()) cb->SetGlyph(PageButton::Play, 0xE103);
      if (compactPanel_) compactPanel_->SetPlaying(true);
      SetTransportStatus(vp::media::MediaPlaybackStatus::Playing);
      UpdateNoticeArea(false, false);
      el_.grHistoryArea->SetVisibility(vp::ui::Visibility::Collapsed);
    }
    const bool engine = main_ != nullptr;
    // The screen is kept on for video, or for sound with the visualiser drawing. Plain sound lets
    // it go dark.
    if (DisplayRequestCount < 1 && (HasVideo || (audioMode && eqvEnabled && engine))) {
      ++DisplayRequestCount;
      SetDisplayRequest(true);
    }
    if (state == 2) {
      auto fc = InstalledPageNeighbours().frameCapture;
      // Buffering during a sequence capture is taken as a sign that the disk cannot keep up, so
      // the capture ends there and its folder opens.
      if (fc && fc->SequenceCaptureRunning()) {
        ShowMessage(L"Disk not fast enough. Snapshot stopped! Try lower FPS.", 5.0f, 0);
        fc->StopCapture();
        fc->OpenSnapshotFolder();
        fc->SetShown(false);
      } else {
        ++MediaSettings().DecodeLagScore;
        if (StreamSource && OpenMode == 0) {
          // One timer is made on first need and reused. It is not restarted while it runs, so
          // repeated buffering events do not push its next tick back.
          if (StreamSource->videoDecodedByFFmpeg && !(bufferingTimer_ && bufferingTimer_->IsEnabled())) {
            if (!bufferingTimer_) {
              bufferingTimer_ = std::make_unique<vp::DispatcherTimer>(*dispatcher_);
              bufferingTimer_->SetInterval(std::chrono::milliseconds(200));
              bufferingTimer_->Tick.Add([this] { OnBufferingTimerTick(); });
            }
            bufferingTimer_->Start();
          }
          StreamSource->OnPlayerBuffering();
        }
      }
    }
  }
  ShowBusyRing(state == 1 || state == 2);
}

// The buffering watchdog: media that keeps buffering once it has started
// plays on without the source's prefetch buffer.
void DirectXPage::OnBufferingTimerTick() {
  if (player_->GetState() == 2 && player_->GetPosition() > 1000000) {
    // The state handler added 1 when the buffering began and each 200 ms tick adds 5. From a score
    // of 0 that gives 6, 11, 16 and 21, so a stall of about 0.8 s reaches the limit. The score
    // carries over between stalls and starts at 0 with each opened media, so several short stalls
    // count together.
    MediaSettings().DecodeLagScore += 5;
    if (MediaSettings().DecodeLagScore < 21) return;
    bufferingTimer_->Stop();
    player_->Pause();
    if (SourceStream) SourceStream->SetBufferTime(0);
    if (StreamSource) StreamSource->adaptiveBufferingOff = 1;
    player_->Play();
    return;
  }
  // Playback has recovered, or has barely begun (0.1 s or less), so the watch ends. The next
  // buffering event starts it again.
  bufferingTimer_->Stop();
}

// --- C. Media ended -----------------------------------------------------------

void DirectXPage::OnMediaEnded() {
  WakeUiTick();
  StreamFile.reset();
  AutoAdvanced = false;
  SteppedByUser = false;
  // A negative index means that nothing follows, and a page without a playlist is treated the same
  // way.
  int next = playlist_ ? playlist_->PlayNext(true) : -1;
  if (next >= 0) {
    AutoAdvanced = true;
    ResumePosition = 0;
    OpenAndPlay(nullptr, 0, true);
  } else {
    UpdateOverlayVisibility(!IsSceneInteractive(), true, false, false);
    const int rc = g_AppRuntimeInfo.RoamingRunCount;
    const bool big = el_.grRoot->ActualWidth() >= 500 && el_.grRoot->ActualHeight() >= 350;
    const bool rated = ReadLocalSettingInt(L"rated") != 0;
    const int rtd = RoamingGlobalSettings ? RoamingGlobalSettings->GetInt("rtd", 0) : 0;
    const int rtDayShow = GlobalSettings ? GlobalSettings->GetInt("rtDayShow", 0) : 0;
    // The prompt comes on runs 3, 6, 9 and so on up to 48, after a video, in a page of at least
    // 500 x 350, and only if no stored value says that it was answered or shown before. An
    // installed hook replaces the page's own prompt.
    if (!g_ratingPromptShown && rc >= 3 && rc <= 49 && rc % 3 == 0 && HasVideo && rtd <= 0 && !rated &&
        rtDayShow == 0 && big) {
      g_ratingPromptShown = true;
      if (auto& f = InstalledPageNeighbours().openRatingPrompt)
        f();
      else
        ShowRatePrompt();
    } else if (isMain_ && !IsImageFile) {
      el_.grHistoryArea->SetVisibility(vp::ui::Visibility::Visible);
      el_.grListHost->SetVisibility(vp::ui::Visibility::Visible);
      if (!g_options.DisablePLAutoSL && playlist_) {
        playlist_->Control().AddCurrentToRecentList();
        if (g_options.autoShowHistory) ShowHistoryList(true);
      }
    }
  }
  // Locked controls stay locked while the list moves on by itself and are released when playback
  // really ends.
  if (!AutoAdvanced) UnlockControls();
}

// --- D. Media failed ------------------------------------------------------------

void DirectXPage::OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs& args) {
  WakeUiTick();
  RetrySoftwareVideo = HardwareFirst = false;
  std::wstring error = args.ErrorMessage.empty() ? L"MEDIA CONTROL ERROR! Maybe no codec." : args.ErrorMessage;
  IsReopen = false;
  ShowBusyRing(false);
  // A failure in OpenMode 2 gets a second attempt through the stream source, unless the system
  // player was forced or is itself the fallback. HEVC files switch over without the message.
  if (OpenMode == 2 && !SystemFallback && !g_options.forceSystemPlayer) {
    if (!(StreamSource && StreamSource->isHevc))
      ShowMessage(vp::Utf8ToWide(vp::FormatString("PSMC error: \"%s\", trying FFmpeg(HW first)...",
                                                  vp::WideToUtf8(error).c_str())),
                  2.0f, 0);
    ForceStreamSource = 1;
    // The file that failed opens again, through the stream source.
    FileRef failed = CurrentFile;
    auto cancel = cancel_;
    // The new open is queued, so it starts after this handler has returned. The file is captured
    // because CurrentFile may have changed by then, and the cancel flag covers a page closed in
    // the meantime.
    dispatcher_->RunAsync(vp::DispatchPriority::Normal, [this, cancel, failed] {
      if (!*cancel) OpenAndPlay(failed, 0, false);
    });
    return;
  }
  const std::wstring message =
      L"ERROR\n" + error + L"\n\nHINT\nYou can try the codec options in settings (like PSMC ... ON/OFF). But may not "
                           L"be supported.";
  vp::TraceF("page: media failed: %s", vp::EscapeLineBreaks(vp::WideToUtf8(error)).c_str());
  ShowMessage(message, 3.0f, 0);
  ::ShowMessageDialog(message);
  // After a final failure the controls are unlocked and shown, so the user can pick something
  // else.
  UnlockControls();
  UpdateOverlayVisibility(true, false, false, false);
}

}  // namespace Quenda
