/*
 * Holds the GPU side of the particle system: it selects the programs, makes the constant buffers
 * and fixed states, and binds what each pass needs. CreateGsParticleRenderer registers one
 * renderer per name and publishes its material id, while the constructor registers the vertex type
 * if none is known. OnRender learns the kind of pass from the ParticleFrameBlock behind
 * frameSource, which the particle node sets and must mark dirty after each change. A pass either
 * captures particles into a buffer with the update, text or band programs, or draws them.
 */
#include "engine/particles/gs_particle_renderer.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/runtime/engine_library.h"
#include "platform/core/text.h"

namespace vp::engine {
extern const char* const kShaderGsParticle;
}

irr::s32 particleMaterialId = -1;
irr::s32 particleVertexType = -1;

// Runs as a release hook of the engine library. The ids index tables of a driver, so they must not
// outlive it; -1 makes the next renderer register afresh.
void ResetParticleRendererIds() {
  particleMaterialId = -1;
  particleVertexType = -1;
}

namespace ZuEngine {

using namespace irr;
using namespace irr::video;

// All programs share one source text, and a define placed in front selects one. GS_UPDATE with
// extended set is stored under "GS_UPDATE/ex" and starts with the version line, then "#define
// GS_UPDATE 1" and "#define EXTENDED 1". The version line has to come first in GLSL.
FxUtil::ShaderBlob FindParticleProgram(const char* program, bool extended) {
  static std::mutex mu;
  static std::map<std::string, std::string> programs;  // never shrinks: blobs stay valid
  if (!program) return {};
  const std::string key = std::string(program) + (extended ? "/ex" : "");
  std::lock_guard<std::mutex> g(mu);
  auto it = programs.find(key);
  if (it == programs.end()) {
    const std::string text = vp::engine::kShaderGsParticle;
    // A name the text does not test for gives an empty blob and is not stored.
    if (text.find(std::string("defined(") + program + ")") == std::string::npos) return {};
    std::string s = "#version 450 core\n#define ";
    s += program;
    s += " 1\n";
    if (extended) s += "#define EXTENDED 1\n";
    s += text;
    it = programs.emplace(key, std::move(s)).first;
  }
  return {it->second.c_str(), it->second.size()};
}

namespace {

template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Thrown as long, which keeps state failures apart from the int codes thrown for buffers.
void ThrowIfStateFailed(HRESULT hr) {
  if (FAILED(hr)) throw long(hr);
}

// Dynamic and writable by the CPU because the contents are replaced through Map with
// WRITE_DISCARD. Direct3D 11 wants size to be a multiple of 16.
ID3D11Buffer* MakeConstantBuffer(ID3D11Device* device, UINT size) {
  D3D11_BUFFER_DESC d{};
  d.ByteWidth = size;
  d.Usage = D3D11_USAGE_DYNAMIC;
  d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer* b = nullptr;
  if (!device || FAILED(device->CreateBuffer(&d, nullptr, &b)) || !b) throw -23111;
  return b;
}

void RegisterParticleVertexType(CD3D11Driver* driver) {
  // semantic: 0 position, 2 texture coordinate, 3 colour; type: 0 float,
  // 2 three floats, 3 four floats, 4 signed, 8 unsigned.
  static const u32 table[11][3] = {{0, 2, 0}, {2, 0, 0}, {2, 2, 1}, {2, 8, 2}, {0, 2, 1}, {0, 4, 2},
                                   {3, 3, 0}, {2, 2, 3}, {0, 0, 3}, {2, 8, 4}, {3, 2, 1}};
  // The rows hold semantic, type and semantic index. Their order has to follow the fields of
  // ParticleVertex, since captured vertices are read back through this declaration.
  std::vector<SVertexElement> elements;
  for (const auto& t : table) {
    SVertexElement e;
    e.semantic = t[0];
    e.type = t[1];
    e.semanticIndex = t[2];
    elements.push_back(e);
  }
  particleVertexType = driver->addVertexDeclaration(elements);
}

// Null or a foreign texture type gives a null view, which leaves the shader slot empty.
ID3D11ShaderResourceView* ViewOfTexture(ITexture* t) {
  auto* d = dynamic_cast<CD3D11Texture*>(t);
  return d ? d->getShaderResourceView() : nullptr;
}

}  // namespace

CD3D11MrGsParticle::CD3D11MrGsParticle(CD3D11Driver* driver, const wchar_t* name, s32 variant)
    : CD3D11MrBase(driver, name) {
  ID3D11Device* device = driver->device();
  // Variants outside 0 to 2 share set 0. Mode 0 below means the extended set is not built here.
  const u32 set = variant >= 0 && variant <= 2 ? u32(variant) : 0u;
  BuildEffectSet(set, device, 0, variant);
  currentSet = &effectSets[set];
  frameBuffer_ = MakeConstantBuffer(device, kFrameBytes);
  emitterBuffer_ = MakeConstantBuffer(device, kEmitterTableBytes);

  D3D11_SAMPLER_DESC s{};
  s.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  s.MaxAnisotropy = 1;
  s.ComparisonFunc = D3D11_COMPARISON_NEVER;
  // The largest float, so the mip level has no upper limit.
  s.MaxLOD = 3.402823466e+38f;
  ThrowIfStateFailed(device->CreateSamplerState(&s, &wrapSampler_));
  s.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  ThrowIfStateFailed(device->CreateSamplerState(&s, &clampSampler_));

  D3D11_DEPTH_STENCIL_DESC d{};
  // With the depth test off Direct3D writes no depth either, so particles neither hide nor are
  // hidden by depth.
  d.DepthEnable = 0;
  d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  d.DepthFunc = D3D11_COMPARISON_LESS;
  d.StencilEnable = 0;
  d.StencilReadMask = d.StencilWriteMask = 0xFF;
  d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  d.BackFace = d.FrontFace;
  ThrowIfStateFailed(device->CreateDepthStencilState(&d, &depthState_));

  D3D11_BLEND_DESC b{};
  auto& rt = b.RenderTarget[0];
  rt.BlendEnable = 1;
  // Colours are expected already multiplied by alpha: result = source + destination * (1 - source
  // alpha). A source of 0.5 with alpha 0.5 over 1.0 gives 1.0.
  rt.SrcBlend = D3D11_BLEND_ONE;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  ThrowIfStateFailed(device->CreateBlendState(&b, &blendPremultiplied_));
  // The reverse order: a new particle goes beneath what is there, weighted by 1 - destination
  // alpha. Where the target is already opaque it adds nothing.
  rt.SrcBlend = rt.SrcBlendAlpha = D3D11_BLEND_INV_DEST_ALPHA;
  rt.DestBlend = rt.DestBlendAlpha = D3D11_BLEND_ONE;
  ThrowIfStateFailed(device->CreateBlendState(&b, &blendUnder_));

  // Quads face the camera whatever their winding.
  D3D11_RASTERIZER_DESC r{};
  r.FillMode = D3D11_FILL_SOLID;
  r.CullMode = D3D11_CULL_NONE;
  r.DepthClipEnable = 1;
  ThrowIfStateFailed(device->CreateRasterizerState(&r, &rasterizer_));

  if (particleVertexType == -1) RegisterParticleVertexType(driver);

  // Room for nine matrices of 64 bytes; UpdateMatrices fills the first eight. aligned_alloc wants
  // a size that is a multiple of the alignment (576 = 36 * 16), and the destructor pairs it with
  // free.
  matrices_ = static_cast<f32*>(std::aligned_alloc(16, 576));
  if (!matrices_) throw 4;
  std::memset(matrices_, 0, 576);
}

CD3D11MrGsParticle::~CD3D11MrGsParticle() {
  SafeRelease(frameBuffer_);
  SafeRelease(emitterBuffer_);
  SafeRelease(wrapSampler_);
  SafeRelease(clampSampler_);
  SafeRelease(depthState_);
  SafeRelease(blendPremultiplied_);
  SafeRelease(blendUnder_);
  SafeRelease(rasterizer_);
  std::free(matrices_);
}

// The capturing programs use sizeof(ParticleVertex) as stride, so the output of one pass can be
// the input of the next. The band program exists only for variant 1 or the extended set; elsewhere
// the pointer stays null, which OnRender checks before applying it.
void CD3D11MrGsParticle::BuildEffectSet(u32 set, ID3D11Device* device, s32 mode, s32 variant) {
  if (set >= 4 || effectSets[set].built) return;
  GsParticleEffectSet& fx = effectSets[set];
  fx.built = true;
  const bool ex = mode == 1;
  auto update = std::make_shared<FxUtil::FxBase>(device);
  update->CreateVertexShader(FindParticleProgram("VS_UPDATE", false));
  update->CreateStreamOutGeometryShader(FindParticleProgram("GS_UPDATE", ex), sizeof(ParticleVertex));
  auto text = std::make_shared<FxUtil::FxBase>(device);
  text->CreateVertexShader(FindParticleProgram("VS_UPDATE", false));
  text->CreateStreamOutGeometryShader(FindParticleProgram("GS_TEXT", false), sizeof(ParticleVertex));
  auto draw = std::make_shared<FxUtil::FxBase>(device);
  draw->CreateVertexShader(FindParticleProgram("VS_DRAW", ex));
  draw->CreateGeometryShader(FindParticleProgram("GS_DRAW", false));
  draw->CreatePixelShader(FindParticleProgram("PS_DRAW", false));
  fx.update = std::move(update);
  fx.text = std::move(text);
  fx.draw = std::move(draw);
  if (variant == 1 || ex) {
    auto band = std::make_shared<FxUtil::FxBase>(device);
    band->CreateVertexShader(FindParticleProgram("VS_UPDATE", false));
    band->CreateStreamOutGeometryShader(FindParticleProgram("GS_BAND", false), sizeof(ParticleVertex));
    fx.band = std::move(band);
  }
}

// Has to run before the node draws, because DrawPass builds its matrices from view().
void CD3D11MrGsParticle::UpdateMatrices() {
  projection_ = driver_->getTransform(ETS_PROJECTION);
  view_ = driver_->getTransform(ETS_VIEW);
  const core::matrix4 world = driver_->getTransform(ETS_WORLD);
  const core::matrix4 vp = projection_ * view_;  // view first
  const core::matrix4* m[4] = {&world, &view_, &projection_, &vp};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(matrices_ + 16 * i, m[i]->pointer(), 64);
    std::memcpy(matrices_ + 64 + 16 * i, m[i]->getTransposed().pointer(), 64);
  }
  if (frameSource) std::memcpy(frameSource->constants.projection, projection_.getTransposed().pointer(), 64);
}

