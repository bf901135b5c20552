/*
 * Runs the SDL windows of the GUI thread: events go in, frames come out. Each live window is
 * listed in one table under its SDL id; a pump round drains the event queue, offers each event to
 * the windows until one takes it, then runs each window's posted work and its frame. Input is
 * translated into pointer, key and text calls on the element tree, and a frame renders that tree
 * and hands the pixels to the compositor or to SDL's window surface. The SDL video subsystem is
 * shared by a user count, and other threads reach the loop through a registered wake event.
 */
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/ui/animation.h"
#include "platform/window/window.h"
#include "platform/window/window_manager.h"

namespace vp::window {

namespace {
// The live windows by SDL id. The pointers do not own: the constructor enters a window once it is
// complete, and the destructor takes it out.
std::map<std::uint32_t, AppWindow*>& Windows() {
  static std::map<std::uint32_t, AppWindow*> m;
  return m;
}
// Counts AppWindow objects, those whose creation failed included, because the destructor lowers it
// without asking.
int g_sdlUsers = 0;
bool g_quit = false;
// The SDL event type that wakes the GUI loop, and whether one is queued.
std::atomic<std::uint32_t> g_wakeEvent{0};
std::atomic<bool> g_wakePending{false};
// Widened before the multiplication: in 32 bits the product would wrap after about 4,294,967 ms,
// some 72 minutes of running.
std::uint64_t Us(std::uint32_t ms) { return std::uint64_t(ms) * 1000; }

// Makes a view's dispatcher the thread's for a scope and gives the thread its
// previous one back (nothing for no dispatcher).
class ViewBinding {
 public:
  explicit ViewBinding(Dispatcher* d) : outer_(d ? Dispatcher::ForCurrentThread() : nullptr), bound_(d) {
    if (bound_) bound_->BindToCurrentThread();
  }
  ~ViewBinding() {
    if (bound_ && outer_) outer_->BindToCurrentThread();
  }
  ViewBinding(const ViewBinding&) = delete;
  ViewBinding& operator=(const ViewBinding&) = delete;

 private:
  Dispatcher* outer_;
  Dispatcher* bound_;
};
}  // namespace

// Shows the renderer's current pixels through the compositor's interface. Size, stride and pixels
// are read from the renderer at each call, while the two lists hold what Present last put in them.
class AppWindow::Layer : public IUiLayer {
 public:
  explicit Layer(ui::UIRenderer& r) : r_(r) {}
  int Width() const override { return r_.Width(); }
  int Height() const override { return r_.Height(); }
  int Stride() const override { return r_.Stride(); }
  const std::uint8_t* Pixels() const override { return r_.Pixels(); }
  const std::vector<LayerRect>& DirtyRects() const override { return dirty; }
  const std::vector<LayerBlur>& Blurs() const override { return blurs; }
  std::vector<LayerRect> dirty;
  std::vector<LayerBlur> blurs;

