/*
 * Connects the engine's GUI interfaces to MyGUI. InstallGuiBinding hands the engine two factories,
 * one for the platform holder (log, renderer, data) and one for the root holder that owns the Gui
 * object; the platform has to be initialised before the root, because the library starts on top of
 * it. Widgets made through the root are returned as borrowed handles kept in one process-wide
 * table, and engine input enters through InputPort. BindGuiToEngine separately routes image and
 * file requests to the engine's driver and file system.
 */
#include "gui/engine_binding.h"

// The scene library's headers first (engine/irr.h keeps its XML reader out).
#include "engine/irr.h"
#include "engine/driver/d3d11_driver.h"

#include <MYGUI/MyGUI.h>

#include <filesystem>
#include <map>
#include "gui/input/touch_input.h"
#include "gui/layer/rtt_layer.h"
#include "gui/layout/dialog.h"
#include "gui/platform/clipboard_binding.h"
#include "platform/core/appfolders.h"
#include "platform/core/trace.h"
#include "gui/text/dw_font.h"
#include "gui/text/tag_edit_box.h"
#include "gui/text/tag_edit_text.h"
#include "gui/widgets/appear_animation.h"
#include "gui/widgets/title_value_slider.h"

namespace vp::gui {

using namespace irr;

namespace {

MyGUI::Align ToAlign(ZuEngine::GuiAlign a) {
  return a == ZuEngine::GuiAlign::Stretch ? MyGUI::Align::Stretch : MyGUI::Align::Default;
}

// One engine-side handle per GUI widget; the root keeps them.
class WidgetHandle final : public ZuEngine::IGuiWidget {
 public:
  // The table pointer lets a handle register the children it creates in the same map that
  // DestroyWidget and Shutdown clean up.
  WidgetHandle(MyGUI::Widget* w, std::map<MyGUI::Widget*, std::unique_ptr<WidgetHandle>>* table)
      : mWidget(w), mTable(table) {}
  MyGUI::Widget* widget() const { return mWidget; }

  // The returned handle belongs to the table, so the caller must not delete it. It stays valid
  // until DestroyWidget is called on it or on an ancestor, or until the root shuts down.
  ZuEngine::IGuiWidget* CreateChild(const std::string& type, const std::string& skin, int x, int y, int w, int h,
                                    ZuEngine::GuiAlign align) override {
    MyGUI::Widget* child = mWidget->createWidgetT(type, skin, MyGUI::IntCoord(x, y, w, h), ToAlign(align));
    auto handle = std::make_unique<WidgetHandle>(child, mTable);
    // Taken before the move, which leaves the unique_ptr empty.
    WidgetHandle* raw = handle.get();
    (*mTable)[child] = std::move(handle);
    return raw;
  }
  // A widget that is not a TextBox ignores the caption, as it does the font and text colour; the
  // text size getters return 0 for it.
  void SetCaption(const std::wstring& text) override { mWidget->castType<MyGUI::TextBox>(false) ? text_()->setCaption(MyGUI::UString(text)) : void(); }
  void SetFontName(const std::string& font) override {
    if (auto* t = text_()) t->setFontName(font);
  }
  void SetTextColour(float r, float g, float b, float a) override {
    if (auto* t = text_()) t->setTextColour(MyGUI::Colour(r, g, b, a));
  }
  void SetColour(float r, float g, float b, float a) override { mWidget->setColour(MyGUI::Colour(r, g, b, a)); }
  void SetAlpha(float alpha) override { mWidget->setAlpha(alpha); }
  void SetVisible(bool visible) override { mWidget->setVisible(visible); }
  bool IsVisible() const override { return mWidget->getVisible(); }
  void SetSize(int w, int h) override { mWidget->setSize(w, h); }
  int TextWidth() const override { return text_() ? text_()->getTextSize().width : 0; }
  int TextHeight() const override { return text_() ? text_()->getTextSize().height : 0; }
  void AttachToLayer(const std::string& layer) override {
    // Tested first so that a missing layer reaches the engine as its own GuiError.
    if (!MyGUI::LayerManager::getInstance().isExist(layer)) throw ZuEngine::GuiError("Layer '" + layer + "' is not found");
    MyGUI::LayerManager::getInstance().attachToLayerNode(layer, mWidget);
  }
  // The layer item returns to direct drawing after its show animation; a
  // non-zero state restarts the node's animation.
  void SetAppearAnimation(bool on, int state) override {
    MyGUI::LayerItemOf(mWidget).mAutoReturn = on;
    // The value of state is only compared with zero, and a widget whose layer node is not an
    // RTTLayerNode has no animation to restart here.
    if (state)
      if (auto* node = dynamic_cast<MyGUI::RTTLayerNode*>(mWidget->getLayerNode())) node->setChanged();
  }

