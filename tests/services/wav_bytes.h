// Builds RIFF/WAVE files byte by byte for the reader and sound tests.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vp::test {

// Grows one byte vector through chained calls, each appending at the end, so the order of the
// calls is the layout of the file. Lengths are written as the caller gives them and are not
// checked against the bytes that follow, and the RIFF size stays 0, so a test can describe a file
// whose sizes are wrong. Write puts the result on disk.
struct WavBytes {
  std::vector<std::uint8_t> b;
  WavBytes& Tag(const char* t) {
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  WavBytes& U32(std::uint32_t v) {
    // Lowest byte first, whatever the host's order: 1000 (0x3E8) becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  WavBytes& U16(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  WavBytes& Bytes(std::size_t n, std::uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  WavBytes& Riff() { return Tag("RIFF").U32(0).Tag("WAVE"); }
  WavBytes& Fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t len = 16) {
    // Bytes per frame: 2 channels of 16 bits give 4, so at 48000 Hz the byte rate is 192000.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    Tag("fmt ").U32(len).U16(1).U16(channels).U32(rate).U32(rate * align).U16(align);
    // The fields before this one take 14 bytes, so a length of 14 leaves the bit depth out and 18
    // adds two zero bytes after it.
    if (len >= 16) U16(bits);
    if (len > 16) Bytes(len - 16, 0);
    return *this;
  }
  // A fmt chunk with any code; WAVE_FORMAT_EXTENSIBLE (0xFFFE) adds the 22
  // extension bytes with `sub` as the sub-format's code.
  WavBytes& FmtCode(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    std::uint16_t sub = 0) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    Tag("fmt ").U32(code == 0xFFFE ? 40 : 16).U16(code).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
    if (code == 0xFFFE) {
      // The length 40 is the 16 common bytes, this 2-byte count and the 22 bytes it counts: 2 + 4
      // + 2 + 14.
      U16(22).U16(bits).U32(channels == 6 ? 0x3F : 0x3).U16(sub);
      static const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                            0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      b.insert(b.end(), tail, tail + 14);
    }
    return *this;
  }
  WavBytes& F32(float v) {
    std::uint32_t u;
    static_assert(sizeof u == sizeof v);
    // Copies the bit pattern, not the value: 0.5f is stored as 0x3F000000.
    __builtin_memcpy(&u, &v, 4);
    return U32(u);
  }
  void Write(const std::string& path) const {
    // Opening truncates, so a path used again holds just the latest bytes.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

}  // namespace vp::test
