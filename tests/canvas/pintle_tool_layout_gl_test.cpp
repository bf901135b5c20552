// The canvas tool windows on the running GUI: the text window's tabs switch
// the brush between its slots, the tool buttons and sliders reach the
// canvas's brush, and the file window saves, lists and loads paintings.
#include <MYGUI/MyGUI.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "canvas/pintle_tools.h"
#include "engine/driver/d3d11_driver.h"
#include "gui/engine_binding.h"
#include "gui/platform/render_manager.h"
#include "platform/storage/pickers.h"
#include "services/file_agent.h"
#include "gui/widgets/title_value_slider.h"
#include "platform/core/text.h"
#include "tests/canvas/pintle_fixture.h"

namespace {

class PintleToolsLayout : public PintleFixture {
 protected:
  void SetUp() override {
    PintleFixture::SetUp();
    if (HasFatalFailure()) return;
    folder = std::filesystem::temp_directory_path() / ("pintle-tools-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    vp::gui::BindGuiToEngine(driver, fs);
    platform.Initialise(host.device.Get(), (std::filesystem::temp_directory_path() / "pintle-tools-gui.log").string());
    platform.SetViewSize(int(kScreenW), int(kScreenH));
    platform.AddResourceLocation(VP_GUI_MEDIA_DIR);
    platform.AddResourceLocation(VP_CANVAS_MEDIA_DIR);
    root = std::make_unique<vp::gui::GuiRootHolder>(platform);
    root->Initialise("FN_Main.xml");
    root->LoadResource("FN_Layers.xml");
    root->CreateDialogManager();
    InstallPintleToolLayout(vp::Utf8ToWide(folder.string()));
    record.toolLayout = 1;
    Make();
    tools = dynamic_cast<LoPintleMain*>(canvas->toolLayout());
    ASSERT_TRUE(tools);
  }
  void TearDown() override {
    canvas.reset();
    SetPintleToolsFactory(nullptr);
    if (root) root->Shutdown();
    root.reset();
    platform.Shutdown();
    vp::gui::BindGuiToEngine(nullptr, nullptr);
    std::filesystem::remove_all(folder);
    PintleFixture::TearDown();
  }
  void Stroke(float x0, float y0, float x1, float y1) {
    canvas->OnInput(0, 1, x0, y0, nullptr);
    canvas->OnInput(0, 0, (x0 + x1) / 2, (y0 + y1) / 2, nullptr);
    canvas->OnInput(0, 0, x1, y1, nullptr);
    canvas->OnInput(0, 2, x1, y1, nullptr);
    canvas->ResetInput();
  }

  // The BGRA bytes of a texture, and how many of its pixels have some alpha.
  static std::vector<std::uint8_t> Pixels(irr::video::ITexture* t) {
    std::vector<std::uint8_t> out;
    const auto size = t->getSize();
    const auto* px = static_cast<const std::uint8_t*>(t->lock(irr::video::ETLM_READ_ONLY));
    if (!px) return out;
    for (irr::u32 y = 0; y < size.Height; ++y)
      out.insert(out.end(), px + y * t->getPitch(), px + y * t->getPitch() + size.Width * 4);
    t->unlock();
    return out;
  }
  static std::size_t Covered(const std::vector<std::uint8_t>& px) {
    std::size_t n = 0;
    for (std::size_t i = 3; i < px.size(); i += 4) n += px[i] > 8;
    return n;
  }

  std::filesystem::path folder;
  vp::gui::GuiPlatformHolder platform;
  std::unique_ptr<vp::gui::GuiRootHolder> root;
  LoPintleMain* tools = nullptr;
};

TEST_F(PintleToolsLayout, TextWindowAndTabsSwitchTheBrushBetweenItsSlots) {
  EXPECT_FALSE(tools->mWinTextBrush->getVisible());
  ASSERT_TRUE(tools->click("BtnShowTB"));
  EXPECT_TRUE(tools->mWinTextBrush->getVisible());
  EXPECT_TRUE(tools->textOption());
  EXPECT_EQ(canvas->brush.textStroke, 1u);

  // The outline-text tab draws with the ordinary brush, the text tab with the text brush.
  tools->mTcTB->setItemSelected(tools->mTiTbmST);
  tools->onTabChanged(tools->mTcTB, 1);
  EXPECT_FALSE(tools->textTabCurrent());
  EXPECT_EQ(canvas->brush.textStroke, 0u);
  tools->mTcTB->setItemSelected(tools->mTiTbmAT);
  tools->onTabChanged(tools->mTcTB, 0);
  EXPECT_TRUE(tools->textTabCurrent());
  EXPECT_EQ(canvas->brush.textStroke, 1u);

  // While the text window shows, the kaleidoscope stays off.
  EXPECT_FALSE(tools->toggleKaleido());
  EXPECT_EQ(canvas->kaleidoState, 0);
  EXPECT_FALSE(tools->mWinKld->getVisible());

  // Its close button hides it and gives the ordinary brush back.
  tools->onWindowButton(tools->mWinTextBrush, "close");
  EXPECT_FALSE(tools->mWinTextBrush->getVisible());
  EXPECT_FALSE(tools->mBtnShowTB->getStateSelected());
  EXPECT_EQ(canvas->brush.textStroke, 0u);
}

TEST_F(PintleToolsLayout, ToolButtonsAndSlidersReachTheCanvasBrush) {
  struct Case {
    const char* button;
    std::uint32_t shape;
  };
  for (const Case c : {Case{"BtnToolLine", 1}, Case{"BtnToolCircle", 2}, Case{"BtnToolBrush", 0}}) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(tools->click(c.button));
    EXPECT_EQ(canvas->brush.head.st, c.shape);
  }
  ASSERT_TRUE(tools->click("BtnKld8"));
  EXPECT_EQ(tools->kaleidoIndex(), 2);
  EXPECT_EQ(canvas->segmentCount, 12);

