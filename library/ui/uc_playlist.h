// UcPlaylist: the playlist of one page as a side panel. It holds the list,
// marks the current item, steps under shuffle and repeat, adds files from
// pickers and drops, sorts and reorders, saves and loads playlist files,
// restores the auto-saved list and shows each item as a UcPlaylistItem row.
// It never plays media: it moves its current index and calls PlayRequested;
// the page then opens GetCurrentFile. Everything runs on the page's UI thread
// (its Dispatcher) unless noted.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/autosave.h"
#include "library/playlist_content.h"
#include "library/ui/file_query.h"
#include "library/ui/playlist_page.h"
#include "library/ui/uc_playlist_item.h"
#include "library/ui/uc_prev_next_file.h"
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/listview.h"

namespace Quenda {

using StorageFileRef = vp::Ref<vp::StorageFile>;

// Sort modes of the sort menu.
enum PlaylistSortMode { kSortTitleUp = 0, kSortTitleDown = 1, kSortDateUp = 2, kSortDateDown = 3 };

class UcPlaylist : public vp::ui::UserControl {
 public:
  // owner: the page (kept for the control's life). clock: the tick source of
  // the animation rules (null: the process clock).
  explicit UcPlaylist(IPlaylistPage* owner, vp::IClock* clock = nullptr);
  ~UcPlaylist() override;

  // ---- callables the page sets right after construction ----
  std::function<void()> PlayRequested;
  std::function<void(int count)> ItemCountChanged;
  std::function<bool(std::int64_t& position, std::int64_t& length)> QueryPlaybackPosition;

  // ---- model ----
  int PlayNext(bool endedByItself);
  int PlayPrevious();
  int SelectIndex(int index);
  StorageFileRef GetCurrentFile();
  std::uint32_t GetItemCount() const;
  void SetCurrentIndex(int index);
  void RecomputeCurrentIndex();
  void Clear();
  void SelectFile(const std::wstring& path);
  int IndexOfFile(const StorageFileRef& file) const;
  void PlaySelected();
  void RemoveSelected();
  void BuildRandomQueue();
  void SetRepeatMode(std::uint32_t mode);
  // Seeds the shuffle generator (tests and tools; the default is the random device).
  void SeedShuffle(std::uint32_t seed) { rng_.seed(seed); }

  // ---- adding ----
  void AddFile(const StorageFileRef& file);
  void FinishAdding(bool showHints);
  vp::Task<std::uint64_t> PickFilesToAdd(bool clearFirst);
  vp::Task<std::uint32_t> PickFolderToAdd(bool clearFirst);
  vp::Task<void> CollectFolderSubtitles();
  std::vector<StorageFileRef> FindSubtitlesFor(const StorageFileRef& mediaFile) const;
  bool TryAddSubtitleFile(const StorageFileRef& file);
  // Files dropped on the panel: regular files only, one per name, in name order.
  void DropFiles(const std::vector<std::filesystem::path>& paths);

  // ---- playlist files ----
  bool TryOpenPlaylistFile(const StorageFileRef& file);
  // tag 0: save, 1: load (the save/load menu).
  void OnSaveLoadClicked(int tag);
  void SavePlaylistFile();
  // Loads entries already read (one path per entry).
  void ParsePlaylistText(const std::wstring& text);

  // ---- saved state ----
  void StoreItemPlaybackState(int index);
  void ApplyResumePosition();
  void AddCurrentToRecentList();
  // Writes the list over the saved one, unless that would put nothing of this
  // run in its place: while the saved list is still being read back, or when the
  // list is empty and no saved list came back in this run.
  void AutoSaveList();
  bool KeepsSavedList() const;
  void ClearSavedLists();
  void RestoreAutoSavedList();
  void RefreshProgress();
  void SetCurrentSubtitleDelay(std::int64_t delay);
  std::int64_t GetCurrentSubtitleDelay() const;

  // ---- temp list ----
  // The five buttons of the temp-list column.
  enum class TempButton { Add = 0, RemoveSelected, Empty, CopyToPlaylist, Close };
  // Appends the file unless an entry of the same path is there (null: nothing).
  void AddToTempList(const StorageFileRef& file);
  void BindTempList();
  // The shared click handler of the five buttons; the sender tells them apart.
  void OnTempListButtonClicked(vp::ui::UIElement* sender);
  void CopyTempListToPlaylist();
  void ClearTempList();
  // Files dropped on the temp-list column: regular files, in the order given, no duplicate test.
  void OnTempListDrop(const std::vector<std::filesystem::path>& paths);
  // The double tap of both list views.
  void OnItemDoubleTapped(vp::ui::UIElement* sender);
  const LVData::PlaylistItemData& TempList() const { return tempList_; }
  vp::ui::AppBarButton* TempListButton(TempButton which) const;

