// "Quenda.CdScreenInfo": the screen overlay's set-up (text, corner, time,
// media time and progress). It edits the main page's in-memory overlay
// options; SaveGlobalSettings stores them.
#pragma once
#include "platform/ui/controls.h"

namespace Quenda {

class CdScreenInfo : public vp::ui::ContentDialog {
 public:
  CdScreenInfo();
  vp::ui::ToggleSwitch& OverlaySwitch() { return *switch_; }
  vp::ui::StackPanel& Group() { return *group_; }
  vp::ui::TextBox& TextBox() { return *text_; }
  vp::ui::ComboBox& HorizontalBox() { return *horizontal_; }
  vp::ui::ComboBox& VerticalBox() { return *vertical_; }
  vp::ui::CheckBox& TimeCheck() { return *time_; }
  vp::ui::CheckBox& MediaTimeCheck() { return *mediaTime_; }
  vp::ui::CheckBox& MediaProgressCheck() { return *mediaProgress_; }

 private:
  void Apply();
  vp::Ref<vp::ui::ToggleSwitch> switch_;
  vp::Ref<vp::ui::StackPanel> group_;
  vp::Ref<vp::ui::TextBox> text_;
  vp::Ref<vp::ui::ComboBox> horizontal_, vertical_;
  vp::Ref<vp::ui::CheckBox> time_, mediaTime_, mediaProgress_;
};

}  // namespace Quenda
