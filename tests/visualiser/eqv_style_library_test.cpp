// The style library against a local HTTP server on 127.0.0.1: a protocol
// request downloads, installs and selects a style and tells the page in order;
// other schemes, failed downloads and broken archives; the package's files
// stay ahead of a downloaded archive's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "engine/runtime/engine_file_system.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/irr_factories.h"
#include "eqv_test_support.h"
#include "platform/core/text.h"
#include "platform/net/local_http_server.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/test_home.h"
#include "appshared/message_detail.h"
#include "appshared/window_data.h"
#include "visualiser/eqv_scene.h"
#include "zip_writer.h"
#include "platform/core/path_text.h"

namespace {

using EQVisual::EQV;
using vp::test::HttpAnswer;
using vp::test::HttpRequest;
using vp::test::LocalHttpServer;

// 0.5 differs from the default decay of 0.9, so a scene that loaded this text can be told from one
// that did not.
const std::string kStyle = R"({"Nodes":[{"nodeType":"BarNode"}],"dcrPw":0.5})";

struct Message {
  std::wstring name;
  std::int64_t a;
};

// The program's web agent, with a signal when a completion has run.
class SignallingAgent final : public ZuEngine::IWebAgent {
 public:
  void Download(const wchar_t* url, const wchar_t* name, std::function<void(int)> done) override {
    inner_.Download(url, name, [this, done](int status) {
      // The library's own callback runs before the count goes up, so a test woken by
      // WaitCompletions sees everything that callback did, including the messages it sent.
      done(status);
      std::lock_guard<std::mutex> g(m_);
      ++completions_;
      cv_.notify_all();
    });
  }
  void DownloadExplained(const wchar_t* url, const wchar_t* name,
                         std::function<void(int, const std::wstring&)> done) override {
    inner_.DownloadExplained(url, name, [this, done](int status, const std::wstring& why) {
      done(status, why);
      std::lock_guard<std::mutex> g(m_);
      ++completions_;
      cv_.notify_all();
    });
  }
  void Upload(std::wstring, std::wstring, std::map<std::wstring, std::wstring>, std::function<void(int)>) override {}
  // Waits (at most 20 s) for the n-th completion.
  bool WaitCompletions(int n) {
    std::unique_lock<std::mutex> g(m_);
    // Counting completions, instead of waiting for a bare signal, means one that ran before the
    // wait began is not lost. A timeout returns false, which fails the test instead of hanging it.
    return cv_.wait_for(g, std::chrono::seconds(20), [&] { return completions_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int completions_ = 0;
  // Declared last and so destroyed first: a completion still running while the agent shuts down
  // finds the mutex, the condition variable and the count alive.
  ZuEngine::WebAgentWinRT inner_;
};

class EqvStyleLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = home.Path() / "package";
    std::filesystem::create_directories(package_);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // file system is built on the folder. Its text differs from the pts.txt a style archive
    // brings, which shows whose file is found.
    std::ofstream(package_ / "pts.txt") << "package pts";
    inner_ = irr::io::createFileSystem();
    fs_ = new irr::io::CEngineFileSystem(inner_, package_.string().c_str());
    fs_->SealPackageArchives();
    eqv.styleLibrary.fileSystem = fs_;
    eqv.styleLibrary.renderLock = &renderLock;
    auto agent = std::make_unique<SignallingAgent>();
    // Ownership moves to the library in the next line. The plain pointer stays for waiting on
    // completions and is valid until TearDown resets webAgent.
    agent_ = agent.get();
    eqv.styleLibrary.webAgent = std::move(agent);
    // Sends the library to the local server; the style's name and ".eqvdat" are appended to this
    // address.
    settings_.root["eqvLibBaseUrl"] = server.Url("/app/player/lib/");
    GlobalSettings = &settings_;
    Quenda::Common::HostMessage.SetObserver([this](const wchar_t* name, std::int64_t a, std::int64_t) {
      // Messages can arrive while a transfer completes on another thread, so the list is guarded
      // here and copied out under the same lock in Messages.
      std::lock_guard<std::mutex> g(m_);
      messages_.push_back({name, a});
      cv_.notify_all();
    });
    Quenda::EqvOptions.styleScene = 0;
    ZuEngine::SetEngineFolderPaths(L"", L"", L"");
    // Takes away an activation an earlier test may have left, which would otherwise be handled as
    // this test's request.
    ZuEngine::TakeActivationPath();
  }
  void TearDown() override {
    Quenda::Common::HostMessage.SetObserver(nullptr);
    eqv.styleLibrary.webAgent.reset();  // waits for a transfer still running
    // The global points at a member of this fixture and must not outlive it.
    GlobalSettings = nullptr;
    // The style archive is unmounted while the file system still exists. After that each file
    // system gives up the reference its creation returned, the outer one before the one it was
    // built on.
    if (eqv.styleLibrary.mountedArchive) fs_->removeFileArchive(eqv.styleLibrary.mountedArchive);
    fs_->drop();
    inner_->drop();
    Quenda::EqvOptions.styleScene = 0;
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> g(m_);
    return messages_;
  }
  // Serves one answer for every request.
  void Serve(HttpAnswer a) {
    // The server's handler reads the answer under the same mutex, so a request sees either the old
    // answer or the new one whole.
    std::lock_guard<std::mutex> g(answerMutex_);
    answer_ = std::move(a);
  }
  // Downloads "MyStyle" and waits for the outcome; the messages then.
  std::vector<Message> Download() {
    ZuEngine::SetEngineFolderPaths(L"", L"MyStyle", L"eqvsp");
    EXPECT_TRUE(eqv.styleLibrary.DownloadPending());
    EXPECT_TRUE(ZuEngine::PeekActivation().path.empty()) << "a request runs once";
    // downloads_ counts along with the agent, so a second call in the same test waits for its own
    // transfer and is not satisfied by the first one's completion.
    EXPECT_TRUE(agent_->WaitCompletions(++downloads_));
    return Messages();
  }

  TestHome home;
  std::mutex answerMutex_;
  HttpAnswer answer_;
  // Declared after the mutex and the answer its handler uses, so both exist before the server
  // starts and outlast it.
  LocalHttpServer server{[this](const HttpRequest&) {
    std::lock_guard<std::mutex> g(answerMutex_);
    return answer_;
  }};
  ZeJsonSetting settings_;
  std::filesystem::path package_;
  irr::io::IFileSystem* inner_ = nullptr;
  irr::io::CEngineFileSystem* fs_ = nullptr;
  vp::CriticalSection renderLock;
  SignallingAgent* agent_ = nullptr;
  int downloads_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
  vp::test::SceneEnvironment env;
  EQV eqv;
};

TEST_F(EqvStyleLibraryTest, AnEqvspLinkDownloadsInstallsAndSelectsTheStyle) {
  // The archive holds a file the package also has and one it lacks, to test both sides of the
  // search order below.
  Serve({200, vp::test::MakeZip({{"style.eqvdef", kStyle}, {"pts.txt", "archive pts"}, {"res/a.png", "x"}})});
  // Cleared so that the 1 seen afterwards must come from the install.
  eqv.rebuild = 0;
  const auto messages = Download();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].name, L"EqvDownloading");
  EXPECT_EQ(messages[1].name, L"EqvDownloaded");
  EXPECT_EQ(messages[1].a, 1);
  EXPECT_EQ(messages[2].name, L"EqvUpdated");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "GET");
  EXPECT_EQ(server.Requests()[0].path, "/app/player/lib/MyStyle.eqvdat");
  EXPECT_EQ(Quenda::EqvOptions.styleScene.load(), 1);
  EXPECT_EQ(eqv.rebuild, 1);
  EXPECT_EQ(env.rebuildRequests, 1) << "the stage is asked to rebuild";
  EXPECT_EQ(eqv.styleText, kStyle);
  EXPECT_EQ(eqv.styleLibrary.styleName, L"MyStyle");
  EXPECT_TRUE(std::filesystem::exists(vp::PathFromWide(GetFileAgent()->LocalPath(L"DlStyle.eqvdat"))));
  EXPECT_TRUE(std::filesystem::exists(vp::PathFromWide(GetFileAgent()->LocalPath(L"DlStyleTemp.eqvdat"))))
      << "kept, so every rebuild installs it again";
  // The scene loads the installed text.
  ASSERT_TRUE(eqv.LoadStyle(Quenda::EqvFeed));
  EXPECT_FLOAT_EQ(eqv.dcrPw, 0.5f);
  // The archive is mounted behind the package: its own files are found, the package's win.
  irr::io::IReadFile* pts = fs_->createAndOpenFile("pts.txt");
  ASSERT_TRUE(pts);
  std::string text(std::size_t(pts->getSize()), '\0');
  pts->read(text.data(), irr::u32(text.size()));
  // The caller owns the reader and releases its reference here.
  pts->drop();
  EXPECT_EQ(text, "package pts");
  // Just the archive has this file, so finding it proves the archive is mounted.
  EXPECT_TRUE(fs_->existFile("res/a.png"));
}

