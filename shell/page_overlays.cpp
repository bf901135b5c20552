// The player's overlay panels on the page: the track and timing panel, the
// seek previews, the media information, the amplification panel and the A-B
// markers, each made at its first use and kept for the page's life.
#include "controls/dialogs/media_info.h"
#include "controls/overlays/repeat_markers.h"
#include "controls/overlays/tracks.h"
#include "controls/overlays/video_preview.h"
#include "controls/overlays/wave_amp.h"
#include "media/audio/audio_effect_state.h"
#include "platform/core/trace.h"
#include "services/ui_services.h"
#include "shell/directx_page.h"
#include "shell/element_state.h"
#include "appshared/eqv_feed.h"
#include "appshared/localized.h"
#include "appshared/overlay_page.h"
#include "appshared/page_options.h"
#include "shell/quenda_main.h"
#include "appshared/settings_page_host.h"

namespace Quenda {

// The open road has made the analyser and scene of audio media (page_open.cpp).
bool AudioPathPrepared();

namespace {


// What the panels call of the page.
class PageOverlayOwner final : public IOverlayPage {
 public:
  explicit PageOverlayOwner(DirectXPage& page) : page_(page) {}
  void ExecuteCommand(std::uint32_t id) override { page_.ExecuteCommand(id > 0x7FFFFFFFu ? -1 : static_cast<int>(id)); }
  std::shared_ptr<FFmpegMediaSource> CurrentMediaSource() override { return page_.StreamSource; }
  bool ExitCompactOverlay(bool report) override { return page_.ExitCompactOverlay(report); }
  // The window is fitted from its visible size: the page keeps the width and
  // takes the height from the video's aspect.
  void FitWindowToVideo(int, int) override {
    if (auto* view = page_.View())
      page_.FitWindowToVideo(static_cast<int>(view->Width()), static_cast<int>(view->Height()));
  }
  VideoPictureSize CurrentVideoPictureSize() override {
    return {static_cast<double>(page_.VideoWidth), static_cast<double>(page_.VideoHeight)};
  }
  void PostFullDialog(const std::wstring& text) override { page_.PostFullDialog(text); }

 private:
  DirectXPage& page_;
};

// The page's track panel interface over the controls' panel.
class TracksAdapter final : public ITracksPanel {
 public:
  TracksAdapter(IOverlayPage* owner, vp::ui::Panel& host) : panel_(vp::MakeRef<UcTracks>(owner)) {
    panel_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
    panel_->SetVisibility(vp::ui::Visibility::Collapsed);
    host.Children().Append(panel_);
    // The subtitle list's final selection after a rebuild reaches the page, so
    // the stream source shows the track the list shows (or none). The audio list
    // the page fills selects the playing track: only the user's choices reach
    // the page there (a rebuild must not switch the track or step back).
    panel_->OnSubtitleTrackChosen = [this](int i) {
      if (SubtitleStreamChosen) SubtitleStreamChosen(i);
    };
    panel_->OnAudioTrackChosen = [this](int i) {
      if (!filling_ && AudioTrackChosen) AudioTrackChosen(i);
    };
    panel_->OnSubtitleDelayChanged = [this](std::int64_t t) {
      if (SubtitleDelayChanged) SubtitleDelayChanged(static_cast<double>(t) / 1e7);
    };
    panel_->OnAudioDelayChanged = [this](std::int64_t t) {
      if (AudioDelayChanged) AudioDelayChanged(t);
    };
  }
  void SetSubtitleTracks(const std::vector<std::wstring>& names, int selected) override {
    panel_->SetSubtitleTracks(names, selected);
  }
  void SetAudioTracks(const std::vector<std::wstring>& names, int selected) override {
    filling_ = true;
    panel_->SetAudioTracks(names, selected);
    filling_ = false;
  }
  void SetDelayEnabled(bool enabled) override { panel_->SetDelayEnabled(enabled); }
  void SetSubtitleDelay(std::int64_t delay) override { panel_->SetDelay(delay); }
  void ResetSubtitleDelay() override { panel_->SetDelay(0); }
  double SubtitleDelaySeconds() const override { return panel_->SubtitleDelay(); }
  void Show(int mode, bool shown) override {
    if (shown) panel_->SetMode(mode);
    panel_->SetShown(shown);
  }
  bool ShownIn(int mode) const override { return Shown(*panel_) && (panel_->Mode() == 1) == (mode == 1); }
  UcTracks& Panel() { return *panel_; }

