// The desktop's media controls over MPRIS, on a private bus with a D-Bus
// client in the test: the bus names, the properties a desktop reads, the
// presses each method makes, the refusal of anything else, one
// PropertiesChanged per change, and a bus that goes away mid-run.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/dbus/dbus.h"
#include "platform/dbus/mpris.h"
#include "platform/dbus/test_bus.h"
#include "platform/media/transport_controls.h"

using namespace vp;
using namespace vp::media;
using vp::dbus::Connection;
using vp::dbus::Variant;
using Button = SystemMediaTransportControlsButton;

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kName = "org.mpris.MediaPlayer2.vorelplayer";

// Runs work on the bus worker at once, so signals and replies are seen in the order they came.
struct InlineExecutor : IExecutor {
  // With no queue in between, a handler has finished before the next message from the worker is
  // handled. Signals() depends on this: once its reply is in, earlier signals are already stored.
  void Post(std::function<void()> work) override { work(); }
};

// The text for a timeout is no valid bus name, so a test can tell it from the empty string of a
// back end that got no name.
std::string OwnedName(const Task<std::string>& t) {
  if (!t.WaitFor(std::chrono::seconds(10))) return "(no answer)";
  return t.Get();
}

// A client on the bus and the controls under test with the MPRIS back end.
class Mpris : public ::testing::Test {
 protected:
  // The order matters: the back end must own the plain name before a test addresses it, and the
  // subscription must be in place before a test changes anything. A failed assertion here keeps
  // the test body from running.
  void SetUp() override {
    ASSERT_TRUE(bus_.Ok());
    client_ = Connection::ConnectAsync(bus_.Address()).Get();
    backend_ = std::make_shared<MprisMediaControlsBackend>(bus_.Address());
    ASSERT_EQ(OwnedName(backend_->NameOwned()), kName);
    controls_ = std::make_unique<SystemMediaTransportControls>(nullptr, backend_);
    controls_->ButtonPressed.Add([this](SystemMediaTransportControls*,
                                        const SystemMediaTransportControlsButtonPressedEventArgs& a) {
      // Presses are caused by bus calls and may arrive on a thread other than the test's, so the
      // list is guarded by m_, as are the signals.
      std::lock_guard<std::mutex> g(m_);
      pressed_.push_back(static_cast<int>(a.Button));
    });
    sub_ = client_->Subscribe(
        "", kPath, kProps, "PropertiesChanged",
        [this](const vp::dbus::Signal& s) {
          std::lock_guard<std::mutex> g(m_);
          // The whole message is kept as text, so a comparison with Changed() also covers the
          // interface name, the order of the properties and the list of invalidated ones.
          signals_.push_back(s.parameters.Print());
        },
        &inline_);
    // The match rule goes to the bus without a reply: a call answered after it
    // means the bus has it before any signal of the controls.
    client_->Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping", Variant(),
                  std::chrono::seconds(5), {}, &inline_)
        .Get();
  }
  // The handlers use m_ and the vectors, which are declared after sub_, controls_ and backend_ and
  // would be destroyed before them. Resetting those here ends the callbacks while their targets
  // still exist.
  void TearDown() override {
    sub_.Reset();
    controls_.reset();
    backend_.reset();
  }

  // params may be null for a call without arguments. Otherwise it is handed to Variant::Take, so
  // callers pass a freshly built value and do not release it themselves. An unanswered call ends
  // after five seconds.
  Task<Variant> CallTask(const std::string& dest, const std::string& iface, const std::string& method,
                         GVariant* params, const std::string& path = kPath) {
    return client_->Call(dest, path, iface, method, params ? Variant::Take(params) : Variant(),
                         std::chrono::seconds(5), {}, &inline_);
  }
  // "" on success, else the error's name.
  std::string Try(const std::string& iface, const std::string& method, GVariant* params = nullptr,
                  const std::string& path = kPath) {
    try {
      // Get throws when the reply is an error, which is how its name reaches the caller; a
      // successful reply's value is dropped.
      CallTask(kName, iface, method, params, path).Get();
      return "";
    } catch (const vp::dbus::Error& e) {
      return e.Name();
    }
  }
  // A property in GVariant text form, as a desktop reads it.
  std::string Prop(const char* iface, const char* name) {
    // The reply is a tuple holding a variant, so the value is unpacked twice, and both steps
    // return references that must be released. Printing with type annotations makes types visible:
    // a 64-bit zero reads "int64 0", while a 32-bit one would read "0".
    Variant r = CallTask(kName, kProps, "Get", g_variant_new("(ss)", iface, name)).Get();
    GVariant* boxed = g_variant_get_child_value(r.Get(), 0);
    GVariant* inner = g_variant_get_variant(boxed);
    gchar* t = g_variant_print(inner, TRUE);
    std::string s = t;
    g_free(t);
    g_variant_unref(inner);
    g_variant_unref(boxed);
    return s;
  }
  // The PropertiesChanged that arrived since the last look (a property read
  // first, whose reply comes after every signal sent before it).
  std::vector<std::string> Signals() {
    // The value is not used; only the round trip matters. Without it a signal still on its way
    // would be missed here and turn up in the next step.
    Prop(kPlayer, "CanControl");
    std::lock_guard<std::mutex> g(m_);
    auto r = signals_;
    signals_.clear();
    return r;
  }
  // Unlike Signals(), this makes no round trip. It relies on the press being recorded before the
  // method's reply, which Try has already waited for. Reading also empties the list, so each check
  // sees only its own presses.
  std::vector<int> Pressed() {
    std::lock_guard<std::mutex> g(m_);
    auto r = pressed_;
    pressed_.clear();
    return r;
  }

  // Members are destroyed in reverse order, so the bus goes last and the executor outlives the
  // client that was given its address.
  vptest::PrivateBus bus_;
  InlineExecutor inline_;
  std::shared_ptr<Connection> client_;
  std::shared_ptr<MprisMediaControlsBackend> backend_;
  std::unique_ptr<SystemMediaTransportControls> controls_;
  vp::dbus::Registration sub_;
  std::mutex m_;
  std::vector<std::string> signals_;
  std::vector<int> pressed_;
};

