// The colour adjustment and sharpen passes on the graphics layer (EGL
// surfaceless), each frame read back and compared with the CPU reference
// within 1/255.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gfx/gfx.h"
#include "test_pictures.h"
#include "plugins/video_effect/invert_module.h"

using vp::ComPtr;
using vp::ve::Bgra8Image;
using vp::ve::CInvertModule;
using vp::ve::VideoAdjustConstants;

namespace {

using vp::ve::testing::Flat;
using vp::ve::testing::LoneWhite;
using vp::ve::testing::Ramp;

// Drives CInvertModule directly on a software device, without the transform around it. Run writes
// the parameter block, announces the change, renders from one texture into another and copies the
// result back to memory, where the tests compare it with the CPU reference.
class VideoPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                        D3D_FEATURE_LEVEL_10_0};
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 4, D3D11_SDK_VERSION,
                                dev.GetAddressOf(), nullptr, ctx.GetAddressOf()),
              S_OK);
  }

  // A picture without pixels gives a texture without initial data, which is how Run makes its
  // render target. Otherwise every array slice starts with the same picture.
  ComPtr<ID3D11Texture2D> Texture(const Bgra8Image& im, UINT bind, UINT arraySize = 1) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = im.width;
    d.Height = im.height;
    d.ArraySize = arraySize;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = bind;
    std::vector<D3D11_SUBRESOURCE_DATA> init(arraySize, {im.pixels.data(), im.width * 4, 0});
    ComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(dev->CreateTexture2D(&d, im.pixels.empty() ? nullptr : init.data(), t.GetAddressOf()), S_OK);
    return t;
  }

  // A render target cannot be mapped for reading, so the wanted slice is first copied into a
  // staging texture that holds just that one.
  Bgra8Image ReadBack(ID3D11Texture2D* tex, UINT subresource, std::uint32_t w, std::uint32_t h) {
    D3D11_TEXTURE2D_DESC d{};
    tex->GetDesc(&d);
    d.ArraySize = 1;
    d.Usage = D3D11_USAGE_STAGING;
    // Direct3D 11 allows no bind flags on a staging texture, so those copied from the source are
    // cleared.
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    EXPECT_EQ(dev->CreateTexture2D(&d, nullptr, staging.GetAddressOf()), S_OK);
    ctx->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, tex, subresource, nullptr);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(ctx->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    Bgra8Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    // Copies row by row because RowPitch may be larger than width * 4.
    for (std::uint32_t y = 0; y < h; ++y)
      std::memcpy(&out.pixels[std::size_t(y) * w * 4], static_cast<std::uint8_t*>(m.pData) + y * m.RowPitch, w * 4);
    ctx->Unmap(staging.Get(), 0);
    return out;
  }

  // Runs the module on `in` and returns the frame it rendered.
  Bgra8Image Run(const Bgra8Image& in, const VideoAdjustConstants& c, bool sharpen, UINT arraySize = 1,
                 UINT slice = 0) {
    params.brightness = c.gBrightness;
    params.contrast = c.gContrast;
    params.saturation = c.gSaturation;
    params.hue = c.gHue;
    params.dx = 1.0f / float(in.width);
    params.dy = 1.0f / float(in.height);
    params.sharpen = sharpen ? 1 : 0;
    {
      // The braces release the lock before Initialize and Render run. With no block attached,
      // changed is empty and the values just written stay unannounced.
      std::lock_guard lock(params.changedLock);
      if (params.changed) params.changed();
    }
    auto input = Texture(in, D3D11_BIND_SHADER_RESOURCE, arraySize);
    Bgra8Image blank{in.width, in.height, {}};
    auto output = Texture(blank, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, arraySize);
    // Runs again for every frame, also with a different size: the sharpen test goes from 12 by 10
    // to 9 by 7 on one module.
    EXPECT_EQ(module.Initialize(dev.Get(), in.width, in.height), S_OK) << vp::gfx::LastShaderLog(dev.Get());
    // The same slice index serves input and output; 1234 is the frame time that the hook test
    // expects to see.
    EXPECT_EQ(module.Render(dev.Get(), input.Get(), slice, output.Get(), slice, 1234), S_OK);
    return ReadBack(output.Get(), slice, in.width, in.height);
  }

  static void ExpectNear(const Bgra8Image& got, const Bgra8Image& want, const char* name) {
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    int bad = 0;
    for (std::size_t i = 0; i < got.pixels.size() && bad < 5; ++i)
      if (std::abs(int(got.pixels[i]) - int(want.pixels[i])) > 1) {
        ++bad;
        ADD_FAILURE() << name << ": byte " << i << " (pixel " << i / 4 << ", channel " << i % 4 << ") is "
                      << int(got.pixels[i]) << ", reference " << int(want.pixels[i]);
      }
  }

  ComPtr<ID3D11Device> dev;
  ComPtr<ID3D11DeviceContext> ctx;
  VideoEffectParams params;
  // Declared after params and so destroyed before it. A dying module empties the block's changed
  // function, so the block must still exist then; swapping the two members would break that.
  CInvertModule module;
};

}  // namespace