 private:
  // Refers to the window's own renderer_, which is declared before layer_ and therefore outlives
  // it.
  ui::UIRenderer& r_;
};

// A failure leaves window_ null and the reason in error_, and the constructor returns early;
// callers ask Ok(). Such a window never enters the table, so no events or frames reach it.
AppWindow::AppWindow(const std::string& title, int width, int height, WindowOptions opts)
    : layer_(std::make_unique<Layer>(renderer_)) {
  // Pointer events carry the modifier keys held (Shift and Control clicks).
  root_.KeyModifierState = [] { return ModifierKeyState(); };
  // The graphics layer works on EGL; windows on X11 take EGL contexts too, so
  // one thread can move between a window's context and a headless one.
  if (g_sdlUsers == 0) SDL_SetHintWithPriority("SDL_VIDEO_X11_FORCE_EGL", "1", SDL_HINT_DEFAULT);
  if (g_sdlUsers++ == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error_ = SDL_GetError();
    return;
  }
  // One event type serves all windows, so it is registered once. When SDL has no type left,
  // g_wakeEvent stays 0 and WakeUp does nothing; the loop then notices posted work only when its
  // wait ends.
  if (!g_wakeEvent.load()) {
    const Uint32 type = SDL_RegisterEvents(1);
    if (type != static_cast<Uint32>(-1)) g_wakeEvent = type;
  }
  // Work posted from other threads wakes the GUI loop's wait.
  dispatcher_.SetWakeHandler(&AppWindow::WakeUp);
  Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
  if (opts.OpenGL) flags |= SDL_WINDOW_OPENGL;
  if (opts.Resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (opts.Hidden) flags |= SDL_WINDOW_HIDDEN;
  // SDL reads these attributes when it creates the window and its context, so they have to be set
  // before SDL_CreateWindow.
  if (opts.OpenGL) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The window's own pass draws flat layers only (the 3D engine renders
    // into targets of its own): its surface needs no depth or stencil buffer.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  }
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
  if (!window_ && opts.OpenGL) {
    // No GL here: the UI layer still shows through the window surface.
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               flags & ~Uint32(SDL_WINDOW_OPENGL));
  }
  if (!window_) {
    error_ = SDL_GetError();
    return;
  }
  // The window is asked rather than opts, because the fallback above may have made it without
  // OpenGL. gl_ also stays null when the context cannot be created.
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_OPENGL) gl_ = SDL_GL_CreateContext(window_);
  SDL_GetWindowSize(window_, &width_, &height_);
  // The display's values at the start (nothing is raised yet).
  CheckDisplayDensity();
  CheckCompositionScale();
  visible_ = (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0;
  visibleReported_ = visible_;
  Windows()[SDL_GetWindowID(window_)] = this;
  root_.SetSize({double(width_), double(height_)});
  renderer_.Resize(width_, height_);
}

// The table entry goes first, while the window can still tell its id; then the context, then the
// window it belongs to. The last user shuts the video subsystem down.
AppWindow::~AppWindow() {
  if (window_) {
    Windows().erase(SDL_GetWindowID(window_));
    if (gl_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(gl_));
    SDL_DestroyWindow(window_);
  }
  if (--g_sdlUsers == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::uint32_t AppWindow::Id() const { return window_ ? SDL_GetWindowID(window_) : 0; }
void AppWindow::SetTitle(const std::string& t) {
  if (window_) SDL_SetWindowTitle(window_, t.c_str());
}
void AppWindow::SetMinSize(int w, int h) {
  if (window_) SDL_SetWindowMinimumSize(window_, w, h);
}
namespace {
struct FrameSize {
  int top = 0, left = 0, bottom = 0, right = 0;
};
FrameSize FrameOf(SDL_Window* w) {
  FrameSize f;
  // Not every window system tells it; no frame is then assumed.
  if (SDL_GetWindowBordersSize(w, &f.top, &f.left, &f.bottom, &f.right) != 0) f = {};
  return f;
}
}  // namespace

// On false, *area is left as it was. Resize then applies no limits and does not move the window.
bool AppWindow::WorkArea(ScreenRect* area) const {
  if (!window_) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "offscreen") == 0) return false;
  const int display = SDL_GetWindowDisplayIndex(window_);
  SDL_Rect r;
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
  *area = {r.x, r.y, r.w, r.h};
  return true;
}

// SDL's position is that of the client area, so the frame is added outwards. A 640x480 client at
// 100,100 with a frame of 30 on top and 1 on the other sides gives 99,70 and 642x511.
ScreenRect AppWindow::FrameBounds() const {
  if (!window_) return {};
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  const FrameSize f = FrameOf(window_);
  return {x - f.left, y - f.top, width_ + f.left + f.right, height_ + f.top + f.bottom};
}

// The size asked for is the client area's, but the fit is judged with the frame added. After the
// request the size is read back from SDL, and only an exact match returns true; width_ and height_
// hold what was read in either case.
bool AppWindow::Resize(int w, int h) {
  if (!window_ || w <= 0 || h <= 0) return false;
  ScreenRect area;
  const bool onScreen = WorkArea(&area);
  const FrameSize f = FrameOf(window_);
  if (onScreen && (w + f.left + f.right > area.width || h + f.top + f.bottom > area.height)) return false;
  SDL_SetWindowSize(window_, w, h);
  SDL_GetWindowSize(window_, &width_, &height_);
  sizeChanged_ = true;
  if (onScreen) {
    // The window grows from its corner: what would pass the work area's edges moves back in.
    const ScreenRect b = FrameBounds();
    // With a work area from 0 to 1920, a frame 800 wide at x 1500 moves to 1120. The outer max
    // lets the left and top edges win if the frame is still larger than the area.
    const int x = std::max(area.x, std::min(b.x, area.x + area.width - b.width));
    const int y = std::max(area.y, std::min(b.y, area.y + area.height - b.height));
    // The clamped corner is the frame's; adding the frame's left and top turns it back into the
    // client position SDL expects.
    if (x != b.x || y != b.y) SDL_SetWindowPosition(window_, x + f.left, y + f.top);
  }
  return width_ == w && height_ == h;
}
// Two routes lead to full screen: the window manager's, and the window covering its display by
// itself when no manager would act. coversScreen_ remembers the second, so that leaving undoes
// what entering did. Asking for the state the window already has returns true and leaves the saved
// place alone.
bool AppWindow::SetFullScreen(bool on) {
  if (!window_) return false;
  if (on == IsFullScreen()) return true;
  const bool managed = WindowManagerRuns(window_);
  if (on) {
    // The place and size full screen gives back.
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    // Saved before anything changes, since both leaving full screen and the check in
    // ReportFullScreen compare with or go back to these values.
    windowed_.width = width_;
    windowed_.height = height_;
    SDL_Rect r{};
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (!managed && display >= 0 && SDL_GetDisplayBounds(display, &r) == 0 && r.w > 0 && r.h > 0) {
      // Nothing would carry the request out: the window covers the screen itself.
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, r.x, r.y);
      SDL_SetWindowSize(window_, r.w, r.h);
      coversScreen_ = true;
    } else if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
      return false;
    }
  } else {
    if (coversScreen_) {
      // The window gives itself its place back (the window manager's full
      // screen is undone by the window manager).
      coversScreen_ = false;
      SDL_SetWindowBordered(window_, SDL_TRUE);
      if (windowed_.width > 0 && windowed_.height > 0) {
        SDL_SetWindowSize(window_, windowed_.width, windowed_.height);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
      }
    } else if (SDL_SetWindowFullscreen(window_, 0) != 0) {
      return false;
    }
  }
  SDL_GetWindowSize(window_, &width_, &height_);
  sizeChanged_ = true;
  // A window manager carries the change out after the call returns: the place
  // and size it ends in are told once its configure events have come.
  fullScreenReport_ = on ? 1 : 0;
  // On leaving, coversScreen_ has already been cleared above, so the missing window manager is
  // what marks the change as the window's own.
  fullScreenByItself_ = coversScreen_ || !managed;
  fullScreenReportBy_ = SDL_GetTicks64() + 1000;
  ReportFullScreen();
  return IsFullScreen() == on;
}
// Called right after the change, on size and move events, and in each frame. It returns without a
// word until the place and size match the target, then traces once and sets fullScreenReport_ to
// -1, which makes later calls do nothing.
void AppWindow::ReportFullScreen() {
  if (fullScreenReport_ < 0 || !window_) return;
  const bool on = fullScreenReport_ == 1;
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  bool settled = true;
  if (on) {
    SDL_Rect r{};
    const int display = SDL_GetWindowDisplayIndex(window_);
    // Without a display to compare with, the change counts as settled, as it does further down
    // when no windowed size was saved.
    settled = display < 0 || SDL_GetDisplayBounds(display, &r) != 0 || (width_ == r.w && height_ == r.h);
  } else if (windowed_.width > 0 && windowed_.height > 0) {
    settled = width_ == windowed_.width && height_ == windowed_.height && x == windowed_.x && y == windowed_.y;
  }
  // A change the window made itself is done when the call returns.
  if (!settled && !fullScreenByItself_ && SDL_GetTicks64() < fullScreenReportBy_) return;
  fullScreenReport_ = -1;
  TraceF("window: full screen %s (%s): %dx%d at %d,%d; windowed %dx%d at %d,%d", on ? "on" : "off",
         fullScreenByItself_ ? "by itself" : "by the window manager", width_, height_, x, y,
         windowed_.width, windowed_.height, windowed_.x, windowed_.y);
}
bool AppWindow::IsFullScreen() const {
  // SDL's desktop full-screen value contains the plain full-screen bit, so the test holds for
  // either mode.
  return window_ && (coversScreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0);
}
bool AppWindow::SetCompactOverlay(bool on, int w, int h) {
  // Asking for the present state changes nothing and succeeds as long as there is a window; this
  // also keeps a second "on" from overwriting the saved size with the overlay's.
  if (!window_ || on == compact_) return window_ != nullptr;
  if (on) {
    if (IsFullScreen()) SetFullScreen(false);
    savedW_ = width_, savedH_ = height_;
    SDL_SetWindowAlwaysOnTop(window_, SDL_TRUE);
    Resize(w, h);
  } else {
    SDL_SetWindowAlwaysOnTop(window_, SDL_FALSE);
    Resize(savedW_, savedH_);
  }
  compact_ = on;
  return true;
}
void AppWindow::Show() {
  if (window_) SDL_ShowWindow(window_);
}
void AppWindow::Hide() {
  if (window_) SDL_HideWindow(window_);
}
void AppWindow::Raise() {
  if (!window_) return;
  // minimized_ follows the window events, so a minimise whose event has not been handled yet is
  // not seen here.
  if (minimized_) SDL_RestoreWindow(window_);
  SDL_RaiseWindow(window_);
}
void AppWindow::Minimize() {
  if (window_) SDL_MinimizeWindow(window_);
}
void AppWindow::Position(int* x, int* y) const {
  *x = *y = 0;
  if (window_) SDL_GetWindowPosition(window_, x, y);
}
void AppWindow::SetPosition(int x, int y) {
  if (window_) SDL_SetWindowPosition(window_, x, y);
}
void AppWindow::SetCursorVisible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
void AppWindow::SetScreenSaverInhibited(bool inhibit) {
  if (inhibit)
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
}

