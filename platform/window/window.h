// SDL2 windows, one per application view, each with its Dispatcher and its
// element tree. All windows are pumped on the GUI thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/dispatcher.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/root.h"
#include "platform/window/ui_layer.h"

struct SDL_Window;
union SDL_Event;

namespace vp::window {

struct WindowOptions {
  bool OpenGL = true;  // create the window with a GL context (for the compositor)
  bool Resizable = true;
  bool Hidden = false;
};

// A rectangle of the screen, in the window system's coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// What happened to a window as a whole (from its SDL window events).
enum class WindowState { Shown, Hidden, Minimized, Restored, CloseRequested };

class AppWindow {
 public:
  AppWindow(const std::string& title, int width, int height, WindowOptions opts = {});
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  bool Ok() const { return window_ != nullptr; }
  const std::string& Error() const { return error_; }
  std::uint32_t Id() const;
  SDL_Window* Handle() const { return window_; }
  // The GL context of the window (nullptr without OpenGL); the compositor makes it current.
  void* GLContext() const { return gl_; }

  Dispatcher& GetDispatcher() { return dispatcher_; }
  // The dispatcher that is the thread's while this window's events and frames
  // are handled (null: the window's own, or whichever the thread has): a view
  // whose work runs on a dispatcher of its own sets it, so that its handlers
  // find their view's dispatcher as the current one.
  void SetEventDispatcher(Dispatcher* d) { eventDispatcher_ = d; }
  ui::UIRoot& Root() { return root_; }
  ui::UIRenderer& Renderer() { return renderer_; }
  void SetCompositor(IWindowCompositor* c) { compositor_ = c; }

  void SetTitle(const std::string& t);
  void SetMinSize(int w, int h);
  // True when the window took the size (the system or the minimum size may refuse it).
  // A size whose frame does not fit the work area is refused; a granted size that
  // would reach beyond the work area moves the window back inside it.
  bool Resize(int w, int h);
  // The usable part of the screen the window is on (without the desktop's panels).
  // False when there is no screen to say it (the offscreen driver's display is a stand-in).
  bool WorkArea(ScreenRect* area) const;
  // The window's outer bounds: its client area with the frame the window system adds.
  ScreenRect FrameBounds() const;
  int Width() const { return width_; }
  int Height() const { return height_; }
  // False when the system refused the change.
  bool SetFullScreen(bool on);
  bool IsFullScreen() const;
  // Always on top with the requested size (restores the previous size when leaving).
  bool SetCompactOverlay(bool on, int w = 480, int h = 270);
  bool IsCompactOverlay() const { return compact_; }
  void SetCursorVisible(bool visible);
  void SetScreenSaverInhibited(bool inhibit);

  // Maps one SDL event of this window onto the element tree. False when it was not for this window.
  bool HandleEvent(const SDL_Event& e);
  // Storyboards, layout, drawing and presenting of one frame.
  void Frame();
  bool CloseRequested() const { return closeRequested_; }
  // Forgets a close request (the window was hidden instead of closed).
  void ClearCloseRequest() { closeRequested_ = false; }

  void Show();
  void Hide();
  // Brings the window to the front and gives it the input focus.
  void Raise();
  void Minimize();
  // Shown and not minimised, as the window events last said.
  bool IsVisible() const { return visible_; }
  void Position(int* x, int* y) const;
  void SetPosition(int x, int y);

  // Raised on the GUI thread from HandleEvent, for this window's state changes.
  // A handler must not destroy the window.
  std::function<void(WindowState)> StateChanged;
  // Raised from HandleEvent when the window gains (true) or loses (false) the input focus.
  std::function<void(bool active)> ActivationChanged;
  // Raised from HandleEvent when the window becomes visible (shown, restored) or
  // stops being visible (hidden, minimised); only on a change.
  std::function<void(bool visible)> VisibilityChanged;
  // Raised from HandleEvent when the window's display changes: it moved to a
  // display of another density (its logical DPI); the ratio of drawn pixels to
  // window units changed (composition scale); the display it is on turned (the
  // display-orientation number: 0 unknown, 1 landscape, 2 landscape flipped,
  // 3 portrait, 4 portrait flipped); a display came or went (what is drawn may
  // need a device check).
  std::function<void(float logicalDpi)> DpiChanged;
  std::function<void(float scaleX, float scaleY)> CompositionScaleChanged;
  std::function<void(int orientation)> OrientationChanged;
  std::function<void()> DisplayContentsInvalidated;
  // The density of the display the window is on (96 when the system does not say).
  float LogicalDpi() const { return dpi_; }

  // Pumps SDL events, this window's dispatcher and frames until the window is closed.
  void RunUntilClosed();
  // One round of the GUI loop for every live window: SDL events, dispatchers, frames.
  static void PumpAll();
  // Waits up to ms milliseconds for the next SDL event (it stays queued).
  static void WaitForEvents(int ms);
  // Waits for the next SDL event, a wake-up, or the next due work of the
  // calling thread's dispatchers, at most maxMs milliseconds (at most one
  // animation frame while storyboards run). The GUI loop's sleep: with nothing
  // to do the thread is not woken.
  static void WaitForWork(int maxMs);
  // Wakes the GUI thread from WaitForEvents / WaitForWork (any thread; wake-ups
  // that come before the thread looks again count once).
  static void WakeUp();
  // An SDL_QUIT came (a signal, or the system asked every window to close).
  static bool QuitRequested();
  // The SDL id of the Nth live window in the order they were made (1: the
  // first); 0 when there are fewer.
  static std::uint32_t NthWindowId(int n);

 private:
  class Layer;
  void Present(const std::vector<ui::PixelRect>& dirty);
  SDL_Window* window_ = nullptr;
  void* gl_ = nullptr;
  std::string error_;
  int width_ = 0, height_ = 0;
  int savedW_ = 0, savedH_ = 0;
  ScreenRect windowed_;         // place and size before full screen
  bool coversScreen_ = false;   // full screen made by the window itself (no window manager)
  // The full-screen change still to be told (1 on, 0 off, -1 none), whether
  // the window made it itself (no window manager), and the tick by which it is
  // told however far the window manager has got.
  int fullScreenReport_ = -1;
  bool fullScreenByItself_ = false;
  std::uint64_t fullScreenReportBy_ = 0;
  void ReportFullScreen();
  bool compact_ = false, closeRequested_ = false, sizeChanged_ = true;
  bool visible_ = false, minimized_ = false;
  bool visibleReported_ = false;
  float dpi_ = 96.0f, scaleX_ = 1.0f, scaleY_ = 1.0f;
  // Reads the display's density and the drawn-pixel ratio again; raises what changed.
  void CheckDisplayDensity();
  void CheckCompositionScale();
  Dispatcher dispatcher_;
  ui::UIRoot root_;
  ui::UIRenderer renderer_;
  IWindowCompositor* compositor_ = nullptr;
  Dispatcher* eventDispatcher_ = nullptr;
  std::unique_ptr<Layer> layer_;
};

// Windows virtual-key code of an SDL key.
ui::VirtualKey VirtualKeyFromSdl(int sdlKeycode);
// The modifier keys held now (ui::VirtualKeyModifiers bits), as the keyboard state says.
unsigned ModifierKeyState();

}  // namespace vp::window
