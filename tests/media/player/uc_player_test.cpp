/*
 * Tests the player control with a backend and an owner page that record the calls they get. A Rig
 * wires the three together; tests set the backend's fields directly, call the player or raise a
 * backend event, then read what reached the other side. Events carry a session id that the backend
 * raises with each source change, and the player compares it with its own. The global mpVer picks
 * the older or newer kind of control when the player is initialized, so it has to be set before
 * that.
 */
#include <algorithm>
#include "media/player/uc_player.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/hresult.h"
#include "platform/core/text.h"

using namespace Quenda;
using vp::media::MediaPlaybackState;
using vp::media::TimeSpan;

namespace {

// TimeSpan counts units of 100 ns, ten million to the second.
constexpr TimeSpan kSec = 10'000'000;

// Answers queries from plain fields, so a test can put the player into any state without playing
// media. Source and transport calls go into one list, which keeps their order across kinds of
// call.
class FakeBackend final : public IPlayerBackend {
 public:
  // The new session id makes events of the previous source recognisable as stale; ClearSource
  // raises it too.
  void SetFileSource(const std::string& p) { ++session, calls.push_back("file:" + p); }
  void SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource>) { ++session, calls.push_back("mss"); }
  void SetUriSource(const std::string& u) { ++session, calls.push_back("uri:" + u); }
  void ClearSource() { ++session, calls.push_back("clear"); }
  SessionId CurrentSession() const { return session; }
  void SetAutoPlay(bool on) { autoPlay = on; }
  void Play() { calls.push_back("play"); }
  void Pause() { calls.push_back("pause"); }
  void StepForwardOneFrame() { calls.push_back("step+1"); }
  void StepBackwardOneFrame() { calls.push_back("step-1"); }
  MediaPlaybackState PlaybackState() const { return state; }
  TimeSpan Position() const { return position; }
  // Recorded as well as applied: tests that assign `position` directly leave `seeks` alone, so
  // entries there come from the player.
  void SetPosition(TimeSpan t) { position = t, seeks.push_back(t); }
  TimeSpan NaturalDuration() const { return duration; }
  unsigned NaturalVideoWidth() const { return width; }
  unsigned NaturalVideoHeight() const { return height; }
  double PlaybackRate() const { return rate; }
  void SetPlaybackRate(double r) { rate = r, ++rateSets; }
  double Volume() const { return volume; }
  void SetVolume(double v) { volume = v; }
  void SetVideoSink(vp::media::IVideoSink* s) { sink = s; }
  void SetAudioBalance(double b) { balance = b; }
  int AudioTrackCount() const { return trackCount; }
  int SelectedAudioTrack() const { return selected; }
  void SelectAudioTrack(int i) { selected = i, ++trackSelects; }
  void ClearMarkers() { markers.clear(); }
  void AddMarker(const vp::media::PlaybackMediaMarker& m) { markers.push_back(m); }
  HRESULT AddVideoEffect(const std::string& id, bool optional, IPropertySet* c) {
    effects.push_back({id, optional, c});
    return S_OK;
  }
  HRESULT AddAudioEffect(const std::string& id, bool optional, IPropertySet* c) {
    effects.push_back({id, optional, c});
    return S_OK;
  }
  void RemoveAllEffects() { effects.clear(); }
  vp::media::SphericalVideoProjection SphericalProjection() const {
    // A non-zero code turns the read into a failure. Reading and writing have separate codes so
    // that a test can break one of them.
    if (projectionError) throw vp::PlatformError(projectionError);
    return projection;
  }
  void SetSphericalProjection(const vp::media::SphericalVideoProjection& p) {
    // Throws before the assignment, so the earlier projection stays in place after a failed write.
    if (setProjectionError) throw vp::PlatformError(setProjectionError);
    projection = p;
  }

  struct Effect {
    std::string id;
    bool optional;
    vp::ComPtr<IPropertySet> config;  // held, as the player holds it
  };
  SessionId session = 1;
  bool autoPlay = false;
  std::vector<std::string> calls;
  MediaPlaybackState state = MediaPlaybackState::None;
  // A minute of media by default, long enough for the repeat points the tests use.
  TimeSpan position = 0, duration = 60 * kSec;
  std::vector<TimeSpan> seeks;
  unsigned width = 0, height = 0;
  double rate = 1.0, balance = 0, volume = 0.5;
  vp::media::IVideoSink* sink = nullptr;
  // With two tracks the valid indexes are 0 and 1. The two counters show whether a setter was
  // called, which an unchanged value could not.
  int rateSets = 0, trackCount = 2, selected = 0, trackSelects = 0;
  std::vector<vp::media::PlaybackMediaMarker> markers;
  std::vector<Effect> effects;
  vp::media::SphericalVideoProjection projection;
  HRESULT projectionError = 0, setProjectionError = 0;
};

