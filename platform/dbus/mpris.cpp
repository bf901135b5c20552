// MPRIS over the GDBus layer. The shown state lives in one small object that
// the exported object's handlers share; the bus worker reads it under its lock
// for property reads, the setters change it and send PropertiesChanged.
#include "platform/dbus/mpris.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/dbus/dbus.h"

namespace vp::dbus {

namespace {

// Publishes a media player on D-Bus so that desktop controls can read its state and send it
// commands. MprisPlayer forwards to Impl, which connects, exports the object and then asks for a
// bus name, each step continuing from the one before. State holds what peers see: the setters
// change it through ChangeAndSignal, and peers' calls come in through OnCall, OnSet and
// PropertyLocked. The exported handlers hold State but not Impl, so a late call still finds valid
// data after the player is gone. Where sendM and State's m are both held, sendM is taken first,
// and the player's callbacks run under actionM alone.
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootIface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerIface = "org.mpris.MediaPlayer2.Player";
// Stands in as the track id while no track is set, because MetadataLocked puts an mpris:trackid in
// every reply.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Names and types here have to agree with PropertyLocked, OnSet and OnCall, which match them as
// plain strings. Position is annotated as sending no change signal, and accordingly no setter
// names it in PropertiesChanged; jumps are told through Seeked instead.
const char* kXml = R"(<node>
 <interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
 </interface>
 <interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read">
   <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
  </property>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
 </interface>
</node>)";

const char* StatusText(MprisStatus s) {
  switch (s) {
    case MprisStatus::Playing: return "Playing";
    case MprisStatus::Paused: return "Paused";
    case MprisStatus::Stopped: break;
  }
  return "Stopped";
}

// Empty texts are dropped and do not count towards the cap, so 70 entries of which 10 are empty
// give 60. The size is tested before each append, so the result never exceeds
// kMprisMaxListEntries.
std::vector<std::string> CleanList(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    if (out.size() == kMprisMaxListEntries) break;
    std::string t = MprisText(s);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Returns a floating reference that the caller has to hand on, to a builder or to Variant::Take.
// The explicit "as" type lets an empty list still build as a valid empty array.
GVariant* StringList(const std::vector<std::string>& v) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& s : v) g_variant_builder_add(&b, "s", s.c_str());
  return g_variant_builder_end(&b);
}

// What the exported object shows; shared with its handlers, which may outlive the player.
struct State {
  // Filled by the MprisPlayer constructor before Start and only read afterwards, which is why
  // OnCall can search opt.uriSchemes without taking m.
  MprisOptions opt;
  std::mutex m;
  MprisStatus status = MprisStatus::Stopped;
  bool canPlay = false, canPause = false, canGoNext = false, canGoPrevious = false;
  std::optional<MprisTrack> track;
  // Kept apart from track->lengthUs because SetLength may be called before any track is set;
  // SetTrack then picks the value up. 0 means unknown.
  std::int64_t lengthUs = 0;
  // The last position told and when; Playing moves it on with the clock.
  std::int64_t positionUs = 0;
  std::chrono::steady_clock::time_point positionAt = std::chrono::steady_clock::now();
  bool positionFresh = true;  // a new track: its first position is no seek
  std::string trackId = kNoTrack;
  unsigned long long trackSerial = 0;
  // A second reference beside Impl::conn, so that building and sending signals needs only State's
  // locks.
  std::shared_ptr<Connection> conn;
  // Gates all signals: set once the bus has granted a name, cleared by Release or when a change
  // finds the connection closed.
  bool owned = false;
  bool closedTold = false;

  // Keeps PropertiesChanged in the order of the changes; never taken by the bus worker.
  std::mutex sendM;

  double volume = 1.0;

  // Held while a callback runs, which lets the destructor wait for one in progress. A callback
  // must therefore not destroy the player or call SetRequestHandlers on its own thread; the other
  // setters do not take this lock and may be called.
  std::mutex actionM;
  std::function<void(MprisAction)> onAction;
  std::function<void(double)> onVolume;
  std::function<bool(const std::string&)> onOpenUri;

