/*
 * Runs queued work on a fixed set of threads and hands timer ticks to the default pool. RunAsync
 * puts an item in one of three priority queues, Worker takes it out and runs it, and a State
 * shared with the caller's handle records how it went. m_ guards the queues, the running count and
 * stop_; each State has its own mutex, and the pool never holds both at once.
 */
#include "platform/core/threadpool.h"

#include <algorithm>
#include <exception>

#include "platform/core/trace.h"

namespace vp {

// started and canceled exclude each other, as both are decided under m. finished is set for either
// outcome, so Wait needs just one flag.
struct WorkItemHandle::State {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool finished = false;
  bool canceled = false;
  std::function<void()> onCanceled;
};

namespace {
// The pool whose worker the calling thread is, if any.
thread_local const ThreadPool* t_pool = nullptr;
}  // namespace

void WorkItemHandle::Cancel() {
  if (!s_) return;
  std::function<void()> told;
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->started || s_->finished) return;
    s_->canceled = true;
    s_->finished = true;
    // Swapped out so that the handler runs once and without the lock, where it may use this handle
    // again. An item cancelled through its handle stays queued, and counts in Pending, until a
    // worker takes it out.
    told.swap(s_->onCanceled);
    s_->cv.notify_all();
  }
  if (told) RunTracingThrows("ThreadPool: cancel handler", told);
}

bool WorkItemHandle::Started() const {
  if (!s_) return false;
  std::lock_guard<std::mutex> g(s_->m);
  return s_->started;
}

bool WorkItemHandle::Finished() const {
  if (!s_) return true;
  std::lock_guard<std::mutex> g(s_->m);
  return s_->finished;
}

void WorkItemHandle::Wait() const {
  if (!s_) return;
  std::unique_lock<std::mutex> l(s_->m);
  s_->cv.wait(l, [&] { return s_->finished; });
}

ThreadPool::ThreadPool(unsigned threads) {
  // hardware_concurrency may return 0 when the count is unknown; the floor of 4 covers that.
  if (threads == 0) threads = std::max(4u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Worker(); });
}

ThreadPool::~ThreadPool() {
  Retire();  // handles on the pool drop their work from here on
  {
    std::lock_guard<std::mutex> g(m_);
    // Set before the queues are emptied: RunAsync checks it under the same lock, so nothing can be
    // queued after DropQueued.
    stop_ = true;
  }
  cv_.notify_all();
  DropQueued();
  for (auto& t : threads_)
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
}

// Items that never start count as cancelled, so nobody waits on them forever.
void ThreadPool::DropQueued() {
  std::deque<Item> dropped[3];
  {
    std::lock_guard<std::mutex> g(m_);
    // Only the swap happens under m_. Cancel runs the callers' handlers, which may call back into
    // the pool and would deadlock on that lock.
    for (int p = 0; p < 3; ++p) dropped[p].swap(queues_[p]);
  }
  idleCv_.notify_all();
  for (auto& q : dropped)
    for (auto& it : q) {
      WorkItemHandle h;
      h.s_ = it.state;
      h.Cancel();
    }
}

std::size_t ThreadPool::Pending() const {
  std::lock_guard<std::mutex> g(m_);
  return running_ + queues_[0].size() + queues_[1].size() + queues_[2].size();
}

bool ThreadPool::Drain(Duration timeout) {
  const std::size_t own = t_pool == this ? 1 : 0;  // the caller's own item, when it is one of ours
  const auto deadline = std::chrono::steady_clock::now() +
                        std::min<Duration>(std::max<Duration>(timeout, Duration::zero()), std::chrono::hours(24));
  std::size_t running = 0, queued = 0;
  {
    std::unique_lock<std::mutex> l(m_);
    auto idle = [&] {
      // A worker calling Drain while three items run sees two, since its own is counted in
      // running_. The totals of the last check are kept for the trace.
      running = running_ - own;
      queued = queues_[0].size() + queues_[1].size() + queues_[2].size();
      return running == 0 && queued == 0;
    };
    if (idleCv_.wait_until(l, deadline, idle)) return true;
  }
  TraceF("ThreadPool: not idle after draining: %zu items running, %zu queued items dropped", running, queued);
  DropQueued();
  return false;
}

WorkItemHandle ThreadPool::RunAsync(std::function<void()> work, WorkItemPriority priority,
                                    std::function<void()> onCanceled) {
  WorkItemHandle h;
  h.s_ = std::make_shared<WorkItemHandle::State>();
  h.s_->onCanceled = std::move(onCanceled);
  int p = static_cast<int>(priority);
  if (p < 0 || p > 2) p = static_cast<int>(WorkItemPriority::Normal);
  bool dropped = false;
  {
    std::lock_guard<std::mutex> g(m_);
    // Refused work goes through Cancel after the lock is released, so onCanceled runs on the
    // calling thread before RunAsync returns, and the handle reads as finished.
    if (stop_ || !work)
      dropped = true;
    else
      queues_[p].push_back(Item{std::move(work), h.s_});
  }
  if (dropped)
    h.Cancel();
  else
    cv_.notify_one();
  return h;
}

