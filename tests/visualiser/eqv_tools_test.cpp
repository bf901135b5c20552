// The visualiser's tools end to end: eqv-analyse puts every record of the
// 1 kHz tone into band 9; eqv-render launches the white up-firework of a
// one-bar style on the bursts of beat.wav and its snapshots show it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/device/image_loader_wic.h"
#include "engine/runtime/irr_factories.h"

extern char** environ;

namespace {

int RunTool(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

class EqvToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vp-eqv-tools-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(EqvToolsTest, AnalyseFindsTheToneInBand9InEveryRecord) {
  const std::string tool = VP_BINARY_DIR "/tools/eqv-analyse/eqv-analyse";
  ASSERT_TRUE(std::filesystem::exists(tool));
  const auto log = dir / "log.txt";
  ASSERT_EQ(RunTool({tool, VP_FIXTURE_DIR "/tone.wav"}, log.string()), 0);
  const auto lines = Lines(log);
  ASSERT_FALSE(lines.empty());
  // 2 s at 48 kHz: 60 frames, the first five fill the history.
  EXPECT_EQ(lines.back(), "records 55");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(" bands 16 peak 9 levels "), std::string::npos) << lines[i];
  }
  ASSERT_EQ(RunTool({tool, VP_FIXTURE_DIR "/tone.wav", "--bands", "32"}, log.string()), 0);
  EXPECT_NE(Lines(log).front().find(" bands 32 "), std::string::npos);
}

TEST_F(EqvToolsTest, RenderLaunchesTheStylesWhiteFireworkOnTheBursts) {
  const std::string tool = VP_BINARY_DIR "/tools/eqv-render/eqv-render";
  ASSERT_TRUE(std::filesystem::exists(tool));
  ::setenv("VP_GFX_SHADER_CACHE", (dir / "programs").c_str(), 1);
  const auto log = dir / "log.txt";
  ASSERT_EQ(RunTool({tool, "--style", VP_SOURCE_DIR "/tests/visualiser/data/white_up.eqvdef", "--audio",
                     VP_FIXTURE_DIR "/beat.wav", "--size", "480x270", "--frames", "72", "--shot-every", "36",
                     "--out", dir.string()},
                    log.string()),
            0);
  ::unsetenv("VP_GFX_SHADER_CACHE");
  const auto lines = Lines(log);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "style nodes 1 tgtVer 100 kaleido 0");
  int launchFrames = 0;
  for (const std::string& line : lines) {
    int frame = 0, bands = 0, launches = 0;
    if (std::sscanf(line.c_str(), "frame %d bands %d launches %d", &frame, &bands, &launches) != 3) continue;
    if (launches == 0) continue;
    ++launchFrames;
    // A burst starts every 500 ms: launches come within 100 ms of a start.
    const double t = frame / 60.0;
    const double fromStart = t - 0.5 * std::round(t / 0.5);
    EXPECT_LE(std::abs(fromStart), 0.1) << line;
    EXPECT_EQ(bands, 16);
  }
  EXPECT_GE(launchFrames, 1);
  EXPECT_NE(lines.back().find("launches "), std::string::npos);
  // Frame 72 (1.2 s) shows the white bursts above band 9.
  irr::video::IImageLoader* loader = irr::video::createImageLoaderWIC();
  irr::io::IReadFile* file = irr::io::createReadFile((dir / "frame0072.png").c_str());
  ASSERT_NE(file, nullptr);
  irr::video::IImage* image = loader->loadImage(file);
  file->drop();
  ASSERT_NE(image, nullptr);
  int lit = 0, litOutside = 0;
  for (irr::u32 y = 0; y < image->getDimension().Height; ++y) {
    for (irr::u32 x = 0; x < image->getDimension().Width; ++x) {
      const irr::video::SColor c = image->getPixel(x, y);
      if (c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200) {
        ++lit;
        // Band 9 of 16 is centred at 285 of 480 pixels.
        if (std::abs(int(x) - 285) > 120) ++litOutside;
      }
    }
  }
  image->drop();
  loader->drop();
  EXPECT_GT(lit, 50);
  EXPECT_EQ(litOutside, 0);
}

}  // namespace
