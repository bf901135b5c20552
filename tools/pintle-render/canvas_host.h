// What the canvas tools draw on: a graphics device with a swap chain of the
// window's size (its frames are what the window shows), the engine's video
// driver on it and a file system whose working folder is the package folder.
#pragma once
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "engine/runtime/irr_factories.h"
#include "platform/gfx/gfx.h"
#include "services/package.h"

struct CanvasToolHost {
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  vp::ComPtr<IDXGISwapChain1> chain;
  vp::ComPtr<ID3D11Texture2D> back;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  irr::io::IFileSystem* fs = nullptr;
  irr::video::CD3D11Driver* driver = nullptr;

  // False with the reason in *error. `assets`: the package folder when the
  // environment names none.
  bool Open(std::uint32_t width, std::uint32_t height, const char* assets, std::string* error) {
    using namespace irr;
    D3D_FEATURE_LEVEL level{};
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 nullptr, 0, D3D11_SDK_VERSION, device.GetAddressOf(), &level,
                                 context.GetAddressOf()))) {
      *error = "no graphics device (EGL surfaceless with OpenGL 4.5 is needed)";
      return false;
    }
    vp::ComPtr<IDXGIFactory2> factory;
    CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf()));
    DXGI_SWAP_CHAIN_DESC1 sd{};
    sd.Width = width;
    sd.Height = height;
    if (!factory ||
        FAILED(factory->CreateSwapChainForComposition(device.Get(), &sd, nullptr, chain.GetAddressOf())) ||
        FAILED(chain->GetBuffer(0, ID3D11Texture2D::Iid, reinterpret_cast<void**>(back.GetAddressOf()))) ||
        FAILED(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()))) {
      *error = "the panel's swap chain could not be made";
      return false;
    }
    Quenda::EngineDisplayBlock block;
    block.width = block.screenWidth = int(width);
    block.height = block.screenHeight = int(height);
    block.swapChain = chain.Get();
    block.featureLevel = level;
    block.d3dDevice = device.Get();
    block.d3dContext = context.Get();
    block.renderTargetView = rtv.Get();
    video::CD3D11Driver::SetDisplayParams(block);
    ::setenv("VORELPLAYER_ASSETS", assets, 0);
    fs = io::createFileSystem();
    fs->changeWorkingDirectoryTo(Quenda::PackageFolder().c_str());
    SIrrlichtCreationParameters params;
    params.WindowSize = core::dimension2d<u32>(width, height);
    driver = static_cast<video::CD3D11Driver*>(video::createDirectX11Driver(params, fs));
    if (!driver) {
      *error = "the video driver could not be made";
      return false;
    }
    return true;
  }
  ~CanvasToolHost() {
    if (driver) driver->drop();
    if (fs) fs->drop();
    irr::video::CD3D11Driver::ClearDisplayParams();
  }
};