// Builds the printed form of a PropertiesChanged message: interface, changed properties, and an
// empty array of invalidated names, whose type has to be spelled out because an empty array shows
// none.
std::string Changed(const std::string& props) { return "('org.mpris.MediaPlayer2.Player', {" + props + "}, @as [])"; }

}  // namespace

// The first player owns the plain name, a second one in the same process the
// instance form with the process id; a third has none and stays off the bus.
// The name goes with its player.
TEST_F(Mpris, NameAndItsInstanceForm) {
  // SetUp has already claimed the plain name, so this back end is the second in the process.
  auto second = std::make_shared<MprisMediaControlsBackend>(bus_.Address());
  EXPECT_EQ(OwnedName(second->NameOwned()), std::string(kName) + ".instance" + std::to_string(::getpid()));
  EXPECT_TRUE(second->OnBus());
  auto third = std::make_shared<MprisMediaControlsBackend>(bus_.Address());
  EXPECT_EQ(OwnedName(third->NameOwned()), "");
  EXPECT_FALSE(third->OnBus());
  // A player that is off the bus still has to accept changes without failing.
  third->SetPlaybackStatus(MediaPlaybackStatus::Playing);  // kept, sent nowhere

  // Asks the bus daemon itself, so the answer does not depend on what the back ends believe about
  // their names.
  auto hasOwner = [&](const std::string& n) {
    Variant r = CallTask("org.freedesktop.DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", n.c_str()),
                         "/org/freedesktop/DBus")
                    .Get();
    gboolean b = FALSE;
    g_variant_get(r.Get(), "(b)", &b);
    return bool(b);
  };
  const std::string instance = std::string(kName) + ".instance" + std::to_string(::getpid());
  EXPECT_TRUE(hasOwner(instance));
  second.reset();
  bool gone = false;
  // Giving up the name is not immediate as seen from the client, so the bus is polled for up to
  // 100 x 50 ms = 5 s.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !hasOwner(instance);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the instance name outlived its player";
  // Dropping the second player must leave the first one's name alone.
  EXPECT_TRUE(hasOwner(kName));
}

