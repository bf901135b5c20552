// The cast command of the main page on a recording casting back end: the
// effects notice, the pause and the picker at the cast button; closing it
// without a choice; a renderer that accepts or refuses; no renderer at all;
// the console, which casts nothing. And a media server's file (served on
// 127.0.0.1) on the page's open road.
#include <algorithm>

#include "platform/storage/remote_storage.h"
#include "platform/upnp/upnp.h"
#include "appshared/localized.h"
#include "tests/shell/page_test_util.h"

using namespace Quenda;
using namespace pagetest;
using vp::media::CastingConnectionErrorStatus;
using vp::media::CastingConnectionState;
using vp::media::CastingDevice;
using vp::media::RecordingCastingBackend;

namespace {

// These tests drive the page's cast command and read the outcome from two call lists: the fake
// local player's in backend->calls and the casting side's in cast->Calls(). The fixture builds a
// page with a clip and a list of renderers, a test shows the picker, then closes its menu or
// invokes an item. Reactions arrive through the message pump, so checks follow Pump or PumpUntil.
// The command pauses the local player first, which makes the calls after the last "pause" tell
// whether playback resumed.
constexpr const char* kClip = "/media/Videos/clip.mp4";

class PageCasting : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    AppEnvironment.IsXbox = false;
  }
  void TearDown() override {
    // Also reset here because a failed ASSERT leaves a test before its own reset, and the flag
    // would carry over into the next test.
    AppEnvironment.IsXbox = false;
    PageTest::TearDown();
  }
  // A page whose player has the clip open and plays it (or is paused).
  DirectXPage& PageWithMedia(bool playing, std::vector<CastingDevice> devices = {Renderer()}) {
    DirectXPage& p = MakePage();
    cast = std::make_shared<RecordingCastingBackend>(std::move(devices));
    p.CastingBackend = cast;
    p.Player().SetCastingMedia(kClip, "video/mp4", L"clip");
    backend->state = playing ? MediaPlaybackState::Playing : MediaPlaybackState::Paused;
    return p;
  }
  static CastingDevice Renderer() {
    return {"uuid:bar-renderer", L"Bar Renderer",
            unsigned(vp::media::CastingPlaybackTypes::Video) | unsigned(vp::media::CastingPlaybackTypes::Audio)};
  }
  // Local player calls after the cast command's pause.
  std::vector<std::string> CallsSincePause() const {
    // The search runs backwards, so it finds the last "pause", and base() of that reverse iterator
    // points just past it. For calls {"pause", "play"} the result is {"play"}. With no "pause" at
    // all it is the whole list, so an empty result then means that nothing was called.
    auto it = std::find(backend->calls.rbegin(), backend->calls.rend(), "pause");
    return {it.base(), backend->calls.end()};
  }
  bool Cast(const std::string& call) const {
    // Held in a local so that begin and end belong to the same list.
    auto calls = cast->Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  std::wstring Notice() const { return page->Elements().tbMessage->Text(); }

  // Replaced by each PageWithMedia call, so Cast sees only the calls of the newest page.
  std::shared_ptr<RecordingCastingBackend> cast;
};

