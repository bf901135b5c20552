// The secondary panel against a fake page and a recording stage: the built-in
// style cycle and its first-use hint, what is held back before the stage has
// applied the feed, the effect buttons' feed changes, commands and notices,
// the stroke import and the render lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "controls/common/glyph.h"
#include "controls/dialogs/secondary_panel.h"
#include "overlay_test_util.h"
#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "platform/core/path_text.h"

using namespace Quenda;
using namespace vp::ui;
namespace fs = std::filesystem;

namespace {

struct FakePage final : ISecondaryPanelPage {
  void ShowMessage(const std::wstring& text, double seconds, int flag) override {
    // to_string gives "2.000000" for 2.0; the first three characters, "2.0", are enough for the
    // comparisons.
    notices.push_back(vp::WideToUtf8(text) + " " + std::to_string(seconds).substr(0, 3) + " " + std::to_string(flag));
  }
  void StartDXScene() override { ++sceneStarts; }
  std::uint32_t FeatureLevel() const override { return level; }
  vp::CriticalSection* RenderLock() override { return &lock; }
  bool FeedApplied() const override { return applied; }
  void ApplyEqvFeedToStage() override {
    // The stage reads the feed only while the panel holds the render lock: another thread cannot take it.
    bool free = false;
    // The try has to come from another thread, because a lock that its owner may take again would
    // let this one in. The join makes the result ready before it is read, and a lock that was free
    // is given back at once.
    std::thread([&] {
      free = lock.try_lock();
      if (free) lock.unlock();
    }).join();
    EXPECT_FALSE(free);
    // Keeps the id as it is during the call, so the tests can tell that the panel stored the new
    // style before it told the stage.
    feedSeen.push_back(EqvFeed.visualiserId.load());
  }
  void UpdateVisualiserOptionRows() override { ++rowUpdates; }
  std::vector<std::string> notices;
  std::vector<std::int32_t> feedSeen;
  int sceneStarts = 0, rowUpdates = 0;
  std::uint32_t level = 0xb000;
  bool applied = true;
  vp::CriticalSection lock;
};

// Stroke picks answered from a queue: bytes, an empty file or a cancel (nullopt).
struct StrokeAgent final : CFileAgentWinRT {
  using CFileAgentWinRT::CFileAgentWinRT;
  int ImportFileToLocal(const std::wstring& title, const std::wstring& extensions, const std::wstring&,
                        const std::wstring& localPath, FileDataCallback callback) override {
    // Recorded before the answer is looked up: the number of requests so far is what picks the
    // answer.
    requests.push_back(vp::WideToUtf8(title) + " " + vp::WideToUtf8(extensions) + " " +
                       vp::PathFromWide(localPath).filename().string());
    // The first request takes answer 0, the second answer 1. A request beyond the queue throws, so
    // an unexpected pick can't go unnoticed.
    auto a = answers.at(requests.size() - 1);
    if (!a || a->empty()) return 0;  // as the agent does: no call for these
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the callback runs.
    std::ofstream(vp::PathFromWide(localPath), std::ios::binary) << *a;
    callback(L"stroke.sdsave", reinterpret_cast<const std::uint8_t*>(a->data()), a->size());
    return 0;
  }
  std::vector<std::optional<std::string>> answers;
  std::vector<std::string> requests;
};

// The text colour of the next-style button while the first-use hint is running.
constexpr Color kGreen{255, 0, 255, 0};

class ToolPanelsSecondary : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    RecordMessages();
    home = fs::temp_directory_path() / ("vp_secondary_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "local");
    agent = std::make_unique<StrokeAgent>(home / "local", home / "temp", home / "roaming");
    oldLocal = GlobalSettings;
    // The panel stores its choices through this global pointer, so for the length of a test they
    // land in the fixture's own store.
    GlobalSettings = &store;
    for (auto* f : {&EqvFeed.visualiserId, &EqvFeed.styleGeneration, &EqvFeed.inkFx, &EqvFeed.kaleidoFw,
                    &EqvFeed.xfwStyle})
      f->store(0);
    // Zero means that the hint has not been seen yet, so a panel made now starts with it.
    g_options.flagHinted = 0;
    g_options.miscBgContPlay = 0;
    EqvOptions.eqvHintMsg = 1;
    // Each command becomes one string of name and two numbers, such as "InkFX 1 0", so that order
    // and arguments are compared together.
    Common::PostStageCommand.Bind([this](const wchar_t* n, std::int64_t a, std::int64_t b) {
      stage.push_back(vp::WideToUtf8(n) + " " + std::to_string(a) + " " + std::to_string(b));
      return 0;
    });
  }
  void TearDown() override {
    // The handler captures the fixture, and the store is one of its members; neither may be
    // reachable through a global once the fixture is gone.
    Common::PostStageCommand.Unbind();
    GlobalSettings = oldLocal;
    g_options.flagHinted = 0;
    fs::remove_all(home);
    View::TearDown();
  }
  // Every call builds a new panel over the same page and agent, so a test can change the state and
  // see what the next construction makes of it.
  vp::Ref<UcSecondaryPanel> Make() { return vp::MakeRef<UcSecondaryPanel>(page, agent.get()); }

