// Asynchronous results with continuations, in the manner of the parallel-patterns
// task library: a Task<T> completes once with a value or an exception; Then
// chains work that runs when it completes, on a chosen executor (a view's
// Dispatcher, the ThreadPool) or inline. An exception reaches the continuation
// (a continuation that takes Task<T> sees it through Get()); one that takes the
// value is skipped and the exception passes to the task Then returned. Nothing
// here ever terminates the process on an unobserved exception.
#pragma once
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/threadpool.h"

namespace vp {

class TaskCanceledError : public std::runtime_error {
 public:
  TaskCanceledError() : std::runtime_error("the task was canceled") {}
};

class CancellationToken {
 public:
  CancellationToken() = default;  // a token that is never canceled
  static CancellationToken None() { return {}; }
  bool IsCanceled() const { return s_ && s_->canceled.load(); }
  void ThrowIfCanceled() const {
    if (IsCanceled()) throw TaskCanceledError();
  }
  // f runs once on cancellation, on the canceling thread (at once when already canceled).
  void OnCancel(std::function<void()> f) const {
    if (!s_) return;
    {
      std::lock_guard<std::mutex> g(s_->m);
      if (!s_->canceled) {
        s_->callbacks.push_back(std::move(f));
        return;
      }
    }
    f();
  }

 private:
  friend class CancellationTokenSource;
  struct State {
    std::atomic<bool> canceled{false};
    std::mutex m;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<State> s_;
};

class CancellationTokenSource {
 public:
  CancellationTokenSource() : s_(std::make_shared<CancellationToken::State>()) {}
  CancellationToken Token() const {
    CancellationToken t;
    t.s_ = s_;
    return t;
  }
  void Cancel() {
    std::vector<std::function<void()>> cbs;
    {
      std::lock_guard<std::mutex> g(s_->m);
      if (s_->canceled.exchange(true)) return;
      cbs.swap(s_->callbacks);
    }
    for (auto& f : cbs) f();
  }
  bool IsCanceled() const { return s_->canceled.load(); }

 private:
  std::shared_ptr<CancellationToken::State> s_;
};

template <class T>
class Task;

namespace detail {

template <class T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct TaskState {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<StoredValue<T>> value;
  std::exception_ptr error;
  std::vector<std::function<void()>> continuations;

  bool Finish(std::optional<StoredValue<T>> v, std::exception_ptr e) {
    std::vector<std::function<void()>> conts;
    {
      std::lock_guard<std::mutex> g(m);
      if (done) return false;
      value = std::move(v);
      error = e;
      done = true;
      conts.swap(continuations);
    }
    cv.notify_all();
    for (auto& c : conts) c();
    return true;
  }
  bool SetValue(StoredValue<T> v) { return Finish(std::optional<StoredValue<T>>(std::move(v)), nullptr); }
  bool SetError(std::exception_ptr e) { return Finish(std::nullopt, e); }
  void OnDone(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!done) {
        continuations.push_back(std::move(f));
        return;
      }
    }
    f();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return done; });
  }
  template <class Rep, class Per>
  bool WaitFor(std::chrono::duration<Rep, Per> d) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, d, [&] { return done; });
  }
};

template <class X>
struct IsTask : std::false_type {};
template <class X>
struct IsTask<Task<X>> : std::true_type {
  using Inner = X;
};

template <class R0>
struct Unwrap {
  using type = R0;
};
template <class X>
struct Unwrap<Task<X>> {
  using type = X;
};

// The continuation's result: F(Task<T>), F(T) or F() for T = void.
template <class T, class F>
constexpr bool TakesTask = std::is_invocable_v<F, Task<T>>;

template <class T, class F, bool ByTask = TakesTask<T, F>, bool IsVoid = std::is_void_v<T>>
struct ContResult;
template <class T, class F, bool IsVoid>
struct ContResult<T, F, true, IsVoid> {
  using type = std::invoke_result_t<F, Task<T>>;
};
template <class T, class F>
struct ContResult<T, F, false, false> {
  using type = std::invoke_result_t<F, T>;
};
template <class T, class F>
struct ContResult<T, F, false, true> {
  using type = std::invoke_result_t<F>;
};

