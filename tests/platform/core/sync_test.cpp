/*
 * Checks the locks and events that the rest of the program waits on: NamedMutex between objects,
 * threads and processes, then CriticalSection and WaitEvent within one process. The NamedMutex
 * tests run in a fresh home folder, since the lock files live in its runtime folder. For the tests
 * across processes, Helper starts a second program and drives it over two pipes, one command and
 * one answer line at a time.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "home_fixture.h"
#include "platform/core/sync.h"

namespace vp {
namespace {

using std::chrono::milliseconds;
using NamedMutexTest = vp::testing::TempHome;

TEST_F(NamedMutexTest, TwoObjectsOfOneNameExcludeEachOther) {
  NamedMutex a("player.instance"), b("player.instance"), other("another");
  ASSERT_TRUE(a.TryLock());
  EXPECT_FALSE(b.TryLock());
  EXPECT_FALSE(b.Lock(milliseconds(5)));  // times out
  EXPECT_TRUE(other.TryLock());           // a different name is a different lock
  a.Unlock();
  EXPECT_TRUE(b.TryLock());
  EXPECT_FALSE(a.TryLock());
  b.Unlock();
  EXPECT_EQ(a.Name(), "player.instance");
}

TEST_F(NamedMutexTest, BlockedLockWakesOnUnlock) {
  NamedMutex a("wake");
  ASSERT_TRUE(a.Lock());
  // 0 is not started, 1 is about to lock, 2 has the lock and 3 is a failed Lock.
  std::atomic<int> state{0};
  std::thread t([&] {
    NamedMutex b("wake");
    state = 1;
    bool got = b.Lock();
    state = got ? 2 : 3;
  });
  while (state.load() == 0) std::this_thread::yield();
  EXPECT_NE(state.load(), 2);
  a.Unlock();
  t.join();
  EXPECT_EQ(state.load(), 2);
}

TEST_F(NamedMutexTest, ThreadsWithTheirOwnObjectsNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> total{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      // One object for each thread, so the exclusion has to come from the shared name and not from
      // the object.
      NamedMutex m("counter");
      for (int i = 0; i < 100; ++i) {
        std::lock_guard<NamedMutex> g(m);
        // fetch_add returns the count before the addition, so anything but 0 means another thread
        // is inside the lock.
        if (inside.fetch_add(1) != 0) overlap = true;
        ++total;
        inside.fetch_sub(1);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(total.load(), 400);
}

TEST_F(NamedMutexTest, LockFilesStayInTheRuntimeFolder) {
  const auto runtime = GetAppFolders().runtime;
  // "a/b" and "a_b" would meet in one file if a slash were merely replaced, the dots name folders,
  // and 300 characters are more than common file systems take for one name.
  std::vector<std::string> names = {"../../etc/passwd", "a/b", "a_b", "..", ".", "", std::string(300, 'n'),
                                    "plain-Name_1.x"};
  std::set<std::string> paths;
  for (const auto& n : names) {
    std::filesystem::path p = NamedMutex::LockFilePath(n);
    EXPECT_EQ(p.parent_path(), runtime) << n;
    std::string file = p.filename().string();
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_NE(file, "..");
    EXPECT_LT(file.size(), 200u);
    paths.insert(p.string());
    NamedMutex m(n);
    EXPECT_TRUE(m.TryLock()) << n;
    EXPECT_TRUE(std::filesystem::exists(p)) << n;
  }
  EXPECT_EQ(paths.size(), names.size());  // no two names share a file
}

// The helper process, driven over pipes.
class Helper {
 public:
  // Forks and runs the helper with its stdin and stdout on the pipes. Waiting for "ready" makes
  // sure that its mutex object exists before the first command is sent.
  explicit Helper(const std::string& name) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(VP_NAMED_MUTEX_HELPER, VP_NAMED_MUTEX_HELPER, name.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    EXPECT_EQ(ReadLine(), "ready");
  }
  // After Kill pid_ is -1, so nothing is written to a process that has gone. Otherwise "exit" ends
  // the helper's loop, and it is waited for before the pipes close.
  ~Helper() {
    if (pid_ > 0) {
      Send("exit");
      Reap();
    }
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
  }
  void Send(const char* cmd) {
    std::fprintf(to_, "%s\n", cmd);
    // Output to a pipe is buffered; without the flush the helper would not see the command and
    // ReadLine would wait for an answer that never comes.
    std::fflush(to_);
  }
  std::string Ask(const char* cmd) {
    Send(cmd);
    return ReadLine();
  }
  std::string ReadLine() {
    char buf[64];
    if (!std::fgets(buf, sizeof buf, from_)) return "<eof>";
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
  }

 private:
  // Collects the ended child so that no zombie stays behind, and clears pid_ so that it is not
  // waited for twice.
  void Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

TEST_F(NamedMutexTest, ExcludesAcrossProcesses) {
  NamedMutex mine("shared.across");
  Helper other("shared.across");
  ASSERT_TRUE(mine.Lock());
  EXPECT_EQ(other.Ask("try"), "0");
  mine.Unlock();
  EXPECT_EQ(other.Ask("try"), "1");
  EXPECT_FALSE(mine.TryLock());
  EXPECT_EQ(other.Ask("unlock"), "unlocked");
  EXPECT_TRUE(mine.TryLock());

  // The other process blocks in Lock until this one lets go.
  other.Send("lock");
  mine.Unlock();
  // The helper may reach Lock before or after the unlock above; either way it answers only once it
  // holds the mutex.
  EXPECT_EQ(other.ReadLine(), "locked");
  EXPECT_FALSE(mine.TryLock());
  EXPECT_EQ(other.Ask("unlock"), "unlocked");
  EXPECT_TRUE(mine.TryLock());
}

TEST_F(NamedMutexTest, ADyingProcessReleasesTheLock) {
  NamedMutex mine("dies");
  Helper other("dies");
  EXPECT_EQ(other.Ask("try"), "1");
  EXPECT_FALSE(mine.TryLock());
  other.Kill();  // waits until it is gone, with its files closed
  EXPECT_TRUE(mine.TryLock());
}

TEST(CriticalSection, RecursiveAndExclusive) {
  for (unsigned spin : {0u, 4000u}) {
    CriticalSection cs(spin);
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());  // recursive on the owner thread
    // Starts as true, so that the false expected below can only come from the refused TryEnter. It
    // takes a second thread, because the owner would be let in again.
    bool otherGot = true;
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    cs.Leave();
    // Enter and TryEnter each took one level, so the section is free only after the second Leave.
    cs.Leave();
    std::thread([&] {
      otherGot = cs.TryEnter();
      if (otherGot) cs.Leave();
    }).join();
    EXPECT_TRUE(otherGot);

    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) {
          std::lock_guard<CriticalSection> g(cs);
          // A plain long on purpose: increments lost for want of exclusion would leave the sum
          // below 4 * 1000.
          ++counter;
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 4000);
  }
}

TEST(WaitEvent, ManualAndAutoReset) {
  // The first argument chooses manual reset, the second whether the event starts out set.
  WaitEvent manual(true, false);
  EXPECT_FALSE(manual.Wait(Duration::zero()));
  manual.Set();
  EXPECT_TRUE(manual.Wait(Duration::zero()));
  EXPECT_TRUE(manual.Wait(Duration::zero()));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());

  WaitEvent autoEv(false, true);
  EXPECT_TRUE(autoEv.Wait(Duration::zero()));
  EXPECT_FALSE(autoEv.Wait(Duration::zero()));  // the wait reset it
  EXPECT_FALSE(autoEv.Wait(milliseconds(1)));

  // An auto-reset event lets exactly one waiter through per Set.
  WaitEvent gate(false, false);
  std::atomic<int> through{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      gate.Wait();
      ++through;
    });
  for (int i = 0; i < 3; ++i) {
    // The next Set waits until this one has let a thread through. Two Sets on an event that is
    // still set would count as one and leave a waiter blocked.
    gate.Set();
    while (through.load() < i + 1) std::this_thread::yield();
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(through.load(), 3);
  // Very long time-outs mean "forever" and do not overflow.
  WaitEvent set(true, true);
  // Added to the current time, a wait this long would pass the end of the clock's range.
  EXPECT_TRUE(set.Wait(Duration::max() - milliseconds(1)));
}

}  // namespace
}  // namespace vp
