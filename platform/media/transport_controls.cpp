/*
 * Carries media state out to a back end and user requests back in, then does the same for casting.
 * Controls keep the last enabled flag, buttons and status under a mutex and forward changes to a
 * back end that either records calls or speaks to the desktop over MPRIS. Presses, volume and open
 * requests return through callbacks guarded by a shared Alive block and are raised on the UI
 * dispatcher when there is one. A binding ties the controls to a player. A casting connection runs
 * its session calls one at a time from a queue, while the picker finds devices and creates those
 * connections.
 */
#include "platform/media/transport_controls.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/media/player.h"
#ifdef VP_HAVE_PLATFORM_DBUS
#include "platform/dbus/dbus.h"
#include "platform/dbus/mpris.h"
#else
namespace vp::dbus {
// Without the bus layer the desktop back end holds no player.
class MprisPlayer {};
}  // namespace vp::dbus
#endif

namespace vp::media {

using Button = SystemMediaTransportControlsButton;

namespace {

// Maps a button to its flag inside `s`, so reading and writing share one table. The pointer lives
// as long as `s`, and the caller holds whatever lock guards it. A value outside the enumeration
// gives null, which callers must test.
bool* ButtonField(SystemMediaTransportControlsButtons& s, Button b) {
  switch (b) {
    case Button::Play: return &s.Play;
    case Button::Pause: return &s.Pause;
    case Button::Stop: return &s.Stop;
    case Button::Record: return &s.Record;
    case Button::FastForward: return &s.FastForward;
    case Button::Rewind: return &s.Rewind;
    case Button::Next: return &s.Next;
    case Button::Previous: return &s.Previous;
    case Button::ChannelUp: return &s.ChannelUp;
    case Button::ChannelDown: return &s.ChannelDown;
  }
  return nullptr;
}

// A copy of `value` taken under `m`.
template <class T>
T ReadLocked(std::mutex& m, const T& value) {
  // The returned copy is built before the guard is released, so the caller never shares the
  // guarded object. The mutex must not be held already by the calling thread.
  std::lock_guard<std::mutex> g(m);
  return value;
}

// Sets `field` to `value` under `m`; false when it already held it.
template <class T>
bool ChangeLocked(std::mutex& m, T& field, T value) {
  // Compare and store happen under one lock, so of two threads setting the same new value just one
  // gets true and goes on to tell the back end.
  std::lock_guard<std::mutex> g(m);
  if (field == value) return false;
  field = value;
  return true;
}

// Calls the press callback outside `m`, from a copy taken under it.
void CallPressed(std::mutex& m, const std::function<void(Button)>& pressed, Button b) {
  // Calling from a copy lets the callback use the back end again without locking the mutex twice.
  // It also means that a press which took its copy before Detach can still arrive afterwards; the
  // Alive block of the controls deals with that.
  std::function<void(Button)> f = ReadLocked(m, pressed);
  if (f) f(b);
}

}  // namespace

// Works on a copy because ButtonField needs a non-const object. An unknown button counts as
// disabled.
bool SystemMediaTransportControlsButtons::IsEnabled(Button b) const {
  auto copy = *this;
  bool* f = ButtonField(copy, b);
  return f && *f;
}

// --- Recording back end

void RecordingMediaControlsBackend::Attach(std::function<void(Button)> pressed) {
  // Each setter of this back end stores the value and appends to the call log under the same lock,
  // so a reader of Calls sees them in the order they took effect.
  std::lock_guard<std::mutex> g(m_);
  pressed_ = std::move(pressed);
  calls_.push_back("Attach");
}
void RecordingMediaControlsBackend::Detach() {
  std::lock_guard<std::mutex> g(m_);
  pressed_ = nullptr;
  calls_.push_back("Detach");
}
void RecordingMediaControlsBackend::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> g(m_);
  enabled_ = enabled;
  calls_.push_back(std::string("Enabled=") + (enabled ? "1" : "0"));
}
void RecordingMediaControlsBackend::SetButtons(const SystemMediaTransportControlsButtons& buttons) {
  std::lock_guard<std::mutex> g(m_);
  buttons_ = buttons;
  calls_.push_back("Buttons");
}
void RecordingMediaControlsBackend::SetPlaybackStatus(MediaPlaybackStatus status) {
  std::lock_guard<std::mutex> g(m_);
  status_ = status;
  // The history keeps each status passed in, while status_ holds the last. The controls filter out
  // repeats before calling, so through them Playing, Playing, Paused is recorded as Playing,
  // Paused.
  statusHistory_.push_back(status);
  calls_.push_back("Status=" + std::to_string(static_cast<int>(status)));
}
void RecordingMediaControlsBackend::SetDisplay(const MediaDisplayInfo& info) {
  std::lock_guard<std::mutex> g(m_);
  display_ = info;
  calls_.push_back("Display");
}
void RecordingMediaControlsBackend::SetTimeline(const SystemMediaTransportControlsTimelineProperties& timeline) {
  std::lock_guard<std::mutex> g(m_);
  timeline_ = timeline;
  calls_.push_back("Timeline");
}
// Simulates a press from outside. It reaches the attached callback even for a disabled button; the
// controls do the filtering in OnPressed.
void RecordingMediaControlsBackend::Press(Button b) { CallPressed(m_, pressed_, b); }
bool RecordingMediaControlsBackend::Enabled() const { return ReadLocked(m_, enabled_); }
SystemMediaTransportControlsButtons RecordingMediaControlsBackend::Buttons() const { return ReadLocked(m_, buttons_); }
MediaPlaybackStatus RecordingMediaControlsBackend::Status() const { return ReadLocked(m_, status_); }
MediaDisplayInfo RecordingMediaControlsBackend::Display() const { return ReadLocked(m_, display_); }
SystemMediaTransportControlsTimelineProperties RecordingMediaControlsBackend::Timeline() const {
  return ReadLocked(m_, timeline_);
}
std::vector<std::string> RecordingMediaControlsBackend::Calls() const { return ReadLocked(m_, calls_); }
std::vector<MediaPlaybackStatus> RecordingMediaControlsBackend::StatusHistory() const {
  return ReadLocked(m_, statusHistory_);
}
// True between Attach and Detach, provided the attached callback was not empty.
bool RecordingMediaControlsBackend::Attached() const {
  std::lock_guard<std::mutex> g(m_);
  return static_cast<bool>(pressed_);
}

