// The swap chain of a panel: the buffer drawn into and the last presented one.
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/gfx/compositor.h"
#include "platform/gfx/gl_internal.h"

namespace vp::gfx {
namespace {

class GlSwapChain final : public vp::ComObject<GlSwapChain, IDXGISwapChain1> {
 public:
  GlSwapChain(GlDevice* d, const DXGI_SWAP_CHAIN_DESC1& desc) : dev_(d), desc_(desc) {}

  HRESULT Build() {
    D3D11_TEXTURE2D_DESC t{};
    t.Width = desc_.Width;
    t.Height = desc_.Height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = desc_.Format;
    t.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    vp::ComPtr<ID3D11Texture2D> back, front;
    HRESULT hr = dev_->CreateTexture2D(&t, nullptr, back.GetAddressOf());
    if (SUCCEEDED(hr)) hr = dev_->CreateTexture2D(&t, nullptr, front.GetAddressOf());
    if (FAILED(hr)) return hr;
    back_ = back;
    front_ = front;
    presented_ = false;
    shownWrites_ = kUnknownWriteCount;
    return S_OK;
  }

  HRESULT GetParent(REFIID iid, void** parent) override { return CreateDXGIFactory1(iid, parent); }

  HRESULT Present(UINT sync, UINT flags) override { return Present1(sync, flags, nullptr); }
  HRESULT Present1(UINT sync, UINT, const DXGI_PRESENT_PARAMETERS*) override {
    if (sync > 4) return DXGI_ERROR_INVALID_CALL;
    if (dev_->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
    bool fresh = true;
    {
      GlDevice::Scope s(dev_.Get());
      if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
      GLenum reset = glGetGraphicsResetStatus();
      if (reset != GL_NO_ERROR) {
        dev_->Remove(reset == GL_GUILTY_CONTEXT_RESET ? DXGI_ERROR_DEVICE_HUNG : DXGI_ERROR_DEVICE_RESET);
        return DXGI_ERROR_DEVICE_REMOVED;
      }
      // A buffer that nothing wrote to since the last present holds the frame
      // shown already: it is neither copied nor mirrored again, so a renderer
      // that presents an unchanged frame costs nothing and wakes no watcher.
      const std::uint64_t writes = TextureWriteCount(back_.Get());
      fresh = !presented_ || writes == kUnknownWriteCount || writes != shownWrites_;
      if (fresh) {
        dev_->Immediate() ? AsInterface(dev_->Immediate())->CopyResource(front_.Get(), back_.Get()) : void();
        glFlush();
        shownWrites_ = writes;
      }
    }
    presented_ = true;
    ++presents_;
    std::function<void()> notify;
    if (fresh && watched_.load(std::memory_order_acquire)) notify = Mirror();
    if (notify) notify();
    WaitForVerticalBlank(sync);
    return S_OK;
  }

  // Copies the shown buffer into the mailbox (the presenting thread, the
  // device's lock held); returns the watcher's notify.
  std::function<void()> Mirror() {
    if (!dev_->Immediate()) return {};
    ID3D11DeviceContext* ctx = AsInterface(dev_->Immediate());
    D3D11_TEXTURE2D_DESC d{};
    if (mirrorStaging_) mirrorStaging_->GetDesc(&d);
    if (!mirrorStaging_ || d.Width != desc_.Width || d.Height != desc_.Height || d.Format != desc_.Format) {
      D3D11_TEXTURE2D_DESC sd{};
      front_->GetDesc(&sd);
      sd.Usage = D3D11_USAGE_STAGING;
      sd.BindFlags = 0;
      sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      mirrorStaging_.Reset();
      if (FAILED(dev_->CreateTexture2D(&sd, nullptr, mirrorStaging_.GetAddressOf()))) return {};
    }
    ctx->CopyResource(mirrorStaging_.Get(), front_.Get());
    D3D11_MAPPED_SUBRESOURCE m{};
    if (FAILED(ctx->Map(mirrorStaging_.Get(), 0, D3D11_MAP_READ, 0, &m))) return {};
    const std::size_t row = std::size_t(desc_.Width) * 4;
    spare_.resize(row * desc_.Height);
    for (UINT y = 0; y < desc_.Height; ++y)
      std::memcpy(spare_.data() + y * row, static_cast<const std::uint8_t*>(m.pData) + std::size_t(y) * m.RowPitch, row);
    ctx->Unmap(mirrorStaging_.Get(), 0);
    std::lock_guard<std::mutex> g(mailboxM_);
    mailbox_.bgra.swap(spare_);
    mailbox_.width = desc_.Width;
    mailbox_.height = desc_.Height;
    mailbox_.premultiplied = desc_.AlphaMode == DXGI_ALPHA_MODE_PREMULTIPLIED;
    mailbox_.matrix = matrix_;
    mailbox_.presents = presents_;
    mailboxSeq_.store(presents_, std::memory_order_release);
    return notify_;
  }

  // A panel has no display of its own: a sync interval of N waits for the Nth
  // blank of a 60 Hz clock after the previous present, as a flip chain would
  // block, so a render loop that presents with sync 1 is paced and does not
  // spin. Interval 0 returns at once.
  void WaitForVerticalBlank(UINT sync) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPeriod = std::chrono::nanoseconds(16'666'667);
    const auto now = Clock::now();
    if (sync == 0) {
      nextBlank_ = now;
      return;
    }
    auto due = nextBlank_ + kPeriod * (sync - 1);
    if (due <= now) {
      // Late (or the first present): the next blank is one period from now.
      nextBlank_ = now + kPeriod;
      return;
    }
    std::this_thread::sleep_until(due);
    nextBlank_ = due + kPeriod;
  }
  HRESULT GetBuffer(UINT index, REFIID iid, void** surface) override {
    if (!surface) return E_INVALIDARG;
    *surface = nullptr;
    if (index >= desc_.BufferCount) return DXGI_ERROR_INVALID_CALL;
    return back_->QueryInterface(iid, surface);
  }
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override {
    if (dev_->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
    // Every reference to the buffers must be gone, as with a real swap chain.
    back_->AddRef();
    ULONG refs = back_->Release();
    if (refs > 1) return DXGI_ERROR_INVALID_CALL;
    if (count > 16) return DXGI_ERROR_INVALID_CALL;
    DXGI_SWAP_CHAIN_DESC1 old = desc_;
    if (count) desc_.BufferCount = count;
    if (width) desc_.Width = width;
    if (height) desc_.Height = height;
    if (format != DXGI_FORMAT_UNKNOWN) desc_.Format = format;
    desc_.Flags = flags;
    HRESULT hr = Build();
    if (FAILED(hr)) desc_ = old;
    return hr;
  }
  HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = desc_;
    return S_OK;
  }
  HRESULT SetRotation(DXGI_MODE_ROTATION r) override {
    if (r != DXGI_MODE_ROTATION_IDENTITY && r != DXGI_MODE_ROTATION_UNSPECIFIED) return DXGI_ERROR_UNSUPPORTED;
    return S_OK;
  }
  HRESULT GetRotation(DXGI_MODE_ROTATION* r) override {
    if (!r) return E_INVALIDARG;
    *r = DXGI_MODE_ROTATION_IDENTITY;
    return S_OK;
  }
  HRESULT SetMatrixTransform(const DXGI_MATRIX_3X2_F* m) override {
    if (!m) return E_INVALIDARG;
    // Only scale and translation, as for a panel.
    if (m->_12 != 0 || m->_21 != 0 || m->_11 <= 0 || m->_22 <= 0) return DXGI_ERROR_INVALID_CALL;
    matrix_ = *m;
    return S_OK;
  }
  HRESULT GetMatrixTransform(DXGI_MATRIX_3X2_F* m) override {
    if (!m) return E_INVALIDARG;
    *m = matrix_;
    return S_OK;
  }

