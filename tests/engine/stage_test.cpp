// The player stage on the engine library: entry points, input routing,
// node events, XUI elements, stage commands and the stage's own steps.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/stage/xui.h"
#include "stage_fixture.h"
#include "platform/core/path_text.h"

using namespace stagefx;
using namespace ZuEngine;
using irr::core::vector3df;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a
// comparison with real content fails instead of throwing. Binary mode keeps the bytes exactly as
// stored.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Width and height from a PNG's header.
bool PngSize(const fs::path& p, unsigned* w, unsigned* h) {
  // A PNG has an 8-byte signature, then the header chunk's 4-byte length and 4-byte type, so the
  // width stands at byte 16 and the height at byte 20; 24 bytes are the least that hold both. On
  // false, w and h are left unwritten.
  const std::string s = ReadFile(p);
  if (s.size() < 24 || s.compare(1, 3, "PNG") != 0) return false;
  // PNG numbers are big-endian: bytes 00 00 05 56 give 5 * 256 + 86 = 1366. The cast to uint8_t
  // comes first because a plain char may be signed, and a byte of 0x80 or more would then fill the
  // upper bits with ones.
  auto be = [&](size_t o) {
    return (unsigned(std::uint8_t(s[o])) << 24) | (unsigned(std::uint8_t(s[o + 1])) << 16) |
           (unsigned(std::uint8_t(s[o + 2])) << 8) | unsigned(std::uint8_t(s[o + 3]));
  };
  *w = be(16), *h = be(20);
  return true;
}

// A touch-enabled node that counts its touch events.
class CountingNode : public NodeBase {
 public:
  using NodeBase::NodeBase;
  // Counts first, then returns the base class's own answer, so that counting does not change how
  // the event is routed.
  bool OnTouchEvent(const irr::EngineInputEvent& e, int a) override {
    ++touches;
    return NodeBase::OnTouchEvent(e, a);
  }
  void render() override { ++renders; }
  int touches = 0, renders = 0;
};

}  // namespace

// ---- entry points ----

using EntryPoints = StageTest;

// Checks that the entry points can be called with no stage built. The pointer post is dropped, not
// kept for a later stage, which is why the queue must still be empty.
TEST_F(EntryPoints, BeforeTheSceneEachDoesNothingAndQueuesNothing) {
  ASSERT_EQ(Stage(), nullptr);
  EngineSetSubtitleText(L"a");
  EngineSetTitleText(L"b");
  EnginePostPointerEvent(1, 2, 3);
  EngineHandleKey(65);
  EngineSetAssSubRects(nullptr);
  EngineApplyEqvFeed();
  EngineUpdate2DCamera();
  EXPECT_TRUE(lib.pointerEvents.empty());
}

// The launch happens inside EngineHandleKey itself, with no frame in between. Its place is the
// middle of the picture in pixels: 640 / 2 = 320 and 360 / 2 = 180.
TEST_F(EntryPoints, KeyCodeSixtyFiveLaunchesOneFireworkAtTheCentre) {
  Build(640, 360);
  ASSERT_NE(Stage(), nullptr);
  std::vector<FireworkRequest> launches;
  Stage()->fireworkObserver = [&](const FireworkRequest& r) { launches.push_back(r); };
  // A different key goes first, to show that the launch counted below belongs to code 65 and not
  // to key input in general.
  EngineHandleKey(66);
  EXPECT_TRUE(launches.empty());
  EngineHandleKey(65);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].kind, 6);
  EXPECT_EQ(launches[0].x, 320);
  EXPECT_EQ(launches[0].y, 180);
  EXPECT_EQ(launches[0].z, 0.0f);
  EXPECT_EQ(launches[0].colour, 0xFFFFFFFFu);
  EXPECT_EQ(launches[0].tag, 255u);
  EXPECT_FALSE(launches[0].hasTarget);
  // A second press with no release between still launches, so the key has no held state that would
  // block it.
  EngineHandleKey(65);
  EXPECT_EQ(launches.size(), 2u);
}

// Posts wait in a queue and reach the stage's tracking when a frame runs. Each post has its own id
// and x, so a lost, repeated or reordered one shows up: i = 3 must arrive fourth with id 103 and x
// 30.
TEST_F(EntryPoints, TenPointerPostsReachThePointerTrackingInOrder) {
  Build();
  std::vector<std::pair<std::uint32_t, float>> seen;
  Stage()->pointerObserver = [&](std::uint32_t id, float x, float) { seen.emplace_back(id, x); };
  for (int i = 0; i < 10; ++i) EnginePostPointerEvent(float(i * 10), 5, std::uint32_t(100 + i));
  EXPECT_TRUE(seen.empty());
  Frame();
  ASSERT_EQ(seen.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(seen[size_t(i)].first, std::uint32_t(100 + i));
    EXPECT_EQ(seen[size_t(i)].second, float(i * 10));
  }
  EXPECT_TRUE(lib.pointerEvents.empty());
}

