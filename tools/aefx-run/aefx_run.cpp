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
#include <cerrno>
#include <chrono>
#include <cstdlib>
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
#include "tools/common/cli.h"

namespace {

// Runs a whole WAV file through the audio effect code block by block and saves what comes back.
// main checks the arguments, reads the input as interleaved floats, opens the output, resets the
// effect state and then applies the settings file, the pre-gain and the engine choice. Each block
// passes through ProcessAudioEffectBlock twice, first to hand it in and then to ask for the
// result, and the returned samples are written at the end. The settings and globals are reached
// through shared accessors, so the reset has to come before anything is applied.
constexpr const char* kUsage =
    "usage: aefx-run in.wav out.wav --engine xaudio|ffmpeg [--settings FILE] [--block FRAMES]\n"
    "                [--tail SECONDS] [--pregain DB]\n"
    "  in.wav reads 8-, 16-, 24- and 32-bit PCM and 32- and 64-bit float, plain or extensible;\n"
    "  out.wav is written as 32-bit float\n";

// Prints the reason itself before it returns false, so the caller only has to exit. After a
// failure channels and rate may already be set and must not be used.
bool ReadWav(const char* path, std::vector<float>& out, int& channels, int& rate) {
  const HRESULT readable = vp::tool::CheckReadable(path);
  if (FAILED(readable)) {
    vp::tool::PrintFailure("aefx-run", "open", path, readable);
    return false;
  }
  try {
    vp::WavInFile in(path);
    const std::string why = vp::UnsupportedSampleFormat(in);
    if (!why.empty()) {
      std::fprintf(stderr, "aefx-run: cannot read '%s': %s\n", path, why.c_str());
      return false;
    }
    channels = in.header.format.channel_number;
    rate = in.header.format.sample_rate;
    if (channels > 8) {
      std::fprintf(stderr, "aefx-run: cannot read '%s': %d channels; 1 to 8 are supported\n", path, channels);
      return false;
    }
    out = vp::ReadSamplesAsFloat(in);
    // Integer division drops an incomplete last frame: 7 stereo samples become 7 / 2 * 2 = 6.
    out.resize(out.size() / static_cast<std::size_t>(channels) * static_cast<std::size_t>(channels));
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "aefx-run: cannot read '%s': %s\n", path, e.what());
    return false;
  }
}

// Writes the samples as a 32-bit float WAV file into an already open file;
// false when a write or the close failed (errno tells why).
bool WriteFloatWav(std::FILE* f, const std::vector<float>& s, int channels, int rate) {
  // Once a write fails, ok stays false and the short-circuit skips the writes after it.
  bool ok = true;
  auto u32 = [&](std::uint32_t v) { ok = ok && std::fwrite(&v, 4, 1, f) == 1; };
  auto u16 = [&](std::uint16_t v) { ok = ok && std::fwrite(&v, 2, 1, f) == 1; };
  const std::uint32_t data = static_cast<std::uint32_t>(s.size() * 4);
  ok = std::fwrite("RIFF", 1, 4, f) == 4;
  // 36 counts what follows this field ahead of the samples: 4 bytes for "WAVE", 24 for the fmt
  // chunk and 8 for the data chunk's header.
  u32(36 + data);
  ok = ok && std::fwrite("WAVEfmt ", 1, 8, f) == 8;
  u32(16);
  // Format tag 3 marks IEEE float samples.
  u16(3);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  // Bytes per second: 48000 Hz stereo gives 48000 * 2 * 4 = 384000.
  u32(static_cast<std::uint32_t>(rate * channels * 4));
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  ok = ok && std::fwrite("data", 1, 4, f) == 4;
  u32(data);
  ok = ok && std::fwrite(s.data(), 4, s.size(), f) == s.size();
  ok = std::fflush(f) == 0 && ok;
  // fclose may overwrite errno, so the value from the writes and the flush is kept. The close's
  // own errno counts only when everything before it succeeded.
  int savedErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (ok && !closed) savedErrno = errno;
  errno = savedErrno;
  return ok && closed;
}

