// Fuzzes the Range header reader: whatever it serves lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/upnp/upnp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the file's size (0..65535 bytes); the rest is the header value.
  const std::uint64_t fileSize = std::uint64_t(data[0]) << 8 | data[1];
  const std::string_view value(reinterpret_cast<const char*>(data + 2), size - 2);
  vp::upnp::ByteRange r;
  switch (vp::upnp::ParseRangeHeader(value, fileSize, &r)) {
    case vp::upnp::RangeAnswer::Partial:
      if (r.first > r.last || r.last >= fileSize) std::abort();
      break;
    case vp::upnp::RangeAnswer::Unsatisfiable:
    case vp::upnp::RangeAnswer::Whole:
      break;
  }
  return 0;
}
