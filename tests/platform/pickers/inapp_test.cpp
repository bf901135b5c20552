// The in-app picker page in a real window (SDL offscreen), driven by SDL key,
// text and mouse events on a generated tree.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/core/appfolders.h"
#include "platform/pickers/picker_page.h"
#include "platform/pickers/pickers.h"
#include "platform/pickers/window_host.h"
#include "platform/ui/root.h"
#include "platform/window/window.h"
#ifdef VP_HAVE_SERVICES
#include "services/file_agent.h"
#endif

using namespace vp;
using namespace vp::pickers;
namespace fs = std::filesystem;

namespace {

// The escape ends at the dot, which is no hex digit, so this is one stray byte between "bad" and
// ".mp4".
const std::string kBadName = "bad\xff.mp4";  // not UTF-8
const std::wstring kBadShown = L"bad\uFFFD.mp4";

class PickerInApp : public ::testing::Test {
 protected:
  // Builds one tree for the whole suite, so a test that adds to it must remove what it added, or
  // the row lists of others change.
  static void SetUpTestSuite() {
    // The 0 keeps a video driver that is already set, for instance to watch the tests on a screen.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    root_ = fs::temp_directory_path() / ("vp-inapp-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home" / "Music");
    fs::create_directories(root_ / "home" / "Documents");
    // Set before the reload, so the app's folders, Music and Documents among them, point into this
    // tree and not at the user's own.
    setenv("VORELPLAYER_HOME", (root_ / "home").c_str(), 1);
    ReloadAppFolders();
    tree_ = root_ / "tree";
    fs::create_directories(tree_ / "sub");
    fs::create_directories(tree_ / "many");
    fs::create_directories(tree_ / ".hiddendir");
    for (auto n : {"a.mp4", "B.MKV", "c.txt", ".hidden", "old.vmppl"}) std::ofstream(tree_ / n) << "x";
    std::ofstream(tree_ / kBadName) << "x";
    // Enough numbered files to tell natural order from plain text order and to try a selection far
    // longer than the window.
    for (int i = 1; i <= 2000; ++i) std::ofstream(tree_ / "many" / ("f" + std::to_string(i) + ".mp4"));
    std::ofstream(root_ / "home" / "Music" / "song.mp4") << "x";
  }
  static void TearDownTestSuite() {
    fs::remove_all(root_);
    unsetenv("VORELPLAYER_HOME");
    ReloadAppFolders();
  }
  void SetUp() override {
    win_ = std::make_unique<window::AppWindow>("picker", 900, 600, window::WindowOptions{false, true, false});
    ASSERT_TRUE(win_->Ok()) << win_->Error();
    RegisterPickerHostForWindow(*win_);
  }
  void TearDown() override {
    // Some tests end with the page still open. It is cancelled while its window and the provider
    // still exist.
    if (auto* p = Page()) p->Cancel();
    UnregisterPickerHostForWindow(*win_);
    win_.reset();
  }