// Entry points and posts from other threads while the engine is released and
// built again: none may enter a released stage (run under ThreadSanitizer or
// AddressSanitizer this shows as a report; here as a crash). A watchdog ends a
// deadlock.
TEST_F(EntryPoints, AReleaseRacingEntryPointsAndPostsNeverTouchesAFreedStage) {
  Build(320, 180);
  std::atomic<bool> stop{false}, done{false};
  std::thread watchdog([&] {
    // 300 waits of 100 ms allow about 30 seconds. Sleeping in short pieces lets the thread notice
    // done within about 100 ms, so a passing run does not wait out the whole time.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      std::fprintf(stderr, "watchdog: the race did not finish\n");
      // Aborts the process because threads stuck on a lock could not be joined, and the test would
      // hang instead of failing.
      std::abort();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t)
    callers.emplace_back([&, t] {
      // The callers do not look whether a stage exists; coping with one that is being released or
      // is absent is left to the entry points, which is what the test exercises.
      while (!stop) {
        EngineSetTitleText(L"title");
        EngineHandleKey(65);
        EnginePostPointerEvent(10, 10, std::uint32_t(t));
        Quenda::Common::PostStageCommand(L"glbEqpUpdated", 0, 0);
        EngineApplyEqvFeed();
      }
    });
  for (int round = 0; round < 15; ++round) {
    {
      // The release runs under the render lock. The guard's scope closes before the sleep, so the
      // callers also get about 2 ms a round in which there is no stage.
      std::lock_guard<vp::CriticalSection> g(renderLock);
      lib.Release();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Build(320, 180);
    Frame();
  }
  // The order matters: the callers are told to stop and joined before done is set, so the watchdog
  // still covers a caller that hangs on its way out. Setting done earlier would let such a hang go
  // unnoticed.
  stop = true;
  for (auto& c : callers) c.join();
  done = true;
  watchdog.join();
  EXPECT_NE(Stage(), nullptr);
}

// ---- input routing ----

using EventRouting = StageTest;

// Sends the same kind of move with and without a modal widget. The second half proves that the two
// counters do react to a move, so their standing still in the first half means something.
TEST_F(EventRouting, WithAModalWidgetAnUnconsumedMoveIsConsumedAndGoesNoFurther) {
  Build();
  auto* node = new CountingNode(Stage()->sceneManager->getRootSceneNode(), Stage()->sceneManager);
  node->ext.touchWord = 1;
  // The scene's root holds its own reference to the new node; this gives up the creator's one. The
  // raw pointer stays usable as long as the node remains in the scene.
  node->drop();
  ASSERT_FALSE(Receiver()->OnEngineEvent(Mouse(0, 10, 10)));  // press: a pointer record
  // Both counts are taken after the press, which may itself have raised them, so that what follows
  // measures the moves alone.
  const int touchesBefore = node->touches;
  const std::uint32_t movesBefore = Stage()->pointerMoves;
  Input().modal = true;
  EXPECT_TRUE(Receiver()->OnEngineEvent(Mouse(6, 20, 20)));
  EXPECT_EQ(node->touches, touchesBefore);
  EXPECT_EQ(Stage()->pointerMoves, movesBefore);
  Input().modal = false;
  EXPECT_FALSE(Receiver()->OnEngineEvent(Mouse(6, 30, 30)));
  EXPECT_EQ(node->touches, touchesBefore + 1);
  EXPECT_EQ(Stage()->pointerMoves, movesBefore + 1);
}

TEST_F(EventRouting, OnlyTheLeftPressPassesThePointerIdAndTouchFlag) {
  Build();
  Receiver()->OnEngineEvent(Mouse(0, 11, 12, 7, 0, 4));
  Receiver()->OnEngineEvent(Mouse(1, 13, 14, 7, 0, 4));
  Receiver()->OnEngineEvent(Mouse(2, 15, 16, 7, 0, 4));
  ASSERT_EQ(Input().presses.size(), 3u);
  // Each recorded row is x, y, button, pointer id, touch flag. All three events carry id 7 and
  // flag value 4, but only button 0 passes them on, with the flag reduced to 1; the other two rows
  // end in 0, 0.
  EXPECT_EQ(Input().presses[0], (std::vector<int>{11, 12, 0, 7, 1}));
  EXPECT_EQ(Input().presses[1], (std::vector<int>{13, 14, 1, 0, 0}));
  EXPECT_EQ(Input().presses[2], (std::vector<int>{15, 16, 2, 0, 0}));
}

TEST_F(EventRouting, KeysReachTheGuiThroughTheKeyTable) {
  struct Case {
    std::uint32_t vk;
    int gui;
  };
  // A key without a GUI code gives 0. That includes 300, which lies above any one-byte key code
  // and must still be accepted as input.
  for (const Case c : {Case{65, 30}, Case{13, 28}, Case{222, 40}, Case{8, 14}, Case{300, 0}, Case{254, 0}, Case{0, 0}})
    EXPECT_EQ(GuiKeyCode(c.vk), c.gui) << c.vk;
  Build();
  irr::EngineInputEvent key;
  key.mouse.type = 2;
  key.key.keyCode = 300;
  key.key.character = u'x';
  key.key.flags = 1;
  Receiver()->OnEngineEvent(key);
  // Key 300 has no GUI code: only the character goes on.
  EXPECT_EQ(Input().keyPresses, (std::vector<std::vector<int>>{{0, 'x'}}));
  // The same event object is used again, so the character is cleared here; otherwise the 'x' of
  // the first press would go along with key 65.
  key.key.keyCode = 65;
  key.key.character = 0;
  Receiver()->OnEngineEvent(key);
  // Flag 1 stood for a press and 0 now makes the same key a release. A release hands on the key
  // code alone, without a character.
  key.key.flags = 0;
  Receiver()->OnEngineEvent(key);
  EXPECT_EQ(Input().keyPresses.back(), (std::vector<int>{30, 0}));
  EXPECT_EQ(Input().keyReleases, (std::vector<std::vector<int>>{{30}}));
}

// The third number is a running total and not the single step: +120 gives 120, then -120 brings it
// back to 0. The pointer position goes with each call.
TEST_F(EventRouting, WheelStepsReachTheGuiAsTheSumAtThePointer) {
  Build();
  auto wheel = [](float w) {
    irr::EngineInputEvent e = Mouse(7, 50, 60);
    e.mouse.wheel = w;
    return e;
  };
  Receiver()->OnEngineEvent(wheel(120));
  Receiver()->OnEngineEvent(wheel(-120));
  EXPECT_EQ(Input().moves, (std::vector<std::vector<int>>{{50, 60, 120}, {50, 60, 0}}));
}

TEST_F(EventRouting, TouchWordThreeHoversOnlyTouchWordOneAlsoGetsTouchEvents) {
  Build(640, 360);
  std::vector<std::pair<std::uint32_t, irr::scene::ISceneNode*>> events;
  Stage()->nodeEventObserver = [&](const irr::EngineInputEvent& e, irr::scene::ISceneNode* n) {
    events.emplace_back(e.mouse.kind, n);
  };
  auto* panel = XuiPanel::Create(Stage()->sceneManager->getRootSceneNode(), Stage()->sceneManager);
  XuiDesc d(1, L"", vector3df(0, 0, 0), vector3df(100, 100, 1), true, true);
  d.shape = 2;
  XuiButton* b = panel->AddButton(d);
  ASSERT_EQ(b->ext.touchWord, 1u);
  struct Case {
    std::uint32_t word;
    bool touches;
  };
  for (const Case c : {Case{3, false}, Case{1, true}}) {
    // Both cases share one button, so the event list and pointerOver are reset each time. With
    // pointerOver still set from the case before, entering would not be reported again.
    events.clear();
    b->ext.touchWord = c.word;
    b->ext.pointerOver = 0;
    Frame();  // drawn once: the camera and the button placed
    // The middle of the 640 x 360 picture, where the button at the origin is seen.
    Receiver()->OnEngineEvent(Mouse(0, 320, 180));
    ASSERT_FALSE(events.empty()) << c.word;
    EXPECT_EQ(events[0].first, std::uint32_t(kNodePointerEntered)) << c.word;
    EXPECT_EQ(events[0].second, b);
    // Kind 0 is the press itself. It may follow the entered event only for touch word 1; the size
    // is tested first because word 3 can leave a single event in the list.
    const bool pressed = events.size() > 1 && events[1].first == 0;
    EXPECT_EQ(pressed, c.touches) << c.word;
    Receiver()->OnEngineEvent(Mouse(3, 320, 180));
    Receiver()->OnEngineEvent(Mouse(6, 5, 5));  // away: the pointer leaves
    EXPECT_EQ(events.back().first, std::uint32_t(kNodePointerLeft)) << c.word;
  }
}

// ---- node events ----

class NodeEvents : public StageTest {
 protected:
  // The node starts as shown and with the pointer already over it, since these tests hand events
  // straight to the node and skip the routing that would otherwise set pointerOver.
  void SetUp() override {
    StageTest::SetUp();
    Build();
    Stage()->nodeEventObserver = [this](const irr::EngineInputEvent& e, irr::scene::ISceneNode*) {
      codes.push_back(e.mouse.kind);
    };
    node = new CountingNode(Stage()->sceneManager->getRootSceneNode(), Stage()->sceneManager);
    node->drop();
    node->ext.touchWord = 1;
    node->ext.pointerOver = 1;
    node->ext.xuiState = kXuiShown;
  }
  bool Touch(std::uint32_t kind, float x, float y, float t, std::uint32_t id = 1) {
    return NodeOnTouchEvent(node, Mouse(kind, x, y, id, t), 0);
  }
  CountingNode* node = nullptr;
  std::vector<std::uint32_t> codes;
};

// The limit is strict: at 31 pixels the release reports 14, the tap, ahead of 16 and 3, and at 32
// pixels the 14 is missing. The move reports 15 in both cases, so a small drag can still end as a
// tap.
TEST_F(NodeEvents, AReleaseUnder32PixelsFromThePressIsATap) {
  struct Case {
    float distance;
    std::vector<std::uint32_t> codes;
  };
  for (const Case& c : {Case{31, {0, 15, 14, 16, 3}}, Case{32, {0, 15, 16, 3}}}) {
    codes.clear();
    EXPECT_TRUE(Touch(0, 100, 100, 0));
    EXPECT_TRUE(Touch(6, 100 + c.distance, 100, 0.1f));
    EXPECT_FALSE(Touch(3, 100 + c.distance, 100, 0.2f));
    EXPECT_EQ(codes, c.codes) << c.distance;
  }
  // The scene goes on naming the node as the pressed one after the release.
  EXPECT_EQ(GetPressedNode(Stage()->sceneManager), node);
}

// The press is at 10.0. The move at 10.5 has been held for 0.5 s and reports 15 alone; the one at
// 11.2, held for 1.2 s, adds 17 before its 15; the one at 11.5 does not repeat the 17. Moves of a
// pixel or two already count as dragging.
TEST_F(NodeEvents, HeldOverASecondThenMovedReportsHeldOnceThenDragged) {
  EXPECT_TRUE(Touch(0, 50, 50, 10.0f));
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0}));
  Touch(6, 51, 50, 10.5f);
  Touch(6, 52, 50, 11.2f);
  Touch(6, 53, 50, 11.5f);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 15, 17, 15, 15}));
}

