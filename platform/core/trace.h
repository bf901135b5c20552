// Debug trace: lines "$%8d[%5d] %s\r\n" (tick count, thread id, text), written to
// stderr when VORELPLAYER_TRACE is set (to a file when it names one other than "1").
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace vp {

bool TraceEnabled();
void TraceLine(std::string_view text);
void TraceLine(std::wstring_view text);
void TraceF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Small numeric id of the calling thread (the kernel's tid).
int CurrentThreadId();
// The exact line for a text (used by the trace and by tests).
std::string FormatTraceLine(unsigned tick, int threadId, std::string_view text);
// Re-reads VORELPLAYER_TRACE (for tests).
void ReloadTraceSetting();

// A receiver of every trace line's text (without the tick and thread head),
// whether or not VORELPLAYER_TRACE is set; tools and tests read the trace
// through it. It is called from whichever thread traces, one line at a time
// under the trace's lock, so it must not trace itself. nullptr removes it.
// While one is set TraceEnabled() is true.
using TraceSink = std::function<void(std::string_view text)>;
void SetTraceSink(TraceSink sink);

// Runs work; whatever it throws is traced as "<who> threw: <text>" and goes no further.
template <class F>
void RunTracingThrows(const char* who, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    TraceF("%s threw: %s", who, e.what());
  } catch (...) {
    TraceF("%s threw an unknown exception", who);
  }
}

}  // namespace vp
