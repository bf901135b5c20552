// Small overlays of the player page: the usage hints, the large preview
// picture, the rating prompt and the 360-degree overlay. UI thread of the view.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/panels.h"
#include "platform/ui/text.h"

namespace Quenda {

// UcHints: the usage text, sized by the panel's width (one change per 50 ms).
class UcHints : public vp::ui::UserControl {
 public:
  static constexpr double kMinWidth = 200, kWideWidth = 800, kWideFontSize = 16;
  static constexpr std::int64_t kChangeGapMs = 50;
  UcHints();
  bool IsCollapsed() const { return GetVisibility() == vp::ui::Visibility::Collapsed; }
  // The font size for a width (0: no change below 200).
  static double FontSizeFor(double width);
  // A width reached (the size-changed handler; not on Xbox).
  void OnWidth(double width);
  // The page's hints area hidden and the user told how to get the hints back (DirectXPage::HideHints).
  std::function<void()> HideHints;
  // The time of the last font-size change, shared by every instance (tests reset it).
  static void ResetChangeTimeForTest();

  vp::ui::TextBlock& UsageText() const { return *usage_; }
  vp::ui::UIElement& ReturningUserPart() const { return *returning_; }
  vp::ui::UIElement& XboxPart() const { return *xbox_; }
  vp::ui::TextBlock* XboxText() const { return xboxText_.get(); }
  vp::ui::Button& CloseButton() const { return *close_; }

 private:
  vp::Ref<vp::ui::TextBlock> usage_, xboxText_;
  vp::Ref<vp::ui::StackPanel> returning_, xbox_;
  vp::Ref<vp::ui::Button> close_;
};

// UcLargePreviewImage: a square preview picture that closes on a tap.
class UcLargePreviewImage : public vp::ui::UserControl {
 public:
  UcLargePreviewImage();
  void SetImage(vp::Ref<vp::ui::ImageSource> source);
  void SetShown(bool shown, double size);
  void Close();
  std::function<void()> Closed;
  vp::ui::Image& Picture() const { return *picture_; }

 private:
  vp::Ref<vp::ui::Image> picture_;
};

// The user has rated the application: "rtd" = 1 in the roaming store (saved at once) and the
// local setting "rated" = 1 (a refused local write leaves the roaming mark, which is read first).
void MarkApplicationRated();

// UcRate: asks the user to rate the application. Result: 1 rate now, 2 later.
class UcRate : public vp::ui::UserControl {
 public:
  static constexpr const char* kRateUrlKey = "miscRateUrl";
  // The review address from the local setting "miscRateUrl".
  UcRate();
  // rateUrl: the review address; empty collapses rate-now.
  explicit UcRate(std::wstring rateUrl);
  // The address rate-now stands for (the page opens it on result 1).
  const std::wstring& RateUrl() const { return rateUrl_; }
  std::function<void(std::int32_t choice)> Result;

  vp::ui::TextBlock& TitleText() const { return *title_; }
  vp::ui::TextBlock& BodyText() const { return *body_; }
  vp::ui::Button& RateNowButton() const { return *rateNow_; }
  vp::ui::Button& LaterButton() const { return *later_; }
  vp::ui::Button& AlreadyRatedButton() const { return *rated_; }
  vp::ui::FrameworkElement& Layout() const { return *layout_; }
  vp::ui::UIElement& SecondaryPart() const { return *secondary_; }
  vp::ui::UIElement& NewUserPart() const { return *newUser_; }

 private:
  void Choose(std::int32_t choice);
  std::wstring rateUrl_;
  vp::Ref<vp::ui::TextBlock> title_, body_;
  vp::Ref<vp::ui::Button> rateNow_, later_, rated_;
  vp::Ref<vp::ui::StackPanel> layout_, secondary_, newUser_;
};

// Uc3DVR: the overlay of the 360-degree playback mode (layout only).
class Uc3DVR : public vp::ui::UserControl {
 public:
  Uc3DVR();
};

}  // namespace Quenda
