// The Direct3D objects of a window's scene: device and context, the panel's
// composition swap chain, render-target and depth views, and the sizes and
// scales the back buffer follows from. Reports device loss and recovery.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/com.h"
#include "platform/core/dispatcher.h"
#include "platform/core/sync.h"
#include "platform/gfx/d3d11.h"

namespace DX {

// The page's swap-chain panel: its laid-out size, composition scale, UI
// dispatcher and the chain bound to it (read by the window's compositor).
class SwapChainPanel {
 public:
  float actualWidth = 0, actualHeight = 0;
  float compositionScaleX = 1, compositionScaleY = 1;
  vp::Dispatcher* dispatcher = nullptr;
  void SetSwapChain(vp::ComPtr<IDXGISwapChain1> chain);
  vp::ComPtr<IDXGISwapChain1> SwapChain() const;
  int Bindings() const;

 private:
  mutable std::mutex m_;
  vp::ComPtr<IDXGISwapChain1> chain_;
  int bindings_ = 0;
};

struct DisplayInfo {
  float logicalDpi = 96.0f;
};

// The reduced-resolution rule for high-density displays.
struct RenderScale {
  float effectiveX = 1, effectiveY = 1;
  float outputWidth = 1, outputHeight = 1;
  bool downscaled = false;
};
RenderScale ComputeRenderScale(float logicalWidth, float logicalHeight, float compositionScaleX,
                               float compositionScaleY, bool allowDownscale, D3D_FEATURE_LEVEL level,
                               bool previouslyDownscaled);

class IDeviceNotify {
 public:
  virtual ~IDeviceNotify() = default;
  virtual void OnDeviceLost() = 0;
  virtual void OnDeviceRestored() = 0;
};

class DeviceResources {
 public:
  explicit DeviceResources(bool transparent, DisplayInfo display = {});
  ~DeviceResources();

  void SetSwapChainPanel(SwapChainPanel* panel);
  void CreateWindowSizeDependentResources();
  void ValidateDevice();
  void HandleDeviceLost();
  // Presents and discards the views; device loss is handled at once.
  void Present();
  // As Present, but a lost device is only reported (true), for callers that
  // hold the render lock and handle the loss after releasing it.
  // Presents with the sync interval (1: waits for the next blank, 0: returns at once).
  bool PresentReportingLoss(unsigned syncInterval = 1);
  void RegisterDeviceNotify(IDeviceNotify* notify) { deviceNotify_ = notify; }
  void Trim();

  ID3D11Device* GetD3DDevice() const { return d3dDevice_.Get(); }
  ID3D11DeviceContext* GetD3DDeviceContext() const { return d3dContext_.Get(); }
  IDXGISwapChain1* GetSwapChain() const { return swapChain_.Get(); }
  ID3D11RenderTargetView* GetBackBufferRenderTargetView() const { return renderTargetView_.Get(); }
  ID3D11DepthStencilView* GetDepthStencilView() const { return depthStencilView_.Get(); }
  D3D_FEATURE_LEVEL GetDeviceFeatureLevel() const { return featureLevel_; }
  const std::vector<DXGI_ADAPTER_DESC1>& Adapters() const { return adapters_; }
  int BestAdapterIndex() const { return bestAdapterIndex_; }
  int CurrentAdapterIndex() const { return currentAdapterIndex_; }
  float CreationDpi() const { return creationDpi_; }
  float Dpi() const { return dpi_; }
  void SetDpi(float dpi) { dpi_ = dpi; }
  float LogicalWidth() const { return logicalWidth_; }
  float LogicalHeight() const { return logicalHeight_; }
  void SetLogicalSize(float w, float h) { logicalWidth_ = w, logicalHeight_ = h; }
  void SetCompositionScale(float x, float y) { compositionScaleX_ = x, compositionScaleY_ = y; }
  float CompositionScaleX() const { return compositionScaleX_; }
  float CompositionScaleY() const { return compositionScaleY_; }
  float EffectiveCompositionScaleX() const { return effectiveScaleX_; }
  float EffectiveCompositionScaleY() const { return effectiveScaleY_; }
  float OutputWidth() const { return outputWidth_; }
  float OutputHeight() const { return outputHeight_; }
  bool Downscaled() const { return downscaled_; }
  bool AllowDownscale() const { return allowDownscale_; }
  void SetAllowDownscale(bool on) { allowDownscale_ = on; }
  bool Transparent() const { return transparent_; }
  int DeviceCreations() const { return deviceCreations_; }

 private:
  void CreateDeviceResources();
  bool transparent_;
  float creationDpi_ = 96;
  std::vector<DXGI_ADAPTER_DESC1> adapters_;
  int bestAdapterIndex_ = 0;
  int currentAdapterIndex_ = -1;
  vp::ComPtr<ID3D11Device> d3dDevice_;
  vp::ComPtr<ID3D11DeviceContext> d3dContext_;
  vp::ComPtr<IDXGISwapChain1> swapChain_;
  vp::ComPtr<ID3D11RenderTargetView> renderTargetView_;
  vp::ComPtr<ID3D11DepthStencilView> depthStencilView_;
  D3D11_VIEWPORT screenViewport_{};
  SwapChainPanel* panel_ = nullptr;
  D3D_FEATURE_LEVEL featureLevel_ = D3D_FEATURE_LEVEL_9_1;
  float logicalWidth_ = 0, logicalHeight_ = 0;
  float outputWidth_ = 1, outputHeight_ = 1;
  float dpi_ = -1;
  float compositionScaleX_ = 1, compositionScaleY_ = 1;
  float effectiveScaleX_ = 1, effectiveScaleY_ = 1;
  IDeviceNotify* deviceNotify_ = nullptr;
  bool downscaled_ = false;
  bool allowDownscale_ = false;
  int deviceCreations_ = 0;
  DisplayInfo display_;
};

}  // namespace DX
