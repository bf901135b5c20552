// The engine's video driver on a tool's render host (tools/common/engine_host.h),
// and its screenshots written as PNG files. Link vp_engine_driver to use it.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "services/image_helpers.h"
#include "tools/common/engine_host.h"

namespace vp::tool {

// Hands the host's display block to the driver and makes the driver on it
// (the caller drops it); null with the reason in *error.
inline irr::video::IVideoDriver* MakeDriver(const EngineHost& host, irr::io::IFileSystem* fs, std::string* error) {
  irr::video::CD3D11Driver::SetDisplayParams(host.block);
  irr::SIrrlichtCreationParameters params;
  params.WindowSize = irr::core::dimension2d<irr::u32>(irr::u32(host.block.width), irr::u32(host.block.height));
  irr::video::IVideoDriver* driver = irr::video::createDirectX11Driver(params, fs);
  if (!driver) *error = "the video driver could not be made on the display block";
  return driver;
}

// Writes the driver's screenshot as a PNG file; false when it could not be
// encoded or written.
inline bool WritePng(irr::video::IImage* shot, const std::string& path) {
  ImageBlob png;
  const HRESULT hr = SaveBgraImageFile(static_cast<const std::uint8_t*>(shot->lock()), shot->getDimension().Width,
                                       shot->getDimension().Height, L".png", png);
  std::ofstream f(path, std::ios::binary);
  return SUCCEEDED(hr) && f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

}  // namespace vp::tool