// Counts the notifications and keeps the texts, so a test can tell a missing report from a
// repeated one.
class FakePage final : public IPlayerOwner {
 public:
  void OnPlayerStateChanged() { ++stateChanged; }
  void OnMediaOpened() { ++opened; }
  void OnMediaEnded() { ++ended; }
  void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs&) { ++failed; }
  void ReopenCurrentMedia(int, int) { ++reopened; }
  void SetHasVideo(bool v) { hasVideo = v; }
  void SetStoredPlaybackRate(double r) { storedRate = r, ++rateStores; }
  void ShowMessage(const std::wstring& t, double s, int f) { messages.push_back({t, s, f}); }
  void ShowMessageDialog(const std::wstring& t) { dialogs.push_back(t); }
  struct Msg {
    std::wstring text;
    double seconds;
    int flag;
  };
  int stateChanged = 0, opened = 0, ended = 0, failed = 0, reopened = 0, rateStores = 0;
  bool hasVideo = false;
  double storedRate = 0;
  std::vector<Msg> messages;
  std::vector<std::wstring> dialogs;
};

// Builds a player that is ready to use. One Rig sets the global mpVer for whatever is initialized
// after it and sets it back to 0 when it goes.
struct Rig {
  explicit Rig(int level = 1, bool contract4 = true) {
    // Must come before Initialize, which reads the level and fixes the kind of control for good.
    mpVer = level;
    auto b = std::make_unique<FakeBackend>();
    // Taken before the move: the player owns the backend from then on, and this plain pointer is
    // valid as long as the player is.
    backend = b.get();
    page = std::make_shared<FakePage>();
    player.SetOwnerPage(page);
    player.Initialize(std::move(b), contract4);
  }
  ~Rig() { mpVer = 0; }
  FakeBackend* backend;
  std::shared_ptr<FakePage> page;
  // Declared last, so it is destroyed first, while the page is still there.
  UcPlayer player;
};

}  // namespace

TEST(UcPlayerKind, ApiLevelFromOptions) {
  // Option 0 keeps the current level. Options 1 and 2 ask for the newer control, which needs the
  // contract: without it the result is 0, even when the current level is 1.
  struct Row {
    int useMPE;
    bool contract4;
    int current, expected;
  } rows[] = {{0, true, 0, 0}, {0, true, 1, 1}, {1, true, 0, 1}, {1, false, 0, 0}, {1, false, 1, 0}, {2, true, 0, 1}};
  for (const auto& r : rows)
    EXPECT_EQ(ChoosePlayerApiLevel(r.useMPE, r.contract4, r.current), r.expected) << r.useMPE << r.contract4;
}

TEST(UcPlayerKind, KindFixedAtInitialize) {
  Rig older(0);
  EXPECT_EQ(older.player.Kind(), PlayerKind::MediaElement);
  mpVer = 1;  // a later change does not affect the control made before
  EXPECT_EQ(older.player.Kind(), PlayerKind::MediaElement);
  Rig newer(1);
  EXPECT_EQ(newer.player.Kind(), PlayerKind::MediaPlayerElement);
  // Initialize turns automatic playing on; the backend starts with it off.
  EXPECT_TRUE(newer.backend->autoPlay);
}

TEST(UcPlayerSources, EachSourceStartsASessionAndStopClears) {
  Rig rig;
  rig.player.SetSourceStream("/m/a.mp4");
  rig.player.SetSourceUri("http://x/y");
  rig.player.SetMediaStreamSource(nullptr);
  rig.player.Stop();
  EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"file:/m/a.mp4", "uri:http://x/y", "mss", "clear"}));
  // Three sources and the clear take the session from 1 to 5, and the player has to follow each
  // step or it would ignore the events of its own media.
  EXPECT_EQ(rig.player.PlaybackSession, rig.backend->session);
  Rig older(0);
  older.player.Stop();
  // The older kind pauses before it clears; the newer one above goes straight to the clear.
  EXPECT_EQ(older.backend->calls, (std::vector<std::string>{"pause", "clear"}));
  older.player.SetVisible(true);
  older.player.Close();
  EXPECT_FALSE(older.player.Visible());
}

TEST(UcPlayerRate, ChangePlaybackRateTable) {
  // The result is held between 0.25 and 8: 7.5 + 1.0 is cut to 8.0 and counts as a change. At a
  // limit, or with a delta of 0, the rate stays equal and neither the backend nor the page is
  // told.
  struct Row {
    double start, delta, expected;
    bool changes;
  } rows[] = {
      {8.0, 0.25, 8.0, false}, {0.25, -0.25, 0.25, false}, {7.5, 1.0, 8.0, true}, {0.5, -1.0, 0.25, true},
      {1.0, 0.25, 1.25, true}, {1.0, -0.25, 0.75, true},   {8.0, -0.5, 7.5, true}, {0.25, 0.25, 0.5, true},
      {8.0, 0.0, 8.0, false},  {0.25, 0.0, 0.25, false},
  };
  for (const auto& r : rows) {
    Rig rig;
    // Assigned to the field and not through the setter, so rateSets starts from 0.
    rig.backend->rate = r.start;
    rig.player.ChangePlaybackRate(r.delta);
    EXPECT_DOUBLE_EQ(rig.backend->rate, r.expected) << r.start << " " << r.delta;
    EXPECT_EQ(rig.page->rateStores, r.changes ? 1 : 0) << r.start << " " << r.delta;
    EXPECT_EQ(rig.backend->rateSets, r.changes ? 1 : 0);
    if (r.changes) {
      EXPECT_DOUBLE_EQ(rig.page->storedRate, r.expected);
    }
  }
}