// --- MPRIS back end

// The press callback and the capability state, alike with and without the bus
// layer (without it, PublishCapabilities does nothing).
void MprisMediaControlsBackend::Attach(std::function<void(Button)> pressed) {
  std::lock_guard<std::mutex> g(m_);
  pressed_ = std::move(pressed);
}

void MprisMediaControlsBackend::Detach() {
  std::lock_guard<std::mutex> g(m_);
  pressed_ = nullptr;
}

// The lock ends before publishing because PublishCapabilities takes the same non-recursive mutex.
void MprisMediaControlsBackend::SetEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> g(m_);
    enabled_ = enabled;
  }
  PublishCapabilities();
}

void MprisMediaControlsBackend::SetButtons(const SystemMediaTransportControlsButtons& buttons) {
  {
    std::lock_guard<std::mutex> g(m_);
    buttons_ = buttons;
  }
  PublishCapabilities();
}

#ifdef VP_HAVE_PLATFORM_DBUS

// Builds the bus player and routes what it receives into this object. The lambdas capture `this`,
// so the player must not outlive the back end.
MprisMediaControlsBackend::MprisMediaControlsBackend(const std::string& busAddress) {
  dbus::MprisOptions o;
  o.busAddress = busAddress;
  o.uriSchemes = {"file", "http", "https", "rtsp", "rtmp"};
  o.mimeTypes = {"video/mp4", "video/x-matroska", "video/webm", "video/x-msvideo", "video/quicktime",
                 "video/x-ms-wmv", "video/mpeg", "video/mp2t", "video/x-flv", "video/3gpp", "audio/mpeg",
                 "audio/mp4", "audio/flac", "audio/x-flac", "audio/ogg", "audio/x-wav", "audio/wav", "audio/aac",
                 "audio/x-ms-wma", "audio/x-matroska", "image/png", "image/jpeg", "image/bmp", "image/gif",
                 "image/tiff"};
  // The action is translated to a button without checking whether it is enabled; the attached
  // callback leads to OnPressed, which drops disabled ones.
  mpris_ = std::make_unique<dbus::MprisPlayer>(std::move(o), [this](dbus::MprisAction a) {
    switch (a) {
      case dbus::MprisAction::Play: OnBusPress(Button::Play); break;
      case dbus::MprisAction::Pause: OnBusPress(Button::Pause); break;
      case dbus::MprisAction::Next: OnBusPress(Button::Next); break;
      case dbus::MprisAction::Previous: OnBusPress(Button::Previous); break;
      case dbus::MprisAction::Stop: OnBusPress(Button::Stop); break;
    }
  });
  mpris_->SetRequestHandlers(
      [this](double v) {
        // The handlers may be replaced or not yet attached when a request comes in, so each is
        // copied under the lock, tested and then called without it.
        auto f = ReadLocked(m_, volume_);
        if (f) f(v);
      },
      [this](const std::string& uri) {
        auto f = ReadLocked(m_, openUri_);
        // With no handler attached the request is answered with false, that is, not accepted.
        return f && f(uri);
      });
}

// The player goes first: no press arrives once it is gone.
MprisMediaControlsBackend::~MprisMediaControlsBackend() { mpris_.reset(); }

// Replaces both handlers together under one lock. Detach clears just the press callback, so these
// stay until the next AttachRequests.
void MprisMediaControlsBackend::AttachRequests(std::function<void(double)> volume,
                                               std::function<bool(const std::string&)> openUri) {
  std::lock_guard<std::mutex> g(m_);
  volume_ = std::move(volume);
  openUri_ = std::move(openUri);
}

void MprisMediaControlsBackend::SetVolume(double volume) { mpris_->SetVolume(volume); }

void MprisMediaControlsBackend::OnBusPress(Button b) { CallPressed(m_, pressed_, b); }

// Takes one consistent snapshot under the lock and calls the bus player after releasing it. A
// button is offered when the controls as a whole and that button are enabled: enabled_ false with
// Play true publishes false for play.
void MprisMediaControlsBackend::PublishCapabilities() {
  bool on, play, pause, next, previous;
  {
    std::lock_guard<std::mutex> g(m_);
    on = enabled_;
    play = buttons_.Play;
    pause = buttons_.Pause;
    next = buttons_.Next;
    previous = buttons_.Previous;
  }
  mpris_->SetCapabilities(on && play, on && pause, on && next, on && previous);
}

