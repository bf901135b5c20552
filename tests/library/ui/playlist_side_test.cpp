// The temp list, the previous/next control, the single-item expansion and the history panel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "library/autosave.h"
#include "library/position_store.h"
#include "library/ui/uc_history_list.h"
#include "library/ui/uc_playlist.h"
#include "library/ui/uc_prev_next_file.h"
#include "platform/storage/access_lists.h"
#include "playlist_fixture.h"
#include "platform/core/text.h"
#include "appshared/localized.h"
#include "appshared/window_data.h"
#include "platform/core/path_text.h"

namespace fs = std::filesystem;
using namespace Quenda;
using plt::PlaylistTest;
using plt::RecordingPage;
using vp::ui::Visibility;

namespace {

// Does for any item list what Titles() does for the playlist, so the temp list can be compared by
// order and duplicates.
std::vector<std::wstring> TitlesOf(const LVData::PlaylistItemData& d) {
  std::vector<std::wstring> t;
  for (const auto& i : d.Items()->View()) t.push_back(i->Title());
  return t;
}

// ---------------------------------------------------------------- temp list

class TempList : public PlaylistTest {
 protected:
  // Goes through the button itself, so the test also covers the connection between the button and
  // its action.
  void Click(UcPlaylist::TempButton b) { pl_->TempListButton(b)->PerformClick(); }
  // Differs from the fixture's Show only in the third argument, which brings up the temp list
  // column.
  void OpenTempList() { pl_->ShowPanel(true, false, true); }
};

// The add button and AddToTempList skip a path that is already listed, while a drop adds whatever
// it is given. Three adds of one path therefore leave one entry, and two drops of another leave
// two more.
TEST_F(TempList, AddedOnceByPathDroppedAsOftenAsGiven) {
  OpenTempList();
  page_.current = vp::MakeRef<vp::StorageFile>(Make("playing.mp4"));
  Click(UcPlaylist::TempButton::Add);
  Click(UcPlaylist::TempButton::Add);
  pl_->AddToTempList(vp::MakeRef<vp::StorageFile>(dir_ / "playing.mp4"));  // another object, same path
  EXPECT_EQ(TitlesOf(pl_->TempList()), std::vector<std::wstring>{L"playing.mp4"});
  const fs::path d = Make("dropped.mkv");
  pl_->OnTempListDrop({d});
  pl_->OnTempListDrop({d});
  EXPECT_EQ(TitlesOf(pl_->TempList()), (std::vector<std::wstring>{L"playing.mp4", L"dropped.mkv", L"dropped.mkv"}));
  // Nothing open: nothing added, nothing said.
  page_.current = nullptr;
  Click(UcPlaylist::TempButton::Add);
  // Still the three entries from before: one added and two dropped.
  EXPECT_EQ(pl_->TempList().Items()->Size(), 3u);
  EXPECT_FALSE(host_->IsOpen());
}

// A drop takes regular files only and does not sort them, so z.mp4 stays ahead of a.mp4.
TEST_F(TempList, DroppedFolderAndPipeAddNothingFilesKeepTheGivenOrder) {
  OpenTempList();
  fs::create_directory(dir_ / "folder");
  const fs::path fifo = dir_ / "pipe.mp3";
  // The pipe has a media extension, so a check of the name alone would let it in.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pl_->OnTempListDrop({dir_ / "folder", Make("z.mp4"), fifo, Make("a.mp4")});
  EXPECT_EQ(TitlesOf(pl_->TempList()), (std::vector<std::wstring>{L"z.mp4", L"a.mp4"}));
  // The drop restores the normal background of the column.
  auto* grid = static_cast<vp::ui::Grid*>(pl_->TempListGrid());
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->Background(), vp::ui::Brush(vp::ui::Color::FromArgb(240, 8, 8, 8)));
}