// While pointer 1 holds the node, a move and a release from pointer 2 return false and report
// nothing. After that, a press with pointerOver at 0 is refused as well, although it comes from
// pointer 1.
TEST_F(NodeEvents, AnotherPointerAndAPressOffTheNodeAreIgnored) {
  EXPECT_TRUE(Touch(0, 50, 50, 0, 1));
  EXPECT_FALSE(Touch(6, 60, 50, 0.1f, 2));
  EXPECT_FALSE(Touch(3, 60, 50, 0.2f, 2));
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0}));
  node->ext.pointerOver = 0;
  EXPECT_FALSE(Touch(0, 50, 50, 1, 1));
  EXPECT_EQ(node->ext.pressed, 0);
}

TEST_F(NodeEvents, AHiddenNodeReportsStateHidden) {
  node->setVisible(false);
  EXPECT_EQ(node->ext.xuiState, std::uint32_t(kXuiHidden));
  // A library node keeps the same field in the side table.
  irr::scene::ISceneNode* empty = Stage()->sceneManager->addEmptySceneNode();
  // Set to shown first, so that the hidden state found below must come from NodeSetVisible and not
  // from the entry's starting value.
  NodeExtOf(empty).xuiState = kXuiShown;
  NodeSetVisible(empty, false);
  EXPECT_EQ(NodeExtOf(empty).xuiState, std::uint32_t(kXuiHidden));
}

