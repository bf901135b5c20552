// platform/gfx: Direct3D 11 and DXGI stand-in on OpenGL 4.5 core.
//   d3d11.h       device, immediate context, resources, views, states, shaders, queries
//   dxgi.h        formats, adapter, factory, swap chain of a panel
//   gl_context.h  the GL context provider a window implements; the headless one
//   compositor.h  video + panel + UI surface composition and readback
// Settings and test hooks of the layer are below.
#pragma once
#include <cstdint>
#include <string>

#include "platform/gfx/d3d11.h"
#include "platform/gfx/gl_context.h"

namespace vp::gfx {

// Devices created after this call use the provider's context (a window); null
// returns to headless EGL. The provider must outlive those devices.
void SetContextProvider(IGlContextProvider* provider);

// Caps the feature level devices report (0: no cap). Also read once from the
// environment variable VP_GFX_FEATURE_LEVEL ("9.1", "9.2", "9.3", "10.0",
// "10.1", "11.0"). The 9.x levels are offered only under such a cap.
void SetMaxFeatureLevel(D3D_FEATURE_LEVEL level);

// Directory for linked program binaries (empty: memory only). Also read from
// VP_GFX_SHADER_CACHE.
void SetShaderCacheDir(const std::string& dir);

// Marks the device removed with the reason (e.g. DXGI_ERROR_DEVICE_HUNG):
// GetDeviceRemovedReason reports it, creation, Map and Present fail with
// DXGI_ERROR_DEVICE_REMOVED and draws do nothing.
void RaiseDeviceRemoved(ID3D11Device* device, HRESULT reason);

// The last shader compile or link log of the device (for diagnostics).
std::string LastShaderLog(ID3D11Device* device);

// How many times the texture has been written since it was made (drawn into,
// cleared, copied or uploaded to, mapped for writing); kUnknownWriteCount for
// a texture of no device of this layer. A reader keeping a copy of the pixels
// reads the texture again only when the count has moved.
constexpr std::uint64_t kUnknownWriteCount = ~std::uint64_t(0);
std::uint64_t TextureWriteCount(ID3D11Texture2D* texture);

}  // namespace vp::gfx
