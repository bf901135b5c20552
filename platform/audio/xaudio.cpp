/*
 * Mixes queued source voices into fixed blocks and hands them to an audio output on request. The
 * output calls Pull, which serves frames from the current quantum and calls MixQuantum when that
 * is used up; each started voice is then rendered through Peek, SampleAt and Advance, run through
 * its effects and summed, before the mastering voice's effects and volumes apply. Everything
 * shared is guarded by the engine's recursive mutex, held through mixing, so callbacks can call
 * back into voices on the same thread. A mastering voice must exist before source voices can be
 * created. Closing or stopping the output happens outside the lock, since a pull may be waiting
 * for it.
 */
#include "platform/audio/xaudio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/audio/fx/effects.h"
#include "platform/core/trace.h"

namespace vp::audio {
namespace {

// NaN fails v == v and becomes 0, as std::clamp would let it through. Negative factors are kept
// and invert the signal.
float ClampVolume(float v) {
  if (!(v == v)) return 0.0f;
  return std::clamp(v, -AUDIO_MAX_VOLUME, AUDIO_MAX_VOLUME);
}

// The limit of 8 channels matches the fixed frame arrays in Render. The exact blockAlign check
// keeps SampleAt's offsets inside a frame: 24-bit stereo must have 2 * 3 = 6.
bool FormatSupported(const WaveFormat& f) {
  if (f.channels < 1 || f.channels > 8 || f.samplesPerSec < 1000 || f.samplesPerSec > 200000) return false;
  if (f.formatTag == WAVE_FORMAT_IEEE_FLOAT) return f.bitsPerSample == 32 && f.blockAlign == f.channels * 4;
  if (f.formatTag == WAVE_FORMAT_PCM) {
    const int b = f.bitsPerSample;
    return (b == 8 || b == 16 || b == 24 || b == 32) && f.blockAlign == f.channels * (b / 8);
  }
  return false;
}

}  // namespace

// ---- Voice ----

Voice::Voice(AudioEngine* engine, std::uint32_t channels, std::uint32_t rate)
    : engine_(engine), channels_(channels), rate_(rate), channelVolumes_(channels, 1.0f) {}

Voice::~Voice() = default;

// The operation set is ignored: the change applies at once instead of waiting for a commit.
HRESULT Voice::SetVolume(float volume, std::uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  volume_ = ClampVolume(volume);
  return S_OK;
}

void Voice::GetVolume(float* volume) const {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  if (volume) *volume = volume_;
}

// The count must equal the voice's own channel count, while GetChannelVolumes accepts another
// count and copies the smaller number.
HRESULT Voice::SetChannelVolumes(std::uint32_t channels, const float* volumes, std::uint32_t) {
  if (channels != channels_ || !volumes) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  for (std::uint32_t i = 0; i < channels; ++i) channelVolumes_[i] = ClampVolume(volumes[i]);
  return S_OK;
}

void Voice::GetChannelVolumes(std::uint32_t channels, float* volumes) const {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  for (std::uint32_t i = 0; i < channels && i < channels_; ++i) volumes[i] = channelVolumes_[i];
}

// Entries are checked into a separate list first, so a bad one leaves the current chain untouched.
// A null chain removes all effects.
HRESULT Voice::SetEffectChain(const EffectChain* chain) {
  std::vector<EffectDescriptor> next;
  if (chain) {
    for (const EffectDescriptor& d : chain->effects) {
      if (!d.effect || d.outputChannels != channels_) return E_INVALIDARG;
      next.push_back(d);
    }
  }
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  // Effects run after rate conversion, so they are reset to the output rate, not the voice's;
  // rate_ serves only while there is no mastering voice.
  const int rate = static_cast<int>(engine_->master_ ? engine_->output_->Format().sampleRate : rate_);
  for (EffectDescriptor& d : next) {
    d.effect->Reset(rate, static_cast<int>(channels_));
    d.effect->enabled = d.initialState;
  }
  effects_ = std::move(next);
  // A started voice with effects counts as work in NothingToMix even with an empty queue, so a
  // sleeping pull must look again.
  engine_->Wake();
  return S_OK;
}

HRESULT Voice::EnableEffect(std::uint32_t index, std::uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  if (index >= effects_.size()) return E_INVALIDARG;
  effects_[index].effect->enabled = true;
  return S_OK;
}

HRESULT Voice::DisableEffect(std::uint32_t index, std::uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  if (index >= effects_.size()) return E_INVALIDARG;
  effects_[index].effect->enabled = false;
  return S_OK;
}

void Voice::GetEffectState(std::uint32_t index, bool* enabled) const {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  // An index past the end of the chain reads as disabled.
  if (enabled) *enabled = index < effects_.size() && effects_[index].effect->enabled;
}

HRESULT Voice::SetEffectParameters(std::uint32_t index, const void* parameters, std::uint32_t size,
                                   std::uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  if (index >= effects_.size() || !parameters) return E_INVALIDARG;
  return effects_[index].effect->SetParameters(parameters, size) ? S_OK : E_INVALIDARG;
}

// Works in place and in chain order, each effect taking the previous one's result. MixQuantum
// calls it with the lock held, so the chain cannot be replaced by another thread midway.
void Voice::RunEffects(float* frames, std::size_t count) {
  for (EffectDescriptor& d : effects_)
    if (d.effect->enabled) d.effect->Process(frames, count);
}

void Voice::DestroyVoice() {
  // Remove deletes this voice, so no member may be touched after it returns.
  AudioEngine* engine = engine_;
  engine->Remove(this);
}

// Needs no lock: a mastering voice's channels and rate stay as constructed, whereas
// SetSourceSampleRate can change a source voice's rate.
void MasteringVoice::GetVoiceDetails(VoiceDetails* details) const {
  if (!details) return;
  details->creationFlags = 0;
  details->inputChannels = channels_;
  details->inputSampleRate = rate_;
}

// ---- SourceVoice ----

SourceVoice::SourceVoice(AudioEngine* engine, const WaveFormat& format, float maxRatio, IVoiceCallback* callback,
                         bool audible)
    : Voice(engine, format.channels, format.samplesPerSec),
      format_(format),
      maxRatio_(maxRatio),
      callback_(callback),
      audible_(audible) {}

SourceVoice::~SourceVoice() = default;

void SourceVoice::GetVoiceDetails(VoiceDetails* details) const {
  if (!details) return;
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  details->creationFlags = 0;
  details->inputChannels = channels_;
  details->inputSampleRate = rate_;
}

HRESULT SourceVoice::Start(std::uint32_t, std::uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  // Playback goes on from the stored position, without rewinding. The wake is needed because the
  // output's thread may be asleep in Pull.
  started_ = true;
  engine_->Wake();
  return S_OK;
}

HRESULT SourceVoice::Stop(std::uint32_t, std::uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  started_ = false;
  return S_OK;
}

bool SourceVoice::Started() const {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  return started_;
}

// Only the descriptor is copied into the queue. All range checks come before the lock, so a
// rejected buffer changes nothing.
HRESULT SourceVoice::SubmitSourceBuffer(const AudioBuffer* buffer) {
  if (!buffer || !buffer->audioData || buffer->audioBytes == 0) return E_INVALIDARG;
  Queued q;
  q.buf = *buffer;
  // A trailing partial frame is dropped: 1026 bytes with blockAlign 4 give 256 frames and the last
  // 2 bytes are ignored.
  q.frames = buffer->audioBytes / format_.blockAlign;
  if (q.frames == 0) return E_INVALIDARG;
  q.begin = buffer->playBegin;
  q.end = buffer->playLength ? buffer->playBegin + buffer->playLength : q.frames;
  if (q.begin >= q.end || q.end > q.frames) return E_INVALIDARG;
  if (buffer->loopCount > 0) {
    q.loopBegin = buffer->loopBegin;
    q.loopEnd = buffer->loopLength ? buffer->loopBegin + buffer->loopLength : q.end;
    // The loop must be non-empty and lie within the play region, since Advance jumps back to
    // loopBegin without checking again.
    if (q.loopBegin < q.begin || q.loopEnd > q.end || q.loopBegin >= q.loopEnd) return E_INVALIDARG;
    q.loopsLeft = buffer->loopCount;
  }
  q.pos = q.begin;
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  // The buffer being played counts towards the limit, so with 64 queued the next submit fails
  // until one ends.
  if (queue_.size() >= AUDIO_MAX_BUFFERS) return E_FAIL;
  queue_.push_back(q);
  engine_->Wake();
  return S_OK;
}

HRESULT SourceVoice::FlushSourceBuffers() {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  std::vector<Queued> removed;
  // A started voice keeps its front buffer, which plays on to its end; a stopped voice loses all
  // of them.
  const std::size_t keep = (started_ && !queue_.empty()) ? 1 : 0;
  removed.assign(queue_.begin() + static_cast<std::ptrdiff_t>(keep), queue_.end());
  queue_.resize(keep);
  if (keep == 0) frac_ = 0.0;
  if (callback_)
    for (const Queued& q : removed) callback_->OnBufferEnd(q.buf.context);
  return S_OK;
}

HRESULT SourceVoice::Discontinuity() {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  // Marks the newest queued buffer, so Advance reports the stream's end once it is used up. With
  // an empty queue this does nothing.
  if (!queue_.empty()) queue_.back().buf.flags |= AUDIO_END_OF_STREAM;
  return S_OK;
}

HRESULT SourceVoice::ExitLoop(std::uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  // With no loops left, the limit in Peek and Advance changes from loopEnd to end, so the current
  // pass runs on into the rest of the buffer.
  if (!queue_.empty()) queue_.front().loopsLeft = 0;
  return S_OK;
}

void SourceVoice::GetState(VoiceState* state, std::uint32_t flags) const {
  if (!state) return;
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  state->buffersQueued = static_cast<std::uint32_t>(queue_.size());
  // The front buffer's context is reported even before its first frame has been played.
  state->currentBufferContext = queue_.empty() ? nullptr : queue_.front().buf.context;
  state->samplesPlayed = (flags & AUDIO_VOICE_NOSAMPLESPLAYED) ? 0 : samplesPlayed_;
}

HRESULT SourceVoice::SetFrequencyRatio(float ratio, std::uint32_t) {
  // NaN is refused here because the clamp below would store it, and it would then spread into
  // Render's position.
  if (!(ratio == ratio)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  ratio_ = std::clamp(ratio, AUDIO_MIN_FREQ_RATIO, maxRatio_);
  return S_OK;
}

void SourceVoice::GetFrequencyRatio(float* ratio) const {
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  if (ratio) *ratio = ratio_;
}

HRESULT SourceVoice::SetSourceSampleRate(std::uint32_t rate) {
  if (rate < 1000 || rate > 200000) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(engine_->m_);
  // Refused while anything is queued, so a buffer is never played partly at one rate and partly at
  // another.
  if (!queue_.empty()) return E_ILLEGAL_METHOD_CALL;
  rate_ = rate;
  format_.samplesPerSec = rate;
  return S_OK;
}

float SourceVoice::SampleAt(const Queued& q, std::uint32_t frame, std::uint32_t ch) const {
  const std::uint8_t* p = q.buf.audioData + static_cast<std::size_t>(frame) * format_.blockAlign;
  if (format_.formatTag == WAVE_FORMAT_IEEE_FLOAT) {
    float v;
    // Copied bytewise because the caller's data need not be aligned for float. NaN becomes silence
    // so that it cannot spread through the mix.
    std::memcpy(&v, p + ch * 4, 4);
    return v == v ? v : 0.0f;
  }
  switch (format_.bitsPerSample) {
    case 8:
      // 8-bit PCM is unsigned with silence at 128: 0 gives -1.0 and 255 gives about 0.992.
      return (static_cast<int>(p[ch]) - 128) / 128.0f;
    case 16: {
      const std::uint8_t* s = p + ch * 2;
      return static_cast<std::int16_t>(s[0] | (s[1] << 8)) / 32768.0f;
    }
    case 24: {
      const std::uint8_t* s = p + ch * 3;
      std::int32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
      // Extends the 24-bit sign: 0xFFFFFF is 16777215, minus 16777216 gives -1.
      if (v & 0x800000) v -= 0x1000000;
      return v / 8388608.0f;
    }
    default: {
      const std::uint8_t* s = p + ch * 4;
      std::int32_t v = static_cast<std::int32_t>(s[0] | (s[1] << 8) | (s[2] << 16) |
                                                 (static_cast<std::uint32_t>(s[3]) << 24));
      // Divided as double and then rounded once, since float cannot hold every 32-bit value.
      return static_cast<float>(v / 2147483648.0);
    }
  }
}

// The frame at the play position (ahead 0) or the one after it (ahead 1), following
// a loop or the next queued buffer.
bool SourceVoice::Peek(std::size_t ahead, float* frame) const {
  if (queue_.empty()) return false;
  const Queued* q = &queue_.front();
  std::uint32_t pos = q->pos;
  if (ahead == 1) {
    // While loops remain, the frame after loopEnd - 1 is loopBegin, so interpolation runs across
    // the seam. Otherwise the next buffer's first frame follows, which joins consecutive buffers
    // without a gap.
    const std::uint32_t limit = q->loopsLeft > 0 ? q->loopEnd : q->end;
    if (pos + 1 < limit) {
      pos += 1;
    } else if (q->loopsLeft > 0) {
      pos = q->loopBegin;
    } else if (queue_.size() > 1) {
      q = &queue_[1];
      pos = q->pos;
    } else {
      return false;
    }
  }
  for (std::uint32_t c = 0; c < channels_; ++c) frame[c] = SampleAt(*q, pos, c);
  return true;
}

// Moves one source frame on and reports what was crossed. The queue must not be empty; Render
// checks that before each call.
void SourceVoice::Advance() {
  Queued& q = queue_.front();
  if (!q.startedCb) {
    q.startedCb = true;
    if (callback_) callback_->OnBufferStart(q.buf.context);
  }
  // Counts source frames consumed, not output frames, so it grows faster than the output at ratios
  // above 1.
  ++samplesPlayed_;
  ++q.pos;
  const std::uint32_t limit = q.loopsLeft > 0 ? q.loopEnd : q.end;
  if (q.pos < limit) return;
  if (q.loopsLeft > 0) {
    // A count of 2 goes to 1, then 0, jumping back each time, so the loop region is heard three
    // times. The infinite value is never decremented and ends only through ExitLoop.
    if (q.loopsLeft != AUDIO_LOOP_INFINITE) --q.loopsLeft;
    q.pos = q.loopBegin;
    if (callback_) callback_->OnLoopEnd(q.buf.context);
    return;
  }
  // Context and flag are taken before the erase, which invalidates q. The callbacks follow it, so
  // they see the queue without this buffer and can submit into the freed slot.
  void* ctx = q.buf.context;
  const bool eos = (q.buf.flags & AUDIO_END_OF_STREAM) != 0;
  queue_.erase(queue_.begin());
  if (callback_) {
    callback_->OnBufferEnd(ctx);
    if (eos) callback_->OnStreamEnd();
  }
}

// Renders `frames` frames at the output rate, in the voice's own channels, with
// linear interpolation; frames past the end of the queue stay silent.
void SourceVoice::Render(float* out, std::size_t frames, std::uint32_t outRate) {
  std::fill(out, out + frames * channels_, 0.0f);
  if (!started_) return;
  // Source frames per output frame: 44100 Hz at ratio 1 into 48000 gives 0.91875. The first output
  // frame uses t = 0, the second 0.91875; the sum then reaches 1.8375, so one Advance leaves
  // 0.8375 for the third.
  const double step = static_cast<double>(rate_) * ratio_ / outRate;
  float a[8], b[8];
  for (std::size_t i = 0; i < frames; ++i) {
    if (!Peek(0, a)) break;
    // With no frame to follow, the last one is held instead of fading towards zero.
    if (!Peek(1, b)) std::copy(a, a + channels_, b);
    const float t = static_cast<float>(frac_);
    for (std::uint32_t c = 0; c < channels_; ++c) out[i * channels_ + c] = a[c] + (b[c] - a[c]) * t;
    frac_ += step;
    // A step above 1 may consume several source frames here, and any Advance may empty the queue,
    // so both conditions are tested each time.
    while (frac_ >= 1.0 && !queue_.empty()) {
      frac_ -= 1.0;
      Advance();
    }
    // Drops the leftover fraction so that the next buffer begins exactly on its first frame.
    if (queue_.empty()) frac_ = 0.0;
    if (!started_) break;  // a callback stopped the voice
  }
}

// ---- AudioEngine ----

AudioEngine::AudioEngine(std::unique_ptr<IAudioOutput> output, bool offline)
    : output_(std::move(output)), offline_(offline) {}

namespace {
// Guards the name, as one thread may set it while another creates an engine.
std::mutex g_defaultOutputM;
std::string g_defaultOutput = "sdl";
}  // namespace

void AudioEngine::SetDefaultOutput(const std::string& name) {
  std::lock_guard<std::mutex> g(g_defaultOutputM);
  g_defaultOutput = name;
}

HRESULT AudioEngine::Create(std::unique_ptr<AudioEngine>* engine) {
  const char* env = std::getenv("VORELPLAYER_AUDIO");
  std::string outName;
  // An empty variable counts as unset. A name CreateOutput doesn't know fails with E_INVALIDARG
  // instead of falling back to the default.
  if (env && *env) {
    outName = env;
  } else {
    std::lock_guard<std::mutex> g(g_defaultOutputM);
    outName = g_defaultOutput;
  }
  auto out = CreateOutput(outName);
  if (!out) return E_INVALIDARG;
  return Create(std::move(out), engine);
}

HRESULT AudioEngine::Create(std::unique_ptr<IAudioOutput> output, std::unique_ptr<AudioEngine>* engine,
                            bool offline) {
  if (!engine || !output) return E_POINTER;
  engine->reset(new AudioEngine(std::move(output), offline));
  return S_OK;
}

AudioEngine::~AudioEngine() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Set before closing so that a pull asleep in Pull wakes and returns; otherwise Close could
    // wait for it forever. The voices are deleted last, since a pull may use them until then.
    closing_ = true;
  }
  wake_.notify_all();
  if (output_) output_->Close();  // no pull runs after this
  for (SourceVoice* v : sources_) delete v;
  delete master_;
}