// Closed and Stopped look the same on the bus. Changing publishes nothing, so Playing, Changing,
// Playing during a rebuffer leaves the desktop on Playing throughout.
void MprisMediaControlsBackend::SetPlaybackStatus(MediaPlaybackStatus status) {
  switch (status) {
    case MediaPlaybackStatus::Playing: mpris_->SetStatus(dbus::MprisStatus::Playing); break;
    case MediaPlaybackStatus::Paused: mpris_->SetStatus(dbus::MprisStatus::Paused); break;
    case MediaPlaybackStatus::Closed:
    case MediaPlaybackStatus::Stopped: mpris_->SetStatus(dbus::MprisStatus::Stopped); break;
    case MediaPlaybackStatus::Changing: break;  // the desktop keeps showing the last one
  }
}

void MprisMediaControlsBackend::SetDisplay(const MediaDisplayInfo& info) {
  dbus::MprisTrack t;
  // An empty name becomes an empty list rather than a list holding one empty string, which the
  // emptiness test below relies on.
  auto one = [](const std::wstring& w) {
    return w.empty() ? std::vector<std::string>{} : std::vector<std::string>{WideToUtf8(w)};
  };
  if (info.Type == MediaPlaybackType::Music) {
    t.title = WideToUtf8(info.MusicProperties.Title);
    t.artists = one(info.MusicProperties.Artist);
    t.albumArtists = one(info.MusicProperties.AlbumArtist);
    t.album = WideToUtf8(info.MusicProperties.AlbumTitle);
  } else if (info.Type == MediaPlaybackType::Video) {
    t.title = WideToUtf8(info.VideoProperties.Title);
  }
  t.url = info.SourceUri;
  t.artUrl = info.ThumbnailUri;
  // Duration is in units of 100 ns and the bus wants microseconds: three minutes are 1,800,000,000
  // units, which gives 180,000,000.
  t.lengthUs = info.Duration / 10;
  // Without a title or an artist there is nothing to show, so the track is withdrawn. An album
  // name, a URL or a picture alone does not keep it.
  if (t.title.empty() && t.artists.empty() && t.albumArtists.empty())
    mpris_->SetTrack(std::nullopt);
  else
    mpris_->SetTrack(t);
}

void MprisMediaControlsBackend::SetTimeline(const SystemMediaTransportControlsTimelineProperties& timeline) {
  // MPRIS counts microseconds from the track's start.
  mpris_->SetLength((timeline.EndTime - timeline.StartTime) / 10);
  // Both values are taken relative to StartTime. With a start of 100,000,000 and a position of
  // 250,000,000 (10 s and 25 s) the bus gets 15,000,000, that is 15 s into the track.
  mpris_->SetPosition((timeline.Position - timeline.StartTime) / 10);
}

Task<std::string> MprisMediaControlsBackend::NameOwned() const { return mpris_->NameOwned(); }
bool MprisMediaControlsBackend::OnBus() const { return mpris_->Sending(); }

#else  // without the bus layer: state only

// The address is ignored and mpris_ stays null, so no method in this branch may use it.
MprisMediaControlsBackend::MprisMediaControlsBackend(const std::string&) {}
MprisMediaControlsBackend::~MprisMediaControlsBackend() = default;
void MprisMediaControlsBackend::OnBusPress(Button) {}
void MprisMediaControlsBackend::PublishCapabilities() {}
void MprisMediaControlsBackend::SetPlaybackStatus(MediaPlaybackStatus) {}
void MprisMediaControlsBackend::SetDisplay(const MediaDisplayInfo&) {}
void MprisMediaControlsBackend::SetTimeline(const SystemMediaTransportControlsTimelineProperties&) {}
void MprisMediaControlsBackend::AttachRequests(std::function<void(double)>, std::function<bool(const std::string&)>) {}
void MprisMediaControlsBackend::SetVolume(double) {}
// Gives an already finished task with an empty name, so a caller that waits for it does not hang.
Task<std::string> MprisMediaControlsBackend::NameOwned() const { return TaskFromResult(std::string()); }
bool MprisMediaControlsBackend::OnBus() const { return false; }

#endif

namespace {

// Off by default: a program must call UseDesktopMediaControls before it constructs controls
// without a back end, since the choice is made at that moment and not looked at again.
std::atomic<bool> g_desktopControls{false};
std::atomic<bool> g_defaultTold{false};

// The exchange lets the first caller trace and silences later ones, even when their reason
// differs.
void TellDefaultOnce(const char* why) {
  if (!g_defaultTold.exchange(true)) TraceF("mpris: %s; the media controls stay inside the program", why);
}

}  // namespace

void UseDesktopMediaControls() { g_desktopControls = true; }

// Chooses the desktop back end when the program asked for it, the environment does not forbid it
// and a session bus address is known. In the other cases the recording back end is returned, so
// the result is never null and callers need no test.
std::shared_ptr<ISystemMediaControlsBackend> CreateDefaultMediaControlsBackend() {
  if (!g_desktopControls) return std::make_shared<RecordingMediaControlsBackend>();
  const char* env = std::getenv("VORELPLAYER_MPRIS");
  // Just the exact text "0" turns it off; unset, empty or any other value leaves the desktop
  // controls allowed.
  if (env && std::strcmp(env, "0") == 0) {
    TellDefaultOnce("VORELPLAYER_MPRIS is 0");
    return std::make_shared<RecordingMediaControlsBackend>();
  }
#ifdef VP_HAVE_PLATFORM_DBUS
  if (dbus::Connection::SessionBusAddress()) return std::make_shared<MprisMediaControlsBackend>();
  TellDefaultOnce("no session bus");
#else
  TellDefaultOnce("built without the bus layer");
#endif
  return std::make_shared<RecordingMediaControlsBackend>();
}

