// A small RIFF/WAVE reader: parses the header of a sound file and then hands out
// the data chunk. Errors are std::runtime_error with the reader's two texts.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vp {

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

 private:
  void ReadHeaders();
  std::FILE* fptr_ = nullptr;
  std::uint32_t dataRead_ = 0;
};

}  // namespace vp
