// The FFmpeg filter path: descriptions, the allow-list for user filters, rebuilds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cmath>
#include <mutex>
#include <vector>

#include "media/audio/audio_effect_state.h"
#include "media/audio/audio_filter_graph.h"
#include "media/audio/filtergraph_names.h"
#include "services/json_setting.h"
#include "media/audio/audio_effect_notices.h"
#include <thread>

#include "platform/core/trace.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/log.h>
}

namespace {

// Clears every band gain after the defaults are loaded, because a band with a non-zero gain can
// add an equalizer entry and would clutter the expected texts.
AudioFilterSettings Flat() {
  AudioFilterSettings s;
  ResetAudioFilterDefaults(s);
  for (double& g : s.bandGains) g = 0;
  return s;
}

struct RecordingNotices : IAudioEffectNotices {
  std::vector<std::wstring> dialogs, messages;
  int pauses = 0;
  void ShowDialog(const std::wstring& t) override { dialogs.push_back(t); }
  void ShowMessage(const std::wstring& t, int) override { messages.push_back(t); }
  void PausePlayback() override { ++pauses; }
};

}  // namespace

TEST(AudioFilterDescription, GoldenTexts) {
  auto s = Flat();
  EXPECT_EQ(BuildAudioFilterDescription(s, 48000, 3), "aformat=sample_fmts=flt:sample_rates=48000:channel_layouts=0x3");
  s.dynNormOn = 1;
  // With the normaliser on, this gain must not produce an equalizer entry: the normaliser takes
  // the place of the bands.
  s.bandGains[2] = 4;
  EXPECT_EQ(BuildAudioFilterDescription(s, 44100, 3),
            "dynaudnorm=g=5:m=5.000000,aformat=sample_fmts=flt:sample_rates=44100:channel_layouts=0x3");
  s = Flat();
  s.bandGains[0] = 6;
  s.bandGains[9] = -2.5;
  s.echoOn = 1;
  // Bands come out from the highest index down, so 16000 Hz precedes 31.5 Hz. Bands with gain 0
  // are skipped, and the format filter is last so that it settles the sample format, rate and
  // layout of the result.
  EXPECT_EQ(BuildAudioFilterDescription(s, 48000, 4),
            "equalizer=f=16000:width_type=o:width=1:g=-2.5,equalizer=f=31.5:width_type=o:width=1:g=6,aecho,"
            "aformat=sample_fmts=flt:sample_rates=48000:channel_layouts=0x4");
}

TEST(AudioFilterDescription, CustomFilterGetsOneComma) {
  auto s = Flat();
  s.customFilterOn = 1;
  s.customFilter = "bass=g=3";
  EXPECT_EQ(BuildAudioFilterDescription(s, 48000, 3).rfind("bass=g=3,aformat=", 0), 0u);
  s.customFilter = "bass=g=3,";
  EXPECT_EQ(BuildAudioFilterDescription(s, 48000, 3).rfind("bass=g=3,aformat=", 0), 0u);
}

TEST(AudioFilterDescription, NormaliserWindowStaysInFfmpegsRange) {
  auto s = Flat();
  s.dynNormOn = 1;
  // The window becomes g = 2 * window + 1, held to 3 through 301, because dynaudnorm takes only
  // odd sizes in that range: 1 gives 3, 150 gives 301, while 400 and -5 are clamped.
  for (auto [window, g] : std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {150, 301}, {400, 301}, {-5, 3}}) {
    s.dynNormWindow = window;
    EXPECT_EQ(BuildAudioFilterDescription(s, 48000, 3).rfind("dynaudnorm=g=" + std::to_string(g) + ":", 0), 0u) << window;
  }
}

