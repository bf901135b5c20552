/*
 * Puts a text editor with sample buttons over the player and ties both to the running stage's
 * working document. The constructor binds the layout's widgets, draws the samples and sends button
 * clicks to notifyMouseButtonClick, which branches on the sender. The stage is fetched anew where
 * it is needed, because there may be none. A new size or item is stored on the stage first;
 * ApplyEditorStyle then updates the shared "CustomText" font and sets it on the editor. File
 * picker results come back through callbacks that take the render lock. StageFontBuilder lets the
 * stage drive the style panel through its own interface.
 */
#include "artfont/tools/notepad_layout.h"

#include <algorithm>
#include <cstdint>

#include "artfont/tools/art_tools.h"
#include "artfont/tools/art_tools_stage.h"
#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_library.h"
#include "platform/core/trace.h"
#include "gui/text/tag_text.h"
#include "gui/widgets/appear_animation.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/sys_util.h"
#include "platform/core/text.h"
#include "appshared/window_data.h"

namespace MyGUI {

VP_GUI_LAYOUT(LoPlayer, "LoNotepad.layout");

namespace {

const wchar_t* const kSampleText = L"\nSAMPLE SUBTITLE TEXT 1234567890\n\nForever free if still developing...\n";

ZuEngine::PlayerStage* Stage() { return ZuEngine::CurrentPlayerStage(); }

// Without a stage the message is dropped, and the observer is not told of it either.
void ShowStageMessage(ZuEngine::PlayerStage* stage, const std::wstring& text, float seconds) {
  if (!stage) return;
  stage->ShowMessage(text, seconds);
  if (ArtToolsMessageObserver()) ArtToolsMessageObserver()(text);
}

// Runs the step under the engine's render lock (callbacks of other threads).
template <class F>
void UnderRenderLock(F&& step) {
  // With no engine or no lock the step still runs, just without waiting.
  ZuEngine::FP_Lib* lib = ZuEngine::CurrentLib();
  vp::CriticalSection* lock = lib ? lib->renderLock : nullptr;
  if (lock) lock->Enter();
  step();
  if (lock) lock->Leave();
}

}  // namespace

// Pairs each field with the layout widget of that name. The constructor uses the fields right
// after initialiseByAttributes, so a widget renamed in the layout must be renamed here too.
void LoPlayer::declareLayoutFields(wraps::FieldAttributes<LoPlayer>& f) {
  f.add(&LoPlayer::mMain, "_Main");
  f.add(&LoPlayer::mPnlAF, "PnlAF");
  f.add(&LoPlayer::mPnlCtrl, "PnlCtrl");
  f.add(&LoPlayer::mEdMain, "EdMain");
  f.add(&LoPlayer::mBtnNew, "BtnNew");
  f.add(&LoPlayer::mBtnOpen, "BtnOpen");
  f.add(&LoPlayer::mBtnSave, "BtnSave");
  f.add(&LoPlayer::mBtnTTS, "BtnTTS");
  f.add(&LoPlayer::mBtnFont, "BtnFont");
  f.add(&LoPlayer::mBtnOption, "BtnOption");
  f.add(&LoPlayer::mBtnCopy, "BtnCopy");
  f.add(&LoPlayer::mBtnPaste, "BtnPaste");
  f.add(&LoPlayer::mBtnFB, "BtnFB");
  f.add(&LoPlayer::mWinOptions, "WinOptions");
  f.add(&LoPlayer::mBtnResetFont, "BtnResetFont");
  f.add(&LoPlayer::mBtnFontSize, "BtnFontSize");
  f.add(&LoPlayer::mChkWordWrap, "ChkWordWrap");
  f.add(&LoPlayer::mTvsFontSize, "TvsFontSize");
}

LoPlayer::LoPlayer(irr::video::IVideoDriver* driver) : mDriver(driver) {
  speak = [](const std::wstring& text) { vp::SpeakText(text); };
  launch = [](const std::wstring& uri) {
    if (vp::QoSysUtil* util = vp::GetSysUtil()) util->LaunchUri(uri);
  };
  // Skins are loaded before the layout, since a widget looks up its skin by name while it is being
  // created.
  LoadArtToolsSkins();
  initialiseByAttributes(this);
  const ZuEngine::EngineGlobals& g = ZuEngine::Globals();
  mMain->setCoord(0, 0, g.screenWidth, g.screenHeight);
  // Only direct children are wired. A window keeps its children in its client widget, so the
  // options window is searched there. The sample buttons are made after this loop and add the
  // handler themselves, so none gets it twice.
  for (Widget* panel : {mPnlCtrl, mPnlAF, static_cast<Widget*>(mWinOptions)}) {
    Widget* parent = panel == mWinOptions ? mWinOptions->getClientWidget() : panel;
    for (size_t i = 0; i < parent->getChildCount(); ++i)
      if (Button* b = parent->getChildAt(i)->castType<Button>(false))
        b->eventMouseButtonClick += newDelegate(this, &LoPlayer::notifyMouseButtonClick);
  }
  // Set before the loop because renderArtFontButton refuses any index at or above it. It must not
  // exceed kMaxButtons, the size of both arrays. The buttons land at x = 0, 50 and 100.
  mButtonCount = 3;
  RenderManager& rm = RenderManager::getInstance();
  for (int n = 0, x = 0; n < mButtonCount; ++n, x += 50) {
    const std::string name = "AFBtn" + std::to_string(n);
    ITexture* texture = rm.getTexture(name);
    // A texture of this name that already exists is used again; only a new one needs its render
    // target created.
    if (!texture) {
      texture = rm.createTexture(name);
      texture->createManual(50, 60, TextureUsage::RenderTarget, PixelFormat::R8G8B8A8);
    }
    // Stored before renderArtFontButton below, which draws into this slot.
    mTextures[n] = texture;
    Button* b = mPnlAF->createWidget<Button>("AtSampleButton", IntCoord(x, 5, 50, 50), Align::Left | Align::Top, "AF");
    b->eventMouseButtonClick += newDelegate(this, &LoPlayer::notifyMouseButtonClick);
    mButtons[n] = b;
    renderArtFontButton(n);
    if (ImageBox* image = b->_getImageBox()) {
      image->setImageTexture(name);
      // The picture takes no pointer: a press on it is the button's.
      image->setNeedMouseFocus(false);
    }
  }
  // One text box serves all the tooltips. It is created through the Gui and not as part of the
  // layout, so the destructor has to destroy it.
  mToolTip = Gui::getInstance().createWidget<TextBox>("TextBox", IntCoord(0, 0, 256, 64), Align::Center, "Statistic");
  mToolTip->setFontName("ItemText");
  mToolTip->setTextAlign(Align::Center);
  mToolTip->setVisible(false);
  setToolTip(mBtnNew, TagText("Back", "Back"));
  setToolTip(mBtnOpen, "Open");
  setToolTip(mBtnSave, "Save");
  setToolTip(mBtnTTS, "Read");
  setToolTip(mBtnOption, "Options");
  setToolTip(mBtnFont, "Web Font Lib");
  setToolTip(mBtnFB, "Font Builder");
  // These two act on a selected sample, so they stay hidden until a sample button is clicked.
  mBtnFont->setVisible(false);
  mBtnFB->setVisible(false);
  const ZuEngine::PlayerStage* stage = Stage();
  mChkWordWrap->setStateSelected(stage && stage->workingDocument.wordwrap != 0);
  // The stage keeps its own copy of the editor's size, which has to follow the document's.
  if (ZuEngine::PlayerStage* live = Stage()) live->notepadFontSize = live->workingDocument.fontsize;
  mEdMain->eventEditTextChange += newDelegate(this, &LoPlayer::notifyEditTextChange);
  mEdMain->setEditWordWrap(mChkWordWrap->getStateSelected());
  // setOnlyText takes the string as plain characters, so a '#' in it would be shown and not read
  // as a colour tag.
  mEdMain->setOnlyText(UString(std::wstring(kSampleText)));
  mEdMain->setMaxTextLength(8192);
  mBtnSave->setVisible(false);
  mBtnOpen->setVisible(false);
}

LoPlayer::~LoPlayer() {
  if (mToolTip) Gui::getInstance().destroyWidget(mToolTip);
  // Slots beyond mButtonCount are still null, so the whole array can be walked.
  for (ITexture*& t : mTextures)
    if (t) RenderManager::getInstance().destroyTexture(t), t = nullptr;
}

// The text travels in the widget's user string, from which notifyToolTip reads it back; that lets
// one handler serve every widget. Call this once per widget, as each call adds the handler again.
void LoPlayer::setToolTip(Widget* widget, const UString& text) {
  widget->setUserString("ToolTipText", text);
  widget->setNeedToolTip(true);
  widget->eventToolTip += newDelegate(this, &LoPlayer::notifyToolTip);
}

void LoPlayer::notifyToolTip(Widget* sender, const ToolTipInfo& info) {
  if (info.type == ToolTipInfo::Show) {
    mToolTip->setVisible(true);
    mToolTip->setTextColour(Colour(1, 1, 1, 1));
    mToolTip->setCaption(sender->getUserString("ToolTipText"));
    const IntCoord c = sender->getAbsoluteCoord();
    // Centres the 256 by 64 box above the widget with its lower edge on the widget's top. A widget
    // at left 300, top 500 and 40 wide puts the box at 300 + 20 - 128 = 192, 436.
    mToolTip->setPosition(c.left + c.width / 2 - 128, c.top - 64);
  } else if (info.type == ToolTipInfo::Hide) {
    mToolTip->setVisible(false);
  }
}

// Button n shows style n of the document. With no stage, or fewer styles than buttons, the texture
// is left as it was.
void LoPlayer::renderArtFontButton(int index) {
  if (index < 0 || index >= mButtonCount) return;
  ZuEngine::PlayerStage* stage = Stage();
  if (!stage || size_t(index) >= stage->workingDocument.styles.size()) return;
  // A copy, so that the fixed sample size does not reach the document.
  FontStyle style = stage->workingDocument.styles[size_t(index)];
  style.fFontSize = 50;
  DrawArtSample(style, mTextures[index], L"A");
}

// Marks the document as unsaved; onTextFileSaved sets the flag again. The argument is not used, so
// code that changes the text itself can call this directly, as the paste branch does.
void LoPlayer::notifyEditTextChange(EditBox*) {
  if (ZuEngine::PlayerStage* stage = Stage()) stage->workingDocument.saved = 0;
  if (vp::TraceEnabled() && mEdMain) {
    // The end of the text as it now stands.
    const std::wstring text = TagTextIterator::getOnlyText(mEdMain->getCaption()).asWStr();
    std::string tail;
    // Takes the last 24 characters: a text of 30 starts at 6, a shorter one at 0. The test keeps
    // the unsigned subtraction from wrapping round.
    for (wchar_t c : text.substr(text.size() > 24 ? text.size() - 24 : 0))
      tail += c == L'\n' ? std::string("\\n") : vp::WideToUtf8(std::wstring(1, c));
    vp::TraceF("notepad: text now ends with \"%s\"", tail.c_str());
  }
}

std::wstring LoPlayer::WithWindowsLineEnds(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // Adds a CR only where none stands before the LF: "a\nb\r\nc" becomes "a\r\nb\r\nc". Text that
    // already has Windows line ends passes unchanged.
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out.push_back(L'\r');
    out.push_back(text[i]);
  }
  return out;
}

