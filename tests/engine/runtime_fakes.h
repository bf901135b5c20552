// Test doubles for the engine runtime: a GUI that records what the engine asks
// of it (widgets whose text is 10 pixels a character and 20 high), a stage that
// counts its calls, a small stored ZIP writer and a headless host device.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/driver/d3d11_driver.h"
#include "engine/runtime/runtime.h"
#include "services/json_setting.h"
#include "services/package.h"
#include "platform/gfx/gfx.h"

namespace fakes {

struct GuiLog {
  int platforms = 0, roots = 0, viewSizes = 0, shutdowns = 0, slides = 0;
  int lastViewW = 0, lastViewH = 0;
  std::vector<std::string> locations, calls, languages;
};
// A static local of an inline function is one object for the whole program, built at first use. It
// carries over from test to test until InstallGui replaces its contents.
inline GuiLog& Log() {
  static GuiLog log;
  return log;
}

// Keeps what was last set so that a test can inspect it. Children are owned by their parent
// through unique_ptr, so the raw pointers handed out stay valid when the vector grows and end with
// the parent.
class Widget : public ZuEngine::IGuiWidget {
 public:
  Widget(std::string skin, int w, int h) : skin(std::move(skin)), w(w), h(h) {}
  ZuEngine::IGuiWidget* CreateChild(const std::string&, const std::string& s, int, int, int cw, int ch,
                                    ZuEngine::GuiAlign) override {
    children.push_back(std::make_unique<Widget>(s, cw, ch));
    return children.back().get();
  }
  void SetCaption(const std::wstring& t) override { caption = t; }
  void SetFontName(const std::string& f) override { font = f; }
  void SetTextColour(float, float, float, float) override {}
  void SetColour(float r, float g, float b, float a) override { colour = {r, g, b, a}; }
  void SetAlpha(float a) override { alpha = a; }
  void SetVisible(bool v) override {
    // Counts calls, not changes of value: hiding a hidden widget still adds 1. That exposes code
    // that sets the visibility again each frame.
    visible = v;
    ++visibilityChanges;
  }
  bool IsVisible() const override { return visible; }
  void SetSize(int nw, int nh) override { w = nw, h = nh; }
  // Fixed metrics make layouts predictable without a font: "abc" is 30 wide. A line break counts
  // as one more character and does not add to the height.
  int TextWidth() const override { return int(caption.size()) * 10; }
  int TextHeight() const override { return 20; }
  void AttachToLayer(const std::string& l) override {
    // Throws before the assignment, so after an unknown name the widget keeps its former layer.
    if (l != "AniOvlp" && l != "Statistic") throw ZuEngine::GuiError("no layer " + l);
    layer = l;
  }
  // State and switch share one number: off stores 0, and on with state 0 reads the same as off.
  void SetAppearAnimation(bool on, int state) override { appear = on ? state : 0; }