// --- Display updater

void SystemMediaTransportControlsDisplayUpdater::Update() {
  // Gathers the public fields into one value so that the back end gets them together. Changing a
  // field has no effect outside until Update is called.
  MediaDisplayInfo info;
  info.Type = Type;
  info.MusicProperties = MusicProperties;
  info.VideoProperties = VideoProperties;
  info.SourceUri = SourceUri;
  info.ThumbnailUri = ThumbnailUri;
  info.Duration = Duration;
  // One commit per change: a desktop would show each one (a new track each time).
  if (owner_->everCommitted_ && info == owner_->committed_) return;
  // The committed copy is the basis of the next comparison. everCommitted_ makes the first Update
  // go through even when the info equals a default one.
  owner_->committed_ = info;
  owner_->everCommitted_ = true;
  owner_->backend_->SetDisplay(info);
}

// Resets the fields here without telling the back end; Update must follow for the desktop to drop
// the old track.
void SystemMediaTransportControlsDisplayUpdater::ClearAll() {
  Type = MediaPlaybackType::Unknown;
  MusicProperties = {};
  VideoProperties = {};
  SourceUri.clear();
  ThumbnailUri.clear();
  Duration = 0;
}

// --- Controls

SystemMediaTransportControls::SystemMediaTransportControls(Dispatcher* ui,
                                                           std::shared_ptr<ISystemMediaControlsBackend> backend)
    : ui_(ui), uiRef_(WeakDispatcher(ui)), backend_(backend ? std::move(backend) : CreateDefaultMediaControlsBackend()),
      alive_(std::make_shared<Alive>()) {
  // The back end is shared and can outlive the controls, so its callbacks hold a weak reference to
  // the Alive block instead of `this`. The block's self pointer is the one way back and is cleared
  // by the destructor.
  alive_->self = this;
  std::weak_ptr<Alive> weak = alive_;
  backend_->Attach([weak](Button b) {
    auto a = weak.lock();
    if (!a) return;
    // The mutex is held through the call, so the destructor, which takes it too, waits for a
    // request in progress before the object goes away.
    std::lock_guard<std::mutex> g(a->m);
    if (a->self) a->self->OnPressed(b);
  });
  backend_->AttachRequests(
      [weak](double v) {
        auto a = weak.lock();
        if (!a) return;
        std::lock_guard<std::mutex> g(a->m);
        if (a->self) a->self->OnVolumeRequest(v);
      },
      [weak](const std::string& uri) {
        auto a = weak.lock();
        if (!a) return false;
        std::lock_guard<std::mutex> g(a->m);
        return a->self && a->self->OnOpenRequest(uri);
      });
}

// Runs `f` at once when there is no dispatcher, else posts it there. In the first case the callers
// reached from the back end still hold the Alive mutex, so such a handler must not destroy the
// controls.
void SystemMediaTransportControls::OnUi(std::function<void(SystemMediaTransportControls*)> f) {
  if (!ui_) {
    f(this);
    return;
  }
  std::weak_ptr<Alive> weak = alive_;
  uiRef_.RunAsync([weak, f = std::move(f)] {
    auto a = weak.lock();
    if (!a) return;
    SystemMediaTransportControls* self;
    {
      // The pointer is read under the lock but used after it, so that a handler on the UI thread
      // may destroy the controls without locking the mutex twice. It stays valid during `f` as
      // long as the controls are destroyed on that same thread.
      std::lock_guard<std::mutex> g(a->m);
      self = a->self;
    }
    if (self) f(self);
  });
}

void SystemMediaTransportControls::OnVolumeRequest(double v) {
  if (!IsEnabled()) return;
  OnUi([v](SystemMediaTransportControls* self) { self->VolumeRequested(self, v); });
}

// Checks a URI from the back end and passes it on as a local path or unchanged as a stream
// address. True means accepted: with a dispatcher, the handler has not necessarily run yet.
bool SystemMediaTransportControls::OnOpenRequest(const std::string& uri) {
  if (!IsEnabled()) return false;
  const std::string scheme = ToLowerAscii(uri.substr(0, uri.find(':')));
  if (scheme == "file") {
    // file:///path or file://localhost/path, percent-decoded: a file that is there.
    std::string rest = uri.substr(uri.find(':') + 1);
    if (rest.rfind("//", 0) != 0) return false;
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return false;
    std::string path;
    for (std::size_t i = slash; i < rest.size(); ++i) {
      // Decodes two hex digits after a percent sign: "/a%20b.mp4" becomes "/a b.mp4". An
      // incomplete or non-hex escape is kept literally. A raw '?' or '#' ends the path, but "%3F"
      // and "%23" are decoded first and stay part of the name.
      if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
        path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else if (rest[i] == '?' || rest[i] == '#') {
        break;
      } else {
        path += rest[i];
      }
    }
    // The error code overload turns an unreadable path into false instead of an exception. A
    // decoded zero byte is refused since system calls would end the path there and open another
    // name than the one checked.
    std::error_code ec;
    if (path.find('\0') != std::string::npos || !std::filesystem::is_regular_file(std::filesystem::path(path), ec))
      return false;
    OnUi([path](SystemMediaTransportControls* self) { self->OpenRequested(self, path); });
    return true;
  }
  if (scheme != "http" && scheme != "https" && scheme != "rtsp" && scheme != "rtmp") return false;
  if (uri.size() <= scheme.size() + 3 || uri.compare(scheme.size(), 3, "://") != 0) return false;
  OnUi([uri](SystemMediaTransportControls* self) { self->OpenRequested(self, uri); });
  return true;
}