 private:
  // Passing false makes castType return null for another widget type instead of throwing, which is
  // what the null checks above rely on.
  MyGUI::TextBox* text_() const { return mWidget->castType<MyGUI::TextBox>(false); }
  MyGUI::Widget* mWidget;
  std::map<MyGUI::Widget*, std::unique_ptr<WidgetHandle>>* mTable;
};

std::map<MyGUI::Widget*, std::unique_ptr<WidgetHandle>>& Handles() {
  // Lives for the whole process: the GUI's shutdown may still reach it.
  static auto* table = new std::map<MyGUI::Widget*, std::unique_ptr<WidgetHandle>>();
  return *table;
}

}  // namespace

// ---------------------------------------------------------------- platform holder

GuiPlatformHolder::GuiPlatformHolder()
    : mLog(std::make_unique<MyGUI::LogManager>()),
      mRender(std::make_unique<MyGUI::DirectX11RenderManager>()),
      mData(std::make_unique<MyGUI::DirectX11DataManager>()) {}

GuiPlatformHolder::~GuiPlatformHolder() {
  // The managers must still exist while they shut down, so this comes before the resets; the log
  // is released last and outlives the other two.
  if (mInitialised) Shutdown();
  mData.reset();
  mRender.reset();
  mLog.reset();
}

void GuiPlatformHolder::Initialise(ID3D11Device* device, const std::string& logFile) {
  mLog->setSTDOutputEnabled(false);
  // A bare log name goes to the application's temporary folder, not the working directory.
  std::filesystem::path log(logFile);
  // For example, "gui.log" becomes gui.log inside the temporary folder, while an absolute path is
  // used unchanged.
  if (log.is_relative()) log = vp::GetAppFolders().temp / log;
  mLog->createDefaultSource(log.string());
  mRender->initialise(device);
  mData->initialise();
  // Set last, so if a step above throws, Shutdown and DrawOneFrame treat the platform as not
  // started.
  mInitialised = true;
}

void GuiPlatformHolder::SetDevice(ID3D11Device*, ID3D11DeviceContext*) {}

void GuiPlatformHolder::SetViewSize(int width, int height) { mRender->setViewSize(width, height); }

void GuiPlatformHolder::AddResourceLocation(const std::string& folder) { mData->addResourceLocation(folder); }

void GuiPlatformHolder::DrawOneFrame() {
  if (mInitialised) mRender->drawOneFrame();
}

void GuiPlatformHolder::Shutdown() {
  if (!mInitialised) return;
  // Cleared before the work, so a second call, including the one from the destructor, does
  // nothing. The manager objects themselves live on until the destructor.
  mInitialised = false;
  mRender->shutdown();
  mData->shutdown();
}

// ---------------------------------------------------------------- root holder

// The engine's event receiver reaches the GUI's input front end through this.
class GuiRootHolder::InputPort final : public ZuEngine::IGuiInput {
 public:
  // Keeps a reference to the TouchInput owned by the root, so the port has to be destroyed before
  // it.
  explicit InputPort(MyGUI::TouchInput& touch) : mTouch(touch) {}
  bool InjectMousePress(int x, int y, int button, std::uint32_t pointerId, std::uint32_t touch) override {
    return mTouch.injectMousePress(x, y, button, std::int32_t(pointerId), std::int32_t(touch));
  }
  bool InjectMouseRelease(int x, int y, int button) override { return mTouch.injectMouseRelease(x, y, button); }
  bool InjectMouseMove(int x, int y, int wheel) override { return mTouch.injectMouseMove(x, y, wheel); }
  // Keys bypass TouchInput and go straight to the library. The key number is cast without
  // translation, so callers must pass MyGUI key codes.
  bool InjectKeyPress(int key, char32_t character) override {
    return MyGUI::InputManager::getInstance().injectKeyPress(MyGUI::KeyCode::Enum(key),
                                                             MyGUI::Char(character));
  }
  bool InjectKeyRelease(int key) override {
    return MyGUI::InputManager::getInstance().injectKeyRelease(MyGUI::KeyCode::Enum(key));
  }
  bool HasModal() const override { return MyGUI::InputManager::getInstance().isModalAny(); }
  void ResetKeyFocus() override { MyGUI::InputManager::getInstance().resetKeyFocusWidget(); }

