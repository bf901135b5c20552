/*
 * Makes the white text blocks and the buttons of the panels and switches whole areas on or off.
 */
#include "media/ui/panel_style.h"

namespace Quenda {

using namespace vp::ui;

vp::Ref<TextBlock> PanelTitle(const std::wstring& text) {
  auto t = vp::MakeRef<TextBlock>(text);
  t->Style.FontSize = 18;
  t->Style.FontWeight = 600;
  t->Foreground = Color{255, 255, 255, 255};
  t->SetVerticalAlignment(VerticalAlignment::Center);
  return t;
}

vp::Ref<TextBlock> PanelText(const std::wstring& text, double size) {
  auto t = vp::MakeRef<TextBlock>(text);
  t->Style.FontSize = size;
  t->Foreground = Color{255, 255, 255, 255};
  t->SetVerticalAlignment(VerticalAlignment::Center);
  return t;
}

vp::Ref<Button> PanelButton(const std::wstring& text) {
  auto b = vp::MakeRef<Button>();
  b->SetContent(text);
  b->SetHorizontalAlignment(HorizontalAlignment::Left);
  b->SetVerticalAlignment(VerticalAlignment::Center);
  return b;
}

// Elements that are not controls are passed over, but their children are still visited, so
// controls nested in layout panels are reached.
void SetSubtreeEnabled(UIElement& element, bool enabled) {
  if (auto* c = dynamic_cast<Control*>(&element)) c->SetIsEnabled(enabled);
  for (const auto& child : element.VisualChildren()) SetSubtreeEnabled(*child, enabled);
}

// Leaves the enabled state of the children alone, so it is intact when the area becomes active
// again.
void SetAreaActive(UIElement& area, bool active, double dimmedOpacity) {
  area.SetOpacity(active ? 1.0 : dimmedOpacity);
  area.SetIsHitTestVisible(active);
}

}  // namespace Quenda
