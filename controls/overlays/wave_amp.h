// UcWaveAmp: the audio amplification panel. The user raises the loudness of
// quiet media by a gain in whole decibels (0 to 10, or 0 to 20 with the range
// extended, when a warning shows). The panel only edits the number: each
// change goes to the page through OnGainChanged; cancel goes back to the gain
// the page set at opening. UI thread of the page's view.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/ui/controls.h"

namespace Quenda {

class UcWaveAmp : public vp::ui::UserControl {
 public:
  static constexpr double kNormalRange = 10, kExtendedRange = 20;

  UcWaveAmp();

  // Shown or collapsed (the page sets GainAtOpening first).
  void SetShown(bool shown);

  // Installed by the page; OnGainChanged may be empty.
  std::function<void(float gainDb)> OnGainChanged;
  std::function<void()> OnPanelClosed;
  // The gain when the page opened the panel (its current gain, truncated).
  std::int32_t GainAtOpening = 0;

  // "+ " + the value + " dB".
  static std::wstring ValueText(double value);

  vp::ui::TextBlock& Title() const { return *title_; }
  vp::ui::TextBlock& ValueLabel() const { return *value_; }
  vp::ui::TextBlock& RangeWarning() const { return *warning_; }
  vp::ui::Slider& GainSlider() const { return *slider_; }
  vp::ui::Button& CloseButton() const { return *close_; }
  vp::ui::Button& CancelButton() const { return *cancel_; }
  vp::ui::Button& RangeButton() const { return *range_; }
  vp::ui::Button& HelpButton() const { return *help_; }

 private:
  void Close();
  vp::Ref<vp::ui::TextBlock> title_, value_, warning_;
  vp::Ref<vp::ui::Slider> slider_;
  vp::Ref<vp::ui::Button> close_, cancel_, range_, help_;
};

}  // namespace Quenda
