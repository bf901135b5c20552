/*
 * Each effect rewrites the caller's interleaved buffer in place and keeps its history between
 * blocks, so consecutive blocks join without a seam. Reset supplies the rate and channel count and
 * sizes that history; the channel count must match the buffers given to Process. SetParameters
 * takes a raw record: the equaliser and reverb derive their coefficients from it at once, while
 * the echo and limiter read theirs at the start of each block. Parameters and history are shared
 * without a lock, so the caller must not overlap these calls. EffectChain hands each enabled
 * effect the output of the one before.
 */
#include "platform/audio/fx/effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/audio/fx/biquad.h"

namespace vp::audio::fx {
namespace {

template <class P>
bool CopyParams(P& into, const void* data, std::size_t size) {
  // The size must match exactly, so a 56-byte record for the 57-byte reverb set is refused and the
  // old parameters stay in force.
  if (!data || size != sizeof(P)) return false;
  std::memcpy(&into, data, sizeof(P));
  return true;
}

// Dividing by 20 gives an amplitude factor, not a power factor: 0 dB is 1 and -6 dB is about
// 0.501.
double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// ---------------------------------------------------------------- equaliser

class Equalizer final : public Effect {
 public:
  void Reset(int sampleRate, int channels) override {
    rate_ = sampleRate;
    channels_ = channels;
    for (auto& b : bands_) b.Reset(channels);
    // The coefficients depend on the rate, so a new rate means new coefficients even with
    // unchanged parameters.
    Update();
  }
  // The bands run in series, so their gains multiply: two bands of gain 2 at the same centre give
  // 4 there.
  void Process(float* frames, std::size_t count) override {
    for (auto& b : bands_)
      if (!b.IsIdentity()) b.Process(frames, count, channels_);
  }
  bool SetParameters(const void* data, std::size_t size) override {
    if (!CopyParams(p_, data, size)) return false;
    Update();
    return true;
  }

 private:
  void Update() {
    // Reads the record as twelve consecutive floats, so the field order matters: band 2 starts at
    // v[6].
    const float* v = &p_.FrequencyCenter0;  // centre, gain, bandwidth per band
    for (int i = 0; i < 4; ++i) {
      const double f = v[i * 3], g = v[i * 3 + 1], bw = v[i * 3 + 2];
      // At gain 1 Peaking would yield equal but non-zero b1 and a1, which IsIdentity does not
      // recognise; the default coefficients let Process skip the band.
      bands_[i].Set(g == 1.0 ? BiquadCoefficients{} : BiquadCoefficients::Peaking(rate_, f, g, bw));
    }
  }
  EqParameters p_;
  std::array<Biquad, 4> bands_;
  int rate_ = 48000;
  int channels_ = 2;
};

// --------------------------------------------------------------------- echo

class Echo final : public Effect {
 public:
  // The floor of 1 ms keeps the upper bound of the delay clamp in Process from falling below its
  // lower bound.
  explicit Echo(float maxDelayMs) : maxDelayMs_(std::max(1.0f, maxDelayMs)) {}
  void Reset(int sampleRate, int channels) override {
    rate_ = sampleRate;
    channels_ = channels;
    // The extra frame lets the delay, limited to lineFrames - 1, still reach the full maximum:
    // 2000 ms at 48000 Hz gives 96001 frames and a longest delay of 96000.
    const std::size_t frames = static_cast<std::size_t>(std::ceil(maxDelayMs_ * rate_ / 1000.0)) + 1;
    line_.assign(frames * channels_, 0.0f);
    pos_ = 0;
  }
  void Process(float* frames, std::size_t count) override {
    if (line_.empty()) Reset(rate_, channels_);
    const std::size_t lineFrames = line_.size() / channels_;
    std::size_t delay = static_cast<std::size_t>(std::lround(std::clamp(p_.Delay, 1.0f, maxDelayMs_) * rate_ / 1000.0));
    delay = std::clamp<std::size_t>(delay, 1, lineFrames - 1);
    const float mix = std::clamp(p_.WetDryMix, 0.0f, 1.0f);
    const float fb = std::clamp(p_.Feedback, 0.0f, 1.0f);
    for (std::size_t n = 0; n < count; ++n) {
      // Adding lineFrames first keeps the unsigned subtraction from wrapping: with 96001 frames,
      // pos_ 0 and a delay of 24000, the read position is 72001.
      const std::size_t readPos = (pos_ + lineFrames - delay) % lineFrames;
      for (int ch = 0; ch < channels_; ++ch) {
        float& s = frames[n * channels_ + ch];
        const float delayed = line_[readPos * channels_ + ch];
        // The line must take the dry sample before the mix below overwrites it. Feeding the
        // delayed sample back makes the repeats fall by fb each time: 1, 0.5, 0.25 at a feedback
        // of 0.5.
        line_[pos_ * channels_ + ch] = s + fb * delayed;
        s = (1.0f - mix) * s + mix * delayed;
      }
      pos_ = (pos_ + 1) % lineFrames;
    }
  }
  bool SetParameters(const void* data, std::size_t size) override { return CopyParams(p_, data, size); }