namespace {
// Each KMOD mask covers the left and the right key, so either one sets the bit.
unsigned Mods() {
  SDL_Keymod m = SDL_GetModState();
  unsigned r = ui::VKM_None;
  if (m & KMOD_CTRL) r |= ui::VKM_Control;
  if (m & KMOD_SHIFT) r |= ui::VKM_Shift;
  if (m & KMOD_ALT) r |= ui::VKM_Menu;
  if (m & KMOD_GUI) r |= ui::VKM_Windows;
  return r;
}
}  // namespace

unsigned ModifierKeyState() { return Mods(); }

// Letters, digits and function keys are runs of consecutive codes in both sets, so an offset
// carries over: SDLK_KP_3 gives NumberPad0 + 1 + 2. A key without a counterpart gives None, which
// HandleEvent swallows without telling the element tree.
ui::VirtualKey VirtualKeyFromSdl(int k) {
  using ui::VirtualKey;
  if (k >= SDLK_a && k <= SDLK_z) return VirtualKey(int(VirtualKey::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return VirtualKey(int(VirtualKey::Number0) + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return VirtualKey(int(VirtualKey::F1) + (k - SDLK_F1));
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return VirtualKey(int(VirtualKey::NumberPad0) + 1 + (k - SDLK_KP_1));
  switch (k) {
    // In SDL's numbering keypad 0 follows keypad 9, so it falls outside the run above and needs
    // its own case.
    case SDLK_KP_0: return VirtualKey::NumberPad0;
    case SDLK_BACKSPACE: return VirtualKey::Back;
    case SDLK_TAB: return VirtualKey::Tab;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VirtualKey::Enter;
    case SDLK_ESCAPE: return VirtualKey::Escape;
    case SDLK_SPACE: return VirtualKey::Space;
    case SDLK_PAGEUP: return VirtualKey::PageUp;
    case SDLK_PAGEDOWN: return VirtualKey::PageDown;
    case SDLK_END: return VirtualKey::End;
    case SDLK_HOME: return VirtualKey::Home;
    case SDLK_LEFT: return VirtualKey::Left;
    case SDLK_UP: return VirtualKey::Up;
    case SDLK_RIGHT: return VirtualKey::Right;
    case SDLK_DOWN: return VirtualKey::Down;
    case SDLK_INSERT: return VirtualKey::Insert;
    case SDLK_DELETE: return VirtualKey::Delete;
    case SDLK_LSHIFT: return VirtualKey::LeftShift;
    case SDLK_RSHIFT: return VirtualKey::RightShift;
    case SDLK_LCTRL: return VirtualKey::LeftControl;
    case SDLK_RCTRL: return VirtualKey::RightControl;
    case SDLK_LALT: return VirtualKey::LeftMenu;
    case SDLK_RALT: return VirtualKey::RightMenu;
    case SDLK_LGUI: return VirtualKey::LeftWindows;
    case SDLK_PAUSE: return VirtualKey::Pause;
    case SDLK_CAPSLOCK: return VirtualKey::CapitalLock;
    case SDLK_KP_MULTIPLY: return VirtualKey::Multiply;
    case SDLK_KP_PLUS: return VirtualKey::Add;
    case SDLK_KP_MINUS: return VirtualKey::Subtract;
    case SDLK_KP_DIVIDE: return VirtualKey::Divide;
    case SDLK_KP_PERIOD: return VirtualKey::Decimal;
    case SDLK_PLUS: case SDLK_EQUALS: return VirtualKey::OemPlus;
    case SDLK_MINUS: return VirtualKey::OemMinus;
    case SDLK_COMMA: return VirtualKey::OemComma;
    case SDLK_PERIOD: return VirtualKey::OemPeriod;
    case SDLK_AC_BACK: return VirtualKey::GoBack;
    case SDLK_AUDIOMUTE: return VirtualKey::VolumeMute;
    case SDLK_VOLUMEDOWN: return VirtualKey::VolumeDown;
    case SDLK_VOLUMEUP: return VirtualKey::VolumeUp;
    case SDLK_AUDIONEXT: return VirtualKey::MediaNext;
    case SDLK_AUDIOPREV: return VirtualKey::MediaPrevious;
    case SDLK_AUDIOSTOP: return VirtualKey::MediaStop;
    case SDLK_AUDIOPLAY: return VirtualKey::MediaPlayPause;
    default: return VirtualKey::None;
  }
}

// A display that gives no usable value counts as 96; the negated comparison also catches NaN. The
// new value is stored before the handler runs, so LogicalDpi() already agrees with the argument.
void AppWindow::CheckDisplayDensity() {
  const int display = SDL_GetWindowDisplayIndex(window_);
  float hdpi = 0;
  if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) != 0 || !(hdpi > 0)) hdpi = 96.0f;
  if (hdpi == dpi_) return;
  dpi_ = hdpi;
  if (DpiChanged) DpiChanged(dpi_);
}

// With a GL context, a window of 800 units drawn with 1600 pixels has scale 2; without one the
// scale is 1. When either size is zero or less the last scale is kept, which also avoids dividing
// by zero.
void AppWindow::CheckCompositionScale() {
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (gl_)
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
  else
    dw = w, dh = h;
  if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
  const float sx = static_cast<float>(dw) / static_cast<float>(w), sy = static_cast<float>(dh) / static_cast<float>(h);
  if (sx == scaleX_ && sy == scaleY_) return;
  scaleX_ = sx;
  scaleY_ = sy;
  if (CompositionScaleChanged) CompositionScaleChanged(sx, sy);
}

// True ends the event's round in PumpAll, so a window claims only events that carry its own id.
// Touch events are claimed by focus instead, and display events return false so that the next
// window sees them too.
bool AppWindow::HandleEvent(const SDL_Event& e) {
  if (!window_) return false;
  std::uint32_t id = Id();
  // The mouse always goes by pointer id 1, and touches start at 2, so the element tree can tell
  // them apart.
  auto point = [](double x, double y, std::uint32_t ts, std::uint32_t pid, ui::PointerDeviceType kind) {
    ui::PointerPoint p;
    p.Position = {x, y};
    p.Timestamp = Us(ts);
    p.PointerId = pid;
    p.PointerDeviceType = kind;
    return p;
  };
  switch (e.type) {
    case SDL_DISPLAYEVENT:
      // Every window hears of its displays (the event is not handled for one window only).
      if (e.display.event == SDL_DISPLAYEVENT_ORIENTATION) {
        if (static_cast<int>(e.display.display) == SDL_GetWindowDisplayIndex(window_) && OrientationChanged)
          OrientationChanged(e.display.data1);
      } else if (e.display.event == SDL_DISPLAYEVENT_CONNECTED || e.display.event == SDL_DISPLAYEVENT_DISCONNECTED) {
        if (DisplayContentsInvalidated) DisplayContentsInvalidated();
        CheckDisplayDensity();
      }
      return false;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != id) return false;
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // The new size is only noted here; the renderer, the root and the compositor get it in the
        // next Frame, so several size events in one round cost one resize.
        width_ = e.window.data1;
        height_ = e.window.data2;
        sizeChanged_ = true;
        CheckCompositionScale();
        ReportFullScreen();
      } else if (e.window.event == SDL_WINDOWEVENT_MOVED) {
        ReportFullScreen();
      } else if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
        CheckDisplayDensity();
        CheckCompositionScale();
      } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        closeRequested_ = true;
        if (StateChanged) StateChanged(WindowState::CloseRequested);
      } else if (e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_HIDDEN ||
                 e.window.event == SDL_WINDOWEVENT_MINIMIZED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
                 e.window.event == SDL_WINDOWEVENT_MAXIMIZED) {
        WindowState st = WindowState::Shown;
        switch (e.window.event) {
          // A window shown while still minimised stays invisible until it is restored.
          case SDL_WINDOWEVENT_SHOWN: visible_ = !minimized_, st = WindowState::Shown; break;
          // Such a late event is claimed but raises nothing, and visible_ keeps its value.
          case SDL_WINDOWEVENT_HIDDEN:
            // A hidden event can trail a show that followed it: the window's flags tell.
            if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN)) return true;
            visible_ = false, st = WindowState::Hidden;
            break;
          case SDL_WINDOWEVENT_MINIMIZED: visible_ = false, minimized_ = true, st = WindowState::Minimized; break;
          // Restored and maximised both end up here, and both are reported as Restored.
          default: visible_ = true, minimized_ = false, st = WindowState::Restored; break;
        }
        if (st != WindowState::Hidden && st != WindowState::Minimized) root_.InvalidateAll();
        if (StateChanged) StateChanged(st);
        // Compared with the last value told, so a minimise followed by a hide raises
        // VisibilityChanged once, though StateChanged twice. The constructor fills both flags
        // alike, so the first shown event of a window made visible raises no change.
        if (visible_ != visibleReported_) {
          visibleReported_ = visible_;
          if (VisibilityChanged) VisibilityChanged(visible_);
        }
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        if (ActivationChanged) ActivationChanged(e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
      } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
        root_.PointerLeaveView(1);
      } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
        root_.InvalidateAll();
      }
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.windowID != id) return false;
      if (e.button.which == SDL_TOUCH_MOUSEID) return true;  // the touch events carry these
      auto p = point(e.button.x, e.button.y, e.button.timestamp, 1, ui::PointerDeviceType::Mouse);
      Uint32 st = SDL_GetMouseState(nullptr, nullptr);
      p.Properties.IsLeftButtonPressed = st & SDL_BUTTON_LMASK;
      p.Properties.IsRightButtonPressed = st & SDL_BUTTON_RMASK;
      p.Properties.IsMiddleButtonPressed = st & SDL_BUTTON_MMASK;
      // The state read above is SDL's present one, not that of the moment of the event: the button
      // may be up again, or the event may have been pushed into the queue without a real press.
      // The pressed button is therefore set from the event itself.
      if (e.type == SDL_MOUSEBUTTONDOWN) {
        if (e.button.button == SDL_BUTTON_LEFT) p.Properties.IsLeftButtonPressed = true;
        if (e.button.button == SDL_BUTTON_RIGHT) p.Properties.IsRightButtonPressed = true;
        if (e.button.button == SDL_BUTTON_MIDDLE) p.Properties.IsMiddleButtonPressed = true;
        p.IsInContact = true;
        root_.PointerDown(p);
      } else {
        root_.PointerUp(p);
      }
      return true;
    }
    case SDL_MOUSEMOTION: {
      if (e.motion.windowID != id) return false;
      if (e.motion.which == SDL_TOUCH_MOUSEID) return true;
      auto p = point(e.motion.x, e.motion.y, e.motion.timestamp, 1, ui::PointerDeviceType::Mouse);
      p.Properties.IsLeftButtonPressed = e.motion.state & SDL_BUTTON_LMASK;
      p.Properties.IsRightButtonPressed = e.motion.state & SDL_BUTTON_RMASK;
      root_.PointerMove(p);
      return true;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.windowID != id) return false;
      // The pointer's place when the wheel turned (SDL 2.26 carries it in the event).
      auto p = point(e.wheel.mouseX, e.wheel.mouseY, e.wheel.timestamp, 1, ui::PointerDeviceType::Mouse);
      int dir = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      if (e.wheel.y != 0) {
        // Two notches give 240, or -240 when SDL marks the direction as flipped.
        p.Properties.MouseWheelDelta = e.wheel.y * 120 * dir;
        root_.PointerWheel(p);
      }
      // The vertical turn is sent first because the same point is reused: once marked horizontal
      // it stays so. An event with both axes makes two calls.
      if (e.wheel.x != 0) {
        p.Properties.MouseWheelDelta = e.wheel.x * 120 * dir;
        p.Properties.IsHorizontalMouseWheel = true;
        root_.PointerWheel(p);
      }
      return true;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      // Touch positions are normalised to the window; ids above the mouse's.
      if (SDL_GetMouseFocus() != window_ && SDL_GetKeyboardFocus() != window_) return false;
      // A touch at 0.5 across a window 800 wide lands at x 400. The pointer id uses the low 16
      // bits of the finger id, so it lies between 2 and 65537.
      auto p = point(e.tfinger.x * width_, e.tfinger.y * height_, e.tfinger.timestamp,
                     std::uint32_t(2 + (e.tfinger.fingerId & 0xffff)), ui::PointerDeviceType::Touch);
      p.Properties.IsLeftButtonPressed = e.type != SDL_FINGERUP;
      p.IsInContact = p.Properties.IsLeftButtonPressed;
      if (e.type == SDL_FINGERDOWN)
        root_.PointerDown(p);
      else if (e.type == SDL_FINGERUP)
        root_.PointerUp(p);
      else
        root_.PointerMove(p);
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (e.key.windowID != id) return false;
      auto vk = VirtualKeyFromSdl(e.key.keysym.sym);
      if (vk == ui::VirtualKey::None) return true;
      if (e.type == SDL_KEYDOWN)
        root_.KeyDown(vk, Mods(), e.key.repeat != 0);
      else
        root_.KeyUp(vk, Mods());
      return true;
    }
    case SDL_TEXTINPUT:
      if (e.text.windowID != id) return false;
      root_.TextInput(Utf8ToWide(e.text.text));
      return true;
    case SDL_DROPFILE: {
      if (e.drop.windowID != id) return false;
      int mx, my;
      SDL_GetMouseState(&mx, &my);
      // SDL passes ownership of the path with the event, so it is freed here after the call that
      // uses it.
      if (e.drop.file) {
        root_.DropFiles({double(mx), double(my)}, {std::filesystem::path(e.drop.file)});
        SDL_free(e.drop.file);
      }
      return true;
    }
    default:
      return false;
  }
}

