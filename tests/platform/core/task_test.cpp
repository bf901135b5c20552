/*
 * Checks tasks from completion to continuation: where a continuation runs, how values, exceptions
 * and cancellation travel along a chain, and how several tasks join into one. A task is completed
 * by a TaskCompletionSource, by work on the pool or from a ready value, and Then hands the outcome
 * on, inline or through an executor. The test thread mostly blocks in Get, so continuations meant
 * for a view need PumpedDispatcher, whose own thread runs the queue meanwhile.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "platform/core/hresult.h"
#include "platform/core/sync.h"
#include "platform/core/task.h"

namespace vp {
namespace {

using std::chrono::seconds;

// A view's dispatcher pumped by its own thread, as the GUI thread pumps a view.
class PumpedDispatcher {
 public:
  // Returns only once the thread has bound the dispatcher, so that a test can rely on its owner
  // thread from the start.
  PumpedDispatcher() {
    thread_ = std::thread([this] {
      d_.BindToCurrentThread();
      bound_.Set();
      d_.Run();
    });
    bound_.Wait();
  }
  ~PumpedDispatcher() {
    // Stop makes Run return; without it the join would wait forever. The join comes before the
    // members go, as the thread still uses d_.
    d_.Stop();
    thread_.join();
  }
  Dispatcher& operator*() { return d_; }
  Dispatcher* get() { return &d_; }
  std::thread::id id() const { return d_.OwnerThread(); }

 private:
  Dispatcher d_;
  WaitEvent bound_{true};
  std::thread thread_;
};

TEST(Task, ContinuationRunsOnTheChosenDispatcher) {
  PumpedDispatcher view;
  TaskCompletionSource<int> tcs;
  auto t = tcs.GetTask().Then(view.get(), [&](int v) {
    EXPECT_TRUE(view.get()->HasThreadAccess());
    EXPECT_EQ(Dispatcher::ForCurrentThread(), view.get());
    return std::to_string(v * 2);
  });
  // Completed from the pool; the continuation still lands on the view's thread.
  RunTask([tcs] { tcs.SetResult(21); });
  // Get blocks this thread while the view's thread runs the continuation, which makes "42" from
  // 21.
  EXPECT_EQ(t.Get(), "42");

  // Chained across two executors.
  std::atomic<bool> onPool{false};
  // The value goes from 1 to 2 on the pool and from 2 to 3 on the view's thread.
  auto chain = TaskFromResult(1)
                   .Then(ThreadPool::Default(), [&](int v) {
                     onPool = !view.get()->HasThreadAccess();
                     return v + 1;
                   })
                   .Then(*view, [&](int v) {
                     EXPECT_TRUE(view.get()->HasThreadAccess());
                     return v + 1;
                   });
  EXPECT_EQ(chain.Get(), 3);
  EXPECT_TRUE(onPool.load());
}

TEST(Task, InlineContinuationRunsOnTheCompletingThread) {
  TaskCompletionSource<void> tcs;
  std::thread::id ranOn;
  auto t = tcs.GetTask().Then([&] { ranOn = std::this_thread::get_id(); });
  std::thread completer([&] { tcs.SetResult(); });
  // Read before the join, since a joined thread no longer has an id.
  auto completerId = completer.get_id();
  completer.join();
  t.Get();
  EXPECT_EQ(ranOn, completerId);
  // On an already finished task the continuation runs at once.
  bool ran = false;
  TaskFromResult().Then([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Task, ExceptionSkipsValueContinuationsAndReachesTaskContinuations) {
  PumpedDispatcher view;
  bool valueFormRan = false;
  std::string seen;
  bool onView = false;
  // The exception passes over the continuation that takes an int and ends that step's task with
  // the same error. The next one takes the Task<int> itself, so it runs anyway and meets the
  // exception in Get. By returning 5 it turns the chain back into a success.
  auto t = RunTask([]() -> int { throw std::runtime_error("decode failed"); })
               .Then(view.get(), [&](int v) {
                 valueFormRan = true;
                 return v;
               })
               .Then(view.get(), [&](Task<int> prev) {
                 onView = view.get()->HasThreadAccess();
                 try {
                   prev.Get();
                 } catch (const std::runtime_error& e) {
                   seen = e.what();
                 }
                 return 5;
               });
  EXPECT_EQ(t.Get(), 5);
  EXPECT_FALSE(valueFormRan);
  EXPECT_EQ(seen, "decode failed");
  EXPECT_TRUE(onView);
}

TEST(Task, ContinuationThatThrowsFailsItsTask) {
  PumpedDispatcher view;
  auto t = TaskFromResult(3).Then(view.get(), [](int) -> int { throw PlatformError(E_ACCESSDENIED); });
  try {
    t.Get();
    FAIL();
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.Code(), E_ACCESSDENIED);
  }
  EXPECT_TRUE(t.HasError());
  // A void chain carries it too, and the task form sees it.
  auto v = TaskFromResult().Then([] { throw std::logic_error("x"); }).Then([](Task<void> p) {
    EXPECT_THROW(p.Get(), std::logic_error);
  });
  EXPECT_NO_THROW(v.Get());
}

TEST(Task, InnerTasksAreUnwrapped) {
  TaskCompletionSource<int> inner;
  Task<int> t = TaskFromResult(std::string("ab")).Then([&](const std::string& s) {
    EXPECT_EQ(s, "ab");
    // Returning a task from a continuation gives a Task<int>, not a task of a task. The outer one
    // stays unfinished until the inner one completes, and then takes over its value.
    return inner.GetTask();
  });
  EXPECT_FALSE(t.IsDone());
  inner.SetResult(9);
  EXPECT_EQ(t.Get(), 9);

  Task<std::string> fromPool = RunTask([] { return RunTask([] { return std::string("deep"); }); });
  EXPECT_EQ(fromPool.Get(), "deep");

  Task<void> failing = TaskFromResult(1).Then([](int) { return TaskFromException<void>(std::make_exception_ptr(std::runtime_error("inner"))); });
  EXPECT_THROW(failing.Get(), std::runtime_error);

  // A default-constructed task has nothing that could ever complete, so the outer task has to fail
  // rather than wait forever.
  Task<int> empty = TaskFromResult(1).Then([](int) { return Task<int>(); });
  EXPECT_THROW(empty.Get(), std::logic_error);
}

TEST(Task, SharedInnerTaskKeepsItsValue) {
  // A cached task handed out by a continuation is still readable afterwards.
  Task<std::string> cached = TaskFromResult(std::string("cached value"));
  auto a = TaskFromResult().Then([&] { return cached; });
  // Both outer tasks unwrap the same inner one, so its value has to be copied out. If the first
  // moved it, the later reads would find an empty string.
  auto b = TaskFromResult().Then([&] { return cached; });
  EXPECT_EQ(a.Get(), "cached value");
  EXPECT_EQ(b.Get(), "cached value");
  EXPECT_EQ(cached.Get(), "cached value");
}

TEST(Task, WhenAllKeepsOrderOfValues) {
  std::vector<TaskCompletionSource<int>> sources(4);
  std::vector<Task<int>> tasks;
  for (auto& s : sources) tasks.push_back(s.GetTask());
  auto all = WhenAll(tasks);
  // Completed in the order 2, 0, 3 and then 1, while the values come out by position.
  for (int i : {2, 0, 3}) sources[i].SetResult(i * 10);
  EXPECT_FALSE(all.IsDone());
  sources[1].SetResult(10);
  EXPECT_EQ(all.Get(), (std::vector<int>{0, 10, 20, 30}));
  // With no tasks there is nothing whose completion could finish the result, so it has to be done
  // from the start.
  EXPECT_TRUE(WhenAll(std::vector<Task<int>>{}).Get().empty());
}

TEST(Task, WhenAllFailsWithTheFirstFailureByPositionOnceAllAreDone) {
  std::vector<TaskCompletionSource<int>> sources(3);
  std::vector<Task<int>> tasks;
  for (auto& s : sources) tasks.push_back(s.GetTask());
  auto all = WhenAll(tasks);
  // The third task fails first in time, but the second has the lower position, and its error is
  // the one reported.
  sources[2].SetException(std::make_exception_ptr(std::runtime_error("third")));
  sources[1].SetException(std::make_exception_ptr(std::runtime_error("second")));
  EXPECT_FALSE(all.IsDone());  // waits for every task
  sources[0].SetResult(1);
  try {
    all.Get();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second");
  }

  std::vector<TaskCompletionSource<void>> vs(2);
  auto allVoid = WhenAll(std::vector<Task<void>>{vs[0].GetTask(), vs[1].GetTask()});
  vs[1].SetResult();
  EXPECT_FALSE(allVoid.IsDone());
  // Cancellation counts as a failure here and comes out of the joined task as TaskCanceledError.
  vs[0].SetCanceled();
  EXPECT_THROW(allVoid.Get(), TaskCanceledError);
  EXPECT_NO_THROW(WhenAll(std::vector<Task<void>>{}).Get());
}

TEST(Task, WhenAllFromManyThreads) {
  std::vector<Task<int>> tasks;
  for (int i = 0; i < 64; ++i) tasks.push_back(RunTask([i] { return i; }));
  auto values = WhenAll(tasks).Get();
  ASSERT_EQ(values.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(values[i], i);
}

TEST(Task, CompletionSourceCompletesOnce) {
  TaskCompletionSource<int> tcs;
  EXPECT_TRUE(tcs.SetResult(1));
  EXPECT_FALSE(tcs.SetResult(2));
  EXPECT_FALSE(tcs.SetException(std::make_exception_ptr(std::runtime_error("late"))));
  EXPECT_FALSE(tcs.SetCanceled());
  EXPECT_EQ(tcs.GetTask().Get(), 1);

  // Racing completers: exactly one wins, and continuations run once.
  TaskCompletionSource<int> race;
  std::atomic<int> conts{0};
  // Without an executor this runs on the thread that completes the task, so once the threads are
  // joined the count is final.
  race.GetTask().Then([&](int) { ++conts; });
  std::atomic<int> wins{0};
  std::vector<std::thread> ts;
  // SetResult returns true only to the caller that completed the task, so the sum of wins has to
  // be 1.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { wins += race.SetResult(i) ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(conts.load(), 1);
}

TEST(Task, Cancellation) {
  CancellationTokenSource cts;
  CancellationToken token = cts.Token();
  EXPECT_FALSE(token.IsCanceled());
  EXPECT_FALSE(CancellationToken::None().IsCanceled());
  int callbacks = 0;
  token.OnCancel([&] { ++callbacks; });
  TaskCompletionSource<int> tcs;
  // The copy of tcs completes the same task as the original. This is how a token ends a pending
  // task: Cancel runs the callback, the callback cancels the source, and the continuation below
  // sees TaskCanceledError.
  token.OnCancel([tcs] { tcs.SetCanceled(); });
  auto after = tcs.GetTask().Then([](Task<int> t) {
    try {
      t.Get();
    } catch (const TaskCanceledError&) {
      return std::string("canceled");
    }
    return std::string("done");
  });
  cts.Cancel();
  cts.Cancel();  // once only
  EXPECT_EQ(callbacks, 1);
  EXPECT_TRUE(cts.IsCanceled());
  EXPECT_TRUE(token.IsCanceled());
  EXPECT_THROW(token.ThrowIfCanceled(), TaskCanceledError);
  EXPECT_EQ(after.Get(), "canceled");
  // Registered after the fact: runs at once.
  token.OnCancel([&] { ++callbacks; });
  EXPECT_EQ(callbacks, 2);

  // Work that checks its token ends the task with TaskCanceledError.
  CancellationTokenSource stop;
  // Canceled before the work is queued, so the result does not depend on when the pool starts it.
  stop.Cancel();
  auto work = RunTask([tok = stop.Token()] {
    tok.ThrowIfCanceled();
    return 1;
  });
  EXPECT_THROW(work.Get(), TaskCanceledError);
}

TEST(Task, WaitForTimesOutOnAnUnfinishedTask) {
  TaskCompletionSource<int> tcs;
  EXPECT_FALSE(tcs.GetTask().WaitFor(std::chrono::milliseconds(1)));
  tcs.SetResult(1);
  // A time-out of zero does not wait, yet still reports a task that is already finished.
  EXPECT_TRUE(tcs.GetTask().WaitFor(seconds(0)));
}

}  // namespace
}  // namespace vp
