/*
 * Finds the package and plug-in folders by testing places relative to the executable, the first
 * match winning. PackageFolder takes a non-empty environment value as it stands, without testing
 * that the folder exists. The build tree's package is shared state behind a mutex, so it must be
 * set before the lookup that needs it.
 */
#include "platform/system/program_folders.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace vp::sys {

namespace fs = std::filesystem;

fs::path ExecutableFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

namespace {
std::mutex g_buildPackageM;
std::string g_buildPackage;
}  // namespace

void SetBuildTreePackage(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_buildPackageM);
  g_buildPackage = folder;
}

std::string PackageFolderFrom(const fs::path& exeFolder) {
  std::error_code ec;
  if (!exeFolder.empty()) {
    // From /opt/bin the first candidate normalizes to /opt/share/vorelplayer.
    for (const fs::path& cand : {exeFolder / ".." / "share" / "vorelplayer", exeFolder / "package"})
      if (fs::is_directory(cand, ec)) return cand.lexically_normal().string();
  }
  {
    std::lock_guard<std::mutex> g(g_buildPackageM);
    if (!g_buildPackage.empty() && fs::is_directory(g_buildPackage, ec)) return g_buildPackage;
  }
#ifdef VP_SOURCE_ASSETS
  if (fs::is_directory(VP_SOURCE_ASSETS, ec)) return VP_SOURCE_ASSETS;
#endif
  // The last resort is relative to the working directory.
  return "assets";
}

std::string PluginFolderFrom(const fs::path& exeFolder) {
  std::error_code ec;
  const fs::path installed = exeFolder / ".." / "lib" / "vorelplayer";
  // The manifest decides, not the folder alone; without it the executable's own folder is used.
  if (!exeFolder.empty() && fs::is_regular_file(installed / "effects.json", ec)) return installed.lexically_normal().string();
  return exeFolder.empty() ? std::string(".") : exeFolder.string();
}

std::string PackageFolder() {
  if (const char* env = std::getenv("VORELPLAYER_ASSETS"); env && *env) return env;
  return PackageFolderFrom(ExecutableFolder());
}

std::string PluginFolder() { return PluginFolderFrom(ExecutableFolder()); }

}  // namespace vp::sys
