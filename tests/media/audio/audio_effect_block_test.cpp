// The plug-in's callback: pre-gain, reset, the effect chain's chunking and mono handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/audio/audio_effect_state.h"
#include "media/audio/audio_filter_graph.h"
#include "media/audio/xaudio_effect_chain.h"

namespace {

// Fills a message whose input and, for ProduceOutput only, output point at the same buffer, so a
// processed block lands on top of its source. The message holds bare pointers: buf must stay alive
// and keep its size until the callback returns. Samples are 4-byte floats, so blockAlign is 8 for
// stereo and 4 for mono.
AudioBlockMessage Message(AudioBlockKind kind, std::vector<float>& buf, std::uint32_t frames, std::uint32_t channels,
                          std::uint32_t rate = 48000) {
  AudioBlockMessage m{};
  m.kind = kind;
  m.input = buf.data();
  m.output = kind == ProduceOutput ? buf.data() : nullptr;
  m.frameCount = frames;
  m.channelCount = channels;
  m.sampleRate = rate;
  m.blockAlign = channels * 4;
  return m;
}

// Counts calls and keeps the last flag. lastFlag starts at 99 so that neither expected value, 0 or
// 1, can match before a feed has happened.
struct FakeAnalyser : IBandAnalyserFeed {
  bool active = true;
  int fed = 0, resets = 0;
  std::uint32_t lastFlag = 99;
  bool IsActive() const override { return active; }
  void FeedAudio(const AudioBlockMessage& m) override {
    ++fed;
    lastFlag = m.analyserFlag;
  }
  void Reset() override { ++resets; }
};

class AudioEffectBlock : public testing::Test {
 protected:
  // These globals are shared by the whole process, so each test starts from zero pre-gain,
  // inactive effects, no analyser and reset settings, whatever the previous one left behind.
  void SetUp() override {
    auto& g = GetAudioEffectGlobals();
    g.AudioPreGainDb = 0.0f;
    g.AudioEffectsActive = false;
    g.UseXAudioChain = true;
    g.BandAnalyser = nullptr;
    g.EqvFeedRequest = false;
    ResetAudioEffectDefaults();
    ResetAudioEffectStreams();
  }
};

}  // namespace

TEST_F(AudioEffectBlock, HookPointsAtTheCallbackAndTheSettings) {
  AudioEffectHook& hook = GetAudioEffectHook();
  EXPECT_EQ(hook.callback, &ProcessAudioEffectBlock);
  EXPECT_EQ(hook.xaudioSettings, &GetXAudioEffectSettings());
  // the plug-in reads the fields by offset
  const auto* raw = reinterpret_cast<const unsigned char*>(&hook);
  AudioEffectCallback cb;
  // Copies the first 8 bytes, so it holds only while callback is the first member and pointers are
  // 8 bytes wide.
  std::memcpy(&cb, raw, 8);
  EXPECT_EQ(cb, &ProcessAudioEffectBlock);
  const XAudioEffectSettings& s = GetXAudioEffectSettings();
  EXPECT_EQ(s.limiterOn, 1);
  EXPECT_EQ(s.eqLevels[2], 78);
}

TEST_F(AudioEffectBlock, PreGainTable) {
  struct Case {
    float db;
    float factor;
  } cases[] = {{0.5f, 1.0f}, {0.0f, 1.0f}, {6.0f, 1.9953f}, {30.0f, 10.0f}, {-6.0f, 1.0f}};
  for (auto c : cases) {
    GetAudioEffectGlobals().AudioPreGainDb = c.db;
    std::vector<float> buf(480 * 2, 0.1f);
    auto m = Message(InputArrived, buf, 480, 2);
    ProcessAudioEffectBlock(&m);
    EXPECT_NEAR(buf[0], 0.1f * c.factor, 1e-4) << c.db;
    EXPECT_NEAR(buf.back(), 0.1f * c.factor, 1e-4) << c.db;
  }
}

TEST_F(AudioEffectBlock, InactiveEffectsLeaveOutputAloneButFeedTheAnalyser) {
  FakeAnalyser a;
  GetAudioEffectGlobals().BandAnalyser = &a;
  std::vector<float> buf(480 * 2, 0.25f);
  auto m = Message(ProduceOutput, buf, 480, 2);
  ProcessAudioEffectBlock(&m);
  EXPECT_EQ(m.outputWritten, 0u);
  EXPECT_EQ(m.needMoreInput, 0u);
  EXPECT_EQ(a.fed, 1);
  EXPECT_EQ(a.lastFlag, 1u);
  // An inactive analyser is still fed while EqvFeedRequest is set, but then the block carries flag
  // 0 instead of 1.
  a.active = false;
  GetAudioEffectGlobals().EqvFeedRequest = true;
  ProcessAudioEffectBlock(&m);
  EXPECT_EQ(a.fed, 2);
  EXPECT_EQ(a.lastFlag, 0u);
  // The global keeps a bare pointer to the local fake, so it is cleared before the fake goes out
  // of scope.
  GetAudioEffectGlobals().BandAnalyser = nullptr;
}

