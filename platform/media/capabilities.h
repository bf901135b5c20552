// What "the platform's own decoders" accept when a file is opened directly.
// The player refuses a file whose container or codecs the table refuses, with
// MediaFailed, so that callers fall back to their own stream source. Tests and
// the feature level set the table.
#pragma once
#include <cstdint>
#include <set>
#include <string>

namespace vp::media {

struct PlatformCapabilities {
  // FFmpeg demuxer names ("mov", "matroska", "flac", "wav", ...) and decoder
  // names ("h264", "hevc", "aac", ...). An empty accept list accepts everything
  // not refused.
  std::set<std::string> acceptedContainers;
  std::set<std::string> refusedContainers;
  std::set<std::string> acceptedCodecs;
  std::set<std::string> refusedCodecs;

  // The largest picture a video may have (its coded size): a file claiming
  // more is refused before any picture of it is allocated.
  int maxPictureSide = 16384;
  std::int64_t maxPicturePixels = std::int64_t{1} << 26;

  bool AcceptsContainer(const std::string& demuxerNames) const;  // comma-separated list as FFmpeg gives it
  bool AcceptsCodec(const std::string& codec) const;
  bool AcceptsPictureSize(std::int64_t width, std::int64_t height) const;
};

// Frame threads for decoding a video: each holds a picture and scratch of its
// own (about 8 MiB at 1080p), so a stream gets a thread for every third of
// 1080p at 30 frames a second it carries (at least 2, 0 frames a second counting as 30), no more than the
// machine's cores + 1 or 16, and no more than 192 MiB of pictures in flight
// (samples of more than 8 bits take two bytes each).
// 0 (FFmpeg's own count) while the picture size is not known.
int VideoDecodeThreads(int width, int height, double framesPerSecond, unsigned cores, int bitsPerSample = 8);
// The bits of a picture's first sample in an FFmpeg pixel format (an
// AVPixelFormat value); 8 for a format not known.
int SampleBits(int pixelFormat);

// Whether a video decoder (FFmpeg's name of it, "libdav1d", ...) is opened in
// low-delay mode: libdav1d then decodes one picture at a time over all its
// threads instead of a picture a thread, so it holds no pictures in flight of
// its own, and at the end of input no picture is still inside it (its
// wrapper's drain stops at the first "not yet" and would lose them).
bool VideoDecoderLowDelay(const std::string& decoder);

// The process-wide table (accepts everything by default).
PlatformCapabilities GetPlatformCapabilities();
void SetPlatformCapabilities(const PlatformCapabilities& caps);

}  // namespace vp::media
