#include "platform/core/dispatcher.h"

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

#include "platform/core/trace.h"

namespace vp {

namespace {

thread_local Dispatcher* t_current = nullptr;

// Live dispatchers, so that ForCurrentThread never hands out a destroyed one.
std::mutex& LiveMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::set<const Dispatcher*>& Live() {
  static auto* s = new std::set<const Dispatcher*>;
  return *s;
}

// How long a pump sleeps at most between looks at a virtual clock (which cannot wake it).
constexpr Duration kVirtualPoll = std::chrono::milliseconds(1);

}  // namespace

IExecutor::IExecutor() : life_(std::make_shared<detail::ExecutorLife>()) { life_->target = this; }

IExecutor::IExecutor(const IExecutor&) : IExecutor() {}

IExecutor::~IExecutor() { Retire(); }

void IExecutor::Retire() {
  std::lock_guard<std::recursive_mutex> g(life_->m);
  life_->target = nullptr;
}

bool ExecutorRef::Post(std::function<void()> work) const {
  if (!life_ || !work) return false;
  std::lock_guard<std::recursive_mutex> g(life_->m);
  if (!life_->target) return false;
  life_->target->Post(std::move(work));
  return true;
}

bool ExecutorRef::Alive() const {
  if (!life_) return false;
  std::lock_guard<std::recursive_mutex> g(life_->m);
  return life_->target != nullptr;
}

bool DispatcherRef::RunAsync(DispatchPriority priority, std::function<void()> work) const {
  if (!life_ || !work) return false;
  std::lock_guard<std::recursive_mutex> g(life_->m);
  if (!life_->target) return false;
  // Made by a Dispatcher only, so its target is one.
  static_cast<Dispatcher*>(life_->target)->RunAsync(priority, std::move(work));
  return true;
}

Dispatcher::Dispatcher(IClock* clock) : clock_(clock ? clock : &DefaultClock()), owner_(std::this_thread::get_id()) {
  std::lock_guard<std::mutex> g(LiveMutex());
  Live().insert(this);
}

Dispatcher::~Dispatcher() {
  Retire();  // no handle posts into a queue that is going
  {
    std::lock_guard<std::mutex> g(LiveMutex());
    Live().erase(this);
  }
  if (t_current == this) t_current = nullptr;
  std::lock_guard<std::mutex> g(m_);
  for (auto& [timer, due] : timers_) timer->enabled_ = false;
  timers_.clear();
}

void Dispatcher::RunAsync(DispatchPriority priority, std::function<void()> work) {
  if (!work) return;
  int p = static_cast<int>(priority);
  if (p < 0 || p > 3) p = static_cast<int>(DispatchPriority::Normal);
  std::function<void()> wake;
  {
    // Notified under the lock: the pump may destroy the dispatcher as soon as it sees the item.
    std::lock_guard<std::mutex> g(m_);
    queues_[p].push_back(Item{priority, seq_++, std::move(work)});
    cv_.notify_all();
    wake = wake_;
  }
  // A copy, called without the lock: the handler touches no dispatcher.
  if (wake) wake();
}

void Dispatcher::SetWakeHandler(std::function<void()> wake) {
  std::lock_guard<std::mutex> g(m_);
  wake_ = std::move(wake);
}

bool Dispatcher::HasThreadAccess() const { return owner_.load() == std::this_thread::get_id(); }

void Dispatcher::BindToCurrentThread() {
  owner_.store(std::this_thread::get_id());
  t_current = this;
}

std::thread::id Dispatcher::OwnerThread() const { return owner_.load(); }

Dispatcher* Dispatcher::ForCurrentThread() {
  Dispatcher* d = t_current;
  if (!d) return nullptr;
  std::lock_guard<std::mutex> g(LiveMutex());
  if (!Live().count(d) || d->owner_.load() != std::this_thread::get_id()) return nullptr;
  return d;
}

void Dispatcher::RunItem(std::function<void()>& work) { RunTracingThrows("Dispatcher: work item", work); }

// Fires the timers that are due (each at most once per call, earliest first, at
// most maxCount of them). Returns how many fired.
std::size_t Dispatcher::FireDueTimers(std::size_t maxCount) {
  Duration now = clock_->Now();
  std::vector<std::pair<DispatcherTimer*, Duration>> due;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& [t, when] : timers_)
      if (when <= now) due.emplace_back(t, when);
  }
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.second < b.second; });
  std::size_t fired = 0;
  for (auto& [t, when] : due) {
    if (fired >= maxCount) break;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it = timers_.find(t);
      // Stopped, restarted or destroyed by an earlier handler: skip it.
      if (it == timers_.end() || it->second != when) continue;
      Duration interval = t->interval_;
      Duration next = when + interval;
      if (next <= now) next = now + interval;  // fell behind by an interval or more
      it->second = next;
    }
    ++fired;
    DispatcherTimer* timer = t;  // clang does not capture a structured binding
    RunTracingThrows("DispatcherTimer: Tick handler", [timer] { timer->Tick(); });
  }
  return fired;
}

