// The visualiser's tools end to end: eqv-analyse puts every record of the
// 1 kHz tone into band 9; eqv-render launches the white up-firework of a
// one-bar style on the bursts of beat.wav and its snapshots show it; every bar
// and wave kind and every built-in visualiser draws the loud band and no more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"

namespace {

using vp::tool_test::LoadPng;
using vp::tool_test::RunTool;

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
  // The output folder is made by the tool, with its parents.
  const auto frames = dir / "frames" / "white";
  ASSERT_EQ(RunTool({tool, "--style", VP_SOURCE_DIR "/tests/visualiser/data/white_up.eqvdef", "--audio",
                     VP_FIXTURE_DIR "/beat.wav", "--size", "480x270", "--frames", "72", "--shot-every", "36",
                     "--out", frames.string()},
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
  irr::video::IImage* image = LoadPng((frames / "frame0072.png").string());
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
  EXPECT_GT(lit, 50);
  EXPECT_EQ(litOutside, 0);
}

}  // namespace

namespace {

// One eqv-render run: a style file or a built-in visualiser over a fixture,
// 100 frames at 320 x 180, and what its last shot must show.
struct DrawCase {
  const char* name;
  const char* style;  // a file of tests/visualiser/data, or none
  int builtin;
  const char* audio;
  bool silentDark;  // the silent band's column stays dark near the bottom
  bool aboveDark;   // nothing over band 9 in the top fifth
  bool centreLit;   // wave kinds: something in the middle of the screen
};

class EqvDrawTest : public ::testing::TestWithParam<DrawCase> {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vp-eqv-draw-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// The brightest pixel (r + g + b) of a region given in fractions of the size.
int Brightest(irr::video::IImage* image, double x0, double x1, double y0, double y1) {
  const auto d = image->getDimension();
  int best = 0;
  for (irr::u32 y = irr::u32(y0 * d.Height); y < irr::u32(y1 * d.Height); ++y)
    for (irr::u32 x = irr::u32(x0 * d.Width); x < irr::u32(x1 * d.Width); ++x) {
      const irr::video::SColor c = image->getPixel(x, y);
      best = std::max(best, int(c.getRed() + c.getGreen() + c.getBlue()));
    }
  return best;
}

TEST_P(EqvDrawTest, LastShotShowsTheLoudBandAndNothingElse) {
  const DrawCase& c = GetParam();
  const std::string tool = VP_BINARY_DIR "/tools/eqv-render/eqv-render";
  std::vector<std::string> args = {tool, "--audio", std::string(VP_FIXTURE_DIR "/") + c.audio, "--size", "320x180",
                                   "--frames", "100", "--shot-every", "100", "--out", dir.string()};
  if (c.style) {
    args.insert(args.begin() + 1, {"--style", std::string(VP_SOURCE_DIR "/tests/visualiser/data/") + c.style});
  } else {
    args.insert(args.begin() + 1, {"--builtin", std::to_string(c.builtin)});
  }
  ::setenv("VP_GFX_SHADER_CACHE", (dir / "programs").c_str(), 1);
  ::setenv("VORELPLAYER_HOME", (dir / "home").c_str(), 1);
  ASSERT_EQ(RunTool(args, (dir / "log.txt").string()), 0);
  ::unsetenv("VP_GFX_SHADER_CACHE");
  irr::video::IImage* image = LoadPng((dir / "frame0100.png").string());
  ASSERT_NE(image, nullptr);
  if (c.centreLit) {
    EXPECT_GT(Brightest(image, 0.3, 0.7, 0.25, 0.75), 150);
  } else {
    // The 1 kHz tone is band 9 of 16: 56-62 % of the width.
    EXPECT_GT(Brightest(image, 0.5625, 0.625, 0.8, 0.95), 150) << "the loud band is lit";
    if (c.silentDark) {
      EXPECT_LT(Brightest(image, 0.125, 0.1875, 0.8, 0.95), 30) << "a silent band is dark";
    }
    if (c.aboveDark) {
      EXPECT_LT(Brightest(image, 0.5625, 0.625, 0.0, 0.2), 30) << "nothing above the cap";
    }
  }
  image->drop();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EqvDrawTest,
    ::testing::Values(DrawCase{"BlueSnow", nullptr, 0, "tone.wav", true, true, false},
                      DrawCase{"FireWork", nullptr, 1, "tone.wav", true, true, false},
                      DrawCase{"FireBall", nullptr, 2, "tone.wav", true, true, false},
                      DrawCase{"BlueSnowBeat", nullptr, 0, "beat.wav", true, false, false},
                      DrawCase{"FireWorkBeat", nullptr, 1, "beat.wav", true, false, false},
                      DrawCase{"Bars2D", "bar_2d.eqvdef", -1, "tone.wav", true, true, false},
                      DrawCase{"Bars2DBeat", "bar_2d.eqvdef", -1, "beat.wav", true, false, false},
                      DrawCase{"Bars2DGrid", "bar_grid.eqvdef", -1, "tone.wav", true, true, false},
                      DrawCase{"Bars2DSceneNode", "bar_2ds.eqvdef", -1, "tone.wav", true, true, false},
                      DrawCase{"CubesOnALine", "bar_3d_line.eqvdef", -1, "tone.wav", false, true, false},
                      DrawCase{"CubeSlices", "bar_3d_slice.eqvdef", -1, "tone.wav", true, true, false},
                      DrawCase{"WaveOutline", "wave_line.eqvdef", -1, "tone.wav", false, false, true},
                      DrawCase{"WaveRibbon", "wave_mesh.eqvdef", -1, "tone.wav", false, false, true},
                      DrawCase{"WaveParticles", "wave_fw.eqvdef", -1, "tone.wav", false, false, true}),
    [](const ::testing::TestParamInfo<DrawCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

TEST_F(EqvToolsTest, OptionsPanelRunsItsScriptAndShowsItself) {
  const std::string tool = VP_BINARY_DIR "/tools/eqv-options/eqv-options";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "eqv-options is not built";
  ::setenv("VORELPLAYER_HOME", (dir / "home").c_str(), 1);
  std::filesystem::create_directories(dir / "home");
  const auto shot = dir / "options.png";
  ASSERT_EQ(RunTool({tool, "--feature-level", "10.1", "--script", VP_SOURCE_DIR "/tests/visualiser/data/options_script.txt",
                     "--snapshot", shot.string()},
                    (dir / "log.txt").string()),
            0);
  const auto lines = Lines(dir / "log.txt");
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("option EQBandCount 8"));
  EXPECT_TRUE(has("page BandCountChanged 8 0"));
  EXPECT_TRUE(has("dialog This device may not support DX11 effect."));
  EXPECT_TRUE(has("stage ResetEngine 0 0"));
  EXPECT_TRUE(has("page ShowArtFontPicker 0 0"));
  EXPECT_TRUE(has("option eqvWavCld 1"));
  EXPECT_TRUE(has("option eqvWavCld 2")) << "the wave box's third state";
  EXPECT_TRUE(has("stage FwKnlLight 1 0"));
  EXPECT_TRUE(has("message Star light image changed!"));
  EXPECT_FALSE(has("stage SetFwImg 1 1")) << "the cancelled cover picture is not sent";
  irr::video::IImage* image = LoadPng(shot.string());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getDimension().Width, 500u);
  // The title's light text on the dark panel.
  EXPECT_GT(Brightest(image, 0.0, 0.5, 0.0, 0.05), 600);
  image->drop();
}

}  // namespace
