// The picker host of a window's view: its root shows the in-app picker page,
// and the portal gets the window as its parent ("x11:<id in hex>" on X11).
#pragma once
#include <string>

struct SDL_Window;

namespace vp::window {
class AppWindow;
}

namespace vp::pickers {

// Registers the window's root for its dispatcher (call on the GUI thread after
// the window is made; unregister before it goes).
void RegisterPickerHostForWindow(vp::window::AppWindow& window);
void UnregisterPickerHostForWindow(vp::window::AppWindow& window);
// "x11:" and the X11 window id in hex, else "" (Wayland, offscreen).
std::string PortalParentWindow(SDL_Window* window);

}  // namespace vp::pickers
