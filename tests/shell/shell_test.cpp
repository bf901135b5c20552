// Activation, start-up, suspension, message sinks, the frame gate, the
// downscale rule, the visualiser-feed rule and the pointer queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/appfolders.h"
#include "platform/core/dispatcher.h"
#include "services/json_setting.h"
#include "shell/activation.h"
#include "shell/app.h"
#include "appshared/app_environment.h"
#include "appshared/clearing_engine.h"
#include "shell/device_resources.h"
#include "shell/directx_page.h"
#include "shell/instance_channel.h"
#include "shell/quenda_main.h"
#include "appshared/window_data.h"

namespace fs = std::filesystem;
using namespace Quenda;

namespace {

// Gives the calling test an empty home of its own, wiping what an earlier run with the same name
// and process id left. The folders are reloaded after the variable is set, so stores opened later
// land under the returned path.
fs::path FreshHome(const char* name) {
  fs::path home = fs::temp_directory_path() / ("vp-shell-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
  vp::ReloadAppFolders();
  return home;
}

// A missing file reads as an empty string, so a search in the result fails the expectation instead
// of throwing.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One command line and its expected request. When ok is false the remaining fields are not
// compared.
struct ArgCase {
  std::vector<std::string> args;
  bool ok;
  ActivationKind kind;
  std::size_t files;
  std::wstring scheme, path;
};

// Accepted links come back with a lower-case scheme and an escaped path: "a b<c>" becomes
// "a%20b%3Cc%3E", while an existing %20 is not escaped twice. The refused rows cover a foreign
// host, parent folders (plain or as %2e%2e), a user name, a port, a query, an unknown scheme, an
// overlong path and a link mixed with a file.
TEST(Activation, CommandLineTable) {
  const ArgCase cases[] = {
      {{}, true, ActivationKind::Launch, 0, L"", L""},
      {{"/tmp/a.mp4"}, true, ActivationKind::File, 1, L"", L""},
      {{"/tmp/a.mp4", "b.mkv", "c d.flac"}, true, ActivationKind::File, 3, L"", L""},
      {{"eqvsp://eqvsp/Blue%20Sky"}, true, ActivationKind::Protocol, 0, L"eqvsp", L"Blue%20Sky"},
      {{"vorelafp://vorelafp/pack/one"}, true, ActivationKind::Protocol, 0, L"vorelafp", L"pack/one"},
      {{"EQVSP://EqvSp/a b<c>"}, true, ActivationKind::Protocol, 0, L"eqvsp", L"a%20b%3Cc%3E"},
      {{"eqvsp://evil.example/x"}, false, ActivationKind::Launch, 0, L"", L""},
      {{"eqvsp://eqvsp/../../etc/passwd"}, false, ActivationKind::Launch, 0, L"", L""},
      {{"eqvsp://eqvsp/%2e%2e/x"}, false, ActivationKind::Launch, 0, L"", L""},
      {{"eqvsp://user@eqvsp/x"}, false, ActivationKind::Launch, 0, L"", L""},
      {{"eqvsp://eqvsp:80/x"}, false, ActivationKind::Launch, 0, L"", L""},
      {{"eqvsp://eqvsp/x?y=1"}, false, ActivationKind::Launch, 0, L"", L""},
      {{"http://eqvsp/x"}, false, ActivationKind::Launch, 0, L"", L""},
      {{"eqvsp://eqvsp/" + std::string(1024, 'a')}, false, ActivationKind::Launch, 0, L"", L""},
      {{"eqvsp://eqvsp/a", "/tmp/b.mp4"}, false, ActivationKind::Launch, 0, L"", L""},
  };
  for (const auto& c : cases) {
    // The launch row has no arguments, so args[0] may not be read for it.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    ActivationRequest r;
    std::string error;
    ASSERT_EQ(ActivationFromArguments(c.args, &r, &error), c.ok) << what << " " << error;
    if (!c.ok) continue;
    EXPECT_EQ(r.kind, c.kind) << what;
    EXPECT_EQ(r.files.size(), c.files) << what;
    // Relative names such as "b.mkv" must be made absolute here, because the request may be handed
    // to another process with a different working directory.
    for (const auto& f : r.files) EXPECT_TRUE(fs::path(f).is_absolute()) << f;
    EXPECT_EQ(r.link.scheme, c.scheme) << what;
    EXPECT_EQ(r.link.path, c.path) << what;
    // The wire form used for the hand-over gives the same request back.
    ActivationRequest back;
    ASSERT_TRUE(DeserializeActivation(SerializeActivation(r), &back)) << what;
    EXPECT_EQ(back.kind, r.kind);
    EXPECT_EQ(back.files, r.files);
    EXPECT_EQ(back.link.path, r.link.path);
  }
}

// What file managers pass for the desktop entry's %U: file URIs, decoded, local only.
TEST(Activation, FileUriTable) {
  // Escapes are decoded to raw bytes, so %C3%A9 gives the two UTF-8 bytes of one letter and %23 a
  // literal '#'. The host may be empty or localhost in any case. A remote host, a query, an
  // encoded NUL and a cut-off escape are refused, and so is a command line that mixes files with a
  // link.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> files;
  } cases[] = {
      {{"file:///tmp/My%20Clip.mp4"}, true, {"/tmp/My Clip.mp4"}},
      {{"file:///tmp/caf%C3%A9%20%E2%99%AA.flac"}, true, {"/tmp/caf\xC3\xA9 \xE2\x99\xAA.flac"}},
      {{"file://localhost/tmp/a.mkv"}, true, {"/tmp/a.mkv"}},
      {{"FILE://LocalHost/tmp/a.mkv"}, true, {"/tmp/a.mkv"}},
      {{"file:/tmp/b.mp4"}, true, {"/tmp/b.mp4"}},
      {{"/tmp/x.mp4", "file:///tmp/y%23z.mp4"}, true, {"/tmp/x.mp4", "/tmp/y#z.mp4"}},
      {{"file://server/share/a.mp4"}, false, {}},
      {{"file:///tmp/a.mp4?x=1"}, false, {}},
      {{"file:///tmp/a%00b.mp4"}, false, {}},
      {{"file:///tmp/a%2"}, false, {}},
      {{"file:///tmp/a.mp4", "eqvsp://eqvsp/x"}, false, {}},
      {{"http://host/a.mp4"}, false, {}},
  };
  for (const auto& c : cases) {
    ActivationRequest r;
    std::string error;
    ASSERT_EQ(ActivationFromArguments(c.args, &r, &error), c.ok) << c.args[0] << " " << error;
    if (!c.ok) {
      // A refusal must come with a message, as the caller has nothing else to show.
      EXPECT_FALSE(error.empty()) << c.args[0];
      continue;
    }
    EXPECT_EQ(r.kind, ActivationKind::File) << c.args[0];
    EXPECT_EQ(r.files, c.files) << c.args[0];
  }
}

TEST(Activation, HandOverWireRejectsForgedLinks) {
  ActivationRequest r;
  // This message is complete, with its blank end line, but its host differs from its scheme. The
  // receiver therefore has to check links again and cannot rely on the sender having parsed them.
  EXPECT_FALSE(DeserializeActivation("VPACT 1\nK 2\nR 0\nS eqvsp\nH evil\nP x\n\n", &r));
  EXPECT_FALSE(DeserializeActivation("VPACT 1\nK 1\nF /a\n", &r));  // no end line
  // Any header other than the known version is refused, even when the rest is well formed.
  EXPECT_FALSE(DeserializeActivation("VPACT 2\nK 0\n\n", &r));
}

TEST(Activation, SecondInstanceHandsOver) {
  fs::path home = FreshHome("handover");
  std::string sock = (home / "s.sock").string();
  // The handler may run on a thread other than the test's, so the mutex guards got and the
  // condition variable reports its arrival.
  std::mutex m;
  std::condition_variable cv;
  std::vector<ActivationRequest> got;
  InstanceChannel first;
  ASSERT_TRUE(first.Listen(
      [&](const ActivationRequest& r) {
        std::lock_guard<std::mutex> g(m);
        got.push_back(r);
        cv.notify_all();
      },
      sock));
  struct stat st{};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  // The mask keeps the permission bits only. The socket must be open to its owner alone, or other
  // users could send activations.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  InstanceChannel second;
  // A second listener on the same path must fail while the first is alive; this is how a later
  // instance learns that it should hand over.
  EXPECT_FALSE(second.Listen([](const ActivationRequest&) {}, sock));

  ActivationRequest r;
  ASSERT_TRUE(ActivationFromArguments({"/tmp/x.mkv", "/tmp/y.mp3"}, &r, nullptr));
  ASSERT_TRUE(InstanceChannel::HandOver(r, sock));
  std::unique_lock<std::mutex> g(m);
  // The predicate covers a request that arrived before the wait began. There is no timeout, so a
  // lost request shows as a hanging test.
  cv.wait(g, [&] { return !got.empty(); });
  EXPECT_EQ(got[0].kind, ActivationKind::File);
  EXPECT_EQ(got[0].files, r.files);
  // Released before Stop, because a handler still running would need this mutex to finish.
  g.unlock();
  first.Stop();
  // With the listener stopped, HandOver reports failure instead of waiting for an answer.
  EXPECT_FALSE(InstanceChannel::HandOver(r, sock));
}

// A page that records what App asks of it.
class FakePage : public IAppPage {
 public:
  // Registers a page message handler for the current thread, so a message sent by App lands in the
  // same log as the direct calls and their order can be compared. The name is narrowed character
  // by character, which is enough for the ASCII names used here.
  explicit FakePage(std::vector<std::string>* log) : log_(log) {
    Common::WindowGlobalData::CreateForCurrentWindow();
    Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [log](const wchar_t* n, std::int64_t a,
                                                                         std::int64_t) {
      log->push_back("msg " + std::string(n, n + wcslen(n)) + " " + std::to_string(a));
      return 0;
    };
  }
  void LoadState() override { log_->push_back("load"); }
  void SaveState() override { log_->push_back("save"); }
  void OpenFiles(const std::vector<std::string>& f) override { log_->push_back("open " + std::to_string(f.size())); }
  void OnEnteredBackground() override { log_->push_back("bg"); }
  void OnLeavingBackground() override { log_->push_back("fg"); }
  void Activate() override { log_->push_back("activate"); }

