// pintle-replay: replays scripted pointer events on a drawing canvas shown in a
// window (view = window), writes the painting, its pixels and the window as
// shown, and with --reload reads the painting back into a fresh canvas and
// reports the largest channel difference between the two paintings' pixels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
#include "tools/common/panel_window.h"
#include "tools/pintle-replay/replay.h"
#if VP_REPLAY_TOOLS
#include "canvas/pintle_tools.h"
#include "tools/pintle-replay/tool_gui.h"
#endif

namespace {

const char kUsage[] =
    "usage: pintle-replay EVENTS [--tools] [--size WxH] [--seamless] --out P.sdsave\n"
    "                     [--png P.png] [--shot S.png] [--reload]\n"
    "  Replays the events of the file EVENTS on a canvas of the default record in a\n"
    "  window of --size (800x600; the view is the window), writes the painting and\n"
    "  prints \"strokes <N> points <P>\". Event lines (screen pixels, '#' comments):\n"
    "    press X Y [BUTTON [ID]]     move X Y [ID]     release X Y [BUTTON [ID]]\n"
    "    wheel D     frame [N]     brush CAT INDEX [builtin PEN]\n"
    "    click WIDGET                (with --tools: a widget of \"TqlMain.layout\")\n"
    "  An ID makes the pointer a touch (a mouse otherwise).\n"
    "  --tools     the canvas with its tool layout\n"
    "  --seamless  a seamless canvas (tiled, wrapping at its edges)\n"
    "  --png P     the painting's pixels        --shot S   the window as shown\n"
    "  --reload    reads the painting into a fresh canvas, redraws it and prints\n"
    "              \"reload diff <D>\" (the largest channel difference)\n"
    "  The window is shown on a display, Xvfb or SDL_VIDEODRIVER=offscreen.\n";

constexpr const char* kTool = "pintle-replay";

using namespace irr;

int Fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kTool, why.c_str());
  return 1;
}

std::vector<std::uint8_t> TexturePixels(video::ITexture* t) {
  std::vector<std::uint8_t> out;
  if (!t) return out;
  const auto size = t->getSize();
  const auto* px = static_cast<const std::uint8_t*>(t->lock(video::ETLM_READ_ONLY));
  if (!px) return out;
  const u32 pitch = t->getPitch();
  out.resize(std::size_t(size.Width) * size.Height * 4);
  for (u32 y = 0; y < size.Height; ++y) std::memcpy(&out[std::size_t(y) * size.Width * 4], px + y * pitch, size.Width * 4);
  t->unlock();
  return out;
}

bool WritePng(const std::vector<std::uint8_t>& bgra, u32 w, u32 h, const std::string& path, bool opaque) {
  std::vector<std::uint8_t> px = bgra;
  if (opaque)
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  ImageBlob png;
  HRESULT hr = SaveBgraImageFile(px.data(), w, h, L".png", png);
  if (SUCCEEDED(hr))
    hr = vp::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (FAILED(hr)) vp::tool::PrintFailure(kTool, "write", path, hr);
  return SUCCEEDED(hr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string events, out, png, shot;
  bool tools = false, seamless = false, reload = false;
  std::uint32_t width = 800, height = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--out") {
      if (!value(out)) return vp::tool::BadUsage(kTool, "--out needs a file", kUsage);
    } else if (a == "--png") {
      if (!value(png)) return vp::tool::BadUsage(kTool, "--png needs a file", kUsage);
    } else if (a == "--shot") {
      if (!value(shot)) return vp::tool::BadUsage(kTool, "--shot needs a file", kUsage);
    } else if (a == "--size") {
      std::string v;
      unsigned w = 0, h = 0;
      char x = 0, extra = 0;
      if (!value(v) || std::sscanf(v.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || x != 'x' || w < 64 ||
          h < 64 || w > 4096 || h > 4096)
        return vp::tool::BadUsage(kTool, "--size needs WxH between 64 and 4096", kUsage);
      width = w;
      height = h;
    } else if (a == "--tools") {
      tools = true;
    } else if (a == "--seamless") {
      seamless = true;
    } else if (a == "--reload") {
      reload = true;
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    } else if (events.empty()) {
      events = a;
    } else {
      return vp::tool::BadUsage(kTool, "unexpected argument '" + a + "'", kUsage);
    }
  }
  if (events.empty() || out.empty()) return vp::tool::BadUsage(kTool, "EVENTS and --out are needed", kUsage);

  std::string text;
  if (HRESULT hr = vp::ReadFileBytes(events, text, 16u << 20); FAILED(hr)) {
    vp::tool::PrintFailure(kTool, "read", events, hr);
    return 1;
  }
  std::vector<ReplayEvent> script;
  std::string error;
  if (!ParseReplayScript(text, tools, script, &error)) return Fail(events + ": " + error);

  std::error_code ec;
  for (std::string* p : {&out, &png, &shot})
    if (!p->empty()) *p = std::filesystem::absolute(*p, ec).string();

  // The window first: the devices made afterwards show their frames in it.
  vp::tool::PanelWindow window;
  std::string windowError;
  if (!window.Open("VorelPlayer canvas", int(width), int(height), &windowError))
    std::fprintf(stderr, "%s: drawing without a window (%s)\n", kTool, windowError.c_str());
  CanvasToolHost host;
  std::string hostError;
  if (!host.Open(width, height, VP_PINTLE_ASSETS, &hostError)) return Fail(hostError);
  video::CD3D11Driver* driver = host.driver;
  io::IFileSystem* fs = host.fs;
  IDXGISwapChain1* chain = host.chain.Get();
  scene::ISceneManager* smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);
  AddStageCamera(smgr, width, height);
  window.SetPanel(chain, nullptr);

  PintleInitRecord record;
  record.viewWidth = width;
  record.viewHeight = height;
  record.seamless = seamless ? 1 : 0;
  record.toolLayout = tools ? 1 : 0;
