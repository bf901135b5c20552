// A window joined to the graphics layer: its UI layer reaches the composed frame,
// over the video layer, through the window's own GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/sync.h"

#include "platform/ui/controls.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"

using namespace vp;
using namespace vp::ui;
using namespace vp::window;

TEST(GfxWindowCompositor, ComposesTheUiLayerOverTheVideoLayer) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  AppWindow w("compose", 160, 120, {true, false, false});
  ASSERT_TRUE(w.Ok()) << w.Error();
  if (!w.GLContext()) GTEST_SKIP() << "no GL context from the video driver";
  GfxWindowCompositor comp(w);
  ASSERT_TRUE(comp.Ok()) << comp.Error();

  // the video layer: a solid blue texture under the whole frame
  D3D11_TEXTURE2D_DESC d{};
  d.Width = 16;
  d.Height = 16;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  std::vector<std::uint32_t> blue(16 * 16, 0xFF0000FFu);  // BGRA in memory: B=FF, A=FF
  D3D11_SUBRESOURCE_DATA init{blue.data(), 16 * 4, 0};
  ComPtr<ID3D11Texture2D> tex;
  ASSERT_EQ(comp.Device()->CreateTexture2D(&d, &init, tex.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(comp.Device()->CreateShaderResourceView(tex.Get(), nullptr, srv.ReleaseAndGetAddressOf()), S_OK);
  comp.Layers()->SetVideo(srv.Get(), nullptr);

  // the UI layer: an opaque red box at the top left, transparent elsewhere
  auto grid = MakeRef<Grid>();
  auto box = MakeRef<Border>();
  box->Background = Color::Rgb(0xFF0000);
  box->SetWidth(40);
  box->SetHeight(30);
  box->SetHorizontalAlignment(HorizontalAlignment::Left);
  box->SetVerticalAlignment(VerticalAlignment::Top);
  grid->Children().Append(box);
  w.Root().SetContent(grid);
  w.Frame();

  std::vector<std::uint8_t> px;
  UINT fw = 0, fh = 0;
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  ASSERT_EQ(fw, 160u);
  ASSERT_EQ(fh, 120u);
  auto at = [&](int x, int y) {
    const std::uint8_t* p = px.data() + (std::size_t(y) * fw + x) * 4;
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  };
  EXPECT_EQ(at(10, 10) & 0x00FFFFFF, 0xFF0000u);   // UI over video, row 0 at the top
  EXPECT_EQ(at(100, 100) & 0x00FFFFFF, 0x0000FFu);  // video where the UI is transparent
}

// A panel rendered by a headless device on another thread's terms reaches the
// window: each newly presented frame is copied under the renderer's lock.
TEST(GfxWindowCompositor, ShowsAPanelOfAHeadlessDevice) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  AppWindow w("panel", 160, 120, {true, false, false});
  ASSERT_TRUE(w.Ok()) << w.Error();
  if (!w.GLContext()) GTEST_SKIP() << "no GL context from the video driver";
  GfxWindowCompositor comp(w);
  ASSERT_TRUE(comp.Ok()) << comp.Error();

  // The scene's device is made after the compositor and stays headless.
  ComPtr<ID3D11Device> dev;
  ComPtr<ID3D11DeviceContext> ctx;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              dev.GetAddressOf(), nullptr, ctx.GetAddressOf()),
            S_OK);
  ComPtr<IDXGIFactory2> factory;
  ASSERT_EQ(CreateDXGIFactory1(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = 80;
  sd.Height = 60;
  sd.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sd.SampleDesc.Count = 1;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 2;
  sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  sd.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
  ComPtr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForComposition(dev.Get(), &sd, nullptr, chain.GetAddressOf()), S_OK);
  auto present = [&](const float rgba[4]) {
    ComPtr<ID3D11Texture2D> back;
    ASSERT_EQ(chain->GetBuffer(0, IidOf<ID3D11Texture2D>(), reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
    ComPtr<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(dev->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()), S_OK);
    ctx->ClearRenderTargetView(rtv.Get(), rgba);
    ASSERT_EQ(chain->Present(1, 0), S_OK);
  };
  vp::CriticalSection lock;
  comp.SetPanelSource(chain.Get(), 20, 10, &lock);
  w.Frame();
  EXPECT_EQ(comp.PanelFramesCopied(), 0u);  // nothing presented yet

  std::vector<std::uint8_t> px;
  UINT fw = 0, fh = 0;
  auto at = [&](int x, int y) {
    const std::uint8_t* p = px.data() + (std::size_t(y) * fw + x) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  };
  const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
  present(green);
  w.Frame();
  w.Frame();  // the same frame is not copied twice
  EXPECT_EQ(comp.PanelFramesCopied(), 1u);
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(at(30, 20), 0x00FF00u);  // inside the panel at (20, 10)-(100, 70)
  EXPECT_EQ(at(5, 5), 0u);           // outside: black below everything
  EXPECT_EQ(at(110, 80), 0u);

  present(red);
  w.Frame();
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(at(99, 69), 0xFF0000u);
  EXPECT_EQ(comp.PanelFramesCopied(), 2u);

  comp.SetPanelSource(nullptr, 0, 0, nullptr);
  w.Frame();
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(at(30, 20), 0u);  // hidden again
}

namespace {
// A solid BGRA texture of the window's device as its view.
ComPtr<ID3D11ShaderResourceView> SolidView(ID3D11Device* dev, int w, int h, std::uint32_t bgra) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = UINT(w);
  d.Height = UINT(h);
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  std::vector<std::uint32_t> px(std::size_t(w) * h, bgra);
  // A gradient in the first row, so that a flipped or shifted picture shows.
  for (int x = 0; x < w; ++x) px[std::size_t(x)] = 0xFF000000u | std::uint32_t(x * 255 / std::max(1, w - 1)) << 8;
  D3D11_SUBRESOURCE_DATA init{px.data(), UINT(w) * 4, 0};
  ComPtr<ID3D11Texture2D> tex;
  ComPtr<ID3D11ShaderResourceView> srv;
  if (FAILED(dev->CreateTexture2D(&d, &init, tex.GetAddressOf()))) return nullptr;
  if (FAILED(dev->CreateShaderResourceView(tex.Get(), nullptr, srv.GetAddressOf()))) return nullptr;
  return srv;
}

std::uint32_t PixelOf(const std::vector<std::uint8_t>& px, UINT w, int x, int y) {
  const std::uint8_t* p = px.data() + (std::size_t(y) * w + std::size_t(x)) * 4;
  return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
}  // namespace

// The window gets the layers drawn straight into its back buffer: the same
// picture as the composed output texture copied in, for a letterboxed,
// mirrored picture under a UI layer whose parts change and move.
TEST(GfxWindowCompositor, TheWindowShowsThePictureOfTheComposedOutput) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  AppWindow w("direct", 160, 120, {true, false, false});
  ASSERT_TRUE(w.Ok()) << w.Error();
  if (!w.GLContext()) GTEST_SKIP() << "no GL context from the video driver";
  GfxWindowCompositor comp(w);
  ASSERT_TRUE(comp.Ok()) << comp.Error();
  auto video = SolidView(comp.Device(), 32, 16, 0xFF0000FFu);
  ASSERT_TRUE(video);
  const D3D11_RECT dest{0, 20, 160, 100};  // bars above and below
  comp.Layers()->SetVideo(video.Get(), &dest);
  const DXGI_MATRIX_3X2_F mirror{-1, 0, 0, 1, 160, 0};
  comp.Layers()->SetVideoTransform(&mirror, nullptr);

  auto grid = MakeRef<Grid>();
  auto box = MakeRef<Border>();
  box->Background = Color::FromArgb(0x80, 0xFF, 0x00, 0x00);
  box->SetWidth(40);
  box->SetHeight(30);
  box->SetHorizontalAlignment(HorizontalAlignment::Left);
  box->SetVerticalAlignment(VerticalAlignment::Top);
  grid->Children().Append(box);
  w.Root().SetContent(grid);

  // The window's picture drawn straight equals the one copied from the composed output.
  auto same = [&](const char* step) {
    w.Frame();
    std::vector<std::uint8_t> direct, copied;
    int dw = 0, dh = 0, cw = 0, ch = 0;
    ASSERT_EQ(comp.Layers()->ReadWindow(&direct, &dw, &dh, false), S_OK) << step;
    ASSERT_EQ(comp.Layers()->ReadWindow(&copied, &cw, &ch, true), S_OK) << step;
    ASSERT_EQ(dw, cw) << step;
    ASSERT_EQ(dh, ch) << step;
    // A filtered (magnified) picture may round a step apart: the two passes
    // interpolate over triangles of opposite orientation, and a window that
    // stores sRGB encodes one of them from 8 bits, the other from the shader.
    int worst = 0;
    for (std::size_t i = 0; i < direct.size(); ++i) worst = std::max(worst, std::abs(int(direct[i]) - int(copied[i])));
    EXPECT_LE(worst, 3) << step;
  };
  same("first frame");
  std::vector<std::uint8_t> px;
  UINT fw = 0, fh = 0;
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(PixelOf(px, fw, 100, 5), 0u);          // the bar above the picture
  EXPECT_EQ(PixelOf(px, fw, 100, 110), 0u);        // and below
  EXPECT_EQ(PixelOf(px, fw, 100, 60), 0x0000FFu);  // the picture
  EXPECT_GT(PixelOf(px, fw, 2, 22) >> 8 & 0xFF, PixelOf(px, fw, 157, 22) >> 8 & 0xFF)
      << "mirrored: the bright end of the gradient on the left";

  // The box moves: its old place shows the picture again, its new one the box.
  box->SetMargin(Thickness(100, 70, 0, 0));
  same("moved box");
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(PixelOf(px, fw, 10, 10), 0u);
  EXPECT_EQ(PixelOf(px, fw, 10, 30), 0x0000FFu);
  EXPECT_NE(PixelOf(px, fw, 110, 80), 0x0000FFu);
  // A frame with nothing new in the UI (only the picture changed).
  auto green = SolidView(comp.Device(), 32, 16, 0xFF00FF00u);
  comp.Layers()->SetVideo(green.Get(), &dest);
  same("new picture, same UI");
  // Without any UI at all.
  box->SetVisibility(Visibility::Collapsed);
  same("empty UI layer");
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(PixelOf(px, fw, 110, 80), 0x00FF00u);
}

