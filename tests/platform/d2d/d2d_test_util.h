// Shared pieces of the drawing layer's tests: a factory and a context on the
// CPU, bitmaps and their pixels.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

// Sets up a drawing context without a window and reads back what was drawn into it. The
// constructor goes from factory to device to context, each made by the one before, and Bitmap and
// Solid then create resources from that context. A test draws into a bitmap, reads one pixel with
// Px and passes it to Near with a packed reference value.
struct D2dFixture {
  vp::ComPtr<ID2D1Factory> factory;
  vp::ComPtr<ID2D1Device> device;
  vp::ComPtr<ID2D1DeviceContext> ctx;
  D2dFixture() {
    D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                      reinterpret_cast<void**>(factory.GetAddressOf()));
    factory->CreateDevice(nullptr, device.GetAddressOf());
    device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, ctx.GetAddressOf());
  }
  vp::ComPtr<ID2D1Bitmap1> Bitmap(UINT32 w, UINT32 h, const std::vector<std::uint32_t>* pixels = nullptr) {
    vp::ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    // The row pitch is given as w * 4 bytes, so pixels must hold at least w * h values with no
    // padding between rows.
    ctx->CreateBitmap({w, h}, pixels ? pixels->data() : nullptr, w * 4, &p, b.GetAddressOf());
    return b;
  }
  vp::ComPtr<ID2D1SolidColorBrush> Solid(D2D1_COLOR_F c) {
    vp::ComPtr<ID2D1SolidColorBrush> b;
    ctx->CreateSolidColorBrush(&c, nullptr, b.GetAddressOf());
    return b;
  }
  // Premultiplied 0xAARRGGBB of one pixel.
  static std::uint32_t Px(ID2D1Bitmap1* b, UINT32 x, UINT32 y) {
    D2D1_MAPPED_RECT m{};
    b->Map(D2D1_MAP_OPTIONS_READ, &m);
    std::uint32_t v;
    // Rows lie m.pitch bytes apart, which may be more than width * 4.
    std::memcpy(&v, m.bits + y * m.pitch + x * 4, 4);
    b->Unmap();
    return v;
  }
};

inline int Chan(std::uint32_t v, int shift) { return int((v >> shift) & 255); }
// Every channel within tol of the reference.
inline ::testing::AssertionResult Near(std::uint32_t got, std::uint32_t want, int tol = 1) {
  // Comparing byte by byte keeps channels apart: 0xFF01FF00 against 0xFF00FF00 is off by 1 in red,
  // not by 65536.
  for (int s : {0, 8, 16, 24})
    if (std::abs(Chan(got, s) - Chan(want, s)) > tol)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << " want 0x" << want;
  return ::testing::AssertionSuccess();
}
inline std::uint32_t Argb(int a, int r, int g, int b) {
  return std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}
