// DecodeImageFile on real JPEG files that carry an EXIF orientation: the
// ffmpeg tool writes the JPEG, the test puts an APP1 "Exif" segment with one
// IFD entry (0x0112, Orientation) behind its start marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media/player/image_sequence.h"
#include "media/player/spawn_tools.h"

using namespace Quenda;
namespace fs = std::filesystem;

namespace {

// A minimal TIFF in the given byte order with one SHORT entry: Orientation.
std::string ExifSegment(int orientation, bool bigEndian) {
  std::string tiff;
  auto u16 = [&](unsigned v) {
    if (bigEndian) tiff += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    else tiff += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  auto u32 = [&](std::uint32_t v) {
    if (bigEndian) u16(v >> 16), u16(v & 0xFFFF);
    else u16(v & 0xFFFF), u16(v >> 16);
  };
  tiff += bigEndian ? "MM" : "II";
  u16(42);
  u32(8);       // first IFD right after the header
  u16(1);       // one entry
  u16(0x0112);  // Orientation
  u16(3);       // SHORT
  u32(1);
  u16(static_cast<unsigned>(orientation));
  u16(0);  // the value field's padding
  u32(0);  // no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t len = payload.size() + 2;
  return std::string{'\xFF', '\xE1', static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)} + payload;
}

struct Rgb {
  int r, g, b;
};
Rgb PixelAt(const BgraImage& img, int x, int y) {
  const std::uint8_t* p = &img.Pixels[(static_cast<std::size_t>(y) * img.Width + x) * 4];
  return {p[2], p[1], p[0]};
}
// The nearest of the four quadrant colours: 'R'ed, 'G'reen, 'B'lue, 'W'hite.
char Named(Rgb c) {
  if (c.r > 160 && c.g > 160 && c.b > 160) return 'W';
  if (c.r > 160 && c.g < 100 && c.b < 100) return 'R';
  if (c.g > 100 && c.r < 100 && c.b < 100) return 'G';
  if (c.b > 160 && c.r < 100 && c.g < 100) return 'B';
  return '?';
}

}  // namespace

TEST(ExifOrientation, JpegIsDecodedTheWayItIsMeantToBeSeen) {
  const fs::path dir = fs::temp_directory_path() / ("vp-exif-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // 64 x 32: red top left, green top right, blue bottom left, white bottom right.
  const fs::path plain = dir / "plain.jpg";
  ASSERT_TRUE(vptest::Ffmpeg({"-filter_complex",
                              "color=c=red:s=32x16[a];color=c=0x00C000:s=32x16[b];color=c=blue:s=32x16[c];"
                              "color=c=white:s=32x16[d];[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack,format=yuvj444p",
                              "-frames:v", "1", "-q:v", "2", "-update", "1", plain.string()}));
  std::ifstream in(plain, std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(jpeg.size(), 4u);
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");

  // Corners as seen: top left, top right, bottom left, bottom right.
  const struct {
    int orientation;
    bool bigEndian;
    int w, h;
    const char* corners;
  } rows[] = {
      {1, false, 64, 32, "RGBW"},
      {3, true, 64, 32, "WBGR"},   // turned half way round
      {6, false, 32, 64, "BRWG"},  // turned a quarter clockwise
      {8, true, 32, 64, "GWRB"},   // turned a quarter anticlockwise
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.orientation);
    const fs::path file = dir / ("o" + std::to_string(r.orientation) + ".jpg");
    {
      std::ofstream out(file, std::ios::binary);
      out << jpeg.substr(0, 2) << ExifSegment(r.orientation, r.bigEndian) << jpeg.substr(2);
    }
    BgraImage img;
    std::string err;
    ASSERT_TRUE(DecodeImageFile(file.string(), &img, &err)) << err;
    ASSERT_EQ(img.Width, r.w);
    ASSERT_EQ(img.Height, r.h);
    const int in = 4;
    const std::string got = {Named(PixelAt(img, in, in)), Named(PixelAt(img, img.Width - 1 - in, in)),
                             Named(PixelAt(img, in, img.Height - 1 - in)),
                             Named(PixelAt(img, img.Width - 1 - in, img.Height - 1 - in))};
    EXPECT_EQ(got, r.corners);
  }
  fs::remove_all(dir);
}
