// Textures, texture arrays, GPU buffers and vertex declarations of the driver.
#include <algorithm>

#include "engine/driver/d3d11_driver.h"

namespace irr::video {
namespace {

// The mapping is by memory layout: a 32-bit A8R8G8B8 value lies in memory as B, G, R, A on a
// little-endian machine, which is what B8G8R8A8 describes. ECF_R8G8B8 has no 24-bit counterpart
// here, so it is widened to the same 32-bit format. UNKNOWN tells the callers to keep the format
// they had chosen.
DXGI_FORMAT DxgiOf(ECOLOR_FORMAT f) {
  switch (f) {
    case ECF_A1R5G5B5: return DXGI_FORMAT_B5G5R5A1_UNORM;
    case ECF_R5G6B5: return DXGI_FORMAT_B5G6R5_UNORM;
    case ECF_R8G8B8:
    case ECF_A8R8G8B8: return DXGI_FORMAT_B8G8R8A8_UNORM;
    case ECF_R16F: return DXGI_FORMAT_R16_FLOAT;
    case ECF_G16R16F: return DXGI_FORMAT_R16G16_FLOAT;
    case ECF_A16B16G16R16F: return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case ECF_R32F: return DXGI_FORMAT_R32_FLOAT;
    case ECF_G32R32F: return DXGI_FORMAT_R32G32_FLOAT;
    case ECF_A32B32G32R32F: return DXGI_FORMAT_R32G32B32A32_FLOAT;
    default: return DXGI_FORMAT_UNKNOWN;
  }
}

// This is not an exact inverse of DxgiOf: both byte orders and their sRGB forms fold into
// ECF_A8R8G8B8, and a format that is not listed comes back as ECF_A1R5G5B5 rather than as an
// unknown value.
ECOLOR_FORMAT ColorOf(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_B5G6R5_UNORM: return ECF_R5G6B5;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return ECF_A8R8G8B8;
    case DXGI_FORMAT_R16_FLOAT: return ECF_R16F;
    case DXGI_FORMAT_R16G16_FLOAT: return ECF_G16R16F;
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return ECF_A16B16G16R16F;
    case DXGI_FORMAT_R32_FLOAT: return ECF_R32F;
    case DXGI_FORMAT_R32G32_FLOAT: return ECF_G32R32F;
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return ECF_A32B32G32R32F;
    default: return ECF_A1R5G5B5;
  }
}

// Formats without an sRGB twin pass through unchanged, so a float format such as R16_FLOAT can be
// handed in without a check.
DXGI_FORMAT SrgbOf(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UINT: return DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS: return DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
    default: return f;
  }
}

// Gives bytes per pixel for the formats DxgiOf can produce. Anything not listed counts as 4, so a
// new format of another size needs its own case here or the pitch_ derived from it will be off.
UINT BytesOf(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_R16_FLOAT: return 2;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R32G32_FLOAT: return 8;
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return 16;
    default: return 4;
  }
}

