/*
 * Fills a side panel with the most recently used files and asks its host to open the one the user
 * picks. Show calls Reload, which starts LoadEntries on the pool; once the files are opened,
 * ParseEntryMetadata adds the entries on the UI thread and ends the load. The list view has its
 * rows bound in OnContainerContentChanging, where item and row get links to each other that must
 * be undone on recycling. The cancellation token and the alive marker let a newer load, or the end
 * of the panel, drop the steps of an older one.
 */
#include "library/ui/uc_history_list.h"

#include <sys/stat.h>

#include "library/list_metadata.h"
#include "platform/core/hresult.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
#include "appshared/localized.h"
#include "appshared/window_data.h"

namespace Quenda {
namespace {
using namespace vp::ui;
using vp::Ref;

constexpr int kProgressSource = 2;
constexpr double kFadeMs = 600;     // 6,000,000 x 100 ns
constexpr double kFadeStepMs = 70;  // 700,000 x 100 ns per row
// Lies past the 1.0001 above which the page ends a load; the share of opened files reaches 1.0 at
// most, so it cannot end one.
constexpr float kLoadDone = 1.0002f;

}  // namespace

class UcHistoryList::ItemsSource final : public vp::ui::IObservableVector {
 public:
  using Vector = LVData::ObservableVector<Ref<LVData::PLItem>>;
  explicit ItemsSource(Ref<Vector> v) : v_(std::move(v)) {
    token_ = v_->VectorChanged.Add([this](Vector::Change c, std::size_t i) {
      CollectionChange m = c == Vector::Change::ItemInserted  ? CollectionChange::ItemInserted
                           : c == Vector::Change::ItemRemoved ? CollectionChange::ItemRemoved
                           : c == Vector::Change::ItemChanged ? CollectionChange::ItemChanged
                                                              : CollectionChange::Reset;
      VectorChanged(m, i);
    });
  }
  ~ItemsSource() override { v_->VectorChanged.Remove(token_); }
  std::size_t Size() const override { return v_->Size(); }
  bool MoveItem(std::size_t, std::size_t) override { return false; }

