// The art canvas's render passes: glyph geometry painted as outline layers
// (solid, gradient bands or height-map bands), hard shadow and fill; the
// lighting graph for glass, bevel and soft shadow; the shadow pass of the
// custom effect and the composite copy into a caller's texture.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "artfont/d2d_canvas.h"
#include "artfont/d2d_custom_effects.h"

namespace ArtCanvas {

namespace {

// FAILED tests the sign of the code, so success codes other than S_OK pass without a throw.
inline void Check(HRESULT hr) {
  if (FAILED(hr)) ThrowHr(hr);
}

// Unpacks 0xAARRGGBB into floats from 0 to 1 without premultiplying: 0x80FF0000 becomes red 1,
// green 0, blue 0, alpha 128/255, about 0.5.
D2D1_COLOR_F Colour(std::uint32_t argb) {
  return {((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
          ((argb >> 24) & 255) / 255.0f};
}

constexpr float kDegrees = 0.017453292f;

// Brightness across the bands of an outline layer.
float BandCurve(std::uint32_t kind, float t, float p) {
  // t runs from 0 at the layer's inner edge to 1 at its outer edge. With p = 1 and t = 0.5, kinds
  // 1 and 2 give about 0.71 and kind 3 about 0.29. Kind 2 folds the negative half of the sine back
  // up, which matters once p exceeds 2. Kind 4 is a quarter circle that ignores p: t = 0.6 gives
  // 0.8.
  const double pi = 3.1415927;
  switch (kind) {
    case 1: return float(std::sin((1.0 - t) * pi * 0.5 * p));
    case 2: return float(std::fabs(std::sin((1.0 - t) * pi * 0.5 * p)));
    case 3: return float(1.0 - std::sin((1.0 - t) * pi * 0.5 * p));
    case 4: return float(std::sqrt(std::max(0.0, 1.0 - double(t) * t)));
    default: return 1.0f - t;
  }
}

// The whole-number part, kept in range.
float Whole(float v) { return std::trunc(std::clamp(v, -1.0e9f, 1.0e9f)); }

// Simplifying to lines leaves no curves, so the sink receives straight segments that stay within
// 0.25 units of the true outline. No transform is passed: the points keep the layout's
// coordinates, without the style's rotation.
void Flatten(ID2D1Geometry* geometry, ArtTextMetrics& metrics) {
  if (!geometry) return;
  FontPathSink* sink = new FontPathSink(&metrics);
  geometry->Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION_LINES, nullptr, 0.25f, sink);
  sink->Release();
}

}  // namespace

// A missing gradient or pattern falls back to the solid brush, so callers set the solid colour
// first even when they ask for another kind. The pointer is borrowed; the canvas keeps the
// reference.
ID2D1Brush* CD2DCanvas::BrushOfKind(int kind) const {
  if (kind == 1 && gradient_) return gradient_.Get();
  if (kind == 2 && pattern_) return pattern_.Get();
  return solid_.Get();
}

// Turns the context about centre_, which DrawPass has to compute first. Without a rotation the
// transform is left alone, so the passes rely on identity being set before they start and put it
// back when they end.
void CD2DCanvas::Prepare() const {
  if (style->iRotation == 0) return;
  const D2D1_MATRIX_3X2_F r = D2D1::Rotation(float(style->iRotation), centre_);
  context_->SetTransform(&r);
}

HRESULT CD2DCanvas::Render(float x, float y) {
  FontStyle& s = *style;
  ArtTextMetrics& m = drawing.metrics;
  origin_ = {x + s.fMarginLeft, y + s.fMarginTop};
  if (!context_ || !layout_) return S_OK;  // nothing laid out: nothing to draw
  const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();
  // The context is shared by all canvases, so a transform left by an earlier drawing must not leak
  // into this one.
  context_->SetTransform(&identity);
  if (!renderer_) CreateResources(true);

  // Plain text gathers all glyphs in one path. With run effects each run has its own geometry, so
  // that it can be painted in its own colours.
  const bool runs = !runEffects_.empty();
  vp::ComPtr<ID2D1PathGeometry1> geometry;
  vp::ComPtr<ID2D1GeometrySink> textSink;
  if (!runs) {
    Check(factory_->CreatePathGeometry(geometry.GetAddressOf()));
    Check(geometry->Open(textSink.GetAddressOf()));
    // The drawing record borrows this pointer without a reference. Every way out of the layout
    // step therefore clears it before the local sink goes away.
    drawing.textSink = textSink.Get();
  } else {
    for (auto& e : runEffects_) e->OpenSink();
  }
  HRESULT hr = layout_->Draw(&drawing, renderer_.Get(), origin_.x, origin_.y);
  if (FAILED(hr)) {
    drawing.textSink = nullptr;
    ThrowHr(hr);
  }
  DWRITE_TEXT_METRICS tm{};
  hr = layout_->GetMetrics(&tm);
  if (FAILED(hr)) {
    drawing.textSink = nullptr;
    ThrowHr(hr);
  }
  if (m.wantMetrics) m.textMetrics = tm;
  // The average line height: 120 units over 3 lines gives 40. A layout reporting no lines uses its
  // full height, which avoids a division by zero.
  const float lineHeight = tm.lineCount ? tm.height / float(tm.lineCount) : tm.height;
  const float top = origin_.y + tm.top;

  drawing.textSink = nullptr;
  if (!runs) {
    // Direct2D accepts a path for drawing or simplifying only after its sink is closed, so this
    // comes before Flatten and DrawPass.
    Check(textSink->Close());
    textSink = nullptr;
    if (m.collectOutlines) Flatten(geometry.Get(), m);
  } else {
    for (auto& e : runEffects_) e->CloseSink();
  }
  // The value 1 is a success code, so FAILED is false for it. Text metrics are already stored by
  // now, and the target has not been touched.
  if (m.measureOnly) return 1;

  BindTarget();
  context_->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  context_->BeginDraw();
  // Alpha here is just a switch: 0x01FF0000 clears the target to fully opaque red, while zero
  // alpha keeps the pixels already there.
  if ((s.xBackColor >> 24) != 0) {
    D2D1_COLOR_F back = Colour(s.xBackColor);
    back.a = 1.0f;
    context_->Clear(&back);
  }
  if (!runs) {
    DrawPass(geometry.Get(), nullptr, top, lineHeight);
  } else {
    // Each run paints its outlines and fill before the next begins, so a later run's outline can
    // cover an earlier run's fill.
    for (auto& e : runEffects_) {
      if (m.collectOutlines) Flatten(e->geometry.Get(), m);
      DrawPass(e->geometry.Get(), &e->run, top, lineHeight);
    }
  }
  // Direct2D reports errors of the preceding drawing calls here. They go back as the return value,
  // whereas failures while building the geometry are thrown.
  hr = context_->EndDraw();
  context_->SetTransform(&identity);
  return hr;
}

void CD2DCanvas::DrawPass(ID2D1Geometry* geometry, const ArtTextRun* run, float top, float lineHeight) {
  FontStyle& s = *style;
  const int count = std::clamp(s.iOutlineCount, 0, FontStyle::kOutlines);
  // No layer is wider than twice the target's diagonal: a wider stroke covers nothing more.
  const float limit = DrawLimit();
  // Negative and non-finite widths count as zero. The band loops below step down from this value
  // by 2, so the bound also keeps them finite.
  auto width = [&](const OutlineLayer& l) {
    return std::isfinite(l.fOlWidth) ? std::clamp(l.fOlWidth, 0.0f, limit) : 0.0f;
  };
  float total = 0;
  // Each layer starts where the ones inside it end, in whole units. Widths 3.5, 4 and 2 give
  // starts 0, 3 and 7 and a total of 9.5. The starts are written into the style the canvas points
  // to.
  for (int i = 0; i < count; ++i) {
    s.Outlines[i].iBandStart = std::int32_t(total);
    total += width(s.Outlines[i]);
  }
  // The middle of the area inside the margins, used as the rotation centre: width 400 with margins
  // 20 and 40 gives (400 - 60) / 2 + 20 = 190.
  centre_ = {(width_ - s.fMarginLeft - s.fMarginRight) * 0.5f + s.fMarginLeft,
             (height_ - s.fMarginTop - s.fMarginBottom) * 0.5f + s.fMarginTop};
  const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();
  auto setSolid = [&](std::uint32_t argb) {
    const D2D1_COLOR_F c = Colour(argb);
    solid_->SetColor(&c);
  };
  auto setSolidF = [&](float r, float g, float b, float a) {
    const D2D1_COLOR_F c{r, g, b, a};
    solid_->SetColor(&c);
  };

  if (s.Image[0] && pattern_ && s.bImageOn && patternH_ > 0) {
    // A zero fTexScale fits one pattern height to the line: a line of 60 and a pattern of 120 give
    // 0.5. The shift puts a tile edge half a scaled tile below the line's middle, so with a
    // vertically repeating brush one tile lies centred on the line.
    const float scale = s.fTexScale != 0 ? s.fTexScale : lineHeight / patternH_;
    const D2D1_MATRIX_3X2_F t =
        D2D1::Multiply(D2D1::Scale(scale, scale),
                       D2D1::Translation(width_ * 0.5f, top + lineHeight * 0.5f + patternH_ * scale * 0.5f));
    pattern_->SetTransform(&t);
    // The more the pattern shrinks, the more source pixels each result must take in, or detail
    // flickers and breaks up. A scale of 0.5 takes the multi-sample filter, 0.2 the cubic one.
    pattern_->SetInterpolationMode1(scale < 0.3f    ? D2D1_INTERPOLATION_MODE_HIGH_QUALITY_CUBIC
                                    : scale <= 0.9f ? D2D1_INTERPOLATION_MODE_MULTI_SAMPLE_LINEAR
                                                    : D2D1_INTERPOLATION_MODE_LINEAR);
  }

  // Text without an outline can be drawn straight from the layout. A run cannot: the layout holds
  // the whole text, and drawing it once per run would repeat every other run too.
  const bool simple = !run && (count == 0 || s.Outlines[0].fOlWidth < 0.1f);
  if (simple) {
    if (s.iColor != 1 && gradient_) {
      // Half of a stroke lies outside the glyph edge, so the gradient is stretched by half the
      // total at both ends. Top 10, line height 50 and total 8 give 6 to 64.
      gradient_->SetStartPoint({0, top - total * 0.5f});
      gradient_->SetEndPoint({0, top + lineHeight + total * 0.5f});
      Prepare();
      context_->DrawTextLayout(origin_, layout_.Get(), gradient_.Get());
    } else {
      setSolid(s.Colors[0]);
      ID2D1Brush* brush = s.Image[0] && pattern_ ? static_cast<ID2D1Brush*>(pattern_.Get()) : solid_.Get();
      Prepare();
      context_->DrawTextLayout(origin_, layout_.Get(), brush);
    }
    context_->SetTransform(&identity);
    return;
  }
  if (gradient_) {
    gradient_->SetStartPoint({0, top - total * 0.5f});
    gradient_->SetEndPoint({0, top + lineHeight + total * 0.5f});
  }

  // Layers go from the outermost inwards. Every stroke is centred on the glyph edge, so each
  // narrower one covers the middle of the wider one before it and leaves its rim visible.
  for (int li = count - 1; li >= 0; --li) {
    OutlineLayer& layer = s.Outlines[li];
    const float w = width(layer);
    ID2D1StrokeStyle1* stroke = roundStroke_.Get();
    // The member is emptied before the call, so a stroke style that cannot be made leaves null,
    // which Direct2D draws as a plain solid line. The dash array is passed only when it has
    // entries.
    if (layer.pDash) {
      layerStroke_ = nullptr;
      const auto& d = *layer.pDash;
      factory_->CreateStrokeStyle(&d.properties, d.dashes.empty() ? nullptr : d.dashes.data(),
                                  UINT32(d.dashes.size()), layerStroke_.GetAddressOf());
      stroke = layerStroke_.Get();
    }
    const float start = float(layer.iBandStart);
    if (!s.bNoHardShadow) {
      // Type 0 is the hard shadow painted here; type 1 is left to the lighting pass. Distance 10
      // at azimuth 45 shifts the copy by about (-7.07, -7.07).
      if (s.fShadowDis > 0.1f && s.iShadowType == 0) {
        setSolid(s.xShadowColor);
        const float a = s.fAzimuth * kDegrees;
        const D2D1_MATRIX_3X2_F shift =
            D2D1::Translation(-s.fShadowDis * std::cos(a), -s.fShadowDis * std::sin(a));
        vp::ComPtr<ID2D1TransformedGeometry> moved;
        if (SUCCEEDED(factory_->CreateTransformedGeometry(geometry, &shift, moved.GetAddressOf()))) {
          Prepare();
          if (s.fShadowDis > layer.fOlWidth) context_->FillGeometry(moved.Get(), solid_.Get());
          const int kind = layer.bOlUseFillBr ? (s.Image[0] ? 2 : 1) : 0;
          context_->DrawGeometry(moved.Get(), BrushOfKind(kind), w, stroke);
        }
      }
      // One stroke is enough when the colour does not vary over the layer. Its width includes the
      // inner layers, which then paint over its middle. A run's colour3 takes the place of the
      // layer's own colour.
      if (layer.xOlColor0 == layer.xOlColor1 || layer.iBandMode == 1 || layer.bOlUseFillBr) {
        setSolid(run ? run->colour3 : layer.xOlColor0);
        const int kind = layer.bOlUseFillBr ? (pattern_ ? 2 : 1) : 0;
        Prepare();
        context_->DrawGeometry(geometry, BrushOfKind(kind), start + w, stroke);
      } else {
        // Strokes narrow by 2, which is one unit on each side of the glyph edge. Start 3 and width
        // 4 give strokes of 7, 5 and 3; with the default curve they run from xOlColor1 outside to
        // xOlColor0 inside.
        for (float r = w; r >= 0; r -= 2.0f) {
          // A layer without width draws one stroke in its first colour.
          const float t = w > 0 ? r / w : 0.0f;
          const float v = BandCurve(layer.iBandCurve, t, layer.fBandParam);
          const float u = w > 0 ? std::clamp(1.0f - v, 0.0f, 1.0f) : 0.0f;
          std::uint32_t c = 0;
          // Blends all four channels, alpha included, and rounds to nearest: 255 and 0 mixed half
          // and half give 128.
          for (int shift : {0, 8, 16, 24}) {
            const float c1 = float((layer.xOlColor1 >> shift) & 255), c0 = float((layer.xOlColor0 >> shift) & 255);
            c |= std::uint32_t(std::clamp(std::floor(c1 * u + c0 * (1.0f - u) + 0.5f), 0.0f, 255.0f)) << shift;
          }
          setSolid(c);
          Prepare();
          context_->DrawGeometry(geometry, solid_.Get(), Whole(start + r), stroke);
        }
      }
    } else if (layer.iBandMode == 1) {
      // Paints heights instead of colours. The extra 2 keeps the ratio below 1, so the default
      // curve never reaches zero: width 6 gives ratios 0.75, 0.5 and 0.25 and brightness 0.25, 0.5
      // and 0.75.
      const float span = w + 2.0f;
      for (float r = w; r > 0.5f; r -= 2.0f) {
        const float v = BandCurve(layer.iBandCurve, r / span, layer.fBandParam);
        if (s.bBandGrey)
          setSolidF(v, v, v, 1.0f);
        else
          setSolidF(v, 1.0f, v, 1.0f);
        Prepare();
        context_->DrawGeometry(geometry, solid_.Get(), Whole(start + r), stroke);
      }
      // Closes the layer by covering everything inside its start. The innermost layer ends in
      // white; an outer one ends in black, over which the layers inside it then paint their own
      // bands.
      if (li == 0)
        setSolidF(1, 1, 1, 1);
      else
        setSolidF(0, 0, 0, 1);
      Prepare();
      context_->DrawGeometry(geometry, solid_.Get(), start, stroke);
      context_->FillGeometry(geometry, solid_.Get());
    }
  }
  // The fill comes last so that it hides the inner half of the strokes. A pattern wins over a
  // gradient, and a gradient over the solid colour, for runs as well.
  if (!s.bNoHardShadow) {
    setSolid(run ? run->colour1 : s.Colors[0]);
    Prepare();
    context_->FillGeometry(geometry, pattern_ ? BrushOfKind(2) : gradient_ ? BrushOfKind(1) : BrushOfKind(0));
  }
  context_->SetTransform(&identity);
}

// Lights what Render left in the target. A bitmap cannot be an effect's input and the target at
// once, so the pixels are copied to source_, the effect graph reads that copy, and the result is
// drawn back.
void CD2DCanvas::ApplyLightingEffects(bool clear) {
  FontStyle& s = *style;
  if (!context_ || !target_) return;
  const D2D1_PIXEL_FORMAT pf = target_->GetPixelFormat();
  const D2D1_SIZE_U size = target_->GetPixelSize();
  const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();

  if (heightMapBrush_) {
    heightMapBrush_->SetInterpolationMode1(D2D1_INTERPOLATION_MODE_HIGH_QUALITY_CUBIC);
    const float k = std::max(s.fmScale, 0.1f);
    const D2D1_MATRIX_3X2_F scale = D2D1::Scale(k, k);
    heightMapBrush_->SetTransform(&scale);
    D2D1_BITMAP_PROPERTIES1 props{pf, 96, 96, D2D1_BITMAP_OPTIONS_TARGET, nullptr};
    heightMap_ = nullptr;
    // Painting the height map switches the context's target and transform. The transform is reset
    // just after, and the real target is bound again before the final drawing.
    if (SUCCEEDED(context_->CreateBitmap(size, nullptr, 0, &props, heightMap_.GetAddressOf()))) {
      context_->SetTarget(heightMap_.Get());
      context_->SetTransform(&identity);
      context_->BeginDraw();
      const D2D1_COLOR_F none{0, 0, 0, 0};
      context_->Clear(&none);
      const D2D1_RECT_F all{0, 0, float(size.width), float(size.height)};
      context_->FillRectangle(&all, heightMapBrush_.Get());
      context_->EndDraw();
    }
  }
  context_->SetTransform(&identity);

  // The graph is built once and kept. Style values such as azimuth or exponent are read here, so
  // changing them later does not alter a graph already standing.
  if (!lightMix_ || !source_) {
    auto make = [&](const CLSID& id, vp::ComPtr<ID2D1Effect>& out) { Check(context_->CreateEffect(id, out.GetAddressOf())); };
    // The lighting effects read alpha as height. Blurring the text turns its hard edge into a
    // slope, and a larger fGlassBevel makes that slope wider.
    make(CLSID_D2D1GaussianBlur, blur_);
    Check(blur_->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, s.fGlassBevel));
    if (!s.bPointLight) {
      make(CLSID_D2D1DistantSpecular, specular_);
      Check(specular_->SetValue(D2D1_DISTANTSPECULAR_PROP_AZIMUTH, s.fAzimuth));
      Check(specular_->SetValue(D2D1_DISTANTSPECULAR_PROP_ELEVATION, s.fElevation));
      Check(specular_->SetValue(D2D1_DISTANTSPECULAR_PROP_SPECULAR_EXPONENT, s.fGlassExp));
      Check(specular_->SetValue(D2D1_DISTANTSPECULAR_PROP_SURFACE_SCALE, s.fGlassScale));
      Check(specular_->SetValue(D2D1_DISTANTSPECULAR_PROP_SPECULAR_CONSTANT, s.fGlassConst));
    } else {
      make(CLSID_D2D1PointSpecular, specular_);
      Check(specular_->SetValue(D2D1_POINTSPECULAR_PROP_LIGHT_POSITION, D2D1_VECTOR_3F{s.fLightX, s.fLightY, s.fLightZ}));
      Check(specular_->SetValue(D2D1_POINTSPECULAR_PROP_SPECULAR_EXPONENT, s.fGlassExp));
      Check(specular_->SetValue(D2D1_POINTSPECULAR_PROP_SURFACE_SCALE, s.fGlassScale));
      Check(specular_->SetValue(D2D1_POINTSPECULAR_PROP_SPECULAR_CONSTANT, s.fGlassConst));
    }
    if (s.bBevelLight) {
      make(CLSID_D2D1DistantDiffuse, diffuse_);
      Check(diffuse_->SetValue(D2D1_DISTANTDIFFUSE_PROP_AZIMUTH, s.fAzimuth));
      Check(diffuse_->SetValue(D2D1_DISTANTDIFFUSE_PROP_ELEVATION, s.fElevation));
      Check(diffuse_->SetValue(D2D1_DISTANTDIFFUSE_PROP_SURFACE_SCALE, s.fGlassScale));
    }
    // Source-in keeps the highlight only where the text has alpha, so light does not spill past
    // the glyphs.
    make(CLSID_D2D1Composite, glass_);
    Check(glass_->SetValue(D2D1_COMPOSITE_PROP_MODE, UINT32(D2D1_COMPOSITE_MODE_SOURCE_IN)));
    make(CLSID_D2D1ArithmeticComposite, lightMix_);
    if (s.bShadow && s.iShadowType == 1) {
      make(CLSID_D2D1Shadow, shadow_);
      Check(shadow_->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, s.fShadowDev));
      const D2D1_COLOR_F c = Colour(s.xShadowColor);
      Check(shadow_->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1_VECTOR_4F{c.r, c.g, c.b, c.a}));
    }
    vp::ComPtr<ID2D1Image> height;
    blur_->GetOutput(height.GetAddressOf());
    if (heightMap_) {
      make(CLSID_D2D1ArithmeticComposite, heightMix_);
      // The two weights add up to 1, so the mixed height keeps its range: fmRatio 0.3 gives 0.7
      // and 0.3. The mix then replaces the blur's output as the height the lights read.
      Check(heightMix_->SetValue(D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS,
                                 D2D1_VECTOR_4F{0.0f, 1.0f - s.fmRatio, s.fmRatio, 0.0f}));
      heightMix_->SetInput(0, height.Get());
      heightMix_->SetInput(1, heightMap_.Get());
      heightMix_->GetOutput(height.ReleaseAndGetAddressOf());
    }
    // A canvas with its own source lights the blurred height and refreshes the bitmap on every
    // call. A shared source feeds the lights directly, without blur, and is never copied into
    // here.
    if (!sharedSource_) {
      D2D1_BITMAP_PROPERTIES1 props{pf, 96, 96, D2D1_BITMAP_OPTIONS_NONE, nullptr};
      source_ = nullptr;
      context_->CreateBitmap(size, nullptr, 0, &props, source_.GetAddressOf());
      blur_->SetInput(0, source_.Get());
      specular_->SetInput(0, height.Get());
      if (diffuse_) diffuse_->SetInput(0, height.Get());
    } else {
      source_ = sharedSource_;
      specular_->SetInput(0, source_.Get());
      if (diffuse_) diffuse_->SetInput(0, source_.Get());
    }
    Check(lightMix_->SetValue(D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS,
                              D2D1_VECTOR_4F{s.fLightMix[0], s.fLightMix[1], s.fLightMix[2], s.fLightMix[3]}));
    glass_->SetInput(0, source_.Get());
    glass_->SetInputEffect(1, specular_.Get());
    if (s.bBevelLight) {
      make(CLSID_D2D1ArithmeticComposite, bevel_);
      Check(bevel_->SetValue(D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS,
                             D2D1_VECTOR_4F{s.fBevelConst, 0.0f, 1.0f - s.fBevelConst, 0.0f}));
      bevel_->SetInput(0, source_.Get());
      bevel_->SetInputEffect(1, diffuse_.Get());
    }
    if (shadow_) shadow_->SetInput(0, source_.Get());
    // Below this threshold lightMix_ gets no inputs. The final drawing repeats the same test to
    // choose between lightMix_ and glass_, so the two must change together.
    if (s.fLightMix[1] >= 0.001f) {
      lightMix_->SetInput(0, source_.Get());
      if (s.iLightInput == 0)
        lightMix_->SetInputEffect(1, specular_.Get());
      else
        lightMix_->SetInputEffect(1, glass_.Get());
      if (s.iLightComposite == 9) s.iLightComposite = 0;
    }
    if (!source_) throw std::int32_t(0xFF123ABD);
  }

  // Must come before the clears below, which wipe the text this copy preserves.
  if (!sharedSource_) Check(source_->CopyFromBitmap(nullptr, target_.Get(), nullptr));
  context_->SetTarget(target_.Get());
  context_->BeginDraw();
  const D2D1_COLOR_F none{0, 0, 0, 0};
  // With neither soft shadow nor bevel, the light is added onto the target. When clear is false
  // the rendered text stays beneath it.
  if (!shadow_ && !bevel_) {
    if (clear) context_->Clear(&none);
    vp::ComPtr<ID2D1Image> out;
    (s.fLightMix[1] >= 0.001f ? lightMix_ : glass_)->GetOutput(out.GetAddressOf());
    context_->DrawImage(out.Get(), nullptr, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, D2D1_COMPOSITE_MODE_PLUS);
  } else {
    // A shadow has to lie under the text, so the target is emptied whatever clear says, then
    // rebuilt as shadow, text or bevel, and highlight.
    context_->Clear(&none);
    bool stop = false;
    if (shadow_) {
      const float a = s.fAzimuth * kDegrees;
      const D2D1_POINT_2F offset{-s.fShadowDis * std::cos(a), -s.fShadowDis * std::sin(a)};
      vp::ComPtr<ID2D1Image> out;
      shadow_->GetOutput(out.GetAddressOf());
      context_->DrawImage(out.Get(), &offset, nullptr, D2D1_INTERPOLATION_MODE_LINEAR,
                          D2D1_COMPOSITE_MODE_SOURCE_OVER);
      stop = s.bShadowOnly != 0;
    }
    if (!stop) {
      const D2D1_POINT_2F zero{0, 0};
      const D2D1_COMPOSITE_MODE mode =
          s.iLightComposite <= D2D1_COMPOSITE_MODE_MASK_INVERT ? D2D1_COMPOSITE_MODE(s.iLightComposite)
                                                               : D2D1_COMPOSITE_MODE_SOURCE_OVER;
      if (bevel_) {
        vp::ComPtr<ID2D1Image> out;
        bevel_->GetOutput(out.GetAddressOf());
        context_->DrawImage(out.Get(), &zero, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, mode);
      } else {
        context_->DrawImage(source_.Get(), &zero, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, mode);
      }
      if (s.bGlass) {
        vp::ComPtr<ID2D1Image> out;
        glass_->GetOutput(out.GetAddressOf());
        context_->DrawImage(out.Get(), &zero, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, D2D1_COMPOSITE_MODE_PLUS);
      }
    }
  }
  const HRESULT hr = context_->EndDraw();
  // A lost device drops target_, so later passes return at their first check. Other failures are
  // thrown.
  if (hr == D2DERR_RECREATE_TARGET) {
    context_->SetTarget(nullptr);
    target_ = nullptr;
  } else if (FAILED(hr)) {
    ThrowHr(hr);
  }
}