// Expects the defaults to be in place already, since each effect field's current value is passed
// along with its key.
void ApplySettings(ZeJsonSetting& store) {
  ReadAudioFilterSettings(store, GetAudioFilterSettings());
  if (store.HasKey("customFilter") && store["customFilter"].isString()) {
    std::string err;
    // A refused filter is only reported; the remaining settings are still applied and the run goes
    // on.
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
    // A shorter list leaves the later levels as they were, and entries past the fourth are
    // ignored.
    for (std::size_t i = 0; i < 4 && i < levels.size(); ++i) x.eqLevels[i] = levels[i];
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string engine, settings;
  unsigned block = 480;
  double tail = 0, pregain = 0;
  // Accepts a value only when the whole text is a number, so "12x" and an empty string are both
  // refused.
  auto number = [](const char* v, double* out) {
    char* end = nullptr;
    *out = std::strtod(v, &end);
    return end != v && *end == '\0';
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument whatever it looks like, and returns null at the end of the
    // list.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    double n = 0;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    // The two text options are matched before the number parser runs. A --block outside its range
    // is stored as 0 and refused after the loop; a fraction is cut off, so 512.7 becomes 512.
    if (a == "--engine" || a == "--settings" || a == "--block" || a == "--tail" || a == "--pregain") {
      if (!(v = next())) return vp::tool::BadUsage("aefx-run", a + " needs a value", kUsage);
      if (a == "--engine") engine = v;
      else if (a == "--settings") settings = v;
      else if (!number(v, &n)) return vp::tool::BadUsage("aefx-run", a + " takes a number, not '" + v + "'", kUsage);
      else if (a == "--block") block = n >= 1 && n <= (1u << 20) ? static_cast<unsigned>(n) : 0;
      else if (a == "--tail") tail = n;
      else pregain = n;
    } else if (a == "--") {
      // Everything after "--" is taken as a file name, even if it begins with a dash.
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("aefx-run", a, kUsage);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return vp::tool::BadUsage("aefx-run", "needs in.wav and out.wav", kUsage);
  if (engine != "xaudio" && engine != "ffmpeg")
    return vp::tool::BadUsage("aefx-run", "--engine takes xaudio or ffmpeg", kUsage);
  if (block == 0) return vp::tool::BadUsage("aefx-run", "--block takes 1 to 1048576 frames", kUsage);
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(tail >= 0 && tail <= 60)) return vp::tool::BadUsage("aefx-run", "--tail takes 0 to 60 seconds", kUsage);
  const char* inPath = positional[0].c_str();
  const char* outPath = positional[1].c_str();

  std::vector<float> in;
  int channels = 0, rate = 0;
  if (!ReadWav(inPath, in, channels, rate)) return 1;
  // The output is opened before the work, so that a path that cannot be
  // written fails at once.
  std::FILE* outFile = std::fopen(outPath, "wb");
  if (!outFile) {
    vp::tool::PrintFailure("aefx-run", "write", outPath, vp::tool::WriteError(errno));
    return 1;
  }

  ResetAudioEffectDefaults();
  if (!settings.empty()) {
    ZeJsonSetting store;
    if (!store.Load(settings)) {
      // Checked again only to tell a file that cannot be opened from one that opens but does not
      // parse.
      const HRESULT why = vp::tool::CheckReadable(settings);
      std::fprintf(stderr, "aefx-run: cannot read the settings '%s': %s\n", settings.c_str(),
                   FAILED(why) ? vp::HrMessage(why).c_str() : "not a settings store (does not parse)");
      // The output file already exists at this point, so a failed start closes and deletes it
      // instead of leaving an empty file.
      std::fclose(outFile);
      std::remove(outPath);
      return 1;
    }
    ApplySettings(store);
  }
  AudioEffectGlobals& g = GetAudioEffectGlobals();
  g.AudioPreGainDb = static_cast<float>(pregain);
  g.AudioEffectsActive = true;
  g.UseXAudioChain = engine == "xaudio";
  if (g.UseXAudioChain) {
    const HRESULT hr = InitXAudioEffectChain();
    if (FAILED(hr)) {
      std::fprintf(stderr, "aefx-run: the effect chain did not start: %s\n", vp::HrMessage(hr).c_str());
      std::fclose(outFile);
      std::remove(outPath);
      return 1;
    }
  }
  GetAudioEffectHook().resetPending = 1;

  // The tail is appended as silence, giving echo and reverb time to ring out: 0.5 s at 48000 Hz
  // adds 24000 frames.
  const std::size_t frames = in.size() / channels + static_cast<std::size_t>(tail * rate);
  in.resize(frames * channels, 0.0f);
  std::vector<float> out;
  out.reserve(in.size());
  std::vector<float> buf(std::size_t(block) * channels);
  std::size_t withheld = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < frames; at += block) {
    // The last block may be shorter: 1000 frames in blocks of 480 run as 480, 480 and 40.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
    // The block is copied because buf is also where the output is asked for, so the samples in the
    // input vector stay as read.
    std::memcpy(buf.data(), in.data() + at * channels, std::size_t(n) * channels * 4);
    AudioBlockMessage m{};
    m.kind = InputArrived;
    m.input = buf.data();
    m.frameCount = n;
    m.channelCount = static_cast<std::uint32_t>(channels);
    m.sampleRate = static_cast<std::uint32_t>(rate);
    m.blockAlign = static_cast<std::uint32_t>(channels * 4);
    // Time in units of 100 ns: frame 480 at 48000 Hz gives 480 * 10000000 / 48000 = 100000, or 10
    // ms. Widening to 64 bits before the multiplication keeps long files from overflowing.
    m.sampleTime = static_cast<std::int64_t>(at) * 10000000 / rate;
    ProcessAudioEffectBlock(&m);
    // Copying the message keeps the frame count, format and time equal in both calls. The reply
    // flags are cleared so that outputWritten can only come from the second call.
    AudioBlockMessage o = m;
    o.kind = ProduceOutput;
    o.output = buf.data();
    o.analyserFlag = o.outputWritten = o.needMoreInput = 0;
    ProcessAudioEffectBlock(&o);
    // A block without output is counted but not replaced by silence, so the written file can be
    // shorter than the input.
    if (o.outputWritten)
      out.insert(out.end(), buf.begin(), buf.begin() + std::size_t(n) * channels);
    else
      ++withheld;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // WriteFloatWav has closed the file whether or not it succeeded, so only the deletion is left to
  // do here.
  if (!WriteFloatWav(outFile, out, channels, rate)) {
    vp::tool::PrintFailure("aefx-run", "write", outPath, vp::tool::WriteError(errno));
    std::remove(outPath);
    return 1;
  }
  // The time covers the block loop alone, without reading or writing files. For 480000 frames at
  // 48000 Hz, 0.5 s of work prints as 5.00%.
  std::printf("aefx-run: %s engine, %zu frames in, %zu frames out, %zu blocks withheld, %.3f s of processing (%.2f%% of real time)\n",
              engine.c_str(), frames, out.size() / channels, withheld, secs, 100.0 * secs * rate / frames);
  return 0;
}