TEST_F(TempList, CopyReplacesThePlaylistAndKeepsTheTempList) {
  Fill({"a.mp4", "old.mp4"});
  OpenTempList();
  // An empty temp list copied empties the playlist.
  Click(UcPlaylist::TempButton::CopyToPlaylist);
  ASSERT_TRUE(host_->IsOpen());
  // Enter accepts the question. With nothing in the temp list, the accepted copy removes both
  // playlist entries.
  host_->PressEnter();
  EXPECT_EQ(pl_->GetItemCount(), 0u);
  // A path listed twice in the temp list is listed once in the playlist.
  const fs::path a = dir_ / "a.mp4";
  // The list holds a, b, a. The copy gives the playlist a, b, and the temp list keeps its three
  // entries.
  pl_->OnTempListDrop({a, Make("b.mp4"), a});
  // Opened again because a copy closes the temp list column, as the width of 0 checked below
  // shows.
  OpenTempList();
  Click(UcPlaylist::TempButton::CopyToPlaylist);
  host_->PressEnter();
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"a.mp4", L"b.mp4"}));
  EXPECT_EQ(pl_->TempList().Items()->Size(), 3u);
  EXPECT_EQ(pl_->RootGrid()->Columns()[1].Width.Value, 0);  // only the playlist column
  EXPECT_EQ(pl_->TempListGrid()->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(pl_->GetVisibility(), Visibility::Visible);
}

TEST_F(TempList, EmptyListAnsweredBothWays) {
  struct Case {
    bool yes;
    // Entries expected afterwards: declining keeps both, accepting leaves none.
    std::size_t left;
  } cases[] = {{false, 2}, {true, 0}};
  for (const auto& c : cases) {
    // The declined case leaves its two entries behind. Without this clear the next round would
    // start with them and hold four.
    pl_->ClearTempList();
    OpenTempList();
    pl_->OnTempListDrop({Make("x.mp4"), Make("y.mp4")});
    Click(UcPlaylist::TempButton::Empty);
    ASSERT_TRUE(host_->IsOpen());
    ASSERT_EQ(host_->Open().commands.size(), 2u);
    if (c.yes)
      host_->PressEnter();
    else
      host_->PressEscape();
    EXPECT_EQ(pl_->TempList().Items()->Size(), c.left) << c.yes;
  }
}

TEST_F(TempList, RemoveSelectedAndDoubleTap) {
  OpenTempList();
  pl_->OnTempListDrop({Make("x.mp4"), Make("y.mp4")});
  Click(UcPlaylist::TempButton::RemoveSelected);  // no selection: nothing
  EXPECT_EQ(pl_->TempList().Items()->Size(), 2u);
  // Index 0 is x.mp4, so y.mp4 must be the one that remains.
  pl_->TempListView()->SetSelectedIndex(0);
  Click(UcPlaylist::TempButton::RemoveSelected);
  EXPECT_EQ(TitlesOf(pl_->TempList()), std::vector<std::wstring>{L"y.mp4"});
  // A double tap plays the selected entry alone.
  Fill({"a.mp4", "b.mp4"});
  pl_->TempListView()->SetSelectedIndex(0);
  pl_->OnItemDoubleTapped(pl_->TempListView());
  EXPECT_EQ(Titles(), std::vector<std::wstring>{L"y.mp4"});
  // The count covers the whole test, so filling the playlist must not have asked for playback;
  // only the double tap did.
  EXPECT_EQ(played_, 1);
  Click(UcPlaylist::TempButton::Close);
  EXPECT_EQ(pl_->RootGrid()->Columns()[1].Width.Value, 0);
}

// ---------------------------------------------------------------- previous and next

class UcPrevNextFile : public PlaylistTest {
 protected:
  // Makes a named folder of one-byte files below the test's own directory. The content is no real
  // media, so these tests rest on names and not on decoding.
  fs::path Folder(const std::string& name, const std::vector<std::string>& files) {
    fs::path d = dir_ / name;
    fs::create_directories(d);
    for (const auto& f : files) std::ofstream(d / f) << "x";
    return d;
  }
  // A tile without a neighbour is written as a dash, which lets the expected values be plain
  // strings.
  std::string TileName(UcFileItem* t) {
    return t->Item() ? vp::PathFromWide(t->Item()->storageItem->Path()).filename().string() : "-";
  }
  // ShowFor and wait until the listing has answered.
  void ShowFor(Quenda::UcPrevNextFile& c, const fs::path& file, const FileQueryRef& q = nullptr) {
    const auto before = c.Listings();
    c.ShowFor(vp::MakeRef<vp::StorageFile>(file), q);
    // Waits a fixed 40 rounds of 5 ms, about 200 ms. Waiting for a new listing would not work,
    // since a folder that is already listed is not listed again.
    Pump(40);
    (void)before;
  }
};