  fs::path home;
  std::unique_ptr<StrokeAgent> agent;
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
  ZeJsonSetting store;
  ZeJsonSetting* oldLocal = nullptr;
  std::vector<std::string> stage;
};

TEST_F(ToolPanelsSecondary, NextStyleCyclesThroughTheThreeAndEndsTheHint) {
  // Values other than 0, so that their reset by the cycle can be seen at the end.
  EqvOptions.styleScene = 4;
  EqvOptions.bandCountOverride = 24;
  auto panel = Make();
  EXPECT_EQ(panel->NextStyleButton().Foreground, Brush(kGreen));
  EXPECT_TRUE(panel->HintRunning());
  // The ink effect is there from the start, hint or not.
  EXPECT_TRUE(panel->InkButton().IsEnabled());
  EXPECT_EQ(panel->InkButton().Opacity(), 1.0);

  // From 0 the clicks lead to 1, 2 and back to 0. Only the return to 0 raises the generation, and
  // the same step ends the hint.
  const struct {
    std::int32_t index, generation;
    bool green, inkEnabled;
  } steps[] = {{1, 0, true, true}, {2, 0, true, true}, {0, 1, false, true}};
  for (const auto& s : steps) {
    panel->NextStyleButton().PerformClick();
    EXPECT_EQ(EqvFeed.visualiserId.load(), s.index);
    EXPECT_EQ(EqvFeed.styleGeneration.load(), s.generation) << s.index;
    EXPECT_EQ(panel->NextStyleButton().Foreground == Brush(kGreen), s.green) << s.index;
    EXPECT_EQ(panel->InkButton().IsEnabled(), s.inkEnabled) << s.index;
    // The choice is stored at every step, not just at the end of the cycle.
    EXPECT_EQ(store.GetInt("eqvId", -1), s.index);
  }
  EXPECT_FALSE(panel->HintRunning());
  EXPECT_EQ(EqvOptions.styleScene.load(), 0);
  EXPECT_EQ(EqvOptions.bandCountOverride.load(), 0);
  // Only the lowest bit is checked, as the mark for this hint.
  EXPECT_EQ(g_options.flagHinted.load() & 1, 1);
  // The stage is updated once per click and already finds the new id each time.
  EXPECT_EQ(page->feedSeen, (std::vector<std::int32_t>{1, 2, 0}));
  EXPECT_EQ(page->rowUpdates, 3);
  EXPECT_EQ(page->notices, (std::vector<std::string>{"Built-in EQV - 01 ! 2.0 1", "Built-in EQV - 02 ! 2.0 1",
                                                    "Built-in EQV - 00 ! 2.0 1"}));
  // Every change of style also sends the command that switches the ink off.
  EXPECT_EQ(stage, (std::vector<std::string>{"InkFX 0 0", "InkFX 0 0", "InkFX 0 0"}));

  // Once hinted, a new panel starts plain.
  auto later = Make();
  EXPECT_NE(later->NextStyleButton().Foreground, Brush(kGreen));
  EXPECT_FALSE(later->HintRunning());
  EXPECT_TRUE(later->InkButton().IsEnabled());
}

TEST_F(ToolPanelsSecondary, NothingHappensBeforeTheStageAppliedTheFeed) {
  page->applied = false;
  auto panel = Make();
  // The button and the direct call are both held back, so the guard can't sit in the click handler
  // alone.
  panel->NextStyleButton().PerformClick();
  panel->NextVisualiserStyle();
  EXPECT_EQ(EqvFeed.visualiserId.load(), 0);
  EXPECT_EQ(g_options.flagHinted.load(), 0);
  // The key is missing altogether, so making the panel does not write a default either.
  EXPECT_FALSE(store.HasKey("eqvId"));
  EXPECT_TRUE(page->notices.empty());
  EXPECT_TRUE(page->feedSeen.empty());
  EXPECT_TRUE(stage.empty());
  EXPECT_TRUE(panel->HintRunning());
}

