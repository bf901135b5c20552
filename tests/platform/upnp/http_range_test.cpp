// The cast file server's byte ranges: the Range header as HTTP semantics read it, and
// the answers the server gives for them on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/upnp/upnp.h"

using namespace vp::upnp;

namespace {

// Checks range handling at two levels: header strings given straight to ParseRangeHeader, then
// requests to a running HttpFileServer, where the same choices show as status, body and length.
// Both tables assume 1000 bytes, which the fixture writes to a temporary file and publishes anew
// for each test. The outcomes fall into three groups: one contiguous part, the whole file, or no
// byte at all.
TEST(HttpRange, HeaderValuesForAFileOf1000Bytes) {
  struct Case {
    const char* value;
    RangeAnswer answer;
    std::uint64_t first = 0, last = 0;
  };
  // A suffix counts from the end: -200 gives 1000 - 200 = 800 up to 999, and -5000 is longer than
  // the file, so it starts at 0. An end past the file is cut to 999.
  const Case cases[] = {
      {"bytes=0-499", RangeAnswer::Partial, 0, 499},
      {"bytes=500-", RangeAnswer::Partial, 500, 999},
      {"bytes=-200", RangeAnswer::Partial, 800, 999},
      {"bytes=-5000", RangeAnswer::Partial, 0, 999},
      {"bytes=990-5000", RangeAnswer::Partial, 990, 999},
      {"bytes=0-1048575", RangeAnswer::Partial, 0, 999},
      {"BYTES = 10-19", RangeAnswer::Partial, 10, 19},
      {"bytes=10-19, 20-29", RangeAnswer::Partial, 10, 29},     // touching: one part
      {"bytes=10-29,15-19,,", RangeAnswer::Partial, 10, 29},    // overlapping; empty list elements
      {"bytes=5000-6000, 0-9", RangeAnswer::Partial, 0, 9},     // the one that lies in the file
      {"bytes=0-9,100-109", RangeAnswer::Whole},                // a gap: the whole file
      {"bytes=200-100", RangeAnswer::Whole},                    // last before first: no range
      {"bytes=1000-", RangeAnswer::Unsatisfiable},
      {"bytes=1000-2000, 3000-", RangeAnswer::Unsatisfiable},
      {"bytes=-0", RangeAnswer::Unsatisfiable},
      {"bytes=0-9, x", RangeAnswer::Whole},                     // one bad element spoils the header
      {"bytes=", RangeAnswer::Whole},
      {"bytes=1-2-3", RangeAnswer::Whole},
      {"bytes=+1-2", RangeAnswer::Whole},
      {"bytes=99999999999999999999-", RangeAnswer::Whole},      // past 64 bits
      {"items=0-9", RangeAnswer::Whole},
      {"bytes 0-9", RangeAnswer::Whole},
      {"", RangeAnswer::Whole},
  };
  for (const auto& c : cases) {
    // No row expects 7-7, so a Partial answer that leaves the range unwritten fails the
    // comparison.
    ByteRange r{7, 7};
    EXPECT_EQ(ParseRangeHeader(c.value, 1000, &r), c.answer) << c.value;
    if (c.answer == RangeAnswer::Partial) {
      EXPECT_EQ(r.first, c.first) << c.value;
      EXPECT_EQ(r.last, c.last) << c.value;
    }
  }
  ByteRange r;
  EXPECT_EQ(ParseRangeHeader("bytes=0-", 0, &r), RangeAnswer::Unsatisfiable);  // an empty file has no byte 0
  EXPECT_EQ(ParseRangeHeader("bytes=-10", 0, &r), RangeAnswer::Unsatisfiable);
}

class HttpRangeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-range-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Repeating letters make a shifted body visible: byte 100 is 'w', since 100 % 26 is 22.
    for (int i = 0; i < 1000; ++i) bytes_ += char('a' + i % 26);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before Publish sees it.
    std::ofstream(dir_ + "/f.bin", std::ios::binary) << bytes_;
    ASSERT_EQ(server_.Start("127.0.0.1"), S_OK);
    url_ = server_.Publish(dir_ + "/f.bin", "application/octet-stream", "f.bin");
  }
  void TearDown() override {
    // The server stops first, so the file does not vanish while it is still being served.
    server_.Stop();
    // With an error code remove_all reports failure without throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_, bytes_, url_;
  HttpFileServer server_;
};

TEST_F(HttpRangeServer, AnswersOneRangeTheWholeFileOr416) {
  struct Case {
    const char* range;  // null: no Range header
    long status;
    // Unlike the first table this one holds a length, which is also the expected Content-Length;
    // the 416 row expects an empty body.
    std::uint64_t first, length;
    const char* contentRange;
  };
  const Case cases[] = {
      {nullptr, 200, 0, 1000, nullptr},
      {"bytes=0-1048575", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=100-199", 206, 100, 100, "bytes 100-199/1000"},
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=200-100", 200, 0, 1000, nullptr},
      {"bytes=0-9,5-19", 206, 0, 20, "bytes 0-19/1000"},
      {"bytes=0-9,500-509", 200, 0, 1000, nullptr},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers;
    if (c.range) headers.push_back(std::string("Range: ") + c.range);
    HttpAnswer a = HttpRequest("GET", url_, headers, {});
    const std::string what = c.range ? c.range : "(no range)";
    // A failed request ends the test here, before its unset fields are compared.
    ASSERT_TRUE(a.error.empty()) << what << ": " << a.error;
    EXPECT_EQ(a.status, c.status) << what;
    EXPECT_EQ(a.body, bytes_.substr(c.first, c.length)) << what;
    EXPECT_EQ(a.contentLength, std::int64_t(c.length)) << what;
    if (c.contentRange) {
      EXPECT_EQ(a.rangeTotal, 1000) << what;
    }
  }
}

}  // namespace
