// The engine's video driver on EGL surfaceless, made on a display block as the
// render host makes it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "platform/gfx/compositor.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

using namespace irr;
using video::CD3D11Driver;

namespace {

// A renderer that counts how often the driver applies its material.
class RecordingRenderer : public video::IMaterialRendererExt {
 public:
  // The count goes up once per call the driver makes, and the fields still go to the driver's own
  // setBasicRenderStates, so its state descriptions follow the material as they would with a
  // built-in renderer.
  void OnSetMaterial(const video::SMaterial& m, const video::SMaterial& last, bool reset,
                     video::IMaterialRendererServices* s) override {
    ++sets;
    s->setBasicRenderStates(m, last, reset);
  }
  // The "byte code" is plain shader text here. Its size is the string length without the closing
  // zero, so `code` must be set before the size is asked for: strlen has no answer for null.
  const void* getVertexShaderByteCode() const override { return code; }
  u32 getVertexShaderByteCodeSize() const override { return u32(std::strlen(code)); }
  int sets = 0;
  const char* code = nullptr;
};

using Host = vp::engine_test::DriverHost;

// Shared fixture: a host with its device and back buffer, and one driver made on it. Start is
// called by each test instead of running as SetUp, so that a test can choose the back buffer's
// size.
class Driver : public ::testing::Test {
 protected:
  void Start(u32 w = 64, u32 h = 48) {
    ASSERT_TRUE(host.Make(w, h));
    driver = host.MakeDriver();
    ASSERT_TRUE(driver);
  }
  // The driver goes first, while `host` still owns the device and view that the display block only
  // points to. The display params and the level cap are global, so they are reset here or the next
  // test would inherit them.
  void TearDown() override {
    if (driver) driver->drop();
    CD3D11Driver::ClearDisplayParams();
    vp::gfx::SetMaxFeatureLevel(static_cast<D3D_FEATURE_LEVEL>(0));
  }
  // Returns one pixel as its four bytes B, G, R, A. The row length is the texture's own width, not
  // the host's: (5, 5) in a 32 wide texture starts at byte (5 * 32 + 5) * 4 = 660.
  std::vector<std::uint8_t> Pixel(ID3D11Texture2D* t, u32 x, u32 y) {
    UINT w = 0;
    const std::vector<std::uint8_t> rows = host.ReadBgra(t, &w);
    const auto* p = rows.data() + (size_t(y) * w + x) * 4;
    return std::vector<std::uint8_t>(p, p + 4);
  }
  Host host;
  CD3D11Driver* driver = nullptr;
};

// These add nothing to the fixture; they only group the tests under separate suite names.
class DriverCore : public Driver {};
class DriverState : public Driver {};
class DriverTexture : public Driver {};
class DriverBuffer : public Driver {};

// Needs no device, so it uses no fixture. The params are cleared first because they are static and
// the result must not depend on which test ran before.
TEST(DriverCoreNoBlock, NoDisplayBlockNoDriver) {
  CD3D11Driver::ClearDisplayParams();
  SIrrlichtCreationParameters p;
  EXPECT_EQ(video::createDirectX11Driver(p, nullptr), nullptr);
}

TEST_F(DriverCore, DisplayBlockStoredThenAppliedAtOnce) {
  Start(64, 48);
  EXPECT_EQ(driver->getScreenSize(), core::dimension2d<u32>(64, 48));
  Host other;
  ASSERT_TRUE(other.Make(32, 16));
  other.block.d3dDevice = host.device.Get();
  other.block.d3dContext = host.context.Get();
  // A view of the first device at another size replaces views and size at once.
  vp::ComPtr<ID3D11Texture2D> b2;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = 32;
  d.Height = 16;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_RENDER_TARGET;
  host.device->CreateTexture2D(&d, nullptr, b2.GetAddressOf());
  vp::ComPtr<ID3D11RenderTargetView> v2;
  host.device->CreateRenderTargetView(b2.Get(), nullptr, v2.GetAddressOf());
  // Starts from the block in use, so device, context and feature level stay the same and only the
  // size and the view change.
  Quenda::EngineDisplayBlock next = host.block;
  next.width = 32;
  next.height = 16;
  next.renderTargetView = v2.Get();
  // The call is static, yet the driver that already exists must report the new size straight away,
  // before its next scene begins.
  CD3D11Driver::SetDisplayParams(next);
  EXPECT_EQ(driver->getScreenSize(), core::dimension2d<u32>(32, 16));
  driver->beginScene(true, false, video::SColor(0xFF336699));
  // The clear must land in the new view's texture. The colour is ARGB and the bytes are BGRA, so
  // 0xFF336699 reads back as 99 66 33 FF.
  EXPECT_EQ(Pixel(b2.Get(), 5, 5), (std::vector<std::uint8_t>{0x99, 0x66, 0x33, 0xFF}));
}

// A frame the engine leaves out (a tick in a picture slot drawn already)
// writes nothing into the back buffer: its present shows the same picture, so
// the swap chain neither copies nor mirrors it and wakes no watcher; the next
// drawn frame is shown and mirrored again.
TEST_F(DriverCore, PresentOfAnUntouchedBackBufferIsNoNewPicture) {
  // Only the host's device and context are used below; the frames are drawn by clearing the view
  // directly, which leaves the driver out of the picture count.
  Start();
  vp::ComPtr<IDXGIFactory2> factory;
  ASSERT_EQ(CreateDXGIFactory1(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = 16;
  sd.Height = 8;
  sd.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sd.SampleDesc.Count = 1;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 2;
  sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  vp::ComPtr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForComposition(host.device.Get(), &sd, nullptr, chain.GetAddressOf()), S_OK);
  vp::ComPtr<ID3D11Texture2D> back;
  // With Direct3D 11, buffer 0 stands for the current back buffer after each present too, so this
  // one view serves all the steps.
  ASSERT_EQ(chain->GetBuffer(0, IidOf<ID3D11Texture2D>(), reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(host.device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()), S_OK);
  int wakes = 0;
  // The callback holds `wakes` by reference, so it has to be taken off again before this test's
  // locals go away.
  vp::gfx::WatchPanel(chain.Get(), [&] { ++wakes; });
  // Gives the blue byte of the first pixel, or -1 when the picture is not the full 16 x 8 x 4 =
  // 512 bytes, which no expected value can match.
  auto shownBlue = [&] {
    vp::gfx::PanelPixels px;
    EXPECT_TRUE(vp::gfx::TakePanelPixels(chain.Get(), 0, &px));
    return px.bgra.size() == 16u * 8 * 4 ? int(px.bgra[0]) : -1;
  };
  const float blue[4] = {0, 0, 1, 1}, dark[4] = {0, 0, 0.25f, 1};
  // steps: clear colour (none: the frame was left out), wakes and mirrored frames after its present
  struct Step {
    const float* colour;
    int wakes;
    // The expected value follows the number of the present that last brought a new picture: 1
    // after the first, still 1 after two untouched ones, then 4, because the dark frame is the
    // fourth present.
    std::uint64_t mirrored;
  } steps[] = {{blue, 1, 1}, {nullptr, 1, 1}, {nullptr, 1, 1}, {dark, 2, 4}, {nullptr, 2, 4}};
  for (const Step& st : steps) {
    // This clear is the only write to the back buffer in a step. Without it the present must leave
    // both the wake count and the mirrored value as they were.
    if (st.colour) host.context->ClearRenderTargetView(rtv.Get(), st.colour);
    ASSERT_EQ(chain->Present(0, 0), S_OK);
    EXPECT_EQ(wakes, st.wakes);
    EXPECT_EQ(vp::gfx::PanelPixelsPresented(chain.Get()), st.mirrored);
  }
  // 0.25 * 255 = 63.75, which is stored as 64. The last step drew nothing, so the picture must
  // still be that of the step before it.
  EXPECT_EQ(shownBlue(), 64);  // the dark frame (a quarter of full blue) is the one shown
  vp::gfx::WatchPanel(chain.Get(), nullptr);
}

TEST_F(DriverCore, ClearAndEndSceneWithoutPresent) {
  Start();
  ASSERT_TRUE(driver->beginScene(true, true, video::SColor(0xFF336699)));
  auto p = Pixel(host.back.Get(), 3, 3);
  // Bytes come as B, G, R, A, so red is p[2]: 0x33 / 255 = 0.2, green 0x66 / 255 = 0.4 and blue
  // 0x99 / 255 = 0.6.
  EXPECT_NEAR(p[2] / 255.0, 0.2, 1e-3);
  EXPECT_NEAR(p[1] / 255.0, 0.4, 1e-3);
  EXPECT_NEAR(p[0] / 255.0, 0.6, 1e-3);
  EXPECT_NEAR(p[3] / 255.0, 1.0, 1e-3);
  EXPECT_TRUE(driver->endScene());
  EXPECT_STREQ(driver->getName(), L"Direct3D 11.0");
  EXPECT_TRUE(driver->getTextureCreationFlag(video::ETCF_NO_GAMMA_CORRECTION));
  EXPECT_FALSE(driver->getTextureCreationFlag(video::ETCF_CREATE_MIP_MAPS));
  EXPECT_FALSE(driver->writeImageToFile(nullptr, "x.png"));
  // Once the mip map feature is disabled, asking for the creation flag has no effect: it is set to
  // true on the next line and must still read false.
  driver->disableFeature(video::EVDF_MIP_MAP, true);
  driver->setTextureCreationFlag(video::ETCF_CREATE_MIP_MAPS, true);
  EXPECT_FALSE(driver->getTextureCreationFlag(video::ETCF_CREATE_MIP_MAPS));
}

// Each row caps the device one level higher. Feature 36 appears at 10.0, 41 at 10.1 and 46 at
// 11.0, and a feature once gained stays at the higher levels.
TEST(DriverCoreLevels, FeaturesAndLargestTexturePerLevel) {
  struct Case {
    D3D_FEATURE_LEVEL cap;
    u32 max;
    bool f36, f41, f46;
  } cases[] = {{D3D_FEATURE_LEVEL_9_3, 4096, false, false, false},
               {D3D_FEATURE_LEVEL_10_0, 8192, true, false, false},
               {D3D_FEATURE_LEVEL_10_1, 8192, true, true, false},
               {D3D_FEATURE_LEVEL_11_0, 16384, true, true, true}};
  for (const Case& c : cases) {
    // The cap has to be in place before Make, since the device takes its level when it is created
    // and the block passes that level on to the driver.
    vp::gfx::SetMaxFeatureLevel(c.cap);
    Host h;
    ASSERT_TRUE(h.Make(16, 16));
    CD3D11Driver::SetDisplayParams(h.block);
    SIrrlichtCreationParameters p;
    auto* d = static_cast<CD3D11Driver*>(video::createDirectX11Driver(p, nullptr));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getMaxTextureSize(), core::dimension2du(c.max, c.max));
    EXPECT_EQ(d->queryFeature(video::E_VIDEO_DRIVER_FEATURE(36)), c.f36);
    EXPECT_EQ(d->queryFeature(video::E_VIDEO_DRIVER_FEATURE(41)), c.f41);
    EXPECT_EQ(d->queryFeature(video::E_VIDEO_DRIVER_FEATURE(46)), c.f46);
    EXPECT_FALSE(d->queryFeature(video::E_VIDEO_DRIVER_FEATURE(52)));  // switched off at start
    EXPECT_TRUE(d->queryFeature(video::EVDF_RENDER_TO_TARGET));
    // Driver and params go within the loop, before `h` is destroyed: the block holds bare pointers
    // to that host's device, context and view.
    d->drop();
    CD3D11Driver::ClearDisplayParams();
  }
  vp::gfx::SetMaxFeatureLevel(static_cast<D3D_FEATURE_LEVEL>(0));
}

TEST_F(DriverState, MaterialFieldsToDescriptions) {
  Start();
  video::SMaterial m;
  m.setTexture(0, driver->nullTexture());
  // Indexed by ZBuffer. 0 turns the depth test off, so its function does not matter; 8 keeps the
  // test on with NEVER, which lets no pixel through.
  const D3D11_COMPARISON_FUNC funcs[9] = {D3D11_COMPARISON_NEVER,     D3D11_COMPARISON_LESS_EQUAL,
                                          D3D11_COMPARISON_EQUAL,     D3D11_COMPARISON_LESS,
                                          D3D11_COMPARISON_NOT_EQUAL, D3D11_COMPARISON_GREATER_EQUAL,
                                          D3D11_COMPARISON_GREATER,   D3D11_COMPARISON_ALWAYS,
                                          D3D11_COMPARISON_NEVER};
  for (u8 z = 0; z <= 8; ++z) {
    m.ZBuffer = z;
    driver->setBasicRenderStates(m, m, false);
    // The same material is passed as the new and the last one, so the description must be filled
    // from the fields themselves and not only where the two differ.
    EXPECT_EQ(driver->depthStencilDesc.DepthFunc, funcs[z]) << int(z);
    EXPECT_EQ(driver->depthStencilDesc.DepthEnable, z != 0) << int(z);
  }
  m.ZBuffer = 1;
  m.ZWriteEnable = false;  // transparent: no depth test at all
  driver->setBasicRenderStates(m, m, false);
  EXPECT_EQ(driver->depthStencilDesc.DepthEnable, 0);
  EXPECT_EQ(driver->depthStencilDesc.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO);
  const D3D11_TEXTURE_ADDRESS_MODE wraps[8] = {
      D3D11_TEXTURE_ADDRESS_WRAP,   D3D11_TEXTURE_ADDRESS_CLAMP,       D3D11_TEXTURE_ADDRESS_CLAMP,
      D3D11_TEXTURE_ADDRESS_BORDER, D3D11_TEXTURE_ADDRESS_MIRROR,      D3D11_TEXTURE_ADDRESS_MIRROR_ONCE,
      D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE};
  // V runs through the codes backwards while U runs forwards. The two expected modes differ at
  // every step, for example WRAP against MIRROR_ONCE at 0, so mixing up the axes would fail.
  for (u8 w = 0; w < 8; ++w) {
    m.TextureLayer[0].TextureWrapU = w;
    m.TextureLayer[0].TextureWrapV = 7 - w;
    driver->setBasicRenderStates(m, m, false);
    EXPECT_EQ(driver->samplerDescs[0].AddressU, wraps[w]);
    EXPECT_EQ(driver->samplerDescs[0].AddressV, wraps[7 - w]);
  }
  // The bias is counted in eighths of a mip level: 8 must come out as 1.0, whichever filter is
  // chosen.
  m.TextureLayer[0].LODBias = 8;
  // Each row adds one setting to the row before. An anisotropic value above zero wins over the
  // bilinear and trilinear flags, which are still set in the last row.
  struct F {
    bool bi, tri;
    u8 aniso;
    D3D11_FILTER want;
  } filters[] = {{false, false, 0, D3D11_FILTER_MIN_MAG_MIP_POINT},
                 {true, false, 0, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT},
                 {true, true, 0, D3D11_FILTER_MIN_MAG_MIP_LINEAR},
                 {true, true, 4, D3D11_FILTER_ANISOTROPIC}};
  for (const F& f : filters) {
    m.TextureLayer[0].BilinearFilter = f.bi;
    m.TextureLayer[0].TrilinearFilter = f.tri;
    m.TextureLayer[0].AnisotropicFilter = f.aniso;
    driver->setBasicRenderStates(m, m, false);
    EXPECT_EQ(driver->samplerDescs[0].Filter, f.want);
    EXPECT_FLOAT_EQ(driver->samplerDescs[0].MipLODBias, 1.0f);
  }
  // The mask is translated into Direct3D's own bits, red 1 and alpha 8, so the expected write mask
  // is 9 with green and blue left out.
  m.ColorMask = video::ECP_ALPHA | video::ECP_RED;
  m.BackfaceCulling = false;
  m.FrontfaceCulling = true;
  driver->setBasicRenderStates(m, m, false);
  EXPECT_EQ(driver->blendDesc.RenderTarget[0].RenderTargetWriteMask,
            D3D11_COLOR_WRITE_ENABLE_ALPHA | D3D11_COLOR_WRITE_ENABLE_RED);
  EXPECT_EQ(driver->rasterizerDesc.CullMode, D3D11_CULL_FRONT);
  m.FrontfaceCulling = false;
  driver->setBasicRenderStates(m, m, false);
  EXPECT_EQ(driver->rasterizerDesc.CullMode, D3D11_CULL_NONE);
}

TEST_F(DriverState, AppliedOnceAndCachesShareObjects) {
  Start();
  auto* rec = new RecordingRenderer();
  s32 id = driver->addMaterialRenderer(rec, "recording");
  // Gives up only the test's own reference. The driver keeps the renderer alive, which is why
  // `rec->sets` can still be read below.
  rec->drop();
  EXPECT_EQ(driver->findMaterialRenderer("recording"), id);
  EXPECT_EQ(driver->getMaterialRendererCount(), 32u);  // 31 built in, then ours
  video::SMaterial m;
  m.MaterialType = video::E_MATERIAL_TYPE(id);
  driver->setMaterial(m);
  driver->applyMaterial3D(0);
  // Setting an equal material again must not reach the renderer: the count stays at 1 after the
  // second apply.
  driver->setMaterial(m);
  driver->applyMaterial3D(0);
  EXPECT_EQ(rec->sets, 1);
  // Makes the driver forget what it applied last, so the same material now counts as new and the
  // renderer is called a second time.
  driver->resetMaterialState();
  driver->setMaterial(m);
  driver->applyMaterial3D(0);
  EXPECT_EQ(rec->sets, 2);

  ID3D11BlendState* a = driver->getBlendState();
  // Taken after getBlendState, so the object for the current description is already counted.
  size_t before = driver->blendCacheSize();
  driver->setBasicRenderStates(m, m, false);
  EXPECT_EQ(driver->getBlendState(), a);
  EXPECT_EQ(driver->blendCacheSize(), before);
  // Changes one field of the description by hand. The next lookup must find no match and add
  // exactly one object; this relies on blending having been off until here.
  driver->blendDesc.RenderTarget[0].BlendEnable = 1;
  EXPECT_NE(driver->getBlendState(), a);
  EXPECT_EQ(driver->blendCacheSize(), before + 1);
}

TEST_F(DriverTexture, TargetsViewportAndBlendCodes) {
  Start(1280, 720);
  video::ITexture* rt = driver->addRenderTargetTexture(core::dimension2d<u32>(32, 32), "rt", video::ECF_UNKNOWN, 1, 0, 1);
  video::ITexture* small = driver->addRenderTargetTexture(core::dimension2d<u32>(16, 16), "rt2", video::ECF_UNKNOWN, 1, 0, 1);
  video::IImage* img = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(4, 4));
  video::ITexture* plain = driver->addTexture("plain", img);
  img->drop();
  ASSERT_TRUE(rt && small && plain);
  EXPECT_EQ(static_cast<video::CD3D11Texture*>(static_cast<video::ITextureExt*>(rt))->getDxgiFormat(),
            DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_TRUE(driver->setRenderTarget(rt, true, true, video::SColor(0)));
  // A texture not made as a render target is refused, and the refusal must leave the earlier
  // target and its size in force.
  EXPECT_FALSE(driver->setRenderTarget(plain, true, true, video::SColor(0)));
  EXPECT_EQ(driver->getCurrentRenderTargetTexture(), rt);
  EXPECT_EQ(driver->getCurrentRenderTargetSize(), core::dimension2d<u32>(32, 32));

  core::array<video::IRenderTarget> mrt;
  // Runs all eleven source factor codes through the first target. The second target is 16 x 16
  // against 32 x 32: the call still succeeds, but that slot gets a write mask of 0.
  for (u32 f = 0; f <= 10; ++f) {
    mrt.clear();
    mrt.push_back(video::IRenderTarget(rt, video::ECP_ALL, video::E_BLEND_FACTOR(f), video::EBF_ONE, video::EBO_ADD));
    mrt.push_back(video::IRenderTarget(small));
    ASSERT_TRUE(driver->setRenderTarget(mrt, false, false));
    const D3D11_BLEND want[11] = {D3D11_BLEND_ZERO,          D3D11_BLEND_ONE,           D3D11_BLEND_DEST_COLOR,
                                  D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_COLOR,     D3D11_BLEND_INV_SRC_COLOR,
                                  D3D11_BLEND_SRC_ALPHA,      D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_ALPHA,
                                  D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA_SAT};
    EXPECT_EQ(driver->blendDesc.RenderTarget[0].SrcBlend, want[f]);
    EXPECT_EQ(driver->blendDesc.RenderTarget[0].BlendEnable, 1);
    EXPECT_EQ(driver->blendDesc.RenderTarget[1].RenderTargetWriteMask, 0);  // stopped at the other size
  }
  mrt.clear();
  mrt.push_back(video::IRenderTarget(plain));
  EXPECT_FALSE(driver->setRenderTarget(mrt, false, false));

  // The cast picks the overload that takes a texture. Null means the back buffer, so the viewport
  // on the next line is clipped to 1280 x 720 and not to the last target.
  driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);
  driver->setViewPort(core::rect<s32>(-10, -10, 5000, 5000));
  EXPECT_EQ(driver->getViewPort(), core::rect<s32>(0, 0, 1280, 720));
  // A render target's clone is one again.
  video::ITexture* copy = static_cast<video::ITextureExt*>(rt)->clone("rt-copy");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->isRenderTarget());
}