TEST_F(ToolPanelsSecondary, EffectButtonsChangeTheFeedSendTheirCommandsAndCount) {
  auto panel = Make();
  // Starts from a style other than 1, so that the ink's change of visualiser shows.
  EqvFeed.visualiserId = 2;
  panel->InkButton().PerformClick();
  EXPECT_EQ(EqvFeed.visualiserId.load(), 1);  // the ink always takes visualiser 1
  EXPECT_EQ(EqvFeed.inkFx.load(), 1);
  EXPECT_EQ(panel->InkBanner().GetVisibility(), Visibility::Visible);
  // The banner goes by itself; a little over two seconds is enough for that.
  Later(2100);
  EXPECT_EQ(panel->InkBanner().GetVisibility(), Visibility::Collapsed);
  panel->KaleidoButton().PerformClick();
  // Five styles, so five clicks go through 1, 2, 3 and 4 back to 0. The notices count from one,
  // which is why they read 2, 3, 4, 5 and 1.
  for (int i = 0; i < 5; ++i) panel->XFireworkButton().PerformClick();
  EXPECT_EQ(EqvFeed.kaleidoFw.load(), 1);
  EXPECT_EQ(EqvFeed.xfwStyle.load(), 0);
  EXPECT_EQ(page->notices,
            (std::vector<std::string>{"Ink FX:  2 / 3 3.0 1", "Kaleido FW:  2 / 3 3.0 1", "X - FW:  2 / 5 3.0 1",
                                      "X - FW:  3 / 5 3.0 1", "X - FW:  4 / 5 3.0 1", "X - FW:  5 / 5 3.0 1",
                                      "X - FW:  1 / 5 3.0 1"}));
  // One command for the ink, two for the kaleido and two for each of the five firework clicks: 1 +
  // 2 + 10 = 13. The second of each pair is InkFX 0 0.
  EXPECT_EQ(stage.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(stage.begin(), stage.begin() + 5),
            (std::vector<std::string>{"InkFX 1 0", "KaleidoFw 1 0", "InkFX 0 0", "ShowXFwStyle 1 0", "InkFX 0 0"}));

  // With the notices off every command still goes.
  EqvOptions.eqvHintMsg = 0;
  page->notices.clear();
  stage.clear();
  panel->InkButton().PerformClick();
  panel->KaleidoButton().PerformClick();
  panel->XFireworkButton().PerformClick();
  panel->NextStyleButton().PerformClick();
  EXPECT_TRUE(page->notices.empty());
  // Ink and kaleido both carry 1 again although each was clicked before, so the clicks in between
  // start their counts over. The last InkFX 0 0 comes from the style change.
  EXPECT_EQ(stage, (std::vector<std::string>{"InkFX 1 0", "KaleidoFw 1 0", "InkFX 0 0", "ShowXFwStyle 1 0",
                                             "InkFX 0 0", "InkFX 0 0"}));
}

TEST_F(ToolPanelsSecondary, OnlyAChosenNonEmptyStrokeFileReachesTheStage) {
  auto panel = Make();
  // One answer for each click: a cancel, an empty file and a file of three bytes.
  agent->answers = {std::nullopt, std::string(), std::string("pts")};
  for (int i = 0; i < 3; ++i) panel->LoadStrokeButton().PerformClick();
  // The same request three times: a cancel or an empty file changes nothing about the next pick.
  // The last word is the name under which the file is stored.
  EXPECT_EQ(agent->requests, std::vector<std::string>(3, "Select ink stroke file .sdsave ld.sdsave"));
  // The second number sets a loaded stroke apart from the ink button, which sends InkFX 1 0.
  EXPECT_EQ(stage, std::vector<std::string>{"InkFX 1 1"});
  // The agent writes to the path it is given, so finding the bytes here shows that the panel asked
  // for this place.
  std::ifstream in(home / "local" / "ld.sdsave");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "pts");
}

TEST_F(ToolPanelsSecondary, NextStyleWaitsForTheRenderLock) {
  auto panel = Make();
  std::atomic<bool> held{false};
  // Needs no atomic, since it is read only after the join.
  std::int32_t seenWhileHeld = -1;
  std::thread renderer([&] {
    std::lock_guard lock(page->lock);
    held = true;
    // Leaves the main thread time to reach its call. A change made without waiting for the lock
    // would then be read as 1 below.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    seenWhileHeld = EqvFeed.visualiserId.load();
  });
  while (!held) std::this_thread::yield();
  // Reached only once the other thread has the lock, so this call has to block until that thread
  // lets go.
  panel->NextVisualiserStyle();
  renderer.join();
  EXPECT_EQ(seenWhileHeld, 0);
  EXPECT_EQ(EqvFeed.visualiserId.load(), 1);
}