 private:
  Ref<Vector> v_;
  vp::EventToken token_;
};

// Must run on the UI thread, as the dispatcher of the constructing thread gets the posted load
// steps. The panel starts hidden and without entries; the first Show loads them. Grid rows from
// the top: title bar, header, playlist line, list (which takes the remaining height), footer.
UcHistoryList::UcHistoryList(IPlaylistPage* owner, vp::IClock* clock)
    : owner_(owner), clock_(clock), ui_(vp::Dispatcher::ForCurrentThread()) {
  root_ = vp::MakeRef<Grid>();
  root_->SetBackground(Color::FromArgb(236, 18, 18, 22));
  root_->SetWidth(460);
  root_->SetHorizontalAlignment(HorizontalAlignment::Right);
  root_->RowDefinitions() = {{GridLength::Auto()}, {GridLength::Auto()}, {GridLength::Auto()},
                             {GridLength::Star()}, {GridLength::Auto()}};

  titleBar_ = vp::MakeRef<Border>();
  titleBar_->SetHeight(32);
  titleBar_->SetVisibility(Visibility::Collapsed);
  Grid::SetRow(titleBar_.get(), 0);

  auto head = vp::MakeRef<Grid>();
  head->SetMargin(Thickness(12, 6, 6, 0));
  header_ = vp::MakeRef<TextBlock>(GetLocalizedString(L"cb_History"));
  header_->Style.FontSize = 20;
  header_->Style.FontWeight = 600;
  header_->SetVerticalAlignment(VerticalAlignment::Center);
  btnClose_ = vp::MakeRef<Button>();
  btnClose_->SetContent(vp::MakeRef<FontIcon>(0xE112, 16));
  btnClose_->SetHorizontalAlignment(HorizontalAlignment::Right);
  btnClose_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnCloseClicked(); });
  head->Children().Append(header_);
  head->Children().Append(btnClose_);
  Grid::SetRow(head.get(), 1);

  // The playlist: a caption with a turning ring until it is loaded, then a button with its count.
  auto pl = vp::MakeRef<StackPanel>();
  pl->SetOrientation(Orientation::Horizontal);
  pl->SetMargin(Thickness(12, 4));
  pl->SetSpacing(8);
  playlistCaption_ = vp::MakeRef<TextBlock>(GetLocalizedString(L"cb_Playlist"));
  playlistCaption_->Style.FontSize = 14;
  playlistCaption_->Foreground = Color::Rgb(0xB0B0B0);
  playlistCaption_->SetVerticalAlignment(VerticalAlignment::Center);
  playlistRing_ = vp::MakeRef<ProgressRing>();
  playlistRing_->SetWidth(20);
  playlistRing_->SetHeight(20);
  playlistRing_->SetIsActive(true);
  btnPlaylist_ = vp::MakeRef<Button>();
  playlistButtonText_ = vp::MakeRef<TextBlock>();
  btnPlaylist_->SetContent(playlistButtonText_);
  btnPlaylist_->SetVisibility(Visibility::Collapsed);
  btnPlaylist_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnPlaylistButtonClicked(); });
  pl->Children().Append(playlistCaption_);
  pl->Children().Append(playlistRing_);
  pl->Children().Append(btnPlaylist_);
  Grid::SetRow(pl.get(), 2);

  list_view_ = vp::MakeRef<ListView>();
  list_view_->ItemHeight = kPlaylistRowHeight;
  list_view_->CacheLength = 0;
  list_view_->ItemTemplate = [] { return vp::MakeRef<UcPlaylistItem>(); };
  source_ = vp::MakeRef<ItemsSource>(entries_.Items());
  list_view_->SetItemsSource(source_);
  contentToken_ = list_view_->ContainerContentChanging.Add(
      [this](UIElement*, ContainerContentChangingEventArgs& a) { OnContainerContentChanging(a); });
  selectionToken_ = list_view_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs&) { OnSelectionChanged(); });
  list_view_->DoubleTapped.Add([this](UIElement*, TappedRoutedEventArgs& e) {
    OnEntryDoubleTapped();
    e.Handled = true;
  });
  Grid::SetRow(list_view_.get(), 3);

  auto foot = vp::MakeRef<Grid>();
  foot->SetMargin(Thickness(12, 4, 12, 8));
  historyRing_ = vp::MakeRef<ProgressRing>();
  historyRing_->SetWidth(28);
  historyRing_->SetHeight(28);
  historyRing_->SetHorizontalAlignment(HorizontalAlignment::Left);
  btnClear_ = vp::MakeRef<Button>();
  btnClear_->SetContent(vp::MakeRef<TextBlock>(GetLocalizedString(L"a_Empty")));
  btnClear_->SetHorizontalAlignment(HorizontalAlignment::Right);
  btnClear_->SetVisibility(Visibility::Collapsed);
  btnClear_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnClearClicked(); });
  foot->Children().Append(historyRing_);
  foot->Children().Append(btnClear_);
  Grid::SetRow(foot.get(), 4);

  for (Ref<UIElement> e : {Ref<UIElement>(titleBar_), Ref<UIElement>(head), Ref<UIElement>(pl),
                           Ref<UIElement>(list_view_), Ref<UIElement>(foot)})
    root_->Children().Append(e);
  SetContent(root_);
  SetVisibility(Visibility::Collapsed);
}

// Cancel comes first so that steps still queued do nothing. The selection and content handlers go
// before the items source is reset, as that could otherwise call back into a panel being
// destroyed.
UcHistoryList::~UcHistoryList() {
  loadCancel_.Cancel();
  list_view_->SelectionChanged.Remove(selectionToken_);
  list_view_->ContainerContentChanging.Remove(contentToken_);
  for (auto& b : fadeBoards_) b->Stop();
  // Items and their rows hold each other; the links go with the panel.
  for (const auto& item : entries_.Items()->View()) {
    if (item->row) item->row->Recycle();
    item->row.reset();
  }
  list_view_->SetItemsSource(nullptr);
}

void UcHistoryList::Show(bool show) {
  if (!show) {
    SetVisibility(Visibility::Collapsed);
    return;
  }
  historyRing_->SetIsActive(true);
  Reload();
  titleBar_->SetVisibility(TitleBarExtended.load() ? Visibility::Visible : Visibility::Collapsed);
  SetVisibility(Visibility::Visible);
}

