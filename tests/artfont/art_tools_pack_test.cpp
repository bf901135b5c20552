// Text-style packs from a local HTTP server: the request address, the pack's
// XML, a second pack replacing the first, and the answers and archives that
// must change nothing.
#include <gtest/gtest.h>

#include "platform/core/text.h"
#include "appshared/message_detail.h"
#include "appshared/window_data.h"

#include <MYGUI/MyGUI_LogManager.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "artfont/tools/style_pack.h"
#include "engine/runtime/engine_file_system.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/irr_factories.h"
#include "gui/platform/data_manager.h"
#include "platform/core/text.h"
#include "platform/net/local_http_server.h"
#include "services/json_setting.h"
#include "services/test_home.h"
#include "services/web_agent.h"
#include "appshared/window_data.h"
#include "visualiser/zip_writer.h"

namespace {

using vp::test::HttpAnswer;
using vp::test::HttpRequest;

// Downloads style packs from a local HTTP server and installs them over a real file system. A test
// sets the server's answer with Serve. Activate then sets the link and calls DownloadStylePack,
// first to start the transfer and then repeatedly until record.transfer is empty. Results are read
// from the record's style, the installed counter, the server's requests and the files visible
// through fs. The activation link and the engine globals are shared by the process, so SetUp and
// TearDown reset them around each test.
std::string PackXml(const std::string& resourceName, int weight) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WXTSP type=\"pack\"><Resource type=\"FontStyle\" name=\"" +
         resourceName + "\"><Property key=\"iFontWeight\" value=\"" + std::to_string(weight) +
         "\"/></Resource></WXTSP>";
}

class ArtToolsPacks : public ::testing::Test {
 protected:
  void SetUp() override {
    package = home.Path() / "package";
    std::filesystem::create_directories(package / "res" / "gui" / "tex");
    // Has the same name as an entry in a later pack but other contents, so reading it tells which
    // copy wins.
    std::ofstream(package / "res" / "gui" / "tex" / "wood.png") << "package wood";
    inner = irr::io::createFileSystem();
    fs = new irr::io::CEngineFileSystem(inner, package.string().c_str());
    // Done while no pack is mounted yet, so just the package's own files are there to seal.
    fs->SealPackageArchives();
    log.setSTDOutputEnabled(false);
    log.createDefaultSource((home.Path() / "MyGUI.log").string());
    MyGUI::GuiEngineFiles files;
    // MyGUI reads through fs by these callbacks. Files are reference counted, so each one opened
    // is dropped again, also when a read fails.
    files.exists = [this](const std::string& n) { return fs->existFile(n.c_str()); };
    files.size = [this](const std::string& n) -> std::int64_t {
      irr::io::IReadFile* f = fs->createAndOpenFile(n.c_str());
      if (!f) return -1;
      const long size = f->getSize();
      f->drop();
      return size;
    };
    files.read = [this](const std::string& n, void* buffer, std::uint64_t size) {
      irr::io::IReadFile* f = fs->createAndOpenFile(n.c_str());
      if (!f) return false;
      // A short read counts as a failure, so a partly filled buffer is not taken for the file.
      const bool ok = f->read(buffer, irr::u32(size)) == irr::s32(size);
      f->drop();
      return ok;
    };
    MyGUI::SetGuiEngineFiles(files);
    settings.root["afPackBase"] = server.Url("/lib/");
    ZuEngine::Globals().settings = &settings;
    record.fileSystem = fs;
    record.webAgent = std::make_shared<ZuEngine::WebAgentWinRT>();
    record.onInstalled = [this](int, int) { ++installed; };
    // A test may leave its link pending, as the last one here does. Setting an empty link and
    // taking it keeps that one from starting a download in the next test.
    ZuEngine::SetEngineFolderPaths(L"", L"", L"");
    ZuEngine::TakeActivationPath();
  }
  void TearDown() override {
    holder.reset();  // unmounts the pack while the file system is there
    ZuEngine::Globals().settings = nullptr;
    // The callbacks use fs through this, so they are removed before fs is dropped.
    MyGUI::SetGuiEngineFiles({});
    // fs was built over inner, so it is released first.
    fs->drop();
    inner->drop();
  }
  void Serve(const std::string& body, int status = 200) {
    // The server's handler copies the answer under the same mutex, so it does not see a new status
    // with an old body.
    std::lock_guard<std::mutex> g(m);
    answer.status = status;
    answer.body = body;
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (const HttpRequest& r : server.Requests()) out.push_back(r.path);
    return out;
  }
  // Activates the link and polls as the stage's updates do until the transfer settled.
  bool Activate(const wchar_t* scheme, const wchar_t* path) {
    ZuEngine::SetEngineFolderPaths(L"", path, scheme);
    std::wstring name;
    const bool started = DownloadStylePack(record, &name);
    if (started) startedName = name;
    // Waits at most 1000 rounds of 5 ms, five seconds plus the calls, and ends at once when
    // nothing was started.
    for (int i = 0; i < 1000 && record.transfer; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      DownloadStylePack(record);
    }
    // Tells whether a transfer started, not whether a pack was installed: refused packs also
    // return true.
    return started;
  }
  std::string Read(const char* name) {
    irr::io::IReadFile* f = fs->createAndOpenFile(name);
    // A missing file gives "(none)" and an empty one an empty string, so the two can be told
    // apart.
    if (!f) return "(none)";
    std::string text(size_t(f->getSize()), '\0');
    f->read(text.data(), irr::u32(text.size()));
    f->drop();
    return text;
  }

