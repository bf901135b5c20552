// driver-probe: makes the engine's video driver on a display block as the
// render host does, draws one frame (clear, a render target and an image
// texture copied onto the back buffer, a lit textured cube of the scene
// library's geometry, 3D lines and 2D drawing through the techniques) and
// writes the driver's screenshot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"
#include "tools/common/engine_driver.h"

#if VP_PROBE_WINDOW
#include "tools/common/panel_window.h"
#endif

// The scene library's exported factories (not in its public headers).
namespace irr::io {
// Runs one straight pass from arguments to picture: the options give size, clear colour and output
// path, an EngineHost supplies device and back buffer, and a fixed frame is drawn between
// beginScene and endScene through copies, lit meshes, lines and 2D calls. The driver's screenshot
// of it goes to the PNG, and facts about the driver go to stdout. Order matters: the optional
// window opens before the host makes its device, and the screenshot is taken before the window
// loop clears the buffer again. Bad arguments end with 2, failures at run time with 1.
IFileSystem* createFileSystem();
}
namespace irr::scene {
// Declared here by hand, so the parameter types have to stay the same as in the library's
// definition or the link fails. main passes null for the cursor and the GUI.
ISceneManager* createSceneManager(video::IVideoDriver* driver, io::IFileSystem* fs, gui::ICursorControl* cursor,
                                  gui::IGUIEnvironment* gui);
}

using namespace irr;

namespace {

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: driver-probe [--size WxH] [--clear AARRGGBB] --out FILE.png [--window]\n"
               "  Makes the engine's video driver on a headless device, clears the frame,\n"
               "  draws a render target and a texture into it, a lit textured cube, 3D lines,\n"
               "  a 2D gradient, 2D images and lines, and writes the screenshot.\n"
               "  --window  also shows the frames in a window (a display, Xvfb or\n"
               "            SDL_VIDEODRIVER=offscreen)\n"
               "  VP_GFX_FEATURE_LEVEL=9.1|9.3|10.0|10.1|11.0 caps the device's level.\n");
}