  // Pick has put the page up when it returns, and the one frame after it lays the page out for
  // keys and clicks. The task stays open until the page is answered.
  Task<PickResult> Start(PickKind kind, std::vector<std::wstring> filter, fs::path folder = tree_) {
    PickRequest r;
    r.kind = kind;
    r.filter = std::move(filter);
    r.startFolder = std::move(folder);
    // When saving, the listed types come from choices and not from filter, so the save tests pass
    // an empty filter.
    if (kind == PickKind::Save) {
      r.choices = {{L"Play List File", {L".vmppl"}}};
      r.suggestedName = L"MediaPlayList";
    }
    auto t = provider_.Pick(r, &win_->GetDispatcher(), {});
    win_->Frame();
    return t;
  }
  // Null once a pick has ended. The tests ask again each time and do not keep the pointer.
  PickerPage* Page() { return PickerPage::OpenOn(win_->Root()); }
  void Key(SDL_Keycode k, SDL_Keymod mod = KMOD_NONE) {
    // The modifier is put in SDL's global state, not in the event, and cleared afterwards so the
    // next key does not inherit it.
    SDL_SetModState(mod);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = win_->Id();
    e.key.keysym.sym = k;
    EXPECT_TRUE(win_->HandleEvent(e));
    SDL_SetModState(KMOD_NONE);
    win_->Frame();
  }
  void Type(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = win_->Id();
    // The event holds a small fixed array, so a longer text would be cut off here.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    EXPECT_TRUE(win_->HandleEvent(e));
    win_->Frame();
  }
  // A left click at the centre of an element (ctrl/shift held as given).
  void Click(ui::UIElement* e, SDL_Keymod mod = KMOD_NONE) {
    ASSERT_NE(e, nullptr);
    auto b = e->BoundsInRoot();
    // The modifier key goes down and up around the click, as a user's does.
    SDL_Keycode held = mod & KMOD_CTRL ? SDLK_LCTRL : mod & KMOD_SHIFT ? SDLK_LSHIFT : SDLK_UNKNOWN;
    SDL_SetModState(mod);
    SDL_Event k{};
    k.key.windowID = win_->Id();
    k.key.keysym.sym = held;
    k.type = SDL_KEYDOWN;
    if (held != SDLK_UNKNOWN) win_->HandleEvent(k);
    SDL_Event m{};
    m.type = SDL_MOUSEBUTTONDOWN;
    m.button.windowID = win_->Id();
    m.button.button = SDL_BUTTON_LEFT;
    m.button.x = int(b.X + b.Width / 2);
    m.button.y = int(b.Y + b.Height / 2);
    // Each click comes a second after the last, so two of them are not taken for a double click.
    // The clicks field stays 1 throughout, which leaves the time to decide.
    m.button.timestamp = (clock_ += 1000);
    m.button.clicks = 1;
    win_->HandleEvent(m);
    m.type = SDL_MOUSEBUTTONUP;
    m.button.timestamp = (clock_ += 50);
    win_->HandleEvent(m);
    k.type = SDL_KEYUP;
    if (held != SDLK_UNKNOWN) win_->HandleEvent(k);
    SDL_SetModState(KMOD_NONE);
    win_->Frame();
  }
  void DoubleClick(ui::UIElement* e) {
    Click(e);
    // From 10000 the first click goes down at 11000 and up at 11050. Taking off 950 leaves 10100,
    // so the second goes down at 11100, 50 ms after the release.
    clock_ -= 950;  // the second click follows at once
    Click(e);
  }
  ui::UIElement* Row(const std::wstring& name) {
    auto names = Page()->RowNames();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return nullptr;
    std::size_t i = std::size_t(it - names.begin());
    // Scrolled into view and laid out first, so the row has a container whose centre lies where a
    // click can hit it. An unknown name gives null, which Click reports.
    Page()->List()->ScrollIntoView(i);
    win_->Frame();
    return Page()->List()->ContainerFromIndex(i);
  }
  PickResult Done(Task<PickResult>& t) {
    // The result may still be waiting in the dispatcher, so it is pumped before the task is looked
    // at.
    win_->GetDispatcher().ProcessPending();
    EXPECT_TRUE(t.IsDone());
    // An open pick gives a path that no test expects, since Get would block and an empty result
    // would pass for a cancel.
    return t.IsDone() ? t.Get() : PickResult{{"(still open)"}};
  }

  static fs::path root_, tree_;
  std::unique_ptr<window::AppWindow> win_;
  InAppPickerProvider provider_;
  Uint32 clock_ = 10000;
};
fs::path PickerInApp::root_, PickerInApp::tree_;

}  // namespace

