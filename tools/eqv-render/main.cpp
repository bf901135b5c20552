// eqv-render: runs the style scene of the EQ visualiser, or one of its built-in
// visualisers, with the GPU particle system in a window, fed with a WAV file
// through the band analyser as the render loop feeds it: frame F takes the
// frame due at F / R seconds. Prints the style, every frame's band count and
// firework launches, and writes frame PNGs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/particles/gs_particle_renderer.h"
#include "engine/particles/particle_node.h"
#include "engine/runtime/engine_file_system.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/graphics_settings.h"
#include "engine/runtime/irr_factories.h"
#include "platform/core/appfolders.h"
#include "platform/core/path_text.h"
#include "platform/gfx/gfx.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "services/file_agent.h"
#include "services/image_helpers.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "tools/common/app_home.h"
#include "tools/common/cli.h"
#include "tools/common/engine_driver.h"
#include "tools/common/particle_stage.h"
#include "tools/common/wav_blocks.h"
#include "visualiser/band_analyser.h"
#include "engine/stage/stage_fireworks.h"
#include "visualiser/eqv_binding.h"
#include "visualiser/eqv_builtin.h"
#include "visualiser/eqv_nodes.h"

using namespace irr;

namespace {

const char* kUsage =
    "usage: eqv-render (--style FILE | --builtin N) --audio FILE [--bands N] [--size WxH] [--frames F]\n"
    "                  [--fps R] [--out DIR] [--shot-every K]\n"
    "  Runs the visualiser's style scene, or built-in visualiser N (0 blue snow, 1 fire work, 2 fire\n"
    "  ball), with the GPU fireworks in a window (SDL_VIDEODRIVER=offscreen for none on screen). The\n"
    "  style is an \".eqvdat\" archive (installed as a downloaded style) or a \".eqvdef\" file (copied\n"
    "  to the local folder); the audio a WAV file fed through the band analyser. A built-in run prints\n"
    "  \"builtin <N>\" in place of the style line.\n"
    "  Frame F shows the analyser's frame due at F / R seconds (R 60 by default, F 120, bands 16).\n"
    "  Prints \"style nodes <N> tgtVer <V> kaleido <K>\", \"frame <F> bands <N> launches <L>\" per frame and\n"
    "  \"launches <total>\"; writes DIR/frameNNNN.png every K frames (30 by default; DIR \".\", made when\n"
    "  missing).\n";

// Counts the scene's launches on their way to the particle node.
class CountingParticles final : public EQVisual::IEqvParticles {
 public:
  // The wrapped particles are not owned and must outlive this object.
  explicit CountingParticles(EQVisual::IEqvParticles* inner) : inner_(inner) {}
  // Counts calls, not particles: a launch is counted whatever the inner object then does with it.
  void Emit(const FireworkLaunch& l, bool keep, bool priority) override {
    ++emits;
    inner_->Emit(l, keep, priority);
  }
  bool IsVisible() const override { return inner_->IsVisible(); }
  bool HasFreeCapacity() const override { return inner_->HasFreeCapacity(); }
  void SetGravity(float x, float y, float z) override { inner_->SetGravity(x, y, z); }
  void SetDecay(float d) override { inner_->SetDecay(d); }
  void SetRotation(const core::vector3df& r) override { inner_->SetRotation(r); }
  void SetBandLevels(const float* levels, std::uint32_t count) override { inner_->SetBandLevels(levels, count); }
  void SetBatch(bool on) override { inner_->SetBatch(on); }
  // Set back to 0 by main at the start of each frame, so it holds one frame's launches.
  long emits = 0;

