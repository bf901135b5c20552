// The page's state across runs and suspension: the restore at launch and
// resume, the start-up tick, the save (position, volume, list index, options,
// stores, the crash marker), the suspension and the volume and balance sliders.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "controls/dialogs/small_prompts.h"
#include "library/position_store.h"
#include "library/ui/file_manager.h"
#include "library/ui/uc_playlist.h"
#include "media/audio/audio_effect_state.h"
#include "media/audio/xaudio_effect_chain.h"
#include "media/ui/uc_video_adjust.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/media/transport_controls.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "services/ui_sound.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "appshared/engine_lib.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "shell/page_state.h"

namespace Quenda {

// Brings the page's settings back and writes them out again. The first LoadState of a page
// restores the volume, panels and daily counters; later calls reopen a playing stream at the
// stored position, and either way the render loop starts last. SaveState undoes that in reverse,
// stopping the loop under the render lock before SavePlaybackState writes the stores. Write
// failures are gathered along the way and shown together at the end. The static rules, such as
// which position is worth remembering or when the rating prompt is due, work on their arguments
// alone.
vp::media::SystemMediaTransportControls* PageTransportControls();

namespace {

// Media times count in units of 100 ns, ten million to the second.
constexpr std::int64_t kSecond = 10000000;

int LocalDayOfMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday;
}

// Supplies the name shown when local settings could not be saved. The container may be the very
// thing that fails, so the bare file name stands in for its path.
std::wstring LocalSettingsPath() {
  try {
    return vp::PathToWide(vp::ApplicationData::Current().LocalSettingsContainer().File());
  } catch (...) {
    return L"LocalSettings.json";
  }
}

}  // namespace

// Hands out a reference to the stored function, so assigning to the result replaces the day for
// later callers. Reading the day therefore takes two calls, PageDayOfMonth()().
std::function<int()>& PageDayOfMonth() {
  static std::function<int()> day = LocalDayOfMonth;
  return day;
}

