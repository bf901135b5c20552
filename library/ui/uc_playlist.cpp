/*
 * Builds the playlist panel in code, keeps its items in content_, and moves through them by index,
 * either in list order or through a shuffled queue of indices. Picks, drops, sorting, playlist
 * files and the restored list all end in FinishAdding, which settles the current index, rebuilds
 * the queue and reports the count. currentIndex_ and the items' isCurrent flags describe the same
 * choice; after items move, the flags are the truth and RecomputeCurrentIndex derives the index
 * from them. File reading and folder listing run on the pool and come back through ui_, where the
 * weak alive_ token is tested before the control is touched. Rows and items link to each other
 * while a row is realised, and those links are cut on recycling and in the destructor.
 */
#include "library/ui/uc_playlist.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <system_error>

#include "library/list_metadata.h"
#include "library/playlist_file.h"
#include "library/position_store.h"
#include "platform/core/path_text.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
#include "platform/storage/access_lists.h"
#include "platform/storage/pickers.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {
namespace {
using namespace vp::ui;
using vp::Ref;

constexpr double kPanelWidth = 500.0;
constexpr double kLibraryButtonMinPageWidth = 800.0;
// The notice needs more than this number: 100 items stay quiet, the 101st brings it.
constexpr std::uint32_t kTooManyItems = 100;
// The bit of the stored flagHinted that remembers, across runs, that the too-many notice was
// given.
constexpr std::uint32_t kTooManyHintBit = 0x20;
// Rows 0 to 49 may get the entrance animation; rows further down appear plainly.
constexpr int kEntranceRowLimit = 50;
// Counted from the last row that was animated, so a chain of rows may take longer in total than
// this as long as no gap reaches it.
constexpr std::uint64_t kEntranceBurstMs = 100;
constexpr std::uint64_t kShuffleLabelBurstMs = 50;
constexpr double kRowMoveMs = 500;  // a moved row slides and turns in 0.5 s
// Positions count 10'000'000 to the second. ApplyResumePosition compares strictly with both
// limits, so an item of 600 s resumes from positions above 2 s and below 595 s.
constexpr std::int64_t kMinListResume = 20'000'000;    // 2 s
constexpr std::int64_t kResumeEndMargin = 50'000'000;  // 5 s
// Mode 2 covers the window: the maximise glyph, not the Stop square the command bar's Stop wears.
constexpr char32_t kGlyphMode0 = 0xE1AC, kGlyphMode1 = 0xE1C0, kGlyphMode2 = 0xE922;
// Remove and Empty wear glyphs the size button never shows.
constexpr char32_t kGlyphRemove = 0xE108, kGlyphEmpty = 0xE107;

// Once per run.
bool g_tooManyShown = false;
// These flags belong to the process, not to one panel, so a second panel does not repeat a notice
// the first one gave.
bool g_tapHintShown = false;
bool g_saveNoticeShown = false;
// Stays true until a restore yields a current item. Only that restore hands its start position to
// the page, and ResetOncePerRunNotices leaves this flag alone.
bool g_firstRestore = true;

// Without a settings store the default is returned, and WriteSettingInt drops its value, so the
// panel can be built before or without the store.
int SettingInt(const char* key, int def) { return GlobalSettings ? GlobalSettings->GetInt(key, def) : def; }
void WriteSettingInt(const char* key, int v) {
  if (GlobalSettings) GlobalSettings->SetInt(key, v);
}

Ref<AppBarButton> MakeButton(char32_t glyph, const std::wstring& label) {
  auto b = vp::MakeRef<AppBarButton>();
  b->SetGlyph(glyph);
  b->SetLabel(label);
  b->IsCompact = true;
  b->SetWidth(44);
  b->SetHeight(44);
  return b;
}

Ref<ToggleButton> MakeToggle(char32_t glyph) {
  auto t = vp::MakeRef<ToggleButton>();
  t->SetContent(vp::MakeRef<FontIcon>(glyph, 18));
  t->SetWidth(44);
  t->SetHeight(40);
  t->Padding = Thickness(0);
  return t;
}

// Changes only A to Z, so the result does not depend on the locale: ".MKV" becomes ".mkv", and
// letters outside ASCII stay as they are.
std::wstring LowerAscii(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

// The files of a finished pick; false when the pick failed.
bool TakePickedFiles(vp::Task<std::vector<StorageFileRef>>& t, std::vector<StorageFileRef>* files) {
  // Get rethrows the failure of the task. Turning it into false lets the pick's continuation
  // answer 0 instead of failing its own task as well.
  try {
    *files = t.Get();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The playlist's vector as the list view's items source; a drag in the view
// moves the item in the playlist itself.
class UcPlaylist::ItemsSource final : public vp::ui::IObservableVector {
 public:
  // Translates the vector's change kinds into those of the list view; a kind other than insert,
  // remove or change becomes a Reset. The handler captures the raw this, so the destructor has to
  // take it off again: the vector is shared and can outlive this source.
  explicit ItemsSource(vp::Ref<PlaylistContent::ItemVector> v) : v_(std::move(v)) {
    token_ = v_->VectorChanged.Add([this](PlaylistContent::ItemVector::Change c, std::size_t i) {
      using C = PlaylistContent::ItemVector::Change;
      CollectionChange m = c == C::ItemInserted  ? CollectionChange::ItemInserted
                           : c == C::ItemRemoved ? CollectionChange::ItemRemoved
                           : c == C::ItemChanged ? CollectionChange::ItemChanged
                                                 : CollectionChange::Reset;
      VectorChanged(m, i);
    });
  }
  ~ItemsSource() override { v_->VectorChanged.Remove(token_); }
  std::size_t Size() const override { return v_->Size(); }
  // The target index counts in the list after the item was taken out. Moving 0 to 2 in A B C D
  // gives B C D, then B C A D. A target equal to the size is refused. The same item object is put
  // back, so its isCurrent flag travels with it while currentIndex_ does not; the
  // DragItemsCompleted handler brings the index up to date.
  bool MoveItem(std::size_t from, std::size_t to) override {
    if (from >= v_->Size() || to >= v_->Size()) return false;
    if (from == to) return true;
    auto item = v_->GetAt(from);
    v_->RemoveAt(from);
    v_->InsertAt(to, std::move(item));
    return true;
  }

 private:
  vp::Ref<PlaylistContent::ItemVector> v_;
  vp::EventToken token_;
};

// BuildPanel comes first because the rest sets properties on the controls it makes. The saved
// repeat and shuffle choices are then read back, and the panel starts hidden in size mode 0. No
// random queue is built here, since the list is still empty; FinishAdding does that once items
// arrive.
UcPlaylist::UcPlaylist(IPlaylistPage* owner, vp::IClock* clock)
    : owner_(owner), clock_(clock), ui_(vp::Dispatcher::ForCurrentThread()) {
  std::random_device rd;
  rng_.seed(rd());
  BuildPanel();
  content_.selectContainer = [this](const ItemRef& item) {
    // The item is looked up by its path. The test for a negative result is needed because -1 cast
    // to size_t would become a huge index.
    int i = content_.IndexOfPath(item->file->Path());
    if (i >= 0) listView_->SelectRange(static_cast<std::size_t>(i), 1);
  };
  const int mode = SettingInt("PLRepeatMode", 0);
  // A stored value outside 0 to 2 checks neither toggle and ends in the default cases of PlayNext,
  // which stay on the current item.
  repeatMode_ = static_cast<std::uint32_t>(mode);
  // Checking a toggle raises the same events as a click. The flag keeps the handlers from writing
  // the values just read back into the settings.
  updatingToggles_ = true;
  if (mode == 1) tgRepeatAll_->SetIsChecked(true);
  if (mode == 2) tgRepeatOne_->SetIsChecked(true);
  shuffle_ = SettingInt("PLShuffle", 0) != 0;
  if (shuffle_) tgShuffle_->SetIsChecked(true);
  updatingToggles_ = false;
  if (owner_ && owner_->IsXbox()) {
    btnAddFolder_->SetVisibility(Visibility::Collapsed);
    RowMenusDisabled = true;
  }
  prevNextHost_->SetVisibility(Visibility::Collapsed);
  SetVisibility(Visibility::Collapsed);
  CycleDialogSize(false);
}

UcPlaylist::~UcPlaylist() {
  // The views let go of their items below; the control hears nothing of it
  // (no selection change reaches the page from here).
  listView_->SelectionChanged.Remove(selectionToken_);
  listView_->ContainerContentChanging.Remove(contentToken_);
  if (tempView_) tempView_->ContainerContentChanging.Remove(tempContentToken_);
  // Items and their rows hold each other; the links go with the control.
  for (const auto* items : {&content_.Items()->View(), &tempList_.Items()->View()})
    for (const auto& item : *items) {
      // Recycle runs while the item still holds the row; the reset after it may drop the last
      // reference.
      if (item->row) item->row->Recycle();
      item->row.reset();
      item->container.reset();
    }
  // The flag is shared with the pool's reader, which can still be running when the control is
  // gone. Setting it tells the reader to stop, and the shared pointer keeps the flag itself alive
  // for it.
  restoreCancel_->store(true);
  for (auto& b : entranceBoards_) b->Stop();
  if (animatedShow_) animatedShow_->Stop();
  if (plainShow_) plainShow_->Stop();
  listView_->SetItemsSource(nullptr);
  if (tempView_) tempView_->SetItemsSource(nullptr);
}

// The one time base for the reopen limits and for the animation and label bursts. The clock passed
// in replaces the process clock in all of them, so time can be driven from outside.
std::uint64_t UcPlaylist::NowMs() const {
  const vp::IClock& c = clock_ ? *clock_ : vp::DefaultClock();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(c.Now()).count());
}

// ---------------------------------------------------------------- panel markup

void UcPlaylist::BuildPanel() {
  rootGrid_ = vp::MakeRef<Grid>();
  // The second column belongs to the temp list and has no width until ApplyTempListColumn gives it
  // a star width.
  rootGrid_->ColumnDefinitions() = {{GridLength::Star()}, {GridLength::Pixel(0)}};
  rootGrid_->SetBackground(Color::FromArgb(230, 24, 24, 24));

  column0_ = vp::MakeRef<Grid>();
  column0_->RowDefinitions() = {{GridLength::Auto()}, {GridLength::Auto()}, {GridLength::Auto()},
                                {GridLength::Star()}};
  // Title row: title, counter, close.
  auto title = vp::MakeRef<StackPanel>();
  title->SetOrientation(Orientation::Horizontal);
  title->SetMargin(Thickness(12, 6, 12, 0));
  auto caption = vp::MakeRef<TextBlock>(GetLocalizedString(L"cb_Playlist"));
  caption->Style.FontSize = 20;
  caption->Style.FontWeight = 600;
  counter_ = vp::MakeRef<TextBlock>();
  counter_->Style.FontSize = 14;
  counter_->Foreground = Color::Rgb(0xB0B0B0);
  counter_->SetMargin(Thickness(14, 6, 0, 0));
  title->Children().Append(caption);
  title->Children().Append(counter_);
  btnClose_ = MakeButton(0xE112, L"");
  btnClose_->SetHorizontalAlignment(HorizontalAlignment::Right);
  btnClose_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnClosePanelClicked(); });
  auto titleRow = vp::MakeRef<Grid>();
  titleRow->Children().Append(title);
  titleRow->Children().Append(btnClose_);
  Grid::SetRow(titleRow.get(), 0);

  // Button rows.
  auto bar = vp::MakeRef<StackPanel>();
  bar->SetOrientation(Orientation::Horizontal);
  bar->SetMargin(Thickness(6, 4));
  btnAdd_ = MakeButton(0xE1A5, L"");
  btnAddFolder_ = MakeButton(0xE197, L"");
  btnRemove_ = MakeButton(kGlyphRemove, L"");
  btnEmpty_ = MakeButton(kGlyphEmpty, L"");
  btnSort_ = MakeButton(0xE164, L"");
  btnSaveLoad_ = MakeButton(0xE16F, L"");
  // This first glyph stays until the side-by-side size has been used once; see sideBySideUsed_ in
  // CycleDialogSize.
  btnSize_ = MakeButton(kSizeGlyphDefault, L"");
  btnHelp_ = MakeButton(0xE927, L"");
  btnLib_ = MakeButton(0xE12A, L"");
  btnTemp_ = MakeButton(0xE805, L"");
  for (auto* b : {&btnAdd_, &btnAddFolder_, &btnRemove_, &btnEmpty_, &btnSort_, &btnSaveLoad_, &btnSize_,
                  &btnHelp_, &btnLib_, &btnTemp_})
    bar->Children().Append(*b);
  btnAdd_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnAddFilesClicked(); });
  btnAddFolder_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnAddFolderClicked(); });
  btnRemove_->Click.Add([this](UIElement*, RoutedEventArgs&) { RemoveSelected(); });
  btnEmpty_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnEmptyClicked(); });
  btnSize_->Click.Add([this](UIElement*, RoutedEventArgs&) { CycleDialogSize(true); });
  btnHelp_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnHelpClicked(); });
  btnLib_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnMediaLibClicked(); });
  btnTemp_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnShowPanelClicked(); });
  const wchar_t* sortLabels[] = {L"Title A-Z", L"Title Z-A", L"Oldest first", L"Newest first", L"Drag to reorder"};
  // Paired with the labels by index. OnSortClicked turns the digits back into a number for
  // CompareItems, so they have to match the kSort constants; "help" is caught before the
  // conversion and only opens an explanation.
  const wchar_t* sortTags[] = {L"0", L"1", L"2", L"3", L"help"};
  for (int i = 0; i < 5; ++i) {
    MenuFlyoutItem item;
    item.Text = sortLabels[i];
    std::wstring tag = sortTags[i];
    item.Click = [this, tag] { OnSortClicked(tag); };
    sortMenu_.Items.push_back(item);
  }
  btnSort_->Click.Add([this](UIElement*, RoutedEventArgs&) { sortMenu_.ShowAt(btnSort_.get()); });
  for (int tag = 0; tag < 2; ++tag) {
    MenuFlyoutItem item;
    item.Text = tag == 0 ? L"Save playlist" : L"Load playlist";
    item.Click = [this, tag] { OnSaveLoadClicked(tag); };
    saveLoadMenu_.Items.push_back(item);
  }
  btnSaveLoad_->Click.Add([this](UIElement*, RoutedEventArgs&) { saveLoadMenu_.ShowAt(btnSaveLoad_.get()); });
  Grid::SetRow(bar.get(), 1);

  auto toggles = vp::MakeRef<StackPanel>();
  toggles->SetOrientation(Orientation::Horizontal);
  toggles->SetMargin(Thickness(10, 0, 10, 4));
  toggles->SetSpacing(6);
  tgRepeatAll_ = MakeToggle(0xE117);
  tgRepeatOne_ = MakeToggle(0xE117);
  {
    // Both repeat toggles use the same glyph, so this one's content is replaced by the icon with a
    // small 1 beside it.
    auto one = vp::MakeRef<StackPanel>();
    one->SetOrientation(Orientation::Horizontal);
    one->Children().Append(vp::MakeRef<FontIcon>(0xE117, 18));
    auto digit = vp::MakeRef<TextBlock>(L"1");
    digit->Style.FontSize = 11;
    digit->SetVerticalAlignment(VerticalAlignment::Bottom);
    one->Children().Append(digit);
    tgRepeatOne_->SetContent(one);
  }
  tgShuffle_ = MakeToggle(0xE14B);
  ring_ = vp::MakeRef<ProgressRing>();
  ring_->SetVisibility(Visibility::Collapsed);
  for (auto* t : {&tgRepeatAll_, &tgRepeatOne_, &tgShuffle_}) toggles->Children().Append(*t);
  toggles->Children().Append(ring_);
  tgRepeatAll_->Checked.Add([this](UIElement*, RoutedEventArgs&) { OnRepeatToggle(1, true); });
  tgRepeatAll_->Unchecked.Add([this](UIElement*, RoutedEventArgs&) { OnRepeatToggle(1, false); });
  tgRepeatOne_->Checked.Add([this](UIElement*, RoutedEventArgs&) { OnRepeatToggle(2, true); });
  tgRepeatOne_->Unchecked.Add([this](UIElement*, RoutedEventArgs&) { OnRepeatToggle(2, false); });
  // The shuffle handlers test the guard here because SetShuffle is also called directly and must
  // then do its full work. The repeat handlers leave the test to OnRepeatToggle.
  tgShuffle_->Checked.Add([this](UIElement*, RoutedEventArgs&) {
    if (!updatingToggles_) SetShuffle(true);
  });
  tgShuffle_->Unchecked.Add([this](UIElement*, RoutedEventArgs&) {
    if (!updatingToggles_) SetShuffle(false);
  });
  Grid::SetRow(toggles.get(), 2);

  // The list inside its drop area, the previous/next host below it.
  dropArea_ = vp::MakeRef<Grid>();
  dropArea_->RowDefinitions() = {{GridLength::Star()}, {GridLength::Auto()}};
  dropArea_->SetAllowDrop(true);
  listView_ = vp::MakeRef<ListView>();
  listView_->ItemHeight = kPlaylistRowHeight;
  listView_->CacheLength = 0;
  listView_->SelectionMode = ListViewSelectionMode::Extended;
  listView_->CanReorderItems = true;
  // OnContainerContentChanging casts the container's content to UcPlaylistItem and returns early
  // for another type, so a different template would leave the rows unbound.
  listView_->ItemTemplate = [] { return vp::MakeRef<UcPlaylistItem>(); };
  source_ = vp::MakeRef<ItemsSource>(content_.Items());
  listView_->SetItemsSource(source_);
  contentToken_ = listView_->ContainerContentChanging.Add(
      [this](UIElement* s, ContainerContentChangingEventArgs& a) {
        OnContainerContentChanging(static_cast<ListViewBase*>(s), a);
      });
  selectionToken_ =
      listView_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs& a) { OnSelectionChanged(a); });
  listView_->DoubleTapped.Add([this](UIElement* s, TappedRoutedEventArgs& e) {
    OnItemDoubleTapped(s);
    e.Handled = true;
  });
  listView_->KeyDown.Add([this](UIElement*, KeyRoutedEventArgs& e) {
    if (e.Key == VirtualKey::Delete) {
      RemoveSelected();
      e.Handled = true;
    }
  });
  // Keeps the panel from being closed while an item is being dragged within it.
  listView_->DragItemsStarting.Add([this](UIElement*, std::size_t) { keepPanelOpen = true; });
  // By now ItemsSource::MoveItem has changed the order and the isCurrent flag has moved with its
  // item. If the current item was dragged from 0 to 2, the index has to follow to 2.
  listView_->DragItemsCompleted.Add([this](UIElement*, std::size_t, std::size_t) { RecomputeCurrentIndex(); });
  prevNextHost_ = vp::MakeRef<Grid>();
  Grid::SetRow(prevNextHost_.get(), 1);
  dropArea_->Children().Append(listView_);
  dropArea_->Children().Append(prevNextHost_);
  dropArea_->DragEnter.Add([this](UIElement* s, DragEventArgs& e) { OnDragEnter(s, e); });
  dropArea_->DragOver.Add([](UIElement*, DragEventArgs& e) {
    e.Accepted = !e.Files.empty();
    e.Handled = true;
  });
  dropArea_->DragLeave.Add([this](UIElement* s, DragEventArgs&) { OnDragLeave(s); });
  dropArea_->Drop.Add([this](UIElement*, DragEventArgs& e) {
    // The drop removes the drag tint itself instead of counting on a DragLeave to follow.
    dropArea_->SetBackground(std::nullopt);
    DropFiles(e.Files);
    e.Handled = true;
  });
  Grid::SetRow(dropArea_.get(), 3);

  column0_->Children().Append(titleRow);
  column0_->Children().Append(bar);
  column0_->Children().Append(toggles);
  column0_->Children().Append(dropArea_);
  rootGrid_->Children().Append(column0_);

  // The temp-list column, built the first time it is shown.
  tempDeferred_ = vp::MakeRef<DeferredElement>(L"grTemplist", [this]() -> Ref<FrameworkElement> {
    auto g = vp::MakeRef<Grid>();
    g->RowDefinitions() = {{GridLength::Auto()}, {GridLength::Star()}};
    g->SetBackground(Color::FromArgb(240, 8, 8, 8));
    g->RowDefinitions() = {{GridLength::Auto()}, {GridLength::Auto()}, {GridLength::Star()}};
    auto t = vp::MakeRef<TextBlock>();
    t->SetName(L"TempListTitle");
    t->Style.FontSize = 20;
    t->Style.FontWeight = 600;
    t->SetMargin(Thickness(12, 6, 12, 0));
    auto bar = vp::MakeRef<StackPanel>();
    bar->SetOrientation(Orientation::Horizontal);
    bar->SetMargin(Thickness(6, 4));
    const char32_t glyphs[5] = {0xE173, kGlyphRemove, kGlyphEmpty, 0xE16F, 0xE112};
    // The order of the buttons is a contract: TempListButton and OnTempListButtonClicked index
    // this array with the values of TempButton.
    for (int k = 0; k < 5; ++k) {
      tempButtons_[k] = MakeButton(glyphs[k], L"");
      tempButtons_[k]->Click.Add([this](UIElement* s, RoutedEventArgs&) { OnTempListButtonClicked(s); });
      bar->Children().Append(tempButtons_[k]);
    }
    Grid::SetRow(bar.get(), 1);
    // Null until the temp column is realised, which is why the methods that can run earlier test
    // tempView_ first.
    tempView_ = vp::MakeRef<ListView>();
    tempView_->ItemHeight = kPlaylistRowHeight;
    tempView_->CacheLength = 0;
    tempView_->ItemTemplate = [] { return vp::MakeRef<UcPlaylistItem>(); };
    tempContentToken_ = tempView_->ContainerContentChanging.Add([this](UIElement* s, ContainerContentChangingEventArgs& a) {
      OnContainerContentChanging(static_cast<ListViewBase*>(s), a);
    });
    tempView_->DoubleTapped.Add([this](UIElement* s, TappedRoutedEventArgs& e) {
      OnItemDoubleTapped(s);
      e.Handled = true;
    });
    Grid::SetRow(tempView_.get(), 2);
    g->Children().Append(t);
    g->Children().Append(bar);
    g->Children().Append(tempView_);
    return g;
  });
  Grid::SetColumn(tempDeferred_.get(), 1);
  rootGrid_->Children().Append(tempDeferred_);
  SetContent(rootGrid_);

  // Show storyboards: a slide and fade in; a plain fade.
  SetRenderTransform(vp::MakeRef<CompositeTransform>());
  // The storyboards act on rootGrid_ and not on the control, so hiding the panel has to reset the
  // opacity of both.
  Ref<UIElement> self = rootGrid_;
  animatedShow_ = vp::MakeRef<Storyboard>();
  {
    auto slide = vp::MakeRef<DoubleAnimation>();
    slide->Target = TargetProperty(self, "TranslateX");
    slide->From = -120;
    slide->To = 0;
    slide->Duration = 350;
    slide->EasingFunction = vp::MakeRef<CubicEase>();
    auto fade = vp::MakeRef<DoubleAnimation>();
    fade->Target = TargetProperty(self, "Opacity");
    fade->From = 0;
    fade->To = 1;
    fade->Duration = 350;
    animatedShow_->Children = {slide, fade};
  }
  plainShow_ = vp::MakeRef<Storyboard>();
  {
    auto fade = vp::MakeRef<DoubleAnimation>();
    fade->Target = TargetProperty(self, "Opacity");
    fade->From = 0;
    fade->To = 1;
    fade->Duration = 200;
    plainShow_->Children = {fade};
  }
  if (clock_) {
    animatedShow_->SetClock(clock_);
    plainShow_->SetClock(clock_);
  }
  // The previous/next bar is brought up when the panel has finished appearing. A list filled while
  // the panel was hidden could not show it, because UpdatePrevNextHost collapses the bar for a
  // hidden panel.
  animatedShow_->Completed.Add([this](Storyboard*) { UpdatePrevNextHost(); });
  plainShow_->Completed.Add([this](Storyboard*) { UpdatePrevNextHost(); });
}

