// Internal objects of platform/gfx shared by the device, swap chain and compositor.
#pragma once
// Declares the concrete objects behind the D3D11 interfaces: a device that holds the GL contexts,
// and the buffers, textures, views, states, shaders and queries that point back to it.
// GlDevice::Scope takes the device lock and makes a context current, and its Ok() is tested before
// GL is used. Containers such as framebuffers are cached per context in GlCtx under object ids,
// and a dying object's id goes through NoteDeadObject so that the caches can drop it. The macro
// must come before glcorearb.h, which declares function prototypes only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/gfx.h"

namespace vp::gfx {

class GlDevice;

struct FormatInfo {
  GLenum internal = 0;  // sized internal format
  GLenum format = 0;    // transfer format
  GLenum type = 0;      // transfer type
  UINT bytes = 0;       // bytes per pixel
  bool depth = false;
  bool stencil = false;
  bool srgb = false;
};
const FormatInfo* LookupFormat(DXGI_FORMAT f);

// GL objects that belong to one GL context (containers are not shared).
struct GlCtx {
  std::unique_ptr<IGlSharedContext> shared;  // null: the provider's main context
  GLuint pipeline = 0;
  // A core profile draw needs a vertex array bound, even when the vertex shader reads no
  // attributes.
  GLuint emptyVao = 0;
  GLuint copyFbo[2] = {0, 0};
  // The program is part of the key because a layout names its elements by semantic, while the
  // location of an attribute belongs to the linked program.
  std::map<std::pair<std::uint64_t, GLuint>, GLuint> vaos;  // (layout id, vs program) -> vao
  // Ids count up and do not come back, unlike a freed address or GL name, so an entry cannot be
  // mistaken for that of a newer object.
  std::map<std::vector<std::uint64_t>, GLuint> fbos;        // view ids -> fbo
  std::map<std::uint64_t, GLuint> tfos;                     // buffer id -> transform feedback object
  std::uint64_t seenDeadGen = 0;
  bool ready = false;
};

// Base of every device child: keeps its device alive.
class ChildBase {
 public:
  explicit ChildBase(GlDevice* d);
  virtual ~ChildBase();
  GlDevice* Dev() const { return dev_; }
  std::uint64_t Id() const { return id_; }

 protected:
  GlDevice* dev_;
  std::uint64_t id_;
};

class GlBuffer;
class GlTexture;

// Resource side shared by buffers and textures.
class ResourceBase : public ChildBase {
 public:
  using ChildBase::ChildBase;
  // Lets code that holds a ResourceBase find the concrete kind: GlBuffer and GlTexture each
  // override their own method, and the other one stays null.
  virtual GlBuffer* AsBuffer() { return nullptr; }
  virtual GlTexture* AsTexture() { return nullptr; }
};

// ID3D11Resource and ResourceBase are separate bases of the buffer and texture classes, so a plain
// static_cast cannot lead from one to the other.
ResourceBase* ToResource(ID3D11Resource* r);

// A staging buffer keeps its bytes in cpu_ and has no GL name; other buffers live in name_. Code
// that copies has to look at which of the two a buffer uses.
class GlBuffer final : public vp::ComObject<GlBuffer, ID3D11Buffer>, public ResourceBase {
 public:
  GlBuffer(GlDevice* d, const D3D11_BUFFER_DESC& desc);
  ~GlBuffer() override;
  // A constructor cannot return an HRESULT, so storage is made here, where failure can be
  // reported.
  HRESULT Init(const D3D11_SUBRESOURCE_DATA* init);
  void GetDevice(ID3D11Device** device) override;
  void GetType(D3D11_RESOURCE_DIMENSION* dim) override { *dim = D3D11_RESOURCE_DIMENSION_BUFFER; }
  void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }
  GlBuffer* AsBuffer() override { return this; }
  HRESULT QueryExtraInterface(REFIID iid, void** out);

  D3D11_BUFFER_DESC desc_;
  GLuint name_ = 0;                // GPU buffer (not for staging)
  std::vector<std::uint8_t> cpu_;  // staging memory
  bool mapped_ = false;
  // Stream output record: byte offset the last capture started at, its context and stride.
  UINT soOffset_ = 0;
  UINT soStride_ = 0;
  // While false, soOffset_ and soStride_ describe no capture.
  bool soValid_ = false;
};

