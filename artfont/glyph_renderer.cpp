// Glyph runs to flattened outline geometry.
#include "artfont/glyph_renderer.h"

namespace ArtCanvas {

// ---------------------------------------------------------------- drawing effect

ArtFontDrawingEffect::ArtFontDrawingEffect(ID2D1Factory* factory) {
  run.fontSize = 8.0f;
  // The geometry is created but not opened, so it takes figures only after OpenSink. Without a
  // factory, or when creation fails, it stays null and OpenSink answers E_POINTER.
  if (factory) factory->CreatePathGeometry(geometry.GetAddressOf());
}

// An effect dropped between OpenSink and CloseSink still has its sink closed here; CloseSink
// clears the pointer, so no sink is closed twice.
ArtFontDrawingEffect::~ArtFontDrawingEffect() {
  if (sink) sink->Close();
  run.path.reset();
  sink = nullptr;
  geometry = nullptr;
}

HRESULT ArtFontDrawingEffect::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == Iid || iid == IUnknown::Iid) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_FAIL;
}
ULONG ArtFontDrawingEffect::AddRef() { return ++refs_; }
// The count starts at 0, so the first AddRef makes the first owner. The new value is kept in a
// local because the object may be gone by the return.
ULONG ArtFontDrawingEffect::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT ArtFontDrawingEffect::OpenSink() {
  sink = nullptr;
  if (!geometry) return E_POINTER;
  return geometry->Open(sink.GetAddressOf());
}

HRESULT ArtFontDrawingEffect::CloseSink() {
  if (!sink) return S_OK;
  const HRESULT hr = sink->Close();
  sink = nullptr;
  return hr;
}

// ---------------------------------------------------------------- outline sink

HRESULT FontPathSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IUnknown::Iid || iid == ID2D1SimplifiedGeometrySink::Iid) {
    *out = static_cast<ID2D1SimplifiedGeometrySink*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG FontPathSink::AddRef() { return ++refs_; }
// Unlike the other two classes here, this count starts at 1: the creator already holds a reference
// and must release it.
ULONG FontPathSink::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}
void FontPathSink::BeginFigure(D2D1_POINT_2F start, D2D1_FIGURE_BEGIN) { figure_.assign(1, start); }
// Lines are the only segments stored, since AddBeziers does nothing; a geometry must be simplified
// to lines before it is sent here, or its curves go missing.
void FontPathSink::AddLines(const D2D1_POINT_2F* points, UINT32 count) {
  if (points) figure_.insert(figure_.end(), points, points + count);
}
void FontPathSink::EndFigure(D2D1_FIGURE_END end) {
  // A closed triangle A, B, C is stored as the four points A, B, C, A; an open one keeps its
  // three.
  if (end == D2D1_FIGURE_END_CLOSED && !figure_.empty()) figure_.push_back(figure_.front());
  if (owner_) owner_->outlines.push_back(figure_);
}

// ---------------------------------------------------------------- renderer

FontDWRenderer::FontDWRenderer(ID2D1Factory* factory, ID2D1DeviceContext* context, ID2D1SolidColorBrush* strokeBrush,
                               ID2D1Brush* fillBrush)
    : factory_(factory), context_(context), strokeBrush_(strokeBrush), fillBrush_(fillBrush) {}

HRESULT FontDWRenderer::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IUnknown::Iid || iid == IDWriteTextRenderer::Iid || iid == IDWriteTextRenderer1::Iid ||
      iid == IDWritePixelSnapping::Iid) {
    *out = static_cast<IDWriteTextRenderer1*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_FAIL;
}
ULONG FontDWRenderer::AddRef() { return ++refs_; }
ULONG FontDWRenderer::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT FontDWRenderer::IsPixelSnappingDisabled(void*, BOOL* disabled) {
  if (disabled) *disabled = 0;
  return S_OK;
}

