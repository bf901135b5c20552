// Vector drawings inside subtitle text ("m 0 0 l 100 0 100 100 0 100"): the
// command parser that turns a drawing into figures and its bounding box, and
// the inline object that reserves the drawing's room in a text line.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "media/subtitle_cue.h"
#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

namespace ArtCanvas {

enum DrawingTokenKind : std::uint32_t {
  kDrawMove = 0,
  kDrawMoveNoClose = 1,
  kDrawLine = 2,
  kDrawBezier = 3,
  kDrawQuadratic = 4,
  kDrawSpline = 5,
};

struct DrawingToken {
  std::uint32_t kind = kDrawMove;
  float x = 0, y = 0;
};

// The tokens of a drawing's command text (numbers read in the classic format
// whatever the locale). Never fails: malformed parts are skipped.
std::vector<DrawingToken> TokenizeDrawing(const char* text);
// One cubic segment from four tokens (the first one before the curve); with
// isSpline the four are B-spline points converted to Bézier control points.
// Widens the drawing's bounds; begins a figure when none is started.
bool EvaluateDrawingCurve(AcPathData& drawing, const DrawingToken* tokens[4], bool isSpline, bool figureStarted);
// Parses the drawing: the effective scales, the bounds, the advance width and,
// through its geometry sink when it has one, the figures.
bool ParseDrawing(AcPathData& drawing);

// Reserves a drawing's box in a text line; paints nothing.
class AcInlineObj final : public IDWriteInlineObject {
 public:
  AcInlineObj(AcPathData* drawing, ID2D1Factory* factory);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Draw(void* context, IDWriteTextRenderer* renderer, FLOAT x, FLOAT y, BOOL isSideways, BOOL isRightToLeft,
               IUnknown* effect) override;
  HRESULT GetMetrics(DWRITE_INLINE_OBJECT_METRICS* metrics) override;
  HRESULT GetOverhangMetrics(DWRITE_OVERHANG_METRICS* overhangs) override;
  HRESULT GetBreakConditions(DWRITE_BREAK_CONDITION* before, DWRITE_BREAK_CONDITION* after) override;

  // The parsed drawing's figures (none before the first parse).
  ID2D1PathGeometry1* Geometry() const { return geometry_.Get(); }
  float left = 0, top = 0, right = 0, bottom = 0;

 private:
  ~AcInlineObj() override = default;
  void EnsureParsed();

  AcPathData* drawing_;
  vp::ComPtr<ID2D1Factory> factory_;
  std::atomic<ULONG> refs_{0};
  vp::ComPtr<ID2D1PathGeometry1> geometry_;
  bool parsed_ = false;
};

}  // namespace ArtCanvas
