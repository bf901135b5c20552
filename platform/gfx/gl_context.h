// A GL context provider: whoever owns a GL 4.5 core context (the headless EGL
// context here, or a window) hands it to platform/gfx through this interface.
#pragma once
#include <memory>

namespace vp::gfx {

// A context that shares objects with a provider's main context, for threads
// other than the one drawing.
class IGlSharedContext {
 public:
  virtual ~IGlSharedContext() = default;
  virtual bool MakeCurrent() = 0;
  virtual void ReleaseCurrent() = 0;
};

class IGlContextProvider {
 public:
  virtual ~IGlContextProvider() = default;
  // Makes the main context current on the calling thread / releases it.
  virtual bool MakeCurrent() = 0;
  virtual void ReleaseCurrent() = 0;
  // Shows the default framebuffer (a window); false when there is none.
  virtual bool SwapBuffers() = 0;
  virtual void SetSwapInterval(int interval) = 0;
  // Size of the default framebuffer in pixels; 0 x 0 without one.
  virtual void DrawableSize(int* width, int* height) = 0;
  // A new context sharing objects with the main one; callable from any thread.
  virtual std::unique_ptr<IGlSharedContext> CreateSharedContext() = 0;
};

// The headless context: EGL surfaceless on the default EGL device (Mesa).
// Null when EGL or GL 4.5 core is not available.
std::unique_ptr<IGlContextProvider> CreateHeadlessGlContext();

}  // namespace vp::gfx
