// The one random generator: values 0..32767, as the designed formulas expect.
#pragma once

namespace vp {

constexpr int kRandMax = 32767;
int Rand15();  // thread-safe
void SeedRand15(unsigned seed);

}  // namespace vp