void UcHistoryList::Reload() {
  // Cancelling the old source drops the steps of an earlier load; the fresh one is needed because
  // a cancelled source would stop the new load too.
  loadCancel_.Cancel();
  loadCancel_ = vp::CancellationTokenSource();
  list_view_->DeselectAll();
  entries_.Items()->Clear();
  files_.clear();
  historyRing_->SetVisibility(Visibility::Visible);
  historyRing_->SetIsActive(true);
  loading_ = true;
  // What the pool task needs is copied here on the UI thread, so it does not read members while
  // they change.
  LoadContext ctx{this, alive_, vp::WeakDispatcher(ui_), owner_, loadCancel_.Token(), list_, opener_};
  vp::RunTask([ctx] { LoadEntries(ctx); });
}

// On the pool: it touches the panel only in steps posted to the UI thread,
// which run while the panel is alive and the load is the newest.
void UcHistoryList::LoadEntries(const LoadContext& ctx) {
  UcHistoryList* self = ctx.self;
  std::weak_ptr<int> alive = ctx.alive;
  const vp::DispatcherRef ui = ctx.ui;
  IPlaylistPage* owner = ctx.owner;
  vp::CancellationToken token = ctx.token;
  // Both checks run on the UI thread when the step runs, not when it is posted, so a panel
  // destroyed or reloaded in between is not touched.
  auto post = [ui, alive, token](std::function<void()> f) {
    ui.RunAsync([alive, token, f = std::move(f)] {
      if (alive.lock() && !token.IsCanceled()) f();
    });
  };
  try {
    const vp::StorageItemAccessList list = ctx.list ? ctx.list() : vp::MostRecentlyUsedList();
    const std::vector<vp::AccessListEntry> entries = list.Entries();
    const std::size_t n = std::min(entries.size(), kHistoryEntries);
    auto count = std::make_shared<std::atomic<std::uint32_t>>(0);
    post([self, count] { self->loadedCount_ = count; });
    if (n > 0) post([owner] {
      if (owner) owner->PostLoadProgress(kProgressSource, 0.0f);
    });
    EntryOpener opener = ctx.opener;
    if (!opener) {
      opener = [](const vp::AccessListEntry& e) {
        return vp::RunTask([path = e.Path]() -> StorageFileRef {
          // Only a regular file is opened (never a pipe or a device).
          const std::filesystem::path p = ToFsPath(path);
          struct stat st {};
          if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw vp::PlatformError(HR_FILE_NOT_FOUND);
          return vp::MakeRef<vp::StorageFile>(p);
        });
      };
    }
    std::vector<vp::Task<Opened>> openings;
    for (std::size_t i = 0; i < n; ++i) {
      // Openings start from the far end of the list and ParseEntryMetadata walks the results
      // backwards, so rows end up in list order: with n = 3 the openings are entries 2, 1, 0 and
      // the rows 0, 1, 2.
      const vp::AccessListEntry& entry = entries[n - 1 - i];
      openings.push_back(opener(entry).Then([count, n, post, owner, metadata = entry.Metadata](
                                                vp::Task<StorageFileRef> t) -> Opened {
        StorageFileRef file;
        // A file that fails to open becomes a null file, so one missing file does not fail the
        // batch. It is not counted either: 4 of 5 opened leaves the progress at 0.8, and kLoadDone
        // finishes it.
        try {
          file = t.Get();
        } catch (...) {
        }
        if (file) {
          const std::uint32_t loaded = ++*count;
          post([owner, loaded, n] {
            if (owner) owner->PostLoadProgress(kProgressSource, static_cast<float>(loaded) / static_cast<float>(n));
          });
        }
        return Opened{file, metadata};
      }));
    }
    vp::WhenAll(std::move(openings)).Then(ui, [self, alive, token](vp::Task<std::vector<Opened>> t) {
      if (!alive.lock() || token.IsCanceled()) return;  // a newer load took over
      std::vector<Opened> pairs;
      // If this throws, pairs stays empty and the load still ends, so the ring does not turn on
      // forever.
      try {
        pairs = t.Get();
      } catch (...) {
      }
      self->ParseEntryMetadata(pairs);
    });
  } catch (const std::exception& e) {
    // A recent list that cannot be read ends the load as an empty one does.
    vp::TraceF("history: cannot read the recent list: %s", e.what());
    post([self, owner] {
      if (owner) owner->PostLoadProgress(kProgressSource, kLoadDone);
      self->EndLoad();
    });
  }
}