// What a desktop reads once: the root object and the fixed player properties.
TEST_F(Mpris, FixedProperties) {
  // Values are compared in their annotated text form, so a property with the right number but the
  // wrong type fails too. CanPlay is false here because the controls have not been enabled yet.
  struct Case {
    const char* iface;
    const char* name;
    const char* value;
  } cases[] = {
      {kRoot, "Identity", "'VorelPlayer'"},
      {kRoot, "DesktopEntry", "'vorelplayer'"},
      {kRoot, "CanQuit", "false"},
      {kRoot, "CanRaise", "false"},
      {kRoot, "HasTrackList", "false"},
      {kRoot, "SupportedUriSchemes", "['file', 'http', 'https', 'rtsp', 'rtmp']"},
      {kPlayer, "PlaybackStatus", "'Stopped'"},
      {kPlayer, "Metadata", "{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}"},
      {kPlayer, "CanControl", "true"},
      {kPlayer, "CanSeek", "false"},
      {kPlayer, "CanPlay", "false"},
      {kPlayer, "Rate", "1.0"},
      {kPlayer, "MinimumRate", "1.0"},
      {kPlayer, "MaximumRate", "1.0"},
      {kPlayer, "Volume", "1.0"},
      {kPlayer, "Position", "int64 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Prop(c.iface, c.name), c.value) << c.iface << "." << c.name;
  // The raise and quit requests are answered and do nothing.
  EXPECT_EQ(Try(kRoot, "Raise"), "");
  EXPECT_EQ(Try(kRoot, "Quit"), "");
  EXPECT_TRUE(Pressed().empty());
}

// Each method presses its button; PlayPause picks by the status shown; Stop is
// not enabled, and the position and address requests press nothing.
TEST_F(Mpris, MethodsPressTheirButtons) {
  controls_->SetIsEnabled(true);
  // Stop is left out, so that its row in the table shows a disabled button being ignored.
  for (Button b : {Button::Play, Button::Pause, Button::Next, Button::Previous}) controls_->SetButtonEnabled(b, true);
  struct Case {
    MediaPlaybackStatus status;
    const char* method;
    // A function rather than a ready value: the call consumes its arguments, so they are built
    // only when the row runs. Lambdas without captures convert to this pointer type.
    GVariant* (*params)();
    // Button numbers as the handler stored them: 0 play, 1 pause, 2 stop, 6 next, 7 previous.
    std::vector<int> pressed;
  } cases[] = {
      {MediaPlaybackStatus::Stopped, "Play", nullptr, {0}},
      {MediaPlaybackStatus::Playing, "Pause", nullptr, {1}},
      {MediaPlaybackStatus::Playing, "PlayPause", nullptr, {1}},
      {MediaPlaybackStatus::Paused, "PlayPause", nullptr, {0}},
      {MediaPlaybackStatus::Closed, "PlayPause", nullptr, {0}},
      {MediaPlaybackStatus::Playing, "Next", nullptr, {6}},
      {MediaPlaybackStatus::Playing, "Previous", nullptr, {7}},
      {MediaPlaybackStatus::Playing, "Stop", nullptr, {}},  // enabled below
      {MediaPlaybackStatus::Playing, "Seek", [] { return g_variant_new("(x)", gint64(5000000)); }, {}},
      {MediaPlaybackStatus::Playing, "SetPosition",
       [] { return g_variant_new("(ox)", "/org/vorelplayer/track/1", gint64(0)); }, {}},
  };
  for (const auto& c : cases) {
    // Set before the call because PlayPause chooses by it: playing gives pause (1), while paused
    // and closed give play (0).
    controls_->SetPlaybackStatus(c.status);
    // Success is expected in each row, also where nothing is pressed: a request that has no effect
    // is still answered without an error.
    EXPECT_EQ(Try(kPlayer, c.method, c.params ? c.params() : nullptr), "") << c.method;
    EXPECT_EQ(Pressed(), c.pressed) << c.method << " while " << Prop(kPlayer, "PlaybackStatus");
  }
  // With the stop button enabled (the page enables it), Stop presses it.
  controls_->SetIsStopEnabled(true);
  EXPECT_EQ(Try(kPlayer, "Stop"), "");
  EXPECT_EQ(Pressed(), std::vector<int>{2});
  // Disabled controls raise nothing, whatever the bus asks.
  controls_->SetIsEnabled(false);
  EXPECT_EQ(Try(kPlayer, "Play"), "");
  EXPECT_TRUE(Pressed().empty());
}

// Only the declared members answer, with their types; every property is read-only.
TEST_F(Mpris, AnythingElseIsRefused) {
  // Play is enabled and the status is paused, so a wrongly accepted Play would press a button.
  // Otherwise the empty list checked at the end would prove nothing.
  controls_->SetIsEnabled(true);
  controls_->SetIsPlayEnabled(true);
  controls_->SetPlaybackStatus(MediaPlaybackStatus::Paused);
  // Throws away the signals caused by the setup above, so the check at the end sees only what the
  // refused calls sent.
  Signals();
  // Each row has one thing wrong, be it the member, interface, object path, argument type or
  // property. Unknown members and objects give UnknownMethod; bad arguments and properties give
  // InvalidArgs.
  struct Case {
    const char* what;
    const char* iface;
    const char* method;
    GVariant* (*params)();
    const char* path;
    const char* error;
  } cases[] = {
      {"an unknown method", kPlayer, "Shutdown", nullptr, kPath, "org.freedesktop.DBus.Error.UnknownMethod"},
      {"a method of another interface", "org.example.Player", "Play", nullptr, kPath,
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"another object", kPlayer, "Play", nullptr, "/org/mpris/Other", "org.freedesktop.DBus.Error.UnknownMethod"},
      {"Play with an argument", kPlayer, "Play", [] { return g_variant_new("(s)", "now"); }, kPath,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"Seek with a text", kPlayer, "Seek", [] { return g_variant_new("(s)", "5"); }, kPath,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"SetPosition without a position", kPlayer, "SetPosition", [] { return g_variant_new("(o)", "/a"); }, kPath,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"setting the status", kProps, "Set",
       [] { return g_variant_new("(ssv)", kPlayer, "PlaybackStatus", g_variant_new_string("Playing")); }, kPath,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"setting the volume to a text", kProps, "Set",
       [] { return g_variant_new("(ssv)", kPlayer, "Volume", g_variant_new_string("loud")); }, kPath,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"setting an unknown property", kProps, "Set",
       [] { return g_variant_new("(ssv)", kPlayer, "Shuffle", g_variant_new_boolean(TRUE)); }, kPath,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"reading an unknown property", kProps, "Get", [] { return g_variant_new("(ss)", kPlayer, "LoopStatus"); },
       kPath, "org.freedesktop.DBus.Error.InvalidArgs"},
      {"reading another interface", kProps, "Get", [] { return g_variant_new("(ss)", "org.example", "Identity"); },
       kPath, "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const auto& c : cases) {
    std::string err = Try(c.iface, c.method, c.params ? c.params() : nullptr, c.path);
    EXPECT_EQ(err, c.error) << c.what;
  }
  EXPECT_TRUE(Pressed().empty());
  EXPECT_EQ(Prop(kPlayer, "PlaybackStatus"), "'Paused'");
  // Volume does accept a number, as VolumeIsTheDesktopsToSet shows. What was refused here is the
  // text, and it must leave the old value in place.
  EXPECT_EQ(Prop(kPlayer, "Volume"), "1.0");
  EXPECT_TRUE(Signals().empty());
}

// PlaybackStatus and Metadata after each change, each change sent once; a
// status or display that changes nothing sends nothing.
TEST_F(Mpris, StatusAndMetadataFollowEachChange) {
  // Edits through this reference stay local until Update() is called; the step that clears without
  // committing depends on that.
  auto& d = controls_->DisplayUpdater();
  const std::string noTrack = "{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}";
  // The steps build on each other: track numbers, the status and the fields set earlier carry
  // over, so moving or removing one changes what the later ones expect. An empty sent list means
  // that no signal may be sent.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* status;
    std::string metadata;
    std::vector<std::string> sent;
  } steps[] = {
      {"playing", [&] { controls_->SetPlaybackStatus(MediaPlaybackStatus::Playing); }, "'Playing'", noTrack,
       {Changed("'PlaybackStatus': <'Playing'>")}},
      {"changing keeps the last", [&] { controls_->SetPlaybackStatus(MediaPlaybackStatus::Changing); }, "'Playing'",
       noTrack, {}},
      {"paused", [&] { controls_->SetPlaybackStatus(MediaPlaybackStatus::Paused); }, "'Paused'", noTrack,
       {Changed("'PlaybackStatus': <'Paused'>")}},
      {"closed is stopped", [&] { controls_->SetPlaybackStatus(MediaPlaybackStatus::Closed); }, "'Stopped'", noTrack,
       {Changed("'PlaybackStatus': <'Stopped'>")}},
      {"stopped after closed", [&] { controls_->SetPlaybackStatus(MediaPlaybackStatus::Stopped); }, "'Stopped'",
       noTrack, {}},
      {"a song",
       [&] {
         d.Type = MediaPlaybackType::Music;
         d.MusicProperties.Title = L"Vörbis Tïtle ✓";
         d.MusicProperties.Artist = L"Vorbis Artist";
         d.Update();
       },
       "'Stopped'",
       "{'mpris:trackid': <objectpath '/org/vorelplayer/track/1'>, 'xesam:title': <'Vörbis Tïtle ✓'>, "
       "'xesam:artist': <['Vorbis Artist']>}",
       {Changed("'Metadata': <{'mpris:trackid': <objectpath '/org/vorelplayer/track/1'>, 'xesam:title': <'Vörbis "
                "Tïtle ✓'>, 'xesam:artist': <['Vorbis Artist']>}>")}},
      {"the same song again is a new track",
       [&] {
         // Only the album artist is set; title and artist remain from the step before. The changed
         // content is committed as a new track, so the number goes from 1 to 2.
         d.MusicProperties.AlbumArtist = L"Band";
         d.Update();
       },
       "'Stopped'",
       "{'mpris:trackid': <objectpath '/org/vorelplayer/track/2'>, 'xesam:title': <'Vörbis Tïtle ✓'>, "
       "'xesam:artist': <['Vorbis Artist']>, 'xesam:albumArtist': <['Band']>}",
       {Changed("'Metadata': <{'mpris:trackid': <objectpath '/org/vorelplayer/track/2'>, 'xesam:title': <'Vörbis "
                "Tïtle ✓'>, 'xesam:artist': <['Vorbis Artist']>, 'xesam:albumArtist': <['Band']>}>")}},
      {"the same track committed again",
       [&] {
         // The same fields are rebuilt from nothing. The number stays 2 and no signal goes out, so
         // tracks are compared by content, not by how often Update() is called.
         d.ClearAll();
         d.Type = MediaPlaybackType::Music;
         d.MusicProperties.Title = L"Vörbis Tïtle ✓";
         d.MusicProperties.Artist = L"Vorbis Artist";
         d.MusicProperties.AlbumArtist = L"Band";
         d.Update();
       },
       "'Stopped'",
       "{'mpris:trackid': <objectpath '/org/vorelplayer/track/2'>, 'xesam:title': <'Vörbis Tïtle ✓'>, "
       "'xesam:artist': <['Vorbis Artist']>, 'xesam:albumArtist': <['Band']>}",
       {}},
      {"cleared: nothing until committed", [&] { d.ClearAll(); }, "'Stopped'",
       "{'mpris:trackid': <objectpath '/org/vorelplayer/track/2'>, 'xesam:title': <'Vörbis Tïtle ✓'>, "
       "'xesam:artist': <['Vorbis Artist']>, 'xesam:albumArtist': <['Band']>}",
       {}},
      {"cleared and committed",
       [&] {
         // Committing an empty display brings back the fixed path for no track. The counter is not
         // reset by this, which is why the video in the next step becomes track 3.
         d.ClearAll();
         d.Update();
       },
       "'Stopped'", noTrack,
       {Changed("'Metadata': <{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>")}},
      {"a video's title",
       [&] {
         d.Type = MediaPlaybackType::Video;
         d.VideoProperties.Title = L"clip.mp4";
         d.Update();
       },
       "'Stopped'", "{'mpris:trackid': <objectpath '/org/vorelplayer/track/3'>, 'xesam:title': <'clip.mp4'>}",
       {Changed("'Metadata': <{'mpris:trackid': <objectpath '/org/vorelplayer/track/3'>, 'xesam:title': "
                "<'clip.mp4'>}>")}},
  };
  Signals();
  for (auto& s : steps) {
    s.change();
    // The full list is compared, so a change announced twice fails just like one not announced.
    EXPECT_EQ(Signals(), s.sent) << s.what;
    EXPECT_EQ(Prop(kPlayer, "PlaybackStatus"), s.status) << s.what;
    EXPECT_EQ(Prop(kPlayer, "Metadata"), s.metadata) << s.what;
  }
}

// Texts from tags are outside input: broken characters are replaced, NULs too,
// and long texts and lists are cut.
TEST_F(Mpris, TagTextsAreRepairedAndCut) {
  // Two stray bytes give two replacement characters, while the first two bytes of a cut three-byte
  // character together give one. The text with a NUL passes its length of 8, since it would
  // otherwise end at the NUL.
  struct Case {
    std::string in, out;
  } texts[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff\xfe!", "bad\xef\xbf\xbd\xef\xbf\xbd!"},
      {"cut \xe2\x9c", "cut \xef\xbf\xbd"},
      {std::string("nul\0here", 8), "nul\xef\xbf\xbdhere"},
      {std::string(1500, 'x'), std::string(1024, 'x')},
  };
  for (const auto& t : texts) EXPECT_EQ(vp::dbus::MprisText(t.in), t.out) << t.in.size();
  // The two-byte character lies beyond the limit, so the cut leaves 1024 plain letters.
  EXPECT_EQ(vp::dbus::MprisText(std::string(1030, 'y') + "\xc3\xa9").size(), 1024u);

  // Through the controls: a lone surrogate and a NUL in a wide title.
  auto& d = controls_->DisplayUpdater();
  d.Type = MediaPlaybackType::Music;
  // The literal is split after the surrogate because a following b would be read as another hex
  // digit. The NUL is added as a single character, since a literal would end there.
  d.MusicProperties.Title = std::wstring(L"a\xD800" L"b") + L'\0' + L"c" + std::wstring(2000, L'\x00e9');
  d.Update();
  const std::string m = Prop(kPlayer, "Metadata");
  const std::string title = "'xesam:title': <'a\xef\xbf\xbd" "b\xef\xbf\xbd" "c";
  ASSERT_NE(m.find(title), std::string::npos) << m.substr(0, 200);
  std::size_t e = 0;
  // Counts the two-byte characters in the printed text, moving on by both bytes after each hit.
  for (std::size_t p = m.find("\xc3\xa9"); p != std::string::npos; p = m.find("\xc3\xa9", p + 2)) ++e;
  // The limit counts characters, not bytes: a, replacement, b, replacement and c use up 5 of the
  // 1024, which leaves 1019 of the 2000 accented letters.
  EXPECT_EQ(e, 1024u - 5u);

  // A player given more artists than a list holds sends the first 64.
  vp::dbus::MprisOptions o;
  // Uses the player class directly, because a list of artists can be given to it. The separate
  // name keeps it from competing with the fixture's back end for the plain one.
  o.busAddress = bus_.Address();
  o.name = "vorelplayer.listcheck";
  vp::dbus::MprisPlayer p(o, nullptr);
  ASSERT_EQ(OwnedName(p.NameOwned()), "org.mpris.MediaPlayer2.vorelplayer.listcheck");
  vp::dbus::MprisTrack t;
  t.title = "many";
  for (int i = 0; i < 100; ++i) t.artists.push_back("artist " + std::to_string(i));
  p.SetTrack(t);
  Variant r = client_
                  ->Call("org.mpris.MediaPlayer2.vorelplayer.listcheck", kPath, kProps, "Get",
                         Variant::Take(g_variant_new("(ss)", kPlayer, "Metadata")), std::chrono::seconds(5))
                  .Get();
  GVariant* v = nullptr;
  g_variant_get(r.Get(), "(v)", &v);
  // The lookup returns null both when the key is absent and when its value is not a string array,
  // so the assertion covers both. It returns a new reference, as does unpacking the reply, and
  // each is released below.
  GVariant* artists = g_variant_lookup_value(v, "xesam:artist", G_VARIANT_TYPE("as"));
  ASSERT_NE(artists, nullptr);
  EXPECT_EQ(g_variant_n_children(artists), 64u);
  g_variant_unref(artists);
  g_variant_unref(v);
}

// The Can properties follow the enabled buttons while the controls are enabled;
// one signal per change, none for changes that show nothing new.
TEST_F(Mpris, CanGoNextFollowsTheEnabledButtons) {
  // A property is true only while the controls and its button are both enabled. Disabling the
  // controls turns off CanPlay and CanGoNext in a single signal. Next is then switched off unseen,
  // so enabling again brings back only CanPlay. The steps depend on this order.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> sent;
    const char* canGoNext;
  } steps[] = {
      {"enabled without buttons", [&] { controls_->SetIsEnabled(true); }, {}, "false"},
      {"next", [&] { controls_->SetIsNextEnabled(true); }, {Changed("'CanGoNext': <true>")}, "true"},
      {"play", [&] { controls_->SetIsPlayEnabled(true); }, {Changed("'CanPlay': <true>")}, "true"},
      {"disabled", [&] { controls_->SetIsEnabled(false); },
       {Changed("'CanPlay': <false>, 'CanGoNext': <false>")}, "false"},
      {"next off while disabled", [&] { controls_->SetIsNextEnabled(false); }, {}, "false"},
      {"enabled again", [&] { controls_->SetIsEnabled(true); }, {Changed("'CanPlay': <true>")}, "false"},
      {"previous", [&] { controls_->SetIsPreviousEnabled(true); }, {Changed("'CanGoPrevious': <true>")}, "false"},
      {"next back", [&] { controls_->SetIsNextEnabled(true); }, {Changed("'CanGoNext': <true>")}, "true"},
  };
  // Starts the steps with an empty list, whatever was sent before.
  Signals();
  for (auto& s : steps) {
    s.change();
    EXPECT_EQ(Signals(), s.sent) << s.what;
    EXPECT_EQ(Prop(kPlayer, "CanGoNext"), s.canGoNext) << s.what;
  }
  // Pause was not enabled in any step, so the other buttons must not have carried it along.
  EXPECT_EQ(Prop(kPlayer, "CanPause"), "false");
  EXPECT_EQ(Prop(kPlayer, "CanGoPrevious"), "true");
}

// The bus going away mid-run: the controls keep their state and take changes
// without blocking, the back end stops sending and says so once.
TEST(MprisBus, TheBusClosingMidRun) {
  // The test runs its own daemon because it has to stop it halfway. The daemon prints its address
  // to standard output, and reading that also waits until it is up.
  vptest::Child daemon;
  ASSERT_TRUE(daemon.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}));
  const std::string address = daemon.ReadLine();
  ASSERT_FALSE(address.empty());
  std::mutex m;
  std::vector<std::string> lines;
  // The sink keeps references to m and lines, so it has to be removed before they go out of scope.
  // It locks because messages can come from other threads, and it keeps only those with the back
  // end's prefix.
  SetTraceSink([&](std::string_view t) {
    std::lock_guard<std::mutex> g(m);
    if (t.rfind("mpris:", 0) == 0) lines.emplace_back(t);
  });
  {
    auto backend = std::make_shared<MprisMediaControlsBackend>(address);
    ASSERT_EQ(OwnedName(backend->NameOwned()), kName);
    SystemMediaTransportControls controls(nullptr, backend);
    controls.SetIsEnabled(true);
    controls.SetIsPlayEnabled(true);
    controls.SetPlaybackStatus(MediaPlaybackStatus::Playing);
    EXPECT_TRUE(backend->OnBus());

    daemon.Stop();
    bool off = false;
    // The loss is noticed some time after the daemon stops, so this polls for up to 200 x 25 ms =
    // 5 s.
    for (int i = 0; i < 200 && !off; ++i) {
      off = !backend->OnBus();
      if (!off) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(off) << "the back end did not notice the bus going";

    // Every round really changes something: the status goes back and forth, Next is switched on,
    // off and on, and each title is new. The back end therefore has a reason to send each time,
    // and a message per attempt would show in the count below.
    for (int i = 0; i < 3; ++i) {
      controls.SetPlaybackStatus(MediaPlaybackStatus::Paused);
      controls.SetPlaybackStatus(MediaPlaybackStatus::Playing);
      controls.SetIsNextEnabled(i % 2 == 0);
      controls.DisplayUpdater().Type = MediaPlaybackType::Music;
      controls.DisplayUpdater().MusicProperties.Title = L"after " + std::to_wstring(i);
      controls.DisplayUpdater().Update();
    }
    controls.SetPlaybackStatus(MediaPlaybackStatus::Paused);
    // These values come from the controls themselves, since there is no bus left to ask.
    EXPECT_EQ(controls.PlaybackStatus(), MediaPlaybackStatus::Paused);
    EXPECT_TRUE(controls.IsButtonEnabled(Button::Play));
    EXPECT_EQ(controls.DisplayUpdater().MusicProperties.Title, L"after 2");
  }
  // Removed after the inner scope, so messages from destroying the controls and the back end are
  // counted as well. From here on lines can be read without the lock.
  SetTraceSink(nullptr);
  int told = 0;
  // Each comparison adds 0 or 1, so told is the number of messages that report the closed bus.
  for (const auto& l : lines) told += l.find("the bus closed") != std::string::npos;
  EXPECT_EQ(told, 1);
}

