/*
 * Runs float audio through a fixed chain of equaliser, echo, reverb and limiter, ending in a
 * capture stage. Submit() queues a block as stereo and processes whole chunks on the spot; Read()
 * takes finished blocks from the capture stage's ring. Init() must come first, since the other
 * methods do nothing useful until ready_ is set. The free functions at the end work on one shared
 * chain, except SubmitXAudioInput, which is given its chain.
 */
#include "media/audio/xaudio_effect_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vp::audio::fx;

namespace {
// These are positions in the chain and must match the order of the Add() calls in Init().
enum EffectIndex { kEq = 0, kEcho = 1, kReverb = 2, kLimiter = 3, kCapture = 4 };
}

// Maps a level of 0 to 100 to a linear gain. 50 gives 2^0 = 1, 100 gives 2^2.5, about 5.66, and 1
// gives about 0.18. Level 0 is a special case that means unchanged, not the lowest gain.
float XAudioEffectChain::EqLevelGain(int level) {
  level = std::clamp(level, 0, 100);
  if (level == 0) return 1.0f;
  return static_cast<float>(std::pow(2.0, (level - 50) / 50.0 * 2.5));
}

// Keeps the pointer, so the settings must outlive the chain. A second call only replaces the
// pointer and does not apply the new values.
HRESULT XAudioEffectChain::Init(XAudioEffectSettings* settings) {
  settings_ = settings;
  if (ready_) return S_OK;
  if (!inputRing_) inputRing_ = std::make_unique<AudioEffectCache>(AudioEffectCache::kGrowStep);
  chain_ = EffectChain{};
  chain_.Add(CreateEqualizer());
  chain_.Add(CreateEcho(2000.0f));
  chain_.Add(CreateReverb());
  chain_.Add(CreateMasteringLimiter());
  auto capture = std::make_unique<CSimpleAPO>();
  // The chain owns the stage; this plain pointer stays valid only as long as the chain keeps it.
  capture_ = capture.get();
  chain_.Add(std::move(capture));
  chain_.Reset(rate_, 2);
  chain_.At(kEq)->enabled = settings_->eqOn != 0;
  chain_.At(kEcho)->enabled = settings_->echoOn != 0;
  chain_.At(kReverb)->enabled = settings_->reverbOn != 0;
  chain_.At(kLimiter)->enabled = settings_->limiterOn != 0;
  submission_.assign(kMaxSubmitBytes / sizeof(float), 0.0f);
  // Must be set before SetParameters(), which returns at once while it is false.
  ready_ = true;
  SetParameters(0xFF);
  return S_OK;
}

HRESULT XAudioEffectChain::Submit(const AudioBlockMessage& m) {
  if (!ready_) return -1;
  const std::size_t frames = m.frameCount;
  if (m.channelCount == 2) {
    inputRing_->Write(m.input, frames * 8);
  } else if (m.channelCount == 1) {
    // The buffer only grows, and starts at 1 MiB or more, so it is rarely reallocated.
    if (monoIn_.size() < frames * 2) monoIn_.resize(std::max<std::size_t>(frames * 2, 0x100000 / sizeof(float)));
    for (std::size_t i = 0; i < frames; ++i) monoIn_[i * 2] = monoIn_[i * 2 + 1] = m.input[i];
    inputRing_->Write(monoIn_.data(), frames * 8);
  } else {
    return E_FAIL;
  }
  // the chain runs at the block's own rate
  if (m.sampleRate > 0 && static_cast<int>(m.sampleRate) != rate_) {
    rate_ = static_cast<int>(m.sampleRate);
    // The on/off states are carried across the reset and all parameters sent again, so a new rate
    // does not change which effects are heard.
    const bool on[4] = {chain_.At(kEq)->enabled, chain_.At(kEcho)->enabled, chain_.At(kReverb)->enabled,
                        chain_.At(kLimiter)->enabled};
    chain_.Reset(rate_, 2);
    for (int i = 0; i < 4; ++i) chain_.At(i)->enabled = on[i];
    SetParameters(0xFF);
  }
  // Only whole chunks are processed, at most 0x40000 bytes per call; the remainder stays in the
  // ring for the next block.
  const std::size_t chunks = std::min<std::size_t>(0x40000 / kChunkBytes, inputRing_->Count() / kChunkBytes);
  const std::size_t n = chunks * kChunkBytes;
  if (n == 0) return S_OK;
  inputRing_->Read(submission_.data(), n);
  ++submissions_;
  // Works in steps of up to 480 stereo frames, with two floats per frame: 1024 frames go through
  // as 480, 480 and 64.
  for (std::size_t at = 0; at < n / 8; at += 480) chain_.Process(submission_.data() + at * 2, std::min<std::size_t>(480, n / 8 - at));
  return S_OK;
}

