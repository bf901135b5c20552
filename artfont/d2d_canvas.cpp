// The art canvas: construction, resources made for the style, targets, text
// layout and the simple fills. The render passes are in art_canvas_passes.cpp.
#include "artfont/d2d_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "artfont/d2d_custom_effects.h"
#include "artfont/inline_drawing.h"
#include "media/attached_fonts.h"
#include "platform/core/text.h"

// The style pointer is set to ownStyle's address before ownStyle is constructed, since it is
// declared first. Taking the address is fine, but nothing may read through it in this initializer.
// Reset leaves the bounds inverted (minimum 999999, maximum -999999), so the first point merged
// into them sets both ends.
IArtCanvas::IArtCanvas() : style(&ownStyle) { drawing.metrics.Reset(); }
IArtCanvas::~IArtCanvas() { drawing.metrics.outlines.clear(); }

namespace ArtCanvas {

// The cast to a signed 32-bit value makes failures print as negative numbers: E_INVALIDARG
// (0x80070057) becomes "e:hr=-2147024809".
void ThrowHr(HRESULT hr) { throw std::runtime_error("e:hr=" + std::to_string(static_cast<std::int32_t>(hr))); }

namespace {

inline void Check(HRESULT hr) {
  if (FAILED(hr)) ThrowHr(hr);
}

// Splits a 0xAARRGGBB value into straight, not premultiplied, channels from 0 to 1. 0x80FF0000
// gives red 1, green and blue 0, and alpha 128/255, about 0.502.
D2D1_COLOR_F Colour(std::uint32_t argb) {
  return {((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
          ((argb >> 24) & 255) / 255.0f};
}

// FindFamilyName succeeds even when the family is absent and reports that through exists, so both
// results are tested. A null collection counts as not having the family.
bool HasFamily(IDWriteFontCollection* c, const wchar_t* family) {
  UINT32 index = 0;
  BOOL exists = 0;
  return c && SUCCEEDED(c->FindFamilyName(family, &index, &exists)) && exists;
}

// The largest font size any target can need (twice the diagonal of the
// largest texture); the layout limits it further to its own target.
constexpr float kMaxFormatSize = 46341.0f;

}  // namespace

CD2DCanvas::CD2DCanvas(FontStyle* callerStyle)
    : factory_(ArtCanvasGlobals::d2dFactory), context_(ArtCanvasGlobals::context),
      dwFactory_(ArtCanvasGlobals::dwFactory) {
  // The caller's style is kept by pointer. The text format below is fixed from its values now,
  // while margins, spacing and colours are read again by later calls, so the style must outlive
  // the canvas.
  style = callerStyle ? callerStyle : &ownStyle;
  drawing = ArtDrawingContext{};
  // Replaces the inverted empty bounds with a zero rectangle, so a reader that asks before any
  // drawing gets zeros and not the 999999 markers.
  drawing.metrics.bounds[0] = drawing.metrics.bounds[1] = drawing.metrics.bounds[2] = drawing.metrics.bounds[3] = 0;
  FontStyle& s = *style;
  // The negated test also catches NaN, which a plain "less than 1" would let through. The
  // corrected size is written back into the style, which may be the caller's.
  if (!(s.fFontSize >= 1.0f)) s.fFontSize = 1.0f;
  if (!dwFactory_) ThrowHr(D2DERR_NOT_INITIALIZED);

  // The style's own collection is the default, and null means the installed fonts. The attached
  // fonts take over when they contain the requested face, so a face they lack is still looked up
  // in the first choice.
  collection_ = s.pFontCollection;
  vp::ComPtr<IDWriteFontCollection> attached = AttachedFontCollection();
  if (attached && HasFamily(attached.Get(), s.FontFace)) collection_ = attached;

  vp::ComPtr<IDWriteTextFormat> format;
  Check(dwFactory_->CreateTextFormat(s.FontFace, collection_.Get(), DWRITE_FONT_WEIGHT(s.iFontWeight),
                                     DWRITE_FONT_STYLE(s.iFontStyle), DWRITE_FONT_STRETCH(s.iFontStretch),
                                     std::min(s.fFontSize, kMaxFormatSize), s.LocaleName, format.GetAddressOf()));
  Check(format.As(&format_));
  format_->SetTextAlignment(DWRITE_TEXT_ALIGNMENT(s.iTextAlignment));
  format_->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT(s.iParagraphAlignment));
  format_->SetWordWrapping(DWRITE_WORD_WRAPPING(s.iWordWrapping));
  // DirectWrite needs the reading and flow directions to be perpendicular. Its default flow is top
  // to bottom, so setting the reading direction alone would put both on the same axis and make the
  // layout fail.
  if (s.bVertical) {
    format_->SetReadingDirection(DWRITE_READING_DIRECTION_TOP_TO_BOTTOM);
    format_->SetFlowDirection(DWRITE_FLOW_DIRECTION_RIGHT_TO_LEFT);
  }
  Check(dwFactory_->CreateTypography(typography_.GetAddressOf()));
  // Turns on the OpenType feature ss06 (stylistic set 6). FinishLayout applies it to the whole
  // text, and a font without that feature is drawn unchanged.
  Check(typography_->AddFontFeature({DWRITE_MAKE_OPENTYPE_TAG('s', 's', '0', '6'), 1}));
  // A round join is prepared when the style asks for join 1 or when the first outline is wider
  // than 2. In other cases, or without a factory, roundStroke_ stays null.
  if (s.iOlJoin == 1 || s.Outlines[0].fOlWidth > 2.0f) {
    D2D1_STROKE_STYLE_PROPERTIES1 p{D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT,
                                    D2D1_LINE_JOIN_ROUND, 1.0f, D2D1_DASH_STYLE_SOLID, 0.0f,
                                    D2D1_STROKE_TRANSFORM_TYPE_NORMAL};
    if (factory_) factory_->CreateStrokeStyle(&p, nullptr, 0, roundStroke_.GetAddressOf());
  }
}

// style stays on ownStyle from the base constructor and dwFactory_ stays null, so the text setters
// on such a canvas throw D2DERR_NOT_INITIALIZED.
CD2DCanvas::CD2DCanvas(ID3D11Texture2D* texture)
    : factory_(ArtCanvasGlobals::d2dFactory), context_(ArtCanvasGlobals::context) {
  SetRenderTarget(texture);
  CreateResources(false);
}

// Releases users before what they use: renderer and effects first, then bitmaps, layout and
// brushes, and the target last. The context, factories and font collection go afterwards, when the
// members themselves are destroyed.
CD2DCanvas::~CD2DCanvas() {
  renderer_ = nullptr;
  runEffects_.clear();
  shadow_ = bevel_ = heightMix_ = lightMix_ = glass_ = diffuse_ = specular_ = blur_ = nullptr;
  heightMap_ = sharedSource_ = source_ = nullptr;
  layout_ = nullptr;
  typography_ = nullptr;
  format_ = nullptr;
  heightMapBrush_ = pattern_ = nullptr;
  gradient_ = nullptr;
  solid_ = nullptr;
  roundStroke_ = layerStroke_ = nullptr;
  target_ = nullptr;
}

// Creates what is still missing. Each resource is guarded by its own null test, so repeated calls
// are cheap, but a style changed after a resource was made does not rebuild it. The pattern part
// reads the target's pixel format and width, so the target should be set before the first text
// call.
void CD2DCanvas::CreateResources(bool text) {
  if (!context_) ThrowHr(D2DERR_NOT_INITIALIZED);
  if (!solid_) {
    const D2D1_COLOR_F magenta{1.0f, 0.0f, 1.0f, 1.0f};
    Check(context_->CreateSolidColorBrush(&magenta, nullptr, solid_.GetAddressOf()));
  }
  if (!text || !dwFactory_) return;
  FontStyle& s = *style;
  const OutlineLayer& first = s.Outlines[0];
  // With iColor at 1 but two different colours on the first outline, the clamp below raises the
  // count to 2, and the stops come from Colors[0] and Colors[1].
  if (!gradient_ && (s.iColor > 1 || first.xOlColor0 != first.xOlColor1)) {
    // Colors holds 16 entries: a larger count uses all of them.
    const int n = std::clamp(s.iColor, 2, FontStyle::kColors);
    std::vector<D2D1_GRADIENT_STOP> stops(n);
    // Spreads the stops evenly from 0 to 1; three colours land at 0, 0.5 and 1. The lower clamp of
    // 2 keeps n - 1 from being zero.
    for (int i = 0; i < n; ++i) stops[i] = {float(i) / float(n - 1), Colour(s.Colors[i])};
    vp::ComPtr<ID2D1GradientStopCollection> collection;
    if (SUCCEEDED(context_->CreateGradientStopCollection(stops.data(), UINT32(n), D2D1_GAMMA_2_2,
                                                         D2D1_EXTEND_MODE_WRAP, collection.GetAddressOf()))) {
      // The unit line is a starting value that FillRectGradient replaces with the rectangle's
      // edges. If the stop collection fails, gradient_ stays null and gradient fills do nothing.
      D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES line{{0, 0}, {0, 1}};
      context_->CreateLinearGradientBrush(&line, nullptr, collection.Get(), gradient_.GetAddressOf());
    }
  }
  // Made after the gradient because it is given the brush pointer as it is at this moment, which
  // may be null.
  if (!renderer_) renderer_ = new FontDWRenderer(factory_.Get(), context_.Get(), solid_.Get(), gradient_.Get());

  if (!pattern_ && s.Image[0]) {
    const std::string image = vp::WideToUtf8(s.Image);
    D2D1_PIXEL_FORMAT pf{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    if (target_) pf = target_->GetPixelFormat();
    // Bakes an effect into a bitmap once, so that later fills do not run it again. It leaves the
    // new bitmap as the shared context's target and opens its own BeginDraw, so it must not run
    // between another BeginDraw and EndDraw, and the canvas's target has to be bound again
    // afterwards.
    auto draw = [&](ID2D1Effect* effect, ID2D1Bitmap1* image1) -> vp::ComPtr<ID2D1Bitmap1> {
      // The effect's output drawn into a new bitmap of the image's size.
      D2D1_BITMAP_PROPERTIES1 props{pf, 96, 96, D2D1_BITMAP_OPTIONS_TARGET, nullptr};
      vp::ComPtr<ID2D1Bitmap1> out;
      if (FAILED(context_->CreateBitmap(image1->GetPixelSize(), nullptr, 0, &props, out.GetAddressOf()))) return nullptr;
      vp::ComPtr<ID2D1Image> output;
      effect->GetOutput(output.GetAddressOf());
      context_->SetTarget(out.Get());
      const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();
      context_->SetTransform(&identity);
      context_->BeginDraw();
      const D2D1_COLOR_F clear{0, 0, 0, 0};
      // A bitmap created without initial data has undefined contents, so it is cleared to
      // transparent before the effect is drawn over it.
      context_->Clear(&clear);
      context_->DrawImage(output.Get());
      context_->EndDraw();
      return out;
    };
    auto brushOn = [&](ID2D1Bitmap1* bitmap) {
      D2D1_BITMAP_BRUSH_PROPERTIES1 bp{D2D1_EXTEND_MODE_WRAP, D2D1_EXTEND_MODE_WRAP, D2D1_INTERPOLATION_MODE_LINEAR};
      context_->CreateBitmapBrush(bitmap, &bp, nullptr, pattern_.ReleaseAndGetAddressOf());
    };
    // With bPattern 0, fPatternPM0 is a hue turn as a fraction of a circle: the default 0.5 turns
    // by 180 degrees. Below 0.01 (3.6 degrees) the image is used as it is. If the engine bitmap
    // cannot be loaded, a plain image brush is tried instead.
    if (s.bPattern == 0 && s.fPatternPM0 >= 0.01f) {
      source_ = LoadEngineBitmap(image, context_.Get());
      if (!source_) {
        pattern_ = MakeBitmapBrush(image, context_.Get());
      } else {
        vp::ComPtr<ID2D1Effect> hue;
        if (SUCCEEDED(context_->CreateEffect(CLSID_D2D1HueRotation, hue.GetAddressOf()))) {
          hue->SetInput(0, source_.Get());
          hue->SetValue(D2D1_HUEROTATION_PROP_ANGLE, s.fPatternPM0 * 360.0f);
          if (auto out = draw(hue.Get(), source_.Get())) brushOn(out.Get());
        }
      }
    } else if (s.bPattern == 0) {
      pattern_ = MakeBitmapBrush(image, context_.Get());
    } else {
      source_ = LoadEngineBitmap(image, context_.Get());
      if (!source_) {
        // Without its image the pattern is switched off in the style itself, which may be the
        // caller's. Later calls then see an empty Image and skip this block.
        s.bPattern = 0;
        s.Image[0] = 0;
      } else {
        vp::ComPtr<ID2D1Effect> tpl;
        Check(context_->CreateEffect(CLSID_CustomColorTemplateEffect, tpl.GetAddressOf()));
        tpl->SetInput(0, source_.Get());
        std::uint32_t number = 0;
        // Property 0 of this effect is listed as "Azimuth", but its setter stores the four bytes
        // as the template number. The signed bPattern is therefore passed as the same bits in an
        // unsigned value.
        std::memcpy(&number, &s.bPattern, 4);
        Check(tpl->SetValue(0, number));
        const D2D1_COLOR_F c0 = Colour(s.Colors[0]), c1 = Colour(s.Colors[1]);
        Check(tpl->SetValue(4, D2D1_VECTOR_4F{c0.r, c0.g, c0.b, c0.a}));
        Check(tpl->SetValue(5, D2D1_VECTOR_4F{c1.r, c1.g, c1.b, c1.a}));
        auto luminance = [](const D2D1_COLOR_F& c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; };
        // Property 3 multiplies the luminance. With fPatternPM0 at 0.5 the base is 1: template 1
        // passes 1, or -1 when the first colour is darker than the second, and the other templates
        // pass 3.
        float spread = 2.0f * s.fPatternPM0;
        if (s.bPattern == 1) {
          if (luminance(c0) < luminance(c1)) spread = -spread;
        } else {
          spread += 2.0f;
        }
        Check(tpl->SetValue(3, spread));
        vp::ComPtr<ID2D1Effect> last = tpl;
        // On targets wider than 128 pixels the output goes through a wrapping border effect. If
        // that cannot be created, last still points at the template, whose output is drawn
        // directly.
        if (width_ > 128) {
          vp::ComPtr<ID2D1Effect> border;
          if (SUCCEEDED(context_->CreateEffect(CLSID_D2D1Border, border.GetAddressOf()))) {
            border->SetInputEffect(0, tpl.Get());
            border->SetValue(D2D1_BORDER_PROP_EDGE_MODE_X, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
            border->SetValue(D2D1_BORDER_PROP_EDGE_MODE_Y, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
            last = border;
          }
        }
        if (auto out = draw(last.Get(), source_.Get())) brushOn(out.Get());
      }
    }
    if (pattern_) {
      vp::ComPtr<ID2D1Bitmap1> bitmap;
      pattern_->GetBitmap(bitmap.GetAddressOf());
      if (bitmap) {
        const D2D1_SIZE_U size = bitmap->GetPixelSize();
        patternW_ = float(size.width), patternH_ = float(size.height);
      }
    }
  }
  if (!heightMapBrush_ && s.fmEnabled && s.fmImage[0])
    heightMapBrush_ = MakeBitmapBrush(vp::WideToUtf8(s.fmImage), context_.Get());
}

// The returned pointer is borrowed, as the canvas keeps the reference. A target made here has no
// texture behind it, so GetTargetTexture gives null until SetRenderTarget is called.
ID2D1Bitmap1* CD2DCanvas::CreateTargetBitmap(UINT32 width, UINT32 height) {
  target_ = nullptr;
  targetTexture_ = nullptr;
  if (!context_) return nullptr;
  D2D1_BITMAP_PROPERTIES1 props = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
  if (FAILED(context_->CreateBitmap({width, height}, nullptr, 0, &props, target_.GetAddressOf()))) return nullptr;
  width_ = float(width), height_ = float(height);
  return target_.Get();
}

void CD2DCanvas::SetRenderTarget(ID3D11Texture2D* texture) {
  if (!texture) throw std::runtime_error("setRT !tex");
  // Takes the global context again, so a canvas given a new texture follows a context that has
  // been replaced since construction.
  context_ = ArtCanvasGlobals::context;
  if (!context_) ThrowHr(D2DERR_NOT_INITIALIZED);
  target_ = nullptr;
  targetTexture_ = nullptr;
  D2D1_BITMAP_PROPERTIES1 props = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
  Check(context_->CreateBitmapFromDxgiSurface(texture, &props, target_.GetAddressOf()));
  // Stored once the wrapping has succeeded. When it throws, the canvas is left with neither target
  // nor texture, not with a mismatched pair.
  targetTexture_ = texture;
  const D2D1_SIZE_U size = target_->GetPixelSize();
  width_ = float(size.width), height_ = float(size.height);
}

ID3D11Texture2D* CD2DCanvas::GetTargetTexture() {
  if (targetTexture_) targetTexture_->AddRef();
  return targetTexture_.Get();
}

// The context is shared by all canvases, so its target and transform may belong to another one.
// Both are set here before drawing, and the identity removes any rotation left by an earlier draw.
void CD2DCanvas::BindTarget() {
  if (!context_) return;
  context_->SetTarget(target_.Get());
  const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();
  context_->SetTransform(&identity);
}

ID2D1DeviceContext2* CD2DCanvas::BeginDraw() {
  BindTarget();
  if (context_) context_->BeginDraw();
  return context_.Get();
}

void CD2DCanvas::EndDraw() {
  if (context_) context_->EndDraw();
}

void CD2DCanvas::Clear(std::uint32_t argb) {
  BeginDraw();
  const D2D1_COLOR_F c = Colour(argb);
  context_->Clear(&c);
  EndDraw();
}

void CD2DCanvas::FillRect(const D2D1_COLOR_F& colour, const D2D1_RECT_F& rect) {
  if (!solid_) CreateResources(false);
  BindTarget();
  solid_->SetColor(&colour);
  context_->BeginDraw();
  context_->FillRectangle(&rect, solid_.Get());
  context_->EndDraw();
}

// Runs the gradient vertically across the rectangle: with top 20 and bottom 100 the first colour
// sits at 20 and the last at 100. It draws on the target and transform already set on the context,
// so the caller binds this canvas first.
void CD2DCanvas::FillRectGradient(const D2D1_RECT_F& rect) {
  if (!gradient_ || !context_) return;
  gradient_->SetStartPoint({0, rect.top});
  gradient_->SetEndPoint({0, rect.bottom});
  context_->BeginDraw();
  context_->FillRectangle(&rect, gradient_.Get());
  context_->EndDraw();
}

void CD2DCanvas::FillRectPattern(const D2D1_RECT_F& rect) {
  if (!pattern_) return;  // nothing to fill with
  BindTarget();
  context_->BeginDraw();
  context_->FillRectangle(&rect, pattern_.Get());
  context_->EndDraw();
}

// Holds a reference to the other canvas's target as it is now; a target created there later is not
// followed. Null or another kind of canvas leaves the current source in place.
void CD2DCanvas::ShareSourceBitmap(IArtCanvas* other) {
  if (auto* canvas = dynamic_cast<CD2DCanvas*>(other)) sharedSource_ = canvas->target_;
}

// A target of 300 by 400 has a diagonal of 500 and so a limit of 1000. Without a target the result
// is 0, which callers take as no limit.
float CD2DCanvas::DrawLimit() const { return 2.0f * std::sqrt(width_ * width_ + height_ * height_); }

// A measuring call can replace the box with its own, but both sides must exceed 15: 640 by 10 is
// ignored. The floor of 1 covers margins larger than the target, such as 100 - 60 - 60 = -20,
// because DirectWrite rejects negative sizes.
void CD2DCanvas::LayoutBox(float& width, float& height) const {
  const FontStyle& s = *style;
  const ArtTextMetrics& m = drawing.metrics;
  if (m.wantMetrics && m.measureOnly && m.boxWidth > 15 && m.boxHeight > 15) {
    width = float(m.boxWidth), height = float(m.boxHeight);
  }
  width = std::max(width, 1.0f);
  height = std::max(height, 1.0f);
  (void)s;
}

void CD2DCanvas::MakeLayout(const std::wstring& text, float width, float height) {
  vp::ComPtr<IDWriteTextLayout> layout;
  Check(dwFactory_->CreateTextLayout(text.c_str(), UINT32(text.size()), format_.Get(), width, height,
                                     layout.GetAddressOf()));
  if (!layout) return;
  Check(layout.As(&layout_));
}

// Applies the style to the whole text. SetTextRuns sets its run properties after this call, since
// a later setting on a range overrides an earlier one; the other order would wipe out the run
// sizes.
void CD2DCanvas::FinishLayout(UINT32 length) {
  const FontStyle& s = *style;
  const DWRITE_TEXT_RANGE all{0, length};
  if (s.Trimming[0] != 0) {
    vp::ComPtr<IDWriteInlineObject> sign;
    dwFactory_->CreateEllipsisTrimmingSign(layout_.Get(), sign.GetAddressOf());
    const DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY(s.Trimming[0]), s.Trimming[1], s.Trimming[2]};
    layout_->SetTrimming(&trimming, sign.Get());
  }
  Check(layout_->SetTypography(typography_.Get(), all));
  if (s.fCharSpacing > 0.001f) layout_->SetCharacterSpacing(0.0f, s.fCharSpacing, 0.0f, all);
  // Uniform spacing gives each line the same height with the baseline at 80 percent of it: spacing
  // 100 puts the baseline 80 below the line's top. Values near zero or below keep the font's own
  // spacing.
  if (s.fLineSpacing > 0.001f)
    layout_->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, s.fLineSpacing, s.fLineSpacing * 0.8f);
  // No style makes one drawing unbounded: the size stays within twice the target's diagonal.
  const float limit = DrawLimit();
  if (limit > 0 && s.fFontSize > limit) layout_->SetFontSize(limit, all);
}

void CD2DCanvas::SetText(const wchar_t* text) {
  const FontStyle& s = *style;
  SetTextInBox(text, (width_ - s.fMarginLeft - s.fMarginRight) * s.fBoxScaleX,
               (height_ - s.fMarginTop - s.fMarginBottom) * s.fBoxScaleY);
}

// Resources are created while no layout exists yet; later texts reuse them and replace just the
// layout. A null text is laid out as an empty string.
void CD2DCanvas::SetTextInBox(const wchar_t* text, float width, float height) {
  LayoutBox(width, height);
  if (!layout_) CreateResources(true);
  if (!dwFactory_) ThrowHr(D2DERR_NOT_INITIALIZED);
  const std::wstring whole = text ? text : L"";
  MakeLayout(whole, width, height);
  if (!layout_) return;
  FinishLayout(UINT32(whole.size()));
}

// Joins the runs into one text so that lines wrap across them, then styles each run by its range.
// Runs of 3 and 5 characters get the ranges {0, 3} and {3, 5}. runEffects_ ends up with one entry
// per run in the same order.
void CD2DCanvas::SetTextRuns(const std::vector<ArtTextRun>& runs) {
  const FontStyle& s = *style;
  float width = (width_ - s.fMarginLeft - s.fMarginRight) * s.fBoxScaleX;
  float height = (height_ - s.fMarginTop - s.fMarginBottom) * s.fBoxScaleY;
  LayoutBox(width, height);
  if (!layout_) CreateResources(true);
  if (!dwFactory_) ThrowHr(D2DERR_NOT_INITIALIZED);
  runEffects_.clear();
  std::wstring whole;
  for (const ArtTextRun& r : runs) whole += r.text;
  MakeLayout(whole, width, height);
  if (!layout_) return;
  FinishLayout(UINT32(whole.size()));
  const float limit = DrawLimit();
  UINT32 start = 0;
  for (const ArtTextRun& r : runs) {
    const UINT32 length = UINT32(r.text.size());
    const DWRITE_TEXT_RANGE range{start, length};
    vp::ComPtr<ArtFontDrawingEffect> effect = new ArtFontDrawingEffect(factory_.Get());
    layout_->SetDrawingEffect(effect.Get(), range);
    float size = r.fontSize;
    // FinishLayout limited the style's size, but the run's own size overrides it on this range, so
    // the limit is applied again. The effect's run copy keeps the unlimited value.
    if (limit > 0 && size > limit) size = limit;
    layout_->SetFontSize(size, range);
    if (r.italic) layout_->SetFontStyle(DWRITE_FONT_STYLE_ITALIC, range);
    effect->run = r;
    effect->rangeStart = start, effect->rangeLength = length;
    if (r.kind == 1 && effect->run.path) {
      // The effect's run copy keeps the drawing alive for the inline object.
      vp::ComPtr<AcInlineObj> inlineObject = new AcInlineObj(effect->run.path.get(), factory_.Get());
      Check(layout_->SetInlineObject(inlineObject.Get(), range));
    }
    runEffects_.push_back(effect);
    start += length;
  }
}

}  // namespace ArtCanvas
