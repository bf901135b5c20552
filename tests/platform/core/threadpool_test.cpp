/*
 * Checks the order in which a thread pool runs its items, what cancelling, throwing and destroying
 * the pool do to them, and when timers fire. The tests use events instead of sleeps: one event
 * tells that an item has begun, another holds it there, so the state under test is fixed before it
 * is looked at. Most timers run on a virtual clock that the test moves by hand. Handlers run on
 * another thread, so results are read after a wait, or after the timer's reset has joined its
 * thread.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/sync.h"
#include "platform/core/threadpool.h"

namespace vp {
namespace {

using std::chrono::milliseconds;

// A one-thread pool whose thread is held until Release, so queued items can be ordered.
class HeldPool : public ::testing::Test {
 protected:
  ThreadPool pool{1};
  WaitEvent entered{true}, release{true};
  // Returns once the worker sits inside the holding item, so whatever a test posts next stays
  // queued until release is set.
  void SetUp() override {
    pool.RunAsync([this] {
      entered.Set();
      release.Wait();
    });
    entered.Wait();
  }
  // Needed even if a test stopped early on a failure: the pool's destructor waits for the running
  // item, which would otherwise never end.
  void TearDown() override { release.Set(); }
};

TEST_F(HeldPool, HigherPriorityFirstFifoWithin) {
  std::mutex m;
  std::vector<std::string> log;
  std::vector<WorkItemHandle> handles;
  auto add = [&](WorkItemPriority p, std::string s) {
    // The text is captured by copy because the parameter is gone when add returns; the mutex and
    // log outlive the items, which are waited for below.
    handles.push_back(pool.RunAsync([&, s] {
      std::lock_guard<std::mutex> g(m);
      log.push_back(s);
    }, p));
  };
  add(WorkItemPriority::Low, "l1");
  add(WorkItemPriority::Normal, "n1");
  add(WorkItemPriority::High, "h1");
  add(WorkItemPriority::Low, "l2");
  add(WorkItemPriority::High, "h2");
  add(WorkItemPriority::Normal, "n2");
  release.Set();
  for (auto& h : handles) h.Wait();
  EXPECT_EQ(log, (std::vector<std::string>{"h1", "h2", "n1", "n2", "l1", "l2"}));
}

TEST_F(HeldPool, CancelKeepsAQueuedItemFromStarting) {
  bool ran = false;
  WorkItemHandle h = pool.RunAsync([&] { ran = true; });
  // Queued behind h at the same priority, so once it has run the worker is known to have passed h
  // by.
  WorkItemHandle after = pool.RunAsync([] {});
  EXPECT_FALSE(h.Started());
  EXPECT_FALSE(h.Finished());
  h.Cancel();
  EXPECT_TRUE(h.Finished());
  h.Wait();  // returns: cancelled before it started
  release.Set();
  after.Wait();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(h.Started());
  EXPECT_TRUE(after.Started());
  EXPECT_TRUE(after.Finished());
}

TEST(ThreadPool, CancelOfARunningItemDoesNotStopIt) {
  ThreadPool pool(2);
  WaitEvent inside(true), go(true);
  std::atomic<bool> done{false};
  auto h = pool.RunAsync([&] {
    inside.Set();
    go.Wait();
    done = true;
  });
  inside.Wait();
  EXPECT_TRUE(h.Started());
  h.Cancel();
  go.Set();
  h.Wait();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(h.Finished());
}

TEST(ThreadPool, ExceptionsAreCaughtAndThePoolGoesOn) {
  ThreadPool pool(1);
  auto bad = pool.RunAsync([] { throw std::runtime_error("worker"); });
  std::atomic<int> n{0};
  // With a single thread, this item can run only if that thread survived the exception before it.
  auto good = pool.RunAsync([&] { ++n; });
  bad.Wait();
  good.Wait();
  EXPECT_EQ(n.load(), 1);
}

TEST(ThreadPool, ThreadCountsAndDestructionDropsQueuedItems) {
  EXPECT_GE(ThreadPool(0).ThreadCount(), 4u);
  EXPECT_EQ(ThreadPool::Default().ThreadCount(), ThreadPool(0).ThreadCount());
  WorkItemHandle queued;
  std::atomic<bool> queuedRan{false}, runningDone{false};
  std::thread releaser;
  WaitEvent inside(true), go(true);
  {
    ThreadPool pool(1);
    pool.RunAsync([&] {
      inside.Set();
      go.Wait();
      runningDone = true;
    });
    inside.Wait();
    queued = pool.RunAsync([&] { queuedRan = true; });
    // Lets the running item end only once the destructor has dropped the queued one.
    releaser = std::thread([&] {
      // The wait ends when the destructor drops the queued item, and go is set after that. A
      // destructor that joined its worker before dropping the queue would therefore hang here.
      queued.Wait();
      go.Set();
    });
  }
  releaser.join();
  EXPECT_TRUE(runningDone.load());  // the destructor waited for it
  EXPECT_TRUE(queued.Finished());
  EXPECT_FALSE(queued.Started());
  EXPECT_FALSE(queuedRan.load());
}

TEST(ThreadPool, ManyThreadsPostingAllRun) {
  ThreadPool pool(4);
  std::atomic<int> n{0};
  std::vector<std::thread> ts;
  std::mutex m;
  std::vector<WorkItemHandle> hs;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        // Posted outside the lock so that calls from the four threads can overlap; the mutex
        // guards just the handle list. i % 3 cycles through the values 0, 1 and 2.
        auto h = pool.RunAsync([&] { ++n; }, static_cast<WorkItemPriority>(i % 3));
        std::lock_guard<std::mutex> g(m);
        hs.push_back(h);
      }
    });
  for (auto& t : ts) t.join();
  for (auto& h : hs) h.Wait();
  EXPECT_EQ(n.load(), 1000);
}

TEST(ThreadPoolTimer, OneShotFollowsAVirtualClock) {
  VirtualClock clock;
  std::atomic<int> fired{0};
  WaitEvent done(true);
  auto timer = ThreadPoolTimer::CreateTimer([&] {
    ++fired;
    done.Set();
  }, milliseconds(100), &clock);
  clock.Advance(milliseconds(99));
  EXPECT_EQ(fired.load(), 0);  // never early
  clock.Advance(milliseconds(1));
  // Advance may return before the handler has run on the timer's thread, so the count is read
  // after this wait.
  done.Wait();
  EXPECT_EQ(fired.load(), 1);
  clock.Advance(milliseconds(1000));
  timer.reset();  // joins the timer's thread: a one-shot fires once
  EXPECT_EQ(fired.load(), 1);
}

TEST(ThreadPoolTimer, PeriodicTicksAndCancelStopsIt) {
  VirtualClock clock;
  std::mutex m;
  std::condition_variable cv;
  int fired = 0;
  auto timer = ThreadPoolTimer::CreatePeriodicTimer([&] {
    std::lock_guard<std::mutex> g(m);
    ++fired;
    cv.notify_all();
  }, milliseconds(10), &clock);
  // Waiting for each tick before moving the clock again keeps ticks apart: three steps of 10 ms
  // must give a count of exactly 3.
  auto waitFor = [&](int n) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return fired >= n; });
  };
  for (int i = 1; i <= 3; ++i) {
    clock.Advance(milliseconds(10));
    waitFor(i);
  }
  timer->Cancel();
  int atCancel;
  {
    std::lock_guard<std::mutex> g(m);
    atCancel = fired;
  }
  clock.Advance(milliseconds(100));
  // Joins the timer's thread first, so a handler started by the ten further periods would already
  // be counted.
  timer.reset();
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(fired, atCancel);
  EXPECT_EQ(fired, 3);
}

TEST(ThreadPoolTimer, CancelBeforeDueMeansNoHandler) {
  VirtualClock clock;
  std::atomic<bool> fired{false};
  auto timer = ThreadPoolTimer::CreateTimer([&] { fired = true; }, milliseconds(5), &clock);
  timer->Cancel();
  clock.Advance(milliseconds(50));
  timer.reset();
  EXPECT_FALSE(fired.load());
}

TEST(ThreadPoolTimer, SystemClockTimerFires) {
  WaitEvent done(true);
  auto timer = ThreadPoolTimer::CreateTimer([&] { done.Set(); }, milliseconds(1));
  EXPECT_TRUE(done.Wait(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vp
