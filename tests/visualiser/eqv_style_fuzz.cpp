// Random style texts into EQV::LoadStyle and one band update: a false load or
// a scene, never a crash or an escaping error.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/particles/firework_library.h"
#include "engine/runtime/engine_globals.h"
#include "platform/core/appfolders.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "visualiser/eqv_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // Runs once per process, since the static is initialised on the first input only.
  static const bool ready = [] {
    const std::string home = (std::filesystem::temp_directory_path() / "vp-eqv-style-fuzz").string();
    std::filesystem::create_directories(home);
    setenv("VORELPLAYER_HOME", home.c_str(), 1);
    vp::ReloadAppFolders();
    ZuEngine::Globals().screenWidth = 640;
    ZuEngine::Globals().screenHeight = 360;
    // With feature level 11.0, kaleido styles are not refused and reach the drawing code.
    ZuEngine::Globals().display.featureLevel = D3D_FEATURE_LEVEL(0xB000);
    return true;
  }();
  (void)ready;
  // Definitions registered by the previous input would otherwise pile up.
  Fireworks().Clear();
  auto frame = MakeBandVInfo();
  frame->bandCount = 16;
  frame->waveCount = 512;
  for (int i = 0; i < 16; ++i) frame->levels[i] = float(i * 7 % 50);
  Quenda::EqvFeed.SetFrame(frame);
  EQVisual::EQV eqv;
  eqv.styleText.assign(reinterpret_cast<const char*>(data), size);
  // A text of ten bytes or fewer would send the scene to the local style file; eleven spaces keep
  // the input itself in use.
  if (eqv.styleText.size() <= 10) eqv.styleText.append(11, ' ');
  try {
    if (eqv.LoadStyle(Quenda::EqvFeed)) {
      // Animate does nothing while rebuild is set.
      eqv.rebuild = 0;
      eqv.UpdateBands(Quenda::EqvFeed);
      eqv.Animate(0.016f);
      eqv.UpdateBands(Quenda::EqvFeed);
      eqv.Draw();
    }
  } catch (...) {
    // The abort turns an escaped exception into a crash the fuzzer records.
    std::abort();  // LoadStyle catches what a style can raise
  }
  // A loaded style may have set this global, which would carry over.
  Quenda::EqvOptions.bandCountOverride = 0;
  return 0;
}
