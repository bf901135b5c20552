// The effects measured on generated sines and impulses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/fx/effects.h"

using namespace vp::audio::fx;

namespace {

// Interleaved sine starting at phase zero, with the same sample in each channel. The frame count
// is truncated, so rate * seconds should come out whole where a test counts frames.
std::vector<float> Sine(int rate, double freq, double seconds, int channels = 2, double amp = 0.25) {
  const std::size_t n = static_cast<std::size_t>(rate * seconds);
  std::vector<float> v(n * channels);
  for (std::size_t i = 0; i < n; ++i)
    for (int ch = 0; ch < channels; ++ch) v[i * channels + ch] = static_cast<float>(amp * std::sin(2 * M_PI * freq * i / rate));
  return v;
}

// RMS of channel 0 over the second half (the filter has settled by then).
double RmsTail(const std::vector<float>& v, int channels) {
  // The vector holds interleaved samples, so its size is divided by the channel count to get
  // frames. An empty vector would end in 0/0 and return NaN.
  const std::size_t frames = v.size() / channels;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = frames / 2; i < frames; ++i, ++count) sum += double(v[i * channels]) * v[i * channels];
  return std::sqrt(sum / count);
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// Processes in 480-frame blocks, as the engine does.
void RunBlocks(Effect& e, std::vector<float>& v, int channels) {
  const std::size_t frames = v.size() / channels;
  // The last block may be short: half a second at 44100 Hz is 22050 frames, giving 45 full blocks
  // and one of 450.
  for (std::size_t at = 0; at < frames; at += 480) e.Process(v.data() + at * channels, std::min<std::size_t>(480, frames - at));
}

// Gain in dB of a fresh equalizer at one frequency. Input and output are measured over the same
// tail, so the level of the sine cancels out, and no filter state carries over between calls.
double MeasureEqDb(int rate, const EqParameters& p, double freq) {
  auto eq = CreateEqualizer();
  eq->Reset(rate, 2);
  EXPECT_TRUE(eq->SetParameters(&p, sizeof p));
  auto in = Sine(rate, freq, 0.5);
  auto out = in;
  RunBlocks(*eq, out, 2);
  return Db(RmsTail(out, 2) / RmsTail(in, 2));
}

}  // namespace

// The player's four bands: 100, 900, 5000, 12000 Hz, bandwidths 1.5, 1.5, 1.5, 2.0 octaves.
TEST(Equalizer, EachBandHasItsGainAtItsCentreAndLittleTwoOctavesAway) {
  const double centres[4] = {100, 900, 5000, 12000};
  const double widths[4] = {1.5, 1.5, 1.5, 2.0};
  for (int rate : {44100, 48000}) {
    for (int band = 0; band < 4; ++band) {
      for (double gainDb : {-6.0, 6.0}) {
        EqParameters p;
        // The parameters are filled as twelve adjacent floats, three per band in the order centre,
        // gain, bandwidth. Band 2 has its gain at v[7]; reordering the fields would change what is
        // set here.
        float* v = &p.FrequencyCenter0;
        for (int i = 0; i < 4; ++i) {
          v[i * 3] = float(centres[i]);
          v[i * 3 + 1] = 1.0f;
          v[i * 3 + 2] = float(widths[i]);
        }
        // Gains are linear amplitude factors: +6 dB becomes about 1.995 and -6 dB about 0.501.
        v[band * 3 + 1] = float(std::pow(10.0, gainDb / 20));
        SCOPED_TRACE(testing::Message() << "rate " << rate << " band " << band << " gain " << gainDb);
        EXPECT_NEAR(MeasureEqDb(rate, p, centres[band]), gainDb, 0.5);
        // two octaves beyond the band's half-gain edges the band has all but vanished
        // (the 12 kHz band sits close to the Nyquist frequency at 44.1 kHz, where the
        // digital band is a little wider than the analogue one)
        const double off = std::pow(2.0, 2.0 + (widths[band] - 1.5) * 1.5);
        // The looser limit applies at 44.1 kHz, where 12000 exceeds 11025. At 48 kHz the bound is
        // exactly 12000 and the comparison is strict, so 0.6 stays.
        const double allowed = centres[band] > 0.25 * rate ? 0.7 : 0.6;
        EXPECT_LT(std::fabs(MeasureEqDb(rate, p, centres[band] / off)), allowed);
        // The upper probe is skipped near Nyquist. For the 5 kHz band off is 4, so 20000 Hz is
        // probed at 48 kHz (limit 21600) but not at 44.1 kHz (limit 19845).
        if (centres[band] * off < rate * 0.45) {
          EXPECT_LT(std::fabs(MeasureEqDb(rate, p, centres[band] * off)), allowed);
        }
      }
    }
  }
}

