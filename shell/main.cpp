// Program entry of the player: options, the one running instance, the
// application object, the GUI loop and suspension on exit.
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "artfont/art_canvas.h"
#include "artfont/art_text.h"
#include "canvas/artfont_binding.h"
#include "canvas/ink_canvas.h"
#ifdef VP_HAVE_GUI_TOOLS
#include "artfont/tools/art_tools.h"
#include "canvas/pintle_tools.h"
#include "gui/engine_binding.h"
#endif
#include "visualiser/ui/uc_eqv_option.h"
#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_library.h"
#include "controls/options/option_page.h"
#include "controls/overlays/small_panels.h"
#include "visualiser/eqv_scene.h"
#include "media/subtitle_sample_provider.h"
#include "visualiser/band_analyser.h"
#include "visualiser/eqv_binding.h"
#include "platform/core/dispatcher.h"
#include "platform/core/heap_settings.h"
#include "platform/core/hresult_text.h"
#include "platform/core/text.h"
#include "platform/audio/output.h"
#include "platform/media/transport_controls.h"
#include "platform/core/trace.h"
#include "shell/activation.h"
#include "shell/app.h"
#include "shell/common/app_environment.h"
#include "shell/directx_page.h"
#include "shell/instance_channel.h"
#ifdef VP_HAVE_WINDOW
#include "platform/pickers/pickers.h"
#include "platform/pickers/window_host.h"
#endif
#include "shell/common/settings_page_host.h"
#include "shell/common/window_data.h"
#include "shell/window_presence.h"
#include "vp/version.h"
#ifdef VP_HAVE_WINDOW
#include "platform/window/gfx_bridge.h"
#include "platform/window/scripted_input.h"
#include "platform/window/window.h"
#include "shell/app_window_view.h"
#include "shell/sdl_view_window.h"
#include "shell/window_snapshot.h"
#endif

