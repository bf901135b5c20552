#pragma once
// Percent-encoding of bytes for URIs: the unreserved characters (letters, digits,
// "-", ".", "_", "~") and those in alsoKept stay, every other byte becomes %XX.
#include <string>
#include <string_view>

namespace vp {

inline std::string PercentEncode(std::string_view bytes, std::string_view alsoKept = {}) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (c != 0 && alsoKept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace vp