// Answers with a task that is already complete and counts how often it was asked. The paths it
// hands out need not exist on disk.
class FakeQuery final : public IFileQueryResult {
 public:
  std::vector<fs::path> files;
  int asked = 0;
  vp::Task<std::vector<vp::Ref<vp::StorageFile>>> GetFilesAsync() override {
    ++asked;
    std::vector<vp::Ref<vp::StorageFile>> out;
    for (const auto& f : files) out.push_back(vp::MakeRef<vp::StorageFile>(f));
    return vp::TaskFromResult(std::move(out));
  }
};

// Each row names a folder's files, the current one, the expected neighbours and whether the
// control appears. Text files are passed over, so b.mp4 has no next file although c.txt follows.
// In the last row the numbers sort by value as x1, x2, x10; plain text order would place x10
// between x1 and x2.
TEST_F(UcPrevNextFile, NeighboursOfGeneratedFolders) {
  struct Case {
    std::vector<std::string> files;
    std::string current, prev, next;
    bool shown;
  } cases[] = {
      {{"a.mkv", "b.mp4", "c.txt"}, "b.mp4", "a.mkv", "-", true},
      {{"only.mp4", "notes.txt"}, "only.mp4", "-", "-", false},
      {{"a.mp4", "b.flac", "c.wav"}, "a.mp4", "-", "b.flac", true},
      {{"x2.mp4", "x10.mp4", "x1.mp4"}, "x2.mp4", "x1.mp4", "x10.mp4", true},
  };
  // The counter gives each case its own folder, so files of one case cannot become neighbours in
  // another.
  int k = 0;
  for (const auto& c : cases) {
    const fs::path d = Folder("case" + std::to_string(k++), c.files);
    Quenda::UcPrevNextFile control;
    ShowFor(control, d / c.current);
    EXPECT_EQ(TileName(control.PreviousTile()), c.prev) << c.current;
    EXPECT_EQ(TileName(control.NextTile()), c.next) << c.current;
    // A file with no neighbour on either side leaves the control hidden; one neighbour is enough
    // to show it.
    EXPECT_EQ(control.Shown(), c.shown) << c.current;
    EXPECT_TRUE(control.OpenFolderButton()->IsEnabled());
    EXPECT_EQ(control.PreviousTile()->Width(), Quenda::UcPrevNextFile::kTileSize);
  }
}

TEST_F(UcPrevNextFile, OneFolderIsListedOnceForSeveralFiles) {
  const fs::path d = Folder("f", {"a.mp4", "b.mp4", "c.mp4"});
  Quenda::UcPrevNextFile control;
  ShowFor(control, d / "a.mp4");
  ShowFor(control, d / "b.mp4");
  // The second file lies in the folder listed for the first, so its neighbours come from the list
  // already held.
  EXPECT_EQ(control.Listings(), 1u);
  EXPECT_EQ(TileName(control.PreviousTile()), "a.mp4");
  EXPECT_EQ(TileName(control.NextTile()), "c.mp4");
  int dir = -1;
  std::string opened;
  control.OpenRequested = [&](int direction, const vp::Ref<vp::StorageFile>& f) {
    dir = direction;
    opened = f->Path().filename().string();
  };
  control.OnNextClicked();
  // Direction 1 stands for the next file; the starting value -1 would show that the callback never
  // ran.
  EXPECT_EQ(dir, 1);
  EXPECT_EQ(opened, "c.mp4");
}

