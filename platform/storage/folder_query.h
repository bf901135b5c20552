// Folder queries: a listing of a folder's files and subfolders (an item
// query) or of the files of a folder and all its subfolders (a file query),
// filtered by extension and by search words and ordered by sort entries,
// counted once and then read in ranges.
//
// On this system:
//  - extensions of the type filter match in any case; an empty filter or "*"
//    takes every file;
//  - name order is case-insensitive natural order (digit runs compare by value),
//    ties ordinal; the item date is the modification time; album and track
//    come from the file's tags (read once per file and kept);
//  - the search text is plain words that must all occur in the name, in any case;
//  - the indexer option changes nothing (there is no indexer);
//  - the listing is taken once, when counted, and every range comes from it;
//    taking it reads the folder once (the entry types the folder gives, sizes
//    and times only when the sort needs them), so its cost grows with the
//    folder as a plain directory read and sort does;
//  - only regular files and folders are listed; links are never listed or
//    followed, so a deep scan stays inside its folder; unreadable folders are
//    skipped.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/core/task.h"

namespace vp {

enum class CommonFileQuery { DefaultQuery = 0, OrderByName = 1, OrderByTitle = 2, OrderByMusicProperties = 3,
                             OrderBySearchRank = 4, OrderByDate = 5 };
enum class FolderDepth { Shallow = 0, Deep = 1 };
enum class IndexerOption { UseIndexerWhenAvailable = 0, OnlyUseIndexer = 1, DoNotUseIndexer = 2,
                           OnlyUseIndexerAndOptimizeForIndexedProperties = 3 };

// The sort properties a query understands.
inline constexpr const wchar_t* kPropIsFolder = L"System.IsFolder";
inline constexpr const wchar_t* kPropItemNameDisplay = L"System.ItemNameDisplay";
inline constexpr const wchar_t* kPropItemDate = L"System.ItemDate";
inline constexpr const wchar_t* kPropSize = L"System.Size";
inline constexpr const wchar_t* kPropMusicAlbumId = L"System.Music.AlbumID";
inline constexpr const wchar_t* kPropMusicTrackNumber = L"System.Music.TrackNumber";

struct SortEntry {
  std::wstring PropertyName;
  bool AscendingOrder = true;
  bool operator==(const SortEntry&) const = default;
};

struct QueryOptions {
  // The common query's own order: OrderByName sorts by name ascending; the
  // others leave SortOrder empty.
  QueryOptions(CommonFileQuery query, std::vector<std::wstring> fileTypeFilter);
  CommonFileQuery Query;
  std::vector<std::wstring> FileTypeFilter;  // ".mkv", ... ; empty or "*": every file
  vp::FolderDepth FolderDepth = vp::FolderDepth::Shallow;
  std::vector<SortEntry> SortOrder;
  std::wstring UserSearchFilter;
  vp::IndexerOption IndexerOption = vp::IndexerOption::UseIndexerWhenAvailable;
};

// One listed entry.
struct QueryEntry {
  std::filesystem::path Path;
  bool IsFolder = false;
  std::uint64_t Size = 0;   // bytes; 0 for a folder
  std::int64_t Date = 0;    // modification time, 100 ns since 1601-01-01 UTC
};

class StorageQueryResult;
class IRemoteFolder;
class IRemoteListing;

// A folder to query: a folder on disk, or a folder of folders that lists the
// given member folders (the removable devices, the media servers).
class QueryFolder : public std::enable_shared_from_this<QueryFolder> {
 public:
  static Ref<QueryFolder> FromPath(std::filesystem::path path);
  static Ref<QueryFolder> Virtual(std::wstring name, std::vector<std::filesystem::path> members);
  // A folder of another machine (remote_storage.h), known by its remote path.
  static Ref<QueryFolder> Remote(std::filesystem::path path, std::shared_ptr<IRemoteFolder> folder);
  // The remote folder a listed remote path stands for; null when none is known.
  static Ref<QueryFolder> FromRemotePath(const std::filesystem::path& path);

  const std::filesystem::path& Path() const { return path_; }
  std::wstring Name() const;
  bool IsVirtual() const { return virtual_; }
  const std::vector<std::filesystem::path>& Members() const { return members_; }
  const std::shared_ptr<IRemoteFolder>& RemoteFolder() const { return remote_; }

  virtual ~QueryFolder() = default;
  // False for a sort property the query does not know.
  virtual bool AreQueryOptionsSupported(const QueryOptions& options) const;
  // Files and subfolders of this folder (shallow); files of the whole tree (deep).
  Ref<StorageQueryResult> CreateItemQueryWithOptions(const QueryOptions& options) const;
  // Files only, at the options' depth.
  Ref<StorageQueryResult> CreateFileQueryWithOptions(const QueryOptions& options) const;

  QueryFolder() = default;

 private:
  std::filesystem::path path_;
  std::wstring name_;
  bool virtual_ = false;
  std::vector<std::filesystem::path> members_;
  std::shared_ptr<IRemoteFolder> remote_;
};

class StorageQueryResult : public std::enable_shared_from_this<StorageQueryResult> {
 public:
  StorageQueryResult(Ref<const QueryFolder> folder, QueryOptions options, bool filesOnly);
  ~StorageQueryResult();

  // Takes the listing (the first call only) and gives its length. A cancelled
  // token ends the walk with TaskCanceledError.
  std::uint32_t Count(const CancellationToken& cancel = {});
  // Entries [start, start + count) of the listing (taken first when needed);
  // fewer at the end. An entry whose file or folder is gone since the listing
  // was taken is null, in its place.
  std::vector<Ref<QueryEntry>> GetItems(std::uint32_t start, std::uint32_t count, const CancellationToken& cancel = {});

  // The same on the thread pool.
  Task<std::uint32_t> GetItemCountAsync(CancellationToken cancel = {});
  Task<std::vector<Ref<QueryEntry>>> GetItemsAsync(std::uint32_t start, std::uint32_t count,
                                                   CancellationToken cancel = {});

  const QueryOptions& Options() const { return options_; }

 private:
  void TakeListing(const CancellationToken& cancel);

  Ref<const QueryFolder> folder_;
  QueryOptions options_;
  bool filesOnly_;
  std::mutex m_;
  // The entries of a local folder, sorted: names under their folders, each
  // path made when its range is read.
  struct Listing;
  std::unique_ptr<Listing> listing_;
  std::shared_ptr<IRemoteListing> remote_;  // the listing of a remote folder
};

// Helpers the query uses, public for tests.
// Case-insensitive natural order: <0, 0, >0.
int CompareNatural(std::wstring_view a, std::wstring_view b);
// Every whitespace-separated word of filter occurs in name, in any case.
bool MatchesSearch(std::wstring_view name, std::wstring_view filter);

// The folders of the mounted removable volumes: the entries of /media/USER and
// /run/media/USER. Empty under VORELPLAYER_HOME.
std::vector<std::filesystem::path> RemovableVolumeFolders();

}  // namespace vp
