/*
 * Builds a scene-library device around a driver, file system, GUI environment and scene manager
 * that it creates and releases itself, and feeds input to them. The constructor makes these parts
 * in dependency order, and the destructor drops the references. Input arrives either as library
 * events or as engine records; both run down a chain of receivers until one consumes the event.
 * Engine pointer records also update the stored pointer position, from which the cursor control
 * computes its answers on request. The factory at the end rejects a device that lacks a requested
 * driver.
 */
#include "engine/runtime/device_winrt.h"

#include <cmath>
#include <thread>

#include "engine/driver/d3d11_driver.h"
#include "engine/runtime/engine_file_system.h"
#include "engine/runtime/irr_factories.h"
#include "platform/core/random.h"
#include "platform/core/trace.h"
#include "services/package.h"

namespace irr {

namespace {

// Forwards messages to the trace output when their level reaches the threshold, which starts at
// ELL_ERROR, so warnings are dropped until setLogLevel lowers it. ELL_NONE is the highest level:
// as a threshold it silences everything, and a message carrying it is not written. Null texts
// become empty strings because a null %s or %ls argument is undefined.
class CEngineLogger : public ILogger {
 public:
  ELOG_LEVEL getLogLevel() const override { return level_; }
  void setLogLevel(ELOG_LEVEL ll) override { level_ = ll; }
  void log(const c8* text, ELOG_LEVEL ll) override {
    if (ll >= level_ && ll != ELL_NONE) vp::TraceF("engine: %s", text ? text : "");
  }
  void log(const c8* text, const c8* hint, ELOG_LEVEL ll) override {
    if (ll >= level_ && ll != ELL_NONE) vp::TraceF("engine: %s: %s", text ? text : "", hint ? hint : "");
  }
  void log(const c8* text, const wchar_t* hint, ELOG_LEVEL ll) override {
    if (ll >= level_ && ll != ELL_NONE) vp::TraceF("engine: %s: %ls", text ? text : "", hint ? hint : L"");
  }
  void log(const wchar_t* text, const wchar_t* hint, ELOG_LEVEL ll) override {
    if (ll >= level_ && ll != ELL_NONE) vp::TraceF("engine: %ls: %ls", text ? text : L"", hint ? hint : L"");
  }
  void log(const wchar_t* text, ELOG_LEVEL ll) override {
    if (ll >= level_ && ll != ELL_NONE) vp::TraceF("engine: %ls", text ? text : L"");
  }

 private:
  ELOG_LEVEL level_ = ELL_ERROR;
};

// The one random generator of the program.
class CEngineRandomizer : public IRandomizer {
 public:
  void reset(s32 value) override { vp::SeedRand15(unsigned(value)); }
  s32 rand() const override { return vp::Rand15(); }
  // Both operands are converted first, since an integer division would give 0 for every draw below
  // kRandMax. A draw equal to kRandMax gives exactly 1.0, so the upper end is not excluded.
  f32 frand() const override { return f32(vp::Rand15()) / f32(vp::kRandMax); }
  s32 randMax() const override { return vp::kRandMax; }
};

// Offers a single 32-bit mode whose size is fixed at construction. The mode index and the size
// limits passed in are ignored, so every query gets that same size.
class CVideoModes : public video::IVideoModeList {
 public:
  explicit CVideoModes(const core::dimension2d<u32>& desktop) : desktop_(desktop) {}
  s32 getVideoModeCount() const override { return 1; }
  core::dimension2d<u32> getVideoModeResolution(s32) const override { return desktop_; }
  core::dimension2d<u32> getVideoModeResolution(const core::dimension2d<u32>&,
                                                const core::dimension2d<u32>&) const override {
    return desktop_;
  }
  s32 getVideoModeDepth(s32) const override { return 32; }
  const core::dimension2d<u32>& getDesktopResolution() const override { return desktop_; }
  s32 getDesktopDepth() const override { return 32; }

