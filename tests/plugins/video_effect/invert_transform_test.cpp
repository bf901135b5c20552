// libQuendaVE.so loaded by class id through the effects manifest and driven
// with the transform protocol as the player's host drives it: no device
// manager, so the transform renders on its own software device and every
// frame in memory goes through its CPU copies. Results are compared with the
// CPU reference of the passes within 1/255.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/mft/host.h"
#include "tests/plugins/brightness_config.h"
#include "test_pictures.h"
#include "plugins/video_effect/colour_matrix.h"
#include "plugins/common/video_effect_params.h"

using vp::ComPtr;
using vp::ve::Bgra8Image;
using vp::ve::VideoAdjustConstants;
namespace mft = vp::media::mft;

namespace {

// MFVideoInterlace_Unknown and stride 0 mean "leave the attribute out", so a test can offer a type
// in which it is absent rather than present with a zero value.
ComPtr<IMFMediaType> VideoType(GUID subtype, UINT32 w, UINT32 h, UINT32 interlace = MFVideoInterlace_Progressive,
                               LONG stride = 0) {
  ComPtr<IMFMediaType> t = mft::CreateMediaType();
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, subtype);
  // The frame size is one 64-bit attribute with the width in the upper half and the height in the
  // lower.
  t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(w) << 32) | h);
  if (interlace != MFVideoInterlace_Unknown) t->SetUINT32(MF_MT_INTERLACE_MODE, interlace);
  // The attribute is unsigned, so a negative (bottom-up) stride travels as its two's complement:
  // -64 is stored as 0xFFFFFFC0.
  if (stride != 0) t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
  return t;
}

using vp::plugins::testing::BrightnessConfig;

// The shared ramp with a black pixel after its three whole ones.
Bgra8Image Ramp(std::uint32_t w, std::uint32_t h) {
  // Byte 12 is the start of pixel 3 (3 * 4), so the picture must be at least four pixels long. The
  // black pixel is what the contrast 0.5 case looks at.
  Bgra8Image im = vp::ve::testing::Ramp(w, h);
  const std::uint8_t black[4] = {0, 0, 0, 255};
  std::memcpy(&im.pixels[12], black, 4);
  return im;
}
using vp::ve::testing::Flat;
using vp::ve::testing::LoneWhite;

// How a frame sits in its media buffer.
enum class Layout { FlatTopDown, FlatBottomUp, Picture2D };

// A difference of one step out of 255 is allowed for rounding. Reporting stops after five bad
// bytes, so a wholly wrong frame does not flood the log. The size check comes first because the
// loop indexes both pictures; it leaves this helper only, and the calling test goes on.
void ExpectNear(const Bgra8Image& got, const Bgra8Image& want, const std::string& name) {
  ASSERT_EQ(got.pixels.size(), want.pixels.size()) << name;
  int bad = 0;
  for (std::size_t i = 0; i < got.pixels.size() && bad < 5; ++i)
    if (std::abs(int(got.pixels[i]) - int(want.pixels[i])) > 1) {
      ++bad;
      ADD_FAILURE() << name << ": byte " << i << " (pixel " << i / 4 << ", channel " << i % 4 << ") is "
                    << int(got.pixels[i]) << ", reference " << int(want.pixels[i]);
    }
}

