// The page's prompts and window reactions: the rating prompt and its answer,
// pausing when the window is deactivated or hidden with the one-time question
// whether playback may go on in the background, the live tile of the opened
// file and, on a console, the question about music on removable storage.
#include <filesystem>

#include "controls/dialogs/small_prompts.h"
#include "library/ui/file_manager.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/file_io.h"
#include "platform/storage/storage_file.h"
#include "platform/system/shell_records.h"
#include "platform/system/system.h"
#include "platform/ui/dialog_host.h"
#include "services/image_helpers.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "shell/page_state.h"
#include "appshared/window_data.h"

namespace Quenda {

namespace fs = std::filesystem;

// Questions the user and turns each answer into player, setting and engine calls. A question is
// shown by one method and continued in a callback that holds a copy of the cancel flag and gives
// up once it is set. PausedByDeactivation and PausedWhileHidden remember why playback stopped, so
// activation resumes only its own pause and the return of a hidden window knows whether to ask
// about background play. The tile goes out in two steps, first the picture and then this record,
// because the record names the picture by its fixed place in the local folder.
const char* const kLiveTileXml =
    "<tile><visual version=\"2\">"
    "<binding template=\"TileSquare150x150Image\" fallback=\"TileSquareImage\">"
    "<image id=\"1\" src=\"ms-appdata:///local/thumbnailTile310s.jpg\" alt=\"media thumbnail\"/></binding>"
    "<binding template=\"TileWide310x150Image\" fallback=\"TileWideImage\">"
    "<image id=\"1\" src=\"ms-appdata:///local/thumbnailTile310s.jpg\" alt=\"media thumbnail\"/></binding>"
    "<binding template=\"TileSquare310x310Image\">"
    "<image id=\"1\" src=\"ms-appdata:///local/thumbnailTile310s.jpg\" alt=\"media thumbnail\"/></binding>"
    "</visual></tile>";

UcRate* DirectXPage::RatePrompt() const { return ratePrompt_.get(); }

// --- rating prompt ------------------------------------------------------------------------------

void DirectXPage::ShowRatePrompt() {
  // The prompt is built once and kept, so the click handler below is attached a single time, while
  // Result is assigned anew at each showing.
  if (!ratePrompt_) {
    ratePrompt_ = std::make_shared<UcRate>();
    SetLayer(*ratePrompt_, RootLayer::Prompts);
    el_.grRoot->Children().Append(ratePrompt_);
    // "Already rated" marks the rating and closes the prompt without a result:
    // it is an answer too (not a rating now), or the prompt's flags would hold
    // back the pointer and every later open for the rest of the run.
    auto cancel = cancel_;
    // A click that arrives after an answer finds ratePromptOpen_ false and is dropped, so a prompt
    // is answered once. The 3 takes the branch for results other than 1 and lets the player go on.
    ratePrompt_->AlreadyRatedButton().Click.Add([this, cancel](vp::ui::UIElement*, vp::ui::RoutedEventArgs&) {
      if (!*cancel && ratePromptOpen_) OnRatePromptResult(3);
    });
  }
  ratePromptOpen_ = true;
  // RunUiTick reads this marker and puts off opening the library at start until the prompt is
  // answered.
  RatingPromptMarker = true;
  ratePrompt_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Stretch);
  ratePrompt_->SetVerticalAlignment(vp::ui::VerticalAlignment::Stretch);
  ratePrompt_->SetVisibility(vp::ui::Visibility::Visible);
  auto cancel = cancel_;
  ratePrompt_->Result = [this, cancel](std::int32_t result) {
    if (!*cancel) OnRatePromptResult(result);
  };
  // RatePromptDue stops at two showings a day by rtDayShow, which LoadState sets back to 0 when
  // the day changes.
  if (GlobalSettings) {
    GlobalSettings->SetInt("rtDayShow", GlobalSettings->GetInt("rtDayShow", 0) + 1);
    GlobalSettings->SetInt("rtShow", GlobalSettings->GetInt("rtShow", 0) + 1);
  }
  UpdateNoticeArea(false, false);
  if (noticeStarted_ && el_.tbNotice->GetVisibility() == vp::ui::Visibility::Visible) ShowNoticePanel(false);
  vp::TraceLine("page: rating prompt shown");
}

