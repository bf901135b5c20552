/*
 * Builds a dialog in which one slider drives two text lines. Slider changes and the repeating
 * timer both lead to Refresh, which reads the minutes and the clock and rewrites both texts. The
 * primary button sends the minutes as a page command, and the Closed event releases the timer.
 */
#include "controls/options/stop_timer_dialog.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/ui/panels.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
const Color kText = Color::FromArgb(255, 240, 240, 240);

std::wstring Widen(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }
}  // namespace

// Returns a reference to one function-local static, so assigning through it changes the clock for
// all dialogs in the process. It starts empty, and Refresh then uses the system clock.
std::function<std::chrono::system_clock::time_point()>& CdTimer::WallClock() {
  static std::function<std::chrono::system_clock::time_point()> clock;
  return clock;
}

// The seconds field is a constant 0 because the input is whole minutes. For example 1505 minutes
// is 90300 s, giving 25 hours with 300 s left, so "25:05:00".
std::wstring CdTimer::DurationText(std::int64_t minutes) {
  const std::int64_t s = minutes * 60;
  const std::int64_t hours = s / 3600;
  const std::int64_t mins = (s - hours * 3600) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02d", static_cast<long long>(hours), static_cast<long long>(mins),
                0);
  return std::to_wstring(minutes) + L" minute(s) = " + Widen(buf);
}

std::wstring CdTimer::StopTimeText(std::chrono::system_clock::time_point now, std::int64_t minutes) {
  // The minutes are added to the absolute time and only the result is converted to local time, so
  // a daylight-saving change in between shows in the text.
  const auto stop = now + std::chrono::minutes(minutes);
  const std::time_t t = std::chrono::system_clock::to_time_t(stop);
  std::tm local{};
  ::tzset();
  ::localtime_r(&t, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return L"Stop at " + Widen(buf);
}

CdTimer::CdTimer() {
  Title = GetLocalizedString(L"tmrTitle");
  PrimaryButtonText = GetLocalizedString(L"a_OK");
  SecondaryButtonText = GetLocalizedString(L"a_Cancel");
  DefaultButton = ContentDialogButton::Primary;

  auto root = vp::MakeRef<StackPanel>();
  root->SetSpacing(6);
  root->SetMinWidth(360);
  duration_ = vp::MakeRef<TextBlock>();
  duration_->SetName(L"tbDuration");
  duration_->Foreground = kText;
  root->Children().Append(duration_);
  slider_ = vp::MakeRef<Slider>();
  slider_->SetName(L"slMinutes");
  slider_->SetMinimum(0);
  slider_->SetMaximum(kMaxMinutes);
  slider_->StepFrequency = 1;
  slider_->SmallChange = 1;
  slider_->LargeChange = 15;
  slider_->SetValue(kDefaultMinutes);
  root->Children().Append(slider_);
  stopTime_ = vp::MakeRef<TextBlock>();
  stopTime_->SetName(L"tbStopTime");
  stopTime_->Foreground = kText;
  root->Children().Append(stopTime_);
  SetContent(root);

  // Attached only after both text blocks exist, because Refresh writes to them.
  slider_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs&) { Refresh(); });
  PrimaryButtonClick.Add([this](ContentDialog*, ContentDialogButtonClickEventArgs&) {
    Common::SendPageCommand(L"SetPlaybackTimer", 1, Minutes());
  });
  Closed.Add([this](ContentDialog*) { ReleaseTimer(); });

  refresh_ = std::make_unique<RtTimer>(kRefreshMs, [this](RtTimer*) { Refresh(); });
  refresh_->Start(0);
  Refresh();
}

// Defaulted here because destroying the unique_ptr needs the complete RtTimer, which the header
// only forward-declares.
CdTimer::~CdTimer() = default;

std::int64_t CdTimer::Minutes() const {
  const double v = slider_->Value();
  // NaN and infinity must be caught before the cast, which is undefined for them; they and
  // negative values count as 0.
  if (!std::isfinite(v) || v <= 0) return 0;
  return static_cast<std::int64_t>(v);
}

void CdTimer::Refresh() {
  const std::int64_t m = Minutes();
  auto& clock = WallClock();
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  duration_->SetText(DurationText(m));
  stopTime_->SetText(StopTimeText(now, m));
}

bool CdTimer::RefreshRunning() const { return refresh_ && refresh_->IsRunning(); }

// Runs when the dialog closes, so a closed dialog that is still referenced stops ticking. A second
// call finds a null pointer and does nothing.
void CdTimer::ReleaseTimer() {
  if (refresh_) refresh_->Stop();
  refresh_.reset();
}

}  // namespace Quenda