// Controls made without a back end: the recording one until the program asks
// for the desktop's; then MPRIS when a session bus is known and not switched off.
TEST(MprisBus, TheDefaultBackEnd) {
  vptest::PrivateBus bus;
  ASSERT_TRUE(bus.Ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  ::unsetenv("VORELPLAYER_MPRIS");
  // A reachable bus alone is not enough. This has to come before UseDesktopMediaControls(), whose
  // effect lasts for later calls and is not undone here. The result is only compared with null, so
  // it does not matter that the object is gone after the statement.
  EXPECT_NE(dynamic_cast<RecordingMediaControlsBackend*>(CreateDefaultMediaControlsBackend().get()), nullptr);

  UseDesktopMediaControls();
  ::setenv("VORELPLAYER_MPRIS", "0", 1);
  EXPECT_NE(dynamic_cast<RecordingMediaControlsBackend*>(CreateDefaultMediaControlsBackend().get()), nullptr);
  ::unsetenv("VORELPLAYER_MPRIS");
  {
    // Built without arguments, so the controls choose their own back end. The pointer taken from
    // them is used only inside this scope, while they are alive.
    SystemMediaTransportControls controls;
    auto* mpris = dynamic_cast<MprisMediaControlsBackend*>(controls.Backend());
    ASSERT_NE(mpris, nullptr);
    EXPECT_EQ(OwnedName(mpris->NameOwned()), kName);
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // Copied because changing the variable may invalidate the pointer that getenv returned.
  const std::string keep = run ? run : "";
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-run-dir", 1);
  // The runtime directory is the usual place to look for a session bus when no address is set.
  // With that pointing nowhere too, no bus is known.
  EXPECT_NE(dynamic_cast<RecordingMediaControlsBackend*>(CreateDefaultMediaControlsBackend().get()), nullptr);
  // An unset variable and an empty one are different, so the pointer decides whether to restore
  // the value or remove the variable.
  if (run)
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

// The desktop's volume: a Set is shown at once (one PropertiesChanged) and asked of the
// page; the player's own volume is shown; values past the ends are the ends.
TEST_F(Mpris, VolumeIsTheDesktopsToSet) {
  std::vector<double> asked;
  std::mutex am;
  controls_->VolumeRequested.Add([&](SystemMediaTransportControls*, double v) {
    std::lock_guard<std::mutex> g(am);
    asked.push_back(v);
  });
  controls_->SetIsEnabled(true);
  Signals();
  // Out-of-range values are clamped: -2.0 becomes 0.0 and 7.0 becomes 1.0, both in what is shown
  // and in what is asked. Each row ends on a different volume from the one before it, starting
  // from 1.0; a row that repeated the volume would send no signal and fail.
  struct Case {
    double set;
    const char* shown;
    double asked;
  } cases[] = {{0.5, "0.5", 0.5}, {-2.0, "0.0", 0.0}, {7.0, "1.0", 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Try(kProps, "Set", g_variant_new("(ssv)", kPlayer, "Volume", g_variant_new_double(c.set))), "") << c.set;
    EXPECT_EQ(Prop(kPlayer, "Volume"), c.shown) << c.set;
    EXPECT_EQ(Signals(), std::vector<std::string>{Changed(std::string("'Volume': <") + c.shown + ">")}) << c.set;
    std::lock_guard<std::mutex> g(am);
    // The list must hold something before back() may be called on it.
    ASSERT_FALSE(asked.empty()) << c.set;
    EXPECT_DOUBLE_EQ(asked.back(), c.asked);
  }
  // The other direction: the program sets the volume and the desktop is told. Setting the same
  // value again below must stay silent.
  controls_->SetVolume(0.25);
  EXPECT_EQ(Prop(kPlayer, "Volume"), "0.25");
  EXPECT_EQ(Signals(), std::vector<std::string>{Changed("'Volume': <0.25>")});
  controls_->SetVolume(0.25);
  EXPECT_TRUE(Signals().empty());
}

// OpenUri opens what the player can open and fails for the rest; the metadata names
// the track's address and cover.
TEST_F(Mpris, OpenUriOpensOrFails) {
  std::vector<std::string> opened;
  std::mutex om;
  controls_->OpenRequested.Add([&](SystemMediaTransportControls*, const std::string& what) {
    std::lock_guard<std::mutex> g(om);
    opened.push_back(what);
  });
  controls_->SetIsEnabled(true);
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/vp-mpris-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // The accented letter and the space appear percent-encoded in the addresses below, so the file
  // is found only if they are decoded properly.
  const std::string song = std::string(dir) + "/S\xC3\xB3ng 1.mp3";
  { std::FILE* f = std::fopen(song.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fputs("x", f); std::fclose(f); }
  // A file address is turned into a plain path, with an empty host or localhost, and the file has
  // to exist. A web address is passed on unchanged. A missing file or a foreign host gives
  // InvalidArgs, and an unsupported or absent scheme NotSupported.
  struct Case {
    std::string uri;
    const char* error;   // "" for success
    std::string opened;  // what the page is asked to open
  } cases[] = {
      {"file://" + std::string(dir) + "/S%C3%B3ng%201.mp3", "", song},
      {"file://localhost" + std::string(dir) + "/S%C3%B3ng%201.mp3", "", song},
      {"https://example.invalid/a.mp4", "", "https://example.invalid/a.mp4"},
      {"file://" + std::string(dir) + "/missing.mp3", "org.freedesktop.DBus.Error.InvalidArgs", ""},
      {"file://elsewhere/tmp/a.mp3", "org.freedesktop.DBus.Error.InvalidArgs", ""},
      {"ftp://example.invalid/a.mp3", "org.freedesktop.DBus.Error.NotSupported", ""},
      {"no scheme", "org.freedesktop.DBus.Error.NotSupported", ""},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> g(om);
      opened.clear();
    }
    EXPECT_EQ(Try(kPlayer, "OpenUri", g_variant_new("(s)", c.uri.c_str())), c.error) << c.uri;
    std::lock_guard<std::mutex> g(om);
    // For a refused address the list must be empty: the caller gets the error and the page is not
    // asked to open anything.
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened}) << c.uri;
  }
  // The file goes first, since a directory can only be removed when it is empty.
  std::remove(song.c_str());
  ::rmdir(dir);

  auto& d = controls_->DisplayUpdater();
  d.Type = MediaPlaybackType::Music;
  d.MusicProperties.Title = L"Song";
  d.SourceUri = "file:///m/S%C3%B3ng%201.mp3";
  d.ThumbnailUri = "file:///t/cover-1.jpg";
  // Thirty seconds in units of 100 ns, which is 300,000,000. The metadata gives the length in
  // microseconds, so the expected text below has a tenth of that, 30,000,000.
  d.Duration = 30 * 10000000LL;
  d.Update();
  // The number is still 1, so the open requests above did not use up a track number. The source
  // address appears exactly as it was set, with its percent codes.
  EXPECT_EQ(Prop(kPlayer, "Metadata"),
            "{'mpris:trackid': <objectpath '/org/vorelplayer/track/1'>, 'xesam:title': <'Song'>, "
            "'xesam:url': <'file:///m/S%C3%B3ng%201.mp3'>, 'mpris:artUrl': <'file:///t/cover-1.jpg'>, "
            "'mpris:length': <int64 30000000>}");
}

