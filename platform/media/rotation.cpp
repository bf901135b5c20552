/*
 * Turns decoded pictures upright: the angle in a stream's display matrix becomes a quarter turn,
 * and a new frame is filled with the moved pixels. The angle comes out as 0, 90, 180 or 270, but
 * turning a frame accepts just the last three, so a caller skips the turn at 0. A frame whose
 * planes each hold pixels of one size is turned in its own format; others go through BGRA first.
 * The source frame is left as it is, and a null result means that no turned picture exists.
 */
#include "platform/media/rotation.h"

#include "platform/colour/colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace vp::media::detail {

int RotationFromDisplayMatrix(const std::int32_t* matrix) {
  if (!matrix) return 0;
  // The matrix turns counter-clockwise by this angle; the picture is turned back.
  const double ccw = av_display_rotation_get(matrix);
  // A degenerate matrix, such as all zeros, yields NaN, which lround cannot turn into a usable
  // number.
  if (!std::isfinite(ccw)) return 0;
  // The sign change makes the angle clockwise and lround picks the nearest quarter. An angle of
  // -90 gives 1 and so 90; an angle of 90 gives -1, which wraps to 3 and so 270.
  long quarter = std::lround(-ccw / 90.0) % 4;
  if (quarter < 0) quarter += 4;
  return static_cast<int>(quarter) * 90;
}

int DisplayRotation(const AVStream* stream) {
  if (!stream) return 0;
  std::size_t size = 0;
  const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A shorter block would be read past its end. The copy below gives the matrix the alignment of
  // 32-bit values, which a byte pointer does not promise.
  if (!data || size < 9 * sizeof(std::int32_t)) return 0;
  std::int32_t m[9];
  std::memcpy(m, data, sizeof m);
  return RotationFromDisplayMatrix(m);
}

namespace {

// Turns one plane of pixels of N bytes; (sw, sh) is the source plane's size.
// Works in tiles so that the column-wise side stays in the cache.
template <int N>
void TurnPlane(const std::uint8_t* s, int ss, int sw, int sh, std::uint8_t* d, int ds, int degrees) {
  // The loops run over the destination and fetch from the source, so the size needed here is the
  // turned one: a 4x2 plane becomes 2x4 on a quarter turn.
  const int dw = degrees == 180 ? sw : sh;
  const int dh = degrees == 180 ? sh : sw;
  constexpr int kTile = 32;
  for (int by = 0; by < dh; by += kTile) {
    const int ey = std::min(by + kTile, dh);
    for (int bx = 0; bx < dw; bx += kTile) {
      const int ex = std::min(bx + kTile, dw);
      for (int y = by; y < ey; ++y) {
        std::uint8_t* row = d + static_cast<std::ptrdiff_t>(y) * ds;
        for (int x = bx; x < ex; ++x) {
          int sx, sy;
          // At 90 the destination's top left pixel comes from (0, sh - 1), the source's bottom
          // left; at 270 it comes from the top right and at 180 from the bottom right.
          if (degrees == 90) sx = y, sy = sh - 1 - x;
          else if (degrees == 270) sx = sw - 1 - y, sy = x;
          else sx = sw - 1 - x, sy = sh - 1 - y;
          std::memcpy(row + static_cast<std::ptrdiff_t>(x) * N,
                      s + static_cast<std::ptrdiff_t>(sy) * ss + static_cast<std::ptrdiff_t>(sx) * N, N);
        }
      }
    }
  }
}

bool TurnPlaneAny(int step, const std::uint8_t* s, int ss, int sw, int sh, std::uint8_t* d, int ds, int degrees) {
  // The pixel size becomes a template argument, so the copy in the inner loop has a fixed length.
  // A size without a case makes TurnSameFormat return null.
  switch (step) {
    case 1: TurnPlane<1>(s, ss, sw, sh, d, ds, degrees); return true;
    case 2: TurnPlane<2>(s, ss, sw, sh, d, ds, degrees); return true;
    case 3: TurnPlane<3>(s, ss, sw, sh, d, ds, degrees); return true;
    case 4: TurnPlane<4>(s, ss, sw, sh, d, ds, degrees); return true;
    case 6: TurnPlane<6>(s, ss, sw, sh, d, ds, degrees); return true;
    case 8: TurnPlane<8>(s, ss, sw, sh, d, ds, degrees); return true;
    default: return false;
  }
}

struct PlaneLayout {
  int count = 0;
  int step[4] = {};
  int shiftW[4] = {}, shiftH[4] = {};
};

// How the format's planes are laid out, when each plane holds pixels of one
// size (planar YUV, semi-planar NV12, packed RGB). False otherwise.
bool LayoutOf(AVPixelFormat format, bool quarterTurn, PlaneLayout* out) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // Bitstream formats have no byte-sized pixels to move, hardware frames hold handles in place of
  // pixels, and a palette must not be turned like a picture.
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))) return false;
  // A quarter turn swaps the subsampling directions: only equal ones stay valid.
  if (quarterTurn && d->log2_chroma_w != d->log2_chroma_h) return false;
  PlaneLayout l;
  const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  for (int c = 0; c < d->nb_components; ++c) {
    const int p = d->comp[c].plane;
    const int step = d->comp[c].step;
    if (p < 0 || p > 3 || step <= 0) return false;
    // A step of 0 marks a plane not seen yet. In NV12 both chroma components report plane 1 with
    // step 2, so a U and V pair moves as one pixel.
    if (l.step[p] && l.step[p] != step) return false;  // mixed pixel sizes in one plane (e.g. YUYV)
    const bool chroma = !rgb && d->nb_components >= 3 && (c == 1 || c == 2);
    const int sw = chroma ? d->log2_chroma_w : 0, sh = chroma ? d->log2_chroma_h : 0;
    if (l.step[p] && (l.shiftW[p] != sw || l.shiftH[p] != sh)) return false;
    l.step[p] = step;
    l.shiftW[p] = sw;
    l.shiftH[p] = sh;
    l.count = std::max(l.count, p + 1);
  }
  // A gap in the plane numbers would leave a plane without a known pixel size.
  for (int p = 0; p < l.count; ++p)
    if (!l.step[p]) return false;
  *out = l;
  return true;
}