 private:
  EchoParameters p_;
  float maxDelayMs_;
  std::vector<float> line_;
  std::size_t pos_ = 0;
  int rate_ = 48000;
  int channels_ = 2;
};

// ------------------------------------------------------------------- reverb
// A feedback delay network of eight lines mixed by a Hadamard matrix. Each
// line's loop gain makes the level fall 60 dB in the decay time; input
// diffusers smear the onset, a pre-delay places it after the reflections.

class Reverb final : public Effect {
 public:
  void Reset(int sampleRate, int channels) override {
    rate_ = sampleRate;
    channels_ = channels;
    Build();
  }
  void Process(float* frames, std::size_t count) override {
    if (lines_[0].empty()) Build();
    const float wet = std::clamp(p_.WetDryMix, 0.0f, 100.0f) / 100.0f;
    const float dry = 1.0f - wet;
    for (std::size_t n = 0; n < count; ++n) {
      float* f = frames + n * channels_;
      float in = 0;
      for (int ch = 0; ch < channels_; ++ch) in += f[ch];
      in /= static_cast<float>(channels_);
      // pre-delay
      pre_[prePos_] = in;
      // The input is written before this read, so a pre-delay of 0 returns the current sample even
      // from a ring of one.
      const std::size_t rd = (prePos_ + pre_.size() - preDelay_) % pre_.size();
      float x = pre_[rd];
      prePos_ = (prePos_ + 1) % pre_.size();
      // early reflections: diffusion all-passes
      for (auto& ap : diffusers_) x = ap.Run(x, diffusion_);
      // late field
      std::array<float, kLines> outs;
      // All eight outputs are taken before any line is written, so the matrix mixes values of the
      // same time step.
      for (int i = 0; i < kLines; ++i) outs[i] = lines_[i][pos_[i]];
      std::array<float, kLines> mixed;
      Hadamard(outs, mixed);
      for (int i = 0; i < kLines; ++i) {
        float v = mixed[i] * gains_[i] + x * inputGain_;
        if (dampCoeff_ > 0) {
          // A one-pole low-pass whose two weights add up to 1: steady levels pass unchanged and
          // only faster changes lose extra level on each trip.
          damp_[i] = v * (1.0f - dampCoeff_) + damp_[i] * dampCoeff_;
          v = damp_[i];
        }
        // Overwrites the slot just read, which makes the loop delay exactly the length of the
        // line.
        lines_[i][pos_[i]] = v;
        pos_[i] = (pos_[i] + 1) % lines_[i].size();
      }
      float left = 0, right = 0;
      for (int i = 0; i < kLines; ++i) (i & 1 ? right : left) += outs[i];
      left *= outGain_;
      right *= outGain_;
      // The lines keep running here; only their output is replaced by the diffused input.
      if (p_.DisableLateField) left = right = x * outGain_;
      if (channels_ == 1) {
        f[0] = dry * f[0] + wet * 0.5f * (left + right);
      } else {
        f[0] = dry * f[0] + wet * left;
        f[1] = dry * f[1] + wet * right;
        for (int ch = 2; ch < channels_; ++ch) f[ch] = dry * f[ch] + wet * 0.5f * (left + right);
      }
    }
  }
  bool SetParameters(const void* data, std::size_t size) override {
    if (!CopyParams(p_, data, size)) return false;
    Build();
    return true;
  }