void SystemMediaTransportControls::SetVolume(double volume) { backend_->SetVolume(volume); }

// Detach stops new presses; clearing self under the Alive mutex then turns late callbacks and
// tasks already posted to the dispatcher into no-ops. The lock also waits for a callback that is
// still running.
SystemMediaTransportControls::~SystemMediaTransportControls() {
  backend_->Detach();
  std::lock_guard<std::mutex> g(alive_->m);
  alive_->self = nullptr;
}

void SystemMediaTransportControls::OnPressed(Button b) {
  {
    // Released before the event is raised, because handlers may call setters such as
    // SetPlaybackStatus that take this mutex.
    std::lock_guard<std::mutex> g(m_);
    if (!enabled_ || !buttons_.IsEnabled(b)) return;
  }
  SystemMediaTransportControlsButtonPressedEventArgs args{b};
  if (!ui_) {
    ButtonPressed(this, args);
    return;
  }
  std::weak_ptr<Alive> weak = alive_;
  // Goes to the UI thread in the same way as OnUi: looked up again on arrival, with the lock
  // dropped before handlers run.
  uiRef_.RunAsync([weak, args] {
    auto a = weak.lock();
    if (!a) return;
    SystemMediaTransportControls* self;
    {
      std::lock_guard<std::mutex> g(a->m);
      self = a->self;
    }
    if (self) self->ButtonPressed(self, args);
  });
}

bool SystemMediaTransportControls::IsEnabled() const { return ReadLocked(m_, enabled_); }

void SystemMediaTransportControls::SetIsEnabled(bool e) {
  // The back end hears of real changes alone, and outside the lock, so it can call back into the
  // controls.
  if (ChangeLocked(m_, enabled_, e)) backend_->SetEnabled(e);
}

bool SystemMediaTransportControls::IsButtonEnabled(Button b) const {
  std::lock_guard<std::mutex> g(m_);
  return buttons_.IsEnabled(b);
}

// Changes one flag and sends the whole set, since the back end takes the buttons together. An
// unknown button or an unchanged flag ends it without a call.
void SystemMediaTransportControls::SetButtonEnabled(Button b, bool e) {
  SystemMediaTransportControlsButtons now;
  {
    std::lock_guard<std::mutex> g(m_);
    bool* f = ButtonField(buttons_, b);
    if (!f || *f == e) return;
    *f = e;
    // The snapshot is taken under the lock so that the set sent matches the change just made.
    now = buttons_;
  }
  backend_->SetButtons(now);
}

SystemMediaTransportControlsButtons SystemMediaTransportControls::Buttons() const { return ReadLocked(m_, buttons_); }

MediaPlaybackStatus SystemMediaTransportControls::PlaybackStatus() const { return ReadLocked(m_, status_); }

void SystemMediaTransportControls::SetPlaybackStatus(MediaPlaybackStatus s) {
  if (ChangeLocked(m_, status_, s)) backend_->SetPlaybackStatus(s);
}

void SystemMediaTransportControls::UpdateTimelineProperties(
    const SystemMediaTransportControlsTimelineProperties& timeline) {
  // Forwarded without a comparison or a stored copy, so each call reaches the back end.
  backend_->SetTimeline(timeline);
}

// --- Player binding

namespace {

// Opening and Buffering are passing states and map to Changing, which lets a back end keep its
// last picture. A state outside the list counts as Closed.
MediaPlaybackStatus StatusOf(MediaPlaybackState s) {
  switch (s) {
    case MediaPlaybackState::None: return MediaPlaybackStatus::Closed;
    case MediaPlaybackState::Opening: return MediaPlaybackStatus::Changing;
    case MediaPlaybackState::Buffering: return MediaPlaybackStatus::Changing;
    case MediaPlaybackState::Playing: return MediaPlaybackStatus::Playing;
    case MediaPlaybackState::Paused: return MediaPlaybackStatus::Paused;
  }
  return MediaPlaybackStatus::Closed;
}

}  // namespace

// Keeps plain pointers, also inside the handlers, so player and controls must both outlive the
// binding.
TransportControlsBinding::TransportControlsBinding(MediaPlayer* player, SystemMediaTransportControls* controls)
    : player_(player), controls_(controls) {
  controls_->SetIsEnabled(true);
  controls_->SetIsPlayEnabled(true);
  controls_->SetIsPauseEnabled(true);
  // Gives the current state at once, since the event below fires for later changes.
  controls_->SetPlaybackStatus(StatusOf(player_->PlaybackState()));
  stateToken_ = player_->PlaybackStateChanged.Add(
      [c = controls_](MediaPlayer* p) { c->SetPlaybackStatus(StatusOf(p->PlaybackState())); });
  pressToken_ = controls_->ButtonPressed.Add(
      [p = player_](SystemMediaTransportControls*, const SystemMediaTransportControlsButtonPressedEventArgs& a) {
        // Presses other than play and pause are ignored here; another subscriber to ButtonPressed
        // can handle them.
        if (a.Button == Button::Play) p->Play();
        else if (a.Button == Button::Pause) p->Pause();
      });
}

