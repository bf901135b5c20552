// The engine's null driver and in-memory image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/device/image_loader_wic.h"
#include "engine/driver/mesh_manipulator.h"
#include "engine/driver/video_ext.h"

namespace irr::video {

// The scene library's exported PSD loader.
IImageLoader* createImageLoaderPSD();

// Maps a stored numeric code to a pixel format. Codes 4 to 8 and anything above 14 have no entry
// and give ECF_UNKNOWN. The table mirrors ColorFormatCode, so a format added to one switch must be
// added to the other with the same number.
ECOLOR_FORMAT ColorFormatFromCode(u32 code) {
  switch (code) {
    case 0: return ECF_A1R5G5B5;
    case 1: return ECF_R5G6B5;
    case 2: return ECF_R8G8B8;
    case 3: return ECF_A8R8G8B8;
    case 9: return ECF_R16F;
    case 10: return ECF_G16R16F;
    case 11: return ECF_A16B16G16R16F;
    case 12: return ECF_R32F;
    case 13: return ECF_G32R32F;
    case 14: return ECF_A32B32G32R32F;
    default: return ECF_UNKNOWN;
  }
}

// Inverse of ColorFormatFromCode. A format without a code yields 15, which the reverse lookup does
// not know either, so it comes back as ECF_UNKNOWN: ECF_R16F goes to 9 and back unchanged, while
// an unlisted format is lost.
u32 ColorFormatCode(ECOLOR_FORMAT f) {
  switch (f) {
    case ECF_A1R5G5B5: return 0;
    case ECF_R5G6B5: return 1;
    case ECF_R8G8B8: return 2;
    case ECF_A8R8G8B8: return 3;
    case ECF_R16F: return 9;
    case ECF_G16R16F: return 10;
    case ECF_A16B16G16R16F: return 11;
    case ECF_R32F: return 12;
    case ECF_G32R32F: return 13;
    case ECF_A32B32G32R32F: return 14;
    default: return 15;
  }
}

// --- image -----------------------------------------------------------------
CEngineImage::CEngineImage(ECOLOR_FORMAT format, const core::dimension2d<u32>& size)
    : format_(format), size_(size), pitch_(size.Width * (IImage::getBitsPerPixelFromFormat(format) / 8)) {
  // Rows are packed without padding, so a 100 pixel wide R5G6B5 image has a pitch of 200 bytes.
  // The product is widened to size_t before multiplying so that large images do not wrap at 32
  // bits. Every byte starts at zero.
  data_.assign(size_t(pitch_) * size.Height, 0);
}

// Decodes one pixel to A8R8G8B8. Coordinates outside the image, and formats other than the four
// handled here, give colour 0 (transparent black), which the copy routines rely on instead of
// checking the source size themselves.
SColor CEngineImage::getPixel(u32 x, u32 y) const {
  if (x >= size_.Width || y >= size_.Height) return SColor(0);
  const u8* p = data_.data() + size_t(y) * pitch_;
  switch (format_) {
    case ECF_A1R5G5B5: {
      u16 v;
      // The pixel is copied out of the byte store rather than read through a cast pointer, which
      // keeps the access free of alignment and aliasing trouble.
      std::memcpy(&v, p + x * 2, 2);
      return A1R5G5B5toA8R8G8B8(v);
    }
    case ECF_R5G6B5: {
      u16 v;
      std::memcpy(&v, p + x * 2, 2);
      return R5G6B5toA8R8G8B8(v);
    }
    case ECF_A8R8G8B8: {
      u32 v;
      std::memcpy(&v, p + x * 4, 4);
      return SColor(v);
    }
    case ECF_R8G8B8: {
      const u8* q = p + x * 3;
      // Three-byte pixels are stored red first and carry no alpha, so they read as opaque.
      // setPixel and convertColor_ must keep the same byte order.
      return SColor(255, q[0], q[1], q[2]);
    }
    default: return SColor(0);
  }
}

// Writes one pixel, converting it to the image's format. Coordinates outside the image are
// ignored, so callers may overshoot. With blend set, the existing pixel is read back through
// getPixel and mixed with the new one first.
void CEngineImage::setPixel(u32 x, u32 y, const SColor& color, bool blend) {
  if (x >= size_.Width || y >= size_.Height) return;
  SColor c = color;
  if (blend) {
    SColor d = getPixel(x, y);
    u32 a = color.getAlpha();
    // Weights the colours by the source alpha and keeps the larger of the two alphas. For example
    // red 200 at alpha 128 over red 100 gives (200 * 128 + 100 * 127) / 255 = 150. An alpha of 0
    // leaves the stored colour as it was.
    c = SColor(std::max(a, d.getAlpha()), (color.getRed() * a + d.getRed() * (255 - a)) / 255,
               (color.getGreen() * a + d.getGreen() * (255 - a)) / 255,
               (color.getBlue() * a + d.getBlue() * (255 - a)) / 255);
  }
  u8* p = data_.data() + size_t(y) * pitch_;
  switch (format_) {
    case ECF_A1R5G5B5: {
      u16 v = A8R8G8B8toA1R5G5B5(c.color);
      std::memcpy(p + x * 2, &v, 2);
      break;
    }
    case ECF_R5G6B5: {
      u16 v = A8R8G8B8toR5G6B5(c.color);
      std::memcpy(p + x * 2, &v, 2);
      break;
    }
    case ECF_A8R8G8B8: std::memcpy(p + x * 4, &c.color, 4); break;
    case ECF_R8G8B8: {
      u8* q = p + x * 3;
      q[0] = u8(c.getRed());
      q[1] = u8(c.getGreen());
      q[2] = u8(c.getBlue());
      break;
    }
    default: break;
  }
}

namespace {

// The red, green, blue and alpha bits of a pixel of each format the image stores.
struct ChannelMasks {
  u32 red, green, blue, alpha;
};

// The masks describe a pixel as one integer, for instance 0x1F << 11 = 0xF800 for red in R5G6B5. A
// zero alpha mask means the format has no alpha bits; a format not listed gets zero for all four
// channels.
ChannelMasks MasksOf(ECOLOR_FORMAT format) {
  switch (format) {
    case ECF_A1R5G5B5: return {0x1F << 10, 0x1F << 5, 0x1F, 0x1 << 15};
    case ECF_R5G6B5: return {0x1F << 11, 0x3F << 5, 0x1F, 0};
    case ECF_R8G8B8: return {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    case ECF_A8R8G8B8: return {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    default: return {0, 0, 0, 0};
  }
}

// `use` on the file opened by name through `fs`; nullptr when it cannot be opened.
template <class T, class Use>
T* WithOpenedFile(io::IFileSystem* fs, const io::path& name, Use&& use) {
  // The file reference lives just for the duration of the callback: it is dropped before the
  // result is returned. The callback's result therefore must not depend on the file staying open
  // unless it took its own reference.
  io::IReadFile* file = fs->createAndOpenFile(name);
  if (!file) return nullptr;
  T* result = use(file);
  file->drop();
  return result;
}

}  // namespace

u32 CEngineImage::getRedMask() const { return MasksOf(format_).red; }
u32 CEngineImage::getGreenMask() const { return MasksOf(format_).green; }
u32 CEngineImage::getBlueMask() const { return MasksOf(format_).blue; }
u32 CEngineImage::getAlphaMask() const { return MasksOf(format_).alpha; }

// Writes the image into raw memory at the requested size and format. The caller must provide at
// least pitch * height bytes. An empty source, a zero target size or a null target makes this a
// no-op, which also keeps the divisions below from dividing by zero.
void CEngineImage::copyToScaling(void* target, u32 width, u32 height, ECOLOR_FORMAT format, u32 pitch) {
  if (!target || !width || !height || size_.Width == 0 || size_.Height == 0) return;
  const u32 bpp = IImage::getBitsPerPixelFromFormat(format) / 8;
  // A pitch of 0 means tightly packed target rows.
  if (!pitch) pitch = width * bpp;
  // With equal format and size no conversion is needed and rows are copied as bytes. They go one
  // at a time because the target's pitch may be wider than this image's.
  if (format == format_ && width == size_.Width && height == size_.Height) {
    for (u32 y = 0; y < height; ++y)
      std::memcpy(static_cast<u8*>(target) + size_t(y) * pitch, data_.data() + size_t(y) * pitch_, pitch_);
    return;
  }
  // Nearest sample of each target pixel, converted through A8R8G8B8.
  for (u32 y = 0; y < height; ++y) {
    // The 64-bit product avoids overflow for large sizes. Since y is less than height, the result
    // stays below the source height. Scaling 10 rows down to 4 picks source rows 0, 2, 5 and 7.
    u32 sy = u32(u64(y) * size_.Height / height);
    u8* row = static_cast<u8*>(target) + size_t(y) * pitch;
    for (u32 x = 0; x < width; ++x) {
      u32 sx = u32(u64(x) * size_.Width / width);
      u32 c = getPixel(sx, sy).color;
      convertColor_(&c, row + x * bpp, format);
    }
  }
}

// Takes size, format and pitch from the target, so the copy stretches or shrinks to fill it. If
// lock returns null, the raw-memory overload returns at once and the unlock still follows.
void CEngineImage::copyToScaling(IImage* target) {
  if (!target) return;
  const core::dimension2d<u32>& d = target->getDimension();
  copyToScaling(target->lock(), d.Width, d.Height, target->getColorFormat(), target->getPitch());
  target->unlock();
}

void CEngineImage::copyTo(IImage* target, const core::position2d<s32>& pos) {
  copyTo(target, pos, core::rect<s32>(0, 0, s32(size_.Width), s32(size_.Height)), nullptr);
}

// Copies without scaling, so that the source rectangle's upper left corner lands on pos. Pixels
// are converted through getPixel and setPixel, which lets the two images differ in format. The
// stored colour is replaced, not blended.
void CEngineImage::copyTo(IImage* target, const core::position2d<s32>& pos, const core::rect<s32>& sourceRect,
                          const core::rect<s32>* clipRect) {
  if (!target) return;
  const core::dimension2d<u32>& d = target->getDimension();
  core::rect<s32> clip(0, 0, s32(d.Width), s32(d.Height));
  // The caller's rectangle can just shrink the area; the target's own bounds stay in force.
  if (clipRect) clip.clipAgainst(*clipRect);
  for (s32 y = sourceRect.UpperLeftCorner.Y; y < sourceRect.LowerRightCorner.Y; ++y)
    for (s32 x = sourceRect.UpperLeftCorner.X; x < sourceRect.LowerRightCorner.X; ++x) {
      // With pos (5, 5) and a source corner at (2, 3), source pixel (2, 3) goes to (5, 5) and (4,
      // 3) goes to (7, 5).
      s32 tx = pos.X + x - sourceRect.UpperLeftCorner.X, ty = pos.Y + y - sourceRect.UpperLeftCorner.Y;
      // isPointInside counts the lower right edge as inside, while rectangles here exclude it,
      // hence the two extra tests. Negative source coordinates are skipped before the casts to u32
      // below would turn them into huge values.
      if (x < 0 || y < 0 || !clip.isPointInside(core::position2d<s32>(tx, ty)) || tx >= clip.LowerRightCorner.X ||
          ty >= clip.LowerRightCorner.Y)
        continue;
      target->setPixel(u32(tx), u32(ty), getPixel(u32(x), u32(y)));
    }
}

// Same placement and clipping as copyTo, but each source pixel is first multiplied by color and
// then blended over the target.
void CEngineImage::copyToWithAlpha(IImage* target, const core::position2d<s32>& pos,
                                   const core::rect<s32>& sourceRect, const SColor& color,
                                   const core::rect<s32>* clipRect) {
  if (!target) return;
  const core::dimension2d<u32>& d = target->getDimension();
  core::rect<s32> clip(0, 0, s32(d.Width), s32(d.Height));
  if (clipRect) clip.clipAgainst(*clipRect);
  for (s32 y = sourceRect.UpperLeftCorner.Y; y < sourceRect.LowerRightCorner.Y; ++y)
    for (s32 x = sourceRect.UpperLeftCorner.X; x < sourceRect.LowerRightCorner.X; ++x) {
      s32 tx = pos.X + x - sourceRect.UpperLeftCorner.X, ty = pos.Y + y - sourceRect.UpperLeftCorner.Y;
      if (x < 0 || y < 0 || tx < clip.UpperLeftCorner.X || ty < clip.UpperLeftCorner.Y ||
          tx >= clip.LowerRightCorner.X || ty >= clip.LowerRightCorner.Y)
        continue;
      SColor s = getPixel(u32(x), u32(y));
      // Multiplies channel by channel with 255 standing for 1, so white at alpha 128 keeps the
      // colours and turns an opaque pixel into alpha 128. A source position past the right or
      // bottom edge reads as alpha 0 and leaves the target's colour alone.
      SColor m(s.getAlpha() * color.getAlpha() / 255, s.getRed() * color.getRed() / 255,
               s.getGreen() * color.getGreen() / 255, s.getBlue() * color.getBlue() / 255);
      target->setPixel(u32(tx), u32(ty), m, true);
    }
}

void CEngineImage::copyToScalingBoxFilter(IImage* target, s32, bool) { copyToScaling(target); }

void CEngineImage::fill(const SColor& color) {
  for (u32 y = 0; y < size_.Height; ++y)
    for (u32 x = 0; x < size_.Width; ++x) setPixel(x, y, color);
}

// Encodes one A8R8G8B8 value at out, which must have room for one pixel of the format. The byte
// layouts must match those of setPixel, since copyToScaling writes directly into other images'
// memory through here. Formats not listed write nothing.
void CEngineImage::convertColor_(const u32* argb, u8* out, ECOLOR_FORMAT format) {
  switch (format) {
    case ECF_A8R8G8B8: std::memcpy(out, argb, 4); break;
    case ECF_R8G8B8:
      out[0] = u8(*argb >> 16);
      out[1] = u8(*argb >> 8);
      out[2] = u8(*argb);
      break;
    case ECF_A1R5G5B5: {
      u16 v = A8R8G8B8toA1R5G5B5(*argb);
      std::memcpy(out, &v, 2);
      break;
    }
    case ECF_R5G6B5: {
      u16 v = A8R8G8B8toR5G6B5(*argb);
      std::memcpy(out, &v, 2);
      break;
    }
    default: break;
  }
}

// --- null driver -------------------------------------------------------------
CNullDriver::CNullDriver(io::IFileSystem* fileSystem, const core::dimension2d<u32>& screenSize)
    : fileSystem_(fileSystem), screenSize_(screenSize) {
  // This reference is released in the destructor. A null file system is accepted; the lookups by
  // file name then find nothing to open.
  if (fileSystem_) fileSystem_->grab();
  std::memset(static_cast<void*>(&exposed_), 0, sizeof(exposed_));
  setFog();
  creationFlags_ = ETCF_NO_GAMMA_CORRECTION | ETCF_ALWAYS_32_BIT;
  viewPort_ = core::rect<s32>(0, 0, s32(screenSize.Width), s32(screenSize.Height));
  // Created with one reference, which the driver owns and drops in the destructor.
  meshManipulator_ = new scene::CEngineMeshManipulator();
  // Asked last added first: the engine's loader before the library's PSD loader.
  if (IImageLoader* psd = createImageLoaderPSD()) loaders_.push_back(psd);
  // The new loader's own reference passes to the list, so there is no grab here, unlike in
  // addExternalImageLoader. The destructor drops each entry once in both cases.
  loaders_.push_back(createImageLoaderWIC());
  std::fill(std::begin(featureEnabled_), std::end(featureEnabled_), true);
  initMaterial2D_.Lighting = false;
  initMaterial2D_.ZWriteEnable = false;
  initMaterial2D_.ZBuffer = ECFN_NEVER;
  initMaterial2D_.UseMipMaps = false;
  for (u32 i = 0; i < 2; ++i) {
    initMaterial2D_.TextureLayer[i].BilinearFilter = false;
    initMaterial2D_.TextureLayer[i].TextureWrapU = ETC_REPEAT;
    initMaterial2D_.TextureLayer[i].TextureWrapV = ETC_REPEAT;
  }
  // Both 2D materials start out equal; this copy has to come after the settings above are made.
  overrideMaterial2D_ = initMaterial2D_;
}

// A derived driver's part is already destroyed when this runs, so calls made here reach this
// class's versions. A derived class whose cleanup needs its own overrides has to do it in its own
// destructor.
CNullDriver::~CNullDriver() {
  removeAllHardwareBuffers();
  removeAllTextures();
  for (IImageLoader* l : loaders_) l->drop();
  for (Renderer& r : renderers_)
    if (r.renderer) r.renderer->drop();
  if (attributes_) attributes_->drop();
  if (meshManipulator_) meshManipulator_->drop();
  if (fileSystem_) fileSystem_->drop();
}

bool CNullDriver::beginScene(bool, bool, SColor, const SExposedVideoData&, core::rect<s32>*) {
  primitivesDrawn_ = 0;
  return true;
}

bool CNullDriver::endScene() {
  // Frames per second over whole seconds of the scene library's real clock is
  // the device's business; here the counter only advances per frame.
  ++framesThisSecond_;
  // Runs once per frame and ages the hardware buffer links, so their lifetime is counted in
  // endScene calls.
  updateAllHardwareBuffers();
  return true;
}

// The flag means disable: true switches the feature off and false lets it back on. The unsigned
// cast makes negative values fail the range test as well.
void CNullDriver::disableFeature(E_VIDEO_DRIVER_FEATURE feature, bool flag) {
  if (u32(feature) < kFeatureCount) featureEnabled_[feature] = !flag;
}

const io::IAttributes& CNullDriver::getDriverAttributes() const {
  // The engine keeps no driver attributes; an empty set answers callers that ask.
  if (!attributes_ && fileSystem_) attributes_ = fileSystem_->createEmptyAttributes(nullptr);
  return *attributes_;
}

void CNullDriver::setTransform(E_TRANSFORMATION_STATE state, const core::matrix4& mat) {
  if (u32(state) < ETS_COUNT) transforms_[state] = mat;
}
// An out-of-range state yields slot 0 instead of reading past the array, so a valid reference
// comes back in every case.
const core::matrix4& CNullDriver::getTransform(E_TRANSFORMATION_STATE state) const {
  return transforms_[u32(state) < ETS_COUNT ? state : 0];
}

// Linear search by name. Both the absolute path and the name as given are compared, because
// textures added with addTexture may carry plain names that are not file paths. Without a file
// system the two are the same.
ITexture* CNullDriver::findTexture(const io::path& filename) {
  io::path name = fileSystem_ ? fileSystem_->getAbsolutePath(filename) : filename;
  for (ITexture* t : textures_)
    if (t->getName().getPath() == name || t->getName().getPath() == filename) return t;
  return nullptr;
}

// Looks in the list before touching the disk, then opens the file and hands over to the overload
// below. The result belongs to the driver's list, so the caller must grab it to keep it past
// removal.
ITexture* CNullDriver::getTexture(const io::path& filename) {
  if (ITexture* t = findTexture(filename)) return t;
  if (!fileSystem_) return nullptr;
  return WithOpenedFile<ITexture>(fileSystem_, filename, [&](io::IReadFile* file) { return getTexture(file); });
}

ITexture* CNullDriver::getTexture(io::IReadFile* file) {
  if (!file) return nullptr;
  // Checked again here because callers may come in directly with an open file, and the file's own
  // name can differ from the one that was asked for.
  if (ITexture* t = findTexture(file->getFileName())) return t;
  IImage* image = createImageFromFile(file);
  if (!image) return nullptr;
  ITexture* t = createDeviceDependentTexture(image, file->getFileName(), nullptr);
  image->drop();
  if (t) {
    addTextureToList(t);
    // The list took its own reference in addTextureToList, so the creation reference is given up
    // here. The texture stays alive through the list, and the returned pointer carries no
    // reference for the caller.
    t->drop();
  }
  return t;
}

ITexture* CNullDriver::getTextureByIndex(u32 index) { return index < textures_.size() ? textures_[index] : nullptr; }

// Changes the name in place. The list is searched by scanning names and not through an index, so
// findTexture sees the new name at once and nothing needs rebuilding.
void CNullDriver::renameTexture(ITexture* texture, const io::path& newName) {
  const_cast<io::SNamedPath&>(texture->getName()).setPath(newName);
}

// Builds the texture from a fresh image whose bytes are all zero. An empty name or a zero side is
// refused. The image is just a temporary source and is dropped once the texture has been created.
ITexture* CNullDriver::addTexture(const core::dimension2d<u32>& size, const io::path& name, ECOLOR_FORMAT format) {
  if (name.size() == 0 || size.Width == 0 || size.Height == 0) return nullptr;
  IImage* image = createImage(format, size);
  ITexture* t = createDeviceDependentTexture(image, name, nullptr);
  image->drop();
  if (t) {
    addTextureToList(t);
    t->drop();
  }
  return t;
}

ITexture* CNullDriver::addTexture(const io::path& name, IImage* image, void* mipmapData) {
  if (name.size() == 0 || !image) return nullptr;
  ITexture* t = createDeviceDependentTexture(image, name, mipmapData);
  if (t) {
    addTextureToList(t);
    t->drop();
  }
  return t;
}

ITexture* CNullDriver::addRenderTargetTexture(const core::dimension2d<u32>& size, const io::path& name,
                                              const ECOLOR_FORMAT format) {
  return addRenderTargetTexture(size, name, format, 1, 0, 1);
}
ITexture* CNullDriver::addRenderTargetTexture(const core::dimension2d<u32>&, const io::path&, ECOLOR_FORMAT, u32,
                                              u32, u32) {
  return nullptr;
}

// Adds a reference for the list; removeTexture and removeAllTextures give it back. No check for
// duplicates is made here, so adding a texture twice stores two entries with two references.
void CNullDriver::addTextureToList(ITexture* texture) {
  texture->grab();
  textures_.push_back(texture);
}

void CNullDriver::removeTexture(ITexture* texture) {
  auto it = std::find(textures_.begin(), textures_.end(), texture);
  if (it == textures_.end()) return;
  // Erased before the drop, because the drop may destroy the texture and the list must not hold a
  // dangling pointer.
  textures_.erase(it);
  texture->drop();
}

void CNullDriver::removeAllTextures() {
  // The current material is replaced by a default one first, so that it does not go on naming
  // textures that are about to be dropped.
  setMaterial(SMaterial());
  std::vector<ITexture*> all;
  // The list is emptied before the first drop. Should a texture's destruction lead back into the
  // driver, it finds an empty list and not one that is being walked.
  all.swap(textures_);
  for (ITexture* t : all) t->drop();
}

bool CNullDriver::setRenderTarget(E_RENDER_TARGET target, bool clearTarget, bool clearZBuffer, SColor color) {
  // The cast picks the overload taking a texture, where null stands for the frame buffer. Other
  // target kinds are refused with false.
  if (target == ERT_FRAME_BUFFER) return setRenderTarget(static_cast<ITexture*>(nullptr), clearTarget, clearZBuffer, color);
  return false;
}

void CNullDriver::draw2DImageWithMaterial(const SMaterial& material, const core::position2d<s32>& pos) {
  ITexture* t = material.getTexture(0);
  if (!t) return;
  const core::dimension2d<u32>& s = t->getOriginalSize();
  draw2DImageWithMaterial(material, core::rect<s32>(pos, core::dimension2d<s32>(s32(s.Width), s32(s.Height))),
                          core::rect<s32>(0, 0, s32(s.Width), s32(s.Height)));
}

// Draws from a hardware buffer when a link exists or can be made, and otherwise passes the
// vertices and indices from memory. The index count is divided by 3 because the buffer is drawn as
// a triangle list: 36 indices make 12 triangles.
void CNullDriver::drawMeshBuffer(const scene::IMeshBuffer* mb) {
  if (!mb) return;
  if (SHWBufferLink* link = getBufferLink(mb)) {
    drawHardwareBuffer(link);
    return;
  }
  drawVertexPrimitiveList(mb->getVertices(), mb->getVertexCount(), mb->getIndices(), mb->getIndexCount() / 3,
                          mb->getVertexType(), scene::EPT_TRIANGLES, mb->getIndexType());
}

void CNullDriver::setFog(SColor color, E_FOG_TYPE fogType, f32 start, f32 end, f32 density, bool pixelFog,
                         bool rangeFog) {
  fogColor_ = color;
  fogType_ = fogType;
  fogStart_ = start;
  fogEnd_ = end;
  fogDensity_ = density;
  pixelFog_ = pixelFog;
  rangeFog_ = rangeFog;
}
void CNullDriver::getFog(SColor& color, E_FOG_TYPE& fogType, f32& start, f32& end, f32& density, bool& pixelFog,
                         bool& rangeFog) {
  color = fogColor_;
  fogType = fogType_;
  start = fogStart_;
  end = fogEnd_;
  density = fogDensity_;
  pixelFog = pixelFog_;
  rangeFog = rangeFog_;
}

s32 CNullDriver::addDynamicLight(const SLight& light) {
  lights_.push_back(light);
  return s32(lights_.size() - 1);
}
// An index out of range returns a default light. It is static so that the reference stays valid
// after the call.
const SLight& CNullDriver::getDynamicLight(u32 idx) const {
  static const SLight none;
  return idx < lights_.size() ? lights_[idx] : none;
}

// Appended at the end, so the newest loader is asked before the built-in ones. The grab is matched
// by the drop in the destructor.
void CNullDriver::addExternalImageLoader(IImageLoader* loader) {
  if (!loader) return;
  loader->grab();
  loaders_.push_back(loader);
}

void CNullDriver::setTextureCreationFlag(E_TEXTURE_CREATION_FLAG flag, bool enabled) {
  // These four flags exclude one another, so enabling one clears the whole group first. Enabling
  // ETCF_ALWAYS_16_BIT removes the ETCF_ALWAYS_32_BIT set by the constructor. Disabling a flag
  // clears that one alone and selects no replacement.
  if (enabled && (flag == ETCF_ALWAYS_16_BIT || flag == ETCF_ALWAYS_32_BIT || flag == ETCF_OPTIMIZED_FOR_QUALITY ||
                  flag == ETCF_OPTIMIZED_FOR_SPEED))
    creationFlags_ &= ~u32(ETCF_ALWAYS_16_BIT | ETCF_ALWAYS_32_BIT | ETCF_OPTIMIZED_FOR_QUALITY |
                           ETCF_OPTIMIZED_FOR_SPEED);
  creationFlags_ = enabled ? (creationFlags_ | flag) : (creationFlags_ & ~u32(flag));
}

IImage* CNullDriver::createImageFromFile(const io::path& filename) {
  if (!fileSystem_ || filename.size() == 0) return nullptr;
  return WithOpenedFile<IImage>(fileSystem_, filename,
                                [&](io::IReadFile* file) { return createImageFromFile(file); });
}

IImage* CNullDriver::createImageFromFile(io::IReadFile* file) {
  if (!file) return nullptr;
  // By name first, then by content; the last added loader is asked first.
  for (auto it = loaders_.rbegin(); it != loaders_.rend(); ++it) {
    if (!(*it)->isALoadableFileExtension(file->getFileName())) continue;
    // An earlier loader may have moved the read position, so each attempt starts from the
    // beginning. A loader that accepts the extension but fails to load does not end the search.
    file->seek(0);
    if (IImage* image = (*it)->loadImage(file)) return image;
  }
  for (auto it = loaders_.rbegin(); it != loaders_.rend(); ++it) {
    file->seek(0);
    if (!(*it)->isALoadableFileFormat(file)) continue;
    // The format test itself may read from the file, so the position is reset a second time before
    // loading.
    file->seek(0);
    if (IImage* image = (*it)->loadImage(file)) return image;
  }
  return nullptr;
}

// Copies the pixels into a new image owned by the caller. The data must be tightly packed and hold
// at least width * height pixels of the format, since the whole image size is read. Null data
// leaves the image zeroed.
IImage* CNullDriver::createImageFromData(ECOLOR_FORMAT format, const core::dimension2d<u32>& size, void* data,
                                         bool ownForeignMemory, bool deleteMemory) {
  auto* image = new CEngineImage(format, size);
  if (data) std::memcpy(image->lock(), data, image->getImageDataSizeInBytes());
  // The image keeps its own copy; memory handed over is freed here as promised.
  if (ownForeignMemory && deleteMemory) delete[] static_cast<u8*>(data);
  return image;
}

IImage* CNullDriver::createImage(ECOLOR_FORMAT format, const core::dimension2d<u32>& size) {
  return new CEngineImage(format, size);
}

IImage* CNullDriver::createImage(ECOLOR_FORMAT format, IImage* imageToCopy) {
  if (!imageToCopy) return nullptr;
  auto* image = new CEngineImage(format, imageToCopy->getDimension());
  // The sizes are equal, so nothing is resampled and the copy amounts to a format conversion.
  imageToCopy->copyToScaling(image);
  return image;
}

// Cuts a region of the given size out of another image, keeping its format. Parts of the region
// that lie left of or above the source are skipped and stay zero.
IImage* CNullDriver::createImage(IImage* imageToCopy, const core::position2d<s32>& pos,
                                 const core::dimension2d<u32>& size) {
  if (!imageToCopy) return nullptr;
  auto* image = new CEngineImage(imageToCopy->getColorFormat(), size);
  imageToCopy->copyTo(image, core::position2d<s32>(0, 0),
                      core::rect<s32>(pos, core::dimension2d<s32>(s32(size.Width), s32(size.Height))));
  return image;
}

void CNullDriver::draw3DTriangle(const core::triangle3df& triangle, SColor color) {
  draw3DLine(triangle.pointA, triangle.pointB, color);
  draw3DLine(triangle.pointB, triangle.pointC, color);
  draw3DLine(triangle.pointC, triangle.pointA, color);
}

void CNullDriver::draw3DBox(const core::aabbox3d<f32>& box, SColor color) {
  core::vector3df e[8];
  box.getEdges(e);
  // The edges join the corners whose indices differ in one bit.
  static const int kEdges[12][2] = {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3},
                                    {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
  for (const auto& edge : kEdges) draw3DLine(e[edge[0]], e[edge[1]], color);
}

void CNullDriver::draw2DImageBatch(const ITexture* texture, const core::position2d<s32>& pos,
                                   const core::array<core::rect<s32>>& sourceRects, const core::array<s32>& indices,
                                   s32 kerningWidth, const core::rect<s32>* clipRect, SColor color,
                                   bool useAlphaChannelOfTexture) {
  core::position2d<s32> target(pos);
  for (u32 i = 0; i < indices.size(); ++i) {
    const s32 n = indices[i];
    // An invalid index is skipped and does not advance the pen position, so the following images
    // close up.
    if (n < 0 || u32(n) >= sourceRects.size()) continue;
    draw2DImage(texture, target, sourceRects[u32(n)], clipRect, color, useAlphaChannelOfTexture);
    // Moves on by the width just drawn plus the kerning: after an 8 pixel wide image with a
    // kerning of 1, the next one starts 9 pixels further right.
    target.X += sourceRects[u32(n)].getWidth() + kerningWidth;
  }
}

void CNullDriver::draw2DRectangleOutline(const core::recti& rect, SColor color) {
  const s32 x0 = rect.UpperLeftCorner.X, y0 = rect.UpperLeftCorner.Y;
  // The lower right corner is exclusive, so the last drawn pixel is one less: a rectangle from
  // (10, 10) to (20, 15) is outlined between (10, 10) and (19, 14). An empty rectangle is caught
  // by the next test.
  const s32 x1 = rect.LowerRightCorner.X - 1, y1 = rect.LowerRightCorner.Y - 1;
  if (x1 < x0 || y1 < y0) return;
  draw2DLine(core::position2d<s32>(x0, y0), core::position2d<s32>(x1, y0), color);
  draw2DLine(core::position2d<s32>(x1, y0), core::position2d<s32>(x1, y1), color);
  draw2DLine(core::position2d<s32>(x1, y1), core::position2d<s32>(x0, y1), color);
  draw2DLine(core::position2d<s32>(x0, y1), core::position2d<s32>(x0, y0), color);
}

void CNullDriver::draw2DPolygon(core::position2d<s32> center, f32 radius, SColor color, s32 vertexCount) {
  if (vertexCount < 2) return;
  auto corner = [&](s32 k) {
    // Corner 0 lies straight along positive Y from the centre. With 4 corners and radius 10 the
    // offsets are (0, 10), (10, 0), (0, -10) and (-10, 0).
    const f64 a = 2.0 * core::PI64 * f64(k) / f64(vertexCount);
    return core::position2d<s32>(center.X + s32(std::lround(radius * std::sin(a))),
                                 center.Y + s32(std::lround(radius * std::cos(a))));
  };
  core::position2d<s32> previous = corner(0);
  // The loop runs up to and including vertexCount, whose angle is a full turn, so the last line
  // returns to the first corner and closes the outline.
  for (s32 k = 1; k <= vertexCount; ++k) {
    const core::position2d<s32> next = corner(k);
    draw2DLine(previous, next, color);
    previous = next;
  }
}

IImage* CNullDriver::createImage(ITexture* texture, const core::position2d<s32>& pos,
                                 const core::dimension2d<u32>& size) {
  if (!texture) return nullptr;
  const core::dimension2d<u32> full = texture->getSize();
  // Clamping the start to the texture keeps the unsigned subtractions below from wrapping. In a 64
  // pixel wide texture, a start of 60 with a width of 10 leaves 4 columns; a start at or past the
  // edge leaves none and returns null.
  const u32 x0 = u32(std::clamp<s32>(pos.X, 0, s32(full.Width)));
  const u32 y0 = u32(std::clamp<s32>(pos.Y, 0, s32(full.Height)));
  const u32 w = std::min(size.Width, full.Width - x0), h = std::min(size.Height, full.Height - y0);
  if (w == 0 || h == 0) return nullptr;
  const ECOLOR_FORMAT format = texture->getColorFormat();
  const u32 bpp = IImage::getBitsPerPixelFromFormat(format) / 8;
  // Tested before the lock, so none of the early returns leaves the texture locked.
  if (bpp == 0) return nullptr;
  const auto* src = static_cast<const u8*>(texture->lock(ETLM_READ_ONLY));
  if (!src) return nullptr;
  const u32 pitch = texture->getPitch();
  auto* image = new CEngineImage(format, core::dimension2d<u32>(w, h));
  auto* dst = static_cast<u8*>(image->lock());
  // Copied row by row because the texture's pitch may include padding, while the new image's rows
  // are packed.
  for (u32 y = 0; y < h; ++y)
    std::memcpy(dst + size_t(y) * image->getPitch(), src + size_t(y0 + y) * pitch + size_t(x0) * bpp, size_t(w) * bpp);
  image->unlock();
  texture->unlock();
  return image;
}

void CNullDriver::OnResize(const core::dimension2d<u32>& size) {
  // The viewport follows the new size if it had the full size of the old screen. A smaller
  // viewport set by the caller is kept. The comparison needs the old screenSize_, so that is
  // updated last.
  if (viewPort_.getWidth() == s32(screenSize_.Width) && viewPort_.getHeight() == s32(screenSize_.Height))
    viewPort_ = core::rect<s32>(0, 0, s32(size.Width), s32(size.Height));
  screenSize_ = size;
}

// Returns the renderer's position in the list, which is the index the accessors below take, or -1
// for null. The driver holds its own reference until it is destroyed, and a missing name is stored
// as an empty one.
s32 CNullDriver::addMaterialRenderer(IMaterialRenderer* renderer, const c8* name) {
  if (!renderer) return -1;
  renderer->grab();
  renderers_.push_back({renderer, name ? name : ""});
  return s32(renderers_.size() - 1);
}
IMaterialRenderer* CNullDriver::getMaterialRenderer(u32 idx) {
  return idx < renderers_.size() ? renderers_[idx].renderer : nullptr;
}
const c8* CNullDriver::getMaterialRendererName(u32 idx) const {
  return idx < renderers_.size() ? renderers_[idx].name.c_str() : nullptr;
}
void CNullDriver::setMaterialRendererName(s32 idx, const c8* name) {
  if (idx >= 0 && u32(idx) < renderers_.size() && name) renderers_[idx].name = name;
}
// Names need not be unique; the first match in order of adding wins, and -1 means none was found.
s32 CNullDriver::findMaterialRenderer(const c8* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < renderers_.size(); ++i)
    if (renderers_[i].name == name) return s32(i);
  return -1;
}

void CNullDriver::convertColor(const void* sP, ECOLOR_FORMAT sF, s32 sN, void* dP, ECOLOR_FORMAT dF) const {
  if (sN <= 0) return;
  // Wraps the run of sN colours in an image one row high, so the conversion is the one
  // copyToScaling does for images. The destination must have room for sN pixels of dF. Equal
  // formats end up as a plain copy.
  CEngineImage src(sF, core::dimension2d<u32>(u32(sN), 1));
  std::memcpy(src.lock(), sP, src.getImageDataSizeInBytes());
  src.copyToScaling(dP, u32(sN), 1, dF);
}

IHardwareBuffer* CNullDriver::createBuffer(u32, u32, u32, u32, const void*) { return new SDummyBuffer(); }
s32 CNullDriver::addVertexDeclaration(const std::vector<SVertexElement>&) { return -1; }
void CNullDriver::drawHardwareBuffers(IHardwareBuffer*, IHardwareBuffer*, u32, u32, u32, u32 instanceCount) {
  primitivesDrawn_ += instanceCount;
}

}  // namespace irr::video

namespace irr::video {

void CNullDriver::draw2DImage(const ITexture* texture, const core::position2d<s32>& pos) {
  if (!texture) return;
  const core::dimension2d<u32>& s = texture->getOriginalSize();
  draw2DImage(texture, pos, core::rect<s32>(0, 0, s32(s.Width), s32(s.Height)));
}

void CNullDriver::draw2DRectangle(SColor color, const core::rect<s32>& rect, const core::rect<s32>* clip) {
  draw2DRectangle(rect, color, color, color, color, clip);
}

// --- mesh-buffer links --------------------------------------------------------------
CNullDriver::SHWBufferLink::SHWBufferLink(const scene::IMeshBuffer* mb) : MeshBuffer(mb) {
  // The reference keeps the mesh buffer alive as long as the link exists, so the pointer used as
  // the map key stays valid.
  if (MeshBuffer) MeshBuffer->grab();
}
CNullDriver::SHWBufferLink::~SHWBufferLink() {
  if (MeshBuffer) MeshBuffer->drop();
}

// A hardware buffer is worth having if at least one of the two mapping hints allows it and the
// mesh has minHardwareVertices_ vertices or more. Null gives false, which lets getBufferLink pass
// its argument on unchecked.
bool CNullDriver::isHardwareBufferRecommend(const scene::IMeshBuffer* mb) const {
  if (!mb || (mb->getHardwareMappingHint_Vertex() == scene::EHM_NEVER &&
              mb->getHardwareMappingHint_Index() == scene::EHM_NEVER))
    return false;
  return mb->getVertexCount() >= minHardwareVertices_;
}

// Finds the link for a mesh buffer or creates it on first use. A null result tells drawMeshBuffer
// to draw from memory. The recommendation is tested first, so a buffer whose hints have since been
// set to never is not drawn through its old link.
CNullDriver::SHWBufferLink* CNullDriver::getBufferLink(const scene::IMeshBuffer* mb) {
  if (!isHardwareBufferRecommend(mb)) return nullptr;
  auto it = hwBufferLinks_.find(mb);
  if (it != hwBufferLinks_.end()) return it->second;
  return createHardwareBuffer(mb);
}

void CNullDriver::deleteHardwareBuffer(SHWBufferLink* link) {
  if (!link) return;
  // The map entry goes first, while the link can still supply its key. Deleting the link drops the
  // mesh buffer and may destroy it.
  hwBufferLinks_.erase(link->MeshBuffer);
  delete link;
}

void CNullDriver::updateAllHardwareBuffers() {
  // A link unused for 20000 frames (and not referenced elsewhere) is freed.
  std::vector<SHWBufferLink*> stale;
  for (auto& [mb, link] : hwBufferLinks_) {
    ++link->LastUsed;
    // The link's constructor holds one reference, so a count of 1 means nobody else uses the mesh
    // buffer. Stale links are collected and deleted after the loop, because erasing from the map
    // here would invalidate the iterator in use.
    if (link->LastUsed > 20000 && mb->getReferenceCount() == 1) stale.push_back(link);
  }
  for (SHWBufferLink* l : stale) deleteHardwareBuffer(l);
}

void CNullDriver::removeHardwareBuffer(const scene::IMeshBuffer* mb) {
  auto it = hwBufferLinks_.find(mb);
  if (it != hwBufferLinks_.end()) deleteHardwareBuffer(it->second);
}

void CNullDriver::removeAllHardwareBuffers() {
  while (!hwBufferLinks_.empty()) deleteHardwareBuffer(hwBufferLinks_.begin()->second);
}

}  // namespace irr::video