TEST_F(DriverTexture, MipsLocksAndScreenshot) {
  Start();
  video::IImage* img = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(300, 200));
  img->fill(video::SColor(255, 10, 20, 30));
  auto* plain = static_cast<video::CD3D11Texture*>(static_cast<video::ITextureExt*>(driver->addTexture("a", img)));
  EXPECT_EQ(plain->getMipLevels(), 1u);
  EXPECT_EQ(plain->getDxgiFormat(), DXGI_FORMAT_B8G8R8A8_UNORM);
  driver->setTextureCreationFlag(video::ETCF_CREATE_MIP_MAPS, true);
  auto* mipped = static_cast<video::CD3D11Texture*>(static_cast<video::ITextureExt*>(driver->addTexture("b", img)));
  // The larger side decides: 300, 150, 75, 37, 18, 9, 4, 2, 1 makes nine levels, with the shorter
  // side held at 1 once it gets there.
  EXPECT_EQ(mipped->getMipLevels(), 9u);  // 300 x 200 down to 1 x 1
  driver->setTextureCreationFlag(video::ETCF_CREATE_MIP_MAPS, false);
  img->drop();

  auto* p = static_cast<std::uint8_t*>(plain->lock(video::ETLM_READ_ONLY));
  ASSERT_TRUE(p);
  EXPECT_EQ(p[2], 10);
  // This write goes to the memory the read-only lock handed out and must be lost at unlock: the
  // next lock still finds the red value 10 from the fill.
  p[2] = 99;
  plain->unlock();
  p = static_cast<std::uint8_t*>(plain->lock(video::ETLM_READ_WRITE));
  EXPECT_EQ(p[2], 10);  // the read-only lock left the texture
  p[2] = 77;
  plain->unlock();
  CapturedImage cap;
  ASSERT_EQ(plain->CaptureBgra(cap), S_OK);
  EXPECT_EQ(cap.bgra[2], 77);  // the read-write lock wrote back

  auto* rt = static_cast<video::CD3D11Texture*>(static_cast<video::ITextureExt*>(
      driver->addRenderTargetTexture(core::dimension2d<u32>(8, 8), "rt", video::ECF_UNKNOWN, 1, 0, 1)));
  // A lock before the clear gives the texture a chance to keep a copy of the old content. The lock
  // after the clear must then return the new blue value 3, not that copy.
  rt->lock(video::ETLM_READ_ONLY);
  rt->unlock();
  rt->clear(video::SColor(255, 1, 2, 3));
  p = static_cast<std::uint8_t*>(rt->lock(video::ETLM_READ_ONLY));
  EXPECT_EQ(p[0], 3);  // a lock after a clear sees it
  rt->unlock();

  driver->beginScene(true, false, video::SColor(128, 200, 100, 50));
  video::IImage* shot = driver->createScreenShot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->getDimension(), core::dimension2d<u32>(64, 48));
  // The scene was cleared with alpha 128, but a screenshot is opaque: alpha reads 255 while the
  // colour channels come through unchanged.
  EXPECT_EQ(shot->getPixel(10, 10).getAlpha(), 255u);
  EXPECT_EQ(shot->getPixel(10, 10).getRed(), 200u);
  shot->drop();

  // Texture array slices of other sizes are scaled; a missing one stays clear.
  video::IImage* a = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(8, 8));
  video::IImage* b = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(64, 2));
  a->fill(video::SColor(255, 255, 0, 0));
  b->fill(video::SColor(255, 0, 255, 0));
  video::IImage* images[3] = {a, b, nullptr};
  ID3D11Texture2D* arr = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  // On success the array and its view come back with references the caller owns, hence the two
  // releases below.
  EXPECT_TRUE(driver->createTextureArray(images, 3, 0, 0, false, &arr, &view));
  a->drop();
  b->drop();
  if (view) view->Release();
  if (arr) arr->Release();
}

