// notepad-demo: runs the engine with the player stage on an SDL window as the
// render host does, opens the art-font notepad with its font builder
// ("tweakFont"), replays a script of GUI lines, can take a "vorelafp" link to
// a text-style pack, and writes the last frame as a PNG.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <MYGUI/MyGUI.h>

#include "artfont/art_canvas.h"
#include "artfont/art_text.h"
#include "artfont/tools/art_tools.h"
#include "artfont/tools/art_tools_stage.h"
#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/runtime.h"
#include "gui/engine_binding.h"
#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/d2d/dwrite.h"
#include "services/image_helpers.h"
#include "services/json_setting.h"
#include "appshared/window_data.h"
#include "tools/common/cli.h"
#include "tools/common/panel_window.h"
#include "tools/common/engine_host.h"

namespace {

const char* const kTool = "notepad-demo";
const char* const kUsage =
    "usage: notepad-demo [--script S] [--pack-base URL --link SCHEME:PATH] [--frames N] [--size WxH] --png OUT.png\n"
    "  Runs the engine with the player stage in a window (SDL_VIDEODRIVER=offscreen\n"
    "  works; folders under VORELPLAYER_HOME), posts \"tweakFont\" (the notepad with\n"
    "  its font builder), replays S, draws N frames (default 60; a pack download in\n"
    "  flight extends this up to 20 s), saves the stage's state and writes the last frame.\n"
    "  Script lines (NAME: a widget of the notepad or the font builder):\n"
    "    click NAME | slide NAME STEP | select NAME INDEX | select NAME FROM TO\n"
    "    type NAME TEXT | frames N | png FILE | sample N (clicks sample button N)\n"
    "  --pack-base URL --link SCHEME:PATH: sets afPackBase and stores the link as\n"
    "  the pending request, as an activation does.\n"
    "  Prints 'doc curId=N fontsize=N saved=N' after each script line, 'message TEXT',\n"
    "  'host NAME A B', 'speak TEXT' and 'click NAME' / 'value NAME TEXT'.\n";

// One script line, split and checked before the window opens, so a malformed script stops the tool
// before the engine starts. number counts from 1 and includes comments and blank lines, so error
// messages match what an editor shows.
struct Line {
  int number = 0;
  std::vector<std::string> words;
  std::string rest;  // the text after the second word (type)
};

// Accepts a whole decimal number and nothing after it: "12" passes, "12x" and "" fail. errno is
// cleared first because strtoll sets it on overflow but never resets it. *out keeps its old value
// on failure, so a default in the caller survives.
bool ToInt(const std::string& s, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end || errno) return false;
  *out = v;
  return true;
}

// Widget names in a layout carry the layout's prefix, while scripts use the bare name, so the
// prefix is added here. The tree under each root is searched in turn; null means that no root has
// the widget.
MyGUI::Widget* FindIn(wraps::BaseLayout& layout, const std::string& name) {
  for (MyGUI::Widget* w : layout.rootWidgets())
    if (MyGUI::Widget* f = w->findWidget(layout.prefix() + name)) return f;
  return nullptr;
}

// Reads back what the driver has drawn, so callers hold the render lock. A null driver is treated
// like a missing screenshot. The image is unlocked and dropped as soon as it is encoded, ahead of
// the file checks, so that no return path keeps it.
bool WritePng(irr::video::IVideoDriver* driver, const std::string& out) {
  irr::video::IImage* shot = driver ? driver->createScreenShot() : nullptr;
  if (!shot) {
    std::fprintf(stderr, "%s: the driver gave no screenshot\n", kTool);
    return false;
  }
  ImageBlob png;
  const HRESULT hr = SaveBgraImageFile(static_cast<const std::uint8_t*>(shot->lock()), shot->getDimension().Width,
                                       shot->getDimension().Height, L".png", png);
  shot->unlock();
  shot->drop();
  std::ofstream f(out, std::ios::binary);
  if (FAILED(hr) || !f || !f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()))) {
    std::fprintf(stderr, "%s: %s: the PNG could not be written (the folder is missing or not writable)\n", kTool,
                 out.c_str());
    return false;
  }
  return true;
}