std::wstring LoPlayer::textToSpeak() const {
  const size_t start = mEdMain->getTextSelectionStart(), end = mEdMain->getTextSelectionEnd();
  UString text = mEdMain->getCaption();
  // The two ends are put in order before the interval is taken, since it wants a start and a
  // length: ends 9 and 4 give start 4 and length 5. ITEM_NONE means that there is no selection.
  if (start != ITEM_NONE && start != end)
    text = mEdMain->getTextInterval(std::min(start, end), std::max(start, end) - std::min(start, end));
  return TagTextIterator::getOnlyText(text).asWStr();
}

void LoPlayer::saveTextFile() {
  const std::wstring text = mEdMain->getCaption().asWStr();
  // An empty editor opens no picker and shows no message.
  if (text.empty()) return;
  IFileAgent* files = GetFileAgent();
  if (!files) return;
  files->SaveTextWithPicker(
      WithWindowsLineEnds(text), [this](int status) { UnderRenderLock([&] { onTextFileSaved(status); }); }, L"",
      L".txt", L"Text File");
}

// Only a negative status counts as a failure, and it leaves the saved flag alone. The stage is
// fetched here because it may have changed while the picker was open.
void LoPlayer::onTextFileSaved(int status) {
  ZuEngine::PlayerStage* stage = Stage();
  if (!stage) return;
  if (status < 0) {
    ShowStageMessage(stage, L"ERROR!!! File can not be saved!", 5);
  } else {
    stage->workingDocument.saved = 1;
    ShowStageMessage(stage, L"File Saved!", 3);
  }
}