  // A peer's Set of Volume (the only writable property): shown at once, then handed on.
  std::string OnSet(const std::string& iface, const std::string& p, const Variant& value) {
    if (iface != kPlayerIface || p != "Volume") return "the property is read-only";
    double v = g_variant_get_double(value.Get());
    // NaN would pass through clamp unchanged and never compare equal to the stored volume, so it
    // has to be refused first. Infinities are refused as well, not clamped.
    if (!std::isfinite(v)) return "the volume is not a number";
    v = std::clamp(v, 0.0, 1.0);  // below 0 is 0; the player's loudest is 1
    TraceF("mpris: Volume %.2f", v);
    // Storing the value before onVolume runs means that a player echoing it back through SetVolume
    // finds it unchanged and causes no second signal. onVolume is called even when the value was
    // already shown.
    ChangeAndSignal([&]() -> std::vector<const char*> {
      if (volume == v) return {};
      volume = v;
      return {"Volume"};
    });
    std::lock_guard<std::mutex> g(actionM);
    if (onVolume) onVolume(v);
    return {};
  }

  // Under m.
  GVariant* MetadataLocked() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The id is either kNoTrack or a fixed prefix with a decimal number, so it is always a valid
    // object path, as this call requires. The texts below must be valid UTF-8, which SetTrack
    // ensures by passing them through MprisText. Fields that are empty are left out instead of
    // being sent as empty strings.
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId.c_str()));
    if (track) {
      if (!track->title.empty()) g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(track->title.c_str()));
      if (!track->artists.empty()) g_variant_builder_add(&b, "{sv}", "xesam:artist", StringList(track->artists));
      if (!track->albumArtists.empty())
        g_variant_builder_add(&b, "{sv}", "xesam:albumArtist", StringList(track->albumArtists));
      if (!track->album.empty()) g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(track->album.c_str()));
      if (!track->url.empty()) g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(track->url.c_str()));
      if (!track->artUrl.empty())
        g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(track->artUrl.c_str()));
      if (lengthUs > 0) g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(lengthUs));
    }
    return g_variant_builder_end(&b);
  }

  // Under m: the position now, within the track's length.
  std::int64_t PositionLocked() const {
    // For example, 10,000,000 told 2.5 s ago reads as 12,500,000 while Playing, as 12,000,000 if
    // that is the track's length, and still as 10,000,000 while Paused. With an unknown length
    // there is no upper limit.
    std::int64_t p = positionUs;
    if (status == MprisStatus::Playing)
      p += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - positionAt).count();
    if (lengthUs > 0) p = std::min(p, lengthUs);
    return std::max<std::int64_t>(p, 0);
  }

  // Under m; nullptr for a name that is not ours.
  GVariant* PropertyLocked(const std::string& iface, const std::string& p) const {
    if (iface == kRootIface) {
      // These match OnCall, where Raise and Quit are answered but do nothing.
      if (p == "CanQuit" || p == "CanRaise" || p == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (p == "Identity") return g_variant_new_string(opt.identity.c_str());
      if (p == "DesktopEntry") return g_variant_new_string(opt.desktopEntry.c_str());
      if (p == "SupportedUriSchemes") return StringList(opt.uriSchemes);
      if (p == "SupportedMimeTypes") return StringList(opt.mimeTypes);
      return nullptr;
    }
    if (iface != kPlayerIface) return nullptr;
    if (p == "PlaybackStatus") return g_variant_new_string(StatusText(status));
    if (p == "Metadata") return MetadataLocked();
    // Minimum and maximum equal the rate itself, which tells peers that the speed cannot be
    // changed.
    if (p == "Rate" || p == "MinimumRate" || p == "MaximumRate") return g_variant_new_double(1.0);
    if (p == "Volume") return g_variant_new_double(volume);
    if (p == "Position") return g_variant_new_int64(PositionLocked());
    if (p == "CanGoNext") return g_variant_new_boolean(canGoNext);
    if (p == "CanGoPrevious") return g_variant_new_boolean(canGoPrevious);
    if (p == "CanPlay") return g_variant_new_boolean(canPlay);
    if (p == "CanPause") return g_variant_new_boolean(canPause);
    if (p == "CanSeek") return g_variant_new_boolean(FALSE);  // Seek and SetPosition are not taken
    if (p == "CanControl") return g_variant_new_boolean(TRUE);
    return nullptr;
  }

  // Under m: the signal for the changed player properties, or an empty one when
  // nothing goes out (not owned yet, or the bus has gone).
  Variant ChangedSignalLocked(const std::vector<const char*>& names) {
    // Changes made before the name is owned are not sent later; they stay in State, where property
    // reads find them.
    if (!owned || !conn) return {};
    // A closed bus is noticed here, at the next change. Clearing owned makes later calls leave at
    // the test above, so the trace line appears once.
    if (conn->IsClosed()) {
      if (!closedTold) TraceLine("mpris: the bus closed; the media controls stay inside the program");
      closedTold = true;
      owned = false;
      return {};
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    // Values are read under the same lock as the change, so the signal carries exactly the state
    // that change produced. Every name must be one PropertyLocked knows for the player interface,
    // since its nullptr would otherwise go into the builder.
    for (const char* n : names) g_variant_builder_add(&changed, "{sv}", n, PropertyLocked(kPlayerIface, n));
    // The null builder for "as" gives an empty array: no property is announced as changed without
    // its value.
    return Variant::Take(g_variant_new("(sa{sv}as)", kPlayerIface, &changed, nullptr));
  }

  // Called with sendM held, m released.
  void Send(const std::shared_ptr<Connection>& c, const Variant& signal) {
    if (c && signal) c->EmitSignal("", kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", signal);
  }

  // Under m: the Seeked signal, or an empty one when nothing goes out.
  Variant SeekedSignalLocked(std::int64_t positionUs) {
    if (!owned || !conn || conn->IsClosed()) return {};
    return Variant::Take(g_variant_new("(x)", static_cast<gint64>(positionUs)));
  }

  // Runs `change` under m (it gives the names of the player properties it
  // changed, none for no change) and sends their signal after m is released;
  // sendM is held throughout so the signals keep the order of the changes.
  template <class Change>
  void ChangeAndSignal(Change&& change) {
    // sendM has to come before m, as in SetPosition; the opposite order in one place could
    // deadlock. Holding m only for the change means that property reads do not wait while a signal
    // is being sent.
    std::lock_guard<std::mutex> s(sendM);
    Variant signal;
    std::shared_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> g(m);
      // The names are kept as bare pointers until the signal is built, so `change` must return
      // string literals.
      const std::vector<const char*> names = change();
      if (names.empty()) return;
      signal = ChangedSignalLocked(names);
      // Copied under m so that the connection stays alive for Send even if Release resets State's
      // own reference in between.
      c = conn;
    }
    Send(c, signal);
  }

  // Answers each invocation exactly once. Most branches only choose an action or an expected
  // signature and fall through to the shared check at the end; OpenUri and unknown names reply and
  // return by themselves.
  void OnCall(Invocation& inv) {
    const std::string& m = inv.Method();
    GVariant* p = inv.Parameters().Get();
    // A call without a parameter tuple counts as "()": the second character of the wanted type is
    // ')' only for that one.
    auto args = [&](const char* type) { return p ? g_variant_is_of_type(p, G_VARIANT_TYPE(type)) : type[1] == ')'; };
    std::optional<MprisAction> action;
    const char* want = "()";
    if (m == "Play") {
      action = MprisAction::Play;
    } else if (m == "Pause") {
      action = MprisAction::Pause;
    } else if (m == "PlayPause") {
      // The local m is the method name, hence this->m. The lock ends with this branch, so it is no
      // longer held when the callback runs under actionM. Paused and Stopped both give Play.
      std::lock_guard<std::mutex> g(this->m);
      action = status == MprisStatus::Playing ? MprisAction::Pause : MprisAction::Play;
    } else if (m == "Next") {
      action = MprisAction::Next;
    } else if (m == "Previous") {
      action = MprisAction::Previous;
    } else if (m == "Stop") {
      action = MprisAction::Stop;
    } else if (m == "Seek") {
      // Seek and SetPosition set no action: a well-formed call is acknowledged without effect, in
      // line with CanSeek being false.
      want = "(x)";
    } else if (m == "SetPosition") {
      want = "(ox)";
    } else if (m == "OpenUri") {
      // The type is checked before unpacking, because g_variant_get requires the value to match
      // its format string.
      if (!args("(s)")) {
        inv.ReturnError("org.freedesktop.DBus.Error.InvalidArgs", "the arguments are not (s)");
        return;
      }
      const gchar* uri = nullptr;
      // "&s" borrows the text from the parameters, so it is copied into a string before use.
      g_variant_get(p, "(&s)", &uri);
      const std::string u = uri ? uri : "";
      // "FILE:song" gives "file". Only the peer's side is lowered, so the entries in
      // opt.uriSchemes have to be lower case to match.
      const std::string scheme = ToLowerAscii(u.substr(0, u.find(':')));
      TraceF("mpris: OpenUri %s from %s", MprisText(u, 256).c_str(), MprisText(inv.Sender(), 64).c_str());
      // Without a colon, substr returns the whole text, so a bare "file" would match the list; the
      // first test rules that out.
      if (u.find(':') == std::string::npos ||
          std::find(opt.uriSchemes.begin(), opt.uriSchemes.end(), scheme) == opt.uriSchemes.end()) {
        inv.ReturnError("org.freedesktop.DBus.Error.NotSupported", "the URI's scheme is not supported");
        return;
      }
      bool opened = false;
      {
        std::lock_guard<std::mutex> g(actionM);
        // The reply waits for the callback's result. With no callback set, the request counts as
        // not opened and the peer gets an error.
        opened = onOpenUri && onOpenUri(u);
      }
      if (!opened) {
        inv.ReturnError("org.freedesktop.DBus.Error.InvalidArgs", "the URI cannot be opened");
        return;
      }
      inv.Return({});
      return;
    } else if (m != "Raise" && m != "Quit") {
      inv.ReturnError("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
      return;
    }
    if (!args(want)) {
      inv.ReturnError("org.freedesktop.DBus.Error.InvalidArgs", std::string("the arguments are not ") + want);
      return;
    }
    TraceF("mpris: %s from %s", m.c_str(), MprisText(inv.Sender(), 64).c_str());
    if (action) {
      std::lock_guard<std::mutex> g(actionM);
      // With no callback set, as after the destructor has cleared it, the call still gets a normal
      // reply.
      if (onAction) onAction(*action);
    }
    inv.Return({});
  }
};

}  // namespace

std::string MprisText(std::string_view s, std::size_t maxChars) {
  std::wstring w = Utf8ToWide(s);
  // Cutting the wide form rather than the bytes keeps a multi-byte UTF-8 sequence from being
  // split.
  if (w.size() > maxChars) w.resize(maxChars);
  for (auto& c : w)
    if (c == 0) c = 0xFFFD;
  return WideToUtf8(w);
}

// The asynchronous steps hold only weak pointers to this object, so a reply that arrives after the
// player was destroyed is dropped.
struct MprisPlayer::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<State> state;
  TaskCompletionSource<std::string> owned;

  // Never held together with State's m: each function below closes the scope of one before taking
  // the other.
  std::mutex m;  // the bus side below; never taken by the bus worker
  // Set by Release and checked under m by each step of the connection, so that a late step does
  // not export or claim anything again.
  bool stopped = false;
  std::shared_ptr<Connection> conn;
  Registration object;

  // The destructor calls this in every case, so a waiter gets an answer even if the bus never
  // replied. SetResult therefore has to accept a call after the result was already set.
  void Finish(const std::string& n) { owned.SetResult(n); }

  void Start() {
    // shared_from_this works only once a shared_ptr owns the object, so Start is called by the
    // MprisPlayer constructor and not by Impl's own.
    std::weak_ptr<Impl> weak = shared_from_this();
    Task<std::shared_ptr<Connection>> connect;
    const std::string address = state->opt.busAddress;
    if (address.empty()) {
      if (!Connection::SessionBusAddress()) {
        TraceLine("mpris: no session bus; the media controls stay inside the program");
        Finish("");
        return;
      }
      connect = Connection::SessionAsync();
    } else {
      // A failed connection becomes a null pointer here, which leaves OnConnected with a single
      // failure case to handle.
      connect = Connection::ConnectAsync(address).Then([address](Task<std::shared_ptr<Connection>> t) {
        try {
          return t.Get();
        } catch (const std::exception& e) {
          TraceF("mpris: no bus at %s: %s", address.c_str(), e.what());
          return std::shared_ptr<Connection>();
        }
      });
    }
    connect.Then([weak](std::shared_ptr<Connection> c) {
      if (auto self = weak.lock()) self->OnConnected(std::move(c));
    });
  }

  void OnConnected(std::shared_ptr<Connection> c) {
    if (!c) {
      TraceLine("mpris: the session bus does not answer; the media controls stay inside the program");
      Finish("");
      return;
    }
    {
      std::lock_guard<std::mutex> g(m);
      // No Finish is needed, as the destructor calls it after Release.
      if (stopped) return;
      ObjectHandlers h;
      auto st = state;
      // The handlers capture State and not Impl; Impl owns the registration, and a reference back
      // to it could keep both alive.
      h.methodCall = [st](std::shared_ptr<Invocation> inv) { st->OnCall(*inv); };
      h.setProperty = [st](const std::string& iface, const std::string& p, const Variant& v) {
        return st->OnSet(iface, p, v);
      };
      h.getProperty = [st](const std::string& iface, const std::string& p) {
        std::lock_guard<std::mutex> g(st->m);
        GVariant* v = st->PropertyLocked(iface, p);
        return v ? Variant::Take(v) : Variant();
      };
      try {
        // The object is exported before the name is requested, so a peer that sees the name appear
        // can already call it.
        object = c->ExportObject(kPath, kXml, std::move(h));
      } catch (const std::exception& e) {
        TraceF("mpris: cannot export the player: %s", e.what());
        Finish("");
        return;
      }
      conn = c;
    }
    {
      std::lock_guard<std::mutex> g(state->m);
      state->conn = c;
    }
    // Called with m released, because Own locks it again and the mutex is not recursive.
    Own(0);
  }

  // Asks the bus for the name (not queued: a name someone has is taken). The
  // bus gives it back when the connection closes.
  void Own(int step) {
    // With the name "vorelplayer" and process id 4242, step 0 asks for
    // org.mpris.MediaPlayer2.vorelplayer and step 1 for
    // org.mpris.MediaPlayer2.vorelplayer.instance4242.
    std::string base = std::string("org.mpris.MediaPlayer2.") + state->opt.name;
    std::string n = step == 0 ? base : base + ".instance" + std::to_string(::getpid());
    Task<Variant> t;
    {
      std::lock_guard<std::mutex> g(m);
      if (stopped) return;
      // Issued under m so that Release cannot reset conn between the check of stopped and the
      // call.
      t = conn->Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                     Variant::Take(g_variant_new("(su)", n.c_str(), 4u /* do not queue */)), std::chrono::seconds(5));
    }
    std::weak_ptr<Impl> weak = shared_from_this();
    t.Then([weak, step, n](Task<Variant> r) {
      auto self = weak.lock();
      if (!self) return;
      // Stays 0 when the call fails or the reply has another type, and is then treated like a name
      // already taken: step 0 goes on to step 1, and step 1 gives up.
      guint32 reply = 0;
      try {
        Variant v = r.Get();
        if (v && g_variant_is_of_type(v.Get(), G_VARIANT_TYPE("(u)"))) g_variant_get(v.Get(), "(u)", &reply);
      } catch (const std::exception& e) {
        TraceF("mpris: cannot ask for %s: %s", n.c_str(), e.what());
      }
      if (reply == 1 || reply == 4) {  // the primary owner, or already it
        self->OnOwned(n);
        return;
      }
      if (step == 0) {
        self->Own(1);
        return;
      }
      TraceF("mpris: %s and %s are taken; the media controls stay inside the program",
             (std::string("org.mpris.MediaPlayer2.") + self->state->opt.name).c_str(), n.c_str());
      // Released before finishing, so whoever is woken by the empty name already finds Sending()
      // false. The setters go on updating State.
      self->Release();
      self->Finish("");
    });
  }

  void OnOwned(const std::string& n) {
    {
      std::lock_guard<std::mutex> g(m);
      if (stopped) return;
    }
    {
      std::lock_guard<std::mutex> g(state->m);
      // Set before Finish, so that code waiting on NameOwned can rely on signals being enabled
      // when the name arrives.
      state->owned = true;
    }
    TraceF("mpris: %s", n.c_str());
    Finish(n);
  }

  // Used by the destructor and when both names are taken; a second call does no harm. State is cut
  // off first, so no new signal is built while the object is being withdrawn.
  void Release() {
    {
      std::lock_guard<std::mutex> g(state->m);
      state->owned = false;
      state->conn.reset();
    }
    std::lock_guard<std::mutex> g(m);
    stopped = true;
    object.Reset();
    conn.reset();
  }
};