TEST(Equalizer, SameCurveAt441And48kHz) {
  for (double f : {100.0, 900.0, 5000.0, 12000.0})
    for (double probe : {0.25, 0.5, 1.0, 2.0})
      if (f * probe < 0.45 * 44100) {
        EXPECT_NEAR(PeakingResponseDb(44100, f, 2.0, 1.5, f * probe), PeakingResponseDb(48000, f, 2.0, 1.5, f * probe), 0.35)
          << f << " x" << probe;
      }
}

TEST(Equalizer, UnityGainsLeaveSamplesUnchanged) {
  auto eq = CreateEqualizer();
  eq->Reset(48000, 2);
  EqParameters p;  // all gains 1
  ASSERT_TRUE(eq->SetParameters(&p, sizeof p));
  auto in = Sine(48000, 440, 0.1);
  auto out = in;
  RunBlocks(*eq, out, 2);
  // Exact equality, not a tolerance: at unity gain even rounding noise from the filters would
  // fail.
  EXPECT_EQ(in, out);
  EXPECT_FALSE(eq->SetParameters(&p, sizeof p - 1));
}

TEST(Echo, FirstRepeatAtTheDelayWithTheMixLevelThenFeedback) {
  for (int rate : {44100, 48000}) {
    auto echo = CreateEcho(2000);
    echo->Reset(rate, 2);
    // With a mix of 0.7 the dry impulse keeps 0.3, the first repeat has 0.7, and the feedback of
    // 0.5 makes the second 0.35. The 250 ms delay is 11025 or 12000 frames.
    EchoParameters p{0.7f, 0.5f, 250.0f};
    ASSERT_TRUE(echo->SetParameters(&p, sizeof p));
    const std::size_t delay = static_cast<std::size_t>(std::lround(0.25 * rate));
    std::vector<float> v(rate * 2 * 2, 0.0f);
    v[0] = v[1] = 1.0f;
    RunBlocks(*echo, v, 2);
    EXPECT_NEAR(v[0], 0.3f, 1e-6);                  // dry part
    EXPECT_NEAR(v[delay * 2], 0.7f, 1e-6);          // first repeat
    EXPECT_NEAR(v[2 * delay * 2], 0.35f, 1e-6);     // second, after feedback
    for (std::size_t i = 1; i < delay; ++i) ASSERT_EQ(v[i * 2], 0.0f) << i;
  }
}

namespace {

// RT60 from the energy decay curve of an impulse response (T30, doubled).
double MeasureRt60(int rate, float decaySeconds) {
  auto rev = CreateReverb();
  rev->Reset(rate, 2);
  ReverbParameters p;
  p.DecayTime = decaySeconds;
  EXPECT_TRUE(rev->SetParameters(&p, sizeof p));
  // The response must run well past the -35 dB point, since cutting it short would steepen the end
  // of the decay curve. A 2 s decay reaches that point near 1.17 s and gets 3.5 s.
  const std::size_t frames = static_cast<std::size_t>(rate * (decaySeconds * 1.5 + 0.5));
  std::vector<float> v(frames * 2, 0.0f);
  v[0] = v[1] = 1.0f;
  RunBlocks(*rev, v, 2);
  std::vector<double> edc(frames);
  double acc = 0;
  // Summing backwards makes edc[i] the energy from frame i to the end. The curve can't rise with
  // time, so the first crossing of a level is a clear one.
  for (std::size_t i = frames; i-- > 0;) {
    acc += double(v[i * 2]) * v[i * 2] + double(v[i * 2 + 1]) * v[i * 2 + 1];
    edc[i] = acc;
  }
  const double total = edc[0];
  auto timeAt = [&](double db) {
    for (std::size_t i = 0; i < frames; ++i)
      if (10 * std::log10(edc[i] / total) <= db) return double(i) / rate;
    return double(frames) / rate;
  };
  // The span from -5 to -35 dB is 30 dB, so twice its time is the 60 dB decay. Starting at -5
  // leaves out the initial drop. A silent output gives NaN levels, both times fall back to the
  // full length, and the result is 0.
  return 2.0 * (timeAt(-35) - timeAt(-5));
}

}  // namespace

