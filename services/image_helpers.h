// Encoding 32-bit blue-green-red-alpha pixels as PNG, JPEG or DDS images, in
// memory or in files, and saving the content of a GPU texture the same way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/hresult.h"

// A complete image file held in memory; the caller owns it.
using ImageBlob = std::vector<std::uint8_t>;

// Pixels read back from a texture: rows of width * 4 bytes, blue-green-red-alpha.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

// A texture that can read its content back (through its own device and
// immediate context; callers hold the render lock). The graphics layer's
// textures implement it.
class ITextureCapture {
 public:
  virtual ~ITextureCapture() = default;
  virtual HRESULT CaptureBgra(CapturedImage& out) = 0;
};

enum class ImageFormat { Png, Jpeg, Dds };

struct EncodeOptions {
  // JPEG quality 0..100 (90 unless set, as the platform encoder's default).
  int jpegQuality = 90;
  // Writes 24-bit colour without alpha (PNG) - JPEG never has alpha.
  bool dropAlpha = false;
};

// The encoders. pixels are rows of width * 4 bytes.
HRESULT EncodeBgraImage(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, ImageFormat format,
                        const EncodeOptions& options, ImageBlob& out);

// The format by extension, compared exactly: ".png" PNG, ".jpg" JPEG, ".dds"
// DDS; any other extension (".PNG" too) PNG.
HRESULT SaveBgraImageFile(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                          const std::wstring& extension, ImageBlob& out);
// JPEG when name contains ".jpg", else PNG.
HRESULT SaveTextureImageFile(ITextureCapture* texture, ImageBlob& out, const std::wstring& name);
// By the path's text: ".jpg" or ".img" JPEG, ".dds" DDS, else PNG; written
// atomically. quality: JPEG at 100 and 24-bit colour without alpha. E_FAIL when
// the capture holds no image.
HRESULT SaveEngineImageFile(ITextureCapture* texture, const std::wstring& path, bool quality);