TEST_F(PickerInApp, ListsFoldersFirstThenFilesOfTheTypeInNaturalOrder) {
  // The rows show that types match in any letter case, as ".TXT" finds "c.txt", and that dot names
  // stay out even for any type. "a.mp4" stands before "B.MKV", where plain character order would
  // put the capital first. Folder mode lists no files whatever the filter says.
  struct Case {
    const char* what;
    PickKind kind;
    std::vector<std::wstring> filter;
    std::vector<std::wstring> rows;
  } cases[] = {
      {"video types", PickKind::Open, {L".mp4", L".mkv"}, {L"many", L"sub", L"a.mp4", L"B.MKV", kBadShown}},
      {"any type", PickKind::OpenMany, {L"*"},
       {L"many", L"sub", L"a.mp4", L"B.MKV", kBadShown, L"c.txt", L"old.vmppl"}},
      {"text", PickKind::Open, {L".TXT"}, {L"many", L"sub", L"c.txt"}},
      {"folders", PickKind::Folder, {L".mp4"}, {L"many", L"sub"}},
      {"save", PickKind::Save, {}, {L"many", L"sub", L"old.vmppl"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = Start(c.kind, c.filter);
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(Page()->RowNames(), c.rows);
    // Escape must close the page within the round, or the next Start would meet the old one.
    Key(SDLK_ESCAPE);
    EXPECT_TRUE(Done(t).empty());
    EXPECT_EQ(Page(), nullptr);
  }
  auto t = Start(PickKind::OpenMany, {L".mp4"}, tree_ / "many");
  auto rows = Page()->RowNames();
  ASSERT_EQ(rows.size(), 2000u);
  EXPECT_EQ(rows[0], L"f1.mp4");
  EXPECT_EQ(rows[1], L"f2.mp4");
  // Plain text order would put "f10.mp4" right after "f1.mp4"; here it is tenth, as its number
  // says.
  EXPECT_EQ(rows[9], L"f10.mp4");
  EXPECT_EQ(rows[1999], L"f2000.mp4");
}

TEST_F(PickerInApp, KeysMoveOpenAndChoose) {
  auto t = Start(PickKind::Open, {L".mp4", L".mkv"});
  Key(SDLK_DOWN);  // nothing selected: the first row
  EXPECT_EQ(Page()->SelectedRows(), std::vector<std::size_t>{0});
  Key(SDLK_DOWN);
  Key(SDLK_RETURN);  // "sub"
  EXPECT_EQ(Page()->Folder(), tree_ / "sub");
  EXPECT_TRUE(Page()->RowNames().empty());
  Key(SDLK_BACKSPACE);
  EXPECT_EQ(Page()->Folder(), tree_);
  EXPECT_EQ(Page()->SelectedRows(), std::vector<std::size_t>{1});  // the folder we came from
  Key(SDLK_END);
  EXPECT_EQ(Page()->SelectedRows(), std::vector<std::size_t>{4});
  Key(SDLK_HOME);
  Key(SDLK_PAGEDOWN);
  // Five rows are fewer than a page, so from the first row the move stops at the last, index 4.
  EXPECT_EQ(Page()->SelectedRows(), std::vector<std::size_t>{4});
  // Up from 4 is row 3: the order is many, sub, a.mp4, B.MKV and the badly named file.
  Key(SDLK_UP);
  Key(SDLK_RETURN);
  EXPECT_EQ(Done(t), PickResult{tree_ / "B.MKV"});
}

TEST_F(PickerInApp, ANameThatIsNotUtf8IsPickedWithItsOwnBytes) {
  auto t = Start(PickKind::Open, {L".mp4"});
  ASSERT_TRUE(Page()->SelectRowNamed(kBadShown));
  Key(SDLK_RETURN);
  auto r = Done(t);
  ASSERT_EQ(r.size(), 1u);
  // A path made from the shown text would hold the replacement character and name no file, so the
  // page must keep the original bytes beside it.
  EXPECT_EQ(r[0].filename().string(), kBadName);
}

TEST_F(PickerInApp, BackspaceAtTheTopStaysAndAFolderThatCannotBeListedSaysSo) {
  auto t = Start(PickKind::Folder, {}, "/");
  Key(SDLK_BACKSPACE);
  EXPECT_EQ(Page()->Folder(), fs::path("/"));
  EXPECT_FALSE(Page()->RowNames().empty());
  Page()->GoTo(tree_ / "c.txt");  // not a folder: the page says so and stays
  EXPECT_EQ(Page()->Folder(), fs::path("/"));
  EXPECT_NE(Page()->Message().find(L"cannot be opened"), std::wstring::npos);
  if (::geteuid() != 0) {  // root lists every folder
    fs::create_directories(tree_ / "locked");
    fs::permissions(tree_ / "locked", fs::perms::none);
    Page()->GoTo(tree_ / "locked");
    // Unlike the plain file above, a folder that cannot be read is entered: the page shows it with
    // a message and no rows, and Backspace leads out again.
    EXPECT_EQ(Page()->Folder(), tree_ / "locked");
    EXPECT_NE(Page()->Message().find(L"cannot be opened"), std::wstring::npos);
    EXPECT_TRUE(Page()->RowNames().empty());
    Key(SDLK_BACKSPACE);
    EXPECT_TRUE(Page()->Message().empty());
    // The rights come back and the folder goes, so the clean-up can delete the tree and later
    // tests see the same rows.
    fs::permissions(tree_ / "locked", fs::perms::owner_all);
    fs::remove(tree_ / "locked");
  }
  // Folder mode: OK with nothing selected picks the folder shown.
  Page()->GoTo(tree_ / "sub");
  Key(SDLK_RETURN);
  EXPECT_EQ(Done(t), PickResult{tree_ / "sub"});
}

TEST_F(PickerInApp, SaveAddsTheExtensionRefusesSlashesAndAsksBeforeReplacing) {
  auto t = Start(PickKind::Save, {});
  ASSERT_NE(Page()->NameBox(), nullptr);
  EXPECT_EQ(Page()->NameBox()->Text(), L"MediaPlayList");
  Type("my/list");  // the name box is focused with its text selected
  // Typing replaced the selected name and the slash was dropped, with a message. The result then
  // gains the extension: "my/list" ends as "mylist.vmppl".
  EXPECT_EQ(Page()->NameBox()->Text(), L"mylist");
  EXPECT_NE(Page()->Message(), L"");
  Key(SDLK_RETURN);
  EXPECT_EQ(Done(t), PickResult{tree_ / "mylist.vmppl"});

  t = Start(PickKind::Save, {});
  // With the extension added this is "old.vmppl", which exists in the tree, so Return asks before
  // it accepts.
  Type("old");
  Key(SDLK_RETURN);
  EXPECT_TRUE(Page()->ReplaceQuestionOpen());
  Key(SDLK_ESCAPE);  // no: the page stays
  EXPECT_FALSE(Page()->ReplaceQuestionOpen());
  EXPECT_FALSE(t.IsDone());
  // The first Return brings the question up again, and the second answers it.
  Key(SDLK_RETURN);
  Key(SDLK_RETURN);  // yes
  EXPECT_EQ(Done(t), PickResult{tree_ / "old.vmppl"});
}

TEST_F(PickerInApp, CtrlAAndThePointerSelectMany) {
  auto t = Start(PickKind::OpenMany, {L".mp4"}, tree_ / "many");
  Key(SDLK_a, KMOD_LCTRL);
  EXPECT_EQ(Page()->SelectedRows().size(), 2000u);
  Page()->PressOk();
  auto r = Done(t);
  ASSERT_EQ(r.size(), 2000u);
  // The result keeps the order of the rows, so index 1 is the second file and not the second in
  // text order.
  EXPECT_EQ(r[1], tree_ / "many" / "f2.mp4");

  t = Start(PickKind::OpenMany, {L".mp4", L".mkv"});
  Click(Row(L"a.mp4"));
  Click(Row(kBadShown), KMOD_LSHIFT);
  // a.mp4 is row 2 and the badly named file row 4. Shift takes the range between them, and the
  // Ctrl click that follows takes row 3 out again.
  EXPECT_EQ(Page()->SelectedRows(), (std::vector<std::size_t>{2, 3, 4}));
  Click(Row(L"B.MKV"), KMOD_LCTRL);
  EXPECT_EQ(Page()->SelectedRows(), (std::vector<std::size_t>{2, 4}));
  Click(Row(L"a.mp4"));  // a plain click selects only it
  EXPECT_EQ(Page()->SelectedRows(), (std::vector<std::size_t>{2}));
  // On a folder a double click goes in and leaves the pick open; on a file, further down, it ends
  // the pick.
  DoubleClick(Row(L"sub"));
  EXPECT_EQ(Page()->Folder(), tree_ / "sub");
  // A place click goes there (under VORELPLAYER_HOME its folders are the places).
  std::vector<std::string> keys;
  for (auto& p : Page()->Places()) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"home", "documents", "music"}));
  ASSERT_TRUE(Page()->GoToPlace("music"));
  EXPECT_EQ(Page()->RowNames(), std::vector<std::wstring>{L"song.mp4"});
  DoubleClick(Row(L"song.mp4"));
  EXPECT_EQ(Done(t), PickResult{GetAppFolders().music / "song.mp4"});
}

