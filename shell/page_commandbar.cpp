// The page's command bars (filled from the stored layout, their flyouts, the
// button editor) and the entry every command of the command table goes
// through.
#include <algorithm>
#include <cwchar>

#include "controls/commandbar/button_manager.h"
#include "controls/commandbar/layout_store.h"
#include "controls/widgets/open_buttons.h"
#include "services/ui_services.h"
#include "appshared/page_helpers.h"
#include "platform/core/trace.h"
#include "controls/widgets/quick_panel.h"
#include "shell/directx_page.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

namespace {

// The bars look buttons up by unsigned id, while the command table is an enum.
constexpr std::uint32_t Id(CBCommandEnum c) { return static_cast<std::uint32_t>(c); }

// The main window's page as the controls' command entry.
class PageCommandEntry final : public IPageCommands {
 public:
  // Holds the page by reference, so the entry must not be used after the page has gone.
  explicit PageCommandEntry(DirectXPage& page) : page_(page) {}
  void ExecuteCommand(std::uint32_t id) override {
    // An id too large for int becomes -1 instead of being converted: 0xFFFFFFFF arrives as -1 and
    // ExecuteCommand's range check drops it.
    page_.ExecuteCommand(id > 0x7FFFFFFFu ? -1 : static_cast<int>(id));
  }

 private:
  DirectXPage& page_;
};


}  // namespace

std::unique_ptr<IPageCommands> MakePageCommandEntry(DirectXPage& page) {
  return std::make_unique<PageCommandEntry>(page);
}

std::shared_ptr<ICommandButtons> DirectXPage::CommandButtons() const {
  // An installed set of buttons takes precedence over the page's own. The result is null before
  // the first BuildCommandBars when none is installed, so callers such as StopCommand test it.
  if (auto installed = InstalledPageNeighbours().commandButtons) return installed;
  return ownButtons_;
}

