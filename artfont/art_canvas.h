// What every art canvas of the process shares: the Direct2D and DirectWrite
// objects made once per engine start, the metrics record the drawing entry
// points pass through (artfont/common/art_text_metrics.h), the font-family
// test and the bitmap utilities.
// Everything runs on the render thread under the render lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "artfont/common/art_text_metrics.h"
#include "engine/irr.h"
#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

// Process-wide, set by InitArtCanvas.
struct ArtCanvasGlobals {
  static inline vp::ComPtr<ID2D1Factory3> d2dFactory;
  static inline vp::ComPtr<IDWriteFactory> dwFactory;
  static inline vp::ComPtr<IDXGIDevice3> dxgiDevice;
  static inline vp::ComPtr<ID2D1Device2> d2dDevice;
  static inline vp::ComPtr<ID2D1DeviceContext2> context;  // shared by every canvas, pixel units
  static inline irr::video::IVideoDriver* driver = nullptr;
  // The engine's file system (the effects read their shaders through it).
  static inline irr::io::IFileSystem* fileSystem = nullptr;
};

// Makes (or takes) the factories, the device on the driver's graphics device
// and the shared context, and registers the custom effects. Throws the
// failing HRESULT (as HRESULT). Every call replaces the objects.
void InitArtCanvas(ID2D1Factory3* factory, ID2D1DeviceContext2* context, IDWriteFactory* dwFactory,
                   irr::video::IVideoDriver* driver, irr::io::IFileSystem* fileSystem = nullptr);

// The family is installed or attached to the open media file; "Arial" and
// "Calibri" also count when their metric-compatible stand-ins are installed.
bool IsFontFamilyAvailable(const std::wstring& family);

// A bitmap on the engine texture of a path in the package (loaded when not yet
// loaded); none for a texture that cannot be had or a path that is absolute
// or climbs with "..". Throws the HRESULT when the bitmap cannot be made.
vp::ComPtr<ID2D1Bitmap1> LoadEngineBitmap(const std::string& path, ID2D1DeviceContext2* context = nullptr);
// A bitmap on an engine texture in hand (the target option for a render target).
vp::ComPtr<ID2D1Bitmap1> WrapEngineTexture(irr::video::ITexture* texture, ID2D1DeviceContext2* context = nullptr);
// A repeating, linearly filtered bitmap brush on the texture of the path.
vp::ComPtr<ID2D1BitmapBrush1> MakeBitmapBrush(const std::string& path, ID2D1DeviceContext2* context);