void CD2DCanvas::ApplyShadowEffect() {
  if (!context_ || !target_) return;
  // The shadow comes from an earlier lighting pass; without one the target stays as it is.
  if (!shadow_) return;
  const D2D1_SIZE_U size = target_->GetPixelSize();
  // shadow_ was wired to source_ when the lighting graph was built, so refreshing that bitmap
  // below also refreshes the shadow.
  if (!source_) {
    D2D1_BITMAP_PROPERTIES1 props{target_->GetPixelFormat(), 96, 96, D2D1_BITMAP_OPTIONS_NONE, nullptr};
    Check(context_->CreateBitmap(size, nullptr, 0, &props, source_.GetAddressOf()));
  }
  vp::ComPtr<ID2D1Effect> test;
  Check(context_->CreateEffect(CLSID_CustomTestEffect, test.GetAddressOf()));
  test->SetInput(0, source_.Get());
  // Properties are set by index, so 0 and 1 must keep matching the order in which the custom
  // effect registers them.
  test->SetValue(0, style->fAzimuth);
  float elevation = style->fElevation;
  test->SetValue(1, elevation);
  context_->SetTarget(target_.Get());
  context_->BeginDraw();
  Check(source_->CopyFromBitmap(nullptr, target_.Get(), nullptr));
  const D2D1_COLOR_F none{0, 0, 0, 0};
  context_->Clear(&none);
  vp::ComPtr<ID2D1Image> out;
  test->GetOutput(out.GetAddressOf());
  const D2D1_POINT_2F zero{0, 0};
  context_->DrawImage(out.Get(), &zero, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, D2D1_COMPOSITE_MODE_SOURCE_OVER);
  shadow_->GetOutput(out.ReleaseAndGetAddressOf());
  context_->DrawImage(out.Get(), &zero, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, D2D1_COMPOSITE_MODE_SOURCE_OVER);
  Check(context_->EndDraw());
}

