// The scenes of driver-gallery: each one made with the engine's video driver on
// a display block as the render host fills it, and read back as the driver's
// screenshot. The gallery tool writes them; the DriverGallery tests compare
// them with the reviewed pictures under tests/engine/golden/driver-gallery.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct IDXGISwapChain1;

namespace vp::driver_gallery {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;  // rows top first, opaque
};

// The scene names in the gallery's order ("techniques", "lit-cube", ...).
const std::vector<std::string>& SceneNames();

// Called after a scene was drawn, with the swap chain whose back buffer holds
// it (presented once before the call).
using ShowFrame = std::function<void(IDXGISwapChain1* chain, std::uint32_t width, std::uint32_t height)>;

// Draws one scene; false with *error in words when the device, the driver or
// the screenshot could not be made, or the name is not a scene.
bool RenderScene(const std::string& name, Picture* out, std::string* error, const ShowFrame& show = {});

}  // namespace vp::driver_gallery
