// The page's pointer gestures, view modes and keys on the fake player, a
// recording window and the virtual clock, with the UI sounds and the engine's
// pointer queue recorded.
#include <random>

#include "controls/commandbar/layout_store.h"
#include "controls/overlays/small_panels.h"
#include "controls/widgets/quick_panel.h"
#include "controls/widgets/swipe_text.h"
#include "media/player/uc_player.h"
#include "page_test_util.h"
#include "platform/core/trace.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"

using namespace pagetest;

namespace Quenda {
namespace {

using vp::ui::PointerDeviceType;
using vp::ui::PointerPoint;
using vp::ui::Visibility;

// One call of the page's UiSoundObserver. The tests tell the ticks of aud/di.wav apart by ratio,
// for example 1.2 for a seek step and 1.5 for a limit; volume is recorded but not compared.
struct Sound {
  std::wstring file;
  float ratio, volume;
};

// The point is in contact with the left button down even when it is used for a move or a release.
// Mouse tests pass id 1 and the mouse type themselves.
PointerPoint P(double x, double y, std::uint32_t id = 2, PointerDeviceType type = PointerDeviceType::Touch) {
  PointerPoint p;
  p.Position = {x, y};
  p.PointerId = id;
  p.PointerDeviceType = type;
  p.IsInContact = true;
  p.Properties.IsLeftButtonPressed = true;
  return p;
}

// Null counts as not shown, so a panel that was not created yet can be passed in. Only the
// element's own visibility is read, not that of its parents.
bool Shown(const vp::ui::UIElement* e) { return e && e->GetVisibility() == Visibility::Visible; }

class InputTest : public PageTest {
 protected:
  // Much of what the page reads here is global, so it gets known values before each test. The
  // callbacks write into this fixture's vectors.
  void SetUp() override {
    PageTest::SetUp();
    CbGestureSettings = CbGestureRecord{};
    DirectXPage::UiSoundObserver = [this](const std::wstring& f, float r, float v) { sounds.push_back({f, r, v}); };
    InstalledPageNeighbours().engine.postPointerEvent = [this](float x, float y, std::uint32_t code) {
      engine.push_back({x, y, code});
    };
    InstalledPageNeighbours().engine.handleKey = [this](std::uint32_t k) { keys.push_back(k); };
    mpVer = 1;
    AppEnvironment.HasApiContract4 = true;
    ControlsLocked = false;
    OverlayHold = false;
  }
  // The observer is static and captures this fixture, so it is dropped before the base tears down.
  void TearDown() override {
    DirectXPage::UiSoundObserver = nullptr;
    CbGestureSettings = CbGestureRecord{};
    PageTest::TearDown();
  }
  // A page playing a video of 100 s with sound, at 10 s.
  DirectXPage& Playing() {
    auto& p = PlayingClip();
    // Read through the fixture rather than copied: a test changes the modifiers for the next key
    // by assigning mods.
    p.KeyModifierState = [this] { return mods; };
    return p;
  }
  // Time passes only through this virtual clock, so the millisecond limits below can be tested
  // exactly. Pump then runs the work that has been queued.
  void Advance(int ms) {
    clock.Advance(std::chrono::milliseconds(ms));
    Pump();
  }
  // A press, moves to each offset (ms apart) and, when asked, the release.
  void Swipe(DirectXPage& p, double x, double y, std::vector<std::pair<double, double>> offsets, bool release = true) {
    // Offsets count from the press point, not from the previous move: {40, 0} then {5, 3} ends 5
    // px to the right of the press. With release set the list must not be empty, because back() is
    // read.
    p.OnInputPointerPressed(P(x, y));
    for (auto [dx, dy] : offsets) {
      // 20 ms lies beyond the preview throttle, which holds back a move after 10 ms but not after
      // 16.
      Advance(20);
      p.OnInputPointerMoved(P(x + dx, y + dy), {});
    }
    if (release) p.OnInputPointerReleased(true, P(x + offsets.back().first, y + offsets.back().second));
    Pump();
  }
  // Searches everything recorded since the last sounds.clear(), so clear first when an earlier
  // sound with the same ratio could match.
  bool Played(const wchar_t* file, float ratio) const {
    for (const auto& s : sounds)
      if (s.file == file && std::abs(s.ratio - ratio) < 1e-4f) return true;
    return false;
  }

