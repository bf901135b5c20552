#include "services/package.h"

#include <cstdlib>
#include <filesystem>

namespace Quenda {

std::string PackageFolder() {
  if (const char* env = std::getenv("VORELPLAYER_ASSETS"); env && *env) return env;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const auto& cand : {exe.parent_path() / "assets", exe.parent_path() / ".." / "share" / "vorelplayer" / "assets"})
      if (std::filesystem::is_directory(cand, ec)) return cand.string();
  }
#ifdef VP_SOURCE_ASSETS
  if (std::filesystem::is_directory(VP_SOURCE_ASSETS, ec)) return VP_SOURCE_ASSETS;
#endif
  return "assets";
}

std::string AssetPath(std::string_view relative) {
  return (std::filesystem::path(PackageFolder()) / std::filesystem::path(relative)).string();
}

}  // namespace Quenda
