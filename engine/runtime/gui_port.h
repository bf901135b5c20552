// What the engine needs of the in-engine GUI layer, declared here so the
// engine builds before it: the GUI library's platform (log, render and data
// managers), its root object with the dialog manager, and widgets. The GUI
// layer installs its binding with SetGuiBinding; without one every GUI step of
// the engine is skipped.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gfx/d3d11.h"

namespace ZuEngine {

enum class GuiAlign { LeftTop, Stretch };

// The GUI library's error (a missing layer, for instance).
class GuiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IGuiWidget {
 public:
  virtual ~IGuiWidget() = default;
  virtual IGuiWidget* CreateChild(const std::string& type, const std::string& skin, int x, int y, int w, int h,
                                  GuiAlign align) = 0;
  virtual void SetCaption(const std::wstring& text) = 0;
  virtual void SetFontName(const std::string& font) = 0;
  virtual void SetTextColour(float r, float g, float b, float a) = 0;
  // On the widget and on each of its sub-skins.
  virtual void SetColour(float r, float g, float b, float a) = 0;
  virtual void SetAlpha(float alpha) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() const = 0;
  virtual void SetSize(int w, int h) = 0;
  // The laid-out caption's size in pixels.
  virtual int TextWidth() const = 0;
  virtual int TextHeight() const = 0;
  // Throws GuiError when no layer has that name.
  virtual void AttachToLayer(const std::string& layer) = 0;
  virtual void SetAppearAnimation(bool on, int state) = 0;
};

// The GUI's input manager as the engine's event receiver feeds it. Each inject
// returns whether a widget consumed the input. The press takes the two values
// the GUI library's own press lacks: the pointer id and the touch flag.
class IGuiInput {
 public:
  virtual ~IGuiInput() = default;
  virtual bool InjectMousePress(int x, int y, int button, std::uint32_t pointerId, std::uint32_t touch) = 0;
  virtual bool InjectMouseRelease(int x, int y, int button) = 0;
  virtual bool InjectMouseMove(int x, int y, int wheel) = 0;
  // key: the GUI's key code (0: none), character: 0 when none.
  virtual bool InjectKeyPress(int key, char32_t character) = 0;
  virtual bool InjectKeyRelease(int key) = 0;
  // A modal widget is open.
  virtual bool HasModal() const = 0;
  virtual void ResetKeyFocus() = 0;
};

class IGuiPlatform {
 public:
  virtual ~IGuiPlatform() = default;
  // Draws one GUI frame with the render manager (the stage's render).
  virtual void DrawOneFrame() {}
  // Opens the log, initialises the render manager on the device and the data manager.
  virtual void Initialise(ID3D11Device* device, const std::string& logFile) = 0;
  virtual void SetDevice(ID3D11Device* device, ID3D11DeviceContext* context) = 0;
  virtual void SetViewSize(int width, int height) = 0;
  virtual void AddResourceLocation(const std::string& folder) = 0;
  // Marks the platform uninitialised and shuts the render and data managers down.
  virtual void Shutdown() = 0;
};

class IGuiRoot {
 public:
  virtual ~IGuiRoot() = default;
  virtual void Initialise(const std::string& coreFile) = 0;
  virtual void RegisterFactory(const std::string& category, const std::string& type) = 0;
  virtual void LoadResource(const std::string& file) = 0;
  virtual void SetLanguage(const std::string& name) = 0;
  virtual void CreateDialogManager() = 0;
  virtual void DestroyDialogManager() = 0;
  // Slides each dialog of the dialog manager, in list order.
  virtual void UpdateDialogSlides(float frameTime) = 0;
  virtual IGuiWidget* CreateWidget(const std::string& type, const std::string& skin, int x, int y, int w, int h,
                                   GuiAlign align, const std::string& layer) = 0;
  virtual void DestroyWidget(IGuiWidget* widget) = 0;
  virtual void Shutdown() = 0;
  // The input manager (none: input goes past the GUI).
  virtual IGuiInput* Input() { return nullptr; }
};

struct GuiBinding {
  std::function<std::unique_ptr<IGuiPlatform>()> makePlatform;
  std::function<std::unique_ptr<IGuiRoot>(IGuiPlatform& platform)> makeRoot;
};
// An empty binding turns the GUI off again (tests).
void SetGuiBinding(GuiBinding binding);
const GuiBinding& CurrentGuiBinding();

// "res/gui/resources.xml": the folders of its "Path" entries in document order
// and the last folder marked root ("True", "true" or "1"). false (nothing
// taken) when the text does not parse or its root element is not "Paths".
bool ParseGuiResourcePaths(const std::string& xmlText, std::vector<std::string>* folders, std::string* rootFolder);
// The GUI language for the user's UI language tag: "CHS", "JPN" or empty.
std::string GuiLanguageFor(const std::wstring& languageTag, bool* chineseUi);

}  // namespace ZuEngine