// Works as a toggle: a second click on the options button closes the window.
void LoPlayer::showOptions() {
  if (mWinOptions->getVisible()) {
    mWinOptions->setVisible(false);
    return;
  }
  const IntSize view = RenderManager::getInstance().getViewSize();
  mWinOptions->setPosition((view.width - mWinOptions->getWidth()) / 2, (view.height - mWinOptions->getHeight()) / 2);
  LayerItemOf(mWinOptions).mRecordedCoord = mBtnOption->getAbsoluteCoord();
  mWinOptions->setVisible(false);
  mWinOptions->setVisible(true);
  // MyGUI treats an unknown layer name as an error, so the layer is looked for first.
  if (LayerManager::getInstance().isExist("AniOvlp")) LayerManager::getInstance().attachToLayerNode("AniOvlp", mWinOptions);
  // The controls are refreshed at each opening: the slider from the document, the tick from the
  // editor, which holds the wrap state in use.
  if (const ZuEngine::PlayerStage* stage = Stage()) mTvsFontSize->setValue(float(stage->workingDocument.fontsize));
  mChkWordWrap->setStateSelected(mEdMain->getEditWordWrap());
}

// The stage may be null here, so the branches that use it test it; plain editor commands work
// without one.
void LoPlayer::notifyMouseButtonClick(Widget* sender) {
  ZuEngine::PlayerStage* stage = Stage();
  if (sender == mBtnNew) {
    showAppBar();
  } else if (sender == mBtnOpen) {
    if (IFileAgent* files = GetFileAgent())
      files->PickTextFile(
          [this](int status, const std::wstring& text) {
            // A failed read leaves the editor's text as it is.
            if (status != 0) return;
            UnderRenderLock([&] { mEdMain->setCaptionWithReplacing(UString(text)); });
          },
          nullptr);
  } else if (sender == mBtnSave) {
    saveTextFile();
  } else if (sender == mBtnTTS) {
    if (speak) speak(textToSpeak());
  } else if (sender == mBtnOption) {
    showOptions();
  } else if (sender == mBtnCopy) {
    // As in the edit box's own copy command, with nothing selected the clipboard entry is cleared,
    // so a later paste does not bring back older text.
    if (mEdMain->isTextSelection() && !mEdMain->getEditPassword())
      ClipboardManager::getInstance().setClipboardData("Text", mEdMain->getTextSelection());
    else
      ClipboardManager::getInstance().clearClipboardData("Text");
  } else if (sender == mBtnPaste) {
    const std::string text = ClipboardManager::getInstance().getClipboardData("Text");
    if (!mEdMain->getEditReadOnly() && !text.empty()) {
      // The selection goes first, so the insertion lands at the cursor position that the deletion
      // leaves.
      mEdMain->deleteTextSelection();
      mEdMain->insertText(UString(text), mEdMain->getTextCursor());
      // MyGUI raises the change event for the user's own edits and not for insertText called from
      // code, so the document is marked here.
      notifyEditTextChange(mEdMain);
    }
  } else if (sender == mBtnFont) {
    openOnlineFontLibrary();
  } else if (sender == mBtnFB) {
    openFontBuilder();
  } else if (sender == mBtnResetFont) {
    if (stage) stage->UseNormalTextStyle();
    mEdMain->setFontName("NormalText");
  } else if (sender == mBtnFontSize) {
    if (stage) {
      // The fraction is cut off: 23.7 on the slider gives 23. The document must hold the new size
      // before ApplyEditorStyle, which copies it from there.
      stage->workingDocument.fontsize = int(mTvsFontSize->getValue());
      stage->notepadFontSize = stage->workingDocument.fontsize;
      stage->customTextRefresh = 1;
      ApplyEditorStyle(stage, mEdMain);
    }
  } else if (sender == mChkWordWrap) {
    mEdMain->setEditWordWrap(mChkWordWrap->getStateSelected());
  } else {
    for (int n = 0; n < mButtonCount; ++n)
      if (sender == mButtons[n] && stage) {
        // Set before openFontBuilder below, which opens the panel on this item.
        stage->selectedArtFontItem = n;
        vp::TraceF("notepad: art-font item %d selected", n);
        stage->customTextRefresh = 1;
        for (Button* b : {mBtnFont, mBtnFB}) {
          // Showing a widget that is already visible changes nothing, so it is hidden first to
          // make every click a fresh appearance.
          b->setVisible(false);
          b->setVisible(true);
        }
        // Without a library address there is no library to open.
        ZeJsonSetting* settings = ZuEngine::Globals().settings;
        // The tests run from left to right: the root must be an object before a key is looked up,
        // and the value a string before its text is read.
        if (!settings || !settings->root.isObject() || !settings->root["afLibPage"].isString() ||
            settings->root["afLibPage"].asString().empty())
          mBtnFont->setVisible(false);
        openFontBuilder();
      }
  }
}