HRESULT FontDWRenderer::GetCurrentTransform(void*, DWRITE_MATRIX* transform) {
  if (!transform) return E_POINTER;
  // Without a device context the layout sees no scaling or rotation; GetPixelsPerDip falls back in
  // the same way to 96 dpi, a ratio of 1.
  D2D1_MATRIX_3X2_F m = D2D1::IdentityMatrix();
  if (context_) context_->GetTransform(&m);
  *transform = {m._11, m._12, m._21, m._22, m._31, m._32};
  return S_OK;
}

HRESULT FontDWRenderer::GetPixelsPerDip(void*, FLOAT* pixelsPerDip) {
  if (!pixelsPerDip) return E_POINTER;
  FLOAT x = 96, y = 96;
  if (context_) context_->GetDpi(&x, &y);
  *pixelsPerDip = x / 96.0f;
  return S_OK;
}

HRESULT FontDWRenderer::DrawGlyphRun(void* context, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE mode,
                                     const DWRITE_GLYPH_RUN* run, const DWRITE_GLYPH_RUN_DESCRIPTION* description,
                                     IUnknown* effect) {
  return DrawGlyphRun(context, x, y, DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES, mode, run, description, effect);
}

// Builds the run's outline in a temporary geometry, measures it when the canvas asked for metrics,
// then flattens it into the sink that collects the run. hr carries the first failure through, and
// the later steps run only while it is a success.
HRESULT FontDWRenderer::DrawGlyphRun(void* context, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE angle,
                                     DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* run,
                                     const DWRITE_GLYPH_RUN_DESCRIPTION*, IUnknown* effect) {
  if (!run || !run->fontFace || !factory_) return E_INVALIDARG;
  // The client context is cast unchecked: what is passed to the layout's draw call must be an
  // ArtDrawingContext or null.
  auto* dc = static_cast<ArtDrawingContext*>(context);
  vp::ComPtr<ArtFontDrawingEffect> art;
  // An effect of another class leaves art null, and the run then counts as one without an effect.
  if (effect) effect->QueryInterface(ArtFontDrawingEffect::Iid, reinterpret_cast<void**>(art.GetAddressOf()));

  // The run's outline, in em units around the baseline origin.
  vp::ComPtr<ID2D1PathGeometry1> geometry;
  HRESULT hr = factory_->CreatePathGeometry(geometry.GetAddressOf());
  if (FAILED(hr)) return hr;
  vp::ComPtr<ID2D1GeometrySink> sink;
  hr = geometry->Open(sink.GetAddressOf());
  if (SUCCEEDED(hr))
    hr = run->fontFace->GetGlyphRunOutline(run->fontEmSize, run->glyphIndices, run->glyphAdvances, run->glyphOffsets,
                                           run->glyphCount, run->isSideways, (run->bidiLevel & 1) != 0, sink.Get());
  if (SUCCEEDED(hr)) hr = sink->Close();
  sink = nullptr;

  // The rotation stands first in the product, so the run turns about its own baseline origin
  // before it is moved to x, y.
  D2D1_MATRIX_3X2_F transform = D2D1::Translation(x, y);
  if (run->isSideways || angle != DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES)
    transform = D2D1::Multiply(D2D1::Rotation(90.0f), transform);

  // The record describes a single glyph, so longer runs leave it untouched.
  if (SUCCEEDED(hr) && dc && dc->metrics.wantMetrics && run->glyphCount == 1) {
    ArtTextMetrics& m = dc->metrics;
    DWRITE_GLYPH_METRICS g{};
    run->fontFace->GetDesignGlyphMetrics(run->glyphIndices, 1, &g, 0);
    m.leftSideBearing = g.leftSideBearing;
    m.advanceWidth = g.advanceWidth;
    m.rightSideBearing = g.rightSideBearing;
    m.topSideBearing = g.topSideBearing;
    m.advanceHeight = g.advanceHeight;
    m.bottomSideBearing = g.bottomSideBearing;
    m.verticalOriginY = g.verticalOriginY;
    D2D1_RECT_F b{};
    geometry->GetBounds(&transform, &b);
    m.bounds[0] = b.left, m.bounds[1] = b.top, m.bounds[2] = b.right, m.bounds[3] = b.bottom;
    const float advance = run->glyphAdvances ? run->glyphAdvances[0] : 0.0f;
    // Design units to layout units: an advance of 12 for a design width of 1024 gives about
    // 0.0117. A design width of 0 gives 0 instead of a division by zero.
    m.scale = g.advanceWidth ? advance / float(g.advanceWidth) : 0.0f;
    // Direct2D reports the bounds of an empty geometry with left beyond right, as for a space.
    // Such a glyph gets a box from its advance: design width 1000, left bearing 0 and scale 0.01
    // give 0, 0, 10, 1.
    if (b.left > b.right) {
      m.bounds[0] = 0, m.bounds[1] = 0;
      m.bounds[2] = (float(g.advanceWidth) - float(g.leftSideBearing)) * m.scale;
      m.bounds[3] = 1.0f;
    }
  }

  if (SUCCEEDED(hr)) {
    // An effect's own sink takes precedence, with no fallback: if it is not open, the run is
    // dropped, not sent to textSink.
    ID2D1SimplifiedGeometrySink* target = nullptr;
    if (art)
      target = art->sink.Get();
    else if (dc)
      target = dc->textSink;
    // Curves become straight lines within a tolerance of 0.25. The target is left open, so further
    // runs can add to it and its owner closes it.
    if (target) hr = geometry->Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION_LINES, &transform, 0.25f, target);
  }
  return hr;
}