TEST(NodeEventsSpline, RotationFollowsTheHermiteSpline) {
  irr::core::array<vector3df> points;
  points.push_back(vector3df(0, 0, 0));
  points.push_back(vector3df(10, 0, 0));
  points.push_back(vector3df(10, 20, 0));
  points.push_back(vector3df(0, 20, 40));
  // Starts at 1000 ms, at one point a second, and loops. With four points a round takes four
  // steps, the last leading from the fourth point back to the first, so 5000 ms is step 4 and
  // lands on point 0.
  irr::scene::CSceneNodeAnimatorFollowSplineRotation a(1000, points, 1.0f, 0.5f, true, false);
  struct Case {
    irr::u32 time;
    vector3df expected;
  };
  // At whole steps the point itself; half way from p1 to p2 with tangents
  // t1 = (p2 - p0) / 2, t2 = (p3 - p1) / 2: (p1 + p2) / 2 + (t1 - t2) / 8.
  const Case cases[] = {
      {500, vector3df(0, 0, 0)},      // before the start: the first point
      {2000, vector3df(10, 0, 0)},    // step 1
      {3000, vector3df(10, 20, 0)},   // step 2
      {2500, vector3df(10, 10, 0) + (vector3df(5, 10, 0) - vector3df(-5, 10, 20)) * 0.125f},
      {5000, vector3df(0, 0, 0)},     // looped round to the first point
  };
  // For 2500 ms the sum works out as (10, 10, 0) + (10, 0, -20) / 8 = (11.25, 10, -2.5): the curve
  // swings out past the straight line between the two points.
  for (const Case& c : cases) {
    vector3df r;
    ASSERT_TRUE(a.RotationAt(c.time, &r)) << c.time;
    EXPECT_NEAR(r.X, c.expected.X, 1e-3) << c.time;
    EXPECT_NEAR(r.Y, c.expected.Y, 1e-3) << c.time;
    EXPECT_NEAR(r.Z, c.expected.Z, 1e-3) << c.time;
  }
  // Without looping the path ends at the last point after 3 seconds. Asked at 9 seconds it still
  // returns true, holds that point and says it has finished.
  irr::scene::CSceneNodeAnimatorFollowSplineRotation once(0, points, 1.0f, 0.5f, false, false);
  vector3df r;
  ASSERT_TRUE(once.RotationAt(9000, &r));
  EXPECT_EQ(r, vector3df(0, 20, 40));
  EXPECT_TRUE(once.hasFinished());

  irr::core::array<vector3df> one;
  one.push_back(vector3df(1, 2, 3));
  irr::scene::CSceneNodeAnimatorFollowSplineRotation single(100, one, 1.0f, 0.5f, false, false);
  // With a single point there is no rotation to give before the start time, unlike the four-point
  // path above, which already answers with its first point.
  EXPECT_FALSE(single.RotationAt(50, &r));
  ASSERT_TRUE(single.RotationAt(150, &r));
  EXPECT_EQ(r, vector3df(1, 2, 3));
}

