// The main page's saved state, its prompts and its window reactions, on a
// fake player, a recording dialog host and a virtual clock.
#include <cmath>
#include <fstream>
#include <sstream>

#include "controls/dialogs/small_prompts.h"
#include "media/audio/audio_effect_state.h"
#include "platform/core/text.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "platform/system/shell_records.h"
#include "platform/system/system.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "shell/page_state.h"
#include "page_test_util.h"
#include "platform/core/path_text.h"

namespace {

using namespace pagetest;
using Quenda::DirectXPage;
using vp::ui::Visibility;

// Positions and durations are counted in ticks of 100 ns, so 2.1 s is written as 21000000.
constexpr std::int64_t kSecond = 10000000;

vp::LocalSettings& Local() { return vp::ApplicationData::Current().LocalSettingsContainer(); }

// Reads in binary so that picture bytes come back unchanged. A file that cannot be opened gives an
// empty string, so callers check the size or compare the content.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture shared by the three suites below, which are aliases of it so that their tests are
// reported under separate names. It resets the page's static flags and the process-wide hooks and
// options, because these outlive the page object made for one test.
class StateTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // These flags are static and would still be set from an earlier test, which would silently
    // keep the prompt or the notice from showing.
    DirectXPage::RatePromptShownThisRun = false;
    DirectXPage::StartupNoticeShown = false;
    // The hook reads the member at each call, so a test can change the date halfway by assigning
    // day. It captures this, and TearDown must therefore replace it before the fixture is
    // destroyed.
    Quenda::PageDayOfMonth() = [this] { return day; };
    Quenda::g_options.HideInst = 1;
    // Run 1 is below the first run that brings the rating prompt, so tests about other things see
    // no stray prompt.
    SetRunCount(1);
  }
  void TearDown() override {
    PageTest::TearDown();
    Quenda::PageDayOfMonth() = [] { return 1; };
    vp::sys::SetSpawner(nullptr);
    Quenda::AppEnvironment.IsMobile = false;
  }
  // Sets the value in memory and the roaming "rc" entry together, so the page sees the same run
  // number whichever of them it reads.
  static void SetRunCount(int n) {
    g_AppRuntimeInfo.RoamingRunCount = n;
    ::RoamingGlobalSettings->SetInt("rc", n);
  }
  // A page that went through its first state load, with a playing file in its list.
  DirectXPage& LoadedPage() {
    auto& p = MakePage();
    p.LoadState();
    // Lets work that the load has queued finish, so the caller finds the page settled.
    Pump();
    return p;
  }
  void AddToList(DirectXPage& p, const fs::path& file) {
    p.Playlist()->AddFile(vp::MakeRef<vp::StorageFile>(file));
    p.Playlist()->FinishAdding(false);
  }
  // Without a prompt the pointer is null, and that counts as not visible.
  bool PromptVisible() const {
    return page->RatePrompt() && page->RatePrompt()->GetVisibility() == Visibility::Visible;
  }
  int day = 12;
};

// --- PageState ------------------------------------------------------------------------------------

using PageState = StateTest;

