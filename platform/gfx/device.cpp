// The device: GL contexts per thread, resources, views, states, shaders.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/gfx/gl_internal.h"

namespace vp::gfx {
namespace {

// Guards the provider, level cap, environment flag and cache directory below. CreateGlDevice and
// Program copy what they need under this lock and then work on the copies, so a later setter call
// affects later devices and program builds, not one already running.
std::mutex g_settingsMu;
IGlContextProvider* g_provider = nullptr;
// Zero means no cap: CreateGlDevice tests it for zero before comparing levels.
D3D_FEATURE_LEVEL g_maxLevel = static_cast<D3D_FEATURE_LEVEL>(0);
bool g_envRead = false;
std::string g_cacheDir;

// The caller must hold g_settingsMu, since the flag and the values it writes have no other
// protection.
void ReadEnvOnce() {
  if (g_envRead) return;
  g_envRead = true;
  if (const char* v = std::getenv("VP_GFX_FEATURE_LEVEL")) {
    std::string s = v;
    // Text that matches none of these strings leaves g_maxLevel as it was, so a misspelt level is
    // silently ignored.
    if (s == "9.1") g_maxLevel = D3D_FEATURE_LEVEL_9_1;
    if (s == "9.2") g_maxLevel = D3D_FEATURE_LEVEL_9_2;
    if (s == "9.3") g_maxLevel = D3D_FEATURE_LEVEL_9_3;
    if (s == "10.0") g_maxLevel = D3D_FEATURE_LEVEL_10_0;
    if (s == "10.1") g_maxLevel = D3D_FEATURE_LEVEL_10_1;
    if (s == "11.0") g_maxLevel = D3D_FEATURE_LEVEL_11_0;
  }
  if (const char* v = std::getenv("VP_GFX_SHADER_CACHE")) g_cacheDir = v;
}

// The device whose context this thread made current last. Scope compares it with its own device to
// skip a needless MakeCurrent.
thread_local GlDevice* t_currentDevice = nullptr;

// Counts the levels down to 1x1. The OR of both sizes has the same top bit as the larger one, so
// shifting it to zero finds the length of the longer chain. For 256x64 the OR is 320, 320 >> 8 is
// 1 and 320 >> 9 is 0, giving 9 levels.
UINT FullMips(UINT w, UINT h) {
  UINT m = 1;
  while ((w | h) >> m) ++m;
  return m;
}

}  // namespace

// Takes no ownership. A device made with this provider keeps the raw pointer and uses it up to its
// destructor, so the provider must outlive every such device.
void SetContextProvider(IGlContextProvider* provider) {
  std::lock_guard<std::mutex> g(g_settingsMu);
  g_provider = provider;
}
void SetMaxFeatureLevel(D3D_FEATURE_LEVEL level) {
  std::lock_guard<std::mutex> g(g_settingsMu);
  // The environment has to be read before the assignment. Were it read later, ReadEnvOnce could
  // overwrite the value set here with the one from the variable.
  ReadEnvOnce();
  g_maxLevel = level;
}
void SetShaderCacheDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_settingsMu);
  ReadEnvOnce();
  g_cacheDir = dir;
}
// A null pointer or a device of another implementation makes the cast yield null, and the call
// does nothing.
void RaiseDeviceRemoved(ID3D11Device* device, HRESULT reason) {
  if (auto* d = dynamic_cast<GlDevice*>(device)) d->Remove(reason);
}
std::string LastShaderLog(ID3D11Device* device) {
  auto* d = dynamic_cast<GlDevice*>(device);
  return d ? d->Log() : std::string();
}

// --- formats ---------------------------------------------------------------
const FormatInfo* LookupFormat(DXGI_FORMAT f) {
  // Built on first use and constant afterwards, so a returned pointer stays valid and GlTexture
  // can keep it in fmt_. Typeless formats map to one concrete GL format of the same size. The
  // three-component 32-bit formats are absent, which makes textures of them fail;
  // CreateInputLayout sizes them itself.
  static const std::map<DXGI_FORMAT, FormatInfo> table = {
      {DXGI_FORMAT_R32G32B32A32_FLOAT, {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16}},
      {DXGI_FORMAT_R32G32B32A32_TYPELESS, {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16}},
      {DXGI_FORMAT_R32G32B32A32_UINT, {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16}},
      {DXGI_FORMAT_R32G32B32A32_SINT, {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 16}},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8}},
      {DXGI_FORMAT_R16G16B16A16_UNORM, {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8}},
      {DXGI_FORMAT_R32G32_FLOAT, {GL_RG32F, GL_RG, GL_FLOAT, 8}},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}},
      {DXGI_FORMAT_R8G8B8A8_UNORM, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, true}},
      {DXGI_FORMAT_R8G8B8A8_UINT, {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4}},
      {DXGI_FORMAT_R16G16_FLOAT, {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4}},
      {DXGI_FORMAT_R16G16_UNORM, {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4}},
      {DXGI_FORMAT_R32_TYPELESS, {GL_R32F, GL_RED, GL_FLOAT, 4}},
      {DXGI_FORMAT_R32_FLOAT, {GL_R32F, GL_RED, GL_FLOAT, 4}},
      {DXGI_FORMAT_R32_UINT, {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4}},
      {DXGI_FORMAT_R32_SINT, {GL_R32I, GL_RED_INTEGER, GL_INT, 4}},
      {DXGI_FORMAT_R8G8_UNORM, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2}},
      {DXGI_FORMAT_R16_FLOAT, {GL_R16F, GL_RED, GL_HALF_FLOAT, 2}},
      {DXGI_FORMAT_R16_UNORM, {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2}},
      {DXGI_FORMAT_R16_UINT, {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2}},
      {DXGI_FORMAT_R8_UNORM, {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1}},
      {DXGI_FORMAT_B5G6R5_UNORM, {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2}},
      {DXGI_FORMAT_B5G5R5A1_UNORM, {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2}},
      {DXGI_FORMAT_B8G8R8A8_UNORM, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}},
      {DXGI_FORMAT_B8G8R8A8_TYPELESS, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}},
      {DXGI_FORMAT_B8G8R8X8_UNORM, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}},
      {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, true}},
      {DXGI_FORMAT_D32_FLOAT, {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, true}},
      {DXGI_FORMAT_D16_UNORM, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, true}},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, true, true}},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
       {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, true, true}},
  };
  auto it = table.find(f);
  return it == table.end() ? nullptr : &it->second;
}

// --- children ---------------------------------------------------------------
ChildBase::ChildBase(GlDevice* d) : dev_(d), id_(d->NextId()) { d->AddInternal(); }
ChildBase::~ChildBase() { dev_->ReleaseInternal(); }

// Hands out a counted device pointer. A child can outlive the last public reference, so this
// AddRef may raise the public count from zero again, a case GlDevice::AddRef handles.
#define VP_GET_DEVICE(Class)                                   \
  void Class::GetDevice(ID3D11Device** device) {               \
    *device = static_cast<ID3D11Device*>(Dev());               \
    Dev()->AddRef();                                           \
  }
VP_GET_DEVICE(GlBuffer)
VP_GET_DEVICE(GlTexture)
VP_GET_DEVICE(GlSrv)
VP_GET_DEVICE(GlRtv)
VP_GET_DEVICE(GlDsv)
VP_GET_DEVICE(GlUav)
VP_GET_DEVICE(GlInputLayout)
VP_GET_DEVICE(GlQuery)
template <class I, class D>
void GlState<I, D>::GetDevice(ID3D11Device** device) {
  *device = Dev();
  Dev()->AddRef();
}
template <class I>
void GlShader<I>::GetDevice(ID3D11Device** device) {
  *device = Dev();
  Dev()->AddRef();
}
template <class I, class D>
GlState<I, D>::~GlState() {
  // CreateSamplerState is what fills sampler_. The blend, depth and rasterizer creators make no GL
  // object, so there is nothing to delete for them.
  if (sampler_) {
    GlDevice::Scope s(Dev());
    if (s.Ok()) glDeleteSamplers(1, &sampler_);
  }
}

ResourceBase* ToResource(ID3D11Resource* r) { return r ? dynamic_cast<ResourceBase*>(r) : nullptr; }