 private:
  std::vector<std::string>* log_;
};

// Builds App around a FakePage, so tests compare what App did as a list of strings. The protocol
// request and the platform facts are shared by the whole process and are therefore reset before
// each test.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = FreshHome("app");
    dispatcher.BindToCurrentThread();
    ClearProtocolRequest();
    CurrentPlatformFacts() = PlatformFacts{};
  }
  // Reset again so that a device family set here does not reach the tests that follow.
  void TearDown() override { CurrentPlatformFacts() = PlatformFacts{}; }
  std::unique_ptr<App> MakeApp(std::string lang = "en-US") {
    AppHooks h;
    h.createMainPage = [this] { return std::make_unique<FakePage>(&log); };
    h.askYesNo = [this](const std::wstring&, std::function<void(bool)> answer) {
      log.push_back("ask");
      // A "No" is modelled by never calling the answer back, not by calling it with false.
      if (answerYes) answer(true);
    };
    h.firstPreferredLanguage = [lang] { return lang; };
    return std::make_unique<App>(h);
  }
  fs::path home;
  vp::Dispatcher dispatcher;
  std::vector<std::string> log;
  bool answerYes = true;
};

// The roaming store is written before App is built, because the constructor itself loads it,
// raises rc from 4 to 5 and saves it, all without an activation.
TEST_F(AppTest, StartUpCountsTheRunAndSavesIt) {
  fs::create_directories(home / "roaming");
  { std::ofstream(home / "roaming" / "rmglobal.jss") << "{\"rc\":4,\"keep\":1}\r\n"; }
  auto app = MakeApp();
  EXPECT_EQ(RoamingGlobalSettings->GetInt("rc", 0), 5);
  EXPECT_NE(ReadFile(home / "roaming" / "rmglobal.jss").find("\"rc\":5"), std::string::npos);
  EXPECT_NE(GlobalSettings, nullptr);
  EXPECT_TRUE(log.empty()) << "no page before the first activation";
}