class GlTexture final : public vp::ComObject<GlTexture, ID3D11Texture2D>, public ResourceBase {
 public:
  GlTexture(GlDevice* d, const D3D11_TEXTURE2D_DESC& desc);
  ~GlTexture() override;
  HRESULT Init(const D3D11_SUBRESOURCE_DATA* init);
  void GetDevice(ID3D11Device** device) override;
  void GetType(D3D11_RESOURCE_DIMENSION* dim) override { *dim = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }
  GlTexture* AsTexture() override { return this; }
  HRESULT QueryExtraInterface(REFIID iid, void** out);

  // Halves the side per mip and stops at 1, which matters when the sides differ: at mip 5 a 256 x
  // 16 texture is 8 wide, and its height of 16 >> 5 = 0 becomes 1. The mip must stay below 32, the
  // width of the shifted type.
  UINT MipWidth(UINT mip) const { return std::max(1u, desc_.Width >> mip); }
  UINT MipHeight(UINT mip) const { return std::max(1u, desc_.Height >> mip); }
  // Rows are packed without padding: 1920 pixels of 4 bytes give 7680 bytes at mip 0 and 3840 at
  // mip 1. A row of 3 one-byte pixels is 3 bytes, which does not fit GL's default row alignment of
  // 4, so transfers must set the alignment to match. Needs fmt_ to be non-null.
  UINT RowPitch(UINT mip) const { return MipWidth(mip) * fmt_->bytes; }
  // Offset of a subresource in the CPU copy (staging and dynamic textures).
  size_t CpuOffset(UINT sub) const;
  size_t CpuSize() const;
  GLenum Target() const;

  D3D11_TEXTURE2D_DESC desc_;
  const FormatInfo* fmt_ = nullptr;
  GLuint name_ = 0;
  std::vector<std::uint8_t> cpu_;  // staging: the data; dynamic: the upload copy
  bool mappedWrite_ = false;
  // Every write counts: draws into it, clears, copies and uploads to it, maps for writing.
  std::atomic<std::uint64_t> writes_{0};
  // Present compares this count with the one at its last copy, so a write path that leaves out
  // this call would have its frame taken as unchanged and not shown. Relaxed order is enough for
  // counting; it does not order the pixels themselves between threads, which is the device lock's
  // task.
  void NoteWrite() { writes_.fetch_add(1, std::memory_order_relaxed); }
};

enum class ViewKind { Srv, Rtv, Dsv, Uav };

// The resource_ reference keeps the viewed resource alive for as long as the view exists; tex_ and
// buf_ are plain typed pointers that rely on it.
class ViewBase : public ChildBase {
 public:
  ViewBase(GlDevice* d, ID3D11Resource* r);
  ~ViewBase() override;
  vp::ComPtr<ID3D11Resource> resource_;
  GlTexture* tex_ = nullptr;
  GlBuffer* buf_ = nullptr;
  GLuint glName_ = 0;    // texture or texture view to bind / attach
  // Tells a name that must be deleted with the view from one borrowed from the texture, whose
  // deletion would take the storage name away from the texture itself.
  bool ownName_ = false;  // glName_ is a texture view of our own
  GLint level_ = 0;       // attachment mip
  // Slice 0 is a valid choice, so the unset value has to be -1.
  GLint layer_ = -1;      // attachment slice; -1 all / not layered
  UINT width_ = 0, height_ = 0;
};

class GlSrv final : public vp::ComObject<GlSrv, ID3D11ShaderResourceView>, public ViewBase {
 public:
  // Only stores the description, and ViewBase is not given it, so the GL name, mip and slice it
  // selects must be set after construction. Being a reference, it also needs a full description
  // where the caller of the Create method passed null.
  GlSrv(GlDevice* d, ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc) : ViewBase(d, r), desc_(desc) {}
  void GetDevice(ID3D11Device** device) override;
  void GetResource(ID3D11Resource** r) override { resource_.CopyTo(r); }
  void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override { *desc = desc_; }
  D3D11_SHADER_RESOURCE_VIEW_DESC desc_;
};
// Framebuffers are cached under view ids, so the name, mip and slice of a view must not change
// once it has been attached: a cached framebuffer would keep the old attachment.
class GlRtv final : public vp::ComObject<GlRtv, ID3D11RenderTargetView>, public ViewBase {
 public:
  GlRtv(GlDevice* d, ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC& desc) : ViewBase(d, r), desc_(desc) {}
  void GetDevice(ID3D11Device** device) override;
  void GetResource(ID3D11Resource** r) override { resource_.CopyTo(r); }
  void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) override { *desc = desc_; }
  D3D11_RENDER_TARGET_VIEW_DESC desc_;
};
class GlDsv final : public vp::ComObject<GlDsv, ID3D11DepthStencilView>, public ViewBase {
 public:
  GlDsv(GlDevice* d, ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC& desc) : ViewBase(d, r), desc_(desc) {}
  void GetDevice(ID3D11Device** device) override;
  void GetResource(ID3D11Resource** r) override { resource_.CopyTo(r); }
  void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) override { *desc = desc_; }
  D3D11_DEPTH_STENCIL_VIEW_DESC desc_;
};
class GlUav final : public vp::ComObject<GlUav, ID3D11UnorderedAccessView>, public ViewBase {
 public:
  GlUav(GlDevice* d, ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC& desc) : ViewBase(d, r), desc_(desc) {}
  void GetDevice(ID3D11Device** device) override;
  void GetResource(ID3D11Resource** r) override { resource_.CopyTo(r); }
  void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) override { *desc = desc_; }
  D3D11_UNORDERED_ACCESS_VIEW_DESC desc_;
};

