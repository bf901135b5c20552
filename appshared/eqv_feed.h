// The process-wide visualiser feed record. Fields are atomics: they are written
// on the UI thread and the render worker and read by the stage and the audio callback.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// One analysed frame of the band analyser: made by MakeBandVInfo, filled by the
// analyser and shared read-only from the moment it is queued. The one later
// write is a style's band-count override into the frame the feed holds, on the
// render thread (which also does every read), hence bandCount is mutable.
struct BandVInfo {
  static constexpr int kMaxBands = 32;
  static constexpr int kWaveSamples = 512;
  std::int64_t time = 0;  // 100-ns media ticks
  mutable std::int64_t bandCount = 0;
  std::int64_t waveCount = 0;
  float levels[kMaxBands] = {};
  float wave[kWaveSamples] = {};
  std::unique_ptr<float[]> channelWave;  // 512 values, or none
};

// A new empty record: times, counts, levels and samples 0, no channel samples.
std::shared_ptr<BandVInfo> MakeBandVInfo();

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
