// platform/storage: files, folders, app folders, the local settings container
// and pickers, in place of the platform's storage services.
//   file_io.h         whole-file reads (64-bit sizes), atomic writes, text decoding
//   storage_file.h    StorageFile, StorageFolder (asynchronous on the thread pool),
//                     ApplicationData (local, roaming, temp folders), KnownFolders
//   media_info.h      thumbnails and music properties on FFmpeg, with a time limit
//                     (StorageFile::GetThumbnailAsync, Properties().GetMusicPropertiesAsync)
//   local_settings.h  the local settings container (type-tagged JSON, written atomically)
//   pickers.h         open/save/folder pickers behind IPickerProvider; a scripted provider
//   remote_storage.h  entries of another machine (media servers) listed like local ones
#pragma once
#include "platform/storage/file_io.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/media_info.h"
#include "platform/storage/pickers.h"
#include "platform/storage/remote_storage.h"
#include "platform/storage/storage_file.h"
