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
#include "tests/engine/driver_host.h"

class PintleFixture : public ::testing::Test {
 protected:
  static constexpr irr::u32 kScreenW = 800, kScreenH = 600;
  void SetUp() override {
    using namespace irr;
    CanvasEffect::ResetTechniques();
    PinchTrend() = PintlePinchTrend{};
    ASSERT_TRUE(host.Make(kScreenW, kScreenH));
    fs = io::createFileSystem();
#ifdef VP_CANVAS_ASSETS
    // The pens and meshes come from the package folder.
    ::setenv("VORELPLAYER_ASSETS", VP_CANVAS_ASSETS, 0);
    fs->changeWorkingDirectoryTo(Quenda::PackageFolder().c_str());
#endif
    driver = host.MakeDriver(fs);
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

  vp::engine_test::DriverHost host;
  irr::io::IFileSystem* fs = nullptr;
  irr::video::CD3D11Driver* driver = nullptr;
  irr::scene::ISceneManager* scene = nullptr;
  PintleInitRecord record;
  std::unique_ptr<Pintle> canvas;
};
