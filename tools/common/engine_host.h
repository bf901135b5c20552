// The render host's side of the engine's video driver, as a tool makes it: a
// headless device, the panel's composition swap chain with its back buffer and
// render-target view, an optional depth buffer, and the driver made on the
// display block that carries them. Link vp_engine_driver to use it.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"
#include "services/image_helpers.h"

namespace vp::tool {

// The feature levels a tool's device may take: any (9.1 up, under a
// VP_GFX_FEATURE_LEVEL cap), or 10.0 and up (the GPU particles).
enum class HostLevels { kAny, kTenAndUp };

struct EngineHost {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level{};
  ComPtr<IDXGISwapChain1> chain;
  ComPtr<ID3D11Texture2D> back, depth;
  ComPtr<ID3D11RenderTargetView> rtv;
  ComPtr<ID3D11DepthStencilView> dsv;  // null without a depth buffer
  Quenda::EngineDisplayBlock block;

  // The device and the panel of width x height; false with the reason in *error.
  bool MakePanel(unsigned width, unsigned height, HostLevels levels, bool withDepth, std::string* error) {
    static const D3D_FEATURE_LEVEL kTenUp[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                               D3D_FEATURE_LEVEL_10_0};
    const bool tenUp = levels == HostLevels::kTenAndUp;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 tenUp ? kTenUp : nullptr, tenUp ? 3 : 0, D3D11_SDK_VERSION, device.GetAddressOf(),
                                 &level, context.GetAddressOf()))) {
      *error = "no graphics device (EGL surfaceless with OpenGL 4.5 is needed)";
      return false;
    }
    ComPtr<IDXGIFactory2> factory;
    CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf()));
    DXGI_SWAP_CHAIN_DESC1 sd{};
    sd.Width = width;
    sd.Height = height;
    if (!factory || FAILED(factory->CreateSwapChainForComposition(device.Get(), &sd, nullptr, chain.GetAddressOf())) ||
        FAILED(chain->GetBuffer(0, ID3D11Texture2D::Iid, reinterpret_cast<void**>(back.GetAddressOf()))) ||
        FAILED(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()))) {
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
    block.width = block.screenWidth = int(width);
    block.height = block.screenHeight = int(height);
    block.swapChain = chain.Get();
    block.featureLevel = level;
    block.d3dDevice = device.Get();
    block.d3dContext = context.Get();
    block.renderTargetView = rtv.Get();
    block.depthStencilView = dsv.Get();
    return true;
  }

  // Hands the display block to the driver and makes the driver on it (the
  // caller drops it); null with the reason in *error.
  irr::video::IVideoDriver* MakeDriver(irr::io::IFileSystem* fs, std::string* error) const {
    irr::video::CD3D11Driver::SetDisplayParams(block);
    irr::SIrrlichtCreationParameters params;
    params.WindowSize = irr::core::dimension2d<irr::u32>(irr::u32(block.width), irr::u32(block.height));
    irr::video::IVideoDriver* driver = irr::video::createDirectX11Driver(params, fs);
    if (!driver) *error = "the video driver could not be made on the display block";
    return driver;
  }
};

// Writes the driver's screenshot as a PNG file; false when it could not be
// encoded or written.
inline bool WritePng(irr::video::IImage* shot, const std::string& path) {
  ImageBlob png;
  const HRESULT hr = SaveBgraImageFile(static_cast<const std::uint8_t*>(shot->lock()), shot->getDimension().Width,
                                       shot->getDimension().Height, L".png", png);
  std::ofstream f(path, std::ios::binary);
  return SUCCEEDED(hr) && f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

}  // namespace vp::tool
