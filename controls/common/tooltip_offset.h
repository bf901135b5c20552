// Per-element tool tip offsets. The UI layer's ToolTipController places every
// tool tip at one offset from the pointer; elements that want their own
// vertical offset record it here, and a window's ToolTipOffsetFollower makes
// the window's controller use it for the element under the pointer.
#pragma once
#include <optional>

#include "platform/ui/element.h"
#include "platform/ui/root.h"
#include "platform/ui/tooltip.h"

namespace Quenda::Controls {

// Records the vertical offset of the element's tool tip.
void SetToolTipVerticalOffset(const vp::ui::UIElement& element, double offset);
// The recorded offset of the element or of the nearest ancestor that has one.
std::optional<double> ToolTipVerticalOffset(const vp::ui::UIElement* element);

// While it lives, the controller takes the recorded vertical offset of the
// element the pointer is over (else the fallback). The root and the
// controller must outlive it.
class ToolTipOffsetFollower {
 public:
  ToolTipOffsetFollower(vp::ui::UIRoot& root, vp::ui::ToolTipController& controller, vp::ui::Point fallback);
  ~ToolTipOffsetFollower();
  ToolTipOffsetFollower(const ToolTipOffsetFollower&) = delete;
  ToolTipOffsetFollower& operator=(const ToolTipOffsetFollower&) = delete;

 private:
  vp::ui::UIRoot& root_;
  vp::EventToken token_;
};

}  // namespace Quenda::Controls
