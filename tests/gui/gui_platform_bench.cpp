// The GUI's render platform under load: a full-screen panel of 200 buttons
// carrying 2000 glyphs, drawn frame after frame (geometry kept, and rebuilt
// every frame), each frame finished by reading one pixel back.
#include <benchmark/benchmark.h>

#include <MYGUI/MyGUI.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "gui/engine_binding.h"
#include "platform/gfx/gfx.h"
#include "tests/gui/gui_test_device.h"

namespace {

// Measures how long the GUI takes to draw a full panel, once with its geometry kept and once with
// a rebuild requested before each frame. Scene owns the device, the platform and the GUI root;
// Make must succeed before Frame is called, and the benchmark function then drives Frame in the
// timed loop.
constexpr UINT kWidth = 1280, kHeight = 720;

struct Scene {
  vp::gui::test::GuiTestDevice dev;
  vp::ComPtr<ID3D11Texture2D> staging;
  std::unique_ptr<vp::gui::GuiPlatformHolder> platform;
  std::unique_ptr<vp::gui::GuiRootHolder> root;

  bool Make() {
    if (!dev.Make(kWidth, kHeight)) return false;
    dev.Bind(kWidth, kHeight);
    D3D11_TEXTURE2D_DESC d{};
    d.Width = d.Height = 1;
    d.MipLevels = d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_STAGING;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(dev.device->CreateTexture2D(&d, nullptr, staging.GetAddressOf()))) return false;

    const std::string dir = (std::filesystem::temp_directory_path() / "vp-gui-bench").string();
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete when
    // LoadResource reads it.
    std::ofstream(dir + "/BenchFonts.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MyGUI type=\"Resource\" version=\"1.1\">\n"
           "  <Resource type=\"ResourceTrueTypeFont\" name=\"DefaultText\">\n"
           "    <Property key=\"Source\" value=\"DejaVuSans.ttf\"/><Property key=\"Size\" value=\"15\"/>\n"
           "    <Property key=\"Resolution\" value=\"72\"/><Codes><Code range=\"32 126\"/></Codes>\n"
           "  </Resource>\n</MyGUI>\n";
    platform = std::make_unique<vp::gui::GuiPlatformHolder>();
    platform->Initialise(dev.device.Get(), dir + "/MyGUI.log");
    platform->SetViewSize(int(kWidth), int(kHeight));
    platform->AddResourceLocation(VP_GUI_MEDIA_DIR);
    platform->AddResourceLocation("/usr/share/fonts/truetype/dejavu");
    platform->AddResourceLocation(dir);
    // The root is built on the platform, so the platform needs its device, view size and resource
    // folders first.
    root = std::make_unique<vp::gui::GuiRootHolder>(*platform);
    root->Initialise("FN_Main.xml");
    root->LoadResource("FN_Layers.xml");
    root->LoadResource("BenchFonts.xml");
    // 20 x 10 buttons of 10 characters each.
    for (int i = 0; i < 200; ++i) {
      // Cells of 64 x 72 fill 1280 x 720 exactly, and 62 x 70 buttons leave a gap of 2. Button 199
      // is in column 19, row 9, at (1216, 648).
      auto* b = MyGUI::Gui::getInstance().createWidget<MyGUI::Button>(
          "Button", MyGUI::IntCoord((i % 20) * 64, (i / 20) * 72, 62, 70), MyGUI::Align::Default, "Main");
      char caption[16];
      std::snprintf(caption, sizeof caption, "Item %05d", i);
      b->setCaption(caption);
    }
    return true;
  }
  void Frame() {
    platform->DrawOneFrame();
    dev.context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, dev.back.Get(), 0, nullptr);
    D3D11_MAPPED_SUBRESOURCE m{};
    if (SUCCEEDED(dev.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) dev.context->Unmap(staging.Get(), 0);
  }
  // The root goes before the platform it refers to, and dev, a member, outlives both. After a
  // failed Make the pointers are empty and reset does nothing.
  ~Scene() {
    root.reset();
    platform.reset();
  }
};

void BM_GuiPanelFrame(benchmark::State& state) {
  Scene s;
  if (!s.Make()) {
    state.SkipWithError("no graphics device");
    return;
  }
  const bool rebuild = state.range(0) != 0;
  // One untimed frame first, so that first-use work stays out of the figures.
  s.Frame();
  for (auto _ : state) {
    // The request holds for the next frame only, so it is repeated in each pass.
    if (rebuild) s.platform->renderManager().requestUpdate();
    s.Frame();
  }
  state.SetLabel(rebuild ? "geometry rebuilt every frame" : "geometry kept");
}
BENCHMARK(BM_GuiPanelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
