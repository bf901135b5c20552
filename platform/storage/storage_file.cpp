/*
 * Implements files, folders, the app's data folders and the user's libraries on POSIX calls and
 * the storage helpers. File and folder objects hold a path, not an open descriptor, so the disk
 * may change between two calls. The asynchronous methods copy what they need into the task, which
 * then does not depend on the object's lifetime, and they report failures as PlatformError. A
 * remote file takes its details from the RemoteStorage registry when it is constructed, so its
 * entry must be registered before that.
 */
#include "platform/storage/storage_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/core/appfolders.h"
#include "platform/core/hresult.h"
#include "platform/core/text.h"
#include "platform/storage/file_io.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/remote_storage.h"

namespace fs = std::filesystem;

namespace vp {

namespace {

std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }
fs::path P(const std::wstring& w) { return fs::path(WideToUtf8(w)); }

// Keeps a name to one path component, so that "../x" or "a/b" cannot lead out of the folder it is
// joined to. An embedded null is refused because the C calls would cut the path short there.
void CheckName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"/\\") != std::wstring::npos ||
      name.find(L'\0') != std::wstring::npos)
    throw PlatformError(E_INVALIDARG, "not a single file name");
}

void ThrowErrno(int err, const fs::path& p) { throw PlatformError(HrFromErrno(err), p.string()); }

// stat follows symbolic links, so a link to a folder counts as one. Any stat failure, not just a
// missing path, gives false.
bool IsDir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "Name (n).ext" for the n-th try of a unique name.
std::wstring NumberedName(const std::wstring& name, int n, bool isFolder) {
  // With n = 2, the file "a.tar.gz" becomes "a.tar (2).gz" and ".profile" becomes ".profile (2)",
  // as a leading dot starts no extension. A folder "v1.2" becomes "v1.2 (2)".
  std::wstring stem = name, ext;
  if (!isFolder) {
    auto dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
  }
  return stem + L" (" + std::to_wstring(n) + L")" + ext;
}

}  // namespace

// ---- StorageFile

StorageFile::StorageFile(fs::path path) : path_(std::move(path)) {
  // A local path is stored without touching the disk. A remote path that is unknown or names a
  // folder does not throw here; GetFileFromPathAsync checks IsRemote() afterwards to catch it.
  if (!RemoteStorage::IsRemotePath(std::string_view(path_.native()))) return;
  if (auto e = RemoteStorage::Find(std::string_view(path_.native())); e && !e->isFolder) {
    remoteUri_ = e->url;
    contentType_ = e->mimeType;
    remoteSize_ = e->size;
    remoteDate_ = e->date;
  }
}

Task<Ref<StorageFile>> StorageFile::GetFileFromPathAsync(fs::path path) {
  return RunTask([path = std::move(path)]() -> Ref<StorageFile> {
    // Must come before stat, which would take "dlna:/..." for a relative path on the local disk.
    if (RemoteStorage::IsRemotePath(std::string_view(path.native()))) {
      auto f = MakeRef<StorageFile>(path);
      if (!f->IsRemote()) throw PlatformError(HR_FILE_NOT_FOUND, "no longer listed: " + path.string());
      return f;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) ThrowErrno(errno, path);
    if (!S_ISREG(st.st_mode)) throw PlatformError(E_INVALIDARG, "not a file: " + path.string());
    return MakeRef<StorageFile>(path);
  });
}

std::wstring StorageFile::PathW() const { return W(path_); }
std::wstring StorageFile::Name() const { return W(path_.filename()); }
std::wstring StorageFile::DisplayName() const {
  std::wstring n = Name();
  auto dot = n.rfind(L'.');
  // Splits at the last dot, as FileType does, so the two together give back the name: "a.tar.gz"
  // is "a.tar" plus ".gz", and ".profile" is all display name with no type.
  return dot == std::wstring::npos || dot == 0 ? n : n.substr(0, dot);
}
std::wstring StorageFile::FileType() const {
  std::wstring n = Name();
  auto dot = n.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? std::wstring() : n.substr(dot);
}