void UcHistoryList::ParseEntryMetadata(const std::vector<Opened>& pairs) {
  if (owner_) owner_->PostLoadProgress(kProgressSource, kLoadDone);
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    if (!it->file) continue;  // no longer there: no row, and its metadata goes to nobody
    AddEntry(it->file);
    // Metadata that cannot be applied leaves no saved position, so a jump from that row starts at
    // 0.
    if (!ApplyListEntryMetadata(*lastAddedItem_, it->metadata)) {
      lastAddedItem_->hasSavedPosition = false;
      lastAddedItem_->savedPosition = 0;
      lastAddedItem_->savedLength = 0;
    }
    // Append may already have bound a row to the item, before its position was known.
    if (lastAddedItem_->row) lastAddedItem_->row->UpdateProgress();
  }
  EndLoad();
}

void UcHistoryList::EndLoad() {
  loading_ = false;
  historyRing_->SetVisibility(Visibility::Collapsed);
  historyRing_->SetIsActive(false);
  btnClear_->SetVisibility(Visibility::Visible);
}

// A path that comes twice gets two rows but one map entry, the first, since emplace does not
// overwrite. files_ keeps the opened file so that a pick hands on the same object.
void UcHistoryList::AddEntry(const StorageFileRef& file) {
  const std::wstring path = file->PathW();
  files_.emplace(path, file);
  lastAddedItem_ = vp::MakeRef<LVData::PLItem>(vp::MakeRef<LibraryFile>(path));
  entries_.Items()->Append(lastAddedItem_);
}

// Null for -1 (nothing selected), for an index past the end and for an item that has no container
// at the moment, so callers must check.
UcPlaylistItem* UcHistoryList::GetRowAt(int i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= list_view_->ItemCount()) return nullptr;
  ListViewItem* c = list_view_->ContainerFromIndex(static_cast<std::size_t>(i));
  return c ? dynamic_cast<UcPlaylistItem*>(c->Content()) : nullptr;
}

// Binds a row in steps: phase 0 links item and row and starts the fade, phase 1 sets the playing
// style, and the thumbnail and progress come last. The first two phases each register the callback
// for the next, so an index without an item goes no further than phase 0.
void UcHistoryList::OnContainerContentChanging(ContainerContentChangingEventArgs& args) {
  auto* container = args.ItemContainer;
  auto* row = container ? dynamic_cast<UcPlaylistItem*>(container->Content()) : nullptr;
  if (!row) return;
  const auto& items = entries_.Items()->View();
  const std::size_t i = args.ItemIndex;
  const Ref<LVData::PLItem> item = i < items.size() ? items[i] : nullptr;
  // A recycled row must be unlinked from its item, or RefreshProgress would go on updating it.
  if (args.InRecycleQueue) {
    row->Recycle();
    if (auto bound = item ? item : row->Item()) bound->row.reset();
    args.Handled = true;
    return;
  }
  auto next = [this](ContainerContentChangingEventArgs& a) { OnContainerContentChanging(a); };
  switch (args.Phase) {
    case 0: {
      if (!item) break;
      if (auto old = row->Item(); old && old != item) old->row.reset();
      row->SetItem(item);
      item->row = std::static_pointer_cast<UcPlaylistItem>(row->shared_from_this());
      row->JumpRequested = [this](UcPlaylistItem* r) { OnRowJump(r); };
      // Rows fade in one after another.
      const double delay = static_cast<double>(i) * kFadeStepMs;
      fades_.push_back({i, delay});
      // Hidden at once, as the fade begins only after its delay: row 5 starts at 350 ms and is
      // fully visible at 950 ms.
      container->SetOpacity(0);
      auto board = vp::MakeRef<Storyboard>();
      auto fade = vp::MakeRef<DoubleAnimation>();
      fade->Target = TargetProperty(container->shared_from_this(), "Opacity");
      fade->From = 0;
      fade->To = 1;
      fade->Duration = kFadeMs;
      fade->BeginTime = delay;
      board->Children = {fade};
      if (clock_) board->SetClock(clock_);
      board->Begin();
      fadeBoards_.push_back(board);
      // Bounds the boards kept for the destructor to stop: the 33rd pushes out the oldest.
      if (fadeBoards_.size() > 32) fadeBoards_.erase(fadeBoards_.begin());
      args.RegisterUpdateCallback(next);
      break;
    }
    case 1:
      row->UpdatePlayingStyle(true);
      args.RegisterUpdateCallback(next);
      break;
    default:
      row->LoadThumbnail();
      row->UpdateProgress();
      break;
  }
  args.Handled = true;
}

