// Stored options of the main page. Every option key of "lcglobal.jss" that the
// page owns has one process-wide variable named by its key (members of
// g_options, the visualiser's in EqvOptions); the two free texts live in the
// local settings container. The operations here move them between the stores
// and the variables; what needs page elements (the subtitle texts, the panel
// background) stays in DirectXPage::ApplySettings, which calls the helpers at
// the end of this header.
//
// Threads: everything runs on the main page's UI thread. The render, audio and
// media threads read single variables without a lock, hence the atomics.
//
// Options whose variables other folders declare are not duplicated here:
// "pplOn", "pplSize" and "pplAsk" are the library's (library/position_store.h),
// reached through OptionsHooks(); "useMPE" decides the media folder's mpVer
// through a hook; the codec options are also copied into MediaSettings() by
// the page (see MediaOptionCopies).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "appshared/app_environment.h"

namespace Quenda {

// ---- Option variables of "lcglobal.jss"

struct GlobalOptions {
  // Loaded by LoadGlobalSettings, written back by SaveGlobalSettings.
  std::atomic<std::int32_t> uiMinSysBar{0};
  std::atomic<std::int32_t> uiPLAutoPlay{0};
  std::atomic<std::int32_t> sbtAnmId{2};
  std::atomic<std::int32_t> sbtSdFFF{1};
  std::atomic<std::int32_t> sbtNoSub{0};
  std::atomic<std::int32_t> afse0{0};
  std::atomic<std::int32_t> afse1{201};
  std::atomic<std::int32_t> afse2{101};
  std::atomic<std::int32_t> ctrlMouseHoverPlaylist{1};
  std::atomic<std::int32_t> ctrlMouseHoverPanel{1};
  std::atomic<std::int32_t> ctrlOpenMenuAuto{0};
  std::atomic<std::int32_t> ctrlAutoLandscape{1};
  std::atomic<std::int32_t> ctrlLongPress{1};
  std::atomic<std::int32_t> ctrlVolStepMouse{5};  // 0..10
  std::atomic<std::int32_t> ctrlVolStepKbd{5};    // 0..10
  std::atomic<std::int32_t> scovOn{0};
  std::atomic<std::int32_t> rmbAeOnOff{0};  // loaded only (the expert page writes it)
  std::atomic<bool> aeOn{false};            // from the store only while rmbAeOnOff is set
  std::atomic<bool> aeSYS{true};
  std::atomic<std::int32_t> useMPE{0};
  std::atomic<std::int32_t> uiHideTbSt{0};  // loaded only (the expert page writes it)

  // Screen overlay: loaded by LoadScreenOverlaySettings, written only once loaded.
  std::atomic<std::int32_t> scovHA{2};
  std::atomic<std::int32_t> scovVA{0};
  std::atomic<std::int32_t> scoviTime{1};
  std::atomic<std::int32_t> scoviMdTime{0};
  std::atomic<std::int32_t> scoviMdProgress{0};

