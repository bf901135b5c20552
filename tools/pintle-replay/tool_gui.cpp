/*
 * Brings the GUI up on the host's device in Open, draws it on demand, and takes it down in the
 * destructor. Open works in layers: engine binding, platform, root, resources, then the canvas
 * hooks and tool layout. A failed Open leaves the layers it reached in place, and the destructor
 * undoes them.
 */
#include "tools/pintle-replay/tool_gui.h"

#include <MYGUI/MyGUI.h>

#include "artfont/art_canvas.h"
#include "canvas/artfont_binding.h"
#include "canvas/pintle_tools.h"
#include "gui/engine_binding.h"

struct ReplayToolGui::State {
  vp::gui::GuiPlatformHolder platform;
  std::unique_ptr<vp::gui::GuiRootHolder> root;
  bool bound = false;
};

ReplayToolGui::ReplayToolGui() : s_(std::make_unique<State>()) {}

ReplayToolGui::~ReplayToolGui() {
  // The tools factory goes first, then the root before the platform it was built on, and the
  // engine binding last. The root is null when Open failed early.
  SetPintleToolsFactory(nullptr);
  if (s_->root) s_->root->Shutdown();
  s_->root.reset();
  s_->platform.Shutdown();
  if (s_->bound) vp::gui::BindGuiToEngine(nullptr, nullptr);
}

bool ReplayToolGui::Open(CanvasToolHost& host, std::uint32_t width, std::uint32_t height, const std::string& logFile,
                         const std::wstring& folder, std::string* error) {
  vp::gui::BindGuiToEngine(host.driver, host.fs);
  // Noted before the steps that can fail, so the destructor also unbinds after a failed Open.
  s_->bound = true;
#if VP_GUI_DW_FONT
  try {
    InitArtCanvas(nullptr, nullptr, nullptr, host.driver, host.fs);
  } catch (HRESULT) {
    *error = "the art canvas could not be set up: the GUI's fonts cannot draw";
    return false;
  }
#endif
  try {
    s_->platform.Initialise(host.device.Get(), logFile);
    s_->platform.SetViewSize(int(width), int(height));
    // Resource folders must be known before the root loads files by bare name.
    s_->platform.AddResourceLocation(VP_GUI_MEDIA_DIR);
    s_->platform.AddResourceLocation(VP_CANVAS_MEDIA_DIR);
    s_->platform.AddResourceLocation(VP_ARTFONT_MEDIA_DIR);
    s_->platform.AddResourceLocation(VP_ARTFONT_MEDIA_DIR "/layouts");  // the font builder
    s_->platform.AddResourceLocation("/usr/share/fonts/truetype/dejavu");
    s_->root = std::make_unique<vp::gui::GuiRootHolder>(s_->platform);
    s_->root->Initialise("FN_Main.xml");
    s_->root->LoadResource("FN_Layers.xml");
    s_->root->CreateDialogManager();
    s_->root->LoadResource("fonts.xml");
  } catch (const MyGUI::Exception& e) {
    *error = "the GUI could not start: " + e.getDescription();
    return false;
  }
  // The text brush, its "A" preview and the outline text draw with the art-font layer.
  InstallCanvasArtFontHooks();
  InstallPintleToolLayout(folder);
  return true;
}

void ReplayToolGui::Draw() { s_->platform.DrawOneFrame(); }