// --- buffers ---------------------------------------------------------------
GlBuffer::GlBuffer(GlDevice* d, const D3D11_BUFFER_DESC& desc) : ResourceBase(d), desc_(desc) {}
GlBuffer::~GlBuffer() {
  // A staging buffer has no GL name and skips all this. The others also report their id, so that
  // container objects cached under it are dropped by PurgeDead.
  if (name_) {
    GlDevice::Scope s(Dev());
    if (s.Ok()) glDeleteBuffers(1, &name_);
    Dev()->NoteDeadObject(Id());
  }
}
HRESULT GlBuffer::QueryExtraInterface(REFIID iid, void** out) {
  if (iid == ID3D11Resource::Iid || iid == ID3D11DeviceChild::Iid) {
    *out = static_cast<ID3D11Resource*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}
HRESULT GlBuffer::Init(const D3D11_SUBRESOURCE_DATA* init) {
  // Staging buffers live in cpu_ alone and keep name_ at zero, which is what
  // CreateShaderResourceView tests to refuse them. Without initial data they start as zeros.
  if (desc_.Usage == D3D11_USAGE_STAGING) {
    cpu_.assign(desc_.ByteWidth, 0);
    if (init && init->pSysMem) std::memcpy(cpu_.data(), init->pSysMem, desc_.ByteWidth);
    return S_OK;
  }
  glCreateBuffers(1, &name_);
  // This is just a hint to the driver about expected use. Stream output is tested last and so
  // overrides the choice made from the usage.
  GLenum usage = desc_.Usage == D3D11_USAGE_DYNAMIC ? GL_STREAM_DRAW : GL_STATIC_DRAW;
  if (desc_.BindFlags & D3D11_BIND_STREAM_OUTPUT) usage = GL_DYNAMIC_COPY;
  glNamedBufferData(name_, desc_.ByteWidth, init ? init->pSysMem : nullptr, usage);
  return glGetError() == GL_NO_ERROR ? S_OK : E_OUTOFMEMORY;
}

// --- textures --------------------------------------------------------------
GlTexture::GlTexture(GlDevice* d, const D3D11_TEXTURE2D_DESC& desc) : ResourceBase(d), desc_(desc) {}
GlTexture::~GlTexture() {
  if (name_) {
    GlDevice::Scope s(Dev());
    if (s.Ok()) glDeleteTextures(1, &name_);
    Dev()->NoteDeadObject(Id());
  }
}
HRESULT GlTexture::QueryExtraInterface(REFIID iid, void** out) {
  if (iid == ID3D11Resource::Iid || iid == ID3D11DeviceChild::Iid) {
    *out = static_cast<ID3D11Resource*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}
// An array of one slice counts as a plain 2D texture. Init allocates by this target and
// SetupTextureView compares against it, so both must keep using this one rule.
GLenum GlTexture::Target() const {
  bool ms = desc_.SampleDesc.Count > 1;
  if (desc_.ArraySize > 1) return ms ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_ARRAY;
  return ms ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
}
// Subresources are numbered slice by slice, each with its full mip chain. With 3 mips, index 4 is
// mip 1 of slice 1: the first loop adds all three mips of slice 0, the second adds mip 0 of slice
// 1. MipLevels must not be zero here.
size_t GlTexture::CpuOffset(UINT sub) const {
  UINT mip = sub % desc_.MipLevels, slice = sub / desc_.MipLevels;
  size_t off = 0;
  for (UINT s = 0; s < slice; ++s)
    for (UINT m = 0; m < desc_.MipLevels; ++m) off += size_t(RowPitch(m)) * MipHeight(m);
  for (UINT m = 0; m < mip; ++m) off += size_t(RowPitch(m)) * MipHeight(m);
  return off;
}
// The index one past the last subresource lies at mip 0 of slice ArraySize, so its offset is the
// sum of all sizes.
size_t GlTexture::CpuSize() const { return CpuOffset(desc_.MipLevels * desc_.ArraySize); }

HRESULT GlTexture::Init(const D3D11_SUBRESOURCE_DATA* init) {
  fmt_ = LookupFormat(desc_.Format);
  if (!fmt_) return E_INVALIDARG;
  // Zero asks for a full chain. It must be replaced by a real count before anything below, since
  // CpuOffset divides by MipLevels and the storage calls take it. A multisample texture gets a
  // single level.
  if (desc_.MipLevels == 0) desc_.MipLevels = desc_.SampleDesc.Count > 1 ? 1 : FullMips(desc_.Width, desc_.Height);
  if (desc_.Usage == D3D11_USAGE_STAGING) {
    cpu_.assign(CpuSize(), 0);
  } else {
    GLenum target = Target();
    // The glTextureStorage calls below allocate immutable storage, which glTextureView demands of
    // its source. Storage made with glTexImage would break SetupTextureView.
    glCreateTextures(target, 1, &name_);
    switch (target) {
      case GL_TEXTURE_2D: glTextureStorage2D(name_, desc_.MipLevels, fmt_->internal, desc_.Width, desc_.Height); break;
      case GL_TEXTURE_2D_ARRAY:
        glTextureStorage3D(name_, desc_.MipLevels, fmt_->internal, desc_.Width, desc_.Height, desc_.ArraySize);
        break;
      case GL_TEXTURE_2D_MULTISAMPLE:
        glTextureStorage2DMultisample(name_, desc_.SampleDesc.Count, fmt_->internal, desc_.Width, desc_.Height,
                                      GL_TRUE);
        break;
      default:
        glTextureStorage3DMultisample(name_, desc_.SampleDesc.Count, fmt_->internal, desc_.Width, desc_.Height,
                                      desc_.ArraySize, GL_TRUE);
    }
    if (glGetError() != GL_NO_ERROR) return E_OUTOFMEMORY;
    if (target == GL_TEXTURE_2D || target == GL_TEXTURE_2D_ARRAY) {
      glTextureParameteri(name_, GL_TEXTURE_MAX_LEVEL, desc_.MipLevels - 1);
      // This format is stored as RGBA8, so its unused byte would be sampled as alpha. The swizzle
      // makes shaders read 1 there instead.
      if (desc_.Format == DXGI_FORMAT_B8G8R8X8_UNORM) glTextureParameteri(name_, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    }
    // A dynamic texture has both a GL texture and a CPU copy, so initial data is written to the
    // two of them below.
    if (desc_.Usage == D3D11_USAGE_DYNAMIC) cpu_.assign(CpuSize(), 0);
  }
  if (init) {
    for (UINT slice = 0; slice < desc_.ArraySize; ++slice) {
      for (UINT mip = 0; mip < desc_.MipLevels; ++mip) {
        // The caller's array must hold MipLevels times ArraySize entries in the order CpuOffset
        // uses. With 3 mips and 2 slices that is 6 entries, and mip 2 of slice 1 is entry 5. An
        // entry without memory is skipped.
        const D3D11_SUBRESOURCE_DATA& d = init[slice * desc_.MipLevels + mip];
        if (!d.pSysMem) continue;
        // A pitch of zero is taken as tightly packed rows.
        UINT pitch = d.SysMemPitch ? d.SysMemPitch : RowPitch(mip);
        if (!cpu_.empty()) {
          auto* dst = cpu_.data() + CpuOffset(slice * desc_.MipLevels + mip);
          // Rows are copied one at a time because the source steps by its own pitch while the CPU
          // copy steps by RowPitch. Padding at the end of source rows is not copied.
          for (UINT y = 0; y < MipHeight(mip); ++y)
            std::memcpy(dst + size_t(y) * RowPitch(mip), static_cast<const std::uint8_t*>(d.pSysMem) + size_t(y) * pitch,
                        RowPitch(mip));
        }
        if (name_) {
          glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
          // GL counts the row length in pixels, not bytes: a pitch of 1024 with 4 bytes per pixel
          // becomes 256. The pitch therefore has to be a multiple of the pixel size.
          glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / fmt_->bytes);
          if (desc_.ArraySize > 1)
            glTextureSubImage3D(name_, mip, 0, 0, slice, MipWidth(mip), MipHeight(mip), 1, fmt_->format, fmt_->type,
                                d.pSysMem);
          else
            glTextureSubImage2D(name_, mip, 0, 0, MipWidth(mip), MipHeight(mip), fmt_->format, fmt_->type, d.pSysMem);
          // Back to zero, meaning rows as wide as the upload. Left set, this context state would
          // skew later uploads that rely on tight rows.
          glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        }
      }
    }
  }
  return glGetError() == GL_NO_ERROR ? S_OK : E_INVALIDARG;
}

// The relaxed load gives a counter value and nothing more: it does not order the texture writes
// themselves between threads. A texture of another implementation yields kUnknownWriteCount.
std::uint64_t TextureWriteCount(ID3D11Texture2D* texture) {
  auto* t = dynamic_cast<GlTexture*>(texture);
  return t ? t->writes_.load(std::memory_order_relaxed) : kUnknownWriteCount;
}

GLuint TextureName(ID3D11Texture2D* t) {
  auto* g = dynamic_cast<GlTexture*>(t);
  return g ? g->name_ : 0;
}

// --- views -----------------------------------------------------------------
ViewBase::ViewBase(GlDevice* d, ID3D11Resource* r) : ChildBase(d), resource_(r) {
  if (auto* rb = ToResource(r)) {
    tex_ = rb->AsTexture();
    buf_ = rb->AsBuffer();
  }
}
ViewBase::~ViewBase() {
  // Done for every view, even one that owns no GL name, because PurgeDead searches the framebuffer
  // keys for dead ids.
  Dev()->NoteDeadObject(Id());
  // Without ownName_ the name belongs to the texture or buffer itself. Deleting it here would
  // destroy the resource under its other users.
  if (ownName_ && glName_) {
    GlDevice::Scope s(Dev());
    if (s.Ok()) glDeleteTextures(1, &glName_);
  }
}

namespace {

// Makes view name/level/layer for a texture view of mips [mip0, mip0+nmips) and slices [s0, s0+ns).
HRESULT SetupTextureView(ViewBase* v, DXGI_FORMAT fmt, GLenum target, UINT mip0, UINT nmips, UINT s0, UINT ns) {
  GlTexture* t = v->tex_;
  const FormatInfo* f = fmt == DXGI_FORMAT_UNKNOWN ? t->fmt_ : LookupFormat(fmt);
  if (!f) return E_INVALIDARG;
  // Both starts must lie inside the texture before the clamps below, or the unsigned subtractions
  // would wrap to huge counts.
  if (mip0 >= t->desc_.MipLevels || s0 >= t->desc_.ArraySize) return E_INVALIDARG;
  // Counts past the end are cut down, which lets callers pass a large number for all the rest.
  // With 10 mips, a start at 3 and a count of 65535, 7 remain.
  nmips = std::min(nmips, t->desc_.MipLevels - mip0);
  ns = std::min(ns, t->desc_.ArraySize - s0);
  v->width_ = t->MipWidth(mip0);
  v->height_ = t->MipHeight(mip0);
  // A view of everything in the same format and target needs no GL object of its own: it borrows
  // the texture's name and leaves ownName_ unset.
  bool whole = f->internal == t->fmt_->internal && target == t->Target() && mip0 == 0 && nmips == t->desc_.MipLevels &&
               s0 == 0 && ns == t->desc_.ArraySize;
  if (whole) {
    v->glName_ = t->name_;
    return S_OK;
  }
  // glTextureView wants a name that has no target yet. That is why glGenTextures is used here and
  // not glCreateTextures, which would fix the target at once.
  glGenTextures(1, &v->glName_);
  glTextureView(v->glName_, target, t->name_, f->internal, mip0, nmips, s0, ns);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &v->glName_);
    v->glName_ = 0;
    return E_INVALIDARG;
  }
  // Set only after success, so that ~ViewBase does not try to delete a name already deleted on the
  // failure path.
  v->ownName_ = true;
  return S_OK;
}

}  // namespace