 private:
  EQVisual::IEqvParticles* inner_;
};

// The built-in visualisers' stage: kinds launched as the player stage places
// them (pixels from the top left, its kind table), through a scene's launch.
class ToolStage final : public EQVisual::IBuiltInStage {
 public:
  ToolStage(EQVisual::EQV& launcher, ZuEngine::SnParticleGS* node) : launcher_(launcher), node_(node) {}
  // Turns a pixel into a scene point that appears at that pixel from depth z. On a 960x540 screen
  // with the camera 500 away, pixel (580, 220) lies 100 right of and 50 above the centre; at z 100
  // the scale is 600 / 500 = 1.2 and the point is (120, 60, 100). Pixels off the screen launch
  // nothing.
  void LaunchFirework(int x, int y, float z, int kind, const core::vector3df* launch, std::uint32_t colour,
                      std::uint32_t tag) override {
    const ZuEngine::EngineGlobals& g = ZuEngine::Globals();
    if (x < 0 || x >= g.screenWidth || y < 0 || y >= g.screenHeight) return;
    const float d = -g.camera2D[2];
    // At z 0 the scale is 1 and pixels map one to one. A camera distance of 0 also gives 1, which
    // avoids dividing by zero.
    const float scale = d != 0 ? (d + z) / d : 1.0f;
    const core::vector3df p((float(x) - float(g.screenWidth) / 2) * scale, (float(g.screenHeight) / 2 - float(y)) * scale, z);
    // Launched through the scene and not the node directly, so that built-in launches pass through
    // the counting wrapper as well.
    launcher_.LaunchFireworkAt(p, ZuEngine::FireworkKindEntry(kind).definition, launch, colour, std::int32_t(tag), 0, 0);
  }
  // The tool has no pointer: nothing is launched at it.
  void ScreenToScenePoint(int, core::vector3df*) override {}
  void SetExtraForce(float x, float y, float z) override {
    node_->pointerForce[0] = x, node_->pointerForce[1] = y, node_->pointerForce[2] = z;
  }
  void SetBandLevels(const float* levels, std::uint32_t count) override { node_->SetBandLevels(levels, count); }

 private:
  EQVisual::EQV& launcher_;
  ZuEngine::SnParticleGS* node_;
};

// Only the end of s is put in lower case, so tail must be given in lower case: "A.EQVDAT" matches
// ".eqvdat".
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  if (s.size() < t.size()) return false;
  std::string end = s.substr(s.size() - t.size());
  // The cast matters: tolower is undefined for negative values, which a plain char of a UTF-8 name
  // can have.
  for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
  return end == t;
}