// ---- XUI ----

class Xui : public StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    Build();
    smgr = Stage()->sceneManager;
    panel = XuiPanel::Create(smgr->getRootSceneNode(), smgr);
  }
  XuiDesc Desc(bool visible) {
    XuiDesc d(1, L"", vector3df(0, 0, 0), vector3df(40, 40, 1), true, visible);
    d.shape = 2;
    d.startPosition = vector3df(-200, 0, 0);
    return d;
  }
  // Animates the scene by one frame of dt seconds.
  void Step(float dt) {
    // OnAnimate is always passed time 0 here; the elements advance by the global frame time, so
    // that must be set before the call.
    Globals().frameTime = dt;
    smgr->getRootSceneNode()->OnAnimate(0);
  }
  irr::scene::ISceneManager* smgr = nullptr;
  XuiPanel* panel = nullptr;
};

TEST_F(Xui, ADelayedShowStartsAtMinusDelayOverDurationAndShowsNothingUntilThen) {
  XuiButton* b = panel->AddButton(Desc(false));
  panel->setVisible(true);
  // A zero frame time keeps any elapsed frame out of the starting progress, which is then exactly
  // -0.5 / 0.25 = -2.
  Globals().frameTime = 0;
  b->OnXuiUpdate(XuiUpdate{1, 0.25f, 0.5f, 0});
  EXPECT_FLOAT_EQ(b->Progress(), -2.0f);
  // Each frame adds (1/60) / 0.25 = 1/15, so 29 frames reach about -0.07, still below zero. The
  // 30th lands on zero give or take rounding, which is why two more steps are taken before the
  // button must be visible.
  for (int i = 0; i < 29; ++i) {
    Step(1.0f / 60.0f);
    EXPECT_FALSE(b->isVisible()) << i;
  }
  Step(1.0f / 60.0f);
  Step(1.0f / 60.0f);
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(b->State(), std::uint32_t(kXuiAppearing));
  // 51 frames in all bring the progress to about 1.4, past the end at 1, so the button is shown
  // and stands at its home position.
  for (int i = 0; i < 20; ++i) Step(1.0f / 60.0f);
  EXPECT_EQ(b->State(), std::uint32_t(kXuiShown));
  EXPECT_EQ(b->getPosition(), vector3df(0, 0, 0));
  // A hide request on a hidden button does nothing.
  XuiButton* hidden = panel->AddButton(Desc(false));
  hidden->OnXuiUpdate(XuiUpdate{2, 0.25f, 0, 0});
  EXPECT_EQ(hidden->State(), std::uint32_t(kXuiHidden));
}

// With a delay of -0.1 the last button starts at once, the middle one after 0.1 s and the first
// after 0.2 s. At 50 ms only the last is visible, at 150 ms two are, and at 250 ms all three.
TEST_F(Xui, ANegativeDelayShowsTheLastButtonFirst) {
  XuiButton* b[3] = {panel->AddButton(Desc(false)), panel->AddButton(Desc(false)), panel->AddButton(Desc(false))};
  Globals().frameTime = 0;
  panel->OnXuiUpdate(XuiUpdate{1, 0.05f, -0.1f, 0});
  struct Case {
    int frames;  // of 10 ms from the request
    bool visible[3];
  };
  const Case cases[] = {{1, {false, false, true}}, {5, {false, false, true}}, {15, {false, true, true}},
                        {25, {true, true, true}}};
  int done = 0;
  for (const Case& c : cases) {
    // The count of frames carries over from case to case, so the numbers in the table are totals
    // since the request and not steps between rows.
    for (; done < c.frames; ++done) Step(0.01f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i]->isVisible(), c.visible[i]) << c.frames << " ms*10, button " << i;
  }
  for (int i = 0; i < 20; ++i) Step(0.01f);
  EXPECT_EQ(panel->State(), std::uint32_t(kXuiShown));
}

