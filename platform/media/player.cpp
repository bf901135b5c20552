/*
 * Puts a media session behind a small player interface and turns what the session reports into
 * player state and events. A source setter ends in Impl::Open, which shuts the old session down,
 * builds a new one with its callbacks, and starts it. Calls made while the state is Opening are
 * only noted; the opened callback applies them and then leaves that state. Session callbacks reach
 * the owner's events through Impl::Post, which hops to the UI dispatcher when there is one. Frames
 * go the other way round the dispatcher: they pass through Project straight to the sink and the
 * frame callback.
 */
#include "platform/media/player.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/media/clocked_output.h"
#include "platform/media/engine.h"
#include "platform/media/mft/effect_chain.h"
#include "platform/media/spherical.h"

namespace vp::media {

using detail::Session;

// Held by shared_ptr so that Post can hand out weak pointers to it. The session callbacks, by
// contrast, capture a bare this, which is why the session has to be shut down before Impl goes.
struct MediaPlayer::Impl : std::enable_shared_from_this<MediaPlayer::Impl> {
  MediaPlayer* owner = nullptr;
  Dispatcher* ui = nullptr;
  DispatcherRef uiRef;  // posts from the media threads: the view may go first
  MediaPlayerOptions options;
  mutable std::mutex m;
  std::shared_ptr<Session> session;
  // Atomic because session callbacks and player calls both change it. Leaving Opening after a
  // successful open also happens under openM, so that a request noted for the opening is not lost.
  std::atomic<MediaPlaybackState> state{MediaPlaybackState::None};
  // Play or Pause called while the media opens: what to do once it has opened
  // (-1: as AutoPlay says, 0: paused, 1: playing). Decided under openM.
  std::mutex openM;
  int playOnOpen = -1;
  // A position asked for while the media opens: where it starts (under openM).
  std::optional<TimeSpan> startAt;
  double rate = 1.0, volume = 1.0, balance = 0.0;
  bool muted = false;
  std::vector<PlaybackMediaMarker> markers;
  SphericalVideoProjection projection;
  IVideoSink* sink = nullptr;
  FrameCallback frameCallback;
  // Guards sink and frameCallback, and is held while they are called. A frame callback must
  // therefore not call SetFrameCallback or SetVideoSink, as the mutex is not recursive.
  std::mutex videoM;
  std::shared_ptr<detail::EffectChain> audioFx = std::make_shared<detail::EffectChain>(true);
  std::shared_ptr<detail::EffectChain> videoFx = std::make_shared<detail::EffectChain>(false);
  std::function<void(HRESULT)> audioOutputFailed;
  // 360-degree view; used by the presenter thread only.
  SphericalViewMap viewMap;
  std::vector<std::uint8_t> viewScratch;

  // The frame as shown: with the 360-degree view on, the viewport rendered from
  // the equirectangular picture at the picture's own size.
  Ref<VideoFrame> Project(const Ref<VideoFrame>& f) {
    // A copy taken under m lets the slow rendering run unlocked; a projection set meanwhile shows
    // from the next frame on.
    SphericalVideoProjection p;
    {
      std::lock_guard<std::mutex> g(m);
      p = projection;
    }
    if (!p.IsEnabled || p.FrameFormat != SphericalVideoFrameFormat::Equirectangular || f->Width <= 0 ||
        f->Height <= 0)
      return f;
    const int w = f->Width, h = f->Height;
    const std::uint8_t* src = nullptr;
    int stride = 0;
    if (f->Format == FramePixelFormat::BGRA) {
      src = f->Planes[0];
      stride = f->Strides[0];
    } else {
      // The scratch buffer keeps its capacity between frames. The cast comes first so the product
      // is computed in size_t: 1920 x 1080 x 4 gives 8294400 bytes.
      viewScratch.resize(static_cast<std::size_t>(w) * h * 4);
      // A frame that cannot be converted is shown as it came, without the 360-degree view.
      if (!f->ConvertToBgra(viewScratch.data(), w * 4)) return f;
      src = viewScratch.data();
      stride = w * 4;
    }
    // The map depends on size, field of view and orientation, so it is reused while these stay the
    // same and rebuilt when one changes.
    if (!viewMap.Matches(w, h, w, h, p.HorizontalFieldOfViewInDegrees, p.ViewOrientation))
      viewMap.Build(w, h, w, h, p.HorizontalFieldOfViewInDegrees, p.ViewOrientation);
    // New pixels for each frame rather than a member buffer: a sink may keep the frame after this
    // call, and the next frame would overwrite it.
    auto px = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
    viewMap.Apply(src, stride, px->data(), w * 4);
    auto out = MakeRef<VideoFrame>();
    out->Width = w;
    out->Height = h;
    out->Time = f->Time;
    out->Duration = f->Duration;
    out->Format = FramePixelFormat::BGRA;
    out->Planes[0] = px->data();
    out->Strides[0] = w * 4;
    // Planes[0] is a bare pointer into px; the holder keeps that memory alive as long as the
    // frame.
    out->holder = px;
    return out;
  }

