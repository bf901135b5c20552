/*
 * Keeps one text style record and a window of widgets in step in both directions. setStyle loads
 * the record into the widgets; from then on a changed slider, combo, check box or colour button
 * ends in notifyUpdate, which reads the widgets back into the same record, calls the listeners and
 * the apply callback, then refreshes the pickers and the sample picture. The record belongs to the
 * caller and is held by pointer, so without one the update and the drawing do nothing. Paste turns
 * the flow round and has to load the widgets before they are read again. The constructor fills the
 * lists that later calls select in by index.
 */
#include "artfont/tools/font_builder_panel.h"
#include "artfont/tools/notepad_layout.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <filesystem>

#include "artfont/art_canvas.h"
#include "artfont/art_text.h"
#include "engine/runtime/engine_globals.h"
#include "gui/platform/render_manager.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/d2d/dwrite.h"
#include "services/package.h"

namespace MyGUI {

VP_GUI_LAYOUT(FontBuilderPanel, "FontBuilder.layout");

namespace {

// The first line of the image lists. PickedImage compares the caption with this text to tell "no
// image" from a name, so the list entry and the comparison must use the same constant.
const char* const kNone = "[none]";

// Packs a colour as alpha, red, green, blue from the top byte down. A channel is rounded to the
// nearest step and held to 0..255: 0.5 gives floor(127.5 + 0.5) = 128. Rounding instead of cutting
// lets a colour that went through ToButtonColour come back unchanged.
std::uint32_t ToStyleColour(const Colour& c) {
  auto ch = [](float v) { return std::uint32_t(std::clamp(std::floor(v * 255.0f + 0.5f), 0.0f, 255.0f)); };
  return ch(c.alpha) << 24 | ch(c.red) << 16 | ch(c.green) << 8 | ch(c.blue);
}
// The reverse of ToStyleColour, with alpha taken from the top byte but passed last: 0x80FF0000
// becomes red 1, green 0, blue 0, alpha 128/255.
Colour ToButtonColour(std::uint32_t v) {
  return Colour(float((v >> 16) & 255) / 255.0f, float((v >> 8) & 255) / 255.0f, float(v & 255) / 255.0f,
                float(v >> 24) / 255.0f);
}

// Cuts the text to what fits and ends it with a zero, so a capacity of 228 keeps at most 227
// characters. The capacity must be at least 1, as capacity - 1 is unsigned.
void CopyText(wchar_t* out, size_t capacity, const UString& text) {
  const std::wstring w = text.asWStr();
  const size_t n = std::min(w.size(), capacity - 1);
  std::wmemcpy(out, w.data(), n);
  out[n] = 0;
}

// Selects an index the combo has (none when it has no items).
void SelectClamped(ComboBox* combo, int index) {
  // The early return also keeps the clamp valid, as its upper bound would be -1 for an empty list.
  // With three items, -1 selects 0 and 9 selects 2.
  if (combo->getItemCount() == 0) return;
  combo->setIndexSelected(size_t(std::clamp(index, 0, int(combo->getItemCount()) - 1)));
}
// Reads a combo with no selection as its first line, so callers can use the result as an index or
// a mode without a check of their own.
int Selected(ComboBox* combo) {
  const size_t i = combo->getIndexSelected();
  return i == ITEM_NONE ? 0 : int(i);
}

// Takes either slash as a separator: "res/gui/tex/a.png" gives "a.png". A path without one comes
// back whole, and one that ends in a slash gives an empty name.
std::wstring FileNamePart(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"/\\");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The image a picker names: its text, or folder + "/" + the text when the
// text is the selected list item's.
bool PickedImage(ComboBox* combo, const std::string& folder, std::wstring* out) {
  const UString text = combo->getCaption();
  if (text == kNone) return false;
  const size_t i = combo->getIndexSelected();
  if (i != ITEM_NONE && i != 0 && combo->getItemNameAt(i) == text)
    *out = vp::Utf8ToWide(folder) + L"/" + text.asWStr();
  else
    *out = text.asWStr();
  return true;
}

// Shows a style's image in its picker: the item of that name, else the path as text.
void ShowImage(ComboBox* combo, const wchar_t* image) {
  const UString name(FileNamePart(image));
  const size_t i = combo->findItemIndexWith(name);
  if (i != ITEM_NONE) {
    combo->setIndexSelected(i);
  } else {
    // The selection is cleared before the caption is set, since changing a combo's selection also
    // changes its caption. With no line selected, PickedImage later returns this path as it
    // stands, without a folder in front.
    combo->setIndexSelected(ITEM_NONE);
    combo->setCaption(UString(std::wstring(image)));
  }
}

}  // namespace

std::string ToUtf8ViaUString(const std::wstring& text) { return UString(text).asUTF8(); }

UString TagText(const std::string& tag, const UString& fallback) {
  const UString text = LanguageManager::getInstance().replaceTags("#{" + tag + "}");
  // An unknown tag comes back as itself (possibly with its '#' escaped).
  return text.asUTF8().find("{" + tag + "}") != std::string::npos ? fallback : text;
}

void LoadArtToolsSkins() {
  // One skin stands for the whole skin file: if it is already known, the file is not loaded again.
  if (!ResourceManager::getInstance().isExist("AtComboBox")) ResourceManager::getInstance().load("ArtToolsSkins.xml");
}

FontStyle& FontBuilderPanel::styleClipboard() {
  // Made on the first call and shared by all panels, so a style copied in one can be pasted in
  // another. Copy and paste assign whole records and keep no link to the source.
  static FontStyle clipboard;
  return clipboard;
}

// Takes the list by value and returns it sorted; names that compare equal keep their order.
std::vector<std::wstring> FontBuilderPanel::SortFamilyNames(std::vector<std::wstring> names) {
  // By UTF-16 code units, so a character outside the basic plane (a
  // surrogate pair) sorts below U+E000..U+FFFF as it does in UTF-16.
  auto units = [](const std::wstring& s) {
    std::u16string out;
    for (wchar_t c : s) {
      const std::uint32_t cp = std::uint32_t(c);
      // Characters above U+FFFF are split into a surrogate pair. For U+1F600 the rest is 0xF600:
      // its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00. On a platform
      // with 16-bit wchar_t this branch is not reached and the units pass through as they are.
      if (cp >= 0x10000) {
        out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        out.push_back(char16_t(cp));
      }
    }
    return out;
  };
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::wstring& a, const std::wstring& b) { return units(a) < units(b); });
  return names;
}

