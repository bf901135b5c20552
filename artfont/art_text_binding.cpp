// The player stage's art-text port bound to the entry points: plain text and
// styled subtitle runs drawn into the stage's textures, and the installed
// families a styled subtitle may name.
#include "artfont/art_text.h"
#include "engine/driver/d3d11_driver.h"
#include "engine/stage/art_text_port.h"

namespace {

ID3D11Texture2D* TargetTexture(irr::video::ITexture* target) {
  auto* texture = dynamic_cast<irr::video::CD3D11Texture*>(target);
  return texture ? texture->getDXTexture() : nullptr;
}

}  // namespace

void BindArtTextToStage() {
  ZuEngine::ArtTextBinding binding = ZuEngine::CurrentArtTextBinding();
  binding.drawToTexture = [](const std::wstring& text, irr::video::ITexture* target, const FontStyle& style,
                             ArtTextMetrics* metrics, void* canvas) -> int {
    ID3D11Texture2D* texture = TargetTexture(target);
    if (!texture) return 0;
    FontStyle copy = style;  // the port hands the style read-only
    return DrawToTexWithFontDW(text.c_str(), texture, copy, metrics, static_cast<IArtCanvas*>(canvas));
  };
  binding.drawRunsToTexture = [](const std::vector<ArtTextRun>& runs, irr::video::ITexture* target,
                                 const FontStyle& style, ArtTextMetrics* metrics) -> int {
    ID3D11Texture2D* texture = TargetTexture(target);
    if (!texture) return 0;
    FontStyle copy = style;
    return DrawRunsToTexWithFontDW(runs, texture, copy, metrics);
  };
  // Before the art canvas has its text factory nothing can be told apart:
  // every family counts (the drawing then falls back as the renderer does).
  binding.fontInstalled = [](const std::wstring& family) {
    return !ArtCanvasGlobals::dwFactory || IsFontFamilyAvailable(family);
  };
  ZuEngine::SetArtTextBinding(std::move(binding));
}