void LoPlayer::openFontBuilder() {
  mMain->setVisible(true);
  ZuEngine::PlayerStage* stage = Stage();
  if (!stage) return;
  auto& doc = stage->workingDocument;
  // A selection outside the document's styles falls back to the first one.
  if (stage->selectedArtFontItem < 0 || size_t(stage->selectedArtFontItem) >= doc.styles.size())
    stage->selectedArtFontItem = 0;
  // A reference, not a copy: the panel receives the address of the document's own style, so edits
  // made through it change the document. StageFontBuilder::Show hands over a private copy instead.
  FontStyle& item = doc.styles[size_t(stage->selectedArtFontItem)];
  item.fFontSize = float(doc.fontsize);
  if (FontBuilderPanel* panel = StageFontBuilderPanel(stage)) {
    panel->show(&item, UString());
    panel->mainWidget()->setVisible(false);
    panel->mainWidget()->setVisible(true);
  }
  stage->customTextRefresh = 1;
  ApplyEditorStyle(stage, mEdMain);
}

void LoPlayer::openOnlineFontLibrary() {
  ZeJsonSetting* settings = ZuEngine::Globals().settings;
  std::wstring page;
  if (settings && settings->root.isObject() && settings->root["afLibPage"].isString())
    page = vp::Utf8ToWide(settings->root["afLibPage"].asString());
  // Nothing is launched without a library page of a secure address.
  const bool secure = page.rfind(L"https://", 0) == 0 || page.rfind(L"http://127.0.0.1", 0) == 0;
  if (page.empty() || !secure) return;
  // Adds to an existing query or starts one: "lib" gets "?sch=vorelafp", "lib?x=1" gets
  // "&sch=vorelafp". The value is the link scheme that DownloadStylePack accepts.
  page += page.find(L'?') == std::wstring::npos ? L"?sch=vorelafp" : L"&sch=vorelafp";
  if (launch) launch(page);
  ShowStageMessage(Stage(), L"Opening browser to library... (better use IE)", 5);
}