bool Dispatcher::RunDueTimers(bool onlyOne) { return FireDueTimers(onlyOne ? 1 : SIZE_MAX) > 0; }

std::size_t Dispatcher::ProcessPending() {
  std::size_t ran = FireDueTimers(SIZE_MAX);
  std::uint64_t limit;
  {
    std::lock_guard<std::mutex> g(m_);
    limit = seq_;
  }
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> g(m_);
      for (int p = 3; p >= 0; --p) {
        if (!queues_[p].empty() && queues_[p].front().seq < limit) {
          work = std::move(queues_[p].front().work);
          queues_[p].pop_front();
          break;
        }
      }
    }
    if (!work) break;
    RunItem(work);
    ++ran;
  }
  return ran;
}

bool Dispatcher::ProcessOne() {
  if (RunDueTimers(true)) return true;
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> g(m_);
    for (int p = 3; p >= 0; --p) {
      if (!queues_[p].empty()) {
        work = std::move(queues_[p].front().work);
        queues_[p].pop_front();
        break;
      }
    }
  }
  if (!work) return false;
  RunItem(work);
  return true;
}

void Dispatcher::Run() {
  while (!stop_.load()) {
    ProcessPending();
    if (stop_.load()) break;
    WaitForWork(std::chrono::hours(1));
  }
}

void Dispatcher::Stop() {
  std::lock_guard<std::mutex> g(m_);
  stop_.store(true);
  cv_.notify_all();
}

bool Dispatcher::Stopped() const { return stop_.load(); }

bool Dispatcher::WaitForWork(Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + std::min<Duration>(timeout, std::chrono::hours(24 * 365));
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    bool queued = false;
    for (auto& q : queues_) queued = queued || !q.empty();
    if (queued || stop_.load()) return queued;
    Duration next = Duration::max();
    for (auto& [t, when] : timers_) next = std::min(next, when);
    Duration now = clock_->Now();
    if (next <= now) return true;
    auto sysNow = std::chrono::steady_clock::now();
    if (sysNow >= deadline) return false;
    Duration wait = std::chrono::duration_cast<Duration>(deadline - sysNow);
    if (next != Duration::max()) {
      // A system clock's time is real time; a virtual one can move at any moment, so look again soon.
      wait = std::min(wait, clock_->IsVirtual() ? kVirtualPoll : next - now);
    }
    cv_.wait_for(l, wait);
  }
}

Duration Dispatcher::NextTimerDue() const {
  std::lock_guard<std::mutex> g(m_);
  Duration next = Duration::max();
  for (auto& [t, when] : timers_) next = std::min(next, when);
  return next;
}

Duration Dispatcher::TimeToNextWork() const {
  std::lock_guard<std::mutex> g(m_);
  for (auto& q : queues_)
    if (!q.empty()) return Duration::zero();
  Duration next = Duration::max();
  for (auto& [t, when] : timers_) next = std::min(next, when);
  if (next == Duration::max()) return next;
  const Duration now = clock_->Now();
  if (next <= now) return Duration::zero();
  return clock_->IsVirtual() ? std::min(next - now, kVirtualPoll) : next - now;
}

Duration Dispatcher::TimeToNextWorkOfThread(std::thread::id owner) {
  std::lock_guard<std::mutex> g(LiveMutex());
  Duration next = Duration::max();
  for (const Dispatcher* d : Live())
    if (d->owner_.load() == owner) next = std::min(next, d->TimeToNextWork());
  return next;
}

std::size_t Dispatcher::QueuedCount() const {
  std::lock_guard<std::mutex> g(m_);
  std::size_t n = 0;
  for (auto& q : queues_) n += q.size();
  return n;
}

void Dispatcher::AddTimer(DispatcherTimer* t) {
  std::lock_guard<std::mutex> g(m_);
  timers_[t] = clock_->Now() + t->interval_;
  cv_.notify_all();
}

void Dispatcher::RemoveTimer(DispatcherTimer* t) {
  std::lock_guard<std::mutex> g(m_);
  timers_.erase(t);
}

DispatcherTimer::DispatcherTimer(Dispatcher& dispatcher) : d_(dispatcher) {}

DispatcherTimer::~DispatcherTimer() { d_.RemoveTimer(this); }

// A running timer restarts with the new interval: its next tick is due one new interval from now.
void DispatcherTimer::SetInterval(Duration interval) {
  if (interval < Duration::zero()) interval = Duration::zero();
  interval_ = interval;
  if (enabled_) d_.AddTimer(this);
}

// An interval of zero makes the timer tick once on every pump of the dispatcher.
void DispatcherTimer::Start() {
  enabled_ = true;
  d_.AddTimer(this);
}

void DispatcherTimer::Stop() {
  enabled_ = false;
  d_.RemoveTimer(this);
}

}  // namespace vp
