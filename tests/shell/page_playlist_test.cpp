/*
 * Exercises the media list behind a player page through its public interface: adding, moving,
 * subtitle pairing, playlist loading, stored positions, picking and tracing. The tests feed it
 * storage files from a temporary home, then read back the count, the current index and what the
 * callbacks recorded. Adding takes two steps: AddFile gathers quietly, and FinishAdding reports
 * the total and selects item 0 if nothing was current. Loading a playlist file and waiting for a
 * picker finish on the fixture's dispatcher, so those tests pump it until a callback has left its
 * mark. The position store, picker provider, trace setting and pplOn outlive a single list, so
 * they are put back after use.
 */
#include "shell/page_playlist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "library/playlist_file.h"
#include "library/position_store.h"
#include "platform/core/appfolders.h"
#include "platform/core/dispatcher.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"

namespace {

namespace fs = std::filesystem;
using namespace Quenda;

// Gives a test its own home folder, dispatcher and list. The list holds a pointer to ui_ and a
// callback into added_, so it must be gone before either of them; TearDown releases it explicitly
// instead of leaving that to member order.
class PagePlaylist : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vp-page-playlist-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("VORELPLAYER_HOME", home_.c_str(), 1);
    // The reload comes after the variable is set and before the list is made, so the list starts
    // out with app folders that belong to this test.
    vp::ReloadAppFolders();
    list_ = CreateSmallPlaylist(&ui_, true);
    // Every call is kept, not just the last one, so a test can compare the whole history and
    // notice a report that came too often.
    list_->FilesAdded = [this](int n) { added_.push_back(n); };
  }
  void TearDown() override {
    list_.reset();
    vp::SetPickerProvider(nullptr);
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Creates a file under the temp home and returns it as a storage file.
  PageFile Touch(const std::string& rel) {
    fs::path p = home_ / rel;
    fs::create_directories(p.parent_path());
    // One byte is enough because the list goes by names and paths here; nothing in these tests
    // decodes the content.
    std::ofstream(p) << "x";
    return vp::MakeRef<vp::StorageFile>(p);
  }
  // Touches nothing on disk, so it serves both for files that must be absent and for checks that
  // look at the name alone.
  PageFile Missing(const std::string& rel) { return vp::MakeRef<vp::StorageFile>(home_ / rel); }

  // Runs the page's dispatcher until done() holds (background reads finish quickly).
  bool PumpUntil(const std::function<bool()>& done) {
    // The deadline turns a callback that never comes into a false result instead of a hang. The
    // condition is tested first, so work that is already done returns at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // Waits at most 10 ms per round so the deadline is looked at again even when no work
      // arrives. ProcessPending then runs the queued callbacks on this thread, which is why the
      // tests can share plain locals with them without locking.
      ui_.WaitForWork(std::chrono::milliseconds(10));
      ui_.ProcessPending();
    }
    return true;
  }

  // Reads the list by walking the current index over it, so it leaves the last item current. Check
  // CurrentIndex before calling it: after a list of two items it would be 1, whatever it was
  // earlier.
  std::vector<std::string> ListPaths() {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < list_->Count(); ++i) {
      list_->SetCurrentIndex(static_cast<int>(i));
      out.push_back(list_->GetCurrentFile()->Path().string());
    }
    return out;
  }

  // Keeps the order of the input, so comparing the result with a literal list checks the order of
  // the files as well as which ones are there.
  static std::vector<std::string> Paths(const std::vector<PageFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f->Path().string());
    return out;
  }

  fs::path home_;
  vp::Dispatcher ui_;
  std::shared_ptr<IPagePlaylist> list_;
  std::vector<int> added_;
};

