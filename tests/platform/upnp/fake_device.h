// The test device: upnp-fake-device run as a child process whose output lines
// are collected; WaitFor blocks until a line appears (bounded only against a hang).
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class FakeDevice {
 public:
  explicit FakeDevice(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> all = {VP_FAKE_DEVICE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VP_FAKE_DEVICE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] {
      std::string buf;
      char c[4096];
      for (;;) {
        ssize_t n = ::read(fd_, c, sizeof c);
        if (n <= 0) break;
        buf.append(c, std::size_t(n));
        std::size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
          std::lock_guard<std::mutex> g(m_);
          lines_.push_back(buf.substr(0, nl));
          buf.erase(0, nl + 1);
          cv_.notify_all();
        }
      }
      std::lock_guard<std::mutex> g(m_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~FakeDevice() {
    Stop();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Started() const { return pid_ > 0; }
  // Ends the device (SIGTERM: it says byebye) and waits for it; one that has not
  // ended 20 s later is killed, so a stuck device cannot hold the test.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        std::fprintf(stderr, "the fake device did not end 20 s after SIGTERM; killed\n");
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  // The first line starting with prefix (waiting for it); empty when the device ended first.
  std::string WaitFor(const std::string& prefix, std::size_t from = 0) {
    std::unique_lock<std::mutex> g(m_);
    std::string found;
    cv_.wait_for(g, std::chrono::seconds(30), [&] {
      for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].rfind(prefix, 0) == 0) {
          found = lines_[i];
          return true;
        }
      return ended_;
    });
    return found;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }
  std::vector<std::string> LinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : Lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};
