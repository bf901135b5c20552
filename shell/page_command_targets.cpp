// Panels and modes the page opens for commands and messages: the tool box,
// the single-file picker, the art-font panel, the cursor light, the 360-degree
// overlay, the secondary panel of visual extras and frame capture; and the
// shared click handler of the page's own buttons.
#include "controls/common/cursor_light.h"
#include "controls/dialogs/art_font_panels.h"
#include "controls/dialogs/frame_capture.h"
#include "controls/dialogs/secondary_panel.h"
#include "controls/dialogs/small_prompts.h"
#include "controls/dialogs/tool_box.h"
#include "library/ui/file_manager.h"
#include "media/ui/uc_video_adjust.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"
#include "services/ui_services.h"
#include "shell/directx_page.h"
#include "shell/element_state.h"
#include "appshared/localized.h"
#include "appshared/media_panels_page.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "shell/quenda_main.h"
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"

namespace Quenda {

// EnsureToolBox calls this once and keeps the result in imagesOwner_, which it hands to
// UcToolBox::Create.
std::shared_ptr<IImagesToVideoPage> MakeImagesOwner(DirectXPage* page);

namespace {

// What the secondary panel asks of the page and the stage behind it.
class SecondaryPanelOwner final : public ISecondaryPanelPage {
 public:
  // The page is held by reference and must outlive this object; EnsureSecondaryPanel keeps the
  // owner in the page's own secondaryOwner_.
  explicit SecondaryPanelOwner(DirectXPage& page) : page_(page) {}
  void ShowMessage(const std::wstring& text, double seconds, int flag) override {
    page_.ShowMessage(text, static_cast<float>(seconds), flag);
  }
  void StartDXScene() override { page_.StartDXScene(); }
  std::uint32_t FeatureLevel() const override { return page_.DeviceFeatureLevel(); }
  // Returns null while the page has no main object, so a caller must test the pointer before
  // locking. The lock itself stays the main object's.
  vp::CriticalSection* RenderLock() override { return page_.Main() ? &page_.Main()->GetRenderLock() : nullptr; }
  // A hook that is not installed counts as "not applied", so the panel gets an answer even when no
  // stage has registered one.
  bool FeedApplied() const override {
    auto& applied = InstalledPageNeighbours().stageFeedApplied;
    return applied && applied();
  }
  void ApplyEqvFeedToStage() override {
    if (auto& apply = InstalledPageNeighbours().applyEqvFeedToStage) apply();
  }
  void UpdateVisualiserOptionRows() override {
    if (auto& rows = InstalledPageNeighbours().updateVisualiserOptionRows) rows();
  }

