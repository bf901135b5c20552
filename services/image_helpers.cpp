/*
 * Encodes rows of 4-byte BGRA pixels as PNG through libpng, as JPEG through libjpeg, or as DDS
 * behind a header built here word by word. The exported functions take a format or derive it from
 * text, and meet in EncodeBgraImage, which checks the arguments and calls one encoder. The texture
 * functions first capture the pixels and check that the buffer covers the stated size.
 * SaveEngineImageFile alone then writes the result to disk.
 */
#include "services/image_helpers.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/storage/file_io.h"
#include "services/text_helpers.h"

namespace {

// ---- PNG

struct PngOut {
  ImageBlob* blob;
};

// libpng hands over the file in pieces; they are appended, so the blob must start empty, which
// EncodeBgraImage sees to.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  out->blob->insert(out->blob->end(), data, data + length);
}
// Does nothing, but must be given: with a null flush function libpng uses its own, which expects a
// FILE* as the I/O pointer.
void PngFlush(png_structp) {}

HRESULT EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool dropAlpha,
                  ImageBlob& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return E_OUTOFMEMORY;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return E_OUTOFMEMORY;
  }
  PngOut sink{&out};
  // With no error handlers given, libpng reports an error by jumping back here, so this comes
  // before the calls that can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.clear();
    return E_FAIL;
  }
  png_set_write_fn(png, &sink, PngWrite, PngFlush);
  png_set_IHDR(png, info, width, height, 8, dropAlpha ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The input has blue first and PNG stores red first; libpng swaps them as it writes each row.
  png_set_bgr(png);
  if (dropAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // strips the 4th byte of each pixel
  const std::size_t stride = std::size_t(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + stride * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return S_OK;
}

// ---- JPEG

struct JpegError {
  // Must stay the first member: JpegErrorExit casts the library's pointer to it back to the whole
  // struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Must not return to libjpeg, whose default handler would end the process; the jump lands in
// EncodeJpeg, which gives E_FAIL.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}
void JpegSilence(j_common_ptr) {}

HRESULT EncodeJpeg(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int quality,
                   ImageBlob& out) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegSilence;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return E_FAIL;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRA;
  // Reads the input colour space set above and resets the quality, so jpeg_set_quality has to
  // follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(width) * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The library allocates mem with malloc and sets the final pointer and size in
  // jpeg_finish_compress, so the copy waits until then.
  out.assign(mem, mem + memSize);
  std::free(mem);
  return S_OK;
}

// ---- DDS: a 2D texture of one level and one element, B8G8R8A8 as the classic
// A8R8G8B8 pixel format.

void Put32(ImageBlob& b, std::uint32_t v) {
  // Lowest byte first on any host: 0x20534444 becomes 44 44 53 20.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

HRESULT EncodeDds(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, ImageBlob& out) {
  const std::uint64_t pitch = std::uint64_t(width) * 4;
  // The header holds the pitch in 32 bits: a width of 1073741823 gives 4294967292 and passes; one
  // more is refused.
  if (pitch > std::numeric_limits<std::uint32_t>::max()) return E_INVALIDARG;
  out.clear();
  // The 32 words put below make the 128 bytes before the pixels; one more or less would shift all
  // that follows.
  out.reserve(128 + pitch * height);
  Put32(out, 0x20534444);  // "DDS "
  Put32(out, 124);         // header size
  Put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000);  // caps, height, width, pitch, pixel format, mip count
  Put32(out, height);
  Put32(out, width);
  Put32(out, static_cast<std::uint32_t>(pitch));
  Put32(out, 0);  // depth
  Put32(out, 1);  // mip levels
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  Put32(out, 32);          // pixel format size
  Put32(out, 0x1 | 0x40);  // alpha pixels, RGB
  Put32(out, 0);           // no FourCC
  Put32(out, 32);
  // Red, green, blue and alpha masks. In a little-endian word the first byte, blue, is the lowest,
  // so rows are copied unchanged.
  Put32(out, 0x00FF0000);
  Put32(out, 0x0000FF00);
  Put32(out, 0x000000FF);
  Put32(out, 0xFF000000);
  Put32(out, 0x1000);  // texture
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  out.insert(out.end(), pixels, pixels + pitch * height);
  return S_OK;
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

}  // namespace

HRESULT EncodeBgraImage(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, ImageFormat format,
                        const EncodeOptions& options, ImageBlob& out) {
  if (!pixels || width == 0 || height == 0) return E_INVALIDARG;
  try {
    switch (format) {
      case ImageFormat::Dds:
        return EncodeDds(pixels, width, height, out);
      case ImageFormat::Jpeg:
        if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return E_INVALIDARG;
        return EncodeJpeg(pixels, width, height, options.jpegQuality, out);
      case ImageFormat::Png:
      default:
        out.clear();
        return EncodePng(pixels, width, height, options.dropAlpha, out);
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return E_OUTOFMEMORY;
  }
}

HRESULT SaveBgraImageFile(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                          const std::wstring& extension, ImageBlob& out) {
  ImageFormat format = ImageFormat::Png;
  if (extension == L".jpg")
    format = ImageFormat::Jpeg;
  else if (extension == L".dds")
    format = ImageFormat::Dds;
  return EncodeBgraImage(pixels, width, height, format, EncodeOptions{}, out);
}

HRESULT SaveTextureImageFile(ITextureCapture* texture, ImageBlob& out, const std::wstring& name) {
  if (!texture) return E_POINTER;
  CapturedImage image;
  HRESULT hr = texture->CaptureBgra(image);
  if (FAILED(hr)) return hr;
  // A 1920 x 1080 capture needs 8294400 bytes, or the encoder would read past its end. The cast
  // comes first so that the product is not formed in 32 bits.
  if (image.width == 0 || image.height == 0 || image.bgra.size() < std::size_t(image.width) * 4 * image.height)
    return E_FAIL;
  // The text may stand anywhere: "a.jpg.png" gives JPEG. A ".dds" name gives PNG here, unlike in
  // SaveEngineImageFile.
  return EncodeBgraImage(image.bgra.data(), image.width, image.height,
                         Contains(name, L".jpg") ? ImageFormat::Jpeg : ImageFormat::Png, EncodeOptions{}, out);
}

HRESULT SaveEngineImageFile(ITextureCapture* texture, const std::wstring& path, bool quality) {
  if (!texture) return E_POINTER;
  ImageFormat format = ImageFormat::Png;
  // Folder names count too, and JPEG is tested first: "x.jpg/a.dds" gives JPEG.
  if (Contains(path, L".jpg") || Contains(path, L".img"))
    format = ImageFormat::Jpeg;
  else if (Contains(path, L".dds"))
    format = ImageFormat::Dds;
  CapturedImage image;
  HRESULT hr = texture->CaptureBgra(image);
  if (FAILED(hr)) return hr;
  if (image.width == 0 || image.height == 0 || image.bgra.size() < std::size_t(image.width) * 4 * image.height)
    return E_FAIL;
  EncodeOptions options;
  // Raises JPEG from 90 to 100 and drops the alpha of PNG; EncodeDds takes no options.
  if (quality && format != ImageFormat::Dds) {
    options.jpegQuality = 100;
    options.dropAlpha = true;
  }
  ImageBlob blob;
  hr = EncodeBgraImage(image.bgra.data(), image.width, image.height, format, options, blob);
  if (FAILED(hr)) return hr;
  // The image is complete in memory by now, so a failed capture or encode leaves an existing file
  // as it was.
  return vp::WriteFileAtomic(Utf8FromWString(path),
                             std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}
