/*
 * Runs the canvas tool windows: brush tools, text brush, kaleidoscope and saved paintings. A
 * factory installed at the bottom builds the layout for a canvas; the constructor binds the
 * widgets and routes their events to handlers, which change the brush record behind mBrush or call
 * the canvas. Most changes end in syncBrushControls, which copies the brush into its slot and
 * repaints the controls from it, so the record, not the widgets, is the source of truth. mBrush
 * may be null, and code that needs it checks first. File imports finish through a locked queue
 * that runPostedWork empties later.
 */
#include "canvas/pintle_tools.h"

#include <MYGUI/MyGUI.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "artfont/tools/font_builder_panel.h"
#include "canvas/texture_util.h"
#include "canvas/tool_rules.h"
#include "engine/driver/d3d11_driver.h"
#include "engine/driver/video_ext.h"
#include "gui/platform/render_manager.h"
#include "gui/text/tag_text.h"
#include "gui/widgets/colour_panel.h"
#include "gui/widgets/title_value_slider.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "services/file_agent.h"

VP_GUI_LAYOUT(LoPintleMain, "TqlMain.layout");

namespace {

const MyGUI::Colour kBlack(0, 0, 0, 1), kWhite(1, 1, 1, 1), kRed(1, 0, 0, 1), kGreen(0, 0.8f, 0, 1);

// Passing false to castType gives null for a widget of another type instead of an exception, so a
// null widget and one that is not a text box both read as an empty string.
std::wstring Caption(MyGUI::Widget* w) {
  auto* t = w ? w->castType<MyGUI::TextBox>(false) : nullptr;
  return t ? vp::Utf8ToWide(t->getCaption().asUTF8()) : std::wstring();
}
void SetCaption(MyGUI::Widget* w, const std::wstring& text) {
  if (auto* t = w ? w->castType<MyGUI::TextBox>(false) : nullptr) t->setCaption(vp::WideToUtf8(text));
}
// The caption of an edit box can carry MyGUI colour tags. They are stripped here, so a typed file
// name or a placeholder comparison sees just the characters the user reads.
std::wstring PlainText(MyGUI::EditBox* e) {
  return e ? vp::Utf8ToWide(MyGUI::TagTextIterator::getOnlyText(e->getCaption()).asUTF8()) : std::wstring();
}
// The local date and time in a six-number format (year, month, day, hour,
// minute, second); shortYear: the year modulo 100.
std::wstring LocalTime(const char* format, bool shortYear = false) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[64];
  // tm_year counts from 1900, so 2024 is stored as 124: the short form gives 124 % 100 = 24 and
  // the long form 124 + 1900 = 2024. tm_mon counts from 0, hence the + 1 below.
  const int year = shortYear ? t.tm_year % 100 : t.tm_year + 1900;
  std::snprintf(buf, sizeof buf, format, year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return vp::Utf8ToWide(buf);
}
MyGUI::Colour ToButton(std::uint32_t argb) {
  const auto c = BrushColourToButton(argb);
  return MyGUI::Colour(c[0], c[1], c[2], c[3]);
}
// Goes down through the children as well, because a button's picture can be a child widget with a
// colour of its own. A null widget is skipped.
void ColourTree(MyGUI::Widget* w, const MyGUI::Colour& c) {
  if (!w) return;
  w->setColour(c);
  for (size_t i = 0; i < w->getChildCount(); ++i) ColourTree(w->getChildAt(i), c);
}
void TextColour(MyGUI::Button* b, const MyGUI::Colour& c) {
  if (b) b->setTextColour(c);
}
// The shape's tool button lit red, the others black.
constexpr int kToolButtons = 3;

// Gives a GUI canvas a constant-size render-target texture and wraps its
// Direct3D texture in an engine texture of the driver (none when the GUI or
// the driver is not on Direct3D 11). The canvas widget keeps its texture; the
// engine texture holds a reference of its own.
irr::video::ITexture* WrapCanvasTexture(MyGUI::Canvas* canvas, int size, const char* name,
                                        irr::video::IVideoDriver* driver) {
  // The driver type test is also what makes the static_cast to CD3D11Driver further down valid, so
  // it has to stay ahead of it.
  if (!canvas || !driver || driver->getDriverType() != irr::video::EDT_DIRECT3D11) return nullptr;
  canvas->createTexture(size, size, MyGUI::Canvas::TRM_PT_CONST_SIZE, MyGUI::TextureUsage::RenderTarget,
                        MyGUI::PixelFormat::R8G8B8A8);
  auto* gui = dynamic_cast<MyGUI::DirectX11Texture*>(canvas->getTexture());
  if (!gui || !gui->texture()) return nullptr;
  auto* wrapped =
      new irr::video::CD3D11Texture(static_cast<irr::video::CD3D11Driver*>(driver), name, gui->texture(), true);
  // A wrapper that cannot be drawn into is released at once, so callers get either null or a
  // usable render target. The caller owns one reference to a returned texture and must drop it, as
  // the destructor does.
  if (!wrapped->getDXTexture() || !wrapped->isRenderTarget()) {
    wrapped->drop();
    return nullptr;
  }
  // A new render target has no defined contents, so it starts fully transparent until the first
  // sample or preview is drawn.
  wrapped->clear(irr::video::SColor(0));
  return wrapped;
}

// Ensures the layout's own skins are known.
void LoadOwnSkins() {
  // One skin stands for the whole file: if it is registered, the file has been loaded, and a
  // second tool layout does not load it again.
  if (!MyGUI::SkinManager::getInstance().isExist("PintleTabControl"))
    MyGUI::ResourceManager::getInstance().load("PintleSkins.xml");
}

}  // namespace

