// The sleep-timer dialog: its two texts (duration, local stop time in fixed
// time zones, across a daylight-saving change), the minutes it sends and the
// refresh timer that follows the clock and ends with the dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "controls/options/stop_timer_dialog.h"
#include "overlay_test_util.h"
#include "platform/core/text.h"

using namespace Quenda;
using std::chrono::system_clock;

namespace {

// A UTC calendar time as a system-clock point.
system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s) {
  // timegm reads the fields as UTC whatever TZ holds, so an instant built here stays the same when
  // a test switches zones. tm_year counts from 1900 and tm_mon from 0: 2026, 12 is stored as 126,
  // 11.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return system_clock::from_time_t(::timegm(&t));
}

// Pins the two inputs of the stop-time text: the process time zone and the wall clock. The wall
// clock is separate from the virtual clock that Later advances, so a test can move either one
// alone.
class ToolPanelsTimer : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    RecordMessages();
    // Copied into a string before Zone overwrites the variable, since setenv may invalidate the
    // pointer from getenv. An empty optional records that TZ was unset, which differs from set but
    // empty.
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    Zone("UTC");
    wall_ = Utc(2026, 12, 15, 21, 30, 5);
    // The hook reads wall_ at each call, so a test moves the time by assigning wall_.
    CdTimer::WallClock() = [this] { return wall_; };
  }
  void TearDown() override {
    // The hook captures this and would outlive the fixture, so it goes first.
    CdTimer::WallClock() = nullptr;
    if (oldTz_) ::setenv("TZ", oldTz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    View::TearDown();
  }
  static void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::optional<std::string> oldTz_;
  system_clock::time_point wall_;
};

TEST_F(ToolPanelsTimer, DurationText) {
  // Hours do not wrap into days: 1500 minutes is 25 * 60 and reads 25:00:00.
  const struct {
    std::int64_t minutes;
    const char* text;
  } cases[] = {
      {0, "0 minute(s) = 00:00:00"},     {1, "1 minute(s) = 00:01:00"},     {59, "59 minute(s) = 00:59:00"},
      {90, "90 minute(s) = 01:30:00"},   {1500, "1500 minute(s) = 25:00:00"}, {6000, "6000 minute(s) = 100:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(vp::WideToUtf8(CdTimer::DurationText(c.minutes)), c.text) << c.minutes;
}

// The minutes are added to the instant, not to the local reading. Berlin: 00:30 UTC is 01:30 CET,
// and 60 minutes later 01:30 UTC is already 03:30 CEST. New York: 05:30 UTC is 01:30 EDT, and
// 06:30 UTC is 01:30 EST, so the text repeats the same hour.
TEST_F(ToolPanelsTimer, StopTimeInTheLocalZoneAcrossMidnightAndDaylightSaving) {
  const struct {
    const char* zone;
    system_clock::time_point now;
    std::int64_t minutes;
    const char* text;
  } cases[] = {
      {"UTC", Utc(2026, 12, 15, 21, 30, 5), 0, "Stop at 2026-12-15 21:30:05"},
      {"UTC", Utc(2026, 12, 31, 23, 30, 0), 45, "Stop at 2027-01-01 00:15:00"},
      {"Asia/Tokyo", Utc(2026, 12, 15, 21, 30, 5), 90, "Stop at 2026-12-16 08:00:05"},
      // Berlin moves from 02:00 CET to 03:00 CEST on 2026-03-29 (01:00 UTC).
      {"Europe/Berlin", Utc(2026, 3, 29, 0, 30, 0), 0, "Stop at 2026-03-29 01:30:00"},
      {"Europe/Berlin", Utc(2026, 3, 29, 0, 30, 0), 60, "Stop at 2026-03-29 03:30:00"},
      // New York moves back from 02:00 EDT to 01:00 EST on 2026-11-01 (06:00 UTC).
      {"America/New_York", Utc(2026, 11, 1, 5, 30, 0), 60, "Stop at 2026-11-01 01:30:00"},
  };
  for (const auto& c : cases) {
    Zone(c.zone);
    EXPECT_EQ(vp::WideToUtf8(CdTimer::StopTimeText(c.now, c.minutes)), c.text) << c.zone << " " << c.minutes;
  }
}

TEST_F(ToolPanelsTimer, SliderDrivesTheTextsAndThePrimaryButtonSendsWholeMinutes) {
  Zone("Europe/Berlin");
  auto dialog = vp::MakeRef<CdTimer>();
  (void)dialog->ShowAsync(*root_);
  dialog->MinutesSlider().SetValue(0);
  EXPECT_EQ(vp::WideToUtf8(dialog->DurationBlock().Text()), "0 minute(s) = 00:00:00");
  EXPECT_EQ(vp::WideToUtf8(dialog->StopTimeBlock().Text()), "Stop at 2026-12-15 22:30:05");  // now, local
  // Fractions are cut, not rounded: 1.9 counts as 1 minute in both texts and in the message.
  dialog->MinutesSlider().SetValue(1.9);
  EXPECT_EQ(vp::WideToUtf8(dialog->DurationBlock().Text()), "1 minute(s) = 00:01:00");
  EXPECT_EQ(vp::WideToUtf8(dialog->StopTimeBlock().Text()), "Stop at 2026-12-15 22:31:05");
  dialog->PressButton(vp::ui::ContentDialogResult::Primary);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], overlaytest::Message(L"SetPlaybackTimer", 1, 1));
  EXPECT_FALSE(dialog->RefreshRunning());
}

TEST_F(ToolPanelsTimer, RefreshFollowsTheClockUntilTheDialogCloses) {
  auto dialog = vp::MakeRef<CdTimer>();
  (void)dialog->ShowAsync(*root_);
  dialog->MinutesSlider().SetValue(90);
  EXPECT_EQ(vp::WideToUtf8(dialog->StopTimeBlock().Text()), "Stop at 2026-12-15 23:00:05");
  // Only the wall clock moves here. The text must wait for the refresh tick, which comes at 1000
  // ms on the virtual clock: still old at 999, new one millisecond later.
  wall_ += std::chrono::seconds(3);
  Later(999);
  EXPECT_EQ(vp::WideToUtf8(dialog->StopTimeBlock().Text()), "Stop at 2026-12-15 23:00:05");
  Later(1);
  EXPECT_EQ(vp::WideToUtf8(dialog->StopTimeBlock().Text()), "Stop at 2026-12-15 23:00:08");
  EXPECT_TRUE(dialog->RefreshRunning());

  // A cancel sends nothing and stops the refresh: later ticks change nothing.
  dialog->PressButton(vp::ui::ContentDialogResult::Secondary);
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(dialog->RefreshRunning());
  wall_ += std::chrono::seconds(10);
  Later(3000);
  EXPECT_EQ(vp::WideToUtf8(dialog->StopTimeBlock().Text()), "Stop at 2026-12-15 23:00:08");
}

}  // namespace
