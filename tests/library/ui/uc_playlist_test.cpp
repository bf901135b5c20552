/*
 * Drives the playlist panel and its rows the way a user and the page would, and checks both the
 * panel's own state and what reached the page. Many tests fill the fixture's pl_, then step, sort,
 * drag or drop, and read back the current index, the titles, or the hints and commands recorded by
 * page_. Others build a control of their own, because stored settings are read while it is
 * constructed or because its destruction is what counts. Rows in the list need a layout first, and
 * picker, playlist file and restore work needs pumping before its result is checked.
 */
#include "library/ui/uc_playlist.h"
#include "playlist_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "library/position_store.h"
#include "library/ui/folder_launch.h"
#include "services/json_setting.h"
#include "appshared/window_data.h"
#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "platform/storage/pickers.h"
#include "platform/ui/resources.h"
#include "platform/ui/root.h"
#include "services/scripted_dialog_host.h"
#include "platform/core/path_text.h"

namespace fs = std::filesystem;
using namespace Quenda;

namespace {
using plt::PlaylistTest;
using plt::RecordingPage;

// ---------------------------------------------------------------- navigation

TEST_F(PlaylistTest, OneItemPerRepeatModeAndEndedFlag) {
  // PlayNext returns the index to play, or -1 for none. Mode 0 stops, mode 1 starts over in both
  // cases, and mode 2 repeats only when told that the item has ended, so a plain step forward
  // gives -1. Mode 7 repeats an ended item like mode 2.
  struct Case {
    std::uint32_t mode;
    bool ended;
    int expect;
  } cases[] = {{0, false, -1}, {0, true, -1}, {1, false, 0}, {1, true, 0}, {2, true, 0}, {2, false, -1}, {7, true, 0}};
  Fill({"a.mp4"});
  for (const auto& c : cases) {
    pl_->SetRepeatMode(c.mode);
    pl_->SetCurrentIndex(0);
    EXPECT_EQ(pl_->PlayNext(c.ended), c.expect) << c.mode << " " << c.ended;
    EXPECT_EQ(pl_->CurrentIndex(), 0);
  }
}

TEST_F(PlaylistTest, ShuffleEndsWithHintAndStepsBackNormally) {
  FillN(5);
  pl_->SetShuffle(true);
  ASSERT_EQ(pl_->QueuePosition(), 0);
  ASSERT_EQ(pl_->RandomQueue()[0], pl_->CurrentIndex());
  std::set<int> seen{pl_->CurrentIndex()};
  for (int i = 0; i < 4; ++i) seen.insert(pl_->PlayNext(false));
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(pl_->PlayNext(true), -1);
  // The failed step leaves the position at the last entry, 4, so PlayPrevious below goes to entry
  // 3 and not to entry 4 again.
  EXPECT_EQ(pl_->QueuePosition(), 4);
  ASSERT_FALSE(page_.hints.empty());
  EXPECT_EQ(page_.hints.back(), L"Random queue ended. Try to enable [Repeat All].");
  EXPECT_EQ(pl_->PlayPrevious(), pl_->RandomQueue()[3]);
  ExpectOneCurrent();
}

TEST_F(PlaylistTest, RepeatAllWrapsTheQueueWithoutRebuilding) {
  FillN(4);
  pl_->SetRepeatMode(1);
  pl_->SetShuffle(true);
  // A copy, so a queue rebuilt at the wrap would show as a difference below. Four steps move the
  // position to 1, 2, 3 and back to 0.
  const auto queue = pl_->RandomQueue();
  for (int i = 0; i < 4; ++i) pl_->PlayNext(false);
  EXPECT_EQ(pl_->QueuePosition(), 0);
  EXPECT_EQ(pl_->CurrentIndex(), queue[0]);
  EXPECT_EQ(pl_->RandomQueue(), queue);
  // Stepping back from the first entry wraps to the last with repeat all.
  EXPECT_EQ(pl_->PlayPrevious(), queue[3]);
}

TEST_F(PlaylistTest, PlayPreviousAtTheStart) {
  FillN(3);
  pl_->SetShuffle(true);
  const int first = pl_->CurrentIndex();
  EXPECT_EQ(pl_->PlayPrevious(), first);
  EXPECT_EQ(page_.hints.back(), L"1st item in random queue");
  pl_->SetShuffle(false);
  pl_->SetCurrentIndex(0);
  EXPECT_EQ(pl_->PlayPrevious(), 0);
  pl_->SetRepeatMode(1);
  // Without shuffle, repeat all turns a step back from index 0 into a jump to the last of the
  // three, index 2; before it was set, the step stayed at 0.
  EXPECT_EQ(pl_->PlayPrevious(), 2);
}

TEST_F(PlaylistTest, StoredRepeatModeSevenChecksNothingAndStays) {
  vp::ScriptedPickerProvider unused;
  ZeJsonSetting store;
  store.SetInt("PLRepeatMode", 7);
  store.SetInt("PLShuffle", 1);
  // The stored values are picked up during construction, so the global pointer is swapped just
  // around it and put back before the control is used.
  ZeJsonSetting* saved = GlobalSettings;
  GlobalSettings = &store;
  UcPlaylist pl(&page_, &clock_);
  GlobalSettings = saved;
  EXPECT_EQ(pl.RepeatMode(), 7u);
  EXPECT_NE(pl.RepeatAllToggle()->IsChecked(), true);
  EXPECT_NE(pl.RepeatOneToggle()->IsChecked(), true);
  EXPECT_TRUE(pl.Shuffle());
  pl.AddFile(vp::MakeRef<vp::StorageFile>(Make("a.mp4")));
  pl.AddFile(vp::MakeRef<vp::StorageFile>(Make("b.mp4")));
  pl.FinishAdding(false);
  pl.SetShuffle(false);
  EXPECT_EQ(pl.PlayNext(true), 0);
  EXPECT_EQ(pl.CurrentIndex(), 0);
  // Stored as text the toggles read as off.
  ZeJsonSetting text;
  ASSERT_TRUE(text.LoadFromText(R"({"PLShuffle":"on","PLRepeatMode":"all"})"));
  GlobalSettings = &text;
  UcPlaylist fromText(&page_, &clock_);
  GlobalSettings = saved;
  EXPECT_FALSE(fromText.Shuffle());
  EXPECT_EQ(fromText.RepeatMode(), 0u);
}

TEST_F(PlaylistTest, SeededQueuesArePermutationsWithTheCurrentFirst) {
  for (int n = 1; n <= 50; n += 7) {
    FillN(n);
    pl_->SetCurrentIndex(n / 2);
    pl_->SeedShuffle(static_cast<std::uint32_t>(n));
    pl_->BuildRandomQueue();
    auto q = pl_->RandomQueue();
    ASSERT_EQ(q.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(q[0], n / 2);
    // Sorted, a queue that holds each index once is exactly 0 to n - 1; a lost or doubled index
    // would shift it. For n = 8 the current index is 4, which has to stand first before the sort.
    std::sort(q.begin(), q.end());
    for (int i = 0; i < n; ++i) EXPECT_EQ(q[static_cast<std::size_t>(i)], i);
  }
}

TEST_F(PlaylistTest, OneCurrentAfterAddRemoveSortAndDrag) {
  Show();
  Fill({"c.mp4", "a.mp4", "b.mp4"});
  pl_->SetCurrentIndex(2);
  ExpectOneCurrent();
  pl_->AddFile(vp::MakeRef<vp::StorageFile>(Make("d.mp4")));
  pl_->FinishAdding(true);
  Layout();
  ExpectOneCurrent();
  pl_->OnSortClicked(L"0");
  Layout();
  EXPECT_EQ(pl_->CurrentIndex(), 1);  // b.mp4 stays current
  ExpectOneCurrent();
  // The move changes the item list directly, as a drag does, and leaves b, a, c, d.
  // RecomputeCurrentIndex then has to find b again at 0.
  pl_->PlaylistView()->ItemsSource()->MoveItem(1, 0);
  pl_->RecomputeCurrentIndex();
  Layout();
  EXPECT_EQ(pl_->CurrentIndex(), 0);
  ExpectOneCurrent();
  // Removing the current item: none is current, and asking for the current
  // file chooses none (the page opens nothing rather than item 0).
  pl_->PlaylistView()->SetSelectedIndex(0);
  pl_->RemoveSelected();
  EXPECT_EQ(pl_->CurrentIndex(), -1);
  EXPECT_EQ(pl_->GetCurrentFile(), nullptr);
  EXPECT_EQ(pl_->CurrentIndex(), -1);
  for (const auto& i : pl_->Content().Items()->View()) EXPECT_FALSE(i->isCurrent);
  pl_->SetCurrentIndex(0);
  Layout();
  ExpectOneCurrent();
  // Key 46 removes the selection too.
  pl_->PlaylistView()->SetSelectedIndex(1);
  vp::ui::KeyRoutedEventArgs key;
  key.Key = vp::ui::VirtualKey::Delete;
  pl_->PlaylistView()->KeyDown(pl_->PlaylistView(), key);
  EXPECT_EQ(pl_->GetItemCount(), 2u);
}

TEST_F(PlaylistTest, CurrentFileIsThePagesObjectEveryTime) {
  auto given = vp::MakeRef<vp::StorageFile>(Make("a.mp4"));
  pl_->AddFile(given);
  pl_->AddFile(vp::MakeRef<vp::StorageFile>(Make("b.mp4")));
  pl_->FinishAdding(false);
  // The references are compared, so an equal path in a new object would not pass. No index was
  // set: the first file added is current without it.
  EXPECT_EQ(pl_->GetCurrentFile(), given);
  pl_->SetCurrentIndex(1);
  auto b1 = pl_->GetCurrentFile(), b2 = pl_->GetCurrentFile();
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1, b2);
}

TEST_F(PlaylistTest, DestructionRaisesNoSelectionChange) {
  struct CountingPage : RecordingPage {
    mutable int resumeReads = 0;
    // A read of the resume position is the sign that the selection handler ran. The method is
    // const, so the counter is mutable, and the comma expression counts first and then returns 0.
    std::int64_t ResumePosition() const override { return ++resumeReads, 0; }
  } page;
  {
    auto pl = vp::MakeRef<UcPlaylist>(&page, &clock_);
    pl->AddFile(vp::MakeRef<vp::StorageFile>(Make("a.mp4")));
    pl->AddFile(vp::MakeRef<vp::StorageFile>(Make("b.mp4")));
    pl->FinishAdding(false);
    pl->PlaylistView()->SetSelectedIndex(1);
    int outside = 0;
    pl->PlaylistView()->SelectionChanged.Add([&](vp::ui::UIElement*, vp::ui::SelectionChangedEventArgs&) { ++outside; });
    // Selecting the row above may have counted already, so the count starts again just before the
    // destruction. The page is declared outside the block and so outlives the control that points
    // to it.
    page.resumeReads = 0;
    pl.reset();
    EXPECT_EQ(page.resumeReads, 0);  // the control's handler did not run
  }
}

TEST_F(PlaylistTest, DestructionUnbindsTheRows) {
  vp::Ref<LVData::PLItem> item;
  std::weak_ptr<UcPlaylist> gone;
  {
    vp::ui::UIRoot root;
    auto pl = vp::MakeRef<UcPlaylist>(&page_, &clock_);
    // The weak pointer keeps nothing alive, so it expires only if the items, rows and root have
    // let go of the control too.
    gone = pl;
    root.SetContent(pl);
    pl->ShowPanel(true, false, false);
    root.SetSize({500, 400});
    for (const char* n : {"a.mp4", "b.mp4"}) pl->AddFile(vp::MakeRef<vp::StorageFile>(Make(n)));
    pl->FinishAdding(false);
    for (int i = 0; i < 4; ++i) {
      root.UpdateLayout();
      ui_.ProcessPending();
    }
    item = pl->Content().Items()->GetAt(0);
    ASSERT_TRUE(item->row);
  }
  ASSERT_TRUE(gone.expired());
  EXPECT_EQ(item->row, nullptr);  // no item and row left holding each other
}

TEST_F(PlaylistTest, SelectIndexOutOfRangeAndPlaySelectedWithoutSelection) {
  FillN(3);
  pl_->SetCurrentIndex(2);
  EXPECT_EQ(pl_->SelectIndex(-1), -1);
  EXPECT_EQ(pl_->SelectIndex(3), -1);
  EXPECT_EQ(pl_->CurrentIndex(), 2);
  pl_->ClearSelection();
  // With nothing selected, item 0 is played even though index 2 was current.
  pl_->PlaySelected();
  EXPECT_EQ(pl_->CurrentIndex(), 0);
  EXPECT_EQ(played_, 1);
}

// ---------------------------------------------------------------- sorting

TEST_F(PlaylistTest, SortOrdinalKeepsCurrentAndRefusesShortLists) {
  Fill({"b", "B", "a"});
  pl_->SetCurrentIndex(2);
  pl_->OnSortClicked(L"0");
  // Ordinal order compares character codes: B is 66, a is 97 and b is 98, so capitals come first.
  // The current item a moves from index 2 to 1 and stays current.
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"B", L"a", L"b"}));
  EXPECT_EQ(pl_->CurrentIndex(), 1);
  pl_->OnSortClicked(L"1");
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"b", L"a", L"B"}));
  Fill({"only.mp4"});
  pl_->OnSortClicked(L"help");
  ASSERT_TRUE(host_->IsOpen());
  EXPECT_EQ(host_->Open().content, L"No need (item_count<2)");
  host_->PressEnter();
}