HRESULT AudioEngine::CreateMasteringVoice(MasteringVoice** voice, std::uint32_t channels, std::uint32_t sampleRate,
                                          std::uint32_t, const char*, const EffectChain* chain, int) {
  if (!voice) return E_POINTER;
  *voice = nullptr;
  if (channels > 8 || (sampleRate != 0 && (sampleRate < 1000 || sampleRate > 200000))) return E_INVALIDARG;
  {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (master_) return E_NOT_VALID_STATE;
  }
  AudioFormat want;
  want.channels = channels ? static_cast<int>(channels) : 2;
  want.sampleRate = sampleRate ? static_cast<int>(sampleRate) : 48000;
  {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Removing an earlier mastering voice leaves this true, and Pull would then never sleep.
    closing_ = false;
    // An offline engine's pull runs on the caller's own thread, so it must not sleep.
    pullMayWait_ = !offline_ && output_->PullMayWait();
  }
  HRESULT hr = output_->OpenCounted(want, [this](float* out, std::size_t frames) { return Pull(out, frames); });
  if (FAILED(hr)) return hr;
  // The output may have settled on another rate or channel count, so the voice and the quantum
  // follow what it reports.
  const AudioFormat got = output_->Format();
  auto* m = new MasteringVoice(this, static_cast<std::uint32_t>(got.channels), static_cast<std::uint32_t>(got.sampleRate));
  {
    std::lock_guard<std::recursive_mutex> lock(m_);
    master_ = m;
    // One hundredth of a second: 480 frames at 48000, 441 at 44100. Setting quantumPos_ to the
    // full size marks the quantum as used up, so the first Pull mixes a fresh one.
    quantumFrames_ = static_cast<std::size_t>(got.sampleRate / 100);
    quantum_.assign(quantumFrames_ * got.channels, 0.0f);
    quantumPos_ = quantumFrames_;
    mixed_ = 0;
  }
  if (chain) {
    hr = m->SetEffectChain(chain);
    if (FAILED(hr)) {
      // Destroying the voice also closes the output and clears master_, so the caller can try
      // again.
      m->DestroyVoice();
      return hr;
    }
  }
  hr = StartEngine();
  if (FAILED(hr)) {
    m->DestroyVoice();
    return hr;
  }
  *voice = m;
  return S_OK;
}

