// The picture loader's claims and decoders on small generated files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/device/image_loader_wic.h"
#include "services/image_helpers.h"

namespace irr::io {
IFileSystem* createFileSystem();
}

using namespace irr;

namespace {

// 3 x 2 pixels, blue-green-red-alpha.
const std::vector<std::uint8_t> kPixels = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255,
                                           100, 110, 120, 255, 130, 140, 150, 255, 160, 170, 180, 255};

// Each test gets its own file system and loader, both held by one reference that TearDown drops.
class ImageLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = io::createFileSystem();
    loader = video::createImageLoaderWIC();
  }
  void TearDown() override {
    loader->drop();
    fs->drop();
  }
  // The file reads straight from the vector without copying, and false keeps it from freeing that
  // memory. The vector must therefore outlive the file and not be resized meanwhile.
  io::IReadFile* File(std::vector<std::uint8_t>& bytes, const char* name) {
    return fs->createMemoryReadFile(bytes.data(), s32(bytes.size()), name, false);
  }
  // Taking the bytes by value keeps them alive until the file is dropped. They are gone on return,
  // so the image must hold its own pixels. The caller drops the image, which is null when the
  // loader refuses the file.
  video::IImage* Load(std::vector<std::uint8_t> bytes, const char* name) {
    io::IReadFile* f = File(bytes, name);
    video::IImage* image = loader->loadImage(f);
    f->drop();
    return image;
  }
  io::IFileSystem* fs = nullptr;
  video::IImageLoader* loader = nullptr;
};

// Writes the lowest byte first, so 54 becomes 36 00 00 00 in hex. The four bytes must already
// exist, as nothing is checked or grown.
void Put32(std::vector<std::uint8_t>& v, size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = std::uint8_t(x >> (8 * i));
}

// A 14-byte file header and a 40-byte info header make 54, followed by 3 x 2 x 4 = 24 pixel bytes.
// Rows of 12 bytes are already multiples of four, so they need no padding.
std::vector<std::uint8_t> Bmp32() {
  std::vector<std::uint8_t> v(54 + 24, 0);
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 2, std::uint32_t(v.size()));
  Put32(v, 10, 54);
  Put32(v, 14, 40);
  Put32(v, 18, 3);
  Put32(v, 22, std::uint32_t(-2));  // top-down rows
  v[26] = 1;
  v[28] = 32;
  std::memcpy(v.data() + 54, kPixels.data(), 24);
  return v;
}

// An 18-byte header with image type 2, uncompressed true colour. Width and height are 16-bit
// fields, and their high bytes stay 0.
std::vector<std::uint8_t> Tga32() {
  std::vector<std::uint8_t> v(18 + 24, 0);
  v[2] = 2;
  v[12] = 3;
  v[14] = 2;
  v[16] = 32;
  v[17] = 0x20;  // top-down rows
  std::memcpy(v.data() + 18, kPixels.data(), 24);
  return v;
}

// Four magic bytes and a 124-byte header come before the pixels at 128. The flag chooses between a
// four-character format code and plain 32-bit colour with alpha. The DXT1 variant keeps the plain
// pixels, since it only serves to be refused.
std::vector<std::uint8_t> Dds(bool dxt1) {
  std::vector<std::uint8_t> v(128 + 24, 0);
  std::memcpy(v.data(), "DDS ", 4);
  Put32(v, 4, 124);
  Put32(v, 12, 2);
  Put32(v, 16, 3);
  Put32(v, 76, 32);
  if (dxt1) {
    Put32(v, 80, 0x4);
    std::memcpy(v.data() + 84, "DXT1", 4);
  } else {
    Put32(v, 80, 0x41);
    Put32(v, 88, 32);
  }
  std::memcpy(v.data() + 128, kPixels.data(), 24);
  return v;
}

