/*
 * Exercises the two stored lists of files: adding, removing, replacing, their limits, and recovery
 * from a damaged file. The entries live in a JSON file, so a second list object sees what the
 * first one stored. The lists differ when full: future access refuses an addition, while the
 * recent list drops its oldest entry. Tests that need a file of their own making build the list on
 * a path in the test's folder.
 */
#include "platform/storage/access_lists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/core/appfolders.h"
#include "platform/core/path_text.h"

namespace {

namespace fs = std::filesystem;
using vp::StorageItemAccessList;

class AccessListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, since mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/vp-access-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("VORELPLAYER_HOME", dir_.c_str(), 1);
    // Has to follow the setenv, so that the lists the tests ask for land in this test's folder.
    vp::ReloadAppFolders();
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // These files do not exist; Add() takes them all the same.
  std::wstring File(int i) { return L"/media/clip" + std::to_wstring(i) + L".mkv"; }
  fs::path dir_;
};

TEST_F(AccessListTest, CapacitiesAndFilesOfTheTwoLists) {
  auto fal = vp::FutureAccessList();
  auto mru = vp::MostRecentlyUsedList();
  EXPECT_EQ(fal.MaximumItemsAllowed(), 1000u);
  EXPECT_EQ(mru.MaximumItemsAllowed(), 25u);
  EXPECT_EQ(fal.File().parent_path(), vp::GetAppFolders().local);
  EXPECT_NE(fal.File(), mru.File());
  EXPECT_TRUE(fal.Entries().empty());
}

TEST_F(AccessListTest, EntriesAreMostRecentFirstWithTokensAndMetadata) {
  auto fal = vp::FutureAccessList();
  std::string t1, t2;
  ASSERT_EQ(fal.Add(File(1), L"1|2|3", &t1), S_OK);
  ASSERT_EQ(fal.Add(File(2), L"", &t2), S_OK);
  EXPECT_NE(t1, t2);
  auto e = vp::FutureAccessList().Entries();  // read back from the file
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Path, File(2));
  EXPECT_EQ(e[0].Token, t2);
  EXPECT_EQ(e[1].Metadata, L"1|2|3");
  // The future-access list keeps the same file twice under two tokens.
  ASSERT_EQ(fal.Add(File(1), L"x"), S_OK);
  EXPECT_EQ(fal.Entries().size(), 3u);
  // Removal goes by token, not by path: the other entry for File(1) stays, so three entries become
  // two.
  ASSERT_EQ(fal.Remove(t1), S_OK);
  EXPECT_FALSE(fal.ContainsItem(t1));
  EXPECT_EQ(fal.Entries().size(), 2u);
}

TEST_F(AccessListTest, FutureAccessListRefusesAdditionWhenFull) {
  StorageItemAccessList fal(StorageItemAccessList::Kind::FutureAccess, dir_ / "fal.json");
  std::vector<std::pair<std::wstring, std::wstring>> items;
  for (int i = 0; i < 1000; ++i) items.emplace_back(File(i), L"m");
  // Fills the list to its limit of 1000 in one call.
  ASSERT_EQ(fal.ReplaceAll(items), S_OK);
  EXPECT_EQ(fal.Add(File(5000), L""), E_BOUNDS);
  auto e = fal.Entries();
  ASSERT_EQ(e.size(), 1000u);
  EXPECT_EQ(e.front().Path, File(999));  // the last pair is the most recent
  EXPECT_EQ(e.back().Path, File(0));
  items.emplace_back(File(1000), L"");
  // 1001 pairs are refused as a whole, and the 1000 stored before stay.
  EXPECT_EQ(fal.ReplaceAll(items), E_BOUNDS);
  EXPECT_EQ(fal.Entries().size(), 1000u);
}

TEST_F(AccessListTest, RecentListMovesListedFileToFrontAndDropsOldestWhenFull) {
  auto mru = vp::MostRecentlyUsedList();
  std::string first;
  ASSERT_EQ(mru.Add(File(0), L"a", &first), S_OK);
  // With File(0) this makes 25 entries, exactly full, and File(0) is the oldest.
  for (int i = 1; i < 25; ++i) ASSERT_EQ(mru.Add(File(i), L""), S_OK);
  std::string again;
  // Adding a listed file again keeps its token, takes the new metadata and moves it to the front
  // without growing the list.
  ASSERT_EQ(mru.Add(File(0), L"b", &again), S_OK);
  EXPECT_EQ(again, first);
  auto e = mru.Entries();
  ASSERT_EQ(e.size(), 25u);
  EXPECT_EQ(e[0].Path, File(0));
  EXPECT_EQ(e[0].Metadata, L"b");
  // The order before this is 0, 24, 23 down to 1, so File(1) drops out. Without the second Add of
  // File(0), that one would have gone.
  ASSERT_EQ(mru.Add(File(99), L""), S_OK);
  e = mru.Entries();
  ASSERT_EQ(e.size(), 25u);
  EXPECT_EQ(e[0].Path, File(99));
  EXPECT_EQ(e[1].Path, File(0));
  for (auto& x : e) EXPECT_NE(x.Path, File(1));  // the least recently used one went
}

