// A player back end that plays nothing: it reports the facts it is given
// (state, position, duration, video size) and ignores every request. For
// panels and tools that need a player's facts without playback, and tests.
#pragma once
#include <memory>
#include <string>

#include "media/player/player_backend.h"

namespace Quenda {

class StillPlayerBackend final : public IPlayerBackend {
 public:
  StillPlayerBackend() = default;
  // The duration read through a pointer the owner keeps changing (null: Duration).
  explicit StillPlayerBackend(const vp::media::TimeSpan* liveDuration) : liveDuration_(liveDuration) {}

  void SetFileSource(const std::string&) override { ++session_; }
  void SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource>) override { ++session_; }
  void SetUriSource(const std::string&) override { ++session_; }
  void ClearSource() override { ++session_; }
  SessionId CurrentSession() const override { return session_; }
  void SetAutoPlay(bool) override {}
  void Play() override {}
  void Pause() override {}
  void StepForwardOneFrame() override {}
  void StepBackwardOneFrame() override {}
  vp::media::MediaPlaybackState PlaybackState() const override { return State; }
  vp::media::TimeSpan Position() const override { return PositionNow; }
  void SetPosition(vp::media::TimeSpan t) override { PositionNow = t; }
  vp::media::TimeSpan NaturalDuration() const override { return liveDuration_ ? *liveDuration_ : Duration; }
  unsigned NaturalVideoWidth() const override { return VideoWidth; }
  unsigned NaturalVideoHeight() const override { return VideoHeight; }
  double PlaybackRate() const override { return 1; }
  void SetPlaybackRate(double) override {}
  double Volume() const override { return 1; }
  void SetVolume(double) override {}
  void SetAudioBalance(double) override {}
  int AudioTrackCount() const override { return 0; }
  int SelectedAudioTrack() const override { return 0; }
  void SelectAudioTrack(int) override {}
  void ClearMarkers() override {}
  void AddMarker(const vp::media::PlaybackMediaMarker&) override {}
  HRESULT AddVideoEffect(const std::string&, bool, IPropertySet*) override { return S_OK; }
  HRESULT AddAudioEffect(const std::string&, bool, IPropertySet*) override { return S_OK; }
  void RemoveAllEffects() override {}
  vp::media::SphericalVideoProjection SphericalProjection() const override { return {}; }
  void SetSphericalProjection(const vp::media::SphericalVideoProjection&) override {}
  void SetVideoSink(vp::media::IVideoSink*) override {}

  vp::media::MediaPlaybackState State = vp::media::MediaPlaybackState::Paused;
  vp::media::TimeSpan PositionNow = 0, Duration = 0;
  unsigned VideoWidth = 0, VideoHeight = 0;

 private:
  const vp::media::TimeSpan* liveDuration_ = nullptr;
  SessionId session_ = 1;
};

}  // namespace Quenda
