// The font builder and the notepad on the engine with the player stage, as
// the program runs them (offscreen device, the demo's package folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <thread>

#include "artfont/art_canvas.h"
#include "artfont/art_text.h"
#include "artfont/tools/art_tools.h"
#include "artfont/tools/art_tools_stage.h"
#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/runtime.h"
#include "gui/engine_binding.h"
#include "gui/text/dw_font.h"
#include "platform/net/local_http_server.h"
#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/d2d/dwrite.h"
#include "services/json_setting.h"
#include "appshared/window_data.h"
#include "tools/common/engine_host.h"
#include "visualiser/zip_writer.h"

namespace {

// Runs the font builder panel and the notepad inside a real engine with the player stage, mostly
// by calling their handlers and widgets directly, then checks the styles, document fields and host
// messages that result. One Engine, reached through g_engine, serves the whole suite, so stage,
// notepad and panel carry their state from one test into the next. SetUp takes the render lock for
// the length of the test and puts recorders in place of the panel's callbacks. A test that needs
// the stage's own apply handling calls UseStageApply, and effects that the stage defers need a
// RunFrame before they can be checked.
struct Engine {
  vp::tool::EngineHost host;
  // The engine library keeps a pointer to this lock. Members are destroyed in reverse order, so
  // declaring it before engine keeps it alive until engine is gone.
  vp::CriticalSection renderLock;
  std::unique_ptr<Quenda::IEngineLib> engine;
  vp::ComPtr<IDWriteFactory> dw;
  std::vector<std::string> hostMessages;
};
Engine* g_engine = nullptr;
// mkdtemp writes the real name over the six X characters, so this has to be a writable array and
// not a pointer to a literal. Later code reads the finished path from it.
char g_home[] = "/tmp/vp-af-gui-XXXXXX";

class ArtToolsGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::mkdtemp(g_home));
    ::setenv("VORELPLAYER_HOME", g_home, 1);
    ::setenv("VORELPLAYER_ASSETS", VP_NOTEPAD_PACKAGE, 1);
    // Started from a folder of its own: the GUI finds its files in the package.
    ASSERT_EQ(::chdir(g_home), 0);
    vp::ReloadAppFolders();
    g_engine = new Engine;
    // The same 960 by 640 goes to Init below, and the placement test relies on that width. A
    // failed device skips the back buffer, and the assertion leaves the set-up.
    ASSERT_TRUE(g_engine->host.MakeDevice() && g_engine->host.MakeBackBuffer(960, 640));
    vp::gui::InstallGuiBinding();
    BindArtFontToolsToStage();
    // The factory has to be in place before Init, so that the stage found below is the player
    // stage.
    ZuEngine::SetStageFactory(ZuEngine::MakePlayerStage);
    ZuEngine::FP_Lib& lib = ZuEngine::FP_Lib::Instance();
    lib.renderLock = &g_engine->renderLock;
    g_engine->engine = ZuEngine::MakeEngineLib(&lib);
    // Each message is kept as its name and two numbers, such as "showAppBar 1 0". The handler
    // reaches the list through g_engine, so it must be unbound before g_engine is deleted.
    Quenda::Common::HostMessage.Bind([](const wchar_t* name, std::int64_t a, std::int64_t b) {
      g_engine->hostMessages.push_back(vp::WideToUtf8(name) + " " + std::to_string(a) + " " + std::to_string(b));
      return 0;
    });
    // Held for Init, the bindings and the first frame, and released on return, before SetUp of the
    // first test takes the same lock.
    std::lock_guard<vp::CriticalSection> g(g_engine->renderLock);
    g_engine->engine->Init(g_engine->host.Params(960, 640));
    ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
    ASSERT_NE(stage, nullptr);
    DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid,
                        reinterpret_cast<IUnknown**>(g_engine->dw.GetAddressOf()));
    InitArtCanvas(nullptr, nullptr, g_engine->dw.Get(), stage->driver, stage->device->getFileSystem());
    BindArtTextToStage();
    vp::gui::BindGuiToEngine(stage->driver, stage->device->getFileSystem());
    // Posted before the frame, so that the stage can act on it there. SetUp then requires both the
    // notepad adapter and the panel to exist.
    Quenda::Common::PostStageCommand(L"tweakFont", 0, 0);
    g_engine->engine->RunFrame(166667);
  }
  static void TearDownTestSuite() {
    {
      // The inner scope lets the guard unlock before the delete below, because the lock is itself
      // a member of Engine.
      std::lock_guard<vp::CriticalSection> g(g_engine->renderLock);
      g_engine->engine->Release();
    }
    vp::gui::BindGuiToEngine(nullptr, nullptr);
    Quenda::Common::HostMessage.Unbind();
    delete g_engine;
    g_engine = nullptr;
    std::error_code ec;
    // With the error code argument a failed removal is not thrown out of the tear-down.
    std::filesystem::remove_all(g_home, ec);
  }
  void SetUp() override {
    // Kept in a member, so the lock stays held through the test body. A test that waits for work
    // on another thread has to release it for a while, as the pack download does.
    lock = std::unique_lock<vp::CriticalSection>(g_engine->renderLock);
    stage = ZuEngine::CurrentPlayerStage();
    ASSERT_NE(stage, nullptr);
    // The cast gives null if the stage holds some other kind of notepad, and the assertion then
    // stops before the adapter is used.
    auto* adapter = dynamic_cast<MyGUI::StageNotepad*>(stage->notepad.get());
    ASSERT_NE(adapter, nullptr);
    notepad = &adapter->notepad();
    panel = MyGUI::StageFontBuilderPanel(stage);
    ASSERT_NE(panel, nullptr);
    // The panel lives longer than one fixture, and these callbacks capture this. They are
    // therefore set anew for each test, so that they write to the current applies and not to that
    // of a finished test.
    panel->applyCallback = [this](int flag) { applies.push_back(flag); };
    panel->eventStyleChanged.clear();
    panel->eventStyleChanged.push_back([this](MyGUI::FontBuilderPanel*) { applies.push_back(-1); });
  }
  // Raises the click event directly, without position, visibility or hit testing. The test that
  // clicks where buttons are drawn goes through the input manager instead.
  static void Click(MyGUI::Widget* w) { w->eventMouseButtonClick(w); }
  // The builder's apply callable as the stage binds it (SetUp replaces it).
  void UseStageApply() {
    // Copies the stage pointer instead of capturing this, so the callback does not depend on the
    // fixture after the test.
    panel->applyCallback = [s = stage](int flag) { s->OnFontBuilderApply(flag); };
  }
  // The font of the editor's text (an edit box keeps it on its client).
  std::string EditorFont() const {
    MyGUI::Widget* client = notepad->mEdMain->getClientWidget();
    MyGUI::ISubWidgetText* text = client ? client->getSubWidgetText() : nullptr;
    // A missing client or text gives an empty name, so a comparison with "CustomText" fails as a
    // check and does not crash.
    return text ? text->getFontName() : std::string();
  }
  // Returns null when the resource is missing or of another type. The pointer leads into the
  // resource itself, so fetch it after the frame that refreshes the font.
  static const FontStyle* CustomTextStyle() {
    MyGUI::IResource* r = MyGUI::ResourceManager::getInstance().getByName("CustomText", false);
    auto* font = r ? r->castType<MyGUI::ResourceDwFont>(false) : nullptr;
    return font ? &font->style() : nullptr;
  }

  std::unique_lock<vp::CriticalSection> lock;
  ZuEngine::PlayerStage* stage = nullptr;
  MyGUI::LoPlayer* notepad = nullptr;
  MyGUI::FontBuilderPanel* panel = nullptr;
  std::vector<int> applies;  // -1: style changed, else the apply flag
};

