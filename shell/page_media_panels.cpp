// The sound and picture panels on the page: the audio effects panel and the
// video adjustment panel, each made at its first use in the side-panel host.
#include "media/audio/audio_effect_notices.h"
#include "media/ui/uc_audio_effect.h"
#include "media/ui/uc_video_adjust.h"
#include "platform/core/trace.h"
#include "services/ui_services.h"
#include "shell/directx_page.h"
#include "shell/element_state.h"
#include "appshared/media_panels_page.h"
#include "appshared/page_options.h"

namespace Quenda {

namespace {

// Connects the page to its sound and picture panels in both directions. The toggle methods create
// or find a panel and change its visibility or switch, while a panel's change callback hands the
// new state to a handler together with this adapter, which forwards playback queries, reopen
// requests and effect flags to the page. Callbacks test a shared cancel flag before they act. What
// is published outside the page, the notice sink and the video panel, is withdrawn by
// ReleaseMediaPanels.
class PageMediaPanels final : public IMediaPanelsPage {
 public:
  explicit PageMediaPanels(DirectXPage& page) : page_(page) {}
  bool IsPlaying() override { return page_.IsPlaying(); }
  void ReopenCurrentMedia(std::int64_t position, bool keepPaused) override {
    page_.ReopenCurrentMedia(position, keepPaused);
  }
  void SetReopenOnPlay() override { page_.Player().ReopenOnPlay = true; }
  int NaturalVideoWidth() override { return static_cast<int>(page_.Player().GetNaturalVideoWidth()); }
  int NaturalVideoHeight() override { return static_cast<int>(page_.Player().GetNaturalVideoHeight()); }
  void SetAudioEffectFlag(bool on) override { page_.AudioEffectsActive = on; }
  bool& VideoEffectFlag() override { return page_.VideoEffectActive; }

 private:
  DirectXPage& page_;
};


}  // namespace

// Creates the adapter on first request and returns the same one afterwards, so both panels'
// callbacks work through one object.
IMediaPanelsPage& DirectXPage::MediaPanelsOwner() {
  if (!mediaPanelsOwner_) mediaPanelsOwner_ = std::make_shared<PageMediaPanels>(*this);
  return *mediaPanelsOwner_;
}

// Creates the panel even when show is false; ToggleAudioEffectsOn relies on this.
void DirectXPage::ShowAudioEffectPanel(bool show) {
  if (!audioEffect_) {
    audioEffect_ = UcAudioEffect::Create();
    audioEffect_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
    audioEffect_->Host = el_.grSidePanelHost;
    el_.grSidePanelHost->Children().Append(audioEffect_);
    auto cancel = cancel_;
    audioEffect_->PageCallback = [this, cancel] {
      // The option is read when the callback runs, so the handler gets the current state, not the
      // one at creation.
      if (!*cancel) OnAudioEffectPanelChanged(MediaPanelsOwner(), g_options.aeOn != 0);
    };
  }
  audioEffect_->Show(show);
  if (show) vp::TraceLine("page: sound panel shown");
}

void DirectXPage::EnsureVideoAdjustPanel() {
  if (videoAdjust_) return;
  videoAdjust_ = UcVideoAdjust::Create();
  videoAdjust_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
  videoAdjust_->SetVerticalAlignment(vp::ui::VerticalAlignment::Stretch);
  videoAdjust_->SetVisibility(vp::ui::Visibility::Collapsed);
  auto cancel = cancel_;
  videoAdjust_->ChangeCallback = [this, cancel](bool on) {
    if (!*cancel) OnVideoAdjustChanged(MediaPanelsOwner(), on);
  };
  el_.grSidePanelHost->Children().Append(videoAdjust_);
  auto& n = InstalledPageNeighbours();
  // An entry that is already set stays, so a second page does not replace the first one's panel.
  if (!n.videoAdjust) n.videoAdjust = videoAdjust_;
}

void DirectXPage::ToggleAudioEffectPanel() {
  if (RejectInSecondaryView()) return;
  // The null test must come first, since Shown takes a reference. A missing panel counts as
  // hidden, so the first toggle opens it.
  if (!audioEffect_ || !Shown(*audioEffect_)) {
    CloseAllPanels();
    ShowAudioEffectPanel(true);
  } else {
    ShowAudioEffectPanel(false);
  }
}

void DirectXPage::ToggleVideoAdjustPanel() {
  if (RejectInSecondaryView()) return;
  if (!videoAdjust_ || !Shown(*videoAdjust_)) {
    CloseAllPanels();
    EnsureVideoAdjustPanel();
    videoAdjust_->SetVisibility(vp::ui::Visibility::Visible);
    // A height of 399 makes this call; 400 does not.
    if (WindowHeight < 400) UpdateOverlayVisibility(false, false, false, false);
  } else {
    videoAdjust_->SetVisibility(vp::ui::Visibility::Collapsed);
  }
}

void DirectXPage::ToggleAudioEffectsOn() {
  if (RejectInSecondaryView()) return;
  // Hides the panel, and guarantees that audioEffect_ is set for the next line.
  ShowAudioEffectPanel(false);
  audioEffect_->ToggleEffectsOn();
}

void DirectXPage::ToggleVideoEffectOn() {
  if (RejectInSecondaryView()) return;
  EnsureVideoAdjustPanel();
  videoAdjust_->OnSwitch().SetIsOn(!videoAdjust_->OnSwitch().IsOn());
}

void DirectXPage::CloseSidePanels() {
  if (audioEffect_ && Shown(*audioEffect_)) audioEffect_->Show(false);
  if (videoAdjust_) videoAdjust_->SetVisibility(vp::ui::Visibility::Collapsed);
  CloseOverlayPanels();
}

void DirectXPage::InstallAudioEffectNotices() {
  auto cancel = cancel_;
  audioNotices_ = std::make_unique<PostingAudioEffectNotices>(
      *dispatcher_, [cancel](const std::wstring& text) {
        if (!*cancel) ::ShowMessageDialog(text);
      },
      [this, cancel](const std::wstring& text, int seconds) {
        if (!*cancel) ShowMessage(text, static_cast<float>(seconds), 0);
      },
      [this, cancel] {
        if (!*cancel) PauseOnUiThread();
      });
  // Only a raw pointer is published; audioNotices_ keeps ownership, so the pointer must be
  // withdrawn before that object goes.
  GetAudioEffectGlobals().Notices = audioNotices_.get();
}

void DirectXPage::ReleaseMediaPanels() {
  if (audioNotices_) {
    IAudioEffectNotices* mine = audioNotices_.get();
    // Clears the global only while it still holds this page's sink; one installed later by another
    // page stays. A failed exchange overwrites only the local mine.
    GetAudioEffectGlobals().Notices.compare_exchange_strong(mine, nullptr);
  }
  auto& n = InstalledPageNeighbours();
  if (videoAdjust_ && n.videoAdjust == videoAdjust_) n.videoAdjust.reset();
}

}  // namespace Quenda