MprisPlayer::MprisPlayer(MprisOptions options, std::function<void(MprisAction)> onAction)
    : impl_(std::make_shared<Impl>()) {
  impl_->state = std::make_shared<State>();
  impl_->state->opt = std::move(options);
  impl_->state->opt.identity = MprisText(impl_->state->opt.identity);
  impl_->state->opt.desktopEntry = MprisText(impl_->state->opt.desktopEntry);
  impl_->state->onAction = std::move(onAction);
  // Has to come last: Start reads the options, and peers' calls can reach State as soon as the
  // object is exported.
  impl_->Start();
}

MprisPlayer::~MprisPlayer() {
  {
    // Taking the lock waits for a callback that is still running. Once the callbacks are cleared,
    // a peer's call that arrives later finds none to run, although its handler still holds State.
    std::lock_guard<std::mutex> g(impl_->state->actionM);
    impl_->state->onAction = nullptr;
    impl_->state->onVolume = nullptr;
    impl_->state->onOpenUri = nullptr;
  }
  impl_->Release();
  impl_->Finish("");
}

void MprisPlayer::SetStatus(MprisStatus status) {
  auto& st = *impl_->state;
  st.ChangeAndSignal([&]() -> std::vector<const char*> {
    if (st.status == status) return {};
    // The position runs on from where it has got to.
    st.positionUs = st.PositionLocked();
    st.positionAt = std::chrono::steady_clock::now();
    // Changed only after PositionLocked has run, since that depends on the old status. Playing
    // from 10 s for 3 s and then pausing stores 13 s; with the status set first, those 3 s would
    // be lost. On resuming, the fresh positionAt keeps the pause from being counted.
    st.status = status;
    return {"PlaybackStatus"};
  });
}