TEST(AudioFilterOutline, NamesChainsAndLabels) {
  // Names are expected with quotes and backslashes removed and an @ instance suffix cut off.
  // Separators inside quotes or after a backslash do not split. Labels are counted at each place
  // they appear, so [x] as an output and again as an input counts twice, giving 4 in the case with
  // in, x and out.
  struct Case {
    const char* text;
    std::vector<std::string> names;
    int chains, labels;
  } cases[] = {
      {"volume", {"volume"}, 1, 0},
      {"  bass = g=3 , treble@hi=g=-2 ", {"bass", "treble"}, 1, 0},
      {"volume=volume='min(0.5,1)';bass", {"volume", "bass"}, 2, 0},
      {"volume=volume=min(0.5\\,1),bass", {"volume", "bass"}, 1, 0},
      {"aecho=in_gain='a;b[c]',lowpass", {"aecho", "lowpass"}, 1, 0},
      {"[a] amovie=f [b]", {"amovie"}, 1, 2},
      {"[in]volume[x];[x]bass[out]", {"volume", "bass"}, 2, 4},
      {"'amovie'=x", {"amovie"}, 1, 0},
      {"vol'um'e,am\\ovie", {"volume", "amovie"}, 1, 0},
      {"'volume@id'", {"volume"}, 1, 0},
      {"volume=a'1,2'b\\;c", {"volume"}, 1, 0},
      {"bass\\ ", {"bass "}, 1, 0},
  };
  for (const auto& c : cases) {
    FiltergraphOutline o;
    std::string err;
    ASSERT_TRUE(ReadFiltergraphOutline(c.text, o, err)) << c.text << ": " << err;
    EXPECT_EQ(o.names, c.names) << c.text;
    EXPECT_EQ(o.chains, c.chains) << c.text;
    EXPECT_EQ(o.labels, c.labels) << c.text;
  }
}

TEST(AudioFilterOutline, RefusesWhatItCannotRead) {
  // Text the reader cannot follow to the end is refused with a message. That includes a trailing
  // comma, which the custom filter check below accepts.
  for (const char* text : {"volume='1", "'volume", "[a volume", "[]volume", "volume[", "volume=1]", "volume,",
                           ",volume", "volume,,bass", "=1", "@id", "volume;", "volume\\", "volume\nbass",
                           "[a]", ""}) {
    FiltergraphOutline o;
    std::string err;
    EXPECT_FALSE(ReadFiltergraphOutline(text, o, err)) << text;
    EXPECT_FALSE(err.empty()) << text;
  }
}

TEST(CustomAudioFilter, AllowList) {
  // The name is judged after unquoting and unescaping, so spelling amovie as 'amovie' or am\ovie
  // does not change the answer. A single chain is required: a semicolon or link labels are refused
  // even when the filters themselves are allowed.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"bass=g=3", true},
      {"volume=0.5,treble=g=-2", true},
      {"volume=0.5,treble=g=-2,", true},
      {"volume@loud=0.5", true},
      {"volume=volume='min(0.5,1)'", true},  // a quoted ',' inside options does not split
      {"volume=volume=min(0.5\\,1)", true},
      {"amovie=/etc/passwd", false},
      {"movie=x", false},
      {"aformat,amovie=y", false},
      {"[a]amovie=f[b]", false},
      {"volume=1,'amovie'=x", false},
      {"volume=1,am\\ovie=x", false},
      {"amovie@v=x", false},
      {"ametadata=mode=print:file=/tmp/x", false},
      {"sendcmd=f=cmds.txt", false},
      {"firequalizer=dumpfile=/tmp/x", false},  // writes its kernel to a file
      {"bass=g=3;[a]volume", false},
      {"bass=g=3;volume", false},
      {"[in]volume[out]", false},
      {"volume='0.5", false},
      {"[a volume", false},
      {"volume,,bass", false},
      {"not a filter at all((", false},
  };
  for (auto c : cases) {
    std::string err;
    EXPECT_EQ(ValidateCustomAudioFilter(c.text, err), c.ok) << c.text << ": " << err;
    if (!c.ok) {
      EXPECT_FALSE(err.empty());
    }
  }
  std::string err;
  ValidateCustomAudioFilter("volume=1,'amovie'=x", err);
  EXPECT_NE(err.find("\"amovie\""), std::string::npos) << err;

  AudioFilterSettings s = Flat();
  ASSERT_TRUE(SetCustomAudioFilter(s, "bass=g=3", err));
  EXPECT_FALSE(SetCustomAudioFilter(s, "amovie=x.wav", err));
  EXPECT_EQ(s.customFilter, "bass=g=3");  // the previous chain is kept
  EXPECT_EQ(s.customFilterOn, 1);
  AudioFilterSettings fresh = Flat();  // a stored text read into fresh settings
  EXPECT_FALSE(SetCustomAudioFilter(fresh, "volume,amovie=x.wav", err));
  EXPECT_TRUE(fresh.customFilter.empty());
  EXPECT_EQ(fresh.customFilterOn, 0);
}

