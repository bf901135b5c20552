// Each scene of driver-gallery, drawn by the video driver on EGL surfaceless,
// against its reviewed picture in tests/engine/golden/driver-gallery.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/device/image_loader_wic.h"
#include "tools/driver-gallery/scenes.h"

namespace {

using vp::driver_gallery::Picture;

bool ReadGolden(const std::string& name, Picture* out) {
  const std::string path = std::string(VP_SOURCE_DIR) + "/tests/engine/golden/driver-gallery/" + name + ".png";
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  return !data.empty() &&
         irr::video::DecodeImageBgra(data.data(), data.size(), false, &out->width, &out->height, &out->bgra);
}

// Pixels with a channel more than `tolerance` away from the golden's.
struct Difference {
  size_t pixels = 0;
  int largest = 0;
  std::uint32_t firstX = 0, firstY = 0;
};
Difference Compare(const Picture& got, const Picture& want, int tolerance) {
  Difference d;
  for (size_t i = 0; i < size_t(got.width) * got.height; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(got.bgra[i * 4 + c]) - int(want.bgra[i * 4 + c])));
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance && d.pixels++ == 0) {
      d.firstX = std::uint32_t(i % got.width);
      d.firstY = std::uint32_t(i / got.width);
    }
  }
  return d;
}

class DriverGallery : public ::testing::TestWithParam<std::string> {};

// Every channel within 1/255. A rasteriser of another version may place a
// few edge pixels of lines and points differently; one pixel in a thousand
// may differ by more.
TEST_P(DriverGallery, SceneMatchesItsReviewedGolden) {
  const std::string& name = GetParam();
  Picture got, want;
  std::string error;
  ASSERT_TRUE(vp::driver_gallery::RenderScene(name, &got, &error)) << error;
  ASSERT_TRUE(ReadGolden(name, &want)) << name << ".png: no golden picture";
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_EQ(got.bgra.size(), want.bgra.size());
  const Difference d = Compare(got, want, 1);
  EXPECT_LE(d.pixels, size_t(got.width) * got.height / 1000)
      << d.pixels << " pixels differ, the first at (" << d.firstX << ", " << d.firstY << "), by up to " << d.largest;
}

// The comparison itself: a picture one step off everywhere still matches, and
// the golden of another scene of the same size does not.
TEST(DriverGalleryCompare, ToleranceAndAnotherScene) {
  Picture techniques, blends;
  ASSERT_TRUE(ReadGolden("techniques", &techniques));
  ASSERT_TRUE(ReadGolden("blends", &blends));
  ASSERT_EQ(techniques.width, blends.width);
  ASSERT_EQ(techniques.height, blends.height);
  Picture nudged = techniques;
  for (auto& b : nudged.bgra) b = b < 255 ? std::uint8_t(b + 1) : b;
  EXPECT_EQ(Compare(nudged, techniques, 1).pixels, 0u);
  EXPECT_GT(Compare(blends, techniques, 1).pixels, size_t(techniques.width) * techniques.height / 2);
  std::string error;
  Picture none;
  EXPECT_FALSE(vp::driver_gallery::RenderScene("no-such-scene", &none, &error));
  EXPECT_EQ(error, "no scene named 'no-such-scene'");
}

INSTANTIATE_TEST_SUITE_P(Scenes, DriverGallery, ::testing::ValuesIn(vp::driver_gallery::SceneNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