TEST_F(DriverBuffer, PitchesLocksCopiesAndLayouts) {
  Start();
  // A position, a normal, a colour and one texture coordinate take 12 + 12 + 4 + 8 = 36 bytes. A
  // second coordinate adds 8, and tangent and binormal add 24 to the 36.
  EXPECT_EQ(driver->getVertexDeclaration(0)->getPitch(), 36u);
  EXPECT_EQ(driver->getVertexDeclaration(1)->getPitch(), 44u);
  EXPECT_EQ(driver->getVertexDeclaration(2)->getPitch(), 60u);
  s32 id = driver->addVertexDeclaration({{0, 3, 0, 0, 0, false}, {3, 15, 0, 0, 0, false}});
  // Declarations 0 to 2 are built in, so the first one added gets 3.
  EXPECT_EQ(id, 3);
  EXPECT_EQ(driver->getVertexDeclaration(3)->getPitch(), 20u);

  // Whether lock gives a pointer, by access and kind of lock: access 0 can only be locked for
  // writing, 1 and 2 not at all, 3 both ways.
  struct Lock {
    u32 access;
    bool readOnly, gives;
  } locks[] = {{0, true, false}, {0, false, true}, {1, true, false}, {1, false, false},
               {2, true, false}, {2, false, false}, {3, true, true},  {3, false, true}};
  std::vector<std::uint8_t> init(64, 7);
  for (const Lock& l : locks) {
    // Staging buffers bind nothing (type 7), as Direct3D requires.
    video::IHardwareBuffer* b = driver->createBuffer(l.access == 3 ? 7 : 1, l.access, 64, 0, init.data());
    void* p = b->lock(l.readOnly);
    EXPECT_EQ(p != nullptr, l.gives) << l.access << " " << l.readOnly;
    if (p) b->unlock();
    b->drop();
  }
  // A buffer of zero bytes is refused by throwing an int, not by returning null.
  EXPECT_THROW(driver->createBuffer(1, 0, 0, 0, nullptr), int);

  std::vector<std::uint8_t> src(64);
  for (int i = 0; i < 64; ++i) src[i] = std::uint8_t(i);
  video::IHardwareBuffer* from = driver->createBuffer(1, 1, 64, 0, src.data());
  // The copies go into access 3 buffers because the source, with access 1, cannot be locked and
  // read directly.
  video::IHardwareBuffer* whole = driver->createBuffer(7, 3, 64, 0, nullptr);
  video::IHardwareBuffer* part = driver->createBuffer(7, 3, 64, 0, nullptr);
  whole->copyFrom(from, 0, 0, 64);
  // Copies 8 bytes from offset 16 of the source to offset 0 here, so bytes 16 to 23 land in 0 to
  // 7. Byte 8 lies past the copy and must still be zero.
  part->copyFrom(from, 16, 0, 8);
  auto* w = static_cast<std::uint8_t*>(whole->lock(true));
  EXPECT_EQ(w[63], 63);
  whole->unlock();
  auto* q = static_cast<std::uint8_t*>(part->lock(true));
  EXPECT_EQ(q[0], 16);
  EXPECT_EQ(q[7], 23);
  EXPECT_EQ(q[8], 0);
  part->unlock();
  from->drop();
  whole->drop();
  part->drop();

  video::IHardwareBuffer* floats = driver->createBuffer(4, 1, 16, 0, src.data());
  // A buffer of type 4 must come with a view through which shaders can read it.
  EXPECT_TRUE(static_cast<video::CD3D11HardwareBuffer*>(floats)->getShaderResourceView());
  floats->drop();

  // Two renderers with their own vertex programs get two layouts.
  const char* vs1 = "#version 450 core\nlayout(location=0) in vec3 POSITION;\nvoid main(){gl_Position=vec4(POSITION,1);}";
  const char* vs2 = "#version 450 core\nlayout(location=0) in vec3 POSITION;\nvoid main(){gl_Position=vec4(POSITION*2.0,1);}";
  RecordingRenderer r1, r2;
  // The programs must be set before a layout is asked for, since Direct3D checks an input layout
  // against the vertex shader's inputs.
  r1.code = vs1;
  r2.code = vs2;
  video::CD3D11VertexDeclaration* decl = driver->getVertexDeclaration(0);
  EXPECT_TRUE(decl->getInputLayout(&r1));
  EXPECT_TRUE(decl->getInputLayout(&r2));
  EXPECT_EQ(decl->getInputLayout(&r1), decl->getInputLayout(&r1));
  // Four calls have been made, three of them for r1, yet only two layouts exist: a repeated
  // request returns the stored one.
  EXPECT_EQ(decl->getLayoutCount(), 2u);
}

}  // namespace
