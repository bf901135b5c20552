// The audio transform's queue: announcement and fill-in calls into the
// application, repeated hand-out after "need more input", the drain tail and
// the reset handshake of a flush.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "plugins/audio_effect/delay_queue.h"

using vp::aeq::AudioFormat;
using vp::aeq::CheckAudioFormat;
using vp::aeq::DelayQueue;
using vp::aeq::OutputResult;
using vp::aeq::QueuedBlock;
using vp::aeq::TailBuffer;

namespace {

std::function<void(AudioBlockMessage&)>* g_app = nullptr;

// Runs on whichever thread calls into the queue, and does nothing when no function is set.
std::int32_t TestCallback(AudioBlockMessage* m) {
  if (g_app && *g_app) (*g_app)(*m);
  return 0;
}

// Builds a consistent format: stereo at 48000 Hz gives 8 bytes a frame and 384000 bytes a second.
// The product is 32-bit and can wrap, which the type table makes use of.
AudioFormat Float(std::uint32_t channels, std::uint32_t rate) {
  return {channels, rate, 32, channels * 4, channels * 4 * rate};
}

// Drives the queue directly, without the transform around it. The queue reports blocks it gives up
// through its release function, which notes their tokens in order. That list is declared before q
// so that it still exists while q is destroyed.
struct DelayQueueTest : ::testing::Test {
  std::vector<void*> released;
  DelayQueue q{[this](const QueuedBlock& b) { released.push_back(b.token); }};
  AudioEffectHook hook{};
  std::vector<AudioBlockMessage> calls;
  std::function<void(AudioBlockMessage&)> app;
  std::vector<std::vector<float>> buffers;
  std::vector<std::uint8_t> tail;

  void SetUp() override {
    app = [this](AudioBlockMessage& m) { calls.push_back(m); };
    g_app = &app;
    hook.callback = &TestCallback;
    q.SetHook(&hook);
  }
  void TearDown() override { g_app = nullptr; }

  // Allocation comes last because it fails until both types are set.
  void Negotiate(AudioFormat f) {
    ASSERT_EQ(q.SetStreamFormat(true, &f, false), S_OK);
    ASSERT_EQ(q.SetStreamFormat(false, &f, false), S_OK);
    ASSERT_EQ(q.AllocateStreamingResources(), S_OK);
  }
  // The token is the address of the inner vector and serves only for comparison. When buffers
  // grows, the inner vectors move and that address goes stale, while the float storage, and so the
  // data pointer, stays where it is.
  QueuedBlock Block(std::size_t floats, std::int64_t time, bool timeValid = true) {
    buffers.emplace_back(floats, 0.5f);
    auto& b = buffers.back();
    return {&b, reinterpret_cast<std::uint8_t*>(b.data()), std::uint32_t(floats * 4), time, timeValid ? 1u : 0u};
  }
  // Gives the queue the size it wants, or a fixed size when maxLength is not 0. The 0xAB fill
  // makes sure that any silence seen later was written by the queue. Each call reuses tail, so the
  // previous buffer's contents are gone.
  DelayQueue::TailBufferFn OwnTail(std::uint32_t maxLength = 0) {
    return [this, maxLength](std::uint32_t wanted, TailBuffer* out) {
      tail.assign(maxLength ? maxLength : wanted, 0xAB);
      *out = {tail.data(), std::uint32_t(tail.size())};
      return S_OK;
    };
  }
};

}  // namespace

