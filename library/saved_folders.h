// The "SavedFolders" file of the local folder: one folder path per line, each
// followed by LF, in list order.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_file.h"
#include "platform/core/hresult.h"

namespace Quenda {

inline constexpr const char* kSavedFoldersFileName = "SavedFolders";

std::wstring BuildSavedFoldersText(const std::vector<std::wstring>& paths);
// Lines at LF, one trailing CR dropped; empty lines name no folder and are skipped.
std::vector<std::wstring> SplitSavedFoldersText(std::wstring_view text);

// The saved folder links. Every stored path is kept, also one whose folder
// does not open now (a drive that is not mounted): it is only left out of
// the listing.
class SavedFolderList {
 public:
  SavedFolderList();  // the file in the app's local folder
  explicit SavedFolderList(std::filesystem::path file);

  struct Listed {
    std::size_t entry;  // index into Entries()
    LibraryFileRef folder;
  };

  // Reads the file. A missing file is an empty list (S_FALSE); a failed read
  // keeps the list as it was, returns the error and blocks writes until a
  // later Load succeeds, so the file is never replaced by less than it held.
  HRESULT Load();
  // The entries whose folder opens now, in file order.
  std::vector<Listed> List() const;
  // Appends a link (the same folder may be added twice) and writes the file.
  HRESULT Add(const std::wstring& folderPath);
  // Removes one entry and writes the file.
  HRESULT RemoveAt(std::size_t entry);
  HRESULT Save() const;

  const std::vector<std::wstring>& Entries() const { return entries_; }
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<std::wstring> entries_;
  bool writeBlocked_ = false;
};

}  // namespace Quenda
