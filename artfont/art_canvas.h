// What every art canvas of the process shares: the Direct2D and DirectWrite
// objects made once per engine start, the metrics record the drawing entry
// points pass through, the font-family test and the bitmap utilities.
// Everything runs on the render thread under the render lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/irr.h"
#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

// In/out metrics of one drawing call.
struct ArtTextMetrics {
  std::uint32_t wantMetrics = 0;
  std::uint32_t measureOnly = 0;
  // One glyph's design metrics (font design units), written by the glyph renderer.
  std::int32_t leftSideBearing = 0;
  std::uint32_t advanceWidth = 0;
  std::int32_t rightSideBearing = 0;
  std::int32_t topSideBearing = 0;
  std::uint32_t advanceHeight = 0;
  std::int32_t bottomSideBearing = 0;
  std::int32_t verticalOriginY = 0;
  DWRITE_TEXT_METRICS textMetrics{};
  float scale = 0;  // pixels per design unit
  float bounds[4] = {999999.0f, 999999.0f, -999999.0f, -999999.0f};
  std::int32_t boxWidth = 0, boxHeight = 0;  // used when greater than 15
  std::uint32_t collectOutlines = 0;
  std::vector<std::vector<D2D1_POINT_2F>> outlines;

  // Clears the flags, scale, box, outline request and outlines and empties the
  // bounds; the glyph metrics and text metrics of the last use stay.
  void Reset();
};

ArtTextMetrics* CopyArtTextMetrics(ArtTextMetrics* destination, const ArtTextMetrics* source);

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
