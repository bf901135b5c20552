/*
 * Builds paths under the local, temp and roaming folders, and reads, writes, picks, exports and
 * imports files. The picker methods start a task whose continuation takes the chosen file, treats
 * an exception as no file, and passes it on to be read or written. Text and save statuses are
 * posted to the executor captured in the calling thread, while raw bytes are delivered directly by
 * the task that read them. Several continuations capture the agent's raw pointer, so an agent must
 * outlive its pending operations.
 */
#include "services/file_agent.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/file_io.h"
#include "platform/storage/pickers.h"
#include "services/text_helpers.h"

using vp::Ref;
using vp::StorageFile;

namespace {

// The default body of the interface methods: calling one that an implementation did not override
// throws. Being noreturn, it lets the non-void defaults do without a return value.
[[noreturn]] void NotImpl() { throw std::logic_error("NotImpl"); }

// The trailing slash marks the result as a folder to which a name can be appended directly. An
// empty path becomes "/".
std::wstring FolderText(const std::filesystem::path& p) {
  std::wstring w = vp::Utf8ToWide(p.string());
  if (w.empty() || w.back() != L'/') w.push_back(L'/');
  return w;
}

bool IsSep(wchar_t c) { return c == L'/' || c == L'\\'; }

// The executor of the calling view (its dispatcher), or inline.
vp::IExecutor* CallerContext() { return vp::Dispatcher::ForCurrentThread(); }

// Without an executor the function runs at once, on whatever thread the continuation is using. The
// executor is a raw pointer and must still exist when a late continuation posts to it.
void Post(vp::IExecutor* ctx, std::function<void()> f) {
  if (ctx)
    ctx->Post(std::move(f));
  else
    f();
}

}  // namespace

// Adds a separator at the joint when neither side has one and drops one when both do: "a" with "b"
// and "a/" with "\b" both give "a/b". Backslashes are converted in the name but not in the folder.
// An empty folder with "b" gives "/b", a path from the root.
std::wstring JoinFolderPath(const std::wstring& folder, const std::wstring& name) {
  if (name.empty()) return folder;
  std::wstring n = name;
  for (auto& c : n)
    if (c == L'\\') c = L'/';
  bool folderSep = !folder.empty() && IsSep(folder.back());
  bool nameSep = IsSep(n.front());
  if (folderSep && nameSep) return folder + n.substr(1);
  if (!folderSep && !nameSep) return folder + L"/" + n;
  return folder + n;
}

// ---- IFileAgent defaults

IFileAgent::~IFileAgent() = default;
int IFileAgent::PickFileData(const std::wstring&, FileDataCallback) { NotImpl(); }
void IFileAgent::PickTextFile(FileTextCallback, const wchar_t*) { NotImpl(); }
void IFileAgent::SaveTextWithPicker(const std::wstring&, FileStatusCallback, const std::wstring&, const std::wstring&,
                                    const std::wstring&) {
  NotImpl();
}
void IFileAgent::OpenTextFile(const std::wstring&, FileTextCallback) { NotImpl(); }
int IFileAgent::Reserved() { NotImpl(); }
int IFileAgent::SaveDataWithPicker(const std::wstring&, const std::wstring&, const std::wstring&, const std::uint8_t*,
                                   std::uint64_t, FileNamedStatusCallback) {
  NotImpl();
}
int IFileAgent::ExportLocalFile(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                                FileNamedStatusCallback) {
  NotImpl();
}
int IFileAgent::ImportFileToLocal(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                                  FileDataCallback) {
  NotImpl();
}
std::uint64_t IFileAgent::RoamingStorageQuota() { NotImpl(); }
std::wstring IFileAgent::MakeTimeStampedName(const wchar_t*, const wchar_t*, bool) { NotImpl(); }

// ---- CFileAgentWinRT

CFileAgentWinRT::CFileAgentWinRT() {
  const auto& f = vp::GetAppFolders();
  local_ = FolderText(f.local);
  temp_ = FolderText(f.temp);
  roaming_ = FolderText(f.roaming);
}

CFileAgentWinRT::CFileAgentWinRT(std::filesystem::path local, std::filesystem::path temp,
                                 std::filesystem::path roaming)
    : local_(FolderText(local)), temp_(FolderText(temp)), roaming_(FolderText(roaming)) {}