// Fills the bars first and then looks up the buttons the page keeps, because the lookups read the
// rows just filled. It runs again after a confirmed edit, so every button pointer, flyout and
// state below has to be set anew here.
void DirectXPage::BuildCommandBars() {
  // A reference, not a copy: the width changes below are written into the shared layout itself.
  auto& layout = CustomButtonLayout;
  auto click = [this](CBCommandEnum id) { ExecuteCommand(static_cast<int>(id)); };
  // Mode 1 splits the main bar into left, centre and right groups and shows the time left; any
  // other mode uses the single main row and hides it.
  if (g_options.miscMainPnlMode == 1) {
    el_.cbpMain->SetButtons(layout.CentredLeft, click);
    if (AppEnvironment.IsMobile) {
      if (!layout.CentredLeft.empty()) layout.CentredLeft.front().width = 50;
      el_.grMainPanel->SetMargin(vp::ui::Thickness(0));
      // The row was handed over before the change: hand it again with the narrow first button.
      el_.cbpMain->SetButtons(layout.CentredLeft, click);
    } else if (!layout.CentredRight.empty()) {
      // Set before the split groups are handed over below, so the bar receives the new width and
      // no second hand-over is needed.
      layout.CentredRight.front().width = 100;
    }
    el_.cbpMain->SetSplitButtons(layout.CentredCentre, layout.CentredRight);
    el_.tbTimeLeft->SetVisibility(vp::ui::Visibility::Visible);
    el_.tbTimeLeftShadow->SetVisibility(vp::ui::Visibility::Visible);
    el_.cbpMain->SetButtonSize(Id(CBCommandEnum::Play), 50, 50, 1.5);
    el_.cbpMain->SetButtonSize(Id(CBCommandEnum::Prev), 35, 35, 0.8);
    el_.cbpMain->SetButtonSize(Id(CBCommandEnum::Next), 35, 35, 0.8);
  } else {
    el_.cbpMain->SetButtons(layout.Main, click);
    el_.tbTimeLeft->SetVisibility(vp::ui::Visibility::Collapsed);
    el_.tbTimeLeftShadow->SetVisibility(vp::ui::Visibility::Collapsed);
  }
  el_.cbpSub->SetButtons(layout.Sub, click);
  el_.cbpTop->SetButtons(layout.Top, click);

  auto& m = mainButtons_;
  // A lookup finds nothing when the user's layout leaves that button out, so users of mainButtons_
  // must test each pointer, as the SubPanel command does.
  m.open = el_.cbpMain->FindButton(Id(CBCommandEnum::Open));
  m.play = el_.cbpMain->FindButton(Id(CBCommandEnum::Play));
  m.stop = el_.cbpMain->FindButton(Id(CBCommandEnum::Stop));
  m.prev = el_.cbpMain->FindButton(Id(CBCommandEnum::Prev));
  m.next = el_.cbpMain->FindButton(Id(CBCommandEnum::Next));
  m.subPanel = el_.cbpMain->FindButton(Id(CBCommandEnum::SubPanel));
  // The rebuilt button has not blinked yet, so the old mark must not carry over.
  subPanelBlinked_ = false;

  const std::pair<CBCommandEnum, std::shared_ptr<vp::ui::FlyoutBase>> flyouts[] = {
      {CBCommandEnum::Volume, el_.flyVolume},
      {CBCommandEnum::Speed, el_.flySpeed},
      {CBCommandEnum::VideoAdjust, el_.mfVideoAdjust},
      {CBCommandEnum::RotationLock, el_.mfRotationLock},
      {CBCommandEnum::StreamURL, el_.flyStreamURL}};
  // One flyout object is shared by every bar's button for the command, so Volume placed in two
  // bars opens the same flyout from both.
  for (const auto& entry : flyouts) {
    const std::shared_ptr<vp::ui::FlyoutBase>& flyout = entry.second;
    ForEachCommandButton(Id(entry.first), [&flyout](UcCustomButton& b) { b.SetFlyout(flyout); });
  }
  // Called without a function, the helper is a plain lookup across the three bars; each pointer
  // stays null when no bar holds the command.
  rotationLockButton_ = ForEachCommandButton(Id(CBCommandEnum::RotationLock));
  streamUrlButton_ = ForEachCommandButton(Id(CBCommandEnum::StreamURL));
  castButton_ = ForEachCommandButton(Id(CBCommandEnum::CastTo));
  hwSwButton_ = ForEachCommandButton(Id(CBCommandEnum::HW_SW));
  fullScreenButton_ = ForEachCommandButton(Id(CBCommandEnum::Fullscreen));
  ownButtons_ = std::make_shared<CommandBarButtons>(el_.cbpMain, el_.cbpSub, el_.cbpTop);
  // The quick panel's nine commands come from the same layout: a confirmed edit shows there at once.
  if (quickPanel_) quickPanel_->Refresh();
  vp::TraceF("commandbar: main %zu sub %zu top %zu", layout.Main.size(), layout.Sub.size(), layout.Top.size());
  // Runs last because it works on the rows and buttons set up above.
  AdaptCommandBarToWidth(el_.grContent->ActualWidth());
}

// Applies fn to the matching button of each bar and returns the last one found. The main bar is
// searched last, so with the command in both the top and main bars fn runs twice and the main
// bar's button is returned. The result is null when there is no match, and an empty fn is allowed.
std::shared_ptr<UcCustomButton> DirectXPage::ForEachCommandButton(std::uint32_t id,
                                                                  const std::function<void(UcCustomButton&)>& fn) {
  std::shared_ptr<UcCustomButton> last;
  for (const auto& bar : {el_.cbpSub, el_.cbpTop, el_.cbpMain}) {
    if (!bar) continue;
    if (auto b = bar->FindButton(id)) {
      if (fn) fn(*b);
      last = std::move(b);
    }
  }
  return last;
}

void DirectXPage::OnFlyoutOpening(vp::ui::FlyoutBase* sender) {
  if (sender == el_.flyVolume.get()) {
    // The labels are filled at each opening, so they are in place whenever the volume flyout
    // shows.
    el_.btnVolumeCmd1->SetContent(GetLocalizedString(L"cb_AudioEffect"));
    el_.btnVolumeCmd2->SetContent(GetLocalizedString(L"cb_WavAmp"));
    return;
  }
  if (sender == el_.flyStreamURL.get() && !openUrl_) {
    // The open-address dialog is made at the first opening.
    openUrl_ = vp::MakeRef<UcOpenURL>();
    openUrl_->SetName(L"dlgOpenURL");
    openUrl_->OnAddress = [this, cancel = cancel_](const std::wstring& address) {
      if (*cancel) return;
      // The flyout is closed before the address is opened, so it does not stay over the page while
      // the media loads.
      el_.flyStreamURL->Hide();
      OpenUrl(address);
    };
    if (auto* host = dynamic_cast<vp::ui::Panel*>(el_.flyStreamURL->Content())) host->Children().Append(openUrl_);
  }
}

