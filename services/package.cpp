/*
 * Builds file paths inside the application package by joining a relative path onto the folder the
 * platform reports.
 */
#include "services/package.h"

#include <filesystem>

#include "platform/system/program_folders.h"

namespace Quenda {

std::string PackageFolder() { return vp::sys::PackageFolder(); }

std::string AssetPath(std::string_view relative) {
  return (std::filesystem::path(PackageFolder()) / std::filesystem::path(relative)).string();
}

}  // namespace Quenda
