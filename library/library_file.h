// A file or folder of the library known by its full path. The playlist, its
// lists and the saved data refer to files through this handle.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/runtime.h"

namespace Quenda {

class LibraryFile {
 public:
  explicit LibraryFile(std::wstring path) : path_(std::move(path)) {}

  const std::wstring& Path() const { return path_; }
  // The last component of the path.
  std::wstring Name() const;
  // The extension of the name with its dot, as written (".MKV"); empty without one.
  std::wstring FileType() const;
  // Creation time as 100 ns since 1601-01-01 UTC (birth time where the file
  // system keeps one, else the modification time); 0 when it cannot be read.
  std::int64_t DateCreated() const;

  bool IsRegularFile() const;
  bool IsFolder() const;

 private:
  std::wstring path_;
};

using LibraryFileRef = vp::Ref<LibraryFile>;

// Opens a path as a file: null unless it names an existing regular file.
LibraryFileRef OpenFileFromPath(const std::wstring& path);
// Opens a path as a folder: null unless it names an existing folder.
LibraryFileRef OpenFolderFromPath(const std::wstring& path);
// The regular files at the top level of a folder, sorted by path.
std::vector<LibraryFileRef> ListFolderFiles(const std::wstring& folder);

std::filesystem::path ToFsPath(const std::wstring& path);

}  // namespace Quenda
