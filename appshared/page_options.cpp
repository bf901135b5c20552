/*
 * Holds the process-wide option values in memory and moves them between the JSON stores, the local
 * settings container and the rest of the program. Tables pair a key with the member that holds it
 * and a default, so loading, saving and resetting are mostly loops over lists. Visualiser and
 * overlay options load once, behind flags that also decide whether a save writes the keys of their
 * tables. ApplyFirstVisualiserOptions does its work once until a reset, while
 * ReadApplySettingsOptions reads its table again on every call. SaveOptionStores copies the values
 * into the global store, writes both stores out and returns the paths that failed.
 */
#include "appshared/page_options.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <algorithm>
#include <limits>

#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "services/ui_sound.h"
#include "appshared/eqv_feed.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"

namespace Quenda {

GlobalOptions g_options;
EqvOptionsRecord EqvOptions;
// The starting text until LoadEqvSettings replaces it; ResetStoredOptions puts the same text back.
SharedText EqvCustomText(L"VOREL PLAYER");
SharedText ScreenOverlayText(L"");
// Set by the first LoadEqvSettings. Until then a save skips the table of visualiser keys, so
// values that were not read cannot overwrite stored ones. The overlay flag below works the same
// way.
std::atomic<bool> EqvOptionsLoaded{false};
std::atomic<bool> ScreenOverlayOptionsLoaded{false};
// True until the first ApplyFirstVisualiserOptions consumes it; ResetStoredOptions arms it again.
std::atomic<bool> FirstApplyPending{true};
bool TouchFirstDevice = false;
// ApplyFirstVisualiserOptions compares it with 101 to decide whether to switch eqvParticle off,
// and then sets it back to 0.
std::int32_t CrashMarkerValue = 0;

namespace {

using Int = std::atomic<std::int32_t>;

// Used when the load finds no stored text, so it differs from the value EqvCustomText starts with.
constexpr const wchar_t* kDefaultEqvCustomText = L"I \U0001F496 VOREL PLAYER";
constexpr const wchar_t* kDefaultScreenOverlayText = L"{LocalTime}";

// Ties a store key to the member that holds its value. The pointer to member lets one loop serve
// g_options and, in ResetStoredOptions, a fresh record. The default applies to loading only; a
// reset takes the values of a default-constructed record.
struct OptionKey {
  const char* key;
  Int GlobalOptions::*member;
  int defaultValue;
};

// Written back by SaveGlobalSettings, in the order of the stored table. The
// keys read here with a rule of their own are not in this list: "pplOn",
// "pplSize", "pplAsk" (bound variables), "rmbAeOnOff", "aeOn", "aeSYS",
// "useMPE", "uiHideTbSt".
const OptionKey kGlobalKeys[] = {
    {"uiMinSysBar", &GlobalOptions::uiMinSysBar, 0},
    {"uiPLAutoPlay", &GlobalOptions::uiPLAutoPlay, 0},
    {"sbtAnmId", &GlobalOptions::sbtAnmId, 2},
    {"sbtSdFFF", &GlobalOptions::sbtSdFFF, 1},
    {"sbtNoSub", &GlobalOptions::sbtNoSub, 0},
    {"afse0", &GlobalOptions::afse0, 0},
    {"afse1", &GlobalOptions::afse1, 201},
    {"afse2", &GlobalOptions::afse2, 101},
    {"ctrlMouseHoverPlaylist", &GlobalOptions::ctrlMouseHoverPlaylist, 1},
    {"ctrlMouseHoverPanel", &GlobalOptions::ctrlMouseHoverPanel, 1},
    {"ctrlOpenMenuAuto", &GlobalOptions::ctrlOpenMenuAuto, 0},
    {"ctrlAutoLandscape", &GlobalOptions::ctrlAutoLandscape, 1},
    {"ctrlLongPress", &GlobalOptions::ctrlLongPress, 1},
    {"ctrlVolStepMouse", &GlobalOptions::ctrlVolStepMouse, 5},
    {"ctrlVolStepKbd", &GlobalOptions::ctrlVolStepKbd, 5},
    {"scovOn", &GlobalOptions::scovOn, 0},
};

// Read by LoadScreenOverlaySettings and written back only once that has run.
const OptionKey kScreenOverlayKeys[] = {
    {"scovHA", &GlobalOptions::scovHA, 2},
    {"scovVA", &GlobalOptions::scovVA, 0},
    {"scoviTime", &GlobalOptions::scoviTime, 1},
    {"scoviMdTime", &GlobalOptions::scoviMdTime, 0},
    {"scoviMdProgress", &GlobalOptions::scoviMdProgress, 0},
};

// Read by ApplySettings, in the order of its table; the defaults are those of
// a desktop without a touch screen (ReadApplySettingsOptions puts in the
// device-dependent ones).
const OptionKey kApplyKeys[] = {
    {"SbtSize", &GlobalOptions::SbtSize, 7},
    {"SbtPos", &GlobalOptions::SbtPos, 5},
    {"SbtAnime", &GlobalOptions::SbtAnime, 1},
    {"softVideoDecode", &GlobalOptions::softVideoDecode, 0},
    {"softAudioDecode", &GlobalOptions::softAudioDecode, 0},
    {"forceSystemPlayer", &GlobalOptions::forceSystemPlayer, 0},
    {"cdcMP4nosys", &GlobalOptions::cdcMP4nosys, 0},
    {"cdcAVInosys", &GlobalOptions::cdcAVInosys, 0},
    {"cdcAllowDropFrame", &GlobalOptions::cdcAllowDropFrame, 0},
    {"cdcForceDropFrame", &GlobalOptions::cdcForceDropFrame, 0},
    {"PnlAutoHide", &GlobalOptions::PnlAutoHide, 0},
    {"miscOpenOnStart", &GlobalOptions::miscOpenOnStart, 0},
    {"miscMainPnlMode", &GlobalOptions::miscMainPnlMode, 0},
    {"uiNoFitSize", &GlobalOptions::uiNoFitSize, 0},
    {"uiOnlyAdjH", &GlobalOptions::uiOnlyAdjH, 0},
    {"uiHideTtb", &GlobalOptions::uiHideTtb, 1},
    {"PnlAlwaysHideBtn", &GlobalOptions::PnlAlwaysHideBtn, 0},
    {"PnlBkAlwalys", &GlobalOptions::PnlBkAlwalys, 0},
    {"playKeepSpeed", &GlobalOptions::playKeepSpeed, 0},
    {"PnlBkSolid", &GlobalOptions::PnlBkSolid, 0},
    {"miscBgContPlay", &GlobalOptions::miscBgContPlay, 0},
    {"DisablePLAutoSL", &GlobalOptions::DisablePLAutoSL, 0},
    {"autoShowHistory", &GlobalOptions::autoShowHistory, 1},
    {"flagHinted", &GlobalOptions::flagHinted, 0},
    {"ctrlTopHfShowPnl", &GlobalOptions::ctrlTopHfShowPnl, 0},
    {"ctrlTouchSound", &GlobalOptions::ctrlTouchSound, 1},
    {"ctrlScaleMove", &GlobalOptions::ctrlScaleMove, 0},
    {"ctrlScaleHD", &GlobalOptions::ctrlScaleHD, 0},
    {"ctrlLeftScrUpDnBright", &GlobalOptions::ctrlLeftScrUpDnBright, 0},
    {"ctrlBotHfPause", &GlobalOptions::ctrlBotHfPause, 0},
    {"ctrlBigPlayBtn", &GlobalOptions::ctrlBigPlayBtn, 0},
    {"ctrlDblTapCmd", &GlobalOptions::ctrlDblTapCmd, 0},
    {"ctrlPreviewAnim", &GlobalOptions::ctrlPreviewAnim, 1},
    {"ctrlBackKey", &GlobalOptions::ctrlBackKey, 0},
    {"ctrlAutoRotOrt", &GlobalOptions::ctrlAutoRotOrt, 0},
    {"SldSwipeSpeed", &GlobalOptions::SldSwipeSpeed, 100},
    {"SldKbdLR", &GlobalOptions::SldKbdLR, 10},
    {"SldLongPress", &GlobalOptions::SldLongPress, 700},
    {"ctrlSeekPreview", &GlobalOptions::ctrlSeekPreview, 1},
    {"UseArtFont", &GlobalOptions::UseArtFont, 1},
    {"sbtShowAFPnl", &GlobalOptions::sbtShowAFPnl, 1},
    {"sbtDefFont", &GlobalOptions::sbtDefFont, 2},
    {"sbtCodePage", &GlobalOptions::sbtCodePage, 0},
    {"HideInst", &GlobalOptions::HideInst, 0},
    {"uiMultiWin", &GlobalOptions::uiMultiWin, 0},
    {"uiThnTile", &GlobalOptions::uiThnTile, 0},
};

// The same shape as OptionKey; a pointer to member is bound to its class, so the other record
// needs a type of its own.
struct EqvKey {
  const char* key;
  Int EqvOptionsRecord::*member;
  int defaultValue;
};

// Loaded by LoadEqvSettings ("EQBandCount" has a device default of its own).
const EqvKey kEqvKeys[] = {
    {"eqvPfOn", &EqvOptionsRecord::eqvPfOn, 1},
    {"eqvPfSrc", &EqvOptionsRecord::eqvPfSrc, 0},
    {"eqvPfFreq", &EqvOptionsRecord::eqvPfFreq, 100},
    {"eqvTfOn", &EqvOptionsRecord::eqvTfOn, 1},
    {"eqvTfCol", &EqvOptionsRecord::eqvTfCol, 0},
    {"eqvTfMode", &EqvOptionsRecord::eqvTfMode, 0},
    {"eqvWavCld", &EqvOptionsRecord::eqvWavCld, 2},
    {"eqvWavY", &EqvOptionsRecord::eqvWavY, 0},
    {"EQBandCount", &EqvOptionsRecord::EQBandCount, 16},
    {"eqvBsColSP", &EqvOptionsRecord::eqvBsColSP, 75},
    {"eqvRbStpM", &EqvOptionsRecord::eqvRbStpM, 50},
    {"eqvRbSpdM", &EqvOptionsRecord::eqvRbSpdM, 20},
    {"eqvTouchFwMode", &EqvOptionsRecord::eqvTouchFwMode, 1},
    {"eqvHintMsg", &EqvOptionsRecord::eqvHintMsg, 1},
};

// The bound environment, or default-constructed values when none is bound. The hook is looked up
// on each call, so one bound later takes effect.
const AppEnvironmentValues& Environment() {
  static const AppEnvironmentValues desktop;
  const AppEnvironmentValues* env = OptionsHooks().environment;
  return env ? *env : desktop;
}

// GlobalSettings, or an empty store when it could not be opened (every read
// then gives its default).
const ZeJsonSetting& ReadStore() {
  // Static, so that the returned reference stays valid after the call.
  static const ZeJsonSetting empty;
  return GlobalSettings ? *GlobalSettings : empty;
}

int Get(const char* key, int defaultValue) { return ReadStore().GetInt(key, defaultValue); }

// A bit set stored unsigned: values above the signed range keep their bits.
std::int32_t GetBits(const char* key, int defaultValue) {
  const Json::Value& root = ReadStore().root;
  if (root.isObject()) {
    const Json::Value* v = root.find(key, key + std::char_traits<char>::length(key));
    // Values up to 2,147,483,647 also pass isInt and take the usual path below. Only larger ones
    // are converted here: 2,147,483,649 (0x80000001) becomes -2,147,483,647 with the same bits.
    if (v && v->isUInt() && !v->isInt()) return static_cast<std::int32_t>(v->asUInt());
  }
  return Get(key, defaultValue);
}

void TraceText(const std::string& text) { vp::TraceLine(std::string_view(text)); }

// Serves only to name the file in a list of failed paths, so an exception gives the bare file name
// instead of ending the save.
std::wstring LocalSettingsPath() {
  try {
    return vp::PathToWide(vp::ApplicationData::Current().LocalSettingsContainer().File());
  } catch (...) {
    return L"LocalSettings.json";
  }
}

// Writes a text into the local settings container; false when it refused.
bool WriteLocalText(const std::wstring& key, const std::wstring& value) {
  // Exceptions stop here, so a refused text costs an entry in the failure list and not the rest of
  // the save. The trace names the key but not the text.
  try {
    SetLocalSettingString(key, value);
    return true;
  } catch (const std::exception& e) {
    TraceText("local setting \"" + vp::WideToUtf8(key) + "\" not written: " + e.what());
  } catch (...) {
    TraceText("local setting \"" + vp::WideToUtf8(key) + "\" not written");
  }
  return false;
}

// Both local texts live in one file, so two failed writes would otherwise list its path twice.
void AddOnce(std::vector<std::wstring>& list, const std::wstring& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

// ---- Subtitle layout

namespace {
SubtitleLayoutRecord g_subtitleLayoutRecord;
std::atomic<bool> g_subtitleLayoutMade{false};
}  // namespace

SubtitleLayoutRecord* MakeSubtitleLayoutRecord() {
  // Only the first call after the start or a reset fills in the starting values; later calls
  // return the record with whatever was stored in it since.
  if (!g_subtitleLayoutMade.exchange(true)) {
    g_subtitleLayoutRecord.animation = 0;
    g_subtitleLayoutRecord.position = 10;
    g_subtitleLayoutRecord.size = 32;
  }
  return &g_subtitleLayoutRecord;
}

SubtitleLayoutRecord* CurrentSubtitleLayoutRecord() {
  return g_subtitleLayoutMade ? &g_subtitleLayoutRecord : nullptr;
}

void StoreSubtitleLayoutOptions() {
  SubtitleLayoutRecord* r = CurrentSubtitleLayoutRecord();
  // Does nothing before the record is made. A record made later starts with 0, 10 and 32, not with
  // the options, until this runs again.
  if (!r) return;
  r->animation = g_options.SbtAnime.load();
  r->position = g_options.SbtPos.load();
  r->size = g_options.SbtSize.load();
}

int SubtitleShadowOffset(float shadowFontSize) {
  // One, plus one for each full 25 of font size: 24 gives 1.96 and so 1, 50 gives 3.0 and so 3.
  const float k = shadowFontSize / 25.0f + 1.0f;
  if (!(k >= 1.0f)) return 1;  // also NaN
  // Converting a float beyond the range of int is undefined, so the limit is tested first. As a
  // float the largest int rounds up to 2,147,483,648, and >= catches that value as well.
  if (k >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(k);
}

SubtitleLayout ComputeSubtitleLayout(float windowWidth, float windowHeight, int sbtPos, int sbtSize) {
  SubtitleLayout layout;
  // The font follows the shorter side, so turning the window keeps its size, while the margin
  // follows the height. With 1920 x 1080, position 5 and size 7, the margin is 5 * 1080 / 100 + 2
  // = 56, the font 75.6 and the shadow 4. With 1080 x 1920 the margin becomes 98 and the font
  // stays 75.6.
  const float s = std::min(windowWidth, windowHeight);
  const float h = windowHeight;
  layout.marginBottom = static_cast<float>(sbtPos) * h / 100.0f + 2.0f;
  // Both floors keep the font size above zero: a window side of 0 with size 0 still gives 1 * 1 /
  // 100 = 0.01.
  layout.fontSize = static_cast<float>(std::max(1, sbtSize)) * std::max(1.0f, s) / 100.0f;
  layout.shadowOffset = SubtitleShadowOffset(layout.fontSize);
  return layout;
}

// ---- Bindings

OptionsBindings& OptionsHooks() {
  // Built on the first call, so it can be used whatever the order of static initialisation; every
  // caller shares the one object.
  static OptionsBindings bindings;
  return bindings;
}

// ---- Load and save

void LoadGlobalSettings() {
  OptionsBindings& hooks = OptionsHooks();
  GlobalOptions& o = g_options;
  for (const OptionKey& k : kGlobalKeys) (o.*k.member) = Get(k.key, k.defaultValue);
  // Kept in a local because the position-memory hook below depends on it even when no variable is
  // bound.
  const int pplOn = Get("pplOn", 0);
  if (hooks.pplOn) *hooks.pplOn = pplOn;
  if (hooks.pplSize) *hooks.pplSize = Get("pplSize", 100);
  if (hooks.pplAsk) *hooks.pplAsk = Get("pplAsk", 1);
  o.rmbAeOnOff = Get("rmbAeOnOff", 0);
  o.useMPE = Get("useMPE", 0);
  if (hooks.onUseMPE) hooks.onUseMPE(o.useMPE);
  o.uiHideTbSt = Get("uiHideTbSt", 0);
  // Written back on every save, so it must hold the stored value even in a
  // run that never loads the other visualiser options.
  EqvOptions.eqvHintMsg = Get("eqvHintMsg", 1);

  // A save writes the limited values back: a stored 50 becomes 10 here and 10 in the store.
  o.ctrlVolStepMouse = std::clamp(o.ctrlVolStepMouse.load(), 0, 10);
  o.ctrlVolStepKbd = std::clamp(o.ctrlVolStepKbd.load(), 0, 10);
  // Called only now, when the bound variables above already hold their loaded values.
  if (pplOn != 0 && hooks.onPositionMemoryOn) hooks.onPositionMemoryOn();
  // The stored aeOn counts only while rmbAeOnOff is set; otherwise aeOn starts off whatever the
  // store holds.
  o.aeOn = o.rmbAeOnOff != 0 && Get("aeOn", 0) != 0;
  o.aeSYS = Get("aeSYS", 1) != 0;
  // With the overlay off, its options stay unread and its flag clear, so a save leaves their
  // stored values alone.
  if (o.scovOn != 0) LoadScreenOverlaySettings();
}

void LoadEqvSettings() {
  // Only the first call after the start or a reset reads the store; later ones keep the values in
  // memory, which may have changed since.
  if (EqvOptionsLoaded.exchange(true)) return;
  for (const EqvKey& k : kEqvKeys) (EqvOptions.*k.member) = Get(k.key, k.defaultValue);
  // Overrides the 16 the loop has just put in, so it must follow the loop. A stored count still
  // wins; only a missing key gives 20 on Xbox.
  EqvOptions.EQBandCount = Get("EQBandCount", Environment().IsXbox ? 20 : 16);
  // The text is kept in the local settings container, not in the JSON store, and
  // SaveGlobalSettings writes it back there.
  EqvCustomText.Set(ReadLocalSettingString(L"eqvTfCustomText", kDefaultEqvCustomText));
}

void LoadScreenOverlaySettings() {
  // LoadGlobalSettings may come here again; returning early keeps overlay values that were changed
  // in memory.
  if (ScreenOverlayOptionsLoaded.exchange(true)) return;
  for (const OptionKey& k : kScreenOverlayKeys) (g_options.*k.member) = Get(k.key, k.defaultValue);
  ScreenOverlayText.Set(ReadLocalSettingString(L"scovText", kDefaultScreenOverlayText));
}

std::vector<std::wstring> SaveGlobalSettings() {
  std::vector<std::wstring> failed;
  OptionsBindings& hooks = OptionsHooks();
  const GlobalOptions& o = g_options;
  // Only sets values in the open store; SaveOptionStores writes its file afterwards. Without a
  // store this block is skipped, but the texts and the audio-filter store below are still saved.
  if (ZeJsonSetting* store = GlobalSettings) {
    for (const OptionKey& k : kGlobalKeys) store->SetInt(k.key, o.*k.member);
    if (hooks.pplOn) store->SetInt("pplOn", *hooks.pplOn);
    if (hooks.pplSize) store->SetInt("pplSize", *hooks.pplSize);
    if (hooks.pplAsk) store->SetInt("pplAsk", *hooks.pplAsk);
    if (EqvOptionsLoaded) {
      for (const EqvKey& k : kEqvKeys) store->SetInt(k.key, EqvOptions.*k.member);
    }
    store->SetInt("eqvParticle", EqvOptions.eqvParticle);
    store->SetInt("disableEQV", EqvOptions.disableEQV);
    store->SetInt("eqvHintMsg", EqvOptions.eqvHintMsg);
    if (ScreenOverlayOptionsLoaded) {
      for (const OptionKey& k : kScreenOverlayKeys) store->SetInt(k.key, o.*k.member);
    }
    // With rmbAeOnOff off the stored aeOn is left as it was, matching the load, which ignores it
    // then.
    if (o.rmbAeOnOff != 0) store->SetBool("aeOn", o.aeOn);
    store->SetBool("aeSYS", o.aeSYS);
    store->SetInt("useMPE", o.useMPE);
  }
  if (EqvOptionsLoaded && !WriteLocalText(L"eqvTfCustomText", EqvCustomText.Get()))
    AddOnce(failed, LocalSettingsPath());
  if (ScreenOverlayOptionsLoaded && !WriteLocalText(L"scovText", ScreenOverlayText.Get()))
    AddOnce(failed, LocalSettingsPath());
  // An unbound hook means there is nothing to save; only one that returns false adds a path.
  if (hooks.saveAudioFilterStore && !hooks.saveAudioFilterStore()) {
    // The bare name is kept when the file agent throws, so the failure is still reported.
    std::wstring path = L"lcsfset.jss";
    try {
      path = GetFileAgent()->LocalPath(L"lcsfset.jss");
    } catch (...) {
    }
    TraceText("options: the audio-filter store was not saved");
    failed.push_back(path);
  }
  return failed;
}

std::vector<std::wstring> SaveOptionStores() {
  // Must run before the stores are written, because it puts the current values into the global
  // one.
  std::vector<std::wstring> failed = SaveGlobalSettings();
  auto save = [&failed](ZeJsonSetting* store, const wchar_t* name, bool roaming) {
    // A store that is not open counts as failed too. Its path then comes from the file agent, or
    // is the bare name if that throws.
    if (store && store->Save()) return;
    std::wstring path = store ? store->Path() : std::wstring();
    if (path.empty()) {
      try {
        path = roaming ? GetFileAgent()->RoamingPath(name) : GetFileAgent()->LocalPath(name);
      } catch (...) {
        path = name;
      }
    }
    TraceText("options: " + vp::WideToUtf8(path) + " was not saved");
    failed.push_back(path);
  };
  // Both stores are tried; a failure of the first does not keep the second from being written.
  save(RoamingGlobalSettings, L"rmglobal.jss", true);
  save(GlobalSettings, L"lcglobal.jss", false);
  return failed;
}

namespace {
// Why a file in that folder could not be written, as far as the folder tells:
// a full disk or a folder that cannot be written; empty when neither.
std::wstring SaveFailureCause(const std::wstring& path) {
  std::filesystem::path folder = std::filesystem::path(vp::WideToUtf8(path)).parent_path();
  // A bare file name has no parent, so the current folder is examined.
  if (folder.empty()) folder = ".";
  struct statvfs fs;
  // f_bavail counts the blocks free to ordinary users, in units of f_frsize. Less than 64 KiB
  // counts as full: with 4096-byte units, 15 blocks (61,440 bytes) do and 16 (65,536) do not. If
  // statvfs itself fails, the access test below still runs.
  if (::statvfs(folder.c_str(), &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 64ull * 1024)
    return L"No space is left on the disk.";
  if (::access(folder.c_str(), W_OK) != 0) return L"The folder cannot be written: " + vp::Utf8ToWide(std::strerror(errno)) + L".";
  return {};
}
}  // namespace

std::wstring SaveFailedMessage(const std::vector<std::wstring>& failedPaths) {
  std::wstring text = GetLocalizedString(L"msgSaveFailed") + L"\n\n";
  std::wstring cause;
  for (std::size_t i = 0; i < failedPaths.size(); ++i) {
    if (i) text += L"\n";
    text += failedPaths[i];
    // Asked only until one path yields a cause, so the message carries at most one, that of the
    // first path with an answer.
    if (cause.empty()) cause = SaveFailureCause(failedPaths[i]);
  }
  if (!cause.empty()) text += L"\n\n" + cause;
  return text;
}

// ---- Helpers of ApplySettings

FirstApplyResult ApplyFirstVisualiserOptions() {
  FirstApplyResult result;
  // The exchange lets one caller do the work; the others get the default result.
  if (!FirstApplyPending.exchange(false)) return result;
  result.ran = true;
  EqvOptions.disableEQV = Get("disableEQV", 0);
  result.eqvEnabled = EqvOptions.disableEQV == 0;
  // On Xbox the stored engine is ignored and 0 is used; elsewhere a missing key gives 1.
  EqvOptions.eqvEngineId = Environment().IsXbox ? 0 : Get("eqvEngineId", 1);
  EqvOptions.eqvParticle = Get("eqvParticle", 1);
  // The marker overrules a stored eqvParticle that is on. SaveGlobalSettings writes eqvParticle,
  // so the next save stores the off state as well.
  if (EqvOptions.eqvParticle != 0 && CrashMarkerValue == 101) {
    EqvOptions.eqvParticle = 0;
    try {
      // Clears the stored marker so that it acts once. A failed write is only traced, and the copy
      // in memory is cleared all the same.
      SetLocalSettingInt(L"CloseErrDX", 0);
    } catch (...) {
      TraceText("local setting \"CloseErrDX\" not written");
    }
    CrashMarkerValue = 0;
    result.crashMarkerCleared = true;
  }
  // Copied last, so the feed gets the value left after the marker was considered.
  EqvFeed.fireworksOn = EqvOptions.eqvParticle.load();
  return result;
}

MediaOptionCopies ReadApplySettingsOptions() {
  GlobalOptions& o = g_options;
  const AppEnvironmentValues& env = Environment();
  for (const OptionKey& k : kApplyKeys) {
    // A string_view makes the tests below compare the text; comparing two char pointers would
    // compare addresses.
    const std::string_view key = k.key;
    int defaultValue = k.defaultValue;
    // Only the default depends on the device, so a stored value still wins. With no SldLongPress
    // stored, a touch-first device gets 500 and others 700; TouchFirstDevice must therefore be set
    // before this call.
    if (key == "uiHideTtb") defaultValue = env.IsMobile ? 0 : 1;
    if (key == "ctrlBackKey") defaultValue = env.IsMobile ? 1 : 0;
    if (key == "ctrlScaleMove") defaultValue = TouchFirstDevice ? 1 : 0;
    if (key == "SldLongPress") defaultValue = TouchFirstDevice ? 500 : 700;
    (o.*k.member) = key == "flagHinted" ? GetBits(k.key, defaultValue) : Get(k.key, defaultValue);
  }
  // The same floor as in ComputeSubtitleLayout, applied here so that StoreSubtitleLayoutOptions
  // also passes on at least 1.
  o.SbtSize = std::max(1, o.SbtSize.load());
  // An index into the table of 15 code pages: anything else is the default.
  if (o.sbtCodePage < 0 || o.sbtCodePage > 14) o.sbtCodePage = 0;
  vp::TouchSoundFlag = o.ctrlTouchSound != 0 ? 1 : 0;

  // Plain values taken after the corrections above; a later change to an option reaches them only
  // through another call.
  MediaOptionCopies copies;
  copies.cdcAllowDropFrame = o.cdcAllowDropFrame != 0;
  copies.cdcForceDropFrame = o.cdcForceDropFrame != 0;
  copies.forceSystemPlayer = o.forceSystemPlayer != 0;
  copies.sbtSdFFF = o.sbtSdFFF != 0;
  copies.useArtFont = o.UseArtFont != 0;
  return copies;
}

// ---- Reset

void ResetStoredOptions() {
  // Resets memory only: the stores and the local settings keep their values, and the next load
  // brings them back.
  GlobalOptions& o = g_options;
  const GlobalOptions freshOptions;
  // The keys parameter is generic because the three tables are arrays of different lengths.
  // std::atomic has no copy assignment, so values are loaded and stored one by one.
  auto resetAll = [&](const auto& keys) {
    for (const OptionKey& k : keys) (o.*k.member) = (freshOptions.*k.member).load();
  };
  resetAll(kGlobalKeys);
  resetAll(kScreenOverlayKeys);
  resetAll(kApplyKeys);
  // These have loading rules of their own and stand in none of the tables, so the loops above miss
  // them.
  o.rmbAeOnOff = 0;
  o.aeOn = false;
  o.aeSYS = true;
  o.useMPE = 0;
  o.uiHideTbSt = 0;

  const EqvOptionsRecord freshEqv;
  for (const EqvKey& k : kEqvKeys) (EqvOptions.*k.member) = (freshEqv.*k.member).load();
  // The members that kEqvKeys does not list, reset by name for the same reason.
  for (Int EqvOptionsRecord::*m : {&EqvOptionsRecord::disableEQV, &EqvOptionsRecord::eqvParticle,
                                   &EqvOptionsRecord::eqvEngineId, &EqvOptionsRecord::styleFlags,
                                   &EqvOptionsRecord::bandCountOverride, &EqvOptionsRecord::styleScene})
    (EqvOptions.*m) = (freshEqv.*m).load();

  EqvCustomText.Set(L"VOREL PLAYER");
  ScreenOverlayText.Set(L"");
  // With the flags clear, the next load reads the stored values again, and a save before it leaves
  // the table keys alone.
  EqvOptionsLoaded = false;
  ScreenOverlayOptionsLoaded = false;
  FirstApplyPending = true;
  TouchFirstDevice = false;
  CrashMarkerValue = 0;
  // Pointers handed out earlier still refer to this static record, so its values are put back as
  // well as the flag.
  g_subtitleLayoutMade = false;
  g_subtitleLayoutRecord.animation = 0;
  g_subtitleLayoutRecord.position = 10;
  g_subtitleLayoutRecord.size = 32;
}

}  // namespace Quenda
