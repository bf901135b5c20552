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

class ParticleGpuFixture : public ::testing::Test {
 protected:
  static constexpr irr::u32 kW = 320, kH = 240;

  void SetUp() override {
    using namespace irr;
    ResetParticleRendererIds();
    // Lower levels through the graphics layer's cap.
    if (featureLevel != D3D_FEATURE_LEVEL_11_0) vp::gfx::SetMaxFeatureLevel(featureLevel);
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                        D3D_FEATURE_LEVEL_9_3};
    D3D_FEATURE_LEVEL level{};
    ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 4,
                                            D3D11_SDK_VERSION, device.GetAddressOf(), &level,
                                            context.GetAddressOf())));
    D3D11_TEXTURE2D_DESC td{};
    td.Width = kW;
    td.Height = kH;
    td.MipLevels = td.ArraySize = 1;
    td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&td, nullptr, back.GetAddressOf())));
    ASSERT_TRUE(SUCCEEDED(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf())));
    Quenda::EngineDisplayBlock block;
    block.width = block.screenWidth = int(kW);
    block.height = block.screenHeight = int(kH);
    block.featureLevel = level;
    block.d3dDevice = device.Get();
    block.d3dContext = context.Get();
    block.renderTargetView = rtv.Get();
    video::CD3D11Driver::SetDisplayParams(block);
    fs = io::createFileSystem();
    fs->changeWorkingDirectoryTo(VP_SOURCE_DIR "/engine/particles/package");
    SIrrlichtCreationParameters params;
    params.WindowSize = core::dimension2d<u32>(kW, kH);
    driver = static_cast<video::CD3D11Driver*>(video::createDirectX11Driver(params, fs));
    ASSERT_NE(driver, nullptr);
    smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);
    const f32 fov = core::PI / 2.5f;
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
    if (node) {
      node->remove();
      node->drop();
    }
    if (smgr) smgr->drop();
    if (driver) driver->drop();
    if (fs) fs->drop();
    irr::video::CD3D11Driver::ClearDisplayParams();
    ResetParticleRendererIds();
    vp::gfx::SetMaxFeatureLevel(static_cast<D3D_FEATURE_LEVEL>(0));
  }

  // Returns the definition's first record index.
  std::int32_t Add(const char* json) {
    Json::Value v;
    Json::Reader().parse(json, v, false);
    const std::int32_t d = Fireworks().AddDefinition(v, L"t");
    return Fireworks().definitions[std::size_t(d)].firstIndex;
  }
  void MakeNode(int variant = 2, int bandCount = 0) {
    ASSERT_GE(ZuEngine::CreateGsParticleRenderer(variant == 2 ? L"GsParticle" : L"GsParticleEx", variant, driver), 0);
    renderer = dynamic_cast<ZuEngine::CD3D11MrGsParticle*>(driver->getMaterialRenderer(irr::u32(particleMaterialId)));
    ASSERT_NE(renderer, nullptr);
    node = new ZuEngine::SnParticleGS(smgr->getRootSceneNode(), smgr, -1, 4096, bandCount);
    node->UploadEmitterTable();
    node->EnableStatistics(true);
    Frame();  // the reset frame
  }
  void Frame() {
    driver->beginScene(true, true, clearColour);
    smgr->drawAll();
    driver->endScene();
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
    if (!src) src = node->drawSource();
    std::vector<ParticleVertex> out;
    if (!src) return out;
    const irr::u32 bytes = irr::u32(count * sizeof(ParticleVertex));
    irr::video::IHardwareBuffer* staging = driver->createBuffer(0, 3, bytes, sizeof(ParticleVertex), nullptr);
    staging->copyFrom(src, 0, 0, bytes);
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

  D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_0;
  irr::video::SColor clearColour{255, 0, 0, 0};
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  vp::ComPtr<ID3D11Texture2D> back;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  irr::io::IFileSystem* fs = nullptr;
  irr::video::CD3D11Driver* driver = nullptr;
  irr::scene::ISceneManager* smgr = nullptr;
  irr::scene::ICameraSceneNode* camera = nullptr;
  ZuEngine::SnParticleGS* node = nullptr;
  ZuEngine::CD3D11MrGsParticle* renderer = nullptr;
  irr::f32 camZ = 0;
};
