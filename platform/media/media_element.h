// The older playback element: a MediaElement plays one source at a time on the
// same engine as MediaPlayer (it owns one) and reports the element's states:
// Closed, Opening, Buffering, Playing, Paused and Stopped. Every event is raised
// on the UI dispatcher given at construction (at once on the calling thread
// without one), like MediaPlayer's. All operations are meant for that thread.
//
// Differences from the player underneath:
// - Stop pauses, moves to position 0 and reports Stopped until the next Play or source;
// - NaturalDuration says whether the media has a known length (Automatic before
//   opening, Forever for media without a length);
// - DefaultPlaybackRate is the rate each new source starts with;
// - Markers carry a text and a type (TimelineMarker) and raise MarkerReached;
// - a media whose audio cannot be rendered (no audio output could be opened)
//   still plays its video and raises PartialMediaFailureDetected for the audio.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/player.h"

namespace vp::media {

enum class MediaElementState { Closed = 0, Opening = 1, Buffering = 2, Playing = 3, Paused = 4, Stopped = 5 };

// Stored for the audio session; the values of the element's audio categories.
enum class AudioCategory {
  Other = 0,
  ForegroundOnlyMedia = 1,
  BackgroundCapableMedia = 2,
  Communications = 3,
  Alerts = 4,
  SoundEffects = 5,
  GameEffects = 6,
  GameMedia = 7,
  GameChat = 8,
  Speech = 9,
  Movie = 10,
  Media = 11,
};

// How the picture fills the element's box; stored for the compositor's video layer.
enum class Stretch { None = 0, Fill = 1, Uniform = 2, UniformToFill = 3 };

enum class DurationType { Automatic = 0, TimeSpan = 1, Forever = 2 };

// A length that may be unknown: only Type == DurationType::TimeSpan carries Value.
struct MediaDuration {
  DurationType Type = DurationType::Automatic;
  TimeSpan Value = 0;
  bool HasTimeSpan() const { return Type == DurationType::TimeSpan; }
};

struct TimelineMarker {
  TimeSpan Time = 0;
  std::wstring Text;
  std::wstring Type;
};

struct TimelineMarkerRoutedEventArgs {
  TimelineMarker Marker;
};

struct ExceptionRoutedEventArgs {
  std::wstring ErrorMessage;
  HRESULT ErrorCode = E_FAIL;
};

enum class FailedMediaStreamKind { Unknown = 0, Audio = 1, Video = 2 };

struct PartialMediaFailureDetectedEventArgs {
  FailedMediaStreamKind StreamKind = FailedMediaStreamKind::Unknown;
  HRESULT ExtendedError = E_FAIL;
};

class MediaElement;

// The element's markers, kept in time order.
class TimelineMarkerCollection {
 public:
  void Append(TimelineMarker m);
  void Clear();
  std::size_t Size() const;
  TimelineMarker GetAt(std::size_t index) const;  // index < Size()
  std::vector<TimelineMarker> Items() const;

 private:
  friend class MediaElement;
  explicit TimelineMarkerCollection(MediaPlayer* player) : player_(player) {}
  MediaPlayer* player_;
};

class MediaElement {
 public:
  explicit MediaElement(Dispatcher* uiDispatcher, MediaPlayerOptions options = {});
  ~MediaElement();
  MediaElement(const MediaElement&) = delete;
  MediaElement& operator=(const MediaElement&) = delete;

  // Sources. Each replaces the current one.
  // The address of the media ("file://", "http(s)://" or a plain path); empty closes.
  std::string Source() const;
  void SetSource(const std::string& uri);
  // A file played as a stream of the given content type ("media": the decoders
  // find the format themselves). Source() is empty afterwards.
  void SetSource(const std::string& filePath, const std::string& contentType);
  void SetMediaStreamSource(Ref<MediaStreamSource> source);

  bool AutoPlay() const;
  void SetAutoPlay(bool on);  // default true
  bool AreTransportControlsEnabled() const;
  void SetAreTransportControlsEnabled(bool on);  // default false
  vp::media::AudioCategory AudioCategory() const;
  void SetAudioCategory(vp::media::AudioCategory c);  // default Other
  vp::media::Stretch Stretch() const;
  void SetStretch(vp::media::Stretch s);  // default Uniform

  void Play();
  void Pause();
  void Stop();

  MediaElementState CurrentState() const;
  TimeSpan Position() const;
  void SetPosition(TimeSpan t);
  MediaDuration NaturalDuration() const;
  unsigned NaturalVideoWidth() const;
  unsigned NaturalVideoHeight() const;

  double PlaybackRate() const;
  void SetPlaybackRate(double rate);  // 0.25 .. 8, as the player
  double DefaultPlaybackRate() const;
  void SetDefaultPlaybackRate(double rate);  // default 1
  double Volume() const;
  void SetVolume(double v);  // 0 .. 1, default 1
  double Balance() const;
  void SetBalance(double b);  // -1 (left) .. 1 (right)
  bool IsMuted() const;
  void SetIsMuted(bool m);

  // The index of the audio stream that plays; empty without opened audio. A value
  // set before the media opened is applied when it opens; empty is ignored.
  std::optional<int> AudioStreamIndex() const;
  void SetAudioStreamIndex(std::optional<int> index);

  TimelineMarkerCollection& Markers() { return markers_; }

  // Effects by activatable class id, as MediaPlayer's.
  HRESULT AddVideoEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration);
  HRESULT AddAudioEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration);
  void RemoveAllEffects();

  // Video outputs and the audio output in use, as MediaPlayer's.
  void SetVideoSink(IVideoSink* sink);
  void SetFrameCallback(FrameCallback cb);
  audio::IAudioOutput* AudioOutput() const;

  Event<MediaElement*> CurrentStateChanged;
  Event<MediaElement*> MediaOpened;
  Event<MediaElement*> MediaEnded;
  Event<MediaElement*, const ExceptionRoutedEventArgs&> MediaFailed;
  Event<MediaElement*, const PartialMediaFailureDetectedEventArgs&> PartialMediaFailureDetected;
  Event<MediaElement*, const TimelineMarkerRoutedEventArgs&> MarkerReached;
  Event<MediaElement*> SeekCompleted;

 private:
  void BeginSource();
  void UpdateState(std::optional<MediaElementState> forced = std::nullopt);
  void PostUpdate();
  MediaElementState StateFromPlayer() const;

  Dispatcher* ui_;
  DispatcherRef uiRef_;  // posts from the media threads: the view may go first
  std::string source_;
  bool autoPlay_ = true;
  bool transportControls_ = false;
  vp::media::AudioCategory category_ = vp::media::AudioCategory::Other;
  vp::media::Stretch stretch_ = vp::media::Stretch::Uniform;
  double defaultRate_ = 1.0;
  std::optional<int> pendingAudioIndex_;
  mutable std::mutex m_;
  bool stopped_ = false;
  bool opened_ = false;  // MediaOpened was raised for the current source
  MediaElementState reported_ = MediaElementState::Closed;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  TimelineMarkerCollection markers_{nullptr};
  // Last: destroyed first, so no player event reaches a half-destroyed element.
  std::unique_ptr<MediaPlayer> player_;
};

}  // namespace vp::media