TEST_F(PickerInApp, NoHostCancelsAndUnspecifiedStartsWhereTheLastPickWas) {
  UnregisterPickerHostForWindow(*win_);
  PickRequest r;
  auto t = provider_.Pick(r, &win_->GetDispatcher(), {});
  // With no host for the window there is nowhere to show a page, so the task is finished when Pick
  // returns and nothing needs pumping.
  EXPECT_TRUE(t.IsDone());
  EXPECT_TRUE(t.Get().empty());
  // Registered again for the rest of the test, and so that TearDown has a host to remove.
  RegisterPickerHostForWindow(*win_);

  auto first = Start(PickKind::Open, {L".mp4"}, tree_ / "sub");
  // The pick is cancelled, yet its folder is remembered as the last one.
  Key(SDLK_ESCAPE);
  Done(first);
  r.kind = PickKind::Open;
  r.start = PickerLocationId::Unspecified;
  // Called directly, as Start would set a start folder and hide the choice made from r.start.
  t = provider_.Pick(r, &win_->GetDispatcher(), {});
  ASSERT_NE(Page(), nullptr);
  EXPECT_EQ(Page()->Folder(), tree_ / "sub");
  Key(SDLK_ESCAPE);
  Done(t);
  // A named location wins over the remembered folder.
  r.start = PickerLocationId::MusicLibrary;
  t = provider_.Pick(r, &win_->GetDispatcher(), {});
  EXPECT_EQ(Page()->Folder(), GetAppFolders().music);
}

