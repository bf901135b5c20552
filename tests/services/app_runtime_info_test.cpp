/*
 * Checks that a runtime record is filled from a package identity, stays blank without one, and
 * that the process-wide record carries the version set at build time.
 */
#include "services/app_runtime_info.h"

#include <gtest/gtest.h>

TEST(AppRuntimeInfoTest, FromPackageIdentity) {
  PackageIdentity id;
  id.major = 1;
  id.minor = 2;
  id.build = 30;
  id.revision = 0;
  // Longer than the 255 characters the record keeps, so the size check below sees the cut.
  id.displayName = std::wstring(300, L'd');
  id.familyName = L"Vorel.Player_1";
  AppRuntimeInfo info(id);
  EXPECT_EQ(info.VersionText, L"1.2.30.0");
  EXPECT_EQ(info.VersionMajor, 1);
  EXPECT_EQ(info.VersionMinor, 2);
  EXPECT_EQ(info.VersionBuild, 30);
  EXPECT_EQ(info.VersionRevision, 0);
  EXPECT_EQ(info.DisplayName.size(), 255u);  // truncated to fit
  EXPECT_EQ(info.FamilyName, L"Vorel.Player_1");
  EXPECT_EQ(info.RoamingRunCount, 0);
  EXPECT_TRUE(info.LinkTag.empty());

  AppRuntimeInfo none(std::nullopt);  // no package information
  EXPECT_TRUE(none.VersionText.empty());
  EXPECT_EQ(none.VersionMajor, 0);
  EXPECT_TRUE(none.DisplayName.empty());
}

TEST(AppRuntimeInfoTest, ProcessRecordCarriesTheBuildVersion) {
  EXPECT_EQ(g_AppRuntimeInfo.VersionText, std::to_wstring(VP_TEST_VERSION_MAJOR) + L"." +
                                              std::to_wstring(VP_TEST_VERSION_MINOR) + L"." +
                                              std::to_wstring(VP_TEST_VERSION_PATCH) + L".0");
  EXPECT_EQ(g_AppRuntimeInfo.DisplayName, L"VorelPlayer");
}
