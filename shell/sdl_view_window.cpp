#include "shell/sdl_view_window.h"

#include <SDL.h>

#include <algorithm>
#include <stdexcept>

#include "platform/core/trace.h"
#include "platform/pickers/pickers.h"
#include "platform/pickers/window_host.h"
#include "shell/app_window_view.h"
#include "shell/directx_page.h"

namespace Quenda {

using vp::window::WindowState;

SdlViewWindow::SdlViewWindow(int width, int height) {
  vp::window::WindowOptions opts;
  opts.Hidden = true;
  window_ = std::make_unique<vp::window::AppWindow>("", width, height, opts);
  if (!window_->Ok()) {
    error_ = window_->Error();
    window_.reset();
    return;
  }
  id_ = static_cast<int>(window_->Id());
  // Its own layers (the video under the scene panel under the UI), as the main window has.
  if (window_->GLContext()) {
    compositor_ = std::make_unique<vp::window::GfxWindowCompositor>(*window_);
    if (!compositor_->Ok()) {
      vp::TraceF("views: window %d has no compositor (%s); it shows its UI alone", id_, compositor_->Error().c_str());
      compositor_.reset();
    }
  }
  // Pickers opened from the view (on its dispatcher) show over its own window.
  vp::pickers::RegisterPickerHost(&dispatcher_, &window_->Root(), vp::pickers::PortalParentWindow(window_->Handle()));
  // The view's work wakes the GUI loop as the window's own does, and its
  // window's events are handled with the view's dispatcher as the thread's.
  dispatcher_.SetWakeHandler(&vp::window::AppWindow::WakeUp);
  window_->SetEventDispatcher(&dispatcher_);
  window_->StateChanged = [this](WindowState s) { OnState(s); };
  window_->ActivationChanged = [this](bool active) {
    if (!closed_) ActivationChanged(active);
  };
  window_->DpiChanged = [this](float dpi) { DpiChanged(dpi); };
  window_->CompositionScaleChanged = [this](float x, float y) { CompositionScaleChanged(x, y); };
  window_->OrientationChanged = [this](int orientation) { OrientationChanged(orientation); };
  window_->DisplayContentsInvalidated = [this] { DisplayContentsInvalidated(); };
}

SdlViewWindow::~SdlViewWindow() { DestroyWindow(); }

void SdlViewWindow::DestroyWindow() {
  if (!window_) return;
  window_->StateChanged = nullptr;
  window_->ActivationChanged = nullptr;
  window_->DpiChanged = nullptr;
  window_->CompositionScaleChanged = nullptr;
  window_->OrientationChanged = nullptr;
  window_->DisplayContentsInvalidated = nullptr;
  vp::pickers::UnregisterPickerHost(&dispatcher_);
  if (compositor_) compositor_->SetPanelSource(nullptr, 0, 0, nullptr);
  compositor_.reset();
  window_.reset();
}

void SdlViewWindow::FollowPage() {
  auto page = std::dynamic_pointer_cast<DirectXPage>(content_);
  if (!window_ || !page || closed_) return;
  FollowPagePanel(*window_, *page, compositor_.get(), &panelW_, &panelH_);
}

void SdlViewWindow::SetTitle(const std::string& title) {
  if (window_) window_->SetTitle(title);
}

void SdlViewWindow::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (presenceChanged) presenceChanged(id_, visible);
  VisibilityChanged(visible);
}

void SdlViewWindow::Activate() {
  if (closed_ || !window_) return;
  window_->Show();
  window_->Raise();
  // Counted as visible at once: the shown event may come a round later.
  SetVisible(true);
}

void SdlViewWindow::Close() {
  if (closed_) return;
  closed_ = true;
  if (window_) window_->Hide();
  SetVisible(false);
  content_.reset();
  vp::TraceF("views: window %d closed", id_);
}

void SdlViewWindow::OnState(WindowState state) {
  if (closed_) return;
  switch (state) {
    case WindowState::Shown:
    case WindowState::Restored: SetVisible(window_ && window_->IsVisible()); break;
    case WindowState::Hidden:
    case WindowState::Minimized: SetVisible(false); break;
    case WindowState::CloseRequested:
      // The user consolidates the view: it disappears now and is closed once released.
      if (window_) {
        window_->ClearCloseRequest();
        window_->Hide();
      }
      SetVisible(false);
      Consolidated();
      break;
  }
}

SdlViewWindowFactory::~SdlViewWindowFactory() {
  for (auto& w : open_) w->DestroyWindow();
}

std::shared_ptr<IViewWindow> SdlViewWindowFactory::CreateViewWindow() {
  auto w = std::make_shared<SdlViewWindow>(width_, height_);
  if (!w->Ok()) throw std::runtime_error("no window for the view: " + w->Error());
  std::weak_ptr<SdlViewWindow> weak = w;
  w->presenceChanged = [this](int id, bool visible) {
    if (presenceChanged) presenceChanged(id, visible);
  };
  open_.push_back(w);
  all_.push_back(weak);
  return w;
}

void SdlViewWindowFactory::ShowStandalone(int viewId, int anchorViewId) {
  auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& w) { return w->Id() == viewId; });
  if (it == open_.end() || (*it)->IsClosed() || !(*it)->Window()) return;
  vp::window::AppWindow* view = (*it)->Window();
  if (SDL_Window* anchor = SDL_GetWindowFromID(static_cast<Uint32>(anchorViewId))) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(anchor, &x, &y);
    SDL_GetWindowSize(anchor, &w, &h);
    view->SetPosition(x + w + 16, y);
  }
  (*it)->Activate();
}

void SdlViewWindowFactory::Pump() {
  // A copy: work may open further views.
  auto all = all_;
  for (auto& weak : all) {
    // Held for the call, so a view whose last user lets go inside its own work
    // is destroyed here, after that work.
    if (auto w = weak.lock()) {
      // While the view's work runs its dispatcher is the thread's, as each
      // view's own UI thread would have it (pickers, continuations find it).
      vp::Dispatcher* outer = vp::Dispatcher::ForCurrentThread();
      w->dispatcher_.BindToCurrentThread();
      w->dispatcher_.ProcessPending();
      w->FollowPage();
      if (outer) outer->BindToCurrentThread();
    }
  }
  std::erase_if(all_, [](const auto& weak) { return weak.expired(); });
}

void SdlViewWindowFactory::Reap() {
  std::vector<std::shared_ptr<SdlViewWindow>> closed;
  for (auto it = open_.begin(); it != open_.end();) {
    if ((*it)->IsClosed()) {
      closed.push_back(*it);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& w : closed) {
    w->DestroyWindow();
    if (viewClosed) viewClosed(w->Id());
  }
}

vp::window::GfxWindowCompositor* SdlViewWindowFactory::CompositorOf(std::uint32_t windowId) const {
  for (const auto& w : open_)
    if (w->Window() && w->Window()->Id() == windowId) return w->Compositor();
  return nullptr;
}

int SdlViewWindowFactory::OpenCount() const {
  return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const auto& w) { return !w->IsClosed(); }));
}

}  // namespace Quenda