 private:
  core::dimension2d<u32> desktop_;
};

}  // namespace

// ---- cursor control ----

CIrrDeviceWinRT::CCursorControl::CCursorControl(CIrrDeviceWinRT* device, const core::dimension2d<u32>& windowSize,
                                                void* window)
    : device_(device), window_(window) {
  OnResize(windowSize);
}

// Keeps the reciprocal of each side so that relative positions need only a multiplication: a width
// of 800 stores 0.00125, and x = 400 then gives 0.5. A zero side stores 0, which makes the
// relative coordinate 0 instead of dividing by zero.
void CIrrDeviceWinRT::CCursorControl::OnResize(const core::dimension2d<u32>& size) {
  windowSize_ = size;
  inverseSize_.Width = size.Width ? 1.0f / f32(size.Width) : 0.0f;
  inverseSize_.Height = size.Height ? 1.0f / f32(size.Height) : 0.0f;
}

// Refreshes position_ from the device, dropping the fraction and then moving the origin to the
// reference rectangle's corner if one is set. A pointer at x = 130.7 with a left edge of 100 gives
// 30.
void CIrrDeviceWinRT::CCursorControl::readPointer() {
  // The host offers the last pointer position the device received.
  const core::position2d<f32> p = device_->lastPointer();
  position_.X = s32(p.X);
  position_.Y = s32(p.Y);
  if (useReference_) {
    position_.X -= reference_.UpperLeftCorner.X;
    position_.Y -= reference_.UpperLeftCorner.Y;
  }
}

// The result refers to position_, which the next position query overwrites, so a caller comparing
// two readings must copy the first.
const core::position2d<s32>& CIrrDeviceWinRT::CCursorControl::getPosition() {
  readPointer();
  return position_;
}

core::position2d<f32> CIrrDeviceWinRT::CCursorControl::getRelativePosition() {
  readPointer();
  if (!useReference_) return {f32(position_.X) * inverseSize_.Width, f32(position_.Y) * inverseSize_.Height};
  // position_ is already relative to the rectangle's corner here, so dividing by its size is
  // enough: 30 in a width of 200 gives 0.15. Pointers outside the rectangle give values below 0 or
  // above 1, as nothing is clamped.
  return {f32(position_.X) / f32(reference_.getWidth()), f32(position_.Y) / f32(reference_.getHeight())};
}

// Copies the rectangle, so later changes to the caller's object have no effect until this is
// called again. Null returns to window-relative positions. A height of 0 is stored as 1 and 101 as
// 102, while 100 stays.
void CIrrDeviceWinRT::CCursorControl::setReferenceRect(core::rect<s32>* rect) {
  if (!rect) {
    useReference_ = false;
    return;
  }
  reference_ = *rect;
  useReference_ = true;
  // Zero or odd sides grow by one (never a division by zero).
  const s32 h = reference_.getHeight();
  if (h == 0 || h % 2) reference_.LowerRightCorner.Y += 1;
  const s32 w = reference_.getWidth();
  if (w == 0 || w % 2) reference_.LowerRightCorner.X += 1;
}

// ---- device ----

CIrrDeviceWinRT::CIrrDeviceWinRT(const SIrrlichtCreationParameters& params, vp::IClock* clock) : params_(params) {
  params_.Fullscreen = false;
  window_ = params_.WindowId;
  receiver_ = params_.EventReceiver;
  timer_ = new CEngineTimer(clock);
  logger_ = new CEngineLogger();
  randomizer_ = createDefaultRandomizer();
  modes_ = new CVideoModes(params_.WindowSize);
  io::IFileSystem* inner = io::createFileSystem();
  fileSystem_ = new io::CEngineFileSystem(inner, io::path(Quenda::PackageFolder().c_str()));
  // The wrapper holds its own reference to the inner file system, so the creation reference is
  // given up here and the wrapper's destructor releases the last one held by this device.
  inner->drop();

  const auto* block = video::CD3D11Driver::CurrentDisplayParams();
  // With no display block the built-in parts are made. When they are skipped, the cursor, GUI and
  // scene pointers stay null, though the driver is still created.
  const bool skipBuiltins = block && block->skipBuiltins != 0;
  // A missing archive is no error here.
  if (!skipBuiltins) fileSystem_->addFileArchive("res.zip", true, false, io::EFAT_UNKNOWN, "");
  // Other driver types leave driver_ null, which createDeviceEx accepts only for EDT_NULL.
  if (params_.DriverType == video::EDT_DIRECT3D11) driver_ = video::createDirectX11Driver(params_, fileSystem_);
  if (!skipBuiltins && driver_) {
    cursor_ = new CCursorControl(this, params_.WindowSize, window_);
    gui_ = gui::createGUIEnvironment(fileSystem_, driver_, nullptr);
    scene_ = scene::createSceneManager(driver_, fileSystem_, cursor_, gui_);
  }
}

CIrrDeviceWinRT::~CIrrDeviceWinRT() {
  // inputScene_ carries its own reference, so dropping both it and scene_ is balanced even when
  // they are the same object.
  if (inputScene_) inputScene_->drop();
  if (scene_) scene_->drop();
  if (gui_) gui_->drop();
  if (driver_) driver_->drop();
  if (cursor_) cursor_->drop();
  fileSystem_->drop();
  modes_->drop();
  randomizer_->drop();
  logger_->drop();
  timer_->drop();
}

io::IFileSystem* CIrrDeviceWinRT::getFileSystem() { return fileSystem_; }

bool CIrrDeviceWinRT::run() {
  timer_->tick();
  return !closeRequested_;
}

void CIrrDeviceWinRT::yield() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void CIrrDeviceWinRT::sleep(u32 timeMs, bool pauseTimer) {
  // Only a timer that was running is stopped and restarted, so one the caller had already stopped
  // stays stopped after the sleep.
  const bool stopHere = pauseTimer && !timer_->isStopped();
  if (stopHere) timer_->stop();
  timer_->clock().SleepFor(std::chrono::milliseconds(timeMs));
  if (stopHere) timer_->start();
}

void CIrrDeviceWinRT::setRandomizer(IRandomizer* r) {
  // The old generator is dropped before the new one is grabbed. Without this return, passing the
  // current one could delete it before the grab.
  if (r == randomizer_) return;
  if (randomizer_) randomizer_->drop();
  randomizer_ = r;
  if (randomizer_) randomizer_->grab();
}

IRandomizer* CIrrDeviceWinRT::createDefaultRandomizer() const { return new CEngineRandomizer(); }

void CIrrDeviceWinRT::setInputReceivingSceneManager(scene::ISceneManager* sceneManager) {
  // Grabbing before dropping keeps the manager alive when the current one is passed again. Null
  // sends input back to the device's own scene manager.
  if (sceneManager) sceneManager->grab();
  if (inputScene_) inputScene_->drop();
  inputScene_ = sceneManager;
}

bool CIrrDeviceWinRT::postEventFromUser(const SEvent& event) {
  if (receiver_ && receiver_->OnEvent(event)) return true;
  if (gui_ && gui_->postEventFromUser(event)) return true;
  scene::ISceneManager* s = inputScene_ ? inputScene_ : scene_;
  return s && s->postEventFromUser(event);
}

// The event is taken by value, so the time stamp does not reach the caller's record. The pointer
// position is stored before any receiver runs, so a handler that asks the cursor control already
// sees the new position. Unlike postEventFromUser, this path does not offer the event to receiver_
// or gui_.
bool CIrrDeviceWinRT::PostEngineEvent(EngineInputEvent event, float engineTime) {
  event.time = engineTime;
  if (event.mouse.type == 1) lastPointer_ = core::position2d<f32>(event.mouse.x, event.mouse.y);
  if (engineReceiver_ && engineReceiver_->OnEngineEvent(event)) return true;
  // The routed event goes on to the scene manager as the library's event.
  scene::ISceneManager* s = inputScene_ ? inputScene_ : scene_;
  if (!s) return false;
  if (event.mouse.type == 2) {
    SEvent k{};
    k.EventType = EET_KEY_INPUT_EVENT;
    k.KeyInput.Char = wchar_t(event.key.character);
    // Key codes of 255 and above are passed on as 0, while the engine receiver has already seen
    // the original code.
    k.KeyInput.Key = EKEY_CODE(event.key.keyCode < 255 ? event.key.keyCode : 0);
    k.KeyInput.PressedDown = (event.key.flags & 1u) != 0;
    return s->postEventFromUser(k);
  }
  if (event.mouse.type != 1) return false;
  // The scene library's mouse event of the same change.
  SEvent e{};
  e.EventType = EET_MOUSE_INPUT_EVENT;
  e.MouseInput.X = s32(event.mouse.x);
  e.MouseInput.Y = s32(event.mouse.y);
  e.MouseInput.Wheel = event.mouse.wheel;
  e.MouseInput.ButtonStates = event.mouse.buttons;
  // Indexed by the record's kind, so the order is part of the contract: 0 is a left press, 3 a
  // left release, 6 a move and 7 the wheel.
  static const EMOUSE_INPUT_EVENT kinds[] = {EMIE_LMOUSE_PRESSED_DOWN, EMIE_RMOUSE_PRESSED_DOWN,
                                             EMIE_MMOUSE_PRESSED_DOWN, EMIE_LMOUSE_LEFT_UP,
                                             EMIE_RMOUSE_LEFT_UP,      EMIE_MMOUSE_LEFT_UP,
                                             EMIE_MOUSE_MOVED,         EMIE_MOUSE_WHEEL};
  if (event.mouse.kind >= 8) return false;
  e.MouseInput.Event = kinds[event.mouse.kind];
  return s->postEventFromUser(e);
}

}  // namespace irr

namespace ZuEngine {

irr::IrrlichtDevice* createDeviceEx(const irr::SIrrlichtCreationParameters& params, vp::IClock* clock) {
  using namespace irr;
  if (params.DeviceType != EIDT_WIN32 && params.DeviceType != EIDT_BEST) return nullptr;
  auto* device = new CIrrDeviceWinRT(params, clock);
  // A missing driver is a failure unless EDT_NULL was asked for; the drop then releases the
  // half-built device.
  if (!device->getVideoDriver() && params.DriverType != video::EDT_NULL) {
    device->closeDevice();
    device->run();
    device->drop();
    return nullptr;
  }
  return device;
}

}  // namespace ZuEngine
