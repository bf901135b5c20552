// The particle node's CPU side on a driver without a GPU: launch queues and
// their limits, CPU-written particles, band levels and picture sampling.
#include <gtest/gtest.h>
#include <json/json.h>

#include "engine/particles/particle_node.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/irr_factories.h"

using namespace irr;

namespace {

// Pushes launches into a node that never draws, then inspects its queues, its table of CPU-written
// particles and the constants prepared for a frame. Launches enter through Emit or LaunchPicture,
// or are put straight into a queue to set up a busy state; TakeLaunches then moves a frame's share
// into the constants. Each test gets a fresh node, but cases looping inside one test share it and
// clear the queues themselves.
class ParticleQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = io::createFileSystem();
    driver = new video::CNullDriver(fs, core::dimension2d<u32>(640, 480));
    smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);
    node = new ZuEngine::SnParticleGS(smgr->getRootSceneNode(), smgr, -1, 1000, 0);
    Fireworks().Clear();
    Json::Value v;
    // Both life values are zero on purpose: the direct insert test checks the smallest life a
    // particle gets.
    Json::Reader().parse(R"([{"emcnt":1,"life0":0,"life1":0,"spd__":10,"color":"FF00FF00"}])", v);
    // The library was just cleared, so this is record 0, the index Launch uses.
    Fireworks().AddDefinition(v, L"a");
  }
  void TearDown() override {
    node->remove();
    node->drop();
    smgr->drop();
    driver->drop();
    fs->drop();
  }
  FireworkLaunch Launch(std::uint32_t tag) {
    FireworkLaunch l;
    l.emitterIndex = 0;
    // The tag travels with the launch, so a test can tell which one ended up in which slot.
    l.flags = tag;
    return l;
  }
  io::IFileSystem* fs = nullptr;
  video::CNullDriver* driver = nullptr;
  scene::ISceneManager* smgr = nullptr;
  ZuEngine::SnParticleGS* node = nullptr;
};

TEST_F(ParticleQueueTest, LaunchesPerFrameFollowTheSpawnLimit) {
  struct Case {
    // With limit 256, tags 0 to 256 fill the normal queue and 257 to 299 wait with priority. Half
    // the share would be 128, but only 43 are there, so normal launches fill the rest. With limit
    // 36, 263 wait with priority and exactly half, 18, are taken.
    int limit, fromPriority, first;
  } cases[] = {{256, 43, 256}, {36, 18, 36}};  // 300 - 257 = 43 wait with priority at limit 256
  for (const auto& c : cases) {
    node->ClearQueues();
    node->spawnLimit = c.limit;
    // The normal queue takes launches while it holds at most the limit; the
    // rest of a busy frame goes to the priority queue.
    for (std::uint32_t i = 0; i < 300; ++i) node->Emit(Launch(i), true, true);
    // One more than the limit, because a queue holding exactly the limit still accepts a launch.
    EXPECT_EQ(node->normalQueue.size(), std::size_t(c.limit + 1));
    node->TakeLaunches();
    const ParticleFrameConstants& k = node->frame->constants;
    ASSERT_EQ(k.launchCount, c.first) << c.limit;
    // The first half of the frame's share comes from the priority queue.
    EXPECT_EQ(k.launches[0].flags, std::uint32_t(c.limit + 1));
    EXPECT_EQ(k.launches[c.fromPriority - 1].flags, std::uint32_t(c.limit + c.fromPriority));
    // Tag 0 is the oldest normal launch, so the normal queue's part starts right behind the
    // priority part.
    EXPECT_EQ(k.launches[c.fromPriority].flags, 0u);
    node->TakeLaunches();
    EXPECT_GT(k.launchCount, 0) << "the rest goes out next frame";
  }
}

