/*
 * Brings the engine up on the host's device, runs paced frames and takes it all down again.
 * FP_Lib::Init stores the host's record and display values first; if a build is pending, it then
 * goes through BuildScene and CreateInstance to make the device, GUI, settings store and stage.
 * Ticks reach LibInst::RunFrame through EngineLib, which wraps the library for the host. Screen
 * size, time and the GUI pointers are shared through Globals(). Release takes down the stage, the
 * GUI and the device in that order and marks the build pending, so the next Init starts over.
 */
#include "engine/runtime/engine_library.h"

#include <algorithm>
#include <vector>

#include <cmath>
#include <cwchar>
#include <stdexcept>

#include "engine/driver/d3d11_driver.h"
#include "engine/runtime/engine_file_system.h"
#include "engine/runtime/graphics_settings.h"
#include "engine/runtime/gui_port.h"
#include "engine/runtime/lib_stage.h"
#include "engine/runtime/mesh_transform.h"
#include "engine/stage/scene_node_ext.h"
#include "platform/core/clock.h"
#include "platform/core/random.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/system/system.h"
#include "services/app_runtime_info.h"
#include "services/file_agent.h"
#include "services/json_setting.h"

namespace ZuEngine {

using namespace irr;

namespace {
StageFactory g_stageFactory;
EventReceiverFactory g_receiverFactory;
ArtCanvasInit g_artCanvasInit;
// Set by FP_Lib::Instance and cleared by that object's destructor; a library constructed directly
// does not appear here.
FP_Lib* g_lib = nullptr;
// Borrowed from the msQuad mesh without taking a reference, so Release clears it before the device
// is dropped.
scene::IMesh* g_unitQuad = nullptr;
wchar_t g_canvasName[32] = {};
// Not cleared by Release, so the forced resize happens once per process unless a test resets it.
bool g_firstResizeDone = false;

const char* LevelText(std::uint32_t level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return "9.1";
    case D3D_FEATURE_LEVEL_9_2: return "9.2";
    case D3D_FEATURE_LEVEL_9_3: return "9.3";
    case D3D_FEATURE_LEVEL_10_0: return "10.0";
    case D3D_FEATURE_LEVEL_10_1: return "10.1";
    case D3D_FEATURE_LEVEL_11_0: return "11.0";
    // Takes whatever the cases above do not list, levels beyond 11.0 included.
    default: return "11.1";
  }
}
}  // namespace

// The factories are consulted while a scene is being built, so a new one does not touch a running
// stage; it takes effect at the next build.
void SetStageFactory(StageFactory factory) { g_stageFactory = std::move(factory); }
void SetEventReceiverFactory(EventReceiverFactory factory) { g_receiverFactory = std::move(factory); }
void SetArtCanvasInit(ArtCanvasInit init) { g_artCanvasInit = std::move(init); }
FP_Lib* CurrentLib() { return g_lib; }
scene::IMesh* UnitQuadMesh() { return g_unitQuad; }
const wchar_t* CanvasNameBuffer() { return g_canvasName; }
void ResetFirstResizeForTests() { g_firstResizeDone = false; }

// ---- pacing ----

float PaceFrameTime(float dt, std::uint32_t* mode) {
  // Steps are sorted into bands, and the mode remembers the last band so that a single slow step
  // after a run at 60 is softened. From mode 60, two steps of 0.033 s return 0.0167 and then
  // 0.033; two steps of 0.2 s return 0.0333 and then 0.1.
  const float kSixtieth = 1.0f / 60.0f, kThirtieth = 1.0f / 30.0f;
  // Zero and negative steps end here too, so the caller always gets a positive frame time. The
  // mode stays as it was.
  if (dt < 0.001f) return 0.001f;
  // A step counts as one sixtieth only above 0.0125 s: a display faster than
  // 80 Hz keeps its own step, so frame-time animations keep their speed.
  if (dt > 0.0125f && dt < 0.02f) {
    *mode = 60;
    return kSixtieth;
  }
  if (dt >= 0.02f && dt <= 0.05f) {
    if (*mode == 60) dt = kSixtieth;
    *mode = 30;
    return dt;
  }
  if (dt > 0.05f) {
    // Outside mode 60 a long step is capped at 0.1 s, so a stall of several seconds does not throw
    // animations far ahead.
    dt = *mode == 60 ? kThirtieth : std::min(0.1f, dt);
    *mode = 10;
    return dt;
  }
  // Steps from 0.001 to 0.0125 s pass through unchanged and leave the mode alone.
  return dt;
}

