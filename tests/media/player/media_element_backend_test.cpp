/*
 * Plays a fixture clip through UcPlayer and checks what reaches its owner, its backend and its
 * video sink. The global mpVer selects the kind of backend during Initialize, so each playing test
 * sets it just before and puts the old value back just after. Nothing runs the UI dispatcher by
 * itself: the tests pump it in a loop with a time limit until the awaited event has come. Objects
 * the player refers to are declared outside its scope, so that they outlive it.
 */
#include "media/player/media_element_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "media/player/uc_player.h"
#include "platform/core/clock.h"
#include "platform/media/clocked_output.h"

using namespace Quenda;
using vp::media::MediaElementState;
using vp::media::MediaPlaybackState;

namespace {

// Counts the callbacks the tests look at and ignores the rest. The counters have no lock, so the
// callbacks must arrive on the thread that pumps the dispatcher.
class Owner : public IPlayerOwner {
 public:
  void OnPlayerStateChanged() override { ++stateChanges; }
  void OnMediaOpened() override { ++opened; }
  void OnMediaEnded() override { ++ended; }
  void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs&) override { ++failed; }
  void ReopenCurrentMedia(int, int) override {}
  void SetHasVideo(bool v) override { hasVideo = v; }
  void SetStoredPlaybackRate(double) override {}
  void ShowMessage(const std::wstring&, double, int) override {}
  void ShowMessageDialog(const std::wstring&) override {}

  int stateChanges = 0, opened = 0, ended = 0, failed = 0;
  bool hasVideo = false;
};

}  // namespace

// Closed and Stopped both become None, so the element's state cannot be recovered from the mapped
// one.
TEST(MediaElementBackend, StateMapping) {
  const struct {
    MediaElementState in;
    MediaPlaybackState out;
  } rows[] = {{MediaElementState::Closed, MediaPlaybackState::None},
              {MediaElementState::Opening, MediaPlaybackState::Opening},
              {MediaElementState::Buffering, MediaPlaybackState::Buffering},
              {MediaElementState::Playing, MediaPlaybackState::Playing},
              {MediaElementState::Paused, MediaPlaybackState::Paused},
              {MediaElementState::Stopped, MediaPlaybackState::None}};
  for (const auto& r : rows) EXPECT_EQ(MediaElementBackend::MapState(r.in), r.out) << static_cast<int>(r.in);
}

TEST(MediaElementBackend, UcPlayerOfTheOlderKindPlaysAFixture) {
  vp::Dispatcher ui;
  vp::SystemClock clock;
  vp::media::MediaPlayerOptions options;
  // The factory keeps a reference to the local clock, which therefore has to outlive the player
  // made below.
  options.audioOutputFactory = [&clock] { return vp::media::CreateClockedAudioOutput(&clock, false); };
  const int savedLevel = mpVer;
  mpVer = 0;
  auto owner = std::make_shared<Owner>();
  {
    UcPlayer player;
    player.SetOwnerPage(owner);
    player.Initialize(&ui, true, options);
    // Put back before the first ASSERT, since a fatal failure returns from the test at once and
    // would leave the changed level to later tests.
    mpVer = savedLevel;
    ASSERT_EQ(player.Kind(), PlayerKind::MediaElement);
    auto* backend = dynamic_cast<MediaElementBackend*>(player.Backend());
    ASSERT_NE(backend, nullptr);

    // Waits at most 5 ms at a time, so the condition is looked at again even when no work arrives.
    // The steady clock keeps the 20 s limit free of changes to the system time.
    auto pump = [&](auto pred) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ui.WaitForWork(std::chrono::milliseconds(5));
        ui.ProcessPending();
      }
      return true;
    };

    std::vector<vp::media::PlaybackMediaMarker> reached;
    backend->MarkerReached.Add([&](SessionId, const vp::media::PlaybackMediaMarker& m) { reached.push_back(m); });
    player.SetSourceStream(VP_FIXTURE_DIR "/clip.mp4");
    // Added after the source is set but before the dispatcher is pumped, so it is in place before
    // the test sees the media open. Its time, 0.3 s, lies well inside the clip of 2 s.
    backend->AddMarker({3'000'000, L"RepeatCtrl", L"EndPoint"});
    ASSERT_TRUE(pump([&] { return owner->opened == 1; }));
    EXPECT_TRUE(owner->hasVideo);
    EXPECT_EQ(player.GetNaturalVideoWidth(), 320u);
    EXPECT_NEAR(player.GetDuration() / 1e7, 2.0, 0.1);
    ASSERT_TRUE(pump([&] { return player.GetState() == 3; }));  // Playing

    ASSERT_TRUE(pump([&] { return !reached.empty(); }));
    EXPECT_EQ(reached[0].Time, 3'000'000);
    EXPECT_EQ(reached[0].MediaMarkerType, L"RepeatCtrl");
    EXPECT_EQ(reached[0].Text, L"EndPoint");
    // Allows the position to read up to 0.05 s (500,000 ticks) before the marker's time.
    EXPECT_GE(player.GetPosition(), 3'000'000 - 500'000);

    player.Pause();
    EXPECT_TRUE(pump([&] { return player.GetState() == 4; }));  // Paused
    player.SetPlaybackRate(1.5);
    // The rate is read from the element itself, which shows that the player passed it on and did
    // not just store it.
    EXPECT_DOUBLE_EQ(backend->Element().DefaultPlaybackRate(), 1.5);
    player.Stop();
    EXPECT_TRUE(pump([&] { return player.GetState() == 0; }));  // closed
    EXPECT_GT(owner->stateChanges, 0);
    EXPECT_EQ(owner->failed, 0);
    // Runs callbacks that are still queued while the player and its owner are alive.
    ui.ProcessPending();
  }
  mpVer = savedLevel;
}