// Runs at the first ShowPanel(true) and never again. Tool tips and the backdrop are left out of
// the constructor, so a panel that is never opened does not pay for them.
void UcPlaylist::InitPanelOnce() {
  if (panelInitialized_) return;
  panelInitialized_ = true;
  const std::pair<AppBarButton*, const wchar_t*> tips[] = {
      {btnAdd_.get(), L"plBhAdd"},      {btnAddFolder_.get(), L"plBhAddFolder"}, {btnSize_.get(), L"plBhDialogSize"},
      {btnEmpty_.get(), L"plBhEmpty"},  {btnHelp_.get(), L"plBhHelp"},         {btnLib_.get(), L"plBhMediaLib"},
      {btnRemove_.get(), L"plBhRemove"}, {btnSaveLoad_.get(), L"plBhSaveLoad"}, {btnSort_.get(), L"plBhSort"}};
  for (const auto& [b, key] : tips) SetToolTip(b, GetResources1String(key));
  SetToolTip(btnTemp_.get(), GetLocalizedString(L"cb_TempList"));
  // The blurred backdrop behind the panel (blur 8, shadow 16 at 0.6, black).
  if (compositionAvailable_ && !backdropMade_ && !(owner_ && owner_->IsMobile())) {
    backdropMade_ = true;
    BlurBackdrop blur;
    blur.BlurAmount = 8.0;
    blur.Tint = Color::FromArgb(0, 0xFF, 0xFF, 0xFF);
    rootGrid_->Composition().Backdrop = blur;
    DropShadow shadow;
    shadow.BlurRadius = 16.0;
    shadow.Opacity = 0.6;
    shadow.OffsetY = 16.0 / 4;
    shadow.Color = Color::FromArgb(0xFF, 0, 0, 0);
    rootGrid_->Composition().Shadow = shadow;
    // The grid's own background drops from alpha 230 to 32; at the old value it would cover the
    // blur that has just been set behind it.
    rootGrid_->SetBackground(Color::FromArgb(32, 16, 16, 16));
  }
}

