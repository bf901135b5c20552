// The engine's layer over the scene library's video interfaces: the operations
// and codes this engine adds (hardware buffers, vertex declarations, texture
// operations, feature codes 36-52, creation flags 0x80 and 0x200, driver type
// 6), the colour-format translation and the engine's own null driver, which
// every video driver of the engine derives from.
#pragma once
#include "engine/irr.h"

#include <map>
#include <string>
#include <vector>

namespace irr::video {

// Driver type of the engine's Direct3D 11 driver (one past the library's list).
constexpr E_DRIVER_TYPE EDT_DIRECT3D11 = static_cast<E_DRIVER_TYPE>(6);
// Feature codes 0-35 are the library's; 36-52 are ours.
constexpr u32 kFeatureCount = 53;
constexpr E_TEXTURE_CREATION_FLAG ETCF_NO_GAMMA_CORRECTION = static_cast<E_TEXTURE_CREATION_FLAG>(0x80);
constexpr E_TEXTURE_CREATION_FLAG ETCF_RENDER_TARGET_BINDABLE = static_cast<E_TEXTURE_CREATION_FLAG>(0x200);

// The engine's colour-format codes (0-3 as the library, 9-14 the float formats,
// 15 unknown) to and from the library's numbering. Codes 4-8 have no format.
ECOLOR_FORMAT ColorFormatFromCode(u32 code);
u32 ColorFormatCode(ECOLOR_FORMAT format);

// The material flag for premultiplied 2D blending lives in the point-cloud bit,
// which this engine does not use, so material copies carry it.
inline bool PremultipliedAlpha(const SMaterial& m) { return m.PointCloud; }
inline void SetPremultipliedAlpha(SMaterial& m, bool on) { m.PointCloud = on; }

// A GPU buffer that the application fills and draws directly.
// Types: 1 vertex, 2 index, 3 vertex + stream output, 4 shader resource (R32_FLOAT
// elements), 5 unordered access, 6 constant; access: 0 dynamic, 1 default,
// 2 immutable, 3 staging.
class IHardwareBuffer : public virtual IReferenceCounted {
 public:
  virtual void* lock(bool readOnly) = 0;
  virtual void unlock() = 0;
  virtual void update(const void* data, u32 offset, u32 size) = 0;
  virtual void copyFrom(IHardwareBuffer* source, u32 sourceOffset, u32 destOffset, u32 size) = 0;
  virtual u32 getSize() const = 0;
  virtual E_DRIVER_TYPE getDriverType() const = 0;
  virtual u32 getType() const = 0;
  virtual u32 getElementSize() const = 0;
};

// One input element of a vertex declaration. Semantic: 0 POSITION, 1 NORMAL,
// 2 TEXCOORD, 3 COLOR, 4 TANGENT, 5 BINORMAL, 6 BLENDWEIGHT, 7 BLENDINDICES.
// Type: 0-3 1-4 floats, 4-7 ints, 8-11 uints, 12 2 x s16, 13 4 x s16, 14 4 x u8,
// 15 colour (4 bytes).
struct SVertexElement {
  u32 semantic = 0;
  u32 type = 0;
  u32 semanticIndex = 0;
  u32 inputSlot = 0;
  u32 instanceStepRate = 0;
  bool perInstance = false;
};

// The texture operations this engine adds, with their default answers.
class ITextureExt : public ITexture {
 public:
  explicit ITextureExt(const io::path& name) : ITexture(name) {}
  virtual u32 getArraySize() const { return 1; }
  virtual bool copyRegionTo(ITexture*, const core::position2di&, const core::recti&) { throw 1; }
  virtual bool copyTo(ITexture*) { throw 1; }
  virtual ITexture* clone(const io::path&) { return nullptr; }
  virtual void clear(SColor) { throw 1; }
  virtual void resize(u32, u32) { throw 1; }
};

// What a material renderer adds for this engine's drivers.
class IMaterialRendererExt : public IMaterialRenderer {
 public:
  virtual bool OnApply() { return false; }
  virtual const void* getVertexShaderByteCode() const { return nullptr; }
  virtual u32 getVertexShaderByteCodeSize() const { return 0; }
};

class IMaterialRendererServicesExt : public IMaterialRendererServices {
 public:
  virtual bool setStreamOutputTarget(IHardwareBuffer*, u32) { return false; }
};

// An image held in memory (every colour format of the library).
class CEngineImage : public IImage {
 public:
  CEngineImage(ECOLOR_FORMAT format, const core::dimension2d<u32>& size);
  void* lock() override { return data_.data(); }
  void unlock() override {}
  const core::dimension2d<u32>& getDimension() const override { return size_; }
  u32 getBitsPerPixel() const override { return getBitsPerPixelFromFormat(format_); }
  u32 getBytesPerPixel() const override { return getBitsPerPixel() / 8; }
  u32 getImageDataSizeInBytes() const override { return pitch_ * size_.Height; }
  u32 getImageDataSizeInPixels() const override { return size_.Width * size_.Height; }
  SColor getPixel(u32 x, u32 y) const override;
  void setPixel(u32 x, u32 y, const SColor& color, bool blend = false) override;
  ECOLOR_FORMAT getColorFormat() const override { return format_; }
  u32 getRedMask() const override;
  u32 getGreenMask() const override;
  u32 getBlueMask() const override;
  u32 getAlphaMask() const override;
  u32 getPitch() const override { return pitch_; }
  void copyToScaling(void* target, u32 width, u32 height, ECOLOR_FORMAT format = ECF_A8R8G8B8, u32 pitch = 0) override;
  void copyToScaling(IImage* target) override;
  void copyTo(IImage* target, const core::position2d<s32>& pos = core::position2d<s32>(0, 0)) override;
  void copyTo(IImage* target, const core::position2d<s32>& pos, const core::rect<s32>& sourceRect,
              const core::rect<s32>* clipRect = 0) override;
  void copyToWithAlpha(IImage* target, const core::position2d<s32>& pos, const core::rect<s32>& sourceRect,
                       const SColor& color, const core::rect<s32>* clipRect = 0) override;
  void copyToScalingBoxFilter(IImage* target, s32 bias = 0, bool blend = false) override;
  void fill(const SColor& color) override;