TEST_F(PageCasting, EffectsNoticeThenPauseAndPickerAtTheCastButton) {
  struct Case {
    // Either effect alone is enough for the notice; only the last row, with both off, goes
    // without.
    bool audioEffects, videoEffect, notice;
  } cases[] = {{true, false, true}, {false, true, true}, {true, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "audio " << c.audioEffects << " video " << c.videoEffect);
    DirectXPage& p = PageWithMedia(true);
    p.ShowSubPanel(true);  // the secondary bar holds the cast button
    // The button needs a layout pass after the bar opens, or it would have no bounds to compare
    // below.
    root.UpdateLayout();
    p.AudioEffectsActive = c.audioEffects;
    p.VideoEffectActive = c.videoEffect;
    p.ShowCastingPicker();
    Pump();

    if (c.notice) {
      EXPECT_EQ(Notice(), GetLocalizedString(L"msgCastNoEffects"));
      EXPECT_EQ(p.MessageTicksLeft(), 50);  // 5 s of 100 ms ticks
    } else {
      EXPECT_NE(Notice(), GetLocalizedString(L"msgCastNoEffects"));
    }
    EXPECT_TRUE(p.CastWasPlaying);
    EXPECT_EQ(backend->calls.back(), "pause");
    ASSERT_NE(p.CastingPicker(), nullptr);
    EXPECT_TRUE(p.CastingPicker()->IsShown());
    ASSERT_EQ(p.CastingPicker()->SupportedCastingSources.size(), 1u);
    EXPECT_EQ(p.CastingPicker()->SupportedCastingSources[0].Uri, kClip);

    // The picker's area is the cast button's, and its menu lists the renderer there.
    auto button = p.ForEachCommandButton(21);
    ASSERT_NE(button, nullptr);
    const vp::ui::Rect bounds = button->BoundsInRoot();
    // Two empty rectangles would also compare equal, so this check gives the next one its meaning.
    EXPECT_FALSE(bounds.IsEmpty());
    EXPECT_EQ(p.CastPickerRect, bounds);
    const auto at = p.CastingPicker()->Selection();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((vp::ui::Rect{at.X, at.Y, at.Width, at.Height}), bounds);
    ASSERT_NE(p.CastingMenu(), nullptr);
    EXPECT_TRUE(p.CastingMenu()->IsOpen());
    ASSERT_EQ(p.CastingMenu()->Items.size(), 1u);
    EXPECT_EQ(p.CastingMenu()->Items[0].Text, L"Bar Renderer");
    TearDownPage();
  }
}

TEST_F(PageCasting, ClosingThePickerResumesOnlyWhatWasPlaying) {
  for (bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "playing" : "paused");
    DirectXPage& p = PageWithMedia(playing);
    p.ShowCastingPicker();
    Pump();
    ASSERT_NE(p.CastingMenu(), nullptr);
    p.CastingMenu()->Hide();
    // Hiding the menu closes the picker only once messages are pumped; the further Pump lets a
    // resume follow.
    ASSERT_TRUE(PumpUntil([&] { return !p.CastingPicker()->IsShown(); }));
    Pump();
    // The paused row expects no call at all after the pause, not merely no "play".
    EXPECT_EQ(CallsSincePause(), playing ? std::vector<std::string>{"play"} : std::vector<std::string>{});
    EXPECT_EQ(p.CastConnection(), nullptr);
    TearDownPage();
  }
}

TEST_F(PageCasting, CastCommandAgainKeepsThePickerOpenAndPaused) {
  DirectXPage& p = PageWithMedia(true);
  p.ShowCastingPicker();
  Pump();
  p.ShowCastingPicker();  // the menu is shown again: its close is no dismissal
  Pump();
  // A second round gives a late reaction to the first menu's close the chance to show up as a
  // wrong "play".
  Pump();
  EXPECT_TRUE(p.CastingPicker()->IsShown());
  EXPECT_TRUE(p.CastingMenu()->IsOpen());
  for (const auto& call : CallsSincePause()) EXPECT_NE(call, "play");
}

TEST_F(PageCasting, AcceptingRendererPlaysThereAndThePickerCloses) {
  DirectXPage& p = PageWithMedia(true);
  p.ShowCastingPicker();
  Pump();
  ASSERT_NE(p.CastingMenu(), nullptr);
  p.CastingMenu()->Invoke(0);
  // "Play" with a capital is the renderer's call; the local player records "play".
  ASSERT_TRUE(PumpUntil([&] { return Cast("Play"); }));
  Pump();

  EXPECT_TRUE(Cast("Connect=uuid:bar-renderer"));
  EXPECT_TRUE(Cast(std::string("Start=") + kClip));
  ASSERT_NE(p.CastConnection(), nullptr);
  EXPECT_EQ(p.CastConnection()->State(), CastingConnectionState::Rendering);
  EXPECT_TRUE(p.Player().IsCastRendering());
  EXPECT_FALSE(p.CastingPicker()->IsShown());
  EXPECT_FALSE(p.CastingMenu()->IsOpen());
  // The renderer plays; the local player never resumed (the choice is no dismissal).
  for (const auto& call : CallsSincePause()) EXPECT_NE(call, "play");
}

