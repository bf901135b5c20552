/*
 * Turns the compositor's last frame into a PNG in three steps, reading it back, encoding it in
 * memory and writing it atomically; a step that fails ends the run with its own reason and the
 * HRESULT in hex.
 */
#include "shell/window_snapshot.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/storage/file_io.h"
#include "platform/window/gfx_bridge.h"
#include "services/image_helpers.h"

namespace Quenda {

bool WriteWindowSnapshot(vp::window::GfxWindowCompositor& compositor, const std::string& path, unsigned* width,
                         unsigned* height, std::string* error) {
  std::vector<std::uint8_t> bgra;
  UINT w = 0, h = 0;
  HRESULT hr = compositor.ReadBack(&bgra, &w, &h);
  // A read-back that succeeds with a zero width or height also counts as no frame, so the encoder
  // never gets an empty picture.
  if (FAILED(hr) || !w || !h) {
    if (error) *error = "the window has no composed frame to read back (" + vp::HrHex(hr) + ")";
    return false;
  }
  ImageBlob blob;
  hr = SaveBgraImageFile(bgra.data(), w, h, L".png", blob);
  if (FAILED(hr)) {
    if (error) *error = "the frame could not be encoded as PNG (" + vp::HrHex(hr) + ")";
    return false;
  }
  hr = vp::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  if (FAILED(hr)) {
    if (error) *error = "the file could not be written (" + vp::HrHex(hr) + ")";
    return false;
  }
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

}  // namespace Quenda