// --- device ----------------------------------------------------------------
GlDevice::GlDevice(IGlContextProvider* provider, std::unique_ptr<IGlContextProvider> owned, D3D_DRIVER_TYPE kind,
                   D3D_FEATURE_LEVEL level, UINT flags)
    : provider_(provider), ownedProvider_(std::move(owned)), kind_(kind), level_(level), flags_(flags) {}

// The device has a public count and an internal one. All public references together hold a single
// internal reference, while each child holds its own, so the device object survives as long as any
// child does.
ULONG GlDevice::AddRef() {
  ULONG n = ++pub_;
  if (n == 1) AddInternal();  // revived through a child's GetDevice
  return n;
}
ULONG GlDevice::Release() {
  ULONG n = --pub_;
  if (n == 0) {
    // The context lets go of its bindings before the internal reference is dropped. Any child
    // still held by the context would keep the internal count above zero. The context is null when
    // Start failed.
    if (immediate_) AsInterface(immediate_)->ClearState();
    ReleaseInternal();
  }
  return n;
}

// The first Scope on a new device makes the calling thread the primary one and sets up its
// context. After a false result the caller must release the device.
bool GlDevice::Start() {
  Scope s(this);
  if (!s.Ok()) return false;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 4.5 gives 45 and is the lowest accepted. The code relies on the direct state access
  // calls that became core in it, such as glCreateSamplers.
  if (major * 10 + minor < 45) return false;
  // Kept for two later uses: the adapter's description and the name of the shader cache file.
  if (const auto* r = glGetString(GL_RENDERER)) renderer_ = reinterpret_cast<const char*>(r);
  glCreateSamplers(1, &defaultSampler_);
  glSamplerParameteri(defaultSampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(defaultSampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glSamplerParameteri(defaultSampler_, w, GL_CLAMP_TO_EDGE);
  // Made last, once the GL context is ready. During the Scope above immediate_ is still null,
  // which is why Scope tests it before calling ContextSwitched.
  immediate_ = CreateImmediateContext(this);
  return true;
}

GlDevice::~GlDevice() {
  {
    // The inner block ends this Scope, and with it the lock and any fence work, before the primary
    // context is handled directly below. Programs and samplers are shared between the contexts, so
    // whichever context Scope picks can delete them.
    Scope s(this);
    if (immediate_) DestroyImmediateContext(immediate_);
    immediate_ = nullptr;
    if (s.Ok()) {
      for (auto& [k, p] : programs_) glDeleteProgram(p);
      if (defaultSampler_) glDeleteSamplers(1, &defaultSampler_);
    }
  }
  // Container objects of other threads' contexts go with their contexts.
  if (primary_.ready) {
    // Framebuffers, vertex arrays, transform feedback objects and pipelines are not shared between
    // contexts. Their names mean something only in the primary context, so it must be current even
    // if the destructor runs on another thread.
    if (provider_->MakeCurrent()) {
      PurgeDead(primary_);
      for (auto& [k, v] : primary_.vaos) glDeleteVertexArrays(1, &v);
      for (auto& [k, f] : primary_.fbos) glDeleteFramebuffers(1, &f);
      for (auto& [k, t] : primary_.tfos) glDeleteTransformFeedbacks(1, &t);
      glDeleteFramebuffers(2, primary_.copyFbo);
      glDeleteVertexArrays(1, &primary_.emptyVao);
      glDeleteProgramPipelines(1, &primary_.pipeline);
      provider_->ReleaseCurrent();
    }
  }
  // Keeps this thread from holding a pointer to the destroyed device.
  if (t_currentDevice == this) t_currentDevice = nullptr;
  // Destroys the other threads' contexts, after the last GL call that could have needed one.
  others_.clear();
}

// Sets state that belongs to a single context, so it runs once for the primary context and once
// for each shared one. Scope calls it right after making the context current.
void GlDevice::PrepareCtx(GlCtx& c) {
  if (c.ready) return;
  c.ready = true;
  // Gives GL the D3D conventions of an upper-left origin and a clip depth from 0 to 1.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // The highest index value of the index type restarts a strip, as in D3D: 0xFFFF for 16-bit
  // indices.
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  // Encoding happens only when the attachment has an sRGB format, so it can stay enabled for
  // linear targets too.
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glCreateProgramPipelines(1, &c.pipeline);
  glBindProgramPipeline(c.pipeline);
  // The core profile refuses to draw without a bound vertex array object, even when no vertex
  // buffer is read.
  glCreateVertexArrays(1, &c.emptyVao);
  glBindVertexArray(c.emptyVao);
  glCreateFramebuffers(2, c.copyFbo);
  // The GL default of 4 would pad rows of 1- and 2-byte formats: a row 3 pixels wide in an R8
  // texture would be taken as 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Takes the lock itself because some destructors call it outside a Scope. Others call it with the
// lock already held, which works since the mutex is recursive.
void GlDevice::NoteDeadObject(std::uint64_t id) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  deadIds_.push_back(id);
  ++deadGen_;
}

// Context c must be current, as the names deleted here are local to it, and mu_ guards the list it
// reads. Comparing generations makes the usual call, with nothing newly dead, a single test.
void GlDevice::PurgeDead(GlCtx& c) {
  if (c.seenDeadGen == deadGen_) return;
  c.seenDeadGen = deadGen_;
  if (deadIds_.empty()) return;
  auto dead = [&](std::uint64_t id) { return std::find(deadIds_.begin(), deadIds_.end(), id) != deadIds_.end(); };
  // A framebuffer is keyed by the ids of all its attachments, so a single dead one is enough to
  // drop it. Vertex arrays and transform feedback objects below are each tied to one id.
  for (auto it = c.fbos.begin(); it != c.fbos.end();) {
    if (std::any_of(it->first.begin(), it->first.end(), dead)) {
      glDeleteFramebuffers(1, &it->second);
      it = c.fbos.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = c.vaos.begin(); it != c.vaos.end();) {
    if (dead(it->first.first)) {
      glDeleteVertexArrays(1, &it->second);
      it = c.vaos.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = c.tfos.begin(); it != c.tfos.end();) {
    if (dead(it->first)) {
      glDeleteTransformFeedbacks(1, &it->second);
      it = c.tfos.erase(it);
    } else {
      ++it;
    }
  }
  // Ids are unique; keep the list short once every context has seen it.
  if (deadIds_.size() > 4096) deadIds_.erase(deadIds_.begin(), deadIds_.begin() + 2048);
}

// Locks the device and makes a GL context current for the calling thread until the Scope ends.
// When no context can be had it returns before ctx_ is set, with the lock still held for the
// destructor to release, so callers must test Ok() before any GL call.
GlDevice::Scope::Scope(GlDevice* d) : d_(d) {
  d->mu_.lock();
  // A nested Scope on the same thread just counts up and takes over the context already current.
  // Other threads cannot get here, as they wait at the lock.
  if (d->depth_++ > 0) {
    ctx_ = d->current_;
    return;
  }
  std::thread::id me = std::this_thread::get_id();
  GlCtx* c = nullptr;
  // The first thread that succeeds gets the provider's own context and stays the primary thread.
  // Any other thread gets a shared context of its own, stored under its thread id.
  if (d->primaryThread_ == std::thread::id() || d->primaryThread_ == me) {
    c = &d->primary_;
    // Both tests are needed. This thread may have used another device in between, or another
    // thread may have moved this device to a different context.
    if (t_currentDevice != d || d->current_ != c) {
      if (!d->provider_->MakeCurrent()) c = nullptr;
    }
    if (c) d->primaryThread_ = me;
  } else {
    auto& slot = d->others_[me];
    // The slot is created even if the shared context is not. It then stays without one, and every
    // later Scope on that thread fails in the same way without trying again.
    if (!slot) {
      slot = std::make_unique<GlCtx>();
      slot->shared = d->provider_->CreateSharedContext();
    }
    c = slot.get();
    if (!c->shared) {
      c = nullptr;
    } else if (t_currentDevice != d || d->current_ != c) {
      if (!c->shared->MakeCurrent()) c = nullptr;
    }
  }
  if (!c) return;
  t_currentDevice = d;
  bool switched = d->lastThread_ != me;
  // Set at the first real change of thread. Until then ~Scope skips its fence and flush, so use
  // from a single thread does not pay for them.
  if (switched && d->lastThread_ != std::thread::id()) d->multiThread_ = true;
  d->current_ = c;
  d->PrepareCtx(*c);
  if (switched && d->handoff_) {
    // Makes the GPU, not this thread, wait until the previous thread's commands are done, so that
    // resources written there can be used here.
    glWaitSync(d->handoff_, 0, GL_TIMEOUT_IGNORED);
  }
  // GL bindings belong to a context, so what the immediate context bound in the previous one is
  // not bound in this one.
  if (switched && d->immediate_) ContextSwitched(d->immediate_);
  d->lastThread_ = me;
  d->PurgeDead(*c);
  ctx_ = c;
}

// Only the outermost Scope leaves a fence. The newest one is enough, since it signals after all
// earlier commands of its context.
GlDevice::Scope::~Scope() {
  if (--d_->depth_ == 0 && ctx_ && d_->multiThread_) {
    // Work of this thread becomes visible to the next thread that takes the device.
    if (d_->handoff_) glDeleteSync(d_->handoff_);
    d_->handoff_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence has to reach the GPU. Another context waiting for one that was never flushed could
    // wait forever.
    glFlush();
  }
  d_->mu_.unlock();
}

HRESULT GlDevice::GetDeviceRemovedReason() { return removed_.load(); }

void GlDevice::GetImmediateContext(ID3D11DeviceContext** context) {
  *context = AsInterface(immediate_);
  (*context)->AddRef();
}

// Returns from the enclosing function, so it fits only in methods that return an HRESULT.
#define VP_CHECK_REMOVED() \
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED

// The description is checked before the device, so a null out pointer validates the description
// alone and gives S_FALSE, even on a removed device.
HRESULT GlDevice::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                               ID3D11Buffer** out) {
  if (!desc || desc->ByteWidth == 0) return E_INVALIDARG;
  // Constant buffers are sized in 16-byte registers: 32 bytes pass, 20 are refused.
  if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16) return E_INVALIDARG;
  // An immutable buffer cannot be written later, so it must get its content now.
  if (desc->Usage == D3D11_USAGE_IMMUTABLE && !(init && init->pSysMem)) return E_INVALIDARG;
  if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags) return E_INVALIDARG;
  if (desc->Usage == D3D11_USAGE_DYNAMIC && !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)) return E_INVALIDARG;
  if (!out) return S_FALSE;
  VP_CHECK_REMOVED();
  Scope s(this);
  if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
  vp::ComPtr<GlBuffer> b;
  // The pointer takes over the new object's first reference, so each early return below destroys
  // the object, and Detach passes that reference to the caller.
  b.Attach(new GlBuffer(this, *desc));
  HRESULT hr = b->Init(init);
  if (FAILED(hr)) return hr;
  *out = b.Detach();
  return S_OK;
}

