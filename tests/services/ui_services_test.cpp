/*
 * Exercises the dialog helpers, the hop to the UI thread, the repeating timer and the typed writes
 * to local settings. A dispatcher bound to the test thread plays the part of the view, and queued
 * work or timer ticks run only when a test calls ProcessPending. Timer tests give the dispatcher a
 * virtual clock, so they advance time and then pump, in that order. Dialog answers need no
 * pumping, because the scripted host calls back directly from the simulated key press.
 */
#include "services/ui_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "platform/core/hresult.h"
#include "platform/core/sync.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "test_home.h"
#include "scripted_dialog_host.h"

using namespace std::chrono_literals;

namespace {

// Gives each test its own view with a scripted host registered for it. The dialog helpers take no
// view argument, so the view has to be bound to the thread that calls them.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.BindToCurrentThread();
    host_ = std::make_shared<ScriptedDialogHost>();
    vp::ui::RegisterDialogHost(&view_, host_);
  }
  // Drops the registration while view_ still exists, since the host is registered under its
  // address.
  void TearDown() override { vp::ui::RegisterDialogHost(&view_, nullptr); }
  vp::Dispatcher view_;
  std::shared_ptr<ScriptedDialogHost> host_;
};

}  // namespace

TEST_F(DialogTest, AskYesNoEnterIsFirstEscapeIsSecond) {
  std::vector<bool> answers;
  AskYesNo(L"Delete?", L"Yes", L"No", [&](bool a) { answers.push_back(a); });
  ASSERT_TRUE(host_->IsOpen());
  EXPECT_EQ(host_->Open().content, L"Delete?");
  EXPECT_EQ(host_->Open().commands, (std::vector<std::wstring>{L"Yes", L"No"}));
  host_->PressEnter();
  AskYesNo(L"Again?", L"Yes", L"No", [&](bool a) { answers.push_back(a); });
  host_->PressEscape();
  AskYesNo(L"Click?", L"Yes", L"No", [&](bool a) { answers.push_back(a); });
  // Command 0 is the yes button, so index 1 answers false, just as Escape does.
  host_->Click(1);
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

TEST_F(DialogTest, OneDialogAtATimeAndRefusalsAreQuiet) {
  int closed = 0;
  ShowMessageDialogThen(L"first", [&] { ++closed; });
  ASSERT_TRUE(host_->IsOpen());
  ShowMessageDialog(L"second");  // refused: returns normally, shows nothing
  bool asked = false;
  AskYesNo(L"third", L"a", L"b", [&](bool) { asked = true; });
  // The plain message and the question both reached the host while the first dialog was open, and
  // both were turned away.
  EXPECT_EQ(host_->refused, 2);
  EXPECT_EQ(host_->shown.size(), 1u);
  EXPECT_TRUE(host_->Open().commands.empty());  // the host's own close button
  host_->PressEscape();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(asked);

  ShowMessageDialogThen(L"nothing to call", {});  // an empty callable shows nothing
  // The three calls are the first dialog and the two refusals; the empty callable never got as far
  // as the host.
  EXPECT_EQ(host_->showCalls, 3);
}

TEST(UiServices, DialogsWithoutAViewDoNothing) {
  // A new thread has no dispatcher bound to it, which is how the helpers come to find no view.
  std::thread t([] {
    bool called = false;
    ShowMessageDialog(L"x");
    AskYesNo(L"x", L"a", L"b", [&](bool) { called = true; });
    EXPECT_FALSE(called);
  });
  t.join();
}

TEST(UiServices, RunOnUIThreadRunsOnTheDispatchersThread) {
  vp::Dispatcher view;
  view.BindToCurrentThread();
  std::thread::id ranOn;
  std::thread worker([&] { RunOnUIThread(&view, [&] { ranOn = std::this_thread::get_id(); }); });
  worker.join();  // returned without waiting for the work
  // A default id means the work is still queued; it runs in ProcessPending below, on the thread
  // that owns the view.
  EXPECT_EQ(ranOn, std::thread::id());
  view.ProcessPending();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RtTimerTest, IntervalRulesOnTheVirtualClock) {
  vp::VirtualClock clock;
  vp::Dispatcher view(&clock);
  view.BindToCurrentThread();
  std::vector<std::uint32_t> seen;
  RtTimer timer(1000, [&](RtTimer* t) { seen.push_back(t->TickCount); });
  EXPECT_FALSE(timer.IsRunning());
  clock.Advance(5s);
  view.ProcessPending();
  EXPECT_TRUE(seen.empty());  // not started by construction

  // A start value replaces the interval only when it is above 10. So 0 and 10 keep the
  // constructor's 1000, 11 is taken, the next 0 keeps that 11, and 300000 is taken as it is.
  struct Step {
    std::int32_t start;
    std::uint32_t interval;
  } steps[] = {{0, 1000}, {10, 1000}, {11, 11}, {0, 11}, {300000, 300000}};
  for (const auto& s : steps) {
    timer.Start(s.start);
    EXPECT_EQ(timer.IntervalMs(), s.interval) << "Start(" << s.start << ")";
    seen.clear();
    // One millisecond short of the interval must give no tick; the next millisecond gives the
    // first one, and a further full interval the second.
    clock.Advance(std::chrono::milliseconds(s.interval - 1));
    view.ProcessPending();
    EXPECT_TRUE(seen.empty()) << "Start(" << s.start << ")";
    clock.Advance(1ms);
    view.ProcessPending();
    clock.Advance(std::chrono::milliseconds(s.interval));
    view.ProcessPending();
    // The tick count starts again at 1 after each start.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2})) << "Start(" << s.start << ")";
  }
  timer.Stop();
  seen.clear();
  // A stopped timer stays silent even after an hour, many times the last interval of five minutes.
  clock.Advance(1h);
  view.ProcessPending();
  EXPECT_TRUE(seen.empty());
}

TEST(RtTimerTest, NeedsAViewThreadAndMayBeDeletedByItsTick) {
  // The constructor itself throws on a thread without a dispatcher, before any Start.
  std::thread t([] { EXPECT_THROW(RtTimer(100, [](RtTimer*) {}), vp::PlatformError); });
  t.join();

  vp::VirtualClock clock;
  vp::Dispatcher view(&clock);
  view.BindToCurrentThread();
  // The callable owns the timer here, so nothing else in the test may delete or touch it after the
  // first tick.
  RtTimer* timer = new RtTimer(32, [](RtTimer* self) { delete self; });
  timer->Start(0);
  clock.Advance(32ms);
  view.ProcessPending();  // the callable deleted its own timer: no crash, no further tick
  clock.Advance(1s);
  view.ProcessPending();
}

TEST(LocalSettingWrites, ReplaceValueAndType) {
  // Must come before the first settings access, so that the writes land in the temporary home.
  TestHome home;
  EXPECT_FALSE(HasLocalSetting(L"CloseErrDX"));
  SetLocalSettingString(L"CloseErrDX", L"x");
  // The second write replaces the type along with the value: the key now holds an int32, not a
  // string.
  SetLocalSettingInt(L"CloseErrDX", 101);
  EXPECT_TRUE(HasLocalSetting(L"CloseErrDX"));
  SetLocalSettingBool(L"miscLightMode", true);
  // 20,000,001,000 does not fit in 32 bits, so a narrowing on the way would show.
  SetLocalSettingInt64(L"lastPlayPos", 20000001LL * 1000);
  SetLocalSettingDouble(L"volValue", 0.75);
  auto& c = vp::ApplicationData::Current().LocalSettingsContainer();
  auto v = c.Lookup(L"CloseErrDX");
  ASSERT_TRUE(v);
  ASSERT_TRUE(std::holds_alternative<std::int32_t>(*v));
  EXPECT_EQ(std::get<std::int32_t>(*v), 101);
  EXPECT_EQ(std::get<std::int64_t>(*c.Lookup(L"lastPlayPos")), 20000001000LL);
  EXPECT_EQ(std::get<double>(*c.Lookup(L"volValue")), 0.75);
  EXPECT_TRUE(std::get<bool>(*c.Lookup(L"miscLightMode")));
}
