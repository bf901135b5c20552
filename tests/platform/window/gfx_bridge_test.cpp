// A window joined to the graphics layer: its UI layer reaches the composed frame,
// over the video layer, through the window's own GL context.
#include <gtest/gtest.h>

#include <cstdlib>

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