HRESULT GlDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                                  ID3D11Texture2D** out) {
  if (!desc || desc->Width == 0 || desc->Height == 0 || desc->ArraySize == 0) return E_INVALIDARG;
  if (desc->Width > 16384 || desc->Height > 16384) return E_INVALIDARG;
  if (desc->Usage == D3D11_USAGE_IMMUTABLE && !init) return E_INVALIDARG;
  // A MipLevels of zero passes this test for a multisample texture, and Init then turns it into 1.
  if (desc->SampleDesc.Count > 1 && (desc->MipLevels > 1 || desc->Usage != D3D11_USAGE_DEFAULT)) return E_INVALIDARG;
  if (desc->SampleDesc.Count == 0) return E_INVALIDARG;
  if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags) return E_INVALIDARG;
  // Generating mips both reads and renders the texture, so the two bind flags are required
  // together.
  if ((desc->MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) &&
      (desc->BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
          (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE))
    return E_INVALIDARG;
  if (desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) return E_NOTIMPL;
  if (!LookupFormat(desc->Format)) return E_INVALIDARG;
  if (!out) return S_FALSE;
  VP_CHECK_REMOVED();
  Scope s(this);
  if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
  vp::ComPtr<GlTexture> t;
  t.Attach(new GlTexture(this, *desc));
  HRESULT hr = t->Init(init);
  if (FAILED(hr)) return hr;
  if (!IsPrimaryCurrent()) glFinish();  // visible to the drawing context at once
  *out = t.Detach();
  return S_OK;
}

