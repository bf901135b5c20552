// The style's nodes with a recording particle node: the keys a band and a wave
// node read (clamps, colours, triples, firework lists), the band fireworks of
// a level jump, the first update after a load, the bar animation and the wave
// node's request for the analyser's second run of samples.
#include <gtest/gtest.h>

#include "eqv_test_support.h"
#include "services/test_home.h"
#include "visualiser/band_analyser.h"
#include "visualiser/eqv_nodes.h"

namespace {

using EQVisual::EQV;
using EQVisual::EqvNodeBand;
using EQVisual::EqvNodeWave;
using Quenda::EqvFeed;
using vp::test::SceneEnvironment;

// Each test loads a style holding one node from JSON text into a real EQV, then reads the node's
// params or pushes levels through the feed and looks at what the recording particle node received.
// The node pointers belong to eqv.nodes, so they must be fetched again after each load. Members
// are destroyed in reverse order: eqv goes first, while the particles it points to still exist.
class EqvNodeTest : public ::testing::Test {
 protected:
  // Loads a one-node style: the node object's members given as JSON text.
  template <class Node>
  Node* LoadNode(const std::string& type, const std::string& members) {
    // The comma is added only when there are members, since an empty string would otherwise leave
    // a trailing comma in the JSON.
    eqv.styleText = R"({"Nodes":[{"nodeType":")" + type + "\"" + (members.empty() ? "" : "," + members) + "}]}";
    eqv.SetParticles(&particles);
    // A failed load gives null here, and so does a node of another type through the dynamic_cast
    // below, so callers assert the pointer before using it.
    if (!eqv.LoadStyle(EqvFeed) || eqv.nodes.size() != 1) return nullptr;
    eqv.rebuild = 0;
    return dynamic_cast<Node*>(eqv.nodes[0].get());
  }
  TestHome home;
  SceneEnvironment env;
  vp::test::RecordingParticles particles;
  EQV eqv;
};

