/*
 * Walks the chunks of a RIFF/WAVE file and turns its data chunk into float samples. Constructing a
 * WavInFile fills in header and sampleFormat and leaves the stream at the first data byte. Read
 * then hands out raw bytes and counts them in dataRead_, so each call goes on where the last one
 * stopped. ReadSamplesAsFloat works on top of Read and relies on UnsupportedSampleFormat having
 * passed the format before it picks a conversion. A malformed file throws in the constructor, an
 * unsupported sample format only when the samples are converted.
 */
#include "services/wav_reader.h"

#include <cstring>
#include <stdexcept>

namespace vp {
namespace {

[[noreturn]] void Corrupt() { throw std::runtime_error("Input file is corrupt or not a WAV file"); }

// Builds the value byte by byte, so the result does not depend on the host's byte order: 44 AC 00
// 00 gives 0xAC44, which is 44100. The top byte is made unsigned before the shift because a value
// of 0x80 or more would not fit a signed int.
std::uint32_t LeU32(const unsigned char* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Accepts characters from 32 to 122. A zero byte ends the check, so the characters after it are
// not looked at.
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
  // The destructor does not run for an object whose constructor throws, so the file has to be
  // closed here.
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
  // The RIFF length is only stored; the chunk checks below use the real file size instead.
  header.riff.package_len = static_cast<std::int32_t>(LeU32(riff + 4));
  std::memcpy(header.riff.wave, riff + 8, 4);
  if (std::memcmp(header.riff.riff_char, "RIFF", 4) != 0 || std::memcmp(header.riff.wave, "WAVE", 4) != 0) Corrupt();

  // The size of the file bounds every chunk length read below.
  if (std::fseek(fptr_, 0, SEEK_END) != 0) Corrupt();
  const long fileSize = std::ftell(fptr_);
  // Back to just after the 12-byte RIFF header, where the first chunk starts.
  if (fileSize < 0 || std::fseek(fptr_, 12, SEEK_SET) != 0) Corrupt();

  bool haveFormat = false;
  for (;;) {
    char label[4];
    if (std::fread(label, 1, 4, fptr_) != 4) Corrupt();
    if (!IsLabel(label)) Corrupt();
    unsigned char len[4];
    if (std::fread(len, 1, 4, fptr_) != 4) Corrupt();
    const std::uint32_t n = LeU32(len);
    // The position of the chunk's first content byte; the bounds checks add the chunk length to
    // it.
    const long here = std::ftell(fptr_);
    if (std::memcmp(label, "fmt ", 4) == 0) {
      std::memcpy(header.format.fmt, "fmt ", 4);
      header.format.format_len = static_cast<std::int32_t>(n);
      // The length is signed here, so this also refuses lengths of 0x80000000 and above.
      if (header.format.format_len <= 0) Corrupt();
      // 16 bytes of the basic format; WAVE_FORMAT_EXTENSIBLE adds a size, the
      // valid bits, the speaker mask and the sub-format GUID (its first two bytes
      // are the sub-format's code).
      const std::size_t take = n < 40 ? n : 40;
      // Zeroed so that the fields a short chunk does not reach read as 0.
      unsigned char f[40] = {};
      if (std::fread(f, 1, take, fptr_) != take) Corrupt();
      header.format.fixed = static_cast<std::int16_t>(f[0] | (f[1] << 8));
      header.format.channel_number = static_cast<std::int16_t>(f[2] | (f[3] << 8));
      header.format.sample_rate = static_cast<std::int32_t>(LeU32(f + 4));
      header.format.byte_rate = static_cast<std::int32_t>(LeU32(f + 8));
      header.format.byte_per_sample = static_cast<std::int16_t>(f[12] | (f[13] << 8));
      header.format.bits_per_sample = static_cast<std::int16_t>(f[14] | (f[15] << 8));
      sampleFormat = static_cast<std::uint16_t>(header.format.fixed);
      // An extensible chunk shorter than 40 bytes has no complete sub-format. sampleFormat then
      // stays kWaveExtensible, which UnsupportedSampleFormat refuses later.
      if (sampleFormat == kWaveExtensible && take >= 40) {
        validBits = static_cast<std::uint16_t>(f[18] | (f[19] << 8));
        channelMask = LeU32(f + 20);
        sampleFormat = static_cast<std::uint16_t>(f[24] | (f[25] << 8));
      }
      // Odd-sized chunks are followed by one pad byte.
      const std::uint64_t skip = (n > take ? n - take : 0) + (n & 1);
      // Checked explicitly because fseek can move past the end of a file without reporting an
      // error.
      if (static_cast<std::uint64_t>(here) + n > static_cast<std::uint64_t>(fileSize)) Corrupt();
      if (skip && std::fseek(fptr_, static_cast<long>(skip), SEEK_CUR) != 0) Corrupt();
      haveFormat = true;
      continue;
    }
    // The walk ends at the data chunk without reading it, so the stream stays at the first sample
    // byte. Chunks behind it are not looked at.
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
      // The next label read then fails, so a file that ends here without a data chunk is still
      // refused.
      if (std::fseek(fptr_, 0, SEEK_END) != 0) Corrupt();  // a missing last pad byte
    } else if (std::fseek(fptr_, static_cast<long>(skip), SEEK_CUR) != 0) {
      Corrupt();
    }
  }
  // A data chunk that comes before any fmt chunk ends up here and is refused, since its samples
  // could not be interpreted.
  if (!haveFormat || std::memcmp(header.format.fmt, "fmt ", 4) != 0 ||
      std::memcmp(header.data.data_field, "data", 4) != 0)
    Corrupt();
  dataRead_ = 0;
}

std::uint32_t WavInFile::Read(void* buffer, std::uint32_t maxBytes) {
  if (!fptr_ || !buffer) return 0;
  // Cannot wrap around, because each read is capped to what is left. With a data length of 10 and
  // 8 bytes read, a request for 4 is cut to 2.
  const std::uint32_t left = header.data.data_len - dataRead_;
  if (maxBytes > left) maxBytes = left;
  if (maxBytes == 0) return 0;
  const std::size_t got = std::fread(buffer, 1, maxBytes, fptr_);
  dataRead_ += static_cast<std::uint32_t>(got);
  return static_cast<std::uint32_t>(got);
}

namespace {

// Serves the error text only; which formats are accepted is decided in UnsupportedSampleFormat.
const char* FormatName(std::uint16_t code) {
  switch (code) {
    case kWavePcm: return "PCM";
    case 2: return "ADPCM";
    case kWaveFloat: return "IEEE float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x31: return "GSM 6.10";
    case 0x55: return "MPEG layer 3";
    case 0x160: return "WMA";
    case 0x161: return "WMA";
    case kWaveExtensible: return "extensible without a sub-format";
  }
  return "unknown";
}

}  // namespace

// Channels and sample rate are judged first, then the width for the given sample code. The widths
// let through here must match the conversions in ReadSamplesAsFloat: a width added here without a
// branch there would be decoded as another one.
std::string UnsupportedSampleFormat(const WavInFile& in) {
  const WavFormat& f = in.header.format;
  char buf[160];
  if (f.channel_number <= 0) return "the format gives no channels";
  if (f.sample_rate <= 0) return "the format gives a sample rate of " + std::to_string(f.sample_rate) + " Hz";
  const int bits = f.bits_per_sample;
  const bool extensible = static_cast<std::uint16_t>(f.fixed) == kWaveExtensible;
  const char* wrap = extensible ? " (extensible)" : "";
  if (in.sampleFormat == kWavePcm) {
    if (bits == 8 || bits == 16 || bits == 24 || bits == 32) return {};
    std::snprintf(buf, sizeof buf, "%d-bit PCM%s is not supported (8, 16, 24 or 32 bits are)", bits, wrap);
    return buf;
  }
  if (in.sampleFormat == kWaveFloat) {
    if (bits == 32 || bits == 64) return {};
    std::snprintf(buf, sizeof buf, "%d-bit float%s is not supported (32 or 64 bits are)", bits, wrap);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "format 0x%04X (%s)%s is not supported", static_cast<unsigned>(in.sampleFormat),
                FormatName(in.sampleFormat), wrap);
  return buf;
}

// The format check comes first because it guarantees a width of 1, 2, 3, 4 or 8 bytes, so the
// division below never has a zero divisor. Channels stay interleaved as in the file.
std::vector<float> ReadSamplesAsFloat(WavInFile& in) {
  const std::string why = UnsupportedSampleFormat(in);
  if (!why.empty()) throw std::runtime_error(why);
  const int width = in.header.format.bits_per_sample / 8;
  std::vector<std::uint8_t> bytes(in.header.data.data_len);
  // Shrinks the buffer to what was really read, which is less than the data length after a short
  // read or when Read was already called.
  bytes.resize(in.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  const std::size_t count = bytes.size() / static_cast<std::size_t>(width);  // a partial last sample is dropped
  std::vector<float> out(count);
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < count; ++i, p += width) {
    // Float samples are taken over without scaling or clamping; memcpy is used because p need not
    // be aligned for a float or double.
    if (in.sampleFormat == kWaveFloat) {
      if (width == 4) {
        float v;
        std::memcpy(&v, p, 4);
        out[i] = v;
      } else {
        double v;
        std::memcpy(&v, p, 8);
        out[i] = static_cast<float>(v);
      }
      continue;
    }
    switch (width) {
      // Unsigned with its middle at 128: 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
      case 1: out[i] = (static_cast<int>(p[0]) - 128) / 128.0f; break;
      // The cast restores the sign: bytes 00 80 give -32768 and so -1.0.
      case 2: out[i] = static_cast<std::int16_t>(p[0] | (p[1] << 8)) / 32768.0f; break;
      // The three bytes fill the upper part of 32 bits and are shifted back down, which copies the
      // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
      case 3: {
        // Sign-extended from the top byte.
        const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                                         static_cast<std::uint32_t>(p[2]) << 24) >>
                               8;
        out[i] = static_cast<float>(v) / 8388608.0f;
        break;
      }
      default: out[i] = static_cast<float>(static_cast<std::int32_t>(LeU32(p)) / 2147483648.0); break;
    }
  }
  return out;
}

}  // namespace vp