// When the folder cannot be read, the neighbours come from the query passed along with the file.
// Without a query the control still appears, but with a hint in place of the neighbours.
TEST_F(UcPrevNextFile, UnreadableFolderUsesTheQueryElseShowsTheHint) {
  // A folder that does not exist cannot be read (tests run as root, so no mode bits would stop them).
  const fs::path gone = dir_ / "gone";
  auto query = std::make_shared<FakeQuery>();
  // The text file drops out, leaving a.mp4, b.mp4 and d.png, so the neighbours of b.mp4 are the
  // first and the last.
  query->files = {gone / "a.mp4", gone / "b.mp4", gone / "c.txt", gone / "d.png"};
  Quenda::UcPrevNextFile control;
  ShowFor(control, gone / "b.mp4", query);
  EXPECT_EQ(TileName(control.PreviousTile()), "a.mp4");
  EXPECT_EQ(TileName(control.NextTile()), "d.png");  // images pass the media test
  EXPECT_TRUE(control.Shown());
  // The neighbours are known from the query, but the folder itself is out of reach, so the button
  // to open it is off.
  EXPECT_FALSE(control.OpenFolderButton()->IsEnabled());
  ShowFor(control, gone / "a.mp4", query);  // the same query is not listed again
  // Both files were shown with the same query object, so its first answer serves the second call
  // too.
  EXPECT_EQ(query->asked, 1);
  EXPECT_EQ(TileName(control.NextTile()), "b.mp4");

  Quenda::UcPrevNextFile bare;
  ShowFor(bare, gone / "b.mp4");
  EXPECT_TRUE(bare.Shown());
  EXPECT_EQ(bare.AccessHint()->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(bare.NeighbourArea()->GetVisibility(), Visibility::Collapsed);
  vp::ui::PointerRoutedEventArgs p;
  // The handlers are called directly, so no pointer has to be moved over a laid-out control.
  bare.AccessHint()->PointerEntered(bare.AccessHint(), p);
  EXPECT_DOUBLE_EQ(bare.AccessHint()->Opacity(), 0.5);
  bare.AccessHint()->PointerExited(bare.AccessHint(), p);
  EXPECT_DOUBLE_EQ(bare.AccessHint()->Opacity(), 0.3);
  bare.OnAccessHintTapped();
  ASSERT_TRUE(host_->IsOpen());
  // Closes the dialog so that it is not still open when the fixture is taken down.
  host_->PressEnter();
}

// The extension is compared with its letter case. With a.MKV current, b.MKV is taken and c.mkv is
// left out.
TEST_F(UcPrevNextFile, AddFolderTakesTheTypeInItsOwnLetterCase) {
  const fs::path d = Folder("case", {"a.MKV", "b.MKV", "c.mkv"});
  Quenda::UcPrevNextFile control;
  std::vector<std::string> got;
  bool hadFolder = false;
  control.AddFolderRequested = [&](const vp::Ref<vp::StorageFolder>& folder, const std::vector<vp::Ref<vp::StorageFile>>& files) {
    hadFolder = folder != nullptr;
    for (const auto& f : files) got.push_back(f->Path().filename().string());
  };
  ShowFor(control, d / "a.MKV");
  control.OnAddFolderClicked();
  ASSERT_TRUE(host_->IsOpen());
  // Declining must leave the callback uncalled. The second click then shows that the request can
  // still be made afterwards.
  host_->PressEscape();  // cancel: nothing
  EXPECT_TRUE(got.empty());
  control.OnAddFolderClicked();
  host_->PressEnter();
  EXPECT_TRUE(hadFolder);
  EXPECT_EQ(got, (std::vector<std::string>{"a.MKV", "b.MKV"}));
}

TEST_F(UcPrevNextFile, ALargeFolderIsListedOnceAndSteppedThrough) {
  const fs::path d = dir_ / "big";
  fs::create_directories(d);
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "v%05d.mp4", i);
    // Creates an empty file; the temporary stream closes at the end of the statement, so 10000 of
    // them do not use up the open file handles.
    std::ofstream(d / name);
  }
  Quenda::UcPrevNextFile control;
  ShowFor(control, d / "v05000.mp4");
  // A folder this large may need longer than the fixed wait in ShowFor, so the first listing is
  // awaited for up to about 5 s.
  ASSERT_TRUE(PumpUntil([&] { return control.Shown(); }));
  // Covers both ends, their direct neighbours and the middle, where an index that is off by one
  // would show.
  for (int i : {0, 1, 4999, 9998, 9999}) {
    char name[32];
    std::snprintf(name, sizeof name, "v%05d.mp4", i);
    ShowFor(control, d / name);
    char prev[32], next[32];
    // For i = 0 this gives v-0001.mp4, which is not used because the check below expects a dash
    // there.
    std::snprintf(prev, sizeof prev, "v%05d.mp4", i - 1);
    std::snprintf(next, sizeof next, "v%05d.mp4", i + 1);
    EXPECT_EQ(TileName(control.PreviousTile()), i == 0 ? "-" : prev);
    EXPECT_EQ(TileName(control.NextTile()), i == 9999 ? "-" : next);
  }
  // Six files were shown from the one folder, and it was still read once.
  EXPECT_EQ(control.Listings(), 1u);
  EXPECT_EQ(control.MediaFiles().size(), 10000u);
}

// ---------------------------------------------------------------- single-item expansion