// Pairs each member with the name of its widget in the layout. The strings must match the names in
// the layout file. The four kaleidoscope buttons are not listed because the constructor fetches
// them in a loop from their table.
void LoPintleMain::declareLayoutFields(wraps::FieldAttributes<LoPintleMain>& f) {
  f.add(&LoPintleMain::mWinTools, "WinTools");
  f.add(&LoPintleMain::mCvSample, "CvSample");
  f.add(&LoPintleMain::mBtnToolBrush, "BtnToolBrush");
  f.add(&LoPintleMain::mBtnToolLine, "BtnToolLine");
  f.add(&LoPintleMain::mBtnToolCircle, "BtnToolCircle");
  f.add(&LoPintleMain::mBtnToolUndo, "BtnToolUndo");
  f.add(&LoPintleMain::mBtnToolBrushLib, "BtnToolBrushLib");
  f.add(&LoPintleMain::mPnlToolCols, "PnlToolCols");
  f.add(&LoPintleMain::mTvsToolScale, "TvsToolScale");
  f.add(&LoPintleMain::mTvsToolHue, "TvsToolHue");
  f.add(&LoPintleMain::mTvsSpeedR, "TvsSpeedR");
  f.add(&LoPintleMain::mTvsSpeedM, "TvsSpeedM");
  f.add(&LoPintleMain::mBtnDN, "BtnDN");
  f.add(&LoPintleMain::mBtnShowTB, "BtnShowTB");
  f.add(&LoPintleMain::mPnlClockTools, "PnlClockTools");
  f.add(&LoPintleMain::mPnlToolSpeed, "PnlToolSpeed");
  f.add(&LoPintleMain::mWinTextBrush, "WinTextBrush");
  f.add(&LoPintleMain::mTcTB, "TcTB");
  f.add(&LoPintleMain::mEdtTextBrush, "EdtTextBrush");
  f.add(&LoPintleMain::mCvTextBrush, "CvTextBrush");
  f.add(&LoPintleMain::mBtnTextStyle, "BtnTextStyle");
  f.add(&LoPintleMain::mBtnTextFont, "BtnTextFont");
  f.add(&LoPintleMain::mEdtSTText, "EdtSTText");
  f.add(&LoPintleMain::mTvsTextScale, "TvsTextScale");
  f.add(&LoPintleMain::mTvsSTSize, "TvsSTSize");
  f.add(&LoPintleMain::mChkSTManualPlace, "ChkSTManualPlace");
  f.add(&LoPintleMain::mBtnSTGen, "BtnSTGen");
  f.add(&LoPintleMain::mTiTbmAT, "TiTbmAT");
  f.add(&LoPintleMain::mTiTbmST, "TiTbmST");
  f.add(&LoPintleMain::mWinKld, "WinKld");
  f.add(&LoPintleMain::mTvsKldCount, "TvsKldCount");
  f.add(&LoPintleMain::mTvsKldRot, "TvsKldRot");
  f.add(&LoPintleMain::mWinFileManager, "WinFileManager");
  f.add(&LoPintleMain::mEdFileName, "EdFileName");
  f.add(&LoPintleMain::mBtnFileSave, "BtnFileSave");
  f.add(&LoPintleMain::mBtnFileLoad, "BtnFileLoad");
  f.add(&LoPintleMain::mBtnFileDel, "BtnFileDel");
  f.add(&LoPintleMain::mBtnFileSaveTo, "BtnFileSaveTo");
  f.add(&LoPintleMain::mBtnFileLoadFrom, "BtnFileLoadFrom");
  f.add(&LoPintleMain::mLbxFiles, "LbxFiles");
  f.add(&LoPintleMain::mPnlFileButtons, "PnlFileButtons");
  f.add(&LoPintleMain::mBtnOpenKld, "BtnOpenKld");
  f.add(&LoPintleMain::mBtnOpenFiles, "BtnOpenFiles");
}

