// Points every app folder at a fresh directory for one test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/appfolders.h"

namespace vp::testing {

class TempHome : public ::testing::Test {
 protected:
  std::filesystem::path home;
  void SetUp() override {
    // mkdtemp replaces the X's in place, hence a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vp-core-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    // The variable must be set first, as the reload works the folders out again under it.
    ReloadAppFolders();
  }
  void TearDown() override {
    ::unsetenv("VORELPLAYER_HOME");
    ReloadAppFolders();
    std::error_code ec;
    // With an error_code a failed removal does not throw out of the teardown.
    std::filesystem::remove_all(home, ec);
  }
};

}  // namespace vp::testing
