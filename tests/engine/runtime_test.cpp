// The engine library on a headless device made as the render host makes it:
// life cycle, frames and pacing on a virtual clock, the package archives and
// the 2D camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/appfolders.h"
#include "services/app_runtime_info.h"
#include "runtime_fakes.h"

namespace fs = std::filesystem;
using namespace ZuEngine;

namespace {

// Exercises the engine library from initialisation to release without a window or real time. The
// fixture points the application folders at a temporary tree, installs the recording stage, GUI
// and receiver, and sets a virtual clock as the default before a test calls Init. Frames are then
// driven by moving that clock, and the results are read from the engine's globals and the fakes'
// logs. Much of this state belongs to the process, so SetUp resets it and TearDown releases the
// engine before taking the factories and the clock away.
struct Folders {
  fs::path home, assets;
  Folders() {
    // mkdtemp writes the unique name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vp-engine-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    home = root / "home", assets = root / "assets";
    fs::create_directories(home / "local");
    fs::create_directories(assets / "res" / "gui");
    // Two resource paths, of which the one marked as root is expected to become guiRootFolder.
    std::ofstream(assets / "res" / "gui" / "resources.xml")
        << "<Paths><Path>res/gui/a</Path><Path root=\"true\">res/gui/skin</Path></Paths>";
    fakes::WriteZip((assets / "guiNoDir.zip").string(), {{"FN_Main.xml", "<MyGUI/>"}});
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    ::setenv("VORELPLAYER_ASSETS", assets.c_str(), 1);
    // Comes after both variables are set, so that the folders are read again with the temporary
    // paths in place.
    vp::ReloadAppFolders();
  }
  fs::path Local(const char* name) const { return home / "local" / name; }
};
// Made on first use and shared by the tests of the process. Files written by one test are thus
// still there for the next, which is why SetUp removes the two settings files.
Folders& Dirs() {
  static Folders f;
  return f;
}

// The engine makes the receiver through a factory and the tests hold no pointer to it, so its
// records are static. An event is always reported as handled, which PostUserEvent passes on as
// true.
class RecordingReceiver : public LibEvtRcv {
 public:
  using LibEvtRcv::LibEvtRcv;
  void RefreshHover(std::int32_t, std::int32_t) override { ++hovers; }
  bool OnEngineEvent(const irr::EngineInputEvent& e) override {
    lastTime = e.time;
    return true;
  }
  static inline int hovers = 0;
  static inline float lastTime = -1;
};

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    Dirs();
    // Without this the start counter would continue from an earlier test's record and the checks
    // for a value of 1 would fail.
    fs::remove(Dirs().Local("gsets.dat"));
    fs::remove(Dirs().Local("global.jss"));
    // The first repeated Init of a process resizes even at an unchanged size. The flag for this
    // outlives a test, so it is set back here.
    ResetFirstResizeForTests();
    fakes::InstallRecordingStage();
    fakes::InstallGui();
    RecordingReceiver::hovers = 0;
    SetEventReceiverFactory([](LibInst* i) { return std::make_unique<RecordingReceiver>(i); });
    vp::SetDefaultClock(&clock);
    // A start far from zero shows that engine time runs from the first frame and not from the
    // clock's own value.
    clock.Set(std::chrono::seconds(100));
    ASSERT_TRUE(host.Make());
  }
  void TearDown() override {
    // Goes first, while the stage, the GUI binding and the clock are still in place for the
    // engine's clean-up.
    lib.Release();
    SetStageFactory(nullptr);
    SetEventReceiverFactory(nullptr);
    SetGuiBinding({});
    // The clock is a member of the fixture, so the process-wide pointer has to be dropped before
    // the fixture is destroyed.
    vp::SetDefaultClock(nullptr);
    irr::video::CD3D11Driver::ClearDisplayParams();
  }
  // One frame after the clock moved on by seconds.
  void Frame(double seconds) {
    clock.Advance(std::chrono::duration_cast<vp::Duration>(std::chrono::duration<double>(seconds)));
    lib.instance->RunFrame();
  }
  // Members are destroyed in reverse order: the library goes first, then the host with the device
  // it used, and the clock last.
  vp::VirtualClock clock;
  fakes::Host host;
  FP_Lib lib;
};
// The empty subclasses give the tests separate suite names while sharing the same setup.
class EngineLib : public Engine {};
class EnginePacingFrames : public Engine {};
class EngineDeviceOnHost : public Engine {};