LoPintleMain::LoPintleMain(Pintle* canvas, std::wstring folder) : mCanvas(canvas), mFolder(std::move(folder)) {
  // The skins must be registered before the layout is built, since its widgets look their skins up
  // by name while they are created.
  LoadOwnSkins();
  initialiseByAttributes(this);
  // A button's place in this array is also its row in kKaleidoButtons. onButtonClick uses that
  // same index to find the segments and pattern, so the two must stay in step.
  for (int i = 0; i < 4; ++i) assignWidget(mBtnKld[i], kKaleidoButtons[i].name);
  connectButtons(mPnlFileButtons, &LoPintleMain::onFileCommand);
  for (MyGUI::EditBox* e : {mEdtTextBrush, mEdtSTText}) {
    e->eventKeySetFocus += MyGUI::newDelegate(this, &LoPintleMain::onTextFocusGained);
    e->eventKeyLostFocus += MyGUI::newDelegate(this, &LoPintleMain::onTextFocusLost);
  }
  mEdtTextBrush->eventEditSelectAccept += MyGUI::newDelegate(this, &LoPintleMain::onTextAccept);
  mWinTextBrush->eventWindowButtonPressed += MyGUI::newDelegate(this, &LoPintleMain::onWindowButton);
  mWinKld->eventWindowButtonPressed += MyGUI::newDelegate(this, &LoPintleMain::onWindowButton);
  mTcTB->eventTabChangeSelect += MyGUI::newDelegate(this, &LoPintleMain::onTabChanged);

  // The brush sample and the text preview: GUI textures the engine draws into.
  mSampleTarget = WrapCanvasTexture(mCvSample, 256, "mgrt", mCanvas->driver());
  mTextTarget = WrapCanvasTexture(mCvTextBrush, 128, "mgrttxt", mCanvas->driver());

  // "BtnDN" and "BtnShowTB" are toggles: a click flips them before its handler runs.
  for (MyGUI::Button* b : {mBtnDN, mBtnShowTB})
    b->eventMouseButtonClick += MyGUI::newDelegate(this, &LoPintleMain::flipToggle);
  connectButtons(mWinTools, &LoPintleMain::onButtonClick);
  connectButtons(mPnlClockTools, &LoPintleMain::onButtonClick);
  // connectSliders looks at direct children, so each panel that holds sliders is named here. A
  // slider placed in a new nested panel stays silent until that panel is added to the list.
  for (MyGUI::Widget* p : {static_cast<MyGUI::Widget*>(mWinTools), mPnlToolSpeed, static_cast<MyGUI::Widget*>(mWinKld),
                           static_cast<MyGUI::Widget*>(mTiTbmAT), static_cast<MyGUI::Widget*>(mTiTbmST)})
    connectSliders(p);
  for (MyGUI::Button* b : {mBtnToolBrush, mBtnToolLine, mBtnToolCircle}) ColourTree(b, kBlack);

  static const char* const kCaptions[2] = {"1st Brush Color", "2nd Brush Color"};
  for (int i = 0; i < 2; ++i) {
    mColour[i].reset(MyGUI::MgColourButton::create(mPnlToolCols, i * 55, kCaptions[i]));
    // Preview and acceptance share one handler, so the brush follows the colour picker while the
    // user is still choosing.
    auto changed = [this](MyGUI::Widget* s) { onColourChanged(s); };
    mColour[i]->eventColourAccepted.push_back(changed);
    mColour[i]->eventColourPreview.push_back(changed);
  }
  layOutToolFlags();
  // These three buttons are connected one by one because the calls above cover just the direct
  // children of the tools window and the clock panel.
  for (MyGUI::Button* b : {mBtnTextStyle, mBtnTextFont, mBtnSTGen})
    b->eventMouseButtonClick += MyGUI::newDelegate(this, &LoPintleMain::onButtonClick);

  mWinFileManager->setVisible(false);
  mTvsToolHue->setVisible(false);
  mTvsToolScale->setVisible(true);
  SetCaption(mEdtTextBrush, FieldPlaceholder(ToolTextField::TextBrush));
  mChkSTManualPlace->setStateSelected(false);
  mChkSTManualPlace->setVisible(false);
  mWinKld->setVisible(false);
  mWinTextBrush->setVisible(false);
  mTvsSTSize->setValue(200.0f);
  // The tool windows open within 320 pixels of the left edge.
  for (MyGUI::Window* w : {mWinTools, mWinTextBrush, mWinKld, mWinFileManager})
    if (w->getLeft() > 320) w->setPosition(320, w->getTop());
}

// The font builder and colour buttons hold callbacks that capture this object, so they go first.
// The drops then give back the references taken by WrapCanvasTexture; either pointer is null if
// wrapping failed.
LoPintleMain::~LoPintleMain() {
  mFontBuilder.reset();
  for (auto& c : mColour) c.reset();
  for (irr::video::ITexture* t : {mSampleTarget, mTextTarget})
    if (t) t->drop();
}

// A window keeps its contents in a client widget, while a plain panel may have none, so the parent
// itself is the fallback. The search goes one level deep and passes over children that are not
// buttons.
void LoPintleMain::connectButtons(MyGUI::Widget* parent, void (LoPintleMain::*handler)(MyGUI::Widget*)) {
  MyGUI::Widget* client = parent->getClientWidget() ? parent->getClientWidget() : parent;
  for (size_t i = 0; i < client->getChildCount(); ++i)
    if (auto* b = client->getChildAt(i)->castType<MyGUI::Button>(false))
      b->eventMouseButtonClick += MyGUI::newDelegate(this, handler);
}