TEST_F(ArtToolsGui, BuilderWeightsColoursAndOutlineModes) {
  FontStyle style;
  // 450 is not in the weight list. The panel shows it as 400, and notifyUpdate then writes 400
  // back to the style.
  style.iFontWeight = 450;
  panel->setStyle(&style);
  EXPECT_EQ(panel->mCmbFontWeight->getCaption(), "400-Normal(Regular)");
  panel->notifyUpdate();
  EXPECT_EQ(style.iFontWeight, 400);
  // The style event comes before the apply callback, which gets flag 0. The exact list also shows
  // that setStyle by itself fired neither.
  EXPECT_EQ(applies, (std::vector<int>{-1, 0}));

  panel->mColorCount->setIndexSelected(0);
  // Picking the third fill while the first colour count is selected raises iColor to 3.
  panel->notifyColour(panel->mFill[2]->swatch());
  EXPECT_EQ(style.iColor, 3);

  struct Case {
    size_t mode;
    std::uint32_t useFill;
    bool copied;
  };
  // Mode 1 clears the fill flag and copies the panel's red as 0xFFFF0000, alpha in the top byte.
  // Mode 0 sets the flag and leaves the marker 0x12345678 alone. The marker is written in each
  // round because the first one overwrites it.
  for (const Case& c : {Case{1, 0, true}, Case{0, 1, false}}) {
    style.Outlines[0].xOlColor1 = 0x12345678u;
    panel->mOutline[0]->setColour(MyGUI::Colour(1, 0, 0, 1), false);
    panel->mOLColorCount->setIndexSelected(c.mode);
    panel->notifyUpdate();
    EXPECT_EQ(style.Outlines[0].bOlUseFillBr, c.useFill);
    EXPECT_EQ(style.Outlines[0].xOlColor1, c.copied ? 0xFFFF0000u : 0x12345678u);
  }

  style.bShadow = 1;
  style.fShadowDis = 3;
  style.fShadowDev = 2;
  // The style was changed outside the panel, so it is set again. The check box has to show the
  // shadow as on for the click to turn it off, which also zeroes the 3 and the 2.
  panel->setStyle(&style);
  Click(panel->mChkShadow);
  EXPECT_EQ(style.bShadow, 0u);
  EXPECT_EQ(style.fShadowDis, 0.0f);
  EXPECT_EQ(style.fShadowDev, 0.0f);
}

