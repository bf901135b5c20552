/*
 * Turns text into 16-bit samples and plays them on one voice at a time. Speak synthesises in a
 * pool task and SpeakNow on the calling thread; both take a new generation number first, then call
 * Synthesize and Play. Play drops samples whose number is no longer the newest, so a slow
 * synthesis can't cut off a later text. One process-wide lock guards espeak-ng, and the mutex in
 * State guards a speaker's voice and buffer.
 */
#include <espeak-ng/speak_lib.h>

#include <atomic>

#include "platform/core/task.h"
#include "platform/core/trace.h"
#include "platform/speech/speech.h"

namespace vp::speech {
namespace {

std::mutex g_espeak;  // espeak-ng keeps global state
int g_rate = 0;

// Runs inside espeak_Synth, while g_espeak is held, and appends each block to the vector passed as
// user_data; a null wav marks the end. Returning 0 lets the synthesis go on.
int OnSynth(short* wav, int count, espeak_EVENT* events) {
  if (wav && count > 0 && events && events->user_data) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    out->insert(out->end(), wav, wav + count);
  }
  return 0;
}

}  // namespace

HRESULT Synthesize(const std::string& text, Pcm* out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> lock(g_espeak);
  if (g_rate == 0) {
    g_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (g_rate <= 0) {
      // Back to 0, so the next call tries the initialisation again.
      g_rate = 0;
      return E_FAIL;
    }
    espeak_SetSynthCallback(&OnSynth);
  }
  out->sampleRate = g_rate;
  out->samples.clear();
  espeak_ERROR e = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                                &out->samples);
  if (e != EE_OK) return E_FAIL;
  return S_OK;
}

struct Speaker::State {
  std::mutex m;
  audio::AudioEngine* engine = nullptr;
  std::unique_ptr<audio::AudioEngine> own;
  audio::SourceVoice* voice = nullptr;
  std::vector<std::int16_t> playing;  // the buffer the voice reads
  // Atomic because Speak and SpeakNow raise it without taking m.
  std::atomic<std::uint64_t> generation{0};
};

Speaker::Speaker(audio::AudioEngine* engine) : s_(std::make_shared<State>()) { s_->engine = engine; }

Speaker::~Speaker() {
  std::lock_guard<std::mutex> lock(s_->m);
  // The voice goes before the engine it may have been made on.
  if (s_->voice) s_->voice->DestroyVoice();
  s_->voice = nullptr;
  s_->own.reset();
}

HRESULT Speaker::Play(Pcm pcm, std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(s_->m);
  if (generation != s_->generation.load()) return S_FALSE;  // a newer text came meanwhile
  if (!s_->engine) {
    HRESULT hr = audio::AudioEngine::Create(&s_->own);
    if (FAILED(hr)) return hr;
    audio::MasteringVoice* m = nullptr;
    hr = s_->own->CreateMasteringVoice(&m);
    if (FAILED(hr)) {
      s_->own.reset();
      return hr;
    }
    // Set only once the mastering voice exists, so a failed start is tried again by the next Play.
    s_->engine = s_->own.get();
  }
  if (s_->voice) {  // cut the earlier speech
    // The voice reads from playing, so it must go before that buffer is replaced. This comes
    // before the test for empty samples, so an empty text still silences the earlier speech.
    s_->voice->DestroyVoice();
    s_->voice = nullptr;
  }
  if (pcm.samples.empty()) return S_OK;
  s_->playing = std::move(pcm.samples);
  audio::WaveFormat f;
  f.formatTag = audio::WAVE_FORMAT_PCM;
  f.channels = 1;
  f.samplesPerSec = static_cast<std::uint32_t>(pcm.sampleRate);
  f.bitsPerSample = 16;
  f.blockAlign = 2;
  // One channel of 2 bytes a sample: 22050 Hz would give 44100 bytes a second.
  f.avgBytesPerSec = f.samplesPerSec * 2;
  HRESULT hr = s_->engine->CreateSourceVoice(&s_->voice, &f);
  if (FAILED(hr)) return hr;
  audio::AudioBuffer b;
  b.flags = audio::AUDIO_END_OF_STREAM;
  b.audioBytes = static_cast<std::uint32_t>(s_->playing.size() * 2);
  b.audioData = reinterpret_cast<const std::uint8_t*>(s_->playing.data());
  hr = s_->voice->SubmitSourceBuffer(&b);
  if (FAILED(hr)) return hr;
  return s_->voice->Start();
}

HRESULT Speaker::SpeakNow(const std::string& text) {
  const std::uint64_t gen = ++s_->generation;
  Pcm pcm;
  HRESULT hr = Synthesize(text, &pcm);
  if (FAILED(hr)) return hr;
  return Play(std::move(pcm), gen);
}

void Speaker::Speak(std::string text) {
  const std::uint64_t gen = ++s_->generation;
  std::weak_ptr<State> weak = s_;
  RunTask([this, weak, gen, text = std::move(text)] {
    try {
      Pcm pcm;
      if (FAILED(Synthesize(text, &pcm))) return;
      auto alive = weak.lock();
      if (!alive) return;
      Play(std::move(pcm), gen);
    } catch (...) {
      TraceLine("speech: synthesis failed");
    }
  });
}

}  // namespace vp::speech
