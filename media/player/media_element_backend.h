// IPlayerBackend on the media layer's older element, vp::media::MediaElement.
#pragma once
#include <climits>
#include <memory>

#include "media/player/player_backend.h"
#include "platform/core/dispatcher.h"
#include "platform/media/media_element.h"

namespace Quenda {

class MediaElementBackend final : public IPlayerBackend {
 public:
  // Sets the element up as the player wants it: audio category
  // ForegroundOnlyMedia, autoplay on, no transport controls.
  explicit MediaElementBackend(vp::Dispatcher* uiDispatcher, vp::media::MediaPlayerOptions options = {});
  ~MediaElementBackend() override;

  vp::media::MediaElement& Element() { return *element_; }

  // The element's states as the player's: Closed and Stopped are None.
  static vp::media::MediaPlaybackState MapState(vp::media::MediaElementState s);

  void SetFileSource(const std::string& path) override;
  void SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source) override;
  void SetUriSource(const std::string& uri) override;
  void ClearSource() override;
  SessionId CurrentSession() const override { return session_; }

  void SetAutoPlay(bool on) override { element_->SetAutoPlay(on); }
  void Play() override { element_->Play(); }
  void Pause() override { element_->Pause(); }
  // The element has no frame steps (UcPlayer refuses them for this kind).
  void StepForwardOneFrame() override {}
  void StepBackwardOneFrame() override {}

  vp::media::MediaPlaybackState PlaybackState() const override { return MapState(element_->CurrentState()); }
  vp::media::TimeSpan Position() const override { return element_->Position(); }
  void SetPosition(vp::media::TimeSpan t) override { element_->SetPosition(t); }
  // 0 unless the length is known.
  vp::media::TimeSpan NaturalDuration() const override;
  unsigned NaturalVideoWidth() const override { return element_->NaturalVideoWidth(); }
  unsigned NaturalVideoHeight() const override { return element_->NaturalVideoHeight(); }
  double PlaybackRate() const override { return element_->PlaybackRate(); }
  // The rate also becomes the default rate, so the next media starts with it.
  void SetPlaybackRate(double rate) override;
  double Volume() const override { return element_->Volume(); }
  void SetVolume(double v) override { element_->SetVolume(v); }
  void SetAudioBalance(double balance) override { element_->SetBalance(balance); }

  // The element takes any stream index and checks it against the media itself
  // (an index set before the media opened waits for it).
  int AudioTrackCount() const override { return INT_MAX; }
  int SelectedAudioTrack() const override { return element_->AudioStreamIndex().value_or(-1); }
  void SelectAudioTrack(int index) override { element_->SetAudioStreamIndex(index); }

  void ClearMarkers() override { element_->Markers().Clear(); }
  void AddMarker(const vp::media::PlaybackMediaMarker& marker) override;

  HRESULT AddVideoEffect(const std::string& id, bool optional, IPropertySet* c) override {
    return element_->AddVideoEffect(id, optional, c);
  }
  HRESULT AddAudioEffect(const std::string& id, bool optional, IPropertySet* c) override {
    return element_->AddAudioEffect(id, optional, c);
  }
  void RemoveAllEffects() override { element_->RemoveAllEffects(); }

  // The element has no 360-degree view: E_NOTIMPL.
  vp::media::SphericalVideoProjection SphericalProjection() const override;
  void SetSphericalProjection(const vp::media::SphericalVideoProjection& p) override;
  void SetVideoSink(vp::media::IVideoSink* sink) override { element_->SetVideoSink(sink); }

 private:
  std::unique_ptr<vp::media::MediaElement> element_;
  SessionId session_ = 0;
  vp::EventToken tokens_[6];
};

}  // namespace Quenda
