/*
 * Sends each trace line to an optional sink and, when tracing is enabled, to a file or stderr. One
 * TraceState holds the settings, the sink and the mutex that guards them; the environment is read
 * at first use and again on ReloadTraceSetting. TraceF and the wide overload end in the narrow
 * TraceLine, after a check that spares them the formatting when nobody listens.
 */
#include "platform/core/trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace vp {

namespace {

struct TraceState {
  std::mutex m;
  bool loaded = false;
  bool enabled = false;
  int fd = -1;      // the file named by VORELPLAYER_TRACE, or -1 for stderr
  bool ownFd = false;
  TraceSink sink;
};

TraceState& State() {
  static TraceState* s = new TraceState;  // lives to the end, traces from static destructors still work
  return *s;
}

// Requires s.m held.
void LoadLocked(TraceState& s) {
  if (s.ownFd && s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.ownFd = false;
  const char* v = std::getenv("VORELPLAYER_TRACE");
  s.enabled = v != nullptr;
  // An empty value or "1" traces to stderr. So does a file that cannot be opened, as fd then stays
  // -1.
  if (v && *v && std::string_view(v) != "1") {
    int fd = ::open(v, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      s.fd = fd;
      s.ownFd = true;
    }
  }
  s.loaded = true;
}

void WriteAll(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // An interrupted write is repeated and a short one continues where it stopped; other errors
      // drop the rest of the line.
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool TraceEnabled() {
  TraceState& s = State();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.loaded) LoadLocked(s);
  return s.enabled || s.sink;
}

void ReloadTraceSetting() {
  TraceState& s = State();
  std::lock_guard<std::mutex> g(s.m);
  LoadLocked(s);
}

int CurrentThreadId() {
  // Cached per thread, to save a system call on each line.
  thread_local int tid = static_cast<int>(::syscall(SYS_gettid));
  return tid;
}

std::string FormatTraceLine(unsigned tick, int threadId, std::string_view text) {
  char head[64];
  // Tick 1234 on thread 56 gives "$    1234[   56] " before the text.
  std::snprintf(head, sizeof head, "$%8d[%5d] ", static_cast<int>(tick), threadId);
  std::string line(head);
  line.append(text);
  line.append("\r\n");
  return line;
}

void TraceLine(std::string_view text) {
  TraceState& s = State();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.loaded) LoadLocked(s);
  if (s.sink) {
    try {
      s.sink(text);
    } catch (...) {
      // A failing receiver loses its line; the trace goes on.
    }
  }
  if (!s.enabled) return;
  // One write per line under the lock: lines from several threads never interleave.
  WriteAll(s.fd >= 0 ? s.fd : STDERR_FILENO, FormatTraceLine(TickCountMs(), CurrentThreadId(), text));
}

void SetTraceSink(TraceSink sink) {
  TraceState& s = State();
  // TraceLine calls the sink under this lock, so once this function returns the old sink is no
  // longer running.
  std::lock_guard<std::mutex> g(s.m);
  s.sink = std::move(sink);
}

void TraceLine(std::wstring_view text) {
  if (!TraceEnabled()) return;
  TraceLine(std::string_view(WideToUtf8(text)));
}

void TraceF(const char* fmt, ...) {
  if (!TraceEnabled()) return;
  va_list ap;
  va_start(ap, fmt);
  std::string out = FormatStringV(fmt, ap);
  va_end(ap);
  TraceLine(std::string_view(out));
}

}  // namespace vp