  struct EngineEvent {
    float x, y;
    std::uint32_t code;
  };
  std::vector<Sound> sounds;
  std::vector<EngineEvent> engine;
  std::vector<std::uint32_t> keys;
  unsigned mods = 0;
};

// --- pointer -------------------------------------------------------------------------------------

TEST_F(InputTest, PagePointerSideAreasAndTheLowerHalfRule) {
  auto& p = MakePage();
  ASSERT_DOUBLE_EQ(p.Elements().grRoot->ActualWidth(), 1280.0);
  struct Row {
    double x, y;
    // The area is 1 for the centre, 100 for the left side, 110 for the right side and 0 when the
    // press starts no gesture. The rows at y 500 lie below the middle of the 720 px page, where
    // bottomRule 1 switches the side areas off.
    int bottomRule, area;
    bool arrows;
  };
  // The left area is strictly below width x 0.125 (160); the right one above 1120.
  for (Row r : {Row{160, 100, 0, 1, false}, Row{159.5, 100, 0, 100, true}, Row{1121, 100, 0, 110, true},
                Row{1120, 100, 0, 1, false}, Row{100, 500, 1, 0, false}, Row{100, 500, 0, 100, true}}) {
    CbGestureSettings.SgDisBotHalf = r.bottomRule;
    // Hides arrows left over from the row before, which would otherwise count as shown by this
    // press.
    p.ShowSideArrows(false, 0, 0);
    p.OnInputPointerPressed(P(r.x, r.y));
    EXPECT_EQ(p.GestureArea, r.area) << r.x << "," << r.y;
    EXPECT_EQ(Shown(p.SideArrows()), r.arrows) << r.x;
    p.OnInputPointerReleased(true, P(r.x, r.y));
    EXPECT_EQ(p.GestureArea, 0);
    Advance(600);  // no double tap with the next press
  }
}

TEST_F(InputTest, PagePointerDeadZoneCancelsSeekAndSideButKeepsAVerticalSwipe) {
  auto& p = Playing();
  // Seek swipe, then back within 15 px: cancelled.
  Swipe(p, 640, 300, {{40, 0}, {5, 3}}, false);
  // 0 means that no direction is held any more. It is read before the release, because the release
  // ends the gesture anyway.
  EXPECT_EQ(p.GestureAxis, 0);
  p.OnInputPointerReleased(true, P(645, 303));
  // Side swipe (left area, moving right: command 5), then back: cancelled, nothing runs.
  Advance(600);
  Swipe(p, 50, 200, {{40, 0}}, false);
  EXPECT_EQ(p.SideIndex, 2);
  p.OnInputPointerMoved(P(52, 201), {});
  // -1 is no command selected. Without this reset the release below would still run the side
  // command, and its sound would be heard.
  EXPECT_EQ(p.SideIndex, -1);
  EXPECT_EQ(p.GestureAxis, 0);
  p.OnInputPointerReleased(true, P(52, 201));
  EXPECT_FALSE(Played(L"aud/dl.wav", 1.0f));
  // A vertical swipe in the centre goes on inside the dead zone.
  Advance(600);
  Swipe(p, 640, 300, {{0, -60}, {0, -10}}, false);
  // Axis 2 is vertical. The last offset of 10 px is inside the 15 px zone, yet axis and area stay,
  // so a volume swipe can pass back through its starting height.
  EXPECT_EQ(p.GestureAxis, 2);
  EXPECT_EQ(p.GestureArea, 1);
  p.OnInputPointerReleased(true, P(640, 290));
}

TEST_F(InputTest, PagePointerTiesAreVerticalAndSeekSwipesScaleBySpeed) {
  auto& p = Playing();
  // Equal distances on both axes, the tie that has to come out as vertical.
  Swipe(p, 640, 300, {{20, 20}}, false);
  EXPECT_EQ(p.GestureAxis, 2);
  p.OnInputPointerReleased(true, P(660, 320));
  Advance(600);
  // dx 100: 100 / 5 = 20, two further from zero: 22 s at speed 100.
  const double before = p.Elements().sldSeek->Value();
  Swipe(p, 400, 300, {{50, 0}, {100, 0}});
  EXPECT_EQ(p.GestureDelta, 22);
  // The seek slider counts frames, not seconds, so 22 s is 22 times the frame rate.
  EXPECT_NEAR(p.Elements().sldSeek->Value() - before, 22.0 * p.FrameRate, 1e-6);
  EXPECT_TRUE(Played(L"aud/di.wav", 1.2f));
  // Past the end: the limit and its higher tick.
  Advance(600);
  sounds.clear();
  // Positions are in units of 100 ns, so this is 95 s of the 100 s clip. The same 100 px swipe
  // adds 22 s and would reach 117 s, which is cut to the duration.
  backend->position = 950000000;
  Swipe(p, 400, 300, {{100, 0}}, false);
  EXPECT_TRUE(Played(L"aud/di.wav", 1.5f));
  EXPECT_EQ(p.PreviewRequestPosition, backend->duration);
  p.OnInputPointerReleased(true, P(500, 300));
}

TEST_F(InputTest, PagePointerSeekPreviewsAreThrottled) {
  auto& p = Playing();
  p.OnInputPointerPressed(P(400, 300));
  Advance(20);
  p.OnInputPointerMoved(P(450, 300), {});
  const auto first = p.PreviewRequestPosition;
  // Moves the clock without pumping, so the two moves differ from the first in time and place
  // alone.
  clock.Advance(std::chrono::milliseconds(10));
  p.OnInputPointerMoved(P(480, 300), {});
  EXPECT_EQ(p.PreviewRequestPosition, first);  // 10 ms: too soon
  // 10 + 6 makes 16 ms since the first preview, the first of these moves that is late enough to
  // ask for a new position.
  clock.Advance(std::chrono::milliseconds(6));
  p.OnInputPointerMoved(P(500, 300), {});
  EXPECT_NE(p.PreviewRequestPosition, first);
  p.OnInputPointerReleased(true, P(500, 300));
}

TEST_F(InputTest, PagePointerVolumeLimitOpensThePopButtonOnlyInTheUpperHalf) {
  struct Row {
    double y;
    bool pop;
  };
  for (Row r : {Row{300, true}, Row{600, false}}) {
    auto& p = Playing();
    p.Elements().sldVolume->SetValue(100);
    sounds.clear();
    // 720 px is 200 units: 90 px up is 25 over the start value of 100 (30 px only 8: the limit tick).
    Swipe(p, 640, r.y + 60, {{0, -30}}, false);
    EXPECT_TRUE(Played(L"aud/di.wav", 1.5f));
    sounds.clear();
    Advance(20);
    // Press to here is 90 px up in both rows: from 360 to 270 in the first, from 660 to 570 in the
    // second, which stays below the middle of the page at 360.
    p.OnInputPointerMoved(P(640, r.y - 30), {});
    EXPECT_DOUBLE_EQ(p.Elements().sldVolume->Value(), 100.0);
    EXPECT_EQ(p.PopButton() != nullptr && Shown(p.PopButton().get()), r.pop) << r.y;
    // The button takes the place of the limit tick: where it opens no tick is played, and in the
    // lower half the tick goes on.
    EXPECT_EQ(Played(L"aud/di.wav", 1.5f), !r.pop) << r.y;
    p.OnInputPointerReleased(true, P(640, r.y - 30));
    TearDownPage();
  }
}

TEST_F(InputTest, PagePointerBrightnessKeepsFullOpacityAt99And100) {
  auto& p = Playing();
  // Makes a vertical swipe on the left part of the screen change brightness. The press at x 400 is
  // left of the middle but outside the side area, which ends at 160.
  g_options.ctrlLeftScrUpDnBright = 1;
  ScreenBrightness = 100;
  // Down by 1 unit (3.6 px per unit): 99.
  Swipe(p, 400, 300, {{0, 20}, {0, 4}}, false);
  // The 20 px move settles the direction; the value follows the last offset from the press, 4 /
  // 3.6 = 1.1 units, which gives 99.
  EXPECT_EQ(ScreenBrightness, 99);
  EXPECT_DOUBLE_EQ(p.Elements().grRoot->Opacity(), 1.0);
  p.OnInputPointerMoved(P(400, 300 + 180), {});
  Advance(20);
  p.OnInputPointerMoved(P(400, 300 + 181), {});
  // 181 / 3.6 is 50.3 units below 100, which gives 50. Opacity then follows as 0.5, unlike at 99,
  // where it stayed at 1.
  EXPECT_EQ(ScreenBrightness, 50);
  EXPECT_DOUBLE_EQ(p.Elements().grRoot->Opacity(), 0.5);
  p.OnInputPointerReleased(true, P(400, 481));
  // Options and brightness are global and would carry over into later tests.
  g_options.ctrlLeftScrUpDnBright = 0;
  ScreenBrightness = 100;
}

TEST_F(InputTest, PagePointerTapZonesAndDoubleTapCandidates) {
  auto& p = Playing();
  // Upper half: play and pause.
  p.OnInputPointerPressed(P(640, 200));
  p.OnInputPointerReleased(true, P(640, 200));
  EXPECT_EQ(backend->calls.back(), "pause");
  EXPECT_TRUE(Played(L"aud/di.wav", 2.0f));
  // Lower half, later: the controls toggle.
  Advance(600);
  // The controls may be shown or hidden at this point, so the test compares against the state
  // before the tap.
  const bool shown = p.OverlayShown();
  p.OnInputPointerPressed(P(640, 600));
  p.OnInputPointerReleased(true, P(640, 600));
  EXPECT_NE(p.OverlayShown(), shown);
  EXPECT_TRUE(Played(L"aud/di.wav", 3.0f));
  // A double tap: within 499 ms and 75 px of the previous press.
  struct Row {
    int ms;
    double dx;
    bool candidate;
  };
  // 499 ms with 74 px is just inside both limits. The other two rows each break one limit by the
  // smallest step, 500 ms or 75 px.
  for (Row r : {Row{499, 74, true}, Row{500, 0, false}, Row{100, 75, false}}) {
    // Keeps the first tap of this row from pairing with the last press of the row before.
    Advance(600);
    p.OnInputPointerPressed(P(640, 600));
    p.OnInputPointerReleased(true, P(640, 600));
    Advance(r.ms);
    p.OnInputPointerPressed(P(640 + r.dx, 600));
    // The candidate is decided at the press, so it is checked before the release.
    EXPECT_EQ(p.DoubleTapCandidate, r.candidate) << r.ms << " ms, " << r.dx << " px";
    p.OnInputPointerReleased(true, P(640 + r.dx, 600));
  }
}

TEST_F(InputTest, PagePointerLongPressAndRightClickOpenTheQuickPanel) {
  for (int ms : {500, 700}) {
    auto& p = MakePage();
    g_options.SldLongPress = ms;
    p.OnInputPointerPressed(P(500, 300));
    // Stops 200 ms short of the limit, where the panel must not exist yet. The 250 ms that follow
    // end 50 ms past it, so the panel has to open in between.
    Advance(ms - 200);
    EXPECT_FALSE(p.QuickPanel());
    Advance(250);
    ASSERT_TRUE(p.QuickPanel()) << ms;
    EXPECT_TRUE(Shown(p.QuickPanel().get()));
    // The margin puts the panel's corner 125 px left of and above the press at (500, 300).
    EXPECT_EQ(p.QuickPanel()->Margin().Left, 375);
    EXPECT_EQ(p.QuickPanel()->Margin().Top, 175);
    // Opening the panel gives up the pointer, so the finger still on the screen drives no gesture.
    EXPECT_EQ(p.ActivePointerId, -1);
    TearDownPage();
  }
  g_options.SldLongPress = 700;
  // A right click with the option off: nothing, and no gesture.
  auto& p = MakePage();
  g_options.ctrlLongPress = 0;
  auto right = P(500, 300, 1, PointerDeviceType::Mouse);
  // P has already set the left button, so both are down here, and the right one must decide.
  right.Properties.IsRightButtonPressed = true;
  p.OnInputPointerPressed(right);
  EXPECT_FALSE(p.QuickPanel());
  EXPECT_EQ(p.GestureArea, 0);
  EXPECT_EQ(p.ActivePointerId, -1);
  // With the option on, the same press opens the panel at once, without the clock moving.
  g_options.ctrlLongPress = 1;
  p.OnInputPointerPressed(right);
  EXPECT_TRUE(p.QuickPanel());
}

TEST_F(InputTest, PagePointerWheelStepsTheVolume) {
  auto& p = Playing();
  struct Row {
    double start;
    // 120 is one notch of the wheel. A positive option is the step in volume units; with 0 the
    // step depends on the current volume, so one notch down takes 5.43745 from 50 but only 0.5
    // from 2.
    int delta, option;
    double after;
    bool sound;
  };
  // The sound follows a real change: none at 0 going down or at 100 going up. From 0.4 a step of 5
  // stops at 0, and since the value did move, the sound is played.
  const Row rows[] = {{0, -120, 5, 0, false},       {100, 120, 5, 100, false},   {50, 120, 5, 55, true},
                      {50, 120, 0, 56.1009, true},   {50, -120, 0, 44.56255, true}, {2, -120, 0, 1.5, true},
                      {0.4, -120, 5, 0, true}};
  for (const Row& r : rows) {
    g_options.ctrlVolStepMouse = r.option;
    p.Elements().sldVolume->SetValue(r.start);
    sounds.clear();
    auto w = P(640, 300, 1, PointerDeviceType::Mouse);
    w.Properties.MouseWheelDelta = r.delta;
    EXPECT_TRUE(p.OnInputPointerWheelChanged(w));
    EXPECT_NEAR(p.Elements().sldVolume->Value(), r.after, 1e-9) << r.start << " " << r.delta;
    EXPECT_EQ(Played(L"aud/di.wav", 1.0f), r.sound) << r.start << " " << r.delta;
  }
  g_options.ctrlVolStepMouse = 5;
}

TEST_F(InputTest, PagePointerEngineCodesInTheVisualiserModes) {
  auto& p = MakePage();
  p.IsAudioFile = true;
  p.StartDXScene();
  Pump();
  // Where no scene panel can be made the engine checks have no meaning, so the test is skipped
  // rather than failed.
  if (!p.Panel()) GTEST_SKIP() << "no scene panel here";
  ASSERT_TRUE(p.VisualiserPointerMode());
  p.OnInputPointerMoved(P(100, 100), {});
  ASSERT_FALSE(engine.empty());
  EXPECT_EQ(engine.back().code, 0x1000u);
  // With this mode on, a move sends 0x700 instead of the 0x1000 seen above, and presses and double
  // taps send codes of their own.
  p.TouchFireworksMode = true;
  p.OnInputPointerPressed(P(100, 100));
  EXPECT_EQ(engine.back().code, 0x701u);
  EXPECT_EQ(p.GestureArea, 0);  // the page keeps no gesture of its own
  p.OnInputPointerMoved(P(120, 100), {});
  EXPECT_EQ(engine.back().code, 0x700u);
  p.OnInputDoubleTapped({120, 100});
  EXPECT_EQ(engine.back().code, 0x100u);
  p.TouchFireworksMode = false;
}

TEST_F(InputTest, PagePointerRandomEventsLeaveNoGestureBehind) {
  auto& p = Playing();
  // A fixed seed gives repeated runs of the same build the same events, so a failure can be
  // reproduced.
  std::mt19937 rng(1234);
  // Reaches 50 px beyond each edge of the 1280 by 720 page, so positions outside it are covered
  // too.
  std::uniform_real_distribution<double> x(-50, 1330), y(-50, 770);
  std::uniform_int_distribution<int> kind(0, 9), id(1, 4), wheel(-480, 480), ms(0, 120);
  for (int i = 0; i < 10000; ++i) {
    auto pt = P(x(rng), y(rng), static_cast<std::uint32_t>(id(rng)),
                kind(rng) < 3 ? PointerDeviceType::Mouse : PointerDeviceType::Touch);
    // A second draw, independent of the one that picked the device type, so mouse and touch points
    // reach every case.
    switch (kind(rng)) {
      case 0:
      case 1:
        pt.Properties.IsRightButtonPressed = (i % 17) == 0;
        p.OnInputPointerPressed(pt);
        break;
      case 2:
      case 3:
      case 4:
        p.OnInputPointerMoved(pt, {});
        break;
      case 5:
        // The flag is true only if this id is the active pointer, so releases of unrelated
        // pointers are mixed in. The area must be 0 afterwards in both cases.
        p.OnInputPointerReleased(static_cast<int>(pt.PointerId) == p.ActivePointerId, pt);
        EXPECT_EQ(p.GestureArea, 0);
        break;
      case 6:
        p.OnInputPointerReleased(false, pt);  // the pointer left the layer
        EXPECT_EQ(p.GestureArea, 0);
        break;
      case 7:
        p.OnInputPointerCanceled(pt);
        EXPECT_EQ(p.GestureArea, 0);
        // A long-press timer that outlived the cancel would open the quick panel with no finger
        // down.
        EXPECT_FALSE(p.LongPressRunning());
        break;
      case 8:
        pt.Properties.MouseWheelDelta = wheel(rng);
        p.OnInputPointerWheelChanged(pt);
        break;
      default:
        p.OnInputDoubleTapped(pt.Position);
        break;
    }
    // Time moves only on every 50th event and by at most 120 ms, so the events in between arrive
    // at the same instant.
    if (i % 50 == 0) Advance(ms(rng));
  }
  // The last random event may have been a press, so one cancel ends whatever is still open before
  // the final check.
  p.OnInputPointerCanceled(P(0, 0));
  EXPECT_EQ(p.GestureArea, 0);
}

// --- view modes ----------------------------------------------------------------------------------

TEST_F(InputTest, PageViewModesCompactOverlaySizes) {
  struct Row {
    unsigned w, h;
    int askW, askH;
  };
  // The first height follows the video: 500 x 1080 / 1920 = 281.25, cut to 281. The same sum gives
  // 275 for the second video, but there the request is 360 high.
  for (Row r : {Row{1920, 1080, 500, 281}, Row{640, 352, 500, 360}}) {
    auto& p = Playing();
    backend->width = r.w, backend->height = r.h;
    // Forgets a size kept from an earlier compact window, so that the first request shows the
    // default width of 500.
    p.CompactWidth = 0;
    p.EnterCompactOverlay();
    ASSERT_FALSE(view->compactRequests.empty());
    EXPECT_EQ(view->compactRequests.back().w, r.askW);
    EXPECT_EQ(view->compactRequests.back().h, r.askH) << r.w;
    view->AnswerCompact(true);
    EXPECT_TRUE(p.IsCompactOverlay());
    // The user resizes the compact window; the next entry asks for that size.
    view->TryResize(420, 240);
    // The page takes over the new size here, while it is still compact. After leaving, the window
    // size no longer says what to ask for next time.
    p.OnWindowSizeChanged();
    EXPECT_TRUE(p.ExitCompactOverlay(true));
    view->AnswerCompact(true);
    EXPECT_FALSE(p.IsCompactOverlay());
    p.EnterCompactOverlay();
    EXPECT_EQ(view->compactRequests.back().w, 420);
    EXPECT_EQ(view->compactRequests.back().h, 240);
    view->AnswerCompact(false);
    Pump();
    EXPECT_EQ(p.Elements().tbMessage->Text(), L"ERROR: => CompactOverlay API failed!");
    // The view outlives the page, so the requests are emptied; otherwise the first ASSERT of the
    // next row would pass on old entries.
    view->compactRequests.clear();
    TearDownPage();
  }
}

TEST_F(InputTest, PageViewModesRefusalsAndSilentExit) {
  auto& p = Playing();
  // Leaving a compact overlay that never was: false, and nothing shown without report.
  EXPECT_FALSE(p.ExitCompactOverlay(false));
  Pump();
  // The argument asks for a report. Both calls return false, but only the one with true may show
  // the message.
  EXPECT_NE(p.Elements().tbMessage->Text(), L"Seems not in Compact Overlay mode.");
  EXPECT_FALSE(p.ExitCompactOverlay(true));
  Pump();
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"Seems not in Compact Overlay mode.");
  // Full screen is refused in the compact overlay.
  p.EnterCompactOverlay();
  view->AnswerCompact(true);
  p.ToggleFullScreen();
  Pump();
  EXPECT_FALSE(view->IsFullScreen());
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"To enter full screen mode, exit Compact Overlay mode first.");
  // Speed with audio effects on.
  p.AudioEffectsActive = true;
  p.SpeedUp(0.1f);
  Pump();
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"Can not adjust speed when using Audio Effect.");
  // The message alone is not enough: the player's rate must not have moved either.
  EXPECT_DOUBLE_EQ(backend->rate, 1.0);
  p.AudioEffectsActive = false;
  // 360-degree playback and the scale mode refuse each other.
  p.EnterScaleMode();
  ASSERT_TRUE(p.ScaleMode);
  p.Toggle360Playback();
  Pump();
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"[FAILED] Can not enter 360-degree playback mode in screen scale mode.");
  EXPECT_FALSE(p.Is360Mode);
  // Scale mode has to be left first, or the check at the end that ScaleMode is false could not
  // show the refusal.
  p.ResetScale();
  p.Is360Mode = true;
  p.EnterScaleMode();
  Pump();
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"[FAILED] Can not scale when 360-degree Playback mode is ON.");
  EXPECT_FALSE(p.ScaleMode);
  p.Is360Mode = false;
}

