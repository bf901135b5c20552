// The band analyser: cuts the playing audio into frames of 1600 sample frames,
// keeps the newest 8192 samples of the first channel, runs an 8192-point FFT
// over them and sums the power into up to 32 logarithmic bands. Each result is
// a BandVInfo stamped with the media time of the centre of its window; the
// records wait in a queue until the render worker takes the one that is due at
// the playback position, so what is shown stays in step with what is heard.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "media/audio/audio_effect_cache.h"
#include "media/audio/audio_effect_state.h"
#include "platform/core/sync.h"
#include "appshared/eqv_feed.h"

class BandAnalyser final : public IBandAnalyserFeed {
 public:
  static constexpr int kFrameLength = 1600;   // sample frames per analysed frame
  static constexpr int kHistoryLength = 8192;  // FFT points
  static constexpr std::size_t kQueueLimit = 1024;
  static constexpr std::int64_t kDueLead = 83333;  // a record is taken this early
  // Results of FeedAudioBlock.
  static constexpr int kNoFrames = -1;     // no sample frames, rate <= 0 or no channels
  static constexpr int kTooManyChannels = -2;
  static constexpr int kWrongSize = -3;    // "wrong_size": the block cannot join the pending frame
  // Results of AnalyseFrame.
  static constexpr int kQueued = 0, kFilling = -1, kSpaced = 1;

  // Registers with the main page (attach: the page keeps the analyser and takes
  // its frames), installs itself as the audio path's analyser and gives the
  // visualiser feed an empty frame.
  using PageAttach = std::function<void(BandAnalyser&)>;
  explicit BandAnalyser(PageAttach attach = {});
  ~BandAnalyser() override;
  BandAnalyser(const BandAnalyser&) = delete;
  BandAnalyser& operator=(const BandAnalyser&) = delete;

  // IBandAnalyserFeed (audio thread).
  bool IsActive() const override { return active_.load() != 0; }
  void FeedAudio(const AudioBlockMessage& block) override { FeedAudioBlock(block); }
  void Reset() override;

  // Cuts the block into frames and analyses them; 0 or one of the results above.
  int FeedAudioBlock(const AudioBlockMessage& block);
  // Moves the records due at the position (100-ns ticks) out of the queue; true
  // when at least one was taken, *out then holding the newest of them.
  bool TakeDueFrame(std::int64_t position, std::shared_ptr<BandVInfo>* out);
  // The same as the page's frame source takes it (empty when none is due).
  std::shared_ptr<const BandVInfo> TakeDue(std::uint64_t position);
  // Ignored unless 1 <= n <= 32; empties the queue.
  void SetBandCount(int n);
  void SetActive(bool on) { active_.store(on ? 1 : 0); }

  // For tools and tests.
  std::size_t QueuedCount() const;
  int OptionBandCount() const;
  std::uint32_t PendingBytes() const { return pending_.Count(); }

 private:
  int AnalyseFrame(const float* frame, int channels, std::int32_t rate, std::int64_t time, std::uint32_t flag);
  void RunFft();

  AudioEffectCache pending_{204800};
  std::vector<float> frameBuffer_;  // 102,400 bytes
  float lastLevels_[BandVInfo::kMaxBands] = {};
  std::vector<float> history_;
  int historyFill_ = 0;
  std::atomic<std::uint8_t> active_{0};
  std::deque<std::shared_ptr<BandVInfo>> queue_;
  mutable vp::CriticalSection lock_{2000};
  int bandCount_ = 16;
  int optionBandCount_ = 16;
  std::int64_t lastAnalysedTime_ = 0;
  // FFT work arrays (fixed size).
  std::vector<float> re_, im_, power_;
};

namespace Quenda {
class IBandAnalyser;
}
// The page's analyser as the program's factory makes it: the process's one
// BandAnalyser, made with attach on the first call and kept until exit.
std::shared_ptr<Quenda::IBandAnalyser> MakePageBandAnalyser(BandAnalyser::PageAttach attach);
