// Picture decoding for the engine: PNG by libpng, JPEG by libjpeg-turbo, BMP,
// TGA and the DDS files of 32-bit uncompressed pixels by our own readers.
#include "engine/device/image_loader_wic.h"

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

#include "engine/driver/video_ext.h"

namespace irr::video {
namespace {

// Bounds both sides before a buffer is sized from a header: at 16384x16384 the BGRA pixels already
// take 1 GiB.
constexpr std::uint32_t kMaxSide = 16384;

// The top byte is widened to unsigned first, because shifting a value of 128 or more left by 24
// would overflow a signed int.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

bool DecodePng(const std::uint8_t* data, std::size_t size, std::uint32_t* w, std::uint32_t* h,
               std::vector<std::uint8_t>* out) {
  png_image img;
  std::memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return false;
  // The size is checked between the two libpng calls, after the header is known and before the
  // output is allocated. Leaving here skips png_image_finish_read, so the reader has to be freed
  // by hand.
  if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide) {
    png_image_free(&img);
    return false;
  }
  img.format = PNG_FORMAT_BGRA;
  out->assign(std::size_t(img.width) * img.height * 4, 0);
  // libpng converts whatever the file holds to the format set above. A row stride of 0 means
  // tightly packed rows, which matches the width * height * 4 buffer. A successful finish also
  // releases the reader's state.
  if (!png_image_finish_read(&img, nullptr, out->data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  *w = img.width;
  *h = img.height;
  return true;
}

// mgr must stay the first member: libjpeg hands back only a pointer to it, and JpegFail casts that
// pointer to the whole JpegError to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// libjpeg requires error_exit not to return, and its default one ends the process. Jumping back
// into DecodeJpeg turns a broken file into a plain false.
void JpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t* w, std::uint32_t* h,
                std::vector<std::uint8_t>* out) {
  jpeg_decompress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  // Any libjpeg error below lands here with a nonzero value. The jump runs no destructors, so
  // locals added after this point must not own anything; the pixel vector belongs to the caller
  // and survives.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.image_width == 0 || c.image_height == 0 ||
      c.image_width > kMaxSide || c.image_height > kMaxSide) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  // A libjpeg-turbo colour space that writes four bytes per pixel with an opaque alpha, so the
  // rows need no conversion afterwards.
  c.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&c);
  out->assign(std::size_t(c.output_width) * c.output_height * 4, 0);
  // The library advances output_scanline with each row it delivers, which both ends the loop and
  // selects the destination row.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out->data() + std::size_t(c.output_scanline) * c.output_width * 4;
    jpeg_read_scanlines(&c, &row, 1);
  }
  *w = c.output_width;
  *h = c.output_height;
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// Uncompressed BMP of 24 or 32 bits, bottom-up or top-down rows.
bool DecodeBmp(const std::uint8_t* d, std::size_t size, std::uint32_t* w, std::uint32_t* h,
               std::vector<std::uint8_t>* out) {
  if (size < 54 || d[0] != 'B' || d[1] != 'M') return false;
  std::uint32_t offset = Le32(d + 10), header = Le32(d + 14);
  // The file header takes 14 bytes and the info header at least 40, which is where the minimum of
  // 54 comes from.
  if (header < 40 || 14 + std::size_t(header) > size) return false;
  std::int32_t width = std::int32_t(Le32(d + 18)), height = std::int32_t(Le32(d + 22));
  std::uint16_t bits = Le16(d + 28);
  std::uint32_t compression = Le32(d + 30);
  bool topDown = height < 0;
  // Negated in 64 bits, since the lowest 32-bit height has no positive counterpart in 32 bits.
  std::int64_t hh = topDown ? -std::int64_t(height) : height;
  if (width <= 0 || hh <= 0 || width > std::int32_t(kMaxSide) || hh > kMaxSide) return false;
  if (!(bits == 24 || bits == 32) || !(compression == 0 || (compression == 3 && bits == 32))) return false;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes, and (15 + 3) & ~3
  // gives a stride of 16.
  std::size_t stride = (std::size_t(width) * bits / 8 + 3) & ~std::size_t(3);
  // The offset is tested first so that size - offset cannot wrap around.
  if (offset > size || stride * std::size_t(hh) > size - offset) return false;
  out->assign(std::size_t(width) * hh * 4, 0);
  for (std::int64_t y = 0; y < hh; ++y) {
    // Output rows run top to bottom, so a bottom-up file is read from its last stored row
    // backwards.
    const std::uint8_t* row = d + offset + stride * std::size_t(topDown ? y : hh - 1 - y);
    std::uint8_t* o = out->data() + std::size_t(y) * width * 4;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + std::size_t(x) * (bits / 8);
      o[x * 4 + 0] = p[0];
      o[x * 4 + 1] = p[1];
      o[x * 4 + 2] = p[2];
      o[x * 4 + 3] = bits == 32 ? p[3] : 255;
    }
  }
  *w = std::uint32_t(width);
  *h = std::uint32_t(hh);
  return true;
}

