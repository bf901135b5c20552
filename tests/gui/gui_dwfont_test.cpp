// The art-font GUI font on a running GUI and a real engine driver: definition
// defaults and sizes, the special squares and packing read back from the
// atlas, the substitute glyph, growth by doubling and the restart of a font
// whose atlas cannot grow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <MYGUI/MyGUI.h>

#include <array>
#include <cstring>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "artfont/art_canvas.h"
#include "engine/driver/d3d11_driver.h"
#include "engine/engine.h"
#include "engine/irr.h"
#include "engine/runtime/irr_factories.h"
#include "gui/engine_binding.h"
#include "gui/text/dw_font.h"
#include "engine/driver/video_ext.h"
#include "platform/gfx/gfx.h"
#include "services/image_helpers.h"
#include "tests/gui/gui_test_device.h"

using namespace irr;

namespace {

class GuiWidgetsDwFont : public ::testing::Test {
 protected:
  void SetUp() override {
    D3D_FEATURE_LEVEL level{};
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr,
                                 0, D3D11_SDK_VERSION, device.GetAddressOf(), &level, context.GetAddressOf())))
      GTEST_SKIP() << "no graphics device";
    D3D11_TEXTURE2D_DESC d{};
    d.Width = d.Height = 64;
    d.MipLevels = d.ArraySize = 1;
    d.SampleDesc.Count = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, back.GetAddressOf()), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(back.Get(), nullptr, rtv.GetAddressOf()), S_OK);
    Quenda::EngineDisplayBlock block;
    block.width = block.screenWidth = 64;
    block.height = block.screenHeight = 64;
    block.featureLevel = level;
    block.d3dDevice = device.Get();
    block.d3dContext = context.Get();
    block.renderTargetView = rtv.Get();
    video::CD3D11Driver::SetDisplayParams(block);
    fs = io::createFileSystem();
    SIrrlichtCreationParameters p;
    p.WindowSize = core::dimension2d<u32>(64, 64);
    driver = video::createDirectX11Driver(p, fs);
    ASSERT_TRUE(driver);
    InitArtCanvas(nullptr, nullptr, nullptr, driver, fs);
    vp::gui::BindGuiToEngine(driver, fs);

    platform = std::make_unique<vp::gui::GuiPlatformHolder>();
    platform->Initialise(device.Get(), ::testing::TempDir() + "MyGUI.log");
    platform->SetViewSize(64, 64);
    // One folder a process: ctest runs the tests side by side, each writing its fonts' files.
    dir = ::testing::TempDir() + "gui_dwfont_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    platform->AddResourceLocation(dir);
    root = std::make_unique<vp::gui::GuiRootHolder>(*platform);
    root->Initialise("");
  }
  void TearDown() override {
    MyGUI::ResourceDwFont::setMaxAtlasHeight(0);
    root.reset();
    platform.reset();
    vp::gui::BindGuiToEngine(nullptr, nullptr);
    ArtCanvasGlobals::context = nullptr;
    ArtCanvasGlobals::d2dDevice = nullptr;
    ArtCanvasGlobals::driver = nullptr;
    ArtCanvasGlobals::fileSystem = nullptr;
    if (driver) driver->drop();
    if (fs) fs->drop();
    video::CD3D11Driver::ClearDisplayParams();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // Loads one font definition (the inside of its Resource element) and answers it.
  MyGUI::ResourceDwFont* font(const std::string& name, const std::string& attributes, const std::string& inner) {
    const std::string file = name + ".xml";
    std::ofstream(dir + "/" + file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    << "<MyGUI type=\"Resource\" version=\"1.1\">\n  <Resource type=\"ResourceDwFont\" name=\""
                                    << name << "\" " << attributes << ">" << inner << "</Resource>\n</MyGUI>\n";
    root->LoadResource(file);
    auto* r = MyGUI::ResourceManager::getInstance().getByName(name, false);
    return r ? r->castType<MyGUI::ResourceDwFont>(false) : nullptr;
  }
  // The atlas pixel at (x, y) as B, G, R, A.
  std::array<int, 4> pixel(MyGUI::ResourceDwFont* f, unsigned x, unsigned y) {
    const auto p = vp::gui::test::TexturePixel(device.Get(), context.Get(), f->atlas()->texture(), x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  // A style big enough that a few hundred glyphs fill a 512 x 512 atlas.
  static void bigGlyphs(MyGUI::ResourceDwFont* f) {
    std::wcscpy(f->style().FontFace, L"DejaVu Sans");
    f->style().fFontSize = 60.0f;
    f->initialise(false);
  }

  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  vp::ComPtr<ID3D11Texture2D> back;
  vp::ComPtr<ID3D11RenderTargetView> rtv;
  io::IFileSystem* fs = nullptr;
  video::IVideoDriver* driver = nullptr;
  std::unique_ptr<vp::gui::GuiPlatformHolder> platform;
  std::unique_ptr<vp::gui::GuiRootHolder> root;
  std::string dir;
};

TEST_F(GuiWidgetsDwFont, DefinitionDefaultsAtlasSizesAndDrawingLimits) {
  MyGUI::ResourceDwFont* plain = font("PlainFont", "load=\"0\"", "");
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->style().FontFace, L"Calibri");
  EXPECT_FLOAT_EQ(plain->style().fFontSize, 17.0f);
  EXPECT_EQ(plain->style().iFontWeight, 400);
  EXPECT_EQ(plain->style().iTextAlignment, 2);
  EXPECT_EQ(plain->style().iParagraphAlignment, 2);
  EXPECT_EQ(plain->atlasWidth(), 512u);
  EXPECT_EQ(plain->cellSize(), 64u);

  struct Case {
    const char* name;
    const char* size;
    unsigned atlas, cell;
  } cases[] = {{"Size64", "64", 1024, 128}, {"Size639", "63.9", 512, 64}};
  for (const Case& c : cases) {
    MyGUI::ResourceDwFont* f =
        font(c.name, "load=\"0\"", std::string("<Property key=\"fFontSize\" value=\"") + c.size + "\"/>");
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->atlasWidth(), c.atlas) << c.name;
    EXPECT_EQ(f->atlasHeight(), c.atlas) << c.name;
    EXPECT_EQ(f->cellSize(), c.cell) << c.name;
  }

  // A new style applied in place: the cell caps the size, small sizes are not bold.
  plain->style().fFontSize = 200.0f;
  plain->initialise(false);
  EXPECT_FLOAT_EQ(plain->style().fFontSize, 64.0f);
  plain->style().fFontSize = 9.0f;
  plain->style().iFontWeight = 700;
  plain->initialise(false);
  EXPECT_EQ(plain->style().iFontWeight, 400);
}

TEST_F(GuiWidgetsDwFont, SquaresPackingAndSubstitute) {
  MyGUI::ResourceDwFont* f = font("Squares", "load=\"0\"", "");
  ASSERT_NE(f, nullptr);
  // The white square at (0, 0) and the faint red one at (17, 0), both 17 wide.
  const auto white = pixel(f, 8, 8);
  EXPECT_EQ(white, (std::array<int, 4>{255, 255, 255, 255}));
  const auto red = pixel(f, 17 + 8, 8);
  EXPECT_EQ(red[2], 255);
  EXPECT_EQ(red[1], 0);
  EXPECT_NEAR(red[3], 51, 1);
  // The first glyph drawn (the space) went to x = 36.
  const MyGUI::GlyphInfo* space = f->getGlyphInfo(' ');
  ASSERT_NE(space, nullptr);
  EXPECT_GE(space->uvRect.left * 512.0f, 36.0f);
  EXPECT_LT(space->uvRect.left * 512.0f, 37.0f);
  EXPECT_GT(space->advance, 0.0f);
  // A letter draws pixels inside its rectangle; the tab is eight spaces.
  const MyGUI::GlyphInfo* h = f->getGlyphInfo('H');
  ASSERT_NE(h, nullptr);
  EXPECT_GT(h->width, 3.0f);
  EXPECT_NEAR(f->getGlyphInfo('\t')->advance, 8 * space->advance, 1e-3);
  int inked = 0;
  for (float y = h->uvRect.top * 512; y < h->uvRect.bottom * 512; y += 1)
    inked += pixel(f, unsigned(h->uvRect.left * 512 + 2), unsigned(y))[3] > 128;
  EXPECT_GT(inked, 5);
  // Outside the basic multilingual plane: the '*' glyph.
  EXPECT_EQ(f->getGlyphInfo(0x1F600), f->getGlyphInfo('*'));
  ASSERT_NE(f->getGlyphInfo(MyGUI::FontCodeType::Cursor), nullptr);
}

TEST_F(GuiWidgetsDwFont, FullAtlasGrowsThenRestartsAtTheLargestSize) {
  MyGUI::ResourceDwFont* f = font("Grows", "load=\"0\"", "");
  ASSERT_NE(f, nullptr);
  bigGlyphs(f);
  const MyGUI::GlyphInfo first = *f->getGlyphInfo('A');
  MyGUI::Char c = 0x100;
  while (f->atlasHeight() == 512 && c < 0x400) f->getGlyphInfo(c++);
  ASSERT_EQ(f->atlasHeight(), 1024u);
  EXPECT_EQ(f->atlasWidth(), 512u);
  const MyGUI::GlyphInfo* again = f->getGlyphInfo('A');
  EXPECT_FLOAT_EQ(again->uvRect.top, first.uvRect.top / 2);
  EXPECT_FLOAT_EQ(again->uvRect.bottom, first.uvRect.bottom / 2);
  EXPECT_FLOAT_EQ(again->uvRect.left, first.uvRect.left);

  // No room to grow: the font starts over and goes on drawing.
  MyGUI::ResourceDwFont* g = font("Restarts", "load=\"0\"", "");
  ASSERT_NE(g, nullptr);
  MyGUI::ResourceDwFont::setMaxAtlasHeight(512);
  bigGlyphs(g);
  size_t most = 0;
  bool restarted = false;
  for (MyGUI::Char k = 0x100; k < 0x300 && !restarted; ++k) {
    const MyGUI::GlyphInfo* glyph = g->getGlyphInfo(k);
    ASSERT_NE(glyph, nullptr);
    restarted = g->glyphCount() < most;
    most = std::max(most, g->glyphCount());
  }
  EXPECT_TRUE(restarted);
  EXPECT_EQ(g->atlasHeight(), 512u);
  EXPECT_FALSE(g->fromCache());
  EXPECT_NE(g->getGlyphInfo('*'), nullptr);
  EXPECT_NE(g->getGlyphInfo(MyGUI::FontCodeType::Cursor), nullptr);
}

// A taller line raises the default height only while the font holds fewer than 90 glyphs.
TEST_F(GuiWidgetsDwFont, NinetyGlyphRule) {
  MyGUI::ResourceDwFont* early = font("Early", "load=\"0\"", "");
  ASSERT_NE(early, nullptr);
  const int before = early->getDefaultHeight();
  early->style().fFontSize = 40.0f;  // drawn in the style as it stands, no rebuild
  ASSERT_NE(early->getGlyphInfo('A'), nullptr);
  EXPECT_GT(early->getDefaultHeight(), before + 10);

  MyGUI::ResourceDwFont* late = font("Late", "load=\"0\"", "");
  ASSERT_NE(late, nullptr);
  for (MyGUI::Char c = 'A'; late->glyphCount() < 90; ++c) late->getGlyphInfo(c);
  const int settled = late->getDefaultHeight();
  late->style().fFontSize = 40.0f;
  ASSERT_NE(late->getGlyphInfo(0x100), nullptr);
  EXPECT_EQ(late->getDefaultHeight(), settled);
}

// A font read before the art canvas was set up draws once it is.
TEST_F(GuiWidgetsDwFont, FontReadBeforeTheArtCanvasDrawsLater) {
  vp::ComPtr<ID2D1DeviceContext2> saved = ArtCanvasGlobals::context;
  ArtCanvasGlobals::context = nullptr;
  MyGUI::ResourceDwFont* f = font("Early2", "load=\"0\"", "");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getGlyphInfo('A'), nullptr);  // nothing to draw with, no substitute yet
  ArtCanvasGlobals::context = saved;
  const MyGUI::GlyphInfo* a = f->getGlyphInfo('A');
  ASSERT_NE(a, nullptr);
  EXPECT_GT(a->width, 3.0f);
  EXPECT_NE(f->getGlyphInfo('*'), nullptr);
}