// Goes over all rows, not just the new one, so that the highlight leaves the former selection.
// Items without a container are skipped.
void UcHistoryList::OnSelectionChanged() {
  const int s = list_view_->SelectedIndex();
  const int n = static_cast<int>(entries_.Items()->Size());
  for (int i = 0; i < n; ++i)
    if (UcPlaylistItem* row = GetRowAt(i)) row->SetJumpHighlight(i == s);
}

// Opens from the start: position 0 is passed whatever was saved, unlike in OnRowJump. The file
// opened by the load is reused; if the map has none, a new one is made from the path.
void UcHistoryList::OnEntryDoubleTapped() {
  UcPlaylistItem* row = GetRowAt(list_view_->SelectedIndex());
  if (!row || !row->Item() || !row->Item()->file) return;
  const auto& item = row->Item();
  auto it = files_.find(item->file->Path());
  StorageFileRef file = it != files_.end() ? it->second : vp::MakeRef<vp::StorageFile>(ToFsPath(item->file->Path()));
  if (OpenRequested) OpenRequested(file, 0, item->subtitleDelay);
}

// Finds the item by the row's present place, as rows are reused for other items. The resume flag
// is set before OpenRequested so that the open it causes can see it.
void UcHistoryList::OnRowJump(UcPlaylistItem* row) {
  const auto& items = entries_.Items()->View();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (GetRowAt(static_cast<int>(i)) != row) continue;
    const Ref<LVData::PLItem> item = items[i];
    list_view_->SetSelectedIndex(static_cast<int>(i));
    if (owner_) owner_->SetResumeFromList(true);
    if (!item->file) return;
    auto it = files_.find(item->file->Path());
    StorageFileRef file = it != files_.end() ? it->second : vp::MakeRef<vp::StorageFile>(ToFsPath(item->file->Path()));
    if (OpenRequested) OpenRequested(file, item->savedPosition, item->subtitleDelay);
    return;
  }
}

// Turns the waiting caption into a button; nothing here turns it back. The number shows from 2 on:
// 0 or 1 leaves just a blank after the name, 12 adds " (12)".
void UcHistoryList::SelectTab(int count) {
  playlistCaption_->SetVisibility(Visibility::Collapsed);
  playlistRing_->SetVisibility(Visibility::Collapsed);
  playlistRing_->SetIsActive(false);
  btnPlaylist_->SetVisibility(Visibility::Visible);
  std::wstring text = GetLocalizedString(L"cb_Playlist");
  text += count < 2 ? L" " : L" (" + std::to_wstring(count) + L")";
  playlistButtonText_->SetText(text);
}

// Items without a bound row need nothing, as the last binding phase updates the progress when they
// get one.
void UcHistoryList::RefreshProgress() {
  for (const auto& item : entries_.Items()->View())
    if (item->row) item->row->UpdateProgress();
}

void UcHistoryList::OnClearClicked() {
  list_view_->DeselectAll();
  // The rows go first, so the panel is empty even when the stored list cannot be cleared; in that
  // case the next Reload can bring them back.
  entries_.Items()->Clear();
  vp::StorageItemAccessList list = list_ ? list_() : vp::MostRecentlyUsedList();
  const HRESULT hr = list.Clear();
  if (FAILED(hr)) vp::TraceF("history: cannot clear the recent list (0x%08X)", static_cast<unsigned>(hr));
}

void UcHistoryList::OnCloseClicked() { SetVisibility(Visibility::Collapsed); }

// The request goes to the window's message handler; nothing happens when there is no window data
// or no handler.
void UcHistoryList::OnPlaylistButtonClicked() {
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  if (data && data->PageMessage) data->PageMessage(L"ShowPlaylist", 0, 0);
}

}  // namespace Quenda
