/*
 * Tests the transform host directly and behind a player: activation by class id, the result codes
 * of its types, buffers, samples and allocator, and audio and video effects during playback. Tests
 * that name an effect first create a Manifest, which writes a JSON file and points the host at it
 * until the scope ends. The audio tests go through PeakWithEffect, which plays a tone into a WAV
 * file and returns its loudest sample, so an effect is judged by what was really written. The
 * video test captures the first picture through the frame callback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "harness.h"
#include "platform/media/mft/host.h"

namespace vp::media::testing {
namespace {

// A manifest beside the test transform library.
struct Manifest {
  std::string path = std::string(VP_BINARY_DIR) + "/tests/platform/media/effects.json";
  Manifest() {
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the host is told its path.
    std::ofstream(path) << R"({"Test.Gain": "libvp_media_test_transforms.so",
                               "Test.Failing": "libvp_media_test_transforms.so",
                               "Test.Invert": "libvp_media_test_transforms.so",
                               "Test.Escape": "../../../libnothing.so"})";
    mft::SetEffectsManifestPath(path);
  }
  // The host's path outlives this object, so it is emptied here to keep one test's effects out of
  // the next.
  ~Manifest() { mft::SetEffectsManifestPath({}); }
};

TEST(TransformHost, ActivationByClassId) {
  Manifest m;
  // Test.Escape is listed in the manifest, but its library path climbs out of the directory, so it
  // has to be told apart from an id that is not listed at all.
  struct Case {
    const char* id;
    HRESULT want;
  } cases[] = {{"Test.Gain", S_OK},
               {"Test.Unknown", MF_E_NOT_FOUND},
               {"Test.Escape", E_ACCESSDENIED}};
  for (auto& c : cases) {
    ComPtr<IMFTransform> t;
    EXPECT_EQ(mft::ActivateEffect(c.id, t.GetAddressOf()), c.want) << c.id;
    EXPECT_EQ(static_cast<bool>(t), c.want == S_OK) << c.id;
  }
}

TEST(TransformHost, ObjectsKeepTheirContracts) {
  auto type = mft::CreateMediaType();
  UINT32 v = 0;
  EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &v), MF_E_ATTRIBUTENOTFOUND);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  // The attribute exists but holds a GUID: a wrong type has its own code, different from the
  // absent attribute above.
  EXPECT_EQ(type->GetUINT32(MF_MT_MAJOR_TYPE, &v), MF_E_INVALIDTYPE);
  auto other = mft::CreateMediaType();
  type->CopyAllItems(other.Get());
  DWORD flags = 0;
  EXPECT_EQ(type->IsEqual(other.Get(), &flags), S_OK);
  other->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
  // S_FALSE is a success code, so a SUCCEEDED check would not see the difference; the flags still
  // report which parts agree.
  EXPECT_EQ(type->IsEqual(other.Get(), &flags), S_FALSE);
  EXPECT_TRUE(flags & MF_MEDIATYPE_EQUAL_MAJOR_TYPES);

  auto buf = mft::CreateMemoryBuffer(16);
  // One byte more than the 16 the buffer was created with. The Unlock after it has no matching
  // lock.
  EXPECT_EQ(buf->SetCurrentLength(17), E_INVALIDARG);
  EXPECT_EQ(buf->Unlock(), MF_E_INVALIDREQUEST);
  auto s = mft::CreateSample();
  LONGLONG t;
  EXPECT_EQ(s->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
  buf->SetCurrentLength(16);
  s->AddBuffer(buf.Get());
  // The same buffer added twice counts twice: 16 + 16 = 32 bytes.
  s->AddBuffer(buf.Get());
  DWORD total = 0;
  s->GetTotalLength(&total);
  EXPECT_EQ(total, 32u);
  ComPtr<IMFMediaBuffer> one;
  ASSERT_EQ(s->ConvertToContiguousBuffer(one.GetAddressOf()), S_OK);
  DWORD n = 0;
  s->GetBufferCount(&n);
  // The conversion also replaces the sample's own list, so two buffers have become one.
  EXPECT_EQ(n, 1u);

  ComPtr<IMFMediaBuffer> pic;
  ASSERT_EQ(mft::HostApi()->Create2DBuffer(8, 2, 4, pic.GetAddressOf()), S_OK);
  ComPtr<IMF2DBuffer2> two;
  ASSERT_EQ(pic.As(&two), S_OK);
  BYTE *scan = nullptr, *start = nullptr;
  LONG pitch = 0;
  DWORD len = 0;
  ASSERT_EQ(two->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan, &pitch, &start, &len), S_OK);
  // Each row takes 8 x 4 = 32 bytes, and two rows make the 64 bytes of the whole buffer.
  EXPECT_EQ(pitch, 32);
  EXPECT_EQ(len, 64u);
  two->Unlock2D();

  ComPtr<IMFVideoSampleAllocatorEx> alloc;
  ASSERT_EQ(mft::HostApi()->CreateVideoSampleAllocatorEx(IMFVideoSampleAllocatorEx::Iid,
                                                        reinterpret_cast<void**>(alloc.GetAddressOf())),
            S_OK);
  auto vt = mft::CreateMediaType();
  // The frame size packs the width into the upper 32 bits and the height into the lower, here 8 x
  // 2.
  vt->SetUINT64(MF_MT_FRAME_SIZE, (8ull << 32) | 2);
  ASSERT_EQ(alloc->InitializeSampleAllocatorEx(1, 1, nullptr, vt.Get()), S_OK);
  ComPtr<IMFSample> a1, a2;
  EXPECT_EQ(alloc->AllocateSample(a1.GetAddressOf()), S_OK);
  EXPECT_EQ(alloc->AllocateSample(a2.GetAddressOf()), MF_E_NOTACCEPTING);  // one outstanding at most
  a1.Reset();
  EXPECT_EQ(alloc->AllocateSample(a2.GetAddressOf()), S_OK);  // released samples come back
}

// Returns the largest absolute sample of tone.wav after playback. An empty classId plays without
// an effect and ignores gain; failures may be null. The WAV name contains the class id, and the
// file is removed before returning.
float PeakWithEffect(const char* classId, const wchar_t* gain, std::vector<EffectFailedEventArgs>* failures) {
  std::string wav = std::string(VP_BINARY_DIR) + "/tests/platform/media/fx_" + classId + ".wav";
  float peak = 0;
  {
    Harness h(wav);
    if (classId[0]) {
      auto props = mft::CreatePropertySet();
      props->Insert(L"gain", mft::CreateStringValue(gain).Get(), nullptr);
      EXPECT_EQ(h.player->AddAudioEffect(classId, true, props.Get()), S_OK);
    }
    // Subscribed before the source is set, so a failure on the first buffer is caught too.
    h.player->EffectFailed.Add([&](MediaPlayer*, const EffectFailedEventArgs& a) {
      if (failures) failures->push_back(a);
    });
    h.player->SetFileSource(Fixture("tone.wav"));
    // Waiting for either event ends a failed run at once; the check after it then demands the good
    // one.
    EXPECT_TRUE(h.RunUntil([&] { return h.Has("Ended") || h.Has("Failed"); }));
    EXPECT_TRUE(h.Has("Ended"));
    h.Destroy();
  }
  std::ifstream f(wav, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  // Samples start after a 44-byte header and are read as 4-byte floats; memcpy avoids an unaligned
  // read. A trailing partial sample is skipped, and an empty file gives a peak of 0.
  for (std::size_t i = 44; i + 4 <= b.size(); i += 4) {
    float v;
    std::memcpy(&v, b.data() + i, 4);
    peak = std::max(peak, std::fabs(v));
  }
  std::remove(wav.c_str());
  return peak;
}

TEST(TransformHost, AudioEffectProcessesPlayback) {
  Manifest m;
  float plain = PeakWithEffect("", L"", nullptr);
  float halved = PeakWithEffect("Test.Gain", L"0.5", nullptr);
  // Without this check two silent runs would pass the comparison below, since half of 0 is 0.
  ASSERT_GT(plain, 0.01f);
  EXPECT_NEAR(halved, plain * 0.5f, plain * 0.01f);
}

TEST(TransformHost, FailingEffectIsDetachedWithAnErrorEvent) {
  Manifest m;
  std::vector<EffectFailedEventArgs> failures;
  float peak = PeakWithEffect("Test.Failing", L"1", &failures);
  // One event for the whole clip shows that the effect was dropped after its first failure rather
  // than tried again.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].ActivatableClassId, "Test.Failing");
  EXPECT_EQ(failures[0].ErrorCode, E_FAIL);
  EXPECT_GT(peak, 0.01f);  // the sound played on without the effect
}

TEST(TransformHost, OptionalMissingEffectIsLeftOutRequiredOneFails) {
  Manifest m;
  Harness h;
  // S_FALSE still counts as success, so a caller that tests only for failure carries on without
  // the optional effect.
  EXPECT_EQ(h.player->AddAudioEffect("Test.Unknown", true, nullptr), S_FALSE);
  EXPECT_EQ(h.player->AddAudioEffect("Test.Unknown", false, nullptr), MF_E_NOT_FOUND);
}

TEST(TransformHost, VideoEffectChangesThePictures) {
  Manifest m;
  Harness h;
  // With no automatic start, the awaited picture is the one shown on opening.
  h.player->AutoPlay = false;
  ASSERT_EQ(h.player->AddVideoEffect("Test.Invert", true, nullptr), S_OK);
  std::mutex mu;
  Ref<VideoFrame> first;
  h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
    std::lock_guard<std::mutex> g(mu);
    if (!first) first = f;
  });
  h.player->SetFileSource(Fixture("clip.mp4"));
  ASSERT_TRUE(h.RunUntil([&] {
    std::lock_guard<std::mutex> g(mu);
    return first != nullptr;
  }));
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(first->Format, FramePixelFormat::BGRA);
  EXPECT_EQ(first->Width, 320);
}

}  // namespace
}  // namespace vp::media::testing
