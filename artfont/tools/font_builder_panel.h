// The font builder: an in-engine window that edits one text style live
// (face, size, weight, fill colours, image or pattern template, outline,
// shadow, glass, bevel, height map), draws a sample of it and tells its owner
// through eventStyleChanged and the apply callback. It edits the record given
// to show/setStyle in place; the caller keeps that record alive.
#pragma once
#include <MYGUI/MyGUI.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "artfont/common/font_style.h"
#include "gui/layout/base_layout.h"
#include "gui/widgets/colour_panel.h"
#include "gui/widgets/title_value_slider.h"

namespace MyGUI {

class FontBuilderPanel : public wraps::BaseLayout {
 public:
  FontBuilderPanel();
  ~FontBuilderPanel() override;
  static void declareLayoutFields(wraps::FieldAttributes<FontBuilderPanel>& f);

  // Sets the caption (the addition, " - ", the text of "FB.Cap"; the addition
  // is dropped on a window narrower than 380) and loads the style.
  void show(FontStyle* style, const UString& addition);
  void setStyle(FontStyle* style);
  void updateScrollCanvas();
  FontStyle* editedStyle() const { return mStyle; }
  // The process-wide style clipboard (a default style until the first copy).
  static FontStyle& styleClipboard();
  // The family names in the order of the "FontFace" list.
  static std::vector<std::wstring> SortFamilyNames(std::vector<std::wstring> names);

  std::vector<std::function<void(FontBuilderPanel*)>> eventStyleChanged;
  std::function<void(int apply)> applyCallback;

  // The handlers (a script or test drives them as the widgets do).
  void notifyUpdate();
  void notifyButton(Widget* sender);
  void notifyColour(Widget* swatch);
  void notifyWindowButton(Window* sender, const std::string& name);
  void notifyCancel(Widget* sender);
  void notifySlider(TitleValueSlider* sender, float value);
  void notifyComboAccept(ComboBox* sender, size_t index);
  void notifyComboMove(ComboBox* sender, size_t index);
  void notifyCheck(Widget* sender);
  void syncPickers();
  void placeColourPanels();
  void drawSample();

  Window* mMain = nullptr;
  ScrollView* mParam = nullptr;
  ComboBox *mFontFace = nullptr, *mCmbFontWeight = nullptr, *mColorCount = nullptr, *mOLColorCount = nullptr;
  ComboBox *mCmbTexture = nullptr, *mBgTemplate = nullptr, *mBgImage = nullptr, *mCmbHmImg = nullptr;
  Widget *mColPnl = nullptr, *mOLColPnl = nullptr, *mColPnlShadow = nullptr, *mPnlGlass = nullptr, *mPnlHM = nullptr;
  TitleValueSlider *mSldFontSize = nullptr, *mSldOLWidth = nullptr, *mSldTplPm0 = nullptr, *mSldTexScale = nullptr;
  TitleValueSlider *mSldAzimuth = nullptr, *mSldElevation = nullptr, *mSldShadowDis = nullptr, *mSldShadowDev = nullptr;
  TitleValueSlider *mSldSpecConst = nullptr, *mSldDiffConst = nullptr, *mSldBlurSize = nullptr, *mSldSpecScale = nullptr;
  TitleValueSlider *mSldSpecExpo = nullptr, *mTvsHmRatio = nullptr, *mTvsHmScale = nullptr;
  Button *mChkShadow = nullptr, *mChkGlass = nullptr, *mChkBevel = nullptr, *mChkHM = nullptr;
  ImageBox* mImgSample = nullptr;
  Button *mApply = nullptr, *mCancel = nullptr, *mBtnCopy = nullptr, *mBtnPaste = nullptr;
  // Fill 0..2, outline 0..1, shadow.
  MgColourButton* mFill[3] = {};
  MgColourButton* mOutline[2] = {};
  MgColourButton* mShadow = nullptr;

 private:
  void fillFolder(ComboBox* combo, const std::string& folder);
  std::vector<TitleValueSlider*> sliders() const;
  std::vector<std::unique_ptr<MgColourButton>> mColourButtons;
  FontStyle* mStyle = nullptr;
  ITexture* mSampleTexture = nullptr;
  std::string mSampleName;
};

// The text as UTF-8 after a round trip through the GUI library's string (the
// form the panel's lists hold).
std::string ToUtf8ViaUString(const std::wstring& text);
// The GUI language's text for a tag; the fallback when the language has none.
UString TagText(const std::string& tag, const UString& fallback);
// Loads the art-font tools' skins once (the combo boxes, lists and scroll views).
void LoadArtToolsSkins();

}  // namespace MyGUI
