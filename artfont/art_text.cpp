// The art-text drawing entry points.
#include "artfont/art_text.h"

#include <cmath>

#include "engine/driver/d3d11_driver.h"
#include "platform/core/trace.h"

namespace {

using ArtCanvas::CD2DCanvas;

bool Ready() { return ArtCanvasGlobals::d2dFactory && ArtCanvasGlobals::context; }

// Tests iShadowType, so the entry points must turn a blurred shadow into type 1 before asking.
bool NeedsLighting(const FontStyle& s) {
  return s.bGlass || s.bBevelLight || (s.bShadow && s.iShadowType == 1);
}

// The canvas works on its own metrics record. The caller's flags have to go in before Render,
// which reads them, and the results come out afterwards. Null leaves the canvas's record as it is.
void CopyIn(IArtCanvas& canvas, const ArtTextMetrics* metrics) {
  if (metrics) CopyArtTextMetrics(&canvas.Metrics(), metrics);
}
void CopyOut(IArtCanvas& canvas, ArtTextMetrics* metrics) {
  if (metrics) CopyArtTextMetrics(metrics, &canvas.Metrics());
}

// A temporary render-target texture of the target's size, made and removed by
// pointer in one call; the driver's render target is put back whatever happens.
class TemporaryTarget {
 public:
  TemporaryTarget(ID3D11Texture2D* like, const char* name) {
    // With a driver of another class no texture is made, Texture() returns null, and the callers
    // throw on that.
    driver_ = dynamic_cast<irr::video::CNullDriver*>(ArtCanvasGlobals::driver);
    if (!driver_) return;
    // Remembered before the new texture is made, so the destructor can restore it.
    old_ = driver_->getCurrentRenderTargetTexture();
    D3D11_TEXTURE2D_DESC desc{};
    like->GetDesc(&desc);
    texture_ = driver_->addRenderTargetTexture(irr::core::dimension2d<irr::u32>(desc.Width, desc.Height),
                                               irr::io::path(name), irr::video::ColorFormatFromCode(15), 1, 0, 1);
  }
  ~TemporaryTarget() {
    if (!driver_) return;
    if (texture_) driver_->removeTexture(texture_);
    driver_->setRenderTarget(old_, false, false, irr::video::SColor(0));
  }
  ID3D11Texture2D* Texture() const {
    auto* t = dynamic_cast<irr::video::CD3D11Texture*>(texture_);
    return t ? t->getDXTexture() : nullptr;
  }

 private:
  irr::video::CNullDriver* driver_ = nullptr;
  irr::video::ITexture* old_ = nullptr;
  irr::video::ITexture* texture_ = nullptr;
};

// Lighting and the composite copy, unless the caller only measures.
void Finish(IArtCanvas& canvas, ID3D11Texture2D* target, const ArtTextMetrics* metrics) {
  // A measuring call stops before drawing, so there is nothing to light or copy.
  if (metrics && metrics->measureOnly) return;
  canvas.ApplyLightingEffects(false);
  canvas.CopyResultToTexture(target);
}

}  // namespace

HRESULT DrawCanvasToTex(ID3D11Texture2D* target, const wchar_t* text, IArtCanvas* canvas, ArtTextMetrics* metrics) {
  if (!target || !canvas) throw std::runtime_error("DrawToTexWithFontDW !tex");
  canvas->SetRenderTarget(target);
  // Glass takes its shape from the target's alpha, so pixels left over in the texture would be lit
  // along with the text.
  if (canvas->Style()->bGlass) canvas->Clear(0);
  CopyIn(*canvas, metrics);
  canvas->SetText(text);
  const HRESULT hr = canvas->Render(0, 0);
  // Reached only when Render did not throw; after a throw the caller's record keeps its old
  // values.
  CopyOut(*canvas, metrics);
  return hr;
}

int DrawToTexWithFontDW(const wchar_t* text, ID3D11Texture2D* target, FontStyle& style, ArtTextMetrics* metrics,
                        IArtCanvas* canvas) {
  if (!target || !Ready()) return 0;
  // A deviation above 0.5 makes the shadow soft: 2 selects type 1 and the lighting path, 0.5 does
  // not. This changes the caller's style and has to come before the NeedsLighting test.
  if (style.bShadow && style.fShadowDev > 0.5f) style.iShadowType = 1;
  // The direct path makes its own canvas, so a canvas passed by the caller is not used here.
  if (!NeedsLighting(style)) return DrawToTexDirect(text, target, style, metrics);
  // Declared before the owned canvas, so that canvas is destroyed first and the texture removed
  // after it, also when something throws.
  TemporaryTarget rtx(target, "rtx");
  std::unique_ptr<IArtCanvas> own;
  if (!canvas) {
    own = std::make_unique<CD2DCanvas>(&style);
    canvas = own.get();
  }
  DrawCanvasToTex(rtx.Texture(), text, canvas, metrics);
  Finish(*canvas, target, metrics);
  return 1;
}

