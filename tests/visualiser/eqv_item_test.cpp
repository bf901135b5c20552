// The bar and wave items on the null driver: their vertex lists, grids, cube
// nodes, peak search, particle sources and mesh sizes, driven through their
// nodes as the style scene drives them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <memory>

#include "engine/driver/video_ext.h"
#include "engine/runtime/irr_factories.h"
#include "tests/visualiser/eqv_test_support.h"
#include "visualiser/eqv_items.h"
#include "visualiser/eqv_nodes.h"

using namespace EQVisual;
using vp::test::SceneEnvironment;

namespace {

// Builds bar and wave nodes from short JSON styles and inspects the vertices, cubes, meshes and
// particle launches they produce, with no graphics device. Nodes are fed as in the running
// program: a frame is put into the feed, UpdateBands lays the item out, and Animate moves it. A
// null driver whose render targets live in memory makes the ribbon's alpha texture readable, and a
// recording particle sink keeps the launches. The nodes use the scene manager and the driver, so
// they must be destroyed before either is dropped.
Json::Value Parse(const char* text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v, false)) << text;
  return v;
}

// A texture in memory, so the null driver's render targets can be read.
class MemoryTexture final : public irr::video::ITextureExt {
 public:
  // The texels start at zero, so any other value found later was written through lock.
  MemoryTexture(const irr::io::path& name, const irr::core::dimension2d<irr::u32>& size)
      : ITextureExt(name), size_(size), texels(std::size_t(size.Width) * size.Height, 0u) {}
  void* lock(irr::video::E_TEXTURE_LOCK_MODE = irr::video::ETLM_READ_WRITE, irr::u32 = 0) override {
    // Hands out the vector's own storage, so writes land in texels at once and unlock has nothing
    // to copy back. Rows are packed without padding, which is what getPitch reports.
    return texels.data();
  }
  void unlock() override {}
  const irr::core::dimension2d<irr::u32>& getOriginalSize() const override { return size_; }
  const irr::core::dimension2d<irr::u32>& getSize() const override { return size_; }
  irr::video::E_DRIVER_TYPE getDriverType() const override { return irr::video::EDT_NULL; }
  irr::video::ECOLOR_FORMAT getColorFormat() const override { return irr::video::ECF_A8R8G8B8; }
  irr::u32 getPitch() const override { return size_.Width * 4; }
  void regenerateMipMapLevels(void* = 0) override {}

 private:
  irr::core::dimension2d<irr::u32> size_;

 public:
  std::vector<std::uint32_t> texels;
};

// The null driver with render targets as memory textures (the ribbon's alpha texture).
class TargetDriver final : public irr::video::CNullDriver {
 public:
  using CNullDriver::CNullDriver;
  using CNullDriver::addRenderTargetTexture;
  irr::video::ITexture* addRenderTargetTexture(const irr::core::dimension2d<irr::u32>& size, const irr::io::path& name,
                                               irr::video::ECOLOR_FORMAT, irr::u32, irr::u32, irr::u32) override {
    // Makes an ordinary texture instead of a render target. The base class turns this call into
    // createDeviceDependentTexture below, so the result is a MemoryTexture registered with the
    // driver and counted in its texture count. The requested format is replaced by 32-bit ARGB,
    // the layout that texels holds.
    return addTexture(size, name, irr::video::ECF_A8R8G8B8);
  }

 protected:
  irr::video::ITexture* createDeviceDependentTexture(irr::video::IImage* image, const irr::io::path& name,
                                                     void*) override {
    // Takes just the size from the image; its pixels are not copied.
    return new MemoryTexture(name, image->getDimension());
  }
};

class EqvItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = irr::io::createFileSystem();
    // Mounts the visualiser folder with its relative paths kept, so that names such as
    // "res/cube.obj" are found from any working directory.
    fs->addFileArchive(VP_SOURCE_DIR "/visualiser", true, false, irr::io::EFAT_FOLDER);
    driver = new TargetDriver(fs, irr::core::dimension2d<irr::u32>(1280, 720));
    smgr = irr::scene::createSceneManager(driver, fs, nullptr, nullptr);
    smgr->addCameraSceneNode(nullptr, irr::core::vector3df(0, 0, -1000), irr::core::vector3df(0, 0, 0));
    eqv.sceneManager = smgr;
    eqv.SetParticles(&particles);
  }
  // The order matters. The nodes go first, because their items hold scene nodes and textures, then
  // the scene manager, the driver and the file system, in reverse order of creation. Left to the
  // fixture's destructor, the nodes would outlive what they refer to.
  void TearDown() override {
    bands.clear();
    waves.clear();
    eqv.SetParticles(nullptr);
    smgr->drop();
    driver->drop();
    fs->drop();
  }
  EqvNodeBand& Band(const char* json) {
    // Each node is held by pointer, so the returned reference stays valid when a later call makes
    // the vector grow.
    bands.push_back(std::make_unique<EqvNodeBand>(EqvNodeCreation{0, &eqv, smgr}));
    bands.back()->ReadJsonKey(Parse(json));
    return *bands.back();
  }
  EqvNodeWave& Wave(const char* json) {
    waves.push_back(std::make_unique<EqvNodeWave>(EqvNodeCreation{0, &eqv, smgr}));
    waves.back()->ReadJsonKey(Parse(json));
    return *waves.back();
  }
  // One band update with the levels, then n animation steps.
  static void Step(EqvNodeBand& node, int count, std::vector<float> levels, int animations = 1) {
    SceneEnvironment::Feed(SceneEnvironment::Frame(count, std::move(levels)));
    node.UpdateBands(Quenda::EqvFeed);
    for (int i = 0; i < animations; ++i) node.Animate(1.0f / 60.0f);
  }
  static std::shared_ptr<BandVInfo> WaveFrame(int samples, float (*shape)(int) = nullptr) {
    auto f = SceneEnvironment::Frame(16, std::vector<float>(16, 50.0f));
    f->waveCount = samples;
    // All 512 samples are filled whatever the count says, so a test with a short frame shows that
    // waveCount, and not the array's content, decides how much is used.
    for (int i = 0; i < 512; ++i) f->wave[i] = shape ? shape(i) : std::sin(float(i) * 0.2f) * 0.5f;
    return f;
  }

  SceneEnvironment env;
  irr::io::IFileSystem* fs = nullptr;
  irr::video::CNullDriver* driver = nullptr;
  irr::scene::ISceneManager* smgr = nullptr;
  vp::test::RecordingParticles particles;
  EQV eqv;
  std::vector<std::unique_ptr<EqvNodeBand>> bands;
  std::vector<std::unique_ptr<EqvNodeWave>> waves;
};

TEST_F(EqvItemTest, KindsFollowTheirTextsExactly) {
  struct BarCase {
    const char* json;
    int kind;  // 0 2D, 1 2D scene node, 2 3D bar line, 3 3D slice line
  } barCases[] = {
      {R"({"barType": "eib3D", "subType": "eibLine"})", 2},
      {R"({"barType": "eib3D"})", 3},
      {R"({"barType": "eib3D", "subType": "eibline"})", 3},
      {R"({"barType": "eib3d", "subType": "eibLine"})", 0},
      {R"({"barType": "eib2DS"})", 1},
      {R"({})", 0},
  };
  for (const auto& c : barCases) {
    EqvItemBar* item = Band(c.json).item.get();
    ASSERT_NE(item, nullptr) << c.json;
    const int kind = dynamic_cast<EqvItemBar3D_BarLine*>(item)    ? 2
                     : dynamic_cast<EqvItemBar3D_SliceLine*>(item) ? 3
                     : dynamic_cast<EqvItemBar2DSn*>(item)         ? 1
                                                                   : 0;
    EXPECT_EQ(kind, c.kind) << c.json;
    EXPECT_EQ(item->ownLaunch, kind >= 2) << c.json;
    EXPECT_EQ(item->sceneNode != nullptr, kind == 1) << c.json;
  }
  struct WaveCase {
    const char* json;
    int kind;  // 0 line, 1 particles, 2 mesh
  } waveCases[] = {{R"({"itemType": "eiwFw"})", 1}, {R"({"itemType": "eiwMesh"})", 2},
                   {R"({"itemType": "eiwfw"})", 0}, {R"({})", 0}};
  for (const auto& c : waveCases) {
    EqvItemWave* item = Wave(c.json).item.get();
    const int kind = dynamic_cast<EqvItemWaveFw*>(item) ? 1 : dynamic_cast<EqvItemWaveMesh*>(item) ? 2 : 0;
    EXPECT_EQ(kind, c.kind) << c.json;
  }
}