// The rows pin the contract limits from both sides: legacy styles are merged at 2 and 4 but not at
// 5, and background events are subscribed at 4 but not at 2.
TEST_F(AppTest, DeviceFamilyAndContracts) {
  struct Case {
    const char* family;
    int contract;
    bool mobile, xbox, legacy, background;
  } cases[] = {{"desktop", 7, false, false, false, true},
               {"phone", 4, true, false, true, true},
               {"console", 5, false, true, false, true},
               {"desktop", 2, false, false, true, false}};
  for (const auto& c : cases) {
    // The facts must be in place before MakeApp, since App reads them while it starts up and
    // activates.
    ASSERT_TRUE(ParseDeviceFamilyOption(c.family, &CurrentPlatformFacts().deviceFamily));
    CurrentPlatformFacts().highestContractPresent = c.contract;
    auto app = MakeApp();
    app->Activate(ActivationRequest{});
    EXPECT_EQ(AppEnvironment.IsMobile, c.mobile) << c.family;
    EXPECT_EQ(AppEnvironment.IsXbox, c.xbox) << c.family;
    EXPECT_EQ(AppEnvironment.HighestApiContract, c.contract);
    EXPECT_EQ(app->LegacyStylesMerged(), c.legacy) << c.contract;
    EXPECT_EQ(app->BackgroundEventsSubscribed(), c.background) << c.contract;
  }
  std::wstring f;
  EXPECT_FALSE(ParseDeviceFamilyOption("toaster", &f));
}

