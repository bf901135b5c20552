// The particle programs on the graphics layer: counts and contents of the
// particle stream after a few frames, culling and fading near the camera.
#include "particle_gpu_fixture.h"

namespace {

using ParticleGpu = ParticleGpuFixture;

TEST_F(ParticleGpu, ResetLeavesTheSeedsOnly) {
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10}])");
  MakeNode();
  node->Emit(LaunchOf(e), false, true);
  Frames(3);
  EXPECT_EQ(Live(), 1);
  node->resetPending = true;
  Frames(2);
  EXPECT_EQ(Live(), 0);
  const std::vector<ParticleVertex> seeds = ReadStream(16);
  ASSERT_EQ(seeds.size(), 16u);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(seeds[std::size_t(k)].rebirth, -(k + 1));
    EXPECT_EQ(seeds[std::size_t(k)].emitter, 0u);
  }
  EXPECT_EQ(seeds[0].velocity[0], 1000.0f);
  EXPECT_FLOAT_EQ(seeds[3].random[0], 4.4f);
}

TEST_F(ParticleGpu, UpdateMovesAndAgesAsTheReference) {
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10,"spd__":60,"gmode":"20","m____":0,"decml":0,
                                  "rebth":2,"color":"80FF8000","texId":3}])");
  MakeNode();
  node->Emit(LaunchOf(e, 10, 20, 5), false, true);
  Frame();  // spawned at the launch point
  Frame();  // moved once
  ASSERT_EQ(Live(), 1);
  const std::vector<ParticleVertex> s = ReadStream(17);
  ASSERT_EQ(s.size(), 17u);
  const ParticleVertex& p = s[16];
  const float dt = 1.0f / 60.0f;
  EXPECT_NEAR(p.position[0], 10.0f, 1e-4);
  EXPECT_NEAR(p.position[1], 20.0f + 60.0f * dt, 1e-3);
  EXPECT_NEAR(p.position[2], 5.0f, 1e-4);
  EXPECT_NEAR(p.velocity[1], 60.0f, 1e-3);
  EXPECT_NEAR(p.life, 10.0f - dt, 1e-4);
  EXPECT_NEAR(p.initialLife, 10.0f, 1e-4);
  EXPECT_EQ(p.emitter, std::uint32_t(e));
  EXPECT_EQ(p.rebirth, 2);
  EXPECT_NEAR(p.color[0], 1.0f, 1e-5);
  EXPECT_NEAR(p.color[1], 128.0f / 255.0f, 1e-5);
  EXPECT_NEAR(p.color[3], 128.0f / 255.0f, 1e-5);
  EXPECT_EQ(p.random[2], 0.5f);  // the launch size
}

TEST_F(ParticleGpu, DeathsRebirthsAndBursts) {
  struct Case {
    int rebth;
    int burst;  // "emcnt" of the conv0 record
    std::int64_t live;
  } cases[] = {{1, 5, 5}, {3, 5, 2 * 3 + 5}, {0, 5, 0}, {1, 100, 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rebth);
    Fireworks().Clear();
    Add(R"([{}])");
    char json[256];
    std::snprintf(json, sizeof json,
                  R"([{"emcnt":1,"rebth":%d,"conv0":1,"conv2":2,"life0":0.02},{"emcnt":%d,"life0":10},
                      {"emcnt":3,"life0":10}])",
                  c.rebth, c.burst);
    const std::int32_t e = Add(json);
    DropNode();
    MakeNode();
    node->Emit(LaunchOf(e), false, true);
    Frames(12);
    EXPECT_EQ(Live(), c.live);
  }
}

TEST_F(ParticleGpu, TrailsGiveSixChildrenPerPass) {
  const std::int32_t e = Add(R"([{"emcnt":1,"conv1":1,"life0":10},{"emcnt":10,"life0":10}])");
  MakeNode();
  node->Emit(LaunchOf(e), false, true);
  Frame();
  EXPECT_EQ(Live(), 1);
  Frame();
  EXPECT_EQ(Live(), 7);
  Frame();
  EXPECT_EQ(Live(), 13);
}

TEST_F(ParticleGpu, SeedsShareTheLaunchesOfAFrame) {
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10}])");
  MakeNode();
  for (int k = 0; k < 40; ++k) node->Emit(LaunchOf(e, float(k)), true, true);
  Frame();
  ASSERT_EQ(Live(), 40);
  const std::vector<ParticleVertex> s = ReadStream(19);
  ASSERT_EQ(s.size(), 19u);
  // Seed 0's children come first: launches 0, 16 and 32.
  EXPECT_EQ(s[16].position[0], 0.0f);
  EXPECT_EQ(s[17].position[0], 16.0f);
  EXPECT_EQ(s[18].position[0], 32.0f);
}

