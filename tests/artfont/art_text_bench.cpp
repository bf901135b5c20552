// DrawRunsToTexWithFontDW of a two-line subtitle cue with two outline layers
// and a soft shadow into a 1920 x 200 texture (goal: under 10 ms).
#include <benchmark/benchmark.h>

#include "tests/bench_main.h"

#include <cwchar>
#include <vector>

#include "artfont/art_text.h"
#include "engine/engine.h"
#include "engine/runtime/engine_file_system.h"
#include "services/package.h"

namespace irr::io {
IFileSystem* createFileSystem();
}

using namespace irr;

namespace {

void BM_TwoLineCue(benchmark::State& state) {
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level{};
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                               device.GetAddressOf(), &level, context.GetAddressOf()))) {
    state.SkipWithError("no graphics device");
    return;
  }
  D3D11_TEXTURE2D_DESC d{};
  d.Width = 1920, d.Height = 200, d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  vp::ComPtr<ID3D11Texture2D> target;
  device->CreateTexture2D(&d, nullptr, target.GetAddressOf());
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  device->CreateRenderTargetView(target.Get(), nullptr, rtv.GetAddressOf());
  Quenda::EngineDisplayBlock block;
  block.width = block.screenWidth = 1920;
  block.height = block.screenHeight = 200;
  block.featureLevel = level;
  block.d3dDevice = device.Get();
  block.d3dContext = context.Get();
  block.renderTargetView = rtv.Get();
  video::CD3D11Driver::SetDisplayParams(block);
  io::IFileSystem* inner = io::createFileSystem();
  io::IFileSystem* fs = new io::CEngineFileSystem(inner, io::path(Quenda::PackageFolder().c_str()));
  inner->drop();
  SIrrlichtCreationParameters p;
  p.WindowSize = core::dimension2d<u32>(1920, 200);
  video::IVideoDriver* driver = video::createDirectX11Driver(p, fs);
  InitArtCanvas(nullptr, nullptr, nullptr, driver, fs);

  FontStyle style;
  std::wcscpy(style.FontFace, L"DejaVu Sans");
  style.fFontSize = 50;
  style.iTextAlignment = 2, style.iParagraphAlignment = 1;
  style.iOutlineCount = 2;
  style.Outlines[0] = {3.0f, 0xFF000000u, 0xFF000000u, 0, 0, 0, 0, nullptr, 0};
  style.Outlines[1] = {4.0f, 0xFF202020u, 0xFF808080u, 0, 0, 0, 0, nullptr, 0};
  style.bShadow = 1, style.fShadowDev = 3, style.fShadowDis = 4;
  std::vector<ArtTextRun> runs(2);
  runs[0].text = L"The first line of the subtitle cue\n", runs[0].fontSize = 50;
  runs[0].colour1 = 0xFFFFFFFF, runs[0].colour3 = 0xFF000000;
  runs[1].text = L"and its second, coloured line", runs[1].fontSize = 50;
  runs[1].colour1 = 0xFFFFE040, runs[1].colour3 = 0xFF000000;
  for (auto _ : state) {
    FontStyle s = style;
    benchmark::DoNotOptimize(DrawRunsToTexWithFontDW(runs, target.Get(), s));
  }
  ArtCanvasGlobals::context = nullptr;
  ArtCanvasGlobals::d2dDevice = nullptr;
  ArtCanvasGlobals::driver = nullptr;
  ArtCanvasGlobals::fileSystem = nullptr;
  driver->drop();
  fs->drop();
  video::CD3D11Driver::ClearDisplayParams();
}
BENCHMARK(BM_TwoLineCue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

VP_BENCHMARK_MAIN_WITH_PROGRAM_HEAP()
