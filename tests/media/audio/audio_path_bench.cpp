// One minute of 48 kHz stereo through the plug-in's callback on each engine, and
// the same filter description run by the ffmpeg tool, in one run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/audio_effect_state.h"
#include "media/audio/audio_filter_graph.h"
#include "media/audio/xaudio_effect_chain.h"

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr unsigned kBlock = 1024;

// Built on the first call and shared by later ones: 60 x 48,000 x 2 = 5,760,000 floats, both
// channels alike. The amplitudes 0.3 and 0.1 add up to at most 0.4, so the input stays well inside
// full scale.
const std::vector<float>& Minute() {
  static std::vector<float> v = [] {
    std::vector<float> s(std::size_t(kRate) * kSeconds * 2);
    for (std::size_t i = 0; i < s.size() / 2; ++i)
      s[i * 2] = s[i * 2 + 1] = 0.3f * std::sin(2 * M_PI * 440.0 * i / kRate) + 0.1f * std::sin(2 * M_PI * 3000.0 * i / kRate);
    return s;
  }();
  return v;
}

void RunPath(bool xaudio) {
  AudioEffectGlobals& g = GetAudioEffectGlobals();
  g.AudioEffectsActive = true;
  g.UseXAudioChain = xaudio;
  if (xaudio) InitXAudioEffectChain();
  GetAudioEffectHook().resetPending = 1;
  const auto& in = Minute();
  std::vector<float> buf(kBlock * 2);
  // Takes whole blocks only: 2,880,000 frames hold 2,812 blocks of 1,024, and the last 512 frames
  // are not run.
  for (std::size_t at = 0; at + kBlock <= in.size() / 2; at += kBlock) {
    // buf is both input and output of a block, so the samples are copied in anew and the shared
    // minute stays as it was. A stereo float frame is 8 bytes.
    std::memcpy(buf.data(), in.data() + at * 2, kBlock * 8);
    AudioBlockMessage m{};
    m.kind = InputArrived;
    m.input = buf.data();
    m.frameCount = kBlock;
    m.channelCount = 2;
    m.sampleRate = kRate;
    m.blockAlign = 8;
    ProcessAudioEffectBlock(&m);
    // Copied after the input call, so the output message carries over whatever that call left in
    // m.
    AudioBlockMessage o = m;
    o.kind = ProduceOutput;
    o.output = buf.data();
    ProcessAudioEffectBlock(&o);
    benchmark::DoNotOptimize(buf.data());
  }
}

void BM_FilterGraphPath(benchmark::State& state) {
  ResetAudioEffectDefaults();
  for (auto _ : state) RunPath(false);
}

void BM_XAudioChainPath(benchmark::State& state) {
  ResetAudioEffectDefaults();
  auto& s = GetXAudioEffectSettings();
  // Set after the reset above, which would otherwise be free to undo it.
  s.echoOn = s.reverbOn = 1;
  for (auto _ : state) RunPath(true);
}

void BM_FfmpegTool(benchmark::State& state) {
  ResetAudioEffectDefaults();
  char dir[] = "/tmp/vp-aefx-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temp dir");
    return;
  }
  const std::string raw = std::string(dir) + "/in.f32";
  std::FILE* f = std::fopen(raw.c_str(), "wb");
  std::fwrite(Minute().data(), 4, Minute().size(), f);
  std::fclose(f);
  const std::string desc = BuildAudioFilterDescription(GetAudioFilterSettings(), kRate, 3);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "f32le", "-ar",
                                   "48000", "-ac", "2", "-i", raw, "-af", desc, "-f", "null", "-"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged while argv is in use.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    // A nonzero result means that no child was started, so there is nothing to wait for and the
    // loop ends.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("ffmpeg not found");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  // The file goes first, because rmdir removes only an empty directory.
  unlink(raw.c_str());
  rmdir(dir);
}

}  // namespace

BENCHMARK(BM_FilterGraphPath)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegTool)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XAudioChainPath)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