// Leaves the notepad by hiding it, not destroying it, so the editor keeps its text and
// openFontBuilder can show it again. A null stage is allowed, as StageFontBuilderPanel then
// returns null.
void LoPlayer::showAppBar() {
  ZuEngine::PlayerStage* stage = Stage();
  if (stage) stage->RenderArtFontButtons();
  Quenda::Common::HostMessage(L"showAppBar", 1, 0);
  mMain->setVisible(false);
  if (FontBuilderPanel* panel = StageFontBuilderPanel(stage)) panel->mainWidget()->setVisible(false);
  mWinOptions->setVisible(false);
}

// ---- the stage adapters ----

StageFontBuilder::StageFontBuilder(std::function<void(int)> onApply) { mPanel.applyCallback = std::move(onApply); }

// The panel edits mStyle, so the caller's style stays untouched; the copy must be made before its
// address is handed over.
void StageFontBuilder::Show(const FontStyle& style, const std::wstring& name) {
  mStyle = style;
  mPanel.show(&mStyle, UString(name));
}

void StageFontBuilder::Place(int viewWidth, int viewHeight) {
  // At the right edge, its bottom level with the notepad's (which fills the view).
  Widget* main = mPanel.mainWidget();
  // In a view of 1280 by 720, a panel of 360 by 500 goes to 920, 220.
  main->setPosition(viewWidth - main->getWidth(), viewHeight - main->getHeight());
  mPanel.placeColourPanels();
}

const FontStyle& StageFontBuilder::CurrentStyle() const {
  // The panel may be working on a style given to it by openFontBuilder, so it is asked first;
  // mStyle serves while it has none.
  return mPanel.editedStyle() ? *mPanel.editedStyle() : mStyle;
}

// Returns null without a stage, and also when the stage's panel is not a StageFontBuilder, so
// callers must test the result.
FontBuilderPanel* StageFontBuilderPanel(ZuEngine::PlayerStage* stage) {
  if (!stage) return nullptr;
  auto* adapter = dynamic_cast<StageFontBuilder*>(stage->GetFontBuilderPanel(true));
  return adapter ? &adapter->panel() : nullptr;
}

// The size is passed on even when the selected item is out of range; the editor then keeps its
// present font. The editor may be null, in which case only the stage's font is updated.
void ApplyEditorStyle(ZuEngine::PlayerStage* stage, EditBox* editor) {
  if (!stage) return;
  stage->notepadFontSize = stage->workingDocument.fontsize;
  const int item = stage->selectedArtFontItem;
  if (item < 0 || size_t(item) >= stage->workingDocument.styles.size()) return;
  // The font is updated before its name is set, so that the editor picks up the new one.
  stage->UpdateCustomTextFont();
  if (editor) editor->setFontName("CustomText");
}

}  // namespace MyGUI
