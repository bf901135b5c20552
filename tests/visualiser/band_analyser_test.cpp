// The band analyser on generated blocks: frame cutting and stamps, joining
// blocks of other layouts, the spacing rule, the levels against a direct DFT,
// band counts, the due-frame queue and refused blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "appshared/page_options.h"
#include "visualiser/band_analyser.h"

namespace {

using Quenda::EqvOptions;

// Feeds generated tones or silence to a BandAnalyser and checks the records that come out of its
// queue. Stream builds interleaved float blocks and stamps them in units of 100 ns. Feed continues
// one unbroken signal by advancing its frame counter, while FeedRaw sends a given buffer at a
// given time and leaves the counter alone. Tests then read the queue through TakeDueFrame and
// compare stamps, levels and wave samples with values worked out independently. The band options
// are process-wide, so the fixture sets them before and after each test.
struct Stream {
  int rate = 48000;
  int channels = 2;
  std::uint32_t flag = 1;
  std::int64_t frames = 0;  // sample frames fed so far
  double frequency = 1000, amplitude = 0.25;
  bool silent = false;

  // The phase comes from the absolute frame number first + i, so blocks made one after the other
  // join without a jump. Every channel carries the same value.
  std::vector<float> Make(int n, std::int64_t first) const {
    std::vector<float> v(std::size_t(n) * channels);
    for (int i = 0; i < n; ++i) {
      const double x = silent ? 0.0 : amplitude * std::sin(2 * M_PI * frequency * double(first + i) / rate);
      for (int c = 0; c < channels; ++c) v[std::size_t(i) * channels + c] = float(x);
    }
    return v;
  }
  // Feeds n sample frames stamped with their sample time.
  int Feed(BandAnalyser& a, int n) {
    std::vector<float> v = Make(n, frames);
    // At 48 kHz, 1600 frames become 333333 units after truncation, and 3200 frames become 666666.
    // The stamp is computed from the total each time, so the rounding does not add up.
    const int r = FeedRaw(a, v, n, std::int64_t(double(frames) * 1e7 / rate));
    frames += n;
    return r;
  }
  // An align of -1 stands for tightly packed floats, 4 bytes per channel. Any other value is
  // passed on as it is, which lets a test send a block whose alignment contradicts its channel
  // count.
  int FeedRaw(BandAnalyser& a, std::vector<float>& v, int n, std::int64_t time, int align = -1) const {
    AudioBlockMessage m{};
    m.input = v.data();
    m.frameCount = std::uint32_t(n);
    m.channelCount = std::uint32_t(channels);
    m.sampleRate = std::uint32_t(rate);
    m.blockAlign = align < 0 ? std::uint32_t(4 * channels) : std::uint32_t(align);
    m.analyserFlag = flag;
    m.sampleTime = time;
    return a.FeedAudioBlock(m);
  }
};

class BandAnalyserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EqvOptions.EQBandCount = 16;
    EqvOptions.bandCountOverride = 0;
    EqvOptions.styleFlags = 1;
  }
  // Puts the defaults back, so that a test that changed the band count, override or style flags
  // does not affect tests outside this fixture.
  void TearDown() override { SetUp(); }
};

// Records one by one: each TakeDueFrame at a record's own due time.
std::vector<std::shared_ptr<BandVInfo>> TakeEach(BandAnalyser& a, const std::vector<std::int64_t>& times) {
  std::vector<std::shared_ptr<BandVInfo>> out;
  for (std::int64_t t : times) {
    std::shared_ptr<BandVInfo> f;
    // A record is due when its time less kDueLead is strictly below the position, so t - kDueLead
    // + 1 is the earliest position that yields a record stamped t. Later records stay queued for
    // the next round.
    if (a.TakeDueFrame(t - BandAnalyser::kDueLead + 1, &f)) out.push_back(f);
  }
  return out;
}