  std::string skin, font, layer;
  int w, h, appear = 0, visibilityChanges = 0;
  bool visible = true;
  float alpha = 1;
  // Stays empty until SetColour is called, then holds red, green, blue and alpha in that order.
  std::vector<float> colour;
  std::wstring caption;
  std::vector<std::unique_ptr<Widget>> children;
};

class Platform : public ZuEngine::IGuiPlatform {
 public:
  void Initialise(ID3D11Device*, const std::string& log) override { Log().calls.push_back("init " + log); }
  void SetDevice(ID3D11Device*, ID3D11DeviceContext*) override {}
  void SetViewSize(int w, int h) override {
    ++Log().viewSizes;
    Log().lastViewW = w, Log().lastViewH = h;
  }
  void AddResourceLocation(const std::string& f) override { Log().locations.push_back(f); }
  void Shutdown() override { ++Log().shutdowns; }
};

// Appends to the same calls list as Platform, so the list shows the order of steps across both
// objects.
class Root : public ZuEngine::IGuiRoot {
 public:
  void Initialise(const std::string& f) override { Log().calls.push_back("core " + f); }
  void RegisterFactory(const std::string& c, const std::string& t) override { Log().calls.push_back(c + "/" + t); }
  void LoadResource(const std::string& f) override { Log().calls.push_back("load " + f); }
  void SetLanguage(const std::string& n) override { Log().languages.push_back(n); }
  void CreateDialogManager() override { Log().calls.push_back("dialogs"); }
  void DestroyDialogManager() override { Log().calls.push_back("no dialogs"); }
  void UpdateDialogSlides(float) override { ++Log().slides; }
  ZuEngine::IGuiWidget* CreateWidget(const std::string&, const std::string& skin, int, int, int w, int h,
                                     ZuEngine::GuiAlign, const std::string& layer) override {
    widgets.push_back(std::make_unique<Widget>(skin, w, h));
    // Sets the layer directly, without the name check in AttachToLayer, so a root widget may name
    // any layer.
    widgets.back()->layer = layer;
    return widgets.back().get();
  }
  // Does nothing: the widget remains in widgets until the root itself goes, so a test may still
  // look at it.
  void DestroyWidget(ZuEngine::IGuiWidget*) override {}
  void Shutdown() override { Log().calls.push_back("shutdown"); }
  std::vector<std::unique_ptr<Widget>> widgets;
};

inline void InstallGui() {
  // Clears the log before the binding is set, so that the counts start from zero for the next
  // build. The lambdas count platforms and roots as they are made, which shows how often the
  // engine built its GUI.
  Log() = GuiLog{};
  ZuEngine::SetGuiBinding({[] {
                             ++Log().platforms;
                             return std::unique_ptr<ZuEngine::IGuiPlatform>(new Platform());
                           },
                           [](ZuEngine::IGuiPlatform&) {
                             ++Log().roots;
                             return std::unique_ptr<ZuEngine::IGuiRoot>(new Root());
                           }});
}

struct StageLog {
  int made = 0, starts = 0, clears = 0, resizes = 0, updates = 0, renders = 0, saves = 0;
  std::vector<float> frameTimes;
  float contentRate = 0;  // what the stage answers for its content's frame rate
};
inline StageLog& Stages() {
  static StageLog log;
  return log;
}

// Start and Update run the base class first and then record, while Clear, OnScreenResize and
// Render just count.
class RecordingStage : public ZuEngine::LibStage {
 public:
  explicit RecordingStage(irr::IrrlichtDevice* d) : LibStage(d) { ++Stages().made; }
  void Start() override {
    LibStage::Start();
    ++Stages().starts;
  }
  void Clear() override { ++Stages().clears; }
  void OnScreenResize() override { ++Stages().resizes; }
  void SaveState() override {
    ++Stages().saves;
    // The settings store is null when the engine was built without a GUI. The save is still
    // counted then, but nothing is written.
    if (ZuEngine::Globals().settings) ZuEngine::Globals().settings->Save();
  }
  void Update(float dt) override {
    LibStage::Update(dt);
    ++Stages().updates;
    Stages().frameTimes.push_back(dt);
  }
  void Render() override { ++Stages().renders; }
  // Read from the log on each call, so a test can change the rate between two frames.
  float ContentFrameRate() const override { return Stages().contentRate; }
};

inline void InstallRecordingStage() {
  // Also puts contentRate back to 0, so a rate set by one test does not slow the next.
  Stages() = StageLog{};
  ZuEngine::SetStageFactory([](irr::IrrlichtDevice* d) { return std::make_unique<RecordingStage>(d); });
}

// A stored (uncompressed) ZIP archive of name -> content.
inline std::uint32_t Crc32(const std::string& s) {
  // Starts from all ones and inverts at the end, as the ZIP checksum requires. Empty content
  // therefore gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // The subtraction yields all ones when the low bit is set and 0 otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
// Builds local headers with data in one string and the matching directory in another, then joins
// them. Names follow the map's sorted order. For "FN_Main.xml" (11 bytes) holding "<MyGUI/>" (8
// bytes) the entry takes 30 + 11 + 8 = 49 bytes, the directory 46 + 11 = 57 and the end record 22,
// 128 in all.
inline void WriteZip(const std::string& path, const std::map<std::string, std::string>& files) {
  std::string out, central;
  // ZIP numbers are little-endian, so the low byte goes first. Higher bits are dropped, so name
  // lengths and the number of files must fit in 16 bits.
  auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); };
  auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  for (const auto& [name, data] : files) {
    // The offset is taken before the header is appended, because the directory has to point at the
    // start of the local header.
    const std::uint32_t offset = std::uint32_t(out.size()), crc = Crc32(data), size = std::uint32_t(data.size());
    u32(out, 0x04034b50), u16(out, 10), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
    // The size is written twice, as compressed and as plain size, which are equal for stored data.
    u32(out, crc), u32(out, size), u32(out, size), u16(out, unsigned(name.size())), u16(out, 0);
    out += name + data;
    u32(central, 0x02014b50), u16(central, 20), u16(central, 10), u16(central, 0), u16(central, 0);
    u16(central, 0), u16(central, 0), u32(central, crc), u32(central, size), u32(central, size);
    u16(central, unsigned(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, 0), u32(central, offset);
    central += name;
  }
  // Must be read before the directory is appended; afterwards it would point at the directory's
  // end.
  const std::uint32_t cdOffset = std::uint32_t(out.size());
  out += central;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, unsigned(files.size())), u16(out, unsigned(files.size()));
  u32(out, std::uint32_t(central.size())), u32(out, cdOffset), u16(out, 0);
  // The temporary stream closes at the end of the statement, so the archive can be opened as soon
  // as the function returns. Binary mode keeps the bytes unchanged.
  std::ofstream(path, std::ios::binary) << out;
}

