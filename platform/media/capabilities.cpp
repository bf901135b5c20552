/*
 * Keeps one process-wide set of limits on containers, codecs and picture sizes, copied in and out
 * under a mutex, and derives decoder settings from a stream's size, frame rate and sample depth.
 */
#include "platform/media/capabilities.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vp::media {
namespace {
std::mutex g_m;
PlatformCapabilities g_caps;
}  // namespace

// One refused name in the comma-separated list rejects it, even after an accepted one. Without
// accepted names configured, the rest passes.
bool PlatformCapabilities::AcceptsContainer(const std::string& names) const {
  std::stringstream ss(names);
  std::string n;
  bool accepted = acceptedContainers.empty();
  while (std::getline(ss, n, ',')) {
    if (refusedContainers.count(n)) return false;
    if (acceptedContainers.count(n)) accepted = true;
  }
  return accepted;
}

bool PlatformCapabilities::AcceptsCodec(const std::string& codec) const {
  if (refusedCodecs.count(codec)) return false;
  return acceptedCodecs.empty() || acceptedCodecs.count(codec) > 0;
}

// The sides are checked first, so the product is formed only for bounded values.
bool PlatformCapabilities::AcceptsPictureSize(std::int64_t width, std::int64_t height) const {
  return width >= 0 && height >= 0 && width <= maxPictureSide && height <= maxPictureSide &&
         width * height <= maxPicturePixels;
}

PlatformCapabilities GetPlatformCapabilities() {
  std::lock_guard<std::mutex> g(g_m);
  return g_caps;
}

void SetPlatformCapabilities(const PlatformCapabilities& caps) {
  std::lock_guard<std::mutex> g(g_m);
  g_caps = caps;
}

// Takes the least of the threads the pixel rate asks for, cores + 1, 16, and the pictures that fit
// in 192 MiB. For 3840 x 2160 at 60 fps, 10 bits and 8 cores that is 24, 9, 16 and 8, so 8.
int VideoDecodeThreads(int width, int height, double framesPerSecond, unsigned cores, int bitsPerSample) {
  if (width <= 0 || height <= 0) return 0;
  const double fps = std::isfinite(framesPerSecond) && framesPerSecond > 0 ? std::min(framesPerSecond, 240.0) : 30.0;
  constexpr double kPixelsPerThread = 1920.0 * 1080.0 * 30.0 / 3.0;  // a second's pixels
  const double pixels = double(width) * double(height);
  // The small subtraction keeps rounding noise from lifting an exact 3 to 4.
  int threads = std::max(2, int(std::ceil(pixels * fps / kPixelsPerThread - 1e-9)));
  threads = std::min({threads, int(std::max(1u, cores)) + 1, 16});
  constexpr double kPictureBudget = double(std::int64_t{192} << 20);
  const double pictureBytes = pixels * 3 / 2 * (bitsPerSample > 8 ? 2 : 1);
  return std::clamp(std::min(threads, int(kPictureBudget / pictureBytes)), 1, 16);
}

// An unknown format counts as 8 bits.
int SampleBits(int pixelFormat) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  return d && d->comp[0].depth > 0 ? d->comp[0].depth : 8;
}

bool VideoDecoderLowDelay(const std::string& decoder) { return decoder == "libdav1d"; }

}  // namespace vp::media
