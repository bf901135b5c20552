// The hand-over from a second start to the running instance: every file of
// many starts arrives once and in order, a slow peer holds nobody up, a long
// runtime folder still works, and hostile requests are refused.
#include "shell/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/appfolders.h"
#include "platform/core/trace.h"

namespace fs = std::filesystem;
using namespace Quenda;

namespace {

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("vp-handover-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("VORELPLAYER_HOME", home_.c_str(), 1);
    vp::ReloadAppFolders();
    sock_ = (home_ / "s.sock").string();
    vp::SetTraceSink([this](std::string_view line) {
      std::lock_guard<std::mutex> g(m_);
      if (line.find("instance: activation handed over") != std::string_view::npos) ++tracedHandOvers_;
    });
  }
  void TearDown() override {
    vp::SetTraceSink(nullptr);
    fs::remove_all(home_);
  }

  InstanceChannel::Handler Recorder() {
    return [this](const ActivationRequest& r) {
      std::lock_guard<std::mutex> g(m_);
      for (const auto& f : r.files) opened_.push_back(f);
      cv_.notify_all();
    };
  }
  std::vector<std::string> WaitOpened(std::size_t n) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return opened_.size() >= n; });
    return opened_;
  }
  static ActivationRequest Files(std::vector<std::string> files) {
    ActivationRequest r;
    r.kind = ActivationKind::File;
    r.files = std::move(files);
    r.previousRunning = true;
    return r;
  }

  fs::path home_;
  std::string sock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
  int tracedHandOvers_ = 0;
};

