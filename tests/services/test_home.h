// A temporary VORELPLAYER_HOME for one test: every app folder lives under it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/appfolders.h"

class TestHome {
 public:
  TestHome() {
    char tmpl[] = "/tmp/vp-services-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    setenv("VORELPLAYER_HOME", path_.c_str(), 1);
    vp::ReloadAppFolders();
  }
  ~TestHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};
