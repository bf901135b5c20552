// A stack panel with a flow direction. Left to right it is the UI layer's
// StackPanel; right to left a horizontal panel puts its first child at the
// right edge and the others after it to the left (a vertical one is unchanged).
#pragma once
#include "platform/ui/panels.h"

namespace Quenda::Controls {

enum class FlowDirection { LeftToRight, RightToLeft };

class FlowStackPanel : public vp::ui::StackPanel {
 public:
  FlowDirection GetFlowDirection() const { return flow_; }
  void SetFlowDirection(FlowDirection f) {
    flow_ = f;
    InvalidateArrange();
  }

 protected:
  vp::ui::Size ArrangeOverride(vp::ui::Size finalSize) override;

 private:
  FlowDirection flow_ = FlowDirection::LeftToRight;
};

}  // namespace Quenda::Controls
