// The GUI tests' headless device: a Direct3D 11 device with a BGRA target the
// GUI draws into (the engine tests' host), and pixel read-back of any texture.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

namespace vp::gui::test {

// B, G, R, A of one pixel of a texture.
inline std::array<std::uint8_t, 4> TexturePixel(ID3D11Device* device, ID3D11DeviceContext* context,
                                                ID3D11Texture2D* tex, UINT x, UINT y) {
  D3D11_TEXTURE2D_DESC d{};
  tex->GetDesc(&d);
  d.Usage = D3D11_USAGE_STAGING;
  d.BindFlags = 0;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  vp::ComPtr<ID3D11Texture2D> staging;
  std::array<std::uint8_t, 4> px{};
  if (FAILED(device->CreateTexture2D(&d, nullptr, staging.GetAddressOf()))) return px;
  context->CopyResource(staging.Get(), tex);
  D3D11_MAPPED_SUBRESOURCE m{};
  if (SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) {
    std::memcpy(px.data(), static_cast<const std::uint8_t*>(m.pData) + y * m.RowPitch + x * 4, 4);
    context->Unmap(staging.Get(), 0);
  }
  return px;
}

struct GuiTestDevice : vp::engine_test::DriverHost {
  // The device and a w x h target `back` (not bound yet); false without a device.
  bool Make(UINT w, UINT h) {
    static constexpr D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0};
    return DriverHost::Make(w, h, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, kLevels);
  }
  // Binds the target with a w x h viewport, cleared when a colour is given.
  void Bind(UINT w, UINT h, const float* clear = nullptr) {
    ID3D11RenderTargetView* r = rtv.Get();
    context->OMSetRenderTargets(1, &r, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
    context->RSSetViewports(1, &vp);
    if (clear) context->ClearRenderTargetView(r, clear);
  }
  std::array<std::uint8_t, 4> Pixel(ID3D11Texture2D* tex, UINT x, UINT y) {
    return TexturePixel(device.Get(), context.Get(), tex, x, y);
  }
};

}  // namespace vp::gui::test
