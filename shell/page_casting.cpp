// Casting from the main page: the cast command opens the device picker beside
// the cast button (its devices as a menu there), a chosen renderer gets a
// connection that starts casting the player's media, and closing the picker
// without a choice resumes what was playing. The picker and the connection
// raise their events on other threads; the page's work runs on its UI thread.
#include <utility>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/media/transport_controls.h"
#include "services/ui_services.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"

namespace Quenda {

namespace {

using vp::media::CastingConnectionErrorStatus;

// Work for the page on its UI thread, dropped once the page has gone.
void OnPageThread(vp::Dispatcher* dispatcher, const std::shared_ptr<std::atomic<bool>>& cancel,
                  std::function<void()> work) {
  if (*cancel) return;
  RunOnUIThread(dispatcher, [cancel, work = std::move(work)] {
    if (!*cancel) work();
  });
}

// A renderer's state in words, for the trace.
const char* RendererStateName(vp::media::CastingRendererState state) {
  switch (state) {
    case vp::media::CastingRendererState::Playing: return "playing";
    case vp::media::CastingRendererState::Paused: return "paused";
    case vp::media::CastingRendererState::Stopped: return "stopped";
    case vp::media::CastingRendererState::Transitioning: return "transitioning";
    case vp::media::CastingRendererState::Unknown: break;
  }
  return "in an unknown state";
}

}  // namespace

void DirectXPage::ShowCastingPicker() {
  if (AudioEffectsActive || VideoEffectActive) ShowMessage(GetLocalizedString(L"msgCastNoEffects"), 5.0f, 0);
  if (AppEnvironment.IsXbox) {
    ShowNotSupportedNotice();
    return;
  }
  if (!castingPicker_) {
    castingPicker_ = std::make_unique<vp::media::CastingDevicePicker>(CastingBackend);
    if (auto source = player_->GetCastingSource()) castingPicker_->SupportedCastingSources.push_back(*source);
    // The handlers are reached through copies of the dispatcher and the page's
    // cancellation: the picker may still raise an event while the page goes.
    vp::Dispatcher* d = dispatcher_;
    auto cancel = cancel_;
    castingPicker_->CastingDeviceSelected.Add([this, d, cancel](vp::media::CastingDevicePicker*,
                                                               const vp::media::CastingDeviceSelectedEventArgs& e) {
      OnPageThread(d, cancel, [this, device = e.SelectedCastingDevice] { OnCastingDeviceSelected(device); });
    });
    castingPicker_->CastingDevicePickerDismissed.Add([this, d, cancel](vp::media::CastingDevicePicker*) {
      OnPageThread(d, cancel, [this] { OnCastingPickerDismissed(); });
    });
    castingPicker_->DevicesChanged.Add([this, d, cancel](vp::media::CastingDevicePicker*) {
      OnPageThread(d, cancel, [this] { ShowCastingMenu(); });
    });
  }

  CastWasPlaying = IsPlaying();
  // The platform player itself: the player's own Pause would also pause a renderer.
  if (auto* b = player_->Backend()) b->Pause();

  CastPickerRect = {};
  if (castButton_ && el_.page) {
    const vp::ui::Point at = castButton_->TransformPoint({0, 0}, el_.page.get());
    CastPickerRect = {at.X, at.Y, castButton_->ActualWidth(), castButton_->ActualHeight()};
  }
  castingPicker_->Show({CastPickerRect.X, CastPickerRect.Y, CastPickerRect.Width, CastPickerRect.Height});
  if (castingPicker_->IsShown()) ShowCastingMenu();
}

// The picker's devices as a menu at its area; closing the menu without a
// choice dismisses the picker. A device list that is still empty waits for
// the picker's DevicesChanged.
void DirectXPage::ShowCastingMenu() {
  if (!castingPicker_ || !castingPicker_->IsShown()) return;
  const auto devices = castingPicker_->Devices();
  if (devices.empty()) return;
  if (!castingMenu_) {
    castingMenu_ = std::make_shared<vp::ui::MenuFlyout>();
    vp::Dispatcher* d = dispatcher_;
    auto cancel = cancel_;
    // A click closes the menu before it runs: the dismissal waits one turn of the
    // UI thread, by which time a chosen device has ended the picker's showing.
    castingMenu_->Closed.Add([this, d, cancel](vp::ui::FlyoutBase*) {
      if (std::exchange(castingMenuReopening_, false)) return;
      OnPageThread(d, cancel, [this] {
        if (castingPicker_) castingPicker_->Hide();
      });
    });
  }
  castingMenu_->Items.clear();
  for (const auto& device : devices) {
    vp::ui::MenuFlyoutItem item;
    item.Text = device.FriendlyName;
    item.Click = [this, id = device.Id] {
      if (!castingPicker_) return;
      const HRESULT hr = castingPicker_->Select(id);
      if (FAILED(hr)) vp::TraceF("cast: the device could not be chosen (0x%08X)", static_cast<unsigned>(hr));
    };
    castingMenu_->Items.push_back(std::move(item));
  }
  vp::ui::UIElement* target = castButton_ ? static_cast<vp::ui::UIElement*>(castButton_.get()) : el_.page.get();
  if (target && target->Root()) {
    castingMenuReopening_ = castingMenu_->IsOpen();
    if (castButton_)
      castingMenu_->ShowAt(target);
    else
      castingMenu_->ShowAt(target, {PageWidth() / 2, PageHeight() / 2});
    vp::TraceF("cast: %zu devices listed", devices.size());
  }
}

void DirectXPage::OnCastingDeviceSelected(const vp::media::CastingDevice& device) {
  OnPageThread(dispatcher_, cancel_, [this, device] {
    if (!castingPicker_) return;
    try {
      auto connection = castingPicker_->CreateCastingConnection(device);
      if (!connection) throw vp::PlatformError(E_FAIL, "the device cannot be cast to");
      castConnection_ = connection;
      vp::Dispatcher* d = dispatcher_;
      auto cancel = cancel_;
      connection->ErrorOccurred.Add([this, d, cancel](vp::media::CastingConnection*,
                                                     const vp::media::CastingConnectionErrorOccurredEventArgs& e) {
        OnPageThread(d, cancel, [this, message = e.Message] { OnCastingError(message); });
      });
      connection->StateChanged.Add([this, d, cancel](vp::media::CastingConnection*) {
        OnPageThread(d, cancel, [this] { OnCastingStateChanged(); });
      });
      // While it renders, the renderer's playing or pausing shows on the play button and the media controls.
      connection->RendererStateChanged.Add([this, d, cancel](vp::media::CastingConnection*) {
        OnPageThread(d, cancel, [this] { OnCastRendererStateChanged(); });
      });
      // While the connection renders, the player's Play and Pause go to it.
      player_->SetCastingConnection(connection);
      auto source = player_->GetCastingSource();
      if (!source) throw vp::PlatformError(E_ILLEGAL_METHOD_CALL, "nothing is open to cast");
      vp::TraceF("cast: %s to %s", vp::WideToUtf8(source->Title).c_str(),
                 vp::WideToUtf8(device.FriendlyName).c_str());
      connection->RequestStartCastingAsync(*source).Then(
          uiExecutor_.get(), [this, guard = uiExecutor_, cancel](vp::Task<CastingConnectionErrorStatus> t) {
            if (*cancel) return;
            try {
              if (t.Get() == CastingConnectionErrorStatus::Succeeded) player_->Play();
            } catch (...) {
              // A failed or cancelled start only closes the picker.
            }
            if (castingMenu_) castingMenu_->Hide();
            if (castingPicker_) castingPicker_->Hide();
          });
    } catch (const vp::PlatformError& e) {
      ShowExceptionMessage(e);
    } catch (...) {
    }
  });
}

void DirectXPage::OnCastingPickerDismissed() {
  OnPageThread(dispatcher_, cancel_, [this] {
    if (castingMenu_ && castingMenu_->IsOpen()) castingMenu_->Hide();
    if (castingPicker_ && castingPicker_->NoDeviceFound()) ShowMessageNow(kCastingNotAvailable, 3.0f, 0);
    if (CastWasPlaying) player_->Play();
  });
}

void DirectXPage::OnCastingError(const std::wstring& message) {
  OnPageThread(dispatcher_, cancel_, [this, message] { ShowMessageNow(message, 3.0f, 0); });
}

// The player's state is the renderer's while a cast renders, and its own again after.
void DirectXPage::OnCastingStateChanged() { OnPlayerStateChanged(); }

void DirectXPage::OnCastRendererStateChanged() {
  if (!player_->IsCastRendering()) return;
  OnPlayerStateChanged();
  vp::TraceF("cast: the renderer is %s; the play button shows %s",
             RendererStateName(player_->CastingConnection()->RendererStatus().State), PlayingMarker ? "pause" : "play");
}

}  // namespace Quenda