// Holds one freshly activated transform per test, seen through two interfaces, and the parameter
// block it may be bound to. A test that uses the block calls Attach and Set, and Negotiate has to
// come before any frame is processed. Without Attach the frames pass through unchanged.
class VideoTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manifest path has to be in place before ActivateEffect, which looks the class id up
    // through it.
    mft::SetEffectsManifestPath(std::string(VP_BINARY_DIR) + "/effects.json");
    ASSERT_EQ(mft::ActivateEffect("QuendaVE.VGEffect", t.GetAddressOf()), S_OK);
    ASSERT_EQ(t.As(&ext), S_OK);
  }
  void TearDown() override {
    // Both references must go, since either one keeps the transform alive, and with it the
    // function it put into params.changed.
    ext = nullptr;
    t = nullptr;  // the last release empties params.changed
    EXPECT_FALSE(params.changed);
  }

  // Binds the transform to params by passing the block's address as decimal text. The transform
  // shows that it accepted the address by filling params.changed, which Set relies on.
  void Attach() {
    ASSERT_EQ(ext->SetProperties(BrightnessConfig(std::to_wstring(reinterpret_cast<std::uintptr_t>(&params))).Get()), S_OK);
    ASSERT_TRUE(params.changed);
  }
  // Writes the block, then announces it through params.changed. The fields come first because the
  // call is the signal that they are ready. dx and dy are the size of one pixel as a fraction of
  // the picture: 1/16 = 0.0625 for a width of 16.
  void Set(const VideoAdjustConstants& c, bool sharpen, std::uint32_t w, std::uint32_t h) {
    params.brightness = c.gBrightness;
    params.contrast = c.gContrast;
    params.saturation = c.gSaturation;
    params.hue = c.gHue;
    params.dx = 1.0f / float(w);
    params.dy = 1.0f / float(h);
    params.sharpen = sharpen ? 1 : 0;
    // The test for an empty function and the call share one hold of the lock, so code that takes
    // the same lock cannot clear it in between. With no block attached the function is empty and
    // nothing is announced.
    std::lock_guard lock(params.changedLock);
    if (params.changed) params.changed();
  }
  // Gives both streams the same type, input first, and then starts streaming. The stride therefore
  // describes the input and the output alike, and must agree with the layout later given to
  // Process.
  void Negotiate(std::uint32_t w, std::uint32_t h, LONG stride = 0) {
    auto type = VideoType(MFVideoFormat_ARGB32, w, h, MFVideoInterlace_Progressive, stride);
    ASSERT_EQ(t->SetInputType(0, type.Get(), 0), S_OK);
    ASSERT_EQ(t->SetOutputType(0, type.Get(), 0), S_OK);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
  }

  // The two flat layouts get the same kind of buffer; they differ only in the row order used by
  // Write and Read and in the stride negotiated. The 2D call is checked with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  static ComPtr<IMFMediaBuffer> Buffer(std::uint32_t w, std::uint32_t h, Layout layout) {
    ComPtr<IMFMediaBuffer> b;
    if (layout == Layout::Picture2D)
      EXPECT_EQ(mft::HostApi()->Create2DBuffer(w, h, 4, b.GetAddressOf()), S_OK);
    else
      b = mft::CreateMemoryBuffer(w * h * 4);
    return b;
  }
  // Lock presents the rows packed, width * 4 bytes apart, for the 2D buffer as well, so one copy
  // loop serves every layout and no pitch is needed.
  static void Write(IMFMediaBuffer* b, const Bgra8Image& im, Layout layout) {
    BYTE* d = nullptr;
    DWORD max = 0, len = 0;
    ASSERT_EQ(b->Lock(&d, &max, &len), S_OK);
    const std::size_t row = std::size_t(im.width) * 4;
    for (std::uint32_t y = 0; y < im.height; ++y) {
      // Bottom-up memory starts with the last picture row: with height 8, picture row 0 goes to
      // memory row 7.
      const std::uint32_t memRow = layout == Layout::FlatBottomUp ? im.height - 1 - y : y;
      std::memcpy(d + memRow * row, &im.pixels[y * row], row);
    }
    b->Unlock();
    // The length in use is kept apart from the buffer's capacity, so it has to be declared after
    // the pixels are written.
    b->SetCurrentLength(DWORD(row * im.height));
  }
  // The inverse of Write. It must be given the layout the buffer was filled with, or the picture
  // comes back upside down.
  static Bgra8Image Read(IMFMediaBuffer* b, std::uint32_t w, std::uint32_t h, Layout layout) {
    Bgra8Image im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    BYTE* d = nullptr;
    DWORD max = 0, len = 0;
    EXPECT_EQ(b->Lock(&d, &max, &len), S_OK);
    const std::size_t row = std::size_t(w) * 4;
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t memRow = layout == Layout::FlatBottomUp ? h - 1 - y : y;
      std::memcpy(&im.pixels[y * row], d + memRow * row, row);
    }
    b->Unlock();
    return im;
  }

  // One frame through ProcessInput / ProcessOutput with a caller sample.
  Bgra8Image Process(const Bgra8Image& in, Layout layout, LONGLONG time = 400000) {
    // Input and output use the same layout, which matches the single stride that Negotiate sets on
    // both streams.
    auto inBuffer = Buffer(in.width, in.height, layout);
    Write(inBuffer.Get(), in, layout);
    ComPtr<IMFSample> inSample = mft::CreateSample();
    inSample->AddBuffer(inBuffer.Get());
    // Media Foundation counts time in 100 ns units, so the default 400000 is 40 ms and the
    // duration 333333 is about 33.3 ms. Both are expected back on the output sample, which is
    // created without them.
    inSample->SetSampleTime(time);
    inSample->SetSampleDuration(333333);
    EXPECT_EQ(t->ProcessInput(0, inSample.Get(), 0), S_OK);

    auto outBuffer = Buffer(in.width, in.height, layout);
    ComPtr<IMFSample> outSample = mft::CreateSample();
    outSample->AddBuffer(outBuffer.Get());
    MFT_OUTPUT_DATA_BUFFER out{0, outSample.Get(), 0, nullptr};
    // Starts at 1 so that the later check for 0 shows that ProcessOutput really wrote the status.
    DWORD status = 1;
    EXPECT_EQ(t->ProcessOutput(0, 1, &out, &status), S_OK);
    EXPECT_EQ(status, 0u);
    LONGLONG v = 0;
    EXPECT_EQ(outSample->GetSampleTime(&v), S_OK);
    EXPECT_EQ(v, time);
    EXPECT_EQ(outSample->GetSampleDuration(&v), S_OK);
    EXPECT_EQ(v, 333333);
    DWORD length = 0;
    // The test never sets this length itself, so the transform has to do it: 16 * 8 * 4 = 512
    // bytes for a 16 by 8 frame.
    outBuffer->GetCurrentLength(&length);
    EXPECT_EQ(length, in.width * in.height * 4);
    // Nothing is held after the frame.
    EXPECT_EQ(t->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    return Read(outBuffer.Get(), in.width, in.height, layout);
  }

  ComPtr<IMFTransform> t;
  ComPtr<IMediaExtension> ext;
  // Declared last and so destroyed first, before the two interface pointers. That is why TearDown
  // releases the transform explicitly while the block still exists.
  VideoEffectParams params;
};

}  // namespace

