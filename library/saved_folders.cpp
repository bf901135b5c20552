/*
 * Keeps an ordered list of folder paths in memory and mirrors it to a UTF-8 text file with one
 * path per line. Load fills the list, and Add and RemoveAt each change it, rewrite the file
 * through Save, and undo their change when that fails. A failed read sets writeBlocked_, which
 * makes these writers refuse until a later Load succeeds or finds no file.
 */
#include "library/saved_folders.h"

#include "library/file_io.h"
#include "platform/core/appfolders.h"
#include "platform/core/text.h"

namespace Quenda {

std::wstring BuildSavedFoldersText(const std::vector<std::wstring>& paths) {
  std::wstring text;
  for (const auto& p : paths) {
    text += p;
    text += L'\n';
  }
  return text;
}

std::vector<std::wstring> SplitSavedFoldersText(std::wstring_view text) { return SplitTextLines(text, true); }

SavedFolderList::SavedFolderList() : SavedFolderList(vp::GetAppFolders().local / kSavedFoldersFileName) {}

SavedFolderList::SavedFolderList(std::filesystem::path file) : file_(std::move(file)) {}

HRESULT SavedFolderList::Load() {
  std::string bytes;
  HRESULT hr = ReadWholeFile(file_, bytes);
  if (hr == HR_FILE_NOT_FOUND) {
    entries_.clear();
    writeBlocked_ = false;
    return S_FALSE;
  }
  if (FAILED(hr)) {
    writeBlocked_ = true;
    return hr;
  }
  std::string_view v(bytes);
  // A UTF-8 byte order mark is removed before splitting, so it cannot become part of the first
  // path.
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  entries_ = SplitSavedFoldersText(vp::Utf8ToWide(v));
  writeBlocked_ = false;
  return S_OK;
}

std::vector<SavedFolderList::Listed> SavedFolderList::List() const {
  std::vector<Listed> out;
  // Listed carries the index into entries_, not the place in the result: with three entries of
  // which the second does not open, the result holds 0 and 2, the values RemoveAt expects.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (auto f = OpenFolderFromPath(entries_[i])) out.push_back({i, f});
  return out;
}

HRESULT SavedFolderList::Save() const {
  if (writeBlocked_) return E_NOT_VALID_STATE;
  return WriteFileAtomically(file_, vp::WideToUtf8(BuildSavedFoldersText(entries_)));
}

HRESULT SavedFolderList::Add(const std::wstring& folderPath) {
  // A path with LF inside would come back as two entries at the next Load.
  if (folderPath.empty() || folderPath.find(L'\n') != std::wstring::npos ||
      folderPath.find(L'\0') != std::wstring::npos)
    return E_INVALIDARG;
  if (writeBlocked_) return E_NOT_VALID_STATE;
  entries_.push_back(folderPath);
  HRESULT hr = Save();
  if (FAILED(hr)) entries_.pop_back();
  return hr;
}

HRESULT SavedFolderList::RemoveAt(std::size_t entry) {
  if (entry >= entries_.size()) return E_BOUNDS;
  if (writeBlocked_) return E_NOT_VALID_STATE;
  std::wstring removed = entries_[entry];
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(entry));
  HRESULT hr = Save();
  if (FAILED(hr)) entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(entry), removed);
  return hr;
}

}  // namespace Quenda
