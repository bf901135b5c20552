// Text conversions. Wide text is std::wstring (32-bit wchar_t, whole code
// points); narrow text is UTF-8. Stored formats with wide characters use UTF-16LE.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vp {

// Invalid UTF-8 sequences become U+FFFD; never throws.
std::wstring Utf8ToWide(std::string_view s);
// Lone surrogates and values above U+10FFFF become U+FFFD.
std::string WideToUtf8(std::wstring_view s);

// UTF-16LE bytes (no BOM); characters above U+FFFF become surrogate pairs.
std::string EncodeUtf16Le(std::wstring_view s);
// From UTF-16LE bytes; pairs join to one code point, lone surrogates become U+FFFD,
// an odd trailing byte is ignored.
std::wstring DecodeUtf16Le(std::string_view bytes);
// Code units of s as UTF-16 (for fixed-size records that count UTF-16 units).
std::u16string ToUtf16(std::wstring_view s);
std::wstring FromUtf16(std::u16string_view s);
std::size_t Utf16Length(std::wstring_view s);

// Case-insensitive comparison of whole code points (simple case folding of the
// locale-independent kind: ASCII and the Latin, Greek and Cyrillic letters).
int CompareNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);  // ASCII only
std::wstring ToLower(std::wstring_view s);
std::string ToLowerAscii(std::string_view s);
// CR and LF written as a backslash and "r" or "n", so a message stays one trace line.
std::string EscapeLineBreaks(std::string_view s);

// The "system ANSI" code page: CP1252 unless set (e.g. "CP1251", "GBK").
void SetAnsiCodePage(const std::string& iconvName);
std::string AnsiCodePage();
// Bytes in the ANSI code page (or the named one) to wide text, via iconv.
// Bytes that do not convert become U+FFFD; an unknown code page gives false.
bool CodePageToWide(std::string_view bytes, const std::string& codePage, std::wstring& out);
std::wstring AnsiToWide(std::string_view bytes);
// Wide text to the code page; characters that have no form there become '?'.
std::string WideToAnsi(std::wstring_view s);

// printf-style formatting into std::string / std::wstring.
std::string FormatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* fmt, va_list ap);
std::wstring FormatWide(const wchar_t* fmt, ...);

}  // namespace vp
