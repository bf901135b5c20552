// driver-gallery: renders the video driver's scenes (2D techniques, a lit cube,
// lightmaps, blends, primitive types, clipping, premultiplied images, tiled
// 3x3 on two target sizes) on a display block as the render host makes it and
// writes each one's screenshot as NAME.png.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "services/image_helpers.h"
#include "tools/common/cli.h"
#include "tools/driver-gallery/scenes.h"

#if VP_GALLERY_WINDOW
#include "tools/common/panel_window.h"
#endif

namespace {

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: driver-gallery --out DIR [--window]\n"
               "  Renders the engine video driver's scenes and writes DIR/NAME.png for each:\n"
               "  techniques, lit-cube, lightmap, blends, primitives, clip, premultiplied,\n"
               "  tiled3x3-512, tiled3x3-256 and outlines. DIR is made when its parent exists.\n"
               "  --window  also shows each scene in a window (a display, Xvfb or\n"
               "            SDL_VIDEODRIVER=offscreen)\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--window") {
      window = true;
    } else {
      std::fprintf(stderr, "driver-gallery: unknown argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (out.empty()) {
    Usage(stderr);
    return 2;
  }
  if (!vp::tool::MakeOutputFolder("driver-gallery", out)) return 1;
  const std::filesystem::path dir(out);

  vp::driver_gallery::ShowFrame show;
#if VP_GALLERY_WINDOW
  // The window and its compositor come first: devices made afterwards stay on
  // the headless context, and each scene's panel is copied into the window.
  vp::tool::PanelWindow win;
  if (window) {
    std::string error;
    if (!win.Open("VorelPlayer driver gallery", 512, 512, &error)) {
      std::fprintf(stderr, "driver-gallery: %s\n", error.c_str());
      return 1;
    }
    show = [&](IDXGISwapChain1* chain, std::uint32_t w, std::uint32_t h) {
      win.Resize(int(w), int(h));
      win.SetPanel(chain, nullptr);
      for (int i = 0; i < 3; ++i) win.Pump();
      win.Close();
    };
  }
#else
  if (window) {
    std::fprintf(stderr, "driver-gallery: this build has no window support\n");
    return 1;
  }
#endif

  for (const std::string& name : vp::driver_gallery::SceneNames()) {
    vp::driver_gallery::Picture pic;
    std::string error;
    if (!vp::driver_gallery::RenderScene(name, &pic, &error, show)) {
      std::fprintf(stderr, "driver-gallery: %s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
    ImageBlob png;
    const std::filesystem::path file = dir / (name + ".png");
    HRESULT hr = SaveBgraImageFile(pic.bgra.data(), pic.width, pic.height, L".png", png);
    std::ofstream f(file, std::ios::binary);
    if (FAILED(hr) || !f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()))) {
      std::fprintf(stderr, "driver-gallery: %s: the PNG could not be written\n", file.c_str());
      return 1;
    }
    std::printf("%s.png %u x %u\n", name.c_str(), pic.width, pic.height);
  }
#if VP_GALLERY_WINDOW
  if (win.IsOpen()) {
    std::printf("window: %llu frames shown\n", static_cast<unsigned long long>(win.FramesShown()));
  }
#endif
  return 0;
}