// At rate 30, 0.05 s gives 1.5 and falls in slot 1, while 0.07 s gives 2.1 and falls in slot 2. A
// negative rate yields -1 as well.
double PictureSlot(double seconds, float rate) { return rate > 0 ? std::floor(seconds * double(rate)) : -1.0; }

// ---- instance ----

LibInst::~LibInst() = default;

// Fills this instance's pointers and, unless noGui is set, the library's GUI platform and root.
// The library's creation parameters must already hold the window and size, which
// ApplyDisplayParams writes.
void LibInst::CreateDevice(LibMainBase& lib) {
  // The receiver has to exist before the device, because the creation parameters carry its raw
  // pointer; it learns the device afterwards through SetDevice.
  receiver = g_receiverFactory ? g_receiverFactory(this) : std::make_unique<LibEvtRcv>(this);
  lib.creationParams.EventReceiver = receiver.get();
  device = ZuEngine::createDeviceEx(lib.creationParams);
  if (!device) throw std::runtime_error("libinit failed");
  receiver->SetDevice(device);
  if (auto* winrt = dynamic_cast<CIrrDeviceWinRT*>(device)) winrt->setEngineEventReceiver(receiver.get());
  driver = device->getVideoDriver();
  sceneManager = device->getSceneManager();
  fileSystem = device->getFileSystem();
  // Null when the device's timer lacks the seconds query; RunFrame then returns without drawing.
  timer = dynamic_cast<ITimerExt*>(device->getTimer());
  vp::SeedRand15(vp::TickCountMs());
  EngineGlobals& g = Globals();
  if (!g.noGui) {
    fileSystem->addFileArchive("guiNoDir.zip", true, true, io::EFAT_UNKNOWN);
    const GuiBinding& binding = CurrentGuiBinding();
    // Without a complete GUI binding, gui and guiPlatform stay null and SetupGui returns at once.
    if (binding.makePlatform && binding.makeRoot) {
      lib.guiPlatform = binding.makePlatform();
      lib.guiPlatform->Initialise(lib.params.display.d3dDevice, "MyGUI.log");
      lib.guiPlatform->SetViewSize(g.screenWidth, g.screenHeight);
      lib.gui = binding.makeRoot(*lib.guiPlatform);
      // The globals hold plain pointers here; the library keeps ownership.
      g.guiPlatform = lib.guiPlatform.get();
      g.gui = lib.gui.get();
    }
  }
  if (auto* efs = dynamic_cast<io::CEngineFileSystem*>(fileSystem)) efs->SealPackageArchives();
  if (timer) {
    timer->setTime(0);
    lastTimerMs = timer->getTime();
  }
}

void LibInst::Resize() {
  EngineGlobals& g = Globals();
  // Negative sizes are clamped first, since a cast to u32 would turn -1 into a huge width.
  const core::dimension2d<u32> size(u32(std::max(0, g.screenWidth)), u32(std::max(0, g.screenHeight)));
  if (driver) driver->OnResize(size);
  if (auto* cursor = dynamic_cast<CIrrDeviceWinRT::CCursorControl*>(device ? device->getCursorControl() : nullptr))
    cursor->OnResize(size);
  // Before a stage exists this is skipped; CreateDevice has already given the new platform its
  // view size.
  if (g.guiPlatform && stage) g.guiPlatform->SetViewSize(g.screenWidth, g.screenHeight);
  if (stage) stage->OnScreenResize();
}

