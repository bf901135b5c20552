// The engine's video driver on the graphics layer: made on the render host's
// device and back buffer (SetDisplayParams), material states from cached
// state objects, render targets, screenshots, textures, GPU buffers and
// vertex declarations.
#pragma once
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "engine/driver/material_renderers.h"
#include "engine/driver/video_ext.h"
#include "platform/gfx/d3d11.h"
#include "services/image_helpers.h"
#include "appshared/engine_lib.h"

namespace irr::video {

// The texture, buffer and vertex declaration classes are defined ahead of the driver and keep
// plain pointers to it, for which a declared name is enough. Inline code that calls into the
// driver has to come after the driver's class body.
class CD3D11Driver;

// A byte-wise ordered key of a whole state description.
template <class D>
struct DescKey {
  // The comparison below reads this member's raw bytes, padding included, so a key has to be built
  // by MakeKey. A description copied in directly could differ from an equal one in its padding and
  // miss its cache entry.
  D d;
  // The order has no meaning as numbers; it just has to be a consistent strict order for std::map.
  // Two keys are the same entry when neither is less, which here means that every byte matches. A
  // float of 0.0 and one of -0.0 therefore give two entries.
  bool operator<(const DescKey& o) const { return std::memcmp(&d, &o.d, sizeof(D)) < 0; }
};
// Rasterizer and sampler descriptions are 4-byte members only: no padding.
template <class D>
DescKey<D> MakeKey(const D& d) {
  // The assert names two concrete types and does not look at D. A further description type would
  // pass it unexamined, so one with padding needs its own overload like those below, which
  // overload resolution prefers to this template.
  static_assert(sizeof(D3D11_RASTERIZER_DESC) == 10 * 4 && sizeof(D3D11_SAMPLER_DESC) == 13 * 4);
  DescKey<D> k;
  std::memset(static_cast<void*>(&k.d), 0, sizeof(D));
  k.d = d;
  return k;
}
// Blend and depth-stencil descriptions hold padding after their 8-bit masks,
// which a copy of the whole struct may fill with anything (a struct
// assignment from a temporary does in unoptimised builds): the key is built
// member by member over zeroed bytes, so equal descriptions give equal keys.
inline DescKey<D3D11_BLEND_DESC> MakeKey(const D3D11_BLEND_DESC& d) {
  DescKey<D3D11_BLEND_DESC> k;
  std::memset(static_cast<void*>(&k.d), 0, sizeof(k.d));
  k.d.AlphaToCoverageEnable = d.AlphaToCoverageEnable;
  k.d.IndependentBlendEnable = d.IndependentBlendEnable;
  // The eight targets are copied even when IndependentBlendEnable is off and D3D11 reads just
  // target 0. Descriptions that differ in an ignored target therefore get separate keys, which
  // costs an extra cache entry but does not change the blending.
  for (int i = 0; i < 8; ++i) {
    const D3D11_RENDER_TARGET_BLEND_DESC& s = d.RenderTarget[i];
    D3D11_RENDER_TARGET_BLEND_DESC& t = k.d.RenderTarget[i];
    t.BlendEnable = s.BlendEnable;
    t.SrcBlend = s.SrcBlend;
    t.DestBlend = s.DestBlend;
    t.BlendOp = s.BlendOp;
    t.SrcBlendAlpha = s.SrcBlendAlpha;
    t.DestBlendAlpha = s.DestBlendAlpha;
    t.BlendOpAlpha = s.BlendOpAlpha;
    // Seven 4-byte members and this 1-byte mask make 29 bytes, and the struct is padded to 32. The
    // 3 bytes left over keep the zeros from the memset because the copy does not touch them.
    t.RenderTargetWriteMask = s.RenderTargetWriteMask;
  }
  return k;
}
inline DescKey<D3D11_DEPTH_STENCIL_DESC> MakeKey(const D3D11_DEPTH_STENCIL_DESC& d) {
  DescKey<D3D11_DEPTH_STENCIL_DESC> k;
  std::memset(static_cast<void*>(&k.d), 0, sizeof(k.d));
  k.d.DepthEnable = d.DepthEnable;
  k.d.DepthWriteMask = d.DepthWriteMask;
  k.d.DepthFunc = d.DepthFunc;
  k.d.StencilEnable = d.StencilEnable;
  k.d.StencilReadMask = d.StencilReadMask;
  // The two 1-byte masks end 2 bytes short of the next 4-byte boundary, where FrontFace starts.
  // Those 2 bytes stay zero from the memset.
  k.d.StencilWriteMask = d.StencilWriteMask;
  // The pairs hold pointers, so the structured binding copies the addresses while the writes
  // through t still land in the key. FrontFace and BackFace consist of four 4-byte members each
  // and have no padding of their own.
  for (auto [s, t] : {std::pair{&d.FrontFace, &k.d.FrontFace}, std::pair{&d.BackFace, &k.d.BackFace}}) {
    t->StencilFailOp = s->StencilFailOp;
    t->StencilDepthFailOp = s->StencilDepthFailOp;
    t->StencilPassOp = s->StencilPassOp;
    t->StencilFunc = s->StencilFunc;
  }
  return k;
}

// One class serves three origins: an uploaded image, a render target made here, and a texture
// owned elsewhere. In the last case the texture holds a reference of its own, so all three can
// give up texture_ in the same way. The views are separate objects with their own reference
// counts.
class CD3D11Texture : public ITextureExt, public ITextureCapture {
 public:
  // From an image, with the driver's creation flags.
  CD3D11Texture(CD3D11Driver* driver, IImage* image, const io::path& name);
  // A render target.
  CD3D11Texture(CD3D11Driver* driver, const core::dimension2d<u32>& size, const io::path& name,
                ECOLOR_FORMAT format, u32 sampleCount, u32 sampleQuality, u32 arraySize);
  // Wraps a texture another part owns (takes its own reference).
  CD3D11Texture(CD3D11Driver* driver, const io::path& name, ID3D11Texture2D* texture, bool makeRenderTargetView);
  ~CD3D11Texture() override;

