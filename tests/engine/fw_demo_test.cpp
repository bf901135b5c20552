// fw-demo end to end: a launched definition gives live particles after its
// frame and lit pixels in the snapshot; a definition past the library none,
// its frames written into a folder given relative to where the tool started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"

namespace {

using vp::tool_test::LoadPng;
using vp::tool_test::RunTool;

long LiveAt(const std::string& log, int frame) {
  std::istringstream in(log);
  std::string line;
  const std::string key = "frame " + std::to_string(frame) + " live ";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(ParticleGpuDemo, LaunchGivesLiveParticlesAndLitPixels) {
  const auto dir = std::filesystem::temp_directory_path() / ("vp-fw-demo-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string tool = VP_BINARY_DIR "/tools/fw-demo/fw-demo";
  ASSERT_TRUE(std::filesystem::exists(tool));
  const std::string log = (dir / "log.txt").string();
  std::filesystem::create_directories(dir);
  // The second run takes the programs the first one built.
  ::setenv("VP_GFX_SHADER_CACHE", (dir / "programs").c_str(), 1);
  ASSERT_EQ(RunTool({tool, "--size", "480x270", "--frames", "30", "--capacity", "4096", "--launch", "17@240,135@10",
                     "--out", dir.string()}, log),
            0);
  const std::string text = ReadAll(log);
  EXPECT_EQ(LiveAt(text, 9), 0);
  EXPECT_GT(LiveAt(text, 11), 0);
  irr::video::IImage* image = LoadPng((dir / "frame-0030.png").string());
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->getDimension().Width, 480u);
  int lit = 0;
  for (irr::u32 y = 0; y < image->getDimension().Height; ++y)
    for (irr::u32 x = 0; x < image->getDimension().Width; ++x) {
      const irr::video::SColor c = image->getPixel(x, y);
      lit += c.getRed() + c.getGreen() + c.getBlue() > 150;
    }
  image->drop();
  EXPECT_GT(lit, 20);

  // A relative output folder is taken from where the tool was started (the
  // engine moves the working folder to its package).
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const int relativeRun = RunTool({tool, "--size", "64x64", "--frames", "5", "--every", "5", "--capacity", "1024",
                                   "--launch", "999@10,10@1", "--out", "relative"}, log);
  std::filesystem::current_path(started);
  ASSERT_EQ(relativeRun, 0);
  EXPECT_EQ(LiveAt(ReadAll(log), 5), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "relative" / "frame-0005.png"));
  ::unsetenv("VP_GFX_SHADER_CACHE");
  std::filesystem::remove_all(dir);
}

}  // namespace