// A position is kept only above 2 s and with more than one second left; otherwise 0 is stored. For
// 599 s minus one tick of 600 s, one second and a tick remain, so it is kept. At 595.5 s of 596 s
// only half a second remains.
TEST_F(PageState, RememberedPositionFollowsTheRuleWithAndWithoutTheListsOwnSaving) {
  struct Case {
    const char* name;
    std::int64_t position, duration;
    int disableAutoSave;
    std::int64_t kept;
  } cases[] = {
      {"inside the last second", 595 * kSecond + kSecond / 2, 596 * kSecond, 0, 0},
      {"exactly 2 s", 2 * kSecond, 600 * kSecond, 0, 0},
      {"2.1 s", 21000000, 600 * kSecond, 0, 21000000},
      {"2.1 s with the list's saving off", 21000000, 600 * kSecond, 1, 21000000},
      {"one second and a tick before the end", 599 * kSecond - 1, 600 * kSecond, 0, 599 * kSecond - 1},
  };
  auto& p = LoadedPage();
  // The list needs an item, because its current index 0 is what "lastPLidx" is expected to
  // receive.
  AddToList(p, Copy("quad10.mp4", "a.mp4"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quenda::g_options.DisablePLAutoSL = c.disableAutoSave;
    ::GlobalSettings->SetInt("lastPLidx", -7);
    backend->position = c.position;
    backend->duration = c.duration;
    p.SavePlaybackState();
    EXPECT_EQ(Quenda::ReadLocalSettingInt64(L"lastPlayPos"), c.kept);
    // Checks the rule on its own as well, so a failure tells whether the calculation or the saving
    // went wrong.
    EXPECT_EQ(DirectXPage::PositionToRemember(c.position, c.duration), c.kept);
    // The list index is the list's own saving: kept only while it is on.
    EXPECT_EQ(::GlobalSettings->GetInt("lastPLidx", 99), c.disableAutoSave ? -7 : 0);
  }
  // The options are global, so the last row's value must not reach the next test.
  Quenda::g_options.DisablePLAutoSL = 0;
}

TEST_F(PageState, SaveWritesVolumeHintsMarkerAndStoresToDisk) {
  auto& p = LoadedPage();
  // A non-zero marker is planted so that the 0 found after the save proves it was written and not
  // merely absent.
  SetLocalSettingInt(L"CloseErrDX", 101);
  p.Elements().sldVolume->SetValue(40);
  Quenda::g_options.flagHinted = 5;
  p.SaveState();
  EXPECT_DOUBLE_EQ(Quenda::ReadLocalSettingDouble(L"volValue", -1), 40.0);
  EXPECT_EQ(Quenda::ReadLocalSettingInt(L"CloseErrDX"), 0);
  // A second object loads the file afresh, so the check cannot be satisfied by the value still
  // held in memory.
  ZeJsonSetting onDisk;
  ASSERT_TRUE(onDisk.Load(::GlobalSettings->Path()));
  EXPECT_EQ(onDisk.GetInt("flagHinted", 0), 5);
  EXPECT_TRUE(host->shown.empty()) << "a save that worked reports nothing";
}

TEST_F(PageState, PositionFileThatCannotBeWrittenIsReportedAndLeftAsItWas) {
  ::GlobalSettings->SetInt("pplOn", 1);
  auto& p = LoadedPage();
  Quenda::pplOn = 1;
  // The process-wide store keeps the file it was made with (perhaps another test's home).
  auto* store = Quenda::CreatePlaybackPositionStore();
  ASSERT_NE(store, nullptr);
  // Something that is no position file stands at its place: it cannot be read nor replaced.
  const fs::path keep = store->File() / "keep";
  // A folder that is not empty takes the place of the file, so neither opening it nor renaming
  // over it can work. The file inside shows whether a failed save destroyed what was there.
  fs::create_directories(store->File());
  std::ofstream(keep) << "mine";
  store->Load();
  // Gives the store a change that it has to write; the save below then runs into the folder.
  store->Update(L"/films/b.mp4", 30 * kSecond, 100 * kSecond);
  // Drops dialogs shown so far, so the count of one belongs to this save alone.
  host->shown.clear();
  p.SavePlaybackState();
  EXPECT_EQ(ReadAll(keep), "mine");
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_NE(DialogText(0).find(vp::PathToWide(store->File())), std::wstring::npos) << vp::WideToUtf8(DialogText(0));
  // The store keeps its path for the whole process, so the obstacle is removed and the store
  // loaded again for later tests.
  fs::remove_all(store->File());
  store->Load();
  Quenda::pplOn = 0;
  ::GlobalSettings->SetInt("pplOn", 0);
}

TEST_F(PageState, ResumeReopensAtTheSavedPositionOnlyAboveThreeSecondsWhileStreamSourceVideoPlays) {
  struct Case {
    const char* name;
    std::int64_t saved;
    bool streamVideo;
    bool reopens;
  } cases[] = {
      {"exactly 3 s", 30000000, true, false},
      {"a tick above 3 s", 30000001, true, true},
      {"platform-decoded video", 30000001, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& p = LoadedPage();
    AddToList(p, Copy("quad10.mp4", "a.mp4"));
    p.OpenMode = 0;
    p.StreamSource = std::make_shared<FFmpegMediaSource>(FFmpegOpenOptions{});
    p.StreamSource->videoDecodedByFFmpeg = c.streamVideo ? 1 : 0;
    backend->state = MediaPlaybackState::Playing;
    // Set after the first load, so the position is there for the second LoadState, which is the
    // one under test.
    SetLocalSettingInt64(L"lastPlayPos", c.saved);
    // The count is taken first because the earlier load may already have opened sources; one more
    // than this means a new opening.
    const std::size_t sources = backend->Sources();
    backend->calls.clear();
    p.LoadState();
    // When nothing is reopened the position stays 0, so the saved value cannot leak into a later
    // opening.
    EXPECT_EQ(p.ResumePosition, c.reopens ? c.saved : 0);
    if (c.reopens) {
      EXPECT_TRUE(OpenedSource(sources + 1)) << "the current item was not opened again";
    }
    const bool paused = std::find(backend->calls.begin(), backend->calls.end(), "pause") != backend->calls.end();
    // Pausing depends only on who decodes the video. At exactly 3 s the player is paused although
    // the item is not opened again.
    EXPECT_EQ(paused, c.streamVideo);
    p.StreamSource.reset();
    TearDownPage();
  }
}

// Runs 1 and 5 fall in the first five, 10 and 20 are multiples of ten, and 6, 9 and 21 are
// neither. In those other runs only the label is required to be hidden; the hints panel is left
// open.
TEST_F(PageState, UsageInstructionsShowInTheFirstFiveRunsAndEveryTenth) {
  // The fixture hides the instructions, so this test has to turn them on again.
  Quenda::g_options.HideInst = 0;
  for (int run : {1, 5, 6, 9, 10, 20, 21}) {
    SCOPED_TRACE(run);
    SetRunCount(run);
    auto& p = LoadedPage();
    auto* usage = p.Elements().grRoot->FindName(L"lbUsage");
    ASSERT_NE(usage, nullptr);
    // The text shows once: the hints panel carries it, and "lbUsage" only stands in for it
    // in the runs that show the instructions.
    const bool inHints = p.Hints() != nullptr;
    const bool inLabel = usage->GetVisibility() == Visibility::Visible;
    EXPECT_FALSE(inHints && inLabel) << "the usage text is shown twice";
    if (run <= 5 || run % 10 == 0) {
      EXPECT_TRUE(inHints || inLabel) << "the usage text is not shown";
    } else {
      EXPECT_FALSE(inLabel);
    }
    TearDownPage();
  }
}

// The counter holds the number of earlier starts on the same day. The first load finds another day
// stored and gives 0, two more on day 12 give 1 and 2, and day 13 begins again at 0.
TEST_F(PageState, DailyCountersCountStartsOfTheDayAndStartOverOnAnotherDay) {
  struct Step {
    int day, dayCount;
  } steps[] = {{12, 0}, {12, 1}, {12, 2}, {13, 0}, {13, 1}};
  // The stores stay open across tests: start from a home that never counted a day.
  ::GlobalSettings->SetInt("ltDay", -1);
  ::GlobalSettings->SetInt("rtDayShow", 1);
  for (const auto& s : steps) {
    day = s.day;
    LoadedPage();
    EXPECT_EQ(::GlobalSettings->GetInt("ltDay", -1), s.day);
    EXPECT_EQ(::GlobalSettings->GetInt("rtDayCount", -1), s.dayCount) << "day " << s.day;
    if (s.dayCount == 0) {
      // A new day also clears how often the prompt was shown. The 1 planted before the loop makes
      // that visible in the first step.
      EXPECT_EQ(::GlobalSettings->GetInt("rtDayShow", -1), 0);
    }
    TearDownPage();
  }
}

// Numbers are clamped to 0 to 100, and a value of another type falls back to 100. The player
// receives a hundredth of the slider: 40 becomes 0.4, and 1e300 ends at 1.0.
TEST_F(PageState, StoredVolumeBecomesASliderValueWithinRange) {
  struct Case {
    const char* name;
    vp::LocalSettings::Value stored;
    double slider;
  } cases[] = {
      {"40", 40.0, 40.0},
      {"-5", -5.0, 0.0},
      {"1e300", 1e300, 100.0},
      {"150", 150.0, 100.0},
      {"a text", std::wstring(L"loud"), 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Inserted before the page is made, since the stored volume is taken over during the load.
    Local().Insert(L"volValue", c.stored);
    auto& p = LoadedPage();
    EXPECT_DOUBLE_EQ(p.Elements().sldVolume->Value(), c.slider);
    EXPECT_GE(backend->volume, 0.0);
    EXPECT_LE(backend->volume, 1.0);
    EXPECT_DOUBLE_EQ(backend->volume, c.slider / 100.0);
    TearDownPage();
  }
}

TEST_F(PageState, VolumeSliderAbove100GivesFullPlayerVolumeAndAppliesTheLimiter) {
  auto& p = LoadedPage();
  // Cleared first so that the mask checked below must come from this volume change.
  GetXAudioEffectSettings().lastParameterMask = 0;
  p.OnVolumeOrBalanceChanged(p.Elements().sldVolume.get(), 150);
  EXPECT_DOUBLE_EQ(backend->volume, 1.0);
  // VolumeLevel keeps the full 150 while the player is capped at 1.0, so the part above 100 is not
  // lost and is left to the audio effect.
  EXPECT_FLOAT_EQ(Quenda::VolumeLevel, 150.0f);
  EXPECT_EQ(GetXAudioEffectSettings().lastParameterMask, 4);
  p.OnVolumeOrBalanceChanged(p.Elements().sldVolume.get(), 30);
  EXPECT_DOUBLE_EQ(backend->volume, 0.3);
  // Another sender changes nothing.
  p.OnVolumeOrBalanceChanged(p.Elements().sldSeek.get(), 80);
  // The handler looks at the sender: 80 from the seek slider must alter neither the player's
  // volume nor VolumeLevel.
  EXPECT_DOUBLE_EQ(backend->volume, 0.3);
  EXPECT_FLOAT_EQ(Quenda::VolumeLevel, 30.0f);
}

// The notice needs the first start of a day. Run 13 also brings the rating prompt, which takes
// precedence, so the third row shows no notice even though the day is new.
TEST_F(PageState, StartupTickShowsTheNoticeOnTheFirstStartOfTheDayUnlessTheRatingPromptShows) {
  struct Case {
    const char* name;
    bool sameDay;
    int run;
    bool shows;
  } cases[] = {
      {"first start of the day", false, 1, true},
      {"second start of the day", true, 1, false},
      {"first start of the day with the rating prompt", false, 13, false},
  };
  Quenda::g_options.HideInst = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are static and survive TearDownPage, so each row clears them itself.
    DirectXPage::StartupNoticeShown = false;
    DirectXPage::RatePromptShownThisRun = false;
    SetRunCount(c.run);
    ::GlobalSettings->SetInt("ltDay", c.sameDay ? day : day - 1);
    ::GlobalSettings->SetInt("rtDayCount", 0);
    auto& p = LoadedPage();
    EXPECT_TRUE(p.StartupTimerRunning());
    // The clock is virtual, so the second passes without waiting. Pump then runs the tick, and the
    // timer must have stopped after it.
    clock.Advance(std::chrono::milliseconds(1100));
    Pump();
    EXPECT_FALSE(p.StartupTimerRunning());
    EXPECT_EQ(p.Elements().tbNotice->GetVisibility() == Visibility::Visible, c.shows);
    TearDownPage();
  }
}

// --- PagePrompts ----------------------------------------------------------------------------------

using PagePrompts = StateTest;

// The rows fix the rule: run 3 asks, as do 13 and 23, while 49 asks only with a day count above 0.
// An earlier rating, in either store, or two showings on the same day prevent the prompt; one
// showing does not.
TEST_F(PagePrompts, RatingPromptComesByRunCountDayCountAndEarlierAnswers) {
  struct Case {
    int run, dayCount, rtd, rated, dayShow;
    bool shown;
  } cases[] = {
      {2, 1, 0, 0, 0, false},  {3, 0, 0, 0, 0, true},   {3, 1, 0, 0, 0, true},  {4, 1, 0, 0, 0, false},
      {11, 1, 0, 0, 0, false}, {13, 0, 0, 0, 0, true},  {13, 2, 0, 0, 0, true}, {23, 1, 0, 0, 0, true},
      {24, 2, 0, 0, 0, false}, {49, 1, 0, 0, 0, true},  {49, 0, 0, 0, 0, false}, {50, 1, 0, 0, 0, false},
      {13, 1, 1, 0, 0, false}, {13, 1, 0, 1, 0, false}, {13, 1, 0, 0, 2, false}, {13, 1, 0, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "run " << c.run << ", day count " << c.dayCount << ", rtd " << c.rtd
                                    << ", rated " << c.rated << ", shown today " << c.dayShow);
    // Without this reset only the first row that shows the prompt could pass, because it comes
    // once per process.
    DirectXPage::RatePromptShownThisRun = false;
    SetRunCount(c.run);
    // The load counts this start: one less stored for the same day, another day for 0.
    ::GlobalSettings->SetInt("ltDay", c.dayCount == 0 ? day - 1 : day);
    ::GlobalSettings->SetInt("rtDayCount", c.dayCount - 1);
    ::GlobalSettings->SetInt("rtDayShow", c.dayShow);
    ::GlobalSettings->SetInt("rtShow", 3);
    ::RoamingGlobalSettings->SetInt("rtd", c.rtd);
    SetLocalSettingInt(L"rated", c.rated);
    LoadedPage();
    EXPECT_EQ(PromptVisible(), c.shown);
    EXPECT_EQ(page->RatePromptOpen(), c.shown);
    // An opening adds one to the day's counter and to the overall one; a load without a prompt
    // leaves both alone.
    EXPECT_EQ(::GlobalSettings->GetInt("rtDayShow", -1), c.dayShow + (c.shown ? 1 : 0));
    EXPECT_EQ(::GlobalSettings->GetInt("rtShow", -1), c.shown ? 4 : 3);
    TearDownPage();
  }
}

// The load moves to a new day, clears the day's counter and opens the prompt, which makes 1. The
// direct ShowRatePrompt adds another although the prompt is already open, hence 2.
TEST_F(PagePrompts, EveryOpeningCountsAndTheSecondLoadOfTheProcessAsksNoMore) {
  SetRunCount(13);
  ::GlobalSettings->SetInt("ltDay", day - 1);
  auto& p = LoadedPage();
  ASSERT_TRUE(PromptVisible());
  p.ShowRatePrompt();
  EXPECT_EQ(::GlobalSettings->GetInt("rtDayShow", 0), 2);
  EXPECT_EQ(::GlobalSettings->GetInt("rtShow", 0), 2);
  TearDownPage();
  ::GlobalSettings->SetInt("ltDay", day - 1);
  // The stored day was moved back and the run count is still 13, so the conditions of the first
  // load hold again. Only the static flag, deliberately not reset here, keeps the prompt away.
  LoadedPage();
  EXPECT_EQ(page->RatePrompt(), nullptr) << "the prompt comes once a process";
}

// Result 2 means "not now" and resumes playing. Result 1 records the rating in the local and the
// roaming store and does not resume.
TEST_F(PagePrompts, AnswersResumeOrRateAndLaunchOnlyAGivenAddress) {
  struct Case {
    const char* name;
    const char* url;
    int result;
    bool plays, rated;
    std::vector<std::string> launched;
  } cases[] = {
      {"not now", "https://example.org/review", 2, true, false, {}},
      {"rate now", "https://example.org/review", 1, false, true, {"xdg-open", "https://example.org/review"}},
      {"rate now without an address", "", 1, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> launched;
    // Records the command line instead of starting a process. The function refers to a local
    // variable of this row, so the next row installs its own and TearDown removes the last.
    vp::sys::SetSpawner([&](const std::vector<std::string>& argv) {
      launched = argv;
      return S_OK;
    });
    (*::GlobalSettings)["miscRateUrl"] = c.url;
    ::RoamingGlobalSettings->SetInt("rtd", 0);
    SetLocalSettingInt(L"rated", 0);
    auto& p = LoadedPage();
    p.ShowRatePrompt();
    ASSERT_NE(p.RatePrompt(), nullptr);
    EXPECT_EQ(p.RatePrompt()->RateNowButton().GetVisibility() == Visibility::Visible, *c.url != 0);
    // Forgets calls made while loading, so a "play" found below was caused by the answer.
    backend->calls.clear();
    p.RatePrompt()->Result(c.result);
    EXPECT_FALSE(p.RatePromptOpen());
    EXPECT_EQ(std::count(backend->calls.begin(), backend->calls.end(), "play"), c.plays ? 1 : 0);
    EXPECT_EQ(launched, c.launched);
    EXPECT_EQ(Quenda::ReadLocalSettingInt(L"rated"), c.rated ? 1 : 0);
    // Loading the roaming file into a new object proves that the answer reached the disk without
    // waiting for the page to save its state.
    ZeJsonSetting roaming;
    ASSERT_TRUE(roaming.Load(::RoamingGlobalSettings->Path()));
    EXPECT_EQ(roaming.GetInt("rtd", 0), c.rated ? 1 : 0) << "\"rtd\" is saved at once";
    TearDownPage();
  }
}

TEST_F(PagePrompts, TileRecordMatchesTheGoldenTextAndThePictureIsWritten) {
  auto& p = LoadedPage();
  auto thumb = vp::MakeRef<vp::StorageItemThumbnail>();
  thumb->Width = 8, thumb->Height = 6, thumb->Stride = 40;  // rows padded past 32 bytes
  // 40 bytes a row times 6 rows, so the buffer covers the padding too. The encoder has to step by
  // Stride; stepping by the 32 bytes of visible pixels would drift from row to row.
  thumb->Pixels.assign(40 * 6, 0x80);
  p.UpdateLiveTile(thumb);
  const auto record = vp::sys::LiveTileRecord();
  ASSERT_TRUE(record.has_value());
  // Line ends at the end of the golden file are stripped below, because the record itself has
  // none.
  std::string golden = ReadAll(fs::path(VP_SOURCE_DIR) / "tests/shell/golden/live_tile.xml");
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(*record, golden);
  const fs::path picture = home / "local" / Quenda::kLiveTilePicture;
  const std::string jpeg = ReadAll(picture);
  // An ASSERT, because the bytes are indexed next and a missing picture would leave an empty
  // string.
  ASSERT_GE(jpeg.size(), 4u);
  // FF D8 opens a JPEG stream. The cast matters where char is signed: the byte would read as -1
  // and never equal 0xFF.
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  EXPECT_TRUE(host->shown.empty());
}

TEST_F(PagePrompts, TilePictureThatCannotBeWrittenLeavesTheTileAndIsReportedOnce) {
  auto& p = LoadedPage();
  // Sets an earlier tile so that "unchanged" can be told from "never written".
  ASSERT_TRUE(SUCCEEDED(vp::sys::UpdateLiveTile("<tile>earlier</tile>")));
  // A folder where the picture would go: the picture cannot replace it.
  fs::create_directories(home / "local" / Quenda::kLiveTilePicture / "x");
  auto thumb = vp::MakeRef<vp::StorageItemThumbnail>();
  thumb->Width = 4, thumb->Height = 4, thumb->Stride = 16;
  thumb->Pixels.assign(64, 0x20);
  p.UpdateLiveTile(thumb);
  // The second attempt fails the same way but must stay silent; otherwise a playing list could
  // bring a dialog with every new tile.
  p.UpdateLiveTile(thumb);
  EXPECT_EQ(vp::sys::LiveTileRecord().value_or(""), "<tile>earlier</tile>");
  EXPECT_EQ(host->shown.size(), 1u);
}

TEST_F(PagePrompts, ConsoleWithoutStorageAsksToTryAgainAndListsAgain) {
  auto& p = LoadedPage();
  int listings = 0;
  // Stands in for the real device listing and counts its calls, which shows whether "Try Again"
  // really looks again.
  p.ListRemovableStorage = [&] {
    ++listings;
    return std::vector<std::string>{};
  };
  p.CheckExternalStorage();
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), L"No external storage (USB device) found. Plug in and try again?");
  EXPECT_EQ(host->shown[0].commands, (std::vector<std::wstring>{L"Try Again", L"Cancel"}));
  // Answers go by position in the command list: 0 is "Try Again". Pump is needed because the new
  // attempt is not assumed to run inside the answer.
  host->Answer(0);
  Pump();
  EXPECT_EQ(listings, 2);
  ASSERT_EQ(host->shown.size(), 2u);
  host->Answer(1);
  Pump();
  // Cancel ends the loop: no third listing and no third dialog.
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(host->shown.size(), 2u);
}

TEST_F(PagePrompts, ConsoleWithStorageOffersMusicSearchUntilNeverAsk) {
  auto& p = LoadedPage();
  p.ListRemovableStorage = [] { return std::vector<std::string>{"/media/user/STICK"}; };
  p.CheckExternalStorage();
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), L"\U0001F386 DEZAV EDOVUDIR \U0001F386\n\nExternal storage found. Search for music?");
  EXPECT_EQ(host->shown[0].commands,
            (std::vector<std::wstring>{Quenda::GetLocalizedString(L"a_OK"), L"Not now", L"Never ask"}));
  host->Answer(1);
  p.CheckExternalStorage();
  ASSERT_EQ(host->shown.size(), 2u) << "not now asks again next time";
  host->Answer(2);
  // Only "Never ask" is remembered. The third check then finds storage again but shows nothing, so
  // the dialog count stays at 2.
  EXPECT_EQ(Quenda::ReadLocalSettingInt(L"XboxNoAskSRD"), 1);
  p.CheckExternalStorage();
  EXPECT_EQ(host->shown.size(), 2u);
}