// Blends the target over what the texture already holds instead of replacing it. Afterwards the
// shared context still points at this texture, so the next drawing has to bind its own target.
void CD2DCanvas::CopyResultToTexture(ID3D11Texture2D* texture) {
  if (!texture || !target_) return;
  context_ = ArtCanvasGlobals::context;
  D2D1_BITMAP_PROPERTIES1 props = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
  vp::ComPtr<ID2D1Bitmap1> surface;
  Check(context_->CreateBitmapFromDxgiSurface(texture, &props, surface.GetAddressOf()));
  // The canvas's target is drawn as it is: the layer draws a target bitmap like
  // any other, so no intermediate copy of it is needed.
  context_->SetTarget(surface.Get());
  const D2D1_MATRIX_3X2_F identity = D2D1::IdentityMatrix();
  context_->SetTransform(&identity);
  context_->BeginDraw();
  const D2D1_POINT_2F zero{0, 0};
  context_->DrawImage(target_.Get(), &zero, nullptr, D2D1_INTERPOLATION_MODE_LINEAR,
                      D2D1_COMPOSITE_MODE_SOURCE_OVER);
  const HRESULT hr = context_->EndDraw();
  if (hr == D2DERR_RECREATE_TARGET)
    context_->SetTarget(nullptr);
  else if (FAILED(hr))
    ThrowHr(hr);
}

}  // namespace ArtCanvas