// Values without a case of their own, 11_0 among them, come out as "11.0".
const char* LevelText(u32 level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return "9.1";
    case D3D_FEATURE_LEVEL_9_2: return "9.2";
    case D3D_FEATURE_LEVEL_9_3: return "9.3";
    case D3D_FEATURE_LEVEL_10_0: return "10.0";
    case D3D_FEATURE_LEVEL_10_1: return "10.1";
    default: return "11.0";
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 320, height = 180;
  // The value is packed as AARRGGBB: alpha FF, red 33, green 66, blue 99, an opaque blue.
  std::uint32_t clear = 0xFF336699;
  std::string out;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--size" && i + 1 < argc) {
      // Both numbers must be read and lie in 1-8192. A --size that is the last argument fails the
      // i + 1 test and ends in the unknown-argument branch instead.
      if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2 || !width || !height || width > 8192 ||
          height > 8192) {
        std::fprintf(stderr, "driver-probe: --size wants WxH (1-8192), not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--clear" && i + 1 < argc) {
      char* end = nullptr;
      clear = std::uint32_t(std::strtoul(argv[++i], &end, 16));
      // A character left over at end means the text was not hexadecimal throughout. The length
      // test makes the alpha mandatory: "336699" parses but is turned down.
      if (!end || *end || std::strlen(argv[i]) != 8) {
        std::fprintf(stderr, "driver-probe: --clear wants AARRGGBB in hexadecimal, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--window") {
      window = true;
    } else {
      std::fprintf(stderr, "driver-probe: unknown argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (out.empty()) {
    Usage(stderr);
    return 2;
  }
  {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(out).parent_path();
    // Checked before a device is made, so a mistyped folder fails early. A bare file name has an
    // empty parent and skips the test; the error_code overload reports a failed lookup as "not a
    // folder" instead of throwing.
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
      std::fprintf(stderr, "driver-probe: %s: the folder %s was not found\n", out.c_str(), dir.c_str());
      return 1;
    }
  }

#if VP_PROBE_WINDOW
  // The window and its compositor come first: devices made afterwards stay on
  // the headless context, and the panel's frames are copied into the window.
  vp::tool::PanelWindow win;
  if (window) {
    std::string error;
    if (!win.Open("VorelPlayer driver probe", int(width), int(height), &error)) {
      std::fprintf(stderr, "driver-probe: %s\n", error.c_str());
      return 1;
    }
  }
#else
  if (window) {
    std::fprintf(stderr, "driver-probe: this build has no window support\n");
    return 1;
  }
#endif

  // The host's side: device, context, the panel's swap chain, its views and
  // the depth buffer, then the driver on the display block.
  vp::tool::EngineHost host;
  std::string error;
  video::IVideoDriver* driver = nullptr;
  // The || makes the driver only after the panel succeeded, and both steps put their reason in the
  // same error string.
  if (!host.MakePanel(width, height, vp::tool::HostLevels::kAny, true, &error) ||
      !(driver = vp::tool::MakeDriver(host, nullptr, &error))) {
    std::fprintf(stderr, "driver-probe: %s\n", error.c_str());
    return 1;
  }
  // The concrete type is needed for featureLevel, addRenderTargetTexture and the texture wrapped
  // around the back buffer below.
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  std::printf("driver: %ls\n", driver->getName());
  std::printf("feature level: %s\n", LevelText(d3d->featureLevel()));
  core::dimension2du max = driver->getMaxTextureSize();
  std::printf("max texture: %u x %u\n", max.Width, max.Height);
  std::string features;
  // One character per feature, so the position in the string is the feature's enum value.
  for (u32 f = 0; f < video::kFeatureCount; ++f)
    features += driver->queryFeature(static_cast<video::E_VIDEO_DRIVER_FEATURE>(f)) ? '1' : '0';
  std::printf("features: %s\n", features.c_str());

  // One frame: clear, a render target cleared on its own, and a checker image
  // texture, both copied onto the back buffer through a wrapped texture.
  driver->beginScene(true, true, video::SColor(clear));
  // A third of the shorter edge: 320x180 gives 60. The lower bound of 1 keeps a frame one or two
  // pixels high from asking for an empty texture.
  const u32 side = std::max(1u, std::min(width, height) / 3);
  video::ITexture* target = d3d->addRenderTargetTexture(core::dimension2d<u32>(side, side), "probe-rt",
                                                        video::ECF_UNKNOWN, 1, 0, 1);
  // The clear flags do the work here, as nothing is drawn into the target before the next line
  // goes back to the back buffer. That line casts nullptr to choose the texture overload.
  driver->setRenderTarget(target, true, true, video::SColor(255, 240, 200, 40));
  driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);
  video::IImage* checker = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(side, side));
  // Squares of 8 pixels: (9, 3) gives 1 + 0, odd, so white; (9, 9) gives 1 + 1, even, so red.
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x)
      checker->setPixel(x, y, ((x / 8) + (y / 8)) % 2 ? video::SColor(255, 255, 255, 255) : video::SColor(255, 200, 30, 60));
  video::ITexture* picture = driver->addTexture("probe-checker", checker);
  // createImage handed over a reference, which is given back here. The textures from the add...
  // calls belong to the driver and are not dropped by main.
  checker->drop();
  // Gives the host's back buffer the texture interface that copyRegionTo wants as destination. It
  // was made with new, so main drops it after the two copies.
  auto* wrapped = new video::CD3D11Texture(d3d, "back buffer", host.back.Get(), false);
  const core::recti all(0, 0, s32(side), s32(side));
  // At 320x180 the target lands at (20, 20) and the checker below at (240, 100), each 60 pixels
  // square and 20 from its corner's edges.
  if (target) static_cast<video::ITextureExt*>(target)->copyRegionTo(wrapped, core::position2di(s32(side / 3), s32(side / 3)), all);
  if (picture)
    static_cast<video::ITextureExt*>(picture)->copyRegionTo(wrapped, core::position2di(s32(width - side - side / 3), s32(height - side - side / 3)), all);
  wrapped->drop();

  // A lit, textured cube of the scene library's geometry, with 3D lines.
  io::IFileSystem* fs = io::createFileSystem();
  // Used for its geometry creator alone; the cube is drawn directly through the driver. Without a
  // manager cube stays null and the mesh part is skipped.
  scene::ISceneManager* smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);
  scene::IMesh* cube = smgr ? smgr->getGeometryCreator()->createCubeMesh(core::vector3df(2, 2, 2)) : nullptr;
  const f32 aspect = f32(width) / f32(height);
  core::matrix4 projection, view, world;
  projection.buildProjectionMatrixPerspectiveFovLH(core::PI / 3.0f, aspect, 0.5f, 100.0f);
  // The eye is about 5.6 units from its target, well inside the 0.5 to 100 depth range. Looking at
  // x = 0.4 puts the cube a little left of the centre.
  view.buildCameraLookAtMatrixLH(core::vector3df(3.0f, 2.6f, -4.2f), core::vector3df(0.4f, 0.0f, 0.0f),
                                 core::vector3df(0, 1, 0));
  world.setRotationDegrees(core::vector3df(0, 20, 0));
  driver->setTransform(video::ETS_PROJECTION, projection);
  driver->setTransform(video::ETS_VIEW, view);
  video::SLight light;
  // On the same side as the camera (positive x and y, negative z), so the faces in view receive
  // light.
  light.Position = core::vector3df(4, 6, -6);
  light.DiffuseColor = video::SColorf(1.0f, 0.95f, 0.85f);
  light.AmbientColor = video::SColorf(0.25f, 0.25f, 0.3f);
  driver->addDynamicLight(light);
  bool meshDrawn = false;
  if (cube) {
    // The driver's mesh manipulator on the same geometry.
    if (scene::IMeshManipulator* mm = driver->getMeshManipulator()) {
      // Sums over the mesh buffers and gives 0 for a null mesh, so a failed conversion prints as
      // 0.
      auto vertices = [](scene::IMesh* m) {
        u32 n = 0;
        for (u32 i = 0; m && i < m->getMeshBufferCount(); ++i) n += m->getMeshBuffer(i)->getVertexCount();
        return n;
      };
      // Each create... call returns a separate mesh that the loop below drops; the cube itself is
      // still needed for drawing. Unique primitives share no vertices, so 12 triangles would count
      // 36.
      scene::IMesh* welded = mm->createMeshWelded(cube);
      scene::IMesh* unique = mm->createMeshUniquePrimitives(cube);
      scene::IMesh* tangents = mm->createMeshWithTangents(cube, true, true);
      // The && chain tests for a mesh and for a first buffer before asking that buffer for its
      // vertex type.
      std::printf("mesh manipulator: cube of %d triangles, %u vertices, welded %u, unique %u, tangents %s\n",
                  mm->getPolyCount(cube), vertices(cube), vertices(welded), vertices(unique),
                  tangents && tangents->getMeshBufferCount() &&
                          tangents->getMeshBuffer(0)->getVertexType() == video::EVT_TANGENTS
                      ? "made"
                      : "missing");
      for (scene::IMesh* m : {welded, unique, tangents})
        if (m) m->drop();
    } else {
      std::printf("mesh manipulator: none\n");
    }
    video::SMaterial m;
    m.Lighting = true;
    m.AmbientColor = video::SColor(255, 255, 255, 255);
    m.setTexture(0, picture);
    driver->setTransform(video::ETS_WORLD, world);
    driver->setMaterial(m);
    for (u32 i = 0; i < cube->getMeshBufferCount(); ++i) driver->drawMeshBuffer(cube->getMeshBuffer(i));
    meshDrawn = true;
    cube->drop();
  }
  {
    video::SMaterial lines;
    lines.Lighting = false;
    // Takes back the cube's 20 degree turn, so the lines follow the world axes. Projection and
    // view stay as set above.
    driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
    driver->setMaterial(lines);
    const core::vector3df o(-1.2f, -1.0f, -1.2f);
    driver->draw3DLine(o, o + core::vector3df(3.6f, 0, 0), video::SColor(255, 255, 60, 60));
    driver->draw3DLine(o, o + core::vector3df(0, 3.2f, 0), video::SColor(255, 60, 255, 60));
    driver->draw3DLine(o, o + core::vector3df(0, 0, 3.6f), video::SColor(255, 80, 140, 255));
  }
  // 2D: a gradient (vertex colours), the checker image clipped and stretched
  // (texture x vertex colour) and a frame of lines.
  const s32 bw = s32(width), bh = s32(height), pad = std::max(2, bh / 30);
  // At 320x180 the band covers x 6 to 160 and y 152 to 174.
  const core::recti band(pad, bh - pad - bh / 8, bw / 2, bh - pad);
  driver->draw2DRectangle(band, video::SColor(255, 255, 40, 40), video::SColor(255, 40, 40, 255),
                          video::SColor(255, 255, 220, 40), video::SColor(255, 40, 220, 120));
  if (picture) {
    // With side 60 the clip runs from 6 to 36, so just the upper left quarter of the checker
    // appears, over part of the render target copied earlier.
    const core::recti clip(pad, pad, pad + s32(side) / 2, pad + s32(side) / 2);
    driver->draw2DImage(picture, core::position2di(pad, pad), all, &clip, video::SColor(255, 255, 255, 255));
    const video::SColor tint[4] = {video::SColor(200, 255, 255, 255), video::SColor(200, 120, 255, 120),
                                   video::SColor(200, 120, 120, 255), video::SColor(200, 255, 120, 120)};
    // Stretches the square checker to 80x36 at 320x180, with one tint per corner; their alpha of
    // 200 is below opaque.
    driver->draw2DImage(picture, core::recti(bw - pad - bw / 4, pad, bw - pad, pad + bh / 5), all, nullptr, tint);
  }
  driver->draw2DLine(core::position2di(band.UpperLeftCorner.X, band.UpperLeftCorner.Y - 3),
                     core::position2di(band.LowerRightCorner.X, band.UpperLeftCorner.Y - 3),
                     video::SColor(255, 255, 255, 255));
  driver->endScene();
  // Tied to the cube: without it this line is missing, although the lines and the 2D parts were
  // still drawn.
  if (meshDrawn) std::printf("drawn: lit textured cube, 3D lines, 2D gradient, 2D images, 2D line\n");

  video::IImage* shot = driver->createScreenShot();
  int rc = 0;
  // From here failures set rc instead of returning, so the drops at the end still run.
  if (!shot) {
    std::fprintf(stderr, "driver-probe: the driver gave no screenshot\n");
    rc = 1;
  } else {
    if (!vp::tool::WritePng(shot, out)) {
      std::fprintf(stderr, "driver-probe: %s: the PNG could not be written\n", out.c_str());
      rc = 1;
    } else {
      std::printf("screenshot: %s %u x %u\n", out.c_str(), shot->getDimension().Width, shot->getDimension().Height);
    }
    shot->drop();
  }
#if VP_PROBE_WINDOW
  if (win.IsOpen() && rc == 0) {
    // The host presents the panel; the window shows each presented frame that
    // was drawn (here cleared again), and not a present of the unchanged buffer
    // after the last.
    win.SetPanel(host.chain.Get(), nullptr);
    // Frame 0 presents the picture drawn above, frames 1 and 2 a bare clear, and frame 3 the
    // buffer left by frame 2.
    for (int frame = 0; frame < 4; ++frame) {
      if (frame == 1 || frame == 2) {
        driver->beginScene(true, false, video::SColor(clear));
        driver->endScene();
      }
      host.chain->Present(1, 0);
      win.Pump();
    }
    win.Close();
    std::printf("window: %llu frames shown\n", static_cast<unsigned long long>(win.FramesShown()));
  }
#endif
  // Users go before what they use: the scene manager was made with the driver and the file system.
  // The host is a local, so its device outlives the driver's drop.
  if (smgr) smgr->drop();
  if (fs) fs->drop();
  driver->drop();
  return rc;
}
