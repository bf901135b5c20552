// The render host's side of a tool that runs the engine: the Direct3D
// device and context, the panel's swap chain and its back buffer, and the
// init record as the render host fills it. Messages the engine shows are
// printed as "message: TEXT".
#pragma once
#include <cstdio>
#include <string>

#include "platform/gfx/gfx.h"
#include "shell/engine_lib.h"

namespace vp::tool {

// The host's side: device, context and the panel's back buffer.
struct EngineHost {
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  vp::ComPtr<IDXGISwapChain1> chain;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  D3D_FEATURE_LEVEL level{};

  bool MakeDevice() {
    rtv.Reset();
    chain.Reset();
    context.Reset();
    device.Reset();
    return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                       nullptr, 0, D3D11_SDK_VERSION, device.GetAddressOf(), &level,
                                       context.GetAddressOf()));
  }
  bool MakeBackBuffer(int w, int h) {
    rtv.Reset();
    chain.Reset();
    vp::ComPtr<IDXGIFactory2> factory;
    CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf()));
    DXGI_SWAP_CHAIN_DESC1 sd{};
    sd.Width = UINT(w);
    sd.Height = UINT(h);
    vp::ComPtr<ID3D11Texture2D> back;
    return factory && SUCCEEDED(factory->CreateSwapChainForComposition(device.Get(), &sd, nullptr, chain.GetAddressOf())) &&
           SUCCEEDED(chain->GetBuffer(0, ID3D11Texture2D::Iid, reinterpret_cast<void**>(back.GetAddressOf()))) &&
           SUCCEEDED(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()));
  }
  Quenda::EngineInitParams Params(int w, int h) const {
    Quenda::EngineInitParams p;
    p.localizedGui = true;
    p.showHostMessage = [](const std::wstring& text, int) {
      std::printf("message: %ls\n", text.c_str());
      return 0;
    };
    auto& d = p.display;
    d.width = d.screenWidth = w;
    d.height = d.screenHeight = h;
    d.swapChain = chain.Get();
    d.featureLevel = level;
    d.d3dDevice = device.Get();
    d.d3dContext = context.Get();
    d.renderTargetView = rtv.Get();
    d.uiScale = 1.0f;
    d.deferGui = 1;
    return p;
  }
};

}  // namespace vp::tool