// Only 1 opens the review page and marks the application as rated; other results start the player.
// Both flags are cleared first, so the tick may open the library again whichever branch runs.
void DirectXPage::OnRatePromptResult(int result) {
  ratePromptOpen_ = false;
  RatingPromptMarker = false;
  vp::TraceF("page: rating prompt answered %d", result);
  if (result == 1) {
    // The review page is the address the prompt offered; without one nothing is launched.
    const std::wstring url = ratePrompt_ ? ratePrompt_->RateUrl() : std::wstring();
    if (!url.empty()) {
      const HRESULT hr = vp::sys::LaunchUri(vp::WideToUtf8(url));
      if (FAILED(hr)) vp::TraceF("page: the review page did not open (0x%08x)", static_cast<unsigned>(hr));
    }
    MarkApplicationRated();
  } else {
    player_->Play();
  }
  UpdateOverlayVisibility(true, false, false, false);
}

// --- window activation and visibility -----------------------------------------------------------

void DirectXPage::OnWindowActivated(bool active) {
  // Runs ahead of the option test, so the early return for background play cannot hold it back.
  FirstLoad();
  if (g_options.miscBgContPlay != 0) return;
  if (!active) {
    if (AppEnvironment.IsMobile && isMain_ && HasVideo && IsPlaying() && view_ && view_->IsFullScreen()) {
      // Records that the pause came from here. Without the flag the next activation could not tell
      // it from the user's own pause and would start a player the user had stopped.
      PausedByDeactivation = true;
      player_->Pause();
      if (!gate.continuousRendering) UpdateOverlayVisibility(true, true, true, false);
    }
    return;
  }
  if (viewControl_) AnchorViewId = viewControl_->Id();
  if (AppEnvironment.IsMobile && PausedByDeactivation) {
    PausedByDeactivation = false;
    player_->Play();
  }
}

// Hiding stops the render loop and, with background play off, the player too. Showing asks the
// one-time question if hiding had paused something, and otherwise just forgets the pause.
void DirectXPage::OnVisibilityChanged(bool visible) {
  WindowVisible = visible;
  const bool background = g_options.miscBgContPlay != 0;
  if (!visible) {
    gate.renderingPaused = true;
    if (main_) {
      renderLoopStarted_ = false;
      main_->StopRenderLoop();
    }
    if (panel_) panelVisible_ = false;
    if (!background) {
      if (IsPlaying()) {
        player_->Pause();
        PausedWhileHidden = true;
      } else if (PausedByDeactivation && PlayerStateOrNone() == 4) {
        // Deactivation had already paused the player (state 4) before the window was hidden. The
        // pause changes hands here: the next activation no longer resumes it, and the question can
        // be asked as if hiding had paused it.
        PausedByDeactivation = false;
        PausedWhileHidden = true;
      }
      if (!gate.continuousRendering) UpdateOverlayVisibility(true, true, true, false);
    }
    vp::TraceF("page: window hidden%s", PausedWhileHidden ? ", paused" : "");
  } else {
    gate.renderingPaused = false;
    // Mask 2 is bit 1, the same number SaveHintBit gets below.
    const bool asked = (static_cast<std::uint32_t>(g_options.flagHinted.load()) & 2u) != 0;
    if (!background && !asked && PausedWhileHidden && !settingsShown_) {
      // Marked before the question is put, so it counts as asked even if the user never answers.
      SaveHintBit(1);
      if (!(AppEnvironment.IsMobile && !AppEnvironment.HasApiContract3)) {
        auto cancel = cancel_;
        AskYesNo(GetLocalizedString(L"msgBgContPlay"), GetLocalizedString(L"a_YES"), GetLocalizedString(L"a_NO"),
                 [this, cancel](bool yes) {
                   if (!*cancel) OnBackgroundPlayAnswer(yes);
                 });
      }
    } else {
      PausedWhileHidden = false;
    }
    UpdateRenderState();
    vp::TraceLine("page: window shown");
  }
  PreviousWindowVisible = WindowVisible;
}

// A yes works at once through g_options and is put in the settings store, then announced as a page
// command. A no only drops the pause record, and as the hint bit is already set the question does
// not return.
void DirectXPage::OnBackgroundPlayAnswer(bool yes) {
  if (!yes) {
    PausedWhileHidden = false;
    return;
  }
  g_options.miscBgContPlay = 1;
  if (GlobalSettings) GlobalSettings->SetInt("miscBgContPlay", 1);
  Common::SendPageCommand(L"BGPlayChanged", 0, 0);
}

// --- live tile ----------------------------------------------------------------------------------

