// The process-wide record of facts about the running application: package
// version, names, the roaming run count and the link tag of the online
// libraries. Filled from build constants before main; read without a lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What the package says about itself (from the build).
struct PackageIdentity {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
  std::wstring displayName;
  std::wstring familyName;
};

// The identity of this build (version from the project's CMake version).
std::optional<PackageIdentity> CurrentPackageIdentity();

struct AppRuntimeInfo {
  AppRuntimeInfo();  // from CurrentPackageIdentity()
  // Without an identity every field stays empty or zero.
  explicit AppRuntimeInfo(const std::optional<PackageIdentity>& identity);

  std::wstring VersionText;  // "%d.%d.%d.%d"
  std::wstring DisplayName;  // at most 255 characters
  std::wstring FamilyName;   // at most 255 characters
  int VersionMajor = 0;
  int VersionMinor = 0;
  int VersionBuild = 0;
  int VersionRevision = 0;
  int RoamingRunCount = 0;  // "rc" of "rmglobal.jss" after this start was counted
  std::wstring LinkTag;     // "n1" once the engine has started
};

extern AppRuntimeInfo g_AppRuntimeInfo;
