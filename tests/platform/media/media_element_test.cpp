/*
 * Tests MediaElement on a virtual clock: opening, stopping, replaying, closing, markers, playback
 * rate and a refused sound device. ElementHarness builds the element and logs its events as text
 * in the order they arrive; a test sets a source, pumps with RunUntil, then checks the log, state
 * and position. Media threads may sleep on the virtual clock, so closing a source or destroying
 * the element while it plays has to run inside WithClockRunning, or the join would wait for a
 * thread that nothing wakes.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "platform/media/media_element.h"

namespace vp::media::testing {
namespace {

// A sound device that cannot be opened.
class RefusingOutput : public audio::IAudioOutput {
 public:
  // This code differs from the E_FAIL of Start, so a test can see that the reported error came
  // from opening the device.
  HRESULT Open(const audio::AudioFormat&, audio::PullCallback) override { return E_ACCESSDENIED; }
  HRESULT Start() override { return E_FAIL; }
  void Stop() override {}
  void Close() override {}
  audio::AudioFormat Format() const override { return {}; }
  std::uint64_t FramesPlayed() const override { return 0; }
};

// The clock and dispatcher live in the base class and so outlive the element, which keeps using
// both until the destructor has reset it.
struct ElementHarness : ClockPump {
  std::unique_ptr<MediaElement> element;
  std::vector<std::string> events;
  ExceptionRoutedEventArgs lastError;
  std::vector<PartialMediaFailureDetectedEventArgs> partial;

  explicit ElementHarness(bool refuseAudio = false) {
    MediaPlayerOptions o;
    o.clock = &clock;
    // The factory may run after the constructor has returned, so refuseAudio is captured by value.
    o.audioOutputFactory = [this, refuseAudio]() -> std::unique_ptr<audio::IAudioOutput> {
      if (refuseAudio) return std::make_unique<RefusingOutput>();
      return CreateClockedAudioOutput(&clock, false);
    };
    element = std::make_unique<MediaElement>(&ui, o);
    element->CurrentStateChanged.Add([this](MediaElement* e) {
      // States are logged by number: State1 is opening and State3 is playing.
      events.push_back("State" + std::to_string(static_cast<int>(e->CurrentState())));
    });
    element->MediaOpened.Add([this](MediaElement*) { events.push_back("Opened"); });
    element->MediaEnded.Add([this](MediaElement*) { events.push_back("Ended"); });
    element->MediaFailed.Add([this](MediaElement*, const ExceptionRoutedEventArgs& a) {
      events.push_back("Failed");
      lastError = a;
    });
    element->PartialMediaFailureDetected.Add(
        [this](MediaElement*, const PartialMediaFailureDetectedEventArgs& a) { partial.push_back(a); });
  }
  ~ElementHarness() {
    WithClockRunning([&] { element.reset(); });
  }
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  bool InState(MediaElementState s) {
    return RunUntil([&] { return element->CurrentState() == s; });
  }
};

TEST(MediaElement, StreamSourcePlaysStopsAndPlaysAgainToTheEnd) {
  ElementHarness h;
  EXPECT_EQ(h.element->CurrentState(), MediaElementState::Closed);
  EXPECT_EQ(h.element->NaturalDuration().Type, DurationType::Automatic);
  h.element->SetSource(Fixture("clip.mp4"), "media");
  // Positions count 100 ns units, so this waits for half a second of playback.
  ASSERT_TRUE(h.RunUntil([&] { return h.element->Position() >= 5'000'000; }));
  // The log is compared as a whole, so an extra state change between opening and playing would
  // fail as well.
  std::vector<std::string> want = {"State1", "Opened", "State3"};
  EXPECT_EQ(h.events, want);
  auto d = h.element->NaturalDuration();
  ASSERT_TRUE(d.HasTimeSpan());
  EXPECT_NEAR(d.Value / 1e7, 2.0, 0.1);
  EXPECT_EQ(h.element->NaturalVideoWidth(), 320u);
  // A source given together with a type leaves the address empty, unlike the address-only form
  // used in the next test.
  EXPECT_TRUE(h.element->Source().empty());

  h.element->Stop();
  ASSERT_TRUE(h.InState(MediaElementState::Stopped));
  // Stopped holds: time runs on, the position stays at the start.
  Duration t0 = h.clock.Now();
  // The result is ignored on purpose; the call only lets 300 ms of virtual time pass.
  h.RunUntil([&] { return h.clock.Now() - t0 > std::chrono::milliseconds(300); });
  EXPECT_EQ(h.element->CurrentState(), MediaElementState::Stopped);
  // The bound is 40 ms, well below the 300 ms that would have been added had playback gone on.
  EXPECT_LT(h.element->Position(), 400'000);

  h.events.clear();
  Duration start = h.clock.Now();
  h.element->Play();
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  // The replay must take the full 2 seconds. Resuming from the half second reached earlier would
  // take about 1.5 and miss the tolerance.
  EXPECT_NEAR(std::chrono::duration<double>(h.clock.Now() - start).count(), 2.0, 0.2);
  EXPECT_EQ(h.events.front(), "State3");
  // Running to the end leaves the element paused, not stopped.
  EXPECT_EQ(h.element->CurrentState(), MediaElementState::Paused);
}

TEST(MediaElement, NullSourceClosesAndMissingFileFailsWithMessage) {
  ElementHarness h;
  h.element->SetSource("file://" + Fixture("tone.wav"));
  EXPECT_EQ(h.element->Source(), "file://" + Fixture("tone.wav"));
  ASSERT_TRUE(h.InState(MediaElementState::Playing));
  // Closing joins the output thread, which sleeps on the virtual clock.
  h.WithClockRunning([&] { h.element->SetSource(std::string()); });
  ASSERT_TRUE(h.InState(MediaElementState::Closed));
  EXPECT_EQ(h.element->NaturalDuration().Type, DurationType::Automatic);
  EXPECT_FALSE(h.element->AudioStreamIndex());

  h.element->SetSource("/nonexistent/none.mp4", "media");
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Failed"); }));
  EXPECT_FALSE(h.lastError.ErrorMessage.empty());
  EXPECT_EQ(h.lastError.ErrorCode, HR_FILE_NOT_FOUND);
  EXPECT_TRUE(h.InState(MediaElementState::Closed));
}

TEST(MediaElement, StopWhileOpeningOpensStoppedAtTheStart) {
  ElementHarness h;
  h.element->SetSource(Fixture("clip.mp4"), "media");
  h.element->Stop();
  // Both conditions are needed: the stop was requested before opening finished and has to hold
  // after it.
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened") && h.element->CurrentState() == MediaElementState::Stopped; }));
  Duration t0 = h.clock.Now();
  h.RunUntil([&] { return h.clock.Now() - t0 > std::chrono::milliseconds(300); });
  // The log is checked rather than the current state, so even a brief start of playback would be
  // noticed.
  EXPECT_FALSE(h.Has("State3"));
  EXPECT_EQ(h.element->Position(), 0);
}

TEST(MediaElement, MarkersKeepTextAndTypeWhenReached) {
  ElementHarness h;
  // Added in reverse time order, 1.5 s before 0.5 s, so that the index checks prove the sorting.
  // Both times lie inside the tone, which lasts about 2 s.
  h.element->Markers().Append({15'000'000, L"EndPoint", L"RepeatCtrl"});
  h.element->Markers().Append({5'000'000, L"A", L"Chapter"});
  ASSERT_EQ(h.element->Markers().Size(), 2u);
  EXPECT_EQ(h.element->Markers().GetAt(0).Text, L"A");  // kept in time order
  std::vector<TimelineMarker> reached;
  h.element->MarkerReached.Add(
      [&](MediaElement*, const TimelineMarkerRoutedEventArgs& a) { reached.push_back(a.Marker); });
  h.element->SetSource(Fixture("tone.wav"), "media");
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  ASSERT_EQ(reached.size(), 2u);
  EXPECT_EQ(reached[1].Time, 15'000'000);
  EXPECT_EQ(reached[1].Text, L"EndPoint");
  EXPECT_EQ(reached[1].Type, L"RepeatCtrl");
  h.element->Markers().Clear();
  EXPECT_EQ(h.element->Markers().Size(), 0u);
}

TEST(MediaElement, DefaultRateAndPendingAudioIndexApplyToTheNextSource) {
  ElementHarness h;
  h.element->SetDefaultPlaybackRate(2.0);
  h.element->SetAudioStreamIndex(0);
  // There is no source yet, so the index read back here is the pending one.
  EXPECT_EQ(h.element->AudioStreamIndex(), std::optional<int>(0));
  Duration opened{0};
  h.element->MediaOpened.Add([&](MediaElement*) { opened = h.clock.Now(); });
  h.element->SetSource(Fixture("tone.wav"), "media");
  EXPECT_EQ(h.element->PlaybackRate(), 2.0);
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  // About 2 seconds of sound at double rate take 1 second. Time is counted from the opened event,
  // which keeps the opening itself out of the measure.
  EXPECT_NEAR(std::chrono::duration<double>(h.clock.Now() - opened).count(), 1.0, 0.1);
  EXPECT_EQ(h.element->AudioStreamIndex(), std::optional<int>(0));
}

TEST(MediaElement, SoundDeviceRefusedIsAPartialFailureAndThePictureStillPlays) {
  ElementHarness h(true);
  int frames = 0;
  std::mutex m;
  h.element->SetFrameCallback([&](const Ref<VideoFrame>&) {
    std::lock_guard<std::mutex> g(m);
    ++frames;
  });
  h.element->SetSource(Fixture("clip.mp4"), "media");
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended") || h.Has("Failed"); }));
  EXPECT_TRUE(h.Has("Ended"));
  // The refused device shows up here exactly once and not as a failure of the whole element.
  ASSERT_EQ(h.partial.size(), 1u);
  EXPECT_EQ(h.partial[0].StreamKind, FailedMediaStreamKind::Audio);
  EXPECT_EQ(h.partial[0].ExtendedError, E_ACCESSDENIED);
  std::lock_guard<std::mutex> g(m);
  // The count is a loose lower bound: it shows that the picture kept running, not that each frame
  // arrived.
  EXPECT_GT(frames, 40);
}

}  // namespace
}  // namespace vp::media::testing
