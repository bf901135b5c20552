// UcSwipeText: the read-out over the video while a gesture runs: seek offset
// and times, volume, brightness percentage, and the side-area swipe with its
// command. The page shows it, feeds it while the gesture runs and starts the
// fade when the gesture ends; the control collapses itself after the fade.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

namespace Quenda {

class UcSwipeText : public vp::ui::UserControl {
 public:
  static constexpr char32_t kSeekGlyph = 0xE823, kVolumeGlyph = 0xE767, kPercentGlyph = 0xE793;
  UcSwipeText();

  // Main text, value run and unit run; the indicators and the second detail
  // line collapse (the first detail line stays as it is).
  void ShowText(const std::wstring& main, const std::wstring& value, const std::wstring& unit);
  // Indicators and the second detail line collapse; both detail texts set.
  void SetDetailTexts(const std::wstring& first, const std::wstring& second);
  void SetFontSize(float size);
  // start false stops the fade; true begins it and, for a duration above 10
  // (100-ns units), makes that the fade's duration.
  void Animate(bool start, std::int64_t duration);
  // Positions and duration in 100-ns units; offset in seconds. A duration of 0
  // or less (live streams) leaves the percentages out.
  void ShowSeek(std::int64_t current, double offsetSeconds, std::int64_t target, std::int64_t duration, bool atLimit);
  // Index 0..7 (left area, then right; left, up, right, down); others do nothing.
  void ShowSideGesture(int index);
  // Volume in percent (refused from 100.5 on with std::invalid_argument
  // "wrong vol value"), fade duration in milliseconds.
  void ShowVolume(double volume, std::int32_t fadeMs);
  void ShowPercent(std::int32_t value);

  // The eight side-gesture labels "L←" .. "R↓", made once per process.
  static const std::wstring& SideGestureLabel(int index);

  // The parts the page and the tests read.
  vp::ui::TextBlock& MainText() const { return *main_; }
  std::wstring ValueRun() const;
  std::wstring UnitRun() const;
  vp::ui::TextBlock& ValueLine() const { return *valueLine_; }
  vp::ui::TextBlock& BackwardIndicator() const { return *backward_; }
  vp::ui::TextBlock& ForwardIndicator() const { return *forward_; }
  vp::ui::TextBlock& FirstDetail() const { return *detail1_; }
  vp::ui::TextBlock& SecondDetail() const { return *detail2_; }
  vp::ui::Storyboard& FadeStoryboard() const { return *fade_; }
  // The fade animation's duration in milliseconds.
  double FadeDurationMs() const;

 private:
  void SetRuns(const std::wstring& value, const std::wstring& unit);
  void SetFadeTicks(std::int64_t ticks);
  std::wstring PercentText(std::int64_t position, std::int64_t duration) const;
  vp::Ref<vp::ui::TextBlock> main_, valueLine_, backward_, forward_, detail1_, detail2_;
  vp::Ref<vp::ui::Storyboard> fade_;
  vp::Ref<vp::ui::DoubleAnimation> fadeAnimation_;
  std::wstring value_, unit_;
  double fontSize_ = 40;
};

}  // namespace Quenda
