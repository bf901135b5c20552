/*
 * Runs the file agent against folders made under a test home, covering path building, time-stamped
 * names, export, import and text reading and writing. A scripted picker stands in for the user: a
 * test queues the file to be picked, calls the agent, then reads back the requests the picker
 * recorded. Results arrive through callbacks that write into the test's local variables, so a test
 * waits on an event, or pumps a dispatcher when the answer belongs on its own thread, before it
 * checks them.
 */
#include "services/file_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/core/dispatcher.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/storage/pickers.h"
#include "services/text_helpers.h"
#include "test_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class FileAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first three become the agent's own roots; "user" holds the files a person would pick,
    // outside those roots.
    for (const char* d : {"local", "temp", "roaming", "user"}) fs::create_directories(home_.Path() / d);
    agent_ = std::make_unique<CFileAgentWinRT>(home_.Path() / "local", home_.Path() / "temp", home_.Path() / "roaming");
    // The test keeps its own reference so that it can queue answers and read requests after the
    // provider is installed.
    picker_ = std::make_shared<vp::ScriptedPickerProvider>();
    vp::SetPickerProvider(picker_);
  }
  // Uninstalls the provider, so queued answers and recorded requests do not carry over to the next
  // test.
  void TearDown() override { vp::SetPickerProvider(nullptr); }
  // Ends in a slash because the agent answers an empty name with the root and its separator.
  std::wstring Local() const { return vp::Utf8ToWide((home_.Path() / "local").string()) + L"/"; }
  fs::path User(const char* name) const { return home_.Path() / "user" / name; }

  TestHome home_;
  std::unique_ptr<CFileAgentWinRT> agent_;
  std::shared_ptr<vp::ScriptedPickerProvider> picker_;
};

}  // namespace

TEST_F(FileAgentTest, LocalPathTable) {
  const std::wstring local = Local();
  std::wstring longName(400, L'x');
  struct Case {
    std::wstring name;
    std::wstring path;
  } cases[] = {
      {L"a.txt", local + L"a.txt"},
      {L"\\a.txt", local + L"a.txt"},  // one separator
      {L"/a.txt", local + L"a.txt"},
      {L"", local},
      {L"eqv\\kldfw1.eqvdat", local + L"eqv/kldfw1.eqvdat"},
      {L"tql/icon/", local + L"tql/icon/"},
      {longName, local + longName},  // no 260-character limit
  };
  // One leading separator of either kind merges with the root's, an inner backslash turns into a
  // slash, and a trailing slash stays.
  for (const auto& c : cases) EXPECT_EQ(agent_->LocalPath(c.name), c.path) << vp::WideToUtf8(c.name);
  // The buffer variants take a null name as an empty one.
  EXPECT_EQ(agent_->LocalPathBuffer(nullptr), local);
  EXPECT_EQ(agent_->LocalPathBuffer(L"Pintle.dat"), local + L"Pintle.dat");
  EXPECT_EQ(agent_->TempPathBuffer(nullptr), vp::Utf8ToWide((home_.Path() / "temp").string()) + L"/");
  EXPECT_EQ(agent_->RoamingPath(L""), vp::Utf8ToWide((home_.Path() / "roaming").string()) + L"/");
  // U+00E9 has to come out as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(agent_->LocalPathUtf8(L"\u00E9.jss"), (home_.Path() / "local").string() + "/\xC3\xA9.jss");
  EXPECT_EQ(JoinFolderPath(L"dir", L"x"), L"dir/x");
  EXPECT_EQ(JoinFolderPath(L"dir", L"/x"), L"dir/x");
}

TEST_F(FileAgentTest, TimeStampedNames) {
  std::wstring plain = agent_->MakeTimeStampedName(nullptr, nullptr, false);
  // A null prefix becomes "FILE" and a null extension adds nothing; between them stand fourteen
  // digits starting with 20.
  EXPECT_TRUE(std::regex_match(vp::WideToUtf8(plain), std::regex("FILE(20[0-9]{2})[0-9]{10}"))) << vp::WideToUtf8(plain);
  std::wstring ticks = agent_->MakeTimeStampedName(L"Shot", L".png", true);
  // The flag adds a second run of digits after the first fourteen. Its length may vary, so the
  // pattern accepts eight to ten.
  EXPECT_TRUE(std::regex_match(vp::WideToUtf8(ticks), std::regex("Shot[0-9]{14}[0-9]{8,10}\\.png")))
      << vp::WideToUtf8(ticks);
}