TEST(UcPlayerTransport, ReopenOnPlayConsumedOnce) {
  Rig rig;
  // The flag turns the next Play into a request to the page to reopen the media. That Play does
  // not reach the backend, and the flag is cleared, so the second Play is an ordinary one.
  rig.player.ReopenOnPlay = true;
  rig.player.Play();
  EXPECT_EQ(rig.page->reopened, 1);
  EXPECT_FALSE(rig.player.ReopenOnPlay);
  EXPECT_TRUE(rig.backend->calls.empty());
  rig.player.Play();
  EXPECT_EQ(rig.page->reopened, 1);
  EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"play"}));
}

TEST(UcPlayerTransport, StepFrameTable) {
  // A row expects either a backend call or a dialog, and checks that the other stays empty. One
  // frame forward or back is accepted; at level 0 even a count of 1 gives the dialog with the
  // level in it.
  struct Row {
    int level, count;
    const char* call;
    const wchar_t* dialog;
  } rows[] = {{1, 1, "step+1", nullptr},
              {1, -1, "step-1", nullptr},
              {1, 2, nullptr, L"Only support 1 frame."},
              {1, 0, nullptr, L"Only support 1 frame."},
              {1, -2, nullptr, L"Only support 1 frame."},
              {0, 1, nullptr, L"Not support. mpVer=0"}};
  for (const auto& r : rows) {
    Rig rig(r.level);
    rig.player.StepFrame(r.count);
    if (r.call) {
      EXPECT_EQ(rig.backend->calls, std::vector<std::string>{r.call});
    } else {
      EXPECT_TRUE(rig.backend->calls.empty()) << r.count;
    }
    if (r.dialog) {
      EXPECT_EQ(rig.page->dialogs, std::vector<std::wstring>{r.dialog});
    } else {
      EXPECT_TRUE(rig.page->dialogs.empty());
    }
  }
}

TEST(UcPlayerTransport, StateMappingAndQueries) {
  Rig rig;
  struct Row {
    // The numbers are what callers of GetState see. A value outside the enumeration gives 0, the
    // same as None.
    MediaPlaybackState s;
    int v;
  } rows[] = {{MediaPlaybackState::None, 0},      {MediaPlaybackState::Opening, 1}, {MediaPlaybackState::Buffering, 2},
              {MediaPlaybackState::Playing, 3},   {MediaPlaybackState::Paused, 4},  {static_cast<MediaPlaybackState>(9), 0}};
  for (const auto& r : rows) {
    rig.backend->state = r.s;
    EXPECT_EQ(rig.player.GetState(), r.v);
  }
  rig.backend->position = 5 * kSec;
  EXPECT_EQ(rig.player.GetPosition(), 5 * kSec);
  rig.player.SetPosition(7 * kSec);
  EXPECT_EQ(rig.backend->position, 7 * kSec);
  // A negative duration from the backend reaches callers as 0.
  rig.backend->duration = -1;
  EXPECT_EQ(rig.player.GetDuration(), 0);
  rig.player.SetAudioBalance(-0.5);
  EXPECT_DOUBLE_EQ(rig.backend->balance, -0.5);
}

TEST(UcPlayerEvents, OpenedEndedFailedRouteToPage) {
  Rig rig;
  rig.player.SetSourceStream("a");
  const SessionId s = rig.backend->session;
  // Set before the event because the player reads the video size while it handles MediaOpened.
  rig.backend->width = 640, rig.backend->height = 360;
  // Preset to true to show that opening clears it; MediaEnded below sets it again.
  rig.player.MediaEndedFlag = true;
  rig.backend->MediaOpened(s);
  EXPECT_EQ(rig.page->opened, 1);
  EXPECT_FALSE(rig.player.MediaEndedFlag);
  EXPECT_TRUE(rig.page->hasVideo);
  rig.backend->PlaybackStateChanged(s);
  EXPECT_EQ(rig.page->stateChanged, 1);
  rig.backend->MediaEnded(s);
  EXPECT_EQ(rig.page->ended, 1);
  EXPECT_TRUE(rig.player.MediaEndedFlag);
  rig.backend->MediaFailed(s, {});
  EXPECT_EQ(rig.page->failed, 1);
  // The player passes a failure on and leaves telling the user to the page.
  EXPECT_TRUE(rig.page->dialogs.empty());
}

