// A drawing canvas on the engine's video driver (EGL surfaceless) with a scene
// manager, so its scene nodes exist; the screen is 800 x 600.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "canvas/pintle.h"
#include "engine/engine.h"
#include "engine/runtime/irr_factories.h"
#include "platform/gfx/gfx.h"
#include "services/package.h"

class PintleFixture : public ::testing::Test {
 protected:
  static constexpr irr::u32 kScreenW = 800, kScreenH = 600;
  void SetUp() override {
    using namespace irr;
    CanvasEffect::ResetTechniques();
    PinchTrend() = PintlePinchTrend{};
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                device.GetAddressOf(), &level, context.GetAddressOf()),
              S_OK);
    D3D11_TEXTURE2D_DESC d{};
    d.Width = kScreenW;
    d.Height = kScreenH;
    d.MipLevels = d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, back.GetAddressOf()), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()), S_OK);
    Quenda::EngineDisplayBlock block;
    block.width = block.screenWidth = int(kScreenW);
    block.height = block.screenHeight = int(kScreenH);
    block.featureLevel = level;
    block.d3dDevice = device.Get();
    block.d3dContext = context.Get();
    block.renderTargetView = rtv.Get();
    video::CD3D11Driver::SetDisplayParams(block);
    SIrrlichtCreationParameters p;
    p.WindowSize = core::dimension2d<u32>(kScreenW, kScreenH);
    fs = io::createFileSystem();
#ifdef VP_CANVAS_ASSETS
    // The pens and meshes come from the package folder.
    ::setenv("VORELPLAYER_ASSETS", VP_CANVAS_ASSETS, 0);
    fs->changeWorkingDirectoryTo(Quenda::PackageFolder().c_str());
#endif
    driver = static_cast<video::CD3D11Driver*>(video::createDirectX11Driver(p, fs));
    ASSERT_TRUE(driver);
    scene = scene::createSceneManager(driver, fs, nullptr, nullptr);
    record.toolLayout = 0;
    record.viewWidth = kScreenW;
    record.viewHeight = kScreenH;
  }
  void TearDown() override {
    canvas.reset();
    if (scene) scene->drop();
    if (driver) driver->drop();
    if (fs) fs->drop();
    irr::video::CD3D11Driver::ClearDisplayParams();
  }
  Pintle& Make() {
    canvas.reset();
    canvas = std::make_unique<Pintle>(record, driver, fs, scene);
    canvas->screenWidth = kScreenW;
    canvas->screenHeight = kScreenH;
    return *canvas;
  }

  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  vp::ComPtr<ID3D11Texture2D> back;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  D3D_FEATURE_LEVEL level{};
  irr::io::IFileSystem* fs = nullptr;
  irr::video::CD3D11Driver* driver = nullptr;
  irr::scene::ISceneManager* scene = nullptr;
  PintleInitRecord record;
  std::unique_ptr<Pintle> canvas;
};