// Work posted once: runs it, or, when the work is dropped without running, the
// fallback (from whichever thread drops the last copy).
class RunOrCancel {
 public:
  RunOrCancel(std::function<void()> run, std::function<void()> dropped)
      : run_(std::move(run)), dropped_(std::move(dropped)) {}
  ~RunOrCancel() {
    if (ran_ || !dropped_) return;
    try {
      dropped_();
    } catch (...) {
      // A destructor lets nothing escape; the dropped work had nobody to tell.
    }
  }
  RunOrCancel(const RunOrCancel&) = delete;
  RunOrCancel& operator=(const RunOrCancel&) = delete;
  void Run() {
    ran_ = true;
    run_();
  }

 private:
  std::function<void()> run_, dropped_;
  bool ran_ = false;
};

template <class R>
void ForwardInto(const std::shared_ptr<TaskState<R>>& from, const std::shared_ptr<TaskState<R>>& to) {
  from->OnDone([from, to] {
    if (from->error)
      to->SetError(from->error);
    else if constexpr (std::is_copy_constructible_v<StoredValue<R>>)
      to->SetValue(*from->value);  // the inner task may be shared: leave its value in place
    else
      to->SetValue(std::move(*from->value));
  });
}

// Runs f and stores what it gives (a value, nothing, or an inner task's result) in next.
template <class R, class Call>
void StoreResult(const std::shared_ptr<TaskState<typename Unwrap<R>::type>>& next, Call&& call) {
  try {
    if constexpr (IsTask<R>::value) {
      R inner = call();
      if (!inner.Valid()) {
        next->SetError(std::make_exception_ptr(std::logic_error("continuation returned an empty task")));
        return;
      }
      ForwardInto(inner.StatePtr(), next);
    } else if constexpr (std::is_void_v<R>) {
      call();
      next->SetValue(std::monostate{});
    } else {
      next->SetValue(call());
    }
  } catch (...) {
    next->SetError(std::current_exception());
  }
}

}  // namespace detail

template <class T>
class Task {
 public:
  using value_type = T;
  using State = detail::TaskState<T>;

  Task() = default;
  explicit Task(std::shared_ptr<State> s) : s_(std::move(s)) {}

  bool Valid() const { return s_ != nullptr; }
  bool IsDone() const {
    std::lock_guard<std::mutex> g(s_->m);
    return s_->done;
  }
  void Wait() const { s_->Wait(); }
  template <class Rep, class Per>
  bool WaitFor(std::chrono::duration<Rep, Per> d) const {
    return s_->WaitFor(d);
  }
  // Waits, then returns the value or rethrows the task's exception.
  T Get() const {
    s_->Wait();
    if (s_->error) std::rethrow_exception(s_->error);
    if constexpr (!std::is_void_v<T>) return *s_->value;
  }
  bool HasError() const {
    std::lock_guard<std::mutex> g(s_->m);
    return s_->done && s_->error;
  }
  std::exception_ptr Error() const {
    std::lock_guard<std::mutex> g(s_->m);
    return s_->error;
  }

  // Continuation on an executor (nullptr: inline, on the thread that completes the task).
  // The executor is held weakly: when it is gone by the time the task completes
  // (its view or tool closed), the continuation never runs and the task Then
  // returned ends canceled, so nothing waits on it forever. The same holds for a
  // continuation left in the queue of a dispatcher that goes.
  template <class F>
  auto Then(IExecutor* executor, F f) const {
    if (!executor) return Chain(nullptr, std::move(f));
    const ExecutorRef target = executor->Weak();
    return Chain(&target, std::move(f));
  }
  template <class F>
  auto Then(IExecutor& executor, F f) const {
    return Then(&executor, std::move(f));
  }
  // The same onto a weak handle (work on another thread that holds only the handle).
  template <class F>
  auto Then(const ExecutorRef& target, F f) const {
    return Chain(&target, std::move(f));
  }
  template <class F>
  auto Then(F f) const {
    return Chain(nullptr, std::move(f));
  }

  const std::shared_ptr<State>& StatePtr() const { return s_; }

 private:
  template <class F>
  auto Chain(const ExecutorRef* target, F f) const {
    using R0 = typename detail::ContResult<T, F>::type;
    using R = typename detail::Unwrap<R0>::type;
    auto next = std::make_shared<detail::TaskState<R>>();
    auto self = s_;
    auto fn = std::make_shared<F>(std::move(f));
    std::function<void()> run = [self, next, fn] {
      if constexpr (detail::TakesTask<T, F>) {
        detail::StoreResult<R0>(next, [&]() -> R0 { return (*fn)(Task<T>(self)); });
      } else {
        if (self->error) {
          next->SetError(self->error);
          return;
        }
        if constexpr (std::is_void_v<T>) {
          detail::StoreResult<R0>(next, [&]() -> R0 { return (*fn)(); });
        } else {
          detail::StoreResult<R0>(next, [&]() -> R0 { return (*fn)(*self->value); });
        }
      }
    };
    if (!target) {
      s_->OnDone(std::move(run));
      return Task<R>(next);
    }
    s_->OnDone([target = *target, run, next] {
      auto once = std::make_shared<detail::RunOrCancel>(run, [next] {
        next->SetError(std::make_exception_ptr(TaskCanceledError()));
      });
      target.Post([once] { once->Run(); });
    });
    return Task<R>(next);
  }