namespace {

// Everything FFmpeg logs while it is alive; a filter FFmpeg creates for a text
// (and one that fails to open its file) leaves lines here.
class FfmpegLogCapture {
 public:
  // FFmpeg's log level and callback are process-wide. The old level is read before it is
  // overwritten so the destructor can put it back, and the list is emptied so a capture sees only
  // its own lines.
  FfmpegLogCapture() {
    Lines().clear();
    level_ = av_log_get_level();
    av_log_set_level(AV_LOG_TRACE);
    av_log_set_callback(&FfmpegLogCapture::Record);
  }
  ~FfmpegLogCapture() {
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(level_);
  }
  FfmpegLogCapture(const FfmpegLogCapture&) = delete;
  FfmpegLogCapture& operator=(const FfmpegLogCapture&) = delete;
  // The callback is a plain C function with no pointer to the capture, so lines go to one shared
  // list. Captures must therefore not overlap: a second one would clear the first one's lines.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static void Record(void*, int, const char* fmt, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    Lines().emplace_back(line);
  }
  int level_;
};

// The file has to exist but hold no media, so that amovie gets as far as opening it and then
// fails. The path is returned even if the file could not be created.
std::string ScratchFile(const char* name) {
  const char* home = std::getenv("VORELPLAYER_HOME");
  std::string path = std::string(home && *home ? home : "/tmp") + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fputs("not a media file\n", f);
    std::fclose(f);
  }
  return path;
}

}  // namespace

TEST(CustomAudioFilter, RefusedTextNeverReachesFfmpeg) {
  const std::string path = ScratchFile("refused_filter_input.txt");
  {
    // The guard itself: with the check off, FFmpeg does open the file and says so.
    FfmpegLogCapture log;
    AVFilterGraph* g = avfilter_graph_alloc();
    ASSERT_NE(g, nullptr);
    AVFilterInOut* in = nullptr;
    AVFilterInOut* out = nullptr;
    // FFmpeg initialises filters while parsing, so amovie touches its file here, before any graph
    // is configured. A check made after parsing would come too late.
    EXPECT_LT(avfilter_graph_parse2(g, ("amovie=" + path).c_str(), &in, &out), 0);
    avfilter_inout_free(&in);
    avfilter_inout_free(&out);
    avfilter_graph_free(&g);
    EXPECT_FALSE(FfmpegLogCapture::Lines().empty());
  }
  for (const std::string& text : {"amovie=" + path, "volume=0.5,amovie=" + path, "volume,'amovie'='" + path + "'",
                                   "[a]amovie=" + path + "[b]"}) {
    FfmpegLogCapture log;
    std::string err;
    EXPECT_FALSE(ValidateCustomAudioFilter(text, err)) << text;
    // The streamed part runs only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(FfmpegLogCapture::Lines().empty()) << text << ": FFmpeg said " << FfmpegLogCapture::Lines().front();
  }
}

TEST(AudioFilterGraphPath, AChainNamingARefusedFilterIsDroppedBeforeParsing) {
  const std::string path = ScratchFile("refused_filter_build.txt");
  AudioFilterSettings& s = GetAudioFilterSettings();
  ResetAudioFilterDefaults(s);
  s.customFilterOn = 1;
  s.customFilter = "volume=0.5,amovie=" + path;  // set around the check
  AudioFilterGraph g;
  {
    FfmpegLogCapture log;
    // The build leaves the refused chain out and still succeeds, unlike a chain of allowed filters
    // that fails to parse, which makes its build return an error.
    EXPECT_EQ(g.Build(s, 48000, 3), 0) << g.LastError();
    for (const auto& line : FfmpegLogCapture::Lines()) EXPECT_EQ(line.find("amovie"), std::string::npos) << line;
  }
  EXPECT_EQ(g.Description().find("amovie"), std::string::npos);
  EXPECT_EQ(s.customFilterOn, 0);
  EXPECT_TRUE(s.customFilter.empty());
  ResetAudioFilterDefaults(s);
}