// ---------------------------------------------------------------- model

const UcPlaylist::ItemRef* UcPlaylist::ItemAt(int index) const {
  // The result points into the vector's storage and holds only until items are added or removed.
  // Code that empties the list has to copy the reference first, as ReplaceWithFolderFiles does. A
  // negative index gives null, so callers can pass currentIndex_ while nothing is current.
  const auto& v = content_.Items()->View();
  if (index < 0 || static_cast<std::size_t>(index) >= v.size()) return nullptr;
  return &v[static_cast<std::size_t>(index)];
}

std::uint32_t UcPlaylist::GetItemCount() const { return static_cast<std::uint32_t>(content_.Items()->Size()); }

// Makes one item current. An index outside the list falls back to 0, so 7 in a list of 5 selects
// the first item; use SelectIndex where a wrong index must be refused.
void UcPlaylist::SetCurrentIndex(int index) {
  const int n = static_cast<int>(GetItemCount());
  if (index < 0 || index >= n) index = 0;
  const ItemRef* item = ItemAt(index);
  // Nothing needs marking when the index is unchanged and its item already carries the flag. If
  // the flag is missing, the loop below still runs and repairs it.
  if (!(index == currentIndex_ && (!item || (*item)->isCurrent))) {
    if (!ui_ || ui_->HasThreadAccess()) {
      // Must come before the switch: the player still reports the position of the item being left,
      // and that position has to be stored under the old index.
      if (currentIndex_ >= 0 && currentIndex_ != index) StoreItemPlaybackState(currentIndex_);
      const auto& v = content_.Items()->View();
      // Walks the whole list so that exactly one item is flagged afterwards. RecomputeCurrentIndex
      // depends on this.
      for (std::size_t i = 0; i < v.size(); ++i) {
        const bool on = static_cast<int>(i) == index;
        v[i]->isCurrent = on;
        if (v[i]->row) v[i]->row->IsPlaying(on);
      }
    }
  }
  currentIndex_ = index;
  UpdateCounterText();
}

// The queue holds playlist indices, not items: with the queue 2 0 1 and position 1, item 0 becomes
// current. A position outside the queue, such as the -1 BuildRandomQueue sets when nothing is
// current, changes nothing.
void UcPlaylist::PlayQueueEntry() {
  if (queuePosition_ >= 0 && static_cast<std::size_t>(queuePosition_) < randomQueue_.size())
    SetCurrentIndex(randomQueue_[static_cast<std::size_t>(queuePosition_)]);
}

// Moves to the next item and returns its index, or -1 when there is nothing to go on to.
// endedByItself matters only with repeat mode 2: an item that ran to its end is repeated, while a
// request to skip still moves on.
int UcPlaylist::PlayNext(bool endedByItself) {
  const int n = static_cast<int>(GetItemCount());
  if (currentIndex_ < 0 || n == 0) return -1;
  auto advanceQueue = [&]() -> int {
    ++queuePosition_;
    if (queuePosition_ >= n) {
      // The position is put back on the last entry, so a later PlayPrevious steps to the entry
      // before it. With 3 items, position 2 becomes 3, is set to 2 again, and the caller gets -1.
      queuePosition_ = n - 1;
      if (owner_) owner_->ShowMessage(L"Random queue ended. Try to enable [Repeat All].", 3.0);
      return -1;
    }
    PlayQueueEntry();
    return currentIndex_;
  };
  auto stepOn = [&]() -> int {
    // At the last item the current index is left alone and only -1 is returned.
    if (currentIndex_ >= n - 1) return -1;
    SetCurrentIndex(currentIndex_ + 1);
    return currentIndex_;
  };
  if (!shuffle_) {
    switch (repeatMode_) {
      case 0:
        return stepOn();
      case 1:
        // The modulo wraps from the last item to the first: with 4 items, 3 leads to 0. A single
        // item leads back to itself.
        SetCurrentIndex((currentIndex_ + 1) % n);
        return currentIndex_;
      case 2:
        if (endedByItself) return currentIndex_;
        return stepOn();
      default:
        return currentIndex_;
    }
  }
  switch (repeatMode_) {
    case 0:
      return advanceQueue();
    case 1:
      // Wraps to the start of the same queue without shuffling again, so the next round has the
      // same random order.
      queuePosition_ = (queuePosition_ + 1) % n;
      PlayQueueEntry();
      return currentIndex_;
    case 2:
      if (endedByItself) {
        PlayQueueEntry();
        return currentIndex_;
      }
      return advanceQueue();
    default:
      PlayQueueEntry();
      return currentIndex_;
  }
}

// Steps back through the random queue or the list. At the beginning only repeat mode 1 wraps to
// the end; otherwise the first entry stays current and its index is returned. Thus -1 here means
// an empty list or no current item, not the beginning of the list.
int UcPlaylist::PlayPrevious() {
  const int n = static_cast<int>(GetItemCount());
  if (currentIndex_ < 0 || n == 0) return -1;
  if (shuffle_) {
    --queuePosition_;
    if (queuePosition_ < 0) {
      if (repeatMode_ == 1) {
        queuePosition_ = randomQueue_.empty() ? 0 : static_cast<int>(randomQueue_.size()) - 1;
      } else {
        if (owner_) owner_->ShowMessage(L"1st item in random queue", 2.0);
        queuePosition_ = 0;
      }
    }
    PlayQueueEntry();
    return currentIndex_;
  }
  int target = currentIndex_ - 1;
  if (target < 0) {
    if (repeatMode_ != 1) return currentIndex_;
    target = n - 1;
  }
  SetCurrentIndex(target % n);
  queuePosition_ = 0;
  return currentIndex_;
}

// Unlike SetCurrentIndex, an index outside the list is refused with -1 and changes nothing.
int UcPlaylist::SelectIndex(int index) {
  if (index < 0 || index >= static_cast<int>(GetItemCount())) return -1;
  SetCurrentIndex(index);
  return index;
}

// Gives one StorageFile object for each path. An object that came from a picker or another caller
// was stored by AddFile and is returned as it is; otherwise one is made from the path and
// remembered. Although the method is const it fills this cache, which Clear empties.
StorageFileRef UcPlaylist::ToStorage(const LibraryFileRef& f) const {
  if (!f) return nullptr;
  auto it = storageFiles_.find(f->Path());
  if (it != storageFiles_.end()) return it->second;
  auto made = vp::MakeRef<vp::StorageFile>(ToFsPath(f->Path()));
  storageFiles_.emplace(f->Path(), made);
  return made;
}

StorageFileRef UcPlaylist::GetCurrentFile() {
  // With no current item nothing is chosen for the caller: the page opens
  // nothing rather than whichever item happens to be first.
  const ItemRef* item = ItemAt(currentIndex_);
  if (!item) return nullptr;
  // Does nothing when the index and the flag agree; if they differ, it marks the item and its row
  // again. The pointer from ItemAt stays good because only flags change and the vector does not.
  SetCurrentIndex(currentIndex_);
  return (*item)->file ? ToStorage((*item)->file) : nullptr;
}

// Derives the index from the flags after positions have shifted. If item 3 was current and item 1
// is removed, the flag is now found at 2. With no flagged item the result is -1.
void UcPlaylist::RecomputeCurrentIndex() {
  currentIndex_ = -1;
  const auto& v = content_.Items()->View();
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i]->isCurrent) currentIndex_ = static_cast<int>(i);
  UpdateCounterText();
}

void UcPlaylist::Clear() {
  // A restore that is still running would fill the list again after it was emptied. Its own flag
  // is set and stays set, and a new flag is put in place so that the next restore does not start
  // out cancelled.
  if (isRestoring_.exchange(false)) {
    restoreCancel_->store(true);
    restoreCancel_ = std::make_shared<std::atomic<bool>>(false);
    if (owner_) owner_->PostLoadProgress(1, 0.0f);
    ring_->SetVisibility(Visibility::Collapsed);
    ring_->SetIsActive(false);
  }
  // Has to precede content_.Clear(), as afterwards there is no item left to store the position in.
  // The -1 stands for the current item.
  StoreItemPlaybackState(-1);
  content_.Clear();
  storageFiles_.clear();
  listView_->SetItemsSource(nullptr);
  listView_->SetItemsSource(source_);
  currentIndex_ = -1;
  UpdateCounterText();
}

