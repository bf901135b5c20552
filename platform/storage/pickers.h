// File and folder pickers behind one interface. The program installs the
// provider it runs with (the drawn one of the UI layer, or a scripted one for
// tests and command lines); without one every pick is cancelled.
// A pick completes with a null file when the user cancels.
#pragma once
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/storage/storage_file.h"

namespace vp {

enum class PickerViewMode { List, Thumbnail };
enum class PickerLocationId {
  DocumentsLibrary, ComputerFolder, Desktop, Downloads, HomeGroup, MusicLibrary, PicturesLibrary, VideosLibrary,
  Objects3D, Unspecified
};

struct FileOpenPickerOptions {
  PickerViewMode viewMode = PickerViewMode::List;
  PickerLocationId suggestedStartLocation = PickerLocationId::Unspecified;
  std::vector<std::wstring> fileTypeFilter;  // ".png", ".jpg", ... or "*"
};

struct FileSavePickerOptions {
  PickerLocationId suggestedStartLocation = PickerLocationId::Unspecified;
  // Type name -> its extensions, in the order shown.
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> fileTypeChoices;
  std::wstring suggestedFileName;
};

struct FolderPickerOptions {
  PickerViewMode viewMode = PickerViewMode::List;
  PickerLocationId suggestedStartLocation = PickerLocationId::Unspecified;
  std::vector<std::wstring> fileTypeFilter;
};

class IPickerProvider {
 public:
  virtual ~IPickerProvider() = default;
  virtual Task<Ref<StorageFile>> PickSingleFileAsync(const FileOpenPickerOptions& options) = 0;
  virtual Task<std::vector<Ref<StorageFile>>> PickMultipleFilesAsync(const FileOpenPickerOptions& options) = 0;
  virtual Task<Ref<StorageFile>> PickSaveFileAsync(const FileSavePickerOptions& options) = 0;
  virtual Task<Ref<StorageFolder>> PickSingleFolderAsync(const FolderPickerOptions& options) = 0;
};

void SetPickerProvider(std::shared_ptr<IPickerProvider> provider);  // nullptr: every pick is cancelled
std::shared_ptr<IPickerProvider> GetPickerProvider();

// Answers picks from a queue: each answer is a list of paths (empty: cancel),
// taken in order by whichever pick comes next; an empty queue cancels. Every
// request is recorded for tests to inspect.
class ScriptedPickerProvider : public IPickerProvider {
 public:
  void QueueAnswer(std::vector<std::filesystem::path> paths);
  void QueueAnswer(std::filesystem::path path) { QueueAnswer(std::vector<std::filesystem::path>{std::move(path)}); }
  void QueueCancel() { QueueAnswer(std::vector<std::filesystem::path>{}); }
  std::size_t PendingAnswers() const;

  std::vector<FileOpenPickerOptions> OpenRequests() const;
  std::vector<FileSavePickerOptions> SaveRequests() const;
  std::vector<FolderPickerOptions> FolderRequests() const;
  std::size_t RequestCount() const;

  Task<Ref<StorageFile>> PickSingleFileAsync(const FileOpenPickerOptions& options) override;
  Task<std::vector<Ref<StorageFile>>> PickMultipleFilesAsync(const FileOpenPickerOptions& options) override;
  Task<Ref<StorageFile>> PickSaveFileAsync(const FileSavePickerOptions& options) override;
  Task<Ref<StorageFolder>> PickSingleFolderAsync(const FolderPickerOptions& options) override;

 private:
  std::vector<std::filesystem::path> Next();
  mutable std::mutex m_;
  std::deque<std::vector<std::filesystem::path>> answers_;
  std::vector<FileOpenPickerOptions> open_;
  std::vector<FileSavePickerOptions> save_;
  std::vector<FolderPickerOptions> folder_;
};

}  // namespace vp
