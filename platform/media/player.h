// The media player: plays a file (through "the platform's own decoders",
// FFmpeg behind the capability table), a MediaStreamSource or a URI. States and
// events are raised on the UI dispatcher given at construction. Audio is the
// master clock; video frames are dropped or repeated to keep in step with it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/hresult.h"
#include "platform/core/runtime.h"
#include "platform/media/media_types.h"
#include "platform/media/stream_source.h"
#include "platform/media/video_frame.h"

struct IPropertySet;

namespace vp::audio {
class IAudioOutput;
}

namespace vp::media {

enum class MediaPlaybackState { None = 0, Opening = 1, Buffering = 2, Playing = 3, Paused = 4 };

enum class MediaPlayerError { Unknown = 0, Aborted = 1, NetworkError = 2, DecodingError = 3, SourceNotSupported = 4 };

struct MediaPlayerFailedEventArgs {
  MediaPlayerError Error = MediaPlayerError::Unknown;
  HRESULT ExtendedErrorCode = E_FAIL;
  std::wstring ErrorMessage;
};

struct PlaybackMediaMarker {
  TimeSpan Time = 0;
  std::wstring MediaMarkerType;
  std::wstring Text;
};

struct AudioTrackInfo {
  std::wstring Name;
  std::wstring Language;
  std::string Codec;
};

// An effect that failed and was taken out of the chain.
struct EffectFailedEventArgs {
  std::string ActivatableClassId;
  HRESULT ErrorCode = E_FAIL;
};

enum class SphericalVideoFrameFormat { None = 0, Unsupported = 1, Equirectangular = 2 };

struct Quaternion {
  float X = 0, Y = 0, Z = 0, W = 1;
};

// 360-degree view. While enabled with an equirectangular frame format, the
// frames handed to the video sink and the frame callback are the viewport (at
// the source picture's size, BGRA) rendered as platform/media/spherical.h describes.
struct SphericalVideoProjection {
  bool IsEnabled = false;
  SphericalVideoFrameFormat FrameFormat = SphericalVideoFrameFormat::None;
  double HorizontalFieldOfViewInDegrees = 60.0;
  Quaternion ViewOrientation;
};

struct MediaPlayerOptions {
  // Time source of the presentation (system clock when null).
  IClock* clock = nullptr;
  // Makes the audio output for each opened media; default: platform/audio's
  // configured output when built, else a sink paced by `clock`.
  std::function<std::unique_ptr<audio::IAudioOutput>()> audioOutputFactory;
  // Present every frame at once and never wait on the clock (decoding benchmarks).
  bool untimed = false;
};

class MediaElement;

class MediaPlayer {
 public:
  explicit MediaPlayer(Dispatcher* uiDispatcher, MediaPlayerOptions options = {});
  ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  // Sources. Each replaces the current one; null/empty closes.
  void SetFileSource(const std::string& path);
  void SetMediaStreamSource(Ref<MediaStreamSource> source);
  void SetUriSource(const std::string& uri);
  void ClearSource();

  bool AutoPlay = true;
  void Play();
  void Pause();
  void StepForwardOneFrame();
  void StepBackwardOneFrame();

  MediaPlaybackState PlaybackState() const;
  TimeSpan Position() const;
  void SetPosition(TimeSpan t);
  TimeSpan NaturalDuration() const;
  unsigned NaturalVideoWidth() const;
  unsigned NaturalVideoHeight() const;
  double PlaybackRate() const;
  void SetPlaybackRate(double rate);  // 0.25 .. 8
  double Volume() const;
  void SetVolume(double v);  // 0 .. 1
  double AudioBalance() const;
  void SetAudioBalance(double b);  // -1 (left) .. 1 (right)
  bool IsMuted() const;
  void SetIsMuted(bool m);

  std::vector<AudioTrackInfo> AudioTracks() const;
  int SelectedAudioTrack() const;
  void SelectAudioTrack(int index);

  std::vector<PlaybackMediaMarker> PlaybackMediaMarkers() const;
  void AddMarker(PlaybackMediaMarker m);
  void ClearMarkers();

  // Effects by activatable class id (found in the effects manifest). A failing
  // optional effect is left out; a required one fails the media.
  HRESULT AddVideoEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration);
  HRESULT AddAudioEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration);
  void RemoveAllEffects();

  SphericalVideoProjection SphericalProjection() const;
  void SetSphericalProjection(const SphericalVideoProjection& p);

  // Video outputs: a sink (the compositor) and a callback (tests, tools).
  void SetVideoSink(IVideoSink* sink);
  void SetFrameCallback(FrameCallback cb);
  // The audio output in use, or null (for the audio clock in tests).
  audio::IAudioOutput* AudioOutput() const;

  Event<MediaPlayer*> MediaOpened;
  Event<MediaPlayer*> MediaEnded;
  Event<MediaPlayer*, const MediaPlayerFailedEventArgs&> MediaFailed;
  Event<MediaPlayer*> PlaybackStateChanged;
  Event<MediaPlayer*, const PlaybackMediaMarker&> PlaybackMediaMarkerReached;
  Event<MediaPlayer*, const EffectFailedEventArgs&> EffectFailed;
  Event<MediaPlayer*> SeekCompleted;
  // Playing media ran dry (the state went to Buffering) / has enough data again.
  Event<MediaPlayer*> BufferingStarted;
  Event<MediaPlayer*> BufferingEnded;

  struct Impl;

 private:
  friend class MediaElement;
  // Called on the UI dispatcher after opening when the media's sound could not
  // be rendered (no audio output opened; the media plays on without sound).
  void SetAudioOutputFailedHandler(std::function<void(HRESULT)> f);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vp::media
