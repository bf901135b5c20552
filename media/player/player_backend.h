// What UcPlayer needs of a player: a small interface over the media layer's
// MediaPlayer (media_player_backend.h), so that tests can drive UcPlayer with
// a fake. Every source change starts a new playback session; each event
// carries the session it belongs to, so that UcPlayer can drop events of media
// that has since been replaced.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/runtime.h"
#include "platform/media/player.h"
#include "platform/media/stream_source.h"

struct IPropertySet;

namespace Quenda {

using SessionId = std::uint64_t;

class IPlayerBackend {
 public:
  virtual ~IPlayerBackend() = default;

  // Sources; each starts a new session.
  virtual void SetFileSource(const std::string& path) = 0;
  virtual void SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source) = 0;
  virtual void SetUriSource(const std::string& uri) = 0;
  virtual void ClearSource() = 0;
  virtual SessionId CurrentSession() const = 0;

  virtual void SetAutoPlay(bool on) = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void StepForwardOneFrame() = 0;
  virtual void StepBackwardOneFrame() = 0;

  virtual vp::media::MediaPlaybackState PlaybackState() const = 0;
  virtual vp::media::TimeSpan Position() const = 0;
  virtual void SetPosition(vp::media::TimeSpan t) = 0;
  virtual vp::media::TimeSpan NaturalDuration() const = 0;
  virtual unsigned NaturalVideoWidth() const = 0;
  virtual unsigned NaturalVideoHeight() const = 0;
  virtual double PlaybackRate() const = 0;
  virtual void SetPlaybackRate(double rate) = 0;
  virtual double Volume() const = 0;
  virtual void SetVolume(double volume) = 0;  // 0 .. 1
  virtual void SetAudioBalance(double balance) = 0;

  virtual int AudioTrackCount() const = 0;
  virtual int SelectedAudioTrack() const = 0;
  virtual void SelectAudioTrack(int index) = 0;

  virtual void ClearMarkers() = 0;
  virtual void AddMarker(const vp::media::PlaybackMediaMarker& marker) = 0;

  virtual HRESULT AddVideoEffect(const std::string& classId, bool optional, IPropertySet* configuration) = 0;
  virtual HRESULT AddAudioEffect(const std::string& classId, bool optional, IPropertySet* configuration) = 0;
  virtual void RemoveAllEffects() = 0;

  // May throw vp::PlatformError.
  virtual vp::media::SphericalVideoProjection SphericalProjection() const = 0;
  virtual void SetSphericalProjection(const vp::media::SphericalVideoProjection& p) = 0;

  // Where the pictures go (the window's video layer); null: nowhere. The sink
  // must outlive its use: set null before it goes.
  virtual void SetVideoSink(vp::media::IVideoSink* sink) = 0;

  // Events, raised on the UI thread, each with its session.
  vp::Event<SessionId> MediaOpened;
  vp::Event<SessionId> MediaEnded;
  vp::Event<SessionId, const vp::media::MediaPlayerFailedEventArgs&> MediaFailed;
  vp::Event<SessionId> PlaybackStateChanged;
  vp::Event<SessionId, const vp::media::PlaybackMediaMarker&> MarkerReached;
};

}  // namespace Quenda