TEST_F(EngineLib, FourInitsResizeOnlyOnTheFirstRepeatAndANewSize) {
  auto p = host.Params(64, 48);
  lib.Init(p);
  ASSERT_TRUE(lib.instance);
  // The build itself may set the view size, so the later checks count from this value instead of
  // from zero.
  const int viewSizesAtBuild = fakes::Log().viewSizes;
  EXPECT_EQ(fakes::Stages().resizes, 0);
  lib.Init(p);  // the first resize of the process
  EXPECT_EQ(fakes::Stages().resizes, 1);
  EXPECT_EQ(fakes::Log().viewSizes, viewSizesAtBuild + 1);
  lib.Init(p);
  EXPECT_EQ(fakes::Stages().resizes, 1);
  EXPECT_EQ(fakes::Log().viewSizes, viewSizesAtBuild + 1);
  // A new size resizes without a rebuild: made and starts below stay 1. The origin is the top left
  // corner seen from the centre, so 80 x 40 gives -80 / 2 = -40 and 40 / 2 = 20.
  lib.Init(host.Params(80, 40));
  EXPECT_EQ(fakes::Stages().resizes, 2);
  EXPECT_EQ(fakes::Log().viewSizes, viewSizesAtBuild + 2);
  EXPECT_EQ(fakes::Log().lastViewW, 80);
  EXPECT_EQ(lib.driver->getScreenSize(), irr::core::dimension2d<irr::u32>(80, 40));
  EXPECT_EQ(Globals().screenWidth, 80);
  EXPECT_EQ(Globals().viewHeight, 40u);
  EXPECT_FLOAT_EQ(Globals().originX, -40.0f);
  EXPECT_FLOAT_EQ(Globals().originY, 20.0f);
  EXPECT_EQ(Globals().videoMemoryMB, 256u);
  EXPECT_EQ(fakes::Stages().made, 1);
  EXPECT_EQ(fakes::Stages().starts, 1);
}

TEST_F(EngineLib, BuildMakesQuadStoreRecordAndGui) {
  lib.Init(host.Params(64, 48));
  EXPECT_EQ(lib.initialised, 1);
  EXPECT_EQ(Globals().runCount, 1u);
  ASSERT_NE(UnitQuadMesh(), nullptr);
  // The unit quad lies in the XY plane.
  const irr::core::aabbox3d<irr::f32> box = UnitQuadMesh()->getBoundingBox();
  EXPECT_NEAR(box.MaxEdge.Z - box.MinEdge.Z, 0.0f, 1e-5);
  EXPECT_NEAR(box.MaxEdge.Y - box.MinEdge.Y, 1.0f, 1e-5);
  EXPECT_STREQ(CanvasNameBuffer(), L"n1");
  EXPECT_EQ(g_AppRuntimeInfo.LinkTag, L"n1");  // the runtime record carries it to the canvas's links
  EXPECT_EQ(GraphicsSettingsRecord().startCounter, 1u);
  EXPECT_EQ(Globals().guiActive, 1);
  EXPECT_EQ(Globals().guiRootFolder, "res/gui/skin");
  EXPECT_EQ(fakes::Log().locations, (std::vector<std::string>{"res/gui/a", "res/gui/skin"}));
  const auto& calls = fakes::Log().calls;
  // The comparison fixes the order as well as the content: the platform comes before the core, and
  // the factories are registered before the layers file is loaded.
  const std::vector<std::string> want = {"init MyGUI.log",  "core FN_Main.xml",        "NodeAnimator/WobbleNodeAnimator",
                                         "NodeAnimator/FadeNodeAnimator", "Layer/RTTLayer", "load FN_Layers.xml",
                                         "dialogs",         "load fonts.xml"};
  EXPECT_EQ(calls, want);
  // "guiNoDir.zip" of the package is mounted, "res.zip" is missing here.
  EXPECT_EQ(lib.device->getFileSystem()->getFileArchiveCount(), 1u);
  EXPECT_TRUE(lib.device->getFileSystem()->existFile("FN_Main.xml"));
}