TEST_F(BandAnalyserTest, StereoBlocksOf480GiveTheFirstRecordWithTheSixthFrameStampedAtTheWindowCentre) {
  BandAnalyser a;
  Stream s;
  // 19 blocks of 480 are 9120 sample frames, which is five whole analysis frames of 1600 and a
  // part of the sixth.
  for (int b = 0; b < 19; ++b) s.Feed(a, 480);
  EXPECT_EQ(a.QueuedCount(), 0u) << "five frames only fill the history";
  s.Feed(a, 480);  // 9600 sample frames: the sixth frame
  ASSERT_EQ(a.QueuedCount(), 1u);
  for (int b = 0; b < 40; ++b) s.Feed(a, 480);  // 28800 frames: 18 frames, 13 records
  ASSERT_EQ(a.QueuedCount(), 13u);
  std::vector<std::int64_t> starts;
  for (int k = 5; k < 18; ++k) starts.push_back(std::int64_t(std::ceil(k * 1600 * 1e7 / 48000)));
  std::vector<std::int64_t> due;
  // The window's centre lies 520000 units before the start of the newest frame. That frame lasts
  // 333333 units and half of the 8192-sample window lasts 853333, and 333333 - 853333 = -520000.
  for (auto t : starts) due.push_back(t - 520000);
  auto recs = TakeEach(a, due);
  ASSERT_EQ(recs.size(), 13u);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    EXPECT_NEAR(double(recs[i]->time), double(starts[i] - 520000), 1.0) << i;
    EXPECT_EQ(recs[i]->bandCount, 16);
    EXPECT_EQ(recs[i]->waveCount, 512);
    if (i > 0) {
      const auto step = recs[i]->time - recs[i - 1]->time;
      // 1600 sample frames last 333333.33 units, so whole-number stamps lie 333333 or 333334
      // apart.
      EXPECT_TRUE(step == 333333 || step == 333334) << step;
    }
  }
}

TEST_F(BandAnalyserTest, ALargeBlockLeavesItsTailPendingAndTheNextBlockStampsTheFrameEarly) {
  BandAnalyser a;
  Stream s;
  s.flag = 0;  // wave-only records come for every frame
  std::vector<float> v = s.Make(4000, 0);
  EXPECT_EQ(s.FeedRaw(a, v, 4000, 1000000), 0);
  // 4000 = 2 x 1600 + 800, so two frames are complete and 800 stereo sample frames of 8 bytes each
  // wait for the next block.
  EXPECT_EQ(a.PendingBytes(), 800u * 8);
  std::vector<float> w = s.Make(900, 4000);
  EXPECT_EQ(s.FeedRaw(a, w, 900, 5000000), 0);
  EXPECT_EQ(a.PendingBytes(), 100u * 8);
  // The second frame starts 1600 sample frames into the first block, at 1000000 + 333333. The
  // third is completed by the second block and stamped from that block's time: 800 pending sample
  // frames are 166666 units, so it starts at 5000000 - 166666, whatever the first block's stamp
  // was.
  auto recs = TakeEach(a, {1000000, 1333333, 5000000 - 166666});
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]->time, 1000000);
  EXPECT_EQ(recs[1]->time, 1333333);
  EXPECT_EQ(recs[2]->time, 5000000 - 166666) << "800 sample frames before the block";
  // Wave-only records: the frame's first 512 samples of the first channel, no levels.
  EXPECT_FLOAT_EQ(recs[0]->wave[100], v[200]);
  // The third frame begins with the tail of the first block, at sample frame 3200. The factor 2
  // picks the first channel of the interleaved pairs.
  EXPECT_FLOAT_EQ(recs[2]->wave[0], v[std::size_t(3200) * 2]);
  // With 16 bands the 1 kHz tone would peak in band 9, so a zero there shows that no analysis ran.
  EXPECT_FLOAT_EQ(recs[2]->levels[9], 0.0f);
}

