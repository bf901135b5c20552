/*
 * Implements the player interface on top of a MediaElement. A source change first raises session_
 * and then hands the new source to the element. In the other direction, the handlers attached in
 * the constructor turn the element's events into the interface's own, adding session_ and
 * converting failures and markers to the player's types. The destructor detaches them in matching
 * order.
 */
#include "media/player/media_element_backend.h"

#include "platform/core/hresult.h"

namespace Quenda {

using namespace vp::media;

// The element raises its events on the UI dispatcher, where the sources are
// also changed; an event is tagged with the session current when it runs there.
MediaElementBackend::MediaElementBackend(vp::Dispatcher* uiDispatcher, MediaPlayerOptions options)
    : element_(std::make_unique<MediaElement>(uiDispatcher, std::move(options))) {
  element_->SetAudioCategory(AudioCategory::ForegroundOnlyMedia);
  element_->SetAutoPlay(true);
  element_->SetAreTransportControlsEnabled(false);
  // The handlers capture this, so each token is kept for the destructor, which must remove it from
  // the same event under the same index.
  tokens_[0] = element_->MediaOpened.Add([this](MediaElement*) { MediaOpened(session_); });
  tokens_[1] = element_->MediaEnded.Add([this](MediaElement*) { MediaEnded(session_); });
  tokens_[2] = element_->MediaFailed.Add([this](MediaElement*, const ExceptionRoutedEventArgs& a) {
    // The element reports failures in a type of its own; just the code and the message are carried
    // over, and anything else in args keeps its default.
    MediaPlayerFailedEventArgs args;
    args.ExtendedErrorCode = a.ErrorCode;
    args.ErrorMessage = a.ErrorMessage;
    MediaFailed(session_, args);
  });
  tokens_[3] = element_->CurrentStateChanged.Add([this](MediaElement*) { PlaybackStateChanged(session_); });
  tokens_[4] = element_->MarkerReached.Add([this](MediaElement*, const TimelineMarkerRoutedEventArgs& a) {
    PlaybackMediaMarker m;
    m.Time = a.Marker.Time;
    m.MediaMarkerType = a.Marker.Type;
    m.Text = a.Marker.Text;
    MarkerReached(session_, m);
  });
  // A media whose sound cannot be played still plays its picture.
  tokens_[5] = element_->PartialMediaFailureDetected.Add([](MediaElement*, const PartialMediaFailureDetectedEventArgs&) {});
}

MediaElementBackend::~MediaElementBackend() {
  // Runs while element_ and session_ still exist, since members are destroyed after this body; no
  // handler is left attached when they go.
  element_->MediaOpened.Remove(tokens_[0]);
  element_->MediaEnded.Remove(tokens_[1]);
  element_->MediaFailed.Remove(tokens_[2]);
  element_->CurrentStateChanged.Remove(tokens_[3]);
  element_->MarkerReached.Remove(tokens_[4]);
  element_->PartialMediaFailureDetected.Remove(tokens_[5]);
}

MediaPlaybackState MediaElementBackend::MapState(MediaElementState s) {
  switch (s) {
    case MediaElementState::Opening: return MediaPlaybackState::Opening;
    case MediaElementState::Buffering: return MediaPlaybackState::Buffering;
    case MediaElementState::Playing: return MediaPlaybackState::Playing;
    case MediaElementState::Paused: return MediaPlaybackState::Paused;
    // Any state not listed above ends up here too, so a new element state reads as None until it
    // gets a case.
    default: return MediaPlaybackState::None;  // Closed, Stopped
  }
}

void MediaElementBackend::SetFileSource(const std::string& path) {
  // Raised before the call, so an event raised from inside SetSource already carries the new
  // number: the first source takes session_ from 0 to 1.
  ++session_;
  element_->SetSource(path, "media");
}

void MediaElementBackend::SetMediaStreamSource(vp::Ref<MediaStreamSource> source) {
  ++session_;
  element_->SetMediaStreamSource(std::move(source));
}

void MediaElementBackend::SetUriSource(const std::string& uri) {
  ++session_;
  element_->SetSource(uri);
}

void MediaElementBackend::ClearSource() {
  // Clearing counts as a source change: after session 3, events that run from here on carry 4.
  ++session_;
  element_->SetSource(std::string());
}

TimeSpan MediaElementBackend::NaturalDuration() const {
  const MediaDuration d = element_->NaturalDuration();
  // Value is read only when there is a time span; callers cannot tell an unknown length from a
  // length of 0.
  return d.HasTimeSpan() ? d.Value : 0;
}

void MediaElementBackend::SetPlaybackRate(double rate) {
  element_->SetDefaultPlaybackRate(rate);
  element_->SetPlaybackRate(rate);
}

void MediaElementBackend::AddMarker(const PlaybackMediaMarker& marker) {
  // The braces fill the element's marker by position, with the text before the type.
  element_->Markers().Append({marker.Time, marker.Text, marker.MediaMarkerType});
}

SphericalVideoProjection MediaElementBackend::SphericalProjection() const {
  // Even a plain read throws, so callers must be ready for vp::PlatformError.
  throw vp::PlatformError(E_NOTIMPL, "the media element has no 360-degree view");
}

void MediaElementBackend::SetSphericalProjection(const SphericalVideoProjection&) {
  throw vp::PlatformError(E_NOTIMPL, "the media element has no 360-degree view");
}

}  // namespace Quenda