TEST_F(EngineLib, ReleaseZeroesTheGlobalsAndTheNextInitBuildsAnew) {
  lib.Init(host.Params(64, 48));
  EXPECT_EQ(lib.SaveSettings(), 0);  // the stage writes "global.jss" with rc 1
  EXPECT_TRUE(fs::exists(Dirs().Local("gsets.dat")));
  Frame(0.016);
  // Gives Release something to clear. The second argument is the activation path, which is
  // expected to be empty afterwards.
  SetEngineFolderPaths(L"h", L"p", L"s");
  const void* firstStore = Globals().settings;
  lib.Release();
  EXPECT_EQ(lib.initialised, 0);
  EXPECT_EQ(lib.instance, nullptr);
  EXPECT_EQ(lib.device, nullptr);
  EXPECT_EQ(fakes::Stages().clears, 1);
  EXPECT_EQ(fakes::Log().shutdowns, 1);
  const EngineGlobals& g = Globals();
  const Quenda::EngineDisplayBlock zero = ZeroDisplayBlock();
  // Compares raw bytes, so a field added to the display block is covered without a change here.
  EXPECT_EQ(std::memcmp(&g.display, &zero, sizeof zero), 0);
  // Joining integers with a bitwise OR gives 0 just when all of them are 0, so one check covers
  // the group.
  EXPECT_EQ(g.screenWidth | g.screenHeight | g.lastPointerX | g.lastPointerY, 0);
  EXPECT_EQ(g.viewWidth | g.viewHeight | g.fps | g.frameCounter | g.runCount | g.videoMemoryMB | g.isMobile, 0u);
  EXPECT_EQ(g.time + g.frameTime + g.uiScale + g.originX + g.originY + g.lastInputTime, 0.0f);
  EXPECT_EQ(g.guiActive | g.noGui | g.chineseUi | g.pointerButtonDown, 0);
  EXPECT_EQ(g.gui, nullptr);
  EXPECT_EQ(g.guiPlatform, nullptr);
  EXPECT_EQ(g.settings, nullptr);
  EXPECT_EQ(g.skinTexture, nullptr);
  EXPECT_TRUE(g.guiRootFolder.empty());
  EXPECT_TRUE(PeekActivation().path.empty());
  // Without an instance there is nothing to save, and the call answers 1 instead of 0.
  EXPECT_EQ(lib.SaveSettings(), 1);

  lib.Init(host.Params(64, 48));
  ASSERT_TRUE(lib.instance);
  EXPECT_EQ(fakes::Stages().made, 2);
  EXPECT_EQ(fakes::Log().platforms, 2);
  EXPECT_NE(Globals().settings, nullptr);
  (void)firstStore;
  // Release set the count to 0, yet the second build reports 2, so the number must come from
  // something that outlives the globals.
  EXPECT_EQ(Globals().runCount, 2u);
  EXPECT_EQ(GraphicsSettingsRecord().startCounter, 2u);  // the saved record, counted again
}

TEST_F(EngineLib, NoGuiMakesNeitherArchiveNorStoreButAStage) {
  auto p = host.Params(64, 48);
  p.noGui = true;
  lib.Init(p);
  ASSERT_TRUE(lib.instance);
  EXPECT_EQ(lib.device->getFileSystem()->getFileArchiveCount(), 0u);
  EXPECT_EQ(fakes::Log().platforms, 0);
  EXPECT_EQ(Globals().guiActive, 0);
  EXPECT_EQ(Globals().settings, nullptr);
  EXPECT_EQ(fakes::Stages().starts, 1);
  // Saving succeeds because the instance and its stage exist. The stage finds no settings store,
  // so "global.jss" is not written.
  EXPECT_EQ(lib.SaveSettings(), 0);
  EXPECT_FALSE(fs::exists(Dirs().Local("global.jss")));
}

TEST_F(EngineLib, SaveBeforeTheFirstBuildWritesNothing) {
  EXPECT_EQ(lib.SaveSettings(), 1);
  EXPECT_FALSE(fs::exists(Dirs().Local("gsets.dat")));
  EXPECT_FALSE(fs::exists(Dirs().Local("global.jss")));
}

