// The player stage's GPU particles as a tool sets them up on its driver: the
// package's firework definitions, the particle renderer, the stage's 2D camera
// (screen pixels on the plane z = 0) and the particle node. Link
// vp_engine_particles to use it.
#pragma once
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "engine/engine.h"
#include "engine/particles/firework_library.h"
#include "engine/particles/gs_particle_renderer.h"
#include "engine/particles/particle_node.h"
#include "engine/runtime/engine_globals.h"

namespace vp::tool {

// The node (in the scene manager's root) with room for capacity particles,
// seen by a camera over a screen of width x height; null with the reason in
// *error (packageDir names the package there). The engine's own failures are
// thrown: see PrintParticleFailure.
inline ZuEngine::SnParticleGS* MakeParticleStage(irr::video::CD3D11Driver* driver, irr::scene::ISceneManager* smgr,
                                                 irr::io::IFileSystem* fs, const char* packageDir, irr::u32 width,
                                                 irr::u32 height, irr::s32 capacity, std::string* error) {
  using namespace irr;
  if (!LoadFireworkLibrary(fs)) {
    *error = std::string(packageDir) + "/pts.txt: the firework definitions could not be read";
    return nullptr;
  }
  if (ZuEngine::CreateGsParticleRenderer(L"GsParticle", 2, driver) < 0) {
    *error = "no particle renderer (feature level 10.0 is needed)";
    return nullptr;
  }
  const f32 fov = core::PI / 2.5f;
  const f32 camZ = -(f32(height) / 2) / std::tan(fov / 2);
  ZuEngine::Globals().camera2D[2] = camZ;
  scene::ICameraSceneNode* cam = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 0, camZ), core::vector3df(0, 0, 0));
  cam->setFOV(fov);
  cam->setAspectRatio(f32(width) / f32(height));
  cam->setNearValue(1.0f);
  cam->setFarValue(std::abs(camZ) * 20);
  return new ZuEngine::SnParticleGS(smgr->getRootSceneNode(), smgr, -1, capacity, 0);
}

// Call inside a catch (...) around the particle system's work: prints what it
// threw (an exception, an error number or an HRESULT) and gives exit code 1;
// anything else goes on up.
inline int PrintParticleFailure(const char* tool) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: the particle system failed: %s\n", tool, e.what());
  } catch (int code) {
    std::fprintf(stderr, "%s: the particle system failed with error %d\n", tool, code);
  } catch (long code) {
    std::fprintf(stderr, "%s: the particle system failed with HRESULT %08lX\n", tool, code);
  }
  return 1;
}

}  // namespace vp::tool