TEST_F(EqvItemTest, OneBandFillsTheWidthLessItsGaps) {
  EqvNodeBand& flat = Band(R"({})");
  flat.fade = 255;
  Step(flat, 1, {100}, 30);
  auto* bar = dynamic_cast<EqvItemBar2D*>(flat.item.get());
  // Gap: truncation of (1 - 0.92) x 1280 = 102 pixels, half on each side.
  EXPECT_FLOAT_EQ(bar->barVertices[0].Pos.X, 51.0f / 1280.0f);
  EXPECT_FLOAT_EQ(bar->barVertices[1].Pos.X, 1.0f - 51.0f / 1280.0f);
  EXPECT_FLOAT_EQ(bar->barVertices[2].Pos.Y, 1.0f);
  EXPECT_NEAR(bar->barVertices[0].Pos.Y, 0.0f, 0.01f) << "a full bar reaches the top";

  EqvNodeBand& cubes = Band(R"({"barType": "eib3D", "subType": "eibLine"})");
  Step(cubes, 1, {50}, 5);
  auto* item = dynamic_cast<EqvItemBar3D*>(cubes.item.get());
  ASSERT_NE(item->cubes[0], nullptr) << "res/cube.obj loads";
  // A single band is centred, so its cube stands at X = 0. The second cube exists but is hidden,
  // because the item makes its cubes ahead of the band count in use.
  EXPECT_FLOAT_EQ(item->cubes[0]->getPosition().X, 0.0f);
  EXPECT_TRUE(item->cubes[0]->isVisible());
  EXPECT_FALSE(item->cubes[1]->isVisible());
}

TEST_F(EqvItemTest, BandCountChangeTakesHoldAtTheNextSync) {
  EqvNodeBand& node = Band(R"({"barType": "eib3D"})");
  auto* item = dynamic_cast<EqvItemBar3D*>(node.item.get());
  Step(node, 16, std::vector<float>(16, 40.0f));
  EXPECT_EQ(item->bandCount, 16);
  // Cubes are shown and hidden rather than made and removed: all 32 exist, and the first bandCount
  // of them are visible. Going from 16 to 8 bands must therefore hide cubes 8 to 15.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(item->cubes[std::size_t(i)]->isVisible(), i < 16) << i;
  Step(node, 8, std::vector<float>(8, 40.0f));
  EXPECT_EQ(item->bandCount, 8);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(item->cubes[std::size_t(i)]->isVisible(), i < 8) << i;
  // Between a count change and the next band update the 2D item keeps its layout.
  EqvNodeBand& flat = Band(R"({})");
  Step(flat, 16, std::vector<float>(16, 40.0f));
  // Changes the node's count without a band update. The item must go on with the 16 bands its
  // lists were laid out for until the next UpdateBands.
  flat.bandCount = 8;
  flat.Animate(0.016f);
  EXPECT_EQ(flat.item->bandCount, 16);
}

TEST_F(EqvItemTest, FlatAlphaIsTheFadeTimesTheMultiplierAtMost255) {
  struct Case {
    const char* json;
    // With a fade of 255, a multiplier of 1.5 would give 382.5 and is held at 255, while 0.5 gives
    // 127.5, rounded to 128.
    std::uint32_t alpha;
  } cases[] = {{R"({"defAlphaMul": 1.5})", 255}, {R"({"defAlphaMul": 0.5})", 128}, {R"({})", 255}};
  for (const auto& c : cases) {
    EqvNodeBand& node = Band(c.json);
    node.fade = 255;
    Step(node, 4, {60, 60, 60, 60});
    // Step runs the node's own Animate, so the fade is set again here and the item is animated
    // directly. The alpha is then worked out from exactly 255.
    node.fade = 255;
    node.item->Animate(0.016f);
    const auto* bar = dynamic_cast<EqvItemBar2D*>(node.item.get());
    EXPECT_EQ(bar->barVertices[0].Color.getAlpha(), c.alpha) << c.json;
    EXPECT_EQ(bar->capVertices[0].Color.getAlpha(), 255u) << "caps stay opaque";
  }
}

