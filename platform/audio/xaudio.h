// The audio engine in place of XAudio2: an engine object, one mastering voice on an
// IAudioOutput, and source voices that queue caller-owned buffers. Voices are mixed
// in 10 ms quanta on the output's thread. Each voice has an effect-chain slot
// (effects of platform/audio/fx run on the voice's samples after rate conversion).
//
// On an output whose pull may wait (a sound device, a sink paced by the real
// clock), the mixing thread sleeps while no voice has anything to play, and
// wakes when one is started or given a buffer.
//
// Voices are made by the engine and destroyed with DestroyVoice. Callbacks run on
// the mixing thread with the engine lock held: they may call the voice's methods
// (submit, stop, state) but must not destroy voices or block on other threads
// that call into the engine.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/output.h"
#include "platform/core/hresult.h"

namespace vp::audio {

namespace fx {
class Effect;
}

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

struct WaveFormat {
  std::uint16_t formatTag = WAVE_FORMAT_PCM;
  std::uint16_t channels = 2;
  std::uint32_t samplesPerSec = 48000;
  std::uint32_t avgBytesPerSec = 48000 * 4;
  std::uint16_t blockAlign = 4;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t cbSize = 0;
};

constexpr std::uint32_t AUDIO_END_OF_STREAM = 0x40;
constexpr std::uint32_t AUDIO_LOOP_INFINITE = 255;
constexpr std::uint32_t AUDIO_MAX_BUFFERS = 64;
constexpr float AUDIO_MIN_FREQ_RATIO = 1.0f / 1024.0f;
constexpr float AUDIO_MAX_FREQ_RATIO = 1024.0f;
constexpr float AUDIO_DEFAULT_FREQ_RATIO = 2.0f;
constexpr float AUDIO_MAX_VOLUME = 16777216.0f;
constexpr std::uint32_t AUDIO_COMMIT_NOW = 0;
constexpr std::uint32_t AUDIO_VOICE_NOSAMPLESPLAYED = 0x0100;
constexpr std::uint32_t AUDIO_DEFAULT_CHANNELS = 0;
constexpr std::uint32_t AUDIO_DEFAULT_SAMPLERATE = 0;

// A block of samples to play. The data stays owned by the caller and must stay
// valid until the buffer's OnBufferEnd (or until the voice is flushed or destroyed).
struct AudioBuffer {
  std::uint32_t flags = 0;  // AUDIO_END_OF_STREAM marks the last buffer of a stream
  std::uint32_t audioBytes = 0;
  const std::uint8_t* audioData = nullptr;
  std::uint32_t playBegin = 0;   // in frames
  std::uint32_t playLength = 0;  // 0: to the end of the data
  std::uint32_t loopBegin = 0;
  std::uint32_t loopLength = 0;  // 0: to the end of the play region
  std::uint32_t loopCount = 0;   // 0: no loop; AUDIO_LOOP_INFINITE loops until ExitLoop
  void* context = nullptr;
};

struct VoiceState {
  void* currentBufferContext = nullptr;
  std::uint32_t buffersQueued = 0;
  std::uint64_t samplesPlayed = 0;
};

struct VoiceDetails {
  std::uint32_t creationFlags = 0;
  std::uint32_t inputChannels = 0;
  std::uint32_t inputSampleRate = 0;
};

class IVoiceCallback {
 public:
  virtual ~IVoiceCallback() = default;
  virtual void OnVoiceProcessingPassStart(std::uint32_t bytesRequired) { (void)bytesRequired; }
  virtual void OnVoiceProcessingPassEnd() {}
  virtual void OnStreamEnd() {}
  virtual void OnBufferStart(void* context) { (void)context; }
  virtual void OnBufferEnd(void* context) { (void)context; }
  virtual void OnLoopEnd(void* context) { (void)context; }
  virtual void OnVoiceError(void* context, HRESULT error) {
    (void)context;
    (void)error;
  }
};

// One entry of a voice's effect chain. The effect must keep its channel count.
struct EffectDescriptor {
  std::shared_ptr<fx::Effect> effect;
  bool initialState = true;
  std::uint32_t outputChannels = 2;
};
struct EffectChain {
  std::vector<EffectDescriptor> effects;
};

class AudioEngine;
class Voice;

// Where a source voice sends its output. A null pointer given at creation means
// "the mastering voice"; an empty list means the voice is processed (its effects
// run, its callbacks come) but heard nowhere.
struct VoiceSends {
  std::vector<Voice*> outputs;
};

class Voice {
 public:
  virtual ~Voice();
  virtual void GetVoiceDetails(VoiceDetails* details) const = 0;
  // Amplitude factor, clamped to +-AUDIO_MAX_VOLUME.
  HRESULT SetVolume(float volume, std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  void GetVolume(float* volume) const;
  // One factor per input channel of the voice.
  HRESULT SetChannelVolumes(std::uint32_t channels, const float* volumes, std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  void GetChannelVolumes(std::uint32_t channels, float* volumes) const;
  // The effect chain: replaced whole, switched and parameterised per index.
  HRESULT SetEffectChain(const EffectChain* chain);
  HRESULT EnableEffect(std::uint32_t index, std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  HRESULT DisableEffect(std::uint32_t index, std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  void GetEffectState(std::uint32_t index, bool* enabled) const;
  HRESULT SetEffectParameters(std::uint32_t index, const void* parameters, std::uint32_t size,
                              std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  void DestroyVoice();

 protected:
  friend class AudioEngine;
  Voice(AudioEngine* engine, std::uint32_t channels, std::uint32_t rate);
  void RunEffects(float* frames, std::size_t count);

  AudioEngine* engine_;
  std::uint32_t channels_;
  std::uint32_t rate_;
  float volume_ = 1.0f;
  std::vector<float> channelVolumes_;
  std::vector<EffectDescriptor> effects_;
};

class MasteringVoice final : public Voice {
 public:
  void GetVoiceDetails(VoiceDetails* details) const override;

 private:
  friend class AudioEngine;
  using Voice::Voice;
};

class SourceVoice final : public Voice {
 public:
  ~SourceVoice() override;
  void GetVoiceDetails(VoiceDetails* details) const override;
  HRESULT Start(std::uint32_t flags = 0, std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  // Stops taking samples; the position and the queue are kept.
  HRESULT Stop(std::uint32_t flags = 0, std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  HRESULT SubmitSourceBuffer(const AudioBuffer* buffer);
  // Removes the queued buffers (all of them when stopped; all but the one playing
  // when started), with OnBufferEnd for each.
  HRESULT FlushSourceBuffers();
  HRESULT Discontinuity();
  HRESULT ExitLoop(std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  void GetState(VoiceState* state, std::uint32_t flags = 0) const;
  // Clamped to [AUDIO_MIN_FREQ_RATIO, the voice's maximum ratio].
  HRESULT SetFrequencyRatio(float ratio, std::uint32_t operationSet = AUDIO_COMMIT_NOW);
  void GetFrequencyRatio(float* ratio) const;
  HRESULT SetSourceSampleRate(std::uint32_t rate);
  bool Started() const;

 private:
  friend class AudioEngine;
  struct Queued {
    AudioBuffer buf;
    std::uint32_t frames = 0;  // whole frames in the data
    std::uint32_t begin = 0, end = 0, loopBegin = 0, loopEnd = 0;
    std::uint32_t loopsLeft = 0;
    std::uint32_t pos = 0;
    bool startedCb = false;
  };
  SourceVoice(AudioEngine* engine, const WaveFormat& format, float maxRatio, IVoiceCallback* callback,
              bool audible);
  float SampleAt(const Queued& q, std::uint32_t frame, std::uint32_t ch) const;
  bool Peek(std::size_t ahead, float* frame) const;  // ahead = 0 or 1
  void Advance();
  void Render(float* out, std::size_t frames, std::uint32_t outRate);

  WaveFormat format_;
  float maxRatio_;
  float ratio_ = 1.0f;
  IVoiceCallback* callback_;
  bool audible_;
  bool started_ = false;
  std::vector<Queued> queue_;
  double frac_ = 0.0;
  std::uint64_t samplesPlayed_ = 0;
};

// The engine: owns the output, the mastering voice and every source voice.
class AudioEngine {
 public:
  // The output is named by VORELPLAYER_AUDIO ("sdl", "null", "wav:<path>"), else by
  // SetDefaultOutput ("sdl" until then).
  static HRESULT Create(std::unique_ptr<AudioEngine>* engine);
  // The output the engines made by Create() from now on use when VORELPLAYER_AUDIO
  // is not set: a program whose sound goes to a sink rather than the sound card
  // says so once at its start.
  static void SetDefaultOutput(const std::string& name);
  // An engine on an output of the caller's choice. An offline engine never starts
  // the output: mixing runs when the caller drives Output()->RenderOffline.
  static HRESULT Create(std::unique_ptr<IAudioOutput> output, std::unique_ptr<AudioEngine>* engine,
                        bool offline = false);
  ~AudioEngine();

  // Opens and starts the output. Channels and rate 0 take the defaults (2, 48000).
  HRESULT CreateMasteringVoice(MasteringVoice** voice, std::uint32_t channels = AUDIO_DEFAULT_CHANNELS,
                               std::uint32_t sampleRate = AUDIO_DEFAULT_SAMPLERATE, std::uint32_t flags = 0,
                               const char* deviceId = nullptr, const EffectChain* chain = nullptr,
                               int streamCategory = 6);
  // PCM 8/16/24/32-bit or 32-bit float input, 1..8 channels.
  HRESULT CreateSourceVoice(SourceVoice** voice, const WaveFormat* format, std::uint32_t flags = 0,
                            float maxFrequencyRatio = AUDIO_DEFAULT_FREQ_RATIO, IVoiceCallback* callback = nullptr,
                            const VoiceSends* sends = nullptr, const EffectChain* chain = nullptr);
  HRESULT StartEngine();
  void StopEngine();
  bool Running() const;

  IAudioOutput* Output() { return output_.get(); }
  // Frames mixed since the mastering voice was made.
  std::uint64_t FramesMixed() const;

 private:
  friend class Voice;
  friend class SourceVoice;
  AudioEngine(std::unique_ptr<IAudioOutput> output, bool offline);
  // The frames mixed: 0 (and silence) after sleeping while nothing played.
  std::size_t Pull(float* out, std::size_t frames);
  void MixQuantum();
  void Remove(Voice* v);
  bool NothingToMix() const;  // under m_
  void Wake();                // after a change that may give the mix something to do


  mutable std::recursive_mutex m_;
  std::unique_ptr<IAudioOutput> output_;
  MasteringVoice* master_ = nullptr;
  std::vector<SourceVoice*> sources_;
  bool offline_ = false;
  bool running_ = false;
  bool pullMayWait_ = false;  // the output's pull may sleep while nothing plays
  bool closing_ = false;      // the output is being closed: a pull no longer sleeps
  std::condition_variable_any wake_;
  std::vector<float> quantum_;   // mixed output of the last quantum
  std::size_t quantumPos_ = 0;   // frames of it already handed out
  std::size_t quantumFrames_ = 0;
  std::vector<float> scratch_;
  std::uint64_t mixed_ = 0;
};

}  // namespace vp::audio