// Animations advance first and a new size is applied before rendering, so both show in this frame.
// Without damage, and without a compositor that wants a frame, nothing is presented.
void AppWindow::Frame() {
  if (!window_) return;
  ui::Storyboard::TickAll();
  ReportFullScreen();
  if (sizeChanged_) {
    sizeChanged_ = false;
    int pw = width_, ph = height_;
    renderer_.Resize(pw, ph);
    root_.SetSize({double(pw), double(ph)});
    if (compositor_) compositor_->Resize(pw, ph);
  }
  auto dirty = renderer_.Render(root_);
  if (!dirty.empty() || (compositor_ && compositor_->NeedsFrame())) Present(dirty);
}

// Refills the layer's lists, then takes one of two routes: the compositor draws and swaps, or the
// changed rectangles are copied to SDL's window surface.
void AppWindow::Present(const std::vector<ui::PixelRect>& dirty) {
  layer_->dirty.clear();
  for (auto& d : dirty) layer_->dirty.push_back({d.X, d.Y, d.Width, d.Height});
  layer_->blurs.clear();
  // Edges are rounded outwards and then cut to the layer: a region from 10.4 to 20.2 becomes 10 to
  // 21, a width of 11. Regions left without any area are dropped.
  for (const auto& b : root_.BackdropRegions()) {
    // Whole pixels inside the layer.
    const int x0 = std::max(0, static_cast<int>(std::floor(b.Bounds.X)));
    const int y0 = std::max(0, static_cast<int>(std::floor(b.Bounds.Y)));
    const int x1 = std::min(renderer_.Width(), static_cast<int>(std::ceil(b.Bounds.Right())));
    const int y1 = std::min(renderer_.Height(), static_cast<int>(std::ceil(b.Bounds.Bottom())));
    if (x1 > x0 && y1 > y0)
      layer_->blurs.push_back(
          {x0, y0, x1 - x0, y1 - y0, static_cast<float>(b.BlurAmount), static_cast<float>(b.Opacity)});
  }
  if (compositor_) {
    compositor_->Compose(*layer_);
    return;
  }
  // Fetched anew each time, because SDL invalidates the window surface when the window is resized.
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (!s) return;
  // Wraps the renderer's pixels without copying them; they are only read, which the const_cast
  // hides. ARGB8888 names the order within a 32-bit word, which on a little-endian machine is B,
  // G, R, A in memory.
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(renderer_.Pixels()),
                                                        renderer_.Width(), renderer_.Height(), 32,
                                                        renderer_.Stride(), SDL_PIXELFORMAT_ARGB8888);
  if (!src) return;
  // A surface with alpha blends by default, which would mix the new pixels with the old frame;
  // here they have to replace it.
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
  std::vector<SDL_Rect> rects;
  for (auto& d : dirty) {
    SDL_Rect r{d.X, d.Y, d.Width, d.Height};
    // The blit writes the clipped destination back into r, so the list passed to the update holds
    // what was really copied.
    SDL_BlitSurface(src, &r, s, &r);
    rects.push_back(r);
  }
  SDL_FreeSurface(src);
  if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window_, rects.data(), int(rects.size()));
}

