// mss-probe FILE [SUBTITLE...] [--decode-audio] [--decode-video] [--no-video] [--frame-mode]:
// opens a file with the FFmpeg media stream source and prints its flags,
// stream descriptors and media information text.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/ffmpeg_media_source.h"
#include "platform/core/text.h"
#include "tools/common/cli.h"

using namespace vp::media;

// Tells the kind by the descriptor's dynamic type, not by a kind field. A null pointer or a
// descriptor of another type matches neither cast and prints nothing.
static void PrintDescriptor(const char* what, const Ref<IMediaStreamDescriptor>& d) {
  if (auto* v = dynamic_cast<VideoStreamDescriptor*>(d.get())) {
    auto& p = v->EncodingProperties();
    std::printf("%s: video %s %ux%u profile %d rate %u/%u par %u:%u bitrate %u\n", what, p.Subtype.c_str(), p.Width,
                p.Height, p.ProfileId, p.FrameRate.Numerator, p.FrameRate.Denominator, p.PixelAspectRatio.Numerator,
                p.PixelAspectRatio.Denominator, p.Bitrate);
  } else if (auto* a = dynamic_cast<AudioStreamDescriptor*>(d.get())) {
    auto& p = a->EncodingProperties();
    std::printf("%s: audio %s %u Hz %u ch %u bits bitrate %u\n", what, p.Subtype.c_str(), p.SampleRate,
                p.ChannelCount, p.BitsPerSample, p.Bitrate);
  }
}

static constexpr const char* kUsage =
    "usage: mss-probe FILE [SUBTITLE...] [--decode-audio] [--decode-video] [--no-video] [--frame-mode]\n";

// A stream index, or "none" when the file has no such stream.
static std::string StreamText(int index) { return index < 0 ? "none" : std::to_string(index); }

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool decodeAudio = false, decodeVideo = false;
  // Both decode flags go to CreateFromStream as arguments of their own, while --no-video and
  // --frame-mode travel in this struct.
  FFmpegOpenOptions options;
  for (int i = 1; i < argc; ++i) {
    // After "--" the rest of the arguments are files, even those that begin with a dash. That
    // inner loop advances the same i, so the outer loop ends with it.
    const std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--decode-audio") decodeAudio = true;
    else if (a == "--decode-video") decodeVideo = true;
    else if (a == "--no-video") options.NoVideo = 1;
    else if (a == "--frame-mode") options.FrameMode = 1;
    else if (a == "--") for (++i; i < argc; ++i) files.push_back(argv[i]);
    else if (vp::tool::IsOption(a)) return vp::tool::UnknownOption("mss-probe", a, kUsage);
    else files.push_back(a);
  }
  if (files.empty()) return vp::tool::BadUsage("mss-probe", "needs a FILE", kUsage);
  // streams and names are filled in step, so names[i] belongs to streams[i]. The first entry is
  // the media file and the others are the subtitles, in command-line order.
  std::vector<std::shared_ptr<IRandomAccessStream>> streams;
  std::vector<std::wstring> names;
  for (auto& f : files) {
    auto s = FileRandomAccessStream::Open(f);
    // One file that does not open ends the run, a subtitle as much as the main file. CheckReadable
    // supplies the reason, and E_FAIL is used when it finds none.
    if (!s) {
      const HRESULT why = vp::tool::CheckReadable(f);
      vp::tool::PrintFailure("mss-probe", "open", f, FAILED(why) ? why : E_FAIL);
      return 1;
    }
    streams.push_back(s);
    names.push_back(vp::Utf8ToWide(f));
  }
  HRESULT hr = S_OK;
  // The stream count passed here must match the length of both vectors, which is why it comes from
  // streams.size().
  auto src = FFmpegMediaSource::CreateFromStream(streams, static_cast<std::uint32_t>(streams.size()), names,
                                                 decodeAudio, decodeVideo, options, &hr);
  if (!src) {
    std::printf("open failed: %s\n", vp::HrMessage(hr).c_str());
    // Failure is reported under the main file's name, whichever stream caused it, since hr does
    // not say which.
    vp::tool::PrintFailure("mss-probe", "open", files[0], hr);
    return 1;
  }
  std::printf("bestVideoStream %s bestAudioStream %s bestSubtitleStream %s\n", StreamText(src->bestVideoStream).c_str(),
              StreamText(src->bestAudioStream).c_str(), StreamText(src->bestSubtitleStream).c_str());
  std::printf("videoDecodedByFFmpeg %d audioDecodedByFFmpeg %d isMpeg4Part2 %d is10BitH264 %u isHevc %u\n",
              src->videoDecodedByFFmpeg, src->audioDecodedByFFmpeg, src->isMpeg4Part2, src->is10BitH264, src->isHevc);
  std::printf("videoSuppressed %d pixelFormatGuessed %d audioSetupFailed %d videoCodecTag %ls\n", src->videoSuppressed,
              src->pixelFormatGuessed, src->audioSetupFailed, src->videoCodecTagText.c_str());
  std::printf("video %dx%d frame rate %g/%g duration %lld bufferTime %lld adaptiveBufferingOff %d\n", src->videoWidth,
              src->videoHeight, src->frameRateNumerator, src->frameRateDenominator,
              static_cast<long long>(src->duration), static_cast<long long>(src->bufferTime),
              static_cast<int>(src->adaptiveBufferingOff));
  // A source may have no video descriptor, so it is tested before printing.
  if (src->VideoDescriptor()) PrintDescriptor("video descriptor", src->VideoDescriptor());
  // Providers and audioNames are read with the same index, so there must be a name for each
  // provider. With currentAudioIndex 1, the second label starts with "audio descriptor 1" and ends
  // with " (current)".
  for (std::size_t i = 0; i < src->AudioProviders().size(); ++i) {
    std::string label = "audio descriptor " + std::to_string(i) + " " + vp::WideToUtf8(src->audioNames[i]) +
                        (static_cast<int>(i) == src->currentAudioIndex ? " (current)" : "");
    PrintDescriptor(label.c_str(), src->AudioProviders()[i]->descriptor);
  }
  // Goes by the list of names; defaultSubtitleIndex marks a place in this list, and a negative
  // value matches no entry.
  for (std::size_t i = 0; i < src->subtitleNames.size(); ++i)
    std::printf("subtitle %zu: %ls%s\n", i, src->subtitleNames[i].c_str(),
                static_cast<int>(i) == src->defaultSubtitleIndex ? " (default)" : "");
  // Called for its effect on src, as its result is dropped here; it has to come before the loop
  // that reads the streamInfo records.
  src->GetMediaInfoText();
  for (auto& rec : src->streamInfo)
    std::printf("== %ls%s\n%ls\n", rec.title.c_str(), rec.decodedByFFmpeg ? " (decoded by FFmpeg)" : "",
                rec.text.c_str());
  return 0;
}
