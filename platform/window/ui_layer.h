// Where the window and the compositor meet.
//
// The window draws its UI into a CPU surface of premultiplied BGRA pixels (the
// top of the three layers: video, swap-chain panel, UI). A compositor that owns
// the window's GL context implements IWindowCompositor; the window hands it the
// UI layer each frame through IUiLayer and asks it to present. Without a
// compositor the window shows the UI layer alone with SDL's window surface.
#pragma once
#include <cstdint>
#include <vector>

namespace vp::window {

struct LayerRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// A rectangle of the UI layer whose element draws a Gaussian blur of what lies
// beneath it (ui::UIRoot::BackdropRegions): the UI layer holds the blur of the
// UI drawn beneath it, and the compositor puts the same blur of the layers
// below the UI (background, video, panel) under it, faded by Opacity.
struct LayerBlur {
  int X = 0, Y = 0, Width = 0, Height = 0;
  float Sigma = 0;  // standard deviation in pixels
  float Opacity = 1;
};

// The UI layer as the compositor reads it. Valid on the GUI thread, between
// the window's call to Compose and its return.
class IUiLayer {
 public:
  virtual ~IUiLayer() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int Stride() const = 0;  // bytes per row
  // Premultiplied BGRA8 rows (GL_BGRA / GL_UNSIGNED_BYTE; blend ONE, ONE_MINUS_SRC_ALPHA).
  virtual const std::uint8_t* Pixels() const = 0;
  // Rectangles changed since the previous frame (the whole layer after a resize);
  // a compositor may upload only these with glTexSubImage2D.
  virtual const std::vector<LayerRect>& DirtyRects() const = 0;
  // The blurred backdrops shown now (none: the frame path has no blur pass).
  virtual const std::vector<LayerBlur>& Blurs() const {
    static const std::vector<LayerBlur> none;
    return none;
  }
};

class IWindowCompositor {
 public:
  virtual ~IWindowCompositor() = default;
  // The drawable size changed (pixels).
  virtual void Resize(int width, int height) = 0;
  // Draws video and panel layers, then the UI layer on top, and swaps buffers.
  virtual void Compose(const IUiLayer& ui) = 0;
  // Something besides the UI layer changed since the last Compose (a picture,
  // a panel frame, the size or a placement); the window composes only then or
  // when its UI layer has damage.
  virtual bool NeedsFrame() const { return true; }
};

}  // namespace vp::window
