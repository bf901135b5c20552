// driver-probe: makes the engine's video driver on a display block as the
// render host does, draws one frame (clear, a render target and an image
// texture copied onto the back buffer) and writes the driver's screenshot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"

using namespace irr;

namespace {

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: driver-probe [--size WxH] [--clear AARRGGBB] --out FILE.png\n"
               "  Makes the engine's video driver on a headless device, clears the frame,\n"
               "  draws a render target and a texture into it and writes the screenshot.\n"
               "  VP_GFX_FEATURE_LEVEL=9.1|9.3|10.0|10.1|11.0 caps the device's level.\n");
}

const char* LevelText(u32 level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return "9.1";
    case D3D_FEATURE_LEVEL_9_2: return "9.2";
    case D3D_FEATURE_LEVEL_9_3: return "9.3";
    case D3D_FEATURE_LEVEL_10_0: return "10.0";
    case D3D_FEATURE_LEVEL_10_1: return "10.1";
    default: return "11.0";
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 320, height = 180;
  std::uint32_t clear = 0xFF336699;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2 || !width || !height || width > 8192 ||
          height > 8192) {
        std::fprintf(stderr, "driver-probe: --size wants WxH (1-8192), not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--clear" && i + 1 < argc) {
      char* end = nullptr;
      clear = std::uint32_t(std::strtoul(argv[++i], &end, 16));
      if (!end || *end || std::strlen(argv[i]) != 8) {
        std::fprintf(stderr, "driver-probe: --clear wants AARRGGBB in hexadecimal, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "driver-probe: unknown argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (out.empty()) {
    Usage(stderr);
    return 2;
  }
  {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(out).parent_path();
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
      std::fprintf(stderr, "driver-probe: %s: the folder %s was not found\n", out.c_str(), dir.c_str());
      return 1;
    }
  }

  // The host's side: device, context, the panel's swap chain and its views.
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level{};
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                      D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                               6, D3D11_SDK_VERSION, device.GetAddressOf(), &level, context.GetAddressOf()))) {
    std::fprintf(stderr, "driver-probe: no graphics device (EGL surfaceless with OpenGL 4.5 is needed)\n");
    return 1;
  }
  vp::ComPtr<IDXGIFactory2> factory;
  CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf()));
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = width;
  sd.Height = height;
  vp::ComPtr<IDXGISwapChain1> chain;
  vp::ComPtr<ID3D11Texture2D> back;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  if (!factory || FAILED(factory->CreateSwapChainForComposition(device.Get(), &sd, nullptr, chain.GetAddressOf())) ||
      FAILED(chain->GetBuffer(0, ID3D11Texture2D::Iid, reinterpret_cast<void**>(back.GetAddressOf()))) ||
      FAILED(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()))) {
    std::fprintf(stderr, "driver-probe: the panel's swap chain or its back buffer could not be made\n");
    return 1;
  }
  Quenda::EngineDisplayBlock block;
  block.width = block.screenWidth = int(width);
  block.height = block.screenHeight = int(height);
  block.swapChain = chain.Get();
  block.featureLevel = level;
  block.d3dDevice = device.Get();
  block.d3dContext = context.Get();
  block.renderTargetView = rtv.Get();
  video::CD3D11Driver::SetDisplayParams(block);

  SIrrlichtCreationParameters params;
  params.WindowSize = core::dimension2d<u32>(width, height);
  video::IVideoDriver* driver = video::createDirectX11Driver(params, nullptr);
  if (!driver) {
    std::fprintf(stderr, "driver-probe: the video driver could not be made on the display block\n");
    return 1;
  }
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  std::printf("driver: %ls\n", driver->getName());
  std::printf("feature level: %s\n", LevelText(d3d->featureLevel()));
  core::dimension2du max = driver->getMaxTextureSize();
  std::printf("max texture: %u x %u\n", max.Width, max.Height);
  std::string features;
  for (u32 f = 0; f < video::kFeatureCount; ++f)
    features += driver->queryFeature(static_cast<video::E_VIDEO_DRIVER_FEATURE>(f)) ? '1' : '0';
  std::printf("features: %s\n", features.c_str());

  // One frame: clear, a render target cleared on its own, and a checker image
  // texture, both copied onto the back buffer through a wrapped texture.
  driver->beginScene(true, true, video::SColor(clear));
  const u32 side = std::max(1u, std::min(width, height) / 3);
  video::ITexture* target = d3d->addRenderTargetTexture(core::dimension2d<u32>(side, side), "probe-rt",
                                                        video::ECF_UNKNOWN, 1, 0, 1);
  driver->setRenderTarget(target, true, true, video::SColor(255, 240, 200, 40));
  driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);
  video::IImage* checker = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(side, side));
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x)
      checker->setPixel(x, y, ((x / 8) + (y / 8)) % 2 ? video::SColor(255, 255, 255, 255) : video::SColor(255, 200, 30, 60));
  video::ITexture* picture = driver->addTexture("probe-checker", checker);
  checker->drop();
  auto* wrapped = new video::CD3D11Texture(d3d, "back buffer", back.Get(), false);
  const core::recti all(0, 0, s32(side), s32(side));
  if (target) static_cast<video::ITextureExt*>(target)->copyRegionTo(wrapped, core::position2di(s32(side / 3), s32(side / 3)), all);
  if (picture)
    static_cast<video::ITextureExt*>(picture)->copyRegionTo(wrapped, core::position2di(s32(width - side - side / 3), s32(height - side - side / 3)), all);
  wrapped->drop();
  driver->endScene();

  video::IImage* shot = driver->createScreenShot();
  int rc = 0;
  if (!shot) {
    std::fprintf(stderr, "driver-probe: the driver gave no screenshot\n");
    rc = 1;
  } else {
    ImageBlob png;
    HRESULT hr = SaveBgraImageFile(static_cast<const std::uint8_t*>(shot->lock()), shot->getDimension().Width,
                                   shot->getDimension().Height, L".png", png);
    std::ofstream f(out, std::ios::binary);
    if (FAILED(hr) || !f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()))) {
      std::fprintf(stderr, "driver-probe: %s: the PNG could not be written\n", out.c_str());
      rc = 1;
    } else {
      std::printf("screenshot: %s %u x %u\n", out.c_str(), shot->getDimension().Width, shot->getDimension().Height);
    }
    shot->drop();
  }
  driver->drop();
  return rc;
}
