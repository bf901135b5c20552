/*
 * Decides whether full-screen requests can be left to the window system, by looking for the
 * property with which an EWMH window manager announces itself on the X root window; outside X11
 * the answer is yes.
 */
#include "platform/window/window_manager.h"

#include <SDL.h>
#include <SDL_syswm.h>
#ifdef VP_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace vp::window {

bool WindowManagerRuns(SDL_Window* w) {
#ifdef VP_HAVE_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* d = info.info.x11.display;
  // An EWMH window manager names its check window on the root window.
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  // The lookup does not create the atom, so None means that no client of this X server has named
  // it yet.
  if (check == None) return false;
  XWindowAttributes attrs;
  const Window root = XGetWindowAttributes(d, info.info.x11.window, &attrs) ? attrs.root : DefaultRootWindow(d);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool named = XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                         Success &&
                     type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return named;
#else
  (void)w;
  return true;
#endif
}

}  // namespace vp::window