TEST_F(BandAnalyserTest, PendingFramesJoinBlocksOfAnotherLayoutOnlyWhenTheBytesFit) {
  struct Case {
    int pendingChannels, pendingFrames, blockChannels;
    int result;
  };
  const Case cases[] = {
      {2, 300, 6, 0},                           // 2400 bytes = 100 six-channel frames
      {2, 301, 6, BandAnalyser::kWrongSize},    // 2408 bytes: no whole six-channel frame
      {6, 101, 2, 0},                           // six-channel bytes are always whole stereo frames
      {6, 1599, 2, 0},                          // 4797 stereo frames pending: dropped, block starts afresh
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pendingChannels << "ch x" << c.pendingFrames << " then " << c.blockChannels);
    BandAnalyser a;
    Stream s;
    s.flag = 0;
    s.channels = c.pendingChannels;
    std::vector<float> v = s.Make(c.pendingFrames, 0);
    ASSERT_EQ(s.FeedRaw(a, v, c.pendingFrames, 0), 0);
    s.channels = c.blockChannels;
    // The block is exactly one analysis frame long, so an accepted block completes a frame whether
    // the pending samples were joined or dropped. With 100 six-channel frames pending, 1700 are
    // there: one record, and 100 left over.
    std::vector<float> w = s.Make(1600, 0);
    EXPECT_EQ(s.FeedRaw(a, w, 1600, 10000000), c.result);
    if (c.result == BandAnalyser::kWrongSize) {
      EXPECT_EQ(a.QueuedCount(), 0u);
      EXPECT_EQ(a.PendingBytes(), 0u) << "the partial frame is dropped";
      // The next block starts a fresh frame and is analysed.
      EXPECT_EQ(s.FeedRaw(a, w, 1600, 20000000), 0);
      EXPECT_EQ(a.QueuedCount(), 1u);
    } else {
      EXPECT_GE(a.QueuedCount(), 1u);
    }
  }
}

TEST_F(BandAnalyserTest, At192kHzEverySecondFrameIsSkippedBySpacing) {
  BandAnalyser a;
  Stream s;
  s.rate = 192000;
  // At 192 kHz a frame lasts about 83333 units, too close to the last analysed one; two frames,
  // about 166667 units, are far enough apart. At 48 kHz a single frame already lasts 333333 units,
  // so none is skipped there.
  for (int f = 0; f < 13; ++f) s.Feed(a, 1600);
  // Frames 5..12 complete the history; 5, 7, 9, 11 are analysed, the others skipped.
  EXPECT_EQ(a.QueuedCount(), 4u);
}

// The levels as the analysis defines them, from a double-precision direct DFT
// of the 8192-sample window.
std::vector<double> DirectLevels(const std::vector<double>& x, int N) {
  const int n = 8192;
  std::vector<double> c(n), s(n);
  for (int i = 0; i < n; ++i) {
    c[i] = std::cos(2 * M_PI * i / n);
    s[i] = std::sin(2 * M_PI * i / n);
  }
  // The top band ends at 450560 / 55 x 0.125 = bin 1024, so 1100 bins cover every band without
  // working out all 8192.
  std::vector<double> P(1100);
  for (int k = 0; k < 1100; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      // The angle repeats every n steps, so the product k x i is reduced modulo n and looked up in
      // the two tables.
      const int idx = int((std::int64_t(k) * i) % n);
      re += x[i] * c[idx];
      im -= x[i] * s[idx];
    }
    P[k] = re * re + im * im;
  }
  // The bands are spaced geometrically, each edge b times the last, with b^N = 6000 / 55. For N =
  // 16, b is about 1.341 and band 9 covers bins 131 to 175. A 1 kHz tone at 48 kHz falls near bin
  // 170.7, hence the expected peak in band 9.
  const double b = std::pow(6000.0 / 55.0, 1.0 / N);
  std::vector<double> out;
  for (int k = 0; k < N; ++k) {
    int lo = int(std::pow(b, k) * 450560 / 6000 * 0.125), hi = int(std::pow(b, k + 1) * 450560 / 6000 * 0.125);
    // Gives a band at least one bin, which also keeps the division by hi - lo below away from
    // zero.
    if (lo >= hi) hi = lo + 1;
    double S = 0;
    for (int i = lo; i < hi; ++i) S += P[i];
    // The mean power of the band's bins, weighted more heavily for higher bands and scaled down by
    // 10000.
    const double xx = ((k + 1) * 1.5 / N + 1) * S * (k + 1) / (hi - lo) / 10000;
    // Adding 1 inside the logarithm makes a silent band exactly 0 instead of minus infinity. The
    // middle factor makes up for fewer bands: 1.5 for N = 32, 2 for 16 and 2.25 for 8.
    double level = (k * 10.0 / N + 12.5) * ((32 - N) * 0.03125 + 1.5) * std::log10(xx * xx + 1);
    out.push_back(std::clamp(level, 0.0, 200.0));
  }
  return out;
}

