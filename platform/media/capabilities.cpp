#include "platform/media/capabilities.h"

#include <mutex>
#include <sstream>

namespace vp::media {
namespace {
std::mutex g_m;
PlatformCapabilities g_caps;
}  // namespace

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

}  // namespace vp::media