// The window takes the newest frame the panel showed whenever it composes,
// also while the renderer holds its lock for its next frame (a busy scene).
TEST(GfxWindowCompositor, TakesTheNewestPanelFrameWithoutTheRenderersLock) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  AppWindow w("newest", 160, 120, {true, false, false});
  ASSERT_TRUE(w.Ok()) << w.Error();
  if (!w.GLContext()) GTEST_SKIP() << "no GL context from the video driver";
  GfxWindowCompositor comp(w);
  ASSERT_TRUE(comp.Ok()) << comp.Error();
  ComPtr<ID3D11Device> dev;
  ComPtr<ID3D11DeviceContext> ctx;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              dev.GetAddressOf(), nullptr, ctx.GetAddressOf()),
            S_OK);
  ComPtr<IDXGIFactory2> factory;
  ASSERT_EQ(CreateDXGIFactory1(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = 160;
  sd.Height = 120;
  sd.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sd.SampleDesc.Count = 1;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 2;
  sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  ComPtr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForComposition(dev.Get(), &sd, nullptr, chain.GetAddressOf()), S_OK);
  vp::CriticalSection lock;
  auto present = [&](const float rgba[4]) {
    ComPtr<ID3D11Texture2D> back;
    ASSERT_EQ(chain->GetBuffer(0, IidOf<ID3D11Texture2D>(), reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
    ComPtr<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(dev->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()), S_OK);
    ctx->ClearRenderTargetView(rtv.Get(), rgba);
    ASSERT_EQ(chain->Present(0, 0), S_OK);
  };
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  present(red);  // shown before the window watched the panel
  comp.SetPanelSource(chain.Get(), 0, 0, &lock);
  w.Frame();
  std::vector<std::uint8_t> px;
  UINT fw = 0, fh = 0;
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(PixelOf(px, fw, 80, 60), 0xFF0000u);

  // The renderer presents two frames and keeps its lock while it draws the next.
  std::mutex m;
  std::condition_variable cv;
  bool presented = false, composed = false;
  std::thread renderer([&] {
    std::lock_guard<vp::CriticalSection> g(lock);
    present(green);
    present(blue);
    std::unique_lock<std::mutex> l(m);
    presented = true;
    cv.notify_all();
    cv.wait(l, [&] { return composed; });
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return presented; });
  }
  EXPECT_TRUE(comp.NeedsFrame());
  w.Frame();  // must not wait for the renderer's lock
  ASSERT_EQ(comp.ReadBack(&px, &fw, &fh), S_OK);
  EXPECT_EQ(PixelOf(px, fw, 80, 60), 0x0000FFu) << "the newest frame, not the one before it";
  EXPECT_FALSE(comp.NeedsFrame());
  {
    std::lock_guard<std::mutex> l(m);
    composed = true;
  }
  cv.notify_all();
  renderer.join();
  comp.SetPanelSource(nullptr, 0, 0, nullptr);
}
