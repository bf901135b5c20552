// The sliders of the option and effect panels:
//   - UcTitleValueSlider: a title line, a value text and optional range labels
//     over a slider; the owner installs a change callback (new, old) and a
//     formatter of the value text;
//   - UcEQSlider: the slider of one equaliser band, whose owner (the audio
//     effect panel, an IEqSliderOwner held weakly) applies its settings on
//     every change;
//   - S2Formatter: the band slider's thumb text: "MIN", "MAX" or an arrow and
//     twice the distance from 50 as a percentage.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/controls.h"

namespace Quenda {

class UcTitleValueSlider : public vp::ui::UserControl {
 public:
  UcTitleValueSlider();

  std::wstring Title() const;
  void SetTitle(const std::wstring& title);
  double Value() const;
  void SetValue(double v);
  double Minimum() const;
  void SetMinimum(double v);
  double Maximum() const;
  void SetMaximum(double v);
  double StepFrequency() const;
  void SetStepFrequency(double v);
  bool IsThumbToolTipEnabled() const;
  void SetIsThumbToolTipEnabled(bool on);
  // Unit text after the plain value text (" dB"); setting it refreshes the text.
  const std::wstring& ValueTail() const { return tail_; }
  void SetValueTail(const std::wstring& tail);

  // Two labels at the ends of the range (size 10, half opaque), behind the slider.
  void AddRangeLabels(const std::wstring& minText, const std::wstring& maxText);
  // The formatter's text, or the value's default text followed by ValueTail.
  void UpdateValueText();

  // Called after every value change with (new value, old value); may be empty.
  std::function<void(double newValue, double oldValue)> ValueChangedCallback;
  // Gives the value text; may be empty.
  std::function<std::wstring(double)> ValueFormatter;

  vp::ui::Slider& InnerSlider() const { return *slider_; }
  vp::ui::TextBlock& TitleText() const { return *title_; }
  vp::ui::TextBlock& ValueText() const { return *value_; }
  vp::ui::Grid& LayoutPanel() const { return *layout_; }

 private:
  vp::Ref<vp::ui::Grid> layout_;
  vp::Ref<vp::ui::TextBlock> title_, value_;
  vp::Ref<vp::ui::Slider> slider_;
  std::wstring tail_;
};

class S2Formatter final : public vp::ui::IValueConverter {
 public:
  // The value taken as a whole number v (toward zero): v <= 1 "MIN", v >= 100
  // "MAX", else U+1F53C (d >= 0) or U+1F53D (d < 0) followed by |2 d| and "%",
  // where d = v - 50.
  std::wstring Convert(double value) const override;
};

// The audio effect panel, as its band sliders see it.
class IEqSliderOwner {
 public:
  virtual ~IEqSliderOwner() = default;
  // kind 8: a band value changed.
  virtual void ApplySettings(int changeKind) = 0;
};

class UcEQSlider : public vp::ui::UserControl {
 public:
  static constexpr int kBandChanged = 8;
  UcEQSlider();

  // Maximum first, then minimum, then the step; the range ends as asked even
  // when the new range lies wholly below the old one.
  void SetRange(double minimum, double maximum, double step);
  // Enables the slider with a white title, or disables it with a dark grey one.
  void SetActive(bool active);
  // Mode 1 shows the thumb text through S2Formatter; other modes are only kept.
  void SetValueFormatMode(int mode);
  int ValueFormatMode() const { return mode_; }
  double GetValue() const;
  void SetValue(double v);
  void SetTitle(const std::wstring& title);

  // The owning panel; held weakly, so a panel that is gone is never called.
  void SetOwner(std::weak_ptr<IEqSliderOwner> owner) { owner_ = std::move(owner); }

  // The slider's thumb tool-tip converter (null: the plain value).
  const std::shared_ptr<vp::ui::IValueConverter>& ThumbToolTipConverter() const {
    return slider_->ThumbToolTipValueConverter;
  }
  // The thumb text of a value as the tool tip shows it.
  std::wstring ThumbText(double value) const { return slider_->ThumbToolTipText(value); }

  vp::ui::Slider& InnerSlider() const { return *slider_; }
  vp::ui::TextBlock& TitleText() const { return *title_; }

 private:
  vp::Ref<vp::ui::TextBlock> title_;
  vp::Ref<vp::ui::Slider> slider_;
  int mode_ = 0;
  std::weak_ptr<IEqSliderOwner> owner_;
};

}  // namespace Quenda