  void* lock(E_TEXTURE_LOCK_MODE mode = ETLM_READ_WRITE, u32 mipLevel = 0) override;
  void unlock() override;
  // This and getSize() answer from two separate members, so code that turns pixels into texture
  // coordinates must pick the one it means. Both return references into the object, which end with
  // the texture.
  const core::dimension2d<u32>& getOriginalSize() const override { return imageSize_; }
  const core::dimension2d<u32>& getSize() const override { return textureSize_; }
  E_DRIVER_TYPE getDriverType() const override { return EDT_DIRECT3D11; }
  ECOLOR_FORMAT getColorFormat() const override { return colorFormat_; }
  u32 getPitch() const override { return pitch_; }
  bool hasMipMaps() const override { return hasMips_; }
  void regenerateMipMapLevels(void* mipmapData = 0) override;
  bool isRenderTarget() const override { return isRenderTarget_; }
  u32 getArraySize() const override { return arraySize_; }
  bool copyRegionTo(ITexture* target, const core::position2di& pos, const core::recti& source) override;
  bool copyTo(ITexture* target) override;
  ITexture* clone(const io::path& name) override;
  void clear(SColor color) override;
  void resize(u32 width, u32 height) override;
  HRESULT CaptureBgra(CapturedImage& out) override;

  // The three getters here hand out the stored pointer without adding a reference. A caller that
  // keeps one beyond the texture's life must take its own, and a view can be null because the
  // members start that way.
  ID3D11Texture2D* getDXTexture() const { return texture_; }
  ID3D11ShaderResourceView* getShaderResourceView() const { return srv_; }
  ID3D11RenderTargetView* getRenderTargetView() const { return rtv_; }
  DXGI_FORMAT getDxgiFormat() const { return dxgiFormat_; }
  u32 getMipLevels() const { return mipLevels_; }

