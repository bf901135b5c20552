// The main page's layout on fakes: the overlay and its panels, the size-dependent
// layout pass, the title area, the zoom, the audio cover and the custom background.
#include "tests/shell/page_test_util.h"

#include <fstream>

#include "platform/storage/file_io.h"
#include "platform/ui/animation.h"
#include "platform/ui/resources.h"
#include "appshared/window_data.h"
#include "controls/commandbar/button_manager.h"
#include "controls/widgets/open_buttons.h"
#include "library/ui/file_manager.h"
#include "library/ui/uc_history_list.h"
#include "library/ui/uc_playlist.h"
#include "controls/common/glyph.h"
#include "platform/core/text.h"
#include "appshared/localized.h"

using namespace Quenda;
using namespace pagetest;
using vp::media::MediaPlaybackState;
using Margins = vp::ui::Thickness;
using vp::ui::Visibility;

namespace {

// The command bar's buttons: which exist, and the glyph each shows last.
class RecordingButtons final : public ICommandButtons {
 public:
  bool Exists(PageButton b) const override { return b == PageButton::SecondaryPanel || b == PageButton::FullScreen; }
  void SetEnabled(PageButton, bool) override {}
  void SetBlinking(PageButton, bool) override {}
  void SetGlyph(PageButton b, wchar_t g) override { glyphs[b] = g; }
  void SetGlyphColor(PageButton, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void SetText(PageButton, const std::wstring&) override {}
  std::map<PageButton, wchar_t> glyphs;
};

bool Shown(const vp::ui::UIElement& e) { return e.GetVisibility() == Visibility::Visible; }
fs::path LocalFolder() { return vp::ApplicationData::Current().LocalFolder()->Path(); }
void WriteLocalFile(const char* name, const std::string& text) {
  fs::create_directories(LocalFolder());
  std::ofstream(LocalFolder() / name, std::ios::binary) << text;
}

class PageLayoutTest : public PageTest {
 protected:
  void TearDown() override {
    Common::PostStageCommand.Unbind();
    g_options.PnlAlwaysHideBtn = 0;
    g_options.miscMainPnlMode = 0;
    g_options.uiHideTtb = 1;
    AppEnvironment.LightMode = false;
    AppEnvironment.IsMobile = false;
    PageTest::TearDown();
  }
  void Resize(double w, double h) {
    root.SetSize({w, h});
    root.UpdateLayout();
    Pump();
  }
  // Runs the storyboards past their end.
  void RunAnimations() {
    clock.Advance(std::chrono::seconds(1));
    vp::ui::Storyboard::TickAll();
  }
  const PageElements& El() { return page->Elements(); }
};

}  // namespace

// --- the overlay -----------------------------------------------------------------------

TEST_F(PageLayoutTest, PageLayoutTopBarNeedsHeightAbove150) {
  auto& p = MakePage();
  struct Row {
    double height;
    bool extended, topBar, titleArea;
  };
  for (Row r : {Row{150, false, false, false}, Row{151, false, true, false}, Row{151, true, true, true},
                Row{150, true, false, false}}) {
    view->titleBar.extendViewIntoTitleBar = r.extended;
    Resize(800, r.height);
    p.UpdateOverlayVisibility(false, false, true, false);
    p.UpdateOverlayVisibility(true, false, true, false);
    EXPECT_EQ(Shown(*El().grTopBar), r.topBar) << r.height;
    EXPECT_EQ(Shown(*El().grTitleArea), r.titleArea) << r.height << " extended " << r.extended;
    EXPECT_TRUE(Shown(*El().grControls));
  }
}

TEST_F(PageLayoutTest, PageLayoutPanelHiddenWhilePlayingUnlessForced) {
  auto& p = MakePage();
  g_options.PnlAlwaysHideBtn = 1;
  backend->state = MediaPlaybackState::Playing;
  struct Row {
    bool forcePanel, panel;
    char32_t toggleGlyph;
  };
  for (Row r : {Row{false, false, 0xE010}, Row{true, true, 0xE011}}) {
    p.UpdateOverlayVisibility(true, false, true, r.forcePanel);
    EXPECT_EQ(Shown(*El().grMainPanel), r.panel) << r.forcePanel;
    EXPECT_EQ(p.MainPanelHidden, !r.panel);
    EXPECT_TRUE(Shown(*El().btnPanelToggle));
    EXPECT_EQ(DirectXPage::GlyphOf(*El().btnPanelToggle), r.toggleGlyph);
    EXPECT_EQ(Shown(*El().grPlaybackRow), r.panel);
  }
  // Hidden overlay: the toggle offers the panel back.
  p.UpdateOverlayVisibility(false, false, true, false);
  EXPECT_EQ(DirectXPage::GlyphOf(*El().btnPanelToggle), 0xE098u);
  EXPECT_FALSE(Shown(*El().grPlaybackRow));
  // Paused: the panel shows without forcing.
  backend->state = MediaPlaybackState::Paused;
  p.UpdateOverlayVisibility(true, false, true, false);
  EXPECT_TRUE(Shown(*El().grMainPanel));
  // Every glyph the page shows is drawn from the icon font.
  for (char32_t g : {0xE098, 0xE010, 0xE011, 0xE102, 0xE103, 0xE1D8, 0xE1D9, 0xE100, 0xE101})
    EXPECT_TRUE(vp::ui::HasIconMapping(g)) << std::hex << unsigned(g);
  EXPECT_EQ(DirectXPage::GlyphOf(*El().btnBigPlay), 0xE102u);
}

TEST_F(PageLayoutTest, PageLayoutAnimatedHideAndShow) {
  auto& p = MakePage();
  Resize(1280, 720);
  p.UpdateOverlayVisibility(false, false, false, false);
  EXPECT_FALSE(p.OverlayShown());
  EXPECT_FALSE(El().grControls->IsHitTestVisible());
  EXPECT_TRUE(Shown(*El().grControls));  // still fading out
  RunAnimations();
  EXPECT_FALSE(Shown(*El().grControls));
  EXPECT_EQ(El().bdControlPanel->Opacity(), 0.0);
  EXPECT_EQ(El().bdTitleArea->Opacity(), 0.0);

  p.UpdateOverlayVisibility(true, true, false, false);
  EXPECT_TRUE(Shown(*El().grControls));
  EXPECT_LT(El().grControls->Opacity(), 1.0);  // fades in from nothing
  RunAnimations();
  EXPECT_EQ(El().grControls->Opacity(), 1.0);
  EXPECT_EQ(El().bdControlPanel->Opacity(), 1.0);

  // A show before the hide has ended keeps the controls.
  p.UpdateOverlayVisibility(false, false, false, false);
  p.UpdateOverlayVisibility(true, false, true, false);
  RunAnimations();
  EXPECT_TRUE(Shown(*El().grControls));
  EXPECT_EQ(El().grControls->Opacity(), 1.0);
}

TEST_F(PageLayoutTest, PageLayoutSubPanelAndFullScreenGlyphs) {
  auto buttons = std::make_shared<RecordingButtons>();
  InstalledPageNeighbours().commandButtons = buttons;
  auto& p = MakePage();
  p.ShowSubPanel(true);
  EXPECT_TRUE(Shown(*El().grSubPanel));
  EXPECT_EQ(buttons->glyphs[PageButton::SecondaryPanel], wchar_t(0xE011));
  p.UpdateOverlayVisibility(false, false, true, false);
  EXPECT_FALSE(Shown(*El().grSubPanel));
  EXPECT_EQ(buttons->glyphs[PageButton::SecondaryPanel], wchar_t(0xE010));
  for (bool full : {true, false}) {
    view->fullScreen = full;
    Resize(full ? 1920 : 1280, full ? 1080 : 720);
    EXPECT_EQ(buttons->glyphs[PageButton::FullScreen], wchar_t(full ? 0xE1D8 : 0xE1D9));
  }
}

TEST_F(PageLayoutTest, PageLayoutCloseAllPanels) {
  auto& p = MakePage();
  struct Row {
    double height;
    bool overlayAfter;
  };
  for (Row r : {Row{399, false}, Row{400, true}}) {
    Resize(1000, r.height);
    p.UpdateOverlayVisibility(true, false, true, false);
    El().grHistoryArea->SetVisibility(Visibility::Visible);
    p.CloseAllPanels();
    EXPECT_FALSE(Shown(*El().grHistoryArea));
    EXPECT_FALSE(Shown(*El().tbNotice));
    EXPECT_EQ(p.OverlayShown(), r.overlayAfter) << r.height;
  }
}

// --- the command bars ------------------------------------------------------------------------

TEST_F(PageLayoutTest, PageCommandBarsFromLayoutRunCommands) {
  auto& p = MakePage();
  Resize(1280, 720);
  // The default rows of a desktop: main 8, secondary 12, top 3 buttons.
  // The bars hold the stored rows (the defaults here: a desktop).
  EXPECT_EQ(El().cbpMain->FirstRow().VisualChildCount(), CustomButtonLayout.Main.size());
  EXPECT_EQ(El().cbpSub->FirstRow().VisualChildCount(), CustomButtonLayout.Sub.size());
  EXPECT_EQ(El().cbpTop->FirstRow().VisualChildCount(), 3u);
  EXPECT_EQ(CustomButtonLayout.Main.size(), 8u);
  // The controls reach this page through the command entry.
  ASSERT_EQ(CurrentPageCommands() != nullptr, true);
  const auto& b = p.MainButtons();
  ASSERT_TRUE(b.open && b.play && b.prev && b.next && b.subPanel);
  EXPECT_FALSE(b.play->InnerButton().IsEnabled());  // until media opens

  // SubPanel: the secondary bar opens and the button shows it.
  p.UpdateOverlayVisibility(true, false, true, false);
  b.subPanel->InnerButton().PerformClick();
  EXPECT_TRUE(Shown(*El().grSubPanel));
  EXPECT_EQ(b.subPanel->Glyph()->Text(), Controls::IconGlyphText(std::wstring(1, wchar_t(0xE011))));
  b.subPanel->InnerButton().PerformClick();
  EXPECT_FALSE(Shown(*El().grSubPanel));

  // Playlist (a button of the main row) toggles the playlist panel.
  auto playlist = p.ForEachCommandButton(5);
  ASSERT_TRUE(playlist);
  playlist->InnerButton().PerformClick();
  Pump();
  EXPECT_TRUE(p.Playlist()->PanelShown());
  playlist->InnerButton().PerformClick();
  Pump();
  EXPECT_FALSE(p.Playlist()->PanelShown());

  // The Volume button opens its flyout with the two sound commands named.
  auto volume = p.ForEachCommandButton(15);
  ASSERT_TRUE(volume);
  volume->InnerButton().PerformClick();
  EXPECT_TRUE(El().flyVolume->IsOpen());
  EXPECT_EQ(El().btnVolumeCmd1->ContentText(), GetLocalizedString(L"cb_AudioEffect"));
  El().flyVolume->Hide();
  // Open shows the open bar; its files choice runs the file picker (command 3).
  p.ExecuteCommand(1);
  ASSERT_NE(p.OpenButtons(), nullptr);
  EXPECT_TRUE(Shown(*p.OpenButtons()));
  EXPECT_EQ(p.OpenButtons()->Parent(), El().grPopupHost.get());
  // The address flyout makes its entry once; an address goes to the stream opener.
  auto url = p.ForEachCommandButton(16);
  ASSERT_TRUE(url);
  url->InnerButton().PerformClick();
  ASSERT_NE(p.OpenUrlDialog(), nullptr);
  auto* entry = p.OpenUrlDialog();
  El().flyStreamURL->Hide();
  url->InnerButton().PerformClick();
  EXPECT_EQ(p.OpenUrlDialog(), entry);
  entry->OnAddress(L"https://127.0.0.1:1/live.m3u8");
  EXPECT_EQ(p.UrlSource, L"https://127.0.0.1:1/live.m3u8");
  EXPECT_FALSE(El().flyStreamURL->IsOpen());
  entry->OnAddress(L"file:///etc/passwd");  // refused: the last address stays
  EXPECT_EQ(p.UrlSource, L"https://127.0.0.1:1/live.m3u8");
  // Ids outside the table run nothing.
  p.ExecuteCommand(0);
  p.ExecuteCommand(69);
  p.ExecuteCommand(-3);
}

TEST_F(PageLayoutTest, PageButtonEditorRebuildsTheBars) {
  auto& p = MakePage();
  Resize(1280, 720);
  struct Row {
    const wchar_t* message;
    int tab;
  };
  for (Row r : {Row{L"M2A_CB", 0}, Row{L"M2A_CB_SG", 1}, Row{L"M2A_CB_PM", 2}}) {
    Common::SendPageCommand(r.message, 0, 0);
    ASSERT_NE(p.ButtonEditor(), nullptr) << vp::WideToUtf8(r.message);
    EXPECT_EQ(p.ButtonEditor()->Tabs().SelectedIndex(), r.tab);
    p.ButtonEditor()->ClickCancel();
    Pump();
    EXPECT_EQ(p.ButtonEditor(), nullptr);
  }
  // Add a command to the main row and save: the page's bar has it after the close.
  p.ExecuteCommand(38);
  ASSERT_NE(p.ButtonEditor(), nullptr);
  auto& editor = *p.ButtonEditor();
  editor.SelectRow(0);
  editor.ClickAdd();
  ASSERT_TRUE(editor.ChooseListCommand(2));
  editor.ClickOK();
  Pump();
  EXPECT_EQ(p.ButtonEditor(), nullptr);
  EXPECT_EQ(El().cbpMain->FirstRow().VisualChildCount(), 9u);
  EXPECT_EQ(CustomButtonLayout.Main.back().id, 2u);
  EXPECT_TRUE(El().cbpMain->FindButton(2));
  EXPECT_TRUE(fs::exists(LocalFolder() / "CbSettings.jss"));
  EXPECT_FALSE(p.CompactBar);
}

TEST_F(PageLayoutTest, PageLibraryHistoryAndTempListCommands) {
  auto& p = MakePage();
  Resize(1000, 700);
  // The library: made on first use in the root, docked by its mode, hidden again by the command.
  p.ExecuteCommand(2);
  ASSERT_NE(p.MediaLibrary(), nullptr);
  auto* library = p.MediaLibrary();
  EXPECT_EQ(library->Parent(), El().grRoot.get());
  EXPECT_TRUE(Shown(*library));
  struct Row {
    int mode;
    double rootWidth;
    int inForce;
    bool docked;
  };
  for (Row r : {Row{2, 1000, 2, true}, Row{1, 1000, 1, true}, Row{2, 799, 0, false}, Row{0, 1000, 0, false}}) {
    Resize(r.rootWidth, 700);
    EXPECT_EQ(p.DockMediaLibrary(r.mode), r.inForce) << r.mode << " " << r.rootWidth;
    EXPECT_EQ(El().grContent->Margin().Left > 0, r.docked) << r.mode;
    EXPECT_EQ(library->GetHorizontalAlignment() == vp::ui::HorizontalAlignment::Left, r.docked);
  }
  // A docked library stays open when the other panels close; an undocked one closes.
  library->layoutMode = 2;
  p.CloseAllPanels();
  EXPECT_TRUE(Shown(*library));
  library->layoutMode = 0;
  p.CloseAllPanels();
  EXPECT_FALSE(Shown(*library));
  p.ExecuteCommand(2);
  EXPECT_TRUE(Shown(*library));
  EXPECT_EQ(p.MediaLibrary(), library);  // one panel per page
  p.ExecuteCommand(2);
  EXPECT_FALSE(Shown(*library));

  // History: the list in the list host; refused when the list is not saved.
  p.ExecuteCommand(52);
  ASSERT_NE(p.HistoryList(), nullptr);
  EXPECT_EQ(p.HistoryList()->Parent(), El().grListHost.get());
  EXPECT_TRUE(Shown(*El().grHistoryArea));
  g_options.DisablePLAutoSL = 1;
  El().grHistoryArea->SetVisibility(Visibility::Collapsed);
  p.ExecuteCommand(52);
  ASSERT_FALSE(host->shown.empty());
  EXPECT_NE(host->shown.back().content.find(L"No history list"), std::wstring::npos);
  EXPECT_FALSE(Shown(*El().grHistoryArea));
  g_options.DisablePLAutoSL = 0;

  // Temp list: nothing without a current file; then the file lands beside the playlist.
  p.ExecuteCommand(68);
  EXPECT_FALSE(p.Playlist()->PanelShown());
  p.CurrentFile = vp::MakeRef<vp::StorageFile>(Fixture("quad10.mp4"));
  p.ExecuteCommand(68);
  Pump();
  EXPECT_TRUE(p.Playlist()->PanelShown());
  EXPECT_EQ(p.Playlist()->Control().TempList().Items()->Size(), 1u);
}

// --- the size-dependent layout ------------------------------------------------------------

TEST_F(PageLayoutTest, PageLayoutCommandBarNarrowing) {
  // A main row with Stop (the default row has none).
  WriteLocalFile("CbSettings.jss",
                 R"({"PnlMain":[{"id":1},{"id":8},{"id":10},{"id":11},{"id":12},{"id":6}]})");
  auto& p = MakePage();
  const auto& b = p.MainButtons();
  ASSERT_TRUE(b.open && b.stop && b.prev && b.next);
  struct Row {
    double width;
    bool compact;
    double openWidth;
    bool prevNext;
  };
  const Row rows[] = {{600, false, 100, true}, {499, true, 50, true}, {450, true, 50, true},
                      {500, false, 100, true}, {350, true, 50, false}, {351, true, 50, true}};
  for (const Row& r : rows) {
    Resize(r.width, 600);
    EXPECT_EQ(p.CompactBar, r.compact) << r.width;
    EXPECT_EQ(b.open->Width(), r.openWidth) << r.width;
    EXPECT_EQ(Shown(*b.stop), !r.compact) << r.width;
    EXPECT_EQ(Shown(*b.prev), r.prevNext) << r.width;
    EXPECT_EQ(Shown(*b.next), r.prevNext) << r.width;
  }
  // A phone keeps the narrow button.
  AppEnvironment.IsMobile = true;
  Resize(800, 600);
  EXPECT_FALSE(p.CompactBar);
  EXPECT_EQ(b.open->Width(), 50);
  EXPECT_TRUE(Shown(*b.stop));
}

TEST_F(PageLayoutTest, PageLayoutTimeTexts) {
  auto& p = MakePage();
  struct Row {
    double width;
    int hideButton, singleRow;
    Margins time, shadow;
    double fontSize;
    double leftBottom;  // the left time text's bottom margin (its shadow's is one less)
  };
  // Narrow: in the button row beside the bar; the single row's bar spans the
  // panel, so its time texts lie over the seek row's ends, never over a button.
  const Row rows[] = {
      {1280, 0, 0, {0, 0, 21, 64}, {0, 0, 20, 63}, 18, 0},
      {749, 0, 0, {0, 0, 21, 31}, {0, 0, 20, 30}, 12, 31},
      {749, 1, 0, {0, 0, 51, 31}, {0, 0, 50, 30}, 12, 31},
      {1280, 0, 1, {0, 0, 21, 64}, {0, 0, 20, 63}, 12, 64},
      {750, 0, 0, {0, 0, 21, 64}, {0, 0, 20, 63}, 18, 0},
  };
  for (const Row& r : rows) {
    g_options.PnlAlwaysHideBtn = r.hideButton;
    g_options.miscMainPnlMode = r.singleRow;
    Resize(r.width, 720);
    p.UpdateLayoutForSize();
    EXPECT_EQ(El().tbTime->Margin(), r.time) << r.width << " " << r.hideButton << r.singleRow;
    EXPECT_EQ(El().tbTimeShadow->Margin(), r.shadow) << r.width;
    for (auto* t : {El().tbTime.get(), El().tbTimeShadow.get(), El().tbTimeLeft.get(), El().tbTimeLeftShadow.get()})
      EXPECT_EQ(t->Style.FontSize, r.fontSize) << r.width;
    if (r.fontSize == 12) {
      EXPECT_EQ(El().tbTimeLeft->Margin(), Margins(20, 0, 0, r.leftBottom));
      EXPECT_EQ(El().tbTimeLeftShadow->Margin(), Margins(21, 0, 0, r.leftBottom - 1));
    }
  }
}

TEST_F(PageLayoutTest, PageLayoutSwipeTextSize) {
  auto& p = MakePage();
  struct Row {
    double w, h, size;
  };
  for (Row r : {Row{300, 200, 36}, Row{1200, 900, 80}, Row{500, 600, 50}}) {
    Resize(r.w, r.h);
    EXPECT_EQ(p.SwipeTextSize, r.size) << r.w << "x" << r.h;
  }
}

TEST_F(PageLayoutTest, PageLayoutDockedLibrary) {
  auto& p = MakePage();
  struct Row {
    double rootWidth;
    int itemSize, mode, result;
    double width;
  };
  const Row rows[] = {
      {1000, 128, 2, 2, 672},  // trunc(700 / 132 + 0.5) x 132 + 12
      {1000, 128, 1, 1, 540},  // trunc(500 / 132 + 0.5) x 132 + 12
      {1000, 300, 2, 2, 696},  // large items count as 32: trunc(700 / 36 + 0.5) x 36 + 12
      {799, 128, 2, 0, 0},     // below 800 the library fills the page
      {1000, 128, 0, 0, 0},
  };
  for (const Row& r : rows) {
    Resize(r.rootWidth, 600);
    p.LibraryItemSize = r.itemSize;
    EXPECT_EQ(p.DockMediaLibrary(r.mode), r.result) << r.rootWidth << " mode " << r.mode;
    EXPECT_EQ(p.DockedLibraryWidth, r.width);
    EXPECT_EQ(El().grContent->Margin().Left, r.width);
    root.UpdateLayout();
    EXPECT_EQ(El().grContent->ActualWidth(), r.rootWidth - r.width);
  }
}

// --- zoom, title area ------------------------------------------------------------------------

TEST_F(PageLayoutTest, PageLayoutZoomTwice) {
  auto& p = MakePage();
  p.ZoomBy(1.2f);
  EXPECT_EQ(p.ScalePercentText, L"120% ");
  p.ZoomBy(1.2f);
  EXPECT_NEAR(p.ScaleFactor, 1.44f, 1e-5);
  EXPECT_EQ(p.ScalePercentText, L"144% ");
  EXPECT_EQ(El().player->RenderTransform(), p.CurrentTransform);
  EXPECT_EQ(p.BaseTransform, p.CurrentTransform);
  // About the window's centre: the centre stays where it is.
  const auto m = p.CurrentTransform->Value();
  const auto c = m.Apply({p.WindowWidth / 2.0, p.WindowHeight / 2.0});
  EXPECT_NEAR(c.X, p.WindowWidth / 2.0, 1e-3);
  EXPECT_NEAR(c.Y, p.WindowHeight / 2.0, 1e-3);
}

TEST_F(PageLayoutTest, PageLayoutTitleBar) {
  AppEnvironment.LightMode = true;
  auto& p = MakePage();
  EXPECT_EQ(El().grTitleArea->Height(), 30);
  EXPECT_TRUE(view->titleBar.buttonColoursDefault);
  p.OnTitleAreaTapped();
  EXPECT_TRUE(view->titleBar.extendViewIntoTitleBar);
  EXPECT_EQ(El().grTitleArea->Height(), 62);
  EXPECT_EQ(El().grContent->Margin().Top, 32);
  EXPECT_FALSE(view->titleBar.buttonColoursDefault);
  EXPECT_EQ(view->titleBar.buttonBackground, 0x00FFFFFFu);
  EXPECT_EQ(view->titleBar.buttonInactiveBackground, 0x00FFFFFFu);
  p.ToggleTitleBar();
  EXPECT_FALSE(view->titleBar.extendViewIntoTitleBar);
  EXPECT_EQ(El().grContent->Margin().Top, 0);
  EXPECT_TRUE(view->titleBar.buttonColoursDefault);
  // Neither in full screen, nor on a phone, nor with the option off.
  view->fullScreen = true;
  p.ToggleTitleBar();
  EXPECT_FALSE(view->titleBar.extendViewIntoTitleBar);
  view->fullScreen = false;
  g_options.uiHideTtb = 0;
  p.OnTitleAreaTapped();
  EXPECT_FALSE(view->titleBar.extendViewIntoTitleBar);
  g_options.uiHideTtb = 1;
  AppEnvironment.IsMobile = true;
  p.OnTitleAreaTapped();
  EXPECT_FALSE(view->titleBar.extendViewIntoTitleBar);

  p.OnTitleAreaPointerEntered();
  EXPECT_EQ(El().grTitleArea->Background(), vp::ui::Brush(vp::ui::Color::FromArgb(56, 0, 0, 0)));
  p.OnTitleAreaPointerExited();
  EXPECT_EQ(El().grTitleArea->Background(), vp::ui::Brush(vp::ui::Color::FromArgb(31, 0, 0, 0)));
}

// --- the audio cover ---------------------------------------------------------------------------

TEST_F(PageLayoutTest, PageLayoutCoverTapForms) {
  auto& p = MakePage();
  // A file without a cover: every request ends with an empty cover.
  p.CurrentFile = vp::MakeRef<vp::StorageFile>(home / "missing.mp3");
  struct Row {
    double coverWidth, rootW, rootH;
    bool large;
    int size;
  };
  const Row rows[] = {
      {80, 1400, 800, true, 800},    // wide root: the large form at the root's height
      {80, 1000, 800, false, 500},   // a window 1000 wide: the small form at 500
      {80, 999, 800, false, 256},
      {80, 1120, 800, true, 800},    // exactly 320 wider than high
      {500, 1400, 800, false, 80},   // a large small cover goes back to 80
  };
  for (const Row& r : rows) {
    Resize(r.rootW, r.rootH);
    El().imgCover->SetWidth(r.coverWidth);
    p.LastCoverRequest = {};
    p.OnCoverTapped();
    ASSERT_TRUE(PumpUntil([&] { return El().imgCover->Width() == 0; }));
    EXPECT_EQ(p.LastCoverRequest.file, p.CurrentFile);
    EXPECT_EQ(p.LastCoverRequest.large, r.large) << r.coverWidth << " " << r.rootW << "x" << r.rootH;
    EXPECT_EQ(p.LastCoverRequest.size, r.size) << r.coverWidth << " " << r.rootW << "x" << r.rootH;
  }
  // No file: nothing is asked.
  p.CurrentFile = nullptr;
  p.LastCoverRequest = {};
  p.OnCoverTapped();
  EXPECT_EQ(p.LastCoverRequest.size, 0);
}

TEST_F(PageLayoutTest, PageLayoutCoverShownAndSavedForFireworks) {
  std::vector<std::wstring> stage;
  Common::PostStageCommand.Bind([&](const wchar_t* name, std::int64_t a, std::int64_t) {
    stage.push_back(std::wstring(name) + L" " + std::to_wstring(a));
    return 0;
  });
  EqvOptions.eqvPfSrc = 3;
  auto& p = MakePage();
  DirectXPage::CoverSaved = false;
  p.CurrentFile = vp::MakeRef<vp::StorageFile>(Fixture("song_id3.mp3"));
  struct Row {
    int size;
    Margins margin;
  };
  for (Row r : {Row{200, Margins(-5, -5, 0, 0)}, Row{80, Margins(0)}}) {
    El().imgCover->SetSource(nullptr);
    DirectXPage::CoverSaved = false;
    p.LoadCoverPicture(false, r.size);
    ASSERT_TRUE(PumpUntil([&] { return El().imgCover->Source() != nullptr && DirectXPage::CoverSaved; })) << r.size;
    EXPECT_TRUE(Shown(*El().imgCover));
    EXPECT_EQ(El().imgCover->Width(), r.size);
    EXPECT_EQ(El().imgCover->Height(), r.size);
    EXPECT_EQ(El().imgCover->Margin(), r.margin);
  }
  const fs::path saved = LocalFolder() / "audioimg.jpg";
  std::string bytes;
  ASSERT_EQ(vp::ReadFileBytes(saved, bytes), S_OK);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
  ASSERT_FALSE(stage.empty());
  EXPECT_EQ(stage.back(), L"SetFwImg 3");
  for (auto& e : fs::directory_iterator(LocalFolder()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  EqvOptions.eqvPfSrc = 0;
}

TEST_F(PageLayoutTest, PageLayoutCoverMissingOrStale) {
  auto& p = MakePage();
  // A file without a picture empties the cover.
  p.CurrentFile = vp::MakeRef<vp::StorageFile>(Fixture("tone.wav"));
  El().imgCover->SetWidth(80);
  p.LoadCoverPicture(false, 80);
  ASSERT_TRUE(PumpUntil([&] { return El().imgCover->Width() == 0; }));
  EXPECT_EQ(El().imgCover->Height(), 0);
  EXPECT_EQ(El().imgCover->Source(), nullptr);
  // The cover of a file that is no longer current is dropped.
  auto song = vp::MakeRef<vp::StorageFile>(Fixture("song_id3.mp3"));
  auto thumbnail = vp::ReadThumbnail(song->Path(), vp::ThumbnailMode::MusicView, 120);
  ASSERT_TRUE(thumbnail);
  p.CurrentFile = vp::MakeRef<vp::StorageFile>(Fixture("tone.flac"));
  DirectXPage::CoverSaved = false;
  p.OnCoverThumbnail({song, false, 120}, thumbnail);
  EXPECT_EQ(El().imgCover->Source(), nullptr);
  EXPECT_EQ(El().imgCover->Width(), 0);
  // The current one shows.
  p.CurrentFile = song;
  p.OnCoverThumbnail({song, false, 120}, thumbnail);
  EXPECT_NE(El().imgCover->Source(), nullptr);
  EXPECT_EQ(El().imgCover->Width(), 120);
  ASSERT_TRUE(PumpUntil([] { return DirectXPage::CoverSaved.load(); }));
  // A cover that cannot be saved changes nothing and says so.
  DirectXPage::CoverSaved = false;
  EXPECT_FALSE(p.SaveCoverForFireworks(""));
  EXPECT_FALSE(DirectXPage::CoverSaved.load());
}

// The large cover stands at the left of the page with the player beside it; the
// small form, closing it and closing all panels give the player its room back.
TEST_F(PageLayoutTest, PageLayoutLargeCoverBesideThePlayer) {
  auto& p = MakePage();
  auto song = vp::MakeRef<vp::StorageFile>(Fixture("song_id3.mp3"));
  auto thumbnail = vp::ReadThumbnail(song->Path(), vp::ThumbnailMode::MusicView, 120);
  ASSERT_TRUE(thumbnail);
  p.CurrentFile = song;
  auto large = [&]() -> vp::ui::UIElement* { return El().grRoot->FindName(L"UcLargePreviewImage"); };
  struct Row {
    const char* name;
    std::function<void()> closeIt;
  } rows[] = {
      {"the small form", [&] { p.OnCoverThumbnail({song, false, 80}, thumbnail); }},
      {"all panels closed", [&] { p.CloseAllPanels(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    p.OnCoverThumbnail({song, true, 400}, thumbnail);
    ASSERT_NE(large(), nullptr);
    EXPECT_TRUE(Shown(*large()));
    EXPECT_EQ(El().grContent->Margin().Left, 400);
    EXPECT_FALSE(Shown(*El().imgCover));
    r.closeIt();
    EXPECT_FALSE(Shown(*large()));
    EXPECT_EQ(El().grContent->Margin().Left, 0);
  }
  // A tap on the large cover closes it and brings the small one back.
  p.OnCoverThumbnail({song, true, 400}, thumbnail);
  vp::ui::TappedRoutedEventArgs tap;
  large()->Tapped(large(), tap);
  EXPECT_FALSE(Shown(*large()));
  EXPECT_EQ(El().grContent->Margin().Left, 0);
  EXPECT_TRUE(Shown(*El().imgCover));
  ASSERT_TRUE(PumpUntil([] { return DirectXPage::CoverSaved.load(); }));
}

// A side panel in a small window: no margin below 400 high, stretched below 600 wide.
TEST_F(PageLayoutTest, PageLayoutFitSidePanel) {
  auto& p = MakePage();
  struct Row {
    double w, h;
    Margins margin;
    vp::ui::HorizontalAlignment align;
  } rows[] = {
      {600, 400, Margins(10, 20, 0, 0), vp::ui::HorizontalAlignment::Left},
      {600, 399, Margins(0), vp::ui::HorizontalAlignment::Left},
      {599, 400, Margins(10, 20, 0, 0), vp::ui::HorizontalAlignment::Stretch},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
    auto panel = vp::MakeRef<vp::ui::Grid>();
    panel->SetMargin(Margins(10, 20, 0, 0));
    panel->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
    p.WindowWidth = static_cast<float>(r.w), p.WindowHeight = static_cast<float>(r.h);
    p.FitSidePanel(*panel);
    EXPECT_EQ(panel->Margin(), r.margin);
    EXPECT_EQ(panel->GetHorizontalAlignment(), r.align);
  }
}

// While the window's size keeps changing the frame gate renders every third
// pass only; a quarter second after the last change every pass again.
TEST_F(PageLayoutTest, PageLayoutResizeThrottle) {
  auto& p = MakePage();
  p.OnResizeStep();
  EXPECT_TRUE(p.gate.resizeThrottle);
  EXPECT_EQ(p.gate.skipFrames, 5);
  clock.Advance(std::chrono::milliseconds(200));
  Pump();
  p.OnResizeStep();  // a later change keeps it on
  clock.Advance(std::chrono::milliseconds(200));
  Pump();
  EXPECT_TRUE(p.gate.resizeThrottle);
  p.gate.skipFrames = 0;
  clock.Advance(std::chrono::milliseconds(100));
  Pump();
  EXPECT_FALSE(p.gate.resizeThrottle);
  EXPECT_EQ(p.gate.skipFrames, 5);
}

// --- the custom background -----------------------------------------------------------------------

TEST_F(PageLayoutTest, PageLayoutCustomBackground) {
  struct Row {
    const char* name;
    int customBG;
    const char* fresh;  // fixture for custombg.png, "" none, "corrupt" bad bytes
    const char* inUse;  // fixture already in CustomBGing.png, "" none
    const char* shown;  // fixture the background shows, "" none
    bool freshLeft;     // custombg.png still there
  };
  const Row rows[] = {
      {"new png", 1, "image.png", "", "image.png", false},
      {"new png over an old one", 1, "cover_lime.png", "image.png", "cover_lime.png", false},
      {"a jpeg under the png name", 1, "image.jpg", "", "image.jpg", false},
      {"corrupt keeps the old one", 1, "corrupt", "cover_lime.png", "cover_lime.png", true},
      {"corrupt and no old one", 1, "corrupt", "", "", true},
      {"no new one", 1, "", "image.png", "image.png", false},
      {"option off", 0, "image.png", "", "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path local = LocalFolder();
    fs::create_directories(local);
    fs::remove(local / "custombg.png");
    fs::remove(local / "CustomBGing.png");
    if (std::string(r.fresh) == "corrupt") {
      std::ofstream(local / "custombg.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not a picture";
    } else if (*r.fresh) {
      fs::copy_file(Fixture(r.fresh), local / "custombg.png");
    }
    if (*r.inUse) fs::copy_file(Fixture(r.inUse), local / "CustomBGing.png");
    std::string oldBytes;
    vp::ReadFileBytes(local / "CustomBGing.png", oldBytes);
    GlobalSettings->SetInt("CustomBG", r.customBG);
    MakePage();
    auto* first = El().grRoot->Children().GetAt(0);
    auto* image = dynamic_cast<vp::ui::Image*>(first);
    EXPECT_EQ(fs::exists(local / "custombg.png"), r.freshLeft);
    if (!*r.shown) {
      EXPECT_TRUE(image == nullptr || image->Name() != L"imgCustomBackground");
    } else {
      ASSERT_NE(image, nullptr);
      ASSERT_NE(image->Source(), nullptr);
      EXPECT_EQ(image->Stretch, vp::ui::Stretch::UniformToFill);
      EXPECT_FALSE(image->IsHitTestVisible());
      auto expected = vp::ReadThumbnail(Fixture(r.shown), vp::ThumbnailMode::PicturesView, 4096);
      ASSERT_TRUE(expected);
      EXPECT_EQ(image->Source()->Width, expected->Width);
      EXPECT_EQ(image->Source()->Height, expected->Height);
      std::string inUse, shown;
      vp::ReadFileBytes(local / "CustomBGing.png", inUse);
      vp::ReadFileBytes(Fixture(r.shown), shown);
      EXPECT_EQ(inUse, shown);
    }
    if (r.freshLeft && *r.inUse) {
      std::string now;
      vp::ReadFileBytes(local / "CustomBGing.png", now);
      EXPECT_EQ(now, oldBytes);
    }
    page.reset();
  }
}
