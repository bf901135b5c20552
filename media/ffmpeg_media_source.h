// FFmpegMediaSource: the player's own media stream source. It opens one media
// file (and optionally external subtitle files beside it) through FFmpeg over
// the caller's streams, chooses the audio, video and subtitle streams, gives
// every usable stream a sample provider and builds the MediaStreamSource the
// player pulls from. A second instance in frame mode serves the seek-bar
// preview and frame stepping through Seek and GetCurrentFrameBitmap.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "media/media_sample_provider.h"
#include "media/random_access_stream.h"
#include "platform/media/stream_source.h"

class UncompressedVideoSampleProvider;
class AttachedFonts;

struct StreamInfoRecord {
  std::wstring title;
  std::wstring text;
  std::uint8_t decodedByFFmpeg = 0;
};

// A copy of the last converted frame (BGRA).
struct FrameBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

inline constexpr int kMaxInputs = 16;

class FFmpegMediaSource {
 public:
  explicit FFmpegMediaSource(const FFmpegOpenOptions& options);
  ~FFmpegMediaSource();
  FFmpegMediaSource(const FFmpegMediaSource&) = delete;
  FFmpegMediaSource& operator=(const FFmpegMediaSource&) = delete;

  // Stream 0 is the media file, streams 1 and up external subtitle files.
  // Null when the main input does not open.
  static std::shared_ptr<FFmpegMediaSource> CreateFromStream(
      const std::vector<std::shared_ptr<IRandomAccessStream>>& streams, std::uint32_t count,
      const std::vector<std::wstring>& names, bool forceAudioDecode, bool forceVideoDecode,
      const FFmpegOpenOptions& options, HRESULT* result = nullptr);

  HRESULT OpenStream(const std::vector<std::shared_ptr<IRandomAccessStream>>& streams, std::uint32_t count,
                     const std::vector<std::wstring>& names, bool forceAudioDecode, bool forceVideoDecode);

  // Player events.
  void OnStarting(vp::media::MediaStreamSource* source, vp::media::MediaStreamSourceStartingRequest* request);
  void OnSampleRequested(vp::media::MediaStreamSource* source, vp::media::MediaStreamSourceSampleRequest* request);

  void SelectSubtitleStream(std::uint32_t index);
  std::wstring GetSubtitleText(std::int64_t time, bool flush);
  void SelectAudioStream(std::uint32_t index);
  void OnPlayerBuffering();
  void ResetBufferTime();
  void GrowBufferTime();
  // Frame mode only: mode 1 quick, 2 exact.
  bool Seek(std::int64_t time, int mode);
  std::shared_ptr<FrameBitmap> GetCurrentFrameBitmap();
  bool GetMediaInfoText();

  // Read by the page and the panels.
  std::function<void()> destroyHook;
  std::vector<StreamInfoRecord> streamInfo;
  std::wstring mediaTitle, mediaAlbum, mediaArtist;
  std::vector<std::wstring> subtitleNames, audioNames;
  std::vector<std::uint8_t> subtitlePlainText;  // per subtitle provider
  int defaultSubtitleIndex = -1;
  int currentAudioIndex = -1;
  std::uint8_t subtitlesOn = 1;
  std::uint8_t audioSetupFailed = 0;
  FFmpegOpenOptions options;
  int videoWidth = 0, videoHeight = 0;
  float frameRateNumerator = 1.0f, frameRateDenominator = 1.0f, frameRate = 1.0f;
  std::atomic<std::uint8_t> adaptiveBufferingOff{0};
  int bufferingEvents = 0;
  std::int64_t bufferTime = 0;
  std::atomic<std::int64_t> pendingStartPosition{0};
  std::atomic<std::int64_t> lastPosition{0};
  std::atomic<std::uint8_t> started{0};
  std::uint8_t videoDecodedByFFmpeg = 0, audioDecodedByFFmpeg = 0, isMpeg4Part2 = 0;
  std::uint32_t videoCodecTag = 0;
  std::wstring videoCodecTagText;
  std::uint32_t is10BitH264 = 0, isHevc = 0;
  std::uint8_t videoSuppressed = 0, pixelFormatGuessed = 0;
  Ref<vp::media::MediaStreamSource> mediaStreamSource;
  std::int64_t duration = 0;
  int bestAudioStream = AVERROR_STREAM_NOT_FOUND;
  int bestSubtitleStream = AVERROR_STREAM_NOT_FOUND;
  int bestVideoStream = AVERROR_STREAM_NOT_FOUND;
  SubtitleSampleProvider* subtitleProvider = nullptr;
  // The timing block shared with the readers (startDts, options, last video
  // times, the audio delay of this source).
  SourceTiming timing;