 private:
  void createViews(bool makeRenderTargetView);
  void release();
  CD3D11Driver* driver_;
  ID3D11Texture2D* texture_ = nullptr;
  ID3D11RenderTargetView* rtv_ = nullptr;
  ID3D11ShaderResourceView* srv_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
  D3D11_MAP lockMap_ = D3D11_MAP_READ;
  // D3D11 wants Unmap to name the same subresource as the Map before it, while unlock() takes no
  // argument. What lock() chose therefore has to be kept in the object between the two calls.
  bool locked_ = false;
  u32 lockedSub_ = 0;
  core::dimension2d<u32> textureSize_, imageSize_;
  // The starting values describe the plainest texture: one mip level, one array slice and one
  // sample at quality 0. The ones matter, since D3D11 rejects a sample count of 0.
  u32 pitch_ = 0, mipLevels_ = 1, arraySize_ = 1, sampleCount_ = 1, sampleQuality_ = 0;
  ECOLOR_FORMAT colorFormat_ = ECF_A8R8G8B8;
  DXGI_FORMAT dxgiFormat_ = DXGI_FORMAT_UNKNOWN;
  bool hasMips_ = false, autoMips_ = false, isRenderTarget_ = false, srgb_ = false;
};

class CD3D11HardwareBuffer : public IHardwareBuffer {
 public:
  // Throws the integer 33283 when the buffer or its view cannot be made.
  CD3D11HardwareBuffer(CD3D11Driver* driver, u32 type, u32 access, u32 size, u32 elementSize, const void* data);
  // This does not run for a buffer whose constructor threw, because C++ destroys only fully
  // constructed objects. Whatever that constructor had made by then is not released here.
  ~CD3D11HardwareBuffer() override;
  void* lock(bool readOnly) override;
  void unlock() override;
  void update(const void* data, u32 offset, u32 size) override;
  void copyFrom(IHardwareBuffer* source, u32 sourceOffset, u32 destOffset, u32 size) override;
  u32 getSize() const override { return size_; }
  E_DRIVER_TYPE getDriverType() const override { return EDT_DIRECT3D11; }
  u32 getType() const override { return type_; }
  u32 getElementSize() const override { return elementSize_; }
  // Borrowed pointers, as with the textures: no reference is added for the caller. The two views
  // start as null, so check them before binding.
  ID3D11Buffer* getBuffer() const { return buffer_; }
  ID3D11ShaderResourceView* getShaderResourceView() const { return srv_; }
  ID3D11UnorderedAccessView* getUnorderedAccessView() const { return uav_; }

 private:
  ID3D11Buffer* buffer_ = nullptr;
  ID3D11UnorderedAccessView* uav_ = nullptr;
  ID3D11ShaderResourceView* srv_ = nullptr;
  CD3D11Driver* driver_;
  // These four have no initialisers, so the constructor must set each one before a getter or a
  // lock reads it.
  u32 size_, type_, access_, elementSize_;
  bool mapped_ = false;
};

// Holds a vertex format together with the input layouts made from it. D3D11 checks a layout
// against the input signature of a vertex program, so one format used with three programs needs up
// to three layouts.
class CD3D11VertexDeclaration : public IReferenceCounted {
 public:
  CD3D11VertexDeclaration(CD3D11Driver* driver, const std::vector<SVertexElement>& elements, u32 id);
  ~CD3D11VertexDeclaration() override;
  u32 getPitch() const { return pitch_; }
  u32 getId() const { return id_; }
  const std::vector<D3D11_INPUT_ELEMENT_DESC>& getElements() const { return elements_; }
  // The layout for a renderer's vertex program (its GLSL text), made once per program.
  ID3D11InputLayout* getInputLayout(IMaterialRendererExt* renderer);
  size_t getLayoutCount() const { return layouts_.size(); }

 private:
  CD3D11Driver* driver_;
  // The semantic name in a D3D11 element description is a plain pointer to characters. The strings
  // behind it must stay alive for as long as layouts may still be made from this vector.
  std::vector<D3D11_INPUT_ELEMENT_DESC> elements_;
  u32 pitch_ = 0, id_;
  // The key is an address and is compared as one, so equal program text at two addresses counts as
  // two programs. An address must go on meaning the same program while its entry exists, or a
  // layout made for another program would be found. The values are raw pointers that the map does
  // not release.
  std::map<const void*, ID3D11InputLayout*> layouts_;
};

// The driver is also the services object that material renderers call back, so
// setBasicRenderStates and the draw methods share one set of members. Materials, transforms and
// lights are held as driver state, and the draws work from that state as well as their arguments.
// 2D and 3D drawing use the same device slots for state objects and index buffers, so the flags
// among the private members record what is bound. A change that binds something directly on the
// context must keep those flags true to the device.
class CD3D11Driver : public CNullDriver, public IMaterialRendererServicesExt {
 public:
  // The render host's display block as the engine reads it.
  struct DisplayParams {
    // A default block has no size, no device and null views, so it describes no usable display
    // until the host's values are filled in.
    u32 width = 0, height = 0;
    IDXGISwapChain1* swapChain = nullptr;
    u32 driverKind = 1;
    u32 featureLevel = 0;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ID3D11RenderTargetView* renderTargetView = nullptr;
    ID3D11DepthStencilView* depthStencilView = nullptr;
    u64 dedicatedVideoMemory = 0;
    u32 skipBuiltins = 0;
  };
  static DisplayParams FromEngineBlock(const Quenda::EngineDisplayBlock& block);
  // Keeps a copy; applied at once when a driver exists. The block's objects
  // stay the host's (never released here).
  static void SetDisplayParams(const DisplayParams& block);
  // Converts first and then takes the path of the other overload, so both forms of the block are
  // stored and applied by the same code.
  static void SetDisplayParams(const Quenda::EngineDisplayBlock& block) { SetDisplayParams(FromEngineBlock(block)); }
  static const DisplayParams* CurrentDisplayParams();
  static void ClearDisplayParams();  // tests

