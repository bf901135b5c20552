/*
 * Checks the system helper's clipboard read, link launching and choice of UI language through the
 * object that GetSysUtil returns.
 */
#include <gtest/gtest.h>

#include "platform/system/system.h"
#include "services/sys_util.h"

namespace vp {
namespace {

TEST(SysUtil, ClipboardTextSyncCutsToCapacityAndReportsFullLength) {
  QoSysUtil* u = GetSysUtil();
  u->SetClipboardText(L"abcdefgh");
  wchar_t buf[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', L'x'};
  int len = 5;
  // A capacity of 5 holds four characters and the terminator, while len comes back as the full
  // length, 8.
  EXPECT_EQ(u->GetClipboardTextSync(buf, &len), 0);
  EXPECT_EQ(std::wstring(buf), L"abcd");
  EXPECT_EQ(len, 8);
  u->SetClipboardText(L"");
  len = 5;
  // Empty text gives -2 and leaves len at the capacity passed in.
  EXPECT_EQ(u->GetClipboardTextSync(buf, &len), -2);
  EXPECT_EQ(len, 5);
}

TEST(SysUtil, LaunchUriRefusesOtherSchemesAndLanguageOverrideNeedsTwoCharacters) {
  std::vector<std::vector<std::string>> calls;
  sys::SetSpawner([&](const std::vector<std::string>& argv) {
    calls.push_back(argv);
    return S_OK;
  });
  QoSysUtil* u = GetSysUtil();
  EXPECT_EQ(u->LaunchUri(L"javascript:alert(1)"), -1);
  EXPECT_EQ(u->LaunchUri(L"not an address"), -1);
  EXPECT_EQ(u->LaunchUri(L"https://example.org/r"), 0);
  ASSERT_EQ(calls.size(), 1u);
  // The spawner refers to the local calls vector, so it is removed before that vector goes away.
  sys::SetSpawner(nullptr);
  setenv("LANGUAGE", "fr_FR", 1);
  u->languageOverride = L"d";
  // One character is too short to count, so LANGUAGE decides and fr_FR becomes fr-FR.
  EXPECT_EQ(std::wstring(u->GetPreferredUILanguage()), L"fr-FR");
  u->languageOverride = L"de-DE";
  EXPECT_EQ(std::wstring(u->GetPreferredUILanguage()), L"de-DE");
  u->languageOverride.clear();
}

}  // namespace
}  // namespace vp
