/*
 * Turns a stream of audio blocks into timed records of waveform and band levels, which a display
 * collects by playback position. FeedAudioBlock cuts the blocks into frames of fixed length and
 * passes each to AnalyseFrame, which queues a record; TakeDue hands out the newest record that is
 * due. The lock covers the queue, the history and the band counts, but pending_ and frameBuffer_
 * are used outside it, so blocks must be fed by one thread at a time.
 */
#include "visualiser/band_analyser.h"

#include "appshared/page_neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/core/trace.h"
#include "appshared/page_options.h"

namespace {

// Times are in units of 100 ns.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSpacingTicks = 160000;  // 16 ms

// t - d, never below 0 (a frame completed after a seek to the start).
std::int64_t Earlier(std::int64_t t, std::int64_t d) { return t > d ? t - d : 0; }

// The 13-bit reversed index of every FFT point.
const std::vector<std::uint16_t>& BitReversed13() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(BandAnalyser::kHistoryLength);
    for (unsigned i = 0; i < t.size(); ++i) {
      unsigned r = 0, v = i;
      // 13 bits cover the 8192 points: index 1 becomes 4096 and index 3 becomes 6144.
      for (int b = 0; b < 13; ++b) {
        r = (r << 1) | (v & 1);
        v >>= 1;
      }
      t[i] = std::uint16_t(r);
    }
    return t;
  }();
  return table;
}

// A count outside the range is replaced by 16, not moved to the nearest limit.
int ClampOptionCount(int n) { return n >= 1 && n <= BandVInfo::kMaxBands ? n : 16; }

}  // namespace

BandAnalyser::BandAnalyser(PageAttach attach)
    : frameBuffer_(102400 / sizeof(float)),
      history_(kHistoryLength),
      re_(kHistoryLength),
      im_(kHistoryLength),
      power_(kHistoryLength / 2) {
  optionBandCount_ = ClampOptionCount(Quenda::EqvOptions.EQBandCount.load());
  bandCount_ = optionBandCount_;
  // Runs before the pointer is made global below, so others find the analyser only after it has
  // been attached.
  if (attach) attach(*this);
  GetAudioEffectGlobals().BandAnalyser.store(this);
  Quenda::EqvFeed.SetFrame(MakeBandVInfo());
}

BandAnalyser::~BandAnalyser() {
  IBandAnalyserFeed* self = this;
  // Clears the global pointer only if it still names this object; an analyser registered later
  // stays in place.
  GetAudioEffectGlobals().BandAnalyser.compare_exchange_strong(self, nullptr);
}

void BandAnalyser::Reset() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  queue_.clear();
  // The samples stay in the buffer but no longer count, so band analysis starts again with a
  // filling phase.
  historyFill_ = 0;
}

void BandAnalyser::SetBandCount(int n) {
  if (n < 1 || n > BandVInfo::kMaxBands) return;
  std::lock_guard<vp::CriticalSection> g(lock_);
  optionBandCount_ = n;
  // Queued records were made with the old count. bandCount_ itself follows at the next frame.
  queue_.clear();
}

std::size_t BandAnalyser::QueuedCount() const {
  std::lock_guard<vp::CriticalSection> g(lock_);
  return queue_.size();
}

int BandAnalyser::OptionBandCount() const {
  std::lock_guard<vp::CriticalSection> g(lock_);
  return optionBandCount_;
}

bool BandAnalyser::TakeDueFrame(std::int64_t position, std::shared_ptr<BandVInfo>* out) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  bool taken = false;
  // Takes out every due record and keeps the last, so a display that falls behind skips to the
  // newest one. When none is due, out is left untouched.
  while (!queue_.empty() && queue_.front()->time - kDueLead < position) {
    *out = std::move(queue_.front());
    queue_.pop_front();
    taken = true;
  }
  return taken;
}

std::shared_ptr<const BandVInfo> BandAnalyser::TakeDue(std::uint64_t position) {
  std::shared_ptr<BandVInfo> frame;
  // Without the limit a very large position would turn negative and no record would be due.
  const std::int64_t p = position > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(position);
  if (!TakeDueFrame(p, &frame)) return nullptr;
  return frame;
}