TEST_F(EqvItemTest, GridRowsFitTheScreenAndNeverDivideByZero) {
  struct Case {
    const char* json;
    bool lists;
    int rows;
  } cases[] = {
      {R"({"gridMode": 0})", false, 100},
      {R"({"gridMode": 1})", true, 19},  // cells of 80 x 0.5: 18 fit in 720, plus the top line
      {R"({"gridMode": 1, "gridHW": 0.001})", true, 100},
      {R"({"gridMode": 1, "gridHW": 100})", true, 1},
      {R"({"gridMode": 1, "gridHW": -1})", true, 1},
      {R"({"gridMode": 1, "gridHW": 0})", true, 1},
  };
  for (const auto& c : cases) {
    EqvNodeBand& node = Band(c.json);
    Step(node, 16, std::vector<float>(16, 30.0f));
    EXPECT_EQ(!node.item->gridVertices.empty(), c.lists) << c.json;
    EXPECT_EQ(node.item->gridRows, c.rows) << c.json;
    // Each row has four vertices, so 4 x j is the first of row j. The test on c.lists in the
    // condition keeps mode 0, whose list is empty, from being indexed.
    for (int j = 0; c.lists && j < node.item->gridRows; ++j) {
      const float y = node.item->gridVertices[std::size_t(4 * j)].Pos.Y;
      EXPECT_TRUE(std::isfinite(y)) << c.json;
    }
    node.Draw();  // the null driver draws nothing, but the calls run
  }
}

TEST_F(EqvItemTest, CubesLaunchOnlyAfterTheirFirstLayout) {
  EqvNodeBand& node = Band(R"({"barType": "eib3D", "subType": "eibLine"})");
  const irr::core::vector3df up(0, 1000, 0);
  // Before the first band update the cubes have no layout to launch from, so the call reports
  // false and emits nothing.
  EXPECT_FALSE(node.item->LaunchFromBar(0, 0, &up, 0xFFFFFFFFu));
  Step(node, 16, std::vector<float>(16, 30.0f));
  EXPECT_TRUE(node.item->LaunchFromBar(3, 0, &up, 0xFFFFFFFFu));
  ASSERT_EQ(particles.emits.size(), 1u);
  EXPECT_EQ(particles.emits[0].launch.band, 3u);

  // Without "res/cube.obj" the item has no cubes: it lays out, draws and launches nothing.
  irr::io::IFileSystem* bare = irr::io::createFileSystem();
  // This scene manager shares the driver but has an empty file system, so the cube mesh cannot be
  // found. The inner block destroys the node before the manager it uses is dropped.
  irr::scene::ISceneManager* other = irr::scene::createSceneManager(driver, bare, nullptr, nullptr);
  {
    EqvNodeBand lonely(EqvNodeCreation{0, &eqv, other});
    lonely.ReadJsonKey(Parse(R"({"barType": "eib3D"})"));
    auto* item = dynamic_cast<EqvItemBar3D*>(lonely.item.get());
    for (auto* c : item->cubes) EXPECT_EQ(c, nullptr);
    Step(lonely, 16, std::vector<float>(16, 30.0f));
    EXPECT_FALSE(lonely.item->LaunchFromBar(3, 0, &up, 0xFFFFFFFFu));
    lonely.Draw();
  }
  other->drop();
  bare->drop();
}

