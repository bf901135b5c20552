// The GUI layer bound to the engine: the GUI platform holder and root object
// behind the engine's GUI ports, the engine video driver's texture cache as the
// source of GUI images and its file system as the data manager's fallback.
#pragma once
#include <memory>

#include "engine/runtime/gui_port.h"
#include "gui/platform/data_manager.h"
#include "gui/platform/render_manager.h"

namespace irr {
namespace video {
class IVideoDriver;
}
namespace io {
class IFileSystem;
}
}  // namespace irr

namespace MyGUI {
class Gui;
class LogManager;
class DialogManager;
class TouchInput;
}  // namespace MyGUI

namespace vp::gui {

// The platform holder: log, render manager and data manager.
class GuiPlatformHolder final : public ZuEngine::IGuiPlatform {
 public:
  GuiPlatformHolder();
  ~GuiPlatformHolder() override;
  void Initialise(ID3D11Device* device, const std::string& logFile) override;
  void SetDevice(ID3D11Device* device, ID3D11DeviceContext* context) override;
  void SetViewSize(int width, int height) override;
  void AddResourceLocation(const std::string& folder) override;
  void Shutdown() override;
  // One GUI frame: the frame event (animations, fades, tooltips), then the drawing.
  void DrawOneFrame() override;

  MyGUI::DirectX11RenderManager& renderManager() { return *mRender; }
  MyGUI::DirectX11DataManager& dataManager() { return *mData; }

 private:
  std::unique_ptr<MyGUI::LogManager> mLog;
  std::unique_ptr<MyGUI::DirectX11RenderManager> mRender;
  std::unique_ptr<MyGUI::DirectX11DataManager> mData;
  bool mInitialised = false;
};

// The library's Gui object with the dialog manager and the system's own types.
class GuiRootHolder final : public ZuEngine::IGuiRoot {
 public:
  explicit GuiRootHolder(GuiPlatformHolder& platform);
  ~GuiRootHolder() override;
  void Initialise(const std::string& coreFile) override;
  void RegisterFactory(const std::string& category, const std::string& type) override;
  void LoadResource(const std::string& file) override;
  void SetLanguage(const std::string& name) override;
  void CreateDialogManager() override;
  void DestroyDialogManager() override;
  void UpdateDialogSlides(float frameTime) override;
  ZuEngine::IGuiWidget* CreateWidget(const std::string& type, const std::string& skin, int x, int y, int w, int h,
                                     ZuEngine::GuiAlign align, const std::string& layer) override;
  void DestroyWidget(ZuEngine::IGuiWidget* widget) override;
  void Shutdown() override;
  // Null before Initialise and after Shutdown.
  ZuEngine::IGuiInput* Input() override;

  MyGUI::Gui* gui() const { return mGui.get(); }
  MyGUI::TouchInput* touchInput() const { return mTouch.get(); }

 private:
  class InputPort;
  GuiPlatformHolder& mPlatform;
  std::unique_ptr<MyGUI::TouchInput> mTouch;
  std::unique_ptr<InputPort> mInput;
  std::unique_ptr<MyGUI::Gui> mGui;
  // Initialise ran (a root the engine never set up has nothing to shut down).
  bool mGuiInitialised = false;
  std::unique_ptr<MyGUI::DialogManager> mDialogs;
};

// Installs the binding the engine reaches through ZuEngine::SetGuiBinding.
void InstallGuiBinding();

// GUI images from the driver's texture cache; the data manager's fallback on
// the file system. Null pointers unbind.
void BindGuiToEngine(irr::video::IVideoDriver* driver, irr::io::IFileSystem* fileSystem);

}  // namespace vp::gui