namespace {

// What the visualiser's options panel asks of the main page.
class PageEqvOptionHost final : public EQVisual::IEqvOptionHost {
 public:
  void RefreshEqvActive() override {
    if (auto* p = Page()) p->UpdateRenderState();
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
  if (!g_eqvOptions) {
    auto panel = vp::MakeRef<EQVisual::UcEqvOption>(host);
    auto& area = *page->Elements().grSidePanelHost;
    area.Children().Append(panel);
    if (area.ActualWidth() > 500) panel->SetWidth(500);
    g_eqvOptions = panel.get();
  }
  g_eqvOptions->ShowOptions(true);
}

volatile std::sig_atomic_t g_signalled = 0;
void OnSignal(int) { g_signalled = 1; }

void PrintVersion() {
  std::printf("%d.%d.%d.%d\n", VP_VERSION_MAJOR, VP_VERSION_MINOR, VP_VERSION_BUILD, VP_VERSION_REVISION);
}

void PrintHelp(const char* argv0) {
  std::printf("%s %d.%d.%d.%d: a media player for video, audio and images\n", VP_DISPLAY_NAME, VP_VERSION_MAJOR,
              VP_VERSION_MINOR, VP_VERSION_BUILD, VP_VERSION_REVISION);
  std::printf("usage: %s [--version] [--help] [options] [FILE... | eqvsp://eqvsp/NAME | vorelafp://vorelafp/NAME]\n",
              argv0);
  std::printf("  --version              print the version and exit\n");
  std::printf("  --help                 print this help and exit\n");
  std::printf("  --audio-out OUT        the player's sound: sdl (default), null or wav:PATH\n");
  std::printf("  --scene                start the scene host at once\n");
  std::printf("  --quit-after N         close the window after N seconds\n");
  std::printf("  --window-snapshot PATH the window's last composed frame as PNG when it closes\n");
  std::printf("  --input SCRIPT         input as a user makes it: \"T key NAME; T click X,Y; T drag X0,Y0 X1,Y1 MS\"\n");
  std::printf("                         (T seconds after the start)\n");
  std::printf("testing (the other branches of the player):\n");
  std::printf("  --device-family NAME   desktop, phone or console (default desktop)\n");
  std::printf("  --api-contract N       highest API contract present, 1..7 (default 7)\n");
}

struct Options {
#ifdef VP_HAVE_WINDOW
  std::vector<vp::window::ScriptedInputStep> input;
#endif
  bool scene = false;
  int quitAfter = -1;
  std::string audioOut = "sdl";
  std::string windowSnapshot;
  std::vector<std::string> args;
};

}  // namespace

int main(int argc, char** argv) {
  vp::ApplyProgramHeapSettings();
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", argv[0], name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--version") {
      PrintVersion();
      return 0;
    } else if (a == "--help" || a == "-h") {
      PrintHelp(argv[0]);
      return 0;
    } else if (a == "--device-family") {
      std::wstring family;
      const char* v = value("--device-family");
      if (!Quenda::ParseDeviceFamilyOption(v, &family)) {
        std::fprintf(stderr, "%s: unknown device family '%s'\n", argv[0], v);
        return 2;
      }
      Quenda::CurrentPlatformFacts().deviceFamily = family;
    } else if (a == "--api-contract") {
      const char* v = value("--api-contract");
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (!*v || *end || n < 1 || n > 7) {
        std::fprintf(stderr, "%s: --api-contract takes 1..7\n", argv[0]);
        return 2;
      }
      Quenda::CurrentPlatformFacts().highestContractPresent = static_cast<int>(n);
    } else if (a == "--scene") {
      opt.scene = true;
    } else if (a == "--quit-after") {
      const char* v = value("--quit-after");
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (!*v || *end || n < 0 || n > 86400) {
        std::fprintf(stderr, "%s: --quit-after takes seconds\n", argv[0]);
        return 2;
      }
      opt.quitAfter = static_cast<int>(n);
    } else if (a == "--audio-out") {
      const std::string v = value("--audio-out");
      if (!(v == "sdl" || v == "null" || (v.rfind("wav:", 0) == 0 && v.size() > 4))) {
        std::fprintf(stderr, "%s: --audio-out takes sdl, null or wav:PATH, not '%s'\n", argv[0], v.c_str());
        return 2;
      }
      opt.audioOut = v;
    } else if (a == "--window-snapshot") {
      opt.windowSnapshot = value("--window-snapshot");
    } else if (a == "--input") {
#ifdef VP_HAVE_WINDOW
      std::string error;
      if (!vp::window::ParseScriptedInput(value("--input"), &opt.input, &error)) {
        std::fprintf(stderr, "%s: --input: %s\n", argv[0], error.c_str());
        return 2;
      }
#else
      std::fprintf(stderr, "%s: --input needs a window, and this build has none\n", argv[0]);
      return 2;
#endif
    } else if (a == "--") {
      for (++i; i < argc; ++i) opt.args.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], a.c_str());
      return 2;
    } else {
      opt.args.push_back(a);
    }
  }

  // The program's engine: the engine library behind the shell's entry points,
  // with its stage.
  ZuEngine::SetStageFactory([](irr::IrrlichtDevice* device) { return ZuEngine::MakeProgramStage(device); });
#ifdef VP_HAVE_GUI_TOOLS
  // The package folder of this build carries the GUI's layouts and skins.
  if (!std::getenv("VORELPLAYER_ASSETS") && ::access(VP_PROGRAM_PACKAGE, R_OK) == 0)
    ::setenv("VORELPLAYER_ASSETS", VP_PROGRAM_PACKAGE, 1);
  vp::gui::InstallGuiBinding();
#endif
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
  Quenda::SetEngineLibFactory([] { return ZuEngine::MakeEngineLib(); });
  ZuEngine::SetApiContract3Present(Quenda::AppEnvironment.HasApiContract3);
  // What the page hands the stage (subtitles, titles), the art text the stage
  // draws with, the visualiser's style scene and analyser, the canvas's art text.
  auto& neighbours = Quenda::InstalledPageNeighbours();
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
#endif
  EQVisual::InstallVisualiserBinding();
  InstallCanvasArtFontHooks();
  // The stage's ink canvas is a drawing canvas.
  InstallPintleInkCanvas();
