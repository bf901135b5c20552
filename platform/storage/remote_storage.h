// Remote storage: files and folders of another machine (a media server of the
// home network) listed like local ones. A remote entry has a path of its own
// ("dlna:/<server>/<object>/<Name>"), whose last part is the entry's name; the
// process keeps every entry it has listed by that path, so a path handed on
// (to the playlist, the page) still finds its URL, type and size. After a
// restart nothing is known: a remote path from an earlier run no longer opens.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/task.h"
#include "platform/storage/folder_query.h"

namespace vp {

class IRemoteFolder;

struct RemoteEntry {
  std::string path;  // "dlna:/..."
  bool isFolder = false;
  std::string url;       // a file's content (http or https)
  std::string mimeType;  // a file's type
  std::uint64_t size = 0;
  std::int64_t date = 0;  // 100 ns since 1601-01-01 UTC, 0 unknown
  std::string thumbnailUrl;
  std::shared_ptr<IRemoteFolder> folder;  // a folder's listing
};

// One listing of a remote folder, read in ranges (blocking; called on the pool).
class IRemoteListing {
 public:
  virtual ~IRemoteListing() = default;
  virtual std::uint32_t Count(const CancellationToken& cancel) = 0;
  virtual std::vector<RemoteEntry> GetItems(std::uint32_t start, std::uint32_t count,
                                            const CancellationToken& cancel) = 0;
};

class IRemoteFolder {
 public:
  virtual ~IRemoteFolder() = default;
  virtual std::wstring Name() const = 0;
  virtual std::shared_ptr<IRemoteListing> CreateListing(const QueryOptions& options, bool filesOnly) = 0;
};

namespace RemoteStorage {
inline constexpr std::string_view kPrefix = "dlna:/";
bool IsRemotePath(std::string_view path);
bool IsRemotePath(std::wstring_view path);
// Keeps the entry (replacing one of the same path).
void Register(const RemoteEntry& entry);
std::optional<RemoteEntry> Find(std::string_view path);
std::optional<RemoteEntry> Find(std::wstring_view path);
// Forgets every entry (tests).
void Clear();
}  // namespace RemoteStorage

}  // namespace vp
