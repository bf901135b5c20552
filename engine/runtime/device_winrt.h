// The engine's scene-library device: no window and no message loop of its own.
// It takes its window object (the host's dispatcher) and display block from the
// creation parameters, makes the video driver on the host's device, mounts
// "res.zip" and builds the GUI environment, scene manager and a cursor control
// that reports the last pointer position the device received.
#pragma once
#include "engine/irr.h"
#include "engine/runtime/engine_event.h"
#include "engine/runtime/engine_timer.h"
#include "platform/core/clock.h"
#include "appshared/engine_lib.h"

namespace irr {
namespace io {
class CEngineFileSystem;
}
namespace video {
// What a software driver presents its frames to (the library's internal interface).
class IImagePresenter {
 public:
  virtual ~IImagePresenter() {}
  virtual bool present(IImage* surface, void* windowId = 0, core::rect<s32>* src = 0) = 0;
};
}  // namespace video

class CIrrDeviceWinRT : public IrrlichtDevice, public video::IImagePresenter {
 public:
  class CCursorControl : public gui::ICursorControl {
   public:
    CCursorControl(CIrrDeviceWinRT* device, const core::dimension2d<u32>& windowSize, void* window);
    void setVisible(bool visible) override { visible_ = visible; }
    bool isVisible() const override { return visible_; }
    void setPosition(const core::position2d<f32>& pos) override { setPosition(pos.X, pos.Y); }
    void setPosition(f32 x, f32 y) override { setPosition(s32(x), s32(y)); }
    void setPosition(const core::position2d<s32>& pos) override { setPosition(pos.X, pos.Y); }
    // The pointer cannot be moved.
    void setPosition(s32, s32) override {}
    const core::position2d<s32>& getPosition() override;
    core::position2d<f32> getRelativePosition() override;
    void setReferenceRect(core::rect<s32>* rect = 0) override;
    void OnResize(const core::dimension2d<u32>& size);
    const core::rect<s32>& referenceRect() const { return reference_; }
    void* window() const { return window_; }

   private:
    void readPointer();
    CIrrDeviceWinRT* device_;
    core::position2d<s32> position_{0, 0};
    core::dimension2d<u32> windowSize_;
    core::dimension2d<f32> inverseSize_{0, 0};
    void* window_;
    core::rect<s32> reference_{0, 0, 0, 0};
    bool useReference_ = false, visible_ = true;
  };

  // clock: the timer's clock (null: the process-wide clock).
  CIrrDeviceWinRT(const SIrrlichtCreationParameters& params, vp::IClock* clock = nullptr);
  ~CIrrDeviceWinRT() override;

  bool run() override;
  void yield() override;
  void sleep(u32 timeMs, bool pauseTimer = false) override;
  video::IVideoDriver* getVideoDriver() override { return driver_; }
  io::IFileSystem* getFileSystem() override;
  gui::IGUIEnvironment* getGUIEnvironment() override { return gui_; }
  scene::ISceneManager* getSceneManager() override { return scene_; }
  gui::ICursorControl* getCursorControl() override { return cursor_; }
  ILogger* getLogger() override { return logger_; }
  video::IVideoModeList* getVideoModeList() override { return modes_; }
  IOSOperator* getOSOperator() override { return nullptr; }
  ITimer* getTimer() override { return timer_; }
  IRandomizer* getRandomizer() const override { return randomizer_; }
  void setRandomizer(IRandomizer* r) override;
  IRandomizer* createDefaultRandomizer() const override;
  void setWindowCaption(const wchar_t*) override {}
  bool isWindowActive() const override { return true; }
  bool isWindowFocused() const override { return true; }
  bool isWindowMinimized() const override { return false; }
  bool isFullscreen() const override { return false; }
  video::ECOLOR_FORMAT getColorFormat() const override { return video::ECF_A8R8G8B8; }
  void closeDevice() override { closeRequested_ = true; }
  const c8* getVersion() const override { return IRRLICHT_SDK_VERSION; }
  void setEventReceiver(IEventReceiver* receiver) override { receiver_ = receiver; }
  IEventReceiver* getEventReceiver() override { return receiver_; }
  bool postEventFromUser(const SEvent& event) override;
  void setInputReceivingSceneManager(scene::ISceneManager* sceneManager) override;
  void setResizable(bool = false) override {}
  void minimizeWindow() override {}
  void maximizeWindow() override {}
  void restoreWindow() override {}
  bool activateJoysticks(core::array<SJoystickInfo>&) override { return false; }
  bool setGammaRamp(f32, f32, f32, f32, f32) override { return true; }
  bool getGammaRamp(f32&, f32&, f32&, f32&, f32&) override { return true; }
  void clearSystemMessages() override {}
  E_DEVICE_TYPE getType() const override { return EIDT_WIN32; }

  // The image presenter shows nothing: the host presents its swap chain.
  bool present(video::IImage*, void*, core::rect<s32>*) override { return true; }

  // The user-event entry: stamps the event with the engine time, keeps its
  // pointer position for the cursor control and offers it to the engine's
  // event receiver, then to the scene manager. true when consumed.
  bool PostEngineEvent(EngineInputEvent event, float engineTime);
  void setEngineEventReceiver(IEngineEventReceiver* receiver) { engineReceiver_ = receiver; }
  io::CEngineFileSystem* engineFileSystem() { return fileSystem_; }
  CEngineTimer* engineTimer() { return timer_; }
  void* windowObject() const { return window_; }
  core::position2d<f32> lastPointer() const { return lastPointer_; }

 private:
  SIrrlichtCreationParameters params_;
  video::IVideoDriver* driver_ = nullptr;
  gui::IGUIEnvironment* gui_ = nullptr;
  scene::ISceneManager* scene_ = nullptr;
  scene::ISceneManager* inputScene_ = nullptr;
  CCursorControl* cursor_ = nullptr;
  ILogger* logger_ = nullptr;
  video::IVideoModeList* modes_ = nullptr;
  CEngineTimer* timer_ = nullptr;
  IRandomizer* randomizer_ = nullptr;
  io::CEngineFileSystem* fileSystem_ = nullptr;
  IEventReceiver* receiver_ = nullptr;
  IEngineEventReceiver* engineReceiver_ = nullptr;
  void* window_ = nullptr;
  core::position2d<f32> lastPointer_{0, 0};
  bool closeRequested_ = false;
};

}  // namespace irr

namespace ZuEngine {
// Makes the engine's device: only device type 0 (Windows) or best gives one;
// null when the device has no video driver although one was asked for.
// clock: the timer's clock (null: the process-wide clock).
irr::IrrlichtDevice* createDeviceEx(const irr::SIrrlichtCreationParameters& params, vp::IClock* clock = nullptr);
}  // namespace ZuEngine