// Measures the step, paces it, then updates and renders the stage between beginScene and endScene.
// A skipped tick returns before the device runs, so the frame counter, time and input handling
// stay untouched until the next drawn frame.
void LibInst::RunFrame() {
  EngineGlobals& g = Globals();
  if (g.screenWidth < 2 || !device || !driver || !timer) return;
  // Pending on a new instance, so engine time starts near zero at its first frame and not at the
  // clock's own origin.
  if (timeBaseResetPending) {
    timeBaseResetPending = 0;
    timeBase = timer->getRealTimeSeconds();
  }
  // A stage whose content changes at a lower rate than the ticks come draws
  // one picture per slot of that rate; a tick in a slot drawn already leaves
  // the frame (and the back buffer, so the present shows nothing new) alone.
  if (stage && firstFrameTraced) {
    const double slot = PictureSlot(timer->getRealTimeSeconds() - timeBase, stage->ContentFrameRate());
    // At 30 pictures a second, ticks at 0.101, 0.118 and 0.135 s fall in slots 3, 3 and 4, so the
    // second is skipped. A rate of 0 gives -1, which never skips.
    if (slot >= 0 && slot == drawnSlot) return;
    drawnSlot = slot;
  }
  device->run();
  ++g.frameCounter;
  const float t = float(timer->getRealTimeSeconds() - timeBase);
  // g.time still holds the previous frame's time here, so this must come before it is overwritten.
  // The paced value goes to g.frameTime alone; g.time follows the real clock and does not drift
  // from pacing.
  const float dt = PaceFrameTime(t - g.time, &pacingMode);
  g.frameTime = dt;
  g.time = t;
  lastTimerMs = timer->getTime();
  // Hover and frame rate are refreshed about ten times a second. The start value of -100000 makes
  // the first frame pass.
  if (double(t) - lastFpsTime > 0.1) {
    lastFpsTime = t;
    if (g.pointerButtonDown && receiver) receiver->RefreshHover(g.lastPointerX, g.lastPointerY);
    g.fps = u32(driver->getFPS());
  }
  driver->beginScene(true, true, video::SColor(clearColour), video::SExposedVideoData(), nullptr);
  // The stage moves first, then the dialog slides, then the drawing, so the picture shows this
  // frame's state of both.
  if (stage) stage->Update(dt);
  if (g.guiActive && g.gui) g.gui->UpdateDialogSlides(dt);
  if (stage) stage->Render();
  driver->endScene();
  if (!firstFrameTraced) {
    firstFrameTraced = true;
    vp::TraceF("engine: first frame cleared (time %.3f, frame time %.6f, pacing %u)", t, dt, pacingMode);
  }
  // Every hundredth frame, so that a measurement can tell the frame rate from the trace.
  if (g.frameCounter % 100 == 0 && vp::TraceEnabled()) vp::TraceF("engine: frames %u drawn (time %.3f)", g.frameCounter, t);
}

// ---- library ----

LibMainBase::LibMainBase() = default;
LibMainBase::~LibMainBase() = default;

// Keeps a copy of the record, because CreateInstance and SetupGui read it later. On the first call
// there is no instance yet, so the display values are stored without a resize.
int LibMainBase::Init(const Quenda::EngineInitParams& p) {
  params = p;
  Globals().noGui = p.noGui ? 1 : 0;
  hostMessageBox = p.showHostMessage;
  ApplyDisplayParams(params);
  initialised = 1;
  return 0;
}

int LibMainBase::ShowHostMessageBox(const std::wstring& text) {
  // Without a host callback the answer is 0.
  return hostMessageBox ? hostMessageBox(text, 2) : 0;
}

// Runs at each Init, so a changed host device or size reaches the driver, the GUI platform and the
// globals before an existing instance is resized.
void LibMainBase::ApplyDisplayParams(const Quenda::EngineInitParams& p) {
  EngineGlobals& g = Globals();
  video::CD3D11Driver::SetDisplayParams(p.display);
  if (guiPlatform) guiPlatform->SetDevice(p.display.d3dDevice, p.display.d3dContext);
  g.display = p.display;
  // Shifting by 20 bits turns bytes into megabytes: 2147483648 becomes 2048.
  g.videoMemoryMB = std::uint32_t(std::uint64_t(p.display.adapter.DedicatedVideoMemory) >> 20);
  creationParams.DriverType = video::EDT_DIRECT3D11;
  creationParams.WindowId = p.coreWindow;
  creationParams.WindowSize = core::dimension2d<u32>(u32(std::max(0, p.display.width)), u32(std::max(0, p.display.height)));
  creationParams.Bits = 32;
  creationParams.Fullscreen = false;
  creationParams.Stencilbuffer = false;
  creationParams.Vsync = true;
  // Compared before the globals take the new size, otherwise no change would ever be seen.
  const bool changed = p.display.width != g.screenWidth || p.display.height != g.screenHeight;
  g.screenWidth = p.display.width;
  g.screenHeight = p.display.height;
  g.viewWidth = u32(p.display.width);
  g.viewHeight = u32(p.display.height);
  // The top left corner in centred coordinates with y upwards: 1920 x 1080 gives (-960, 540).
  // Integer halving drops the odd pixel, so a width of 1281 gives -640.
  g.originX = float(-(p.display.width / 2));
  g.originY = float(p.display.height / 2);
  if (instance && (changed || !g_firstResizeDone)) {
    g_firstResizeDone = true;
    instance->Resize();
  }
}