TEST_F(PlaylistTest, DateSortsReverseEachOther) {
  Fill({"x.mp4", "y.mp4", "z.mp4"});
  const auto& v = pl_->Content().Items()->View();
  v[0]->dateCreated = 30;
  v[1]->dateCreated = 10;
  v[2]->dateCreated = 20;
  pl_->OnSortClicked(L"2");
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"y.mp4", L"z.mp4", L"x.mp4"}));
  pl_->OnSortClicked(L"3");
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"x.mp4", L"z.mp4", L"y.mp4"}));
}

// ---------------------------------------------------------------- panel

TEST_F(PlaylistTest, PanelWidthsPerModeAndTheSizeGlyph) {
  // min and max are indexed by the size mode. A page of 300 is narrower than the usual minimum of
  // 500 or 320, so the minimum drops to 300 while the maximum stays.
  struct Case {
    double width;
    double min[3];
    double max[3];
  } cases[] = {{1000, {500, 500, 320}, {500, 500, 99999}}, {300, {300, 300, 300}, {500, 500, 99999}}};
  for (const auto& c : cases) {
    page_.width = c.width;
    UcPlaylist pl(&page_, &clock_);
    EXPECT_EQ(pl.SizeButton()->Glyph(), UcPlaylist::kSizeGlyphDefault);
    for (int press = 0; press < 3; ++press) {
      const std::uint32_t mode = pl.DialogSizeMode();
      EXPECT_EQ(pl.RootGrid()->MinWidth(), c.min[mode]) << c.width << " " << mode;
      EXPECT_EQ(pl.RootGrid()->MaxWidth(), c.max[mode]);
      pl.CycleDialogSize(true);
    }
    EXPECT_EQ(pl.DialogSizeMode(), 0u);
    EXPECT_EQ(pl.SizeButton()->Glyph(), char32_t(0xE1AC));
  }
}

