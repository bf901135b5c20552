/*
 * Plays short clips through a player held by a Harness and checks what comes out: the event log,
 * the position, the pictures handed to callbacks and the samples in a WAV file. A test sets
 * options and handlers first, then calls SetFileSource, then RunUntil, which returns once its
 * predicate holds or fails at its limit. Times come from the harness clock, and positions count
 * 100 ns units, hence the divisions by 1e7. Picture lists are shared with the player's callbacks
 * and guarded by a mutex. Tests that measure sound destroy the harness before they read the WAV
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/media/capabilities.h"
#include "platform/media/tempo.h"
#include "harness.h"
#include "tool_util.h"

namespace vp::media::testing {
namespace {

// The directory and its contents go when the object does, so declare it before the Harness that
// writes into it: locals are destroyed in reverse order, and the harness then goes first.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // The process id keeps test processes that run side by side apart, since an unseeded rand()
    // gives the same sequence in each; rand() separates directories within one process.
    path = std::filesystem::temp_directory_path() /
           ("vp_media_" + std::to_string(::getpid()) + "_" + std::to_string(rand()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const char* n) const { return (path / n).string(); }
};

// Interleaved float samples of a WAV file written by the clocked output.
std::vector<float> ReadFloatWav(const std::string& path, int* channels = nullptr) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  // A missing file reads as zero bytes and ends here too. `channels` is then left as it was, so
  // callers start it at 0 and check for 2.
  if (b.size() < 44) return {};
  std::uint16_t ch;
  std::memcpy(&ch, b.data() + 22, 2);
  if (channels) *channels = ch;
  // Samples are taken to be 32-bit floats that start at byte 44; the format tag is not looked at.
  // The division drops a trailing partial sample.
  std::vector<float> s((b.size() - 44) / 4);
  std::memcpy(s.data(), b.data() + 44, s.size() * 4);
  return s;
}

struct OpenCase {
  const char* file;
  bool video;
};

class PlayToEnd : public ::testing::TestWithParam<OpenCase> {};

// The whole event list is compared, so an extra, repeated or misplaced event fails the test as
// surely as a lost one.
TEST_P(PlayToEnd, OpenPlayingEndedInOrder) {
  Harness h;
  h.player->SetFileSource(Fixture(GetParam().file));
  Duration opened{0};
  // Timing starts in the handler, which leaves the time spent opening out of the playing time
  // measured below.
  h.player->MediaOpened.Add([&](MediaPlayer*) { opened = h.clock.Now(); });
  // Waiting for Failed as well ends the run at once when the clip does not open; the list
  // comparison then reports it.
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended") || h.Has("Failed"); }));
  std::vector<std::string> want = {"State1", "Opened", "State3", "State4", "Ended"};
  EXPECT_EQ(h.events, want);
  EXPECT_NEAR(h.player->NaturalDuration() / 1e7, 2.0, 0.1);
  double played = std::chrono::duration<double>(h.clock.Now() - opened).count();
  EXPECT_NEAR(played, 2.0, 0.15);
  EXPECT_EQ(h.player->NaturalVideoWidth(), GetParam().video ? 320u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlayToEnd,
                         ::testing::Values(OpenCase{"clip.mp4", true}, OpenCase{"tone.flac", false},
                                           OpenCase{"tone.wav", false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "clip.mp4" becomes "clip_mp4".
                           std::string n = info.param.file;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

TEST(Player, MissingFileFailsWithoutOpened) {
  Harness h;
  h.player->SetFileSource("/nonexistent/none.mp4");
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Failed"); }));
  EXPECT_FALSE(h.Has("Opened"));
  EXPECT_EQ(h.lastError.ExtendedErrorCode, HR_FILE_NOT_FOUND);
  EXPECT_EQ(h.player->PlaybackState(), MediaPlaybackState::None);
}

// Play or Pause while the media opens decides how it opens; the state stays
// Opening until then and never claims Playing early.
TEST(Player, PlayOrPauseWhileOpeningDecidesHowItOpens) {
  struct Case {
    const char* name;
    bool autoPlay;
    bool play;  // Play (true) or Pause (false) while opening
    MediaPlaybackState opened;
  };
  // Both cases ask for the opposite of what AutoPlay alone would give, so a call that was ignored
  // would show up as the wrong state.
  for (const Case& c : {Case{"play without AutoPlay", false, true, MediaPlaybackState::Playing},
                        Case{"pause with AutoPlay", true, false, MediaPlaybackState::Paused}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.player->AutoPlay = c.autoPlay;
    h.player->SetFileSource(Fixture("tone.wav"));
    ASSERT_EQ(h.player->PlaybackState(), MediaPlaybackState::Opening);
    if (c.play) h.player->Play();
    else h.player->Pause();
    EXPECT_EQ(h.player->PlaybackState(), MediaPlaybackState::Opening);
    // Opened by itself is not enough to wait for: the event comes before the change to the next
    // state, as the order checked in PlayToEnd shows.
    ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened") && h.player->PlaybackState() != MediaPlaybackState::Opening; }));
    EXPECT_EQ(h.player->PlaybackState(), c.opened);
    const TimeSpan p0 = h.player->Position();
    const Duration t0 = h.clock.Now();
    // Only lets 300 ms of clock time pass, so the result is not needed. A playing position must
    // have grown by then, a paused one must be exactly the same.
    h.RunUntil([&] { return h.clock.Now() - t0 > std::chrono::milliseconds(300); });
    if (c.opened == MediaPlaybackState::Playing) EXPECT_GT(h.player->Position(), p0);
    else EXPECT_EQ(h.player->Position(), p0);
  }
}

// The luma of a picture, reduced to one number.
std::uint64_t LumaHash(const VideoFrame& f) {
  std::uint64_t h = 1469598103934665603ull;
  // Pictures in another format, or without a luma plane, give 0, so hashes tell pictures apart
  // only for I420.
  if (f.Format != FramePixelFormat::I420 || !f.Planes[0]) return 0;
  for (int y = 0; y < f.Height; ++y) {
    // Rows are Strides[0] bytes apart but only Width bytes are hashed, which keeps row padding out
    // of the result. The cast makes the offset a pointer-sized product rather than an int one.
    const std::uint8_t* row = f.Planes[0] + static_cast<std::ptrdiff_t>(y) * f.Strides[0];
    for (int x = 0; x < f.Width; ++x) h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

// An accurate seek into a group of pictures with B-frames decodes only what
// the pictures from the target on need: the picture that holds the target and
// those after it are the very pictures (and pixels) that playing from the
// start shows.
TEST(Player, SeekInsideAGroupShowsThePicturesPlayingShows) {
  // The reference for the seeks below: picture time to luma hash, filled by one uninterrupted play
  // of the clip.
  std::map<TimeSpan, std::uint64_t> played;
  {
    Harness h;
    std::mutex m;
    h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
      std::lock_guard<std::mutex> g(m);
      played[f->Time] = LumaHash(*f);
    });
    h.player->SetFileSource(Fixture("clip.mp4"));
    ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  }
  ASSERT_GE(played.size(), 48u);  // 2 s at 25 frames a second, every one shown
  // clip.mp4 has a key picture each second; the targets lie before the first
  // group's end, inside the second and at its last picture.
  for (const double target : {0.5, 0.87, 1.42, 1.62, 1.97}) {
    SCOPED_TRACE(target);
    Harness h;
    h.player->AutoPlay = false;
    std::vector<std::pair<TimeSpan, std::uint64_t>> shown;
    std::mutex m;
    h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
      std::lock_guard<std::mutex> g(m);
      shown.emplace_back(f->Time, LumaHash(*f));
    });
    bool seeked = false;
    h.player->SeekCompleted.Add([&](MediaPlayer*) { seeked = true; });
    h.player->SetFileSource(Fixture("clip.mp4"));
    ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened"); }));
    // The picture shown on opening has to arrive before the list is cleared; if it came later it
    // would be taken for the first picture of the seek.
    ASSERT_TRUE(h.RunUntil([&] {
      std::lock_guard<std::mutex> g(m);
      return !shown.empty();
    }));
    {
      std::lock_guard<std::mutex> g(m);
      shown.clear();
    }
    // Cleared right before the seek so that the wait below ends on a completion raised from here
    // on.
    seeked = false;
    const auto at = static_cast<TimeSpan>(target * 1e7);
    h.player->SetPosition(at);
    ASSERT_TRUE(h.RunUntil([&] { return seeked; }));
    // Two steps on (as far as the clip goes).
    for (int i = 0; i < 2; ++i) {
      std::size_t before;
      {
        std::lock_guard<std::mutex> g(m);
        before = shown.size();
      }
      h.player->StepForwardOneFrame();
      // The result is ignored on purpose: from 1.97 s there is no further picture, and the wait
      // then simply runs to its two-second limit.
      h.RunUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return shown.size() > before;
      }, std::chrono::seconds(2));
    }
    std::lock_guard<std::mutex> g(m);
    ASSERT_FALSE(shown.empty());
    // The first picture is the one that holds the target.
    auto holder = played.upper_bound(at);
    // upper_bound gives the first picture later than the target, and the one before it holds the
    // target. With pictures 0.04 s apart, 0.5 s finds 0.52 and steps back to 0.48. Stepping back
    // from begin() would be undefined, hence the check.
    ASSERT_NE(holder, played.begin());
    --holder;
    EXPECT_EQ(shown.front().first, holder->first);
    // `holder` moves along the reference in step with the shown pictures, so a skipped or repeated
    // picture fails. It stays on the last entry, where there is nothing to move on to.
    for (const auto& [time, hash] : shown) {
      // Checked before the lookup below, because operator[] would insert an entry for an unknown
      // time.
      ASSERT_TRUE(played.count(time)) << "a picture at " << time / 1e7 << " s that playing never showed";
      EXPECT_EQ(hash, played[time]) << "the picture at " << time / 1e7 << " s";
      EXPECT_EQ(time, holder->first) << "not the next picture";
      if (std::next(holder) != played.end()) ++holder;
    }
  }
}

// A seek withdraws what the window was handed of the old position and not yet
// drawn; after the withdrawal only pictures of the new position come.
TEST(Player, ASeekWithdrawsTheOldPositionsPicturesOnce) {
  // Pictures and withdrawals go into one list, which keeps their order relative to each other. The
  // sink is declared before the harness and so outlives the player that calls it.
  struct Recorder : IVideoSink {
    std::mutex m;
    std::vector<TimeSpan> events;  // picture times, -1 for a withdrawal
    void PresentFrame(const Ref<VideoFrame>& f) override {
      std::lock_guard<std::mutex> g(m);
      events.push_back(f->Time);
    }
    void Withdraw() override {
      std::lock_guard<std::mutex> g(m);
      events.push_back(-1);
    }
    std::size_t Size() {
      std::lock_guard<std::mutex> g(m);
      return events.size();
    }
  } sink;
  Harness h;
  h.player->SetVideoSink(&sink);
  h.player->SetFileSource(Fixture("clip.mp4"));
  // Some pictures must have been handed over already, so that the first seek interrupts a running
  // flow.
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened") && sink.Size() > 3; }));
  // Playing, back and forth, then paused (nothing waits to be drawn).
  const double targets[] = {1.5, 0.2, 1.2, 0.4, 1.0, 0.6};
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    SCOPED_TRACE(targets[i]);
    if (i == std::size(targets) - 1) h.player->Pause();
    // Taken before the seek, so the withdrawal is bound to lie at or after this index, perhaps
    // behind a few pictures of the old position.
    const std::size_t from = sink.Size();
    const auto at = static_cast<TimeSpan>(targets[i] * 1e7);
    h.player->SetPosition(at);
    // While playing, at least four new events are awaited. The paused last seek brings fewer, so
    // two are enough there: the withdrawal and a picture.
    ASSERT_TRUE(h.RunUntil([&] { return sink.Size() > from + 3 || (i == std::size(targets) - 1 && sink.Size() > from + 1); }));
    // Held only to the end of this pass; Size() locks the same non-recursive mutex at the start of
    // the next one.
    std::lock_guard<std::mutex> g(sink.m);
    std::size_t withdrawn = 0;
    for (std::size_t k = from; k < sink.events.size(); ++k) {
      if (sink.events[k] < 0) {
        ++withdrawn;
        continue;
      }
      if (withdrawn == 0) continue;  // handed out before the seek
      // The picture that holds the target may start up to one frame, 0.04 s or 400'000 units,
      // before it. For 1.5 s the bound is 1.46 s, and a picture at 1.48 s passes.
      EXPECT_GE(sink.events[k], at - 400'000) << "a picture of the old position after the withdrawal";
    }
    EXPECT_EQ(withdrawn, 1u);
  }
  h.player->SetVideoSink(nullptr);
}

TEST(Player, SeekLandsWithinOneFrame) {
  Harness h;
  h.player->AutoPlay = false;
  std::vector<TimeSpan> shown;
  std::mutex m;
  h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
    std::lock_guard<std::mutex> g(m);
    shown.push_back(f->Time);
  });
  bool seeked = false;
  h.player->SeekCompleted.Add([&](MediaPlayer*) { seeked = true; });
  h.player->SetFileSource(Fixture("clip.mp4"));
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened"); }));
  seeked = false;
  {
    std::lock_guard<std::mutex> g(m);
    shown.clear();
  }
  h.player->SetPosition(10'000'000);
  ASSERT_TRUE(h.RunUntil([&] { return seeked; }));
  {
    std::lock_guard<std::mutex> g(m);
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.front() / 1e7, 1.0, 0.04);  // one frame at 25 fps
  }
  EXPECT_NEAR(h.player->Position() / 1e7, 1.0, 0.04);
  // Playing on from there ends one second later.
  Duration start = h.clock.Now();
  // The seek left one second of the two-second clip, so that is what the clock should show until
  // Ended.
  h.player->Play();
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  EXPECT_NEAR(std::chrono::duration<double>(h.clock.Now() - start).count(), 1.0, 0.15);
}

// Clock time from MediaOpened to Ended. The rate is set before the source, so the whole clip plays
// at it.
double PlayTime(const char* file, double rate) {
  Harness h;
  h.player->SetPlaybackRate(rate);
  Duration opened{0};
  h.player->MediaOpened.Add([&](MediaPlayer*) { opened = h.clock.Now(); });
  h.player->SetFileSource(Fixture(file));
  EXPECT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  return std::chrono::duration<double>(h.clock.Now() - opened).count();
}

TEST(Player, RateTwoHalvesPlayingTime) {
  // One file with sound only and one with video, so the rate is checked for both kinds of media.
  for (const char* f : {"tone.wav", "clip.mp4"}) {
    double normal = PlayTime(f, 1.0);
    double fast = PlayTime(f, 2.0);
    EXPECT_NEAR(fast / normal, 0.5, 0.05) << f;
  }
}

// Pitch heard (Hz) and virtual playing time of a generated 1 kHz tone at `rate`.
struct TonePlay {
  double hz = 0;
  double seconds = 0;
  double mediaSeconds = 0;
};

// Plays `tone` at `rate` into the file `wav`, then works out the pitch from that recording. `hz`
// stays 0 if the recording is not stereo or is silent, which fails the caller's pitch check.
TonePlay PlayTone(const std::string& tone, const std::string& wav, double rate) {
  TonePlay r;
  {
    Harness h(wav);
    h.player->SetPlaybackRate(rate);
    Duration opened{0};
    h.player->MediaOpened.Add([&](MediaPlayer*) { opened = h.clock.Now(); });
    h.player->SetFileSource(tone);
    EXPECT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
    r.seconds = std::chrono::duration<double>(h.clock.Now() - opened).count();
    r.mediaSeconds = h.player->NaturalDuration() / 1e7;
    // The output is torn down before the WAV is read below, so the reader does not race with the
    // writer.
    h.Destroy();
  }
  int ch = 0;
  auto s = ReadFloatWav(wav, &ch);
  EXPECT_EQ(ch, 2);
  if (ch != 2) return r;
  // The sounding part of the left channel (the sink writes silence around it).
  std::size_t frames = s.size() / 2, first = frames, last = 0;
  // Samples are interleaved, so 2 * i is the left channel of frame i. `first` starts past the end
  // and `last` at 0, which leaves first >= last when nothing is loud enough.
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::fabs(s[2 * i]) > 0.01f) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first >= last) return r;
  int crossings = 0;
  for (std::size_t i = first + 1; i <= last; ++i)
    if ((s[2 * (i - 1)] < 0) != (s[2 * i] < 0)) ++crossings;
  double heard = static_cast<double>(last - first) / 48000.0;
  // A sine changes sign twice a cycle. 3800 crossings in 1.9 s of sound make 3800 / 2 / 1.9 = 1000
  // Hz. Silence around the tone would lengthen `heard` and lower the result, hence the trimming.
  r.hz = crossings / 2.0 / heard;
  return r;
}

class RateKeepsPitch : public ::testing::TestWithParam<double> {};

TEST_P(RateKeepsPitch, ToneFrequencyHoldsAndPlayingTimeScales) {
  TempDir dir;
  std::string tone = dir.File("tone1k.wav");
  // Two seconds of stereo float at 48000 Hz, the rate PlayTone uses to turn frames into seconds.
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "2", "-ac", "2", "-c:a",
                         "pcm_f32le", tone}));
  double rate = GetParam();
  TonePlay normal = PlayTone(tone, dir.File("normal.wav"), 1.0);
  TonePlay fast = PlayTone(tone, dir.File("rated.wav"), rate);
  EXPECT_NEAR(normal.hz, 1000.0, 20.0);
  EXPECT_NEAR(fast.hz, 1000.0, 20.0) << "rate " << rate;
  // The tolerance shrinks with the expected ratio and stays at 5 % of it: 0.25 ± 0.0125 at rate 4,
  // 4 ± 0.2 at rate 0.25.
  EXPECT_NEAR(fast.seconds / normal.seconds, 1.0 / rate, 0.05 / rate) << "rate " << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, RateKeepsPitch, ::testing::Values(2.0, 0.5, 4.0, 0.25),
                         [](const auto& info) {
                           std::string n = std::to_string(info.param);
                           std::replace(n.begin(), n.end(), '.', '_');
                           // Keeps two decimals: 0.25 prints as "0.250000", turns into "0_250000"
                           // and is cut after four characters, giving "Rate0_25".
                           return "Rate" + n.substr(0, n.find('_') + 3);
                         });

// A rate is split into factors from 0.5 to 2 whose product is the rate again. The list has rates
// that one factor can reach, such as 1.7, and rates that need several, such as 0.3 and 3.
TEST(Player, TempoStagesStayWithinAtempoRange) {
  for (double r : {0.25, 0.3, 0.5, 1.0, 1.7, 2.0, 3.0, 8.0}) {
    auto st = detail::TempoStages(r);
    double prod = 1.0;
    for (double x : st) {
      EXPECT_GE(x, 0.5);
      EXPECT_LE(x, 2.0);
      prod *= x;
    }
    EXPECT_NEAR(prod, r, 1e-9);
  }
  // Two factors reach at most 4, so 8 takes three: 2 * 2 * 2.
  EXPECT_EQ(detail::TempoStages(8.0).size(), 3u);
}

TEST(Player, RateIsClampedToSupportedRange) {
  Harness h;
  h.player->SetPlaybackRate(20.0);
  EXPECT_EQ(h.player->PlaybackRate(), 8.0);
  h.player->SetPlaybackRate(0.01);
  EXPECT_EQ(h.player->PlaybackRate(), 0.25);
}

TEST(Player, AudioTrackSwitchChangesWhatIsHeard) {
  TempDir dir;
  std::string clip = dir.File("two_tracks.mkv");
  // Track 0 is silent and track 1 carries a 500 Hz tone, so the loudness of the recording tells
  // which one was heard.
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-f", "lavfi", "-i",
                         "sine=frequency=500:sample_rate=48000", "-t", "2", "-map", "0:a", "-map", "1:a", "-c:a",
                         "pcm_f32le", "-metadata:s:a:0", "title=Silent", "-metadata:s:a:1", "title=Tone", clip}));
  Harness h(dir.File("out.wav"));
  h.player->SetFileSource(clip);
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened"); }));
  auto tracks = h.player->AudioTracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[1].Name, L"Tone");
  EXPECT_EQ(h.player->SelectedAudioTrack(), 0);
  // The switch happens at about 0.8 s; the windows measured below lie on either side of it.
  ASSERT_TRUE(h.RunUntil([&] { return h.player->Position() >= 8'000'000; }));
  h.player->SelectAudioTrack(1);
  EXPECT_EQ(h.player->SelectedAudioTrack(), 1);
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  h.Destroy();
  int ch = 0;
  auto s = ReadFloatWav(dir.File("out.wav"), &ch);
  ASSERT_EQ(ch, 2);
  // Root mean square over a span of seconds, both channels together; the factor 2 turns frames
  // into samples. The sum stops at the end of the recording but is divided by the full span, so a
  // short recording reads as quieter.
  auto rms = [&](double from, double to) {
    std::size_t a = static_cast<std::size_t>(from * 48000) * 2, b = static_cast<std::size_t>(to * 48000) * 2;
    double sum = 0;
    for (std::size_t i = a; i < b && i < s.size(); ++i) sum += s[i] * s[i];
    return std::sqrt(sum / static_cast<double>(b - a));
  };
  // The windows end 0.1 s before the switch and begin 0.4 s after it, which leaves room for sound
  // already on its way to the output.
  EXPECT_LT(rms(0.1, 0.7), 1e-4);
  EXPECT_GT(rms(1.2, 1.8), 0.05);
}

TEST(Player, CapabilityTableRefusingHevcFailsTheDirectOpen) {
  {
    Harness h;
    h.player->SetFileSource(Fixture("clip_hevc.mp4"));
    // Without a refusal the clip opens, so the failure in the next block comes from the table and
    // not from the file.
    ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened") || h.Has("Failed"); }));
    EXPECT_TRUE(h.Has("Opened"));
  }
  PlatformCapabilities caps;
  caps.refusedCodecs = {"hevc"};
  // The table is set through a free function and not on a player, so it is in place before the
  // next harness is built.
  SetPlatformCapabilities(caps);
  {
    Harness h;
    h.player->SetFileSource(Fixture("clip_hevc.mp4"));
    ASSERT_TRUE(h.RunUntil([&] { return h.Has("Failed"); }));
    EXPECT_FALSE(h.Has("Opened"));
    EXPECT_EQ(h.lastError.ExtendedErrorCode, MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(h.lastError.Error, MediaPlayerError::SourceNotSupported);
    // H.264 still opens.
    h.events.clear();
    // The log had to be emptied first, or Has("Failed") would still find the earlier failure and
    // end the wait at once. The same player is used again after its failure.
    h.player->SetFileSource(Fixture("clip.mp4"));
    ASSERT_TRUE(h.RunUntil([&] { return h.Has("Opened") || h.Has("Failed"); }));
    EXPECT_TRUE(h.Has("Opened"));
  }
  // Puts the default table back, so that tests run later in this process can open HEVC.
  SetPlatformCapabilities({});
}

// Frame threads follow the pictures a second a stream carries, within the
// machine's cores and the budget of pictures in flight.
TEST(Player, DecodeThreadsFollowThePicturesASecond) {
  // Each row gives a stream, a core count and the threads expected. 3840x2160 has four times the
  // pixels of 1920x1080, so at 30 frames a second it asks for 12 threads: 8 cores cap that at 9,
  // while 16 cores allow it. With 10 bits a picture takes about 24 MiB, and the 192 MiB budget
  // (four pictures of 48 MiB) leaves 8. The budget outranks the minimum of 2, as the row with 1
  // thread shows.
  struct Row {
    int w, h;
    double fps;
    unsigned cores;
    int threads;
    int bits = 8;
  } rows[] = {
      {1920, 1080, 30, 8, 3},      // a third of the stream a thread
      {1920, 1080, 29.97, 8, 3},
      {1920, 1080, 60, 8, 6},
      {1920, 1080, 0, 8, 3},       // not known: 30 frames a second
      {1280, 720, 30, 8, 2},       // never below 2
      {320, 240, 25, 8, 2},
      {3840, 2160, 30, 8, 9},      // cores + 1
      {3840, 2160, 60, 32, 16},    // at most 16
      {1920, 1080, 60, 2, 3},
      {8192, 4096, 30, 32, 4},     // 48 MiB pictures: four fit the budget
      {16384, 4096, 30, 32, 2},    // 96 MiB pictures: two
      {16384, 16384, 30, 32, 1},
      {0, 1080, 30, 8, 0},         // size not known: FFmpeg's own count
      {1920, 1080, 1e9, 8, 9},     // a nonsense rate counts as 240
      {3840, 2160, 30, 16, 12},    // 8-bit 4K: 12 MiB pictures, 12 threads
      {3840, 2160, 30, 16, 8, 10},   // 10-bit: two bytes a sample, eight fit the budget
      {1920, 1080, 30, 8, 3, 10},
  };
  for (const Row& r : rows)
    EXPECT_EQ(VideoDecodeThreads(r.w, r.h, r.fps, r.cores, r.bits), r.threads)
        << r.w << "x" << r.h << " at " << r.fps << " on " << r.cores << ", " << r.bits << " bits";
  // The bits come from the stream's pixel format.
  EXPECT_EQ(SampleBits(AV_PIX_FMT_YUV420P), 8);
  EXPECT_EQ(SampleBits(AV_PIX_FMT_YUV420P10LE), 10);
  EXPECT_EQ(SampleBits(AV_PIX_FMT_P010LE), 10);
  // An unknown pixel format counts as 8 bits.
  EXPECT_EQ(SampleBits(AV_PIX_FMT_NONE), 8);
}

TEST(Player, MarkerReachedOnceWhilePlaying) {
  Harness h;
  // 15'000'000 units are 1.5 s, well inside the two-second tone.
  h.player->AddMarker({15'000'000, L"RepeatCtrl", L"EndPoint"});
  std::vector<TimeSpan> reached;
  TimeSpan posAtMarker = 0;
  h.player->PlaybackMediaMarkerReached.Add([&](MediaPlayer* p, const PlaybackMediaMarker& mk) {
    reached.push_back(mk.Time);
    // Read inside the handler, because by the time Ended arrives the position has moved on.
    posAtMarker = p->Position();
  });
  h.player->SetFileSource(Fixture("tone.wav"));
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_NEAR(posAtMarker / 1e7, 1.5, 0.05);
}

TEST(Player, FrameStepShowsTheNextPicture) {
  Harness h;
  h.player->AutoPlay = false;
  std::vector<TimeSpan> shown;
  std::mutex m;
  h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
    std::lock_guard<std::mutex> g(m);
    shown.push_back(f->Time);
  });
  h.player->SetFileSource(Fixture("clip.mp4"));
  // With AutoPlay off, opening shows a single picture and playback stays there, so the second one
  // can only come from the step.
  ASSERT_TRUE(h.RunUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return shown.size() == 1;
  }));
  h.player->StepForwardOneFrame();
  ASSERT_TRUE(h.RunUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return shown.size() == 2;
  }));
  // Taken only after both waits: their predicates lock the same mutex, and holding it across
  // RunUntil would deadlock.
  std::lock_guard<std::mutex> g(m);
  EXPECT_NEAR((shown[1] - shown[0]) / 1e7, 0.04, 0.001);
}

// Peak of each channel of the fixture tone played with the given volume and balance.
std::pair<float, float> PlayedPeaks(double volume, double balance) {
  TempDir dir;
  Harness h(dir.File("out.wav"));
  h.player->SetVolume(volume);
  h.player->SetAudioBalance(balance);
  h.player->SetFileSource(Fixture("tone.wav"));
  EXPECT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  // As in PlayTone, the output has to be gone before its file is read.
  h.Destroy();
  auto s = ReadFloatWav(dir.File("out.wav"));
  float maxL = 0, maxR = 0;
  // The bound i + 1 keeps the right-channel read inside the vector if the count is odd. An empty
  // recording gives peaks of 0.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    maxL = std::max(maxL, std::fabs(s[i]));
    maxR = std::max(maxR, std::fabs(s[i + 1]));
  }
  return {maxL, maxR};
}

TEST(Player, VolumeAndBalanceScaleChannels) {
  auto [refL, refR] = PlayedPeaks(1.0, 0.0);
  // The reference must be audible, otherwise a silent left channel in the second run would prove
  // nothing.
  ASSERT_GT(refL, 0.01f);
  auto [l, r] = PlayedPeaks(0.5, 1.0);  // half volume, right only
  // Full right balance has to mute the left channel completely, so exact zero is asked for. The
  // right one carries the volume alone, half its reference peak within 1 % of that reference.
  EXPECT_EQ(l, 0.0f);
  EXPECT_NEAR(r, 0.5f * refR, 0.01f * refR);
}

}  // namespace
}  // namespace vp::media::testing