  CD3D11Driver(const SIrrlichtCreationParameters& params, io::IFileSystem* fileSystem);
  ~CD3D11Driver() override;
  // Separate from the constructor because it can fail and says so by its result. A driver for
  // which it gave false is not ready for drawing.
  bool initDriver(const core::dimension2d<u32>& windowSize, u32 bits, bool fullScreen, bool vsync, u8 antiAlias);

  // IVideoDriver
  bool beginScene(bool backBuffer = true, bool zBuffer = true, SColor color = SColor(255, 0, 0, 0),
                  const SExposedVideoData& videoData = SExposedVideoData(), core::rect<s32>* sourceRect = 0) override;
  bool endScene() override;
  bool queryFeature(E_VIDEO_DRIVER_FEATURE feature) const override;
  void OnResize(const core::dimension2d<u32>& size) override;
  void setMaterial(const SMaterial& material) override;
  void setTransform(E_TRANSFORMATION_STATE state, const core::matrix4& mat) override;
  const core::matrix4& getTransform(E_TRANSFORMATION_STATE state) const override;
  void deleteAllDynamicLights() override;
  s32 addDynamicLight(const SLight& light) override;
  void turnLightOn(s32 index, bool on) override;
  u32 getMaximalDynamicLightAmount() const override { return 8; }
  void setAmbientLight(const SColorf& color) override { ambient_ = color; }
  using CNullDriver::setRenderTarget;
  // Overriding one overload hides the base class's others of the same name. The using declaration
  // above brings them back, and the same holds for the draw2D and addRenderTargetTexture groups.
  bool setRenderTarget(ITexture* texture, bool clearBackBuffer = true, bool clearZBuffer = true,
                       SColor color = SColor(0, 0, 0, 0)) override;
  bool setRenderTarget(const core::array<IRenderTarget>& targets, bool clearBackBuffer = true,
                       bool clearZBuffer = true, SColor color = SColor(0, 0, 0, 0)) override;
  const core::dimension2d<u32>& getCurrentRenderTargetSize() const override;
  void setViewPort(const core::rect<s32>& area) override;
  void clearZBuffer() override;
  IImage* createScreenShot(ECOLOR_FORMAT = ECF_UNKNOWN, E_RENDER_TARGET = ERT_FRAME_BUFFER) override;
  using CNullDriver::addRenderTargetTexture;
  ITexture* addRenderTargetTexture(const core::dimension2d<u32>& size, const io::path& name, ECOLOR_FORMAT format,
                                   u32 sampleCount, u32 sampleQuality, u32 arraySize) override;
  void setTextureCreationFlag(E_TEXTURE_CREATION_FLAG flag, bool enabled = true) override;
  const wchar_t* getName() const override { return L"Direct3D 11.0"; }
  E_DRIVER_TYPE getDriverType() const override { return EDT_DIRECT3D11; }
  ECOLOR_FORMAT getColorFormat() const override { return ECF_A8R8G8B8; }
  core::dimension2du getMaxTextureSize() const override;
  core::stringc getVendorInfo() override { return vendorName_.c_str(); }
  // This is 2,147,483,647, the largest value that still fits a signed 32-bit integer, so a caller
  // that stores it in an s32 does not see a negative limit.
  u32 getMaximalPrimitiveCount() const override { return 0x7FFFFFFF; }
  // The answer is constant, so a caller that polls for a reset does not start rebuilding its
  // resources because of this driver.
  bool checkDriverReset() override { return false; }
  IHardwareBuffer* createBuffer(u32 type, u32 access, u32 size, u32 elementSize, const void* data) override;
  s32 addVertexDeclaration(const std::vector<SVertexElement>& elements) override;
  u32 getMultisampleQualityLevels(ECOLOR_FORMAT format) override;
  ITexture* getCurrentRenderTargetTexture() override { return currentRenderTargetTexture_; }
  void resetMaterialState() override;
  void flush() override;