TEST(UcPlayerEvents, HasVideoNeedsBothSidesAboveOne) {
  // A size of 1 on either side counts as no video, so 2 x 1 is false and 2 x 2 is the smallest
  // that is true.
  struct Row {
    unsigned w, h;
    bool video;
  } rows[] = {{0, 0, false}, {1, 1, false}, {2, 1, false}, {1, 2, false}, {2, 2, true}, {1920, 1080, true}};
  for (const auto& r : rows) {
    Rig rig;
    rig.backend->width = r.w, rig.backend->height = r.h;
    // Starts from the opposite value, so the check fails when the player does not report at all.
    rig.page->hasVideo = !r.video;
    rig.backend->MediaOpened(rig.backend->session);
    EXPECT_EQ(rig.page->hasVideo, r.video) << r.w << "x" << r.h;
  }
}

TEST(UcPlayerEvents, StaleSessionIgnored) {
  Rig rig;
  rig.player.SetSourceStream("old");
  // Saved before the second source raises the id, so the events below arrive as late ones of the
  // first media.
  const SessionId old = rig.backend->session;
  rig.player.SetSourceStream("new");
  rig.backend->MediaOpened(old);
  rig.backend->MediaEnded(old);
  rig.backend->MediaFailed(old, {});
  rig.backend->PlaybackStateChanged(old);
  EXPECT_EQ(rig.page->opened + rig.page->ended + rig.page->failed + rig.page->stateChanged, 0);
  EXPECT_FALSE(rig.player.MediaEndedFlag);
}

TEST(UcPlayerEvents, SessionChangedBehindThePlayerIsAdoptedOnOpen) {
  Rig rig;
  rig.backend->session += 5;  // the player changed its session without us
  // An end with an unknown session is dropped. MediaOpened with the same id is accepted: the
  // player takes over the id, reports it in a dialog, and later events pass again.
  rig.backend->MediaEnded(rig.backend->session);
  EXPECT_EQ(rig.page->ended, 0);
  rig.backend->MediaOpened(rig.backend->session);
  EXPECT_EQ(rig.page->opened, 1);
  EXPECT_EQ(rig.page->dialogs, std::vector<std::wstring>{L"err: playback session"});
  rig.backend->MediaEnded(rig.backend->session);
  EXPECT_EQ(rig.page->ended, 1);
}

TEST(UcPlayerOwnership, PlayerHoldsItsPageWeakly) {
  Rig rig;
  std::weak_ptr<FakePage> weak = rig.page;
  // The Rig's own reference is the single one, although the player was given the page in
  // SetOwnerPage.
  EXPECT_EQ(rig.page.use_count(), 1);
  rig.page.reset();
  EXPECT_TRUE(weak.expired());
  // Events and operations after the page is gone do nothing and do not crash.
  rig.backend->MediaOpened(rig.backend->session);
  rig.player.ReopenOnPlay = true;
  rig.player.Play();
  // With a page this count would open a dialog, so it takes the path that has to cope with a
  // missing owner.
  rig.player.StepFrame(2);
  rig.player.ChangePlaybackRate(1);
  // The rate still goes from 1.0 to 2.0 in the backend; just the report to the page falls away.
  EXPECT_DOUBLE_EQ(rig.backend->rate, 2.0);
}

TEST(UcPlayerEffects, BrightnessHoldsBlockAddressInDecimal) {
  Rig rig;
  // Static, because an effect is handed the address of its block as text and not a copy of the
  // values: the block has to stay where it is while effects may use it.
  alignas(16) static double videoBlock[4];
  alignas(16) static double audioBlock[5];
  rig.player.AddVideoEffect(videoBlock);
  rig.player.AddAudioEffect(audioBlock);
  rig.player.AddVideoEffect(videoBlock);  // attaching twice adds it twice, each with a fresh set
  ASSERT_EQ(rig.backend->effects.size(), 3u);
  const struct {
    const char* id;
    const void* block;
  } expected[] = {{"QuendaVE.VGEffect", videoBlock}, {"QuendaVEAEQ.AeqEffect", audioBlock}, {"QuendaVE.VGEffect", videoBlock}};
  // Checks each effect in the order of attaching: its id, the optional flag, and a configuration
  // with one entry that holds the block's address.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& e = rig.backend->effects[i];
    EXPECT_EQ(e.id, expected[i].id);
    EXPECT_TRUE(e.optional);
    ASSERT_TRUE(e.config);
    EXPECT_EQ(e.config->Size(), 1u);
    vp::ComPtr<IUnknown> value;
    // The value is read as an effect would read it: looked up as IUnknown, queried for
    // IPropertyValue, then taken as a string.
    ASSERT_EQ(e.config->Lookup(L"brightness", value.ReleaseAndGetAddressOf()), S_OK);
    vp::ComPtr<IPropertyValue> pv;
    ASSERT_EQ(value.As(&pv), S_OK);
    const wchar_t* text = nullptr;
    ASSERT_EQ(pv->GetString(&text), S_OK);
    EXPECT_EQ(std::wstring(text), std::to_wstring(reinterpret_cast<std::uintptr_t>(expected[i].block)));
  }
  // Two attachments of the same block must not share a set. The player's own getter returns the
  // one made last.
  EXPECT_NE(rig.backend->effects[0].config.Get(), rig.backend->effects[2].config.Get());
  EXPECT_EQ(rig.player.VideoEffectConfiguration(), rig.backend->effects[2].config.Get());
  rig.player.RemoveAllEffects();
  EXPECT_TRUE(rig.backend->effects.empty());
  EXPECT_THROW(rig.player.AddVideoEffect(nullptr), vp::PlatformError);
}

