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
  std::ofstream(dir / "s.txt") << "click BtnOk\nslide Tvs 62\nselect EdText 1 4\ncopy EdText\n"
                                  "set EdText plain\n";
  int rc = -1;
  const std::string out = RunProbe(std::string("'") + VP_GUI_PROBE + "' --script '" + (dir / "s.txt").string() +
                                  "' --size 320x200 --png '" + (dir / "out.png").string() + "'",
                              &rc);
  if (out.find("no graphics device") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("click BtnOk\n"), std::string::npos) << out;
  EXPECT_NE(out.find("value Tvs 62.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("clipboard bcd\n"), std::string::npos) << out;  // inside "#T80FF0000abcdef"
  EXPECT_NE(out.find("text EdText plain\n"), std::string::npos) << out;
  EXPECT_GT(fs::file_size(dir / "out.png"), 100u);

  std::ofstream(dir / "bad.txt") << "slide Nowhere 3\n";
  const std::string bad = RunProbe(std::string("'") + VP_GUI_PROBE + "' --script '" + (dir / "bad.txt").string() +
                                  "' --png '" + (dir / "bad.png").string() + "'",
                              &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(bad.find("error slide Nowhere 3"), std::string::npos) << bad;
}

// The colour button: the panel opens, a press at the square's top-right picks
// the base colour (the button's muted red has hue 0), OK accepts it.
TEST(GuiWidgetsProbe, ColourButtonAcceptsThePickedRed) {
  const fs::path dir = fs::path(::testing::TempDir()) / "vp-gui-probe-colour";
  fs::create_directories(dir);
  std::ofstream(dir / "s.txt") << "click ColBtn\nframes 20\npress widget_ColourRect 1 0\nclick button_OK\n"
                                  "click ColBtn\nframes 20\ndrag widget_ColourRect 0 1\nclick button_Cancel\n";
  int rc = -1;
  const std::string out = RunProbe(std::string("'") + VP_GUI_PROBE + "' --script '" + (dir / "s.txt").string() +
                                  "' --frame-ms 16 --png '" + (dir / "out.png").string() + "'",
                              &rc);
  if (out.find("no graphics device") != std::string::npos) GTEST_SKIP() << out;
  ASSERT_EQ(rc, 0) << out;
  unsigned a = 0, r = 0, g = 0, b = 0;
  const size_t at = out.find("accepted ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "accepted %2x%2x%2x%2x", &a, &r, &g, &b), 4) << out;
  EXPECT_EQ(a, 255u);
  EXPECT_EQ(r, 255u);
  EXPECT_LE(g, 8u);
  EXPECT_LE(b, 8u);
  // The drag to the bottom-left previews black; Cancel puts the red back.
  bool black = false;
  for (size_t p = out.find("preview "); p != std::string::npos; p = out.find("preview ", p + 1)) {
    unsigned pa = 0, pr = 0, pg = 0, pb = 0;
    if (std::sscanf(out.c_str() + p, "preview %2x%2x%2x%2x", &pa, &pr, &pg, &pb) == 4)
      black = black || (pr <= 8 && pg <= 8 && pb <= 8);
  }
  EXPECT_TRUE(black) << out;
  const size_t last = out.rfind("preview ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(out.substr(last + 8, 8), out.substr(at + 9, 8)) << out;
}

}  // namespace