int DrawRunsToTexWithFontDW(const std::vector<ArtTextRun>& runs, ID3D11Texture2D* target, FontStyle& style,
                            ArtTextMetrics* metrics) {
  if (!target || !Ready()) return 0;
  if (style.bShadow && style.fShadowDev > 0.5f) style.iShadowType = 1;
  if (!NeedsLighting(style)) return DrawRunsDirect(runs, target, style, metrics);
  TemporaryTarget rtx(target, "rtx2");
  CD2DCanvas canvas(&style);
  ID3D11Texture2D* texture = rtx.Texture();
  // Checked before binding, and thrown with the same message that DrawCanvasToTex uses for plain
  // text.
  if (!texture) throw std::runtime_error("DrawToTexWithFontDW !tex");
  canvas.SetRenderTarget(texture);
  if (style.bGlass) canvas.Clear(0);
  CopyIn(canvas, metrics);
  canvas.SetTextRuns(runs);
  canvas.Render(0, 0);
  CopyOut(canvas, metrics);
  Finish(canvas, target, metrics);
  return 1;
}

namespace {

// The shared path for text and runs; lay puts the content into the canvas after the target is
// bound and the metrics are in. A std::exception becomes 0, while a thrown value of another type
// passes through to the caller.
template <class Lay>
int Direct(ID3D11Texture2D* target, FontStyle& style, ArtTextMetrics* metrics, Lay&& lay, const char* what) {
  if (!target || !Ready()) return 0;
  int result = 1;
  // Lives outside the try block so that metrics gathered before a failure can still be copied out.
  // It stays null if the constructor throws.
  std::unique_ptr<CD2DCanvas> canvas;
  try {
    canvas = std::make_unique<CD2DCanvas>(&style);
    canvas->SetRenderTarget(target);
    CopyIn(*canvas, metrics);
    lay(*canvas);
    canvas->Render(0, 0);
  } catch (const std::exception& e) {
    // Reported as not drawn, never as drawn.
    vp::TraceF("%s: %s", what, e.what());
    result = 0;
  }
  if (canvas) CopyOut(*canvas, metrics);
  return result;
}

}  // namespace

int DrawToTexDirect(const wchar_t* text, ID3D11Texture2D* target, FontStyle& style, ArtTextMetrics* metrics) {
  return Direct(target, style, metrics, [&](CD2DCanvas& c) { c.SetText(text); }, "DrawToTexDirect");
}

int DrawRunsDirect(const std::vector<ArtTextRun>& runs, ID3D11Texture2D* target, FontStyle& style,
                   ArtTextMetrics* metrics) {
  return Direct(target, style, metrics, [&](CD2DCanvas& c) { c.SetTextRuns(runs); }, "DrawRunsDirect");
}

std::unique_ptr<IArtCanvas> CreateCanvasOnTexture(FontStyle* style, ID3D11Texture2D* texture) {
  if (!texture) return nullptr;
  auto canvas = std::make_unique<CD2DCanvas>(style);
  canvas->SetRenderTarget(texture);
  return canvas;
}

D2D1_RECT_F FittedSourceRect(float sw, float sh, float dw, float dh) {
  D2D1_RECT_F r{};
  // A relatively taller source loses top and bottom: 1000x1000 into 1920x1080 gives pad 218.75 and
  // the rectangle 0, 218, 1000, 781. A wider one loses its sides: 1920x1080 into a square keeps x
  // from 420 to 1500. Sizes must not be zero.
  if (sw / sh <= dw / dh) {
    const float pad = (sh - (sw / dw) * dh) * 0.5f;
    r = {0, pad, sw, sh - pad};
  } else {
    const float pad = (sw - (dw / dh) * sh) * 0.5f;
    r = {pad, 0, sw - pad, sh};
  }
  r.left = std::trunc(r.left), r.top = std::trunc(r.top);
  r.right = std::trunc(r.right), r.bottom = std::trunc(r.bottom);
  return r;
}

void DrawTextureFitted(irr::video::ITexture* destination, irr::video::ITexture* source) {
  auto* dst = dynamic_cast<irr::video::CD3D11Texture*>(destination);
  if (!dst || !dst->getDXTexture() || !source || !Ready()) return;
  const auto ss = source->getSize(), ds = destination->getSize();
  // FittedSourceRect divides by these sizes, so empty textures stop here.
  if (!ss.Width || !ss.Height || !ds.Width || !ds.Height) return;
  const float dw = float(ds.Width), dh = float(ds.Height);
  const D2D1_RECT_F from = FittedSourceRect(float(ss.Width), float(ss.Height), dw, dh);
  CD2DCanvas canvas(dst->getDXTexture());
  // Made on the canvas's own context, the one that draws it below.
  vp::ComPtr<ID2D1Bitmap1> bitmap = WrapEngineTexture(source, canvas.GetDeviceContext());
  if (!bitmap) return;
  canvas.BindTarget();
  ID2D1DeviceContext2* ctx = canvas.GetDeviceContext();
  ctx->BeginDraw();
  const D2D1_RECT_F to{0, 0, dw, dh};
  ctx->DrawBitmap(bitmap.Get(), &to, 1.0f, D2D1_INTERPOLATION_MODE_HIGH_QUALITY_CUBIC, &from);
  ctx->EndDraw();
}
