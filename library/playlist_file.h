// Playlist files ".vmppl": UTF-8 text, one absolute path per line, each line
// ending in LF; the media paths in list order, then their subtitle files.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_file.h"
#include "library/playlist_content.h"
#include "platform/core/hresult.h"

namespace Quenda {

inline constexpr const wchar_t* kPlaylistFileExtension = L".vmppl";
inline constexpr const wchar_t* kPlaylistFileTypeName = L"Play List File";
inline constexpr const wchar_t* kPlaylistSuggestedName = L"MediaPlayList";
inline constexpr const wchar_t* kPlaylistLoadedHint = L"Playlist loaded!";
// Told when no entry of a loaded playlist file opens (the list is kept).
inline constexpr const wchar_t* kPlaylistNothingOpened =
    L"No entry of the playlist file could be opened; the playlist is kept as it was.";

// Media paths shorter than 5 units are left out; a subtitle path is written
// once when it pairs with a written media path.
std::wstring BuildPlaylistText(const std::vector<std::wstring>& mediaPaths,
                               const std::vector<std::wstring>& subtitlePaths);
std::wstring BuildPlaylistText(const PlaylistContent& content);

// Lines at LF; one CR before the LF is dropped; a final LF gives no extra
// entry; empty lines in the middle stay (they fail to open).
std::vector<std::wstring> SplitPlaylistText(std::wstring_view text);

// UTF-8 without a byte-order mark, written through a temporary file.
HRESULT WritePlaylistFile(const std::filesystem::path& file, const std::wstring& text);
// Reads the entries; on failure entries is left as it was. A leading UTF-8
// byte-order mark is skipped.
HRESULT ReadPlaylistFile(const std::filesystem::path& file, std::vector<std::wstring>& entries);

// Opens every entry as a regular file (null for one that does not open);
// progress gets (opened so far, total) after each entry.
std::vector<LibraryFileRef> OpenPlaylistEntries(const std::vector<std::wstring>& entries,
                                         const std::function<void(int, int)>& progress = {});

// Replaces the content by the opened files (Clear, then AddFile for each).
// Returns the number of entries that did not open.
int FillFromPlaylist(PlaylistContent& content, const std::vector<LibraryFileRef>& opened);

}  // namespace Quenda
