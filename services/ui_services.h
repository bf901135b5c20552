// Services for talking to the user and to a view's UI thread: message dialogs,
// a two-button question, posting work to a dispatcher, tooltips, a millisecond
// timer on the UI thread and typed writes into the local settings container.
//
// The dialogs, SetToolTip and RtTimer belong to the calling thread's view (its
// Dispatcher); RunOnUIThread and the local settings may be used from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/dispatcher.h"
#include "platform/core/runtime.h"

namespace vp::ui {
class UIElement;
}

// Shows the text with a single close button and returns at once. When the view
// refuses (another dialog is open) nothing is shown and nothing is reported.
void ShowMessageDialog(const std::wstring& text);
// As ShowMessageDialog; then() runs once the dialog is closed. An empty then()
// shows nothing; a refused dialog never calls then().
void ShowMessageDialogThen(const std::wstring& text, std::function<void()> then);
// Two buttons: the first (Enter) answers true, the second (Escape, back) false.
// A refused dialog never calls answer().
void AskYesNo(const std::wstring& text, const std::wstring& firstLabel, const std::wstring& secondLabel,
              std::function<void(bool)> answer);
// Queues work on the dispatcher at normal priority and returns at once.
void RunOnUIThread(vp::Dispatcher* dispatcher, std::function<void()> work);
void SetToolTip(vp::ui::UIElement* element, const std::wstring& text);

// The local settings container (throw PlatformError when it refuses a write).
bool HasLocalSetting(const std::wstring& key);
void SetLocalSettingBool(const std::wstring& key, bool value);
void SetLocalSettingInt(const std::wstring& key, std::int32_t value);
void SetLocalSettingInt64(const std::wstring& key, std::int64_t value);
void SetLocalSettingDouble(const std::wstring& key, double value);
void SetLocalSettingString(const std::wstring& key, const std::wstring& value);

// A millisecond timer ticking on the thread (dispatcher) that created it.
class RtTimer {
 public:
  using TickFn = std::function<void(RtTimer*)>;
  // On the calling thread's dispatcher; throws PlatformError without one.
  RtTimer(std::uint32_t intervalMs, TickFn tick);
  RtTimer(vp::Dispatcher& dispatcher, std::uint32_t intervalMs, TickFn tick);
  ~RtTimer();
  RtTimer(const RtTimer&) = delete;
  RtTimer& operator=(const RtTimer&) = delete;

  // ms > 10 sets the interval; 10 or less keeps the current one (0 restarts
  // with the interval of construction). Stops a running timer, resets the
  // tick count and starts.
  void Start(std::int32_t ms);
  void Stop();
  bool IsRunning() const;
  std::uint32_t IntervalMs() const;

  // Ticks since the last Start; 1 in the callable on the first tick.
  std::uint32_t TickCount = 0;

 private:
  std::unique_ptr<vp::DispatcherTimer> timer_;
  std::shared_ptr<TickFn> tick_;  // shared: the callable may delete the timer
  vp::EventToken token_;
};