// The agent is built on the first call, which is when the application folders are looked up. The
// static owns it, so callers must not delete the pointer.
IFileAgent* GetFileAgent() {
  static CFileAgentWinRT agent;
  return &agent;
}

// Null returns the folder itself with its trailing slash, the same result as an empty name.
std::wstring CFileAgentWinRT::LocalPathBuffer(const wchar_t* name) {
  return name ? JoinFolderPath(local_, name) : local_;
}
std::wstring CFileAgentWinRT::TempPathBuffer(const wchar_t* name) { return name ? JoinFolderPath(temp_, name) : temp_; }
std::wstring CFileAgentWinRT::LocalPath(const std::wstring& name) { return JoinFolderPath(local_, name); }
std::wstring CFileAgentWinRT::TempPath(const std::wstring& name) { return JoinFolderPath(temp_, name); }
std::wstring CFileAgentWinRT::RoamingPath(const std::wstring& name) { return JoinFolderPath(roaming_, name); }
std::string CFileAgentWinRT::LocalPathUtf8(const std::wstring& name) { return Utf8FromWString(LocalPath(name)); }
std::string CFileAgentWinRT::TempPathUtf8(const std::wstring& name) { return Utf8FromWString(TempPath(name)); }
std::string CFileAgentWinRT::RoamingPathUtf8(const std::wstring& name) { return Utf8FromWString(RoamingPath(name)); }

std::uint64_t CFileAgentWinRT::RoamingStorageQuota() { return vp::ApplicationData::Current().RoamingStorageQuota(); }

// The stamp is in UTC and has a resolution of one second, so two calls within a second give the
// same name unless withTicks adds the tick count, padded to at least eight digits. tm_year counts
// from 1900 and tm_mon from 0, hence the offsets. A null prefix becomes "FILE" and a null
// extension adds nothing.
std::wstring CFileAgentWinRT::MakeTimeStampedName(const wchar_t* prefix, const wchar_t* extension, bool withTicks) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  const wchar_t* p = prefix ? prefix : L"FILE";
  const wchar_t* e = extension ? extension : L"";
  std::wstring out;
  if (withTicks)
    FormatPathBuffer(out, L"%ls%04d%02d%02d%02d%02d%02d%08u%ls", p, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned>(vp::TickCountMs()), e);
  else
    FormatPathBuffer(out, L"%ls%04d%02d%02d%02d%02d%02d%ls", p, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, e);
  return out;
}

// ---- reads and writes of file objects

void CFileAgentWinRT::ReadStorageFileBytes(Ref<StorageFile> file, FileDataCallback callback) {
  // A null file and a failed read look alike to the callback: null name, null data, size 0. An
  // empty file that was read still brings its name.
  if (!file) {
    if (callback) callback(nullptr, nullptr, 0);
    return;
  }
  vp::RunTask([file, callback]() {
    std::string bytes;
    HRESULT hr = vp::ReadFileBytes(file->Path(), bytes);
    if (!callback) return;
    if (FAILED(hr)) {
      callback(nullptr, nullptr, 0);
      return;
    }
    // The name and the bytes are locals of this task, so the pointers hold only during the
    // callback; a receiver that needs them later must copy them. The call is made here, without a
    // post to the caller's executor.
    std::wstring name = file->Name();
    callback(name.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  });
}

void CFileAgentWinRT::ReadStorageFileText(Ref<StorageFile> file, FileTextCallback callback) {
  if (!file || !callback) return;
  // Captured before the read starts, because the continuation may run on another thread, where the
  // lookup would find a different dispatcher or none.
  vp::IExecutor* ctx = CallerContext();
  file->ReadTextAsync().Then([this, file, callback, ctx](vp::Task<std::wstring> t) {
    std::wstring text;
    try {
      text = t.Get();
    } catch (...) {
      // Not valid in the reader's encodings: take the bytes as ANSI text.
      ReadStorageFileBytes(file, [callback, ctx](const wchar_t*, const std::uint8_t* data, std::uint64_t size) {
        // When the fallback yields nothing the callback is not called, so a caller cannot count on
        // an answer for every read.
        if (!data || size == 0) return;
        std::wstring ansi = vp::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), size));
        if (ansi.empty()) return;
        Post(ctx, [callback, ansi = std::move(ansi)] { callback(0, ansi); });
      });
      return;
    }
    // Text that decoded normally is reported even when it is empty, unlike in the fallback above.
    Post(ctx, [callback, text = std::move(text)] { callback(0, text); });
  });
}

