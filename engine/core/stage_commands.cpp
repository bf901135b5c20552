// The stage command queue: PostStageCommand queues a named command with two
// integers; the stage runs the queue at its next update, in posting order,
// never holding the queue's lock while a handler runs.
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_library.h"
#include "engine/runtime/engine_util.h"
#include "platform/core/trace.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "services/file_agent.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace ZuEngine {

using namespace irr;

namespace {

// What the bound PostStageCommand reaches: cleared (under its lock) when the
// stage is cleared, so a post in flight finishes first and later ones stop.
struct CommandGate {
  // Held for the whole of a post, not just while the pointer is read, so clearing the pointer
  // under it has to wait for a running post.
  std::mutex m;
  PlayerStage* stage = nullptr;
};
// Guards g_gate together with the binding, so both always name the same gate. Where both locks are
// needed this one is taken first, then the gate's own.
std::mutex g_gateMutex;
std::shared_ptr<CommandGate> g_gate;

// Accepts null, which is what the first bind passes because there is no earlier gate. Once it
// returns, posts through this gate no longer reach a stage.
void CloseGate(const std::shared_ptr<CommandGate>& gate) {
  if (!gate) return;
  std::lock_guard<std::mutex> l(gate->m);
  gate->stage = nullptr;
}

void PostShowRing() {
  if (Quenda::Common::HostMessage) Quenda::Common::HostMessage(L"ShowRing", 0, 0);
}

}  // namespace

// Without a library or its GUI, or with noGui set, it returns before marking anything, so a later
// call tries again. The loaded flag is set ahead of SetupGui, so a call made from inside the setup
// returns at once.
void EnsureGuiResources() {
  FP_Lib* lib = CurrentLib();
  if (!lib || lib->guiResourcesLoaded || !lib->gui || Globals().noGui) return;
  lib->guiResourcesLoaded = 1;
  lib->SetupGui();
  Globals().guiActive = 1;
}

// Each bind makes its own gate instead of redirecting the old one, so a callable copied from the
// earlier binding can't reach the new stage. The old gate is closed after g_gateMutex is released,
// so waiting for its post doesn't hold that lock.
void BindStageCommands(PlayerStage* stage) {
  auto gate = std::make_shared<CommandGate>();
  gate->stage = stage;
  std::shared_ptr<CommandGate> old;
  {
    std::lock_guard<std::mutex> l(g_gateMutex);
    old = g_gate;
    g_gate = gate;
    // The lambda shares ownership of the gate and holds no stage pointer of its own, so it can
    // outlive the stage. A closed gate or a null name gives 0, the same value a queued command
    // returns.
    Quenda::Common::PostStageCommand.Bind([gate](const wchar_t* name, std::int64_t a, std::int64_t b) {
      std::lock_guard<std::mutex> g(gate->m);
      return gate->stage && name ? gate->stage->PostCommand(name, a, b) : 0;
    });
  }
  CloseGate(old);
}

void UnbindStageCommands(PlayerStage* stage) {
  std::shared_ptr<CommandGate> gate;
  {
    std::lock_guard<std::mutex> l(g_gateMutex);
    if (!g_gate) return;
    {
      std::lock_guard<std::mutex> g(g_gate->m);
      // Another stage has bound since, so its binding is left in place.
      if (g_gate->stage != stage) return;
    }
    // The move leaves g_gate empty, so a second unbind returns early.
    gate = std::move(g_gate);
    Quenda::Common::PostStageCommand.Unbind();
  }
  CloseGate(gate);
}

int PlayerStage::PostCommand(const std::wstring& name, std::int64_t p1, std::int64_t p2) {
  {
    std::lock_guard<vp::CriticalSection> l(commandLock);
    commands.push_back(StageCommand{name, p1, p2});
  }
  // Raised only after the command is in the queue, and outside the lock.
  Quenda::StageWorkPending = true;
  return 0;
}

// Takes one command per lock, so a handler may post while it runs; its command joins the back and
// runs in this same call. A handler that always posts again would keep the loop from ending.
void PlayerStage::ProcessCommands() {
  for (;;) {
    StageCommand c;
    {
      std::lock_guard<vp::CriticalSection> l(commandLock);
      if (commands.empty()) return;
      c = std::move(commands.front());
      commands.pop_front();
    }
    RunCommand(c);
  }
}

// The format must take exactly one int. With "eqv\kldfw%d.eqvdat" and 3, the file read is
// "eqv/kldfw3.eqvdat".
bool PlayerStage::LoadStylePreset(const wchar_t* format, int number) {
  wchar_t buffer[260];
  const int n = std::swprintf(buffer, 260, format, number);
  // Negative also when the name doesn't fit the 260 characters.
  if (n < 0) return false;
  std::wstring name(buffer, size_t(n));
  for (auto& ch : name)
    if (ch == L'\\') ch = L'/';
  IFileAgent* agent = GetFileAgent();
  io::IFileSystem* fs = device ? device->getFileSystem() : nullptr;
  if (!agent || !fs) return false;
  std::wstring destination = agent->LocalPathBuffer(nullptr);
  JoinPathSegment(destination, L"DlStyleTemp.eqvdat");
  // Read the whole preset, then replace the destination in one rename: a
  // failure on the way leaves the earlier style file as it was.
  const std::string shown = vp::WideToUtf8(name);
  io::IReadFile* in = fs->createAndOpenFile(io::path(shown.c_str()));
  if (!in) {
    vp::TraceF("stage: style preset %s cannot be read", shown.c_str());
    return false;
  }
  const long size = in->getSize();
  std::vector<char> bytes(size > 0 ? size_t(size) : 0);
  // A short read counts as a failure, before anything is written.
  const bool read = bytes.empty() || in->read(bytes.data(), u32(bytes.size())) == s32(bytes.size());
  in->drop();
  if (!read) return false;
  const std::filesystem::path target = vp::PathFromWide(destination);
  std::filesystem::path temporary = target;
  // Placed beside the target so the rename stays within one folder.
  temporary += ".tmp";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush()) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  // Reached only once the new file is in place, and set before the feed is applied.
  recreateVisualiser = 1;
  Quenda::EqvOptions.styleScene = 1;
  ApplyEqvFeed();
  vp::TraceF("stage: style preset %s loaded", shown.c_str());
  return true;
}