TEST(AudioFormatCheck, TypeTable) {
  AudioFormat sixteen{2, 48000, 16, 4, 192000};
  AudioFormat five = Float(5, 48000);
  AudioFormat badAlign = Float(2, 48000);
  badAlign.blockAlign = 4;
  // The byte rate is made to agree with the wrong alignment, so that alignment alone is at fault.
  badAlign.avgBytesPerSecond = 4 * 48000;
  AudioFormat badRate = Float(2, 44100);
  badRate.avgBytesPerSecond = 1;
  // The rate is 536870912, and times 8 that is 2^32, which wraps to 0 in the byte rate field. A
  // check that multiplies in 32 bits would find the fields consistent and accept them.
  AudioFormat huge = Float(2, 0xFFFFFFFFu / 8 + 1);
  struct Case {
    const char* name;
    AudioFormat f;
    HRESULT hr;
  } cases[] = {
      {"16-bit", sixteen, MF_E_INVALIDMEDIATYPE},   {"5 channels", five, MF_E_INVALIDMEDIATYPE},
      {"mono float", Float(1, 44100), S_OK},        {"stereo float 48k", Float(2, 48000), S_OK},
      {"alignment", badAlign, MF_E_INVALIDMEDIATYPE}, {"byte rate", badRate, MF_E_INVALIDMEDIATYPE},
      {"rate overflows", huge, MF_E_INVALIDMEDIATYPE},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckAudioFormat(c.f), c.hr) << c.name;
}

TEST_F(DelayQueueTest, InputIsRefusedUntilBothTypesAreSet) {
  AudioFormat f = Float(2, 48000);
  QueuedBlock b = Block(16, 0);
  EXPECT_EQ(q.QueueInput(b), MF_E_NOTACCEPTING);
  ASSERT_EQ(q.SetStreamFormat(true, &f, false), S_OK);
  EXPECT_EQ(q.QueueInput(b), MF_E_NOTACCEPTING);
  EXPECT_EQ(q.AllocateStreamingResources(), MF_E_TRANSFORM_TYPE_NOT_SET);
  ASSERT_EQ(q.SetStreamFormat(false, &f, false), S_OK);
  EXPECT_EQ(q.AllocateStreamingResources(), S_OK);
  // The same block was refused twice before. The empty release list shows that a refused block
  // stays the caller's and an accepted one is held.
  EXPECT_EQ(q.QueueInput(b), S_OK);
  EXPECT_TRUE(released.empty());
}

