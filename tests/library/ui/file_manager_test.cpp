/*
 * Tests the media library panel from the bottom up: folder queries over real temporary trees, then
 * the paged source that turns a query into list entries, then the panel with its menu, item
 * elements and toolbar. Listings arrive asynchronously, so the tests share one dispatcher, bind it
 * to their own thread and pump it until a condition holds before they look at results. Fakes for
 * the page, the scan owner, dialogs and pickers record what reaches them. The panel fixture also
 * swaps process-wide state such as GlobalSettings, the key state and the item size tables, and
 * puts it back afterwards, so its tests cannot run side by side in one process.
 */
#include "library/ui/file_manager.h"

#include "controls/common/backdrop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/storage/pickers.h"
#include "platform/ui/resources.h"
#include "platform/ui/root.h"
#include "services/json_setting.h"
#include "services/scripted_dialog_host.h"
#include "appshared/localized.h"
#include "appshared/window_data.h"


// These tests never reach the home network: the media-server source lists nothing.
static const bool kNoHomeNetwork = [] { return setenv("VORELPLAYER_UPNP_IF", "none", 1) == 0; }();

namespace fs = std::filesystem;
using namespace Quenda;
using vp::ui::Visibility;

namespace {

// One UI dispatcher for the whole run: work of the thread pool that finishes
// after a test ended still posts to a live queue.
vp::Dispatcher& Ui() {
  // Allocated once and never deleted, so the queue also outlives static destruction, when a pool
  // thread may still hold a reference to it.
  static auto* d = new vp::Dispatcher;
  return *d;
}

// Creates missing parent folders as well, so one call can build a nested tree. The temporary
// stream closes at the end of its statement, so the full size is on disk when the call returns;
// the size sorts and size texts depend on that.
void Touch(const fs::path& p, std::size_t bytes = 1) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// Owns a unique directory for one test and deletes it with everything below it. Code that uses the
// path must be gone before this object is.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in place, so this has to be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/vp-fm-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The overloads that take an error_code do not report failures by throwing, which matters
    // inside a destructor.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    // Gives the owner access again to each directory before the iterator steps into it; a folder
    // left with mode 0 could otherwise not be emptied by remove_all. Links are passed over,
    // because changing permissions through one would touch its target, and a loop link points back
    // to the root.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Reduces a listing to file names for comparing. A null entry becomes "-", so a hole shows up at
// its position in the expected list instead of crashing the test.
std::vector<std::wstring> Names(const std::vector<vp::Ref<vp::QueryEntry>>& v) {
  std::vector<std::wstring> out;
  for (const auto& e : v) out.push_back(e ? vp::Utf8ToWide(e->Path.filename().string()) : L"-");
  return out;
}

// Runs one complete query and returns its entries. The deep flag switches four things together:
// the type filter, the folder depth, the sort order and the kind of query, since a deep scan uses
// the file query while a shallow one uses the item query, which returns folders too.
std::vector<vp::Ref<vp::QueryEntry>> List(const fs::path& dir, std::uint32_t mask, bool deep, std::uint32_t sort = 0,
                                          std::wstring search = L"") {
  FolderQueryParams p;
  p.kindMask = mask;
  p.sortOrder = sort;
  vp::QueryOptions o(vp::CommonFileQuery::OrderByName, BuildTypeFilter(mask, deep));
  o.FolderDepth = deep ? vp::FolderDepth::Deep : vp::FolderDepth::Shallow;
  o.SortOrder = BuildSortOrder(p, deep);
  o.UserSearchFilter = std::move(search);
  auto folder = vp::QueryFolder::FromPath(dir);
  auto q = deep ? folder->CreateFileQueryWithOptions(o) : folder->CreateItemQueryWithOptions(o);
  // Count takes the listing that GetItems then reads. The 100000 is merely larger than any tree
  // built here; a range beyond the end is cut to what exists.
  q->Count();
  return q->GetItems(0, 100000);
}

// ---------------- FolderQuery ----------------

TEST(FolderQuery, KindMasksGiveTheirFilters) {
  // The count with the first and last extension pins how the groups are joined without spelling
  // out every one: mask 7 combines 1, 2 and 4, so 9 + 8 + 3 = 20, from .mkv to .bmp. The bit
  // 0x10000000 empties the filter of a shallow listing, but a deep scan ignores it, so 0x10000001
  // gives 0 entries shallow and 9 deep.
  struct Case {
    std::uint32_t mask;
    bool deep;
    std::size_t count;
    const wchar_t* first;
    const wchar_t* last;
  } cases[] = {
      {1, false, 9, L".mkv", L".ts"},        {2, false, 8, L".ogg", L".m4a"},     {4, false, 3, L".jpg", L".bmp"},
      {7, false, 20, L".mkv", L".bmp"},      {7, true, 20, L".mkv", L".bmp"},     {0x10000001, false, 0, L"", L""},
      {0x10000001, true, 9, L".mkv", L".ts"}, {0x10000007, true, 20, L".mkv", L".bmp"},
  };
  for (const auto& c : cases) {
    auto f = BuildTypeFilter(c.mask, c.deep);
    ASSERT_EQ(f.size(), c.count) << std::hex << c.mask << " deep " << c.deep;
    // front() and back() are undefined on an empty vector, so the row with no filter stops at the
    // size check.
    if (c.count) {
      EXPECT_EQ(f.front(), c.first);
      EXPECT_EQ(f.back(), c.last);
    }
  }
}

TEST(FolderQuery, SortOrdersGiveTheirEntries) {
  using E = vp::SortEntry;
  // The second value means ascending. Descending on the is-folder property puts true before false,
  // which is what brings folders to the top.
  const E folders{vp::kPropIsFolder, false};
  // The rows cover the exceptions as well: a deep scan drops the folder entry and turns order 0
  // into newest first; the music order replaces only the shallow default, so order 2 with music
  // still sorts by name; and the unknown order 7 falls back to ascending names.
  struct Case {
    std::uint32_t order;
    bool deep;
    bool music;
    std::vector<E> want;
  } cases[] = {
      {0, false, false, {folders, {vp::kPropItemNameDisplay, true}}},
      {1, false, false, {folders, {vp::kPropItemNameDisplay, true}}},
      {2, false, false, {folders, {vp::kPropItemNameDisplay, false}}},
      {3, false, false, {folders, {vp::kPropItemDate, true}}},
      {4, false, false, {folders, {vp::kPropItemDate, false}}},
      {5, false, false, {folders, {vp::kPropSize, true}}},
      {6, false, false, {folders, {vp::kPropSize, false}}},
      {0, true, false, {{vp::kPropItemDate, false}}},
      {0, true, true, {{vp::kPropItemDate, false}}},
      {4, true, false, {{vp::kPropItemDate, false}}},
      {5, true, false, {{vp::kPropSize, true}}},
      {0, false, true, {folders, {vp::kPropMusicAlbumId, true}, {vp::kPropMusicTrackNumber, true}}},
      {2, false, true, {folders, {vp::kPropItemNameDisplay, false}}},
      {7, false, false, {folders, {vp::kPropItemNameDisplay, true}}},
  };
  for (const auto& c : cases) {
    FolderQueryParams p;
    p.sortOrder = c.order;
    p.musicOrder = c.music;
    EXPECT_EQ(BuildSortOrder(p, c.deep), c.want) << "order " << c.order << " deep " << c.deep << " music " << c.music;
  }
}

// Runs of digits compare as numbers, so a2 comes before a10. Letters compare without case at
// first, so a comes before B; only between otherwise equal names does case decide, with upper case
// first. Of x007 and x7 the one with leading zeros comes first.
TEST(FolderQuery, NaturalNameOrder) {
  struct Case {
    const wchar_t *a, *b;
    int sign;
  } cases[] = {{L"a2", L"a10", -1}, {L"A10", L"a9", 1}, {L"clip", L"CLIP", 1}, {L"b", L"B", 1}, {L"a", L"B", -1},
               {L"x007", L"x7", -1}, {L"track 1", L"track 1", 0}, {L"abc", L"abcd", -1}, {L"Zeta", L"alpha", 1}};
  for (const auto& c : cases) {
    int r = vp::CompareNatural(c.a, c.b);
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1 before
    // comparing.
    EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.sign) << vp::WideToUtf8(c.a) << " vs " << vp::WideToUtf8(c.b);
  }
}

TEST(FolderQuery, ShallowListingFiltersOrdersAndSearches) {
  TempDir t;
  // Sizes run against the numbers in the names: 5, 50 and 500 bytes for b10, b9 and A1. Size
  // descending therefore gives the same sequence as the name order, and only the ascending check
  // further down can tell the two sorts apart.
  Touch(t.path / "b10.MKV", 5);
  Touch(t.path / "b9.mp4", 50);
  Touch(t.path / "A1.webm", 500);
  // Left out by the video filter, but counted once the any-file bit is set: two folders, three
  // videos and this file make the 6 expected below.
  Touch(t.path / "notes.txt");
  // Lies one level down, so it must be missing from the shallow listings and present in the deep
  // one.
  Touch(t.path / "Zed" / "inner.mkv");
  fs::create_directory(t.path / "alpha");
  ::mkfifo((t.path / "pipe.mkv").c_str(), 0600);
  // A link to a video that is itself listed; if links were taken as files, the clip would appear
  // twice under two names.
  fs::create_symlink(t.path / "b9.mp4", t.path / "link.mp4");

  // Folders first, then files in natural order, extensions in any case; no
  // pipe, no link, no text file.
  EXPECT_EQ(Names(List(t.path, 1, false)),
            (std::vector<std::wstring>{L"alpha", L"Zed", L"A1.webm", L"b9.mp4", L"b10.MKV"}));
  // Every file with the any-file bit of a shallow listing.
  EXPECT_EQ(List(t.path, 0x10000001, false).size(), 6u);
  // Size descending keeps folders first.
  EXPECT_EQ(Names(List(t.path, 1, false, 6)),
            (std::vector<std::wstring>{L"alpha", L"Zed", L"A1.webm", L"b9.mp4", L"b10.MKV"}));
  EXPECT_EQ(Names(List(t.path, 1, false, 5)),
            (std::vector<std::wstring>{L"alpha", L"Zed", L"b10.MKV", L"b9.mp4", L"A1.webm"}));
  // Search words must all occur, in any case.
  EXPECT_EQ(Names(List(t.path, 1, false, 0, L"B 1")), (std::vector<std::wstring>{L"A1.webm", L"b10.MKV"}));
  // Folders are searched as well, so a word that occurs nowhere leaves an empty list and not alpha
  // and Zed. In the search above, A1.webm matches the B through its extension, while b9.mp4 fails
  // for want of a 1.
  EXPECT_EQ(Names(List(t.path, 1, false, 0, L"nothing")).size(), 0u);
  // A deep scan lists files only, the video types only even with the any-file bit.
  EXPECT_EQ(Names(List(t.path, 0x10000001, true, 1)),
            (std::vector<std::wstring>{L"A1.webm", L"b9.mp4", L"b10.MKV", L"inner.mkv"}));
}

