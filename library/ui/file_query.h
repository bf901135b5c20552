// Folder listings of the playlist's side controls: a query result that gives
// its files (the neighbouring files that may come with a file activation, or a
// folder listed by type), and the folder listing behind the previous/next
// control and the single-item expansion.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/task.h"
#include "platform/storage/storage_file.h"

namespace Quenda {

// A set of files that can be asked for all of them (on the thread pool).
class IFileQueryResult {
 public:
  virtual ~IFileQueryResult() = default;
  virtual vp::Task<std::vector<vp::Ref<vp::StorageFile>>> GetFilesAsync() = 0;
};
using FileQueryRef = std::shared_ptr<IFileQueryResult>;

// Name order as a file browser shows it: letter case ignored, runs of digits
// compared by their value ("a2" before "a10"), then the plain text.
bool NaturalNameLess(const std::wstring& a, const std::wstring& b);

// The regular files directly inside a folder whose type (compared without
// regard to ASCII case) is one of types, in name order. Throws vp::PlatformError
// when the folder cannot be listed.
std::vector<vp::Ref<vp::StorageFile>> ListFolderFilesOfTypes(const std::filesystem::path& folder,
                                                             const std::vector<std::wstring>& types);

// The same as a query result (listed on the thread pool at each GetFilesAsync).
FileQueryRef MakeFolderQuery(std::filesystem::path folder, std::vector<std::wstring> types);

}  // namespace Quenda
