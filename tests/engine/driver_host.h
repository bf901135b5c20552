// The engine tests' render host: a headless device with a w x h B8G8R8A8 back
// buffer and its render-target view, on a display block as the host fills it,
// the video driver made on that block, and textures read back.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"

namespace vp::engine_test {

struct DriverHost {
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  vp::ComPtr<ID3D11Texture2D> back;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  D3D_FEATURE_LEVEL level{};
  Quenda::EngineDisplayBlock block;

  // bind: the back buffer's bind flags; levels: the device's choices (empty: any).
  bool Make(irr::u32 w, irr::u32 h, UINT bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
            std::span<const D3D_FEATURE_LEVEL> levels = {}) {
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels.empty() ? nullptr : levels.data(),
                                 UINT(levels.size()), D3D11_SDK_VERSION, device.GetAddressOf(), &level,
                                 context.GetAddressOf())))
      return false;
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.BindFlags = bind;
    if (FAILED(device->CreateTexture2D(&d, nullptr, back.GetAddressOf())) ||
        FAILED(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf())))
      return false;
    block = Quenda::EngineDisplayBlock{};
    block.width = block.screenWidth = int(w);
    block.height = block.screenHeight = int(h);
    block.featureLevel = level;
    block.d3dDevice = device.Get();
    block.d3dContext = context.Get();
    block.renderTargetView = rtv.Get();
    return true;
  }

  // Hands the block to the driver and makes the driver on it (null: none);
  // the caller drops it and clears the display params.
  irr::video::CD3D11Driver* MakeDriver(irr::io::IFileSystem* fs = nullptr) const {
    irr::video::CD3D11Driver::SetDisplayParams(block);
    irr::SIrrlichtCreationParameters p;
    p.WindowSize = irr::core::dimension2d<irr::u32>(irr::u32(block.width), irr::u32(block.height));
    return static_cast<irr::video::CD3D11Driver*>(irr::video::createDirectX11Driver(p, fs));
  }

  // The BGRA rows (top first) of the texture's first level, through a staging
  // copy; its width in *width when asked.
  std::vector<std::uint8_t> ReadBgra(ID3D11Texture2D* t, UINT* width = nullptr) const {
    D3D11_TEXTURE2D_DESC d;
    t->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.MiscFlags = 0;
    d.MipLevels = 1;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    vp::ComPtr<ID3D11Texture2D> s;
    device->CreateTexture2D(&d, nullptr, s.GetAddressOf());
    context->CopySubresourceRegion(s.Get(), 0, 0, 0, 0, t, 0, nullptr);
    D3D11_MAPPED_SUBRESOURCE m;
    context->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m);
    std::vector<std::uint8_t> v(size_t(d.Width) * d.Height * 4);
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(v.data() + size_t(y) * d.Width * 4, static_cast<std::uint8_t*>(m.pData) + y * m.RowPitch,
                  d.Width * 4);
    context->Unmap(s.Get(), 0);
    if (width) *width = d.Width;
    return v;
  }
};

}  // namespace vp::engine_test