// The offset counts from the baseline: y 100, offset 2 and thickness 1 cover 102 to 103. A
// rectangle that cannot be built is skipped with S_OK.
HRESULT FontDWRenderer::DrawLineRect(FLOAT x, FLOAT y, FLOAT width, FLOAT thickness, FLOAT offset) {
  if (!factory_ || !context_) return S_OK;
  D2D1_RECT_F r{0, offset, width, offset + thickness};
  vp::ComPtr<ID2D1RectangleGeometry> rect;
  if (FAILED(factory_->CreateRectangleGeometry(&r, rect.GetAddressOf()))) return S_OK;
  D2D1_MATRIX_3X2_F t = D2D1::Translation(x, y);
  vp::ComPtr<ID2D1TransformedGeometry> moved;
  if (FAILED(factory_->CreateTransformedGeometry(rect.Get(), &t, moved.GetAddressOf()))) return S_OK;
  context_->DrawGeometry(moved.Get(), strokeBrush_.Get(), 1.0f, nullptr);
  if (fillBrush_) context_->FillGeometry(moved.Get(), fillBrush_.Get());
  return S_OK;
}

HRESULT FontDWRenderer::DrawUnderline(void*, FLOAT x, FLOAT y, const DWRITE_UNDERLINE* u, IUnknown*) {
  return u ? DrawLineRect(x, y, u->width, u->thickness, u->offset) : S_OK;
}
HRESULT FontDWRenderer::DrawStrikethrough(void*, FLOAT x, FLOAT y, const DWRITE_STRIKETHROUGH* s, IUnknown*) {
  return s ? DrawLineRect(x, y, s->width, s->thickness, s->offset) : S_OK;
}
HRESULT FontDWRenderer::DrawInlineObject(void* context, FLOAT x, FLOAT y, IDWriteInlineObject* object, BOOL sideways,
                                         BOOL rtl, IUnknown* effect) {
  if (!object) return S_OK;
  return object->Draw(context, this, x, y, sideways, rtl, effect);
}
HRESULT FontDWRenderer::DrawUnderline(void* c, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE,
                                      const DWRITE_UNDERLINE* u, IUnknown* e) {
  return DrawUnderline(c, x, y, u, e);
}
HRESULT FontDWRenderer::DrawStrikethrough(void* c, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE,
                                          const DWRITE_STRIKETHROUGH* s, IUnknown* e) {
  return DrawStrikethrough(c, x, y, s, e);
}
HRESULT FontDWRenderer::DrawInlineObject(void* c, FLOAT x, FLOAT y, DWRITE_GLYPH_ORIENTATION_ANGLE,
                                         IDWriteInlineObject* o, BOOL sideways, BOOL rtl, IUnknown* e) {
  return DrawInlineObject(c, x, y, o, sideways, rtl, e);
}

}  // namespace ArtCanvas