TEST_F(BandAnalyserTest, LevelsMatchADirectTransformAndAToneLandsInItsBand) {
  struct Case {
    double frequency, amplitude;
    int bands;
    int peakBand;  // -1: not checked
  };
  // The full-scale 1 kHz tone comes out above 200 before clamping, so that row also tests the
  // upper limit. The 60 Hz tone falls near bin 10.2, inside band 0 with its bins 9 to 11.
  const Case cases[] = {
      {1000, 1.0, 16, 9}, {1000, 0.25, 16, 9}, {1000, 0.002, 16, 9}, {250, 0.01, 32, -1},
      {3000, 0.005, 8, -1}, {60, 0.02, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz x" << c.amplitude << " N " << c.bands);
    EqvOptions.EQBandCount = c.bands;
    BandAnalyser a;
    Stream s;
    s.frequency = c.frequency;
    s.amplitude = c.amplitude;
    for (int f = 0; f < 6; ++f) s.Feed(a, 1600);
    std::shared_ptr<BandVInfo> rec;
    ASSERT_TRUE(a.TakeDueFrame(INT64_MAX, &rec));
    std::vector<double> window(8192);
    // Six frames hold 9600 samples and the window takes the newest 8192, so it starts at sample
    // 1408. The samples are rounded to float as in Make, so that both transforms see the same
    // input.
    const std::int64_t first = 9600 - 8192;
    for (int i = 0; i < 8192; ++i)
      window[i] = double(float(c.amplitude * std::sin(2 * M_PI * c.frequency * double(first + i) / 48000)));
    const auto want = DirectLevels(window, c.bands);
    int peak = 0;
    for (int k = 0; k < c.bands; ++k) {
      EXPECT_NEAR(rec->levels[k], want[k], 0.5) << "band " << k;
      EXPECT_LE(rec->levels[k], 200.0f);
      EXPECT_GE(rec->levels[k], 0.0f);
      if (rec->levels[k] > rec->levels[peak]) peak = k;
    }
    if (c.peakBand >= 0) {
      EXPECT_EQ(peak, c.peakBand);
    }
    // The wave is the newest 512 samples of the history.
    EXPECT_FLOAT_EQ(rec->wave[511], float(window[8191]));
  }
}

TEST_F(BandAnalyserTest, SilenceGivesZeroLevels) {
  BandAnalyser a;
  Stream s;
  s.silent = true;
  for (int f = 0; f < 6; ++f) s.Feed(a, 1600);
  std::shared_ptr<BandVInfo> rec;
  ASSERT_TRUE(a.TakeDueFrame(INT64_MAX, &rec));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(rec->levels[k], 0.0f);
}

TEST_F(BandAnalyserTest, BandCountsFollowTheOptionAndAValidStyleOverride) {
  EqvOptions.EQBandCount = 100;
  {
    BandAnalyser a;
    EXPECT_EQ(a.OptionBandCount(), 16) << "a stored 100 is out of range";
  }
  EqvOptions.EQBandCount = 20;
  BandAnalyser a;
  Stream s;
  s.flag = 0;
  struct Step {
    int override;
    int setBandCount;
    int want;
    bool queueEmptied;
  };
  // Traced in order: an override of 40 is out of range and ignored, 32 takes hold, and 0 returns
  // to the stored 20. SetBandCount(12) replaces that 20, 33 is refused so 12 stays, and an
  // override of 8 wins over 12. The queue is emptied just where the count in force changes.
  const Step steps[] = {{0, 0, 20, false}, {40, 0, 20, false}, {32, 0, 32, true}, {32, 0, 32, false},
                        {0, 0, 20, true},  {0, 12, 12, true},  {0, 33, 12, false}, {8, 0, 8, true}};
  // Leaves one record waiting before the first step. A step that empties the queue then ends with
  // 1 record and a step that does not ends with 2, so the two can be told apart.
  s.Feed(a, 1600);
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << "override " << st.override << " set " << st.setBandCount);
    EqvOptions.bandCountOverride = st.override;
    if (st.setBandCount) a.SetBandCount(st.setBandCount);
    const std::size_t before = a.QueuedCount();
    s.Feed(a, 1600);
    EXPECT_EQ(a.QueuedCount(), st.queueEmptied ? 1u : before + 1);
    std::shared_ptr<BandVInfo> rec;
    ASSERT_TRUE(a.TakeDueFrame(INT64_MAX, &rec));  // the newest; the queue is empty again
    EXPECT_EQ(rec->bandCount, st.want);
    s.Feed(a, 1600);  // one record waits when the next step starts
  }
}