TEST(UcPlayerLayout, LeftMargin) {
  Rig rig;
  // The result tells whether there was a margin to remove, so it is false before one is set and
  // again after the first reset.
  EXPECT_FALSE(rig.player.ResetLeftMargin());
  rig.player.SetLeftMargin(320);
  EXPECT_DOUBLE_EQ(rig.player.Margin().Left, 320);
  EXPECT_TRUE(rig.player.ResetLeftMargin());
  EXPECT_DOUBLE_EQ(rig.player.Margin().Left, 0);
  EXPECT_FALSE(rig.player.ResetLeftMargin());
}

TEST(UcPlayerTracks, SelectAudioTrackTable) {
  struct Row {
    // n is a track index and the backend has two tracks, so 2, 5 and -1 are refused. The newer
    // kind also skips the track already selected, while the older one selects it again.
    int level, selected, n;
    bool selects;
  } rows[] = {{1, 0, 1, true}, {1, 1, 1, false}, {1, 0, 2, false}, {1, 0, -1, false},
              {0, 0, 1, true}, {0, 1, 1, true},  {0, 0, -1, false}, {0, 0, 5, false}};
  for (const auto& r : rows) {
    Rig rig(r.level);
    rig.backend->selected = r.selected;
    rig.player.SelectAudioTrack(r.n);
    EXPECT_EQ(rig.backend->trackSelects, r.selects ? 1 : 0) << r.level << " " << r.selected << " " << r.n;
  }
}

TEST(UcPlayerCasting, SourceOfTheCurrentMedia) {
  Rig rig;
  EXPECT_EQ(rig.player.GetCastingSource(), nullptr);  // nothing open
  // The upper-case extension still gives video/mp4, and the title is the file name without folder
  // and extension.
  rig.player.SetSourceStream("/v/My Clip.MP4");
  auto s = rig.player.GetCastingSource();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Uri, "/v/My Clip.MP4");
  EXPECT_EQ(s->MimeType, "video/mp4");
  EXPECT_EQ(s->Title, L"My Clip");
  // A media stream source's file is told by the page, a server's file keeps its URL.
  rig.player.SetCastingMedia("http://10.0.0.2:8200/m/7.flac?x=1", "", L"Song");
  s = rig.player.GetCastingSource();
  // The type comes from .flac although a query follows it in the address.
  EXPECT_EQ(s->MimeType, "audio/flac");
  EXPECT_EQ(s->Title, L"Song");
  rig.player.Close();
  EXPECT_EQ(rig.player.GetCastingSource(), nullptr);
  EXPECT_TRUE(rig.page->dialogs.empty());
}

TEST(UcPlayerCasting, PlayAndPauseGoToTheRendererWhileItRenders) {
  Rig rig;
  rig.player.SetSourceStream("/v/a.mp4");
  vp::media::RecordingCastingBackend backend({{"r1", L"Renderer", 3}});
  // Device and session carry the same id, name and flags, so the connection matches the renderer
  // that the recording backend offers.
  auto conn = std::make_shared<vp::media::CastingConnection>(backend.CreateSession({"r1", L"Renderer", 3}),
                                                             vp::media::CastingDevice{"r1", L"Renderer", 3});
  rig.player.SetCastingConnection(conn);
  // Drops the entry for opening the file, so the comparison below sees the Play alone.
  rig.backend->calls.clear();
  rig.player.Play();  // connected, not rendering: local
  EXPECT_EQ(rig.backend->calls, std::vector<std::string>{"play"});
  // Waiting for the result makes sure that rendering has started before the next Play; until then
  // Play would go to the local player.
  EXPECT_EQ(conn->RequestStartCastingAsync(*rig.player.GetCastingSource()).Get(),
            vp::media::CastingConnectionErrorStatus::Succeeded);
  rig.backend->calls.clear();
  rig.player.Play();
  rig.player.Pause();
  conn->DisconnectAsync().Get();  // waits for the renderer's calls before it
  // While the renderer plays, neither call may start the local player, so it is told to pause and
  // not to play.
  EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"pause", "pause"}));
  auto calls = backend.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Play"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Pause"), 1);
  // Disconnecting ends with a Stop after the queued Play and Pause, so the renderer does not go on
  // by itself.
  EXPECT_EQ(calls.back(), "Stop");
}

