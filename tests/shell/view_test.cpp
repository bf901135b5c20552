// Further views: the lifetime control's counting and release, two views
// opened by file activations, one consolidated (its page freed, the other
// untouched), faults during consolidation caught and logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/appfolders.h"
#include "platform/core/dispatcher.h"
#include "platform/core/hresult.h"
#include "services/json_setting.h"
#include "shell/app.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "shell/view_lifetime.h"
#include "appshared/window_data.h"

namespace fs = std::filesystem;
using namespace Quenda;
using Common::ViewLifetimeControl;

namespace {

// A view window with no real window behind it. Its dispatcher runs only when a test calls
// ProcessPending, so a test can look at the state between the moment work is posted and the moment
// it runs.
class FakeViewWindow : public IViewWindow {
 public:
  explicit FakeViewWindow(int id) : id_(id) {}
  vp::Dispatcher& ViewDispatcher() override { return dispatcher; }
  int Id() const override { return id_; }
  void SetTitle(const std::string& t) override { title = t; }
  void SetContent(std::shared_ptr<IAppPage> page) override { content_ = std::move(page); }
  std::shared_ptr<IAppPage> Content() const override { return content_; }
  void Activate() override {
    // Only the change from hidden to visible raises the event, so activating a window that is
    // already visible does not announce it a second time.
    if (!visible) {
      visible = true;
      VisibilityChanged(true);
    }
  }
  void Close() override {
    // Throws before any flag changes, so a refused close leaves closed false and visible as it
    // was.
    if (throwOnClose) throw std::runtime_error("window refused to close");
    closed = true;
    visible = false;
  }
  bool IsClosed() const override { return closed; }
  // The user closes the window.
  void UserCloses() {
    // Handlers run while visible is still true. No VisibilityChanged(false) follows, so a listener
    // has to give up its use of the view on Consolidated itself.
    Consolidated();
    visible = false;
  }

  vp::Dispatcher dispatcher;
  std::string title;
  bool visible = false, closed = false, throwOnClose = false;

 private:
  int id_;
  std::shared_ptr<IAppPage> content_;
};

class FakeViewWindows : public IViewWindowFactory {
 public:
  std::shared_ptr<IViewWindow> CreateViewWindow() override {
    // Refuses before an id is taken or a window stored: nextId and the windows list stay as they
    // were.
    if (refuse) throw std::runtime_error("no more windows");
    auto w = std::make_shared<FakeViewWindow>(nextId++);
    // The factory keeps its own reference, so a window can still be inspected after the app has
    // closed it and let it go. References to the windows also stay valid when this list grows. Ids
    // start at 2 because the main page is made with id 1.
    windows.push_back(w);
    return w;
  }
  void ShowStandalone(int viewId, int anchorViewId) override { shown.emplace_back(viewId, anchorViewId); }
  std::vector<std::shared_ptr<FakeViewWindow>> windows;
  std::vector<std::pair<int, int>> shown;
  int nextId = 2;
  bool refuse = false;
};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("vp-views-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    // Has to follow the setting of the variable and come before an App is built, so that the app
    // works in this test's own folder. The process id in the folder's name keeps test processes
    // running side by side apart.
    vp::ReloadAppFolders();
    // Makes the test's thread the main view's thread; code that runs outside a ScopedViewBinding
    // gets the main window's data because of this.
    mainDispatcher.BindToCurrentThread();
    for (const char* n : {"a.mp4", "b.mkv", "c.flac"}) {
      std::ofstream(home / n) << "x";
    }
  }
  void TearDown() override {
    // The app goes first, while its folder and the dispatcher and window factory it was given
    // pointers to still exist.
    app.reset();
    fs::remove_all(home);
  }
  // Returns void because the ASSERT macros need it. A failed ASSERT in here ends only this
  // function, not the test that called it.
  void MakeApp() {
    AppHooks h;
    h.createMainPage = [this]() -> std::unique_ptr<IAppPage> {
      auto p = std::make_unique<DirectXPage>(&mainDispatcher, true, nullptr, 1);
      // A borrowed pointer: the page belongs to whoever receives the unique_ptr, so mainPage must
      // not be used once that app is gone.
      mainPage = p.get();
      return p;
    };
    h.askYesNo = [](const std::wstring&, std::function<void(bool)>) {};
    h.firstPreferredLanguage = [] { return std::string("en-US"); };
    h.viewWindows = &windows;
    app = std::make_unique<App>(h);
    ActivationRequest launch;
    app->Activate(launch);
    ASSERT_TRUE(GlobalSettings);
    // Set only after the first activation, since GlobalSettings is checked to exist just above.
    // File activations from here on may open views of their own.
    GlobalSettings->SetInt("uiMultiWin", 1);
  }
  ActivationRequest Files(std::vector<std::string> names) {
    ActivationRequest r;
    r.kind = ActivationKind::File;
    for (auto& n : names) r.files.push_back((home / n).string());
    return r;
  }
  // A few rounds of the GUI loop over every window's dispatcher.
  void Pump(int rounds = 6) {
    // Work on one dispatcher may post to another, so a single pass is not enough. The main
    // dispatcher runs first in a round: a chain from a view to main and back to the view runs its
    // first step in round 1 and the other two in round 2.
    for (int i = 0; i < rounds; ++i) {
      mainDispatcher.ProcessPending();
      for (auto& w : windows.windows) w->dispatcher.ProcessPending();
    }
  }
  // Null when the window has no content or its page is of another type. The result shares
  // ownership, so a test that expects the page to be freed must drop it first.
  static std::shared_ptr<DirectXPage> PageOf(FakeViewWindow& w) {
    return std::dynamic_pointer_cast<DirectXPage>(w.Content());
  }

