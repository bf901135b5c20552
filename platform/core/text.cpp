/*
 * Converts text between wide strings, UTF-8, UTF-16 and iconv code pages, and adds case folding
 * and printf-style formatting. Wide strings hold one code point per wchar_t; what cannot be
 * converted becomes U+FFFD in Unicode text and '?' in code-page bytes. Code-page conversions share
 * one iconv loop, Convert. The code page name is shared between threads behind g_cpMutex, and the
 * ANSI conversions work on a copy of it without holding the lock.
 */
#include "platform/core/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>

namespace vp {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsScalar(char32_t c) { return c <= 0x10FFFF && !IsSurrogate(c); }

void AppendUtf8(std::string& out, char32_t c) {
  // Checked first, so the last branch needs no upper bound of its own. U+20AC takes the three-byte
  // branch and gives E2 82 AC.
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Simple lower-case mapping of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
// fold: also maps final sigma to sigma (for comparisons).
char32_t LowerOf(char32_t c, bool fold) {
  // Anything outside the listed ranges, invalid values included, comes back unchanged. Each
  // mapping turns one code point into one, so lowering never changes the length of a string.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c < 0x100) return c;
  if (c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    // Pairs here are neighbours with the capital on the even value, for example 0x100 and 0x101.
    // The next test covers the stretches where the capital is odd, such as 0x139 and 0x13A.
    if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && c % 2 == 0) return c + 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && c % 2 == 1) return c + 1;
    return c;
  }
  if (c >= 0x370 && c <= 0x3FF) {
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (fold && c == 0x3C2) return 0x3C3;
    return c;
  }
  if (c >= 0x400 && c <= 0x52F) {
    if (c <= 0x40F) return c + 80;
    if (c <= 0x42F) return c + 32;
    if (c >= 0x460 && c <= 0x481 && c % 2 == 0) return c + 1;
    if (c >= 0x48A && c <= 0x4BF && c % 2 == 0) return c + 1;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE && c % 2 == 1) return c + 1;
    if (c >= 0x4D0 && c % 2 == 0) return c + 1;
    return c;
  }
  return c;
}

std::mutex g_cpMutex;
std::string g_codePage = "CP1252";

// Converts with iconv; on a sequence that does not convert calls bad(in, left)
// which appends a stand-in and returns how many input bytes to skip.
template <class Bad>
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, Bad bad) {
  // A false return comes only from a converter that cannot be opened, and out is then untouched.
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* inp = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char buf[1024];
  while (inLeft > 0) {
    char* outp = buf;
    std::size_t outLeft = sizeof buf;
    std::size_t r = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out.append(buf, static_cast<std::size_t>(outp - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // E2BIG only means that buf is full: its contents are already in out, and iconv has moved inp
    // and inLeft past what it consumed, so the next turn carries on from there.
    if (errno == E2BIG) continue;
    if (errno == EILSEQ || errno == EINVAL) {
      // iconv leaves inp at the start of the sequence that is invalid or cut off by the end of
      // input. The callback must return at least 1, or the same sequence would fail forever; the
      // clamp keeps inLeft from wrapping below zero.
      std::size_t skip = bad(out, inLeft);
      if (skip > inLeft) skip = inLeft;
      inp += skip;
      inLeft -= skip;
      continue;
    }
    break;
  }
  // Flush any shift state.
  char* outp = buf;
  std::size_t outLeft = sizeof buf;
  ::iconv(cd, nullptr, nullptr, &outp, &outLeft);
  out.append(buf, static_cast<std::size_t>(outp - buf));
  ::iconv_close(cd);
  return true;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    int need;
    char32_t c;
    // Bounds of the first continuation byte, narrowed below for four lead bytes: E0 and F0 would
    // otherwise admit overlong forms, ED surrogates, and F4 values above 0x10FFFF. Later
    // continuation bytes take the full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF cannot begin a sequence, so each becomes a
      // U+FFFD of its own.
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      unsigned char cb = p[j];
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (cb < l || cb > h) {
        ok = false;
        break;
      }
      c = (c << 6) | (cb & 0x3F);
    }
    // A bad sequence becomes one U+FFFD for its valid prefix (the offending byte is read again).
    out.push_back(static_cast<wchar_t>(ok ? c : kReplacement));
    // j is the first byte not accepted and at least i + 1, so the loop moves on even after an
    // error. For E2 82 41 it points at 41, giving U+FFFD and then 'A'.
    i = j;
  }
  return out;
}

std::string WideToUtf8(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t w : s) AppendUtf8(out, static_cast<char32_t>(static_cast<std::uint32_t>(w)));
  return out;
}