void LoPintleMain::connectSliders(MyGUI::Widget* parent) {
  MyGUI::Widget* client = parent->getClientWidget() ? parent->getClientWidget() : parent;
  for (size_t i = 0; i < client->getChildCount(); ++i)
    if (auto* s = client->getChildAt(i)->castType<MyGUI::TitleValueSlider>(false))
      s->eventValueChanged += MyGUI::newDelegate(this, &LoPintleMain::onSliderChanged);
}

// Fits the tools window to the two layout flags of the canvas record. Unless the rules ask for a
// resize, nothing is touched and the layout file's own arrangement stands.
void LoPintleMain::layOutToolFlags() {
  const ToolFlagsLayout l = LayoutForToolFlags(mCanvas->record.layoutFlags[0], mCanvas->record.layoutFlags[1]);
  if (!l.resized) return;
  mWinTools->setSize(mWinTools->getWidth(), 585);
  mPnlClockTools->setVisible(l.clockShown);
  mPnlToolSpeed->setVisible(l.speedShown);
  // The speed panel takes over the clock panel's position, so the flags can move it without a
  // second set of coordinates.
  if (l.speedMoved) mPnlToolSpeed->setPosition(mPnlClockTools->getPosition());
}

// Finds a widget by its layout name. Names carry this layout's prefix, so it is added before
// comparing. Each root is tested itself before its descendants, and the first match wins; null
// means there is none.
MyGUI::Widget* LoPintleMain::widget(const std::string& name) const {
  for (MyGUI::Widget* w : rootWidgets()) {
    if (w->getName() == prefix() + name) return w;
    if (MyGUI::Widget* f = w->findWidget(prefix() + name)) return f;
  }
  return nullptr;
}

// Fires the button's click event directly, so the connected handlers run in their usual order,
// including flipToggle for the two toggles. Visibility and enabled state are not consulted. True
// means a button of that name was found, not that the click had an effect.
bool LoPintleMain::click(const std::string& name) {
  auto* b = widget(name) ? widget(name)->castType<MyGUI::Button>(false) : nullptr;
  if (!b) return false;
  b->eventMouseButtonClick(b);
  return true;
}

void LoPintleMain::flipToggle(MyGUI::Widget* sender) {
  auto* b = sender->castType<MyGUI::Button>();
  b->setStateSelected(!b->getStateSelected());
}

// --- the controls ----------------------------------------------------------------
void LoPintleMain::syncBrushControls(bool drawSample) {
  if (!mBrush) return;
  // textStroke picks the slot: 1 goes to slot 1, 2 to slot 2, and any other value to slot 0.
  // mBrush may point at the slot itself, in which case there is nothing to copy.
  StrokeRecord& slot = mBrush->textStroke == 1   ? mCanvas->brushSlots[1]
                       : mBrush->textStroke == 2 ? mCanvas->brushSlots[2]
                                                 : mCanvas->brushSlots[0];
  if (&slot != mBrush) slot = *mBrush;
  mColour[0]->setColour(ToButton(mBrush->head.color1), false);
  mColour[1]->setColour(ToButton(mBrush->head.color2), false);
  for (int i = 0; i < 4; ++i) ColourTree(mBtnKld[i], i == mKaleidoIndex ? kGreen : kBlack);
  const bool textShown = mWinTextBrush->getVisible();
  mBtnShowTB->setStateSelected(textShown);
  TextColour(mBtnShowTB, textShown ? kWhite : kBlack);
  TextColour(mBtnDN, mCanvas->animated ? kWhite : kBlack);
  mBtnDN->setStateSelected(mCanvas->animated);
  MyGUI::Button* tools[kToolButtons] = {mBtnToolBrush, mBtnToolLine, mBtnToolCircle};
  // The button order here is the shape number: head.st of 0 is the brush, 1 the line and 2 the
  // circle, the same numbers onButtonClick passes to SetShape.
  for (int i = 0; i < kToolButtons; ++i)
    ColourTree(tools[i], std::uint32_t(i) == mBrush->head.st ? kRed : kBlack);
  // The second colour swatch appears from hue type 3 upwards, and not while the brush is in either
  // text mode. Hue type 3 with textStroke 1 therefore keeps it hidden.
  mColour[1]->swatch()->setVisible(mBrush->head.HueType() >= 3 && mBrush->textStroke != 1 && mBrush->textStroke != 2);
  if (drawSample) drawBrushSample();
}

