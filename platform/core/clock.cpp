/*
 * Supplies time to the program from the steady clock, or from a virtual clock that moves only when
 * told to. Sleepers on the virtual clock wait on a condition variable that Advance and Set signal
 * after changing the time. DefaultClock returns the installed clock or, without one, the system
 * clock.
 */
#include "platform/core/clock.h"

#include <atomic>
#include <thread>

namespace vp {

namespace {

std::chrono::steady_clock::time_point StartTime() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}
// Fixes the start time while the process loads.
[[maybe_unused]] const bool kStartFixed = (StartTime(), true);

// Not owned: an installed clock must outlive its use, and null selects the system clock.
std::atomic<IClock*> g_clock{nullptr};

}  // namespace

Duration SystemClock::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::SleepFor(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

Duration VirtualClock::Now() const {
  std::lock_guard<std::mutex> g(m_);
  return now_;
}

void VirtualClock::SleepFor(Duration d) {
  std::unique_lock<std::mutex> l(m_);
  if (d <= Duration::zero()) return;
  // Saturate instead of overflowing for "forever".
  Duration target = (now_ > Duration::max() - d) ? Duration::max() : now_ + d;
  ++sleepers_;
  cv_.notify_all();  // lets a test that waits for Sleepers() see the new sleeper
  // The target is an absolute time, so several small advances add up, and spurious wake-ups simply
  // wait again.
  cv_.wait(l, [&] { return now_ >= target; });
  --sleepers_;
  cv_.notify_all();
}

void VirtualClock::Advance(Duration d) {
  std::lock_guard<std::mutex> g(m_);
  // Negative steps are ignored; only Set can move time back.
  if (d > Duration::zero()) now_ += d;
  cv_.notify_all();
}

void VirtualClock::Set(Duration t) {
  std::lock_guard<std::mutex> g(m_);
  now_ = t;
  cv_.notify_all();
}

int VirtualClock::Sleepers() const {
  std::lock_guard<std::mutex> g(m_);
  return sleepers_;
}

IClock& DefaultClock() {
  static SystemClock system;
  IClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : system;
}

void SetDefaultClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

std::uint32_t TickCountMs() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - StartTime());
  // Wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

double HiResSeconds() {
  std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  // Splitting off whole seconds keeps large nanosecond counts from being rounded on conversion to
  // double.
  std::int64_t whole = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  return static_cast<double>(whole) + static_cast<double>(frac) / 1e9;
}

}  // namespace vp
