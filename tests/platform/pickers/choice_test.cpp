// The desktop provider's choice: the portal when the bus has one that answers
// in time, else the in-app page; VORELPLAYER_PICKER forces one.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dbus/test_bus.h"
#include "platform/pickers/pickers.h"

using namespace vp;
using namespace vp::pickers;
namespace fs = std::filesystem;

namespace {

// Answers at once with a fixed path that serves as a mark: a result of "/in-app" tells that the
// choice fell on this provider. calls is atomic, so it holds whichever thread makes the pick.
struct RecordingProvider : PickerProviderBase {
  std::atomic<int> calls{0};
  Task<PickResult> Pick(const PickRequest&, Dispatcher*, CancellationToken) override {
    ++calls;
    return TaskFromResult(PickResult{"/in-app"});
  }
};

class PickerChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value set in the shell that runs the tests would otherwise decide the choice.
    unsetenv("VORELPLAYER_PICKER");
    inApp_ = std::make_shared<RecordingProvider>();
  }
  void TearDown() override { unsetenv("VORELPLAYER_PICKER"); }
  // Starts the fake portal on the private bus. It prints "ready:" after it owns its name, so once
  // this returns true a provider can find it without a race.
  bool StartPortal(std::vector<std::string> args) {
    args.insert(args.begin(), VP_FAKE_PORTAL);
    if (!portal_.Start(args, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.Address()})) return false;
    return portal_.ReadLine().rfind("ready:", 0) == 0;
  }
  std::shared_ptr<dbus::Connection> Connect() { return dbus::Connection::ConnectAsync(bus_.Address()).Get(); }
  static PickResult Pick(PickerProviderBase& p) {
    PickRequest r;
    r.filter = {L".mp4"};
    auto t = p.Pick(r, nullptr, {});
    // A pick that hangs fails here after 10 s and yields an empty result, as Get would block.
    EXPECT_TRUE(t.WaitFor(std::chrono::seconds(10)));
    return t.IsDone() ? t.Get() : PickResult{};
  }
  vptest::PrivateBus bus_;
  vptest::Child portal_;
  std::shared_ptr<RecordingProvider> inApp_;
};

}  // namespace

TEST_F(PickerChoice, NoSessionBusTakesTheInAppPage) {
  // Copied into strings, since the pointers from getenv may not outlive the changes below.
  std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string savedRt = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // By convention the bus is also looked for as a socket in this folder, so clearing the address
  // alone would not be enough.
  setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  EXPECT_FALSE(dbus::Connection::SessionBusAddress());
  DesktopPickerProvider p(nullptr, inApp_);
  EXPECT_EQ(Pick(p), PickResult{"/in-app"});
  EXPECT_EQ(inApp_->calls, 1);
  // Put back for the tests that follow in this process.
  if (!saved.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  if (!savedRt.empty()) setenv("XDG_RUNTIME_DIR", savedRt.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(PickerChoice, ABusWithoutAPortalOrWithASilentOneTakesTheInAppPage) {
  ASSERT_TRUE(bus_.Ok());
  {
    DesktopPickerProvider p(Connect(), inApp_);
    EXPECT_FALSE(p.PortalAvailable().Get());
    EXPECT_EQ(Pick(p), PickResult{"/in-app"});
  }
  ASSERT_TRUE(StartPortal({"--silent"}));
  DesktopPickerProvider p(Connect(), inApp_);
  p.ProbeTimeout = std::chrono::milliseconds(300);  // the program waits 2 s
  EXPECT_EQ(Pick(p), PickResult{"/in-app"});
  // One from the bus without a portal and one from the silent portal; both providers share inApp_.
  EXPECT_EQ(inApp_->calls, 2);
  EXPECT_EQ(portal_.ReadLine(std::chrono::milliseconds(200)), "");  // no request reached the portal
}

TEST_F(PickerChoice, AnAnsweringPortalIsUsedAndTheEnvironmentOverrides) {
  ASSERT_TRUE(bus_.Ok());
  fs::path file = fs::temp_directory_path() / ("vp-choice-" + std::to_string(::getpid()) + ".mp4");
  std::ofstream(file) << "x";
  ASSERT_TRUE(StartPortal({"--answer", "file://" + file.string()}));
  DesktopPickerProvider p(Connect(), inApp_);
  EXPECT_EQ(Pick(p), PickResult{file});
  // One filter entry became two patterns, in lower and in upper case.
  EXPECT_EQ(portal_.ReadLine(), "request: OpenFile multiple=0 directory=0 filters=*.mp4,*.MP4");
  setenv("VORELPLAYER_PICKER", "inapp", 1);
  // The same provider now answers differently, so the variable is read at the pick and not at
  // construction.
  EXPECT_EQ(Pick(p), PickResult{"/in-app"});
  EXPECT_EQ(inApp_->calls, 1);
  // Stopping the program frees its name on the bus, so the next provider finds no portal there.
  portal_.Stop();
  // Forced to the portal with none on the bus: the pick is cancelled, never in-app.
  setenv("VORELPLAYER_PICKER", "portal", 1);
  DesktopPickerProvider q(Connect(), inApp_);
  EXPECT_TRUE(Pick(q).empty());
  EXPECT_EQ(inApp_->calls, 1);
  fs::remove(file);
}