// Names are matched exactly; an unknown one does nothing, though the observer still sees it.
void PlayerStage::RunCommand(const StageCommand& c) {
  if (commandObserver) commandObserver(c);
  const std::wstring& n = c.name;
  EngineGlobals& g = Globals();
  auto& feed = Quenda::EqvFeed;
  if (n == L"TouchFW") {
  } else if (n == L"HWBackButtonClicked") {
    if (notepad) notepad->ShowAppBar();
  } else if (n == L"SetFwImg") {
    SetFireworkImage(c.p1);
  } else if (n == L"LaunchImgFw") {
    LaunchImageFirework();
  } else if (n == L"ResetEngine") {
    particles.ResetEngine();
  } else if (n == L"CheckForVideoSbtFW") {
    if (c.p1 != 0) {
      if (visualiser) visualiser->Clear();
      if (particles.particleNode && particles.particleNode->bandCount > 0) {
        particles.particleSystemDone = false;
        particles.EnsureParticleSystem();
      }
      Quenda::EqvOptions.styleScene = 0;
      Quenda::EqvOptions.bandCountOverride = 0;
      // Queued, not run here: ink is switched off after the commands already waiting.
      if (feed.stageOwned.load() != 0) Quenda::Common::PostStageCommand(L"InkFX", 0, 0);
      particleResetRequest = true;
    }
    lastMediaCheckTime = g.time;
  } else if (n == L"snapshotlib") {
    screenshotPending = 1;
  } else if (n == L"EqvRecreate") {
    recreateVisualiser = 1;
    Quenda::EqvOptions.styleScene = c.p1 != 0 ? 1 : 0;
    if (c.p1 == 0) Quenda::EqvOptions.bandCountOverride = 0;
  } else if (n == L"FwBall") {
  } else if (n == L"glbEqpUpdated") {
    // Back to the value the fields start with.
    previousTrail[0] = previousTrail[1] = -1.0f;
  } else if (n == L"FwKnlLight") {
    if (particles.particleNode && particles.particleNode->isVisible()) particles.particleNode->LoadParticleTextures();
    // The larger depth wins, with the switch at -1200: a camera at -1000 gives -400 (not -500),
    // one at -2000 gives -1000 (not -1400).
    const float z = g.camera2D[2];
    LaunchFirework(g.screenWidth / 2, g.screenHeight / 2, std::max(z + 600.0f, z * 0.5f), 1, nullptr, 0xFF8000FFu,
                   255);
  } else if (n == L"InkFX") {
    scene::ISceneNode* root = sceneManager ? sceneManager->getRootSceneNode() : nullptr;
    if (c.p1 != 0) {
      IFileAgent* agent = GetFileAgent();
      std::wstring painting;
      // Without a file agent the canvas falls back to the sample painting.
      if (c.p2 != 0 && agent) painting = agent->LocalPath(L"ld.sdsave");
      ShowInkCanvas(c.p2 != 0 && agent ? &painting : nullptr);
      feed.stageOwned = 1;
      Quenda::EqvOptions.bandCountOverride = 0;
      particles.particleVisibilityDirty = true;
      if (scene::ISceneNode* tile = EnsureGlassTile(); tile && root && tile->getParent() != root) root->addChild(tile);
    } else {
      feed.stageOwned = 0;
      // The canvas is only hidden, so it stays allocated.
      if (inkCanvas)
        if (scene::ISceneNode* node = inkCanvas->DisplayNode()) node->setVisible(false);
      particles.particleVisibilityDirty = true;
      if (glassTile && root && glassTile->getParent() == root) root->removeChild(glassTile);
    }
  } else if (n == L"KaleidoFw") {
    // Read once, so the test and the use see the same number; a negative index becomes 0.
    const int index = feed.kaleidoFw.load();
    LoadStylePreset(L"eqv\\kldfw%d.eqvdat", index < 0 ? 0 : index);
  } else if (n == L"ShowXFwStyle") {
    const int index = feed.xfwStyle.load();
    // The file numbers are the panel's style indices (0..4).
    LoadStylePreset(L"eqv\\eqvxfw%d.eqvdat", index < 0 ? 0 : index);
  } else if (n == L"tweakFont") {
    EnsureGuiResources();
    EnsureNotepad();
    // The notepad can still be null here; the ring message is sent either way.
    if (notepad) notepad->OpenFontBuilder();
    PostShowRing();
  } else if (n == L"chooseFont") {
    EnsureGuiResources();
    EnsureNotepad();
    if (notepad) {
      notepad->SetRootVisible(true);
      notepad->OpenOnlineFontLibrary();
    }
    PostShowRing();
  } else if (n == L"SetFontId") {
    // Set first, because the save stores this item as the document's current id.
    selectedArtFontItem = std::int32_t(c.p1);
    SaveArtFontDocument();
  } else if (n == L"hideAll") {
    if (notepad) {
      notepad->SetRootVisible(false);
      if (IFontBuilderPanel* panel = GetFontBuilderPanel(true)) panel->SetRootVisible(false);
      notepad->SetToolStripVisible(false);
    }
  }
}

}  // namespace ZuEngine
