// The main page's window on SDL: IPageView over AppWindow and the window's
// compositor (video layer and read-back).
#pragma once
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "shell/page_view.h"

namespace Quenda {

class DirectXPage;

// One round of the GUI loop's part for the page: the scene panel follows the
// window's size (panelW/panelH keep the last one), and the compositor shows the
// panel while the page shows it. compositor may be null.
void FollowPagePanel(vp::window::AppWindow& window, DirectXPage& page, vp::window::GfxWindowCompositor* compositor,
                     int* panelW, int* panelH);

class AppWindowView final : public IPageView {
 public:
  // compositor may be null (no GL): the window then shows no video.
  AppWindowView(vp::window::AppWindow& window, vp::window::GfxWindowCompositor* compositor)
      : window_(window), compositor_(compositor) {}

  float Width() const override { return static_cast<float>(window_.Width()); }
  float Height() const override { return static_cast<float>(window_.Height()); }
  void SetPreferredMinSize(int width, int height) override;
  bool TryResize(int width, int height) override;
  bool TryEnterFullScreen() override { return window_.SetFullScreen(true); }
  void ExitFullScreen() override { window_.SetFullScreen(false); }
  bool IsFullScreen() const override { return window_.IsFullScreen(); }
  void SetTitle(const std::wstring& title) override;
  void SetCursorVisible(bool visible) override { window_.SetCursorVisible(visible); }
  void SetScreenSaverInhibited(bool inhibited) override { window_.SetScreenSaverInhibited(inhibited); }
  TitleBarRecord& TitleBar() override { return titleBar_; }
  vp::ui::UIRoot* Root() override { return &window_.Root(); }
  vp::media::IVideoSink* VideoSink() override;
  void SetVideoPlacement(const VideoPlacementRequest& placement) override;
  bool SetBackgroundPicture(const std::uint8_t* bgra, int width, int height, int stride) override;
  void RequestCompactOverlay(bool enter, int width, int height, std::function<void(bool)> done) override;
  bool IsCompactOverlayMode() const override { return window_.IsCompactOverlay(); }

 private:
  vp::window::AppWindow& window_;
  vp::window::GfxWindowCompositor* compositor_;
  TitleBarRecord titleBar_;
};

}  // namespace Quenda
