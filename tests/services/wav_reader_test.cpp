#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "wav_bytes.h"
#include "services/wav_reader.h"

namespace vp {
namespace {

namespace fs = std::filesystem;
const char* kCorrupt = "Input file is corrupt or not a WAV file";

TEST(WavReader, HeaderTable) {
  struct Case {
    const char* name;
    std::function<test::WavBytes()> make;
    const char* error;  // nullptr: reads
    std::uint32_t dataLen;
    std::int16_t bits;
  } cases[] = {
      {"valid pcm", [] { return test::WavBytes().Riff().Fmt(2, 48000, 16).Tag("data").U32(8).Bytes(8, 1); }, nullptr,
       8, 16},
      {"odd LIST chunk with pad byte",
       [] {
         return test::WavBytes().Riff().Tag("LIST").U32(3).Bytes(3, 'a').Bytes(1, 0).Fmt(1, 8000, 8).Tag("data").U32(
             4).Bytes(4, 2);
       },
       nullptr, 4, 8},
      {"18-byte fmt", [] { return test::WavBytes().Riff().Fmt(1, 8000, 16, 18).Tag("data").U32(2).Bytes(2, 0); },
       nullptr, 2, 16},
      {"14-byte fmt", [] { return test::WavBytes().Riff().Fmt(1, 8000, 16, 14).Tag("data").U32(2).Bytes(2, 0); },
       nullptr, 2, 0},
      {"truncated data", [] { return test::WavBytes().Riff().Fmt(2, 48000, 16).Tag("data").U32(1000).Bytes(10, 0); },
       kCorrupt, 0, 0},
      {"fmt of length 0", [] { return test::WavBytes().Riff().Tag("fmt ").U32(0).Tag("data").U32(0); }, kCorrupt, 0,
       0},
      {"not a RIFF file", [] { return test::WavBytes().Tag("RIFX").U32(0).Tag("WAVE"); }, kCorrupt, 0, 0},
      {"data before fmt", [] { return test::WavBytes().Riff().Tag("data").U32(0).Fmt(1, 8000, 16); }, kCorrupt, 0, 0},
      {"label above z", [] { return test::WavBytes().Riff().Tag("{abc").U32(0).Fmt(1, 8000, 16); }, kCorrupt, 0, 0},
      {"chunk past the end", [] { return test::WavBytes().Riff().Tag("LIST").U32(100000).Bytes(4, 0); }, kCorrupt, 0,
       0},
  };
  const fs::path path = fs::temp_directory_path() / "vp_wav_case.wav";
  for (const Case& c : cases) {
    c.make().Write(path.string());
    if (c.error) {
      try {
        WavInFile f(path.c_str());
        ADD_FAILURE() << c.name << ": no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error) << c.name;
      }
      continue;
    }
    WavInFile f(path.c_str());
    EXPECT_EQ(f.header.data.data_len, c.dataLen) << c.name;
    EXPECT_EQ(f.header.format.bits_per_sample, c.bits) << c.name;
    std::vector<std::uint8_t> buf(100, 0xEE);
    EXPECT_EQ(f.Read(buf.data(), 100), c.dataLen) << c.name;  // cut to the data length
    EXPECT_EQ(f.Read(buf.data(), 100), 0u) << c.name;
  }
  fs::remove(path);
}

TEST(WavReader, MissingFileNamesItInTheError) {
  try {
    WavInFile f("/nonexistent/x.wav");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error : Unable to open file \"/nonexistent/x.wav\" for reading.");
  }
}

}  // namespace
}  // namespace vp
