// Locks and events: named mutexes that exclude across processes, recursive
// critical sections and waitable events.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/clock.h"

namespace vp {

// A mutex known by name to every process of the user. Built on flock() of a lock
// file per name (in the runtime folder), so a dying process releases it. Two
// NamedMutex objects of one name exclude each other inside one process too.
// Not recursive: a second Lock of the same object from its owner is a deadlock.
class NamedMutex {
 public:
  explicit NamedMutex(std::string name);
  ~NamedMutex();  // releases when held
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits at most timeout (Duration::max(): forever); false on time-out or error.
  bool Lock(Duration timeout = Duration::max());
  bool TryLock() { return Lock(Duration::zero()); }
  void Unlock();
  const std::string& Name() const { return name_; }
  // The lock file used for a name (names are sanitised to a file name).
  static std::string LockFilePath(const std::string& name);

  // BasicLockable, for std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::string name_;
  int fd_ = -1;
  bool held_ = false;
};

// A recursive lock with an optional spin count before it blocks.
class CriticalSection {
 public:
  explicit CriticalSection(unsigned spinCount = 0) : spin_(spinCount) {}
  void Enter();
  bool TryEnter();
  void Leave();
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex m_;
  unsigned spin_;
};

// A waitable event, manual or auto reset.
class WaitEvent {
 public:
  explicit WaitEvent(bool manualReset = false, bool initialState = false)
      : manual_(manualReset), set_(initialState) {}
  void Set();
  void Reset();
  // true when signalled within timeout (system time); an auto-reset event is reset by a successful wait.
  bool Wait(Duration timeout = Duration::max());
  bool IsSet() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
};

}  // namespace vp
