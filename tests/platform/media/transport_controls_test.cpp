/*
 * Runs the media controls and the casting picker and connection against recording back ends, so
 * what would reach the system or a renderer can be compared as values and call lists. A button
 * press enters at the recording back end and reaches its handler when the test pumps the
 * dispatcher, so the tests choose when events arrive. The binding test closes that loop with a
 * real player: presses drive the player, and the player's state comes back as recorded status. The
 * last casting test has no such pump and polls under locks instead, with a time limit.
 */
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "harness.h"
#include "platform/media/transport_controls.h"

namespace vp::media::testing {
namespace {

using Button = SystemMediaTransportControlsButton;

TEST(TransportControls, BackendRecordsButtonsStatusAndDisplay) {
  // The test shares ownership of the back end with the controls, so it can still ask Attached()
  // after the controls are gone.
  auto rec = std::make_shared<RecordingMediaControlsBackend>();
  Dispatcher ui;
  {
    SystemMediaTransportControls smtc(&ui, rec);
    EXPECT_TRUE(rec->Attached());
    smtc.SetIsEnabled(true);
    smtc.SetIsPlayEnabled(true);
    smtc.SetIsPauseEnabled(true);
    smtc.SetIsNextEnabled(true);
    smtc.SetPlaybackStatus(MediaPlaybackStatus::Playing);
    auto& d = smtc.DisplayUpdater();
    d.Type = MediaPlaybackType::Music;
    d.MusicProperties.Title = L"Song";
    d.MusicProperties.Artist = L"Band";
    // Nothing reaches the back end before Update.
    EXPECT_TRUE(rec->Display().MusicProperties.Title.empty());
    d.Update();

    EXPECT_TRUE(rec->Enabled());
    auto b = rec->Buttons();
    EXPECT_TRUE(b.Play);
    EXPECT_TRUE(b.Pause);
    EXPECT_TRUE(b.Next);
    EXPECT_FALSE(b.Stop);
    EXPECT_FALSE(b.Previous);
    EXPECT_EQ(rec->Status(), MediaPlaybackStatus::Playing);
    EXPECT_EQ(rec->Display().Type, MediaPlaybackType::Music);
    EXPECT_EQ(rec->Display().MusicProperties.Title, L"Song");
    EXPECT_EQ(rec->Display().MusicProperties.Artist, L"Band");

    // A repeated value is not sent again.
    smtc.SetPlaybackStatus(MediaPlaybackStatus::Playing);
    smtc.SetPlaybackStatus(MediaPlaybackStatus::Paused);
    // Three setters give three "Buttons" entries, while three edited display fields give a single
    // "Display", because the fields are sent together by Update. Playing is recorded as 3 and
    // Paused as 4. Had the repeated Playing been sent, a second "Status=3" would stand before
    // "Status=4".
    std::vector<std::string> want = {"Attach", "Enabled=1", "Buttons", "Buttons", "Buttons", "Status=3",
                                     "Display", "Status=4"};
    EXPECT_EQ(rec->Calls(), want);

    // Clearing empties the fields; like every change it reaches the back end with Update
    // (so clearing and filling in the next track commits once).
    const MediaDisplayInfo shown = rec->Display();
    d.ClearAll();
    // shown is a copy taken before the clear, so equality here means the back end still holds Song
    // and Band.
    EXPECT_EQ(rec->Display(), shown);
    d.Update();
    EXPECT_EQ(rec->Display(), MediaDisplayInfo{});
  }
  // The end of the inner scope destroyed the controls, and that alone must detach them from the
  // back end.
  EXPECT_FALSE(rec->Attached());
}

TEST(TransportControls, PressOfEnabledButtonIsRaisedOnTheUiDispatcher) {
  auto rec = std::make_shared<RecordingMediaControlsBackend>();
  Dispatcher ui;
  SystemMediaTransportControls smtc(&ui, rec);
  std::vector<Button> pressed;
  // The check runs inside the handler, because the press comes from another thread and the event
  // must still be raised on the dispatcher's own.
  smtc.ButtonPressed.Add([&](SystemMediaTransportControls*, const SystemMediaTransportControlsButtonPressedEventArgs& a) {
    EXPECT_TRUE(ui.HasThreadAccess());
    pressed.push_back(a.Button);
  });
  // A button needs both its own switch and that of the whole controls. The press made in between
  // is dropped, not kept for later: Play is pressed twice in this test, but the final list holds
  // it once.
  smtc.SetIsPlayEnabled(true);
  rec->Press(Button::Play);  // controls still disabled
  ui.ProcessPending();
  EXPECT_TRUE(pressed.empty());
  smtc.SetIsEnabled(true);
  // Joining the thread first makes the next check firm: both presses have been made, so an empty
  // list means they wait for the dispatcher.
  std::thread([&] {
    rec->Press(Button::Play);
    rec->Press(Button::Stop);  // not enabled: ignored
  }).join();
  EXPECT_TRUE(pressed.empty());  // not before the dispatcher runs
  ui.ProcessPending();
  EXPECT_EQ(pressed, std::vector<Button>{Button::Play});
}

TEST(TransportControls, BindingFollowsPlayerAndPressesDriveIt) {
  Harness h;
  auto rec = std::make_shared<RecordingMediaControlsBackend>();
  SystemMediaTransportControls smtc(&h.ui, rec);
  // The binding gets plain pointers to the player and the controls. Declared last, it is destroyed
  // first, while both still exist.
  TransportControlsBinding bind(h.player.get(), &smtc);
  EXPECT_TRUE(rec->Buttons().Play);
  EXPECT_TRUE(rec->Buttons().Pause);
  h.player->SetFileSource(Fixture("tone.wav"));
  // Waits on the status in the back end, not on the player's state, so the change is known to have
  // gone all the way through the binding.
  ASSERT_TRUE(h.RunUntil([&] { return rec->Status() == MediaPlaybackStatus::Playing; }));
  rec->Press(Button::Pause);
  ASSERT_TRUE(h.RunUntil([&] { return rec->Status() == MediaPlaybackStatus::Paused; }));
  EXPECT_EQ(h.player->PlaybackState(), MediaPlaybackState::Paused);
  rec->Press(Button::Play);
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended"); }));
  auto hist = rec->StatusHistory();
  // Closed at first is the controls' own value, so it is not sent again.
  ASSERT_GE(hist.size(), 4u);
  // Opening the file gives Changing and then Playing, the Pause press gives Paused and the Play
  // press gives Playing again. Whatever follows when the tone ends is left open, so a longer
  // history passes too.
  EXPECT_EQ(hist[0], MediaPlaybackStatus::Changing);
  EXPECT_EQ(hist[1], MediaPlaybackStatus::Playing);
  EXPECT_EQ(hist[2], MediaPlaybackStatus::Paused);
  EXPECT_EQ(hist[3], MediaPlaybackStatus::Playing);
}

TEST(Casting, LinuxBackendFindsNoDevicesAndPickerIsDismissed) {
  // With the home network off (the control point never starts).
  ::setenv("VORELPLAYER_UPNP_IF", "none", 1);
  CastingDevicePicker picker;
  int dismissed = 0, selected = 0;
  picker.CastingDevicePickerDismissed.Add([&](CastingDevicePicker*) { ++dismissed; });
  picker.CastingDeviceSelected.Add([&](CastingDevicePicker*, const CastingDeviceSelectedEventArgs&) { ++selected; });
  // With no device to offer, the dismissal is raised within Show itself, so the counters can be
  // read right after it.
  picker.Show();
  EXPECT_TRUE(picker.Devices().empty());
  EXPECT_FALSE(picker.IsShown());
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(selected, 0);
  // Selecting while the picker is not shown is a wrong call, told apart from an unknown id in an
  // open picker, which gives E_INVALIDARG.
  EXPECT_EQ(picker.Select("anything"), E_ILLEGAL_METHOD_CALL);
  EXPECT_TRUE(CreateLinuxCastingBackend()->FindDevices().empty());
}

TEST(Casting, RecordingBackendRecordsFilterSelectionAndDisconnect) {
  auto rec = std::make_shared<RecordingCastingBackend>(std::vector<CastingDevice>{
      {"tv", L"Living room TV", static_cast<unsigned>(CastingPlaybackTypes::Video)},
      {"spk", L"Kitchen speaker", static_cast<unsigned>(CastingPlaybackTypes::Audio)}});
  CastingDevicePicker picker(rec);
  // Set before Show. Of the two devices the TV alone matches Video, so the list has one entry.
  picker.FilterSupportedTypes = static_cast<unsigned>(CastingPlaybackTypes::Video);
  std::string chosen;
  picker.CastingDeviceSelected.Add(
      [&](CastingDevicePicker*, const CastingDeviceSelectedEventArgs& a) { chosen = a.SelectedCastingDevice.Id; });
  picker.Show();
  ASSERT_TRUE(picker.IsShown());
  ASSERT_EQ(picker.Devices().size(), 1u);
  EXPECT_EQ(picker.Devices()[0].FriendlyName, L"Living room TV");
  // A refused id leaves the picker open, so the next Select can succeed. It does not reach the
  // back end either: the call list has no "Connect=spk".
  EXPECT_EQ(picker.Select("spk"), E_INVALIDARG);  // filtered out
  EXPECT_EQ(picker.Select("tv"), S_OK);
  EXPECT_EQ(chosen, "tv");
  EXPECT_EQ(picker.ConnectionState(), CastingConnectionState::Connected);
  EXPECT_EQ(rec->ConnectedId(), "tv");
  picker.Disconnect();
  EXPECT_EQ(picker.ConnectionState(), CastingConnectionState::Disconnected);
  std::vector<std::string> want = {"FindDevices", "Connect=tv", "Disconnect"};
  EXPECT_EQ(rec->Calls(), want);
}

// A renderer that tells the state it was last put in, and counts how often it is asked.
class TellingSession final : public ICastingSession {
 public:
  // Start, Play and Pause succeed at once and leave the text argument as it was. Their one effect
  // is the state that the next Query reports.
  CastingConnectionErrorStatus Start(const CastingSource&, std::wstring&) override {
    Set(CastingRendererState::Playing);
    return CastingConnectionErrorStatus::Succeeded;
  }
  CastingConnectionErrorStatus Play(std::wstring&) override {
    Set(CastingRendererState::Playing);
    return CastingConnectionErrorStatus::Succeeded;
  }
  CastingConnectionErrorStatus Pause(std::wstring&) override {
    Set(CastingRendererState::Paused);
    return CastingConnectionErrorStatus::Succeeded;
  }
  // Counts and fills in the answer under one lock, so once Asked() returns n, the nth answer is
  // complete.
  bool Query(CastingRendererStatus* status) override {
    std::lock_guard<std::mutex> g(m);
    ++asked;
    status->State = state;
    status->Position = 0;
    return true;
  }
  void Stop() override { Set(CastingRendererState::Stopped); }
  // Takes m, which is not recursive, so it must not be called with m held.
  void Set(CastingRendererState s) {
    std::lock_guard<std::mutex> g(m);
    state = s;
  }
  int Asked() {
    std::lock_guard<std::mutex> g(m);
    return asked;
  }
  std::mutex m;
  CastingRendererState state = CastingRendererState::Stopped;
  int asked = 0;
};

// Waits (5 s at most) until the renderer has been asked n times (without looking at the connection,
// which might ask again).
bool WaitAsked(TellingSession& s, int n) {
  for (int i = 0; i < 5000 && s.Asked() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reads the count once more, so an ask made during the last sleep still counts.
  return s.Asked() >= n;
}

TEST(Casting, TheRenderersStateChangesAreRaisedOnceEachAndAPauseIsLookedAtAtOnce) {
  auto session = std::make_shared<TellingSession>();
  auto c = std::make_shared<CastingConnection>(session, CastingDevice{"r", L"Renderer", 0});
  std::mutex m;
  std::vector<CastingRendererState> told;
  c->RendererStateChanged.Add([&](CastingConnection* self) {
    std::lock_guard<std::mutex> g(m);
    told.push_back(self->RendererStatus().State);
  });
  // Returns a copy once n states were told, or after the time limit whatever is there, so a
  // missing event shows as a list mismatch and not as a hang.
  auto toldNow = [&](std::size_t n) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> g(m);
        if (told.size() >= n) return told;
      }
      // Sleeps with the lock released, since the handler needs it to add a state.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> g(m);
    return told;
  };
  using S = CastingRendererState;
  ASSERT_EQ(c->RequestStartCastingAsync({"/x.flac", "audio/flac", L"x"}).Get(), CastingConnectionErrorStatus::Succeeded);
  // The first look asks the renderer; it plays.
  c->RendererStatus();
  ASSERT_TRUE(WaitAsked(*session, 1));
  EXPECT_EQ(toldNow(1), std::vector<S>{S::Playing});
  EXPECT_EQ(c->RendererStatus().State, S::Playing);
  // A play asks again at the next look, however soon: still playing, nothing new is raised.
  ASSERT_EQ(c->PlayAsync().Get(), CastingConnectionErrorStatus::Succeeded);
  c->RendererStatus();
  // The second answer must be in before the pause is sent. Otherwise that same query could already
  // see Paused, and the counts would no longer tell which command caused which ask.
  ASSERT_TRUE(WaitAsked(*session, 2));
  // A pause too: the one look after it asks, and the pause is raised.
  ASSERT_EQ(c->PauseAsync().Get(), CastingConnectionErrorStatus::Succeeded);
  c->RendererStatus();
  ASSERT_TRUE(WaitAsked(*session, 3));
  // Had the second Playing answer been raised as well, the list would begin with Playing twice and
  // fail here.
  EXPECT_EQ(toldNow(2), (std::vector<S>{S::Playing, S::Paused}));
  EXPECT_EQ(c->RendererStatus().State, S::Paused);
  // Once disconnected the renderer is not asked any more.
  ASSERT_EQ(c->DisconnectAsync().Get(), CastingConnectionErrorStatus::Succeeded);
  // Taken after the disconnect has finished. The play, the look and the seek that follow must
  // leave this count unchanged, though the play still reports success.
  const int asked = session->Asked();
  ASSERT_EQ(c->PlayAsync().Get(), CastingConnectionErrorStatus::Succeeded);
  c->RendererStatus();
  c->SeekAsync(0).Get();
  EXPECT_EQ(session->Asked(), asked);
}

}  // namespace
}  // namespace vp::media::testing
