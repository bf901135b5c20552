/*
 * Joins a page to its window and the window's compositor. The view's methods pass the page's
 * requests on to the window, while FollowPagePanel carries size changes to the page and the page's
 * swap chain to the compositor. The compositor may be null, and its uses here check for that.
 */
#include "shell/app_window_view.h"

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "shell/directx_page.h"
#include "vp/version.h"

namespace Quenda {

void FollowPagePanel(vp::window::AppWindow& window, DirectXPage& page, vp::window::GfxWindowCompositor* compositor,
                     int* panelW, int* panelH) {
  // Growing from 1280 x 720 to 1280 x 800 makes one call; the next round finds equal sizes and
  // stays quiet.
  if (window.Width() != *panelW || window.Height() != *panelH) {
    *panelW = window.Width();
    *panelH = window.Height();
    page.OnSwapChainPanelSizeChanged(static_cast<float>(*panelW), static_cast<float>(*panelH));
  }
  if (!compositor) return;
  DX::SwapChainPanel* panel = page.Panel();
  QuendaMain* host = page.Main();
  // Checked anew on each call. When the panel is hidden or gone the source is cleared, so the
  // compositor is not left with an old swap chain or render lock.
  if (panel && host && page.PanelVisible())
    compositor->SetPanelSource(panel->SwapChain().Get(), 0, 0, &host->GetRenderLock());
  else
    compositor->SetPanelSource(nullptr, 0, 0, nullptr);
}

void AppWindowView::SetPreferredMinSize(int width, int height) { window_.SetMinSize(width, height); }

// The bounds and work area are read for the trace alone; the caller gets the window's own answer.
bool AppWindowView::TryResize(int width, int height) {
  const bool ok = window_.Resize(width, height);
  const vp::window::ScreenRect b = window_.FrameBounds();
  vp::window::ScreenRect area;
  if (window_.WorkArea(&area))
    vp::TraceF("window: resize to %d x %d %s; bounds %d,%d %dx%d in the work area %d,%d %dx%d", width, height,
               ok ? "granted" : "refused", b.x, b.y, b.width, b.height, area.x, area.y, area.width, area.height);
  else
    vp::TraceF("window: resize to %d x %d %s", width, height, ok ? "granted" : "refused");
  return ok;
}

void AppWindowView::SetTitle(const std::wstring& title) {
  window_.SetTitle(title.empty() ? std::string(VP_DISPLAY_NAME) : vp::WideToUtf8(title));
}

void AppWindowView::RequestCompactOverlay(bool enter, int width, int height, std::function<void(bool)> done) {
  // One bad side replaces both: 640 x 0 becomes 480 x 270, which keeps the default shape.
  if (width <= 0 || height <= 0) width = 480, height = 270;
  const bool ok = window_.SetCompactOverlay(enter, width, height);
  // The answer comes as the window system's would: after the request returned.
  window_.GetDispatcher().RunAsync(vp::DispatchPriority::Normal, [done = std::move(done), ok] {
    if (done) done(ok);
  });
}

// Null without a compositor, so callers have to check.
vp::media::IVideoSink* AppWindowView::VideoSink() { return compositor_ ? compositor_->VideoSink() : nullptr; }

void AppWindowView::SetVideoPlacement(const VideoPlacementRequest& p) {
  if (!compositor_) return;
  vp::window::VideoPlacement placement;
  placement.x = p.x;
  placement.y = p.y;
  placement.width = p.width;
  placement.height = p.height;
  placement.mirrorX = p.mirrorX;
  placement.mirrorY = p.mirrorY;
  using vp::window::VideoStretch;
  // The request's number is the index here: 2 gives Fill, while -1 or 7 falls back to Uniform. A
  // new entry also needs the upper limit below raised.
  static constexpr VideoStretch kStretch[] = {VideoStretch::Uniform, VideoStretch::UniformToFill, VideoStretch::Fill,
                                              VideoStretch::None};
  placement.stretch = p.stretch >= 0 && p.stretch <= 3 ? kStretch[p.stretch] : VideoStretch::Uniform;
  compositor_->SetVideoPlacement(placement);
}

bool AppWindowView::SetBackgroundPicture(const std::uint8_t* bgra, int width, int height, int stride) {
  // Without a compositor the answer is false and the picture is not read.
  return compositor_ && compositor_->SetBackground(bgra, width, height, stride);
}

}  // namespace Quenda
