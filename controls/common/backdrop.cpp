#include "controls/common/backdrop.h"

#include <algorithm>

#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;

UcBackDrop::UcBackDrop() {
  SetIsHitTestVisible(false);
  SizeChanged.Add([this](UIElement*, SizeChangedEventArgs& e) {
    if (built_) sprite_ = e.NewSize;
  });
}

void UcBackDrop::Apply(const BackDropParams& params) {
  params_ = params;
  if (!ApiContractPresent(3)) return;
  auto& comp = Composition();
  comp.Backdrop.reset();
  comp.Shadow.reset();
  built_ = true;
  sprite_ = ActualWidth() > 0 ? Size{ActualWidth(), ActualHeight()} : Size{16, 16};
  if (params.blurAmount >= 1.0f) {
    BlurBackdrop blur;
    blur.BlurAmount = std::min(params.blurAmount, 16.0f);
    blur.Tint = Color{0, 0, 0, 0};  // the tint is kept in the parameters only
    comp.Backdrop = blur;
  }
  if (params.shadowRadius > 2.0f) {
    DropShadow shadow;
    shadow.BlurRadius = params.shadowRadius;
    shadow.OffsetX = 0;
    shadow.OffsetY = params.shadowRadius * 0.25;
    shadow.Opacity = params.shadowOpacity;
    const std::uint32_t c = params.shadowColor;
    shadow.Color = Color{255, std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)};
    comp.Shadow = shadow;
  }
  InvalidateVisual();
}

const TcBackDropStyle& GenericStyles::BackDrop() {
  static const TcBackDropStyle style;
  return style;
}

TcBackDrop::TcBackDrop() {
  // The default style: stretched over the container, outside hit testing
  // (pointer input goes to what holds it), a blur of what lies beneath and
  // the template's dimming layer over it.
  const TcBackDropStyle& style = GenericStyles::BackDrop();
  SetHorizontalAlignment(HorizontalAlignment::Stretch);
  SetVerticalAlignment(VerticalAlignment::Stretch);
  SetIsHitTestVisible(false);
  IsTabStop = false;
  if (ApiContractPresent(3)) {
    BlurBackdrop blur;
    blur.BlurAmount = style.blurAmount;
    blur.Tint = Color{0, 0, 0, 0};
    Composition().Backdrop = blur;
  }
  root_ = vp::MakeRef<Grid>();
  root_->SetBackground(style.smoke);
  AddVisualChild(root_);
}

}  // namespace Quenda
