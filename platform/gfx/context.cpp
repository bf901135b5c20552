// The immediate context: bound state kept as Direct3D sees it, applied to GL
// lazily at each draw.
#include <algorithm>
#include <cstring>

#include "platform/gfx/gl_internal.h"

namespace vp::gfx {
namespace {

// Translates Direct3D 11 immediate-context calls into OpenGL. Setters store references and raise
// dirty flags; a draw enters a device scope, and Prepare sends the flagged groups to GL in an
// order where earlier groups can flag later ones. Clears, copies, maps and queries act at once,
// and those that disturb GL state raise the same flags so that the next draw restores it. Caches
// of what GL last received (samplers, blend, vertex array) skip repeated calls, so Invalidate has
// to drop them when another GL context becomes current. Stream output runs across draws as one
// transform feedback, paused in between.
constexpr int kStages = 3;  // VS, GS, PS
constexpr UINT kCb = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;
constexpr UINT kSrv = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
constexpr UINT kSmp = D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT;
constexpr UINT kVb = D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;

// The default branch serves the plain triangle list as well as an undefined or unlisted topology,
// so a draw issued before IASetPrimitiveTopology comes out as triangles.
GLenum GlTopology(D3D11_PRIMITIVE_TOPOLOGY t) {
  switch (t) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST: return GL_POINTS;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST: return GL_LINES;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP: return GL_LINE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ: return GL_LINES_ADJACENCY;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ: return GL_LINE_STRIP_ADJACENCY;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ: return GL_TRIANGLES_ADJACENCY;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ: return GL_TRIANGLE_STRIP_ADJACENCY;
    default: return GL_TRIANGLES;
  }
}

// The BLEND_FACTOR pair reads the constant colour that ApplyBlend sends with glBlendColor, and the
// SRC1 factors read the pixel shader's second output (dual-source blending). A value outside the
// enum falls through to GL_ONE.
GLenum GlBlendFactor(D3D11_BLEND b) {
  switch (b) {
    case D3D11_BLEND_ZERO: return GL_ZERO;
    case D3D11_BLEND_ONE: return GL_ONE;
    case D3D11_BLEND_SRC_COLOR: return GL_SRC_COLOR;
    case D3D11_BLEND_INV_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3D11_BLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3D11_BLEND_DEST_ALPHA: return GL_DST_ALPHA;
    case D3D11_BLEND_INV_DEST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3D11_BLEND_DEST_COLOR: return GL_DST_COLOR;
    case D3D11_BLEND_INV_DEST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3D11_BLEND_SRC_ALPHA_SAT: return GL_SRC_ALPHA_SATURATE;
    case D3D11_BLEND_BLEND_FACTOR: return GL_CONSTANT_COLOR;
    case D3D11_BLEND_INV_BLEND_FACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    case D3D11_BLEND_SRC1_COLOR: return GL_SRC1_COLOR;
    case D3D11_BLEND_INV_SRC1_COLOR: return GL_ONE_MINUS_SRC1_COLOR;
    case D3D11_BLEND_SRC1_ALPHA: return GL_SRC1_ALPHA;
    case D3D11_BLEND_INV_SRC1_ALPHA: return GL_ONE_MINUS_SRC1_ALPHA;
  }
  return GL_ONE;
}
GLenum GlBlendOp(D3D11_BLEND_OP o) {
  switch (o) {
    case D3D11_BLEND_OP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3D11_BLEND_OP_REV_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3D11_BLEND_OP_MIN: return GL_MIN;
    case D3D11_BLEND_OP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}
// Both APIs list the eight comparisons in the same order, Direct3D from 1 and GL from GL_NEVER, so
// an offset is enough: LESS_EQUAL is 4 and becomes GL_NEVER + 3, which is GL_LEQUAL. The clamp
// turns a zeroed field into NEVER instead of an invalid enum.
GLenum GlCompare(D3D11_COMPARISON_FUNC f) { return GL_NEVER + (std::clamp<UINT>(f, 1, 8) - 1); }
// The names cross over: Direct3D's saturating INCR_SAT is GL's plain GL_INCR, while Direct3D's
// plain INCR wraps and needs GL_INCR_WRAP. The same holds for the decrements.
GLenum GlStencilOp(D3D11_STENCIL_OP o) {
  switch (o) {
    case D3D11_STENCIL_OP_ZERO: return GL_ZERO;
    case D3D11_STENCIL_OP_REPLACE: return GL_REPLACE;
    case D3D11_STENCIL_OP_INCR_SAT: return GL_INCR;
    case D3D11_STENCIL_OP_DECR_SAT: return GL_DECR;
    case D3D11_STENCIL_OP_INVERT: return GL_INVERT;
    case D3D11_STENCIL_OP_INCR: return GL_INCR_WRAP;
    case D3D11_STENCIL_OP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

// How one vertex element is described to GL. The size is a component count or, for blue-first
// bytes, the token GL_BGRA; normalized maps bytes 0..255 to 0..1; integer selects the attribute
// call that hands integers to the shader unconverted.
struct AttribFormat {
  GLint size;
  GLenum type;
  bool normalized;
  bool integer;
};
// Returns false and leaves *a untouched for a format not listed. Prepare then skips that element,
// so its attribute stays disabled in the vertex array.
bool VertexFormat(DXGI_FORMAT f, AttribFormat* a) {
  switch (f) {
    case DXGI_FORMAT_R32_FLOAT: *a = {1, GL_FLOAT, false, false}; return true;
    case DXGI_FORMAT_R32G32_FLOAT: *a = {2, GL_FLOAT, false, false}; return true;
    case DXGI_FORMAT_R32G32B32_FLOAT: *a = {3, GL_FLOAT, false, false}; return true;
    case DXGI_FORMAT_R32G32B32A32_FLOAT: *a = {4, GL_FLOAT, false, false}; return true;
    case DXGI_FORMAT_R16G16_FLOAT: *a = {2, GL_HALF_FLOAT, false, false}; return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT: *a = {4, GL_HALF_FLOAT, false, false}; return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM: *a = {4, GL_UNSIGNED_BYTE, true, false}; return true;
    // GL swaps red and blue while fetching when the size is GL_BGRA, which it accepts for
    // normalized attributes only, so the flag must stay true here.
    case DXGI_FORMAT_B8G8R8A8_UNORM: *a = {GL_BGRA, GL_UNSIGNED_BYTE, true, false}; return true;
    case DXGI_FORMAT_R32_UINT: *a = {1, GL_UNSIGNED_INT, false, true}; return true;
    case DXGI_FORMAT_R32G32_UINT: *a = {2, GL_UNSIGNED_INT, false, true}; return true;
    case DXGI_FORMAT_R32G32B32_UINT: *a = {3, GL_UNSIGNED_INT, false, true}; return true;
    case DXGI_FORMAT_R32G32B32A32_UINT: *a = {4, GL_UNSIGNED_INT, false, true}; return true;
    case DXGI_FORMAT_R32_SINT: *a = {1, GL_INT, false, true}; return true;
    case DXGI_FORMAT_R32G32_SINT: *a = {2, GL_INT, false, true}; return true;
    case DXGI_FORMAT_R32G32B32_SINT: *a = {3, GL_INT, false, true}; return true;
    case DXGI_FORMAT_R32G32B32A32_SINT: *a = {4, GL_INT, false, true}; return true;
    case DXGI_FORMAT_R16G16_SINT: *a = {2, GL_SHORT, false, true}; return true;
    case DXGI_FORMAT_R16G16B16A16_SINT: *a = {4, GL_SHORT, false, true}; return true;
    case DXGI_FORMAT_R8G8B8A8_UINT: *a = {4, GL_UNSIGNED_BYTE, false, true}; return true;
    default: return false;
  }
}

template <class T>
void CopyOut(const vp::ComPtr<T>& p, T** out) {
  // Getters follow the COM rule that the caller owns the reference it receives. The AddRef happens
  // inside this call, so it is also in time when p is a temporary ComPtr made by a caller's
  // conditional expression. An empty p writes null.
  if (!out) return;
  *out = p.Get();
  if (*out) (*out)->AddRef();
}

}  // namespace

// The bound state, in arrays whose first index is the stage: 0 vertex, 1 geometry, 2 pixel. ComPtr
// members keep bound objects alive until they are replaced or the state is cleared. Methods that
// call GL open a GlDevice::Scope first and give up when it is not Ok; the plain setters touch no
// GL at all.
class GlImmediateContext final : public ID3D11DeviceContext {
 public:
  // Clearing also runs Invalidate, which fills boundSampler_ (it has no initializer of its own)
  // and marks the state dirty, so the first draw sends it completely.
  explicit GlImmediateContext(GlDevice* d) : dev_(d) { ClearStateLocked(); }

  // The immediate context lives and counts with its device.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == ID3D11DeviceContext::Iid || iid == ID3D11DeviceChild::Iid || iid == IUnknown::Iid) {
      *out = static_cast<ID3D11DeviceContext*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return dev_->AddRef(); }
  ULONG Release() override { return dev_->Release(); }
  void GetDevice(ID3D11Device** device) override {
    *device = dev_;
    dev_->AddRef();
  }

  // --- stages ---
  void SetCbs(int st, UINT start, UINT n, ID3D11Buffer* const* b) {
    // A null array unbinds the whole range, and slots past the end are dropped without an error.
    // Each slot touched gets its own dirty bit: setting slots 2 and 3 adds 0b1100, and Prepare
    // then rebinds just those two.
    for (UINT i = 0; i < n && start + i < kCb; ++i) {
      cb_[st][start + i] = b ? b[i] : nullptr;
      cbDirty_[st] |= 1u << (start + i);
    }
  }
  void SetSrvs(int st, UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
    for (UINT i = 0; i < n && start + i < kSrv; ++i) {
      srv_[st][start + i] = v ? v[i] : nullptr;
      srvDirty_[st] |= 1u << (start + i);
    }
  }
  void SetSmps(int st, UINT start, UINT n, ID3D11SamplerState* const* s) {
    // Samplers share one flag instead of slot bits, because one sampler slot may feed several GL
    // texture units, depending on the shader's sampler table. Prepare walks that table.
    for (UINT i = 0; i < n && start + i < kSmp; ++i) smp_[st][start + i] = s ? s[i] : nullptr;
    smpDirty_ = true;
  }
  void GetCbs(int st, UINT start, UINT n, ID3D11Buffer** b) {
    // Slots beyond the array read as null, so the caller's array is filled completely whatever
    // range it asks for.
    for (UINT i = 0; i < n; ++i) CopyOut(start + i < kCb ? cb_[st][start + i] : nullptr, &b[i]);
  }
  void GetSrvs(int st, UINT start, UINT n, ID3D11ShaderResourceView** v) {
    for (UINT i = 0; i < n; ++i) CopyOut(start + i < kSrv ? srv_[st][start + i] : nullptr, &v[i]);
  }
  void GetSmps(int st, UINT start, UINT n, ID3D11SamplerState** s) {
    for (UINT i = 0; i < n; ++i) CopyOut(start + i < kSmp ? smp_[st][start + i] : nullptr, &s[i]);
  }
  // A stage's shader; false (nothing marked) when it is already the one bound.
  template <class S>
  bool SetStageShader(vp::ComPtr<S>& slot, S* sh) {
    // Rebinding the current shader must not raise the flag, or Prepare would repeat its program
    // calls and the sampler pass that follows them.
    if (slot.Get() == sh) return false;
    slot = sh;
    stagesDirty_ = true;
    return true;
  }
  template <class S>
  static void GetStageShader(const vp::ComPtr<S>& slot, S** sh, UINT* instances) {
    CopyOut(slot, sh);
    // Class instances are ignored when a shader is set, so the count reported back is zero.
    if (instances) *instances = 0;
  }

  void VSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) override { SetCbs(0, s, n, b); }
  void VSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) override { SetSrvs(0, s, n, v); }
  void VSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* p) override { SetSmps(0, s, n, p); }
  void VSSetShader(ID3D11VertexShader* sh, ID3D11ClassInstance* const*, UINT) override {
    // Attribute locations belong to the vertex program, and Prepare caches vertex arrays by layout
    // and program together. A new vertex shader therefore needs another vertex array even when the
    // input layout stays.
    if (SetStageShader(vs_, sh)) vaoDirty_ = true;
  }
  void GSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) override { SetCbs(1, s, n, b); }
  void GSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) override { SetSrvs(1, s, n, v); }
  void GSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* p) override { SetSmps(1, s, n, p); }
  void GSSetShader(ID3D11GeometryShader* sh, ID3D11ClassInstance* const*, UINT) override { SetStageShader(gs_, sh); }
  void PSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) override { SetCbs(2, s, n, b); }
  void PSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) override { SetSrvs(2, s, n, v); }
  void PSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* p) override { SetSmps(2, s, n, p); }
  void PSSetShader(ID3D11PixelShader* sh, ID3D11ClassInstance* const*, UINT) override { SetStageShader(ps_, sh); }
  void VSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) override { GetCbs(0, s, n, b); }
  void VSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) override { GetSrvs(0, s, n, v); }
  void VSGetSamplers(UINT s, UINT n, ID3D11SamplerState** p) override { GetSmps(0, s, n, p); }
  void VSGetShader(ID3D11VertexShader** sh, ID3D11ClassInstance**, UINT* ni) override { GetStageShader(vs_, sh, ni); }
  void GSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) override { GetCbs(1, s, n, b); }
  void GSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) override { GetSrvs(1, s, n, v); }
  void GSGetSamplers(UINT s, UINT n, ID3D11SamplerState** p) override { GetSmps(1, s, n, p); }
  void GSGetShader(ID3D11GeometryShader** sh, ID3D11ClassInstance**, UINT* ni) override { GetStageShader(gs_, sh, ni); }
  void PSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) override { GetCbs(2, s, n, b); }
  void PSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) override { GetSrvs(2, s, n, v); }
  void PSGetSamplers(UINT s, UINT n, ID3D11SamplerState** p) override { GetSmps(2, s, n, p); }
  void PSGetShader(ID3D11PixelShader** sh, ID3D11ClassInstance**, UINT* ni) override { GetStageShader(ps_, sh, ni); }

  // --- input assembler ---
  void IASetInputLayout(ID3D11InputLayout* l) override {
    if (layout_.Get() == l) return;
    layout_ = l;
    vaoDirty_ = true;
  }
  void IASetVertexBuffers(UINT start, UINT n, ID3D11Buffer* const* b, const UINT* strides,
                          const UINT* offsets) override {
    // Null strides or offsets count as zero for the whole range. The values are stored as given
    // and reach GL in Prepare, for the slots the input layout uses.
    for (UINT i = 0; i < n && start + i < kVb; ++i) {
      vb_[start + i] = b ? b[i] : nullptr;
      vbStride_[start + i] = strides ? strides[i] : 0;
      vbOffset_[start + i] = offsets ? offsets[i] : 0;
    }
    vbDirty_ = true;
  }
  void IASetIndexBuffer(ID3D11Buffer* b, DXGI_FORMAT f, UINT offset) override {
    ib_ = b;
    ibFormat_ = f;
    ibOffset_ = offset;
    ibDirty_ = true;
  }
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY t) override { topology_ = t; }
  void IAGetInputLayout(ID3D11InputLayout** l) override { CopyOut(layout_, l); }
  void IAGetVertexBuffers(UINT start, UINT n, ID3D11Buffer** b, UINT* strides, UINT* offsets) override {
    for (UINT i = 0; i < n; ++i) {
      UINT s = start + i;
      if (b) CopyOut(s < kVb ? vb_[s] : nullptr, &b[i]);
      if (strides) strides[i] = s < kVb ? vbStride_[s] : 0;
      if (offsets) offsets[i] = s < kVb ? vbOffset_[s] : 0;
    }
  }
  void IAGetIndexBuffer(ID3D11Buffer** b, DXGI_FORMAT* f, UINT* o) override {
    CopyOut(ib_, b);
    if (f) *f = ibFormat_;
    if (o) *o = ibOffset_;
  }
  void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* t) override { *t = topology_; }

  // --- stream output ---
  void SOSetTargets(UINT n, ID3D11Buffer* const* targets, const UINT* offsets) override {
    GlDevice::Scope s(dev_);
    // The running capture writes into the old target, so it ends before the slots change. Setting
    // the same buffer again also ends it, and the next capturing draw starts a new one.
    if (s.Ok()) EndCapture();
    for (UINT i = 0; i < D3D11_SO_BUFFER_SLOT_COUNT; ++i) {
      // Slots at or beyond n are cleared, so a call with n = 0 unbinds them all.
      so_[i] = (targets && i < n) ? targets[i] : nullptr;
      soOffset_[i] = (offsets && i < n) ? offsets[i] : 0;
    }
  }
  void SOGetTargets(UINT n, ID3D11Buffer** targets) override {
    for (UINT i = 0; i < n; ++i) CopyOut(i < D3D11_SO_BUFFER_SLOT_COUNT ? so_[i] : nullptr, &targets[i]);
  }

  // --- rasterizer / output merger ---
  void RSSetState(ID3D11RasterizerState* st) override {
    raster_ = st;
    rasterDirty_ = true;
  }
  void RSSetViewports(UINT n, const D3D11_VIEWPORT* v) override {
    // The arrays hold 16 entries, so a larger count is cut instead of written past the end.
    numVp_ = std::min<UINT>(n, 16);
    for (UINT i = 0; i < numVp_; ++i) vp_[i] = v[i];
    vpDirty_ = true;
  }
  void RSSetScissorRects(UINT n, const D3D11_RECT* r) override {
    numSc_ = std::min<UINT>(n, 16);
    for (UINT i = 0; i < numSc_; ++i) sc_[i] = r[i];
    scDirty_ = true;
  }
  void RSGetState(ID3D11RasterizerState** st) override { CopyOut(raster_, st); }
  void RSGetViewports(UINT* n, D3D11_VIEWPORT* v) override {
    // Two-step protocol: with a null array *n receives the number bound; otherwise *n is the
    // capacity on entry and the number written on return. With 2 bound and room for 8, two entries
    // are written and *n becomes 2.
    if (!n) return;
    if (v)
      for (UINT i = 0; i < std::min(*n, numVp_); ++i) v[i] = vp_[i];
    *n = v ? std::min(*n, numVp_) : numVp_;
  }
  void RSGetScissorRects(UINT* n, D3D11_RECT* r) override {
    if (!n) return;
    if (r)
      for (UINT i = 0; i < std::min(*n, numSc_); ++i) r[i] = sc_[i];
    *n = r ? std::min(*n, numSc_) : numSc_;
  }
  void OMSetRenderTargets(UINT n, ID3D11RenderTargetView* const* rtvs, ID3D11DepthStencilView* dsv) override {
    // Slots at or beyond n are unbound, since a call replaces the whole set. Prepare later turns
    // the set into a framebuffer object.
    for (UINT i = 0; i < 8; ++i) rtv_[i] = (rtvs && i < n) ? rtvs[i] : nullptr;
    dsv_ = dsv;
    fboDirty_ = true;
  }
  void OMSetBlendState(ID3D11BlendState* st, const FLOAT factor[4], UINT mask) override {
    blend_ = st;
    // A null factor means 1 in all four channels, the Direct3D default.
    for (int i = 0; i < 4; ++i) blendFactor_[i] = factor ? factor[i] : 1.f;
    sampleMask_ = mask;
    blendDirty_ = true;
  }
  void OMSetDepthStencilState(ID3D11DepthStencilState* st, UINT ref) override {
    depth_ = st;
    stencilRef_ = ref;
    depthDirty_ = true;
  }
  void OMGetRenderTargets(UINT n, ID3D11RenderTargetView** rtvs, ID3D11DepthStencilView** dsv) override {
    if (rtvs)
      for (UINT i = 0; i < n; ++i) CopyOut(i < 8 ? rtv_[i] : nullptr, &rtvs[i]);
    if (dsv) CopyOut(dsv_, dsv);
  }
  void OMGetBlendState(ID3D11BlendState** st, FLOAT factor[4], UINT* mask) override {
    if (st) CopyOut(blend_, st);
    if (factor)
      for (int i = 0; i < 4; ++i) factor[i] = blendFactor_[i];
    if (mask) *mask = sampleMask_;
  }
  void OMGetDepthStencilState(ID3D11DepthStencilState** st, UINT* ref) override {
    if (st) CopyOut(depth_, st);
    if (ref) *ref = stencilRef_;
  }

  // --- drawing ---
  void Draw(UINT count, UINT start) override { DrawInstanced(count, 1, start, 0); }
  void DrawIndexed(UINT count, UINT start, INT base) override { DrawIndexedInstanced(count, 1, start, base, 0); }
  void DrawInstanced(UINT count, UINT instances, UINT start, UINT startInstance) override {
    GlDevice::Scope s(dev_);
    // Prepare fails for a removed device or a missing vertex shader, and the draw is then dropped
    // without an error.
    if (!s.Ok() || !Prepare(s.Ctx())) return;
    // Marked before the draw is issued, for the textures behind the bound colour targets and the
    // depth view.
    NoteTargetWrites();
    // Comes after Prepare because starting or resuming transform feedback uses the programs that
    // are current, and GL refuses to swap programs while a capture runs unpaused.
    BeginCapture(s.Ctx());
    glDrawArraysInstancedBaseInstance(GlTopology(topology_), GLint(start), GLsizei(count), GLsizei(instances),
                                      startInstance);
    // Pausing after the draw leaves GL free for state changes until the next draw resumes the
    // capture.
    PauseCapture();
  }
  void DrawIndexedInstanced(UINT count, UINT instances, UINT start, INT base, UINT startInstance) override {
    GlDevice::Scope s(dev_);
    if (!s.Ok() || !ib_ || !Prepare(s.Ctx())) return;
    NoteTargetWrites();
    BeginCapture(s.Ctx());
    bool wide = ibFormat_ == DXGI_FORMAT_R32_UINT;
    // With an element buffer bound, GL reads the pointer argument as a byte offset into it. A
    // 16-bit index buffer at offset 100 and start 6 gives 100 + 6 * 2 = 112. A format other than
    // R32_UINT is treated as 16-bit.
    uintptr_t off = ibOffset_ + uintptr_t(start) * (wide ? 4 : 2);
    glDrawElementsInstancedBaseVertexBaseInstance(GlTopology(topology_), GLsizei(count),
                                                  wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                                  reinterpret_cast<const void*>(off), GLsizei(instances), base,
                                                  startInstance);
    PauseCapture();
  }
  // Draws what an earlier capture wrote into vertex buffer 0, without the caller knowing the
  // vertex count: the transform feedback object recorded it. The buffer must have been a capture
  // target before, which soValid_ tells.
  void DrawAuto() override {
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return;
    auto* b = static_cast<GlBuffer*>(vb_[0].Get());
    if (!b || !b->soValid_) return;
    // GL can draw from a transform feedback object only after its capture has ended; a paused one
    // is not enough.
    if (capturing_ == b) EndCapture();
    if (!Prepare(s.Ctx())) return;
    NoteTargetWrites();
    // Transform feedback objects are kept per GL context, keyed by buffer. When this context has
    // none for the buffer, the captured part is not drawn.
    auto it = s.Ctx().tfos.find(b->Id());
    // A zero stride in the slot falls back on the stride the capturing geometry shader wrote with.
    // If both are zero there is no vertex size to divide by, and the draw is dropped.
    UINT stride = vbStride_[0] ? vbStride_[0] : b->soStride_;
    if (!stride) return;
    BeginCapture(s.Ctx());
    GLenum mode = GlTopology(topology_);
    // Bytes in front of the capture offset count as filled: draw them first.
    if (b->soOffset_ > vbOffset_[0]) glDrawArrays(mode, 0, GLsizei((b->soOffset_ - vbOffset_[0]) / stride));
    // glDrawTransformFeedback starts at vertex 0, so the binding moves to where the capture began.
    // With a capture offset of 256, a slot offset of 0 and stride 32, the call above draws 8
    // vertices and this one the captured rest.
    if (it != s.Ctx().tfos.end()) {
      glBindVertexBuffer(0, b->name_, std::max(b->soOffset_, vbOffset_[0]), GLsizei(stride));
      glDrawTransformFeedback(mode, it->second);
      // The slot now has a shifted offset in GL that vbOffset_ does not know about; the flag makes
      // the next draw bind it as the caller set it.
      vbDirty_ = true;
    }
    PauseCapture();
  }

  // --- resources ---
  HRESULT Map(ID3D11Resource* r, UINT sub, D3D11_MAP type, UINT, D3D11_MAPPED_SUBRESOURCE* m) override {
    // Buffers are mapped in GL or handed out from cpu_, while textures are handed out from cpu_ in
    // either usage: a dynamic texture's pixels reach GL in Unmap. The result is zeroed first, so a
    // failing call leaves no stale pointer.
    ResourceBase* rb = ToResource(r);
    if (!rb || !m) return E_INVALIDARG;
    *m = {};
    if (dev_->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
    if (GlBuffer* b = rb->AsBuffer()) {
      // A buffer has a single subresource and cannot be mapped twice before Unmap.
      if (sub != 0 || b->mapped_) return E_INVALIDARG;
      if (b->desc_.Usage == D3D11_USAGE_STAGING) {
        if (capturing_ == b) EndCapture();
        m->pData = b->cpu_.data();
      } else if (b->desc_.Usage == D3D11_USAGE_DYNAMIC &&
                 (type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE)) {
        // DISCARD lets the driver give fresh storage instead of waiting for the GPU. NO_OVERWRITE
        // maps without any synchronization, so the caller must keep away from bytes that issued
        // draws still read.
        GLbitfield bits = GL_MAP_WRITE_BIT |
                          (type == D3D11_MAP_WRITE_DISCARD ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_UNSYNCHRONIZED_BIT);
        m->pData = glMapNamedBufferRange(b->name_, 0, b->desc_.ByteWidth, bits);
        if (!m->pData) return E_OUTOFMEMORY;
      } else {
        return E_INVALIDARG;
      }
      b->mapped_ = true;
      m->RowPitch = m->DepthPitch = b->desc_.ByteWidth;
      return S_OK;
    }
    GlTexture* t = rb->AsTexture();
    if (sub >= t->desc_.MipLevels * t->desc_.ArraySize) return E_INVALIDARG;
    // A staging texture may be mapped in any mode. A dynamic one needs DISCARD, because Unmap
    // uploads the whole mip level from cpu_ and the caller is expected to have filled it.
    bool ok = t->desc_.Usage == D3D11_USAGE_STAGING ||
              (t->desc_.Usage == D3D11_USAGE_DYNAMIC && type == D3D11_MAP_WRITE_DISCARD);
    if (!ok) return E_INVALIDARG;
    // A subresource index is mip + slice * MipLevels. With 4 levels, index 6 is mip 2 of slice 1.
    UINT mip = sub % t->desc_.MipLevels;
    m->pData = t->cpu_.data() + t->CpuOffset(sub);
    m->RowPitch = t->RowPitch(mip);
    m->DepthPitch = m->RowPitch * t->MipHeight(mip);
    // Tells Unmap to upload. A staging texture leaves it false, as its cpu_ memory is the texture
    // itself.
    t->mappedWrite_ = t->desc_.Usage == D3D11_USAGE_DYNAMIC;
    if (type != D3D11_MAP_READ) t->NoteWrite();  // the caller writes the memory
    return S_OK;
  }
  void Unmap(ID3D11Resource* r, UINT sub) override {
    ResourceBase* rb = ToResource(r);
    if (!rb) return;
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return;
    if (GlBuffer* b = rb->AsBuffer()) {
      // A buffer without a GL name was handed out from cpu_, so there is nothing to unmap in GL.
      if (b->mapped_ && b->name_) glUnmapNamedBuffer(b->name_);
      b->mapped_ = false;
      return;
    }
    GlTexture* t = rb->AsTexture();
    if (t->mappedWrite_ && t->name_) {
      UINT mip = sub % t->desc_.MipLevels;
      Upload(t, sub, 0, 0, t->MipWidth(mip), t->MipHeight(mip), t->cpu_.data() + t->CpuOffset(sub), t->RowPitch(mip));
    }
    // Cleared so that a second Unmap does not upload the level again.
    t->mappedWrite_ = false;
  }
  void UpdateSubresource(ID3D11Resource* dst, UINT sub, const D3D11_BOX* box, const void* data, UINT pitch,
                         UINT) override {
    ResourceBase* rb = ToResource(dst);
    if (!rb || !data) return;
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return;
    if (GlBuffer* b = rb->AsBuffer()) {
      // Immutable and dynamic buffers are refused, as in Direct3D: the first never change and the
      // second change through Map.
      if (b->desc_.Usage == D3D11_USAGE_IMMUTABLE || b->desc_.Usage == D3D11_USAGE_DYNAMIC) return;
      // For a buffer the box counts bytes, left inclusive and right exclusive. An empty or
      // overlong range is ignored as a whole, not cut to fit.
      UINT l = box ? box->left : 0, rgt = box ? box->right : b->desc_.ByteWidth;
      if (l >= rgt || rgt > b->desc_.ByteWidth) return;
      // The buffer may be the target of a paused capture, which has to end before its contents are
      // replaced from the CPU.
      if (capturing_ == b) EndCapture();
      if (b->name_)
        glNamedBufferSubData(b->name_, l, rgt - l, data);
      else
        std::memcpy(b->cpu_.data() + l, data, rgt - l);
      return;
    }
    GlTexture* t = rb->AsTexture();
    // Multisampled and depth textures cannot be filled this way, and the call leaves them
    // unchanged.
    if (t->desc_.Usage == D3D11_USAGE_IMMUTABLE || t->desc_.Usage == D3D11_USAGE_DYNAMIC ||
        t->desc_.SampleDesc.Count > 1 || t->fmt_->depth)
      return;
    if (sub >= t->desc_.MipLevels * t->desc_.ArraySize) return;
    UINT mip = sub % t->desc_.MipLevels;
    UINT x = box ? box->left : 0, y = box ? box->top : 0;
    UINT w = box ? box->right - box->left : t->MipWidth(mip), h = box ? box->bottom - box->top : t->MipHeight(mip);
    if (x + w > t->MipWidth(mip) || y + h > t->MipHeight(mip) || !w || !h) return;
    // A pitch of 0 means tightly packed rows, for example 64 texels of 4 bytes make 256.
    if (!pitch) pitch = w * t->fmt_->bytes;
    t->NoteWrite();
    if (t->name_) {
      Upload(t, sub, x, y, w, h, data, pitch);
    } else {
      // A texture without a GL name lives in cpu_. Rows are copied one by one because the source
      // pitch and the level's own RowPitch may differ.
      auto* base = t->cpu_.data() + t->CpuOffset(sub);
      for (UINT row = 0; row < h; ++row)
        std::memcpy(base + size_t(y + row) * t->RowPitch(mip) + x * t->fmt_->bytes,
                    static_cast<const std::uint8_t*>(data) + size_t(row) * pitch, w * t->fmt_->bytes);
    }
  }
  void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override {
    ResourceBase *d = ToResource(dst), *s = ToResource(src);
    if (!d || !s || d == s) return;
    if (d->AsBuffer() && s->AsBuffer()) {
      // Buffers of different size copy the common part. The explicit box is needed because a null
      // box means the whole source, which CopySubresourceRegion refuses when it does not fit: 256
      // bytes into 64 would copy nothing, the box makes it 64.
      UINT n = std::min(d->AsBuffer()->desc_.ByteWidth, s->AsBuffer()->desc_.ByteWidth);
      D3D11_BOX box{0, 0, 0, n, 1, 1};
      CopySubresourceRegion(dst, 0, 0, 0, 0, src, 0, &box);
      return;
    }
    if (!d->AsTexture() || !s->AsTexture()) return;
    GlTexture *dt = d->AsTexture(), *st = s->AsTexture();
    // Subresources are paired by index and copied whole; a pair whose source level is larger than
    // the destination level is skipped by CopySubresourceRegion.
    UINT subs = std::min(dt->desc_.MipLevels * dt->desc_.ArraySize, st->desc_.MipLevels * st->desc_.ArraySize);
    for (UINT i = 0; i < subs; ++i) CopySubresourceRegion(dst, i, 0, 0, 0, src, i, nullptr);
  }
  // Buffers and textures each have four routes, depending on which side has a GL name and which
  // lives in cpu_. The range is checked against both sides first, and a region that does not fit
  // copies nothing.
  void CopySubresourceRegion(ID3D11Resource* dst, UINT dsub, UINT dx, UINT dy, UINT, ID3D11Resource* src, UINT ssub,
                             const D3D11_BOX* box) override {
    ResourceBase *d = ToResource(dst), *s = ToResource(src);
    if (!d || !s) return;
    GlDevice::Scope sc(dev_);
    if (!sc.Ok()) return;
    if (GlBuffer* db = d->AsBuffer()) {
      GlBuffer* sb = s->AsBuffer();
      if (!sb || db->desc_.Usage == D3D11_USAGE_IMMUTABLE) return;
      UINT l = box ? box->left : 0, r = box ? box->right : sb->desc_.ByteWidth;
      if (l >= r || r > sb->desc_.ByteWidth || dx + (r - l) > db->desc_.ByteWidth) return;
      // Either side may be the buffer of a paused capture. Ending it closes the capture before its
      // bytes are read or overwritten.
      if (capturing_ == db || capturing_ == sb) EndCapture();
      if (db->name_ && sb->name_)
        glCopyNamedBufferSubData(sb->name_, db->name_, l, dx, r - l);
      else if (db->name_)
        glNamedBufferSubData(db->name_, dx, r - l, sb->cpu_.data() + l);
      else if (sb->name_)
        glGetNamedBufferSubData(sb->name_, l, r - l, db->cpu_.data() + dx);
      else
        std::memmove(db->cpu_.data() + dx, sb->cpu_.data() + l, r - l);
      return;
    }
    GlTexture *dt = d->AsTexture(), *st = s->AsTexture();
    if (!st || dt->desc_.Usage == D3D11_USAGE_IMMUTABLE) return;
    if (dsub >= dt->desc_.MipLevels * dt->desc_.ArraySize || ssub >= st->desc_.MipLevels * st->desc_.ArraySize) return;
    // The copy moves raw texels without conversion, so formats may differ but the texel size and
    // sample count must match.
    if (dt->fmt_->bytes != st->fmt_->bytes || dt->desc_.SampleDesc.Count != st->desc_.SampleDesc.Count) return;
    UINT smip = ssub % st->desc_.MipLevels, sslice = ssub / st->desc_.MipLevels;
    UINT dmip = dsub % dt->desc_.MipLevels, dslice = dsub / dt->desc_.MipLevels;
    UINT sx = box ? box->left : 0, sy = box ? box->top : 0;
    UINT w = box ? box->right - box->left : st->MipWidth(smip), h = box ? box->bottom - box->top : st->MipHeight(smip);
    if (!w || !h || sx + w > st->MipWidth(smip) || sy + h > st->MipHeight(smip) || dx + w > dt->MipWidth(dmip) ||
        dy + h > dt->MipHeight(dmip))
      return;
    UINT bpp = st->fmt_->bytes;
    dt->NoteWrite();
    if (dt->name_ && st->name_) {
      // The slice is passed as the z coordinate with a depth of 1, so one layer of an array is
      // copied without leaving the GPU.
      glCopyImageSubData(st->name_, st->Target(), smip, sx, sy, sslice, dt->name_, dt->Target(), dmip, dx, dy, dslice,
                         w, h, 1);
    } else if (dt->name_) {
      const auto* p = st->cpu_.data() + st->CpuOffset(ssub) + size_t(sy) * st->RowPitch(smip) + sx * bpp;
      Upload(dt, dsub, dx, dy, w, h, p, st->RowPitch(smip));
    } else if (st->name_) {
      auto* p = dt->cpu_.data() + dt->CpuOffset(dsub) + size_t(dy) * dt->RowPitch(dmip) + dx * bpp;
      // Rows land in the middle of a wider level, so GL is told the level's row length in texels.
      // It goes back to 0 (tightly packed) below, because later readbacks would otherwise inherit
      // it.
      glPixelStorei(GL_PACK_ROW_LENGTH, dt->MipWidth(dmip));
      // The size passed is what is left of cpu_ from p to its end, a bound that keeps GL from
      // writing past the memory. The call waits for the GPU to finish the source.
      glGetTextureSubImage(st->name_, smip, sx, sy, sslice, w, h, 1, st->fmt_->format, st->fmt_->type,
                           GLsizei(dt->cpu_.size() - (p - dt->cpu_.data())), p);
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
      // Source and destination can be the same texture, hence memmove within a row.
      for (UINT row = 0; row < h; ++row)
        std::memmove(dt->cpu_.data() + dt->CpuOffset(dsub) + size_t(dy + row) * dt->RowPitch(dmip) + dx * bpp,
                     st->cpu_.data() + st->CpuOffset(ssub) + size_t(sy + row) * st->RowPitch(smip) + sx * bpp,
                     w * bpp);
    }
  }
  void ResolveSubresource(ID3D11Resource* dst, UINT dsub, ID3D11Resource* src, UINT ssub, DXGI_FORMAT) override {
    ResourceBase *d = ToResource(dst), *s = ToResource(src);
    if (!d || !s || !d->AsTexture() || !s->AsTexture()) return;
    GlTexture *dt = d->AsTexture(), *st = s->AsTexture();
    if (!dt->name_ || !st->name_ || dt->desc_.SampleDesc.Count != 1 || dt->desc_.Width != st->desc_.Width ||
        dt->desc_.Height != st->desc_.Height)
      return;
    GlDevice::Scope sc(dev_);
    if (!sc.Ok()) return;
    // Two framebuffer objects of the context are reused for resolves, one to read and one to draw;
    // their attachments are replaced on each call.
    GLuint* f = sc.Ctx().copyFbo;
    auto attach = [](GLuint fbo, GlTexture* t, UINT sub) {
      UINT mip = sub % t->desc_.MipLevels, slice = sub / t->desc_.MipLevels;
      // An array texture needs one slice picked out; attaching it whole would make a layered
      // attachment.
      if (t->desc_.ArraySize > 1)
        glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0, t->name_, mip, slice);
      else
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, t->name_, mip);
    };
    attach(f[0], st, ssub);
    attach(f[1], dt, dsub);
    dt->NoteWrite();
    // GL applies the scissor test to blits, and a leftover rectangle would cut the result.
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitNamedFramebuffer(f[0], f[1], 0, 0, st->desc_.Width, st->desc_.Height, 0, 0, dt->desc_.Width,
                           dt->desc_.Height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The scissor switch and colour mask were changed behind the cached state. The flags make the
    // next draw reapply them, and the invalid blend cache keeps ApplyBlend from skipping target 0
    // as unchanged.
    rasterDirty_ = blendDirty_ = true;
    appliedBlendValid_ = false;
  }
  void GenerateMips(ID3D11ShaderResourceView* v) override {
    auto* sv = dynamic_cast<GlSrv*>(v);
    // Views of textures created without the mip generation flag are ignored, as Direct3D requires
    // the flag.
    if (!sv || !sv->tex_ || !(sv->tex_->desc_.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS)) return;
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return;
    sv->tex_->NoteWrite();
    glGenerateTextureMipmap(sv->glName_);
  }
  void ClearRenderTargetView(ID3D11RenderTargetView* v, const FLOAT color[4]) override {
    auto* rv = dynamic_cast<GlRtv*>(v);
    if (!rv) return;
    GlDevice::Scope s(dev_);
    if (!s.Ok() || dev_->Removed()) return;
    // A clear works on a single view, so it gets its own cached framebuffer under a key of one Id.
    // The keys Prepare builds have at least two entries and cannot match it.
    GLuint fbo = Fbo(s.Ctx(), {rv->Id()}, {rv}, nullptr);
    if (rv->tex_) rv->tex_->NoteWrite();
    // A Direct3D clear covers the whole view, while GL limits clears by the scissor rectangle and
    // colour mask. Both are opened here, and the flags below have the next draw set them again.
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearNamedFramebufferfv(fbo, GL_COLOR, 0, color);
    rasterDirty_ = blendDirty_ = true;
    appliedBlendValid_ = false;
  }
  void ClearDepthStencilView(ID3D11DepthStencilView* v, UINT flags, FLOAT depth, std::uint8_t stencil) override {
    auto* dv = dynamic_cast<GlDsv*>(v);
    if (!dv) return;
    GlDevice::Scope s(dev_);
    if (!s.Ok() || dev_->Removed()) return;
    GLuint fbo = Fbo(s.Ctx(), {dv->Id()}, {}, dv);
    if (dv->tex_) dv->tex_->NoteWrite();
    glDisable(GL_SCISSOR_TEST);
    // GL clears obey the depth and stencil write masks, so a state with depth writes off would
    // turn the clear into nothing.
    glDepthMask(GL_TRUE);
    glStencilMask(0xff);
    bool hasStencil = dv->tex_->fmt_->stencil;
    // Depth and stencil share one texture and are cleared in one call when both are asked for. For
    // a format without stencil the stencil flag is ignored and depth is cleared alone.
    if ((flags & D3D11_CLEAR_DEPTH) && (flags & D3D11_CLEAR_STENCIL) && hasStencil) {
      glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, depth, stencil);
    } else if (flags & D3D11_CLEAR_DEPTH) {
      glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &depth);
    } else if ((flags & D3D11_CLEAR_STENCIL) && hasStencil) {
      GLint st = stencil;
      glClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &st);
    }
    rasterDirty_ = depthDirty_ = true;
  }

  // --- queries ---
  void Begin(ID3D11Asynchronous* a) override {
    auto* q = dynamic_cast<GlQuery*>(a);
    // An event query has no start; End places its fence.
    if (!q || q->desc_.Query == D3D11_QUERY_EVENT) return;
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return;
    // The GL names are made on first use and belong to the context current now, since query
    // objects are not shared between contexts. GetData compares ctx_ for that reason.
    if (!q->q_[0]) {
      glGenQueries(2, q->q_);
      q->ctx_ = &s.Ctx();
    }
    q->ended_ = false;
    switch (q->desc_.Query) {
      case D3D11_QUERY_OCCLUSION: glBeginQuery(GL_SAMPLES_PASSED, q->q_[0]); break;
      case D3D11_QUERY_OCCLUSION_PREDICATE: glBeginQuery(GL_ANY_SAMPLES_PASSED, q->q_[0]); break;
      // Stream output statistics take two counters running side by side: q_[0] the primitives
      // written, q_[1] those generated, including any that found no room in the buffer.
      default:
        glBeginQueryIndexed(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, 0, q->q_[0]);
        glBeginQueryIndexed(GL_PRIMITIVES_GENERATED, 0, q->q_[1]);
    }
  }
  void End(ID3D11Asynchronous* a) override {
    auto* q = dynamic_cast<GlQuery*>(a);
    if (!q) return;
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return;
    q->ended_ = true;
    switch (q->desc_.Query) {
      case D3D11_QUERY_EVENT:
        // An event query may be ended again without being read; the old fence is deleted so that
        // it does not leak.
        if (q->fence_) glDeleteSync(q->fence_);
        q->fence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        break;
      case D3D11_QUERY_OCCLUSION: glEndQuery(GL_SAMPLES_PASSED); break;
      case D3D11_QUERY_OCCLUSION_PREDICATE: glEndQuery(GL_ANY_SAMPLES_PASSED); break;
      default:
        glEndQueryIndexed(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, 0);
        glEndQueryIndexed(GL_PRIMITIVES_GENERATED, 0);
    }
  }
  // Polls without waiting: S_FALSE means not finished yet. A null data pointer just asks for the
  // state; otherwise size has to match the query's result exactly.
  HRESULT GetData(ID3D11Asynchronous* a, void* data, UINT size, UINT flags) override {
    auto* q = dynamic_cast<GlQuery*>(a);
    if (!q) return E_INVALIDARG;
    if (data && size != q->GetDataSize()) return E_INVALIDARG;
    if (dev_->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
    // Before End there is no result to ask for.
    if (!q->ended_) return DXGI_ERROR_INVALID_CALL;
    GlDevice::Scope s(dev_);
    if (!s.Ok()) return DXGI_ERROR_DEVICE_REMOVED;
    bool flush = !(flags & D3D11_ASYNC_GETDATA_DONOTFLUSH);
    if (q->desc_.Query == D3D11_QUERY_EVENT) {
      // A timeout of 0 makes this a poll. The flush bit matters to callers that loop on GetData:
      // an unflushed fence might never reach the GPU, and the loop would not end.
      GLenum r = glClientWaitSync(q->fence_, flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
      if (r == GL_TIMEOUT_EXPIRED) return S_FALSE;
      if (data) *static_cast<BOOL*>(data) = 1;
      return S_OK;
    }
    // Checked after the event case because fences can be waited on from any sharing context,
    // unlike the counters below.
    if (q->ctx_ != &s.Ctx()) return DXGI_ERROR_INVALID_CALL;
    GLuint avail = 0;
    glGetQueryObjectuiv(q->q_[0], GL_QUERY_RESULT_AVAILABLE, &avail);
    if (!avail) {
      // Sends pending commands so that a later poll can succeed. With DONOTFLUSH that is left to
      // the caller.
      if (flush) glFlush();
      return S_FALSE;
    }
    GLuint64 v0 = 0, v1 = 0;
    glGetQueryObjectui64v(q->q_[0], GL_QUERY_RESULT, &v0);
    if (!data) return S_OK;
    switch (q->desc_.Query) {
      case D3D11_QUERY_OCCLUSION: *static_cast<UINT64*>(data) = v0; break;
      case D3D11_QUERY_OCCLUSION_PREDICATE: *static_cast<BOOL*>(data) = v0 != 0; break;
      default:
        // Availability was asked for the first counter; GL blocks on this read if the second is
        // not finished yet.
        glGetQueryObjectui64v(q->q_[1], GL_QUERY_RESULT, &v1);
        *static_cast<D3D11_QUERY_DATA_SO_STATISTICS*>(data) = {v0, v1};
    }
    return S_OK;
  }

  void ClearState() override {
    {
      GlDevice::Scope s(dev_);
      // Ending a capture takes a current GL context, and ClearStateLocked leaves capturing_ alone,
      // so this comes first. The clearing itself makes no GL call and runs even when the scope
      // fails.
      if (s.Ok()) EndCapture();
    }
    ClearStateLocked();
  }
  void Flush() override {
    GlDevice::Scope s(dev_);
    if (s.Ok()) glFlush();
  }
  // Discarding is a hint that the contents may be lost; keeping them satisfies it.
  void DiscardView(ID3D11View*) override {}

  // All GL state must be sent again (another GL context became current).
  void Invalidate() {
    // Changes no bound object, just what is believed about GL, and makes no GL call itself. The
    // next Prepare sends everything from the stored bindings.
    stagesDirty_ = vaoDirty_ = vbDirty_ = ibDirty_ = fboDirty_ = true;
    rasterDirty_ = blendDirty_ = depthDirty_ = vpDirty_ = scDirty_ = smpDirty_ = true;
    appliedBlendValid_ = extrasValid_ = false;
    // Every slot is bound again: one bit per slot, no more (the bits index the slot arrays).
    for (int st = 0; st < kStages; ++st) {
      cbDirty_[st] = (1u << kCb) - 1;
      srvDirty_[st] = kSrv >= 32 ? ~0u : (1u << kSrv) - 1;
    }
    // Filled with a value that stands for no known sampler, so each comparison in Prepare fails
    // once and the unit is bound again.
    std::fill(std::begin(boundSampler_), std::end(boundSampler_), GLuint(-1));
    // No vertex array counts as bound, so Prepare binds one and, as a consequence, the vertex and
    // index buffers.
    curVao_ = 0;
  }

  void Destroy() {
    ClearStateLocked();
  }

 private:
  // Drops the references and restores the Direct3D defaults: no viewports, blend factor 1, full
  // sample mask. The contents of the viewport and scissor arrays can stay, since their counts are
  // zero.
  void ClearStateLocked() {
    vs_ = nullptr;
    gs_ = nullptr;
    ps_ = nullptr;
    for (int st = 0; st < kStages; ++st) {
      for (auto& c : cb_[st]) c = nullptr;
      for (auto& v : srv_[st]) v = nullptr;
      for (auto& p : smp_[st]) p = nullptr;
    }
    layout_ = nullptr;
    for (UINT i = 0; i < kVb; ++i) {
      vb_[i] = nullptr;
      vbStride_[i] = vbOffset_[i] = 0;
    }
    ib_ = nullptr;
    ibFormat_ = DXGI_FORMAT_UNKNOWN;
    ibOffset_ = 0;
    topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    for (auto& s : so_) s = nullptr;
    raster_ = nullptr;
    numVp_ = numSc_ = 0;
    for (auto& r : rtv_) r = nullptr;
    dsv_ = nullptr;
    blend_ = nullptr;
    for (float& f : blendFactor_) f = 1.f;
    sampleMask_ = 0xffffffff;
    depth_ = nullptr;
    stencilRef_ = 0;
    Invalidate();
  }

  // The textures of the bound render targets and depth view are written by a draw.
  void NoteTargetWrites() {
    // Views without a texture are passed over.
    for (const auto& r : rtv_)
      if (r)
        if (GlTexture* t = static_cast<GlRtv*>(r.Get())->tex_) t->NoteWrite();
    if (dsv_)
      if (GlTexture* t = static_cast<GlDsv*>(dsv_.Get())->tex_) t->NoteWrite();
  }

  void Upload(GlTexture* t, UINT sub, UINT x, UINT y, UINT w, UINT h, const void* p, UINT pitch) {
    UINT mip = sub % t->desc_.MipLevels, slice = sub / t->desc_.MipLevels;
    // GL counts the row length in texels, Direct3D in bytes: a pitch of 1024 with 4-byte texels is
    // 256. It is reset afterwards so that other uploads read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / t->fmt_->bytes);
    if (t->desc_.ArraySize > 1)
      glTextureSubImage3D(t->name_, mip, x, y, slice, w, h, 1, t->fmt_->format, t->fmt_->type, p);
    else
      glTextureSubImage2D(t->name_, mip, x, y, w, h, t->fmt_->format, t->fmt_->type, p);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  GLuint Fbo(GlCtx& c, const std::vector<std::uint64_t>& key, std::initializer_list<GlRtv*> rtvs, GlDsv* dsv) {
    std::vector<GlRtv*> v(rtvs);
    return Fbo(c, key, v, dsv);
  }
  // Looks up or builds the framebuffer for a set of views in the given context; framebuffer
  // objects are not shared between contexts. The key has to describe the views completely, because
  // on a hit the views passed in are not looked at.
  GLuint Fbo(GlCtx& c, const std::vector<std::uint64_t>& key, const std::vector<GlRtv*>& rtvs, GlDsv* dsv) {
    auto it = c.fbos.find(key);
    if (it != c.fbos.end()) return it->second;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    GLenum bufs[8];
    GLsizei nb = 0;
    for (size_t i = 0; i < rtvs.size(); ++i) {
      GlRtv* r = rtvs[i];
      // An empty slot between bound ones becomes GL_NONE, so shader output i keeps going to
      // attachment i.
      bufs[i] = r ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
      nb = GLsizei(i + 1);
      if (!r) continue;
      // A layer of 0 or more attaches one slice. A negative one attaches the whole level, which
      // for an array is layered, so that a geometry shader can choose the slice.
      if (r->layer_ >= 0)
        glNamedFramebufferTextureLayer(fbo, GLenum(GL_COLOR_ATTACHMENT0 + i), r->glName_, r->level_, r->layer_);
      else
        glNamedFramebufferTexture(fbo, GLenum(GL_COLOR_ATTACHMENT0 + i), r->glName_, r->level_);
    }
    if (dsv) {
      GLenum att = dsv->tex_->fmt_->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
      if (dsv->layer_ >= 0)
        glNamedFramebufferTextureLayer(fbo, att, dsv->glName_, dsv->level_, dsv->layer_);
      else
        glNamedFramebufferTexture(fbo, att, dsv->glName_, dsv->level_);
    }
    if (nb)
      glNamedFramebufferDrawBuffers(fbo, nb, bufs);
    else
      glNamedFramebufferDrawBuffer(fbo, GL_NONE);
    // A framebuffer without attachments is incomplete in GL unless it has a default size; this
    // lets draws without targets run, with pixels limited to 4096 by 4096.
    if (rtvs.empty() && !dsv) {
      glNamedFramebufferParameteri(fbo, GL_FRAMEBUFFER_DEFAULT_WIDTH, 4096);
      glNamedFramebufferParameteri(fbo, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 4096);
    }
    c.fbos[key] = fbo;
    return fbo;
  }

  // The casts keep null, so a stage without a shader gives null and callers must check. Prepare
  // reads stage 0 unchecked because it has already refused a missing vertex shader.
  ShaderBase* Stage(int st) {
    switch (st) {
      case 0: return static_cast<GlVs*>(vs_.Get());
      case 1: return static_cast<GlGs*>(gs_.Get());
      default: return static_cast<GlPs*>(ps_.Get());
    }
  }

  // The order matters. New stages flag the samplers, a new framebuffer flags blending because the
  // target count may change, and a new vertex array flags the buffers GL stores in it. Moving a
  // step ahead of the one that flags it would leave stale state for the draw.
  bool Prepare(GlCtx& c) {
    if (dev_->Removed() || !vs_) return false;
    if (stagesDirty_) {
      stagesDirty_ = false;
      glUseProgramStages(c.pipeline, GL_VERTEX_SHADER_BIT, Stage(0)->program_);
      // Program 0 empties the stage, so a shader left from an earlier draw does not keep running.
      glUseProgramStages(c.pipeline, GL_GEOMETRY_SHADER_BIT, gs_ ? Stage(1)->program_ : 0);
      glUseProgramStages(c.pipeline, GL_FRAGMENT_SHADER_BIT, ps_ ? Stage(2)->program_ : 0);
      smpDirty_ = true;
    }
    if (fboDirty_) {
      fboDirty_ = false;
      std::vector<std::uint64_t> key;
      std::vector<GlRtv*> rtvs;
      // Trailing empty slots are cut off while inner ones stay. Targets in slots 0 and 2 give last
      // = 3 and the key {id0, 0, id2, depth id, ~0}.
      UINT last = 0;
      for (UINT i = 0; i < 8; ++i)
        if (rtv_[i]) last = i + 1;
      for (UINT i = 0; i < last; ++i) {
        auto* r = static_cast<GlRtv*>(rtv_[i].Get());
        rtvs.push_back(r);
        key.push_back(r ? r->Id() : 0);
      }
      key.push_back(dsv_ ? static_cast<GlDsv*>(dsv_.Get())->Id() : 0);
      key.push_back(~0ull);  // binding set, not a single-view clear target
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Fbo(c, key, rtvs, static_cast<GlDsv*>(dsv_.Get())));
      numRt_ = last;
      blendDirty_ = true;
    }
    if (rasterDirty_) ApplyRaster();
    if (blendDirty_) ApplyBlend();
    if (depthDirty_) ApplyDepth();
    if (vpDirty_) {
      vpDirty_ = false;
      // Passed on without flipping y, because the origin is the upper left as in Direct3D. The
      // depth range is set per viewport as well.
      for (UINT i = 0; i < numVp_; ++i) {
        glViewportIndexedf(i, vp_[i].TopLeftX, vp_[i].TopLeftY, vp_[i].Width, vp_[i].Height);
        glDepthRangeIndexed(i, vp_[i].MinDepth, vp_[i].MaxDepth);
      }
    }
    if (scDirty_) {
      scDirty_ = false;
      // GL rejects a negative size with an error and would keep the old rectangle; an inverted
      // rectangle becomes an empty one, which draws nothing.
      for (UINT i = 0; i < numSc_; ++i)
        glScissorIndexed(i, sc_[i].left, sc_[i].top, std::max(0, sc_[i].right - sc_[i].left),
                         std::max(0, sc_[i].bottom - sc_[i].top));
    }
    for (int st = 0; st < kStages; ++st) {
      // Each stage owns 16 consecutive binding points, for uniform buffers and texture units
      // alike: slot 3 of the pixel stage is 2 * 16 + 3 = 35.
      UINT base = st * 16;
      // Walks the set bits and stops after the highest one. A cleared slot binds 0, so the
      // released object does not stay bound in GL.
      for (UINT m = cbDirty_[st], i = 0; m; m >>= 1, ++i) {
        if (!(m & 1)) continue;
        auto* b = static_cast<GlBuffer*>(cb_[st][i].Get());
        glBindBufferBase(GL_UNIFORM_BUFFER, base + i, b ? b->name_ : 0);
      }
      cbDirty_[st] = 0;
      for (UINT m = srvDirty_[st], i = 0; m; m >>= 1, ++i) {
        if (!(m & 1)) continue;
        auto* v = static_cast<GlSrv*>(srv_[st][i].Get());
        glBindTextureUnit(base + i, v ? v->glName_ : 0);
      }
      srvDirty_[st] = 0;
    }
    if (smpDirty_) {
      smpDirty_ = false;
      for (int st = 0; st < kStages; ++st) {
        ShaderBase* sh = Stage(st);
        if (!sh) continue;
        // Direct3D pairs textures and samplers in the shader, GL on the texture unit. The shader's
        // table names the sampler slot for each unit it samples, so one slot may be bound to
        // several units.
        for (const SamplerBinding& b : sh->samplers_) {
          auto* s = static_cast<GlSampler*>(smp_[st][b.samplerSlot].Get());
          // An empty slot uses the device's default sampler object, not the sampling parameters
          // stored in the texture.
          GLuint name = s ? s->sampler_ : dev_->DefaultSampler();
          if (boundSampler_[b.unit] != name) {
            glBindSampler(b.unit, name);
            boundSampler_[b.unit] = name;
          }
        }
      }
    }
    if (vaoDirty_) {
      vaoDirty_ = false;
      // Without an input layout a vertex array is still bound, as core GL draws nothing without
      // one; shaders that work from the vertex index alone need no attributes.
      GLuint vao = c.emptyVao;
      auto* l = static_cast<GlInputLayout*>(layout_.Get());
      if (l) {
        GLuint prog = Stage(0)->program_;
        // Layout and program together, because the attribute locations stored in the vertex array
        // are those of this program.
        auto key = std::make_pair(l->Id(), prog);
        auto it = c.vaos.find(key);
        if (it != c.vaos.end()) {
          vao = it->second;
        } else {
          glCreateVertexArrays(1, &vao);
          for (const auto& e : l->elements_) {
            GLint loc = glGetAttribLocation(prog, e.name.c_str());
            // An element may be known to the program under a second name. One the program does not
            // read has no location and is skipped, which is normal for a layout shared between
            // shaders.
            if (loc < 0 && !e.alt.empty()) loc = glGetAttribLocation(prog, e.alt.c_str());
            AttribFormat f;
            if (loc < 0 || !VertexFormat(e.format, &f)) continue;
            glEnableVertexArrayAttrib(vao, loc);
            if (f.integer)
              glVertexArrayAttribIFormat(vao, loc, f.size, f.type, e.offset);
            else
              glVertexArrayAttribFormat(vao, loc, f.size, f.type, f.normalized, e.offset);
            glVertexArrayAttribBinding(vao, loc, e.slot);
            // GL takes a divisor of 0 as one step per vertex, so a per-instance element gets at
            // least 1.
            glVertexArrayBindingDivisor(vao, e.slot, e.perInstance ? std::max(1u, e.stepRate) : 0);
          }
          c.vaos[key] = vao;
        }
      }
      if (vao != curVao_) {
        glBindVertexArray(vao);
        curVao_ = vao;
        // Vertex and index buffer bindings are part of the vertex array in GL, so the new one may
        // still have those of its last use.
        vbDirty_ = ibDirty_ = true;
      }
    }
    if (vbDirty_) {
      vbDirty_ = false;
      auto* l = static_cast<GlInputLayout*>(layout_.Get());
      // Bit i stands for vertex buffer slot i. Buffers in slots the layout does not read are not
      // bound, and without a layout none are.
      UINT used = l ? l->usedSlots_ : 0;
      for (UINT i = 0; used; used >>= 1, ++i) {
        if (!(used & 1)) continue;
        auto* b = static_cast<GlBuffer*>(vb_[i].Get());
        glBindVertexBuffer(i, b ? b->name_ : 0, vbOffset_[i], GLsizei(vbStride_[i]));
      }
    }
    if (ibDirty_) {
      ibDirty_ = false;
      auto* b = static_cast<GlBuffer*>(ib_.Get());
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b ? b->name_ : 0);
    }
    return true;
  }

  void ApplyRaster() {
    rasterDirty_ = false;
    D3D11_RASTERIZER_DESC d;
    if (raster_) static_cast<GlRaster*>(raster_.Get())->GetDesc(&d);
    if (d.CullMode == D3D11_CULL_NONE) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(d.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
    }
    // With the upper-left origin, the winding seen on the target is the winding GL computes.
    glFrontFace(d.FrontCounterClockwise ? GL_CCW : GL_CW);
    glPolygonMode(GL_FRONT_AND_BACK, d.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
    // Direct3D's depth clip and GL's depth clamp are opposites: with clipping off, geometry beyond
    // the near and far planes is kept and its depth clamped.
    if (d.DepthClipEnable)
      glDisable(GL_DEPTH_CLAMP);
    else
      glEnable(GL_DEPTH_CLAMP);
    if (d.ScissorEnable)
      glEnable(GL_SCISSOR_TEST);
    else
      glDisable(GL_SCISSOR_TEST);
    if (d.DepthBias || d.SlopeScaledDepthBias != 0.f) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      // GL takes the slope factor first and the constant units second, the reverse of the order in
      // the Direct3D description.
      glPolygonOffset(d.SlopeScaledDepthBias, float(d.DepthBias));
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (d.AntialiasedLineEnable)
      glEnable(GL_LINE_SMOOTH);
    else
      glDisable(GL_LINE_SMOOTH);
  }

  // Compares the wanted state with what GL last received and sends the differences. The comparison
  // is valid only as long as changes made elsewhere in the class reset appliedBlendValid_, as the
  // clears and the resolve do.
  void ApplyBlend() {
    blendDirty_ = false;
    D3D11_BLEND_DESC d;
    if (blend_) static_cast<GlBlend*>(blend_.Get())->GetDesc(&d);
    // Target 0 is handled even when none is bound. Without independent blending, the first
    // description applies to every bound target.
    for (UINT i = 0; i < std::max(1u, numRt_); ++i) {
      const D3D11_RENDER_TARGET_BLEND_DESC& r = d.IndependentBlendEnable ? d.RenderTarget[i] : d.RenderTarget[0];
      if (appliedBlendValid_ && std::memcmp(&applied_[i], &r, sizeof r) == 0) continue;
      applied_[i] = r;
      if (r.BlendEnable) {
        glEnablei(GL_BLEND, i);
        glBlendFuncSeparatei(i, GlBlendFactor(r.SrcBlend), GlBlendFactor(r.DestBlend), GlBlendFactor(r.SrcBlendAlpha),
                             GlBlendFactor(r.DestBlendAlpha));
        glBlendEquationSeparatei(i, GlBlendOp(r.BlendOp), GlBlendOp(r.BlendOpAlpha));
      } else {
        glDisablei(GL_BLEND, i);
      }
      // The bits are red 1, green 2, blue 4, alpha 8, so a mask of 7 writes colour and keeps the
      // target's alpha.
      UINT m = r.RenderTargetWriteMask;
      glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
    }
    // After an invalidation, what GL holds for the unbound targets is unknown. Write masks stop at
    // 15, so 0xff can match no real description and forces a send once the target is bound. With a
    // valid cache the entries still say what GL has, and stay.
    if (!appliedBlendValid_ && numRt_ < 8) {
      // Targets beyond the bound ones take the state when bound later.
      for (UINT i = std::max(1u, numRt_); i < 8; ++i) applied_[i].RenderTargetWriteMask = 0xff;
    }
    appliedBlendValid_ = true;
    // Only what changed goes to GL: some drivers rebuild blend code on every call.
    if (!extrasValid_ || a2c_ != bool(d.AlphaToCoverageEnable)) {
      a2c_ = d.AlphaToCoverageEnable;
      if (a2c_)
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
      else
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
    if (!extrasValid_ || std::memcmp(appliedFactor_, blendFactor_, sizeof blendFactor_) != 0) {
      std::memcpy(appliedFactor_, blendFactor_, sizeof blendFactor_);
      glBlendColor(blendFactor_[0], blendFactor_[1], blendFactor_[2], blendFactor_[3]);
    }
    if (!extrasValid_ || appliedMask_ != sampleMask_) {
      appliedMask_ = sampleMask_;
      // A full mask is the same as no mask, so the test is switched off for it.
      if (sampleMask_ != 0xffffffff) {
        glEnable(GL_SAMPLE_MASK);
        glSampleMaski(0, sampleMask_);
      } else {
        glDisable(GL_SAMPLE_MASK);
      }
    }
    extrasValid_ = true;
  }

  void ApplyDepth() {
    depthDirty_ = false;
    D3D11_DEPTH_STENCIL_DESC d;
    if (depth_) static_cast<GlDepth*>(depth_.Get())->GetDesc(&d);
    if (d.DepthEnable) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GlCompare(d.DepthFunc));
      glDepthMask(d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
    } else {
      // With its depth test disabled GL writes no depth either, so the write mask can stay as it
      // was.
      glDisable(GL_DEPTH_TEST);
    }
    if (d.StencilEnable) {
      glEnable(GL_STENCIL_TEST);
      // Direct3D has one reference value and one pair of masks for both faces; only the comparison
      // and the operations differ per face.
      for (auto [face, op] : {std::pair{GL_FRONT, d.FrontFace}, std::pair{GL_BACK, d.BackFace}}) {
        glStencilFuncSeparate(face, GlCompare(op.StencilFunc), GLint(stencilRef_), d.StencilReadMask);
        glStencilOpSeparate(face, GlStencilOp(op.StencilFailOp), GlStencilOp(op.StencilDepthFailOp),
                            GlStencilOp(op.StencilPassOp));
      }
      glStencilMask(d.StencilWriteMask);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
  }

  // Stream output: a capture runs from the first draw after SOSetTargets to the
  // next change of targets, paused between draws.
  void BeginCapture(GlCtx& c) {
    auto* b = static_cast<GlBuffer*>(so_[0].Get());
    auto* g = static_cast<GlGs*>(gs_.Get());
    // Captures just into target 0, and only with a geometry shader that declares stream output.
    // Otherwise the draw goes on without a capture.
    if (!b || !g || !g->hasSo_ || !b->name_) return;
    if (capturing_ != b) {
      EndCapture();
      // One transform feedback object per buffer and context. It keeps the vertex count that
      // DrawAuto needs later, so it is looked up again instead of made anew for each capture.
      GLuint& tfo = c.tfos[b->Id()];
      if (!tfo) glCreateTransformFeedbacks(1, &tfo);
      UINT off = soOffset_[0] == UINT(-1) ? (b->soValid_ ? b->soOffset_ : 0) : soOffset_[0];
      off = std::min(off, b->desc_.ByteWidth);
      glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, tfo);
      glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, b->name_, off, b->desc_.ByteWidth - off);
      glBeginTransformFeedback(g->soPrimitive_);
      // Remembered in the buffer for DrawAuto: where the captured vertices begin, how large one is
      // and that there are some.
      b->soOffset_ = off;
      b->soStride_ = g->soStride_;
      b->soValid_ = true;
      capturing_ = b;
      // capturing_ is a plain pointer; this reference keeps the buffer alive until EndCapture,
      // even if the caller releases it.
      captureRef_ = so_[0];
    } else {
      glResumeTransformFeedback();
    }
    // A capture without a pixel shader, or with rasterization turned off in the geometry shader,
    // must not touch the targets.
    if (g->soNoRaster_ || !ps_) {
      glEnable(GL_RASTERIZER_DISCARD);
      discard_ = true;
    }
  }
  void PauseCapture() {
    if (!capturing_) return;
    glPauseTransformFeedback();
    // Rasterizer discard in GL also swallows clears, so it must not outlast the draw.
    if (discard_) glDisable(GL_RASTERIZER_DISCARD);
    discard_ = false;
  }
  // Ends a running or paused capture, which GL permits in either state, and does nothing without
  // one. It calls GL, so the caller must already be in a scope.
  void EndCapture() {
    if (!capturing_) return;
    glEndTransformFeedback();
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
    capturing_ = nullptr;
    captureRef_ = nullptr;
  }

  // Not a counted reference: AddRef and Release here go to the device, so holding one would keep
  // the device alive by itself.
  GlDevice* dev_;
  vp::ComPtr<ID3D11VertexShader> vs_;
  vp::ComPtr<ID3D11GeometryShader> gs_;
  vp::ComPtr<ID3D11PixelShader> ps_;
  vp::ComPtr<ID3D11Buffer> cb_[kStages][kCb];
  vp::ComPtr<ID3D11ShaderResourceView> srv_[kStages][kSrv];
  vp::ComPtr<ID3D11SamplerState> smp_[kStages][kSmp];
  // Bit i is set while slot i has to be rebound in GL; Prepare clears the whole word after a pass.
  UINT cbDirty_[kStages] = {}, srvDirty_[kStages] = {};
  vp::ComPtr<ID3D11InputLayout> layout_;
  vp::ComPtr<ID3D11Buffer> vb_[kVb];
  UINT vbStride_[kVb] = {}, vbOffset_[kVb] = {};
  vp::ComPtr<ID3D11Buffer> ib_;
  DXGI_FORMAT ibFormat_ = DXGI_FORMAT_UNKNOWN;
  UINT ibOffset_ = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  vp::ComPtr<ID3D11Buffer> so_[D3D11_SO_BUFFER_SLOT_COUNT];
  UINT soOffset_[D3D11_SO_BUFFER_SLOT_COUNT] = {};
  vp::ComPtr<ID3D11RasterizerState> raster_;
  D3D11_VIEWPORT vp_[16];
  UINT numVp_ = 0;
  D3D11_RECT sc_[16];
  UINT numSc_ = 0;
  vp::ComPtr<ID3D11RenderTargetView> rtv_[8];
  vp::ComPtr<ID3D11DepthStencilView> dsv_;
  vp::ComPtr<ID3D11BlendState> blend_;
  FLOAT blendFactor_[4] = {1, 1, 1, 1};
  UINT sampleMask_ = 0xffffffff;
  vp::ComPtr<ID3D11DepthStencilState> depth_;
  UINT stencilRef_ = 0;

  bool stagesDirty_ = true, vaoDirty_ = true, vbDirty_ = true, ibDirty_ = true, fboDirty_ = true;
  bool rasterDirty_ = true, blendDirty_ = true, depthDirty_ = true, vpDirty_ = true, scDirty_ = true,
       smpDirty_ = true;
  bool appliedBlendValid_ = false;
  // extrasValid_ covers alpha to coverage, the blend factor and the sample mask. It is separate
  // from appliedBlendValid_ because clears and resolves change a colour mask but none of these
  // three.
  bool extrasValid_ = false, a2c_ = false;
  FLOAT appliedFactor_[4] = {};
  UINT appliedMask_ = 0;
  D3D11_RENDER_TARGET_BLEND_DESC applied_[8];
  // The target count of the framebuffer bound last, trailing empty slots not counted. Prepare sets
  // it and ApplyBlend relies on it.
  UINT numRt_ = 0;
  // The sampler name GL has on each texture unit, 3 stages of 16 units.
  GLuint boundSampler_[48];
  GLuint curVao_ = 0;
  GlBuffer* capturing_ = nullptr;
  vp::ComPtr<ID3D11Buffer> captureRef_;
  bool discard_ = false;
};

GlImmediateContext* CreateImmediateContext(GlDevice* d) { return new GlImmediateContext(d); }
ID3D11DeviceContext* AsInterface(GlImmediateContext* c) { return c; }
// Has to run when another GL context becomes current, since dirty flags and caches describe the
// previous one.
void ContextSwitched(GlImmediateContext* c) { c->Invalidate(); }
void DestroyImmediateContext(GlImmediateContext* c) {
  // Bound objects are released while the context is still whole. The delete is direct because
  // Release would count down the device, not this object.
  c->Destroy();
  delete c;
}

}  // namespace vp::gfx