 private:
  static void convertColor_(const u32* argb, u8* out, ECOLOR_FORMAT format);
  ECOLOR_FORMAT format_;
  core::dimension2d<u32> size_;
  u32 pitch_;
  std::vector<u8> data_;
};

// The engine's null driver: lists of textures, loaders, lights and material
// renderers, feature switches, creation flags, the fog and the 2D materials;
// draws nothing. The real drivers derive from it.
class CNullDriver : public IVideoDriver, public IGPUProgrammingServices {
 public:
  // A buffer that does nothing (the null driver's createBuffer).
  struct SDummyBuffer : IHardwareBuffer {
    void* lock(bool) override { return nullptr; }
    void unlock() override {}
    void update(const void*, u32, u32) override {}
    void copyFrom(IHardwareBuffer*, u32, u32, u32) override {}
    u32 getSize() const override { return 0; }
    E_DRIVER_TYPE getDriverType() const override { return EDT_NULL; }
    u32 getType() const override { return 0; }
    u32 getElementSize() const override { return 0; }
  };

  CNullDriver(io::IFileSystem* fileSystem, const core::dimension2d<u32>& screenSize);
  ~CNullDriver() override;

  bool beginScene(bool backBuffer = true, bool zBuffer = true, SColor color = SColor(255, 0, 0, 0),
                  const SExposedVideoData& videoData = SExposedVideoData(), core::rect<s32>* sourceRect = 0) override;
  bool endScene() override;
  bool queryFeature(E_VIDEO_DRIVER_FEATURE) const override { return false; }
  void disableFeature(E_VIDEO_DRIVER_FEATURE feature, bool flag = true) override;
  bool featureEnabled(u32 feature) const { return feature < kFeatureCount && featureEnabled_[feature]; }
  const io::IAttributes& getDriverAttributes() const override;
  bool checkDriverReset() override { return false; }
  void setTransform(E_TRANSFORMATION_STATE state, const core::matrix4& mat) override;
  const core::matrix4& getTransform(E_TRANSFORMATION_STATE state) const override;
  u32 getImageLoaderCount() const override { return u32(loaders_.size()); }
  IImageLoader* getImageLoader(u32 n) override { return n < loaders_.size() ? loaders_[n] : nullptr; }
  u32 getImageWriterCount() const override { return 0; }
  IImageWriter* getImageWriter(u32) override { return nullptr; }
  void setMaterial(const SMaterial&) override {}
  ITexture* getTexture(const io::path& filename) override;
  ITexture* getTexture(io::IReadFile* file) override;
  ITexture* getTextureByIndex(u32 index) override;
  u32 getTextureCount() const override { return u32(textures_.size()); }
  void renameTexture(ITexture* texture, const io::path& newName) override;
  ITexture* addTexture(const core::dimension2d<u32>& size, const io::path& name,
                       ECOLOR_FORMAT format = ECF_A8R8G8B8) override;
  ITexture* addTexture(const io::path& name, IImage* image, void* mipmapData = 0) override;
  ITexture* addRenderTargetTexture(const core::dimension2d<u32>& size, const io::path& name = "rt",
                                   const ECOLOR_FORMAT format = ECF_UNKNOWN) override;
  // With the engine's three added parameters.
  virtual ITexture* addRenderTargetTexture(const core::dimension2d<u32>& size, const io::path& name,
                                           ECOLOR_FORMAT format, u32 sampleCount, u32 sampleQuality, u32 arraySize);
  void removeTexture(ITexture* texture) override;
  void removeAllTextures() override;
  void removeHardwareBuffer(const scene::IMeshBuffer* mb) override;
  void removeAllHardwareBuffers() override;
  void addOcclusionQuery(scene::ISceneNode*, const scene::IMesh* = 0) override {}
  void removeOcclusionQuery(scene::ISceneNode*) override {}
  void removeAllOcclusionQueries() override {}
  void runOcclusionQuery(scene::ISceneNode*, bool = false) override {}
  void runAllOcclusionQueries(bool = false) override {}
  void updateOcclusionQuery(scene::ISceneNode*, bool = true) override {}
  void updateAllOcclusionQueries(bool = true) override {}
  u32 getOcclusionQueryResult(scene::ISceneNode*) const override { return ~0u; }
  void makeColorKeyTexture(ITexture*, SColor, bool = false) const override {}
  void makeColorKeyTexture(ITexture*, core::position2d<s32>, bool = false) const override {}
  void makeNormalMapTexture(ITexture*, f32 = 1.0f) const override {}
  bool setRenderTarget(ITexture*, bool = true, bool = true, SColor = SColor(0, 0, 0, 0)) override { return false; }
  bool setRenderTarget(E_RENDER_TARGET target, bool clearTarget = true, bool clearZBuffer = true,
                       SColor color = SColor(0, 0, 0, 0)) override;
  bool setRenderTarget(const core::array<IRenderTarget>&, bool = true, bool = true,
                       SColor = SColor(0, 0, 0, 0)) override {
    return false;
  }
  void setViewPort(const core::rect<s32>& area) override { viewPort_ = area; }
  const core::rect<s32>& getViewPort() const override { return viewPort_; }
  void drawVertexPrimitiveList(const void*, u32, const void*, u32 primCount, E_VERTEX_TYPE = EVT_STANDARD,
                               scene::E_PRIMITIVE_TYPE = scene::EPT_TRIANGLES, E_INDEX_TYPE = EIT_16BIT) override {
    primitivesDrawn_ += primCount;
  }
  void draw2DVertexPrimitiveList(const void*, u32, const void*, u32 primCount, E_VERTEX_TYPE = EVT_STANDARD,
                                 scene::E_PRIMITIVE_TYPE = scene::EPT_TRIANGLES, E_INDEX_TYPE = EIT_16BIT) override {
    primitivesDrawn_ += primCount;
  }
  void draw3DLine(const core::vector3df&, const core::vector3df&, SColor = SColor(255, 255, 255, 255)) override {}
  // The triangle's three edges and the box's twelve edges as 3D lines.
  void draw3DTriangle(const core::triangle3df& triangle, SColor color = SColor(255, 255, 255, 255)) override;
  void draw3DBox(const core::aabbox3d<f32>& box, SColor color = SColor(255, 255, 255, 255)) override;
  // The whole texture through the clipped form.
  void draw2DImage(const ITexture* texture, const core::position2d<s32>& pos) override;
  void draw2DImage(const ITexture*, const core::position2d<s32>&, const core::rect<s32>&,
                   const core::rect<s32>* = 0, SColor = SColor(255, 255, 255, 255), bool = false) override {}
  // One draw2DImage per index, left to right, each advanced by its source width and the kerning.
  void draw2DImageBatch(const ITexture* texture, const core::position2d<s32>& pos,
                        const core::array<core::rect<s32>>& sourceRects, const core::array<s32>& indices,
                        s32 kerningWidth = 0, const core::rect<s32>* clipRect = 0,
                        SColor color = SColor(255, 255, 255, 255), bool useAlphaChannelOfTexture = false) override;
  void draw2DImageBatch(const ITexture*, const core::array<core::position2d<s32>>&,
                        const core::array<core::rect<s32>>&, const core::rect<s32>* = 0,
                        SColor = SColor(255, 255, 255, 255), bool = false) override {}
  void draw2DImage(const ITexture*, const core::rect<s32>&, const core::rect<s32>&, const core::rect<s32>* = 0,
                   const SColor* const = 0, bool = false) override {}
  // Added: a 2D image drawn with a whole material.
  virtual void draw2DImageWithMaterial(const SMaterial&, const core::rect<s32>&, const core::rect<s32>&,
                                       const core::rect<s32>* = 0, const SColor* const = 0) {}
  virtual void draw2DImageWithMaterial(const SMaterial& material, const core::position2d<s32>& pos);
  // The four-colour form with one colour.
  void draw2DRectangle(SColor color, const core::rect<s32>& rect, const core::rect<s32>* clip = 0) override;
  void draw2DRectangle(const core::rect<s32>&, SColor, SColor, SColor, SColor, const core::rect<s32>* = 0) override {}
  // The rectangle's border pixels as four 2D lines.
  void draw2DRectangleOutline(const core::recti& rect, SColor color = SColor(255, 255, 255, 255)) override;
  void draw2DLine(const core::position2d<s32>&, const core::position2d<s32>&,
                  SColor = SColor(255, 255, 255, 255)) override {}
  void drawPixel(u32, u32, const SColor&) override {}
  // A regular polygon's edges (vertexCount corners on the circle) as 2D lines.
  void draw2DPolygon(core::position2d<s32> center, f32 radius, SColor color = SColor(100, 255, 255, 255),
                     s32 vertexCount = 10) override;
  void drawStencilShadowVolume(const core::array<core::vector3df>&, bool = true, u32 = 0) override {}
  void drawStencilShadow(bool = false, SColor = SColor(255, 0, 0, 0), SColor = SColor(255, 0, 0, 0),
                         SColor = SColor(255, 0, 0, 0), SColor = SColor(255, 0, 0, 0)) override {}
  void drawMeshBuffer(const scene::IMeshBuffer* mb) override;
  void drawMeshBufferNormals(const scene::IMeshBuffer*, f32 = 10.f, SColor = 0xffffffff) override {}
  void setFog(SColor color = SColor(0, 255, 255, 255), E_FOG_TYPE fogType = EFT_FOG_LINEAR, f32 start = 50.0f,
              f32 end = 100.0f, f32 density = 0.01f, bool pixelFog = false, bool rangeFog = false) override;
  void getFog(SColor& color, E_FOG_TYPE& fogType, f32& start, f32& end, f32& density, bool& pixelFog,
              bool& rangeFog) override;
  ECOLOR_FORMAT getColorFormat() const override { return ECF_R5G6B5; }
  const core::dimension2d<u32>& getScreenSize() const override { return screenSize_; }
  const core::dimension2d<u32>& getCurrentRenderTargetSize() const override { return screenSize_; }
  s32 getFPS() const override { return fps_; }
  // Added directly after getFPS: the frame counter's second value.
  virtual s32 getFPSSecond() const { return fps_; }
  u32 getPrimitiveCountDrawn(u32 = 0) const override { return primitivesDrawn_; }
  void deleteAllDynamicLights() override { lights_.clear(); }
  s32 addDynamicLight(const SLight& light) override;
  u32 getMaximalDynamicLightAmount() const override { return 0; }
  u32 getDynamicLightCount() const override { return u32(lights_.size()); }
  const SLight& getDynamicLight(u32 idx) const override;
  void turnLightOn(s32, bool) override {}
  const wchar_t* getName() const override { return L"Irrlicht NullDevice"; }
  void addExternalImageLoader(IImageLoader* loader) override;
  void addExternalImageWriter(IImageWriter*) override {}
  u32 getMaximalPrimitiveCount() const override { return 0xFFFFFFFF; }
  void setTextureCreationFlag(E_TEXTURE_CREATION_FLAG flag, bool enabled = true) override;
  bool getTextureCreationFlag(E_TEXTURE_CREATION_FLAG flag) const override { return (creationFlags_ & flag) != 0; }
  IImage* createImageFromFile(const io::path& filename) override;
  IImage* createImageFromFile(io::IReadFile* file) override;
  bool writeImageToFile(IImage*, const io::path&, u32 = 0) override { return false; }
  bool writeImageToFile(IImage*, io::IWriteFile*, u32 = 0) override { return false; }
  IImage* createImageFromData(ECOLOR_FORMAT format, const core::dimension2d<u32>& size, void* data,
                              bool ownForeignMemory = false, bool deleteMemory = true) override;
  IImage* createImage(ECOLOR_FORMAT format, const core::dimension2d<u32>& size) override;
  IImage* createImage(ECOLOR_FORMAT format, IImage* imageToCopy) override;
  IImage* createImage(IImage* imageToCopy, const core::position2d<s32>& pos,
                      const core::dimension2d<u32>& size) override;
  // The pixels of a texture region (clamped to the texture), read back through its lock.
  IImage* createImage(ITexture* texture, const core::position2d<s32>& pos,
                      const core::dimension2d<u32>& size) override;
  void OnResize(const core::dimension2d<u32>& size) override;
  s32 addMaterialRenderer(IMaterialRenderer* renderer, const c8* name = 0) override;
  IMaterialRenderer* getMaterialRenderer(u32 idx) override;
  u32 getMaterialRendererCount() const override { return u32(renderers_.size()); }
  const c8* getMaterialRendererName(u32 idx) const override;
  void setMaterialRendererName(s32 idx, const c8* name) override;
  // The material-renderer lookup by name (index or -1), in place of the attribute operations.
  virtual s32 findMaterialRenderer(const c8* name) const;
  io::IAttributes* createAttributesFromMaterial(const SMaterial&, io::SAttributeReadWriteOptions* = 0) override {
    return nullptr;
  }
  void fillMaterialStructureFromAttributes(SMaterial&, io::IAttributes*) override {}
  const SExposedVideoData& getExposedVideoData() override { return exposed_; }
  E_DRIVER_TYPE getDriverType() const override { return EDT_NULL; }
  IGPUProgrammingServices* getGPUProgrammingServices() override { return this; }
  scene::IMeshManipulator* getMeshManipulator() override { return meshManipulator_; }
  void clearZBuffer() override {}
  IImage* createScreenShot(ECOLOR_FORMAT = ECF_UNKNOWN, E_RENDER_TARGET = ERT_FRAME_BUFFER) override {
    return nullptr;
  }
  ITexture* findTexture(const io::path& filename) override;
  bool setClipPlane(u32, const core::plane3df&, bool = false) override { return false; }
  void enableClipPlane(u32, bool) override {}
  void setMinHardwareBufferVertexCount(u32 count) override { minHardwareVertices_ = count; }
  SOverrideMaterial& getOverrideMaterial() override { return overrideMaterial_; }
  SMaterial& getMaterial2D() override { return overrideMaterial2D_; }
  void enableMaterial2D(bool enable = true) override { overrideMaterial2DEnabled_ = enable; }
  core::stringc getVendorInfo() override { return "Not available on this driver."; }
  void setAmbientLight(const SColorf&) override {}
  void setAllowZWriteOnTransparent(bool flag) override { allowZWriteOnTransparent_ = flag; }
  core::dimension2du getMaxTextureSize() const override { return core::dimension2du(0x10000, 0x10000); }
  void convertColor(const void* sP, ECOLOR_FORMAT sF, s32 sN, void* dP, ECOLOR_FORMAT dF) const override;

