// The sound effects of the audio engine: a four-band parametric equaliser, an
// echo, a reverb, a mastering limiter and a volume meter. Each processes
// interleaved 32-bit float frames in place, at the sample rate it was reset to.
// Parameter records keep the byte layouts callers fill in (see the asserts).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vp::audio::fx {

// Four peaking bands. Gains are linear amplitude factors, bandwidths in octaves.
struct EqParameters {
  float FrequencyCenter0 = 100.0f, Gain0 = 1.0f, Bandwidth0 = 1.0f;
  float FrequencyCenter1 = 800.0f, Gain1 = 1.0f, Bandwidth1 = 1.0f;
  float FrequencyCenter2 = 2000.0f, Gain2 = 1.0f, Bandwidth2 = 1.0f;
  float FrequencyCenter3 = 10000.0f, Gain3 = 1.0f, Bandwidth3 = 1.0f;
};
static_assert(sizeof(EqParameters) == 48);

// WetDryMix 0..1 (1 = all echo), Feedback 0..1, Delay in milliseconds.
struct EchoParameters {
  float WetDryMix = 0.5f;
  float Feedback = 0.5f;
  float Delay = 500.0f;
};
static_assert(sizeof(EchoParameters) == 12);

// Release 1..20: the gain recovers with a time constant of Release x 10 ms;
// Loudness 1..1800 is the input gain in thousandths (1000 = unity) ahead of the ceiling.
struct MasteringLimiterParameters {
  std::uint32_t Release = 6;
  std::uint32_t Loudness = 1000;
};
static_assert(sizeof(MasteringLimiterParameters) == 8);

// The standard reverb parameter set (packed record of 57 bytes).
#pragma pack(push, 1)
struct ReverbParameters {
  float WetDryMix = 100.0f;          // percent
  std::uint32_t ReflectionsDelay = 5;  // ms
  std::uint8_t ReverbDelay = 5;        // ms after the reflections
  std::uint8_t RearDelay = 5;
  std::uint8_t SideDelay = 5;
  std::uint8_t PositionLeft = 6;
  std::uint8_t PositionRight = 6;
  std::uint8_t PositionMatrixLeft = 27;
  std::uint8_t PositionMatrixRight = 27;
  std::uint8_t EarlyDiffusion = 8;  // 0..15
  std::uint8_t LateDiffusion = 8;   // 0..15
  std::uint8_t LowEQGain = 8;       // 0..12, 8 = no change of the low-frequency decay
  std::uint8_t LowEQCutoff = 4;
  std::uint8_t HighEQGain = 8;      // 0..8, 8 = no change of the high-frequency decay
  std::uint8_t HighEQCutoff = 4;
  float RoomFilterFreq = 5000.0f;
  float RoomFilterMain = 0.0f;  // dB
  float RoomFilterHF = 0.0f;    // dB
  float ReflectionsGain = 0.0f;  // dB
  float ReverbGain = 0.0f;       // dB
  float DecayTime = 1.0f;        // seconds (RT60)
  float Density = 100.0f;        // percent
  float RoomSize = 100.0f;       // feet
  std::int32_t DisableLateField = 0;
};
#pragma pack(pop)
static_assert(sizeof(ReverbParameters) == 57);

struct MeterLevels {
  float peak[8] = {};
  float rms[8] = {};
  int channels = 0;
};

// One effect of a voice's chain.
class Effect {
 public:
  virtual ~Effect() = default;
  // Clears the effect's history and adopts the format.
  virtual void Reset(int sampleRate, int channels) = 0;
  virtual void Process(float* frames, std::size_t count) = 0;
  // Copies a parameter record of the effect's own type; false when size does not match.
  virtual bool SetParameters(const void* data, std::size_t size) = 0;
  bool enabled = true;
};

std::unique_ptr<Effect> CreateEqualizer();
// maxDelayMs bounds the delay line (the echo of the player asks for 2000 ms).
std::unique_ptr<Effect> CreateEcho(float maxDelayMs = 2000.0f);
std::unique_ptr<Effect> CreateReverb();
std::unique_ptr<Effect> CreateMasteringLimiter();

class VolumeMeter : public Effect {
 public:
  void Reset(int sampleRate, int channels) override;
  void Process(float* frames, std::size_t count) override;
  bool SetParameters(const void*, std::size_t) override { return true; }
  // Levels of the last processed buffer.
  MeterLevels Levels() const { return levels_; }

 private:
  int channels_ = 2;
  MeterLevels levels_;
};

// Effects applied in order; disabled ones are skipped.
class EffectChain {
 public:
  void Add(std::unique_ptr<Effect> e) { effects_.push_back(std::move(e)); }
  Effect* At(std::size_t i) { return i < effects_.size() ? effects_[i].get() : nullptr; }
  std::size_t Size() const { return effects_.size(); }
  void Reset(int sampleRate, int channels);
  void Process(float* frames, std::size_t count);

 private:
  std::vector<std::unique_ptr<Effect>> effects_;
};

// The gain of a peaking band's coefficients at frequency f (for tests and tools).
double PeakingResponseDb(double sampleRate, double centre, double gain, double bandwidthOctaves, double f);

}  // namespace vp::audio::fx