void UcPlaylist::SelectFile(const std::wstring& path) {
  const int i = content_.IndexOfPath(path);
  if (i >= 0) SetCurrentIndex(i);
}

int UcPlaylist::IndexOfFile(const StorageFileRef& file) const {
  if (!file || GetItemCount() == 0) return -1;
  return content_.IndexOfPath(file->PathW());
}

// Plays the selected item. With no selection the index is -1, which SetCurrentIndex turns into the
// first item. The current index is set before the queue is built so that the shuffled order starts
// with the chosen item, and both are ready when PlayRequested runs.
void UcPlaylist::PlaySelected() {
  SetCurrentIndex(listView_->SelectedIndex());
  if (shuffle_) BuildRandomQueue();
  if (PlayRequested) PlayRequested();
  reopenNotBefore = NowMs() + 1000;
}

void UcPlaylist::RemoveSelected() {
  if (owner_) owner_->SetResumePosition(0);
  // The items themselves are collected because each removal shifts the indices behind it. With
  // items 1 and 3 of A B C D chosen, D sits at 2 once B is gone. They are therefore looked up
  // again by reference before being removed.
  std::map<std::size_t, ItemRef> chosen;
  for (std::size_t i : listView_->SelectedItems())
    if (i < GetItemCount()) chosen.emplace(i, content_.Items()->GetAt(i));
  if (chosen.empty()) return;
  listView_->DeselectAll();
  for (const auto& [index, item] : chosen) {
    (void)index;
    const auto& v = content_.Items()->View();
    auto it = std::find(v.begin(), v.end(), item);
    if (it != v.end()) content_.Items()->RemoveAt(static_cast<std::size_t>(it - v.begin()));
  }
  // If the current item was removed and others remain, no flag is left and the index becomes -1.
  // GetCurrentFile then returns null instead of picking a neighbour.
  FinishAdding(false);
}

// Fills the queue with a random permutation of all indices and swaps the current one to the front,
// so that it is not met again later in the round. With 4 items, item 2 current and the shuffled
// order 3 0 2 1, the queue becomes 2 0 3 1 at position 0, and the next item is 0. Visible rows
// then show their place in the order one after another.
void UcPlaylist::BuildRandomQueue() {
  randomQueue_.clear();
  const int n = static_cast<int>(GetItemCount());
  if (n == 0) return;
  queuePosition_ = -1;
  for (int i = 0; i < n; ++i) randomQueue_.push_back(i);
  std::shuffle(randomQueue_.begin(), randomQueue_.end(), rng_);
  auto it = std::find(randomQueue_.begin(), randomQueue_.end(), currentIndex_);
  if (it != randomQueue_.end()) {
    std::iter_swap(randomQueue_.begin(), it);
    queuePosition_ = 0;
  }
  if (GetVisibility() != Visibility::Visible) return;
  // The rows share a fixed span, within limits for each step: 50 entries give 400'000, while 10
  // entries would give 2'000'000 and are held at 1'000'000, and 500 entries are raised from 40'000
  // to 100'000. The queue cannot be empty here, so the division holds.
  std::int64_t step = 20'000'000 / static_cast<std::int64_t>(randomQueue_.size());
  step = std::clamp<std::int64_t>(step, 100'000, 1'000'000);
  std::int64_t delay = 0;
  for (std::size_t k = 0; k < randomQueue_.size(); ++k) {
    const ItemRef* item = ItemAt(randomQueue_[k]);
    // Rows that are not realised are skipped before the delay grows, so they leave no pause in the
    // sequence.
    if (!item || !(*item)->row) continue;
    (*item)->row->ShowShuffleOrder(static_cast<std::uint32_t>(k), delay);
    delay += step;
  }
}

void UcPlaylist::SetRepeatMode(std::uint32_t mode) {
  repeatMode_ = mode;
  WriteSettingInt("PLRepeatMode", static_cast<int>(mode));
}

// Makes the two toggles exclude each other. Switching one on switches the other off under the
// guard, because the events this raises would otherwise come back into this method. Mode 0 is set
// only when a toggle was switched off and neither is on any more.
void UcPlaylist::OnRepeatToggle(int which, bool checked) {
  if (updatingToggles_) return;
  if (checked) {
    updatingToggles_ = true;
    (which == 1 ? tgRepeatOne_ : tgRepeatAll_)->SetIsChecked(false);
    (which == 1 ? tgRepeatAll_ : tgRepeatOne_)->SetIsChecked(true);
    updatingToggles_ = false;
    SetRepeatMode(static_cast<std::uint32_t>(which));
    return;
  }
  if (tgRepeatAll_->IsChecked() != true && tgRepeatOne_->IsChecked() != true) SetRepeatMode(0);
}

// Can be called by the toggle or directly by code. In the second case the toggle is brought into
// line under the guard; otherwise its event would call this method again and build a second queue.
// Switching shuffle off leaves the old queue in place, where PlayNext and PlayPrevious no longer
// read it.
void UcPlaylist::SetShuffle(bool on) {
  if (tgShuffle_->IsChecked() != on) {
    updatingToggles_ = true;
    tgShuffle_->SetIsChecked(on);
    updatingToggles_ = false;
  }
  shuffle_ = on;
  if (on) BuildRandomQueue();
  WriteSettingInt("PLShuffle", on ? 1 : 0);
}

// ---------------------------------------------------------------- adding

void UcPlaylist::AddFile(const StorageFileRef& file) {
  if (!file) return;
  // Adds one file without settling the index, the queue or the counter. After a batch the caller
  // has to run FinishAdding, which does these once for all the files.
  const std::wstring path = file->PathW();
  storageFiles_.emplace(path, file);  // the first object given for a path stays its object
  neighbourQuery.reset();
  content_.AddFile(vp::MakeRef<LibraryFile>(path));
}

// The common last step after the list's contents have changed. A list without a current item gets
// its first one, which is also selected; otherwise the index is found again from the flags, since
// positions may have shifted. showHints allows scrolling to the last added item and the too-many
// notice. Listeners get the new count in either case.
void UcPlaylist::FinishAdding(bool showHints) {
  try {
    const std::uint32_t n = GetItemCount();
    if (n > 0) {
      if (currentIndex_ >= 0) {
        RecomputeCurrentIndex();
      } else {
        SetCurrentIndex(0);
        listView_->SetSelectedIndex(0);
      }
      // The queue holds indices, so it is out of date as soon as items were added, removed or
      // reordered.
      if (shuffle_) BuildRandomQueue();
      if (content_.lastAddedItem && showHints) {
        const int i = content_.IndexOfPath(content_.lastAddedItem->file->Path());
        if (i >= 0) listView_->ScrollIntoView(static_cast<std::size_t>(i));
      }
      // Cleared even when nothing was scrolled, so that a later call with hints does not jump to
      // an item from an earlier batch.
      content_.lastAddedItem = nullptr;
    }
    UpdateCounterText();
  } catch (...) {
  }
  // The notice comes at most once per run. Once the stored bit is set, later runs repeat it only
  // while DisablePLAutoSL is 0. The bit is added to the stored value with an OR, which keeps the
  // other hint bits.
  const std::uint32_t hinted = static_cast<std::uint32_t>(g_options.flagHinted.load());
  if (showHints && GetItemCount() > kTooManyItems && !g_tooManyShown &&
      (!(hinted & kTooManyHintBit) || g_options.DisablePLAutoSL.load() == 0)) {
    g_tooManyShown = true;
    g_options.flagHinted = static_cast<std::int32_t>(hinted | kTooManyHintBit);
    if (GlobalSettings) GlobalSettings->SetUInt("flagHinted", hinted | kTooManyHintBit);
    if (owner_) owner_->PauseOnUiThread();
    ShowMessageDialog(GetLocalizedString(L"a_Notice") + L"\n" + GetLocalizedString(L"msgPLTooMany"));
  }
  if (ItemCountChanged) ItemCountChanged(static_cast<int>(GetItemCount()));
  // Makes UpdatePrevNextHost bind the bar again: the single item may now be a different file from
  // the one it was shown for.
  prevNextShown_ = false;
  UpdatePrevNextHost();
}

// Returns true only when files were put into the list. A single playlist file is opened as a list
// instead and gives false, even though its loading has started. That test comes before Clear, so a
// playlist file that cannot be read costs the user nothing.
bool UcPlaylist::AddPickedFiles(const std::vector<StorageFileRef>& picked, bool clearFirst) {
  std::vector<StorageFileRef> files;
  for (const auto& f : picked)
    if (f) files.push_back(f);
  if (files.empty()) return false;
  if (files.size() == 1 && TryOpenPlaylistFile(files.front())) return false;
  if (clearFirst) Clear();
  for (const auto& f : files) AddFile(f);
  FinishAdding(true);
  CollectFolderSubtitles();
  return true;
}

// Completes with the number of files picked. The result is 0 when there is no picker, on cancel or
// failure, when the control has gone meanwhile, and when the single file picked was a playlist
// file.
vp::Task<std::uint64_t> UcPlaylist::PickFilesToAdd(bool clearFirst) {
  vp::FileOpenPickerOptions options;
  options.viewMode = vp::PickerViewMode::List;
  options.suggestedStartLocation = vp::PickerLocationId::VideosLibrary;
  options.fileTypeFilter = {L"*"};
  auto provider = vp::GetPickerProvider();
  if (!provider) return vp::TaskFromResult<std::uint64_t>(0);
  std::weak_ptr<int> alive = alive_;
  return provider->PickMultipleFilesAsync(options).Then(
      ui_, [this, alive, clearFirst](vp::Task<std::vector<StorageFileRef>> t) -> std::uint64_t {
        std::vector<StorageFileRef> files;
        if (!alive.lock() || !TakePickedFiles(t, &files)) return 0;
        std::uint64_t count = 0;
        for (const auto& f : files)
          if (f) ++count;
        return AddPickedFiles(files, clearFirst) ? count : 0;
      });
}

// Completes with the size of the list afterwards, not the number of files added: 3 items and 4 new
// ones give 7. It gives 0 when the pick brings no files, and the list is not emptied in that case
// even with clearFirst.
vp::Task<std::uint32_t> UcPlaylist::PickFolderToAdd(bool clearFirst) {
  vp::FolderPickerOptions options;
  options.suggestedStartLocation = vp::PickerLocationId::Desktop;
  options.fileTypeFilter = {L"*"};
  auto provider = vp::GetPickerProvider();
  if (!provider) return vp::TaskFromResult<std::uint32_t>(0);
  std::weak_ptr<int> alive = alive_;
  return provider->PickSingleFolderAsync(options)
      .Then([](vp::Task<vp::Ref<vp::StorageFolder>> t) -> vp::Task<std::vector<StorageFileRef>> {
        // A failed pick throws here and reaches the next step as a failed task, where
        // TakePickedFiles catches it. A cancelled pick arrives as a null folder and is passed on
        // as an empty list.
        auto folder = t.Get();
        if (!folder) return vp::TaskFromResult(std::vector<StorageFileRef>{});
        return folder->GetFilesAsync();
      })
      .Then(ui_, [this, alive, clearFirst](vp::Task<std::vector<StorageFileRef>> t) -> std::uint32_t {
        std::vector<StorageFileRef> files;
        if (!alive.lock() || !TakePickedFiles(t, &files)) return 0;
        if (files.empty()) return 0;
        if (clearFirst)
          Clear();
        else
          listView_->DeselectAll();
        for (const auto& f : files) {
          std::error_code ec;
          if (!std::filesystem::is_regular_file(f->Path(), ec)) continue;
          // The type is lowered first so that ".MP4" and ".mp4" are judged alike.
          if (IsMediaFileType(LowerAscii(f->FileType()), 255)) AddFile(f);
        }
        FinishAdding(true);
        return GetItemCount();
      });
}

vp::Task<void> UcPlaylist::CollectFolderSubtitles() {
  // The folder is listed on the pool; the lists change on the UI thread.
  if (content_.pendingFiles.empty()) return vp::TaskFromResult();
  content_.CollectFolderSubtitles();
  return vp::TaskFromResult();
}

// The library's files are turned into StorageFile objects through ToStorage, so asking twice for
// the same path returns the same object until the list is cleared.
std::vector<StorageFileRef> UcPlaylist::FindSubtitlesFor(const StorageFileRef& mediaFile) const {
  std::vector<StorageFileRef> out;
  if (!mediaFile) return out;
  for (const auto& s : content_.FindSubtitlesFor(vp::MakeRef<LibraryFile>(mediaFile->PathW())))
    out.push_back(ToStorage(s));
  return out;
}

bool UcPlaylist::TryAddSubtitleFile(const StorageFileRef& file) {
  return file && content_.TryAddSubtitleFile(vp::MakeRef<LibraryFile>(file->PathW()));
}

void UcPlaylist::DropFiles(const std::vector<std::filesystem::path>& paths) {
  listView_->DeselectAll();
  if (paths.empty()) return;
  // Regular files only (never a folder, a pipe or a device), the first of each name.
  std::map<std::wstring, StorageFileRef> byName;
  for (const auto& p : paths) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) continue;
    auto f = vp::MakeRef<vp::StorageFile>(p);
    byName.emplace(f->Name(), f);
  }
  // The map hands the files out sorted by name, so the order of the drop is not kept. The
  // comparison goes character by character: "ep10" comes before "ep2".
  for (const auto& [name, f] : byName) {
    (void)name;
    AddFile(f);
  }
  FinishAdding(true);
  CollectFolderSubtitles();
}

