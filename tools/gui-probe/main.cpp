// gui-probe: draws a GUI layout through the GUI layer's own render platform on
// the engine's video driver and writes the last frame as a PNG. A script can
// drive the layout as a user does (clicks, slider moves, selection, copy and
// paste, typing) and prints what changed.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/irr.h"
#include "engine/driver/d3d11_driver.h"
#include "engine/engine.h"
#include "engine/runtime/irr_factories.h"
#include "platform/gfx/gfx.h"
#include "services/image_helpers.h"
#include "services/sys_util.h"
#include "tools/common/cli.h"
#include "tools/common/engine_driver.h"

#include <MYGUI/MyGUI.h>

#include "gui/engine_binding.h"
#if VP_GUI_DW_FONT
#include "artfont/art_canvas.h"
#endif
#include "gui/layout/base_layout.h"
#include "gui/input/touch_input.h"
#include "gui/text/tag_edit_box.h"
#include "gui/text/tag_text.h"
#include "gui/widgets/appear_animation.h"
#include "gui/widgets/colour_panel.h"
#include "gui/widgets/title_value_slider.h"
#include "platform/core/clock.h"
#include "platform/core/random.h"

using namespace irr;

namespace {

const char* const kTool = "gui-probe";
const char* const kUsage =
    "usage: gui-probe [--layout FILE] [--script FILE] [--size WxH] [--frames N] [--frame-ms MS] --png OUT.png\n"
    "  Draws a GUI layout (default: the demo panel) through the GUI layer's render\n"
    "  platform on the engine's video driver and writes the last frame as a PNG.\n"
    "  Script lines (NAME: a widget's name in the layout):\n"
    "    click NAME | slide NAME STEP | select NAME FROM TO | copy NAME | paste NAME\n"
    "    type NAME TEXT | set NAME TEXT | frames N | png FILE | hide NAME | show NAME [FROM]\n"
    "    press NAME FX FY | drag NAME FX FY | layer NAME LAYER | move NAME DX DY\n"
    "  (press: a touch press and release at fractions FX FY of the widget's size;\n"
    "   drag: a touch press at its centre, a move to FX FY and a release there;\n"
    "   set: the edit box's text replaced as if typed;\n"
    "   layer: a top-level widget put on a layer, e.g. \"AniWobble\", whose panels wobble\n"
    "   when moved; move: a window dragged by its caption DX DY pixels by touch)\n"
    "  (show: hidden and shown again on the animated layer \"AniOvlp\", so it pops in,\n"
    "   opening from the widget FROM when named)\n"
    "  --frame-ms MS: each frame advances the GUI's clock by MS (default 16).\n"
    "  A layout widget \"ColHolder\" gets a colour button \"ColBtn\"; its panel's widgets\n"
    "  go by their layout names; it prints 'preview AARRGGBB' and 'accepted AARRGGBB'.\n"
    "  Prints 'click NAME', 'value NAME TEXT', 'text NAME TEXT', 'clipboard TEXT';\n"
    "  a line it cannot run prints 'error LINE' and ends with exit code 2.\n";

// The panel: the layout's root bound by name; widgets are looked up by the script.
class ProbePanel : public wraps::BaseLayout {
 public:
  ProbePanel(const std::string& layout) : BaseLayout(layout) {}
  MyGUI::Widget* find(const std::string& name) {
    for (MyGUI::Widget* w : rootWidgets())
      if (MyGUI::Widget* f = w->findWidget(prefix() + name)) return f;
    return nullptr;
  }
  std::string shortName(MyGUI::Widget* w) const {
    const std::string& n = w->getName();
    return n.compare(0, prefix().size(), prefix()) == 0 ? n.substr(prefix().size()) : n;
  }
};

// The render host and the driver on its display block.
struct Host : vp::tool::EngineHost {
  video::IVideoDriver* driver = nullptr;
  io::IFileSystem* fs = nullptr;
};

bool MakeHost(Host& h, u32 width, u32 height) {
  std::string error;
  if (h.MakePanel(width, height, vp::tool::HostLevels::kTenAndUp, true, &error)) {
    h.fs = io::createFileSystem();
    if ((h.driver = vp::tool::MakeDriver(h, h.fs, &error))) return true;
  }
  std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
  return false;
}

bool WritePng(video::IVideoDriver* driver, const std::string& out) {
  video::IImage* shot = driver->createScreenShot();
  if (!shot) {
    std::fprintf(stderr, "%s: the driver gave no screenshot\n", kTool);
    return false;
  }
  ImageBlob png;
  HRESULT hr = SaveBgraImageFile(static_cast<const std::uint8_t*>(shot->lock()), shot->getDimension().Width,
                                 shot->getDimension().Height, L".png", png);
  shot->unlock();
  shot->drop();
  std::ofstream f(out, std::ios::binary);
  if (FAILED(hr) || !f || !f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()))) {
    std::fprintf(stderr, "%s: cannot write '%s': the folder is missing or not writable\n", kTool, out.c_str());
    return false;
  }
  return true;
}

