// The stage's particle system: lazy set-up, failures shown once, the feature
// level cap, visibility from the feed, resets and "ResetEngine".
#include <filesystem>
#include <fstream>

#include "engine/particles/particle_stage.h"
#include "particle_gpu_fixture.h"
#include "appshared/eqv_feed.h"

namespace {

// Runs the stage's set-up against a pts.txt that each test writes into a temporary directory, and
// collects the messages the stage would show. A test writes the file first, since
// EnsureParticleSystem reads it, then checks the stage's node and flags together with the global
// ready flag. The stage works on the base fixture's scene and file system, so it is created after
// them and destroyed before them. The feed is global too and goes back to zero after each test.
class ParticleStage : public ParticleGpuFixture {
 protected:
  void SetUp() override {
    ParticleGpuFixture::SetUp();
    // The process id and the test name keep tests running in parallel from overwriting each
    // other's pts.txt.
    dir = std::filesystem::temp_directory_path() /
          ("vp-particle-stage-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    // The base class leaves the working directory at its picture package; the stage has to find
    // pts.txt here instead. The pointer is null if the base set-up failed, since its assertions
    // return only from the base method.
    if (fs) fs->changeWorkingDirectoryTo(dir.c_str());
    stage = std::make_unique<ZuEngine::PlayerStageParticles>(
        smgr, fs, [this](const std::wstring& text) { messages.push_back(text); });
    stage->capacityOverride = 2048;
  }
  void TearDown() override {
    // The stage holds a callback that writes to messages, and it uses the scene that the base
    // class is about to release.
    stage.reset();
    ParticleGpuFixture::TearDown();
    std::error_code ec;
    // The error code overload keeps a failed clean-up from throwing out of TearDown.
    std::filesystem::remove_all(dir, ec);
    Quenda::EqvFeed.active = 0;
    Quenda::EqvFeed.fireworksOn = 0;
    Quenda::EqvFeed.stageOwned = 0;
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // stage reads it.
  void WritePts(const std::string& text) { std::ofstream(dir / "pts.txt", std::ios::binary) << text; }

  std::filesystem::path dir;
  std::unique_ptr<ZuEngine::PlayerStageParticles> stage;
  std::vector<std::wstring> messages;
};

TEST_F(ParticleStage, FailuresAreShownOnceAndNeverRetried) {
  struct Case {
    const char* pts;  // null: no file
    const wchar_t* message;
  } cases[] = {
      {R"({"arrFw":{"a":[{"col2_":"FF000000","col2p":[1]}]}})",
       L"[EQV Error] Only allow one value: 'col2_' & 'col2p'."},
      {R"({"arrFw":)", L"EQV(Fw) Loading Failed."},
      {nullptr, L"EQV(Fw) Loading Failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this the case with no file would read the one left by the case before.
    std::filesystem::remove(dir / "pts.txt");
    if (c.pts) WritePts(c.pts);
    messages.clear();
    // A failure sticks to its stage, so each case needs a new one.
    stage = std::make_unique<ZuEngine::PlayerStageParticles>(
        smgr, fs, [this](const std::wstring& text) { messages.push_back(text); });
    stage->EnsureParticleSystem();
    stage->EnsureParticleSystem();
    stage->ResetEngine();
    // Three attempts give one message: ResetEngine does not retry after a failure either.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.message);
    EXPECT_TRUE(stage->particleSystemFailed);
    EXPECT_FALSE(ZuEngine::particleSystemReady);
    EXPECT_EQ(stage->particleNode, nullptr);
  }
}

TEST_F(ParticleStage, BuildsOnceAndRebuildsOnResetEngine) {
  WritePts(R"({"arrFw":{"a":[{}],"b":[{"emcnt":1,"life0":10}]}})");
  stage->EnsureParticleSystem();
  ASSERT_TRUE(messages.empty());
  ASSERT_NE(stage->particleNode, nullptr);
  EXPECT_TRUE(ZuEngine::particleSystemReady);
  EXPECT_TRUE(stage->particleSystemDone);
  EXPECT_EQ(stage->particleCapacity, 155000);
  // The override reaches the node only; the stage's own figure above stays at 155000.
  EXPECT_EQ(stage->particleNode->capacity, 2048);
  const ZuEngine::SnParticleGS* first = stage->particleNode;
  const irr::u32 renderers = driver->getMaterialRendererCount();
  stage->EnsureParticleSystem();
  // The pointer is compared only before the reset, since a new node could be given the old one's
  // address.
  EXPECT_EQ(stage->particleNode, first);
  // "ResetEngine": the same renderer, the library read again, a new node.
  WritePts(R"({"arrFw":{"a":[{}],"b":[{}],"c":[{}]}})");
  stage->ResetEngine();
  ASSERT_NE(stage->particleNode, nullptr);
  // Three and not five: the two definitions of the first file are gone before the second is read.
  EXPECT_EQ(Fireworks().definitions.size(), 3u);
  EXPECT_EQ(driver->getMaterialRendererCount(), renderers);
  EXPECT_EQ(smgr->getRootSceneNode()->getChildren().size(), 2u);  // the camera and one node
}

TEST_F(ParticleStage, VisibilityFollowsTheFeedAndResets) {
  WritePts(R"({"arrFw":{"a":[{}],"b":[{"emcnt":1,"life0":10}]}})");
  stage->EnsureParticleSystem();
  ZuEngine::SnParticleGS* node = stage->particleNode;
  ASSERT_NE(node, nullptr);
  struct Case {
    int active, fireworks, owned;
    bool subtitle, visible;
  } cases[] = {{1, 1, 0, false, true}, {1, 0, 0, false, false}, {0, 0, 0, true, true},
               {1, 1, 1, false, false}, {0, 1, 0, false, false}};
  for (const auto& c : cases) {
    Quenda::EqvFeed.active = c.active;
    Quenda::EqvFeed.fireworksOn = c.fireworks;
    Quenda::EqvFeed.stageOwned = c.owned;
    node->resetPending = false;
    const bool before = node->isVisible();
    stage->particleVisibilityDirty = true;
    stage->UpdateVisibility(c.subtitle);
    EXPECT_EQ(node->isVisible(), c.visible) << c.active << c.fireworks << c.owned << c.subtitle;
    // A reset is requested exactly when the visibility flips. Rows two to four each flip it; the
    // last row stays hidden and must not request one.
    EXPECT_EQ(node->resetPending, before != c.visible);
  }
  // A reset request empties the queues and restarts from the seeds.
  node->resetPending = false;
  node->normalQueue.resize(3);
  stage->titleFireworkPosition = 4;
  ZuEngine::particleResetRequest = true;
  stage->UpdateVisibility(false);
  // The node was hidden before and stays hidden, so this reset comes from the request and not from
  // a flip.
  EXPECT_TRUE(node->resetPending);
  EXPECT_TRUE(node->normalQueue.empty());
  // The request is used up by one update, so the next one does not reset again.
  EXPECT_FALSE(ZuEngine::particleResetRequest);
  EXPECT_EQ(stage->titleFireworkPosition, -1);
}

TEST_F(ParticleStage, RegisteringANameAgainReusesItsId) {
  const irr::s32 a = ZuEngine::CreateGsParticleRenderer(L"GsParticle", 2, driver);
  const irr::u32 count = driver->getMaterialRendererCount();
  EXPECT_EQ(ZuEngine::CreateGsParticleRenderer(L"GsParticle", 2, driver), a);
  EXPECT_EQ(driver->getMaterialRendererCount(), count);
  EXPECT_GE(particleVertexType, 0);
  ResetParticleRendererIds();
  EXPECT_EQ(particleMaterialId, -1);
  EXPECT_EQ(particleVertexType, -1);
}

class ParticleStageLowLevel : public ParticleStage {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which picks the cap from it.
    featureLevel = D3D_FEATURE_LEVEL_9_3;
    ParticleStage::SetUp();
  }
};

TEST_F(ParticleStageLowLevel, NoRendererBelowLevel10AndNoReport) {
  WritePts(R"({"arrFw":{"a":[{}]}})");
  // Confirms that the cap took effect; otherwise the checks below would test an ordinary device.
  ASSERT_LT(driver->featureLevel(), irr::u32(D3D_FEATURE_LEVEL_10_0));
  EXPECT_EQ(ZuEngine::CreateGsParticleRenderer(L"GsParticle", 2, driver), -1);
  stage->EnsureParticleSystem();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(stage->particleNode, nullptr);
  // A level that is too low counts as unsupported and not as a failure: the file is valid, no
  // message appears and the failure flag stays clear.
  EXPECT_FALSE(stage->particleSystemFailed);
  EXPECT_FALSE(ZuEngine::particleSystemReady);
}

}  // namespace