TEST(AudioFilterGraphPath, ProcessesBlocksAndRebuildsOnARateChange) {
  AudioFilterGraph g;
  auto s = Flat();
  s.customFilterOn = 1;
  s.customFilter = "volume=0.5";
  ASSERT_EQ(g.Build(s, 48000, 3), 0) << g.LastError();
  std::vector<float> out;
  std::vector<float> buf(1024 * 2);
  int written = 0;
  for (int block = 0; block < 8; ++block) {
    // Pull writes into the same buffer, so it is refilled for each block; otherwise 0.2 would be
    // halved again to 0.1.
    for (auto& v : buf) v = 0.4f;
    AudioBlockMessage in{};
    in.kind = InputArrived;
    in.input = buf.data();
    in.frameCount = 1024;
    in.channelCount = 2;
    in.sampleRate = 48000;
    in.blockAlign = 8;
    in.sampleTime = block * 1024;
    ASSERT_EQ(g.Push(in), 0) << g.LastError();
    AudioBlockMessage o = in;
    o.kind = ProduceOutput;
    o.output = buf.data();
    g.Pull(o);
    if (o.outputWritten) {
      ++written;
      EXPECT_NEAR(buf[100], 0.2f, 1e-5);
    }
  }
  // Filters may hold back audio, so the test asks for more than half of the 8 blocks, not all of
  // them.
  EXPECT_GT(written, 4);
  // same format, no change: the graph is kept; a new rate rebuilds and empties the cache
  ASSERT_EQ(g.Build(s, 48000, 3), 0);
  ASSERT_EQ(g.Build(s, 44100, 3), 0);
  EXPECT_EQ(g.Cache()->Count(), 0u);
  EXPECT_NE(g.Description().find("sample_rates=44100"), std::string::npos);
}

TEST(AudioFilterGraphPath, FailedBuildPassesBlocksThroughAndReportsOnce) {
  RecordingNotices notices;
  auto& globals = GetAudioEffectGlobals();
  globals.Notices = &notices;
  globals.AudioEffectsActive = true;
  globals.UseXAudioChain = false;
  AudioFilterSettings& s = GetAudioFilterSettings();
  ResetAudioFilterDefaults(s);
  s.dynNormOn = 0;
  s.customFilterOn = 1;
  s.customFilter = "volume=notanumber";  // parses, but fails to configure
  GetAudioFilterGraph().RequestRebuild();
  std::vector<float> buf(480 * 2, 0.3f);
  for (int i = 0; i < 3; ++i) {
    AudioBlockMessage in{};
    in.kind = InputArrived;
    in.input = buf.data();
    in.frameCount = 480;
    in.channelCount = 2;
    in.sampleRate = 48000;
    in.blockAlign = 8;
    ProcessAudioEffectBlock(&in);
    AudioBlockMessage o = in;
    o.kind = ProduceOutput;
    o.output = buf.data();
    ProcessAudioEffectBlock(&o);
    EXPECT_EQ(o.outputWritten, 1u);
    EXPECT_FLOAT_EQ(buf[10], 0.3f);  // unprocessed
  }
  ASSERT_EQ(notices.dialogs.size(), 1u);
  EXPECT_EQ(notices.dialogs[0].rfind(L"INVALID PARAMETER! Error=-", 0), 0u);
  EXPECT_FALSE(GetAudioFilterGraph().HasGraph());
  // notices is a local object and the rest is process-wide state, so the pointer is cleared and
  // the defaults restored before the next test runs.
  globals.Notices = nullptr;
  globals.AudioEffectsActive = false;
  globals.UseXAudioChain = true;
  ResetAudioFilterDefaults(s);
  GetAudioFilterGraph().RequestRebuild();
}