TEST_F(EqvItemTest, RebuiltRibbonsLeaveNoTextureBehind) {
  // Everything is counted against this number, so textures the driver already holds do not matter.
  const irr::u32 before = driver->getTextureCount();
  for (int i = 0; i < 3; ++i) {
    EqvNodeWave node(EqvNodeCreation{0, &eqv, smgr});
    node.ReadJsonKey(Parse(R"({"itemType": "eiwMesh"})"));
    auto* texture = dynamic_cast<MemoryTexture*>(dynamic_cast<EqvItemWaveMesh*>(node.item.get())->alphaTexture);
    ASSERT_NE(texture, nullptr);
    // White texels whose alpha is the raised cosine.
    EXPECT_EQ(texture->texels[0], 0x00FFFFFFu);
    EXPECT_EQ(texture->texels[511], 0xFEFFFFFFu);
    // The alpha is in the top byte: 0 at both ends and 0xFE, or 254, at texel 511, with the colour
    // white throughout.
    EXPECT_EQ(texture->texels[1023], 0x00FFFFFFu);
    EXPECT_EQ(driver->getTextureCount(), before + 1);
    // The texture pointer taken above must not be used after this call. The count stays at one
    // more than before, so the replaced item has given its texture back.
    node.ReadJsonKey(Parse(R"({"itemType": "eiwMesh"})"));  // a style rebuild replaces the item
    EXPECT_EQ(driver->getTextureCount(), before + 1);
  }
  EXPECT_EQ(driver->getTextureCount(), before);
}

float TwoPeaksSixApart(int i) {
  // Two triangles of height 1 at samples 20 and 26, each falling by 0.2 per sample. They cross at
  // sample 23 with a height of 0.4.
  return std::max({0.0f, 1.0f - std::fabs(float(i - 20)) * 0.2f, 1.0f - std::fabs(float(i - 26)) * 0.2f});
}
float TwoPeaksFiveApart(int i) {
  // The same shape with the second peak one sample nearer, at 25. Here the search reports just the
  // first, so this pair of shapes marks the smallest distance at which both count.
  return std::max({0.0f, 1.0f - std::fabs(float(i - 20)) * 0.2f, 1.0f - std::fabs(float(i - 25)) * 0.2f});
}

TEST_F(EqvItemTest, WaveAnalysisTakesAtMost256SamplesAndSkipsShortFrames) {
  EqvNodeWave& line = Wave(R"({})");
  auto* item = dynamic_cast<EqvItemWaveLine*>(line.item.get());
  SceneEnvironment::Feed(WaveFrame(15));
  line.UpdateBands(Quenda::EqvFeed);
  // The node has had no usable frame yet, so there is no earlier outline to keep and nothing is
  // drawn.
  EXPECT_EQ(item->drawCount, 0) << "15 samples: nothing";
  SceneEnvironment::Feed(WaveFrame(512));
  line.UpdateBands(Quenda::EqvFeed);
  EXPECT_EQ(item->sampleCount, 256);
  EXPECT_EQ(item->drawCount, 256);
  // The outline: loudness 50 of 100 gives alpha 191; a circle about the centre.
  EXPECT_EQ(item->vertices[0].Color.getAlpha(), 191u);
  EXPECT_NEAR(item->vertices[0].Pos.X, 0.5f, 1e-5f);
  // A copy and not a reference, since the next update could change the vertex in place.
  const irr::video::S3DVertex before = item->vertices[10];
  SceneEnvironment::Feed(WaveFrame(15));
  line.UpdateBands(Quenda::EqvFeed);
  EXPECT_EQ(item->vertices[10].Pos, before.Pos) << "a short frame keeps the last outline";

  struct Case {
    float (*shape)(int);
    std::vector<int> peaks;
  } cases[] = {{TwoPeaksSixApart, {20, 26}}, {TwoPeaksFiveApart, {20}}};
  // The "waveTopFws" entry is what turns the peak search on; the plain mesh below has none and
  // reports no peaks.
  EqvNodeWave& mesh = Wave(R"({"itemType": "eiwMesh", "waveTopFws": [{"fw": [{}]}]})");
  for (const auto& c : cases) {
    SceneEnvironment::Feed(WaveFrame(64, c.shape));
    mesh.UpdateBands(Quenda::EqvFeed);
    // The peaks array has a fixed size, and peakCount says how many entries are valid. Those
    // beyond it may be left from an earlier frame.
    std::vector<int> found(mesh.item->peaks.begin(), mesh.item->peaks.begin() + mesh.item->peakCount);
    EXPECT_EQ(found, c.peaks);
  }
  EqvNodeWave& plain = Wave(R"({"itemType": "eiwMesh"})");
  plain.UpdateBands(Quenda::EqvFeed);
  EXPECT_EQ(plain.item->peakCount, 0) << "no peak search without peak fireworks";
}

