// mss-dump FILE [--seek T] [--decode-audio] [--decode-video] [--count N] [--quiet]:
// plays a file through the FFmpeg media stream source the way the player pulls
// it (Starting, then sample requests per stream) and prints every sample's
// time, duration, key flag, size and a hash of its bytes. T is in seconds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/ffmpeg_media_source.h"
#include "platform/core/text.h"

using namespace vp::media;

static std::uint64_t Fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

int main(int argc, char** argv) {
  std::string file;
  double seek = -1;
  bool decodeAudio = false, decodeVideo = false, quiet = false;
  long limit = -1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seek") && i + 1 < argc) seek = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--count") && i + 1 < argc) limit = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--decode-audio")) decodeAudio = true;
    else if (!std::strcmp(argv[i], "--decode-video")) decodeVideo = true;
    else if (!std::strcmp(argv[i], "--quiet")) quiet = true;
    else file = argv[i];
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: mss-dump FILE [--seek T] [--decode-audio] [--decode-video] [--count N] [--quiet]\n");
    return 2;
  }
  auto stream = FileRandomAccessStream::Open(file);
  if (!stream) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  HRESULT hr = S_OK;
  auto src = FFmpegMediaSource::CreateFromStream({stream}, 1, {vp::Utf8ToWide(file)}, decodeAudio, decodeVideo,
                                                 FFmpegOpenOptions{}, &hr);
  if (!src || !src->mediaStreamSource) {
    std::printf("open failed: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  auto mss = src->mediaStreamSource;
  TimeSpan actual = 0;
  std::optional<TimeSpan> start;
  if (seek >= 0) start = static_cast<TimeSpan>(seek * kTicksPerSecond);
  else start = 0;
  mss->RequestStart(start, &actual);
  std::printf("start %lld\n", static_cast<long long>(actual));
  auto descriptors = mss->Descriptors();
  for (std::size_t d = 0; d < descriptors.size(); ++d) {
    const char* kind = descriptors[d]->Kind() == MediaStreamKind::Video ? "video" : "audio";
    long count = 0;
    std::uint64_t total = 0;
    for (;;) {
      if (limit >= 0 && count >= limit) break;
      Ref<MediaStreamSample> sample;
      if (FAILED(mss->RequestSample(descriptors[d], &sample)) || !sample) break;
      auto buf = sample->Buffer();
      std::size_t n = buf ? buf->Length() : 0;
      std::uint64_t h = n ? Fnv1a(buf->Data(), n) : 0;
      total += n;
      if (!quiet)
        std::printf("%s %zu %lld %lld %d %zu %016llx\n", kind, d, static_cast<long long>(sample->Timestamp),
                    static_cast<long long>(sample->Duration), sample->KeyFrame ? 1 : 0, n,
                    static_cast<unsigned long long>(h));
      sample->MarkProcessed();
      ++count;
    }
    std::printf("%s %zu: %ld samples, %llu bytes\n", kind, d, count, static_cast<unsigned long long>(total));
    // Rewind for the next stream so that each stream is dumped from the start position.
    if (d + 1 < descriptors.size()) mss->RequestStart(start, &actual);
  }
  return 0;
}
