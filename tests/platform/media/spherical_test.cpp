#include <gtest/gtest.h>

#include <cmath>

#include "harness.h"
#include "platform/media/spherical.h"
#include "tool_util.h"

namespace vp::media::testing {
namespace {

// An equirectangular BGRA picture: blue = 30 x the longitude band (8 bands of
// 45° centred on u = 0, 1/8, .., 7/8), green = 30 x the latitude band (5 bands
// centred on v = 0, 1/4, .., 1).
struct BandPicture {
  int w, h;
  std::vector<std::uint8_t> px;
  explicit BandPicture(int width = 360, int height = 180)
      : w(width), h(height), px(static_cast<std::size_t>(w) * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double u = (x + 0.5) / w, v = (y + 0.5) / h;
        int lonBand = static_cast<int>(std::floor(u * 8 + 0.5)) % 8;
        int latBand = static_cast<int>(std::floor(v * 4 + 0.5));
        std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = static_cast<std::uint8_t>(30 * lonBand);
        p[1] = static_cast<std::uint8_t>(30 * latBand);
        p[2] = 0;
        p[3] = 255;
      }
  }
};

std::vector<std::uint8_t> View(const BandPicture& pic, int w, int h, double fov, Quaternion q) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  RenderSphericalView(pic.px.data(), pic.w, pic.h, pic.w * 4, out.data(), w, h, w * 4, fov, q);
  return out;
}

Quaternion About(double ax, double ay, double az, double degrees) {
  double a = degrees * 3.14159265358979323846 / 360.0;
  return {static_cast<float>(ax * std::sin(a)), static_cast<float>(ay * std::sin(a)),
          static_cast<float>(az * std::sin(a)), static_cast<float>(std::cos(a))};
}

struct OrientationCase {
  const char* name;
  Quaternion q;
  int lonBand;  // band seen at the centre
  int latBand;
};