void LibMainBase::CreateInstance() {
  EngineGlobals& g = Globals();
  instance = std::make_unique<LibInst>();
  float scale = params.display.uiScale;
  // An unusable scale falls back to 1 in the stored record too, so later readers of params see the
  // same value as g.uiScale.
  if (scale < 0.3f || scale > 10.0f) {
    scale = 1.0f;
    params.display.uiScale = scale;
  }
  g.uiScale = scale;
  std::swprintf(g_canvasName, 32, L"n%d", 1);
  g_AppRuntimeInfo.LinkTag = g_canvasName;
  instance->CreateDevice(*this);
  device = instance->device;
  driver = instance->driver;
  sceneManager = instance->sceneManager;
  if (g_artCanvasInit) g_artCanvasInit(params.d2dFactory, params.d2dContext, params.dwriteFactory, driver);
  // Without a GUI the method ends here, so no settings store is made and the run count is not
  // advanced.
  if (g.noGui) return;
  // A deferred GUI leaves guiResourcesLoaded at 0 and guiActive unset; the flag keeps the set-up
  // from running twice on one GUI.
  if (params.display.deferGui == 0 && !guiResourcesLoaded && gui) {
    guiResourcesLoaded = 1;
    SetupGui();
    g.guiActive = 1;
  }
  settings = std::make_unique<ZeJsonSetting>(L"mutex_ggjss");
  IFileAgent* agent = GetFileAgent();
  if (agent) settings->Load(agent->LocalPath(L"global.jss"));
  // With no stored value the default 0 makes this run number 1.
  g.runCount = std::uint32_t(settings->GetInt("rc", 0)) + 1;
  settings->SetInt("rc", int(g.runCount));
  g.settings = settings.get();
}

void LibMainBase::SetupGui() {
  EngineGlobals& g = Globals();
  if (!gui || !guiPlatform) return;
  if (io::IFileSystem* fs = device ? device->getFileSystem() : nullptr) {
    if (io::IReadFile* f = fs->createAndOpenFile("res/gui/resources.xml")) {
      // A negative size is treated as empty, and an empty file counts as wholly read. After a
      // short read the text is not parsed, and the set-up goes on without the extra folders.
      std::string text(size_t(std::max(0L, f->getSize())), '\0');
      const bool whole = text.empty() || f->read(text.data(), u32(text.size())) == s32(text.size());
      // createAndOpenFile hands over a reference, which must be dropped.
      f->drop();
      std::vector<std::string> folders;
      std::string root;
      if (whole && ParseGuiResourcePaths(text, &folders, &root)) {
        if (!root.empty()) g.guiRootFolder = root;
        for (const auto& folder : folders) guiPlatform->AddResourceLocation(folder);
      }
    }
  }
  if (driver) {
    g.skinTexture = driver->getTexture("FnSkins.png");
    if (auto* ext = dynamic_cast<video::ITextureExt*>(g.skinTexture)) g.skinCopyTexture = ext->clone("SkinClone");
  }
  gui->Initialise("FN_Main.xml");
  // The factories are registered ahead of FN_Layers.xml, so these types are known by the time it
  // is read.
  gui->RegisterFactory("NodeAnimator", "WobbleNodeAnimator");
  gui->RegisterFactory("NodeAnimator", "FadeNodeAnimator");
  gui->RegisterFactory("Layer", "RTTLayer");
  gui->LoadResource("FN_Layers.xml");
  gui->CreateDialogManager();
  if (params.localizedGui) {
    const auto tags = vp::sys::PreferredLanguages();
    bool chinese = false;
    // The user's first preferred language decides; an empty list passes an empty tag.
    const std::string language = GuiLanguageFor(tags.empty() ? std::wstring() : vp::Utf8ToWide(tags.front()), &chinese);
    if (chinese) g.chineseUi = 1;
    if (!language.empty()) gui->SetLanguage(language);
  }
  gui->LoadResource("fonts.xml");
}

