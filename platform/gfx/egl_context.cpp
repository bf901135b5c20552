// Headless GL 4.5 core context on EGL surfaceless (Mesa).
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#include "platform/gfx/gl_context.h"

namespace vp::gfx {
namespace {

// An extension entry point has to be looked up at run time. A non-null result does not prove
// support, which is why OpenDisplay checks the extension string first.
PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplay() {
  return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
}

EGLDisplay OpenDisplay() {
  // The initialiser runs once, even with concurrent callers, and its result is kept. A failure is
  // kept too, so later calls return EGL_NO_DISPLAY without retrying.
  static EGLDisplay display = [] {
    EGLDisplay d = EGL_NO_DISPLAY;
    // Without a display this asks for client extensions; it returns null where EGL cannot report
    // them.
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (ext && std::strstr(ext, "EGL_MESA_platform_surfaceless")) {
      if (auto get = GetPlatformDisplay()) d = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (d == EGL_NO_DISPLAY) return d;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    if (!eglBindAPI(EGL_OPENGL_API)) return EGL_NO_DISPLAY;
    return d;
  }();
  return display;
}

EGLContext CreateContext(EGLDisplay d, EGLContext share) {
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // The bound API is per-thread state, and OpenDisplay sets it only on the thread that ran its
  // initialiser. Without this, another thread would create an OpenGL ES context.
  eglBindAPI(EGL_OPENGL_API);
  // No config is needed because the contexts are never bound to a surface.
  return eglCreateContext(d, EGL_NO_CONFIG_KHR, share, attribs);
}

// Owns its context but not the display, which all contexts here share.
class EglShared : public IGlSharedContext {
 public:
  EglShared(EGLDisplay d, EGLContext c) : d_(d), c_(c) {}
  ~EglShared() override {
    // EGL delays destroying a context that is still current, so it is unbound from this thread
    // first.
    if (eglGetCurrentContext() == c_) eglMakeCurrent(d_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(d_, c_);
  }
  bool MakeCurrent() override { return eglMakeCurrent(d_, EGL_NO_SURFACE, EGL_NO_SURFACE, c_); }
  void ReleaseCurrent() override { eglMakeCurrent(d_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

 private:
  EGLDisplay d_;
  EGLContext c_;
};

class EglHeadless : public IGlContextProvider {
 public:
  EglHeadless(EGLDisplay d, EGLContext c) : d_(d), c_(c) {}
  ~EglHeadless() override {
    if (eglGetCurrentContext() == c_) eglMakeCurrent(d_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(d_, c_);
  }
  // With no surface there is no default framebuffer to draw on; rendering must target framebuffer
  // objects.
  bool MakeCurrent() override { return eglMakeCurrent(d_, EGL_NO_SURFACE, EGL_NO_SURFACE, c_); }
  void ReleaseCurrent() override { eglMakeCurrent(d_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
  bool SwapBuffers() override { return false; }
  void SetSwapInterval(int) override {}
  void DrawableSize(int* w, int* h) override {
    if (w) *w = 0;
    if (h) *h = 0;
  }
  std::unique_ptr<IGlSharedContext> CreateSharedContext() override {
    // Passing c_ shares objects such as textures and buffers, but not container objects such as
    // framebuffers and vertex arrays.
    EGLContext c = CreateContext(d_, c_);
    if (c == EGL_NO_CONTEXT) return nullptr;
    return std::make_unique<EglShared>(d_, c);
  }

 private:
  EGLDisplay d_;
  EGLContext c_;
};

}  // namespace

// Returns null if the display or context is unavailable. The new context is not yet current, so
// call MakeCurrent before any GL call.
std::unique_ptr<IGlContextProvider> CreateHeadlessGlContext() {
  EGLDisplay d = OpenDisplay();
  if (d == EGL_NO_DISPLAY) return nullptr;
  EGLContext c = CreateContext(d, EGL_NO_CONTEXT);
  if (c == EGL_NO_CONTEXT) return nullptr;
  return std::make_unique<EglHeadless>(d, c);
}

}  // namespace vp::gfx