TEST_F(BandAnalyserTest, TakeDueFrameTakesOnlyDueRecordsAndReturnsTheNewest) {
  BandAnalyser a;
  Stream s;
  s.flag = 0;
  for (int f = 0; f < 3; ++f) s.Feed(a, 1600);  // records at 0, 333333, 666666
  std::shared_ptr<BandVInfo> out = MakeBandVInfo();
  // A second reference to the same record, to show that a call that finds nothing due leaves the
  // caller's pointer as it was.
  const auto held = out;
  EXPECT_FALSE(a.TakeDueFrame(0 - BandAnalyser::kDueLead, &out)) << "0 - 83333 is not less than the position";
  EXPECT_EQ(out, held);
  EXPECT_EQ(a.QueuedCount(), 3u);
  EXPECT_TRUE(a.TakeDueFrame(333333 - BandAnalyser::kDueLead + 1, &out));
  EXPECT_EQ(out->time, 333333) << "the older due record is dropped";
  EXPECT_EQ(a.QueuedCount(), 1u);
  EXPECT_TRUE(a.TakeDueFrame(INT64_MAX, &out));
  EXPECT_EQ(out->time, 666666);
  EXPECT_EQ(a.QueuedCount(), 0u);
  EXPECT_FALSE(a.TakeDueFrame(INT64_MAX, &out));
  EXPECT_EQ(a.TakeDue(UINT64_MAX), nullptr);
}