// --- the button editor ----------------------------------------------------------------------

bool DirectXPage::OpenButtonEditor() {
  // True means the editor was refused and did not open; false means it is now on screen.
  if (RejectInSecondaryView()) return true;
  // An editor from an earlier call is taken out of the tree first, since only the newest one is
  // kept in buttonEditor_.
  if (buttonEditor_) el_.grRoot->Children().Remove(buttonEditor_.get());
  buttonEditor_ = vp::MakeRef<UcCustomButtonManager>();
  buttonEditor_->Closed = [this, cancel = cancel_](bool changed) {
    if (*cancel) return;
    OnButtonEditorClosed(changed);
  };
  const double rootWidth = el_.grRoot->ActualWidth();
  // The width is 600 unless the root is measured and narrower: a root of 400 gives 400, while 800,
  // or 0 before the first layout, gives 600.
  buttonEditor_->SetEditorWidth(rootWidth > 0 && rootWidth < 600 ? rootWidth : 600);
  SetLayer(*buttonEditor_, RootLayer::Panels);
  el_.grRoot->Children().Append(buttonEditor_);
  vp::TraceLine("page: button editor open");
  return false;
}

void DirectXPage::OnButtonEditorClosed(bool changed) {
  // Closing without a change skips the rebuild, so the existing buttons and the pointers to them
  // stay valid.
  if (changed) {
    BuildCommandBars();
    CompactBar = false;
    UpdateLayoutForSize();
  }
  vp::TraceF("page: button editor closed%s", changed ? " (bars rebuilt)" : "");
  // The editor's own click is still on the stack: it goes after this turn.
  auto cancel = cancel_;
  // The posted work checks the page's cancellation first, because the page may go before the UI
  // thread gets to it.
  uiExecutor_->Post([this, cancel] {
    if (!*cancel) RemoveButtonEditor();
  });
}

void DirectXPage::RemoveButtonEditor() {
  // Removal is harmless when the editor is already gone, for example when two closings each posted
  // one.
  if (!buttonEditor_) return;
  el_.grRoot->Children().Remove(buttonEditor_.get());
  buttonEditor_.reset();
}

// --- command execution ----------------------------------------------------------------------

