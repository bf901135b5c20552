/*
 * Checks the trace's line layout, where its lines go according to an environment variable, and the
 * receiver that can listen in. The fixture gives each test its own file path, and tests change the
 * variable first and then call ReloadTraceSetting so that it takes effect. Setting and receiver
 * are shared by the whole process, which is why tests undo both before they end. Lines written
 * from several threads are compared as sets, since their order between threads is open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"

namespace vp {
namespace {

// True when line is exactly the trace line of some tick and thread id with this text.
bool IsTraceLine(const std::string& line, const std::string& text) {
  unsigned tick = 0;
  int tid = 0, used = 0;
  // %n does not count towards sscanf's result, so two numbers are expected, and used stays 0 if
  // the closing bracket is missing. Leading blanks are skipped, so the padded "$       5[   42]
  // hello" reads as 5 and 42.
  if (std::sscanf(line.c_str(), "$%u[%d] %n", &tick, &tid, &used) != 2 || used == 0) return false;
  // Building the line again from the parsed numbers checks padding, text and the CR LF at the end
  // in one comparison.
  return line == FormatTraceLine(tick, tid, text);
}

TEST(Trace, LineFormat) {
  EXPECT_EQ(FormatTraceLine(5, 42, "hello"), "$       5[   42] hello\r\n");
  // The tick is padded to 8 places and the thread id to 5; longer numbers widen the line and are
  // not cut.
  EXPECT_EQ(FormatTraceLine(123456789, 1234567, "x"), "$123456789[1234567] x\r\n");
  EXPECT_EQ(FormatTraceLine(0, 0, ""), "$       0[    0] \r\n");
  EXPECT_EQ(CurrentThreadId(), static_cast<int>(::gettid()));
  int other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, CurrentThreadId());
}

class TraceFile : public ::testing::Test {
 protected:
  std::filesystem::path path;
  void SetUp() override {
    // Process id and test name keep test processes running side by side, and tests within one,
    // from sharing a file.
    path = std::filesystem::temp_directory_path() /
           ("vp-trace-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    std::filesystem::remove(path);
  }
  void TearDown() override {
    ::unsetenv("VORELPLAYER_TRACE");
    // Reloading with the variable unset closes the file before it is removed, and leaves the trace
    // off for the next test.
    ReloadTraceSetting();
    std::filesystem::remove(path);
  }
  std::string Read() {
    // A file that does not exist reads as an empty string, which the sink test relies on while the
    // trace is off.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(TraceFile, OffWhenUnset) {
  ::unsetenv("VORELPLAYER_TRACE");
  ReloadTraceSetting();
  EXPECT_FALSE(TraceEnabled());
  ::testing::internal::CaptureStderr();
  TraceLine("nothing");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TraceFile, StderrForOneOrEmpty) {
  for (const char* v : {"1", ""}) {
    ::setenv("VORELPLAYER_TRACE", v, 1);
    ReloadTraceSetting();
    EXPECT_TRUE(TraceEnabled());
    ::testing::internal::CaptureStderr();
    TraceF("value %d", 7);
    std::string got = ::testing::internal::GetCapturedStderr();
    // The whole capture must equal one trace line, so a second line or stray output fails too.
    EXPECT_TRUE(IsTraceLine(got, "value 7")) << got;
  }
}

TEST_F(TraceFile, WholeLinesFromManyThreadsAppendToTheFile) {
  { std::ofstream(path) << "earlier\n"; }
  ::setenv("VORELPLAYER_TRACE", path.c_str(), 1);
  ReloadTraceSetting();
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) TraceF("thread %d line %d %s", t, i, std::string(50, 'x').c_str());
    });
  for (auto& t : ts) t.join();
  TraceLine(std::wstring_view(L"wide \u00e9"));
  ::unsetenv("VORELPLAYER_TRACE");
  ReloadTraceSetting();  // closes the file

  std::string all = Read();
  // The text written beforehand must still lead the file, which shows that the trace appends; its
  // 8 bytes are then skipped.
  ASSERT_EQ(all.rfind("earlier\n", 0), 0u);
  std::istringstream in(all.substr(8));
  std::string line;
  int count = 0;
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(50, 'x'));
  while (std::getline(in, line)) {
    line += "\n";
    // The wide line was traced after the threads were joined, so it must be the last one, at index
    // 800.
    if (count == kThreads * kLines) {
      EXPECT_TRUE(IsTraceLine(line, "wide \xC3\xA9")) << line;
    } else {
      std::size_t at = line.find("] ");
      ASSERT_NE(at, std::string::npos) << line;
      // The 4 covers "] " before the text and CR LF after it. For "$       5[   42] hello\r\n" the
      // bracket is at 15 and the size is 24, which leaves 5 characters.
      std::string text = line.substr(at + 2, line.size() - at - 4);
      EXPECT_TRUE(IsTraceLine(line, text)) << line;
      EXPECT_EQ(expected.erase(text), 1u) << line;  // each line whole and once
    }
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines + 1);
  EXPECT_TRUE(expected.empty());
}

TEST_F(TraceFile, ExceptionsEscapingWorkAreTraced) {
  ::setenv("VORELPLAYER_TRACE", path.c_str(), 1);
  ReloadTraceSetting();
  Dispatcher d;
  d.RunAsync([] { throw std::runtime_error("dispatcher boom"); });
  d.ProcessPending();
  ThreadPool pool(1);
  pool.RunAsync([] { throw std::runtime_error("pool boom"); }).Wait();
  // Read while the trace is still open, so lines must reach the file as they are traced and not
  // first at closing.
  std::string all = Read();
  EXPECT_NE(all.find("dispatcher boom"), std::string::npos) << all;
  EXPECT_NE(all.find("pool boom"), std::string::npos) << all;
}

// The receiver gets each line's bare text whether the trace is on or off, whole
// and once per line from many threads; the file trace is unchanged meanwhile, and
// nothing reaches the receiver after it is removed.
TEST_F(TraceFile, SinkSeesEveryLineWithTheTraceOnOrOff) {
  for (bool fileOn : {false, true}) {
    SCOPED_TRACE(fileOn ? "trace to a file" : "trace off");
    std::filesystem::remove(path);
    if (fileOn) ::setenv("VORELPLAYER_TRACE", path.c_str(), 1);
    else ::unsetenv("VORELPLAYER_TRACE");
    ReloadTraceSetting();
    std::mutex m;
    // A multiset, so a line delivered twice makes the comparison fail instead of vanishing.
    std::multiset<std::string> got;
    SetTraceSink([&](std::string_view text) {
      std::lock_guard<std::mutex> g(m);
      got.insert(std::string(text));
    });
    EXPECT_TRUE(TraceEnabled());
    constexpr int kThreads = 3, kLines = 100;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) TraceF("t%d i%d", t, i);
      });
    for (auto& t : ts) t.join();
    TraceLine(std::wstring_view(L"wide \u00e9"));
    // The receiver refers to this round's mutex and set, so it must be removed before they go out
    // of scope.
    SetTraceSink(nullptr);
    EXPECT_EQ(TraceEnabled(), fileOn);
    TraceLine("after removal");

    std::multiset<std::string> expected{"wide \xC3\xA9"};
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kLines; ++i) expected.insert("t" + std::to_string(t) + " i" + std::to_string(i));
    EXPECT_EQ(got, expected);
    ::unsetenv("VORELPLAYER_TRACE");
    ReloadTraceSetting();
    const std::string all = Read();
    if (fileOn) {
      EXPECT_NE(all.find("] t2 i99\r\n"), std::string::npos);
      EXPECT_NE(all.find("] after removal\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(all, "");
    }
  }
}

// A receiver that throws loses its line; the trace and the caller go on.
TEST_F(TraceFile, ThrowingSinkDoesNotStopTheTrace) {
  ::setenv("VORELPLAYER_TRACE", path.c_str(), 1);
  ReloadTraceSetting();
  int calls = 0;
  SetTraceSink([&](std::string_view) {
    ++calls;
    throw std::runtime_error("receiver boom");
  });
  EXPECT_NO_THROW(TraceLine("one"));
  EXPECT_NO_THROW(TraceF("two %d", 2));
  SetTraceSink(nullptr);
  // The second call shows that a receiver stays installed after it has thrown.
  EXPECT_EQ(calls, 2);
  const std::string all = Read();
  EXPECT_NE(all.find("] one\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("] two 2\r\n"), std::string::npos) << all;
}

}  // namespace
}  // namespace vp
