/*
 * Wraps a MediaPlayer as an older-style element and translates the player's state and events into
 * its own. Player events and the element's Play, Pause and Stop lead to UpdateState, which works
 * out the element's state, stores it in reported_ and raises CurrentStateChanged when it differs.
 * The flags stopped_ and opened_ hold what the player cannot tell: whether a pause came from Stop,
 * and whether the current source has opened. They, reported_ and the pending audio index are
 * guarded by m_, which is released before events are raised or the player is commanded.
 */
#include "platform/media/media_element.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vp::media {

// ---------------------------------------------------------------------------
// Markers

void TimelineMarkerCollection::Append(TimelineMarker m) {
  // The player's marker takes type before text, the reverse of TimelineMarker. Both are wide
  // strings, so swapping them would still compile.
  player_->AddMarker({m.Time, std::move(m.Type), std::move(m.Text)});
}

void TimelineMarkerCollection::Clear() { player_->ClearMarkers(); }

std::size_t TimelineMarkerCollection::Size() const { return player_->PlaybackMediaMarkers().size(); }

TimelineMarker TimelineMarkerCollection::GetAt(std::size_t index) const {
  auto all = player_->PlaybackMediaMarkers();
  // An index past the end gives a default marker: time 0 with empty text and type.
  if (index >= all.size()) return {};
  return {all[index].Time, all[index].Text, all[index].MediaMarkerType};
}

std::vector<TimelineMarker> TimelineMarkerCollection::Items() const {
  std::vector<TimelineMarker> out;
  for (auto& m : player_->PlaybackMediaMarkers()) out.push_back({m.Time, m.Text, m.MediaMarkerType});
  return out;
}

// ---------------------------------------------------------------------------
// Element

MediaElement::MediaElement(Dispatcher* uiDispatcher, MediaPlayerOptions options)
    : ui_(uiDispatcher),
      uiRef_(WeakDispatcher(uiDispatcher)),
      player_(std::make_unique<MediaPlayer>(uiDispatcher, std::move(options))) {
  // markers_ is declared before player_, so it starts with a null pointer and can only be bound
  // once the player exists.
  markers_.player_ = player_.get();
  // The player raises its events on the UI dispatcher already: the element's follow from them.
  player_->PlaybackStateChanged.Add([this](MediaPlayer*) { UpdateState(); });
  player_->BufferingStarted.Add([this](MediaPlayer* p) {
    auto s = p->PlaybackState();
    // Only a player that is buffering or playing shows as Buffering; one that is paused or still
    // opening keeps its state. The state is forced because the player may still say Playing here.
    if (s == MediaPlaybackState::Buffering || s == MediaPlaybackState::Playing) UpdateState(MediaElementState::Buffering);
  });
  player_->BufferingEnded.Add([this](MediaPlayer*) { UpdateState(); });
  player_->MediaOpened.Add([this](MediaPlayer* p) {
    std::optional<int> idx;
    {
      std::lock_guard<std::mutex> g(m_);
      // Taking the index out clears it, so it is applied to one opening only. The selection itself
      // runs after the lock is released.
      idx = std::exchange(pendingAudioIndex_, std::nullopt);
      // Set before MediaOpened is raised, so a handler that asks for NaturalDuration already gets
      // the real length.
      opened_ = true;
    }
    if (idx) p->SelectAudioTrack(*idx);
    MediaOpened(this);
  });
  player_->SetAudioOutputFailedHandler([this](HRESULT hr) {
    PartialMediaFailureDetected(this, PartialMediaFailureDetectedEventArgs{FailedMediaStreamKind::Audio, hr});
  });
  player_->MediaEnded.Add([this](MediaPlayer*) { MediaEnded(this); });
  player_->MediaFailed.Add([this](MediaPlayer*, const MediaPlayerFailedEventArgs& a) {
    {
      std::lock_guard<std::mutex> g(m_);
      // After a failure NaturalDuration goes back to Automatic.
      opened_ = false;
    }
    MediaFailed(this, ExceptionRoutedEventArgs{a.ErrorMessage, a.ExtendedErrorCode});
  });
  player_->PlaybackMediaMarkerReached.Add([this](MediaPlayer*, const PlaybackMediaMarker& m) {
    MarkerReached(this, TimelineMarkerRoutedEventArgs{TimelineMarker{m.Time, m.Text, m.MediaMarkerType}});
  });
  player_->SeekCompleted.Add([this](MediaPlayer*) { SeekCompleted(this); });
}