  // Shaders are never compiled at run time: the program services add nothing.
  s32 addHighLevelShaderMaterial(const c8*, const c8*, E_VERTEX_SHADER_TYPE, const c8*, const c8*,
                                 E_PIXEL_SHADER_TYPE, const c8*, const c8*, E_GEOMETRY_SHADER_TYPE,
                                 scene::E_PRIMITIVE_TYPE, scene::E_PRIMITIVE_TYPE, u32,
                                 IShaderConstantSetCallBack*, E_MATERIAL_TYPE, s32, E_GPU_SHADING_LANGUAGE) override {
    return -1;
  }
  s32 addHighLevelShaderMaterialFromFiles(const io::path&, const c8*, E_VERTEX_SHADER_TYPE, const io::path&,
                                          const c8*, E_PIXEL_SHADER_TYPE, const io::path&, const c8*,
                                          E_GEOMETRY_SHADER_TYPE, scene::E_PRIMITIVE_TYPE, scene::E_PRIMITIVE_TYPE,
                                          u32, IShaderConstantSetCallBack*, E_MATERIAL_TYPE, s32,
                                          E_GPU_SHADING_LANGUAGE) override {
    return -1;
  }
  s32 addHighLevelShaderMaterialFromFiles(io::IReadFile*, const c8*, E_VERTEX_SHADER_TYPE, io::IReadFile*,
                                          const c8*, E_PIXEL_SHADER_TYPE, io::IReadFile*, const c8*,
                                          E_GEOMETRY_SHADER_TYPE, scene::E_PRIMITIVE_TYPE, scene::E_PRIMITIVE_TYPE,
                                          u32, IShaderConstantSetCallBack*, E_MATERIAL_TYPE, s32,
                                          E_GPU_SHADING_LANGUAGE) override {
    return -1;
  }
  s32 addShaderMaterial(const c8* = 0, const c8* = 0, IShaderConstantSetCallBack* = 0,
                        E_MATERIAL_TYPE = EMT_SOLID, s32 = 0) override {
    return -1;
  }
  s32 addShaderMaterialFromFiles(io::IReadFile*, io::IReadFile*, IShaderConstantSetCallBack* = 0,
                                 E_MATERIAL_TYPE = EMT_SOLID, s32 = 0) override {
    return -1;
  }
  s32 addShaderMaterialFromFiles(const io::path&, const io::path&, IShaderConstantSetCallBack* = 0,
                                 E_MATERIAL_TYPE = EMT_SOLID, s32 = 0) override {
    return -1;
  }