TEST_F(EqvStyleLibraryTest, RequestsOfOtherSchemesOrWithoutAnAddressStartNothing) {
  Serve({200, vp::test::MakeZip({{"style.eqvdef", kStyle}})});
  ZuEngine::SetEngineFolderPaths(L"", L"Pack1", L"vorelafp");
  EXPECT_FALSE(eqv.styleLibrary.DownloadPending());
  EXPECT_EQ(ZuEngine::PeekActivation().path, L"Pack1") << "left for its own handler";
  // Removes the other scheme's request by hand, since the library left it in place, so that the
  // next call meets no request at all.
  ZuEngine::TakeActivationPath();
  EXPECT_FALSE(eqv.styleLibrary.DownloadPending()) << "no request";
  settings_.root["eqvLibBaseUrl"] = "";
  ZuEngine::SetEngineFolderPaths(L"", L"MyStyle", L"eqvsp");
  EXPECT_FALSE(eqv.styleLibrary.DownloadPending());
  EXPECT_TRUE(ZuEngine::PeekActivation().path.empty()) << "cleared without a fetch";
  // Checked once at the end, so it covers all three attempts: no request reached the server and
  // the page was told nothing.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(Messages().empty());
}

// The installed archive's bytes, to compare before and after.
std::string InstalledBytes() {
  // A missing file yields an empty string, not an error, which is what the comparison needs when
  // nothing was installed before.
  std::ifstream in(vp::PathFromWide(GetFileAgent()->LocalPath(L"DlStyle.eqvdat")), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EqvStyleLibraryTest, AFailedDownloadSaysWhyAndKeepsTheInstalledStyle) {
  Serve({200, vp::test::MakeZip({{"style.eqvdef", kStyle}})});
  // Installs a good style first, so that the failures below have something to leave alone.
  Download();
  ASSERT_EQ(eqv.styleText, kStyle);
  const std::string installed = InstalledBytes();
  struct Case {
    const char* what;
    HttpAnswer answer;
    const wchar_t* cause;
  };
  const Case cases[] = {
      {"not found", {404, "not here"}, L"HTTP status 404"},
      {"server error", {503, "busy"}, L"HTTP status 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The lock ends with this block. The observer and Messages take the same mutex during the
      // download, and holding it any longer would block them.
      std::lock_guard<std::mutex> g(m_);
      messages_.clear();
    }
    Serve(c.answer);
    const auto messages = Download();
    // A success sends three messages. Here the last, EqvUpdated, is absent and EqvDownloaded
    // carries 0.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].name, L"EqvDownloading");
    EXPECT_EQ(messages[1].name, L"EqvDownloaded");
    EXPECT_EQ(messages[1].a, 0);
    // The detail travels beside the message, under its name, and must hold both the style's name
    // and the cause.
    const std::wstring why = Quenda::Common::TakeMessageDetail(L"EqvDownloaded");
    EXPECT_NE(why.find(L"MyStyle"), std::wstring::npos) << vp::WideToUtf8(why);
    EXPECT_NE(why.find(c.cause), std::wstring::npos) << vp::WideToUtf8(why);
    EXPECT_EQ(eqv.styleText, kStyle) << "the installed style stays";
    EXPECT_EQ(InstalledBytes(), installed);
    EXPECT_NE(eqv.styleLibrary.mountedArchive, nullptr) << "and stays mounted";
    EXPECT_FALSE(std::filesystem::exists(vp::PathFromWide(GetFileAgent()->LocalPath(L"DlStyleTemp.eqvdat"))))
        << "the old temporary archive went when the download started";
  }
}

TEST_F(EqvStyleLibraryTest, RefusedArchivesLeaveTheInstalledStyleAsItWas) {
  const std::string good = vp::test::MakeZip({{"style.eqvdef", kStyle}, {"b.txt", std::string(4000, 'b')}});
  struct Case {
    const char* what;
    std::string body;
    const wchar_t* cause;
  };
  // The cuts follow the ZIP layout: a local header has 30 fixed bytes and then the name, 12 for
  // style.eqvdef. 20 bytes end inside the header, while 60 reach past the name. The zero byte case
  // gives its length explicitly, because a plain literal would end at that byte.
  const Case cases[] = {
      {"empty", "", L"not a style archive"},
      {"not a zip", "<html>hello</html>", L"not a style archive"},
      {"truncated in the style", good.substr(0, 60), L"style"},
      {"truncated in the header", good.substr(0, 20), L"style"},
      {"no style", vp::test::MakeZip({{"other.txt", "x"}}), L"no readable style.eqvdef"},
      {"empty style", vp::test::MakeZip({{"style.eqvdef", ""}}), L"no readable style.eqvdef"},
      {"style starting with a zero byte", vp::test::MakeZip({{"style.eqvdef", std::string("\0{}", 3)}}),
       L"no readable style.eqvdef"},
  };
  // The order matters: the round without an installed style has to come first, since the second
  // round's install stays for the rest of the test. In the first round installed is empty and
  // mounted is null, and the same checks then require that nothing has appeared.
  for (bool installedFirst : {false, true}) {
    SCOPED_TRACE(installedFirst ? "a style installed before" : "nothing installed before");
    std::string installed;
    irr::io::IFileArchive* mounted = nullptr;
    if (installedFirst) {
      Serve({200, good});
      Download();
      ASSERT_EQ(eqv.styleText, kStyle);
      installed = InstalledBytes();
      mounted = eqv.styleLibrary.mountedArchive;
      ASSERT_NE(mounted, nullptr);
    }
    // The good install of the second round set this to 1, so it is put back before the refused
    // archives are tried.
    Quenda::EqvOptions.styleScene = 0;
    // Taken after the good install, whose own rebuild request must not count.
    const int rebuilds = env.rebuildRequests;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      {
        std::lock_guard<std::mutex> g(m_);
        messages_.clear();
      }
      // A marker that no archive contains, so any write to styleText would show, even one of the
      // same style again.
      eqv.styleText = "kept";
      Serve({200, c.body});
      const auto messages = Download();
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(messages[1].name, L"EqvDownloaded");
      EXPECT_EQ(messages[1].a, 0) << "EQV ERROR!";
      const std::wstring why = Quenda::Common::TakeMessageDetail(L"EqvDownloaded");
      EXPECT_NE(why.find(c.cause), std::wstring::npos) << vp::WideToUtf8(why);
      EXPECT_EQ(eqv.styleText, "kept");
      EXPECT_EQ(eqv.styleLibrary.mountedArchive, mounted) << "the installed archive stays mounted";
      EXPECT_EQ(InstalledBytes(), installed) << "DlStyle.eqvdat is unchanged";
      EXPECT_EQ(Quenda::EqvOptions.styleScene.load(), 0);
      // No half-finished copy may be left beside the installed archive.
      EXPECT_FALSE(std::filesystem::exists(vp::PathFromWide(GetFileAgent()->LocalPath(L"DlStyle.eqvdat.new"))));
    }
    EXPECT_EQ(env.rebuildRequests, rebuilds);
  }
}