// Can be called with nothing built, since each part is checked before it is taken down. The stage
// goes first, while the device, driver and GUI it may use still exist.
int LibMainBase::Release() {
  if (instance && instance->stage) {
    instance->stage->Clear();
    instance->stage.reset();
  }
  // The device outlives the GUI, whose textures are the driver's; it goes last
  // with the receiver and the store of the released scene.
  IrrlichtDevice* oldDevice = nullptr;
  std::unique_ptr<LibEvtRcv> oldReceiver;
  if (instance) {
    oldDevice = instance->device;
    // Moved out because destroying the instance would free the receiver while the device still
    // holds its raw pointer.
    oldReceiver = std::move(instance->receiver);
    instance.reset();
  }
  device = nullptr;
  driver = nullptr;
  sceneManager = nullptr;
  g_unitQuad = nullptr;
  if (gui) {
    gui->DestroyDialogManager();
    gui->Shutdown();
    gui.reset();
  }
  if (guiPlatform) {
    guiPlatform->Shutdown();
    guiPlatform.reset();
  }
  // The added node fields of the released scene go before its nodes.
  ClearNodeExt();
  // Releases this library's reference to the device; the receiver is freed after it.
  if (oldDevice) oldDevice->drop();
  oldReceiver.reset();
  settings.reset();
  initialised = 0;
  guiResourcesLoaded = 0;
  Globals().Reset();
  return 0;
}

// ---- the player's library ----

FP_Lib& FP_Lib::Instance() {
  static FP_Lib lib;
  // Repeated on each call, so the pointer is restored if it was cleared.
  g_lib = &lib;
  return lib;
}

FP_Lib::FP_Lib() = default;

FP_Lib::~FP_Lib() {
  // Another library object, such as one made for a test, leaves the pointer alone when it dies.
  if (g_lib == this) g_lib = nullptr;
}

int FP_Lib::Init(const Quenda::EngineInitParams& p) {
  // The base call comes first because BuildScene needs the creation parameters and screen size it
  // stores.
  LibMainBase::Init(p);
  if (sceneBuildPending) {
    sceneBuildPending = 0;
    BuildScene();
  }
  return 0;
}

namespace {
std::vector<void (*)()>& ReleaseHooks() {
  // Built on first use, so a hook can be registered during static initialisation in any order.
  static std::vector<void (*)()> hooks;
  return hooks;
}
}  // namespace