  // Added after convertColor, in this order.
  virtual IHardwareBuffer* createBuffer(u32 type, u32 access, u32 size, u32 elementSize, const void* initialData);
  virtual s32 addVertexDeclaration(const std::vector<SVertexElement>& elements);
  virtual u32 getMultisampleQualityLevels(ECOLOR_FORMAT) { return 0; }
  virtual void drawHardwareBuffers(IHardwareBuffer*, IHardwareBuffer*, u32, u32, u32, u32 instanceCount);
  virtual void drawDynamicBuffers(IHardwareBuffer*, IHardwareBuffer*, u32, u32, u32, u32, u32) {}
  virtual void drawAuto(IHardwareBuffer*, u32, u32, u32) {}
  virtual ITexture* getCurrentRenderTargetTexture() { return nullptr; }
  virtual void resetMaterialState() {}
  virtual void flush() {}

 protected:
  // A mesh buffer's GPU copy, made by the real drivers.
  struct SHWBufferLink {
    explicit SHWBufferLink(const scene::IMeshBuffer* mb);
    virtual ~SHWBufferLink();
    const scene::IMeshBuffer* MeshBuffer;
    u32 ChangedID_Vertex = 0, ChangedID_Index = 0, LastUsed = 0;
    scene::E_HARDWARE_MAPPING Mapped_Vertex = scene::EHM_NEVER, Mapped_Index = scene::EHM_NEVER;
  };
  // The link of a mesh buffer that asks for one (made on first use), or null.
  SHWBufferLink* getBufferLink(const scene::IMeshBuffer* mb);
  bool isHardwareBufferRecommend(const scene::IMeshBuffer* mb) const;
  virtual SHWBufferLink* createHardwareBuffer(const scene::IMeshBuffer*) { return nullptr; }
  virtual bool updateHardwareBuffer(SHWBufferLink*) { return false; }
  virtual void drawHardwareBuffer(SHWBufferLink*) {}
  // Removes the link from the map and drops it (with its mesh buffer).
  virtual void deleteHardwareBuffer(SHWBufferLink* link);
  // Drops links not drawn for a while (called at the end of each frame).
  void updateAllHardwareBuffers();
  std::map<const scene::IMeshBuffer*, SHWBufferLink*> hwBufferLinks_;