// A connected peer that has sent part of a request and then stays quiet.
int SilentPeer(const std::string& path, const char* bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  if (::send(fd, bytes, std::strlen(bytes), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// "Open with" on a selection of five starts the program five times: before the
// page exists (no handler yet) and after, 50 ms apart and all at once. Each
// start is told OK, and every file reaches the page exactly once; starts that
// came one after another arrive in that order.
TEST_F(HandOverTest, FiveStartsEveryFileOnceInOrder) {
  InstanceChannel first;
  ASSERT_TRUE(first.Listen({}, sock_));  // the page is not there yet: requests queue

  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    std::string f = "/media/early" + std::to_string(i) + ".mkv";
    expected.push_back(f);
    EXPECT_TRUE(InstanceChannel::HandOver(Files({f}), sock_)) << f;  // OK once queued
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  first.SetHandler(Recorder());
  EXPECT_EQ(WaitOpened(5), expected);

  for (int i = 0; i < 5; ++i) {
    std::string f = "/media/spaced" + std::to_string(i) + ".mkv";
    expected.push_back(f);
    EXPECT_TRUE(InstanceChannel::HandOver(Files({f}), sock_)) << f;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(WaitOpened(10), expected);

  std::vector<std::thread> starts;
  std::vector<int> answered(5, 0);
  for (int i = 0; i < 5; ++i)
    starts.emplace_back([&, i] { answered[i] = InstanceChannel::HandOver(Files({"/media/together" + std::to_string(i)}), sock_); });
  for (auto& t : starts) t.join();
  EXPECT_EQ(answered, std::vector<int>(5, 1));
  std::vector<std::string> got = WaitOpened(15);
  ASSERT_EQ(got.size(), 15u);
  std::vector<std::string> together(got.begin() + 10, got.end());
  std::sort(together.begin(), together.end());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(together[i], "/media/together" + std::to_string(i));
  first.Stop();
  std::lock_guard<std::mutex> g(m_);
  EXPECT_EQ(tracedHandOvers_, 15);
}

// A peer that connects and then sends a byte now and then (or nothing) does not
// hold up a real second start, and does not keep the instance from stopping.
TEST_F(HandOverTest, SlowPeerDoesNotBlockASecondStart) {
  InstanceChannel first;
  ASSERT_TRUE(first.Listen(Recorder(), sock_));
  int slow = SilentPeer(sock_, "VPACT 1\n");
  int silent = SilentPeer(sock_, "");
  ASSERT_GE(slow, 0);
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(InstanceChannel::HandOver(Files({"/media/real.mkv"}), sock_));
  EXPECT_EQ(WaitOpened(1), std::vector<std::string>{"/media/real.mkv"});
  ASSERT_EQ(::send(slow, "K", 1, MSG_NOSIGNAL), 1);
  EXPECT_TRUE(InstanceChannel::HandOver(Files({"/media/again.mkv"}), sock_));
  first.Stop();  // returns although both peers are still connected
  ::close(slow);
  ::close(silent);
  EXPECT_EQ(WaitOpened(2).size(), 2u);
}

// More idle peers than the instance serves at once (each connected, some with
// part of a request) do not refuse real second starts: a new connection takes
// the place of the oldest idle one, again and again.
TEST_F(HandOverTest, IdlePeersBeyondTheLimitDoNotRefuseARealStart) {
  InstanceChannel first;
  ASSERT_TRUE(first.Listen(Recorder(), sock_));
  for (int extra : {0, 8}) {
    SCOPED_TRACE(extra ? "more idle peers than the limit" : "exactly the limit of idle peers");
    std::vector<int> idle;
    for (int i = 0; i < InstanceChannel::kMaxConnections + extra; ++i) {
      int fd = SilentPeer(sock_, i % 2 ? "VPACT 1\n" : "");
      ASSERT_GE(fd, 0);
      idle.push_back(fd);
    }
    const std::size_t before = WaitOpened(0).size();
    for (int i = 0; i < 3; ++i) {
      const std::string f = "/media/real" + std::to_string(extra) + "_" + std::to_string(i) + ".mkv";
      EXPECT_TRUE(InstanceChannel::HandOver(Files({f}), sock_)) << f;
      EXPECT_EQ(WaitOpened(before + i + 1).back(), f);
    }
    for (int fd : idle) ::close(fd);
  }
  first.Stop();
}

// A runtime folder whose socket path does not fit a socket address: the
// instance listens on an abstract socket named after it, and a second start
// finds the same one.
TEST_F(HandOverTest, LongRuntimeFolderStillHandsOver) {
  std::string folder = home_.string() + "/";
  while (folder.size() < 120) folder += "r";
  ASSERT_EQ(folder.size(), 120u);
  fs::create_directories(folder);
  const std::string path = InstanceChannel::SocketPath(folder);
  EXPECT_EQ(path, InstanceChannel::SocketPath(folder));
  EXPECT_EQ(path[0], '@');
  EXPECT_LT(path.size(), sizeof(sockaddr_un::sun_path));

  InstanceChannel first;
  ASSERT_TRUE(first.Listen(Recorder(), path)) << first.Error();
  InstanceChannel second;
  EXPECT_FALSE(second.Listen({}, path));
  EXPECT_TRUE(second.LockHeldElsewhere());
  EXPECT_TRUE(InstanceChannel::HandOver(Files({"/media/long.mkv"}), path));
  EXPECT_EQ(WaitOpened(1), std::vector<std::string>{"/media/long.mkv"});
  // The full socket path given as it is resolves to the same abstract name.
  EXPECT_TRUE(InstanceChannel::HandOver(Files({"/media/long2.mkv"}), folder + "/vorelplayer.sock"));
  EXPECT_EQ(WaitOpened(2).size(), 2u);
}

// Requests the running instance refuses: it answers "NO" and opens nothing.
TEST_F(HandOverTest, HostileRequestsAreRefused) {
  InstanceChannel first;
  ASSERT_TRUE(first.Listen(Recorder(), sock_));
  EXPECT_FALSE(InstanceChannel::HandOver(Files({"relative/x.mkv"}), sock_));
  EXPECT_FALSE(InstanceChannel::HandOver(Files({"/ok.mkv", "x.mkv"}), sock_));  // one bad file refuses all
  EXPECT_FALSE(InstanceChannel::HandOver(Files({""}), sock_));
  EXPECT_TRUE(InstanceChannel::HandOver(Files({"/media/fine.mkv"}), sock_));
  EXPECT_EQ(WaitOpened(1), std::vector<std::string>{"/media/fine.mkv"});
  first.Stop();
  EXPECT_EQ(opened_.size(), 1u);
}

// A ".." that escapes hide is refused after decoding, from the command line
// and on the wire from another process.
TEST(HandOverLinks, EscapedParentSegmentsAreRefused) {
  struct Case {
    const char* link;
    bool ok;
  } cases[] = {
      {"eqvsp://eqvsp/style1", true},
      {"eqvsp://eqvsp/a.b/c..d", true},
      {"eqvsp://eqvsp/%2e%2e/x", false},
      {"eqvsp://eqvsp/%2E.", false},
      {"eqvsp://eqvsp/%252e%252e/x", false},       // encoded twice
      {"eqvsp://eqvsp/a%2f..%2fb", false},         // an escaped separator
      {"eqvsp://eqvsp/a%2F%2E%2E%2Fb", false},
      {"vorelafp://vorelafp/..%5cwin", false},     // a backslash
      {"vorelafp://vorelafp/%25252e%25252e", false},
      {"vorelafp://vorelafp/%2e%2e%2e", true},     // three dots leave nothing
  };
  for (const auto& c : cases) {
    ProtocolLink link;
    std::string why;
    EXPECT_EQ(ParseProtocolLink(c.link, &link, &why), c.ok) << c.link << " " << why;
    std::string text = c.link;
    std::string wire = "VPACT 1\nK 2\nR 1\nS " + text.substr(0, text.find(':')) + "\nH " +
                       text.substr(text.find("://") + 3, text.find('/', text.find("://") + 3) - text.find("://") - 3) +
                       "\nP " + text.substr(text.find('/', text.find("://") + 3) + 1) + "\n\n";
    ActivationRequest r;
    EXPECT_EQ(DeserializeActivation(wire, &r), c.ok) << wire;
  }
}
