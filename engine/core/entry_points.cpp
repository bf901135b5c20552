#include "engine/core/entry_points.h"

#include <atomic>
#include <mutex>

#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_library.h"
#include "engine/runtime/engine_util.h"
#include "engine/stage/ass_rects.h"
#include "appshared/engine_lib.h"

namespace ZuEngine {

namespace {
std::atomic<PlayerStage*> g_stage{nullptr};

// Runs fn on the current stage under the render lock when a ready stage
// exists, testing again under the lock (a release may have come in between).
template <class Fn>
void Locked(Fn&& fn) {
  if (!g_stage.load()) return;
  FP_Lib* lib = CurrentLib();
  if (!lib) return;
  vp::CriticalSection* lock = lib->renderLock;
  std::unique_lock<vp::CriticalSection> held;
  if (lock) held = std::unique_lock<vp::CriticalSection>(*lock);
  PlayerStage* stage = g_stage.load();
  if (stage && stage->ready) fn(*stage);
}
}  // namespace

// The pointer is published only once the stage is ready and cleared before
// it goes, so a non-null pointer always names a ready stage.
PlayerStage* CurrentPlayerStage() { return g_stage.load(); }
void SetCurrentPlayerStage(PlayerStage* stage) { g_stage.store(stage); }

}  // namespace ZuEngine

using ZuEngine::PlayerStage;

void EngineSetSubtitleText(std::wstring text) {
  ZuEngine::Locked([&](PlayerStage& s) { s.ShowSubtitleText(text); });
}

void EngineSetTitleText(std::wstring text) {
  ZuEngine::Locked([&](PlayerStage& s) { s.SetTitleText(text); });
}

void EnginePostPointerEvent(float x, float y, std::uint32_t pointerId) {
  if (!ZuEngine::CurrentPlayerStage()) return;
  ZuEngine::FP_Lib* lib = ZuEngine::CurrentLib();
  if (!lib) return;
  ZuEngine::EngineInputEvent e;
  e.kind = 1;
  e.pointerId = pointerId;
  e.x = x;
  e.y = y;
  std::lock_guard<vp::CriticalSection> l(lib->inputLock);
  lib->pointerEvents.push_back(e);
}

void EngineHandleKey(std::uint32_t keyCode) {
  ZuEngine::Locked([&](PlayerStage& s) {
    if (keyCode != 65) return;
    const ZuEngine::EngineGlobals& g = ZuEngine::Globals();
    s.LaunchFirework(g.screenWidth / 2, g.screenHeight / 2, 0.0f, 6, nullptr, 0xFFFFFFFFu, 255);
  });
}

void EngineSetAssSubRects(SubtitleRenderState* state) {
  if (!state) {
    ZuEngine::DropPostedAssFrame();
    ZuEngine::Locked([&](PlayerStage& s) { s.SetAssFrame(nullptr); });
    return;
  }
  if (!ZuEngine::CurrentPlayerStage()) return;
  // Posted, not drawn here: the stage draws the cues in its next frames on the
  // render thread, and the caller does not wait for the render lock.
  if (ZuEngine::PostAssFrame(*state)) Quenda::StageWorkPending = true;
}

void EngineApplyEqvFeed() {
  ZuEngine::Locked([](PlayerStage& s) { s.ApplyEqvFeed(); });
}

void EngineUpdate2DCamera() {
  ZuEngine::Locked([](PlayerStage& s) { ZuEngine::Make2DCamera(s.sceneManager, &s.camera2D, 1.0f); });
}