// Uncompressed true-colour TGA (type 2) of 24 or 32 bits.
bool DecodeTga(const std::uint8_t* d, std::size_t size, std::uint32_t* w, std::uint32_t* h,
               std::vector<std::uint8_t>* out) {
  if (size < 18) return false;
  std::uint8_t idLen = d[0], mapType = d[1], type = d[2];
  std::uint32_t width = Le16(d + 12), height = Le16(d + 14);
  std::uint8_t bits = d[16], desc = d[17];
  if (mapType != 0 || type != 2 || !(bits == 24 || bits == 32) || width == 0 || height == 0) return false;
  // The pixels follow the 18-byte header and an optional id field of idLen bytes; a colour map was
  // ruled out above.
  std::size_t bpp = bits / 8, start = 18 + std::size_t(idLen);
  if (start > size || std::size_t(width) * height * bpp > size - start) return false;
  // This descriptor bit marks rows stored from the top; without it the first stored row is the
  // bottom one and the loop flips them.
  bool topDown = desc & 0x20;
  out->assign(std::size_t(width) * height * 4, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = d + start + std::size_t(topDown ? y : height - 1 - y) * width * bpp;
    std::uint8_t* o = out->data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + x * bpp;
      o[x * 4 + 0] = p[0];
      o[x * 4 + 1] = p[1];
      o[x * 4 + 2] = p[2];
      o[x * 4 + 3] = bpp == 4 ? p[3] : 255;
    }
  }
  *w = width;
  *h = height;
  return true;
}

// The first image of a DDS file of 32-bit uncompressed pixels, taken as they
// stand (blue, green, red, alpha); compressed and other formats are refused.
bool DecodeDds(const std::uint8_t* d, std::size_t size, std::uint32_t* w, std::uint32_t* h,
               std::vector<std::uint8_t>* out) {
  // The magic takes 4 bytes and the header 124, so the pixels start at byte 128 and size - 128
  // further down cannot wrap.
  if (size < 128 || std::memcmp(d, "DDS ", 4) != 0 || Le32(d + 4) != 124) return false;
  std::uint32_t height = Le32(d + 12), width = Le32(d + 16);
  const std::uint8_t* pf = d + 76;
  if (Le32(pf) != 32) return false;
  std::uint32_t flags = Le32(pf + 4), bits = Le32(pf + 12);
  constexpr std::uint32_t kFourCc = 0x4, kRgb = 0x40;
  if ((flags & kFourCc) || !(flags & kRgb) || bits != 32) return false;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  std::size_t bytes = std::size_t(width) * height * 4;
  if (bytes > size - 128) return false;
  out->assign(d + 128, d + 128 + bytes);
  *w = width;
  *h = height;
  return true;
}

bool ExtensionIs(const io::path& name, const char* ext) {
  // Only what follows the last dot counts, so "a.b.PNG" matches "png"; a name without a dot
  // matches nothing.
  s32 dot = name.findLast('.');
  if (dot < 0) return false;
  io::path e = name.subString(u32(dot + 1), name.size() - u32(dot + 1));
  return e.equals_ignore_case(io::path(ext));
}

}  // namespace

// Only DDS is chosen by the caller's flag; the other formats are told apart by their leading
// bytes, whatever the file is called. TGA has no signature at its start, so it is tried last and
// its reader's header checks decide. The width and height are written only on success.
bool DecodeImageBgra(const std::uint8_t* data, std::size_t size, bool dds, std::uint32_t* width,
                     std::uint32_t* height, std::vector<std::uint8_t>* bgra) {
  if (!data || size == 0) return false;
  if (dds) return DecodeDds(data, size, width, height, bgra);
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(data, size, width, height, bgra);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return DecodeJpeg(data, size, width, height, bgra);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, width, height, bgra);
  return DecodeTga(data, size, width, height, bgra);
}

bool CImageLoaderWIC::isALoadableFileExtension(const io::path& filename) const {
  if (filename == io::path("#DefaultFont")) return true;
  for (const char* ext : {"bmp", "png", "jpg", "tga", "dds"})
    if (ExtensionIs(filename, ext)) return true;
  return false;
}

// Reads from the current position and leaves the file 2 or 4 bytes further on; loadImage seeks
// back to the start itself.
bool CImageLoaderWIC::isALoadableFileFormat(io::IReadFile* file) const {
  if (!file || file->getSize() < 10) return false;
  std::uint8_t b[2];
  if (file->read(b, 2) != 2) return false;
  if (b[0] == 'B' && b[1] == 'M') return true;
  if (file->read(b, 2) != 2) return false;
  return b[0] == 'B' && b[1] == 'M';
}

// Reads the whole file into memory and decodes it there; a short read gives null. The extension
// matters only for choosing the DDS reader. The caller owns the returned image.
IImage* CImageLoaderWIC::loadImage(io::IReadFile* file) const {
  if (!file) return nullptr;
  long size = file->getSize();
  if (size <= 0) return nullptr;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(static_cast<std::uint32_t>(size)));
  file->seek(0);
  if (file->read(buffer.data(), u32(buffer.size())) != s32(buffer.size())) return nullptr;
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> bgra;
  if (!DecodeImageBgra(buffer.data(), buffer.size(), ExtensionIs(file->getFileName(), "dds"), &w, &h, &bgra))
    return nullptr;
  auto* image = new CEngineImage(ECF_A8R8G8B8, core::dimension2d<u32>(w, h));
  // One copy is enough because A8R8G8B8 in little-endian memory is blue, green, red, alpha, the
  // order the decoders write, with no padding between rows.
  std::memcpy(image->lock(), bgra.data(), bgra.size());
  image->unlock();
  return image;
}

IImageLoader* createImageLoaderWIC() { return new CImageLoaderWIC(); }

}  // namespace irr::video