  // Read by ApplySettings (ReadApplySettingsOptions); the option pages write them.
  std::atomic<std::int32_t> SbtSize{7};  // at least 1
  std::atomic<std::int32_t> SbtPos{5};
  std::atomic<std::int32_t> SbtAnime{1};
  std::atomic<std::int32_t> softVideoDecode{0};
  std::atomic<std::int32_t> softAudioDecode{0};
  std::atomic<std::int32_t> forceSystemPlayer{0};
  std::atomic<std::int32_t> cdcMP4nosys{0};
  std::atomic<std::int32_t> cdcAVInosys{0};
  std::atomic<std::int32_t> cdcAllowDropFrame{0};
  std::atomic<std::int32_t> cdcForceDropFrame{0};
  std::atomic<std::int32_t> PnlAutoHide{0};
  std::atomic<std::int32_t> miscOpenOnStart{0};
  std::atomic<std::int32_t> miscMainPnlMode{0};
  std::atomic<std::int32_t> uiNoFitSize{0};
  std::atomic<std::int32_t> uiOnlyAdjH{0};
  std::atomic<std::int32_t> uiHideTtb{1};  // 0 on a phone
  std::atomic<std::int32_t> PnlAlwaysHideBtn{0};
  std::atomic<std::int32_t> PnlBkAlwalys{0};  // spelt so in the store
  std::atomic<std::int32_t> playKeepSpeed{0};
  std::atomic<std::int32_t> PnlBkSolid{0};
  std::atomic<std::int32_t> miscBgContPlay{0};
  std::atomic<std::int32_t> DisablePLAutoSL{0};
  std::atomic<std::int32_t> autoShowHistory{1};
  std::atomic<std::int32_t> flagHinted{0};  // bit set, written back unsigned by the hint owners
  std::atomic<std::int32_t> ctrlTopHfShowPnl{0};
  std::atomic<std::int32_t> ctrlTouchSound{1};  // also vp::TouchSoundFlag (services/ui_sound.h)
  std::atomic<std::int32_t> ctrlScaleMove{0};   // default TouchFirstDevice
  std::atomic<std::int32_t> ctrlScaleHD{0};
  std::atomic<std::int32_t> ctrlLeftScrUpDnBright{0};
  std::atomic<std::int32_t> ctrlBotHfPause{0};
  std::atomic<std::int32_t> ctrlBigPlayBtn{0};
  std::atomic<std::int32_t> ctrlDblTapCmd{0};
  std::atomic<std::int32_t> ctrlPreviewAnim{1};
  std::atomic<std::int32_t> ctrlBackKey{0};  // 1 on a phone
  std::atomic<std::int32_t> ctrlAutoRotOrt{0};
  std::atomic<std::int32_t> SldSwipeSpeed{100};
  std::atomic<std::int32_t> SldKbdLR{10};
  std::atomic<std::int32_t> SldLongPress{700};  // 500 with TouchFirstDevice
  std::atomic<std::int32_t> ctrlSeekPreview{1};
  std::atomic<std::int32_t> UseArtFont{1};
  std::atomic<std::int32_t> sbtShowAFPnl{1};
  std::atomic<std::int32_t> sbtDefFont{2};
  std::atomic<std::int32_t> sbtCodePage{0};  // 0..14
  std::atomic<std::int32_t> HideInst{0};
  std::atomic<std::int32_t> uiMultiWin{0};
  std::atomic<std::int32_t> uiThnTile{0};
};
extern GlobalOptions g_options;

// The visualiser options record. The fields up to eqvTouchFwMode are stored
// under their names; the last three are set by the style code and not stored.
struct EqvOptionsRecord {
  std::atomic<std::int32_t> EQBandCount{16};  // 20 on a game console
  std::atomic<std::int32_t> disableEQV{0};
  std::atomic<std::int32_t> eqvParticle{1};
  std::atomic<std::int32_t> eqvHintMsg{1};
  std::atomic<std::int32_t> eqvEngineId{1};  // always 0 on a game console
  std::atomic<std::int32_t> eqvBsColSP{75};
  std::atomic<std::int32_t> eqvRbStpM{50};
  std::atomic<std::int32_t> eqvRbSpdM{20};
  std::atomic<std::int32_t> eqvPfOn{1};
  std::atomic<std::int32_t> eqvPfSrc{0};
  std::atomic<std::int32_t> eqvPfFreq{100};
  std::atomic<std::int32_t> eqvTfOn{1};
  std::atomic<std::int32_t> eqvTfCol{0};
  std::atomic<std::int32_t> eqvTfMode{0};
  std::atomic<std::int32_t> eqvWavCld{2};
  std::atomic<std::int32_t> eqvWavY{0};
  std::atomic<std::int32_t> eqvTouchFwMode{1};
  std::atomic<std::int32_t> styleFlags{1};
  std::atomic<std::int32_t> bandCountOverride{0};
  std::atomic<std::int32_t> styleScene{0};
};
extern EqvOptionsRecord EqvOptions;

// A text shared by the UI thread (writer) and the render thread (reader).
class SharedText {
 public:
  explicit SharedText(std::wstring initial) : text_(std::move(initial)) {}
  std::wstring Get() const {
    std::lock_guard<std::mutex> g(m_);
    return text_;
  }
  void Set(std::wstring text) {
    std::lock_guard<std::mutex> g(m_);
    text_.swap(text);
  }