TEST(AudioFilterSettingsStore, OlderKeyInHundredthsAndRoundTrip) {
  ZeJsonSetting old;
  // The older key holds hundredths: 600 is 6.0 and -200 is -2.0. Bands beyond the two listed must
  // become 0, replacing the default gains.
  ASSERT_TRUE(old.LoadFromText("{\"eqBandsVal\":[600,-200],\"dynNormON\":1,\"dynNormWinSize\":7}"));
  AudioFilterSettings s;
  ResetAudioFilterDefaults(s);
  ReadAudioFilterSettings(old, s);
  EXPECT_DOUBLE_EQ(s.bandGains[0], 6.0);
  EXPECT_DOUBLE_EQ(s.bandGains[1], -2.0);
  for (int i = 2; i < 32; ++i) EXPECT_EQ(s.bandGains[i], 0.0) << i;
  EXPECT_EQ(s.dynNormOn, 1u);
  EXPECT_EQ(s.dynNormWindow, 7);

  // the newer key wins once written; the older one is never written
  s.bandGains[3] = 1.5;
  ZeJsonSetting store;
  // The leftover older list would read as 1.0 for band 0; getting 6.0 back shows that the newer
  // key is preferred.
  ASSERT_TRUE(store.LoadFromText("{\"eqBandsVal\":[100]}"));
  WriteAudioFilterSettings(store, s);
  EXPECT_EQ(store["eqBandsValue"].size(), 10u);
  AudioFilterSettings back;
  ResetAudioFilterDefaults(back);
  ReadAudioFilterSettings(store, back);
  EXPECT_DOUBLE_EQ(back.bandGains[0], 6.0);
  EXPECT_DOUBLE_EQ(back.bandGains[3], 1.5);
  EXPECT_FLOAT_EQ(back.dynNormMaxGain, 5.0f);
}

TEST(AudioEffectNotices, CacheOverflowReachesTheUiThreadOnly) {
  vp::Dispatcher ui;
  std::vector<std::wstring> shown;
  int pauses = 0;
  bool onUi = true;
  PostingAudioEffectNotices notices(
      ui, nullptr,
      [&](const std::wstring& t, int seconds) {
        onUi = onUi && ui.HasThreadAccess();
        shown.push_back(t + L"/" + std::to_wstring(seconds));
      },
      [&] { ++pauses; });
  GetAudioEffectGlobals().Notices = &notices;
  // Raised on another thread, the error is only queued; ProcessPending on this thread delivers it.
  // Joining first means the empty check below is not a matter of timing.
  std::thread media([] { ReportAudioFilterError(AudioEffectCache::kOverflowText); });
  media.join();
  EXPECT_TRUE(shown.empty());  // nothing ran on the media thread
  ui.ProcessPending();
  GetAudioEffectGlobals().Notices = nullptr;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], L"ERROR: Not enough audio effect cache!(s-obc)/10");
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(onUi);
}

namespace {

// Runs 0.5 s of a noisy tone through a graph built for the rate; the share of
// output samples that are not finite, and how many blocks came out.
struct GraphRun {
  int blocks = 0;
  int nonFinite = 0;
  float lastInput = 0, lastOutput = 0;
};
GraphRun RunGraph(AudioFilterGraph& g, const AudioFilterSettings& s, int rate) {
  GraphRun run;
  if (g.Build(s, rate, 3) != 0) return run;
  constexpr std::uint32_t kFrames = 480;
  std::vector<float> buf(kFrames * 2);
  std::uint32_t seed = 1;
  // At 48000 Hz this is 24000 / 480 = 50 blocks; at 8000 Hz, 4000 frames need 9, the last running
  // past the half second.
  for (int block = 0; block * kFrames < static_cast<std::uint32_t>(rate / 2); ++block) {
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double t = double(block * kFrames + i) / rate;
      // Shifting by 9 leaves 23 bits, so the division by 2^23 gives 0 up to just below 1, and the
      // noise term lies between -0.1 and 0. With the 0.3 tone the signal stays between -0.4 and
      // 0.3.
      const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * ((seed >> 9) / 8388608.0 - 1.0));
      buf[2 * i] = buf[2 * i + 1] = v;
    }
    AudioBlockMessage in{};
    in.kind = InputArrived;
    in.input = buf.data();
    in.frameCount = kFrames;
    in.channelCount = 2;
    in.sampleRate = static_cast<std::uint32_t>(rate);
    in.blockAlign = 8;
    in.sampleTime = block * kFrames;
    if (g.Push(in) != 0) break;
    // Must be read before Pull, which overwrites buf with the output.
    run.lastInput = buf[7];
    AudioBlockMessage o = in;
    o.kind = ProduceOutput;
    o.output = buf.data();
    g.Pull(o);
    if (!o.outputWritten) continue;
    ++run.blocks;
    run.lastOutput = buf[7];
    for (float v : buf) run.nonFinite += std::isfinite(v) ? 0 : 1;
    if (g.Build(s, rate, 3) != 0) break;  // as the block callback does before each block
  }
  return run;
}

}  // namespace