TEST_F(PagePlaylist, AddingListsMediaOnceAndReportsTheCountAtFinish) {
  auto a = Touch("m/a.mp4"), b = Touch("m/b.mkv"), s = Touch("m/a.srt");
  list_->FinishAdding(false);
  EXPECT_EQ(added_, (std::vector<int>{0}));  // told for an empty list too
  EXPECT_EQ(list_->GetCurrentFile(), nullptr);
  EXPECT_EQ(list_->CurrentIndex(), -1);

  list_->AddFile(a, false);
  list_->AddFile(b, false);
  list_->AddFile(vp::MakeRef<vp::StorageFile>(a->Path()), false);  // same path again
  list_->AddFile(s, false);                                        // a subtitle waits aside
  list_->AddFile(nullptr, false);
  EXPECT_EQ(added_.size(), 1u) << "AddFile alone tells nothing";
  list_->FinishAdding(true);
  EXPECT_EQ(added_, (std::vector<int>{0, 2}));
  // Five AddFile calls leave two items: the repeated path, the subtitle and the null file do not
  // count.
  EXPECT_EQ(list_->Count(), 2u);
  EXPECT_EQ(list_->CurrentIndex(), 0);
  // Compares objects, not paths: the later duplicate of a.mp4 must not have taken the place of the
  // first object.
  EXPECT_EQ(list_->GetCurrentFile(), a) << "the page's own object comes back";

  // A second batch keeps the current item.
  list_->SetCurrentIndex(1);
  list_->AddFile(Touch("m/c.mp4"), false);
  list_->FinishAdding(true);
  // The report carries the new total of 3, not the size of the batch, which was 1.
  EXPECT_EQ(added_.back(), 3);
  EXPECT_EQ(list_->GetCurrentFile(), b);

  list_->Clear();
  EXPECT_EQ(list_->Count(), 0u);
  EXPECT_EQ(list_->CurrentIndex(), -1);
  // a.srt was set aside for a.mp4 above, so a pair found here would mean that Clear dropped only
  // the media items.
  EXPECT_TRUE(list_->FindSubtitlesFor(a).empty()) << "Clear empties the subtitle files";
}

// Both moves return the new index, but they differ at the ends: next gives -1 and stays where it
// is, while previous gives 0 again at the first item. Only an empty list makes both return -1.
TEST_F(PagePlaylist, NextAndPreviousStopAtTheEnds) {
  EXPECT_EQ(list_->PlayNext(false), -1);
  EXPECT_EQ(list_->PlayPrevious(), -1);
  list_->SetCurrentIndex(3);
  EXPECT_EQ(list_->CurrentIndex(), -1) << "an empty list has no current item";

  auto a = Touch("a.mp4"), b = Touch("b.mp4"), c = Touch("c.mp4");
  for (const auto& f : {a, b, c}) list_->AddFile(f, false);
  list_->FinishAdding(true);

  EXPECT_EQ(list_->PlayPrevious(), 0) << "at the first item the page replays it";
  EXPECT_EQ(list_->PlayNext(true), 1);
  EXPECT_EQ(list_->PlayNext(false), 2);
  // The -1 is only the return value. The index stays at 2, so the later PlayPrevious lands on 1
  // and not on the last item.
  EXPECT_EQ(list_->PlayNext(true), -1);
  EXPECT_EQ(list_->CurrentIndex(), 2) << "the end does not move";
  EXPECT_EQ(list_->GetCurrentFile(), c);
  EXPECT_EQ(list_->PlayPrevious(), 1);
  EXPECT_EQ(list_->GetCurrentFile(), b);

  // With three items, 7 is not clamped to the last index 2; it falls back to 0, just as -5 does.
  list_->SetCurrentIndex(7);
  EXPECT_EQ(list_->CurrentIndex(), 0) << "out of range gives item 0";
  list_->SetCurrentIndex(-5);
  EXPECT_EQ(list_->CurrentIndex(), 0);

  // One item: next ends the list, previous replays it.
  list_->Clear();
  list_->AddFile(a, false);
  list_->FinishAdding(true);
  EXPECT_EQ(list_->PlayNext(true), -1);
  EXPECT_EQ(list_->PlayPrevious(), 0);
}

TEST_F(PagePlaylist, IndexOfFileComparesPaths) {
  auto a = Touch("d/a.mp4"), b = Touch("d/b.mp4");
  list_->AddFile(a, false);
  list_->AddFile(b, false);
  list_->FinishAdding(true);
  // A new object for the same path is found, so callers need not hold on to the object they added.
  EXPECT_EQ(list_->IndexOfFile(vp::MakeRef<vp::StorageFile>(home_ / "d/b.mp4")), 1);
  EXPECT_EQ(list_->IndexOfFile(a), 0);
  // The file does not exist, which does no harm: the lookup compares path text and needs nothing
  // on disk.
  EXPECT_EQ(list_->IndexOfFile(Missing("d/B.mp4")), -1) << "paths compare case-sensitively";
  EXPECT_EQ(list_->IndexOfFile(Missing("d/c.mp4")), -1);
  EXPECT_EQ(list_->IndexOfFile(nullptr), -1);
}