TEST_F(FileAgentTest, DefaultsOfTheInterfaceThrowNotImpl) {
  // Overrides the path methods alone, so the calls below reach the interface's own default bodies.
  struct PathsOnly : IFileAgent {
    std::wstring LocalPathBuffer(const wchar_t*) override { return {}; }
    std::wstring TempPathBuffer(const wchar_t*) override { return {}; }
    std::wstring LocalPath(const std::wstring&) override { return {}; }
    std::wstring TempPath(const std::wstring&) override { return {}; }
    std::wstring RoamingPath(const std::wstring&) override { return {}; }
    std::string LocalPathUtf8(const std::wstring&) override { return {}; }
    std::string TempPathUtf8(const std::wstring&) override { return {}; }
    std::string RoamingPathUtf8(const std::wstring&) override { return {}; }
  } agent;
  // Caught by hand because the message text is checked as well as the type.
  try {
    agent.PickFileData(L".txt", nullptr);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "NotImpl");
  }
  EXPECT_THROW(agent.MakeTimeStampedName(nullptr, nullptr, false), std::logic_error);
}

TEST_F(FileAgentTest, ExportResultCodes) {
  const std::wstring empty = Local() + L"empty.sdsave";
  Put(vp::WideToUtf8(empty), "");
  // An empty source and a missing one both give -2; the source is examined before the user is
  // asked anything.
  EXPECT_EQ(agent_->ExportLocalFile(L"x", L".sdsave", L"Strokes", empty, nullptr), -2);
  EXPECT_EQ(agent_->ExportLocalFile(L"x", L".sdsave", L"Strokes", Local() + L"missing", nullptr), -2);
  EXPECT_EQ(picker_->RequestCount(), 0u);  // no picker for either
  // Root can read a file whatever its permission bits say, so the -3 case would not arise there.
  if (::geteuid() != 0) {
    const std::wstring locked = Local() + L"locked.sdsave";
    Put(vp::WideToUtf8(locked), "data");
    fs::permissions(vp::WideToUtf8(locked), fs::perms::none);
    EXPECT_EQ(agent_->ExportLocalFile(L"x", L".sdsave", L"Strokes", locked, nullptr), -3);
  }

  const std::wstring good = Local() + L"paint.sdsave";
  // The explicit length keeps the zero byte; as a plain C string the data would end after its
  // first byte.
  Put(vp::WideToUtf8(good), std::string("\x01\x00\x02", 3));
  picker_->QueueAnswer(User("Exported.sdsave"));
  vp::WaitEvent done;
  std::wstring gotName;
  // Starts at a value other than 0, so the success seen later must have come from the callback.
  int gotStatus = 1;
  // The returned 0 only says that the export was started; how the copy went arrives in the
  // callback.
  EXPECT_EQ(agent_->ExportLocalFile(L"My painting", L".sdsave", L"Strokes", good,
                                    [&](const std::wstring& name, int status) {
                                      gotName = name;
                                      gotStatus = status;
                                      done.Set();
                                    }),
            0);
  ASSERT_TRUE(done.Wait(10s));
  EXPECT_EQ(gotStatus, 0);
  // The callback gets the name of the file picked, not the suggested "My painting".
  EXPECT_EQ(gotName, L"Exported.sdsave");
  EXPECT_EQ(Slurp(User("Exported.sdsave")), std::string("\x01\x00\x02", 3));
  auto req = picker_->SaveRequests().at(0);
  EXPECT_EQ(req.suggestedFileName, L"My painting");
  EXPECT_EQ(req.suggestedStartLocation, vp::PickerLocationId::Desktop);
  ASSERT_EQ(req.fileTypeChoices.size(), 1u);
  EXPECT_EQ(req.fileTypeChoices[0].first, L"Strokes");
  EXPECT_EQ(req.fileTypeChoices[0].second, std::vector<std::wstring>{L".sdsave"});
}

TEST_F(FileAgentTest, PickFileDataStartsWherePicturesAre) {
  agent_->PickFileData(L".sdsave", nullptr);
  // The semicolon separates filters: this one string becomes the two entries ".jpg" and ".png"
  // checked below.
  agent_->PickFileData(L".jpg;.png", nullptr);
  agent_->PickFileData(L".PNG", nullptr);  // the comparison is exact
  auto r = picker_->OpenRequests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].suggestedStartLocation, vp::PickerLocationId::Desktop);
  EXPECT_EQ(r[0].viewMode, vp::PickerViewMode::List);
  EXPECT_EQ(r[1].suggestedStartLocation, vp::PickerLocationId::PicturesLibrary);
  EXPECT_EQ(r[1].viewMode, vp::PickerViewMode::Thumbnail);
  EXPECT_EQ(r[1].fileTypeFilter, (std::vector<std::wstring>{L".jpg", L".png"}));
  EXPECT_EQ(r[2].viewMode, vp::PickerViewMode::List);
}