TEST_F(AudioEffectBlock, ResetPendingEmptiesBuffersBeforeTheBlock) {
  FakeAnalyser a;
  GetAudioEffectGlobals().BandAnalyser = &a;
  GetAudioEffectGlobals().AudioEffectsActive = true;
  ASSERT_EQ(InitXAudioEffectChain(), S_OK);
  std::vector<float> in(300 * 2, 0.1f);
  auto m = Message(InputArrived, in, 300, 2);
  ProcessAudioEffectBlock(&m);
  EXPECT_EQ(GetAudioEffectHook().xaudioQueuedBytes, 300u * 8);  // less than a chunk: kept
  GetAudioEffectHook().resetPending = 1;
  std::vector<float> in2(300 * 2, 0.1f);
  auto m2 = Message(InputArrived, in2, 300, 2);
  ProcessAudioEffectBlock(&m2);
  EXPECT_EQ(GetAudioEffectHook().resetPending, 0);
  EXPECT_EQ(a.resets, 1);
  // Without the reset, 600 frames would be queued, a 480-frame chunk would leave, and 120 x 8 =
  // 960 bytes would remain instead of 2400.
  EXPECT_EQ(GetAudioEffectHook().xaudioQueuedBytes, 300u * 8);  // only the new block
  GetAudioEffectGlobals().BandAnalyser = nullptr;
}

TEST_F(AudioEffectBlock, ChainReturnsAWholeChunkInTheSameRequest) {
  GetAudioEffectGlobals().AudioEffectsActive = true;
  ASSERT_EQ(InitXAudioEffectChain(), S_OK);
  std::vector<float> buf(480 * 2);
  for (std::size_t i = 0; i < 480; ++i) buf[i * 2] = buf[i * 2 + 1] = 0.3f * std::sin(i * 0.05f);
  auto in = Message(InputArrived, buf, 480, 2);
  ProcessAudioEffectBlock(&in);
  auto out = Message(ProduceOutput, buf, 480, 2);
  ProcessAudioEffectBlock(&out);
  EXPECT_EQ(out.outputWritten, 1u);
  EXPECT_EQ(out.needMoreInput, 0u);
}

TEST_F(AudioEffectBlock, LessThanAChunkAsksForMoreInputThenCatchesUp) {
  GetAudioEffectGlobals().AudioEffectsActive = true;
  ASSERT_EQ(InitXAudioEffectChain(), S_OK);
  std::vector<float> buf(300 * 2, 0.1f);
  auto in = Message(InputArrived, buf, 300, 2);
  ProcessAudioEffectBlock(&in);
  auto out = Message(ProduceOutput, buf, 300, 2);
  ProcessAudioEffectBlock(&out);
  EXPECT_EQ(out.needMoreInput, 1u);
  EXPECT_EQ(out.outputWritten, 0u);
  std::vector<float> buf2(300 * 2, 0.1f);
  auto in2 = Message(InputArrived, buf2, 300, 2);
  ProcessAudioEffectBlock(&in2);  // 600 frames queued: one chunk of 480 goes out
  EXPECT_EQ(GetAudioEffectHook().xaudioQueuedBytes, 120u * 8);
  // 480 processed frames are now waiting, enough for a 300-frame request.
  auto out2 = Message(ProduceOutput, buf2, 300, 2);
  ProcessAudioEffectBlock(&out2);
  EXPECT_EQ(out2.outputWritten, 1u);
}

TEST_F(AudioEffectBlock, MonoIsDuplicatedInAndItsLeftChannelReturned) {
  auto& s = GetXAudioEffectSettings();
  GetAudioEffectGlobals().AudioEffectsActive = true;
  ASSERT_EQ(InitXAudioEffectChain(), S_OK);
  // every effect off: the chain is transparent
  for (std::uint32_t mask : {1u, 2u, 4u, 8u}) EnableXAudioEffect(mask, false);
  EXPECT_EQ(s.limiterOn, 0);
  std::vector<float> buf(480);
  for (std::size_t i = 0; i < 480; ++i) buf[i] = 0.001f * static_cast<float>(i);
  const auto original = buf;
  auto in = Message(InputArrived, buf, 480, 1);
  ProcessAudioEffectBlock(&in);
  // Clearing the buffer makes sure the comparison below sees what the chain wrote, not the samples
  // left from the input.
  std::fill(buf.begin(), buf.end(), 0.0f);
  auto out = Message(ProduceOutput, buf, 480, 1);
  ProcessAudioEffectBlock(&out);
  ASSERT_EQ(out.outputWritten, 1u);
  // The ramp must come back exactly: adding the two duplicated channels instead of taking the left
  // one would double it.
  EXPECT_EQ(buf, original);
  EnableXAudioEffect(4, true);
  EnableXAudioEffect(8, true);
}

TEST(XAudioEffectChain, EqualiserLevels) {
  // Above level 0 the gain follows 2^((level - 50) / 20): 100 gives 2^2.5 = 5.657 and 1 gives
  // 2^-2.45 = 0.183. Level 0 is a special case with unity gain, where the formula would give
  // 0.177, and 200 counts as 100.
  EXPECT_FLOAT_EQ(XAudioEffectChain::EqLevelGain(50), 1.0f);
  EXPECT_FLOAT_EQ(XAudioEffectChain::EqLevelGain(0), 1.0f);
  EXPECT_NEAR(XAudioEffectChain::EqLevelGain(100), 5.657f, 1e-3);
  EXPECT_NEAR(XAudioEffectChain::EqLevelGain(1), 0.1830f, 1e-3);
  EXPECT_FLOAT_EQ(XAudioEffectChain::EqLevelGain(200), XAudioEffectChain::EqLevelGain(100));
}