// The listing's name order is the natural order of CompareNatural, for names in
// ASCII and beyond it alike; the date order reads each file's time.
TEST(FolderQuery, ListingOrdersAsCompareNaturalAndByDate) {
  TempDir t;
  // The pairs provoke ties: e3 with e03 for leading zeros, a with A for case, x1y20 with x1y3 for
  // a second number. The file system must tell a.mkv from A.mkv. One literal is split after \xa9
  // because a hex escape would otherwise swallow the digit 2 that follows.
  const std::vector<std::string> names = {"e3.mkv", "E10.mkv", "\xc3\xa9" "2.mkv", "e03.mkv", "Clip 9.mkv", "clip 10.mkv",
                                          "\xc3\x89t\xc3\xa9.mkv", "a.mkv", "A.mkv", "x1y20.mkv", "x1y3.mkv"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The file has to exist and be written before its time is set, as writing would move the time
    // to now again. Index 0 ends up one hour old, the last index eleven hours.
    Touch(t.path / names[i]);
    // Times from the last name to the first: the date order is the reverse of the given one.
    fs::last_write_time(t.path / names[i], fs::file_time_type::clock::now() - std::chrono::hours(i + 1));
  }
  // Keeps the given sequence, which is newest first by the times just set; the reversed copy below
  // therefore serves as oldest first.
  std::vector<std::wstring> want;
  for (const auto& n : names) want.push_back(vp::Utf8ToWide(n));
  std::vector<std::wstring> natural = want;
  // The expected order is computed with CompareNatural itself, so this checks that the listing
  // agrees with that function. What the function should answer is pinned separately in
  // NaturalNameOrder.
  std::sort(natural.begin(), natural.end(),
            [](const std::wstring& a, const std::wstring& b) { return vp::CompareNatural(a, b) < 0; });
  EXPECT_EQ(Names(List(t.path, 1, false, 1)), natural);
  std::vector<std::wstring> newestLast(want.rbegin(), want.rend());
  EXPECT_EQ(Names(List(t.path, 1, false, 3)), newestLast);  // date, oldest first
  EXPECT_EQ(Names(List(t.path, 1, false, 4)), want);        // date, newest first
}

TEST(FolderQuery, DeepScanSurvivesHostileTrees) {
  TempDir t;
  Touch(t.path / "a" / "one.mkv");
  // Points back at the root of the tree, so a scan that followed it would meet one.mkv again at
  // each turn.
  fs::create_directory_symlink(t.path, t.path / "a" / "loop");  // a link loop
  // The file must be created before the folder loses its permissions, since nothing could be
  // written into it afterwards.
  Touch(t.path / "locked" / "secret.mkv");
  ::chmod((t.path / "locked").c_str(), 0);
  // 0xff and 0xfe cannot occur in UTF-8, yet they are legal bytes in a Linux file name. The scan
  // has to list such a file instead of failing on the conversion.
  std::string bad = "bad\xff\xfe.mkv";
  Touch(t.path / bad);
  auto deep = Names(List(t.path, 7, true, 1));
  // The loop is never followed; the unreadable folder is skipped (root reads it anyway).
  EXPECT_EQ(std::count(deep.begin(), deep.end(), L"one.mkv"), 1);
  // A range instead of a fixed number, because it depends on the user: one.mkv and the badly named
  // file are always expected, and secret.mkv comes in as the third when root runs the test.
  EXPECT_LE(deep.size(), 3u);
  EXPECT_GE(deep.size(), 2u);
  bool sawBad = false;
  // Only the start of the name is compared, which leaves open how the invalid bytes are converted.
  for (const auto& n : deep) sawBad |= n.find(L"bad") == 0;
  EXPECT_TRUE(sawBad);
}

TEST(FolderQuery, DeletedEntryLeavesAHoleInItsPlace) {
  TempDir t;
  for (int i = 0; i < 5; ++i) Touch(t.path / ("f" + std::to_string(i) + ".mkv"));
  vp::QueryOptions o(vp::CommonFileQuery::OrderByName, BuildTypeFilter(1, false));
  auto q = vp::QueryFolder::FromPath(t.path)->CreateItemQueryWithOptions(o);
  // Counting fixes the listing; the deletion and the new file that follow must change neither its
  // length nor its positions.
  ASSERT_EQ(q->Count(), 5u);
  fs::remove(t.path / "f2.mkv");
  Touch(t.path / "f9.mkv");  // the listing was taken: a new file is not in it
  EXPECT_EQ(Names(q->GetItems(0, 10)), (std::vector<std::wstring>{L"f0.mkv", L"f1.mkv", L"-", L"f3.mkv", L"f4.mkv"}));
  // Of the ten entries asked for from index 4 only one exists, so the range is cut at the end. A
  // start beyond the end, as in the next check, gives an empty result and no error.
  EXPECT_EQ(q->GetItems(4, 10).size(), 1u);
  EXPECT_TRUE(q->GetItems(7, 10).empty());
}

// ---------------- FileDataVrSource ----------------

class RecordingOwner : public IFolderScanOwner {
 public:
  // Kept in order of arrival, so a test can compare the whole sequence of loaded and total, such
  // as {120, 120} followed by {50, 120}.
  std::vector<std::pair<int, int>> progress;
  void OnLoadProgress(int loaded, int total) override { progress.push_back({loaded, total}); }
};

// Refuses every option set, or only those with a custom sort order.
class RefusingFolder : public vp::QueryFolder {
 public:
  explicit RefusingFolder(bool onlySorted) : onlySorted_(onlySorted) {}
  // With onlySorted_ set, the answer depends on SortOrder alone: the same folder turns down the
  // sorted options and accepts them once the sort is removed, which is the fallback that
  // RefusedFolderGetsNoSource walks through.
  bool AreQueryOptionsSupported(const vp::QueryOptions& o) const override {
    return onlySorted_ ? o.SortOrder.empty() : false;
  }

 private:
  bool onlySorted_;
};

// Fixture for the paged source without any panel. The tests build a folder of clips, open it
// through FolderData and act as the list control themselves by calling RangesChanged.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dispatcher is shared by the whole run, so each test binds it to its own thread before
    // anything can post to it.
    ui_.BindToCurrentThread();
    owner_ = std::make_shared<RecordingOwner>();
  }
  // Four padded digits make the name order equal the index order, so item 60 of the listing is
  // clip0060.mkv and tests can address files by position.
  void Fill(int n) {
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "clip%04d.mkv", i);
      Touch(dir_.path / name);
    }
  }
  FolderQueryParams Params() {
    FolderQueryParams p;
    p.kindMask = 1;
    p.owner = owner_;
    return p;
  }
  // Runs queued work on this thread until done() holds, or gives up after ten seconds and returns
  // false, which the caller has to check. The condition is tested before the first pump, so one
  // that already holds costs no wait.
  template <class F>
  bool PumpUntil(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui_.ProcessPending();
      // Gives the pool threads time to finish and post; without the pause this loop would spin at
      // full load.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more round after success, so that surplus events already queued are delivered too and a
    // check such as "exactly one reset" can catch them.
    ui_.ProcessPending();
    return true;
  }
  // Logs the events of one source. Attach captures this, so a recorder has to stay where it is for
  // as long as its source can raise events.
  struct Recorder {
    // First index, number of entries and the flag the source passes along, which is true for a
    // request chained to an earlier one.
    std::vector<std::tuple<int, int, bool>> loads;
    int resets = 0;
    std::vector<int> replaced;
    void Attach(LVData::FileDataVrSource& s) {
      s.LoadRequested.Add([this](int a, int k, bool c) { loads.emplace_back(a, k, c); });
      s.CollectionChanged.Add([this](LVData::CollectionAction a, int i) {
        if (a == LVData::CollectionAction::Reset)
          ++resets;
        else
          replaced.push_back(i);
      });
    }
  };
  // A listing whose first page has arrived.
  std::unique_ptr<LVData::FolderData> Open(Recorder& r) {
    // Counting runs in the background and its result is handled on the pumped queue, so handlers
    // attached right after construction still see the first load request.
    auto data = std::make_unique<LVData::FolderData>(vp::QueryFolder::FromPath(dir_.path), Params());
    auto s = data->FileSource();
    EXPECT_TRUE(s);
    r.Attach(*s);
    // An empty folder raises no Reset, so the second half of the condition ends the wait there;
    // with the first half alone it would run into the ten-second limit.
    EXPECT_TRUE(PumpUntil([&] { return r.resets > 0 || (s->Counted() && s->count() == 0); }));
    return data;
  }

  vp::Dispatcher& ui_ = Ui();
  TempDir dir_;
  std::shared_ptr<RecordingOwner> owner_;
};