HRESULT AudioEngine::CreateSourceVoice(SourceVoice** voice, const WaveFormat* format, std::uint32_t,
                                       float maxFrequencyRatio, IVoiceCallback* callback, const VoiceSends* sends,
                                       const EffectChain* chain) {
  if (!voice || !format) return E_POINTER;
  *voice = nullptr;
  if (!FormatSupported(*format)) return E_INVALIDARG;
  // Written as a negated range so that NaN is refused too.
  if (!(maxFrequencyRatio >= AUDIO_MIN_FREQ_RATIO && maxFrequencyRatio <= AUDIO_MAX_FREQ_RATIO)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_);
  if (!master_) return E_NOT_VALID_STATE;
  bool audible = true;
  if (sends) {
    audible = false;
    for (Voice* v : sends->outputs) {
      // The mastering voice is the only destination allowed. Listing it twice still mixes the
      // voice once, as only the audible flag is set.
      if (v != master_) return E_INVALIDARG;
      audible = true;
    }
  }
  auto* v = new SourceVoice(this, *format, maxFrequencyRatio, callback, audible);
  if (chain) {
    HRESULT hr = v->SetEffectChain(chain);
    if (FAILED(hr)) {
      // Deleted directly because it is not in sources_ yet, so Remove would not find it.
      delete v;
      return hr;
    }
  }
  sources_.push_back(v);
  *voice = v;
  return S_OK;
}

