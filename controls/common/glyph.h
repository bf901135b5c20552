// Icon glyphs of the controls. Buttons are designed with private-use code
// points of an icon font; they are drawn from the installed icon font
// (vp::ui::kIconFontFamily) through the UI layer's table, with the few code
// points that table lacks added here.
#pragma once
#include <string>

namespace Quenda::Controls {

// The icon-font character for a designed code point (the code point itself
// when nothing maps it).
char32_t MapIconGlyph(char32_t designed);
// True when the designed code point has an icon-font character.
bool HasIconGlyph(char32_t designed);
// The text to draw for a designed glyph text: every mapped code point
// replaced by its icon-font character, the rest kept.
std::wstring IconGlyphText(const std::wstring& designed);

}  // namespace Quenda::Controls
