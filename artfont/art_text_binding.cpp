// The player stage's art-text port bound to the entry points.
#include "artfont/art_text.h"
#include "engine/driver/d3d11_driver.h"
#include "engine/stage/art_text_port.h"

void BindArtTextToStage() {
  ZuEngine::ArtTextBinding binding = ZuEngine::CurrentArtTextBinding();
  binding.drawToTexture = [](const std::wstring& text, irr::video::ITexture* target, const FontStyle& style,
                             ArtTextMetrics* metrics, void* canvas) -> int {
    auto* texture = dynamic_cast<irr::video::CD3D11Texture*>(target);
    if (!texture || !texture->getDXTexture()) return 0;
    FontStyle copy = style;  // the port hands the style read-only
    return DrawToTexWithFontDW(text.c_str(), texture->getDXTexture(), copy, metrics, static_cast<IArtCanvas*>(canvas));
  };
  ZuEngine::SetArtTextBinding(std::move(binding));
}
