// Stored options: defaults of an empty store, the file they are saved as,
// clamps and read rules, the device-dependent defaults, the crash marker, the
// subtitle layout, local settings of the wrong type and failed saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "services/ui_sound.h"
#include "appshared/eqv_feed.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"
#include "platform/core/path_text.h"

namespace fs = std::filesystem;
using namespace Quenda;

namespace {

// A file that cannot be opened yields an empty string rather than an error, so callers that need
// the file to exist must check for emptiness themselves. Binary mode keeps the bytes exactly as
// stored, which the golden comparison depends on.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

using Int = std::atomic<std::int32_t>;

// One start of the program in a fresh home: the two stores opened on their
// files (written first when the case gives their text), every option back at
// its start value, the hooks bound as the page binds them.
class PageOptions : public ::testing::Test {
 protected:
  // The environment variables have to be set before the two reload calls, and the folders are
  // fetched only after them, so that every path used by a case lies below its own temporary home.
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vp-options-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    ::setenv("VORELPLAYER_TRACE", (home / "trace.log").c_str(), 1);
    vp::ReloadAppFolders();
    vp::ReloadTraceSetting();
    local = vp::GetAppFolders().local;
    roaming = vp::GetAppFolders().roaming;
    fs::create_directories(local);
    fs::create_directories(roaming);
    Start("");
  }