  // Runs f on the UI dispatcher (or at once without one) while the player lives.
  void Post(std::function<void(Impl&)> f) {
    // Weak, so a queued call does not keep the player's Impl alive; if it has gone by the time the
    // call runs, nothing happens.
    std::weak_ptr<Impl> w = weak_from_this();
    auto run = [w, f = std::move(f)] {
      if (auto s = w.lock()) f(*s);
    };
    if (ui) uiRef.RunAsync(DispatchPriority::Normal, std::move(run));
    else run();
  }
  void SetState(MediaPlaybackState s) {
    // exchange returns the old state, so setting the same state again raises no event. The event
    // carries no state: after two quick changes, both handlers may read the later one.
    if (state.exchange(s) != s) Post([](Impl& i) { i.owner->PlaybackStateChanged(i.owner); });
  }
  // Moves from one state to another only when the player is still in the first.
  void Transition(MediaPlaybackState from, MediaPlaybackState to) {
    // The check and the change are one atomic step. If Pause comes during buffering, the end of
    // buffering finds Paused instead of Buffering and leaves it alone.
    if (state.compare_exchange_strong(from, to)) Post([](Impl& i) { i.owner->PlaybackStateChanged(i.owner); });
  }
  std::shared_ptr<Session> Current() const {
    std::lock_guard<std::mutex> g(m);
    return session;
  }
  void Close() {
    std::shared_ptr<Session> s;
    {
      std::lock_guard<std::mutex> g(m);
      // Moved out under m but shut down after m is released, because Project and positionAdvanced
      // take m on the session's behalf and could otherwise block against the shutdown.
      s = std::move(session);
    }
    if (s) s->Shutdown();
    std::lock_guard<std::mutex> g(videoM);
    if (sink) sink->Clear();
  }
  void Open(const std::function<void(Session&)>& start) {
    Close();
    {
      // Old requests are dropped and Opening is set under one lock, so a Play, Pause or
      // SetPosition that sees Opening writes its request after the reset, not before it.
      std::lock_guard<std::mutex> g(openM);
      playOnOpen = -1;
      startAt.reset();
      SetState(MediaPlaybackState::Opening);
    }
    detail::SessionSettings st;
    st.clock = options.clock;
    st.untimed = options.untimed;
    st.audioOutputFactory = options.audioOutputFactory;
    if (!st.audioOutputFactory) {
      IClock* c = options.clock;
      bool untimed = options.untimed;
      st.audioOutputFactory = [c, untimed]() -> std::unique_ptr<audio::IAudioOutput> {
#ifdef VP_HAVE_PLATFORM_AUDIO
        // The platform output is used only for timed playback on a real clock, where a null clock
        // counts as real. Untimed or virtual-clock playback gets the clocked output.
        if (!untimed && (!c || !c->IsVirtual())) return audio::CreateSdlOutput();
#endif
        return CreateClockedAudioOutput(c, untimed);
      };
    }
    // Project runs before videoM is taken, so replacing the sink does not wait for the rendering.
    // Sink and callback receive the same frame.
    st.present = [this](const Ref<VideoFrame>& frame) {
      Ref<VideoFrame> f = Project(frame);
      std::lock_guard<std::mutex> g(videoM);
      if (sink) sink->PresentFrame(f);
      if (frameCallback) frameCallback(f);
    };
    st.withdraw = [this] {
      std::lock_guard<std::mutex> g(videoM);
      if (sink) sink->Withdraw();
    };
    detail::SessionEvents ev;
    ev.failed = [this](HRESULT hr, const std::wstring& msg) {
      MediaPlayerFailedEventArgs a;
      a.ExtendedErrorCode = hr;
      a.ErrorMessage = msg;
      // Codes that mean the source cannot be used at all map to SourceNotSupported, for example
      // HR_FILE_NOT_FOUND; anything else, such as E_FAIL, is reported as DecodingError.
      a.Error = hr == MF_E_UNSUPPORTED_BYTESTREAM_TYPE || hr == MF_E_INVALIDMEDIATYPE || hr == HR_FILE_NOT_FOUND ||
                        hr == MF_E_UNSUPPORTED_SCHEME || hr == MF_E_INVALID_FILE_FORMAT
                    ? MediaPlayerError::SourceNotSupported
                    : MediaPlayerError::DecodingError;
      SetState(MediaPlaybackState::None);
      Post([a](Impl& i) { i.owner->MediaFailed(i.owner, a); });
    };
    ev.opened = [this] {
      Post([](Impl& i) { i.owner->MediaOpened(i.owner); });
    };
    ev.ended = [this] {
      // The session stays in place after the end, so a later Play can ask it whether it has ended
      // and start again from 0.
      SetState(MediaPlaybackState::Paused);
      Post([](Impl& i) { i.owner->MediaEnded(i.owner); });
    };
    ev.buffering = [this](bool on) {
      if (on) {
        // Only a playing player turns to Buffering; a paused one stays Paused, though
        // BufferingStarted is still raised.
        Transition(MediaPlaybackState::Playing, MediaPlaybackState::Buffering);
        Post([](Impl& i) { i.owner->BufferingStarted(i.owner); });
      } else {
        Transition(MediaPlaybackState::Buffering, MediaPlaybackState::Playing);
        Post([](Impl& i) { i.owner->BufferingEnded(i.owner); });
      }
    };
    ev.seekCompleted = [this] { Post([](Impl& i) { i.owner->SeekCompleted(i.owner); }); };
    ev.positionAdvanced = [this](TimeSpan from, TimeSpan to) {
      std::vector<PlaybackMediaMarker> hit;
      {
        // The range excludes from and includes to, so adjoining steps hit a marker once: with a
        // marker at 10, the step 5 to 10 reports it and 10 to 15 does not. Hits come out in time
        // order because AddMarker keeps the list sorted.
        std::lock_guard<std::mutex> g(m);
        for (auto& mk : markers)
          if (mk.Time > from && mk.Time <= to) hit.push_back(mk);
      }
      // Posted after m is released: without a dispatcher the handler runs right here, and it may
      // call AddMarker, which takes m.
      for (auto& mk : hit) Post([mk](Impl& i) { i.owner->PlaybackMediaMarkerReached(i.owner, mk); });
    };
    ev.effectFailed = [this](const std::string& id, HRESULT hr) {
      EffectFailedEventArgs a{id, hr};
      Post([a](Impl& i) { i.owner->EffectFailed(i.owner, a); });
    };
    // The chains outlive a session, so each Open points them at the new callback.
    audioFx->onFailed = ev.effectFailed;
    videoFx->onFailed = ev.effectFailed;
    // Opened: apply the settings and start when AutoPlay is set.
    auto opened = ev.opened;
    // Wraps the callback above, which posts MediaOpened. The order is: rate and volume,
    // MediaOpened, a possible audio output failure, the start position, and last the play state.
    // MediaOpened is thus posted before the change to Playing or Paused.
    ev.opened = [this, opened] {
      auto s = Current();
      if (s) {
        s->SetRate(rate);
        s->SetVolume(volume, balance, muted);
      }
      opened();
      if (s && FAILED(s->AudioOutputFailure()))
        Post([hr = s->AudioOutputFailure()](Impl& i) {
          if (i.audioOutputFailed) i.audioOutputFailed(hr);
        });
      // Held until the state has left Opening. A Play or Pause from another thread either leaves
      // its request before this point or finds the new state and acts on the session itself.
      std::lock_guard<std::mutex> g(openM);
      // Before it plays, so nothing before the asked start is heard.
      if (s && startAt) s->Seek(*startAt);
      startAt.reset();
      // The last request wins: Play then Pause while opening leaves 0, so the media opens paused.
      // With no request, AutoPlay is read now, not when the source was set.
      const bool play = playOnOpen < 0 ? AutoPlayOn() : playOnOpen == 1;
      if (play) {
        if (s) s->SetPlaying(true);
        SetState(MediaPlaybackState::Playing);
      } else {
        SetState(MediaPlaybackState::Paused);
      }
    };
    auto s = std::make_shared<Session>(std::move(st), std::move(ev));
    // Effects are set and the session is stored before start runs, since the opened callback finds
    // its session through Current().
    s->SetEffects(audioFx, videoFx);
    {
      std::lock_guard<std::mutex> g(m);
      session = s;
    }
    start(*s);
  }
  bool AutoPlayOn() const { return owner->AutoPlay; }
};

MediaPlayer::MediaPlayer(Dispatcher* uiDispatcher, MediaPlayerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->owner = this;
  impl_->ui = uiDispatcher;
  impl_->uiRef = WeakDispatcher(uiDispatcher);
  impl_->options = std::move(options);
}

// Shuts the session down while Impl still exists, as its callbacks point into Impl.
MediaPlayer::~MediaPlayer() { impl_->Close(); }

void MediaPlayer::SetFileSource(const std::string& path) {
  if (path.empty()) return ClearSource();
  impl_->Open([path](Session& s) { s.OpenFile(path); });
}

void MediaPlayer::SetMediaStreamSource(Ref<MediaStreamSource> source) {
  if (!source) return ClearSource();
  impl_->Open([source](Session& s) { s.OpenStreamSource(source); });
}

void MediaPlayer::SetUriSource(const std::string& uri) {
  if (uri.empty()) return ClearSource();
  std::string path;
  if (uri.rfind("file://", 0) == 0) {
    path = uri.substr(7);
  } else if (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0) {
    path = uri;  // FFmpeg's own network input
  } else if (uri.find("://") == std::string::npos) {
    path = uri;
  } else {
    // An unknown scheme still replaces the source: the old media is closed, then the failure
    // arrives as a MediaFailed event rather than a return value.
    impl_->Close();
    impl_->SetState(MediaPlaybackState::None);
    MediaPlayerFailedEventArgs a{MediaPlayerError::SourceNotSupported, MF_E_UNSUPPORTED_SCHEME,
                                 L"The address scheme is not supported."};
    impl_->Post([a](Impl& i) { i.owner->MediaFailed(i.owner, a); });
    return;
  }
  impl_->Open([path](Session& s) { s.OpenFile(path); });
}

void MediaPlayer::ClearSource() {
  impl_->Close();
  impl_->SetState(MediaPlaybackState::None);
}

void MediaPlayer::Play() {
  auto s = impl_->Current();
  if (!s) return;
  {
    // While opening, playing starts (and the state changes) once the media has opened.
    std::lock_guard<std::mutex> g(impl_->openM);
    if (impl_->state == MediaPlaybackState::Opening) {
      impl_->playOnOpen = 1;
      return;
    }
  }
  // Media that has ended is rewound first, so Play after the end starts from the beginning.
  if (s->Ended()) s->Seek(0);
  s->SetPlaying(true);
  impl_->SetState(s->Buffering() ? MediaPlaybackState::Buffering : MediaPlaybackState::Playing);
}

void MediaPlayer::Pause() {
  auto s = impl_->Current();
  if (!s) return;
  {
    std::lock_guard<std::mutex> g(impl_->openM);
    if (impl_->state == MediaPlaybackState::Opening) {
      impl_->playOnOpen = 0;
      return;
    }
  }
  s->SetPlaying(false);
  // After a failure the session is still there but the state is None; pausing then must not turn
  // it into Paused.
  if (impl_->state != MediaPlaybackState::None) impl_->SetState(MediaPlaybackState::Paused);
}

void MediaPlayer::StepForwardOneFrame() {
  auto s = impl_->Current();
  if (!s) return;
  // Stepping leaves the player paused, whatever it was doing before.
  Pause();
  s->StepForward();
}

void MediaPlayer::StepBackwardOneFrame() {
  auto s = impl_->Current();
  if (!s) return;
  Pause();
  s->StepBackward();
}

MediaPlaybackState MediaPlayer::PlaybackState() const { return impl_->state; }

TimeSpan MediaPlayer::Position() const {
  auto s = impl_->Current();
  return s ? s->Position() : 0;
}

void MediaPlayer::SetPosition(TimeSpan t) {
  {
    // While the media opens the position is where it will start.
    std::lock_guard<std::mutex> g(impl_->openM);
    if (impl_->state == MediaPlaybackState::Opening) {
      // A later call replaces the earlier position; the opened callback seeks there before
      // playback starts.
      impl_->startAt = t;
      return;
    }
  }
  if (auto s = impl_->Current()) s->Seek(t);
}

TimeSpan MediaPlayer::NaturalDuration() const {
  auto s = impl_->Current();
  return s ? s->Duration() : 0;
}

unsigned MediaPlayer::NaturalVideoWidth() const {
  auto s = impl_->Current();
  return s ? s->VideoWidth() : 0;
}

unsigned MediaPlayer::NaturalVideoHeight() const {
  auto s = impl_->Current();
  return s ? s->VideoHeight() : 0;
}

double MediaPlayer::PlaybackRate() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->rate;
}