// Takes the pointer by reference and nulls it, so releasing the same member twice is harmless and
// later null checks see that the object is gone.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// --- textures ------------------------------------------------------------------
CD3D11Texture::CD3D11Texture(CD3D11Driver* driver, IImage* image, const io::path& name)
    : ITextureExt(name), driver_(driver) {
  // Returning early leaves texture_ unset. The object still exists, and lock, copyTo, resize and
  // the capture test texture_ before they use it.
  if (!image || !driver->device()) return;
  imageSize_ = textureSize_ = image->getDimension();
  srgb_ = !driver->getTextureCreationFlag(ETCF_NO_GAMMA_CORRECTION);
  const core::dimension2du max = driver->getMaxTextureSize();
  // Only the texture is limited to the device maximum; imageSize_ keeps the source size. With a
  // limit of 8192, a 10000x500 image gives a texture of 8192x500, and copyToScaling below shrinks
  // the pixels to fit.
  textureSize_.Width = std::min(textureSize_.Width, max.Width);
  textureSize_.Height = std::min(textureSize_.Height, max.Height);
  dxgiFormat_ = DXGI_FORMAT_B8G8R8A8_UNORM;
  const bool quality = driver->getTextureCreationFlag(ETCF_OPTIMIZED_FOR_QUALITY) &&
                       !driver->getTextureCreationFlag(ETCF_ALWAYS_16_BIT) &&
                       !driver->getTextureCreationFlag(ETCF_ALWAYS_32_BIT) &&
                       !driver->getTextureCreationFlag(ETCF_OPTIMIZED_FOR_SPEED);
  if (quality) {
    DXGI_FORMAT f = DxgiOf(image->getColorFormat());
    // The comparison relies on the order of the ECOLOR_FORMAT values, with the float formats
    // starting at ECF_R16F. A 16-bit colour image fails it and stays in 32-bit BGRA even when
    // quality is asked for.
    if (image->getColorFormat() >= ECF_R16F && f != DXGI_FORMAT_UNKNOWN) dxgiFormat_ = f;
  }
  if (srgb_) dxgiFormat_ = SrgbOf(dxgiFormat_);
  UINT support = 0;
  driver->device()->CheckFormatSupport(dxgiFormat_, &support);
  hasMips_ = driver->getTextureCreationFlag(ETCF_CREATE_MIP_MAPS);
  // Three things must agree: mips were requested, the driver offers automatic updates, and this
  // very format supports generation. The support bits are therefore queried after the sRGB step
  // has settled the final format.
  autoMips_ = hasMips_ && driver->queryFeature(EVDF_MIP_MAP_AUTO_UPDATE) && (support & D3D11_FORMAT_SUPPORT_MIP_AUTOGEN);
  D3D11_TEXTURE2D_DESC d{};
  d.Width = textureSize_.Width;
  d.Height = textureSize_.Height;
  d.Format = dxgiFormat_;
  if (hasMips_) {
    // GenerateMips requires a texture that is bindable both as shader resource and as render
    // target, so a mipmapped texture carries the target flag although nobody asked to draw into
    // it. As a result isRenderTarget_ becomes true for it in createViews.
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    if (support & D3D11_FORMAT_SUPPORT_MIP_AUTOGEN) {
      d.MipLevels = 0;
      d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
    }
  } else {
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (driver->getTextureCreationFlag(ETCF_RENDER_TARGET_BINDABLE)) d.BindFlags |= D3D11_BIND_RENDER_TARGET;
  }
  if (FAILED(driver->device()->CreateTexture2D(&d, nullptr, &texture_))) return;
  // Must run before the lock below: it fills mipLevels_, which lock checks, and colorFormat_,
  // which the copy converts to. A target view is made only for a bindable texture without mips.
  createViews(!hasMips_ && (d.BindFlags & D3D11_BIND_RENDER_TARGET));
  pitch_ = textureSize_.Width * BytesOf(dxgiFormat_);
  if (void* p = lock(ETLM_READ_WRITE, 0)) {
    // pitch_ is read after lock has replaced it with the row pitch of the mapped memory, which may
    // be wider than width times pixel size. Using the value computed above could skew the rows.
    image->copyToScaling(p, textureSize_.Width, textureSize_.Height, colorFormat_, pitch_);
    unlock();
  }
  // The upload filled level 0 only, so the smaller levels are built from it once unlock has copied
  // the pixels to the GPU texture.
  regenerateMipMapLevels();
}

