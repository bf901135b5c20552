// One command of the command table as a square glyph button with a tool tip;
// a click reports the command id.
#pragma once
#include <functional>
#include <memory>

#include "controls/commandbar/command_table.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

namespace Quenda {

class UcCustomButtonPanel;

class UcCustomButton : public vp::ui::UserControl {
 public:
  explicit UcCustomButton(std::shared_ptr<UcCustomButtonPanel> owner = nullptr);

  void SetCommand(const CustomButtonCommand& record);
  void SetBlinking(bool on);
  void SetGlyphScale(double factor);
  void SetFlyout(std::shared_ptr<vp::ui::FlyoutBase> flyout);
  void SetGlyphColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

  std::function<void(CBCommandEnum)> Click;

  const CustomButtonCommand& Command() const { return command_; }
  // The parts the page reaches: the inner button (width, visibility, enabled
  // state), the glyph and its shadow.
  vp::ui::Button& InnerButton() const { return *button_; }
  vp::ui::TextBlock* Glyph() const { return glyph_.get(); }
  vp::ui::TextBlock* Shadow() const { return shadow_.get(); }
  vp::ui::Storyboard* BlinkStoryboard() const { return blink_.get(); }
  vp::ui::Grid& GlyphGrid() const { return *grid_; }
  // Shows a designed glyph on both glyph and shadow (the page's glyph changes).
  void SetGlyphText(const std::wstring& designed);

  static constexpr double kToolTipVerticalOffset = 32;

 private:
  void FitTextGlyph();
  CustomButtonCommand command_;
  std::shared_ptr<UcCustomButtonPanel> owner_;
  vp::Ref<vp::ui::Button> button_;
  vp::Ref<vp::ui::Grid> grid_;
  vp::Ref<vp::ui::TextBlock> glyph_, shadow_;
  vp::Ref<vp::ui::Storyboard> blink_;
  std::shared_ptr<vp::ui::FlyoutBase> flyout_;
};

}  // namespace Quenda
