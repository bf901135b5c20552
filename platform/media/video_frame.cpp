#include "platform/media/video_frame.h"

#include <cstring>

#include "platform/media/ffmpeg_util.h"

namespace vp::media {

bool VideoFrame::ConvertToBgra(std::uint8_t* dst, int dstStride) const {
  if (!dst || Width <= 0 || Height <= 0) return false;
  if (Format == FramePixelFormat::BGRA && Planes[0]) {
    for (int y = 0; y < Height; ++y)
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStride, Planes[0] + static_cast<std::ptrdiff_t>(y) * Strides[0],
                  static_cast<std::size_t>(Width) * 4);
    return true;
  }
  auto* f = static_cast<AVFrame*>(holder.get());
  if (!f) return false;
  // One converter per thread, kept while frames keep their size and format
  // (the window converts every shown frame on the GUI thread).
  struct SwsHolder {
    SwsContext* ctx = nullptr;
    ~SwsHolder() { sws_freeContext(ctx); }
  };
  thread_local SwsHolder cache;
  cache.ctx = sws_getCachedContext(cache.ctx, f->width, f->height, static_cast<AVPixelFormat>(f->format), Width,
                                   Height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!cache.ctx) return false;
  std::uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
  int dstStrides[4] = {dstStride, 0, 0, 0};
  int h = sws_scale(cache.ctx, f->data, f->linesize, 0, f->height, dstPlanes, dstStrides);
  return h > 0;
}

bool VideoFrame::YuvToRgb(float rows[3][4]) const {
  if (Format != FramePixelFormat::I420 && Format != FramePixelFormat::NV12) return false;
  // The converter takes BT.601's weights whatever the stream says of its
  // colours, and full-range levels for the JPEG formats only (as it reads the
  // pixel format, not the frame's range).
  const auto* f = static_cast<const AVFrame*>(holder.get());
  const bool full = f && f->format == AV_PIX_FMT_YUVJ420P;
  constexpr double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
  const double ys = full ? 1.0 : 255.0 / 219.0, yo = full ? 0.0 : 16.0 / 255.0;
  const double cs = full ? 1.0 : 255.0 / 224.0, co = 128.0 / 255.0;
  // Per unit of luma and of each colour difference.
  const double m[3][3] = {{1.0, 0.0, 2.0 * (1.0 - kr)},
                          {1.0, -2.0 * kb * (1.0 - kb) / kg, -2.0 * kr * (1.0 - kr) / kg},
                          {1.0, 2.0 * (1.0 - kb), 0.0}};
  for (int i = 0; i < 3; ++i) {
    rows[i][0] = static_cast<float>(m[i][0] * ys);
    rows[i][1] = static_cast<float>(m[i][1] * cs);
    rows[i][2] = static_cast<float>(m[i][2] * cs);
    rows[i][3] = static_cast<float>(-m[i][0] * ys * yo - (m[i][1] + m[i][2]) * cs * co);
  }
  return true;
}

}  // namespace vp::media