class FolderExpansion : public UcPrevNextFile {};

// Files of the same type are placed around the single item without losing it as the current one.
// c.mkv has another type, so two items remain and b.mp4 moves from index 0 to 1.
TEST_F(FolderExpansion, TheFoldersFilesOfTheTypeWithTheFileKeptCurrent) {
  const fs::path d = Folder("f", {"a.mp4", "b.mp4", "c.mkv"});
  pl_->AddFile(vp::MakeRef<vp::StorageFile>(d / "b.mp4"));
  pl_->FinishAdding(false);
  pl_->ExpandSingleItemToFolder(vp::MakeRef<vp::StorageFolder>(d), {});
  // The folder is read in the background, so the result has to be awaited.
  ASSERT_TRUE(PumpUntil([&] { return pl_->GetItemCount() == 2; }));
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"a.mp4", L"b.mp4"}));
  EXPECT_EQ(pl_->CurrentIndex(), 1);
  ExpectOneCurrent();
  // Asked with two items: refused.
  pl_->ExpandSingleItemToFolder(vp::MakeRef<vp::StorageFolder>(d), {});
  ASSERT_TRUE(host_->IsOpen());
  EXPECT_EQ(host_->Open().content, L"Item count error");
  host_->PressEnter();
}

TEST_F(FolderExpansion, OneItemShowsTheControlASecondCollapsesIt) {
  const fs::path d = Folder("f", {"a.mp4", "b.mp4"});
  Show();
  pl_->AddFile(vp::MakeRef<vp::StorageFile>(d / "a.mp4"));
  pl_->FinishAdding(true);
  ASSERT_TRUE(pl_->PrevNextControl());
  EXPECT_EQ(pl_->PrevNextHost()->GetVisibility(), Visibility::Visible);
  // The control exists as soon as the one item is added, but its neighbours appear only after the
  // folder has been listed.
  ASSERT_TRUE(PumpUntil([&] { return pl_->PrevNextControl()->Shown(); }));
  EXPECT_EQ(TileName(pl_->PrevNextControl()->NextTile()), "b.mp4");
  pl_->AddFile(vp::MakeRef<vp::StorageFile>(d / "b.mp4"));
  pl_->FinishAdding(true);
  EXPECT_EQ(pl_->PrevNextHost()->GetVisibility(), Visibility::Collapsed);
  // A neighbour's button hands that file, alone, to the page's open of activated files.
  std::vector<std::string> opened;
  pl_->OpenActivatedFiles = [&](const std::vector<vp::Ref<vp::StorageFile>>& files, const FileQueryRef&) {
    for (const auto& f : files) opened.push_back(f->Path().filename().string());
  };
  // The control keeps its neighbours while its host is collapsed, so the next button still leads
  // to b.mp4.
  pl_->PrevNextControl()->OnNextClicked();
  EXPECT_EQ(opened, std::vector<std::string>{"b.mp4"});
}

TEST_F(FolderExpansion, NeverOnAConsole) {
  page_.xbox = true;
  // Built after the flag is set, so the new playlist sees a console from its constructor on. The
  // fixture's own playlist was made before that.
  auto pl = vp::MakeRef<UcPlaylist>(&page_, &clock_);
  pl->ShowPanel(true, false, false);
  pl->AddFile(vp::MakeRef<vp::StorageFile>(Make("a.mp4")));
  pl->FinishAdding(true);
  EXPECT_EQ(pl->PrevNextControl(), nullptr);
  EXPECT_EQ(pl->PrevNextHost()->GetVisibility(), Visibility::Collapsed);
}

