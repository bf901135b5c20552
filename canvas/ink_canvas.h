// The drawing canvas as the player stage's ink canvas: a Pintle on the engine
// device behind the stage's IInkCanvas port, the audio-ink line drawn from one
// analysed frame, and the band levels that move a loaded painting's reveal.
#pragma once
#include <map>
#include <memory>

#include "canvas/pintle.h"
#include "engine/stage/canvas_port.h"
#include "engine/stage/stage_feed.h"

class PintleInkCanvas final : public ZuEngine::IInkCanvas {
 public:
  // The canvas from the stage's record on its device (or, without one in the
  // record, on the given driver, file system and scene: tools and tests).
  explicit PintleInkCanvas(const PintleInitRecord& record, irr::video::IVideoDriver* driver = nullptr,
                           irr::io::IFileSystem* fileSystem = nullptr, irr::scene::ISceneManager* scene = nullptr);

  void SetKaleidoSegments(int count, int pattern) override;
  void SelectBrush(int index, int category, bool refresh) override;
  void SetKaleidoCenter(float x, float y) override;
  void KaleidoscopeOff() override { canvas_->KaleidoscopeOff(); }
  void CenterPainting(float width, float height) override { canvas_->history.CenterInCanvas(width, height); }
  bool LoadBrushLibrary(const std::wstring& path) override;
  // Replaces the history with the painting; with replay its strokes are drawn
  // later by ClearCanvas (the stage's redraws).
  bool ReadPainting(const std::wstring& path, bool replay) override;
  // Draws a copy of the stroke into the painting without keeping it; a canvas
  // fed by audio animates from then on.
  void RenderStroke(const StrokeRecord& stroke, std::uint32_t replayFlags) override;
  // The band-ink levels become the history's reveal factors.
  void SetRevealFactors(const float* levels, std::size_t count);
  // Redraws the first `flags` strokes (0xFFFFFFFF: all).
  void ClearCanvas(std::uint32_t flags) override;
  void Update(float frameTime) override;
  void ResetInput() override;
  // Mouse, pen and touch events; a touch (flag bit 2) enters the touch table
  // at its press and leaves it at its release.
  bool OnInput(const irr::EngineInputEvent& event) override;
  irr::scene::ISceneNode* DisplayNode() override { return canvas_->root(); }
  irr::scene::ISceneNode* SecondNode() override { return canvas_->liveTile(); }
  irr::scene::ISceneNode* TileNode() override { return canvas_->paintingTile(); }
  irr::video::ITexture* Texture() override { return canvas_->painting(); }

  // Audio ink as the stage draws it: the frame's line (MakeAudioInkStroke)
  // alone on the cleared painting, which then animates.
  void DrawAudioInk(const ZuEngine::AudioInkStroke& line);
  // Band ink: the smoothed levels become the reveal factors of the painting's
  // strokes, whose first 32 are redrawn.
  void ApplyBandInk(const ZuEngine::BandInk& ink, int bands);

  Pintle& canvas() { return *canvas_; }

 private:
  std::unique_ptr<Pintle> canvas_;
  std::map<std::int32_t, PintleTouch> touches_;
};

// The stroke of one audio-ink line: its pen, size, polyline flag, hue speed,
// colour and points.
StrokeRecord AudioInkStrokeRecord(const ZuEngine::AudioInkStroke& line);

// Binds the stage's canvas port to this canvas (the program calls it once).
void InstallPintleInkCanvas();