// Works in three steps: complete the frame begun by earlier blocks, analyse whole frames straight
// from the block, then store the rest. t moves along with data, so each frame gets the time of its
// own first sample.
int BandAnalyser::FeedAudioBlock(const AudioBlockMessage& block) {
  if (block.frameCount == 0) return kNoFrames;
  const std::uint32_t c = block.channelCount;
  if (c > 8) return kTooManyChannels;
  const std::int32_t rate = std::int32_t(block.sampleRate);
  if (rate <= 0 || c == 0 || !block.input) return kNoFrames;
  const std::uint32_t s = 4 * c;  // bytes per sample frame
  if (block.blockAlign != s) {
    // The frame size comes from the block align: any other value would read
    // past the block.
    vp::TraceLine("BandAnalyser: wrong_size (block align)");
    return kWrongSize;
  }
  const std::uint32_t F = kFrameLength * s;
  const std::uint32_t flag = block.analyserFlag;
  const float* data = block.input;
  std::uint64_t count = block.frameCount;
  std::int64_t t = block.sampleTime;

  const std::uint32_t P = pending_.Count();
  // With 600 sample frames pending and 1200 arriving, 1000 complete a frame of 1600 and 200
  // remain. If 1000 arrive, the sum is exactly one frame and the last step handles it.
  if (P > 0 && count * s + P > F) {
    const std::uint32_t p = P / s;
    // Happens when the channel count has dropped: 1500 pending stereo frames are 12000 bytes,
    // which reads as 3000 mono ones. They are discarded and this block is used from its start.
    if (p >= std::uint32_t(kFrameLength)) {
      pending_.Reset();
    } else {
      const std::uint32_t need = kFrameLength - p;
      if (need * s != F - P) {
        // The pending bytes are no whole number of this block's sample frames
        // (the channel count changed): start afresh with the next block.
        pending_.Reset();
        vp::TraceLine("BandAnalyser: wrong_size");
        return kWrongSize;
      }
      pending_.Write(data, std::size_t(need) * s);
      pending_.Read(frameBuffer_.data(), std::size_t(kFrameLength) * s);
      // The frame began with the pending samples, before this block: 600 of them at 48000 Hz put
      // it 125000 ticks earlier.
      AnalyseFrame(frameBuffer_.data(), int(c), rate, Earlier(t, std::int64_t(p) * kTicksPerSecond / rate), flag);
      t += std::int64_t(need) * kTicksPerSecond / rate;
      data += std::size_t(need) * c;
      count -= need;
    }
  }
  while (count >= std::uint64_t(kFrameLength)) {
    AnalyseFrame(data, int(c), rate, t, flag);
    t += std::int64_t(kFrameLength) * kTicksPerSecond / rate;
    data += std::size_t(kFrameLength) * c;
    count -= kFrameLength;
  }
  if (count > 0) {
    // Read before the write, as the start time of a frame completed here depends on how much was
    // waiting.
    const std::uint32_t P0 = pending_.Count();
    pending_.Write(data, std::size_t(count) * s);
    if (pending_.Count() >= F) {
      pending_.Read(frameBuffer_.data(), std::size_t(kFrameLength) * s);
      AnalyseFrame(frameBuffer_.data(), int(c), rate, Earlier(t, std::int64_t(P0 / s) * kTicksPerSecond / rate), flag);
    }
  }
  return 0;
}

int BandAnalyser::AnalyseFrame(const float* frame, int c, std::int32_t rate, std::int64_t time, std::uint32_t flag) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  const int override = Quenda::EqvOptions.bandCountOverride.load();
  const int N = override >= 1 && override <= BandVInfo::kMaxBands ? override : optionBandCount_;
  // A changed count empties the queue, so records with different numbers of bands do not wait side
  // by side.
  if (N != bandCount_) {
    bandCount_ = N;
    queue_.clear();
  }
  float samples[kFrameLength];
  // Only the first channel is analysed, limited to the range -1 to 1.
  for (int i = 0; i < kFrameLength; ++i) samples[i] = std::max(std::min(frame[std::size_t(i) * c], 1.0f), -1.0f);

  auto record = MakeBandVInfo();
  // Without the flag a record carries just the waveform at the frame's own time, and the history
  // is not touched.
  if (flag == 0) {
    record->time = time;
    record->waveCount = BandVInfo::kWaveSamples;
    std::memcpy(record->wave, samples, sizeof record->wave);
  } else {
    // Five frames bring the fill to 8000 and return here; the sixth is the first to be analysed.
    if (historyFill_ + kFrameLength < kHistoryLength) {
      std::memcpy(history_.data() + historyFill_, samples, sizeof samples);
      historyFill_ += kFrameLength;
      return kFilling;
    }
    constexpr int keep = kHistoryLength - kFrameLength;  // 6592
    // Keeps the newest 6592 samples and makes room for 1600 at the end. The regions overlap, hence
    // memmove.
    std::memmove(history_.data(), history_.data() + (historyFill_ - keep), sizeof(float) * keep);
    std::memcpy(history_.data() + keep, samples, sizeof samples);
    historyFill_ = kHistoryLength;
    // The frame starts 2496 samples after the centre of the window that ends with it.
    const std::int64_t centre = std::int64_t(double(time) - 24960000000.0 / double(rate));
    // At 192000 Hz frames are 8.3 ms apart, so every other one is dropped. The history above has
    // already taken it in.
    if (std::llabs(time - lastAnalysedTime_) < kSpacingTicks) return kSpaced;
    record->time = centre;
    record->waveCount = std::min(historyFill_, BandVInfo::kWaveSamples);
    std::memcpy(record->wave, history_.data() + kHistoryLength - BandVInfo::kWaveSamples, sizeof record->wave);
    if ((Quenda::EqvOptions.styleFlags.load() & 2) && c >= 2) {
      record->channelWave = std::make_unique<float[]>(BandVInfo::kWaveSamples);
      for (int i = 0; i < BandVInfo::kWaveSamples; ++i) record->channelWave[i] = frame[1089 + std::size_t(i) * c];
    }
    lastAnalysedTime_ = time;
    RunFft();
    // The ratio between neighbouring band edges; N such steps span a factor of about 109.
    const float b = powf(2.0f, logf(109.09091f) / logf(2.0f) / float(N));
    for (int k = 0; k < N; ++k) {
      // Band 0 starts at 9.39, so bin 9, and the last band ends near bin 1024. With 16 bands the
      // ratio is 1.34 and band 0 covers bins 9 to 11.
      int lo = int(powf(b, float(k)) * 450560.0f / 6000.0f * 0.125f);
      int hi = int(powf(b, float(k + 1)) * 450560.0f / 6000.0f * 0.125f);
      if (lo < 0) lo = 0;
      // Narrow low bands can round to the same bin at both ends; one bin is then used, which also
      // keeps the division below from being by zero.
      if (lo >= hi) hi = lo + 1;
      hi = std::min(hi, kHistoryLength / 2);
      lo = std::min(lo, hi - 1);
      float S = 0;
      for (int i = lo; i < hi; ++i) S += power_[std::size_t(i)];
      // The mean power of the band, weighted more strongly towards the higher bands. The logarithm
      // below gives 0 for silence.
      const float x = (float(k + 1) * 1.5f / float(N) + 1.0f) * S * float(k + 1) / float(hi - lo) / 10000.0f;
      float level = (float(k) * 10.0f / float(N) + 12.5f) * (float(32 - N) * 0.03125f + 1.5f) * log10f(x * x + 1.0f);
      if (level > 200.0f) level = 200.0f;
      // Written as a negated test so that NaN also becomes 0.
      if (!(level >= 0.0f)) level = 0.0f;
      lastLevels_[k] = level;
    }
    std::memcpy(record->levels, lastLevels_, sizeof record->levels);
  }
  record->bandCount = N;
  queue_.push_back(std::move(record));
  // Drops the oldest record when nobody collects them, which bounds the queue.
  if (queue_.size() >= kQueueLimit) queue_.pop_front();
  return kQueued;
}