TEST_F(EngineLib, FailingDeviceRaisesLibinitFailed) {
  auto p = host.Params(64, 48);
  // Clearing all three pointers leaves the engine without a device, context or view to build on.
  p.display.d3dDevice = nullptr;
  p.display.d3dContext = nullptr;
  p.display.renderTargetView = nullptr;
  try {
    lib.Init(p);
    // Reached if Init returns normally, which has to fail the test. An exception of another type
    // is not caught here and fails it as well.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "libinit failed");
  }
}

TEST_F(EngineLib, UiScaleLimits) {
  struct Case {
    float scale, used;
  };
  // Values outside 0.3 to 10 are replaced by 1, not moved to the nearest limit: 24 / 96 = 0.25 and
  // 1200 / 96 = 12.5 both become 1. The limits themselves are accepted.
  const Case cases[] = {{24.0f / 96, 1.0f}, {1200.0f / 96, 1.0f}, {0.3f, 0.3f}, {10.0f, 10.0f}, {1.5f, 1.5f}};
  for (const auto& c : cases) {
    auto p = host.Params(32, 32);
    p.display.uiScale = c.scale;
    lib.Init(p);
    EXPECT_FLOAT_EQ(Globals().uiScale, c.used) << c.scale;
    EXPECT_FLOAT_EQ(lib.params.display.uiScale, c.used) << c.scale;
    // Each scale then goes through a complete build instead of a resize of the previous one.
    lib.Release();
  }
}

TEST_F(EngineLib, TheShellsEntryPoints) {
  // The adapter works on the fixture's own library, so the test can check both sides. TearDown
  // releases that library again after e->Release(), so Release has to accept a second call.
  std::unique_ptr<Quenda::IEngineLib> e = MakeEngineLib(&lib);
  EXPECT_FALSE(e->IsInitialised());
  e->RunFrame(0);  // nothing before the build
  e->Init(host.Params(64, 48));
  EXPECT_TRUE(e->IsInitialised());
  EXPECT_TRUE(e->HasInstance());
  clock.Advance(std::chrono::milliseconds(500));
  // The first frame sets the time base, so the 500 ms before it do not count. The next frame
  // brings the engine time to 250 ms, not 750.
  e->RunFrame(5000000);
  clock.Advance(std::chrono::milliseconds(250));
  e->RunFrame(2500000);
  EXPECT_EQ(e->EngineTimeMs(), 250u);  // measured by the engine's timer, not the host's count
  Quenda::EngineMouseEvent m;
  m.kind = 6;
  m.x = 10;
  EXPECT_TRUE(e->PostUserEvent(m));
  // The event is stamped with the engine time of the last frame, 0.25 s, and the globals remember
  // the same moment.
  EXPECT_FLOAT_EQ(RecordingReceiver::lastTime, 0.25f);
  EXPECT_FLOAT_EQ(Globals().lastInputTime, 0.25f);
  e->SetDeviceFlags(true, false);
  EXPECT_EQ(Globals().isMobile, 1u);
  e->SetEngineFolderPaths(L"eqvsp", L"Style", L"eqvsp");
  EXPECT_EQ(PeekActivation().path, L"Style");
  e->Release();
  EXPECT_FALSE(e->HasInstance());
}

TEST_F(EnginePacingFrames, FrameTimesOnAVirtualClock) {
  lib.Init(host.Params(64, 48));
  Frame(0.0);  // takes the time base
  EXPECT_FLOAT_EQ(Globals().frameTime, 0.001f);
  Frame(0.016);
  EXPECT_FLOAT_EQ(Globals().frameTime, 0.016666668f);
  Frame(0.008);
  EXPECT_FLOAT_EQ(Globals().frameTime, 0.008f);
  // A long step is not taken over at once: the first half second counts as a thirtieth, the second
  // as a tenth, when pacing has come down to 10.
  Frame(0.5);
  EXPECT_FLOAT_EQ(Globals().frameTime, 0.033333335f);
  Frame(0.5);
  EXPECT_FLOAT_EQ(Globals().frameTime, 0.1f);
  EXPECT_EQ(lib.instance->pacingMode, 10u);
  // Engine time adds the real steps, 0 + 0.016 + 0.008 + 0.5 + 0.5 = 1.024. The paced frame times
  // would add up to about 0.159.
  EXPECT_NEAR(Globals().time, 1.024f, 1e-4);
  EXPECT_EQ(Globals().frameCounter, 5u);
  EXPECT_EQ(fakes::Stages().updates, 5);
  EXPECT_EQ(fakes::Stages().renders, 5);
  EXPECT_EQ(fakes::Log().slides, 5);
  EXPECT_EQ(lib.instance->lastTimerMs, 1024u);
}

