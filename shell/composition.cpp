// The program's wiring: what the player's pieces are bound to in the running
// program, and the state of every hook for the composition check.
#include "shell/composition.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "artfont/art_canvas.h"
#include "artfont/art_text.h"
#include "canvas/artfont_binding.h"
#include "canvas/ink_canvas.h"
#ifdef VP_HAVE_GUI_TOOLS
#include "artfont/tools/art_tools.h"
#include "canvas/pintle_tools.h"
#include "gui/engine_binding.h"
#endif
#include "controls/dialogs/art_font_panels.h"
#include "controls/options/option_page.h"
#include "controls/overlays/small_panels.h"
#include "engine/core/entry_points.h"
#include "library/ui/file_manager.h"
#include "engine/core/player_stage.h"
#include "engine/particles/particle_node.h"
#include "engine/runtime/engine_library.h"
#include "engine/runtime/gui_port.h"
#include "engine/stage/art_text_port.h"
#include "engine/stage/canvas_port.h"
#include "engine/stage/visualiser_port.h"
#include "media/audio/audio_effect_state.h"
#include "media/subtitle_sample_provider.h"
#include "platform/audio/output.h"
#include "platform/audio/xaudio.h"
#include "platform/core/trace.h"
#include "platform/system/program_folders.h"
#include "appshared/app_environment.h"
#include "appshared/engine_lib.h"
#include "appshared/page_neighbours.h"
#include "appshared/page_options.h"
#include "shell/directx_page.h"
#include "visualiser/band_analyser.h"
#include "visualiser/eqv_binding.h"
#include "visualiser/eqv_scene.h"
#include "visualiser/ui/uc_eqv_option.h"
#ifdef VP_HAVE_WINDOW
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "shell/app_window_view.h"
#include "shell/sdl_view_window.h"
#endif

namespace {

// What the visualiser's options panel asks of the main page.
class PageEqvOptionHost final : public EQVisual::IEqvOptionHost {
 public:
  void RefreshEqvActive() override {
    if (auto* p = Page()) p->RefreshEqvActive();
  }
  void StartDXScene() override {
    if (auto* p = Page()) p->StartDXScene();
  }
  std::uint32_t FeatureLevel() const override {
    return static_cast<std::uint32_t>((Quenda::DirectXPage::DxFeatureMajor << 12) |
                                      (Quenda::DirectXPage::DxFeatureMinor << 8));
  }
  void ShowMessage(const std::wstring& text, int seconds) override {
    if (auto* p = Page()) p->ShowMessage(text, static_cast<float>(seconds), 0);
  }
  void StampPictureFireworkClock(std::uint64_t nowMs) override {
    if (auto* p = Page()) p->PictureFireworkTick = nowMs;
  }
  void SetRenderFramesLeft(int frames) override {
    if (auto* p = Page()) p->gate.pendingFrames = frames;
  }
  bool CoverPictureSaved() const override { return Quenda::DirectXPage::CoverSaved; }
  bool IsXboxFamily() const override { return Quenda::AppEnvironment.IsXbox; }
  bool PlayerSceneExists() const override {
    auto* p = Page();
    return p && p->Panel();
  }
  void SetTitleText(const std::wstring& text) override { EngineSetTitleText(text); }

 private:
  static Quenda::DirectXPage* Page() { return Quenda::DirectXPage::MainInstance; }
};

// The options panel lives beside the main page's side panels once made; it is
// kept for the run (the page's tree owns it as well).
EQVisual::UcEqvOption* g_eqvOptions = nullptr;

void ShowEqvOptionsPanel() {
  static PageEqvOptionHost host;
  auto* page = Quenda::DirectXPage::MainInstance;
  if (!page) return;
  // At the right of the page, over the controls and the secondary panel: it
  // goes to the top of the page's root whenever it shows.
  auto& root = *page->Elements().grRoot;
  if (!g_eqvOptions) {
    auto panel = vp::MakeRef<EQVisual::UcEqvOption>(host);
    panel->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Right);
    Quenda::SetLayer(*panel, Quenda::RootLayer::Panels);
    root.Children().Append(panel);
    if (root.ActualWidth() > 500) panel->SetWidth(500);
    g_eqvOptions = panel.get();
  }
  std::size_t at = 0;
  if (root.Children().IndexOf(g_eqvOptions, at) && at + 1 < root.Children().Size()) {
    vp::Ref<vp::ui::UIElement> keep = g_eqvOptions->shared_from_this();
    root.Children().RemoveAt(at);
    root.Children().Append(keep);
  }
  g_eqvOptions->SetFwImage(page->CoverPicture());
  g_eqvOptions->ShowOptions(true);
}

}  // namespace

