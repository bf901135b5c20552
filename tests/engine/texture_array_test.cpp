// Texture arrays of images of mixed sizes and formats: every slice takes the
// array's size (scaled, nearest texel), a missing image leaves its slice clear,
// and no slice reads past its image (the test also runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

using namespace irr;
using video::CD3D11Driver;
using video::SColor;

namespace {

class DriverTextureArray : public ::testing::Test, protected vp::engine_test::DriverHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Make(16, 16, D3D11_BIND_RENDER_TARGET));
    driver = MakeDriver();
    ASSERT_TRUE(driver);
  }
  void TearDown() override {
    for (video::IImage* i : images)
      if (i) i->drop();
    if (view) view->Release();
    if (array) array->Release();
    if (driver) driver->drop();
    CD3D11Driver::ClearDisplayParams();
  }
  video::IImage* Image(video::ECOLOR_FORMAT f, u32 w, u32 h, SColor c) {
    video::IImage* i = driver->createImage(f, core::dimension2d<u32>(w, h));
    i->fill(c);
    images.push_back(i);
    return i;
  }
  // One slice of the array, BGRA rows.
  std::vector<std::uint8_t> Slice(u32 index) {
    D3D11_TEXTURE2D_DESC d;
    array->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.MiscFlags = 0;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    vp::ComPtr<ID3D11Texture2D> s;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, s.GetAddressOf()), S_OK);
    D3D11_TEXTURE2D_DESC a;
    array->GetDesc(&a);
    context->CopySubresourceRegion(s.Get(), 0, 0, 0, 0, array, index * a.MipLevels, nullptr);
    D3D11_MAPPED_SUBRESOURCE m;
    EXPECT_EQ(context->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    std::vector<std::uint8_t> v(size_t(d.Width) * d.Height * 4);
    for (u32 y = 0; y < d.Height; ++y)
      std::memcpy(v.data() + size_t(y) * d.Width * 4, static_cast<std::uint8_t*>(m.pData) + y * m.RowPitch,
                  d.Width * 4);
    context->Unmap(s.Get(), 0);
    return v;
  }
  static std::uint32_t Argb(const std::vector<std::uint8_t>& px, size_t i) {
    return (std::uint32_t(px[i * 4 + 3]) << 24) | (px[i * 4 + 2] << 16) | (px[i * 4 + 1] << 8) | px[i * 4];
  }

  CD3D11Driver* driver = nullptr;
  std::vector<video::IImage*> images;
  ID3D11Texture2D* array = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
};

TEST_F(DriverTextureArray, MixedSliceSizesAndFormatsFillTheFirstSlicesSize) {
  struct Case {
    video::ECOLOR_FORMAT format;
    u32 w, h;
    std::uint32_t argb;  // every pixel of the slice; 0 for a missing image
  };
  const Case cases[] = {
      {video::ECF_A8R8G8B8, 8, 6, 0xFFFF0000},    // the first image sets the size
      {video::ECF_A8R8G8B8, 64, 2, 0xFF00FF00},   // wider, flatter
      {video::ECF_A8R8G8B8, 3, 5, 0x800000FF},    // smaller, odd sides
      {video::ECF_A8R8G8B8, 1, 1, 0xFF102030},
      {video::ECF_A8R8G8B8, 300, 200, 0xFFFFFF00},
      {video::ECF_R8G8B8, 13, 7, 0xFF40C080},     // 3 bytes a pixel
      {video::ECF_R5G6B5, 2, 9, 0xFFF80000},      // 2 bytes a pixel
      {video::ECF_A8R8G8B8, 0, 0, 0},             // missing
  };
  std::vector<video::IImage*> list;
  for (const Case& c : cases) list.push_back(c.w ? Image(c.format, c.w, c.h, SColor(c.argb)) : nullptr);
  ASSERT_TRUE(driver->createTextureArray(list.data(), u32(list.size()), 0, 0, false, &array, &view));
  ASSERT_TRUE(view);
  D3D11_TEXTURE2D_DESC d;
  array->GetDesc(&d);
  EXPECT_EQ(d.Width, 8u);
  EXPECT_EQ(d.Height, 6u);
  EXPECT_EQ(d.ArraySize, u32(list.size()));
  for (u32 i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    auto px = Slice(i);
    for (size_t p = 0; p < px.size() / 4; ++p) ASSERT_EQ(Argb(px, p), cases[i].argb) << "pixel " << p;
  }
}

TEST_F(DriverTextureArray, ScalingTakesTheNearestTexelAndAnExistingArrayKeepsItsSize) {
  // A 2 x 2 image of four colours fills the quadrants of a 6 x 4 slice.
  video::IImage* first = Image(video::ECF_A8R8G8B8, 6, 4, SColor(0xFF000000));
  video::IImage* quad = Image(video::ECF_A8R8G8B8, 2, 2, SColor(0));
  const std::uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  for (u32 i = 0; i < 4; ++i) quad->setPixel(i % 2, i / 2, SColor(colours[i]));
  video::IImage* list[2] = {first, quad};
  ASSERT_TRUE(driver->createTextureArray(list, 2, 0, 0, false, &array, &view));
  auto px = Slice(1);
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 6; ++x) EXPECT_EQ(Argb(px, y * 6 + x), colours[(y / 2) * 2 + x / 3]) << x << "," << y;

  // Filled again with a larger first image and more images than slices: the
  // array keeps its size and count; the large image is scaled down into it.
  video::IImage* large = Image(video::ECF_A8R8G8B8, 512, 512, SColor(0xFF336699));
  video::IImage* again[3] = {large, nullptr, large};
  ASSERT_TRUE(driver->createTextureArray(again, 3, 0, 0, false, &array, &view));
  D3D11_TEXTURE2D_DESC d;
  array->GetDesc(&d);
  EXPECT_EQ(d.Width, 6u);
  EXPECT_EQ(d.ArraySize, 2u);
  px = Slice(0);
  EXPECT_EQ(Argb(px, 23), 0xFF336699u);
  px = Slice(1);
  EXPECT_EQ(Argb(px, 0), 0u);  // the missing image cleared its slice
}

}  // namespace