TEST(AppLanguage, ChineseFlags) {
  struct Case {
    const char* tag;
    bool chinese, simplified;
  } cases[] = {{"zh-Hans-CN", true, true}, {"zh-Hant-TW", true, false}, {"zh-CN", true, true},
               {"zh-TW", true, false},     {"ja-JP", false, false},     {"en-US", false, false},
               {"", false, false}};
  for (const auto& c : cases) {
    // Both flags start as true, so an expected false passes only if SetLanguageFlags really writes
    // it.
    bool zh = true, simp = true;
    SetLanguageFlags(c.tag, &zh, &simp);
    EXPECT_EQ(zh, c.chinese) << c.tag;
    EXPECT_EQ(simp, c.simplified) << c.tag;
  }
}

// Each row runs a sequence of activations on a fresh App and compares the full log, so a call too
// many fails as well as a missing one. A cold link asks and then starts the scene, with 1 for
// eqvsp and 2 for vorelafp; on a running App it loads state again and asks, but sends no
// StartDXScene.
TEST_F(AppTest, ActivationTable) {
  fs::path file = home / "clip.mp4";
  { std::ofstream(file) << "x"; }
  fs::create_directories(home / "folder");
  ActivationRequest launch;
  ActivationRequest running;
  running.previousRunning = true;
  ActivationRequest oneFile;
  oneFile.kind = ActivationKind::File;
  oneFile.files = {file.string()};
  ActivationRequest twoFiles = oneFile;
  // The same path twice: duplicates are passed on, hence "open 2".
  twoFiles.files.push_back(file.string());
  ActivationRequest folder = oneFile;
  folder.files = {(home / "folder").string()};
  ActivationRequest missing = oneFile;
  missing.files = {(home / "no such file.mp4").string()};
  ActivationRequest eqv;
  ASSERT_TRUE(ActivationFromArguments({"eqvsp://eqvsp/Style1"}, &eqv, nullptr));
  ActivationRequest afp;
  ASSERT_TRUE(ActivationFromArguments({"vorelafp://vorelafp/Pack2"}, &afp, nullptr));
  ActivationRequest other;
  other.kind = ActivationKind::Protocol;
  // Filled in by hand, because the command line parser refuses this scheme. App has to ignore it
  // by itself and still activate the page.
  other.link = {L"other", L"h", L"p"};

  struct Case {
    const char* name;
    std::vector<ActivationRequest> sequence;
    std::vector<std::string> expected;
  } cases[] = {
      {"plain launch", {launch}, {"load", "activate"}},
      {"launch while running keeps state", {launch, running}, {"load", "activate", "activate"}},
      {"one file", {oneFile}, {"load", "open 1", "activate"}},
      {"several files", {twoFiles}, {"load", "open 2", "activate"}},
      {"a folder is opened for its media files", {folder}, {"load", "open 1", "activate"}},
      {"a missing file goes to the page, which names it", {missing}, {"load", "open 1", "activate"}},
      {"cold eqvsp", {eqv}, {"load", "ask", "msg StartDXScene 1", "activate"}},
      {"cold vorelafp", {afp}, {"load", "ask", "msg StartDXScene 2", "activate"}},
      {"eqvsp while running asks too", {launch, eqv}, {"load", "activate", "load", "ask", "activate"}},
      {"unknown scheme", {other}, {"load", "activate"}},
  };
  for (const auto& c : cases) {
    log.clear();
    ClearProtocolRequest();
    auto app = MakeApp();
    for (const auto& r : c.sequence) app->Activate(r);
    EXPECT_EQ(log, c.expected) << c.name;
  }
  // The link is kept for the engine, also when the application already ran.
  log.clear();
  ClearProtocolRequest();
  auto app = MakeApp();
  app->Activate(launch);
  app->Activate(eqv);
  EXPECT_EQ(PendingProtocolRequest().path, L"Style1");
  EXPECT_EQ(PendingProtocolRequest().scheme, L"eqvsp");
  // A "No" keeps no link, cold or running.
  answerYes = false;
  for (bool running : {false, true}) {
    ClearProtocolRequest();
    auto refused = MakeApp();
    if (running) refused->Activate(launch);
    refused->Activate(afp);
    EXPECT_TRUE(PendingProtocolRequest().scheme.empty()) << (running ? "running" : "cold");
  }
}

