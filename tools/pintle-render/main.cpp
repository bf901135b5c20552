// pintle-render: draws one stroke of a brush file along the given points into
// a painting with the canvas's stroke renderer on the engine's video driver
// (in a window when one can be shown), prints its dab count and length, and
// writes the painting as a PNG (and, with --sdsave, as a one-stroke painting).
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "canvas/pintle.h"
#include "engine/engine.h"
#include "engine/runtime/irr_factories.h"
#include "platform/core/text.h"
#include "platform/gfx/gfx.h"
#include "platform/storage/file_io.h"
#include "services/image_helpers.h"
#include "services/package.h"
#include "tools/common/cli.h"
#include "tools/pintle-render/canvas_host.h"
#if VP_PINTLE_WINDOW
#include "tools/common/panel_window.h"
#endif

namespace {

const char kUsage[] =
    "usage: pintle-render --brush B.xml --points P.json [--shape S] [--colour AARRGGBB]\n"
    "                     [--size WxH] [--kaleido N] [--wrap] [--sdsave F] -o out.png\n"
    "  Draws one stroke with the brush file's pen and effects along the points (a JSON\n"
    "  array of [x, y] in canvas pixels) into a painting of --size (512x512), prints\n"
    "  \"dabs <n> length <L>\" and writes the painting as PNG (over a dark backdrop).\n"
    "  --shape S      the stroke's shape (0 freehand, 1 polyline, 2-5 arcs, 6-8 boxes)\n"
    "  --colour C     first colour, ARGB in hexadecimal (default FFFF1000)\n"
    "  --kaleido N    a kaleidoscope stroke of N segments around the canvas centre\n"
    "  --wrap         a seamless canvas: the stroke wraps at the painting's edges\n"
    "  --sdsave F     also writes the stroke as a one-stroke painting F\n"
    "  The window is shown on a display, Xvfb or SDL_VIDEODRIVER=offscreen.\n"
    "example (a zigzag in the package's rainbow pen):\n"
    "  echo '[[40,200],[120,120],[200,200],[280,120],[360,200]]' > points.json\n"
    "  pintle-render --brush '" VP_PINTLE_ASSETS "/res/ss/02_rainbow.xml' --points points.json --shape 1 -o stroke.png\n";

using namespace irr;

int Fail(const std::string& why) {
  std::fprintf(stderr, "pintle-render: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string brushFile, pointsFile, out, sdsave;
  int shape = -1, kaleido = 0;
  bool wrap = false;
  std::uint32_t colour = 0xFFFF1000u, width = 512, height = 512;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--brush") {
      if (!value(brushFile)) return vp::tool::BadUsage("pintle-render", "--brush needs a file", kUsage);
    } else if (a == "--points") {
      if (!value(pointsFile)) return vp::tool::BadUsage("pintle-render", "--points needs a file", kUsage);
    } else if (a == "-o") {
      if (!value(out)) return vp::tool::BadUsage("pintle-render", "-o needs a file", kUsage);
    } else if (a == "--sdsave") {
      if (!value(sdsave)) return vp::tool::BadUsage("pintle-render", "--sdsave needs a file", kUsage);
    } else if (a == "--shape") {
      char* end = nullptr;
      if (!value(v) || (shape = int(std::strtol(v.c_str(), &end, 10)), *end) || shape < 0)
        return vp::tool::BadUsage("pintle-render", "--shape needs a shape number", kUsage);
    } else if (a == "--kaleido") {
      char* end = nullptr;
      if (!value(v) || (kaleido = int(std::strtol(v.c_str(), &end, 10)), *end) || kaleido < 1 || kaleido > 30)
        return vp::tool::BadUsage("pintle-render", "--kaleido needs a segment count 1..30", kUsage);
    } else if (a == "--colour") {
      char* end = nullptr;
      if (!value(v) || v.size() != 8 || (colour = std::uint32_t(std::strtoul(v.c_str(), &end, 16)), *end))
        return vp::tool::BadUsage("pintle-render", "--colour needs eight hexadecimal digits (AARRGGBB)", kUsage);
    } else if (a == "--size") {
      unsigned w = 0, h = 0;
      char x = 0, extra = 0;
      if (!value(v) || std::sscanf(v.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || x != 'x' || w < 16 ||
          h < 16 || w > 4096 || h > 4096)
        return vp::tool::BadUsage("pintle-render", "--size needs WxH between 16 and 4096", kUsage);
      width = w;
      height = h;
    } else if (a == "--wrap") {
      wrap = true;
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("pintle-render", a, kUsage);
    } else {
      return vp::tool::BadUsage("pintle-render", "unexpected argument '" + a + "'", kUsage);
    }
  }
  if (brushFile.empty() || pointsFile.empty() || out.empty())
    return vp::tool::BadUsage("pintle-render", "--brush, --points and -o are needed", kUsage);

  // The pens are found in the package folder, which becomes the working folder:
  // the files named on the command line are taken from here first.
  std::error_code ec;
  out = std::filesystem::absolute(out, ec).string();
  if (!sdsave.empty()) sdsave = std::filesystem::absolute(sdsave, ec).string();

  // The stroke: brush file, points, options.
  std::string bytes;
  if (HRESULT hr = vp::ReadFileBytes(brushFile, bytes, 16u << 20); FAILED(hr)) {
    vp::tool::PrintFailure("pintle-render", "read", brushFile, hr);
    return 1;
  }
  StrokeRecord stroke;
  BrushLoader loader;
  if (!LoadBrushText(loader, stroke, bytes))
    return Fail(brushFile + ": not a brush file (an XML root \"PintleBrush\" with a \"type\" attribute)");
  if (HRESULT hr = vp::ReadFileBytes(pointsFile, bytes, 64u << 20); FAILED(hr)) {
    vp::tool::PrintFailure("pintle-render", "read", pointsFile, hr);
    return 1;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, nullptr) || !root.isArray())
    return Fail(pointsFile + ": not a JSON array of [x, y] points");
  for (const Json::Value& p : root) {
    if (!p.isArray() || p.size() != 2 || !p[0].isNumeric() || !p[1].isNumeric())
      return Fail(pointsFile + ": every point must be an array [x, y] of two numbers");
    stroke.points.push_back({p[0].asFloat(), p[1].asFloat()});
  }
  if (shape >= 0) stroke.head.st = std::uint32_t(shape);
  stroke.head.color1 = colour;