void MprisPlayer::SetCapabilities(bool canPlay, bool canPause, bool canGoNext, bool canGoPrevious) {
  auto& st = *impl_->state;
  st.ChangeAndSignal([&] {
    std::vector<const char*> names;
    // Collects only the flags that differ, so one call sends at most one signal, and none when
    // nothing changed.
    auto set = [&](bool& field, bool v, const char* n) {
      if (field == v) return;
      field = v;
      names.push_back(n);
    };
    set(st.canPlay, canPlay, "CanPlay");
    set(st.canPause, canPause, "CanPause");
    set(st.canGoNext, canGoNext, "CanGoNext");
    set(st.canGoPrevious, canGoPrevious, "CanGoPrevious");
    return names;
  });
}

void MprisPlayer::SetTrack(const std::optional<MprisTrack>& track) {
  std::optional<MprisTrack> clean;
  if (track)
    clean = MprisTrack{MprisText(track->title), CleanList(track->artists), CleanList(track->albumArtists),
                       MprisText(track->album), track->lengthUs, MprisText(track->url, 4096),
                       MprisText(track->artUrl, 4096)};
  auto& st = *impl_->state;
  st.ChangeAndSignal([&]() -> std::vector<const char*> {
    if (!clean && !st.track) return {};
    // Filling in the length also lets the comparison below work: if SetLength had supplied 200 s
    // and the same tags arrive again with length 0, they compare equal and the track keeps its id.
    if (clean && clean->lengthUs <= 0) clean->lengthUs = st.lengthUs;  // a length told before stays
    if (clean && st.track && *clean == *st.track) return {};           // the same track again
    st.lengthUs = clean ? clean->lengthUs : 0;
    st.positionUs = 0;
    st.positionAt = std::chrono::steady_clock::now();
    // Together with the position reset above, this makes the next SetPosition a starting point
    // instead of a jump from 0.
    st.positionFresh = true;
    st.track = std::move(clean);
    // The first track gets number 1. Clearing the track uses up no number, and none is used twice
    // by one player, so a track shown again after a gap has a new id.
    st.trackId = st.track ? "/org/vorelplayer/track/" + std::to_string(++st.trackSerial) : kNoTrack;
    return {"Metadata"};
  });
}