TEST_F(PagePlaylist, SubtitlesBesideTheMediaFilePair) {
  auto film = Touch("movies/Film.mkv");
  auto srt = Touch("movies/Film.srt");
  Touch("movies/Film.en.ass");
  Touch("movies/film.srt");   // other case: another name
  Touch("movies/Film2.srt");  // another name
  Touch("movies/Film.idx");   // not collected from the folder
  Touch("movies/Film.txt");
  list_->AddFile(film, false);
  list_->FinishAdding(true);
  // FinishAdding does not look into the folder. Film.srt already lies beside the film, yet it
  // pairs only after CollectFolderSubtitles.
  EXPECT_TRUE(list_->FindSubtitlesFor(film).empty());

  auto done = list_->CollectFolderSubtitles();
  ASSERT_TRUE(done.IsDone());
  std::string dir = (home_ / "movies").string();
  // A subtitle pairs when its name is the film's stem followed by a dot: Film.en.ass fits,
  // Film2.srt does not. Files found in the folder come sorted by name, here "Film.en.ass" before
  // "Film.srt", so the result does not hang on directory order.
  EXPECT_EQ(Paths(list_->FindSubtitlesFor(film)),
            (std::vector<std::string>{dir + "/Film.en.ass", dir + "/Film.srt"}));
  EXPECT_EQ(list_->Count(), 1u) << "subtitles are no items";

  // A subtitle added directly keeps the page's object and is not listed twice.
  list_->Clear();
  list_->AddFile(film, false);
  list_->AddFile(srt, false);
  list_->AddFile(Touch("movies/Film.idx"), false);
  list_->FinishAdding(true);
  list_->CollectFolderSubtitles();
  auto subs = list_->FindSubtitlesFor(film);
  // Subtitles added directly come first, in the order they were added, and folder finds follow.
  // Film.idx is accepted when handed over even though the folder scan passes it by, and Film.srt,
  // found both ways, appears once.
  EXPECT_EQ(Paths(subs), (std::vector<std::string>{dir + "/Film.srt", dir + "/Film.idx", dir + "/Film.en.ass"}));
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.front(), srt);
  EXPECT_TRUE(list_->FindSubtitlesFor(Missing("movies/Other.mkv")).empty());
  EXPECT_TRUE(list_->FindSubtitlesFor(nullptr).empty());
}