  // Set-up results, for the tools and tests.
  MediaSampleProvider* VideoProvider() const { return videoProvider.get(); }
  MediaSampleProvider* AudioProvider() const { return audioProvider; }
  const std::vector<std::unique_ptr<MediaSampleProvider>>& AudioProviders() const { return audioProviders; }
  Ref<vp::media::IMediaStreamDescriptor> VideoDescriptor() const { return videoDescriptor; }
  Ref<vp::media::IMediaStreamDescriptor> AudioDescriptor() const;
  AVFormatContext* MainFormatContext() const { return formatContexts[0]; }
  std::uint32_t SourceCount() const { return sourceCount; }
  std::int64_t LastSeekPosition() const { return lastSeekPosition; }

 private:
  HRESULT InitStreams(int sourceIndex, bool forceAudioDecode, bool forceVideoDecode);
  void InitSubtitlesAndAttachments(int sourceIndex, AVFormatContext* F);
  HRESULT CreateAudioProvider(bool forceAudioDecode);
  HRESULT CreateVideoProvider(bool forceVideoDecode);
  void RepairDuration(AVFormatContext* F);
  void ConfigureBuffering();
  std::wstring StreamName(AVStream* stream, const wchar_t* fallbackFormat, int sourceIndex);
  int ReferenceStream() const;

  static int ReadStreamCallback(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t SeekStreamCallback(void* opaque, std::int64_t offset, int whence);

  vp::CriticalSection lock_{2000};
  // One sample request (or flush) per stream at a time.
  std::mutex audioTake_, videoTake_;
  vp::EventToken startingToken{}, sampleRequestedToken{};
  std::uint32_t sourceCount = 0;
  std::vector<std::wstring> sourceNames, sourceExtensions;
  std::int64_t lastSeekPosition = 0;
  std::int64_t lastBufferingPosition = 0;
  std::shared_ptr<IRandomAccessStream> sourceStreams[kMaxInputs];
  AVIOContext* ioContexts[kMaxInputs] = {};
  AVFormatContext* formatContexts[kMaxInputs] = {};
  std::vector<AVCodecContext*> codecContexts_;  // every decoder opened, freed at the end
  AVCodecContext* audioCodecContext = nullptr;
  AVCodecContext* videoCodecContext = nullptr;
  std::uint64_t mainStreamSize = 0;
  Ref<vp::media::IMediaStreamDescriptor> audioDescriptor, videoDescriptor;
  std::vector<Ref<vp::media::IMediaStreamDescriptor>> audioDescriptors;
  MediaSampleProvider* audioProvider = nullptr;
  std::unique_ptr<MediaSampleProvider> pendingAudioProvider_;
  std::vector<std::unique_ptr<MediaSampleProvider>> audioProviders;
  std::unique_ptr<MediaSampleProvider> videoProvider;
  UncompressedVideoSampleProvider* frameProvider = nullptr;
  std::vector<std::unique_ptr<SubtitleSampleProvider>> subtitleProviders;
  FFmpegReader* mainReader = nullptr;
  std::unique_ptr<FFmpegReader> readers[kMaxInputs];
  std::uint8_t infoBuilt = 0;
  std::unique_ptr<AttachedFonts> fonts_;
};

// The container duration checked against the last video timestamp (both 100 ns):
// the timestamp wins when it is at least 60 s and differs by more than 5 %.
std::int64_t RepairedDuration(std::int64_t containerDuration, std::int64_t lastDtsTime);
// The buffer time after one growth step (100 ns).
std::int64_t GrownBufferTime(std::int64_t bufferTime);
// "%dh %dm %ds" or "%dm %ds" of a 100-ns duration.
std::wstring DurationText(std::int64_t duration);
// Kilobits per second of a bit rate, rounded.
int KilobitsPerSecond(std::int64_t bitRate);
// The frame rate announced for a stream: the decoder's rate, replaced by the
// stream's average when the decoder claims more than 30 fps and the average
// lies in (10, 30].
AVRational AnnouncedFrameRate(AVRational decoderRate, AVRational averageRate);
