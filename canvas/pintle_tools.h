// LoPintleMain: the drawing canvas's tool windows ("TqlMain.layout"): brush
// shape, colours, size and speeds, kaleidoscope, animation, undo, the text
// brush and outline text, and the painting files of "sdfile". The canvas makes
// it through the tools factory (InstallPintleToolLayout) and owns it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "canvas/pintle.h"
#include "gui/layout/base_layout.h"
#include "services/file_agent.h"

namespace MyGUI {
class Button;
class Canvas;
class EditBox;
class ListBox;
class TabControl;
class TabItem;
class TitleValueSlider;
class Window;
class MgColourButton;
class FontBuilderPanel;
}  // namespace MyGUI

class LoPintleMain final : public wraps::BaseLayout, public IPintleTools {
 public:
  // folder: where the paintings live (with or without its trailing '/').
  LoPintleMain(Pintle* canvas, std::wstring folder);
  ~LoPintleMain() override;
  static void declareLayoutFields(wraps::FieldAttributes<LoPintleMain>& f);

  // IPintleTools.
  void setBrush(StrokeRecord* brush) override { mBrush = brush; }
  void syncBrushControls(bool drawSample) override;
  void showImagePanel(bool image) override;
  const std::vector<FontStyle>* textStyleItems() const override { return nullptr; }
  void selectTextTab() override;
  void showTextWindow(bool show) override;
  void drawStylePreview(const FontStyle& style) override;
  void setBuilderStyle(const FontStyle& style) override;
  bool textTabCurrent() const override;
  bool textOption() const override;
  void setKaleidoIndex(int index) override { mKaleidoIndex = index; }
  std::wstring textBrushCaption() const override;
  bool toggleKaleido() override;
  float brushScale() const override;
  float textScale() const override;
  // Runs the import completions that arrived since the last frame.
  void runPostedWork() override;

  // Handlers.
  void onButtonClick(MyGUI::Widget* sender);
  void onSliderChanged(MyGUI::TitleValueSlider* sender, float value);
  void onColourChanged(MyGUI::Widget* sender);
  void onTextFocusGained(MyGUI::Widget* sender, MyGUI::Widget* previous);
  void onTextFocusLost(MyGUI::Widget* sender, MyGUI::Widget* next);
  void onTextAccept(MyGUI::EditBox* sender);
  void onWindowButton(MyGUI::Window* sender, const std::string& name);
  void onTabChanged(MyGUI::TabControl* sender, size_t index);
  void onStyleChanged(MyGUI::FontBuilderPanel* panel);
  void onFileCommand(MyGUI::Widget* sender);
  void hideTextWindow();
  void openFontBuilder(bool full);
  void showFileWindow(bool show);
  // The import completion (name, size) on the copied file "temp.loadsd"
  // (render thread).
  void importCompleted(const std::wstring& name, std::uint64_t size);
  // What the file agent calls when a picked painting was copied (any thread):
  // the completion waits for the canvas's next frame.
  FileDataCallback importCallback();
  bool importPending() const;

  // A widget of the layout by its name in "TqlMain.layout" (null: none).
  MyGUI::Widget* widget(const std::string& name) const;
  // Clicks a button as the user does; false: no such button.
  bool click(const std::string& name);
  int kaleidoIndex() const { return mKaleidoIndex; }
  const std::wstring& folder() const { return mFolder; }

  MyGUI::Window* mWinTools = nullptr;
  MyGUI::Canvas* mCvSample = nullptr;
  MyGUI::Button *mBtnToolBrush = nullptr, *mBtnToolLine = nullptr, *mBtnToolCircle = nullptr;
  MyGUI::Button *mBtnToolUndo = nullptr, *mBtnToolBrushLib = nullptr;
  MyGUI::Widget* mPnlToolCols = nullptr;
  MyGUI::TitleValueSlider *mTvsToolScale = nullptr, *mTvsToolHue = nullptr, *mTvsSpeedR = nullptr,
                          *mTvsSpeedM = nullptr;
  MyGUI::Button* mBtnKld[4] = {};
  MyGUI::Button *mBtnDN = nullptr, *mBtnShowTB = nullptr;
  MyGUI::Widget *mPnlClockTools = nullptr, *mPnlToolSpeed = nullptr;
  MyGUI::Window* mWinTextBrush = nullptr;
  MyGUI::TabControl* mTcTB = nullptr;
  MyGUI::EditBox* mEdtTextBrush = nullptr;
  MyGUI::Canvas* mCvTextBrush = nullptr;
  MyGUI::Button *mBtnTextStyle = nullptr, *mBtnTextFont = nullptr;
  MyGUI::EditBox* mEdtSTText = nullptr;
  MyGUI::TitleValueSlider *mTvsTextScale = nullptr, *mTvsSTSize = nullptr;
  MyGUI::Button *mChkSTManualPlace = nullptr, *mBtnSTGen = nullptr;
  MyGUI::TabItem *mTiTbmAT = nullptr, *mTiTbmST = nullptr;
  MyGUI::Window* mWinKld = nullptr;
  MyGUI::TitleValueSlider *mTvsKldCount = nullptr, *mTvsKldRot = nullptr;
  MyGUI::Window* mWinFileManager = nullptr;
  MyGUI::EditBox* mEdFileName = nullptr;
  MyGUI::Button *mBtnFileSave = nullptr, *mBtnFileLoad = nullptr, *mBtnFileDel = nullptr, *mBtnFileSaveTo = nullptr,
                *mBtnFileLoadFrom = nullptr;
  MyGUI::ListBox* mLbxFiles = nullptr;
  MyGUI::Widget* mPnlFileButtons = nullptr;
  // The two buttons of "WinTools" that open the kaleidoscope and file windows.
  MyGUI::Button *mBtnOpenKld = nullptr, *mBtnOpenFiles = nullptr;

 private:
  void flipToggle(MyGUI::Widget* sender);
  void connectButtons(MyGUI::Widget* parent, void (LoPintleMain::*handler)(MyGUI::Widget*));
  void connectSliders(MyGUI::Widget* parent);
  void drawBrushSample();
  void layOutToolFlags();
  std::wstring paintingPath(const std::wstring& name) const;

  Pintle* mCanvas;
  StrokeRecord* mBrush = nullptr;
  int mKaleidoIndex = 3;
  std::wstring mFolder;
  std::unique_ptr<MyGUI::MgColourButton> mColour[2];
  std::unique_ptr<MyGUI::FontBuilderPanel> mFontBuilder;
  // The engine textures on the GUI textures of "CvSample" and "CvTextBrush".
  irr::video::ITexture* mSampleTarget = nullptr;  // "mgrt"
  irr::video::ITexture* mTextTarget = nullptr;    // "mgrttxt"
  // Import completions left by other threads (shared with the callbacks, which
  // may outlive the layout).
  struct PostedImports {
    mutable std::mutex lock;
    std::vector<std::pair<std::wstring, std::uint64_t>> pending;
  };
  std::shared_ptr<PostedImports> mPosted = std::make_shared<PostedImports>();

 public:
  irr::video::ITexture* sampleTarget() const { return mSampleTarget; }
  irr::video::ITexture* previewTarget() const { return mTextTarget; }
};

// Installs the canvas's tools factory: a canvas whose record asks for its tool
// layout gets a LoPintleMain with its paintings in folder (empty: "sdfile" of
// the application's local folder). The GUI must be running; the layout's
// resources ("TqlMain.layout", "PintleSkins.xml") must be on its resource path.
void InstallPintleToolLayout(std::wstring folder = {});