TEST_F(EnginePacingFrames, NarrowOutputSkipsTheFrameAndTheStage) {
  lib.Init(host.Params(64, 48));
  // Widths 0 and 1 are both too narrow to draw. The clock moves on, but neither the frame counter
  // nor the engine time follows.
  for (int width : {0, 1}) {
    Globals().screenWidth = width;
    Frame(0.016);
    EXPECT_EQ(Globals().frameCounter, 0u) << width;
    EXPECT_EQ(fakes::Stages().updates, 0) << width;
    EXPECT_EQ(fakes::Stages().renders, 0) << width;
    EXPECT_EQ(Globals().time, 0.0f);
  }
}

TEST_F(EnginePacingFrames, FpsAndHoverEveryTenthOfASecond) {
  lib.Init(host.Params(64, 48));
  // Hover is refreshed during frames while the pointer button is down; the last part of the test
  // shows that it stops once the button is up.
  Globals().pointerButtonDown = 1;
  std::vector<int> hoversAfter;
  for (int i = 0; i < 9; ++i) {
    Frame(i == 0 ? 0.0 : 0.03);
    hoversAfter.push_back(RecordingReceiver::hovers);
  }
  // Frames at 0, 0.03, ... 0.24: refreshed at 0, 0.12 and 0.24.
  EXPECT_EQ(hoversAfter, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3}));
  Globals().pointerButtonDown = 0;
  // Five more frames reach 0.39 s, past the point where another refresh would be due if the button
  // were still held.
  for (int i = 0; i < 5; ++i) Frame(0.03);
  EXPECT_EQ(RecordingReceiver::hovers, 3);
}

TEST_F(EnginePacingFrames, ContentRateDrawsOnePicturePerSlot) {
  // Ticks of a 60 Hz loop for a second (half a tick off the slot edges), the
  // stage asking for 30 pictures a second in the middle third: there one frame
  // per thirtieth, each counting its own step once the pacing has come down
  // to 30; before and after, every tick.
  lib.Init(host.Params(64, 48));
  Frame(0.0);
  // Tick i now falls at (i + 0.5) / 60 s, away from the slot edges, so rounding cannot move it
  // into a neighbouring slot.
  Frame(1.0 / 120.0);
  std::vector<int> drawnAt;
  for (int i = 1; i <= 60; ++i) {
    fakes::Stages().contentRate = i > 20 && i <= 40 ? 30.0f : 0.0f;
    const int before = fakes::Stages().renders;
    Frame(1.0 / 60.0);
    if (fakes::Stages().renders != before) drawnAt.push_back(i);
  }
  std::vector<int> want;
  // Tick 21 is the first with a rate and is still drawn. Tick 22 at 0.375 s is in slot 11 (0.375 x
  // 30 = 11.25), tick 23 at 11.75 is in the same slot and is skipped, and tick 24 at 12.25 opens
  // slot 12. Hence the even ticks up to 40.
  for (int i = 1; i <= 60; ++i)
    if (i <= 21 || i > 40 || i % 2 == 0) want.push_back(i);
  EXPECT_EQ(drawnAt, want);
  EXPECT_EQ(fakes::Stages().updates, fakes::Stages().renders);
  // The 2 stands for the frames before the loop. The list holds 21 + 10 + 20 = 51 ticks, so 53
  // frames are expected; skipped ticks do not count.
  EXPECT_EQ(Globals().frameCounter, 2u + want.size());
  // Frames 0 and 1, ticks 1 to 22, then tick 24: the first slow step after
  // 60 counts a sixtieth, the next ones their thirtieth.
  const auto& ft = fakes::Stages().frameTimes;
  ASSERT_GT(ft.size(), 34u);
  EXPECT_FLOAT_EQ(ft[23], 0.016666668f);
  EXPECT_FLOAT_EQ(ft[24], 0.016666668f);
  for (std::size_t k = 25; k < 33; ++k) EXPECT_NEAR(ft[k], 1.0 / 30.0, 1e-4) << k;  // ticks 26 to 40
  EXPECT_EQ(lib.instance->pacingMode, 60u);  // every tick again after the third
  // Skipped ticks still pass time: the sum is 1 / 120 s plus sixty sixtieths, the same as if each
  // tick had been drawn.
  EXPECT_NEAR(Globals().time, 1.0f + 1.0f / 120.0f, 1e-4);
}