void DirectXPage::UpdateLiveTile(const vp::Ref<vp::StorageItemThumbnail>& thumbnail) {
  if (!thumbnail || thumbnail->Width <= 0 || thumbnail->Height <= 0 || thumbnail->Pixels.empty()) return;
  const auto width = static_cast<std::size_t>(thumbnail->Width), height = static_cast<std::size_t>(thumbnail->Height);
  // A stride of 0 or less is taken to mean rows without padding: 310 pixels make 1240 bytes.
  const std::size_t stride = thumbnail->Stride > 0 ? static_cast<std::size_t>(thumbnail->Stride) : width * 4;
  // The last row need not carry its padding. At 310 by 310 with a stride of 1280 the least size is
  // 1280 * 309 + 1240 = 396760 bytes. Smaller buffers are refused before the copy could read past
  // their end.
  if (stride < width * 4 || thumbnail->Pixels.size() < stride * (height - 1) + width * 4) return;
  // The encoder takes packed rows.
  std::vector<std::uint8_t> packed(width * height * 4);
  for (std::size_t y = 0; y < height; ++y)
    std::copy_n(thumbnail->Pixels.data() + y * stride, width * 4, packed.data() + y * width * 4);
  ImageBlob jpeg;
  if (FAILED(EncodeBgraImage(packed.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             ImageFormat::Jpeg, EncodeOptions{}, jpeg)))
    return;
  fs::path picture;
  try {
    picture = fs::path(vp::ApplicationData::Current().LocalFolder()->Path()) / kLiveTilePicture;
  } catch (...) {
    return;
  }
  // The picture must be in place before the record that points to it, so a failed write returns
  // without touching the record.
  const HRESULT hr =
      vp::WriteFileAtomic(picture, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  if (FAILED(hr)) {
    // The tile keeps its earlier picture; the user hears of it once a run.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) ReportSaveFailures({vp::PathToWide(picture)});
    return;
  }
  if (FAILED(vp::sys::UpdateLiveTile(kLiveTileXml))) {
    vp::TraceLine("page: the tile record was not written");
    return;
  }
  vp::TraceF("page: tile updated (%zux%zu)", width, height);
}

// --- removable storage (console) ----------------------------------------------------------------

void DirectXPage::CheckExternalStorage() {
  std::vector<std::string> items;
  try {
    // An installed lister takes precedence over the scan of the mount folders. If listing throws,
    // no question is asked at all.
    items = ListRemovableStorage ? ListRemovableStorage() : ListUserRemovableStorage();
  } catch (...) {
    return;
  }
  OnExternalStorageListed(items);
}

void DirectXPage::OnExternalStorageListed(const std::vector<std::string>& items) {
  try {
    auto cancel = cancel_;
    if (items.empty()) {
      AskYesNo(L"No external storage (USB device) found. Plug in and try again?", L"Try Again", L"Cancel",
               [this, cancel](bool again) {
                 // Trying again lists the storage afresh and comes back here with the result, so
                 // the question repeats until something is found or the user cancels.
                 if (again && !*cancel) CheckExternalStorage();
               });
      return;
    }
    // Tested only once storage has been found, so "Never ask" silences the music question but not
    // the one about plugging a device in.
    if (ReadLocalSettingInt(L"XboxNoAskSRD") != 0) return;
    auto host = vp::ui::DialogHostFor(dispatcher_);
    if (!host) return;
    vp::ui::MessageDialogRequest request;
    request.content = L"\U0001F386 DEZAV EDOVUDIR \U0001F386\n\nExternal storage found. Search for music?";
    // The callback gets an index into this list: 0 scans, 2 stores the refusal, and 1, also the
    // cancel index, does nothing. Reordering the texts means changing those numbers too.
    request.commands = {GetLocalizedString(L"a_OK"), L"Not now", L"Never ask"};
    request.defaultCommandIndex = 0;
    request.cancelCommandIndex = 1;
    host->ShowMessageDialog(request, [this, cancel](int chosen) {
      if (*cancel) return;
      // The callback may run after the outer try block has been left, so it catches its own
      // exceptions.
      try {
        if (chosen == 0) {
          ShowMediaLibrary();
          // The pointer is tested after ShowMediaLibrary, since the file manager may still be
          // absent then.
          if (fileManager_) fileManager_->ScanMusicLibrary();
        } else if (chosen == 2) {
          SetLocalSettingInt(L"XboxNoAskSRD", 1);
        }
      } catch (...) {
        vp::TraceLine("page: the storage answer failed");
      }
    });
  } catch (...) {
    vp::TraceLine("page: the storage question failed");
  }
}

}  // namespace Quenda
