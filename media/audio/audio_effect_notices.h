// Notices of the audio path carried to a view's UI thread: each call posts to the
// dispatcher, so the media thread never runs UI code itself; the dispatcher is
// held weakly (a notice after the view went is dropped).
#pragma once
#include <functional>
#include <string>

#include "media/audio/audio_effect_state.h"
#include "platform/core/dispatcher.h"

class PostingAudioEffectNotices final : public IAudioEffectNotices {
 public:
  PostingAudioEffectNotices(vp::Dispatcher& ui, std::function<void(const std::wstring&)> showDialog,
                            std::function<void(const std::wstring&, int)> showMessage, std::function<void()> pause)
      : ui_(ui.Weak()), showDialog_(std::move(showDialog)), showMessage_(std::move(showMessage)), pause_(std::move(pause)) {}

  void ShowDialog(const std::wstring& text) override {
    if (showDialog_) ui_.RunAsync([f = showDialog_, text] { f(text); });
  }
  void ShowMessage(const std::wstring& text, int seconds) override {
    if (showMessage_) ui_.RunAsync([f = showMessage_, text, seconds] { f(text, seconds); });
  }
  void PausePlayback() override {
    if (pause_) ui_.RunAsync([f = pause_] { f(); });
  }

 private:
  vp::DispatcherRef ui_;
  std::function<void(const std::wstring&)> showDialog_;
  std::function<void(const std::wstring&, int)> showMessage_;
  std::function<void()> pause_;
};