HRESULT GlDevice::CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** out) {
  ResourceBase* rb = ToResource(r);
  if (!rb) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  Scope s(this);
  if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  if (GlBuffer* b = rb->AsBuffer()) {
    // A buffer view: a GL buffer texture over the elements' byte range.
    if (!desc || desc->ViewDimension != D3D11_SRV_DIMENSION_BUFFER || !b->name_ ||
        !(b->desc_.BindFlags & D3D11_BIND_SHADER_RESOURCE))
      return E_INVALIDARG;
    const FormatInfo* f = LookupFormat(desc->Format);
    if (!f || f->depth || desc->Buffer.NumElements == 0) return E_INVALIDARG;
    // Computed in 64 bits. A FirstElement of 268435456 with 16 bytes per element is 4294967296,
    // which would wrap to 0 in 32 bits and pass the range test.
    std::uint64_t first = std::uint64_t(desc->Buffer.FirstElement) * f->bytes;
    std::uint64_t bytes = std::uint64_t(desc->Buffer.NumElements) * f->bytes;
    // The range may end exactly at the buffer's end. In a 64-byte buffer of 4-byte elements,
    // starting at 8 allows 8 elements (32 + 32), while 9 are refused.
    if (first + bytes > b->desc_.ByteWidth) return E_INVALIDARG;
    vp::ComPtr<GlSrv> v;
    v.Attach(new GlSrv(this, r, *desc));
    glCreateTextures(GL_TEXTURE_BUFFER, 1, &v->glName_);
    glTextureBufferRange(v->glName_, f->internal, b->name_, GLintptr(first), GLsizeiptr(bytes));
    // Set before the error test, so that on failure ~ViewBase deletes the texture created above.
    v->ownName_ = true;
    if (glGetError() != GL_NO_ERROR) return E_INVALIDARG;
    v->width_ = desc->Buffer.NumElements;
    v->height_ = 1;
    *out = v.Detach();
    return S_OK;
  }
  GlTexture* t = rb->AsTexture();
  // A staging texture has no GL name and is refused here, whatever its flags.
  if (!t || !t->name_ || !(t->desc_.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
  if (desc) {
    d = *desc;
  } else {
    // Without a description the view covers the whole resource in its own format, which
    // SetupTextureView then serves with the texture's own name.
    d.Format = t->desc_.Format;
    bool ms = t->desc_.SampleDesc.Count > 1;
    if (t->desc_.ArraySize > 1) {
      d.ViewDimension = ms ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      if (ms)
        d.Texture2DMSArray = {0, t->desc_.ArraySize};
      else
        d.Texture2DArray = {0, t->desc_.MipLevels, 0, t->desc_.ArraySize};
    } else {
      d.ViewDimension = ms ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
      d.Texture2D = {0, t->desc_.MipLevels};
    }
  }
  vp::ComPtr<GlSrv> v;
  v.Attach(new GlSrv(this, r, d));
  // Stays an error for a view dimension the switch does not handle.
  HRESULT hr = E_INVALIDARG;
  // -1 asks for all mips from the first one on. Any number no smaller than the mip count will do,
  // as SetupTextureView cuts it to what remains.
  auto mips = [](UINT n) { return n == UINT(-1) ? 0xffffu : n; };
  switch (d.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE2D:
      // This dimension always shows slice 0. On an array texture the target then differs from the
      // texture's own, so a separate GL view is made.
      hr = SetupTextureView(v.Get(), d.Format, GL_TEXTURE_2D, d.Texture2D.MostDetailedMip, mips(d.Texture2D.MipLevels), 0, 1);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
      hr = SetupTextureView(v.Get(), d.Format, GL_TEXTURE_2D_ARRAY, d.Texture2DArray.MostDetailedMip,
                            mips(d.Texture2DArray.MipLevels), d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMS:
      hr = SetupTextureView(v.Get(), d.Format, GL_TEXTURE_2D_MULTISAMPLE, 0, 1, 0, 1);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
      hr = SetupTextureView(v.Get(), d.Format, GL_TEXTURE_2D_MULTISAMPLE_ARRAY, 0, 1, d.Texture2DMSArray.FirstArraySlice,
                            d.Texture2DMSArray.ArraySize);
      break;
    default:
      break;
  }
  if (FAILED(hr)) return hr;
  *out = v.Detach();
  return S_OK;
}

// Supports buffers only, and forces the view dimension to match. No GL call is made, hence no
// Scope; the view borrows the buffer's name and must not own it.
HRESULT GlDevice::CreateUnorderedAccessView(ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                            ID3D11UnorderedAccessView** out) {
  ResourceBase* rb = ToResource(r);
  if (!rb || !rb->AsBuffer() || !(rb->AsBuffer()->desc_.BindFlags & D3D11_BIND_UNORDERED_ACCESS)) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
  if (desc) d = *desc;
  d.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  vp::ComPtr<GlUav> v;
  v.Attach(new GlUav(this, r, d));
  v->glName_ = rb->AsBuffer()->name_;
  *out = v.Detach();
  return S_OK;
}

HRESULT GlDevice::CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                         ID3D11RenderTargetView** out) {
  ResourceBase* rb = ToResource(r);
  GlTexture* t = rb ? rb->AsTexture() : nullptr;
  if (!t || !t->name_ || !(t->desc_.BindFlags & D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  Scope s(this);
  if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
  D3D11_RENDER_TARGET_VIEW_DESC d{};
  bool ms = t->desc_.SampleDesc.Count > 1;
  if (desc) {
    d = *desc;
  } else {
    d.Format = t->desc_.Format;
    if (t->desc_.ArraySize > 1) {
      d.ViewDimension = ms ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
      d.Texture2DArray = {0, 0, t->desc_.ArraySize};
    } else {
      d.ViewDimension = ms ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
      d.Texture2D = {0};
    }
  }
  vp::ComPtr<GlRtv> v;
  v.Attach(new GlRtv(this, r, d));
  // These defaults serve the multisample view, which has a single mip and slice and so matches no
  // case below.
  UINT mip = 0, s0 = 0, ns = 1;
  if (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) mip = d.Texture2D.MipSlice;
  else if (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY)
    mip = d.Texture2DArray.MipSlice, s0 = d.Texture2DArray.FirstArraySlice, ns = d.Texture2DArray.ArraySize;
  else if (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY)
    s0 = d.Texture2DMSArray.FirstArraySlice, ns = d.Texture2DMSArray.ArraySize;
  const FormatInfo* f = d.Format == DXGI_FORMAT_UNKNOWN ? t->fmt_ : LookupFormat(d.Format);
  if (!f || mip >= t->desc_.MipLevels || s0 >= t->desc_.ArraySize) return E_INVALIDARG;
  // A GL view is made only to change the format. It spans all mips and slices, so level_ and
  // layer_ mean the same whether the name is the view's or the texture's.
  if (f->internal != t->fmt_->internal) {
    HRESULT hr = SetupTextureView(v.Get(), d.Format, t->Target(), 0, t->desc_.MipLevels, 0, t->desc_.ArraySize);
    if (FAILED(hr)) return hr;
  } else {
    v->glName_ = t->name_;
  }
  v->level_ = mip;
  // -1 stands for the whole level, with all layers. In an array, a view of the one slice 2 gives
  // 2, a view of 6 slices gives -1, and a texture without slices gives -1 as well.
  v->layer_ = (t->desc_.ArraySize > 1 && ns == 1) ? GLint(s0) : -1;
  // Set after SetupTextureView, which stored the size of mip 0 because it was asked for the whole
  // chain.
  v->width_ = t->MipWidth(mip);
  v->height_ = t->MipHeight(mip);
  *out = v.Detach();
  return S_OK;
}

// Borrows the texture's name and makes no GL call, so no Scope is opened. The depth test looks at
// the texture's own format, not at the one in the description.
HRESULT GlDevice::CreateDepthStencilView(ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                         ID3D11DepthStencilView** out) {
  ResourceBase* rb = ToResource(r);
  GlTexture* t = rb ? rb->AsTexture() : nullptr;
  if (!t || !t->name_ || !(t->desc_.BindFlags & D3D11_BIND_DEPTH_STENCIL) || !t->fmt_->depth) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  D3D11_DEPTH_STENCIL_VIEW_DESC d{};
  if (desc) {
    d = *desc;
  } else {
    d.Format = t->desc_.Format;
    d.ViewDimension = t->desc_.SampleDesc.Count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    d.Texture2D = {0};
  }
  vp::ComPtr<GlDsv> v;
  v.Attach(new GlDsv(this, r, d));
  v->glName_ = t->name_;
  if (d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D) v->level_ = d.Texture2D.MipSlice;
  if (d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DARRAY) {
    v->level_ = d.Texture2DArray.MipSlice;
    // A layer is recorded only for a single slice; with more, layer_ keeps its initial value.
    if (d.Texture2DArray.ArraySize == 1) v->layer_ = d.Texture2DArray.FirstArraySlice;
  }
  // Reads level_, so it must follow the two blocks above.
  v->width_ = t->MipWidth(v->level_);
  v->height_ = t->MipHeight(v->level_);
  *out = v.Detach();
  return S_OK;
}

// The shader bytecode arguments are ignored, so nothing here checks the elements against a
// shader's inputs.
HRESULT GlDevice::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* el, UINT n, const void*, SIZE_T,
                                    ID3D11InputLayout** out) {
  if (!el && n) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  vp::ComPtr<GlInputLayout> l;
  l.Attach(new GlInputLayout(this));
  // Next free byte offset of each slot. Three appended elements in one slot, a float3, an RGBA8
  // and a float2, land at 0, 12 and 16, and leave 24.
  UINT next[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  for (UINT i = 0; i < n; ++i) {
    const auto& e = el[i];
    // The slot limit protects both the array above and the bit shift into usedSlots_.
    if (!e.SemanticName || e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) return E_INVALIDARG;
    const FormatInfo* f = LookupFormat(e.Format);
    // Vertex formats that LookupFormat does not know get their size from the lines below. One that
    // is still zero after them is refused, since appended offsets could not be computed.
    UINT bytes = f ? f->bytes : 0;
    if (e.Format == DXGI_FORMAT_R32G32B32_FLOAT || e.Format == DXGI_FORMAT_R32G32B32_UINT ||
        e.Format == DXGI_FORMAT_R32G32B32_SINT)
      bytes = 12;
    if (e.Format == DXGI_FORMAT_R32G32_UINT || e.Format == DXGI_FORMAT_R32G32_SINT) bytes = 8;
    if (e.Format == DXGI_FORMAT_R16G16_SINT) bytes = 4;
    if (e.Format == DXGI_FORMAT_R16G16B16A16_SINT) bytes = 8;
    if (!bytes) return E_INVALIDARG;
    GlInputLayout::Element x;
    // The name is semantic plus index, such as TEXCOORD1. Index 0 also keeps the bare semantic in
    // alt, so both COLOR0 and COLOR are at hand.
    x.name = std::string(e.SemanticName) + std::to_string(e.SemanticIndex);
    if (e.SemanticIndex == 0) x.alt = e.SemanticName;
    x.format = e.Format;
    x.slot = e.InputSlot;
    x.offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next[e.InputSlot] : e.AlignedByteOffset;
    // An explicit offset also moves the running one, so an appended element after it follows
    // directly behind.
    next[e.InputSlot] = x.offset + bytes;
    x.perInstance = e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA;
    x.stepRate = e.InstanceDataStepRate;
    l->usedSlots_ |= 1u << e.InputSlot;
    l->elements_.push_back(std::move(x));
  }
  *out = l.Detach();
  return S_OK;
}

// Returns a linked program for one stage, from memory, from the disk cache or by compiling, and 0
// on failure. Equal inputs share one program, which belongs to the device until its destructor, so
// shaders must not delete it. Needs a current context.
GLuint GlDevice::Program(GLenum stage, const std::string& source, const std::vector<std::string>& so,
                         std::string* log) {
  // Stage and varyings are part of the key because both are fixed when the program is linked. The
  // same source with another stream output layout needs its own program.
  std::string key = std::to_string(stage) + "\n";
  for (auto& v : so) key += v + ",";
  key += "\n" + source;
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second;

  std::string cacheDir;
  {
    // The lock covers just the copy, so file access and compiling do not hold up other devices.
    std::lock_guard<std::mutex> g(g_settingsMu);
    ReadEnvOnce();
    cacheDir = g_cacheDir;
  }
  std::string cacheFile;
  GLuint prog = glCreateProgram();
  // Both parameters take effect at the next link or binary load, so they come before either.
  // Separable programs are what the context's pipeline object can combine.
  glProgramParameteri(prog, GL_PROGRAM_SEPARABLE, GL_TRUE);
  glProgramParameteri(prog, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  if (!cacheDir.empty()) {
    // The renderer name goes into the hash because a program binary suits only the driver that
    // produced it.
    cacheFile = cacheDir + "/" + std::to_string(std::hash<std::string>{}(key + renderer_)) + ".bin";
    std::ifstream in(cacheFile, std::ios::binary);
    GLenum format = 0;
    // The file holds the binary's format value followed by its raw bytes. A missing or too short
    // file fails this read and leads to a normal compile.
    if (in.read(reinterpret_cast<char*>(&format), sizeof format)) {
      std::vector<char> bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      glProgramBinary(prog, format, bin.data(), GLsizei(bin.size()));
      GLint ok = 0;
      glGetProgramiv(prog, GL_LINK_STATUS, &ok);
      // GL reports a binary it will not take as a failed link. The same program object is then
      // used for compiling below.
      if (ok) {
        programs_[key] = prog;
        return prog;
      }
    }
  }
  GLuint sh = glCreateShader(stage);
  const char* src = source.c_str();
  glShaderSource(sh, 1, &src, nullptr);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  // A failure is not stored in programs_, so the same source is compiled again on the next
  // request. The log is cut to fit the buffer.
  if (!ok) {
    char buf[4096] = {};
    glGetShaderInfoLog(sh, sizeof buf, nullptr, buf);
    if (log) *log = buf;
    glDeleteShader(sh);
    glDeleteProgram(prog);
    return 0;
  }
  glAttachShader(prog, sh);
  if (!so.empty()) {
    std::vector<const char*> names;
    for (auto& v : so) names.push_back(v.c_str());
    // Captured outputs must be named before the link, as they become part of the linked program.
    glTransformFeedbackVaryings(prog, GLsizei(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
  }
  glLinkProgram(prog);
  // The linked program keeps its own code, so the shader object can go whether or not the link
  // worked.
  glDetachShader(prog, sh);
  glDeleteShader(sh);
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[4096] = {};
    glGetProgramInfoLog(prog, sizeof buf, nullptr, buf);
    if (log) *log = buf;
    glDeleteProgram(prog);
    return 0;
  }
  if (!cacheFile.empty()) {
    GLint len = 0;
    glGetProgramiv(prog, GL_PROGRAM_BINARY_LENGTH, &len);
    // A driver that offers no binary reports zero, and then nothing is written.
    if (len > 0) {
      std::vector<char> bin(len);
      GLenum format = 0;
      glGetProgramBinary(prog, len, nullptr, &format, bin.data());
      std::error_code ec;
      std::filesystem::create_directories(cacheDir, ec);
      // Written under another name and renamed after the stream has closed, so the name that is
      // read above does not show a file still being written. File system errors end up in ec and
      // are ignored: without a cache file the program still works.
      std::string tmp = cacheFile + ".tmp";
      {
        std::ofstream outf(tmp, std::ios::binary);
        outf.write(reinterpret_cast<const char*>(&format), sizeof format);
        outf.write(bin.data(), len);
      }
      std::filesystem::rename(tmp, cacheFile, ec);
    }
  }
  programs_[key] = prog;
  return prog;
}

namespace {

// D3D numbers slots per stage, while GL has one set of binding points for all. Each stage
// therefore gets 16 of its own: vertex 0 to 15, geometry 16 to 31, pixel 32 to 47. Pixel slot 3
// becomes 35.
UINT StageBase(GLenum stage) { return stage == GL_VERTEX_SHADER ? 0 : stage == GL_GEOMETRY_SHADER ? 16 : 32; }

// Rests on the fixed, consecutive token values GL gives its sampler types.
bool IsSamplerType(GLenum type) {
  return (type >= GL_SAMPLER_1D && type <= GL_SAMPLER_2D_SHADOW) ||
         (type >= GL_SAMPLER_1D_ARRAY && type <= GL_UNSIGNED_INT_SAMPLER_BUFFER) ||
         (type >= GL_SAMPLER_2D_MULTISAMPLE && type <= GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY) ||
         type == GL_SAMPLER_2D_RECT || type == GL_SAMPLER_2D_RECT_SHADOW;
}

// The names the source declares sampler uniforms with ("uniform [precision]
// <sampler type> a, b[2];"), each once. The program is asked for these by
// name: walking its active uniforms by index costs time squared in their
// number (the GL finds a uniform of an index by walking its list), and the
// members of large uniform blocks count, thousands in the particle programs.
std::vector<std::string> DeclaredSamplers(const std::string& source) {
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto skipSpace = [&](std::size_t& p) {
    while (p < source.size() && std::isspace(static_cast<unsigned char>(source[p]))) ++p;
  };
  // Moves p behind the word it returns. The result is empty when the next character cannot be part
  // of a name, which ends the loops below.
  auto word = [&](std::size_t& p) {
    skipSpace(p);
    const std::size_t from = p;
    while (p < source.size() && isName(source[p])) ++p;
    return source.substr(from, p - from);
  };
  std::vector<std::string> names;
  static const std::string kUniform = "uniform";
  for (std::size_t at = source.find(kUniform); at != std::string::npos; at = source.find(kUniform, at + 1)) {
    std::size_t p = at + kUniform.size();
    // Accepts whole words only, so an identifier that merely contains "uniform" is passed over.
    if ((at > 0 && isName(source[at - 1])) || (p < source.size() && isName(source[p]))) continue;
    std::string type = word(p);
    while (type == "lowp" || type == "mediump" || type == "highp") type = word(p);
    // Drops plain uniforms and uniform blocks, where the word after "uniform" is not a sampler
    // type.
    if (type.find("sampler") == std::string::npos) continue;
    // For "uniform highp sampler2D a, b[2];" the precision is skipped above, then a is taken, the
    // comma leads on to b, its brackets are jumped over and the semicolon ends the list, giving a
    // and b. Names picked up from source comments do no harm, as Remap asks the program about each
    // one.
    for (;;) {
      const std::string name = word(p);
      if (name.empty()) break;
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      skipSpace(p);
      if (p < source.size() && source[p] == '[') {
        p = source.find(']', p);
        if (p == std::string::npos) break;
        ++p;
        skipSpace(p);
      }
      if (p >= source.size() || source[p] != ',') break;
      ++p;
    }
  }
  return names;
}

// Moves uniform blocks and samplers of a stage's program to that stage's
// bindings. A sampler named "..._sN" takes its sampler state from slot N.
void Remap(GLuint prog, GLenum stage, const std::string& source, ShaderBase* s) {
  UINT base = StageBase(stage);
  GLint nblocks = 0;
  glGetProgramiv(prog, GL_ACTIVE_UNIFORM_BLOCKS, &nblocks);
  for (GLint i = 0; i < nblocks; ++i) {
    GLint b = 0;
    glGetActiveUniformBlockiv(prog, i, GL_UNIFORM_BLOCK_BINDING, &b);
    // Bindings of 16 and up are left alone, which also spares blocks an earlier run has already
    // moved. A pixel block at 2 goes to 34 and stays there.
    if (b < 16) glUniformBlockBinding(prog, i, base + (b % 16));
  }
  for (const std::string& n : DeclaredSamplers(source)) {
    const GLuint index = glGetProgramResourceIndex(prog, GL_UNIFORM, n.c_str());
    if (index == GL_INVALID_INDEX) continue;  // not used by this program
    const GLenum props[3] = {GL_TYPE, GL_ARRAY_SIZE, GL_LOCATION};
    GLint v[3] = {0, 0, -1};
    glGetProgramResourceiv(prog, GL_UNIFORM, index, 3, props, 3, nullptr, v);
    const GLint size = v[1], loc = v[2];
    if (!IsSamplerType(GLenum(v[0])) || loc < 0) continue;
    UINT sslotOverride = UINT(-1);
    // The suffix must be digits to the end: "shadow_s5" selects slot 5, while "tex_size" and a
    // bare "_s" select none.
    if (auto p = n.rfind("_s"); p != std::string::npos && p + 2 < n.size() &&
                                std::all_of(n.begin() + p + 2, n.end(), ::isdigit))
      sslotOverride = std::stoul(n.substr(p + 2));
    // An array of samplers has consecutive locations, and each element gets its own unit.
    for (GLint e = 0; e < size; ++e) {
      GLint t = 0;
      // The uniform's current value is the texture slot the source gave it. After an earlier run
      // it is the unit instead, and the remainder recovers the slot: pixel slot 3 was stored as
      // 35, and 35 % 16 is 3 again.
      glGetUniformiv(prog, loc + e, &t);
      UINT tslot = UINT(t) % 16;
      SamplerBinding sb{base + tslot, tslot, sslotOverride == UINT(-1) ? tslot : sslotOverride % 16};
      // Marks shaders in which some texture takes its sampler state from a slot with another
      // number.
      if (sb.samplerSlot != tslot) s->customSamplers_ = true;
      s->samplers_.push_back(sb);
      glProgramUniform1i(prog, loc + e, GLint(sb.unit));
    }
  }
}

}  // namespace

template <class I>
HRESULT GlDevice::MakeShader(GLenum stage, const void* src, SIZE_T size, const D3D11_SO_DECLARATION_ENTRY* so,
                             UINT nso, const UINT* strides, UINT nstrides, UINT rasterized, I** out) {
  if (!src || !size) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  std::string source(static_cast<const char*>(src), size);
  // The size may include a terminating zero. The text ends at the first one, so the same source
  // gives the same cache key with or without it.
  if (auto z = source.find('\0'); z != std::string::npos) source.resize(z);
  std::vector<std::string> varyings;
  UINT stride = 0;
  for (UINT i = 0; i < nso; ++i) {
    if (so[i].Stream != 0 || so[i].OutputSlot != 0) return E_NOTIMPL;  // one interleaved buffer
    // An entry without a name is a gap. GL skips at most 4 components per marker, so a gap of 6
    // becomes gl_SkipComponents4 and gl_SkipComponents2.
    if (!so[i].SemanticName) {
      UINT left = so[i].ComponentCount;
      while (left) {
        UINT k = std::min(left, 4u);
        varyings.push_back("gl_SkipComponents" + std::to_string(k));
        left -= k;
      }
    } else {
      // The shader has to declare its output under this exact name, such as POSITION0, or the link
      // fails.
      varyings.push_back(std::string(so[i].SemanticName) + std::to_string(so[i].SemanticIndex));
    }
    stride += so[i].ComponentCount * 4;
  }
  // A buffer stride larger than the declared data is filled with skips, since GL derives the
  // stride from the varyings. With 28 declared bytes and a stride of 48, 5 components are left,
  // skipped as 4 and 1.
  if (nso && nstrides >= 1 && strides[0] > stride) {
    UINT left = (strides[0] - stride) / 4;
    while (left) {
      UINT k = std::min(left, 4u);
      varyings.push_back("gl_SkipComponents" + std::to_string(k));
      left -= k;
    }
    stride = strides[0];
  }
  Scope s(this);
  if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
  std::string log;
  GLuint prog = Program(stage, source, varyings, &log);
  // The compiler's message is kept on the device, where LastShaderLog finds it.
  if (!prog) {
    SetLog(log);
    return E_INVALIDARG;
  }
  vp::ComPtr<GlShader<I>> sh;
  sh.Attach(new GlShader<I>(this));
  sh->program_ = prog;
  Remap(prog, stage, source, sh.Get());
  if (nso) {
    sh->hasSo_ = true;
    sh->soStride_ = stride;
    sh->soNoRaster_ = rasterized == D3D11_SO_NO_RASTERIZED_STREAM;
    GLint type = GL_POINTS;
    if (stage == GL_GEOMETRY_SHADER) glGetProgramiv(prog, GL_GEOMETRY_OUTPUT_TYPE, &type);
    // Transform feedback records strips as separate lines or triangles, so the primitive type is
    // the list form of the shader's output.
    sh->soPrimitive_ = type == GL_LINE_STRIP ? GL_LINES : type == GL_TRIANGLE_STRIP ? GL_TRIANGLES : GL_POINTS;
  }
  *out = sh.Detach();
  return S_OK;
}

HRESULT GlDevice::CreateVertexShader(const void* src, SIZE_T n, ID3D11ClassLinkage*, ID3D11VertexShader** out) {
  return MakeShader<ID3D11VertexShader>(GL_VERTEX_SHADER, src, n, nullptr, 0, nullptr, 0, 0, out);
}
HRESULT GlDevice::CreateGeometryShader(const void* src, SIZE_T n, ID3D11ClassLinkage*, ID3D11GeometryShader** out) {
  return MakeShader<ID3D11GeometryShader>(GL_GEOMETRY_SHADER, src, n, nullptr, 0, nullptr, 0, 0, out);
}
HRESULT GlDevice::CreateGeometryShaderWithStreamOutput(const void* src, SIZE_T n, const D3D11_SO_DECLARATION_ENTRY* e,
                                                       UINT ne, const UINT* strides, UINT ns, UINT rast,
                                                       ID3D11ClassLinkage*, ID3D11GeometryShader** out) {
  if (!e || !ne) return E_INVALIDARG;
  return MakeShader<ID3D11GeometryShader>(GL_GEOMETRY_SHADER, src, n, e, ne, strides, ns, rast, out);
}
HRESULT GlDevice::CreatePixelShader(const void* src, SIZE_T n, ID3D11ClassLinkage*, ID3D11PixelShader** out) {
  return MakeShader<ID3D11PixelShader>(GL_FRAGMENT_SHADER, src, n, nullptr, 0, nullptr, 0, 0, out);
}

// The three creators from here on just store the description in a new object. They make no GL call
// and so need no Scope.
HRESULT GlDevice::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
  if (!desc || !out) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  *out = new GlBlend(this, *desc);
  return S_OK;
}
HRESULT GlDevice::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** out) {
  if (!desc || !out) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  *out = new GlDepth(this, *desc);
  return S_OK;
}
HRESULT GlDevice::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
  if (!desc || !out) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  *out = new GlRaster(this, *desc);
  return S_OK;
}

namespace {
GLenum Wrap(D3D11_TEXTURE_ADDRESS_MODE m) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_WRAP: return GL_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    // Covers clamping and any value that is not listed.
    default: return GL_CLAMP_TO_EDGE;
  }
}
}  // namespace

HRESULT GlDevice::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
  if (!desc || !out) return E_INVALIDARG;
  VP_CHECK_REMOVED();
  Scope s(this);
  if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* st = new GlSampler(this, *desc);
  GLuint sm = 0;
  glCreateSamplers(1, &sm);
  UINT f = desc->Filter;
  // The D3D filter is a set of bits: 0x1 linear between mips, 0x4 linear magnification, 0x10
  // linear minification, 0x40 anisotropic and 0x80 comparison. 0x14 is thus linear within a mip
  // and nearest between mips. Anisotropic filtering turns all three linear choices on.
  bool aniso = (f & 0x40) != 0;
  bool minL = (f & 0x10) || aniso, magL = (f & 0x4) || aniso, mipL = (f & 0x1) || aniso;
  glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER,
                      minL ? (mipL ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                           : (mipL ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST));
  glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, magL ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, Wrap(desc->AddressU));
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, Wrap(desc->AddressV));
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, Wrap(desc->AddressW));
  glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, desc->MipLODBias);
  // D3D code often passes the largest float for an open range. GL's own defaults are -1000 and
  // 1000, so the limits are cut to those.
  glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, std::max(desc->MinLOD, -1000.f));
  glSamplerParameterf(sm, GL_TEXTURE_MAX_LOD, std::min(desc->MaxLOD, 1000.f));
  glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, desc->BorderColor);
  if (aniso) glSamplerParameterf(sm, GL_TEXTURE_MAX_ANISOTROPY, float(std::clamp(desc->MaxAnisotropy, 1u, 16u)));
  if (f & 0x80) {
    glSamplerParameteri(sm, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    // Both APIs list the eight comparisons in the same order, D3D from 1 and GL from GL_NEVER.
    // Less-or-equal is 4 in D3D and so becomes GL_NEVER + 3, which is GL_LEQUAL.
    glSamplerParameteri(sm, GL_TEXTURE_COMPARE_FUNC, GL_NEVER + (desc->ComparisonFunc - 1));
  }
  // From here the state object owns the name, and its destructor deletes it.
  st->sampler_ = sm;
  *out = st;
  return S_OK;
}

