// A paused player and its sound output: a device's pull sleeps while paused and
// plays on from the paused position the moment playback resumes; a sink that
// records time keeps being given silence while paused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "harness.h"

namespace vp::media::testing {
namespace {

using namespace std::chrono_literals;

// A sound card stand-in: its own thread pulls 10 ms blocks at the real pace
// and counts the pulls and the blocks that carried sound.
class CountingDevice final : public audio::IAudioOutput {
 public:
  struct Counts {
    std::atomic<int> pulls{0};
    std::atomic<int> loudBlocks{0};
    std::atomic<bool> pullRunning{false};
  };
  CountingDevice(Counts* counts, bool mayWait) : counts_(counts), mayWait_(mayWait) {}
  ~CountingDevice() override { Close(); }

  HRESULT Open(const audio::AudioFormat& requested, audio::PullCallback pull) override {
    format_ = requested;
    pull_ = std::move(pull);
    return S_OK;
  }
  bool PullMayWait() const override { return mayWait_; }
  HRESULT Start() override {
    if (running_.exchange(true)) return S_OK;
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  }
  void Stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void Close() override { Stop(); }
  audio::AudioFormat Format() const override { return format_; }
  std::uint64_t FramesPlayed() const override { return played_; }

 private:
  void Run() {
    const std::size_t frames = static_cast<std::size_t>(format_.sampleRate / 100);
    std::vector<float> block(frames * static_cast<std::size_t>(format_.channels));
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      counts_->pullRunning = true;
      pull_(block.data(), frames);
      counts_->pullRunning = false;
      ++counts_->pulls;
      float peak = 0;
      for (float s : block) peak = std::max(peak, std::fabs(s));
      if (peak > 0.01f) ++counts_->loudBlocks;
      played_ += frames;
      next += 10ms;
      std::this_thread::sleep_until(next);
      if (std::chrono::steady_clock::now() - next > 200ms) next = std::chrono::steady_clock::now();
    }
  }

  Counts* counts_;
  bool mayWait_;
  audio::AudioFormat format_{};
  audio::PullCallback pull_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> played_{0};
  std::thread thread_;
};

struct PlayerOn {
  Dispatcher ui;
  std::unique_ptr<MediaPlayer> player;
  CountingDevice::Counts counts;

  explicit PlayerOn(bool mayWait) {
    MediaPlayerOptions o;
    o.audioOutputFactory = [this, mayWait] { return std::make_unique<CountingDevice>(&counts, mayWait); };
    player = std::make_unique<MediaPlayer>(&ui, o);
  }
  bool PumpUntil(const std::function<bool()>& pred, Duration limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      ui.ProcessPending();
      if (pred()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  void PumpFor(Duration d) {
    PumpUntil([] { return false; }, d);
  }
};

struct PausedCase {
  const char* name;
  bool mayWait;  // a sound device (its pull may sleep) or a sink that records time
};

class PausedOutput : public ::testing::TestWithParam<PausedCase> {};

TEST_P(PausedOutput, PullsWhilePausedAndResumesWhereItStopped) {
  PlayerOn p(GetParam().mayWait);
  p.player->SetFileSource(Fixture("tone1k.wav"));
  p.player->Play();
  ASSERT_TRUE(p.PumpUntil([&] { return p.counts.loudBlocks >= 20; })) << "no sound came";
  p.player->Pause();
  // The pause reaches the pull within a block or two.
  p.PumpFor(200ms);
  const TimeSpan pausedAt = p.player->Position();
  const int pullsBefore = p.counts.pulls;
  const int loudBefore = p.counts.loudBlocks;
  p.PumpFor(500ms);
  const int pausedPulls = p.counts.pulls - pullsBefore;
  EXPECT_EQ(p.counts.loudBlocks, loudBefore) << "sound was played while paused";
  EXPECT_EQ(p.player->Position(), pausedAt) << "the clock moved while paused";
  if (GetParam().mayWait) {
    // One pull may be under way (it is the one that sleeps); no block of silence follows.
    EXPECT_LE(pausedPulls, 1);
    EXPECT_TRUE(p.counts.pullRunning) << "the device's pull does not wait while paused";
  } else {
    EXPECT_GE(pausedPulls, 10) << "a recording sink is no longer given the silence of the pause";
  }
  p.player->Play();
  ASSERT_TRUE(p.PumpUntil([&] { return p.counts.loudBlocks >= loudBefore + 10; })) << "no sound after resuming";
  // It plays on from where it stopped: no jump over the pause, no restart.
  const TimeSpan resumedAt = p.player->Position();
  EXPECT_GE(resumedAt, pausedAt);
  EXPECT_LT(resumedAt - pausedAt, 5'000'000) << "the position jumped on resuming";
  // Closing while paused returns (a sleeping pull is woken and the device stops).
  p.player->Pause();
  p.PumpFor(100ms);
  p.player.reset();
}

INSTANTIATE_TEST_SUITE_P(Outputs, PausedOutput,
                         ::testing::Values(PausedCase{"Device", true}, PausedCase{"RecordingSink", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vp::media::testing