void MprisPlayer::SetLength(std::int64_t lengthUs) {
  auto& st = *impl_->state;
  st.ChangeAndSignal([&]() -> std::vector<const char*> {
    lengthUs = std::max<std::int64_t>(lengthUs, 0);
    if (st.lengthUs == lengthUs) return {};
    // The player's own count of a length the tags told differs by a frame or so: the same length.
    if (st.track && st.lengthUs > 0 && lengthUs > 0 && std::llabs(lengthUs - st.lengthUs) < 1'000'000) return {};
    // With a track of 200,000,000 set, 200,400,000 is ignored above, while 201,000,000 gets here
    // because the difference must be under one second. A change to or from 0 is taken as well.
    st.lengthUs = lengthUs;
    // The track's copy is kept in step because SetTrack compares whole tracks, length included.
    if (st.track) st.track->lengthUs = lengthUs;
    // Without a track the metadata carries no length, so the value is only stored for SetTrack to
    // use.
    return st.track ? std::vector<const char*>{"Metadata"} : std::vector<const char*>{};
  });
}

void MprisPlayer::SetPosition(std::int64_t positionUs) {
  constexpr std::int64_t kJumpUs = 1'000'000;
  auto& st = *impl_->state;
  // Follows the locking of ChangeAndSignal by hand, because what goes out here is Seeked and not
  // PropertiesChanged.
  std::lock_guard<std::mutex> s(st.sendM);
  Variant signal;
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> g(st.m);
    positionUs = std::max<std::int64_t>(positionUs, 0);
    // Compared with the extrapolated position before it is overwritten. If 10 s was told one
    // second ago while Playing, 11.2 s is 0.2 s off and stays quiet, while 30 s is 19 s off and
    // sends Seeked. Exactly one second is not a jump.
    const bool jumped = !st.positionFresh && std::llabs(positionUs - st.PositionLocked()) > kJumpUs;
    st.positionFresh = false;
    st.positionUs = positionUs;
    st.positionAt = std::chrono::steady_clock::now();
    if (!jumped) return;
    signal = st.SeekedSignalLocked(positionUs);
    c = st.conn;
  }
  if (c && signal) c->EmitSignal("", kPath, kPlayerIface, "Seeked", signal);
}