CD3D11Texture::CD3D11Texture(CD3D11Driver* driver, const core::dimension2d<u32>& size, const io::path& name,
                             ECOLOR_FORMAT format, u32 sampleCount, u32 sampleQuality, u32 arraySize)
    : ITextureExt(name), driver_(driver) {
  textureSize_ = imageSize_ = size;
  hasMips_ = driver->getTextureCreationFlag(ETCF_CREATE_MIP_MAPS);
  if (driver->getTextureCreationFlag(ETCF_NO_GAMMA_CORRECTION)) {
    dxgiFormat_ = DXGI_FORMAT_B8G8R8A8_UNORM;
  } else {
    srgb_ = true;
    dxgiFormat_ = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
  }
  const core::dimension2du max = driver->getMaxTextureSize();
  textureSize_.Width = std::min(textureSize_.Width, max.Width);
  textureSize_.Height = std::min(textureSize_.Height, max.Height);
  // A format named by the caller wins over the gamma choice made above: ECF_R32F gives R32_FLOAT
  // whichever flag is set. ECF_UNKNOWN, or a format DxgiOf cannot map, keeps the 32-bit default.
  if (format != ECF_UNKNOWN && DxgiOf(format) != DXGI_FORMAT_UNKNOWN) dxgiFormat_ = DxgiOf(format);
  arraySize_ = std::max(1u, arraySize);
  sampleCount_ = std::max(1u, sampleCount);
  sampleQuality_ = sampleQuality;
  UINT support = 0;
  driver->device()->CheckFormatSupport(dxgiFormat_, &support);
  autoMips_ = hasMips_ && driver->queryFeature(EVDF_MIP_MAP_AUTO_UPDATE) && (support & D3D11_FORMAT_SUPPORT_MIP_AUTOGEN);
  D3D11_TEXTURE2D_DESC d{};
  d.Width = textureSize_.Width;
  d.Height = textureSize_.Height;
  d.Format = dxgiFormat_;
  d.ArraySize = arraySize_;
  d.SampleDesc = {sampleCount_, sampleQuality_};
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  // Direct3D 11 does not allow a multisampled texture to have a mip chain, so the chain is
  // requested for a sample count of 1 only, and autoMips_ is switched off below for the rest.
  if (hasMips_ && (support & D3D11_FORMAT_SUPPORT_MIP_AUTOGEN) && sampleCount_ == 1) {
    d.MipLevels = 0;
    d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
  }
  if (sampleCount_ > 1) autoMips_ = false;
  if (FAILED(driver->device()->CreateTexture2D(&d, nullptr, &texture_))) return;
  createViews(true);
}

// Wraps a texture made elsewhere. The added reference is this object's own, and release gives it
// back, so the caller keeps and must still release its reference. Size, format and flags are all
// read from the texture by createViews.
CD3D11Texture::CD3D11Texture(CD3D11Driver* driver, const io::path& name, ID3D11Texture2D* texture,
                             bool makeRenderTargetView)
    : ITextureExt(name), driver_(driver), texture_(texture) {
  if (!texture_) return;
  texture_->AddRef();
  createViews(makeRenderTargetView);
  imageSize_ = textureSize_;
}

CD3D11Texture::~CD3D11Texture() {
  release();
  SafeRelease(staging_);
}

// Views go before the texture they refer to. The staging copy is left alone here, so a caller that
// replaces the texture must release staging_ itself, as resize and the destructor do.
void CD3D11Texture::release() {
  SafeRelease(rtv_);
  SafeRelease(srv_);
  SafeRelease(texture_);
}

// Takes the members from the description of the real texture instead of from the request, because
// the two can differ: a request for 0 mip levels is reported back as the full chain, 9 levels for
// 256x256. Precondition: texture_ is not null.
void CD3D11Texture::createViews(bool makeRenderTargetView) {
  D3D11_TEXTURE2D_DESC d;
  texture_->GetDesc(&d);
  dxgiFormat_ = d.Format;
  colorFormat_ = ColorOf(d.Format);
  mipLevels_ = d.MipLevels;
  textureSize_ = core::dimension2d<u32>(d.Width, d.Height);
  arraySize_ = d.ArraySize;
  sampleCount_ = d.SampleDesc.Count;
  isRenderTarget_ = (d.BindFlags & D3D11_BIND_RENDER_TARGET) != 0;
  pitch_ = d.Width * BytesOf(d.Format);
  ID3D11Device* dev = driver_->device();
  if (isRenderTarget_ && makeRenderTargetView) {
    SafeRelease(rtv_);
    if (SUCCEEDED(dev->CreateRenderTargetView(texture_, nullptr, &rtv_))) {
      const FLOAT clear[4] = {0, 0, 0, 0};
      // Making the target view also wipes the texture to transparent black. Wrapping a texture
      // that already holds a picture with makeRenderTargetView set therefore loses that picture.
      driver_->context()->ClearRenderTargetView(rtv_, clear);
    }
  }
  SafeRelease(srv_);
  if (d.BindFlags & D3D11_BIND_SHADER_RESOURCE) dev->CreateShaderResourceView(texture_, nullptr, &srv_);
}

