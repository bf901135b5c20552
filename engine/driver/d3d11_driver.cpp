// The engine's video driver: creation on the host's display block, the frame,
// material states, lights, render targets and screenshots.
#include "engine/driver/d3d11_driver.h"

#include <cfloat>

namespace irr::video {
namespace {

// Shared by the static setters and the live driver. SetDisplayParams fills it, initDriver and
// applyDisplayParams copy it into members, and createScreenShot reads its size directly. The
// interface pointers are copied without AddRef, so the host must keep the objects alive while a
// driver uses them.
CD3D11Driver::DisplayParams g_display;
// Tells an absent block from one whose fields are zero; initDriver refuses to start while it is
// false.
bool g_haveDisplay = false;
// Set by the constructor and cleared by the destructor, so a block that arrives mid-run reaches
// the live driver. With two drivers alive, the one constructed last would get it.
CD3D11Driver* g_current = nullptr;

// Reads the block's skipBuiltins where the host's block has one.
template <class B>
u32 SkipBuiltinsOf(const B& b) {
  // The test depends on the template parameter, so a block type without the field still compiles
  // and yields 0, which makes initDriver register the built-in renderers.
  if constexpr (requires { b.skipBuiltins; })
    return u32(b.skipBuiltins);
  else
    return 0;
}

// Entry i names technique i + 1, so this order must match the loop at the end of
// registerBuiltInRenderers.
const char* const kTechniqueNames[7] = {"Tech2DAlpha",  "Tech2DVertexAlpha", "Tech2DVertexColor", "Tech2DNormalMap",
                                        "Tech2DModHSL", "Tech2D_RGB2HSL",    "Tech2D_HSL2RGB"};

}  // namespace

void ApplyLayerSampling(const SMaterialLayer& l, D3D11_SAMPLER_DESC& s) {
  // Indexed by the layer's wrap mode. The mask with 7 keeps the index inside the eight entries, so
  // a mode of 3 gives BORDER and a mode of 9 would wrap round to entry 1, CLAMP.
  static const D3D11_TEXTURE_ADDRESS_MODE wraps[8] = {
      D3D11_TEXTURE_ADDRESS_WRAP,   D3D11_TEXTURE_ADDRESS_CLAMP,       D3D11_TEXTURE_ADDRESS_CLAMP,
      D3D11_TEXTURE_ADDRESS_BORDER, D3D11_TEXTURE_ADDRESS_MIRROR,      D3D11_TEXTURE_ADDRESS_MIRROR_ONCE,
      D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE};
  s.AddressU = wraps[l.TextureWrapU & 7];
  s.AddressV = wraps[l.TextureWrapV & 7];
  // The layer stores its bias in eighths of a mip level: an LODBias of 4 becomes 0.5, and -8
  // becomes one full level sharper.
  s.MipLODBias = l.LODBias / 8.0f;
  // The strongest filter wins: anisotropic hides trilinear, which hides bilinear. The anisotropic
  // setting is both the switch and the sample limit, so 0 means off and 8 means up to eight
  // samples.
  if (l.AnisotropicFilter) {
    s.Filter = D3D11_FILTER_ANISOTROPIC;
    s.MaxAnisotropy = l.AnisotropicFilter;
  } else if (l.TrilinearFilter) {
    s.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  } else if (l.BilinearFilter) {
    s.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  } else {
    s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  }
}

// Flattens the host's block into the driver's own struct. Pointers are copied as they are and no
// reference is taken, which matches the destructor leaving them unreleased.
CD3D11Driver::DisplayParams CD3D11Driver::FromEngineBlock(const Quenda::EngineDisplayBlock& b) {
  DisplayParams p;
  p.width = u32(b.width);
  p.height = u32(b.height);
  p.swapChain = b.swapChain;
  p.driverKind = u32(b.one);
  p.featureLevel = u32(b.featureLevel);
  p.device = b.d3dDevice;
  p.context = b.d3dContext;
  p.renderTargetView = b.renderTargetView;
  p.depthStencilView = b.depthStencilView;
  p.dedicatedVideoMemory = b.adapter.DedicatedVideoMemory;
  p.skipBuiltins = SkipBuiltinsOf(b);
  return p;
}

// Must run before createDirectX11Driver, since initDriver fails without a block. When a driver
// already exists it takes over the new views and sizes at once.
void CD3D11Driver::SetDisplayParams(const DisplayParams& block) {
  g_display = block;
  g_haveDisplay = true;
  if (g_current) g_current->applyDisplayParams();
}
const CD3D11Driver::DisplayParams* CD3D11Driver::CurrentDisplayParams() { return g_haveDisplay ? &g_display : nullptr; }
// Empties only the stored block. A live driver keeps the pointers it copied earlier, but
// createScreenShot then sees a zero size and returns null.
void CD3D11Driver::ClearDisplayParams() {
  g_display = DisplayParams{};
  g_haveDisplay = false;
}

// Makes no device calls: setTransform just writes CPU memory, so the object can exist before a
// device is known. initDriver does the rest and must succeed before the driver is used.
CD3D11Driver::CD3D11Driver(const SIrrlichtCreationParameters& params, io::IFileSystem* fileSystem)
    : CNullDriver(fileSystem, params.WindowSize) {
  wantStencil_ = params.Stencilbuffer;
  fullScreen_ = params.Fullscreen;
  for (auto& m : transforms3D_) m.makeIdentity();
  // The constant block starts with the identity view and projection.
  setTransform(ETS_VIEW, core::IdentityMatrix);
  setTransform(ETS_PROJECTION, core::IdentityMatrix);
  g_current = this;
}

// Copies the stored block into the members the driver works with. It runs from initDriver and
// again for each new block, so it must stay safe to repeat; it binds nothing on the context
// itself.
void CD3D11Driver::applyDisplayParams() {
  const DisplayParams& d = g_display;
  swapChain_ = d.swapChain;
  device_ = d.device;
  context_ = d.context;
  featureLevel_ = d.featureLevel;
  driverKind_ = d.driverKind;
  backBufferView_ = d.renderTargetView;
  backBufferDepthView_ = d.depthStencilView;
  // While a texture is the render target, the current views belong to that texture and must stay.
  // The new back buffer views are then picked up by the next setRenderTarget with a null texture.
  if (!currentRenderTargetTexture_) {
    currentTargetViews_[0] = backBufferView_;
    currentTargetCount_ = 1;
    currentDepthView_ = backBufferDepthView_;
  }
  screenSize_ = core::dimension2d<u32>(d.width, d.height);
  outputSize_ = screenSize_;
}

// Returns false when the block, device or context is absent. A failed sampler or fixed state
// creation leaves by throwing the HRESULT instead. The bit depth argument is ignored, and the
// window size is replaced by the block's size in applyDisplayParams.
bool CD3D11Driver::initDriver(const core::dimension2d<u32>& windowSize, u32, bool fullScreen, bool vsync,
                              u8 antiAlias) {
  fullScreen_ = fullScreen;
  outputSize_ = windowSize;
  vsync_ = vsync;
  antiAlias_ = antiAlias != 0;
  // This engine always draws into the host's views: no block, no driver.
  if (!g_haveDisplay || !g_display.device || !g_display.context) return false;
  applyDisplayParams();
  // These OpenGL-named fields carry Direct3D pointers here: HDc is the device, HRc the context and
  // HWnd the swap chain. Code reading them has to cast accordingly.
  exposed_.OpenGLWin32.HDc = device_;
  exposed_.OpenGLWin32.HRc = context_;
  exposed_.OpenGLWin32.HWnd = swapChain_;
  // The device's own answer replaces the level copied from the block. A later SetDisplayParams
  // puts the block's value back, so the two should agree.
  featureLevel_ = device_->GetFeatureLevel();

  const std::vector<SVertexElement> standard = {{0, 2, 0, 0, 0, false}, {1, 2, 0, 0, 0, false},
                                                {3, 15, 0, 0, 0, false}, {2, 1, 0, 0, 0, false}};
  std::vector<SVertexElement> two = standard;
  two.push_back({2, 1, 1, 0, 0, false});
  std::vector<SVertexElement> tangents = standard;
  tangents.push_back({2, 2, 1, 0, 0, false});
  tangents.push_back({2, 2, 2, 0, 0, false});
  // Ids are handed out by count, so these three calls give 0, 1 and 2 in this order. Adding
  // another declaration before them would shift the ids.
  addVertexDeclaration(standard);
  addVertexDeclaration(two);
  addVertexDeclaration(tangents);

  resetDescriptions();
  reserveDynamicBuffers(60000, 4000);
  disableFeature(static_cast<E_VIDEO_DRIVER_FEATURE>(52), true);

  IImage* white = createImage(ECF_A8R8G8B8, core::dimension2d<u32>(1, 1));
  white->fill(SColor(0xFFFFFFFF));
  // A 1x1 white texture that setMaterial puts on stage 0 when a built-in material has no texture
  // there. The image can be dropped once the texture has been made from it.
  nullTexture_ = addTexture("NullTexture", white);
  white->drop();
  // The member holds its own reference besides the texture list's; the destructor gives it back
  // before it calls removeAllTextures.
  if (nullTexture_) nullTexture_->grab();

  if (backBufferView_) setRenderTarget(static_cast<ITexture*>(nullptr), true, true, SColor(0));
  // There is no earlier material to compare with yet, so the first applyMaterial3D must set
  // everything.
  forceFullApply_ = true;
  if (!g_display.skipBuiltins) registerBuiltInRenderers();
  for (auto& t : currentTextures_) t = nullptr;

  D3D11_SAMPLER_DESC s{};
  s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  s.MaxAnisotropy = 1;
  s.ComparisonFunc = D3D11_COMPARISON_NEVER;
  s.MinLOD = -FLT_MAX;
  s.MaxLOD = FLT_MAX;
  // The index is the choice of filter: 0 is trilinear, 1 is bilinear with point mips, 2 is point.
  // All three clamp at the edges and leave the mip range open.
  const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                   D3D11_FILTER_MIN_MAG_MIP_POINT};
  for (int i = 0; i < 3; ++i) {
    s.Filter = filters[i];
    HRESULT hr = device_->CreateSamplerState(&s, &fixedSamplers_[i]);
    if (FAILED(hr)) throw static_cast<std::int32_t>(hr);
  }
  createFixedStates();
  return true;
}