// ---------------------------------------------------------------- playlist files

bool UcPlaylist::TryOpenPlaylistFile(const StorageFileRef& file) {
  // Returns whether the file has a playlist type, not whether it could be read. The reading runs
  // on the pool from a copy of the path, and its outcome is handled later on the UI thread.
  if (!file || !IsPlaylistFileType(file->FileType())) return false;
  std::filesystem::path path = file->Path();
  std::weak_ptr<int> alive = alive_;
  vp::RunTask([path]() {
    std::vector<std::wstring> entries;
    HRESULT hr = ReadPlaylistFile(path, entries);
    return std::make_pair(hr, std::move(entries));
  }).Then(ui_, [this, alive, path](vp::Task<std::pair<HRESULT, std::vector<std::wstring>>> t) {
    if (!alive.lock()) return;
    // Starts out as a failure, so a task that threw takes the same way as a file that could not be
    // read.
    std::pair<HRESULT, std::vector<std::wstring>> r{E_FAIL, {}};
    try {
      r = t.Get();
    } catch (...) {
    }
    if (FAILED(r.first)) {
      // An unreadable file changes nothing: the list and playback stay.
      vp::TraceF("playlist: cannot read %s (0x%08X)", path.c_str(), static_cast<unsigned>(r.first));
      ShowMessageDialog(GetLocalizedString(L"msgPLLoadFailed"));
      return;
    }
    std::wstring text;
    for (const auto& e : r.second) text += e + L"\n";
    ParsePlaylistText(text);
  });
  return true;
}

// Tag 0 saves and tag 1 loads; other tags do nothing. The first save of a run shows a notice, and
// both the flag and the save itself wait for the dialog's continuation.
void UcPlaylist::OnSaveLoadClicked(int tag) {
  if (tag == 0) {
    if (g_saveNoticeShown) {
      SavePlaylistFile();
      return;
    }
    std::weak_ptr<int> alive = alive_;
    ShowMessageDialogThen(GetLocalizedString(L"msgPLOnlyLib"), [this, alive] {
      if (!alive.lock()) return;
      g_saveNoticeShown = true;
      SavePlaylistFile();
    });
    return;
  }
  if (tag != 1) return;
  auto provider = vp::GetPickerProvider();
  if (!provider) return;
  vp::FileOpenPickerOptions options;
  options.fileTypeFilter = {kPlaylistFileExtension};
  std::weak_ptr<int> alive = alive_;
  provider->PickSingleFileAsync(options).Then(ui_, [this, alive](vp::Task<StorageFileRef> t) {
    if (!alive.lock()) return;
    StorageFileRef f;
    try {
      f = t.Get();
    } catch (...) {
      return;
    }
    if (!f) return;  // cancelled
    if (!TryOpenPlaylistFile(f)) {
      vp::TraceF("playlist: %s is not a playlist file", f->Path().c_str());
      ShowMessageDialog(GetLocalizedString(L"msgPLLoadFailed"));
    }
  });
}

void UcPlaylist::SavePlaylistFile() {
  // The text is taken before the picker opens, so changes made to the list while the picker is up
  // are not part of the saved file.
  const std::wstring text = BuildPlaylistText(content_);
  auto provider = vp::GetPickerProvider();
  if (!provider) return;
  vp::FileSavePickerOptions options;
  options.fileTypeChoices = {{kPlaylistFileTypeName, {kPlaylistFileExtension}}};
  options.suggestedFileName = kPlaylistSuggestedName;
  std::weak_ptr<int> alive = alive_;
  provider->PickSaveFileAsync(options)
      .Then([text](vp::Task<StorageFileRef> t) -> std::pair<HRESULT, std::string> {
        // This step works on the captured text alone and never touches the control. A cancelled
        // pick is passed on as S_FALSE, which is not a failure code and so has to be told apart
        // before the FAILED test. A pick that throws leaves the E_FAIL of the last step standing.
        StorageFileRef f = t.Get();
        if (!f) return {S_FALSE, {}};
        return {WritePlaylistFile(f->Path(), text), f->Path().string()};
      })
      .Then(ui_, [alive](vp::Task<std::pair<HRESULT, std::string>> t) {
        if (!alive.lock()) return;
        std::pair<HRESULT, std::string> r{E_FAIL, {}};
        try {
          r = t.Get();
        } catch (...) {
        }
        if (r.first == S_FALSE) return;  // cancelled: nothing written, nothing said
        if (FAILED(r.first)) {
          vp::TraceF("playlist: cannot write %s (0x%08X)", r.second.c_str(), static_cast<unsigned>(r.first));
          ShowMessageDialog(GetLocalizedString(L"msgPLSaveFailed"));
        }
      });
}

// Closes the player if it is playing, hides the panel and opens the entries on the pool. The old
// list is still in place during that time; OnPlaylistFilesOpened replaces it only when at least
// one entry opens.
void UcPlaylist::ParsePlaylistText(const std::wstring& text) {
  if (owner_ && owner_->IsPlaying()) owner_->ClosePlayer();
  ShowPanel(false, false, false);
  if (owner_) owner_->ExecuteCommand(5);
  std::vector<std::wstring> entries = SplitPlaylistText(text);
  for (auto& e : entries)
    if (e.size() > 259) e.resize(259);
  openedEntryCount_ = 0;
  const int total = static_cast<int>(entries.size());
  std::weak_ptr<int> alive = alive_;
  // The pool can outlive the window's dispatcher, so it gets a weak one. The captured this is used
  // only in steps posted to the UI thread, after the alive token has been tested there.
  const vp::DispatcherRef ui = vp::WeakDispatcher(ui_);
  IPlaylistPage* owner = owner_;
  vp::RunTask([entries, ui, alive, owner, total, this]() {
    return OpenPlaylistEntries(entries, [ui, alive, owner, total, this](int opened, int) {
      ui.RunAsync([alive, owner, opened, total, this] {
        if (!alive.lock()) return;
        openedEntryCount_ = opened;
        if (owner) owner->SetSeekBarValues(opened, total, true, false);
      });
    });
  }).Then(ui_, [this, alive](vp::Task<std::vector<LibraryFileRef>> t) {
    if (!alive.lock()) return;
    try {
      OnPlaylistFilesOpened(t.Get());
    } catch (...) {
    }
  });
}

void UcPlaylist::OnPlaylistFilesOpened(const std::vector<LibraryFileRef>& files) {
  if (owner_) owner_->BeginProgressStoryboard();
  // A file with no entry that opens (random bytes, another encoding, empty)
  // replaces nothing: the list stays as it was, and the user is told.
  if (std::none_of(files.begin(), files.end(), [](const LibraryFileRef& f) { return f != nullptr; })) {
    vp::TraceF("playlist: no entry of the playlist file opens (%zu lines); the list is kept", files.size());
    ShowMessageDialog(kPlaylistNothingOpened);
    return;
  }
  // Reached only when something opened. Null entries stand for lines that could not be opened;
  // they are skipped and counted for the notice at the end.
  Clear();
  int failed = 0;
  for (const auto& f : files) {
    if (!f) {
      ++failed;
      continue;
    }
    content_.AddFile(f);
  }
  FinishAdding(false);
  // FinishAdding has made item 0 current and put it at the front of the queue. One step on lets a
  // shuffled list begin with a random item instead of its first line.
  if (shuffle_) PlayNext(false);
  if (owner_) owner_->ShowMessage(kPlaylistLoadedHint, 2.0);
  if (g_options.uiPLAutoPlay.load() != 0 && owner_) owner_->OpenAndPlay();
  if (failed > 0) ShowMessageDialog(GetLocalizedString(L"msgPLLoadOnlyLib"));
}

// ---------------------------------------------------------------- saved state

void UcPlaylist::StoreItemPlaybackState(int index) {
  const int n = static_cast<int>(GetItemCount());
  // Callers pass -1 to mean the current item. The position comes from the player and not from the
  // item, so the method has to run while that item is still the one being played.
  if (index < 0 || index >= n) index = currentIndex_;
  const ItemRef* ref = ItemAt(index);
  if (!ref) return;
  LVData::PLItem& it = **ref;
  std::int64_t position = 0, length = 0;
  const bool known = QueryPlaybackPosition && QueryPlaybackPosition(position, length);
  // When the player cannot tell a position the saved values are set to zero, so no older progress
  // stays on the row.
  it.hasSavedPosition = known;
  it.savedPosition = known ? position : 0;
  it.savedLength = known ? length : 0;
  if (it.row) it.row->UpdateProgress();
  // The recent list and the position store are written only for the main window's page, and only
  // after it has opened some media. Before that, changing the current item leaves both untouched.
  const bool mainPage = owner_ && owner_->IsMainWindowPage();
  const bool opened = owner_ && owner_->OpenedMediaCount() > 0;
  if (g_options.DisablePLAutoSL.load() == 0 && opened && it.file && mainPage) {
    auto recent = vp::MostRecentlyUsedList();
    AddToRecentList(recent, it);
  }
  if (pplOn.load() != 0 && opened && it.file && mainPage)
    if (PlaybackPositionStore* store = GetPlaybackPositionStore()) store->Update(it.file->Path(), position, length);
}

void UcPlaylist::ApplyResumePosition() {
  const ItemRef* ref = ItemAt(currentIndex_);
  if (!ref) return;
  LVData::PLItem& it = **ref;
  if (owner_ && owner_->ResumeFromList()) {
    // The request counts once. It is taken back before the position is checked, so an item without
    // a usable position does not pass the wish to resume on to the next one.
    owner_->SetResumeFromList(false);
    // Of a 600 s item, 300 s is resumed, while 1 s is too near the beginning and 597 s too near
    // the end. A saved length of 0 makes the upper limit negative, so nothing is resumed.
    if (it.savedPosition > kMinListResume && it.savedPosition < it.savedLength - kResumeEndMargin && it.file) {
      owner_->SetResumePosition(it.savedPosition);
      owner_->SetResumePath(it.file->Path());
    }
  }
  if (it.row) {
    it.hasSavedPosition = false;
    it.savedPosition = 0;
    it.savedLength = 0;
    it.row->UpdateProgress();
  }
}

