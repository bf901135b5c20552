/*
 * Exercises a queue of work items and timers that one thread pumps. RunAsync may be called from
 * any thread, while items and timer ticks run inside ProcessPending or Run on the pumping thread.
 * Timers take their time from the dispatcher's clock, so most timer tests advance a virtual clock
 * and then pump, which makes tick counts and due times exact. Other tests cover the owning thread,
 * the wake handler and how long an event loop may sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/sync.h"

namespace vp {
namespace {

using std::chrono::milliseconds;

TEST(Dispatcher, PriorityOrderThenFifo) {
  Dispatcher d;
  std::vector<std::string> log;
  auto add = [&](DispatchPriority p, std::string s) { d.RunAsync(p, [&log, s] { log.push_back(s); }); };
  add(DispatchPriority::Idle, "i1");
  add(DispatchPriority::Low, "l1");
  add(DispatchPriority::Normal, "n1");
  add(DispatchPriority::High, "h1");
  add(DispatchPriority::Low, "l2");
  add(DispatchPriority::High, "h2");
  add(DispatchPriority::Normal, "n2");
  EXPECT_EQ(d.QueuedCount(), 7u);
  EXPECT_EQ(d.ProcessPending(), 7u);
  EXPECT_EQ(log, (std::vector<std::string>{"h1", "h2", "n1", "n2", "l1", "l2", "i1"}));
  EXPECT_EQ(d.QueuedCount(), 0u);
}

TEST(Dispatcher, ConcurrentPostsKeepPerThreadOrderAndPriorities) {
  Dispatcher d;
  constexpr int kThreads = 6, kPerThread = 300;
  struct Entry {
    int thread, index;
    DispatchPriority priority;
  };
  std::vector<Entry> ran;
  std::vector<std::thread> posters;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      // A starting gate: no thread posts until all six are here, so that their posts overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        // Cycles through the four priorities, which gives each thread 75 items in each.
        auto p = static_cast<DispatchPriority>(i % 4);
        // The vector needs no lock, because the items run later, on the test's thread, after the
        // posters have been joined.
        d.RunAsync(p, [&ran, t, i, p] { ran.push_back({t, i, p}); });
      }
    });
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(d.ProcessPending(), static_cast<std::size_t>(kThreads * kPerThread));
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Priorities never go up, and within one priority each thread's items keep their order.
  std::vector<std::vector<int>> last(kThreads, std::vector<int>(4, -1));
  for (std::size_t k = 0; k < ran.size(); ++k) {
    if (k > 0) {
      EXPECT_GE(ran[k - 1].priority, ran[k].priority) << k;
    }
    // The last index seen for this thread and priority. It starts at -1 so that index 0 passes the
    // check.
    int& prev = last[ran[k].thread][static_cast<int>(ran[k].priority)];
    EXPECT_GT(ran[k].index, prev);
    prev = ran[k].index;
  }
}

TEST(Dispatcher, ItemsPostedWhileProcessingWaitForNextCall) {
  Dispatcher d;
  int stage = 0;
  // ProcessPending handles what was queued when it began. The inner item waits despite its higher
  // priority, so work that posts more work cannot hold the pump forever.
  d.RunAsync(DispatchPriority::Low, [&] {
    d.RunAsync(DispatchPriority::High, [&] { stage = 2; });
    stage = 1;
  });
  EXPECT_EQ(d.ProcessPending(), 1u);
  EXPECT_EQ(stage, 1);
  EXPECT_EQ(d.ProcessPending(), 1u);
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(d.ProcessPending(), 0u);
  EXPECT_FALSE(d.ProcessOne());
}

TEST(Dispatcher, ExceptionsAreCaughtAndTheRestRuns) {
  Dispatcher d;
  int ran = 0;
  d.RunAsync([] { throw std::runtime_error("boom"); });
  d.RunAsync([&] { ++ran; });
  // Not derived from std::exception, so the dispatcher has to catch any type. Items that throw
  // still count as processed, which gives 4.
  d.RunAsync([] { throw 7; });
  d.RunAsync([&] { ++ran; });
  EXPECT_EQ(d.ProcessPending(), 4u);
  EXPECT_EQ(ran, 2);
}

TEST(Dispatcher, ThreadAccessAndCurrentDispatcher) {
  Dispatcher d;
  EXPECT_TRUE(d.HasThreadAccess());
  EXPECT_EQ(d.OwnerThread(), std::this_thread::get_id());
  Dispatcher* seen = reinterpret_cast<Dispatcher*>(1);
  bool access = true;
  std::thread other([&] {
    access = d.HasThreadAccess();
    // Binding moves ownership to this thread and makes d its current dispatcher. Construction
    // alone did the first for the creating thread, but not the second.
    d.BindToCurrentThread();
    seen = Dispatcher::ForCurrentThread();
  });
  other.join();
  EXPECT_FALSE(access);
  EXPECT_EQ(seen, &d);
  EXPECT_FALSE(d.HasThreadAccess());
  // This thread's dispatcher was never bound here.
  EXPECT_EQ(Dispatcher::ForCurrentThread(), nullptr);
  d.BindToCurrentThread();
  EXPECT_EQ(Dispatcher::ForCurrentThread(), &d);
  EXPECT_TRUE(d.HasThreadAccess());
}

TEST(Dispatcher, ForCurrentThreadForgetsADestroyedDispatcher) {
  {
    Dispatcher d;
    // The thread remembers the dispatcher by pointer, so destruction has to clear that entry or it
    // would dangle.
    d.BindToCurrentThread();
    EXPECT_EQ(Dispatcher::ForCurrentThread(), &d);
  }
  EXPECT_EQ(Dispatcher::ForCurrentThread(), nullptr);
}

TEST(Dispatcher, RunPumpsUntilStop) {
  Dispatcher d;
  std::thread pump([&] {
    d.BindToCurrentThread();
    d.Run();
  });
  std::atomic<int> count{0};
  std::atomic<bool> onPump{false};
  for (int i = 0; i < 100; ++i) d.RunAsync([&] { ++count; });
  // Posted last and at low priority, so the hundred items before it have run by the time it stops
  // the pump.
  d.RunAsync(DispatchPriority::Low, [&] {
    onPump = d.HasThreadAccess();
    d.Stop();
  });
  pump.join();
  EXPECT_EQ(count.load(), 100);
  EXPECT_TRUE(onPump.load());
  EXPECT_TRUE(d.Stopped());
}

TEST(Dispatcher, WaitForWorkSeesPostsAndDueTimers) {
  VirtualClock clock;
  Dispatcher d(&clock);
  // A zero timeout turns the wait into a poll that returns the current answer.
  EXPECT_FALSE(d.WaitForWork(Duration::zero()));
  d.RunAsync([] {});
  EXPECT_TRUE(d.WaitForWork(Duration::zero()));
  d.ProcessPending();
  DispatcherTimer t(d);
  t.SetInterval(milliseconds(10));
  t.Start();
  EXPECT_FALSE(d.WaitForWork(Duration::zero()));
  clock.Advance(milliseconds(10));
  EXPECT_TRUE(d.WaitForWork(Duration::zero()));
}

// An event loop that pumps dispatchers sleeps until their next work: nothing
// queued and no timer running means no wake-up at all.
TEST(Dispatcher, TimeToNextWorkTellsAnEventLoopHowLongToSleep) {
  Dispatcher d;
  EXPECT_EQ(d.TimeToNextWork(), Duration::max());
  DispatcherTimer t(d);
  t.SetInterval(std::chrono::seconds(10));
  t.Start();
  // Checked as a range because the system clock moves on between Start and this call.
  EXPECT_GT(d.TimeToNextWork(), std::chrono::seconds(9));
  EXPECT_LE(d.TimeToNextWork(), std::chrono::seconds(10));
  d.RunAsync([] {});
  EXPECT_EQ(d.TimeToNextWork(), Duration::zero());
  d.ProcessPending();
  t.Stop();
  EXPECT_EQ(d.TimeToNextWork(), Duration::max());

  // Over the dispatchers of one thread: the earliest counts; another thread's does not.
  Dispatcher other, elsewhere;
  DispatcherTimer soon(other), sooner(elsewhere);
  soon.SetInterval(std::chrono::seconds(5));
  soon.Start();
  sooner.SetInterval(milliseconds(1));
  sooner.Start();
  // Hands elsewhere over to another thread, so its 1 ms timer must not shorten this thread's 5
  // seconds.
  std::thread([&] { elsewhere.BindToCurrentThread(); }).join();
  const Duration mine = Dispatcher::TimeToNextWorkOfThread(std::this_thread::get_id());
  EXPECT_GT(mine, std::chrono::seconds(4));
  EXPECT_LE(mine, std::chrono::seconds(5));
  // A virtual clock can move at any moment: its timers are looked at again soon.
  VirtualClock clock;
  Dispatcher virt(&clock);
  DispatcherTimer vt(virt);
  vt.SetInterval(std::chrono::hours(1));
  vt.Start();
  EXPECT_LE(virt.TimeToNextWork(), milliseconds(1));
}

// Work posted from another thread wakes a loop that sleeps elsewhere; the
// handler runs without the dispatcher's lock (it may look at the dispatcher).
TEST(Dispatcher, WakeHandlerRunsForEveryPostOutsideTheLock) {
  Dispatcher d;
  std::atomic<int> wakes{0};
  std::atomic<std::size_t> seenQueued{0};
  d.SetWakeHandler([&] {
    // QueuedCount needs the dispatcher's state, so calling the handler with the lock held could
    // deadlock here.
    seenQueued = d.QueuedCount();
    ++wakes;
  });
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) d.RunAsync([] {});
  });
  poster.join();
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(seenQueued, 3u);  // each wake comes after its item is queued
  EXPECT_EQ(d.ProcessPending(), 3u);
  d.SetWakeHandler(nullptr);
  d.RunAsync([] {});
  EXPECT_EQ(wakes, 3);
}

// Timers on a virtual clock: the test moves time and pumps.
class DispatcherTimerTest : public ::testing::Test {
 protected:
  // The order matters: the dispatcher takes the clock and the timer takes the dispatcher, and
  // destruction runs the other way round.
  VirtualClock clock;
  Dispatcher d{&clock};
  DispatcherTimer timer{d};
  int ticks = 0;
  void SetUp() override { timer.Tick.Add([this] { ++ticks; }); }
  // Moving the clock only makes timers due; they tick in the pump that follows.
  void Step(int ms) {
    clock.Advance(milliseconds(ms));
    d.ProcessPending();
  }
};

TEST_F(DispatcherTimerTest, TicksWhenDueAndNotBefore) {
  timer.SetInterval(milliseconds(100));
  timer.Start();
  EXPECT_TRUE(timer.IsEnabled());
  EXPECT_EQ(d.NextTimerDue(), milliseconds(100));
  Step(99);
  EXPECT_EQ(ticks, 0);
  Step(1);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(d.NextTimerDue(), milliseconds(200));
  Step(100);
  EXPECT_EQ(ticks, 2);
}

TEST_F(DispatcherTimerTest, LatePumpFiresOnceAndKeepsTheGrid) {
  timer.SetInterval(milliseconds(100));
  timer.Start();
  Step(150);  // half an interval late: one tick, next due at 200
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(d.NextTimerDue(), milliseconds(200));
  Step(50);
  EXPECT_EQ(ticks, 2);
  // The clock goes from 200 to 1200 while the next tick was due at 300. The missed ticks are
  // dropped, and the next is set to 1200 + 100.
  Step(1000);  // ten intervals behind: one tick, next one interval from now
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(d.NextTimerDue(), milliseconds(1300));
}

TEST_F(DispatcherTimerTest, StopRestartAndIntervalChange) {
  timer.SetInterval(milliseconds(100));
  timer.Start();
  Step(50);
  timer.Start();  // restart: due one interval from now (150)
  // Now at 110, past the first due time of 100 but short of the restarted 150.
  Step(60);
  EXPECT_EQ(ticks, 0);
  Step(40);
  EXPECT_EQ(ticks, 1);
  timer.Stop();
  EXPECT_FALSE(timer.IsEnabled());
  EXPECT_EQ(d.NextTimerDue(), Duration::max());
  Step(1000);
  EXPECT_EQ(ticks, 1);
  timer.Start();
  // The clock is at 1150, so the due time moves from 1250 to 1160.
  timer.SetInterval(milliseconds(10));  // running: restarts with the new interval
  Step(10);
  EXPECT_EQ(ticks, 2);
}

TEST_F(DispatcherTimerTest, ZeroIntervalTicksOncePerPump) {
  // With no interval set the timer is due at once, even on a clock that stands still. A single
  // tick per pump keeps ProcessPending from looping.
  timer.Start();
  d.ProcessPending();
  d.ProcessPending();
  EXPECT_EQ(ticks, 2);
}

TEST_F(DispatcherTimerTest, HandlerMayStopItselfAndOthers) {
  DispatcherTimer other(d);
  int otherTicks = 0;
  other.Tick.Add([&] { ++otherTicks; });
  other.SetInterval(milliseconds(20));
  timer.SetInterval(milliseconds(10));
  // Added after the fixture's counting handler, so the tick is counted before both timers stop.
  // The other timer, due at 20, must be checked again before it fires.
  timer.Tick.Add([&] {
    timer.Stop();
    other.Stop();
  });
  timer.Start();
  other.Start();
  Step(30);  // both due; the earlier one stops the other before it fires
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(otherTicks, 0);
  Step(100);
  EXPECT_EQ(ticks, 1);
}

TEST_F(DispatcherTimerTest, ThrowingHandlerDoesNotStopThePump) {
  timer.Tick.Add([] { throw std::runtime_error("tick"); });
  timer.SetInterval(milliseconds(5));
  timer.Start();
  int work = 0;
  d.RunAsync([&] { ++work; });
  clock.Advance(milliseconds(5));
  // The tick and the posted item count alike, and the exception does not reduce the total.
  EXPECT_EQ(d.ProcessPending(), 2u);
  EXPECT_EQ(work, 1);
  EXPECT_EQ(ticks, 1);
}

TEST_F(DispatcherTimerTest, DestroyedTimerNeverTicks) {
  {
    DispatcherTimer gone(d);
    gone.SetInterval(milliseconds(1));
    gone.Tick.Add([&] { ADD_FAILURE() << "ticked after destruction"; });
    gone.Start();
  }
  Step(10);
  // The destructor takes the timer off the dispatcher, which leaves nothing due.
  EXPECT_EQ(d.NextTimerDue(), Duration::max());
}

TEST(DispatcherRun, TimersTickOnThePumpThreadWithTheSystemClock) {
  Dispatcher d;
  DispatcherTimer timer(d);
  int ticks = 0;
  bool onPump = true;
  timer.SetInterval(std::chrono::microseconds(200));
  timer.Tick.Add([&] {
    // Once false it stays false, so a single tick on the wrong thread fails the test.
    onPump = onPump && d.HasThreadAccess();
    if (++ticks == 3) {
      timer.Stop();
      d.Stop();
    }
  });
  std::thread pump([&] {
    d.BindToCurrentThread();
    timer.Start();
    d.Run();
  });
  pump.join();
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(onPump);
}

TEST(DispatcherRun, RunFollowsAVirtualClock) {
  VirtualClock clock;
  Dispatcher d(&clock);
  DispatcherTimer timer(d);
  WaitEvent ticked(false);
  std::atomic<int> ticks{0};
  timer.SetInterval(milliseconds(50));
  timer.Tick.Add([&] {
    ++ticks;
    ticked.Set();
  });
  WaitEvent started(true);
  std::thread pump([&] {
    d.BindToCurrentThread();
    timer.Start();
    // Signalled after the timer has started, so its due time is already fixed at 50 when the test
    // moves the clock.
    started.Set();
    d.Run();
  });
  started.Wait();
  clock.Advance(milliseconds(50));
  // Without waiting for the first tick, the two steps could merge into one late pump, which ticks
  // once instead of twice.
  ticked.Wait();
  clock.Advance(milliseconds(50));
  ticked.Wait();
  // Posted as an item so that the timer is stopped on the thread that runs it.
  d.RunAsync([&] {
    timer.Stop();
    d.Stop();
  });
  pump.join();
  EXPECT_EQ(ticks.load(), 2);
}

}  // namespace
}  // namespace vp