// Accepts a decimal number from lo to hi. A number too long for a long is clamped by strtol and
// falls outside the range. On failure *out is unchanged, so a default stays as it was.
bool ParseCount(const char* v, long lo, long hi, long* out) {
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (!end || *end || n < lo || n > hi) return false;
  *out = n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tool = "eqv-render";
  std::string style, audio, out = ".";
  // A builtin of -1 means that no built-in visualiser was asked for; the tests on its sign further
  // down choose between the two modes.
  long bands = 16, frames = 120, fps = 60, every = 30, builtin = -1;
  u32 width = 960, height = 540;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    // Gives the next argument and steps past it, or null at the end of the list.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--style" || a == "--audio" || a == "--out") {
      const char* v = value();
      if (!v) return vp::tool::BadUsage(tool, a + " wants a value", kUsage);
      (a == "--style" ? style : a == "--audio" ? audio : out) = v;
    } else if (a == "--bands" || a == "--frames" || a == "--fps" || a == "--shot-every") {
      const char* v = value();
      long n = 0;
      const long hi = a == "--bands" ? 32 : a == "--fps" ? 1000 : 100000;
      if (!v || !ParseCount(v, 1, hi, &n))
        return vp::tool::BadUsage(tool, a + " wants a number from 1 to " + std::to_string(hi), kUsage);
      (a == "--bands" ? bands : a == "--frames" ? frames : a == "--fps" ? fps : every) = n;
    } else if (a == "--builtin") {
      const char* v = value();
      if (!v || !ParseCount(v, 0, 2, &builtin))
        return vp::tool::BadUsage(tool, "--builtin wants 0, 1 or 2", kUsage);
    } else if (a == "--size") {
      const char* v = value();
      // Both numbers must be read: "960" alone yields one and is refused.
      if (!v || std::sscanf(v, "%ux%u", &width, &height) != 2 || width < 16 || height < 16 || width > 8192 ||
          height > 8192)
        return vp::tool::BadUsage(tool, "--size wants WxH (16-8192)", kUsage);
    } else {
      return vp::tool::UnknownOption(tool, a, kUsage);
    }
  }
  // Exactly one of the two sources must be given. With neither, both sides are true, and with
  // both, both are false; either way they are equal and the call is refused.
  if ((style.empty() == (builtin < 0)) || audio.empty())
    return vp::tool::BadUsage(tool, "--audio and one of --style or --builtin are needed", kUsage);
  for (const std::string* f : {&style, &audio}) {
    // A built-in run has no style file to check.
    if (f->empty()) continue;
    if (const HRESULT hr = vp::tool::CheckReadable(*f); FAILED(hr)) {
      vp::tool::PrintFailure(tool, "open", *f, hr);
      return 1;
    }
  }
  const bool archive = EndsWith(style, ".eqvdat");
  if (builtin < 0 && !archive && !EndsWith(style, ".eqvdef")) {
    std::fprintf(stderr, "%s: '%s': a style is an .eqvdat archive or an .eqvdef file\n", tool, style.c_str());
    return 1;
  }
  std::error_code ec;
  // The output folder is made when missing.
  if (!std::filesystem::is_directory(out, ec) && (std::filesystem::create_directories(out, ec), ec)) {
    std::fprintf(stderr, "%s: '%s': the output folder cannot be made (%s)\n", tool, out.c_str(), ec.message().c_str());
    return 1;
  }
  // Tested again before the long work begins, as the folder is not written to until the first
  // picture.
  if (!std::filesystem::is_directory(out, ec)) {
    std::fprintf(stderr, "%s: '%s': not a folder\n", tool, out.c_str());
    return 1;
  }
  vp::tool::WavSamples wav;
  if (!vp::tool::ReadWav(tool, audio, &wav)) return 1;
  // The app folders: the caller's VORELPLAYER_HOME, else a scratch one.
  std::filesystem::path scratch;
  if (!vp::tool::UseHomeUnlessSet(tool, &scratch)) return 1;
  // The local folder must exist before a style is copied into it, and its place depends on the
  // home chosen just above.
  std::filesystem::create_directories(vp::PathFromWide(GetFileAgent()->LocalPath(L"")), ec);

  // The panel's device and swap chain, shown in the window through the compositor.
  vp::tool::EngineHost host;
  std::string error;
  if (!host.MakePanel(width, height, vp::tool::HostLevels::kTenAndUp, false, &error)) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return 1;
  }
  vp::window::AppWindow window("eqv-render", int(width), int(height));
  if (!window.Ok()) {
    std::fprintf(stderr, "%s: the window could not be made: %s\n", tool, window.Error().c_str());
    return 1;
  }
  vp::window::GfxWindowCompositor compositor(window);
  if (!compositor.Ok()) {
    std::fprintf(stderr, "%s: the window compositor could not be made: %s\n", tool, compositor.Error().c_str());
    return 1;
  }
  // The window shows the pictures of the host's swap chain. The host is declared earlier and so
  // outlives the compositor.
  compositor.SetPanelSource(host.chain.Get(), 0, 0, nullptr);

  io::IFileSystem* inner = io::createFileSystem();
  // The visualiser's own package files ("res/cube.obj") beside the particle package.
  inner->addFileArchive(VP_VISUALISER_DIR, true, false, io::EFAT_FOLDER);
  // Wraps the file system made above. The tool keeps its own reference to each and drops both at
  // the end.
  auto* fs = new io::CEngineFileSystem(inner, VP_PARTICLE_PACKAGE);
  fs->SealPackageArchives();
  video::IVideoDriver* driver = vp::tool::MakeDriver(host, fs, &error);
  if (!driver) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return 1;
  }
  // The cast is not checked: it relies on MakeDriver giving a CD3D11Driver.
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  scene::ISceneManager* smgr = scene::createSceneManager(driver, fs, nullptr, nullptr);

  ZuEngine::EngineGlobals& g = ZuEngine::Globals();
  // Set before any launch, since ToolStage reads the screen size from these globals both to reject
  // pixels and to find the centre.
  g.screenWidth = s32(width);
  g.screenHeight = s32(height);
  g.display = host.block;
  ZuEngine::GraphicsSettingsRecord().fireworksOn = 1;
  Quenda::EqvFeed.fireworksOn = 1;
  Quenda::EqvFeed.active = 1;
  Quenda::EqvOptions.EQBandCount = std::int32_t(bands);
  // Tells the two modes apart in the options: 1 for a style scene, 0 for a built-in visualiser.
  Quenda::EqvOptions.styleScene = builtin < 0 ? 1 : 0;

  int rc = 0;
  // Declared outside the try block, so that the clean-up after the catch can still release it.
  ZuEngine::SnParticleGS* node = nullptr;
  try {
    node = vp::tool::MakeParticleStage(d3d, smgr, fs, VP_PARTICLE_PACKAGE, width, height, 155000, &error);
    if (!node) {
      std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
      return 1;
    }

    // The stage's rebuild of the style scene: install, load, upload the definitions the style added.
    BandAnalyser analyser;
    analyser.SetActive(true);
    EQVisual::EqvStyleScene scene;
    EQVisual::EQV& eqv = scene.Scene();
    scene.SetSceneManager(smgr);
    // The library gets its file system before InstallStyle or LoadStyle is called.
    eqv.styleLibrary.fileSystem = fs;
    if (builtin >= 0) {
      // No style: the scene only carries the built-in visualiser's launches.
    } else if (archive) {
      // The path is made absolute, so that it does not depend on the folder the tool was started
      // in.
      if (!eqv.styleLibrary.InstallStyle(vp::PathToWide(std::filesystem::absolute(style)))) {
        std::fprintf(stderr, "%s: '%s': the style archive could not be installed (no ZIP or no style.eqvdef)\n",
                     tool, style.c_str());
        rc = 1;
      }
    } else {
      // The copy is named style.eqvdef whatever the source was called, because LoadStyle below
      // asks for that name. A copy from an earlier run in the same home is replaced.
      std::filesystem::copy_file(style, vp::PathFromWide(GetFileAgent()->LocalPath(L"style.eqvdef")),
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        std::fprintf(stderr, "%s: '%s': the style could not be copied to the local folder (%s)\n", tool,
                     style.c_str(), ec.message().c_str());
        rc = 1;
      }
    }
    scene.SetParticleNode(node);
    // Wraps the particles the scene holds, so it has to follow SetParticleNode.
    CountingParticles counting(eqv.particleNode);
    bool loaded = builtin >= 0;
    if (rc == 0 && builtin < 0) {
      loaded = scene.LoadStyle(L"style.eqvdef", Quenda::EqvFeed);
      if (!loaded) std::fprintf(stderr, "%s: '%s': the style could not be read\n", tool, style.c_str());
    }
    // From here the scene launches through the counter. This comes after loading, so the counter
    // is in place whichever way the scene was prepared.
    eqv.SetParticles(&counting);
    node->UploadEmitterTable();
    ToolStage toolStage(eqv, node);
    // Declared after toolStage, so if an exception leaves this block the visualiser is destroyed
    // while its stage still exists.
    std::unique_ptr<EQVisual::EQRBase> visualiser;
    if (builtin >= 0) {
      // The stage is registered before the visualiser is created, so it is there from the start.
      EQVisual::SetBuiltInStage(&toolStage);
      visualiser = EQVisual::EQRBase::Create(int(builtin), Quenda::EqvFeed, smgr);
      std::printf("builtin %ld\n", builtin);
    } else {
      std::printf("style nodes %zu tgtVer %d kaleido %d\n", eqv.nodes.size(), eqv.tgtVer, eqv.kaleido);
    }
    if (!loaded) rc = 1;

    const std::size_t totalFrames = wav.Frames();
    std::size_t fed = 0;
    long total = 0;
    // Both ends are included: 120 frames run as 0 to 120, which lets the picture of frame 120 be
    // written. A failed load leaves rc at 1 and the loop does not start.
    for (long f = 0; f <= frames && rc == 0; ++f) {
      // Time follows from the frame number and not from a clock, so a slow machine gets the same
      // audio at the same frame.
      const double seconds = double(f) / double(fps);
      g.time = f32(seconds);
      g.frameTime = 1.0f / f32(fps);
      // The audio is decoded ahead of what is heard: blocks up to 200 ms past the position.
      const std::size_t until = std::min(totalFrames, std::size_t((seconds + 0.2) * wav.rate));
      // At 48000 Hz frame 0 wants 9600 sample frames and feeds 20 blocks. At 60 frames a second
      // frame 1 wants 10400 and feeds two more, up to 10560. Blocks are cut only by the end of the
      // file, so feeding may run past the mark by less than one block.
      while (fed < until) {
        const std::size_t n = std::min<std::size_t>(480, totalFrames - fed);
        AudioBlockMessage m = wav.Block(fed, n);
        analyser.FeedAudioBlock(m);
        fed += n;
      }
      // Launches made while updating, animating or drawing all count towards this frame.
      counting.emits = 0;
      long bandsNow = 0;
      // The analyser is asked in ticks of 100 ns: frame 30 at 60 frames a second is 0.5 s, or
      // 5000000. When nothing is due, the scene is still animated and drawn with what it had.
      if (auto frame = analyser.TakeDue(std::uint64_t(seconds * 1e7))) {
        Quenda::EqvFeed.SetFrame(frame);
        Quenda::EqvFeed.fresh = 1;
        if (visualiser)
          visualiser->UpdateBands(Quenda::EqvFeed);
        else
          scene.UpdateBands(Quenda::EqvFeed);
        // The flag is up only during UpdateBands, so a frame counts as new once, even if no other
        // follows for a while.
        Quenda::EqvFeed.fresh = 0;
      }
      // Read from the feed and not from the analyser, so the last count is repeated while no new
      // frame is due. It is 0 until the first one.
      if (auto frame = Quenda::EqvFeed.Frame()) bandsNow = long(frame->bandCount);
      if (visualiser)
        visualiser->Animate(g.frameTime);
      else
        scene.Animate(g.frameTime);
      driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
      // The scene manager's nodes are drawn first and the visualiser after them, both between
      // beginScene and endScene.
      smgr->drawAll();
      if (visualiser)
        visualiser->Draw();
      else
        scene.Draw();
      driver->endScene();
      // The interval of 0 does not wait for the display's refresh, so the run goes as fast as it
      // can draw.
      host.chain->Present(0, 0);
      vp::window::AppWindow::PumpAll();
      total += counting.emits;
      std::printf("frame %ld bands %ld launches %ld\n", f, bandsNow, counting.emits);
      // Frame 0 is never written. With the defaults the pictures are frames 30, 60, 90 and 120.
      if (f > 0 && f % every == 0) {
        char name[32];
        // Numbers are padded to four digits, as in frame0030.png, and simply grow longer from
        // 10000 on.
        std::snprintf(name, sizeof name, "/frame%04ld.png", f);
        video::IImage* shot = driver->createScreenShot();
        if (!shot || !vp::tool::WritePng(shot, out + name)) {
          std::fprintf(stderr, "%s: %s%s: the PNG could not be written\n", tool, out.c_str(), name);
          // Ends the loop after this frame; the total is still printed.
          rc = 1;
        }
        // The screenshot comes with a reference of its own, which is dropped whether or not it was
        // written.
        if (shot) shot->drop();
      }
    }
    std::printf("launches %ld\n", total);
    // The order matters: the visualiser goes while its stage is still registered, then the stage
    // is withdrawn, and the scene lets go of the particle node before that is removed below.
    visualiser.reset();
    EQVisual::SetBuiltInStage(nullptr);
    scene.SetParticleNode(nullptr);
  } catch (...) {
    rc = vp::tool::PrintParticleFailure(tool);
  }
  // The node is still null when making it threw. Otherwise remove takes it out of the scene graph
  // and drop gives up the tool's own reference.
  if (node) {
    node->remove();
    node->drop();
  }
  // Released in the reverse order of creation, as each object was made with the ones dropped after
  // it.
  smgr->drop();
  driver->drop();
  fs->drop();
  inner->drop();
  // Deletes only a home this tool made; with the caller's own, the path is empty and an installed
  // style stays.
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
  return rc;
}
