/*
 * Drives a player and a media element from an in-memory source that withholds one sound block, and
 * checks that playback buffers, resumes and loses nothing. StallingSource answers each sample
 * request from a per-stream counter and takes a deferral on the chosen block, which stays open
 * until Release(). The tests pump a virtual clock until the Buffering state shows, and only then
 * complete the request or clear the source. The first test also reads the written WAV back through
 * LevelRuns and compares it block by block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "harness.h"
#include "platform/media/media_element.h"
#include "platform/media/stream_source.h"
#include "tool_util.h"

namespace vp::media::testing {
namespace {

// Two seconds of stream source: float sound in 100 ms blocks (block k holds the
// level (k + 1) / 64, so a lost or repeated block shows in the output) and 8x8
// pictures at 10 fps. The sound block `stallAt` is deferred until Release().
struct StallingSource {
  static constexpr int kBlocks = 20;
  Ref<AudioStreamDescriptor> audio;
  Ref<VideoStreamDescriptor> video;
  Ref<MediaStreamSource> source;
  std::mutex m;
  // Counts requests per stream, so sound and pictures advance independently; a descriptor's first
  // lookup starts it at 0. Guarded by m.
  std::map<const IMediaStreamDescriptor*, int> next;
  Ref<Deferral> held;
  MediaStreamSourceSampleRequest* heldRequest = nullptr;
  std::atomic<bool> stalled{false};

  explicit StallingSource(int stallAt) {
    audio = MakeRef<AudioStreamDescriptor>(AudioEncodingProperties::CreatePcm(48000, 2, 32));
    video = MakeRef<VideoStreamDescriptor>(VideoEncodingProperties::CreateUncompressed(Subtypes::Bgra8, 8, 8));
    source = MakeRef<MediaStreamSource>(audio, video);
    source->Duration = 2 * kTicksPerSecond;
    source->Starting.Add([](MediaStreamSource*, MediaStreamSourceStartingRequest* r) {
      r->SetActualStartPosition(0);
    });
    // The handler captures this, so the struct has to outlive whatever can still request samples;
    // the tests declare it before the player or element.
    source->SampleRequested.Add([this, stallAt](MediaStreamSource*, MediaStreamSourceSampleRequest* r) {
      const bool isVideo = r->StreamDescriptor.get() == video.get();
      int i;
      {
        std::lock_guard<std::mutex> g(m);
        i = next[r->StreamDescriptor.get()]++;
      }
      // Past block 19 the request returns with no Sample, and nothing else here signals the end of
      // the stream.
      if (i >= kBlocks) return;
      Ref<MediaStreamSample> s;
      if (isVideo) {
        std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(i * 10));
        s = MediaStreamSample::CreateFromBytes(px.data(), px.size(), i * 1'000'000LL);
      } else {
        // 4800 stereo frames at 48 kHz are 100 ms. The i + 1 keeps block 0 from being silence,
        // which LevelRuns skips, and dividing by 64 is exact in a float, so levels can be compared
        // with ==.
        std::vector<float> pcm(4800 * 2, static_cast<float>(i + 1) / 64.0f);
        s = MediaStreamSample::CreateFromBytes(pcm.data(), pcm.size() * 4, i * 1'000'000LL);
      }
      s->Duration = 1'000'000;
      r->Sample = s;
      // The sample is already attached at this point, so Release() only has to complete the
      // deferral. Picture requests are still answered meanwhile.
      if (!isVideo && i == stallAt) {
        std::lock_guard<std::mutex> g(m);
        held = r->GetDeferral();
        heldRequest = r;
        stalled = true;
      }
    });
  }
  // Does nothing if no block is held, and the reset makes a second call harmless.
  void Release() {
    std::lock_guard<std::mutex> g(m);
    if (held) held->Complete();
    held.reset();
  }
};

// Left-channel levels of a float WAV written by the clocked output: runs of equal non-zero samples.
std::vector<std::pair<float, std::size_t>> LevelRuns(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  std::vector<std::pair<float, std::size_t>> runs;
  if (b.size() < 44) return runs;
  std::vector<float> s((b.size() - 44) / 4);
  std::memcpy(s.data(), b.data() + 44, s.size() * 4);
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    // Silence is skipped without ending a run, so a gap inside a block does not split it. A lost
    // block means one run fewer; a block played twice in a row gives one run of 9600.
    if (s[i] == 0.0f) continue;
    if (runs.empty() || runs.back().first != s[i]) runs.push_back({s[i], 0});
    ++runs.back().second;
  }
  return runs;
}

TEST(Buffering, StalledSampleRequestBuffersThenPlaysOnWithNothingLost) {
  ScratchDir dir("buffering");
  StallingSource ss(8);
  std::vector<TimeSpan> shown;
  std::mutex m;
  std::vector<std::string> bufferingEvents;
  TimeSpan stallPos = -1;
  {
    Harness h(dir.File("out.wav"));
    h.player->BufferingStarted.Add([&](MediaPlayer*) { bufferingEvents.push_back("Started"); });
    h.player->BufferingEnded.Add([&](MediaPlayer*) { bufferingEvents.push_back("Ended"); });
    h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
      std::lock_guard<std::mutex> g(m);
      shown.push_back(f->Time);
    });
    h.player->SetMediaStreamSource(ss.source);
    ASSERT_TRUE(h.RunUntil([&] { return h.player->PlaybackState() == MediaPlaybackState::Buffering; }));
    stallPos = h.player->Position();
    // Time passes while buffering; the position holds.
    Duration t0 = h.clock.Now();
    // Half a second is five blocks, so a position that kept moving would be well off stallPos.
    h.RunUntil([&] { return h.clock.Now() - t0 > std::chrono::milliseconds(500); });
    EXPECT_EQ(h.player->Position(), stallPos);
    EXPECT_EQ(h.player->PlaybackState(), MediaPlaybackState::Buffering);
    ss.Release();
    ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended") || h.Has("Failed"); }));
    EXPECT_TRUE(h.Has("Ended"));
    std::vector<std::string> want = {"State1", "Opened", "State3", "State2", "State3", "State4", "Ended"};
    EXPECT_EQ(h.events, want);
    h.Destroy();
  }
  // Blocks 0 to 7 play before the stall: 8 x 100 ms = 0.8 s, with positions in 100 ns ticks.
  EXPECT_NEAR(stallPos / 1e7, 0.8, 0.05);
  EXPECT_EQ(bufferingEvents, (std::vector<std::string>{"Started", "Ended"}));
  auto runs = LevelRuns(dir.File("out.wav"));
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(StallingSource::kBlocks));
  for (int k = 0; k < StallingSource::kBlocks; ++k) {
    EXPECT_EQ(runs[k].first, static_cast<float>(k + 1) / 64.0f) << k;
    EXPECT_EQ(runs[k].second, 4800u) << k;
  }
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(StallingSource::kBlocks));
  for (int k = 0; k < StallingSource::kBlocks; ++k) EXPECT_EQ(shown[k], k * 1'000'000LL);
}

TEST(Buffering, ElementReportsBufferingBetweenPlaying) {
  StallingSource ss(5);
  ClockPump pump;
  MediaPlayerOptions o;
  o.clock = &pump.clock;
  o.audioOutputFactory = [&] { return CreateClockedAudioOutput(&pump.clock, false); };
  auto element = std::make_unique<MediaElement>(&pump.ui, o);
  std::vector<MediaElementState> states;
  bool ended = false;
  element->CurrentStateChanged.Add([&](MediaElement* e) { states.push_back(e->CurrentState()); });
  element->MediaEnded.Add([&](MediaElement*) { ended = true; });
  element->SetMediaStreamSource(ss.source);
  ASSERT_TRUE(pump.RunUntil([&] { return element->CurrentState() == MediaElementState::Buffering; }));
  ss.Release();
  ASSERT_TRUE(pump.RunUntil([&] { return ended; }));
  std::vector<MediaElementState> want = {MediaElementState::Opening, MediaElementState::Playing,
                                         MediaElementState::Buffering, MediaElementState::Playing,
                                         MediaElementState::Paused};
  EXPECT_EQ(states, want);
  // The element is destroyed here, while the pump and the source it uses still exist.
  pump.WithClockRunning([&] { element.reset(); });
}

TEST(Buffering, ClosingDuringAStallReturnsAndLaterCompletionIsHarmless) {
  StallingSource ss(3);
  Harness h;
  h.player->SetMediaStreamSource(ss.source);
  ASSERT_TRUE(h.RunUntil([&] { return h.player->PlaybackState() == MediaPlaybackState::Buffering; }));
  // Clearing the source leaves the deferral in ss.held, so the Release() below completes it after
  // the player has let go.
  h.WithClockRunning([&] { h.player->ClearSource(); });
  EXPECT_EQ(h.player->PlaybackState(), MediaPlaybackState::None);
  ss.Release();  // the player gave up on the request; completing it touches nothing freed
  h.Destroy();
}

}  // namespace
}  // namespace vp::media::testing