HRESULT AudioEngine::StartEngine() {
  std::lock_guard<std::recursive_mutex> lock(m_);
  if (!master_) return E_NOT_VALID_STATE;
  if (running_) return S_OK;
  if (offline_) {
    running_ = true;
    return S_OK;
  }
  HRESULT hr = output_->Start();
  // A pull that the output's thread begins during Start waits for the lock, then finds running_
  // already set.
  if (SUCCEEDED(hr)) running_ = true;
  return hr;
}

void AudioEngine::StopEngine() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!running_) return;
    running_ = false;
    // Nothing to stop: StartEngine never started the output of an offline engine.
    if (offline_) return;
  }
  wake_.notify_all();
  output_->Stop();  // outside the lock: the sink's thread may be waiting for it
}

bool AudioEngine::Running() const {
  std::lock_guard<std::recursive_mutex> lock(m_);
  return running_;
}

std::uint64_t AudioEngine::FramesMixed() const {
  std::lock_guard<std::recursive_mutex> lock(m_);
  return mixed_;
}

void AudioEngine::Remove(Voice* v) {
  bool master = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (v == master_) {
      master = true;
    } else {
      // A pointer that is not in the list is ignored. Holding the lock through the delete keeps
      // another thread's mixing off the voice.
      auto it = std::find(sources_.begin(), sources_.end(), v);
      if (it == sources_.end()) return;
      sources_.erase(it);
      delete v;
      return;
    }
  }
  if (master) {
    // The mastering voice goes with the output: close the sink first so no pull runs.
    {
      std::lock_guard<std::recursive_mutex> lock(m_);
      closing_ = true;
    }
    wake_.notify_all();
    output_->Close();
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Source voices stay in sources_ and are mixed again once a new mastering voice exists.
    running_ = false;
    delete master_;
    master_ = nullptr;
  }
}

