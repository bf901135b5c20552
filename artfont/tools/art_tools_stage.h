// What the notepad and the font builder use of the running player stage, and
// the stage-port adapters of the two panels.
#pragma once
#include <memory>
#include <string>

#include "artfont/tools/font_builder_panel.h"
#include "artfont/tools/notepad_layout.h"
#include "engine/stage/art_text_port.h"

namespace ZuEngine {
class PlayerStage;
}

namespace MyGUI {

// The font builder as the stage holds it: the panel edits the stage's copy of
// the style handed to Show, or (through panel()) a document item in place.
class StageFontBuilder final : public ZuEngine::IFontBuilderPanel {
 public:
  explicit StageFontBuilder(std::function<void(int)> onApply);
  void Show(const FontStyle& style, const std::wstring& name) override;
  void UpdateScrollCanvas() override { mPanel.updateScrollCanvas(); }
  void SetRootVisible(bool visible) override { mPanel.mainWidget()->setVisible(visible); }
  void Place(int viewWidth, int viewHeight) override;
  const FontStyle& CurrentStyle() const override;
  FontBuilderPanel& panel() { return mPanel; }

 private:
  FontBuilderPanel mPanel;
  FontStyle mStyle;
};

class StageNotepad final : public ZuEngine::IStageNotepad {
 public:
  explicit StageNotepad(irr::video::IVideoDriver* driver) : mNotepad(driver) {}
  bool RootVisible() const override { return mNotepad.mainWidget()->getVisible(); }
  void SetRootVisible(bool visible) override { mNotepad.mainWidget()->setVisible(visible); }
  void SetRootCoord(int x, int y, int width, int height) override {
    mNotepad.mainWidget()->setCoord(x, y, width, height);
  }
  int ToolStripRight() const override { return mNotepad.mPnlCtrl->getLeft() + mNotepad.mPnlCtrl->getWidth(); }
  // The stage hides the options window with the rest; it never shows it.
  void SetToolStripVisible(bool visible) override {
    if (!visible) mNotepad.mWinOptions->setVisible(false);
  }
  bool WordWrap() const override { return mNotepad.mChkWordWrap->getStateSelected(); }
  void SetEditorFont(const std::string& font) override { mNotepad.mEdMain->setFontName(font); }
  void OpenFontBuilder() override { mNotepad.openFontBuilder(); }
  void OpenOnlineFontLibrary() override { mNotepad.openOnlineFontLibrary(); }
  void ShowAppBar() override { mNotepad.showAppBar(); }
  void RenderArtFontButton(int item) override { mNotepad.renderArtFontButton(item); }
  LoPlayer& notepad() { return mNotepad; }

 private:
  LoPlayer mNotepad;
};

// The stage's panel, made when missing (none without a stage or binding).
FontBuilderPanel* StageFontBuilderPanel(ZuEngine::PlayerStage* stage);
// The editor in the current item's style: the stage's "CustomText" font in
// the item's style at the document's font size; nothing with no item chosen.
void ApplyEditorStyle(ZuEngine::PlayerStage* stage, EditBox* editor);

}  // namespace MyGUI
