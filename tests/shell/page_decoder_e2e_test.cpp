// The decoder choice end to end: each fixture opened by a page on the real
// player, with the platform decoders' capability table set per row. A row says
// where the media plays (OpenMode 2: the platform's decoders, 0: the stream
// source) and whether the platform refused it first.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/audio/output.h"
#include "platform/core/trace.h"
#include "platform/media/capabilities.h"
#include "tests/shell/page_test_util.h"

using namespace pagetest;
using namespace Quenda;

namespace {

// PlatformRefusedThenStreamSource ends in OpenMode 0 just as StreamSource does. The two differ in
// the "notice: PSMC error" line, which the first must leave once in the trace and the second not
// at all.
enum class Outcome { Platform, StreamSource, PlatformRefusedThenStreamSource, Failed };

struct E2eRow {
  const char* name;
  const char* fixture;
  std::function<void()> setup;  // options and environment for the row
  vp::media::PlatformCapabilities caps;
  Outcome expected;
};

// Rows name just what is to be refused: Refusing({"h264"}) leaves the container set empty, and
// Refusing({}, {"mpegts"}) leaves the codec set empty.
vp::media::PlatformCapabilities Refusing(std::set<std::string> codecs, std::set<std::string> containers = {}) {
  vp::media::PlatformCapabilities c;
  c.refusedCodecs = std::move(codecs);
  c.refusedContainers = std::move(containers);
  return c;
}

std::vector<E2eRow> Rows() {
  const vp::media::PlatformCapabilities all;
  auto none = [] {};
  // The audio-effect chain, once started, stays for the process: its rows come last.
  auto effect = [] {
    ::GlobalSettings->SetInt("rmbAeOnOff", 1);
    ::GlobalSettings->SetBool("aeOn", true);
  };
  // Lasts for one row, since the test clears IsMobile before each setup. The desktop row can
  // therefore open the same phone.avi right after the phone row and expect the other decoder.
  auto phone = [] { AppEnvironment.IsMobile = true; };
  auto forceSystem = [] { ::GlobalSettings->SetInt("forceSystemPlayer", 1); };
  return {
      {"ts plays on the platform", "decoder.ts", none, all, Outcome::Platform},
      {"wav: platform", "tone.wav", none, all, Outcome::Platform},
      {"flac: stream source", "tone.flac", none, all, Outcome::StreamSource},
      {"mp4 H.264 without subtitles: platform", "clip.mp4", none, all, Outcome::Platform},
      {"mp4 H.264 with one subtitle stream: stream source", "sub.mp4", none, all, Outcome::StreamSource},
      // The graphics layer offers feature level 11.0 at most, below what HEVC needs on the platform.
      {"HEVC below 12.0: stream source", "clip_hevc.mp4", none, all, Outcome::StreamSource},
      {"phone avi: stream source", "phone.avi", phone, all, Outcome::StreamSource},
      {"desktop avi: platform", "phone.avi", none, all, Outcome::Platform},
      {"forceSystemPlayer takes flac to the platform", "tone.flac", forceSystem, all, Outcome::Platform},
      {"upper-case .MP4 is an mp4", "CLIP.MP4", none, all, Outcome::Platform},
      {"platform without H.264: refused, then the stream source", "clip.mp4", none, Refusing({"h264"}),
       Outcome::PlatformRefusedThenStreamSource},
      {"platform without MPEG-TS: refused, then the stream source", "decoder.ts", none, Refusing({}, {"mpegts"}),
       Outcome::PlatformRefusedThenStreamSource},
      {"forceSystemPlayer and a platform without flac: the error, no retry", "tone.flac", forceSystem,
       Refusing({"flac"}), Outcome::Failed},
      {"ts with the audio effect and video: stream source", "decoder.ts", effect, all, Outcome::StreamSource},
      {"ts with the audio effect, no video: platform", "audio.ts", effect, all, Outcome::Platform},
  };
}

class PageDecoderChoiceEndToEnd : public PageTest {
 protected:
  // The sink holds a pointer to this fixture, so it must be gone before the fixture is. TearDown
  // sees to that.
  void SetUp() override {
    PageTest::SetUp();
    vp::SetTraceSink([this](std::string_view line) {
      // The guard lets a line arrive from another thread while Count or TraceText walks the
      // vector.
      std::lock_guard<std::mutex> g(mu);
      trace.emplace_back(line);
    });
  }
  // The base goes first, so lines traced while it tears down still find a sink with a live fixture
  // behind it. The sink and the capability table are global, hence both are put back for whatever
  // test runs next.
  void TearDown() override {
    PageTest::TearDown();
    vp::SetTraceSink(nullptr);
    vp::media::SetPlatformCapabilities({});
  }
  // Replaces the page held by the fixture, so a reference from an earlier call dangles afterwards.
  // The root gets its size and layout before Pump runs the queued work.
  DirectXPage& MakeRealPage() {
    PageDeps d;
    d.view = view;
    d.audioOutput = [] { return vp::audio::CreateNullOutput(); };
    page = std::make_unique<DirectXPage>(&dispatcher, true, &clock, 1, d);
    root.SetSize({1280, 720});
    root.UpdateLayout();
    Pump();
    return *page;
  }
  // With a start position of 0, rfind can match only at the beginning of the line, so a prefix
  // further in does not count. A shorter prefix counts more: "page: media opened" takes in both
  // open modes.
  int Count(std::string_view prefix) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (const auto& l : trace) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // Takes the lock itself, and std::mutex is not recursive: do not call this with mu held.
  std::string TraceText() {
    std::lock_guard<std::mutex> g(mu);
    std::string all;
    for (const auto& l : trace) all += l + "\n";
    return all;
  }
  std::mutex mu;
  std::vector<std::string> trace;
};

TEST_F(PageDecoderChoiceEndToEnd, FixturesWithTheCapabilityTableOfEachRow) {
  for (const auto& r : Rows()) {
    SCOPED_TRACE(r.name);
    // Defaults come back before r.setup() runs. The other way round they would wipe out what the
    // row has just chosen.
    ResetStoredOptions();
    ::GlobalSettings->SetInt("forceSystemPlayer", 0);
    AppEnvironment.IsMobile = false;
    r.setup();
    vp::media::SetPlatformCapabilities(r.caps);
    {
      // Drops the lines of the previous row. A leftover "media opened" would end the wait below at
      // once and raise the counts to 2.
      std::lock_guard<std::mutex> g(mu);
      trace.clear();
    }
    auto& p = MakeRealPage();
    p.OpenFiles({Fixture(r.fixture).string()});
    // The prefix stops before the mode number. Media opened in the wrong mode thus ends the wait
    // straight away and fails in the switch, instead of using up the 10 seconds.
    const bool settled = PumpUntil(
        [&] {
          return r.expected == Outcome::Failed ? Count("page: media failed: ") > 0
                                               : Count("page: media opened (OpenMode ") > 0;
        },
        10000);
    // Without an open or a failure there is nothing to check, and ASSERT leaves the whole test, so
    // later rows do not run.
    ASSERT_TRUE(settled) << "no open or failure within 10 s\n" << TraceText();
    SCOPED_TRACE(TraceText());
    switch (r.expected) {
      case Outcome::Platform:
        EXPECT_EQ(Count("page: media opened (OpenMode 2)"), 1);
        EXPECT_EQ(Count("notice: PSMC error"), 0);
        break;
      case Outcome::StreamSource:
        EXPECT_EQ(Count("page: media opened (OpenMode 0)"), 1);
        EXPECT_EQ(Count("notice: PSMC error"), 0);
        break;
      // One notice and one open in mode 0 show a single retry. The path check makes sure that the
      // retry kept the same file as the current one.
      case Outcome::PlatformRefusedThenStreamSource:
        EXPECT_EQ(Count("page: media opened (OpenMode 0)"), 1);
        EXPECT_EQ(Count("notice: PSMC error"), 1);
        EXPECT_EQ(p.CurrentFile->Path(), Fixture(r.fixture));
        break;
      // No retry means no PSMC notice; the user gets an error dialog instead. The ASSERT guards
      // DialogText(0), which needs at least one dialog.
      case Outcome::Failed:
        EXPECT_EQ(Count("page: media opened"), 0);
        EXPECT_EQ(Count("notice: PSMC error"), 0);
        ASSERT_FALSE(host->shown.empty());
        EXPECT_EQ(DialogText(0).rfind(L"ERROR\n", 0), 0u);
        break;
    }
    // The next row starts from a closed page.
    TearDownPage();
  }
}

}  // namespace