// The notepad's style applied in place to "CustomText" (as the stage does):
// drawn in the new style at once with printable ASCII ahead, the cache flag
// cleared, and the GUI's text geometry rebuilt at the next frame.
TEST_F(GuiWidgetsDwFont, NotepadStyleAppliedInPlace) {
  MyGUI::ResourceDwFont* f = font("CustomText", "load=\"0\"", "");
  ASSERT_NE(f, nullptr);
  const float narrow = f->getGlyphInfo('W')->width;
  const int lowHeight = f->getDefaultHeight();
  FontStyle style = f->style();
  std::wcscpy(style.FontFace, L"DejaVu Sans");
  style.fFontSize = 40.0f;
  style.fMarginLeft = style.fMarginRight = 8.0f;
  f->setFromCache(true);  // as a font that came from its cache files
  ID3D11RenderTargetView* target = rtv.Get();
  context->OMSetRenderTargets(1, &target, nullptr);
  const D3D11_VIEWPORT view{0, 0, 64, 64, 0, 1};
  context->RSSetViewports(1, &view);
  platform->DrawOneFrame();
  ASSERT_FALSE(platform->renderManager().updateRequested());

  EXPECT_TRUE(MyGUI::ApplyDwFontStyle("CustomText", style));
  EXPECT_FALSE(f->fromCache());
  EXPECT_FLOAT_EQ(f->style().fFontSize, 40.0f);
  EXPECT_FLOAT_EQ(f->style().fMarginLeft, 8.0f);
  EXPECT_TRUE(platform->renderManager().updateRequested());
  // Space, tab, the three special glyphs, '*', 0x20..0x7E and 0xB0 are there before any text asks.
  EXPECT_GE(f->glyphCount(), 95u + 5u);
  EXPECT_GT(f->getDefaultHeight(), lowHeight + 15);
  EXPECT_GT(f->getGlyphInfo('W')->width, 1.8f * narrow);
  EXPECT_NE(f->getGlyphInfo('*'), nullptr);

  EXPECT_FALSE(MyGUI::ApplyDwFontStyle("NoSuchFont", style));
}