void AppWindow::PumpAll() {
  // Wake-ups from now on push a new event; the queued ones are read below.
  g_wakePending = false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (g_wakeEvent.load() && e.type == g_wakeEvent.load()) continue;
    if (e.type == SDL_QUIT) {  // the last window closed, or SIGINT/SIGTERM
      g_quit = true;
      // Sets the flag directly, so StateChanged is not raised for these requests.
      for (auto& [id, w] : Windows()) w->closeRequested_ = true;
    }
    for (auto& [id, w] : Windows()) {
      // Bound for one window's turn only, so that each handler finds its own view's dispatcher.
      ViewBinding bound(w->eventDispatcher_);
      if (w->HandleEvent(e)) break;
    }
    if (e.type == SDL_DROPFILE && e.drop.file && Windows().empty()) SDL_free(e.drop.file);
  }
  // Iterating over a copy means that a window made by posted work or by a frame gets its first
  // frame in the next round.
  auto copy = Windows();
  for (auto& [id, w] : copy) {
    // Posted work runs before the frame, so what it changes is drawn in the same round.
    w->dispatcher_.ProcessPending();
    ViewBinding bound(w->eventDispatcher_);
    w->Frame();
  }
}

void AppWindow::WaitForEvents(int ms) { SDL_WaitEventTimeout(nullptr, ms); }