TEST_F(ParticleGpu, EmitterIndicesOutsideTheRecordsSpawnNothing) {
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10,"conv1":-5},{"emcnt":1,"life0":10}])");
  MakeNode();
  node->Emit(LaunchOf(200), false, true);
  node->Emit(LaunchOf(300), false, true);
  Frames(2);
  EXPECT_EQ(Live(), 0);
  // conv1 -5 was cleared on adding; "_EXPEND" definitions keep such offsets,
  // and the programs check where they point.
  Json::Value v;
  Json::Reader().parse(R"([{"emcnt":1,"life0":10,"conv1":-200,"conv0":300}])", v, false);
  Fireworks().AddDefinition(v, L"F99_x_EXPEND");
  const std::int32_t bad = Fireworks().recordCount - 1;
  node->UploadEmitterTable();
  Frame();
  node->Emit(LaunchOf(bad), false, true);
  node->Emit(LaunchOf(e), false, true);
  Frames(2);
  EXPECT_EQ(Live(), 2);
}

TEST_F(ParticleGpu, HiddenNodeLosesItsParticles) {
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10}])");
  MakeNode();
  node->Emit(LaunchOf(e), false, true);
  Frames(2);
  ASSERT_EQ(Live(), 1);
  node->setVisible(false);
  Frame();
  node->setVisible(true);
  Frames(2);
  EXPECT_EQ(Live(), 0);
}

TEST_F(ParticleGpu, NearParticlesFadeAndVanish) {
  // The particle's depth in view space is z - camZ; near is 100 here.
  struct Case {
    float depth;
    float share;  // of the far particle's brightness
  } cases[] = {{40.0f, 0.0f}, {75.0f, 0.5f}};
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10,"rad__":3,"color":"80FFFFFF"}])");  // unsaturated
  MakeNode();
  node->Emit(LaunchOf(e, 0, 0, 200.0f + camZ), false, true);
  Frames(2);
  const irr::u32 far = Pixel(kW / 2, kH / 2).getGreen();
  ASSERT_GT(far, 30u);
  for (const auto& c : cases) {
    node->resetPending = true;
    Frame();
    node->Emit(LaunchOf(e, 0, 0, c.depth + camZ), false, true);
    Frames(2);
    const float share = float(Pixel(kW / 2, kH / 2).getGreen()) / float(far);
    EXPECT_NEAR(share, c.share, 0.08f) << c.depth;
  }
}

TEST_F(ParticleGpu, BandPassCopiesEachParticleAroundTheAxis) {
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10,"m____":0,"decml":0}])");
  MakeNode(1, 3);
  ASSERT_TRUE(renderer->currentSet->band);
  node->Emit(LaunchOf(e, 100, 7, 0), false, true);
  Frame();
  ASSERT_EQ(node->drawSource(), node->bandBuffer);
  // Every input particle, the 16 seeds first, leaves three copies.
  const std::vector<ParticleVertex> s = ReadStream(51);
  ASSERT_EQ(s.size(), 51u);
  const float angle[3] = {0, 2.0943951f, 4.1887902f};
  for (int k = 0; k < 3; ++k) {
    const ParticleVertex& p = s[std::size_t(48 + k)];
    EXPECT_EQ(p.band, std::uint32_t(k));
    EXPECT_NEAR(p.position[0], 100 * std::cos(angle[k]), 1e-2);
    EXPECT_NEAR(p.position[2], 100 * std::sin(angle[k]), 1e-2);
    EXPECT_NEAR(p.position[1], 7, 1e-4);
  }
  EXPECT_EQ(s[3].band, 0u);
  EXPECT_EQ(s[4].band, 1u);
}

TEST_F(ParticleGpu, BandBufferGrowsUntilEveryCopyIsWritten) {
  // Room for 65536 particles: the band buffer starts with a share of the six
  // copies each could have and grows once a pass needed more than half of it.
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10,"m____":0,"decml":0}])");
  MakeNode(1, 6, 65536);
  const irr::u32 start = ZuEngine::SnParticleGS::kBandStartVertices;
  ASSERT_EQ(node->bandBufferVertices(), start);
  ASSERT_LT(start, node->bandBufferLimit());
  // Two frames of 5000 particles written by the CPU: 10016 particles with the
  // seeds, 60096 copies, more than the first buffer holds.
  for (int f = 0; f < 2; ++f) {
    node->directInsert = true;
    for (int k = 0; k < 5000; ++k) node->Emit(LaunchOf(e, 100, float(k % 50), 0), false, false);
    node->directInsert = false;
    Frame();
  }
  Frames(3);
  ASSERT_EQ(Live(), 10000);
  const irr::u32 copies = irr::u32(Live() + 16) * 6;
  EXPECT_GE(node->bandBufferVertices(), copies);
  EXPECT_LE(node->bandBufferVertices(), node->bandBufferLimit());
  // The last particle's six copies end the band buffer's content.
  const std::vector<ParticleVertex> s = ReadStream(copies, node->bandBuffer);
  ASSERT_EQ(s.size(), std::size_t(copies));
  for (int k = 0; k < 6; ++k) {
    const ParticleVertex& p = s[copies - 6 + std::size_t(k)];
    EXPECT_EQ(p.band, std::uint32_t(k));
    EXPECT_EQ(p.emitter, std::uint32_t(e));
    EXPECT_NEAR(p.position[0], 100 * std::cos(2.0943951f / 2 * float(k)), 1e-2);
  }
  // Fewer particles later keep the buffer as it is.
  const irr::u32 grown = node->bandBufferVertices();
  node->resetPending = true;
  Frames(3);
  EXPECT_EQ(node->bandBufferVertices(), grown);
}

