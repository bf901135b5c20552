// Program entry of the player: options, the one running instance, the
// application object, the GUI loop and suspension on exit.
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/appfolders.h"
#include "platform/core/dispatcher.h"
#include "platform/core/heap_settings.h"
#include "platform/core/hresult_text.h"
#include "platform/core/store_faults.h"
#include "platform/core/text.h"
#include "platform/storage/access_lists.h"
#include "platform/storage/file_kind.h"
#include "services/web_agent.h"
#include "platform/audio/output.h"
#include "platform/media/transport_controls.h"
#include "platform/core/trace.h"
#include "shell/activation.h"
#include "shell/app.h"
#include "appshared/app_environment.h"
#include "shell/composition.h"
#include "shell/directx_page.h"
#include "shell/instance_channel.h"
#ifdef VP_HAVE_WINDOW
#include "platform/pickers/pickers.h"
#include "platform/pickers/window_host.h"
#endif
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"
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

volatile std::sig_atomic_t g_signalled = 0;
sem_t g_signalPosted;
void OnSignal(int) {
  g_signalled = 1;
  sem_post(&g_signalPosted);  // safe in a handler
}

// The loop sleeps until an event, posted work or a due timer, however long;
// a signal wakes it through this thread, which waits on the handler's
// semaphore and then wakes the window's event wait.
class SignalWaker {
 public:
  SignalWaker() {
    thread_ = std::thread([this] {
      for (;;) {
        if (sem_wait(&g_signalPosted) != 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (done_.load()) return;
#ifdef VP_HAVE_WINDOW
        if (g_signalled) vp::window::AppWindow::WakeUp();
#endif
      }
    });
  }
  ~SignalWaker() {
    done_ = true;
    sem_post(&g_signalPosted);
    thread_.join();
  }
  SignalWaker(const SignalWaker&) = delete;
  SignalWaker& operator=(const SignalWaker&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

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
  std::printf("  --input SCRIPT         input as a user makes it, steps \"T ACTION\" apart by ';' (T seconds after\n");
  std::printf("                         the start): key [ctrl+][shift+][alt+]NAME, click [shift+]X,Y,\n");
  std::printf("                         drag X0,Y0 X1,Y1 MS, wheel X,Y NOTCHES, type TEXT, shot PATH (the window\n");
  std::printf("                         as PNG), wait TEXT (the later steps wait for a trace line holding TEXT),\n");
  std::printf("                         window N (the later steps go to the Nth window), close\n");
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

  // Everything the player's pieces are bound to, as in every composition of the program.
  Quenda::ComposeProgram();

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
    std::string why;
    const vp::FileKind kind = vp::ClassifyPath(f, &why);
    if (kind != vp::FileKind::Regular && kind != vp::FileKind::Folder)
      std::fprintf(stderr, "%s: cannot open '%s': %s\n", argv[0], f.c_str(), why.c_str());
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

  // This is the one instance now: what a killed save or download of an earlier
  // run left behind goes.
  if (const int n = vp::RemoveLeftTemporaries(vp::GetAppFolders().local) +
                    vp::RemoveLeftTemporaries(vp::GetAppFolders().roaming))
    vp::TraceF("start: removed %d temporary files left by an earlier run", n);
  // The access lists are looked at now, so a damaged one is mended and told at
  // the start, not found first by the save at the exit.
  (void)vp::FutureAccessList().Entries();
  (void)vp::MostRecentlyUsedList().Entries();

  sem_init(&g_signalPosted, 0, 0);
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
  // Made before the program starts, so that its waits see every line the start traces.
  std::unique_ptr<vp::window::ScriptedInput> input;
  if (window && !opt.input.empty()) {
    input = std::make_unique<vp::window::ScriptedInput>(opt.input, window->Id());
    // A shot is the window the steps go to as last composed, written at once.
    input->windowFor = [](int n) { return vp::window::AppWindow::NthWindowId(n); };
    input->onShot = [&](const std::string& path) {
      unsigned w = 0, h = 0;
      std::string why;
      vp::window::GfxWindowCompositor* c = compositor.get();
      if (input->WindowId() != window->Id()) c = viewWindows ? viewWindows->CompositorOf(input->WindowId()) : nullptr;
      if (c && Quenda::WriteWindowSnapshot(*c, path, &w, &h, &why))
        vp::TraceF("window: shot %u x %u written to %s", w, h, path.c_str());
      else
        std::fprintf(stderr, "%s: could not write the shot %s: %s\n", argv[0], path.c_str(),
                     c ? why.c_str() : "the window has no compositor");
    };
  }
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
  Quenda::ProgramRun run;
  run.dispatcher = mainDispatcher;
  run.audioOut = opt.audioOut;
#ifdef VP_HAVE_WINDOW
  run.window = window.get();
  run.compositor = compositor.get();
  run.viewWindows = viewWindows.get();
  run.onMainActivate = [&] {
    if (mainConsolidated) vp::TraceLine("main view shown again");
    mainConsolidated = false;
  };
#endif
  run.mainPageMade = [&](Quenda::DirectXPage* page) { mainPage = page; };
  Quenda::AppHooks hooks = Quenda::ComposeAppHooks(run);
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
    // The display's density, turn and scale, and a display that came or went.
    window->DpiChanged = [&](float dpi) {
      if (mainPage) mainPage->OnDpiChanged(dpi);
    };
    window->CompositionScaleChanged = [&](float x, float y) {
      if (mainPage) mainPage->OnCompositionScaleChanged(x, y);
    };
    window->OrientationChanged = [&](int orientation) {
      if (mainPage) mainPage->OnOrientationChanged(orientation);
    };
    window->DisplayContentsInvalidated = [&] {
      if (mainPage) mainPage->OnDisplayContentsInvalidated();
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
  // A store found damaged and reset is told on the page, each once (the notice
  // lists all found so far).
  auto storeResets = std::make_shared<std::wstring>();
  vp::SetStoreResetListener([&mainPage, mainDispatcher, storeResets](const std::string& line) {
    mainDispatcher->RunAsync([&mainPage, storeResets, line] {
      *storeResets += (storeResets->empty() ? L"" : L"\n") + vp::Utf8ToWide(line);
      if (mainPage) mainPage->ShowMessage(L"Damaged files were found:\n" + *storeResets, 15.0f, 0);
    });
  });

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
  const auto started = std::chrono::steady_clock::now();
#endif
  SignalWaker signalWaker;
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
      if (!quit) {
        // Sleeps until an event, posted work, a due timer or the next scripted
        // step (a script's wait for a trace line looks twice a second); a
        // signal wakes it (SignalWaker).
        int maxMs = 5000;
        if (input && !input->Done()) {
          maxMs = 500;
          const double left =
              input->NextAt() - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          maxMs = std::clamp(static_cast<int>(std::ceil(left * 1000.0)), 0, maxMs);
        }
        vp::window::AppWindow::WaitForWork(maxMs);
      }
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

  vp::SetStoreResetListener(nullptr);
  // The window's last frame as it was shown, before the panel and the pages go.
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
#endif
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
  // Downloads in flight are given up: a slow server does not hold the exit.
  ZuEngine::CancelAllWebTransfers();
  // The pool's work (saves, thumbnails, listings) ends before the pages, controls and dispatchers go.
  vp::ThreadPool::Default().Drain(std::chrono::seconds(5));
  if (mainPage && mainPage->Main()) {
    auto* m = mainPage->Main();
    vp::TraceF("scene: %llu frames presented", static_cast<unsigned long long>(m->Presents()));
  }
#ifdef VP_HAVE_WINDOW
  if (compositor)
    vp::TraceF("window: %llu panel frames shown", static_cast<unsigned long long>(compositor->PanelFramesCopied()));
  if (window) {
    window->StateChanged = nullptr;
    window->VisibilityChanged = nullptr;
    window->ActivationChanged = nullptr;
    window->DpiChanged = nullptr;
    window->CompositionScaleChanged = nullptr;
    window->OrientationChanged = nullptr;
    window->DisplayContentsInvalidated = nullptr;
  }
  if (viewWindows) {
    viewWindows->presenceChanged = nullptr;
    viewWindows->viewClosed = nullptr;
  }
#endif
  app.reset();
  Quenda::ReleaseProgramEngine();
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
