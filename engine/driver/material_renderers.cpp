// Shader effects, constant buffers, the image-processing renderer and the
// renderers of the built-in material types.
#include "engine/driver/material_renderers.h"

#include <cfloat>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/driver/d3d11_driver.h"

namespace vp::engine {
// The shader sources, built into the program from engine/driver/Shader.
extern const char* const kShaderColorUtil;
extern const char* const kShaderMrImgCode;
extern const char* const kShaderMrIrrCode;
}  // namespace vp::engine

namespace DirectX {
// The code is cast to unsigned because %X expects that, so E_FAIL reads "Failure with HRESULT of
// 80004005". The text is built once here and cut to the size of text_ if need be.
com_exception::com_exception(HRESULT hr) : result_(hr) {
  std::snprintf(text_, sizeof text_, "Failure with HRESULT of %08X", static_cast<unsigned>(hr));
}
}  // namespace DirectX

namespace FxUtil {

// Turns a source name and a program name into complete shader text, built at the first request and
// shared from then on. An unknown source or program gives an empty blob. The blob points into the
// map, whose nodes do not move when others are added, so it can be used after the lock is
// released.
ShaderBlob FindProgram(const char* source, const char* program) {
  static std::mutex mu;
  static std::map<std::string, std::string> programs;  // never shrinks: blobs stay valid
  if (!source || !program) return {};
  const std::string name = source;
  const char* text = nullptr;
  bool colorUtil = false;
  if (name == "MrImgCode") {
    text = vp::engine::kShaderMrImgCode;
    colorUtil = true;
  } else if (name == "MrIrrCode") {
    text = vp::engine::kShaderMrIrrCode;
  } else {
    return {};
  }
  // One source holds many programs, so both names form the key: "MrIrrCode" and "VS_LIT" become
  // "MrIrrCode/VS_LIT".
  const std::string key = name + "/" + program;
  std::lock_guard<std::mutex> g(mu);
  auto it = programs.find(key);
  // The test below includes the closing bracket, so asking for VS_LIT is not satisfied by a source
  // that merely contains defined(VS_LIT_2TC).
  if (it == programs.end()) {
    // Only names the source defines make a program.
    if (std::string(text).find(std::string("defined(") + program + ")") == std::string::npos) return {};
    // GLSL requires the version line ahead of all other code, and the define must precede the
    // source that tests it. The colour helpers go in between so that the source can call them.
    std::string s = "#version 450 core\n#define ";
    s += program;
    s += " 1\n";
    if (colorUtil) s += vp::engine::kShaderColorUtil;
    s += text;
    it = programs.emplace(key, std::move(s)).first;
  }
  return {it->second.c_str(), it->second.size()};
}

// Holds its own reference to the device. A null device is accepted here, but each Create method
// then throws E_POINTER.
FxBase::FxBase(ID3D11Device* device) : device_(device) {
  if (device_) device_->AddRef();
}

FxBase::~FxBase() {
  if (vs_) vs_->Release();
  if (gs_) gs_->Release();
  if (ps_) ps_->Release();
  if (device_) device_->Release();
}

// The old shader is released first, so after an exception this stage is empty. The blob is
// remembered for this stage alone, since input layouts are created against the vertex shader.
void FxBase::CreateVertexShader(ShaderBlob blob) {
  if (vs_) {
    vs_->Release();
    vs_ = nullptr;
  }
  if (!device_) throw DirectX::com_exception(E_POINTER);
  DirectX::ThrowIfFailed(device_->CreateVertexShader(blob.data, blob.size, nullptr, &vs_));
  vsBlob_ = blob;
}

void FxBase::CreateGeometryShader(ShaderBlob blob) {
  if (gs_) {
    gs_->Release();
    gs_ = nullptr;
  }
  if (!device_) throw DirectX::com_exception(E_POINTER);
  DirectX::ThrowIfFailed(device_->CreateGeometryShader(blob.data, blob.size, nullptr, &gs_));
}

// The entries add up to 24 floats: 3+1+3+1+3+1+4+3+1+1+3, or 96 bytes per vertex. The stride must
// be a multiple of 4 that covers them, and order and component counts have to match the outputs of
// the geometry shader.
void FxBase::CreateStreamOutGeometryShader(ShaderBlob blob, UINT stride) {
  // The particle vertex as the update pass writes it.
  static const D3D11_SO_DECLARATION_ENTRY entries[] = {
      {0, "POSITION", 0, 0, 3, 0}, {0, "TEXCOORD", 0, 0, 1, 0}, {0, "TEXCOORD", 1, 0, 3, 0},
      {0, "TEXCOORD", 2, 0, 1, 0}, {0, "POSITION", 1, 0, 3, 0}, {0, "POSITION", 2, 0, 1, 0},
      {0, "COLOR", 0, 0, 4, 0},    {0, "TEXCOORD", 3, 0, 3, 0}, {0, "POSITION", 3, 0, 1, 0},
      {0, "TEXCOORD", 4, 0, 1, 0}, {0, "COLOR", 1, 0, 3, 0}};
  if (gs_) {
    gs_->Release();
    gs_ = nullptr;
  }
  if (!device_) throw DirectX::com_exception(E_POINTER);
  // Switching rasterization off for stream output needs feature level 11; below that the parameter
  // must be 0.
  const UINT rasterized = device_->GetFeatureLevel() >= D3D_FEATURE_LEVEL_11_0 ? D3D11_SO_NO_RASTERIZED_STREAM : 0;
  DirectX::ThrowIfFailed(device_->CreateGeometryShaderWithStreamOutput(
      blob.data, blob.size, entries, UINT(std::size(entries)), &stride, 1, rasterized, nullptr, &gs_));
}

void FxBase::CreatePixelShader(ShaderBlob blob) {
  if (ps_) {
    ps_->Release();
    ps_ = nullptr;
  }
  if (!device_) throw DirectX::com_exception(E_POINTER);
  DirectX::ThrowIfFailed(device_->CreatePixelShader(blob.data, blob.size, nullptr, &ps_));
}

// Stages without a shader are set to null on purpose: otherwise a geometry shader left by the
// previous effect would stay active for this draw.
void FxBase::Apply(ID3D11DeviceContext* context) const {
  context->VSSetShader(vs_, nullptr, 0);
  context->GSSetShader(gs_, nullptr, 0);
  context->PSSetShader(ps_, nullptr, 0);
}

// Direct3D 11 wants constant buffer sizes in multiples of 16 bytes, so a struct whose size breaks
// that rule makes the constructor throw.
DynamicConstantBuffer::DynamicConstantBuffer(ID3D11Device* device, UINT size) : size_(size) {
  D3D11_BUFFER_DESC d{};
  d.ByteWidth = size;
  d.Usage = D3D11_USAGE_DYNAMIC;
  d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  if (!device) throw DirectX::com_exception(E_POINTER);
  DirectX::ThrowIfFailed(device->CreateBuffer(&d, nullptr, &buffer_));
}

DynamicConstantBuffer::~DynamicConstantBuffer() {
  if (buffer_) buffer_->Release();
}

// Replaces the whole content. Discarding lets the CPU write while the GPU may still read the
// previous version, but bytes not written become undefined: 20 bytes written to a 64-byte buffer
// leave 44 without a defined value. Input longer than the buffer is cut.
HRESULT DynamicConstantBuffer::write(ID3D11DeviceContext* context, const void* data, UINT count) {
  D3D11_MAPPED_SUBRESOURCE m{};
  HRESULT hr = context->Map(buffer_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m);
  if (FAILED(hr)) return hr;
  std::memcpy(m.pData, data, std::min(count, size_));
  context->Unmap(buffer_, 0);
  return S_OK;
}

}  // namespace FxUtil

