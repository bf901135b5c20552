#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "harness.h"
#include "platform/media/stream_source.h"

namespace vp::media::testing {
namespace {

TEST(StreamSource, DeferredSampleIsAnsweredFromAnotherThread) {
  auto desc = MakeRef<AudioStreamDescriptor>(AudioEncodingProperties::CreatePcm(48000, 2, 32));
  MediaStreamSource src(desc);
  std::thread worker;
  src.SampleRequested.Add([&](MediaStreamSource*, MediaStreamSourceSampleRequest* r) {
    auto d = r->GetDeferral();
    worker = std::thread([r, d] {
      float v[4] = {1, 2, 3, 4};
      r->Sample = MediaStreamSample::CreateFromBytes(v, sizeof v, 123);
      d->Complete();
    });
  });
  Ref<MediaStreamSample> s;
  EXPECT_EQ(src.RequestSample(desc, &s), S_OK);
  worker.join();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Timestamp, 123);
  EXPECT_EQ(s->Buffer()->Length(), 16u);
}

TEST(StreamSource, ThrowingHandlerFailsTheRequestAndNeverCompletedDeferralCanBeStopped) {
  auto desc = MakeRef<AudioStreamDescriptor>(AudioEncodingProperties::CreatePcm(48000, 2, 32));
  MediaStreamSource src(desc);
  auto tok = src.SampleRequested.Add(
      [](MediaStreamSource*, MediaStreamSourceSampleRequest*) { throw PlatformError(MF_E_INVALID_STREAM_DATA); });
  Ref<MediaStreamSample> s;
  EXPECT_EQ(src.RequestSample(desc, &s), MF_E_INVALID_STREAM_DATA);
  src.SampleRequested.Remove(tok);
  Ref<Deferral> kept;
  src.SampleRequested.Add([&](MediaStreamSource*, MediaStreamSourceSampleRequest* r) { kept = r->GetDeferral(); });
  EXPECT_EQ(src.RequestSample(desc, &s, [] { return true; }), E_ABORT);
  kept->Complete();  // late completion after the player gave up touches nothing freed
}

TEST(StreamSource, StartingAnswersActualPosition) {
  auto desc = MakeRef<VideoStreamDescriptor>(VideoEncodingProperties::CreateUncompressed(Subtypes::Bgra8, 4, 4));
  MediaStreamSource src(desc);
  src.Starting.Add([](MediaStreamSource*, MediaStreamSourceStartingRequest* r) {
    if (r->StartPosition) r->SetActualStartPosition(*r->StartPosition - 5);
  });
  TimeSpan actual = 0;
  EXPECT_EQ(src.RequestStart(100, &actual), S_OK);
  EXPECT_EQ(actual, 95);
  int closed = 0;
  src.Closed.Add([&](MediaStreamSource*, MediaStreamSourceClosedRequest*) { ++closed; });
  src.NotifyClosed(MediaStreamSourceClosedReason::Done);
  src.NotifyClosed(MediaStreamSourceClosedReason::Done);
  EXPECT_EQ(closed, 1);
  Ref<MediaStreamSample> s;
  EXPECT_EQ(src.RequestSample(desc, &s), MF_E_SHUTDOWN);
}

// A synthetic source: float audio (100 ms blocks) and 8x8 BGRA pictures at 10 fps,
// one second long, answered through deferrals from helper threads.
struct SyntheticSource {
  Ref<AudioStreamDescriptor> audioA, audioB;
  Ref<VideoStreamDescriptor> video;
  Ref<MediaStreamSource> source;
  std::mutex m;
  std::map<const IMediaStreamDescriptor*, std::set<std::thread::id>> threads;
  std::map<const IMediaStreamDescriptor*, int> next;
  std::vector<std::optional<TimeSpan>> starts;
  std::vector<std::pair<IMediaStreamDescriptor*, IMediaStreamDescriptor*>> switches;
  std::atomic<int> processed{0};
  int closed = 0;
  std::vector<std::thread> helpers;