// The list has no StartDXScene between "ask" and "activate": refusing the link still shows the
// page but starts nothing.
TEST_F(AppTest, ColdLinkRefusedByTheUserDownloadsNothing) {
  answerYes = false;
  ActivationRequest eqv;
  ASSERT_TRUE(ActivationFromArguments({"eqvsp://eqvsp/Style1"}, &eqv, nullptr));
  auto app = MakeApp();
  app->Activate(eqv);
  EXPECT_EQ(log, (std::vector<std::string>{"load", "ask", "activate"}));
  EXPECT_TRUE(PendingProtocolRequest().path.empty());
}

TEST_F(AppTest, SuspensionSavesTheStores) {
  AppHooks h;
  DirectXPage* page = nullptr;
  h.createMainPage = [&] {
    auto p = std::make_unique<DirectXPage>(&dispatcher, true);
    // The raw pointer is taken before ownership moves to App, and is used only while app is alive.
    page = p.get();
    return std::unique_ptr<IAppPage>(std::move(p));
  };
  h.firstPreferredLanguage = [] { return std::string(); };
  App app(h);
  app.Activate(ActivationRequest{});
  ASSERT_NE(page, nullptr);
  GlobalSettings->SetInt("volume", 42);
  RoamingGlobalSettings->SetInt("roamed", 7);
  // Suspending must write both stores to disk and save the page state exactly once. The files are
  // read back, since the values in memory would prove nothing.
  app.OnSuspending();
  EXPECT_NE(ReadFile(home / "local" / "lcglobal.jss").find("\"volume\":42"), std::string::npos);
  EXPECT_NE(ReadFile(home / "roaming" / "rmglobal.jss").find("\"roamed\":7"), std::string::npos);
  EXPECT_EQ(page->StateSaves(), 1);
  app.OnEnteredBackground();
  EXPECT_TRUE(AppEnvironment.InBackground);
  app.OnLeavingBackground();
  EXPECT_FALSE(AppEnvironment.InBackground);
}