std::string Caption(MyGUI::Widget* w) {
  if (auto* t = w->castType<MyGUI::TextBox>(false)) return t->getCaption().asUTF8();
  if (auto* e = w->castType<MyGUI::EditBox>(false)) return e->getCaption().asUTF8();
  return {};
}

std::string Visible(MyGUI::Widget* w) {
  return MyGUI::TagTextIterator::getOnlyText(MyGUI::UString(Caption(w))).asUTF8();
}

void ClickAt(MyGUI::Widget* w) {
  const MyGUI::IntCoord c = w->getAbsoluteCoord();
  const int x = c.left + c.width / 2, y = c.top + c.height / 2;
  auto& input = MyGUI::InputManager::getInstance();
  input.injectMouseMove(x, y, 0);
  input.injectMousePress(x, y, MyGUI::MouseButton::Left);
  input.injectMouseRelease(x, y, MyGUI::MouseButton::Left);
}

// The pixel at fractions of a widget's size (kept inside it).
MyGUI::IntPoint PointIn(MyGUI::Widget* w, float fx, float fy) {
  const MyGUI::IntCoord c = w->getAbsoluteCoord();
  return {c.left + std::min(int(fx * float(c.width)), c.width - 1),
          c.top + std::min(int(fy * float(c.height)), c.height - 1)};
}

void ControlKey(MyGUI::KeyCode key) {
  auto& input = MyGUI::InputManager::getInstance();
  input.injectKeyPress(MyGUI::KeyCode::LeftControl);
  input.injectKeyPress(key);
  input.injectKeyRelease(key);
  input.injectKeyRelease(MyGUI::KeyCode::LeftControl);
}

}  // namespace

int main(int argc, char** argv) {
  std::string layout, script, png;
  u32 width = 640, height = 400;
  int frames = 3;
  int frameMs = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--layout") {
      if (!value(&layout)) return vp::tool::BadUsage(kTool, "--layout needs a file", kUsage);
    } else if (a == "--script") {
      if (!value(&script)) return vp::tool::BadUsage(kTool, "--script needs a file", kUsage);
    } else if (a == "--png") {
      if (!value(&png)) return vp::tool::BadUsage(kTool, "--png needs a file", kUsage);
    } else if (a == "--size") {
      if (!value(&v) || std::sscanf(v.c_str(), "%ux%u", &width, &height) != 2 || !width || !height || width > 8192 ||
          height > 8192)
        return vp::tool::BadUsage(kTool, "--size needs WxH", kUsage);
    } else if (a == "--frame-ms") {
      if (!value(&v) || (frameMs = std::atoi(v.c_str())) < 1 || frameMs > 10000)
        return vp::tool::BadUsage(kTool, "--frame-ms needs MS from 1 to 10000", kUsage);
    } else if (a == "--frames") {
      if (!value(&v) || (frames = std::atoi(v.c_str())) < 1) return vp::tool::BadUsage(kTool, "--frames needs N >= 1", kUsage);
    } else {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    }
  }
  if (png.empty()) return vp::tool::BadUsage(kTool, "--png is required", kUsage);
  for (const std::string* f : {&layout, &script}) {
    if (f->empty()) continue;
    HRESULT hr = vp::tool::CheckReadable(*f);
    if (FAILED(hr)) {
      vp::tool::PrintFailure(kTool, "open", *f, hr);
      return 1;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*f, ec)) {
      std::fprintf(stderr, "%s: cannot open '%s': it is a folder, not a file\n", kTool, f->c_str());
      return 1;
    }
  }
  std::vector<std::string> lines;
  if (!script.empty()) {
    std::ifstream s(script);
    for (std::string l; std::getline(s, l);)
      if (!l.empty() && l[0] != '#') lines.push_back(l);
  }

  // The GUI's frames run on a clock of their own: every frame is frameMs long.
  vp::VirtualClock clock;
  vp::SetDefaultClock(&clock);
  struct RestoreClock {
    ~RestoreClock() { vp::SetDefaultClock(nullptr); }
  } restoreClock;
  vp::SeedRand15(1);
  Host host;
  if (!MakeHost(host, width, height)) return 1;
  vp::gui::BindGuiToEngine(host.driver, host.fs);