// The default equaliser at every common rate, with both band sets: a band at
// or above half the rate is left out, so the output is always finite.
TEST(AudioFilterGraphPath, DefaultSettingsStayFiniteAtEveryRate) {
  for (std::uint32_t set : {0u, 1u}) {
    for (int rate : {8000, 16000, 22050, 32000, 44100, 48000, 96000}) {
      SCOPED_TRACE(testing::Message() << "band set " << set << ", " << rate << " Hz");
      AudioFilterSettings s;
      s.freqSet = set;
      ResetAudioFilterDefaults(s);
      AudioFilterGraph g;
      GraphRun run = RunGraph(g, s, rate);
      EXPECT_GT(run.blocks, 0) << g.LastError();
      EXPECT_EQ(run.nonFinite, 0) << g.Description();
      const std::string d = BuildAudioFilterDescription(s, rate, 3);
      for (double f : EqBandFrequencySets[set]) {
        char band[64];
        // %g matches the way the description writes frequencies, such as 31.5 and 16000, and the
        // closing colon keeps 125 from matching 12500.
        std::snprintf(band, sizeof band, "equalizer=f=%g:", f);
        // A band exactly at half the rate counts as too high: 16000 Hz is left out at 32000 but
        // kept at 48000.
        if (f >= rate / 2.0) {
          EXPECT_EQ(d.find(band), std::string::npos) << band;
        }
      }
    }
  }
  AudioFilterSettings s;
  ResetAudioFilterDefaults(s);
  // The opposite check: 16000 is below 24000, so the band must be present and the test cannot pass
  // by leaving out everything.
  EXPECT_NE(BuildAudioFilterDescription(s, 48000, 3).find("equalizer=f=16000:"), std::string::npos);
}

// A user chain whose filter blows up: each block that comes out with NaN or
// infinity plays unprocessed instead, and the fault is reported once.
TEST(AudioFilterGraphPath, NonFiniteOutputIsReplacedByTheUnprocessedBlock) {
  RecordingNotices notices;
  GetAudioEffectGlobals().Notices = &notices;
  std::vector<std::string> traced;
  // The sink captures a local list by reference, so it is removed as soon as the run ends.
  vp::SetTraceSink([&](std::string_view line) {
    if (line.find("not finite") != std::string_view::npos) traced.emplace_back(line);
  });
  auto s = Flat();
  s.customFilterOn = 1;
  // The band the default settings used to put at half of 32 kHz.
  s.customFilter = "equalizer=f=16000:width_type=o:width=1:g=5";
  AudioFilterGraph g;
  GraphRun run = RunGraph(g, s, 32000);
  vp::SetTraceSink(nullptr);
  GetAudioEffectGlobals().Notices = nullptr;
  EXPECT_GT(run.blocks, 10);
  EXPECT_EQ(run.nonFinite, 0);
  EXPECT_EQ(run.lastOutput, run.lastInput);  // the unprocessed block
  // About 34 blocks go through, with a Build call after each one that comes out; the once-only
  // report has to survive those calls.
  EXPECT_EQ(traced.size(), 1u);
  EXPECT_EQ(notices.messages.size(), 1u);
  EXPECT_NE(g.LastError().find("not finite"), std::string::npos);
}

