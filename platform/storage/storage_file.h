// Files and folders as shared objects with asynchronous operations that run on
// the thread pool. Failures arrive as PlatformError through the task.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/storage/media_info.h"

namespace vp {

enum class CreationCollisionOption { GenerateUniqueName, ReplaceExisting, FailIfExists, OpenIfExists };

struct BasicProperties {
  std::uint64_t size = 0;
  std::filesystem::file_time_type dateModified{};
};

class StorageFolder;
class LocalSettings;

// The content properties of a file (file.Properties()).
class StorageItemContentProperties {
 public:
  explicit StorageItemContentProperties(std::filesystem::path path) : path_(std::move(path)) {}
  // On the thread pool; empty properties for a file without tags or one that
  // cannot be read (never fails).
  Task<MusicProperties> GetMusicPropertiesAsync(MediaReadLimits limits = {}) const;

 private:
  std::filesystem::path path_;
};

class StorageFile {
 public:
  // A remote path (remote_storage.h) that has been listed makes a remote file.
  explicit StorageFile(std::filesystem::path path);
  // A file object for an existing file, or for a remote path listed in this
  // run; HR_FILE_NOT_FOUND otherwise.
  static Task<Ref<StorageFile>> GetFileFromPathAsync(std::filesystem::path path);

  // The remote kind: the content is read over HTTP from RemoteUri (media/
  // random_access_stream.h, HttpRandomAccessStream); ContentType is the MIME
  // type the server gave. Local files: false and empty.
  bool IsRemote() const { return !remoteUri_.empty(); }
  const std::string& RemoteUri() const { return remoteUri_; }
  const std::string& ContentType() const { return contentType_; }

  const std::filesystem::path& Path() const { return path_; }
  std::wstring PathW() const;
  std::wstring Name() const;         // "Song.MP3"
  std::wstring DisplayName() const;  // "Song"
  std::wstring FileType() const;     // ".MP3" (as written, dot included; empty without one)

  Task<BasicProperties> GetBasicPropertiesAsync() const;
  // The whole content (64-bit sizes; never cut short).
  Task<std::string> ReadBytesAsync() const;
  // Text read as the platform reader does (BOM or UTF-8); invalid bytes fail
  // with HR_NO_UNICODE_TRANSLATION.
  Task<std::wstring> ReadTextAsync() const;
  // Replaces the content (atomically). Text is written as UTF-8 without a BOM.
  Task<void> WriteBytesAsync(std::string bytes) const;
  Task<void> WriteTextAsync(std::wstring text) const;
  Task<void> DeleteAsync() const;
  // The thumbnail (ReadThumbnail, media_info.h) on the thread pool; null when
  // the file has none or cannot be read (never fails).
  Task<Ref<StorageItemThumbnail>> GetThumbnailAsync(ThumbnailMode mode, std::uint32_t requestedSize,
                                                    ThumbnailOptions options = ThumbnailOptions::UseCurrentScale,
                                                    MediaReadLimits limits = {}) const;
  StorageItemContentProperties Properties() const { return StorageItemContentProperties(path_); }

 private:
  std::filesystem::path path_;
  std::string remoteUri_, contentType_;
  std::uint64_t remoteSize_ = 0;
  std::int64_t remoteDate_ = 0;
};

class StorageFolder {
 public:
  explicit StorageFolder(std::filesystem::path path);
  static Task<Ref<StorageFolder>> GetFolderFromPathAsync(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }
  std::wstring PathW() const;
  std::wstring Name() const;

  // Names are single file names: "", ".", "..", or a name with "/" or "\" fails
  // with E_INVALIDARG. GenerateUniqueName gives "Name (2).ext", "Name (3).ext", ...
  Task<Ref<StorageFile>> CreateFileAsync(std::wstring name,
                                         CreationCollisionOption option = CreationCollisionOption::FailIfExists) const;
  Task<Ref<StorageFolder>> CreateFolderAsync(std::wstring name,
                                             CreationCollisionOption option = CreationCollisionOption::FailIfExists) const;
  Task<Ref<StorageFile>> GetFileAsync(std::wstring name) const;
  Task<Ref<StorageFolder>> GetFolderAsync(std::wstring name) const;
  // Entries in name order.
  Task<std::vector<Ref<StorageFile>>> GetFilesAsync() const;
  Task<std::vector<Ref<StorageFolder>>> GetFoldersAsync() const;

  // The synchronous forms the asynchronous ones run (throw PlatformError).
  Ref<StorageFile> CreateFile(const std::wstring& name, CreationCollisionOption option) const;
  Ref<StorageFolder> CreateFolder(const std::wstring& name, CreationCollisionOption option) const;

 private:
  std::filesystem::path path_;
};

// The application's folders (from GetAppFolders: VORELPLAYER_HOME puts them all
// under one directory) and its local settings container.
class ApplicationData {
 public:
  static ApplicationData& Current();
  Ref<StorageFolder> LocalFolder() const;
  Ref<StorageFolder> RoamingFolder() const;
  Ref<StorageFolder> TemporaryFolder() const;
  // The container is the file "LocalSettings.json" of the local folder; it is
  // rebound when the local folder changes (tests that move VORELPLAYER_HOME).
  LocalSettings& LocalSettingsContainer();
  // Kilobytes the roaming folder may hold.
  std::uint64_t RoamingStorageQuota() const { return 100; }
};

// The user's libraries.
namespace KnownFolders {
Ref<StorageFolder> PicturesLibrary();
Ref<StorageFolder> MusicLibrary();
Ref<StorageFolder> VideosLibrary();
Ref<StorageFolder> DocumentsLibrary();
}  // namespace KnownFolders

}  // namespace vp