TEST_F(InputTest, PageViewModesFitAndFrameSteps) {
  auto& p = Playing();
  p.VideoWidth = 1920, p.VideoHeight = 1080;
  // Leaves only the request made by the fit, which the size check below counts on.
  view->resizeRequests.clear();
  p.FitWindowToVideo(300, 200);
  ASSERT_EQ(view->resizeRequests.size(), 1u);
  // 320 by 180 keeps the 16:9 of the video, although it is wider than the 300 that was passed in.
  EXPECT_EQ(view->resizeRequests[0], (RecordingPageView::Size{320, 180}));
  struct Row {
    double fps;
    std::int64_t position, after;
    int stepsBack;
  };
  // At 25 fps a frame is 40 ms, or 400000 units of 100 ns, so 100000000 becomes 99600000. At 24
  // and 23.976 the player's own back step is used and the position is left alone. From 100000,
  // less than one frame in, the result stops at 0.
  for (Row r : {Row{25, 100000000, 99600000, 0}, Row{24, 100000000, 100000000, 1},
                Row{23.976, 100000000, 100000000, 1}, Row{25, 100000, 0, 0}}) {
    p.FrameRate = r.fps;
    backend->position = r.position;
    backend->framesBack = 0;
    p.JumpBackOneFrame();
    EXPECT_EQ(backend->position, r.after) << r.fps;
    EXPECT_EQ(backend->framesBack, r.stepsBack) << r.fps;
  }
}