TEST_F(Xui, AShowWhileDisappearingRestartsFromHome) {
  XuiButton* b = panel->AddButton(Desc(true));
  // The panel had no show request of its own, so its state is set by hand.
  panel->ext.xuiState = kXuiShown;
  b->OnXuiUpdate(XuiUpdate{2, 1.0f, 0, 0});
  for (int i = 0; i < 30; ++i) Step(1.0f / 60.0f);
  ASSERT_EQ(b->State(), std::uint32_t(kXuiDisappearing));
  EXPECT_LT(b->getPosition().X, -50.0f);
  b->OnXuiUpdate(XuiUpdate{1, 1.0f, 0, 0});
  EXPECT_EQ(b->State(), std::uint32_t(kXuiAppearing));
  EXPECT_EQ(b->getPosition(), vector3df(0, 0, 0));
  // With a duration of one second, a frame of 1/60 s is worth 1/60 of progress; the new show may
  // have counted at most that one frame and nothing of the hide before it.
  EXPECT_LE(b->Progress(), 1.0f / 60.0f);
}

// Screen y grows downwards and scene y upwards, so the y change is turned round: the pointer goes
// +30 in x and -20 in y, and the button moves from (10, 20) to (40, 40).
TEST_F(Xui, ADraggableButtonFollowsThePointerWithYUp) {
  XuiDesc d = Desc(true);
  d.draggable = 1;
  d.homePosition = vector3df(10, 20, 0);
  XuiButton* b = panel->AddButton(d);
  b->ext.pointerOver = 1;
  EXPECT_TRUE(b->OnTouchEvent(Mouse(0, 100, 100), 0));
  EXPECT_TRUE(b->OnTouchEvent(Mouse(6, 130, 80, 1, 0.1f), 0));
  EXPECT_EQ(b->getPosition(), vector3df(40, 40, 0));
}

TEST_F(Xui, ACaptionIsRenderedIntoItsOwnTextureAndNoCaptionGivesNone) {
  XuiButton* plain = panel->AddButton(Desc(true));
  EXPECT_EQ(plain->texture, nullptr);
  EXPECT_EQ(plain->captionTarget, nullptr);
  std::vector<std::wstring> drawn;
  // Starts from the binding in force and replaces one function, so its other entries keep working.
  // It must be set before the captioned button is added, because the caption is drawn while the
  // button is made.
  ArtTextBinding art = CurrentArtTextBinding();
  art.drawToTexture = [&](const std::wstring& text, irr::video::ITexture* t, const FontStyle& style, ArtTextMetrics*,
                          void*) {
    drawn.push_back(text);
    EXPECT_NE(t, nullptr);
    // The font takes 0.7 of the button's 40 units, which is 28.
    EXPECT_FLOAT_EQ(style.fFontSize, 40 * 0.7f);
    EXPECT_EQ(style.iOutlineCount, 3);
    return 1;
  };
  SetArtTextBinding(art);
  XuiDesc d = Desc(true);
  d.caption = L"Hi";
  XuiButton* captioned = panel->AddButton(d);
  EXPECT_EQ(drawn, (std::vector<std::wstring>{L"Hi"}));
  ASSERT_NE(captioned->captionTarget, nullptr);
  const std::string name = captioned->captionTarget->getName().getPath().c_str();
  // Tests the beginning of the name alone: the caption, then a fixed part. Whatever follows is
  // left open.
  EXPECT_EQ(name.rfind("Hi_XuiButtonMesh", 0), 0u) << name;
  EXPECT_EQ(captioned->meshNode->getMaterial(0).getTexture(0), captioned->captionTarget);
}

// ---- stage commands ----

using StageCommands = StageTest;

// Commands wait until a frame runs, and equal names are not merged: both tweakFont posts run, on
// either side of chooseFont. Each of the three commands also sends the host one ShowRing message.
TEST_F(StageCommands, TweakFontPostedTwiceRunsTwiceInOneUpdateInOrder) {
  Build();
  std::vector<std::wstring> messages, ran;
  Quenda::Common::HostMessage.Bind([&](const wchar_t* n, std::int64_t, std::int64_t) {
    messages.push_back(n);
    return 0;
  });
  Stage()->commandObserver = [&](const StageCommand& c) { ran.push_back(c.name); };
  Quenda::Common::PostStageCommand(L"tweakFont", 0, 0);
  Quenda::Common::PostStageCommand(L"chooseFont", 0, 0);
  Quenda::Common::PostStageCommand(L"tweakFont", 0, 0);
  EXPECT_EQ(Notes().fontBuilders, 0);
  Frame();
  EXPECT_EQ(ran, (std::vector<std::wstring>{L"tweakFont", L"chooseFont", L"tweakFont"}));
  EXPECT_EQ(Notes().fontBuilders, 2);
  EXPECT_EQ(Notes().libraries, 1);
  EXPECT_EQ(messages, (std::vector<std::wstring>{L"ShowRing", L"ShowRing", L"ShowRing"}));
}

