// IArtCanvas: the art-text drawing surface. It owns one target bitmap, lays out
// one text (or one list of styled runs) under a FontStyle and draws it in
// passes: outline layers, hard shadow, fill, then optionally the lighting graph
// (glass, bevel, soft shadow) and a composite copy into the caller's texture.
// CD2DCanvas is the implementation on the 2D drawing layer. Render thread only;
// every operation binds its own target on the one shared device context.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "artfont/art_canvas.h"
#include "artfont/common/font_style.h"
#include "artfont/glyph_renderer.h"
#include "media/subtitle_cue.h"
#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

// One outline layer's own stroke: its style properties and dash list.
struct OutlineStroke {
  D2D1_STROKE_STYLE_PROPERTIES1 properties = D2D1::StrokeStyleProperties1();
  std::vector<float> dashes;
};

class IArtCanvas {
 public:
  IArtCanvas();
  virtual ~IArtCanvas();
  IArtCanvas(const IArtCanvas&) = delete;
  IArtCanvas& operator=(const IArtCanvas&) = delete;

  virtual ID2D1Bitmap1* CreateTargetBitmap(UINT32, UINT32) { return nullptr; }
  virtual void SetRenderTarget(ID3D11Texture2D* texture) = 0;
  // With a reference the caller releases.
  virtual ID3D11Texture2D* GetTargetTexture() { return nullptr; }
  virtual ID2D1DeviceContext2* GetDeviceContext() = 0;
  virtual ID2D1DeviceContext2* BeginDraw() = 0;
  virtual void EndDraw() = 0;
  virtual void SetTextRuns(const std::vector<ArtTextRun>&) {}
  virtual void SetText(const wchar_t* text) = 0;
  virtual void SetTextInBox(const wchar_t* text, float width, float height) = 0;
  virtual HRESULT Render(float x, float y) = 0;
  virtual void Clear(std::uint32_t) {}
  virtual void FillRect(const D2D1_COLOR_F&, const D2D1_RECT_F&) {}
  virtual void FillRectGradient(const D2D1_RECT_F&) {}
  virtual void FillRectPattern(const D2D1_RECT_F&) {}
  virtual void ApplyLightingEffects(bool) {}
  virtual void ApplyShadowEffect() {}
  virtual void CopyResultToTexture(ID3D11Texture2D*) {}
  virtual void BindTarget() {}

  ArtTextMetrics& Metrics() { return drawing.metrics; }
  FontStyle* Style() const { return style; }

 protected:
  FontStyle* style;  // the governing style: the canvas's own or the caller's
  FontStyle ownStyle;
  ArtCanvas::ArtDrawingContext drawing;
};

namespace ArtCanvas {

// "e:hr=" and the HRESULT in signed decimal.
[[noreturn]] void ThrowHr(HRESULT hr);

class CD2DCanvas : public IArtCanvas {
 public:
  // On a style the caller keeps alive (read, and in a few places written).
  explicit CD2DCanvas(FontStyle* style);
  // On a texture, for bitmap drawing only (no text resources).
  explicit CD2DCanvas(ID3D11Texture2D* texture);
  ~CD2DCanvas() override;

  ID2D1Bitmap1* CreateTargetBitmap(UINT32 width, UINT32 height) override;
  void SetRenderTarget(ID3D11Texture2D* texture) override;
  ID3D11Texture2D* GetTargetTexture() override;
  ID2D1DeviceContext2* GetDeviceContext() override { return context_.Get(); }
  ID2D1DeviceContext2* BeginDraw() override;
  void EndDraw() override;
  void SetTextRuns(const std::vector<ArtTextRun>& runs) override;
  void SetText(const wchar_t* text) override;
  void SetTextInBox(const wchar_t* text, float width, float height) override;
  HRESULT Render(float x, float y) override;
  void Clear(std::uint32_t argb) override;
  void FillRect(const D2D1_COLOR_F& colour, const D2D1_RECT_F& rect) override;
  void FillRectGradient(const D2D1_RECT_F& rect) override;
  void FillRectPattern(const D2D1_RECT_F& rect) override;
  void ApplyLightingEffects(bool clear) override;
  void ApplyShadowEffect() override;
  void CopyResultToTexture(ID3D11Texture2D* texture) override;
  void BindTarget() override;
  // The other canvas's target becomes the lighting pass's source.
  virtual void ShareSourceBitmap(IArtCanvas* other);

  // For the passes and their tests.
  ID2D1Bitmap1* Target() const { return target_.Get(); }
  ID2D1LinearGradientBrush* Gradient() const { return gradient_.Get(); }
  ID2D1BitmapBrush1* Pattern() const { return pattern_.Get(); }
  IDWriteTextLayout3* Layout() const { return layout_.Get(); }
  const std::vector<vp::ComPtr<ArtFontDrawingEffect>>& RunEffects() const { return runEffects_; }
  IDWriteFontCollection* FontCollection() const { return collection_.Get(); }

 private:
  void CreateResources(bool text);
  void LayoutBox(float& width, float& height) const;
  void MakeLayout(const std::wstring& text, float width, float height);
  void FinishLayout(UINT32 length);
  // Most a size or a stroke width may be on this target (twice its diagonal).
  float DrawLimit() const;
  void DrawPass(ID2D1Geometry* geometry, const ArtTextRun* run, float top, float lineHeight);
  ID2D1Brush* BrushOfKind(int kind) const;
  void Prepare() const;  // the rotation about the box centre, before each draw

  vp::ComPtr<ID2D1Bitmap1> target_;
  vp::ComPtr<ID3D11Texture2D> targetTexture_;
  float width_ = 0, height_ = 0;
  vp::ComPtr<ID2D1Factory3> factory_;
  vp::ComPtr<ID2D1DeviceContext2> context_;
  vp::ComPtr<IDWriteFactory> dwFactory_;
  vp::ComPtr<ID2D1StrokeStyle1> layerStroke_, roundStroke_;
  vp::ComPtr<ID2D1SolidColorBrush> solid_;
  vp::ComPtr<ID2D1LinearGradientBrush> gradient_;
  vp::ComPtr<ID2D1BitmapBrush1> pattern_, heightMapBrush_;
  vp::ComPtr<IDWriteFontCollection> collection_;
  vp::ComPtr<IDWriteTextFormat1> format_;
  vp::ComPtr<IDWriteTypography> typography_;
  vp::ComPtr<IDWriteTextLayout3> layout_;
  vp::ComPtr<FontDWRenderer> renderer_;
  vp::ComPtr<ID2D1Bitmap1> source_, sharedSource_, heightMap_;
  vp::ComPtr<ID2D1Effect> blur_, specular_, diffuse_, glass_, lightMix_, heightMix_, bevel_, shadow_;
  std::vector<vp::ComPtr<ArtFontDrawingEffect>> runEffects_;
  float patternW_ = 0, patternH_ = 0;
  D2D1_POINT_2F origin_{0, 0}, centre_{0, 0};
};

}  // namespace ArtCanvas