// Pairs the member pointers with widget names of the layout. The names must match the layout's
// spelling, including the few that carry a prefix such as "mSld" or "mSld_". The rest of the class
// uses these pointers without null checks.
void FontBuilderPanel::declareLayoutFields(wraps::FieldAttributes<FontBuilderPanel>& f) {
  f.add(&FontBuilderPanel::mMain, "_Main");
  f.add(&FontBuilderPanel::mParam, "Param");
  f.add(&FontBuilderPanel::mFontFace, "FontFace");
  f.add(&FontBuilderPanel::mCmbFontWeight, "CmbFontWeight");
  f.add(&FontBuilderPanel::mSldFontSize, "mSldFontSize");
  f.add(&FontBuilderPanel::mColorCount, "ColorCount");
  f.add(&FontBuilderPanel::mColPnl, "ColPnl");
  f.add(&FontBuilderPanel::mOLColorCount, "OLColorCount");
  f.add(&FontBuilderPanel::mOLColPnl, "OLColPnl");
  f.add(&FontBuilderPanel::mSldOLWidth, "mSldOLWidth");
  f.add(&FontBuilderPanel::mColPnlShadow, "ColPnlShadow");
  f.add(&FontBuilderPanel::mCmbTexture, "CmbTexture");
  f.add(&FontBuilderPanel::mBgTemplate, "BgTemplate");
  f.add(&FontBuilderPanel::mBgImage, "BgImage");
  f.add(&FontBuilderPanel::mSldTplPm0, "mSldTplPm0");
  f.add(&FontBuilderPanel::mSldTexScale, "mSldTexScale");
  f.add(&FontBuilderPanel::mChkShadow, "ChkShadow");
  f.add(&FontBuilderPanel::mSldShadowDis, "mSldShadowDis");
  f.add(&FontBuilderPanel::mSldShadowDev, "mSldShadowDev");
  f.add(&FontBuilderPanel::mChkGlass, "ChkGlass");
  f.add(&FontBuilderPanel::mChkBevel, "ChkBevel");
  f.add(&FontBuilderPanel::mPnlGlass, "PnlGlass");
  f.add(&FontBuilderPanel::mSldAzimuth, "mSld_Azimuth");
  f.add(&FontBuilderPanel::mSldElevation, "mSld_Elevation");
  f.add(&FontBuilderPanel::mSldSpecConst, "mSldSpecConst");
  f.add(&FontBuilderPanel::mSldDiffConst, "mSldDiffConst");
  f.add(&FontBuilderPanel::mSldBlurSize, "mSldBlurSize");
  f.add(&FontBuilderPanel::mSldSpecScale, "mSldSpecScale");
  f.add(&FontBuilderPanel::mSldSpecExpo, "mSldSpecExpo");
  f.add(&FontBuilderPanel::mPnlHM, "PnlHM");
  f.add(&FontBuilderPanel::mChkHM, "ChkHM");
  f.add(&FontBuilderPanel::mCmbHmImg, "CmbHmImg");
  f.add(&FontBuilderPanel::mTvsHmRatio, "TvsHmRatio");
  f.add(&FontBuilderPanel::mTvsHmScale, "TvsHmScale");
  f.add(&FontBuilderPanel::mImgSample, "ImgSample");
  f.add(&FontBuilderPanel::mApply, "Apply");
  f.add(&FontBuilderPanel::mCancel, "Cancel");
  f.add(&FontBuilderPanel::mBtnCopy, "BtnCopy");
  f.add(&FontBuilderPanel::mBtnPaste, "BtnPaste");
}