// Makes state objects kept apart from the description caches. They are created once, stay fixed
// and are released one by one in the destructor. Any failure throws its HRESULT out of initDriver.
void CD3D11Driver::createFixedStates() {
  D3D11_DEPTH_STENCIL_DESC d{};
  d.DepthEnable = 0;
  d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  HRESULT hr = device_->CreateDepthStencilState(&d, &fixedDepthOff_);
  if (FAILED(hr)) throw static_cast<std::int32_t>(hr);
  D3D11_RASTERIZER_DESC r{};
  hr = device_->CreateRasterizerState(&r, &fixedRaster_);
  if (FAILED(hr)) throw static_cast<std::int32_t>(hr);
  // Alpha, premultiplied and additive blending.
  const D3D11_BLEND src[3] = {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_SRC_ALPHA};
  const D3D11_BLEND dst[3] = {D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE};
  for (int i = 0; i < 3; ++i) {
    D3D11_BLEND_DESC b{};
    b.RenderTarget[0].BlendEnable = 1;
    b.RenderTarget[0].SrcBlend = src[i];
    b.RenderTarget[0].DestBlend = dst[i];
    b.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    b.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    hr = device_->CreateBlendState(&b, &fixedBlend_[i]);
    if (FAILED(hr)) throw static_cast<std::int32_t>(hr);
  }
}

