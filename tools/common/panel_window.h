// A tool's panel shown in a real window: an SDL window (a display, Xvfb or
// SDL_VIDEODRIVER=offscreen) whose window compositor copies each frame the
// tool presents on its panel swap chain into the window, as the player's
// window shows the engine's panel. Link vp_platform_window to use it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"

namespace vp::tool {

class PanelWindow {
 public:
  // Open it before the tool makes its own devices: devices made afterwards
  // stay on the headless context and their frames are copied into the window.
  // False with the reason in *error.
  bool Open(const std::string& title, int width, int height, std::string* error) {
    window_ = std::make_unique<vp::window::AppWindow>(title, width, height,
                                                      vp::window::WindowOptions{true, false, false});
    if (!window_->Ok()) {
      *error = "no window: " + window_->Error();
      window_.reset();
      return false;
    }
    compositor_ = std::make_unique<vp::window::GfxWindowCompositor>(*window_);
    if (!compositor_->Ok()) {
      *error = "no window compositor: " + compositor_->Error();
      compositor_.reset();
      window_.reset();
      return false;
    }
    return true;
  }
  bool IsOpen() const { return compositor_ != nullptr; }

  // The chain whose presented frames the window shows (null: none), read
  // under lock (the lock the chain's renderer presents under, or null).
  void SetPanel(IDXGISwapChain1* chain, vp::CriticalSection* lock) {
    if (compositor_) compositor_->SetPanelSource(chain, 0, 0, lock);
  }
  // The window follows the panel's new size.
  void Resize(int width, int height) {
    if (window_) window_->Resize(width, height);
  }
  // One round of the GUI loop: events, then the window's frame. Call it
  // outside the panel's lock.
  void Pump() {
    if (compositor_) vp::window::AppWindow::PumpAll();
  }
  // Takes the panel off the window (before its chain goes) and shows that.
  void Close() {
    if (!compositor_) return;
    compositor_->SetPanelSource(nullptr, 0, 0, nullptr);
    vp::window::AppWindow::PumpAll();
  }
  std::uint64_t FramesShown() const { return compositor_ ? compositor_->PanelFramesCopied() : 0; }

 private:
  std::unique_ptr<vp::window::AppWindow> window_;
  std::unique_ptr<vp::window::GfxWindowCompositor> compositor_;
};

}  // namespace vp::tool
