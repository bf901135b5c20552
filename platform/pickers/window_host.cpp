/*
 * Connects an application window to the pickers: its dispatcher is the key under which its root
 * and its parent-window text are registered, and the same key removes them again.
 */
#include "platform/pickers/window_host.h"

#include <cstdio>

#include "platform/pickers/pickers.h"
#include "platform/window/window.h"
// Last: the X11 headers it brings define macros such as None.
#include <SDL.h>
#include <SDL_syswm.h>

namespace vp::pickers {

std::string PortalParentWindow(SDL_Window* window) {
  if (!window) return {};
  SDL_SysWMinfo info;
  // SDL wants the caller's version filled in before SDL_GetWindowWMInfo, which otherwise fails.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return {};
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    char buf[32];
    // A window id of 0x3a00007 gives "x11:3a00007".
    std::snprintf(buf, sizeof buf, "x11:%lx", static_cast<unsigned long>(info.info.x11.window));
    return buf;
  }
#endif
  return {};
}

void RegisterPickerHostForWindow(vp::window::AppWindow& window) {
  RegisterPickerHost(&window.GetDispatcher(), &window.Root(), PortalParentWindow(window.Handle()));
}

void UnregisterPickerHostForWindow(vp::window::AppWindow& window) { UnregisterPickerHost(&window.GetDispatcher()); }

}  // namespace vp::pickers