  fs::path home;
  vp::Dispatcher mainDispatcher;
  FakeViewWindows windows;
  std::unique_ptr<App> app;
  DirectXPage* mainPage = nullptr;
};

TEST(ViewLifetime, CountsAndReleasesOnItsDispatcher) {
  auto window = std::make_shared<FakeViewWindow>(7);
  auto c = ViewLifetimeControl::CreateForCurrentView(window);
  EXPECT_EQ(c->Id(), 7);
  EXPECT_TRUE(c->IsConsolidated());
  EXPECT_EQ(c->RefCount(), 0);
  try {
    c->EndUse();
    FAIL() << "EndUse at 0 must throw";
  } catch (const vp::PlatformError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x8007139Fu);
    EXPECT_STREQ(e.what(), "Object was released too many times");
  }
  int released = 0;
  c->AddReleased([&](ViewLifetimeControl* sender) {
    EXPECT_EQ(sender, c.get());
    ++released;
  });
  window->Activate();  // visible: in use
  EXPECT_EQ(c->RefCount(), 1);
  EXPECT_FALSE(c->IsConsolidated());
  // The count goes 1, 2, 1, 0, 1. The second EndUse gives up the use that visibility took, and the
  // last BeginUse puts one back, so the later closing by the user has a use to release and ends at
  // 0.
  EXPECT_EQ(c->BeginUse(), 2);
  EXPECT_EQ(c->EndUse(), 1);
  EXPECT_EQ(c->EndUse(), 0);
  EXPECT_EQ(c->BeginUse(), 1);  // before the posted finalisation: the view stays
  window->dispatcher.ProcessPending();
  EXPECT_EQ(released, 0);
  EXPECT_FALSE(c->IsReleased());
  window->UserCloses();
  EXPECT_EQ(c->RefCount(), 0);
  EXPECT_EQ(released, 0);  // only on the view's dispatcher
  window->dispatcher.ProcessPending();
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(c->IsReleased());
  // After release the calls fail with a different error from the one for too many EndUse calls on
  // a live control.
  EXPECT_THROW(c->BeginUse(), Common::ObjectDisposedError);
  EXPECT_THROW(c->EndUse(), Common::ObjectDisposedError);
  EXPECT_THROW(c->AddReleased([](ViewLifetimeControl*) {}), Common::ObjectDisposedError);
}

TEST(ViewLifetime, TitleRaisesPropertyChangedOnlyOnChange) {
  auto window = std::make_shared<FakeViewWindow>(3);
  auto c = ViewLifetimeControl::CreateForCurrentView(window);
  std::vector<std::string> names;
  c->PropertyChanged.Add([&](const std::string& n) { names.push_back(n); });
  // Three calls give two notifications: the repeated "one" equals the current title and raises
  // nothing.
  c->Title("one");
  c->Title("one");
  c->Title("two");
  EXPECT_EQ(names, (std::vector<std::string>{"Title", "Title"}));
  EXPECT_EQ(c->Title(), "two");
}