std::vector<std::string> ListUserRemovableStorage() {
  std::string user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  if (user.empty())
    if (const char* env = std::getenv("USER")) user = env;
  std::vector<std::string> items;
  // The name becomes one folder of a path, so a name with a slash, or one that means the folder
  // itself or its parent, would list some other place. Such names and an empty one give an empty
  // list.
  if (user.empty() || user.find('/') != std::string::npos || user == "." || user == "..") return items;
  for (const char* base : {"/media/", "/run/media/"}) {
    std::error_code ec;
    // The error_code forms do not throw for a failed open or step: a base folder that does not
    // exist skips the loop, and an error while stepping ends it with the folders found so far.
    for (std::filesystem::directory_iterator it(std::string(base) + user, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code dirEc;
      if (it->is_directory(dirEc)) items.push_back(it->path().string());
    }
  }
  // Directory order is unspecified, so sorting gives callers a stable list.
  std::sort(items.begin(), items.end());
  return items;
}

std::atomic<bool> DirectXPage::RatePromptShownThisRun{false};

// Gives 0, meaning start from the beginning, within the first two seconds and the last one. With a
// duration of 100 s, 50 s is kept while 2 s and 99.5 s become 0. An unknown duration of 0 gives 0
// as well.
std::int64_t DirectXPage::PositionToRemember(std::int64_t position, std::int64_t duration) {
  return position > 2 * kSecond && position < duration - kSecond ? position : 0;
}

// Due only in runs 3 to 49. The last digit of the run decides further: on the second load of a day
// (dayCount 1) digits 1, 2 and 4 are left out, at other times only 3 passes. So run 15 qualifies
// with dayCount 1 but not with 0, and run 23 qualifies with both. A rating already given or two
// showings that day rule it out.
bool DirectXPage::RatePromptDue(int runCount, int dayCount, int dayShow, int rtd, int rated) {
  if (runCount < 3 || runCount > 49 || rtd >= 1) return false;
  const int d = runCount % 10;
  const bool may = dayCount == 1 ? !(d == 1 || d == 2 || d == 4) : d == 3;
  return may && rated == 0 && dayShow < 2;
}

// Runs up to 5 show the instructions, then every tenth: 6 to 9 do not, 10 and 20 do.
bool DirectXPage::UsageInstructionsShown(int runCount) { return runCount <= 5 || runCount % 10 == 0; }

double DirectXPage::SliderVolumeFromSetting(double stored) {
  // NaN has to be caught here because clamp's comparisons would let it through. It becomes full
  // volume, as does plus infinity, while minus infinity becomes 0.
  if (!std::isfinite(stored)) return stored > 0 ? 100.0 : stored < 0 ? 0.0 : 100.0;
  return std::clamp(stored, 0.0, 100.0);
}

bool DirectXPage::StartupTimerRunning() const { return startupTimer_ && startupTimer_->IsRunning(); }

// --- restore ------------------------------------------------------------------------------------

void DirectXPage::LoadState() {
  ++loads_;
  // A launch by a file starts that file at its beginning, whatever position was set before.
  if (AppEnvironment.FileActivated) StartPosition = 0;
  if (stateLoadPending_) {
    stateLoadPending_ = false;
    // The slider's own handler gives the player its volume.
    const double volume =
        SliderVolumeFromSetting(HasLocalSetting(L"volValue") ? ReadLocalSettingDouble(L"volValue", 100.0) : 100.0);
    el_.sldVolume->SetValue(volume);
    player_->SetVolume(std::min(1.0, volume / 100.0));
    if (isMain_) VolumeLevel = static_cast<float>(volume);

    el_.grListHost->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Stretch);
    if (isMain_ && GlobalSettings && GlobalSettings->GetInt("VeOn", 0) != 0) {
      EnsureVideoAdjustPanel();
      videoAdjust_->SetVisibility(vp::ui::Visibility::Visible);
    }
    const int run = g_AppRuntimeInfo.RoamingRunCount;
    if (!UsageInstructionsShown(run))
      if (auto* usage = Realised(L"lbUsage")) usage->SetVisibility(vp::ui::Visibility::Collapsed);

    if (isMain_ && GlobalSettings) {
      // The default of -1 matches no day, so a first run takes the other branch. There the count
      // starts at 0 and each further load that day adds one, so rtDayCount 1 stands for the second
      // load.
      const int today = PageDayOfMonth()();
      if (GlobalSettings->GetInt("ltDay", -1) == today) {
        GlobalSettings->SetInt("rtDayCount", GlobalSettings->GetInt("rtDayCount", 0) + 1);
      } else {
        GlobalSettings->SetInt("ltDay", today);
        GlobalSettings->SetInt("rtDayCount", 0);
        GlobalSettings->SetInt("rtDayShow", 0);
      }
      const int rtd = RoamingGlobalSettings ? RoamingGlobalSettings->GetInt("rtd", 0) : 0;
      if (!RatePromptShownThisRun &&
          RatePromptDue(run, GlobalSettings->GetInt("rtDayCount", 0), GlobalSettings->GetInt("rtDayShow", 0), rtd,
                        ReadLocalSettingInt(L"rated"))) {
        // The flag is static and set before the prompt opens, so a second page in the same process
        // does not ask again.
        RatePromptShownThisRun = true;
        ShowRatePrompt();
      }
    }
    if (AppEnvironment.FileActivated) UpdateNoticeArea(false, false);
    startupTimer_ = std::make_unique<::RtTimer>(*dispatcher_, 1060, [this](::RtTimer*) { OnStartupTimer(); });
    startupTimer_->Start(0);
  } else if (IsPlaying() && OpenMode == 0 && StreamSource && StreamSource->videoDecodedByFFmpeg) {
    // Back from suspension: the stream source starts again where the save left it.
    player_->Pause();
    const std::int64_t last = ReadLocalSettingInt64(L"lastPlayPos");
    // SavePlaybackState stores 0 for positions near either end, and those fail this test too, so
    // only a position beyond 3 s reopens the stream.
    if (last > 3 * kSecond) {
      StartPosition = last;
      vp::TraceF("page: resuming at %lld", static_cast<long long>(last));
      OpenAndPlay(nullptr, last, false);
    }
  }
  if (main_) {
    // Counterpart of the stop in SaveState. It comes after the restore so the first frames already
    // meet the restored values.
    main_->StartRenderLoop();
    renderLoopStarted_ = true;
  }
}

void DirectXPage::OnStartupTimer() {
  // Stopping itself first makes the timer fire once per load.
  if (startupTimer_) startupTimer_->Stop();
  // A count of 0 means the first load of the day, so the hints below come at most once a day.
  if (!GlobalSettings || GlobalSettings->GetInt("rtDayCount", 0) != 0) return;
  if (ratePrompt_ && ratePrompt_->GetVisibility() == vp::ui::Visibility::Visible) return;
  const int run = g_AppRuntimeInfo.RoamingRunCount;
  if (AppEnvironment.IsMobile && run < 10)
    ShowMessage(GetLocalizedString(L"msgPcPhSame"), run < 5 ? 7.5f : 5.0f, 0);
  if (!GlobalSettings->Save()) ReportSaveFailures({GlobalSettings->Path()});
  // isMain_ is tested before the exchange, so a secondary page does not use up the one notice of
  // the process.
  if (!isMain_ || StartupNoticeShown.exchange(true)) return;
  ShowNoticePanel(true);
  if (g_options.HideInst) {
    ShowNoticePanel(false);
    el_.grListHost->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
  }
}