HRESULT GlDevice::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** out) {
  if (!desc || !out) return E_INVALIDARG;
  // Refusing other kinds here lets the rest of the query code, such as GetDataSize, deal with
  // these four alone.
  switch (desc->Query) {
    case D3D11_QUERY_EVENT:
    case D3D11_QUERY_OCCLUSION:
    case D3D11_QUERY_OCCLUSION_PREDICATE:
    case D3D11_QUERY_SO_STATISTICS: break;
    default: return E_NOTIMPL;
  }
  VP_CHECK_REMOVED();
  *out = new GlQuery(this, *desc);
  return S_OK;
}

GlQuery::~GlQuery() {
  GlDevice::Scope s(Dev());
  if (!s.Ok()) return;
  if (fence_) glDeleteSync(fence_);
  // Query names are not shared between contexts, so they may be deleted only in the one recorded
  // in ctx_. Elsewhere the same numbers could be other queries. The fence above is shared and has
  // no such limit.
  if (q_[0] && ctx_ == Dev()->CurrentCtx()) glDeleteQueries(2, q_);
}
UINT GlQuery::GetDataSize() {
  switch (desc_.Query) {
    case D3D11_QUERY_EVENT:
    case D3D11_QUERY_OCCLUSION_PREDICATE: return sizeof(BOOL);
    case D3D11_QUERY_OCCLUSION: return sizeof(UINT64);
    default: return sizeof(D3D11_QUERY_DATA_SO_STATISTICS);
  }
}

