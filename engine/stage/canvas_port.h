// What the player stage needs of the drawing canvas (Pintle), declared here so
// the engine builds before it: the ink canvas the stage owns in ink mode. The
// canvas installs its binding with SetCanvasBinding; without one no canvas is
// made and the ink steps do nothing. The creation record and the stroke record
// are the canvas's own types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/irr.h"
#include "engine/runtime/engine_event.h"

struct PintleInitRecord;  // the canvas's creation record
struct StrokeRecord;      // one stroke of the canvas

namespace ZuEngine {

struct AudioInkStroke;  // engine/stage/stage_feed.h

class IInkCanvas {
 public:
  virtual ~IInkCanvas() = default;
  virtual void SetKaleidoSegments(int count, int pattern) = 0;
  virtual void SelectBrush(int index, int category, bool refresh) = 0;
  virtual void SetKaleidoCenter(float x, float y) = 0;
  // The kaleidoscope off (its centre kept): a stroke is drawn once, where it is drawn.
  virtual void KaleidoscopeOff() {}
  // Moves the strokes of the painting last read to the middle of a canvas of that size.
  virtual void CenterPainting(float width, float height) { (void)width, (void)height; }
  virtual bool LoadBrushLibrary(const std::wstring& path) = 0;
  virtual bool ReadPainting(const std::wstring& name, bool replay) = 0;
  virtual void RenderStroke(const StrokeRecord& stroke, std::uint32_t replayFlags) = 0;
  virtual void ClearCanvas(std::uint32_t flags) = 0;
  // The band-ink levels for the stroke list's reveal factors (StrokeList::SetRevealFactors).
  virtual void SetRevealFactors(const float* levels, std::size_t count) = 0;
  // The audio-ink line alone on the cleared painting (the canvas's stroke of it).
  virtual void DrawAudioInk(const AudioInkStroke& line) = 0;
  virtual void Update(float frameTime) = 0;
  virtual void ResetInput() = 0;
  // Pointer input while ink mode is on; true when the canvas took it.
  virtual bool OnInput(const irr::EngineInputEvent& event) = 0;
  // The canvas's display node (the stage scales and hides it), a second node and the tile node.
  virtual irr::scene::ISceneNode* DisplayNode() = 0;
  virtual irr::scene::ISceneNode* SecondNode() = 0;
  virtual irr::scene::ISceneNode* TileNode() = 0;
  virtual irr::video::ITexture* Texture() = 0;

  // Fields the stage reads and writes.
  std::uint32_t penColour[2] = {0xFFFF1000u, 0xFFFFFF00u};
  std::uint8_t audioFed = 0;
  float animationTime = 0;
  float speedFactor = 1.0f;
  float displayScale = 1.0f;
};

struct CanvasBinding {
  // A canvas on the engine device from the creation record (none: no canvas).
  std::function<std::unique_ptr<IInkCanvas>(const PintleInitRecord& record, irr::IrrlichtDevice* device)> make;
};

// An empty binding turns the canvas off again (tests).
void SetCanvasBinding(CanvasBinding binding);
const CanvasBinding& CurrentCanvasBinding();

}  // namespace ZuEngine