  ASSERT_TRUE(tools->click("BtnDN"));
  EXPECT_TRUE(canvas->animated);
  ASSERT_TRUE(tools->click("BtnDN"));
  EXPECT_FALSE(canvas->animated);

  // The morph slider at its top: both speed multipliers (6 x 1)^2 = 36.
  const size_t top = size_t(tools->mTvsSpeedM->getRange());
  tools->mTvsSpeedM->getSlider()->setScrollPosition(top);
  tools->mTvsSpeedM->userMoved(top);
  EXPECT_EQ(canvas->brush.head.morphSpeedMul, 36);
  EXPECT_EQ(canvas->brush.head.hueSpeedMul, 36);
  // The new brush shape reaches the strokes: a line commits two points.
  ASSERT_TRUE(tools->click("BtnToolLine"));
  Stroke(100, 100, 300, 200);
  ASSERT_EQ(canvas->history.history.size(), 1u);
  EXPECT_EQ(canvas->history.history[0].points.size(), 2u);
  EXPECT_FALSE(tools->click("NoSuchButton"));
}

TEST_F(PintleToolsLayout, FileWindowSavesListsAndLoadsPaintings) {
  Stroke(100, 100, 300, 200);
  Stroke(200, 300, 400, 100);
  ASSERT_EQ(canvas->history.history.size(), 2u);
  ASSERT_TRUE(tools->click("BtnOpenFiles"));
  EXPECT_TRUE(tools->mWinFileManager->getVisible());
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // A name that leaves the folder writes nothing; a dotted one lists without its extension.
  tools->mEdFileName->setCaption("../x");
  ASSERT_TRUE(tools->click("BtnFileSave"));
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x.sdsave"));
  EXPECT_EQ(tools->mLbxFiles->getItemCount(), 0u);
  tools->mEdFileName->setCaption("#FF0000a.b");
  ASSERT_TRUE(tools->click("BtnFileSave"));
  EXPECT_TRUE(std::filesystem::exists(folder / "a.b.sdsave"));
  ASSERT_EQ(tools->mLbxFiles->getItemCount(), 1u);
  EXPECT_EQ(tools->mLbxFiles->getItemNameAt(0).asUTF8(), "a.b");

  // Load needs a selected line; loading replaces the history and closes the window.
  canvas->history.Clear();
  ASSERT_TRUE(tools->click("BtnFileLoad"));
  EXPECT_TRUE(canvas->history.history.empty());
  tools->mLbxFiles->setIndexSelected(0);
  ASSERT_TRUE(tools->click("BtnFileLoad"));
  EXPECT_EQ(canvas->history.history.size(), 2u);
  EXPECT_FALSE(tools->mWinFileManager->getVisible());

  // Delete removes the selected painting.
  tools->showFileWindow(true);
  tools->mLbxFiles->setIndexSelected(0);
  ASSERT_TRUE(tools->click("BtnFileDel"));
  EXPECT_FALSE(std::filesystem::exists(folder / "a.b.sdsave"));
  EXPECT_EQ(tools->mLbxFiles->getItemCount(), 0u);
}

TEST_F(PintleToolsLayout, SampleAndPreviewAreTheGuiCanvasesTextures) {
  struct Case {
    MyGUI::Canvas* widget;
    irr::video::ITexture* target;
    const char* name;
    irr::u32 size;
  };
  for (const Case c : {Case{tools->mCvSample, tools->sampleTarget(), "mgrt", 256},
                       Case{tools->mCvTextBrush, tools->previewTarget(), "mgrttxt", 128}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.target);
    EXPECT_EQ(c.target->getName().getPath(), irr::io::path(c.name));
    EXPECT_EQ(c.target->getSize(), irr::core::dimension2du(c.size, c.size));
    auto* gui = dynamic_cast<MyGUI::DirectX11Texture*>(c.widget->getTexture());
    ASSERT_TRUE(gui);
    EXPECT_EQ(static_cast<irr::video::CD3D11Texture*>(c.target)->getDXTexture(), gui->texture());
  }
  // The sample shows the brush, and shows it still whatever the animation phase.
  canvas->SelectBrush(0, 8, true, 3, false);
  canvas->brush.head.brushRotMul = 1.0f;
  canvas->brush.head.morphSpeedMul = canvas->brush.head.hueSpeedMul = 9;
  tools->syncBrushControls(true);
  const std::vector<std::uint8_t> still = Pixels(tools->sampleTarget());
  EXPECT_GT(Covered(still), 2000u);
  canvas->phase = 0.37f;
  tools->syncBrushControls(true);
  EXPECT_TRUE(Pixels(tools->sampleTarget()) == still);
  EXPECT_FALSE(canvas->stroking);
}

TEST_F(PintleToolsLayout, TextFieldsClearTheTouchTable) {
  int cleared = 0;
  canvas->clearTouchTable = [&cleared] { ++cleared; };
  tools->onTextFocusLost(tools->mEdtTextBrush, nullptr);
  EXPECT_EQ(cleared, 1);
  tools->onTextFocusLost(tools->mEdtSTText, nullptr);
  EXPECT_EQ(cleared, 2);
  tools->onTextAccept(tools->mEdtTextBrush);
  EXPECT_GE(cleared, 3);
}

// A painting picked through the picker is copied on another thread; the
// painting changes only at the canvas's next frame, and a broken pick keeps it.
TEST_F(PintleToolsLayout, ImportThroughThePickerLandsAtTheNextFrame) {
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(vp::WideToUtf8(GetFileAgent()->TempPathBuffer(nullptr)));
  Stroke(100, 100, 300, 200);
  Stroke(200, 300, 400, 100);
  const std::filesystem::path good = folder / "picked.sdsave", broken = folder / "broken.sdsave";
  ASSERT_TRUE(Pintle::WritePainting(canvas->history, vp::Utf8ToWide(good.string())));
  std::ofstream(broken, std::ios::binary) << std::string(300, 'x');
  canvas->history.Clear();
  Stroke(150, 150, 250, 250);
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  struct Case {
    std::filesystem::path pick;
    std::size_t strokesAfter;
  };
  for (const Case& c : {Case{good, 2}, Case{broken, 2}}) {
    SCOPED_TRACE(c.pick.filename().string());
    picker->QueueAnswer(c.pick);
    const std::size_t before = canvas->history.history.size();
    ASSERT_TRUE(tools->click("BtnFileLoadFrom"));
    for (int i = 0; i < 1000 && !tools->importPending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(tools->importPending());
    EXPECT_EQ(canvas->history.history.size(), before);
    canvas->Update();
    EXPECT_FALSE(tools->importPending());
    EXPECT_EQ(canvas->history.history.size(), c.strokesAfter);
  }
  vp::SetPickerProvider(nullptr);
}

TEST_F(PintleToolsLayout, ToolFlagsShapeTheToolWindow) {
  // Both flags set: the window and groups as the layout file has them.
  const int width = tools->mWinTools->getWidth(), height = tools->mWinTools->getHeight();
  const MyGUI::IntPoint clockAt = tools->mPnlClockTools->getPosition();
  EXPECT_NE(height, 585);
  EXPECT_TRUE(tools->mPnlClockTools->getVisible());
  EXPECT_TRUE(tools->mPnlToolSpeed->getVisible());
  EXPECT_NE(tools->mPnlToolSpeed->getPosition(), clockAt);
  // Without the first flag the clock group goes and the speed group takes its place.
  record.layoutFlags[0] = 0;
  Make();
  tools = dynamic_cast<LoPintleMain*>(canvas->toolLayout());
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->mWinTools->getWidth(), width);
  EXPECT_EQ(tools->mWinTools->getHeight(), 585);
  EXPECT_FALSE(tools->mPnlClockTools->getVisible());
  EXPECT_TRUE(tools->mPnlToolSpeed->getVisible());
  EXPECT_EQ(tools->mPnlToolSpeed->getPosition(), clockAt);
}

}  // namespace