TEST_F(ParticleQueueTest, BusyQueueDropsUnlessKept) {
  node->spawnLimit = 256;
  for (std::uint32_t i = 0; i < 300; ++i) node->normalQueue.push_back(Launch(i));
  // With 300 waiting, over the limit of 256, the first flag decides whether a launch survives and
  // the second whether it goes to the priority queue or still joins the normal one.
  node->Emit(Launch(1000), false, true);
  EXPECT_EQ(node->normalQueue.size(), 300u);
  EXPECT_TRUE(node->priorityQueue.empty());
  node->Emit(Launch(1001), true, true);
  ASSERT_EQ(node->priorityQueue.size(), 1u);
  node->Emit(Launch(1002), true, false);
  EXPECT_EQ(node->normalQueue.size(), 301u);
  // Above 102400 waiting launches everything is dropped.
  node->normalQueue.resize(102401);
  node->Emit(Launch(1003), true, true);
  // The one left is tag 1001; even a launch marked to be kept is refused here.
  EXPECT_EQ(node->priorityQueue.size(), 1u);
}

TEST_F(ParticleQueueTest, DirectInsertWritesParticlesUntilItsTableIsFull) {
  node->directInsert = true;
  FireworkLaunch l = Launch(0);
  l.position[0] = 5;
  l.size = 2;
  for (int i = 0; i < 5089; ++i) node->Emit(l, false, false);
  EXPECT_EQ(node->directCount, 5088);
  // The table holds 5088 particles, and launch 5089 falls back to the normal queue instead of
  // being lost.
  EXPECT_EQ(node->normalQueue.size(), 1u);
  const ParticleVertex& p = node->directTable[0];
  EXPECT_FLOAT_EQ(p.life, 0.00001f);
  EXPECT_FLOAT_EQ(p.initialLife, 0.00001f);
  EXPECT_EQ(p.position[0], 5.0f);
  EXPECT_EQ(p.random[2], 2.0f);
  EXPECT_EQ(p.color[1], 1.0f);
  // Only the length of the velocity is checked, against the record's speed of 10; the direction is
  // left open.
  const float speed = std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] +
                                p.velocity[2] * p.velocity[2]);
  EXPECT_NEAR(speed, 10.0f, 1e-3);
}

TEST_F(ParticleQueueTest, BandLevels) {
  std::vector<float> levels(40);
  for (int i = 0; i < 40; ++i) levels[std::size_t(i)] = float(i);
  node->SetBandLevels(levels.data(), 40);
  const ParticleFrameConstants& k = node->frame->constants;
  EXPECT_EQ(k.bandLevels[31][0], 31.0f);
  // Only 32 levels are kept, so the maximum is 31 and not 39, the largest value passed in.
  EXPECT_EQ(k.maxBandLevel, 31.0f);
  std::vector<float> negative(8, -3.0f);
  node->SetBandLevels(negative.data(), 8);
  // The maximum starts from zero, so levels of -3 cannot pull it below that.
  EXPECT_EQ(k.maxBandLevel, 0.0f);
  node->SetBandLevels(nullptr, 0);
  EXPECT_EQ(k.maxBandLevel, 0.0f);
}

TEST_F(ParticleQueueTest, PictureIsSampledOnAStepGrid) {
  ZuEngine::Globals().screenWidth = 1280;
  ZuEngine::Globals().screenHeight = 720;
  struct Case {
    u32 w, h;
    std::size_t launches;
  } cases[] = {{600, 400, 150 * 100}, {300, 300, 150 * 150}};
  for (const auto& c : cases) {
    node->ClearQueues();
    auto* img = new video::CEngineImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(c.w, c.h));
    img->fill(video::SColor(255, 10, 20, 30));
    node->pictureImage = img;
    node->LaunchPicture(0);
    // Both queues are added up because launches beyond the normal queue's limit move to the
    // priority queue.
    EXPECT_EQ(node->normalQueue.size() + node->priorityQueue.size(), c.launches) << c.w;
    // The node must let go of the picture before the test drops it, or it would keep a dangling
    // pointer.
    node->pictureImage = nullptr;
    img->drop();
  }
  node->LaunchPicture(0);  // no picture: nothing
  // The queues were not cleared after the last case, so its 22500 launches must still be there,
  // unchanged.
  EXPECT_EQ(node->normalQueue.size() + node->priorityQueue.size(), 150u * 150u);
}

}  // namespace