// Draws the current brush along a fixed path into the sample texture. It works on a copy, so the
// test points, pass count and size never reach the real brush. With no render target or no brush
// it does nothing.
void LoPintleMain::drawBrushSample() {
  if (!mSampleTarget || !mBrush) return;
  irr::video::IVideoDriver* d = mCanvas->driver();
  StrokeRecord copy = *mBrush;
  if (copy.textStroke == 2) {
    copy.points = {{128, 128}, {128, 224}};
  } else {
    // The ten points trace an S shape. Its coordinates run from 16 to 240 vertically and 64 to 192
    // horizontally, which leaves room for the stroke's width inside the 256 pixel texture.
    static const float kPath[10][2] = {{192, 64}, {192, 16}, {64, 16},   {64, 72},   {64, 128},
                                       {192, 128}, {192, 184}, {192, 240}, {64, 240}, {64, 192}};
    copy.points.clear();
    for (const auto& p : kPath) copy.points.push_back({p[0], p[1]});
    copy.head.st = 0;
  }
  // Brushes in text mode 1 are sampled as an ordinary stroke along the S path. Mode 2 keeps its
  // value and uses the two-point path chosen above.
  if (copy.textStroke == 1) copy.textStroke = 0;
  d->setRenderTarget(mSampleTarget, true, false, irr::video::SColor(0));
  // Rendering goes through the canvas, so the brush, builtIn and stroking values are kept here and
  // put back after RenderStroke. Without that, drawing a sample could change what the user paints
  // next.
  const StrokeRecord keptBrush = mCanvas->brush;
  const bool keptBuiltIn = mCanvas->builtIn;
  // The sample shows the brush still: no animation terms while it is drawn.
  const bool keptStroking = mCanvas->stroking;
  mCanvas->stroking = true;
  copy.passCount = 2;
  // Clears bits 2, 3 and 4 and keeps the rest: flags of 0x1F become 0x03.
  copy.head.strokeFlags &= ~((1u << 2) | (1u << 3) | (1u << 4));
  // The fixed scale keeps the sample the same size whatever the brush size, which is why
  // onSliderChanged does not redraw it for the scale sliders.
  copy.head.sizeScale = 0.5f;
  mCanvas->RenderStroke(copy, mSampleTarget);
  std::memcpy(static_cast<void*>(&mCanvas->brush.head), &keptBrush.head, 48);
  mCanvas->builtIn = keptBuiltIn;
  mCanvas->stroking = keptStroking;
  d->setRenderTarget(nullptr, false, false);
}

// Shows either the hue slider or the scale slider, never both. The hue slider goes back to its
// minimum each time it is shown, so a value left from an earlier image does not carry over.
void LoPintleMain::showImagePanel(bool image) {
  mTvsToolHue->setVisible(image);
  if (image) mTvsToolHue->setValue(mTvsToolHue->getMinValue());
  mTvsToolScale->setVisible(!image);
}

void LoPintleMain::selectTextTab() { mTcTB->setItemSelected(mTiTbmAT); }

bool LoPintleMain::textTabCurrent() const { return mTcTB->getItemSelected() == mTiTbmAT; }
bool LoPintleMain::textOption() const { return mWinTextBrush->getVisible(); }
std::wstring LoPintleMain::textBrushCaption() const { return Caption(mEdtTextBrush); }
float LoPintleMain::brushScale() const { return mTvsToolScale->getValue(); }
float LoPintleMain::textScale() const { return mTvsTextScale->getValue(); }

// Draws a single letter in the given style. Alignment and wrapping are overridden in a copy, so
// the caller's style is unchanged. The texture is cleared first, so without a text drawing hook
// the preview is blank rather than stale.
void LoPintleMain::drawStylePreview(const FontStyle& style) {
  if (!mTextTarget) return;
  canvas_util::ClearTexture(mTextTarget);
  if (const auto& draw = GetCanvasArtHooks().drawText) {
    FontStyle copy = style;
    copy.iTextAlignment = 2;
    copy.iWordWrapping = 1;
    draw(mTextTarget, L"A", copy, nullptr, nullptr);
  }
}

void LoPintleMain::setBuilderStyle(const FontStyle& style) {
  if (mFontBuilder) mFontBuilder->setStyle(&mCanvas->textStyle), (void)style;
}

