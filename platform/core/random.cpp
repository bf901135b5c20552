#include "platform/core/random.h"

#include <cstdint>
#include <mutex>

namespace vp {

namespace {
std::mutex g_m;
// The classic linear congruential generator of the platform's rand(); seed 1
// until SeedRand15 is called, as with rand().
std::uint32_t g_state = 1;
}  // namespace

int Rand15() {
  std::lock_guard<std::mutex> g(g_m);
  g_state = g_state * 214013u + 2531011u;
  return static_cast<int>((g_state >> 16) & 0x7FFFu);
}

void SeedRand15(unsigned seed) {
  std::lock_guard<std::mutex> g(g_m);
  g_state = seed;
}

}  // namespace vp
