// The whole effect chain over one minute of 48 kHz stereo; compare with 60 s of real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/audio/fx/effects.h"

using namespace vp::audio::fx;

static void BM_ChainOneMinute(benchmark::State& state) {
  EffectChain chain;
  chain.Add(CreateEqualizer());
  chain.Add(CreateEcho(2000));
  chain.Add(CreateReverb());
  chain.Add(CreateMasteringLimiter());
  chain.Reset(48000, 2);
  EqParameters eq;
  eq.Gain0 = 2.0f;
  eq.Gain2 = 0.5f;
  chain.At(0)->SetParameters(&eq, sizeof eq);
  std::vector<float> block(480 * 2);
  for (std::size_t i = 0; i < 480; ++i) block[i * 2] = block[i * 2 + 1] = 0.5f * std::sin(i * 0.1f);
  for (auto _ : state) {
    for (int b = 0; b < 6000; ++b) {  // 6000 blocks of 10 ms
      std::vector<float> work = block;
      chain.Process(work.data(), 480);
      benchmark::DoNotOptimize(work.data());
    }
  }
}
BENCHMARK(BM_ChainOneMinute)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