// One template serves four state kinds. GL has objects for sampler state but none for blend,
// rasterizer or depth state, so those live here as descriptions to be applied by GL calls.
template <class I, class Desc>
class GlState final : public vp::ComObject<GlState<I, Desc>, I>, public ChildBase {
 public:
  GlState(GlDevice* d, const Desc& desc) : ChildBase(d), desc_(desc) {}
  ~GlState() override;
  void GetDevice(ID3D11Device** device) override;
  void GetDesc(Desc* desc) override { *desc = desc_; }
  Desc desc_;
  GLuint sampler_ = 0;  // sampler states only
};
using GlSampler = GlState<ID3D11SamplerState, D3D11_SAMPLER_DESC>;
using GlBlend = GlState<ID3D11BlendState, D3D11_BLEND_DESC>;
using GlRaster = GlState<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using GlDepth = GlState<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;

class GlInputLayout final : public vp::ComObject<GlInputLayout, ID3D11InputLayout>, public ChildBase {
 public:
  struct Element {
    std::string name;   // "<SEMANTIC><index>"
    // D3D treats a semantic without a number as index 0, so a shader may spell TEXCOORD0 as
    // TEXCOORD; both spellings are kept for matching.
    std::string alt;    // "<SEMANTIC>" for index 0
    DXGI_FORMAT format;
    UINT slot, offset, stepRate;
    bool perInstance;
  };
  GlInputLayout(GlDevice* d) : ChildBase(d) {}
  void GetDevice(ID3D11Device** device) override;
  std::vector<Element> elements_;
  // Bit n stands for slot n: elements in slots 0 and 2 give 5. D3D11 has 32 input slots, which
  // just fit.
  UINT usedSlots_ = 0;  // bit mask
};

// One separable GL program for one stage.
struct SamplerBinding {
  // D3D binds textures and samplers in separate slots, while a GL sampler uniform reads both from
  // one unit. This records which pair of slots feeds the unit.
  GLuint unit;
  UINT textureSlot;
  UINT samplerSlot;
};
class ShaderBase : public ChildBase {
 public:
  using ChildBase::ChildBase;
  // Leaves program_ alone: shaders made from the same source can hold the same cached program, so
  // deleting it here could break another shader.
  ~ShaderBase() override = default;
  GLuint program_ = 0;  // owned by the device's program cache
  std::vector<SamplerBinding> samplers_;
  // Texture slot 1 read through sampler slot 0 sets this; through sampler slot 1 it does not.
  bool customSamplers_ = false;  // some sampler uses a slot other than its texture's
  GLenum soPrimitive_ = 0;       // transform feedback mode for stream-output shaders
  UINT soStride_ = 0;
  bool soNoRaster_ = false;
  bool hasSo_ = false;
};
template <class I>
class GlShader final : public vp::ComObject<GlShader<I>, I>, public ShaderBase {
 public:
  using ShaderBase::ShaderBase;
  void GetDevice(ID3D11Device** device) override;
};
using GlVs = GlShader<ID3D11VertexShader>;
using GlGs = GlShader<ID3D11GeometryShader>;
using GlPs = GlShader<ID3D11PixelShader>;