// Goes from refused and test-only types to a real negotiation. The order matters: the check that
// no current type is set holds only while no earlier call has stored one.
TEST_F(VideoTransform, TypeTable) {
  const struct {
    const char* name;
    ComPtr<IMFMediaType> type;
    HRESULT want;
  } rows[] = {
      {"NV12", VideoType(MFVideoFormat_NV12, 64, 32), MF_E_INVALIDMEDIATYPE},
      {"ARGB32 progressive", VideoType(MFVideoFormat_ARGB32, 64, 32), S_OK},
      {"ARGB32 no interlace mode", VideoType(MFVideoFormat_ARGB32, 64, 32, MFVideoInterlace_Unknown), S_OK},
      {"ARGB32 interleaved frames", VideoType(MFVideoFormat_ARGB32, 64, 32, MFVideoInterlace_FieldInterleavedUpperFirst),
       S_OK},
      {"ARGB32 single upper field", VideoType(MFVideoFormat_ARGB32, 64, 32, MFVideoInterlace_FieldSingleUpper),
       MF_E_INVALIDMEDIATYPE},
      {"ARGB32 single lower field", VideoType(MFVideoFormat_ARGB32, 64, 32, MFVideoInterlace_FieldSingleLower),
       MF_E_INVALIDMEDIATYPE},
  };
  for (const auto& r : rows) {
    // With the test-only flag an accepted type is judged but not stored, so the S_OK rows leave
    // the transform without a type.
    EXPECT_EQ(t->SetInputType(0, r.type.Get(), MFT_SET_TYPE_TEST_ONLY), r.want) << r.name;
    EXPECT_EQ(t->SetOutputType(0, r.type.Get(), MFT_SET_TYPE_TEST_ONLY), r.want) << r.name;
  }
  ComPtr<IMFMediaType> audio = mft::CreateMediaType();
  audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  // The subtype is the accepted one, which leaves the audio major type as the reason for the
  // refusal.
  audio->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
  EXPECT_EQ(t->SetInputType(0, audio.Get(), 0), MF_E_INVALIDMEDIATYPE);
  ComPtr<IMFMediaType> noSize = mft::CreateMediaType();
  // A missing frame size is reported as a missing attribute, which differs from the error for a
  // type that is complete but unsuitable.
  noSize->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  noSize->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
  EXPECT_EQ(t->SetInputType(0, noSize.Get(), 0), MF_E_ATTRIBUTENOTFOUND);
  // This call and the next use a type already accepted above, so only the stream number here, and
  // only the flags there, can be at fault.
  EXPECT_EQ(t->SetInputType(1, rows[1].type.Get(), 0), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(t->SetInputType(0, rows[1].type.Get(), 0x4), E_INVALIDARG);

  // The proposed type, then only the other stream's type.
  ComPtr<IMFMediaType> proposed;
  ASSERT_EQ(t->GetInputAvailableType(0, 0, proposed.GetAddressOf()), S_OK);
  GUID sub{};
  EXPECT_EQ(proposed->GetGUID(MF_MT_SUBTYPE, &sub), S_OK);
  EXPECT_EQ(sub, MFVideoFormat_ARGB32);
  // ReleaseAndGetAddressOf drops the first proposal before the pointer is reused; otherwise that
  // reference would leak.
  EXPECT_EQ(t->GetInputAvailableType(0, 1, proposed.ReleaseAndGetAddressOf()), MF_E_NO_MORE_TYPES);
  ComPtr<IMFMediaType> current;
  EXPECT_EQ(t->GetInputCurrentType(0, current.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);

  ASSERT_EQ(t->SetInputType(0, rows[1].type.Get(), 0), S_OK);
  // The input is now fixed at 64 by 32, so an output of 32 by 32 is refused: the effect does not
  // scale.
  EXPECT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_ARGB32, 32, 32).Get(), 0), MF_E_INVALIDMEDIATYPE);
  ASSERT_EQ(t->GetOutputAvailableType(0, 0, proposed.ReleaseAndGetAddressOf()), S_OK);
  // Compares pointers: the proposal for the output is the very object that was set on the input,
  // not an equal copy.
  EXPECT_EQ(proposed.Get(), rows[1].type.Get());
  EXPECT_EQ(t->SetOutputType(0, rows[1].type.Get(), 0), S_OK);
  EXPECT_EQ(t->GetOutputCurrentType(0, current.GetAddressOf()), S_OK);
}