TEST_F(PageCasting, RefusingRendererLeavesThePlayerPausedAndShowsItsErrorFor3s) {
  DirectXPage& p = PageWithMedia(true);
  // Set before the choice is made, since the back end answers the start request with it.
  cast->StartResult = CastingConnectionErrorStatus::DeviceError;
  cast->StartMessage = L"Illegal MIME-type";
  p.ShowCastingPicker();
  Pump();
  p.CastingMenu()->Invoke(0);
  ASSERT_TRUE(PumpUntil([&] { return Notice() == L"Illegal MIME-type"; }));
  // The notice can appear before the menu has closed, so each is waited for separately.
  ASSERT_TRUE(PumpUntil([&] { return !p.CastingMenu()->IsOpen(); }));
  Pump();

  // 30 ticks of 100 ms are the 3 s.
  EXPECT_EQ(p.MessageTicksLeft(), 30);
  EXPECT_FALSE(p.CastingPicker()->IsShown());
  EXPECT_FALSE(Cast("Play"));
  EXPECT_FALSE(p.Player().IsCastRendering());
  EXPECT_TRUE(CallsSincePause().empty());
}

TEST_F(PageCasting, NoRendererTellsSoAndResumes) {
  DirectXPage& p = PageWithMedia(true, {});
  p.ShowCastingPicker();
  ASSERT_TRUE(PumpUntil([&] { return Notice() == kCastingNotAvailable; }));
  Pump();
  EXPECT_EQ(p.CastingMenu(), nullptr);
  EXPECT_EQ(CallsSincePause(), std::vector<std::string>{"play"});
}

TEST_F(PageCasting, ConsoleShowsOnlyTheNotSupportedNotice) {
  for (bool effects : {false, true}) {
    SCOPED_TRACE(effects ? "effects on" : "effects off");
    DirectXPage& p = PageWithMedia(true);
    AppEnvironment.IsXbox = true;
    p.AudioEffectsActive = effects;
    // Counted after the page is set up, so only what the command adds is compared; the old dialog
    // count is also the new dialog's index.
    const std::size_t before = backend->calls.size(), dialogs = host->shown.size();
    p.ShowCastingPicker();
    Pump();
    ASSERT_EQ(host->shown.size(), dialogs + 1);
    EXPECT_NE(DialogText(dialogs).find(L"Not supported"), std::wstring::npos);
    EXPECT_EQ(p.CastingPicker(), nullptr);
    EXPECT_EQ(backend->calls.size(), before);  // no pause
    EXPECT_TRUE(cast->Calls().empty());
    // The effects notice comes on the console too, exactly when an effect is on.
    EXPECT_EQ(Notice() == GetLocalizedString(L"msgCastNoEffects"), effects);
    AppEnvironment.IsXbox = false;
    TearDownPage();
  }
}

TEST_F(PageCasting, MediaServerFileOpensOverHttpAndIsCastByItsAddress) {
  vp::upnp::HttpFileServer server;
  ASSERT_EQ(server.Start("127.0.0.1"), S_OK);
  // Atomic because the server may report from a thread of its own.
  std::atomic<int> ranged{0};
  server.OnServed = [&](const std::string& method, const std::string&, int status, std::uint64_t) {
    // 206 is HTTP's partial content, the answer to a range request.
    if (method == "GET" && status == 206) ++ranged;
  };
  const std::string url = server.PublishAt("/media/1.mp4", Fixture("clip.mp4").string(), "video/mp4");
  const std::string path = "dlna:/uuid:bar-server/0%2FVideos%2Fclip/clip.mp4";
  // Ties the dlna path, which no file system can open, to the address that serves its bytes.
  vp::RemoteStorage::Register({path, false, url, "video/mp4", std::uint64_t(fs::file_size(Fixture("clip.mp4"))), 0, "", {}});

  DirectXPage& p = MakePage();
  auto file = vp::MakeRef<vp::StorageFile>(fs::path(path));
  ASSERT_TRUE(file->IsRemote());
  p.OpenAndPlay(file, 0, true);
  ASSERT_TRUE(OpenedSource());
  EXPECT_EQ(backend->LastSource(), "mss");  // our stream source, reading through HTTP
  EXPECT_GT(ranged.load(), 0);
  auto source = p.Player().GetCastingSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Uri, url);  // a renderer fetches it from the server itself
  EXPECT_EQ(source->MimeType, "video/mp4");
  EXPECT_EQ(source->Title, L"clip");
  // The page goes first because its stream source reads from the server; the registration is
  // cleared last, as it would otherwise outlive the test.
  TearDownPage();
  server.Stop();
  vp::RemoteStorage::Clear();
}

}  // namespace