// --- save ---------------------------------------------------------------------------------------

void DirectXPage::ReportSaveFailures(const std::vector<std::wstring>& paths) {
  if (paths.empty()) return;
  for (const auto& p : paths) vp::TraceF("page: %s was not saved", vp::WideToUtf8(p).c_str());
  ::ShowMessageDialog(SaveFailedMessage(paths));
}

void DirectXPage::SavePlaybackState() {
  if (!isMain_ || !playlist_) return;
  bool localFailed = false;
  // Each local write gets its own try, so one that throws leaves the others to run and only marks
  // the settings file as failed.
  auto local = [&localFailed](auto write) {
    try {
      write();
    } catch (...) {
      localFailed = true;
    }
  };
  playlist_->StoreItemPlaybackState(-99);
  if (fileManager_) fileManager_->SaveSettings();
  const double volume = el_.sldVolume->Value();
  local([volume] { SetLocalSettingDouble(L"volValue", volume); });
  if (GlobalSettings) GlobalSettings->SetUInt("flagHinted", static_cast<std::uint32_t>(g_options.flagHinted.load()));
  // The position is kept with the list's own saving off too: a resume then
  // reopens the current item at its own position, not at an older one.
  const std::int64_t position = PositionToRemember(player_->GetPosition(), player_->GetDuration());
  // A kept saved list keeps its position too.
  if (g_options.DisablePLAutoSL != 0 || !playlist_->Control().KeepsSavedList())
    local([position] { SetLocalSettingInt64(L"lastPlayPos", position); });
  if (g_options.DisablePLAutoSL == 0) {
    // The index belongs to the list on disk. When an older saved list is being kept, the current
    // index would point into the wrong list, so it is not written.
    if (GlobalSettings && !playlist_->Control().KeepsSavedList())
      GlobalSettings->SetInt("lastPLidx", playlist_->CurrentIndex());
  } else {
    playlist_->Control().ClearSavedLists();
  }
  SaveOptions();
  if (main_) {
    // Taken because the render loop may still be using the engine when this is called without
    // SaveState.
    std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
    IEngineLib& lib = EngineLibInstance();
    if (lib.IsInitialised()) lib.SaveSettings();
  }
  // Cleared late, after the options and engine settings, so a run that breaks off earlier leaves
  // the crash marker as it was.
  local([] { SetLocalSettingInt(L"CloseErrDX", 0); });
  std::vector<std::wstring> failed;
  if (localFailed) failed.push_back(LocalSettingsPath());
  if (pplOn != 0)
    if (auto* store = GetPlaybackPositionStore(); store && FAILED(store->Save()))
      failed.push_back(vp::PathToWide(store->File()));
  if (g_options.DisablePLAutoSL == 0) playlist_->Control().AutoSaveList();
  // Comes last so that one message names every file that failed, after all the writes were tried.
  ReportSaveFailures(failed);
}

void DirectXPage::SaveState() {
  ++saves_;
  UnlockControls();
  // The lock is held for this block alone, as SavePlaybackState takes the same lock itself.
  if (main_) {
    std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
    if (deviceResources_) deviceResources_->Trim();
    main_->StopRenderLoop();
    renderLoopStarted_ = false;
  }
  SavePlaybackState();
  vp::TraceLine("page: state saved");
  if (const auto fed = FeedsApplied()) vp::TraceF("visualiser: %llu analysed frames applied", static_cast<unsigned long long>(fed));
}

// --- volume and balance -------------------------------------------------------------------------

void DirectXPage::OnVolumeOrBalanceChanged(const vp::ui::UIElement* sender, double value) {
  if (sender && sender == el_.sldVolume.get()) {
    if (isMain_) VolumeLevel = static_cast<float>(value);
    // The slider's 0 to 100 becomes 0 to 1, so 35 gives 0.35. The player, the desktop's media
    // controls and the interface sounds all follow this one slider.
    player_->SetVolume(std::clamp(value / 100.0, 0.0, 1.0));
    if (auto* smtc = PageTransportControls()) smtc->SetVolume(std::clamp(value / 100.0, 0.0, 1.0));
    GetXAudioEffectSettings().lastParameterMask = 4;
    SetXAudioEffectParameters(4);
    vp::SetUISoundVolume(static_cast<float>(value / 100.0));
  } else if (sender && sender == el_.sldBalance.get()) {
    // The slider runs from -100 to 100, the player's balance from -1 to 1.
    player_->SetAudioBalance(value / 100.0);
  }
}

}  // namespace Quenda