  vp::ComPtr<GlDevice> dev_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  DXGI_MATRIX_3X2_F matrix_;
  vp::ComPtr<ID3D11Texture2D> back_, front_;
  bool presented_ = false;
  std::uint64_t shownWrites_ = kUnknownWriteCount;  // the back buffer's write count at the last copy
  std::uint64_t presents_ = 0;
  std::chrono::steady_clock::time_point nextBlank_{};
  // The mailbox of a watched panel: its newest shown frame as pixels.
  std::atomic<bool> watched_{false};
  vp::ComPtr<ID3D11Texture2D> mirrorStaging_;  // presenting thread only
  std::vector<std::uint8_t> spare_;            // presenting thread only
  std::mutex mailboxM_;
  PanelPixels mailbox_;
  std::function<void()> notify_;
  std::atomic<std::uint64_t> mailboxSeq_{0};
};

}  // namespace

HRESULT CreateSwapChainForDevice(GlDevice* d, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGISwapChain1** out) {
  if (desc->Width == 0 || desc->Height == 0 || desc->BufferCount < 2 || desc->SampleDesc.Count != 1 ||
      (desc->Format != DXGI_FORMAT_B8G8R8A8_UNORM && desc->Format != DXGI_FORMAT_R8G8B8A8_UNORM) ||
      (desc->SwapEffect != DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL && desc->SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD))
    return DXGI_ERROR_INVALID_CALL;
  if (d->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  vp::ComPtr<GlSwapChain> sc;
  sc.Attach(new GlSwapChain(d, *desc));
  HRESULT hr = sc->Build();
  if (FAILED(hr)) return hr;
  *out = sc.Detach();
  return S_OK;
}

bool PanelFrame(IDXGISwapChain1* chain, PanelInfo* info) {
  auto* sc = dynamic_cast<GlSwapChain*>(chain);
  if (!sc || !sc->presented_) return false;
  info->texture = sc->front_.Get();
  info->width = sc->desc_.Width;
  info->height = sc->desc_.Height;
  info->premultiplied = sc->desc_.AlphaMode == DXGI_ALPHA_MODE_PREMULTIPLIED;
  info->matrix = sc->matrix_;
  info->presents = sc->presents_;
  return true;
}

void WatchPanel(IDXGISwapChain1* chain, std::function<void()> notify) {
  auto* sc = dynamic_cast<GlSwapChain*>(chain);
  if (!sc) return;
  const bool on = static_cast<bool>(notify);
  {
    std::lock_guard<std::mutex> g(sc->mailboxM_);
    sc->notify_ = std::move(notify);
    if (!on) {
      sc->mailbox_ = PanelPixels{};
      sc->mailboxSeq_ = 0;
    }
  }
  sc->watched_.store(on, std::memory_order_release);
  if (!on) {
    sc->mirrorStaging_.Reset();
    sc->spare_ = {};
    return;
  }
  // A frame shown before the watch began goes into the mailbox now.
  if (sc->presented_ && !sc->dev_->Removed()) {
    GlDevice::Scope s(sc->dev_.Get());
    if (s.Ok()) sc->Mirror();
  }
}

std::uint64_t PanelPixelsPresented(IDXGISwapChain1* chain) {
  auto* sc = dynamic_cast<GlSwapChain*>(chain);
  return sc ? sc->mailboxSeq_.load(std::memory_order_acquire) : 0;
}

bool TakePanelPixels(IDXGISwapChain1* chain, std::uint64_t seen, PanelPixels* out) {
  auto* sc = dynamic_cast<GlSwapChain*>(chain);
  if (!sc || !out || sc->mailboxSeq_.load(std::memory_order_acquire) == seen) return false;
  std::lock_guard<std::mutex> g(sc->mailboxM_);
  if (sc->mailbox_.presents == 0 || sc->mailbox_.presents == seen || sc->mailbox_.bgra.empty()) return false;
  out->bgra.swap(sc->mailbox_.bgra);
  out->width = sc->mailbox_.width;
  out->height = sc->mailbox_.height;
  out->premultiplied = sc->mailbox_.premultiplied;
  out->matrix = sc->mailbox_.matrix;
  out->presents = sc->mailbox_.presents;
  // The mailbox keeps the caller's old buffer for a later Present to reuse.
  return true;
}

}  // namespace vp::gfx