TEST_F(ParticleGpu, ANewNodeTakesOverABandBufferOnlyToDrawBands) {
  // The node going hands its band buffer to a node that draws bands and can
  // use all of it; a node without bands, or with too little room, leaves it
  // (it goes with the old node).
  struct Case {
    const char* name;
    int bands, capacity;
    bool taken;
  } cases[] = {{"kaleidoscope after kaleidoscope", 3, 4096, true},
               {"plain node", 0, 4096, false},
               {"smaller capacity", 6, 1024, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropNode();
    MakeNode(1, 6);
    irr::video::IHardwareBuffer* old = node->bandBuffer;
    ASSERT_NE(old, nullptr);
    auto* next = new ZuEngine::SnParticleGS(smgr->getRootSceneNode(), smgr, -1, c.capacity, c.bands, node);
    EXPECT_EQ(next->bandBuffer == old, c.taken);
    EXPECT_EQ(node->bandBuffer == old, !c.taken);
    EXPECT_EQ(next->bandBuffer != nullptr, c.bands > 0);
    if (next->bandBuffer) {
      EXPECT_LE(next->bandBufferVertices(), next->bandBufferLimit());
    }
    DropNode();
    node = next;
    node->UploadEmitterTable();
    Frame();
  }
}

TEST_F(ParticleGpu, BandPassWithoutABandEffectKeepsThePreviousPrograms) {
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10,"spd__":60,"gmode":"20","m____":0,"decml":0}])");
  MakeNode(2, 3);
  ASSERT_FALSE(renderer->currentSet->band);
  node->Emit(LaunchOf(e), false, true);
  Frame();
  Frame();
  // The update programs ran once more into the band buffer: no seeds, no
  // copies, the particle moved a second step.
  const std::vector<ParticleVertex> s = ReadStream(1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].emitter, std::uint32_t(e));
  EXPECT_EQ(s[0].band, 0u);
  EXPECT_NEAR(s[0].position[1], 2 * 60.0f / 60.0f, 1e-3);
}

TEST_F(ParticleGpu, BandDrawingBlendsUnderTheTarget) {
  // After a band pass the drawing pass blends "under": an opaque target hides
  // the particle, a transparent one shows it.
  struct Case {
    irr::u32 alpha;
    bool shown;
  } cases[] = {{0, true}, {255, false}};
  const std::int32_t e = Add(R"([{"emcnt":1,"life0":10,"rad__":6,"color":"FFFFFFFF"}])");
  MakeNode(1, 1);
  for (const auto& c : cases) {
    clearColour = irr::video::SColor(c.alpha, 0, 0, 0);
    node->resetPending = true;
    Frame();
    node->Emit(LaunchOf(e), false, true);
    Frames(2);
    const irr::video::SColor centre = Pixel(kW / 2, kH / 2), corner = Pixel(2, 2);
    EXPECT_EQ(centre.getGreen() > 100, c.shown) << c.alpha;
    EXPECT_EQ(corner.getGreen(), 0u);
  }
}

