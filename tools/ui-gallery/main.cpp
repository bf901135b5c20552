// ui-gallery: builds a page with the controls and writes a PNG or opens a window.
//   ui-gallery --snapshot out.png [--click X,Y --snapshot2 after.png] [--light] [--size WxH]
//   ui-gallery --window            (needs a display or SDL_VIDEODRIVER=offscreen)
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/render/renderer.h"
#include "tools/common/cli.h"
#include "tools/ui-gallery/gallery.h"
#ifdef VP_GALLERY_WINDOW
#include "platform/window/window.h"
#endif

using namespace vp;
using namespace vp::ui;

// Arguments are read in full before the page is built, because --light changes the theme that
// Build copies its colours from. After that the run either shows a window or renders off screen.
int main(int argc, char** argv) {
  std::string snap, snap2;
  // A negative x means no click was asked for; the click step below tests only cx.
  double cx = -1, cy = -1;
  int w = 1280, h = 720;
  bool window = false;
  constexpr const char* kUsage =
      "usage: ui-gallery [--snapshot out.png [--click X,Y --snapshot2 after.png]] [--light] [--size WxH]\n"
      "  without --snapshot the gallery opens in a window (a display or SDL_VIDEODRIVER=offscreen)\n";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument and moves i past it. At the end of the line it yields an empty
    // string, from which sscanf reads nothing, so the default size or click position stays.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--snapshot") snap = next();
    else if (a == "--snapshot2") snap2 = next();
    else if (a == "--click") std::sscanf(next().c_str(), "%lf,%lf", &cx, &cy);
    else if (a == "--size") std::sscanf(next().c_str(), "%dx%d", &w, &h);
    else if (a == "--light") SetCurrentTheme(ElementTheme::Light);
    else if (a == "--window") window = true;
    else if (vp::tool::IsOption(a)) return vp::tool::UnknownOption("ui-gallery", a, kUsage);
    else return vp::tool::BadUsage("ui-gallery", "unexpected argument '" + a + "'", kUsage);
  }
  // Without a snapshot to write the gallery is shown in its window.
  if (snap.empty()) window = true;
  auto page = gallery::Build();
  // The window branch returns in every case, so --window takes precedence over --snapshot and no
  // picture is written.
  if (window) {
#ifdef VP_GALLERY_WINDOW
    vp::window::AppWindow win("VorelPlayer UI gallery", w, h);
    if (!win.Ok()) {
      std::fprintf(stderr, "ui-gallery: no window: %s\n", win.Error().c_str());
      return 1;
    }
    win.Root().SetContent(page.root);
    win.RunUntilClosed();
    return 0;
#else
    std::fprintf(stderr, "ui-gallery: built without the window layer\n");
    return 1;
#endif
  }
  UIRoot root;
  root.SetContent(page.root);
  root.SetSize({double(w), double(h)});
  UIRenderer r;
  r.Resize(w, h);
  // This first pass draws the page before the click, so the second Render can report what the
  // click changed.
  auto rects = r.Render(root);
  if (!r.SavePng(snap)) {
    vp::tool::PrintFailure("ui-gallery", "write", snap, vp::tool::WriteError(errno));
    return 1;
  }
  // IsChecked is optional, so comparing with true prints "off" for both false and the undecided
  // state.
  std::printf("wrote %s (%dx%d), loop %s\n", snap.c_str(), w, h, page.loop->IsChecked() == true ? "on" : "off");
  if (cx >= 0) {
    PointerPoint p;
    p.Position = {cx, cy};
    p.Properties.IsLeftButtonPressed = true;
    root.PointerDown(p);
    p.Properties.IsLeftButtonPressed = false;
    p.Timestamp = 50000;
    root.PointerUp(p);
    // Takes the pointer off the page before the second picture is drawn.
    root.PointerLeaveView(p.PointerId);
    auto changed = r.Render(root);
    // Without --snapshot2 the picture after the click replaces the first one.
    std::string out = snap2.empty() ? snap : snap2;
    if (!r.SavePng(out)) return 1;
    std::printf("clicked %.0f,%.0f: %zu region(s) redrawn, wrote %s, loop %s\n", cx, cy, changed.size(), out.c_str(),
                page.loop->IsChecked() == true ? "on" : "off");
  }
  return 0;
}