TEST_F(ViewTest, TwoViewsOneConsolidatedOtherKeepsWorking) {
  MakeApp();
  ASSERT_NE(mainPage, nullptr);
  EXPECT_EQ(app->MainViewId(), 1);
  EXPECT_EQ(AnchorViewId, 1);
  app->Activate(Files({"a.mp4", "b.mkv"}));
  app->Activate(Files({"c.flac"}));
  Pump();
  // One view per activation, not per file: three files in two activations make two windows.
  ASSERT_EQ(windows.windows.size(), 2u);
  ASSERT_EQ(app->SecondaryViews().size(), 2u);
  EXPECT_EQ(windows.shown, (std::vector<std::pair<int, int>>{{2, 1}, {3, 1}}));
  EXPECT_TRUE(mainPage->OpenedFiles().empty());  // the files went to the new views

  auto& w1 = *windows.windows[0];
  auto& w2 = *windows.windows[1];
  auto p1 = PageOf(w1), p2 = PageOf(w2);
  ASSERT_TRUE(p1 && p2);
  EXPECT_FALSE(p1->IsMainPage());
  EXPECT_EQ(p1->OpenedFiles(), (std::vector<std::string>{(home / "a.mp4").string(), (home / "b.mkv").string()}));
  EXPECT_EQ(p2->OpenedFiles(), (std::vector<std::string>{(home / "c.flac").string()}));
  EXPECT_EQ(p1->StateLoads(), 1);
  EXPECT_TRUE(w1.visible && w2.visible);
  EXPECT_EQ(w1.title, "Sub window");
  EXPECT_EQ(p1->ViewControl()->RefCount(), 1);

  // Each view has its own window data, reached with its dispatcher bound.
  std::shared_ptr<Common::WindowGlobalData> d1, d2, dm;
  {
    // Both views run on the test's single thread, so the binding decides which window counts as
    // current. It ends with the block, which is why dm below is the main window's data.
    Common::ScopedViewBinding b(&w1.dispatcher);
    d1 = Common::WindowGlobalData::GetForCurrentWindow();
  }
  {
    Common::ScopedViewBinding b(&w2.dispatcher);
    d2 = Common::WindowGlobalData::GetForCurrentWindow();
  }
  dm = Common::WindowGlobalData::GetForCurrentWindow();
  EXPECT_NE(d1, d2);
  EXPECT_NE(d1, dm);
  EXPECT_TRUE(dm->IsMainView);
  EXPECT_FALSE(d1->IsMainView);
  EXPECT_TRUE(d1->PageMessage && d2->PageMessage);
  d1.reset();

  std::weak_ptr<DirectXPage> weak1 = p1;
  // The control is held so that it can be asked after the page has gone. The page itself is only
  // watched through weak1, and p1 must be reset before the window closes or the test would keep it
  // alive.
  auto control1 = p1->ViewControl();
  p1.reset();
  w1.UserCloses();
  Pump();
  EXPECT_TRUE(w1.closed);
  EXPECT_FALSE(w1.Content());
  EXPECT_TRUE(weak1.expired()) << "the closed view's page is freed";
  EXPECT_TRUE(control1->IsReleased());
  ASSERT_EQ(app->SecondaryViews().size(), 1u);
  EXPECT_EQ(app->SecondaryViews()[0]->Id(), 3);
  {
    Common::ScopedViewBinding b(&w1.dispatcher);
    EXPECT_FALSE(Common::WindowGlobalData::GetForCurrentWindow()->PageMessage);
  }

  // The other view is untouched and still works.
  EXPECT_FALSE(w2.closed);
  EXPECT_EQ(PageOf(w2), p2);
  EXPECT_FALSE(p2->IsClosed());
  EXPECT_EQ(p2->ViewControl()->RefCount(), 1);
  bool ran = false;
  // The flag proves that the callback ran; without it, the check inside could be skipped
  // unnoticed.
  Common::RunOnView(&w2.dispatcher, vp::DispatchPriority::Normal, [&] {
    ran = true;
    EXPECT_EQ(Common::SendPageCommand(L"Nothing", 0, 0), 0);
  });
  Pump();
  EXPECT_TRUE(ran);
  {
    Common::ScopedViewBinding b(&w2.dispatcher);
    EXPECT_TRUE(Common::WindowGlobalData::GetForCurrentWindow()->PageMessage);
  }

  // The remaining view as the anchor: its release puts the anchor back on the main view.
  AnchorViewId = 3;
  app->Activate(Files({"a.mp4"}));
  Pump();
  // The new view gets id 4 and is shown beside view 3, the anchor set above, rather than beside
  // the main view.
  EXPECT_EQ(windows.shown.back(), (std::pair<int, int>{4, 3}));
  std::weak_ptr<DirectXPage> weak2 = p2;
  p2.reset();
  w2.UserCloses();
  Pump();
  EXPECT_TRUE(weak2.expired());
  EXPECT_EQ(AnchorViewId, 1);
  ASSERT_EQ(app->SecondaryViews().size(), 1u);
  EXPECT_EQ(app->SecondaryViews()[0]->Id(), 4);
}