// The stage's message text, printed as the stage sets it ("message TEXT").
class MessageTap final : public ZuEngine::IGuiWidget {
 public:
  // Stands in for the stage's message widget and forwards each call to it; SetCaption is the one
  // that also prints. The tap does not own inner, which must stay alive as long as the tap is in
  // use.
  explicit MessageTap(ZuEngine::IGuiWidget* inner) : inner_(inner) {}
  // Needed at shutdown, when main gives the stage its own widget back.
  ZuEngine::IGuiWidget* inner() const { return inner_; }
  ZuEngine::IGuiWidget* CreateChild(const std::string& type, const std::string& skin, int x, int y, int w, int h,
                                    ZuEngine::GuiAlign align) override {
    // Children come straight from the inner widget, so their captions are not printed.
    return inner_->CreateChild(type, skin, x, y, w, h, align);
  }
  void SetCaption(const std::wstring& text) override {
    // Printed on each call, even when the text is the same as before.
    std::printf("message %s\n", vp::WideToUtf8(text).c_str());
    inner_->SetCaption(text);
  }
  void SetFontName(const std::string& font) override { inner_->SetFontName(font); }
  void SetTextColour(float r, float g, float b, float a) override { inner_->SetTextColour(r, g, b, a); }
  void SetColour(float r, float g, float b, float a) override { inner_->SetColour(r, g, b, a); }
  void SetAlpha(float alpha) override { inner_->SetAlpha(alpha); }
  void SetVisible(bool visible) override { inner_->SetVisible(visible); }
  bool IsVisible() const override { return inner_->IsVisible(); }
  void SetSize(int w, int h) override { inner_->SetSize(w, h); }
  int TextWidth() const override { return inner_->TextWidth(); }
  int TextHeight() const override { return inner_->TextHeight(); }
  void AttachToLayer(const std::string& layer) override { inner_->AttachToLayer(layer); }
  void SetAppearAnimation(bool on, int state) override { inner_->SetAppearAnimation(on, state); }

 private:
  ZuEngine::IGuiWidget* inner_;
};

}  // namespace

