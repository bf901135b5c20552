// The command table, the layout store on "CbSettings.jss", the buttons, the
// panel and the editor's model, against a private home and set device facts.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "controls/commandbar/commandbar.h"
#include "controls/common/glyph.h"
#include "platform/ui/resources.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "platform/core/dispatcher.h"
#include "platform/ui/dialog_host.h"
#include "appshared/page_commands.h"

using namespace Quenda;
namespace fs = std::filesystem;

namespace {

// Every app folder of this test program under one fresh directory, before
// anything asks the file agent.
const std::string kHome = [] {
  // mkdtemp writes the new name over the six X characters, so the template must be a writable
  // array. On failure it returns null, and /tmp is used instead.
  char tmpl[] = "/tmp/vp-commandbar-test-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  ::setenv("VORELPLAYER_HOME", dir ? dir : "/tmp", 1);
  // The name lives in the local array, so it is returned as a string that owns its own copy.
  return std::string(dir ? dir : "/tmp");
}();

std::string FilePath() { return GetFileAgent()->LocalPathUtf8(kCbSettingsFile); }
// The folder is made first because a fresh home has none. Binary mode writes the text byte for
// byte, and the temporary stream closes at the end of its statement, so the content is complete
// when the function returns.
void WriteFile(const std::string& text) {
  fs::create_directories(fs::path(FilePath()).parent_path());
  std::ofstream(FilePath(), std::ios::binary) << text;
}
// Binary mode keeps line ends as they are, which the golden comparison depends on. A file that
// cannot be opened reads as empty text.
std::string ReadFile() {
  std::ifstream in(FilePath(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Reducing a row to its ids lets a whole row be compared at once. Widths, heights and glyphs are
// not covered and need checks of their own.
std::vector<std::uint32_t> Ids(const CommandRow& row) {
  std::vector<std::uint32_t> v;
  for (const auto& c : row) v.push_back(c.id);
  return v;
}

// The layout, the gesture record and the device facts are shared by the whole process, and the
// settings file has one fixed place, so every test starts by clearing them all. SetUp does not
// load the layout, which leaves a test time to write its own file first.
class CommandBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandBarStateForTests();
    SetDeviceFacts({});
    // The error_code form does not throw. Usually there is no file yet, and that is fine.
    std::error_code ec;
    fs::remove(FilePath(), ec);
  }
  // The facts have to be set before the load, because the default rows depend on them: without
  // touch, for example, id 23 is left out of the secondary row.
  void Init(DeviceFacts facts = {}) {
    SetDeviceFacts(facts);
    InitCustomButtonLayouts();
  }
};

const std::vector<std::uint32_t> kMain{1, 8, 11, 12, 15, 5, 6, 7};
// The secondary row with nothing left out. Ids 23 and 53 appear in the start-up defaults on some
// devices only, while the editor's ResetRow gives this full list on any of them.
const std::vector<std::uint32_t> kSubFull{16, 21, 25, 22, 24, 20, 19, 18, 17, 29, 53, 23, 30};

}  // namespace

// ---- lookups

TEST(CommandBarTable, LookupsAndFonts) {
  // These tests run without the fixture, so they clear the shared state themselves. The zero sizes
  // checked further down rely on it.
  ResetCommandBarStateForTests();
  EXPECT_EQ(FindCustomButtonCommand(0u).id, 0u);
  EXPECT_STREQ(FindCustomButtonCommand(0u).key, L"cb_Null");
  const auto none = FindCustomButtonCommand(99999u);
  EXPECT_STREQ(none.key, L"cb_None");
  // Comparing pointers, not text, shows that the key comes from place 53 of the table. An id is
  // therefore not an index: the entry found for 99999 sits there.
  EXPECT_EQ(&CustomButtonCommandTable[53].key[0], none.key);
  // Ids that have no command fall back to the Null command with a blank glyph, so a caller always
  // gets something it can draw.
  for (std::uint32_t id : {13u, 31u, 70u, 100u}) {
    const auto c = FindCustomButtonCommand(id);
    EXPECT_EQ(c.id, 0u) << id;
    EXPECT_STREQ(c.glyph, L" ");
  }
  EXPECT_EQ(GetGlyphFontFamily(0), vp::ui::kIconFontFamily);
  EXPECT_EQ(GetGlyphFontFamily(1), "DejaVu Sans");
  EXPECT_EQ(GetGlyphFontFamily(2), "DejaVu Sans Condensed");
  // A glyph kind outside the known ones falls back to the icon font.
  EXPECT_EQ(GetGlyphFontFamily(7), vp::ui::kIconFontFamily);
  // Sizes exist only after the start-up filling.
  EXPECT_EQ(FindCustomButtonCommand(1u).width, 0u);
  EXPECT_EQ(FindCustomButtonCommand(8u).height, 0u);
  InitCustomButtonLayouts();
  EXPECT_EQ(FindCustomButtonCommand(1u).width, 100u);
  EXPECT_EQ(FindCustomButtonCommand(16u).width, 100u);
  EXPECT_EQ(FindCustomButtonCommand(8u).width, 50u);
  EXPECT_EQ(FindCustomButtonCommand(8u).height, 50u);
  // The filled sizes would otherwise remain for whichever test runs next in this process.
  ResetCommandBarStateForTests();
}

TEST(CommandBarTable, EveryIconGlyphIsInTheIconFont) {
  ASSERT_TRUE(FcInit());
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(vp::ui::kIconFontFamily));
  // FcFontMatch expects a pattern that has been through both the configuration's and the default
  // substitutions.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  // Fontconfig returns the closest font it has, even when the wanted one is missing. The family
  // name is therefore checked before the characters; otherwise a substitute font would be tested.
  FcPattern* font = FcFontMatch(nullptr, pat, &res);
  ASSERT_NE(font, nullptr);
  FcChar8* family = nullptr;
  ASSERT_EQ(FcPatternGetString(font, FC_FAMILY, 0, &family), FcResultMatch);
  ASSERT_STREQ(reinterpret_cast<char*>(family), vp::ui::kIconFontFamily) << "the icon font is not installed";
  FcCharSet* cs = nullptr;
  ASSERT_EQ(FcPatternGetCharSet(font, FC_CHARSET, 0, &cs), FcResultMatch);
  std::vector<char32_t> designed{0xE010, 0xE011};
  // Glyph kinds 1 and 2 are drawn with other fonts, so kind 0 alone has to be in the icon font. A
  // blank glyph has nothing to look up.
  for (const auto& c : CustomButtonCommandTable)
    if (c.glyphKind == 0 && c.glyph[0] != L' ') designed.push_back(static_cast<char32_t>(c.glyph[0]));
  for (char32_t d : designed) {
    // Two steps can fail separately: the mapping must know the designed code, and the code it maps
    // to must exist in the installed font.
    EXPECT_TRUE(Controls::HasIconGlyph(d)) << std::hex << unsigned(d);
    EXPECT_TRUE(FcCharSetHasChar(cs, Controls::MapIconGlyph(d))) << std::hex << unsigned(d);
  }
  // The family name and the character set belong to this pattern and end with it, so they are
  // neither freed separately nor used after this point.
  FcPatternDestroy(font);
  FcPatternDestroy(pat);
}

