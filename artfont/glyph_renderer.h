// The art canvas's own text renderer: DirectWrite lays the text out, this
// renderer turns every glyph run into flattened outline geometry (straight-line
// figures) that the render passes fill, stroke and light. The per-run drawing
// effect collects its run's outlines in its own geometry; the outline sink hands
// figures to callers as polygons.
#pragma once
#include <atomic>
#include <vector>

#include "artfont/art_canvas.h"
#include "media/subtitle_cue.h"
#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

namespace ArtCanvas {

// What the canvas hands to the layout's draw call: three interface slots (the
// third the open sink for glyphs of ranges without a drawing effect), then the
// canvas's metrics record, which the renderer reads and fills.
struct ArtDrawingContext {
  IUnknown* reserved0 = nullptr;
  IUnknown* reserved1 = nullptr;
  ID2D1GeometrySink* textSink = nullptr;
  ArtTextMetrics metrics;
};

// One styled run's drawing effect: a copy of the run, its range in the layout
// and the path geometry its glyphs are flattened into.
class ArtFontDrawingEffect final : public IUnknown {
 public:
  static constexpr IID Iid{0x6C07E470, 0x2F96, 0x11DE, {0x8C, 0x30, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
  explicit ArtFontDrawingEffect(ID2D1Factory* factory);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Releases an earlier sink and opens the geometry into a new one (a path
  // geometry opens once: later calls leave no sink).
  HRESULT OpenSink();
  // Closes and releases the open sink; the result of closing (0 without a sink).
  HRESULT CloseSink();

  vp::ComPtr<ID2D1PathGeometry1> geometry;
  vp::ComPtr<ID2D1GeometrySink> sink;
  ArtTextRun run;
  UINT32 rangeStart = 0, rangeLength = 0;

 private:
  ~ArtFontDrawingEffect() override;
  std::atomic<ULONG> refs_{0};
};

// Stores flattened figures as point lists in the owner's outlines; a closed
// figure repeats its first point at the end.
class FontPathSink final : public ID2D1SimplifiedGeometrySink {
 public:
  explicit FontPathSink(ArtTextMetrics* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  void SetFillMode(D2D1_FILL_MODE) override {}
  void SetSegmentFlags(D2D1_PATH_SEGMENT) override {}
  void BeginFigure(D2D1_POINT_2F start, D2D1_FIGURE_BEGIN begin) override;
  void AddLines(const D2D1_POINT_2F* points, UINT32 count) override;
  void AddBeziers(const D2D1_BEZIER_SEGMENT*, UINT32) override {}
  void EndFigure(D2D1_FIGURE_END end) override;
  HRESULT Close() override { return S_OK; }

 private:
  ~FontPathSink() override = default;
  ArtTextMetrics* owner_;
  std::vector<D2D1_POINT_2F> figure_;
  std::atomic<ULONG> refs_{1};
};

class FontDWRenderer final : public IDWriteTextRenderer1 {
 public:
  FontDWRenderer(ID2D1Factory* factory, ID2D1DeviceContext* context, ID2D1SolidColorBrush* strokeBrush,
                 ID2D1Brush* fillBrush);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT IsPixelSnappingDisabled(void* context, BOOL* disabled) override;
  HRESULT GetCurrentTransform(void* context, DWRITE_MATRIX* transform) override;
  HRESULT GetPixelsPerDip(void* context, FLOAT* pixelsPerDip) override;
  HRESULT DrawGlyphRun(void* context, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE mode, const DWRITE_GLYPH_RUN* run,
                       const DWRITE_GLYPH_RUN_DESCRIPTION* description, IUnknown* effect) override;
  HRESULT DrawUnderline(void* context, FLOAT x, FLOAT y, const DWRITE_UNDERLINE* underline, IUnknown* effect) override;
  HRESULT DrawStrikethrough(void* context, FLOAT x, FLOAT y, const DWRITE_STRIKETHROUGH* strike,
                            IUnknown* effect) override;
  HRESULT DrawInlineObject(void* context, FLOAT x, FLOAT y, IDWriteInlineObject* object, BOOL isSideways,
                           BOOL isRightToLeft, IUnknown* effect) override;
  HRESULT DrawGlyphRun(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                       DWRITE_MEASURING_MODE mode, const DWRITE_GLYPH_RUN* run,
                       const DWRITE_GLYPH_RUN_DESCRIPTION* description, IUnknown* effect) override;
  HRESULT DrawUnderline(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                        const DWRITE_UNDERLINE* underline, IUnknown* effect) override;
  HRESULT DrawStrikethrough(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                            const DWRITE_STRIKETHROUGH* strike, IUnknown* effect) override;
  HRESULT DrawInlineObject(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                           IDWriteInlineObject* object, BOOL isSideways, BOOL isRightToLeft,
                           IUnknown* effect) override;

 private:
  ~FontDWRenderer() override = default;
  // Underline and strikethrough: a rectangle painted at once.
  HRESULT DrawLineRect(FLOAT x, FLOAT y, FLOAT width, FLOAT thickness, FLOAT offset);

  std::atomic<ULONG> refs_{0};
  vp::ComPtr<ID2D1Factory> factory_;
  vp::ComPtr<ID2D1DeviceContext> context_;
  vp::ComPtr<ID2D1SolidColorBrush> strokeBrush_;
  vp::ComPtr<ID2D1Brush> fillBrush_;
};

}  // namespace ArtCanvas