HRESULT GlDevice::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
  if (!support) return E_INVALIDARG;
  const FormatInfo* f = LookupFormat(format);
  if (!f) {
    *support = 0;
    return E_FAIL;
  }
  UINT s = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
  if (f->depth) {
    s |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
  } else {
    // Integer formats can be sampled and rendered to, but not blended, filtered into mips or
    // resolved.
    bool integer = f->format == GL_RGBA_INTEGER || f->format == GL_RED_INTEGER;
    s |= D3D11_FORMAT_SUPPORT_SHADER_SAMPLE | D3D11_FORMAT_SUPPORT_MIP | D3D11_FORMAT_SUPPORT_RENDER_TARGET |
         D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET | D3D11_FORMAT_SUPPORT_BUFFER |
         D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER;
    if (!integer) s |= D3D11_FORMAT_SUPPORT_MIP_AUTOGEN | D3D11_FORMAT_SUPPORT_BLENDABLE |
                       D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE;
  }
  // These two are the only formats reported as usable for indices.
  if (format == DXGI_FORMAT_R16_UINT || format == DXGI_FORMAT_R32_UINT) s |= D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
  *support = s;
  return S_OK;
}

HRESULT GlDevice::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* levels) {
  if (!levels) return E_INVALIDARG;
  *levels = 0;
  const FormatInfo* f = LookupFormat(format);
  if (!f || samples == 0) return E_INVALIDARG;
  Scope s(this);
  if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
  GLint n = 0;
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, f->internal, GL_NUM_SAMPLE_COUNTS, 1, &n);
  // At least one element, so that data() is valid even when the driver lists no counts.
  std::vector<GLint> counts(std::max(n, 1));
  if (n > 0) glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, f->internal, GL_SAMPLES, n, counts.data());
  // An unsupported count is not an error: the call succeeds with zero levels. If the driver lists
  // 8, 4 and 2, then 4 gives one level and 3 gives none. A single sample is always accepted.
  if (samples == 1 || std::find(counts.begin(), counts.begin() + n, GLint(samples)) != counts.begin() + n) *levels = 1;
  return S_OK;
}

