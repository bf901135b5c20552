/*
 * Gives the gallery pages their shared window handling. StartWindow comes first, as it makes the
 * compositor that Snapshot later reads the picture from. PushClick just queues events; a following
 * Round has them handled, laid out and drawn.
 */
#include "tools/controls-gallery/gallery_window.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <SDL2/SDL.h>

#include "platform/core/text.h"
#include "appshared/page_helpers.h"
#include "appshared/window_data.h"

namespace gallery {

std::unique_ptr<vp::window::GfxWindowCompositor> StartWindow(vp::window::AppWindow& window) {
  std::unique_ptr<vp::window::GfxWindowCompositor> compositor;
  // Without a GL context the pointer stays null, which Snapshot accepts and reports as a failure.
  if (window.GLContext()) compositor = std::make_unique<vp::window::GfxWindowCompositor>(window);
  window.GetDispatcher().BindToCurrentThread();
  Quenda::Common::WindowGlobalData::CreateForCurrentWindow();
  // The window data must have been created before its message handler can be set. A null name is
  // printed as an empty one.
  Quenda::Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [](const wchar_t* n, std::int64_t a,
                                                                           std::int64_t b) {
    std::printf("message: %s %lld %lld\n", vp::WideToUtf8(n ? n : L"").c_str(), (long long)a, (long long)b);
    return 0;
  };
  return compositor;
}

void Round(vp::window::AppWindow& window) {
  vp::window::AppWindow::PumpAll();
  // Runs again while work was done, as posted work may post more, with a limit of four passes.
  for (int i = 0; i < 4 && window.GetDispatcher().ProcessPending() > 0; ++i) {
  }
  window.Root().UpdateLayout();
  window.Frame();
  std::fflush(stdout);
}

void PushClick(const vp::window::AppWindow& window, int x, int y) {
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.windowID = window.Id();
  move.motion.x = x, move.motion.y = y;
  SDL_PushEvent(&move);
  // Press and release differ just in type and state; both carry the point the move went to.
  for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
    SDL_Event b{};
    b.type = type;
    b.button.windowID = window.Id();
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    b.button.clicks = 1;
    b.button.x = x, b.button.y = y;
    SDL_PushEvent(&b);
  }
}

bool Snapshot(vp::window::GfxWindowCompositor* compositor, const std::string& file) {
  std::vector<std::uint8_t> px;
  UINT pw = 0, ph = 0;
  if (!compositor || FAILED(compositor->ReadBack(&px, &pw, &ph))) {
    std::fprintf(stderr, "controls-gallery: %s: the window could not be read back\n", file.c_str());
    return false;
  }
  try {
    const auto png = Quenda::EncodePngToBuffer(px, pw, ph);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // One check covers a file that could not be opened and a failed write, and the throw takes it
    // to the same message as an encoding error.
    if (!out) throw std::runtime_error("write failed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "controls-gallery: %s: cannot be written (%s)\n", file.c_str(), e.what());
    return false;
  }
  return true;
}

// Leaves *facts untouched when the name is unknown.
bool DeviceFactsNamed(const std::string& name, int contract, Quenda::DeviceFacts* facts) {
  if (name == "desktop") *facts = {false, false, false, contract};
  else if (name == "touch") *facts = {true, false, false, contract};
  else if (name == "phone") *facts = {true, true, false, contract};
  else if (name == "xbox") *facts = {false, false, true, contract};
  else return false;
  return true;
}

}  // namespace gallery