TEST_F(PlaylistTest, EachSizeModeDrawsAGlyphOfItsOwn) {
  // What the icon font draws for each mode: nothing shared with another mode, with
  // Remove (minus), Empty (trash) or the command bar's Stop (a square).
  using vp::ui::MapIconGlyph;
  // Different code points can be mapped to the same drawing, so the mapped glyphs are compared and
  // not the codes set on the button.
  const std::set<char32_t> others = {MapIconGlyph(0xE108), MapIconGlyph(0xE107), MapIconGlyph(0xE15B)};
  std::set<char32_t> drawn;
  UcPlaylist pl(&page_, &clock_);
  for (int press = 0; press < 3; ++press) {
    pl.CycleDialogSize(true);
    const char32_t glyph = pl.SizeButton()->Glyph();
    EXPECT_TRUE(vp::ui::HasIconMapping(glyph)) << std::hex << unsigned(glyph);
    EXPECT_EQ(others.count(MapIconGlyph(glyph)), 0u) << "mode " << pl.DialogSizeMode();
    EXPECT_TRUE(drawn.insert(MapIconGlyph(glyph)).second) << "mode " << pl.DialogSizeMode();
  }
}

TEST_F(PlaylistTest, SideBySideMarginLibraryButtonAndCounter) {
  pl_->CycleDialogSize(true);
  // One press has led to the mode that gives the page a margin. Hiding the panel takes it back to
  // 0 and showing sets 500 again, because the mode is kept.
  EXPECT_EQ(page_.margin, 500);
  pl_->ShowPanel(false, false, false);
  EXPECT_EQ(page_.margin, 0);
  page_.width = 800.0;
  pl_->ShowPanel(true, false, false);
  EXPECT_EQ(page_.margin, 500);
  EXPECT_EQ(pl_->LibraryButton()->GetVisibility(), vp::ui::Visibility::Collapsed);
  page_.width = 801;
  pl_->ShowPanel(true, false, false);
  EXPECT_EQ(pl_->LibraryButton()->GetVisibility(), vp::ui::Visibility::Visible);
  EXPECT_EQ(pl_->Counter()->Text(), L"");
  FillN(12);
  pl_->SetCurrentIndex(2);
  EXPECT_EQ(pl_->Counter()->Text(), L"3 / 12");
  // Temp list shown, then closed: the panel stays open with column 1 at 0.
  pl_->OnShowPanelClicked();
  EXPECT_EQ(pl_->RootGrid()->Columns()[1].Width.GridUnitType, vp::ui::GridUnitType::Star);
  pl_->ShowPanel(true, false, false);
  EXPECT_EQ(pl_->RootGrid()->Columns()[1].Width.Value, 0);
  EXPECT_EQ(pl_->GetVisibility(), vp::ui::Visibility::Visible);
}