// One lock at a time: a second call before unlock returns null, as do a level outside the chain
// and a multisampled texture, which cannot be mapped. The level is used directly as subresource
// index, so in an array this reaches slice 0.
void* CD3D11Texture::lock(E_TEXTURE_LOCK_MODE mode, u32 mipLevel) {
  if (!texture_ || locked_ || mipLevel >= mipLevels_ || sampleCount_ > 1) return nullptr;
  ID3D11DeviceContext* ctx = driver_->context();
  // The staging copy is made at the first lock and kept for later ones. It takes over size,
  // format, mip count and array size, since CopyResource demands matching resources, and drops the
  // bind and misc flags that a staging resource may not have.
  if (!staging_) {
    D3D11_TEXTURE2D_DESC d;
    texture_->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    d.MiscFlags = 0;
    if (FAILED(driver_->device()->CreateTexture2D(&d, nullptr, &staging_))) return nullptr;
  }
  // Every lock refreshes the copy, so pixels the GPU drew since are seen.
  ctx->CopyResource(staging_, texture_);
  lockMap_ = mode == ETLM_READ_ONLY ? D3D11_MAP_READ : D3D11_MAP_READ_WRITE;
  lockedSub_ = mipLevel;
  D3D11_MAPPED_SUBRESOURCE m{};
  // Mapping waits until the GPU has finished the copy queued just before, so locking in the middle
  // of a frame can stall. On failure locked_ stays false and no unlock is due.
  if (FAILED(ctx->Map(staging_, lockedSub_, lockMap_, 0, &m))) return nullptr;
  pitch_ = m.RowPitch;
  locked_ = true;
  return m.pData;
}

// The copy back follows Unmap because a mapped resource may not be used by the GPU. It covers the
// whole resource, so anything drawn into the texture between lock and unlock is overwritten. The
// mip chain is not rebuilt here; call regenerateMipMapLevels for that.
void CD3D11Texture::unlock() {
  if (!locked_) return;
  ID3D11DeviceContext* ctx = driver_->context();
  ctx->Unmap(staging_, lockedSub_);
  locked_ = false;
  if (lockMap_ != D3D11_MAP_READ) ctx->CopyResource(texture_, staging_);
}

void CD3D11Texture::regenerateMipMapLevels(void*) {
  if (srv_ && autoMips_ && hasMips_) driver_->context()->GenerateMips(srv_);
}

// The driver type is the sole test before the static casts, so a texture that reports
// EDT_DIRECT3D11 has to be a CD3D11Texture.
static CD3D11Texture* AsOurs(ITexture* t) {
  return t && t->getDriverType() == EDT_DIRECT3D11 ? static_cast<CD3D11Texture*>(static_cast<ITextureExt*>(t))
                                                   : nullptr;
}

// Copies pixels of level 0 without scaling. The result is true even when the target is null or
// belongs to another driver and nothing was copied, so it does not tell whether pixels moved.
bool CD3D11Texture::copyRegionTo(ITexture* target, const core::position2di& pos, const core::recti& source) {
  CD3D11Texture* t = AsOurs(target);
  if (!t || !t->texture_ || !texture_) return true;
  // Right and bottom are exclusive, and a 2D texture has the depth range 0 to 1. Negative corners
  // are raised to 0 before the cast, since -8 as UINT would be a huge offset: a source from (-8,0)
  // to (56,64) becomes (0,0) to (56,64).
  D3D11_BOX box{UINT(std::max(0, source.UpperLeftCorner.X)), UINT(std::max(0, source.UpperLeftCorner.Y)), 0,
                UINT(std::max(0, source.LowerRightCorner.X)), UINT(std::max(0, source.LowerRightCorner.Y)), 1};
  driver_->context()->CopySubresourceRegion(t->texture_, 0, UINT(std::max(0, pos.X)), UINT(std::max(0, pos.Y)), 0,
                                            texture_, 0, &box);
  return true;
}