  // Drawing: every draw of the engine ends here.
  void drawVertexPrimitiveList(const void* vertices, u32 vertexCount, const void* indices, u32 primitiveCount,
                               E_VERTEX_TYPE vertexType = EVT_STANDARD,
                               scene::E_PRIMITIVE_TYPE primitiveType = scene::EPT_TRIANGLES,
                               E_INDEX_TYPE indexType = EIT_16BIT) override;
  void draw3DLine(const core::vector3df& start, const core::vector3df& end,
                  SColor color = SColor(255, 255, 255, 255)) override;
  void drawHardwareBuffers(IHardwareBuffer* vertices, IHardwareBuffer* indices, u32 vertexType, u32 primitiveType,
                           u32 indexType, u32 instanceCount) override;
  void drawDynamicBuffers(IHardwareBuffer* vertices, IHardwareBuffer* indices, u32 vertexType, u32 primitiveType,
                          u32 indexType, u32 unused, u32 vertexByteOffset) override;
  // There is no count parameter because D3D11's DrawAuto takes the number of vertices from what
  // stream output wrote into the buffer. The buffer must have been filled that way first, see
  // setStreamOutputTarget, and not by a plain update.
  void drawAuto(IHardwareBuffer* vertices, u32 vertexType, u32 primitiveType, u32 vertexByteOffset) override;
  // Through the dynamic (or, for single quads, the small) buffers with the
  // fixed 2D states and the current material renderer.
  void drawDynamicPrimitives(const void* vertices, u32 vertexCount, const void* indices, u32 primitiveCount,
                             u32 vertexType, u32 primitiveType, u32 indexType, bool quad);
  // Takes an index count, while the draw methods take a primitive count, so the caller converts by
  // topology. Two triangles of a list are 6 indices, or 12 bytes at 16 bits, while two triangles
  // of a strip are 4 indices.
  bool uploadDynamicBuffers(const void* vertices, u32 vertexCount, const void* indices, u32 indexCount,
                            u32 vertexType, u32 indexType);
  // The material-renderer path (3D: the material is applied first).
  void drawThroughRenderer(const void* vertices, u32 vertexCount, const void* indices, u32 primitiveCount,
                           u32 vertexType, u32 primitiveType, u32 indexType, bool threeD);

  // 2D drawing through the techniques.
  using CNullDriver::draw2DImage;
  using CNullDriver::draw2DRectangle;
  using CNullDriver::draw2DImageBatch;
  using CNullDriver::draw2DImageWithMaterial;
  void draw2DImage(const ITexture* texture, const core::position2d<s32>& destPos, const core::rect<s32>& sourceRect,
                   const core::rect<s32>* clipRect = 0, SColor color = SColor(255, 255, 255, 255),
                   bool useAlphaChannelOfTexture = false) override;
  void draw2DImage(const ITexture* texture, const core::rect<s32>& destRect, const core::rect<s32>& sourceRect,
                   const core::rect<s32>* clipRect = 0, const SColor* const colors = 0,
                   bool useAlphaChannelOfTexture = false) override;
  void draw2DImageWithMaterial(const SMaterial& material, const core::rect<s32>& destRect,
                               const core::rect<s32>& sourceRect, const core::rect<s32>* clipRect = 0,
                               const SColor* const colors = 0) override;
  void draw2DImageFullTarget(ITexture* texture);
  void draw2DImageBatch(const ITexture* texture, const core::array<core::position2d<s32>>& positions,
                        const core::array<core::rect<s32>>& sourceRects, const core::rect<s32>* clipRect = 0,
                        SColor color = SColor(255, 255, 255, 255), bool useAlphaChannelOfTexture = false) override;
  void draw2DRectangle(const core::rect<s32>& pos, SColor colorLeftUp, SColor colorRightUp, SColor colorLeftDown,
                       SColor colorRightDown, const core::rect<s32>* clip = 0) override;
  void draw2DLine(const core::position2d<s32>& start, const core::position2d<s32>& end,
                  SColor color = SColor(255, 255, 255, 255)) override;
  void drawPixel(u32 x, u32 y, const SColor& color) override;
  // Nine copies: in place and shifted by the target's size in every direction,
  // so what leaves one edge comes back at the opposite one.
  void draw2DImageTiled3x3(ITexture* texture, const core::position2d<s32>& pos);