MediaElement::~MediaElement() {
  // The player goes first, while the members its handlers use still exist. Dropping alive_ then
  // turns updates still queued on the dispatcher into no-ops.
  player_.reset();
  alive_.reset();
}

MediaElementState MediaElement::StateFromPlayer() const {
  switch (player_->PlaybackState()) {
    case MediaPlaybackState::None: return MediaElementState::Closed;
    case MediaPlaybackState::Opening: return MediaElementState::Opening;
    case MediaPlaybackState::Buffering: return MediaElementState::Buffering;
    case MediaPlaybackState::Playing: return MediaElementState::Playing;
    case MediaPlaybackState::Paused: break;
  }
  // Only a paused player is ambiguous, so stopped_ counts only here: after Stop during opening the
  // element still reports Opening until the player gets to Paused.
  std::lock_guard<std::mutex> g(m_);
  return stopped_ ? MediaElementState::Stopped : MediaElementState::Paused;
}

void MediaElement::UpdateState(std::optional<MediaElementState> forced) {
  MediaElementState s = forced ? *forced : StateFromPlayer();
  {
    std::lock_guard<std::mutex> g(m_);
    // Repeated notifications of one state end here, so each event marks a real change.
    if (s == reported_) return;
    reported_ = s;
  }
  // Raised outside the lock because a handler may call CurrentState, which takes the same
  // non-recursive mutex.
  CurrentStateChanged(this);
}

// Reports the state after a command. The player's own event is not enough: Stop on an already
// paused player may change nothing but stopped_. With a dispatcher the state is read when the
// posted call runs, not when it was queued, and the weak pointer skips the call if the element has
// gone.
void MediaElement::PostUpdate() {
  std::weak_ptr<int> w = alive_;
  auto run = [this, w] {
    if (w.lock()) UpdateState();
  };
  if (ui_) uiRef_.RunAsync(DispatchPriority::Normal, std::move(run));
  else run();
}

// Resets the per-source flags and must run before the player gets its source, so that autoplay and
// the starting rate are in place. The pending audio index is kept, so one chosen before the source
// still applies.
void MediaElement::BeginSource() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = false;
    opened_ = false;
  }
  player_->AutoPlay = autoPlay_;
  player_->SetPlaybackRate(defaultRate_);
}

std::string MediaElement::Source() const { return source_; }

void MediaElement::SetSource(const std::string& uri) {
  source_ = uri;
  BeginSource();
  if (uri.empty()) player_->ClearSource();
  else player_->SetUriSource(uri);
}

void MediaElement::SetSource(const std::string& filePath, const std::string& contentType) {
  (void)contentType;  // the decoders recognise the format from the bytes
  source_.clear();
  BeginSource();
  if (filePath.empty()) player_->ClearSource();
  else player_->SetFileSource(filePath);
}

void MediaElement::SetMediaStreamSource(Ref<MediaStreamSource> source) {
  source_.clear();
  BeginSource();
  if (source) player_->SetMediaStreamSource(std::move(source));
  else player_->ClearSource();
}

bool MediaElement::AutoPlay() const { return autoPlay_; }
void MediaElement::SetAutoPlay(bool on) {
  // Kept here as well as in the player, because BeginSource sets it again for each source.
  autoPlay_ = on;
  player_->AutoPlay = on;
}
bool MediaElement::AreTransportControlsEnabled() const { return transportControls_; }
void MediaElement::SetAreTransportControlsEnabled(bool on) { transportControls_ = on; }
AudioCategory MediaElement::AudioCategory() const { return category_; }
// Inside the class scope the plain name finds the getter of the same name, so the parameter's enum
// type has to be qualified. The value is only stored; the player is not told.
void MediaElement::SetAudioCategory(vp::media::AudioCategory c) { category_ = c; }
Stretch MediaElement::Stretch() const { return stretch_; }
void MediaElement::SetStretch(vp::media::Stretch s) { stretch_ = s; }