TEST_F(PlaylistTest, TapHintOncePerRunInTheFirstRuns) {
  Show();
  FillN(3);
  Layout();
  pl_->PlaylistView()->ClickItem(0);  // the current item: no hint
  pl_->PlaylistView()->ClickItem(1);
  pl_->PlaylistView()->ClickItem(2);
  page_.runCount = 6;  // a later run shows it no more
  // The once-per-run mark is cleared, so only the run count of 6 can hold back the hint on the
  // next click.
  UcPlaylist::ResetOncePerRunNotices();
  pl_->PlaylistView()->ClickItem(1);
  int hints = 0;
  for (const auto& h : page_.hints) hints += h == L"Double tap to play.";
  EXPECT_EQ(hints, 1);
}

// ---------------------------------------------------------------- rows

TEST_F(PlaylistTest, ProgressTextsAndHiddenJumpButton) {
  // A share of 0.3% keeps a decimal, while 260,000,000 of 10,000,000,000 is 2.6% and shows as 3%.
  // The percentage alone does not decide: 40,000,000 of 1,000,000,000 is 4% and stays hidden. So
  // does a position past the end.
  struct Case {
    std::int64_t position, length;
    const wchar_t* text;  // nullptr: hidden
  } cases[] = {{3'000'000'000, 1'000'000'000'000, L"0.3%"}, {5'000'000'000, 1'000'000'000'000, L"0.5%"},
               {26'000'000'0, 1'000'000'000'0, L"3%"},     {574'000'000, 1'000'000'000, L"57%"},
               {40'000'000, 1'000'000'000, nullptr},       {2'000'000'000, 1'000'000'000, nullptr}};
  UcPlaylistItem row;
  auto item = vp::MakeRef<LVData::PLItem>(vp::MakeRef<LibraryFile>(L"/tmp/a.mp4"));
  row.SetItem(item);
  for (const auto& c : cases) {
    row.BtnJmp()->SetVisibility(vp::ui::Visibility::Visible);  // as a recycled row may be left
    item->hasSavedPosition = true;
    item->savedPosition = c.position;
    item->savedLength = c.length;
    row.UpdateProgress();
    if (!c.text) {
      EXPECT_EQ(row.BtnJmp()->GetVisibility(), vp::ui::Visibility::Collapsed) << c.position;
    } else {
      EXPECT_EQ(row.BtnJmp()->GetVisibility(), vp::ui::Visibility::Visible);
      EXPECT_EQ(row.ProgressText()->Text(), c.text);
    }
  }
  // The same values showed 57% in the loop above, but with pplOn set the button is hidden. The
  // variable is global, so it goes back to 0 before the check.
  pplOn = 1;
  item->savedPosition = 574'000'000;
  item->savedLength = 1'000'000'000;
  row.UpdateProgress();
  pplOn = 0;
  EXPECT_EQ(row.BtnJmp()->GetVisibility(), vp::ui::Visibility::Collapsed);
}

TEST_F(PlaylistTest, PlayingStyleAndShuffleLabel) {
  UcPlaylistItem row;
  auto item = vp::MakeRef<LVData::PLItem>(vp::MakeRef<LibraryFile>(L"/tmp/song.mp3"));
  item->isCurrent = true;
  row.SetItem(item);
  EXPECT_EQ(row.TitleText()->Text(), L"\u2728 song.mp3");
  EXPECT_EQ(row.TitleText()->Style.FontWeight, 700);
  row.IsPlaying(false);
  EXPECT_EQ(row.TitleText()->Text(), L"song.mp3");
  row.ShowShuffleOrder(0, 0);
  EXPECT_EQ(row.LbShfOrder()->Text(), L"1");
  row.SetJumpHighlight(false);
  EXPECT_EQ(row.HighlightStoryboard(), nullptr);
  row.Recycle();
  EXPECT_EQ(row.Item(), nullptr);
  EXPECT_EQ(row.TitleText()->Text(), L"");
}

TEST_F(PlaylistTest, OnlyRealisedRowsAreBoundAndEntrancesComeOnce) {
  FillN(1000);
  Show(12 * kPlaylistRowHeight + 150);
  auto* view = pl_->PlaylistView();
  std::size_t bound = 0;
  for (const auto& i : pl_->Content().Items()->View()) bound += i->row != nullptr;
  // An item points to its row only while that row is realised; a pointer left on a recycled row
  // would make this count too high. For a view of about 12 rows the number stays far below the
  // 1000 items.
  EXPECT_EQ(bound, view->RealizedCount());
  EXPECT_GE(bound, 8u);
  EXPECT_LT(bound, 20u);
  ASSERT_FALSE(pl_->Entrances().empty());
  for (std::size_t k = 0; k < pl_->Entrances().size(); ++k) {
    EXPECT_EQ(pl_->Entrances()[k].index, k);
    EXPECT_EQ(pl_->Entrances()[k].delayMs, 50.0 * k);
  }
  const std::size_t entrances = pl_->Entrances().size();
  // Rows realised later (after a pause) get no entrance; a recycled row's item has no row.
  clock_.Advance(std::chrono::milliseconds(500));
  const auto first = pl_->Content().Items()->GetAt(0);
  // Item 60 is far outside the fewer than 20 rows realised so far, so the row of item 0 is taken
  // away.
  view->ScrollIntoView(60);
  Layout();
  EXPECT_EQ(pl_->Entrances().size(), entrances);
  EXPECT_EQ(first->row, nullptr);
  bound = 0;
  for (const auto& i : pl_->Content().Items()->View()) bound += i->row != nullptr;
  EXPECT_EQ(bound, view->RealizedCount());
}

TEST_F(PlaylistTest, ShuffleLabelsAreOneBased) {
  Show();
  FillN(5);
  Layout();
  pl_->SetShuffle(true);
  const auto& q = pl_->RandomQueue();
  for (std::size_t k = 0; k < q.size(); ++k) {
    // q[k] is the list index played at step k. If the queue begins 3, 0, the row of item 3 reads 1
    // and that of item 0 reads 2.
    auto row = pl_->Content().Items()->GetAt(static_cast<std::size_t>(q[k]))->row;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->LbShfOrder()->Text(), std::to_wstring(k + 1));
  }
}

// ---------------------------------------------------------------- files

TEST_F(PlaylistTest, DropsTakeRegularFilesOncePerName) {
  fs::create_directory(dir_ / "folder");
  fs::path fifo = dir_ / "pipe.mp4";
  // A pipe has a matching extension but is no regular file, and a plain open for reading would
  // block until a writer came.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path b = Make("b.mp4"), a = Make("a.mp4");
  fs::create_directory(dir_ / "other");
  std::ofstream(dir_ / "other" / "a.mp4") << "y";
  pl_->DropFiles({b, dir_ / "folder", fifo, a, dir_ / "other" / "a.mp4", a});
  // Six paths give two entries: the folder and the pipe are refused, a second a.mp4 counts as a
  // duplicate even from another folder, and the rest is sorted by name.
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"a.mp4", L"b.mp4"}));
}