void CFileAgentWinRT::WriteStorageFileText(Ref<StorageFile> file, const std::wstring& text,
                                           FileStatusCallback callback) {
  if (!file) return;
  vp::IExecutor* ctx = CallerContext();
  file->WriteTextAsync(text).Then([callback, ctx](vp::Task<void> t) {
    int status = 0;
    try {
      // Get rethrows a failure of the write, which becomes status -1; success leaves 0.
      t.Get();
    } catch (...) {
      status = -1;
    }
    if (callback) Post(ctx, [callback, status] { callback(status); });
  });
}

// ---- pickers

int CFileAgentWinRT::PickFileData(const std::wstring& extensions, FileDataCallback callback) {
  vp::FileOpenPickerOptions options;
  options.fileTypeFilter = SplitWString(extensions, L';');
  bool pictures = false;
  // One picture type is enough to switch the picker: ".txt;.png" opens thumbnails in the pictures
  // library. The comparison is case-sensitive, so ".PNG" does not count.
  for (const auto& e : options.fileTypeFilter)
    if (e == L".png" || e == L".jpg") pictures = true;
  options.viewMode = pictures ? vp::PickerViewMode::Thumbnail : vp::PickerViewMode::List;
  options.suggestedStartLocation = pictures ? vp::PickerLocationId::PicturesLibrary : vp::PickerLocationId::Desktop;
  vp::GetPickerProvider()->PickSingleFileAsync(options).Then([this, callback](vp::Task<Ref<StorageFile>> t) {
    Ref<StorageFile> file;
    try {
      file = t.Get();
    } catch (...) {
    }
    // Having no file is reported to the callback here, whereas PickTextFile stays silent in the
    // same case.
    if (!file) {
      if (callback) callback(nullptr, nullptr, 0);
      return;
    }
    ReadStorageFileBytes(file, callback);
  });
  // Zero says only that the pick was started; its outcome comes through the callback.
  return 0;
}

void CFileAgentWinRT::PickTextFile(FileTextCallback callback, const wchar_t* extension) {
  vp::FileOpenPickerOptions options;
  options.viewMode = vp::PickerViewMode::List;
  options.suggestedStartLocation = vp::PickerLocationId::DocumentsLibrary;
  options.fileTypeFilter = {extension ? std::wstring(extension) : std::wstring(L".txt")};
  vp::IExecutor* ctx = CallerContext();
  vp::GetPickerProvider()->PickSingleFileAsync(options).Then([this, callback, ctx](vp::Task<Ref<StorageFile>> t) {
    Ref<StorageFile> file;
    try {
      file = t.Get();
    } catch (...) {
    }
    if (!file) return;
    // Continue from the caller's context so the text arrives there.
    Post(ctx, [this, file, callback] { ReadStorageFileText(file, callback); });
  });
}

void CFileAgentWinRT::OpenTextFile(const std::wstring& path, FileTextCallback callback) {
  // A path that cannot be read produces no callback: the text read fails, the byte fallback
  // delivers null data, and that is dropped.
  ReadStorageFileText(vp::MakeRef<StorageFile>(std::filesystem::path(Utf8FromWString(path))), std::move(callback));
}

void CFileAgentWinRT::SaveTextWithPicker(const std::wstring& text, FileStatusCallback callback,
                                         const std::wstring& suggestedName, const std::wstring& extension,
                                         const std::wstring& typeName) {
  vp::FileSavePickerOptions options;
  options.suggestedStartLocation = vp::PickerLocationId::DocumentsLibrary;
  options.fileTypeChoices = {{typeName, {extension}}};
  options.suggestedFileName = suggestedName;
  vp::IExecutor* ctx = CallerContext();
  vp::GetPickerProvider()->PickSaveFileAsync(options).Then([this, text, callback, ctx](vp::Task<Ref<StorageFile>> t) {
    Ref<StorageFile> file;
    try {
      file = t.Get();
    } catch (...) {
    }
    if (!file) return;
    // WriteStorageFileText takes its executor from the thread it runs on, so it has to be entered
    // in the caller's context for the status to return there.
    Post(ctx, [this, file, text, callback] { WriteStorageFileText(file, text, callback); });
  });
}