// The handler only runs when the main thread processes its dispatcher, so seen needs no lock. The
// worker can therefore finish all three posts before the first one is handled.
TEST(MessageSinks, HostMessageCopiesTheNameAndPostsToTheMainPage) {
  vp::Dispatcher main;
  main.BindToCurrentThread();
  Common::WindowGlobalData::CreateForCurrentWindow();
  std::vector<std::wstring> seen;
  Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [&](const wchar_t* n, std::int64_t a, std::int64_t) {
    seen.push_back(std::wstring(n) + L":" + std::to_wstring(a));
    return 5;
  };
  Common::HostMessage.Bind(Common::MakeHostMessageSink(&main));
  std::thread worker([] {
    // Window data belongs to a thread, and the worker has none, so the command finds no handler
    // and gives 0.
    EXPECT_EQ(Common::SendPageCommand(L"EqvDownloaded", 1, 0), 0);  // no window on this thread
    for (int i = 0; i < 3; ++i) {
      std::wstring built = L"Msg" + std::to_wstring(i);
      EXPECT_EQ(Common::HostMessage(built.c_str(), i, 0), 0);
      built.assign(16, L'#');  // the caller's buffer changes before the handler runs
    }
  });
  worker.join();
  // Checked after the join, when all three messages are queued but the dispatcher has not yet run.
  EXPECT_TRUE(seen.empty()) << "HostMessage never runs the page on the caller's thread";
  main.ProcessPending();
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"Msg0:0", L"Msg1:1", L"Msg2:2"}));
  // On the window's own thread the command runs the handler directly, so its result of 5 comes
  // back. HostMessage only posts and can return nothing but 0.
  EXPECT_EQ(Common::SendPageCommand(L"x", 0, 0), 5);
  // The sink holds a pointer to the local dispatcher and must be unbound before that goes out of
  // scope. A later message is then dropped with 0.
  Common::HostMessage.Unbind();
  EXPECT_EQ(Common::HostMessage(L"late", 0, 0), 0);
  Common::WindowGlobalData::RemoveForWindow(&main);
}

// Each row gives the gate's state, the decision for one pass and the frames left. In the
// continuous row 0 pending frames count as 2 and the drawn pass uses one, which leaves 1.
TEST(FrameGate, Table) {
  struct Step {
    int skip;
    bool throttle;
    int pending;
    bool continuous, paused;
    bool expectSkip;
    int pendingAfter;
  } steps[] = {
      {2, false, 1, false, false, true, 1},   // skipFrames first
      {0, false, 0, false, false, true, 0},   // nothing pending
      {0, false, 1, false, false, false, 0},  // one requested frame
      {0, false, 0, true, false, false, 1},   // continuous: treated as 2
      {0, false, 0, true, true, true, 0},     // paused in the background
  };
  for (const auto& s : steps) {
    FrameGate g;
    g.skipFrames = s.skip;
    g.resizeThrottle = s.throttle;
    g.pendingFrames = s.pending;
    g.continuousRendering = s.continuous;
    g.renderingPaused = s.paused;
    EXPECT_EQ(g.ShouldSkipFrame(), s.expectSkip);
    EXPECT_EQ(g.pendingFrames, s.pendingAfter);
    // A pass refused by skipFrames uses up one skip and leaves the pending frame for later.
    if (s.skip) {
      EXPECT_EQ(g.skipFrames, s.skip - 1);
    }
  }
  // While resizing only every third pass may render (after the 5 skipped).
  FrameGate g;
  g.continuousRendering = true;
  // The phase is global and may have been moved by an earlier test; the pattern below holds only
  // from 0.
  ThrottlePhase = 0;
  g.OnResizeStarted();
  std::string pattern;
  for (int i = 0; i < 11; ++i) pattern += g.ShouldSkipFrame() ? 's' : 'R';
  // Five passes go to the skip set by the resize. Then the throttle refuses two and lets one
  // through, twice: 5 + 3 + 3 makes the 11 passes.
  EXPECT_EQ(pattern, "sssssssRssR");

  // At rest continuous rendering draws one pass in kIdleEvery; a requested frame draws at once.
  FrameGate idle;
  idle.continuousRendering = true;
  idle.idlePacing = true;
  int drawn = 0;
  for (int i = 0; i < 3 * FrameGate::kIdleEvery; ++i) drawn += idle.ShouldSkipFrame() ? 0 : 1;
  EXPECT_EQ(drawn, 3);
  // A request overrides the idle pacing at once, without waiting for the next turn in the cycle.
  idle.pendingFrames = 1;
  EXPECT_FALSE(idle.ShouldSkipFrame());
}

