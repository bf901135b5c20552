// The art-font notepad: an in-engine panel over the player with a text editor
// shown in the current art-font style, three sample buttons (one per style of
// the notepad document), the command strip (back, read aloud, copy, paste,
// options, online library, font builder) and a small options window. It
// reads and writes the document of the running player stage.
#pragma once
#include <MYGUI/MyGUI.h>

#include <functional>
#include <string>
#include <vector>

#include "artfont/common/font_style.h"
#include "engine/irr.h"
#include "gui/layout/base_layout.h"
#include "gui/widgets/title_value_slider.h"

namespace MyGUI {

class LoPlayer : public wraps::BaseLayout {
 public:
  explicit LoPlayer(irr::video::IVideoDriver* driver);
  ~LoPlayer() override;
  static void declareLayoutFields(wraps::FieldAttributes<LoPlayer>& f);

  static constexpr int kMaxButtons = 8;
  void renderArtFontButton(int index);
  void openFontBuilder();
  void openOnlineFontLibrary();
  void showAppBar();
  void notifyMouseButtonClick(Widget* sender);
  void notifyToolTip(Widget* sender, const ToolTipInfo& info);
  void notifyEditTextChange(EditBox* sender);
  void saveTextFile();
  void onTextFileSaved(int status);
  // The text as it is saved: tag form with CR LF line ends.
  static std::wstring WithWindowsLineEnds(const std::wstring& text);
  // The visible characters of the selection, else of the whole text.
  std::wstring textToSpeak() const;

  // Where speech and launched addresses go (the platform's by default).
  std::function<void(const std::wstring&)> speak;
  std::function<void(const std::wstring&)> launch;

  Widget *mMain = nullptr, *mPnlAF = nullptr, *mPnlCtrl = nullptr;
  EditBox* mEdMain = nullptr;
  Button *mBtnNew = nullptr, *mBtnOpen = nullptr, *mBtnSave = nullptr, *mBtnTTS = nullptr, *mBtnFont = nullptr;
  Button *mBtnOption = nullptr, *mBtnCopy = nullptr, *mBtnPaste = nullptr, *mBtnFB = nullptr;
  Window* mWinOptions = nullptr;
  Button *mBtnResetFont = nullptr, *mBtnFontSize = nullptr, *mChkWordWrap = nullptr;
  TitleValueSlider* mTvsFontSize = nullptr;
  int mButtonCount = 0;
  Button* mButtons[kMaxButtons] = {};
  ITexture* mTextures[kMaxButtons] = {};

 private:
  void setToolTip(Widget* widget, const UString& text);
  void showOptions();
  irr::video::IVideoDriver* mDriver = nullptr;
  TextBox* mToolTip = nullptr;
};

// The sample of a style on a GUI texture: "text" drawn on a cleared target,
// with the lighting effects when the style has any. Render thread.
void DrawArtSample(const FontStyle& style, ITexture* texture, const wchar_t* text);

}  // namespace MyGUI
