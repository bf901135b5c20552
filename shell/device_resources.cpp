/*
 * Makes a Direct3D 11 device and, once a panel is set, a composition swap chain with matching
 * render-target and depth views, and remakes them after a size change or a lost device. The
 * constructor makes the device alone; SetSwapChainPanel has to follow before presenting, since it
 * builds the first chain. Sizes run from logical size and composition scale through
 * ComputeRenderScale to whole pixels, and an inverse transform on the chain maps them back to
 * logical units. HandleDeviceLost drops the chain, which sends the size step down its creation
 * branch again. Only the panel has its own mutex, so callers must serialise all use of the
 * context.
 */
#include "shell/device_resources.h"

#include <algorithm>
#include <cmath>

#include "platform/core/hresult.h"
#include "platform/core/trace.h"

using vp::ComPtr;

namespace DX {

// The lock lets another thread read the chain while it is being replaced. The count rises on each
// call, even when the same chain is passed again.
void SwapChainPanel::SetSwapChain(ComPtr<IDXGISwapChain1> chain) {
  std::lock_guard<std::mutex> g(m_);
  chain_ = std::move(chain);
  bindings_++;
}

// Hands out a counted reference taken under the lock, so the reader's chain stays alive even if
// the panel is given another one straight afterwards.
ComPtr<IDXGISwapChain1> SwapChainPanel::SwapChain() const {
  std::lock_guard<std::mutex> g(m_);
  return chain_;
}

int SwapChainPanel::Bindings() const {
  std::lock_guard<std::mutex> g(m_);
  return bindings_;
}

// Caps the resolution by the shorter side, with 480 as the lowest target. For 640 x 360 at scale 2
// the target is 480; 600 is below 720, so the rule applies and a permitted reduction gives scale
// 1.33 and about 853 x 480 pixels. At scale 1.5 the product is 540, the rule does not apply, and
// the output is 960 x 540. The downscaled flag means that the rule was met, even if the reduction
// was not permitted, and it carries over from the previous call.
RenderScale ComputeRenderScale(float logicalWidth, float logicalHeight, float compositionScaleX,
                               float compositionScaleY, bool allowDownscale, D3D_FEATURE_LEVEL level,
                               bool previouslyDownscaled) {
  RenderScale r;
  r.effectiveX = compositionScaleX;
  r.effectiveY = compositionScaleY;
  r.downscaled = previouslyDownscaled;
  bool widthSmaller = logicalWidth < logicalHeight;
  float m = widthSmaller ? logicalWidth : logicalHeight;
  float s = widthSmaller ? compositionScaleX : compositionScaleY;
  float t = std::max(480.0f, m);
  // A zero side makes the product zero and fails this test, so the division by m below is not
  // reached with zero.
  if (t * 1.25f < s * m && s > 1.25f) {
    r.downscaled = true;
    if (allowDownscale || level < D3D_FEATURE_LEVEL_10_1) {
      r.effectiveX = r.effectiveY = t / m;
    }
  }
  // At least one pixel each way, because a panel that is not laid out yet can have size zero.
  r.outputWidth = std::max(1.0f, logicalWidth * r.effectiveX);
  r.outputHeight = std::max(1.0f, logicalHeight * r.effectiveY);
  return r;
}

DeviceResources::DeviceResources(bool transparent, DisplayInfo display) : transparent_(transparent), display_(display) {
  CreateDeviceResources();
  creationDpi_ = display_.logicalDpi;
}

DeviceResources::~DeviceResources() = default;

// Lists the adapters afresh, then makes the device on the system's default adapter. The best index
// is only recorded: it marks the largest dedicated memory, the first one on a tie, and stays 0 if
// no adapter reports dedicated memory.
void DeviceResources::CreateDeviceResources() {
  ComPtr<IDXGIFactory2> factory;
  vp::ThrowIfFailedDx(CreateDXGIFactory1(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(factory.GetAddressOf())));
  adapters_.clear();
  bestAdapterIndex_ = 0;
  SIZE_T largest = 0;
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    if (factory->EnumAdapters1(i, adapter.GetAddressOf()) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc{};
    vp::ThrowIfFailedDx(adapter->GetDesc1(&desc));
    adapters_.push_back(desc);
    if (desc.DedicatedVideoMemory > largest) {
      largest = desc.DedicatedVideoMemory;
      bestAdapterIndex_ = static_cast<int>(adapters_.size() - 1);
    }
  }
  static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_11_1,
                                             D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                             D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                                 9, D3D11_SDK_VERSION, device.GetAddressOf(), &featureLevel_, context.GetAddressOf());
  // Without a usable hardware driver the WARP software rasteriser takes over; only its failure
  // throws.
  if (FAILED(hr)) {
    vp::ThrowIfFailedDx(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                          levels, 9, D3D11_SDK_VERSION, device.GetAddressOf(), &featureLevel_,
                                          context.GetAddressOf()));
  }
  // The members are replaced after a creation has succeeded, so a throw above leaves the former
  // device in place.
  d3dDevice_ = device;
  d3dContext_ = context;
  deviceCreations_++;
}

