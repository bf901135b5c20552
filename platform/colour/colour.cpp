/*
 * Turns decoded video pictures into 8-bit BGRA for an SDR display. ConvertFrameToBgra takes Y'CbCr
 * samples straight from the frame when its size and layout allow, or from a 16-bit 4:4:4 copy made
 * by swscale. ConversionFor boils the colour tags down to one set of constants per frame, and
 * ConvertPixel applies them to each pixel. RGB pictures, and those with fewer than three
 * components, skip these steps and are only repacked by swscale. ColourOf supplies tags from a
 * frame's own fields and side data.
 */
#include "platform/colour/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vp::media {
namespace {

// SMPTE ST 2084 (PQ).
constexpr double kM1 = 2610.0 / 16384.0, kM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kC1 = 3424.0 / 4096.0, kC2 = 2413.0 / 4096.0 * 32.0, kC3 = 2392.0 / 4096.0 * 32.0;
// Display light (1 = 10000 cd/m2) from a PQ value, and back.
double PqToLinear(double e) {
  const double p = std::pow(std::clamp(e, 0.0, 1.0), 1.0 / kM2);
  // The max pins a base that would go negative near black to zero. At e = 1, p is 1 and numerator
  // and denominator are both 0.1640625, so the result is exactly full scale.
  return std::pow(std::max(p - kC1, 0.0) / (kC2 - kC3 * p), 1.0 / kM1);
}
double LinearToPq(double y) {
  const double p = std::pow(std::clamp(y, 0.0, 1.0), kM1);
  return std::pow((kC1 + kC2 * p) / (1.0 + kC3 * p), kM2);
}
// ARIB STD-B67 (HLG): scene light 0..1 from the signal.
double HlgToScene(double e) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  e = std::clamp(e, 0.0, 1.0);
  // The two branches meet at the middle: 0.5 gives 0.25 / 3 = 1/12, and the exponential side gives
  // (0.715 + 0.285) / 12, the same value.
  return e <= 0.5 ? e * e / 3.0 : (std::exp((e - c) / a) + b) / 12.0;
}
constexpr double kHlgPeak = 1000.0;    // cd/m2 of the HLG reference display
constexpr double kSdrWhite = 203.0;    // cd/m2 of SDR white (BT.2408's HDR reference white)
constexpr double kDefaultPeak = 1000.0;  // an HDR10 stream without mastering data
constexpr double kDisplayGamma = 2.4;  // BT.1886

struct Weights {
  double kr, kb;
  const char* name;
};
Weights MatrixWeights(int matrix) {
  switch (matrix) {
    case 1: return {0.2126, 0.0722, "BT.709"};
    case 9:
    case 10: return {0.2627, 0.0593, "BT.2020"};
    default: return {0.299, 0.114, "BT.601"};
  }
}
bool IsBt601Matrix(int m) { return m == 5 || m == 6 || m == 4; }

// The EETF of BT.2390 on a value normalised to the source's PQ range (black at 0).
double Eetf(double e1, double maxLum) {
  e1 = std::clamp(e1, 0.0, 1.0);
  // The knee, where compression starts. A 1000 cd/m2 source on a 203 cd/m2 target has maxLum of
  // about 0.772, so ks is about 0.659.
  const double ks = 1.5 * maxLum - 0.5;
  // A maxLum of 1 or more puts the knee at or above 1; returning here also keeps the next line
  // from dividing by zero.
  if (ks >= 1.0 || e1 < ks) return e1;
  const double t = (e1 - ks) / (1.0 - ks), t2 = t * t, t3 = t2 * t;
  // A Hermite curve from the knee to the peak: it leaves ks with slope 1, joining the identity
  // part without a kink, and arrives flat at maxLum when e1 is 1.
  return (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * maxLum;
}

}  // namespace

bool IsFullRangeFormat(int pf) {
  switch (pf) {
    case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUVJ422P: case AV_PIX_FMT_YUVJ444P: case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default: return false;
  }
}

