// libQuendaVEAEQ.so loaded by class id through the effects manifest and driven
// with the transform protocol, as the player's host drives it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/audio/audio_effect_state.h"
#include "platform/media/mft/host.h"
#include "tests/plugins/brightness_config.h"

using vp::ComPtr;
namespace mft = vp::media::mft;

namespace {

// The callback gets nothing but the message, so the running test's function is reached through
// this global. SetUp points it at the fixture's member and TearDown clears it.
std::function<void(AudioBlockMessage&)>* g_app = nullptr;
std::int32_t TestCallback(AudioBlockMessage* m) {
  if (g_app && *g_app) (*g_app)(*m);
  return 0;
}

// Derives the dependent fields from the first three. Two channels of 32 bits give 2 * 32 / 8 = 8
// bytes a frame, and at 48000 Hz 384000 bytes a second.
ComPtr<IMFMediaType> AudioType(GUID subtype, UINT32 channels, UINT32 rate, UINT32 bits) {
  ComPtr<IMFMediaType> t = mft::CreateMediaType();
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  t->SetGUID(MF_MT_SUBTYPE, subtype);
  t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
  t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
  t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
  t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * bits / 8);
  t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, channels * bits / 8 * rate);
  return t;
}

using vp::plugins::testing::BrightnessConfig;

// Holds one activated effect through two interfaces: t carries the audio and ext takes the
// configuration. A test that wants callbacks calls Attach first, then Negotiate, then feeds
// samples. The effect is given the address of hook, so hook has to stay in place while audio runs.
class AeqTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    mft::SetEffectsManifestPath(std::string(VP_BINARY_DIR) + "/effects.json");
    // The manifest path has to be set before this call, since the class id is looked up there.
    ASSERT_EQ(mft::ActivateEffect("QuendaVEAEQ.AeqEffect", t.GetAddressOf()), S_OK);
    ASSERT_EQ(t.As(&ext), S_OK);
    hook.callback = &TestCallback;
    // The default application only stores a copy of each message and changes nothing, so audio
    // comes out as it went in.
    app = [this](AudioBlockMessage& m) { calls.push_back(m); };
    g_app = &app;
  }
  void TearDown() override { g_app = nullptr; }

  // Passes the address of hook as decimal text in the configuration. An ASSERT that fails in a
  // helper leaves only the helper, not the test that called it.
  void Attach() {
    ASSERT_EQ(ext->SetProperties(BrightnessConfig(std::to_wstring(reinterpret_cast<std::uintptr_t>(&hook))).Get()), S_OK);
  }
  // Sets the same float type on both sides, input first, because the output is checked against the
  // input type.
  void Negotiate(UINT32 channels = 2, UINT32 rate = 48000) {
    auto type = AudioType(MFAudioFormat_Float, channels, rate, 32);
    ASSERT_EQ(t->SetInputType(0, type.Get(), 0), S_OK);
    ASSERT_EQ(t->SetOutputType(0, type.Get(), 0), S_OK);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
  }
  // The count is of floats over all channels, not frames: 960 floats are 480 stereo frames. Time
  // is in units of 100 ns.
  ComPtr<IMFSample> Sample(DWORD floats, LONGLONG time, float value = 0.25f) {
    ComPtr<IMFMediaBuffer> b = mft::CreateMemoryBuffer(floats * 4);
    BYTE* d = nullptr;
    DWORD max = 0, len = 0;
    b->Lock(&d, &max, &len);
    for (DWORD i = 0; i < floats; ++i) reinterpret_cast<float*>(d)[i] = value;
    b->Unlock();
    // The buffer's capacity does not say how much of it is filled, so the valid length is set
    // apart.
    b->SetCurrentLength(floats * 4);
    ComPtr<IMFSample> s = mft::CreateSample();
    s->AddBuffer(b.Get());
    s->SetSampleTime(time);
    return s;
  }
  // Offers no sample of its own, so the transform has to supply one. Attach takes over the
  // returned reference without adding another; when nothing is returned the caller's pointer ends
  // up empty.
  HRESULT Output(ComPtr<IMFSample>* sample, DWORD* bufferStatus = nullptr) {
    MFT_OUTPUT_DATA_BUFFER out{0, nullptr, 0, nullptr};
    DWORD status = 0;
    HRESULT hr = t->ProcessOutput(0, 1, &out, &status);
    sample->Attach(out.pSample);
    if (bufferStatus) *bufferStatus = out.dwStatus;
    return hr;
  }
  static float First(IMFSample* s) {
    ComPtr<IMFMediaBuffer> b;
    s->GetBufferByIndex(0, b.GetAddressOf());
    BYTE* d = nullptr;
    DWORD max = 0, len = 0;
    b->Lock(&d, &max, &len);
    float v = reinterpret_cast<float*>(d)[0];
    b->Unlock();
    return v;
  }

  ComPtr<IMFTransform> t;
  ComPtr<IMediaExtension> ext;
  AudioEffectHook hook{};
  std::vector<AudioBlockMessage> calls;
  std::function<void(AudioBlockMessage&)> app;
};

}  // namespace

