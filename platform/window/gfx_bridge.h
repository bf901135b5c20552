// Joins a window to the graphics layer: the window's GL context becomes the
// graphics layer's context, and the layer's compositor draws the window's three
// layers (video, panel, UI) and presents them.
#pragma once
#include <memory>
#include <string>

#include "platform/core/com.h"
#include "platform/core/sync.h"
#include "platform/gfx/compositor.h"
#include "platform/gfx/d3d11.h"
#include "platform/gfx/gl_context.h"
#include "platform/window/ui_layer.h"

namespace vp::window {

class AppWindow;

// The GL context of an SDL window offered to the graphics layer.
std::unique_ptr<gfx::IGlContextProvider> CreateWindowGlContext(AppWindow& window);

// IWindowCompositor on the graphics layer's compositor, for one window.
//
// The compositor's device lives on the window's GL context, which only the GUI
// thread may use. Devices made afterwards stay on the headless context, so a
// scene can render on its own worker thread; its panel reaches the window
// through SetPanelSource, which copies each newly presented panel frame into a
// chain of the compositor's device.
class GfxWindowCompositor final : public IWindowCompositor {
 public:
  // Creates a device on the window's context and installs itself as the
  // window's compositor. Check Ok() / Error().
  explicit GfxWindowCompositor(AppWindow& window);
  ~GfxWindowCompositor() override;

  bool Ok() const { return compositor_ != nullptr; }
  const std::string& Error() const { return error_; }
  ID3D11Device* Device() const { return device_.Get(); }
  // For the video and panel layers (set them on the GUI thread).
  gfx::Compositor* Layers() const { return compositor_.get(); }
  // The last composed frame, row 0 the top (premultiplied BGRA).
  HRESULT ReadBack(std::vector<std::uint8_t>* bgra, UINT* width, UINT* height);

  // The panel drawn between the video and the UI, at (x, y) of the window: a
  // chain of any device, read under lock (the lock its renderer presents under;
  // null: none). A null chain hides the panel. GUI thread.
  void SetPanelSource(IDXGISwapChain1* chain, int x, int y, vp::CriticalSection* lock);
  // Panel frames copied into the window so far.
  std::uint64_t PanelFramesCopied() const { return panelCopies_; }

  void Resize(int width, int height) override;
  void Compose(const IUiLayer& ui) override;

 private:
  void CopyPanelFrame();
  AppWindow& window_;
  std::unique_ptr<gfx::IGlContextProvider> context_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> immediate_;
  std::unique_ptr<gfx::Compositor> compositor_;
  std::string error_;
  // The panel source and its copy on this device.
  ComPtr<IDXGISwapChain1> panelSource_;
  vp::CriticalSection* panelLock_ = nullptr;
  int panelX_ = 0, panelY_ = 0;
  std::uint64_t panelSeen_ = 0;
  ComPtr<ID3D11Texture2D> panelStaging_;  // on the source's device
  ComPtr<IDXGISwapChain1> panelMirror_;   // on this device
  std::vector<std::uint8_t> panelPixels_;
  std::uint64_t panelCopies_ = 0;
};

}  // namespace vp::window