ColourConversion ConversionFor(const VideoColour& tags, int width, int height, bool fullRangeFormat) {
  ColourConversion c;
  const bool hdr = tags.transfer == 16 || tags.transfer == 18;
  int matrix = tags.matrix;
  // An unspecified or unsupported matrix is inferred: BT.2020 for HDR or BT.2020 primaries,
  // otherwise by picture size. Untagged 1280x720 gets BT.709 and 720x576 gets BT.601.
  if (matrix != 1 && matrix != 9 && matrix != 10 && !IsBt601Matrix(matrix))
    matrix = hdr || tags.primaries == 9 ? 9 : (width >= 1280 || height > 576) ? 1 : 5;
  const Weights wts = MatrixWeights(matrix);
  // An explicit range tag wins over the pixel format, which only decides when the tag is neither 1
  // nor 2.
  const bool full = tags.range == 2 || (tags.range != 1 && fullRangeFormat);
  const double kr = wts.kr, kb = wts.kb, kg = 1.0 - kr - kb;
  // Limited range stretches luma codes 16..235 to 0..1 and chroma codes 16..240 to -0.5..0.5
  // around 128. Full range keeps the scale but still needs the chroma centre removed.
  const double ys = full ? 1.0 : 255.0 / 219.0, yo = full ? 0.0 : 16.0 / 255.0;
  const double cs = full ? 1.0 : 255.0 / 224.0, co = 128.0 / 255.0;
  // Rows are R, G, B and columns Y, Cb, Cr, all derived from kr and kb. For BT.709 the Cr weight
  // in red is 2 * (1 - 0.2126) = 1.5748.
  const double m[3][3] = {{1.0, 0.0, 2.0 * (1.0 - kr)},
                          {1.0, -2.0 * kb * (1.0 - kb) / kg, -2.0 * kr * (1.0 - kr) / kg},
                          {1.0, 2.0 * (1.0 - kb), 0.0}};
  for (int i = 0; i < 3; ++i) {
    c.toRgb[i][0] = static_cast<float>(m[i][0] * ys);
    c.toRgb[i][1] = static_cast<float>(m[i][1] * cs);
    c.toRgb[i][2] = static_cast<float>(m[i][2] * cs);
    // Folds both offsets into one constant, so a pixel needs a single affine step. Red in limited
    // BT.709 gets -16/219 - 1.5748 * 128/224, about -0.973.
    c.toRgb[i][3] = static_cast<float>(-m[i][0] * ys * yo - (m[i][1] + m[i][2]) * cs * co);
  }
  c.name = std::string(wts.name) + (full ? " full range" : " limited range");
  // HDR with unspecified primaries is taken as BT.2020; HDR tagged with other primaries keeps the
  // identity gamut.
  const bool wide = tags.primaries == 9 || (hdr && tags.primaries == 2);
  if (wide) {
    // Each row sums to 1 within rounding, so neutral greys and white stay neutral.
    static constexpr float k2020To709[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                               {-0.124550f, 1.132900f, -0.008349f},
                                               {-0.018151f, -0.100579f, 1.118730f}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c.gamut[i][j] = k2020To709[i][j];
  }
  if (hdr) {
    // HLG uses its reference peak whatever the metadata says. For PQ, a peak of 1 cd/m2 or less
    // counts as absent and becomes 1000.
    const double peak = tags.transfer == 18 ? kHlgPeak : tags.peakNits > 1.0f ? tags.peakNits : kDefaultPeak;
    c.tone = tags.transfer == 18 ? ToneMode::Hlg : ToneMode::Pq;
    // A 1000 cd/m2 peak is 0.1 in these units and about 0.752 in PQ; the 203 cd/m2 target is
    // 0.0203 and about 0.581.
    c.sourcePeakPq = static_cast<float>(LinearToPq(peak / 10000.0));
    c.targetPeakPq = static_cast<float>(LinearToPq(kSdrWhite / 10000.0));
    c.white = static_cast<float>(kSdrWhite / 10000.0);
    char text[160];
    std::snprintf(text, sizeof text, ", %s %.0f cd/m2%s, tone-mapped to SDR (BT.2390 EETF, white %.0f cd/m2)",
                  tags.transfer == 18 ? "HLG" : "PQ", peak, wide ? ", BT.2020 gamut to BT.709" : "", kSdrWhite);
    c.name += text;
  } else if (wide) {
    c.tone = ToneMode::WideGamut;
    c.name += ", BT.2020 gamut to BT.709";
  }
  return c;
}

void ConvertPixel(const ColourConversion& c, const float yuv[3], float rgb[3]) {
  double e[3];
  // Codes outside the nominal range, and chroma that no RGB colour can produce, are cut to 0..1
  // before the transfer curves see them.
  for (int i = 0; i < 3; ++i)
    e[i] = std::clamp(c.toRgb[i][0] * yuv[0] + c.toRgb[i][1] * yuv[1] + c.toRgb[i][2] * yuv[2] + c.toRgb[i][3], 0.0f,
                      1.0f);
  // Plain SDR is already encoded for the display, so it leaves here without a trip through linear
  // light.
  if (c.tone == ToneMode::Sdr) {
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<float>(e[i]);
    return;
  }
  // Display light of the source's primaries.
  double lin[3];
  if (c.tone == ToneMode::Pq) {
    for (int i = 0; i < 3; ++i) lin[i] = PqToLinear(e[i]);
  } else if (c.tone == ToneMode::Hlg) {
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = HlgToScene(e[i]);
    // The reference display's system gamma 1.2 (OOTF) on the scene luminance.
    const double ys = 0.2627 * s[0] + 0.6780 * s[1] + 0.0593 * s[2];
    // Gamma 1.2 on luminance amounts to scaling all channels by luminance to the power 0.2, which
    // keeps their ratios. Scene white (1, 1, 1) comes out at 0.1, that is 1000 cd/m2.
    const double gain = kHlgPeak / 10000.0 * (ys > 0 ? std::pow(ys, 0.2) : 0.0);
    for (int i = 0; i < 3; ++i) lin[i] = s[i] * gain;
  } else {
    for (int i = 0; i < 3; ++i) lin[i] = std::pow(e[i], kDisplayGamma);
  }
  double out[3];
  // Colours outside BT.709 come out with negative channels. They are cut to zero, since the
  // fractional power at the end would turn a negative value into NaN.
  for (int i = 0; i < 3; ++i) out[i] = std::max(0.0, c.gamut[i][0] * lin[0] + c.gamut[i][1] * lin[1] + c.gamut[i][2] * lin[2]);
  if (c.tone == ToneMode::WideGamut) {
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<float>(std::pow(std::min(out[i], 1.0), 1.0 / kDisplayGamma));
    return;
  }
  // The brightest channel through the EETF; the others keep their ratios to it (the hue stays).
  const double top = std::max({out[0], out[1], out[2]});
  const double maxLum = c.targetPeakPq / c.sourcePeakPq;
  // With constants from ConversionFor the source's PQ peak is at most 1, so maxLum is at least
  // 0.58 and the knee at least 0.37. A black pixel, with e1 of 0, therefore stays below it and
  // never reaches the division by top.
  const double e1 = top > 0 ? LinearToPq(top) / c.sourcePeakPq : 0.0;
  // Below the knee the curve is the identity: no round trip through PQ.
  if (e1 >= 1.5 * maxLum - 0.5 && maxLum < 1.0) {
    // For a 1000 cd/m2 source, a channel at the peak has e1 = 1 and maps to the target's PQ value,
    // so k is about 0.203. A source no brighter than the target is not stretched.
    const double k = PqToLinear(Eetf(e1, maxLum) * c.sourcePeakPq) / top;
    for (double& v : out) v *= k;
  }
  // Target white becomes 1.0 before encoding; half of it, 101.5 cd/m2, is shown as about 0.749.
  for (int i = 0; i < 3; ++i)
    rgb[i] = static_cast<float>(std::pow(std::clamp(out[i] / c.white, 0.0, 1.0), 1.0 / kDisplayGamma));
}

VideoColour ColourOf(const AVFrame* f) {
  VideoColour c;
  if (!f) return c;
  c.matrix = f->colorspace;
  c.range = f->color_range;
  c.primaries = f->color_primaries;
  c.transfer = f->color_trc;
  if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    const auto* md = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
    // The denominator test keeps av_q2d from dividing by zero.
    if (md->has_luminance && md->max_luminance.den > 0) c.peakNits = static_cast<float>(av_q2d(md->max_luminance));
  }
  // The content light level only stands in when the mastering data gave no usable peak.
  if (c.peakNits <= 0)
    if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
      const auto* cll = reinterpret_cast<const AVContentLightMetadata*>(sd->data);
      if (cll->MaxCLL > 0) c.peakNits = static_cast<float>(cll->MaxCLL);
    }
  return c;
}