// --- PageWindowEvents -----------------------------------------------------------------------------

using PageWindowEvents = StateTest;

TEST_F(PageWindowEvents, HiddenWhilePlayingPausesAndShownAsksOnceNeverResuming) {
  auto& p = LoadedPage();
  p.SetSceneInteractive(true);
  // With the scene interactive this creates the main renderer. Without it there would be no render
  // loop whose stopping could be checked below.
  p.UpdateRenderState();
  ASSERT_NE(p.Main(), nullptr);
  p.SetSceneInteractive(false);
  backend->state = MediaPlaybackState::Playing;
  backend->calls.clear();
  p.OnVisibilityChanged(false);
  EXPECT_EQ(std::count(backend->calls.begin(), backend->calls.end(), "pause"), 1);
  EXPECT_TRUE(p.PausedWhileHidden);
  EXPECT_TRUE(p.gate.renderingPaused);
  EXPECT_FALSE(p.Main()->IsRenderLoopRunning());
  // The test raises the paused state itself, so that the page sees the player stopped before it is
  // shown again.
  backend->RaiseState(MediaPlaybackState::Paused);
  p.OnVisibilityChanged(true);
  EXPECT_FALSE(p.gate.renderingPaused);
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), Quenda::GetLocalizedString(L"msgBgContPlay"));
  // Bit 2 marks the question as asked. It is checked in the live options and in the stored
  // setting, so the question is not repeated in a later run either.
  EXPECT_EQ(static_cast<std::uint32_t>(Quenda::g_options.flagHinted.load()) & 2u, 2u);
  EXPECT_EQ(::GlobalSettings->GetInt("flagHinted", 0) & 2, 2);
  host->Answer(1);
  EXPECT_FALSE(p.PausedWhileHidden);
  // Hidden and shown again: no second question, and never a resume.
  backend->RaiseState(MediaPlaybackState::Playing);
  p.OnVisibilityChanged(false);
  p.OnVisibilityChanged(true);
  EXPECT_EQ(host->shown.size(), 1u);
  // The calls were cleared before the first hiding, so this covers both returns to view: neither
  // may start playback by itself.
  EXPECT_EQ(std::count(backend->calls.begin(), backend->calls.end(), "play"), 0);
}

