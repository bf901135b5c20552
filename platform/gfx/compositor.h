// The window's layers, bottom to top: an opaque background picture, the video
// texture, the panel's latest presented buffer (premultiplied alpha when the
// chain is transparent) and the UI surface (premultiplied BGRA from the UI layer). Composes into an
// output texture and reads it back (row 0 on top), or draws the layers straight
// into the window of the context provider.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/d3d11.h"

namespace vp::gfx {

// A rectangle of the output (pixels, row 0 the top) where the UI layer has an
// element that shows a Gaussian blur of what lies beneath it: the layers below
// the UI (background, video, panel) are drawn there blurred with that standard
// deviation (edges taken as they are), faded by opacity, before the UI.
struct BackdropBlur {
  D3D11_RECT rect{};
  float sigma = 0;
  float opacity = 1;
};

// A picture in Y'CbCr planes for the video layer: luma in an R8 texture and
// chroma either in one R8G8 texture (Cb, Cr; cr null) or in two R8 ones. The
// chroma planes may be smaller (subsampled) and are filtered up; chromaScale
// is the part of their width and height the picture covers (below 1 when
// they cover a column or row more than the picture, as for odd sizes). Each
// pixel is rgb = toRgb * (y, cb, cr, 1) with the samples 0..1 (clamped), then
// for tone 1 (PQ) and 2 (HLG): display light, the gamut rows (linear light to
// BT.709), the BT.2390 EETF from the source's peak to the target's (both as PQ
// values) and BT.1886 encoding with white at `white` (1 = 10000 cd/m2); for
// tone 3 (wide-gamut SDR): BT.1886 light, the gamut rows and BT.1886 again.
struct VideoPlanes {
  ID3D11ShaderResourceView* luma = nullptr;
  ID3D11ShaderResourceView* cb = nullptr;
  ID3D11ShaderResourceView* cr = nullptr;
  float chromaScale[2] = {1, 1};
  float toRgb[3][4] = {};
  int tone = 0;
  float gamut[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float sourcePeakPq = 0, targetPeakPq = 0, white = 0;
  UINT width = 0, height = 0;  // the luma plane's texels (0: not known)
};

class Compositor {
 public:
  virtual ~Compositor() = default;
  // Null when the device cannot build the layer's resources.
  static std::unique_ptr<Compositor> Create(ID3D11Device* device, UINT width, UINT height);

  virtual HRESULT SetOutputSize(UINT width, UINT height) = 0;
  // The video layer; dest null fills the output. Null video: none.
  virtual void SetVideo(ID3D11ShaderResourceView* video, const D3D11_RECT* dest) = 0;
  // The video layer from planes, converted to RGB as it is drawn (in place of
  // a picture set by SetVideo); the views are held until the layer changes.
  // Null planes: none.
  virtual void SetVideoPlanes(const VideoPlanes* planes, const D3D11_RECT* dest) = 0;
  // The video layer's render transform: the corners of its rectangle go through
  // the scale (_11, _22) and offset (_31, _32) of m in output pixels (a negative
  // scale mirrors; _12 and _21 are not used), and the layer is clipped to clip.
  // Null m: as placed; null clip: the whole output.
  virtual void SetVideoTransform(const DXGI_MATRIX_3X2_F* m, const D3D11_RECT* clip) = 0;
  // The background beneath the video: an opaque picture drawn over dest and
  // clipped to clip (null clip: the whole output); black where it does not
  // reach. Null picture: none (black below everything).
  virtual void SetBackground(ID3D11ShaderResourceView* picture, const D3D11_RECT* dest, const D3D11_RECT* clip) = 0;
  // The panel at (x, y) of the output, scaled by the chain's matrix transform.
  virtual void SetPanel(IDXGISwapChain1* panel, INT x, INT y) = 0;
  // Copies the UI surface (premultiplied BGRA rows of stride bytes); null clears it.
  virtual HRESULT SetUiSurface(const void* bgra, UINT width, UINT height, UINT stride) = 0;
  // The same for a surface of which only the dirty rectangles changed since the
  // last call (all of it when the size changed): only those are copied, none
  // when dirtyCount is 0. Only the parts with a visible pixel are drawn.
  virtual HRESULT UpdateUiSurface(const void* bgra, UINT width, UINT height, UINT stride, const D3D11_RECT* dirty,
                                  UINT dirtyCount) = 0;
  // The blurred backdrops under the UI layer (count 0: none, and the frames
  // have no blur pass). Each is blurred from a copy of the layers below the UI
  // over its rectangle and its reach only, at a lower resolution for wider
  // blurs, whenever the frame is drawn.
  virtual void SetBackdropBlurs(const BackdropBlur* blurs, UINT count) = 0;
  // Blurred backdrops drawn so far (a test reads it to see that a frame without one had no pass).
  virtual std::uint64_t BlurPasses() const = 0;
  // Draws the layers into the output texture (opaque black below everything).
  virtual HRESULT Compose() = 0;
  // The layers as composed last (composed now when PresentLayers showed them
  // in the window since) as BGRA rows, row 0 the top.
  virtual HRESULT ReadBack(std::vector<std::uint8_t>* bgra, UINT* width, UINT* height) = 0;
  // Shows the composed frame in the provider's window and swaps (call on the window's thread).
  virtual HRESULT PresentToWindow(int syncInterval) = 0;
  // Draws the layers straight into the provider window's back buffer, scaled to
  // it, and swaps: the picture of Compose without the output texture and its
  // copy (black only where no picture covers the window). Window's thread.
  virtual HRESULT PresentLayers(int syncInterval) = 0;
  // Keeps the layers as last shown in the window for ReadBack (composes them
  // into the output texture), before a layer is taken away outside a frame.
  virtual HRESULT HoldShownFrame() = 0;
  // Draws the layers into the window's back buffer as PresentLayers does (or,
  // throughOutput, as Compose and PresentToWindow do) and reads them back
  // without swapping, row 0 the top: the two passes show the same picture.
  virtual HRESULT ReadWindow(std::vector<std::uint8_t>* bgra, int* width, int* height, bool throughOutput) = 0;
  // The output texture, composed now when it does not hold the layers as shown.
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

// A panel's shown frames as pixels, for a compositor on another device. While a
// chain is watched, each Present copies the frame it shows into the chain's
// mailbox (on the presenting thread) and then calls notify; the compositor
// takes the newest frame whenever it composes, without the renderer's lock.
struct PanelPixels {
  std::vector<std::uint8_t> bgra;  // rows of width * 4 bytes, the chain's format
  UINT width = 0, height = 0;
  bool premultiplied = false;
  DXGI_MATRIX_3X2_F matrix;
  std::uint64_t presents = 0;  // the Present that showed it
};
// Starts (notify set) or ends (null) the watch; a frame shown already goes into
// the mailbox at once. Call under the lock the chain's renderer presents under.
void WatchPanel(IDXGISwapChain1* chain, std::function<void()> notify);
// The Present of the frame in the mailbox (0: none yet). Any thread.
std::uint64_t PanelPixelsPresented(IDXGISwapChain1* chain);
// Hands out the newest frame when it is not the one of Present `seen`; the
// caller's old pixels go back into the mailbox for reuse. Any thread.
bool TakePanelPixels(IDXGISwapChain1* chain, std::uint64_t seen, PanelPixels* out);

}  // namespace vp::gfx