bool CD3D11Texture::copyTo(ITexture* target) {
  CD3D11Texture* t = AsOurs(target);
  if (!t || !t->texture_ || !texture_) return true;
  driver_->context()->CopySubresourceRegion(t->texture_, 0, 0, 0, 0, texture_, 0, nullptr);
  return true;
}

// The copy gets the clamped texture size, not the size of the source image, and level 0 of the
// pixels. Textures with mips made from an image take the render target branch too, as they carry
// that bind flag.
ITexture* CD3D11Texture::clone(const io::path& name) {
  ITexture* copy = isRenderTarget_
                       ? driver_->addRenderTargetTexture(textureSize_, name, ECF_UNKNOWN, 1, 0, 1)
                       : driver_->addTexture(textureSize_, name, ECF_A8R8G8B8);
  if (copy) copyTo(copy);
  return copy;
}

// Does nothing for a texture without a target view, which includes a mipmapped one loaded from an
// image. Channels go from 0..255 to 0..1 in the order red, green, blue, alpha, so 51 becomes 0.2.
void CD3D11Texture::clear(SColor color) {
  if (!rtv_) return;
  const FLOAT c[4] = {color.getRed() / 255.f, color.getGreen() / 255.f, color.getBlue() / 255.f,
                      color.getAlpha() / 255.f};
  driver_->context()->ClearRenderTargetView(rtv_, c);
}

void CD3D11Texture::resize(u32 width, u32 height) {
  // Both sizes must match before the call is skipped, because they differ after an image was
  // limited to the device maximum.
  if (!texture_ || (imageSize_ == core::dimension2d<u32>(width, height) &&
                    textureSize_ == core::dimension2d<u32>(width, height)))
    return;
  D3D11_TEXTURE2D_DESC d;
  texture_->GetDesc(&d);
  d.Width = width;
  d.Height = height;
  ID3D11Texture2D* fresh = nullptr;
  // The new texture is created before the old one is released, so a failure leaves this object
  // usable at its old size.
  if (FAILED(driver_->device()->CreateTexture2D(&d, nullptr, &fresh))) return;
  const bool hadRtv = rtv_ != nullptr;
  release();
  // The staging copy has the old dimensions and would not match in CopyResource; the next lock
  // makes a fresh one. Pixels are not carried over, and view pointers fetched before the resize
  // must be fetched again.
  SafeRelease(staging_);
  texture_ = fresh;
  createViews(hadRtv);
  imageSize_ = textureSize_;
}

// The output is reset first, so a failure leaves it empty. Fails for formats that do not map to
// ECF_A8R8G8B8, and whenever lock refuses, for instance while the texture is already locked or
// when it is multisampled.
HRESULT CD3D11Texture::CaptureBgra(CapturedImage& out) {
  out = CapturedImage{};
  if (!texture_ || ColorOf(dxgiFormat_) != ECF_A8R8G8B8) return E_FAIL;
  auto* p = static_cast<const u8*>(lock(ETLM_READ_ONLY, 0));
  if (!p) return E_FAIL;
  out.width = textureSize_.Width;
  out.height = textureSize_.Height;
  out.bgra.resize(size_t(out.width) * out.height * 4);
  // Rows are copied one by one to drop the padding of the mapped memory. At a width of 3 the
  // output rows start at 0, 12 and 24, while the source rows start at multiples of pitch_.
  for (u32 y = 0; y < out.height; ++y)
    std::memcpy(out.bgra.data() + size_t(y) * out.width * 4, p + size_t(y) * pitch_, size_t(out.width) * 4);
  unlock();
  return S_OK;
}

