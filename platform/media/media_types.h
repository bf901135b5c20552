// Media time, encoding properties and stream descriptors shared by the stream
// source, the player and the transcoder.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/colour/colour.h"

namespace vp::media {

// Media time in 100-ns ticks.
using TimeSpan = std::int64_t;
constexpr TimeSpan kTicksPerSecond = 10'000'000;

// Subtype names of the encodings the layer understands.
namespace Subtypes {
inline constexpr const char* Aac = "AAC";
inline constexpr const char* AacAdts = "AACADTS";
inline constexpr const char* Mp3 = "MP3";
inline constexpr const char* Ac3 = "AC3";
inline constexpr const char* Eac3 = "EAC3";
inline constexpr const char* Flac = "FLAC";
inline constexpr const char* Float = "Float";
inline constexpr const char* Pcm = "PCM";
inline constexpr const char* H264 = "H264";
inline constexpr const char* Hevc = "HEVC";
inline constexpr const char* Mpeg4Part2 = "MP4V";
inline constexpr const char* Nv12 = "NV12";
inline constexpr const char* P010 = "P010";  // NV12's layout, 16-bit words with 10 bits at the top
inline constexpr const char* Bgra8 = "BGRA8";
inline constexpr const char* Iyuv = "IYUV";
}  // namespace Subtypes

struct MediaRatio {
  std::uint32_t Numerator = 0;
  std::uint32_t Denominator = 1;
};

struct AudioEncodingProperties {
  std::string Subtype;
  std::uint32_t SampleRate = 0;
  std::uint32_t ChannelCount = 0;
  std::uint32_t BitsPerSample = 0;
  std::uint32_t Bitrate = 0;
  // Codec set-up bytes (e.g. an AAC AudioSpecificConfig); empty when none.
  std::vector<std::uint8_t> FormatUserData;

  static AudioEncodingProperties CreateAac(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitrate);
  static AudioEncodingProperties CreateAacAdts(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitrate);
  static AudioEncodingProperties CreateMp3(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitrate);
  static AudioEncodingProperties CreatePcm(std::uint32_t rate, std::uint32_t channels, std::uint32_t bits);
};

struct VideoEncodingProperties {
  std::string Subtype;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t Bitrate = 0;
  std::int32_t ProfileId = -1;
  MediaRatio FrameRate{0, 1};
  MediaRatio PixelAspectRatio{1, 1};
  // Clockwise degrees (0, 90, 180, 270) that turn the stream's pictures upright
  // (a phone's display rotation); the player shows them turned.
  std::uint32_t Rotation = 0;
  // The pictures' colour tags (matrix, range, primaries, transfer, peak).
  VideoColour Colour;
  // Codec set-up bytes (e.g. an AVC decoder configuration record); empty when none.
  std::vector<std::uint8_t> FormatUserData;

  static VideoEncodingProperties CreateH264();
  static VideoEncodingProperties CreateHevc();
  static VideoEncodingProperties CreateUncompressed(const std::string& subtype, std::uint32_t width,
                                                    std::uint32_t height);
};

enum class MediaStreamKind { Audio, Video };

// One stream a MediaStreamSource announces. Compared by identity.
class IMediaStreamDescriptor {
 public:
  virtual ~IMediaStreamDescriptor() = default;
  virtual MediaStreamKind Kind() const = 0;
  std::wstring Name;
  std::wstring Language;
  bool IsSelected = true;
};

class AudioStreamDescriptor final : public IMediaStreamDescriptor {
 public:
  explicit AudioStreamDescriptor(AudioEncodingProperties p) : properties_(std::move(p)) {}
  MediaStreamKind Kind() const override { return MediaStreamKind::Audio; }
  AudioEncodingProperties& EncodingProperties() { return properties_; }
  const AudioEncodingProperties& EncodingProperties() const { return properties_; }

 private:
  AudioEncodingProperties properties_;
};

class VideoStreamDescriptor final : public IMediaStreamDescriptor {
 public:
  explicit VideoStreamDescriptor(VideoEncodingProperties p) : properties_(std::move(p)) {}
  MediaStreamKind Kind() const override { return MediaStreamKind::Video; }
  VideoEncodingProperties& EncodingProperties() { return properties_; }
  const VideoEncodingProperties& EncodingProperties() const { return properties_; }

 private:
  VideoEncodingProperties properties_;
};

}  // namespace vp::media