HRESULT GlDevice::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) {
  if (!data) return E_INVALIDARG;
  // The size must match the structure exactly; otherwise the call falls through to the error at
  // the end and writes nothing.
  if (feature == D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS && size == sizeof(D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS)) {
    static_cast<D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS*>(data)
        ->ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x = level_ >= D3D_FEATURE_LEVEL_11_0;
    return S_OK;
  }
  if (feature == D3D11_FEATURE_THREADING && size == sizeof(D3D11_FEATURE_DATA_THREADING)) {
    *static_cast<D3D11_FEATURE_DATA_THREADING*>(data) = {1, 0};
    return S_OK;
  }
  return E_INVALIDARG;
}

void GlDevice::Trim() {
  Scope s(this);
  if (s.Ok()) glFlush();
}

// --- adapter and factory ------------------------------------------------------
namespace {

// Constant, so every adapter object reports the same identity and callers comparing them see one
// adapter.
LUID TheLuid() { return LUID{0x564f524c, 1}; }

class GlAdapter final : public vp::ComObject<GlAdapter, IDXGIAdapter1> {
 public:
  GlAdapter(std::string renderer, bool software) : renderer_(std::move(renderer)), software_(software) {}
  HRESULT GetParent(REFIID iid, void** parent) override { return CreateDXGIFactory1(iid, parent); }
  HRESULT GetDesc1(DXGI_ADAPTER_DESC1* d) override {
    if (!d) return E_INVALIDARG;
    *d = DXGI_ADAPTER_DESC1{};
    size_t i = 0;
    // The description holds 128 wide characters, so at most 127 are copied to leave room for the
    // terminator. The cast keeps bytes above 127 from being sign-extended.
    for (; i < renderer_.size() && i < 127; ++i) d->Description[i] = static_cast<unsigned char>(renderer_[i]);
    d->Description[i] = 0;
    d->VendorId = 0;
    // Fixed figures, not measurements: 256 MiB of video memory, or none for a software adapter,
    // and 1 GiB of shared memory.
    d->DedicatedVideoMemory = software_ ? 0 : size_t(256) << 20;
    d->DedicatedSystemMemory = 0;
    d->SharedSystemMemory = size_t(1024) << 20;
    d->AdapterLuid = TheLuid();
    d->Flags = software_ ? DXGI_ADAPTER_FLAG_SOFTWARE : 0;
    return S_OK;
  }

 private:
  std::string renderer_;
  bool software_;
};

std::string RendererName() {
  // The temporary headless context is made once per process and its result kept. When no context
  // can be had, the name stays "OpenGL".
  static std::string name = [] {
    auto p = CreateHeadlessGlContext();
    std::string n = "OpenGL";
    if (p && p->MakeCurrent()) {
      if (const auto* r = glGetString(GL_RENDERER)) n = reinterpret_cast<const char*>(r);
      p->ReleaseCurrent();
    }
    return n;
  }();
  return name;
}

}  // namespace

HRESULT CreateSwapChainForDevice(GlDevice* d, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGISwapChain1** out);

namespace {
class GlFactory final : public vp::ComObject<GlFactory, IDXGIFactory2> {
 public:
  HRESULT GetParent(REFIID, void** parent) override {
    if (parent) *parent = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override {
    if (!adapter) return E_INVALIDARG;
    *adapter = nullptr;
    // There is one adapter. Callers that count up until DXGI_ERROR_NOT_FOUND stop after index 0.
    if (index > 0) return DXGI_ERROR_NOT_FOUND;
    *adapter = new GlAdapter(RendererName(), false);
    return S_OK;
  }
  HRESULT CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc, IUnknown*,
                                        IDXGISwapChain1** out) override {
    // Only a GlDevice can back a swap chain here. A null or foreign device gives a null cast and
    // is refused.
    auto* d = dynamic_cast<GlDevice*>(device);
    if (!d || !desc || !out) return DXGI_ERROR_INVALID_CALL;
    return CreateSwapChainForDevice(d, desc, out);
  }
};
}  // namespace

HRESULT GlDevice::GetParent(REFIID iid, void** parent) {
  vp::ComPtr<IDXGIAdapter> a;
  GetAdapter(a.GetAddressOf());
  // QueryInterface takes a reference of its own for the caller, and the local pointer then drops
  // the first one.
  return a->QueryInterface(iid, parent);
}
HRESULT GlDevice::GetAdapter(IDXGIAdapter** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = new GlAdapter(renderer_, kind_ == D3D_DRIVER_TYPE_WARP);
  return S_OK;
}

// Picks a feature level, finds a context provider and starts a device. On success the caller owns
// the one public reference; on failure out is not written.
HRESULT CreateGlDevice(D3D_DRIVER_TYPE kind, UINT flags, const D3D_FEATURE_LEVEL* levels, UINT nLevels,
                       GlDevice** out) {
  IGlContextProvider* provider;
  D3D_FEATURE_LEVEL cap;
  {
    std::lock_guard<std::mutex> g(g_settingsMu);
    ReadEnvOnce();
    provider = g_provider;
    cap = g_maxLevel;
  }
  D3D_FEATURE_LEVEL max = D3D_FEATURE_LEVEL_11_0;  // what GL 4.5 core offers
  // A cap can only lower the level; one above 11.0 has no effect.
  if (cap && cap < max) max = cap;
  // The 9.x levels are reached only under a cap below 10.0: the same GL then
  // reports that level.
  D3D_FEATURE_LEVEL min = cap && cap < D3D_FEATURE_LEVEL_10_0 ? D3D_FEATURE_LEVEL_9_1 : D3D_FEATURE_LEVEL_10_0;
  static const D3D_FEATURE_LEVEL defaults[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                               D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  if (!levels) {
    levels = defaults;
    nLevels = 6;
  }
  D3D_FEATURE_LEVEL chosen = static_cast<D3D_FEATURE_LEVEL>(0);
  // The first acceptable entry in the caller's order wins, not the highest. Under a cap of 9.3,
  // the list 11.0, 10.0, 9.3 gives 9.3. Without a cap, a list holding only 9.3 finds nothing and
  // the call fails.
  for (UINT i = 0; i < nLevels; ++i) {
    if (levels[i] <= max && levels[i] >= min) {
      chosen = levels[i];
      break;
    }
  }
  if (!chosen) return DXGI_ERROR_UNSUPPORTED;
  std::unique_ptr<IGlContextProvider> owned;
  if (!provider) {
    owned = CreateHeadlessGlContext();
    if (!owned) return DXGI_ERROR_UNSUPPORTED;
    // Moving owned into the device below does not move the provider itself, so this pointer stays
    // valid.
    provider = owned.get();
  }
  auto* d = new GlDevice(provider, std::move(owned), kind, chosen, flags);
  if (!d->Start()) {
    // Drops the only reference, which destroys the half-started device and any provider it owns.
    d->Release();
    return DXGI_ERROR_UNSUPPORTED;
  }
  *out = d;
  return S_OK;
}

}  // namespace vp::gfx

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void*, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT nLevels, UINT, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context) {
  // As in D3D, an explicit adapter goes with the unknown driver type, and without one the type
  // must be hardware or WARP. The adapter is not used beyond this test.
  if (adapter && driverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
  if (!adapter && driverType != D3D_DRIVER_TYPE_HARDWARE && driverType != D3D_DRIVER_TYPE_WARP) return E_INVALIDARG;
  vp::gfx::GlDevice* d = nullptr;
  HRESULT hr = vp::gfx::CreateGlDevice(driverType == D3D_DRIVER_TYPE_WARP ? driverType : D3D_DRIVER_TYPE_HARDWARE,
                                       flags, levels, nLevels, &d);
  if (FAILED(hr)) return hr;
  if (obtained) *obtained = d->GetFeatureLevel();
  if (context) d->GetImmediateContext(context);
  // The creation reference passes to the caller as it is. If the caller did not ask for the
  // device, it must be released here or it would leak.
  if (device)
    *device = d;
  else
    d->Release();
  return S_OK;
}

HRESULT CreateDXGIFactory1(REFIID iid, void** factory) {
  if (!factory) return E_INVALIDARG;
  vp::ComPtr<vp::gfx::GlFactory> f;
  f.Attach(new vp::gfx::GlFactory());
  // The result of QueryInterface carries its own reference, so the factory outlives f. If the
  // interface is not supported, f destroys it on return.
  return f->QueryInterface(iid, factory);
}