// Frames left in the quantum must still go out, and mastering effects may still produce sound. A
// started voice with a callback also counts, because the callback may submit data during a pass.
// Without a mastering voice the answer is false, so Pull takes its silent path instead of
// sleeping.
bool AudioEngine::NothingToMix() const {
  if (!master_ || quantumPos_ < quantumFrames_ || !master_->effects_.empty()) return false;
  for (const SourceVoice* v : sources_)
    if (v->started_ && (!v->queue_.empty() || v->callback_ || !v->effects_.empty())) return false;
  return true;
}

void AudioEngine::Wake() {
  // Callers hold m_ (or have just changed what the predicate reads under it).
  if (pullMayWait_) wake_.notify_all();
}

std::size_t AudioEngine::Pull(float* out, std::size_t frames) {
  // The lock is taken once here, so the wait below fully releases it and other threads can start
  // voices meanwhile.
  std::unique_lock<std::recursive_mutex> lock(m_);
  if (pullMayWait_ && running_ && !closing_ && NothingToMix()) {
    // Nothing plays: the output's thread sleeps here until a voice has something,
    // the engine stops or the output closes, and this block stays silent.
    wake_.wait(lock, [&] { return !running_ || closing_ || !NothingToMix(); });
    std::fill(out, out + frames * output_->Format().channels, 0.0f);
    return 0;
  }
  // Covers a pull that arrives before the mastering voice is set or after the engine has stopped.
  if (!master_ || !running_) {
    std::fill(out, out + frames * output_->Format().channels, 0.0f);
    return frames;
  }
  const std::size_t ch = master_->channels_;
  const std::size_t total = frames;
  while (frames > 0) {
    if (quantumPos_ >= quantumFrames_) {
      MixQuantum();
      quantumPos_ = 0;
    }
    // Requests need not match the quantum: with 480-frame quanta, a first request for 512 copies
    // 480, mixes again and copies 32, leaving 448 for the next pull.
    const std::size_t n = std::min(frames, quantumFrames_ - quantumPos_);
    std::copy(quantum_.begin() + static_cast<std::ptrdiff_t>(quantumPos_ * ch),
              quantum_.begin() + static_cast<std::ptrdiff_t>((quantumPos_ + n) * ch), out);
    out += n * ch;
    quantumPos_ += n;
    frames -= n;
  }
  return total;
}

