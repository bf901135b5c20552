// IPlayerBackend on the media layer's vp::media::MediaPlayer.
#pragma once
#include <memory>

#include "media/player/player_backend.h"
#include "platform/core/dispatcher.h"

namespace Quenda {

// Adapts a MediaPlayer to the player interface, mostly by forwarding each call directly. The
// source setters are the exception: they also advance session_, the number attached to every
// event, so a listener can compare it with CurrentSession() and drop events of replaced media. The
// object owns its player and keeps the event tokens until destruction.
class MediaPlayerBackend final : public IPlayerBackend {
 public:
  explicit MediaPlayerBackend(vp::Dispatcher* uiDispatcher, vp::media::MediaPlayerOptions options = {});
  ~MediaPlayerBackend() override;

  // The wrapped player, for its video sink and frame callback.
  vp::media::MediaPlayer& Player() { return *player_; }

  void SetFileSource(const std::string& path) override;
  void SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source) override;
  void SetUriSource(const std::string& uri) override;
  void ClearSource() override;
  SessionId CurrentSession() const override { return session_; }

  // AutoPlay is a plain member of the player, so this is an assignment and not a call.
  void SetAutoPlay(bool on) override { player_->AutoPlay = on; }
  void Play() override { player_->Play(); }
  void Pause() override { player_->Pause(); }
  void StepForwardOneFrame() override { player_->StepForwardOneFrame(); }
  void StepBackwardOneFrame() override { player_->StepBackwardOneFrame(); }

  vp::media::MediaPlaybackState PlaybackState() const override { return player_->PlaybackState(); }
  vp::media::TimeSpan Position() const override { return player_->Position(); }
  void SetPosition(vp::media::TimeSpan t) override { player_->SetPosition(t); }
  vp::media::TimeSpan NaturalDuration() const override { return player_->NaturalDuration(); }
  unsigned NaturalVideoWidth() const override { return player_->NaturalVideoWidth(); }
  unsigned NaturalVideoHeight() const override { return player_->NaturalVideoHeight(); }
  double PlaybackRate() const override { return player_->PlaybackRate(); }
  void SetPlaybackRate(double rate) override { player_->SetPlaybackRate(rate); }
  double Volume() const override { return player_->Volume(); }
  void SetVolume(double v) override { player_->SetVolume(v); }
  void SetAudioBalance(double b) override { player_->SetAudioBalance(b); }

  // The size is narrowed to the interface's int; with no tracks the count is 0.
  int AudioTrackCount() const override { return static_cast<int>(player_->AudioTracks().size()); }
  int SelectedAudioTrack() const override { return player_->SelectedAudioTrack(); }
  // The index is not checked against AudioTrackCount() here; it reaches the player as given.
  void SelectAudioTrack(int index) override { player_->SelectAudioTrack(index); }

  void ClearMarkers() override { player_->ClearMarkers(); }
  void AddMarker(const vp::media::PlaybackMediaMarker& m) override { player_->AddMarker(m); }

  // The player's HRESULT is returned unchanged, so the caller has to look at it to notice a failed
  // effect.
  HRESULT AddVideoEffect(const std::string& id, bool optional, IPropertySet* c) override {
    return player_->AddVideoEffect(id, optional, c);
  }
  HRESULT AddAudioEffect(const std::string& id, bool optional, IPropertySet* c) override {
    return player_->AddAudioEffect(id, optional, c);
  }
  void RemoveAllEffects() override { player_->RemoveAllEffects(); }

  // Nothing is caught here, so an exception from the player reaches the caller, as the interface
  // allows.
  vp::media::SphericalVideoProjection SphericalProjection() const override { return player_->SphericalProjection(); }
  void SetSphericalProjection(const vp::media::SphericalVideoProjection& p) override {
    player_->SetSphericalProjection(p);
  }
  void SetVideoSink(vp::media::IVideoSink* sink) override { player_->SetVideoSink(sink); }

 private:
  // Sole owner of the player: references from Player() are valid only as long as this object.
  std::unique_ptr<vp::media::MediaPlayer> player_;
  // 0 means that no source has been set yet; it only grows, so a session number is not reused when
  // the same file is set again.
  SessionId session_ = 0;
  // One slot per event subscribed in the constructor, 0 to 4; a further subscription needs a
  // larger array and its own removal in the destructor.
  vp::EventToken tokens_[5];
};

}  // namespace Quenda