void MediaPlayer::SetPlaybackRate(double rate) {
  // Checked first because clamp would let a NaN through. After that, 10 becomes 8 and 0.1 becomes
  // 0.25.
  if (!std::isfinite(rate)) return;
  rate = std::clamp(rate, 0.25, 8.0);
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // Kept even without a session; the next media gets it when it has opened.
    impl_->rate = rate;
  }
  if (auto s = impl_->Current()) s->SetRate(rate);
}

double MediaPlayer::Volume() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->volume;
}

void MediaPlayer::SetVolume(double v) {
  if (!std::isfinite(v)) return;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->volume = std::clamp(v, 0.0, 1.0);
  // Sent while m is held, so concurrent volume, balance and mute changes reach the session in the
  // order they were stored, each with all three values.
  if (impl_->session) impl_->session->SetVolume(impl_->volume, impl_->balance, impl_->muted);
}

double MediaPlayer::AudioBalance() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->balance;
}

void MediaPlayer::SetAudioBalance(double b) {
  if (!std::isfinite(b)) return;
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->balance = std::clamp(b, -1.0, 1.0);
  if (impl_->session) impl_->session->SetVolume(impl_->volume, impl_->balance, impl_->muted);
}

bool MediaPlayer::IsMuted() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->muted;
}

void MediaPlayer::SetIsMuted(bool mte) {
  std::lock_guard<std::mutex> g(impl_->m);
  // Muting leaves the stored volume alone, so unmuting brings the old level back.
  impl_->muted = mte;
  if (impl_->session) impl_->session->SetVolume(impl_->volume, impl_->balance, impl_->muted);
}