// Copies the panel's size and scale; later changes must come through the setters, followed by a
// resize. The panel is not owned and must outlive its use here.
void DeviceResources::SetSwapChainPanel(SwapChainPanel* panel) {
  panel_ = panel;
  logicalWidth_ = panel->actualWidth;
  logicalHeight_ = panel->actualHeight;
  dpi_ = display_.logicalDpi;
  compositionScaleX_ = panel->compositionScaleX;
  compositionScaleY_ = panel->compositionScaleY;
  CreateWindowSizeDependentResources();
}

void DeviceResources::CreateWindowSizeDependentResources() {
  // ResizeBuffers fails while anything still refers to the old back buffer. The views are
  // therefore unbound and released, and the flush carries out destruction that the context had
  // deferred.
  ID3D11RenderTargetView* none[] = {nullptr};
  d3dContext_->OMSetRenderTargets(1, none, nullptr);
  renderTargetView_ = nullptr;
  depthStencilView_ = nullptr;
  d3dContext_->Flush();

  RenderScale rs = ComputeRenderScale(logicalWidth_, logicalHeight_, compositionScaleX_, compositionScaleY_,
                                      allowDownscale_, featureLevel_, downscaled_);
  downscaled_ = rs.downscaled;
  effectiveScaleX_ = rs.effectiveX;
  effectiveScaleY_ = rs.effectiveY;
  outputWidth_ = rs.outputWidth;
  outputHeight_ = rs.outputHeight;
  UINT w = static_cast<UINT>(std::lround(outputWidth_));
  UINT h = static_cast<UINT>(std::lround(outputHeight_));

  if (swapChain_) {
    HRESULT hr = swapChain_->ResizeBuffers(2, w, h, DXGI_FORMAT_B8G8R8A8_UNORM, 0);
    // HandleDeviceLost calls this method again with no chain, so everything below has already been
    // done by that inner call.
    if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) {
      HandleDeviceLost();
      return;
    }
    vp::ThrowIfFailedDx(hr);
  } else {
    DXGI_SWAP_CHAIN_DESC1 sd{};
    sd.Width = w;
    sd.Height = h;
    sd.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 2;
    sd.Scaling = DXGI_SCALING_STRETCH;
    sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    sd.AlphaMode = transparent_ ? DXGI_ALPHA_MODE_PREMULTIPLIED : DXGI_ALPHA_MODE_IGNORE;
    ComPtr<IDXGIDevice3> dxgiDevice;
    vp::ThrowIfFailedDx(d3dDevice_.As(&dxgiDevice));
    ComPtr<IDXGIAdapter> adapter;
    vp::ThrowIfFailedDx(dxgiDevice->GetAdapter(adapter.GetAddressOf()));
    DXGI_ADAPTER_DESC1 desc{};
    vp::ThrowIfFailedDx(adapter->GetDesc1(&desc));
    // Stays -1 if the device's adapter is not in the list taken at device creation.
    currentAdapterIndex_ = -1;
    for (std::size_t i = 0; i < adapters_.size(); ++i) {
      if (adapters_[i].AdapterLuid == desc.AdapterLuid) {
        currentAdapterIndex_ = static_cast<int>(i);
        break;
      }
    }
    ComPtr<IDXGIFactory2> factory;
    vp::ThrowIfFailedDx(adapter->GetParent(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(factory.GetAddressOf())));
    vp::ThrowIfFailedDx(factory->CreateSwapChainForComposition(d3dDevice_.Get(), &sd, nullptr, swapChain_.GetAddressOf()));
    // The panel takes its chain on its own UI thread.
    if (panel_) {
      // The posted task holds its own reference, so the chain survives until the panel takes it,
      // even if the member is cleared meanwhile.
      ComPtr<IDXGISwapChain1> chain = swapChain_;
      SwapChainPanel* panel = panel_;
      if (panel->dispatcher) {
        panel->dispatcher->RunAsync(vp::DispatchPriority::High, [panel, chain] { panel->SetSwapChain(chain); });
      } else {
        panel->SetSwapChain(chain);
      }
    }
    vp::ThrowIfFailedDx(dxgiDevice->SetMaximumFrameLatency(1));
  }
  vp::ThrowIfFailedDx(swapChain_->SetRotation(DXGI_MODE_ROTATION_IDENTITY));
  // Undoes the effective scale on screen: 640 logical units at scale 2 are drawn as 1280 pixels,
  // and the factor 0.5 shows them as 640 again.
  DXGI_MATRIX_3X2_F inverse{};
  inverse._11 = 1.0f / effectiveScaleX_;
  inverse._22 = 1.0f / effectiveScaleY_;
  vp::ThrowIfFailedDx(swapChain_->SetMatrixTransform(&inverse));

  ComPtr<ID3D11Texture2D> backBuffer;
  vp::ThrowIfFailedDx(swapChain_->GetBuffer(0, IidOf<ID3D11Texture2D>(), reinterpret_cast<void**>(backBuffer.GetAddressOf())));
  vp::ThrowIfFailedDx(d3dDevice_->CreateRenderTargetView(backBuffer.Get(), nullptr, renderTargetView_.GetAddressOf()));
  // The depth buffer must have the same size as the back buffer to be bound together with it.
  D3D11_TEXTURE2D_DESC dd{};
  dd.Width = w;
  dd.Height = h;
  dd.MipLevels = 1;
  dd.ArraySize = 1;
  dd.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  dd.Usage = D3D11_USAGE_DEFAULT;
  dd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  ComPtr<ID3D11Texture2D> depth;
  vp::ThrowIfFailedDx(d3dDevice_->CreateTexture2D(&dd, nullptr, depth.GetAddressOf()));
  vp::ThrowIfFailedDx(d3dDevice_->CreateDepthStencilView(depth.Get(), nullptr, depthStencilView_.GetAddressOf()));
  screenViewport_ = D3D11_VIEWPORT{0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1};
  d3dContext_->RSSetViewports(1, &screenViewport_);
}