TEST_F(ToolPanelsSecondary, ConstructionFollowsTheDeviceTheStoreAndTheSettings) {
  // A stored id of 2 is kept, while 7 and -1 are out of range and give 0. Contract 2 hides the
  // style library although its address is set, and level 0xa000 hides the More button.
  const struct {
    int contract;
    std::uint32_t level;
    int storedId, expectedId;
    const char* styleUrl;
    bool styleLib, more, strokeLib;
  } cases[] = {{7, 0xb000, 2, 2, "https://example.invalid/eqv", true, true, false},
               {2, 0xb000, 7, 0, "https://example.invalid/eqv", false, true, false},
               {7, 0xa000, -1, 0, "", false, false, false}};
  for (const auto& c : cases) {
    // Device facts, level and store all have to be in place before Make, because construction
    // reads them.
    SetDeviceFacts({false, false, false, c.contract});
    page->level = c.level;
    store.SetInt("eqvId", c.storedId);
    store.root[UcSecondaryPanel::kStyleLibraryUrlKey] = c.styleUrl;
    // The page is shared by all cases and its counter keeps growing, so each case compares with
    // the count before it.
    const int starts = page->sceneStarts;
    auto panel = Make();
    EXPECT_EQ(page->sceneStarts, starts + 1);
    EXPECT_EQ(EqvFeed.visualiserId.load(), c.expectedId) << c.storedId;
    EXPECT_EQ(panel->StyleLibraryButton().GetVisibility() == Visibility::Visible, c.styleLib) << c.contract;
    // The banner is moved down by 115 only where the contract is below 3.
    EXPECT_EQ(panel->InkBanner().Margin(), c.contract < 3 ? Thickness(0, 115, 0, 0) : Thickness(0));
    EXPECT_EQ(panel->MoreButton().GetVisibility() == Visibility::Visible, c.more) << c.level;
    EXPECT_EQ(panel->StrokeLibraryButton().GetVisibility() == Visibility::Visible, c.strokeLib);
    EXPECT_EQ(vp::WideToUtf8(panel->MoreButton().ContentText()), "More...");
    EXPECT_EQ(panel->ExtraOptions().GetVisibility(), Visibility::Collapsed);
    EXPECT_EQ(panel->InkBanner().GetVisibility(), Visibility::Collapsed);
    EXPECT_EQ(panel->BackgroundPlayCheck().GetVisibility(), Visibility::Collapsed);
  }
  auto panel = Make();
  panel->MoreButton().PerformClick();
  EXPECT_EQ(panel->ExtraOptions().GetVisibility(), Visibility::Visible);
  EXPECT_EQ(panel->MoreButton().GetVisibility(), Visibility::Collapsed);
  panel->SubPanelToggle().PerformClick();
  EXPECT_EQ(panel->SubPanel().GetVisibility(), Visibility::Visible);
  // The second glyph follows the state: E010 while the sub panel is open, E011 once it is closed
  // again.
  EXPECT_EQ(panel->SubPanelToggle().ContentText(), Controls::IconGlyphText(L"\uE189  \uE010"));
  panel->SubPanelToggle().PerformClick();
  EXPECT_EQ(panel->SubPanel().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(panel->SubPanelToggle().ContentText(), Controls::IconGlyphText(L"\uE189  \uE011"));
  // The leading hex digit of the level is written in decimal: 0xb100 gives 11, and the 1 after it
  // is dropped.
  EXPECT_EQ(vp::WideToUtf8(UcSecondaryPanel::StyleLibraryAddress(L"https://example.invalid/eqv", 0xb100, 812)),
            "https://example.invalid/eqv?fl=11&build=812");
  // An address that already has a question mark gets its values joined with an ampersand. Level
  // 0x9300 leaves fl empty, but the name stays in the address.
  EXPECT_EQ(vp::WideToUtf8(UcSecondaryPanel::StyleLibraryAddress(L"https://example.invalid/?a=1", 0x9300, 5)),
            "https://example.invalid/?a=1&fl=&build=5");
}

TEST_F(ToolPanelsSecondary, BackgroundPlayToggleStoresAndTellsThePage) {
  // Set before the panel is made, so the toggle has to take its first state from the option.
  g_options.miscBgContPlay = 1;
  auto panel = Make();
  EXPECT_TRUE(panel->BackgroundPlayToggle().IsOn());
  EXPECT_TRUE(messages.empty());  // following the flag is not a user's change
  TappedRoutedEventArgs tap;
  // One tap has to reach all three places checked below: the option, the store and the page's
  // message.
  panel->BackgroundPlayToggle().OnTapped(tap);
  EXPECT_EQ(g_options.miscBgContPlay.load(), 0);
  EXPECT_EQ(store.GetInt("miscBgContPlay", -1), 0);
  EXPECT_EQ(messages, (std::vector<overlaytest::Message>{{L"BGPlayChanged", 0, 0}}));
  g_options.miscBgContPlay = 1;
  // The option was changed behind the panel's back. Syncing turns the toggle on again but posts
  // nothing, so the message count stays at 1.
  panel->SyncToggles();
  EXPECT_TRUE(panel->BackgroundPlayToggle().IsOn());
  EXPECT_EQ(messages.size(), 1u);
  panel->OptionsButton().PerformClick();
  EXPECT_EQ(messages.back(), overlaytest::Message(L"EqvOptions", 1, 0));
}

}  // namespace
