// What a media file shows of itself: a thumbnail (the embedded cover of a
// song, a frame of a video, the picture of an image file) and the music
// properties read from its tags, both through FFmpeg.
//
// Every read has a time limit (and may be cancelled): the file is read through
// our own non-blocking reader and FFmpeg's interrupt callback, so a stalled
// pipe or a hostile file ends the read with an empty result. Nothing here
// throws for a bad file: a missing, unreadable or undecodable file gives no
// thumbnail (null) and empty properties. Only the given file is read; links
// inside it (playlists, references to other files, URLs) are never followed.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/core/task.h"

namespace vp {

// The views of a thumbnail request, with the platform's values.
enum class ThumbnailMode { PicturesView = 0, VideosView = 1, MusicView = 2, DocumentsView = 3, ListView = 4, SingleItem = 5 };
// Taken for the callers' sake, with the platform's values. Thumbnails are made
// fresh at every request and always fitted to the requested size, so the
// options change nothing.
enum class ThumbnailOptions { None = 0, ReturnOnlyIfCached = 1, ResizeThumbnail = 2, UseCurrentScale = 4 };

inline constexpr std::chrono::milliseconds kDefaultMediaReadLimit{3000};

struct MediaReadLimits {
  std::chrono::milliseconds TimeLimit = kDefaultMediaReadLimit;
  CancellationToken Cancel;  // a cancelled token ends the read as the time limit does
};

// A thumbnail picture: straight-alpha BGRA rows, top row first, upright (the
// file's display rotation or EXIF orientation applied). The fields are what
// the UI's image source takes: ImageSource::FromBgra(Pixels.data(), Width, Height, Stride).
struct StorageItemThumbnail {
  int Width = 0;
  int Height = 0;
  int Stride = 0;  // Width * 4
  std::vector<std::uint8_t> Pixels;
  // The picture's upright size before it was fitted.
  int OriginalWidth = 0;
  int OriginalHeight = 0;
};

struct MusicProperties {
  std::wstring Title;
  std::wstring Artist;
  std::wstring Album;
  int TrackNumber = 0;        // the leading number of the "track" tag ("3/12" gives 3); 0 when none
  std::int64_t Duration = 0;  // 100-ns ticks; 0 when the header does not tell
};

// The thumbnail of a file, fitted into requestedSize x requestedSize with its
// aspect kept (never enlarged). Music, documents, list and single-item views
// take the attached picture (a front cover first) and else a video frame;
// videos and pictures views take a frame (about a tenth into the video, at
// most 10 s in; an image file's picture) and else the attached picture.
// Null when there is none, requestedSize is 0, or the time limit passed.
Ref<StorageItemThumbnail> ReadThumbnail(const std::filesystem::path& path, ThumbnailMode mode,
                                        std::uint32_t requestedSize, const MediaReadLimits& limits = {});

// Title, artist and album from the container's tags (ID3, Vorbis comments, MP4
// and others, keys in any case; for a file without video, its first audio
// stream's tags where the container has none). Empty fields when missing.
MusicProperties ReadMusicProperties(const std::filesystem::path& path, const MediaReadLimits& limits = {});

// Packed BGRA pixels of w x h turned upright for an EXIF orientation (1..8;
// others leave them as they are); the turned size goes to outW, outH.
std::vector<std::uint8_t> OrientBgra(const std::vector<std::uint8_t>& in, int w, int h, int orientation, int* outW,
                                     int* outH);

}  // namespace vp