// A factory's adapter list is a snapshot, so a new factory is needed to see a changed default
// adapter. The device is kept only if the first adapter's LUID is unchanged and the device has not
// been removed.
void DeviceResources::ValidateDevice() {
  ComPtr<IDXGIFactory2> fresh;
  vp::ThrowIfFailedDx(CreateDXGIFactory1(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(fresh.GetAddressOf())));
  ComPtr<IDXGIAdapter1> now;
  DXGI_ADAPTER_DESC1 nowDesc{};
  bool same = false;
  if (SUCCEEDED(fresh->EnumAdapters1(0, now.GetAddressOf())) && SUCCEEDED(now->GetDesc1(&nowDesc))) {
    same = !adapters_.empty() && adapters_[0].AdapterLuid == nowDesc.AdapterLuid;
  }
  if (same && d3dDevice_->GetDeviceRemovedReason() == S_OK) return;
  HandleDeviceLost();
}

// The listener hears of the loss while the old device still exists but the chain and views are
// gone, and of the recovery once the new ones are complete.
void DeviceResources::HandleDeviceLost() {
  vp::TraceLine("DeviceResources: device lost, recreating");
  swapChain_ = nullptr;
  renderTargetView_ = nullptr;
  depthStencilView_ = nullptr;
  if (deviceNotify_) deviceNotify_->OnDeviceLost();
  CreateDeviceResources();
  CreateWindowSizeDependentResources();
  if (deviceNotify_) deviceNotify_->OnDeviceRestored();
}

// The result is kept while the views are discarded, and only then examined. Loss is returned,
// other failures throw.
bool DeviceResources::PresentReportingLoss(unsigned syncInterval) {
  DXGI_PRESENT_PARAMETERS params{};
  HRESULT hr = swapChain_->Present1(syncInterval, 0, &params);
  if (renderTargetView_) d3dContext_->DiscardView(renderTargetView_.Get());
  if (depthStencilView_) d3dContext_->DiscardView(depthStencilView_.Get());
  if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) return true;
  vp::ThrowIfFailedDx(hr);
  return false;
}

void DeviceResources::Present() {
  if (PresentReportingLoss()) HandleDeviceLost();
}

void DeviceResources::Trim() {
  ComPtr<IDXGIDevice3> dxgiDevice;
  if (SUCCEEDED(d3dDevice_.As(&dxgiDevice))) dxgiDevice->Trim();
}

}  // namespace DX