// Only the input type is set here, and that is enough for both streams to report their sizes.
TEST_F(VideoTransform, FullHdFrameSizeAndStreamInfo) {
  ASSERT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_ARGB32, 1920, 1080).Get(), 0), S_OK);
  MFT_INPUT_STREAM_INFO in{};
  MFT_OUTPUT_STREAM_INFO out{};
  ASSERT_EQ(t->GetInputStreamInfo(0, &in), S_OK);
  ASSERT_EQ(t->GetOutputStreamInfo(0, &out), S_OK);
  // 1920 * 1080 * 4 bytes = 8294400.
  EXPECT_EQ(in.cbSize, 8294400u);
  EXPECT_EQ(out.cbSize, 8294400u);
  EXPECT_EQ(in.dwFlags, 3u);
  EXPECT_EQ(out.dwFlags, 7u);  // no device manager: the caller brings the samples
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(t->GetInputCurrentType(0, current.GetAddressOf()), S_OK);
  // The type was built without a stride, so the transform has to supply it: 1920 * 4 = 7680,
  // positive and therefore top-down.
  UINT32 stride = 0;
  EXPECT_EQ(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride), S_OK);
  EXPECT_EQ(stride, 1920u * 4);

  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(t->GetAttributes(attributes.GetAddressOf()), S_OK);
  UINT32 aware = 0;
  EXPECT_EQ(attributes->GetUINT32(MF_SA_D3D11_AWARE, &aware), S_OK);
  EXPECT_EQ(aware, 1u);
  DWORD a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(t->GetStreamLimits(&a, &b, &c, &d), S_OK);
  // One input and one output stream, each as both minimum and maximum, add up to 4.
  EXPECT_EQ(a + b + c + d, 4u);
}