// --- handlers --------------------------------------------------------------------
void LoPintleMain::onButtonClick(MyGUI::Widget* sender) {
  Pintle& c = *mCanvas;
  if (sender == mBtnToolUndo) {
    c.history.Undo();
    c.ClearCanvas(-1);
  } else if (sender == mBtnToolBrushLib) {
    c.OpenBrushLibraryPage();
  } else if (sender == mBtnDN) {
    // flipToggle has already run for this click, so the button's state is the new one and is
    // copied, not inverted.
    c.animated = mBtnDN->getStateSelected();
    syncBrushControls(true);
  } else if (sender == mBtnShowTB) {
    drawStylePreview(c.textStyle);
    if (mBtnShowTB->getStateSelected()) {
      showTextWindow(true);
    } else if (mBrush && mBrush->textStroke == 1) {
      *mBrush = c.brushSlots[0];
      showTextWindow(false);
    }
  } else if (sender == mBtnTextStyle) {
    c.OpenArtFontLibraryPage();
  } else if (sender == mBtnTextFont) {
    openFontBuilder(c.record.layoutFlag != 0);
  } else if (sender == mBtnToolBrush || sender == mBtnToolLine || sender == mBtnToolCircle) {
    c.SetShape(sender == mBtnToolBrush ? 0 : sender == mBtnToolLine ? 1 : 2);
    syncBrushControls(true);
  } else if (sender == mBtnSTGen) {
    showTextWindow(false);
    c.DrawOutlineText(Caption(mEdtSTText), mTvsSTSize->getValue());
  } else if (sender == mBtnOpenKld) {
    toggleKaleido();
  } else if (sender == mBtnOpenFiles) {
    showFileWindow(!mWinFileManager->getVisible());
  } else {
    for (int i = 0; i < 4; ++i)
      if (sender == mBtnKld[i]) {
        // The index is set before the sync, which paints the button at that index green and the
        // other three black.
        mKaleidoIndex = i;
        syncBrushControls(true);
        c.SetKaleidoSegments(kKaleidoButtons[i].segments, kKaleidoButtons[i].pattern);
      }
  }
}

// Writes the moved slider into the brush. The value is read from the slider itself, and both speed
// sliders are applied together, since ApplySpeedSliders takes the two values as a pair.
void LoPintleMain::onSliderChanged(MyGUI::TitleValueSlider* sender, float) {
  if (!mBrush) return;
  const float v = sender->getValue();
  bool draw = false;
  if (sender == mTvsSpeedR || sender == mTvsSpeedM) {
    ApplySpeedSliders(mBrush->head, mTvsSpeedR->getValue(), mTvsSpeedM->getValue());
  } else if (sender == mTvsToolScale || sender == mTvsTextScale) {
    mBrush->head.sizeScale = v;
  } else if (sender == mTvsToolHue) {
    // The fraction is cut off, so 3.7 becomes 3. Going through a signed 64-bit integer gives
    // negative values a defined result: -1 wraps to 0xFFFFFFFF, whereas converting a negative
    // float straight to an unsigned type is undefined.
    mBrush->head.hueWord = std::uint32_t(std::int64_t(v));
    draw = true;
  } else if (sender == mTvsKldCount) {
    mCanvas->SetKaleidoSegments(std::int32_t(v), 0);
  } else if (sender == mTvsKldRot) {
    mBrush->head.ringSpin = v;
  }
  syncBrushControls(draw);
}

// Reads both buttons whichever one changed, so the sender does not matter and the accepted and
// preview events can share it.
void LoPintleMain::onColourChanged(MyGUI::Widget*) {
  if (!mBrush) return;
  const MyGUI::Colour& a = mColour[0]->getColour();
  const MyGUI::Colour& b = mColour[1]->getColour();
  mBrush->head.color1 = ButtonColourToBrush(a.red, a.green, a.blue, a.alpha);
  mBrush->head.color2 = ButtonColourToBrush(b.red, b.green, b.blue, b.alpha);
  syncBrushControls(true);
}

// Entering a field empties it when FocusEmptiesField says so for its plain text. The two fields
// have separate rules, so the sender is matched to its field first.
void LoPintleMain::onTextFocusGained(MyGUI::Widget* sender, MyGUI::Widget*) {
  auto* e = sender->castType<MyGUI::EditBox>(false);
  const ToolTextField field = e == mEdtTextBrush ? ToolTextField::TextBrush : ToolTextField::OutlineText;
  if (FocusEmptiesField(field, PlainText(e))) e->setCaption("");
}

void LoPintleMain::onTextFocusLost(MyGUI::Widget* sender, MyGUI::Widget*) {
  auto* e = sender->castType<MyGUI::EditBox>(false);
  const ToolTextField field = e == mEdtTextBrush ? ToolTextField::TextBrush : ToolTextField::OutlineText;
  // The caption is settled first and then read back, so the text brush below gets the same text
  // the field now shows. The outline text is not sent on here; it is read when its generate button
  // is clicked.
  SetCaption(e, FieldAfterFocusLost(field, Caption(e)));
  if (e == mEdtTextBrush) {
    const std::wstring text = Caption(e);
    mCanvas->SetTextBrush(&text, &mCanvas->textStyle, false);
  }
  mCanvas->ClearTouchTable();
}

// Enter does not apply the text itself. Moving the key focus to the window makes the edit box lose
// it, and onTextFocusLost then passes the text to the canvas.
void LoPintleMain::onTextAccept(MyGUI::EditBox*) {
  mCanvas->ClearTouchTable();
  MyGUI::InputManager::getInstance().setKeyFocusWidget(mWinTextBrush);
}

void LoPintleMain::onWindowButton(MyGUI::Window* sender, const std::string& name) {
  if (name != "close") return;
  if (sender == mWinTextBrush) {
    hideTextWindow();
  } else if (sender == mWinKld) {
    if (mCanvas->record.notice) mCanvas->record.notice(L"");
    // The kaleidoscope window is visible while the effect is on, so toggling from its close button
    // turns the effect off and hides the window.
    toggleKaleido();
  }
}

