/*
 * Plays sound through an SDL audio device and picks an output by name. Open starts the SDL audio
 * subsystem and opens a float device, Start unpauses it, and SDL's own thread then runs Callback,
 * which has the stored pull function fill each block. Close undoes whatever part of Open
 * succeeded, so failed opens and the destructor share it.
 */
#include <SDL.h>

#include <atomic>
#include <mutex>

#include "platform/audio/output.h"
#include "platform/core/trace.h"

namespace vp::audio {
namespace {

class SdlOutput final : public IAudioOutput {
 public:
  ~SdlOutput() override { Close(); }

  HRESULT Open(const AudioFormat& requested, PullCallback pull) override {
    if (device_) return E_NOT_VALID_STATE;
    if (!pull) return E_INVALIDARG;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      TraceF("audio: SDL audio init failed: %s", SDL_GetError());
      return E_FAIL;
    }
    subsystem_ = true;
    pull_ = std::move(pull);
    SDL_AudioSpec want{};
    want.freq = requested.sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(requested.channels);
    want.samples = 512;
    want.callback = &SdlOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // Only rate and channel count may differ from the request; the sample format may not, so SDL
    // converts and Callback can rely on float. The device opens paused, so format_ and played_ are
    // set before the first callback.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) {
      TraceF("audio: SDL_OpenAudioDevice failed: %s", SDL_GetError());
      Close();
      return E_FAIL;
    }
    format_.sampleRate = have.freq;
    format_.channels = have.channels;
    played_ = 0;
    return S_OK;
  }

  HRESULT Start() override {
    if (!device_) return E_NOT_VALID_STATE;
    SDL_PauseAudioDevice(device_, 0);
    return S_OK;
  }

  void Stop() override {
    if (device_) SDL_PauseAudioDevice(device_, 1);
  }

  void Close() override {
    if (device_) {
      SDL_CloseAudioDevice(device_);  // waits for a running callback
      device_ = 0;
    }
    if (subsystem_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      subsystem_ = false;
    }
    // Cleared only after the device is closed, because a running callback still calls it.
    pull_ = nullptr;
  }

  bool PullMayWait() const override { return true; }
  AudioFormat Format() const override { return format_; }
  std::uint64_t FramesPlayed() const override { return played_.load(); }

 private:
  static void Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlOutput*>(user);
    // With 2 channels, 4096 bytes are 4096 / (4 * 2) = 512 frames.
    const std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * self->format_.channels);
    float* out = reinterpret_cast<float*>(stream);
    SDL_memset(stream, 0, static_cast<std::size_t>(len));
    try {
      self->pull_(out, frames);
    } catch (...) {
      // An exception must not unwind into SDL's C code; a half-written block becomes silence.
      SDL_memset(stream, 0, static_cast<std::size_t>(len));
    }
    self->played_ += frames;
  }

  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  PullCallback pull_;
  AudioFormat format_{};
  std::atomic<std::uint64_t> played_{0};
};

}  // namespace

std::unique_ptr<IAudioOutput> CreateSdlOutput() { return std::make_unique<SdlOutput>(); }

std::unique_ptr<IAudioOutput> CreateOutput(const std::string& name) { return CreateOutput(name, false); }

std::unique_ptr<IAudioOutput> CreateOutput(const std::string& name, bool realTime, IClock* clock) {
  if (name == "sdl") return CreateSdlOutput();
  if (name == "null") return CreateNullOutput(clock);
  // "wav:a.wav" gives path "a.wav"; a bare "wav:" falls through to null.
  if (name.rfind("wav:", 0) == 0 && name.size() > 4) return CreateWavOutput(name.substr(4), false, clock, !realTime);
  return nullptr;
}

}  // namespace vp::audio