// Fills one slice per image and makes a view over them. The first image that is not null sets the
// size, and a list of nulls alone fails. The caller owns what lands in the two slots; if the view
// fails, the texture stays in its slot.
bool CD3D11Driver::createTextureArray(IImage* const* images, u32 count, u32, u32, bool srgb,
                                      ID3D11Texture2D** textureSlot, ID3D11ShaderResourceView** viewSlot) {
  if (!device_ || !images || count == 0 || !textureSlot || !viewSlot) return false;
  IImage* first = nullptr;
  for (u32 i = 0; i < count && !first; ++i) first = images[i];
  if (!first) return false;
  // An array already in the slot is reused with its own size, slice count and format, so srgb and
  // the image size matter only when a new one is made. It must have 4 bytes per pixel to fit the
  // slice buffer below.
  if (!*textureSlot) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = first->getDimension().Width;
    d.Height = first->getDimension().Height;
    d.ArraySize = count;
    d.Format = srgb ? DXGI_FORMAT_B8G8R8A8_UNORM_SRGB : DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device_->CreateTexture2D(&d, nullptr, textureSlot))) return false;
  }
  D3D11_TEXTURE2D_DESC d;
  (*textureSlot)->GetDesc(&d);
  std::vector<u8> slice(size_t(d.Width) * d.Height * 4);
  for (u32 i = 0; i < count && i < d.ArraySize; ++i) {
    // Every slice is the array's size: an image of another size is scaled to
    // it, a missing image leaves the slice cleared.
    std::fill(slice.begin(), slice.end(), 0);
    if (images[i]) images[i]->copyToScaling(slice.data(), d.Width, d.Height, ECF_A8R8G8B8, d.Width * 4);
    // Subresources are numbered slice by slice with all levels of one slice together, so level 0
    // of slice i is i * MipLevels: with 3 levels, slice 2 starts at index 6.
    context_->UpdateSubresource(*textureSlot, i * d.MipLevels, nullptr, slice.data(), d.Width * 4, 0);
  }
  SafeRelease(*viewSlot);
  D3D11_SHADER_RESOURCE_VIEW_DESC v{};
  v.Format = d.Format;
  // The array dimension is named explicitly, so a single image also yields an array view.
  v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
  v.Texture2DArray = {0, 1, 0, d.ArraySize};
  return SUCCEEDED(device_->CreateShaderResourceView(*textureSlot, &v, viewSlot));
}

// --- hardware buffers ------------------------------------------------------------
CD3D11HardwareBuffer::CD3D11HardwareBuffer(CD3D11Driver* driver, u32 type, u32 access, u32 size, u32 elementSize,
                                           const void* data)
    : driver_(driver), size_(size), type_(type), access_(access), elementSize_(elementSize) {
  ID3D11Device* dev = driver->device();
  // Failure is reported by throwing a plain int, so a handler for std::exception does not catch
  // it.
  if (!dev || size == 0) throw 33283;
  D3D11_BUFFER_DESC d{};
  d.ByteWidth = size;
  switch (access) {
    case 0: d.Usage = D3D11_USAGE_DYNAMIC; d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE; break;
    // An immutable buffer gets its content at creation and at no other time: data must be given
    // here, and update, copyFrom and lock refuse access 2 afterwards.
    case 2: d.Usage = D3D11_USAGE_IMMUTABLE; break;
    case 3: d.Usage = D3D11_USAGE_STAGING; d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE; break;
    default: d.Usage = D3D11_USAGE_DEFAULT; break;
  }
  switch (type) {
    case 1: d.BindFlags = D3D11_BIND_VERTEX_BUFFER; break;
    case 2: d.BindFlags = D3D11_BIND_INDEX_BUFFER; break;
    case 3: d.BindFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_STREAM_OUTPUT; break;
    case 4: d.BindFlags = D3D11_BIND_SHADER_RESOURCE; break;
    case 5: d.BindFlags = D3D11_BIND_UNORDERED_ACCESS; break;
    case 6: d.BindFlags = D3D11_BIND_CONSTANT_BUFFER; break;
    default: break;
  }
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  if (FAILED(dev->CreateBuffer(&d, data ? &init : nullptr, &buffer_))) throw 33283;
  if (type == 4) {
    D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_R32_FLOAT;
    v.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    // The view counts whole 4-byte floats: 100 bytes give 25 elements, and 102 bytes also give 25,
    // leaving the last two out of reach.
    v.Buffer = {0, size / 4};
    if (FAILED(dev->CreateShaderResourceView(buffer_, &v, &srv_))) {
      // The destructor does not run for an object whose constructor throws, so the buffer has to
      // be released by hand on this path and on the ones below.
      SafeRelease(buffer_);
      throw 33283;
    }
  } else if (type == 5) {
    // size / 4 elements in both forms: never more than the buffer holds.
    D3D11_UNORDERED_ACCESS_VIEW_DESC v{};
    v.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    if (driver->queryFeature(static_cast<E_VIDEO_DRIVER_FEATURE>(51))) {
      v.Format = DXGI_FORMAT_UNKNOWN;
    } else if (driver->queryFeature(static_cast<E_VIDEO_DRIVER_FEATURE>(40))) {
      v.Format = DXGI_FORMAT_R32_TYPELESS;
      v.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_RAW;
    } else {
      SafeRelease(buffer_);
      throw 33283;
    }
    v.Buffer.NumElements = size / 4;
    if (FAILED(dev->CreateUnorderedAccessView(buffer_, &v, &uav_))) {
      SafeRelease(buffer_);
      throw 33283;
    }
  }
}

