// The engine library: one process-wide object (FP_Lib over LibMainBase) that
// the render host initialises with its device at start and at every size,
// DPI or device change, runs one frame per tick, asks to save and releases on
// device loss. The first initialisation after construction or release builds
// the engine instance (LibInst: device, driver, scene manager, GUI, the
// "global.jss" store), the unit quad "msQuad", the graphics record and the
// stage; later ones re-apply the display block.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/lib_evt_rcv.h"
#include "engine/irr.h"
#include "engine/runtime/device_winrt.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/lib_stage.h"
#include "platform/core/sync.h"
#include "appshared/engine_lib.h"

class ZeJsonSetting;

namespace ZuEngine {

class IGuiPlatform;
class IGuiRoot;
class LibStage;
class LibInst;

using StageFactory = std::function<std::unique_ptr<LibStage>(irr::IrrlichtDevice* device)>;
using EventReceiverFactory = std::function<std::unique_ptr<LibEvtRcv>(LibInst* instance)>;
// Empty factories return to the defaults (the LibStage base, the plain receiver).
void SetStageFactory(StageFactory factory);
void SetEventReceiverFactory(EventReceiverFactory factory);
// The art-text canvas set-up (three canvas pointers of the init record, the driver); none until the art layer installs it.
using ArtCanvasInit = std::function<void(void*, void*, void*, irr::video::IVideoDriver*)>;
void SetArtCanvasInit(ArtCanvasInit init);
// Run by FP_Lib::Release after the library's own release: parts built over the
// engine forget what they registered with the released driver. Each hook once.
void AddEngineReleaseHook(void (*hook)());

// The pacing of one measured step (seconds): returns the frame time and
// updates the mode (60, 30 or 10).
float PaceFrameTime(float step, std::uint32_t* mode);
// The picture slot of a time (seconds) at a content rate (pictures a second):
// floor(seconds x rate); -1 for a rate of 0 (every tick draws).
double PictureSlot(double seconds, float rate);

class LibInst {
 public:
  LibInst() = default;
  virtual ~LibInst();

  // Makes the device on the creation parameters; throws "libinit failed".
  void CreateDevice(class LibMainBase& lib);
  void Resize();
  // One engine frame (render lock held).
  void RunFrame();

  irr::IrrlichtDevice* device = nullptr;
  irr::video::IVideoDriver* driver = nullptr;
  irr::scene::ISceneManager* sceneManager = nullptr;
  irr::io::IFileSystem* fileSystem = nullptr;
  std::unique_ptr<LibStage> stage;
  std::uint32_t lastTimerMs = 0;
  irr::ITimerExt* timer = nullptr;
  std::unique_ptr<LibEvtRcv> receiver;
  std::uint32_t pacingMode = 60;
  std::uint8_t timeBaseResetPending = 1;
  double lastFpsTime = -100000.0;
  double timeBase = -100000.0;
  std::uint32_t clearColour = 0;
  bool firstFrameTraced = false;
  double drawnSlot = -1.0;  // the picture slot of the last frame drawn at a content rate
};

class LibMainBase {
 public:
  LibMainBase();
  virtual ~LibMainBase();
  virtual int Init(const Quenda::EngineInitParams& params);
  virtual int Release();
  virtual int SaveSettings() = 0;
  virtual int Reserved() = 0;

  int ShowHostMessageBox(const std::wstring& text);
  void ApplyDisplayParams(const Quenda::EngineInitParams& params);
  void CreateInstance();
  void SetupGui();

  std::uint8_t initialised = 0;
  std::uint8_t guiResourcesLoaded = 0;
  irr::IrrlichtDevice* device = nullptr;
  irr::video::IVideoDriver* driver = nullptr;
  irr::scene::ISceneManager* sceneManager = nullptr;
  std::deque<EngineInputEvent> pointerEvents;  // under inputLock
  vp::CriticalSection inputLock{2000};
  std::unique_ptr<LibInst> instance;
  std::function<int(const std::wstring&, int)> hostMessageBox;
  vp::CriticalSection* renderLock = nullptr;

  // The engine's copy of the last init record and the device creation parameters.
  Quenda::EngineInitParams params;
  irr::SIrrlichtCreationParameters creationParams;
  std::unique_ptr<IGuiPlatform> guiPlatform;
  std::unique_ptr<IGuiRoot> gui;
  std::unique_ptr<ZeJsonSetting> settings;
};

class FP_Lib : public LibMainBase {
 public:
  // The process-wide object, made on the first call.
  static FP_Lib& Instance();
  FP_Lib();
  ~FP_Lib() override;
  int Init(const Quenda::EngineInitParams& params) override;
  int Release() override;
  int SaveSettings() override;
  int Reserved() override { return 0; }
  void BuildScene();

  std::uint8_t sceneBuildPending = 1;
};

// The process-wide library pointer (set by FP_Lib::Instance).
FP_Lib* CurrentLib();
// The unit quad of the current scene (none before the first build).
irr::scene::IMesh* UnitQuadMesh();
// "n1" after instance creation (the drawing canvas reads it).
const wchar_t* CanvasNameBuffer();
// The first instance's resize runs even with an unchanged size; tests start afresh.
void ResetFirstResizeForTests();

// The engine behind the shell's entry points: over FP_Lib::Instance, or over
// the given library (tests). The program installs it with SetEngineLibFactory.
std::unique_ptr<Quenda::IEngineLib> MakeEngineLib(FP_Lib* lib = nullptr);
// The stage the program runs: the player stage (defined with it, in
// vp_engine_stage, which the program links).
std::unique_ptr<LibStage> MakeProgramStage(irr::IrrlichtDevice* device);

}  // namespace ZuEngine
