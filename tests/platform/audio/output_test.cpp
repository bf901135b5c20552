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

// Paced by the real clock, the null and WAV sinks let a pull sleep while the
// source has nothing (a paused player): their thread then takes no block of
// silence every 10 ms, and a WAV file is given the time slept as silence, so a
// recording keeps its length. Under a virtual clock or untimed they never wait.
TEST(AudioOutput, RealTimeSinksLetAPullSleepAndRecordTheSleepAsSilence) {
  VirtualClock clock;
  EXPECT_TRUE(CreateNullOutput()->PullMayWait());
  EXPECT_TRUE(CreateOutput("wav:" + TempFile("maywait.wav"), true)->PullMayWait());
  EXPECT_FALSE(CreateNullOutput(&clock)->PullMayWait());
  EXPECT_FALSE(CreateNullOutput(nullptr, true)->PullMayWait());
  EXPECT_FALSE(CreateOutput("wav:" + TempFile("maywait.wav"), false)->PullMayWait());
  std::remove(TempFile("maywait.wav").c_str());

  const std::string path = TempFile("paused.wav");
  auto out = CreateOutput("wav:" + path, true);
  ASSERT_TRUE(out);
  std::atomic<int> pulls{0};
  std::atomic<int> pullsWhileAsleep{0};
  std::atomic<bool> asleep{false};
  std::size_t loudFrames = 0;  // written by the sink's thread only
  ASSERT_EQ(out->OpenCounted({48000, 2},
                             [&](float* d, std::size_t frames) -> std::size_t {
                               const int n = ++pulls;
                               if (asleep) ++pullsWhileAsleep;
                               if (n == 10) {  // the source pauses: this pull sleeps 300 ms and gives nothing
                                 asleep = true;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                 asleep = false;
                                 return 0;
                               }
                               for (std::size_t i = 0; i < frames * 2; ++i) d[i] = 0.5f;
                               loudFrames += frames;
                               return frames;
                             }),
            S_OK);
  ASSERT_EQ(out->Start(), S_OK);
  while (pulls.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out->Close();
  EXPECT_EQ(pullsWhileAsleep.load(), 0);
  const auto b = ReadAll(path);
  ASSERT_GE(b.size(), 44u);
  const std::size_t frames = U32(b, 40) / 8;
  // Each pull is one 10 ms block; the sleep adds about 290 ms more of silence.
  const std::size_t silence = frames - loudFrames;
  EXPECT_GE(silence, 48000u * 28 / 100) << "the time the pull slept is missing from the recording";
  EXPECT_LE(silence, 48000u * 2);  // a loaded machine oversleeps, but not by seconds
  // The silence stands where the pause was: the sound before it is whole.
  const float* samples = reinterpret_cast<const float*>(b.data() + 44);
  for (std::size_t i = 0; i < 9 * 480 * 2; ++i) ASSERT_EQ(samples[i], 0.5f) << i;
  for (std::size_t i = 9 * 480 * 2; i < (9 * 480 + 48000 / 4) * 2; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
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