  SyntheticSource() {
    audioA = MakeRef<AudioStreamDescriptor>(AudioEncodingProperties::CreatePcm(48000, 2, 32));
    audioB = MakeRef<AudioStreamDescriptor>(AudioEncodingProperties::CreatePcm(48000, 2, 32));
    audioB->IsSelected = false;
    video = MakeRef<VideoStreamDescriptor>(VideoEncodingProperties::CreateUncompressed(Subtypes::Bgra8, 8, 8));
    source = MakeRef<MediaStreamSource>(audioA, video);
    source->AddStreamDescriptor(audioB);
    source->Duration = kTicksPerSecond;
    source->CanSeek = true;
    source->SetBufferTime(2'000'000);
    source->Starting.Add([this](MediaStreamSource*, MediaStreamSourceStartingRequest* r) {
      std::lock_guard<std::mutex> g(m);
      starts.push_back(r->StartPosition);
      TimeSpan p = r->StartPosition.value_or(0);
      next[audioA.get()] = next[audioB.get()] = static_cast<int>(p / 1'000'000);
      next[video.get()] = static_cast<int>(p / 1'000'000);
      r->SetActualStartPosition(p / 1'000'000 * 1'000'000);
    });
    source->SwitchStreamsRequested.Add([this](MediaStreamSource*, MediaStreamSourceSwitchStreamsRequest* r) {
      std::lock_guard<std::mutex> g(m);
      switches.emplace_back(r->OldStreamDescriptor.get(), r->NewStreamDescriptor.get());
    });
    source->SampleRequested.Add([this](MediaStreamSource*, MediaStreamSourceSampleRequest* r) {
      const IMediaStreamDescriptor* d = r->StreamDescriptor.get();
      int i;
      {
        std::lock_guard<std::mutex> g(m);
        threads[d].insert(std::this_thread::get_id());
        i = next[d]++;
      }
      if (i >= 10) return;  // no sample: end of stream
      auto def = r->GetDeferral();
      std::thread t([this, r, def, d, i] {
        Ref<MediaStreamSample> s;
        if (d == video.get()) {
          std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(i * 20));
          s = MediaStreamSample::CreateFromBytes(px.data(), px.size(), i * 1'000'000LL);
          s->Processed.Add([this](MediaStreamSample*) { ++processed; });
        } else {
          float level = d == audioB.get() ? 0.5f : 0.25f;
          std::vector<float> pcm(4800 * 2, level);
          s = MediaStreamSample::CreateFromBytes(pcm.data(), pcm.size() * 4, i * 1'000'000LL);
        }
        s->Duration = 1'000'000;
        r->Sample = s;
        def->Complete();
      });
      std::lock_guard<std::mutex> g(m);
      helpers.push_back(std::move(t));
    });
    source->Closed.Add([this](MediaStreamSource*, MediaStreamSourceClosedRequest*) { ++closed; });
  }
  ~SyntheticSource() {
    for (auto& t : helpers) t.join();
  }
};

TEST(StreamSourcePlayback, PullsEachStreamOnItsOwnThreadAndPlaysToTheEnd) {
  SyntheticSource ss;
  Harness h;
  std::vector<std::uint8_t> firstBytes;
  std::vector<TimeSpan> times;
  std::mutex m;
  h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
    std::lock_guard<std::mutex> g(m);
    times.push_back(f->Time);
    firstBytes.push_back(f->Planes[0][0]);
  });
  h.player->SetMediaStreamSource(ss.source);
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended") || h.Has("Failed"); }));
  EXPECT_TRUE(h.Has("Ended"));
  EXPECT_EQ(h.player->NaturalVideoWidth(), 8u);
  {
    std::lock_guard<std::mutex> g(ss.m);
    ASSERT_EQ(ss.starts.size(), 1u);
    EXPECT_EQ(ss.starts[0], std::optional<TimeSpan>(0));
    EXPECT_EQ(ss.threads[ss.audioA.get()].size(), 1u);
    EXPECT_EQ(ss.threads[ss.video.get()].size(), 1u);
    EXPECT_NE(*ss.threads[ss.audioA.get()].begin(), *ss.threads[ss.video.get()].begin());
    EXPECT_EQ(ss.threads.count(ss.audioB.get()), 0u);
  }
  {
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(times.size(), 10u);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(times[i], i * 1'000'000LL);
      EXPECT_EQ(firstBytes[i], i * 20);
    }
  }
  h.WithClockRunning([&] { h.player->ClearSource(); });
  EXPECT_EQ(ss.closed, 1);
  EXPECT_EQ(ss.processed.load(), 10);  // every picture's bytes were released
}

TEST(StreamSourcePlayback, SeekRaisesStartingAndSwitchRaisesSwitchStreams) {
  SyntheticSource ss;
  Harness h;
  h.player->AutoPlay = false;
  h.player->SetMediaStreamSource(ss.source);
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened"); }));
  bool seeked = false;
  h.player->SeekCompleted.Add([&](MediaPlayer*) { seeked = true; });
  h.player->SetPosition(5'000'000);
  ASSERT_TRUE(h.RunUntil([&] { return seeked; }));
  EXPECT_EQ(h.player->Position(), 5'000'000);
  ASSERT_EQ(h.player->AudioTracks().size(), 2u);
  h.player->SelectAudioTrack(1);
  h.player->Play();
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  std::lock_guard<std::mutex> g(ss.m);
  ASSERT_GE(ss.starts.size(), 3u);
  EXPECT_EQ(ss.starts[1], std::optional<TimeSpan>(5'000'000));
  ASSERT_EQ(ss.switches.size(), 1u);
  EXPECT_EQ(ss.switches[0].first, ss.audioA.get());
  EXPECT_EQ(ss.switches[0].second, ss.audioB.get());
  EXPECT_TRUE(ss.audioB->IsSelected);
  EXPECT_FALSE(ss.threads[ss.audioB.get()].empty());
}

}  // namespace
}  // namespace vp::media::testing
