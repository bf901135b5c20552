/*
 * Checks how the library turns its data into text and back: metadata strings, playlist files,
 * saved folders and the auto-saved list, along with list items and the pairing of subtitles with
 * media. Pure text functions run over tables of literal cases, while tests that need files use a
 * fixture with a temporary home folder. The round-trip tests fill a PlaylistContent or
 * SavedFolderList, write it out, read it into a second object and compare. Paths travel as wide
 * strings and become UTF-8 where they meet std::filesystem.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "library/autosave.h"
#include "library/list_metadata.h"
#include "library/lvdata.h"
#include "library/playlist_content.h"
#include "library/playlist_file.h"
#include "library/saved_folders.h"
#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/storage/remote_storage.h"

namespace {

namespace fs = std::filesystem;
using namespace Quenda;

// Points the application's folders at a new directory for each test. The environment variable
// belongs to the whole process and stays set after TearDown, so a test that needs a clean home
// must use this fixture.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-lib-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("VORELPLAYER_HOME", dir_.c_str(), 1);
    // The reload has to follow the change of the variable; the other way round it would still see
    // the home of the test before.
    vp::ReloadAppFolders();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Creates a file (and its folders) under the temp dir; returns its wide path.
  std::wstring Touch(const std::wstring& rel) {
    // rel must not start with a slash: operator/ would then discard dir_ and the file would land
    // outside the temp home.
    fs::path p = dir_ / vp::WideToUtf8(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return vp::Utf8ToWide(p.string());
  }
  std::wstring Dir() const { return vp::Utf8ToWide(dir_.string()); }
  std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path dir_;
};

// ---- metadata codec ----

TEST(ListEntryMetadata, FormatsThreeDecimalFields) {
  EXPECT_EQ(FormatListEntryMetadata({900000000, 1800000000, 0}), L"900000000|1800000000|0");
  EXPECT_EQ(FormatListEntryMetadata({0, 0, -5}), L"0|0|-5");
  // The extremes must survive as text. INT64_MIN has no positive counterpart in 64 bits, so a
  // formatter that negated first would overflow.
  EXPECT_EQ(FormatListEntryMetadata({INT64_MIN, INT64_MAX, 1}),
            L"-9223372036854775808|9223372036854775807|1");
}

// Each part follows wcstoll: leading blanks and a plus sign are accepted, reading stops at the
// first non-digit, no digits give 0 and a value out of range is clamped. Only the number of parts
// can fail: "1|2" and the empty string give no value, while "||" holds three empty parts and gives
// three zeros.
TEST(ListEntryMetadata, ParsesLikeWcstollAndNeedsExactlyThreeParts) {
  struct Case {
    const wchar_t* text;
    bool ok;
    std::int64_t pos, len, delay;
  } cases[] = {
      {L"900000000|1800000000|0", true, 900000000, 1800000000, 0},
      {L" +12|-7|  3xyz", true, 12, -7, 3},
      {L"||", true, 0, 0, 0},
      {L"abc|1|2", true, 0, 1, 2},
      {L"99999999999999999999|-99999999999999999999|0", true, INT64_MAX, INT64_MIN, 0},
      {L"1|2", false, 0, 0, 0},
      {L"1|2|3|4", false, 0, 0, 0},
      {L"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vp::WideToUtf8(c.text));
    auto m = ParseListEntryMetadata(c.text);
    ASSERT_EQ(m.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(m->position, c.pos);
    EXPECT_EQ(m->length, c.len);
    EXPECT_EQ(m->subtitleDelay, c.delay);
  }
}

// A delay is taken only if its magnitude is below 50000000: 49999999 is stored, 50000000 is not.
// The saved flag needs a position above 10000000, which is one second, and a length above the
// position, so 10000001 of 100000000 sets it and 50000000 of 50000000 does not.
TEST_F(TempHome, MetadataAppliedToItemBoundsDelayAndSetsSavedFlag) {
  struct Case {
    const wchar_t* text;
    bool applied;
    std::int64_t delay;
    bool has;
  } cases[] = {
      {L"30000000|100000000|49999999", true, 49999999, true},
      {L"30000000|100000000|-49999999", true, -49999999, true},
      {L"30000000|100000000|50000000", true, 777, true},   // out of bound: delay kept
      {L"30000000|100000000|-50000000", true, 777, true},
      {L"10000000|100000000|0", true, 0, false},           // not above 1 s
      {L"10000001|100000000|0", true, 0, true},
      {L"50000000|50000000|0", true, 0, false},            // length not above position
      {L"90000000|50000000|0", true, 0, false},            // pos > len
      {L"1|2", false, 777, false},
  };
  auto file = vp::MakeRef<LibraryFile>(Touch(L"clip.mp4"));
  for (const auto& c : cases) {
    SCOPED_TRACE(vp::WideToUtf8(c.text));
    LVData::PLItem item(file);
    // No case contains 777, so finding it afterwards proves that the delay was left alone. A
    // preset of 0 could not show that, because 0 is also a valid delay.
    item.subtitleDelay = 777;
    EXPECT_EQ(ApplyListEntryMetadata(item, c.text), c.applied);
    EXPECT_EQ(item.subtitleDelay, c.delay);
    EXPECT_EQ(item.hasSavedPosition, c.has);
    // The position is stored whenever the text parses, even where the flag stays false.
    EXPECT_EQ(item.savedPosition, c.applied ? ParseListEntryMetadata(c.text)->position : 0);
  }
}

// ---- list items ----

TEST_F(TempHome, ItemsRaisePropertyChangedOnEverySet) {
  auto file = vp::MakeRef<LibraryFile>(Touch(L"films/Film.mkv"));
  LVData::PLItem item(file);
  EXPECT_EQ(item.Title(), L"Film.mkv");
  EXPECT_FALSE(item.isCurrent);
  EXPECT_FALSE(item.hasSavedPosition);
  EXPECT_EQ(item.savedPosition + item.savedLength + item.subtitleDelay, 0);
  EXPECT_GT(item.dateCreated, 116444736000000000LL);
  std::vector<std::wstring> names;
  item.PropertyChanged.Add([&](const void* sender, const vp::Ref<LVData::PropertyChangedEventArgs>& a) {
    EXPECT_EQ(sender, &item);
    names.push_back(a->PropertyName);
  });
  item.Title(L"x");
  // Setting an equal title still raises the event, so a handler must not take the event as proof
  // of a changed value.
  item.Title(L"x");
  item.SetImagePath(L"img/a.png");
  EXPECT_EQ((std::vector<std::wstring>{L"Title", L"Title", L"Image"}), names);
  ASSERT_TRUE(item.Image());
  EXPECT_EQ(item.Image()->UriSource, L"ms-appx:///img/a.png");

  // An item may exist without a file. Its title stays empty until a storage item is set, which
  // then supplies the file name.
  LVData::Item none(nullptr);
  EXPECT_TRUE(none.Title().empty());
  none.SetStorageItem(nullptr);
  EXPECT_FALSE(none.storageItem);
  none.SetStorageItem(file);
  EXPECT_EQ(none.Title(), L"Film.mkv");
  EXPECT_THROW(LVData::PLItem(vp::MakeRef<LibraryFile>(L"")), vp::PlatformError);
}

// ---- pairing and the add path ----

TEST(SubtitlePairing, PrefixRuleTable) {
  // The media path is cut after the last dot of its file name, or gets a dot appended if the name
  // has none; the subtitle path must start with that prefix and be longer. "/Movies/Film.mkv"
  // gives "/Movies/Film.", which fits Film.en.srt but not Film2.srt. The dot counts only after the
  // last slash; otherwise "/my.dir/clip" would shrink to "/my." and pair with other.srt in that
  // folder.
  struct Case {
    const wchar_t* sub;
    const wchar_t* media;
    bool pairs;
  } cases[] = {
      {L"/Movies/Film.en.srt", L"/Movies/Film.mkv", true},
      {L"/Movies/Film.srt", L"/Movies/Film.mkv", true},
      {L"/Movies/film.srt", L"/Movies/Film.mkv", false},   // case-sensitive
      {L"/Movies/Film2.srt", L"/Movies/Film.mkv", false},
      {L"/Movies/Film.", L"/Movies/Film.mkv", false},      // not longer than the prefix
      {L"/v/clip.srt", L"/v/clip", true},                  // no dot: "/v/clip."
      {L"abcd.srt", L"abcd.e", true},                      // prefix "abcd." is 5 units
      {L"abc.srt", L"abc.d", false},                       // prefix "abc." is 4 units
      {L"ab.srt", L"ab.c", false},                         // prefix "ab." below 5 units
      {L"abc.srt", L"abc", false},                         // media path below 4 units
      {L"abcd.srt", L"abcd", true},                        // prefix "abcd." is 5 units
      {L"/my.dir/clip2.srt", L"/my.dir/clip", false},      // dotted folder, name without dot
      {L"/my.dir/clip.srt", L"/my.dir/clip", true},
      {L"/my.dir/other.srt", L"/my.dir/clip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vp::WideToUtf8(c.sub) + " ~ " + vp::WideToUtf8(c.media));
    EXPECT_EQ(IsCompanionPath(c.sub, c.media), c.pairs);
  }
}

TEST(SubtitlePairing, FileTypes) {
  // Types are compared whole, with their dot and without regard to letter case, so both "srt" and
  // ".srt2" are refused.
  for (const wchar_t* t : {L".ass", L".SSA", L".srt", L".smi", L".scc", L".stl", L".xml", L".lrc", L".sub", L".IDX"})
    EXPECT_TRUE(IsSubtitleFileType(t)) << vp::WideToUtf8(t);
  for (const wchar_t* t : {L".srt2", L".s", L"", L"srt", L".mkv"}) EXPECT_FALSE(IsSubtitleFileType(t));
  // The folder search takes fewer types than the general check: .idx passes above but not here.
  EXPECT_FALSE(IsFolderSubtitleFileType(L".idx"));
  EXPECT_TRUE(IsFolderSubtitleFileType(L".Srt"));
  EXPECT_TRUE(IsPlaylistFileType(L".VMPPL"));
  EXPECT_FALSE(IsPlaylistFileType(L".txt"));
  EXPECT_EQ(LibraryFile(L"/x/x.vmppl.txt").FileType(), L".txt");
}

TEST_F(TempHome, AddFileListsOnceAndFilesSubtitlesApart) {
  PlaylistContent c;
  int selected = 0;
  c.selectContainer = [&](const vp::Ref<LVData::PLItem>&) { ++selected; };
  auto film = vp::MakeRef<LibraryFile>(Touch(L"v/Film.mkv"));
  auto sub = vp::MakeRef<LibraryFile>(Touch(L"v/Film.SRT"));
  c.AddFile(film);
  ASSERT_EQ(c.Items()->Size(), 1u);
  auto first = c.lastAddedItem;
  c.Items()->GetAt(0)->container = vp::MakeRef<int>(1);
  // Duplicates are recognised by path and not by object. The list stays as it is, and
  // lastAddedItem points at the item already there.
  c.AddFile(vp::MakeRef<LibraryFile>(film->Path()));  // same path, other object
  EXPECT_EQ(c.Items()->Size(), 1u);
  EXPECT_EQ(c.lastAddedItem, first);
  EXPECT_EQ(selected, 1);
  c.AddFile(sub);
  c.AddFile(sub);
  EXPECT_EQ(c.Items()->Size(), 1u);
  EXPECT_EQ(c.subtitleFiles.size(), 1u);
  // A subtitle creates no list item, so lastAddedItem is empty after one is added.
  EXPECT_FALSE(c.lastAddedItem);
  EXPECT_TRUE(c.TryAddSubtitleFile(vp::MakeRef<LibraryFile>(L"/o/a.Ass")));
  EXPECT_FALSE(c.TryAddSubtitleFile(vp::MakeRef<LibraryFile>(L"/o/a.srt2")));
  EXPECT_EQ(c.FindSubtitlesFor(film).size(), 1u);
  // Only the film waits for a folder search; its duplicate and the subtitles add nothing to the
  // pending files.
  EXPECT_EQ(c.pendingFiles.size(), 1u);
}

TEST_F(TempHome, FolderSubtitlesPairWithPendingFilesOnce) {
  PlaylistContent c;
  auto mkv = vp::MakeRef<LibraryFile>(Touch(L"v/Film.mkv"));
  auto mp4 = vp::MakeRef<LibraryFile>(Touch(L"v/Film.mp4"));
  Touch(L"v/Film.srt");
  Touch(L"v/Film.en.ass");
  Touch(L"v/Film.idx");
  Touch(L"v/film.srt");
  Touch(L"v/Other.srt");
  c.AddFile(mkv);
  c.AddFile(mp4);
  // Both media files share the prefix "Film." and find the same two subtitles, yet each subtitle
  // is stored once. Film.idx is skipped for its type, film.srt for its letter case and Other.srt
  // for its name. Once the folder has been read, nothing is left pending.
  c.CollectFolderSubtitles();
  EXPECT_TRUE(c.pendingFiles.empty());
  std::vector<std::wstring> names;
  for (auto& s : c.subtitleFiles) names.push_back(s->Name());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Film.en.ass", L"Film.srt"}));
  EXPECT_EQ(c.FindSubtitlesFor(mp4).size(), 2u);

  PlaylistContent gone;
  gone.AddFile(vp::MakeRef<LibraryFile>(L"/no/such/folder/a.mkv"));
  gone.CollectFolderSubtitles();
  EXPECT_EQ(gone.pendingFiles.size(), 1u);  // kept for a later collection
}

// ---- playlist files ----

TEST(PlaylistText, WriterOrderAndLimits) {
  // Media lines come first, then the subtitles in their own order. A subtitle is written once, and
  // only if it pairs with a media path that is written too: "/v/bb" has exactly 5 units and
  // passes, so "/v/bb.en.srt" follows, while "/z/none.srt" has no partner.
  std::wstring text = BuildPlaylistText({L"/v/a.mkv", L"/v/bb", L"/v/c", L"/x", L""},
                                        {L"/v/a.srt", L"/z/none.srt", L"/v/bb.en.srt", L"/v/a.srt", L"/v/c.srt"});
  // "/v/c" has fewer than 5 units, so it and its subtitle are left out.
  EXPECT_EQ(text, L"/v/a.mkv\n/v/bb\n/v/a.srt\n/v/bb.en.srt\n");
  EXPECT_EQ(BuildPlaylistText({}, {}), L"");
}

TEST(PlaylistText, ReaderLines) {
  // A line ends at LF, and one CR before it is removed, so "/a\r\r\n" keeps a CR. Empty lines stay
  // as empty entries. A final LF starts no further line, and text after the last LF is still read.
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> entries;
  } cases[] = {
      {L"/a\n/b\n", {L"/a", L"/b"}},
      {L"/a\r\n/b\r\n", {L"/a", L"/b"}},
      {L"/a\n/b", {L"/a", L"/b"}},
      {L"/a\n\n/b\n", {L"/a", L"", L"/b"}},
      {L"/a\r\r\n", {L"/a\r"}},
      {L"", {}},
      {L"\n", {L""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitPlaylistText(c.text), c.entries);
}

TEST_F(TempHome, PlaylistFileRoundTripWithLongAndNonAsciiPaths) {
  std::wstring longName = std::wstring(200, L'n') + L"/" + std::wstring(100, L'm') + L".mkv";
  std::vector<std::wstring> media = {Touch(L"v/\u65e5\u672c \u00e9t\u00e9.mp4"), Touch(L"v/" + longName),
                                     Touch(L"v/Film.mkv")};
  std::wstring sub = Touch(L"v/Film.srt");
  PlaylistContent c;
  for (auto& m : media) c.AddFile(vp::MakeRef<LibraryFile>(m));
  c.AddFile(vp::MakeRef<LibraryFile>(sub));
  // This subtitle pairs with no media and must be missing from the written text: three media files
  // and Film.srt make the 4 entries read below.
  c.AddSubtitleFile(vp::MakeRef<LibraryFile>(Touch(L"w/lonely.srt")));
  fs::path file = dir_ / "list.vmppl";
  ASSERT_EQ(WritePlaylistFile(file, BuildPlaylistText(c)), S_OK);
  EXPECT_EQ(ReadBytes(file).substr(0, 1), "/");  // no byte-order mark

  std::vector<std::wstring> entries;
  ASSERT_EQ(ReadPlaylistFile(file, entries), S_OK);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1], media[1]);  // not cut at 259 units
  PlaylistContent back;
  EXPECT_EQ(FillFromPlaylist(back, OpenPlaylistEntries(entries)), 0);
  ASSERT_EQ(back.Items()->Size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back.Items()->GetAt(i)->file->Path(), media[i]);
  ASSERT_EQ(back.subtitleFiles.size(), 1u);
  EXPECT_EQ(back.subtitleFiles[0]->Path(), sub);

  // The same list with CR LF line ends and a byte-order mark loads the same.
  std::string crlf = "\xEF\xBB\xBF";
  for (auto& e : entries) crlf += vp::WideToUtf8(e) + "\r\n";
  std::ofstream(dir_ / "crlf.vmppl", std::ios::binary) << crlf;
  std::vector<std::wstring> again;
  ASSERT_EQ(ReadPlaylistFile(dir_ / "crlf.vmppl", again), S_OK);
  EXPECT_EQ(again, entries);
}

TEST_F(TempHome, BadPlaylistLinesFailAndAFailedReadChangesNothing) {
  std::wstring good = Touch(L"v/a.mp4");
  fs::create_directories(dir_ / "v" / "folder.mp4");
  // Of these five lines only the first can be opened. The others are an overlong name, a path with
  // an embedded NUL, a folder named like a video and an empty line. The explicit length 15 keeps
  // the text after the NUL, which the constructor from a plain literal would cut off.
  std::string text = vp::WideToUtf8(good) + "\n" + std::string(100000, 'z') + "\n" +
                     std::string("/v/with\0nul.mp4", 15) + "\n" + vp::WideToUtf8(Dir()) + "/v/folder.mp4\n\n";
  std::ofstream(dir_ / "bad.vmppl", std::ios::binary) << text;
  std::vector<std::wstring> entries;
  ASSERT_EQ(ReadPlaylistFile(dir_ / "bad.vmppl", entries), S_OK);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1].size(), 100000u);
  int progressCalls = 0;
  // Progress is reported once per entry, failed ones included, with done counting from 1 to the
  // total.
  auto opened = OpenPlaylistEntries(entries, [&](int done, int total) {
    ++progressCalls;
    EXPECT_EQ(total, 5);
    EXPECT_EQ(done, progressCalls);
  });
  PlaylistContent c;
  EXPECT_EQ(FillFromPlaylist(c, opened), 4);  // only the regular file opens
  ASSERT_EQ(c.Items()->Size(), 1u);

  // A failed read must leave the output vector as it was, whether the file is missing or the path
  // is a folder.
  std::vector<std::wstring> kept = {L"keep"};
  EXPECT_TRUE(FAILED(ReadPlaylistFile(dir_ / "missing.vmppl", kept)));
  EXPECT_TRUE(FAILED(ReadPlaylistFile(dir_ / "v", kept)));
  EXPECT_EQ(kept, std::vector<std::wstring>{L"keep"});
}

// ---- saved folders ----

TEST_F(TempHome, SavedFoldersRoundTripAndKeepUnopenedLinks) {
  std::wstring a = Dir() + L"/\u00e9t\u00e9";
  std::wstring longDir = Dir() + L"/" + std::wstring(200, L'd') + L"/" + std::wstring(100, L'e');
  fs::create_directories(vp::WideToUtf8(a));
  fs::create_directories(vp::WideToUtf8(longDir));
  SavedFolderList list;
  EXPECT_EQ(list.Load(), S_FALSE);  // first use: no file yet
  ASSERT_EQ(list.Add(a), S_OK);
  ASSERT_EQ(list.Add(L"/mnt/not-mounted"), S_OK);
  ASSERT_EQ(list.Add(longDir), S_OK);
  ASSERT_EQ(list.Add(a), S_OK);  // the same folder twice
  EXPECT_EQ(list.File(), vp::GetAppFolders().local / "SavedFolders");
  // The file is up to date after the adds without a separate save. It holds one UTF-8 path per
  // line in the order of adding, doubles and folders that cannot be opened included.
  EXPECT_EQ(ReadBytes(list.File()), vp::WideToUtf8(a + L"\n/mnt/not-mounted\n" + longDir + L"\n" + a + L"\n"));

  SavedFolderList back;
  ASSERT_EQ(back.Load(), S_OK);
  EXPECT_EQ(back.Entries().size(), 4u);
  auto shown = back.List();
  // List leaves out folders that do not open, so its positions differ from those in Entries. The
  // entry field carries the original index: with "/mnt/not-mounted" at 1 skipped, shown[1] is
  // entry 2. RemoveAt needs that index; passing the shown position 2 below would delete longDir
  // instead of the twin at 3.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].folder->Path(), longDir);
  EXPECT_EQ(shown[1].entry, 2u);
  // Removing one of the twins keeps the other and the unopened link.
  ASSERT_EQ(back.RemoveAt(shown[2].entry), S_OK);
  SavedFolderList third;
  ASSERT_EQ(third.Load(), S_OK);
  EXPECT_EQ(third.Entries(), (std::vector<std::wstring>{a, L"/mnt/not-mounted", longDir}));
  while (!third.Entries().empty()) ASSERT_EQ(third.RemoveAt(0), S_OK);
  EXPECT_EQ(ReadBytes(third.File()), "");
}

TEST_F(TempHome, SavedFoldersReadCrLfAndRefuseToOverwriteAnUnreadableFile) {
  // Unlike the playlist reader, this one drops empty lines.
  EXPECT_EQ(SplitSavedFoldersText(L"/a\r\n/b\r\n\r\n/c"), (std::vector<std::wstring>{L"/a", L"/b", L"/c"}));
  fs::create_directories(dir_ / "local-dir");
  SavedFolderList list(dir_ / "local-dir");  // a folder where the file should be
  EXPECT_TRUE(FAILED(list.Load()));
  // After a failed Load, Add has to fail as well, since writing would replace contents that were
  // never read.
  EXPECT_TRUE(FAILED(list.Add(L"/x")));
  EXPECT_TRUE(fs::is_directory(dir_ / "local-dir"));
}

// ---- auto-saved list ----

TEST_F(TempHome, AutoSaveAndRestoreKeepOrderMetadataAndPairedSubtitles) {
  PlaylistContent c;
  std::vector<std::wstring> media = {Touch(L"v/one.mp4"), Touch(L"v/two.mkv"), Touch(L"v/three.avi")};
  for (auto& m : media) c.AddFile(vp::MakeRef<LibraryFile>(m));
  c.AddFile(vp::MakeRef<LibraryFile>(Touch(L"v/two.srt")));
  c.AddFile(vp::MakeRef<LibraryFile>(Touch(L"v/stray.srt")));
  auto& two = c.Items()->GetAt(1);
  two->savedPosition = 30000000;
  two->savedLength = 100000000;
  two->subtitleDelay = -20000000;

  auto fal = vp::FutureAccessList();
  auto r = AutoSaveList(fal, c);
  ASSERT_EQ(r.hr, S_OK);
  // Three media files and the paired two.srt are saved; stray.srt has no partner and is left out.
  EXPECT_EQ(r.saved, 4u);
  auto view = fal.Entries();
  ASSERT_EQ(view.size(), 4u);
  EXPECT_EQ(view[0].Metadata, L"");  // the subtitle, added last
  // Entries come newest first, here two.srt, three.avi, two.mkv, one.mp4, which puts two.mkv at
  // index 2.
  EXPECT_EQ(view[2].Metadata, L"30000000|100000000|-20000000");

  fs::remove(vp::WideToUtf8(media[0]));  // gone between runs
  std::vector<double> progress;
  auto entries = ReadAutoSavedEntries(fal, [&](double p) { progress.push_back(p); });
  // Each value is the share done before an entry is handled, 0/4 to 3/4, so 1.0 is not reported.
  // The file just removed still counts as an entry.
  EXPECT_EQ(progress, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
  PlaylistContent back;
  back.AddFile(vp::MakeRef<LibraryFile>(Touch(L"v/added-meanwhile.mp4")));
  // Restoring replaces the list, so the file added meanwhile disappears. Index 0 now means
  // two.mkv, because one.mp4 no longer opens, and that item's saved position becomes the start
  // position.
  auto o = ApplyRestoredEntries(back, entries, 0, true);
  ASSERT_EQ(back.Items()->Size(), 2u);
  EXPECT_EQ(back.Items()->GetAt(0)->file->Path(), media[1]);
  EXPECT_TRUE(back.Items()->GetAt(0)->hasSavedPosition);
  EXPECT_EQ(back.Items()->GetAt(0)->subtitleDelay, -20000000);
  EXPECT_EQ(back.subtitleFiles.size(), 1u);
  EXPECT_EQ(o.currentIndex, 0);
  EXPECT_EQ(o.startPosition, 30000000);
  EXPECT_EQ(o.startPositionPath, media[1]);
  EXPECT_EQ(ApplyRestoredEntries(back, entries, 5, false).currentIndex, -1);

  // The flag is already set when the reading starts, so no entry is returned.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(ReadAutoSavedEntries(fal, {}, &cancel).empty());
}

TEST_F(TempHome, AutoSavedMediaServerEntryIsDroppedAtRestore) {
  // A media server's file is known by its URL only while this run lasts: the
  // restore leaves it out as it does a file that no longer opens.
  const std::string remote = "dlna:/uuid:server/7/clip.mp4";
  // The registration stays in force until Clear below, so the entry is left out even while its URL
  // is still known.
  vp::RemoteStorage::Register({remote, false, "http://10.231.0.1:8200/media/1.mp4", "video/mp4", 1000, 0, "", {}});
  PlaylistContent c;
  const std::wstring local = Touch(L"v/local.mp4");
  c.AddFile(vp::MakeRef<LibraryFile>(vp::Utf8ToWide(remote)));
  c.AddFile(vp::MakeRef<LibraryFile>(local));
  auto fal = vp::FutureAccessList();
  ASSERT_EQ(AutoSaveList(fal, c).hr, S_OK);
  PlaylistContent back;
  ApplyRestoredEntries(back, ReadAutoSavedEntries(fal, {}), 0, true);
  ASSERT_EQ(back.Items()->Size(), 1u);
  EXPECT_EQ(back.Items()->GetAt(0)->file->Path(), local);
  vp::RemoteStorage::Clear();
}

TEST_F(TempHome, AutoSaveOverflowDropsTheSurplusWithoutFailing) {
  vp::StorageItemAccessList fal(vp::StorageItemAccessList::Kind::FutureAccess, dir_ / "fal.json");
  PlaylistContent c;
  // Neither adding these files nor saving the list needs them to exist on disk.
  for (int i = 0; i < 1000; ++i) c.AddFile(vp::MakeRef<LibraryFile>(L"/v/f" + std::to_wstring(i) + L".mp4"));
  c.AddSubtitleFile(vp::MakeRef<LibraryFile>(L"/v/f1.srt"));
  c.AddFile(vp::MakeRef<LibraryFile>(L"/v/last.mp4"));
  auto r = AutoSaveList(fal, c);
  EXPECT_EQ(r.hr, S_OK);
  // 1001 media files and one paired subtitle make 1002 entries for 1000 places. The surplus is
  // refused and does not push out earlier entries, so f0, the first one added, is still at the old
  // end.
  EXPECT_EQ(r.saved, 1000u);
  EXPECT_EQ(r.dropped, 2u);
  auto view = fal.Entries();
  ASSERT_EQ(view.size(), 1000u);
  EXPECT_EQ(view.back().Path, L"/v/f0.mp4");

  auto mru = vp::MostRecentlyUsedList();
  LVData::PLItem item(vp::MakeRef<LibraryFile>(L"/v/x.mp4"));
  item.savedPosition = 5;
  ASSERT_EQ(AddToRecentList(mru, item), S_OK);
  // The position is written as it stands. The one-second limit matters only when the text is
  // applied to an item.
  EXPECT_EQ(mru.Entries().at(0).Metadata, L"5|0|0");
  ASSERT_EQ(ClearSavedLists(fal, mru), S_OK);
  EXPECT_TRUE(fal.Entries().empty());
  EXPECT_TRUE(mru.Entries().empty());
}

}  // namespace
