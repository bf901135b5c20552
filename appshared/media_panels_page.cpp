/*
 * Carries panel changes to the page and the video effect. A handler updates the page's flag before
 * it reopens the media or marks it for reopening, then recomputes dx and dy in the shared
 * parameter block and calls the effect's callback.
 */
#include "appshared/media_panels_page.h"

#include <mutex>

#include "plugins/common/video_effect_params.h"

namespace Quenda {

std::atomic<std::uint32_t> TextFieldFocusCount{0};

void TextFieldFocusGained() { ++TextFieldFocusCount; }

void TextFieldFocusLost() {
  std::uint32_t v = TextFieldFocusCount.load();
  // A failed exchange reloads v, so the zero test is repeated; a plain decrement at 0 would wrap
  // round to 4294967295.
  while (v > 0 && !TextFieldFocusCount.compare_exchange_weak(v, v - 1)) {
  }
}

VideoEffectParams& GetVideoEffectParams() {
  static VideoEffectParams* params = new VideoEffectParams;
  return *params;
}

void NotifyVideoEffectParamsChanged(VideoEffectParams& params) {
  // The callback runs with this lock held, so it must not take changedLock itself.
  std::lock_guard<std::mutex> lock(params.changedLock);
  if (params.changed) params.changed();
}

void RefreshVideoEffectParams(VideoEffectParams& params, int naturalWidth, int naturalHeight) {
  params.dx = naturalWidth > 0 ? 1.0f / static_cast<float>(naturalWidth) : 0.0f;
  params.dy = naturalHeight > 0 ? 1.0f / static_cast<float>(naturalHeight) : 0.0f;
  NotifyVideoEffectParamsChanged(params);
}

namespace {
void ReopenOrMark(IMediaPanelsPage& page) {
  if (page.IsPlaying())
    page.ReopenCurrentMedia(0, true);
  else
    page.SetReopenOnPlay();
}
void Refresh(IMediaPanelsPage& page) {
  RefreshVideoEffectParams(GetVideoEffectParams(), page.NaturalVideoWidth(), page.NaturalVideoHeight());
}
}  // namespace

void OnAudioEffectPanelChanged(IMediaPanelsPage& page, bool effectsOn) {
  page.SetAudioEffectFlag(effectsOn);
  ReopenOrMark(page);
  Refresh(page);
}

void OnVideoAdjustChanged(IMediaPanelsPage& page, bool on) {
  // An unchanged flag skips the reopen, so playback goes on and only the parameters are refreshed.
  if (page.VideoEffectFlag() != on) {
    page.VideoEffectFlag() = on;
    ReopenOrMark(page);
  }
  Refresh(page);
}

}  // namespace Quenda