void AppWindow::WakeUp() {
  const Uint32 type = g_wakeEvent.load();
  // The exchange lets only the first caller push until PumpAll clears the flag, so a burst of
  // posts leaves one event in the queue.
  if (!type || g_wakePending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  // After a failed push the flag is taken back; otherwise no later call would try again.
  if (SDL_PushEvent(&e) != 1) g_wakePending = false;
}

// Sleeps for the shortest of three times: the thread's next due work, 16 ms while storyboards run,
// and maxMs, where a negative value counts as 0.
void AppWindow::WaitForWork(int maxMs) {
  using namespace std::chrono;
  Duration wait = Dispatcher::TimeToNextWorkOfThread(std::this_thread::get_id());
  if (ui::Storyboard::RunningCount()) wait = std::min<Duration>(wait, milliseconds(16));
  wait = std::min<Duration>(wait, milliseconds(std::max(0, maxMs)));
  // Rounded up, so that a timer is due when the wait ends.
  const auto ms = duration_cast<milliseconds>(wait + milliseconds(1) - nanoseconds(1)).count();
  // A wait of 2.3 ms has become 3 here, one of exactly 2 ms is still 2, and zero means work is due
  // already.
  if (ms <= 0) return;
  SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
}

bool AppWindow::QuitRequested() { return g_quit; }

// Counts live windows only, so the numbers shift: once the first of three is destroyed, 1 means
// the second one made. Zero finds no window.
std::uint32_t AppWindow::NthWindowId(int n) {
  // SDL hands out growing ids, so the map's order is the order of making.
  for (const auto& [id, w] : Windows())
    if (--n == 0) return id;
  return 0;
}

// Each round serves every live window, but only this window's close request ends the loop.
void AppWindow::RunUntilClosed() {
  dispatcher_.BindToCurrentThread();
  SDL_StartTextInput();
  // While animations run, frames come at about 60 a second (each one renders the
  // UI); otherwise the loop only looks for events and posted work.
  constexpr Uint32 kAnimationFrameMs = 16;
  while (!closeRequested_) {
    const Uint32 start = SDL_GetTicks();
    PumpAll();
    if (!ui::Storyboard::RunningCount()) {
      SDL_Delay(8);
      continue;
    }
    const Uint32 spent = SDL_GetTicks() - start;
    // A round that took 5 ms is followed by a sleep of 11, one of 20 ms by a sleep of 1. The
    // comparison comes first because the unsigned difference would wrap to a huge delay.
    SDL_Delay(spent >= kAnimationFrameMs ? 1 : kAnimationFrameMs - spent);
  }
}

}  // namespace vp::window
