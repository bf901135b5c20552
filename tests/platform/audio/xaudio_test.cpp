/*
 * Plays sample buffers through an audio engine and checks the mixed result. Most tests use the
 * fixture, whose engine writes to a recording output: Render pulls a chosen number of frames on
 * the test's own thread, and the samples pile up in out_ for inspection. A mastering voice must
 * exist before source voices are made, so the fixture creates it first. A test then creates a
 * source voice, submits a buffer, starts the voice, renders, and looks at samples, callback counts
 * and voice state. The last test swaps in an output with its own thread, to see when the engine
 * lets that thread sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/audio/fx/effects.h"
#include "platform/audio/xaudio.h"

namespace vp::audio {
namespace {

// Keeps every rendered frame in memory; driven offline by the test.
class RecordingOutput final : public IAudioOutput {
 public:
  // The sink is borrowed, so the vector has to outlive this output and the engine that owns it.
  explicit RecordingOutput(std::vector<float>* sink) : sink_(sink) {}
  HRESULT Open(const AudioFormat& f, PullCallback pull) override {
    format_ = f;
    pull_ = std::move(pull);
    return S_OK;
  }
  HRESULT Start() override { return S_OK; }
  void Stop() override {}
  void Close() override { pull_ = nullptr; }
  AudioFormat Format() const override { return format_; }
  std::uint64_t FramesPlayed() const override { return played_; }
  // Calls the pull on the caller's thread, so the new samples are in the sink when this returns.
  // Samples are interleaved: 480 stereo frames append 960 floats. Before Open and after Close
  // there is no pull, and the call fails instead of invoking an empty callback.
  HRESULT RenderOffline(std::size_t frames) override {
    if (!pull_) return E_NOT_VALID_STATE;
    std::vector<float> block(frames * format_.channels);
    pull_(block.data(), frames);
    sink_->insert(sink_->end(), block.begin(), block.end());
    played_ += frames;
    return S_OK;
  }

 private:
  std::vector<float>* sink_;
  AudioFormat format_;
  PullCallback pull_;
  std::uint64_t played_ = 0;
};

// The counts are plain integers without a lock, which fits an output that the test itself drives.
struct Counter : IVoiceCallback {
  int bufferEnds = 0, streamEnds = 0, loopEnds = 0, passes = 0;
  std::vector<void*> contexts;
  void OnBufferEnd(void* c) override {
    ++bufferEnds;
    // Kept so that a test can compare the pointer handed back with the context of the buffer it
    // submitted.
    contexts.push_back(c);
  }
  void OnStreamEnd() override { ++streamEnds; }
  void OnLoopEnd(void*) override { ++loopEnds; }
  void OnVoiceProcessingPassStart(std::uint32_t) override { ++passes; }
};

WaveFormat Pcm16(std::uint16_t channels, std::uint32_t rate) {
  WaveFormat f;
  f.formatTag = WAVE_FORMAT_PCM;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = 16;
  // Bytes in one frame, at two bytes a sample. It has to be set before the byte rate, which is
  // computed from it: mono at 48000 gives 2 and 96000.
  f.blockAlign = static_cast<std::uint16_t>(channels * 2);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// The count is in samples, not frames, so stereo data needs two per frame. Bytes are stored low
// first: 16384 is 0x4000 and becomes 00 40. The mixer's floats are the value over 32768, here 0.5.
std::vector<std::uint8_t> Constant16(std::size_t samples, std::int16_t v) {
  std::vector<std::uint8_t> b(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    b[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    b[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  return b;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AudioEngine::Create(std::make_unique<RecordingOutput>(&out_), &engine_, true), S_OK);
    ASSERT_EQ(engine_->CreateMasteringVoice(&master_), S_OK);
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked as failed but carries
  // on.
  void Render(std::size_t frames) { ASSERT_EQ(engine_->Output()->RenderOffline(frames), S_OK); }
  // Frames of the recording with a non-zero sample on any channel.
  std::size_t Audible() const {
    // Steps two floats at a time, so it relies on a stereo recording. The bound i + 1 also makes
    // an empty recording count as 0. Silent source frames cannot be told from no sound, which is
    // why the tests play non-zero constants.
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < out_.size(); i += 2)
      if (out_[i] != 0.0f || out_[i + 1] != 0.0f) ++n;
    return n;
  }
  SourceVoice* Voice(const WaveFormat& f, float maxRatio = 5.0f, IVoiceCallback* cb = nullptr,
                     const VoiceSends* sends = nullptr, const EffectChain* chain = nullptr) {
    SourceVoice* v = nullptr;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A refused creation is reported here, ahead of any trouble with the returned pointer.
    EXPECT_EQ(engine_->CreateSourceVoice(&v, &f, 0, maxRatio, cb, sends, chain), S_OK);
    return v;
  }
  // The buffer points into data without copying it, so the vector has to stay alive and unchanged
  // while the voice may still read it.
  static AudioBuffer Buffer(const std::vector<std::uint8_t>& data, void* ctx = nullptr) {
    AudioBuffer b;
    b.flags = AUDIO_END_OF_STREAM;
    b.audioBytes = static_cast<std::uint32_t>(data.size());
    b.audioData = data.data();
    b.context = ctx;
    return b;
  }

  // Declared before engine_ so that it is destroyed after it; the engine's output holds a pointer
  // to this vector.
  std::vector<float> out_;
  std::unique_ptr<AudioEngine> engine_;
  MasteringVoice* master_ = nullptr;
};

TEST_F(EngineTest, MonoBufferPlaysOnBothChannelsOnceWithCallbacks) {
  Counter cb;
  auto data = Constant16(4800, 16384);
  int tag = 0;
  SourceVoice* v = Voice(Pcm16(1, 48000), 5.0f, &cb);
  AudioBuffer b = Buffer(data, &tag);
  ASSERT_EQ(v->SubmitSourceBuffer(&b), S_OK);
  VoiceState st;
  v->GetState(&st);
  EXPECT_EQ(st.buffersQueued, 1u);
  ASSERT_EQ(v->Start(), S_OK);
  // Renders 1200 frames more than the buffer holds. An audible count of exactly 4800 therefore
  // shows that the sound neither repeats nor gets cut short.
  Render(6000);
  EXPECT_EQ(Audible(), 4800u);
  EXPECT_FLOAT_EQ(out_[0], 0.5f);
  EXPECT_FLOAT_EQ(out_[1], 0.5f);
  EXPECT_EQ(cb.bufferEnds, 1);
  EXPECT_EQ(cb.streamEnds, 1);
  ASSERT_EQ(cb.contexts.size(), 1u);
  // The context comes back as the same pointer that was put in the buffer.
  EXPECT_EQ(cb.contexts[0], &tag);
  v->GetState(&st);
  EXPECT_EQ(st.buffersQueued, 0u);
  EXPECT_EQ(st.samplesPlayed, 4800u);
}

TEST_F(EngineTest, FrequencyRatioAndSourceRateSetTheOutputLength) {
  // The expected length is the source frames times 48000 / rate, divided by the ratio. At 48000
  // and 1.5, 4800 / 1.5 is 3200; at 24000 and 2.0, the 2400 source frames stretch to 4800 and then
  // shrink to 2400.
  struct Case {
    std::uint32_t rate;
    float ratio;
    std::size_t expected;
  } cases[] = {
      {48000, 1.0f, 4800}, {48000, 1.5f, 3200}, {48000, 0.5f, 9600}, {48000, 5.0f, 960},
      {48000, 8.0f, 960},  // clamped to the voice's maximum of 5
      {24000, 1.0f, 4800}, {24000, 2.0f, 2400}, {44100, 1.0f, 4800},  // 0.1 s of source
  };
  for (const Case& c : cases) {
    // The recording only grows, so the previous case has to be cleared before Audible counts this
    // one.
    out_.clear();
    auto data = Constant16(c.rate / 10, 8000);
    SourceVoice* v = Voice(Pcm16(1, c.rate));
    AudioBuffer b = Buffer(data);
    ASSERT_EQ(v->SubmitSourceBuffer(&b), S_OK);
    ASSERT_EQ(v->SetFrequencyRatio(c.ratio), S_OK);
    v->Start();
    // Longer than the longest case, 9600 frames, so that each sound plays out.
    Render(12000);
    // Two frames of slack cover rounding at the ends of the resampled sound.
    EXPECT_NEAR(static_cast<double>(Audible()), static_cast<double>(c.expected), 2.0)
        << "rate " << c.rate << " ratio " << c.ratio;
    // Done before data leaves scope at the end of the pass, since the voice was given a pointer
    // into it.
    v->DestroyVoice();
  }
}

TEST_F(EngineTest, VolumesMultiplyPerChannelAndAtTheMaster) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 480; ++i) {
    // Two equal samples make one stereo frame, so the loop builds 480 frames.
    auto s = Constant16(2, 16384);
    data.insert(data.end(), s.begin(), s.end());
  }
  SourceVoice* v = Voice(Pcm16(2, 48000));
  AudioBuffer b = Buffer(data);
  v->SubmitSourceBuffer(&b);
  const float cv[2] = {1.0f, 0.25f};
  // The number of volumes has to match the voice's channels, which are two here; a count of one is
  // refused.
  EXPECT_EQ(v->SetChannelVolumes(1, cv), E_INVALIDARG);
  ASSERT_EQ(v->SetChannelVolumes(2, cv), S_OK);
  v->SetVolume(0.5f);
  master_->SetVolume(2.0f);
  v->Start();
  Render(480);
  EXPECT_FLOAT_EQ(out_[0], 0.5f);    // 0.5 x 1 x 0.5 x 2
  EXPECT_FLOAT_EQ(out_[1], 0.125f);  // 0.5 x 0.25 x 0.5 x 2
}

TEST_F(EngineTest, StopKeepsThePositionAndFlushDropsQueuedBuffers) {
  Counter cb;
  auto data = Constant16(960, 8000);
  SourceVoice* v = Voice(Pcm16(1, 48000), 2.0f, &cb);
  AudioBuffer b = Buffer(data);
  v->SubmitSourceBuffer(&b);
  v->Start();
  // Half of the 960 frames play before the stop. The next 480 rendered frames are silent, and the
  // restart plays the remaining 480, which brings the audible total to 960.
  Render(480);
  v->Stop();
  Render(480);
  EXPECT_EQ(Audible(), 480u);
  v->Start();
  Render(960);
  EXPECT_EQ(Audible(), 960u);

  // Started: the buffer playing stays, the rest go with OnBufferEnd each.
  for (int i = 0; i < 3; ++i) v->SubmitSourceBuffer(&b);
  // The first buffer has already reported its end, so counting starts afresh. Of the three queued
  // buffers the flush drops two; the flush after Stop drops the last and brings the count to
  // three.
  cb.bufferEnds = 0;
  v->FlushSourceBuffers();
  VoiceState st;
  v->GetState(&st);
  EXPECT_EQ(st.buffersQueued, 1u);
  EXPECT_EQ(cb.bufferEnds, 2);
  // Stopped: all go.
  v->Stop();
  v->FlushSourceBuffers();
  v->GetState(&st);
  EXPECT_EQ(st.buffersQueued, 0u);
  EXPECT_EQ(cb.bufferEnds, 3);
}

TEST_F(EngineTest, LoopRepeatsTheRegion) {
  Counter cb;
  auto data = Constant16(480, 8000);
  SourceVoice* v = Voice(Pcm16(1, 48000), 2.0f, &cb);
  AudioBuffer b = Buffer(data);
  // The count is of repeats after the first pass: 480 x 3 gives 1440 audible frames. Each repeat
  // is announced by OnLoopEnd, while the buffer itself ends once. With no loop region set, the
  // whole buffer repeats.
  b.loopCount = 2;
  ASSERT_EQ(v->SubmitSourceBuffer(&b), S_OK);
  v->Start();
  Render(2400);
  EXPECT_EQ(Audible(), 1440u);
  EXPECT_EQ(cb.loopEnds, 2);
  EXPECT_EQ(cb.bufferEnds, 1);
}

// Doubles the signal and counts what it saw; stands for an effect of the chain.
struct Doubler : fx::Effect {
  std::size_t frames = 0;
  int channels = 0;
  // Process depends on the channel count stored here. Without a Reset it would stay 0, and frames
  // would be counted but left unscaled.
  void Reset(int, int ch) override { channels = ch; }
  void Process(float* d, std::size_t n) override {
    frames += n;
    for (std::size_t i = 0; i < n * static_cast<std::size_t>(channels); ++i) d[i] *= 2.0f;
  }
  // Accepts four bytes and nothing else, which lets the test see a refusal come back through the
  // voice as E_INVALIDARG.
  bool SetParameters(const void*, std::size_t size) override { return size == 4; }
};

TEST_F(EngineTest, EffectChainRunsOnTheVoiceAndAVoiceWithoutSendsIsSilent) {
  auto fxObj = std::make_shared<Doubler>();
  EffectChain chain{{{fxObj, true, 2}}};
  auto data = Constant16(960 * 2, 8000);
  Counter cb;
  SourceVoice* v = Voice(Pcm16(2, 48000), 2.0f, &cb, nullptr, &chain);
  AudioBuffer b = Buffer(data);
  v->SubmitSourceBuffer(&b);
  v->Start();
  Render(480);
  EXPECT_FLOAT_EQ(out_[0], 2.0f * 8000 / 32768);
  EXPECT_EQ(fxObj->channels, 2);
  // A disabled effect is bypassed, not just ignored: the next render is at the plain level and the
  // effect's frame count stays at 480.
  ASSERT_EQ(v->DisableEffect(0), S_OK);
  Render(480);
  // The first sample of the second render, since 480 stereo frames take up indexes 0 to 959.
  EXPECT_FLOAT_EQ(out_[960], 8000.0f / 32768);
  EXPECT_EQ(fxObj->frames, 480u);
  int p = 0;
  EXPECT_EQ(v->SetEffectParameters(0, &p, 4), S_OK);
  EXPECT_EQ(v->SetEffectParameters(0, &p, 8), E_INVALIDARG);
  // The chain holds one effect, so index 1 is out of range.
  EXPECT_EQ(v->EnableEffect(1), E_INVALIDARG);
  v->DestroyVoice();

  // No sends: the effect still sees every quantum and buffers end, but nothing is heard.
  out_.clear();
  auto capture = std::make_shared<Doubler>();
  EffectChain chain2{{{capture, true, 2}}};
  // An empty list is not the same as a null pointer. The voice above passed null and was heard;
  // this one passes a list with no entries and reaches no output.
  VoiceSends none;
  Counter cb2;
  SourceVoice* quiet = Voice(Pcm16(2, 48000), 2.0f, &cb2, &none, &chain2);
  quiet->SubmitSourceBuffer(&b);
  quiet->Start();
  // The buffer has 960 frames, so the last 480 come after its end. The effect's count of 1440
  // shows that it keeps running over that silence.
  Render(1440);
  EXPECT_EQ(Audible(), 0u);
  EXPECT_EQ(capture->frames, 1440u);
  EXPECT_EQ(cb2.bufferEnds, 1);
}

TEST_F(EngineTest, BadArgumentsAreRefused) {
  SourceVoice* v = nullptr;
  WaveFormat odd = Pcm16(2, 48000);
  odd.bitsPerSample = 12;
  EXPECT_EQ(engine_->CreateSourceVoice(&v, &odd), E_INVALIDARG);
  WaveFormat adpcm = Pcm16(2, 48000);
  adpcm.formatTag = 2;
  EXPECT_EQ(engine_->CreateSourceVoice(&v, &adpcm), E_INVALIDARG);
  WaveFormat ok = Pcm16(1, 48000);
  // The maximum ratio is checked when the voice is created, before any ratio is set.
  EXPECT_EQ(engine_->CreateSourceVoice(&v, &ok, 0, 2000.0f), E_INVALIDARG);
  MasteringVoice* second = nullptr;
  // The fixture has already made the one mastering voice that an engine accepts.
  EXPECT_EQ(engine_->CreateMasteringVoice(&second), E_NOT_VALID_STATE);
  ASSERT_EQ(engine_->CreateSourceVoice(&v, &ok), S_OK);
  AudioBuffer empty;
  EXPECT_EQ(v->SubmitSourceBuffer(&empty), E_INVALIDARG);
  // 100 bytes of 16-bit mono are 50 frames, the unit in which playBegin counts.
  std::vector<std::uint8_t> data(100);
  AudioBuffer b = Buffer(data);
  b.playBegin = 60;  // past the 50 frames
  EXPECT_EQ(v->SubmitSourceBuffer(&b), E_INVALIDARG);
  // An engine without a mastering voice, which therefore refuses source voices.
  std::unique_ptr<AudioEngine> bare;
  ASSERT_EQ(AudioEngine::Create(std::make_unique<RecordingOutput>(&out_), &bare, true), S_OK);
  EXPECT_EQ(bare->CreateSourceVoice(&v, &ok), E_NOT_VALID_STATE);
}

TEST_F(EngineTest, StoppedEngineMixesSilenceAndKeepsVoices) {
  auto data = Constant16(960, 8000);
  SourceVoice* v = Voice(Pcm16(1, 48000));
  AudioBuffer b = Buffer(data);
  v->SubmitSourceBuffer(&b);
  v->Start();
  // The voice stays started while the engine is stopped, but its position must not move: all 960
  // frames are still heard after StartEngine.
  engine_->StopEngine();
  Render(960);
  EXPECT_EQ(Audible(), 0u);
  ASSERT_EQ(engine_->StartEngine(), S_OK);
  Render(960);
  EXPECT_EQ(Audible(), 960u);
}

// A sound card stand-in: its own thread pulls 10 ms blocks at the real pace and
// counts the pulls and the blocks that carried sound.
class DeviceOutput final : public IAudioOutput {
 public:
  // Kept outside the output because the engine owns that object. The members are atomic as the
  // device thread writes them while the test reads. inPull stays true for as long as a pull is
  // blocked.
  struct Counts {
    std::atomic<int> pulls{0};
    std::atomic<int> loudBlocks{0};
    std::atomic<bool> inPull{false};
  };
  DeviceOutput(Counts* counts, bool mayWait) : counts_(counts), mayWait_(mayWait) {}
  // The thread must be joined before its std::thread member is destroyed, or the program would
  // terminate.
  ~DeviceOutput() override { Close(); }
  HRESULT Open(const AudioFormat& f, PullCallback pull) override {
    format_ = f;
    pull_ = std::move(pull);
    return S_OK;
  }
  bool PullMayWait() const override { return mayWait_; }
  HRESULT Start() override {
    // A second Start does nothing; assigning over a thread that is still joinable would terminate
    // the program.
    if (running_.exchange(true)) return S_OK;
    thread_ = std::thread([this] {
      std::vector<float> block(480 * static_cast<std::size_t>(format_.channels));
      while (running_) {
        counts_->inPull = true;
        pull_(block.data(), 480);
        counts_->inPull = false;
        ++counts_->pulls;
        // The break counts a block once, however many of its samples carry sound.
        for (float x : block)
          if (x != 0.0f) {
            ++counts_->loudBlocks;
            break;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    return S_OK;
  }
  // The flag is looked at between pulls, so the join returns only after a pull in progress has
  // come back. An engine that lets a pull wait has to release it first.
  void Stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void Close() override { Stop(); }
  AudioFormat Format() const override { return format_; }
  std::uint64_t FramesPlayed() const override { return 0; }

 private:
  Counts* counts_;
  bool mayWait_;
  AudioFormat format_;
  PullCallback pull_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, for a condition that came true during the final sleep.
  return pred();
}

// On a device whose pull may wait, the mixing thread sleeps while no voice has
// anything to play (the player's own sounds between two clicks), wakes for a
// started voice, plays it whole and sleeps again; stopping and closing return.
// A device whose pull may not wait keeps being given silence.
TEST(EngineOnADevice, SleepsWhileNothingPlaysAndWakesForAVoice) {
  for (bool mayWait : {true, false}) {
    SCOPED_TRACE(mayWait ? "pull may wait" : "pull may not wait");
    // Declared before the engine so that it outlives the device thread, which writes to it until
    // the engine is gone.
    DeviceOutput::Counts counts;
    std::unique_ptr<AudioEngine> engine;
    ASSERT_EQ(AudioEngine::Create(std::make_unique<DeviceOutput>(&counts, mayWait), &engine), S_OK);
    MasteringVoice* master = nullptr;
    ASSERT_EQ(engine->CreateMasteringVoice(&master, 2, 48000), S_OK);
    SourceVoice* v = nullptr;
    const WaveFormat f = Pcm16(1, 48000);
    ASSERT_EQ(engine->CreateSourceVoice(&v, &f), S_OK);
    // Waits until the device thread is at work. A pull that may wait might not complete even once,
    // so being inside one counts too.
    ASSERT_TRUE(WaitFor([&] { return counts.pulls.load() >= 1 || counts.inPull.load(); }));
    // Lets the thread settle for 50 ms, then counts the pulls of the next 300 ms. At one per 10 ms
    // there would be nearly 30, so the floor of 10 leaves room for a slow machine.
    auto idlePulls = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int before = counts.pulls;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return counts.pulls - before;
    };
    if (mayWait) {
      EXPECT_LE(idlePulls(), 1) << "the mixing thread takes silence while nothing plays";
      EXPECT_TRUE(counts.inPull) << "the idle pull does not sleep";
    } else {
      EXPECT_GE(idlePulls(), 10);
    }
    // 100 ms of sound: ten blocks.
    auto data = Constant16(4800, 8000);
    AudioBuffer b;
    b.flags = AUDIO_END_OF_STREAM;
    b.audioBytes = static_cast<std::uint32_t>(data.size());
    b.audioData = data.data();
    ASSERT_EQ(v->SubmitSourceBuffer(&b), S_OK);
    ASSERT_EQ(v->Start(), S_OK);
    // 4800 frames in blocks of 480 make ten blocks with sound; the exact count is checked once the
    // voice has played out.
    ASSERT_TRUE(WaitFor([&] { return counts.loudBlocks.load() >= 10; })) << "the started voice was not heard";
    // Played out, the voice stays started with nothing queued: the thread sleeps again.
    ASSERT_TRUE(WaitFor([&] {
      VoiceState st;
      v->GetState(&st);
      return st.buffersQueued == 0;
    }));
    if (mayWait) {
      EXPECT_LE(idlePulls(), 1);
    }
    EXPECT_EQ(counts.loudBlocks.load(), 10);
    // Stopping while asleep returns, starting again sleeps again, and so does the end.
    engine->StopEngine();
    ASSERT_EQ(engine->StartEngine(), S_OK);
    // Voices go in order of use: the source voice first, then the mastering voice it plays into,
    // and the engine last.
    v->DestroyVoice();
    master->DestroyVoice();
    engine.reset();
  }
}

}  // namespace
}  // namespace vp::audio