bool CD3D11MrGsParticle::OnRender(IMaterialRendererServices*, E_VERTEX_TYPE) {
  ID3D11DeviceContext* ctx = driver_->context();
  if (!ctx || !currentSet) return false;
  ParticleFrameBlock* f = frameSource;
  // The upload is skipped while nothing changed. WRITE_DISCARD hands out fresh memory, so several
  // passes of one frame can each have their own constants while earlier draws keep theirs.
  if (f && (firstUse_ || f->constantsDirty)) {
    firstUse_ = false;
    f->constantsDirty = false;
    f->constants.one376 = 1.0f;
    D3D11_MAPPED_SUBRESOURCE m{};
    if (FAILED(ctx->Map(frameBuffer_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) throw -23112;
    std::memcpy(m.pData, &f->constants, kFrameBytes);
    ctx->Unmap(frameBuffer_, 0);
    ID3D11Buffer* cbs[2] = {frameBuffer_, emitterBuffer_};
    ctx->VSSetConstantBuffers(0, 2, cbs);
    ctx->GSSetConstantBuffers(0, 2, cbs);
    ID3D11SamplerState* ss[2] = {wrapSampler_, clampSampler_};
    ctx->PSSetSamplers(0, 2, ss);
    ctx->GSSetSamplers(0, 2, ss);
  }
  const bool streamOut = f && f->streamOutPass != 0;
  const s32 passMode = f ? f->passMode : 0;
  const FxUtil::FxBase* fx = nullptr;
  if (!streamOut) {
    // The drawing pass reads the particle pictures in pixel slot 2, the capturing passes the shape
    // in geometry slot 3.
    ID3D11ShaderResourceView* v = f ? f->particleView : nullptr;
    ctx->PSSetShaderResources(2, 1, &v);
    fx = currentSet->draw.get();
  } else {
    ID3D11ShaderResourceView* v = f->shapeView;
    ctx->GSSetShaderResources(3, 1, &v);
    fx = passMode == 1 ? currentSet->text.get() : passMode == 2 ? currentSet->band.get() : currentSet->update.get();
  }
  if (fx) fx->Apply(ctx);
  ctx->OMSetDepthStencilState(depthState_, 1);
  // The node leaves passMode at 2 after its band pass, so drawing the band copies also uses the
  // "under" blend; ordinary particles get the premultiplied one.
  ctx->OMSetBlendState(passMode == 2 ? blendUnder_ : blendPremultiplied_, nullptr, 0xFFFFFFFF);
  ctx->RSSetState(rasterizer_);
  if (streamOut) {
    // For the node's update material these are the random texture and the rainbow strip.
    ID3D11ShaderResourceView* views[2] = {ViewOfTexture(material_.TextureLayer[0].Texture),
                                          ViewOfTexture(material_.TextureLayer[1].Texture)};
    ctx->GSSetShaderResources(0, 2, views);
  }
  return true;
}

// Otherwise the geometry shader would stay bound and act on the next material that sets none.
void CD3D11MrGsParticle::OnUnsetMaterial() {
  if (ID3D11DeviceContext* ctx = driver_->context()) ctx->GSSetShader(nullptr, nullptr, 0);
}

// Answers with the update program's vertex shader for every pass, so the drawing program has to
// accept the same vertex inputs.
const void* CD3D11MrGsParticle::getVertexShaderByteCode() const {
  return currentSet && currentSet->update ? currentSet->update->vertexShaderByteCode() : nullptr;
}
u32 CD3D11MrGsParticle::getVertexShaderByteCodeSize() const {
  return currentSet && currentSet->update ? currentSet->update->vertexShaderByteCodeSize() : 0;
}

s32 CreateGsParticleRenderer(const wchar_t* name, s32 variant, CD3D11Driver* driver) {
  // The static initialiser adds the hook once per process, however often this is called.
  static const bool hooked = (AddEngineReleaseHook(&ResetParticleRendererIds), true);
  (void)hooked;
  // Below this level there is no geometry shader and no stream output.
  if (!driver || driver->featureLevel() < D3D_FEATURE_LEVEL_10_0) return -1;
  const std::string utf8 = vp::WideToUtf8(name ? name : L"");
  const s32 found = driver->findMaterialRenderer(utf8.c_str());
  // An existing renderer is returned as it is; the variant asked for then has no effect.
  if (found >= 0 && u32(found) < driver->getMaterialRendererCount()) {
    particleMaterialId = found;
    return found;
  }
  auto* r = new CD3D11MrGsParticle(driver, name, variant);
  particleMaterialId = driver->addMaterialRenderer(r, utf8.c_str());
  // Gives up the creator's reference and leaves the driver as the holder.
  r->drop();
  return particleMaterialId;
}

}  // namespace ZuEngine
