/*
 * Checks downloads and uploads against a real server on the loopback address. The target file
 * already holds "old content", so a write by a failed request shows. Route turns paths into
 * answers, and the fixture joins that server to a folder of its own; the tests then compare the
 * result, the bytes in the target and the requests the server logged. The server logs a request
 * before it answers, so the record is there once a call has succeeded, and even while an answer
 * stalls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/net/http.h"
#include "platform/net/local_http_server.h"

namespace vp::net {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file. The folder
// count in ExpectNoLeftovers tells the two apart, as it wants exactly one entry.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs on the server's connection threads, possibly several at once. It touches no shared state
// and so needs no lock.
test::HttpAnswer Route(const test::HttpRequest& r) {
  if (r.path == "/ok") return {200, "hello body"};
  if (r.path == "/empty") return {200, ""};
  if (r.path == "/404") return {404, "not here"};
  if (r.path == "/500") return {500, "broken"};
  if (r.path == "/stall") return {200, "", true};
  if (r.path == "/big") return {200, std::string(64 * 1024, 'x'), false, 32};  // 2 MiB
  if (r.path == "/upload") return {200, "thanks"};
  return {404, ""};
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("vp_net_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    target_ = dir_ / "file.bin";
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before a test starts.
    std::ofstream(target_) << "old content";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Only the target stays in the folder: no temporary file is left behind.
  void ExpectNoLeftovers() {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir_)) {
      (void)e;
      ++n;
    }
    EXPECT_EQ(n, 1);
  }
  // A new fixture object is made for each test, so Requests() starts empty and a count of 1 means
  // this test's own request.
  test::LocalHttpServer server_{Route};
  fs::path dir_, target_;
};

TEST_F(HttpTest, GetStoresTheBodyOnlyForA2xxAnswer) {
  struct Case {
    const char* path;
    bool ok;
    long status;
    const char* content;
  } cases[] = {
      {"/ok", true, 200, "hello body"},
      {"/empty", true, 200, ""},
      {"/404", false, 404, "old content"},
      {"/500", false, 500, "old content"},
  };
  for (const Case& c : cases) {
    // Written again for each case, because a success replaces it: after "/empty" the "/404" case
    // would otherwise find an empty file.
    std::ofstream(target_) << "old content";
    HttpResult r = GetToFile(server_.Url(c.path), target_.string());
    EXPECT_EQ(r.Ok(), c.ok) << c.path << " " << r.error;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(Slurp(target_), c.content) << c.path;
    ExpectNoLeftovers();
  }
}

TEST_F(HttpTest, NoCacheAsksTheServer) {
  HttpOptions o;
  o.noCache = true;
  ASSERT_TRUE(GetToFile(server_.Url("/ok"), target_.string(), o).Ok());
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].headers.find("Cache-Control: no-cache"), std::string::npos);
}

TEST_F(HttpTest, StallTimesOutAndOversizedBodyFailsWithoutTouchingTheFile) {
  HttpOptions o;
  o.totalTimeout = std::chrono::milliseconds(300);
  HttpResult r = GetToFile(server_.Url("/stall"), target_.string(), o);
  EXPECT_EQ(r.hr, HR_TIMEOUT);
  HttpOptions cap;
  // 1 MiB, against a body of 32 times 64 KiB, which is 2 MiB.
  cap.maxBodyBytes = 1 << 20;
  r = GetToFile(server_.Url("/big"), target_.string(), cap);
  EXPECT_EQ(r.hr, E_NOT_SUFFICIENT_BUFFER);
  EXPECT_EQ(Slurp(target_), "old content");
  ExpectNoLeftovers();
  EXPECT_TRUE(GetToFile(server_.Url("/big"), target_.string()).Ok());  // under the default cap
  EXPECT_EQ(fs::file_size(target_), 2u << 20);
}

TEST_F(HttpTest, RefusedAndMalformedUrlsFailAtOnce) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::LocalHttpServer::ClosedPort()) + "/ok";
  for (const std::string& url : {refused, std::string("not a url"), std::string("ftp://127.0.0.1/x"),
                                 std::string("file:///etc/passwd"), std::string("http://")}) {
    HttpResult r = GetToFile(url, target_.string());
    EXPECT_FALSE(r.Ok()) << url;
    // Status 0 means that no HTTP answer came, unlike the 404 and 500 cases, which fail with a
    // status.
    EXPECT_EQ(r.status, 0) << url;
    EXPECT_EQ(Slurp(target_), "old content");
  }
  EXPECT_TRUE(IsHttpUrl("https://example.org/a?b=c"));
  EXPECT_FALSE(IsHttpUrl("http://a b/"));
  EXPECT_FALSE(IsHttpUrl("javascript:alert(1)"));
}

TEST_F(HttpTest, CancelStopsARunningTransfer) {
  CancellationTokenSource cts;
  auto task = GetToFileAsync(server_.Url("/stall"), target_.string(), {}, cts.Token());
  while (server_.Requests().empty()) std::this_thread::yield();
  // The loop above waits until the server has logged the request, so the cancel meets a transfer
  // under way and not one that has yet to start.
  cts.Cancel();
  HttpResult r = task.Get();
  EXPECT_EQ(r.hr, HR_CANCELLED);
  EXPECT_EQ(Slurp(target_), "old content");
}

TEST_F(HttpTest, MultipartPostSendsFieldsThenTheFile) {
  const fs::path up = dir_ / "pic.bin";
  std::ofstream(up) << "PNGDATA";
  HttpResult r = PostMultipart(server_.Url("/upload"), {{"a", "1"}, {"b", "two"}},
                               {"file1", up.string(), "imagefile.png", "image/png"});
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.body, "thanks");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& b = reqs[0].body;
  // The file part must carry the name given in the call, "imagefile.png", and not "pic.bin" from
  // the disk. The three positions are then compared to prove the order of the parts.
  const auto a = b.find("name=\"a\""), bb = b.find("name=\"b\""), f = b.find("name=\"file1\"; filename=\"imagefile.png\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(bb, std::string::npos);
  ASSERT_NE(f, std::string::npos);
  EXPECT_LT(a, bb);
  EXPECT_LT(bb, f);
  EXPECT_NE(b.find("PNGDATA"), std::string::npos);
  EXPECT_EQ(PostMultipart(server_.Url("/upload"), {}, {"file1", (dir_ / "missing").string(), "x", ""}).hr,
            HR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace vp::net