void LoPintleMain::onTabChanged(MyGUI::TabControl* sender, size_t) {
  if (!mBrush) return;
  *mBrush = sender->getItemSelected() == mTiTbmAT ? mCanvas->brushSlots[1] : mCanvas->brushSlots[0];
  syncBrushControls(true);
}

void LoPintleMain::onStyleChanged(MyGUI::FontBuilderPanel*) { mCanvas->SetTextBrushStyle(mCanvas->textStyle, false); }

// Shows or hides the text window and brings the toggle button into line with it. Hiding also hides
// the font builder but leaves the brush alone, so callers that want the plain brush back must
// restore it beforehand.
void LoPintleMain::showTextWindow(bool show) {
  if (mBtnShowTB->getStateSelected() != show) mBtnShowTB->setStateSelected(show);
  mWinTextBrush->setVisible(show);
  if (show) MyGUI::LayerManager::getInstance().upLayerItem(mWinTextBrush);
  if (!show) {
    // When showing, slot 1 tells whether a text brush has been stored yet: if not, SelectTextBrush
    // is called. If one exists and the current brush is in text mode 2, the canvas goes back to
    // shape 0.
    if (mFontBuilder && mFontBuilder->mMain) mFontBuilder->mMain->setVisible(false);
  } else if (mCanvas->brushSlots[1].textStroke != 1) {
    mCanvas->SelectTextBrush();
  } else if (mBrush && mBrush->textStroke == 2) {
    mCanvas->SetShape(0);
  }
  syncBrushControls(true);
}

void LoPintleMain::hideTextWindow() {
  // Nothing happens when the toggle is off and the brush is not in text mode 1, so a repeated call
  // does not redraw the sample.
  if (!mBtnShowTB->getStateSelected() && !(mBrush && mBrush->textStroke == 1)) return;
  if (mBrush && mBrush->textStroke == 1) *mBrush = mCanvas->brushSlots[0];
  showTextWindow(false);
}

// The panel is made on first use and kept, so later calls just resize, place and show it. It is
// given a pointer to the canvas's textStyle, the same object onStyleChanged passes back to the
// canvas, so the canvas must outlive the panel.
void LoPintleMain::openFontBuilder(bool full) {
  if (!mFontBuilder) {
    // Without its layout file the panel cannot be made: the text window goes on without it.
    try {
      mFontBuilder = std::make_unique<MyGUI::FontBuilderPanel>();
    } catch (const MyGUI::Exception& e) {
      std::fprintf(stderr, "the font builder could not be made: %s\n", e.getDescription().c_str());
      return;
    }
    mFontBuilder->eventStyleChanged.push_back([this](MyGUI::FontBuilderPanel* p) { onStyleChanged(p); });
    mFontBuilder->show(&mCanvas->textStyle, "");
  }
  MyGUI::Window* w = mFontBuilder->mMain;
  if (!w) return;
  w->setSize(full ? 480 : 235, full ? 690 : 435);
  if (mFontBuilder->mPnlGlass) mFontBuilder->mPnlGlass->setVisible(full);
  // The size is set first because the position depends on the width: the panel's right edge meets
  // the text window's left edge. In the compact form, with the text window at 320, it opens at 320
  // - 235 = 85.
  w->setPosition(mWinTextBrush->getLeft() - w->getWidth(), mWinTextBrush->getTop());
  w->setVisible(true);
}

bool LoPintleMain::toggleKaleido() {
  // The result is the new state, not a success flag. The window follows it, and the rotation
  // slider returns to zero when the effect comes on.
  const bool on = ToggleKaleidoscope(*mCanvas, mWinTextBrush->getVisible(), std::int32_t(mTvsKldCount->getValue()));
  mWinKld->setVisible(on);
  if (on) mTvsKldRot->setValue(0.0f);
  return on;
}

// --- the file window -------------------------------------------------------------
std::wstring LoPintleMain::paintingPath(const std::wstring& name) const {
  std::wstring f = mFolder;
  if (!f.empty() && f.back() != L'/') f += L'/';
  return f + name + L".sdsave";
}

// Each call puts a fresh timestamp in the name field and creates the folder if needed, even when
// hiding. Calling it with true on a window already open is how the list is refreshed after saving
// or deleting.
void LoPintleMain::showFileWindow(bool show) {
  mWinFileManager->setVisible(show);
  SetCaption(mEdFileName, LocalTime("%04d-%02d-%02d %02d-%02d-%02d"));
  std::error_code ec;
  // The error code overload reports failure without throwing. It runs before the listing so that
  // the folder can exist by then.
  std::filesystem::create_directories(vp::PathFromWide(mFolder), ec);
  if (!show) return;
  mLbxFiles->removeAllItems();
  for (const std::wstring& n : ListPaintingNames(mFolder)) mLbxFiles->addItem(vp::WideToUtf8(n));
  if (show) MyGUI::LayerManager::getInstance().upLayerItem(mWinFileManager);
}

