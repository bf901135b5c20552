// The art canvas's process-wide objects and bitmap utilities.
#include "artfont/art_canvas.h"

#include "artfont/d2d_custom_effects.h"
#include "engine/driver/d3d11_driver.h"
#include "media/attached_fonts.h"
#include "platform/core/text.h"

// Fills ArtCanvasGlobals from the caller's objects and creates the factories or context passed as
// null. The driver has no such fallback: without its Direct3D device the function throws
// E_INVALIDARG. Failures are thrown as HRESULT, and globals assigned before the throw keep their
// new values.
void InitArtCanvas(ID2D1Factory3* factory, ID2D1DeviceContext2* context, IDWriteFactory* dwFactory,
                   irr::video::IVideoDriver* driver, irr::io::IFileSystem* fileSystem) {
  ArtCanvasGlobals::driver = driver;
  // A null file system keeps the earlier one, whereas the driver above is overwritten even by
  // null.
  if (fileSystem) ArtCanvasGlobals::fileSystem = fileSystem;

  vp::ComPtr<ID2D1Factory3> d2d = factory;
  if (!d2d) {
    D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
    HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory3::Iid, &options,
                                   reinterpret_cast<void**>(d2d.GetAddressOf()));
    if (FAILED(hr)) throw hr;
  }
  vp::ComPtr<IDWriteFactory> dw = dwFactory;
  if (!dw) {
    HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid,
                                     reinterpret_cast<IUnknown**>(dw.GetAddressOf()));
    if (FAILED(hr)) throw hr;
  }
  ArtCanvasGlobals::d2dFactory = d2d;
  ArtCanvasGlobals::dwFactory = dw;
  ArtCanvasGlobals::context = context;
  // Cleared first, so a throw below can't leave an earlier driver's devices beside the new
  // factory.
  ArtCanvasGlobals::d2dDevice = nullptr;
  ArtCanvasGlobals::dxgiDevice = nullptr;

  // The engine's Direct3D device sits in the exposed data's first slot.
  auto* d3d = driver ? static_cast<ID3D11Device*>(driver->getExposedVideoData().OpenGLWin32.HDc) : nullptr;
  if (!d3d) throw HRESULT(E_INVALIDARG);
  vp::ComPtr<IDXGIDevice3> dxgi;
  HRESULT hr = d3d->QueryInterface(IDXGIDevice3::Iid, reinterpret_cast<void**>(dxgi.GetAddressOf()));
  if (FAILED(hr)) throw hr;
  ArtCanvasGlobals::dxgiDevice = dxgi;
  vp::ComPtr<ID2D1Device2> device;
  // Building the Direct2D device on the engine's own DXGI device lets engine textures be wrapped
  // as bitmaps without copying pixels.
  hr = d2d->CreateDevice(dxgi.Get(), device.GetAddressOf());
  if (FAILED(hr)) throw hr;
  ArtCanvasGlobals::d2dDevice = device;
  // A null context argument has emptied the global above, so one is made on the new device.
  if (!ArtCanvasGlobals::context) {
    vp::ComPtr<ID2D1DeviceContext2> ctx;
    hr = device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, ctx.GetAddressOf());
    if (FAILED(hr)) throw hr;
    ArtCanvasGlobals::context = ctx;
  }
  // With pixel units, coordinates don't scale with the context's DPI. This also changes a context
  // the caller passed in.
  ArtCanvasGlobals::context->SetUnitMode(D2D1_UNIT_MODE_PIXELS);
  hr = RegisterArtEffects(d2d.Get());
  if (FAILED(hr)) throw hr;
}

namespace {

bool InCollection(IDWriteFontCollection* c, const std::wstring& family) {
  UINT32 index = 0;
  BOOL exists = 0;
  // FindFamilyName also succeeds for an unknown family, so the exists flag has to be tested as
  // well.
  return c && SUCCEEDED(c->FindFamilyName(family.c_str(), &index, &exists)) && exists;
}

// A failed system lookup isn't final: the attached fonts are still searched.
bool HasFamily(const std::wstring& family) {
  vp::ComPtr<IDWriteFontCollection> system;
  if (SUCCEEDED(ArtCanvasGlobals::dwFactory->GetSystemFontCollection(system.GetAddressOf(), 0)) &&
      InCollection(system.Get(), family))
    return true;
  vp::ComPtr<IDWriteFontCollection> attached = AttachedFontCollection();
  return attached && InCollection(attached.Get(), family);
}

}  // namespace