  std::shared_ptr<State> s_;
};

// Completes a task by hand (from any thread, once; later calls return false).
template <class T>
class TaskCompletionSource {
 public:
  TaskCompletionSource() : s_(std::make_shared<detail::TaskState<T>>()) {}
  Task<T> GetTask() const { return Task<T>(s_); }
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool SetResult(U v) const {
    return s_->SetValue(std::move(v));
  }
  template <class U = T>
    requires(std::is_void_v<U>)
  bool SetResult() const {
    return s_->SetValue(std::monostate{});
  }
  bool SetException(std::exception_ptr e) const { return s_->SetError(e); }
  bool SetCanceled() const { return s_->SetError(std::make_exception_ptr(TaskCanceledError())); }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

template <class T>
Task<std::decay_t<T>> TaskFromResult(T&& v) {
  TaskCompletionSource<std::decay_t<T>> tcs;
  tcs.SetResult(std::forward<T>(v));
  return tcs.GetTask();
}
inline Task<void> TaskFromResult() {
  TaskCompletionSource<void> tcs;
  tcs.SetResult();
  return tcs.GetTask();
}
template <class T>
Task<T> TaskFromException(std::exception_ptr e) {
  TaskCompletionSource<T> tcs;
  tcs.SetException(e);
  return tcs.GetTask();
}

// Runs f on the thread pool; the task completes with what f returns (an inner task is unwrapped).
template <class F>
auto RunTask(F f, WorkItemPriority priority = WorkItemPriority::Normal, ThreadPool* pool = nullptr) {
  using R0 = std::invoke_result_t<F>;
  using R = typename detail::Unwrap<R0>::type;
  auto next = std::make_shared<detail::TaskState<R>>();
  auto fn = std::make_shared<F>(std::move(f));
  // Work the pool drops (shut down, or drained past its time) ends the task canceled.
  (pool ? *pool : ThreadPool::Default())
      .RunAsync([next, fn] { detail::StoreResult<R0>(next, [&]() -> R0 { return (*fn)(); }); }, priority,
                [next] { next->SetError(std::make_exception_ptr(TaskCanceledError())); });
  return Task<R>(next);
}

// Completes when every task has completed: with all values in order, or with the
// exception of the first failed task (by position) once all are done.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::vector<T>> WhenAll(std::vector<Task<T>> tasks) {
  TaskCompletionSource<std::vector<T>> tcs;
  if (tasks.empty()) {
    tcs.SetResult(std::vector<T>{});
    return tcs.GetTask();
  }
  auto left = std::make_shared<std::atomic<std::size_t>>(tasks.size());
  auto all = std::make_shared<std::vector<Task<T>>>(tasks);
  for (auto& t : tasks) {
    t.StatePtr()->OnDone([left, all, tcs] {
      if (--*left != 0) return;
      std::vector<T> values;
      values.reserve(all->size());
      for (auto& x : *all) {
        if (auto e = x.Error()) {
          tcs.SetException(e);
          return;
        }
        values.push_back(x.Get());
      }
      tcs.SetResult(std::move(values));
    });
  }
  return tcs.GetTask();
}

inline Task<void> WhenAll(std::vector<Task<void>> tasks) {
  TaskCompletionSource<void> tcs;
  if (tasks.empty()) {
    tcs.SetResult();
    return tcs.GetTask();
  }
  auto left = std::make_shared<std::atomic<std::size_t>>(tasks.size());
  auto all = std::make_shared<std::vector<Task<void>>>(tasks);
  for (auto& t : tasks) {
    t.StatePtr()->OnDone([left, all, tcs] {
      if (--*left != 0) return;
      for (auto& x : *all) {
        if (auto e = x.Error()) {
          tcs.SetException(e);
          return;
        }
      }
      tcs.SetResult();
    });
  }
  return tcs.GetTask();
}

}  // namespace vp
