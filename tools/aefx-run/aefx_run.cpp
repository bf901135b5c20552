// aefx-run: plays the audio effect plug-in's part offline. Each block of a WAV
// file arrives (InputArrived) and is asked back (ProduceOutput) through the same
// callback the plug-in calls, with the chosen engine; the processed blocks are
// written to a 32-bit float WAV file.
//
//   aefx-run in.wav out.wav --engine xaudio|ffmpeg [--settings FILE] [--block FRAMES]
//            [--tail SECONDS] [--pregain DB]
//
// --settings names a JSON store with the filter keys of "lcsfset.jss" ("eqON",
// "eqBandsValue", "echoON", "chorusON", "dynNormON", "dynNormMaxGain",
// "dynNormWinSize", and "customFilter" for a user chain) and the effect-chain
// keys "echoOn", "reverbOn", "limiterOn", "eqOn", "echoDelayMs",
// "reverbDecaySeconds", "limiterLoudness", "eqLevels" (four values 0..100).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/audio/audio_effect_state.h"
#include "media/audio/audio_filter_graph.h"
#include "media/audio/xaudio_effect_chain.h"
#include "services/json_setting.h"
#include "services/wav_reader.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: aefx-run in.wav out.wav --engine xaudio|ffmpeg [--settings FILE] [--block FRAMES]\n"
               "                [--tail SECONDS] [--pregain DB]\n");
  return 2;
}

bool ReadWav(const char* path, std::vector<float>& out, int& channels, int& rate) {
  try {
    vp::WavInFile in(path);
    channels = in.header.format.channel_number;
    rate = in.header.format.sample_rate;
    const int bits = in.header.format.bits_per_sample;
    const int code = in.header.format.fixed;
    if (channels < 1 || channels > 2) {
      std::fprintf(stderr, "aefx-run: %s has %d channels; 1 or 2 are supported\n", path, channels);
      return false;
    }
    std::vector<std::uint8_t> bytes(in.header.data.data_len);
    bytes.resize(in.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    if (code == 3 && bits == 32) {
      out.resize(bytes.size() / 4);
      std::memcpy(out.data(), bytes.data(), out.size() * 4);
    } else if (code == 1 && bits == 16) {
      out.resize(bytes.size() / 2);
      for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + i * 2, 2);
        out[i] = s / 32768.0f;
      }
    } else {
      std::fprintf(stderr, "aefx-run: %s: only 16-bit PCM and 32-bit float are supported\n", path);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "aefx-run: %s: %s\n", path, e.what());
    return false;
  }
}

bool WriteFloatWav(const char* path, const std::vector<float>& s, int channels, int rate) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::perror(path);
    return false;
  }
  auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const std::uint32_t data = static_cast<std::uint32_t>(s.size() * 4);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(3);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 4));
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  std::fwrite("data", 1, 4, f);
  u32(data);
  const bool ok = std::fwrite(s.data(), 4, s.size(), f) == s.size();
  return std::fclose(f) == 0 && ok;
}

void ApplySettings(ZeJsonSetting& store) {
  ReadAudioFilterSettings(store, GetAudioFilterSettings());
  if (store.HasKey("customFilter") && store["customFilter"].isString()) {
    std::string err;
    if (!SetCustomAudioFilter(GetAudioFilterSettings(), store["customFilter"].asString(), err))
      std::fprintf(stderr, "aefx-run: custom filter refused: %s\n", err.c_str());
  }
  XAudioEffectSettings& x = GetXAudioEffectSettings();
  x.echoOn = store.GetInt("echoOn", x.echoOn);
  x.reverbOn = store.GetInt("reverbOn", x.reverbOn);
  x.limiterOn = store.GetInt("limiterOn", x.limiterOn);
  x.eqOn = store.GetInt("eqOn", x.eqOn);
  x.echoDelayMs = store.GetInt("echoDelayMs", x.echoDelayMs);
  x.reverbDecaySeconds = store.GetInt("reverbDecaySeconds", x.reverbDecaySeconds);
  x.limiterLoudness = store.GetInt("limiterLoudness", x.limiterLoudness);
  if (store.HasKey("eqLevels")) {
    const auto levels = store.GetIntArray("eqLevels");
    for (std::size_t i = 0; i < 4 && i < levels.size(); ++i) x.eqLevels[i] = levels[i];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* inPath = argv[1];
  const char* outPath = argv[2];
  std::string engine, settings;
  unsigned block = 480;
  double tail = 0, pregain = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--engine" && (v = next())) engine = v;
    else if (a == "--settings" && (v = next())) settings = v;
    else if (a == "--block" && (v = next())) block = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (a == "--tail" && (v = next())) tail = std::strtod(v, nullptr);
    else if (a == "--pregain" && (v = next())) pregain = std::strtod(v, nullptr);
    else return Usage();
  }
  if ((engine != "xaudio" && engine != "ffmpeg") || block == 0 || block > 1u << 20 || tail < 0 || tail > 60)
    return Usage();

  std::vector<float> in;
  int channels = 0, rate = 0;
  if (!ReadWav(inPath, in, channels, rate)) return 1;

  ResetAudioEffectDefaults();
  if (!settings.empty()) {
    ZeJsonSetting store;
    if (!store.Load(settings)) {
      std::fprintf(stderr, "aefx-run: cannot read the settings %s\n", settings.c_str());
      return 1;
    }
    ApplySettings(store);
  }
  AudioEffectGlobals& g = GetAudioEffectGlobals();
  g.AudioPreGainDb = static_cast<float>(pregain);
  g.AudioEffectsActive = true;
  g.UseXAudioChain = engine == "xaudio";
  if (g.UseXAudioChain && FAILED(InitXAudioEffectChain())) {
    std::fprintf(stderr, "aefx-run: the effect chain did not start\n");
    return 1;
  }
  GetAudioEffectHook().resetPending = 1;

  const std::size_t frames = in.size() / channels + static_cast<std::size_t>(tail * rate);
  in.resize(frames * channels, 0.0f);
  std::vector<float> out;
  out.reserve(in.size());
  std::vector<float> buf(std::size_t(block) * channels);
  std::size_t withheld = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < frames; at += block) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
    std::memcpy(buf.data(), in.data() + at * channels, std::size_t(n) * channels * 4);
    AudioBlockMessage m{};
    m.kind = InputArrived;
    m.input = buf.data();
    m.frameCount = n;
    m.channelCount = static_cast<std::uint32_t>(channels);
    m.sampleRate = static_cast<std::uint32_t>(rate);
    m.blockAlign = static_cast<std::uint32_t>(channels * 4);
    m.sampleTime = static_cast<std::int64_t>(at) * 10000000 / rate;
    ProcessAudioEffectBlock(&m);
    AudioBlockMessage o = m;
    o.kind = ProduceOutput;
    o.output = buf.data();
    o.analyserFlag = o.outputWritten = o.needMoreInput = 0;
    ProcessAudioEffectBlock(&o);
    if (o.outputWritten)
      out.insert(out.end(), buf.begin(), buf.begin() + std::size_t(n) * channels);
    else
      ++withheld;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WriteFloatWav(outPath, out, channels, rate)) return 1;
  std::printf("aefx-run: %s engine, %zu frames in, %zu frames out, %zu blocks withheld, %.3f s of processing (%.2f%% of real time)\n",
              engine.c_str(), frames, out.size() / channels, withheld, secs, 100.0 * secs * rate / frames);
  return 0;
}
