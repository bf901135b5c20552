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
#include "tools/common/cli.h"

using namespace vp::media;

// XORs in each byte before multiplying, so the result depends on the order of the bytes; the
// arithmetic wraps modulo 2^64. With n 0 it would return the start value, but main doesn't call it
// for an empty sample and prints 0 instead.
static std::uint64_t Fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

static constexpr const char* kUsage =
    "usage: mss-dump FILE [--seek T] [--decode-audio] [--decode-video] [--count N] [--quiet]\n";

// Accepts s only as a whole: "1.5" passes, "1.5s" fails because end stops at the "s", and "" fails
// because end never moves. *out is written even on failure.
static bool ParseNumber(const char* s, double* out) {
  char* end = nullptr;
  *out = std::strtod(s, &end);
  return end != s && *end == '\0';
}

int main(int argc, char** argv) {
  std::string file;
  // A negative seek or limit stands for "not given": the dump then starts at 0 and has no sample
  // limit.
  double seek = -1;
  bool decodeAudio = false, decodeVideo = false, quiet = false;
  long limit = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    double n = 0;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--seek" || a == "--count") {
      // The value is taken before any option test, so "--seek -1" reads -1 as a number. i moves
      // past it only once it has parsed.
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], &n))
        return vp::tool::BadUsage("mss-dump", a + " takes a number", kUsage);
      ++i;
      if (a == "--seek") seek = n;
      else limit = static_cast<long>(n);
    } else if (a == "--decode-audio") decodeAudio = true;
    else if (a == "--decode-video") decodeVideo = true;
    else if (a == "--quiet") quiet = true;
    else if (vp::tool::IsOption(a)) return vp::tool::UnknownOption("mss-dump", a, kUsage);
    else if (!file.empty()) return vp::tool::BadUsage("mss-dump", "one FILE only", kUsage);
    else file = a;
  }
  if (file.empty()) return vp::tool::BadUsage("mss-dump", "needs a FILE", kUsage);
  auto stream = FileRandomAccessStream::Open(file);
  if (!stream) {
    // Open gives no reason, so the file is checked again for one; E_FAIL stands in when that check
    // finds nothing wrong.
    const HRESULT why = vp::tool::CheckReadable(file);
    vp::tool::PrintFailure("mss-dump", "open", file, FAILED(why) ? why : E_FAIL);
    return 1;
  }
  HRESULT hr = S_OK;
  auto src = FFmpegMediaSource::CreateFromStream({stream}, 1, {vp::Utf8ToWide(file)}, decodeAudio, decodeVideo,
                                                 FFmpegOpenOptions{}, &hr);
  // A source without a mediaStreamSource counts as a failed open too. hr may still hold a success
  // code then, hence the E_FAIL below.
  if (!src || !src->mediaStreamSource) {
    std::printf("open failed: %s\n", vp::HrMessage(hr).c_str());
    vp::tool::PrintFailure("mss-dump", "open", file, FAILED(hr) ? hr : E_FAIL);
    return 1;
  }
  auto mss = src->mediaStreamSource;
  TimeSpan actual = 0;
  std::optional<TimeSpan> start;
  // Seconds become ticks, and a fraction of a tick is cut off. start holds a value on both
  // branches, so 0 is asked for explicitly.
  if (seek >= 0) start = static_cast<TimeSpan>(seek * kTicksPerSecond);
  else start = 0;
  mss->RequestStart(start, &actual);
  std::printf("start %lld\n", static_cast<long long>(actual));
  auto descriptors = mss->Descriptors();
  for (std::size_t d = 0; d < descriptors.size(); ++d) {
    const char* kind = descriptors[d]->Kind() == MediaStreamKind::Video ? "video" : "audio";
    long count = 0;
    std::uint64_t total = 0;
    // Pulls one stream to its end before the next is touched. A failed request and a null sample
    // both end it, and the totals line is still printed.
    for (;;) {
      // The limit holds for each stream separately, since count restarts at 0; --count 0 leaves
      // just the totals lines.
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
      // Comes after the last use of the sample's bytes, which the hash above reads in place.
      sample->MarkProcessed();
      ++count;
    }
    std::printf("%s %zu: %ld samples, %llu bytes\n", kind, d, count, static_cast<unsigned long long>(total));
    // Rewind for the next stream so that each stream is dumped from the start position.
    if (d + 1 < descriptors.size()) mss->RequestStart(start, &actual);
  }
  return 0;
}
