/*
 * Pins down the text layer's conversions between wide strings and UTF-8, UTF-16LE and code pages,
 * plus its case folding and formatting. Inputs are written out next to their exact results, and
 * malformed input has to come back as U+FFFD in place of the bad part instead of failing. The wide
 * literals count one character per code point, so the tests need a 32-bit wchar_t. The ANSI code
 * page is state kept between calls: the code page test changes it and puts it back.
 */
#include <gtest/gtest.h>

#include "platform/core/text.h"

namespace vp {
namespace {

TEST(Text, Utf8RoundTripAndInvalidInput) {
  const std::wstring w = L"a\u00e9\u20ac\U0001F600z";
  const std::string u8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(WideToUtf8(w), u8);
  EXPECT_EQ(Utf8ToWide(u8), w);

  struct Case {
    std::string in;
    std::wstring out;
  };
  // A cut-off sequence gives one U+FFFD for its whole valid start, while bytes that can't belong
  // together give one each: E2 82 yields one, ED A0 80 yields three.
  const Case bad[] = {
      {"\xFF", L"\uFFFD"},                    // never a lead byte
      {"a\x80" "b", L"a\uFFFDb"},             // stray continuation
      {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong
      {"\xE2\x82", L"\uFFFD"},                // truncated at the end
      {"\xE2\x82x", L"\uFFFDx"},              // truncated in the middle
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : bad) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in;

  std::wstring lone;
  lone.push_back(static_cast<wchar_t>(0xD800));
  lone.push_back(static_cast<wchar_t>(0x110000));
  EXPECT_EQ(WideToUtf8(lone), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, Utf16LeRoundTripAboveBmp) {
  const std::wstring w = L"A\u00e9\U0001F600\U0010FFFF";
  const std::string bytes = EncodeUtf16Le(w);
  // U+1F600 is the pair D83D DE00, stored low byte first as 3D D8 00 DE. The length 12 is passed
  // because the literal holds zero bytes and would otherwise end after the A.
  const std::string expected("A\0\xE9\0\x3D\xD8\x00\xDE\xFF\xDB\xFF\xDF", 12);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(DecodeUtf16Le(bytes), w);
  EXPECT_EQ(Utf16Length(w), 6u);
  EXPECT_EQ(ToUtf16(w).size(), 6u);
  EXPECT_EQ(FromUtf16(ToUtf16(w)), w);
}

TEST(Text, Utf16LeBadInput) {
  // Lone high, lone low, high followed by a non-low, odd trailing byte.
  const std::string bytes("\x00\xD8" "A\0" "\x00\xDC" "\x00\xD8\x00\xD8" "B", 11);
  // The five whole units give five characters; the odd byte B adds none of its own.
  EXPECT_EQ(DecodeUtf16Le(bytes), L"\uFFFDA\uFFFD\uFFFD\uFFFD");
}

TEST(Text, CaseInsensitiveCompare) {
  EXPECT_TRUE(EqualsNoCase(std::wstring_view(L"Hello"), std::wstring_view(L"hELLO")));
  EXPECT_TRUE(EqualsNoCase(std::wstring_view(L"\u00c9t\u00c9"), std::wstring_view(L"\u00e9t\u00e9")));
  EXPECT_TRUE(EqualsNoCase(std::wstring_view(L"\u0416\u0401"), std::wstring_view(L"\u0436\u0451")));
  EXPECT_TRUE(EqualsNoCase(std::wstring_view(L"\u03a3\u03a9"), std::wstring_view(L"\u03c3\u03c9")));
  EXPECT_FALSE(EqualsNoCase(std::wstring_view(L"abc"), std::wstring_view(L"abd")));
  // By plain code value 'a' (97) sorts after 'B' (66), so this order holds only if case is folded
  // before comparing.
  EXPECT_LT(CompareNoCase(L"apple", L"BANANA"), 0);
  EXPECT_GT(CompareNoCase(L"b", L"A"), 0);
  EXPECT_LT(CompareNoCase(L"ab", L"ABC"), 0);
  EXPECT_EQ(CompareNoCase(L"", L""), 0);
  EXPECT_TRUE(EqualsNoCase(std::string_view("MiXeD.Mp3"), std::string_view("mixed.MP3")));
  EXPECT_FALSE(EqualsNoCase(std::string_view("a"), std::string_view("ab")));
  EXPECT_EQ(ToLower(L"ABC\u00c0\u0410\u0178"), L"abc\u00e0\u0430\u00ff");
  EXPECT_EQ(ToLowerAscii("AbC-\xC3\x89"), "abc-\xC3\x89");
}

TEST(Text, CodePagesAboveAscii) {
  std::wstring out;
  ASSERT_TRUE(CodePageToWide("\x80", "CP1252", out));
  EXPECT_EQ(out, L"\u20ac");
  ASSERT_TRUE(CodePageToWide("\xC0\xFF", "CP1251", out));
  EXPECT_EQ(out, L"\u0410\u044f");
  ASSERT_TRUE(CodePageToWide("a\x81z", "CP1252", out));  // 0x81 has no character in CP1252
  EXPECT_EQ(out, L"a\uFFFDz");
  EXPECT_FALSE(CodePageToWide("x", "NO-SUCH-CODEPAGE", out));

  EXPECT_EQ(AnsiCodePage(), "CP1252");
  EXPECT_EQ(AnsiToWide("caf\xE9 \x80"), L"caf\u00e9 \u20ac");
  EXPECT_EQ(WideToAnsi(L"caf\u00e9 \u20ac \u0416"), "caf\xE9 \x80 ?");
  SetAnsiCodePage("CP1251");
  EXPECT_EQ(AnsiToWide("\xC0"), L"\u0410");
  EXPECT_EQ(WideToAnsi(L"\u0416"), "\xC6");
  // The page chosen above stays in force between calls, so the test must end on CP1252, the page
  // it started from.
  SetAnsiCodePage("");
  EXPECT_EQ(AnsiCodePage(), "CP1252");
}

TEST(Text, Formatting) {
  EXPECT_EQ(FormatString("%d.%d.%d.%d", 1, 2, 3, 4), "1.2.3.4");
  EXPECT_EQ(FormatString("%s", std::string(5000, 'x').c_str()).size(), 5000u);
  EXPECT_EQ(FormatWide(L"%ls-%d", L"\u00e9\U0001F600", 7), L"\u00e9\U0001F600-7");
  EXPECT_EQ(FormatWide(L"%ls", std::wstring(3000, L'y').c_str()).size(), 3000u);
}

}  // namespace
}  // namespace vp