  // ---- previous and next file, single-item folder expansion ----
  // Shows the previous/next control for a list of one file while the panel is
  // visible, else collapses its host (never on a game console).
  void UpdatePrevNextHost();
  // The previous/next control's add-folder answer: with a folder, the folder's
  // files of the item's type replace the list; without one, the given files.
  void ExpandSingleItemToFolder(const vp::Ref<vp::StorageFolder>& folder, const std::vector<StorageFileRef>& files);
  // Rebuilds the list from a folder's files, the expanded file kept current.
  // Dropped unless the list still holds just that one file.
  void ReplaceWithFolderFiles(const std::vector<StorageFileRef>& files);
  UcPrevNextFile* PrevNextControl() const { return prevNextControl_.get(); }
  bool PrevNextShown() const { return prevNextShown_; }
  // The neighbouring files that came with a file activation (null otherwise);
  // the page sets it before FinishAdding. Adding a file clears it.
  FileQueryRef neighbourQuery;
  // The page's open of activated files: the previous/next control hands it a
  // neighbour (one file) with neighbourQuery.
  std::function<void(const std::vector<StorageFileRef>& files, const FileQueryRef& query)> OpenActivatedFiles;

  // ---- panel ----
  void ShowPanel(bool show, bool animate, bool tempList);
  void CycleDialogSize(bool next);
  bool IsPartlyShown() const;
  void ClearSelection();
  void ScrollToCurrent();
  void UpdateCounterText();
  // Sort menu entry: "0".."3" or "help".
  void OnSortClicked(const std::wstring& tag);
  static bool CompareItems(int mode, const LVData::PLItem& a, const LVData::PLItem& b);
  // The notices shown once per run (too many items, tap hint, save notice) may come again (tests, tools).
  static void ResetOncePerRunNotices();

  // Button handlers (public so tools and tests press them as a click does).
  void OnAddFilesClicked();
  void OnAddFolderClicked();
  void OnEmptyClicked();
  void OnHelpClicked();
  void OnMediaLibClicked();
  void OnClosePanelClicked();
  void OnShowPanelClicked();
  void OnRowPlayTapped(UcPlaylistItem* row);
  void SetShuffle(bool on);  // the shuffle toggle
  void OnRepeatToggle(int which, bool checked);  // which: 1 all, 2 one

  // ---- state read by the page, tools and tests ----
  int CurrentIndex() const { return currentIndex_; }
  std::uint32_t RepeatMode() const { return repeatMode_; }
  bool Shuffle() const { return shuffle_; }
  const std::vector<int>& RandomQueue() const { return randomQueue_; }
  int QueuePosition() const { return queuePosition_; }
  std::uint32_t DialogSizeMode() const { return dialogSizeMode_; }
  bool keepPanelOpen = true;
  std::uint64_t reopenNotBefore = 0;
  const PlaylistContent& Content() const { return content_; }
  PlaylistContent& Content() { return content_; }
  bool IsRestoring() const { return isRestoring_.load(); }
  std::uint32_t RestoredCount() const { return restoredCount_->load(); }

  // Named parts of the panel.
  vp::ui::Grid* RootGrid() const { return rootGrid_.get(); }
  vp::ui::ListView* PlaylistView() const { return listView_.get(); }
  vp::ui::ListView* TempListView() const { return tempView_.get(); }
  vp::ui::TextBlock* Counter() const { return counter_.get(); }
  vp::ui::Grid* DropArea() const { return dropArea_.get(); }
  vp::ui::AppBarButton* SizeButton() const { return btnSize_.get(); }
  vp::ui::AppBarButton* LibraryButton() const { return btnLib_.get(); }
  vp::ui::AppBarButton* AddFolderButton() const { return btnAddFolder_.get(); }
  vp::ui::ToggleButton* RepeatAllToggle() const { return tgRepeatAll_.get(); }
  vp::ui::ToggleButton* RepeatOneToggle() const { return tgRepeatOne_.get(); }
  vp::ui::ToggleButton* ShuffleToggle() const { return tgShuffle_.get(); }
  vp::ui::ProgressRing* Ring() const { return ring_.get(); }
  vp::ui::Grid* PrevNextHost() const { return prevNextHost_.get(); }
  vp::ui::Storyboard* AnimatedShowStoryboard() const { return animatedShow_.get(); }
  vp::ui::FrameworkElement* TempListGrid() const { return tempGrid_; }
  // The default glyph of the size button.
  static constexpr char32_t kSizeGlyphDefault = 0xE1D9;

