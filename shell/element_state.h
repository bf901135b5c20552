// Small questions the page's parts ask of an element.
#pragma once
#include "platform/ui/element.h"

namespace Quenda {

// The element is visible (not collapsed).
inline bool Shown(const vp::ui::UIElement& e) { return e.GetVisibility() == vp::ui::Visibility::Visible; }
// The element exists and is visible.
inline bool Shown(const vp::ui::UIElement* e) { return e && Shown(*e); }

}  // namespace Quenda