Task<BasicProperties> StorageFile::GetBasicPropertiesAsync() const {
  auto path = path_;
  // Size and date come from the registered entry, so neither the disk nor the server is asked.
  if (IsRemote()) {
    BasicProperties props;
    props.size = remoteSize_;
    // 100 ns ticks since 1601 to the file clock.
    if (remoteDate_ > 0) {
      // The constant is 1970-01-01 counted in ticks since 1601. A date 10000000 ticks later gives
      // 10000000 * 100 ns, one second after 1970.
      auto sinceUnix = std::chrono::nanoseconds((remoteDate_ - 116444736000000000LL) * 100);
      // The file clock may count from another epoch than the system clock, so the file's age is
      // taken on the system clock and subtracted from the file clock's present time. The clocks
      // are read one after the other, so repeated calls may differ slightly.
      props.dateModified = fs::file_time_type::clock::now() -
                           std::chrono::duration_cast<fs::file_time_type::duration>(
                               std::chrono::system_clock::now().time_since_epoch() - sinceUnix);
    }
    return RunTask([props] { return props; });
  }
  return RunTask([path]() {
    BasicProperties props;
    HRESULT hr = GetFileSize(path, props.size);
    if (FAILED(hr)) throw PlatformError(hr, path.string());
    std::error_code ec;
    // A failure here does not fail the call: the size is still returned, with the date at
    // file_time_type::min().
    props.dateModified = fs::last_write_time(path, ec);
    return props;
  });
}

Task<std::string> StorageFile::ReadBytesAsync() const {
  auto path = path_;
  return RunTask([path]() {
    std::string bytes;
    HRESULT hr = ReadFileBytes(path, bytes);
    if (FAILED(hr)) throw PlatformError(hr, path.string());
    return bytes;
  });
}

Task<std::wstring> StorageFile::ReadTextAsync() const {
  auto path = path_;
  return RunTask([path]() {
    std::string bytes;
    HRESULT hr = ReadFileBytes(path, bytes);
    if (FAILED(hr)) throw PlatformError(hr, path.string());
    std::wstring text;
    // Bytes that do not decode fail the whole read instead of returning partial text.
    if (!DecodeTextStrict(bytes, text)) throw PlatformError(HR_NO_UNICODE_TRANSLATION, path.string());
    return text;
  });
}

Task<void> StorageFile::WriteBytesAsync(std::string bytes) const {
  auto path = path_;
  return RunTask([path, bytes = std::move(bytes)]() {
    HRESULT hr = WriteFileAtomic(path, bytes);
    if (FAILED(hr)) throw PlatformError(hr, path.string());
  });
}

Task<void> StorageFile::WriteTextAsync(std::wstring text) const { return WriteBytesAsync(WideToUtf8(text)); }

Task<void> StorageFile::DeleteAsync() const {
  auto path = path_;
  return RunTask([path]() {
    // unlink removes a symbolic link itself, not the file it points to.
    if (::unlink(path.c_str()) != 0) ThrowErrno(errno, path);
  });
}

// ---- StorageFolder

StorageFolder::StorageFolder(fs::path path) : path_(std::move(path)) {}

Task<Ref<StorageFolder>> StorageFolder::GetFolderFromPathAsync(fs::path path) {
  return RunTask([path = std::move(path)]() -> Ref<StorageFolder> {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) ThrowErrno(errno, path);
    if (!S_ISDIR(st.st_mode)) throw PlatformError(E_INVALIDARG, "not a folder: " + path.string());
    return MakeRef<StorageFolder>(path);
  });
}

std::wstring StorageFolder::PathW() const { return W(path_); }
std::wstring StorageFolder::Name() const {
  // A path with a trailing slash has an empty last part: "/a/b/" is first reduced to "/a/b", which
  // gives "b". The root still gives an empty name.
  fs::path p = path_;
  if (!p.has_filename()) p = p.parent_path();
  return W(p.filename());
}