TEST_F(ArtToolsGui, BuilderImagesTemplatesAndUnknownPaths) {
  FontStyle style;
  panel->setStyle(&style);
  ASSERT_GE(panel->mBgImage->getItemCount(), 2u);
  const std::string name = panel->mBgImage->getItemNameAt(1);
  panel->mBgImage->setIndexSelected(1);
  // Selecting an index from code does not raise MyGUI's combo event, so the handler is called by
  // hand. It stores the name with its folder in front, although the list holds the bare name.
  panel->notifyComboMove(panel->mBgImage, 1);
  EXPECT_EQ(std::wstring(style.Image), L"res/gui/tex/" + vp::Utf8ToWide(name));
  EXPECT_FALSE(panel->mColPnl->getVisible());

  FontStyle pattern;
  panel->setStyle(&pattern);
  panel->mCmbTexture->setIndexSelected(1);
  panel->notifyUpdate();
  ASSERT_GE(panel->mBgTemplate->getItemCount(), 2u);
  panel->mBgTemplate->setIndexSelected(1);
  panel->notifyComboMove(panel->mBgTemplate, 1);
  // A template brings two colours and shows the colour panel, while the image chosen above hides
  // it.
  EXPECT_EQ(pattern.iColor, 2);
  EXPECT_TRUE(panel->mColPnl->getVisible());

  FontStyle unknown;
  std::wcscpy(unknown.Image, L"my/own/picture.png");
  panel->setStyle(&unknown);
  EXPECT_EQ(panel->mBgImage->getCaption(), "my/own/picture.png");
  // A path that is not in the list must survive the write-back from the controls, not turn into a
  // list entry.
  panel->notifyUpdate();
  EXPECT_STREQ(unknown.Image, L"my/own/picture.png");

  // Indices a pack may carry beyond the lists.
  FontStyle wild;
  wild.iColor = 20;
  wild.bPattern = 9;
  EXPECT_NO_THROW(panel->setStyle(&wild));
  // 20 is brought down to the last entry of the list. For the pattern value 9 it is enough that
  // setStyle does not throw.
  EXPECT_EQ(panel->mColorCount->getIndexSelected(), panel->mColorCount->getItemCount() - 1);
}