TransportControlsBinding::~TransportControlsBinding() {
  // The handlers hold raw pointers, so they must be removed before either object goes. The
  // controls keep their enabled state and last status.
  player_->PlaybackStateChanged.Remove(stateToken_);
  controls_->ButtonPressed.Remove(pressToken_);
}

// --- Casting

std::vector<CastingDevice> RecordingCastingBackend::FindDevices() {
  std::lock_guard<std::mutex> g(m_);
  calls_.push_back("FindDevices");
  return devices_;
}

HRESULT RecordingCastingBackend::Connect(const CastingDevice& device) {
  std::lock_guard<std::mutex> g(m_);
  calls_.push_back("Connect=" + device.Id);
  connected_ = device.Id;
  return S_OK;
}

void RecordingCastingBackend::Disconnect() {
  std::lock_guard<std::mutex> g(m_);
  calls_.push_back("Disconnect");
  connected_.clear();
}

void RecordingCastingBackend::Record(const std::string& call) {
  std::lock_guard<std::mutex> g(m_);
  calls_.push_back(call);
}

namespace {
class RecordingSession final : public ICastingSession {
 public:
  // The session writes into its owner's log through a plain pointer, so the back end must outlive
  // each session it creates.
  explicit RecordingSession(RecordingCastingBackend* owner) : owner_(owner) {}
  CastingConnectionErrorStatus Start(const CastingSource& source, std::wstring& message) override {
    owner_->Record("Start=" + source.Uri);
    // Outcome and message come from the owner's fields at the time of the call, so a failing start
    // can be set up beforehand.
    message = owner_->StartMessage;
    return owner_->StartResult;
  }
  CastingConnectionErrorStatus Play(std::wstring&) override {
    owner_->Record("Play");
    return CastingConnectionErrorStatus::Succeeded;
  }
  CastingConnectionErrorStatus Pause(std::wstring&) override {
    owner_->Record("Pause");
    return CastingConnectionErrorStatus::Succeeded;
  }
  CastingConnectionErrorStatus Seek(std::int64_t position, std::wstring&) override {
    // The position is in units of 100 ns and logged in whole seconds, rounded down: 905,000,000 is
    // logged as "Seek=90".
    owner_->Record("Seek=" + std::to_string(position / 10000000));
    return CastingConnectionErrorStatus::Succeeded;
  }
  void Stop() override { owner_->Record("Stop"); }

 private:
  RecordingCastingBackend* owner_;
};
}  // namespace

std::shared_ptr<ICastingSession> RecordingCastingBackend::CreateSession(const CastingDevice& device) {
  Record("Session=" + device.Id);
  return std::make_shared<RecordingSession>(this);
}

std::vector<std::string> RecordingCastingBackend::Calls() const {
  std::lock_guard<std::mutex> g(m_);
  return calls_;
}

std::string RecordingCastingBackend::ConnectedId() const {
  std::lock_guard<std::mutex> g(m_);
  return connected_;
}

// ---- CastingConnection

CastingConnection::CastingConnection(std::shared_ptr<ICastingSession> session, CastingDevice device)
    : session_(std::move(session)), device_(std::move(device)) {
  // A connection starts as Connected, with nothing playing on the device; Rendering follows a
  // successful start.
  state_ = CastingConnectionState::Connected;
}

CastingConnection::~CastingConnection() = default;

// The atomic exchange raises the event once per real change, on the thread that made it.
void CastingConnection::SetState(CastingConnectionState s) {
  if (state_.exchange(s) != s) StateChanged(this);
}

// Queues `work` and returns a task for its result. Session calls can block on the network, so they
// run in the background, in call order and never two at once. Needs the connection to be owned by
// a shared_ptr, because of shared_from_this.
Task<CastingConnectionErrorStatus> CastingConnection::Enqueue(std::function<CastingConnectionErrorStatus()> work) {
  TaskCompletionSource<CastingConnectionErrorStatus> tcs;
  auto job = [tcs, work = std::move(work)] {
    try {
      tcs.SetResult(work());
    } catch (...) {
      // An exception goes to whoever awaits this piece of work; it must not leave the job, or the
      // loop below would end with draining_ still set.
      tcs.SetException(std::current_exception());
    }
  };
  bool start = false;
  {
    std::lock_guard<std::mutex> g(queueMutex_);
    queue_.push_back(std::move(job));
    // The caller that finds no drain running starts one. With two quick calls the first gets true,
    // while the second just appends and the running loop picks it up.
    start = !draining_;
    draining_ = true;
  }
  if (start) {
    RunTask([self = shared_from_this()] {
      for (;;) {
        std::function<void()> next;
        {
          std::lock_guard<std::mutex> g(self->queueMutex_);
          if (self->queue_.empty()) {
            // Cleared under the same lock as the emptiness test. Otherwise work added in between
            // would see a running drain that is about to end, and would wait in the queue.
            self->draining_ = false;
            return;
          }
          next = std::move(self->queue_.front());
          self->queue_.erase(self->queue_.begin());
        }
        // Runs without the queue lock, so that new work can be queued meanwhile, even by the job
        // itself.
        next();
      }
    });
  }
  return tcs.GetTask();
}