// A ready-made atlas: "res/<name>.fgi" with its picture; one for another atlas size is ignored.
TEST_F(GuiWidgetsDwFont, CacheFilesGiveTheAtlasAndTheGlyphs) {
  auto fgi = [&](const std::string& name, std::uint32_t atlas) {
    std::vector<std::uint8_t> b;
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto f32 = [&](float f) {
      std::uint32_t v;
      std::memcpy(&v, &f, 4);
      u32(v);
    };
    for (std::uint32_t v : {0x00494746u, 2u, 19u, atlas, atlas, 40u, 0u, 20u}) u32(v);
    for (std::uint32_t code : {std::uint32_t('A'), std::uint32_t('*')}) {
      u32(code);
      for (float v : {10.0f, 19.0f, 11.0f, 0.5f, 0.0f, 0.1f, 0.0f, 0.12f, 0.04f}) f32(v);
    }
    std::filesystem::create_directories(dir + "/res");
    std::ofstream(dir + "/res/" + name + ".fgi", std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                           std::streamsize(b.size()));
    std::vector<std::uint8_t> bgra(std::size_t(atlas) * atlas * 4, 0);
    for (std::size_t i = 0; i < bgra.size(); i += 4) bgra[i + 1] = bgra[i + 3] = 255;  // opaque green
    ImageBlob png;
    ASSERT_EQ(SaveBgraImageFile(bgra.data(), atlas, atlas, L".png", png), S_OK);
    std::ofstream(dir + "/res/" + name + ".png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                           std::streamsize(png.size()));
  };
  fgi("Cached", 512);
  fgi("OtherSize", 1024);
  const bool flagBefore = driver->getTextureCreationFlag(video::ETCF_RENDER_TARGET_BINDABLE);
  MyGUI::ResourceDwFont* cached = font("Cached", "load=\"0\"", "");
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(driver->getTextureCreationFlag(video::ETCF_RENDER_TARGET_BINDABLE), flagBefore);
  EXPECT_TRUE(cached->fromCache());
  EXPECT_EQ(cached->getDefaultHeight(), 19);
  EXPECT_EQ(cached->packX(), 40u);
  const MyGUI::GlyphInfo* a = cached->getGlyphInfo('A');
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->advance, 11.0f);
  EXPECT_FLOAT_EQ(a->uvRect.right, 0.12f);
  EXPECT_EQ(pixel(cached, 100, 100), (std::array<int, 4>{0, 255, 0, 255}));  // the picture is the atlas
  ASSERT_NE(cached->getGlyphInfo(MyGUI::FontCodeType::Cursor), nullptr);

  MyGUI::ResourceDwFont* other = font("OtherSize", "load=\"0\"", "");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->fromCache());
  EXPECT_EQ(other->getDefaultHeight(), 17);
  EXPECT_EQ(pixel(other, 8, 8), (std::array<int, 4>{255, 255, 255, 255}));  // built anew
}

}  // namespace