TEST_F(AccessListTest, NonAsciiPathsAndMetadataRoundTrip) {
  auto fal = vp::FutureAccessList();
  std::wstring p = L"/m\u00fcsic/\u65e5\u672c/\U0001F3B5 clip.mp4";
  ASSERT_EQ(fal.Add(p, L"\u00e9|1|2"), S_OK);
  auto e = fal.Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Path, p);
  EXPECT_EQ(e[0].Metadata, L"\u00e9|1|2");
}

TEST_F(AccessListTest, DamagedListIsKeptAsBadAndWrittenAgainWithItsGoodEntries) {
  // kept and damaged are independent: a bad entry among good ones costs only itself (2 kept) but
  // still counts as damage, while a byte-order mark does not.
  struct Case {
    const char* name;
    std::string text;
    std::size_t kept;  // entries read
    bool damaged;
  };
  const std::string good = R"({"version":1,"entries":[{"token":"{A}","path":"/m/a.mp4","metadata":"x"}]})";
  const Case cases[] = {
      {"not JSON", "{not json", 0, true},
      {"an array", "[1,2]", 0, true},
      {"entries not a list", R"({"entries":5})", 0, true},
      {"one bad entry among good ones",
       R"({"entries":[{"token":"{A}","path":"/m/a.mp4"},7,{"token":"{B}","path":"/m/b.mp4"}]})", 2, true},
      {"random bytes", std::string("\x89\x01\xff\0\x13 garbage", 15), 0, true},
      {"a byte-order mark before a good list", "\xEF\xBB\xBF" + good, 1, false},
  };
  const fs::path file = dir_ / "fal.json", bad = dir_ / "fal.json.bad";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy left by the row before would make the check for a .bad file pass wrongly.
    fs::remove(bad);
    { std::ofstream(file, std::ios::binary) << c.text; }
    StorageItemAccessList fal(StorageItemAccessList::Kind::FutureAccess, file);
    // The read comes before the check for the .bad file, which is there only once the damage has
    // been found.
    EXPECT_EQ(fal.Entries().size(), c.kept);
    EXPECT_EQ(fs::exists(bad), c.damaged);
    if (c.damaged) {
      std::ifstream in(bad, std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.text) << "kept as it was";
    }
    // The list works again: the next change is stored beside what was kept.
    EXPECT_EQ(fal.Add(File(1), L""), S_OK);
    // For the row with one bad entry this is 2 + 1 = 3.
    EXPECT_EQ(fal.Entries().size(), c.kept + 1);
  }
}

// A list far larger than a full one (a 44 MB file) is not read: it is put
// aside whole and the list starts empty and works.
TEST_F(AccessListTest, OversizedListIsPutAsideUnread) {
  const fs::path file = dir_ / "fal.json", bad = dir_ / "fal.json.bad";
  {
    // The block closes the stream, so everything is on file before the size is taken.
    std::ofstream out(file, std::ios::binary);
    out << R"({"version":1,"entries":[{"token":"{A}","path":"/m/a.mp4","metadata":")";
    // The text is well-formed JSON with a single entry, so its size alone is the reason to put it
    // aside.
    out << std::string(44u << 20, 'x') << "\"}]}";
  }
  const auto size = fs::file_size(file);
  StorageItemAccessList fal(StorageItemAccessList::Kind::FutureAccess, file);
  EXPECT_TRUE(fal.Entries().empty());
  ASSERT_TRUE(fs::exists(bad));
  // An equal size shows that the file was not cut down on the way.
  EXPECT_EQ(fs::file_size(bad), size);
  EXPECT_EQ(fal.Add(File(1), L""), S_OK);
  EXPECT_EQ(fal.Entries().size(), 1u);
}

TEST_F(AccessListTest, GetFilePathOnlyForExistingRegularFiles) {
  auto fal = vp::FutureAccessList();
  fs::path real = dir_ / "a.mp4";
  { std::ofstream(real) << "x"; }
  std::string t1, t2;
  ASSERT_EQ(fal.Add(std::wstring(vp::PathToWide(real)), L"", &t1), S_OK);
  // Whether the file exists matters to GetFilePath(), not to Add(): this entry gets a token but
  // yields no path, just as an unknown token does.
  ASSERT_EQ(fal.Add(L"/no/such/file.mp4", L"", &t2), S_OK);
  EXPECT_TRUE(fal.GetFilePath(t1).has_value());
  EXPECT_FALSE(fal.GetFilePath(t2).has_value());
  EXPECT_FALSE(fal.GetFilePath("{bogus}").has_value());
}

}  // namespace