unsigned ThreadPool::ThreadCount() const { return static_cast<unsigned>(threads_.size()); }

void ThreadPool::Worker() {
  t_pool = this;
  // The item taken is counted as running until its captures are gone.
  auto done = [this] {
    {
      std::lock_guard<std::mutex> g(m_);
      --running_;
    }
    idleCv_.notify_all();
  };
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait(l, [&] { return stop_ || !queues_[0].empty() || !queues_[1].empty() || !queues_[2].empty(); });
      if (stop_) return;
      for (int p = 2; p >= 0; --p) {
        if (!queues_[p].empty()) {
          item = std::move(queues_[p].front());
          queues_[p].pop_front();
          break;
        }
      }
      // Counted under the same lock that took it from the queue, so Drain never sees the item as
      // neither queued nor running.
      ++running_;
    }
    {
      std::unique_lock<std::mutex> g(item.state->m);
      if (item.state->canceled) {
        g.unlock();
        item.work = nullptr;
        done();
        continue;
      }
      item.state->started = true;
      item.state->onCanceled = nullptr;
    }
    RunTracingThrows("ThreadPool: work item", item.work);
    item.work = nullptr;  // the work's captures go before waiters wake
    {
      std::lock_guard<std::mutex> g(item.state->m);
      item.state->finished = true;
      item.state->cv.notify_all();
    }
    done();
  }
}

ThreadPool& ThreadPool::Default() {
  static ThreadPool pool;
  return pool;
}

// The timer's own thread waits on the clock and hands each tick to the pool.
struct ThreadPoolTimer::State {
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> handler;
  IClock* clock = nullptr;
  Duration interval{0};
  bool periodic = false;
  bool canceled = false;
  std::thread thread;

  Duration due{0};  // set at creation, so the timer counts from then, not from its thread's start

  void Loop(const std::shared_ptr<State>& self) {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      for (;;) {
        if (canceled) return;
        Duration now = clock->Now();
        if (now >= due) break;
        // A virtual clock cannot wake us: look at it again shortly.
        Duration wait = clock->IsVirtual() ? Duration(std::chrono::milliseconds(1)) : due - now;
        // The wait gives up m, which lets Cancel in. The clock is read again after each wake, so
        // early or spurious wakes do no harm.
        cv.wait_for(l, std::min<Duration>(wait, std::chrono::hours(1)));
      }
      ThreadPool::Default().RunAsync([self] {
        std::function<void()> h;
        {
          std::lock_guard<std::mutex> g(self->m);
          // The timer may have been cancelled while this tick sat in the queue. The handler is
          // copied and called without m, since it may call Cancel, which locks m.
          if (self->canceled) return;
          h = self->handler;
        }
        h();
      });
      if (!periodic) return;
      Duration now = clock->Now();
      due += interval;
      // A timer late by a whole period drops the missed ticks. With a 100 ms period and a tick due
      // at 100, waking at 130 gives 200 next, but waking at 350 gives 450. The next line keeps a
      // zero or negative period from spinning.
      if (due <= now) due = now + interval;
      if (interval <= Duration::zero()) due = now + std::chrono::milliseconds(1);
    }
  }
};


std::shared_ptr<ThreadPoolTimer> ThreadPoolTimer::CreateTimer(std::function<void()> handler, Duration delay,
                                                              IClock* clock) {
  std::shared_ptr<ThreadPoolTimer> t(new ThreadPoolTimer());
  t->s_ = std::make_shared<State>();
  t->s_->handler = std::move(handler);
  t->s_->clock = clock ? clock : &DefaultClock();
  t->s_->interval = delay;
  t->s_->periodic = false;
  auto s = t->s_;
  // Set before the thread starts, because Loop reads it at once. The thread's lambda shares the
  // State and keeps it alive while Loop runs.
  s->due = s->clock->Now() + s->interval;
  s->thread = std::thread([s] { s->Loop(s); });
  return t;
}

std::shared_ptr<ThreadPoolTimer> ThreadPoolTimer::CreatePeriodicTimer(std::function<void()> handler, Duration period,
                                                                      IClock* clock) {
  std::shared_ptr<ThreadPoolTimer> t(new ThreadPoolTimer());
  t->s_ = std::make_shared<State>();
  t->s_->handler = std::move(handler);
  t->s_->clock = clock ? clock : &DefaultClock();
  t->s_->interval = period;
  t->s_->periodic = true;
  auto s = t->s_;
  s->due = s->clock->Now() + s->interval;
  s->thread = std::thread([s] { s->Loop(s); });
  return t;
}

void ThreadPoolTimer::Cancel() {
  if (!s_) return;
  {
    std::lock_guard<std::mutex> g(s_->m);
    s_->canceled = true;
  }
  s_->cv.notify_all();
}

ThreadPoolTimer::~ThreadPoolTimer() {
  // Must come before the join, which would otherwise last for a one-shot's whole delay and, with a
  // periodic timer, forever.
  Cancel();
  if (s_ && s_->thread.joinable()) {
    if (s_->thread.get_id() == std::this_thread::get_id())
      s_->thread.detach();
    else
      s_->thread.join();
  }
}

}  // namespace vp