void LoPintleMain::onFileCommand(MyGUI::Widget* sender) {
  Pintle& c = *mCanvas;
  // No selection gives an empty name, which the load and delete branches take as nothing to do.
  auto selected = [this]() -> std::wstring {
    const size_t i = mLbxFiles->getIndexSelected();
    return i == MyGUI::ITEM_NONE ? std::wstring() : vp::Utf8ToWide(mLbxFiles->getItemNameAt(i).asUTF8());
  };
  if (sender == mBtnFileSave) {
    const std::wstring typed = PlainText(mEdFileName);
    if (PaintingNameFromTyped(typed).empty()) return;
    SavePaintingAs(c, mFolder, typed);
    showFileWindow(true);
  } else if (sender == mBtnFileLoad) {
    const std::wstring name = selected();
    // The window closes after a successful load; on failure it stays open, so the user can pick
    // another painting.
    if (!name.empty() && LoadPaintingNamed(c, mFolder, name)) showFileWindow(false);
  } else if (sender == mBtnFileDel) {
    const std::wstring name = selected();
    if (!name.empty() && DeletePaintingNamed(mFolder, name)) showFileWindow(true);
  } else if (sender == mBtnFileSaveTo) {
    IFileAgent* agent = GetFileAgent();
    if (!agent) return;
    // The painting is first written to a local temporary file, and the agent exports that file
    // under a short timestamp such as "240307 140509".
    const std::wstring temp = agent->TempPathBuffer(L"temp.savesd");
    Pintle::WritePainting(c.history, temp);
    agent->ExportLocalFile(LocalTime("%02d%02d%02d %02d%02d%02d", true), L".sdsave", L"Strokes", temp, nullptr);
  } else if (sender == mBtnFileLoadFrom) {
    IFileAgent* agent = GetFileAgent();
    if (!agent) return;
    // importCompleted asks for this same temporary name to find the picked file, so the two
    // strings must stay equal.
    agent->ImportFileToLocal(L"Load Painting", L".sdsave", L"Strokes", agent->TempPathBuffer(L"temp.loadsd"),
                             importCallback());
  }
}

// The callback captures the shared queue and not this object, so one that arrives after the layout
// is destroyed still writes to live memory. It records just the name and size; a null name becomes
// an empty one, which importCompleted ignores.
FileDataCallback LoPintleMain::importCallback() {
  std::shared_ptr<PostedImports> posted = mPosted;
  return [posted](const wchar_t* name, const std::uint8_t*, std::uint64_t size) {
    std::lock_guard<std::mutex> hold(posted->lock);
    posted->pending.emplace_back(name ? std::wstring(name) : std::wstring(), size);
  };
}

bool LoPintleMain::importPending() const {
  std::lock_guard<std::mutex> hold(mPosted->lock);
  return !mPosted->pending.empty();
}

void LoPintleMain::runPostedWork() {
  std::vector<std::pair<std::wstring, std::uint64_t>> work;
  {
    std::lock_guard<std::mutex> hold(mPosted->lock);
    // The queue is swapped out under the lock and handled after it is released. A callback can
    // then post during an import without waiting for it or deadlocking, and its entry is picked up
    // by the next call.
    work.swap(mPosted->pending);
  }
  for (const auto& [name, size] : work) importCompleted(name, size);
}

// An empty name or a size of zero means there is nothing to load, and the file window is left as
// it was. The controls are synced just when the import succeeds and the history holds something.
void LoPintleMain::importCompleted(const std::wstring& name, std::uint64_t size) {
  if (name.empty() || size == 0) return;
  showFileWindow(false);
  IFileAgent* agent = GetFileAgent();
  if (!agent) return;
  if (ImportPickedPainting(*mCanvas, agent->TempPathBuffer(L"temp.loadsd"), name, size) &&
      !mCanvas->history.history.empty())
    syncBrushControls(true);
}

// Registers how tools are made without making them yet. The folder is copied into the factory;
// when it is empty, the file agent is asked at creation time, so the agent need not exist at
// installation. The factory returns null when there is no agent to ask or when MyGUI cannot build
// the layout, and callers must be ready for that.
void InstallPintleToolLayout(std::wstring folder) {
  SetPintleToolsFactory([folder](Pintle* canvas) -> std::unique_ptr<IPintleTools> {
    std::wstring f = folder;
    if (f.empty()) {
      IFileAgent* agent = GetFileAgent();
      if (!agent) return nullptr;
      f = agent->LocalPathBuffer(L"sdfile");
    }
    try {
      return std::make_unique<LoPintleMain>(canvas, f);
    } catch (const MyGUI::Exception& e) {
      std::fprintf(stderr, "the canvas tool layout could not be made: %s\n", e.getDescription().c_str());
      return nullptr;
    }
  });
}
