// The effect chain of the audio engine used as an offline processor: arriving
// blocks are queued in whole 10 ms chunks through the equaliser, echo, reverb
// and mastering limiter, and a capture object at the end of the chain copies the
// processed sound into a ring from which the output requests are served.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_effect_cache.h"
#include "media/audio/audio_effect_state.h"
#include "platform/audio/fx/effects.h"
#include "platform/core/hresult.h"

// The capture processing object: the last effect of the chain, it copies every
// processed buffer into its ring and leaves the sound unchanged.
class CSimpleAPO final : public vp::audio::fx::Effect {
 public:
  CSimpleAPO() : ring_(2 * AudioEffectCache::kGrowStep) {}
  void Reset(int sampleRate, int channels) override {
    rate_ = sampleRate;
    channels_ = channels;
  }
  void Process(float* frames, std::size_t count) override { DoProcess(frames, count, channels_); }
  bool SetParameters(const void*, std::size_t size) override { return size == 4; }
  void DoProcess(const float* frames, std::size_t count, int channels) {
    ring_.Write(frames, count * channels * sizeof(float));
  }
  AudioEffectCache& Ring() { return ring_; }

 private:
  AudioEffectCache ring_;
  int rate_ = 48000;
  int channels_ = 2;
};

class XAudioEffectChain {
 public:
  static constexpr std::size_t kChunkBytes = 960 * 4;  // 480 stereo float frames
  static constexpr std::size_t kMaxSubmitBytes = 0x40000 / kChunkBytes * kChunkBytes;

  HRESULT Init(XAudioEffectSettings* settings);
  HRESULT Submit(const AudioBlockMessage& message);
  HRESULT Read(AudioBlockMessage& message);
  void Enable(std::uint32_t mask, bool on);
  void SetParameters(std::uint32_t mask);
  void ResetStreams();
  bool Ready() const { return ready_; }
  std::uint32_t QueuedBytes() const { return inputRing_ ? inputRing_->Count() : 0; }
  int SampleRate() const { return rate_; }

  // The equaliser gain of a level 0..100 (50 = unity, level 0 also unity).
  static float EqLevelGain(int level);

 private:
  std::unique_ptr<AudioEffectCache> inputRing_;
  XAudioEffectSettings* settings_ = nullptr;
  vp::audio::fx::EffectChain chain_;  // eq, echo, reverb, limiter, capture
  CSimpleAPO* capture_ = nullptr;
  std::vector<float> submission_;
  std::vector<float> monoIn_;
  std::vector<float> monoOut_;
  int rate_ = 48000;
  std::uint64_t submissions_ = 0;
  bool ready_ = false;
};

XAudioEffectChain& GetXAudioEffectChain();
HRESULT InitXAudioEffectChain();
HRESULT SubmitXAudioInput(XAudioEffectChain& chain, const AudioBlockMessage& message);
HRESULT ReadXAudioOutput(AudioBlockMessage& message);
void EnableXAudioEffect(std::uint32_t mask, bool on);
void SetXAudioEffectParameters(std::uint32_t mask);
void ResetXAudioStreams();
