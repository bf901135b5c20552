// gfx-selftest --out frame.png [--size WxH]: composes a video-like test pattern,
// a half-transparent panel and a UI surface, and writes the composed frame.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/compositor.h"
#include "platform/gfx/gfx.h"
#include "tools/common/cli.h"

using vp::ComPtr;

namespace {

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& bgra, UINT w, UINT h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_write_info(png, info);
  for (UINT y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&bgra[size_t(y) * w * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  UINT w = 640, h = 360;
  constexpr const char* kUsage = "usage: gfx-selftest --out frame.png [--size WxH]\n";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2)
        return vp::tool::BadUsage("gfx-selftest", "--size takes WxH", kUsage);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("gfx-selftest", a, kUsage);
    } else {
      return vp::tool::BadUsage("gfx-selftest", "unexpected argument '" + a + "'", kUsage);
    }
  }
  if (out.empty()) return vp::tool::BadUsage("gfx-selftest", "needs --out frame.png", kUsage);
  if (w < 16 || h < 16 || w > 8192 || h > 8192)
    return vp::tool::BadUsage("gfx-selftest", "--size takes 16 to 8192 on a side", kUsage);
  ComPtr<ID3D11Device> dev;
  ComPtr<ID3D11DeviceContext> ctx;
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 nullptr, 0, D3D11_SDK_VERSION, dev.GetAddressOf(), &level, ctx.GetAddressOf());
  if (FAILED(hr)) {
    std::fprintf(stderr, "gfx-selftest: no device: %s\n", vp::HrMessage(hr).c_str());
    return 1;
  }
  std::printf("device: feature level %X\n", unsigned(level));

  // Video: colour bars over a horizontal grey ramp.
  std::vector<std::uint8_t> video(size_t(w) * h * 4);
  static const std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                          {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      std::uint8_t* p = &video[(size_t(y) * w + x) * 4];
      if (y < h * 3 / 4) {
        const auto* c = bars[x * 8 / w];
        p[0] = c[2], p[1] = c[1], p[2] = c[0];
      } else {
        p[0] = p[1] = p[2] = std::uint8_t(x * 255 / (w - 1));
      }
      p[3] = 255;
    }
  D3D11_TEXTURE2D_DESC td{};
  td.Width = w;
  td.Height = h;
  td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  D3D11_SUBRESOURCE_DATA init{video.data(), w * 4, 0};
  ComPtr<ID3D11Texture2D> vtex;
  ComPtr<ID3D11ShaderResourceView> vsrv;
  if (FAILED(dev->CreateTexture2D(&td, &init, vtex.GetAddressOf())) ||
      FAILED(dev->CreateShaderResourceView(vtex.Get(), nullptr, vsrv.GetAddressOf()))) {
    std::fprintf(stderr, "gfx-selftest: video texture failed\n");
    return 1;
  }

  // Panel: a half-transparent dark band across the middle, drawn by clearing its back buffer.
  ComPtr<IDXGIFactory2> factory;
  CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf()));
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = w / 2;
  sd.Height = h / 2;
  sd.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
  ComPtr<IDXGISwapChain1> chain;
  if (FAILED(factory->CreateSwapChainForComposition(dev.Get(), &sd, nullptr, chain.GetAddressOf()))) {
    std::fprintf(stderr, "gfx-selftest: swap chain failed\n");
    return 1;
  }
  {
    ComPtr<ID3D11Texture2D> back;
    chain->GetBuffer(0, ID3D11Texture2D::Iid, reinterpret_cast<void**>(back.GetAddressOf()));
    ComPtr<ID3D11RenderTargetView> rtv;
    dev->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf());
    const float panel[4] = {0.0f, 0.1f, 0.25f, 0.5f};  // premultiplied, alpha 0.5
    ctx->ClearRenderTargetView(rtv.Get(), panel);
  }
  DXGI_MATRIX_3X2_F m;
  m._11 = 1;
  m._22 = 1;
  chain->SetMatrixTransform(&m);
  chain->Present(1, 0);
  std::printf("panel: %ux%u presented, half-transparent\n", w / 2, h / 2);

  auto comp = vp::gfx::Compositor::Create(dev.Get(), w, h);
  if (!comp) {
    std::fprintf(stderr, "gfx-selftest: compositor failed\n");
    return 1;
  }
  comp->SetVideo(vsrv.Get(), nullptr);
  comp->SetPanel(chain.Get(), INT(w / 4), INT(h / 4));
  // UI surface: an opaque white frame line round the edge and a button in the top-left.
  std::vector<std::uint8_t> ui(size_t(w) * h * 4, 0);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      bool edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
      bool button = x >= 8 && x < 72 && y >= 8 && y < 32;
      std::uint8_t* p = &ui[(size_t(y) * w + x) * 4];
      if (edge) p[0] = p[1] = p[2] = p[3] = 255;
      if (button) p[0] = 200, p[1] = 120, p[2] = 40, p[3] = 255;
    }
  comp->SetUiSurface(ui.data(), w, h, w * 4);
  if (FAILED(comp->Compose())) {
    std::fprintf(stderr, "gfx-selftest: compose failed\n");
    return 1;
  }
  std::vector<std::uint8_t> frame;
  UINT fw = 0, fh = 0;
  if (FAILED(comp->ReadBack(&frame, &fw, &fh)) || !WritePng(out, frame, fw, fh)) {
    vp::tool::PrintFailure("gfx-selftest", "write", out, vp::tool::WriteError(errno));
    return 1;
  }
  std::printf("wrote %s (%ux%u): video, panel, UI\n", out.c_str(), fw, fh);
  return 0;
}