namespace {

// The user chain a description ends with before its format filter, or "" when
// the last piece is one of the built-in filters.
std::string UserChainOf(const std::string& d) {
  const std::size_t at = d.find("aformat=");
  // Position 0 means the format filter stands alone. Returning here also keeps at - 1 from
  // wrapping around.
  if (at == std::string::npos || at == 0) return "";
  std::string head = d.substr(0, at - 1);  // without the comma before aformat
  const std::size_t comma = head.rfind(',');
  // Only the piece after the last comma is kept, so volume=0.25,bass=g=1 yields bass=g=1. The
  // equaliser bands stand before the user chain and are recognised by their prefix.
  const std::string last = comma == std::string::npos ? head : head.substr(comma + 1);
  return last.rfind("equalizer=", 0) == 0 ? "" : last;
}

}  // namespace

// The panel sets the user chain on the UI thread while the media thread builds
// the graph before every block: each build sees one whole chain and succeeds.
TEST(AudioFilterGraphPath, BuildsWhileTheUserChainChangesOnAnotherThread) {
  AudioFilterSettings& s = GetAudioFilterSettings();
  ResetAudioFilterDefaults(s);
  const std::vector<std::string> chains = {"volume=0.5", "bass=g=3", "", "treble=g=-2,", "volume=0.25,bass=g=1"};
  // done ends the build loop, builds lets the other thread wait for progress, and failed keeps
  // that thread from waiting for builds that will no longer come.
  std::atomic<bool> done{false};
  std::atomic<int> builds{0};
  std::atomic<bool> failed{false};
  std::thread ui([&] {
    std::string err;
    // At least 60 changes, and more until 20 builds have finished, so the two threads really
    // overlap even if one starts slowly.
    for (int i = 0; i < 60 || (builds.load() < 20 && !failed.load()); ++i) {
      if (i % 7 == 6) ResetAudioFilterDefaults(s);
      else EXPECT_TRUE(SetCustomAudioFilter(s, chains[i % chains.size()], err)) << err;
      GetAudioFilterGraph().RequestRebuild();
    }
    done = true;
  });
  AudioFilterGraph& g = GetAudioFilterGraph();
  std::vector<std::string> seen;
  while (!done.load()) {
    // With an unchanged format and no request, a build would keep its graph and not take up the
    // new chain.
    g.RequestRebuild();
    if (g.Build(s, 48000, 3) != 0) {
      // ADD_FAILURE does not return from the test. An ASSERT here would leave with ui still
      // joinable, and destroying such a std::thread ends the process.
      ADD_FAILURE() << g.LastError() << "\n" << g.Description();
      failed = true;
      break;
    }
    seen.push_back(UserChainOf(g.Description()));
    ++builds;
  }
  ui.join();
  for (const std::string& c : seen) {
    // A half-written or mixed text would match none of these. The list holds bass=g=1 and not the
    // full two-filter chain because UserChainOf keeps the last piece, and treble has lost its
    // trailing comma.
    const bool whole = c.empty() || c == "volume=0.5" || c == "bass=g=3" || c == "treble=g=-2" || c == "bass=g=1";
    EXPECT_TRUE(whole) << c;
  }
  ResetAudioFilterDefaults(s);
  GetAudioFilterGraph().RequestRebuild();
}

// A chain that does not parse is dropped by the build that tried it, so the
// next block builds the graph without it.
TEST(AudioFilterGraphPath, AChainThatDoesNotParseIsDropped) {
  AudioFilterSettings& s = GetAudioFilterSettings();
  ResetAudioFilterDefaults(s);
  {
    // Writing the fields directly needs the lock that guards the shared settings. The scope ends
    // before Build so that the mutex is not held while the graph is built.
    std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
    s.customFilterOn = 1;
    s.customFilter = "volume=0.5:nosuchoption=1";  // allowed names, refused by the parser
  }
  AudioFilterGraph g;
  // The names pass the check, so the fault appears only in FFmpeg's parser: this build returns the
  // error and clears the chain instead of trying again without it.
  EXPECT_LT(g.Build(s, 48000, 3), 0);
  EXPECT_EQ(s.customFilterOn, 0);
  EXPECT_TRUE(s.customFilter.empty());
  g.RequestRebuild();
  EXPECT_EQ(g.Build(s, 48000, 3), 0) << g.LastError();
  ResetAudioFilterDefaults(s);
}