void MprisPlayer::SetVolume(double volume) {
  if (!std::isfinite(volume)) return;
  volume = std::clamp(volume, 0.0, 1.0);
  auto& st = *impl_->state;
  // Only peers are told; onVolume is not called, so a player that reports its own change does not
  // get it back.
  st.ChangeAndSignal([&]() -> std::vector<const char*> {
    if (st.volume == volume) return {};
    st.volume = volume;
    return {"Volume"};
  });
}

void MprisPlayer::SetRequestHandlers(std::function<void(double)> onVolume,
                                     std::function<bool(const std::string&)> onOpenUri) {
  // Waits for a running callback before replacing it. Until handlers are set, a peer's Volume is
  // stored and shown only, and OpenUri ends in an error.
  std::lock_guard<std::mutex> g(impl_->state->actionM);
  impl_->state->onVolume = std::move(onVolume);
  impl_->state->onOpenUri = std::move(onOpenUri);
}

Task<std::string> MprisPlayer::NameOwned() const { return impl_->owned.GetTask(); }

bool MprisPlayer::Sending() const {
  auto& st = *impl_->state;
  std::lock_guard<std::mutex> g(st.m);
  // Asks the connection directly, because owned stays true after the bus closes until the next
  // change notices it.
  return st.owned && st.conn && !st.conn->IsClosed();
}

}  // namespace vp::dbus
