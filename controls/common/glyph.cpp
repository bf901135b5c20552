#include "controls/common/glyph.h"

#include "platform/ui/resources.h"

namespace Quenda::Controls {

namespace {
// Designed code points the UI layer's table has no entry for.
struct Extra {
  char32_t designed, icon;
};
constexpr Extra kExtras[] = {
    {0xF119, 0xF2AE},  // VR headset: google-cardboard
    {0xF131, 0xF3DE},  // 360-degree view: panorama-horizontal
};
}  // namespace

char32_t MapIconGlyph(char32_t designed) {
  for (const auto& e : kExtras)
    if (e.designed == designed) return e.icon;
  return vp::ui::MapIconGlyph(designed);
}

bool HasIconGlyph(char32_t designed) {
  for (const auto& e : kExtras)
    if (e.designed == designed) return true;
  return vp::ui::HasIconMapping(designed);
}

std::wstring IconGlyphText(const std::wstring& designed) {
  std::wstring out;
  out.reserve(designed.size());
  for (wchar_t c : designed) out.push_back(static_cast<wchar_t>(MapIconGlyph(static_cast<char32_t>(c))));
  return out;
}

}  // namespace Quenda::Controls