CD3D11HardwareBuffer::~CD3D11HardwareBuffer() {
  if (mapped_) unlock();
  SafeRelease(uav_);
  SafeRelease(srv_);
  SafeRelease(buffer_);
}

// Just access 0 and 3 can be mapped. Access 0 discards the old content, so the caller must write
// everything it needs again and cannot read; access 3 maps for reading and writing whatever
// readOnly says. A null result needs no unlock.
void* CD3D11HardwareBuffer::lock(bool readOnly) {
  if (!buffer_ || mapped_) return nullptr;
  D3D11_MAP map;
  switch (access_) {
    case 0:
      if (readOnly) return nullptr;
      map = D3D11_MAP_WRITE_DISCARD;
      break;
    case 2: return nullptr;
    case 3: map = D3D11_MAP_READ_WRITE; break;
    default: return nullptr;  // default-usage buffers cannot be mapped
  }
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(driver_->context()->Map(buffer_, 0, map, 0, &m))) return nullptr;
  mapped_ = true;
  return m.pData;
}

void CD3D11HardwareBuffer::unlock() {
  if (!mapped_) return;
  driver_->context()->Unmap(buffer_, 0);
  mapped_ = false;
}

void CD3D11HardwareBuffer::update(const void* data, u32 offset, u32 size) {
  // The range test subtracts instead of adding so that it cannot wrap. With size_ 100 and offset
  // 60, a size of 0xFFFFFFF0 would add up to 44 and pass, while comparing it with the 40 bytes
  // left rejects it.
  if (!buffer_ || access_ == 2 || !data || offset > size_ || size > size_ - offset) return;
  D3D11_BOX box{offset, 0, 0, offset + size, 1, 1};
  driver_->context()->UpdateSubresource(buffer_, 0, &box, data, 0, 0);
}

void CD3D11HardwareBuffer::copyFrom(IHardwareBuffer* source, u32 sourceOffset, u32 destOffset, u32 size) {
  if (!buffer_ || access_ == 2 || !source || source->getDriverType() != EDT_DIRECT3D11) return;
  auto* src = static_cast<CD3D11HardwareBuffer*>(source);
  if (!src->buffer_) return;
  // CopyResource needs two buffers of equal size, so this shortcut is taken only when the request
  // covers both completely. Everything else goes through the range checks and the box copy, where
  // the box is measured in bytes.
  if (sourceOffset == 0 && destOffset == 0 && size == size_ && size == src->size_) {
    driver_->context()->CopyResource(buffer_, src->buffer_);
    return;
  }
  if (sourceOffset > src->size_ || size > src->size_ - sourceOffset || destOffset > size_ || size > size_ - destOffset)
    return;
  D3D11_BOX box{sourceOffset, 0, 0, sourceOffset + size, 1, 1};
  driver_->context()->CopySubresourceRegion(buffer_, 0, destOffset, 0, 0, src->buffer_, 0, &box);
}

