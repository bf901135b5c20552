// Pintle: the drawing canvas. This part holds what stroke rendering, brushes,
// painting files and the GPU effects read of it: the process-wide current
// canvas, its creation record, the current brush and its built-in flag, the
// live CanvasEffect, the painting "tqlrt", the ring targets, the stroke
// history, the animated flag and the animation phase; RenderStroke and the pens;
// reading and writing paintings. StrokeList is the stroke history.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvas/brush_library.h"
#include "canvas/canvas_effect.h"
#include "canvas/canvas_records.h"
#include "canvas/painting_file.h"
#include "engine/irr.h"

namespace irr::video {
class CD3D11Driver;
}

// What the art-font layer draws for the canvas: a text into a texture with a
// style (answering the text's layout width and height), and the lighting pass
// of a style applied once to a texture. Unset hooks draw nothing.
struct CanvasArtHooks {
  std::function<bool(irr::video::ITexture* target, const std::wstring& text, const FontStyle& style, float* width,
                     float* height)>
      drawText;
  std::function<bool(irr::video::ITexture* target, const FontStyle& style)> lighting;
};
void SetCanvasArtHooks(CanvasArtHooks hooks);
const CanvasArtHooks& GetCanvasArtHooks();

class Pintle;

// The stroke history of a canvas.
class StrokeList {
 public:
  explicit StrokeList(std::int32_t interval);
  ~StrokeList();
  StrokeList(const StrokeList&) = delete;
  StrokeList& operator=(const StrokeList&) = delete;

  void Add(const StrokeRecord& stroke);
  bool Undo();
  void Redraw(std::int32_t mode);
  void Clear();
  void CenterInCanvas(float width, float height);
  void SetRevealFactors(const float* levels, std::size_t count);
  void ClearRevealFactors();
  void RecomputeLength();

  std::vector<StrokeRecord> history;
  struct Snapshot {
    std::size_t strokes;
    irr::video::ITexture* texture;
  };
  std::deque<Snapshot> snapshots;
  bool allKaleido = false;
  std::int32_t interval = 0;
  float totalLength = 0.0f;
  float minX = 9999999.0f, maxX = 0.0f, minY = 9999999.0f, maxY = 0.0f;
  Pintle* canvas = nullptr;  // the owner (null: the current canvas)

 private:
  Pintle* Canvas() const;
  void DropSnapshot(const Snapshot& s);
};

class Pintle {
 public:
  // The driver and file system come from the record's device; without a
  // device the given ones are used (tools and tests). Without a driver the
  // canvas keeps its records and files but draws nothing.
  explicit Pintle(const PintleInitRecord& record, irr::video::IVideoDriver* driver = nullptr,
                  irr::io::IFileSystem* fileSystem = nullptr);
  virtual ~Pintle();
  Pintle(const Pintle&) = delete;
  Pintle& operator=(const Pintle&) = delete;

  static Pintle* Current();

  // Stroke rendering (target none: the painting).
  bool RenderStroke(StrokeRecord& stroke, irr::video::ITexture* target = nullptr);
  irr::video::ITexture* GetPenTexture(StrokeRecord& stroke);
  irr::video::ITexture* GetSpecularTexture(StrokeRecord& stroke, irr::video::ITexture* pen);
  void AddLineDabs(irr::core::vector2df from, irr::core::vector2df to, std::uint32_t count);
  void AddBezierDabs(irr::core::vector2df p0, irr::core::vector2df p1, irr::core::vector2df p2,
                     irr::core::vector2df p3, std::uint32_t count);
  static float BezierLength(irr::core::vector2df p0, irr::core::vector2df p1, irr::core::vector2df p2,
                            irr::core::vector2df p3);
  // Places the stroke's dabs on the live effect (the placement of RenderStroke
  // without pens and draws). Returns the drawn length.
  float PlaceDabs(StrokeRecord& stroke, std::uint32_t targetWidth, std::uint32_t targetHeight, std::uint32_t penWidth,
                  std::uint32_t penHeight);

  // Brushes.
  static bool LoadBrushLibrary(BrushLoader& loader, StrokeRecord& target, const std::string& path);
  void LoadBrushSet();
  BrushLoader MakeLoader();

  // Paintings.
  static bool WritePainting(StrokeList& list, const std::wstring& path);
  static bool ReadPainting(StrokeList& list, const std::wstring& path, std::uint8_t* headerOut, bool deferDraw);
  // The same from bytes already read (the reader's shared part).
  static bool ReadPaintingBytes(StrokeList& list, std::string_view bytes, std::uint8_t* headerOut, bool deferDraw);
  void MakeTileCache(CanvasEffect& effect, TextBrushEntry& entry);
  bool SetTextBrush(const std::wstring* text, const FontStyle* style, bool force);

  // Redraws the painting from the history (mode < 0: all; n >= 0: the first n).
  void ClearCanvas(std::int32_t mode);

  // The painting and the ring targets.
  irr::video::ITexture* painting() const { return painting_; }
  irr::video::ITexture* ringTarget(int i) const { return ring_[i & 1]; }
  irr::video::ITexture* liveTarget() const { return scratch_[0]; }
  irr::video::IVideoDriver* driver() const { return driver_; }
  CanvasEffect& effect() { return *effect_; }
  CanvasEffectState& effectState() { return state_; }

  // The state the other canvas parts read and set.
  PintleInitRecord record;
  PintleInitRecord storedRecord;
  StrokeRecord brush;        // the current brush
  StrokeRecord brushSlots[3];
  bool builtIn = false;      // the built-in preset flag
  bool animated = false;
  bool stroking = false;
  float phase = 0.0f, phaseSpeed = 1.0f;
  FontStyle textStyle;
  TextBrushEntry textEntry;
  std::string lastText;
  irr::video::ITexture* rtText = nullptr;

 private:
  void SyncState();
  void BindTarget(irr::video::ITexture* target);
  void ReleaseTarget();
  bool redrawing_ = false;
  irr::video::IVideoDriver* driver_ = nullptr;
  irr::video::CD3D11Driver* d3d_ = nullptr;
  irr::io::IFileSystem* fileSystem_ = nullptr;
  irr::video::ITexture* painting_ = nullptr;
  irr::video::ITexture* scratch_[2] = {nullptr, nullptr};
  irr::video::ITexture* ring_[2] = {nullptr, nullptr};
  CanvasEffectState state_;
  std::unique_ptr<CanvasEffect> effect_;

 public:
  StrokeList history;  // after the effect: its caches go first
};