// The id passed to add picks only the name; the real material id comes from the order of the
// calls. Inserting, removing or swapping a call therefore shifts the ids of everything after it.
void CD3D11Driver::registerBuiltInRenderers() {
  // Ids 0-23 in the order of the scene library's material types; the first
  // one made creates the shared programs and constant buffers.
  auto add = [&](IMaterialRenderer* r, u32 id) { addMaterialRenderer(r, sBuiltInMaterialTypeNames[id]); };
  auto* solid = new CD3D11MaterialRenderer_SOLID(this);
  add(solid, 0);
  auto* solid2 = new CD3D11MaterialRenderer_SOLID_2_LAYER(this);
  add(solid2, 1);
  solid2->drop();
  auto* lightmap = new CD3D11MaterialRenderer_LIGHTMAP(this);
  // One renderer serves ids 2 to 8. Each list entry holds its own reference, which the destructor
  // drops per entry, so sharing an instance is balanced and just the creation reference is dropped
  // here.
  for (u32 id = 2; id <= 8; ++id) add(lightmap, id);
  lightmap->drop();
  IMaterialRenderer* rest[8] = {new CD3D11MaterialRenderer_DETAIL_MAP(this),
                                new CD3D11MaterialRenderer_SPHERE_MAP(this),
                                new CD3D11MaterialRenderer_REFLECTION_2_LAYER(this),
                                new CD3D11MaterialRenderer_TRANSPARENT_ADD_COLOR(this),
                                new CD3D11MaterialRenderer_TRANSPARENT_ALPHA_CHANNEL(this),
                                new CD3D11MaterialRenderer_TRANSPARENT_ALPHA_CHANNEL_REF(this),
                                new CD3D11MaterialRenderer_TRANSPARENT_VERTEX_ALPHA(this),
                                new CD3D11MaterialRenderer_TRANSPARENT_REFLECTION_2_LAYER(this)};
  for (u32 i = 0; i < 8; ++i) {
    // The eight renderers land on ids 9 to 16, so the order of the array is the order of the
    // material types.
    add(rest[i], 9 + i);
    rest[i]->drop();
  }
  // Normal and parallax maps fall back to solid.
  for (u32 id = 17; id <= 22; ++id) add(solid, id);
  // Dropped this late because the loop above still registers the same instance for ids 17 to 22.
  solid->drop();
  auto* blend = new CD3D11MaterialRenderer_ONETEXTURE_BLEND(this);
  add(blend, 23);
  blend->drop();
  // The 2D techniques, ids 24-30; entry 4 of twoDMaterialIds stays unassigned.
  for (u32 i = 0; i < 7; ++i) {
    const u32 technique = i + 1;
    auto* tech = new CD3D11MrImageProcessing(this, technique, technique == 4 || technique == 5 || technique == 7);
    s32 id = addMaterialRenderer(tech, kTechniqueNames[i]);
    tech->drop();
    // The slot equals the index for the first four, then skips one: i = 3 fills slot 3 with
    // technique 4, i = 4 fills slot 5 with technique 5, and i = 6 fills slot 7. The table
    // therefore needs eight slots.
    twoDMaterialIds_[i < 4 ? i : i + 1] = u32(id);
  }
}

// Also runs after a failed initDriver, when the device, context and most objects are still null,
// hence the checks. Users of the context go first, then textures and renderers, then the state
// objects and buffers.
CD3D11Driver::~CD3D11Driver() {
  g_current = nullptr;
  removeAllHardwareBuffers();
  for (auto*& s : fixedSamplers_)
    if (s) s->Release();
  if (context_) {
    // Takes shader resource slot 0 off the vertex, geometry and pixel stages, so the context holds
    // no reference there to a texture about to be dropped.
    ID3D11ShaderResourceView* none = nullptr;
    context_->VSSetShaderResources(0, 1, &none);
    context_->GSSetShaderResources(0, 1, &none);
    context_->PSSetShaderResources(0, 1, &none);
  }
  if (nullTexture_) nullTexture_->drop();
  removeAllTextures();
  // A renderer registered under several ids appears here several times, and each entry gives back
  // its own reference.
  for (Renderer& r : renderers_)
    if (r.renderer) r.renderer->drop();
  renderers_.clear();
  if (context_) {
    // ClearState unbinds what the context still refers to, and Flush lets Direct3D carry out
    // destruction it had put off. Both come before the releases below so that these can be the
    // final ones.
    context_->ClearState();
    context_->Flush();
  }
  for (auto& [id, d] : declarations_) d->drop();
  for (auto& [k, s] : blendCache_) s->Release();
  for (auto& [k, s] : rasterCache_) s->Release();
  for (auto& [k, s] : depthCache_) s->Release();
  for (auto& [k, s] : samplerCache_) s->Release();
  if (dynamicVertices_) dynamicVertices_->Release();
  if (dynamicIndices_) dynamicIndices_->Release();
  if (smallVertices_) smallVertices_->Release();
  if (smallIndices_) smallIndices_->Release();
  if (fixedDepthOff_) fixedDepthOff_->Release();
  if (fixedRaster_) fixedRaster_->Release();
  for (auto* b : fixedBlend_)
    if (b) b->Release();
  // The host's device, context, swap chain and views are not ours to release.
}

// Returns a driver holding one reference owned by the caller, or null when initDriver says no.
// SetDisplayParams has to be called beforehand.
IVideoDriver* createDirectX11Driver(const SIrrlichtCreationParameters& params, io::IFileSystem* fileSystem) {
  auto* d = new CD3D11Driver(params, fileSystem);
  if (!d->initDriver(params.WindowSize, params.Bits, params.Fullscreen, params.Vsync, params.AntiAlias)) {
    d->drop();
    return nullptr;
  }
  return d;
}

