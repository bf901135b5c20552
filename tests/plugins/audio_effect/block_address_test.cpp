// The parameter-block address in the "brightness" property: only the program's
// own form (plain decimal of a non-zero aligned address) is taken.
#include <gtest/gtest.h>

#include <string>

#include "plugins/common/block_address.h"

using vp::plugins::ParseBlockAddress;

TEST(BlockAddress, AcceptsOnlyPlainDecimalOfAnAlignedNonZeroAddress) {
  struct Case {
    const char* text;
    HRESULT hr;
    std::uintptr_t value;
  } cases[] = {
      {"140737488355328", S_OK, 140737488355328u},
      {"8", S_OK, 8},
      {"18446744073709551608", S_OK, 18446744073709551608u},  // the highest multiple of 8
      {"", E_INVALIDARG, 0},
      {"0", E_INVALIDARG, 0},
      {"12", E_INVALIDARG, 0},  // not aligned for the block
      {"-8", E_INVALIDARG, 0},
      {"+8", E_INVALIDARG, 0},
      {" 8", E_INVALIDARG, 0},
      {"8 ", E_INVALIDARG, 0},
      {"0x10", E_INVALIDARG, 0},
      {"16abc", E_INVALIDARG, 0},
      {"1.6e1", E_INVALIDARG, 0},
      {"18446744073709551616", E_INVALIDARG, 0},   // 2^64
      {"99999999999999999999999", E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    std::uintptr_t v = 123;
    EXPECT_EQ(ParseBlockAddress(std::string_view(c.text), 8, &v), c.hr) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    std::string narrow(c.text);
    std::wstring wide(narrow.begin(), narrow.end());
    std::uintptr_t w = 123;
    EXPECT_EQ(ParseBlockAddress(std::wstring_view(wide), 8, &w), c.hr) << c.text;
    EXPECT_EQ(w, c.value) << c.text;
  }
}

TEST(BlockAddress, WideTextWithAStrayCharacterIsRefused) {
  std::uintptr_t v = 0;
  std::wstring text = L"1024";
  text.push_back(wchar_t(0x0660));  // an Arabic-Indic digit is not ours
  EXPECT_EQ(ParseBlockAddress(std::wstring_view(text), 8, &v), E_INVALIDARG);
  text = std::wstring(L"10") + wchar_t(0) + L"24";
  EXPECT_EQ(ParseBlockAddress(std::wstring_view(text), 8, &v), E_INVALIDARG);
  EXPECT_EQ(ParseBlockAddress(std::wstring_view(L"1024"), 8, nullptr), E_POINTER);
}
