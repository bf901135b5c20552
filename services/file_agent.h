// The file agent: path building for the application's local, temporary and
// roaming folders, pickers, and whole-file text and byte reads and writes.
// Callers hold IFileAgent (tests may swap in a fake); GetFileAgent gives the
// one process-wide CFileAgentWinRT.
//
// Asynchronous operations return at once and report through their callable:
// text, save and picker results arrive on the calling view's UI thread (the
// dispatcher of the calling thread; without one, on the worker that finished);
// byte reads call back on the thread pool worker that read the file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/runtime.h"
#include "platform/storage/storage_file.h"

namespace vp {
class IExecutor;
}

// (file name or null, bytes or null, size). A cancelled or failed read gives
// (null, null, 0).
using FileDataCallback = std::function<void(const wchar_t* name, const std::uint8_t* data, std::uint64_t size)>;
// (status, text): status 0 on success.
using FileTextCallback = std::function<void(int status, const std::wstring& text)>;
// (status): 0 when the file was written, -1 when it was not.
using FileStatusCallback = std::function<void(int status)>;
// (file name, status).
using FileNamedStatusCallback = std::function<void(const std::wstring& name, int status)>;

class IFileAgent {
 public:
  virtual ~IFileAgent();
  // The operations with a default throw std::logic_error("NotImpl").
  // Extensions are ";"-separated, each with its dot. Always returns 0.
  virtual int PickFileData(const std::wstring& extensions, FileDataCallback callback);
  virtual void PickTextFile(FileTextCallback callback, const wchar_t* extension);
  virtual void SaveTextWithPicker(const std::wstring& text, FileStatusCallback callback,
                                  const std::wstring& suggestedName, const std::wstring& extension,
                                  const std::wstring& typeName);
  virtual void OpenTextFile(const std::wstring& path, FileTextCallback callback);
  virtual int Reserved();  // kept for the interface's layout; returns 0
  // Copies the bytes at once. Always returns 0.
  virtual int SaveDataWithPicker(const std::wstring& suggestedName, const std::wstring& extension,
                                 const std::wstring& typeName, const std::uint8_t* data, std::uint64_t size,
                                 FileNamedStatusCallback callback);
  // 0 handed to the save picker, -2 missing or empty file (no picker), -3 the
  // file cannot be opened, -5 it cannot be read. The callback may be empty.
  virtual int ExportLocalFile(const std::wstring& suggestedName, const std::wstring& extension,
                              const std::wstring& typeName, const std::wstring& localPath,
                              FileNamedStatusCallback callback);
  // Picks a file, writes its bytes to localPath and then calls back with
  // (name, bytes, size). Nothing is called for a cancelled pick or an empty
  // file; a failed local write calls back with (name, null, 0).
  virtual int ImportFileToLocal(const std::wstring& title, const std::wstring& extensions,
                                const std::wstring& typeName, const std::wstring& localPath,
                                FileDataCallback callback);

  // Path joins. A null or empty name gives the folder itself, with its
  // trailing "/". "\" in names stands for the folder separator.
  virtual std::wstring LocalPathBuffer(const wchar_t* name) = 0;
  virtual std::wstring TempPathBuffer(const wchar_t* name) = 0;
  virtual std::wstring LocalPath(const std::wstring& name) = 0;
  virtual std::wstring TempPath(const std::wstring& name) = 0;
  virtual std::wstring RoamingPath(const std::wstring& name) = 0;
  virtual std::string LocalPathUtf8(const std::wstring& name) = 0;
  virtual std::string TempPathUtf8(const std::wstring& name) = 0;
  virtual std::string RoamingPathUtf8(const std::wstring& name) = 0;
  // Kilobytes.
  virtual std::uint64_t RoamingStorageQuota();
  // prefix (null: "FILE") + UTC yyyyMMddHHmmss [+ 8 digits of the ms tick count] + extension.
  virtual std::wstring MakeTimeStampedName(const wchar_t* prefix, const wchar_t* extension, bool withTicks);
};

class CFileAgentWinRT : public IFileAgent {
 public:
  // The application's folders (GetAppFolders).
  CFileAgentWinRT();
  // Explicit folders (tests, tools).
  CFileAgentWinRT(std::filesystem::path local, std::filesystem::path temp, std::filesystem::path roaming);

  int PickFileData(const std::wstring& extensions, FileDataCallback callback) override;
  void PickTextFile(FileTextCallback callback, const wchar_t* extension) override;
  void SaveTextWithPicker(const std::wstring& text, FileStatusCallback callback, const std::wstring& suggestedName,
                          const std::wstring& extension, const std::wstring& typeName) override;
  void OpenTextFile(const std::wstring& path, FileTextCallback callback) override;
  int Reserved() override { return 0; }
  int SaveDataWithPicker(const std::wstring& suggestedName, const std::wstring& extension,
                         const std::wstring& typeName, const std::uint8_t* data, std::uint64_t size,
                         FileNamedStatusCallback callback) override;
  int ExportLocalFile(const std::wstring& suggestedName, const std::wstring& extension, const std::wstring& typeName,
                      const std::wstring& localPath, FileNamedStatusCallback callback) override;
  int ImportFileToLocal(const std::wstring& title, const std::wstring& extensions, const std::wstring& typeName,
                        const std::wstring& localPath, FileDataCallback callback) override;

  std::wstring LocalPathBuffer(const wchar_t* name) override;
  std::wstring TempPathBuffer(const wchar_t* name) override;
  std::wstring LocalPath(const std::wstring& name) override;
  std::wstring TempPath(const std::wstring& name) override;
  std::wstring RoamingPath(const std::wstring& name) override;
  std::string LocalPathUtf8(const std::wstring& name) override;
  std::string TempPathUtf8(const std::wstring& name) override;
  std::string RoamingPathUtf8(const std::wstring& name) override;
  std::uint64_t RoamingStorageQuota() override;
  std::wstring MakeTimeStampedName(const wchar_t* prefix, const wchar_t* extension, bool withTicks) override;

  // Operations on a file object the caller already holds (null: nothing is called).
  // Text: the platform reader (BOM or UTF-8); when the bytes are not valid
  // there, they are converted from the system's ANSI code page instead.
  void ReadStorageFileText(vp::Ref<vp::StorageFile> file, FileTextCallback callback);
  void WriteStorageFileText(vp::Ref<vp::StorageFile> file, const std::wstring& text, FileStatusCallback callback);
  void ReadStorageFileBytes(vp::Ref<vp::StorageFile> file, FileDataCallback callback);

 private:
  std::wstring local_, temp_, roaming_;  // each ends with "/"
};

IFileAgent* GetFileAgent();

// The folder joining rule of the agent (exposed for its tests).
std::wstring JoinFolderPath(const std::wstring& folder, const std::wstring& name);