namespace irr::video {
namespace {

// Null stands for no texture, for a texture of another driver and for one without a shader view,
// so callers need just one test.
ID3D11ShaderResourceView* ViewOf(ITexture* t) {
  if (!t || t->getDriverType() != EDT_DIRECT3D11) return nullptr;
  return static_cast<CD3D11Texture*>(static_cast<ITextureExt*>(t))->getShaderResourceView();
}

void ColorToFloats(SColor c, f32* out) {
  out[0] = c.getRed() / 255.0f;
  out[1] = c.getGreen() / 255.0f;
  out[2] = c.getBlue() / 255.0f;
  out[3] = c.getAlpha() / 255.0f;
}
void ColorfToFloats(const SColorf& c, f32* out) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

// Both clamp modes count as the same here, because the prebuilt samplers do not tell them apart.
bool IsClamp(u8 wrap) { return wrap == ETC_CLAMP || wrap == ETC_CLAMP_TO_EDGE; }

}  // namespace

// --- renderer bases -------------------------------------------------------------
void CD3D11MrBase::OnSetMaterial(const SMaterial& material, const SMaterial& lastMaterial, bool reset,
                                 IMaterialRendererServices* services) {
  // The material is copied because drawing happens later, when the caller's reference may no
  // longer be valid.
  material_ = material;
  services->setBasicRenderStates(material, lastMaterial, reset);
}

// Techniques 1 to 7 are accepted. Another id constructs without an error, but the first OnRender
// then calls createEffect, which throws. The parameter block is uploaded at once, so the buffer
// has defined content before the first draw.
CD3D11MrImageProcessing::CD3D11MrImageProcessing(CD3D11Driver* driver, u32 techniqueId, bool withParameters)
    : CD3D11MaterialRenderer(driver), techniqueId_(techniqueId) {
  if (withParameters) {
    parameters_ = std::make_unique<Parameters>();
    constants_ = std::make_unique<FxUtil::DynamicConstantBuffer>(driver->device(), UINT(sizeof(Parameters)));
    constants_->update(driver->context(), parameters_.get(), UINT(sizeof(Parameters)));
  }
  // The programs are built while the driver starts, not at the first draw.
  if (techniqueId_ >= 1 && techniqueId_ <= 7) createEffect();
}

// For an effect supplied from outside, which may be shared with other renderers. The buffer has a
// fixed size since the caller's data is not known yet; OnRender fills it once callerData_ is set.
CD3D11MrImageProcessing::CD3D11MrImageProcessing(CD3D11Driver* driver, std::shared_ptr<FxUtil::FxBase> effect)
    : CD3D11MaterialRenderer(driver), effect_(std::move(effect)) {
  constants_ = std::make_unique<FxUtil::DynamicConstantBuffer>(driver->device(), kCallerBlockSize);
}

void CD3D11MrImageProcessing::OnSetMaterial(const SMaterial& material, const SMaterial& lastMaterial, bool reset,
                                            IMaterialRendererServices* services) {
  material_ = material;
  services->setBasicRenderStates(material, lastMaterial, reset);
}

void CD3D11MrImageProcessing::createEffect() {
  // Entry 0 is empty because technique ids start at 1 and index this table directly.
  static const char* const pixel[8] = {nullptr,       "PS_ALPHA",    "PS_VERTEX_ALPHA", "PS_VERTEX_COLOR",
                                       "PS_NORMAL_MAP", "PS_MOD_HSL", "PS_RGB2HSL",      "PS_HSL2RGB"};
  if (techniqueId_ < 1 || techniqueId_ > 7) throw std::runtime_error("MrImg.CreateShaders");
  // Techniques 2 to 4 get the vertex shader that also handles colour. Technique 3 pairs
  // VS_COLOR_TEX with PS_VERTEX_COLOR, while technique 5 pairs VS_TEX with PS_MOD_HSL.
  const bool withColour = techniqueId_ >= 2 && techniqueId_ <= 4;
  auto fx = std::make_shared<FxUtil::FxBase>(driver_->device());
  fx->CreateVertexShader(FxUtil::FindProgram("MrImgCode", withColour ? "VS_COLOR_TEX" : "VS_TEX"));
  fx->CreatePixelShader(FxUtil::FindProgram("MrImgCode", pixel[techniqueId_]));
  // Assigned last, so if a shader fails to build, the exception leaves effect_ as it was.
  effect_ = std::move(fx);
}

bool CD3D11MrImageProcessing::OnRender(IMaterialRendererServices*, E_VERTEX_TYPE) {
  ID3D11DeviceContext* ctx = driver_->context();
  if (!ctx) return false;
  // 1. Constants to slot 0 of the vertex and pixel stages.
  ID3D11Buffer* cb = nullptr;
  // The renderer's own parameters take precedence over caller data and are written again for each
  // draw, so changes made between draws take effect. With neither present, slot 0 keeps whatever
  // buffer was bound before. A failed write throws a plain int, not a std::exception.
  if (parameters_) {
    if (FAILED(constants_->write(ctx, parameters_.get(), UINT(sizeof(Parameters))))) throw -23112;
    cb = constants_->buffer();
  } else if (constants_ && callerData_) {
    // Data beyond kCallerBlockSize is dropped, which keeps the copy inside the buffer created in
    // the constructor.
    constants_->update(ctx, callerData_, std::min(callerBytes_, kCallerBlockSize));
    cb = constants_->buffer();
  }
  if (cb) {
    ctx->VSSetConstantBuffers(0, 1, &cb);
    ctx->PSSetConstantBuffers(0, 1, &cb);
  }
  // 2. The effect of the technique.
  if (!effect_) createEffect();
  // 3. Samplers: stage 0 from the current material's first layer, stage 1 bilinear clamped.
  const SMaterialLayer& l = driver_->currentMaterial().TextureLayer[0];
  ID3D11SamplerState* samplers[2] = {nullptr, driver_->fixedSampler(1)};
  // Prebuilt samplers serve only when both directions clamp. If the trilinear one is absent, the
  // choice falls to sampler 1 when the bilinear flag is set and to sampler 2 otherwise. Clamping
  // in just one direction takes the general path below.
  if (IsClamp(l.TextureWrapU) && IsClamp(l.TextureWrapV)) {
    if (l.TrilinearFilter && driver_->fixedSampler(0))
      samplers[0] = driver_->fixedSampler(0);
    else if (l.BilinearFilter)
      samplers[0] = driver_->fixedSampler(1);
    else
      samplers[0] = driver_->fixedSampler(2);
  } else {
    D3D11_SAMPLER_DESC s{};
    ApplyLayerSampling(l, s);
    samplers[0] = driver_->cachedSamplerState(s);
  }
  ctx->PSSetSamplers(0, 2, samplers);
  // 4. The textures of stages 0 and 1.
  ID3D11ShaderResourceView* views[2] = {ViewOf(driver_->currentTexture(0)), ViewOf(driver_->currentTexture(1))};
  ctx->PSSetShaderResources(0, 2, views);
  // 5. The shaders.
  effect_->Apply(ctx);
  return true;
}

// Null until an effect exists, and then no input layout can be made either. With an id outside 1
// to 7 that is the case from construction on.
const void* CD3D11MrImageProcessing::getVertexShaderByteCode() const {
  return effect_ ? effect_->vertexShaderByteCode() : nullptr;
}
u32 CD3D11MrImageProcessing::getVertexShaderByteCodeSize() const {
  return effect_ ? effect_->vertexShaderByteCodeSize() : 0;
}

// --- fixed function -------------------------------------------------------------
CD3D11FixedFunctionMaterialRenderer::CD3D11FixedFunctionMaterialRenderer(CD3D11Driver* driver)
    : CD3D11MaterialRenderer(driver) {
  // Renderer 0 serves as the store: the first fixed-function renderer builds the effects and
  // buffers, and later ones take shares of them. The dynamic cast gives null when slot 0 holds
  // another kind of renderer, and then this one builds its own set.
  CD3D11FixedFunctionMaterialRenderer* first = nullptr;
  if (driver->getMaterialRendererCount() > 0)
    first = dynamic_cast<CD3D11FixedFunctionMaterialRenderer*>(driver->getMaterialRenderer(0));
  if (first) {
    effectLitStandard_ = first->effectLitStandard_;
    effectLitTwoCoords_ = first->effectLitTwoCoords_;
    effectStandard_ = first->effectStandard_;
    effectTwoCoords_ = first->effectTwoCoords_;
    // Sharing this buffer is what makes the dirty flag in OnRender work: one renderer uploads the
    // matrices and clears the flag, and the others find them already there.
    perFrame_ = first->perFrame_;
    perDraw_ = first->perDraw_;
    return;
  }
  ID3D11Device* dev = driver->device();
  perFrame_ = std::make_shared<FxUtil::FxConstantBuffer<cbPerFrame>>(dev);
  perDraw_ = std::make_shared<FxUtil::FxConstantBuffer<cbPerDraw>>(dev);
  // Each call creates its shaders immediately and throws on failure, so a renderer that finishes
  // construction has all four effects.
  auto make = [&](const char* vs, const char* ps) {
    auto fx = std::make_shared<FxUtil::FxBase>(dev);
    fx->CreateVertexShader(FxUtil::FindProgram("MrIrrCode", vs));
    fx->CreatePixelShader(FxUtil::FindProgram("MrIrrCode", ps));
    return fx;
  };
  effectLitStandard_ = make("VS_LIT", "PS_ONE_TEXTURE");
  effectStandard_ = make("VS_UNLIT", "PS_ONE_TEXTURE");
  effectLitTwoCoords_ = make("VS_LIT_2TC", "PS_TWO_TEXTURES");
  effectTwoCoords_ = make("VS_UNLIT_2TC", "PS_TWO_TEXTURES");
}

// Common first step of the material types below. They call it before touching the driver's blend
// or sampler descriptions, so their own settings are written last.
void CD3D11FixedFunctionMaterialRenderer::setBase(const SMaterial& material, const SMaterial& lastMaterial,
                                                  bool reset, IMaterialRendererServices* services) {
  material_ = material;
  services->setBasicRenderStates(material, lastMaterial, reset);
}

void CD3D11FixedFunctionMaterialRenderer::OnSetMaterial(const SMaterial& material, const SMaterial& lastMaterial,
                                                        bool reset, IMaterialRendererServices* services) {
  setBase(material, lastMaterial, reset, services);
}

bool CD3D11FixedFunctionMaterialRenderer::OnRender(IMaterialRendererServices*, E_VERTEX_TYPE vertexType) {
  ID3D11DeviceContext* ctx = driver_->context();
  if (!ctx) return false;
  // 1. The material and up to two lights.
  cbPerDraw& d = perDraw_->data;
  // The block is shared between the renderers, so it still holds the previous draw. Clearing it
  // resets lit to 0 and empties the lights, which an unlit material would otherwise inherit.
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  ColorToFloats(material_.AmbientColor, d.ambient);
  ColorToFloats(material_.DiffuseColor, d.diffuse);
  ColorToFloats(material_.SpecularColor, d.specular);
  ColorToFloats(material_.EmissiveColor, d.emissive);
  d.shininess = material_.Shininess;
  d.materialType = u32(material_.MaterialType);
  if (material_.Lighting) {
    const u32 n = driver_->getDynamicLightCount();
    // A material with lighting enabled but no light in the scene counts as unlit, so it is drawn
    // with the unlit effect instead of coming out lit by nothing.
    if (n > 0) {
      d.lit = 1;
      d.lightCount = s32(n);
      // The loop stops at two lights: with five in the scene, lights 0 and 1 are copied.
      for (u32 i = 0; i < std::min(n, 2u); ++i) {
        const SLight& l = driver_->getDynamicLight(i);
        cbLight& c = d.lights[i];
        c.position[0] = l.Position.X;
        c.position[1] = l.Position.Y;
        c.position[2] = l.Position.Z;
        ColorfToFloats(l.DiffuseColor, c.diffuse);
        ColorfToFloats(l.SpecularColor, c.specular);
        ColorfToFloats(l.AmbientColor, c.ambient);
        c.attenuation[0] = l.Attenuation.X;
        c.attenuation[1] = l.Attenuation.Y;
        c.attenuation[2] = l.Attenuation.Z;
      }
    }
  }
  // 2. View and projection only when they changed.
  if (driver_->perFrameConstantsDirty()) {
    std::memcpy(perFrame_->data.view, driver_->perFrameConstants() + 16, 64);
    std::memcpy(perFrame_->data.projection, driver_->perFrameConstants() + 64, 64);
    perFrame_->update(ctx);
    driver_->clearPerFrameConstantsDirty();
  }
  // 3. The world transformation, transposed.
  std::memcpy(d.world, driver_->getTransform(ETS_WORLD).getTransposed().pointer(), 64);
  // Uploaded after the world matrix is in place; the memset above had cleared that part as well.
  perDraw_->update(ctx);
  // 4. Constant buffers.
  ID3D11Buffer* cbs[2] = {perDraw_->buffer(), perFrame_->buffer()};
  ctx->VSSetConstantBuffers(0, 2, cbs);
  if (vertexType != EVT_STANDARD) ctx->PSSetConstantBuffers(0, 2, cbs);
  // 5. Textures and samplers of stages 0 and 1.
  ID3D11ShaderResourceView* views[2] = {};
  ID3D11SamplerState* samplers[2] = {};
  UINT n = 0;
  for (u32 i = 0; i < 2; ++i) {
    ID3D11ShaderResourceView* v = ViewOf(driver_->currentTexture(i));
    // Stages with a texture are packed to the front, each keeping its own sampler. If stage 0 is
    // empty and stage 1 is not, the texture of stage 1 is bound to slot 0.
    if (!v) continue;
    views[n] = v;
    samplers[n] = driver_->getSamplerState(i);
    ++n;
  }
  // With no texture at all the slots are not touched, so earlier bindings remain.
  if (n) {
    ctx->PSSetShaderResources(0, n, views);
    ctx->PSSetSamplers(0, n, samplers);
  }
  // 6. The effect for the vertex type.
  lastVertexType_ = s32(vertexType);
  // The choice uses d.lit, not the material's lighting flag, so it also respects the number of
  // lights. A vertex type other than the two handled returns false and leaves currentEffect_ as it
  // was, though constants and textures are already bound by then.
  if (vertexType == EVT_STANDARD)
    currentEffect_ = d.lit ? effectLitStandard_ : effectStandard_;
  else if (vertexType == EVT_2TCOORDS)
    currentEffect_ = d.lit ? effectLitTwoCoords_ : effectTwoCoords_;
  else
    return false;
  currentEffect_->Apply(ctx);
  return true;
}

// Follows the effect chosen by the last OnRender, so an input layout for a draw should be fetched
// after that call. Before the first draw it answers for the unlit standard effect.
const void* CD3D11FixedFunctionMaterialRenderer::getVertexShaderByteCode() const {
  const auto& fx = currentEffect_ ? currentEffect_ : effectStandard_;
  return fx ? fx->vertexShaderByteCode() : nullptr;
}
u32 CD3D11FixedFunctionMaterialRenderer::getVertexShaderByteCodeSize() const {
  const auto& fx = currentEffect_ ? currentEffect_ : effectStandard_;
  return fx ? fx->vertexShaderByteCodeSize() : 0;
}

// --- the twelve material types -------------------------------------------------------
namespace {

D3D11_RENDER_TARGET_BLEND_DESC& Target0(CD3D11Driver* d) { return d->blendDesc.RenderTarget[0]; }

// The factors stay in the description, where they have no effect while blending is disabled.
void BlendOff(CD3D11Driver* d) { Target0(d).BlendEnable = 0; }

// Gives colour = source * src + target * dst, with separate factors for alpha. These helpers
// change the driver's description of the first render target and create no state object
// themselves.
void BlendAdd(CD3D11Driver* d, D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND srcAlpha, D3D11_BLEND dstAlpha) {
  D3D11_RENDER_TARGET_BLEND_DESC& t = Target0(d);
  t.BlendEnable = 1;
  t.SrcBlend = src;
  t.DestBlend = dst;
  t.BlendOp = D3D11_BLEND_OP_ADD;
  t.SrcBlendAlpha = srcAlpha;
  t.DestBlendAlpha = dstAlpha;
  t.BlendOpAlpha = D3D11_BLEND_OP_ADD;
}

void NoCoverageNoIndependent(CD3D11Driver* d) {
  d->blendDesc.AlphaToCoverageEnable = 0;
  d->blendDesc.IndependentBlendEnable = 0;
}

}  // namespace

// Spells out the signature shared by the twelve types, so the parameter names m, last, reset and s
// used in the bodies below come from here.
#define VP_ON_SET(NAME) \
  void CD3D11MaterialRenderer_##NAME::OnSetMaterial(const SMaterial& m, const SMaterial& last, bool reset, \
                                                    IMaterialRendererServices* s)