// Creates the file on disk at once and closes it again; the returned object only keeps the path
// that was finally used. Runs on the calling thread, and CreateFileAsync wraps it in a task.
Ref<StorageFile> StorageFolder::CreateFile(const std::wstring& name, CreationCollisionOption option) const {
  CheckName(name);
  fs::path target = path_ / P(name);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (option) {
    case CreationCollisionOption::ReplaceExisting:
      flags |= O_TRUNC;
      break;
    case CreationCollisionOption::OpenIfExists:
      // Without O_TRUNC an existing file keeps its contents.
      break;
    case CreationCollisionOption::FailIfExists:
    case CreationCollisionOption::GenerateUniqueName:
      // O_EXCL makes the existence test and the creation one step, so two creators cannot both get
      // the same name.
      flags |= O_EXCL;
      break;
  }
  // The first try uses the plain name and the second is already numbered 2: "a.txt", then "a
  // (2).txt", then "a (3).txt".
  for (int n = 1;; ++n) {
    if (n > 1) target = path_ / P(NumberedName(name, n, false));
    int fd = ::open(target.c_str(), flags, 0644);
    if (fd >= 0) {
      ::close(fd);
      return MakeRef<StorageFile>(target);
    }
    int err = errno;
    // Only a name collision is worth another number; errors such as a missing parent or denied
    // access are thrown at once. After try 100000 the collision itself is thrown.
    if (err == EEXIST && option == CreationCollisionOption::GenerateUniqueName && n < 100000) continue;
    ThrowErrno(err, target);
  }
}

Ref<StorageFolder> StorageFolder::CreateFolder(const std::wstring& name, CreationCollisionOption option) const {
  CheckName(name);
  fs::path target = path_ / P(name);
  for (int n = 1;; ++n) {
    if (n > 1) target = path_ / P(NumberedName(name, n, true));
    if (::mkdir(target.c_str(), 0755) == 0) return MakeRef<StorageFolder>(target);
    int err = errno;
    // mkdir fails on any existing name, so the collision options are sorted out only now. A
    // regular file of that name is neither opened nor replaced, and EEXIST is thrown for it.
    if (err == EEXIST) {
      if (option == CreationCollisionOption::GenerateUniqueName && n < 100000) continue;
      if (option == CreationCollisionOption::OpenIfExists && IsDir(target)) return MakeRef<StorageFolder>(target);
      if (option == CreationCollisionOption::ReplaceExisting && IsDir(target)) {
        std::error_code ec;
        // Replacing a folder deletes everything in it, and this is not undone if the mkdir that
        // follows fails.
        fs::remove_all(target, ec);
        if (!ec && ::mkdir(target.c_str(), 0755) == 0) return MakeRef<StorageFolder>(target);
        // Reports the step that failed: the removal if it set ec, otherwise the second mkdir, for
        // example when another process has recreated the folder in between.
        err = ec ? ec.value() : errno;
      }
    }
    ThrowErrno(err, target);
  }
}

Task<Ref<StorageFile>> StorageFolder::CreateFileAsync(std::wstring name, CreationCollisionOption option) const {
  // Copies the folder object, not the this pointer, so the caller may drop the folder before the
  // task runs.
  auto self = *this;
  return RunTask([self, name = std::move(name), option]() { return self.CreateFile(name, option); });
}

Task<Ref<StorageFolder>> StorageFolder::CreateFolderAsync(std::wstring name, CreationCollisionOption option) const {
  auto self = *this;
  return RunTask([self, name = std::move(name), option]() { return self.CreateFolder(name, option); });
}

Task<Ref<StorageFile>> StorageFolder::GetFileAsync(std::wstring name) const {
  auto path = path_;
  return RunTask([path, name = std::move(name)]() -> Ref<StorageFile> {
    CheckName(name);
    fs::path target = path / P(name);
    // A missing path, a folder of that name and a failed stat all end in the same error, since
    // IsFile gives no reason.
    if (!IsFile(target)) throw PlatformError(HR_FILE_NOT_FOUND, target.string());
    return MakeRef<StorageFile>(target);
  });
}