TEST_F(ArtToolsGui, BuilderCaptionClipboardAndFamilyOrder) {
  FontStyle style;
  struct Case {
    int width;
    const char* caption;
  };
  // At width 400 the caption carries the item's name, at 300 it is left out.
  for (const Case& c : {Case{400, "Item - Font Builder"}, Case{300, "Font Builder"}}) {
    panel->mMain->setSize(c.width, panel->mMain->getHeight());
    panel->show(&style, "Item");
    EXPECT_EQ(panel->mMain->getCaption(), c.caption);
  }
  panel->mMain->setSize(380, panel->mMain->getHeight());
  MyGUI::FontBuilderPanel::styleClipboard() = FontStyle();
  style.iFontWeight = 900;
  std::wcscpy(style.FontFace, L"DejaVu Serif");
  // Paste writes to the style that show() made the edited one above. The clipboard was just reset
  // to a default style, so the 900 and the font face both give way to defaults.
  Click(panel->mBtnPaste);
  EXPECT_EQ(style.iFontWeight, 400);
  EXPECT_STREQ(style.FontFace, FontStyle().FontFace);
  const auto sorted = MyGUI::FontBuilderPanel::SortFamilyNames({L"arial", L"Zeta", L"Arial", L"Ari"});
  // Names sort by character code: capitals before small letters, so "arial" follows "Zeta", and a
  // prefix before the longer name. Names that differ only in case both stay.
  EXPECT_EQ(sorted, (std::vector<std::wstring>{L"Ari", L"Arial", L"Zeta", L"arial"}));
  EXPECT_GT(panel->mFontFace->getItemCount(), 0u);
  // Family names in UTF-8 as the lists hold them, beyond the basic plane too.
  struct Utf8Case {
    std::wstring in;
    std::string out;
  };
  // U+1F600 takes two units in UTF-16 but must come out as one four-byte UTF-8 sequence, not as
  // two halves.
  for (const Utf8Case& c : {Utf8Case{L"", ""}, Utf8Case{L"DejaVu Sans", "DejaVu Sans"},
                            Utf8Case{L"Noto Sans \u65E5\u672C", "Noto Sans \xE6\x97\xA5\xE6\x9C\xAC"},
                            Utf8Case{L"\U0001F600 Emoji", "\xF0\x9F\x98\x80 Emoji"}})
    EXPECT_EQ(MyGUI::ToUtf8ViaUString(c.in), c.out);
}

TEST_F(ArtToolsGui, NotepadSamplesTextAndSaving) {
  EXPECT_NE(notepad->mEdMain->getOnlyText().asUTF8().find("SAMPLE SUBTITLE TEXT 1234567890"), std::string::npos);
  EXPECT_EQ(notepad->mButtonCount, 3);
  for (int n = 0; n < 3; ++n) EXPECT_NE(notepad->mTextures[n], nullptr);
  notepad->renderArtFontButton(3);  // nothing, and no harm

  struct LineEnds {
    std::wstring in, out;
  };
  // A lone line feed gains a carriage return, and an existing pair is not doubled.
  for (const LineEnds& c : {LineEnds{L"a\nb", L"a\r\nb"}, LineEnds{L"\n", L"\r\n"}, LineEnds{L"a\r\nb", L"a\r\nb"},
                            LineEnds{L"", L""}})
    EXPECT_EQ(MyGUI::LoPlayer::WithWindowsLineEnds(c.in), c.out);

  // The leading #FF0000 is a MyGUI colour tag. It is not spoken and does not count in the
  // selection, so characters 0 to 3 are "red".
  notepad->mEdMain->setCaption("#FF0000red and plain");
  EXPECT_EQ(notepad->textToSpeak(), L"red and plain");
  notepad->mEdMain->setTextSelection(0, 3);
  EXPECT_EQ(notepad->textToSpeak(), L"red");
  std::wstring spoken;
  notepad->speak = [&](const std::wstring& t) { spoken = t; };
  Click(notepad->mBtnTTS);
  EXPECT_EQ(spoken, L"red");

  notepad->onTextFileSaved(0);
  EXPECT_EQ(stage->workingDocument.saved, 1);
  notepad->mEdMain->eventEditTextChange(notepad->mEdMain);
  EXPECT_EQ(stage->workingDocument.saved, 0);
  // The edit has just reset the mark to 0, so this shows that a failed save does not set it to 1.
  notepad->onTextFileSaved(-1);
  EXPECT_EQ(stage->workingDocument.saved, 0);

  notepad->mEdMain->setOnlyText(MyGUI::UString(std::string(9000, 'x')));
  EXPECT_EQ(notepad->mEdMain->getTextLength(), 8192u);
}

