// The program's package and plug-in folders, found from its executable's
// folder in an installed layout, in the build tree's layout and in neither.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system/program_folders.h"

namespace fs = std::filesystem;

namespace {

class ProgramFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vp-program-folders-" + std::to_string(::getpid()));
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }
  void Folder(const fs::path& p) { fs::create_directories(root / p); }
  void File(const fs::path& p) {
    Folder(p.parent_path());
    std::ofstream(root / p) << "{}";
  }
  std::string At(const fs::path& p) { return (root / p).string(); }
  fs::path root;
};

TEST_F(ProgramFolders, InstalledBuildTreeAndNeither) {
  // Installed: PREFIX/bin with PREFIX/share/vorelplayer and PREFIX/lib/vorelplayer.
  Folder("prefix/bin");
  Folder("prefix/share/vorelplayer");
  File("prefix/lib/vorelplayer/effects.json");
  // The build tree: the package folder and the manifest beside the program.
  Folder("build/package");
  File("build/effects.json");
  // An installed package goes before a package folder beside the program.
  Folder("both/bin/package");
  Folder("both/share/vorelplayer");
  // A plug-in folder without a manifest is not the plug-in folder.
  Folder("nolib/bin");
  Folder("nolib/lib/vorelplayer");
  struct Case {
    const char* exe;
    std::string package, plugins;
  } cases[] = {
      {"prefix/bin", At("prefix/share/vorelplayer"), At("prefix/lib/vorelplayer")},
      {"build", At("build/package"), At("build")},
      {"both/bin", At("both/share/vorelplayer"), At("both/bin")},
      {"nolib/bin", VP_SOURCE_DIR "/assets", At("nolib/bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(vp::sys::PackageFolderFrom(root / c.exe), c.package);
    EXPECT_EQ(vp::sys::PluginFolderFrom(root / c.exe), c.plugins);
  }
  // A named build-tree package serves a program away from it, after the
  // program's own places; a named folder that is not there is passed over.
  Folder("build/tools/page-sim");
  vp::sys::SetBuildTreePackage(At("build/package"));
  EXPECT_EQ(vp::sys::PackageFolderFrom(root / "build/tools/page-sim"), At("build/package"));
  EXPECT_EQ(vp::sys::PackageFolderFrom(root / "prefix/bin"), At("prefix/share/vorelplayer"));
  vp::sys::SetBuildTreePackage(At("gone"));
  EXPECT_EQ(vp::sys::PackageFolderFrom(root / "build/tools/page-sim"), VP_SOURCE_DIR "/assets");
  vp::sys::SetBuildTreePackage("");
}

TEST_F(ProgramFolders, EnvironmentOverridesThePackageOnly) {
  ASSERT_EQ(::setenv("VORELPLAYER_ASSETS", "/some/package", 1), 0);
  EXPECT_EQ(vp::sys::PackageFolder(), "/some/package");
  ::unsetenv("VORELPLAYER_ASSETS");
  // This test program sits in the build tree, with neither folder beside it.
  EXPECT_EQ(vp::sys::ExecutableFolder(), fs::path(VP_BINARY_DIR) / "tests" / "platform" / "system");
  EXPECT_EQ(vp::sys::PackageFolder(), VP_SOURCE_DIR "/assets");
  EXPECT_EQ(vp::sys::PluginFolder(), vp::sys::ExecutableFolder().string());
}

}  // namespace