TEST_F(StageCommands, NamesMatchExactly) {
  Build();
  struct Case {
    const wchar_t* name;
    bool resets;
  };
  for (const Case c : {Case{L"glbEqpUpdated", true}, Case{L"glbeqpupdated", false}, Case{L"glbEqpUpdated ", false},
                       Case{L"touchfw", false}, Case{L"TouchFW", false}}) {
    // Given a value other than -1 before each name, so that a reset left over from the case before
    // cannot pass for a new one.
    Stage()->previousTrail[0] = Stage()->previousTrail[1] = 5.0f;
    Quenda::Common::PostStageCommand(c.name, 0, 0);
    Frame();
    EXPECT_EQ(Stage()->previousTrail[0] == -1.0f && Stage()->previousTrail[1] == -1.0f, c.resets) << c.name;
  }
}

// The handler posts InkFX while the queue is being worked through, and a single frame runs both.
// The two flags are set to 1 beforehand so that their clearing can be seen.
TEST_F(StageCommands, AHandlersOwnPostRunsInTheSamePass) {
  Build();
  std::vector<std::wstring> ran;
  Stage()->commandObserver = [&](const StageCommand& c) { ran.push_back(c.name); };
  Quenda::EqvFeed.stageOwned = 1;
  Quenda::EqvOptions.styleScene = 1;
  Quenda::Common::PostStageCommand(L"CheckForVideoSbtFW", 1, 0);
  Frame();
  EXPECT_EQ(ran, (std::vector<std::wstring>{L"CheckForVideoSbtFW", L"InkFX"}));
  EXPECT_EQ(Quenda::EqvFeed.stageOwned.load(), 0);
  EXPECT_EQ(Quenda::EqvOptions.styleScene.load(), 0);
}

TEST_F(StageCommands, CheckForVideoWithZeroOnlyRecordsTheTime) {
  Build();
  Quenda::EqvOptions.styleScene = 1;
  Quenda::EqvOptions.bandCountOverride = 7;
  auto* scene = dynamic_cast<RecordingStyleScene*>(Stage()->visualiser.get());
  ASSERT_NE(scene, nullptr);
  Frame();
  Quenda::Common::PostStageCommand(L"CheckForVideoSbtFW", 0, 0);
  Frame(0.5);
  EXPECT_FLOAT_EQ(Stage()->lastMediaCheckTime, Globals().time);
  // Without this the check above could pass on two zeros, with the time never written.
  EXPECT_GT(Stage()->lastMediaCheckTime, 0.0f);
  EXPECT_EQ(Quenda::EqvOptions.styleScene.load(), 1);
  EXPECT_EQ(Quenda::EqvOptions.bandCountOverride.load(), 7);
  EXPECT_EQ(scene->clears, 0);
  EXPECT_FALSE(particleResetRequest.load());
}

TEST_F(StageCommands, PresetsAreCopiedOverTheDownloadedStyleFile) {
  Build();
  struct Case {
    const wchar_t* command;
    int kaleido, xfw;
    const char* content;
  };
  for (const Case& c : {Case{L"KaleidoFw", -3, 0, "kaleido 0"}, Case{L"ShowXFwStyle", 0, 2, "x-firework 2"}}) {
    // The copy of the case before is removed, so the content read below must come from this
    // command. A negative number, here -3, selects preset 0.
    fs::remove(Dirs().Local("DlStyleTemp.eqvdat"));
    Quenda::EqvOptions.styleScene = 0;
    Stage()->recreateVisualiser = 0;
    Quenda::EqvFeed.kaleidoFw = c.kaleido;
    Quenda::EqvFeed.xfwStyle = c.xfw;
    Quenda::Common::PostStageCommand(c.command, 0, 0);
    Frame();
    EXPECT_EQ(ReadFile(Dirs().Local("DlStyleTemp.eqvdat")), c.content) << c.command;
    EXPECT_EQ(Quenda::EqvOptions.styleScene.load(), 1) << c.command;
    EXPECT_EQ(Stage()->recreateVisualiser, 1) << c.command;
  }
}

TEST_F(StageCommands, AFailedPresetCopyChangesNothing) {
  Build();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command runs.
  std::ofstream(Dirs().Local("DlStyleTemp.eqvdat")) << "earlier style";
  Quenda::EqvFeed.kaleidoFw = 2;  // no such preset
  Quenda::Common::PostStageCommand(L"KaleidoFw", 0, 0);
  Frame();
  EXPECT_EQ(ReadFile(Dirs().Local("DlStyleTemp.eqvdat")), "earlier style");
  EXPECT_EQ(Quenda::EqvOptions.styleScene.load(), 0);
  EXPECT_EQ(Stage()->recreateVisualiser, 0);
}

