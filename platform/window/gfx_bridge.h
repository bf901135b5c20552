// Joins a window to the graphics layer: the window's GL context becomes the
// graphics layer's context, and the layer's compositor draws the window's three
// layers (video, panel, UI) and presents them.
#pragma once
#include <memory>
#include <string>

#include "platform/core/com.h"
#include "platform/gfx/compositor.h"
#include "platform/gfx/d3d11.h"
#include "platform/gfx/gl_context.h"
#include "platform/window/ui_layer.h"

namespace vp::window {

class AppWindow;

// The GL context of an SDL window offered to the graphics layer.
std::unique_ptr<gfx::IGlContextProvider> CreateWindowGlContext(AppWindow& window);

// IWindowCompositor on the graphics layer's compositor, for one window.
class GfxWindowCompositor final : public IWindowCompositor {
 public:
  // Makes the window's context the graphics layer's, creates a device on it and
  // installs itself as the window's compositor. Check Ok() / Error().
  explicit GfxWindowCompositor(AppWindow& window);
  ~GfxWindowCompositor() override;

  bool Ok() const { return compositor_ != nullptr; }
  const std::string& Error() const { return error_; }
  ID3D11Device* Device() const { return device_.Get(); }
  // For the video and panel layers (set them on the GUI thread).
  gfx::Compositor* Layers() const { return compositor_.get(); }
  // The last composed frame, row 0 the top (premultiplied BGRA).
  HRESULT ReadBack(std::vector<std::uint8_t>* bgra, UINT* width, UINT* height);

  void Resize(int width, int height) override;
  void Compose(const IUiLayer& ui) override;

 private:
  AppWindow& window_;
  std::unique_ptr<gfx::IGlContextProvider> context_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> immediate_;
  std::unique_ptr<gfx::Compositor> compositor_;
  std::string error_;
};

}  // namespace vp::window
