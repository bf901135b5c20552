// fm-browse end to end: a folder of clips, a picture, hostile files and a
// sub-folder, listed as tiles and, after walking into the sub-folder, as lines;
// settings out of range and a long folder paged by scrolling. (Deep scans and
// link loops are the listing's own tests.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the tool through the shell and returns its output, with stderr merged in so that a failed
// check can print everything. The env text is put directly in front of the first assignment, so it
// must be empty or end with a space. The args reach the shell unquoted, so the paths in them must
// hold no spaces.
std::string RunTool(const std::string& env, const std::string& args, int* rc) {
  std::string cmd = env + "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + VP_FM_BROWSE + " " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  // A pipe that never opened gives status -1, which does not count as a normal exit, so rc becomes
  // -1 and the callers' check for 0 fails.
  int status = p ? ::pclose(p) : -1;
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Gives each test its own temporary tree and its own home folder, so neither settings nor listings
// carry over between tests.
class FmBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-fmbrowse-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::path fx = VP_FIXTURE_DIR;
    // Skipping here leaves out the test body, while TearDown still removes the folder made above.
    // Only two fixtures are checked; a missing other one makes copy_file throw and the test fail.
    if (!fs::exists(fx / "clip.mp4") || !fs::exists(fx / "image.jpg")) GTEST_SKIP() << "fixtures missing";
    tree_ = dir_ / "tree";
    fs::create_directories(tree_ / "Sub");
    fs::copy_file(fx / "clip.mp4", tree_ / "clip.mp4");
    fs::copy_file(fx / "rot90.mp4", tree_ / "rotated.mp4");
    fs::copy_file(fx / "image.jpg", tree_ / "photo.jpg");
    fs::copy_file(fx / "quad10.mp4", tree_ / "Sub" / "quad.mp4");
    fs::copy_file(fx / "cover_red.jpg", tree_ / "Sub" / "cover.jpg");
    // The fixed seed writes the same 20000 bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::ofstream junk(tree_ / "random.mkv", std::ios::binary);
    for (int i = 0; i < 20000; ++i) junk.put(char(rng()));
    junk.close();
    std::ofstream(tree_ / "notes.txt") << "not media";
    // The link points back to its own grandparent folder, so a listing that followed it would
    // never reach an end.
    fs::create_directory_symlink(tree_, tree_ / "Sub" / "loop");
    // The closing space separates this assignment from those RunTool adds.
    home_ = "VORELPLAYER_HOME=" + (dir_ / "home").string() + " ";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, tree_;
  std::string home_;
};

TEST_F(FmBrowse, TilesWithThumbnails) {
  int rc = 0;
  fs::path tiles = dir_ / "tiles.png";
  std::string out = RunTool(home_, tree_.string() + " --snapshot " + tiles.string(), &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("depth=shallow sort=System.IsFolder-,System.ItemNameDisplay+"), std::string::npos) << out;
  // The five are Sub, clip.mp4, photo.jpg, random.mkv and rotated.mp4. Folders come first, then
  // names in order, which puts random.mkv at 3.
  EXPECT_NE(out.find("count: 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("load 0..4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("title: tree\n"), std::string::npos) << out;
  EXPECT_NE(out.find("item 0: folder Sub\n"), std::string::npos) << out;
  EXPECT_NE(out.find("item 1: file clip.mp4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("item 3: file random.mkv\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("notes.txt"), std::string::npos) << out;
  EXPECT_GT(fs::file_size(tiles), 1000u);
}

TEST_F(FmBrowse, LinesAfterWalkingIntoTheSubFolder) {
  int rc = 0;
  std::string out;
  fs::path lines = dir_ / "lines.png";
  out = RunTool(home_, tree_.string() + " --size 4 --enter Sub --snapshot " + lines.string(), &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("title: Sub\n"), std::string::npos) << out;
  EXPECT_NE(out.find("item 0: file cover.jpg  "), std::string::npos) << out;
  EXPECT_NE(out.find(" KB  "), std::string::npos) << out;
  EXPECT_EQ(out.find("loop"), std::string::npos) << out;  // links are not listed
  EXPECT_EQ(out.find("item 3:"), std::string::npos) << out;
  EXPECT_GT(fs::file_size(lines), 1000u);
}

TEST_F(FmBrowse, SettingsOutOfRangeAndPaging) {
  fs::create_directories(dir_ / "home" / "local");
  // Written before the tool starts, because the tool finds this file through the home folder it is
  // given.
  std::ofstream(dir_ / "home" / "local" / "lcglobal.jss") << "{\"MediaLibId\":-3,\"MLItemSizeId\":9}";
  fs::path many = dir_ / "many";
  fs::create_directories(many);
  // The names run from m1000 to m1299, all with four digits, so name order is also number order
  // and item 299 must be m1299.mkv.
  for (int i = 0; i < 300; ++i) std::ofstream(many / ("m" + std::to_string(1000 + i) + ".mkv")) << i;
  int rc = 0;
  std::string out = RunTool(home_, many.string() + " --scroll 290", &rc);
  ASSERT_EQ(rc, 0) << out;
  // The source -3 is reported as stored, while the item size 9 comes back as 1.
  EXPECT_NE(out.find("settings: source -3, item size 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("count: 300\n"), std::string::npos) << out;
  EXPECT_NE(out.find("load 0..49\n"), std::string::npos) << out;
  EXPECT_NE(out.find("item 299: file m1299.mkv\n"), std::string::npos) << out;
}

}  // namespace
