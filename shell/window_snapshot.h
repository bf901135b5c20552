// The window's last composed frame (video, panel and UI) written as a PNG file.
#pragma once
#include <string>

namespace vp::window {
class GfxWindowCompositor;
}

namespace Quenda {

// Reads the compositor's last composed frame back and writes it to path as PNG
// (a temporary file renamed over the old one). On success gives the picture's
// size; on failure a reason in words and nothing written at path.
bool WriteWindowSnapshot(vp::window::GfxWindowCompositor& compositor, const std::string& path, unsigned* width,
                         unsigned* height, std::string* error);

}  // namespace Quenda