TEST_F(InputTest, PageViewModesHighQualityPinchStopsAtThreeTimes) {
  auto& p = Playing();
  g_options.ctrlScaleHD = 1;
  p.EnterScaleMode();
  vp::ui::ManipulationStartedEventArgs start;
  p.OnScaleManipulationStarted(start);
  vp::ui::ManipulationUpdatedEventArgs update;
  update.Position = {640, 360};
  // One update that alone exceeds the limit, so the factor must be cut to 3 and not merely stop
  // growing.
  update.Delta.Scale = 3.5;
  p.OnScaleManipulationUpdated(update);
  EXPECT_FLOAT_EQ(p.ScaleFactor, 3.0f);
  ASSERT_TRUE(p.ScalePanel());
  EXPECT_EQ(p.ScalePanel()->ZoomText().Text(), L"300% ");
  p.OnScaleManipulationCompleted({});
  // When the pinch ends, the zoom moves from the transform into the layout: the player becomes 3 x
  // 1280 = 3840 wide and the transform is removed, or the picture would be scaled twice.
  EXPECT_DOUBLE_EQ(p.Elements().player->Width(), 3.0 * p.Elements().grRoot->ActualWidth());
  EXPECT_FALSE(p.Elements().player->RenderTransform());
  g_options.ctrlScaleHD = 0;
  g_options.ctrlScaleMove = 0;
}