TEST_F(SourceTest, FirstPageOfAHundredAndTwenty) {
  Fill(120);
  Recorder r;
  auto data = Open(r);
  auto s = data->FileSource();
  EXPECT_EQ(s->Size(), 120u);
  EXPECT_EQ(r.loads, (std::vector<std::tuple<int, int, bool>>{{0, 50, false}}));
  EXPECT_EQ(r.resets, 1);
  // The count is reported first, as 120 of 120, and then the first page, as 50 of 120.
  EXPECT_EQ(owner_->progress, (std::vector<std::pair<int, int>>{{120, 120}, {50, 120}}));
  // Items 0 to 49 make up the first page. Index 50 is valid but holds no entry yet, so it reads as
  // null.
  EXPECT_TRUE(s->ItemAt(49));
  EXPECT_FALSE(s->ItemAt(50));
  EXPECT_EQ(CurrentFileDataSource, s);

  // Tracked to 60: one chained request for 50..99, then Replace for each.
  s->RangesChanged({0, 20}, {{0, 61}});
  // The tracked range holds 61 items, 0 to 60. Items up to 49 were requested before, so the new
  // request starts at 50 and is filled up to a page of 50, ending at 99 instead of 60.
  EXPECT_EQ(r.loads.back(), std::make_tuple(50, 50, true));
  EXPECT_EQ(s->requestedMax(), 99);
  // Pages after the first do not raise Reset; each arriving entry raises its own Replace, so fifty
  // of them mark the page as complete.
  ASSERT_TRUE(PumpUntil([&] { return r.replaced.size() == 50; }));
  EXPECT_EQ(r.replaced.front(), 50);
  EXPECT_EQ(r.replaced.back(), 99);
  EXPECT_EQ(r.loads.size(), 2u);
  EXPECT_EQ(s->lastLoaded(), 99);
  EXPECT_FALSE(s->ItemAt(100));
}

TEST_F(SourceTest, JumpToTheEndRequestsTheVisiblePartFirst) {
  Fill(1000);
  Recorder r;
  auto data = Open(r);
  auto s = data->FileSource();
  s->RangesChanged({960, 21}, {{900, 100}});
  // An assertion and not an expectation, because the next two lines index into loads.
  ASSERT_GE(r.loads.size(), 3u);
  // Visible are 21 items from 960, so up to 980, and tracked is up to 999. The first request
  // closes the whole gap from 50 through the visible end, 980 - 50 + 1 = 931 entries; the chained
  // one takes the remaining 981 to 999, which are 19.
  EXPECT_EQ(r.loads[1], std::make_tuple(50, 931, false));
  EXPECT_EQ(r.loads[2], std::make_tuple(981, 19, true));
  // Waits for one entry from each of the two requests, because their arrival order is not
  // something to rely on.
  ASSERT_TRUE(PumpUntil([&] { return s->ItemAt(999) != nullptr && s->ItemAt(980) != nullptr; }));
  EXPECT_EQ(owner_->progress.back().second, 1000);
  // Entries are never asked for twice.
  s->RangesChanged({960, 21}, {{900, 100}});
  EXPECT_EQ(r.loads.size(), 3u);
  // Select all over a loaded listing asks for nothing more.
  s->LoadRemaining();
  EXPECT_EQ(r.loads.size(), 3u);
}

TEST_F(SourceTest, EmptyFolderRaisesNothing) {
  Recorder r;
  auto data = Open(r);
  auto s = data->FileSource();
  ASSERT_TRUE(s->Counted());
  // An extra round, so that a Reset or load request still in the queue would be recorded before
  // the zero checks.
  ui_.ProcessPending();
  EXPECT_EQ(r.resets, 0);
  EXPECT_TRUE(r.replaced.empty());
  EXPECT_TRUE(r.loads.empty());
  // An empty folder is still reported to the owner once, as 0 of 0, so whoever shows progress
  // learns that the scan has ended.
  EXPECT_EQ(owner_->progress, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(SourceTest, ReplacedListingsPageIsDropped) {
  Fill(60);
  auto data = std::make_unique<LVData::FolderData>(vp::QueryFolder::FromPath(dir_.path), Params());
  auto old = data->FileSource();
  Recorder oldRec;
  oldRec.Attach(*old);
  FolderQueryParams p = Params();
  // Descending by name makes clip0059.mkv the first of the 60 files, which proves that the final
  // listing comes from the second query and not from the first.
  p.sortOrder = 2;
  data->Requery(p);  // before the old count arrived
  auto now = data->FileSource();
  ASSERT_NE(old, now);
  Recorder r;
  r.Attach(*now);
  ASSERT_TRUE(PumpUntil([&] { return r.resets > 0; }));
  // Gives the abandoned listing time to finish and post its result. Without this pause the checks
  // on the old source could pass merely because they ran too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ui_.ProcessPending();
  EXPECT_EQ(oldRec.resets, 0);
  EXPECT_EQ(old->Size(), 0u);
  EXPECT_TRUE(old->Closed());
  // Name descending.
  EXPECT_EQ(now->ItemAt(0)->Name(), L"clip0059.mkv");
}

TEST_F(SourceTest, RefusedFolderGetsNoSource) {
  auto refusing = std::make_shared<RefusingFolder>(false);
  LVData::FolderData refused(refusing, Params());
  // When each option set is refused there is no source at all, so users of FolderData have to
  // expect null here.
  EXPECT_FALSE(refused.source);
  // Refusing only the custom sort: listed in the common query's plain form.
  auto plain = std::make_shared<RefusingFolder>(true);
  LVData::FolderData fallback(plain, Params());
  ASSERT_TRUE(fallback.FileSource());
  // The options kept in params are the ones really in use: after the fallback the custom sort is
  // gone from them too.
  EXPECT_TRUE(fallback.params.queryOptions->SortOrder.empty());
  // A list of storage items: no query.
  LVData::FolderData list(std::vector<StorageItemRef>{StorageItemFromPath(dir_.path)}, Params());
  // A ready list knows its size at once, with no pumping. It has no query behind it, so
  // FileSource() returns null although source is set.
  EXPECT_EQ(list.source->Size(), 1u);
  EXPECT_FALSE(list.FileSource());
}

TEST_F(SourceTest, FileDeletedBetweenCountAndPageKeepsItsPlaceholder) {
  Fill(80);
  Recorder r;
  auto data = Open(r);
  auto s = data->FileSource();
  // The first page covers 0 to 49, so entry 60 has been counted but not fetched when its file
  // disappears.
  fs::remove(dir_.path / "clip0060.mkv");
  s->RangesChanged({50, 30}, {{50, 30}});
  // Waits for the last entry of the page; waiting for index 60 would never end, since its place
  // stays empty.
  ASSERT_TRUE(PumpUntil([&] { return s->ItemAt(79) != nullptr; }));
  EXPECT_FALSE(s->ItemAt(60));
  EXPECT_TRUE(s->ItemAt(61));
  // The total stays at 80, so the entries behind the gap keep their indexes and a selection by
  // index stays valid.
  EXPECT_EQ(s->Size(), 80u);
}

// ---------------- the panel ----------------

class RecordingPage : public IFileManagerPage {
 public:
  bool xbox = false, mobile = false;
  // High enough to keep the graphics hint quiet: as the GraphicsHint table shows, runs 1 and 2 act
  // at start and run 3 no longer does. Tests about the hint set their own value.
  int runs = 5;
  // HasApiContract answers yes up to this number, so the default 5 reports contract 6 as missing,
  // and the backdrop test raises it.
  int contract = 5;
  std::uint32_t level = 0xB000;
  int scenes = 0, notSupported = 0;
  // Message text followed by the two numbers exactly as the panel passed them.
  std::vector<std::tuple<std::wstring, double, int>> messages;
  bool IsXbox() const override { return xbox; }
  bool IsMobile() const override { return mobile; }
  int RoamingRunCount() const override { return runs; }
  bool HasApiContract(int n) const override { return n <= contract; }
  void ShowMessage(const std::wstring& t, double s, int f) override { messages.emplace_back(t, s, f); }
  void StartDXScene() override { ++scenes; }
  std::uint32_t FeatureLevel() const override { return level; }
  void ShowNotSupportedNotice() override { ++notSupported; }
};

// Fixture for the whole panel in a live element tree. The page, dialogs, settings and keys are
// replaced by objects the test controls. Stored settings and page fields that the panel reads at
// creation have to be set before Make().
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the home is set first, then the app folders are reloaded, and only then
    // is the path of the videos library read further down.
    setenv("VORELPLAYER_HOME", (dir_.path / "home").c_str(), 1);
    vp::ReloadAppFolders();
    ResetItemSizeTables();
    ItemMenuOpenCount = 0;
    // Lets a test press modifier keys by setting keys_. The function captures this, so TearDown
    // has to clear it before the fixture dies.
    UcFileManager::AsyncKeyState = [this] { return keys_; };
    // The panel reads and writes through this global pointer; redirecting it to store_ gives each
    // test an empty set of settings, and TearDown restores the earlier one.
    saved_ = GlobalSettings;
    GlobalSettings = &store_;
    ui_.BindToCurrentThread();
    host_ = std::make_shared<ScriptedDialogHost>();
    vp::ui::RegisterDialogHost(&ui_, host_);
    videos_ = vp::KnownFolders::VideosLibrary()->Path();
    fs::create_directories(videos_);
  }
  void TearDown() override {
    // Takes the panel out of the tree and drops the reference first, while the dialog host, picker
    // and settings it works with are still registered.
    root_.SetContent(nullptr);
    fm_.reset();
    vp::ui::RegisterDialogHost(&ui_, nullptr);
    vp::SetPickerProvider(nullptr);
    UcFileManager::AsyncKeyState = nullptr;
    GlobalSettings = saved_;
    // This global keeps the last source alive beyond its panel; clearing it lets the next test
    // start without one.
    CurrentFileDataSource.reset();
    ResetItemSizeTables();
  }
  // Builds a new panel in place of any earlier one and wires its callbacks to the recording
  // vectors. Several tests call it repeatedly to see how changed settings are picked up.
  UcFileManager& Make() {
    fm_ = vp::MakeRef<UcFileManager>(&page_);
    fm_->FileChosen = [this](const StorageItemRef& f) {
      chosen_.push_back(f->Name());
      return chosenResult_;
    };
    // Keeps what the checks need: whether the playlist is replaced, how many files came and the
    // start file's name, empty if there is none. filesResult_ is the answer the panel gets back.
    fm_->FilesChosen = [this](bool replace, const std::vector<StorageItemRef>& files, const StorageItemRef& start) {
      handed_.push_back({replace, files.size(), start ? start->Name() : L""});
      return filesResult_;
    };
    // Returning the requested mode means that the page agrees to the change.
    fm_->LayoutChanged = [this](int mode) {
      layouts_.push_back(mode);
      return mode;
    };
    root_.SetContent(fm_);
    root_.SetSize({width_, 700});
    return *fm_;
  }
  // Layout can queue work and that work can call for another layout, so the two alternate for a
  // few rounds until things have settled.
  void Layout() {
    for (int i = 0; i < 4; ++i) {
      root_.UpdateLayout();
      ui_.ProcessPending();
    }
  }
  // Differs from the SourceTest version by a layout pass in each round, because realising list
  // items and the loading that follows from it depend on layout.
  template <class F>
  bool PumpUntil(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui_.ProcessPending();
      root_.UpdateLayout();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Layout();
    return true;
  }
  // Videos: a sub-folder and n clips, listed and loaded.
  void OpenVideos(int n = 3) {
    // Folders sort first, so Sub takes index 0 and clip v0 index 1: clip k sits at k + 1 and the
    // list holds n + 1 entries, as long as the test adds nothing else to the library.
    Touch(videos_ / "Sub" / "inner.mkv");
    for (int i = 0; i < n; ++i) Touch(videos_ / ("v" + std::to_string(i) + ".mkv"), 10);
    Make();
    fm_->ShowVideosLibrary();
    // The count arrives before the entries, so the wait also needs the last entry to be there. If
    // the assertion fails it leaves only this helper; the calling test goes on.
    ASSERT_TRUE(PumpUntil([&] { return fm_->ListedCount() > 0 && fm_->ItemAt(fm_->ListedCount() - 1); }));
  }
  // The marker turns a dialog that never came into a readable mismatch and avoids back() on an
  // empty vector.
  std::wstring LastDialog() const { return host_->shown.empty() ? L"<none>" : host_->shown.back().content; }
  void CloseDialog() {
    if (host_->IsOpen()) host_->PressEnter();
  }

  // Declared first and thus destroyed last, so the files go away only after the panel and the
  // root.
  TempDir dir_;
  vp::Dispatcher& ui_ = Ui();
  vp::ui::UIRoot root_;
  std::shared_ptr<ScriptedDialogHost> host_;
  ZeJsonSetting store_;
  ZeJsonSetting* saved_ = nullptr;
  RecordingPage page_;
  vp::Ref<UcFileManager> fm_;
  fs::path videos_;
  double width_ = 1000;
  unsigned keys_ = 0;
  int chosenResult_ = 1, filesResult_ = 0;
  std::vector<std::wstring> chosen_;
  struct Handed {
    bool replace;
    std::size_t files;
    std::wstring start;
  };
  std::vector<Handed> handed_;
  std::vector<int> layouts_;
};