 private:
  static constexpr int kLines = 8;
  struct AllPass {
    std::vector<float> buf;
    std::size_t pos = 0;
    // For an impulse of 1 and g = 0.5 the output is -0.5 at once and 0.75 after the buffer's
    // length. The buffer must hold at least one sample.
    float Run(float x, float g) {
      const float d = buf[pos];
      const float v = x + g * d;
      buf[pos] = v;
      pos = (pos + 1) % buf.size();
      return d - g * v;
    }
  };
  static void Hadamard(const std::array<float, kLines>& in, std::array<float, kLines>& out) {
    out = in;
    for (int len = 1; len < kLines; len <<= 1)
      for (int i = 0; i < kLines; i += len << 1)
        for (int j = i; j < i + len; ++j) {
          const float a = out[j], b = out[j + len];
          out[j] = a + b;
          out[j + len] = a - b;
        }
    const float norm = 1.0f / std::sqrt(static_cast<float>(kLines));
    for (auto& v : out) v *= norm;
  }
  // Derives all state from the parameters, rate and channel-independent tables, and clears every
  // buffer, so setting parameters during playback cuts off the current tail.
  void Build() {
    // line lengths in milliseconds for a room of 100 feet; smaller rooms scale them down
    static constexpr double kLineMs[kLines] = {29.7, 37.1, 41.1, 43.7, 47.3, 53.9, 59.3, 67.1};
    const double room = std::clamp(static_cast<double>(p_.RoomSize), 1.0, 100.0) / 100.0;
    const double scale = 0.4 + 0.6 * room;
    const double rt60 = std::max(0.1, static_cast<double>(p_.DecayTime));
    for (int i = 0; i < kLines; ++i) {
      const std::size_t len = std::max<std::size_t>(1, static_cast<std::size_t>(kLineMs[i] * scale * rate_ / 1000.0));
      lines_[i].assign(len, 0.0f);
      pos_[i] = 0;
      // Each trip through a line loses its share of the 60 dB: 1425 frames at 48000 Hz with a
      // decay of 1 second give a gain of about 0.815.
      gains_[i] = static_cast<float>(std::pow(10.0, -3.0 * static_cast<double>(len) / (rt60 * rate_)));
      damp_[i] = 0;
    }
    // a lower high-frequency gain shortens the decay of the highs through a loop low-pass
    const int hf = std::clamp<int>(p_.HighEQGain, 0, 8);
    // The coefficient runs from 0 at a gain of 8 to 0.4 at 0, staying below 1 so that the filter
    // settles.
    dampCoeff_ = hf >= 8 ? 0.0f : 0.05f * static_cast<float>(8 - hf);
    // The caps bound the buffer: at most 385 ms, which is 18480 frames at 48000 Hz.
    const double preMs = std::min<double>(p_.ReflectionsDelay, 300.0) + std::min<double>(p_.ReverbDelay, 85.0);
    preDelay_ = static_cast<std::size_t>(preMs * rate_ / 1000.0);
    pre_.assign(preDelay_ + 1, 0.0f);
    prePos_ = 0;
    static constexpr double kDiffMs[2] = {4.77, 3.59};
    for (int i = 0; i < 2; ++i) {
      diffusers_[i].buf.assign(std::max<std::size_t>(1, static_cast<std::size_t>(kDiffMs[i] * rate_ / 1000.0)), 0.0f);
      diffusers_[i].pos = 0;
    }
    diffusion_ = 0.7f * std::clamp<int>(p_.EarlyDiffusion, 0, 15) / 15.0f;
    inputGain_ = static_cast<float>(DbToGain(p_.ReflectionsGain) * 0.5);
    outGain_ = static_cast<float>(DbToGain(p_.ReverbGain) * DbToGain(p_.RoomFilterMain) * 0.5);
  }

  ReverbParameters p_;
  int rate_ = 48000;
  int channels_ = 2;
  std::array<std::vector<float>, kLines> lines_;
  std::array<std::size_t, kLines> pos_{};
  std::array<float, kLines> gains_{};
  std::array<float, kLines> damp_{};
  float dampCoeff_ = 0;
  std::vector<float> pre_;
  std::size_t preDelay_ = 0, prePos_ = 0;
  std::array<AllPass, 2> diffusers_;
  float diffusion_ = 0;
  float inputGain_ = 0.5f, outGain_ = 0.5f;
};

// ------------------------------------------------------------------ limiter
// Look-ahead peak limiter: the gain for each frame is the lowest gain that any
// frame of the next millisecond needs (reached by a linear ramp), so the output
// never exceeds the ceiling; the gain recovers with the release time.

class MasteringLimiter final : public Effect {
 public:
  static constexpr float kCeiling = 0.98f;  // about -0.18 dBFS

