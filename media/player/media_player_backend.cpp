/*
 * Implements the player interface on top of a MediaPlayer. Source setters start a new session and
 * then pass the source on, while the handlers attached in the constructor forward the player's
 * events with session_ added. Failure and marker arguments go through unconverted, as the
 * interface uses the same types.
 */
#include "media/player/media_player_backend.h"

namespace Quenda {

using namespace vp::media;

// The media layer raises its events on the UI dispatcher, where the sources are
// also changed; an event is tagged with the session current when it runs there.
MediaPlayerBackend::MediaPlayerBackend(vp::Dispatcher* uiDispatcher, MediaPlayerOptions options)
    : player_(std::make_unique<MediaPlayer>(uiDispatcher, std::move(options))) {
  tokens_[0] = player_->MediaOpened.Add([this](MediaPlayer*) { MediaOpened(session_); });
  tokens_[1] = player_->MediaEnded.Add([this](MediaPlayer*) { MediaEnded(session_); });
  tokens_[2] = player_->MediaFailed.Add(
      [this](MediaPlayer*, const MediaPlayerFailedEventArgs& a) { MediaFailed(session_, a); });
  tokens_[3] = player_->PlaybackStateChanged.Add([this](MediaPlayer*) { PlaybackStateChanged(session_); });
  tokens_[4] = player_->PlaybackMediaMarkerReached.Add(
      [this](MediaPlayer*, const PlaybackMediaMarker& m) { MarkerReached(session_, m); });
}

MediaPlayerBackend::~MediaPlayerBackend() {
  // Each index must match the event it was filled from, and the handlers must go before this
  // object does because they capture it.
  player_->MediaOpened.Remove(tokens_[0]);
  player_->MediaEnded.Remove(tokens_[1]);
  player_->MediaFailed.Remove(tokens_[2]);
  player_->PlaybackStateChanged.Remove(tokens_[3]);
  player_->PlaybackMediaMarkerReached.Remove(tokens_[4]);
}

void MediaPlayerBackend::SetFileSource(const std::string& path) {
  // The increment comes first so that events raised during the call below count for the new
  // source.
  ++session_;
  player_->SetFileSource(path);
}

void MediaPlayerBackend::SetMediaStreamSource(vp::Ref<MediaStreamSource> source) {
  ++session_;
  player_->SetMediaStreamSource(std::move(source));
}

void MediaPlayerBackend::SetUriSource(const std::string& uri) {
  ++session_;
  player_->SetUriSource(uri);
}

void MediaPlayerBackend::ClearSource() {
  ++session_;
  player_->ClearSource();
}

}  // namespace Quenda
