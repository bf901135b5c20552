// Helpers of the overlay panel tests: a page that records what the panels ask
// of it, a view on the virtual clock with window data whose page messages are
// recorded, and a root that hosts one element at a size.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/ui/animation.h"
#include "platform/ui/root.h"
#include "appshared/overlay_page.h"
#include "appshared/page_commands.h"
#include "appshared/window_data.h"

namespace overlaytest {

struct RecordingPage final : Quenda::IOverlayPage {
  std::vector<std::uint32_t> commands;
  std::vector<bool> exits;
  std::vector<std::pair<int, int>> fits;
  std::vector<std::wstring> dialogs;
  std::shared_ptr<FFmpegMediaSource> source;
  Quenda::VideoPictureSize videoSize{};
  void ExecuteCommand(std::uint32_t id) override { commands.push_back(id); }
  std::shared_ptr<FFmpegMediaSource> CurrentMediaSource() override { return source; }
  bool ExitCompactOverlay(bool report) override {
    exits.push_back(report);
    return true;
  }
  void FitWindowToVideo(int w, int h) override { fits.emplace_back(w, h); }
  Quenda::VideoPictureSize CurrentVideoPictureSize() override { return videoSize; }
  void PostFullDialog(const std::wstring& text) override { dialogs.push_back(text); }
};

using Message = std::tuple<std::wstring, std::int64_t, std::int64_t>;

class View : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VORELPLAYER_ASSETS", VP_SOURCE_DIR "/assets", 0);
    clock_.Set(std::chrono::seconds(10));
    vp::SetDefaultClock(&clock_);
    view_.BindToCurrentThread();
    Quenda::Common::WindowGlobalData::CreateForCurrentWindow();
    Quenda::SetDeviceFacts({});
  }
  void TearDown() override {
    Quenda::SetDeviceFacts({});
    vp::SetDefaultClock(nullptr);
  }
  // The window's page messages are recorded from now on.
  void RecordMessages() {
    Quenda::Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [this](const wchar_t* n, std::int64_t a,
                                                                                 std::int64_t b) {
      messages.emplace_back(n, a, b);
      return 0;
    };
  }
  void Later(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    view_.ProcessPending();
    vp::ui::Storyboard::TickAll();
  }
  void Host(const vp::Ref<vp::ui::UIElement>& e, vp::ui::Size size = {800, 600}) {
    root_ = std::make_unique<vp::ui::UIRoot>();
    root_->SetContent(e);
    root_->SetSize(size);
    root_->UpdateLayout();
  }
  void Layout() { root_->UpdateLayout(); }

  std::vector<Message> messages;
  vp::VirtualClock clock_;
  vp::Dispatcher view_{&clock_};
  std::unique_ptr<vp::ui::UIRoot> root_ = std::make_unique<vp::ui::UIRoot>();
};

}  // namespace overlaytest