// Without a reduction the output is size times scale, as in 800 x 1.25 = 1000. When reduction
// applies, 400x300 at 3.0 is held at 640x480, giving an effective scale of 640 / 400 = 1.6;
// feature level 10_0 brings this about even when it is not allowed by the flag. An empty window
// still gives 1x1. The downscaled flag is also true in rows that keep full size, so it does not
// mean that the output shrank.
TEST(DeviceResourcesRule, DownscaleTable) {
  struct Case {
    float w, h, scale;
    bool allow;
    D3D_FEATURE_LEVEL level;
    float outW, outH, eff;
    bool downscaled;
  } cases[] = {
      {1920, 1080, 2.0f, false, D3D_FEATURE_LEVEL_11_0, 3840, 2160, 2.0f, true},
      {1920, 1080, 2.0f, true, D3D_FEATURE_LEVEL_11_0, 1920, 1080, 1.0f, true},
      {400, 300, 3.0f, true, D3D_FEATURE_LEVEL_11_0, 640, 480, 1.6f, true},
      {400, 300, 3.0f, false, D3D_FEATURE_LEVEL_10_0, 640, 480, 1.6f, true},
      {400, 300, 3.0f, false, D3D_FEATURE_LEVEL_11_0, 1200, 900, 3.0f, true},
      {0, 0, 1.0f, false, D3D_FEATURE_LEVEL_11_0, 1, 1, 1.0f, false},
      {800, 600, 1.25f, true, D3D_FEATURE_LEVEL_11_0, 1000, 750, 1.25f, false},
  };
  for (const auto& c : cases) {
    DX::RenderScale r = DX::ComputeRenderScale(c.w, c.h, c.scale, c.scale, c.allow, c.level, false);
    EXPECT_FLOAT_EQ(r.outputWidth, c.outW) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_FLOAT_EQ(r.outputHeight, c.outH) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_FLOAT_EQ(r.effectiveX, c.eff);
    EXPECT_EQ(r.downscaled, c.downscaled);
  }
}

// Times are in units of 100 ns. A feed needs a report with a position above 0, an even pass and a
// report younger than 833333 units. The position is then advanced by the report's age: 5000 +
// 800000 = 805000.
TEST(RenderHostRule, VisualiserFeedTable) {
  const std::uint64_t t = 100000000;
  struct Case {
    std::uint32_t pass;
    std::uint64_t reportTime, reportPos, now;
    bool fed;
    std::uint64_t pos;
  } cases[] = {
      {0, 0, 5000, t, false, 0},                   // no report yet
      {0, t, 0, t, false, 0},                      // position 0
      {1, t, 5000, t + 800000, false, 0},          // odd pass
      {0, t, 5000, t + 800000, true, 805000},      // 0.08 s old: advanced
      {2, t, 5000, t + 833332, true, 838332},      // just under the limit
      {0, t, 5000, t + 833333, false, 0},          // at the limit
      {0, t, 5000, t + 1000000, false, 0},         // 0.1 s old
  };
  for (const auto& c : cases) {
    std::uint64_t pos = 0;
    EXPECT_EQ(VisualiserFeedPosition(c.pass, c.reportTime, c.reportPos, c.now, &pos), c.fed) << c.now - c.reportTime;
    if (c.fed) {
      EXPECT_EQ(pos, c.pos);
    }
  }
}

// Runs the input agent against a ClearingEngine that records the events delivered to it. The
// factory has to be set before EngineLibInstance is initialised, and the agent starts only once
// the engine is there.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLibFactory([this] {
      auto e = std::make_unique<ClearingEngine>();
      engine = e.get();
      return std::unique_ptr<IEngineLib>(std::move(e));
    });
    EngineLibInstance().Init(EngineInitParams{});
    agent.Start(&lock);
    agent.SetActive(true);
  }
  // The factory lambda captures this fixture, so it must not stay installed after the test.
  void TearDown() override { SetEngineLibFactory(nullptr); }
  vp::CriticalSection lock;
  ClearingEngine* engine = nullptr;
  // Declared after lock so that it is destroyed first, as it keeps a pointer to the lock from
  // Start.
  AppInputAgent agent;
};

