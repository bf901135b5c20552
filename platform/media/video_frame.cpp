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

}  // namespace vp::media