namespace Quenda {

void ComposeProgram() {
  static bool composed = false;
  if (composed) return;
  composed = true;
  // The program's engine: the engine library behind the shell's entry points,
  // with its stage.
  ZuEngine::SetStageFactory([](irr::IrrlichtDevice* device) { return ZuEngine::MakeProgramStage(device); });
#ifdef VP_HAVE_GUI_TOOLS
  // The package (layouts, skins, shaders) and the plug-ins are found from the
  // program's own folder, installed or in the build tree; this build's package
  // folder serves the build's programs that do not sit beside it (page-sim).
  vp::sys::SetBuildTreePackage(VP_PROGRAM_PACKAGE);
  vp::gui::InstallGuiBinding();
#endif
  vp::TraceF("program: package %s, plug-ins %s", vp::sys::PackageFolder().c_str(), vp::sys::PluginFolder().c_str());
  // As soon as the engine has its driver, before its GUI is set up: the GUI's
  // images and the art-text drawing on that driver (one text factory for the run).
  ZuEngine::SetArtCanvasInit([](void*, void*, void*, irr::video::IVideoDriver* driver) {
    static vp::ComPtr<IDWriteFactory> dw;
    if (!dw)
      DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(dw.GetAddressOf()));
    ZuEngine::FP_Lib* lib = ZuEngine::CurrentLib();
    irr::io::IFileSystem* fs = lib && lib->device ? lib->device->getFileSystem() : nullptr;
#ifdef VP_HAVE_GUI_TOOLS
    vp::gui::BindGuiToEngine(driver, fs);
#endif
    try {
      if (driver) InitArtCanvas(nullptr, nullptr, dw.Get(), driver, fs);
    } catch (...) {
      vp::TraceLine("engine: the art canvas could not be set up; art text is not drawn");
    }
  });
#ifdef VP_HAVE_GUI_TOOLS
  ZuEngine::AddEngineReleaseHook([] { vp::gui::BindGuiToEngine(nullptr, nullptr); });
#endif
  SetEngineLibFactory([] { return ZuEngine::MakeEngineLib(); });
  // The stage reads the platform's contract from its first frame on; the App
  // fills AppEnvironment later, from the same platform facts read here.
  ZuEngine::SetApiContract3Present(IsApiContractPresent(3));
  // What the page hands the stage (subtitles, titles), the art text the stage
  // draws with, the visualiser's style scene and analyser, the canvas's art text.
  auto& neighbours = InstalledPageNeighbours();
  neighbours.engine.setSubtitleText = [](const std::wstring& t) { EngineSetSubtitleText(t); };
  neighbours.engine.setTitleText = [](const std::wstring& t) { EngineSetTitleText(t); };
  neighbours.engine.setAssSubRects = [](SubtitleRenderState* s) { EngineSetAssSubRects(s); };
  neighbours.engine.postPointerEvent = [](float x, float y, std::uint32_t code) { EnginePostPointerEvent(x, y, code); };
  neighbours.engine.handleKey = [](std::uint32_t key) { EngineHandleKey(key); };
  neighbours.engine.update2DCamera = [] { EngineUpdate2DCamera(); };
  BindArtTextToStage();
#ifdef VP_HAVE_GUI_TOOLS
  // The notepad, the font builder and the text-style packs on the stage's art-text port.
  BindArtFontToolsToStage();
  neighbours.engineDownloadBusy = [] { return ArtFontPackTransferBusy(); };
#endif
  EQVisual::InstallVisualiserBinding();
  InstallCanvasArtFontHooks();
  // The picture firework's clock is drawn with the art text.
  ZuEngine::SetPictureTextDrawer(
      [](irr::video::ITexture* target, const std::wstring& text, const ZuEngine::PictureFontStyle& style) {
        const auto& art = ZuEngine::CurrentArtTextBinding();
        if (!art.drawToTexture || !target) return false;
        FontStyle s;
        s.fFontSize = style.fontSize;
        s.iFontWeight = style.weight;
        return art.drawToTexture(text, target, s, nullptr, nullptr) != 0;
      });
  // The stage's ink canvas is a drawing canvas.
  InstallPintleInkCanvas();
#ifdef VP_HAVE_GUI_TOOLS
  // A canvas made with its tool layout gets the brush, shape, colour and file tools.
  InstallPintleToolLayout();
#endif
  neighbours.showVisualiserOptions = [] { ShowEqvOptionsPanel(); };
  neighbours.setVisualiserOptionsPicture = [](vp::Ref<vp::ui::ImageSource> picture) {
    if (g_eqvOptions) g_eqvOptions->SetFwImage(std::move(picture));
  };
  neighbours.updateVisualiserOptionRows = [] {
    if (g_eqvOptions) g_eqvOptions->UpdateDependentRows();
  };
  // The secondary panel's visualiser steps reach the running stage (render lock held).
  neighbours.stageFeedApplied = [] {
    auto* stage = ZuEngine::CurrentPlayerStage();
    return stage && stage->feedApplied != 0;
  };
  neighbours.applyEqvFeedToStage = [] {
    if (auto* stage = ZuEngine::CurrentPlayerStage()) stage->ApplyEqvFeed();
  };
  neighbours.visualiserOptionsShown = [] {
    if (!g_eqvOptions || g_eqvOptions->GetVisibility() != vp::ui::Visibility::Visible) return false;
    g_eqvOptions->ShowOptions(false);
    return true;
  };
  {
    // The style scene launches its fireworks through the running stage.
    auto services = EQVisual::CurrentEqvStageServices();
    services.screenToScenePoint = [](int kind, const irr::core::vector3df* launch) {
      auto* stage = ZuEngine::CurrentPlayerStage();
      if (!stage) return;
      irr::core::vector3df velocity = launch ? *launch : irr::core::vector3df();
      stage->ScreenToScenePoint(kind, launch ? &velocity : nullptr);
    };
    EQVisual::SetEqvStageServices(std::move(services));
  }
  // The option pages' scroll hint.
  OptionHooks().makeScrollArrows = [](vp::ui::ScrollViewer& viewer) {
    auto arrows = vp::MakeRef<UcScrollArrows>();
    arrows->Attach(&viewer);
    return vp::Ref<vp::ui::UIElement>(arrows);
  };
#ifdef VP_HAVE_WINDOW
  // The library's clicks ask the window layer whether Shift or Control is held.
  UcFileManager::AsyncKeyState = [] {
    const unsigned held = vp::window::ModifierKeyState();
    return ((held & vp::ui::VKM_Shift) ? 1u : 0u) | ((held & vp::ui::VKM_Control) ? 2u : 0u);
  };
#endif
  // The subtitle page's three art-font special-effect pickers.
  OptionHooks().makeSpecialEffectPicker = [](int item) {
    return vp::Ref<vp::ui::UIElement>(vp::MakeRef<UcArtFontSpecialEffect>(item, OptionHooks().fileAgent));
  };
  neighbours.makeBandAnalyser = [] {
    return MakePageBandAnalyser([](BandAnalyser& analyser) {
      if (auto* page = DirectXPage::MainInstance)
        page->takeDueFrame = [&analyser](std::uint64_t p) { return analyser.TakeDue(p); };
    });
  };

}