TEST_F(VideoPasses, ColourCasesMatchTheReference) {
  module.AttachParams(&params);
  struct Case {
    const char* name;
    VideoAdjustConstants c;
  } cases[] = {
      {"identity", {1, 1, 1, 0}},        {"contrast 2", {1, 2, 1, 0}},   {"contrast 0.5", {1, 0.5f, 1, 0}},
      {"saturation 0", {1, 1, 0, 0}},    {"hue +120", {1, 1, 1, 120}},   {"hue -120", {1, 1, 1, -120}},
      {"suggested", {0.97f, 1.05f, 1.15f, 0}},
  };
  // This is the shared ramp without the extra black pixel, so contrast 0.5 is checked against the
  // reference alone.
  const Bgra8Image in = Ramp(16, 8);
  for (const Case& c : cases) {
    Bgra8Image got = Run(in, c.c, false);
    ExpectNear(got, vp::ve::ReferenceColourPass(in, c.c), c.name);
    if (std::string(c.name) == "identity") ExpectNear(got, in, "identity equals input");
    if (std::string(c.name) == "hue +120") {
      EXPECT_LE(got.pixels[2], 1);    // red gone
      EXPECT_GE(got.pixels[0], 254);  // blue
    }
    if (std::string(c.name) == "contrast 2") {
      EXPECT_LE(got.pixels[4 + 2], 2);    // 0.25 -> 0
      EXPECT_GE(got.pixels[8 + 2], 253);  // 0.75 -> 1
    }
  }
}

TEST_F(VideoPasses, SharpenLeavesAFlatImageAndBrightensALonePixel) {
  module.AttachParams(&params);
  const VideoAdjustConstants neutral{1, 1, 1, 0};
  const Bgra8Image flat = Flat(12, 10);
  ExpectNear(Run(flat, neutral, true), flat, "flat");

  const Bgra8Image lone = LoneWhite(9, 7);
  Bgra8Image got = Run(lone, neutral, true);
  ExpectNear(got, vp::ve::ReferenceSharpenPass(lone, 1.0f / 9, 1.0f / 7), "lone white pixel");
  // Byte offset of row 3, column 4: (3 * 9 + 4) * 4 = 124. One pixel to the right is 4 bytes on,
  // one row down 9 * 4 = 36.
  const std::size_t centre = (3 * 9 + 4) * 4;
  EXPECT_EQ(got.pixels[centre + 2], 255);
  EXPECT_EQ(got.pixels[centre + 4 + 2], 0);      // right neighbour clamps to 0
  EXPECT_EQ(got.pixels[centre + 9 * 4 + 2], 0);  // neighbour below
}

TEST_F(VideoPasses, ArraySlicesAreRenderedThroughArrayViews) {
  module.AttachParams(&params);
  const Bgra8Image in = Ramp(8, 4);
  const VideoAdjustConstants c{1, 1, 0, 0};
  // Renders slice 2 of 3 and reads slice 2 back. The output starts without data, so a pass that
  // drew into another slice would not give the expected picture.
  ExpectNear(Run(in, c, false, 3, 2), vp::ve::ReferenceColourPass(in, c), "slice 2");
}

TEST_F(VideoPasses, ChangesReachTheFrameOnlyThroughTheChangeCallAndDetachEmptiesIt) {
  const Bgra8Image in = Ramp(8, 4);
  // Without a block the module renders its neutral constants.
  ExpectNear(Run(in, {1, 1, 0, 0}, false), in, "no block");
  module.AttachParams(&params);
  ASSERT_TRUE(params.changed);
  ExpectNear(Run(in, {1, 1, 0, 0}, false), vp::ve::ReferenceColourPass(in, {1, 1, 0, 0}), "attached");
  {
    auto other = std::make_unique<CInvertModule>();
    VideoEffectParams second;
    other->AttachParams(&second);
    ASSERT_TRUE(second.changed);
    // The module is destroyed by hand because second, declared later, would otherwise go first and
    // leave nothing to check.
    other.reset();
    EXPECT_FALSE(second.changed);
  }
  module.AttachParams(nullptr);
  EXPECT_FALSE(params.changed);
}

TEST_F(VideoPasses, TheFrameHookSeesTheInputBeforeRendering) {
  module.AttachParams(&params);
  const Bgra8Image in = Ramp(8, 4);
  ID3D11Texture2D* seen = nullptr;
  std::uint32_t w = 0, h = 0;
  std::int64_t time = 0;
  // The switch is on while the hook is still empty, so the next run covers that combination.
  params.frameHookOn = 1;
  Run(in, {1, 1, 1, 0}, false);  // an empty hook is no error
  // The hook only notes what it is given. The texture is kept as a bare pointer and later just
  // compared with null, because Run has released its textures by then.
  params.frameHook = [&](ID3D11Texture2D*& t, std::uint32_t& fw, std::uint32_t& fh, std::int64_t& ft) {
    seen = t;
    w = fw;
    h = fh;
    time = ft;
  };
  Run(in, {1, 1, 1, 0}, false);
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 4u);
  EXPECT_EQ(time, 1234);
}