TEST(EnginePictureSlot, SlotsOfARate) {
  // The slot is seconds times rate, rounded down: 0.0333 x 30 = 0.999 is slot 0, 0.0334 x 30 =
  // 1.002 is slot 1 and 2.5 x 24 is slot 60. A rate of 0 gives -1, which cannot be confused with
  // the first slot.
  struct Case {
    double seconds;
    float rate;
    double slot;
  } cases[] = {{0.0, 30, 0}, {0.0333, 30, 0}, {0.0334, 30, 1}, {1.0, 30, 30}, {2.5, 24, 60}, {5.0, 0, -1}, {0.0, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(PictureSlot(c.seconds, c.rate), c.slot) << c.seconds << " at " << c.rate;
}

TEST_F(EngineDeviceOnHost, TwoDCameraIsPixelExact) {
  struct Case {
    int w, h;
    float fovDegrees;
  };
  const Case cases[] = {{1920, 1080, 36.0f}, {1024, 768, 36.0f}};
  for (const auto& c : cases) {
    lib.Init(host.Params(c.w, c.h));
    irr::scene::ICameraSceneNode* cam = nullptr;
    Make2DCamera(lib.sceneManager, &cam, 1.0f);
    ASSERT_NE(cam, nullptr);
    irr::scene::ICameraSceneNode* same = cam;
    // A second call with the pointer already set has to reuse the camera instead of adding another
    // to the scene.
    Make2DCamera(lib.sceneManager, &cam, 1.0f);
    EXPECT_EQ(cam, same);
    EXPECT_EQ(lib.sceneManager->getActiveCamera(), cam);
    EXPECT_NEAR(cam->getFOV() * 180 / M_PI, c.fovDegrees, 0.1) << c.w;
    // At this distance the view height in the plane Z = 0 equals the output height, so one unit
    // covers one pixel. For 1080 lines and 36 degrees it is 540 / tan(18 degrees), about 1662; for
    // 768 lines it is about 1182.
    const float d = float(c.h / 2) / std::tan(cam->getFOV() / 2);
    EXPECT_NEAR(cam->getPosition().Z, -d, 1e-3);
    EXPECT_NEAR(Globals().camera2D[2], -d, 1e-3);
    EXPECT_FLOAT_EQ(cam->getAspectRatio(), float(c.w) / float(c.h));
    EXPECT_FLOAT_EQ(cam->getFarValue(), 50000.0f);
    lib.Release();
  }
}

TEST_F(EngineDeviceOnHost, DeviceOwnsDriverSceneAndCursor) {
  lib.Init(host.Params(64, 48));
  irr::IrrlichtDevice* d = lib.device;
  EXPECT_STREQ(d->getVideoDriver()->getName(), L"Direct3D 11.0");
  EXPECT_NE(d->getSceneManager(), nullptr);
  EXPECT_NE(d->getGUIEnvironment(), nullptr);
  EXPECT_NE(d->getCursorControl(), nullptr);
  EXPECT_EQ(d->getType(), irr::EIDT_WIN32);
  // The test device has no window of its own, yet it has to report an active one that is not
  // minimised.
  EXPECT_TRUE(d->isWindowActive());
  EXPECT_FALSE(d->isWindowMinimized());
  EXPECT_EQ(lib.creationParams.DriverType, irr::video::EDT_DIRECT3D11);
  EXPECT_EQ(lib.creationParams.Bits, 32);
  EXPECT_TRUE(lib.creationParams.Vsync);
  EXPECT_FALSE(lib.creationParams.Stencilbuffer);
}

}  // namespace