void UcPlaylist::AddCurrentToRecentList() {
  const ItemRef* ref = ItemAt(currentIndex_);
  if (g_options.DisablePLAutoSL.load() != 0 || !ref || !owner_ || !owner_->IsMainWindowPage()) return;
  auto recent = vp::MostRecentlyUsedList();
  AddToRecentList(recent, **ref);
}

// True while saving would overwrite the stored list with less than it holds: during a restore, and
// while the list is empty with no restore completed. Once PlaylistRestoreState is 2, an empty list
// counts as the real state and may be saved. A restore cancelled by Clear leaves the state at 1,
// so an empty list still does not replace the saved one.
bool UcPlaylist::KeepsSavedList() const {
  return isRestoring_.load() || (GetItemCount() == 0 && PlaylistRestoreState.load() != 2);
}

void UcPlaylist::AutoSaveList() {
  if (!owner_ || !owner_->IsMainWindowPage()) return;
  if (KeepsSavedList()) {
    vp::TraceLine("playlist: the saved list is kept (nothing of this run replaces it)");
    return;
  }
  auto list = vp::FutureAccessList();
  // The namespace has to be written out, because the member function of the same name hides the
  // free function here.
  const AutoSaveResult r = Quenda::AutoSaveList(list, content_);
  if (FAILED(r.hr)) vp::TraceF("playlist: auto-save failed (0x%08X)", static_cast<unsigned>(r.hr));
}

void UcPlaylist::ClearSavedLists() {
  if (!owner_ || !owner_->IsMainWindowPage()) return;
  auto fa = vp::FutureAccessList();
  auto mru = vp::MostRecentlyUsedList();
  Quenda::ClearSavedLists(fa, mru);
}

// Reads the saved list on the pool and applies it on the UI thread. PlaylistRestoreState goes from
// 1 to 2 only when the entries have been applied; KeepsSavedList relies on that. The run keeps its
// own copy of the cancel flag, so the new flag Clear puts in place does not revive it.
void UcPlaylist::RestoreAutoSavedList() {
  if (!owner_ || !owner_->IsMainWindowPage()) return;
  PlaylistRestoreState = 1;
  ring_->SetVisibility(Visibility::Visible);
  ring_->SetIsActive(true);
  isRestoring_ = true;
  restoredCount_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto cancel = restoreCancel_;
  auto restored = restoredCount_;
  std::weak_ptr<int> alive = alive_;
  IPlaylistPage* owner = owner_;
  const vp::DispatcherRef ui = vp::WeakDispatcher(ui_);
  // The pool's part touches nothing of the control: it may outlive it.
  vp::RunTask([cancel, alive, owner, ui, restored]() {
    auto list = vp::FutureAccessList();
    return ReadAutoSavedEntries(
        list,
        [cancel, alive, owner, ui, restored](double fraction) {
          if (cancel->load()) return;
          if (fraction > 0) ++*restored;
          ui.RunAsync([alive, owner, fraction, cancel] {
            if (alive.lock() && owner && !cancel->load()) owner->PostLoadProgress(1, static_cast<float>(fraction));
          });
        },
        cancel.get());
  }).Then(ui_, [this, alive, cancel](vp::Task<std::vector<RestoredEntry>> t) {
    // Tested again here because Clear may have run after the reader finished. Clear has then
    // already hidden the ring and reset isRestoring_, so there is nothing left to do.
    if (!alive.lock() || cancel->load()) return;
    isRestoring_ = false;
    try {
      OnAutoSavedListRestored(t.Get());
    } catch (...) {
      // Only the ring is put away after a failure. The restore state is not raised to 2, so an
      // empty list still does not replace the saved one.
      ring_->SetVisibility(Visibility::Collapsed);
      ring_->SetIsActive(false);
    }
  });
}

void UcPlaylist::OnAutoSavedListRestored(const std::vector<RestoredEntry>& entries) {
  if (owner_) owner_->PostLoadProgress(1, static_cast<float>(kRestoreProgressDone));
  StoreItemPlaybackState(-1);
  const RestoreOutcome out = ApplyRestoredEntries(content_, entries, SettingInt("lastPLidx", 0), g_firstRestore);
  // The old index belongs to the list that was just replaced. If it were kept, SetCurrentIndex
  // would store the player's position under whichever new item now sits there.
  currentIndex_ = -1;
  if (out.currentIndex >= 0) {
    SetCurrentIndex(out.currentIndex);
    // Lets OnSelectionChanged drop the restored start position as soon as the user selects
    // something.
    startFromRestore_ = true;
    if (g_firstRestore) {
      g_firstRestore = false;
      if (owner_) {
        owner_->SetResumePosition(out.startPosition);
        if (out.startPosition > 0) owner_->SetResumePath(out.startPositionPath);
      }
    }
  }
  FinishAdding(false);
  ring_->SetVisibility(Visibility::Collapsed);
  ring_->SetIsActive(false);
  // Set before the message goes out, so that a receiver of "PlaylistLoaded" finds the restore
  // completed.
  PlaylistRestoreState = 2;
  Common::SendPageCommand(L"PlaylistLoaded", GetItemCount(), 0);
}

void UcPlaylist::RefreshProgress() {
  for (const auto& item : content_.Items()->View())
    if (item->row) item->row->UpdateProgress();
}

void UcPlaylist::SetCurrentSubtitleDelay(std::int64_t delay) {
  if (const ItemRef* ref = ItemAt(currentIndex_)) (*ref)->subtitleDelay = delay;
}

std::int64_t UcPlaylist::GetCurrentSubtitleDelay() const {
  const ItemRef* ref = ItemAt(currentIndex_);
  return ref ? (*ref)->subtitleDelay : 0;
}

// ---------------------------------------------------------------- panel

void UcPlaylist::ShowPanel(bool show, bool animate, bool tempList) {
  // Read before the visibility changes. A panel that is already open gets no second fade, for
  // instance when OnShowPanelClicked only adds the temp list to it.
  const bool wasVisible = GetVisibility() == Visibility::Visible;
  if (show) {
    InitPanelOnce();
    SetVisibility(Visibility::Visible);
    if (animate) {
      animatedShow_->Begin();
    } else {
      SetOpacity(1.0);
      if (!wasVisible) plainShow_->Begin();
    }
    const double width = owner_ ? owner_->PageWidth() : 0;
    btnLib_->SetVisibility(width > kLibraryButtonMinPageWidth ? Visibility::Visible : Visibility::Collapsed);
    if (dialogSizeMode_ == 1 && owner_) owner_->SetPlayerLeftMargin(PanelWidth());
  } else {
    animatedShow_->Stop();
    plainShow_->Stop();
    ClearSelection();
    // A storyboard stopped halfway may leave the panel partly transparent; both opacities go back
    // to 1 for the next showing.
    SetOpacity(1.0);
    rootGrid_->SetOpacity(1.0);
    SetVisibility(Visibility::Collapsed);
    if (owner_) owner_->ResetPlayerLeftMargin();
  }
  // Comes last because it reads the panel's visibility to decide whether the player has to make
  // room. It also corrects the margin set above when the temp column has just been added or taken
  // away.
  ApplyTempListColumn(tempList);
}

double UcPlaylist::PanelWidth() const { return tempShown_ ? 2 * kPanelWidth : kPanelWidth; }

void UcPlaylist::ApplyTempListColumn(bool tempList) {
  // The temp list comes as a second column of the playlist's width beside it.
  if (tempShown_ != tempList) {
    tempShown_ = tempList;
    // Mode 2 fills the page, so its limits do not depend on the number of columns. In the others
    // the limit follows PanelWidth, which already uses the new tempShown_: on a page 800 wide the
    // two columns get a maximum of 1000 and a minimum of 800.
    if (dialogSizeMode_ != 2) {
      const double w = owner_ ? owner_->PageWidth() : kPanelWidth;
      rootGrid_->SetMaxWidth(PanelWidth());
      rootGrid_->SetMinWidth(std::min(w, PanelWidth()));
      if (dialogSizeMode_ == 1 && owner_ && GetVisibility() == Visibility::Visible)
        owner_->SetPlayerLeftMargin(PanelWidth());
    }
  }
  auto& cols = rootGrid_->ColumnDefinitions();
  if (tempList) {
    cols[1].Width = GridLength::Star();
    // The test for null makes sure that the handlers are attached a single time. If the element
    // could not be realised, the next showing tries again.
    if (!tempGrid_) {
      tempGrid_ = tempDeferred_->Realize();
      if (tempGrid_) {
        // Set up once, at the first showing.
        tempGrid_->SetAllowDrop(true);
        tempGrid_->DragEnter.Add([this](UIElement* s, DragEventArgs& e) { OnDragEnter(s, e); });
        tempGrid_->DragOver.Add([](UIElement*, DragEventArgs& e) {
          e.Accepted = !e.Files.empty();
          e.Handled = true;
        });
        tempGrid_->DragLeave.Add([this](UIElement* s, DragEventArgs&) { OnDragLeave(s); });
        tempGrid_->Drop.Add([this](UIElement*, DragEventArgs& e) {
          OnTempListDrop(e.Files);
          e.Handled = true;
        });
        const wchar_t* tips[5] = {L"Add (current playing)", L"Remove selected", L"Empty list", L"Copy to Playlist",
                                  L"Close"};
        for (int k = 0; k < 5; ++k) SetToolTip(tempButtons_[k].get(), tips[k]);
        if (auto* title = dynamic_cast<TextBlock*>(tempGrid_->FindName(L"TempListTitle")))
          title->SetText(GetLocalizedString(L"cb_TempList"));
        BindTempList();
      }
    }
    if (tempGrid_) tempGrid_->SetVisibility(Visibility::Visible);
  } else {
    cols[1].Width = GridLength::Pixel(0);
    if (tempGrid_) tempGrid_->SetVisibility(Visibility::Collapsed);
  }
}

// With next the modes run 0, 1, 2 and back to 0; without it the panel returns to mode 0. Mode 0
// lies over the player at the left, mode 1 moves the player aside by the panel's width, and mode 2
// stretches over the page.
void UcPlaylist::CycleDialogSize(bool next) {
  dialogSizeMode_ = next ? (dialogSizeMode_ + 1) % 3 : 0;
  const double w = owner_ ? owner_->PageWidth() : kPanelWidth;
  switch (dialogSizeMode_) {
    case 0:
      rootGrid_->SetMaxWidth(PanelWidth());
      rootGrid_->SetMinWidth(std::min(w, PanelWidth()));
      rootGrid_->SetHorizontalAlignment(HorizontalAlignment::Left);
      if (owner_) owner_->ResetPlayerLeftMargin();
      if (sideBySideUsed_) btnSize_->SetGlyph(kGlyphMode0);
      break;
    case 1:
      rootGrid_->SetMaxWidth(PanelWidth());
      rootGrid_->SetMinWidth(std::min(w, PanelWidth()));
      rootGrid_->SetHorizontalAlignment(HorizontalAlignment::Left);
      if (owner_) owner_->SetPlayerLeftMargin(PanelWidth());
      btnSize_->SetGlyph(kGlyphMode1);
      sideBySideUsed_ = true;
      break;
    default:
      rootGrid_->SetMaxWidth(99999);
      // The page width caps the minimum, so the panel is not forced wider than a narrow page: at
      // 280 the minimum is 280 and not 320.
      rootGrid_->SetMinWidth(std::min(w, 320.0));
      rootGrid_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
      if (owner_) owner_->ResetPlayerLeftMargin();
      btnSize_->SetGlyph(kGlyphMode2);
      keepPanelOpen = true;
      break;
  }
}