TEST_F(BandAnalyserTest, RefusedBlocksChangeNothing) {
  BandAnalyser a;
  Stream s;
  s.flag = 0;
  std::vector<float> v = s.Make(1600, 0);
  struct Case {
    const char* what;
    int rate, channels, align, frames;
    int result;
  };
  // All cases share one analyser, so anything a refused block left behind would show in the later
  // ones. The negative rate reaches the message as the unsigned 4294919296 and is still refused.
  const Case cases[] = {
      {"no frames", 48000, 2, 8, 0, BandAnalyser::kNoFrames},
      {"nine channels", 48000, 9, 36, 1600, BandAnalyser::kTooManyChannels},
      {"rate 0", 0, 2, 8, 1600, BandAnalyser::kNoFrames},
      {"negative rate", -48000, 2, 8, 1600, BandAnalyser::kNoFrames},
      {"no channels", 48000, 0, 0, 1600, BandAnalyser::kNoFrames},
      {"align 16 for stereo", 48000, 2, 16, 800, BandAnalyser::kWrongSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream t = s;
    t.rate = c.rate;
    t.channels = c.channels;
    // Sized for the largest case, 1600 frames of nine channels, so that no row describes more data
    // than the buffer holds.
    std::vector<float> big(std::size_t(1600) * 9);
    EXPECT_EQ(t.FeedRaw(a, big, c.frames, 0, c.align), c.result);
    EXPECT_EQ(a.QueuedCount(), 0u);
    EXPECT_EQ(a.PendingBytes(), 0u);
  }
}

TEST_F(BandAnalyserTest, AFrameCompletedAfterASeekToTheStartIsStampedZero) {
  BandAnalyser a;
  Stream s;
  s.flag = 0;
  std::vector<float> v = s.Make(1000, 0);
  s.FeedRaw(a, v, 1000, 50000000);  // 1000 frames pending at 5 s
  a.Reset();                        // the seek: pending samples stay
  EXPECT_EQ(a.PendingBytes(), 8000u);
  std::vector<float> w = s.Make(600, 0);
  s.FeedRaw(a, w, 600, 0);
  std::shared_ptr<BandVInfo> rec;
  ASSERT_TRUE(a.TakeDueFrame(INT64_MAX, &rec));
  // The 1000 pending sample frames last 208333 units, so counting back from the new block's time 0
  // would give a negative start. The stamp is held at 0.
  EXPECT_EQ(rec->time, 0);
}

TEST_F(BandAnalyserTest, ChannelSamplesComeWhenTheStyleAsksForThem) {
  BandAnalyser a;
  Stream s;
  std::vector<float> v(1600 * 2);
  for (int i = 0; i < 1600 * 2; ++i) v[i] = float(i) / 4000.0f;  // every element its own value
  for (int f = 0; f < 5; ++f) s.FeedRaw(a, v, 1600, f * 333333);
  EqvOptions.styleFlags = 3;
  s.FeedRaw(a, v, 1600, 5 * 333333);
  EqvOptions.styleFlags = 1;
  s.FeedRaw(a, v, 1600, 6 * 333333);
  std::shared_ptr<BandVInfo> first, second;
  // This position is just late enough for the record of the sixth frame. The next one, 333333
  // units later, stays queued and is taken by the second call.
  ASSERT_TRUE(a.TakeDueFrame(5 * 333333 - 520000 - BandAnalyser::kDueLead + 1, &first));
  ASSERT_TRUE(a.TakeDueFrame(INT64_MAX, &second));
  ASSERT_TRUE(first->channelWave);
  // Element 1089 = 2 x 544 + 1 is the second channel of sample frame 544. The 512 samples run from
  // there to frame 1055, which leaves 544 frames on either side within the 1600.
  EXPECT_FLOAT_EQ(first->channelWave[0], 1089 / 4000.0f);
  EXPECT_FLOAT_EQ(first->channelWave[511], (1089 + 2 * 511) / 4000.0f);
  EXPECT_FALSE(second->channelWave);
}

TEST_F(BandAnalyserTest, TheQueueKeepsAtMost1023Records) {
  BandAnalyser a;
  Stream s;
  s.flag = 0;
  for (int f = 0; f < 1100; ++f) s.Feed(a, 1600);
  EXPECT_EQ(a.QueuedCount(), 1023u);
}

TEST_F(BandAnalyserTest, ConstructionRegistersWithThePageTheAudioPathAndTheFeed) {
  // Empties the feed first, so the frame found below must have been put there by the constructor.
  Quenda::EqvFeed.SetFrame(nullptr);
  BandAnalyser* attached = nullptr;
  {
    BandAnalyser a([&](BandAnalyser& self) { attached = &self; });
    EXPECT_EQ(attached, &a);
    EXPECT_EQ(GetAudioEffectGlobals().BandAnalyser.load(), &a);
    auto f = Quenda::EqvFeed.Frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bandCount, 0);
    EXPECT_FALSE(a.IsActive());
    a.SetActive(true);
    EXPECT_TRUE(a.IsActive());
  }
  // The destructor takes the analyser out of the globals, so the audio path is not left with a
  // pointer to a destroyed object.
  EXPECT_EQ(GetAudioEffectGlobals().BandAnalyser.load(), nullptr);
}

}  // namespace
