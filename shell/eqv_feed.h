// The process-wide visualiser feed record. Fields are atomics: they are written
// on the UI thread and the render worker and read by the stage and the audio callback.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct BandVInfo;  // a spectrum frame of the band analyser

namespace Quenda {

struct EqvFeedRecord {
  std::atomic<std::int32_t> active{0};
  std::atomic<std::int32_t> fireworksOn{0};
  std::atomic<std::int32_t> visualiserId{0};
  std::atomic<std::int32_t> styleGeneration{0};
  std::atomic<std::int32_t> selectionChanged{0};
  std::atomic<std::int32_t> waveFeed{0};
  std::atomic<float> waveMode{0.0f};
  std::atomic<std::int32_t> stageOwned{0};
  std::atomic<std::int32_t> inkFx{0};
  std::atomic<std::int32_t> kaleidoFw{0};
  std::atomic<std::int32_t> xfwStyle{0};
  std::atomic<std::int32_t> fresh{0};

  // The current frame: replaced, never changed in place.
  std::shared_ptr<const BandVInfo> Frame() const {
    std::lock_guard<std::mutex> g(frameMutex_);
    return frame_;
  }
  void SetFrame(std::shared_ptr<const BandVInfo> f) {
    std::lock_guard<std::mutex> g(frameMutex_);
    frame_.swap(f);
  }

 private:
  mutable std::mutex frameMutex_;
  std::shared_ptr<const BandVInfo> frame_;
};

extern EqvFeedRecord EqvFeed;

}  // namespace Quenda
