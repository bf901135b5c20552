/*
 * Runs a colour picker dialog and the swatch button that opens it. The panel holds one current
 * colour and updates it from two directions: updateFromPoint computes it from a point in the
 * square, while updateFromColour takes a finished colour and moves the controls to match. Both
 * raise the change event, through which the button recolours its swatch while the dialog is open.
 * The hue bar supplies the base colour, which must be set before a point is turned into a colour.
 * At the end the button keeps the panel's colour or returns to the one saved at the click.
 */
#include "gui/widgets/colour_panel.h"

#include <MYGUI/MyGUI.h>

#include <algorithm>
#include <cstring>

#include "gui/text/tag_text.h"
#include "gui/widgets/appear_animation.h"
#include "gui/widgets/colour_math.h"

namespace MyGUI {

namespace {

namespace cp = colour_pick;

void ColourTree(Widget* w, const Colour& c) {
  w->setColour(c);
  for (size_t i = 0; i < w->getChildCount(); ++i) ColourTree(w->getChildAt(i), c);
}

// Strips MyGUI colour tags before the text is parsed, since a tag such as #FF0000 in the caption
// would keep it from being a number.
std::string Plain(EditBox* e) { return TagTextIterator::getOnlyText(e->getCaption()).asUTF8(); }

// Truncates instead of rounding: 0.5 gives 127.5 and so 127, and nothing below 1.0 reaches 255.
int ChannelText(float v) { return int(v * 255.0f); }

// Replaces a field's text, the cursor kept where it was when still inside.
void SetFieldText(EditBox* e, const std::string& text) {
  // Read before the caption is replaced, which may move the cursor. A cursor at 3 is not restored
  // when the new text has 2 characters. This runs inside the field's own change handler, so
  // setCaption must not raise that event again.
  const size_t cursor = e->getTextCursor();
  e->setCaption(text);
  if (cursor <= e->getTextLength()) e->setTextCursor(cursor);
}

}  // namespace

// ---------------------------------------------------------------- panel

ColourPanel::ColourPanel() : Dialog("ColourPanel.layout") {
  assignWidget(mColourRect, "widget_ColourRect");
  assignWidget(mColourView, "widget_ColourView");
  assignWidget(mImagePicker, "image_Picker");
  assignWidget(mEditRed, "edit_Red");
  assignWidget(mEditGreen, "edit_Green");
  assignWidget(mEditBlue, "edit_Blue");
  assignWidget(mInputAlpha, "InputAlpha");
  assignWidget(mTextAlpha, "TextAlpha");
  assignWidget(mScrollRange, "scroll_Range");
  assignWidget(mButtonOK, "button_OK");
  assignWidget(mButtonCancel, "button_Cancel");
  assignWidget(mAlphaSliderBack, "AlphaSliderBack");
  assignWidget(mAlphaSliderPlace, "AlphaSliderPlace");
  assignWidget(mAlphaSlider, "AlphaSlider");
  bindWindowButtons();

  mColourRect->eventMouseButtonPressed += newDelegate(this, &ColourPanel::notifyMouseButtonPressed);
  mColourRect->eventMouseDrag += newDelegate(this, &ColourPanel::notifyMouseDrag);
  mImagePicker->eventMouseDrag += newDelegate(this, &ColourPanel::notifyMouseDrag);
  mScrollRange->eventScrollChangePosition += newDelegate(this, &ColourPanel::notifyScrollChangePosition);
  mAlphaSlider->eventScrollChangePosition += newDelegate(this, &ColourPanel::notifyAlphaScrollChangePosition);
  for (EditBox* e : {mEditRed, mEditGreen, mEditBlue})
    e->eventEditTextChange += newDelegate(this, &ColourPanel::notifyEditTextChange);
  mInputAlpha->eventEditTextChange += newDelegate(this, &ColourPanel::notifyAlphaTextChange);
  mButtonOK->eventMouseButtonClick += newDelegate(this, &ColourPanel::notifyMouseButtonClick);
  mButtonCancel->eventMouseButtonClick += newDelegate(this, &ColourPanel::notifyMouseButtonClick);
  for (ScrollBar* s : {mScrollRange, mAlphaSlider}) s->setTrackSize(std::max(4, s->getMinTrackSize()));

  mMainWidget->setVisible(false);
  const IntSize view = RenderManager::getInstance().getViewSize();
  mMainWidget->setPosition((view.width - mMainWidget->getWidth()) / 2, (view.height - mMainWidget->getHeight()) / 2);

  mTextureName = std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "_ColourGradient";
  mTexture = RenderManager::getInstance().createTexture(mTextureName);
  // The size must match the 32 * 32 * 4 = 4096 bytes that updateTexture copies in.
  mTexture->createManual(32, 32, TextureUsage::Static | TextureUsage::Write, PixelFormat::R8G8B8A8);
  mColourRect->setImageTexture(mTextureName);

  // First update: the hue under the bar's thumb, the picker at the middle of its place.
  notifyScrollChangePosition(mScrollRange, mScrollRange->getScrollPosition());
  // The layout position is read as an offset from the middle of the square: left 10 in a square
  // 200 wide puts the centre at 110.
  const IntCoord pc = mImagePicker->getCoord();
  const int x = std::clamp(pc.left + mColourRect->getWidth() / 2, 0, mColourRect->getWidth());
  const int y = std::clamp(pc.top + mColourRect->getHeight() / 2, 0, mColourRect->getHeight());
  movePicker(x, y);
  updateFromPoint(IntPoint(x, y));
}

ColourPanel::~ColourPanel() {
  // The render manager may already be gone at shutdown, so its instance is checked before the
  // texture is given back.
  if (mTexture && RenderManager::getInstancePtr()) RenderManager::getInstance().destroyTexture(mTexture);
}

void ColourPanel::notifyWindowButtonPressed(Window*, const std::string&) {
  if (eventEndDialog) eventEndDialog(this, false);
}

void ColourPanel::notifyMouseButtonClick(Widget* sender) {
  if (eventEndDialog) eventEndDialog(this, sender == mButtonOK);
}

// Inverse of movePicker: both use the same integer halves, so a point set there is read back
// exactly, even for a mark of odd size.
IntPoint ColourPanel::pickerCentre() const {
  return IntPoint(mImagePicker->getLeft() + mImagePicker->getWidth() / 2,
                  mImagePicker->getTop() + mImagePicker->getHeight() / 2);
}

void ColourPanel::movePicker(int x, int y) {
  mImagePicker->setPosition(x - mImagePicker->getWidth() / 2, y - mImagePicker->getHeight() / 2);
}

// Sets the flag that notifyEndDialog reads; a drag alone does not set it, and moving the alpha
// slider clears it.
void ColourPanel::pressSquare(int x, int y) {
  mPickedInSquare = true;
  dragSquare(x, y);
}

void ColourPanel::dragSquare(int x, int y) {
  x = std::clamp(x, 0, mColourRect->getWidth());
  y = std::clamp(y, 0, mColourRect->getHeight());
  movePicker(x, y);
  updateFromPoint(IntPoint(x, y));
}

void ColourPanel::notifyMouseButtonPressed(Widget*, int left, int top, MouseButton id) {
  if (id != MouseButton::Left) return;
  const IntPoint a = mColourRect->getAbsolutePosition();
  pressSquare(left - a.left, top - a.top);
}

void ColourPanel::notifyMouseDrag(Widget*, int left, int top, MouseButton id) {
  if (id != MouseButton::Left) return;
  // The square and the picker mark both send drags here, so the pointer is measured from the
  // square, not from the sender.
  const IntPoint a = mColourRect->getAbsolutePosition();
  dragSquare(left - a.left, top - a.top);
}

void ColourPanel::raiseChanged() {
  if (eventColourChanged) eventColourChanged(mCurrentColour);
}

void ColourPanel::updateFromPoint(const IntPoint& p) {
  // An empty square is divided by 1 instead of 0. With a width of 200, x = 50 becomes 0.25.
  const float w = float(std::max(1, mColourRect->getWidth())), h = float(std::max(1, mColourRect->getHeight()));
  mCurrentColour = cp::ColourAtPoint(float(p.left) / w, float(p.top) / h, mBaseColour, mCurrentColour.alpha);
  const Colour opaque(mCurrentColour.red, mCurrentColour.green, mCurrentColour.blue, 1);
  ColourTree(mColourView, opaque);
  ColourTree(mAlphaSliderBack, opaque);
  raiseChanged();
  mEditRed->setCaption(std::to_string(ChannelText(mCurrentColour.red)));
  mEditGreen->setCaption(std::to_string(ChannelText(mCurrentColour.green)));
  mEditBlue->setCaption(std::to_string(ChannelText(mCurrentColour.blue)));
}

void ColourPanel::notifyScrollChangePosition(ScrollBar*, size_t position) {
  // The base comes first because updateFromPoint reads it; the picker's unchanged place then gives
  // the new hue.
  mBaseColour = cp::HueBase(int(position), int(mScrollRange->getScrollRange()));
  updateTexture(mBaseColour);
  IntPoint c = pickerCentre();
  if (c.left == 0) {
    // On the white side the hue would not show: the picker jumps to the colourful side.
    c.left = mColourRect->getWidth();
    c.top = std::min(c.top, mColourRect->getHeight());
    movePicker(c.left, c.top);
    if (mAlphaSlider->getScrollRange() > 0) mAlphaSlider->setScrollPosition(mAlphaSlider->getScrollRange() - 1);
  }
  updateFromPoint(c);
}

void ColourPanel::updateTexture(const Colour& base) {
  if (!mTexture) return;
  auto* dst = static_cast<std::uint8_t*>(mTexture->lock(TextureUsage::Write));
  if (!dst) return;
  const auto px = cp::GradientBytes(base);
  std::memcpy(dst, px.data(), px.size());
  mTexture->unlock();
}

// Stores the given colour as it is, so placing the picker on whole pixels does not alter what
// getColour returns. The red, green and blue fields are left to the callers, which have already
// set them.
void ColourPanel::updateFromColour(const Colour& colour) {
  mCurrentColour = colour;
  const cp::Placement p = cp::PlaceColour(colour, mColourRect->getSize(), int(mScrollRange->getScrollRange()),
                                          int(mAlphaSlider->getScrollRange()));
  movePicker(p.picker.left, p.picker.top);
  // For black the old base stays, so moving the picker away from black continues in the hue shown
  // before.
  if (p.hueSet) {
    mScrollRange->setScrollPosition(size_t(p.huePosition));
    mBaseColour = p.base;
    updateTexture(mBaseColour);
  }
  mAlphaSlider->setScrollPosition(size_t(p.alphaPosition));
  const Colour opaque(colour.red, colour.green, colour.blue, 1);
  ColourTree(mColourView, opaque);
  mColourView->setAlpha(colour.alpha);
  ColourTree(mAlphaSliderBack, opaque);
  raiseChanged();
}

void ColourPanel::setColour(const Colour& c) {
  const Colour limited(std::clamp(c.red, 0.0f, 1.0f), std::clamp(c.green, 0.0f, 1.0f), std::clamp(c.blue, 0.0f, 1.0f),
                       c.alpha);
  mEditRed->setCaption(std::to_string(ChannelText(limited.red)));
  mEditGreen->setCaption(std::to_string(ChannelText(limited.green)));
  mEditBlue->setCaption(std::to_string(ChannelText(limited.blue)));
  mInputAlpha->setCaption(cp::AlphaText(limited.alpha));
  updateFromColour(limited);
}

// Rewrites the edited field first, so "12a" turns into 0 on screen, then builds the colour from
// all three fields.
void ColourPanel::notifyEditTextChange(EditBox* sender) {
  SetFieldText(sender, std::to_string(cp::ChannelFromText(Plain(sender))));
  const Colour c(float(cp::ChannelFromText(Plain(mEditRed))) / 255.0f,
                 float(cp::ChannelFromText(Plain(mEditGreen))) / 255.0f,
                 float(cp::ChannelFromText(Plain(mEditBlue))) / 255.0f, 1.0f);
  updateFromColour(c);
}

void ColourPanel::notifyAlphaTextChange(EditBox* sender) {
  mCurrentColour.alpha = cp::AlphaFromText(Plain(sender));
  SetFieldText(sender, cp::AlphaText(mCurrentColour.alpha));
  mAlphaSlider->setScrollPosition(size_t(cp::AlphaPosition(mCurrentColour.alpha, int(mAlphaSlider->getScrollRange()))));
  mColourView->setAlpha(mCurrentColour.alpha);
  raiseChanged();
}

void ColourPanel::notifyAlphaScrollChangePosition(ScrollBar*, size_t position) {
  // An alpha of 0 chosen on the slider is kept by notifyEndDialog because this flag is cleared,
  // unless the square is pressed afterwards.
  mPickedInSquare = false;
  mCurrentColour.alpha = cp::AlphaAt(int(position), int(mAlphaSlider->getScrollRange()));
  mInputAlpha->setCaption(cp::AlphaText(mCurrentColour.alpha));
  mColourView->setAlpha(mCurrentColour.alpha);
  raiseChanged();
}

// ---------------------------------------------------------------- button

MgColourButton::MgColourButton(Widget* parent, const UString& caption)
    : BaseLayout("Control_ColorButton.layout", parent), mCaption(caption) {
  assignWidget(mSwatch, "btColor");
  setColour(Colour::White, false);
  mSwatch->eventMouseButtonClick += newDelegate(this, &MgColourButton::notifyClick);
}

// The panel's callbacks capture this, so the panel goes first, while the button's members still
// exist.
MgColourButton::~MgColourButton() { mPanel.reset(); }

MgColourButton* MgColourButton::create(Widget* parent, int x, const UString& caption) {
  auto* b = new MgColourButton(parent, caption);
  b->mainWidget()->setPosition(x, 0);
  return b;
}

void MgColourButton::raise(const std::vector<std::function<void(Widget*)>>& event) {
  for (const auto& f : event) f(mSwatch);
}

void MgColourButton::setColour(const Colour& colour, bool notify) {
  mColour = colour;
  ColourTree(mSwatch, colour);
  mSwatch->setAlpha(colour.alpha);
  if (notify) raise(eventColourAccepted);
}

ColourPanel* MgColourButton::getColourPanel() {
  if (!mPanel) {
    mPanel = std::make_unique<ColourPanel>();
    // Attached only after construction: the constructor's first update raises a change, which
    // would otherwise replace the button's colour.
    mPanel->eventEndDialog = [this](Dialog* d, bool r) { notifyEndDialog(d, r); };
    mPanel->eventColourChanged = [this](const Colour& c) { notifyColourPreview(c); };
    if (auto* w = mPanel->mainWidget()->castType<Window>(false)) w->setCaption(mCaption);
  }
  return mPanel.get();
}

void MgColourButton::notifyClick(Widget*) {
  ColourPanel* panel = getColourPanel();
  // Saved before panel->setColour, which raises a change at once and writes the limited colour
  // back into mColour.
  mSaved = mColour;
  panel->setColour(mColour);
  mPanel->mInputAlpha->setVisible(true);
  mPanel->mTextAlpha->setVisible(true);
  mPanel->mAlphaSliderPlace->setVisible(true);
  Widget* window = panel->mainWidget();
  LayerItemOf(window).mRecordedCoord = mainWidget()->getAbsoluteCoord();
  // As the engine's AttachToAniOvlpLayer: hidden, shown, on the animated layer.
  window->setVisible(false);
  window->setVisible(true);
  if (LayerManager::getInstance().isExist("AniOvlp")) LayerManager::getInstance().attachToLayerNode("AniOvlp", window);
  LayerItemOf(window).mAutoReturn = true;
  LayerManager::getInstance().upLayerItem(window);
}

void MgColourButton::notifyColourPreview(const Colour& colour) {
  setColour(colour, false);
  raise(eventColourPreview);
}

void MgColourButton::notifyEndDialog(Dialog*, bool result) {
  // Hidden but not destroyed, since this call comes from the panel's own event and the next click
  // uses the panel again.
  mPanel->mainWidget()->setVisible(false);
  if (!result) {
    setColour(mSaved, false);
    raise(eventColourPreview);
    return;
  }
  Colour c = mPanel->getColour();
  // A colour picked in the square at an alpha near 0 would not be seen, so red picked at alpha 0
  // is accepted as red at alpha 1. Setting the panel too raises one more preview before the
  // accepted event.
  if (mPanel->pickedInSquare() && c.alpha <= 0.001f) {
    c.alpha = 1.0f;
    mPanel->setColour(c);
  }
  setColour(c, true);
}

}  // namespace MyGUI