// Both kinds of player take the page's video sink and volume.
TEST(PlayerBackends, VideoSinkAndVolumeReachThePlayerOfEitherKind) {
  // The mutex guards the counters because frames may be presented on a thread other than the one
  // that runs the test.
  class CountingSink final : public vp::media::IVideoSink {
   public:
    void PresentFrame(const vp::Ref<vp::media::VideoFrame>& f) override {
      std::lock_guard<std::mutex> g(m);
      ++frames;
      width = f->Width;
    }
    void Clear() override {
      std::lock_guard<std::mutex> g(m);
      ++clears;
    }
    std::mutex m;
    int frames = 0, clears = 0, width = 0;
  };
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    vp::Dispatcher ui;
    vp::media::MediaPlayerOptions options;
    options.untimed = true;
    const int savedLevel = mpVer;
    mpVer = level;
    auto owner = std::make_shared<Owner>();
    // The player gets a plain pointer to the sink, so the sink is declared before the player's
    // scope and is taken off again at its end.
    CountingSink sink;
    {
      UcPlayer player;
      player.SetOwnerPage(owner);
      player.Initialize(&ui, true, options);
      mpVer = savedLevel;
      player.SetVideoSink(&sink);
      player.SetVolume(0.25);
      EXPECT_DOUBLE_EQ(player.GetVolume(), 0.25);
      player.SetSourceStream(VP_FIXTURE_DIR "/clip.mp4");
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // The lock is taken only after ProcessPending. Holding it during the pump would block a
      // PresentFrame or Clear called from there, as std::mutex cannot be locked twice by one
      // thread. On a timeout the loop just ends, and the frame check below reports the failure.
      for (;;) {
        ui.ProcessPending();
        std::lock_guard<std::mutex> g(sink.m);
        if (sink.frames > 0 || std::chrono::steady_clock::now() > end) break;
      }
      {
        std::lock_guard<std::mutex> g(sink.m);
        EXPECT_GT(sink.frames, 0);
        EXPECT_EQ(sink.width, 320);
      }
      // Checked a second time because opening the media must not reset a volume that was set
      // before it.
      EXPECT_DOUBLE_EQ(player.GetVolume(), 0.25);
      player.Close();  // the closing media clears the sink
      ui.ProcessPending();
      {
        std::lock_guard<std::mutex> g(sink.m);
        EXPECT_GT(sink.clears, 0);
      }
      player.SetVideoSink(nullptr);
    }
    mpVer = savedLevel;
  }
}