#ifdef VP_HAVE_SERVICES
TEST_F(PickerInApp, TheFileAgentReadsThePickedPlaylistsText) {
  std::ofstream(tree_ / "list.vmppl") << "first line\nsecond";
  win_->GetDispatcher().BindToCurrentThread();  // the agent asks for the calling view
  // Set for the whole process, so it is taken back below before the results are checked.
  SetPickerProvider(std::make_shared<InAppPickerProvider>());
  CFileAgentWinRT agent(root_ / "local", root_ / "temp", root_ / "roaming");
  bool called = false;
  std::wstring text;
  agent.PickTextFile([&](int status, const std::wstring& t) {
    // A failed read leaves called false, so it shows as a failure after the loop below has run
    // out.
    called = status == 0;
    text = t;
  }, L".vmppl");
  win_->Frame();
  ASSERT_NE(Page(), nullptr);
  // The agent chose this start folder itself; the test then moves the page to the tree.
  EXPECT_EQ(Page()->Folder(), GetAppFolders().documents);
  Page()->GoTo(tree_);
  EXPECT_EQ(Page()->RowNames(), (std::vector<std::wstring>{L"many", L"sub", L"list.vmppl", L"old.vmppl"}));
  ASSERT_TRUE(Page()->SelectRowNamed(L"list.vmppl"));
  Key(SDLK_RETURN);
  // The text arrives some time after the pick has closed, through the dispatcher. 500 rounds of 10
  // ms give it about 5 s.
  for (int i = 0; i < 500 && !called; ++i) {
    win_->GetDispatcher().WaitForWork(std::chrono::milliseconds(10));
    win_->GetDispatcher().ProcessPending();
  }
  SetPickerProvider(nullptr);
  // Removed before the checks, as the tree is shared and other tests count its play lists.
  fs::remove(tree_ / "list.vmppl");
  EXPECT_TRUE(called);
  EXPECT_EQ(text, L"first line\nsecond");
}
#endif