#if VP_REPLAY_TOOLS
  // The tool windows' paintings go beside the written painting.
  ReplayToolGui gui;
  bool guiOpen = false;
  if (tools) {
    std::string guiError;
    const std::filesystem::path outDir = std::filesystem::path(out).parent_path();
    guiOpen = gui.Open(host, width, height, (outDir / "MyGUI.log").string(),
                       vp::Utf8ToWide((outDir / "sdfile").string()), &guiError);
    if (!guiOpen) std::fprintf(stderr, "%s: %s\n", kTool, guiError.c_str());
  }
#endif

  auto show = [&]() {
    driver->beginScene(true, true, video::SColor(0xFF202028u));
    smgr->drawAll();
#if VP_REPLAY_TOOLS
    if (guiOpen) gui.Draw();
#endif
    driver->endScene();
    chain->Present(0, 0);
    window.Pump();
  };

  int status = 0;
  std::vector<std::uint8_t> firstPixels;
  {
    auto canvas = std::make_unique<Pintle>(record, driver, fs, smgr);
    if (tools && !canvas->toolLayout()) std::fprintf(stderr, "%s: the tool layout could not be made\n", kTool);
    ReplayDriver replay(*canvas);
    replay.frame = show;
#if VP_REPLAY_TOOLS
    if (auto* layout = dynamic_cast<LoPintleMain*>(canvas->toolLayout()))
      replay.click = [layout](const std::string& widget) { return layout->click(widget); };
#endif
    for (const ReplayEvent& e : script)
      if (!replay.Run(e, &error)) {
        status = Fail(events + ": line " + std::to_string(e.line) + ": " + error);
        break;
      }
    show();
    std::size_t points = 0;
    for (const StrokeRecord& s : canvas->history.history) points += s.points.size();
    std::printf("strokes %zu points %zu\n", canvas->history.history.size(), points);
    if (status == 0 && !Pintle::WritePainting(canvas->history, vp::Utf8ToWide(out)))
      status = Fail("cannot write '" + out + "': the painting could not be saved");
    firstPixels = TexturePixels(canvas->painting());
    const auto size = canvas->painting()->getSize();
    if (status == 0 && !png.empty() && !WritePng(firstPixels, size.Width, size.Height, png, false)) status = 1;
    if (status == 0 && !shot.empty()) {
      show();
      video::IImage* img = driver->createScreenShot();
      if (!img) {
        status = Fail("the driver gave no screenshot");
      } else {
        const auto* px = static_cast<const std::uint8_t*>(img->lock());
        std::vector<std::uint8_t> bgra(px, px + std::size_t(width) * height * 4);
        img->unlock();
        img->drop();
        if (!WritePng(bgra, width, height, shot, true)) status = 1;
      }
    }
    if (status == 0 && reload) {
      canvas.reset();
      record.toolLayout = 0;
      Pintle fresh(record, driver, fs, smgr);
      if (!Pintle::ReadPainting(fresh.history, vp::Utf8ToWide(out), nullptr, false)) {
        status = Fail("cannot read '" + out + "' back: the painting was refused");
      } else {
        fresh.ClearCanvas(-1);
        const std::vector<std::uint8_t> again = TexturePixels(fresh.painting());
        int diff = again.size() == firstPixels.size() ? 0 : 255;
        for (std::size_t i = 0; i < again.size() && i < firstPixels.size(); ++i)
          diff = std::max(diff, std::abs(int(again[i]) - int(firstPixels[i])));
        std::printf("reload diff %d\n", diff);
      }
    }
  }
  window.Close();
  smgr->drop();
  return status;
}
