/*
 * Turns a decoded picture into BGRA bytes, or hands out the conversion for callers that do their
 * own; all but pictures already in BGRA are converted from the AVFrame kept in holder.
 */
#include "platform/media/video_frame.h"

#include <cstring>

#include "platform/media/ffmpeg_util.h"

namespace vp::media {

bool VideoFrame::ConvertToBgra(std::uint8_t* dst, int dstStride) const {
  if (!dst || Width <= 0 || Height <= 0) return false;
  if (Format == FramePixelFormat::BGRA && Planes[0]) {
    // Row by row, because either stride may be larger than the Width * 4 bytes copied.
    for (int y = 0; y < Height; ++y)
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStride, Planes[0] + static_cast<std::ptrdiff_t>(y) * Strides[0],
                  static_cast<std::size_t>(Width) * 4);
    return true;
  }
  const auto* f = static_cast<const AVFrame*>(holder.get());
  if (!f) return false;
  return ConvertFrameToBgra(f, Colour, Width, Height, dst, dstStride);
}

ColourConversion VideoFrame::Conversion() const {
  const auto* f = static_cast<const AVFrame*>(holder.get());
  // With no AVFrame held, the format does not count as full range.
  return ConversionFor(Colour, Width, Height, f && IsFullRangeFormat(f->format));
}

bool VideoFrame::YuvToRgb(float rows[3][4]) const {
  if (Format != FramePixelFormat::I420 && Format != FramePixelFormat::NV12) return false;
  const ColourConversion c = Conversion();
  std::memcpy(rows, c.toRgb, sizeof c.toRgb);
  return true;
}

}  // namespace vp::media
