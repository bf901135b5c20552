#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/audio/output.h"
#include "platform/core/clock.h"

namespace vp::audio {
namespace {

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::string TempFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("vp_audio_") + name)).string();
}

TEST(AudioOutput, WavSinkWritesOfflineBlocksWithHeaderLengths) {
  struct Case {
    bool pcm16;
    std::uint16_t code;
    std::uint16_t bits;
  } cases[] = {{false, 3, 32}, {true, 1, 16}};
  for (const Case& c : cases) {
    const std::string path = TempFile(c.pcm16 ? "pcm.wav" : "float.wav");
    auto out = CreateWavOutput(path, c.pcm16);
    std::size_t pulled = 0;
    ASSERT_EQ(out->Open({48000, 2},
                        [&](float* d, std::size_t frames) {
                          for (std::size_t i = 0; i < frames * 2; ++i) d[i] = 0.5f;
                          pulled += frames;
                        }),
              S_OK);
    ASSERT_EQ(out->RenderOffline(1000), S_OK);  // 480 + 480 + 40
    EXPECT_EQ(pulled, 1000u);
    EXPECT_EQ(out->FramesPlayed(), 1000u);
    out->Close();
    auto b = ReadAll(path);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(b[20] | (b[21] << 8), c.code);
    EXPECT_EQ(b[34] | (b[35] << 8), c.bits);
    const std::uint32_t data = U32(b, 40);
    EXPECT_EQ(data, 1000u * 2 * c.bits / 8);
    EXPECT_EQ(b.size(), 44u + data);
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    if (c.pcm16) {
      EXPECT_EQ(static_cast<std::int16_t>(b[44] | (b[45] << 8)), 16383);
    }
    std::remove(path.c_str());
  }
}

TEST(AudioOutput, NullSinkIsPacedByAVirtualClockInTenMillisecondQuanta) {
  VirtualClock clock;
  auto out = CreateNullOutput(&clock);
  ASSERT_EQ(out->Open({48000, 2}, [](float*, std::size_t) {}), S_OK);
  ASSERT_EQ(out->Start(), S_OK);
  // The first quantum goes out at once, then one more per 10 ms of clock time.
  for (int i = 0; i < 5; ++i) {
    while (out->FramesPlayed() < 480u * (i + 1)) std::this_thread::yield();
    clock.Advance(std::chrono::milliseconds(10));
  }
  while (out->FramesPlayed() < 480u * 6) std::this_thread::yield();
  out->Close();
  EXPECT_EQ(out->FramesPlayed(), 480u * 6);
}

TEST(AudioOutput, OpenRejectsBadRequestsAndOfflineNeedsAnOpenSink) {
  auto out = CreateNullOutput(nullptr, true);
  EXPECT_EQ(out->RenderOffline(10), E_NOT_VALID_STATE);
  EXPECT_EQ(out->Open({48000, 2}, nullptr), E_INVALIDARG);
  EXPECT_EQ(out->Open({0, 2}, [](float*, std::size_t) {}), E_INVALIDARG);
  EXPECT_EQ(out->Open({48000, 0}, [](float*, std::size_t) {}), E_INVALIDARG);
  EXPECT_EQ(CreateWavOutput("/nonexistent-dir/x.wav")->Open({48000, 2}, [](float*, std::size_t) {}),
            E_ACCESSDENIED);
}

TEST(AudioOutput, SdlDummyDevicePullsTheCallback) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto out = CreateOutput("sdl");
  ASSERT_TRUE(out);
  std::atomic<std::size_t> pulled{0};
  ASSERT_EQ(out->Open({48000, 2}, [&](float*, std::size_t f) { pulled += f; }), S_OK);
  EXPECT_EQ(out->Format().channels, 2);
  EXPECT_EQ(out->RenderOffline(10), E_NOTIMPL);
  ASSERT_EQ(out->Start(), S_OK);
  while (pulled.load() == 0) std::this_thread::yield();
  out->Close();
  EXPECT_GT(out->FramesPlayed(), 0u);
}

// "wav:PATH" for playback keeps to the clock like a sound card; for offline
// writing it takes whatever is pulled at once.
TEST(AudioOutput, NamedWavSinkIsPacedOnlyWhenAskedForRealTime) {
  const std::string path = TempFile("named.wav");
  {
    VirtualClock clock;
    auto out = CreateOutput("wav:" + path, true, &clock);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->Open({48000, 2}, [](float*, std::size_t) {}), S_OK);
    ASSERT_EQ(out->Start(), S_OK);
    for (int i = 0; i < 10; ++i) {
      while (out->FramesPlayed() < 480u * (i + 1)) std::this_thread::yield();
      clock.Advance(std::chrono::milliseconds(10));
    }
    while (out->FramesPlayed() < 480u * 11) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a sink running ahead would show here
    out->Close();
    EXPECT_EQ(out->FramesPlayed(), 480u * 11);  // 100 ms of clock time and the first quantum
    EXPECT_EQ(U32(ReadAll(path), 40), 480u * 11 * 2 * 4);
  }
  for (bool twoArguments : {false, true}) {
    auto out = twoArguments ? CreateOutput("wav:" + path, false) : CreateOutput("wav:" + path);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->Open({48000, 2}, [](float*, std::size_t) {}), S_OK);
    ASSERT_EQ(out->Start(), S_OK);
    while (out->FramesPlayed() < 48000u * 2) std::this_thread::yield();  // 2 s at once, no clock moving
    out->Close();
  }
  std::remove(path.c_str());
}

TEST(AudioOutput, SpecNamesTheSink) {
  EXPECT_TRUE(CreateOutput("null"));
  EXPECT_TRUE(CreateOutput("wav:/tmp/x.wav"));
  EXPECT_FALSE(CreateOutput("wav:"));
  EXPECT_FALSE(CreateOutput("pulse"));
}

}  // namespace
}  // namespace vp::audio