std::vector<AudioTrackInfo> MediaPlayer::AudioTracks() const {
  auto s = impl_->Current();
  return s ? s->AudioTracks() : std::vector<AudioTrackInfo>{};
}

int MediaPlayer::SelectedAudioTrack() const {
  auto s = impl_->Current();
  return s ? s->SelectedAudioTrack() : -1;
}

void MediaPlayer::SelectAudioTrack(int index) {
  if (auto s = impl_->Current()) s->SelectAudioTrack(index);
}

std::vector<PlaybackMediaMarker> MediaPlayer::PlaybackMediaMarkers() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->markers;
}

void MediaPlayer::AddMarker(PlaybackMediaMarker mk) {
  std::lock_guard<std::mutex> g(impl_->m);
  // Inserts behind markers of equal time: adding 3 to 1, 3, 3, 5 puts it just before 5. The list
  // stays sorted and equal markers keep the order they were added in.
  auto it = std::upper_bound(impl_->markers.begin(), impl_->markers.end(), mk.Time,
                             [](TimeSpan t, const PlaybackMediaMarker& x) { return t < x.Time; });
  impl_->markers.insert(it, std::move(mk));
}

void MediaPlayer::ClearMarkers() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->markers.clear();
}

HRESULT MediaPlayer::AddVideoEffect(const std::string& id, bool optional, IPropertySet* configuration) {
  // The chain belongs to the player, not to a session, so effects can be added before a source is
  // set and carry over to the next one.
  return impl_->videoFx->Add(id, optional, configuration);
}