// An in-place radix-2 transform of the history. The input goes in at bit-reversed places so that
// the output comes out in natural order.
void BandAnalyser::RunFft() {
  constexpr unsigned n = kHistoryLength;
  const std::vector<std::uint16_t>& reversed = BitReversed13();
  for (unsigned i = 0; i < n; ++i) {
    re_[reversed[i]] = history_[i];
    im_[i] = 0.0f;
  }
  for (unsigned B = 2; B <= n; B <<= 1) {
    const unsigned half = B / 2;
    const double delta = 2.0 * M_PI / double(B);
    // w(m) = exp(-i m delta) by w(m) = 2 cos(delta) w(m-1) - w(m-2), from w(-2), w(-1).
    const double cm1 = std::cos(-delta), cm2 = std::cos(-2.0 * delta);
    const double sm1 = std::sin(-delta), sm2 = std::sin(-2.0 * delta);
    const double twoCos = 2.0 * cm1;
    for (unsigned i = 0; i < n; i += B) {
      // These are the factors for m = -2 and -1, so the first step gives exactly cos 0 and sin 0,
      // up to rounding. Restarting in each group keeps rounding errors from building up.
      double ar2 = cm2, ar1 = cm1, ai2 = -sm2, ai1 = -sm1;
      for (unsigned j = i, m = 0; m < half; ++j, ++m) {
        const double ar0 = twoCos * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        const double ai0 = twoCos * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
        const unsigned k = j + half;
        const double tr = ar0 * re_[k] - ai0 * im_[k];
        const double ti = ar0 * im_[k] + ai0 * re_[k];
        // The k half is written first because both results need the old value at j.
        re_[k] = float(re_[j] - tr);
        im_[k] = float(im_[j] - ti);
        re_[j] = float(re_[j] + tr);
        im_[j] = float(im_[j] + ti);
      }
    }
  }
  // For real input the upper half mirrors the lower, so half the bins suffice.
  for (unsigned i = 0; i < n / 2; ++i) power_[i] = re_[i] * re_[i] + im_[i] * im_[i];
}

namespace {

// The page's hold on the analyser.
class PageBandAnalyser final : public Quenda::IBandAnalyser {
 public:
  explicit PageBandAnalyser(BandAnalyser::PageAttach attach) : analyser_(std::move(attach)) {}
  void Reset() override { analyser_.Reset(); }
  void SetAudioMode(bool on) override { analyser_.SetActive(on); }
  void SetBandCount(int count) override { analyser_.SetBandCount(count); }

 private:
  BandAnalyser analyser_;
};

}  // namespace

std::shared_ptr<Quenda::IBandAnalyser> MakePageBandAnalyser(BandAnalyser::PageAttach attach) {
  // One analyser per process: it is never destroyed while the program runs.
  static std::shared_ptr<Quenda::IBandAnalyser> made = std::make_shared<PageBandAnalyser>(std::move(attach));
  return made;
}