TEST(Reverb, DecayTimeIsRespected) {
  for (int rate : {44100, 48000})
    for (float decay : {0.5f, 1.0f, 2.0f}) {
      const double rt = MeasureRt60(rate, decay);
      EXPECT_NEAR(rt, decay, decay * 0.2) << "rate " << rate << " decay " << decay;
    }
}

TEST(Reverb, DryMixPassesInput) {
  auto rev = CreateReverb();
  rev->Reset(48000, 2);
  ReverbParameters p;
  p.WetDryMix = 0;
  ASSERT_TRUE(rev->SetParameters(&p, sizeof p));
  auto in = Sine(48000, 440, 0.1);
  auto out = in;
  RunBlocks(*rev, out, 2);
  EXPECT_EQ(in, out);
}

TEST(MasteringLimiter, NeverAboveTheCeilingOnALoudSquareWave) {
  for (int rate : {44100, 48000}) {
    auto lim = CreateMasteringLimiter();
    lim->Reset(rate, 2);
    MasteringLimiterParameters p{10, 1000};
    ASSERT_TRUE(lim->SetParameters(&p, sizeof p));
    // a 100 Hz square wave at +12 dB over full scale, with a quiet start
    std::vector<float> v(rate * 2);
    // The sign flips every 1/200 s, which is 240 frames at 48 kHz. After 0.1 s the level jumps
    // from 0.1 to 3.98 in one frame, so the limiter has to catch a sudden peak.
    for (std::size_t i = 0; i < v.size() / 2; ++i) {
      const float s = ((i * 200 / rate) % 2 ? -1.0f : 1.0f) * (i < std::size_t(rate / 10) ? 0.1f : 3.98f);
      v[i * 2] = v[i * 2 + 1] = s;
    }
    RunBlocks(*lim, v, 2);
    float peak = 0;
    for (float s : v) peak = std::max(peak, std::fabs(s));
    EXPECT_LE(peak, 0.98f + 1e-6f);
    EXPECT_GT(peak, 0.9f);  // limited, not silenced
  }
}

TEST(MasteringLimiter, QuietSignalPassesDelayedByTheLookAhead) {
  auto lim = CreateMasteringLimiter();
  lim->Reset(48000, 1);
  MasteringLimiterParameters p{6, 1000};
  ASSERT_TRUE(lim->SetParameters(&p, sizeof p));
  auto in = Sine(48000, 440, 0.1, 1, 0.5);
  auto out = in;
  RunBlocks(*lim, out, 1);
  // The look-ahead is 48 frames, 1 ms at 48 kHz. A peak of 0.5 is below the 0.98 ceiling, so the
  // samples should come out at their old level.
  for (std::size_t i = 48; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i - 48], 1e-6) << i;
}

TEST(EffectChain, SkipsDisabledEffectsAndMeters) {
  EffectChain chain;
  chain.Add(CreateEcho(100));
  chain.Add(std::make_unique<VolumeMeter>());
  chain.Reset(48000, 2);
  // Fully wet with a 10 ms delay: had the echo run, the first 480 of 2400 frames would be silent
  // and the RMS would drop from 0.354 to about 0.316.
  EchoParameters p{1.0f, 0.0f, 10.0f};
  ASSERT_TRUE(chain.At(0)->SetParameters(&p, sizeof p));
  chain.At(0)->enabled = false;
  auto v = Sine(48000, 1000, 0.05, 2, 0.5);
  chain.Process(v.data(), v.size() / 2);
  // The cast depends on the order of the Add calls, which puts the meter at index 1. The tone has
  // 48 samples per period and 50 whole periods, so the peak falls on a sample and the RMS is that
  // of an ideal sine.
  auto levels = static_cast<VolumeMeter*>(chain.At(1))->Levels();
  EXPECT_NEAR(levels.peak[0], 0.5f, 1e-3);
  EXPECT_NEAR(levels.rms[1], 0.5f / std::sqrt(2.0f), 1e-3);
}
