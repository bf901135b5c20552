// The art canvas on a real engine driver, as the art-font tests and benchmark
// use it: a headless device with a w x h back buffer, the engine's file system
// rooted at the package folder as the device makes it, the video driver on
// them, and the process's art-canvas resources made for that driver.
#pragma once
#include "artfont/art_canvas.h"
#include "engine/engine.h"
#include "engine/runtime/engine_file_system.h"
#include "engine/runtime/irr_factories.h"
#include "services/package.h"
#include "tests/engine/driver_host.h"

namespace vp::artfont_test {

struct ArtCanvasHost {
  vp::engine_test::DriverHost gpu;
  irr::io::IFileSystem* fs = nullptr;
  irr::video::IVideoDriver* driver = nullptr;

  ArtCanvasHost() = default;
  ArtCanvasHost(const ArtCanvasHost&) = delete;
  ArtCanvasHost& operator=(const ArtCanvasHost&) = delete;
  ~ArtCanvasHost() { ReleaseArtCanvas(); }

  // False when there is no graphics device or driver.
  bool MakeArtCanvas(irr::u32 w, irr::u32 h) {
    if (!gpu.Make(w, h)) return false;
    irr::io::IFileSystem* inner = irr::io::createFileSystem();
    fs = new irr::io::CEngineFileSystem(inner, irr::io::path(Quenda::PackageFolder().c_str()));
    inner->drop();
    driver = gpu.MakeDriver(fs);
    if (!driver) return false;
    InitArtCanvas(nullptr, nullptr, nullptr, driver, fs);
    return true;
  }

  // The art canvas's process resources let go (the factory stays), then the
  // driver and the file system.
  void ReleaseArtCanvas() {
    ArtCanvasGlobals::context = nullptr;
    ArtCanvasGlobals::d2dDevice = nullptr;
    ArtCanvasGlobals::driver = nullptr;
    ArtCanvasGlobals::fileSystem = nullptr;
    if (driver) driver->drop();
    driver = nullptr;
    if (fs) fs->drop();
    fs = nullptr;
    irr::video::CD3D11Driver::ClearDisplayParams();
  }
};

}  // namespace vp::artfont_test