void MediaElement::Play() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = false;
  }
  player_->Play();  // while opening, the media starts once it is open
  PostUpdate();
}

void MediaElement::Pause() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = false;
  }
  player_->Pause();
  PostUpdate();
}

void MediaElement::Stop() {
  // Read before Pause, which may change it. With no source there is nothing to stop and the
  // reported state stays as it is.
  auto ps = player_->PlaybackState();
  if (ps == MediaPlaybackState::None) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = true;
  }
  player_->Pause();  // while opening, the media opens paused at the start
  if (ps != MediaPlaybackState::Opening) player_->SetPosition(0);
  PostUpdate();
}

MediaElementState MediaElement::CurrentState() const {
  std::lock_guard<std::mutex> g(m_);
  // The last state announced, so it agrees with CurrentStateChanged even when the player has
  // already moved on.
  return reported_;
}

TimeSpan MediaElement::Position() const { return player_->Position(); }
void MediaElement::SetPosition(TimeSpan t) { player_->SetPosition(t); }

MediaDuration MediaElement::NaturalDuration() const {
  {
    // Known from the moment the media opened, whatever state changes are still on their way.
    std::lock_guard<std::mutex> g(m_);
    if (!opened_) return {};
  }
  TimeSpan d = player_->NaturalDuration();
  // A length of 0 or less means the media has none and gives Forever; 50,000,000 ticks gives a
  // TimeSpan of 5 seconds.
  if (d <= 0) return {DurationType::Forever, 0};
  return {DurationType::TimeSpan, d};
}

unsigned MediaElement::NaturalVideoWidth() const { return player_->NaturalVideoWidth(); }
unsigned MediaElement::NaturalVideoHeight() const { return player_->NaturalVideoHeight(); }

double MediaElement::PlaybackRate() const { return player_->PlaybackRate(); }
void MediaElement::SetPlaybackRate(double rate) { player_->SetPlaybackRate(rate); }
double MediaElement::DefaultPlaybackRate() const { return defaultRate_; }
void MediaElement::SetDefaultPlaybackRate(double rate) {
  // NaN and infinities are ignored and the old rate stays. Finite values are clamped, so 10
  // becomes 8 and 0 becomes 0.25; the rate playing now does not change.
  if (!std::isfinite(rate)) return;
  defaultRate_ = std::clamp(rate, 0.25, 8.0);
}

double MediaElement::Volume() const { return player_->Volume(); }
void MediaElement::SetVolume(double v) { player_->SetVolume(v); }
double MediaElement::Balance() const { return player_->AudioBalance(); }
void MediaElement::SetBalance(double b) { player_->SetAudioBalance(b); }
bool MediaElement::IsMuted() const { return player_->IsMuted(); }
void MediaElement::SetIsMuted(bool mte) { player_->SetIsMuted(mte); }

std::optional<int> MediaElement::AudioStreamIndex() const {
  // Having tracks is the test for opened audio. Until then the getter returns the index still
  // waiting, if one was set.
  if (!player_->AudioTracks().empty()) return player_->SelectedAudioTrack();
  std::lock_guard<std::mutex> g(m_);
  return pendingAudioIndex_;
}

void MediaElement::SetAudioStreamIndex(std::optional<int> index) {
  if (!index || *index < 0) return;
  if (!player_->AudioTracks().empty()) {
    player_->SelectAudioTrack(*index);
    return;
  }
  std::lock_guard<std::mutex> g(m_);
  pendingAudioIndex_ = index;
}

HRESULT MediaElement::AddVideoEffect(const std::string& id, bool optional, IPropertySet* configuration) {
  return player_->AddVideoEffect(id, optional, configuration);
}

HRESULT MediaElement::AddAudioEffect(const std::string& id, bool optional, IPropertySet* configuration) {
  return player_->AddAudioEffect(id, optional, configuration);
}

void MediaElement::RemoveAllEffects() { player_->RemoveAllEffects(); }

void MediaElement::SetVideoSink(IVideoSink* sink) { player_->SetVideoSink(sink); }
void MediaElement::SetFrameCallback(FrameCallback cb) { player_->SetFrameCallback(std::move(cb)); }
audio::IAudioOutput* MediaElement::AudioOutput() const { return player_->AudioOutput(); }

}  // namespace vp::media
