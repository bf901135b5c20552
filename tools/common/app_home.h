// A tool's app folders, as the program's are under VORELPLAYER_HOME: under
// the --home DIR it is given, or the caller's own, else a scratch folder.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/appfolders.h"

namespace vp::tool {

// Under DIR, which must exist; its "local" folder is made. False with the
// reason printed.
inline bool UseHomeFolder(const char* tool, const std::string& home) {
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) {
    std::fprintf(stderr, "%s: %s: the home folder was not found\n", tool, home.c_str());
    return false;
  }
  std::filesystem::create_directories(std::filesystem::path(home) / "local", ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s: the local folder could not be made (%s)\n", tool, home.c_str(),
                 ec.message().c_str());
    return false;
  }
  ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
  vp::ReloadAppFolders();
  return true;
}

// The caller's VORELPLAYER_HOME, else a scratch folder "/tmp/TOOL-XXXXXX"
// made for the run and left in *scratch for the caller to remove (empty when
// the caller's is used). False with the reason printed.
inline bool UseHomeUnlessSet(const char* tool, std::filesystem::path* scratch) {
  scratch->clear();
  if (std::getenv("VORELPLAYER_HOME")) return true;
  std::string tmpl = std::string("/tmp/") + tool + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "%s: no scratch folder for the app folders could be made\n", tool);
    return false;
  }
  *scratch = tmpl;
  ::setenv("VORELPLAYER_HOME", tmpl.c_str(), 1);
  vp::ReloadAppFolders();
  return true;
}

}  // namespace vp::tool
