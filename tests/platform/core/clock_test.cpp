/*
 * Checks a clock that moves by hand, including how it wakes sleeping threads, then the swapping of
 * the default clock and the order of system time readings.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/clock.h"

namespace vp {
namespace {

using std::chrono::milliseconds;

TEST(Clock, VirtualClockMovesOnlyByHand) {
  VirtualClock c;
  EXPECT_EQ(c.Now(), Duration::zero());
  c.Advance(milliseconds(5));
  EXPECT_EQ(c.Now(), milliseconds(5));
  c.Set(milliseconds(100));
  EXPECT_EQ(c.Now(), milliseconds(100));
  EXPECT_TRUE(c.IsVirtual());
  c.SleepFor(Duration::zero());  // returns at once
}

TEST(Clock, AdvanceWakesOnlySleepersWhoseTimeCame) {
  VirtualClock c;
  std::atomic<int> woke{0};
  // Each thread sets its own bit, so the value tells who woke: 1 after the first step, 3 after
  // both.
  std::thread a([&] { c.SleepFor(milliseconds(10)); woke |= 1; });
  std::thread b([&] { c.SleepFor(milliseconds(30)); woke |= 2; });
  while (c.Sleepers() < 2) std::this_thread::yield();
  c.Advance(milliseconds(10));
  a.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(c.Sleepers(), 1);
  // Brings the clock to 30 ms, when the second sleeper is due.
  c.Advance(milliseconds(20));
  b.join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_EQ(c.Sleepers(), 0);
}

TEST(Clock, DefaultClockCanBeSwapped) {
  EXPECT_FALSE(DefaultClock().IsVirtual());
  VirtualClock v;
  SetDefaultClock(&v);
  EXPECT_EQ(&DefaultClock(), &v);
  // Null brings back the built-in clock; this must happen before v is destroyed, since the default
  // refers to it.
  SetDefaultClock(nullptr);
  EXPECT_FALSE(DefaultClock().IsVirtual());
}

TEST(Clock, SystemTimeIsMonotonic) {
  SystemClock s;
  Duration a = s.Now();
  Duration b = s.Now();
  EXPECT_LE(a, b);
  std::uint32_t t0 = TickCountMs();
  double h0 = HiResSeconds();
  EXPECT_LE(t0, TickCountMs());
  EXPECT_LE(h0, HiResSeconds());
  EXPECT_GT(h0, 0.0);
}

}  // namespace
}  // namespace vp
