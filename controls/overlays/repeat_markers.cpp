/*
 * Draws the A and B repeat points over the seek bar and provides the toggles that set them. The
 * two controls do not call each other: a toggle sends a page command, while the markers are drawn
 * from PointSet and PointTime when UpdateMarkers runs. That also happens on each size change,
 * since positions depend on the width as well as on the media duration.
 */
#include "controls/overlays/repeat_markers.h"

#include "controls/overlays/overlay_parts.h"
#include "media/player/uc_player.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
constexpr double kLineWidth = 2;
constexpr Color kLineColour{255, 255, 196, 0};
constexpr Color kBandColour{90, 255, 196, 0};
}  // namespace

UcRepeatMarkers::UcRepeatMarkers() {
  // Lets pointer input pass through to the seek bar underneath.
  SetIsHitTestVisible(false);
  root_ = vp::MakeRef<Grid>();
  band_ = vp::MakeRef<Rectangle>();
  band_->Fill = kBandColour;
  band_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  // Added before the lines so that they are drawn on top of the band.
  root_->Children().Append(band_);
  for (auto& line : lines_) {
    line = vp::MakeRef<Rectangle>();
    line->Fill = kLineColour;
    line->SetWidth(kLineWidth);
    // With left alignment, the left margin set in UpdateMarkers acts as the line's x position.
    line->SetHorizontalAlignment(HorizontalAlignment::Left);
    root_->Children().Append(line);
  }
  SetContent(root_);
  SizeChanged.Add([this](UIElement*, SizeChangedEventArgs&) { UpdateMarkers(); });
  Clear();
}

void UcRepeatMarkers::Clear() {
  band_->SetVisibility(Visibility::Collapsed);
  for (auto& line : lines_) line->SetVisibility(Visibility::Collapsed);
  PointSet = {0, 0};
  PointTime = {-1, -1};
}

void UcRepeatMarkers::UpdateMarkers() {
  const double w = ActualWidth();
  std::int64_t d = 0;
  // The player is held weakly; once it is gone the duration stays 0 and everything is hidden.
  if (auto player = Player.lock()) d = player->GetDuration();
  // Without a duration there is no scale to place the points on.
  const bool scaled = d > 0;
  bool shown[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    auto& line = *lines_[static_cast<std::size_t>(i)];
    if (!scaled || PointSet[static_cast<std::size_t>(i)] == 0 || PointTime[static_cast<std::size_t>(i)] < 0) {
      line.SetVisibility(Visibility::Collapsed);
      continue;
    }
    // Maps the time onto the track between the insets. With width 1048, duration 1000 and time
    // 250, x is 250 * 1000 / 1000 + 24 = 274, and the 2-wide line starts at 273 to be centred on
    // it.
    const double x = static_cast<double>(PointTime[static_cast<std::size_t>(i)]) * (w - 2 * kTrackInset) /
                         static_cast<double>(d) +
                     kTrackInset;
    lineX_[static_cast<std::size_t>(i)] = x;
    line.SetMargin(vp::ui::Thickness(x - kLineWidth / 2, 0, 0, 0));
    line.SetVisibility(Visibility::Visible);
    shown[i] = true;
  }
  const std::int64_t a = PointTime[0], b = PointTime[1];
  // The band needs both lines placed in this pass, A strictly before B, and B within the duration.
  // Equal or reversed points keep their lines but get no band.
  if (shown[0] && shown[1] && 0 <= a && a < b && b <= d) {
    band_->SetMargin(vp::ui::Thickness(lineX_[0], 0, w - lineX_[1], 0));
    band_->SetVisibility(Visibility::Visible);
  } else {
    band_->SetVisibility(Visibility::Collapsed);
  }
}

UcRepeatSegment::UcRepeatSegment() {
  auto panel = vp::MakeRef<StackPanel>();
  panel->SetOrientation(Orientation::Horizontal);
  panel->SetSpacing(6);
  panel->SetBackground(OverlayParts::kPanelBackground);
  const wchar_t* captions[] = {L"A", L"B"};
  for (int i = 0; i < 2; ++i) {
    auto t = vp::MakeRef<ToggleButton>();
    t->SetContent(captions[i]);
    t->Background = OverlayParts::kButtonBackground;
    t->Foreground = OverlayParts::kText;
    t->SetWidth(48);
    t->SetHeight(40);
    // Captures a raw pointer because the handler is stored in the button itself; an owning
    // reference would form a cycle and keep the button alive. An undetermined check state is sent
    // as 0.
    t->Click.Add([i, t = t.get()](UIElement*, RoutedEventArgs&) {
      Common::SendPageCommand(L"RepeatSetPt", i, t->IsChecked().value_or(false) ? 1 : 0);
    });
    panel->Children().Append(t);
    toggles_[static_cast<std::size_t>(i)] = t;
  }
  close_ = OverlayParts::GlyphButton(U'\u2715', 40);
  close_->Click.Add([this](UIElement*, RoutedEventArgs&) { SetVisibility(Visibility::Collapsed); });
  panel->Children().Append(close_);
  SetContent(panel);
}

void UcRepeatSegment::ClearPoints() {
  // No command goes out, because sending hangs on Click and not on the checked state.
  for (auto& t : toggles_) t->SetIsChecked(false);
}

}  // namespace Quenda