  // IMaterialRendererServices
  void setBasicRenderStates(const SMaterial& material, const SMaterial& lastMaterial,
                            bool resetAllRenderstates) override;
  // The setters by name answer false so that a caller can tell the constant was not taken. The
  // register forms return nothing and drop their data without a report, so a renderer has to bring
  // its values to the shader in another way, such as from perFrameConstants().
  bool setVertexShaderConstant(const c8*, const f32*, int) override { return false; }
  bool setVertexShaderConstant(const c8*, const bool*, int) override { return false; }
  bool setVertexShaderConstant(const c8*, const s32*, int) override { return false; }
  void setVertexShaderConstant(const f32*, s32, s32 = 1) override {}
  bool setPixelShaderConstant(const c8*, const f32*, int) override { return false; }
  bool setPixelShaderConstant(const c8*, const bool*, int) override { return false; }
  bool setPixelShaderConstant(const c8*, const s32*, int) override { return false; }
  void setPixelShaderConstant(const f32*, s32, s32 = 1) override {}
  IVideoDriver* getVideoDriver() override { return this; }
  bool setStreamOutputTarget(IHardwareBuffer* buffer, u32 offset) override;

  // The driver's own operations.
  bool applyMaterial3D(u32 vertexType);
  void enter2DMode(bool vertexAlpha, bool texturePresent, bool textureAlpha);
  bool applyCurrentMaterialRenderer();
  // Grows the dynamic buffers to at least the sizes (false when that fails) and
  // makes the small buffers (a failure there throws the HRESULT).
  bool reserveDynamicBuffers(u32 vertexBytes, u32 indexBytes);
  // Registers an image-processing renderer on the caller's effect.
  s32 addImageProcessingMaterial(std::shared_ptr<FxUtil::FxBase> effect, const c8* name);
  bool createTextureArray(IImage* const* images, u32 count, u32, u32, bool srgb, ID3D11Texture2D** textureSlot,
                          ID3D11ShaderResourceView** viewSlot);
  CD3D11VertexDeclaration* getVertexDeclaration(u32 id) const;
  // These getters take no description, so the object returned depends on the driver's state at the
  // moment of the call. Finish changing that state first, or the object will belong to the earlier
  // settings.
  ID3D11BlendState* getBlendState();
  ID3D11RasterizerState* getRasterizerState();
  ID3D11DepthStencilState* getDepthStencilState();
  ID3D11SamplerState* getSamplerState(u32 stage);

  ID3D11Device* device() const { return device_; }
  ID3D11DeviceContext* context() const { return context_; }
  u32 featureLevel() const { return featureLevel_; }
  const f32* perFrameConstants() const { return perFrame_; }
  // A renderer that finds this set should copy perFrameConstants() to its buffer and then call
  // clearPerFrameConstantsDirty(). Clearing first and failing to copy would leave old constants in
  // use until something marks them dirty again.
  bool perFrameConstantsDirty() const { return perFrameDirty_; }
  ITexture* nullTexture() const { return nullTexture_; }
  // The stage is unsigned, so one comparison covers both ends: 3 is the last valid stage, 4 gives
  // null, and a negative number passed in turns into a huge one and gives null too.
  ITexture* currentTexture(u32 stage) const { return stage < 4 ? currentTextures_[stage] : nullptr; }
  const SMaterial& currentMaterial() const { return currentMaterial_; }
  void clearPerFrameConstantsDirty() { perFrameDirty_ = false; }
  // The prepared clamped samplers: 0 trilinear, 1 bilinear, 2 point.
  ID3D11SamplerState* fixedSampler(u32 i) const { return i < 3 ? fixedSamplers_[i] : nullptr; }
  // A sampler of the cache for a whole description.
  ID3D11SamplerState* cachedSamplerState(const D3D11_SAMPLER_DESC& desc);
  // The material ids of the 2D techniques (entry 4 is not used).
  u32 twoDMaterialId(u32 i) const { return i < 8 ? twoDMaterialIds_[i] : 0; }

