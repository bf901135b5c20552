// The built-in particle visualisers with a recording stage and a virtual
// clock: which one an index makes, the snow, curtain, drop, fire-ball and
// burst rules, and the sway switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "platform/core/clock.h"
#include "tests/visualiser/eqv_test_support.h"
#include "visualiser/eqv_builtin.h"

using namespace EQVisual;
using vp::test::SceneEnvironment;

namespace {

// Drives the built-in visualisers without a screen and checks what they ask of their stage. The
// fixture installs a recording stage and a virtual clock, and Make creates a visualiser by index.
// Feed then publishes a frame of band levels and has the visualiser read it, which is when
// launches are recorded; Animate is called where a test needs forces that change with time. The
// stage, clock, feed, options and engine globals are shared by all visualisers, so they are set
// before each test and put back after it.
struct RecordingStage : IBuiltInStage {
  struct Launch {
    int x, y;
    float z;
    int kind;
    bool hasVector;
    irr::core::vector3df vector;
    std::uint32_t colour, tag;
    std::uint64_t atMs;
  };
  void LaunchFirework(int x, int y, float z, int kind, const irr::core::vector3df* v, std::uint32_t colour,
                      std::uint32_t tag) override {
    // The vector is copied, since the caller's pointer need not outlive the call, and hasVector
    // keeps a null pointer apart from a zero vector. The time follows the virtual clock set in
    // SetUp.
    launches.push_back({x, y, z, kind, v != nullptr, v ? *v : irr::core::vector3df(), colour, tag, TickCount64()});
  }
  void ScreenToScenePoint(int kind, irr::core::vector3df*) override { pointerKinds.push_back(kind); }
  void SetExtraForce(float x, float y, float z) override {
    force = irr::core::vector3df(x, y, z);
    // The counter lets a test tell that no call came at all from a call that set the same force
    // again.
    ++forceSets;
  }
  void SetBandLevels(const float*, std::uint32_t count) override { levelCount = count; }
  int Count(int kind) const {
    int n = 0;
    for (const auto& l : launches) n += l.kind == kind;
    return n;
  }
  std::vector<Launch> launches;
  std::vector<int> pointerKinds;
  irr::core::vector3df force;
  int forceSets = 0;
  std::uint32_t levelCount = 0;
};

class EqvBuiltInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vp::SetDefaultClock(&clock);
    clock.Set(std::chrono::seconds(100));
    ResetBuiltInState();
    SetBuiltInStage(&stage);
    Quenda::EqvOptions.eqvWavCld = 0;
    Quenda::EqvFeed.styleGeneration = 0;
    Quenda::EqvFeed.selectionChanged = 0;
  }
  // The stage and the clock are members of the fixture, so the global pointers to them must be
  // cleared before they are destroyed. The screen size is put back because one test narrows it to
  // 300 pixels.
  void TearDown() override {
    SetBuiltInStage(nullptr);
    vp::SetDefaultClock(nullptr);
    Quenda::EqvOptions.eqvWavCld = 2;
    Quenda::EqvFeed.selectionChanged = 0;
    auto& g = ZuEngine::Globals();
    g.screenWidth = 1280;
    g.screenHeight = 720;
  }
  std::unique_ptr<EQRBase> Make(int index, int bands) {
    // A frame must be in the feed before Create, because the new visualiser takes its band count
    // from it; with no frame it starts with 0 bands.
    SceneEnvironment::Feed(SceneEnvironment::Frame(bands));
    return EQRBase::Create(index, Quenda::EqvFeed, nullptr);
  }
  static void Feed(EQRBase& v, int bands, std::vector<float> levels) {
    SceneEnvironment::Feed(SceneEnvironment::Frame(bands, std::move(levels)));
    v.UpdateBands(Quenda::EqvFeed);
  }

  SceneEnvironment env;
  vp::VirtualClock clock;
  RecordingStage stage;
};