void AddEngineReleaseHook(void (*hook)()) {
  auto& hooks = ReleaseHooks();
  // Null and repeated hooks are ignored.
  if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

int FP_Lib::Release() {
  LibMainBase::Release();
  // Hooks stay registered and run again at each later release.
  for (auto* hook : ReleaseHooks()) hook();
  sceneBuildPending = 1;
  return 0;
}

int FP_Lib::SaveSettings() {
  // Nothing is built, so there is no state to save; 1 reports that.
  if (!instance) return 1;
  if (instance->stage) instance->stage->SaveState();
  if (GetFileAgent() && device && device->getFileSystem())
    SaveGraphicsSettings(GraphicsSettingsRecord(), GraphicsSettingsPath());
  return 0;
}

void FP_Lib::BuildScene() {
  CreateInstance();
  if (sceneManager) {
    // One tile of size 1 x 1, centred on the origin in the XZ plane.
    scene::IAnimatedMesh* quad = sceneManager->addHillPlaneMesh(
        "msQuad", core::dimension2d<f32>(1, 1), core::dimension2d<u32>(1, 1), nullptr, 0.0f,
        core::dimension2d<f32>(0, 0), core::dimension2d<f32>(1, 1));
    if (quad) {
      core::matrix4 m;
      // A quarter turn about X stands the plane up to face a camera on the negative z side: corner
      // (0.5, 0, 0.5) moves to (0.5, 0.5, 0).
      m.setRotationRadians(core::vector3df(-1.5707964f, 0, 0));
      Quenda::TransformMeshPositions(quad->getMesh(0), m);
      g_unitQuad = quad->getMesh(0);
    }
  }
  // Loaded ahead of the stage, so its construction and Start can already read the record.
  LoadGraphicsSettings(GraphicsSettingsRecord(), GraphicsSettingsPath());
  std::unique_ptr<LibStage> stage =
      g_stageFactory ? g_stageFactory(device) : std::make_unique<LibStage>(device);
  if (instance->stage) instance->stage->Clear();
  instance->stage = std::move(stage);
  // Started after being stored, so code run by Start can find the stage through the instance.
  if (instance->stage) instance->stage->Start();
  const EngineGlobals& g = Globals();
  vp::TraceF("engine: scene built %d x %d, %ls, feature level %s", g.screenWidth, g.screenHeight,
             driver ? driver->getName() : L"no driver", LevelText(std::uint32_t(g.display.featureLevel)));
}

// ---- the program's engine ----

namespace {

// Holds a reference to the library and does not own it, so the library must outlive this object.
class EngineLib final : public Quenda::IEngineLib {
 public:
  explicit EngineLib(FP_Lib& lib) : lib_(lib) {}
  void Init(const Quenda::EngineInitParams& p) override {
    // The host writes its device flags before every initialisation.
    Quenda::EngineGlobals& host = Quenda::GetEngineGlobals();
    Globals().isMobile = host.isMobile ? 1 : 0;
    Globals().isXbox = host.isXbox ? 1 : 0;
    lib_.Init(p);
    // Idle time counts from this initialisation.
    Globals().lastInputTime = Globals().time;
  }
  void Release() override { lib_.Release(); }
  bool IsInitialised() const override { return lib_.initialised != 0; }
  bool HasInstance() const override { return lib_.instance != nullptr; }
  void SetRenderLock(vp::CriticalSection* lock) override { lib_.renderLock = lock; }
  void RunFrame(std::uint64_t) override {
    // Ticks that arrive before Init or after Release do nothing.
    if (lib_.initialised && lib_.instance && lib_.driver) lib_.instance->RunFrame();
  }
  bool PostUserEvent(const Quenda::EngineMouseEvent& event) override {
    auto* d = dynamic_cast<CIrrDeviceWinRT*>(lib_.device);
    if (!d) return false;
    irr::EngineInputEvent e;
    e.mouse = event;
    // Input counts as activity even if the device then refuses the event.
    Globals().lastInputTime = Globals().time;
    return d->PostEngineEvent(e, Globals().time);
  }
  bool PostKeyEvent(std::uint32_t virtualKey, char16_t character, bool pressed) override {
    auto* d = dynamic_cast<CIrrDeviceWinRT*>(lib_.device);
    if (!d) return false;
    irr::EngineInputEvent e;
    // A key shares the event record with pointer input and is marked by this type value.
    e.mouse.type = 2;
    e.key.character = character;
    e.key.keyCode = virtualKey;
    e.key.flags = pressed ? 1u : 0u;
    Globals().lastInputTime = Globals().time;
    return d->PostEngineEvent(e, Globals().time);
  }
  void SaveSettings() override { lib_.SaveSettings(); }
  // Negative time is clamped to 0 before the unsigned cast; 1.5 s gives 1500.
  std::uint32_t EngineTimeMs() const override { return std::uint32_t(std::max(0.0f, Globals().time) * 1000.0f); }
  void SetDeviceFlags(bool mobile, bool xbox) override {
    Globals().isMobile = mobile ? 1 : 0;
    Globals().isXbox = xbox ? 1 : 0;
  }
  void SetLastInputTime(float seconds) override { Globals().lastInputTime = seconds; }
  float EngineTimeSeconds() const override { return Globals().time; }
  int SetEngineFolderPaths(const wchar_t* host, const wchar_t* path, const wchar_t* scheme) override {
    return ZuEngine::SetEngineFolderPaths(host, path, scheme);
  }

 private:
  FP_Lib& lib_;
};

}  // namespace

std::unique_ptr<Quenda::IEngineLib> MakeEngineLib(FP_Lib* lib) {
  return std::make_unique<EngineLib>(lib ? *lib : FP_Lib::Instance());
}

}  // namespace ZuEngine