Task<Ref<StorageFolder>> StorageFolder::GetFolderAsync(std::wstring name) const {
  auto path = path_;
  return RunTask([path, name = std::move(name)]() -> Ref<StorageFolder> {
    CheckName(name);
    fs::path target = path / P(name);
    if (!IsDir(target)) throw PlatformError(HR_FILE_NOT_FOUND, target.string());
    return MakeRef<StorageFolder>(target);
  });
}

namespace {
// Lists the direct children only, either the folders or the regular files. Throws if the folder
// cannot be opened.
std::vector<fs::path> ListEntries(const fs::path& folder, bool wantDirs) {
  std::error_code ec;
  std::vector<fs::path> out;
  fs::directory_iterator it(folder, ec);
  if (ec) throw PlatformError(HrFromErrno(ec.value()), folder.string());
  for (const auto& e : it) {
    std::error_code ec2;
    bool dir = e.is_directory(ec2);
    // One unreadable entry is skipped and does not fail the listing.
    if (ec2) continue;
    // Sockets, devices and dangling links go into neither list.
    if (dir == wantDirs && (dir || e.is_regular_file(ec2))) out.push_back(e.path());
  }
  // Directory order is unspecified, so sorting makes it repeatable. Names compare by bytes, which
  // puts "B" before "a".
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

Task<std::vector<Ref<StorageFile>>> StorageFolder::GetFilesAsync() const {
  auto path = path_;
  return RunTask([path]() {
    std::vector<Ref<StorageFile>> files;
    for (auto& p : ListEntries(path, false)) files.push_back(MakeRef<StorageFile>(p));
    return files;
  });
}

Task<std::vector<Ref<StorageFolder>>> StorageFolder::GetFoldersAsync() const {
  auto path = path_;
  return RunTask([path]() {
    std::vector<Ref<StorageFolder>> folders;
    for (auto& p : ListEntries(path, true)) folders.push_back(MakeRef<StorageFolder>(p));
    return folders;
  });
}

// ---- ApplicationData

ApplicationData& ApplicationData::Current() {
  static ApplicationData data;
  return data;
}

// The location is asked for on every call, so a change in GetAppFolders takes effect at once.
// Unlike the KnownFolders libraries, the folder is not created here.
Ref<StorageFolder> ApplicationData::LocalFolder() const { return MakeRef<StorageFolder>(GetAppFolders().local); }
Ref<StorageFolder> ApplicationData::RoamingFolder() const { return MakeRef<StorageFolder>(GetAppFolders().roaming); }
Ref<StorageFolder> ApplicationData::TemporaryFolder() const { return MakeRef<StorageFolder>(GetAppFolders().temp); }

LocalSettings& ApplicationData::LocalSettingsContainer() {
  static std::mutex m;
  static std::unique_ptr<LocalSettings> settings;
  // Old containers stay alive: a caller may still hold a reference to one.
  static std::vector<std::unique_ptr<LocalSettings>> retired;
  fs::path file = GetAppFolders().local / "LocalSettings.json";
  std::lock_guard<std::mutex> g(m);
  // A changed local folder gets a new container for its own file. Going from folder A to B and
  // back to A builds a third container; the retired one for A is not reused. The lock covers this
  // choice only, not the caller's later use of the settings.
  if (!settings || settings->File() != file) {
    if (settings) retired.push_back(std::move(settings));
    settings = std::make_unique<LocalSettings>(file);
  }
  return *settings;
}

namespace KnownFolders {
namespace {
// Creates the folder with any missing parents; one that already exists is no error. A failed
// creation is not reported here and shows up only when the folder is used, for example as an
// exception from GetFilesAsync.
Ref<StorageFolder> Ensure(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return MakeRef<StorageFolder>(p);
}
}  // namespace
Ref<StorageFolder> PicturesLibrary() { return Ensure(GetAppFolders().pictures); }
Ref<StorageFolder> MusicLibrary() { return Ensure(GetAppFolders().music); }
Ref<StorageFolder> VideosLibrary() { return Ensure(GetAppFolders().videos); }
Ref<StorageFolder> DocumentsLibrary() { return Ensure(GetAppFolders().documents); }
}  // namespace KnownFolders

}  // namespace vp
