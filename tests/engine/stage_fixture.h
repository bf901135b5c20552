// The player stage on the engine library as the render host builds it
// (headless device, virtual clock), with a GUI whose input manager records
// each inject, and fakes of the art-font notepad and document.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "artfont/common/font_style.h"
#include "engine/core/entry_points.h"
#include "engine/core/lib_evt_rcv.h"
#include "engine/core/player_stage.h"
#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "runtime_fakes.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace stagefx {

namespace fs = std::filesystem;

// Builds a throwaway home and asset tree under /tmp and points the app folders at it through
// environment variables, so code that resolves its paths that way works on these stub files.
struct Folders {
  fs::path home, assets;
  Folders() {
    // This has to be a writable array, because mkdtemp replaces the X characters in place with a
    // unique suffix.
    char tmpl[] = "/tmp/vp-stage-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    home = root / "home", assets = root / "assets";
    fs::create_directories(home / "local");
    fs::create_directories(assets / "res" / "appdata" / "notepad");
    fs::create_directories(assets / "eqv");
    std::ofstream(assets / "res" / "appdata" / "notepad" / "af.xml") << "<AF/>";
    // The two style files hold different text, so a test that compares contents can tell which one
    // was used.
    std::ofstream(assets / "eqv" / "kldfw0.eqvdat") << "kaleido 0";
    std::ofstream(assets / "eqv" / "eqvxfw2.eqvdat") << "x-firework 2";
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    ::setenv("VORELPLAYER_ASSETS", assets.c_str(), 1);
    // The reload comes after both setenv calls, so it runs with the new home and assets values in
    // place.
    vp::ReloadAppFolders();
  }
  fs::path Local(const char* name) const { return home / "local" / name; }
};
// The tree is created on the first call and then shared by the whole process, which is why SetUp
// deletes individual files from Local instead of expecting an empty folder.
inline Folders& Dirs() {
  static Folders f;
  return f;
}

// Each inner vector holds one call's arguments in parameter order, so a press at (5, 6) with
// button 0, id 1 and touch 0 is stored as {5, 6, 0, 1, 0}. The modal and consumeMoves flags work
// the other way: a test sets them to choose what RecordingInput answers.
struct GuiInputLog {
  std::vector<std::vector<int>> presses, releases, moves, keyPresses, keyReleases;
  bool modal = false;
  bool consumeMoves = false;
  int focusResets = 0, frames = 0;
};
inline GuiInputLog& Input() {
  static GuiInputLog log;
  return log;
}

// Keeps no state of its own. Everything goes to the shared log, so a test can read it without
// reaching the engine's GUI root, and the records outlast that root.
class RecordingInput : public ZuEngine::IGuiInput {
 public:
  bool InjectMousePress(int x, int y, int b, std::uint32_t id, std::uint32_t touch) override {
    Input().presses.push_back({x, y, b, int(id), int(touch)});
    return false;
  }
  bool InjectMouseRelease(int x, int y, int b) override {
    Input().releases.push_back({x, y, b});
    return false;
  }
  bool InjectMouseMove(int x, int y, int wheel) override {
    Input().moves.push_back({x, y, wheel});
    return Input().consumeMoves;
  }
  bool InjectKeyPress(int key, char32_t ch) override {
    Input().keyPresses.push_back({key, int(ch)});
    return false;
  }
  bool InjectKeyRelease(int key) override {
    Input().keyReleases.push_back({key});
    return false;
  }
  bool HasModal() const override { return Input().modal; }
  void ResetKeyFocus() override { ++Input().focusResets; }
};

class InputRoot : public fakes::Root {
 public:
  // The pointer refers to a member, so it is valid only as long as this root. Within this class
  // the method hides the free function of the same name.
  ZuEngine::IGuiInput* Input() override { return &input; }
  RecordingInput input;
};
class DrawingPlatform : public fakes::Platform {
 public:
  void DrawOneFrame() override { ++stagefx::Input().frames; }
};

struct NotepadLog {
  int fontBuilders = 0, libraries = 0, appBars = 0;
  bool rootVisible = true;
  std::vector<std::wstring> savedPaths;
  // Stays at -100 until saveDocument runs, which separates "never saved" from a save of the
  // default id 2.
  std::int32_t savedCurId = -100;
  std::string editorFont;
  std::vector<int> buttonRedraws;
};
inline NotepadLog& Notes() {
  static NotepadLog log;
  return log;
}

class FakeNotepad : public ZuEngine::IStageNotepad {
 public:
  bool RootVisible() const override { return Notes().rootVisible; }
  void SetRootVisible(bool v) override { Notes().rootVisible = v; }
  void SetRootCoord(int, int, int, int) override {}
  int ToolStripRight() const override { return 300; }
  void SetToolStripVisible(bool) override {}
  bool WordWrap() const override { return false; }
  void SetEditorFont(const std::string& font) override { Notes().editorFont = font; }
  void OpenFontBuilder() override { ++Notes().fontBuilders; }
  void OpenOnlineFontLibrary() override { ++Notes().libraries; }
  void ShowAppBar() override { ++Notes().appBars; }
  void RenderArtFontButton(int item) override { Notes().buttonRedraws.push_back(item); }
};