// Only the text after the last dot decides, so "a.srt.mp4" is no subtitle. A name without a stem
// or without a dot, such as ".srt" or "srt", has no extension to match.
TEST_F(PagePlaylist, SubtitleTypesInAnyCase) {
  struct Case {
    const char* name;
    bool subtitle;
  } cases[] = {
      {"a.ass", true},  {"a.SSA", true},   {"a.Srt", true},   {"a.smi", true},      {"a.scc", true},
      {"a.stl", true},  {"a.XML", true},   {"a.lrc", true},   {"a.sub", true},      {"a.IDX", true},
      {"a.srt2", false}, {"a.s", false},   {"a.mp4", false},  {"srt", false},       {"a.srt.mp4", false},
      {"a.vmppl", false}, {".srt", false}, {"a.txt", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list_->IsSubtitleFile(Missing(c.name)), c.subtitle) << c.name;
  EXPECT_FALSE(list_->IsSubtitleFile(nullptr));
}

TEST_F(PagePlaylist, PlaylistFileReplacesTheListAndPlays) {
  auto a = Touch("p/a.mp4"), b = Touch("p/b.mp4"), sub = Touch("p/a.en.srt");
  std::wstring missing = vp::Utf8ToWide((home_ / "p/gone.mp4").string());
  // The upper-case extension also checks that a playlist file is recognised in any letter case.
  fs::path file = home_ / "lists/list.VMPPL";
  fs::create_directories(file.parent_path());
  ASSERT_EQ(WritePlaylistFile(file, BuildPlaylistText({a->PathW(), missing, b->PathW()}, {sub->PathW()})), S_OK);

  list_->AddFile(Touch("p/old.mp4"), false);
  list_->FinishAdding(true);

  std::optional<std::pair<HRESULT, int>> loaded;
  // chosenAtLoad copies the counter at the moment the load is reported. Starting at -1 keeps
  // "never reported" apart from "reported before anything was chosen", which is 0.
  int chosen = 0, chosenAtLoad = -1;
  list_->PlaylistLoaded = [&](HRESULT hr, int failed) {
    loaded = {hr, failed};
    chosenAtLoad = chosen;
  };
  list_->ItemChosen = [&] { ++chosen; };

  EXPECT_FALSE(list_->TryOpenPlaylistFile(Missing("p/list.vmppl.txt")));
  EXPECT_FALSE(list_->TryOpenPlaylistFile(nullptr));
  // True means only that the name marks a playlist file and a load was started. The outcome
  // arrives later through PlaylistLoaded, and it may still be a failure, as the unreadable file at
  // the end shows.
  ASSERT_TRUE(list_->TryOpenPlaylistFile(vp::MakeRef<vp::StorageFile>(file)));
  ASSERT_TRUE(PumpUntil([&] { return loaded.has_value(); }));
  EXPECT_EQ(loaded->first, S_OK);
  EXPECT_EQ(loaded->second, 1) << "the missing line failed";
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(chosenAtLoad, 0) << "the page hears of the load before the item plays";
  // Three media lines minus the missing one give 2. A missing entry is counted as failed but does
  // not fail the load, which still reports S_OK.
  EXPECT_EQ(added_.back(), 2);
  EXPECT_EQ(list_->CurrentIndex(), 0);
  EXPECT_EQ(ListPaths(), (std::vector<std::string>{a->Path().string(), b->Path().string()}));
  EXPECT_EQ(Paths(list_->FindSubtitlesFor(a)), (std::vector<std::string>{sub->Path().string()}));

  // Without auto-play the list is loaded and nothing plays.
  loaded.reset();
  // Left unset, as in the first load, this callback does not hold back playing; it has to return
  // false to do so.
  list_->AutoPlayLoadedList = [] { return false; };
  ASSERT_TRUE(list_->TryOpenPlaylistFile(vp::MakeRef<vp::StorageFile>(file)));
  ASSERT_TRUE(PumpUntil([&] { return loaded.has_value(); }));
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(list_->Count(), 2u);

  // A playlist file that cannot be read leaves the list as it was.
  loaded.reset();
  list_->Clear();
  list_->AddFile(a, false);
  list_->FinishAdding(true);
  ASSERT_TRUE(list_->TryOpenPlaylistFile(Missing("lists/none.vmppl")));
  ASSERT_TRUE(PumpUntil([&] { return loaded.has_value(); }));
  EXPECT_TRUE(FAILED(loaded->first));
  // The old list is replaced only once the playlist has been read, so a failed load costs the user
  // nothing.
  EXPECT_EQ(list_->Count(), 1u);
  EXPECT_EQ(list_->GetCurrentFile(), a);
}

// A position reaches the store only when the option is on, the player answers and the list belongs
// to the main page. The item itself remembers whatever the player answered, with or without the
// store.
TEST_F(PagePlaylist, PlaybackStateGoesToTheStoreOnlyWhenRemembered) {
  PlaybackPositionStore* store = CreatePlaybackPositionStore();
  ASSERT_NE(store, nullptr);
  auto a = Touch("s/a.mp4"), b = Touch("s/b.mp4");
  const std::int64_t pos = 300'000'000, len = 1'000'000'000;  // 30 s of 100 s

  struct Case {
    bool pplOn, answer, mainPage;
    bool stored;
  } cases[] = {
      {true, true, true, true},
      {true, false, true, false},
      {false, true, true, false},
      {true, true, false, false},  // another window's page keeps no positions
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pplOn " << c.pplOn << " answer " << c.answer << " main " << c.mainPage);
    store->Clear();
    auto list = CreateSmallPlaylist(&ui_, c.mainPage);
    list->PositionMemoryOn = [&] { return c.pplOn; };
    list->QueryPlaybackProgress = [&](std::int64_t& p, std::int64_t& d) {
      p = 15'000'000;  // what a refusing player leaves behind must not reach the store
      d = len;
      if (!c.answer) return false;
      p = pos;
      return true;
    };
    list->AddFile(a, false);
    list->AddFile(b, false);
    list->FinishAdding(true);
    // -99 is no position in the list, and the record written is that of a, the current item.
    list->StoreItemPlaybackState(-99);
    auto records = store->Records();
    ASSERT_EQ(records.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(records[0].path, a->PathW());
      EXPECT_EQ(records[0].position, pos);
      EXPECT_EQ(records[0].length, len);
    }
    // The item kept what the player said; resuming from the list offers it.
    bool fromList = true;
    std::int64_t start = 0;
    std::wstring startPath;
    list->ApplyResumePosition(fromList, start, startPath);
    // The flag is used up even when there is nothing to offer, so one request from the list cannot
    // resume twice.
    EXPECT_FALSE(fromList);
    // Rows three and four still get 30 s back although nothing was stored: this value comes from
    // the item in memory.
    EXPECT_EQ(start, c.answer ? pos : 0);
    EXPECT_EQ(startPath, c.answer ? a->PathW() : L"");
  }

  // Leaving an item stores it; unset, the option is the process-wide "pplOn".
  store->Clear();
  pplOn = 1;
  list_->QueryPlaybackProgress = [&](std::int64_t& p, std::int64_t& d) {
    p = pos;
    d = len;
    return true;
  };
  list_->AddFile(a, false);
  list_->AddFile(b, false);
  list_->FinishAdding(true);
  // Moving on stores the item being left before the index changes, so the single record below
  // names a and not b.
  EXPECT_EQ(list_->PlayNext(false), 1);
  // Switched off before the assertions, since a failing ASSERT returns from the test and would
  // leave the option on for those that follow.
  pplOn = 0;
  auto records = store->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, a->PathW());
  store->Clear();
}