TEST_F(PanelTest, StoredSettingsAndDeviceRules) {
  // In these rows a console keeps only the sources 5, 7 and 8 and turns the others, or a missing
  // value, into 4. Elsewhere a missing value and the folder scan 9 become 2, while 6 and -3 are
  // kept as they are.
  struct Case {
    int stored;  // 0: none
    bool xbox;
    int want;
  } cases[] = {{0, false, 2}, {0, true, 4}, {9, false, 2}, {1, true, 4},  {2, true, 4},  {3, true, 4}, {6, true, 4},
               {9, true, 4},  {10, true, 4}, {5, true, 5}, {7, true, 7}, {8, true, 8}, {-3, false, -3}, {6, false, 6}};
  for (const auto& c : cases) {
    ZeJsonSetting s;
    GlobalSettings = &s;
    if (c.stored) s.SetInt("MediaLibId", c.stored);
    page_.xbox = c.xbox;
    Make();
    EXPECT_EQ(fm_->mediaLibId, c.want) << "stored " << c.stored << " xbox " << c.xbox;
    // s ends with this round of the loop, so the global pointer has to leave it first.
    GlobalSettings = &store_;
  }
  // A stored -3 loads the videos library; a size of 9 reads as 1.
  page_.xbox = false;
  store_.SetInt("MediaLibId", -3);
  store_.SetInt("MLItemSizeId", 9);
  Make();
  EXPECT_EQ(fm_->itemSizeId, 1);
  EXPECT_FALSE(fm_->LineTemplate());
  // Creation only remembers the -3; it is the reload that resolves it into source 1 with the video
  // mask.
  fm_->ReloadSource();
  EXPECT_EQ(fm_->mediaLibId, 1);
  EXPECT_EQ(fm_->kindMask, 1u);
  // Size 3 from the store switches to lines.
  store_.SetInt("MLItemSizeId", 3);
  Make();
  EXPECT_TRUE(fm_->LineTemplate());
}

TEST_F(PanelTest, SourcesPutTheirValuesIntoTheQuery) {
  Make();
  struct Case {
    void (UcFileManager::*load)();
    int id;
    std::uint32_t mask;
    std::uint32_t depth;
    int music;
    int thumb;
  } cases[] = {{&UcFileManager::ShowVideosLibrary, 1, 1, 0, 0, 3}, {&UcFileManager::ShowMusicLibrary, 2, 2, 0, 1, 2},
               {&UcFileManager::ShowPicturesLibrary, 3, 4, 0, 0, 3}, {&UcFileManager::ShowRemovableDevices, 4, 7, 0, 0, 3},
               {&UcFileManager::ShowMediaServers, 5, 7, 0, 0, 3}, {&UcFileManager::ScanVideos, 7, 1, 1, 0, 3},
               {&UcFileManager::ScanMusicLibrary, 8, 2, 1, 1, 3}};
  // Runs the table with and without "show all". The extra bit may reach the query of a shallow
  // source only: ShowVideosLibrary then asks for 1 | kKindAnyFile, while ScanVideos stays at 1.
  for (bool all : {false, true}) {
    fm_->showAll = all;
    for (const auto& c : cases) {
      (fm_.get()->*c.load)();
      ASSERT_TRUE(fm_->folderData) << c.id;
      const auto& p = fm_->folderData->params;
      bool scan = c.depth > 0;
      EXPECT_EQ(fm_->mediaLibId, c.id);
      EXPECT_EQ(p.kindMask, all && !scan ? c.mask | kKindAnyFile : c.mask) << c.id;
      EXPECT_EQ(p.depth, c.depth);
      EXPECT_EQ(p.musicOrder, c.music);
      EXPECT_EQ(fm_->thumbnailMode, c.thumb);
      EXPECT_EQ(fm_->ItemGrid()->ItemsSource(), fm_->folderData->source);
      EXPECT_TRUE(fm_->folderStack.empty());
    }
  }
  // No scan folder: the folder scan does nothing.
  fm_->ScanFolder();
  // Source 8 was the last row of the table, so an unchanged id shows that the call without a
  // folder did nothing.
  EXPECT_EQ(fm_->mediaLibId, 8);
}

TEST_F(PanelTest, PhoneMediaServersAndHomeGroup) {
  page_.mobile = true;
  OpenVideos();
  // Only the address is kept, to prove that a refused source leaves the current listing alone and
  // does not rebuild it.
  auto* data = fm_->folderData.get();
  fm_->ShowMediaServers();
  EXPECT_EQ(LastDialog(), GetLocalizedString(L"msgMSvrNotPhone"));
  EXPECT_EQ(fm_->mediaLibId, 1);
  EXPECT_EQ(fm_->folderData.get(), data);
  CloseDialog();
  fm_->ShowHomeGroup();  // nothing at all on a phone
  // Still the single dialog from the media server attempt.
  EXPECT_EQ(host_->shown.size(), 1u);
  page_.mobile = false;
  // Off the phone the home group source throws, and the panel has to turn that into a dialog and
  // keep the videos listing.
  fm_->ShowHomeGroup();
  EXPECT_EQ(LastDialog(),
            L"Can not open HomeGroup folder, maybe it is not enabled in system settings or not supported by this "
            L"system/platform. ");
  EXPECT_EQ(fm_->mediaLibId, 1);
  EXPECT_EQ(fm_->folderData.get(), data);
}

TEST_F(PanelTest, GraphicsHint) {
  struct Case {
    int runs;
    std::uint32_t hinted;
    std::uint32_t level;
    int scenes;
    std::size_t messages;
  } cases[] = {{1, 0, 0xB000, 1, 1}, {2, 0, 0x9300, 1, 0}, {3, 0, 0xB000, 0, 0}, {1, 0x40, 0xA000, 0, 1}};
  for (const auto& c : cases) {
    // Assigned in place, so the pointer handed to the panel stays valid while counters and
    // messages start from zero again. The setting has to follow before Make(), which is when the
    // hint is decided.
    page_ = RecordingPage{};
    page_.runs = c.runs;
    page_.level = c.level;
    store_.SetInt("flagHinted", int(c.hinted));
    Make();
    EXPECT_EQ(page_.scenes, c.scenes) << c.runs;
    ASSERT_EQ(page_.messages.size(), c.messages) << c.runs;
    if (c.messages) {
      EXPECT_EQ(std::get<0>(page_.messages[0]), GetLocalizedString(L"msgSeeFW"));
      EXPECT_EQ(std::get<1>(page_.messages[0]), 5.0);
      EXPECT_EQ(std::get<2>(page_.messages[0]), 2);
    }
  }
}

