/*
 * Runs the web agent against an HTTP server inside the test process, with the program's folders
 * redirected to a scratch home. Downloads go to a file that starts out as "old", so a test can
 * tell a saved body from a failed transfer that left the file alone. Completions arrive
 * asynchronously, and the tests wait for them through a promise and its future. The remaining
 * tests cover cancelling by destroying an agent or through the process-wide call, a full disk, and
 * the form fields of an upload.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "platform/core/appfolders.h"
#include "platform/net/local_http_server.h"
#include "services/web_agent.h"

namespace ZuEngine {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a comparison with "old" also shows that
// the file still exists.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// Widens byte by byte, which suits the ASCII URLs and paths used here but does not decode UTF-8.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class WebAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    home_ = fs::temp_directory_path() / ("vp_webagent_" + std::to_string(::getpid()));
    fs::create_directories(home_);
    // The variable has to be set before the reload, and the reload has to come before
    // GetAppFolders, or local_ would point outside the scratch home.
    setenv("VORELPLAYER_HOME", home_.c_str(), 1);
    vp::ReloadAppFolders();
    local_ = vp::GetAppFolders().local / "DlStyleTemp.eqvdat";
    std::ofstream(local_) << "old";
  }
  void TearDown() override { fs::remove_all(home_); }
  // Turns the asynchronous call into a blocking one. The callback holds a reference to done, which
  // stays alive because the function does not return until the status is in. A transfer that did
  // not complete would block the test here.
  int Download(const std::string& url, const wchar_t* name = L"DlStyleTemp.eqvdat") {
    std::promise<int> done;
    agent_.Download(W(url).c_str(), name, [&](int s) { done.set_value(s); });
    return done.get_future().get();
  }

  vp::test::LocalHttpServer server_{[](const vp::test::HttpRequest& r) -> vp::test::HttpAnswer {
    if (r.path == "/style") return {200, "style data"};
    if (r.path == "/404") return {404, "error page"};
    if (r.path == "/500") return {500, "oops"};
    if (r.path == "/stall") return {200, "", true};
    // 1024 bytes sent 100 times make 102400, twice the cap of 51200 that the tests set.
    if (r.path == "/big") return {200, std::string(1024, 'b'), false, 100};
    return {200, "ok"};
  }};
  fs::path home_, local_;
  // Declared after server_, so it is destroyed first, while the server still exists.
  WebAgentWinRT agent_;
};

TEST_F(WebAgentTest, DownloadReportsZeroOnlyForA2xxBody) {
  EXPECT_EQ(Download(server_.Url("/style")), 0);
  EXPECT_EQ(Slurp(local_), "style data");
  // The successful download replaced the content. Putting "old" back lets the check below show
  // that neither error page was saved.
  std::ofstream(local_) << "old";
  EXPECT_EQ(Download(server_.Url("/404")), 404);
  EXPECT_EQ(Download(server_.Url("/500")), 500);
  EXPECT_EQ(Slurp(local_), "old");
  auto reqs = server_.Requests();
  ASSERT_FALSE(reqs.empty());
  // Requests are kept in order of arrival, so the first is the one for /style.
  EXPECT_NE(reqs[0].headers.find("Cache-Control: no-cache"), std::string::npos);
}

TEST_F(WebAgentTest, TimeoutCapBadUrlAndBadNameFail) {
  agent_.SetTransferTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(Download(server_.Url("/stall")), -1);
  agent_.SetMaxBodyBytes(50 * 1024);
  EXPECT_EQ(Download(server_.Url("/big")), -1);
  // With no HTTP answer there is no status to report, so the result is -1, unlike the 404 and 500
  // above.
  EXPECT_EQ(Download("http://127.0.0.1:" + std::to_string(vp::test::LocalHttpServer::ClosedPort()) + "/"), -1);
  EXPECT_EQ(Download("::not a url"), -1);
  // The server answers /style with 200, so this failure can come only from the file name.
  EXPECT_EQ(Download(server_.Url("/style"), L"../escape.txt"), -1);
  EXPECT_FALSE(fs::exists(home_ / "escape.txt"));
  EXPECT_EQ(Slurp(local_), "old");
}

TEST_F(WebAgentTest, DestroyingTheAgentCancelsItsTransfer) {
  bool called = false;
  {
    WebAgentWinRT agent;
    // The loop below waits until the server has seen the request, so the agent is destroyed in the
    // middle of a transfer and not before it began. The flag lives outside the block because the
    // callback refers to it.
    agent.Download(W(server_.Url("/stall")).c_str(), L"DlStyleTemp.eqvdat", [&](int) { called = true; });
    while (server_.Requests().empty()) std::this_thread::yield();
  }  // returns once the transfer has stopped
  EXPECT_FALSE(called);
  EXPECT_EQ(Slurp(local_), "old");
}

TEST_F(WebAgentTest, FailedDownloadsSayWhyInWords) {
  struct Case {
    const char* what;
    std::string url;
    const wchar_t* name;
    // A part of the message to look for, not the whole. "onnect" matches with either a capital or
    // a small c, and "larger than" stops before the size.
    const wchar_t* words;
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(vp::test::LocalHttpServer::ClosedPort()) + "/";
  const Case cases[] = {
      {"not found", server_.Url("/404"), L"DlStyleTemp.eqvdat", L"the server answered with HTTP status 404"},
      {"stalled", server_.Url("/stall"), L"DlStyleTemp.eqvdat", L"the server did not answer in time"},
      {"over the cap", server_.Url("/big"), L"DlStyleTemp.eqvdat", L"the file is larger than"},
      {"no server", closed, L"DlStyleTemp.eqvdat", L"onnect"},
      {"not a URL", "::not a url", L"DlStyleTemp.eqvdat", L"not an http or https URL"},
      {"a name leaving the folder", server_.Url("/style"), L"../escape.txt", L"not a plain name"},
  };
  agent_.SetTransferTimeout(std::chrono::milliseconds(300));
  agent_.SetMaxBodyBytes(50 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pair takes a copy of the text, so it can be read after the callback has returned.
    std::promise<std::pair<int, std::wstring>> done;
    agent_.DownloadExplained(W(c.url).c_str(), c.name,
                             [&](int s, const std::wstring& why) { done.set_value({s, why}); });
    const auto [status, why] = done.get_future().get();
    EXPECT_NE(status, 0);
    EXPECT_NE(why.find(c.words), std::wstring::npos) << std::string(why.begin(), why.end());
  }
  EXPECT_EQ(Slurp(local_), "old");
}

// On a full disk the words name the cause, not only the file (run by
// full_disk.sh on a small tmpfs; skipped elsewhere).
TEST(WebAgentFullDisk, AFullDiskIsNamedAsTheCause) {
  const char* dir = std::getenv("VP_FULL_DISK_DIR");
  if (!dir) GTEST_SKIP() << "needs VP_FULL_DISK_DIR (full_disk.sh)";
  // This test does not use the fixture, so it points the program's folders at the small disk
  // itself.
  setenv("VORELPLAYER_HOME", dir, 1);
  vp::ReloadAppFolders();
  vp::test::LocalHttpServer server{[](const vp::test::HttpRequest&) {
    return vp::test::HttpAnswer{200, std::string(64 * 1024, 'b'), false, 16};  // 1 MB
  }};
  WebAgentWinRT agent;
  std::promise<std::pair<int, std::wstring>> done;
  agent.DownloadExplained(W(server.Url("/big")).c_str(), L"DlStyleTemp.wxtsp",
                          [&](int s, const std::wstring& why) { done.set_value({s, why}); });
  const auto [status, why] = done.get_future().get();
  EXPECT_EQ(status, -1);
  // Compared whole, unlike the table above, so a message that added the file name would fail.
  EXPECT_EQ(why, L"no space is left on the disk");
  // Nothing is left behind on the disk that is full.
  for (const auto& e : fs::directory_iterator(vp::GetAppFolders().local))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// In a child process (the cancel holds for the rest of the process): a stalled
// transfer and one started after the cancel both end without their completions;
// exits 0 when all went so.
void CancelEveryTransferThenExit(const fs::path& local) {
  // A server of the child's own (the fixture's serves on a thread of the parent).
  vp::test::LocalHttpServer slow{[](const vp::test::HttpRequest&) { return vp::test::HttpAnswer{200, "", true}; }};
  bool called = false;
  // Held by pointer so that the agent can be destroyed at a chosen point, after the cancel and
  // before the flags are read.
  auto agent = std::make_unique<WebAgentWinRT>();  // the default time-out: two minutes
  agent->Download(W(slow.Url("/stall")).c_str(), L"DlStyleTemp.eqvdat", [&](int) { called = true; });
  while (slow.Requests().empty()) std::this_thread::yield();
  CancelAllWebTransfers();
  agent.reset();  // returns once the stalled transfer stopped
  bool laterCalled = false;
  {
    // The block destroys this agent before laterCalled is read. The server would stall its request
    // as well, so without the cancel it would wait for the time-out.
    WebAgentWinRT later;  // made after the cancel: its transfers end at once
    later.Download(W(slow.Url("/stall")).c_str(), L"DlStyleTemp.eqvdat", [&](int) { laterCalled = true; });
  }
  // The parent sees only the exit code, so all three checks are folded into it. Leaving through
  // std::exit does not run the destructors of locals such as slow.
  std::exit(!called && !laterCalled && Slurp(local) == "old" ? 0 : 1);
}

TEST_F(WebAgentTest, TheProgramsExitCancelsEveryTransferAtOnce) {
  // This style runs the test program afresh for the child instead of continuing a fork of a
  // process that already has a server thread. The child goes through SetUp again, and its own
  // process id gives it its own folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CancelEveryTransferThenExit(local_), ::testing::ExitedWithCode(0), "");
}

TEST_F(WebAgentTest, UploadSendsNonEmptyFieldsInKeyOrderThenImagefilePng) {
  const fs::path file = home_ / "shot.png";
  std::ofstream(file) << "PIXELS";
  std::promise<int> done;
  // The fields are passed out of order and one is empty, so the body shows both the sorting and
  // the omission.
  agent_.Upload(W(server_.Url("/up")), W(file.string()), {{L"zeta", L"3"}, {L"alpha", L"1"}, {L"empty", L""}},
                [&](int s) { done.set_value(s); });
  EXPECT_EQ(done.get_future().get(), 0);
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& b = reqs[0].body;
  const auto a = b.find("name=\"alpha\""), z = b.find("name=\"zeta\""),
             f = b.find("name=\"file1\"; filename=\"imagefile.png\"");
  // These must stop the test: npos is the largest value, so a missing file part would still pass
  // EXPECT_LT(z, f).
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(z, std::string::npos);
  ASSERT_NE(f, std::string::npos);
  EXPECT_LT(a, z);
  EXPECT_LT(z, f);
  EXPECT_EQ(b.find("name=\"empty\""), std::string::npos);
  EXPECT_NE(b.find("Content-Type: image/png"), std::string::npos);

  std::promise<int> failed;
  // An upload reports an HTTP error as -1, where Download passes on the status 500 itself.
  agent_.Upload(W(server_.Url("/500")), W(file.string()), {}, [&](int s) { failed.set_value(s); });
  EXPECT_EQ(failed.get_future().get(), -1);
}

}  // namespace
}  // namespace ZuEngine