// A position is offered when it is above 20,000,000 ticks and more than 50,000,000 ticks remain.
// At 549,999,999 of 600,000,000 there are 50,000,001 left, which is just enough.
TEST_F(PagePlaylist, ResumeNeedsAPositionWellInsideTheItem) {
  auto a = Touch("r/a.mp4");
  list_->AddFile(a, false);
  list_->FinishAdding(true);
  struct Case {
    std::int64_t pos, len;
    bool resumes;
  } cases[] = {
      {20'000'000, 600'000'000, false},   // 2 s: not above
      {20'000'001, 600'000'000, true},
      {549'999'999, 600'000'000, true},   // just over 5 s before the end
      {550'000'000, 600'000'000, false},  // exactly 5 s before the end
  };
  for (const auto& c : cases) {
    list_->QueryPlaybackProgress = [&](std::int64_t& p, std::int64_t& d) {
      p = c.pos;
      d = c.len;
      return true;
    };
    list_->StoreItemPlaybackState(-1);
    bool fromList = true;
    // -1 shows whether the value was written at all; 0 could be mistaken for an offered position.
    std::int64_t start = -1;
    std::wstring path;
    list_->ApplyResumePosition(fromList, start, path);
    EXPECT_EQ(start, c.resumes ? c.pos : -1) << c.pos;
    // Without the list's resume flag nothing is offered.
    fromList = false;
    start = -1;
    list_->ApplyResumePosition(fromList, start, path);
    EXPECT_EQ(start, -1);
  }
  EXPECT_EQ(list_->GetCurrentSubtitleDelay(), 0);
  list_->SetCurrentSubtitleDelay(-12'000'000);
  EXPECT_EQ(list_->GetCurrentSubtitleDelay(), -12'000'000);
  list_->Clear();
  EXPECT_EQ(list_->GetCurrentSubtitleDelay(), 0);
  list_->SetCurrentSubtitleDelay(5);  // no item: nothing to set
}

