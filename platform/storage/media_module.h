// Thumbnails and tags are read through FFmpeg in a module of the storage layer
// of its own, libvp_storage_media.so, which the layer loads (dlopen) when the
// first thumbnail or tag is read: a program that only lists folders never loads
// FFmpeg and the many libraries it needs. The module exports one function,
// vp_storage_media_functions, which gives the table below.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/storage/media_info.h"

namespace vp::storage_media {

// The module's file name, and where it is installed beside the program
// (PREFIX/bin/vorelplayer, PREFIX/lib/vorelplayer/).
inline constexpr char kModuleName[] = "libvp_storage_media.so";
inline constexpr char kEntrySymbol[] = "vp_storage_media_functions";

struct Functions {
  // Names this table and the types it passes as the module's build has them
  // (VP_STORAGE_MEDIA_INTERFACE, from the headers' contents): a module of
  // another build is not used.
  const char* interfaceId;
  // As ReadThumbnail and ReadMusicProperties (which catch what these throw).
  Ref<StorageItemThumbnail> (*readThumbnail)(const std::filesystem::path& path, ThumbnailMode mode,
                                             std::uint32_t requestedSize, const MediaReadLimits& limits);
  MusicProperties (*readMusicProperties)(const std::filesystem::path& path, const MediaReadLimits& limits);
};
using EntryFunction = const Functions* (*)();

// The files the module is looked for in, in order, for a program in
// executableFolder: the installed layout (../lib/vorelplayer/), beside the
// program (the build tree's vorelplayer), then the build tree's own module
// (for its tests and tools). An empty folder gives only the last.
std::vector<std::filesystem::path> ModuleCandidates(const std::filesystem::path& executableFolder);

// The module's table, loaded on the first call (later calls give the same);
// null when no candidate loads, which is traced once.
const Functions* Module();

}  // namespace vp::storage_media
