// gui-probe as a user runs it: the demo panel driven by a script, a PNG out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/device/image_loader_wic.h"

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

struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> bgra;
};

Picture ReadPng(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Picture p;
  if (!irr::video::DecodeImageBgra(bytes.data(), bytes.size(), false, &p.w, &p.h, &p.bgra)) p = Picture();
  return p;
}

// Pixels that differ by more than a little in any channel.
size_t Differing(const Picture& a, const Picture& b) {
  if (a.w != b.w || a.h != b.h || a.bgra.size() != b.bgra.size()) return size_t(-1);
  size_t n = 0;
  for (size_t i = 0; i < a.bgra.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(a.bgra[i + c]) - int(b.bgra[i + c])) > 24) {
        ++n;
        break;
      }
  return n;
}

// A panel on the wobbling layer dragged by its caption: the frames right after
// the drag show it bent, it then settles and stays still (no endless motion).
TEST(GuiWidgetsProbe, DraggedPanelWobblesThenSettles) {
  const fs::path dir = fs::path(::testing::TempDir()) / "vp-gui-probe-wobble";
  fs::create_directories(dir);
  std::ofstream(dir / "s.txt") << "layer AniPanel AniWobble\nframes 5\nmove AniPanel 200 -150\n"
                               << "png " << (dir / "mid.png").string() << "\nframes 120\n"
                               << "png " << (dir / "rest1.png").string() << "\nframes 10\n"
                               << "png " << (dir / "rest2.png").string() << "\nlayer AniPanel Nowhere\n";
  int rc = -1;
  const std::string out = RunProbe(std::string("'") + VP_GUI_PROBE + "' --script '" + (dir / "s.txt").string() +
                                       "' --frame-ms 16 --png '" + (dir / "out.png").string() + "'",
                                   &rc);
  if (out.find("no graphics device") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_EQ(rc, 2) << out;  // the last line names a layer that does not exist
  EXPECT_NE(out.find("error layer AniPanel Nowhere"), std::string::npos) << out;
  const Picture mid = ReadPng(dir / "mid.png"), rest1 = ReadPng(dir / "rest1.png"), rest2 = ReadPng(dir / "rest2.png");
  ASSERT_EQ(mid.w, 640u);
  ASSERT_EQ(rest1.w, 640u);
  EXPECT_GT(Differing(mid, rest1), 2000u);  // bent against its resting shape
  EXPECT_EQ(Differing(rest1, rest2), 0u);
  // At rest the panel is where the drag left it (snapped to the right edge): its caption bar at the top.
  const std::uint8_t* caption = &rest1.bgra[(size_t(160) * rest1.w + 500) * 4];
  EXPECT_GT(int(caption[0]), int(caption[2]) + 40);  // the caption's blue
}

}  // namespace