TEST(UcPlayer360, QuaternionTable) {
  // Each row turns about one axis by half angles: yaw fills Y, pitch a negated Z, roll X. A pitch
  // of 30 gives Z = -sin 15° = -0.2588 and W = cos 15° = 0.9659.
  struct Row {
    float yaw, pitch, roll, x, y, z, w;
  } rows[] = {
      {0, 0, 0, 0, 0, 0, 1},
      {90, 0, 0, 0, 0.7071f, 0, 0.7071f},
      {0, 30, 0, 0, 0, -0.2588f, 0.9659f},
      {180, 0, 0, 0, 1, 0, 0},
      {0, -90, 0, 0, 0, 0.7071f, 0.7071f},
      {0, 0, 90, 0.7071f, 0, 0, 0.7071f},
  };
  for (const auto& r : rows) {
    const auto q = QuaternionFromYawPitchRoll(r.yaw, r.pitch, r.roll);
    // The tolerance fits the four decimals of the table.
    EXPECT_NEAR(q.X, r.x, 1e-4) << r.yaw << " " << r.pitch << " " << r.roll;
    EXPECT_NEAR(q.Y, r.y, 1e-4);
    EXPECT_NEAR(q.Z, r.z, 1e-4);
    EXPECT_NEAR(q.W, r.w, 1e-4);
  }
}

TEST(UcPlayer360, EnableSetsEquirectangularAndResetsView) {
  Rig rig;
  EXPECT_FALSE(rig.player.Is360ViewEnabled());
  rig.player.SetElementSize(1280, 720);
  // Put away from 0 to show that enabling starts with the view straight ahead.
  rig.player.Yaw = rig.player.BaseYaw = 33;
  rig.player.Enable360View(true);
  EXPECT_TRUE(rig.player.Is360ViewEnabled());
  EXPECT_EQ(rig.backend->projection.FrameFormat, vp::media::SphericalVideoFrameFormat::Equirectangular);
  // Half of the 1280 x 720 element size set above.
  EXPECT_DOUBLE_EQ(rig.player.HalfWidth, 640);
  EXPECT_DOUBLE_EQ(rig.player.HalfHeight, 360);
  EXPECT_DOUBLE_EQ(rig.player.Yaw, 0);
  EXPECT_DOUBLE_EQ(rig.player.BaseYaw, 0);
  rig.player.Enable360View(false);
  EXPECT_FALSE(rig.player.Is360ViewEnabled());
}

TEST(UcPlayer360, NotOfferedOnOlderKindOrWithoutContract) {
  // Level 0 with the contract, and level 1 without it: both conditions are needed. The view calls
  // must then leave the projection at its default field of 60 degrees.
  for (auto [level, contract] : {std::pair{0, true}, std::pair{1, false}}) {
    Rig rig(level, contract);
    rig.player.Enable360View(true);
    EXPECT_FALSE(rig.player.Is360ViewEnabled());
    EXPECT_FALSE(rig.backend->projection.IsEnabled);
    rig.player.Begin360Drag();
    rig.player.Pan360View(100, 0);
    rig.player.Zoom360View(120);
    EXPECT_DOUBLE_EQ(rig.backend->projection.HorizontalFieldOfViewInDegrees, 60);
  }
}

TEST(UcPlayer360, PanTableWithPitchLimits) {
  // Half a degree for each unit of movement, added to the base angles: dx 180 gives a yaw of 90.
  // Moving up (negative dy) raises the pitch, which stops at 90 either way: 80 + 50 becomes 90.
  // Yaw has no limit, so 1000 gives 500.
  struct Row {
    double baseYaw, basePitch, dx, dy, yaw, pitch;
  } rows[] = {
      {0, 0, 180, 0, 90, 0},       {0, 0, 0, -60, 0, 30},      {0, 0, 0, -400, 0, 90},
      {0, 0, 0, 400, 0, -90},      {10, 80, 0, -100, 10, 90},  {0, 0, 1000, 0, 500, 0},
  };
  for (const auto& r : rows) {
    Rig rig;
    rig.player.Enable360View(true);
    // Set after enabling, which puts the view back to 0.
    rig.player.BaseYaw = r.baseYaw, rig.player.BasePitch = r.basePitch;
    rig.player.Begin360Drag();
    rig.player.Pan360View(r.dx, r.dy);
    EXPECT_DOUBLE_EQ(rig.player.Yaw, r.yaw);
    EXPECT_DOUBLE_EQ(rig.player.Pitch, r.pitch);
    const auto q = QuaternionFromYawPitchRoll(static_cast<float>(r.yaw), static_cast<float>(r.pitch), 0);
    EXPECT_FLOAT_EQ(rig.backend->projection.ViewOrientation.Y, q.Y);
    EXPECT_FLOAT_EQ(rig.backend->projection.ViewOrientation.W, q.W);
    rig.player.End360Drag();
    // Ending the drag makes the reached angle the new base, so the next drag goes on from there
    // instead of jumping back.
    EXPECT_DOUBLE_EQ(rig.player.BaseYaw, r.yaw);
    EXPECT_FALSE(rig.player.ViewDragging);
  }
  Rig rig;  // no drag in progress: nothing moves
  rig.player.Enable360View(true);
  rig.player.Pan360View(100, 100);
  EXPECT_DOUBLE_EQ(rig.player.Yaw, 0);
}