// The list is changed after the expansion was asked for and before the UI queue runs, so the
// folder's answer meets a list it no longer fits. The replaced list also holds one item, so
// comparing the count alone would not be enough to tell the two apart.
TEST_F(FolderExpansion, AResultForAListThatChangedIsDropped) {
  const fs::path d = Folder("f", {"a.mp4", "b.mp4", "c.mp4"});
  struct Case {
    const char* name;
    std::vector<std::wstring> after;  // the list the user made while the query ran
  } cases[] = {{"emptied", {}}, {"replaced", {L"other.mp4"}}};
  for (const auto& c : cases) {
    pl_->Clear();
    pl_->AddFile(vp::MakeRef<vp::StorageFile>(d / "b.mp4"));
    pl_->FinishAdding(false);
    pl_->ExpandSingleItemToFolder(vp::MakeRef<vp::StorageFolder>(d), {});
    pl_->Clear();
    for (const auto& n : c.after) pl_->AddFile(vp::MakeRef<vp::StorageFile>(Make(vp::WideToUtf8(n))));
    pl_->FinishAdding(false);
    // Gives a late answer about 300 ms to arrive. There is no condition to wait for, since the
    // list must stay as it is.
    Pump(60);
    EXPECT_EQ(Titles(), c.after) << c.name;
  }
  // Without a folder the control's files are taken as given.
  pl_->Clear();
  pl_->AddFile(vp::MakeRef<vp::StorageFile>(d / "c.mp4"));
  pl_->FinishAdding(false);
  // With files supplied and no folder to read, the result is in place when the call returns, so no
  // pumping is needed. The given order is kept: c.mp4 stays first and current at index 0.
  pl_->ExpandSingleItemToFolder(nullptr, {vp::MakeRef<vp::StorageFile>(d / "c.mp4"), vp::MakeRef<vp::StorageFile>(d / "a.mp4")});
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"c.mp4", L"a.mp4"}));
  EXPECT_EQ(pl_->CurrentIndex(), 0);
}

// ---------------------------------------------------------------- history

class UcHistoryList : public PlaylistTest {
 protected:
  // The base comes first because the history list needs its page, clock, folders and UI queue. The
  // window data is created here for the test that listens to its page messages.
  void SetUp() override {
    PlaylistTest::SetUp();
    Common::WindowGlobalData::CreateForCurrentWindow();
    history_ = vp::MakeRef<Quenda::UcHistoryList>(&page_, &clock_);
    history_->OpenRequested = [this](const vp::Ref<vp::StorageFile>& f, std::int64_t pos, std::int64_t delay) {
      // A missing file is recorded as an empty name, so the callback cannot crash on it and the
      // test can see it.
      opened_.push_back({f ? f->Path().filename().string() : "", pos, delay});
    };
  }
  // The history list goes before the base takes away the default clock and the dialog host.
  void TearDown() override {
    root_.SetContent(nullptr);
    history_.reset();
    PlaylistTest::TearDown();
  }
  // Seeds the recent list as the playlist does, the last one given the most recent.
  void Seed(const std::vector<std::pair<fs::path, std::wstring>>& entries) {
    auto recent = vp::MostRecentlyUsedList();
    // A failed assertion leaves only this helper, and the test itself goes on with fewer entries.
    for (const auto& [path, meta] : entries) ASSERT_EQ(recent.Add(vp::PathToWide(path), meta), S_OK);
  }
  // Returns false when the load did not end in time. The layout afterwards realises the rows that
  // several tests look into.
  bool ShowAndWait() {
    root_.SetContent(history_);
    root_.SetSize({500, 700});
    history_->Show(true);
    const bool done = PumpUntil([&] { return !history_->Loading(); });
    Layout();
    return done;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& i : history_->Entries().Items()->View()) n.push_back(vp::WideToUtf8(i->Title()));
    return n;
  }
  struct Open {
    std::string name;
    std::int64_t position, delay;
  };
  vp::Ref<Quenda::UcHistoryList> history_;
  std::vector<Open> opened_;
};