// --- frame ---------------------------------------------------------------------
bool CD3D11Driver::beginScene(bool backBuffer, bool zBuffer, SColor color, const SExposedVideoData& v,
                              core::rect<s32>* r) {
  CNullDriver::beginScene(backBuffer, zBuffer, color, v, r);
  if (!context_) return false;
  states3DBound_ = false;  // the host may have drawn since the last frame
  if (backBuffer && backBufferView_) {
    // Direct3D takes the clear colour as red, green, blue, alpha floats from 0 to 1, so a channel
    // of 255 becomes 1.0.
    const FLOAT c[4] = {color.getRed() / 255.f, color.getGreen() / 255.f, color.getBlue() / 255.f,
                        color.getAlpha() / 255.f};
    context_->ClearRenderTargetView(backBufferView_, c);
  }
  if (zBuffer && backBufferDepthView_)
    context_->ClearDepthStencilView(backBufferDepthView_, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
  setRenderTarget(static_cast<ITexture*>(nullptr), false, false, SColor(0));
  return true;
}

bool CD3D11Driver::endScene() {
  CNullDriver::endScene();
  return true;  // the host presents after the engine frame
}

// No buffer is resized here. The size of the back buffer comes from the display block, so a new
// size takes effect through SetDisplayParams.
void CD3D11Driver::OnResize(const core::dimension2d<u32>& size) {
  if (!device_ || !swapChain_) return;
  CNullDriver::OnResize(size);
}

// A feature switched off by disableFeature is refused before the hardware is considered. Numbers
// that are not listed count as unsupported.
bool CD3D11Driver::queryFeature(E_VIDEO_DRIVER_FEATURE feature) const {
  const u32 f = u32(feature);
  if (!featureEnabled(f)) return false;
  const u32 lvl = featureLevel_;
  switch (f) {
    case 0: case 2: case 3: case 4: case 5: case 6: case 19: case 20: case 21: case 23: case 24: case 25: case 27:
    case 29: case 52:
      return true;
    case 26: return driverKind_ == 1;
    // Feature level constants grow with the level (10_0 is 0xa000, 11_0 is 0xb000), so a plain
    // comparison means "this level or better".
    case 36: case 37: case 38: case 39: return lvl >= D3D_FEATURE_LEVEL_10_0;
    case 40: case 45: {
      D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS o{};
      // The null check comes first in the chain, so a driver without a device answers false
      // instead of calling through it.
      return device_ && SUCCEEDED(device_->CheckFeatureSupport(D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS, &o, sizeof(o))) &&
             o.ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x;
    }
    case 41: case 42: case 43: case 44: return lvl >= D3D_FEATURE_LEVEL_10_1;
    case 46: case 47: case 48: case 49: case 50: case 51: return lvl >= D3D_FEATURE_LEVEL_11_0;
    default: return false;
  }
}

core::dimension2du CD3D11Driver::getMaxTextureSize() const {
  switch (featureLevel_) {
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1: return {8192, 8192};
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2: return {2048, 2048};
    case D3D_FEATURE_LEVEL_9_3: return {4096, 4096};
    // Covers level 11_0 and above, and also a level that none of the cases knows.
    default: return {16384, 16384};
  }
}

// Mipmaps can be requested only where queryFeature reports them; otherwise the flag is stored as
// off.
void CD3D11Driver::setTextureCreationFlag(E_TEXTURE_CREATION_FLAG flag, bool enabled) {
  if (flag == ETCF_CREATE_MIP_MAPS && !queryFeature(EVDF_MIP_MAP)) enabled = false;
  CNullDriver::setTextureCreationFlag(flag, enabled);
}

// --- materials and states --------------------------------------------------------
void CD3D11Driver::resetDescriptions() {
  blendDesc = D3D11_BLEND_DESC{};
  rasterizerDesc = D3D11_RASTERIZER_DESC{};
  depthStencilDesc = D3D11_DEPTH_STENCIL_DESC{};
  samplerDescs[0] = samplerDescs[1] = D3D11_SAMPLER_DESC{};
}

// Works on a copy, so the override changes never reach the caller's material. Nothing is sent to
// the context here; applyMaterial3D later compares the copy with the last one used.
void CD3D11Driver::setMaterial(const SMaterial& material) {
  currentMaterial_ = material;
  overrideMaterial_.apply(currentMaterial_);
  for (u32 i = 0; i < 2; ++i) {
    ITexture* t = currentMaterial_.getTexture(i);
    // Types below 24 are the built-in ids. Other materials keep an empty stage 0, and stage 1 gets
    // no substitute.
    if (!t && i == 0 && u32(currentMaterial_.MaterialType) < 24) t = nullTexture_;
    if (t && t->getDriverType() != EDT_DIRECT3D11) continue;  // refused: the stage keeps its texture
    currentTextures_[i] = t;
  }
}

// Stores the matrix and, for view and projection, refreshes the CPU copy of the per-frame
// constants. States from 8 up are ignored, and getTransform answers those with matrix 0.
void CD3D11Driver::setTransform(E_TRANSFORMATION_STATE state, const core::matrix4& mat) {
  if (u32(state) >= 8) return;
  transforms3D_[state] = mat;
  transformChanged_ = true;
  if (state == ETS_VIEW) {
    core::matrix4 t = mat.getTransposed(), inv;
    mat.getInverse(inv);
    // Each matrix takes 16 floats, or 64 bytes: view at 0, transposed view at 16, transposed
    // inverse view at 32, projection at 48, transposed projection at 64. Offsets must stay in step
    // with the shaders' constant block.
    std::memcpy(perFrame_, mat.pointer(), 64);
    std::memcpy(perFrame_ + 16, t.pointer(), 64);
    std::memcpy(perFrame_ + 32, inv.getTransposed().pointer(), 64);
    perFrameDirty_ = true;
  } else if (state == ETS_PROJECTION) {
    std::memcpy(perFrame_ + 48, mat.pointer(), 64);
    std::memcpy(perFrame_ + 64, mat.getTransposed().pointer(), 64);
    perFrameDirty_ = true;
  }
}
const core::matrix4& CD3D11Driver::getTransform(E_TRANSFORMATION_STATE state) const {
  return transforms3D_[u32(state) < 8 ? state : 0];
}

// Translates bit by bit because the two masks number their channels differently. Direct3D uses red
// 1, green 2, blue 4, alpha 8, so red plus alpha gives 9.
std::uint8_t CD3D11Driver::ColorMaskToD3D(u32 m) {
  std::uint8_t r = 0;
  if (m & ECP_ALPHA) r |= D3D11_COLOR_WRITE_ENABLE_ALPHA;
  if (m & ECP_RED) r |= D3D11_COLOR_WRITE_ENABLE_RED;
  if (m & ECP_GREEN) r |= D3D11_COLOR_WRITE_ENABLE_GREEN;
  if (m & ECP_BLUE) r |= D3D11_COLOR_WRITE_ENABLE_BLUE;
  return r;
}

// Fills the CPU descriptions only; the state objects come later from getBlendState and its
// siblings. It starts from zeroed descriptions, so a setting made before this call is lost.
void CD3D11Driver::setBasicRenderStates(const SMaterial& m, const SMaterial& last, bool) {
  resetDescriptions();
  rasterizerDesc.FillMode = m.Wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID;
  rasterizerDesc.MultisampleEnable = featureEnabled(52);
  // Indexed by the material's ZBuffer value: 1 gives LESS_EQUAL and 7 gives ALWAYS. Values of 8
  // and above fall outside the table and become NEVER.
  static const D3D11_COMPARISON_FUNC funcs[8] = {D3D11_COMPARISON_NEVER,         D3D11_COMPARISON_LESS_EQUAL,
                                                 D3D11_COMPARISON_EQUAL,         D3D11_COMPARISON_LESS,
                                                 D3D11_COMPARISON_NOT_EQUAL,     D3D11_COMPARISON_GREATER_EQUAL,
                                                 D3D11_COMPARISON_GREATER,       D3D11_COMPARISON_ALWAYS};
  depthStencilDesc.DepthFunc = m.ZBuffer < 8 ? funcs[m.ZBuffer] : D3D11_COMPARISON_NEVER;
  if (m.ZWriteEnable) {
    depthStencilDesc.DepthEnable = m.ZBuffer != 0;
    depthStencilDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  } else {
    depthStencilDesc.DepthEnable = 0;
    depthStencilDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  }
  // Front face culling is tested first, so a material asking for both culls front faces.
  rasterizerDesc.CullMode =
      m.FrontfaceCulling ? D3D11_CULL_FRONT : (m.BackfaceCulling ? D3D11_CULL_BACK : D3D11_CULL_NONE);
  blendDesc.RenderTarget[0].RenderTargetWriteMask = ColorMaskToD3D(m.ColorMask);
  if (alphaToCoverageAllowed_) {
    if (m.AntiAliasing & EAAM_ALPHA_TO_COVERAGE)
      blendDesc.AlphaToCoverageEnable = 1;
    else if (last.AntiAliasing & EAAM_ALPHA_TO_COVERAGE)
      blendDesc.AlphaToCoverageEnable = 0;
  }
  if (antiAlias_) {
    if (m.AntiAliasing & (EAAM_SIMPLE | EAAM_QUALITY))
      rasterizerDesc.MultisampleEnable = 1;
    else if (last.AntiAliasing & (EAAM_SIMPLE | EAAM_QUALITY))
      rasterizerDesc.MultisampleEnable = 0;
    if (m.AntiAliasing & EAAM_LINE_SMOOTH)
      rasterizerDesc.AntialiasedLineEnable = 1;
    else if (last.AntiAliasing & EAAM_LINE_SMOOTH)
      rasterizerDesc.AntialiasedLineEnable = 0;
  }
  for (u32 i = 0; i < 2; ++i) {
    const SMaterialLayer& l = m.TextureLayer[i];
    if (!l.Texture) continue;
    ApplyLayerSampling(l, samplerDescs[i]);
  }
}

template <class D, class S, class F>
static S* CachedState(std::map<DescKey<D>, S*>& cache, const D& desc, F create) {
  DescKey<D> key = MakeKey(desc);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  S* s = nullptr;
  if (FAILED(create(&key.d, &s)) || !s) return nullptr;
  cache.emplace(key, s);
  return s;
}

ID3D11BlendState* CD3D11Driver::getBlendState() {
  return CachedState(blendCache_, blendDesc, [&](const D3D11_BLEND_DESC* d, ID3D11BlendState** s) {
    return device_->CreateBlendState(d, s);
  });
}
ID3D11RasterizerState* CD3D11Driver::getRasterizerState() {
  return CachedState(rasterCache_, rasterizerDesc, [&](const D3D11_RASTERIZER_DESC* d, ID3D11RasterizerState** s) {
    return device_->CreateRasterizerState(d, s);
  });
}
ID3D11DepthStencilState* CD3D11Driver::getDepthStencilState() {
  return CachedState(depthCache_, depthStencilDesc,
                     [&](const D3D11_DEPTH_STENCIL_DESC* d, ID3D11DepthStencilState** s) {
                       return device_->CreateDepthStencilState(d, s);
                     });
}
// Shares its cache with getSamplerState, so equal descriptions give the same object whichever way
// they come in.
ID3D11SamplerState* CD3D11Driver::cachedSamplerState(const D3D11_SAMPLER_DESC& desc) {
  return CachedState(samplerCache_, desc, [&](const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** s) {
    return device_->CreateSamplerState(d, s);
  });
}
ID3D11SamplerState* CD3D11Driver::getSamplerState(u32 stage) {
  // Stages past the second fall back to the description of stage 0.
  return CachedState(samplerCache_, samplerDescs[stage < 2 ? stage : 0],
                     [&](const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** s) {
                       return device_->CreateSamplerState(d, s);
                     });
}

// Brings the current material into force before a 3D draw. OnSetMaterial runs only when something
// changed, but OnRender runs on each call, and its result decides the return value.
bool CD3D11Driver::applyMaterial3D(u32 vertexType) {
  if (!device_) return false;
  currentVertexType_ = vertexType;
  bool apply = true;
  if (renderMode_ == 0) {
    // Mode 0 is left behind by enter2DMode, which alters the descriptions directly, so an equal
    // material is no proof that the 3D state still holds.
    forceFullApply_ = true;
  } else {
    stateObjectsDirty_ = false;
    if (!forceFullApply_ && currentMaterial_ == lastMaterial_) apply = false;
  }
  if (apply) {
    const u32 lastType = u32(lastMaterial_.MaterialType), type = u32(currentMaterial_.MaterialType);
    // The old renderer is told to let go only when the previous draw was 3D and the type really
    // changed. The size check also skips the marker type left by resetMaterialState.
    if (renderMode_ == 1 && lastType != type && lastType < renderers_.size())
      renderers_[lastType].renderer->OnUnsetMaterial();
    if (type < renderers_.size()) {
      renderers_[type].renderer->OnSetMaterial(currentMaterial_, lastMaterial_, forceFullApply_, this);
      stateObjectsDirty_ = true;
    }
  }
  const u32 type = u32(currentMaterial_.MaterialType);
  bool result = type < renderers_.size()
                    ? renderers_[type].renderer->OnRender(this, static_cast<E_VERTEX_TYPE>(vertexType))
                    : true;
  lastMaterial_ = currentMaterial_;
  forceFullApply_ = false;
  renderMode_ = 1;
  return result;
}

// Prepares the descriptions for 2D drawing and marks the mode as 0, so the next applyMaterial3D
// does a full apply. The first block is skipped when the driver is already in 2D and no transform
// changed.
void CD3D11Driver::enter2DMode(bool vertexAlpha, bool texturePresent, bool textureAlpha) {
  if (renderMode_ != 0 || transformChanged_) {
    if (!overrideMaterial2DEnabled_) {
      samplerDescs[0].Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
      samplerDescs[0].MaxAnisotropy = 0;
      lastMaterial_ = currentMaterial_;
      depthStencilDesc.DepthEnable = 0;
      depthStencilDesc.StencilEnable = 0;
    }
    transformChanged_ = false;
  }
  // The enabled override is itself modified here to rule out lighting and depth use, then goes
  // through setBasicRenderStates, which rebuilds the descriptions from zero.
  if (overrideMaterial2DEnabled_) {
    overrideMaterial2D_.Lighting = false;
    overrideMaterial2D_.ZWriteEnable = false;
    overrideMaterial2D_.ZBuffer = 8;
    setBasicRenderStates(overrideMaterial2D_, lastMaterial_, false);
    lastMaterial_ = overrideMaterial2D_;
  }
  // Blending stays as set when the vertices carry alpha, or when a texture is present and has
  // alpha. Texture alpha without a texture does not count, so (false, false, true) switches
  // blending off.
  if (!(vertexAlpha || (textureAlpha && texturePresent))) blendDesc.RenderTarget[0].BlendEnable = 0;
  renderMode_ = 0;
}

// For use when outside code may have changed the context: it marks the cached bindings and
// constants as stale and lets the last renderer unset itself.
void CD3D11Driver::resetMaterialState() {
  perFrameDirty_ = true;
  states3DBound_ = false;
  inputAssemblyValid_ = false;
  const u32 t = u32(lastMaterial_.MaterialType);
  if (t < renderers_.size()) renderers_[t].renderer->OnUnsetMaterial();
  // This value lies past any renderer index, so the next applyMaterial3D sees a different material
  // and does not unset the old renderer a second time.
  lastMaterial_.MaterialType = static_cast<E_MATERIAL_TYPE>(0x7FFFFFFF);
}

bool CD3D11Driver::applyCurrentMaterialRenderer() {
  const u32 t = u32(currentMaterial_.MaterialType);
  if (t < renderers_.size())
    if (auto* r = dynamic_cast<IMaterialRendererExt*>(renderers_[t].renderer)) r->OnApply();
  return true;
}

void CD3D11Driver::flush() {
  if (context_) context_->Flush();
}

// Returns the new material id, or -1 without an effect or device. The renderer takes over the
// shared effect, and after the drop the renderer list keeps the renderer alive.
s32 CD3D11Driver::addImageProcessingMaterial(std::shared_ptr<FxUtil::FxBase> effect, const c8* name) {
  if (!effect || !device_) return -1;
  auto* r = new CD3D11MrImageProcessing(this, std::move(effect));
  const s32 id = addMaterialRenderer(r, name);
  r->drop();
  return id;
}

// --- lights ------------------------------------------------------------------
void CD3D11Driver::deleteAllDynamicLights() {
  CNullDriver::deleteAllDynamicLights();
  requestedLights_.clear();
}
// The returned index is the position in requestedLights_, not the base class result. It stays
// valid until deleteAllDynamicLights empties the list, after which numbering restarts at 0.
s32 CD3D11Driver::addDynamicLight(const SLight& light) {
  CNullDriver::addDynamicLight(light);
  requestedLights_.push_back({light, -1, true});
  return s32(requestedLights_.size() - 1);
}
// Changes only the requested flag; an index outside the list is ignored.
void CD3D11Driver::turnLightOn(s32 index, bool on) {
  if (index >= 0 && u32(index) < requestedLights_.size()) requestedLights_[index].desireToBeOn = on;
}

// --- render targets ---------------------------------------------------------------
bool CD3D11Driver::setRenderTarget(ITexture* texture, bool clearBack, bool clearDepth, SColor color) {
  inputAssemblyValid_ = false;
  if (!context_) return false;
  CD3D11Texture* t = nullptr;
  if (texture) {
    if (texture->getDriverType() != EDT_DIRECT3D11 || !texture->isRenderTarget()) return false;
    t = static_cast<CD3D11Texture*>(static_cast<ITextureExt*>(texture));
    if (!t->getRenderTargetView()) return false;
    currentRenderTargetTexture_ = texture;
    currentTargetViews_[0] = t->getRenderTargetView();
    // Texture targets have no depth buffer here, so clearDepth has no effect for them.
    currentDepthView_ = nullptr;
    ID3D11ShaderResourceView* none = nullptr;
    // Direct3D 11 does not let a resource be read and written at once, so pixel shader slot 0 is
    // emptied before the target is bound.
    context_->PSSetShaderResources(0, 1, &none);
    context_->OMSetRenderTargets(1, currentTargetViews_, nullptr);
    currentRenderTargetSize_ = texture->getSize();
  } else {
    currentRenderTargetTexture_ = nullptr;
    currentTargetViews_[0] = backBufferView_;
    currentDepthView_ = backBufferDepthView_;
    context_->OMSetRenderTargets(1, currentTargetViews_, currentDepthView_);
    // Zero stands for the back buffer: getCurrentRenderTargetSize then answers with screenSize_.
    // This must be set before setViewPort, which clips against that size.
    currentRenderTargetSize_ = core::dimension2d<u32>(0, 0);
  }
  currentTargetCount_ = 1;
  if (clearBack && currentTargetViews_[0]) {
    const FLOAT c[4] = {color.getRed() / 255.f, color.getGreen() / 255.f, color.getBlue() / 255.f,
                        color.getAlpha() / 255.f};
    context_->ClearRenderTargetView(currentTargetViews_[0], c);
  }
  if (clearDepth) clearZBuffer();
  blendDesc.IndependentBlendEnable = 0;
  const core::dimension2d<u32>& s = getCurrentRenderTargetSize();
  setViewPort(core::rect<s32>(0, 0, s32(s.Width), s32(s.Height)));
  return true;
}

bool CD3D11Driver::setRenderTarget(const core::array<IRenderTarget>& targets, bool clearBack, bool clearDepth,
                                   SColor color) {
  // Direct3D 11 allows eight simultaneous targets; entries beyond that are ignored, and an empty
  // list selects the back buffer.
  const u32 n = std::min(targets.size(), 8u);
  if (n == 0) return setRenderTarget(static_cast<ITexture*>(nullptr), clearBack, clearDepth, color);
  if (!context_) return false;
  std::vector<CD3D11Texture*> accepted;
  for (u32 i = 0; i < n; ++i) {
    const IRenderTarget& r = targets[i];
    ITexture* tex = r.RenderTexture;
    if (r.TargetType != ERT_RENDER_TEXTURE || !tex || tex->getDriverType() != EDT_DIRECT3D11 ||
        !tex->isRenderTarget())
      break;
    auto* t = static_cast<CD3D11Texture*>(static_cast<ITextureExt*>(tex));
    if (!t->getRenderTargetView() || (!accepted.empty() && tex->getSize() != accepted[0]->getSize())) break;
    accepted.push_back(t);
  }
  if (accepted.empty()) return false;
  inputAssemblyValid_ = false;
  std::memset(static_cast<void*>(&blendDesc), 0, sizeof(blendDesc));
  // Without this flag Direct3D would apply the blend settings of target 0 to all targets.
  blendDesc.IndependentBlendEnable = 1;
  auto factor = [](u32 f) {
    static const D3D11_BLEND m[10] = {D3D11_BLEND_ZERO,          D3D11_BLEND_ONE,           D3D11_BLEND_DEST_COLOR,
                                      D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_COLOR,     D3D11_BLEND_INV_SRC_COLOR,
                                      D3D11_BLEND_SRC_ALPHA,      D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_ALPHA,
                                      D3D11_BLEND_INV_DEST_ALPHA};
    return f < 10 ? m[f] : D3D11_BLEND_SRC_ALPHA_SAT;
  };
  const FLOAT c[4] = {color.getRed() / 255.f, color.getGreen() / 255.f, color.getBlue() / 255.f,
                      color.getAlpha() / 255.f};
  for (size_t i = 0; i < accepted.size(); ++i) {
    const IRenderTarget& r = targets[u32(i)];
    D3D11_RENDER_TARGET_BLEND_DESC& b = blendDesc.RenderTarget[i];
    b.BlendEnable = r.BlendOp != EBO_NONE;
    b.SrcBlend = b.SrcBlendAlpha = factor(u32(r.BlendFuncSrc));
    b.DestBlend = b.DestBlendAlpha = factor(u32(r.BlendFuncDst));
    b.BlendOp = b.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    b.RenderTargetWriteMask = ColorMaskToD3D(u32(r.ColorMask));
    currentTargetViews_[i] = accepted[i]->getRenderTargetView();
    if (clearBack) context_->ClearRenderTargetView(currentTargetViews_[i], c);
  }
  currentTargetCount_ = u32(accepted.size());
  // No depth view goes with multiple targets, so a later clearZBuffer does nothing until the
  // target changes.
  currentDepthView_ = nullptr;
  currentRenderTargetTexture_ = accepted[0];
  context_->OMSetRenderTargets(currentTargetCount_, currentTargetViews_, nullptr);
  currentRenderTargetSize_ = accepted[0]->getSize();
  setViewPort(core::rect<s32>(0, 0, s32(currentRenderTargetSize_.Width), s32(currentRenderTargetSize_.Height)));
  return true;
}

const core::dimension2d<u32>& CD3D11Driver::getCurrentRenderTargetSize() const {
  return currentRenderTargetSize_.Width ? currentRenderTargetSize_ : screenSize_;
}

// Clips the area to the current target, sends it to the context and remembers the clipped result.
// On an 800x600 target, (-10, 20) to (1000, 500) becomes (0, 20) to (800, 500), a viewport of 800
// by 480.
void CD3D11Driver::setViewPort(const core::rect<s32>& area) {
  const core::dimension2d<u32>& s = getCurrentRenderTargetSize();
  core::rect<s32> r = area;
  r.LowerRightCorner.X = std::min(r.LowerRightCorner.X, s32(s.Width));
  r.LowerRightCorner.Y = std::min(r.LowerRightCorner.Y, s32(s.Height));
  // The lower right corner has to be limited first, as it bounds this one. The inner max keeps the
  // upper bound at 0 or more, because std::clamp is undefined when its bounds are reversed.
  r.UpperLeftCorner.X = std::clamp(r.UpperLeftCorner.X, 0, std::max(0, r.LowerRightCorner.X));
  r.UpperLeftCorner.Y = std::clamp(r.UpperLeftCorner.Y, 0, std::max(0, r.LowerRightCorner.Y));
  if (context_) {
    D3D11_VIEWPORT v{FLOAT(r.UpperLeftCorner.X), FLOAT(r.UpperLeftCorner.Y), FLOAT(r.getWidth()),
                     FLOAT(r.getHeight()), 0, 1};
    context_->RSSetViewports(1, &v);
  }
  viewPort_ = r;
}

// Resets depth to 1.0, the far end, and stencil to 0 for whichever depth view is current.
void CD3D11Driver::clearZBuffer() {
  if (context_ && currentDepthView_)
    context_->ClearDepthStencilView(currentDepthView_, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
}

// Reads the back buffer through a CPU-readable copy and returns an image the caller owns. Both
// arguments are ignored: the source is the host's view and the result is A8R8G8B8. Null is
// returned without a device, view or size.
IImage* CD3D11Driver::createScreenShot(ECOLOR_FORMAT, E_RENDER_TARGET) {
  if (!device_ || !backBufferView_) return nullptr;
  const u32 w = g_display.width, h = g_display.height;
  if (!w || !h) return nullptr;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = w;
  d.Height = h;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.Usage = D3D11_USAGE_STAGING;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(device_->CreateTexture2D(&d, nullptr, &staging))) return nullptr;
  ID3D11Resource* back = nullptr;
  backBufferView_->GetResource(&back);
  context_->CopyResource(staging, back);
  // GetResource adds a reference, which has to be given back once the copy has been queued.
  back->Release();
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(context_->Map(staging, 0, D3D11_MAP_READ_WRITE, 0, &m))) {
    staging->Release();
    return nullptr;
  }
  IImage* image = createImage(ECF_A8R8G8B8, core::dimension2d<u32>(w, h));
  auto* dst = static_cast<u8*>(image->lock());
  for (u32 y = 0; y < h; ++y) {
    // Mapped rows can be padded, so the source steps by RowPitch while the image is filled without
    // gaps. At a width of 100, each row copies 400 bytes even if the pitch is larger.
    u8* row = static_cast<u8*>(m.pData) + size_t(y) * m.RowPitch;
    // Byte 3 of a BGRA pixel is alpha. It is forced to opaque because whatever blending left there
    // would make the picture partly transparent.
    for (u32 x = 0; x < w; ++x) row[x * 4 + 3] = 255;
    std::memcpy(dst + size_t(y) * w * 4, row, size_t(w) * 4);
  }
  image->unlock();
  context_->Unmap(staging, 0);
  staging->Release();
  return image;
}