TEST_F(FileAgentTest, ImportCopiesAndReportsAFailedWrite) {
  Put(User("in.sdsave"), "strokes");
  picker_->QueueAnswer(User("in.sdsave"));
  vp::WaitEvent done;
  std::wstring name;
  std::uint64_t size = 0;
  bool hadData = false;
  // Captures by reference, so the variables must outlive the import; a null name is stored as an
  // empty one.
  auto cb = [&](const wchar_t* n, const std::uint8_t* data, std::uint64_t s) {
    name = n ? n : L"";
    hadData = data != nullptr;
    size = s;
    done.Set();
  };
  const std::wstring target = agent_->TempPath(L"temp.loadsd");
  // The target is a full path chosen by the caller; the callback reports the picked file's name
  // and the size of "strokes", 7 bytes.
  EXPECT_EQ(agent_->ImportFileToLocal(L"Load Painting", L".sdsave", L"Strokes", target, cb), 0);
  ASSERT_TRUE(done.Wait(10s));
  EXPECT_EQ(name, L"in.sdsave");
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(Slurp(vp::WideToUtf8(target)), "strokes");

  // The local write fails (its folder is missing): the callback hears of it.
  picker_->QueueAnswer(User("in.sdsave"));
  // Still returns 0, since the write is tried only after the pick; the failure shows up in the
  // callback.
  EXPECT_EQ(agent_->ImportFileToLocal(L"", L".sdsave", L"", Local() + L"no/such/folder/x", cb), 0);
  ASSERT_TRUE(done.Wait(10s));
  EXPECT_EQ(name, L"in.sdsave");
  // Null data with size 0 marks the failure, while the name of the picked file is still passed on.
  EXPECT_FALSE(hadData);
  EXPECT_EQ(size, 0u);

  // A cancelled pick calls nothing (the scripted pick completes at once).
  bool called = false;
  // Both queued answers are used up by now, so this pick ends without a file.
  agent_->ImportFileToLocal(L"", L".sdsave", L"", target, [&](const wchar_t*, const std::uint8_t*, std::uint64_t) {
    called = true;
  });
  EXPECT_FALSE(called);
}

TEST_F(FileAgentTest, TextReadsFallBackToTheAnsiCodePage) {
  // Pins the fallback so the result does not depend on the machine: in CP1252 byte E9 is U+00E9
  // and byte 80 is the euro sign, U+20AC.
  vp::SetAnsiCodePage("CP1252");
  struct Case {
    const char* file;
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"ansi.txt", "caf\xE9 \x80", L"caf\u00E9 \u20AC"},
      {"utf8.txt", "caf\xC3\xA9", L"caf\u00E9"},
      {"bom.txt", "\xEF\xBB\xBF\xC3\xA9", L"\u00E9"},
      {"utf16.txt", std::string("\xFF\xFE\xE9\x00", 4), L"\u00E9"},
  };
  // A lone E9 before a space is not valid UTF-8 and takes the fallback, while C3 A9 is valid and
  // does not. Byte order marks select the encoding and are left out of the text.
  for (const auto& c : cases) {
    Put(User(c.file), c.bytes);
    vp::WaitEvent done;
    std::wstring got;
    int status = -9;
    agent_->OpenTextFile(vp::Utf8ToWide(User(c.file).string()), [&](int s, const std::wstring& t) {
      status = s;
      got = t;
      done.Set();
    });
    ASSERT_TRUE(done.Wait(10s)) << c.file;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, c.text) << c.file;
  }
  agent_->ReadStorageFileText(nullptr, [](int, const std::wstring&) { ADD_FAILURE() << "called for a null file"; });
}

TEST_F(FileAgentTest, SaveTextWithPickerAnswersOnTheCallersView) {
  vp::Dispatcher view;
  // Makes this thread the view, so the agent's answer is queued here and runs inside
  // ProcessPending.
  view.BindToCurrentThread();
  picker_->QueueAnswer(User("list.m3u"));
  // A default id matches no running thread, so the comparison below cannot pass unless the
  // callback ran.
  std::thread::id calledOn;
  int status = -9;
  agent_->SaveTextWithPicker(L"#EXTM3U\n\u00E9.mp3", [&](int s) {
    status = s;
    calledOn = std::this_thread::get_id();
  }, L"list", L".m3u", L"Playlist");
  // Pumps for about 10 s at most (1000 waits of 10 ms). Blocking on an event instead would keep
  // this thread from running the very callback it waits for. The -9 means "not answered yet".
  for (int i = 0; i < 1000 && status == -9; ++i) {
    view.WaitForWork(10ms);
    view.ProcessPending();
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calledOn, std::this_thread::get_id());
  // Saved as UTF-8 without a byte order mark, and the newline stays a single byte.
  EXPECT_EQ(Slurp(User("list.m3u")), "#EXTM3U\n\xC3\xA9.mp3");
  EXPECT_EQ(picker_->SaveRequests().at(0).suggestedStartLocation, vp::PickerLocationId::DocumentsLibrary);

  // Writing into a folder that is gone reports -1.
  status = -9;
  // The status was put back to -9 first; otherwise the loop below would end at once on the earlier
  // 0.
  agent_->WriteStorageFileText(vp::MakeRef<vp::StorageFile>(home_.Path() / "gone" / "x.txt"), L"x",
                               [&](int s) { status = s; });
  for (int i = 0; i < 1000 && status == -9; ++i) {
    view.WaitForWork(10ms);
    view.ProcessPending();
  }
  EXPECT_EQ(status, -1);
}