TEST_F(AeqTransform, TypeTable) {
  struct Case {
    const char* name;
    ComPtr<IMFMediaType> type;
    HRESULT hr;
  } cases[] = {
      {"16-bit PCM", AudioType(MFAudioFormat_PCM, 2, 48000, 16), MF_E_INVALIDMEDIATYPE},
      {"16-bit float", AudioType(MFAudioFormat_Float, 2, 48000, 16), MF_E_INVALIDMEDIATYPE},
      {"5 channels", AudioType(MFAudioFormat_Float, 5, 48000, 32), MF_E_INVALIDMEDIATYPE},
      {"mono float", AudioType(MFAudioFormat_Float, 1, 44100, 32), S_OK},
      {"stereo float", AudioType(MFAudioFormat_Float, 2, 48000, 32), S_OK},
  };
  // The test-only flag asks for a verdict without storing the type, which the check after the loop
  // confirms.
  for (const Case& c : cases) {
    EXPECT_EQ(t->SetInputType(0, c.type.Get(), MFT_SET_TYPE_TEST_ONLY), c.hr) << c.name;
    EXPECT_EQ(t->SetOutputType(0, c.type.Get(), MFT_SET_TYPE_TEST_ONLY), c.hr) << c.name;
  }
  ComPtr<IMFMediaType> current;
  EXPECT_EQ(t->GetInputCurrentType(0, current.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);  // test only

  // The proposed full type is one the transform takes.
  ComPtr<IMFMediaType> proposed;
  ASSERT_EQ(t->GetInputAvailableType(0, 1, proposed.GetAddressOf()), S_OK);
  EXPECT_EQ(t->SetInputType(0, proposed.Get(), 0), S_OK);
  ComPtr<IMFMediaType> none;
  EXPECT_EQ(t->GetInputAvailableType(0, 2, none.GetAddressOf()), MF_E_NO_MORE_TYPES);
  // The output must then be the same type.
  EXPECT_EQ(t->SetOutputType(0, AudioType(MFAudioFormat_Float, 1, 48000, 32).Get(), 0), MF_E_INVALIDMEDIATYPE);
  ComPtr<IMFMediaType> offered;
  ASSERT_EQ(t->GetOutputAvailableType(0, 0, offered.GetAddressOf()), S_OK);
  EXPECT_EQ(t->SetOutputType(0, offered.Get(), 0), S_OK);
  EXPECT_EQ(t->SetInputType(1, offered.Get(), 0), MF_E_INVALIDSTREAMNUMBER);

  MFT_INPUT_STREAM_INFO in{};
  MFT_OUTPUT_STREAM_INFO out{};
  ASSERT_EQ(t->GetInputStreamInfo(0, &in), S_OK);
  ASSERT_EQ(t->GetOutputStreamInfo(0, &out), S_OK);
  EXPECT_EQ(in.dwFlags, 0x805u);
  // One stereo frame of 32-bit floats: 2 * 4 = 8 bytes.
  EXPECT_EQ(in.cbSize, 8u);
  EXPECT_EQ(out.dwFlags, 0x105u);
}

TEST_F(AeqTransform, NeedMoreInputBeforeInputAndWhenTheApplicationAsksForIt) {
  Attach();
  Negotiate();
  ComPtr<IMFSample> got;
  EXPECT_EQ(Output(&got), MF_E_TRANSFORM_NEED_MORE_INPUT);
  ComPtr<IMFSample> s = Sample(960, 2'000'000);
  ASSERT_EQ(t->ProcessInput(0, s.Get(), 0), S_OK);
  // A null sample is refused, and the block queued just before stays, as the later output shows.
  EXPECT_EQ(t->ProcessInput(0, nullptr, 0), E_POINTER);
  // Refuses only the output request. The arrival message was already delivered during
  // ProcessInput, to the default function.
  app = [this](AudioBlockMessage& m) {
    calls.push_back(m);
    if (m.kind == ProduceOutput) m.needMoreInput = 1;
  };
  EXPECT_EQ(Output(&got), MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(got.Get(), nullptr);
  app = [this](AudioBlockMessage& m) {
    calls.push_back(m);
    // The kind is checked because an arrival message has no output buffer to write to.
    if (m.kind == ProduceOutput) {
      for (std::uint32_t i = 0; i < m.frameCount * m.channelCount; ++i) m.output[i] *= 2;
    }
  };
  ASSERT_EQ(Output(&got), S_OK);
  EXPECT_EQ(got.Get(), s.Get());  // the same block, processed in place
  EXPECT_EQ(First(got.Get()), 0.5f);
  // One arrival, one refused output request and one granted. The second and third carry the same
  // address, so the refused block was offered again.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, std::uint64_t(InputArrived));
  EXPECT_EQ(calls[0].frameCount, 480u);
  EXPECT_EQ(calls[1].output, calls[2].output);
  EXPECT_EQ(calls[2].sampleTime, 2'000'000);
}

// The block holds 4800 frames, 100 ms or 1'000'000 units, so the tail starts at 30'000'000 +
// 1'000'000 = 31'000'000. One second of tail is 48000 * 8 = 384000 bytes.
TEST_F(AeqTransform, DrainAt48kStereoGivesOneSecondOfTailAfterTheLastBlock) {
  Attach();
  Negotiate();
  ASSERT_EQ(t->ProcessInput(0, Sample(2 * 4800, 30'000'000).Get(), 0), S_OK);  // 100 ms
  ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  ComPtr<IMFSample> got;
  ASSERT_EQ(Output(&got), S_OK);
  DWORD total = 0;
  LONGLONG firstTime = -1;
  // The bound ends the test even if the incomplete flag were never cleared; the total would then
  // show the error.
  for (int i = 0; i < 5; ++i) {
    DWORD bufferStatus = 0;
    ASSERT_EQ(Output(&got, &bufferStatus), S_OK);
    DWORD len = 0;
    got->GetTotalLength(&len);
    total += len;
    if (firstTime < 0) {
      ASSERT_EQ(got->GetSampleTime(&firstTime), S_OK);
    }
    if (!(bufferStatus & MFT_OUTPUT_DATA_BUFFER_INCOMPLETE)) break;
  }
  EXPECT_EQ(total, 384000u);
  EXPECT_EQ(firstTime, 31'000'000);
  EXPECT_EQ(Output(&got), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST_F(AeqTransform, FlushAndStartOfStreamRaiseTheResetFlag) {
  Attach();
  Negotiate();
  ASSERT_EQ(t->ProcessInput(0, Sample(16, 0).Get(), 0), S_OK);
  ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  // A block is still queued, so the start of a stream leaves the flag alone. After the flush has
  // emptied the queue, the same message raises it.
  EXPECT_EQ(hook.resetPending, 0);
  ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  EXPECT_EQ(hook.resetPending, 1);
  ComPtr<IMFSample> got;
  EXPECT_EQ(Output(&got), MF_E_TRANSFORM_NEED_MORE_INPUT);
  hook.resetPending = 0;
  ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  EXPECT_EQ(hook.resetPending, 1);
  EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), E_NOTIMPL);
}

TEST_F(AeqTransform, ABadBrightnessValueIsRefusedAndAudioPassesThrough) {
  // The real address is used so that most bad texts differ from a valid one only in form: a
  // trailing space, a sign, a prefix or an offset of 4 that breaks alignment.
  const std::uintptr_t good = reinterpret_cast<std::uintptr_t>(&hook);
  const std::wstring bad[] = {L"", L"0", L"abc", std::to_wstring(good) + L" ", L"-" + std::to_wstring(good),
                              std::to_wstring(good + 4), L"0x" + std::to_wstring(good)};
  for (const std::wstring& text : bad) {
    // Attaching anew each time means every bad text meets an effect that has a valid block. The
    // empty call list at the end shows that the refusal also dropped that block.
    Attach();
    EXPECT_EQ(ext->SetProperties(BrightnessConfig(text).Get()), E_INVALIDARG) << std::string(text.begin(), text.end());
  }
  ComPtr<IPropertySet> noKey = mft::CreatePropertySet();
  EXPECT_EQ(ext->SetProperties(noKey.Get()), E_INVALIDARG);
  Negotiate();
  ComPtr<IMFSample> s = Sample(16, 0);
  ASSERT_EQ(t->ProcessInput(0, s.Get(), 0), S_OK);
  ComPtr<IMFSample> got;
  ASSERT_EQ(Output(&got), S_OK);
  EXPECT_EQ(got.Get(), s.Get());
  EXPECT_EQ(First(got.Get()), 0.25f);
  EXPECT_TRUE(calls.empty());
}