void DirectXPage::ExecuteCommand(int id) {
  // Set before the range check, so even an id that is then rejected holds the overlay, provided
  // the window is higher than 150.
  if (WindowHeight > 150) OverlayHold = true;
  // Limits the id to the table's range before the cast to the enum: -1, 0 and 69 stop here, 1 and
  // 68 go on.
  if (id < 1 || id > 68) return;
  vp::TraceF("command: %d", id);
  // 31 has no command-bar record: the tracks panel's open-any-file button.
  if (id == 31) {
    PickFileToOpen();
    return;
  }
  switch (static_cast<CBCommandEnum>(id)) {
    case CBCommandEnum::Open:
      // The open bar (pickers, library) is the open button's; until it is installed the
      // button picks files at once.
      ShowOpenButtons();
      break;
    case CBCommandEnum::PickFiles:
      PickAndOpenFiles();
      break;
    case CBCommandEnum::MediaLibrary:
      ShowMediaLibrary();
      break;
    case CBCommandEnum::History:
      ShowHistoryCommand();
      break;
    case CBCommandEnum::AddToTempList:
      AddCurrentToTempList();
      break;
    case CBCommandEnum::PickFolder:
      PickFolderToPlay();
      break;
    case CBCommandEnum::Playlist:
      TogglePlaylist();
      break;
    case CBCommandEnum::Settings:
      // The check returns true when it has refused the command, so the panel opens only on false.
      if (!RejectInSecondaryView()) ShowSettingsPanel(true);
      break;
    case CBCommandEnum::SubPanel:
      // A button that has blinked or still has its blink animation is put back to plain white at
      // normal size before the panel toggles. The pointer is tested first because the layout may
      // lack the button.
      if (mainButtons_.subPanel && (subPanelBlinked_ || mainButtons_.subPanel->BlinkStoryboard())) {
        mainButtons_.subPanel->SetGlyphColor(255, 255, 255);
        mainButtons_.subPanel->SetGlyphScale(1.0);
        mainButtons_.subPanel->SetBlinking(false);
      }
      // The argument is the wanted state: a collapsed panel is shown, any other is hidden.
      ShowSubPanel(el_.grSubPanel->GetVisibility() == vp::ui::Visibility::Collapsed);
      break;
    case CBCommandEnum::Play:
      PlayPauseCommand(false);
      break;
    case CBCommandEnum::Stop:
      StopCommand();
      break;
    case CBCommandEnum::Prev:
      PlayPreviousCommand();
      break;
    case CBCommandEnum::Next:
      PlayNextCommand();
      break;
    case CBCommandEnum::Fullscreen:
      ToggleFullScreen();
      break;
    case CBCommandEnum::AudioTrack:
      ToggleTracks(1);
      break;
    case CBCommandEnum::SubtitleTrack:
      ToggleTracks(0);
      break;
    case CBCommandEnum::AudioEffect:
      ToggleAudioEffectPanel();
      break;
    case CBCommandEnum::HW_SW:
      SwitchDecoderCommand();
      break;
    case CBCommandEnum::LockTouch:
      LockControls();
      break;
    case CBCommandEnum::VideoEffect:
      ToggleVideoAdjustPanel();
      break;
    case CBCommandEnum::ToggleAudioEffect:
      ToggleAudioEffectsOn();
      break;
    case CBCommandEnum::ToggleVideoEffect:
      ToggleVideoEffectOn();
      break;
    case CBCommandEnum::MediaInfo:
      ToggleMediaInfo();
      break;
    case CBCommandEnum::WavAmp:
      ShowWaveAmp(true);
      break;
    case CBCommandEnum::Snapshot:
      TakeSnapshot();
      break;
    case CBCommandEnum::Speed:
      // The speed controls sit in the flyout that BuildCommandBars attaches to the button; the
      // command itself only explains why they cannot be used. Active audio effects are reported
      // first, and the second message appears only without them.
      if (AudioEffectsActive)
        ShowMessageDialog(L"Can not adjust speed when using Audio Effect.");
      else if (!el_.btnSpeedUp->IsEnabled())
        ShowMessageDialog(GetLocalizedString(L"msgOnlySysSpd"));
      break;
    case CBCommandEnum::CustomUI:
      OpenButtonEditor();
      break;
    case CBCommandEnum::TouchPreview:
      if (auto* box = el_.grRoot->FindName(L"grTouchPreview")) {
        if (auto* text = dynamic_cast<vp::ui::TextBlock*>(el_.grRoot->FindName(L"tbTouchPreview")))
          text->SetText(GetLocalizedString(L"msgTouchPreview"));
        box->SetVisibility(box->GetVisibility() == vp::ui::Visibility::Visible ? vp::ui::Visibility::Collapsed
                                                                               : vp::ui::Visibility::Visible);
      }
      break;
    case CBCommandEnum::RepeatSeg:
      Common::SendPageCommand(L"RepeatSeg", 1, 0);
      break;
    case CBCommandEnum::Timer:
      Common::SendPageCommand(L"PlaybackTimer", 1, 0);
      break;
    case CBCommandEnum::Playlast:
      if (!PreviousFile) {
        ShowMessage(GetLocalizedString(L"msgNoLastFile"), 2.5f, 0);
      } else if (playlist_) {
        // A previous file still in the playlist is played through its index, so the list's current
        // entry moves along: index 3 of 10 becomes current and is opened with no file given. An
        // index of -1 opens the file directly instead.
        const int index = playlist_->IndexOfFile(PreviousFile);
        if (index >= 0 && index < static_cast<int>(playlist_->Count())) {
          playlist_->SetCurrentIndex(index);
          OpenAndPlay(nullptr, 0, false);
        } else {
          OpenAndPlay(PreviousFile, 0, false);
        }
      }
      break;
    case CBCommandEnum::CompactOverlay:
      EnterCompactOverlay();
      break;
    case CBCommandEnum::Cmd360DegPlay:
      Toggle360Playback();
      break;
    case CBCommandEnum::StepForwardOneFrame:
      StepFrameForward();
      break;
    case CBCommandEnum::JumpBack1FrameTime:
      JumpBackOneFrame();
      break;
    case CBCommandEnum::CastTo:
      ShowCastingPicker();
      break;
    case CBCommandEnum::Toolbox:
      ToggleToolBox();
      break;
    case CBCommandEnum::ArtFontSelector:
      ShowArtFontPanel();
      break;
    case CBCommandEnum::UILyrLighting:
      ToggleCursorLight();
      break;
    case CBCommandEnum::Cmd3DVR:
      Show3DVR();
      break;
    default:
      // The other commands' panels and modes come with their own controls.
      break;
  }
}

