// A window joined to the graphics layer: its UI layer reaches the composed frame,
// over the video layer, through the window's own GL context.
#include <gtest/gtest.h>

#include <cstdlib>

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