TEST_F(EqvItemTest, MeshSizesAndAlphaTexture) {
  struct Case {
    const char* json;
    std::uint32_t vertices, indices;
  } cases[] = {{R"({"itemType": "eiwMesh"})", 256 * 1 * 2, 6 * 1 * 256 - 12},
               {R"({"itemType": "eiwMesh", "waveType": "ewtCircle"})", 256 * 2 * 2, 6 * 2 * 256 - 12}};
  SceneEnvironment::Feed(WaveFrame(512));
  for (const auto& c : cases) {
    EqvNodeWave& node = Wave(c.json);
    node.UpdateBands(Quenda::EqvFeed);
    auto* item = dynamic_cast<EqvItemWaveMesh*>(node.item.get());
    EXPECT_EQ(item->vertexCount, c.vertices) << c.json;
    EXPECT_EQ(item->indexCount, c.indices) << c.json;
    // The mesh buffer must report the same counts as the item, because the buffer is what gets
    // drawn.
    EXPECT_EQ(item->buffer->getVertexCount(), c.vertices);
    EXPECT_EQ(item->buffer->getIndexCount(), c.indices);
    // Every index used stays inside the vertices in use.
    for (irr::u32 i = 0; i < item->buffer->getIndexCount(); ++i) ASSERT_LT(item->buffer->getIndices()[i], c.vertices);
  }
  // A raised cosine across the 1024 texels: clear at both ends, opaque in the middle, symmetric.
  EXPECT_EQ(EqvItemWaveMesh::AlphaTexel(0), 0);
  EXPECT_EQ(EqvItemWaveMesh::AlphaTexel(1023), 0);
  EXPECT_EQ(EqvItemWaveMesh::AlphaTexel(511), 254);
  // Steps of 97 sample the curve without a regular pattern, and a difference of 1 is allowed for
  // rounding to whole alpha values.
  for (int i = 0; i < 1024; i += 97) EXPECT_NEAR(EqvItemWaveMesh::AlphaTexel(i), EqvItemWaveMesh::AlphaTexel(1023 - i), 1);
}

TEST_F(EqvItemTest, ParticleSourcesInOneBatchAndEveryOtherFrameOnSmallDevices) {
  // A ring whose spacing leaves the least count 6: e = 4, points at 0 and pi only.
  EqvNodeWave& ring = Wave(R"({"itemType": "eiwFw", "waveType": "ewtCircle", "linePtcIntv": 100000,
                               "scl": [1, 1, 1], "waveFws": [{"fw": [{}]}]})");
  SceneEnvironment::Feed(WaveFrame(512));
  ring.UpdateBands(Quenda::EqvFeed);
  ring.UpdateBands(Quenda::EqvFeed);  // the first frame is skipped on a device below 1024 MB
  ASSERT_EQ(particles.emits.size(), 2u);
  EXPECT_TRUE(particles.batchedAll);
  EXPECT_FALSE(particles.batch) << "the batch flag is cleared after the burst";
  // Angles 0 and pi lie on the ring's horizontal diameter, so both sources have the same height.
  EXPECT_NEAR(particles.emits[0].launch.position[1], particles.emits[1].launch.position[1], 1e-3f);

  struct Case {
    std::uint32_t memoryMB;
    // Below 1024 MB every other update emits, beginning with a skipped one; from there on each
    // update does.
    std::vector<bool> emitting;
  } cases[] = {{512, {false, true, false, true}}, {2048, {true, true, true, true}}};
  for (const auto& c : cases) {
    ZuEngine::Globals().videoMemoryMB = c.memoryMB;
    // A new node for each case, so that the alternation starts from its beginning.
    EqvNodeWave& line = Wave(R"({"itemType": "eiwFw", "scl": [1, 1, 1], "waveFws": [{"fw": [{}]}]})");
    for (bool expected : c.emitting) {
      // The recorder adds up launches over updates and nodes, so it is emptied to show what this
      // update alone emitted.
      particles.emits.clear();
      line.UpdateBands(Quenda::EqvFeed);
      EXPECT_EQ(!particles.emits.empty(), expected) << c.memoryMB;
    }
  }
  // The memory size is an engine global that outlives the test, so it is put back for the tests
  // that follow.
  ZuEngine::Globals().videoMemoryMB = 0;
}

}  // namespace