std::u16string ToUtf16(std::wstring_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (wchar_t w : s) {
    char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(w));
    if (!IsScalar(c)) c = kReplacement;
    if (c >= 0x10000) {
      // The 20 bits left are split ten and ten: U+1F600 leaves 0xF600, which gives D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring FromUtf16(std::u16string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    // A high surrogate joins only with a low one right after it, and the extra step then skips
    // that low half. After a lone half, the next unit is read on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      out.push_back(static_cast<wchar_t>(c));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(kReplacement));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

std::size_t Utf16Length(std::wstring_view s) {
  std::size_t n = 0;
  for (wchar_t w : s) {
    char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(w));
    // An invalid value counts as one unit because ToUtf16 writes it as U+FFFD; the two functions
    // must agree for the length to match.
    n += (IsScalar(c) && c >= 0x10000) ? 2 : 1;
  }
  return n;
}

std::string EncodeUtf16Le(std::wstring_view s) {
  std::u16string u = ToUtf16(s);
  std::string out;
  out.reserve(u.size() * 2);
  for (char16_t c : u) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::wstring DecodeUtf16Le(std::string_view bytes) {
  std::u16string u;
  u.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto lo = static_cast<unsigned char>(bytes[i]);
    auto hi = static_cast<unsigned char>(bytes[i + 1]);
    u.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return FromUtf16(u);
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Both sides are folded, final sigma included, and the first difference decides by code point
    // order, not by a language's collation.
    char32_t x = LowerOf(static_cast<char32_t>(static_cast<std::uint32_t>(a[i])), true);
    char32_t y = LowerOf(static_cast<char32_t>(static_cast<std::uint32_t>(b[i])), true);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::wstring ToLower(std::wstring_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (wchar_t w : s)
    out.push_back(static_cast<wchar_t>(LowerOf(static_cast<char32_t>(static_cast<std::uint32_t>(w)), false)));
  return out;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

void SetAnsiCodePage(const std::string& iconvName) {
  std::lock_guard<std::mutex> g(g_cpMutex);
  g_codePage = iconvName.empty() ? std::string("CP1252") : iconvName;
}

std::string AnsiCodePage() {
  std::lock_guard<std::mutex> g(g_cpMutex);
  return g_codePage;
}

bool CodePageToWide(std::string_view bytes, const std::string& codePage, std::wstring& out) {
  std::string raw;
  bool ok = Convert("WCHAR_T", codePage.c_str(), bytes, raw, [](std::string& o, std::size_t) {
    wchar_t r = static_cast<wchar_t>(kReplacement);
    o.append(reinterpret_cast<const char*>(&r), sizeof r);
    return std::size_t{1};
  });
  if (!ok) return false;
  out.assign(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
  return true;
}

std::wstring AnsiToWide(std::string_view bytes) {
  std::wstring out;
  if (!CodePageToWide(bytes, AnsiCodePage(), out)) {
    // An unusable code page setting: read the bytes as Latin-1 rather than lose them.
    out.clear();
    // The step through unsigned char matters where char is signed: byte 0xE9 must give U+00E9, not
    // a sign-extended value.
    for (char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string WideToAnsi(std::wstring_view s) {
  std::string out;
  std::string_view in(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(wchar_t));
  bool ok = Convert(AnsiCodePage().c_str(), "WCHAR_T", in, out, [](std::string& o, std::size_t) {
    o.push_back('?');
    // The input is wide characters seen as bytes, so skipping exactly one of them keeps the rest
    // in step.
    return sizeof(wchar_t);
  });
  if (!ok) {
    out.clear();
    for (wchar_t w : s) out.push_back(static_cast<std::uint32_t>(w) < 0x80 ? static_cast<char>(w) : '?');
  }
  return out;
}

std::string FormatStringV(const char* fmt, va_list ap) {
  va_list ap2;
  // The first vsnprintf only measures, but it uses up ap, so the second pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out;
  if (n > 0) {
    // One byte more for the terminating zero that vsnprintf writes, cut off again afterwards. A
    // zero or negative length leaves out empty.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return out;
}

std::string FormatString(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = FormatStringV(fmt, ap);
  va_end(ap);
  return out;
}

std::wstring FormatWide(const wchar_t* fmt, ...) {
  std::wstring out;
  // vswprintf gives -1 both for a short buffer and for an encoding error: grow up to a cap.
  for (std::size_t size = 256; size <= (std::size_t{1} << 24); size *= 4) {
    out.assign(size, L'\0');
    // Each attempt uses up the argument list, so it is started anew. Sizes go 256, 1024 and on to
    // 16777216 characters, after which the result is empty.
    va_list ap;
    va_start(ap, fmt);
    int n = std::vswprintf(out.data(), size, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<std::size_t>(n) < size) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
  }
  return std::wstring();
}

std::string EscapeLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace vp