TEST_F(PanelTest, WalkingInAndOutThroughTheNullEntry) {
  OpenVideos();
  // A folder list of a library: entering and going up never meets a null entry.
  ASSERT_TRUE(fm_->ItemAt(0)->IsFolder());
  fm_->OnItemClick(0);
  EXPECT_EQ(fm_->TitleText()->Text(), L"Sub");
  // Entering pushes the folder that was left, here the videos library, so the top of the stack is
  // where GoUp returns to.
  ASSERT_EQ(fm_->folderStack.size(), 1u);
  EXPECT_TRUE(fm_->folderStack.back());
  EXPECT_TRUE(fm_->GoUp());
  EXPECT_EQ(fm_->folderData->folder->Path(), videos_);
  // At the top of a source neither call has anywhere to go and both return false. After GoBack the
  // panel is hidden and the page has been told mode 0.
  EXPECT_FALSE(fm_->GoUp());
  EXPECT_FALSE(fm_->GoBack());
  EXPECT_EQ(fm_->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(layouts_.back(), 0);

  // The saved-folder list: entering pushes the null entry; going up lists the links again.
  SavedFolderList links;
  ASSERT_TRUE(SUCCEEDED(links.Add(vp::Utf8ToWide((videos_ / "Sub").string()))));
  fm_->OnSavedFoldersButtonClick();
  // The links load asynchronously; source id and count together show that the list has replaced
  // the videos.
  ASSERT_TRUE(PumpUntil([&] { return fm_->mediaLibId == 6 && fm_->ListedCount() == 1; }));
  fm_->OnItemClick(0);
  ASSERT_EQ(fm_->folderStack.size(), 1u);
  // The list of links has no folder of its own, so null is pushed for it. A null on the stack
  // therefore means "show the links again" and must not be mistaken for an empty stack.
  EXPECT_FALSE(fm_->folderStack.back());
  EXPECT_TRUE(fm_->GoUp());
  ASSERT_TRUE(PumpUntil([&] { return fm_->folderStack.empty() && !fm_->folderData->folder; }));
  EXPECT_EQ(fm_->mediaLibId, 6);
  EXPECT_FALSE(fm_->GoUp());
}

TEST_F(PanelTest, ClickTable) {
  OpenVideos();
  // index 0 is the folder "Sub", index 1 the file "v0.mkv".
  struct Case {
    // A plain click on a file hands it over; with multi-select on, or with key bit 1 or 2 set, it
    // only selects. Folders differ: multi-select still enters them, whereas key bit 2 does not.
    bool multi;
    unsigned keys;
    std::size_t index;
    int effective;
    int layoutMode;
    int result;
    bool chosen, entered, collapsed;
    int layoutAfter;
  } cases[] = {
      {false, 0, 1, 0, 1, 1, true, false, true, 1},  {false, 0, 1, 1, 1, 1, true, false, false, 1},
      {false, 0, 1, 0, 0, 0, true, false, false, 1}, {false, 0, 1, 1, 1, 0, true, false, false, 1},
      {true, 0, 1, 0, 1, 1, false, false, false, 1}, {false, 1, 1, 0, 1, 1, false, false, false, 1},
      {false, 2, 1, 0, 1, 1, false, false, false, 1}, {false, 2, 0, 0, 1, 1, false, false, false, 1},
      {false, 0, 0, 0, 1, 1, false, true, false, 1},  {true, 0, 0, 0, 1, 1, false, true, false, 1},
  };
  for (const auto& c : cases) {
    // Lists afresh for each row, since the previous one may have entered Sub or hidden the panel.
    fm_->ShowVideosLibrary();
    ASSERT_TRUE(PumpUntil([&] { return fm_->ListedCount() > 1 && fm_->ItemAt(1); }));
    fm_->SetVisibility(Visibility::Visible);
    fm_->MultiSelectToggle()->SetIsChecked(c.multi);
    keys_ = c.keys;
    fm_->effectiveLayout = c.effective;
    fm_->layoutMode = c.layoutMode;
    chosenResult_ = c.result;
    // Cleared right before the click, so that events from the preparation above do not count.
    chosen_.clear();
    layouts_.clear();
    fm_->OnItemClick(c.index);
    std::string label = "multi " + std::to_string(c.multi) + " keys " + std::to_string(c.keys) + " index " +
                        std::to_string(c.index) + " eff " + std::to_string(c.effective) + " r " + std::to_string(c.result);
    EXPECT_EQ(!chosen_.empty(), c.chosen) << label;
    EXPECT_EQ(!fm_->folderStack.empty(), c.entered) << label;
    // The panel hides only if its effective layout is 0 and the page answered with something other
    // than 0. The first and third rows differ in that answer, and in the third the panel stays.
    EXPECT_EQ(fm_->GetVisibility() == Visibility::Collapsed, c.collapsed) << label;
    EXPECT_EQ(fm_->layoutMode, c.layoutAfter) << label;
    // If the panel covers the page and the page answers 0, the panel asks for mode 1 instead of
    // hiding.
    if (c.layoutMode == 0 && c.result == 0) {
      EXPECT_EQ(layouts_, std::vector<int>{1}) << label;
    } else {
      EXPECT_TRUE(layouts_.empty()) << label;  // a click that hides the panel tells the page nothing
    }
  }
}

TEST_F(PanelTest, SelectionTextsAndHandOver) {
  OpenVideos(4);  // Sub, v0..v3
  auto* grid = fm_->ItemGrid();
  // Sub and four clips; the total in this text counts folders too.
  EXPECT_EQ(fm_->CountText()->Text(), L"\U0001F5CD 5");
  EXPECT_TRUE(fm_->SelectAllButton()->IsEnabled());
  fm_->AddSelectedToPlaylist();
  EXPECT_EQ(LastDialog(), L"Please select files!");
  CloseDialog();
  fm_->PlayAll();
  EXPECT_EQ(LastDialog(), L"Please select files!");
  CloseDialog();
  EXPECT_TRUE(handed_.empty());

  fm_->CheckAddToPlaylistToggle();
  EXPECT_EQ(fm_->SelectionBar()->GetVisibility(), Visibility::Visible);
  // With multi-select on the text changes to selected / total.
  EXPECT_EQ(fm_->CountText()->Text(), L"\U0001F5F9 0  /  5");
  grid->ClickItem(2);
  grid->SelectRange(0, 1);  // a click on the folder would enter it
  // The clicked clip and the folder from the range; the range runs from index 0 with a length of
  // 1.
  EXPECT_EQ(fm_->CountText()->Text(), L"\U0001F5F9 2  /  5");
  // Adding while covering the page switches to the side-by-side layout.
  fm_->layoutMode = 0;
  fm_->AddSelectedToPlaylist();
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_FALSE(handed_[0].replace);
  EXPECT_EQ(handed_[0].files, 1u);  // the folder is skipped
  EXPECT_EQ(fm_->layoutMode, 1);
  EXPECT_EQ(layouts_.back(), 1);
  // Play all starts at the first selected item (the grid keeps index order)
  // only when it is a file.
  fm_->PlayAll();
  EXPECT_TRUE(handed_.back().replace);
  // Play all hands over the four files of the listing whatever is selected. Sub is not counted,
  // and since it is the first selected item no start file is named.
  EXPECT_EQ(handed_.back().files, 4u);
  EXPECT_EQ(handed_.back().start, L"");
  grid->DeselectAll();
  // Clicked in the order 3, 2, yet the start is v1.mkv at index 2, because the selection is read
  // by index and not by click.
  grid->ClickItem(3);
  grid->ClickItem(2);
  fm_->PlayAll();
  EXPECT_EQ(handed_.back().start, L"v1.mkv");

  fm_->MultiSelectToggle()->SetIsChecked(false);
  grid->SetSelectedIndex(1);
  // Without multi-select a selected item does not show in the text; it stays with the plain total.
  EXPECT_EQ(fm_->CountText()->Text(), L"\U0001F5CD 5");
  // Select all, then all selected clears the selection.
  fm_->SelectAllOrNone();
  EXPECT_EQ(grid->SelectedItems().size(), 5u);
  fm_->SelectAllOrNone();
  EXPECT_TRUE(grid->SelectedItems().empty());
}

TEST_F(PanelTest, SelectAllOverPlaceholdersAndAddRefusals) {
  // 1000 + i gives each name four digits. With 300 files, far more than one page of 50, most of
  // the listing is still undelivered when the selection starts.
  for (int i = 0; i < 300; ++i) Touch(videos_ / "many" / ("m" + std::to_string(1000 + i) + ".mkv"));
  OpenVideos(0);  // "many", "Sub"
  fm_->OnItemClick(0);
  ASSERT_EQ(fm_->TitleText()->Text(), L"many");
  auto s = fm_->folderData->FileSource();
  ASSERT_TRUE(PumpUntil([&] { return s->Counted() && s->ItemAt(0); }));
  // Precondition of what follows: if the last entry were already there, nothing would be refused.
  ASSERT_FALSE(s->ItemAt(299));
  auto* grid = fm_->ItemGrid();

  // Choosing a placeholder in a range selection is refused and clears it.
  grid->SelectRange(0, 300);
  EXPECT_EQ(LastDialog(), L"Failed to select, maybe too many items.\nPlease wait a moment and try again.");
  EXPECT_TRUE(grid->SelectedItems().empty());
  CloseDialog();

  // Select all takes what arrived, says it is loading and fetches the rest of this listing.
  CurrentFileDataSource.reset();  // another panel's or an older source must not matter
  fm_->SelectAllOrNone();
  ASSERT_FALSE(page_.messages.empty());
  EXPECT_EQ(std::get<0>(page_.messages.back()), L"Failed to select all, loading...");
  EXPECT_EQ(std::get<1>(page_.messages.back()), 3.0);
  // The request now reaches the last index although the global source was cleared, so the panel
  // asks the source of its own listing.
  EXPECT_EQ(s->requestedMax(), 299);
  EXPECT_LT(grid->SelectedItems().size(), 300u);
  ASSERT_TRUE(PumpUntil([&] { return s->ItemAt(299) != nullptr; }));

  // An add over a selection with an entry not delivered names its place.
  fm_->RefreshFolder(nullptr);
  // The refresh creates a new source, so s no longer describes what the grid shows and must not be
  // used from here on.
  auto s2 = fm_->folderData->FileSource();
  ASSERT_TRUE(PumpUntil([&] { return s2->Counted() && s2->ItemAt(0); }));
  grid->SetSelectedIndex(0);
  // Select past the delivered entries without the grid's check (its events raise the refusal).
  grid->SelectionChanged.Clear();
  grid->SelectRange(0, 200);
  fm_->AddSelectedToPlaylist();
  // rfind with position 0 is a test for a prefix. The place number that follows is left open,
  // since it depends on how much has arrived.
  EXPECT_EQ(LastDialog().rfind(L"Failed to add, some files not loaded (", 0), 0u);
  EXPECT_NE(LastDialog().find(L"/200)...\nPlease try again."), std::wstring::npos);
  EXPECT_TRUE(handed_.empty());
}

TEST_F(PanelTest, PreviousAndNextAtTheEnds) {
  OpenVideos(2);  // Sub, v0, v1
  auto* grid = fm_->ItemGrid();
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Previous);
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Next);
  // Without a selection there is no neighbour to step to, so both buttons leave the index at -1.
  EXPECT_EQ(grid->SelectedIndex(), -1);
  EXPECT_TRUE(chosen_.empty());
  grid->SetSelectedIndex(0);
  // Already at the first entry: the step stops there and does not wrap around.
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Previous);
  EXPECT_EQ(grid->SelectedIndex(), 0);
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Next);
  EXPECT_EQ(grid->SelectedIndex(), 1);
  EXPECT_EQ(chosen_, std::vector<std::wstring>{L"v0.mkv"});
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Next);
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Next);
  // The first Next went to v1, the second had no further entry and did not hand v1 over again, so
  // two files are chosen in total.
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_EQ(chosen_.size(), 2u);
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Previous);
  fm_->OnToolButtonClick(UcFileManager::ToolButton::Previous);
  EXPECT_EQ(grid->SelectedIndex(), 0);  // onto the folder: selected, nothing handed over
  EXPECT_EQ(chosen_.size(), 3u);
}

