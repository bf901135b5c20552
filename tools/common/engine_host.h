// The render host's side of a tool that runs the engine or its video driver:
// the Direct3D device and context, the panel's composition swap chain with its
// render-target view (and a depth buffer), and the display block and init
// record as the render host fills them. Messages the engine shows are printed
// as "message: TEXT". tools/common/engine_driver.h makes the driver on it.
#pragma once
#include <cstdio>
#include <string>

#include "platform/gfx/gfx.h"
#include "appshared/engine_lib.h"

namespace vp::tool {

// The feature levels a tool's device may take: any (9.1 up, under a
// VP_GFX_FEATURE_LEVEL cap), or 10.0 and up (the GPU particles).
enum class HostLevels { kAny, kTenAndUp };

struct EngineHost {
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  vp::ComPtr<IDXGISwapChain1> chain;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  D3D_FEATURE_LEVEL level{};
  // Kept by MakePanel: the back buffer, and the depth buffer when asked for.
  vp::ComPtr<ID3D11Texture2D> back, depth;
  vp::ComPtr<ID3D11DepthStencilView> dsv;
  // Filled by MakePanel.
  Quenda::EngineDisplayBlock block;

  bool MakeDevice(HostLevels levels = HostLevels::kAny) {
    dsv.Reset();
    depth.Reset();
    back.Reset();
    rtv.Reset();
    chain.Reset();
    context.Reset();
    device.Reset();
    static const D3D_FEATURE_LEVEL kTenUp[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    const bool tenUp = levels == HostLevels::kTenAndUp;
    return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                       tenUp ? kTenUp : nullptr, tenUp ? 3 : 0, D3D11_SDK_VERSION,
                                       device.GetAddressOf(), &level, context.GetAddressOf()));
  }
  // The swap chain of w x h and the view of its back buffer, which is kept in
  // *keepBack when given (a chain that is resized later must not be held).
  bool MakeBackBuffer(int w, int h, vp::ComPtr<ID3D11Texture2D>* keepBack = nullptr) {
    rtv.Reset();
    chain.Reset();
    vp::ComPtr<IDXGIFactory2> factory;
    CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf()));
    DXGI_SWAP_CHAIN_DESC1 sd{};
    sd.Width = UINT(w);
    sd.Height = UINT(h);
    vp::ComPtr<ID3D11Texture2D> buffer;
    const bool ok =
        factory && SUCCEEDED(factory->CreateSwapChainForComposition(device.Get(), &sd, nullptr, chain.GetAddressOf())) &&
        SUCCEEDED(chain->GetBuffer(0, ID3D11Texture2D::Iid, reinterpret_cast<void**>(buffer.GetAddressOf()))) &&
        SUCCEEDED(device->CreateRenderTargetView(buffer.Get(), nullptr, rtv.GetAddressOf()));
    if (ok && keepBack) *keepBack = buffer;
    return ok;
  }

  // The device, the panel of width x height (its back buffer kept) with a
  // depth buffer when asked for, and the display block; false with the
  // reason in *error.
  bool MakePanel(unsigned width, unsigned height, HostLevels levels, bool withDepth, std::string* error) {
    if (!MakeDevice(levels)) {
      *error = "no graphics device (EGL surfaceless with OpenGL 4.5 is needed)";
      return false;
    }
    if (!MakeBackBuffer(int(width), int(height), &back)) {
      *error = "the panel's swap chain or its back buffer could not be made";
      return false;
    }
    if (withDepth) {
      D3D11_TEXTURE2D_DESC dd{};
      dd.Width = width;
      dd.Height = height;
      dd.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
      dd.SampleDesc.Count = 1;
      dd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
      if (FAILED(device->CreateTexture2D(&dd, nullptr, depth.GetAddressOf())) ||
          FAILED(device->CreateDepthStencilView(depth.Get(), nullptr, dsv.GetAddressOf()))) {
        *error = "the depth buffer could not be made";
        return false;
      }
    }
    block = Quenda::EngineDisplayBlock{};
    FillDisplay(block, int(width), int(height));
    return true;
  }

  // The init record of the engine for the back buffer of w x h.
  Quenda::EngineInitParams Params(int w, int h) const {
    Quenda::EngineInitParams p;
    p.localizedGui = true;
    p.showHostMessage = [](const std::wstring& text, int) {
      std::printf("message: %ls\n", text.c_str());
      return 0;
    };
    FillDisplay(p.display, w, h);
    p.display.uiScale = 1.0f;
    p.display.deferGui = 1;
    return p;
  }

 private:
  void FillDisplay(Quenda::EngineDisplayBlock& d, int w, int h) const {
    d.width = d.screenWidth = w;
    d.height = d.screenHeight = h;
    d.swapChain = chain.Get();
    d.featureLevel = level;
    d.d3dDevice = device.Get();
    d.d3dContext = context.Get();
    d.renderTargetView = rtv.Get();
    d.depthStencilView = dsv.Get();
  }
};

}  // namespace vp::tool