// The render host's side: a device, its context and a back buffer of each size asked.
struct Host {
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  std::vector<vp::ComPtr<ID3D11Texture2D>> backs;
  std::vector<vp::ComPtr<ID3D11RenderTargetView>> views;
  D3D_FEATURE_LEVEL level{};

  // Must succeed before Params is called, which uses the device. With no list of feature levels
  // given, Direct3D picks from its default list and reports the choice in level.
  bool Make() {
    return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                       device.GetAddressOf(), &level, context.GetAddressOf()));
  }
  // The init record as the render host fills it, for a back buffer of w x h.
  Quenda::EngineInitParams Params(int w, int h, bool deferGui = false) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = UINT(w);
    d.Height = UINT(h);
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    vp::ComPtr<ID3D11Texture2D> back;
    vp::ComPtr<ID3D11RenderTargetView> rtv;
    device->CreateTexture2D(&d, nullptr, back.GetAddressOf());
    device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf());
    // The init record carries raw pointers, so the host keeps the references. Each call adds a
    // buffer and a view, and earlier ones stay alive while the engine may still be using them
    // during a resize.
    backs.push_back(back);
    views.push_back(rtv);
    Quenda::EngineInitParams p;
    // Answers 0 at once, so a message from the engine cannot hold up a test run.
    p.showHostMessage = [](const std::wstring&, int) { return 0; };
    auto& b = p.display;
    b.width = b.screenWidth = w;
    b.height = b.screenHeight = h;
    b.featureLevel = level;
    b.d3dDevice = device.Get();
    b.d3dContext = context.Get();
    b.renderTargetView = rtv.Get();
    // 256 shifted left by 20 is 268435456 bytes, which the engine is expected to report as 256 MB.
    b.adapter.DedicatedVideoMemory = 256ull << 20;
    b.uiScale = 1.0f;
    b.deferGui = deferGui ? 1 : 0;
    return p;
  }
};

}  // namespace fakes