// Walks one sample through the states: refused without types, accepted, held, flushed, accepted
// again. Only return codes and status flags matter, so the buffer is never filled with a picture.
TEST_F(VideoTransform, OneSampleIsHeldAndASecondInputIsRefused) {
  ComPtr<IMFSample> s = mft::CreateSample();
  s->AddBuffer(mft::CreateMemoryBuffer(16 * 8 * 4).Get());
  EXPECT_EQ(t->ProcessInput(0, s.Get(), 0), MF_E_NOTACCEPTING);  // no types yet
  Negotiate(16, 8);
  DWORD flags = 0;
  EXPECT_EQ(t->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, MFT_INPUT_STATUS_ACCEPT_DATA);
  ASSERT_EQ(t->ProcessInput(0, s.Get(), 0), S_OK);
  EXPECT_EQ(t->ProcessInput(0, s.Get(), 0), MF_E_NOTACCEPTING);
  EXPECT_EQ(t->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(t->GetOutputStatus(&flags), S_OK);
  EXPECT_EQ(flags, MFT_OUTPUT_STATUS_SAMPLE_READY);
  // Even a type equal to the current one is refused while a frame is held.
  EXPECT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_ARGB32, 16, 8).Get(), 0),
            MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING);

  // Without a device manager the caller must bring the output sample.
  MFT_OUTPUT_DATA_BUFFER out{0, nullptr, 0, nullptr};
  DWORD status = 0;
  EXPECT_EQ(t->ProcessOutput(0, 1, &out, &status), E_INVALIDARG);

  // A flush drops the held frame.
  EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  EXPECT_EQ(t->GetOutputStatus(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  // After the flush the next input is taken without negotiating again, so the types outlive it.
  EXPECT_EQ(t->ProcessInput(0, s.Get(), 0), S_OK);
}

TEST_F(VideoTransform, BadBrightnessIsRefusedAndFramesPassThrough) {
  // The strings fail on form (empty, a sign, a space, letters) or on value. 4097 consists of
  // digits alone, but an odd address cannot hold an aligned block. The failure message gives the
  // length of the text, since a narrow stream does not print wide strings.
  for (const wchar_t* bad : {L"", L"12x", L"-64", L"0", L" 4096", L"4097", L"0x1000"})
    EXPECT_EQ(ext->SetProperties(BrightnessConfig(bad).Get()), E_INVALIDARG) << std::wstring(bad).size();
  ComPtr<IPropertySet> empty = mft::CreatePropertySet();
  EXPECT_EQ(ext->SetProperties(empty.Get()), E_INVALIDARG);
  // No property set at all is accepted, unlike a set without the property, but it binds nothing
  // either.
  EXPECT_EQ(ext->SetProperties(nullptr), S_OK);
  EXPECT_FALSE(params.changed);
  Negotiate(16, 8);
  const Bgra8Image in = Ramp(16, 8);
  ExpectNear(Process(in, Layout::FlatTopDown), in, "pass-through");

  // A good address after a bad one binds the block.
  Attach();
  // Saturation 0 is used because it visibly changes the ramp, so a frame that still passed through
  // would be noticed.
  Set({1, 1, 0, 0}, false, 16, 8);
  ExpectNear(Process(in, Layout::FlatTopDown), vp::ve::ReferenceColourPass(in, {1, 1, 0, 0}), "saturation 0");
  // A bad one afterwards detaches it again.
  EXPECT_EQ(ext->SetProperties(BrightnessConfig(L"abc").Get()), E_INVALIDARG);
  // An empty function shows that the refusal also dropped the earlier binding, so the block is no
  // longer referenced through it.
  EXPECT_FALSE(params.changed);
}

// Runs each TEST_P below once per buffer layout on the same fixture.
class VideoTransformLayouts : public VideoTransform, public ::testing::WithParamInterface<Layout> {};

TEST_P(VideoTransformLayouts, ColourCasesMatchTheReference) {
  const Layout layout = GetParam();
  const std::uint32_t w = 16, h = 8;
  Attach();
  // Only the bottom-up layout needs a stride, -64 for 16 pixels; 0 leaves the attribute out of the
  // type.
  Negotiate(w, h, layout == Layout::FlatBottomUp ? -LONG(w * 4) : 0);
  struct Case {
    const char* name;
    VideoAdjustConstants c;
  } cases[] = {
      {"identity", {1, 1, 1, 0}},     {"contrast 2", {1, 2, 1, 0}}, {"contrast 0.5", {1, 0.5f, 1, 0}},
      {"saturation 0", {1, 1, 0, 0}}, {"hue +120", {1, 1, 1, 120}},
  };
  const Bgra8Image in = Ramp(w, h);
  for (const Case& c : cases) {
    // One transform serves all cases, so each change has to reach the very next frame without a
    // new negotiation.
    Set(c.c, false, w, h);
    const Bgra8Image got = Process(in, layout);
    ExpectNear(got, vp::ve::ReferenceColourPass(in, c.c), c.name);
    const std::string name = c.name;
    // The fixed values from here on do not depend on the reference, so a mistake shared by the
    // reference and the effect would still show.
    if (name == "identity") ExpectNear(got, in, "identity equals input");
    if (name == "contrast 2") {
      // Bytes lie in B, G, R, A order, so 4 + 2 is the red of pixel 1 and 8 + 2 the red of pixel
      // 2.
      EXPECT_LE(got.pixels[4 + 2], 2);    // 0.25 -> 0
      EXPECT_GE(got.pixels[8 + 2], 253);  // 0.75 -> 1
    }
    if (name == "contrast 0.5") {
      // Pixel 3 is the black one added by Ramp: (0 - 0.5) * 0.5 + 0.5 = 0.25, and 0.25 * 255
      // rounds to 64.
      EXPECT_NEAR(got.pixels[12 + 1], 64, 1);  // 0 -> 0.25
    }
    if (name == "saturation 0") {
      for (std::size_t i = 0; i < got.pixels.size(); i += 4) {
        EXPECT_NEAR(got.pixels[i], got.pixels[i + 1], 1);
        EXPECT_NEAR(got.pixels[i + 1], got.pixels[i + 2], 1);
      }
    }
    if (name == "hue +120") {
      EXPECT_LE(got.pixels[2], 1);    // red gone
      EXPECT_GE(got.pixels[0], 254);  // blue
    }
  }
}

TEST_P(VideoTransformLayouts, SharpenLeavesAFlatImageAndBrightensALonePixel) {
  const Layout layout = GetParam();
  const std::uint32_t w = 9, h = 7;
  Attach();
  Negotiate(w, h, layout == Layout::FlatBottomUp ? -LONG(w * 4) : 0);
  // Neutral colour constants leave sharpening as the only thing that can change the picture, so
  // the reference needs no colour pass.
  Set({1, 1, 1, 0}, true, w, h);
  const Bgra8Image flat = Flat(w, h);
  ExpectNear(Process(flat, layout), flat, "flat");
  const Bgra8Image lone = LoneWhite(w, h);
  const Bgra8Image got = Process(lone, layout);
  ExpectNear(got, vp::ve::ReferenceSharpenPass(lone, 1.0f / w, 1.0f / h), "lone white pixel");
  // Row 3, column 4 is the middle of a 9 by 7 picture: (3 * 9 + 4) * 4 = 124. Adding 4 moves one
  // pixel to the right.
  const std::size_t centre = (3 * w + 4) * 4;
  EXPECT_EQ(got.pixels[centre + 2], 255);
  EXPECT_EQ(got.pixels[centre + 4 + 2], 0);
}

INSTANTIATE_TEST_SUITE_P(Buffers, VideoTransformLayouts,
                         ::testing::Values(Layout::FlatTopDown, Layout::FlatBottomUp, Layout::Picture2D),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                           // The names become part of the test names and must be unique. A further
                           // layout would fall into the default branch and clash with Picture2D
                           // until it gets its own case.
                           switch (i.param) {
                             case Layout::FlatTopDown: return std::string("FlatTopDown");
                             case Layout::FlatBottomUp: return std::string("FlatBottomUp");
                             default: return std::string("Picture2D");
                           }
                         });

