/*
 * Converts text between encodings, formats printf-style text, takes paths and lists apart and
 * measures seconds. The wide and the narrow formatters each rest on a helper that sizes its own
 * buffer, while FormatToBuffer writes straight into the caller's memory. GetHiResSeconds combines
 * the counter, its frequency and the shared HiResCounterBase, so storing a new base restarts the
 * measure for every user of it.
 */
#include "services/text_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <sstream>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

std::atomic<std::int64_t> HiResCounterBase{0};

namespace {

// Gives the converter's name for a Windows code page number. Numbers without a case of their own
// become "CP" plus the number, so 1251 gives "CP1251".
std::string CodePageName(std::uint32_t codePage) {
  switch (codePage) {
    case 0:
    case 1:  // CP_OEMCP: no separate OEM page here
    case 3:  // CP_THREAD_ACP
      return vp::AnsiCodePage();
    case 65001:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    case 936:
      return "GBK";
    case 950:
      return "BIG5";
    case 932:
      return "SHIFT_JIS";
    case 949:
      return "CP949";
    case 54936:
      return "GB18030";
    default:
      // The ISO pages are numbered in sequence: 28592 gives ISO-8859-2 and 28599 gives ISO-8859-9.
      if (codePage >= 28592 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
      return "CP" + std::to_string(codePage);
  }
}

// vswprintf into a growing buffer; false on a formatting error.
bool VFormatWide(std::wstring& out, const wchar_t* format, va_list args) {
  std::size_t cap = 256;
  for (;;) {
    std::wstring buf(cap, L'\0');
    va_list copy;
    // Formatting consumes a va_list, so each attempt works on a fresh copy and args stays usable
    // for the next one.
    va_copy(copy, args);
    int n = std::vswprintf(buf.data(), cap, format, copy);
    va_end(copy);
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      out = std::move(buf);
      return true;
    }
    // vswprintf cannot tell "did not fit" from a real error: grow up to a limit.
    if (cap >= (std::size_t(1) << 24)) return false;
    cap *= 4;
  }
}

bool VFormatNarrow(std::string& out, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures. The second needs one byte more for the terminating zero, which
  // the final resize drops again.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return false;
  std::string buf(static_cast<std::size_t>(n) + 1, '\0');
  va_copy(copy, args);
  n = std::vsnprintf(buf.data(), buf.size(), format, copy);
  va_end(copy);
  if (n < 0) return false;
  buf.resize(static_cast<std::size_t>(n));
  out = std::move(buf);
  return true;
}

}  // namespace

std::wstring WStringFromUtf8(std::string s) {
  auto zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  return vp::Utf8ToWide(s);
}

std::string Utf8FromWString(const std::wstring& s) {
  auto zero = s.find(L'\0');
  return vp::WideToUtf8(zero == std::wstring::npos ? std::wstring_view(s) : std::wstring_view(s).substr(0, zero));
}

std::wstring WStringFromMultiByte(std::string s, std::uint32_t codePage) {
  auto zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  if (codePage == 65001) return vp::Utf8ToWide(s);
  std::wstring out;
  // A failed conversion gives an empty text, which the caller cannot tell from empty input.
  if (!vp::CodePageToWide(s, CodePageName(codePage), out)) return {};
  return out;
}

std::wstring FormatWString(const wchar_t* format, ...) {
  std::wstring out;
  va_list args;
  va_start(args, format);
  bool ok = VFormatWide(out, format, args);
  va_end(args);
  if (!ok) return {};
  if (out.size() > 1023) out.resize(1023);
  return out;
}

std::string FormatString(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  bool ok = VFormatNarrow(out, format, args);
  va_end(args);
  if (!ok) return {};
  if (out.size() > 1023) out.resize(1023);
  return out;
}

int FormatPathBuffer(std::wstring& out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = VFormatWide(out, format, args);
  va_end(args);
  if (!ok) {
    // VFormatWide leaves out alone on failure, so the caller's earlier path has to be cleared
    // here.
    out.clear();
    return -1;
  }
  return static_cast<int>(out.size());
}

int FormatToBuffer(char* buffer, std::size_t size, const char* format, ...) {
  if (!buffer || size == 0) return -1;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // vsnprintf returns the length the full text needs. Ten characters into a size of 8 store seven
  // and a zero, return 10, and so give -1.
  if (static_cast<std::size_t>(n) >= size) return -1;  // cut to size - 1
  return n;
}

std::wstring GetLowerExtension(const std::wstring& path) {
  auto slash = path.find_last_of(L"/\\");
  auto nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  auto dot = path.rfind(L'.');
  // A dot before nameStart belongs to a folder: in "dir.v2/file" the dot is at 3 and the name
  // starts at 7. A name that begins with its only dot, such as ".profile", counts wholly as
  // extension.
  if (dot == std::wstring::npos || dot < nameStart) return {};
  std::wstring ext = path.substr(dot);
  for (auto& c : ext)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return ext;
}

std::vector<std::wstring> SplitWString(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> items;
  std::wistringstream in(text);
  std::wstring item;
  while (std::getline(in, item, separator)) items.push_back(item);
  return items;
}

std::int64_t QueryHiResCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(vp::DefaultClock().Now()).count();
}

// Must match the nanosecond unit of QueryHiResCounter, or GetHiResSeconds would scale wrongly.
std::int64_t HiResCounterFrequency() { return 1000000000LL; }

float GetHiResSeconds() {
  static const double frequency = static_cast<double>(HiResCounterFrequency());
  std::int64_t diff = QueryHiResCounter() - HiResCounterBase.load(std::memory_order_relaxed);
  // The division is done in double and narrowed to float last, so a large nanosecond difference
  // keeps its precision until then.
  return static_cast<float>(static_cast<double>(diff) / frequency);
}

void DebugLog(const char* format, ...) {
  // Longer messages are cut to 3095 bytes plus the zero; one that fails to format is dropped.
  char message[3096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) return;
  vp::TraceLine(std::string_view(message));
}
