// "Quenda.CdTimer": the sleep timer. The user picks a number of minutes on the
// slider; the dialog shows that duration and the local wall-clock time at which
// playback will stop, refreshed every second, and its primary button hands the
// whole minutes to the main page ("SetPlaybackTimer" 1, minutes).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/text.h"

class RtTimer;

namespace Quenda {

class CdTimer : public vp::ui::ContentDialog {
 public:
  static constexpr std::uint32_t kRefreshMs = 1000;
  static constexpr double kMaxMinutes = 2880;
  static constexpr double kDefaultMinutes = 30;

  // Needs a dispatcher on the calling thread (the refresh timer ticks there).
  CdTimer();
  ~CdTimer() override;

  // "90 minute(s) = 01:30:00"; hours are not limited to two digits.
  static std::wstring DurationText(std::int64_t minutes);
  // "Stop at YYYY-MM-DD HH:MM:SS": now plus the minutes, in the process's local time zone.
  static std::wstring StopTimeText(std::chrono::system_clock::time_point now, std::int64_t minutes);
  // The wall clock the texts are computed from (tests install their own; empty: the system's).
  static std::function<std::chrono::system_clock::time_point()>& WallClock();

  // Refreshes both texts from the slider.
  void Refresh();
  // The slider's value in whole minutes (the fraction dropped).
  std::int64_t Minutes() const;

  vp::ui::Slider& MinutesSlider() const { return *slider_; }
  vp::ui::TextBlock& DurationBlock() const { return *duration_; }
  vp::ui::TextBlock& StopTimeBlock() const { return *stopTime_; }
  bool RefreshRunning() const;

 private:
  void ReleaseTimer();
  vp::Ref<vp::ui::Slider> slider_;
  vp::Ref<vp::ui::TextBlock> duration_, stopTime_;
  std::unique_ptr<RtTimer> refresh_;
};

}  // namespace Quenda
