#include "platform/window/gfx_bridge.h"

#include <SDL.h>

#include "platform/core/trace.h"
#include "platform/gfx/gfx.h"
#include "platform/window/window.h"

namespace vp::window {
namespace {

class WindowSharedContext final : public gfx::IGlSharedContext {
 public:
  WindowSharedContext(SDL_Window* w, SDL_GLContext c) : w_(w), c_(c) {}
  ~WindowSharedContext() override { SDL_GL_DeleteContext(c_); }
  bool MakeCurrent() override { return SDL_GL_MakeCurrent(w_, c_) == 0; }
  void ReleaseCurrent() override { SDL_GL_MakeCurrent(w_, nullptr); }

 private:
  SDL_Window* w_;
  SDL_GLContext c_;
};

class WindowGlContext final : public gfx::IGlContextProvider {
 public:
  WindowGlContext(SDL_Window* w, SDL_GLContext c) : w_(w), c_(c) {}
  bool MakeCurrent() override { return SDL_GL_MakeCurrent(w_, c_) == 0; }
  void ReleaseCurrent() override { SDL_GL_MakeCurrent(w_, nullptr); }
  bool SwapBuffers() override {
    SDL_GL_SwapWindow(w_);
    return true;
  }
  void SetSwapInterval(int interval) override { SDL_GL_SetSwapInterval(interval); }
  void DrawableSize(int* width, int* height) override { SDL_GL_GetDrawableSize(w_, width, height); }
  std::unique_ptr<gfx::IGlSharedContext> CreateSharedContext() override {
    // a shared context is made while the main one is current, then the caller's state is restored
    SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext prev = SDL_GL_GetCurrentContext();
    if (SDL_GL_MakeCurrent(w_, c_) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext shared = SDL_GL_CreateContext(w_);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GL_MakeCurrent(prevWindow, prev);
    if (!shared) return nullptr;
    return std::make_unique<WindowSharedContext>(w_, shared);
  }

 private:
  SDL_Window* w_;
  SDL_GLContext c_;
};

}  // namespace

std::unique_ptr<gfx::IGlContextProvider> CreateWindowGlContext(AppWindow& window) {
  if (!window.Handle() || !window.GLContext()) return nullptr;
  return std::make_unique<WindowGlContext>(window.Handle(), static_cast<SDL_GLContext>(window.GLContext()));
}

GfxWindowCompositor::GfxWindowCompositor(AppWindow& window) : window_(window) {
  context_ = CreateWindowGlContext(window);
  if (!context_) {
    error_ = "the window has no GL context";
    return;
  }
  gfx::SetContextProvider(context_.get());
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 device_.ReleaseAndGetAddressOf(), &level, immediate_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    error_ = "no graphics device on the window's context: " + HrHex(hr);
    gfx::SetContextProvider(nullptr);
    return;
  }
  int w = 0, h = 0;
  context_->DrawableSize(&w, &h);
  if (w <= 0 || h <= 0) {
    w = window.Width();
    h = window.Height();
  }
  compositor_ = gfx::Compositor::Create(device_.Get(), static_cast<UINT>(w), static_cast<UINT>(h));
  if (!compositor_) {
    error_ = "the compositor could not be created";
    return;
  }
  window.SetCompositor(this);
}

GfxWindowCompositor::~GfxWindowCompositor() {
  if (compositor_) window_.SetCompositor(nullptr);
  compositor_.reset();
  immediate_.Reset();
  device_.Reset();
  gfx::SetContextProvider(nullptr);
}

void GfxWindowCompositor::Resize(int width, int height) {
  if (compositor_ && width > 0 && height > 0)
    compositor_->SetOutputSize(static_cast<UINT>(width), static_cast<UINT>(height));
}

void GfxWindowCompositor::Compose(const IUiLayer& ui) {
  if (!compositor_) return;
  HRESULT hr = compositor_->SetUiSurface(ui.Pixels(), static_cast<UINT>(ui.Width()), static_cast<UINT>(ui.Height()),
                                         static_cast<UINT>(ui.Stride()));
  if (SUCCEEDED(hr)) hr = compositor_->Compose();
  if (SUCCEEDED(hr)) hr = compositor_->PresentToWindow(1);
  if (FAILED(hr)) TraceF("window compositor: frame failed with %s", HrHex(hr).c_str());
}

HRESULT GfxWindowCompositor::ReadBack(std::vector<std::uint8_t>* bgra, UINT* width, UINT* height) {
  if (!compositor_) return E_FAIL;
  return compositor_->ReadBack(bgra, width, height);
}

}  // namespace vp::window