TEST_F(ArtToolsGui, NotepadSampleButtonsFontSizeAndBack) {
  ZuEngine::Globals().settings->root["afLibPage"] = "https://example.org/af";
  stage->workingDocument.fontsize = 33;
  // The click selects the item, copies the document's size 33 into its style and gives the panel
  // that style's address, so the builder edits the document in place.
  Click(notepad->mButtons[1]);
  EXPECT_EQ(stage->selectedArtFontItem, 1);
  EXPECT_TRUE(notepad->mBtnFont->getVisible());
  EXPECT_TRUE(notepad->mBtnFB->getVisible());
  EXPECT_EQ(panel->editedStyle(), &stage->workingDocument.styles[1]);
  EXPECT_EQ(stage->workingDocument.styles[1].fFontSize, 33.0f);
  // The settings are global and outlast the test, so the key is emptied again.
  ZuEngine::Globals().settings->root["afLibPage"] = "";

  stage->selectedArtFontItem = -1;
  // With nothing selected, the builder opens on item 0.
  notepad->openFontBuilder();
  EXPECT_EQ(stage->selectedArtFontItem, 0);
  EXPECT_EQ(panel->editedStyle(), &stage->workingDocument.styles[0]);

  // The slider value is cut and not rounded: 35.9 gives 35, in the document and in the stage.
  notepad->mTvsFontSize->setValue(35.9f);
  Click(notepad->mBtnFontSize);
  EXPECT_EQ(stage->workingDocument.fontsize, 35);
  EXPECT_EQ(stage->notepadFontSize, 35);

  // The list gathers messages over the whole suite, so it is emptied before an exact comparison.
  g_engine->hostMessages.clear();
  Click(notepad->mBtnNew);
  EXPECT_FALSE(notepad->mainWidget()->getVisible());
  EXPECT_FALSE(panel->mainWidget()->getVisible());
  EXPECT_EQ(g_engine->hostMessages, std::vector<std::string>{"showAppBar 1 0"});
}

// A press and release where a button is drawn is its click, for the sample
// buttons the notepad makes itself as for the layout's buttons.
TEST_F(ArtToolsGui, NotepadButtonsTakeAClickWhereTheyAreDrawn) {
  notepad->openFontBuilder();  // shown, as after the editor's button
  auto& input = MyGUI::InputManager::getInstance();
  // Uses absolute coordinates, because a widget's own are relative to its parent. The move comes
  // first, so that the input manager knows what lies under the pointer. The returned name shows in
  // a failure which widget took the click.
  auto clickAt = [&](MyGUI::Widget* w) {
    const MyGUI::IntCoord c = w->getAbsoluteCoord();
    const int x = c.left + c.width / 2, y = c.top + c.height / 2;
    input.injectMouseMove(x, y, 0);
    input.injectMousePress(x, y, MyGUI::MouseButton::Left);
    input.injectMouseRelease(x, y, MyGUI::MouseButton::Left);
    MyGUI::Widget* focus = input.getMouseFocusWidget();
    return focus ? focus->getName() + "/" + focus->getTypeName() : std::string("none");
  };
  for (int n : {1, 2}) {
    const std::string under = clickAt(notepad->mButtons[n]);
    EXPECT_EQ(stage->selectedArtFontItem, n) << "under the pointer: " << under;
  }
  g_engine->hostMessages.clear();
  clickAt(notepad->mBtnNew);
  EXPECT_EQ(g_engine->hostMessages, std::vector<std::string>{"showAppBar 1 0"});
}

TEST_F(ArtToolsGui, TheBuilderStandsAtTheRightEdgeOverTheNotepadsBottom) {
  // Moved away first, so that the checks pass only if the resize puts the panel back.
  panel->mainWidget()->setPosition(0, 0);
  stage->OnScreenResize();
  const MyGUI::IntCoord c = panel->mainWidget()->getCoord();
  const MyGUI::IntCoord n = notepad->mainWidget()->getCoord();
  EXPECT_EQ(c.left + c.width, n.left + n.width);
  EXPECT_EQ(c.top + c.height, n.top + n.height);
  EXPECT_EQ(n.width, 960);
}

