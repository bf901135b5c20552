/*
 * Checks the image savers by decoding their output with libpng and libjpeg directly, so that the
 * writers are not judged by their own readers. Generated BGRA pixels go straight into the encoder,
 * or through a fake texture capture into the savers that start from a texture. PNG output is
 * compared byte for byte, JPEG within a tolerance, and DDS by header offsets and raw pixel data.
 */
#include "services/image_helpers.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_home.h"
#include "platform/core/path_text.h"

namespace {

// A 7x5 picture with distinct colours and alpha per pixel.
std::vector<std::uint8_t> Pixels(std::uint32_t w, std::uint32_t h, bool opaque) {
  std::vector<std::uint8_t> p(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Nothing wraps at the sizes used: the last pixel of a 7x5 picture is blue 180, green 200,
      // red 140, alpha 160.
      std::uint8_t* px = &p[(y * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(x * 30);        // blue
      px[1] = static_cast<std::uint8_t>(y * 50);        // green
      px[2] = static_cast<std::uint8_t>(200 - x * 10);  // red
      px[3] = opaque ? 255 : static_cast<std::uint8_t>(40 + x * y * 5);
    }
  return p;
}

// The size test comes first so that png_sig_cmp has its eight bytes to read; it returns 0 on a
// match.
bool IsPng(const ImageBlob& b) { return b.size() > 8 && png_sig_cmp(b.data(), 0, 8) == 0; }
bool IsJpeg(const ImageBlob& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

// Decodes a PNG to BGRA with libpng's simplified reader.
bool DecodePng(const ImageBlob& b, std::vector<std::uint8_t>& out, std::uint32_t& w, std::uint32_t& h,
               std::uint32_t* format = nullptr) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return false;
  // Has to be read before the next line replaces it: here it still tells what the file holds, such
  // as whether it has alpha.
  if (format) *format = img.format;
  img.format = PNG_FORMAT_BGRA;
  // PNG_IMAGE_SIZE depends on the format, so the buffer is sized after BGRA is chosen.
  out.resize(PNG_IMAGE_SIZE(img));
  w = img.width;
  h = img.height;
  return png_image_finish_read(&img, nullptr, out.data(), 0, nullptr) != 0;
}

bool DecodeJpeg(const ImageBlob& b, std::vector<std::uint8_t>& out, std::uint32_t& w, std::uint32_t& h) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be in place before the decompressor is created. The standard one ends
  // the process on a fatal error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), b.size());
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  // Set between reading the header, which fills in a default, and starting the decompression,
  // which acts on it.
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  w = cinfo.output_width;
  h = cinfo.output_height;
  out.resize(std::size_t(w) * h * 4);
  // Each call decodes one row and advances output_scanline, which both picks the next row's
  // address and ends the loop.
  while (cinfo.output_scanline < h) {
    JSAMPROW row = out.data() + std::size_t(cinfo.output_scanline) * w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Hands out a copy of whatever the test put in `image` and reports success even when that is
// empty.
struct FakeTexture : ITextureCapture {
  CapturedImage image;
  HRESULT CaptureBgra(CapturedImage& out) override {
    out = image;
    return S_OK;
  }
};

// A missing file gives an empty blob, which then fails the signature and size checks.
ImageBlob ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ImageBlob(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ImageHelpers, PngRoundTripKeepsEveryByte) {
  // Alpha varies from pixel to pixel, so a dropped alpha or colours multiplied by it would break
  // the comparison.
  auto px = Pixels(7, 5, false);
  ImageBlob blob;
  ASSERT_EQ(SaveBgraImageFile(px.data(), 7, 5, L".png", blob), S_OK);
  ASSERT_TRUE(IsPng(blob));
  std::vector<std::uint8_t> back;
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(DecodePng(blob, back, w, h));
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 5u);
  EXPECT_EQ(back, px);
}

TEST(ImageHelpers, JpegRoundTripIsClose) {
  // A smooth picture (JPEG halves the colour resolution).
  std::vector<std::uint8_t> px(16 * 16 * 4);
  for (int i = 0; i < 16 * 16; ++i) {
    int x = i % 16, y = i / 16;
    px[i * 4 + 0] = static_cast<std::uint8_t>(40 + x * 4);
    px[i * 4 + 1] = static_cast<std::uint8_t>(90 + y * 3);
    px[i * 4 + 2] = static_cast<std::uint8_t>(200 - x * 2 - y * 2);
    px[i * 4 + 3] = 255;
  }
  ImageBlob blob;
  ASSERT_EQ(SaveBgraImageFile(px.data(), 16, 16, L".jpg", blob), S_OK);
  ASSERT_TRUE(IsJpeg(blob));
  std::vector<std::uint8_t> back;
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(DecodeJpeg(blob, back, w, h));
  ASSERT_EQ(w, 16u);
  ASSERT_EQ(h, 16u);
  int worst = 0;
  // Every fourth byte is alpha, which JPEG does not store, so only the colours are compared.
  for (std::size_t i = 0; i < px.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(px[i]) - int(back[i])));
  EXPECT_LT(worst, 12);  // lossy, but the picture is the same
}

TEST(ImageHelpers, FormatByExtensionTable) {
  auto px = Pixels(4, 3, false);
  struct Case {
    const wchar_t* ext;
    char kind;  // p png, j jpeg, d dds
  } cases[] = {{L".png", 'p'}, {L".PNG", 'p'}, {L".jpg", 'j'}, {L".JPG", 'p'}, {L".jpeg", 'p'},
               {L".dds", 'd'}, {L"", 'p'}};
  // The extension is matched exactly: ".JPG" and ".jpeg" are not ".jpg" and end up as PNG, as does
  // an empty one.
  for (const auto& c : cases) {
    ImageBlob blob;
    ASSERT_EQ(SaveBgraImageFile(px.data(), 4, 3, c.ext, blob), S_OK);
    // The '?' equals no expected kind, so unrecognised output fails the row.
    char got = IsPng(blob) ? 'p' : IsJpeg(blob) ? 'j' : (blob.size() > 4 && !memcmp(blob.data(), "DDS ", 4)) ? 'd' : '?';
    EXPECT_EQ(got, c.kind);
  }
}

TEST(ImageHelpers, DdsLayout) {
  auto px = Pixels(4, 3, false);
  ImageBlob blob;
  ASSERT_EQ(SaveBgraImageFile(px.data(), 4, 3, L".dds", blob), S_OK);
  // Four bytes of magic and a 124-byte header come before the pixels: 128 + 4 * 3 * 4 = 176.
  ASSERT_EQ(blob.size(), 128u + px.size());
  // Reads a little-endian value at an offset from the start of the file, so each offset is four
  // more than the field's place in the header.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(blob[at]) | std::uint32_t(blob[at + 1]) << 8 | std::uint32_t(blob[at + 2]) << 16 |
           std::uint32_t(blob[at + 3]) << 24;
  };
  EXPECT_EQ(u32(4), 124u);            // header size
  EXPECT_EQ(u32(12), 3u);             // height
  EXPECT_EQ(u32(16), 4u);             // width
  // Four pixels of four bytes, with no padding.
  EXPECT_EQ(u32(20), 16u);            // row pitch
  EXPECT_EQ(u32(28), 1u);             // one level
  EXPECT_EQ(u32(76), 32u);            // pixel format size
  EXPECT_EQ(u32(88), 32u);            // bits per pixel
  EXPECT_EQ(u32(92), 0x00FF0000u);    // red mask: B8G8R8A8 in memory
  EXPECT_EQ(u32(104), 0xFF000000u);   // alpha mask
  EXPECT_EQ(u32(108), 0x1000u);       // a texture
  EXPECT_TRUE(std::equal(px.begin(), px.end(), blob.begin() + 128));
}

TEST(ImageHelpers, EngineAndTextureSaving) {
  TestHome home;
  FakeTexture tex;
  tex.image.width = 8;
  tex.image.height = 4;
  tex.image.bgra = Pixels(8, 4, false);
  const auto dir = home.Path();

  ASSERT_EQ(SaveEngineImageFile(&tex, vp::PathToWide(dir / "shot.img"), false), S_OK);
  EXPECT_TRUE(IsJpeg(ReadFile(dir / "shot.img")));  // ".img" files are JPEG
  ASSERT_EQ(SaveEngineImageFile(&tex, vp::PathToWide(dir / "shot.dds"), true), S_OK);
  // The pixels follow the header uncompressed, giving 128 + 128 = 256 bytes.
  EXPECT_EQ(ReadFile(dir / "shot.dds").size(), 128u + 8 * 4 * 4);

  // The quality flag writes colour without alpha.
  ASSERT_EQ(SaveEngineImageFile(&tex, vp::PathToWide(dir / "q.png"), true), S_OK);
  ASSERT_EQ(SaveEngineImageFile(&tex, vp::PathToWide(dir / "a.png"), false), S_OK);
  std::vector<std::uint8_t> back;
  std::uint32_t w, h, fq = 0, fa = 0;
  ASSERT_TRUE(DecodePng(ReadFile(dir / "q.png"), back, w, h, &fq));
  // Decoded second on purpose: `back` is reused, and the comparison below needs the pixels of the
  // file that kept its alpha.
  ASSERT_TRUE(DecodePng(ReadFile(dir / "a.png"), back, w, h, &fa));
  EXPECT_FALSE(fq & PNG_FORMAT_FLAG_ALPHA);
  EXPECT_TRUE(fa & PNG_FORMAT_FLAG_ALPHA);
  EXPECT_EQ(back, tex.image.bgra);

  ImageBlob blob;
  ASSERT_EQ(SaveTextureImageFile(&tex, blob, L"frame.jpg"), S_OK);
  EXPECT_TRUE(IsJpeg(blob));
  // Without an extension in the name the result is PNG; the name only selects the format, and the
  // bytes go to the blob.
  ASSERT_EQ(SaveTextureImageFile(&tex, blob, L"frame"), S_OK);
  EXPECT_TRUE(IsPng(blob));

  FakeTexture none;  // the capture holds no image
  EXPECT_EQ(SaveEngineImageFile(&none, vp::PathToWide(dir / "x.png"), false), E_FAIL);
  // The failed capture must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
  // Only the sign is checked, since a failed HRESULT is negative whatever its exact code; the
  // folder "no" was never created.
  EXPECT_EQ(SaveEngineImageFile(&tex, vp::PathToWide(dir / "no" / "x.png"), false) < 0, true);
}