TEST_F(PlaylistTest, ManyDropsAndTooManyNoticeOnce) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 5000; ++i) paths.push_back(Make("m" + std::to_string(i) + ".mp4"));
  pl_->DropFiles(paths);
  EXPECT_EQ(pl_->GetItemCount(), 5000u);
  // The notice may already have come in this run; it never comes twice.
  const auto before = host_->shown.size();
  if (host_->IsOpen()) host_->PressEnter();
  pl_->DropFiles({Make("more.mp4")});
  EXPECT_EQ(host_->shown.size(), before);
}

TEST_F(PlaylistTest, SaveAndLoadThroughThePickers) {
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  Fill({"one.mp4", "two.mp4", "one.srt"});
  const fs::path saved = dir_ / "list.vmppl";
  picker->QueueAnswer(saved);
  pl_->OnSaveLoadClicked(0);
  ASSERT_TRUE(host_->IsOpen());  // the notice before the first save
  host_->PressEnter();
  Pump(60);
  ASSERT_TRUE(fs::exists(saved));
  std::ifstream in(saved);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, (dir_ / "one.mp4").string() + "\n" + (dir_ / "two.mp4").string() + "\n" +
                      (dir_ / "one.srt").string() + "\n");
  Fill({"other.mp4"});
  page_.playing = true;
  picker->QueueAnswer(saved);
  pl_->OnSaveLoadClicked(1);
  Pump(100);
  // other.mp4 is gone, so loading replaces the list. The saved one.srt is in the file but is not
  // listed as an item.
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"one.mp4", L"two.mp4"}));
  EXPECT_FALSE(page_.playing);  // closed before the load
  EXPECT_EQ(page_.commands, std::vector<int>{5});
  EXPECT_EQ(page_.hints.back(), L"Playlist loaded!");
}