TEST_F(InputTest, KindsButtonsAndScale) {
  PointerPoint right{1, 100, 40, false, true, false, 0, PointerPoint::Device::Mouse};
  // The release carries no button, as none is held any more. The agent has to remember from the
  // press, for each pointer, which button went down.
  PointerPoint up{1, 100, 40, false, false, false, 0, PointerPoint::Device::Mouse};
  PointerPoint touch{7, 10, 10, true, false, false, 0, PointerPoint::Device::Touch};
  PointerPoint touchUp{7, 10, 10, false, false, false, 0, PointerPoint::Device::Touch};
  agent.SetScale(1.5f, 1.5f);
  agent.OnPointer(AppInputAgent::Pressed, right);
  agent.OnPointer(AppInputAgent::Pressed, touch);   // another pointer between press and release
  agent.OnPointer(AppInputAgent::Released, touchUp);
  agent.OnPointer(AppInputAgent::Released, up);
  // Events are delivered by a worker, so the engine's list is complete only after Flush.
  agent.Flush();
  auto ev = engine->Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].kind, 1u);
  EXPECT_EQ(ev[0].button, 1u);
  // Positions are multiplied by the scale: 100 x 1.5 = 150, and 40 x 1.5 = 60 for y.
  EXPECT_FLOAT_EQ(ev[0].x, 150.0f);
  EXPECT_FLOAT_EQ(ev[0].y, 60.0f);
  EXPECT_EQ(ev[0].flags, 16);
  EXPECT_EQ(ev[1].kind, 0u);
  EXPECT_EQ(ev[2].kind, 3u) << "the touch release is not taken for the mouse's right button";
  EXPECT_EQ(ev[2].flags, 4);
  EXPECT_EQ(ev[2].buttons, 0u);
  EXPECT_EQ(ev[3].kind, 4u);
  EXPECT_EQ(ev[3].button, 1u);
}

// The frames the page asks for when it queues an event may all be drawn before
// the worker delivers it: the delivery itself asks a resting scene for a pass.
TEST_F(InputTest, EachDeliveryAsksForAPass) {
  FrameGate rest;
  // This flag is global, and a request left by an earlier test would let the first pass through.
  StageWorkPending = false;  // what earlier deliveries asked for
  EXPECT_TRUE(rest.ShouldSkipFrame()) << "nothing asked for yet";
  agent.OnPointer(AppInputAgent::Released, PointerPoint{});
  agent.Flush();
  EXPECT_FALSE(rest.ShouldSkipFrame()) << "a delivered pointer event is drawn";
  // Clears what the pointer delivery left pending, so that the pass drawn below can only come from
  // the key.
  rest.pendingFrames = 0;
  EXPECT_TRUE(rest.ShouldSkipFrame());
  agent.OnKey(0x41, u'a', true);
  agent.Flush();
  EXPECT_FALSE(rest.ShouldSkipFrame()) << "a delivered key is drawn";
}

// Events that arrive while the agent is inactive are dropped, not kept for later.
TEST_F(InputTest, IgnoredWhileInactive) {
  agent.SetActive(false);
  agent.OnPointer(AppInputAgent::Moved, PointerPoint{});
  agent.Flush();
  EXPECT_TRUE(engine->Events().empty());
}

// Three threads post as three pointers, each with a rising x. Threads may interleave freely, so
// order is checked per pointer only.
TEST_F(InputTest, QueueKeepsOrderAcrossThreads) {
  const int kPerThread = 500;
  std::vector<std::thread> threads;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    threads.emplace_back([this, id] {
      for (int i = 0; i < kPerThread; ++i) {
        PointerPoint p{id, static_cast<float>(i), 0, false, false, false, 0, PointerPoint::Device::Mouse};
        agent.OnPointer(AppInputAgent::Moved, p);
      }
    });
  }
  for (auto& t : threads) t.join();
  agent.Flush();
  auto ev = engine->Events();
  // All 1500 events must arrive: moves are neither merged nor dropped when the queue grows.
  ASSERT_EQ(ev.size(), 3u * kPerThread);
  std::map<std::uint32_t, float> last;
  for (const auto& e : ev) {
    auto it = last.find(e.pointerId);
    if (it != last.end()) {
      // Strictly greater, so a repeated event fails as well as a swapped one. The first event of
      // each pointer has nothing to be compared with.
      EXPECT_GT(e.x, it->second) << "pointer " << e.pointerId;
    }
    last[e.pointerId] = e.x;
  }
}

}  // namespace
