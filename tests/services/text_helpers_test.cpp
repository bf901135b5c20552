/*
 * Pins down the edge cases of the text helpers: conversion between byte and wide strings,
 * extension lookup, splitting, length-limited formatting and the seconds counter. Nearly all
 * checks compare a literal input with its expected output. The counter test instead installs a
 * virtual clock as the default, so the elapsed time is exact.
 */
#include "services/text_helpers.h"

#include <gtest/gtest.h>

#include "platform/core/clock.h"

TEST(TextHelpers, Utf8Conversions) {
  EXPECT_EQ(WStringFromUtf8("\xC3\xA9"), std::wstring(1, L'\u00E9'));
  EXPECT_EQ(WStringFromUtf8(std::string("ab\0cd", 5)), L"ab");  // stops at the first zero byte
  EXPECT_EQ(WStringFromUtf8(""), L"");
  EXPECT_EQ(Utf8FromWString(L"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8FromWString(std::wstring(L"x\0y", 3)), "x");
  EXPECT_EQ(Utf8FromWString(L""), "");
}

TEST(TextHelpers, MultiByteCodePages) {
  // The code page decides what a byte means; 65001 is UTF-8, where the two bytes C3 A9 form one
  // character.
  EXPECT_EQ(WStringFromMultiByte("\xE9t\xE9", 1252), L"\u00E9t\u00E9");
  EXPECT_EQ(WStringFromMultiByte("\xC7", 1251), L"\u0417");       // Cyrillic Ze
  EXPECT_EQ(WStringFromMultiByte("\xC4\xE3", 936), L"\u4F60");    // GBK
  EXPECT_EQ(WStringFromMultiByte("\xC3\xA9", 65001), L"\u00E9");
}

TEST(TextHelpers, LowerExtensionTable) {
  struct Case {
    const wchar_t* path;
    const wchar_t* ext;
  } cases[] = {
      {L"Song.MP3", L".mp3"},
      {L"/music/Album/Song.MP3", L".mp3"},
      {L"C:\\Music\\Song.FlAc", L".flac"},
      {L"archive.tar.GZ", L".gz"},
      {L"noext", L""},
      {L"dir.v2/file", L""},  // the dot of a folder does not count
      {L"dir.v2\\file", L""},
      {L"", L""},
      {L".hidden", L".hidden"},
      {L"name.", L"."},
      {L"\u00C9T\u00C9.\u00C9X", L".\u00C9x"},  // only A-Z are lowered
  };
  for (const auto& c : cases) EXPECT_EQ(GetLowerExtension(c.path), c.ext) << "path: " << Utf8FromWString(c.path);
}

TEST(TextHelpers, SplitKeepsInnerEmptyItems) {
  // A trailing separator adds no last item, but an empty item in front of a separator is kept, so
  // ";" alone gives one empty string.
  EXPECT_EQ(SplitWString(L"a;b;;c;", L';'), (std::vector<std::wstring>{L"a", L"b", L"", L"c"}));
  EXPECT_TRUE(SplitWString(L"", L';').empty());
  EXPECT_EQ(SplitWString(L";", L';'), (std::vector<std::wstring>{L""}));
  EXPECT_EQ(SplitWString(L".png;.jpg", L';'), (std::vector<std::wstring>{L".png", L".jpg"}));
}

TEST(TextHelpers, FormatLimits) {
  std::wstring big(2000, L'x');
  std::wstring w = FormatWString(L"%ls", big.c_str());
  EXPECT_EQ(w.size(), 1023u);
  EXPECT_EQ(FormatWString(L"msTileSL%d%d", 1, 2), L"msTileSL12");
  EXPECT_EQ(FormatString("%s", std::string(3000, 'y').c_str()).size(), 1023u);

  // Owned path strings are not limited to 260 characters.
  std::wstring path;
  std::wstring longName(400, L'n');
  // The result is the length written: 4 for "eqv/", 400 for the name, 1 for the digit and 7 for
  // ".eqvdat", 412 in all.
  EXPECT_EQ(FormatPathBuffer(path, L"eqv/%ls%d.eqvdat", longName.c_str(), 7), 4 + 400 + 1 + 7);
  EXPECT_EQ(path, L"eqv/" + longName + L"7.eqvdat");

  char buf[8];
  // Seven digits and the terminator fill the 8 bytes exactly; one digit more gives -1 instead of a
  // length.
  EXPECT_EQ(FormatToBuffer(buf, sizeof buf, "%d", 1234567), 7);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(FormatToBuffer(buf, sizeof buf, "%d", 12345678), -1);
  EXPECT_STREQ(buf, "1234567");  // cut, still terminated
}

TEST(TextHelpers, HiResSecondsMeasuresFromBase) {
  vp::VirtualClock clock;
  vp::SetDefaultClock(&clock);
  clock.Set(std::chrono::hours(2));
  // The base is taken at two hours on the clock, so the seconds start from 0 and not from 7200.
  HiResCounterBase = QueryHiResCounter();
  EXPECT_FLOAT_EQ(GetHiResSeconds(), 0.0f);
  // Ten minutes of nanosecond counts overflow 32 bits many times over; the
  // difference is taken in 64 bits.
  clock.Advance(std::chrono::minutes(10));
  EXPECT_FLOAT_EQ(GetHiResSeconds(), 600.0f);
  // The clock is a local object, so the default must stop pointing at it before the test returns.
  vp::SetDefaultClock(nullptr);
}