TEST_F(ArtToolsGui, BuilderApplyRestylesTheEditorAndRedrawsTheSamples) {
  UseStageApply();
  Click(notepad->mButtons[2]);
  ASSERT_EQ(panel->editedStyle(), &stage->workingDocument.styles[2]);
  const std::filesystem::path sample = std::filesystem::path(g_home) / "local" / "afbtn2.png";
  std::error_code ec;
  // Removed after the sample button's click, so that a file found later was drawn by the apply and
  // not before it.
  std::filesystem::remove(sample, ec);
  panel->mCmbFontWeight->setIndexSelected(panel->mCmbFontWeight->getItemCount() - 1);
  panel->notifyUpdate();  // a live change: the item, not yet the editor's font
  const int weight = stage->workingDocument.styles[2].iFontWeight;
  EXPECT_GE(weight, 900);
  EXPECT_FALSE(std::filesystem::exists(sample));
  Click(panel->mApply);
  EXPECT_TRUE(std::filesystem::exists(sample));
  EXPECT_EQ(stage->customTextRefresh, 1u);
  // Apply only counts up customTextRefresh. The CustomText font is checked after the next frame,
  // where the refresh takes effect.
  g_engine->engine->RunFrame(166667);
  const FontStyle* custom = CustomTextStyle();
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->iFontWeight, weight);
  EXPECT_EQ(EditorFont(), "CustomText");
}

TEST_F(ArtToolsGui, ADownloadedPackStylesTheSelectedItemAndTheEditor) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WXTSP type=\"pack\"><Resource type=\"FontStyle\" "
      "name=\"CpFsTime\"><Property key=\"iFontWeight\" value=\"800\"/><Property key=\"xColor0\" "
      "value=\"FFFFD700\"/></Resource></WXTSP>";
  const std::string pack = vp::test::MakeZip({{"gold.xml", xml}});
  // The handler refers to pack, which is declared first and so outlives the server.
  vp::test::LocalHttpServer server{[&](const vp::test::HttpRequest&) {
    vp::test::HttpAnswer a;
    a.status = 200;
    a.body = pack;
    return a;
  }};
  ZuEngine::Globals().settings->root["afPackBase"] = server.Url("/lib/");
  UseStageApply();
  stage->workingDocument.fontsize = 31;
  Click(notepad->mButtons[1]);
  ASSERT_EQ(stage->selectedArtFontItem, 1);
  g_engine->hostMessages.clear();
  ZuEngine::SetEngineFolderPaths(L"", L"packs/gold", L"vorelafp");
  // Gives up after 400 rounds of 5 ms, about two seconds plus the frames. A transfer that never
  // ends therefore fails the checks below and does not hang the suite.
  for (int i = 0; i < 400 && stage->workingDocument.styles[1].iFontWeight != 800; ++i) {
    g_engine->engine->RunFrame(166667);
    lock.unlock();  // the transfer's completion may wait for the render lock
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock.lock();
  }
  g_engine->engine->RunFrame(166667);  // the CustomText refresh
  ZuEngine::Globals().settings->root["afPackBase"] = "";
  // One request in spite of many polled frames: the link starts a single download. The check also
  // guards the index below.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "/lib/packs/gold.wxtsp");
  EXPECT_EQ(g_engine->hostMessages, std::vector<std::string>{"AFEditor 0 0"});
  const FontStyle& item = stage->workingDocument.styles[1];
  EXPECT_EQ(item.iFontWeight, 800);
  EXPECT_EQ(item.Colors[0], 0xFFFFD700u);
  // The pack sets no size, so the item takes the document's 31.
  EXPECT_EQ(item.fFontSize, 31.0f);
  // The builder shows the item again, and the editor is in its style.
  EXPECT_EQ(panel->editedStyle(), &item);
  EXPECT_TRUE(panel->mainWidget()->getVisible());
  const FontStyle* custom = CustomTextStyle();
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->iFontWeight, 800);
  EXPECT_EQ(custom->Colors[0], 0xFFFFD700u);
  EXPECT_EQ(EditorFont(), "CustomText");
}

}  // namespace