 private:
  DirectXPage& page_;
};

}  // namespace

// Without device resources the level is 0, which callers have to treat as "no device" rather than
// as a real level.
std::uint32_t DirectXPage::DeviceFeatureLevel() const {
  return deviceResources_ ? static_cast<std::uint32_t>(deviceResources_->GetDeviceFeatureLevel()) : 0u;
}

// Hiding is decided before anything is built, so a second call on a shown box only closes it. When
// opening, the other panels are closed before the box is shown, so that closing them cannot undo
// the showing.
void DirectXPage::ToggleToolBox() {
  if (RejectInSecondaryView()) return;
  if (toolBox_ && toolBox_->IsShown()) {
    toolBox_->SetShown(false);
    return;
  }
  EnsureToolBox();
  CloseAllPanels();
  toolBox_->SetShown(true);
  vp::TraceLine("page: tool box shown");
}

// Builds the box on first use and returns at once after that. The host callbacks give the box its
// parent panel and the window size without it having to know the page.
void DirectXPage::EnsureToolBox() {
  if (toolBox_) return;
  if (!imagesOwner_) imagesOwner_ = MakeImagesOwner(this);
  ToolBoxHost host;
  // Held weakly so the tool box's callback does not keep the grid alive; once the grid is gone, an
  // element handed over is simply not added.
  std::weak_ptr<vp::ui::Grid> hostPanel = el_.grWaveAmpHost;
  host.addToHostPanel = [hostPanel](vp::Ref<vp::ui::UIElement> e) {
    if (auto panel = hostPanel.lock()) panel->Children().Append(std::move(e));
  };
  // The size is read when the box asks, not when it is built, so it follows later window resizes.
  host.windowSize = [this] { return vp::ui::Size{WindowWidth, WindowHeight}; };
  toolBox_ = UcToolBox::Create(imagesOwner_, *dispatcher_, std::move(host));
}

void DirectXPage::PickFileToOpen() {
  if (OpenMode == 3) {
    ShowMessage(L"Not playing local file...", 3.0f, 0);
    return;
  }
  auto provider = vp::GetPickerProvider();
  if (!provider) return;
  vp::FileOpenPickerOptions options;
  options.suggestedStartLocation = vp::PickerLocationId::VideosLibrary;
  options.fileTypeFilter = {L"*"};
  auto cancel = cancel_;
  provider->PickSingleFileAsync(options).Then(uiExecutor_.get(), [this, cancel](vp::Task<FileRef> t) {
    // The flag is a shared copy, so it can be read even after the page has gone; it has to be
    // tested before the page is touched through this.
    if (*cancel) return;
    // A pick that fails or is cancelled with an exception leaves this empty, and an empty
    // reference opens nothing.
    FileRef file;
    try {
      file = t.Get();
    } catch (...) {
    }
    if (file) OpenFileList({file}, true);
  });
}

void DirectXPage::ShowArtFontPanel() {
  if (!isMain_) return;
  // The compact overlay's small window has no room beside its row: the picker would cover it.
  if (IsCompactOverlay()) {
    vp::TraceLine("page: no art-font picker in the compact overlay");
    return;
  }
  // Comes after the compact overlay check, so a refused command leaves the sub panel as it was.
  ShowSubPanel(false);
  // An installed handler replaces the page's own panel entirely: the fallback below is then
  // neither made nor shown.
  if (auto& show = InstalledPageNeighbours().showArtFontPanel) {
    show();
    return;
  }
  if (!artFontPanel_) {
    artFontPanel_ = vp::MakeRef<UcArtFontPanel>();
    artFontPanel_->SetMargin(vp::ui::Thickness(0, 0, 0, 115));
    el_.grPopupHost->Children().Append(artFontPanel_);
  }
  artFontPanel_->SetShown(true);
}

void DirectXPage::ToggleCursorLight() {
  if (!AppEnvironment.HasApiContract3) {
    ::ShowMessageDialog(L"Current device or system does not support this function.");
    return;
  }
  if (!cursorLight_) cursorLight_ = std::make_shared<UIFXParent>(el_.grRoot, 0.65f, 0.5f, 200.0f);
  // The light starts at the last known hover position, set again on each toggle because the
  // pointer has moved since the light was made.
  cursorLight_->SetLightPosition({static_cast<float>(hoverLast_.X), static_cast<float>(hoverLast_.Y)});
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  bool on = false;
  if (data) {
    // The flag lives in the window's data, where RefreshCursorLight reads it back; it must be
    // flipped before that call. Without window data the message reports OFF and no light starts.
    data->CursorLight = !data->CursorLight;
    on = data->CursorLight;
  }
  ShowMessage(std::wstring(L"Main UI Layer Lignting (cursor light): ") + (on ? L"ON" : L"OFF"), 3.0f, 0);
  RefreshCursorLight();
}

void DirectXPage::RefreshCursorLight() {
  if (!AppEnvironment.HasApiContract3 || !cursorLight_) return;
  // Stopping first lets this run at any time: the light is then started only on the elements that
  // apply now, with the file manager included only while it is shown.
  cursorLight_->Stop();
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  if (data && data->CursorLight) {
    cursorLight_->Start(el_.grPopupHost);
    if (fileManager_ && Shown(*fileManager_)) cursorLight_->Start(fileManager_);
  }
  ApplyPanelBackground();
}

void DirectXPage::Show3DVR() {
  if (vrPanel_) return;
  vrPanel_ = vp::MakeRef<Uc3DVR>();
  el_.grSidePanelHost->Children().Append(vrPanel_);
}

void DirectXPage::EnsureSecondaryPanel() {
  // Only the main page gets this panel, so secondaryPanel_ may still be null after this call.
  if (secondaryPanel_ || !isMain_) return;
  secondaryOwner_ = std::make_shared<SecondaryPanelOwner>(*this);
  secondaryPanel_ = vp::MakeRef<UcSecondaryPanel>(secondaryOwner_);
  secondaryPanel_->SetVisibility(vp::ui::Visibility::Collapsed);
  // At the right under the top bar's buttons, clear of the seek bar and the command bar.
  secondaryPanel_->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
  secondaryPanel_->SetMargin(vp::ui::Thickness(0, 56, 0, 0));
  // In the player area under the panels the page opens (the hints' close
  // button, the side panels and the tool box's panels stay within reach).
  SetLayer(*secondaryPanel_, ContentLayer::MusicPanel);
  el_.grContent->Children().Append(secondaryPanel_);
}

void DirectXPage::EnsureFrameCapture() {
  if (frameCapture_) return;
  frameCapture_ = UcFrameCapture::Create(*dispatcher_, GetVideoEffectParams());
  frameCapture_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
  // In a low window, for example 360 high, the panel drops its margin and the overlay is hidden to
  // make room; at 400 and above both stay as they are.
  if (WindowHeight < 400) {
    frameCapture_->SetMargin(vp::ui::Thickness(0, 0, 0, 0));
    UpdateOverlayVisibility(false, false, false, false);
  }
  frameCapture_->SetVisibility(vp::ui::Visibility::Collapsed);
  frameCapture_->Host = el_.grSidePanelHost;
  auto& n = InstalledPageNeighbours();
  // Published only when no other capture is registered. OpenFrameCapture works through this entry,
  // not through frameCapture_.
  if (!n.frameCapture) n.frameCapture = frameCapture_;
}

void DirectXPage::OpenFrameCapture() {
  if (AppEnvironment.IsXbox) {
    ShowNotSupportedNotice();
    return;
  }
  auto& n = InstalledPageNeighbours();
  if (!n.frameCapture) EnsureFrameCapture();
  n.frameCapture->SetShown(true);
  // The video effect delivers the frames the capture keeps.
  EnsureVideoAdjustPanel();
  // The switch is touched only when it is off, so opening the capture again does not set it a
  // second time.
  if (!videoAdjust_->OnSwitch().IsOn()) videoAdjust_->OnSwitch().SetIsOn(true);
}

// One handler serves all these buttons and tells them apart by pointer identity; an unknown sender
// falls through without effect.
void DirectXPage::OnPageButtonClick(vp::ui::UIElement* sender) {
  if (!sender) return;
  if (sender == el_.btnBigPlay.get()) {
    PlayPauseCommand(true);
  } else if (sender == el_.btnCallout.get()) {
    OnCalloutClicked();
  } else if (sender == el_.btnPanelToggle.get()) {
    OverlayHold = true;
    if (!Shown(*el_.grMainPanel))
      SetMainPanelShown(true, true);
    else
      UpdateOverlayVisibility(false, false, false, false);
  } else if (sender == el_.btnVolumeCmd1.get() || sender == el_.btnVolumeCmd2.get()) {
    ExecuteCommand(static_cast<int>(sender == el_.btnVolumeCmd1.get() ? CBCommandEnum::AudioEffect
                                                                       : CBCommandEnum::WavAmp));
    el_.flyVolume->Hide();
  } else if (sender == el_.btnSpeedReset.get()) {
    // The rate is kept both in the player and in the page, so a reset has to set both before the
    // text is updated.
    player_->SetPlaybackRate(1.0);
    PlaybackRate = 1.0;
    rateText_.clear();
    UpdateRateAndStatusText();
  } else if (sender == el_.btnSpeedDown.get()) {
    SpeedDown(0.25f);
  } else if (sender == el_.btnSpeedUp.get()) {
    SpeedUp(0.25f);
  } else if (sender == el_.btnSpeedDownFine.get()) {
    SpeedDown(0.05f);
  } else if (sender == el_.btnSpeedUpFine.get()) {
    SpeedUp(0.05f);
  } else if (sender == unlockButton_.get()) {
    unlockButton_->SetVisibility(vp::ui::Visibility::Collapsed);
    UnlockControls();
  } else if (sender == el_.btnNoticeClose.get()) {
    if (auto* usage = el_.grRoot->FindName(L"lbUsage")) usage->SetVisibility(vp::ui::Visibility::Collapsed);
    ShowNoticePanel(false);
  }
}

}  // namespace Quenda
