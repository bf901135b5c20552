/*
 * Checks that Rand15 stays within 0 to kRandMax, repeats its sequence after the same seed and
 * keeps its range when several threads draw at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/core/random.h"

namespace vp {
namespace {

TEST(Random, FifteenBitRangeAndSeeding) {
  SeedRand15(1234);
  std::vector<int> first;
  int lo = kRandMax, hi = 0;
  for (int i = 0; i < 100000; ++i) {
    int v = Rand15();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, kRandMax);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (i < 16) first.push_back(v);
  }
  // With 100000 draws both ends of the range are all but certain to come close, so a generator of
  // fewer bits fails here.
  EXPECT_LT(lo, 100);
  EXPECT_GT(hi, kRandMax - 100);
  EXPECT_GT(std::set<int>(first.begin(), first.end()).size(), 12u);
  SeedRand15(1234);
  for (int v : first) EXPECT_EQ(Rand15(), v);
}

TEST(Random, SafeFromManyThreads) {
  std::vector<std::thread> ts;
  std::atomic<bool> inRange{true};
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        int v = Rand15();
        if (v < 0 || v > kRandMax) inRange = false;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(inRange.load());
}

}  // namespace
}  // namespace vp