  TestHome home;
  std::filesystem::path package;
  irr::io::IFileSystem* inner = nullptr;
  irr::io::CEngineFileSystem* fs = nullptr;
  MyGUI::LogManager log;
  MyGUI::DirectX11DataManager data;
  ZeJsonSetting settings;
  std::mutex m;
  HttpAnswer answer;
  // Declared after the mutex and the answer that its handler uses, so it is destroyed before them.
  vp::test::LocalHttpServer server{[this](const HttpRequest&) {
    std::lock_guard<std::mutex> g(m);
    return answer;
  }};
  std::unique_ptr<StylePackRecord> holder = std::make_unique<StylePackRecord>();
  // Refers into holder, so it must not be used after TearDown has reset that.
  StylePackRecord& record = *holder;
  int installed = 0;
  std::wstring startedName;
};

TEST_F(ArtToolsPacks, ThePathJoinsTheBaseWithOneSlashAndNamesThePack) {
  struct Case {
    std::wstring base, path, address;
  };
  const Case cases[] = {
      {L"https://h/lib/", L"packs/gold", L"https://h/lib/packs/gold"},
      {L"https://h/lib", L"packs/gold", L"https://h/lib/packs/gold"},
      {L"https://h/lib/", L"/packs/gold", L"https://h/lib/packs/gold"},
      {L"https://h/lib", L"/packs/gold", L"https://h/lib/packs/gold"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPackAddress(c.base, c.path), c.address) << c.path;
  EXPECT_TRUE(IsAllowedPackAddress(L"https://example.org/af/"));
  EXPECT_TRUE(IsAllowedPackAddress(L"http://127.0.0.1:8080/af/"));
  EXPECT_FALSE(IsAllowedPackAddress(L"http://example.org/af/"));
  EXPECT_FALSE(IsAllowedPackAddress(L"http://127.0.0.1.example.org/"));
  EXPECT_FALSE(IsAllowedPackAddress(L"file:///etc/"));
  EXPECT_EQ(PackXmlName(L"gold"), "gold.xml");
  // The part from the dot on is dropped before ".xml" is added. The name with a letter outside
  // ASCII below gives an empty result.
  EXPECT_EQ(PackXmlName(L"gold.v2"), "gold.xml");
  EXPECT_EQ(PackXmlName(L"g\u00f6ld"), "");

  // Both XML files are valid, and their weights tell which was read: 900 means that the one named
  // after the pack goes before DlStyle.xml.
  Serve(vp::test::MakeZip({{"gold.xml", PackXml("CpFsTime", 900)}, {"DlStyle.xml", PackXml("CpFsTime", 100)}}));
  EXPECT_TRUE(Activate(L"vorelafp", L"packs/gold"));
  EXPECT_EQ(Paths(), std::vector<std::string>{"/lib/packs/gold.wxtsp"});
  EXPECT_EQ(startedName, L"gold");
  EXPECT_EQ(record.packName, L"gold");
  EXPECT_TRUE(ZuEngine::PeekActivation().path.empty());
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(record.packStyle.iFontWeight, 900);
  // The archive is stored under this fixed name although the pack is called gold.
  EXPECT_TRUE(std::filesystem::exists(home.Path() / "local" / "DlStyle.wxtsp"));
}

TEST_F(ArtToolsPacks, APackWithoutItsOwnXmlIsReadFromDlStyleXml) {
  Serve(vp::test::MakeZip({{"DlStyle.xml", PackXml("CpFsTime", 300)}}));
  EXPECT_TRUE(Activate(L"vorelafp", L"packs/gold"));
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(record.packStyle.iFontWeight, 300);
}

TEST_F(ArtToolsPacks, ASecondPackReplacesTheFirstAndThePackageFilesWin) {
  Serve(vp::test::MakeZip({{"gold.xml", PackXml("CpFsTime", 700)},
                           {"gold.png", "gold image"},
                           {"res/gui/tex/wood.png", "pack wood"}}));
  ASSERT_TRUE(Activate(L"vorelafp", L"gold"));
  EXPECT_EQ(Read("gold.png"), "gold image");
  EXPECT_EQ(Read("res/gui/tex/wood.png"), "package wood");
  // Counted with the first pack mounted. The same count after the second shows that the old
  // archive was taken out and not left beside the new one.
  const irr::u32 mounted = inner->getFileArchiveCount();
  Serve(vp::test::MakeZip({{"silver.xml", PackXml("CpFsTime", 200)}, {"silver.png", "silver image"}}));
  ASSERT_TRUE(Activate(L"vorelafp", L"silver"));
  EXPECT_EQ(installed, 2);
  EXPECT_EQ(record.packStyle.iFontWeight, 200);
  EXPECT_EQ(inner->getFileArchiveCount(), mounted);
  EXPECT_EQ(Read("gold.png"), "(none)");
  EXPECT_EQ(Read("silver.png"), "silver image");
}

TEST_F(ArtToolsPacks, RefusedAnswersAndArchivesChangeNothingAndSayWhy) {
  // A good pack goes in first, so that each refusal can be checked against its weight 700 and its
  // image.
  Serve(vp::test::MakeZip({{"gold.xml", PackXml("CpFsTime", 700)}, {"gold.png", "gold image"}}));
  ASSERT_TRUE(Activate(L"vorelafp", L"gold"));
  ASSERT_EQ(installed, 1);
  std::vector<std::wstring> told;
  Quenda::Common::HostMessage.SetObserver([&](const wchar_t* name, std::int64_t, std::int64_t) {
    if (std::wstring(name) == L"AFPackFailed") told.push_back(Quenda::Common::TakeMessageDetail(name));
  });
  struct Case {
    const char* name;
    std::string body;
    int status;
    const wchar_t* cause;  // in the notice the page shows
  };
  // The last two archives hold a valid style of weight 100 beside an entry that points outside the
  // pack. The whole archive is refused for that entry, so the weight must stay at 700.
  const Case cases[] = {
      {"not found", "missing", 404, L"HTTP status 404"},
      {"broken zip", "PK\x03\x04 this is not an archive", 200, L"holds no style"},
      {"style named Other", vp::test::MakeZip({{"bad.xml", PackXml("Other", 100)}}), 200, L"holds no style"},
      {"another root", vp::test::MakeZip({{"bad.xml", "<AFTSP type=\"x\"/>"}}), 200, L"holds no style"},
      {"entry leaving the pack", vp::test::MakeZip({{"bad.xml", PackXml("CpFsTime", 100)}, {"../evil.png", "x"}}), 200,
       L"not a text style pack"},
      {"absolute entry", vp::test::MakeZip({{"bad.xml", PackXml("CpFsTime", 100)}, {"/etc/evil", "x"}}), 200,
       L"not a text style pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    told.clear();
    Serve(c.body, c.status);
    EXPECT_TRUE(Activate(L"vorelafp", L"bad"));
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(record.packStyle.iFontWeight, 700);
    EXPECT_EQ(Read("gold.png"), "gold image");
    // The list is emptied for each case, so one entry means that further polling did not repeat
    // the notice.
    ASSERT_EQ(told.size(), 1u) << "the page is told once";
    EXPECT_NE(told[0].find(L"\"bad\""), std::wstring::npos) << vp::WideToUtf8(told[0]);
    EXPECT_NE(told[0].find(c.cause), std::wstring::npos) << vp::WideToUtf8(told[0]);
  }
  // The observer writes to the local list, so it is removed before that goes out of scope.
  Quenda::Common::HostMessage.SetObserver(nullptr);
}

TEST_F(ArtToolsPacks, OtherLinksAndAnEmptyAddressStartNothing) {
  EXPECT_FALSE(Activate(L"eqvsp", L"MyStyle"));
  // A link with another scheme is left pending and not consumed. Peeking does not take it either.
  EXPECT_EQ(ZuEngine::PeekActivation().path, L"MyStyle");
  settings.root["afPackBase"] = "";
  EXPECT_FALSE(Activate(L"vorelafp", L"gold"));
  // The address is refused before any request, as plain http to a named host, and the link stays
  // pending as it does with the empty base.
  settings.root["afPackBase"] = "http://example.org/lib/";
  EXPECT_FALSE(Activate(L"vorelafp", L"gold"));
  EXPECT_EQ(ZuEngine::PeekActivation().path, L"gold");
  EXPECT_TRUE(Paths().empty());
  EXPECT_EQ(installed, 0);
}

}  // namespace