// --- vertex declarations ------------------------------------------------------------
CD3D11VertexDeclaration::CD3D11VertexDeclaration(CD3D11Driver* driver, const std::vector<SVertexElement>& elements,
                                                 u32 id)
    : driver_(driver), id_(id) {
  // These strings are static because the element descriptions store only the pointer, and
  // getInputLayout reads them long after this constructor has returned.
  static const char* const names[8] = {"POSITION", "NORMAL",   "TEXCOORD",    "COLOR",
                                       "TANGENT",  "BINORMAL", "BLENDWEIGHT", "BLENDINDICES"};
  struct Fmt {
    DXGI_FORMAT f;
    u32 bytes;
  };
  static const Fmt fmts[16] = {{DXGI_FORMAT_R32_FLOAT, 4},          {DXGI_FORMAT_R32G32_FLOAT, 8},
                               {DXGI_FORMAT_R32G32B32_FLOAT, 12},   {DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
                               {DXGI_FORMAT_R32_SINT, 4},           {DXGI_FORMAT_R32G32_SINT, 8},
                               {DXGI_FORMAT_R32G32B32_SINT, 12},    {DXGI_FORMAT_R32G32B32A32_SINT, 16},
                               {DXGI_FORMAT_R32_UINT, 4},           {DXGI_FORMAT_R32G32_UINT, 8},
                               {DXGI_FORMAT_R32G32B32_UINT, 12},    {DXGI_FORMAT_R32G32B32A32_UINT, 16},
                               {DXGI_FORMAT_R16G16_SINT, 4},        {DXGI_FORMAT_R16G16B16A16_SINT, 8},
                               {DXGI_FORMAT_R8G8B8A8_UINT, 4},      {DXGI_FORMAT_R8G8B8A8_UNORM, 4}};
  for (const SVertexElement& e : elements) {
    // An out-of-range type falls back to entry 3, four floats, and an out-of-range semantic to
    // POSITION, so the tables are not read past their end.
    const Fmt& f = fmts[e.type < 16 ? e.type : 3];
    D3D11_INPUT_ELEMENT_DESC d{};
    d.SemanticName = names[e.semantic < 8 ? e.semantic : 0];
    d.SemanticIndex = e.semanticIndex;
    d.Format = f.f;
    d.InputSlot = e.inputSlot;
    d.AlignedByteOffset = D3D11_APPEND_ALIGNED_ELEMENT;
    d.InputSlotClass = e.perInstance ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA;
    d.InstanceDataStepRate = e.instanceStepRate;
    elements_.push_back(d);
    // Sizes add up to the vertex stride. Position and normal of three floats plus a texture
    // coordinate of two give 12 + 12 + 8 = 32, and with all of them in one slot the appended
    // offsets are 0, 12 and 24.
    pitch_ += f.bytes;
  }
}

CD3D11VertexDeclaration::~CD3D11VertexDeclaration() {
  for (auto& [k, l] : layouts_)
    if (l) l->Release();
}

// Direct3D checks an input layout against a vertex shader's input signature, so one layout is kept
// per shader. The key is the address of the byte code, which must therefore stay alive and
// unchanged. The declaration keeps ownership of the result, and a failed creation is not cached
// but tried again.
ID3D11InputLayout* CD3D11VertexDeclaration::getInputLayout(IMaterialRendererExt* renderer) {
  if (!renderer || !driver_->device()) return nullptr;
  const void* code = renderer->getVertexShaderByteCode();
  if (!code) return nullptr;
  auto it = layouts_.find(code);
  if (it != layouts_.end()) return it->second;
  ID3D11InputLayout* l = nullptr;
  if (FAILED(driver_->device()->CreateInputLayout(elements_.data(), UINT(elements_.size()), code,
                                                  renderer->getVertexShaderByteCodeSize(), &l)))
    return nullptr;
  layouts_[code] = l;
  return l;
}

}  // namespace irr::video
