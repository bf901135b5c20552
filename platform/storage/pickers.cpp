/*
 * Holds the process-wide picker provider and implements the one that answers from a script,
 * without any UI. A test queues answers first. Each pick then records its options, takes the front
 * answer and returns an already completed task, all under the provider's mutex. The recorded
 * requests and the remaining answers can be read back as copies afterwards.
 */
#include "platform/storage/pickers.h"

namespace vp {

namespace {
std::mutex g_providerMutex;
std::shared_ptr<IPickerProvider> g_provider;
}  // namespace

void SetPickerProvider(std::shared_ptr<IPickerProvider> provider) {
  std::lock_guard<std::mutex> g(g_providerMutex);
  g_provider = std::move(provider);
}

std::shared_ptr<IPickerProvider> GetPickerProvider() {
  std::lock_guard<std::mutex> g(g_providerMutex);
  // Also runs after SetPickerProvider(nullptr). The new provider has an empty queue, so its picks
  // cancel, and it is stored so that later callers share it.
  if (!g_provider) g_provider = std::make_shared<ScriptedPickerProvider>();
  return g_provider;
}

void ScriptedPickerProvider::QueueAnswer(std::vector<std::filesystem::path> paths) {
  std::lock_guard<std::mutex> g(m_);
  answers_.push_back(std::move(paths));
}

std::size_t ScriptedPickerProvider::PendingAnswers() const {
  std::lock_guard<std::mutex> g(m_);
  return answers_.size();
}

std::vector<FileOpenPickerOptions> ScriptedPickerProvider::OpenRequests() const {
  std::lock_guard<std::mutex> g(m_);
  return open_;
}
std::vector<FileSavePickerOptions> ScriptedPickerProvider::SaveRequests() const {
  std::lock_guard<std::mutex> g(m_);
  return save_;
}
std::vector<FolderPickerOptions> ScriptedPickerProvider::FolderRequests() const {
  std::lock_guard<std::mutex> g(m_);
  return folder_;
}
std::size_t ScriptedPickerProvider::RequestCount() const {
  std::lock_guard<std::mutex> g(m_);
  return open_.size() + save_.size() + folder_.size();
}

// The caller must hold m_, since the non-recursive mutex cannot be locked again here. An exhausted
// queue and a queued cancel both return an empty list.
std::vector<std::filesystem::path> ScriptedPickerProvider::Next() {
  if (answers_.empty()) return {};
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

Task<Ref<StorageFile>> ScriptedPickerProvider::PickSingleFileAsync(const FileOpenPickerOptions& options) {
  std::lock_guard<std::mutex> g(m_);
  open_.push_back(options);
  auto a = Next();
  // Only the first path counts; further paths in the same answer are dropped with it, not kept for
  // the next pick.
  return TaskFromResult(a.empty() ? Ref<StorageFile>() : MakeRef<StorageFile>(a.front()));
}

Task<std::vector<Ref<StorageFile>>> ScriptedPickerProvider::PickMultipleFilesAsync(const FileOpenPickerOptions& options) {
  std::lock_guard<std::mutex> g(m_);
  open_.push_back(options);
  std::vector<Ref<StorageFile>> files;
  // A cancel leaves the list empty rather than holding a null file.
  for (auto& p : Next()) files.push_back(MakeRef<StorageFile>(p));
  return TaskFromResult(std::move(files));
}

Task<Ref<StorageFile>> ScriptedPickerProvider::PickSaveFileAsync(const FileSavePickerOptions& options) {
  std::lock_guard<std::mutex> g(m_);
  save_.push_back(options);
  auto a = Next();
  // The chosen path is only wrapped, so the file need not exist yet.
  return TaskFromResult(a.empty() ? Ref<StorageFile>() : MakeRef<StorageFile>(a.front()));
}

Task<Ref<StorageFolder>> ScriptedPickerProvider::PickSingleFolderAsync(const FolderPickerOptions& options) {
  std::lock_guard<std::mutex> g(m_);
  folder_.push_back(options);
  auto a = Next();
  return TaskFromResult(a.empty() ? Ref<StorageFolder>() : MakeRef<StorageFolder>(a.front()));
}

}  // namespace vp
