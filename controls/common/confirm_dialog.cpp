/*
 * Builds a message panel with a single OK button over a dimmed backdrop. The constructor makes the
 * whole tree and its handlers once; Show sets the texts and makes the control visible, and OK
 * collapses it, so one instance serves many messages. A tap beside the panel does not close it but
 * plays a short pulse.
 */
#include "controls/common/confirm_dialog.h"

#include "controls/common/backdrop.h"
#include "appshared/localized.h"

namespace Quenda {

using namespace vp::ui;

UcConfirmDialog::UcConfirmDialog() {
  SetHorizontalAlignment(HorizontalAlignment::Stretch);
  SetVerticalAlignment(VerticalAlignment::Stretch);
  // The dialog stands on the page's blurred, dimmed backdrop; the grid over it
  // takes the taps beside the panel.
  smoke_ = vp::MakeRef<Grid>();
  // The colour draws nothing but gives the grid a background to be hit on. The backdrop is outside
  // hit testing, so a tap beside the panel has the grid as its source, which the Tapped handler
  // checks.
  smoke_->SetBackground(Color{0, 0, 0, 0});
  backdrop_ = vp::MakeRef<TcBackDrop>();
  smoke_->Children().Append(backdrop_);
  panel_ = vp::MakeRef<Border>();
  panel_->Background = Color{240, 32, 36, 44};
  panel_->BorderBrush = Color{255, 90, 96, 110};
  panel_->BorderThickness = Thickness(1);
  panel_->CornerRadius = CornerRadius(6);
  panel_->Padding = Thickness(0, 20, 0, 16);
  // With the side margins of 24, a page 400 wide gives a panel of 352; from 608 on it stays at
  // 560.
  panel_->SetMaxWidth(560);
  panel_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  panel_->SetVerticalAlignment(VerticalAlignment::Center);
  panel_->SetMargin(Thickness(24, 0, 24, 0));
  panel_->Composition().Shadow = DropShadow{16, 0, 4, 0.6, Color{255, 0, 0, 0}};
  auto stack = vp::MakeRef<StackPanel>();
  stack->SetSpacing(16);
  message_ = vp::MakeRef<TextBlock>();
  message_->Style.Wrapping = TextWrapping::Wrap;
  message_->Style.FontSize = 16;
  message_->Foreground = Color{255, 255, 255, 255};
  message_->SetMargin(Thickness(10, 0, 10, 0));
  ok_ = vp::MakeRef<Button>();
  ok_->SetMinWidth(120);
  ok_->SetHorizontalAlignment(HorizontalAlignment::Center);
  stack->Children().Append(message_);
  stack->Children().Append(ok_);
  panel_->SetChild(stack);
  smoke_->Children().Append(panel_);
  SetContent(smoke_);

  // The attention pulse: the panel grows a little and comes back.
  attention_ = vp::MakeRef<Storyboard>();
  // Scaling about the centre makes the panel grow evenly to all sides instead of drifting.
  panel_->SetRenderTransformOrigin(Point{0.5, 0.5});
  for (const char* prop : {"ScaleX", "ScaleY"}) {
    auto a = vp::MakeRef<DoubleAnimation>();
    a->Target = TargetProperty(panel_, prop);
    a->From = 1.0;
    a->To = 1.04;
    a->Duration = 120;
    a->AutoReverse = true;
    attention_->Children.push_back(a);
  }

  ok_->Click.Add([this](UIElement*, RoutedEventArgs&) { SetVisibility(Visibility::Collapsed); });
  smoke_->Tapped.Add([this](UIElement* sender, TappedRoutedEventArgs& e) {
    if (e.OriginalSource != sender) return;  // taps on the panel itself are its own
    attention_->Begin();
  });
  SizeChanged.Add([this](UIElement*, SizeChangedEventArgs& e) {
    // The wider margin starts above 320: exactly 320 still gets 10.
    message_->SetMargin(e.NewSize.Width > 320 ? Thickness(20, 0, 20, 0) : Thickness(10, 0, 10, 0));
  });
}

void UcConfirmDialog::Show(const std::wstring& text) {
  SetVisibility(Visibility::Visible);
  message_->SetText(text);
  // The label is looked up at each Show, so the button has none before the first one.
  ok_->SetContent(GetLocalizedString(L"a_OK"));
}

}  // namespace Quenda