// Returns 1 when the script cannot be read, the window, device or engine fails, or the last PNG
// cannot be written, and 2 when a script line is malformed or cannot run.
int main(int argc, char** argv) {
  std::string scriptPath, packBase, link, png;
  long long frames = 60;
  int width = 960, height = 640;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it. At the end of argv it
    // returns false and leaves *out alone.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--script") {
      if (!value(&scriptPath)) return vp::tool::BadUsage(kTool, "--script needs a file", kUsage);
    } else if (a == "--pack-base") {
      if (!value(&packBase)) return vp::tool::BadUsage(kTool, "--pack-base needs an address", kUsage);
    } else if (a == "--link") {
      // The colon is required here because the link is split at it later without another test.
      if (!value(&link) || link.find(':') == std::string::npos)
        return vp::tool::BadUsage(kTool, "--link needs SCHEME:PATH", kUsage);
    } else if (a == "--frames") {
      if (!value(&v) || !ToInt(v, &frames) || frames < 1 || frames > 100000)
        return vp::tool::BadUsage(kTool, "--frames needs a count from 1 to 100000", kUsage);
    } else if (a == "--size") {
      if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &width, &height) != 2 || width < 64 || height < 64 ||
          width > 4096 || height > 4096)
        return vp::tool::BadUsage(kTool, "--size needs WxH (64 to 4096)", kUsage);
    } else if (a == "--png") {
      if (!value(&png)) return vp::tool::BadUsage(kTool, "--png needs a file", kUsage);
    } else {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    }
  }
  if (png.empty()) return vp::tool::BadUsage(kTool, "--png is required", kUsage);
  // The reverse is allowed: --pack-base alone sets the address and requests no pack.
  if (!link.empty() && packBase.empty()) return vp::tool::BadUsage(kTool, "--link needs --pack-base", kUsage);
  // Fixed against the starting directory now, so a later change of working directory cannot move
  // the output. Files named by a script's png lines are used as written.
  png = std::filesystem::absolute(png).string();

  std::vector<Line> lines;
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath);
    if (!in) {
      std::error_code ec;
      std::fprintf(stderr, "%s: %s: the script %s\n", kTool, scriptPath.c_str(),
                   std::filesystem::exists(scriptPath, ec) ? "could not be read" : "was not found");
      return 1;
    }
    std::string text;
    // number is advanced in the loop header, so the lines skipped by continue are counted too.
    for (int number = 1; std::getline(in, text); ++number) {
      if (!text.empty() && text[0] == '#') continue;
      Line l;
      l.number = number;
      std::istringstream ws(text);
      for (std::string w; ws >> w;) l.words.push_back(w);
      if (l.words.empty()) continue;
      if (l.words.size() >= 2) {
        // For "type edTitle a  b" the second word starts at 5 and is 7 long, so at is 12 and rest
        // is "a  b". Both spaces survive, which splitting into words would lose.
        const size_t at = text.find(l.words[1]) + l.words[1].size();
        l.rest = at < text.size() ? text.substr(at + 1) : std::string();
      }
      const std::string& c = l.words[0];
      const size_t n = l.words.size();
      long long k = 0;
      // Checks word counts and some of the numbers. Whether NAME exists can be told only during
      // the replay, as there are no widgets yet. Each accepted form has at least two words, which
      // the replay relies on when it reads words[1].
      const bool ok = (c == "click" && n == 2) || (c == "slide" && n == 3 && ToInt(l.words[2], &k) && k >= 0) ||
                      (c == "select" && (n == 3 || n == 4)) || (c == "type" && n >= 3) ||
                      (c == "frames" && n == 2 && ToInt(l.words[1], &k) && k >= 0 && k <= 100000) ||
                      (c == "png" && n == 2) || (c == "sample" && n == 2 && ToInt(l.words[1], &k) && k >= 0);
      if (!ok) {
        std::fprintf(stderr, "%s: %s:%d: the line '%s' is not understood (see --help)\n", kTool, scriptPath.c_str(),
                     number, text.c_str());
        return 2;
      }
      lines.push_back(l);
    }
  }

  // The package is the demo's assembled folder; the GUI's search folders are relative to it.
  ::setenv("VORELPLAYER_ASSETS", VP_NOTEPAD_PACKAGE, 0);
  // Has to follow the setenv, so that the folders are worked out with the new value. The 0 passed
  // there leaves a VORELPLAYER_ASSETS already in the environment as it is.
  vp::ReloadAppFolders();

  vp::tool::PanelWindow win;
  std::string error;
  // The window comes before the device, which may get its OpenGL context from it.
  if (!win.Open("VorelPlayer art-font notepad", width, height, &error)) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return 1;
  }
  vp::tool::EngineHost host;
  if (!host.MakeDevice() || !host.MakeBackBuffer(width, height)) {
    std::fprintf(stderr, "%s: no graphics device (OpenGL 4.5 through EGL or the window is needed)\n", kTool);
    return 1;
  }
  // The GUI binding, the art-font hooks and the stage factory are installed before engine->Init,
  // after which the stage is expected to exist.
  vp::gui::InstallGuiBinding();
  BindArtFontToolsToStage();
  ZuEngine::SetStageFactory(ZuEngine::MakePlayerStage);
  ZuEngine::FP_Lib& lib = ZuEngine::FP_Lib::Instance();
  // One lock shared by the engine, the window's panel and this function. Frames, widget calls and
  // screenshots run under it; run() takes it anew for each frame, so it is called with the lock
  // free.
  vp::CriticalSection renderLock;
  lib.renderLock = &renderLock;
  std::unique_ptr<Quenda::IEngineLib> engine = ZuEngine::MakeEngineLib(&lib);
  Quenda::Common::HostMessage.Bind([](const wchar_t* name, std::int64_t a, std::int64_t b) {
    std::printf("host %ls %lld %lld\n", name, static_cast<long long>(a), static_cast<long long>(b));
    return 0;
  });

  // The stage's message box (once the stage has made it), the notepad's messages too.
  std::unique_ptr<MessageTap> messageTap;
  // Called after Init and after each frame, because the stage may make its message box late. Once
  // the tap is in place, further calls do nothing.
  auto tapMessages = [&messageTap] {
    ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
    if (messageTap || !stage || !stage->messageText) return;
    messageTap = std::make_unique<MessageTap>(stage->messageText);
    stage->messageText = messageTap.get();
  };
  int rc = 0;
  try {
    // Declared outside the locked block so that the factory lasts through the replay;
    // InitArtCanvas is handed just a raw pointer.
    vp::ComPtr<IDWriteFactory> dw;
    {
      std::lock_guard<vp::CriticalSection> g(renderLock);
      auto params = host.Params(width, height);
      // Messages that the engine sends to the host get the same "message" prefix as those caught
      // by the tap.
      params.showHostMessage = [](const std::wstring& text, int) {
        std::printf("message %ls\n", text.c_str());
        return 0;
      };
      engine->Init(params);
      ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
      // Ends in the catch below, which prints the text and returns 1.
      if (!stage) throw std::runtime_error("the player stage did not start");
      tapMessages();
      DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(dw.GetAddressOf()));
      // This and the two bindings after it use the stage's driver, so they cannot come before
      // Init. The file system is passed as null when the stage has no device.
      InitArtCanvas(nullptr, nullptr, dw.Get(), stage->driver, stage->device ? stage->device->getFileSystem() : nullptr);
      BindArtTextToStage();
      vp::gui::BindGuiToEngine(stage->driver, stage->device ? stage->device->getFileSystem() : nullptr);
      // Written straight into the settings in memory, and ahead of the link, which needs the
      // address. Without a settings object nothing is stored.
      if (!packBase.empty() && ZuEngine::Globals().settings) ZuEngine::Globals().settings->root["afPackBase"] = packBase;
    }
    win.SetPanel(host.chain.Get(), &renderLock);
    if (!link.empty()) {
      const std::wstring l = vp::Utf8ToWide(link);
      const size_t colon = l.find(L':');
      // Splits at the first colon: "vorelafp:a/b" gives the path "a/b" as second argument and the
      // scheme "vorelafp" as third. The strings are temporaries, so their pointers hold only
      // during this call.
      ZuEngine::SetEngineFolderPaths(L"", l.substr(colon + 1).c_str(), l.substr(0, colon).c_str());
    }
    // This only posts the command. The two frames run below give the stage time to act on it
    // before the notepad is looked up.
    Quenda::Common::PostStageCommand(L"tweakFont", 0, 0);

    auto frame = [&] {
      std::lock_guard<vp::CriticalSection> g(renderLock);
      engine->RunFrame(166667);
      // The frame just run may have created the message box, so the tap is tried again before the
      // next one.
      tapMessages();
      host.chain->Present(1, 0);
    };
    auto run = [&](long long n) {
      for (long long k = 0; k < n; ++k) {
        frame();
        // Window events are handled after frame() has let go of the render lock.
        win.Pump();
      }
    };
    run(2);
    // Looked up afresh on each use, so no notepad pointer is kept across frames. Gives null when
    // there is no stage, or when its notepad is missing or of another type.
    auto notepad = [&]() -> MyGUI::LoPlayer* {
      ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
      auto* adapter = stage ? dynamic_cast<MyGUI::StageNotepad*>(stage->notepad.get()) : nullptr;
      return adapter ? &adapter->notepad() : nullptr;
    };
    {
      std::lock_guard<vp::CriticalSection> g(renderLock);
      if (MyGUI::LoPlayer* n = notepad())
        n->speak = [](const std::wstring& text) { std::printf("speak %s\n", vp::WideToUtf8(text).c_str()); };
    }
    // The notepad is searched before the font builder, so a name found in both means the notepad's
    // widget. Without a notepad the font builder is not searched either.
    auto find = [&](const std::string& name) -> MyGUI::Widget* {
      MyGUI::LoPlayer* n = notepad();
      if (!n) return nullptr;
      if (MyGUI::Widget* w = FindIn(*n, name)) return w;
      if (MyGUI::FontBuilderPanel* p = MyGUI::StageFontBuilderPanel(ZuEngine::CurrentPlayerStage()))
        return FindIn(*p, name);
      return nullptr;
    };
    for (const Line& l : lines) {
      const std::string& c = l.words[0];
      bool ok = true;
      if (c == "frames") {
        // Runs outside the lock, unlike the other commands, because each frame takes it itself.
        run(std::atoll(l.words[1].c_str()));
      } else if (c == "png") {
        // No frame is drawn here, so a change made by an earlier line needs a frames line in
        // between to show in the picture.
        std::lock_guard<vp::CriticalSection> g(renderLock);
        ok = WritePng(ZuEngine::CurrentPlayerStage() ? ZuEngine::CurrentPlayerStage()->driver : nullptr, l.words[1]);
      } else {
        std::lock_guard<vp::CriticalSection> g(renderLock);
        // Sample buttons are addressed by index in the notepad's own array, so there is no name to
        // look up.
        MyGUI::Widget* w = c == "sample" ? nullptr : find(l.words[1]);
        if (c == "sample") {
          MyGUI::LoPlayer* n = notepad();
          const long long k = std::atoll(l.words[1].c_str());
          ok = n && k < n->mButtonCount;
          if (ok) {
            std::printf("click sample %lld\n", k);
            n->mButtons[k]->eventMouseButtonClick(n->mButtons[k]);
          }
        } else if (!w) {
          ok = false;
        } else if (c == "click") {
          std::printf("click %s\n", l.words[1].c_str());
          // Raises the click event directly; no mouse input is made, so the widget's place on the
          // screen plays no part.
          w->eventMouseButtonClick(w);
        } else if (c == "slide") {
          // With false, castType gives null for a widget of another class instead of throwing, so
          // a wrong kind ends as a script error.
          auto* s = w->castType<MyGUI::TitleValueSlider>(false);
          ok = s != nullptr;
          if (ok) {
            const size_t step = size_t(std::atoll(l.words[2].c_str()));
            if (s->getSlider()) s->getSlider()->setScrollPosition(step);
            // Setting a scroll position from code raises no event in MyGUI, so the step is passed
            // on by this call.
            s->userMoved(step);
            std::printf("value %s %s\n", l.words[1].c_str(), s->getValueText()->getCaption().asUTF8_c_str());
          }
        } else if (c == "select") {
          if (auto* combo = w->castType<MyGUI::ComboBox>(false)) {
            // A negative index such as -1 wraps to a huge size_t and fails the count test below.
            const size_t index = size_t(std::atoll(l.words[2].c_str()));
            ok = index < combo->getItemCount();
            if (ok) {
              combo->setIndexSelected(index);
              // MyGUI raises neither event when the index is set from code. Both are sent by hand,
              // after the selection, so that listeners find the new item in place.
              combo->eventComboChangePosition.m_event(combo, index);
              combo->eventComboAccept.m_event(combo, index);
              std::printf("value %s %s\n", l.words[1].c_str(), combo->getCaption().asUTF8_c_str());
            }
          } else if (auto* edit = w->castType<MyGUI::EditBox>(false); edit && l.words.size() == 4) {
            // On an edit box, select needs both FROM and TO; with one number the line fails. A
            // combo box uses the first number alone.
            edit->setTextSelection(size_t(std::atoll(l.words[2].c_str())), size_t(std::atoll(l.words[3].c_str())));
          } else {
            ok = false;
          }
        } else if (c == "type") {
          auto* edit = w->castType<MyGUI::EditBox>(false);
          ok = edit != nullptr;
          if (ok) {
            // Inserts at the cursor and keeps the text already there. As insertText raises no
            // change event, the next line sends it.
            edit->insertText(MyGUI::UString(l.rest), edit->getTextCursor());
            edit->eventEditTextChange(edit);
          }
        }
      }
      if (!ok) {
        std::fprintf(stderr, "%s: %s:%d: '%s' names no widget of that kind or cannot run\n", kTool,
                     scriptPath.c_str(), l.number, l.words[1].c_str());
        // Stops the replay but not the run: the remaining frames and the shutdown still follow,
        // and the last PNG is left out.
        rc = 2;
        break;
      }
      // The command's own lock is released by now. The values printed are those right after the
      // command, before another frame runs.
      std::lock_guard<vp::CriticalSection> g(renderLock);
      if (ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage())
        std::printf("doc curId=%d fontsize=%d saved=%d\n", stage->selectedArtFontItem, stage->workingDocument.fontsize,
                    stage->workingDocument.saved);
    }
    run(frames);
    // A download in flight may take up to 20 s more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Frames go on during the wait, and it ends as soon as the transfer does. The steady clock
    // keeps the limit unaffected by changes to the system time.
    while (ArtFontPackTransferBusy() && std::chrono::steady_clock::now() < until) {
      run(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ArtFontPackTransferBusy()) run(1);
    run(2);
    // Held to the end of the try block, so the picture, the saving and the release happen with no
    // frame in between.
    std::lock_guard<vp::CriticalSection> g(renderLock);
    ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
    if (rc == 0 && !WritePng(stage ? stage->driver : nullptr, png)) rc = 1;
    if (rc == 0) std::printf("png %s %d x %d\n", png.c_str(), width, height);
    // The tap belongs to this function, so the stage gets its own widget back before the engine is
    // released. The test leaves the pointer alone if the stage has replaced it since.
    if (stage && messageTap && stage->messageText == messageTap.get()) stage->messageText = messageTap->inner();
    // Saving comes first, while the engine is still up.
    engine->SaveSettings();
    engine->Release();
    // Clears the driver and file system pointers given to the GUI after Init, which came from the
    // stage just released.
    vp::gui::BindGuiToEngine(nullptr, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: the engine failed: %s\n", kTool, e.what());
    return 1;
  }
  win.Close();
  return rc;
}