// The default font's name must match in case, while extensions match in either case. Only the last
// extension counts, so "a.png.txt" is not claimed.
TEST_F(ImageLoader, ClaimsByName) {
  struct Case {
    const char* name;
    bool claimed;
  } cases[] = {{"#DefaultFont", true}, {"#defaultfont", false}, {"#DefaultFont.png", true}, {"a.JPG", true},
               {"a.Dds", true},        {"picture", false},      {"a.gif", false},           {"a.png.txt", false}};
  for (const Case& c : cases) EXPECT_EQ(loader->isALoadableFileExtension(c.name), c.claimed) << c.name;
}

// The BM mark counts at offset 0 or 2 but not at 1, and nine bytes are too few where ten are
// enough. The file name "x" has no extension that could help.
TEST_F(ImageLoader, ClaimsByContent) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool claimed;
  } cases[] = {{{'B', 'M', 0, 0, 0, 0, 0, 0, 0}, false},
               {{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, true},
               {{0, 0, 'B', 'M', 0, 0, 0, 0, 0, 0}, true},
               {{0, 'B', 'M', 0, 0, 0, 0, 0, 0, 0}, false}};
  for (Case& c : cases) {
    io::IReadFile* f = File(c.bytes, "x");
    EXPECT_EQ(loader->isALoadableFileFormat(f), c.claimed) << c.bytes.size();
    f->drop();
  }
}

TEST_F(ImageLoader, DecodesEachFormatToKnownBgra) {
  ImageBlob png, jpeg;
  ASSERT_EQ(EncodeBgraImage(kPixels.data(), 3, 2, ImageFormat::Png, {}, png), S_OK);
  EncodeOptions q;
  q.jpegQuality = 100;
  ASSERT_EQ(EncodeBgraImage(kPixels.data(), 3, 2, ImageFormat::Jpeg, q, jpeg), S_OK);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Largest difference allowed per byte. JPEG loses detail even at quality 100, so it gets 12,
    // while the lossless formats must match exactly. All the alphas are 255, so a format without
    // alpha can match too.
    int tolerance;
  } cases[] = {{"a.png", png, 0}, {"a.jpg", jpeg, 12}, {"a.bmp", Bmp32(), 0}, {"a.tga", Tga32(), 0},
               {"a.dds", Dds(false), 0}};
  for (Case& c : cases) {
    video::IImage* image = Load(c.bytes, c.name);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->getColorFormat(), video::ECF_A8R8G8B8);
    ASSERT_EQ(image->getDimension(), core::dimension2d<u32>(3, 2)) << c.name;
    // 3 pixels of 4 bytes with no row padding, which lets the loop below compare both rows as one
    // run of 24 bytes.
    EXPECT_EQ(image->getPitch(), 12u);
    const auto* p = static_cast<const std::uint8_t*>(image->lock());
    for (size_t i = 0; i < kPixels.size(); ++i)
      EXPECT_NEAR(int(p[i]), int(kPixels[i]), c.tolerance) << c.name << " byte " << i;
    image->drop();
  }
}

TEST_F(ImageLoader, RefusesCompressedTruncatedAndCorruptFiles) {
  ImageBlob png;
  ASSERT_EQ(EncodeBgraImage(kPixels.data(), 3, 2, ImageFormat::Png, {}, png), S_OK);
  std::vector<std::uint8_t> cut(png.begin(), png.begin() + png.size() / 2);
  std::vector<std::uint8_t> shortDds = Dds(false);
  // 128 header bytes and 12 pixel bytes: one row of the two that the header announces.
  shortDds.resize(140);
  std::vector<std::uint8_t> hugeBmp = Bmp32();
  // The width now asks for 100000 x 2 x 4 = 800000 pixel bytes where the file has 24.
  Put32(hugeBmp, 18, 100000);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {{"a.dds", Dds(true)}, {"a.png", cut}, {"b.dds", shortDds}, {"a.bmp", hugeBmp},
               {"a.png", {1, 2, 3}}};
  for (Case& c : cases) {
    video::IImage* image = Load(c.bytes, c.name);
    EXPECT_EQ(image, nullptr) << c.name << " " << c.bytes.size();
    if (image) image->drop();
  }
}

}  // namespace