  // The entrance animation each row got: its index and begin delay (ms).
  struct RowEntrance {
    std::size_t index;
    double delayMs;
  };
  const std::vector<RowEntrance>& Entrances() const { return entrances_; }

 private:
  class ItemsSource;
  using ItemRef = vp::Ref<LVData::PLItem>;

  void BuildPanel();
  void InitPanelOnce();
  void ApplyTempListColumn(bool tempList);
  // The panel's width in modes 0 and 1: twice as wide while the temp list shows.
  double PanelWidth() const;
  const ItemRef* ItemAt(int index) const;
  std::uint64_t NowMs() const;
  void PlayQueueEntry();
  void OnContainerContentChanging(vp::ui::ListViewBase* sender, vp::ui::ContainerContentChangingEventArgs& args);
  void OnFolderFilesListed(vp::Task<std::vector<StorageFileRef>> t, const std::wstring& expandedPath);
  void AddDroppedItemToTempList(const std::filesystem::path& path);
  void OnSelectionChanged(const vp::ui::SelectionChangedEventArgs& args);
  void OnDragEnter(vp::ui::UIElement* area, vp::ui::DragEventArgs& e);
  void OnDragLeave(vp::ui::UIElement* area);
  // The storage file of a listed file: the object the page gave for its path,
  // else one made once and kept.
  StorageFileRef ToStorage(const LibraryFileRef& f) const;
  void OnPlaylistFilesOpened(const std::vector<LibraryFileRef>& files);
  void OnAutoSavedListRestored(const std::vector<RestoredEntry>& entries);
  bool AddPickedFiles(const std::vector<StorageFileRef>& files, bool clearFirst);

  IPlaylistPage* owner_;
  mutable std::unordered_map<std::wstring, StorageFileRef> storageFiles_;
  vp::IClock* clock_;
  vp::Dispatcher* ui_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  PlaylistContent content_;
  LVData::PlaylistItemData tempList_;
  int currentIndex_ = -1;
  std::uint32_t repeatMode_ = 0;
  bool shuffle_ = false;
  std::vector<int> randomQueue_;
  int queuePosition_ = 0;
  std::mt19937 rng_;

  std::atomic<bool> isRestoring_{false};
  // Counted on the pool: shared, so that a restore outliving the control counts into its own.
  std::shared_ptr<std::atomic<std::uint32_t>> restoredCount_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> restoreCancel_ = std::make_shared<std::atomic<bool>>(false);
  bool startFromRestore_ = false;
  int openedEntryCount_ = 0;
  bool prevNextShown_ = true;
  vp::Ref<UcPrevNextFile> prevNextControl_;
  StorageFileRef folderExpansionFile_;

  std::uint32_t dialogSizeMode_ = 0;
  bool sideBySideUsed_ = false;
  bool tempShown_ = false;
  bool panelInitialized_ = false;
  bool compositionAvailable_ = true;
  bool backdropMade_ = false;
  int lastAnimatedRow_ = -1;
  std::uint64_t lastEntranceTick_ = 0;
  std::uint64_t lastShuffleLabelTick_ = 0;
  std::vector<RowEntrance> entrances_;
  std::vector<vp::Ref<vp::ui::Storyboard>> entranceBoards_;

  vp::Ref<vp::ui::Grid> rootGrid_, column0_, dropArea_, prevNextHost_;
  vp::Ref<vp::ui::ListView> listView_, tempView_;
  vp::Ref<ItemsSource> source_, tempSource_;
  vp::Ref<vp::ui::TextBlock> counter_;
  vp::Ref<vp::ui::AppBarButton> btnAdd_, btnAddFolder_, btnSize_, btnEmpty_, btnHelp_, btnLib_, btnRemove_,
      btnSaveLoad_, btnSort_, btnTemp_, btnClose_;
  vp::Ref<vp::ui::ToggleButton> tgRepeatAll_, tgRepeatOne_, tgShuffle_;
  vp::Ref<vp::ui::ProgressRing> ring_;
  vp::Ref<vp::ui::Storyboard> animatedShow_, plainShow_;
  vp::Ref<vp::ui::DeferredElement> tempDeferred_;
  vp::ui::FrameworkElement* tempGrid_ = nullptr;
  vp::Ref<vp::ui::AppBarButton> tempButtons_[5];
  // Our handlers on the list views, removed before the views are let go.
  vp::EventToken selectionToken_, contentToken_, tempContentToken_;
  vp::ui::MenuFlyout sortMenu_, saveLoadMenu_;
  bool updatingToggles_ = false;
};

}  // namespace Quenda