TEST_F(ViewTest, FaultsDuringConsolidationAreCaughtAndLogged) {
  MakeApp();
  app->Activate(Files({"a.mp4"}));
  app->Activate(Files({"b.mkv"}));
  app->Activate(Files({"c.flac"}));
  Pump();
  ASSERT_EQ(app->SecondaryViews().size(), 3u);
  auto& w1 = *windows.windows[0];
  auto& w2 = *windows.windows[1];
  auto& w3 = *windows.windows[2];

  // A Released handler that throws: logged, the view still closes.
  auto before = Common::ViewFaultCount();
  // The page is reached through a temporary, so the test holds no reference that would delay its
  // release. The fault count is cumulative, so each case compares it with a value read just
  // before.
  PageOf(w1)->ViewControl()->AddReleased([](ViewLifetimeControl*) { throw std::runtime_error("handler broke"); });
  w1.UserCloses();
  Pump();
  EXPECT_EQ(Common::ViewFaultCount(), before + 1);
  EXPECT_NE(Common::LastViewFault().find("handler broke"), std::string::npos);
  EXPECT_TRUE(w1.closed);
  EXPECT_EQ(app->SecondaryViews().size(), 2u);

  // The window refuses to close: logged; the page is still freed.
  before = Common::ViewFaultCount();
  w2.throwOnClose = true;
  std::weak_ptr<DirectXPage> weak2 = PageOf(w2);
  w2.UserCloses();
  Pump();
  EXPECT_EQ(Common::ViewFaultCount(), before + 1);
  EXPECT_NE(Common::LastViewFault().find("refused to close"), std::string::npos);
  EXPECT_TRUE(weak2.expired());

  // A view that is not in the list: "ViewID not found in collection" is logged
  // on the main thread and the view is not closed.
  before = Common::ViewFaultCount();
  auto control3 = PageOf(w3)->ViewControl();
  // Emptied while the third window is still open, so the look-up of its id fails when it is
  // consolidated.
  app->SecondaryViews().clear();
  w3.UserCloses();
  Pump();
  EXPECT_EQ(Common::ViewFaultCount(), before + 1);
  EXPECT_NE(Common::LastViewFault().find("ViewID not found in collection"), std::string::npos);
  EXPECT_FALSE(w3.closed);
  EXPECT_TRUE(control3->IsReleased());
  // Consolidating it again is harmless.
  before = Common::ViewFaultCount();
  w3.UserCloses();
  Pump();
  EXPECT_EQ(Common::ViewFaultCount(), before);
  // Break the page/window cycle of the orphaned view.
  auto p3 = PageOf(w3);
  // The window was not closed, so it still holds its page. p3 is taken first to keep the page
  // alive until Close has run on it.
  w3.SetContent(nullptr);
  p3->Close();
}

TEST_F(ViewTest, WithoutMultiWindowOrWindowsFilesOpenInTheMainPage) {
  MakeApp();
  // Undoes the setting made by MakeApp. This is the first of two ways into the main page; the
  // second leaves the setting on and makes the window factory throw.
  GlobalSettings->SetInt("uiMultiWin", 0);
  app->Activate(Files({"a.mp4"}));
  Pump();
  EXPECT_TRUE(windows.windows.empty());
  EXPECT_EQ(mainPage->OpenedFiles().size(), 1u);

  GlobalSettings->SetInt("uiMultiWin", 1);
  windows.refuse = true;
  app->Activate(Files({"b.mkv"}));
  Pump();
  EXPECT_TRUE(windows.windows.empty());
  // The second file is added to the first, so the count is 2 although the two activations fell
  // back for different reasons.
  EXPECT_EQ(mainPage->OpenedFiles().size(), 2u);
  EXPECT_TRUE(app->SecondaryViews().empty());
}

TEST_F(ViewTest, SetUpFailureFallsBackToTheMainPage) {
  MakeApp();
  // A page factory that fails inside the new view's set-up.
  // (Rebuild the app with that hook.)
  app.reset();
  AppHooks h;
  h.createMainPage = [this]() -> std::unique_ptr<IAppPage> {
    auto p = std::make_unique<DirectXPage>(&mainDispatcher, true, nullptr, 1);
    mainPage = p.get();
    return p;
  };
  h.firstPreferredLanguage = [] { return std::string("en-US"); };
  h.viewWindows = &windows;
  // Fails later than a refusing factory does: the window already exists, so the fallback also has
  // to close it and keep the view out of the list.
  h.createViewPage = [](IViewWindow&) -> std::shared_ptr<DirectXPage> { throw std::runtime_error("no page"); };
  app = std::make_unique<App>(h);
  app->Activate(ActivationRequest{});
  GlobalSettings->SetInt("uiMultiWin", 1);
  auto before = Common::ViewFaultCount();
  app->Activate(Files({"c.flac"}));
  Pump();
  EXPECT_EQ(Common::ViewFaultCount(), before + 1);
  ASSERT_EQ(windows.windows.size(), 1u);
  EXPECT_TRUE(windows.windows[0]->closed);
  // Comparing the whole list shows that the file reached the main page exactly once. mainPage is
  // the rebuilt app's page here, as the new hook replaced the pointer.
  EXPECT_EQ(mainPage->OpenedFiles(), (std::vector<std::string>{(home / "c.flac").string()}));
  EXPECT_TRUE(app->SecondaryViews().empty());
}

}  // namespace
