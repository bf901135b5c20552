// Where mixed sound goes: the SDL2 audio device, a null sink or a WAV file.
// The caller never knows which one runs. Samples are 32-bit float, interleaved.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/hresult.h"

namespace vp::audio {

struct AudioFormat {
  int sampleRate = 48000;
  int channels = 2;
};

// Fills `frames` frames of interleaved float samples into out (zeros for silence).
using PullCallback = std::function<void(float* out, std::size_t frames)>;
// The same, saying how many of the frames from the start of out the source
// delivered; the rest is silence because it had nothing (yet) for them.
using CountedPullCallback = std::function<std::size_t(float* out, std::size_t frames)>;

class IAudioOutput {
 public:
  virtual ~IAudioOutput() = default;
  // Opens the sink; the format actually used may differ from the request (read Format()).
  virtual HRESULT Open(const AudioFormat& requested, PullCallback pull) = 0;
  // Opens with a pull that counts what it delivered. A device plays every block
  // whole (the default); a sink that is not paced by a clock writes only what
  // was delivered, so that its length is the sound's.
  virtual HRESULT OpenCounted(const AudioFormat& requested, CountedPullCallback pull) {
    if (!pull) return Open(requested, nullptr);
    return Open(requested, [pull = std::move(pull)](float* out, std::size_t frames) { pull(out, frames); });
  }
  // Whether a pull may be kept waiting while the source has nothing to give for
  // a while (paused): a sound device's own thread then sleeps in it instead of
  // playing silence block by block, and the sound goes on the moment the source
  // has some again. A sink paced as a recording, or written as fast as pulled,
  // keeps being given silence (its file keeps its length). The source wakes a
  // waiting pull before Stop and Close.
  virtual bool PullMayWait() const { return false; }
  virtual HRESULT Start() = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual AudioFormat Format() const = 0;
  // Frames handed to the device (or file) since Open: the audio clock.
  virtual std::uint64_t FramesPlayed() const = 0;
  // Offline processing: while opened and not started, pulls `frames` frames on the
  // calling thread and hands them to the sink. E_NOTIMPL for a real device.
  virtual HRESULT RenderOffline(std::size_t frames) {
    (void)frames;
    return E_NOTIMPL;
  }
};

// The default sound device through SDL2 (SDL_AUDIODRIVER=dummy works headless).
std::unique_ptr<IAudioOutput> CreateSdlOutput();
// Discards sound. Paced by `clock` in 10 ms quanta, or as fast as pulled when untimed.
std::unique_ptr<IAudioOutput> CreateNullOutput(IClock* clock = nullptr, bool untimed = false);
// Writes a 32-bit float (or 16-bit PCM) WAV file; paced like the null sink.
std::unique_ptr<IAudioOutput> CreateWavOutput(const std::string& path, bool pcm16 = false, IClock* clock = nullptr,
                                              bool untimed = true);
// The output named by a text: "sdl", "null", "wav:<path>"; nullptr for an unknown name.
// The WAV file is written as fast as it is pulled.
std::unique_ptr<IAudioOutput> CreateOutput(const std::string& name);
// The same for playback: with realTime the WAV file (like the null sink) is
// pulled at the pace of `clock` (the system clock when null), as a sound card
// would, so that it can be the player's clock; without it the WAV file is
// written as fast as pulled.
std::unique_ptr<IAudioOutput> CreateOutput(const std::string& name, bool realTime, IClock* clock = nullptr);

}  // namespace vp::audio