  // The scratch descriptions and the cache sizes (tests and renderers).
  D3D11_BLEND_DESC blendDesc{};
  // The braces zero the description, which is not yet a valid one: D3D11 has no fill or cull mode
  // with the value 0. The fields must be set before a state object is made from it, and the same
  // is true of the depth function and the sampler address modes.
  D3D11_RASTERIZER_DESC rasterizerDesc{};
  D3D11_DEPTH_STENCIL_DESC depthStencilDesc{};
  // There are two of these, although currentTexture() answers for four stages. A stage number used
  // as an index here must be 0 or 1.
  D3D11_SAMPLER_DESC samplerDescs[2]{};
  // Counts distinct descriptions and not requests, since equal descriptions share one key.
  // Switching between two blend settings for a thousand draws adds at most two entries.
  size_t blendCacheSize() const { return blendCache_.size(); }
  size_t samplerCacheSize() const { return samplerCache_.size(); }
  size_t rasterizerCacheSize() const { return rasterCache_.size(); }
  size_t depthCacheSize() const { return depthCache_.size(); }

  // What was asked for is kept apart from what the hardware holds. A new entry is wanted on but
  // has index -1, meaning no hardware slot, because 0 is a usable slot number. The list is a
  // vector and can grow past the 8 that getMaximalDynamicLightAmount() reports.
  struct RequestedLight {
    SLight light;
    s32 hardwareLightIndex = -1;
    bool desireToBeOn = true;
  };
  const std::vector<RequestedLight>& requestedLights() const { return requestedLights_; }

 protected:
  ITexture* createDeviceDependentTexture(IImage* image, const io::path& name, void* mipmapData) override;

  // A mesh buffer's GPU buffers (default usage), following its change ids.
  struct SHWBufferLink_d3d11 : SHWBufferLink {
    using SHWBufferLink::SHWBufferLink;
    ~SHWBufferLink_d3d11() override;
    ID3D11Buffer* vertexBuffer = nullptr;
    ID3D11Buffer* indexBuffer = nullptr;
    // The sizes start at 0 beside the null buffers, so a non-empty mesh is larger than what a new
    // link holds.
    u32 vertexBufferSize = 0, indexBufferSize = 0;
  };
  SHWBufferLink* createHardwareBuffer(const scene::IMeshBuffer* mb) override;
  // The parameter is the base link type, but the GPU buffers are in the derived one. A link passed
  // here or to drawHardwareBuffer must therefore come from this driver's createHardwareBuffer.
  bool updateHardwareBuffer(SHWBufferLink* link) override;
  void drawHardwareBuffer(SHWBufferLink* link) override;

 private:
  friend class CD3D11Texture;
  void applyDisplayParams();
  void registerBuiltInRenderers();
  void createFixedStates();
  void resetDescriptions();
  // Irrlicht's colour planes put alpha in the lowest bit, while D3D11 puts red there and alpha
  // highest, so a mask cannot be passed through unchanged. Red with alpha is 2 + 1 = 3 in Irrlicht
  // and 1 + 8 = 9 in D3D11. The result is 8 bits wide to match RenderTargetWriteMask.
  static std::uint8_t ColorMaskToD3D(u32 mask);

