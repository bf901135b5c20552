// Tiles and the jump list as records in the local folder; the view's
// title-bar and full-screen overlay records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/appfolders.h"
#include "platform/system/shell_records.h"

namespace vp::sys {
namespace {

namespace fs = std::filesystem;

// Gives a test an empty home folder of its own, so the records it finds are the ones it wrote. The
// process id in the name keeps test programs that run at the same time out of each other's folder.
class ShellRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("vp_shellrec_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("VORELPLAYER_HOME", home_.c_str(), 1);
    // Has to follow the change of the variable, so that the folders are worked out from the new
    // home.
    ReloadAppFolders();
    // The pin counter is compared with an absolute number below, so a count left by an earlier
    // test would break it.
    ResetShellRecordsForTest();
  }
  void TearDown() override {
    ResetShellRecordsForTest();
    fs::remove_all(home_);
  }
  static SecondaryTile Tile(const std::string& name) {
    SecondaryTile t;
    t.tileId = "customTile";
    t.displayName = name;
    t.arguments = "Tile=0";
    t.square150x150Logo = "ms-appdata:///local/customtile.png";
    t.showNameOnWide310x150Logo = true;
    return t;
  }
  fs::path home_;
};

TEST_F(ShellRecords, PinningTheSameIdAgainReplacesItsRecordAndKeepsOthers) {
  SecondaryTile other = Tile("Other");
  other.tileId = "otherTile";
  ASSERT_TRUE(RequestCreateSecondaryTile(other));
  ASSERT_TRUE(RequestCreateSecondaryTile(Tile("First")));
  ASSERT_TRUE(RequestCreateSecondaryTile(Tile("Player")));
  // Requests are counted, not records: three calls leave two tiles, because the third has the tile
  // id of the second.
  EXPECT_EQ(SecondaryTilePinRequests(), 3);
  auto t = FindSecondaryTile("customTile");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, Tile("Player"));
  EXPECT_TRUE(FindSecondaryTile("otherTile"));
  EXPECT_FALSE(FindSecondaryTile("missing"));
}

TEST_F(ShellRecords, ARecordThatCannotBeWrittenOrReadIsNotPinnedAndNothingIsLost) {
  // A folder where the record file belongs: the rename over it fails.
  fs::create_directories(GetAppFolders().local / "SecondaryTiles.json" / "x");
  EXPECT_FALSE(RequestCreateSecondaryTile(Tile("Player")));
  // The folder has to go first, since a file of the same name cannot be opened for writing while
  // it stands there.
  fs::remove_all(GetAppFolders().local / "SecondaryTiles.json");
  // A damaged record is kept rather than replaced by a list of one tile.
  { std::ofstream(GetAppFolders().local / "SecondaryTiles.json") << "{ broken"; }
  EXPECT_FALSE(RequestCreateSecondaryTile(Tile("Player")));
  std::ifstream in(GetAppFolders().local / "SecondaryTiles.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{ broken");
}

TEST_F(ShellRecords, JumpListRoundTripAndItsDefault) {
  EXPECT_TRUE(JumpListIsSupported());
  JumpList fresh = LoadCurrentJumpList();
  EXPECT_EQ(fresh.systemGroupKind, JumpListSystemGroupKind::Recent);
  EXPECT_TRUE(fresh.items.empty());
  JumpList l;
  // None differs from the default, so a load that fell back to the default would be noticed. The
  // second item's empty fields have to survive as well.
  l.systemGroupKind = JumpListSystemGroupKind::None;
  l.items = {{"a=1", "One", "first", "G"}, {"b", "Two", "", ""}};
  ASSERT_TRUE(SUCCEEDED(SaveJumpList(l)));
  JumpList back = LoadCurrentJumpList();
  EXPECT_EQ(back.systemGroupKind, JumpListSystemGroupKind::None);
  EXPECT_EQ(back.items, l.items);
}

TEST_F(ShellRecords, LiveTileUpdateAndClear) {
  EXPECT_FALSE(LiveTileRecord());
  ASSERT_TRUE(SUCCEEDED(UpdateLiveTile("<tile/>")));
  // value_or turns a missing record into a failed comparison instead of a read of an empty
  // optional.
  EXPECT_EQ(LiveTileRecord().value_or(""), "<tile/>");
  EXPECT_TRUE(SUCCEEDED(ClearLiveTile()));
  EXPECT_FALSE(LiveTileRecord());
  // Clearing with nothing recorded still counts as success.
  EXPECT_TRUE(SUCCEEDED(ClearLiveTile()));
}

TEST_F(ShellRecords, ViewRecordsStartStandard) {
  EXPECT_FALSE(ExtendViewIntoTitleBar());
  EXPECT_EQ(GetFullScreenSystemOverlayMode(), FullScreenSystemOverlayMode::Standard);
  SetExtendViewIntoTitleBar(true);
  SetFullScreenSystemOverlayMode(FullScreenSystemOverlayMode::Minimal);
  EXPECT_TRUE(ExtendViewIntoTitleBar());
  EXPECT_EQ(GetFullScreenSystemOverlayMode(), FullScreenSystemOverlayMode::Minimal);
}

}  // namespace
}  // namespace vp::sys
