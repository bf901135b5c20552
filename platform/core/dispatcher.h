// The UI-thread dispatcher of one view and the timers that tick on it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/runtime.h"

namespace vp {

enum class DispatchPriority { Idle = 0, Low = 1, Normal = 2, High = 3 };

class IExecutor;
namespace detail {
// What an executor's weak handles share: the executor while it lives, null after.
struct ExecutorLife {
  std::recursive_mutex m;  // held while posting through a handle (the work may post again)
  IExecutor* target = nullptr;
};
}  // namespace detail

// A weak handle on an executor, for work that may finish after the executor's
// owner is gone (a thumbnail decoded, a folder listed, a download, a picker's
// answer): posting through it reaches the executor while it lives and drops the
// work (returning false) once it is gone. Copyable, any thread.
class ExecutorRef {
 public:
  ExecutorRef() = default;  // no executor: every post is dropped
  bool Post(std::function<void()> work) const;
  bool Alive() const;

 protected:
  friend class IExecutor;
  explicit ExecutorRef(std::shared_ptr<detail::ExecutorLife> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::ExecutorLife> life_;
};

// Something that runs posted work, later, on its own thread(s).
class IExecutor {
 public:
  IExecutor();
  IExecutor(const IExecutor&);  // a copy is an executor of its own, with its own handles
  IExecutor& operator=(const IExecutor&) { return *this; }
  virtual ~IExecutor();
  virtual void Post(std::function<void()> work) = 0;

  // A handle that posts here while this executor lives.
  ExecutorRef Weak() const { return ExecutorRef(life_); }

 protected:
  // Ends the life the handles see: waits for a post through a handle that is
  // under way, and from then on they drop their work. An executor whose members
  // go before the base class calls it first in its destructor.
  void Retire();
  const std::shared_ptr<detail::ExecutorLife>& Life() const { return life_; }

 private:
  std::shared_ptr<detail::ExecutorLife> life_;
};

// The weak handle of a Dispatcher, with its priorities.
class DispatcherRef : public ExecutorRef {
 public:
  DispatcherRef() = default;
  bool RunAsync(DispatchPriority priority, std::function<void()> work) const;
  bool RunAsync(std::function<void()> work) const { return RunAsync(DispatchPriority::Normal, std::move(work)); }

 private:
  friend class Dispatcher;
  explicit DispatcherRef(std::shared_ptr<detail::ExecutorLife> life) : ExecutorRef(std::move(life)) {}
};

class DispatcherTimer;

// A queue of work for one thread. Work runs highest priority first, FIFO within
// a priority. RunAsync may be called from any thread; the work runs on the thread
// that pumps the dispatcher (ProcessPending / Run), which is its owner thread.
class Dispatcher : public IExecutor {
 public:
  // The creating thread owns the dispatcher until BindToCurrentThread moves it.
  explicit Dispatcher(IClock* clock = nullptr);
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void RunAsync(DispatchPriority priority, std::function<void()> work);
  void RunAsync(std::function<void()> work) { RunAsync(DispatchPriority::Normal, std::move(work)); }
  void Post(std::function<void()> work) override { RunAsync(DispatchPriority::Normal, std::move(work)); }

  // A handle for work on other threads that may outlive this dispatcher.
  DispatcherRef Weak() const { return DispatcherRef(Life()); }

  bool HasThreadAccess() const;
  void BindToCurrentThread();
  std::thread::id OwnerThread() const;

  // Runs the timers that are due and then every work item queued at the time of
  // the call (items posted meanwhile wait for the next call). Returns how many ran.
  // An exception thrown by a work item is caught, traced, and does not stop the rest.
  std::size_t ProcessPending();
  // Runs at most one queued item (or due timer); false when there was none.
  bool ProcessOne();
  // Pumps until Stop() is called (from any thread); sleeps while idle until work
  // arrives or the next timer is due.
  void Run();
  void Stop();
  bool Stopped() const;
  // Blocks up to timeout (system time) for work or a due timer; true when some is ready.
  bool WaitForWork(Duration timeout);
  // The earliest due time of a running timer on this dispatcher's clock, or Duration::max().
  Duration NextTimerDue() const;
  std::size_t QueuedCount() const;
  // How long until this dispatcher has something to run: zero when work is
  // queued or a timer is due, Duration::max() when nothing is queued and no
  // timer runs. (Real time; on a virtual clock a due time can come at any
  // moment, so a running timer there answers at most 1 ms.)
  Duration TimeToNextWork() const;
  // The same over every live dispatcher that the given thread owns: a loop that
  // pumps several dispatchers sleeps this long at most.
  static Duration TimeToNextWorkOfThread(std::thread::id owner);

  // Called after work was queued (from the posting thread, outside the
  // dispatcher's lock), so that a pump that sleeps somewhere else than in
  // WaitForWork (an event loop) wakes for it. Set it before other threads post.
  void SetWakeHandler(std::function<void()> wake);

  IClock& Clock() const { return *clock_; }

  // The dispatcher of the calling thread's view (set by BindToCurrentThread), or nullptr.
  static Dispatcher* ForCurrentThread();

 private:
  friend class DispatcherTimer;
  struct Item {
    DispatchPriority priority;
    std::uint64_t seq;
    std::function<void()> work;
  };
  void AddTimer(DispatcherTimer* t);
  void RemoveTimer(DispatcherTimer* t);
  bool RunDueTimers(bool onlyOne);
  std::size_t FireDueTimers(std::size_t maxCount);
  void RunItem(std::function<void()>& work);

  IClock* clock_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> queues_[4];
  std::uint64_t seq_ = 0;
  std::atomic<std::thread::id> owner_;
  std::atomic<bool> stop_{false};
  std::map<DispatcherTimer*, Duration> timers_;  // timer -> due time
  std::function<void()> wake_;
};

// A periodic timer that raises Tick on its dispatcher's thread.
// When the dispatcher is pumped late, a timer fires once and its next tick is
// due one interval after the tick it fired for, or one interval from now when it
// fell more than one interval behind. An interval of zero ticks once on every
// pump (every ProcessPending, and every turn of Run). Each due timer fires at most
// once per ProcessPending. A Tick handler may Stop or Start any timer (a timer it
// stops before that timer's turn does not fire), but must not destroy the timer
// that is ticking. Timers are used from the dispatcher's thread.
class DispatcherTimer {
 public:
  explicit DispatcherTimer(Dispatcher& dispatcher);
  ~DispatcherTimer();
  DispatcherTimer(const DispatcherTimer&) = delete;
  DispatcherTimer& operator=(const DispatcherTimer&) = delete;

  // On a running timer the new interval applies at once: the next tick is due one new interval from now.
  void SetInterval(Duration interval);
  Duration Interval() const { return interval_; }
  void Start();  // (re)starts: the first tick is due one interval from now
  void Stop();
  bool IsEnabled() const { return enabled_; }

  Event<> Tick;

 private:
  friend class Dispatcher;
  Dispatcher& d_;
  Duration interval_{0};
  bool enabled_ = false;
};

// The weak handle of a dispatcher that may be null (an empty handle then).
inline DispatcherRef WeakDispatcher(const Dispatcher* d) { return d ? d->Weak() : DispatcherRef(); }

}  // namespace vp
