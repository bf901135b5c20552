#include "services/wav_reader.h"

#include <cstring>
#include <stdexcept>

namespace vp {
namespace {

[[noreturn]] void Corrupt() { throw std::runtime_error("Input file is corrupt or not a WAV file"); }

std::uint32_t LeU32(const unsigned char* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

bool IsLabel(const char* label) {
  for (int i = 0; i < 4 && label[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(label[i]);
    if (c < 32 || c > 122) return false;
  }
  return true;
}

}  // namespace

WavFileBase::~WavFileBase() { delete[] convBuff_; }

WavInFile::WavInFile(const char* fileName) {
  fptr_ = std::fopen(fileName, "rb");
  if (!fptr_)
    throw std::runtime_error(std::string("Error : Unable to open file \"") + fileName + "\" for reading.");
  try {
    ReadHeaders();
  } catch (...) {
    std::fclose(fptr_);
    fptr_ = nullptr;
    throw;
  }
}

WavInFile::~WavInFile() {
  if (fptr_) std::fclose(fptr_);
}

void WavInFile::ReadHeaders() {
  std::memset(&header, 0, sizeof header);
  unsigned char riff[12];
  if (std::fread(riff, 1, 12, fptr_) != 12) Corrupt();
  std::memcpy(header.riff.riff_char, riff, 4);
  header.riff.package_len = static_cast<std::int32_t>(LeU32(riff + 4));
  std::memcpy(header.riff.wave, riff + 8, 4);
  if (std::memcmp(header.riff.riff_char, "RIFF", 4) != 0 || std::memcmp(header.riff.wave, "WAVE", 4) != 0) Corrupt();

  // The size of the file bounds every chunk length read below.
  if (std::fseek(fptr_, 0, SEEK_END) != 0) Corrupt();
  const long fileSize = std::ftell(fptr_);
  if (fileSize < 0 || std::fseek(fptr_, 12, SEEK_SET) != 0) Corrupt();

  bool haveFormat = false;
  for (;;) {
    char label[4];
    if (std::fread(label, 1, 4, fptr_) != 4) Corrupt();
    if (!IsLabel(label)) Corrupt();
    unsigned char len[4];
    if (std::fread(len, 1, 4, fptr_) != 4) Corrupt();
    const std::uint32_t n = LeU32(len);
    const long here = std::ftell(fptr_);
    if (std::memcmp(label, "fmt ", 4) == 0) {
      std::memcpy(header.format.fmt, "fmt ", 4);
      header.format.format_len = static_cast<std::int32_t>(n);
      if (header.format.format_len <= 0) Corrupt();
      const std::size_t take = n < 16 ? n : 16;
      unsigned char f[16] = {};
      if (std::fread(f, 1, take, fptr_) != take) Corrupt();
      header.format.fixed = static_cast<std::int16_t>(f[0] | (f[1] << 8));
      header.format.channel_number = static_cast<std::int16_t>(f[2] | (f[3] << 8));
      header.format.sample_rate = static_cast<std::int32_t>(LeU32(f + 4));
      header.format.byte_rate = static_cast<std::int32_t>(LeU32(f + 8));
      header.format.byte_per_sample = static_cast<std::int16_t>(f[12] | (f[13] << 8));
      header.format.bits_per_sample = static_cast<std::int16_t>(f[14] | (f[15] << 8));
      // Odd-sized chunks are followed by one pad byte.
      const std::uint64_t skip = (n > 16 ? n - 16 : 0) + (n & 1);
      if (static_cast<std::uint64_t>(here) + n > static_cast<std::uint64_t>(fileSize)) Corrupt();
      if (skip && std::fseek(fptr_, static_cast<long>(skip), SEEK_CUR) != 0) Corrupt();
      haveFormat = true;
      continue;
    }
    if (std::memcmp(label, "data", 4) == 0) {
      std::memcpy(header.data.data_field, "data", 4);
      header.data.data_len = n;
      if (static_cast<std::uint64_t>(here) + n > static_cast<std::uint64_t>(fileSize)) Corrupt();  // truncated
      break;
    }
    // Any other chunk: skipped whole, with its pad byte, but never past the end.
    const std::uint64_t skip = static_cast<std::uint64_t>(n) + (n & 1);
    if (static_cast<std::uint64_t>(here) + n > static_cast<std::uint64_t>(fileSize)) Corrupt();
    if (static_cast<std::uint64_t>(here) + skip > static_cast<std::uint64_t>(fileSize)) {
      if (std::fseek(fptr_, 0, SEEK_END) != 0) Corrupt();  // a missing last pad byte
    } else if (std::fseek(fptr_, static_cast<long>(skip), SEEK_CUR) != 0) {
      Corrupt();
    }
  }
  if (!haveFormat || std::memcmp(header.format.fmt, "fmt ", 4) != 0 ||
      std::memcmp(header.data.data_field, "data", 4) != 0)
    Corrupt();
  dataRead_ = 0;
}

std::uint32_t WavInFile::Read(void* buffer, std::uint32_t maxBytes) {
  if (!fptr_ || !buffer) return 0;
  const std::uint32_t left = header.data.data_len - dataRead_;
  if (maxBytes > left) maxBytes = left;
  if (maxBytes == 0) return 0;
  const std::size_t got = std::fread(buffer, 1, maxBytes, fptr_);
  dataRead_ += static_cast<std::uint32_t>(got);
  return static_cast<std::uint32_t>(got);
}

}  // namespace vp
