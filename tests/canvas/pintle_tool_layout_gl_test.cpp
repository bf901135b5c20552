// The canvas tool windows on the running GUI: the text window's tabs switch
// the brush between its slots, the tool buttons and sliders reach the
// canvas's brush, and the file window saves, lists and loads paintings.
#include <MYGUI/MyGUI.h>

#include <filesystem>

#include "canvas/pintle_tools.h"
#include "gui/engine_binding.h"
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
    platform.Initialise(device.Get(), (std::filesystem::temp_directory_path() / "pintle-tools-gui.log").string());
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

}  // namespace
