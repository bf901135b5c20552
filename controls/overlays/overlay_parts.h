// The look shared by the overlay panels: colours and the small buttons and
// labels their markup is made of.
#pragma once
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/resources.h"

namespace Quenda::OverlayParts {

inline constexpr vp::ui::Color kPanelBackground{215, 30, 34, 42};
inline constexpr vp::ui::Color kButtonBackground{255, 58, 64, 76};
inline constexpr vp::ui::Color kText{255, 236, 238, 242};
inline constexpr vp::ui::Color kAccent{255, 0, 120, 215};

inline vp::Ref<vp::ui::TextBlock> Label(const std::wstring& text, double size = 14) {
  auto t = vp::MakeRef<vp::ui::TextBlock>(text);
  t->Foreground = kText;
  t->Style.FontSize = size;
  return t;
}

inline vp::Ref<vp::ui::Button> TextButton(const std::wstring& text) {
  auto b = vp::MakeRef<vp::ui::Button>();
  b->SetContent(text);
  b->Background = kButtonBackground;
  b->Foreground = kText;
  return b;
}

// A square button showing a designed icon glyph (drawn from the icon font
// when it maps there, else as text).
inline vp::Ref<vp::ui::Button> GlyphButton(char32_t designed, double side) {
  auto b = vp::MakeRef<vp::ui::Button>();
  auto glyph = vp::MakeRef<vp::ui::TextBlock>();
  const char32_t mapped = vp::ui::MapIconGlyph(designed);
  glyph->SetText(std::wstring(1, static_cast<wchar_t>(mapped)));
  if (mapped != designed) glyph->Style.FontFamily = vp::ui::kIconFontFamily;
  glyph->Style.FontSize = side * 0.5;
  glyph->Foreground = kText;
  glyph->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Center);
  glyph->SetVerticalAlignment(vp::ui::VerticalAlignment::Center);
  b->SetContent(glyph);
  b->Padding = vp::ui::Thickness(0);
  b->SetWidth(side);
  b->SetHeight(side);
  b->Background = kButtonBackground;
  return b;
}

}  // namespace Quenda::OverlayParts
