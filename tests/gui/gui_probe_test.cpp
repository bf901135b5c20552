// gui-probe as a user runs it: the demo panel driven by a script, a PNG out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string RunProbe(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(GuiPlatformProbe, ScriptClicksSlidesAndWritesThePanel) {
  const fs::path dir = fs::path(::testing::TempDir()) / "vp-gui-probe";
  fs::create_directories(dir);
  std::ofstream(dir / "s.txt") << "click BtnOk\nslide Tvs 62\n";
  int rc = -1;
  const std::string out = RunProbe(std::string("'") + VP_GUI_PROBE + "' --script '" + (dir / "s.txt").string() +
                                  "' --size 320x200 --png '" + (dir / "out.png").string() + "'",
                              &rc);
  if (out.find("no graphics device") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("click BtnOk\n"), std::string::npos) << out;
  EXPECT_NE(out.find("value Tvs 62.0\n"), std::string::npos) << out;
  EXPECT_GT(fs::file_size(dir / "out.png"), 100u);

  std::ofstream(dir / "bad.txt") << "slide Nowhere 3\n";
  const std::string bad = RunProbe(std::string("'") + VP_GUI_PROBE + "' --script '" + (dir / "bad.txt").string() +
                                  "' --png '" + (dir / "bad.png").string() + "'",
                              &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(bad.find("error slide Nowhere 3"), std::string::npos) << bad;
}

}  // namespace
