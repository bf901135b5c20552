/*
 * Checks the store that remembers playback positions, from the bytes of one record up to a process
 * killed while saving. Test files are built by hand, so the reader is held to the file layout and
 * not to its own writer. Many tests load such a file through MakeStore, compare records and
 * collected messages, then save and load again. Records are held and stored newest first, and the
 * process-wide pplSize bounds how many are kept.
 */
#include "library/position_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/core/appfolders.h"

namespace {

namespace fs = std::filesystem;
using namespace Quenda;

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// A record written by hand, field by field.
std::string RawRecord(std::uint32_t magic, std::int32_t pathLength, std::int64_t pos, std::int64_t len,
                      std::u16string path, bool terminator = true) {
  std::string s;
  // Writes the n lowest bytes, least significant first, whatever the machine's byte order: 1000 in
  // 8 bytes becomes E8 03 and six zeros.
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(magic, 4);
  // The length is written as given and not checked against path, so a case can claim a length that
  // does not fit the text.
  put(static_cast<std::uint32_t>(pathLength), 4);
  put(static_cast<std::uint64_t>(pos), 8);
  put(static_cast<std::uint64_t>(len), 8);
  put(0x01D9000000000000ULL, 8);
  for (char16_t c : path) put(c, 2);
  if (terminator) put(0, 2);
  return s;
}
std::string Good(const std::u16string& p, std::int64_t pos = 50, std::int64_t len = 100) {
  return RawRecord(kPplMagic, static_cast<std::int32_t>(p.size()), pos, len, p);
}

class PositionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-ppl-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("VORELPLAYER_HOME", dir_.c_str(), 1);
    vp::ReloadAppFolders();
    pplSize = 100;
  }
  void TearDown() override {
    // Tests lower this limit; a value of 1 or 3 left behind would trim the records of whatever
    // runs next.
    pplSize = 100;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path File() const { return dir_ / "ppl.dat"; }
  void WriteFile(const std::string& bytes) { std::ofstream(File(), std::ios::binary) << bytes; }
  std::string ReadFile() {
    std::ifstream in(File(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // A store over the test file that collects its messages.
  std::unique_ptr<PlaybackPositionStore> MakeStore() {
    auto s = std::make_unique<PlaybackPositionStore>(File());
    // The handler keeps the fixture's address, so a store must not outlive the test that made it.
    s->SetMessageHandler([this](const std::wstring& m) { messages_.push_back(m); });
    return s;
  }
  fs::path dir_;
  std::vector<std::wstring> messages_;
};

TEST_F(PositionStoreTest, RecordBytesFollowTheLayout) {
  PlaybackPositionRecord r;
  r.position = 1000;
  r.length = 100000;
  r.updateTime = 0x0123456789ABCDEFULL;
  // Three characters but four UTF-16 units, since U+1F3B5 becomes the pair D83C DFB5. pathLength
  // is not set here, so the encoder has to count the units itself.
  r.path = L"/\u00e9\U0001F3B5";
  std::string expected = Bytes({0x50, 0x62, 0x50, 0x73, 4, 0, 0, 0,                 // magic, 4 units
                                0xE8, 0x03, 0, 0, 0, 0, 0, 0,                       // position
                                0xA0, 0x86, 0x01, 0, 0, 0, 0, 0,                    // length
                                0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,     // FILETIME
                                0x2F, 0, 0xE9, 0, 0x3C, 0xD8, 0xB5, 0xDF, 0, 0});   // path, 0 unit
  EXPECT_EQ(EncodePlaybackPositionRecord(r), expected);
  EXPECT_EQ(expected.size(), 34u + 2 * 4);
}

TEST_F(PositionStoreTest, GoldenFileLoadsInOrderAndSavesBackByteForByte) {
  // The last record holds 0 of 0, which Update would refuse. Load takes it, so the percentage rule
  // is not applied to what is read.
  std::string golden = Good(u"/v/b.mkv", 900000000, 1800000000) + Good(u"/v/\u65e5.mp4", 1, 2) +
                       Good(u"/v/a.mkv", 0, 0);
  WriteFile(golden);
  auto s = MakeStore();
  ASSERT_TRUE(s->Load());
  EXPECT_TRUE(messages_.empty());
  auto r = s->Records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].path, L"/v/b.mkv");
  EXPECT_EQ(r[0].position, 900000000);
  EXPECT_EQ(r[0].length, 1800000000);
  EXPECT_EQ(r[0].updateTime, 0x01D9000000000000ULL);
  EXPECT_EQ(r[1].path, L"/v/\u65e5.mp4");
  EXPECT_EQ(r[2].pathLength, 8);
  // With the old file gone, the bytes compared next can only come from the records in memory,
  // update times included.
  fs::remove(File());
  ASSERT_EQ(s->Save(), S_OK);
  EXPECT_EQ(ReadFile(), golden);
}

struct CorruptCase {
  const char* name;
  std::string data;
  std::size_t kept;
  std::vector<std::wstring> messages;
};

TEST_F(PositionStoreTest, CorruptFilesKeepTheGoodRecordsAroundTheFault) {
  const std::string a = Good(u"/m/first.mp4"), b = Good(u"/m/\u00e9second.mkv");
  std::mt19937 rng(7);
  std::string noise(300, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  std::u16string longPath(1025, u'x');
  // After a fault the reader must search on for the next record. The 77 noise bytes put b at
  // offset 58 + 77 = 135, so looking only at even offsets would miss it. The cut record still
  // claims 12 units, which reach 16 bytes into b; skipping that length would lose b. Equal paths
  // are not merged, hence 2 records for "length disagrees". A 0 unit missing at the very end costs
  // no record.
  const std::vector<CorruptCase> cases = {
      {"empty file", "", 0, {}},
      {"bad magic", a + RawRecord(0x12345678, 3, 1, 2, u"/ab"), 1, {kPplMsgBadHeader, kPplMsgIncomplete}},
      {"pos > len, last header", a + RawRecord(kPplMagic, 3, 5, 2, u"", false), 1,
       {kPplMsgBadHeader, kPplMsgIncomplete}},
      {"pos > len, path follows", a + RawRecord(kPplMagic, 3, 5, 2, u"/ab"), 1,
       {kPplMsgBadHeader, kPplMsgIncomplete}},
      {"length disagrees", a + RawRecord(kPplMagic, 4, 1, 2, u"/ab") + a, 2, {kPplMsgBadLength, kPplMsgIncomplete}},
      {"garbage between two records", a + noise.substr(0, 77) + b, 2, {kPplMsgBadHeader, kPplMsgIncomplete}},
      {"a cut record before a good one", a + a.substr(0, 40) + b, 2, {kPplMsgBadLength, kPplMsgIncomplete}},
      {"a false magic inside the garbage", a + "PbPs" + noise.substr(0, 50) + b, 2,
       {kPplMsgBadHeader, kPplMsgIncomplete}},
      {"length zero", a + RawRecord(kPplMagic, 0, 1, 2, u""), 1, {kPplMsgBadLength, kPplMsgIncomplete}},
      {"length past the end", a + RawRecord(kPplMagic, 0x7FFFFFFF, 1, 2, u"/abc", false), 1,
       {kPplMsgBadLength, kPplMsgIncomplete}},
      {"path over 1024 units", RawRecord(kPplMagic, 1025, 1, 2, longPath), 0, {kPplMsgBadLength, kPplMsgIncomplete}},
      {"last path without its 0 unit", a + RawRecord(kPplMagic, 3, 1, 2, u"/ab", false), 2, {kPplMsgIncomplete}},
      {"truncated header", a + a.substr(0, 10), 1, {kPplMsgBadHeader, kPplMsgIncomplete}},
      {"odd trailing byte", a + "\x01", 1, {kPplMsgBadHeader, kPplMsgIncomplete}},
      {"random bytes", noise, 0, {kPplMsgBadHeader, kPplMsgIncomplete}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    WriteFile(c.data);
    auto s = MakeStore();
    // Load returns true for damaged and empty files alike; damage shows only in the messages.
    EXPECT_TRUE(s->Load());
    EXPECT_EQ(messages_, c.messages);
    auto r = s->Records();
    ASSERT_EQ(r.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(r[0].path, L"/m/first.mp4");
    }
    // A damaged file is kept as it was beside the store; a sound one is not copied.
    fs::path bad = File();
    bad += ".bad";
    EXPECT_EQ(fs::exists(bad), !c.messages.empty());
    if (fs::exists(bad)) {
      std::ifstream in(bad, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.data);
      // Removed so that the next case's existence check sees only its own copy.
      fs::remove(bad);
    }
    // What was read is saved again and loads cleanly.
    ASSERT_EQ(s->Save(), S_OK);
    messages_.clear();
    auto again = MakeStore();
    again->Load();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(again->Count(), c.kept);
  }
}

TEST_F(PositionStoreTest, MoreRecordsThanTheSizeIsNotAnError) {
  std::string data;
  for (int i = 0; i < 5; ++i) data += Good(u"/m/" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".mp4");
  WriteFile(data);
  pplSize = 3;
  auto s = MakeStore();
  EXPECT_TRUE(s->Load());
  EXPECT_TRUE(messages_.empty());
  auto r = s->Records();
  // The limit cuts from the end of the file, where the oldest records are.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].path, L"/m/a.mp4");
  EXPECT_EQ(r[2].path, L"/m/c.mp4");
}

TEST_F(PositionStoreTest, MissingFileLoadsEmptyAndReturnsFalse) {
  auto s = MakeStore();
  // False here means a normal first start. Unlike a failed read, it does not block the save below.
  EXPECT_FALSE(s->Load());
  EXPECT_EQ(s->Count(), 0u);
  EXPECT_TRUE(messages_.empty());
  s->Update(L"/a.mp4", 50, 100);
  EXPECT_EQ(s->Save(), S_OK);
}

TEST_F(PositionStoreTest, FailedReadBlocksTheNextSave) {
  fs::create_directory(dir_ / "elsewhere");
  // A rename onto a real directory would fail by itself, but one onto a symbolic link replaces the
  // link. The link's survival therefore shows that Save refused before replacing anything.
  fs::create_directory_symlink(dir_ / "elsewhere", File());
  auto s = MakeStore();
  EXPECT_FALSE(s->Load());
  s->Update(L"/a.mp4", 50, 100);
  EXPECT_TRUE(FAILED(s->Save()));
  EXPECT_TRUE(fs::is_symlink(File()));
  // A save that cannot write is reported too.
  PlaybackPositionStore nowhere(dir_ / "no" / "such" / "ppl.dat");
  nowhere.Update(L"/a.mp4", 50, 100);
  EXPECT_TRUE(FAILED(nowhere.Save()));
}

TEST_F(PositionStoreTest, UpdateKeepsOnlyPositionsWithinOneToNinetyNinePercent) {
  // Both limits are inclusive: 10 of 1000 is 1 % and is kept, 5 is not. A length of zero or less
  // is refused even where the ratio would fit, as with -5 of -10.
  struct Case {
    std::int64_t pos, len;
    bool kept;
  } cases[] = {{5, 1000, false},   {10, 1000, true},  {990, 1000, true}, {995, 1000, false},
               {0, 0, false},      {5, 0, false},     {-5, -10, false},  {50, -100, false},
               {1000, 1000, false}, {500, 1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "/" << c.len);
    auto s = MakeStore();
    s->Update(L"/a.mp4", c.pos, c.len);
    EXPECT_EQ(s->Count(), c.kept ? 1u : 0u);
  }
  auto s = MakeStore();
  s->Update(L"", 50, 100);
  // A path ends at a 0 unit in the file, so one with a NUL inside is refused. The length 4 makes
  // the constructor keep the character after the NUL.
  s->Update(std::wstring(L"/a\0b", 4), 50, 100);
  EXPECT_EQ(s->Count(), 0u);
}

TEST_F(PositionStoreTest, UpdateReplacesTheOlderRecordAndTakeIsExact) {
  auto s = MakeStore();
  s->Update(L"/m/A.mp4", 10, 100);
  s->Update(L"/m/b.mp4", 20, 100);
  s->Update(L"/m/A.mp4", 30, 100);
  // The second update of A.mp4 replaces the first and moves it ahead of b.mp4.
  ASSERT_EQ(s->Count(), 2u);
  EXPECT_EQ(s->Records()[0].path, L"/m/A.mp4");
  PlaybackPositionRecord r;
  EXPECT_FALSE(s->Take(L"/m/a.mp4", r));  // letter case matters
  EXPECT_FALSE(s->Take(L"/m/A.mp", r));
  EXPECT_EQ(s->Count(), 2u);
  // Take hands the record over and removes it, so the same call fails the second time.
  ASSERT_TRUE(s->Take(L"/m/A.mp4", r));
  EXPECT_EQ(r.position, 30);
  EXPECT_EQ(r.length, 100);
  EXPECT_EQ(r.pathLength, 8);
  EXPECT_GT(r.updateTime, 116444736000000000ULL);
  EXPECT_FALSE(s->Take(L"/m/A.mp4", r));
  EXPECT_EQ(s->Count(), 1u);
}

TEST_F(PositionStoreTest, SizeBoundDropsTheOldest) {
  pplSize = 3;
  auto s = MakeStore();
  // Update applies the limit itself: after 0 to 4 the store holds 4, 3 and 2. Trim, further down,
  // applies a lowered limit to records already held.
  for (int i = 0; i < 5; ++i) s->Update(L"/m/" + std::to_wstring(i), 50, 100);
  ASSERT_EQ(s->Count(), 3u);
  EXPECT_EQ(s->Records().back().path, L"/m/2");
  pplSize = 1;
  s->Trim();
  ASSERT_EQ(s->Count(), 1u);
  EXPECT_EQ(s->Records()[0].path, L"/m/4");
  ASSERT_EQ(s->Save(), S_OK);
  EXPECT_EQ(ReadFile().size(), 34u + 2 * 4);
  s->Clear();
  EXPECT_EQ(s->Count(), 0u);
  // An empty store is written as a file of 0 bytes; skipping the write would bring the cleared
  // positions back at the next load.
  ASSERT_EQ(s->Save(), S_OK);
  EXPECT_EQ(ReadFile().size(), 0u);
}

TEST_F(PositionStoreTest, LongPathIsCutTo1024UnitsAndStillLoads) {
  auto s = MakeStore();
  s->Update(std::wstring(2000, L'p'), 50, 100);
  // A character outside the BMP straddling the limit is not split.
  s->Update(std::wstring(1023, L'q') + L"\U0001F3B5", 50, 100);
  ASSERT_EQ(s->Save(), S_OK);
  auto back = MakeStore();
  ASSERT_TRUE(back->Load());
  EXPECT_TRUE(messages_.empty());
  auto r = back->Records();
  ASSERT_EQ(r.size(), 2u);
  // 1023 units and a surrogate pair make 1025. Cutting at 1024 would keep half the pair, so the
  // whole character goes and 1023 units stay.
  EXPECT_EQ(r[0].path, std::wstring(1023, L'q'));
  EXPECT_EQ(r[1].path, std::wstring(1024, L'p'));
  EXPECT_EQ(r[1].pathLength, 1024);
}

TEST_F(PositionStoreTest, ProcessWideStoreIsMadeOnce) {
  PlaybackPositionStore* a = CreatePlaybackPositionStore();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(CreatePlaybackPositionStore(), a);
  EXPECT_EQ(GetPlaybackPositionStore(), a);
}

// A process killed at any moment of a save never leaves a file that fails to load.
TEST_F(PositionStoreTest, KillDuringSaveLoopLeavesALoadableFile) {
  for (int round = 0; round < 6; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      PlaybackPositionStore s(File());
      for (int i = 0;; ++i) {
        // 300 different names against a limit of 100 keep the trimming busy, and the changing path
        // lengths make the file size vary between saves.
        s.Update(L"/media/clip-" + std::to_wstring(i % 300) + L"-" + std::wstring(i % 200, L'x'), 50, 100);
        s.Save();
        char c = 1;
        if (::write(fds[1], &c, 1) != 1) ::_exit(0);
      }
    }
    ::close(fds[1]);
    // The child sends one byte after each save, so the kill comes after at least 5, 18, 31 and so
    // on up to 70 saves, at an arbitrary point of the next. Waiting for the first ones guarantees
    // that a file exists to be loaded.
    int wanted = 5 + round * 13;
    char buf;
    // The parent has closed its own write end, so read returns 0 if the child ends early and the
    // loop cannot hang.
    for (int got = 0; got < wanted && ::read(fds[0], &buf, 1) == 1; ++got) {
    }
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure that it is gone before the file is read.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    messages_.clear();
    auto s = MakeStore();
    EXPECT_TRUE(s->Load()) << "round " << round;
    EXPECT_TRUE(messages_.empty()) << "round " << round;
    EXPECT_GE(s->Count(), 1u);
  }
}

}  // namespace
