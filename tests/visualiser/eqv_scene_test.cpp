// The style scene with a recording particle node and stage: loading styles
// (keys, band-count override, pointer fireworks, kaleidoscope and feature level,
// refused values), rotation, statistics, the level-jump firework, the theme
// colour and the launches at screen and scene points.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "eqv_test_support.h"
#include "services/file_agent.h"
#include "services/test_home.h"
#include "appshared/window_data.h"
#include "visualiser/eqv_nodes.h"
#include "platform/core/path_text.h"

namespace {

using EQVisual::EQV;
using Quenda::EqvFeed;
using Quenda::EqvOptions;
using vp::test::SceneEnvironment;

// The fixture is built anew for each test, so the recorder starts empty. Members are made in the
// order written and go in reverse, so home outlasts env and env outlasts particles. An EQV is a
// local of the test body and goes before them all, which keeps the particles pointer it was given
// valid for its whole life.
class EqvSceneTest : public ::testing::Test {
 protected:
  // Loads the text as the installed style.
  bool Load(EQV& eqv, const std::string& text) {
    // LoadStyle reads its text from styleText, so that is set first. A second Load on the same EQV
    // replaces the text, which lets a test see what an earlier style leaves behind.
    eqv.styleText = text;
    eqv.SetParticles(&particles);
    return eqv.LoadStyle(EqvFeed);
  }
  TestHome home;
  SceneEnvironment env;
  vp::test::RecordingParticles particles;
};

// Longer than ten bytes, so it counts as an installed text and the local style file is not
// consulted.
const char* kOneBar = R"({"Nodes":[{"nodeType":"BarNode"}]})";

TEST_F(EqvSceneTest, UnknownKeysAndNodeTypesAreIgnored) {
  EQV eqv;
  // Of the three entries only the first becomes a node: "Cube" is no known type and the third has
  // no nodeType. "TgtVer" differs from the real key by one capital, so its 400 is not taken and
  // tgtVer keeps 100.
  ASSERT_TRUE(Load(eqv, R"({"Nodes":[{"nodeType":"BarNode"},{"nodeType":"Cube"},{"x":1}],"zz":[1],"TgtVer":400})"));
  EXPECT_EQ(eqv.nodes.size(), 1u);
  EXPECT_EQ(eqv.tgtVer, 100);
  // Neither key is in the text, so these are the values a load leaves by default.
  EXPECT_FLOAT_EQ(eqv.dcrPw, 0.9f);
  EXPECT_FLOAT_EQ(eqv.ptrFwDisDiv, 5.0f);
}

TEST_F(EqvSceneTest, ABandCountOverrideInRangeGoesToTheOptionsAndTheCurrentFrame) {
  struct Case {
    int override;
    int optionWant, frameWant;
  };
  // 0 means no override. 40 is out of range, so the option ends at 0 and the frame keeps its own
  // 16 bands.
  const Case cases[] = {{0, 0, 16}, {8, 8, 8}, {32, 32, 32}, {40, 0, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override);
    // The test keeps its own shared pointer to the frame it feeds, so it can see the band count
    // that LoadStyle writes into the current frame.
    auto frame = SceneEnvironment::Frame(16);
    SceneEnvironment::Feed(frame);
    EqvOptions.bandCountOverride = 5;  // a previous style's; every load clears it
    EQV eqv;
    ASSERT_TRUE(Load(eqv, std::string(R"({"Nodes":[{"nodeType":"BarNode"}],"overrideBandCount":)") +
                              std::to_string(c.override) + "}"));
    EXPECT_EQ(EqvOptions.bandCountOverride.load(), c.optionWant);
    EXPECT_EQ(frame->bandCount, c.frameWant);
    // The scene keeps the number as it was read, even the refused 40; only the option and the
    // frame are guarded by the range.
    EXPECT_EQ(eqv.overrideBandCount, c.override);
    // "Nodes" sorts before "overrideBandCount": the node was made with the frame's count then.
    EXPECT_EQ(eqv.nodes.front()->bandCount, 16);
  }
}

TEST_F(EqvSceneTest, PointerFireworksKeepTheFirst17AndRegisterTheirDefinitions) {
  std::string list;
  // Twenty entries, with ballN running from 0 to 19 so that the order kept can be checked, and
  // each with a definition of one empty emitter. The comma goes before every entry but the first.
  for (int i = 0; i < 20; ++i) list += std::string(i ? "," : "") + R"({"ballN":)" + std::to_string(i) + R"(,"fw":[{}]})";
  // SceneEnvironment has already registered its base definition at index 0, so before is 1 here
  // and the first pointer firework gets id 1.
  const std::size_t before = Fireworks().definitions.size();
  EQV eqv;
  ASSERT_TRUE(Load(eqv, R"({"ptrFws":[)" + list + "]}"));
  ASSERT_EQ(eqv.pointerFireworks.size(), 17u);
  EXPECT_EQ(Fireworks().definitions.size() - before, 17u) << "elements past 17 are not read";
  EXPECT_EQ(eqv.pointerFireworks[16].ballN, 16);
  EXPECT_EQ(eqv.pointerFireworks[0].id, before);
  EXPECT_EQ(Fireworks().definitions.back().name, L"ptrFw");
  // One entry: always its id; two or more: the first by ptrFw0Pct, never a third.
  EXPECT_EQ(eqv.PickTouchFirework(), int(before));  // ptrFw0Pct 1.0
  // With the first entry's share at 0 the pick falls to the second, id 2, although 17 are loaded.
  eqv.ptrFw0Pct = 0;
  EXPECT_EQ(eqv.PickTouchFirework(), int(before + 1));
  EQV none;
  EXPECT_EQ(none.PickTouchFirework(), 0);
}

TEST_F(EqvSceneTest, KaleidoRaisesTheTargetVersionWhichNeedsFeatureLevel11) {
  std::vector<std::wstring> messages;
  Quenda::Common::HostMessage.SetObserver(
      [&](const wchar_t* name, std::int64_t, std::int64_t) { messages.push_back(name); });
  EQV eqv;
  // The style itself asks for version 100; kaleido lifts that to 300, which the feature level
  // 0xB000 set by SceneEnvironment satisfies.
  EXPECT_TRUE(Load(eqv, R"({"Nodes":[{"nodeType":"BarNode"}],"kaleido":1,"tgtVer":100})"));
  EXPECT_EQ(eqv.tgtVer, 300);
  EXPECT_TRUE(messages.empty());
  // 0xA100 is Direct3D feature level 10.1, one step below 11.0. The same style text is now
  // refused, with one message to the page.
  ZuEngine::Globals().display.featureLevel = D3D_FEATURE_LEVEL(0xA100);
  EXPECT_FALSE(Load(eqv, R"({"Nodes":[{"nodeType":"BarNode"}],"kaleido":1,"tgtVer":100})"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], L"EqvNeedFL11");
  EXPECT_EQ(eqv.nodes.size(), 1u) << "the nodes stay built";
  // Without kaleido and with a target version of 199 the lower feature level is enough.
  EXPECT_TRUE(Load(eqv, R"({"tgtVer":199})"));
  // The observer refers to the local vector, so it is taken off while the vector still exists.
  Quenda::Common::HostMessage.SetObserver(nullptr);
}

TEST_F(EqvSceneTest, UnreadableStylesLoadNothingAndEndNothing) {
  const char* cases[] = {
      "{not json",
      R"({"Nodes":[{"nodeType":"BarNode"}],"tgtVer":"abc"})",              // text where a number is read
      R"({"Nodes":[{"nodeType":"BarNode","barWidth":[1]}]})",             // an array where a number is read
      R"({"Nodes":[{"nodeType":"BarNode"}],"ptrFws":[{"fw":[{"col2_":"FF000000","col2p":[1]}]}]})",
      R"({"Nodes":[{"nodeType":"BarNode","upFws":[{"fw":{"a":1}}]}]})",  // a definition that is an object
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EQV eqv;
    // A good style goes in first, so the empty node list afterwards shows that the failed load
    // dropped the old node, not merely that none was ever built.
    ASSERT_TRUE(Load(eqv, kOneBar));
    EXPECT_FALSE(Load(eqv, text));
    EXPECT_TRUE(eqv.nodes.empty());
  }
}

// The local style file where the scene reads it. The file agent keeps the local
// folder of the process's first test that asked for it: that folder may be gone
// by now or hold what an earlier test left, so it is made to hold this file
// alone, and what was made for it goes again.
class LocalStyleFile {
 public:
  LocalStyleFile() : file_(vp::PathFromWide(GetFileAgent()->LocalPath(L"style.eqvdef"))) {
    std::error_code ec;
    // A file left by an earlier test would make the first load of the new test succeed.
    std::filesystem::remove(file_, ec);
    // Walks up from the file's folder to the first one that exists, so made_ ends as the topmost
    // missing folder. If /a exists but /a/b/c does not, made_ is first /a/b/c, then /a/b, and
    // removing /a/b later takes both. It stays empty when the folder is already there, and the
    // check for an empty path ends the walk on a relative one.
    for (auto dir = file_.parent_path(); !dir.empty() && !std::filesystem::exists(dir, ec); dir = dir.parent_path())
      made_ = dir;
    std::filesystem::create_directories(file_.parent_path(), ec);
  }
  ~LocalStyleFile() {
    std::error_code ec;
    // The overloads with an error code report a failed removal through ec instead of throwing,
    // which matters in a destructor.
    std::filesystem::remove(file_, ec);
    // An empty made_ means the folder was there before, so only the file goes.
    if (!made_.empty()) std::filesystem::remove_all(made_, ec);
  }
  bool Write(const std::string& text) const {
    std::ofstream f(file_);
    f << text;
    // The stream's state after the flush covers a failed open as well as a failed write.
    return bool(f.flush());
  }