TEST_F(ParticleGpu, TextPassTurnsTheTextRangeIntoTheConversionEmitter) {
  Json::Value one;
  Json::Reader().parse(R"([{"emcnt":1,"life0":10}])", one, false);
  Json::Value convert;
  Json::Reader().parse(R"([{"emcnt":1,"life0":4}])", convert, false);
  FireworkLibrary& lib = Fireworks();
  lib.AddDefinition(one, L"F35_TxtMoveTo_EXPEND");  // record 1
  lib.AddDefinition(one, L"F37_PtMoveTo");          // record 2
  lib.AddDefinition(convert, L"F38_TxtCvtTo");      // record 3
  lib.AddDefinition(one, L"F39_other");             // record 4
  MakeNode();
  for (std::int32_t e : {1, 2, 4}) node->Emit(LaunchOf(e), false, true);
  Frame();
  ASSERT_EQ(Live(), 3);
  node->textPassRequested = true;
  node->Emit(LaunchOf(4), false, true);  // dropped by the text pass
  Frame();
  EXPECT_EQ(Live(), 3);
  const std::vector<ParticleVertex> s = ReadStream(19);
  ASSERT_EQ(s.size(), 19u);
  const float dt = 1.0f / 60.0f;
  for (int i = 16; i < 18; ++i) {
    EXPECT_EQ(s[std::size_t(i)].emitter, 3u) << i;
    EXPECT_EQ(s[std::size_t(i)].rebirth, 1);
    EXPECT_NEAR(s[std::size_t(i)].initialLife, 4.0f, 1e-4);
    EXPECT_NEAR(s[std::size_t(i)].life, 4.0f - dt, 1e-3);  // r / r0 was 1: born in the frame before
  }
  EXPECT_EQ(s[18].emitter, 4u);
}

// The ring shapes of a burst against a CPU reference of the children's
// velocities: child j of n at t = j / n, a = 2 pi t - pi.
TEST_F(ParticleGpu, RingBurstsFollowTheReference) {
  struct Case {
    const char* gmode;
    float vx(float a, float t) const {
      const std::string g = gmode;
      return g == "2" ? std::sin(a) : g == "3" ? std::sin(a) : std::cos(2 * 3.14159265f * t);
    }
    float vy(float a, float t) const {
      const std::string g = gmode;
      return g == "2" ? 0.0f : g == "3" ? std::cos(a) : std::sin(2 * 3.14159265f * t);
    }
    float vz(float a, float) const { return std::string(gmode) == "2" ? std::cos(a) : 0.0f; }
  } cases[] = {{"2"}, {"3"}, {"11"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gmode);
    Fireworks().Clear();
    Add(R"([{}])");
    char json[256];
    std::snprintf(json, sizeof json,
                  R"([{"emcnt":1,"rebth":1,"conv0":1,"life0":0.001},
                      {"emcnt":8,"life0":10,"spd__":50,"spr__":0,"m____":0,"decml":0,"gmode":"%s"}])",
                  c.gmode);
    const std::int32_t e = Add(json);
    DropNode();
    MakeNode();
    node->Emit(LaunchOf(e), false, true);
    Frames(2);  // the rocket is born, then dies and bursts
    ASSERT_EQ(Live(), 8);
    const std::vector<ParticleVertex> s = ReadStream(24);
    for (int j = 0; j < 8; ++j) {
      const float t = float(j) / 8.0f, a = 2 * 3.14159265f * t - 3.14159265f;
      const ParticleVertex& p = s[std::size_t(16 + j)];
      EXPECT_NEAR(p.velocity[0], 50 * c.vx(a, t), 1e-2) << j;
      EXPECT_NEAR(p.velocity[1], 50 * c.vy(a, t), 1e-2) << j;
      EXPECT_NEAR(p.velocity[2], 50 * c.vz(a, t), 1e-2) << j;
    }
  }
}

TEST_F(ParticleGpu, ClockPictureReplacesItsPreviousTexture) {
  MakeNode();
  int drawn = 0;
  ZuEngine::SetPictureTextDrawer([&](irr::video::ITexture* target, const std::wstring& text,
                                     const ZuEngine::PictureFontStyle& style) {
    ++drawn;
    EXPECT_NE(target, nullptr);
    EXPECT_EQ(text.size(), 5u);  // "%02d:%02d"
    EXPECT_EQ(text[2], L':');
    EXPECT_EQ(style.fontSize, 88.0f);
    EXPECT_EQ(style.weight, 700);
    return true;
  });
  node->LoadPictureImage(0, L"res/s0.png", L"clock");
  ASSERT_NE(node->pictureImage, nullptr);
  EXPECT_EQ(node->pictureImage->getDimension(), irr::core::dimension2d<irr::u32>(64, 64));
  const irr::u32 textures = driver->getTextureCount();
  node->LoadPictureImage(0, L"res/s0.png", L"clock");
  EXPECT_EQ(driver->getTextureCount(), textures);
  EXPECT_EQ(drawn, 2);
  ZuEngine::SetPictureTextDrawer(nullptr);
  // A picture file: the picture itself, read again from the file.
  node->LoadPictureImage(1, L"res/s0.png", L"file");
  ASSERT_NE(node->pictureImage, nullptr);
  EXPECT_TRUE(std::string(node->pictureTexture->getName().getPath().c_str()).ends_with("res/s0.png"));
  node->LoadPictureImage(1, L"res/none.png", L"file");
  EXPECT_EQ(node->pictureImage, nullptr);
}

}  // namespace
