// UcHistoryList: the play history of the main page. It lists the most
// recently played files of the recent list (at most ten) with each one's
// saved progress, opens an entry from the start (double tap) or at its saved
// position (its jump button), empties the whole recent list, and offers a
// button that shows the playlist with its item count. Loads run on the pool
// and fill the list in one UI-thread step; a newer load makes an older one's
// result count for nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/lvdata.h"
#include "library/ui/playlist_page.h"
#include "library/ui/uc_playlist_item.h"
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/storage/access_lists.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/listview.h"
#include "platform/ui/panels.h"

namespace Quenda {

// True while the page's view extends into the title bar (the page keeps it).
inline std::atomic<bool> TitleBarExtended{false};

// At most this many entries of the recent list are shown.
inline constexpr std::size_t kHistoryEntries = 10;

class UcHistoryList : public vp::ui::UserControl {
 public:
  using StorageFileRef = vp::Ref<vp::StorageFile>;

  // owner: the page (kept for the panel's life). clock: the fade's time source (null: the process clock).
  explicit UcHistoryList(IPlaylistPage* owner, vp::IClock* clock = nullptr);
  ~UcHistoryList() override;

  // Bound by the page (its OpenHistoryEntry): the file, the start position
  // (0: from the start) and the entry's subtitle delay, 100 ns.
  std::function<void(const StorageFileRef& file, std::int64_t position, std::int64_t subtitleDelay)> OpenRequested;

  // true: reload from the recent list and show; false: hide (a load goes on).
  void Show(bool show);
  // The playlist's item count once it is loaded ("PlaylistLoaded").
  void SelectTab(int count);
  // The progress text of every realised row again ("pplOnUpdated").
  void RefreshProgress();
  void Reload();

  // How an entry of the recent list is opened (tests put slow or failing
  // openings here). The default opens the stored path when it is a regular
  // file now, on the pool; null (or a failed task) when it is not.
  using EntryOpener = std::function<vp::Task<StorageFileRef>(const vp::AccessListEntry& entry)>;
  void SetEntryOpener(EntryOpener opener) { opener_ = std::move(opener); }
  // The recent list read by the loads (tests point it at a list of their own;
  // null: the application's most-recently-used list).
  void SetRecentList(std::function<vp::StorageItemAccessList()> list) { list_ = std::move(list); }

  // Handlers (public so tools and tests act as the user does).
  void OnEntryDoubleTapped();
  void OnRowJump(UcPlaylistItem* row);
  void OnClearClicked();
  void OnCloseClicked();
  void OnPlaylistButtonClicked();

  // Named parts and state.
  const LVData::PlaylistItemData& Entries() const { return entries_; }
  vp::ui::ListView* HistoryView() const { return list_view_.get(); }
  vp::ui::ProgressRing* HistoryRing() const { return historyRing_.get(); }
  vp::ui::Button* ClearButton() const { return btnClear_.get(); }
  vp::ui::Button* CloseButton() const { return btnClose_.get(); }
  vp::ui::TextBlock* PlaylistCaption() const { return playlistCaption_.get(); }
  vp::ui::ProgressRing* PlaylistRing() const { return playlistRing_.get(); }
  vp::ui::Button* PlaylistButton() const { return btnPlaylist_.get(); }
  vp::ui::TextBlock* PlaylistButtonText() const { return playlistButtonText_.get(); }
  vp::ui::TextBlock* Header() const { return header_.get(); }
  vp::ui::FrameworkElement* TitleBarArea() const { return titleBar_.get(); }
  bool Loading() const { return loading_; }
  std::uint32_t LoadedCount() const { return loadedCount_ ? loadedCount_->load() : 0; }
  // The row at index i, null when it is not realised.
  UcPlaylistItem* GetRowAt(int i) const;
  // The fade each realised row got: index and begin delay (ms).
  struct RowFade {
    std::size_t index;
    double delayMs;
  };
  const std::vector<RowFade>& Fades() const { return fades_; }

 private:
  struct Opened {
    StorageFileRef file;
    std::wstring metadata;
  };
  class ItemsSource;
  struct LoadContext {
    UcHistoryList* self;
    std::weak_ptr<int> alive;
    vp::DispatcherRef ui;  // the pool's part may outlive the view
    IPlaylistPage* owner;
    vp::CancellationToken token;
    std::function<vp::StorageItemAccessList()> list;
    EntryOpener opener;
  };
  static void LoadEntries(const LoadContext& ctx);
  void ParseEntryMetadata(const std::vector<Opened>& pairs);
  void AddEntry(const StorageFileRef& file);
  void EndLoad();
  void OnContainerContentChanging(vp::ui::ContainerContentChangingEventArgs& args);
  void OnSelectionChanged();

  IPlaylistPage* owner_;
  vp::IClock* clock_;
  vp::Dispatcher* ui_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  LVData::PlaylistItemData entries_;
  vp::Ref<LVData::PLItem> lastAddedItem_;
  std::unordered_map<std::wstring, StorageFileRef> files_;
  vp::CancellationTokenSource loadCancel_;
  std::shared_ptr<std::atomic<std::uint32_t>> loadedCount_;
  bool loading_ = false;
  EntryOpener opener_;
  std::function<vp::StorageItemAccessList()> list_;
  std::vector<RowFade> fades_;
  std::vector<vp::Ref<vp::ui::Storyboard>> fadeBoards_;

  vp::Ref<vp::ui::Grid> root_;
  vp::Ref<vp::ui::Border> titleBar_;
  vp::Ref<vp::ui::ListView> list_view_;
  vp::Ref<ItemsSource> source_;
  vp::Ref<vp::ui::TextBlock> header_, playlistCaption_, playlistButtonText_;
  vp::Ref<vp::ui::ProgressRing> historyRing_, playlistRing_;
  vp::Ref<vp::ui::Button> btnClear_, btnClose_, btnPlaylist_;
  vp::EventToken selectionToken_, contentToken_;
};

}  // namespace Quenda
