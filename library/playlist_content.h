// The add path of the playlist: items without duplicates, subtitle files kept
// apart, and the pairing of subtitle files with media files.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_file.h"
#include "library/lvdata.h"

namespace Quenda {

// ".ass" ".ssa" ".srt" ".smi" ".scc" ".stl" ".xml" ".lrc" ".sub" ".idx", any ASCII case.
bool IsSubtitleFileType(std::wstring_view fileType);
// The same set without ".idx": the types collected from a media file's folder.
bool IsFolderSubtitleFileType(std::wstring_view fileType);
// ".vmppl", any ASCII case.
bool IsPlaylistFileType(std::wstring_view fileType);

// The pairing prefix of a media path: the path up to and including the last
// dot of its file name, or the path and "." when the name has no dot. Nothing
// when the path is shorter than 4 units or the prefix shorter than 5.
std::optional<std::wstring> CompanionPrefix(std::wstring_view mediaPath);
// True when subtitlePath is longer than the media path's prefix and starts
// with it (case-sensitive).
bool IsCompanionPath(std::wstring_view subtitlePath, std::wstring_view mediaPath);

class PlaylistContent {
 public:
  using ItemVector = LVData::ObservableVector<vp::Ref<LVData::PLItem>>;

  PlaylistContent();

  // Called when AddFile meets an already listed item that has a realized row.
  std::function<void(const vp::Ref<LVData::PLItem>&)> selectContainer;

  const vp::Ref<ItemVector>& Items() const { return data_.Items(); }
  std::vector<LibraryFileRef> subtitleFiles;
  std::vector<LibraryFileRef> pendingFiles;
  vp::Ref<LVData::PLItem> lastAddedItem;

  // Lists a media file once, files a subtitle file into subtitleFiles.
  void AddFile(const LibraryFileRef& file);
  // Appends unless a file of the same path is there; true when appended.
  bool AddSubtitleFile(const LibraryFileRef& file);
  // For a file opened alone: a subtitle type goes to AddSubtitleFile.
  bool TryAddSubtitleFile(const LibraryFileRef& file);
  // Adds the subtitle files of the first pending file's folder that pair with
  // a pending file, then empties pendingFiles. An unreachable folder keeps them.
  void CollectFolderSubtitles();
  // The subtitle files that pair with the media file, in subtitleFiles order.
  std::vector<LibraryFileRef> FindSubtitlesFor(const LibraryFileRef& mediaFile) const;
  // Index of the item with the same path, -1 when none.
  int IndexOfPath(std::wstring_view path) const;
  void Clear();

 private:
  LVData::PlaylistItemData data_;
};

}  // namespace Quenda