TEST_F(PagePlaylist, PickedFilesAreAddedAndACancelReportsFalse) {
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  auto a = Touch("k/a.mp4"), b = Touch("k/b.mp4"), c = Touch("k/c.mp4");
  Touch("k/b.srt");
  list_->AddFile(c, false);
  list_->FinishAdding(true);

  std::vector<bool> results;
  auto done = [&](bool added) {
    EXPECT_TRUE(ui_.HasThreadAccess());
    results.push_back(added);
  };

  // Picked, replacing the list: picker order, folder subtitles collected.
  picker->QueueAnswer(std::vector<fs::path>{b->Path(), a->Path()});
  list_->PickFilesToAdd(true, done);
  // The scripted answer is already queued, yet done must not run inside the call: callers may rely
  // on PickFilesToAdd returning first.
  EXPECT_TRUE(results.empty()) << "the answer comes through the dispatcher";
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 1; }));
  EXPECT_TRUE(results[0]);
  // b comes before a, so the picker's order is kept and not sorted. c is gone because the first
  // argument asked for a replacement.
  EXPECT_EQ(ListPaths(), (std::vector<std::string>{b->Path().string(), a->Path().string()}));
  EXPECT_EQ(Paths(list_->FindSubtitlesFor(b)), (std::vector<std::string>{(home_ / "k/b.srt").string()}));
  ASSERT_EQ(picker->OpenRequests().size(), 1u);
  const auto req = picker->OpenRequests()[0];
  EXPECT_EQ(req.viewMode, vp::PickerViewMode::List);
  EXPECT_EQ(req.suggestedStartLocation, vp::PickerLocationId::VideosLibrary);
  EXPECT_EQ(req.fileTypeFilter, (std::vector<std::wstring>{L"*"}));

  // Cancelled: false, nothing changes.
  picker->QueueCancel();
  list_->PickFilesToAdd(true, done);
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
  EXPECT_FALSE(results[1]);
  // Replacement was requested here too, so the old list may be cleared only after the picker has
  // returned files.
  EXPECT_EQ(list_->Count(), 2u);

  // Added to the list.
  picker->QueueAnswer(c->Path());
  list_->PickFilesToAdd(false, done);
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 3; }));
  EXPECT_TRUE(results[2]);
  EXPECT_EQ(list_->Count(), 3u);

  // One playlist file alone is loaded, not added: false.
  fs::path file = home_ / "k/one.vmppl";
  ASSERT_EQ(WritePlaylistFile(file, BuildPlaylistText({a->PathW()}, {})), S_OK);
  bool loaded = false;
  list_->PlaylistLoaded = [&](HRESULT, int) { loaded = true; };
  picker->QueueAnswer(file);
  list_->PickFilesToAdd(true, done);
  // Waits for both signals because the picker's answer and the load report are separate callbacks,
  // and either may come first.
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 4 && loaded; }));
  EXPECT_FALSE(results[3]);
  EXPECT_EQ(ListPaths(), (std::vector<std::string>{a->Path().string()}));
}

TEST_F(PagePlaylist, TracesEachChangeOfCountOrCurrentItem) {
  fs::path trace = home_ / "trace.txt";
  ::setenv("VORELPLAYER_TRACE", trace.c_str(), 1);
  vp::ReloadTraceSetting();
  auto a = Touch("t/a.mp4"), b = Touch("t/b.mp4");
  list_->Clear();  // nothing changes: no line
  list_->AddFile(a, false);
  list_->AddFile(b, false);
  list_->FinishAdding(true);
  list_->GetCurrentFile();
  list_->PlayNext(true);
  list_->PlayNext(true);  // the end: no change
  // Item 1 is already current, so this call adds no line. Of all the calls above, only
  // FinishAdding, the first PlayNext and the last Clear change something.
  list_->SetCurrentIndex(1);
  list_->Clear();
  ::unsetenv("VORELPLAYER_TRACE");
  // The setting applies to the whole process, so it is undone before any check; otherwise later
  // tests would keep tracing to a path in a removed folder.
  vp::ReloadTraceSetting();

  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Whatever stands before the first "] " is cut off, and lines from other parts of the program
    // are skipped. The 10 is the length of "playlist: ".
    auto at = line.find("] ");
    if (at != std::string::npos && line.compare(at + 2, 10, "playlist: ") == 0) lines.push_back(line.substr(at + 2));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "playlist: count 2, current 0: " + a->Path().string(),
                       "playlist: count 2, current 1: " + b->Path().string(),
                       "playlist: count 0, current -1: ",
                   }));
}

}  // namespace
