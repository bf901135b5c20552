// The art-font pickers: the quick picker's countdown and its clicks, where
// the pictures come from (never mixed) and a broken picture, and the
// special-effect list's selection against the items' options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "controls/dialogs/art_font_effects.h"
#include "controls/dialogs/art_font_panels.h"
#include "overlay_test_util.h"
#include "platform/core/text.h"
#include "services/file_agent.h"
#include "appshared/page_helpers.h"
#include "services/package.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"

using namespace Quenda;
using namespace vp::ui;
namespace fs = std::filesystem;

namespace {

// Drives the art-font picker and the special-effect list in a test view whose time moves on only
// by explicit steps. The fixture hands both panels a file agent whose local folder is a fresh
// temporary directory, so a test decides which local pictures exist by writing them there before
// it shows a panel. Clicks are followed through the recorded messages and through whatever a test
// binds to Common::PostStageCommand, effect choices through three global options. Pictures arrive
// from another thread, so a check of their size has to follow WaitForPictures.
class ToolPanelsArtFont : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    RecordMessages();
    // The process id and the test name keep test processes that run at the same time out of each
    // other's folder.
    home = fs::temp_directory_path() / ("vp_artfont_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "local");
    agent = std::make_unique<CFileAgentWinRT>(home / "local", home / "temp", home / "roaming");
    // These options are process-wide and a test overwrites them, so their values are kept for
    // TearDown to put back.
    saved = {g_options.afse0.load(), g_options.afse1.load(), g_options.afse2.load()};
  }
  void TearDown() override {
    // A bound handler captures a local vector of its test by reference, so it must not stay bound
    // for the next test.
    Common::PostStageCommand.Unbind();
    g_options.afse0 = saved[0];
    g_options.afse1 = saved[1];
    g_options.afse2 = saved[2];
    fs::remove_all(home);
    View::TearDown();
  }
  // A local picture of w x w pixels.
  void WriteLocal(int item, int w) {
    // Four bytes a pixel, all 200. Content doesn't matter, as the tests tell pictures apart by
    // width alone.
    std::vector<std::uint8_t> px(std::size_t(w) * w * 4, 200);
    const auto png = EncodePngToBuffer(px, std::uint32_t(w), std::uint32_t(w));
    std::ofstream(home / "local" / ("afbtn" + std::to_string(item) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  // The pictures load on the pool and land on the view's thread.
  void WaitForPictures(const std::function<bool()>& done) {
    // Gives up after 2000 rounds of at least a millisecond each and reports nothing itself; the
    // caller's next expectation fails instead. ProcessPending has to run here, or a finished load
    // would never reach the image.
    for (int i = 0; i < 2000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      view_.ProcessPending();
    }
  }
  // Zero stands for an image without a source, which is how a missing or broken picture shows up
  // in the comparisons.
  static int Width(const Image& img) { return img.Source() ? img.Source()->Width : 0; }

  fs::path home;
  std::unique_ptr<CFileAgentWinRT> agent;
  std::array<std::int32_t, 3> saved{};
};

TEST_F(ToolPanelsArtFont, CaptionCountsDownASecondApartThenThePickerHides) {
  auto panel = vp::MakeRef<UcArtFontPanel>(agent.get());
  EXPECT_FALSE(panel->IsShown());
  panel->SetShown(true);
  const std::wstring label = GetLocalizedString(L"a_SelFont");
  ASSERT_FALSE(label.empty());
  EXPECT_EQ(panel->Caption().Text(), label + L" 3");
  // Checks both sides of each tick: with n = 2 the caption still ends in 3 after 999 ms and
  // changes to 2 with the 1000th.
  for (int n : {2, 1, 0}) {
    Later(999);
    EXPECT_EQ(panel->Caption().Text(), label + L" " + std::to_wstring(n + 1));
    Later(1);
    EXPECT_EQ(panel->Caption().Text(), label + L" " + std::to_wstring(n));
  }
  EXPECT_FALSE(panel->CountdownRunning());
  EXPECT_TRUE(panel->IsShown());  // the hide animation runs first
  Later(400);
  EXPECT_FALSE(panel->IsShown());
  // Once hidden, the picker holds no picture; the next showing has to load them again.
  EXPECT_EQ(panel->Picture(0).Source(), nullptr);
  // A new showing starts again at 3.
  panel->SetShown(true);
  EXPECT_EQ(panel->Caption().Text(), label + L" 3");
  EXPECT_TRUE(panel->CountdownRunning());
}

TEST_F(ToolPanelsArtFont, PicturesAreAllLocalOrAllPackaged) {
  // Read from the packaged file itself, so the expected widths follow the asset if it is replaced.
  const int packaged = ImageSource::FromFile(AssetPath("img/afbtn0.png"))->Width;
  const struct {
    std::vector<int> local;  // items with a local picture
    bool corruptOne;
    std::array<int, 3> widths;
  } cases[] = {{{}, false, {packaged, packaged, packaged}},
               {{1, 2}, false, {packaged, packaged, packaged}},  // no local "afbtn0.png": the package
               {{0, 1, 2}, false, {10, 11, 12}},
               {{0, 2}, true, {10, 0, 12}}};  // a broken local one stays empty
  for (const auto& c : cases) {
    // The cases share one folder, so pictures of the case before must go first.
    for (int i = 0; i < 3; ++i) fs::remove(home / "local" / ("afbtn" + std::to_string(i) + ".png"));
    // The width encodes the item: 10, 11 and 12 for items 0, 1 and 2.
    for (int i : c.local) WriteLocal(i, 10 + i);
    if (c.corruptOne) std::ofstream(home / "local" / "afbtn1.png") << "not a picture";
    // Item 0 alone decides for the whole set. The lists are in ascending order, so looking at the
    // first element is enough.
    EXPECT_EQ(ArtFontPictures::Find(agent.get()).local, !c.local.empty() && c.local[0] == 0);
    auto panel = vp::MakeRef<UcArtFontPanel>(agent.get());
    panel->SetShown(true);
    // An expected width of 0 is left out of the wait, since that picture never arrives and the
    // loop would run to its limit.
    WaitForPictures([&] {
      for (int i = 0; i < 3; ++i)
        if (c.widths[std::size_t(i)] && !Width(panel->Picture(i))) return false;
      return true;
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Width(panel->Picture(i)), c.widths[std::size_t(i)]) << i;
    // Item 2 has a readable picture in every case, local or packaged, so this wait can end each
    // time.
    auto effect = vp::MakeRef<UcArtFontSpecialEffect>(2, agent.get());
    WaitForPictures([&] { return Width(effect->Picture()) != 0; });
    EXPECT_EQ(Width(effect->Picture()), c.widths[2]);
    panel->SetShown(false);
  }
}

TEST_F(ToolPanelsArtFont, ChoosingAPictureClosesThePickerWithOrWithoutAStage) {
  std::vector<std::string> stage;
  auto panel = vp::MakeRef<UcArtFontPanel>(agent.get());
  panel->SetShown(true);
  panel->PictureButton(1).PerformClick();  // no stage yet
  EXPECT_FALSE(panel->IsShown());
  EXPECT_FALSE(panel->CountdownRunning());
  EXPECT_EQ(messages, (std::vector<overlaytest::Message>{{L"CloseAFPnl", 0, 0}}));

  Common::PostStageCommand.Bind([&](const wchar_t* n, std::int64_t a, std::int64_t b) {
    stage.push_back(vp::WideToUtf8(n) + " " + std::to_string(a) + " " + std::to_string(b));
    return 0;
  });
  // Drops the CloseAFPnl of the first showing, so that the later comparison covers the second one
  // only.
  messages.clear();
  panel->SetShown(true);
  // One second before and one after the settings click take the count from 3 to 1, which shows
  // that the click neither stops nor restarts it.
  Later(1000);
  panel->SubtitleSettingsButton().PerformClick();  // the picker stays and counts on
  EXPECT_TRUE(panel->IsShown());
  Later(1000);
  EXPECT_EQ(panel->Countdown(), 1);
  panel->PictureButton(2).PerformClick();
  // The first number is the index of the clicked picture. The settings click adds nothing here, as
  // it only posts a message.
  EXPECT_EQ(stage, std::vector<std::string>{"SetFontId 2 0"});
  EXPECT_EQ(messages, (std::vector<overlaytest::Message>{{L"ShowSetSbt", 0, 0}, {L"CloseAFPnl", 0, 0}}));
  EXPECT_FALSE(panel->IsShown());
}

TEST_F(ToolPanelsArtFont, EffectListShowsTheItemsEffectAndStoresTheChoice) {
  g_options.afse0 = 0;
  g_options.afse1 = 201;
  g_options.afse2 = 202;  // no entry has it
  // The selected index is the entry whose value equals the option: 201 is found at entry 2, while
  // 202 matches none and falls back to entry 0.
  const struct {
    int item, selected;
    std::int32_t option;
  } cases[] = {{0, 0, 0}, {1, 2, 201}, {2, 0, 202}};
  for (const auto& c : cases) {
    UcArtFontSpecialEffect panel(c.item, agent.get());
    EXPECT_EQ(panel.Title().Text(), GetLocalizedString(L"a_ArtFont") + L" " + std::to_wstring(c.item + 1));
    EXPECT_EQ(panel.SelectedIndex(), c.selected) << c.item;
    // Matters most for 202: the list shows entry 0, yet the unknown value must not be overwritten
    // with 0 just by being shown.
    EXPECT_EQ(ArtFontEffectOption(c.item)->load(), c.option);  // showing it changes nothing
  }
  UcArtFontSpecialEffect panel(1, agent.get());
  EXPECT_EQ(panel.Entry(0).ContentText(), L"( " + GetLocalizedString(L"a_none") + L" )");
  for (int i = 1; i < 6; ++i) EXPECT_EQ(panel.Entry(i).ContentText(), ArtFontEffectTable[std::size_t(i)].name);
  EXPECT_EQ(panel.Entry(2).ContentText(), L"Sakura 01");
  panel.Select(4);
  EXPECT_EQ(g_options.afse1.load(), 401);
  EXPECT_EQ(panel.SelectedIndex(), 4);
  // A click on an entry has to store its value just as Select does: entry 5 gives 501.
  panel.Entry(5).PerformClick();
  EXPECT_EQ(g_options.afse1.load(), 501);
  EXPECT_EQ(panel.SelectedIndex(), 5);
  panel.Select(0);
  EXPECT_EQ(g_options.afse1.load(), 0);
  // An index beyond the entries checked above leaves the stored 0 alone.
  panel.Select(9);
  EXPECT_EQ(g_options.afse1.load(), 0);
  // The panel was made for item 1, so the options of items 0 and 2 keep the values set at the
  // start.
  EXPECT_EQ(g_options.afse0.load(), 0);
  EXPECT_EQ(g_options.afse2.load(), 202);
}

}  // namespace
