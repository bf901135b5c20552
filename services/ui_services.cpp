/*
 * Connects application code to the current view's dialogs and tooltips, to a dispatcher's queue,
 * to stored settings and to a UI-thread timer. The dialog functions fill a request and pass it to
 * Show, which finds the host through the calling thread's dispatcher; the host reports the chosen
 * button to a callback later. RtTimer wraps a DispatcherTimer and forwards its ticks to one
 * callable, counting them from the last Start.
 */
#include "services/ui_services.h"

#include <chrono>

#include "platform/core/hresult.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/dialog_host.h"

namespace {

std::shared_ptr<vp::ui::IDialogHost> CurrentHost() {
  return vp::ui::DialogHostFor(vp::Dispatcher::ForCurrentThread());
}

// Returns false when the thread has no host or an exception is thrown; otherwise the host's own
// answer is returned. The text is traced first, so even a dialog that never appears leaves a line
// in the trace.
bool Show(const vp::ui::MessageDialogRequest& request, std::function<void(int)> closed) {
  vp::TraceF("dialog: %s", vp::EscapeLineBreaks(vp::WideToUtf8(request.content)).c_str());
  try {
    auto host = CurrentHost();
    if (!host) {
      vp::TraceLine(std::string_view("message dialog: no dialog host for this thread"));
      return false;
    }
    return host->ShowMessageDialog(request, std::move(closed));
  } catch (...) {
    return false;
  }
}

vp::LocalSettings& Container() { return vp::ApplicationData::Current().LocalSettingsContainer(); }

}  // namespace

void ShowMessageDialog(const std::wstring& text) {
  vp::ui::MessageDialogRequest request;
  request.content = text;
  Show(request, [](int) {});
}

void ShowMessageDialogThen(const std::wstring& text, std::function<void()> then) {
  if (!then) return;
  vp::ui::MessageDialogRequest request;
  request.content = text;
  // The index of the closing button is ignored, so then() runs however the dialog was closed.
  Show(request, [then = std::move(then)](int) { then(); });
}

void AskYesNo(const std::wstring& text, const std::wstring& firstLabel, const std::wstring& secondLabel,
              std::function<void(bool)> answer) {
  vp::ui::MessageDialogRequest request;
  request.content = text;
  request.commands = {firstLabel, secondLabel};
  request.defaultCommandIndex = 0;
  // Cancelling reports index 1, so it reaches answer() as false, just like pressing the second
  // button.
  request.cancelCommandIndex = 1;
  Show(request, [answer = std::move(answer)](int chosen) {
    if (answer) answer(chosen == 0);
  });
}

void RunOnUIThread(vp::Dispatcher* dispatcher, std::function<void()> work) {
  // A null dispatcher or empty work is dropped silently.
  if (!dispatcher || !work) return;
  dispatcher->RunAsync(vp::DispatchPriority::Normal, std::move(work));
}

void SetToolTip(vp::ui::UIElement* element, const std::wstring& text) {
  if (!element) return;
  if (auto service = vp::ui::GetToolTipService()) service->SetToolTip(*element, text);
}

bool HasLocalSetting(const std::wstring& key) { return Container().HasKey(key); }
// Each setter fixes the type handed to Insert through its parameter, so a caller's literal cannot
// change the type stored under a key.
void SetLocalSettingBool(const std::wstring& key, bool value) { Container().Insert(key, value); }
void SetLocalSettingInt(const std::wstring& key, std::int32_t value) { Container().Insert(key, value); }
void SetLocalSettingInt64(const std::wstring& key, std::int64_t value) { Container().Insert(key, value); }
void SetLocalSettingDouble(const std::wstring& key, double value) { Container().Insert(key, value); }
void SetLocalSettingString(const std::wstring& key, const std::wstring& value) { Container().Insert(key, value); }

// ---- RtTimer

namespace {
vp::Dispatcher& CurrentDispatcher() {
  vp::Dispatcher* d = vp::Dispatcher::ForCurrentThread();
  // Thrown while the delegating constructor's arguments are evaluated, so no timer exists yet.
  if (!d) throw vp::PlatformError(E_ILLEGAL_METHOD_CALL, "RtTimer needs a thread with a dispatcher");
  return *d;
}
}  // namespace

RtTimer::RtTimer(std::uint32_t intervalMs, TickFn tick) : RtTimer(CurrentDispatcher(), intervalMs, std::move(tick)) {}

RtTimer::RtTimer(vp::Dispatcher& dispatcher, std::uint32_t intervalMs, TickFn tick)
    : timer_(std::make_unique<vp::DispatcherTimer>(dispatcher)), tick_(std::make_shared<TickFn>(std::move(tick))) {
  // Milliseconds in 64 bits: long intervals are kept exactly.
  timer_->SetInterval(std::chrono::milliseconds(intervalMs));
  // The handler captures this, which is why the destructor must remove it by token_.
  token_ = timer_->Tick.Add([this] {
    ++TickCount;
    // The local copy keeps the callable alive if it deletes this timer while running, since the
    // destructor drops tick_. For the same reason no member may be touched after the call.
    auto fn = tick_;
    if (fn && *fn) (*fn)(this);
  });
}

RtTimer::~RtTimer() {
  timer_->Stop();
  timer_->Tick.Remove(token_);
  tick_ = nullptr;
}

void RtTimer::Start(std::int32_t ms) {
  // The new interval replaces the old one for good: after Start(200), Start(0) runs at 200 ms
  // again, and Start(10) does too.
  if (ms > 10) timer_->SetInterval(std::chrono::milliseconds(ms));
  // Stopping first makes a running timer begin a full interval anew.
  if (timer_->IsEnabled()) timer_->Stop();
  TickCount = 0;
  timer_->Start();
}

void RtTimer::Stop() { timer_->Stop(); }
bool RtTimer::IsRunning() const { return timer_->IsEnabled(); }
std::uint32_t RtTimer::IntervalMs() const {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timer_->Interval()).count());
}