// The question is asked once a run; only its first button switches.
static bool g_hwSwAsked = false;

void DirectXPage::SwitchDecoderCommand() {
  // Flips the decoder choice and sets the matching flag before reopening, so both are in place
  // when the media opens again. The lambda is copied into the question's callback, since the
  // answer may come after this method has returned.
  auto doSwitch = [this] {
    if (DecoderIsSoftware) {
      DecoderIsSoftware = false;
      HardwareFirst = true;
    } else {
      DecoderIsSoftware = true;
      RetrySoftwareVideo = true;
    }
    ReopenCurrentMedia(0, true);
  };
  if (g_hwSwAsked) {
    doSwitch();
    return;
  }
  auto cancel = cancel_;
  // The hint is chosen by the decoder in use now, before the switch.
  AskYesNo(GetLocalizedString(DecoderIsSoftware ? L"pnlVDSWHint" : L"pnlVDHDHint"), GetLocalizedString(L"a_OK"),
           GetLocalizedString(L"a_Cancel"), [cancel, doSwitch](bool yes) {
             if (*cancel || !yes) return;
             // Set only on a yes: a cancelled question switches nothing and is asked again next
             // time, while later switches after a yes run at once.
             g_hwSwAsked = true;
             doSwitch();
           });
}

void DirectXPage::LockControls() {
  // The lock ends through the unlock button, whose click in OnPageButtonClick hides that button
  // and calls UnlockControls.
  ControlsLocked = true;
  CloseAllPanels();
  UpdateOverlayVisibility(false, false, false, false);
  ShowMessage(GetLocalizedString(L"msgUnlock"), 3.0f, 0);
}

void DirectXPage::ShowOpenButtons() {
  if (!openButtons_) {
    // The open bar is made once and sends its commands through pageCommands_, a raw pointer here,
    // so that entry must outlive the bar.
    openButtons_ = vp::MakeRef<UcOpenButtons>(pageCommands_.get());
    openButtons_->SetVisibility(vp::ui::Visibility::Visible);
    el_.grPopupHost->Children().Append(openButtons_);
  }
  openButtons_->SetShown(true);
}

void DirectXPage::PickFolderToPlay() {
  if (AppEnvironment.IsXbox) {
    ShowNotSupportedNotice();
    return;
  }
  if (!playlist_) return;
  auto cancel = cancel_;
  playlist_->PickFolderToAdd(true).Then(uiExecutor_.get(), [this, cancel](vp::Task<std::uint32_t> t) {
    if (*cancel) return;
    // Stays 0 when the pick fails or is cancelled with an exception, and then the current playback
    // is left alone; playback starts only if at least one file was added.
    std::uint32_t added = 0;
    try {
      added = t.Get();
    } catch (...) {
    }
    if (added > 0) OpenAndPlay(nullptr, 0, false);
  });
}

void DirectXPage::TogglePlaylist() {
  if (!playlist_) return;
  if (!playlist_->PanelShown()) {
    // Only opening is refused in the compact overlay; a panel that is already shown can still be
    // hidden there.
    if (IsCompactOverlay()) return;
    // The other panels go first, so this call cannot close the playlist panel shown on the next
    // line.
    CloseAllPanels();
    playlist_->ShowPanel(true, true, false);
    if (playlist_->CoversPage() || AppEnvironment.IsMobile) UpdateOverlayVisibility(false, false, true, false);
    vp::TraceLine("page: playlist panel shown");
  } else {
    playlist_->ShowPanel(false, false, false);
    vp::TraceLine("page: playlist panel hidden");
  }
}

void DirectXPage::StopCommand() {
  player_->Close();
  // The bar's play button and the big one get the same glyph, so both agree after the player has
  // closed.
  if (auto cb = CommandButtons()) cb->SetGlyph(PageButton::Play, static_cast<wchar_t>(0xE102));
  ShowGlyph(*el_.btnBigPlay, 0xE102);
  ShowMessage(L"Stop, position reset", 3.0f, 0);
}


}  // namespace Quenda