bool IsFontFamilyAvailable(const std::wstring& family) {
  if (family.empty() || !ArtCanvasGlobals::dwFactory) return false;
  if (HasFamily(family)) return true;
  // The designed families' metric-compatible stand-ins.
  if (vp::EqualsNoCase(family, L"Arial")) return HasFamily(L"Liberation Sans");
  // With only Carlito installed, Calibri is reported as available.
  if (vp::EqualsNoCase(family, L"Calibri")) return HasFamily(L"Carlito");
  return false;
}

namespace {

// Paths come from style files: only relative ones inside the package.
bool SafePackagePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.size() > 1 && path[1] == ':') return false;
  std::size_t start = 0;
  // Compares whole segments: "a/../b" yields "a", then "..", and is refused, while "a..b/c"
  // passes. A trailing separator gives one last empty segment, after which start is size + 1 and
  // the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// A null context means the global one. A texture of another class, or one without a Direct3D
// texture, gives null, but a failed bitmap creation throws, so callers meet both outcomes.
vp::ComPtr<ID2D1Bitmap1> BitmapOn(irr::video::ITexture* texture, ID2D1DeviceContext2* context, bool target) {
  auto* t = dynamic_cast<irr::video::CD3D11Texture*>(texture);
  ID2D1DeviceContext2* ctx = context ? context : ArtCanvasGlobals::context.Get();
  if (!t || !t->getDXTexture() || !ctx) return nullptr;
  // The target option requires a surface that was created as a render target, hence the flag from
  // the caller.
  D2D1_BITMAP_PROPERTIES1 props =
      D2D1::BitmapProperties1(target ? D2D1_BITMAP_OPTIONS_TARGET : D2D1_BITMAP_OPTIONS_NONE);
  vp::ComPtr<ID2D1Bitmap1> bitmap;
  HRESULT hr = ctx->CreateBitmapFromDxgiSurface(t->getDXTexture(), &props, bitmap.GetAddressOf());
  if (FAILED(hr)) throw hr;
  return bitmap;
}

}  // namespace

vp::ComPtr<ID2D1Bitmap1> LoadEngineBitmap(const std::string& path, ID2D1DeviceContext2* context) {
  irr::video::IVideoDriver* driver = ArtCanvasGlobals::driver;
  if (!driver || !SafePackagePath(path)) return nullptr;
  irr::video::ITexture* texture = driver->getTexture(irr::io::path(path.c_str()));
  if (!texture) return nullptr;
  return BitmapOn(texture, context, false);
}

vp::ComPtr<ID2D1Bitmap1> WrapEngineTexture(irr::video::ITexture* texture, ID2D1DeviceContext2* context) {
  if (!texture) return nullptr;
  return BitmapOn(texture, context, texture->isRenderTarget());
}

vp::ComPtr<ID2D1BitmapBrush1> MakeBitmapBrush(const std::string& path, ID2D1DeviceContext2* context) {
  ID2D1DeviceContext2* ctx = context ? context : ArtCanvasGlobals::context.Get();
  vp::ComPtr<ID2D1Bitmap1> bitmap = LoadEngineBitmap(path, ctx);
  if (!bitmap || !ctx) return nullptr;
  // Wrapping on both axes tiles the bitmap over areas larger than itself.
  D2D1_BITMAP_BRUSH_PROPERTIES1 props{D2D1_EXTEND_MODE_WRAP, D2D1_EXTEND_MODE_WRAP, D2D1_INTERPOLATION_MODE_LINEAR};
  vp::ComPtr<ID2D1BitmapBrush1> brush;
  // A failed brush gives null, yet a bitmap failure inside LoadEngineBitmap still throws through
  // here.
  if (FAILED(ctx->CreateBitmapBrush(bitmap.Get(), &props, nullptr, brush.GetAddressOf()))) return nullptr;
  return brush;
}
