// Three small controls of the player page and the option pages:
//   - UcScalePanel: the tool row of the picture's scale mode; five buttons
//     whose tags name the zoom action, and the zoom percentage text;
//   - UcScrollArrows: the hint on a long option page that there is more
//     below; gone for good once the page is scrolled (almost) to its end;
//   - UcCompactPanel: the control row of the compact-overlay window (play,
//     previous, next, leave compact overlay, a menu with fit-window and help,
//     and two buttons that hide the page's control panel).
// UI thread of the view that shows them.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

namespace Quenda {

class IOverlayPage;

class UcScalePanel : public vp::ui::UserControl {
 public:
  // The buttons' tags; the last three show only while "ctrlScaleHD" is 0.
  static constexpr std::array<const wchar_t*, 5> kTags = {L"BtnRestoreScale", L"BtnAcceptScale", L"BtnInc",
                                                          L"BtnDec", L"BtnCenter"};
  UcScalePanel();

  // Shown or collapsed; then the three optional buttons follow "ctrlScaleHD".
  void SetShown(bool shown);

  // The clicked button's tag.
  std::function<void(const std::wstring& tag)> OnScaleButton;

  // The page writes the zoom percentage here ("150% ").
  vp::ui::TextBlock& ZoomText() const { return *zoom_; }
  vp::ui::Button& TagButton(int i) const { return *buttons_[static_cast<std::size_t>(i)]; }

 private:
  vp::Ref<vp::ui::TextBlock> zoom_;
  std::array<vp::Ref<vp::ui::Button>, 5> buttons_;
};

class UcScrollArrows : public vp::ui::UserControl {
 public:
  // Scrolled to within this of the end counts as the end.
  static constexpr double kEndSlack = 10;
  UcScrollArrows();
  ~UcScrollArrows() override;

  // Watches the viewer's view and size changes (held weakly; a later Attach
  // or the destructor lets it go).
  void Attach(vp::ui::ScrollViewer* viewer);

  vp::ui::UIElement& Arrows() const { return *arrows_; }
  vp::ui::Storyboard& ArrowsStoryboard() const { return *bounce_; }

 private:
  void Check();
  void Detach();
  std::weak_ptr<vp::ui::ScrollViewer> viewer_;
  vp::EventToken viewToken_{}, sizeToken_{};
  vp::Ref<vp::ui::TextBlock> arrows_;
  vp::Ref<vp::ui::Storyboard> bounce_;
};

class UcCompactPanel : public vp::ui::UserControl {
 public:
  // From this width on, previous and next show and the column is 150 wide.
  static constexpr double kWideFrom = 250, kWideColumn = 150, kNarrowColumn = 50;
  UcCompactPanel();

  // The page; set right after construction. It must outlive the panel.
  void SetOwner(IOverlayPage* owner) { owner_ = owner; }

  // The menu's entries: fit the window to the video, the help text.
  void FitWindow();
  void ShowHelp();
  // The play button shows pause while playing.
  void SetPlaying(bool playing);

  vp::ui::Button& PlayButton() const { return *play_; }
  vp::ui::Button& PreviousButton() const { return *prev_; }
  vp::ui::Button& NextButton() const { return *next_; }
  vp::ui::Button& ExitButton() const { return *exit_; }
  vp::ui::Button& MenuButton() const { return *menu_; }
  vp::ui::MenuFlyout& Menu() { return flyout_; }
  vp::ui::Button& HidePanelButton(int i) const { return *hide_[i == 1 ? 1 : 0]; }
  // The layout column that follows the panel's width.
  double ColumnWidth() const;

 private:
  void ApplyWidth(double w);
  IOverlayPage* owner_ = nullptr;
  vp::Ref<vp::ui::Grid> root_;
  vp::Ref<vp::ui::Button> play_, prev_, next_, exit_, menu_;
  std::array<vp::Ref<vp::ui::Button>, 2> hide_;
  vp::ui::MenuFlyout flyout_;
};

}  // namespace Quenda