// Answers for four samples per pixel. The result is a count, so usable quality values run from 0
// to one less, and 0 means four samples are not supported. Formats not listed are tested as 32-bit
// BGRA.
u32 CD3D11Driver::getMultisampleQualityLevels(ECOLOR_FORMAT format) {
  if (!device_) return 0;
  DXGI_FORMAT f;
  switch (format) {
    case ECF_A1R5G5B5: f = DXGI_FORMAT_B5G5R5A1_UNORM; break;
    case ECF_R5G6B5: f = DXGI_FORMAT_B5G6R5_UNORM; break;
    case ECF_R16F: f = DXGI_FORMAT_R16_FLOAT; break;
    case ECF_G16R16F: f = DXGI_FORMAT_R16G16_FLOAT; break;
    case ECF_A16B16G16R16F: f = DXGI_FORMAT_R16G16B16A16_FLOAT; break;
    case ECF_R32F: f = DXGI_FORMAT_R32_FLOAT; break;
    case ECF_G32R32F: f = DXGI_FORMAT_R32G32_FLOAT; break;
    case ECF_A32B32G32R32F: f = DXGI_FORMAT_R32G32B32A32_FLOAT; break;
    default: f = DXGI_FORMAT_B8G8R8A8_UNORM; break;
  }
  UINT n = 0;
  return SUCCEEDED(device_->CheckMultisampleQualityLevels(f, 4, &n)) ? n : 0;
}