#if VP_GUI_DW_FONT
  // The GUI's fonts draw their glyphs with the art canvas, as in the program.
  try {
    InitArtCanvas(nullptr, nullptr, nullptr, host.driver, host.fs);
  } catch (HRESULT hr) {
    std::fprintf(stderr, "%s: the art canvas could not be set up (0x%08X): the GUI's fonts cannot draw\n", kTool,
                 unsigned(hr));
    return 1;
  }
#endif
  const video::SColor clear(255, 30, 34, 44);
  host.driver->beginScene(true, true, clear);

  int rc = 0;
  {
    const std::string logFile = (std::filesystem::path(png).parent_path() / "MyGUI.log").string();
    vp::gui::GuiPlatformHolder platform;
    try {
      platform.Initialise(host.device.Get(), logFile);
    } catch (const MyGUI::Exception& e) {
      std::fprintf(stderr, "%s: the GUI platform could not start: %s\n", kTool, e.getDescription().c_str());
      return 1;
    }
    platform.SetViewSize(int(width), int(height));
    platform.AddResourceLocation(VP_GUI_MEDIA_DIR);
    platform.AddResourceLocation("/usr/share/fonts/truetype/dejavu");
    std::string layoutName = "GuiDemo.layout";
    if (!layout.empty()) {
      const std::filesystem::path p = std::filesystem::absolute(layout);
      platform.AddResourceLocation(p.parent_path().string());
      layoutName = p.filename().string();
    }
    vp::gui::GuiRootHolder root(platform);
    std::unique_ptr<ProbePanel> panel;
    try {
      // As the engine's GUI set-up: the core file, the layers, the fonts.
      root.Initialise("FN_Main.xml");
      root.LoadResource("FN_Layers.xml");
      root.CreateDialogManager();
      root.LoadResource("fonts.xml");
      panel = std::make_unique<ProbePanel>(layoutName);
    } catch (const MyGUI::Exception& e) {
      std::fprintf(stderr, "%s: cannot load '%s': %s\n", kTool, layoutName.c_str(), e.getDescription().c_str());
      return 1;
    }
    // Clicks print the button's name.
    std::vector<MyGUI::Widget*> all;
    for (MyGUI::Widget* w : panel->rootWidgets()) {
      all.push_back(w);
      std::vector<MyGUI::Widget*> stack{w};
      while (!stack.empty()) {
        MyGUI::Widget* p = stack.back();
        stack.pop_back();
        for (size_t k = 0; k < p->getChildCount(); ++k) {
          all.push_back(p->getChildAt(k));
          stack.push_back(p->getChildAt(k));
        }
      }
    }
    ProbePanel* pp = panel.get();
    for (MyGUI::Widget* w : all)
      if (auto* b = w->castType<MyGUI::Button>(false))
        b->eventMouseButtonClick += MyGUI::newDelegate(
            std::function<void(MyGUI::Widget*)>(
                [pp](MyGUI::Widget* s) { std::printf("click %s\n", pp->shortName(s).c_str()); }),
            reinterpret_cast<std::int64_t>(b));

    // A colour button in "ColHolder" when the layout has one, addressed as "ColBtn".
    std::unique_ptr<MyGUI::MgColourButton> colBtn;
    if (MyGUI::Widget* holder = panel->find("ColHolder")) {
      colBtn = std::make_unique<MyGUI::MgColourButton>(holder, "Colour");
      colBtn->setColour(MyGUI::Colour(0.8f, 0.25f, 0.25f, 1), false);  // a muted red
      auto argb = [](const MyGUI::Colour& c) {
        char buf[16];
        auto b = [](float v) { return unsigned(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
        std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", b(c.alpha), b(c.red), b(c.green), b(c.blue));
        return std::string(buf);
      };
      MyGUI::MgColourButton* cb = colBtn.get();
      cb->eventColourPreview.push_back([cb, argb](MyGUI::Widget*) { std::printf("preview %s\n", argb(cb->getColour()).c_str()); });
      cb->eventColourAccepted.push_back([cb, argb](MyGUI::Widget*) { std::printf("accepted %s\n", argb(cb->getColour()).c_str()); });
    }
    auto findAny = [&](const std::string& n) -> MyGUI::Widget* {
      if (n == "ColBtn") return colBtn ? colBtn->swatch() : nullptr;
      if (MyGUI::Widget* w = panel->find(n)) return w;
      if (colBtn && colBtn->getColourPanel())
        for (MyGUI::Widget* r : colBtn->getColourPanel()->rootWidgets()) {
          if (r->getName() == colBtn->getColourPanel()->prefix() + n) return r;
          if (MyGUI::Widget* f = r->findWidget(colBtn->getColourPanel()->prefix() + n)) return f;
        }
      return nullptr;
    };
    auto drawFrames = [&](int n) {
      for (int k = 0; k < n; ++k) {
        if (k) host.driver->beginScene(true, true, clear);
        clock.Advance(std::chrono::milliseconds(frameMs));
        platform.DrawOneFrame();
        host.driver->endScene();
      }
    };

    // One frame first: the layers then know where their widgets are.
    drawFrames(1);
    host.driver->beginScene(true, true, clear);
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string cmd, name;
      in >> cmd >> name;
      MyGUI::Widget* w = name.empty() ? nullptr : findAny(name);
      bool ok = true;
      if (cmd == "frames") {
        const int n = std::atoi(name.c_str());
        ok = n >= 1;
        if (ok) {
          drawFrames(n);
          host.driver->beginScene(true, true, clear);
        }
      } else if (cmd == "png") {
        drawFrames(1);
        ok = !name.empty() && WritePng(host.driver, name);
        host.driver->beginScene(true, true, clear);
      } else if (!w) {
        ok = false;
      } else if (cmd == "click") {
        ClickAt(w);
      } else if (cmd == "press" || cmd == "drag") {
        // As a finger does, through the GUI's touch front end.
        float fx = -1, fy = -1;
        in >> fx >> fy;
        ok = fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1;
        if (ok) {
          MyGUI::TouchInput& touch = *root.touchInput();
          const MyGUI::IntPoint at = PointIn(w, fx, fy);
          const MyGUI::IntPoint from = cmd == "drag" ? PointIn(w, 0.5f, 0.5f) : at;
          touch.injectMouseMove(from.left, from.top, 0);
          touch.injectMousePress(from.left, from.top, 0, 1, 1);
          if (cmd == "drag") {
            // In a few steps, as a finger moves.
            for (int k = 1; k <= 4; ++k)
              touch.injectMouseMove(from.left + (at.left - from.left) * k / 4, from.top + (at.top - from.top) * k / 4,
                                    0);
          }
          touch.injectMouseRelease(at.left, at.top, 0);
        }
      } else if (cmd == "layer") {
        std::string layerName;
        in >> layerName;
        ok = !w->getParent() && !layerName.empty() && MyGUI::LayerManager::getInstance().isExist(layerName);
        if (ok) MyGUI::LayerManager::getInstance().attachToLayerNode(layerName, w);
      } else if (cmd == "move") {
        // As a finger drags a window by its caption.
        auto* window = w->castType<MyGUI::Window>(false);
        MyGUI::Widget* caption = window ? window->getCaptionWidget() : nullptr;
        int dx = 0, dy = 0;
        ok = caption && static_cast<bool>(in >> dx >> dy);
        if (ok) {
          MyGUI::TouchInput& touch = *root.touchInput();
          const MyGUI::IntPoint from = PointIn(caption, 0.5f, 0.5f);
          touch.injectMouseMove(from.left, from.top, 0);
          touch.injectMousePress(from.left, from.top, 0, 1, 1);
          for (int k = 1; k <= 4; ++k) touch.injectMouseMove(from.left + dx * k / 4, from.top + dy * k / 4, 0);
          touch.injectMouseRelease(from.left + dx, from.top + dy, 0);
        }
      } else if (cmd == "hide") {
        w->setVisible(false);
      } else if (cmd == "show") {
        // As the engine's AttachToAniOvlpLayer: hidden, shown, on the animated layer.
        w->setVisible(false);
        w->setVisible(true);
        if (!w->getParent()) {
          // It opens from FROM's rectangle when named.
          std::string from;
          in >> from;
          MyGUI::Widget* opener = from.empty() ? nullptr : panel->find(from);
          ok = from.empty() || opener;
          MyGUI::LayerManager::getInstance().attachToLayerNode("AniOvlp", w);
          MyGUI::LayerItemState& item = MyGUI::LayerItemOf(w);
          item.mAutoReturn = true;
          if (opener) item.mRecordedCoord = opener->getAbsoluteCoord();
        }
      } else if (cmd == "slide") {
        auto* tvs = w->castType<MyGUI::TitleValueSlider>(false);
        long step = -1;
        in >> step;
        ok = tvs && step >= 0;
        if (ok) {
          tvs->getSlider()->setScrollPosition(size_t(step));
          tvs->userMoved(tvs->getSlider()->getScrollPosition());
          std::printf("value %s %s\n", name.c_str(),
                      tvs->getValueText() ? tvs->getValueText()->getCaption().asUTF8().c_str() : "");
        }
      } else if (cmd == "select") {
        auto* e = w->castType<MyGUI::EditBox>(false);
        long from = -1, to = -1;
        in >> from >> to;
        ok = e && from >= 0 && to >= from;
        if (ok) e->setTextSelection(size_t(from), size_t(to));
      } else if (cmd == "copy" || cmd == "paste") {
        auto* e = w->castType<MyGUI::EditBox>(false);
        ok = e != nullptr;
        if (ok) {
          MyGUI::InputManager::getInstance().setKeyFocusWidget(e);
          ControlKey(cmd == "copy" ? MyGUI::KeyCode::C : MyGUI::KeyCode::V);
          if (cmd == "copy") {
            wchar_t buf[1024] = {0};
            int len = 1024;
            vp::GetSysUtil()->GetClipboardTextSync(buf, &len);
            std::printf("clipboard %s\n", MyGUI::UString(std::wstring(buf)).asUTF8().c_str());
          } else {
            std::printf("text %s %s\n", name.c_str(), Visible(e).c_str());
          }
        }
      } else if (cmd == "set" || cmd == "type") {
        // Typed at the cursor; set: the whole text replaced as a user does (select all, delete, type).
        auto* e = w->castType<MyGUI::TagEditBox>(false);
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        ok = e != nullptr;
        if (ok) {
          auto& input = MyGUI::InputManager::getInstance();
          input.setKeyFocusWidget(e);
          if (cmd == "set") {
            e->setTextSelection(0, e->getTextLength());
            input.injectKeyPress(MyGUI::KeyCode::Delete, 0);
          }
          const MyGUI::UString typed(text);
          for (MyGUI::UString::unicode_char c : typed.asUTF32()) input.injectKeyPress(MyGUI::KeyCode::None, c);
          std::printf("text %s %s\n", name.c_str(), Visible(e).c_str());
        }
      } else {
        ok = false;
      }
      if (!ok) {
        std::printf("error %s\n", line.c_str());
        rc = 2;
        break;
      }
    }
    if (rc == 0) {
      drawFrames(frames);
      if (!WritePng(host.driver, png)) rc = 1;
      else std::printf("png %s %u x %u\n", png.c_str(), width, height);
    }
    colBtn.reset();
    panel.reset();
    root.Shutdown();
    platform.Shutdown();
  }
  vp::gui::BindGuiToEngine(nullptr, nullptr);
#if VP_GUI_DW_FONT
  ArtCanvasGlobals::context = nullptr;
  ArtCanvasGlobals::d2dDevice = nullptr;
  ArtCanvasGlobals::driver = nullptr;
  ArtCanvasGlobals::fileSystem = nullptr;
#endif
  host.driver->drop();
  host.fs->drop();
  return rc;
}