// A bottom-up input (negative default stride, flat buffer) into a top-down 2D
// picture: the rows come out the right way up only when the input's stride
// sign is honoured.
TEST_F(VideoTransform, BottomUpInputIntoTopDownPicture) {
  const std::uint32_t w = 16, h = 8;
  Attach();
  // The negative stride is set on the output type too, yet the result is expected top-down: a 2D
  // buffer carries its own row order.
  Negotiate(w, h, -LONG(w * 4));
  Set({1, 1, 1, 0}, false, w, h);
  const Bgra8Image in = Ramp(w, h);
  auto inBuffer = Buffer(w, h, Layout::FlatBottomUp);
  Write(inBuffer.Get(), in, Layout::FlatBottomUp);
  ComPtr<IMFSample> inSample = mft::CreateSample();
  inSample->AddBuffer(inBuffer.Get());
  ASSERT_EQ(t->ProcessInput(0, inSample.Get(), 0), S_OK);
  auto outBuffer = Buffer(w, h, Layout::Picture2D);
  ComPtr<IMFSample> outSample = mft::CreateSample();
  outSample->AddBuffer(outBuffer.Get());
  MFT_OUTPUT_DATA_BUFFER out{0, outSample.Get(), 0, nullptr};
  DWORD status = 0;
  ASSERT_EQ(t->ProcessOutput(0, 1, &out, &status), S_OK);
  ExpectNear(Read(outBuffer.Get(), w, h, Layout::Picture2D), in, "bottom-up to top-down");
}