#ifdef VP_HAVE_GUI_TOOLS
  // A canvas made with its tool layout gets the brush, shape, colour and file tools.
  InstallPintleToolLayout();
#endif
  neighbours.showVisualiserOptions = [] { ShowEqvOptionsPanel(); };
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
  Quenda::OptionHooks().makeScrollArrows = [](vp::ui::ScrollViewer& viewer) {
    auto arrows = vp::MakeRef<Quenda::UcScrollArrows>();
    arrows->Attach(&viewer);
    return vp::Ref<vp::ui::UIElement>(arrows);
  };
  neighbours.makeBandAnalyser = [] {
    return MakePageBandAnalyser([](BandAnalyser& analyser) {
      if (auto* page = Quenda::DirectXPage::MainInstance)
        page->takeDueFrame = [&analyser](std::uint64_t p) { return analyser.TakeDue(p); };
    });
  };

  // The language chosen in the settings comes first from the start after the choice.
  if (const std::wstring language = Quenda::PrimaryLanguageOverride(); !language.empty()) {
    std::string list = vp::WideToUtf8(language);
    if (const char* current = std::getenv("LANGUAGE"); current && *current) list += std::string(":") + current;
    ::setenv("LANGUAGE", list.c_str(), 1);
  }

  Quenda::ActivationRequest request;
  std::string error;
  if (!Quenda::ActivationFromArguments(opt.args, &request, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  // A file that cannot be read is told here in one line; the page shows its own message.
  for (const auto& f : request.files) {
    if (::access(f.c_str(), R_OK) != 0)
      std::fprintf(stderr, "%s: cannot open '%s': %s\n", argv[0], f.c_str(), vp::HrMessage(vp::HrFromErrno(errno)).c_str());
  }

  // A second start hands its activation to the running instance.
  Quenda::InstanceChannel channel;
  vp::Dispatcher* mainDispatcher = nullptr;
  std::unique_ptr<vp::Dispatcher> headlessDispatcher;
#ifdef VP_HAVE_WINDOW
  std::unique_ptr<vp::window::AppWindow> window;
#endif
  std::unique_ptr<Quenda::App> app;
  // Requests that arrive before the main window is up wait in the channel's queue.
  bool listening = channel.Listen({});
  if (!listening) {
    if (!channel.LockHeldElsewhere()) {
      std::fprintf(stderr, "%s: cannot listen for further starts: %s\n", argv[0], channel.Error().c_str());
      return 1;
    }
    request.previousRunning = true;
    if (Quenda::InstanceChannel::HandOver(request)) {
      vp::TraceLine("handed the activation to the running instance");
      return 0;
    }
    std::fprintf(stderr, "%s: another instance holds the lock but does not answer\n", argv[0]);
    return 1;
  }

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

#ifdef VP_HAVE_WINDOW
  vp::window::WindowOptions wo;
  window = std::make_unique<vp::window::AppWindow>(VP_DISPLAY_NAME, 960, 540, wo);
  if (window->Ok()) {
    mainDispatcher = &window->GetDispatcher();
  } else {
    vp::TraceF("no window (%s); running without one", window->Error().c_str());
    window.reset();
  }
  // The window's compositor shows the scene's panel under the UI layer.
  std::unique_ptr<vp::window::GfxWindowCompositor> compositor;
  if (window && window->GLContext()) {
    compositor = std::make_unique<vp::window::GfxWindowCompositor>(*window);
    if (!compositor->Ok()) {
      vp::TraceF("no compositor (%s); the window shows its UI alone", compositor->Error().c_str());
      compositor.reset();
    }
  }
  std::unique_ptr<Quenda::SdlViewWindowFactory> viewWindows;
  if (window) viewWindows = std::make_unique<Quenda::SdlViewWindowFactory>(960, 540);
#endif
  if (!mainDispatcher) {
    headlessDispatcher = std::make_unique<vp::Dispatcher>();
    mainDispatcher = headlessDispatcher.get();
  }
  mainDispatcher->BindToCurrentThread();
  // The page's media controls reach the desktop's media keys and player widgets.
  vp::media::UseDesktopMediaControls();
#ifdef VP_HAVE_WINDOW
  // Picks go to the desktop's portal, or to the picker page over the window.
  vp::SetPickerProvider(std::make_shared<vp::pickers::DesktopPickerProvider>());
  if (window) vp::pickers::RegisterPickerHostForWindow(*window);
#endif

  Quenda::DirectXPage* mainPage = nullptr;
  int mainViewId = 0;
  bool mainConsolidated = false;
#ifdef VP_HAVE_WINDOW
  if (window) mainViewId = static_cast<int>(window->Id());
#endif
  Quenda::AppHooks hooks;
  hooks.createMainPage = [&]() -> std::unique_ptr<Quenda::IAppPage> {
    Quenda::PageDeps deps;
#ifdef VP_HAVE_WINDOW
    if (window) deps.view = std::make_shared<Quenda::AppWindowView>(*window, compositor.get());
#endif
    const std::string audioOut = opt.audioOut;
    deps.audioOutput = [audioOut]() { return vp::audio::CreateOutput(audioOut, true); };
    auto p = std::make_unique<Quenda::DirectXPage>(mainDispatcher, true, nullptr, mainViewId, std::move(deps));
#ifdef VP_HAVE_WINDOW
    p->KeyModifierState = [] { return vp::window::ModifierKeyState(); };
    // Activating the main page brings back a main window the user closed while further views were open.
    p->onActivate = [&] {
      if (!window) return;
      if (mainConsolidated) vp::TraceLine("main view shown again");
      mainConsolidated = false;
      window->Show();
      window->Raise();
    };
#endif
    mainPage = p.get();
    return p;
  };
#ifdef VP_HAVE_WINDOW
  hooks.viewWindows = viewWindows.get();
#endif
  app = std::make_unique<Quenda::App>(hooks);

  // Every window minimised or hidden: the application is in the background.
  Quenda::WindowPresence presence;
  presence.enteredBackground = [&] {
    if (app && app->BackgroundEventsSubscribed()) app->OnEnteredBackground();
  };
  presence.leavingBackground = [&] {
    if (app && app->BackgroundEventsSubscribed()) app->OnLeavingBackground();
  };
  bool quit = false;
#ifdef VP_HAVE_WINDOW
  if (window) {
    presence.Update(mainViewId, window->IsVisible());
    window->StateChanged = [&](vp::window::WindowState st) {
      using vp::window::WindowState;
      switch (st) {
        case WindowState::CloseRequested:
          if (viewWindows && viewWindows->OpenCount() > 0) {
            // The main view is consolidated; the program goes on with the further views.
            window->ClearCloseRequest();
            window->Hide();
            mainConsolidated = true;
            if (mainPage) mainPage->OnMainViewConsolidated(true);
          }
          break;
        case WindowState::Hidden:
        case WindowState::Minimized: presence.Update(mainViewId, false); break;
        case WindowState::Shown:
        case WindowState::Restored: presence.Update(mainViewId, window->IsVisible()); break;
      }
    };
    // Hidden while playing pauses; focus follows the page.
    window->VisibilityChanged = [&](bool visible) {
      if (mainPage) mainPage->OnVisibilityChanged(visible);
    };
    window->ActivationChanged = [&](bool active) {
      if (mainPage) mainPage->OnWindowActivated(active);
    };
  }
  if (viewWindows) {
    viewWindows->presenceChanged = [&](int id, bool visible) { presence.Update(id, visible); };
    viewWindows->viewClosed = [&](int id) { presence.Forget(id); };
  }
#endif
  channel.SetHandler([&app, mainDispatcher](const Quenda::ActivationRequest& r) {
    Quenda::ActivationRequest copy = r;
    copy.previousRunning = true;
    mainDispatcher->RunAsync([&app, copy] {
      if (app) app->Activate(copy);
    });
  });
  app->Activate(request);

  if (opt.scene && mainPage) {
    Quenda::Common::SendPageCommand(L"StartDXScene", 2, 0);
    mainPage->SetSceneInteractive(true);
  }

  // Goes before the window whose dispatcher it ticks on.
  auto quitTimer = std::make_unique<vp::DispatcherTimer>(*mainDispatcher);
  if (opt.quitAfter >= 0) {
    quitTimer->SetInterval(std::chrono::seconds(opt.quitAfter));
    quitTimer->Tick.Add([&] {
      vp::TraceLine("closing the window");
      quit = true;
    });
    quitTimer->Start();
  }

#ifdef VP_HAVE_WINDOW
  int panelW = 0, panelH = 0;
  std::unique_ptr<vp::window::ScriptedInput> input;
  if (window && !opt.input.empty()) input = std::make_unique<vp::window::ScriptedInput>(opt.input, window->Id());
  const auto started = std::chrono::steady_clock::now();
#endif
  while (!quit) {
#ifdef VP_HAVE_WINDOW
    if (input)
      input->Pump(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (window) {
      // The panel fills the window; the compositor shows it while the page shows it.
      if (mainPage) Quenda::FollowPagePanel(*window, *mainPage, compositor.get(), &panelW, &panelH);
      vp::window::AppWindow::PumpAll();
      if (viewWindows) {
        viewWindows->Pump();
        // Between rounds: no window is inside its own event handling now.
        viewWindows->Reap();
      }
      if (vp::window::AppWindow::QuitRequested()) {
        quit = true;
      } else if (window->CloseRequested()) {
        quit = true;  // the last window closed
      } else if (mainConsolidated && (!viewWindows || viewWindows->OpenCount() == 0)) {
        vp::TraceLine("the last window closed");
        quit = true;
      }
      if (!quit) vp::window::AppWindow::WaitForEvents(mainDispatcher->QueuedCount() ? 0 : 8);
    } else
#endif
    {
      mainDispatcher->WaitForWork(std::chrono::milliseconds(16));
      mainDispatcher->ProcessPending();
    }
    if (g_signalled) {
      vp::TraceLine("signal: suspending");
      quit = true;
    }
  }

  // Suspending: the state is saved, then the program ends.
  quitTimer->Stop();
  quitTimer.reset();
  channel.Stop();
#ifdef VP_HAVE_WINDOW
  if (window) vp::pickers::UnregisterPickerHostForWindow(*window);
  vp::SetPickerProvider(nullptr);
#endif
#ifdef VP_HAVE_WINDOW
  if (compositor) compositor->SetPanelSource(nullptr, 0, 0, nullptr);
#endif
  app->OnSuspending();
  if (mainPage && mainPage->Main()) {
    auto* m = mainPage->Main();
    vp::TraceF("scene: %llu frames presented", static_cast<unsigned long long>(m->Presents()));
  }
#ifdef VP_HAVE_WINDOW
  if (compositor && !opt.windowSnapshot.empty()) {
    unsigned w = 0, h = 0;
    std::string why;
    if (Quenda::WriteWindowSnapshot(*compositor, opt.windowSnapshot, &w, &h, &why))
      vp::TraceF("window: snapshot %u x %u written to %s", w, h, opt.windowSnapshot.c_str());
    else
      std::fprintf(stderr, "%s: could not write the window snapshot %s: %s\n", argv[0], opt.windowSnapshot.c_str(),
                   why.c_str());
  }
  if (compositor)
    vp::TraceF("window: %llu panel frames shown", static_cast<unsigned long long>(compositor->PanelFramesCopied()));
  if (window) {
    window->StateChanged = nullptr;
    window->VisibilityChanged = nullptr;
    window->ActivationChanged = nullptr;
  }
  if (viewWindows) {
    viewWindows->presenceChanged = nullptr;
    viewWindows->viewClosed = nullptr;
  }
#endif
  app.reset();
#ifdef VP_HAVE_WINDOW
  if (viewWindows) {
    viewWindows->Pump();
    viewWindows->Reap();
    viewWindows.reset();
  }
  compositor.reset();
  window.reset();
#endif
  return 0;
}