void AudioEngine::MixQuantum() {
  const std::size_t q = quantumFrames_;
  const std::uint32_t outCh = master_->channels_;
  const std::uint32_t outRate = master_->rate_;
  std::fill(quantum_.begin(), quantum_.end(), 0.0f);
  // Voices may be added by callbacks while mixing: walk by index over a copy.
  std::vector<SourceVoice*> voices = sources_;
  for (SourceVoice* v : voices) {
    // A callback of an earlier voice may have changed the list, so a voice no longer in it is
    // skipped before its pointer is used.
    if (std::find(sources_.begin(), sources_.end(), v) == sources_.end()) continue;
    if (!v->started_) continue;
    const std::uint32_t inCh = v->channels_;
    scratch_.resize(q * inCh);
    // Comes before Render, so a buffer submitted from this callback is already heard in this
    // quantum.
    if (v->callback_) v->callback_->OnVoiceProcessingPassStart(static_cast<std::uint32_t>(q * v->format_.blockAlign));
    v->Render(scratch_.data(), q, outRate);
    v->RunEffects(scratch_.data(), q);
    if (v->callback_) v->callback_->OnVoiceProcessingPassEnd();
    // Tested only after rendering, so an inaudible voice still uses up its queue and gets its
    // callbacks.
    if (!v->audible_) continue;
    for (std::size_t i = 0; i < q; ++i) {
      const float* s = &scratch_[i * inCh];
      float* d = &quantum_[i * outCh];
      // Mono goes to every output channel at full level.
      if (inCh == 1) {
        const float x = s[0] * v->channelVolumes_[0] * v->volume_;
        for (std::uint32_t c = 0; c < outCh; ++c) d[c] += x;
      } else if (outCh == 1) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < inCh; ++c) sum += s[c] * v->channelVolumes_[c];
        // A mono output takes the average, so stereo 0.5 and 0.25 give 0.375 before the voice
        // volume.
        d[0] += sum / static_cast<float>(inCh) * v->volume_;
      } else {
        // Channels pair up by index: 6 into 2 keeps the first two, while 2 into 6 adds nothing to
        // the other four.
        for (std::uint32_t c = 0; c < inCh && c < outCh; ++c) d[c] += s[c] * v->channelVolumes_[c] * v->volume_;
      }
    }
  }
  // Mastering effects see the plain sum, before the mastering volumes. The result is not limited
  // to +-1 here.
  master_->RunEffects(quantum_.data(), q);
  const float mv = master_->volume_;
  for (std::size_t i = 0; i < q; ++i) {
    const float* cv = master_->channelVolumes_.data();
    for (std::uint32_t c = 0; c < outCh; ++c) quantum_[i * outCh + c] *= mv * cv[c];
  }
  mixed_ += q;
}

}  // namespace vp::audio
