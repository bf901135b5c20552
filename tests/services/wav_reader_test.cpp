/*
 * Checks the wave reader against small files built in memory, written to the temp folder and
 * opened with WavInFile. One table covers the chunk structure, where a bad file must make the
 * constructor throw. The other covers sample formats, where the file opens in each case and a
 * refusal comes later, from UnsupportedSampleFormat and ReadSamplesAsFloat. A last test checks the
 * error for a path that does not exist. Each table loop reuses a single path, writing a row's file
 * just before opening it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "wav_bytes.h"
#include "services/wav_reader.h"

namespace vp {
namespace {

namespace fs = std::filesystem;
// Compared character by character with what(), so a change to the reader's wording must be made
// here too.
const char* kCorrupt = "Input file is corrupt or not a WAV file";

TEST(WavReader, HeaderTable) {
  struct Case {
    const char* name;
    // A function rather than finished bytes, so a row's file is built when the loop reaches it.
    std::function<test::WavBytes()> make;
    const char* error;  // nullptr: reads
    std::uint32_t dataLen;
    // A 14-byte fmt chunk ends before this field, and the reader is expected to report 0 for it.
    // Rows with an error do not use this value or dataLen.
    std::int16_t bits;
  } cases[] = {
      {"valid pcm", [] { return test::WavBytes().Riff().Fmt(2, 48000, 16).Tag("data").U32(8).Bytes(8, 1); }, nullptr,
       8, 16},
      {"odd LIST chunk with pad byte",
       [] {
         // The chunk length 3 does not count the pad byte. The reader has to skip four bytes to
         // land on "fmt "; skipping three would leave it one byte off for the rest of the file.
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
        // The constructor itself must throw. If it returns, the next line records the failure, and
        // the loop still goes on to the remaining rows.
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
    // Larger than the data of every readable row (8 bytes at most), so the first Read asks for
    // more than there is and must return just the data length. The second must return 0, as the
    // data is used up.
    std::vector<std::uint8_t> buf(100, 0xEE);
    EXPECT_EQ(f.Read(buf.data(), 100), c.dataLen) << c.name;  // cut to the data length
    EXPECT_EQ(f.Read(buf.data(), 100), 0u) << c.name;
  }
  fs::remove(path);
}

// The sample formats ffmpeg and other tools write: extensible float (float
// stereo), extensible PCM (more than two channels, 24 bits), 8-bit unsigned;
// the rest refused in words naming the format.
TEST(WavReader, SampleFormatTable) {
  // One row per format. The refusal text also picks the path through the loop: with nullptr the
  // samples are compared, otherwise reading them must throw.
  struct Case {
    const char* name;
    std::function<test::WavBytes()> make;
    const char* refusal;  // nullptr: reads
    // The code expected after an extensible header is resolved: the row with sub-format 3 expects
    // 3 here, not 0xFFFE.
    std::uint16_t format;
    // Expected values are scaled to the range from -1 up to 1. An 8-bit sample is centred on 128,
    // so 192 gives (192 - 128) / 128 = 0.5; a 24-bit one is signed and divided by 8388608.
    std::vector<float> samples;
  } cases[] = {
      {"extensible float stereo",
       [] { return test::WavBytes().Riff().FmtCode(0xFFFE, 2, 48000, 32, 3).Tag("data").U32(8).F32(0.5f).F32(-0.25f); },
       nullptr, 3, {0.5f, -0.25f}},
      {"extensible 24-bit PCM",
       [] {
         // 0x400000 (+0.5) and 0x80FF00 (negative), little-endian.
         return test::WavBytes().Riff().FmtCode(0xFFFE, 2, 44100, 24, 1).Tag("data").U32(6).U16(0).Bytes(1, 0x40)
             .Bytes(1, 0x00).U16(0x80FF);
       },
       nullptr, 1, {0.5f, (0x80FF00 - 0x1000000) / 8388608.0f}},
      {"plain 24-bit PCM",
       [] { return test::WavBytes().Riff().FmtCode(1, 1, 8000, 24).Tag("data").U32(3).U16(0).Bytes(1, 0xC0); },
       nullptr, 1, {-0.5f}},
      {"8-bit PCM is unsigned",
       [] { return test::WavBytes().Riff().FmtCode(1, 1, 8000, 8).Tag("data").U32(3).Bytes(1, 0).Bytes(1, 128).Bytes(1, 192); },
       nullptr, 1, {-1.0f, 0.0f, 0.5f}},
      {"extensible 6-channel 16-bit PCM",
       [] {
         // One frame of six 16-bit samples, 12 bytes. 0x4000 is 16384, and 16384 / 32768 = 0.5;
         // 0xC000 is -16384 as a signed value, giving -0.5.
         return test::WavBytes().Riff().FmtCode(0xFFFE, 6, 48000, 16, 1).Tag("data").U32(12).U16(0x4000).U16(0).U16(
             0).U16(0).U16(0).U16(0xC000);
       },
       nullptr, 1, {0.5f, 0, 0, 0, 0, -0.5f}},
      {"64-bit float", [] { return test::WavBytes().Riff().FmtCode(3, 1, 8000, 64).Tag("data").U32(8).U32(0).U32(0x3FE00000); },
       nullptr, 3, {0.5f}},
      {"ADPCM", [] { return test::WavBytes().Riff().FmtCode(2, 1, 8000, 4).Tag("data").U32(2).U16(0); },
       "format 0x0002 (ADPCM) is not supported", 2, {}},
      {"extensible mu-law", [] { return test::WavBytes().Riff().FmtCode(0xFFFE, 2, 8000, 8, 7).Tag("data").U32(2).U16(0); },
       "format 0x0007 (mu-law) (extensible) is not supported", 7, {}},
      {"12-bit PCM", [] { return test::WavBytes().Riff().FmtCode(1, 1, 8000, 12).Tag("data").U32(2).U16(0); },
       "12-bit PCM is not supported (8, 16, 24 or 32 bits are)", 1, {}},
      {"no channels", [] { return test::WavBytes().Riff().FmtCode(1, 0, 8000, 16).Tag("data").U32(2).U16(0); },
       "the format gives no channels", 1, {}},
      {"rate 0", [] { return test::WavBytes().Riff().FmtCode(1, 1, 0, 16).Tag("data").U32(2).U16(0); },
       "the format gives a sample rate of 0 Hz", 1, {}},
  };
  const fs::path path = fs::temp_directory_path() / "vp_wav_format_case.wav";
  for (const Case& c : cases) {
    c.make().Write(path.string());
    // Not inside a try: even a file whose format is refused has to open, so that the caller can
    // ask for the reason.
    WavInFile f(path.c_str());
    EXPECT_EQ(f.sampleFormat, c.format) << c.name;
    // An empty string means the format can be read, so rows without a refusal expect "".
    EXPECT_EQ(UnsupportedSampleFormat(f), c.refusal ? c.refusal : "") << c.name;
    if (c.refusal) {
      EXPECT_THROW(ReadSamplesAsFloat(f), std::runtime_error) << c.name;
      continue;
    }
    const std::vector<float> got = ReadSamplesAsFloat(f);
    // Stops the test on a different count, because the loop below indexes c.samples by the size of
    // got.
    ASSERT_EQ(got.size(), c.samples.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.samples[i]) << c.name << " sample " << i;
  }
  fs::remove(path);
}

// The message must carry the path in quotes, so that a user can tell which file was meant.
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