TEST_F(EqvStyleLibraryTest, InstallStyleTakesAGivenSourceOfThreeOrMoreCharacters) {
  const auto temp = GetFileAgent()->LocalPath(L"DlStyleTemp.eqvdat");
  // Puts an archive where a finished download lies, which is the source used when none is given.
  // The stream is a temporary, so the file is closed before the install reads it.
  std::ofstream(vp::PathFromWide(temp), std::ios::binary) << vp::test::MakeZip({{"style.eqvdef", kStyle}});
  const auto other = vp::PathToWide(home.Path() / "preset.eqvdat");
  std::ofstream(vp::PathFromWide(other), std::ios::binary)
      << vp::test::MakeZip({{"style.eqvdef", R"({"tgtVer":150,"x":1})"}});
  // Two characters are too few to count as a source, so the download is installed instead and the
  // call still succeeds.
  EXPECT_TRUE(eqv.styleLibrary.InstallStyle(L"ab"));
  EXPECT_EQ(eqv.styleText, kStyle);
  EXPECT_TRUE(eqv.styleLibrary.InstallStyle(other));
  EXPECT_EQ(eqv.styleText, R"({"tgtVer":150,"x":1})");
  EXPECT_FALSE(eqv.styleLibrary.InstallStyle(vp::PathToWide(home.Path() / "missing.eqvdat")));
  EXPECT_EQ(eqv.styleText, R"({"tgtVer":150,"x":1})") << "a failed copy keeps the style";
  // Two installs have succeeded and one archive is mounted: a new style replaces the one before it
  // and does not stack on top.
  EXPECT_EQ(fs_->getFileArchiveCount(), 1u) << "and the installed archive stays mounted";
}

}  // namespace