TEST_F(PanelTest, ItemMenuIgnoresASecondRightTap) {
  OpenVideos(2);
  auto* c = fm_->ItemGrid()->ContainerFromIndex(1);
  ASSERT_TRUE(c);
  auto* item = dynamic_cast<UcBaseFileItem*>(c->Content());
  ASSERT_TRUE(item && item->MenuRequested);
  // Calls the handler directly, as a right tap would. Index 1 was not selected before, so the menu
  // also moves the selection to its item.
  item->MenuRequested(item, {20, 20});
  EXPECT_EQ(ItemMenuOpenCount, 1);
  EXPECT_TRUE(fm_->ItemGrid()->IsSelected(1));
  // Moves the selection away, so that a second request that did get through would show by pulling
  // it back to 1.
  fm_->ItemGrid()->SetSelectedIndex(2);
  item->MenuRequested(item, {20, 20});
  EXPECT_EQ(ItemMenuOpenCount, 1);
  EXPECT_TRUE(fm_->ItemGrid()->IsSelected(2));  // the second tap changed nothing
  // Answer 1 adds the selection to the playlist and closes the menu, which brings the shared
  // counter back to 0.
  fm_->AnswerItemMenu(1);
  EXPECT_EQ(ItemMenuOpenCount, 0);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].files, 1u);
  fm_->AnswerItemMenu(1);  // no menu open: nothing
  EXPECT_EQ(handed_.size(), 1u);
}

TEST_F(PanelTest, DragSendsTheNamedMessages) {
  OpenVideos(2);
  std::vector<std::pair<std::int64_t, std::int64_t>> sent;
  Common::WindowGlobalData::CreateForCurrentWindow();
  // The handler refers to the local vector, so it is removed again at the end of the test, before
  // sent goes out of scope.
  Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [&](const wchar_t* n, std::int64_t a, std::int64_t b) {
    if (std::wstring(n) == L"FMDrag") sent.emplace_back(a, b);
    return 0;
  };
  // Selects the folder and both clips; the package must hold only the two clips.
  fm_->ItemGrid()->SetSelectedIndex(0);
  fm_->ItemGrid()->SelectRange(1, 2);
  fm_->OnDragItemsStarting(1);
  EXPECT_EQ(fm_->DragPackage().size(), 2u);  // files only
  fm_->OnDragItemsCompleted();
  // The first number tells the phases apart: 0 when the drag starts and 1 when it has ended.
  EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 0}}));
  Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = nullptr;
}

TEST_F(PanelTest, GridSizeRules) {
  Make();
  fm_->itemSizeId = 2;
  fm_->OnGridSizeChanged(400);
  // The tables are indexed by item size id. At a width of 400 the tile of size 2 shrinks to 195,
  // and height follows width.
  EXPECT_EQ(ItemWidths[2], 195);
  EXPECT_EQ(ItemHeights[2], 195);
  EXPECT_EQ(ItemWidths[1], 126);
  // Lines take the grid width less 12: 400 gives 388 and 600 gives 588, while a width of 8 stops
  // at 0 and does not turn negative.
  EXPECT_EQ(ItemWidths[3], 388);
  fm_->OnGridSizeChanged(800);
  EXPECT_EQ(ItemWidths[2], 195);  // kept when the grid grows again
  // Needed because the shrunken tile sizes persist; at 600 the fresh values 256 and 128 fit
  // without any change.
  ResetItemSizeTables();
  fm_->OnGridSizeChanged(600);
  EXPECT_EQ(ItemWidths[2], 256);
  EXPECT_EQ(ItemWidths[1], 128);
  EXPECT_EQ(ItemWidths[3], 588);
  EXPECT_EQ(ItemWidths[4], 588);
  fm_->itemSizeId = 3;
  fm_->OnGridSizeChanged(350);
  EXPECT_EQ(ItemWidths[2], 256);  // lines leave the tiles alone
  fm_->OnGridSizeChanged(8);
  EXPECT_EQ(ItemWidths[3], 0);
}

TEST_F(PanelTest, SizeSortAndOptionEntries) {
  OpenVideos(2);
  fm_->OnSizeTapped(2);
  EXPECT_FALSE(fm_->LineTemplate());
  EXPECT_EQ(fm_->HighlightedEntry(fm_->SizeMenu()), 2);
  fm_->OnSizeTapped(3);
  EXPECT_TRUE(fm_->LineTemplate());
  // Changing to lines replaces the elements in the grid, so the test waits for the entries before
  // it looks at the type of a container's content.
  ASSERT_TRUE(PumpUntil([&] { return fm_->ListedCount() == 3 && fm_->ItemAt(2); }));
  auto* c = fm_->ItemGrid()->ContainerFromIndex(1);
  ASSERT_TRUE(c);
  EXPECT_TRUE(dynamic_cast<UcFileItemLine*>(c->Content()));

  fm_->OnSortClick(4);
  EXPECT_EQ(fm_->sortOrder, 4);
  EXPECT_EQ(fm_->HighlightedEntry(fm_->SortMenu()), 4);
  {
    // The chosen entry alone wears the accent as its background; no entry carries a check mark.
    const vp::ui::MenuFlyout& sort = fm_->SortMenu();
    // Must hold before the loop, which reads both vectors with the same index.
    ASSERT_EQ(sort.ItemBackgrounds.size(), sort.Items.size());
    for (std::size_t i = 0; i < sort.Items.size(); ++i) {
      EXPECT_EQ(sort.ItemBackgrounds[i].has_value(), i == 4) << i;
      EXPECT_FALSE(sort.Items[i].IsToggle) << i;
    }
    EXPECT_EQ(*sort.ItemBackgrounds[4], vp::ui::ThemeColors::For(vp::ui::CurrentTheme()).Accent);
  }
  EXPECT_EQ(fm_->folderData->params.sortOrder, 4u);
  // An unknown order is answered with a dialog, and neither the order nor the highlight moves.
  fm_->OnSortClick(99);
  EXPECT_EQ(LastDialog(), GetLocalizedString(L"msgLibSort"));
  EXPECT_EQ(fm_->sortOrder, 4);
  EXPECT_EQ(fm_->HighlightedEntry(fm_->SortMenu()), 4);
  CloseDialog();
  // An index beyond the menu removes the highlight altogether, which reads as -1.
  fm_->HighlightMenuItem(fm_->SortMenu(), 12);
  EXPECT_EQ(fm_->HighlightedEntry(fm_->SortMenu()), -1);

  // Show all re-lists a shallow listing only, and stores itself at once.
  fm_->OnOptionClick(UcFileManager::OptionEntry::ShowAll, true);
  EXPECT_EQ(store_.GetInt("mlShowAll", 0), 1);
  // The extra bit goes into the query only. The panel's own kindMask stays 1, and that is why the
  // subfolder opened next is listed without the bit.
  EXPECT_EQ(fm_->folderData->params.kindMask, 1u | kKindAnyFile);
  EXPECT_EQ(fm_->kindMask, 1u);
  ASSERT_TRUE(PumpUntil([&] { return fm_->ItemAt(0) != nullptr; }));
  fm_->OnItemClick(0);  // a subfolder keeps the source's mask
  EXPECT_EQ(fm_->folderData->params.kindMask, 1u);
  fm_->ScanVideos();
  // Its address shows below that switching "show all" off during a deep scan stores the option but
  // leaves the listing in place.
  auto* scan = fm_->folderData.get();
  fm_->OnOptionClick(UcFileManager::OptionEntry::ShowAll, false);
  EXPECT_EQ(store_.GetInt("mlShowAll", 1), 0);
  EXPECT_EQ(fm_->folderData.get(), scan);
  fm_->OnOptionClick(UcFileManager::OptionEntry::NoIndexer, true);
  EXPECT_EQ(fm_->folderData->params.noIndexer, 1);
  EXPECT_EQ(store_.GetInt("mlNoIndexer", 0), 1);

  // Size, sort order and source are written by this call, unlike the two options above, which
  // store themselves when clicked.
  fm_->SaveSettings();
  EXPECT_EQ(store_.GetInt("MLItemSizeId", 0), 3);
  EXPECT_EQ(store_.GetInt("MLSort", 0), 4);
  EXPECT_EQ(store_.GetInt("MediaLibId", 0), 7);
}

TEST_F(PanelTest, SearchOnlyWithTheSearchPanelShown) {
  OpenVideos(3);
  fm_->SearchBox()->SetText(L"v1");
  fm_->OnSearchKeyDown(13);
  ASSERT_TRUE(PumpUntil([&] { return fm_->folderData->FileSource()->Counted(); }));
  // Sub and three clips: with the search panel hidden the text in the box has no effect, even
  // after the key.
  EXPECT_EQ(fm_->ListedCount(), 4u);
  fm_->OnSearchButtonClick();
  fm_->OnSearchKeyDown(13);
  ASSERT_TRUE(PumpUntil([&] { return fm_->folderData->FileSource()->Counted(); }));
  EXPECT_EQ(fm_->ListedCount(), 1u);
  EXPECT_EQ(*fm_->folderData->searchFilter, L"v1");
}

TEST_F(PanelTest, EmptyLibraryShowsZeroAndStopsTheRing) {
  Make();
  fm_->ShowPicturesLibrary();
  EXPECT_EQ(fm_->Ring()->GetVisibility(), Visibility::Visible);
  // An empty listing raises no Reset, so the panel has to recognise the end by another way, or the
  // ring would turn for good.
  ASSERT_TRUE(PumpUntil([&] { return fm_->allLoaded; }));
  EXPECT_EQ(fm_->CountText()->Text(), L"\U0001F5CD 0");
  EXPECT_TRUE(fm_->SelectAllButton()->IsEnabled());
  EXPECT_EQ(fm_->Ring()->GetVisibility(), Visibility::Collapsed);
}

