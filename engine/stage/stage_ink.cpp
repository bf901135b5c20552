// The stage's ink canvas: made once through the canvas's binding from a
// creation record, shown with a sample painting (or the user's) while ink
// mode is on, and fed by the band levels.
#include <algorithm>
#include <cstdio>

#include "canvas/common/canvas_records.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/stage/scene_node_ext.h"
#include "engine/stage/stage_ink.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/package.h"
#include "appshared/eqv_feed.h"

namespace ZuEngine {

PintleInitRecord MakeInkCanvasRecord(PlayerStage& stage) {
  PintleInitRecord r;
  r.canvasWidth = r.canvasHeight = 512;
  r.viewWidth = r.viewHeight = 512;
  r.scaleOption = 0.2f;
  r.pinchZoom = 1;
  r.cacheStrokes = 1;
  r.kaleidoReach = 2;
  r.dabBudget = 20000;
  r.snapshotInterval = 0;
  r.globalFlag = 0;
  r.toolLayout = 0;
  r.userOptions[0] = 1;
  r.name = L"todo_fsp";
  r.device = stage.device;
  r.notice = [&stage](const std::wstring& text) { stage.ShowMessage(text, -1.0f); };
  r.timedMessage = [&stage](const std::wstring& text, float seconds) { stage.ShowMessage(text, seconds); };
  return r;
}

void DrawAudioInk(PlayerStage& stage) {
  IInkCanvas* c = stage.inkCanvas.get();
  if (!c) return;
  c->audioFed = 1;
  c->DrawAudioInk(stage.lastAudioInk);
}

bool CreateInkCanvas(PlayerStage& stage) {
  if (stage.inkCanvas) return true;
  const CanvasBinding& b = CurrentCanvasBinding();
  if (!b.make) return false;
  stage.inkCanvas = b.make(MakeInkCanvasRecord(stage), stage.device);
  IInkCanvas* c = stage.inkCanvas.get();
  if (!c) return false;
  const EngineGlobals& g = Globals();
  c->displayScale = 0.5f;
  c->SetKaleidoSegments(12, 0);
  c->SelectBrush(0, 0, true);
  c->SetKaleidoCenter(256, 256);
  // The centre stays for a style that asks for the kaleidoscope; ink strokes go where they are drawn.
  c->KaleidoscopeOff();
  if (irr::scene::ISceneNode* second = c->SecondNode()) second->setVisible(false);
  if (irr::scene::ISceneNode* node = c->DisplayNode()) {
    node->setRotation(irr::core::vector3df(0, 0, 0));
    node->setScale(irr::core::vector3df(float(g.screenWidth) / 512.0f, float(g.screenHeight) / 512.0f, 1.0f));
    node->setVisible(true);
  }
  if (irr::scene::ISceneNode* tile = c->TileNode()) tile->setMaterialType(irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL);
  c->LoadBrushLibrary(L"res/tql/default.xml");
  c->penColour[0] = 0xFFFF1000u;
  c->penColour[1] = 0xFFFFFF00u;
  return true;
}

void PlayerStage::ShowInkCanvas(const std::wstring* painting) {
  if (visualiser) {
    visualiser->Clear();
    visualiser->kaleidoCount = 0;
  }
  particles.titleFireworkPosition = -1;
  bandInk.Reset();
  // The painting opens whole: the frames analysed after it move it.
  bandInkFrame = Quenda::EqvFeed.Frame();
  std::wstring name;
  if (painting && !painting->empty()) {
    name = painting->substr(0, 259);
  } else {
    // The sample paintings are package files.
    char buffer[32];
    std::snprintf(buffer, 32, "sample%d.sdsave", std::max(0, Quenda::EqvFeed.inkFx.load()));
    name = vp::Utf8ToWide(Quenda::AssetPath(buffer));
  }
  if (!CreateInkCanvas(*this)) return;
  if (inkCanvas->ReadPainting(name, true)) {
    // Whatever the canvas it was painted on, the painting stands in the middle of the 512 x 512 canvas.
    inkCanvas->CenterPainting(512.0f, 512.0f);
    vp::TraceF("stage: ink painting %s shown", vp::WideToUtf8(name).c_str());
  } else {
    vp::TraceF("stage: ink painting %s cannot be read", vp::WideToUtf8(name).c_str());
  }
  inkCanvas->ClearCanvas(32);
  inkCanvas->ClearCanvas(32);
  const EngineGlobals& g = Globals();
  if (irr::scene::ISceneNode* node = inkCanvas->DisplayNode()) {
    const float s = float(std::min(g.screenWidth, g.screenHeight)) / 512.0f;
    node->setScale(irr::core::vector3df(s, s, 1.0f));
    node->setVisible(true);
    SetSortMode(node, 1);
  }
}

}  // namespace ZuEngine