HRESULT MediaPlayer::AddAudioEffect(const std::string& id, bool optional, IPropertySet* configuration) {
  return impl_->audioFx->Add(id, optional, configuration);
}

void MediaPlayer::RemoveAllEffects() {
  // New chains: the running decoders keep the old ones until they pick these up.
  auto a = std::make_shared<detail::EffectChain>(true);
  auto v = std::make_shared<detail::EffectChain>(false);
  // onFailed is otherwise set only in Open, so without this copy the new chains could not report
  // failures for the current media.
  a->onFailed = impl_->audioFx->onFailed;
  v->onFailed = impl_->videoFx->onFailed;
  impl_->audioFx = a;
  impl_->videoFx = v;
  if (auto s = impl_->Current()) s->SetEffects(a, v);
}

SphericalVideoProjection MediaPlayer::SphericalProjection() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->projection;
}

void MediaPlayer::SetSphericalProjection(const SphericalVideoProjection& p) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->projection = p;
}

void MediaPlayer::SetVideoSink(IVideoSink* sink) {
  // Waits for a frame being presented; once this returns, the old sink gets no more frames. The
  // player does not own the sink, so it must outlive its use here or be replaced first.
  std::lock_guard<std::mutex> g(impl_->videoM);
  impl_->sink = sink;
}

void MediaPlayer::SetFrameCallback(FrameCallback cb) {
  std::lock_guard<std::mutex> g(impl_->videoM);
  impl_->frameCallback = std::move(cb);
}

void MediaPlayer::SetAudioOutputFailedHandler(std::function<void(HRESULT)> f) { impl_->audioOutputFailed = std::move(f); }

// The returned pointer does not hold the session, so ask again after changing the source rather
// than keeping it.
audio::IAudioOutput* MediaPlayer::AudioOutput() const {
  auto s = impl_->Current();
  return s ? s->Output() : nullptr;
}

}  // namespace vp::media
