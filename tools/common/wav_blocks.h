// A WAV file read as the band analyser is fed: float samples, interleaved, in
// blocks stamped with their sample time.
#pragma once
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "media/audio/audio_effect_state.h"
#include "services/wav_reader.h"

namespace vp::tool {

struct WavSamples {
  std::vector<float> samples;
  int channels = 0, rate = 0;

  std::size_t Frames() const { return samples.size() / std::size_t(channels); }
  // The analyser's block of n sample frames from frame at.
  AudioBlockMessage Block(std::size_t at, std::size_t n) {
    AudioBlockMessage m{};
    m.input = samples.data() + at * std::size_t(channels);
    m.frameCount = std::uint32_t(n);
    m.channelCount = std::uint32_t(channels);
    m.sampleRate = std::uint32_t(rate);
    m.blockAlign = std::uint32_t(4 * channels);
    m.analyserFlag = 1;
    m.sampleTime = std::int64_t(double(at) * 1e7 / rate);
    return m;
  }
};

// Reads the file (1 to 8 channels); false with the reason printed as "tool: ...".
inline bool ReadWav(const char* tool, const std::string& path, WavSamples* out) {
  try {
    vp::WavInFile in(path.c_str());
    out->channels = in.header.format.channel_number;
    out->rate = in.header.format.sample_rate;
    out->samples = vp::ReadSamplesAsFloat(in);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot read '%s' as a WAV file: %s\n", tool, path.c_str(), e.what());
    return false;
  }
  if (out->channels < 1 || out->channels > 8 || out->rate <= 0) {
    std::fprintf(stderr, "%s: '%s': %d channels at %d Hz cannot be analysed (1 to 8 channels)\n", tool, path.c_str(),
                 out->channels, out->rate);
    return false;
  }
  return true;
}

}  // namespace vp::tool