HRESULT XAudioEffectChain::Read(AudioBlockMessage& m) {
  if (!ready_) return S_OK;
  // Processing is synchronous with the submission, so nothing is ever left queued here.
  AudioEffectCache& ring = capture_->Ring();
  // The size of one channel in bytes. The ring holds stereo, so twice this is required even for
  // mono: 1024 frames need 8192 bytes.
  const std::size_t need = std::size_t(m.frameCount) * 4;
  if (ring.Count() < need * 2) {
    m.needMoreInput = 1;
  } else if (m.channelCount == 1) {
    if (monoOut_.size() < std::size_t(m.frameCount) * 2)
      monoOut_.resize(std::max<std::size_t>(std::size_t(m.frameCount) * 2, 0x100000 / sizeof(float)));
    ring.Read(monoOut_.data(), std::size_t(m.frameCount) * 8);
    // Mono output takes the left channel and ignores the right.
    for (std::size_t i = 0; i < m.frameCount; ++i) m.output[i] = monoOut_[i * 2];
    m.outputWritten = 1;
  } else {
    ring.Read(m.output, need * 2);
    m.outputWritten = 1;
  }
  return S_OK;
}

// Expects a single bit: 1 echo, 2 reverb, 4 limiter, 8 equaliser. Any other mask, combinations
// included, switches nothing and at most sends parameters again.
void XAudioEffectChain::Enable(std::uint32_t mask, bool on) {
  if (!ready_) return;
  int index = -1;
  std::int32_t* field = nullptr;
  switch (mask) {
    case 1: index = kEcho; field = &settings_->echoOn; break;
    case 2: index = kReverb; field = &settings_->reverbOn; break;
    case 4: index = kLimiter; field = &settings_->limiterOn; break;
    case 8: index = kEq; field = &settings_->eqOn; break;
    default: break;
  }
  if (index < 0) {
    if (on) SetParameters(mask);
    return;
  }
  *field = on ? 1 : 0;
  chain_.At(index)->enabled = on;
  // Sends the current settings again, so changes made while the effect was off are heard.
  if (on) SetParameters(mask);
}

// Unlike Enable(), this accepts several bits at once; 0xFF updates all four effects.
void XAudioEffectChain::SetParameters(std::uint32_t mask) {
  if (!ready_) return;
  const XAudioEffectSettings& s = *settings_;
  if (mask & 1) {
    EchoParameters p{0.7f, 0.5f, static_cast<float>(s.echoDelayMs)};
    chain_.At(kEcho)->SetParameters(&p, sizeof p);
  }
  if (mask & 2) {
    ReverbParameters p;  // the standard defaults, but the decay time
    // A decay time of zero or less is replaced by 0.1.
    p.DecayTime = s.reverbDecaySeconds > 0 ? static_cast<float>(s.reverbDecaySeconds) : 0.1f;
    chain_.At(kReverb)->SetParameters(&p, sizeof p);
  }
  if (mask & 4) {
    MasteringLimiterParameters p{10, static_cast<std::uint32_t>(std::clamp(s.limiterLoudness, 1, 1800))};
    chain_.At(kLimiter)->SetParameters(&p, sizeof p);
  }
  if (mask & 8) {
    EqParameters p;
    p.FrequencyCenter0 = 100;
    p.FrequencyCenter1 = 900;
    p.FrequencyCenter2 = 5000;
    p.FrequencyCenter3 = 12000;
    p.Bandwidth0 = p.Bandwidth1 = p.Bandwidth2 = 1.5f;
    p.Bandwidth3 = 2.0f;
    p.Gain0 = EqLevelGain(s.eqLevels[0]);
    p.Gain1 = EqLevelGain(s.eqLevels[1]);
    p.Gain2 = EqLevelGain(s.eqLevels[2]);
    p.Gain3 = EqLevelGain(s.eqLevels[3]);
    chain_.At(kEq)->SetParameters(&p, sizeof p);
  }
}

// Drops audio queued on both sides of the chain. The effects themselves are not reset here.
void XAudioEffectChain::ResetStreams() {
  if (!ready_) return;
  inputRing_->Reset();
  capture_->Ring().Reset();
}

XAudioEffectChain& GetXAudioEffectChain() {
  static XAudioEffectChain chain;
  return chain;
}

HRESULT InitXAudioEffectChain() { return GetXAudioEffectChain().Init(&GetXAudioEffectSettings()); }
HRESULT SubmitXAudioInput(XAudioEffectChain& chain, const AudioBlockMessage& message) { return chain.Submit(message); }
HRESULT ReadXAudioOutput(AudioBlockMessage& message) { return GetXAudioEffectChain().Read(message); }
void EnableXAudioEffect(std::uint32_t mask, bool on) { GetXAudioEffectChain().Enable(mask, on); }
void SetXAudioEffectParameters(std::uint32_t mask) { GetXAudioEffectChain().SetParameters(mask); }
void ResetXAudioStreams() { GetXAudioEffectChain().ResetStreams(); }