// A null buffer unbinds the stream output target. Otherwise the driver type is checked before the
// cast, since the cast itself verifies nothing, and a refused buffer leaves the old binding in
// place.
bool CD3D11Driver::setStreamOutputTarget(IHardwareBuffer* buffer, u32 offset) {
  if (!context_) return false;
  if (!buffer) {
    ID3D11Buffer* none = nullptr;
    UINT o = 0;
    context_->SOSetTargets(1, &none, &o);
    return true;
  }
  if (buffer->getDriverType() != EDT_DIRECT3D11 || buffer->getType() != 3) return false;
  ID3D11Buffer* b = static_cast<CD3D11HardwareBuffer*>(buffer)->getBuffer();
  UINT o = offset;
  context_->SOSetTargets(1, &b, &o);
  return true;
}

ITexture* CD3D11Driver::createDeviceDependentTexture(IImage* image, const io::path& name, void*) {
  return new CD3D11Texture(this, image, name);
}

// After the drop the texture list holds the reference, so the caller gets a borrowed pointer and
// must grab it to keep it longer. Null is returned for a zero width or height.
ITexture* CD3D11Driver::addRenderTargetTexture(const core::dimension2d<u32>& size, const io::path& name,
                                               ECOLOR_FORMAT format, u32 sampleCount, u32 sampleQuality,
                                               u32 arraySize) {
  if (!device_ || size.Width == 0 || size.Height == 0) return nullptr;
  auto* t = new CD3D11Texture(this, size, name, format, sampleCount, sampleQuality, arraySize);
  addTextureToList(t);
  t->drop();
  return t;
}

IHardwareBuffer* CD3D11Driver::createBuffer(u32 type, u32 access, u32 size, u32 elementSize, const void* data) {
  return new CD3D11HardwareBuffer(this, type, access, size, elementSize, data);
}

// The id is the current count, which stays unique only as long as declarations are not removed one
// by one. The driver owns the object and drops it in its destructor.
s32 CD3D11Driver::addVertexDeclaration(const std::vector<SVertexElement>& elements) {
  const u32 id = u32(declarations_.size());
  declarations_[id] = new CD3D11VertexDeclaration(this, elements, id);
  nextDeclarationId_ = id + 1;
  return s32(id);
}

// Returns a borrowed pointer, or null for an unknown id; find is used because operator[] would
// insert an empty entry and upset the count that ids come from.
CD3D11VertexDeclaration* CD3D11Driver::getVertexDeclaration(u32 id) const {
  auto it = declarations_.find(id);
  return it == declarations_.end() ? nullptr : it->second;
}

}  // namespace irr::video
