// The misc page's tile, background and recent-list actions, and the store as
// the whole view reads and writes it: damaged values, and an unchanged visit.
#include <cmath>

#include "platform/storage/access_lists.h"
#include "tests/controls/options/options_fixture.h"
#include "platform/core/path_text.h"

namespace options_test {
namespace {

using namespace Quenda;

// ---- tile, background and recent lists

using OptionPagesTiles = OptionsFixture;

// The agent writes the picked bytes to the destination before it runs the callback, so the picture
// is already in place when the page asks for the tile.
TEST_F(OptionPagesTiles, PinningTwiceReplacesThePictureAndAsksTwice) {
  OpenSettings();
  auto& page = Shown<MiscPage>();
  // One answer is taken from the front for each request. The nullopt makes the agent return before
  // writing or calling back, so the third click adds a request but no file, pin or dialog.
  agent_->answers = {std::string("first"), std::string("second"), std::nullopt};
  page.ButtonNamed(L"btnPinTile").PerformClick();
  page.ButtonNamed(L"btnPinTile").PerformClick();
  page.ButtonNamed(L"btnPinTile").PerformClick();  // cancelled: nothing happens
  ASSERT_EQ(agent_->requests.size(), 3u);
  const auto& r = agent_->requests[0];
  EXPECT_EQ(vp::WideToUtf8(r.title), "Select PNG file to pin.");
  EXPECT_EQ(vp::WideToUtf8(r.extensions), ".png");
  EXPECT_EQ(vp::WideToUtf8(r.typeName), "PNG");
  EXPECT_EQ(fs::path(vp::WideToUtf8(r.destination)), vp::GetAppFolders().local / "customtile.png");
  // Both picks go to the same path and the second write truncates the first, so the file holds
  // "second" and not the two joined.
  EXPECT_EQ(FileText(vp::GetAppFolders().local / "customtile.png"), "second");
  EXPECT_EQ(vp::sys::SecondaryTilePinRequests(), 2);
  EXPECT_EQ(dialogs_->texts, (std::vector<std::string>{"The tile was pinned.", "The tile was pinned."}));
  auto tile = vp::sys::FindSecondaryTile("customTile");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->displayName, "Player");
  EXPECT_EQ(tile->arguments, "Tile=0");
  EXPECT_EQ(tile->square150x150Logo, "ms-appdata:///local/customtile.png");
  EXPECT_FALSE(tile->showNameOnSquare150x150Logo);
  EXPECT_TRUE(tile->showNameOnWide310x150Logo);
  EXPECT_TRUE(tile->showNameOnSquare310x310Logo);
  EXPECT_FALSE(tile->roamingEnabled);
}

TEST_F(OptionPagesTiles, ATileRecordThatCannotBeWrittenIsNotPinned) {
  // A directory now stands where the tile record file would be written, and the child inside keeps
  // it from being removed as an empty one, so saving the record has to fail.
  fs::create_directories(vp::GetAppFolders().local / "SecondaryTiles.json" / "in-the-way");
  OpenSettings();
  agent_->answers = {std::string("png")};
  Shown<MiscPage>().ButtonNamed(L"btnPinTile").PerformClick();
  EXPECT_EQ(dialogs_->texts, std::vector<std::string>{"The tile was not pinned."});
  // The picture stays behind after the failed pin, because it was written before the callback
  // tried to record the tile.
  EXPECT_EQ(FileText(vp::GetAppFolders().local / "customtile.png"), "png");
}

TEST_F(OptionPagesTiles, ChoosingAndRemovingTheBackground) {
  OpenSettings();
  auto& page = Shown<MiscPage>();
  // An empty string is recorded as a request but ends like a cancel, before any write or callback.
  // The real pick is therefore requests[1], not requests[0].
  agent_->answers = {std::string(), std::string("jpeg bytes")};
  page.ButtonNamed(L"btnChooseBg").PerformClick();  // an empty file: nothing
  EXPECT_FALSE(Store().HasKey("CustomBG"));
  EXPECT_TRUE(dialogs_->texts.empty());
  page.ButtonNamed(L"btnChooseBg").PerformClick();
  EXPECT_EQ(vp::WideToUtf8(agent_->requests[1].extensions), ".png;.jpg");
  EXPECT_EQ(vp::WideToUtf8(agent_->requests[1].typeName), "PNG;JPG");
  // The fallback of -1 tells a missing key apart from a stored 0, which is what removal leaves
  // behind below.
  EXPECT_EQ(Store().GetInt("CustomBG", -1), 1);
  EXPECT_EQ(FileText(vp::GetAppFolders().local / "custombg.png"), "jpeg bytes");
  EXPECT_EQ(dialogs_->texts.back(), vp::WideToUtf8(GetLocalizedString(L"msgReopen")));
  page.ButtonNamed(L"btnRemoveBg").PerformClick();
  EXPECT_EQ(Store().GetInt("CustomBG", -1), 0);
  EXPECT_EQ(dialogs_->texts.back(), "Background image removed, please restart.");
  // Removing the background clears the flag and leaves the image file on disk.
  EXPECT_TRUE(fs::exists(vp::GetAppFolders().local / "custombg.png"));
}

TEST_F(OptionPagesTiles, TheRecentListOptionEmptiesTheListsAndBringsBackOnlyTheRecentGroup) {
  const fs::path media = home_ / "clip.mkv";
  { std::ofstream(media) << "x"; }
  // Both lists need an entry before the click, otherwise finding them empty afterwards would prove
  // nothing.
  ASSERT_TRUE(SUCCEEDED(vp::MostRecentlyUsedList().Add(vp::PathToWide(media), L"")));
  vp::sys::JumpList list;
  list.items = {{"open=1", "Clip", "", ""}};
  ASSERT_TRUE(SUCCEEDED(vp::sys::SaveJumpList(list)));
  OpenSettings();
  auto& page = Shown<MiscPage>();
  auto* option = page.BoundAs<vp::ui::CheckBox>("DisablePLAutoSL");
  option->PerformClick();
  EXPECT_TRUE(vp::MostRecentlyUsedList().Entries().empty());
  auto now = vp::sys::LoadCurrentJumpList();
  EXPECT_EQ(now.systemGroupKind, vp::sys::JumpListSystemGroupKind::None);
  EXPECT_TRUE(now.items.empty());
  EXPECT_TRUE(page.Bound("autoShowHistory")->IsEnabled() == false);
  // The second click unticks the option. The system group returns to Recent and the dependent box
  // is enabled again, but the entries that were cleared do not come back.
  option->PerformClick();
  EXPECT_EQ(vp::sys::LoadCurrentJumpList().systemGroupKind, vp::sys::JumpListSystemGroupKind::Recent);
  EXPECT_TRUE(vp::MostRecentlyUsedList().Entries().empty());
  EXPECT_TRUE(page.Bound("autoShowHistory")->IsEnabled());
}

TEST_F(OptionPagesTiles, SwitchingTheThumbnailTileOffClearsTheLiveTile) {
  // A live tile record must exist first, and the stored 1 makes the box start ticked, so that one
  // click switches it off.
  ASSERT_TRUE(SUCCEEDED(vp::sys::UpdateLiveTile("<tile/>")));
  OpenStore(R"({"uiThnTile":1})");
  OpenSettings();
  Shown<MiscPage>().BoundAs<vp::ui::CheckBox>("uiThnTile")->PerformClick();
  EXPECT_FALSE(vp::sys::LiveTileRecord());
}

// ---- the store

using OptionPagesStore = OptionsFixture;

// Every section, then the expert page; the lines each page showed.
std::vector<std::vector<OptionLine>> VisitAll(OptionsFixture& f, std::function<void()> open,
                                              std::function<Quenda::SettingsPage*()> page) {
  std::vector<std::vector<OptionLine>> shown;
  // Starts at the first section whatever an earlier visit left remembered.
  SettingsSection = 0;
  open();
  for (int s = 0; s < SettingsPage::kSectionCount; ++s) {
    page()->NavigationList().SetSelectedIndex(s);
    shown.push_back(page()->CurrentOptionPage()->Describe());
  }
  // The expert page is no entry of the navigation list, so the loop cannot reach it. Its lines
  // come last in the result.
  page()->ShowExpertPage();
  shown.push_back(page()->CurrentOptionPage()->Describe());
  (void)f;
  return shown;
}

TEST_F(OptionPagesStore, DamagedValuesOpenWithDefaultsAndStayAsStored) {
  // The clean visit, made on the empty store, supplies both the keys to damage and the lines the
  // damaged visit must show again.
  const auto clean = VisitAll(*this, [this] { OpenSettings(); }, [this] { return Settings(); });
  std::vector<std::string> keys;
  for (const auto& page : clean)
    for (const auto& l : page) keys.push_back(l.key);
  // Guards against a nearly empty key list, with which the comparisons below would pass without
  // checking much.
  ASSERT_GT(keys.size(), 60u);

  // Strings, arrays and a real too large for an integer under every key.
  Json::Value bad(Json::objectValue);
  const Json::Value kinds[] = {Json::Value("abc"), Json::Value(Json::arrayValue), Json::Value(1e30)};
  // The three kinds rotate by index: key 0 gets "abc", key 1 an empty array, key 2 the value 1e30,
  // key 3 "abc" again.
  for (std::size_t i = 0; i < keys.size(); ++i) bad[keys[i]] = kinds[i % 3];
  Json::FastWriter w;
  ResetStoredOptions();
  OpenStore(w.write(bad));
  // OpenSettings builds a root and frame only when there is none, so dropping both gives the
  // second visit a wholly new view.
  root_.reset();
  settingsFrame_.reset();
  const auto damaged = VisitAll(*this, [this] { OpenSettings(); }, [this] { return Settings(); });
  ASSERT_EQ(damaged.size(), clean.size());
  for (std::size_t p = 0; p < clean.size(); ++p)
    for (std::size_t i = 0; i < clean[p].size(); ++i) {
      EXPECT_EQ(damaged[p][i].shown, clean[p][i].shown) << clean[p][i].key;
      EXPECT_EQ(damaged[p][i].disabled, clean[p][i].disabled) << clean[p][i].key;
    }
  // Nothing was changed: every page key keeps what was stored, damaged or not (the program's
  // own options, written from memory, are numbers again).
  Settings()->CloseButton().PerformClick();
  // A second store object reads the file back, so the checks see what reached the disk and not
  // what is still in memory.
  ZeJsonSetting saved;
  ASSERT_TRUE(saved.Load(StorePath().string()));
  for (const auto& page : clean)
    for (const auto& l : page) {
      const Json::Value& v = saved.root[l.key];
      // Comparing the written text covers type and value together. A key that differs must hold a
      // finite number from -1 to 2000; an overflowed conversion such as -2147483648 would fall
      // outside, and a lost key reads as null, which is not numeric.
      if (w.write(v) == w.write(bad[l.key])) continue;
      ASSERT_TRUE(v.isNumeric()) << l.key << " = " << w.write(v);
      EXPECT_TRUE(std::isfinite(v.asDouble())) << l.key;
      EXPECT_GE(v.asDouble(), -1.0) << l.key;
      EXPECT_LE(v.asDouble(), 2000.0) << l.key;
    }
}

TEST_F(OptionPagesStore, AVisitWithoutChangesWritesTheKnownStore) {
  VisitAll(*this, [this] { OpenSettings(); }, [this] { return Settings(); });
  Settings()->CloseButton().PerformClick();
  // The close button sends "M2A_hideSets", which the fixture answers by running CloseView. That
  // sets storeSaved, so this also shows that the closing order ran.
  ASSERT_TRUE(storeSaved);
  const std::string golden = FileText(VP_SOURCE_DIR "/tests/controls/options/golden/unchanged_visit.jss");
  const std::string written = FileText(StorePath());
  // With the variable set, the current output replaces the golden file and the test is skipped
  // rather than passed, so such a run never counts as a comparison.
  if (std::getenv("VP_UPDATE_GOLDEN")) {
    std::ofstream(VP_SOURCE_DIR "/tests/controls/options/golden/unchanged_visit.jss", std::ios::binary) << written;
    GTEST_SKIP() << "golden file written";
  }
  // The files are compared byte for byte, so a change in key order or number format fails as well
  // as a changed value.
  EXPECT_EQ(written, golden);
}

}  // namespace
}  // namespace options_test
