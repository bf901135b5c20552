// Time sources. Timers, storyboards and paced loops read time through IClock so
// that tests can swap in a virtual clock and advance it by hand.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vp {

using Duration = std::chrono::nanoseconds;
using Millis = std::chrono::milliseconds;

class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic time since an arbitrary origin.
  virtual Duration Now() const = 0;
  // Blocks the calling thread for d of this clock's time (a virtual clock waits
  // until a test has advanced it that far).
  virtual void SleepFor(Duration d) = 0;
  virtual bool IsVirtual() const { return false; }
};

class SystemClock final : public IClock {
 public:
  Duration Now() const override;
  void SleepFor(Duration d) override;
};

// A clock that moves only when Advance is called.
class VirtualClock final : public IClock {
 public:
  Duration Now() const override;
  void SleepFor(Duration d) override;
  bool IsVirtual() const override { return true; }
  void Advance(Duration d);
  void Set(Duration t);
  // Threads blocked in SleepFor on this clock.
  int Sleepers() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  Duration now_{0};
  int sleepers_ = 0;
};

// The process-wide clock (system by default). Tests may install a virtual one;
// the caller keeps it alive while it is installed. Passing nullptr restores the system clock.
IClock& DefaultClock();
void SetDefaultClock(IClock* clock);

// Milliseconds since start-up, as the platform's tick count (wraps at 2^32).
std::uint32_t TickCountMs();
// High-resolution seconds of the system clock (64-bit arithmetic).
double HiResSeconds();

}  // namespace vp
