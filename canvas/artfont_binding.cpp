/*
 * Links the canvas to the art-font layer through two sets of hooks: one reads and writes a text
 * style as XML, the other draws text, applies the lighting pass and collects glyph outlines. The
 * three drawing hooks first turn the engine's texture into its Direct3D 11 texture and return
 * false without one. They work on a copy of the style, since the caller's is const.
 */
#include "canvas/artfont_binding.h"

#include "artfont/art_text.h"
#include "artfont/font_style_xml.h"
#include "canvas/pintle.h"
#include "engine/driver/d3d11_driver.h"

namespace {

// The driver type is tested first because the static_cast below holds for Direct3D 11 textures
// alone; null or another driver's texture gives null.
ID3D11Texture2D* DxTexture(irr::video::ITexture* t) {
  if (!t || t->getDriverType() != irr::video::EDT_DIRECT3D11) return nullptr;
  auto* ext = dynamic_cast<irr::video::ITextureExt*>(t);
  return ext ? static_cast<irr::video::CD3D11Texture*>(ext)->getDXTexture() : nullptr;
}

}  // namespace

void InstallCanvasArtFontHooks() {
  SetFontStyleXmlHooks({[](MyGUI::xml::ElementPtr e, FontStyle& s) { return ReadFontStyle(e, s); },
                        [](MyGUI::xml::ElementPtr e, const FontStyle& s) { WriteFontStyle(e, s); }});
  CanvasArtHooks hooks;
  hooks.drawText = [](irr::video::ITexture* target, const std::wstring& text, const FontStyle& style, float* width,
                      float* height) {
    ID3D11Texture2D* tex = DxTexture(target);
    if (!tex) return false;
    FontStyle s = style;
    // A caller that asks for no size draws without a metrics record.
    if (!width || !height) return DrawToTexWithFontDW(text.c_str(), tex, s, nullptr) != 0;
    ArtTextMetrics metrics;
    metrics.wantMetrics = 1;
    if (!DrawToTexWithFontDW(text.c_str(), tex, s, &metrics)) return false;
    *width = metrics.textMetrics.width;
    *height = metrics.textMetrics.height;
    return true;
  };
  hooks.lighting = [](irr::video::ITexture* target, const FontStyle& style) {
    ID3D11Texture2D* tex = DxTexture(target);
    if (!tex) return false;
    FontStyle s = style;
    // The canvas is given the address of s, so s is declared before it and destroyed after it.
    std::unique_ptr<IArtCanvas> canvas = CreateCanvasOnTexture(&s, tex);
    if (!canvas) return false;
    canvas->ApplyLightingEffects(false);
    return true;
  };
  hooks.outlines = [](irr::video::ITexture* target, const std::wstring& text, const FontStyle& style,
                      std::vector<std::vector<StrokePoint>>& figures) {
    ID3D11Texture2D* tex = DxTexture(target);
    if (!tex) return false;
    FontStyle s = style;
    ArtTextMetrics metrics;
    metrics.collectOutlines = 1;
    if (!DrawToTexDirect(text.c_str(), tex, s, &metrics)) return false;
    // Cleared after the draw succeeded, so a failed call leaves the caller's figures as they were.
    figures.clear();
    for (const auto& outline : metrics.outlines) {
      std::vector<StrokePoint>& f = figures.emplace_back();
      f.reserve(outline.size());
      for (const D2D1_POINT_2F& p : outline) f.push_back({p.x, p.y});
    }
    return true;
  };
  SetCanvasArtHooks(std::move(hooks));
}