TEST_F(EqvBuiltInTest, CreateMakesTheKindOfTheIndex) {
  struct Case {
    int index;
    int kind;  // 0 snow, 1 fire work, 2 fire ball
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}, {-1, 1}};
  for (const auto& c : cases) {
    auto v = Make(c.index, 20);
    ASSERT_NE(v, nullptr);
    // The fire ball is what remains when neither cast succeeds.
    const int kind = dynamic_cast<EQRBlueSnow*>(v.get()) ? 0 : dynamic_cast<EQRFireWork*>(v.get()) ? 1 : 2;
    EXPECT_EQ(kind, c.kind) << c.index;
    EXPECT_EQ(v->bandCount, 20);
  }
  Quenda::EqvFeed.SetFrame(nullptr);
  auto none = EQRBase::Create(0, Quenda::EqvFeed, nullptr);
  ASSERT_NE(none, nullptr) << "one is made even before the first frame";
  EXPECT_EQ(none->bandCount, 0);
  none->Animate(0.016f);
  none->Draw();
}

TEST_F(EqvBuiltInTest, SnowFlakesFromRisingBandsOnWideAndNarrowScreens) {
  auto snow = Make(0, 32);
  // Sets a baseline at zero, so that the next update sees band 5 rise.
  Feed(*snow, 32, {});
  std::vector<float> levels(32, 0.0f);
  levels[5] = 50;
  Feed(*snow, 32, levels);
  // W / N = 40: k = 4, flakes j = 0..4 across the band.
  ASSERT_EQ(stage.Count(8), 5);
  for (int j = 0; j < 5; ++j) {
    const auto& l = stage.launches[std::size_t(j)];
    EXPECT_EQ(l.tag, std::uint32_t(j));
    // Band 5 spans x from 200 to 240, and the five flakes stand at 200, 210, 220, 230 and 240,
    // both edges included.
    EXPECT_EQ(l.x, int((float(j) / 4.0f + 5.0f) * 40.0f));
    EXPECT_EQ(l.y, int(720.0f * (1.0f - 51.0f / 100.0f)));
    // The height follows from the level, 720 x 0.49 = 352 after truncation, and the upward speed
    // is 700 + 2500 = 3200.
    EXPECT_FLOAT_EQ(l.vector.Y, 700.0f + 50.0f * 50.0f);
  }
  // 300 pixels for 32 bands: bands 9 pixels wide, at least one step.
  ZuEngine::Globals().screenWidth = 300;
  stage.launches.clear();
  auto narrow = Make(0, 32);
  Feed(*narrow, 32, {});
  Feed(*narrow, 32, std::vector<float>(32, 100.0f));
  EXPECT_EQ(stage.Count(8), 32 * 2);
  EXPECT_EQ(stage.Count(9), 32 * 2);
  for (const auto& l : stage.launches) EXPECT_TRUE(l.x >= 0 && l.x <= 300) << l.x;
}

TEST_F(EqvBuiltInTest, CurtainOnlyWhenABandReachesFullLevel) {
  auto snow = Make(0, 32);
  std::vector<float> levels(32, 0.0f);
  levels[3] = 90;
  Feed(*snow, 32, levels);
  EXPECT_EQ(stage.Count(9), 0);
  levels[3] = 100;
  Feed(*snow, 32, levels);
  EXPECT_EQ(stage.Count(9), 5) << "one curtain of m + 1 = 5 fireworks";
  Feed(*snow, 32, levels);
  // The launches are not cleared between updates, so an unchanged total of 5 means that nothing
  // new was launched.
  EXPECT_EQ(stage.Count(9), 5) << "staying at 100 launches no second one";
}

TEST_F(EqvBuiltInTest, FireWorkHalvesSteepDrops) {
  auto fw = Make(1, 16);
  Feed(*fw, 16, {80});
  Feed(*fw, 16, {30});
  // The fall from 80 to 30 is halved, 80 - 25 = 55. Together with the steps below this fits one
  // rule: fall by half the drop in whole numbers but by at least 8, and take a drop smaller than 8
  // whole.
  EXPECT_FLOAT_EQ(fw->bands[0].latest, 55.0f);
  EXPECT_FLOAT_EQ(fw->barVertices[0].Pos.Y, 1.0f - 0.55f) << "the trail shows the halved level";
  Feed(*fw, 16, {30});
  EXPECT_FLOAT_EQ(fw->bands[0].latest, 43.0f) << "55 - 25 / 2 (whole halving)";
  Feed(*fw, 16, {30});
  EXPECT_FLOAT_EQ(fw->bands[0].latest, 35.0f) << "a drop of 13 falls by 8";
  Feed(*fw, 16, {30});
  EXPECT_FLOAT_EQ(fw->bands[0].latest, 30.0f) << "a drop of 5 is taken whole";
}