// The list the constructor connects to notifySlider. A new slider has to be added here as well, or
// moving it will not update the style. The pointers are copied, so call this after the layout has
// filled them.
std::vector<TitleValueSlider*> FontBuilderPanel::sliders() const {
  return {mSldFontSize,  mSldOLWidth,   mSldTplPm0,   mSldTexScale,  mSldAzimuth,
          mSldElevation, mSldShadowDis, mSldShadowDev, mSldSpecConst, mSldDiffConst,
          mSldBlurSize,  mSldSpecScale, mSldSpecExpo, mTvsHmScale,   mTvsHmRatio};
}

FontBuilderPanel::FontBuilderPanel() {
  // The skins come first because the layout's widgets are built with them, and the layout comes
  // before the rest because the lines below use the widget pointers it fills.
  LoadArtToolsSkins();
  initialiseByAttributes(this);
  mMain->eventWindowButtonPressed += newDelegate(this, &FontBuilderPanel::notifyWindowButton);
  updateScrollCanvas();
  for (Button* b : {mApply, mBtnCopy, mBtnPaste}) b->eventMouseButtonClick += newDelegate(this, &FontBuilderPanel::notifyButton);
  mCancel->eventMouseButtonClick += newDelegate(this, &FontBuilderPanel::notifyCancel);
  for (TitleValueSlider* s : sliders())
    s->eventValueChanged += newDelegate(this, &FontBuilderPanel::notifySlider);

  // Makes a colour button in a parent at a horizontal offset; mColourButtons owns it and the
  // returned pointer is only a reference to it. Preview and acceptance both lead to notifyColour,
  // so the style follows the colour while it is still being chosen.
  auto make = [this](Widget* parent, int x) {
    mColourButtons.push_back(std::make_unique<MgColourButton>(parent, UString()));
    MgColourButton* b = mColourButtons.back().get();
    b->mainWidget()->setPosition(x, 0);
    b->eventColourAccepted.push_back([this](Widget* swatch) { notifyColour(swatch); });
    b->eventColourPreview.push_back([this](Widget* swatch) { notifyColour(swatch); });
    return b;
  };
  // The buttons stand 38 apart, so the three fill buttons are at 0, 38 and 76. They must all exist
  // before placeColourPanels runs, as it uses their panels unchecked.
  for (int i = 0; i < 3; ++i) mFill[i] = make(mColPnl, 38 * i);
  for (int i = 0; i < 2; ++i) mOutline[i] = make(mOLColPnl, 38 * i);
  mShadow = make(mColPnlShadow, 0);
  if (!ZuEngine::Globals().isMobile) placeColourPanels();

  // The lines follow the weight table's order, because setStyle and notifyUpdate turn a weight
  // into a line number and back through FontWeightIndex and FontWeightAt.
  for (int i = 0; i < kFontWeightCount; ++i) mCmbFontWeight->addItem(FontWeightTable[i].text);
  for (ComboBox* c : {mCmbFontWeight, mColorCount, mOLColorCount, mCmbTexture})
    c->eventComboAccept += newDelegate(this, &FontBuilderPanel::notifyComboAccept);
  // These lists react as soon as the user moves to another line, so images and faces can be tried
  // out one after another; the combos above wait until a line is accepted.
  for (ComboBox* c : {mBgTemplate, mBgImage, mCmbHmImg, mFontFace})
    c->eventComboChangePosition += newDelegate(this, &FontBuilderPanel::notifyComboMove);
  if (ZuEngine::Globals().isMobile) mFontFace->setMaxListLength(360);
  fillFolder(mBgTemplate, "res/gui/tpl");
  fillFolder(mBgImage, "res/gui/tex");
  fillFolder(mCmbHmImg, "res/gui/hm");
  for (Button* b : {mChkShadow, mChkGlass, mChkBevel, mChkHM})
    b->eventMouseButtonClick += newDelegate(this, &FontBuilderPanel::notifyCheck);

  // The families of the installed fonts.
  std::vector<std::wstring> names;
  // Without a DirectWrite factory or a font collection the face list stays empty. The style's face
  // can still be shown, since setStyle writes it as a caption.
  if (IDWriteFactory* dw = ArtCanvasGlobals::dwFactory.Get()) {
    vp::ComPtr<IDWriteFontCollection> fonts;
    if (SUCCEEDED(dw->GetSystemFontCollection(fonts.GetAddressOf())) && fonts)
      for (UINT32 i = 0; i < fonts->GetFontFamilyCount(); ++i) {
        std::wstring name;
        if (SUCCEEDED(fonts->GetFamilyName(i, &name)) && !name.empty()) names.push_back(name);
      }
  }
  for (const std::wstring& n : SortFamilyNames(names)) mFontFace->addItem(ToUtf8ViaUString(n));

  // The sample texture, made once.
  const IntSize size = mImgSample->getSize();
  mSampleName = "FBSampleTex";
  RenderManager& rm = RenderManager::getInstance();
  mSampleTexture = rm.getTexture(mSampleName);
  if (!mSampleTexture) {
    mSampleTexture = rm.createTexture(mSampleName);
    // The size is held to at least 1 by 1, as a texture cannot be created with a zero side when
    // the sample widget has no area yet.
    mSampleTexture->createManual(std::max(1, size.width), std::max(1, size.height), TextureUsage::RenderTarget,
                                 PixelFormat::R8G8B8A8);
  }
  mImgSample->setImageTexture(mSampleName);
  mImgSample->setImageCoord(IntCoord(0, 0, size.width, size.height));
}