int CFileAgentWinRT::SaveDataWithPicker(const std::wstring& suggestedName, const std::wstring& extension,
                                        const std::wstring& typeName, const std::uint8_t* data, std::uint64_t size,
                                        FileNamedStatusCallback callback) {
  // The bytes are copied now because the caller's buffer may be gone by the time a file is chosen.
  // Holding them by shared pointer lets the continuation, whose captures are const, still move the
  // string into the write. Null data gives an empty string whatever the size says.
  auto bytes = std::make_shared<std::string>(data ? std::string(reinterpret_cast<const char*>(data), size)
                                                  : std::string());
  vp::FileSavePickerOptions options;
  options.suggestedStartLocation = vp::PickerLocationId::Desktop;
  options.fileTypeChoices = {{typeName, {extension}}};
  options.suggestedFileName = suggestedName;
  vp::IExecutor* ctx = CallerContext();
  vp::GetPickerProvider()->PickSaveFileAsync(options).Then([bytes, callback, ctx](vp::Task<Ref<StorageFile>> t) {
    Ref<StorageFile> file;
    try {
      file = t.Get();
    } catch (...) {
    }
    // Without a chosen file nothing is written and the callback is not called.
    if (!file) return;
    file->WriteBytesAsync(std::move(*bytes)).Then([file, callback, ctx](vp::Task<void> w) {
      int status = 0;
      try {
        w.Get();
      } catch (...) {
        status = -1;
      }
      // The name reported is that of the file actually chosen, which may differ from the suggested
      // one.
      if (callback) Post(ctx, [callback, name = file->Name(), status] { callback(name, status); });
    });
  });
  return 0;
}

// Problems with the source are returned before any picker opens, and the callback is not called
// for them: -2 for a file that is empty or whose size cannot be read, -3 for one that cannot be
// opened, -5 for a failed read. After 0 the callback reports the save, if a file is chosen.
int CFileAgentWinRT::ExportLocalFile(const std::wstring& suggestedName, const std::wstring& extension,
                                     const std::wstring& typeName, const std::wstring& localPath,
                                     FileNamedStatusCallback callback) {
  const std::filesystem::path path(Utf8FromWString(localPath));
  std::uint64_t size = 0;
  if (FAILED(vp::GetFileSize(path, size)) || size == 0) return -2;
  // This open only tests for read access, to give that failure its own code; the contents are read
  // separately below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -3;
  ::close(fd);
  std::string bytes;
  if (FAILED(vp::ReadFileBytes(path, bytes))) return -5;
  // The local string may go out of scope on return, since SaveDataWithPicker copies the bytes
  // before it opens the picker.
  SaveDataWithPicker(suggestedName, extension, typeName, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     bytes.size(), std::move(callback));
  return 0;
}

int CFileAgentWinRT::ImportFileToLocal(const std::wstring& /*title*/, const std::wstring& extensions,
                                       const std::wstring& /*typeName*/, const std::wstring& localPath,
                                       FileDataCallback callback) {
  const std::filesystem::path target(Utf8FromWString(localPath));
  return PickFileData(extensions, [target, callback](const wchar_t* name, const std::uint8_t* data,
                                                     std::uint64_t size) {
    // No file chosen, a failed read and an empty file all stop here: the target is left as it was
    // and the callback is not called.
    if (size == 0 || !data) return;
    HRESULT hr = vp::WriteFileAtomic(target, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!callback) return;
    if (FAILED(hr)) {
      vp::TraceF("file agent: cannot write %s (%s)", target.c_str(), vp::HrHex(hr).c_str());
      // A name with null data tells the receiver that the file was read but could not be stored;
      // after a successful write it gets the name together with the bytes.
      callback(name, nullptr, 0);
      return;
    }
    callback(name, data, size);
  });
}
