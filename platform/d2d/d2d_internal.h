// Inside the drawing layer: the concrete bitmap, geometry figures, the float
// images the effects work on and the image evaluation DrawImage uses.
#pragma once
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

namespace vp::d2d {

// Answered by our own objects only, to reach the class behind an interface.
constexpr IID kBitmapImplIid{0x7a0c9d10, 0x51e2, 0x4a7f, {0x9b, 0x10, 0x3c, 0x55, 0x02, 0x11, 0xd2, 0x01}};
constexpr IID kEffectOutputIid{0x7a0c9d10, 0x51e2, 0x4a7f, {0x9b, 0x10, 0x3c, 0x55, 0x02, 0x11, 0xd2, 0x02}};
constexpr IID kGeometryImplIid{0x7a0c9d10, 0x51e2, 0x4a7f, {0x9b, 0x10, 0x3c, 0x55, 0x02, 0x11, 0xd2, 0x03}};
constexpr IID kBrushImplIid{0x7a0c9d10, 0x51e2, 0x4a7f, {0x9b, 0x10, 0x3c, 0x55, 0x02, 0x11, 0xd2, 0x04}};

constexpr INT32 kInfinite = 1 << 24;  // bounds of an image without edges

// Grows a buffer without zeroing the new floats: whoever grows one writes it.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using FloatBuffer = std::vector<float, UninitAllocator<float>>;

// Premultiplied float images over a pixel rectangle.
// Its pixel buffer comes from, and goes back to, a small pool of the thread's
// buffers, so effect graphs drawn again and again do not page in and zero
// fresh memory at every step.
FloatBuffer TakeScratch(std::size_t floats);
void GiveScratch(FloatBuffer&& buffer);

// C floats a pixel: RGBA (Raster) or only the alpha plane (AlphaRaster), which
// effects that read coverage alone ask their inputs for.
template <int C>
struct PlaneRaster {
  static constexpr int kChannels = C;
  int x0 = 0, y0 = 0, w = 0, h = 0;
  FloatBuffer px;
  PlaneRaster() = default;
  PlaneRaster(PlaneRaster&&) = default;
  PlaneRaster& operator=(PlaneRaster&& o) noexcept {
    if (this != &o) {
      GiveScratch(std::move(px));
      x0 = o.x0, y0 = o.y0, w = o.w, h = o.h;
      px = std::move(o.px);
    }
    return *this;
  }
  PlaneRaster(const PlaneRaster&) = delete;
  PlaneRaster& operator=(const PlaneRaster&) = delete;
  ~PlaneRaster() { GiveScratch(std::move(px)); }
  // Transparent over the rectangle.
  void Reset(int x, int y, int width, int height) {
    ResetForOverwrite(x, y, width, height);
    std::fill(px.begin(), px.end(), 0.0f);
  }
  // The rectangle with undefined pixels, for a caller that writes every one.
  void ResetForOverwrite(int x, int y, int width, int height) {
    x0 = x, y0 = y, w = std::max(0, width), h = std::max(0, height);
    const std::size_t n = std::size_t(w) * h * C;
    if (px.capacity() < n) {
      GiveScratch(std::move(px));
      px = TakeScratch(n);
    }
    px.resize(n);
  }
  float* Row(int y) { return px.data() + std::size_t(y - y0) * w * C; }
  const float* Row(int y) const { return px.data() + std::size_t(y - y0) * w * C; }
  const float* Pixel(int x, int y) const {
    static const float kZero[4] = {0, 0, 0, 0};
    if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return kZero;
    return px.data() + (std::size_t(y - y0) * w + (x - x0)) * C;
  }
  D2D1_RECT_L Rect() const { return {x0, y0, x0 + w, y0 + h}; }
};
using Raster = PlaneRaster<4>;
using AlphaRaster = PlaneRaster<1>;

inline D2D1_RECT_L Intersect(const D2D1_RECT_L& a, const D2D1_RECT_L& b) {
  D2D1_RECT_L r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
inline D2D1_RECT_L Inflate(const D2D1_RECT_L& r, int d) {
  auto clampAdd = [](INT32 v, int d) {
    long long x = (long long)v + d;
    return INT32(std::clamp<long long>(x, -kInfinite, kInfinite));
  };
  return {clampAdd(r.left, -d), clampAdd(r.top, -d), clampAdd(r.right, d), clampAdd(r.bottom, d)};
}
inline bool IsEmpty(const D2D1_RECT_L& r) { return r.right <= r.left || r.bottom <= r.top; }

class Bitmap;
class Device;

// Staging textures for reading textures back, kept by size: a read-back takes
// one and gives it back, so drawing over a texture again and again does not
// make (and zero) a new one each time.
class StagingPool {
 public:
  vp::ComPtr<ID3D11Texture2D> Take(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc);
  void Give(vp::ComPtr<ID3D11Texture2D> texture);

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex m_;
  std::vector<vp::ComPtr<ID3D11Texture2D>> free_;
};

// The bitmap behind an ID2D1Bitmap1 (null when it is not one of ours).
Bitmap* AsBitmap(IUnknown* image);

class Bitmap final : public vp::ComObject<Bitmap, ID2D1Bitmap1> {
 public:
  // Transparent, unless `uncleared`: then for a caller that writes every pixel at once.
  Bitmap(ID2D1Factory* factory, UINT32 width, UINT32 height, D2D1_BITMAP_OPTIONS options, bool uncleared = false);
  ~Bitmap() override;
  HRESULT QueryExtraInterface(REFIID iid, void** out);
  void GetFactory(ID2D1Factory** factory) override;
  D2D1_SIZE_F GetSize() override { return {float(width_), float(height_)}; }
  D2D1_SIZE_U GetPixelSize() override { return {width_, height_}; }
  D2D1_PIXEL_FORMAT GetPixelFormat() override { return {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}; }
  void GetDpi(FLOAT* x, FLOAT* y) override {
    if (x) *x = 96.0f;
    if (y) *y = 96.0f;
  }
  D2D1_BITMAP_OPTIONS GetOptions() override { return options_; }
  HRESULT CopyFromMemory(const D2D1_RECT_U* dst, const void* src, UINT32 pitch) override;
  HRESULT CopyFromBitmap(const D2D1_POINT_2U* dst, ID2D1Bitmap1* bitmap, const D2D1_RECT_U* src) override;
  HRESULT Map(D2D1_MAP_OPTIONS options, D2D1_MAPPED_RECT* mapped) override;
  HRESULT Unmap() override;

  // Binds the bitmap to a texture of the device (reads its pixels now).
  HRESULT AttachTexture(ID3D11Device* device, ID3D11Texture2D* texture, std::shared_ptr<StagingPool> staging);
  // The pixels, read back from the texture first when it has one.
  cairo_surface_t* SurfaceForReading();
  cairo_surface_t* Surface() { return surface_; }
  // Called after drawing into the pixels (all of them, or those within a
  // rectangle); Upload sends what changed to the texture.
  void MarkDirty() { MarkDirty({0, 0, INT32(width_), INT32(height_)}); }
  void MarkDirty(const D2D1_RECT_L& changed);
  HRESULT Upload();
  bool HasTexture() const { return texture_ != nullptr; }
  // Premultiplied float copy of a pixel rectangle (transparent outside).
  void ReadRaster(const D2D1_RECT_L& rect, Raster& out);
  void ReadRaster(const D2D1_RECT_L& rect, AlphaRaster& out);
  // The smallest rectangle outside which every pixel is 0 in all four bytes
  // (empty for a transparent bitmap); kept until the pixels change.
  D2D1_RECT_L InkBounds();

 private:
  HRESULT ReadBack();
  vp::ComPtr<ID2D1Factory> factory_;
  UINT32 width_, height_;
  D2D1_BITMAP_OPTIONS options_;
  cairo_surface_t* surface_ = nullptr;
  ID3D11Texture2D* texture_ = nullptr;  // with a reference
  ID3D11Device* device_ = nullptr;      // with a reference
  std::shared_ptr<StagingPool> staging_;
  bool dirty_ = false;
  D2D1_RECT_L changed_{0, 0, 0, 0};  // what Upload sends
  // The texture's write count when the pixels last equalled its content.
  std::uint64_t synced_ = ~std::uint64_t(0);
  bool inkValid_ = false;
  D2D1_RECT_L ink_{0, 0, 0, 0};
};

// One figure of a path: its start and segments (a line is one point, a cubic three).
struct Segment {
  bool cubic;
  D2D1_POINT_2F p[3];
};
struct Figure {
  D2D1_POINT_2F start{};
  std::vector<Segment> segments;
  bool closed = false;
  bool filled = true;
};
struct FigureSet {
  std::vector<Figure> figures;
  D2D1_FILL_MODE fillMode = D2D1_FILL_MODE_ALTERNATE;
};

// Every geometry of ours can give its figures under a transform.
struct IGeometryFigures : IUnknown {
  static constexpr IID Iid = kGeometryImplIid;
  virtual void GetFigures(const D2D1_MATRIX_3X2_F& m, FigureSet& out) = 0;
};
bool GetGeometryFigures(ID2D1Geometry* g, const D2D1_MATRIX_3X2_F& m, FigureSet& out);

// Line figures within the tolerance of the curves (the cubic's second
// difference bounds the error of uniform steps).
void FlattenFigure(const Figure& f, float tolerance, std::vector<D2D1_POINT_2F>& out);

// Effect graphs: the bounds of an image (bitmaps: their pixels; effects: what
// their inputs give) and its pixels over a rectangle.
D2D1_RECT_L ImageBounds(ID2D1Image* image);
HRESULT RenderImage(ID2D1Image* image, const D2D1_RECT_L& rect, Raster& out);
// Only the alpha plane of the same pixels (each alpha equals RenderImage's).
HRESULT RenderImage(ID2D1Image* image, const D2D1_RECT_L& rect, AlphaRaster& out);
// A rectangle outside which the image's pixels are all 0 (colour and alpha),
// within ImageBounds: drawing it where a transparent source changes nothing
// needs only this part.
D2D1_RECT_L InkBounds(ID2D1Image* image);
// Composites a float image onto premultiplied BGRA8 pixels with a mode; `clip`
// is the target's pixel rectangle.
void CompositeOnto(const Raster& src, BYTE* dst, int stride, int width, int height, D2D1_COMPOSITE_MODE mode,
                   float opacity);
// Calls f with the Porter-Duff factors of a mode as a function object
// (sa, da, fs, fd: source and destination alpha in, factors out), so that a
// loop over pixels inside f is compiled once a mode.
template <class F>
void WithCompositeFactors(D2D1_COMPOSITE_MODE mode, F&& f) {
  switch (mode) {
    case D2D1_COMPOSITE_MODE_DESTINATION_OVER: return f([](float, float da, float& fs, float& fd) { fs = 1 - da, fd = 1; });
    case D2D1_COMPOSITE_MODE_SOURCE_IN: return f([](float, float da, float& fs, float& fd) { fs = da, fd = 0; });
    case D2D1_COMPOSITE_MODE_DESTINATION_IN: return f([](float sa, float, float& fs, float& fd) { fs = 0, fd = sa; });
    case D2D1_COMPOSITE_MODE_SOURCE_OUT: return f([](float, float da, float& fs, float& fd) { fs = 1 - da, fd = 0; });
    case D2D1_COMPOSITE_MODE_DESTINATION_OUT: return f([](float sa, float, float& fs, float& fd) { fs = 0, fd = 1 - sa; });
    case D2D1_COMPOSITE_MODE_SOURCE_ATOP: return f([](float sa, float da, float& fs, float& fd) { fs = da, fd = 1 - sa; });
    case D2D1_COMPOSITE_MODE_DESTINATION_ATOP:
      return f([](float sa, float da, float& fs, float& fd) { fs = 1 - da, fd = sa; });
    case D2D1_COMPOSITE_MODE_XOR: return f([](float sa, float da, float& fs, float& fd) { fs = 1 - da, fd = 1 - sa; });
    case D2D1_COMPOSITE_MODE_PLUS: return f([](float, float, float& fs, float& fd) { fs = 1, fd = 1; });
    case D2D1_COMPOSITE_MODE_SOURCE_COPY:
    case D2D1_COMPOSITE_MODE_BOUNDED_SOURCE_COPY: return f([](float, float, float& fs, float& fd) { fs = 1, fd = 0; });
    default:  // source over, and mask invert's factors
      return f([](float sa, float, float& fs, float& fd) { fs = 1, fd = 1 - sa; });
  }
}
// The same for a bitmap's pixels over `rect`, placed `dx`, `dy` further.
void CompositeBitmapOnto(Bitmap* image, const D2D1_RECT_L& rect, int dx, int dy, BYTE* dst, int stride, int width,
                         int height, D2D1_COMPOSITE_MODE mode);
// Porter-Duff factors (on source alpha sa and destination alpha da).
inline void CompositeFactors(D2D1_COMPOSITE_MODE mode, float sa, float da, float& fs, float& fd) {
  WithCompositeFactors(mode, [&](auto factors) { factors(sa, da, fs, fd); });
}
HRESULT CreateEffectObject(ID2D1Factory* factory, REFIID id, ID2D1Effect** effect);

// Cairo source for a brush, with the brush's opacity folded in where it can be
// (false: no brush of ours). `opacity` gives what is left for a paint_with_alpha.
bool SetBrushSource(cairo_t* cr, ID2D1Brush* brush, double& opacity);

// DirectWrite's own painting of a layout (dwrite_text.cpp).
void PaintTextLayout(cairo_t* cr, IDWriteTextLayout* layout, D2D1_POINT_2F origin, ID2D1Brush* brush);

inline cairo_matrix_t ToCairo(const D2D1_MATRIX_3X2_F& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m._11, m._12, m._21, m._22, m._31, m._32);
  return c;
}

// Effects registered with a factory (d2d_effects.cpp).
struct CustomEffectRegistry;
CustomEffectRegistry* NewRegistry();
void DeleteRegistry(CustomEffectRegistry* r);
HRESULT RegisterCustomEffect(CustomEffectRegistry* r, REFIID id, const wchar_t* xml,
                             const D2D1_PROPERTY_BINDING* bindings, UINT32 count, PD2D1_EFFECT_FACTORY factory);
HRESULT UnregisterCustomEffect(CustomEffectRegistry* r, REFIID id);
CustomEffectRegistry* RegistryOf(ID2D1Factory* factory);

}  // namespace vp::d2d