// True only while the slide is still running. The time is compared as well as the state, because a
// finished storyboard can hold its end values without being stopped. Without a duration the limit
// is 0 and the answer is false.
bool UcPlaylist::IsPartlyShown() const {
  if (GetVisibility() != Visibility::Visible) return false;
  double first = 0;
  if (!animatedShow_->Children.empty() && animatedShow_->Children[0]->Duration)
    first = *animatedShow_->Children[0]->Duration;
  return animatedShow_->GetCurrentState() != vp::ui::ClockState::Stopped && animatedShow_->GetCurrentTime() < first;
}

void UcPlaylist::ClearSelection() { listView_->DeselectAll(); }

void UcPlaylist::ScrollToCurrent() {
  if (currentIndex_ >= 0 && static_cast<std::uint32_t>(currentIndex_) < GetItemCount())
    listView_->ScrollIntoView(static_cast<std::size_t>(currentIndex_));
}

void UcPlaylist::UpdateCounterText() {
  // The shown number starts at 1: index 2 of 7 items reads "3 / 7". With no current item the text
  // is empty.
  if (currentIndex_ >= 0 && GetItemCount() > 0)
    counter_->SetText(std::to_wstring(currentIndex_ + 1) + L" / " + std::to_wstring(GetItemCount()));
  else
    counter_->SetText(L"");
}

void UcPlaylist::OnSelectionChanged(const vp::ui::SelectionChangedEventArgs& args) {
  if (owner_ && owner_->ResumePosition() > 0 && startFromRestore_) owner_->SetResumePosition(0);
  // The hint needs exactly one newly selected item other than the current one. The selection
  // FinishAdding makes on item 0 matches the current index and so does not use it up. The flag is
  // set even when the page's run count keeps the message away.
  if (!g_tapHintShown && args.AddedItems.size() == 1 && listView_->SelectedIndex() != currentIndex_) {
    g_tapHintShown = true;
    if (owner_ && (owner_->IsXbox() || owner_->RoamingRunCount() <= 5))
      owner_->ShowMessage(L"Double tap to play.", 2.0);
  }
}

void UcPlaylist::OnDragEnter(vp::ui::UIElement* area, vp::ui::DragEventArgs& e) {
  if (e.Files.empty()) return;
  if (area == dropArea_.get()) dropArea_->SetBackground(Color::FromArgb(128, 128, 128, 128));
  if (tempGrid_ && area == tempGrid_) static_cast<Grid*>(tempGrid_)->SetBackground(Color::FromArgb(240, 128, 128, 128));
}

void UcPlaylist::OnDragLeave(vp::ui::UIElement* area) {
  if (area == dropArea_.get()) dropArea_->SetBackground(std::nullopt);
  if (tempGrid_ && area == tempGrid_) static_cast<Grid*>(tempGrid_)->SetBackground(Color::FromArgb(240, 8, 8, 8));
}

void UcPlaylist::OnSortClicked(const std::wstring& tag) {
  if (GetItemCount() < 2) {
    ShowMessageDialog(L"No need (item_count<2)");
    return;
  }
  if (tag == L"help") {
    ShowMessageDialog(GetLocalizedString(L"msgDragReOrderItem"));
    return;
  }
  const int mode = static_cast<int>(std::wcstol(tag.c_str(), nullptr, 10));
  // Sorts a copy of the references, since the vector itself is emptied and filled again. Only the
  // vector is cleared and not the whole list through Clear, so the file cache and the isCurrent
  // flags survive and the playing item stays current at its new place. Items that compare equal
  // may change their order.
  std::vector<ItemRef> items = content_.Items()->View();
  std::sort(items.begin(), items.end(),
            [mode](const ItemRef& a, const ItemRef& b) { return CompareItems(mode, *a, *b); });
  content_.Items()->Clear();
  for (auto& item : items) content_.Items()->Append(item);
  FinishAdding(true);
  RecomputeCurrentIndex();
}

// The descending modes swap the operands instead of negating the result. A negated comparison
// would be true both ways for equal items, which std::sort does not allow. Unknown modes sort by
// title, ascending.
bool UcPlaylist::CompareItems(int mode, const LVData::PLItem& a, const LVData::PLItem& b) {
  switch (mode) {
    case kSortTitleDown:
      return b.Title() < a.Title();
    case kSortDateUp:
      return a.dateCreated < b.dateCreated;
    case kSortDateDown:
      return b.dateCreated < a.dateCreated;
    default:
      return a.Title() < b.Title();
  }
}

void UcPlaylist::ResetOncePerRunNotices() {
  g_tooManyShown = false;
  g_tapHintShown = false;
  g_saveNoticeShown = false;
}

void UcPlaylist::OnAddFilesClicked() {
  if (owner_) owner_->SetResumePosition(0);
  PickFilesToAdd(false);
}

void UcPlaylist::OnAddFolderClicked() {
  if (owner_ && owner_->IsXbox()) {
    ShowNotSupportedNotice();
    return;
  }
  PickFolderToAdd(false);
}

void UcPlaylist::OnEmptyClicked() {
  std::weak_ptr<int> alive = alive_;
  AskYesNo(GetLocalizedString(L"plAskClear"), GetLocalizedString(L"a_OK"), GetLocalizedString(L"a_Cancel"),
           [this, alive](bool yes) {
             if (!alive.lock() || !yes) return;
             Clear();
             FinishAdding(true);
             currentIndex_ = -1;
             UpdateCounterText();
           });
}

void UcPlaylist::OnHelpClicked() {
  ShowMessageDialog(GetLocalizedString(L"msgPLHelp") + L"\n" + GetLocalizedString(L"msgPLTooMany"));
}

void UcPlaylist::OnMediaLibClicked() {
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  if (data && data->PageMessage) data->PageMessage(L"MediaLib", 1, 0);
}

void UcPlaylist::OnClosePanelClicked() {
  // Closing by the button holds the reopen limit for 2 s, twice as long as starting an item does.
  reopenNotBefore = NowMs() + 2000;
  ShowPanel(false, false, false);
  if (owner_ && !owner_->IsPlaying()) owner_->UpdateOverlayVisibility(true, false, false, false);
}

void UcPlaylist::OnShowPanelClicked() { ShowPanel(true, false, true); }

void UcPlaylist::OnRowPlayTapped(UcPlaylistItem* row) {
  const auto& v = content_.Items()->View();
  // The row is matched by its link because rows are reused for different items and keep no index
  // of their own.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i]->row.get() != row) continue;
    listView_->DeselectAll();
    listView_->SetSelectedIndex(static_cast<int>(i));
    // Must be set before PlaySelected. This is what sets the row's button apart from a double tap:
    // ApplyResumePosition uses the saved position only when the flag is set.
    if (owner_) owner_->SetResumeFromList(true);
    PlaySelected();
    return;
  }
}

// ---------------------------------------------------------------- rows

void UcPlaylist::OnContainerContentChanging(vp::ui::ListViewBase* sender,
                                            vp::ui::ContainerContentChangingEventArgs& args) {
  // Fills a row in steps: phase 0 binds it to its item, phase 1 sets the playing style, and later
  // phases load the thumbnail and progress. Every step but the last registers this method again.
  // Both list views come here, and the sender decides which item list the index refers to.
  auto* container = args.ItemContainer;
  auto* row = container ? dynamic_cast<UcPlaylistItem*>(container->Content()) : nullptr;
  if (!row) return;
  const bool playlistView = sender == listView_.get();
  const auto& items = (playlistView ? content_.Items() : tempList_.Items())->View();
  const std::size_t i = args.ItemIndex;
  // A copied reference, null when the list has become shorter since the step was registered.
  const ItemRef item = i < items.size() ? items[i] : nullptr;
  if (args.InRecycleQueue) {
    // The bound item is asked from the row before Recycle, as its links back to the row and
    // container must be cut too. Otherwise an item scrolled out of view would go on updating a row
    // that now shows another one.
    if (auto bound = row->Item()) {
      bound->row.reset();
      bound->container.reset();
    }
    row->Recycle();
    container->Composition().ImplicitAnimations.clear();
    args.Handled = true;
    return;
  }
  switch (args.Phase) {
    case 0: {
      if (compositionAvailable_) {
        // Rows slide to a new place in 0.5 s while they turn once about their
        // horizontal centre line (the x axis through (0, 25)).
        auto& comp = container->Composition();
        comp.ImplicitAnimations["Offset"] = kRowMoveMs;
        comp.ImplicitAnimations["RotationAngle"] = kRowMoveMs;
        comp.CenterPoint = {0, 25};
        comp.RotationAxis = {1, 0};
        const std::uint64_t now = NowMs();
        const int index = static_cast<int>(i);
        // A row is animated only if it lies below the last animated one and follows it within 100
        // ms, which is the case when the list first fills. Row 0 starts such a chain. Rows
        // scrolled into view later come after the gap and appear at once.
        if (index > lastAnimatedRow_ && index < kEntranceRowLimit &&
            (index == 0 || (lastEntranceTick_ <= now && now < lastEntranceTick_ + kEntranceBurstMs))) {
          lastAnimatedRow_ = index;
          lastEntranceTick_ = now;
          // Each row starts 50 ms after the one above it, so row 3 waits 150 ms.
          const double delay = index * 50.0;
          entrances_.push_back({i, delay});
          auto ease = vp::MakeRef<CubicBezierEase>(Point{0.05, 0.5}, Point{0.1, 1.0});
          Ref<UIElement> target = container->shared_from_this();
          // Hides the row during its delay; the fade brings the opacity back to 1.
          container->SetOpacity(0);
          container->SetRenderTransformOrigin({0.5, 0.5});
          auto board = vp::MakeRef<Storyboard>();
          auto scale = vp::MakeRef<DoubleAnimation>();
          scale->Target = TargetProperty(target, "ScaleY");
          scale->From = 0;
          scale->To = 1;
          auto fade = vp::MakeRef<DoubleAnimation>();
          fade->Target = TargetProperty(target, "Opacity");
          fade->From = 0;
          fade->To = 1;
          for (auto& a : {scale, fade}) {
            a->Duration = 600;
            a->BeginTime = delay;
            a->EasingFunction = ease;
          }
          board->Children = {scale, fade};
          if (clock_) board->SetClock(clock_);
          board->Begin();
          // The boards are kept so that the destructor can stop them; beyond 64 the oldest is let
          // go.
          entranceBoards_.push_back(board);
          if (entranceBoards_.size() > 64) entranceBoards_.erase(entranceBoards_.begin());
        }
      }
      if (!item) {
        args.Handled = true;
        args.RegisterUpdateCallback(
            [this, sender](ContainerContentChangingEventArgs& a) { OnContainerContentChanging(sender, a); });
        return;
      }
      // A row can be given a new item without passing through the recycle step. The old item must
      // then lose its links, or two items would update the same row.
      if (auto old = row->Item(); old && old != item) {
        old->row.reset();
        old->container.reset();
      }
      std::weak_ptr<UIElement> weakRow = row->weak_from_this();
      item->row = std::static_pointer_cast<UcPlaylistItem>(weakRow.lock());
      item->container = container->shared_from_this();
      row->SetItem(item);
      if (playlistView) row->JumpRequested = [this](UcPlaylistItem* r) { OnRowPlayTapped(r); };
      break;
    }
    case 1:
      row->UpdatePlayingStyle(true);
      break;
    default: {
      row->LoadThumbnail();
      if (playlistView) {
        row->UpdateProgress();
        if (shuffle_ && i < randomQueue_.size()) {
          const std::uint64_t now = NowMs();
          // Labels continue only as long as rows follow each other within 50 ms: after 1000, rows
          // at 1030 and 1070 still get one, a row at 1130 does not. A tick of 0 means that no
          // label was shown yet, which is why a real time of 0 is stored as 1.
          if (now < lastShuffleLabelTick_ + kShuffleLabelBurstMs || lastShuffleLabelTick_ == 0) {
            lastShuffleLabelTick_ = now == 0 ? 1 : now;
            // The queue leads from position to index, so the row's place has to be searched. In
            // the queue 2 0 1, row 0 is found at position 1.
            auto it = std::find(randomQueue_.begin(), randomQueue_.end(), static_cast<int>(i));
            if (it != randomQueue_.end())
              row->ShowShuffleOrder(static_cast<std::uint32_t>(it - randomQueue_.begin()), 0);
          }
        }
      }
      args.Handled = true;
      return;
    }
  }
  args.Handled = true;
  args.RegisterUpdateCallback(
      [this, sender](ContainerContentChangingEventArgs& a) { OnContainerContentChanging(sender, a); });
}