  void Reset(int sampleRate, int channels) override {
    rate_ = sampleRate;
    channels_ = channels;
    // One millisecond, 48 frames at 48000 Hz, is also the delay the limiter adds. The rings hold
    // one slot more, for the frame leaving and the look_ frames after it.
    look_ = std::max<std::size_t>(1, static_cast<std::size_t>(rate_ / 1000));
    delay_.assign((look_ + 1) * channels_, 0.0f);
    need_.assign(look_ + 1, 1.0f);
    pos_ = 0;
    gain_ = 1.0f;
  }
  void Process(float* frames, std::size_t count) override {
    if (delay_.empty()) Reset(rate_, channels_);
    const float input = std::clamp<std::uint32_t>(p_.Loudness, 1, 1800) / 1000.0f;
    const double releaseMs = std::clamp<std::uint32_t>(p_.Release, 1, 20);
    // The share of the remaining distance recovered per frame: a Release of 6 means 60 ms, or 2880
    // frames at 48000 Hz, and a share of about 0.00035.
    const float rel = static_cast<float>(1.0 - std::exp(-1.0 / (releaseMs * 0.001 * rate_ * 10.0)));
    const std::size_t slots = look_ + 1;
    for (std::size_t n = 0; n < count; ++n) {
      float* f = frames + n * channels_;
      float peak = 0;
      for (int ch = 0; ch < channels_; ++ch) {
        const float v = f[ch] * input;
        delay_[pos_ * channels_ + ch] = v;
        peak = std::max(peak, std::fabs(v));
      }
      // One gain serves all channels, which keeps their balance; a peak of 1.96 needs 0.5.
      need_[pos_] = peak > kCeiling ? kCeiling / peak : 1.0f;
      // the frame leaving the delay line is the oldest one; frames newer than it
      // are j steps ahead and may still ramp down to what they need
      const std::size_t out = (pos_ + 1) % slots;
      // The leaving frame (j = 0) imposes its full need and the newest (j = look_) none yet. A
      // need of 0.5 that is 24 of 48 frames away allows 0.75.
      float target = 1.0f;
      for (std::size_t j = 0; j < slots; ++j) {
        const float r = need_[(out + j) % slots];
        if (r < 1.0f) target = std::min(target, r + (1.0f - r) * static_cast<float>(j) / static_cast<float>(look_));
      }
      // A drop is taken at once because the ramp already spreads it; a rise only creeps towards
      // the target and so does not overshoot it.
      gain_ = target < gain_ ? target : gain_ + (target - gain_) * rel;
      for (int ch = 0; ch < channels_; ++ch) {
        const float v = delay_[out * channels_ + ch] * gain_;
        f[ch] = std::clamp(v, -kCeiling, kCeiling);
      }
      pos_ = out;
    }
  }
  bool SetParameters(const void* data, std::size_t size) override { return CopyParams(p_, data, size); }

 private:
  MasteringLimiterParameters p_;
  int rate_ = 48000;
  int channels_ = 2;
  std::size_t look_ = 48;
  std::vector<float> delay_;
  std::vector<float> need_;
  std::size_t pos_ = 0;
  float gain_ = 1.0f;
};

}  // namespace

// The classes above are local to this source, so callers create them here and hold them as Effect.
std::unique_ptr<Effect> CreateEqualizer() { return std::make_unique<Equalizer>(); }
std::unique_ptr<Effect> CreateEcho(float maxDelayMs) { return std::make_unique<Echo>(maxDelayMs); }
std::unique_ptr<Effect> CreateReverb() { return std::make_unique<Reverb>(); }
std::unique_ptr<Effect> CreateMasteringLimiter() { return std::make_unique<MasteringLimiter>(); }

void VolumeMeter::Reset(int, int channels) {
  // The level arrays have room for eight channels.
  channels_ = std::clamp(channels, 1, 8);
  levels_ = MeterLevels{};
  levels_.channels = channels_;
}

void VolumeMeter::Process(float* frames, std::size_t count) {
  // Levels build up in a local record that replaces the old one whole, so nothing carries over
  // between blocks. Samples 0.6 and -0.8 give a peak of 0.8 and an rms of about 0.707.
  MeterLevels l;
  l.channels = channels_;
  double sum[8] = {};
  for (std::size_t n = 0; n < count; ++n)
    for (int ch = 0; ch < channels_; ++ch) {
      const float v = frames[n * channels_ + ch];
      l.peak[ch] = std::max(l.peak[ch], std::fabs(v));
      sum[ch] += static_cast<double>(v) * v;
    }
  for (int ch = 0; ch < channels_; ++ch) l.rms[ch] = count ? static_cast<float>(std::sqrt(sum[ch] / count)) : 0.0f;
  levels_ = l;
}

// Disabled effects are reset too, so one enabled later already has the current format.
void EffectChain::Reset(int sampleRate, int channels) {
  for (auto& e : effects_) e->Reset(sampleRate, channels);
}

// A disabled effect is not advanced, so its history stays as it was until it is enabled again.
void EffectChain::Process(float* frames, std::size_t count) {
  for (auto& e : effects_)
    if (e->enabled) e->Process(frames, count);
}

double PeakingResponseDb(double sampleRate, double centre, double gain, double bandwidthOctaves, double f) {
  return BiquadCoefficients::Peaking(sampleRate, centre, gain, bandwidthOctaves).ResponseDb(sampleRate, f);
}

}  // namespace vp::audio::fx
