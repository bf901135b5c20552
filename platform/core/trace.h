// Debug trace: lines "$%8d[%5d] %s\r\n" (tick count, thread id, text), written to
// stderr when VORELPLAYER_TRACE is set (to a file when it names one other than "1").
#pragma once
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

}  // namespace vp
