// Thumbnails kept on disk between runs, so that list rows and tiles do not
// decode their files again. One file per (path, requested size, mode,
// modification time) in the cache folder: $XDG_CACHE_HOME/vorelplayer/thumbnails
// (~/.cache/...), or cache/thumbnails under VORELPLAYER_HOME. Entries are
// written to a temporary file and renamed into place; the folder is kept under
// its cap by dropping the least recently used entries first. A file that has
// no thumbnail (text, a broken clip, one that timed out) is not cached.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/storage/media_info.h"

namespace Quenda {

// The bound of the folder: 256 MiB of entries (each at most 4096 x 4096 pixels);
// a store past it drops the least recently used entries until it fits again.
// Nothing is kept in memory: a hit is read from its file.
inline constexpr std::uint64_t kThumbnailCacheCap = 256ull * 1024 * 1024;

// The cache folder the environment gives now.
std::filesystem::path DefaultThumbnailFolder();

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::filesystem::path folder, std::uint64_t capBytes = kThumbnailCacheCap);

  // The process's cache on DefaultThumbnailFolder() (moved when that changes,
  // as tests that set VORELPLAYER_HOME do).
  static ThumbnailCache& Shared();

  // The cached picture, else one read from the file and stored. Null when the
  // file has none (or the read was cancelled or timed out). Any thread.
  vp::Ref<vp::StorageItemThumbnail> Get(const std::filesystem::path& file, vp::ThumbnailMode mode,
                                        std::uint32_t size, const vp::MediaReadLimits& limits = {});
  // Get on the thread pool.
  vp::Task<vp::Ref<vp::StorageItemThumbnail>> GetAsync(std::filesystem::path file, vp::ThumbnailMode mode,
                                                       std::uint32_t size, vp::MediaReadLimits limits = {});

  // Only what is cached for the file as it is now (null when nothing is).
  vp::Ref<vp::StorageItemThumbnail> Find(const std::filesystem::path& file, vp::ThumbnailMode mode,
                                         std::uint32_t size);
  // Stores a picture for the file as it is now; false when it could not be written.
  bool Store(const std::filesystem::path& file, vp::ThumbnailMode mode, std::uint32_t size,
             const vp::StorageItemThumbnail& picture);

  const std::filesystem::path& Folder() const { return folder_; }
  std::uint64_t Cap() const { return cap_; }
  // Bytes of the entries in the folder (listed now).
  std::uint64_t BytesOnDisk() const;
  // Counters since construction.
  std::uint64_t Hits() const { return hits_.load(); }
  std::uint64_t Reads() const { return reads_.load(); }

 private:
  std::filesystem::path EntryPath(const std::filesystem::path& file, vp::ThumbnailMode mode, std::uint32_t size,
                                  std::string* key) const;
  void Trim();

  std::filesystem::path folder_;
  std::uint64_t cap_;
  std::mutex m_;
  std::uint64_t knownBytes_ = 0;
  bool bytesKnown_ = false;
  std::atomic<std::uint64_t> hits_{0}, reads_{0};
};

}  // namespace Quenda