TEST_F(EqvBuiltInTest, FireBallsKeepTheirDistanceInTimeAndSpace) {
  auto ball = Make(2, 16);
  for (int k = 0; k < 120; ++k) {
    std::vector<float> levels(16);
    // Each band climbs through 0, 40, 80, 120 and 160 and falls back to 0, with the bands out of
    // step by three. Some bands therefore rise on every update, and the limits on time and
    // distance have to hold launches back.
    for (int i = 0; i < 16; ++i) levels[std::size_t(i)] = float(((k + i * 3) % 5) * 40);
    Feed(*ball, 16, levels);
    clock.Advance(std::chrono::milliseconds(50));
    // The engine time moves along with the virtual clock, 50 ms per update, so both time sources
    // agree.
    ZuEngine::Globals().time += 0.05f;
  }
  std::vector<RecordingStage::Launch> balls;
  for (const auto& l : stage.launches)
    if (l.kind == 11) balls.push_back(l);
  // Without enough launches the loop below would compare nothing and pass.
  ASSERT_GE(balls.size(), 3u);
  for (std::size_t i = 1; i < balls.size(); ++i) {
    EXPECT_GT(balls[i].atMs - balls[i - 1].atMs, 300u);
    EXPECT_GT(std::abs(balls[i].x - balls[i - 1].x), 100) << "min(0.2 x 1280, 100)";
    EXPECT_FLOAT_EQ(balls[i].vector.Z, -0.5f * 720.0f);
  }
}

TEST_F(EqvBuiltInTest, StyleSwitchBurstFadesOverTwoAndAHalfSeconds) {
  auto snow = Make(0, 16);
  auto& g = ZuEngine::Globals();
  g.time = 10;
  Quenda::EqvFeed.selectionChanged = 1;
  Feed(*snow, 16, {});
  EXPECT_EQ(Quenda::EqvFeed.selectionChanged.load(), 0) << "the burst takes the flag";
  struct Case {
    // The force is 720 x cos(pi / 2 x t / 2.5), with t counted from the update that took the flag.
    // After 1.25 s that is 720 x cos(pi / 4), about 509, and after 2.5 s it is 0.
    float time, y;
  } cases[] = {{10, 720}, {11.25f, 720 * std::cos(3.14159265f / 4)}, {12.5f, 0}};
  for (const auto& c : cases) {
    g.time = c.time;
    snow->Animate(0.016f);
    EXPECT_NEAR(stage.force.Y, c.y, 0.01f) << c.time;
    EXPECT_EQ(stage.levelCount, 16u);
  }
  g.time = 12.6f;
  const int sets = stage.forceSets;
  snow->Animate(0.016f);
  EXPECT_EQ(stage.forceSets, sets) << "the burst has ended";
  // Animate leaves the force alone once the burst is over; it is the next band update that writes
  // it again. Sway is off in this test, so zero is written.
  Feed(*snow, 16, {});
  EXPECT_EQ(stage.force, irr::core::vector3df(0, 0, 0));
}

TEST_F(EqvBuiltInTest, SwaySwitchMovesTheSnowAndHidesTheFireBallWave) {
  struct Case {
    int waveOption, styleChanges;
    bool sway;
  } cases[] = {{0, 0, false}, {1, 0, true}, {2, 0, false}, {2, 1, true}};
  auto& g = ZuEngine::Globals();
  for (const auto& c : cases) {
    Quenda::EqvOptions.eqvWavCld = c.waveOption;
    Quenda::EqvFeed.styleGeneration = c.styleChanges;
    EXPECT_EQ(SwayOn(Quenda::EqvFeed), c.sway);
    auto ball = Make(2, 16);
    Feed(*ball, 16, std::vector<float>(16, 20.0f));
    EXPECT_EQ(ball->waveCount, c.sway ? 0 : 512);
    // At sin(0.17 t) = 1 the snow's wind is past its threshold: a sideways force.
    g.time = 3.14159265f / 2 / 0.17f;
    // The built-in state outlives a single visualiser, so it is cleared to keep the previous case
    // from influencing this snow.
    ResetBuiltInState();
    auto snow = Make(0, 16);
    Feed(*snow, 16, std::vector<float>(16, 20.0f));
    EXPECT_EQ(std::fabs(stage.force.X) > 100, c.sway) << c.waveOption << " " << c.styleChanges;
    EXPECT_EQ(stage.force.Y, 0.0f);
  }
}

}  // namespace