// ---- the layout store

TEST_F(CommandBar, DefaultsFollowTheDevice) {
  struct Case {
    const char* name;
    DeviceFacts facts;
    // lockTouch says whether id 23 is expected in the secondary row, compact says the same of id
    // 53.
    bool lockTouch, compact;
  };
  const Case cases[] = {
      {"desktop", {false, false, false, 7}, false, true},
      {"touch", {true, false, false, 7}, true, true},
      {"phone", {true, true, false, 7}, true, false},
      {"xbox", {false, false, true, 7}, false, false},
      {"contract 3", {false, false, false, 3}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCommandBarStateForTests();
    Init(c.facts);
    EXPECT_EQ(Ids(CustomButtonLayout.Main), kMain);
    // The expected row is the full one minus what the device does not get, with the order
    // unchanged. The desktop loses 23 and keeps 53, which leaves 12 of the 13 ids.
    std::vector<std::uint32_t> sub;
    for (auto id : kSubFull)
      if ((id != 23 || c.lockTouch) && (id != 53 || c.compact)) sub.push_back(id);
    EXPECT_EQ(Ids(CustomButtonLayout.Sub), sub);
    EXPECT_EQ(Ids(CustomButtonLayout.Top), (std::vector<std::uint32_t>{32, 35, 36}));
    EXPECT_EQ(CbGestureSettings, CbGestureRecord{});
    EXPECT_FALSE(fs::exists(FilePath())) << "nothing is written before the editor saves";
  }
}

TEST_F(CommandBar, FileVariants) {
  struct Case {
    const char* name;
    const char* file;
    // False means the file is refused as a whole: both rows then show the defaults, and the
    // gesture record must be untouched, even where the file gave a value such as SAWidth 4.
    bool loaded;
    std::vector<std::uint32_t> main, sub;
  };
  const std::vector<std::uint32_t> desktopSub{16, 21, 25, 22, 24, 20, 19, 18, 17, 29, 53, 30};
  // Id 6 is Settings, and a main row without it makes the loader refuse the file. A null secondary
  // row loads as an empty one, while an empty array is refused. An entry with a missing, unknown
  // or non-numeric id keeps its place as the Null command, so "6", 6 and a bare 7 give 0, 6, 0.
  // Ids 23 and 53 from a file stay as written, because device filtering applies to the default
  // rows.
  const Case cases[] = {
      {"no Settings", R"({"PnlMain":[{"id":1},{"id":8}],"PnlSub":[{"id":16}],"SAWidth":4})", false, kMain, desktopSub},
      {"sub null", R"({"PnlMain":[{"id":6}],"PnlSub":null})", true, {6}, {}},
      {"sub empty", R"({"PnlMain":[{"id":6}],"PnlSub":[]})", false, kMain, desktopSub},
      {"unknown id and no id", R"({"PnlMain":[{"id":6},{"id":13},{"w":60}]})", true, {6, 0, 0}, {}},
      {"string id and a number", R"({"PnlMain":[{"id":"6"},{"id":6},7]})", true, {0, 6, 0}, {}},
      {"locks from the file", R"({"PnlMain":[{"id":6},{"id":23},{"id":53}]})", true, {6, 23, 53}, {}},
      {"main not an array", R"({"PnlMain":{"id":6}})", false, kMain, desktopSub},
      {"not JSON", "{\"PnlMain\":[", false, kMain, desktopSub},
      {"root an array", "[1,2]", false, kMain, desktopSub},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one process and one file, so the state is cleared before each load and the
    // files are removed after it.
    ResetCommandBarStateForTests();
    WriteFile(c.file);
    SetDeviceFacts({});
    InitCustomButtonLayouts();
    EXPECT_EQ(Ids(CustomButtonLayout.Main), c.main);
    EXPECT_EQ(Ids(CustomButtonLayout.Sub), c.sub);
    if (!c.loaded) {
      EXPECT_EQ(CbGestureSettings, CbGestureRecord{});
    }
    std::error_code ec;
    fs::remove(FilePath(), ec);
    fs::remove(FilePath() + ".bad", ec);
  }
}

TEST_F(CommandBar, GestureArraysAreasAndWidths) {
  WriteFile(R"({"PnlMain":[{"id":6},{"id":8,"w":70,"h":20},{"id":1,"w":-3},{"id":11,"w":"x"}],)"
            R"("SideGestures":[1,2,3,4,5,6,7],"PopMenuBtns":[1,2,3,4,5,6,7,8],)"
            R"("SAWidth":9,"SAWidthR":-1,"SgMaxDis":80.5,"SgDisBotHalf":1})");
  Init();
  const auto& m = CustomButtonLayout.Main;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1].width, 70u);   // "w" read
  EXPECT_EQ(m[1].height, 50u);  // "h" not
  EXPECT_EQ(m[2].width, 100u);  // a width that is not positive keeps the table's
  EXPECT_EQ(m[3].width, 50u);
  EXPECT_EQ(CbGestureSettings.SideGestures, CbGestureRecord{}.SideGestures);  // 7 entries: defaults
  EXPECT_EQ(CbGestureSettings.PopMenuBtns, CbGestureRecord{}.PopMenuBtns);    // 8 entries: defaults
  // Widths out of range are pulled to the nearest limit: 9 comes down to 4 and -1 goes up to 0.
  EXPECT_EQ(CbGestureSettings.SAWidth, 4);
  EXPECT_EQ(CbGestureSettings.SAWidthR, 0);
  EXPECT_DOUBLE_EQ(CbGestureSettings.SgMaxDis, 80.5);
  EXPECT_EQ(CbGestureSettings.SgDisBotHalf, 1);

  ResetCommandBarStateForTests();
  // Arrays that are too long are cut, not refused: 8 of the 10 side gestures and 9 of the 10
  // pop-up entries are kept. Only too few entries bring the defaults back.
  WriteFile(R"({"PnlMain":[{"id":6}],"SideGestures":[1,2,3,4,5,6,7,8,9,10],"PopMenuBtns":[9,8,7,6,5,4,3,2,1,0]})");
  Init();
  EXPECT_EQ(CbGestureSettings.SideGestures, (std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(CbGestureSettings.PopMenuBtns, (std::array<std::uint32_t, 9>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(CommandBar, GoldenSaves) {
  Init();
  ASSERT_TRUE(SaveCustomButtonSettings());
  // The whole file is compared byte for byte: keys in alphabetical order, buttons of unchanged
  // size written as a bare id, SgMaxDis with its decimal point, and a CRLF at the end. A change to
  // any of these alters what is stored for users.
  EXPECT_EQ(ReadFile(),
            R"({"PnlMain":[{"id":1},{"id":8},{"id":11},{"id":12},{"id":15},{"id":5},{"id":6},{"id":7}],)"
            R"("PnlSub":[{"id":16},{"id":21},{"id":25},{"id":22},{"id":24},{"id":20},{"id":19},{"id":18},)"
            R"({"id":17},{"id":29},{"id":53},{"id":30}],"PnlTop":[{"id":32},{"id":35},{"id":36}],)"
            R"("PopMenuBtns":[44,68,45,6,99999,38,18,23,17],"SAWidth":2,"SAWidthR":2,"SgDisBotHalf":0,)"
            R"("SgMaxDis":150.0,"SideGestures":[50,2,5,46,11,99999,12,99999]})"
            "\r\n");
  // Unknown keys stay; a Null button goes back as id 0; a changed size writes both.
  ResetCommandBarStateForTests();
  WriteFile(R"({"PnlMain":[{"id":6},{"id":13},{"id":8,"w":70}],"PnlSub":null,"Mine":{"a":[1]}})");
  Init();
  ASSERT_TRUE(SaveCustomButtonSettings());
  const std::string saved = ReadFile();
  EXPECT_NE(saved.find(R"("Mine":{"a":[1]})"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("PnlMain":[{"id":6},{"id":0},{"h":50,"id":8,"w":70}])"), std::string::npos) << saved;
  // An empty secondary row must go out as null. The loader accepts null as an empty row, but would
  // refuse the file for an empty array and fall back to the defaults.
  EXPECT_NE(saved.find(R"("PnlSub":null)"), std::string::npos) << saved;
  // And it loads back to the same state.
  const auto before = CustomButtonLayout.Main;
  ResetCommandBarStateForTests();
  Init();
  EXPECT_EQ(Ids(CustomButtonLayout.Main), Ids(before));
  // Ids leaves sizes out, so the changed width is checked on its own.
  EXPECT_EQ(CustomButtonLayout.Main[2].width, 70u);
}

// ---- buttons and panels

TEST_F(CommandBar, ButtonGlyphBlinkAndPanelSizes) {
  Init({true, false, false, 7});
  auto panel = UcCustomButtonPanel::Make();
  std::vector<CBCommandEnum> clicks;
  // Working on a copy keeps the extra button out of the shared layout. The eight default buttons
  // and the duplicate make the nine children expected below.
  CommandRow row = CustomButtonLayout.Main;
  row.push_back(FindCustomButtonCommand(8u));  // a duplicate
  panel->SetButtons(row, [&](CBCommandEnum id) { clicks.push_back(id); });
  ASSERT_EQ(panel->FirstRow().Children().Size(), 9u);
  auto play = panel->FindButton(8);
  ASSERT_TRUE(play);
  EXPECT_EQ(play.get(), panel->FirstRow().Children().GetAt(1)) << "the first of two wins";
  play->InnerButton().PerformClick();
  EXPECT_EQ(clicks, std::vector<CBCommandEnum>{CBCommandEnum::Play});

  play->SetBlinking(false);
  EXPECT_EQ(play->BlinkStoryboard(), nullptr) << "blink off first does nothing";
  // A bright glyph gets a dark grey shadow. The margin of 1 at left and top with -1 at right and
  // bottom moves it one unit right and down without changing its size.
  play->SetGlyphColor(0, 255, 0);
  EXPECT_EQ(play->Shadow()->Foreground, (vp::ui::Color{255, 32, 32, 32}));
  EXPECT_EQ(play->Shadow()->Margin(), vp::ui::Thickness(1, 1, -1, -1));

  // The button keeps its 50 by 50 place, and a smaller one is centred in it by its margin: 35
  // gives (50 - 35) / 2 = 7.5, and 50 gives 0. The scale applies to the glyph's size of 28, so 1.5
  // gives 42 for glyph and shadow alike.
  EXPECT_TRUE(panel->SetButtonSize(8, 50, 50, 1.5));
  EXPECT_EQ(play->Margin(), vp::ui::Thickness(0));
  EXPECT_DOUBLE_EQ(play->Glyph()->Style.FontSize, 42);
  EXPECT_DOUBLE_EQ(play->Shadow()->Style.FontSize, 42);
  EXPECT_TRUE(panel->SetButtonSize(11, 35, 35, 0.8));
  EXPECT_EQ(panel->FindButton(11)->Margin(), vp::ui::Thickness(7.5));
  EXPECT_TRUE(panel->SetButtonSize(12, 40, 40, 0));
  EXPECT_DOUBLE_EQ(panel->FindButton(12)->Glyph()->Style.FontSize, 28) << "scale 0 keeps the glyph";
  // No button has id 99, and the false result tells the caller that nothing was resized.
  EXPECT_FALSE(panel->SetButtonSize(99, 50, 50, 1));

  // Split rows skip LockTouch without touch; the right row is searched too.
  SetDeviceFacts({});
  CommandRow right{FindCustomButtonCommand(23u), FindCustomButtonCommand(29u)};
  panel->SetSplitButtons(CustomButtonLayout.CentredCentre, right);
  EXPECT_EQ(panel->RightRow()->Children().Size(), 1u);
  EXPECT_TRUE(panel->FindButton(29));
  EXPECT_FALSE(panel->FindButton(23));
  EXPECT_EQ(panel->CentredRow()->Children().Size(), 3u);
}

// ---- the editor's model

TEST_F(CommandBar, EditorModelRows) {
  Init();
  CbmEditorModel m;
  // Locks only in the main row.
  ASSERT_TRUE(m.Grid()[6].Locked());  // Settings
  // Remove takes a place in the grid and not an id. At place 6 the two happen to agree, as
  // Settings also has id 6; place 4 below holds id 15.
  EXPECT_FALSE(m.Remove(6));
  EXPECT_EQ(Ids(m.rows[0]), kMain);
  EXPECT_TRUE(m.Remove(4));  // Volume
  m.ShowRow(1);
  // With target 0, Choose appends to the row on show. The targets from 100 and 200 used further
  // down address gesture and pop-up slots instead.
  m.target = 0;
  m.Choose(6);
  EXPECT_TRUE(m.Remove(m.Grid().size() - 1)) << "Settings added by the user can go";

  // 32 buttons: the 32nd is not kept; Settings dragged to place 32 is.
  m.ShowRow(0);
  while (m.Grid().size() < 32) m.Choose(3);
  EXPECT_EQ(m.rows[0].size(), kMaxRowButtons);
  // Removing place 4 earlier moved Settings from place 6 to 5. Dropping it on place 31, past what
  // the row keeps, must not lose it: another button gives way and Settings ends the row.
  m.Move(5, 31);  // Settings to the last place
  ASSERT_EQ(m.rows[0].size(), kMaxRowButtons);
  EXPECT_EQ(m.rows[0].back().id, 6u);

  // Gesture and pop-up slots.
  m.target = 105;
  // A target of 100 plus n is side gesture n and 200 plus n is pop-up entry n, so 105 sets
  // SideGestures[5] and 204 sets PopMenuBtns[4].
  m.Choose(99999);
  EXPECT_EQ(m.gestures.SideGestures[5], 99999u);
  m.target = 204;
  m.Choose(25);
  EXPECT_EQ(m.gestures.PopMenuBtns[4], 25u);

  // Reset row brings LockTouch back even without touch.
  m.ShowRow(1);
  m.ResetRow();
  EXPECT_EQ(Ids(m.rows[1]), kSubFull);

  // Until here the edits were checked in the model. Confirm carries the rows and gestures into the
  // shared state and writes the file.
  ASSERT_TRUE(m.Confirm());
  EXPECT_EQ(Ids(CustomButtonLayout.Sub), kSubFull);
  EXPECT_EQ(CbGestureSettings.PopMenuBtns[4], 25u);
  EXPECT_TRUE(fs::exists(FilePath()));
}

TEST_F(CommandBar, OfferListFollowsTheDevice) {
  SetDeviceFacts({false, false, true, 7});
  auto xbox = CbmEditorModel::OfferList();
  for (std::uint32_t id : {4u, 19u, 53u}) EXPECT_EQ(std::count(xbox.begin(), xbox.end(), id), 0) << id;
  SetDeviceFacts({});
  auto desk = CbmEditorModel::OfferList();
  // The exact size catches a command that slips in or out of the list unnoticed. 99999 must stay
  // last.
  EXPECT_EQ(desk.size(), 43u);
  EXPECT_EQ(desk.back(), 99999u);
}

// ---- the editor's view with a recording dialog host

namespace {
// Replaces the real dialog host: it keeps each request's text and commands and holds on to the
// close callback until the test calls Answer. The test thus decides when a dialog closes and with
// which button.
class RecordingDialogs final : public vp::ui::IDialogHost {
 public:
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> onClosed) override {
    texts.push_back(r.content);
    commands.push_back(r.commands);
    pending = std::move(onClosed);
    return true;
  }
  void Answer(int i) {
    // The callback is moved out and pending is cleared before the call, because the answer may
    // open another dialog, and that one would store a new callback in pending.
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f(i);
  }
  std::vector<std::wstring> texts;
  std::vector<std::vector<std::wstring>> commands;
  std::function<void(int)> pending;
};

// Adds what the editor's view needs: a dispatcher bound to the test's thread, a recording dialog
// host registered for it, and cleared hint bits so that the first-use help is due again.
class CommandBarEditor : public CommandBar {
 protected:
  void SetUp() override {
    CommandBar::SetUp();
    dispatcher_.BindToCurrentThread();
    vp::ui::RegisterDialogHost(&dispatcher_, dialogs_);
    StoreFirstUseHintBits(0);
  }
  // The registration refers to dispatcher_ by address, so it is withdrawn while that member is
  // still alive.
  void TearDown() override { vp::ui::RegisterDialogHost(&dispatcher_, nullptr); }
  vp::Dispatcher dispatcher_;
  std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
};
}  // namespace

TEST_F(CommandBarEditor, HelpOnceLockedRemoveAndResetAll) {
  Init();
  std::vector<bool> closed;
  {
    // Two editors are made in a row with the help not yet answered. The hint bit 8 is already set
    // then, so the second one opens no dialog.
    auto first = vp::MakeRef<UcCustomButtonManager>();
    auto second = vp::MakeRef<UcCustomButtonManager>();
    ASSERT_EQ(dialogs_->texts.size(), 1u) << "the editor's help shows once";
    EXPECT_EQ(FirstUseHintBits() & 8u, 8u);
    dialogs_->Answer(0);
    second->RowGrid().SetSelectedIndex(6);  // Settings
    second->ClickRemove();
    ASSERT_EQ(dialogs_->texts.size(), 2u);
    EXPECT_EQ(dialogs_->texts.back(), L"\U0001F512 This button can not be removed.");
    // The refusal is more than a message: the row still has its eight buttons.
    EXPECT_EQ(second->Model().rows[0].size(), 8u);
    dialogs_->Answer(0);
  }
  // A file has to exist first, or its removal by the reset could not be seen.
  SaveCustomButtonSettings();
  ASSERT_TRUE(fs::exists(FilePath()));
  auto editor = vp::MakeRef<UcCustomButtonManager>();
  editor->Closed = [&](bool changed) { closed.push_back(changed); };
  editor->ClickResetAll();
  ASSERT_EQ(dialogs_->commands.back().size(), 2u);
  EXPECT_EQ(dialogs_->texts.back(), L"Reset all UI settings to default?");
  dialogs_->Answer(1);  // "a_Cancel"
  EXPECT_TRUE(closed.empty());
  EXPECT_TRUE(fs::exists(FilePath()));
  editor->ClickResetAll();
  dialogs_->Answer(0);  // "a_OK"
  // Exactly one entry shows that Cancel did not close the editor and that OK closed it once,
  // reporting a change.
  EXPECT_EQ(closed, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(FilePath()));
}
