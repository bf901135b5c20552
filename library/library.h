// library: the stored side of the playlist and media library.
//   position_store.h   PlaybackPositionStore and "ppl.dat"
//   lvdata.h           LVData::PLItem, LVData::PlaylistItemData, LVData::Item
//   list_metadata.h    "position|length|delay" metadata of access-list entries
//   playlist_content.h AddFile, subtitle files and the pairing rule
//   playlist_file.h    ".vmppl" playlist files
//   saved_folders.h    the "SavedFolders" file and its links
//   autosave.h         auto-saved playlist and recent list (needs platform/storage)
//   library_file.h     files known by path
//   file_io.h          whole-file read, atomic write
#pragma once
#include "library/library_file.h"
#include "library/list_metadata.h"
#include "library/lvdata.h"
#include "library/playlist_content.h"
#include "library/playlist_file.h"
#include "library/position_store.h"
#include "library/saved_folders.h"