namespace {

// Reads the Y'CbCr samples of a planar or semi-planar frame as 8-bit codes / 255.
struct SampleReader {
  const AVPixFmtDescriptor* d = nullptr;
  // Borrowed from the caller: the planes and strides must outlive the reader.
  const std::uint8_t* const* data = nullptr;
  const int* linesize = nullptr;
  float scale[3] = {};
  bool Init(int format, const std::uint8_t* const* planes, const int* strides) {
    d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!d || d->nb_components < 3) return false;
    // At reads plain little-endian integers at byte addresses, so layouts that break this are
    // refused and take the swscale route.
    if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                    AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE))
      return false;
    for (int i = 0; i < 3; ++i) {
      const int depth = d->comp[i].depth;
      if (depth < 8 || depth > 16) return false;
      // Brings deeper samples to the 8-bit scale: 10-bit white 940 / (255 * 4) equals 235 / 255.
      scale[i] = 1.0f / (255.0f * static_cast<float>(1 << (depth - 8)));
    }
    data = planes;
    linesize = strides;
    return true;
  }
  float At(int comp, int x, int y) const {
    const AVComponentDescriptor& c = d->comp[comp];
    if (comp > 0) {
      // Chroma takes the covering sample without interpolation: with horizontal subsampling of 2,
      // columns 4 and 5 both read chroma column 2.
      x >>= d->log2_chroma_w;
      y >>= d->log2_chroma_h;
    }
    const std::uint8_t* p = data[c.plane] + static_cast<std::ptrdiff_t>(y) * linesize[c.plane] +
                            static_cast<std::ptrdiff_t>(x) * c.step + c.offset;
    unsigned v;
    // Samples that fit one byte are read as one byte; a two-byte read could run past the end of
    // the plane.
    if (c.depth + c.shift <= 8) {
      v = *p;
    } else {
      std::uint16_t w;
      std::memcpy(&w, p, 2);
      v = w;
    }
    // Drops padding bits below the sample. In P010, with shift 6 and depth 10, the word 0xEB00
    // becomes 940.
    v = (v >> c.shift) & ((1u << c.depth) - 1u);
    return static_cast<float>(v) * scale[comp];
  }
};

struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

bool ConvertFrameToBgra(const AVFrame* f, const VideoColour& tags, int width, int height, std::uint8_t* dst,
                        int dstStride) {
  if (!f || !dst || width <= 0 || height <= 0 || f->width <= 0 || f->height <= 0) return false;
  const bool fullFormat = IsFullRangeFormat(f->format);
  // Must stay the same rule as in ConversionFor, or swscale and the matrix would disagree about
  // the range.
  const bool full = tags.range == 2 || (tags.range != 1 && fullFormat);
  SampleReader reader;
  const bool direct = width == f->width && height == f->height && reader.Init(f->format, f->data, f->linesize);
  // Other sizes and layouts: scaled (or repacked) to 16-bit 4:4:4 first, the
  // samples and their range kept; pictures that are not Y'CbCr go to BGRA as they are.
  std::unique_ptr<SwsContext, SwsDeleter> sws;
  std::vector<std::uint8_t> scratch;
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  if (!direct) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (!d) return false;
    if (d->flags & AV_PIX_FMT_FLAG_RGB || d->nb_components < 3) {
      sws.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!sws) return false;
      // Rounds the row up to 64 bytes, so 100 pixels take 448 bytes instead of 400. The padded
      // scratch is then copied row by row, since the caller's rows need not have that room.
      const int stride = (width * 4 + 63) & ~63;
      scratch.assign(static_cast<std::size_t>(stride) * (static_cast<std::size_t>(height) + 1) + 64, 0);
      std::uint8_t* out[4] = {scratch.data(), nullptr, nullptr, nullptr};
      int outStride[4] = {stride, 0, 0, 0};
      if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, out, outStride) != height) return false;
      for (int y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStride, scratch.data() + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
      return true;
    }
    sws.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                             AV_PIX_FMT_YUV444P16LE, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return false;
    const int* coefs = sws_getCoefficients(SWS_CS_DEFAULT);
    // Equal coefficients and equal range on both sides leave swscale only size and layout to
    // change; the matrix and range expansion happen in ConvertPixel.
    sws_setColorspaceDetails(sws.get(), coefs, full ? 1 : 0, coefs, full ? 1 : 0, 0, 1 << 16, 1 << 16);
    // Rows aligned to 64 bytes with a spare row: swscale's vector code writes
    // whole blocks past the end of a row.
    const int stride = (width * 2 + 63) & ~63;
    const std::size_t plane = static_cast<std::size_t>(stride) * (static_cast<std::size_t>(height) + 1);
    scratch.resize(plane * 3 + 64);
    std::uint8_t* out[4] = {scratch.data(), scratch.data() + plane, scratch.data() + 2 * plane, nullptr};
    int outStride[4] = {stride, stride, stride, 0};
    if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, out, outStride) <= 0) return false;
    for (int i = 0; i < 3; ++i) {
      planes[i] = out[i];
      strides[i] = outStride[i];
    }
    if (!reader.Init(AV_PIX_FMT_YUV444P16LE, planes, strides)) return false;
  }
  // Uses the frame's size, not the output's: a 320x180 thumbnail of an untagged 1920x1080 picture
  // must still get BT.709.
  const ColourConversion c = ConversionFor(tags, f->width, f->height, fullFormat);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
    for (int x = 0; x < width; ++x) {
      const float yuv[3] = {reader.At(0, x, y), reader.At(1, x, y), reader.At(2, x, y)};
      float rgb[3];
      ConvertPixel(c, yuv, rgb);
      // The bytes go out as B, G, R, A. ConvertPixel keeps rgb within 0..1, so the rounded values
      // fit a byte.
      row[4 * x + 0] = static_cast<std::uint8_t>(std::lround(rgb[2] * 255.0f));
      row[4 * x + 1] = static_cast<std::uint8_t>(std::lround(rgb[1] * 255.0f));
      row[4 * x + 2] = static_cast<std::uint8_t>(std::lround(rgb[0] * 255.0f));
      row[4 * x + 3] = 255;
    }
  }
  return true;
}

}  // namespace vp::media