void ReleaseProgramEngine() {
  IEngineLib& lib = EngineLibInstance();
  // The render hosts are gone, and their lock with them.
  lib.SetRenderLock(nullptr);
  lib.Release();
}

AppHooks ComposeAppHooks(const ProgramRun& run) {
  // The player's own sounds (the controls' clicks, speech) go where its media's
  // sound goes: a run whose sound goes to a sink opens no sound device. A WAV
  // file is the media's alone, so they go nowhere then.
  vp::audio::AudioEngine::SetDefaultOutput(run.audioOut == "sdl" ? "sdl" : "null");
  AppHooks hooks;
  hooks.createMainPage = [run]() -> std::unique_ptr<IAppPage> {
    PageDeps deps;
#ifdef VP_HAVE_WINDOW
    if (run.window) deps.view = std::make_shared<AppWindowView>(*run.window, run.compositor);
#endif
    const std::string audioOut = run.audioOut;
    deps.audioOutput = [audioOut]() { return vp::audio::CreateOutput(audioOut, true); };
    const int viewId =
#ifdef VP_HAVE_WINDOW
        run.window ? static_cast<int>(run.window->Id()) :
#endif
                   0;
    auto p = std::make_unique<DirectXPage>(run.dispatcher, true, nullptr, viewId, std::move(deps));
#ifdef VP_HAVE_WINDOW
    p->KeyModifierState = [] { return vp::window::ModifierKeyState(); };
    // Activating the main page brings back its window (also one the user closed while further views were open).
    p->onActivate = [run] {
      if (run.onMainActivate) run.onMainActivate();
      if (!run.window) return;
      run.window->Show();
      run.window->Raise();
    };
#endif
    if (run.mainPageMade) run.mainPageMade(p.get());
    return p;
  };
#ifdef VP_HAVE_WINDOW
  hooks.viewWindows = run.viewWindows;
  // A further view's page on its own window: its view, video layer, sound and keyboard.
  hooks.createViewPage = [run](IViewWindow& window) {
    PageDeps deps;
    if (auto* sdl = dynamic_cast<SdlViewWindow*>(&window); sdl && sdl->Window())
      deps.view = std::make_shared<AppWindowView>(*sdl->Window(), sdl->Compositor());
    // A WAV file is the main page's alone: a further view's sound goes nowhere then.
    const std::string audioOut = run.audioOut.rfind("wav:", 0) == 0 ? "null" : run.audioOut;
    deps.audioOutput = [audioOut]() { return vp::audio::CreateOutput(audioOut, true); };
    auto page = std::make_shared<DirectXPage>(&window.ViewDispatcher(), false, nullptr, window.Id(), std::move(deps));
    page->KeyModifierState = [] { return vp::window::ModifierKeyState(); };
    return page;
  };
#endif
  return hooks;
}


