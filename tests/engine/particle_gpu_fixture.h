// A small particle system on the graphics layer: device, driver, scene
// manager with the stage's 2D camera, the particle renderer and a node.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "engine/particles/particle_node.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/irr_factories.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

// Draws particle frames at a fixed time step and reads the resulting stream, counts and pixels
// back for the tests. A test adds its definitions first, because MakeNode uploads the emitter
// table and draws one frame; launches emitted after that show up from the next Frame on. The
// renderer ids, the display parameters and the feature level cap outlive a test, so TearDown
// resets them.
class ParticleGpuFixture : public ::testing::Test, protected vp::engine_test::DriverHost {
 protected:
  static constexpr irr::u32 kW = 320, kH = 240;

  void SetUp() override {
    using namespace irr;
    ResetParticleRendererIds();
    // Lower levels through the graphics layer's cap.
    if (featureLevel != D3D_FEATURE_LEVEL_11_0) vp::gfx::SetMaxFeatureLevel(featureLevel);
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                        D3D_FEATURE_LEVEL_9_3};
    // A failed assertion here ends SetUp early and the test body is skipped, but TearDown still
    // runs, which is why it checks its pointers.
    ASSERT_TRUE(Make(kW, kH, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, levels));
    fs = io::createFileSystem();
    // Pictures of their own: the checks measure the shader's arithmetic on known texels (the
    // package's pictures are art and change with it).
    fs->changeWorkingDirectoryTo(VP_SOURCE_DIR "/tests/engine/data/particle_package");
    driver = MakeDriver(fs);
    ASSERT_NE(driver, nullptr);
    smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);
    const f32 fov = core::PI / 2.5f;
    // At this distance one world unit covers one pixel in the plane z = 0: half the height is 120,
    // tan(36 degrees) is about 0.727, so camZ is about -165. The origin lands on the centre pixel,
    // 160, 120.
    camZ = -(f32(kH) / 2) / std::tan(fov / 2);
    auto& g = ZuEngine::Globals();
    g.screenWidth = s32(kW);
    g.screenHeight = s32(kH);
    g.camera2D[2] = camZ;
    g.time = 0;
    g.frameTime = 1.0f / 60.0f;
    camera = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 0, camZ), core::vector3df(0, 0, 0));
    camera->setFOV(fov);
    camera->setAspectRatio(f32(kW) / f32(kH));
    camera->setNearValue(1.0f);
    camera->setFarValue(10000.0f);
    Fireworks().Clear();
    // Definition 0 cannot be launched (emitter index 0 means none).
    Add(R"([{}])");
  }
  void TearDown() override {
    // The node must leave the scene while the scene manager still exists.
    DropNode();
    if (smgr) smgr->drop();
    if (driver) driver->drop();
    if (fs) fs->drop();
    irr::video::CD3D11Driver::ClearDisplayParams();
    ResetParticleRendererIds();
    // SetUp sets a cap only for lower levels, so one left behind would carry over into the next
    // test.
    vp::gfx::SetMaxFeatureLevel(static_cast<D3D_FEATURE_LEVEL>(0));
  }

  // Returns the definition's first record index.
  std::int32_t Add(const char* json) {
    Json::Value v;
    Json::Reader().parse(json, v, false);
    const std::int32_t d = Fireworks().AddDefinition(v, L"t");
    // This is the emitter index LaunchOf expects. After the empty definition at record 0, a
    // definition of two records returns 1 and fills records 1 and 2.
    return Fireworks().definitions[std::size_t(d)].firstIndex;
  }
  // Takes the node out of the scene (a later MakeNode makes a new one).
  void DropNode() {
    if (!node) return;
    // remove() gives up the scene's reference and drop() the one from new; both are needed to free
    // the node.
    node->remove();
    node->drop();
    node = nullptr;
  }
  void MakeNode(int variant = 2, int bandCount = 0, int capacity = 4096) {
    ASSERT_GE(ZuEngine::CreateGsParticleRenderer(variant == 2 ? L"GsParticle" : L"GsParticleEx", variant, driver), 0);
    renderer = dynamic_cast<ZuEngine::CD3D11MrGsParticle*>(driver->getMaterialRenderer(irr::u32(particleMaterialId)));
    ASSERT_NE(renderer, nullptr);
    node = new ZuEngine::SnParticleGS(smgr->getRootSceneNode(), smgr, -1, capacity, bandCount);
    // Definitions added after this upload need another UploadEmitterTable before they can be
    // launched.
    node->UploadEmitterTable();
    node->EnableStatistics(true);
    Frame();  // the reset frame
  }
  void Frame() {
    driver->beginScene(true, true, clearColour);
    smgr->drawAll();
    driver->endScene();
    // Time moves on after drawing, so the first frame is drawn at time 0 and the next at 1/60.
    ZuEngine::Globals().time += ZuEngine::Globals().frameTime;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  FireworkLaunch LaunchOf(std::int32_t emitter, float x = 0, float y = 0, float z = 0) {
    FireworkLaunch l;
    l.emitterIndex = std::uint32_t(emitter);
    l.position[0] = x;
    l.position[1] = y;
    l.position[2] = z;
    l.size = 0.5f;
    l.color[0] = l.color[1] = l.color[2] = l.color[3] = 1;
    return l;
  }
  std::int64_t Live() const { return node->lastLiveCount(); }
  // The particles of the last drawing pass's source (seeds first).
  std::vector<ParticleVertex> ReadStream(std::size_t count, irr::video::IHardwareBuffer* src = nullptr) {
    // The count includes the 16 seeds: reading one particle takes 17 entries, and the particle is
    // at index 16.
    if (!src) src = node->drawSource();
    std::vector<ParticleVertex> out;
    if (!src) return out;
    const irr::u32 bytes = irr::u32(count * sizeof(ParticleVertex));
    irr::video::IHardwareBuffer* staging = driver->createBuffer(0, 3, bytes, sizeof(ParticleVertex), nullptr);
    staging->copyFrom(src, 0, 0, bytes);
    // A failed lock returns an empty vector, so callers check the size before indexing.
    if (auto* p = static_cast<const ParticleVertex*>(staging->lock(true))) {
      out.assign(p, p + count);
      staging->unlock();
    }
    staging->drop();
    return out;
  }
  irr::video::SColor Pixel(irr::u32 x, irr::u32 y) {
    irr::video::IImage* shot = driver->createScreenShot();
    irr::video::SColor c = shot ? shot->getPixel(x, y) : irr::video::SColor(0);
    if (shot) shot->drop();
    return c;
  }

  // A derived fixture must set this before calling SetUp, which reads it once.
  D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_0;
  irr::video::SColor clearColour{255, 0, 0, 0};
  irr::io::IFileSystem* fs = nullptr;
  irr::video::CD3D11Driver* driver = nullptr;
  irr::scene::ISceneManager* smgr = nullptr;
  irr::scene::ICameraSceneNode* camera = nullptr;
  ZuEngine::SnParticleGS* node = nullptr;
  // Borrowed from the driver and not dropped here.
  ZuEngine::CD3D11MrGsParticle* renderer = nullptr;
  irr::f32 camZ = 0;
};
