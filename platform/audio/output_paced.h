// A sink that pulls the mix on its own thread in 10 ms quanta, paced by a clock
// (or as fast as pulled), and hands each quantum to a writer. The null and WAV
// sinks are built on it. Paced by the real clock, a pull may wait while the
// source has nothing to give (paused): the thread sleeps instead of taking
// silence a hundred times a second, and the time it waited is handed to the
// writer as silence when the pull returns, so a recording keeps its length.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/output.h"

namespace vp::audio {

class PacedOutput : public IAudioOutput {
 public:
  PacedOutput(IClock* clock, bool untimed);
  ~PacedOutput() override;

  HRESULT Open(const AudioFormat& requested, PullCallback pull) override;
  // Every pulled block is written whole either way; the count tells a pull that
  // slept with nothing to give from one that was only slow.
  HRESULT OpenCounted(const AudioFormat& requested, CountedPullCallback pull) override;
  HRESULT Start() override;
  void Stop() override;
  void Close() override;
  AudioFormat Format() const override { return format_; }
  std::uint64_t FramesPlayed() const override { return played_.load(); }
  HRESULT RenderOffline(std::size_t frames) override;
  bool PullMayWait() const override;

 protected:
  // Called with each pulled block; returns false when the sink failed.
  virtual bool Write(const float* data, std::size_t frames) = 0;
  virtual HRESULT OnOpen() { return S_OK; }
  virtual void OnClose() {}

 private:
  void Run();
  std::size_t PullBlock(std::size_t frames);  // the frames the source delivered
  void WriteSilence(std::size_t frames);

  IClock* clock_;
  bool untimed_;
  AudioFormat format_{};
  CountedPullCallback pull_;
  bool open_ = false;
  std::mutex pullMutex_;  // one pull at a time (thread or offline)
  std::vector<float> block_;
  std::atomic<bool> running_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::atomic<std::uint64_t> played_{0};
};

}  // namespace vp::audio