TEST_F(DelayQueueTest, EachBlockIsAnnouncedThenFilledInPlace) {
  Negotiate(Float(2, 48000));
  OutputResult r;
  EXPECT_EQ(q.ProduceOutput(OwnTail(), &r), MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_TRUE(calls.empty());

  QueuedBlock b = Block(2 * 480 + 1, 5'000'000);  // a stray float past the last whole frame
  ASSERT_EQ(q.QueueInput(b), S_OK);
  ASSERT_EQ(calls.size(), 1u);
  // A reference into calls, which the next recorded message may invalidate, so its checks come
  // before ProduceOutput.
  const AudioBlockMessage& in = calls[0];
  EXPECT_EQ(in.kind, std::uint64_t(InputArrived));
  EXPECT_EQ(in.input, reinterpret_cast<float*>(b.data));
  EXPECT_EQ(in.output, nullptr);
  EXPECT_EQ(in.frameCount, 480u);
  EXPECT_EQ(in.channelCount, 2u);
  EXPECT_EQ(in.sampleRate, 48000u);
  EXPECT_EQ(in.blockAlign, 8u);
  EXPECT_EQ(in.sampleTime, 5'000'000);

  app = [this](AudioBlockMessage& m) {
    calls.push_back(m);
    for (std::uint32_t i = 0; i < m.frameCount * m.channelCount; ++i) m.output[i] *= 2;
    m.outputWritten = 1;
  };
  ASSERT_EQ(q.ProduceOutput(OwnTail(), &r), S_OK);
  ASSERT_EQ(calls.size(), 2u);
  const AudioBlockMessage& out = calls[1];
  EXPECT_EQ(out.kind, std::uint64_t(ProduceOutput));
  EXPECT_EQ(out.output, reinterpret_cast<float*>(b.data));
  EXPECT_EQ(out.input, out.output);
  EXPECT_EQ(out.frameCount, 480u);
  EXPECT_EQ(out.sampleTime, 5'000'000);
  EXPECT_EQ(hook.currentSampleTime, 5'000'000);
  EXPECT_FALSE(r.tail);
  EXPECT_EQ(r.block.token, b.token);
  EXPECT_EQ(buffers[0][0], 1.0f);
  EXPECT_EQ(buffers[0][960], 0.5f);  // outside the whole frames: untouched
  EXPECT_EQ(q.ProduceOutput(OwnTail(), &r), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST_F(DelayQueueTest, NeedMoreInputKeepsTheSameBlockForTheNextRequest) {
  Negotiate(Float(1, 44100));
  // 64 mono frames at 44100 Hz last about 1.4512 ms, so the second block starts at 14512.
  QueuedBlock first = Block(64, 0), second = Block(64, 14512);
  ASSERT_EQ(q.QueueInput(first), S_OK);
  app = [this](AudioBlockMessage& m) {
    calls.push_back(m);
    if (m.kind == ProduceOutput) m.needMoreInput = 1;
  };
  OutputResult r;
  EXPECT_EQ(q.ProduceOutput(OwnTail(), &r), MF_E_TRANSFORM_NEED_MORE_INPUT);
  ASSERT_EQ(q.QueueInput(second), S_OK);  // the host can still give more input
  app = [this](AudioBlockMessage& m) { calls.push_back(m); };
  ASSERT_EQ(q.ProduceOutput(OwnTail(), &r), S_OK);
  EXPECT_EQ(r.block.token, first.token);
  ASSERT_EQ(q.ProduceOutput(OwnTail(), &r), S_OK);
  EXPECT_EQ(r.block.token, second.token);
  // In order: first arrives, first is refused, second arrives, first is granted, second is
  // granted. Hence indexes 1 and 3 are compared.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].output, calls[3].output);  // the same block handed again
  EXPECT_TRUE(released.empty());                // handed-out blocks are the caller's
}

TEST_F(DelayQueueTest, DrainAt48kStereoLetsOutOneSecondOfTailAfterTheLastBlock) {
  Negotiate(Float(2, 48000));
  EXPECT_EQ(q.DelayBytes(), 384000u);
  QueuedBlock b = Block(2 * 4800, 10'000'000);  // 100 ms
  ASSERT_EQ(q.QueueInput(b), S_OK);
  q.Drain();
  // Once a drain has begun, new input is turned away until the tail is out.
  EXPECT_EQ(q.QueueInput(Block(8, 0)), MF_E_NOTACCEPTING);
  OutputResult r;
  ASSERT_EQ(q.ProduceOutput(OwnTail(), &r), S_OK);  // queued blocks come first
  EXPECT_FALSE(r.tail);

  std::vector<std::uint32_t> seenSilence;
  app = [&](AudioBlockMessage& m) {
    calls.push_back(m);
    std::uint32_t n = 0;
    // Counts the zero samples before anything is written; two channels are assumed, as negotiated
    // above.
    for (std::uint32_t i = 0; i < m.frameCount * 2; ++i) n += m.output[i] == 0.0f;
    seenSilence.push_back(n);
  };
  std::uint32_t total = 0;
  std::int64_t expectTime = 10'000'000 + 1'000'000;  // the end of the last block
  int chunks = 0;
  for (;;) {
    // Keeps a drain that never finishes from looping forever.
    ASSERT_LT(chunks, 10);
    ASSERT_EQ(q.ProduceOutput(OwnTail(150000), &r), S_OK);
    ASSERT_TRUE(r.tail);
    ++chunks;
    EXPECT_EQ(r.tailBytes % 8, 0u);
    EXPECT_TRUE(r.timeValid);
    EXPECT_EQ(r.time, expectTime);
    // The duration follows from the byte count: 192000 bytes at 384000 a second are 5'000'000
    // units. Each chunk must start where the previous one ended.
    EXPECT_EQ(r.duration, std::int64_t(r.tailBytes) * 10'000'000 / 384000);
    expectTime += r.duration;
    total += r.tailBytes;
    EXPECT_EQ(seenSilence.back(), r.tailBytes / 4);  // the application wrote into silence
    if (!r.incomplete) break;
  }
  EXPECT_EQ(total, 384000u);
  EXPECT_EQ(chunks, 3);  // 144,000 + 144,000 + 96,000 at 150,000 bytes a buffer (rounded to frames)
  EXPECT_FALSE(q.Draining());
  EXPECT_EQ(q.ProduceOutput(OwnTail(), &r), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST_F(DelayQueueTest, DrainWithAnOwnBufferGivesTheWholeTailAtOnce) {
  Negotiate(Float(2, 48000));
  q.Drain();
  OutputResult r;
  ASSERT_EQ(q.ProduceOutput(OwnTail(), &r), S_OK);
  EXPECT_TRUE(r.tail);
  EXPECT_EQ(r.tailBytes, 384000u);
  EXPECT_FALSE(r.incomplete);
  EXPECT_FALSE(r.timeValid);  // no block with a time came before
}

TEST_F(DelayQueueTest, FlushAndStartOfStreamRaiseTheResetFlag) {
  Negotiate(Float(2, 48000));
  QueuedBlock a = Block(16, 0), b = Block(16, 1);
  ASSERT_EQ(q.QueueInput(a), S_OK);
  q.StartOfStream();  // something is queued: no reset
  EXPECT_EQ(hook.resetPending, 0);
  ASSERT_EQ(q.QueueInput(b), S_OK);
  q.Drain();
  // With false, the queued blocks and the pending drain are dropped but the tail resources stay.
  // With true, as in the last call, the resources go too and DelayBytes falls to 0.
  q.Flush(false);
  EXPECT_EQ(hook.resetPending, 1);
  EXPECT_EQ(released, (std::vector<void*>{a.token, b.token}));
  EXPECT_FALSE(q.Draining());
  EXPECT_EQ(q.DelayBytes(), 384000u);  // the tail resources stay
  hook.resetPending = 0;
  q.StartOfStream();
  EXPECT_EQ(hook.resetPending, 1);
  q.Flush(true);
  EXPECT_EQ(q.DelayBytes(), 0u);
}

// If the queue held its lock while calling the application, the flushing thread would block and
// the join would never return.
TEST_F(DelayQueueTest, AFlushFromAnotherThreadDuringTheCallbackNeitherWaitsNorFreesTheBlockInUse) {
  Negotiate(Float(2, 48000));
  QueuedBlock a = Block(16, 0), b = Block(16, 1);
  ASSERT_EQ(q.QueueInput(a), S_OK);
  ASSERT_EQ(q.QueueInput(b), S_OK);
  // A start value that cannot be a real count here, so 0 afterwards proves that the callback ran.
  std::size_t releasedDuringCall = 99;
  // Set only after both inputs are queued, because this function writes to output, which is null
  // in an arrival message.
  app = [&](AudioBlockMessage& m) {
    // The application waits for a thread that flushes the transform first.
    std::thread other([&] { q.Flush(false); });
    other.join();
    releasedDuringCall = released.size();
    m.output[0] = 7.0f;  // the block is still there to write into
  };
  OutputResult r;
  // The block was flushed while the application was working on it, so it is released after the
  // callback and not handed out.
  EXPECT_EQ(q.ProduceOutput(OwnTail(), &r), MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(releasedDuringCall, 0u);
  EXPECT_EQ(released, (std::vector<void*>{a.token, b.token}));
  EXPECT_EQ(hook.resetPending, 1);
  EXPECT_EQ(q.ProduceOutput(OwnTail(), &r), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST_F(DelayQueueTest, WithoutTheApplicationsBlockDataPassesThroughWithoutTail) {
  q.SetHook(nullptr);
  Negotiate(Float(2, 48000));
  QueuedBlock b = Block(16, 0);
  ASSERT_EQ(q.QueueInput(b), S_OK);
  OutputResult r;
  ASSERT_EQ(q.ProduceOutput(OwnTail(), &r), S_OK);
  EXPECT_EQ(r.block.token, b.token);
  EXPECT_EQ(buffers[0][0], 0.5f);
  q.Drain();
  // With no application to fill a tail there is nothing to let out, so the drain is over at once.
  EXPECT_FALSE(q.Draining());
  EXPECT_TRUE(calls.empty());
}

TEST_F(DelayQueueTest, TypesCannotChangeWhileDraining) {
  Negotiate(Float(2, 48000));
  // No block is queued; the pending tail alone is enough to keep the type fixed.
  q.Drain();
  AudioFormat f = Float(1, 48000);
  EXPECT_EQ(q.SetStreamFormat(true, &f, false), MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING);
}