FramePtr TurnSameFormat(const AVFrame* src, int degrees, const PlaneLayout& l) {
  FramePtr dst(av_frame_alloc());
  if (!dst) return nullptr;
  const bool quarter = degrees != 180;
  dst->format = src->format;
  dst->width = quarter ? src->height : src->width;
  dst->height = quarter ? src->width : src->height;
  if (av_frame_get_buffer(dst.get(), 0) < 0) return nullptr;
  for (int p = 0; p < l.count; ++p) {
    if (!src->data[p] || !dst->data[p]) return nullptr;
    // Rounded up so that odd sizes keep their last chroma column: a width of 5 with a shift of 1
    // gives 3.
    const int pw = AV_CEIL_RSHIFT(src->width, l.shiftW[p]);
    const int ph = AV_CEIL_RSHIFT(src->height, l.shiftH[p]);
    if (!TurnPlaneAny(l.step[p], src->data[p], src->linesize[p], pw, ph, dst->data[p], dst->linesize[p], degrees))
      return nullptr;
  }
  if (av_frame_copy_props(dst.get(), src) < 0) return nullptr;
  // Has to follow the copy of the properties, which overwrites the aspect: 4:3 becomes 3:4.
  if (quarter) std::swap(dst->sample_aspect_ratio.num, dst->sample_aspect_ratio.den);
  return dst;
}

}  // namespace

FramePtr RotateFrame(const AVFrame* src, int degrees) {
  if (!src || src->width <= 0 || src->height <= 0) return nullptr;
  if (degrees != 90 && degrees != 180 && degrees != 270) return nullptr;
  PlaneLayout l;
  // 4:2:2 shows what the flag does: it is turned by 180 in its own format, but for 90 or 270
  // LayoutOf refuses it and it continues to BGRA.
  if (LayoutOf(static_cast<AVPixelFormat>(src->format), degrees != 180, &l)) return TurnSameFormat(src, degrees, l);
  // Any other format: as BGRA first.
  FramePtr bgra(av_frame_alloc());
  if (!bgra) return nullptr;
  bgra->format = AV_PIX_FMT_BGRA;
  bgra->width = src->width;
  bgra->height = src->height;
  if (av_frame_get_buffer(bgra.get(), 0) < 0) return nullptr;
  // The properties go onto the BGRA frame because TurnSameFormat takes them from its source, which
  // is now this frame.
  if (!ConvertFrameToBgra(src, ColourOf(src), src->width, src->height, bgra->data[0], bgra->linesize[0]) ||
      av_frame_copy_props(bgra.get(), src) < 0)
    return nullptr;
  if (!LayoutOf(AV_PIX_FMT_BGRA, true, &l)) return nullptr;
  return TurnSameFormat(bgra.get(), degrees, l);
}

}  // namespace vp::media::detail
