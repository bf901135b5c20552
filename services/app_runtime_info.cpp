/*
 * Fills the process-wide application record from version and name macros, with fallbacks for
 * builds that don't define them. The global is constructed during static initialization through
 * CurrentPackageIdentity, so static initializers in other source files cannot rely on it being
 * filled yet.
 */
#include "services/app_runtime_info.h"

#include "services/text_helpers.h"

#ifndef VP_VERSION_MAJOR
// The version falls back as a group: a build that defines VP_VERSION_MAJOR must define the other
// three as well.
#define VP_VERSION_MAJOR 0
#define VP_VERSION_MINOR 0
#define VP_VERSION_BUILD 0
#define VP_VERSION_REVISION 0
#endif
#ifndef VP_DISPLAY_NAME
#define VP_DISPLAY_NAME "VorelPlayer"
#endif
#ifndef VP_FAMILY_NAME
#define VP_FAMILY_NAME "VorelPlayer"
#endif

std::optional<PackageIdentity> CurrentPackageIdentity() {
  PackageIdentity id;
  id.major = VP_VERSION_MAJOR;
  id.minor = VP_VERSION_MINOR;
  id.build = VP_VERSION_BUILD;
  id.revision = VP_VERSION_REVISION;
  id.displayName = WStringFromUtf8(VP_DISPLAY_NAME);
  id.familyName = WStringFromUtf8(VP_FAMILY_NAME);
  return id;
}

AppRuntimeInfo::AppRuntimeInfo() : AppRuntimeInfo(CurrentPackageIdentity()) {}

AppRuntimeInfo::AppRuntimeInfo(const std::optional<PackageIdentity>& identity) {
  if (!identity) return;
  VersionText = FormatWString(L"%d.%d.%d.%d", identity->major, identity->minor, identity->build, identity->revision);
  DisplayName = identity->displayName.substr(0, 255);
  FamilyName = identity->familyName.substr(0, 255);
  VersionMajor = identity->major;
  VersionMinor = identity->minor;
  VersionBuild = identity->build;
  VersionRevision = identity->revision;
}

AppRuntimeInfo g_AppRuntimeInfo;