  // The window first: the devices made afterwards show their frames in it.
#if VP_PINTLE_WINDOW
  vp::tool::PanelWindow window;
  std::string windowError;
  if (!window.Open("VorelPlayer canvas", int(width), int(height), &windowError))
    std::fprintf(stderr, "pintle-render: drawing without a window (%s)\n", windowError.c_str());
#endif
  CanvasToolHost host;
  std::string hostError;
  if (!host.Open(width, height, VP_PINTLE_ASSETS, &hostError)) return Fail(hostError);
  video::CD3D11Driver* driver = host.driver;
  io::IFileSystem* fs = host.fs;
  IDXGISwapChain1* chain = host.chain.Get();

  int status = 0;
  {
    PintleInitRecord record;
    record.canvasWidth = width;
    record.canvasHeight = height;
    record.viewWidth = width;
    record.viewHeight = height;
    record.toolLayout = 0;
    record.dabBudget = 20000;
    record.kaleidoReach = 2;
    record.kaleidoRadius = std::int32_t(std::min(width, height) / 2);
    record.seamless = wrap ? 1 : 0;
    record.snapshotInterval = 0;
    Pintle canvas(record, driver, fs);
    if (kaleido > 0) {
      stroke.head.strokeFlags |= StrokeFileRecord::kFlagKaleido;
      stroke.head.kldSegments = std::uint16_t(kaleido);
      stroke.head.kldPattern = 0;
      stroke.head.kldCenterX = float(width) / 2;
      stroke.head.kldCenterY = float(height) / 2;
    }
    if (wrap) stroke.head.strokeFlags |= StrokeFileRecord::kFlagWrap;
    canvas.brush = stroke;
    canvas.builtIn = stroke.head.BuiltInPens();
    const bool drawn = canvas.RenderStroke(stroke);
    std::printf("dabs %u length %.1f\n", stroke.dabCount, double(stroke.drawnLength));
    if (!drawn) std::fprintf(stderr, "pintle-render: the stroke covers less than one pixel of path\n");

    // The painting over a dark backdrop, on the panel and into the PNG.
    driver->beginScene(true, false, video::SColor(0xFF202028u));
    driver->draw2DImage(canvas.painting(), core::position2di(0, 0),
                        core::recti(0, 0, s32(width), s32(height)), nullptr, video::SColor(0xFFFFFFFFu), true);
    driver->endScene();
    video::IImage* shot = driver->createScreenShot();
    if (!shot) {
      status = Fail("the driver gave no screenshot");
    } else {
      ImageBlob png;
      const auto* px = static_cast<const std::uint8_t*>(shot->lock());
      std::vector<std::uint8_t> bgra(px, px + std::size_t(width) * height * 4);
      shot->unlock();
      shot->drop();
      for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
      HRESULT hr = SaveBgraImageFile(bgra.data(), width, height, L".png", png);
      if (SUCCEEDED(hr)) hr = vp::WriteFileAtomic(out, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
      if (FAILED(hr)) {
        vp::tool::PrintFailure("pintle-render", "write", out, hr);
        status = 1;
      }
    }
#if VP_PINTLE_WINDOW
    if (window.IsOpen()) {
      chain->Present(1, 0);
      window.SetPanel(chain, nullptr);
      for (int i = 0; i < 3; ++i) window.Pump();
      window.Close();
      std::printf("window: %llu frames shown\n", static_cast<unsigned long long>(window.FramesShown()));
    }
#endif
    if (status == 0 && !sdsave.empty()) {
      canvas.history.history.push_back(stroke);
      if (!Pintle::WritePainting(canvas.history, vp::Utf8ToWide(sdsave))) {
        std::fprintf(stderr, "pintle-render: cannot write '%s': the painting could not be saved\n", sdsave.c_str());
        status = 1;
      }
    }
  }
  return status;
}
