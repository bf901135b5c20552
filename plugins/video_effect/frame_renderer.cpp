// The graphics side of the video effect: the device (the pipeline's or a
// software one of our own), the three frame textures made on demand and the
// CInvertModule that draws the passes.
#include "plugins/video_effect/frame_renderer.h"

#include <cstring>
#include <new>

#include "platform/gfx/d3d11.h"
#include "plugins/video_effect/invert_module.h"
#include "plugins/video_effect/texture_lock.h"

namespace vp::ve {

namespace {

// Copies rowBytes of each row and leaves any padding alone, as the two pitches may differ. They
// are signed, so a negative pitch walks upwards in memory from the first row.
void CopyRows(std::uint8_t* dst, std::ptrdiff_t dstPitch, const std::uint8_t* src, std::ptrdiff_t srcPitch,
              std::size_t rowBytes, std::uint32_t rows) {
  for (std::uint32_t y = 0; y < rows; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, rowBytes);
}

// Draws one frame at a time through module_, from and to either textures or CPU rows. A device
// comes first, from CreateOwnDevice or AdoptDevice, then InitializeModule sets the size, then
// Render; without a device or with a zero size Render gives MF_E_NOT_INITIALIZED. device_ and
// context_ are set and dropped together, and the three textures belong to that device and size.
class D3D11FrameRenderer final : public FrameRenderer {
 public:
  ~D3D11FrameRenderer() override {
    module_.AttachParams(nullptr);
    ReleaseDevice();
  }

  const IID& DeviceIid() const override { return ID3D11Device::Iid; }
  const IID& TextureIid() const override { return ID3D11Texture2D::Iid; }

  HRESULT CreateOwnDevice() override {
    // The old device goes first, so a failure below leaves none at all. WARP is Direct3D's
    // software rasteriser and needs no graphics hardware.
    ReleaseDevice();
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                        D3D_FEATURE_LEVEL_10_0};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 4, D3D11_SDK_VERSION,
                                   device_.GetAddressOf(), nullptr, context_.GetAddressOf());
    if (FAILED(hr) || !device_ || !context_) {
      ReleaseDevice();
      return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
  }

