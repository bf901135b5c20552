#include "platform/core/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/core/appfolders.h"

namespace vp {

namespace {

// A file name for a mutex name: letters, digits, '.', '-' and '_' are kept, the
// rest become '_'; when anything changed, a hash of the whole name keeps two
// different names apart. The result never holds '/' and never is "." or "..".
std::string SafeFileName(const std::string& name) {
  std::string out;
  bool changed = name.empty();
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    out.push_back(ok ? c : '_');
    if (!ok) changed = true;
  }
  if (out.size() > 120) {
    out.resize(120);
    changed = true;
  }
  if (changed) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "-%016llx", static_cast<unsigned long long>(h));
    out += buf;
  }
  return "mutex-" + out + ".lock";
}

}  // namespace

std::string NamedMutex::LockFilePath(const std::string& name) {
  return (GetAppFolders().runtime / SafeFileName(name)).string();
}

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)) {
  // Every object opens the file itself: flock belongs to the open file
  // description, so two objects of one name exclude each other.
  std::string path = LockFilePath(name_);
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
}

NamedMutex::~NamedMutex() {
  if (held_) Unlock();
  if (fd_ >= 0) ::close(fd_);
}

bool NamedMutex::Lock(Duration timeout) {
  if (fd_ < 0) return false;
  if (timeout == Duration::max()) {
    for (;;) {
      if (::flock(fd_, LOCK_EX) == 0) {
        held_ = true;
        return true;
      }
      if (errno != EINTR) return false;
    }
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= timeout) return false;
    auto left = timeout - std::chrono::duration_cast<Duration>(waited);
    std::this_thread::sleep_for(std::min<Duration>(left, std::chrono::milliseconds(2)));
  }
}

void NamedMutex::Unlock() {
  if (fd_ < 0 || !held_) return;
  held_ = false;
  ::flock(fd_, LOCK_UN);
}

void CriticalSection::Enter() {
  for (unsigned i = 0; i < spin_; ++i) {
    if (m_.try_lock()) return;
    if ((i & 63) == 63) std::this_thread::yield();
  }
  m_.lock();
}

bool CriticalSection::TryEnter() { return m_.try_lock(); }

void CriticalSection::Leave() { m_.unlock(); }

void WaitEvent::Set() {
  // Notified under the lock: a waiter may destroy the event as soon as its wait returns.
  std::lock_guard<std::mutex> g(m_);
  set_ = true;
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void WaitEvent::Reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool WaitEvent::Wait(Duration timeout) {
  std::unique_lock<std::mutex> l(m_);
  auto ready = [&] { return set_; };
  bool ok;
  if (timeout >= std::chrono::hours(24 * 365))  // "forever" (and no overflow in wait_for)
    ok = (cv_.wait(l, ready), true);
  else
    ok = cv_.wait_for(l, timeout, ready);
  if (ok && !manual_) set_ = false;
  return ok;
}

bool WaitEvent::IsSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

}  // namespace vp
