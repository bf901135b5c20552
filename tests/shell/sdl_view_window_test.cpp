// Further views in real SDL windows (offscreen driver): hidden until
// activated, the user's close consolidates and releases the view, its window
// is destroyed only by Reap between pump rounds; minimising every window puts
// the application in the background and restoring one brings it back.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/appfolders.h"
#include "platform/core/dispatcher.h"
#include "services/json_setting.h"
#include "shell/app.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "shell/sdl_view_window.h"
#include "shell/window_presence.h"

namespace fs = std::filesystem;
using namespace Quenda;
using vp::window::AppWindow;

namespace {

// Queues a synthetic window event, which takes effect only when a later pump round reads SDL's
// queue. A failed ASSERT here leaves this helper only, so the calling test carries on.
void PushWindowEvent(Uint32 windowId, SDL_WindowEventID what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = windowId;
  e.window.event = what;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class SdlViewTest : public ::testing::Test {
 protected:
  // The video driver is chosen before any window exists, and an SDL_VIDEODRIVER already in the
  // environment wins because overwrite is 0. The process id in the folder name keeps parallel runs
  // apart.
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    home = fs::temp_directory_path() / ("vp-sdlviews-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    // Must follow the change of VORELPLAYER_HOME, so that settings are read and written in the
    // temporary home.
    vp::ReloadAppFolders();
    std::ofstream(home / "a.mp4") << "x";
    main = std::make_unique<AppWindow>("main", 320, 200, vp::window::WindowOptions{false, true, false});
    ASSERT_TRUE(main->Ok()) << main->Error();
    main->GetDispatcher().BindToCurrentThread();
    views = std::make_unique<SdlViewWindowFactory>(320, 200);
  }
  // Goes in reverse order of dependency: App holds a raw pointer to the factory through its hooks,
  // and its page holds one to the main window's dispatcher. The factory is null if SetUp stopped
  // at the main window's assertion.
  void TearDown() override {
    app.reset();
    if (views) {
      views->Reap();
      views.reset();
    }
    main.reset();
    fs::remove_all(home);
  }
  // Needs main and views to exist already. The page belongs to App; mainPage only observes it and
  // is valid no longer than app.
  void MakeApp() {
    AppHooks h;
    h.createMainPage = [this]() -> std::unique_ptr<IAppPage> {
      auto p = std::make_unique<DirectXPage>(&main->GetDispatcher(), true, nullptr, static_cast<int>(main->Id()));
      mainPage = p.get();
      return p;
    };
    h.askYesNo = [](const std::wstring&, std::function<void(bool)>) {};
    h.firstPreferredLanguage = [] { return std::string("en-US"); };
    h.viewWindows = views.get();
    app = std::make_unique<App>(h);
    app->Activate(ActivationRequest{});
    ASSERT_TRUE(GlobalSettings);
    // Set before a test activates with a file, since the file test expects a window of its own and
    // an untouched main page.
    GlobalSettings->SetInt("uiMultiWin", 1);
  }
  // Rounds of the GUI loop as the program runs it.
  void Rounds(int n) {
    for (int i = 0; i < n; ++i) {
      // The order matters: SDL events come first, then the work they queued for the views, and
      // Reap last, when no window's handler is still on the stack.
      AppWindow::PumpAll();
      views->Pump();
      views->Reap();
    }
  }

  fs::path home;
  std::unique_ptr<AppWindow> main;
  std::unique_ptr<SdlViewWindowFactory> views;
  std::unique_ptr<App> app;
  DirectXPage* mainPage = nullptr;
};

TEST_F(SdlViewTest, WindowIsHiddenUntilActivatedAndCloseEndsIt) {
  auto w = std::dynamic_pointer_cast<SdlViewWindow>(views->CreateViewWindow());
  ASSERT_TRUE(w && w->Window());
  const Uint32 id = static_cast<Uint32>(w->Id());
  EXPECT_NE(SDL_GetWindowFlags(SDL_GetWindowFromID(id)) & SDL_WINDOW_HIDDEN, 0u);
  std::vector<bool> seen;
  w->VisibilityChanged.Add([&](bool v) { seen.push_back(v); });
  w->Activate();
  EXPECT_EQ(SDL_GetWindowFlags(SDL_GetWindowFromID(id)) & SDL_WINDOW_HIDDEN, 0u);
  Rounds(2);  // the shown event repeats nothing
  PushWindowEvent(id, SDL_WINDOWEVENT_MINIMIZED);
  Rounds(1);
  PushWindowEvent(id, SDL_WINDOWEVENT_RESTORED);
  Rounds(1);
  // Activate gives true, minimising false and restoring true. A fourth entry would mean that SDL's
  // own shown event was reported as a second change.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(views->OpenCount(), 1);

  // Close takes effect at once for the view's state and the open count, while the SDL window lives
  // on until Reap.
  w->Close();
  EXPECT_TRUE(w->IsClosed());
  EXPECT_EQ(views->OpenCount(), 0);
  EXPECT_NE(SDL_GetWindowFromID(id), nullptr);  // not inside this call
  views->Reap();
  EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
  EXPECT_EQ(w->Window(), nullptr);
  w->Activate();  // a closed view is not shown again
  // Proves two things: Close reported the view as hidden, and the Activate after it added no
  // further true.
  EXPECT_EQ(seen.back(), false);
}

TEST_F(SdlViewTest, FileActivationOpensAWindowAndTheUsersCloseReleasesIt) {
  MakeApp();
  ActivationRequest r;
  r.kind = ActivationKind::File;
  r.files = {(home / "a.mp4").string()};
  app->Activate(r);
  Rounds(4);
  ASSERT_EQ(app->SecondaryViews().size(), 1u);
  auto control = app->SecondaryViews().front();
  auto window = std::dynamic_pointer_cast<SdlViewWindow>(control->Window());
  ASSERT_TRUE(window && window->Window());
  const Uint32 id = static_cast<Uint32>(window->Id());
  EXPECT_NE(id, main->Id());
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(SDL_GetWindowTitle(window->Window()->Handle()), std::string("Sub window"));
  auto page = std::dynamic_pointer_cast<DirectXPage>(window->Content());
  ASSERT_TRUE(page);
  // The file must reach the new view's page alone; the next check makes sure the main page did not
  // open it as well.
  EXPECT_EQ(page->OpenedFiles(), r.files);
  EXPECT_TRUE(mainPage->OpenedFiles().empty());
  EXPECT_EQ(control->RefCount(), 1);

  // The user closes it: consolidated inside the event round, released and
  // closed on the view's dispatcher, destroyed between rounds.
  std::weak_ptr<DirectXPage> weakPage = page;
  // The test's own strong references have to go, or weakPage could not expire. The window
  // reference stays so that IsClosed can still be asked afterwards.
  page.reset();
  control.reset();
  PushWindowEvent(id, SDL_WINDOWEVENT_CLOSE);
  Rounds(6);
  EXPECT_TRUE(app->SecondaryViews().empty());
  EXPECT_TRUE(window->IsClosed());
  EXPECT_TRUE(weakPage.expired());
  EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
  EXPECT_EQ(views->OpenCount(), 0);
  EXPECT_FALSE(main->CloseRequested());  // the main window is not touched
  // Faults in view code are counted rather than thrown into the test, so a clean close has to be
  // checked here.
  EXPECT_EQ(Common::ViewFaultCount(), 0u) << Common::LastViewFault();
}

TEST_F(SdlViewTest, MinimisingEveryWindowIsTheBackground) {
  MakeApp();
  std::vector<std::string> calls;
  WindowPresence presence;
  presence.enteredBackground = [&] {
    calls.push_back("entered");
    app->OnEnteredBackground();
  };
  presence.leavingBackground = [&] {
    calls.push_back("leaving");
    app->OnLeavingBackground();
  };
  const int mainId = static_cast<int>(main->Id());
  // The main window was shown before the handler below was attached, so its present state is
  // entered by hand.
  presence.Update(mainId, main->IsVisible());
  main->StateChanged = [&](vp::window::WindowState) { presence.Update(mainId, main->IsVisible()); };
  views->presenceChanged = [&](int id, bool visible) { presence.Update(id, visible); };
  views->viewClosed = [&](int id) { presence.Forget(id); };
  auto view = std::dynamic_pointer_cast<SdlViewWindow>(views->CreateViewWindow());
  view->Activate();
  Rounds(2);

  PushWindowEvent(main->Id(), SDL_WINDOWEVENT_MINIMIZED);
  Rounds(1);
  EXPECT_TRUE(calls.empty());  // the view is still shown
  PushWindowEvent(static_cast<Uint32>(view->Id()), SDL_WINDOWEVENT_MINIMIZED);
  Rounds(1);
  // Only the second minimise leaves no window visible, so "entered" comes exactly once.
  EXPECT_EQ(calls, (std::vector<std::string>{"entered"}));
  EXPECT_TRUE(AppEnvironment.InBackground);
  // One visible window is enough to leave the background; the view stays minimised here.
  PushWindowEvent(main->Id(), SDL_WINDOWEVENT_RESTORED);
  Rounds(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"entered", "leaving"}));
  EXPECT_FALSE(AppEnvironment.InBackground);
  // The handler captures the local presence by reference, while main lives until TearDown.
  main->StateChanged = nullptr;
}

}  // namespace