 private:
  vp::Ref<UcTracks> panel_;
  bool filling_ = false;
};

class PreviewsAdapter final : public IVideoPreviewStrip {
 public:
  PreviewsAdapter(vp::ui::Panel& host, bool phone) : previews_(&host, nullptr) {
    if (phone) previews_.SetCount(3);
    previews_.Tappable = true;
    previews_.OnPreviewTapped = [this](std::int64_t p) {
      if (PreviewChosen) PreviewChosen(p);
    };
  }
  void ShowPreview(std::shared_ptr<FrameBitmap> frame, float x, float y, std::int64_t position, int tag) override {
    previews_.ShowPreview(frame, x, y, position, tag);
  }
  void HidePreviews() override { previews_.HideAll(); }
  void SetDragMode(bool drag) override { drag_ = drag; }

 private:
  VideoPreviews previews_;
  bool drag_ = false;
};

}  // namespace

IOverlayPage& DirectXPage::OverlayOwner() {
  if (!overlayOwner_) overlayOwner_ = std::make_shared<PageOverlayOwner>(*this);
  return *overlayOwner_;
}

std::shared_ptr<ITracksPanel> DirectXPage::MakeOwnTracksPanel() {
  return std::make_shared<TracksAdapter>(&OverlayOwner(), *el_.grSidePanelHost);
}

std::shared_ptr<IVideoPreviewStrip> DirectXPage::MakeOwnPreviews() {
  return std::make_shared<PreviewsAdapter>(*el_.grRoot, AppEnvironment.IsMobile);
}

void DirectXPage::ToggleTracks(int mode) {
  if (tracks_ && tracks_->ShownIn(mode)) {
    tracks_->Show(mode, false);
    return;
  }
  CloseAllPanels();
  EnsureTracksPanel();
  if (!tracks_) return;
  tracks_->Show(mode, true);
  vp::TraceF("page: tracks panel shown (%s)", mode == 1 ? "audio" : "subtitles");
  if (mode != 0) return;
  // Styled subtitles offer the art-font panel beside the tracks.
  const int defFont = g_options.sbtDefFont;
  bool artFont = (defFont == 0 || defFont == 2) && WindowHeight >= 600 && SubtitleStreamCount >= 1;
  if (artFont && CurrentSubtitleFont == 1) {
    // With font 1 only a plain-text stream (SubRip) takes the art font.
    artFont = StreamSource != nullptr;
    if (artFont && StreamSource->subtitlesOn && StreamSource->subtitleProvider) {
      const int index = StreamSource->defaultSubtitleIndex;
      artFont = index >= 0 && static_cast<std::size_t>(index) < StreamSource->subtitlePlainText.size() &&
                StreamSource->subtitlePlainText[static_cast<std::size_t>(index)] != 0;
    }
  }
  if (artFont) ShowArtFontPanel();
}

void DirectXPage::ToggleMediaInfo() {
  if (mediaInfo_ && Shown(*mediaInfo_)) {
    mediaInfo_->SetShown(false);
    return;
  }
  CloseAllPanels();
  if (!mediaInfo_) {
    mediaInfo_ = vp::MakeRef<UcMediaInfo>(&OverlayOwner());
    el_.grSidePanelHost->Children().Append(mediaInfo_);
  }
  mediaInfo_->SystemDecoder = OpenMode == 2 ? 1 : 0;
  mediaInfo_->SetShown(true);
}

void DirectXPage::ShowWaveAmp(bool show) {
  if (!show) {
    if (waveAmp_) {
      if (waveAmp_->OnPanelClosed) waveAmp_->OnPanelClosed();
      waveAmp_->SetShown(false);
    }
    return;
  }
  if (!IsPlaying() || !HasAudioStreams) {
    ShowMessage(L"No sound...", 1.0f, 0);
    return;
  }
  if (!waveAmp_) {
    waveAmp_ = vp::MakeRef<UcWaveAmp>();
    auto cancel = cancel_;
    waveAmp_->OnGainChanged = [this, cancel](float gain) {
      if (*cancel) return;
      WaveAmpGain = gain;
      vp::TraceF("page: amplification %+.0f dB", static_cast<double>(gain));
      GetAudioEffectGlobals().AudioPreGainDb = gain;
      EqvFeed.waveMode = gain;
    };
    waveAmp_->OnPanelClosed = [this, cancel] {
      if (*cancel) return;
      EqvFeed.waveFeed = 0;
      GetAudioEffectGlobals().EqvFeedRequest = false;
      modeNeedsScene = false;
      // The engine sees the amplification end at once, not at the next feed.
      if (auto& apply = InstalledPageNeighbours().applyEqvFeedToStage; apply && main_) {
        std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
        apply();
      }
      UpdateRenderState();
    };
    // Made closed: it opens when it starts (after the first use's explanation).
    waveAmp_->SetShown(false);
    el_.grWaveAmpHost->Children().Append(waveAmp_);
    EqvFeed.waveMode = 0.0f;
  }
  UpdateOverlayVisibility(false, false, false, false);
  // The first amplification of an installation explains itself first.
  constexpr int kWaveAmpHintBit = 4;
  if (static_cast<std::uint32_t>(g_options.flagHinted.load()) & (1u << kWaveAmpHintBit)) {
    StartWaveAmp();
    return;
  }
  SaveHintBit(kWaveAmpHintBit);
  auto cancel = cancel_;
  ShowMessageDialogThen(GetLocalizedString(L"msgWavAmpFor"), [this, cancel] {
    if (!*cancel) StartWaveAmp();
  });
}

void DirectXPage::StartWaveAmp() {
  if (!waveAmp_) return;
  EqvFeed.waveFeed = 1;
  GetAudioEffectGlobals().EqvFeedRequest = true;
  WaveAmpActive = true;
  waveAmp_->GainAtOpening = static_cast<std::int32_t>(GetAudioEffectGlobals().AudioPreGainDb.load());
  waveAmp_->SetShown(true);
  vp::TraceLine("page: amplification panel shown");
  modeNeedsScene = true;
  // Without the audio path (analyser and scene) of an audio file the media opens again with it.
  if (AudioPathPrepared() || !CurrentFile)
    UpdateRenderState();
  else
    ReopenCurrentMedia(0, true);
}

void DirectXPage::SetRepeatPoint(int point, int mode) {
  if (!repeatMarkers_) {
    repeatMarkers_ = vp::MakeRef<UcRepeatMarkers>();
    repeatMarkers_->Player = player_;
    repeatMarkers_->SetIsHitTestVisible(false);
    el_.grPlaybackRow->Children().Append(repeatMarkers_);
  }
  repeatMarkers_->SetVisibility(vp::ui::Visibility::Visible);
  if (point == 0 || point == 1) {
    repeatMarkers_->PointSet[static_cast<std::size_t>(point)] = mode;
    repeatMarkers_->PointTime[static_cast<std::size_t>(point)] = player_->GetPosition();
    repeatMarkers_->UpdateMarkers();
  }
  player_->SetRepeatEndMarker(point == 1, mode);
}

void DirectXPage::ShowRepeatSegmentEditor(bool show) {
  if (!show) {
    if (repeatSegment_) repeatSegment_->SetVisibility(vp::ui::Visibility::Collapsed);
    return;
  }
  if (!repeatSegment_) {
    repeatSegment_ = vp::MakeRef<UcRepeatSegment>();
    repeatSegment_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Center);
    repeatSegment_->SetVerticalAlignment(vp::ui::VerticalAlignment::Bottom);
    repeatSegment_->SetMargin(vp::ui::Thickness(0, 0, 0, 140));
    SetLayer(*repeatSegment_, ContentLayer::OverlayPanels);
    el_.grContent->Children().Append(repeatSegment_);
  }
  repeatSegment_->SetVisibility(vp::ui::Visibility::Visible);
}

void DirectXPage::CloseOverlayPanels() {
  if (mediaInfo_ && Shown(*mediaInfo_)) mediaInfo_->SetShown(false);
}

void DirectXPage::ClearOverlayRepeatMarks() {
  if (repeatMarkers_) {
    repeatMarkers_->Clear();
    repeatMarkers_->SetVisibility(vp::ui::Visibility::Collapsed);
  }
  if (repeatSegment_) repeatSegment_->ClearPoints();
}

}  // namespace Quenda