TEST_F(PageWindowEvents, BackgroundPlayAnswerYesKeepsPlayingFromThenOn) {
  auto& p = LoadedPage();
  backend->state = MediaPlaybackState::Playing;
  p.OnVisibilityChanged(false);
  backend->RaiseState(MediaPlaybackState::Paused);
  p.OnVisibilityChanged(true);
  ASSERT_EQ(host->shown.size(), 1u);
  host->Answer(0);
  // The answer takes effect at once in the live option and is also stored for the next start.
  EXPECT_EQ(Quenda::g_options.miscBgContPlay.load(), 1);
  EXPECT_EQ(::GlobalSettings->GetInt("miscBgContPlay", 0), 1);
  backend->RaiseState(MediaPlaybackState::Playing);
  backend->calls.clear();
  p.OnVisibilityChanged(false);
  p.OnWindowActivated(false);
  // Hiding and deactivating are separate paths that could each pause, so neither may send the
  // player any call.
  EXPECT_TRUE(backend->calls.empty());
  Quenda::g_options.miscBgContPlay = 0;
}

// Pausing needs a phone, full screen, video and background play turned off, all together. Each
// later row changes one of these from the first row, so a failure points to the condition that was
// ignored.
TEST_F(PageWindowEvents, DeactivationPausesOnlyFullScreenVideoOnAPhoneAndActivationResumes) {
  struct Case {
    const char* name;
    bool mobile, fullScreen, video, background;
    bool pauses;
  } cases[] = {
      {"phone, full-screen video", true, true, true, false, true},
      {"desktop", false, true, true, false, false},
      {"phone, windowed", true, false, true, false, false},
      {"phone, audio", true, true, false, false, false},
      {"phone, background play on", true, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& p = LoadedPage();
    Quenda::AppEnvironment.IsMobile = c.mobile;
    Quenda::g_options.miscBgContPlay = c.background ? 1 : 0;
    view->fullScreen = c.fullScreen;
    p.HasVideo = c.video;
    backend->state = MediaPlaybackState::Playing;
    backend->calls.clear();
    p.OnWindowActivated(false);
    EXPECT_EQ(std::count(backend->calls.begin(), backend->calls.end(), "pause"), c.pauses ? 1 : 0);
    EXPECT_EQ(p.PausedByDeactivation, c.pauses);
    // Set by hand so that activation meets a stopped player in every row, including those where
    // nothing was paused by the page.
    backend->state = MediaPlaybackState::Paused;
    p.OnWindowActivated(true);
    // Activation resumes only what deactivation paused. A player that was stopped for another
    // reason stays stopped.
    EXPECT_EQ(std::count(backend->calls.begin(), backend->calls.end(), "play"), c.pauses ? 1 : 0);
    EXPECT_FALSE(p.PausedByDeactivation);
    // Both values are global and are reset before the next row loads its page. TearDown restores
    // only IsMobile, so the background option must be cleared here.
    Quenda::AppEnvironment.IsMobile = false;
    Quenda::g_options.miscBgContPlay = 0;
    TearDownPage();
  }
}

}  // namespace