  // The hooks hold pointers to members of this fixture and lambdas that capture it, so they are
  // cleared here, before the object goes away. The options are process-wide and are put back for
  // the next case.
  void TearDown() override {
    CloseStores();
    OptionsHooks() = OptionsBindings{};
    ResetStoredOptions();
    ::unsetenv("VORELPLAYER_TRACE");
    vp::ReloadTraceSetting();
    // With an error code passed in, a failed clean-up does not throw and so does not fail the
    // case.
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // A new start with "lcglobal.jss" holding the text (nothing when empty).
  void Start(const std::string& localStore) {
    // Nothing is deleted from disk here: an empty text leaves an earlier "lcglobal.jss" of the
    // same home in place, and the store then loads that. A case that wants an empty store after a
    // save must remove the file first.
    CloseStores();
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // whole text is on disk before the store loads it below.
    if (!localStore.empty()) std::ofstream(local / "lcglobal.jss", std::ios::binary) << localStore;
    RoamingGlobalSettings = new ZeJsonSetting(L"mutex_rmglobal_jss");
    RoamingGlobalSettings->Load(vp::PathToWide(roaming / "rmglobal.jss"));
    GlobalSettings = new ZeJsonSetting(L"mutex_lcglobal_jss");
    GlobalSettings->Load(vp::PathToWide(local / "lcglobal.jss"));
    ResetStoredOptions();
    // Every start replaces all hooks, so a case that changes one must do so after calling Start.
    // The values behind the hooks, such as env and the three ppl variables, are not reset and
    // carry over from one Start to the next.
    OptionsHooks() = OptionsBindings{};
    OptionsHooks().environment = &env;
    OptionsHooks().pplOn = &pplOn;
    OptionsHooks().pplSize = &pplSize;
    OptionsHooks().pplAsk = &pplAsk;
    OptionsHooks().onPositionMemoryOn = [this] { ++positionMemoryStarts; };
    OptionsHooks().onUseMPE = [this](int useMPE) { useMPESeen.push_back(useMPE); };
  }

  // Deleting a null pointer does nothing, so this may run before the first start and several times
  // in a row. Setting both pointers to null afterwards is what prevents a second delete.
  void CloseStores() {
    delete GlobalSettings;
    delete RoamingGlobalSettings;
    GlobalSettings = RoamingGlobalSettings = nullptr;
  }

  // The local settings container as a later process reads it from its file.
  std::optional<vp::LocalSettings::Value> StoredLocal(const std::wstring& key) {
    // A separate object built on the file sees only what has reached the disk, not what the
    // running container merely holds in memory.
    vp::LocalSettings fresh(local / "LocalSettings.json");
    return fresh.Lookup(key);
  }

  // "lcglobal.jss" as it is on disk, parsed.
  Json::Value SavedStore() {
    // The text goes through a separate store object, so the global stores stay untouched. The
    // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    ZeJsonSetting s;
    EXPECT_TRUE(s.LoadFromText(ReadFile(local / "lcglobal.jss")));
    return s.root;
  }

  fs::path home, local, roaming;
  AppEnvironmentValues env;  // a desktop unless a case says otherwise
  // These stand in for the variables that another component owns; the options code reaches them
  // only through the hooks. The value -1 differs from the defaults 0, 100 and 1, so a missed load
  // is visible.
  Int pplOn{-1}, pplSize{-1}, pplAsk{-1};
  // Start does not reset this counter or the list below, so both add up over all starts within one
  // case.
  int positionMemoryStarts = 0;
  std::vector<int> useMPESeen;
};

struct IntDefault {
  const char* key;
  const Int* variable;
  int expected;
};

// The five load and apply calls together must reach every variable in the table. A new integer
// option with a default belongs in the table as well, or its default goes unchecked.
TEST_F(PageOptions, EmptyStoreGivesEveryDefault) {
  // Every variable is spoilt first, so a key that no load reads shows up.
  const IntDefault table[] = {
      {"uiMinSysBar", &g_options.uiMinSysBar, 0}, {"uiPLAutoPlay", &g_options.uiPLAutoPlay, 0},
      {"pplOn", &pplOn, 0}, {"pplSize", &pplSize, 100}, {"pplAsk", &pplAsk, 1},
      {"sbtAnmId", &g_options.sbtAnmId, 2}, {"sbtSdFFF", &g_options.sbtSdFFF, 1},
      {"sbtNoSub", &g_options.sbtNoSub, 0}, {"afse0", &g_options.afse0, 0}, {"afse1", &g_options.afse1, 201},
      {"afse2", &g_options.afse2, 101}, {"ctrlMouseHoverPlaylist", &g_options.ctrlMouseHoverPlaylist, 1},
      {"ctrlMouseHoverPanel", &g_options.ctrlMouseHoverPanel, 1},
      {"ctrlOpenMenuAuto", &g_options.ctrlOpenMenuAuto, 0},
      {"ctrlAutoLandscape", &g_options.ctrlAutoLandscape, 1}, {"ctrlLongPress", &g_options.ctrlLongPress, 1},
      {"ctrlVolStepMouse", &g_options.ctrlVolStepMouse, 5}, {"ctrlVolStepKbd", &g_options.ctrlVolStepKbd, 5},
      {"scovOn", &g_options.scovOn, 0}, {"rmbAeOnOff", &g_options.rmbAeOnOff, 0},
      {"useMPE", &g_options.useMPE, 0}, {"uiHideTbSt", &g_options.uiHideTbSt, 0},
      {"scovHA", &g_options.scovHA, 2}, {"scovVA", &g_options.scovVA, 0},
      {"scoviTime", &g_options.scoviTime, 1}, {"scoviMdTime", &g_options.scoviMdTime, 0},
      {"scoviMdProgress", &g_options.scoviMdProgress, 0},
      {"SbtSize", &g_options.SbtSize, 7}, {"SbtPos", &g_options.SbtPos, 5}, {"SbtAnime", &g_options.SbtAnime, 1},
      {"softVideoDecode", &g_options.softVideoDecode, 0}, {"softAudioDecode", &g_options.softAudioDecode, 0},
      {"forceSystemPlayer", &g_options.forceSystemPlayer, 0}, {"cdcMP4nosys", &g_options.cdcMP4nosys, 0},
      {"cdcAVInosys", &g_options.cdcAVInosys, 0}, {"cdcAllowDropFrame", &g_options.cdcAllowDropFrame, 0},
      {"cdcForceDropFrame", &g_options.cdcForceDropFrame, 0}, {"PnlAutoHide", &g_options.PnlAutoHide, 0},
      {"miscOpenOnStart", &g_options.miscOpenOnStart, 0}, {"miscMainPnlMode", &g_options.miscMainPnlMode, 0},
      {"uiNoFitSize", &g_options.uiNoFitSize, 0}, {"uiOnlyAdjH", &g_options.uiOnlyAdjH, 0},
      {"uiHideTtb", &g_options.uiHideTtb, 1}, {"PnlAlwaysHideBtn", &g_options.PnlAlwaysHideBtn, 0},
      {"PnlBkAlwalys", &g_options.PnlBkAlwalys, 0}, {"playKeepSpeed", &g_options.playKeepSpeed, 0},
      {"PnlBkSolid", &g_options.PnlBkSolid, 0}, {"miscBgContPlay", &g_options.miscBgContPlay, 0},
      {"DisablePLAutoSL", &g_options.DisablePLAutoSL, 0}, {"autoShowHistory", &g_options.autoShowHistory, 1},
      {"flagHinted", &g_options.flagHinted, 0}, {"ctrlTopHfShowPnl", &g_options.ctrlTopHfShowPnl, 0},
      {"ctrlTouchSound", &g_options.ctrlTouchSound, 1}, {"ctrlScaleMove", &g_options.ctrlScaleMove, 0},
      {"ctrlScaleHD", &g_options.ctrlScaleHD, 0}, {"ctrlLeftScrUpDnBright", &g_options.ctrlLeftScrUpDnBright, 0},
      {"ctrlBotHfPause", &g_options.ctrlBotHfPause, 0}, {"ctrlBigPlayBtn", &g_options.ctrlBigPlayBtn, 0},
      {"ctrlDblTapCmd", &g_options.ctrlDblTapCmd, 0}, {"ctrlPreviewAnim", &g_options.ctrlPreviewAnim, 1},
      {"ctrlBackKey", &g_options.ctrlBackKey, 0}, {"ctrlAutoRotOrt", &g_options.ctrlAutoRotOrt, 0},
      {"SldSwipeSpeed", &g_options.SldSwipeSpeed, 100}, {"SldKbdLR", &g_options.SldKbdLR, 10},
      {"SldLongPress", &g_options.SldLongPress, 700}, {"ctrlSeekPreview", &g_options.ctrlSeekPreview, 1},
      {"UseArtFont", &g_options.UseArtFont, 1}, {"sbtShowAFPnl", &g_options.sbtShowAFPnl, 1},
      {"sbtDefFont", &g_options.sbtDefFont, 2}, {"sbtCodePage", &g_options.sbtCodePage, 0},
      {"HideInst", &g_options.HideInst, 0}, {"uiMultiWin", &g_options.uiMultiWin, 0},
      {"uiThnTile", &g_options.uiThnTile, 0},
      {"EQBandCount", &EqvOptions.EQBandCount, 16}, {"disableEQV", &EqvOptions.disableEQV, 0},
      {"eqvParticle", &EqvOptions.eqvParticle, 1}, {"eqvHintMsg", &EqvOptions.eqvHintMsg, 1},
      {"eqvEngineId", &EqvOptions.eqvEngineId, 1}, {"eqvBsColSP", &EqvOptions.eqvBsColSP, 75},
      {"eqvRbStpM", &EqvOptions.eqvRbStpM, 50}, {"eqvRbSpdM", &EqvOptions.eqvRbSpdM, 20},
      {"eqvPfOn", &EqvOptions.eqvPfOn, 1}, {"eqvPfSrc", &EqvOptions.eqvPfSrc, 0},
      {"eqvPfFreq", &EqvOptions.eqvPfFreq, 100}, {"eqvTfOn", &EqvOptions.eqvTfOn, 1},
      {"eqvTfCol", &EqvOptions.eqvTfCol, 0}, {"eqvTfMode", &EqvOptions.eqvTfMode, 0},
      {"eqvWavCld", &EqvOptions.eqvWavCld, 2}, {"eqvWavY", &EqvOptions.eqvWavY, 0},
      {"eqvTouchFwMode", &EqvOptions.eqvTouchFwMode, 1},
  };
  // The table points to const only for reading; the atomics themselves are not const, so casting
  // that away and writing to them is well defined.
  for (const auto& c : table) const_cast<Int*>(c.variable)->store(-7777);
  // These four get values that differ from the expected ones, for the same reason as the spoilt
  // integers: aeOn must go from true to false, and fireworksOn from -1 to 1.
  g_options.aeOn = true;
  g_options.aeSYS = false;
  EqvFeed.fireworksOn = -1;
  vp::TouchSoundFlag = 0;

  LoadGlobalSettings();
  LoadEqvSettings();
  LoadScreenOverlaySettings();
  const FirstApplyResult first = ApplyFirstVisualiserOptions();
  const MediaOptionCopies copies = ReadApplySettingsOptions();

  for (const auto& c : table) EXPECT_EQ(c.variable->load(), c.expected) << c.key;
  EXPECT_FALSE(g_options.aeOn);
  EXPECT_TRUE(g_options.aeSYS);
  EXPECT_EQ(EqvCustomText.Get(), L"I \U0001F496 VOREL PLAYER");
  EXPECT_EQ(ScreenOverlayText.Get(), L"{LocalTime}");
  EXPECT_TRUE(first.ran);
  EXPECT_TRUE(first.eqvEnabled);
  EXPECT_FALSE(first.crashMarkerCleared);
  EXPECT_EQ(EqvFeed.fireworksOn.load(), 1);
  EXPECT_EQ(vp::TouchSoundFlag, 1);
  EXPECT_FALSE(copies.cdcAllowDropFrame || copies.cdcForceDropFrame || copies.forceSystemPlayer);
  EXPECT_TRUE(copies.sbtSdFFF && copies.useArtFont);
  // With pplOn at 0 the position memory hook must stay silent, whereas the useMPE hook is called
  // exactly once even though its value is the default 0.
  EXPECT_EQ(positionMemoryStarts, 0);
  EXPECT_EQ(useMPESeen, std::vector<int>{0});
}

// The comparison is byte for byte, so key order, number format and line ends count as well as
// values. Any change to what a plain run saves makes it necessary to update the golden file.
TEST_F(PageOptions, EmptyStoreSavesTheGoldenFile) {
  LoadGlobalSettings();
  // LoadEqvSettings is deliberately not called before this, so the first apply runs while the
  // visualiser's own options are still unloaded. That is the state the golden file records.
  ApplyFirstVisualiserOptions();
  ReadApplySettingsOptions();
  EXPECT_TRUE(SaveOptionStores().empty());
  const std::string golden = ReadFile(fs::path(VP_SOURCE_DIR) / "tests/shell/golden/lcglobal.jss");
  // ReadFile returns an empty string for a missing file, so without this check a missing golden
  // file and a missing saved file would compare as equal.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFile(local / "lcglobal.jss"), golden);
  // Nothing loaded only by the visualiser or the screen overlay, and no text of theirs.
  const Json::Value saved = SavedStore();
  // Being read does not make an option part of the save: SbtSize and uiHideTtb were taken by
  // ReadApplySettingsOptions above and still must not appear. aeOn is absent because rmbAeOnOff is
  // 0.
  for (const char* key : {"eqvPfOn", "EQBandCount", "eqvWavCld", "eqvTouchFwMode", "eqvEngineId", "scovHA",
                          "scoviTime", "rmbAeOnOff", "uiHideTbSt", "aeOn", "SbtSize", "uiHideTtb"})
    EXPECT_FALSE(saved.isMember(key)) << key;
  EXPECT_FALSE(StoredLocal(L"eqvTfCustomText").has_value());
  EXPECT_FALSE(StoredLocal(L"scovText").has_value());

  // Once loaded, the visualiser and overlay options and their texts are saved too.
  LoadEqvSettings();
  LoadScreenOverlaySettings();
  // 24 is not the default 16, so finding it in the file proves that the save took the variable's
  // current value.
  EqvOptions.EQBandCount = 24;
  ScreenOverlayText.Set(L"{MediaTime}");
  EXPECT_TRUE(SaveOptionStores().empty());
  const Json::Value after = SavedStore();
  EXPECT_EQ(after["EQBandCount"].asInt(), 24);
  EXPECT_EQ(after["eqvTouchFwMode"].asInt(), 1);
  EXPECT_EQ(after["scovHA"].asInt(), 2);
  EXPECT_EQ(after["scoviMdProgress"].asInt(), 0);
  // eqvEngineId stays out of the file even after the visualiser options are loaded, unlike the
  // keys checked before it.
  EXPECT_FALSE(after.isMember("eqvEngineId"));
  EXPECT_EQ(std::get<std::wstring>(StoredLocal(L"eqvTfCustomText").value()), L"I \U0001F496 VOREL PLAYER");
  EXPECT_EQ(std::get<std::wstring>(StoredLocal(L"scovText").value()), L"{MediaTime}");
}

TEST_F(PageOptions, StoredValuesOfOtherKeysAndUnloadedOptionsSurviveASave) {
  // Keys this run never loads keep their stored values: those of other owners,
  // the visualiser's own (not loaded), and the hint switch that is always written.
  Start(R"({"MediaLibMode":3,"eqvPfFreq":250,"eqvHintMsg":0,"scovVA":1,"trkOfsRange":7.5,"uiHideTbSt":1})");
  // Only the global options are loaded, so the variable for eqvPfFreq never receives the stored
  // 250. If the save wrote unloaded variables too, it would replace 250 with the variable's start
  // value.
  LoadGlobalSettings();
  EXPECT_EQ(EqvOptions.eqvHintMsg.load(), 0);
  EXPECT_EQ(g_options.uiHideTbSt.load(), 1);
  ASSERT_TRUE(SaveOptionStores().empty());
  const Json::Value saved = SavedStore();
  EXPECT_EQ(saved["MediaLibMode"].asInt(), 3);
  EXPECT_EQ(saved["eqvPfFreq"].asInt(), 250);
  EXPECT_EQ(saved["eqvHintMsg"].asInt(), 0);
  EXPECT_EQ(saved["scovVA"].asInt(), 1);
  EXPECT_DOUBLE_EQ(saved["trkOfsRange"].asDouble(), 7.5);
  EXPECT_EQ(saved["uiHideTbSt"].asInt(), 1);
}

// The accepted range is 0 to 10 with both ends included. A number outside it moves to the nearest
// end, so 25 becomes 10 and -3 becomes 0, while a value that is not a number gives the default 5.
TEST_F(PageOptions, VolumeStepsAreClampedAndWrittenBackClamped) {
  struct Case {
    std::string stored;
    int used;
  };
  const Case cases[] = {{"25", 10}, {"-3", 0}, {"10", 10}, {"11", 10}, {"0", 0}, {"7", 7}, {"\"x\"", 5}};
  for (const auto& c : cases) {
    // The stored text is pasted in as raw JSON, which is why the string case carries its own
    // quotes.
    Start("{\"ctrlVolStepKbd\":" + c.stored + ",\"ctrlVolStepMouse\":" + c.stored + "}");
    LoadGlobalSettings();
    EXPECT_EQ(g_options.ctrlVolStepKbd.load(), c.used) << c.stored;
    EXPECT_EQ(g_options.ctrlVolStepMouse.load(), c.used) << c.stored;
    ASSERT_TRUE(SaveOptionStores().empty());
    // The save replaces the stored number with the one in use: after a start with 25 the file
    // holds 10, and after the string it holds 5.
    EXPECT_EQ(SavedStore()["ctrlVolStepKbd"].asInt(), c.used) << c.stored;
    EXPECT_EQ(SavedStore()["ctrlVolStepMouse"].asInt(), c.used) << c.stored;
  }
}

// The rules differ by option. SbtSize is raised to at least 1, SbtPos keeps even a negative
// number, and sbtCodePage falls back to 0 outside 0 to 14, so 15 gives 0 and not 14. The
// flagHinted value 2147483649 exceeds the largest 32-bit signed number; its bits 0x80000001 are
// kept and read as -2147483647.
TEST_F(PageOptions, ReadRulesOfTheAppliedOptions) {
  struct Case {
    std::string store;
    const Int* variable;
    int expected;
  };
  const Case cases[] = {
      {R"({"SbtSize":0})", &g_options.SbtSize, 1},
      {R"({"SbtSize":-5})", &g_options.SbtSize, 1},
      {R"({"SbtSize":1})", &g_options.SbtSize, 1},
      {R"({"SbtSize":12})", &g_options.SbtSize, 12},
      {R"({"SbtSize":"big"})", &g_options.SbtSize, 7},
      {R"({"SbtPos":-4})", &g_options.SbtPos, -4},
      {R"({"sbtCodePage":14})", &g_options.sbtCodePage, 14},
      {R"({"sbtCodePage":15})", &g_options.sbtCodePage, 0},
      {R"({"sbtCodePage":-1})", &g_options.sbtCodePage, 0},
      // A bit set written unsigned keeps its top bit.
      {R"({"flagHinted":2147483649})", &g_options.flagHinted, static_cast<std::int32_t>(0x80000001u)},
      {R"({"flagHinted":6})", &g_options.flagHinted, 6},
      {R"({"PnlBkAlwalys":1})", &g_options.PnlBkAlwalys, 1},
  };
  for (const auto& c : cases) {
    Start(c.store);
    ReadApplySettingsOptions();
    EXPECT_EQ(c.variable->load(), c.expected) << c.store;
  }
  // The touch-sound switch and the media copies follow the options.
  Start(R"({"ctrlTouchSound":0,"cdcForceDropFrame":1,"UseArtFont":0,"forceSystemPlayer":1})");
  // The flag is set to the opposite of the expected value, so the check below passes only if the
  // call really writes it.
  vp::TouchSoundFlag = 1;
  const MediaOptionCopies copies = ReadApplySettingsOptions();
  EXPECT_EQ(vp::TouchSoundFlag, 0);
  EXPECT_TRUE(copies.cdcForceDropFrame);
  EXPECT_FALSE(copies.cdcAllowDropFrame);
  EXPECT_TRUE(copies.forceSystemPlayer);
  EXPECT_FALSE(copies.useArtFont);
  // 256 has a zero low byte, so cutting the option down to eight bits would turn the sound off.
  // Any nonzero number has to count as on.
  Start(R"({"ctrlTouchSound":256})");
  ReadApplySettingsOptions();
  EXPECT_EQ(vp::TouchSoundFlag, 1);
}

// The expected offsets grow by one for every full 25 units of font size, starting at 1: 24.9 gives
// 1, 25 gives 2, 74.9 gives 3 and 75 gives 4. Zero and negative sizes stay at 1.
TEST_F(PageOptions, SubtitleLayoutAndShadowOffsets) {
  struct Shadow {
    float fontSize;
    int k;
  };
  for (const Shadow& c : {Shadow{20, 1}, Shadow{50, 3}, Shadow{24.9f, 1}, Shadow{25, 2}, Shadow{74.9f, 3},
                          Shadow{75, 4}, Shadow{0, 1}, Shadow{-60, 1}})
    EXPECT_EQ(SubtitleShadowOffset(c.fontSize), c.k) << c.fontSize;

  struct Layout {
    float w, h;
    int pos, size;
    float bottom, font;
    int k;
  };
  // The font is size percent of the smaller side, and the bottom margin is pos percent of the
  // height plus 2. For 1000 by 500 with pos 5 and size 10 that is 500 * 10 / 100 = 50 and 500 * 5
  // / 100 + 2 = 27. In the window without a size the font comes out as if the smaller side were 1,
  // giving 0.07, while the margin is just 2.
  const Layout cases[] = {
      {1000, 500, 5, 10, 27, 50, 3},     // the smaller side is the height
      {400, 800, 10, 5, 82, 20, 1},      // ... or the width
      {1280, 720, 0, 0, 2, 7.2f, 1},     // a size below 1 counts as 1
      {0, 0, 5, 7, 2, 0.07f, 1},         // a window without a size
  };
  for (const auto& c : cases) {
    const SubtitleLayout l = ComputeSubtitleLayout(c.w, c.h, c.pos, c.size);
    EXPECT_FLOAT_EQ(l.marginLeft, 2);
    EXPECT_FLOAT_EQ(l.marginTop, 2);
    EXPECT_FLOAT_EQ(l.marginRight, 2);
    EXPECT_FLOAT_EQ(l.marginBottom, c.bottom) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(l.fontSize, c.font) << c.w << "x" << c.h;
    EXPECT_EQ(l.shadowOffset, c.k) << c.w << "x" << c.h;
  }

  // The record exists only once the main page made it; then it follows the options.
  Start(R"({"SbtAnime":0,"SbtPos":9,"SbtSize":0})");
  ReadApplySettingsOptions();
  // Storing before the record exists must be harmless and must not create it, which the next line
  // confirms.
  StoreSubtitleLayoutOptions();
  EXPECT_EQ(CurrentSubtitleLayoutRecord(), nullptr);
  SubtitleLayoutRecord* r = MakeSubtitleLayoutRecord();
  ASSERT_EQ(CurrentSubtitleLayoutRecord(), r);
  // A new record starts at 32 whatever the options say; only the next store call copies them in.
  EXPECT_EQ(r->size.load(), 32);
  StoreSubtitleLayoutOptions();
  EXPECT_EQ(r->animation.load(), 0);
  EXPECT_EQ(r->position.load(), 9);
  // The stored 0 was already raised to 1 when the option was read, so the record never sees the 0.
  EXPECT_EQ(r->size.load(), 1);
}

// rmbAeOnOff decides both directions: when it is 0, aeOn is neither read from the store nor
// written to it. When it is 1, a stored number or a bool is accepted, and the save writes a bool.
TEST_F(PageOptions, AudioEffectSwitchIsRememberedOnlyWhenAsked) {
  struct Case {
    std::string store;
    bool aeOnAtStart;
    const char* savedAeOn;  // as JSON after the effects were switched the other way; "" for absent
  };
  const Case cases[] = {
      {R"({"rmbAeOnOff":0,"aeOn":1})", false, "1"},  // ignored and left as it was stored
      {R"({"rmbAeOnOff":0})", false, ""},
      {R"({"rmbAeOnOff":1,"aeOn":1})", true, "false"},
      {R"({"rmbAeOnOff":1,"aeOn":true})", true, "false"},
      {R"({"rmbAeOnOff":1})", false, "true"},
  };
  for (const auto& c : cases) {
    Start(c.store);
    LoadGlobalSettings();
    EXPECT_EQ(g_options.aeOn.load(), c.aeOnAtStart) << c.store;
    // The switch is moved away from its loaded value, so an unwanted or a forgotten write shows up
    // in the saved file.
    g_options.aeOn = !c.aeOnAtStart;  // the effect panel's master switch
    ASSERT_TRUE(SaveOptionStores().empty());
    const Json::Value saved = SavedStore();
    if (*c.savedAeOn == 0) {
      EXPECT_FALSE(saved.isMember("aeOn")) << c.store;
    } else {
      // Comparing the written text tells the untouched number 1 apart from the bool true.
      // FastWriter ends its output with a line break, hence the one added to the expected text.
      Json::FastWriter w;
      EXPECT_EQ(w.write(saved["aeOn"]), std::string(c.savedAeOn) + "\n") << c.store;
    }
    EXPECT_TRUE(saved["aeSYS"].isBool());
  }
  Start(R"({"aeSYS":0})");
  LoadGlobalSettings();
  EXPECT_FALSE(g_options.aeSYS);
  ASSERT_TRUE(SaveOptionStores().empty());
  // Json::Value equality also compares types, so a number 0 left over from the store would not
  // pass.
  EXPECT_EQ(SavedStore()["aeSYS"], Json::Value(false));
}

// Each default follows one property. The phone flag gives uiHideTtb 0 and ctrlBackKey 1, the
// console flag gives 20 bands and engine 0, and touch gives ctrlScaleMove 1 and a long press of
// 500 in place of 700.
TEST_F(PageOptions, DeviceDependentDefaults) {
  struct Case {
    const char* device;
    bool phone, console, touch;
    int bands, engine, hideTtb, backKey, scaleMove, longPress;
  };
  const Case cases[] = {
      {"desktop", false, false, false, 16, 1, 1, 0, 0, 700},
      {"touch desktop", false, false, true, 16, 1, 1, 0, 1, 500},
      {"phone", true, false, true, 16, 1, 0, 1, 1, 500},
      {"console", false, true, false, 20, 0, 1, 0, 0, 700},
  };
  for (const auto& c : cases) {
    // The store's own engine choice counts everywhere but on a console.
    Start(R"({"eqvEngineId":1})");
    // All three device values are set for each row, since Start leaves env as the previous row had
    // it. They have to be in place before the calls below, which choose the defaults from them.
    env.IsMobile = c.phone;
    env.IsXbox = c.console;
    TouchFirstDevice = c.touch;
    LoadEqvSettings();
    ApplyFirstVisualiserOptions();
    ReadApplySettingsOptions();
    EXPECT_EQ(EqvOptions.EQBandCount.load(), c.bands) << c.device;
    EXPECT_EQ(EqvOptions.eqvEngineId.load(), c.engine) << c.device;
    EXPECT_EQ(g_options.uiHideTtb.load(), c.hideTtb) << c.device;
    EXPECT_EQ(g_options.ctrlBackKey.load(), c.backKey) << c.device;
    EXPECT_EQ(g_options.ctrlScaleMove.load(), c.scaleMove) << c.device;
    EXPECT_EQ(g_options.SldLongPress.load(), c.longPress) << c.device;
  }
  // A stored band count wins on a console too; a stored engine does not.
  Start(R"({"EQBandCount":12,"eqvEngineId":1})");
  env.IsXbox = true;
  LoadEqvSettings();
  ApplyFirstVisualiserOptions();
  EXPECT_EQ(EqvOptions.EQBandCount.load(), 12);
  EXPECT_EQ(EqvOptions.eqvEngineId.load(), 0);
}

TEST_F(PageOptions, VisualiserOptionsLoadOnceAndTakeTheStoreOnlyAtTheFirstApply) {
  Start(R"({"eqvPfFreq":250,"disableEQV":1,"eqvParticle":0,"eqvEngineId":0})");
  LoadEqvSettings();
  EXPECT_EQ(EqvOptions.eqvPfFreq.load(), 250);
  EqvOptions.eqvPfFreq = 60;  // the options panel
  // A repeated load within one start must do nothing. If it read the store again, the 60 chosen in
  // the panel would return to 250.
  LoadEqvSettings();
  EXPECT_EQ(EqvOptions.eqvPfFreq.load(), 60);

  const FirstApplyResult first = ApplyFirstVisualiserOptions();
  EXPECT_TRUE(first.ran);
  // eqvEnabled is the reverse of disableEQV, which is stored as 1 here.
  EXPECT_FALSE(first.eqvEnabled);
  EXPECT_EQ(EqvOptions.eqvParticle.load(), 0);
  EXPECT_EQ(EqvOptions.eqvEngineId.load(), 0);
  EXPECT_EQ(EqvFeed.fireworksOn.load(), 0);
  EqvOptions.eqvParticle = 1;  // the visualiser panel
  // A second apply reports that it did not run and leaves the options alone; reading the store
  // again would undo the panel's 1 with the stored 0.
  EXPECT_FALSE(ApplyFirstVisualiserOptions().ran);
  EXPECT_EQ(EqvOptions.eqvParticle.load(), 1);
}

// Both conditions are needed before anything happens: the marker must be exactly 101 and the
// fireworks must be on. Then eqvParticle and both copies of the marker go to 0. With 100, or with
// the fireworks off, all values stay.
TEST_F(PageOptions, CrashMarkerSwitchesTheFireworksOff) {
  struct Case {
    int marker, particle;
    bool cleared;
    int particleAfter, storedMarkerAfter;
  };
  const Case cases[] = {
      {101, 1, true, 0, 0},     // the last run ended while rendering
      {101, 0, false, 0, 101},  // fireworks already off: the marker is left to the player
      {0, 1, false, 1, 0},
      {100, 1, false, 1, 100},
  };
  for (const auto& c : cases) {
    Start("{\"eqvParticle\":" + std::to_string(c.particle) + "}");
    // The marker lives in two places, the local settings and CrashMarkerValue. Both are set for
    // each row, as no page runs here to copy one into the other.
    SetLocalSettingInt(L"CloseErrDX", c.marker);
    CrashMarkerValue = c.marker;  // what the page read at construction
    const FirstApplyResult r = ApplyFirstVisualiserOptions();
    const std::string what = std::to_string(c.marker) + "/" + std::to_string(c.particle);
    EXPECT_EQ(r.crashMarkerCleared, c.cleared) << what;
    EXPECT_EQ(EqvOptions.eqvParticle.load(), c.particleAfter) << what;
    EXPECT_EQ(EqvFeed.fireworksOn.load(), c.particleAfter) << what;
    EXPECT_EQ(std::get<std::int32_t>(StoredLocal(L"CloseErrDX").value()), c.storedMarkerAfter) << what;
    EXPECT_EQ(CrashMarkerValue, c.cleared ? 0 : c.marker) << what;
    ASSERT_TRUE(SaveOptionStores().empty());
    // The switch-off has to reach the store, or the next start would read eqvParticle as 1 again.
    // In the first row the file goes from 1 to 0.
    EXPECT_EQ(SavedStore()["eqvParticle"].asInt(), c.particleAfter) << what;
  }
}

TEST_F(PageOptions, LocalSettingsOfAnotherTypeReadAsAbsent) {
  // A number and a bool are put where the loads expect texts. The loads must fall back to the
  // default texts without throwing and mention each key in the trace.
  SetLocalSettingInt(L"eqvTfCustomText", 7);
  SetLocalSettingBool(L"scovText", true);
  Start(R"({"scovOn":1})");
  EXPECT_NO_THROW(LoadGlobalSettings());  // loads the overlay options too
  EXPECT_NO_THROW(LoadEqvSettings());
  EXPECT_EQ(EqvCustomText.Get(), L"I \U0001F496 VOREL PLAYER");
  EXPECT_EQ(ScreenOverlayText.Get(), L"{LocalTime}");
  const std::string trace = ReadFile(home / "trace.log");
  EXPECT_NE(trace.find("\"eqvTfCustomText\""), std::string::npos) << trace;
  EXPECT_NE(trace.find("\"scovText\""), std::string::npos) << trace;
  // The next save puts texts of the right type in their place.
  ASSERT_TRUE(SaveOptionStores().empty());
  EXPECT_EQ(std::get<std::wstring>(StoredLocal(L"eqvTfCustomText").value()), L"I \U0001F496 VOREL PLAYER");
  EXPECT_EQ(std::get<std::wstring>(StoredLocal(L"scovText").value()), L"{LocalTime}");
  // A stored text of the right type is taken.
  SetLocalSettingString(L"eqvTfCustomText", L"hello");
  // This start resets the option variables but not the local settings, so the text set just above
  // is still there to be loaded.
  Start("");
  LoadEqvSettings();
  EXPECT_EQ(EqvCustomText.Get(), L"hello");
}

// SaveOptionStores returns the paths of the files it could not write, the roaming one before the
// local one. One failure must not stop the other saves, which the row with both failures and the
// check of the local file rely on.
TEST_F(PageOptions, FailedSavesNameTheirFiles) {
  const std::wstring localPath = vp::PathToWide(local / "lcglobal.jss");
  const std::wstring roamingPath = vp::PathToWide(roaming / "rmglobal.jss");
  const std::wstring filterPath = GetFileAgent()->LocalPath(L"lcsfset.jss");
  struct Case {
    const char* what;
    bool roamingFails, localFails, filterFails;
    std::vector<std::wstring> failed;
  };
  const Case cases[] = {
      {"none", false, false, false, {}},
      {"roaming", true, false, false, {roamingPath}},
      {"local", false, true, false, {localPath}},
      {"both", true, true, false, {roamingPath, localPath}},
      {"audio filters", false, false, true, {filterPath}},
  };
  for (const auto& c : cases) {
    // remove_all also clears a folder that an earlier row put in the file's place. It has to run
    // before Start, so that each row loads empty stores.
    fs::remove_all(local / "lcglobal.jss");
    fs::remove_all(roaming / "rmglobal.jss");
    Start("");
    // A folder in the file's place: the store's replace-by-rename cannot succeed.
    if (c.roamingFails) fs::create_directories(roaming / "rmglobal.jss");
    // The blocking folders are made after Start, so loading is undisturbed and only the save
    // fails.
    if (c.localFails) fs::create_directories(local / "lcglobal.jss");
    // Returning false reports a failed save of the audio filters, so that row needs no real file.
    // The hook is bound after Start because Start clears it.
    OptionsHooks().saveAudioFilterStore = [&c] { return !c.filterFails; };
    LoadGlobalSettings();
    g_options.sbtAnmId = 4;
    const std::vector<std::wstring> failed = SaveOptionStores();
    EXPECT_EQ(failed, c.failed) << c.what;
    EXPECT_EQ(g_options.sbtAnmId.load(), 4) << c.what;  // the variables keep their values
    if (!c.localFails) {
      EXPECT_EQ(SavedStore()["sbtAnmId"].asInt(), 4) << c.what;
    }
    if (!failed.empty()) {
      // The message is the localised text, a blank line, then one path per line. For two failures
      // that is the text, two line breaks, the first path, one line break and the second path.
      std::wstring expected = GetLocalizedString(L"msgSaveFailed") + L"\n\n" + failed[0];
      for (std::size_t i = 1; i < failed.size(); ++i) expected += L"\n" + failed[i];
      EXPECT_EQ(SaveFailedMessage(failed), expected) << c.what;
    }
  }
}

// A stored pplOn of 1 starts the position memory through its hook, while the three ppl values
// travel through the bound pointers in both directions: 40 is loaded, changed to 60 here and saved
// as 60.
TEST_F(PageOptions, PositionMemoryAndPlayerKindGoThroughTheHooks) {
  Start(R"({"pplOn":1,"pplSize":40,"pplAsk":0,"useMPE":1})");
  LoadGlobalSettings();
  EXPECT_EQ(positionMemoryStarts, 1);
  EXPECT_EQ(pplOn.load(), 1);
  EXPECT_EQ(pplSize.load(), 40);
  EXPECT_EQ(pplAsk.load(), 0);
  EXPECT_EQ(useMPESeen, std::vector<int>{1});
  pplSize = 60;
  ASSERT_TRUE(SaveOptionStores().empty());
  EXPECT_EQ(SavedStore()["pplSize"].asInt(), 60);
  EXPECT_EQ(SavedStore()["useMPE"].asInt(), 1);

  // Without the library's variables bound the stored values stay as they are.
  Start(R"({"pplOn":1,"pplSize":40})");
  // The pointers are cleared after Start, which would bind them again, and before the load that
  // would use them.
  OptionsHooks().pplOn = OptionsHooks().pplSize = OptionsHooks().pplAsk = nullptr;
  LoadGlobalSettings();
  // The count is 2 because the first start of this case already added one. The hook fires again
  // although pplOn has no variable, so the decision rests on the stored value.
  EXPECT_EQ(positionMemoryStarts, 2);
  ASSERT_TRUE(SaveOptionStores().empty());
  EXPECT_EQ(SavedStore()["pplSize"].asInt(), 40);
  // An unbound option is not written even with its default, so a key that was absent stays absent.
  EXPECT_FALSE(SavedStore().isMember("pplAsk"));
}

}  // namespace
