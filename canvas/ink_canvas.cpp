/*
 * Puts a Pintle behind the stage's ink-canvas port, passing calls on in the argument order and
 * encoding that Pintle takes. Engine mouse events are reduced to a kind, a button and the table of
 * live touches kept here. Audio arrives either as a line drawn straight into the painting or as
 * band levels that become reveal factors before a redraw.
 */
#include "canvas/ink_canvas.h"

#include <algorithm>

#include "canvas/texture_util.h"
#include "engine/core/lib_evt_rcv.h"
#include "engine/driver/video_ext.h"
#include "platform/core/text.h"

using namespace irr;

PintleInkCanvas::PintleInkCanvas(const PintleInitRecord& record, video::IVideoDriver* driver, io::IFileSystem* fs,
                                 scene::ISceneManager* scene)
    : canvas_(std::make_unique<Pintle>(record, driver, fs, scene)) {
  // The touches this canvas follows and the engine receiver's pointer table.
  IrrlichtDevice* device = record.device;
  // The callback keeps this object's address, so the object must stay in place while canvas_ can
  // call it. With a null device only the touch table here is cleared.
  canvas_->clearTouchTable = [this, device] {
    touches_.clear();
    if (auto* receiver = dynamic_cast<ZuEngine::LibEvtRcv*>(device ? device->getEventReceiver() : nullptr))
      receiver->pointers.clear();
  };
}

void PintleInkCanvas::SetKaleidoSegments(int count, int pattern) { canvas_->SetKaleidoSegments(count, pattern); }

void PintleInkCanvas::SelectBrush(int index, int category, bool refresh) {
  // Pintle takes the category before the index, the reverse of the port; both are ints, so a swap
  // would compile unnoticed.
  canvas_->SelectBrush(category, index, false, 0, refresh);
}

void PintleInkCanvas::SetKaleidoCenter(float x, float y) { canvas_->SetKaleidoCenter(core::vector2df(x, y), false); }

bool PintleInkCanvas::LoadBrushLibrary(const std::wstring& path) {
  BrushLoader loader = canvas_->MakeLoader();
  const bool ok = Pintle::LoadBrushLibrary(loader, canvas_->brush, vp::WideToUtf8(path));
  // The pen colours overwrite the brush's own after the load, even when it failed.
  canvas_->brush.head.color1 = penColour[0];
  canvas_->brush.head.color2 = penColour[1];
  return ok;
}

bool PintleInkCanvas::ReadPainting(const std::wstring& path, bool replay) {
  return Pintle::ReadPainting(canvas_->history, path, nullptr, replay);
}

void PintleInkCanvas::RenderStroke(const StrokeRecord& stroke, std::uint32_t) {
  StrokeRecord copy = stroke;
  if (audioFed) canvas_->animated = true;
  canvas_->RenderStroke(copy);
}

void PintleInkCanvas::SetRevealFactors(const float* levels, std::size_t count) {
  canvas_->history.SetRevealFactors(levels, count);
}

void PintleInkCanvas::ClearCanvas(std::uint32_t flags) {
  // All ones becomes -1; other values are capped, so 0x80000000 turns into 2147483647 and not into
  // a negative count.
  canvas_->ClearCanvas(flags == 0xFFFFFFFFu ? -1 : std::int32_t(std::min<std::uint32_t>(flags, 0x7FFFFFFF)));
}

void PintleInkCanvas::Update(float) { canvas_->Update(); }

void PintleInkCanvas::ResetInput() { canvas_->ResetInput(); }

bool PintleInkCanvas::OnInput(const EngineInputEvent& event) {
  const Quenda::EngineMouseEvent& m = event.mouse;
  if (m.type != 1) return false;
  std::int32_t kind = 0, button = 0;
  // Kinds 0 to 2 are presses and 3 to 5 releases of buttons 0 to 2: 4 gives kind 2, button 1. Kind
  // 6 and those above 7 stay 0.
  if (m.kind <= 2) {
    kind = 1;
    button = std::int32_t(m.kind);
  } else if (m.kind <= 5) {
    kind = 2;
    button = std::int32_t(m.kind - 3);
  } else if (m.kind == 7) {
    kind = 3;
  }
  const bool touch = (m.flags & 0x04) != 0;
  const std::int32_t id = std::int32_t(m.pointerId);
  if (touch) {
    PintleTouch& t = touches_[id];
    // A press starts with its previous position equal to the current one, so it shows no movement.
    if (kind == 1) t = PintleTouch{id, m.x, m.y, m.x, m.y};
    t.previousX = t.x;
    t.previousY = t.y;
    t.x = m.x;
    t.y = m.y;
  }
  PintlePointerState state;
  state.pointerId = id;
  for (const auto& [key, t] : touches_) state.touches.push_back(t);
  if (kind == 3)
    canvas_->OnInput(0, 3, m.wheel, 0, &state);
  else
    canvas_->OnInput(button, kind, m.x, m.y, &state);
  // Erased only after the canvas has seen the event, so the released touch is still in its state.
  if (touch && kind == 2) touches_.erase(id);
  return true;
}

StrokeRecord AudioInkStrokeRecord(const ZuEngine::AudioInkStroke& line) {
  StrokeRecord s;
  s.head.pid = line.kind;
  s.head.sizeScale = line.parameter;
  s.head.morphWord = 0;
  s.head.strokeFlags = std::uint8_t(s.head.strokeFlags | (line.flags & 0xFFu));
  s.head.hueSpeedMul = std::uint16_t(line.parameter16);
  s.head.color1 = line.colour;
  s.points.reserve(line.points.size());
  for (const core::vector2df& p : line.points) s.points.push_back({p.X, p.Y});
  return s;
}

void PintleInkCanvas::DrawAudioInk(const ZuEngine::AudioInkStroke& line) {
  // Must be set before RenderStroke, which reads it to switch animation on.
  audioFed = 1;
  canvas_util::ClearTexture(canvas_->painting());
  RenderStroke(AudioInkStrokeRecord(line), 0);
}

void PintleInkCanvas::ApplyBandInk(const ZuEngine::BandInk& ink, int bands) {
  const int n = std::clamp(bands, 0, ZuEngine::BandInk::kBands);
  // The factors go in before the redraw, so that the strokes are drawn with the new levels.
  SetRevealFactors(ink.smoothed.data(), std::size_t(n));
  ClearCanvas(32);
}

void InstallPintleInkCanvas() {
  ZuEngine::CanvasBinding binding;
  binding.make = [](const PintleInitRecord& record, IrrlichtDevice* device) -> std::unique_ptr<ZuEngine::IInkCanvas> {
    PintleInitRecord r = record;
    // The canvas is made without a driver, file system or scene, so the record has to carry the
    // device.
    r.device = device;
    return std::make_unique<PintleInkCanvas>(r);
  };
  ZuEngine::SetCanvasBinding(std::move(binding));
}