// ---------------------------------------------------------------- temp list

vp::ui::AppBarButton* UcPlaylist::TempListButton(TempButton which) const {
  return tempButtons_[static_cast<int>(which)].get();
}

// A path already in the temp list is not added again. The entry is an item of its own, so its row
// links do not mix with those of the same file in the playlist.
void UcPlaylist::AddToTempList(const StorageFileRef& file) {
  if (!file) return;
  const std::wstring path = file->PathW();
  for (const auto& e : tempList_.Items()->View())
    if (e->file && e->file->Path() == path) return;
  storageFiles_.emplace(path, file);
  tempList_.Items()->Append(vp::MakeRef<LVData::PLItem>(vp::MakeRef<LibraryFile>(path)));
}

void UcPlaylist::BindTempList() {
  if (!tempView_) return;
  if (!tempSource_) tempSource_ = vp::MakeRef<ItemsSource>(tempList_.Items());
  tempView_->SetItemsSource(tempSource_);
}

void UcPlaylist::OnTempListButtonClicked(vp::ui::UIElement* sender) {
  // Buttons are told apart by their address. The test for a null sender matters before the column
  // is realised: the array is still null then, and a null sender would otherwise match Add.
  auto is = [&](TempButton b) { return sender && sender == tempButtons_[static_cast<int>(b)].get(); };
  std::weak_ptr<int> alive = alive_;
  if (is(TempButton::Add)) {
    AddToTempList(owner_ ? owner_->CurrentFile() : nullptr);
  } else if (is(TempButton::RemoveSelected)) {
    const int i = tempView_ ? tempView_->SelectedIndex() : -1;
    if (i >= 0 && static_cast<std::size_t>(i) < tempList_.Items()->Size()) {
      tempView_->DeselectAll();
      tempList_.Items()->RemoveAt(static_cast<std::size_t>(i));
    }
  } else if (is(TempButton::Empty)) {
    AskYesNo(GetResources1String(L"msgClearTempList"), GetLocalizedString(L"a_OK"), GetLocalizedString(L"a_Cancel"),
             [this, alive](bool yes) {
               if (alive.lock() && yes) ClearTempList();
             });
  } else if (is(TempButton::CopyToPlaylist)) {
    AskYesNo(GetResources1String(L"msgCopyTempList"), GetLocalizedString(L"a_OK"), GetLocalizedString(L"a_Cancel"),
             [this, alive](bool yes) {
               if (alive.lock() && yes) CopyTempListToPlaylist();
             });
  } else if (is(TempButton::Close)) {
    ShowPanel(true, false, false);
  }
}

// Replaces the playlist with the temp list's files and closes the temp column. The temp list
// itself is unchanged, because AddFile makes new library files from the paths.
void UcPlaylist::CopyTempListToPlaylist() {
  if (owner_) owner_->PauseOnUiThread();
  Clear();
  for (const auto& e : tempList_.Items()->View())
    if (e->file) AddFile(ToStorage(e->file));
  FinishAdding(true);
  ShowPanel(true, false, false);
}

void UcPlaylist::ClearTempList() {
  if (tempView_) tempView_->DeselectAll();
  tempList_.Items()->Clear();
}

void UcPlaylist::OnTempListDrop(const std::vector<std::filesystem::path>& paths) {
  if (tempGrid_) static_cast<Grid*>(tempGrid_)->SetBackground(Color::FromArgb(240, 8, 8, 8));
  // Entries are added in the order of the drop, unlike DropFiles, which sorts them by name.
  for (const auto& p : paths) AddDroppedItemToTempList(p);
}

void UcPlaylist::AddDroppedItemToTempList(const std::filesystem::path& path) {
  // Regular files only, as the playlist's drop takes them (never a folder, a pipe or a device).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  tempList_.Items()->Append(vp::MakeRef<LVData::PLItem>(vp::MakeRef<LibraryFile>(vp::PathToWide(path))));
}

void UcPlaylist::OnItemDoubleTapped(vp::ui::UIElement* sender) {
  if (sender == listView_.get()) {
    PlaySelected();
    return;
  }
  if (!tempView_ || sender != tempView_.get()) return;
  const int i = tempView_->SelectedIndex();
  if (i < 0 || static_cast<std::size_t>(i) >= tempList_.Items()->Size()) return;
  const ItemRef entry = tempList_.Items()->GetAt(static_cast<std::size_t>(i));
  if (!entry->file) return;
  // The playlist is replaced by this one file. The entry was copied as a reference from the temp
  // list, which Clear does not touch.
  Clear();
  AddFile(ToStorage(entry->file));
  FinishAdding(true);
  // PlaySelected starts from the view's selection, so the new item has to be selected explicitly.
  listView_->SetSelectedIndex(0);
  PlaySelected();
}

// ---------------------------------------------------------------- previous/next and folder expansion

void UcPlaylist::UpdatePrevNextHost() {
  if (owner_ && owner_->IsXbox()) return;
  // The bar serves a list of exactly one file in a visible panel; in other cases it is collapsed.
  if (GetItemCount() != 1 || GetVisibility() != Visibility::Visible) {
    prevNextHost_->SetVisibility(Visibility::Collapsed);
    return;
  }
  // Keeps a finished storyboard from binding the bar again to the same file. FinishAdding resets
  // the flag when the contents may have changed.
  if (prevNextShown_) return;
  prevNextShown_ = true;
  if (!prevNextControl_) {
    prevNextControl_ = vp::MakeRef<UcPrevNextFile>();
    std::weak_ptr<int> alive = alive_;
    prevNextControl_->OpenRequested = [this, alive](int, const StorageFileRef& file) {
      if (alive.lock() && file && OpenActivatedFiles) OpenActivatedFiles({file}, neighbourQuery);
    };
    prevNextControl_->AddFolderRequested = [this, alive](const vp::Ref<vp::StorageFolder>& folder,
                                                         const std::vector<StorageFileRef>& files) {
      if (alive.lock()) ExpandSingleItemToFolder(folder, files);
    };
    prevNextHost_->Children().Append(prevNextControl_);
  }
  const ItemRef* item = ItemAt(0);
  prevNextControl_->ShowFor(item && (*item)->file ? ToStorage((*item)->file) : nullptr, neighbourQuery);
  prevNextHost_->SetVisibility(Visibility::Visible);
}

void UcPlaylist::ExpandSingleItemToFolder(const vp::Ref<vp::StorageFolder>& folder,
                                          const std::vector<StorageFileRef>& files) {
  const ItemRef* item = GetItemCount() == 1 ? ItemAt(0) : nullptr;
  if (!item || !(*item)->file) {
    ShowMessageDialog(L"Item count error");
    return;
  }
  if (folder) {
    // Remembers which file the request was for. The listing returns later, and both
    // OnFolderFilesListed and ReplaceWithFolderFiles compare their state with it.
    folderExpansionFile_ = ToStorage((*item)->file);
    const std::wstring expanded = folderExpansionFile_->PathW();
    const std::filesystem::path where = folder->Path();
    // Only the file's own type is asked for, so expanding an .mkv does not bring the folder's .mp4
    // files.
    std::vector<std::wstring> types{folderExpansionFile_->FileType()};
    std::weak_ptr<int> alive = alive_;
    vp::RunTask([where, types] { return ListFolderFilesOfTypes(where, types); })
        .Then(ui_, [this, alive, expanded](vp::Task<std::vector<StorageFileRef>> t) {
          if (alive.lock()) OnFolderFilesListed(std::move(t), expanded);
        });
    return;
  }
  if (files.empty()) return;
  folderExpansionFile_ = ToStorage((*item)->file);
  ReplaceWithFolderFiles(files);
}

void UcPlaylist::OnFolderFilesListed(vp::Task<std::vector<StorageFileRef>> t, const std::wstring& expandedPath) {
  std::vector<StorageFileRef> files;
  try {
    files = t.Get();
  } catch (const std::exception& e) {
    vp::TraceF("playlist: folder expansion failed: %s", e.what());
    return;  // the one-item list stays
  }
  if (!folderExpansionFile_ || folderExpansionFile_->PathW() != expandedPath) return;  // a newer expansion asked
  ReplaceWithFolderFiles(files);
}

void UcPlaylist::ReplaceWithFolderFiles(const std::vector<StorageFileRef>& files) {
  // Only while the list still holds the one file whose folder was asked for:
  // a result that comes after the user changed or emptied the list is dropped.
  const ItemRef* only = GetItemCount() == 1 ? ItemAt(0) : nullptr;
  if (!only || !(*only)->file || !folderExpansionFile_ || (*only)->file->Path() != folderExpansionFile_->PathW())
    return;
  // A copy is needed because only points into the vector that Clear empties below.
  const ItemRef first = *only;
  const bool firstWasCurrent = first->isCurrent;
  const std::wstring kept = folderExpansionFile_->PathW();
  Clear();
  int newIndex = -1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const StorageFileRef& f = files[i];
    if (!f) continue;
    const std::wstring path = f->PathW();
    const bool isKept = path == kept;
    if (isKept)
      newIndex = static_cast<int>(content_.Items()->Size());
    else
      neighbourQuery.reset();
    storageFiles_.emplace(path, f);
    auto lib = vp::MakeRef<LibraryFile>(path);
    // The item is made here instead of through AddFile so that its flag is set before the list
    // sees it. That leaves lastAddedItem and pendingFiles to be filled by hand; the latter is what
    // the subtitle search works through.
    auto item = vp::MakeRef<LVData::PLItem>(lib);
    item->isCurrent = isKept && firstWasCurrent;
    content_.Items()->Append(item);
    content_.lastAddedItem = item;
    content_.pendingFiles.push_back(lib);
  }
  folderExpansionFile_.reset();
  // The kept file's place is the current index before FinishAdding, so no
  // other item is taken for the one that was playing (its state is not
  // stored under another file).
  currentIndex_ = newIndex;
  FinishAdding(true);
  CollectFolderSubtitles();
  // Marks the kept file even if it was not current before. If the folder's list did not contain
  // it, the index is -1 and SetCurrentIndex falls back to the first item.
  SetCurrentIndex(newIndex);
}

}  // namespace Quenda