TEST(UcPlayer360, ZoomTableWithLimits) {
  // The field changes by delta / 60 in whole numbers: 120 narrows it by 2, 59 does nothing, 360
  // narrows it from 60 to 54. A step past the limits is refused, not cut: from 2 a step of 2 would
  // reach 0, so it stays 2, while 3 goes to 1 and 173 to 175.
  struct Row {
    double fov;
    int delta;
    double expected;
  } rows[] = {{60, 120, 58},  {60, -120, 62}, {60, 59, 60},   {60, 60, 59},   {60, -60, 61},
              {2, 120, 2},    {3, 120, 1},    {175, -120, 175}, {173, -120, 175}, {60, 360, 54}};
  for (const auto& r : rows) {
    Rig rig;
    // Set before enabling, which keeps the field of view it finds.
    rig.backend->projection.HorizontalFieldOfViewInDegrees = r.fov;
    rig.player.Enable360View(true);
    rig.player.Zoom360View(r.delta);
    EXPECT_DOUBLE_EQ(rig.backend->projection.HorizontalFieldOfViewInDegrees, r.expected) << r.fov << " " << r.delta;
  }
  Rig none;  // without a projection nothing happens
  none.player.Zoom360View(120);
  EXPECT_DOUBLE_EQ(none.backend->projection.HorizontalFieldOfViewInDegrees, 60);
}

TEST(UcPlayer360, Failures) {
  {
    Rig rig;
    // Just the write fails here. Enabling then gives a short message and a dialog instead of an
    // exception, and disabling reports through a dialog of its own.
    rig.backend->setProjectionError = E_FAIL;
    rig.player.Enable360View(true);
    ASSERT_EQ(rig.page->messages.size(), 1u);
    EXPECT_EQ(rig.page->messages[0].text, L"360° Playback: Error");
    EXPECT_DOUBLE_EQ(rig.page->messages[0].seconds, 1.5);
    EXPECT_EQ(rig.page->dialogs, std::vector<std::wstring>{L"360° Playback: Error. Maybe video/picture is not opened."});
    rig.player.Enable360View(false);
    ASSERT_EQ(rig.page->dialogs.size(), 2u);
    // Checks the start of the text alone, as what follows the comma depends on the error.
    EXPECT_EQ(rig.page->dialogs[1].rfind(L"360° Playback: Error, ", 0), 0u);
  }
  {
    Rig rig;
    rig.player.Enable360View(true);
    rig.player.Begin360Drag();
    // Set after enabling and starting the drag, which need a working projection. Panning and
    // zooming swallow this one code; another error passes through to the caller.
    rig.backend->setProjectionError = MF_E_INVALIDREQUEST;
    EXPECT_NO_THROW(rig.player.Pan360View(10, 10));
    EXPECT_NO_THROW(rig.player.Zoom360View(120));
    rig.backend->setProjectionError = E_FAIL;
    EXPECT_THROW(rig.player.Pan360View(10, 10), vp::PlatformError);
    EXPECT_THROW(rig.player.Zoom360View(120), vp::PlatformError);
    // Asking whether the view is on treats a failed read as "off", while enabling lets the read
    // error out. The write error still set above would have given a dialog, so the exception comes
    // from the read.
    rig.backend->projectionError = E_FAIL;
    EXPECT_FALSE(rig.player.Is360ViewEnabled());
    EXPECT_THROW(rig.player.Enable360View(true), vp::PlatformError);
  }
}

