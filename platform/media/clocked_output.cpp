/*
 * Drives a pull callback from a thread of its own, in blocks of a hundredth of a second, and can
 * record the blocks as a float WAV file. Opening stores the format and writes a header with size
 * zero; Start launches the thread, which waits for the clock unless untimed, pulls, writes and
 * counts frames. Close joins the thread before it rewrites the header with the final size, so the
 * file and its byte count need no lock. Stop and Close must not be called from the callbacks run
 * on that thread, which would then join itself.
 */
#include "platform/media/clocked_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace vp::media {
namespace {

void Put32(std::FILE* f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); }
void Put16(std::FILE* f, std::uint16_t v) { std::fwrite(&v, 2, 1, f); }

class ClockedOutput final : public audio::IAudioOutput {
 public:
  ClockedOutput(IClock* clock, bool untimed, std::string wav, std::function<void(int)> onWriteFailed)
      : clock_(clock ? clock : &DefaultClock()),
        untimed_(untimed),
        wavPath_(std::move(wav)),
        onWriteFailed_(std::move(onWriteFailed)) {}
  ~ClockedOutput() override { Close(); }

  HRESULT Open(const audio::AudioFormat& requested, audio::PullCallback pull) override {
    // Checked before wrapping: the lambda below is never empty, so OpenCounted could not notice a
    // missing callback.
    if (!pull) return E_INVALIDARG;
    // A source that does not count is taken as delivering every block whole.
    return OpenCounted(requested, [pull = std::move(pull)](float* out, std::size_t frames) {
      pull(out, frames);
      return frames;
    });
  }
  HRESULT OpenCounted(const audio::AudioFormat& requested, audio::CountedPullCallback pull) override {
    // Ends an earlier run first, so its thread is gone before the format and callback it reads are
    // replaced, and its file is finished.
    Close();
    if (requested.sampleRate <= 0 || requested.channels <= 0 || !pull) return E_INVALIDARG;
    format_ = requested;
    pull_ = std::move(pull);
    frames_ = 0;
    writeFailed_ = false;
    if (!wavPath_.empty()) {
      file_ = std::fopen(wavPath_.c_str(), "wb");
      if (!file_) return E_ACCESSDENIED;
      WriteHeader(0);
    }
    return S_OK;
  }
  HRESULT Start() override {
    if (!pull_) return MF_E_NOT_INITIALIZED;
    // A second Start while running changes nothing; assigning over a joinable thread would end the
    // process.
    if (running_.exchange(true)) return S_OK;
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  }
  void Stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void Close() override {
    Stop();
    if (file_) {
      // The size is known only now. After a failed write the header is left alone.
      if (!writeFailed_) WriteHeader(dataBytes_);
      const bool flushed = writeFailed_ || (std::fflush(file_) == 0 && !std::ferror(file_));
      // Kept before fclose, which can change errno, so that a failed flush is reported with its
      // own error.
      const int err = errno;
      if (std::fclose(file_) != 0 || !flushed) WriteFailed(flushed ? errno : err);
      file_ = nullptr;
    }
    dataBytes_ = 0;
  }
  audio::AudioFormat Format() const override { return format_; }
  std::uint64_t FramesPlayed() const override { return frames_.load(); }

 private:
  void Run() {
    // At 48,000 Hz this is 480 frames, which in stereo makes a buffer of 960 floats.
    const std::size_t quantum = static_cast<std::size_t>(format_.sampleRate / 100);
    std::vector<float> buf(quantum * format_.channels);
    Duration next = clock_->Now();
    while (running_) {
      if (!untimed_) {
        // The deadline moves on from the last deadline, not from now, so a slow pull does not
        // shift later blocks: the thread sleeps less, or not at all, until it has caught up.
        next += std::chrono::milliseconds(10);
        Duration now = clock_->Now();
        if (next > now) clock_->SleepFor(next - now);
        // Stop may have come during the sleep; no further block is pulled then.
        if (!running_) break;
      }
      // Frames the source leaves unwritten must be silence, not the previous block.
      std::fill(buf.begin(), buf.end(), 0.0f);
      // Paced by a clock, a block is played whole, as a sound card plays it;
      // untimed, only what the source delivered is written (silence only where
      // the source gives it), so the file is as long as the sound.
      const std::size_t delivered = std::min(pull_(buf.data(), quantum), quantum);
      const std::size_t frames = untimed_ ? delivered : quantum;
      const std::size_t samples = frames * static_cast<std::size_t>(format_.channels);
      if (file_ && !writeFailed_ && samples > 0) {
        if (std::fwrite(buf.data(), sizeof(float), samples, file_) != samples) {
          WriteFailed(errno);
        } else {
          dataBytes_ += static_cast<std::uint32_t>(samples * sizeof(float));
        }
      }
      frames_ += frames;
      // Nothing to take yet (paused, not started, the end reached): no busy loop.
      if (untimed_ && delivered == 0 && running_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void WriteFailed(int err) {
    // The exchange lets the first failure through alone, whether it comes from the thread or from
    // Close. An errno of 0 is reported as EIO, so the callback always gets an error.
    if (writeFailed_.exchange(true)) return;
    if (onWriteFailed_) onWriteFailed_(err ? err : EIO);
  }
  void WriteHeader(std::uint32_t dataBytes) {
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, file_);
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header, hence 36. One second
    // of 48,000 Hz stereo is 384,000 data bytes, so 384,036 here.
    Put32(file_, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file_);
    Put32(file_, 16);
    Put16(file_, 3);  // IEEE float
    Put16(file_, static_cast<std::uint16_t>(format_.channels));
    Put32(file_, static_cast<std::uint32_t>(format_.sampleRate));
    Put32(file_, static_cast<std::uint32_t>(format_.sampleRate * format_.channels * 4));
    Put16(file_, static_cast<std::uint16_t>(format_.channels * 4));
    Put16(file_, 32);
    std::fwrite("data", 1, 4, file_);
    Put32(file_, dataBytes);
    // Back to the end, so the blocks that follow are added after the header and not over it.
    std::fseek(file_, 0, SEEK_END);
  }

  IClock* clock_;
  bool untimed_;
  std::string wavPath_;
  std::function<void(int)> onWriteFailed_;
  std::atomic<bool> writeFailed_{false};
  audio::AudioFormat format_;
  audio::CountedPullCallback pull_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::thread thread_;
  std::FILE* file_ = nullptr;
  std::uint32_t dataBytes_ = 0;
};

}  // namespace

std::unique_ptr<audio::IAudioOutput> CreateClockedAudioOutput(IClock* clock, bool untimed,
                                                              const std::string& wavPath,
                                                              std::function<void(int err)> onWriteFailed) {
  return std::make_unique<ClockedOutput>(clock, untimed, wavPath, std::move(onWriteFailed));
}

}  // namespace vp::media
