// The window's three layers, bottom to top: the video texture, the panel's
// latest presented buffer (premultiplied alpha when the chain is transparent)
// and the UI surface (premultiplied BGRA from the UI layer each frame).
// Composes into an output texture; reads it back (row 0 on top) or shows it in
// the window of the context provider.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/d3d11.h"

namespace vp::gfx {

class Compositor {
 public:
  virtual ~Compositor() = default;
  // Null when the device cannot build the layer's resources.
  static std::unique_ptr<Compositor> Create(ID3D11Device* device, UINT width, UINT height);

  virtual HRESULT SetOutputSize(UINT width, UINT height) = 0;
  // The video layer; dest null fills the output. Null video: none.
  virtual void SetVideo(ID3D11ShaderResourceView* video, const D3D11_RECT* dest) = 0;
  // The video layer's render transform: the corners of its rectangle go through
  // the scale (_11, _22) and offset (_31, _32) of m in output pixels (a negative
  // scale mirrors; _12 and _21 are not used), and the layer is clipped to clip.
  // Null m: as placed; null clip: the whole output.
  virtual void SetVideoTransform(const DXGI_MATRIX_3X2_F* m, const D3D11_RECT* clip) = 0;
  // The panel at (x, y) of the output, scaled by the chain's matrix transform.
  virtual void SetPanel(IDXGISwapChain1* panel, INT x, INT y) = 0;
  // Copies the UI surface (premultiplied BGRA rows of stride bytes); null clears it.
  virtual HRESULT SetUiSurface(const void* bgra, UINT width, UINT height, UINT stride) = 0;
  // Draws the layers into the output texture (opaque black below everything).
  virtual HRESULT Compose() = 0;
  // The composed frame as BGRA rows, row 0 the top.
  virtual HRESULT ReadBack(std::vector<std::uint8_t>* bgra, UINT* width, UINT* height) = 0;
  // Shows the composed frame in the provider's window and swaps (call on the window's thread).
  virtual HRESULT PresentToWindow(int syncInterval) = 0;
  virtual ID3D11Texture2D* Output() = 0;
};

// What the compositor reads from a swap chain.
struct PanelInfo {
  ID3D11Texture2D* texture = nullptr;
  UINT width = 0, height = 0;
  bool premultiplied = false;
  DXGI_MATRIX_3X2_F matrix;
  std::uint64_t presents = 0;
};
// False before the first Present.
bool PanelFrame(IDXGISwapChain1* chain, PanelInfo* info);

}  // namespace vp::gfx
