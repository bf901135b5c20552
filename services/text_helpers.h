// Text, path and clock helpers shared by every subsystem: conversions between
// UTF-8, other code pages and wide text; printf-style formatting; the lower-case
// extension of a path; splitting at a separator; the high-resolution seconds
// clock; the debug trace.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// UTF-8 to wide text, up to the first zero byte. Invalid sequences become U+FFFD.
std::wstring WStringFromUtf8(std::string s);
// Wide text to UTF-8, up to the first zero character.
std::string Utf8FromWString(const std::wstring& s);
// Text in a Windows code page to wide text: 0 (CP_ACP) is the system's ANSI code
// page, 65001 is UTF-8, others are mapped to their iconv names ("CP1251", "CP936"...).
std::wstring WStringFromMultiByte(std::string s, std::uint32_t codePage);

// printf-style formatting with the C library's rules ("%ls" for wide text in
// both). FormatWString cuts its result at 1023 characters, FormatString at 1023
// bytes; a formatting error gives an empty text.
std::wstring FormatWString(const wchar_t* format, ...);
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats a path into an owned string of any length; returns the number of
// characters written, or -1 on a formatting error (out is then empty).
int FormatPathBuffer(std::wstring& out, const wchar_t* format, ...);
// Formats into the caller's buffer of size bytes, always zero-terminated when
// size > 0. Returns the bytes written, or -1 on a formatting error or when the
// text did not fit (the buffer then holds the text cut to size - 1 bytes).
int FormatToBuffer(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The extension of the path's last component from its last dot, dot included,
// with A-Z lowered; empty when the file name has no dot ("dir.v2/file" has none).
std::wstring GetLowerExtension(const std::wstring& path);

// Splits at each separator: empty items between separators are kept, a
// separator at the very end adds no item, an empty text gives an empty list.
std::vector<std::wstring> SplitWString(const std::wstring& text, wchar_t separator);

// The high-resolution counter (nanoseconds of the default clock) and its
// frequency in counts per second.
std::int64_t QueryHiResCounter();
std::int64_t HiResCounterFrequency();
// The process-wide start value of GetHiResSeconds; users restart the measure by
// storing QueryHiResCounter() into it.
extern std::atomic<std::int64_t> HiResCounterBase;
// Seconds since HiResCounterBase (64-bit difference, no wrap).
float GetHiResSeconds();

// A printf-style debug trace line (through the platform trace).
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