VP_ON_SET(SOLID) {
  setBase(m, last, reset, s);
  BlendOff(driver_);
}
VP_ON_SET(SOLID_2_LAYER) {
  setBase(m, last, reset, s);
  BlendOff(driver_);
}
VP_ON_SET(LIGHTMAP) {
  setBase(m, last, reset, s);
  BlendOff(driver_);
}
VP_ON_SET(DETAIL_MAP) {
  setBase(m, last, reset, s);
  BlendOff(driver_);
  // A detail texture has to tile, so filter and wrap mode are overridden in all of the driver's
  // sampler descriptions after setBase, whatever the material's layers ask for.
  for (D3D11_SAMPLER_DESC& d : driver_->samplerDescs) {
    d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    d.AddressU = D3D11_TEXTURE_ADDRESS_WRAP;
    d.AddressV = D3D11_TEXTURE_ADDRESS_WRAP;
  }
}
VP_ON_SET(SPHERE_MAP) {
  setBase(m, last, reset, s);
  BlendOff(driver_);
}
VP_ON_SET(REFLECTION_2_LAYER) {
  setBase(m, last, reset, s);
  BlendOff(driver_);
}
VP_ON_SET(TRANSPARENT_ADD_COLOR) {
  setBase(m, last, reset, s);
  // Plain addition: 0.75 over 0.5 gives 1.25, which a normalized target stores as 1. Black areas
  // of the texture leave the target unchanged.
  BlendAdd(driver_, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE);
}
VP_ON_SET(TRANSPARENT_ALPHA_CHANNEL) {
  setBase(m, last, reset, s);
  NoCoverageNoIndependent(driver_);
  // Ordinary alpha blending: source 0.8 with alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. Alpha uses
  // ONE instead of SRC_ALPHA, so coverage accumulates as a + (1 - a) * target and is not
  // multiplied by itself.
  BlendAdd(driver_, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
}
VP_ON_SET(TRANSPARENT_ALPHA_CHANNEL_REF) {
  setBase(m, last, reset, s);
  NoCoverageNoIndependent(driver_);
  // The source colour is taken unscaled, which suits colours already multiplied by their alpha:
  // 0.2 with alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. Unmultiplied colours would come out too
  // bright.
  BlendAdd(driver_, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
}
VP_ON_SET(TRANSPARENT_VERTEX_ALPHA) {
  setBase(m, last, reset, s);
  NoCoverageNoIndependent(driver_);
  BlendAdd(driver_, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
  // Writing is enabled for all four channels, overriding a narrower mask that may be in the
  // description at this point.
  Target0(driver_).RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
}
VP_ON_SET(TRANSPARENT_REFLECTION_2_LAYER) {
  setBase(m, last, reset, s);
  D3D11_RENDER_TARGET_BLEND_DESC& t = Target0(driver_);
  t.BlendEnable = 1;
  t.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  t.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
}
VP_ON_SET(ONETEXTURE_BLEND) {
  setBase(m, last, reset, s);
  NoCoverageNoIndependent(driver_);
  // The factors are fixed to addition, the same as for TRANSPARENT_ADD_COLOR; blend settings
  // carried in the material are not consulted here.
  BlendAdd(driver_, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE);
}
#undef VP_ON_SET

// These answers go with the blend state set above: types that call BlendOff return false and those
// that call BlendAdd return true. Keep both in step when changing a type.
bool CD3D11MaterialRenderer_SOLID::isTransparent() const { return false; }
bool CD3D11MaterialRenderer_SOLID_2_LAYER::isTransparent() const { return false; }
bool CD3D11MaterialRenderer_LIGHTMAP::isTransparent() const { return false; }
bool CD3D11MaterialRenderer_DETAIL_MAP::isTransparent() const { return false; }
bool CD3D11MaterialRenderer_SPHERE_MAP::isTransparent() const { return false; }
bool CD3D11MaterialRenderer_REFLECTION_2_LAYER::isTransparent() const { return false; }
bool CD3D11MaterialRenderer_TRANSPARENT_ADD_COLOR::isTransparent() const { return true; }
bool CD3D11MaterialRenderer_TRANSPARENT_ALPHA_CHANNEL::isTransparent() const { return true; }
bool CD3D11MaterialRenderer_TRANSPARENT_ALPHA_CHANNEL_REF::isTransparent() const { return true; }
bool CD3D11MaterialRenderer_TRANSPARENT_VERTEX_ALPHA::isTransparent() const { return true; }
// Blends, yet is sorted with the solid nodes.
bool CD3D11MaterialRenderer_TRANSPARENT_REFLECTION_2_LAYER::isTransparent() const { return false; }
bool CD3D11MaterialRenderer_ONETEXTURE_BLEND::isTransparent() const { return true; }

}  // namespace irr::video