  // Makes the driver's texture for an image (the null driver's: none).
  virtual ITexture* createDeviceDependentTexture(IImage*, const io::path&, void*) { return nullptr; }
  void addTextureToList(ITexture* texture);  // grabs
  struct Renderer {
    IMaterialRenderer* renderer;
    std::string name;
  };

  io::IFileSystem* fileSystem_;
  scene::IMeshManipulator* meshManipulator_ = nullptr;
  std::vector<ITexture*> textures_;
  std::vector<IImageLoader*> loaders_;
  std::vector<SLight> lights_;
  std::vector<Renderer> renderers_;
  core::dimension2d<u32> screenSize_;
  core::rect<s32> viewPort_;
  core::matrix4 transforms_[ETS_COUNT];
  SExposedVideoData exposed_;
  SOverrideMaterial overrideMaterial_;
  SMaterial overrideMaterial2D_;
  SMaterial initMaterial2D_;
  bool overrideMaterial2DEnabled_ = false;
  bool allowZWriteOnTransparent_ = false;
  bool featureEnabled_[kFeatureCount];
  u32 creationFlags_ = 0;
  u32 minHardwareVertices_ = 500;
  u32 primitivesDrawn_ = 0;
  s32 fps_ = 60;
  u32 framesThisSecond_ = 0;
  u32 frameStartMs_ = 0;
  SColor fogColor_;
  E_FOG_TYPE fogType_;
  f32 fogStart_, fogEnd_, fogDensity_;
  bool pixelFog_, rangeFog_;
  mutable io::IAttributes* attributes_ = nullptr;
};

}  // namespace irr::video
