// A tiny ZIP writer for tests: stored (uncompressed) entries, local headers,
// central directory and end record.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vp::test {

// Builds a ZIP archive in memory from name and data pairs. A single pass appends each entry's
// local header, name and data to the output while its central directory record grows in a second
// string; that string and the end record follow last. Each CRC-32 is worked out bit by bit and
// stored in both headers.
inline std::uint32_t Crc32(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, central;
  auto u16 = [](std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  for (const auto& [name, data] : files) {
    // The offset is taken before the local header is appended, because the central record must
    // point at that header's first byte.
    const std::uint32_t offset = std::uint32_t(out.size()), crc = Crc32(data), size = std::uint32_t(data.size());
    u32(out, 0x04034b50);
    u16(out, 10);
    u16(out, 0);
    u16(out, 0);  // stored
    u16(out, 0);
    u16(out, 0);
    u32(out, crc);
    u32(out, size);
    u32(out, size);
    u16(out, std::uint32_t(name.size()));
    u16(out, 0);
    out += name;
    out += data;
    u32(central, 0x02014b50);
    u16(central, 20);
    u16(central, 10);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, crc);
    u32(central, size);
    u32(central, size);
    u16(central, std::uint32_t(name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, offset);
    central += name;
  }
  const std::uint32_t cdOffset = std::uint32_t(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, std::uint32_t(files.size()));
  u16(out, std::uint32_t(files.size()));
  u32(out, std::uint32_t(central.size()));
  u32(out, cdOffset);
  u16(out, 0);
  return out;
}

}  // namespace vp::test
