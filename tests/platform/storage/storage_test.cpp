/*
 * Runs the local side of the storage layer against real files: creating files and folders, whole
 * reads and atomic writes, strict text decoding, the settings store, path classification, removal
 * of left temporaries and the scripted picker. Tests on the fixture work in a temporary folder of
 * their own, with the app folders pointed at a hidden folder inside it. File contents are mostly
 * set up and read back with plain streams, so the storage code does not vouch for itself. Failures
 * come either as a returned HRESULT or as a PlatformError thrown from Get(), and CodeOf turns the
 * second into the first so both compare alike.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/appfolders.h"
#include "platform/core/hresult.h"
#include "platform/core/text.h"
#include "platform/storage/file_kind.h"
#include "platform/storage/storage.h"

namespace fs = std::filesystem;
using namespace vp;

namespace {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vp-storage-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The app folders live apart from the files the tests count.
    setenv("VORELPLAYER_HOME", (dir_ / ".home").c_str(), 1);
    // Must follow setenv: the settings test expects its file under the local folder that this
    // reload works out from the variable.
    ReloadAppFolders();
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file that cannot be opened also reads as "", so an expected empty result does not prove that
  // the file exists.
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces what the file held. The temporary stream closes at the end of the statement, so the
  // bytes can be read back on the next line.
  static void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  fs::path dir_;
};

// S_OK means that nothing was thrown. An exception of another type is not caught here and fails
// the test.
HRESULT CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PlatformError& e) {
    return e.Code();
  }
  return S_OK;
}

}  // namespace

TEST_F(StorageTest, CreateFileCollisionOptions) {
  StorageFolder folder(dir_);
  // The same name is asked for three times: the first call gets it as it stands, the next ones get
  // (2) and (3) placed before the extension.
  auto a = folder.CreateFileAsync(L"Snapshot.png", CreationCollisionOption::GenerateUniqueName).Get();
  auto b = folder.CreateFileAsync(L"Snapshot.png", CreationCollisionOption::GenerateUniqueName).Get();
  auto c = folder.CreateFileAsync(L"Snapshot.png", CreationCollisionOption::GenerateUniqueName).Get();
  EXPECT_EQ(a->Name(), L"Snapshot.png");
  EXPECT_EQ(b->Name(), L"Snapshot (2).png");
  EXPECT_EQ(c->Name(), L"Snapshot (3).png");
  EXPECT_EQ(c->DisplayName(), L"Snapshot (3)");
  EXPECT_EQ(c->FileType(), L".png");

  // The old bytes make the two options tell apart: ReplaceExisting must leave the file empty,
  // OpenIfExists must leave "kept" in it. Without an option an existing name is an error.
  Put(a->Path(), "old");
  auto r = folder.CreateFileAsync(L"Snapshot.png", CreationCollisionOption::ReplaceExisting).Get();
  EXPECT_EQ(Slurp(r->Path()), "");
  Put(a->Path(), "kept");
  folder.CreateFileAsync(L"Snapshot.png", CreationCollisionOption::OpenIfExists).Get();
  EXPECT_EQ(Slurp(a->Path()), "kept");
  EXPECT_EQ(CodeOf([&] { folder.CreateFileAsync(L"Snapshot.png").Get(); }), HR_FILE_EXISTS);

  auto f1 = folder.CreateFolderAsync(L"Shots.v2", CreationCollisionOption::GenerateUniqueName).Get();
  auto f2 = folder.CreateFolderAsync(L"Shots.v2", CreationCollisionOption::GenerateUniqueName).Get();
  EXPECT_EQ(f2->Name(), L"Shots.v2 (2)");  // a folder's dot is no extension
  EXPECT_EQ(folder.GetFoldersAsync().Get().size(), 3u);  // with the app folders' home
  // Still the three snapshots: replacing, opening and the refused call added no file.
  EXPECT_EQ(folder.GetFilesAsync().Get().size(), 3u);
}

TEST_F(StorageTest, NamesStayInsideTheFolder) {
  StorageFolder folder(dir_ / "inner");
  fs::create_directory(folder.Path());
  // The backslash is refused too, though Linux allows it in a file name. ReplaceExisting rules out
  // a name collision as the cause of the error.
  for (const wchar_t* bad : {L"", L".", L"..", L"../x.txt", L"a/b", L"a\\b", L"/etc/passwd"}) {
    EXPECT_EQ(CodeOf([&] { folder.CreateFileAsync(bad, CreationCollisionOption::ReplaceExisting).Get(); }),
              E_INVALIDARG)
        << WideToUtf8(bad);
    EXPECT_EQ(CodeOf([&] { folder.GetFileAsync(bad).Get(); }), E_INVALIDARG);
  }
  // "../x.txt" taken from "inner" would have landed here, one level up.
  EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
  // A well-formed name that is absent gives a different code from a name that is not allowed.
  EXPECT_EQ(CodeOf([&] { folder.GetFileAsync(L"missing.txt").Get(); }), HR_FILE_NOT_FOUND);
  EXPECT_EQ(CodeOf([&] { StorageFile::GetFileFromPathAsync(dir_ / "none").Get(); }), HR_FILE_NOT_FOUND);
}

TEST_F(StorageTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  fs::path p = dir_ / "store.jss";
  Put(p, "old content");
  ASSERT_EQ(WriteFileAtomic(p, "new"), S_OK);
  EXPECT_EQ(Slurp(p), "new");
  // Counts every entry but the app folders' home, so a temporary left beside the store would make
  // it 2.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_))
    if (e.path().filename() != ".home") ++files;
  EXPECT_EQ(files, 1);
  // A folder that does not exist fails and creates nothing.
  EXPECT_TRUE(FAILED(WriteFileAtomic(dir_ / "nofolder" / "x", "y")));
  EXPECT_FALSE(fs::exists(dir_ / "nofolder"));
}

TEST_F(StorageTest, WholeReadsUse64BitSizes) {
  // A sparse file of 4 GiB + 5 bytes: its size is not cut to 32 bits, and a
  // whole read above the limit fails cleanly instead of returning 5 bytes.
  fs::path p = dir_ / "big.bin";
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so the file takes next to no disk space.
  ASSERT_EQ(::ftruncate(fd, (std::int64_t(1) << 32) + 5), 0);
  ::close(fd);
  std::uint64_t size = 0;
  ASSERT_EQ(GetFileSize(p, size), S_OK);
  EXPECT_EQ(size, (std::uint64_t(1) << 32) + 5);
  EXPECT_EQ(StorageFile(p).GetBasicPropertiesAsync().Get().size, size);
  // Starts non-empty so that the check below shows a failed read clearing the output. The limit
  // passed is 1 GiB, well under the file's size.
  std::string out = "x";
  EXPECT_EQ(ReadFileBytes(p, out, std::uint64_t(1) << 30), E_OUTOFMEMORY);
  EXPECT_TRUE(out.empty());

  // The length is given because a plain literal would stop at the NUL and lose the "b".
  Put(dir_ / "small", std::string("a\0b", 3));
  ASSERT_EQ(ReadFileBytes(dir_ / "small", out), S_OK);
  EXPECT_EQ(out, std::string("a\0b", 3));
  EXPECT_EQ(ReadFileBytes(dir_ / "none", out), HR_FILE_NOT_FOUND);
}

TEST(StorageText, DecodeTable) {
  // Inputs with NUL bytes carry their length. The byte order mark picks the encoding and is not
  // part of the text. The big-endian case joins a surrogate pair: D83D gives 3D shifted left by
  // 10, F400; DE00 adds 200; plus 10000 makes 1F600.
  struct Case {
    std::string bytes;
    bool ok;
    std::wstring text;
  } cases[] = {
      {"plain", true, L"plain"},
      {"\xEF\xBB\xBFh\xC3\xA9", true, L"h\u00E9"},
      {std::string("\xFF\xFEh\0\xE9\0", 6), true, L"h\u00E9"},
      {std::string("\xFE\xFF\0h\xD8\x3D\xDE\x00", 8), true, L"h\U0001F600"},
      {"caf\xE9", false, L""},         // a CP1252 byte is not UTF-8
      {"\xC0\xAF", false, L""},        // overlong
      {"\xED\xA0\x80", false, L""},    // encoded surrogate
      {std::string("\xFF\xFE\x00\xD8", 4), false, L""},  // lone high surrogate
      {"", true, L""},
  };
  for (const auto& c : cases) {
    std::wstring out;
    EXPECT_EQ(DecodeTextStrict(c.bytes, out), c.ok) << c.bytes;
    // On failure only the return value is checked, not what is left in the output.
    if (c.ok) {
      EXPECT_EQ(out, c.text);
    }
  }
}

TEST_F(StorageTest, TextReadRejectsInvalidBytesAndWritesUtf8) {
  StorageFile f(dir_ / "t.txt");
  f.WriteTextAsync(L"\u00E9t\u00E9").Get();
  // The exact bytes show that no byte order mark is written in front.
  EXPECT_EQ(Slurp(f.Path()), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(f.ReadTextAsync().Get(), L"\u00E9t\u00E9");
  // The same word in a single-byte encoding: it must be refused, not read with replacement
  // characters.
  Put(f.Path(), "\xE9t\xE9");
  EXPECT_EQ(CodeOf([&] { f.ReadTextAsync().Get(); }), HR_NO_UNICODE_TRANSLATION);
}

TEST_F(StorageTest, LocalSettingsKeepTypesAndPersist) {
  auto& s = ApplicationData::Current().LocalSettingsContainer();
  EXPECT_EQ(s.File(), GetAppFolders().local / "LocalSettings.json");
  EXPECT_FALSE(s.HasKey(L"volValue"));
  s.Insert(L"volValue", std::int32_t(80));
  // Too large for 32 bits, so a store that narrowed it would show. Likewise 0.1 has no exact
  // binary form and is compared with ==, so its saved text must read back to the very same double.
  s.Insert(L"lastPlayPos", std::int64_t(123456789012345));
  s.Insert(L"ratio", 0.1);
  s.Insert(L"miscLightMode", true);
  s.Insert(L"scovText", std::wstring(L"h\u00E9llo"));
  // A key of another type is replaced with its new type.
  s.Insert(L"volValue", std::wstring(L"eighty"));

  LocalSettings fresh(s.File());  // as the next run sees it
  EXPECT_EQ(std::get<std::wstring>(*fresh.Lookup(L"volValue")), L"eighty");
  EXPECT_EQ(std::get<std::int64_t>(*fresh.Lookup(L"lastPlayPos")), 123456789012345);
  EXPECT_EQ(std::get<double>(*fresh.Lookup(L"ratio")), 0.1);
  EXPECT_EQ(std::get<bool>(*fresh.Lookup(L"miscLightMode")), true);
  EXPECT_EQ(std::get<std::wstring>(*fresh.Lookup(L"scovText")), L"h\u00E9llo");
  // Remove tells whether the key was there, hence true and then false.
  EXPECT_TRUE(fresh.Remove(L"ratio"));
  EXPECT_FALSE(fresh.Remove(L"ratio"));
  // A second container of the same file sees the other's change, and writes
  // merge instead of overwriting each other.
  EXPECT_FALSE(s.HasKey(L"ratio"));
  // Each container writes a key the other has not written itself. If the second insert saved only
  // what its own container last held, "a" would be lost from the file.
  s.Insert(L"a", std::int32_t(1));
  fresh.Insert(L"b", std::int32_t(2));
  EXPECT_TRUE(s.HasKey(L"b"));
  EXPECT_TRUE(fresh.HasKey(L"a"));
}

TEST_F(StorageTest, LocalSettingsCorruptFileIsKeptAndWriteFailureThrows) {
  fs::path file = dir_ / "ls.json";
  // JSON cut off in the middle of a value. The store then acts as if empty, and the bytes are kept
  // under the added ".bad" name.
  Put(file, "{\"x\": {\"type\":\"Int32\",\"value\":");
  LocalSettings s(file);
  EXPECT_FALSE(s.HasKey(L"x"));
  EXPECT_EQ(Slurp(file.string() + ".bad"), "{\"x\": {\"type\":\"Int32\",\"value\":");

  fs::create_directories(dir_ / "ro");
  ::chmod((dir_ / "ro").c_str(), 0500);
  LocalSettings ro(dir_ / "ro" / "ls.json");
  // Root may write despite the folder's mode, so the failure can only be expected for other users.
  // A value that could not be saved must not stay visible in memory either.
  if (::geteuid() != 0) {
    EXPECT_NE(CodeOf([&] { ro.Insert(L"k", std::int32_t(1)); }), S_OK);
    EXPECT_FALSE(ro.HasKey(L"k"));
  }
  ::chmod((dir_ / "ro").c_str(), 0700);
}

TEST_F(StorageTest, LocalSettingsReadThroughAByteOrderMark) {
  fs::path file = dir_ / "ls.json";
  Put(file, "\xEF\xBB\xBF{\"x\":{\"type\":\"Int32\",\"value\":7}}\n");
  LocalSettings s(file);
  ASSERT_TRUE(s.HasKey(L"x"));
  EXPECT_EQ(std::get<std::int32_t>(*s.Lookup(L"x")), 7);
  // No ".bad" copy means the mark was not taken for damage.
  EXPECT_FALSE(fs::exists(file.string() + ".bad"));
}

// What the open road is given: only a regular file with data counts as a file;
// the rest is told in words, and nothing is opened to find out (a pipe would
// block the caller).
TEST_F(StorageTest, ClassifyPathTellsFilesFromWhatCannotBeOpened) {
  Put(dir_ / "clip.mp4", "data");
  Put(dir_ / "empty.mp4", "");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);
  // Links are judged by their target: this one counts as a regular file, the next one as a device.
  fs::create_symlink(dir_ / "clip.mp4", dir_ / "link.mp4");
  fs::create_symlink("/dev/zero", dir_ / "zero.mp4");
  struct Case {
    fs::path path;
    FileKind kind;
    const char* words;
  };
  // An empty file on disk is still Regular, while the /proc entries are Special. A path that goes
  // on below a file, "clip.mp4/x", counts as missing.
  const Case cases[] = {
      {dir_ / "clip.mp4", FileKind::Regular, ""},
      {dir_ / "empty.mp4", FileKind::Regular, ""},
      {dir_ / "link.mp4", FileKind::Regular, ""},
      {dir_, FileKind::Folder, ""},
      {dir_ / "missing.mp4", FileKind::Missing, "it does not exist"},
      {dir_ / "clip.mp4" / "x", FileKind::Missing, "it does not exist"},
      {dir_ / "pipe.mp4", FileKind::Pipe, "it is a pipe (FIFO), not a file"},
      {dir_ / "zero.mp4", FileKind::Device, "it is a device, not a file"},
      {"/dev/null", FileKind::Device, "it is a device, not a file"},
      {"/proc/self/mem", FileKind::Special, "it is a special file of the system, not a media file"},
      {"/proc/self/status", FileKind::Special, "it is a special file of the system, not a media file"},
      {"/sys/kernel/mm/transparent_hugepage/enabled", FileKind::Special,
       "it is a special file of the system, not a media file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (!fs::exists(c.path) && c.kind != FileKind::Missing) continue;  // not on this system
    std::string why;
    EXPECT_EQ(ClassifyPath(c.path, &why), c.kind);
    if (*c.words) {
      EXPECT_EQ(why, c.words);
    }
  }
}

TEST_F(StorageTest, LeftTemporariesOfEarlierRunsAreRemovedAndNothingElse) {
  const char* left[] = {".lcglobal.jss.tmp.Ab3dE9", ".FutureAccessList.json.4242.7.tmp",
                        "DlStyleTemp.wxtsp.dl12345.part", "DlStyle.eqvdat.new", "DlStyle.eqvdat.part"};
  // Near misses of the removable names. For example ".x.tmp.toolong7" ends in eight characters
  // where the removed ".lcglobal.jss.tmp.Ab3dE9" ends in six, and "a.tmp.b" has no leading dot.
  const char* kept[] = {"lcglobal.jss", "notes.part", ".hidden.tmp", "a.tmp.b", ".x.tmp.toolong7",
                        "clip.dl.part", ".a.b.c.tmp", "DlStyle.eqvdat"};
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* n : left) Put(dir_ / n, "left");
  for (const char* n : kept) Put(dir_ / n, "mine");
  // Has to come after the writes above, which set the time to now, and before the next file, which
  // must keep its fresh time to be spared.
  for (const auto& e : fs::directory_iterator(dir_)) fs::last_write_time(e.path(), old);
  // One of this run's own saves in progress is not touched.
  Put(dir_ / ".rmglobal.jss.tmp.Qq1234", "writing now");
  fs::create_directory(dir_ / "DlStyle.eqvdat.new.d");
  // The result is the number of files removed, one for each name in the first list. A folder that
  // does not exist gives 0 and no error.
  EXPECT_EQ(RemoveLeftTemporaries(dir_), 5);
  for (const char* n : left) EXPECT_FALSE(fs::exists(dir_ / n)) << n;
  for (const char* n : kept) EXPECT_TRUE(fs::exists(dir_ / n)) << n;
  EXPECT_TRUE(fs::exists(dir_ / ".rmglobal.jss.tmp.Qq1234"));
  EXPECT_EQ(RemoveLeftTemporaries(dir_ / "no-such-folder"), 0);
}

TEST_F(StorageTest, ScriptedPickerAnswersInOrderAndRecords) {
  ScriptedPickerProvider picker;
  // The file is never created: the picker hands back a file object for the queued path all the
  // same.
  picker.QueueAnswer(dir_ / "a.txt");
  picker.QueueCancel();
  FileOpenPickerOptions o;
  o.fileTypeFilter = {L".txt"};
  auto first = picker.PickSingleFileAsync(o).Get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Name(), L"a.txt");
  EXPECT_FALSE(picker.PickSingleFileAsync(o).Get());
  FileSavePickerOptions so;
  so.suggestedFileName = L"x";
  EXPECT_FALSE(picker.PickSaveFileAsync(so).Get());  // empty queue: cancelled
  // The cancelled request is recorded as well, and open and save requests are kept in separate
  // lists.
  ASSERT_EQ(picker.OpenRequests().size(), 2u);
  EXPECT_EQ(picker.OpenRequests()[0].fileTypeFilter, std::vector<std::wstring>{L".txt"});
  EXPECT_EQ(picker.SaveRequests().at(0).suggestedFileName, L"x");
}