// Of e100 to e124 the ten added last are expected, newest first, so e124 down to e115.
TEST_F(UcHistoryList, TheTenMostRecentInViewOrder) {
  std::vector<std::pair<fs::path, std::wstring>> seed;
  for (int i = 0; i < 25; ++i) seed.emplace_back(Make("e" + std::to_string(100 + i) + ".mp4"), L"0|0|0");
  Seed(seed);
  ASSERT_TRUE(ShowAndWait());
  std::vector<std::string> want;
  for (int i = 24; i >= 15; --i) want.push_back("e" + std::to_string(100 + i) + ".mp4");
  EXPECT_EQ(Names(), want);
  EXPECT_EQ(history_->HistoryRing()->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(history_->ClearButton()->GetVisibility(), Visibility::Visible);
  ASSERT_FALSE(page_.progress.empty());
  // Progress starts at 0 and its last report is slightly above 1, sent under source 2.
  EXPECT_FLOAT_EQ(page_.progress.front().second, 0.0f);
  EXPECT_FLOAT_EQ(page_.progress.back().second, 1.0002f);
  EXPECT_EQ(page_.progress.back().first, 2);
}

// With nothing to open, the load must still finish, stop the ring and show the clear button.
TEST_F(UcHistoryList, NoEntriesEndTheLoadAtOnce) {
  ASSERT_TRUE(ShowAndWait());
  EXPECT_TRUE(Names().empty());
  EXPECT_FALSE(history_->HistoryRing()->IsActive());
  EXPECT_EQ(history_->ClearButton()->GetVisibility(), Visibility::Visible);
}

// Each entry stores the position, the length and the subtitle delay, separated by bars. Text with
// only two parts counts as no position and no delay. A position of 10000000 is kept but not
// offered for resuming, while 20000000 is. The delay 70000000 is dropped to 0, and -49999999 is
// kept.
TEST_F(UcHistoryList, MetadataAndSkippedFiles) {
  const fs::path gone = Make("gone.mp4");
  const fs::path fifo = dir_ / "pipe.mp4";
  // Opening a pipe for reading can block until someone writes to it, so the load could hang if it
  // did not skip this entry.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Seed({{Make("two.mp4"), L"1|2"},
        {Make("delay.mp4"), L"20000000|600000000|70000000"},
        {gone, L"300000000|600000000|5"},
        {fifo, L"300000000|600000000|5"},
        {Make("onesec.mp4"), L"10000000|600000000|0"},
        {Make("good.mp4"), L"300000000|600000000|-49999999"}});
  // Removed only after seeding, so the recent list still names a file that no longer exists.
  fs::remove(gone);
  ASSERT_TRUE(ShowAndWait());
  // The order is the reverse of seeding, without the missing file and the pipe.
  EXPECT_EQ(Names(), (std::vector<std::string>{"good.mp4", "onesec.mp4", "delay.mp4", "two.mp4"}));
  const auto& v = history_->Entries().Items()->View();
  struct Want {
    bool has;
    std::int64_t position, delay;
  } want[] = {{true, 300000000, -49999999}, {false, 10000000, 0}, {true, 20000000, 0}, {false, 0, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i]->hasSavedPosition, want[i].has) << i;
    EXPECT_EQ(v[i]->savedPosition, want[i].position) << i;
    EXPECT_EQ(v[i]->subtitleDelay, want[i].delay) << i;
  }
  // The rows show the progress of their own entries.
  ASSERT_TRUE(v[0]->row);
  EXPECT_EQ(v[0]->row->BtnJmp()->GetVisibility(), Visibility::Visible);
  // 300000000 of 600000000 is half the length.
  EXPECT_EQ(v[0]->row->ProgressText()->Text(), L"50%");
  ASSERT_TRUE(v[1]->row);
  EXPECT_EQ(v[1]->row->BtnJmp()->GetVisibility(), Visibility::Collapsed);
}

// A double tap starts at 0 even though b.mp4 has a saved position. The row's jump button passes on
// the saved position and delay and marks the page as resuming from a list. b.mp4 was seeded last,
// so it is row 0 and a.mp4 is row 1.
TEST_F(UcHistoryList, OpenFromTheStartOrAtTheSavedPosition) {
  Seed({{Make("a.mp4"), L"300000000|600000000|7"}, {Make("b.mp4"), L"400000000|600000000|0"}});
  ASSERT_TRUE(ShowAndWait());
  history_->HistoryView()->SetSelectedIndex(0);
  history_->OnEntryDoubleTapped();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].name, "b.mp4");
  EXPECT_EQ(opened_[0].position, 0);
  EXPECT_FALSE(page_.fromList);
  auto* row = history_->GetRowAt(1);
  ASSERT_TRUE(row);
  row->BtnJmp()->PerformClick();
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[1].name, "a.mp4");
  EXPECT_EQ(opened_[1].position, 300000000);
  EXPECT_EQ(opened_[1].delay, 7);
  EXPECT_TRUE(page_.fromList);
  // Pressing the button inside a row also selects that row; before it, row 0 was selected.
  EXPECT_EQ(history_->HistoryView()->SelectedIndex(), 1);
  // Only the selected row's jump button is highlighted.
  EXPECT_EQ(history_->GetRowAt(1)->BtnJmp()->Background, vp::ui::Brush(vp::ui::Color::FromArgb(0xA0, 0xFF, 0xFF, 0xFF)));
  EXPECT_FALSE(history_->GetRowAt(0)->BtnJmp()->Background.has_value());
  // Rows fade in 70 ms apart.
  ASSERT_GE(history_->Fades().size(), 2u);
  EXPECT_EQ(history_->Fades()[1].delayMs, 70.0);
}