TEST_F(InputTest, PageViewModesAspectAndOrientationTags) {
  auto& p = Playing();
  for (int tag = 0; tag <= 15; ++tag) {
    // The aspect and the lock are static, so they are read before each tag to see whether it
    // changed them.
    const int n = DirectXPage::AspectNumerator, d = DirectXPage::AspectDenominator;
    const bool locked = DirectXPage::OrientationLocked;
    p.OnAspectOrOrientationItem(tag);
    Pump();
    // The text is chosen after the item has run, since the message tells the new lock state and
    // not the one before.
    const std::wstring expected = GetLocalizedString(DirectXPage::OrientationLocked ? L"msgOrietLocked" : L"msgOrietUnlocked");
    EXPECT_EQ(p.Elements().tbMessage->Text(), expected) << tag;
    // Tags 6 to 9 change neither aspect nor lock, but they still show the message checked above.
    if (tag >= 6 && tag <= 9) {
      EXPECT_EQ(DirectXPage::AspectNumerator, n) << tag;
      EXPECT_EQ(DirectXPage::AspectDenominator, d) << tag;
      EXPECT_EQ(DirectXPage::OrientationLocked, locked) << tag;
    }
  }
  EXPECT_TRUE(DirectXPage::OrientationLocked);
  EXPECT_EQ(DirectXPage::AutoRotationPreferences, 8);
  // The loop ended on tag 15 with the lock on and the preferences at 8; tag 10 lifts the lock and
  // sets them to 15.
  p.OnAspectOrOrientationItem(10);
  EXPECT_FALSE(DirectXPage::OrientationLocked);
  EXPECT_EQ(DirectXPage::AutoRotationPreferences, 15);
  p.OnAspectOrOrientationItem(0);
}