TEST(UcPlayerRepeat, SetPointsTable) {
  // At B the player goes back to A, or to one second before B when A is closer: A = 19.5 s and B =
  // 20 s give 19 s. It does not seek when B is at or past the end of the media, when A is not
  // before B, or when that target would be negative.
  struct Row {
    TimeSpan a, b, duration;
    std::vector<TimeSpan> seeksAtB;
    bool error;
  } rows[] = {
      {10 * kSec, 20 * kSec, 60 * kSec, {10 * kSec}, false},
      {195 * kSec / 10, 20 * kSec, 60 * kSec, {19 * kSec}, false},
      {10 * kSec, 60 * kSec, 60 * kSec, {}, false},
      {10 * kSec, 70 * kSec, 60 * kSec, {}, false},
      {30 * kSec, 20 * kSec, 60 * kSec, {}, true},
      {20 * kSec, 20 * kSec, 60 * kSec, {}, true},
      {0, kSec / 2, 60 * kSec, {}, false},  // one second before B is before 0
  };
  for (const auto& r : rows) {
    Rig rig;
    rig.backend->duration = r.duration;
    rig.backend->position = r.a;
    // The first argument chooses the point (false for A, true for B) and the second sets it with 1
    // or clears it with 0. The point is the current position of the backend.
    rig.player.SetRepeatEndMarker(false, 1);
    EXPECT_EQ(rig.player.RepeatStart, r.a);
    rig.backend->position = r.b;
    rig.player.SetRepeatEndMarker(true, 1);
    EXPECT_EQ(rig.player.RepeatEnd, r.b);
    // Setting B already jumps back once, without waiting for the marker, because playback stands
    // at B at that moment.
    EXPECT_EQ(rig.backend->seeks, r.seeksAtB) << r.a << " " << r.b;
    ASSERT_EQ(rig.backend->markers.size(), 1u);
    EXPECT_EQ(rig.backend->markers[0].Time, r.b);
    EXPECT_EQ(rig.backend->markers[0].MediaMarkerType, L"RepeatCtrl");
    EXPECT_EQ(rig.backend->markers[0].Text, L"EndPoint");
    EXPECT_TRUE(rig.player.MarkerHandlerHooked);
    if (r.error) {
      ASSERT_EQ(rig.page->messages.size(), 1u);
      EXPECT_EQ(rig.page->messages[0].text, L"ERROR: End-point < Start-point.");
      EXPECT_DOUBLE_EQ(rig.page->messages[0].seconds, 3.0);
      EXPECT_EQ(rig.page->messages[0].flag, 0);
      EXPECT_EQ(rig.player.RepeatStart, r.a);  // kept as they are
    } else {
      EXPECT_TRUE(rig.page->messages.empty());
    }
    // Reaching the marker loops the same way as setting B.
    rig.backend->seeks.clear();
    // The position is not moved to B first: the marker event by itself has to cause the seek.
    rig.backend->MarkerReached(rig.backend->session, rig.backend->markers[0]);
    EXPECT_EQ(rig.backend->seeks, r.seeksAtB);
  }
}

TEST(UcPlayerRepeat, AAfterBReportsAndMarkerHookedOnce) {
  Rig rig;
  rig.backend->position = 20 * kSec;
  // B without an A is accepted silently; the order is checked when A is set at 25 s, after B at 20
  // s.
  rig.player.SetRepeatEndMarker(true, 1);
  rig.backend->position = 25 * kSec;
  rig.player.SetRepeatEndMarker(false, 1);
  ASSERT_EQ(rig.page->messages.size(), 1u);
  EXPECT_EQ(rig.page->messages[0].text, L"ERROR: End-point < Start-point.");
  rig.backend->position = 10 * kSec;
  rig.player.SetRepeatEndMarker(false, 1);
  rig.backend->position = 30 * kSec;
  rig.player.SetRepeatEndMarker(true, 1);  // second B: handler not hooked again
  rig.backend->seeks.clear();
  rig.backend->MarkerReached(rig.backend->session, rig.backend->markers[0]);
  // Exactly one seek: a handler hooked twice would seek twice for one marker.
  EXPECT_EQ(rig.backend->seeks, std::vector<TimeSpan>{10 * kSec});
  // Clearing A: the marker no longer loops; clearing B likewise.
  rig.player.SetRepeatEndMarker(false, 0);
  // -1 means not set; 0 could not be used, as it is a valid position.
  EXPECT_EQ(rig.player.RepeatStart, -1);
  rig.backend->seeks.clear();
  // The marker is still in the backend after A is cleared, so it goes on firing and the handler
  // has to check both points itself.
  rig.backend->MarkerReached(rig.backend->session, rig.backend->markers[0]);
  EXPECT_TRUE(rig.backend->seeks.empty());
  rig.player.SetRepeatEndMarker(true, 0);
  EXPECT_EQ(rig.player.RepeatEnd, -1);
  // Takes the backend's markers away together with both points, so a later marker cannot loop on
  // old values.
  rig.player.ClearMarkers();
  EXPECT_TRUE(rig.backend->markers.empty());
  EXPECT_EQ(rig.player.RepeatStart, -1);
  EXPECT_EQ(rig.player.RepeatEnd, -1);
}

TEST(UcPlayerRepeat, StaleMarkerAndOtherTypesIgnored) {
  Rig rig;
  rig.backend->position = 10 * kSec;
  rig.player.SetRepeatEndMarker(false, 1);
  rig.backend->position = 20 * kSec;
  rig.player.SetRepeatEndMarker(true, 1);
  rig.backend->seeks.clear();
  // The right marker with the previous session id, then the current id with a marker of another
  // type at the same time: session and type are both checked before a seek.
  rig.backend->MarkerReached(rig.backend->session - 1, rig.backend->markers[0]);
  rig.backend->MarkerReached(rig.backend->session, {20 * kSec, L"Chapter", L"x"});
  EXPECT_TRUE(rig.backend->seeks.empty());
}