Task<CastingConnectionErrorStatus> CastingConnection::RequestStartCastingAsync(CastingSource source) {
  auto self = shared_from_this();
  return Enqueue([self, source = std::move(source)] {
    self->SetState(CastingConnectionState::Connecting);
    std::wstring message;
    // This result stands when the source has no URI: the session is not called and the state goes
    // from Connecting back to Connected, with an error event.
    CastingConnectionErrorStatus r = CastingConnectionErrorStatus::InvalidCastingSource;
    if (!source.Uri.empty()) {
      try {
        r = self->session_->Start(source, message);
      } catch (const std::exception& e) {
        r = CastingConnectionErrorStatus::Unknown;
        message = Utf8ToWide(e.what());
      }
    } else {
      message = L"there is nothing to cast";
    }
    self->SetState(r == CastingConnectionErrorStatus::Succeeded ? CastingConnectionState::Rendering
                                                                : CastingConnectionState::Connected);
    if (r != CastingConnectionErrorStatus::Succeeded) self->ErrorOccurred(self.get(), {r, message});
    return r;
  });
}

Task<CastingConnectionErrorStatus> CastingConnection::DisconnectAsync() {
  auto self = shared_from_this();
  return Enqueue([self] {
    // Disconnecting again succeeds without a second Stop.
    if (self->state_ == CastingConnectionState::Disconnected) return CastingConnectionErrorStatus::Succeeded;
    self->SetState(CastingConnectionState::Disconnecting);
    try {
      self->session_->Stop();
    } catch (const std::exception&) {
    }
    // Reached even when Stop throws a standard exception: a renderer that no longer answers must
    // not keep the connection open here.
    self->SetState(CastingConnectionState::Disconnected);
    return CastingConnectionErrorStatus::Succeeded;
  });
}

Task<CastingConnectionErrorStatus> CastingConnection::PlayAsync() {
  auto self = shared_from_this();
  return Enqueue([self] {
    std::wstring message;
    // Play and pause leave the connection state alone; what the renderer does is learned from
    // RendererStatus.
    CastingConnectionErrorStatus r = self->session_->Play(message);
    if (r != CastingConnectionErrorStatus::Succeeded) self->ErrorOccurred(self.get(), {r, message});
    self->AskSoon();
    return r;
  });
}

Task<CastingConnectionErrorStatus> CastingConnection::PauseAsync() {
  auto self = shared_from_this();
  return Enqueue([self] {
    std::wstring message;
    CastingConnectionErrorStatus r = self->session_->Pause(message);
    if (r != CastingConnectionErrorStatus::Succeeded) self->ErrorOccurred(self.get(), {r, message});
    self->AskSoon();
    return r;
  });
}

Task<CastingConnectionErrorStatus> CastingConnection::SeekAsync(std::int64_t position) {
  {
    // The position shown goes there at once; the renderer's next answer confirms it.
    std::lock_guard<std::mutex> g(statusMutex_);
    status_.Position = std::max<std::int64_t>(position, 0);
    // Must change together with the position, since RendererStatus counts the time elapsed from
    // here. A negative target is shown and sent as 0.
    statusAt_ = std::chrono::steady_clock::now();
  }
  auto self = shared_from_this();
  return Enqueue([self, position] {
    std::wstring message;
    CastingConnectionErrorStatus r = self->session_->Seek(std::max<std::int64_t>(position, 0), message);
    if (r != CastingConnectionErrorStatus::Succeeded) self->ErrorOccurred(self.get(), {r, message});
    self->AskSoon();
    return r;
  });
}

void CastingConnection::AskSoon() {
  // A play, pause or seek changes what the renderer would tell: the next look asks it.
  std::lock_guard<std::mutex> g(statusMutex_);
  // Puts the last question back at the clock's epoch, so the one-second gap in RendererStatus
  // counts as passed.
  askedAt_ = {};
}

// Returns at once with an estimate from the last answer, and at most about once a second queues a
// question whose answer serves later calls. Callers can therefore poll it from the UI thread.
CastingRendererStatus CastingConnection::RendererStatus() {
  const auto now = std::chrono::steady_clock::now();
  bool ask = false;
  CastingRendererStatus s;
  {
    std::lock_guard<std::mutex> g(statusMutex_);
    // asking_ keeps a slow renderer from piling up questions in the queue that play, pause and
    // seek share.
    if (!asking_ && now - askedAt_ >= std::chrono::seconds(1) && state_ == CastingConnectionState::Rendering) {
      asking_ = true;
      askedAt_ = now;
      ask = true;
    }
    s = status_;
    if (s.State == CastingRendererState::Playing && s.Position >= 0) {
      // While playing, the position moves on with the clock, in units of 100 ns: from 100,000,000
      // (10 s), half a second later gives 105,000,000. A known duration caps it; a negative
      // position is left as it is.
      s.Position += std::chrono::duration_cast<std::chrono::nanoseconds>(now - statusAt_).count() / 100;
      if (s.Duration > 0) s.Position = std::min(s.Position, s.Duration);
    }
  }
  if (ask) {
    std::weak_ptr<CastingConnection> weak = weak_from_this();
    Enqueue([weak] {
      auto self = weak.lock();
      if (!self) return CastingConnectionErrorStatus::Succeeded;
      CastingRendererStatus answer;
      // The question can take long, so it is asked without the status lock, and RendererStatus
      // keeps answering from the old values.
      const bool ok = self->session_->Query(&answer);
      bool changed = false;
      {
        std::lock_guard<std::mutex> g(self->statusMutex_);
        self->asking_ = false;
        if (ok) {
          changed = self->status_.State != answer.State;
          self->status_ = answer;
          // Timed when the answer is in. After a failed query the old status and its time stay, so
          // the estimate runs on.
          self->statusAt_ = std::chrono::steady_clock::now();
        }
      }
      // Raised outside the lock, so a handler may call RendererStatus.
      if (changed) self->RendererStateChanged(self.get());
      return CastingConnectionErrorStatus::Succeeded;
    });
  }
  return s;
}