TEST_F(UcHistoryList, OnlyTheNewestLoadFillsTheList) {
  Seed({{Make("slow.mp4"), L"0|0|0"}});
  // Each opening is left pending here, so the test chooses the order in which the answers arrive.
  std::vector<vp::TaskCompletionSource<vp::Ref<vp::StorageFile>>> pending;
  // The opener may run on another thread while the test polls the size, so both take this lock.
  std::mutex m;
  history_->SetEntryOpener([&](const vp::AccessListEntry&) {
    std::lock_guard<std::mutex> g(m);
    pending.emplace_back();
    return pending.back().GetTask();
  });
  root_.SetContent(history_);
  history_->Show(true);
  ASSERT_TRUE(PumpUntil([&] { std::lock_guard<std::mutex> g(m); return pending.size() == 1; }));
  // Starts a second load while the first still waits for its file.
  history_->Reload();
  ASSERT_TRUE(PumpUntil([&] { std::lock_guard<std::mutex> g(m); return pending.size() == 2; }));
  // The newer opening answers first, then the older one.
  pending[1].SetResult(vp::MakeRef<vp::StorageFile>(dir_ / "slow.mp4"));
  ASSERT_TRUE(PumpUntil([&] { return !history_->Loading(); }));
  // The older load finishes last. If its answer were used, slow.mp4 would be listed twice.
  pending[0].SetResult(vp::MakeRef<vp::StorageFile>(dir_ / "slow.mp4"));
  Pump(20);
  EXPECT_EQ(Names(), std::vector<std::string>{"slow.mp4"});
}

TEST_F(UcHistoryList, AFailedReadEndsTheLoad) {
  Seed({{Make("a.mp4"), L"0|0|0"}});
  history_->SetEntryOpener([](const vp::AccessListEntry&) -> vp::Task<vp::Ref<vp::StorageFile>> {
    // Thrown by the opener itself instead of through the returned task. The load must still end,
    // or ShowAndWait would run out of time.
    throw std::runtime_error("the list cannot be read");
  });
  ASSERT_TRUE(ShowAndWait());
  EXPECT_FALSE(history_->HistoryRing()->IsActive());
  EXPECT_EQ(history_->HistoryRing()->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(history_->ClearButton()->GetVisibility(), Visibility::Visible);
}

TEST_F(UcHistoryList, PlaylistButtonClearAndProgressRefresh) {
  history_->SelectTab(1);
  // Taken from the resources, so the check does not depend on the language in use.
  const std::wstring caption = GetLocalizedString(L"cb_Playlist");
  EXPECT_EQ(history_->PlaylistButtonText()->Text(), caption + L" ");
  history_->SelectTab(12);
  EXPECT_EQ(history_->PlaylistButtonText()->Text(), caption + L" (12)");
  EXPECT_EQ(history_->PlaylistRing()->GetVisibility(), Visibility::Collapsed);
  int shows = 0;
  Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [&](const wchar_t* n, std::int64_t, std::int64_t) {
    // Counts only messages with this name, so other page messages do not change the result.
    shows += std::wstring(n) == L"ShowPlaylist";
    return 0;
  };
  history_->PlaylistButton()->PerformClick();
  EXPECT_EQ(shows, 1);
  Seed({{Make("a.mp4"), L"300000000|600000000|0"}});
  // The row inspected below exists only after the list has loaded and been laid out.
  ASSERT_TRUE(ShowAndWait());
  pplOn = 1;
  history_->RefreshProgress();
  // The switch is global, so it is put back before the checks; otherwise a failure could leave it
  // on for later tests.
  pplOn = 0;
  // The entry has a saved position halfway through, so it is the switch that hides its jump
  // button.
  EXPECT_EQ(history_->Entries().Items()->GetAt(0)->row->BtnJmp()->GetVisibility(), Visibility::Collapsed);
  history_->OnClearClicked();
  EXPECT_TRUE(Names().empty());
  // Clearing must reach the stored recent list too, or the entries would return with the next
  // load.
  EXPECT_TRUE(vp::MostRecentlyUsedList().Entries().empty());
}

}  // namespace
