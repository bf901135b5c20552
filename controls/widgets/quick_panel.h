// The page's pointer pop-ups:
//   - UcQuickPanel: a 3 x 3 grid of UcQuickButton opened at the pointer. Press,
//     slide over the commands (each lights with a rising click tone and shows
//     its caption) and release on the one to run; the nine commands are the
//     quick-panel buttons of the command-bar settings (PopMenuBtns);
//   - UcPopButton: one transient button shown at a point after a gesture; it
//     hides by itself unless hovered, or when clicked.
// UI thread of the page's view.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controls/common/backdrop.h"
#include "controls/common/cursor_light.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

namespace Quenda {

class UcQuickButton : public vp::ui::UserControl {
 public:
  // Pointer positions inside (1, 59) on both axes count as on the button.
  static constexpr double kSize = 60, kInnerMin = 1, kInnerMax = 59;
  UcQuickButton();

  // Stores the place and the command and shows the command's glyph (a blank
  // glyph for an id without a record).
  void SetCommand(int index, std::uint32_t commandId);
  // Accent background, highlight callback (index), the click tone "aud/di.wav"
  // at ratio 2.1 + 0.1 x index and volume 0.35.
  void Highlight();
  // Grey background, highlight callback (-1).
  void Unhighlight();

  std::function<void(int index)> OnActivate;
  std::function<void(int index)> OnHighlight;  // -1: the highlight ended

  int Index() const { return index_; }
  std::uint32_t CommandId() const { return commandId_; }
  bool IsHighlighted() const { return highlighted_; }
  vp::ui::Grid& InputRoot() const { return *root_; }
  vp::ui::Grid& BackgroundGrid() const { return *background_; }
  vp::ui::TextBlock& GlyphText() const { return *glyph_; }

 private:
  bool Inside(vp::ui::Point p) const;
  void Take(const vp::ui::Pointer& p);
  void Drop(const vp::ui::Pointer& p);
  int index_ = 0;
  std::uint32_t commandId_ = 0;
  bool captured_ = false, highlighted_ = false;
  vp::ui::Color accent_;
  vp::Ref<vp::ui::Grid> root_, background_;
  vp::Ref<vp::ui::TextBlock> glyph_;
  vp::Ref<UcBackDrop> backdrop_;
};

class UcQuickPanel : public vp::ui::UserControl {
 public:
  // Leaving the panel outside (5, 195) on either axis closes it.
  static constexpr double kExitMin = 5, kExitMax = 195, kSide = 198;
  UcQuickPanel();

  // Fades the panel in and lights its buttons (see the light rules in the .cpp).
  void ShowAnimated();
  // Every button takes its command from PopMenuBtns again.
  void Refresh();

  // The chosen index, after the panel collapsed itself.
  std::function<void(int index)> OnActivate;
  // The pointer left the panel while pressed (always 0).
  std::function<void(int)> OnExit;

  UcQuickButton& Button(int i) const { return *buttons_[static_cast<std::size_t>(i)]; }
  vp::ui::Grid& RootGrid() const { return *grid_; }
  const std::wstring CaptionText() const { return caption_->Text(); }
  vp::ui::TextBlock& Caption() const { return *caption_; }
  vp::ui::TextBlock& CaptionShadow() const { return *captionShadow_; }
  // The light of the buttons (null until the first show that makes it).
  UIFXParent* Light() const { return light_.get(); }
  vp::ui::Storyboard& ShowStoryboard() const { return *show_; }

 private:
  void Activate(int index);
  void UpdateCaption(int index);
  std::array<vp::Ref<UcQuickButton>, 9> buttons_;
  vp::Ref<vp::ui::Grid> grid_;
  vp::Ref<vp::ui::TextBlock> caption_, captionShadow_;
  vp::Ref<vp::ui::Storyboard> show_;
  std::unique_ptr<UIFXParent> light_;
};

class UcPopButton : public vp::ui::UserControl {
 public:
  // How long the button stays when not hovered, then how long it fades (ms).
  static constexpr double kHoldMs = 2500, kFadeMs = 500;
  UcPopButton();

  // Show: opaque at (point.x - width / 2 - 60, point.y - height / 2), the hint
  // when asked, and the timeout begins. Hide: hint and storyboards stopped,
  // collapsed.
  void SetShown(bool show, vp::ui::Point point, bool showHint);

  std::function<void()> OnClick;

  vp::ui::Button& InnerButton() const { return *button_; }
  vp::ui::TextBlock& Hint() const { return *hint_; }
  vp::ui::Storyboard& TimeoutStoryboard() const { return *timeout_; }
  vp::ui::Storyboard& HintStoryboard() const { return *hintBoard_; }

 private:
  vp::Ref<vp::ui::Grid> root_;
  vp::Ref<vp::ui::Button> button_;
  vp::Ref<vp::ui::Grid> heightElement_;
  vp::Ref<vp::ui::TextBlock> hint_;
  vp::Ref<vp::ui::Storyboard> timeout_, hintBoard_;
};

}  // namespace Quenda
