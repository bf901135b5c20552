// The windows of further views on SDL: each wraps an AppWindow and has its
// own dispatcher. A window is hidden until Activate; the user closing it hides
// it and raises Consolidated; Close ends it for good. The SDL window of a
// closed view is destroyed by Reap, which the GUI loop calls between
// AppWindow::PumpAll rounds, so no window goes away inside its own event
// handling or dispatcher work.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "shell/view_lifetime.h"

namespace Quenda {

class SdlViewWindow final : public IViewWindow {
 public:
  SdlViewWindow(int width, int height);
  ~SdlViewWindow() override;

  vp::Dispatcher& ViewDispatcher() override { return dispatcher_; }
  int Id() const override { return id_; }
  void SetTitle(const std::string& title) override;
  void SetContent(std::shared_ptr<IAppPage> page) override { content_ = std::move(page); }
  std::shared_ptr<IAppPage> Content() const override { return content_; }
  void Activate() override;
  void Close() override;
  bool IsClosed() const override { return closed_; }

  bool Ok() const { return window_ && window_->Ok(); }
  const std::string& Error() const { return error_; }
  // The SDL window; null once reaped.
  vp::window::AppWindow* Window() const { return window_.get(); }
  // The window's compositor (video, scene panel, UI); null without GL.
  vp::window::GfxWindowCompositor* Compositor() const { return compositor_.get(); }
  bool IsVisible() const { return visible_; }
  // Raised with the window's id and whether it is now shown and not minimised.
  std::function<void(int id, bool visible)> presenceChanged;

 private:
  friend class SdlViewWindowFactory;
  void OnState(vp::window::WindowState state);
  void SetVisible(bool visible);
  void DestroyWindow();
  // The page's scene panel follows the window's size and shows in its compositor.
  void FollowPage();

  vp::Dispatcher dispatcher_;
  std::unique_ptr<vp::window::AppWindow> window_;
  std::unique_ptr<vp::window::GfxWindowCompositor> compositor_;
  int panelW_ = 0, panelH_ = 0;  // the scene panel's size as last followed
  std::string error_;
  int id_ = 0;
  bool visible_ = false, closed_ = false;
  std::shared_ptr<IAppPage> content_;
};

class SdlViewWindowFactory final : public IViewWindowFactory {
 public:
  explicit SdlViewWindowFactory(int width = 960, int height = 540) : width_(width), height_(height) {}
  ~SdlViewWindowFactory() override;

  // Throws when SDL cannot make the window.
  std::shared_ptr<IViewWindow> CreateViewWindow() override;
  // Places view viewId beside the window anchorViewId (an SDL window id) and shows it.
  void ShowStandalone(int viewId, int anchorViewId) override;

  // Runs the pending work of every view's dispatcher (GUI thread, after PumpAll).
  void Pump();
  // Destroys the SDL windows of closed views (GUI thread, between PumpAll rounds).
  void Reap();
  // Views not closed yet.
  int OpenCount() const;
  // The compositor of the view window with this SDL id (null: none).
  vp::window::GfxWindowCompositor* CompositorOf(std::uint32_t windowId) const;
  // Raised for every view window's presence change (see SdlViewWindow) and with
  // visible false when a view closes.
  std::function<void(int id, bool visible)> presenceChanged;
  std::function<void(int id)> viewClosed;

 private:
  int width_, height_;
  std::vector<std::shared_ptr<SdlViewWindow>> open_;  // made and not reaped
  std::vector<std::weak_ptr<SdlViewWindow>> all_;     // for their dispatchers
};

}  // namespace Quenda
