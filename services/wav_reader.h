// A small RIFF/WAVE reader: parses the header of a sound file and then hands out
// the data chunk. Errors are std::runtime_error with the reader's two texts.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vp {

// Format codes of the fmt chunk.
constexpr std::uint16_t kWavePcm = 1;
constexpr std::uint16_t kWaveFloat = 3;
constexpr std::uint16_t kWaveExtensible = 0xFFFE;

class WavFileBase {
 public:
  WavFileBase() = default;
  WavFileBase(const WavFileBase&) = delete;
  WavFileBase& operator=(const WavFileBase&) = delete;
  virtual ~WavFileBase();

 protected:
  std::uint8_t* convBuff_ = nullptr;
  int convBuffSize_ = 0;
};

struct WavRiff {
  char riff_char[4];
  std::int32_t package_len;
  char wave[4];
};
struct WavFormat {
  char fmt[4];
  std::int32_t format_len;
  std::int16_t fixed;  // format code, 1 = PCM
  std::int16_t channel_number;
  std::int32_t sample_rate;
  std::int32_t byte_rate;
  std::int16_t byte_per_sample;  // block align
  std::int16_t bits_per_sample;
};
struct WavData {
  char data_field[4];
  std::uint32_t data_len;
};
struct WavHeader {
  WavRiff riff;
  WavFormat format;
  WavData data;
};

class WavInFile : public WavFileBase {
 public:
  // Opens the file ("rb") and parses its headers; the stream then stands at the
  // first data byte. Throws std::runtime_error.
  explicit WavInFile(const char* fileName);
  ~WavInFile() override;

  // Reads up to maxBytes of sample data (never past the data length); returns the count read.
  std::uint32_t Read(void* buffer, std::uint32_t maxBytes);

  WavHeader header{};
  // The code of the samples: for WAVE_FORMAT_EXTENSIBLE the code of its
  // sub-format (kWavePcm, kWaveFloat, ...), otherwise the fmt chunk's code.
  std::uint16_t sampleFormat = 0;
  // Extensible only: valid bits per sample and the speaker mask.
  std::uint16_t validBits = 0;
  std::uint32_t channelMask = 0;

 private:
  void ReadHeaders();
  std::FILE* fptr_ = nullptr;
  std::uint32_t dataRead_ = 0;
};

// Why the samples of `in` cannot be read as float, in words naming the format
// (e.g. "format 0x0002 (ADPCM) is not supported"); empty when they can: 8-, 16-,
// 24- and 32-bit PCM and 32- and 64-bit float, plain or extensible, with at
// least one channel and a sample rate above 0.
std::string UnsupportedSampleFormat(const WavInFile& in);

// Reads the rest of the data chunk as interleaved float samples in -1..1 (8-bit
// PCM is unsigned, the others signed). Throws std::runtime_error with the text of
// UnsupportedSampleFormat for other formats.
std::vector<float> ReadSamplesAsFloat(WavInFile& in);

}  // namespace vp