class GlQuery final : public vp::ComObject<GlQuery, ID3D11Query>, public ChildBase {
 public:
  GlQuery(GlDevice* d, const D3D11_QUERY_DESC& desc) : ChildBase(d), desc_(desc) {}
  ~GlQuery() override;
  void GetDevice(ID3D11Device** device) override;
  UINT GetDataSize() override;
  void GetDesc(D3D11_QUERY_DESC* desc) override { *desc = desc_; }
  D3D11_QUERY_DESC desc_;
  GLuint q_[2] = {0, 0};
  GLsync fence_ = nullptr;
  // GL query objects are not shared between contexts, so the names in q_ mean something only in
  // the context they were made in. Sync objects such as fence_ are shared.
  GlCtx* ctx_ = nullptr;
  bool ended_ = false;
};

class GlImmediateContext;

class GlDevice final : public vp::ComObject<GlDevice, ID3D11Device, IDXGIDevice3> {
 public:
  GlDevice(IGlContextProvider* provider, std::unique_ptr<IGlContextProvider> owned, D3D_DRIVER_TYPE kind,
           D3D_FEATURE_LEVEL level, UINT flags);
  ~GlDevice() override;
  // Separate from the constructor so that failure can be reported; the device is not usable after
  // false.
  bool Start();

  // ID3D11Device
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Buffer**) override;
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**) override;
  HRESULT CreateShaderResourceView(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                                   ID3D11ShaderResourceView**) override;
  HRESULT CreateUnorderedAccessView(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC*,
                                    ID3D11UnorderedAccessView**) override;
  HRESULT CreateRenderTargetView(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*,
                                 ID3D11RenderTargetView**) override;
  HRESULT CreateDepthStencilView(ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*,
                                 ID3D11DepthStencilView**) override;
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T, ID3D11InputLayout**) override;
  HRESULT CreateVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11VertexShader**) override;
  HRESULT CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11GeometryShader**) override;
  HRESULT CreateGeometryShaderWithStreamOutput(const void*, SIZE_T, const D3D11_SO_DECLARATION_ENTRY*, UINT,
                                               const UINT*, UINT, UINT, ID3D11ClassLinkage*,
                                               ID3D11GeometryShader**) override;
  HRESULT CreatePixelShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11PixelShader**) override;
  HRESULT CreateBlendState(const D3D11_BLEND_DESC*, ID3D11BlendState**) override;
  HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC*, ID3D11DepthStencilState**) override;
  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC*, ID3D11RasterizerState**) override;
  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC*, ID3D11SamplerState**) override;
  HRESULT CreateQuery(const D3D11_QUERY_DESC*, ID3D11Query**) override;
  HRESULT CheckFormatSupport(DXGI_FORMAT, UINT*) override;
  HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT, UINT, UINT*) override;
  HRESULT CheckFeatureSupport(D3D11_FEATURE, void*, UINT) override;
  D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }
  UINT GetCreationFlags() override { return flags_; }
  HRESULT GetDeviceRemovedReason() override;
  void GetImmediateContext(ID3D11DeviceContext** context) override;

  // IDXGIDevice3
  HRESULT GetParent(REFIID iid, void** parent) override;
  HRESULT GetAdapter(IDXGIAdapter** adapter) override;
  HRESULT SetMaximumFrameLatency(UINT latency) override {
    latency_ = latency;
    return S_OK;
  }
  HRESULT GetMaximumFrameLatency(UINT* latency) override {
    if (!latency) return E_INVALIDARG;
    *latency = latency_;
    return S_OK;
  }
  void Trim() override;

  ULONG AddRef() override;
  ULONG Release() override;
  void AddInternal() { ++internal_; }
  // The atomic decrement yields zero for just one thread, so the device is deleted once. internal_
  // starts at 1, so one call must answer that first reference besides those paired with
  // AddInternal. A caller must not touch the device after giving up its reference.
  void ReleaseInternal() {
    if (--internal_ == 0) delete this;
  }

  // --- internal ---
  // Holds the device lock with this device's GL context current on the calling thread.
  class Scope {
   public:
    // The mutex is recursive, so code that holds a Scope may call a method that opens another on
    // the same thread, as the swap chain does when it creates or copies textures while presenting.
    explicit Scope(GlDevice* d);
    ~Scope();
    GlCtx& Ctx() { return *ctx_; }
    // Test this before Ctx(), which dereferences ctx_ unchecked.
    bool Ok() const { return ctx_ != nullptr; }

   private:
    GlDevice* d_;
    GlCtx* ctx_ = nullptr;
  };
  bool Removed() const { return removed_.load() != S_OK; }
  // The reason must be a failure code, because S_OK is the value that means the device is present.
  void Remove(HRESULT reason) { removed_.store(reason); }
  // Cached framebuffers and vertex arrays can be deleted only with their own context current, so a
  // dying object leaves its id here instead of cleaning up every context at once.
  void NoteDeadObject(std::uint64_t id);
  // The first id is 1, so 0 is never handed out early as a real object's id.
  std::uint64_t NextId() { return ++nextId_; }
  GlImmediateContext* Immediate() { return immediate_; }
  IGlContextProvider* Provider() { return provider_; }
  GlCtx* CurrentCtx() { return current_; }
  bool IsPrimaryCurrent() const { return current_ == &primary_; }
  // Compiles (or takes from the cache) a separable program of one stage.
  GLuint Program(GLenum stage, const std::string& source, const std::vector<std::string>& soVaryings,
                 std::string* log);
  // The log has its own mutex, so reading diagnostics does not wait for a thread that is drawing
  // under the device lock.
  void SetLog(const std::string& s) {
    std::lock_guard<std::mutex> g(logMu_);
    log_ = s;
  }
  // Returns a copy made under the lock; a reference could change while the caller reads it.
  std::string Log() {
    std::lock_guard<std::mutex> g(logMu_);
    return log_;
  }
  D3D_DRIVER_TYPE Kind() const { return kind_; }
  const std::string& Renderer() const { return renderer_; }
  GLuint DefaultSampler() const { return defaultSampler_; }

 private:
  template <class I>
  HRESULT MakeShader(GLenum stage, const void* src, SIZE_T size, const D3D11_SO_DECLARATION_ENTRY* so, UINT nso,
                     const UINT* strides, UINT nstrides, UINT rasterized, I** out);
  void PrepareCtx(GlCtx& c);
  void PurgeDead(GlCtx& c);

  // The pointer in use, whoever owns it. A provider that belongs to a window is not freed here and
  // must outlive the device.
  IGlContextProvider* provider_;
  std::unique_ptr<IGlContextProvider> ownedProvider_;
  D3D_DRIVER_TYPE kind_;
  D3D_FEATURE_LEVEL level_;
  UINT flags_;
  // Three frames is DXGI's own default.
  UINT latency_ = 3;
  // Atomic because Removed() is also called without the device lock, as at the start of Present.
  std::atomic<HRESULT> removed_{S_OK};
  std::atomic<ULONG> pub_{1};
  std::atomic<ULONG> internal_{1};
  std::atomic<std::uint64_t> nextId_{0};
  std::string renderer_;
  GLuint defaultSampler_ = 0;

  std::recursive_mutex mu_;
  int depth_ = 0;
  GlCtx primary_;
  std::thread::id primaryThread_;
  // A GL context can be current on one thread at a time, so other threads get their own sharing
  // context, found by thread id. Pointers to these entries are kept elsewhere, so they must not
  // move.
  std::map<std::thread::id, std::unique_ptr<GlCtx>> others_;
  GlCtx* current_ = nullptr;
  std::thread::id lastThread_;
  bool multiThread_ = false;
  // GL does not order commands of different contexts against each other, so work passed from one
  // to the next needs a fence.
  GLsync handoff_ = nullptr;
  std::vector<std::uint64_t> deadIds_;
  // Counterpart of GlCtx::seenDeadGen: comparing the two numbers tells whether a context is behind
  // on dead ids.
  std::uint64_t deadGen_ = 0;
  std::map<std::string, GLuint> programs_;
  std::mutex logMu_;
  std::string log_;

  GlImmediateContext* immediate_ = nullptr;  // owned (one reference)
  friend class GlImmediateContext;
};

GlImmediateContext* CreateImmediateContext(GlDevice* d);
// GlImmediateContext is an incomplete type here, so code that sees just this header cannot convert
// the pointer itself.
ID3D11DeviceContext* AsInterface(GlImmediateContext* c);
// GL bindings and state belong to a context, so what was set in the previous one does not hold
// after a switch.
void ContextSwitched(GlImmediateContext* c);
void DestroyImmediateContext(GlImmediateContext* c);

// Creates the device; used by D3D11CreateDevice.
HRESULT CreateGlDevice(D3D_DRIVER_TYPE kind, UINT flags, const D3D_FEATURE_LEVEL* levels, UINT nLevels,
                       GlDevice** out);

// The GL texture name behind a texture (0 for staging ones).
GLuint TextureName(ID3D11Texture2D* t);

// Draws src (a texture of the device) into the bound draw framebuffer of size
// w x h with rows flipped: the one place where row 0 goes to the bottom of a window.
void BlitToWindow(GlDevice* d, GLuint srcTexture, UINT srcW, UINT srcH, int w, int h);

}  // namespace vp::gfx
