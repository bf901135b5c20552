// FeedAudio over 60 s of 48 kHz stereo in 480-frame blocks (the goal: under
// 1 % of real time, 600 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "visualiser/band_analyser.h"

static void BM_FeedAudio60s(benchmark::State& state) {
  // One second of a 1 kHz tone, fed again and again.
  std::vector<float> v(48000 * 2);
  for (int i = 0; i < 48000; ++i) v[i * 2] = v[i * 2 + 1] = float(0.25 * std::sin(2 * M_PI * 1000 * i / 48000.0));
  for (auto _ : state) {
    BandAnalyser a;
    a.SetActive(true);
    for (int b = 0; b < 6000; ++b) {
      AudioBlockMessage m{};
      m.input = v.data() + std::size_t(b % 100) * 480 * 2;
      m.frameCount = 480;
      m.channelCount = 2;
      m.sampleRate = 48000;
      m.blockAlign = 8;
      m.analyserFlag = 1;
      m.sampleTime = std::int64_t(b) * 100000;
      a.FeedAudioBlock(m);
      std::shared_ptr<BandVInfo> f;
      a.TakeDueFrame(m.sampleTime, &f);
    }
  }
}
BENCHMARK(BM_FeedAudio60s)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