 private:
  std::filesystem::path file_, made_;
};

TEST_F(EqvSceneTest, WithoutAnInstalledTextTheLocalStyleFileIsRead) {
  LocalStyleFile local;
  EQV eqv;
  EXPECT_FALSE(Load(eqv, "")) << "no file yet";
  ASSERT_TRUE(local.Write(R"({"Nodes":[{"nodeType":"WaveNode"},{"nodeType":"BarNode"}],"dcrPw":0.5})"));
  ASSERT_TRUE(Load(eqv, "short"));  // ten bytes or fewer: not a style text
  // Two nodes and 0.5 can only come from the file, since the default for dcrPw is 0.9.
  EXPECT_EQ(eqv.nodes.size(), 2u);
  EXPECT_FLOAT_EQ(eqv.dcrPw, 0.5f);
}

TEST_F(EqvSceneTest, RotationRampsUpOverFiveSecondsAndWrapsAt180) {
  EQV eqv;
  ASSERT_TRUE(Load(eqv, kOneBar));
  // Animate does nothing while rebuild is set, as the end of this test shows. The next Load leaves
  // the 0 in place, so it is cleared once.
  eqv.rebuild = 0;
  eqv.Animate(1.0f);
  EXPECT_EQ(eqv.rotating, 0);
  EXPECT_EQ(particles.rotationSets, 0) << "a style without rotation leaves the node alone";

  ASSERT_TRUE(Load(eqv, R"({"rttSpdY":90,"rttBaseX":10})"));
  EXPECT_EQ(eqv.rotating, 1);
  env.rampStart = 10.0f;
  // 2.5 of the ramp's 5 seconds have passed, so the speed is half of 90 degrees a second, and one
  // second of animation adds 45. The node receives the base angle plus the turned one: X is 10 +
  // 0, Y is 0 + 45.
  ZuEngine::Globals().time = 12.5f;  // half way up the ramp
  eqv.Animate(1.0f);
  EXPECT_FLOAT_EQ(eqv.rotationAngles[1], 45.0f);
  EXPECT_FLOAT_EQ(particles.rotation.X, 10.0f);
  EXPECT_FLOAT_EQ(particles.rotation.Y, 45.0f);
  // Ten seconds after the start the full speed applies: 45 + 90 = 135, and the next step gives 225
  // - 360 = -135.
  ZuEngine::Globals().time = 20.0f;  // ramp complete
  eqv.Animate(1.0f);
  EXPECT_FLOAT_EQ(eqv.rotationAngles[1], 135.0f);
  eqv.Animate(1.0f);
  EXPECT_FLOAT_EQ(eqv.rotationAngles[1], -135.0f) << "225 wraps to -135";
  eqv.rebuild = 1;
  eqv.Animate(1.0f);
  EXPECT_FLOAT_EQ(eqv.rotationAngles[1], -135.0f) << "nothing while a rebuild is asked for";
}

TEST_F(EqvSceneTest, ThePeakWindowLooksAtEvenSamplesBelow256) {
  EQV eqv;
  // The peaks rise from 0.01 to 0.20, one per frame. The 0.9 samples would swamp them if an odd
  // index or one past 256 were read.
  for (int i = 0; i < 20; ++i) {
    auto f = SceneEnvironment::Frame(16);
    f->wave[4] = float(i + 1) / 100.0f;
    f->wave[3] = 0.9f;    // odd: not looked at
    f->wave[300] = 0.9f;  // past 256
    SceneEnvironment::Feed(f);
    const float mean = eqv.UpdateBands(EqvFeed);
    // After one frame the mean is that frame's own peak, so it is taken over the frames seen so
    // far and not over 15 slots that are still empty.
    if (i == 0) {
      EXPECT_FLOAT_EQ(mean, 0.01f);
    }
  }
  EXPECT_FLOAT_EQ(eqv.wavePeak, 0.20f);
  // The last 15 of 20 frames are numbers 6 to 20, whose peaks average 0.13.
  EXPECT_NEAR(eqv.meanPeak, (6 + 20) / 2.0f / 100.0f, 1e-6) << "the mean of the last 15";
  // Clear drops the history; otherwise the peaks of the earlier frames would keep the mean above
  // 0.
  eqv.Clear();
  auto f = SceneEnvironment::Frame(16);
  f->wave[0] = -0.5f;
  SceneEnvironment::Feed(f);
  EXPECT_FLOAT_EQ(eqv.UpdateBands(EqvFeed), 0.0f) << "raw samples, not magnitudes; at least 0";
}

TEST_F(EqvSceneTest, ALevelJumpAbove103PercentLaunchesTheKind9Firework) {
  struct Case {
    const char* style;
    float previous, now;
    bool launch;
  };
  const Case cases[] = {
      {R"({"dcrPw":0.9})", 100, 103, false},
      {R"({"dcrPw":0.9})", 100, 104, true},
      {R"({"kaleido":1})", 100, 200, false},
      {R"({"ptrFws":[{"fw":[{}]}]})", 100, 200, false},  // a touch firework is picked instead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " " << c.previous << " -> " << c.now);
    env.pointerLaunches.clear();
    EQV eqv;
    ASSERT_TRUE(Load(eqv, c.style));
    // The levels add up to the figure in the case. Dividing by 16 is exact in binary floating
    // point, so the sums are exactly 100 and 103 and the boundary case is not blurred by rounding.
    std::vector<float> a(16, c.previous / 16), b(16, c.now / 16);
    SceneEnvironment::Feed(SceneEnvironment::Frame(16, a));
    eqv.UpdateBands(EqvFeed);
    // The first update goes from no level to the previous one, which is a jump of its own; just
    // the launches of the second update count.
    env.pointerLaunches.clear();
    SceneEnvironment::Feed(SceneEnvironment::Frame(16, b));
    eqv.UpdateBands(EqvFeed);
    ASSERT_EQ(env.pointerLaunches.size(), c.launch ? 1u : 0u);
    if (c.launch) {
      const float S = c.now, P = c.previous, N = 16;
      // For 100 to 104 over 16 bands: 104 / 16 x 15 = 97.5, plus 270 is 367.5; the jump term is 3
      // x (4 x 1.5 / 16)^2 = 0.421875; a tenth of the sum is about 36.79.
      const float want = float((double(S / N * 15) + 270 + double(3 * std::pow((S - P) * 1.5f / N, 2.0f))) * 0.1);
      EXPECT_EQ(env.pointerLaunches[0].kind, 9);
      EXPECT_NEAR(env.pointerLaunches[0].launch.Y, want, 1e-4);
    }
  }
  // Gravity and decay follow the style every frame.
  EXPECT_FLOAT_EQ(particles.decay, 0.9f);
  EXPECT_GE(particles.gravitySets, 2);
}

TEST_F(EqvSceneTest, ThemeColourIsOpaqueAndMinusOneWithoutNodes) {
  EQV eqv;
  EXPECT_EQ(eqv.GetThemeColor(), -1);
  ASSERT_TRUE(Load(eqv, R"({"Nodes":[{"nodeType":"WaveNode"},{"nodeType":"BarNode"}]})"));
  // The wave node comes first and decides, although a bar node follows. Its colour is zero, but
  // the alpha is still forced to 255.
  EXPECT_EQ(std::uint32_t(eqv.GetThemeColor()), 0xFF000000u) << "a first wave node's colour stays zero";
  ASSERT_TRUE(Load(eqv, kOneBar));
  SceneEnvironment::Feed(SceneEnvironment::Frame(16));
  // The bar node's colour is read after a band update on a fed frame, so both come before the
  // check.
  eqv.UpdateBands(EqvFeed);
  // Hue 8 x 6 degrees at saturation 75 %, luminance 50 %.
  EXPECT_EQ(std::uint32_t(eqv.GetThemeColor()), EQVisual::HslToArgb({48, 75, 50}));
  EXPECT_EQ(std::uint32_t(eqv.GetThemeColor()) >> 24, 0xFFu);
  // Hues beyond one turn are reduced first.
  EXPECT_EQ(EQVisual::HslToArgb({0, 100, 50}), 0xFFFF0000u);
  // 840 less two full turns is 120, pure green; -120 in the next line becomes 240, pure blue.
  EXPECT_EQ(EQVisual::HslToArgb({720 + 120, 100, 50}), 0xFF00FF00u);
  EXPECT_EQ(EQVisual::HslToArgb({-120, 100, 50}), 0xFF0000FFu);
}

TEST_F(EqvSceneTest, ScreenPointsOnTheRightEdgeLaunchAndPastItNot) {
  EQV eqv;
  eqv.SetParticles(&particles);
  struct Case {
    float x, y;
    bool launch;
  };
  // The screen is 1280 x 720 and both edges belong to it: x = 1280 launches, while 1281, -1 and y
  // = 721 do not.
  const Case cases[] = {{1280, 360, true}, {1281, 360, false}, {0, 0, true}, {-1, 10, false}, {10, 721, false}};
  for (const Case& c : cases) {
    particles.emits.clear();
    eqv.LaunchAtScreenPoint(c.x, c.y, 0, 0, nullptr, nullptr, 0xFFFFFFFF, 3, 0.5f, 0);
    EXPECT_EQ(particles.emits.size(), c.launch ? 1u : 0u) << c.x << "," << c.y;
  }
  // Without a transform the point is placed by the camera's depth.
  particles.emits.clear();
  // The top right corner lies 640 right of and 360 above the centre. The camera stands at z =
  // -1000, so a point at z = 500 is 1500 away and both offsets are scaled by 1500 / 1000.
  eqv.LaunchAtScreenPoint(1280, 0, 500, 0, nullptr, nullptr, 0xFF102030, 3, 0.5f, 0);
  ASSERT_EQ(particles.emits.size(), 1u);
  const FireworkLaunch& l = particles.emits[0].launch;
  EXPECT_FLOAT_EQ(l.position[0], 640 * 1.5f);
  EXPECT_FLOAT_EQ(l.position[1], 360 * 1.5f);
  EXPECT_FLOAT_EQ(l.position[2], 500);
  EXPECT_FLOAT_EQ(l.velocity[1], 1000) << "no launch vector: straight up at 1000";
  EXPECT_FLOAT_EQ(l.size, 1.0f) << "min(W, H) / 720";
  EXPECT_EQ(l.band, 3u);
  // The colour is read as ARGB, so the first channel is the red byte 0x10 and the last the alpha.
  EXPECT_NEAR(l.color[0], 0x10 / 255.0, 1e-6);
  EXPECT_NEAR(l.color[3], 1.0, 1e-6);
  EXPECT_FALSE(particles.emits[0].keepWhenBusy);
  EXPECT_TRUE(particles.emits[0].priority);
  // With a transform: the unit square of the screen through the matrix.
  irr::core::matrix4 m;
  // In Irrlicht the scale fills the diagonal and the translation the last row, so neither call
  // undoes the other.
  m.setScale(irr::core::vector3df(200, 100, 1));
  m.setTranslation(irr::core::vector3df(5, 6, 7));
  particles.emits.clear();
  eqv.LaunchAtScreenPoint(1280, 0, 500, 0, &m, nullptr, 0xFFFFFFFF, 0, 0, 0);
  ASSERT_EQ(particles.emits.size(), 1u);
  // The corner is (0.5, 0.5) in the unit square, which gives 105 and 56. The depth of 500 plays no
  // part here: z is the matrix's own 7.
  EXPECT_FLOAT_EQ(particles.emits[0].launch.position[0], 0.5f * 200 + 5);
  EXPECT_FLOAT_EQ(particles.emits[0].launch.position[1], 0.5f * 100 + 6);
  EXPECT_FLOAT_EQ(particles.emits[0].launch.position[2], 7);
}

TEST_F(EqvSceneTest, SphereBurstsLaunchRingsAndAtMost16PerFrame) {
  EQV eqv;
  eqv.SetParticles(&particles);
  struct Case {
    int count;
    std::size_t emits;
  };
  // A count n from 6 to 12 gives two poles and n - 1 rings of n points: 2 + 5 x 6 = 32 for 6, and
  // 134 for 12. 18 is still a sphere but gives no more than 12 does. Outside 6 to 18 there is one
  // plain launch.
  const Case cases[] = {{6, 32}, {12, 2 + 11 * 12}, {18, 2 + 11 * 12}, {20, 1}, {5, 1}, {0, 1}};
  for (const Case& c : cases) {
    particles.emits.clear();
    eqv.Animate(0.016f);  // a new frame
    // The first Animate may have found rebuild set and done nothing, so the flag is cleared and
    // the frame advanced again.
    eqv.rebuild = 0;
    eqv.Animate(0.016f);
    eqv.LaunchFireworkAt({0, 0, 0}, 0, nullptr, 0xFFFF0000, 0, 0, c.count);
    EXPECT_EQ(particles.emits.size(), c.emits) << c.count;
    if (c.count >= 6 && c.count <= 18) {
      EXPECT_TRUE(particles.emits[0].keepWhenBusy);
      EXPECT_FALSE(particles.emits[0].priority);
      // Ring 0 is the single point along +y.
      EXPECT_NEAR(particles.emits[0].launch.velocity[1], 1000.0, 1e-3);
    }
  }
  particles.emits.clear();
  eqv.Animate(0.016f);
  // All 17 bursts fall between two Animate calls and so share one frame's allowance.
  for (int b = 0; b < 17; ++b) eqv.LaunchFireworkAt({0, 0, 0}, 0, nullptr, 0xFFFF0000, 0, 0, 6);
  EXPECT_EQ(particles.emits.size(), 16u * 32) << "the 17th burst of a frame launches nothing";
  // A new frame restores the allowance, so the empty result below is due to the missing capacity
  // alone.
  eqv.Animate(0.016f);
  particles.freeCapacity = false;
  particles.emits.clear();
  eqv.LaunchFireworkAt({0, 0, 0}, 0, nullptr, 0xFFFF0000, 0, 0, 6);
  EXPECT_TRUE(particles.emits.empty()) << "no free capacity: no burst";
}

TEST_F(EqvSceneTest, LaunchesNeedTheSwitchesAVisibleNodeAndAKnownDefinition) {
  EQV eqv;
  eqv.SetParticles(&particles);
  // A count of 0 asks for a plain launch, so success is exactly one emit.
  auto launch = [&](int id) {
    particles.emits.clear();
    eqv.LaunchFireworkAt({0, 0, 0}, id, nullptr, 0xFFFFFFFF, 0, 0, 0);
    return particles.emits.size();
  };
  EXPECT_EQ(launch(0), 1u);
  EXPECT_EQ(launch(1), 0u) << "an index the library never returned";
  EXPECT_EQ(launch(-1), 0u);
  // Each switch is turned back on before the next is tried, so every refusal has a single cause.
  EqvFeed.fireworksOn = 0;
  EXPECT_EQ(launch(0), 0u);
  EqvFeed.fireworksOn = 1;
  particles.visible = false;
  EXPECT_EQ(launch(0), 0u);
  particles.visible = true;
  // Starts from a copy of the current services so that just this one changes. SceneEnvironment's
  // destructor resets them for the next test.
  EQVisual::EqvStageServices s = EQVisual::CurrentEqvStageServices();
  s.fireworksOn = [] { return false; };
  EQVisual::SetEqvStageServices(s);
  EXPECT_EQ(launch(0), 0u);
}

TEST_F(EqvSceneTest, TheEmitterColourModeDecidesTheLaunchColour) {
  // Emitter colour green (alpha 0x80), the given colour red.
  struct Case {
    std::uint32_t mode;
    float r, g, b, a;  // -1: not checked
  };
  const Case cases[] = {
      {0, 1, 0, 0, 1},
      {3, -1, -1, -1, 128 / 255.0f},  // the emitter's hue shifted: greenish
      {7, 1, 0, 0, 128 / 255.0f},     // the given hue with the emitter's saturation and luminance
  };
  EQV eqv;
  eqv.SetParticles(&particles);
  for (const Case& c : cases) {
    Json::Value def(Json::arrayValue);
    Json::Value e(Json::objectValue);
    e["color"] = "8000FF00";
    // The mode sits in the flag word from bit 12 up, and the style gives that word as hex text:
    // mode 3 becomes "3000", mode 7 "7000".
    char flag[16];
    std::snprintf(flag, sizeof flag, "%X", c.mode << 12);
    e["mflag"] = flag;
    def.append(e);
    // Each round registers another definition, so the launch uses the id returned and not a fixed
    // one.
    const int id = Fireworks().AddDefinition(def, L"c");
    particles.emits.clear();
    eqv.LaunchFireworkAt({0, 0, 0}, id, nullptr, 0xFFFF0000, 0, 0.5f, 0);
    ASSERT_EQ(particles.emits.size(), 1u);
    const float* col = particles.emits[0].launch.color;
    SCOPED_TRACE(c.mode);
    if (c.r >= 0) {
      EXPECT_NEAR(col[0], c.r, 1e-3);
    }
    if (c.g >= 0) {
      EXPECT_NEAR(col[1], c.g, 1e-3);
    }
    if (c.b >= 0) {
      EXPECT_NEAR(col[2], c.b, 1e-3);
    }
    EXPECT_NEAR(col[3], c.a, 1e-3);
    // The exact shifted hue is left open; green must remain the strongest channel.
    if (c.mode == 3) {
      EXPECT_GT(col[1], col[0]);
      EXPECT_GT(col[1], col[2]);
    }
  }
}

}  // namespace
