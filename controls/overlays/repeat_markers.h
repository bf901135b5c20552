// A-B repeat on the player page:
//   - UcRepeatMarkers: an overlay as wide as the seek bar with a line at A, a
//     line at B and a band between them; the page writes the points and calls
//     UpdateMarkers;
//   - UcRepeatSegment: the editor with an A toggle, a B toggle and a close
//     button; each toggle sends "RepeatSetPt" (point 0 = A or 1 = B, 1 set or
//     0 cleared) to the page through the window's PageMessage.
// UI thread of the page's view.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"

namespace Quenda {

class UcPlayer;

class UcRepeatMarkers : public vp::ui::UserControl {
 public:
  // The seek bar's track runs from 24 to width - 24.
  static constexpr double kTrackInset = 24;

  UcRepeatMarkers();

  // Places or hides the lines and the band from the points and the player's
  // media duration. A duration of 0 or less hides all three.
  void UpdateMarkers();
  // Band and lines collapsed, both points unset.
  void Clear();

  // The page's player (gives the media duration); null: no duration.
  std::weak_ptr<UcPlayer> Player;
  // Index 0 = A, 1 = B. Written by the page, then UpdateMarkers.
  std::array<std::int32_t, 2> PointSet{0, 0};       // 0: not set
  std::array<std::int64_t, 2> PointTime{-1, -1};    // 100-ns units; -1: none

  // The x of a point's line (its X1 = X2), the line and the band, for tests.
  double LineX(int point) const { return lineX_[point == 1 ? 1 : 0]; }
  vp::ui::Rectangle& Line(int point) const { return *lines_[point == 1 ? 1 : 0]; }
  vp::ui::Rectangle& Band() const { return *band_; }

 private:
  vp::Ref<vp::ui::Grid> root_;
  std::array<vp::Ref<vp::ui::Rectangle>, 2> lines_;
  std::array<double, 2> lineX_{0, 0};
  vp::Ref<vp::ui::Rectangle> band_;
};

class UcRepeatSegment : public vp::ui::UserControl {
 public:
  UcRepeatSegment();

  // Both toggles unchecked; sends nothing.
  void ClearPoints();

  vp::ui::ToggleButton& PointToggle(int point) const { return *toggles_[point == 1 ? 1 : 0]; }
  vp::ui::Button& CloseButton() const { return *close_; }

 private:
  std::array<vp::Ref<vp::ui::ToggleButton>, 2> toggles_;
  vp::Ref<vp::ui::Button> close_;
};

}  // namespace Quenda