 private:
  mutable std::mutex m_;
  std::wstring text_;
};

// The visualiser's custom text: "VOREL PLAYER" until LoadEqvSettings reads
// the local setting "eqvTfCustomText" (default "I 💖 VOREL PLAYER").
extern SharedText EqvCustomText;
// The screen overlay's text: empty until LoadScreenOverlaySettings reads the
// local setting "scovText" (default "{LocalTime}").
extern SharedText ScreenOverlayText;

// Load-once flags, and the flag of the first ApplySettings of the process.
extern std::atomic<bool> EqvOptionsLoaded;
extern std::atomic<bool> ScreenOverlayOptionsLoaded;
extern std::atomic<bool> FirstApplyPending;  // true until the first ApplySettings

// Set by the main page's construction: the device has a touch screen or is a
// phone. Decides the defaults of "ctrlScaleMove" and "SldLongPress".
extern bool TouchFirstDevice;
// The local setting "CloseErrDX" as the main page read it at construction
// (101: the last run ended while rendering).
extern std::int32_t CrashMarkerValue;

// ---- Subtitle layout

// Animation flag, position and size of the plain subtitles, read by the
// engine on the render thread.
struct SubtitleLayoutRecord {
  std::atomic<std::int32_t> animation{0};
  std::atomic<std::int32_t> position{10};
  std::atomic<std::int32_t> size{32};
};
static_assert(sizeof(SubtitleLayoutRecord) == 12);
// Made once by the main page (animation 0, position 10, size 32); later calls
// return the same record.
SubtitleLayoutRecord* MakeSubtitleLayoutRecord();
// The record, or null while no main page has made it.
SubtitleLayoutRecord* CurrentSubtitleLayoutRecord();
// Copies "SbtAnime", "SbtPos" and "SbtSize" into the record when it exists.
void StoreSubtitleLayoutOptions();

// Margins, font size and shadow offset of the plain subtitle texts.
struct SubtitleLayout {
  float marginLeft = 2, marginTop = 2, marginRight = 2, marginBottom = 2;  // of the container
  float fontSize = 0;    // main text and shadow text
  int shadowOffset = 1;  // the shadow's margin is (k, k, -k, -k)
};
// Window size in device-independent pixels; sbtPos in per cent of the height,
// sbtSize in per cent of the smaller side (taken as at least 1).
SubtitleLayout ComputeSubtitleLayout(float windowWidth, float windowHeight, int sbtPos, int sbtSize);
// k = the integer part of (fontSize / 25 + 1), at least 1.
int SubtitleShadowOffset(float shadowFontSize);

// ---- What the page binds before LoadGlobalSettings

struct OptionsBindings {
  // Device family for the device-dependent defaults (IsMobile, IsXbox); the
  // page points it at AppEnvironment. Null: a desktop.
  const AppEnvironmentValues* environment = nullptr;
  // The library's variables of "pplOn", "pplSize", "pplAsk". While null the
  // key is neither kept nor written (the stored value stays as it is).
  std::atomic<std::int32_t>* pplOn = nullptr;
  std::atomic<std::int32_t>* pplSize = nullptr;
  std::atomic<std::int32_t>* pplAsk = nullptr;
  // LoadGlobalSettings found "pplOn" set: create the PlaybackPositionStore and load it.
  std::function<void()> onPositionMemoryOn;
  // LoadGlobalSettings read "useMPE": the page sets
  // mpVer = ChoosePlayerApiLevel(useMPE, AppEnvironment.HasApiContract4, mpVer).
  std::function<void(int useMPE)> onUseMPE;
  // Saves the audio-filter store "lcsfset.jss" when it exists
  // (SaveAudioFilterSettings); false when the write failed.
  std::function<bool()> saveAudioFilterStore;
};
OptionsBindings& OptionsHooks();

// ---- Load and save

// Reads the options of "lcglobal.jss" that the page keeps for the whole run
// (main page construction only): clamps the volume steps, calls the position
// memory and player-kind hooks, reads "aeOn" only when "rmbAeOnOff" is set and
// loads the screen-overlay options when "scovOn" is set. A missing
// GlobalSettings store reads as an empty one.
void LoadGlobalSettings();
// Load once per process; later calls do nothing.
void LoadEqvSettings();
void LoadScreenOverlaySettings();
// Writes the variables into GlobalSettings (not to disk), the loaded texts
// into the local settings container, and saves the audio-filter store through
// its hook. Returns the files among those two that could not be written.
std::vector<std::wstring> SaveGlobalSettings();
// SaveGlobalSettings, then saves RoamingGlobalSettings and GlobalSettings.
// Returns the path of every file that could not be written, in that order
// (empty: everything was saved).
std::vector<std::wstring> SaveOptionStores();
// The dialog text for failed saves: "msgSaveFailed", "\n\n", then the paths,
// one a line.
std::wstring SaveFailedMessage(const std::vector<std::wstring>& failedPaths);

// ---- Helpers of DirectXPage::ApplySettings

struct FirstApplyResult {
  bool ran = false;         // false: not the first apply, nothing was changed
  bool eqvEnabled = true;   // the page's visualiser flag: not "disableEQV"
  bool crashMarkerCleared = false;  // fireworks switched off for a crashed last run
};
// The first apply of the process (clears FirstApplyPending): "disableEQV",
// "eqvEngineId" (0 on a game console) and "eqvParticle" into EqvOptions. With
// "eqvParticle" set and CrashMarkerValue 101 the fireworks are off (and so
// stored by the next save), "CloseErrDX" is written 0 at once and
// CrashMarkerValue becomes 0. "eqvParticle" goes to EqvFeed.fireworksOn.
FirstApplyResult ApplyFirstVisualiserOptions();

// Option values the page copies into MediaSettings() (media/media_settings.h).
struct MediaOptionCopies {
  bool cdcAllowDropFrame = false;
  bool cdcForceDropFrame = false;  // also the sample providers' current drop flag
  bool forceSystemPlayer = false;
  bool sbtSdFFF = true;
  bool useArtFont = true;
};
// Reads every key of ApplySettings' table (from "SbtSize" to "uiThnTile") with
// the device-dependent defaults, clamps "SbtSize" to at least 1, takes a
// "sbtCodePage" outside 0..14 as 0 and "flagHinted" with all 32 bits (it is
// stored unsigned), copies "ctrlTouchSound" into vp::TouchSoundFlag, and
// returns the media copies. The page then lays out the subtitles
// (StoreSubtitleLayoutOptions, ComputeSubtitleLayout), adopts the default font,
// sets the panel background and uses "HideInst", "uiMultiWin", "uiThnTile".
MediaOptionCopies ReadApplySettingsOptions();

// Every variable, record, text and flag back to its start-of-process value
// (tests run several starts in one process).
void ResetStoredOptions();

}  // namespace Quenda
