// The img2video tool end to end: generated images in, a video checked with ffprobe out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/player/spawn_tools.h"

namespace fs = std::filesystem;

namespace {

// Makes the input folders once and starts the real tool as a child process for each check, so the
// tests see just its exit code, its output and the files it leaves.
class Img2Video : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("vp-img2video-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The extra file starts like a PNG and has an image extension, so it is picked up from the
    // folder and fails only when decoded.
    ok_ = vptest::MakeImageFolders(root_ / "good", root_ / "corrupt", 10, 80, 60, "frame",
                                   {{"frame4x.png", "\x89PNG but nothing more"}});
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the test images"; }

  static vptest::Spawned Run(std::vector<std::string> args) {
    // The program path must come first in the argument vector. args is a copy, so the caller's
    // list stays as it was.
    args.insert(args.begin(), IMG2VIDEO);
    return vptest::Spawn(args);
  }

  static inline fs::path root_;
  static inline bool ok_ = false;
};

}  // namespace

TEST_F(Img2Video, TenImagesAtFiveFramesPerSecond) {
  const struct {
    const char* file;
    bool wmv;
  } rows[] = {{"out.mp4", false}, {"out.wmv", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const fs::path out = root_ / r.file;
    std::vector<std::string> args = {(root_ / "good").string(), out.string(), "--fps", "5"};
    if (r.wmv) args.push_back("--wmv");
    const auto run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Progress:  0%"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Completed!\n" + out.string()), std::string::npos) << run.out;
    const auto probe = vptest::Probe(out);
    // Ten images must give ten frames, none lost or repeated, in both containers.
    EXPECT_EQ(probe.frames, 10);
    EXPECT_EQ(probe.rate, "5/1");
    EXPECT_EQ(probe.width, 80);
    EXPECT_EQ(probe.height, 60);
  }
}

TEST_F(Img2Video, CorruptImageIsReportedAndSkipped) {
  const fs::path out = root_ / "skipped.mp4";
  const auto run = Run({(root_ / "corrupt").string(), out.string(), "--fps", "5"});
  // A skipped image is not a failure: the exit code stays 0 and only the output tells of it.
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Skipped " + (root_ / "corrupt" / "frame4x.png").string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Completed! (1 image skipped)"), std::string::npos) << run.out;
  EXPECT_EQ(vptest::Probe(out).width, 80);
}

TEST_F(Img2Video, CancelRemovesTheFile) {
  const fs::path out = root_ / "cancelled.mp4";
  const auto run = Run({(root_ / "good").string(), out.string(), "--fps", "5", "--cancel-after", "20"});
  // Cancelling has an exit code of its own, apart from success (0) and unusable input or arguments
  // (2).
  EXPECT_EQ(run.exitCode, 4) << run.out;
  EXPECT_NE(run.out.find("Cancelled!"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(out));
  // Looks for the output's stem anywhere in the path, which also catches a temporary name built
  // around it.
  for (auto& e : fs::directory_iterator(root_))  // no temporary file either
    EXPECT_EQ(e.path().string().find("cancelled"), std::string::npos) << e.path();
}

TEST_F(Img2Video, ClearExitCodes) {
  fs::create_directories(root_ / "empty");
  // The folder holds a file of another type, so this covers "no usable images" and not just "no
  // files".
  std::ofstream(root_ / "empty" / "readme.txt") << "no images here";
  EXPECT_EQ(Run({(root_ / "empty").string(), (root_ / "x.mp4").string()}).exitCode, 2);
  EXPECT_EQ(Run({(root_ / "missing").string(), (root_ / "x.mp4").string()}).exitCode, 2);
  // Usage errors: a missing output and a rate that is not a number.
  EXPECT_EQ(Run({(root_ / "good").string()}).exitCode, 2);
  EXPECT_EQ(Run({(root_ / "good").string(), (root_ / "x.mp4").string(), "--fps", "fast"}).exitCode, 2);
  // The runs above that name an output share this path, so one check covers them all.
  EXPECT_FALSE(fs::exists(root_ / "x.mp4"));
}