  HRESULT AdoptDevice(IUnknown* device) override {
    // The current device is dropped even when the new one is null or unusable. On success device_
    // and context_ hold references of their own, apart from the caller's.
    ReleaseDevice();
    if (!device) return E_POINTER;
    HRESULT hr = device->QueryInterface(ID3D11Device::Iid, reinterpret_cast<void**>(device_.GetAddressOf()));
    if (FAILED(hr) || !device_) {
      ReleaseDevice();
      return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    device_->GetImmediateContext(context_.GetAddressOf());
    if (!context_) {
      ReleaseDevice();
      return E_FAIL;
    }
    return S_OK;
  }

  bool HasDevice() const override { return device_ != nullptr; }

  void ReleaseDevice() override {
    // The module's resources and the textures go before the context and device they came from.
    // width_ and height_ stay, so after a device change a non-zero size does not mean that
    // InitializeModule has run for the new device.
    module_.ReleaseDeviceResources();
    uploadTexture_ = nullptr;
    targetTexture_ = nullptr;
    stagingTexture_ = nullptr;
    context_ = nullptr;
    device_ = nullptr;
  }

  HRESULT InitializeModule(std::uint32_t width, std::uint32_t height) override {
    if (!device_) return MF_E_NOT_INITIALIZED;
    // Textures of the old size would not fit the new frame; cleared here, they are made again by
    // the next Render that needs them.
    if (width != width_ || height != height_) {
      uploadTexture_ = nullptr;
      targetTexture_ = nullptr;
      stagingTexture_ = nullptr;
    }
    width_ = width;
    height_ = height;
    return module_.Initialize(device_.Get(), width, height);
  }

  void AttachParams(VideoEffectParams* params) override { module_.AttachParams(params); }

  bool IsOwnTexture(IUnknown* resource) const override {
    if (!resource || !device_) return false;
    vp::ComPtr<ID3D11Texture2D> tex;
    if (FAILED(resource->QueryInterface(ID3D11Texture2D::Iid, reinterpret_cast<void**>(tex.GetAddressOf()))) ||
        !tex)
      return false;
    vp::ComPtr<ID3D11Device> owner;
    tex->GetDevice(owner.GetAddressOf());
    // Compares devices by pointer, since a texture can be used only with the device that created
    // it.
    return owner.Get() == device_.Get();
  }

  HRESULT Render(const FrameSurface& input, const FrameSurface& output, std::int64_t sampleTime) override {
    if (!device_ || !context_) return MF_E_NOT_INITIALIZED;
    if (width_ == 0 || height_ == 0) return MF_E_NOT_INITIALIZED;
    const std::size_t rowBytes = std::size_t(width_) * 4;
    HRESULT hr;

    // Input: the caller's texture, or the CPU rows uploaded into ours.
    vp::ComPtr<ID3D11Texture2D> in;
    UINT inSub = 0;
    if (input.texture) {
      if (FAILED(hr = input.texture->QueryInterface(ID3D11Texture2D::Iid, reinterpret_cast<void**>(in.GetAddressOf()))))
        return hr;
      inSub = input.subresource;
    } else {
      if (!input.scanline0) return E_POINTER;
      if (!uploadTexture_) {
        D3D11_TEXTURE2D_DESC d = FrameDesc();
        // Dynamic usage with CPU write access is what lets Map with WRITE_DISCARD fill the texture
        // on each frame.
        d.Usage = D3D11_USAGE_DYNAMIC;
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        if (FAILED(hr = device_->CreateTexture2D(&d, nullptr, uploadTexture_.GetAddressOf()))) return hr;
      }
      TextureLock lock(context_.Get(), uploadTexture_.Get());
      // WRITE_DISCARD drops the old contents, so there is no wait for an earlier draw that still
      // reads them.
      if (FAILED(hr = lock.Map(D3D11_MAP_WRITE_DISCARD))) return hr;
      CopyRows(lock.Data(), lock.RowPitch(), input.scanline0, input.pitch, rowBytes, height_);
      // Must be unmapped before module_.Render, as the GPU cannot use a mapped texture.
      lock.Unmap();
      in = uploadTexture_;
    }

    // Output: the caller's texture, or our render target read back afterwards.
    vp::ComPtr<ID3D11Texture2D> out;
    UINT outSub = 0;
    if (output.texture) {
      if (FAILED(hr = output.texture->QueryInterface(ID3D11Texture2D::Iid,
                                                     reinterpret_cast<void**>(out.GetAddressOf()))))
        return hr;
      outSub = output.subresource;
    } else {
      if (!output.scanline0) return E_POINTER;
      if (!targetTexture_) {
        D3D11_TEXTURE2D_DESC d = FrameDesc();
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        if (FAILED(hr = device_->CreateTexture2D(&d, nullptr, targetTexture_.GetAddressOf()))) return hr;
      }
      out = targetTexture_;
    }

    if (FAILED(hr = module_.Render(device_.Get(), in.Get(), inSub, out.Get(), outSub, sampleTime))) return hr;

    if (!output.texture) {
      // The render target has no CPU access, so the result is read through a staging copy.
      // CopyResource needs equal size and format, which FrameDesc gives both textures.
      if (!stagingTexture_) {
        D3D11_TEXTURE2D_DESC d = FrameDesc();
        d.Usage = D3D11_USAGE_STAGING;
        d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        if (FAILED(hr = device_->CreateTexture2D(&d, nullptr, stagingTexture_.GetAddressOf()))) return hr;
      }
      context_->CopyResource(stagingTexture_.Get(), targetTexture_.Get());
      TextureLock lock(context_.Get(), stagingTexture_.Get());
      // Waits until the GPU has finished the copy, so the rows read below hold the finished frame.
      if (FAILED(hr = lock.Map(D3D11_MAP_READ))) return hr;
      CopyRows(output.scanline0, output.pitch, lock.Data(), lock.RowPitch(), rowBytes, height_);
    }
    return S_OK;
  }

 private:
  D3D11_TEXTURE2D_DESC FrameDesc() const {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = width_;
    d.Height = height_;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    return d;
  }

  vp::ComPtr<ID3D11Device> device_;
  vp::ComPtr<ID3D11DeviceContext> context_;
  vp::ComPtr<ID3D11Texture2D> uploadTexture_, targetTexture_, stagingTexture_;
  std::uint32_t width_ = 0, height_ = 0;
  CInvertModule module_;
};

}  // namespace

std::unique_ptr<FrameRenderer> CreateFrameRenderer() noexcept {
  // Gives null when out of memory, which the caller must check for.
  return std::unique_ptr<FrameRenderer>(new (std::nothrow) D3D11FrameRenderer());
}

}  // namespace vp::ve