FontBuilderPanel::~FontBuilderPanel() {
  // The buttons' widgets sit inside the layout's own panels, so they are destroyed here, while
  // those still exist; the base class destructor runs after this body.
  mColourButtons.clear();
  if (mSampleTexture) RenderManager::getInstance().destroyTexture(mSampleTexture);
}

void FontBuilderPanel::fillFolder(ComboBox* combo, const std::string& folder) {
  combo->addItem(kNone);
  // The count is 1 here if the list started empty. A list that already had lines now has at least
  // 2 and is left without the folder's files.
  if (combo->getItemCount() < 2) {
    // The package's folder in listing order; one that cannot be listed leaves "[none]".
    std::error_code ec;
    // The overloads with an error code are used so that a missing or unreadable folder ends the
    // loop instead of throwing out of the constructor.
    for (std::filesystem::directory_iterator it(Quenda::AssetPath(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Names of one or two characters are left out.
      if (name.size() > 2) combo->addItem(name);
    }
  }
  combo->setIndexSelected(0);
}

// Sets the scrollable height to the bottom edge of the height map panel and keeps the width. Call
// it again when that panel moves or changes its height.
void FontBuilderPanel::updateScrollCanvas() {
  const IntSize canvas = mParam->getCanvasSize();
  mParam->setCanvasSize(canvas.width, mPnlHM->getTop() + mPnlHM->getHeight());
}

void FontBuilderPanel::show(FontStyle* style, const UString& addition) {
  UString caption = TagText("FB.Cap", "Font Builder");
  if (!addition.empty() && mMain->getWidth() >= 380) caption = addition + UString(" - ") + caption;
  mMain->setCaption(caption);
  setStyle(style);
}

// Loads the widgets from the record and keeps the pointer for later edits. A null style detaches
// the panel: the widgets keep what they show, and notifyUpdate then writes nowhere.
void FontBuilderPanel::setStyle(FontStyle* style) {
  mStyle = style;
  if (!mStyle) return;
  FontStyle& s = *mStyle;
  // The face is shown as plain caption with no line selected. notifyUpdate copies a face only from
  // a selected line, so a font that is not installed here keeps its name in the style until the
  // user picks another.
  mFontFace->setIndexSelected(ITEM_NONE);
  mFontFace->setCaption(UString(std::wstring(s.FontFace)));
  mSldTexScale->setValue(s.fTexScale);
  mSldFontSize->setValue(s.fFontSize);
  mSldTplPm0->setValue(s.fPatternPM0);
  // The slider shows half of the stored width and notifyUpdate doubles it again: a stored 6 is
  // shown as 3 and written back as 6.
  mSldOLWidth->setValue(s.Outlines[0].fOlWidth * 0.5f);
  mSldBlurSize->setValue(s.fGlassBevel);
  mSldSpecScale->setValue(s.fGlassScale);
  mSldSpecExpo->setValue(s.fGlassExp);
  mSldSpecConst->setValue(s.fGlassConst);
  mSldDiffConst->setValue(s.fBevelConst);
  mSldAzimuth->setValue(s.fAzimuth);
  mSldElevation->setValue(s.fElevation);
  mSldShadowDis->setValue(s.fShadowDis);
  mSldShadowDev->setValue(s.fShadowDev);
  mTvsHmRatio->setValue(s.fmRatio);
  mTvsHmScale->setValue(s.fmScale);
  // Indices from a style (a downloaded pack's too) are kept to the lists.
  SelectClamped(mCmbTexture, s.bPattern);
  SelectClamped(mCmbFontWeight, FontWeightIndex(s.iFontWeight));
  mChkGlass->setStateSelected(s.bGlass != 0);
  mChkShadow->setStateSelected(s.bShadow != 0);
  mChkBevel->setStateSelected(s.bBevelLight != 0);
  mChkHM->setStateSelected(s.fmEnabled != 0);
  SelectClamped(mColorCount, s.iColor - 1);
  for (int i = 0; i < 3; ++i) mFill[i]->setColour(ToButtonColour(s.Colors[i]), false);
  mOutline[0]->setColour(ToButtonColour(s.Outlines[0].xOlColor0), false);
  mOutline[1]->setColour(ToButtonColour(s.Outlines[0].xOlColor1), false);
  mShadow->setColour(ToButtonColour(s.xShadowColor), false);
  SelectClamped(mOLColorCount, s.Outlines[0].bOlUseFillBr ? 0 : s.Outlines[0].xOlColor0 == s.Outlines[0].xOlColor1 ? 1 : 2);
  // syncPickers touches a picker only when the style names an image, so the pickers are first put
  // back to "[none]"; otherwise the previous style's image would stay and be written into this one
  // at the next update.
  for (ComboBox* c : {mBgTemplate, mBgImage, mCmbHmImg}) c->setIndexSelected(0);
  syncPickers();
  drawSample();
}

// Reads the whole panel, whichever widget changed, so the widgets must already show the style
// being edited. The listeners and the callback run after the last field is written and therefore
// see a complete record.
void FontBuilderPanel::notifyUpdate() {
  if (!mStyle) return;
  FontStyle& s = *mStyle;
  s.fFontSize = mSldFontSize->getValue();
  s.iFontWeight = FontWeightAt(Selected(mCmbFontWeight));
  s.Outlines[0].fOlWidth = mSldOLWidth->getValue() * 2.0f;
  s.fTexScale = mSldTexScale->getValue();
  s.fPatternPM0 = mSldTplPm0->getValue();
  s.bPattern = Selected(mCmbTexture);
  s.fGlassBevel = mSldBlurSize->getValue();
  s.fGlassScale = mSldSpecScale->getValue();
  s.fGlassExp = mSldSpecExpo->getValue();
  s.fGlassConst = mSldSpecConst->getValue();
  s.fBevelConst = mSldDiffConst->getValue();
  s.fAzimuth = mSldAzimuth->getValue();
  s.fElevation = mSldElevation->getValue();
  s.bBevelLight = mChkBevel->getStateSelected() ? 1 : 0;
  s.bGlass = mChkGlass->getStateSelected() ? 1 : 0;
  s.bShadow = mChkShadow->getStateSelected() ? 1 : 0;
  // With the shadow off the record gets zeros, but the sliders keep their positions, so ticking
  // the box again brings the same distance and deviation back.
  s.fShadowDis = s.bShadow ? mSldShadowDis->getValue() : 0.0f;
  s.fShadowDev = s.bShadow ? mSldShadowDev->getValue() : 0.0f;
  s.fmEnabled = mChkHM->getStateSelected() ? 1 : 0;
  s.fmRatio = mTvsHmRatio->getValue();
  s.fmScale = mTvsHmScale->getValue();
  for (int i = 0; i < 3; ++i) s.Colors[i] = ToStyleColour(mFill[i]->getColour());
  s.Outlines[0].xOlColor0 = ToStyleColour(mOutline[0]->getColour());
  // Mode 0 leaves the second outline colour alone. Mode 1 copies the first colour into the second,
  // and that equality is how setStyle recognises a single-colour outline later.
  const int olMode = Selected(mOLColorCount);
  if (olMode == 0) {
    s.Outlines[0].bOlUseFillBr = 1;
  } else {
    s.Outlines[0].bOlUseFillBr = 0;
    s.Outlines[0].xOlColor1 = olMode == 1 ? s.Outlines[0].xOlColor0 : ToStyleColour(mOutline[1]->getColour());
  }
  s.iOutlineCount = 1;
  s.xShadowColor = ToStyleColour(mShadow->getColour());
  std::wstring image;
  // The conditions do the work here: PickedImage fills the text, so the branches stay empty.
  // Pattern 0 reads the image list and another pattern reads the template list; with "[none]"
  // chosen the name is cleared.
  if (s.bPattern == 0 && PickedImage(mBgImage, "res/gui/tex", &image)) {
  } else if (s.bPattern != 0 && PickedImage(mBgTemplate, "res/gui/tpl", &image)) {
  } else {
    image.clear();
  }
  CopyText(s.Image, 228, UString(image));
  std::wstring map;
  if (!PickedImage(mCmbHmImg, "res/gui/hm", &map)) map.clear();
  CopyText(s.fmImage, 228, UString(map));
  if (mFontFace->getIndexSelected() != ITEM_NONE)
    CopyText(s.FontFace, 128, mFontFace->getItemNameAt(mFontFace->getIndexSelected()));
  // A pattern with a template image is set to two colours. This has to come before the count is
  // read on the next line, so that the style gets 2 and not the earlier choice.
  if (s.bPattern != 0 && s.Image[0]) SelectClamped(mColorCount, 1);
  s.iColor = Selected(mColorCount) + 1;
  for (auto& listener : eventStyleChanged) listener(this);
  // The argument 0 marks a change made while editing; the Apply button passes 1.
  if (applyCallback) applyCallback(0);
  syncPickers();
  drawSample();
}

void FontBuilderPanel::syncPickers() {
  // Shown first to undo an earlier hiding; the fill colours are hidden below when a plain image
  // fills the text.
  mColPnl->setVisible(true);
  if (mStyle) {
    const FontStyle& s = *mStyle;
    if (s.Image[0]) {
      if (s.bPattern == 0) {
        ShowImage(mBgImage, s.Image);
        mColPnl->setVisible(false);
      } else {
        ShowImage(mBgTemplate, s.Image);
      }
    }
    if (s.fmImage[0]) ShowImage(mCmbHmImg, s.fmImage);
    // The two pickers share one place in the style, s.Image, so the pattern decides which of them
    // can be seen.
    mBgTemplate->setVisible(s.bPattern != 0);
    mBgImage->setVisible(s.bPattern == 0);
  }
  placeColourPanels();
}

// Puts the pop-up colour panels side by side at the bottom of the screen, centred but not left of
// x = 512. On a 1920 by 1080 screen with panels 200 by 300, the fill panels stand at x 660, 860
// and 1060 with y 730, the outline panels at 760 and 960 with y 780. On a width of 1280 the fill
// row would start at 340 and is moved to 512.
void FontBuilderPanel::placeColourPanels() {
  const ZuEngine::EngineGlobals& g = ZuEngine::Globals();
  const int W = int(g.screenWidth), H = int(g.screenHeight);
  for (int i = 0; i < 3; ++i) {
    Widget* panel = mFill[i]->getColourPanel()->mainWidget();
    const int pw = panel->getWidth(), ph = panel->getHeight();
    panel->setPosition(int(std::max(512.0, W / 2 - 1.5 * pw)) + pw * i, H - ph - 50);
  }
  for (int i = 0; i < 2; ++i) {
    Widget* panel = mOutline[i]->getColourPanel()->mainWidget();
    const int pw = panel->getWidth(), ph = panel->getHeight();
    panel->setPosition((W / 2 - pw >= 512 ? W / 2 - pw : 512) + pw * i, H - ph);
  }
}

void FontBuilderPanel::drawSample() {
  if (mStyle) DrawArtSample(*mStyle, mSampleTexture, L"Sample");
}

void DrawArtSample(const FontStyle& style, ITexture* target, const wchar_t* text) {
  // The cast relies on the GUI running on its Direct3D 11 render manager. A null target or a
  // texture without a device object draws nothing.
  ID3D11Texture2D* texture = target ? static_cast<DirectX11Texture*>(target)->texture() : nullptr;
  if (!texture) return;
  // The canvas gets a pointer to a style, so it is given a local copy and the caller's record
  // stays as it is.
  FontStyle copy = style;
  try {
    std::unique_ptr<IArtCanvas> canvas = CreateCanvasOnTexture(&copy, texture);
    if (!canvas) return;
    canvas->Clear(0);
    canvas->SetText(text);
    canvas->Render(0, 0);
    // The lighting works on text that has been drawn, so it follows Render, and it is skipped when
    // the style has no glass, shadow or bevel.
    if (copy.bGlass || copy.bShadow || copy.bBevelLight) canvas->ApplyLightingEffects(false);
  } catch (const std::exception& e) {
    MYGUI_LOG(Warning, "an art-font sample could not be drawn: " << e.what());
  }
}

// Closing hides the window and leaves the style attached, with the edits that were already written
// into it.
void FontBuilderPanel::notifyWindowButton(Window*, const std::string&) { mainWidget()->setVisible(false); }
void FontBuilderPanel::notifyCancel(Widget*) { mainWidget()->setVisible(false); }
void FontBuilderPanel::notifySlider(TitleValueSlider*, float) { notifyUpdate(); }
void FontBuilderPanel::notifyComboAccept(ComboBox*, size_t) { notifyUpdate(); }
// The caption must change before the update, because PickedImage goes by the caption first.
void FontBuilderPanel::notifyComboMove(ComboBox* combo, size_t index) {
  // The caption follows the line the user moves to.
  if (index != ITEM_NONE) combo->setCaption(combo->getItemNameAt(index));
  notifyUpdate();
}
void FontBuilderPanel::notifyCheck(Widget* sender) {
  // A check box that is no toggle button of its own flips here, before the update reads it.
  if (Button* box = sender->castType<Button>(false)) box->setStateSelected(!box->getStateSelected());
  notifyUpdate();
}

void FontBuilderPanel::notifyButton(Widget* sender) {
  if (sender == mBtnCopy) {
    if (mStyle) styleClipboard() = *mStyle;
  } else if (sender == mBtnPaste) {
    if (!mStyle) return;
    *mStyle = styleClipboard();
    // The widgets are reloaded before notifyUpdate reads them; in the other order their old values
    // would overwrite the pasted style. One paste reaches the listeners twice, here and from
    // notifyUpdate.
    setStyle(mStyle);
    for (auto& listener : eventStyleChanged) listener(this);
    if (applyCallback) applyCallback(0);
    notifyUpdate();
  } else if (sender == mApply) {
    vp::TraceLine("font builder: Apply");
    // Apply reads no widgets, as the style already holds the changes; it passes 1 to the callback
    // and does not call the style listeners.
    if (applyCallback) applyCallback(1);
    syncPickers();
    drawSample();
  }
}

// Choosing a colour that the current count does not use raises the count to include it: the second
// fill colour lifts a count of 1 to 2, the third lifts 1 or 2 to 3, and the second outline colour
// selects the two-colour mode. This comes before notifyUpdate so that the new count is stored with
// the colour.
void FontBuilderPanel::notifyColour(Widget* swatch) {
  if (swatch == mOutline[1]->swatch()) {
    mOLColorCount->setIndexSelected(2);
  } else if (swatch == mFill[1]->swatch() && Selected(mColorCount) == 0) {
    SelectClamped(mColorCount, 1);
  } else if (swatch == mFill[2]->swatch() && Selected(mColorCount) < 2) {
    SelectClamped(mColorCount, 2);
  }
  notifyUpdate();
  if (mStyle)
    vp::TraceF("font builder: fill colours %08X %08X %08X", unsigned(mStyle->Colors[0]), unsigned(mStyle->Colors[1]),
               unsigned(mStyle->Colors[2]));
}

}  // namespace MyGUI
