// The process thread pool with work-item priorities and pool timers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"

namespace vp {

enum class WorkItemPriority { Low = 0, Normal = 1, High = 2 };

// Handle of a queued or running work item; Cancel keeps it from starting.
class WorkItemHandle {
 public:
  WorkItemHandle() = default;
  void Cancel();
  bool Started() const;
  bool Finished() const;
  // Blocks until the item finished or was cancelled before it started.
  void Wait() const;

 private:
  friend class ThreadPool;
  struct State;
  std::shared_ptr<State> s_;
};

class ThreadPool : public IExecutor {
 public:
  // threads == 0: hardware concurrency, at least 4 (long-running items such as
  // the render loop hold a thread each).
  explicit ThreadPool(unsigned threads = 0);
  ~ThreadPool() override;  // finishes running items, drops queued ones

  // Higher priority first, FIFO within a priority. An exception escaping the work
  // is caught and traced. onCanceled runs (once, on the canceling thread) when the
  // item is dropped before it starts: canceled, drained past its time, or the pool is going.
  WorkItemHandle RunAsync(std::function<void()> work, WorkItemPriority priority = WorkItemPriority::Normal,
                          std::function<void()> onCanceled = {});
  void Post(std::function<void()> work) override { RunAsync(std::move(work)); }
  unsigned ThreadCount() const;

  // For a program's or a tool's shutdown, before the dispatchers and controls
  // the work reports to go: waits until no item is queued or running (work
  // queued meanwhile counts too), at most `timeout`; then drops what is still
  // queued. True when the pool went idle in time. Called from a pool thread, it
  // does not wait for its own item. Long-running items (a render loop) are
  // stopped by their owners first.
  bool Drain(Duration timeout);
  // Items queued or running now.
  std::size_t Pending() const;

  static ThreadPool& Default();

 private:
  void Worker();
  struct Item {
    std::function<void()> work;
    std::shared_ptr<WorkItemHandle::State> state;
  };
  void DropQueued();
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable idleCv_;  // a worker finished an item
  std::deque<Item> queues_[3];
  std::vector<std::thread> threads_;
  std::size_t running_ = 0;
  bool stop_ = false;
};

// Drains a pool when the scope ends. Declared after the dispatchers and controls
// that the pool's work reports to, it runs before they go (every return path).
class ThreadPoolDrain {
 public:
  explicit ThreadPoolDrain(Duration timeout = std::chrono::seconds(5), ThreadPool* pool = nullptr)
      : pool_(pool ? pool : &ThreadPool::Default()), timeout_(timeout) {}
  ~ThreadPoolDrain() { pool_->Drain(timeout_); }
  ThreadPoolDrain(const ThreadPoolDrain&) = delete;
  ThreadPoolDrain& operator=(const ThreadPoolDrain&) = delete;

 private:
  ThreadPool* pool_;
  Duration timeout_;
};

// A one-shot or periodic timer whose handler runs on the thread pool, timed by a clock.
class ThreadPoolTimer {
 public:
  static std::shared_ptr<ThreadPoolTimer> CreateTimer(std::function<void()> handler, Duration delay,
                                                      IClock* clock = nullptr);
  static std::shared_ptr<ThreadPoolTimer> CreatePeriodicTimer(std::function<void()> handler, Duration period,
                                                              IClock* clock = nullptr);
  ~ThreadPoolTimer();
  void Cancel();  // no handler starts after Cancel returns

 private:
  ThreadPoolTimer() = default;
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace vp
