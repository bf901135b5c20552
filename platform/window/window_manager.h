// What the window system around a window does for it (inside the layer).
#pragma once

struct SDL_Window;

namespace vp::window {

// True when a window manager runs that carries out full-screen requests (on
// X: one that speaks EWMH); other window systems are trusted to.
bool WindowManagerRuns(SDL_Window* w);

}  // namespace vp::window