TEST_F(PanelTest, SavedLinks) {
  fs::create_directories(dir_.path / "one");
  fs::create_directories(dir_.path / "three");
  fs::path file = vp::GetAppFolders().local / kSavedFoldersFileName;
  fs::create_directories(file.parent_path());
  // With the slash in front this makes a last line of 301 characters. Together with the missing
  // folder "two" and the mixed line ends it checks that unusable lines are skipped and the 2
  // existing folders remain.
  std::string long_(300, 'x');
  std::ofstream(file, std::ios::binary) << (dir_.path / "one").string() << "\r\n"
                                        << (dir_.path / "two").string() << "\n"
                                        << (dir_.path / "three").string() << "\r\n/" << long_ << "\n";
  Make();
  fm_->OnSavedFoldersButtonClick();
  ASSERT_TRUE(PumpUntil([&] { return fm_->mediaLibId == 6; }));
  EXPECT_EQ(fm_->ListedCount(), 2u);
  EXPECT_EQ(fm_->SavedFolderBar()->GetVisibility(), Visibility::Visible);

  // Adding the same folder twice lists it twice.
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  // The answer has to be queued before the pick starts.
  picker->QueueAnswer(dir_.path / "one");
  fm_->PickSavedFolder();
  ASSERT_TRUE(PumpUntil([&] { return fm_->ListedCount() == 3; }));
  EXPECT_EQ(picker->FolderRequests().at(0).suggestedStartLocation, vp::PickerLocationId::MusicLibrary);

  // Removing one of the two: ask, then only that entry goes.
  fm_->RemoveLinksToggle()->SetIsChecked(true);
  // With the remove toggle on, a click asks about the link and does not enter the folder. Index 2
  // is the second copy of "one", added last.
  fm_->OnItemClick(2);
  ASSERT_TRUE(host_->IsOpen());
  EXPECT_EQ(host_->Open().content, GetResources1String(L"msgRmFolderLink"));
  host_->PressEnter();
  ASSERT_TRUE(PumpUntil([&] { return fm_->ListedCount() == 2; }));
  // The first copy is still in front, so removal goes by position; by path, both copies would have
  // gone.
  EXPECT_EQ(fm_->savedFolders[0]->Path(), vp::Utf8ToWide((dir_.path / "one").string()));
  // A picked folder that no longer opens is refused.
  picker->QueueAnswer(dir_.path / "one");
  // Deleted after the answer was queued and before the pick, so the picker returns a folder that
  // no longer exists.
  fs::remove(dir_.path / "one");
  fm_->PickSavedFolder();
  ASSERT_TRUE(PumpUntil([&] { return host_->IsOpen(); }));
  EXPECT_EQ(host_->Open().content, GetLocalizedString(L"msgFolderAccessDenied"));
}

