// Work that outlives what it reports to: continuations onto a dispatcher that
// has gone, weak dispatcher handles posted to from many threads while the
// dispatcher goes, and the pool drained at shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/sync.h"
#include "platform/core/task.h"

namespace vp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool EndedCanceled(const Task<int>& t) {
  if (!t.WaitFor(seconds(10))) return false;
  try {
    t.Get();
  } catch (const TaskCanceledError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// The two ways a dispatcher can go before the continuation runs: before the task
// completes (nothing is posted) and with the continuation in its queue.
TEST(WorkOutlivingItsOwner, ContinuationOntoADispatcherThatWentNeverRunsAndEndsCanceled) {
  for (bool queuedFirst : {false, true}) {
    SCOPED_TRACE(queuedFirst ? "the continuation was queued" : "the task completed after");
    TaskCompletionSource<int> tcs;
    std::atomic<bool> ran{false};
    Task<int> t;
    {
      auto ui = std::make_unique<Dispatcher>();
      t = tcs.GetTask().Then(ui.get(), [&](int v) {
        ran = true;
        return v;
      });
      if (queuedFirst) {
        tcs.SetResult(1);
        EXPECT_EQ(ui->QueuedCount(), 1u);
      }
    }
    if (!queuedFirst) tcs.SetResult(1);
    EXPECT_TRUE(EndedCanceled(t));
    EXPECT_FALSE(ran.load());
  }
}

// As a list row's thumbnail: decoded on the pool, the answer posted to the view
// of a tool that has already gone (the dispatcher's memory reused).
TEST(WorkOutlivingItsOwner, PoolWorkFinishingAfterItsViewWentPostsNothing) {
  ThreadPool pool(4);
  std::vector<Task<int>> answers;
  WaitEvent release(true);
  std::atomic<int> ran{0};
  for (int round = 0; round < 20; ++round) {
    auto ui = std::make_unique<Dispatcher>();
    auto work = RunTask(
        [&release] {
          release.Wait();
          return 7;
        },
        WorkItemPriority::Normal, &pool);
    answers.push_back(work.Then(ui.get(), [&ran](int v) { return ran += v, v; }));
  }
  release.Set();
  for (auto& a : answers) EXPECT_TRUE(EndedCanceled(a));
  EXPECT_EQ(ran.load(), 0);
}

TEST(WorkOutlivingItsOwner, WeakHandlePostsWhileTheDispatcherLivesAndDropsAfter) {
  DispatcherRef weak;
  EXPECT_FALSE(weak.Alive());
  EXPECT_FALSE(weak.RunAsync([] {}));
  int ran = 0;
  {
    Dispatcher ui;
    weak = ui.Weak();
    EXPECT_TRUE(weak.Alive());
    EXPECT_TRUE(weak.RunAsync(DispatchPriority::High, [&] { ++ran; }));
    ExecutorRef plain = weak;
    EXPECT_TRUE(plain.Post([&] { ++ran; }));
    EXPECT_EQ(ui.ProcessPending(), 2u);
  }
  EXPECT_FALSE(weak.Alive());
  EXPECT_FALSE(weak.RunAsync([&] { ++ran; }));
  EXPECT_EQ(ran, 2);
}

// Threads post through handles while dispatchers are made and destroyed: every
// post either lands in a live queue or is dropped (a sanitizer build checks the rest).
TEST(WorkOutlivingItsOwner, PostsRacingTheDispatchersDestructionAreSafe) {
  std::atomic<bool> stop{false};
  std::mutex m;
  DispatcherRef current;
  std::atomic<long> landed{0}, dropped{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i)
    posters.emplace_back([&] {
      while (!stop) {
        DispatcherRef r;
        {
          std::lock_guard<std::mutex> g(m);
          r = current;
        }
        (r.RunAsync([] {}) ? landed : dropped)++;
      }
    });
  // Rounds until both outcomes have been seen many times (the posters run when the machine lets them).
  const auto giveUp = std::chrono::steady_clock::now() + seconds(60);
  for (int round = 0; round < 300 || landed < 100 || dropped < 100; ++round) {
    if (std::chrono::steady_clock::now() > giveUp) break;
    auto ui = std::make_unique<Dispatcher>();
    {
      std::lock_guard<std::mutex> g(m);
      current = ui->Weak();
    }
    std::this_thread::yield();
    ui->ProcessPending();
  }
  stop = true;
  for (auto& t : posters) t.join();
  EXPECT_GT(landed.load(), 0);
  EXPECT_GT(dropped.load(), 0);
}

TEST(WorkOutlivingItsOwner, DrainWaitsForQueuedAndRunningWorkAndWhatItQueues) {
  ThreadPool pool(2);
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i)
    pool.RunAsync([&] {
      std::this_thread::sleep_for(milliseconds(5));
      // Work queued by work counts too.
      pool.RunAsync([&] { ++done; });
      ++done;
    });
  EXPECT_TRUE(pool.Drain(seconds(30)));
  EXPECT_EQ(done.load(), 16);
  EXPECT_EQ(pool.Pending(), 0u);
  EXPECT_TRUE(pool.Drain(milliseconds(0)));  // an idle pool drains at once
}

// Past its time the drain drops what is queued: those tasks end canceled, none
// waits forever; the item still running is left to finish.
TEST(WorkOutlivingItsOwner, DrainPastItsTimeDropsQueuedWorkAndTheirTasksEndCanceled) {
  ThreadPool pool(1);
  WaitEvent release(true), started(true);
  pool.RunAsync([&] {
    started.Set();
    release.Wait();
  });
  started.Wait();
  std::atomic<bool> ran{false};
  Task<int> queued = RunTask([&] { return ran = true, 1; }, WorkItemPriority::Normal, &pool);
  EXPECT_FALSE(pool.Drain(milliseconds(50)));
  EXPECT_TRUE(EndedCanceled(queued));
  release.Set();
  EXPECT_TRUE(pool.Drain(seconds(30)));
  EXPECT_FALSE(ran.load());
}

TEST(WorkOutlivingItsOwner, DrainFromInsidePoolWorkDoesNotWaitForItself) {
  ThreadPool pool(2);
  Task<bool> drained = RunTask([&] { return pool.Drain(seconds(30)); }, WorkItemPriority::Normal, &pool);
  ASSERT_TRUE(drained.WaitFor(seconds(30)));
  EXPECT_TRUE(drained.Get());
}

// A tool's shutdown: the guard declared after the view drains the pool before
// the view goes, so the late answer still reaches the view's queue.
TEST(WorkOutlivingItsOwner, DrainGuardRunsBeforeTheViewGoes) {
  ThreadPool pool(2);
  std::size_t queuedAtEnd = 0;
  {
    Dispatcher ui;
    struct Probe {
      Dispatcher& d;
      std::size_t& out;
      ~Probe() { out = d.QueuedCount(); }
    } probe{ui, queuedAtEnd};
    ThreadPoolDrain drain(seconds(30), &pool);
    RunTask(
        [] {
          std::this_thread::sleep_for(milliseconds(20));
          return 1;
        },
        WorkItemPriority::Normal, &pool)
        .Then(&ui, [](int v) { return v; });
  }
  EXPECT_EQ(queuedAtEnd, 1u);
}

}  // namespace
}  // namespace vp
