/*
 * Runs the UI sound engine against a WAV file sink and checks what was started, cached and
 * recorded. Two kinds of time are kept apart: the virtual clock governs how soon another sound may
 * start, while rendering frames offline moves the voices forward. A test therefore calls Later to
 * get past the start limit and Render to let sounds play. The engine is created on demand and is
 * global to the process, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/audio/output.h"
#include "platform/core/clock.h"
#include "services/ui_sound.h"
#include "wav_bytes.h"

namespace vp {
namespace {

namespace fs = std::filesystem;

class UISoundTest : public ::testing::Test {
 protected:
  // Points the sound folder, engine factory and default clock at this test's own objects, then
  // resets the engine so that the next one is built from them.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vp_uisound_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "aud");
    // 0.1 s of a constant mono 16-bit level (0.25).
    test::WavBytes w;
    // 4800 samples at 48000 Hz last 0.1 s and take 9600 bytes at two bytes each; 8192 of 32768 is
    // the level 0.25.
    w.Riff().Fmt(1, 48000, 16).Tag("data").U32(9600);
    for (int i = 0; i < 4800; ++i) w.U16(8192);
    w.Write((dir_ / "aud" / "tone.wav").string());
    out_ = (dir_ / "out.wav").string();
    SetUISoundFolder(dir_.string());
    SetUISoundEngineFactory([this](std::unique_ptr<audio::AudioEngine>* e) {
      return audio::AudioEngine::Create(audio::CreateWavOutput(out_), e, true);
    });
    clock_.Set(std::chrono::seconds(1));
    SetDefaultClock(&clock_);
    ResetUISoundsForTest();
  }
  void TearDown() override {
    // The engine goes first, while the clock, the factory's fixture and the output folder it uses
    // are still there.
    ResetUISoundsForTest();
    SetDefaultClock(nullptr);
    SetUISoundEngineFactory(nullptr);
    fs::remove_all(dir_);
  }
  void Later(int ms) { clock_.Advance(std::chrono::milliseconds(ms)); }
  UISoundEngine* Engine() { return GetUISoundEngineForTest(); }
  void Render(std::size_t frames) { ASSERT_EQ(Engine()->xaudio->Output()->RenderOffline(frames), S_OK); }
  int StartedSlots() {
    int n = 0;
    for (auto& s : Engine()->slots) n += s.started ? 1 : 0;
    return n;
  }
  // Closes the sink and reads the stereo float samples back.
  std::vector<float> Recorded() {
    // Closing finishes the file before it is read, so nothing can be rendered on this engine
    // afterwards. The samples start after the 44 header bytes, four bytes each.
    Engine()->xaudio->Output()->Close();
    std::ifstream f(out_, std::ios::binary);
    std::vector<char> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<float> s((b.size() - 44) / 4);
    std::memcpy(s.data(), b.data() + 44, s.size() * 4);
    return s;
  }
  static std::size_t AudibleFrames(const std::vector<float>& s) {
    std::size_t n = 0;
    // Samples alternate left and right, so one frame is a pair and counts when either side is not
    // silent.
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) n += (s[i] != 0.0f || s[i + 1] != 0.0f) ? 1 : 0;
    return n;
  }

  fs::path dir_;
  std::string out_;
  VirtualClock clock_;
  unsigned char on_ = 1;
};

TEST_F(UISoundTest, AtMostOneSoundStartsPer33Ms) {
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  ASSERT_NE(Engine(), nullptr);
  Later(20);
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(StartedSlots(), 1);
  // 20 ms was too early and started nothing; 20 + 13 reaches 33 ms exactly, which is enough.
  Later(13);
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(StartedSlots(), 2);
}

TEST_F(UISoundTest, OutputLengthFollowsTheRatioAndMonoPlaysOnBothChannels) {
  struct Case {
    float ratio;
    float volume;
    std::size_t frames;
    float level;
  } cases[] = {
      {1.5f, 0.5f, 3200, 0.125f},
      {1.005f, 0.0f, 4800, 0.25f},  // natural rate, full voice volume
      {0.5f, 2.0f, 9600, 0.25f},    // volume clamped to 1
  };
  // The length is 4800 divided by the ratio: 3200 frames at 1.5 and 9600 at 0.5. At 1.005 the
  // ratio is ignored, as it would give about 4776. The level is 0.25 times the volume, so 0.5
  // gives 0.125, while a volume of 0 leaves the full 0.25.
  for (const Case& c : cases) {
    // Recorded closed the previous case's sink, so each case needs a new engine.
    ResetUISoundsForTest();
    Later(100);
    PlayUISound(&on_, L"aud/tone.wav", c.ratio, 0.0f, c.volume);
    ASSERT_NE(Engine(), nullptr);
    const UISoundData* d = Engine()->cache.at("aud/tone.wav").get();
    EXPECT_EQ(d->format.channels, 2);
    EXPECT_FLOAT_EQ(d->duration, 0.1f);
    // Longer than the longest case, 9600 frames, so the end of the sound is always in the
    // recording.
    Render(12000);
    auto s = Recorded();
    EXPECT_NEAR(static_cast<double>(AudibleFrames(s)), static_cast<double>(c.frames), 2.0) << c.ratio;
    // Samples 200 and 201 are the left and right sides of frame 100, well inside even the shortest
    // case.
    EXPECT_FLOAT_EQ(s[200], c.level) << c.ratio;
    EXPECT_FLOAT_EQ(s[201], c.level) << c.ratio;
  }
}

TEST_F(UISoundTest, FinishedSlotsAreReusedAndA65thSoundCutsTheCursorSlot) {
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  Render(4800 + 480);  // the sound has finished
  Later(40);
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(StartedSlots(), 1);  // slot 0 again
  EXPECT_EQ(Engine()->nextSlot, 1u);
  // The finished sound gave up its use of the cached data, so the count is 1 and not 2.
  EXPECT_EQ(Engine()->cache.at("aud/tone.wav")->users, 1);
  // Nothing is rendered in this loop, so no sound finishes and 63 more slots fill up; the cursor
  // then wraps to 0.
  for (int i = 1; i < 64; ++i) {
    Later(40);
    PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  }
  EXPECT_EQ(StartedSlots(), 64);
  EXPECT_EQ(Engine()->nextSlot, 0u);
  Render(480);  // every sound is part-way through
  Later(40);
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  audio::VoiceState s0, s1;
  Engine()->slots[0].voice->GetState(&s0);
  Engine()->slots[1].voice->GetState(&s1);
  EXPECT_EQ(s0.samplesPlayed, 0u);  // slot 0 was cut off and starts again
  // Only Render moves a voice, so slot 1 still stands at 480 although the clock went on by 40 ms.
  EXPECT_EQ(s1.samplesPlayed, 480u);
  EXPECT_EQ(Engine()->nextSlot, 0u);
  // The cut sound released its use and the new one took it, which leaves the count at 64.
  EXPECT_EQ(Engine()->cache.at("aud/tone.wav")->users, 64);
}

TEST_F(UISoundTest, UnplayableNamesPlayNothingAndAreTriedAgain) {
  // A failed load leaves no cache entry, so the name is read again on the next call; once the file
  // exists below, the same name plays.
  for (const wchar_t* name : {L"aud/x.OGG", L"aud/missing.wav"}) {
    Later(40);
    PlayUISound(&on_, name, 1.0f, 0.0f, 0.5f);
    ASSERT_NE(Engine(), nullptr);
    EXPECT_EQ(StartedSlots(), 0);
    EXPECT_TRUE(Engine()->cache.empty());
  }
  test::WavBytes w;
  w.Riff().Fmt(1, 48000, 16).Tag("data").U32(4).U16(1).U16(1);
  w.Write((dir_ / "aud" / "missing.wav").string());
  Later(40);
  PlayUISound(&on_, L"aud/missing.wav", 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(StartedSlots(), 1);
  EXPECT_FALSE(UISoundEngineFailed());
}

TEST_F(UISoundTest, MonoBelowEightBitsIsRefused) {
  test::WavBytes w;
  // The header is written by hand for 4-bit mono: 48000 samples of half a byte make 24000 bytes
  // per second.
  w.Riff().Tag("fmt ").U32(16).U16(1).U16(1).U32(48000).U32(24000).U16(1).U16(4).Tag("data").U32(4).U32(0);
  w.Write((dir_ / "aud" / "nibble.wav").string());
  PlayUISound(&on_, L"aud/nibble.wav", 1.0f, 0.0f, 0.5f);
  ASSERT_NE(Engine(), nullptr);
  EXPECT_EQ(StartedSlots(), 0);
  EXPECT_TRUE(Engine()->cache.empty());
}

TEST_F(UISoundTest, SoundsOffCreateNoEngineButTheVolumeDoes) {
  unsigned char off = 0;
  PlayUISound(&off, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(Engine(), nullptr);
  SetUISoundVolume(0.4f);
  ASSERT_NE(Engine(), nullptr);
  EXPECT_FLOAT_EQ(Engine()->masterVolume, 0.4f);
  // A negative volume is clamped to 0.
  SetUISoundVolume(-3.0f);
  EXPECT_FLOAT_EQ(Engine()->masterVolume, 0.0f);
}

TEST_F(UISoundTest, InitialMasterVolumeIsUnity) {
  EnsureSoundEngine();
  ASSERT_NE(Engine(), nullptr);
  float v = 0;
  Engine()->master->GetVolume(&v);
  EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST_F(UISoundTest, FailedInitialisationSilencesTheRun) {
  int calls = 0;
  SetUISoundEngineFactory([&](std::unique_ptr<audio::AudioEngine>*) {
    ++calls;
    return E_FAIL;
  });
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  SetUISoundVolume(0.5f);
  Later(40);
  PlayUISound(&on_, L"aud/tone.wav", 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(Engine(), nullptr);
  EXPECT_TRUE(UISoundEngineFailed());
  // Three requests led to one factory call: the first failure is remembered, and later sounds and
  // volume changes give up at once.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vp