TEST_F(PanelTest, SavedFolderButtonBeforeAnyFile) {
  OpenVideos(1);
  fm_->OnSavedFoldersButtonClick();
  Layout();
  // Without saved links the grid gets no source at all, and the source id keeps its old value
  // because no list was loaded.
  ASSERT_TRUE(PumpUntil([&] { return !fm_->ItemGrid()->ItemsSource(); }));
  EXPECT_EQ(fm_->SavedFolderBar()->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(fm_->mediaLibId, 1);
  // On a console the button only shows the notice.
  page_.xbox = true;
  // The device is asked again on each click, so changing page_ after creation is enough.
  fm_->OnSavedFoldersButtonClick();
  EXPECT_EQ(page_.notSupported, 1);
}

TEST_F(PanelTest, BackdropOncePerPanel) {
  page_.contract = 2;
  Make();
  fm_->EnsureBackdrop();
  EXPECT_FALSE(fm_->Backdrop());
  page_.contract = 6;
  fm_->EnsureBackdrop();
  // The second call must not add another one; the loop at the end counts them by type.
  fm_->EnsureBackdrop();
  ASSERT_TRUE(fm_->Backdrop());
  // Child 0 is drawn first and therefore lies behind the rest of the panel.
  EXPECT_EQ(fm_->RootGrid()->Children().GetAt(0), fm_->Backdrop());
  EXPECT_EQ(fm_->Backdrop()->Params().blurAmount, 8.0f);
  EXPECT_EQ(fm_->Backdrop()->Params().shadowRadius, 0.0f);
  std::size_t backdrops = 0;
  for (std::size_t i = 0; i < fm_->RootGrid()->Children().Size(); ++i)
    backdrops += dynamic_cast<UcBackDrop*>(fm_->RootGrid()->Children().GetAt(i)) != nullptr;
  EXPECT_EQ(backdrops, 1u);
}

TEST_F(PanelTest, PlacesRunTheirSources) {
  Make();
  fm_->OpenPlacesMenu();
  ASSERT_TRUE(fm_->PlacesMenu());
  // Entry 2 of list 0 is the pictures library with id 3; choosing it also closes the menu.
  fm_->PlacesMenu()->OnSelectionChanged(0, 2);
  EXPECT_EQ(fm_->mediaLibId, 3);
  EXPECT_EQ(fm_->PlacesMenu()->GetVisibility(), Visibility::Collapsed);
  fm_->OnPlaceChosen(1, 0);
  EXPECT_EQ(fm_->mediaLibId, 7);
  // There is no entry 9, so the choice is ignored and the earlier scan remains.
  fm_->OnPlaceChosen(0, 9);
  EXPECT_EQ(fm_->mediaLibId, 7);
  // The folder pick for the scan: a cancel clears the folder and lists nothing new.
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  picker->QueueCancel();
  fm_->OnPlaceChosen(1, 2);
  // The pick is asynchronous; the request count shows that the picker was asked before the
  // unchanged state is checked.
  ASSERT_TRUE(PumpUntil([&] { return picker->RequestCount() == 1; }));
  EXPECT_FALSE(fm_->scanFolder);
  EXPECT_EQ(fm_->mediaLibId, 7);
  picker->QueueAnswer(videos_);
  fm_->PickScanFolder();
  ASSERT_TRUE(PumpUntil([&] { return fm_->mediaLibId == 9; }));
  EXPECT_EQ(fm_->folderData->params.depth, 1u);
  EXPECT_EQ(picker->FolderRequests().back().suggestedStartLocation, vp::PickerLocationId::Desktop);
}

// ---------------- UcFmMenu ----------------

TEST(UcFmMenu, EntriesByDevice) {
  vp::Dispatcher& ui = Ui();
  ui.BindToCurrentThread();
  // The three flags are console, phone and contract 6, as the later instances show.
  UcFmMenu desk(false, false, false);
  ASSERT_EQ(desk.LibraryEntries().size(), 6u);
  ASSERT_EQ(desk.ScanEntries().size(), 3u);
  for (const auto& e : desk.LibraryEntries()) EXPECT_TRUE(e.enabled && e.visible);
  UcFmMenu xbox(true, false, false);
  // Only entries 3 and 4, removable devices and media servers, stay enabled on a console.
  const bool libEnabled[6] = {false, false, false, true, true, false};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(xbox.LibraryEntries()[std::size_t(i)].enabled, libEnabled[i]) << i;
  EXPECT_EQ(xbox.ScanEntries()[0].label, L"\U0001F50D Video");
  EXPECT_EQ(xbox.ScanEntries()[1].label, L"\U0001F50D Audio");
  EXPECT_FALSE(xbox.ScanEntries()[2].enabled);
  EXPECT_FALSE(UcFmMenu(false, false, true).LibraryEntries()[5].visible);  // contract 6
  EXPECT_FALSE(UcFmMenu(false, true, false).LibraryEntries()[5].visible);  // phone
  std::vector<std::pair<int, int>> chosen;
  desk.PlaceChosen = [&](int l, int i) { chosen.emplace_back(l, i); };
  // An index of -1 is a cleared selection and must not be reported as a choice.
  desk.OnSelectionChanged(1, -1);
  desk.OnSelectionChanged(1, 1);
  EXPECT_EQ(chosen, (std::vector<std::pair<int, int>>{{1, 1}}));
}

// ---------------- UcFileItem ----------------

TEST(UcFileItem, LinesTilesAndTexts) {
  vp::Dispatcher& ui = Ui();
  ui.BindToCurrentThread();
  TempDir t;
  setenv("VORELPLAYER_HOME", (t.path / "home").c_str(), 1);  // the thumbnail cache goes there
  vp::ReloadAppFolders();
  Touch(t.path / "a.mkv", 1536);
  fs::create_directory(t.path / "dir");
  auto file = vp::MakeRef<LVData::Item>(StorageItemFromPath(t.path / "a.mkv"));
  auto folder = vp::MakeRef<LVData::Item>(StorageItemFromPath(t.path / "dir"));

  // Sizes are rounded to the nearest KB: 1536 is exactly 1.5 KB and goes up to 2, and one byte
  // less goes down to 1.
  EXPECT_EQ(FileSizeText(1536), L"2 KB");
  EXPECT_EQ(FileSizeText(1535), L"1 KB");
  EXPECT_EQ(FileSizeText(0), L"0 KB");
  // Ticks of 100 ns: 10,000,000 per second times 86400 times 365 adds 365 days to the base. Only
  // the layout is checked, 19 characters with a dash at 4 and a colon at 13, so the time zone does
  // not matter.
  std::wstring date = FileDateText(116444736000000000LL + 10'000'000LL * 86400 * 365);
  ASSERT_EQ(date.size(), 19u);
  EXPECT_EQ(date[4], L'-');
  EXPECT_EQ(date[13], L':');

  // Gives up after 2000 rounds of 2 ms without reporting it; the checks after each call decide
  // whether the result arrived.
  auto pump = [&](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      ui.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  // A line of 32: title only, no thumbnail, no details.
  auto small = vp::MakeRef<UcFileItemLine>();
  small->SetItem(file, 500, 32);
  small->SetShowTitle(false);
  small->LoadThumbnail(128, vp::ThumbnailMode::DocumentsView);
  EXPECT_EQ(small->TitleText()->Text(), L" a.mkv");
  EXPECT_EQ(small->TextArea()->Margin(), vp::ui::Thickness(2, 0, 0, 0));
  // Needs no pumping, because the counter would already have gone up inside LoadThumbnail.
  EXPECT_EQ(small->ThumbnailRequests(), 0u);
  EXPECT_EQ(small->DetailRequests(), 0u);
  // A line of 48: the 48-pixel thumbnail, margin (55, 0, 120, 0), size and date.
  auto line = vp::MakeRef<UcFileItemLine>();
  line->SetItem(file, 500, 48);
  EXPECT_EQ(line->TextArea()->Margin(), vp::ui::Thickness(55, 0, 120, 0));
  line->LoadThumbnail(128, vp::ThumbnailMode::DocumentsView);
  EXPECT_EQ(line->ThumbnailRequests(), 1u);
  // Size and date come in later, and their text elements may not exist before that, hence the null
  // test in front.
  pump([&] { return line->SizeText() && !line->SizeText()->Text().empty(); });
  ASSERT_TRUE(line->SizeText());
  EXPECT_EQ(line->SizeText()->Text(), L"2 KB");
  EXPECT_EQ(line->DateText()->Text().size(), 19u);
  auto folderLine = vp::MakeRef<UcFileItemLine>();
  folderLine->SetItem(folder, 500, 48);
  folderLine->SetShowTitle(true);
  EXPECT_EQ(folderLine->TitleText()->Text(), L"📁 dir");
  folderLine->LoadThumbnail(128, vp::ThumbnailMode::DocumentsView);
  // Waits for the date, because the size text of a folder stays empty and could never signal the
  // end.
  pump([&] { return folderLine->DateText() && !folderLine->DateText()->Text().empty(); });
  ASSERT_TRUE(folderLine->SizeText());
  EXPECT_EQ(folderLine->SizeText()->Text(), L"");
  pump([&] { return folderLine->BackRect() != nullptr; });
  EXPECT_TRUE(folderLine->BackRect());

  // Tiles: the title overlay, a file without a picture gets the faint panel.
  auto tile = vp::MakeRef<UcFileItem>();
  tile->SetItem(file, 128, 128);
  tile->SetShowTitle(true);
  EXPECT_EQ(tile->TitlePanel()->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(tile->TitleText()->Text(), L"a.mkv");
  tile->LoadThumbnail(128, vp::ThumbnailMode::DocumentsView);
  pump([&] { return tile->ThumbPanel()->Background().has_value(); });
  EXPECT_EQ(tile->ThumbPanel()->Background(), vp::ui::Color::FromArgb(10, 0, 0, 0));
  // A recycled element gives up its entry and title, so it can be bound to another entry without
  // showing the old one.
  tile->Recycle();
  EXPECT_FALSE(tile->Item());
  EXPECT_EQ(tile->TitleText()->Text(), L"");
  // A folder tile on a phone: the grey rectangle, no request.
  FileItemsOnMobile = true;
  auto phone = vp::MakeRef<UcFileItem>();
  phone->SetItem(folder, 128, 128);
  phone->LoadThumbnail(128, vp::ThumbnailMode::DocumentsView);
  // The flag is global, so it is cleared before the checks; a failed assertion returns early and
  // would leave it set for later tests.
  FileItemsOnMobile = false;
  EXPECT_EQ(phone->ThumbnailRequests(), 0u);
  ASSERT_TRUE(phone->BackRect());
  EXPECT_EQ(phone->BackRect()->Fill, vp::ui::Color::FromArgb(0x80, 0x80, 0x80, 0x80));

  // One right tap, one menu request.
  int menus = 0;
  tile->MenuRequested = [&](UcBaseFileItem*, vp::ui::Point) { ++menus; };
  vp::ui::TappedRoutedEventArgs e;
  tile->RightTapped(tile.get(), e);
  EXPECT_EQ(menus, 1);

  // The parent folder of the bound entry.
  auto parentOf = vp::MakeRef<UcFileItem>();
  parentOf->SetItem(file, 64, 64);
  // Get() waits for the result on this thread without pumping the queue.
  auto parent = parentOf->GetParentFolderAsync().Get();
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->Path(), vp::Utf8ToWide(t.path.string()));
  EXPECT_FALSE(vp::MakeRef<UcFileItem>()->GetParentFolderAsync().Get());

  DataSourceAdapter::FileItemTemplateSelector sel;
  sel.FileTemplate = [] { return vp::Ref<vp::ui::UIElement>(vp::MakeRef<UcFileItem>()); };
  sel.FolderTemplate = [] { return vp::Ref<vp::ui::UIElement>(vp::MakeRef<UcFileItemLine>()); };
  // Addresses are compared because the selector returns a reference to its own member; the
  // template functions themselves are not run. A null item falls back to the file template.
  EXPECT_EQ(&sel.SelectTemplate(nullptr), &sel.FileTemplate);
  EXPECT_EQ(&sel.SelectTemplate(file->storageItem), &sel.FileTemplate);
  EXPECT_EQ(&sel.SelectTemplate(folder->storageItem), &sel.FolderTemplate);
}

TEST_F(PanelTest, PlaceholderPhases) {
  // Has to be set before Make(), which sizes the root with it.
  width_ = 600;
  for (int i = 0; i < 400; ++i) Touch(videos_ / ("p" + std::to_string(1000 + i) + ".mkv"));
  Make();
  Layout();
  fm_->ShowVideosLibrary();
  auto s = fm_->folderData->FileSource();
  // Counted, first page not yet there: the placeholders realise.
  ASSERT_TRUE(PumpUntil([&] { return s->Counted(); }));
  ASSERT_TRUE(PumpUntil([&] { return fm_->ItemAt(0) != nullptr; }));
  auto* c0 = fm_->ItemGrid()->ContainerFromIndex(0);
  ASSERT_TRUE(c0);
  auto* tile = dynamic_cast<UcFileItem*>(c0->Content());
  ASSERT_TRUE(tile && tile->Item());
  EXPECT_EQ(tile->TitleText()->Text(), L"p1000.mkv");
  // Scrolling to the end fills in the rest.
  fm_->ItemGrid()->ScrollIntoView(399);
  ASSERT_TRUE(PumpUntil([&] { return fm_->ItemAt(399) != nullptr; }));
  EXPECT_GE(s->requestedMax(), 399);
}

// ---------------- KnownFolderSources ----------------

TEST(KnownFolderSources, DevicesServersAndHomeGroup) {
  TempDir t;
  setenv("VORELPLAYER_HOME", t.path.c_str(), 1);
  vp::ReloadAppFolders();
  EXPECT_TRUE(vp::RemovableVolumeFolders().empty());
  auto devices = KnownFolderSources::RemovableDevices();
  ASSERT_TRUE(devices->IsVirtual());
  vp::QueryOptions o(vp::CommonFileQuery::OrderByName, {});
  EXPECT_EQ(devices->CreateItemQueryWithOptions(o)->Count(), 0u);
  EXPECT_EQ(KnownFolderSources::MediaServerDevices()->CreateItemQueryWithOptions(o)->Count(), 0u);
  EXPECT_THROW(KnownFolderSources::HomeGroup(), vp::PlatformError);
  // A folder of folders lists its members, and its deep scan their files.
  Touch(t.path / "usb1" / "x.mkv");
  Touch(t.path / "usb2" / "deep" / "y.mp4");
  // The third member does not exist and is skipped, so the virtual folder lists 2 entries and its
  // deep scan does not fail.
  auto v = vp::QueryFolder::Virtual(L"Removable", {t.path / "usb1", t.path / "usb2", t.path / "gone"});
  EXPECT_EQ(v->CreateItemQueryWithOptions(o)->Count(), 2u);
  vp::QueryOptions d(vp::CommonFileQuery::OrderByName, BuildTypeFilter(1, true));
  d.FolderDepth = vp::FolderDepth::Deep;
  EXPECT_EQ(Names(v->CreateFileQueryWithOptions(d)->GetItems(0, 10)), (std::vector<std::wstring>{L"x.mkv", L"y.mp4"}));
  EXPECT_TRUE(fs::is_directory(vp::KnownFolders::VideosLibrary()->Path().parent_path()));
}

}  // namespace

namespace {
using vp::ui::AppBarButton;
using vp::ui::ElementKind;
using vp::ui::UIElement;

// The toolbar's commands draw their own pictures from the icon font: no funnel
// (sort) or eye (item size), and no command borrows another's picture.
TEST_F(PanelTest, ToolbarCommandsDrawTheirOwnIcons) {
  Make();
  Layout();
  std::vector<const AppBarButton*> buttons;
  // Walks the element tree with an explicit stack. The raw pointers stay valid because nothing
  // pumps or changes the tree meanwhile.
  std::vector<const UIElement*> stack{fm_->RootGrid()};
  while (!stack.empty()) {
    const UIElement* e = stack.back();
    stack.pop_back();
    if (auto* b = dynamic_cast<const AppBarButton*>(e)) buttons.push_back(b);
    for (const auto& c : e->VisualChildren()) stack.push_back(c.get());
  }
  // Guards against an empty pass: if the walk found no buttons, the loop below would check nothing
  // and still succeed.
  ASSERT_GE(buttons.size(), 16u);
  constexpr char32_t kFunnel = 0xF232, kEye = 0xF208;
  std::set<char32_t> seen;
  for (const AppBarButton* b : buttons) {
    // Copied into an unsigned so that the message prints a hex number; newer C++ standards delete
    // stream output of char32_t.
    const unsigned glyph = b->Glyph();
    EXPECT_TRUE(b->IconFontGlyph) << std::hex << glyph;
    EXPECT_NE(b->Glyph(), kFunnel);
    EXPECT_NE(b->Glyph(), kEye);
    // insert() returns false in second if the glyph is already in the set, which exposes the later
    // of two commands sharing a picture.
    EXPECT_TRUE(seen.insert(b->Glyph()).second) << "two commands draw " << std::hex << glyph;
  }
  EXPECT_EQ(fm_->PlacesButton()->Kind(), ElementKind::AppBarButton);
}
}  // namespace
