// The auto-saved playlist and the recent list, kept in the platform's access
// lists with "position|length|delay" metadata per media entry.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "library/library_file.h"
#include "library/playlist_content.h"
#include "platform/storage/access_lists.h"

namespace Quenda {

// 0 before any restore, 1 while one runs, 2 when the last one finished.
inline std::atomic<std::int32_t> PlaylistRestoreState{0};
// Load progress value that tells the page the restore has ended.
constexpr double kRestoreProgressDone = 1.0002;

// The entries the auto-save writes: the media items in list order (up to the
// capacity), then each subtitle file that pairs with a saved media path, with
// empty metadata, while room is left. dropped (when given) counts what did not fit.
std::vector<std::pair<std::wstring, std::wstring>> BuildAutoSaveEntries(const PlaylistContent& content,
                                                                        std::uint32_t capacity,
                                                                        std::size_t* dropped = nullptr);

struct AutoSaveResult {
  HRESULT hr = S_OK;
  std::size_t saved = 0;
  std::size_t dropped = 0;
};
// Replaces the future-access list by the playlist in one write: the old list
// stays whole until the new one is complete. Never throws.
AutoSaveResult AutoSaveList(vp::StorageItemAccessList& futureAccess, const PlaylistContent& content);

// Clears both lists (the auto-saved list switched off).
HRESULT ClearSavedLists(vp::StorageItemAccessList& futureAccess, vp::StorageItemAccessList& recent);

// Puts an item's file into the recent list with its metadata.
HRESULT AddToRecentList(vp::StorageItemAccessList& recent, const LVData::PLItem& item);

struct RestoredEntry {
  LibraryFileRef file;  // null when the file no longer opens
  std::wstring metadata;
};

// Reads the future-access list from its last entry to its first (the saved
// order) and opens each file. progress receives 0.0 first (when there are
// entries), then opened/total after each file that opened. Stops early, with
// an empty result, once cancel becomes true.
std::vector<RestoredEntry> ReadAutoSavedEntries(const vp::StorageItemAccessList& futureAccess,
                                                const std::function<void(double)>& progress = {},
                                                const std::atomic<bool>* cancel = nullptr);

struct RestoreOutcome {
  int currentIndex = -1;            // the item made current from lastPLidx, -1 for none
  std::int64_t startPosition = 0;   // where the page starts it (first restore only)
  std::wstring startPositionPath;   // set when startPosition > 0
};

// Clears the content and lists the restored files with their metadata; the
// item at lastPLidx (when in range) becomes current.
RestoreOutcome ApplyRestoredEntries(PlaylistContent& content, const std::vector<RestoredEntry>& entries,
                                    int lastPLidx, bool firstRestore);

}  // namespace Quenda