// --- keys ----------------------------------------------------------------------------------------

TEST_F(InputTest, PageKeysModifiersAndSteps) {
  auto& p = Playing();
  DirectXPage::StatisticsShown = false;
  // Windows virtual key code 112 is F1. Alone it must leave the statistics as they are; with
  // Control each press toggles them.
  p.HandleKey(112);
  EXPECT_FALSE(DirectXPage::StatisticsShown);
  mods = vp::ui::VKM_Control;
  p.HandleKey(112);
  EXPECT_TRUE(DirectXPage::StatisticsShown);
  p.HandleKey(112);
  EXPECT_FALSE(DirectXPage::StatisticsShown);
  struct Row {
    int key;
    unsigned mods;
    double seconds;
  };
  // 97 and 99 are 1 and 3 on the number pad, 37 and 39 the left and right arrows, and Menu is Alt.
  // Each row starts at 30 s, so the first one lands exactly on 0.
  for (Row r : {Row{97, vp::ui::VKM_Menu, -30}, Row{99, vp::ui::VKM_Menu, 30}, Row{97, 0, -1},
                Row{99, vp::ui::VKM_Control, 5}, Row{37, 0, -10}, Row{39, vp::ui::VKM_Control, 60}}) {
    mods = r.mods;
    p.Elements().sldSeek->SetValue(30 * p.FrameRate);
    p.HandleKey(r.key);
    EXPECT_NEAR(p.Elements().sldSeek->Value(), (30 + r.seconds) * p.FrameRate, 1e-9) << r.key << " " << r.mods;
  }
  mods = 0;
  g_options.ctrlVolStepKbd = 0;
  // 38 and 40 are the up and down arrows. With option 0 they give the same values from 50 as one
  // wheel notch does.
  for (auto [key, after] : {std::pair{38, 56.1009}, std::pair{40, 44.56255}}) {
    p.Elements().sldVolume->SetValue(50);
    p.HandleKey(key);
    EXPECT_NEAR(p.Elements().sldVolume->Value(), after, 1e-9) << key;
  }
  g_options.ctrlVolStepKbd = 5;
}