  ITexture* nullTexture_ = nullptr;
  // 80 floats are 320 bytes, or 20 shader registers of 16 bytes. D3D11 constant buffers must be a
  // multiple of 16 bytes, so a change of the count should go in steps of 4.
  alignas(16) f32 perFrame_[80]{};
  ITexture* currentTextures_[4]{};
  u32 twoDMaterialIds_[8]{};
  ID3D11SamplerState* fixedSamplers_[3]{};
  u32 driverKind_ = 1, featureLevel_ = 0;
  // Kept apart from the current target views, so drawing can return to the back buffer after a
  // render texture without asking the host again.
  ID3D11RenderTargetView* backBufferView_ = nullptr;
  ID3D11DepthStencilView* backBufferDepthView_ = nullptr;
  // D3D11 can bind at most eight render targets at once, which is the size of this array. The
  // count beside it says how many leading entries are in use: with 3, these are entries 0 to 2.
  ID3D11RenderTargetView* currentTargetViews_[8]{};
  u32 currentTargetCount_ = 1;
  ID3D11DepthStencilView* currentDepthView_ = nullptr;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGISwapChain1* swapChain_ = nullptr;
  ID3D11DepthStencilState* fixedDepthOff_ = nullptr;
  ID3D11RasterizerState* fixedRaster_ = nullptr;
  ID3D11BlendState* fixedBlend_[3]{};
  ITexture* currentRenderTargetTexture_ = nullptr;
  // The starting values claim nothing about the device: the constants count as changed and the
  // input assembly as unbound, so the first draw cannot rely on bindings that were not made.
  bool perFrameDirty_ = true, inputAssemblyValid_ = false;
  SMaterial currentMaterial_, lastMaterial_;
  u32 renderMode_ = 1;
  // Starts set because lastMaterial_ is a default material that the device has not been given.
  // Comparing with it on the first use could take a state as already in place when it is not.
  bool forceFullApply_ = true, stateObjectsDirty_ = false, wantStencil_ = false, antiAlias_ = false;
  bool transformChanged_ = false, alphaToCoverageAllowed_ = true, vsync_ = false, fullScreen_ = false;
  core::matrix4 transforms3D_[8];
  // The size of a D3D11 buffer is fixed, so growing means making a new one. The old object can
  // still be bound to the context at that point, so the new one has to be bound before the next
  // draw.
  ID3D11Buffer* dynamicVertices_ = nullptr;
  ID3D11Buffer* dynamicIndices_ = nullptr;
  // Capacities in bytes, not in elements. Four vertices of 36 bytes need 144 here, and six 16-bit
  // indices need 12.
  u32 dynamicVertexBytes_ = 0, dynamicIndexBytes_ = 0;
  ID3D11Buffer* smallVertices_ = nullptr;
  ID3D11Buffer* smallIndices_ = nullptr;
  bool smallIndicesResident_ = false;
  // The D3D11 input assembler has a single index buffer slot, which mesh draws and dynamic draws
  // share. A dynamic draw after a mesh draw must bind its own indices again, or it would read the
  // mesh's.
  bool meshIndicesBound_ = false;
  bool states3DBound_ = false;  // the cached 3D state objects are bound  // a mesh buffer's index buffer is bound
  void drawDynamic(const void* vertices, u32 vertexCount, const void* indices, u32 primitiveCount, u32 vertexType,
                   u32 primitiveType, u32 indexType, bool quad, bool indexBufferBound);
  bool bindGpuBuffers(IHardwareBuffer* vertices, u32 vertexType, u32 offset, CD3D11VertexDeclaration** decl);
  void prepareTechnique(u32 technique, ITexture* stage0);
  u32 nextDeclarationId_ = 0;
  // Raw pointers to reference-counted objects: erasing an entry or destroying the map drops
  // nothing, so the driver has to give up its reference itself.
  std::map<u32, CD3D11VertexDeclaration*> declarations_;
  // In these four caches an equal description finds the object made earlier, which avoids a
  // creation call on the device. The maps hold raw interface pointers, so the objects must be
  // released before the entries are cleared.
  std::map<DescKey<D3D11_BLEND_DESC>, ID3D11BlendState*> blendCache_;
  std::map<DescKey<D3D11_RASTERIZER_DESC>, ID3D11RasterizerState*> rasterCache_;
  std::map<DescKey<D3D11_DEPTH_STENCIL_DESC>, ID3D11DepthStencilState*> depthCache_;
  std::map<DescKey<D3D11_SAMPLER_DESC>, ID3D11SamplerState*> samplerCache_;
  core::dimension2d<u32> currentRenderTargetSize_{0, 0};
  core::dimension2d<u32> outputSize_;
  // The start value is 4294967295, which matches no real vertex type. Type 0 is a valid one, so
  // starting at 0 would make the first use of it look like no change.
  u32 currentVertexType_ = ~0u;
  std::vector<RequestedLight> requestedLights_;
  SColorf ambient_;
  std::string vendorName_;
};

// A material layer's addressing (its wrap modes), LOD bias and filter on a
// sampler description; the other fields are left as they are.
void ApplyLayerSampling(const SMaterialLayer& layer, D3D11_SAMPLER_DESC& desc);

// Makes the driver on the display block set before (null without one).
IVideoDriver* createDirectX11Driver(const SIrrlichtCreationParameters& params, io::IFileSystem* fileSystem);

}  // namespace irr::video