// Clears the notepad log and installs fresh fakes. A test that needs another current id can call
// this again after SetUp, which has already installed the default of 2.
inline void InstallArtText(std::int32_t loadedCurId = 2) {
  Notes() = NotepadLog{};
  ZuEngine::ArtTextBinding b;
  b.makeNotepad = [](irr::video::IVideoDriver*) { return std::make_unique<FakeNotepad>(); };
  // The id is captured by value because the lambda outlives this call. The path is ignored and
  // only curId is filled in.
  b.loadDocument = [loadedCurId](ZuEngine::NotepadDocument& d, const std::string&) {
    d.curId = loadedCurId;
    return true;
  };
  // Nothing is written to disk. Paths accumulate in call order, while only the last saved id is
  // kept.
  b.saveDocument = [](const ZuEngine::NotepadDocument& d, const std::wstring& path) {
    Notes().savedPaths.push_back(path);
    Notes().savedCurId = d.curId;
    return true;
  };
  ZuEngine::SetArtTextBinding(std::move(b));
}

// The engine with the player stage, built at w x h.
class StageTest : public ::testing::Test {
 protected:
  // Resets the process-wide state that an earlier test may have changed, then installs the
  // bindings and prepares the host. The engine itself is not started here, so a test can still
  // adjust deferGui or the fakes before calling Build.
  void SetUp() override {
    Dirs();
    fs::remove(Dirs().Local("global.jss"));
    fs::remove(Dirs().Local("af.xml"));
    fs::remove(Dirs().Local("DlStyleTemp.eqvdat"));
    ZuEngine::ResetFirstResizeForTests();
    fakes::Log() = fakes::GuiLog{};
    Input() = GuiInputLog{};
    ZuEngine::SetGuiBinding({[] { return std::unique_ptr<ZuEngine::IGuiPlatform>(new DrawingPlatform()); },
                             [](ZuEngine::IGuiPlatform&) { return std::unique_ptr<ZuEngine::IGuiRoot>(new InputRoot()); }});
    InstallArtText();
    ZuEngine::SetStageFactory(ZuEngine::MakePlayerStage);
    ZuEngine::LibEvtRcv::wheelAccum = 0;
    Quenda::EqvFeed.active = 0;
    Quenda::EqvFeed.fireworksOn = 0;
    Quenda::EqvFeed.stageOwned = 0;
    Quenda::EqvOptions.styleScene = 0;
    Quenda::EqvOptions.bandCountOverride = 0;
    vp::SetDefaultClock(&clock);
    // Virtual time starts at 100 s in every test, and within this fixture only Frame advances it.
    clock.Set(std::chrono::seconds(100));
    ASSERT_TRUE(host.Make());
    lib.renderLock = &renderLock;
  }
  // The engine is released first, under the render lock, while its bindings and clock are still
  // installed; only then are they cleared. The default clock must be reset because it points to a
  // member of this fixture.
  void TearDown() override {
    {
      std::lock_guard<vp::CriticalSection> g(renderLock);
      lib.Release();
    }
    Quenda::Common::HostMessage.Unbind();
    ZuEngine::SetStageFactory(nullptr);
    ZuEngine::SetGuiBinding({});
    ZuEngine::SetArtTextBinding({});
    vp::SetDefaultClock(nullptr);
    irr::video::CD3D11Driver::ClearDisplayParams();
  }
  // Reads deferGui at the moment of the call, so changing it afterwards has no effect on this
  // build.
  void Build(int w = 640, int h = 360) {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    lib.Init(host.Params(w, h, deferGui));
  }
  ZuEngine::PlayerStage* Stage() const { return ZuEngine::CurrentPlayerStage(); }
  // Gives null while the library has no instance, for example before Build.
  ZuEngine::LibEvtRcv* Receiver() { return lib.instance ? lib.instance->receiver.get() : nullptr; }
  // Advances the clock before running the frame, so the frame sees the new time: after SetUp,
  // Frame(0.5) runs at 100.5 s. The instance is dereferenced unchecked, so Build must come first.
  void Frame(double seconds = 1.0 / 60.0) {
    clock.Advance(std::chrono::duration_cast<vp::Duration>(std::chrono::duration<double>(seconds)));
    std::lock_guard<vp::CriticalSection> g(renderLock);
    lib.instance->RunFrame();
  }
  vp::VirtualClock clock;
  fakes::Host host;
  // A reference to the process-wide singleton, not a per-test object, so whatever is left in it
  // carries over to the next test.
  ZuEngine::FP_Lib& lib = ZuEngine::FP_Lib::Instance();
  vp::CriticalSection renderLock;
  bool deferGui = false;
};

// The button mask follows from kind: Mouse(0, 10, 20) has buttons 1, and any other kind has 0. To
// simulate a move with a button held, set mouse.buttons on the returned event.
inline irr::EngineInputEvent Mouse(std::uint32_t kind, float x, float y, std::uint32_t id = 1, float time = 0,
                                   std::uint8_t flags = 0) {
  irr::EngineInputEvent e;
  e.mouse.type = 1;
  e.mouse.kind = kind;
  e.mouse.x = x, e.mouse.y = y;
  e.mouse.pointerId = id;
  e.mouse.flags = flags;
  e.mouse.buttons = kind == 0 ? 1u : 0u;
  e.time = time;
  return e;
}

}  // namespace stagefx
