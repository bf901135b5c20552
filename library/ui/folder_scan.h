// The browser's listings: the query record FolderQueryParams, the listing
// object LVData::FolderData that turns it into a folder query with a type
// filter and a sort order, and LVData::FileDataVrSource, the grid's source
// that knows its count at once, shows one placeholder (null) per entry and
// fills the entries in pages as the grid reports the ranges it shows.
// Everything runs on the UI thread that built the source; the query counts
// and reads on the thread pool and its results come back to that thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/library_file.h"
#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/storage/folder_query.h"
#include "platform/ui/listview.h"

namespace Quenda {

using StorageItemRef = vp::Ref<LibraryFile>;
using FolderRef = vp::Ref<vp::QueryFolder>;

// Kind mask bits.
inline constexpr std::uint32_t kKindVideo = 1, kKindAudio = 2, kKindImage = 4, kKindAllMedia = 7;
inline constexpr std::uint32_t kKindAnyFile = 0x10000000;

// Who hears how far a listing has loaded (the browser).
class IFolderScanOwner {
 public:
  virtual ~IFolderScanOwner() = default;
  virtual void OnLoadProgress(int loaded, int total) = 0;
};

struct FolderQueryParams {
  std::uint32_t kindMask = 0;
  std::uint32_t thumbnailSize = 0;
  std::uint32_t depth = 0;      // 1 or more: deep scan, files only
  std::uint32_t sortOrder = 0;  // 0 default, 1/2 name, 3/4 date, 5/6 size (odd ascending)
  std::uint8_t musicOrder = 0;
  std::uint8_t noIndexer = 0;
  std::optional<std::wstring> searchFilter;
  std::uint8_t fileQuery = 0;
  vp::CancellationToken cancelToken;
  FolderRef folder;
  std::weak_ptr<IFolderScanOwner> owner;
  std::optional<vp::QueryOptions> queryOptions;
};

// The extensions a kind mask lists (empty: every file).
std::vector<std::wstring> BuildTypeFilter(std::uint32_t kindMask, bool deep);
// The sort entries of a query record.
std::vector<vp::SortEntry> BuildSortOrder(const FolderQueryParams& p, bool deep);

// A source of storage items for the grid.
class IStorageItemSource : public vp::ui::IObservableVector {
 public:
  // Null for a placeholder (or an index out of range).
  virtual StorageItemRef ItemAt(std::size_t i) const = 0;
  bool MoveItem(std::size_t, std::size_t) override { return false; }  // listings are read-only
};

namespace LVData {

struct ItemIndexRange {
  int FirstIndex = 0;
  std::uint32_t Length = 0;
  int LastIndex() const { return FirstIndex + int(Length) - 1; }
};

enum class CollectionAction { Reset, Replace };

class FileDataVrSource final : public IStorageItemSource, public std::enable_shared_from_this<FileDataVrSource> {
 public:
  // Starts counting at once (call Start after making it shared: the constructor
  // only records the query).
  explicit FileDataVrSource(const FolderQueryParams& params);
  ~FileDataVrSource() override;
  void Start();

  // ---- vector ----
  std::size_t Size() const override { return items_.size(); }
  StorageItemRef ItemAt(std::size_t i) const override { return i < items_.size() ? items_[i] : nullptr; }
  const std::vector<StorageItemRef>& Items() const { return items_; }

  // Raised after a page has been put into its slots: Reset for the first page,
  // one Replace per index for later pages. The grid hears them as vector changes.
  vp::Event<CollectionAction, int> CollectionChanged;
  // Every page request (start, count, chain), as LoadRange makes it.
  vp::Event<int, int, bool> LoadRequested;

  // ---- paging ----
  void OnCountKnown(int n);
  void LoadRange(int start, int k, bool chain);
  void FinishRange(int start, int end, bool chain, int target);
  void RangesChanged(const ItemIndexRange& visible, const std::vector<ItemIndexRange>& tracked);
  // Requests every entry not requested yet in one chained load (select all).
  void LoadRemaining();
  void Close();

  int count() const { return count_; }
  int requestedMax() const { return requestedMax_; }
  int lastLoaded() const { return lastLoaded_; }
  bool firstLoad() const { return firstLoad_; }
  bool Closed() const { return closed_; }
  bool Counted() const { return counted_; }
  const FolderQueryParams& params() const { return params_; }

 private:
  void Report(int loaded, int total);
  void Raise(CollectionAction a, int index);

  FolderQueryParams params_;
  std::vector<StorageItemRef> items_;
  int count_ = 0, requestedMax_ = 0, lastLoaded_ = 0;
  bool firstLoad_ = true, counted_ = false, closed_ = false;
  vp::Ref<vp::StorageQueryResult> query_;
  vp::Dispatcher* ui_ = nullptr;
};

// A fixed list of storage items (the saved folder links).
class StorageItemList final : public IStorageItemSource {
 public:
  explicit StorageItemList(std::vector<StorageItemRef> items) : items_(std::move(items)) {}
  std::size_t Size() const override { return items_.size(); }
  StorageItemRef ItemAt(std::size_t i) const override { return i < items_.size() ? items_[i] : nullptr; }

 private:
  std::vector<StorageItemRef> items_;
};

class FolderData final {
 public:
  FolderData(FolderRef folder, const FolderQueryParams& p);
  FolderData(std::vector<StorageItemRef> items, const FolderQueryParams& p);
  ~FolderData();
  FolderData(const FolderData&) = delete;
  FolderData& operator=(const FolderData&) = delete;

  void Scan(FolderRef folder, bool deep);
  void Requery(const FolderQueryParams& p);
  void Close();

  vp::Ref<IStorageItemSource> source;
  FolderQueryParams params;
  FolderRef folder;
  std::optional<std::wstring> searchFilter;

  vp::Ref<FileDataVrSource> FileSource() const { return std::dynamic_pointer_cast<FileDataVrSource>(source); }

 private:
  vp::CancellationTokenSource tokenSource_;
  bool deep_ = false;
  bool closed_ = false;
};

}  // namespace LVData

// The newest source a scan made (UI thread only; a scan replaces it, nothing clears it).
extern vp::Ref<LVData::FileDataVrSource> CurrentFileDataSource;

// A storage item for a listed entry.
StorageItemRef StorageItemFromPath(const std::filesystem::path& p);
// A folder on disk, or a folder of a media server listed in this run.
bool IsFolderItem(const StorageItemRef& item);
// The folder to list for a folder item (on disk or on a media server).
FolderRef FolderOfItem(const StorageItemRef& item);

}  // namespace Quenda
