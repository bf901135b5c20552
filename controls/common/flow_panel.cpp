/*
 * Arranges a horizontal stack from the right edge when the flow is right to left, and leaves the
 * other cases to StackPanel.
 */
#include "controls/common/flow_panel.h"

namespace Quenda::Controls {

vp::ui::Size FlowStackPanel::ArrangeOverride(vp::ui::Size finalSize) {
  if (flow_ == FlowDirection::LeftToRight || GetOrientation() != vp::ui::Orientation::Horizontal)
    return StackPanel::ArrangeOverride(finalSize);
  // Mirror of the left-to-right arrangement: children from the right edge.
  double right = finalSize.Width;
  bool first = true;
  for (const auto& ref : VisualChildren()) {
    UIElement* child = ref.get();
    // Collapsed children take neither width nor spacing. With width 100, spacing 10 and children
    // 30 and 20 wide, the left edges are 70 and 40.
    if (child->GetVisibility() == vp::ui::Visibility::Collapsed) continue;
    if (!first) right -= Spacing();
    first = false;
    const double w = child->DesiredSize().Width;
    child->Arrange({right - w, 0, w, finalSize.Height});
    right -= w;
  }
  return finalSize;
}

}  // namespace Quenda::Controls