// The first case goes past both limits: 5 comes down to 1 and 0.01 goes up to 0.1. The others
// leave the multipliers out and expect the defaults 0.75 and 1. Colours are read as hex with or
// without 0x, so "0x10" is 16, and text that isn't hex gives 0. A short triple is padded with
// zeros, a fourth number is dropped, and a plain number in place of the array leaves the triple at
// zero.
TEST_F(EqvNodeTest, BarKeysAreClampedAndConverted) {
  struct Case {
    const char* members;
    float bandUpMul, bandDnMul;
    std::uint32_t baseColor;
    float pos[3];
  };
  const Case cases[] = {
      {R"("bandUpMul":5,"bandDnMul":0.01,"baseColor":"80FF0000","pos":[5])", 1.0f, 0.1f, 0x80FF0000u, {5, 0, 0}},
      {R"("baseColor":"0x10","pos":5)", 0.75f, 1.0f, 16u, {0, 0, 0}},
      {R"("baseColor":"zz","pos":[1,2,3,4])", 0.75f, 1.0f, 0u, {1, 2, 3}},
      {R"("baseColor":"ff","pos":[])", 0.75f, 1.0f, 0xFFu, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    EqvNodeBand* n = LoadNode<EqvNodeBand>("BarNode", c.members);
    ASSERT_TRUE(n);
    EXPECT_FLOAT_EQ(n->params.bandUpMul, c.bandUpMul);
    EXPECT_FLOAT_EQ(n->params.bandDnMul, c.bandDnMul);
    EXPECT_EQ(n->params.baseColor, c.baseColor);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(n->params.pos.v[i], c.pos[i]);
    EXPECT_FLOAT_EQ(n->params.scl.v[0], 1.0f);
    EXPECT_TRUE(n->item);
  }
  // The member order does not matter: "nodeType" last reads the whole object too.
  eqv.styleText = R"({"Nodes":[{"barHeight":0.5,"nodeType":"BarNode"}]})";
  // This load bypasses LoadNode, so eqv.nodes[0] is read anew; the node pointers from the loop are
  // no longer valid.
  ASSERT_TRUE(eqv.LoadStyle(EqvFeed));
  EXPECT_FLOAT_EQ(static_cast<EqvNodeBand*>(eqv.nodes[0].get())->params.barHeight, 0.5f);
}

TEST_F(EqvNodeTest, FireworkListsRegisterTheirDefinitionsUpToTheirLimit) {
  std::string cld;
  // Nine entries alternate between the general key "fw" and the list's own key "cldFw", to show
  // that either one registers a definition. Odd entries also carry a distance, which entry 1 is
  // checked for below.
  for (int i = 0; i < 9; ++i) cld += std::string(i ? "," : "") + (i % 2 ? R"({"cldFw":[{}],"cldFwDis":3})" : R"({"fw":[{}]})");
  // The definition list is shared by all tests in the process, so positions and counts are taken
  // relative to its size before the load.
  const std::size_t before = Fireworks().definitions.size();
  EqvNodeBand* n = LoadNode<EqvNodeBand>("BarNode", R"("cldFws":[)" + cld + R"(],"upFws":[{"ballN":4},{"upFw":[{}]}],"timeFws":5)");
  ASSERT_TRUE(n);
  ASSERT_EQ(n->params.cldFws.size(), 8u);
  EXPECT_EQ(Fireworks().definitions.size() - before, 9u) << "8 collision entries and one up entry; the ninth never read";
  EXPECT_EQ(Fireworks().definitions[before].name, L"bandCldFw");
  EXPECT_EQ(Fireworks().definitions[before + 1].name, L"bandCldFw");
  EXPECT_EQ(n->params.cldFws[1].distance, 3);
  ASSERT_EQ(n->params.upFws.size(), 2u);
  // An entry without a definition still takes its place in the list and keeps its other members;
  // it has id 0 and adds nothing to the registered definitions.
  EXPECT_EQ(n->params.upFws[0].id, 0) << "no definition member";
  EXPECT_EQ(n->params.upFws[0].ballN, 4);
  EXPECT_EQ(Fireworks().definitions.back().name, L"bandUpFw");
  EXPECT_TRUE(n->params.timeFws.empty()) << "not an array";
}

// Feeds a frame of 16 bands.
void FeedLevels(EQV& eqv, std::vector<float> levels) {
  SceneEnvironment::Feed(SceneEnvironment::Frame(16, std::move(levels)));
  eqv.UpdateBands(EqvFeed);
}

// Band 7 goes from 10 to 40, a jump of 30, while the other bands stay level, so each recorded
// launch comes from that band. A big list is preferred when there is one, but with bigFwThrhd at
// 30 a jump of exactly 30 still takes the small list.
TEST_F(EqvNodeTest, ALevelJumpOfBand7LaunchesItsCollisionAndUpFireworks) {
  struct Case {
    const char* lists;
    std::size_t emits;
    int collisionDefinition;  // the list the collision launch comes from: 1 small, 2 big
  };
  const Case cases[] = {
      {R"("cldFws":[{"fw":[{}]}],"upFws":[{"fw":[{}]}])", 2, 1},
      {R"("cldFws":[{"fw":[{}]}],"cldFwsBig":[{"fw":[{}]}],"upFws":[{"fw":[{}]}])", 2, 2},
      {R"("cldFws":[{"fw":[{}]}],"cldFwsBig":[{"fw":[{}]}],"upFws":[{"fw":[{}]}],"bigFwThrhd":30)", 2, 1},
      {R"("cldFws":[{"fw":[{}],"cldFwDis":2000}])", 0, 0},  // wider than a bar: nothing to spread
      {R"("cldFws":[{"fw":[{}],"cldFwDis":20}])", 5, 0},    // 80 / 20 = 4: points 0..4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lists);
    const std::size_t base = Fireworks().definitions.size();
    EqvNodeBand* n = LoadNode<EqvNodeBand>("BarNode", std::string(R"("upFwThrhd":1,)") + c.lists);
    ASSERT_TRUE(n);
    particles.emits.clear();
    // This feed sets the caps to 10, the level from which the next feed's jump is measured.
    FeedLevels(eqv, std::vector<float>(16, 10.0f));
    EXPECT_TRUE(particles.emits.empty()) << "the first update after a load launches nothing";
    EXPECT_FLOAT_EQ(n->bands[7].cap, 10.0f);
    std::vector<float> jump(16, 10.0f);
    jump[7] = 40;
    particles.emits.clear();
    FeedLevels(eqv, jump);
    ASSERT_EQ(particles.emits.size(), c.emits);
    if (c.collisionDefinition) {
      // Definitions are registered in list order, the small list before the big one, so list 1 is
      // at base and list 2 at base + 1.
      const std::int32_t first = Fireworks().definitions[base + std::size_t(c.collisionDefinition) - 1].firstIndex;
      // The collision launch: x = 7.5 x 1280 / 16, y = 720 - 41 x 720 / 100, 2D camera at -1000.
      const FireworkLaunch& col = particles.emits[0].launch;
      EXPECT_EQ(col.emitterIndex, std::uint32_t(first));
      // 7.5 is the middle of band 7, counted from 0: 600 pixels from the left, or -40 from the
      // centre.
      EXPECT_FLOAT_EQ(col.position[0], 7.5f * 80 - 640);
      // The collision starts one level above the band: 41 gives y = 424.8, which is -64.8 with the
      // axis pointing up. The up launch below uses 40 itself and gives -72.
      EXPECT_NEAR(col.position[1], 360 - (720 - 41 * 7.2f), 1e-3);
      EXPECT_FLOAT_EQ(col.velocity[1], 1000.0f) << "V x cvrFwBaseMulY";
      EXPECT_EQ(col.band, 7u);
      const FireworkLaunch& up = particles.emits[1].launch;
      EXPECT_NEAR(up.position[1], 360 - (720 - 40 * 7.2f), 1e-3);
    }
    // Cap and target take the new level during the update itself, before any Animate call.
    EXPECT_FLOAT_EQ(n->bands[7].cap, 40.0f);
    EXPECT_FLOAT_EQ(n->bands[7].target, 40.0f);
  }
}

// With bandUpMul 0.5 each Animate covers half of the remaining way to 80: 0 to 40, then 40 to 60.
// The particle node gets the level as a fraction, 60 / 100 = 0.6.
TEST_F(EqvNodeTest, BarsRiseBySharesAndCapsFallWithGravity) {
  EqvNodeBand* n = LoadNode<EqvNodeBand>("BarNode", R"("bandUpMul":0.5)");
  ASSERT_TRUE(n);
  std::vector<float> levels(16, 0.0f);
  levels[2] = 80;
  FeedLevels(eqv, levels);
  eqv.Animate(0.1f);
  EXPECT_FLOAT_EQ(n->bands[2].display, 40.0f);
  eqv.Animate(0.1f);
  EXPECT_FLOAT_EQ(n->bands[2].display, 60.0f);
  EXPECT_EQ(n->fade, 5u);
  ASSERT_EQ(particles.bandLevelCount, 16u);
  EXPECT_FLOAT_EQ(particles.bandLevels[2], 0.6f);
  // Caps: at least the display level; gravity min(max((0 - 1) x 1.5, -100), -20) = -20.
  EXPECT_GE(n->bands[2].cap, n->bands[2].display);
  FeedLevels(eqv, std::vector<float>(16, 0.0f));
  const float before = n->bands[2].display;
  // After the drop to 0 the first step leaves the bar where it is and the second one moves it.
  eqv.Animate(0.1f);
  EXPECT_FLOAT_EQ(n->bands[2].display, before) << "the fall counter starts at 0";
  eqv.Animate(0.1f);
  EXPECT_LT(n->bands[2].display, before);
}

TEST_F(EqvNodeTest, AWaveNodeWithWavId1AsksTheAnalyserForChannelSamples) {
  EqvNodeWave* w = LoadNode<EqvNodeWave>("WaveNode", R"("wavId":1,"hiMinVal":-3,"linePtcIntv":0.2,"waveType":"ewtCircle")");
  ASSERT_TRUE(w);
  EXPECT_FLOAT_EQ(w->params.hiMinVal, 0.0f);
  EXPECT_FLOAT_EQ(w->params.linePtcIntv, 1.0f);
  EXPECT_TRUE(w->circle);
  // Bit 2 of the style flags carries the request from the loaded style to the analyser, which has
  // no direct link to the node.
  EXPECT_TRUE(Quenda::EqvOptions.styleFlags.load() & 2);
  // The analyser's records after the load carry the second run.
  BandAnalyser a;
  std::vector<float> v(1600 * 2, 0.25f);
  AudioBlockMessage m{};
  m.input = v.data();
  // 1600 frames at 48000 Hz last 1/30 s, or 333333 units of 100 ns, so the six blocks follow each
  // other without gaps. A frame is two floats, hence the block alignment of 8.
  m.frameCount = 1600;
  m.channelCount = 2;
  m.sampleRate = 48000;
  m.blockAlign = 8;
  m.analyserFlag = 1;
  for (int f = 0; f < 6; ++f) {
    m.sampleTime = f * 333333;
    a.FeedAudioBlock(m);
  }
  std::shared_ptr<BandVInfo> rec;
  // The largest possible time makes a finished record due whatever its own time stamp.
  ASSERT_TRUE(a.TakeDueFrame(INT64_MAX, &rec));
  ASSERT_TRUE(rec->channelWave);
  EXPECT_FLOAT_EQ(rec->channelWave[0], 0.25f);
  // Without it the next style asks for nothing.
  ASSERT_TRUE(LoadNode<EqvNodeWave>("WaveNode", R"("waveType":"line")"));
  EXPECT_FALSE(Quenda::EqvOptions.styleFlags.load() & 2);
}

}  // namespace