TEST_F(StageCommands, APostAfterTheReleaseNeverReachesTheFreedStage) {
  Build();
  ASSERT_TRUE(bool(Quenda::Common::PostStageCommand));
  {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    lib.Release();
  }
  EXPECT_FALSE(bool(Quenda::Common::PostStageCommand));
  // The release has unbound the post function. Calling it unbound is allowed and returns 0 without
  // queuing anything.
  EXPECT_EQ(Quenda::Common::PostStageCommand(L"snapshotlib", 0, 0), 0);
}

// ---- the stage ----

using PlayerStageTest = StageTest;

TEST_F(PlayerStageTest, StartCopiesTheNotepadTemplateAndTakesTheDocumentsItem) {
  Build();
  EXPECT_EQ(ReadFile(Dirs().Local("af.xml")), "<AF/>");
  EXPECT_EQ(Stage()->selectedArtFontItem, 2);
  EXPECT_EQ(Stage()->ready, 1u);
  EXPECT_EQ(Stage()->workingDocument.fontsize, 40);
  EXPECT_EQ(Stage()->workingDocument.styles.size(), size_t(NotepadDocument::kDocumentStyles));
}

TEST_F(PlayerStageTest, WithTheFeedInactiveNoVisualiserIsDrawnButTheSceneAndGuiAre) {
  // Has to be set before Build, so that the GUI is already active when the stage comes up.
  deferGui = false;
  Build();
  ASSERT_EQ(Globals().guiActive, 1);
  Quenda::Common::PostStageCommand(L"chooseFont", 0, 0);  // the notepad, shown
  auto* node = new CountingNode(Stage()->sceneManager->getRootSceneNode(), Stage()->sceneManager);
  node->drop();
  node->box = irr::core::aabbox3df(-10, -10, -10, 10, 10, 10);
  auto* scene = dynamic_cast<RecordingStyleScene*>(Stage()->visualiser.get());
  ASSERT_NE(scene, nullptr);
  // The style scene is switched on, so the feed's active flag alone decides between the two halves
  // of the test.
  Quenda::EqvOptions.styleScene = 1;
  Quenda::EqvFeed.active = 0;
  Frame();
  Frame();
  EXPECT_EQ(scene->animates, 0);
  EXPECT_EQ(scene->draws, 0);
  EXPECT_EQ(node->renders, 0);  // an empty node is never registered for drawing
  EXPECT_GE(Input().frames, 2);
  Quenda::EqvFeed.active = 1;
  Frame();
  EXPECT_EQ(scene->animates, 1);
  EXPECT_EQ(scene->draws, 1);
}

// A second Build with another size acts as the resize. The panel takes the full width and a fifth
// of the height: 360 / 5 = 72, then 500 / 5 = 100.
TEST_F(PlayerStageTest, AResizeLaysTheSubtitlePanelOutForAFifthOfTheHeight) {
  Build(640, 360);
  EXPECT_EQ(Stage()->subtitlePanelWidth, 640);
  EXPECT_EQ(Stage()->subtitlePanelHeight, 72);
  Build(1000, 500);
  EXPECT_EQ(Stage()->subtitlePanelWidth, 1000);
  EXPECT_EQ(Stage()->subtitlePanelHeight, 100);
}

TEST_F(PlayerStageTest, SaveStateWritesTheStoreAndHandsTheDocumentToItsWriter) {
  Build();
  Quenda::Common::PostStageCommand(L"SetFontId", 1, 0);
  Frame();
  // The command has already saved the document once by itself, so the save from SaveSettings must
  // be the second entry.
  ASSERT_EQ(Notes().savedPaths.size(), 1u);
  {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    lib.SaveSettings();
  }
  EXPECT_NE(ReadFile(Dirs().Local("global.jss")).find("\"rc\""), std::string::npos);
  ASSERT_EQ(Notes().savedPaths.size(), 2u);
  EXPECT_EQ(vp::PathFromWide(Notes().savedPaths.back()), Dirs().Local("af.xml"));
  EXPECT_EQ(Notes().savedCurId, 1);
}

TEST_F(PlayerStageTest, AScreenshotWritesTheFullAndTheHalfSizePictures) {
  Build(1366, 768);
  // Earlier pictures are removed, so the sizes read below belong to this screenshot: 1366 x 768 in
  // full, and 683 x 384 at half size.
  fs::remove(Dirs().Local("screen.png"));
  fs::remove(Dirs().Local("screen50p.png"));
  Quenda::Common::PostStageCommand(L"snapshotlib", 0, 0);
  Frame();
  unsigned w = 0, h = 0;
  ASSERT_TRUE(PngSize(Dirs().Local("screen.png"), &w, &h));
  EXPECT_EQ(w, 1366u);
  EXPECT_EQ(h, 768u);
  ASSERT_TRUE(PngSize(Dirs().Local("screen50p.png"), &w, &h));
  EXPECT_EQ(w, 683u);
  EXPECT_EQ(h, 384u);
  // Both textures are gone from the driver.
  EXPECT_EQ(Stage()->driver->findTexture("ttx"), nullptr);
  EXPECT_EQ(Stage()->driver->findTexture("rt"), nullptr);
}
