// MediaTranscoder: re-encodes a file or a MediaStreamSource into an MP4 (H.264
// + AAC) or WMV (WMV8 + WMA2 in ASF) file with FFmpeg's encoders.
//
// Prepare* checks the source and the profile and opens the encoders; the result
// says whether the transcode can run and, if not, why. Transcode writes to a
// temporary file next to the destination and renames it over the destination
// on success; on failure or cancellation the temporary file is removed and so is
// an empty destination the caller created beforehand (a reserved name).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/hresult.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/media/media_types.h"
#include "platform/media/stream_source.h"

namespace vp::media {

// Subtypes of the Windows Media encodings (the others are in media_types.h).
namespace Subtypes {
inline constexpr const char* Wmv2 = "WMV2";
inline constexpr const char* Wma2 = "WMA2";
}  // namespace Subtypes

// H.264 profile ids as the video encoding properties' ProfileId holds them.
namespace H264ProfileIds {
inline constexpr std::int32_t Baseline = 66;
inline constexpr std::int32_t Main = 77;
inline constexpr std::int32_t High = 100;
}  // namespace H264ProfileIds

// Encoder properties of the video encoding (keys as the codec API names them).
namespace EncoderPropertyKeys {
// 0 = CBR, 1 = peak-constrained VBR, 2 = unconstrained VBR, 3 = quality-based.
inline constexpr const char* RateControlMode = "{1C0608E9-370C-4710-8A58-CB6181C42423}";
inline constexpr const char* Quality = "{FCBF57A3-7EA5-4B0C-9644-69B40C39C391}";          // 0..100
inline constexpr const char* QualityVsSpeed = "{98332DF8-03CD-476B-89FA-3F9E442DEC9F}";   // 0 (fast)..100
inline constexpr const char* MaxBitRate = "{9651EAE4-39B9-4EBF-85EF-D7F444EC7465}";       // bits per second
}  // namespace EncoderPropertyKeys

enum class VideoEncodingQuality { Auto = 0, HD1080p = 1, HD720p = 2, Wvga = 3, Ntsc = 4, Pal = 5, Vga = 6, Qvga = 7 };

struct ContainerEncodingProperties {
  std::string Subtype;  // "MPEG4" or "ASF"
};

struct MediaEncodingProfile {
  ContainerEncodingProperties Container;
  std::optional<VideoEncodingProperties> Video;
  std::optional<AudioEncodingProperties> Audio;
  // Encoder properties of the video encoder (EncoderPropertyKeys).
  std::map<std::string, std::int32_t> VideoEncoderProperties;

  // Sizes, rates and bit rates of the quality; Auto leaves the size and frame
  // rate 0, which means "as the source".
  static MediaEncodingProfile CreateMp4(VideoEncodingQuality quality);
  static MediaEncodingProfile CreateWmv(VideoEncodingQuality quality);
};

enum class TranscodeFailureReason { None = 0, Unknown = 1, InvalidProfile = 2, CodecNotFound = 3 };

enum class MediaVideoProcessingAlgorithm { Default = 0, MrfCrf444 = 1 };

// Progress in percent (0..100), raised on the transcoding thread.
using TranscodeProgressHandler = std::function<void(double percent)>;

class PrepareTranscodeResult {
 public:
  ~PrepareTranscodeResult();
  bool CanTranscode() const { return reason_ == TranscodeFailureReason::None; }
  TranscodeFailureReason FailureReason() const { return reason_; }
  // Why preparing failed, for logs.
  const std::string& FailureMessage() const { return message_; }

  // Runs the transcode on the calling thread. Throws TaskCanceledError when the
  // token is canceled and PlatformError on a failure; once only.
  void Transcode(const TranscodeProgressHandler& progress = {}, CancellationToken token = {});
  // The same on the thread pool; the task ends canceled or with the error.
  Task<void> TranscodeAsync(TranscodeProgressHandler progress = {}, CancellationToken token = {});

  struct Job;

 private:
  friend class MediaTranscoder;
  TranscodeFailureReason reason_ = TranscodeFailureReason::Unknown;
  std::string message_;
  std::shared_ptr<Job> job_;
};

class MediaTranscoder {
 public:
  MediaVideoProcessingAlgorithm VideoProcessingAlgorithm = MediaVideoProcessingAlgorithm::Default;

  Ref<PrepareTranscodeResult> PrepareFileTranscode(const std::string& source, const std::string& destination,
                                                   const MediaEncodingProfile& profile);
  Ref<PrepareTranscodeResult> PrepareMediaStreamSourceTranscode(Ref<MediaStreamSource> source,
                                                                const std::string& destination,
                                                                const MediaEncodingProfile& profile);
  Task<Ref<PrepareTranscodeResult>> PrepareFileTranscodeAsync(std::string source, std::string destination,
                                                             MediaEncodingProfile profile);
  Task<Ref<PrepareTranscodeResult>> PrepareMediaStreamSourceTranscodeAsync(Ref<MediaStreamSource> source,
                                                                          std::string destination,
                                                                          MediaEncodingProfile profile);

 private:
  Ref<PrepareTranscodeResult> Prepare(const std::string& file, Ref<MediaStreamSource> mss,
                                      const std::string& destination, const MediaEncodingProfile& profile);
};

}  // namespace vp::media
