// The engine's picture decoder: PNG, JPEG, BMP, TGA and DDS into A8R8G8B8
// images (blue, green, red, alpha bytes), for the video driver's loader list.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/irr.h"

namespace irr::video {

class CImageLoaderWIC : public IImageLoader {
 public:
  // "#DefaultFont" exactly, or the extension bmp, png, jpg, tga or dds in any case.
  bool isALoadableFileExtension(const io::path& filename) const override;
  // A file of 10 bytes or more with "BM" at bytes 0-1 or 2-3.
  bool isALoadableFileFormat(io::IReadFile* file) const override;
  // A new image, or null for a file no decoder reads.
  IImage* loadImage(io::IReadFile* file) const override;
};

IImageLoader* createImageLoaderWIC();

// The decoders: true with width * height BGRA pixels, false for a file they do
// not read (never reading past its end).
bool DecodeImageBgra(const std::uint8_t* data, std::size_t size, bool dds, std::uint32_t* width,
                     std::uint32_t* height, std::vector<std::uint8_t>* bgra);

}  // namespace irr::video