// Stops on the calling thread without waiting for the queue. A DisconnectAsync that runs later
// finds Disconnected and does not call Stop again.
void CastingConnection::StopNow() {
  if (state_ == CastingConnectionState::Disconnected) return;
  SetState(CastingConnectionState::Disconnecting);
  try {
    session_->Stop();
  } catch (const std::exception&) {
  }
  SetState(CastingConnectionState::Disconnected);
}

// ---- CastingDevicePicker

CastingDevicePicker::CastingDevicePicker(std::shared_ptr<ICastingBackend> backend)
    : backend_(backend ? std::move(backend) : CreateLinuxCastingBackend()) {}

CastingDevicePicker::~CastingDevicePicker() {
  *alive_ = false;
  // The task uses `this`, so the members must stay until it ends; that can take as long as its
  // wait for devices. The flag cleared before makes it leave without events when it wakes.
  if (waiting_.Valid()) waiting_.Wait();
}

// A filter of 0 lets each device through, else one shared bit is enough: filter 2 keeps a device
// with types 3 and drops one with types 1.
std::vector<CastingDevice> CastingDevicePicker::Filtered() {
  std::vector<CastingDevice> out;
  for (auto& d : backend_->FindDevices())
    if (FilterSupportedTypes == 0 || (d.SupportedTypes & FilterSupportedTypes) != 0) out.push_back(d);
  return out;
}

std::vector<CastingDevice> CastingDevicePicker::Devices() const {
  std::lock_guard<std::mutex> g(m_);
  return devices_;
}

// Known devices are listed at once. With none, it either closes straight away, when the back end
// is not discovering, or stays open while a background task waits for answers.
void CastingDevicePicker::Show() {
  auto found = Filtered();
  {
    std::lock_guard<std::mutex> g(m_);
    devices_ = found;
  }
  noDevice_ = false;
  shown_ = true;
  if (!found.empty()) return;
  if (!backend_->Discovering()) {
    // The fields are set before the event, so a handler already sees the picker closed and the
    // reason.
    shown_ = false;
    noDevice_ = true;
    CastingDevicePickerDismissed(this);
    return;
  }
  // Devices that have not answered yet get a few seconds, away from the UI thread.
  if (waiting_.Valid()) waiting_.Wait();
  // One task at a time uses waiting_, which is why an earlier one is waited for first. Its events
  // are raised on the task's thread, not on the caller's.
  waiting_ = RunTask([this, alive = alive_] {
    backend_->WaitForDevices(std::chrono::milliseconds(3000));
    if (!*alive) return;
    auto now = Filtered();
    {
      std::lock_guard<std::mutex> g(m_);
      devices_ = now;
    }
    if (!now.empty()) {
      DevicesChanged(this);
      return;
    }
    // The exchange makes sure that one side closes the picker: if Hide came during the wait, no
    // second dismissal is raised.
    if (shown_.exchange(false)) {
      noDevice_ = true;
      CastingDevicePickerDismissed(this);
    }
  });
}

void CastingDevicePicker::Show(const CastingPickerSelection& selection) {
  selection_ = selection;
  Show();
}

void CastingDevicePicker::Hide() {
  if (!shown_.exchange(false)) return;
  CastingDevicePickerDismissed(this);
}

// Works on the list last shown, so the picker must be open and the id in that list. A failed
// connect leaves the picker open for another try.
HRESULT CastingDevicePicker::Select(const std::string& id) {
  if (!shown_) return E_ILLEGAL_METHOD_CALL;
  CastingDevice chosen;
  {
    std::lock_guard<std::mutex> g(m_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const CastingDevice& d) { return d.Id == id; });
    if (it == devices_.end()) return E_INVALIDARG;
    // Copied so that the lock is not held during Connect and a refresh of the list cannot
    // invalidate it.
    chosen = *it;
  }
  state_ = CastingConnectionState::Connecting;
  HRESULT hr = backend_->Connect(chosen);
  if (FAILED(hr)) {
    state_ = CastingConnectionState::Disconnected;
    return hr;
  }
  state_ = CastingConnectionState::Connected;
  // Closed by a choice: the selected event is raised in place of a dismissal, and a later Hide
  // does nothing.
  shown_ = false;
  CastingDeviceSelected(this, CastingDeviceSelectedEventArgs{chosen});
  return S_OK;
}

void CastingDevicePicker::Disconnect() {
  if (state_ == CastingConnectionState::Disconnected) return;
  state_ = CastingConnectionState::Disconnecting;
  backend_->Disconnect();
  state_ = CastingConnectionState::Disconnected;
}

// Gives null when the back end has no session for the device, so callers must test. make_shared is
// required, since the connection's async methods use shared_from_this.
std::shared_ptr<CastingConnection> CastingDevicePicker::CreateCastingConnection(const CastingDevice& device) {
  auto session = backend_->CreateSession(device);
  if (!session) return nullptr;
  return std::make_shared<CastingConnection>(std::move(session), device);
}

}  // namespace vp::media
