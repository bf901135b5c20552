// The base of the engine's stages: what the engine frame updates and renders
// and what gets the input the GUI does not take. The base gives every stage a
// small message box on the GUI layer "Statistic" (a text in a translucent black
// band at the top that hides itself after some seconds) and a hidden
// statistics text box.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/irr.h"
#include "engine/runtime/device_winrt.h"

namespace ZuEngine {

class IGuiWidget;
class WebAgentWinRT;

class LibStage {
 public:
  explicit LibStage(irr::IrrlichtDevice* device);
  virtual ~LibStage();

  virtual void Start();
  virtual void Clear() {}
  virtual void OnScreenResize() {}
  virtual void SaveState() {}
  virtual bool OnKey(bool /*pressed*/, const irr::SEvent::SKeyInput& /*key*/) { return false; }
  virtual bool OnChar(wchar_t /*character*/) { return false; }
  virtual bool OnPointer(std::uint32_t /*pointerWord*/, std::uint32_t /*kind*/, std::int32_t /*x*/,
                         std::int32_t /*y*/, const irr::EngineInputEvent& /*position*/) {
    return false;
  }
  // Counts the message box down.
  virtual void Update(float frameTime);
  virtual void Render() {}
  // How many pictures a second what the stage shows needs now: 0 while it
  // wants every tick the render loop gives (input, moving panels, anything
  // drawn at the display's pace); a rate leaves out the ticks that fall in a
  // picture slot already drawn.
  virtual float ContentFrameRate() const { return 0.0f; }
  virtual void OnNodeEvent(const irr::EngineInputEvent& /*event*/, irr::scene::ISceneNode* /*node*/,
                           int /*argument*/) {}
  virtual void Reserved() {}

  // An empty text hides the band; seconds are capped at 10, a negative time
  // keeps the message until it is replaced or hidden. Nothing without widgets.
  void ShowMessage(const std::wstring& text, float seconds);
  // Makes the widgets once (when the GUI is up).
  void CreateStageWidgets();

  IGuiWidget* statsText = nullptr;
  IGuiWidget* messageText = nullptr;
  IGuiWidget* messagePanel = nullptr;
  IGuiWidget* messageBackground = nullptr;
  std::uint8_t keyInputBlocked = 0;
  float messageTime = -1.0f;
  std::uint8_t widgetsCreated = 0;
  irr::IrrlichtDevice* device = nullptr;
  irr::video::IVideoDriver* driver = nullptr;
  irr::scene::ISceneManager* sceneManager = nullptr;
  irr::scene::ICameraSceneNode* camera2D = nullptr;
};

// The text-style pack download state a player stage owns: the art-font layer
// runs the download itself.
struct StylePackDownload {
  StylePackDownload();
  ~StylePackDownload();
  std::function<void(int, int)> onDone;
  // The downloaded style's record (the art-font layer reads and fills it).
  std::vector<std::uint8_t> style;
  std::wstring texts[4];
  std::uint32_t word = 0;
};
// The engine's web agent that the pack download uses (made by the last StylePackDownload).
std::shared_ptr<WebAgentWinRT> StylePackWebAgent();

}  // namespace ZuEngine
