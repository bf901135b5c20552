// What the media panels (audio effects, video adjustment) need of the main
// page and of the process: the video effect's parameter block, the count of
// focused text fields the page's shortcuts respect, and the bodies of the two
// panels' change callables, written against the page calls they make
// (IMediaPanelsPage). The page binds:
//   audioPanel->PageCallback = [p] { OnAudioEffectPanelChanged(*p); };
//   videoPanel->ChangeCallback = [p](bool on) { OnVideoAdjustChanged(*p, on); };
// UI thread of the page.
#pragma once
#include <atomic>
#include <cstdint>

struct VideoEffectParams;

namespace Quenda {

// The process-wide parameter block of the video effect: made on first use and
// never freed (the effect library keeps its address for its whole life).
VideoEffectParams& GetVideoEffectParams();

// dx = 1 / width and dy = 1 / height (0 for a size below 1), then the
// library's `changed` under `changedLock` when it is installed.
void RefreshVideoEffectParams(VideoEffectParams& params, int naturalWidth, int naturalHeight);
// Only `changed` under `changedLock` (nothing when none is installed).
void NotifyVideoEffectParamsChanged(VideoEffectParams& params);

// Text fields that hold the keyboard focus; the page ignores its key
// shortcuts while it is above 0. Raised and lowered (never below 0) by the
// fields themselves.
extern std::atomic<std::uint32_t> TextFieldFocusCount;
void TextFieldFocusGained();
void TextFieldFocusLost();

// The page calls the change callables make.
class IMediaPanelsPage {
 public:
  virtual ~IMediaPanelsPage() = default;
  // DirectXPage::IsPlaying: buffering or playing.
  virtual bool IsPlaying() = 0;
  // DirectXPage::ReopenCurrentMedia.
  virtual void ReopenCurrentMedia(std::int64_t position, bool keepPaused) = 0;
  // The player's ReopenOnPlay marker set.
  virtual void SetReopenOnPlay() = 0;
  // The player's natural video size (0 without video).
  virtual int NaturalVideoWidth() = 0;
  virtual int NaturalVideoHeight() = 0;
  // The page's audio-effect flag (a copy of the effects master switch) and
  // video-effect flag (the adjustment panel's on state as last applied).
  virtual void SetAudioEffectFlag(bool on) = 0;
  virtual bool& VideoEffectFlag() = 0;
};

// The audio effects panel's page callable: the page's flag = effectsOn (the
// master switch, g_options.aeOn); reopen (0, keep paused) while playing, else
// mark the player to reopen on play; then the video parameter block refreshed.
void OnAudioEffectPanelChanged(IMediaPanelsPage& page, bool effectsOn);
// The video adjustment panel's change callable: when `on` differs from the
// page's flag, it is stored and the media reopened as above (so that the
// effect is attached or detached); then the parameter block refreshed.
void OnVideoAdjustChanged(IMediaPanelsPage& page, bool on);

}  // namespace Quenda