TEST_F(InputTest, PageKeysSettingsVisualiserCompactAndSpace) {
  auto& p = Playing();
  // With the settings open only Escape acts.
  p.ShowSettingsPanel(true);
  // The right arrow, 39, would move this value if it got through. Escape, 27, is the one key that
  // must act, and it closes the settings.
  p.Elements().sldSeek->SetValue(10);
  EXPECT_FALSE(p.OnWindowKeyDown(39));
  EXPECT_DOUBLE_EQ(p.Elements().sldSeek->Value(), 10.0);
  EXPECT_TRUE(p.OnWindowKeyDown(27));
  EXPECT_FALSE(p.SettingsPanelShown());
  // The visualiser's key mode: a digit goes to the engine only.
  p.IsAudioFile = true;
  ASSERT_TRUE(p.VisualiserKeyMode());
  engine.clear();
  keys.clear();
  p.LastPointerPos = {10, 20};
  p.HandleKey(51);
  ASSERT_EQ(engine.size(), 1u);
  // Key 51 is the digit 3. The digit goes into the second byte and 1 into the lowest: 3 x 256 + 1
  // = 769.
  EXPECT_EQ(engine[0].code, static_cast<std::uint32_t>((3 * 256) | 1));
  EXPECT_TRUE(keys.empty());
  p.HandleKey(39);
  // Keys that are not digits, like this arrow, go to handleKey and not to the pointer queue.
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{39}));
  p.IsAudioFile = false;
  // Escape in the compact overlay only leaves it.
  p.EnterCompactOverlay();
  view->AnswerCompact(true);
  // Comparing the number of calls catches any command sent to the player, not just a pause.
  const auto callsBefore = backend->calls.size();
  p.HandleKey(27);
  // Leaving is also a request that the view has to answer; the page is out of the overlay once
  // this has run.
  view->AnswerCompact(true);
  EXPECT_FALSE(p.IsCompactOverlay());
  EXPECT_EQ(backend->calls.size(), callsBefore);  // not paused
  // Space over the states: playing pauses, paused plays.
  EXPECT_TRUE(p.OnPreviewKeyDown(32));
  EXPECT_EQ(backend->calls.back(), "pause");
  // The state change is raised by hand, because the next space must find the page in the paused
  // state to choose play.
  backend->RaiseState(MediaPlaybackState::Paused);
  Pump();
  EXPECT_TRUE(p.OnPreviewKeyDown(32));
  EXPECT_EQ(backend->calls.back(), "play");
  // 33 is Page Up: the preview handler reports it as not handled, so it goes on to others.
  EXPECT_FALSE(p.OnPreviewKeyDown(33));
}

TEST_F(InputTest, PageBackClosesOneStepAtATime) {
  auto& p = Playing();
  // Locked controls: back only unlocks.
  p.LockControls();
  // True means that the press was used up here, false that it passes on to the system.
  EXPECT_TRUE(p.HandleBack());
  EXPECT_FALSE(ControlsLocked);
  // The settings view, then nothing: the request passes (option 0).
  p.ShowSettingsPanel(true);
  EXPECT_TRUE(p.HandleBack());
  EXPECT_FALSE(p.SettingsPanelShown());
  EXPECT_FALSE(p.HandleBack());
  // Option 2: a second press within 5 s passes, one after 5001 ms asks again.
  g_options.ctrlBackKey = 2;
  EXPECT_TRUE(p.HandleBack());
  Advance(5001);
  // 5001 ms is too late, so this press counts as a new first one and opens another 5 s. The next
  // press comes exactly 5000 ms later, still inside, and passes.
  EXPECT_TRUE(p.HandleBack());
  Advance(5000);
  EXPECT_FALSE(p.HandleBack());
  g_options.ctrlBackKey = 0;
}

}  // namespace
}  // namespace Quenda