TEST_F(PlaylistTest, UnreadablePlaylistFileKeepsTheList) {
  Fill({"keep.mp4"});
  fs::path bad = dir_ / "bad.vmppl";
  fs::create_directory(bad);  // a folder by that name cannot be read
  // True means only that the name was taken as a playlist; the read itself fails. A name ending in
  // .vmppl.txt gives false below.
  EXPECT_TRUE(pl_->TryOpenPlaylistFile(vp::MakeRef<vp::StorageFile>(bad)));
  Pump(60);
  EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"keep.mp4"}));
  ASSERT_TRUE(host_->IsOpen());
  EXPECT_TRUE(page_.commands.empty());
  host_->PressEnter();
  EXPECT_FALSE(pl_->TryOpenPlaylistFile(vp::MakeRef<vp::StorageFile>(dir_ / "x.vmppl.txt")));
}

TEST_F(PlaylistTest, RestoreCancelledByClear) {
  auto list = vp::FutureAccessList();
  for (int i = 0; i < 3; ++i) list.Add(vp::PathToWide(Make("r" + std::to_string(i) + ".mp4")), L"0|0|0");
  RecordingPage main;
  main.mainPage = true;
  UcPlaylist pl(&main, &clock_);
  int loaded = 0;
  Common::WindowGlobalData::CreateForCurrentWindow();
  Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [&](const wchar_t* n, std::int64_t, std::int64_t) {
    loaded += std::wstring(n) == L"PlaylistLoaded";
    return 0;
  };
  pl.RestoreAutoSavedList();
  // Clear comes before any pumping, so the restore is still under way. Its files must not turn up
  // afterwards, and the page must not be told that a list was loaded.
  pl.Clear();
  Pump(60);
  EXPECT_EQ(pl.GetItemCount(), 0u);
  EXPECT_EQ(loaded, 0);
  // A restore left alone lists the files and tells the page.
  pl.RestoreAutoSavedList();
  Pump(100);
  EXPECT_EQ(pl.GetItemCount(), 3u);
  EXPECT_EQ(loaded, 1);
}

// ---------------------------------------------------------------- folder launch

TEST(FolderLaunch, FallsBackToXdgOpenWithAnArgumentVector) {
  std::vector<std::string> argv;
  // No socket is expected at this path, so the bus cannot be reached and the launch falls back to
  // the spawner.
  SetFolderLaunchBusAddress("unix:path=/nonexistent/bus");
  SetFolderLaunchSpawner([&](const std::vector<std::string>& a) {
    argv = a;
    return S_OK;
  });
  EXPECT_EQ(LaunchFolder("/tmp/a b", {"/tmp/a b/c;d.mp4"}), S_OK);
  // The folder is one element of the vector, so its space needs no quoting. The file to be shown
  // is not passed on.
  EXPECT_EQ(argv, (std::vector<std::string>{"xdg-open", "/tmp/a b"}));
  // The % itself is escaped, as %25; left bare it would be read as the start of an escape.
  EXPECT_EQ(FileUri("/tmp/a b/c;d%.mp4"), "file:///tmp/a%20b/c%3Bd%25.mp4");
  EXPECT_FALSE(GetParentFolder("/nonexistent-folder/x.mp4"));
  SetFolderLaunchSpawner(nullptr);
  SetFolderLaunchBusAddress("");
}

}  // namespace