namespace {

// A hook and how to tell whether it is bound, or the reason it is left unbound.
struct HookRow {
  const char* name;
  std::function<bool()> bound;
  const char* reasonUnbound;  // null: it must be bound
};

std::vector<HookRow> HookRows() {
  auto& n = InstalledPageNeighbours();
  auto& o = OptionHooks();
  const auto& gui = ZuEngine::CurrentGuiBinding();
  const auto& art = ZuEngine::CurrentArtTextBinding();
  const auto& vis = ZuEngine::CurrentVisualiserBinding();
  const auto& ink = ZuEngine::CurrentCanvasBinding();
  auto is = [](const auto& f) { return [&f] { return static_cast<bool>(f); }; };
  // Filled in by the page when it makes them: bound in the run, not by the composition.
  constexpr const char* kPageOwn = "the main page binds its own when it is made";
  return {
      {"PageNeighbours.makeVideoPreviews", is(n.makeVideoPreviews), "the page makes its own preview strip"},
      {"PageEngineCalls.setSubtitleText", is(n.engine.setSubtitleText), nullptr},
      {"PageEngineCalls.setAssSubRects", is(n.engine.setAssSubRects), nullptr},
      {"PageEngineCalls.setTitleText", is(n.engine.setTitleText), nullptr},
      {"PageEngineCalls.postPointerEvent", is(n.engine.postPointerEvent), nullptr},
      {"PageEngineCalls.handleKey", is(n.engine.handleKey), nullptr},
      {"PageEngineCalls.update2DCamera", is(n.engine.update2DCamera), nullptr},
      {"PageNeighbours.showVisualiserOptions", is(n.showVisualiserOptions), nullptr},
      {"PageNeighbours.showSleepTimer", is(n.showSleepTimer), "the page opens its own timer dialog"},
      {"PageNeighbours.showExpertSettings", is(n.showExpertSettings), "the page opens its own expert settings"},
      {"PageNeighbours.visualiserOptionsShown", is(n.visualiserOptionsShown), nullptr},
      {"PageNeighbours.updateVisualiserOptionRows", is(n.updateVisualiserOptionRows), nullptr},
      {"PageNeighbours.setVisualiserOptionsPicture", is(n.setVisualiserOptionsPicture), nullptr},
      {"PageNeighbours.stageFeedApplied", is(n.stageFeedApplied), nullptr},
      {"PageNeighbours.applyEqvFeedToStage", is(n.applyEqvFeedToStage), nullptr},
      {"PageNeighbours.readBattery", is(n.readBattery), "the system layer's battery report is read"},
      {"PageNeighbours.makeTracksPanel", is(n.makeTracksPanel), "the page makes its own track panel"},
      {"PageNeighbours.showArtFontPanel", is(n.showArtFontPanel), "the page opens its own art-font panel"},
      {"PageNeighbours.makeBandAnalyser", is(n.makeBandAnalyser), nullptr},
      {"PageNeighbours.openRatingPrompt", is(n.openRatingPrompt), "the page shows its own rating prompt"},
      {"PageNeighbours.commandButtons", is(n.commandButtons), "the page's command bar gives its buttons"},
      {"PageNeighbours.videoAdjust", is(n.videoAdjust), kPageOwn},
      {"PageNeighbours.frameCapture", is(n.frameCapture), kPageOwn},
      {"OptionPageHooks.makeScrollArrows", is(o.makeScrollArrows), nullptr},
      {"OptionPageHooks.makeSpecialEffectPicker", is(o.makeSpecialEffectPicker), nullptr},
      {"OptionPageHooks.fileAgent", [&o] { return o.fileAgent != nullptr; }, kPageOwn},
      {"OptionsBindings.environment", [] { return OptionsHooks().environment != nullptr; }, kPageOwn},
      {"OptionsBindings.pplOn", [] { return OptionsHooks().pplOn != nullptr; }, kPageOwn},
      {"OptionsBindings.pplSize", [] { return OptionsHooks().pplSize != nullptr; }, kPageOwn},
      {"OptionsBindings.pplAsk", [] { return OptionsHooks().pplAsk != nullptr; }, kPageOwn},
      {"OptionsBindings.onPositionMemoryOn", is(OptionsHooks().onPositionMemoryOn), kPageOwn},
      {"OptionsBindings.onUseMPE", is(OptionsHooks().onUseMPE), kPageOwn},
      {"OptionsBindings.saveAudioFilterStore", is(OptionsHooks().saveAudioFilterStore), kPageOwn},
#ifdef VP_HAVE_GUI_TOOLS
      {"GuiBinding.makePlatform", is(gui.makePlatform), nullptr},
      {"GuiBinding.makeRoot", is(gui.makeRoot), nullptr},
      {"PageNeighbours.engineDownloadBusy", is(n.engineDownloadBusy), nullptr},
#else
      {"GuiBinding.makePlatform", is(gui.makePlatform), "this build has no in-engine GUI"},
      {"GuiBinding.makeRoot", is(gui.makeRoot), "this build has no in-engine GUI"},
      {"PageNeighbours.engineDownloadBusy", is(n.engineDownloadBusy), "this build has no text-style packs"},
#endif
      {"ArtTextBinding.drawToTexture", is(art.drawToTexture), nullptr},
      {"ArtTextBinding.drawRunsToTexture", is(art.drawRunsToTexture), nullptr},
      {"ArtTextBinding.setCustomTextFont", is(art.setCustomTextFont), nullptr},
      {"ArtTextBinding.fontInstalled", is(art.fontInstalled), nullptr},
#ifdef VP_HAVE_GUI_TOOLS
      {"ArtTextBinding.loadDocument", is(art.loadDocument), nullptr},
      {"ArtTextBinding.saveDocument", is(art.saveDocument), nullptr},
      {"ArtTextBinding.makeNotepad", is(art.makeNotepad), nullptr},
      {"ArtTextBinding.makeFontBuilder", is(art.makeFontBuilder), nullptr},
      {"ArtTextBinding.downloadStylePack", is(art.downloadStylePack), nullptr},
#else
      {"ArtTextBinding.loadDocument", is(art.loadDocument), "this build has no in-engine GUI"},
      {"ArtTextBinding.saveDocument", is(art.saveDocument), "this build has no in-engine GUI"},
      {"ArtTextBinding.makeNotepad", is(art.makeNotepad), "this build has no in-engine GUI"},
      {"ArtTextBinding.makeFontBuilder", is(art.makeFontBuilder), "this build has no in-engine GUI"},
      {"ArtTextBinding.downloadStylePack", is(art.downloadStylePack), "this build has no in-engine GUI"},
#endif
      {"VisualiserBinding.makeStyleScene", is(vis.makeStyleScene), nullptr},
      {"VisualiserBinding.makeBuiltIn", is(vis.makeBuiltIn), nullptr},
      {"CanvasBinding.make", is(ink.make), nullptr},
      {"AudioEffectGlobals.BandAnalyser", [] { return GetAudioEffectGlobals().BandAnalyser.load() != nullptr; },
       "the band analyser installs itself when the page makes it"},
      {"AudioEffectGlobals.Notices", [] { return GetAudioEffectGlobals().Notices.load() != nullptr; },
       "the main page installs its receiver of the effect chain's notices when it is made"},
  };
}

}  // namespace

std::vector<HookState> ProgramHookStates() {
  std::vector<HookState> out;
  for (const HookRow& r : HookRows()) {
    HookState s;
    s.name = r.name;
    s.bound = r.bound();
    if (!s.bound && r.reasonUnbound) s.reason = r.reasonUnbound;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace Quenda
