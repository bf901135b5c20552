/*
 * Checks where the program's folders end up for a given environment. One fixture is a temporary
 * home taken from the program's own variable; the other removes that variable and points HOME into
 * the temporary folder, so that the XDG rules apply. The folders are worked out from the
 * environment, so a test that changes variables calls ReloadAppFolders before GetAppFolders. The
 * environment belongs to the whole process, and the XDG fixture therefore puts the old values
 * back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "home_fixture.h"
#include "platform/core/appfolders.h"

namespace vp {
namespace {

namespace fs = std::filesystem;
using AppFoldersHome = vp::testing::TempHome;

TEST_F(AppFoldersHome, EverythingUnderVorelplayerHome) {
  const AppFolders& f = GetAppFolders();
  EXPECT_EQ(f.local, home / "local");
  EXPECT_EQ(f.roaming, home / "roaming");
  EXPECT_EQ(f.temp, home / "temp");
  EXPECT_EQ(f.runtime, home / "run");
  EXPECT_EQ(f.pictures, home / "Pictures");
  EXPECT_EQ(f.music, home / "Music");
  EXPECT_EQ(f.videos, home / "Videos");
  EXPECT_EQ(f.documents, home / "Documents");
  for (const auto& p : {f.local, f.roaming, f.temp, f.runtime}) EXPECT_TRUE(fs::is_directory(p)) << p;
  struct stat st{};
  ASSERT_EQ(::stat(f.runtime.c_str(), &st), 0);
  // The mask leaves the permission bits: the runtime folder is open to its owner and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The XDG rules, with HOME and the XDG variables pointed into a temporary folder.
class AppFoldersXdg : public vp::testing::TempHome {
 protected:
  std::string savedHome;
  void SetUp() override {
    // Has to come first, as it prepares home, which is used below.
    TempHome::SetUp();
    ::unsetenv("VORELPLAYER_HOME");
    if (const char* h = std::getenv("HOME")) savedHome = h;
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      // Copied into strings, because the pointer from getenv may not survive the unsetenv that
      // follows.
      if (const char* old = std::getenv(v)) saved.emplace_back(v, old);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    ::setenv("HOME", savedHome.c_str(), 1);
    // Clears all four before restoring, so a variable that was not set before the test ends up
    // unset again.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(v);
    for (auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
    TempHome::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(AppFoldersXdg, Defaults) {
  ReloadAppFolders();
  const AppFolders& f = GetAppFolders();
  EXPECT_EQ(f.local, home / ".local/share/vorelplayer/local");
  EXPECT_EQ(f.roaming, home / ".config/vorelplayer");
  EXPECT_EQ(f.temp, home / ".cache/vorelplayer/temp");
  // With no XDG_RUNTIME_DIR the runtime folder falls back to a place under temp.
  EXPECT_EQ(f.runtime, home / ".cache/vorelplayer/temp/run");
  EXPECT_EQ(f.pictures, home / "Pictures");
  EXPECT_EQ(f.music, home / "Music");
  EXPECT_EQ(f.videos, home / "Videos");
  EXPECT_EQ(f.documents, home / "Documents");
  for (const auto& p : {f.local, f.roaming, f.temp, f.runtime}) EXPECT_TRUE(fs::is_directory(p)) << p;
}

TEST_F(AppFoldersXdg, BaseVariablesAndUserDirs) {
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
  ::setenv("XDG_RUNTIME_DIR", (home / "xrun").c_str(), 1);
  fs::create_directories(home / "conf");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the reload reads it.
  std::ofstream(home / "conf/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                                                 "XDG_VIDEOS_DIR=\"/srv/films\"\n"
                                                 "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
                                                 "XDG_DOCUMENTS_DIR=relative-ignored\n";
  ReloadAppFolders();
  const AppFolders& f = GetAppFolders();
  EXPECT_EQ(f.local, home / "data/vorelplayer/local");
  EXPECT_EQ(f.roaming, home / "conf/vorelplayer");
  EXPECT_EQ(f.temp, home / ".cache/vorelplayer/temp");
  EXPECT_EQ(f.runtime, home / "xrun/vorelplayer");
  EXPECT_EQ(f.music, home / "Tunes");
  EXPECT_EQ(f.videos, fs::path("/srv/films"));
  // The file holds backslash-escaped quotes, which are unescaped when read.
  EXPECT_EQ(f.pictures, home / "My \"Pics\"");
  // A value that is neither quoted nor absolute is passed over, and the default remains.
  EXPECT_EQ(f.documents, home / "Documents");
}

}  // namespace
}  // namespace vp
