// Speech synthesis with espeak-ng: plain text to 16-bit mono PCM, and a speaker
// that plays it through the audio engine. A newer Speak cuts the earlier speech.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/xaudio.h"
#include "platform/core/hresult.h"

namespace vp::speech {

struct Pcm {
  int sampleRate = 0;
  std::vector<std::int16_t> samples;  // mono
};

// Synthesises UTF-8 plain text (not SSML) with the default voice. Thread-safe.
HRESULT Synthesize(const std::string& text, Pcm* out);

class Speaker {
 public:
  // engine: where speech plays; nullptr makes one of its own on first use.
  explicit Speaker(audio::AudioEngine* engine = nullptr);
  ~Speaker();
  // Synthesises on the thread pool and plays when ready; callable from any thread.
  void Speak(std::string text);
  // Synthesises and queues at once on the calling thread (tests, tools).
  HRESULT SpeakNow(const std::string& text);

 private:
  HRESULT Play(Pcm pcm, std::uint64_t generation);
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace vp::speech