 private:
  MyGUI::TouchInput& mTouch;
};

ZuEngine::IGuiInput* GuiRootHolder::Input() { return mInput.get(); }

// Only constructs the Gui object; the library's managers start in Initialise.
GuiRootHolder::GuiRootHolder(GuiPlatformHolder& platform) : mPlatform(platform), mGui(std::make_unique<MyGUI::Gui>()) {}

GuiRootHolder::~GuiRootHolder() {
  // An exception leaving a destructor would end the process, so a failed shutdown is only traced.
  try {
    Shutdown();
  } catch (const std::exception& e) {
    vp::TraceF("gui: shutdown failed: %s", e.what());
  }
}

void GuiRootHolder::Initialise(const std::string& coreFile) {
  // Our text sub-skins are in place before any skin is read.
  mGui->initialise("");
  // Set as soon as the library is up, so that Shutdown still takes it down if one of the
  // registrations below throws.
  mGuiInitialised = true;
  MyGUI::RegisterTagText();
  MyGUI::RegisterTagEditBox();
#if VP_GUI_DW_FONT
  MyGUI::RegisterDwFont();
#endif
  MyGUI::RegisterTitleValueSlider();
  MyGUI::RegisterAppearAnimation();
  MyGUI::RegisterRttLayer();
  // Loaded after the registrations because a resource file can only use types whose factories
  // already exist. An empty name loads nothing.
  if (!coreFile.empty()) MyGUI::ResourceManager::getInstance().load(coreFile);
  MyGUI::BindGuiClipboard();
  // Needs the initialised library: its constructor hooks the Gui's frame event and takes over the
  // tooltip manager's delay.
  mTouch = std::make_unique<MyGUI::TouchInput>();
  mInput = std::make_unique<InputPort>(*mTouch);
}

// Registers nothing itself: it looks the type up and logs a warning when it is absent, so the
// caller gets no error.
void GuiRootHolder::RegisterFactory(const std::string& category, const std::string& type) {
  // The system's own layer and animator types are in place from Initialise on;
  // a type this layer does not have is left out of the factories.
  if (MyGUI::FactoryManager::getInstance().isFactoryExist(category, type)) return;
  MyGUI::LogManager::getInstance().log("Core", MyGUI::LogLevel::Warning,
                                       "factory '" + type + "' of '" + category + "' is not available", __FILE__,
                                       __LINE__);
}

void GuiRootHolder::LoadResource(const std::string& file) { MyGUI::ResourceManager::getInstance().load(file); }

void GuiRootHolder::SetLanguage(const std::string& name) {
  MyGUI::LanguageManager::getInstance().setCurrentLanguage(name);
}

void GuiRootHolder::CreateDialogManager() {
  // A repeated call keeps the existing manager and whatever state it holds.
  if (!mDialogs) mDialogs = std::make_unique<MyGUI::DialogManager>();
}

void GuiRootHolder::DestroyDialogManager() { mDialogs.reset(); }

void GuiRootHolder::UpdateDialogSlides(float frameTime) {
  if (mDialogs) mDialogs->updateSlides(frameTime);
}

ZuEngine::IGuiWidget* GuiRootHolder::CreateWidget(const std::string& type, const std::string& skin, int x, int y,
                                                  int w, int h, ZuEngine::GuiAlign align, const std::string& layer) {
  // Checked before creation, so a wrong name leaves no widget behind. An empty layer name is
  // allowed and gives a root widget that AttachToLayer can place later.
  if (!layer.empty() && !MyGUI::LayerManager::getInstance().isExist(layer))
    throw ZuEngine::GuiError("Layer '" + layer + "' is not found");
  MyGUI::Widget* widget = mGui->createWidgetT(type, skin, MyGUI::IntCoord(x, y, w, h), ToAlign(align), layer);
  auto handle = std::make_unique<WidgetHandle>(widget, &Handles());
  WidgetHandle* raw = handle.get();
  Handles()[widget] = std::move(handle);
  return raw;
}

void GuiRootHolder::DestroyWidget(ZuEngine::IGuiWidget* widget) {
  if (!widget) return;
  // The cast relies on the handle having come from CreateWidget or CreateChild. The passed pointer
  // is dangling once this method returns.
  MyGUI::Widget* w = static_cast<WidgetHandle*>(widget)->widget();
  // The handles of the widget's children go with it.
  for (auto it = Handles().begin(); it != Handles().end();) {
    // Walks up the parents of each entry. With a button in a panel in window w, the button's chain
    // reaches w, so its handle is erased; w's own handle is kept for now. This must precede
    // destroyWidget, because getParent needs live widgets.
    MyGUI::Widget* p = it->first;
    bool inside = false;
    for (MyGUI::Widget* q = p; q; q = q->getParent())
      if (q == w) inside = true;
    it = inside && p != w ? Handles().erase(it) : std::next(it);
  }
  mGui->destroyWidget(w);
  // Here w is only a map key and is no longer dereferenced, since the widget has already been
  // destroyed.
  Handles().erase(w);
}

void GuiRootHolder::Shutdown() {
  if (!mGui) return;
  // Without Initialise there are no registrations to undo, so the object is simply deleted.
  if (!mGuiInitialised) {
    mGui.reset();
    return;
  }
  // Invalidates the widget pointers the engine still holds; the widgets themselves go when the Gui
  // shuts down below.
  Handles().clear();
  mDialogs.reset();
  // The port refers to mTouch and therefore goes first. mTouch in turn must go before the Gui
  // shuts down, so it can unhook its frame delegate and restore the tooltip delay.
  mInput.reset();
  mTouch.reset();
  MyGUI::UnregisterAppearAnimation();
  MyGUI::UnregisterRttLayer();
  MyGUI::UnbindGuiClipboard();
  // The slider is unregistered only while the factory manager exists, this Gui is the current
  // instance and the factory is still registered.
  if (MyGUI::FactoryManager::getInstancePtr() && MyGUI::Gui::getInstancePtr() == mGui.get() &&
      MyGUI::FactoryManager::getInstance().isFactoryExist(MyGUI::WidgetManager::getInstance().getCategoryName(),
                                                          MyGUI::TitleValueSlider::getClassTypeName()))
    MyGUI::UnregisterTitleValueSlider();
  mGui->shutdown();
  // The null pointer makes any later Shutdown return at once.
  mGui.reset();
}

// ---------------------------------------------------------------- binding

void InstallGuiBinding() {
  ZuEngine::GuiBinding b;
  b.makePlatform = [] { return std::unique_ptr<ZuEngine::IGuiPlatform>(new GuiPlatformHolder()); };
  // The cast holds only for a platform made by makePlatform above, so the two factories must be
  // installed as a pair.
  b.makeRoot = [](ZuEngine::IGuiPlatform& p) {
    return std::unique_ptr<ZuEngine::IGuiRoot>(new GuiRootHolder(static_cast<GuiPlatformHolder&>(p)));
  };
  ZuEngine::SetGuiBinding(std::move(b));
}

// The two halves are independent, so either pointer may be null by itself. The callbacks capture
// the raw pointers, so unbind before the driver or file system is destroyed.
void BindGuiToEngine(video::IVideoDriver* driver, io::IFileSystem* fileSystem) {
  if (!driver) {
    MyGUI::SetGuiImageLoader({});
  } else {
    // Returns false and leaves out untouched unless the texture is a Direct3D 11 one with a live
    // resource. The engine texture is stored as the handle so that release can find it again.
    auto fill = [](video::ITexture* t, MyGUI::GuiImage* out) {
      auto* d3d = dynamic_cast<video::CD3D11Texture*>(t);
      if (!d3d || !d3d->getDXTexture()) return false;
      out->texture = d3d->getDXTexture();
      out->view = d3d->getShaderResourceView();
      out->handle = t;
      return true;
    };
    auto toPath = [](const std::wstring& w) {
      std::string s;
      // Gives one to three bytes per wchar_t: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
      for (wchar_t c : w) {
        // The engine's paths are UTF-8 byte strings.
        if (c < 0x80) s.push_back(char(c));
        else if (c < 0x800) { s.push_back(char(0xC0 | (c >> 6))); s.push_back(char(0x80 | (c & 0x3F))); }
        else { s.push_back(char(0xE0 | ((c >> 12) & 0x0F))); s.push_back(char(0x80 | ((c >> 6) & 0x3F))); s.push_back(char(0x80 | (c & 0x3F))); }
      }
      return io::path(s.c_str());
    };
    MyGUI::GuiImageLoader loader;
    // Looks only in the driver's cache, whereas load below uses getTexture, which reads the file
    // when the texture is not cached yet.
    loader.find = [driver, fill, toPath](const std::wstring& name, MyGUI::GuiImage* out) {
      video::ITexture* t = driver->findTexture(toPath(name));
      return t && fill(t, out);
    };
    loader.load = [driver, fill, toPath](const std::wstring& name, MyGUI::GuiImage* out) {
      video::ITexture* t = driver->getTexture(toPath(name));
      return t && fill(t, out);
    };
    loader.release = [driver](void* handle) { driver->removeTexture(static_cast<video::ITexture*>(handle)); };
    MyGUI::SetGuiImageLoader(std::move(loader));
  }
  if (!fileSystem) {
    MyGUI::SetGuiEngineFiles({});
    return;
  }
  MyGUI::GuiEngineFiles files;
  files.exists = [fileSystem](const std::string& name) { return fileSystem->existFile(io::path(name.c_str())); };
  files.size = [fileSystem](const std::string& name) -> std::int64_t {
    io::IReadFile* f = fileSystem->createAndOpenFile(io::path(name.c_str()));
    // A result of -1 means the file could not be opened, which keeps it distinct from an empty
    // file of size 0.
    if (!f) return -1;
    const std::int64_t size = f->getSize();
    f->drop();
    return size;
  };
  files.read = [fileSystem](const std::string& name, void* buffer, std::uint64_t size) {
    io::IReadFile* f = fileSystem->createAndOpenFile(io::path(name.c_str()));
    if (!f) return false;
    // A short read counts as failure: 60 bytes delivered for a request of 100 returns false. The
    // file is dropped either way.
    const bool ok = f->read(buffer, static_cast<u32>(size)) == static_cast<s32>(size);
    f->drop();
    return ok;
  };
  MyGUI::SetGuiEngineFiles(std::move(files));
}

}  // namespace vp::gui