TEST(SphericalView, CentreOfTheViewFollowsTheOrientation) {
  BandPicture pic;
  const OrientationCase cases[] = {
      {"identity", {0, 0, 0, 1}, 4, 2},                      // u = 0.5
      {"yaw 90", {0, 0.70710678f, 0, 0.70710678f}, 2, 2},    // longitude -90°, u = 0.25
      {"yaw -90", {0, -0.70710678f, 0, 0.70710678f}, 6, 2},  // u = 0.75
      {"yaw 180", About(0, 1, 0, 180), 0, 2},                // u = 0 (wraps)
      {"pitch 45 up", About(0, 0, 1, 45), 4, 1},             // latitude +45°, v = 0.25
      {"unnormalised yaw 90", {0, 2, 0, 2}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = View(pic, 64, 48, 60.0, c.q);
    const std::uint8_t* p = &out[(24 * 64 + 32) * 4];
    EXPECT_EQ(p[0], 30 * c.lonBand);
    EXPECT_EQ(p[1], 30 * c.latBand);
    EXPECT_EQ(p[3], 255);
  }
  // Right of the centre lies east (longitude grows to the right), above it north.
  auto out = View(pic, 64, 48, 120.0, {0, 0, 0, 1});
  EXPECT_EQ(out[(24 * 64 + 63) * 4], 30 * 5);
  EXPECT_EQ(out[(24 * 64 + 0) * 4], 30 * 3);
  EXPECT_EQ(out[(0 * 64 + 32) * 4 + 1], 30 * 1);
}

// Pixels of the centre row showing the centre band (45° of longitude wide).
int CentreBandWidth(const std::vector<std::uint8_t>& out, int w, int h) {
  int n = 0;
  for (int x = 0; x < w; ++x)
    if (out[(static_cast<std::size_t>(h / 2) * w + x) * 4] == 30 * 4) ++n;
  return n;
}

TEST(SphericalView, NarrowerFieldOfViewMagnifies) {
  BandPicture pic(1440, 720);  // fine enough that band edges blend over about one output pixel
  const int w = 200, h = 100;
  // A pinhole camera: the band covers tan(22.5°) / tan(fov / 2) of the width.
  int at90 = CentreBandWidth(View(pic, w, h, 90.0, {}), w, h);
  int at60 = CentreBandWidth(View(pic, w, h, 60.0, {}), w, h);
  int at45 = CentreBandWidth(View(pic, w, h, 45.0, {}), w, h);
  EXPECT_NEAR(at90, w * std::tan(22.5 * M_PI / 180) / std::tan(45 * M_PI / 180), 3);
  EXPECT_NEAR(at60, w * std::tan(22.5 * M_PI / 180) / std::tan(30 * M_PI / 180), 3);
  EXPECT_GE(at45, w - 3);
}

TEST(SphericalView, MapIsRebuiltOnlyForANewProjectionOrSize) {
  SphericalViewMap map;
  Quaternion q{0, 0.70710678f, 0, 0.70710678f};
  map.Build(360, 180, 64, 48, 60.0, q);
  EXPECT_TRUE(map.Matches(360, 180, 64, 48, 60.0, q));
  EXPECT_FALSE(map.Matches(360, 180, 64, 48, 58.0, q));
  EXPECT_FALSE(map.Matches(360, 180, 64, 48, 60.0, {}));
  EXPECT_FALSE(map.Matches(720, 360, 64, 48, 60.0, q));
}

// Colour of a BGRA pixel as one of the eight band colours (bit 0 red, 1 green, 2 blue); -1 when unclear.
int BandColour(const std::uint8_t* p) {
  auto bit = [](std::uint8_t v) { return v > 190 ? 1 : v < 65 ? 0 : -1; };
  int r = bit(p[2]), g = bit(p[1]), b = bit(p[0]);
  if (r < 0 || g < 0 || b < 0) return -1;
  return r | g << 1 | b << 2;
}

TEST(SphericalView, PlayerShowsTheViewportOfAnEquirectangularClip) {
  ScratchDir dir("spherical");
  std::string clip = dir.File("equirect.mp4");
  // 8 vertical bands of 64 pixels centred on x = 0, 64, .., 448; band b has colour bits b.
  const char* band = "floor(mod(X+32\\,512)/64)";
  std::string geq = std::string("geq=r='255*mod(") + band + "\\,2)':g='255*mod(floor(" + band +
                    "/2)\\,2)':b='255*floor(" + band + "/4)'";
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=512x256:r=25:d=1,format=rgb24," + geq, "-c:v",
                         "libx264", "-pix_fmt", "yuv420p", clip}));
  Harness h;
  SphericalVideoProjection p;
  p.IsEnabled = true;
  p.FrameFormat = SphericalVideoFrameFormat::Equirectangular;
  p.HorizontalFieldOfViewInDegrees = 60.0;
  p.ViewOrientation = {0, 0.70710678f, 0, 0.70710678f};  // yaw 90: longitude -90°
  h.player->SetSphericalProjection(p);
  std::mutex m;
  Ref<VideoFrame> first;
  h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
    std::lock_guard<std::mutex> g(m);
    if (!first) first = f;
  });
  h.player->SetFileSource(clip);
  ASSERT_TRUE(h.RunUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return first != nullptr || h.Has("Failed");
  }));
  std::lock_guard<std::mutex> g(m);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Width, 512);
  ASSERT_EQ(first->Height, 256);
  std::vector<std::uint8_t> px(512 * 256 * 4);
  ASSERT_TRUE(first->ConvertToBgra(px.data(), 512 * 4));
  auto at = [&](int x, int y) { return BandColour(&px[(static_cast<std::size_t>(y) * 512 + x) * 4]); };
  // The centre looks at u = 0.25 (band 2); the view spans longitude -120° .. -60°,
  // u 0.167 .. 0.333: band 1 at the left edge, band 3 at the right.
  EXPECT_EQ(at(256, 128), 2);
  EXPECT_EQ(at(256, 20), 2);
  EXPECT_EQ(at(5, 128), 1);
  EXPECT_EQ(at(506, 128), 3);
}

}  // namespace
}  // namespace vp::media::testing
