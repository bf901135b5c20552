// Gesture recogniser: one-finger drags, two-finger pinches, contacts joining
// and leaving, settings, completion on release and on CompleteGesture, and the
// recogniser fed by routed touch events through the element tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gesture.h"
#include "platform/ui/root.h"

using namespace vp;
using namespace vp::ui;

namespace {

// Events are compared as text with fixed decimals, so a scale of 2/3 reads S0.667 and tiny
// rounding errors vanish. The sign survives rounding, though: a minute negative value would print
// as -0.00 and not match 0.00.
std::string Fmt(const char* what, const ManipulationDelta& d) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s T(%.2f,%.2f) S%.3f E%.2f", what, d.Translation.X, d.Translation.Y, d.Scale,
                d.Expansion);
  return buf;
}

// Records the recogniser's events in the order they are raised. The handlers keep a pointer to
// this object, so it must stay alive and in place while the recogniser can still raise events.
struct Log {
  std::vector<std::string> lines;
  void Hook(GestureRecognizer& g) {
    g.ManipulationStarted.Add([this](GestureRecognizer*, ManipulationStartedEventArgs& a) {
      lines.push_back(Fmt("started", a.Cumulative));
    });
    g.ManipulationUpdated.Add([this](GestureRecognizer*, ManipulationUpdatedEventArgs& a) {
      // Delta and running total share one entry, so one event is always one line and the number of
      // lines is the number of events.
      lines.push_back(Fmt("delta", a.Delta) + " | " + Fmt("cum", a.Cumulative));
    });
    g.ManipulationCompleted.Add([this](GestureRecognizer*, ManipulationCompletedEventArgs& a) {
      lines.push_back(Fmt("completed", a.Cumulative));
    });
  }
};

// The point is marked as in contact; a test that needs a lifted finger clears the flag on its
// copy.
PointerPoint Touch(std::uint32_t id, double x, double y) {
  PointerPoint p;
  p.PointerId = id;
  p.Position = {x, y};
  p.PointerDeviceType = PointerDeviceType::Touch;
  p.IsInContact = true;
  return p;
}

// d: down, m: move (one or more points in one batch), u: up, c: CompleteGesture.
struct Step {
  char op;
  // A move passes the whole list, down and up read just the first point and so need at least one,
  // and CompleteGesture reads none.
  std::vector<PointerPoint> points;
  // An empty list is a real expectation: the step must raise nothing.
  std::vector<std::string> expect;  // events this step raises
};

struct Case {
  const char* name;
  unsigned settings;
  std::vector<Step> steps;
};

// Translation is the movement of the contacts' centroid, scale the ratio of the finger distances
// and expansion their difference. In the one-at-a-time pinch the fingers start at 100 and 200.
// Moving the second to 300 takes the centroid from 150 to 200 and the distance from 100 to 200:
// T50, S2, E100. Moving the first to 0 brings the centroid back to 150 and the distance to 300:
// T-50, S1.5, E100. Totals add translations and expansions but multiply scales, here 2 * 1.5 = 3.
TEST(GestureRecognizer, Table) {
  // A movement of 2 stays below the start threshold and one of 5 passes it; the started event then
  // carries the whole movement since the press. When a finger joins or leaves, the reference is
  // taken anew while the totals stay. With fingers at 10 and 110 the centroid is 60 and the
  // distance 100; moving them to 0 and 120 gives no translation and S1.2. After the second finger
  // lifts, moving the first from 0 to 5 adds just 5 to the earlier 10.
  const std::vector<Case> cases = {
      {"one-finger drag",
       GS_ManipulationAll,
       {{'d', {Touch(1, 10, 10)}, {}},
        {'m', {Touch(1, 12, 10)}, {}},  // under the start threshold
        {'m', {Touch(1, 20, 10)}, {"started T(10.00,0.00) S1.000 E0.00"}},
        {'m', {Touch(1, 30, 15)}, {"delta T(10.00,5.00) S1.000 E0.00 | cum T(20.00,5.00) S1.000 E0.00"}},
        {'m', {Touch(1, 30, 15)}, {}},  // no change, no update
        {'u', {Touch(1, 30, 15)}, {"completed T(20.00,5.00) S1.000 E0.00"}}}},
      {"a tap is no manipulation",
       GS_ManipulationAll,
       {{'d', {Touch(1, 50, 50)}, {}}, {'m', {Touch(1, 52, 51)}, {}}, {'u', {Touch(1, 52, 51)}, {}}}},
      {"the release point counts as a last move",
       GS_ManipulationAll,
       {{'d', {Touch(1, 0, 0)}, {}},
        {'m', {Touch(1, 10, 0)}, {"started T(10.00,0.00) S1.000 E0.00"}},
        {'u',
         {Touch(1, 20, 0)},
         {"delta T(10.00,0.00) S1.000 E0.00 | cum T(20.00,0.00) S1.000 E0.00",
          "completed T(20.00,0.00) S1.000 E0.00"}}}},
      {"two-finger pinch, one finger at a time",
       GS_ManipulationAll,
       {{'d', {Touch(1, 100, 100)}, {}},
        {'d', {Touch(2, 200, 100)}, {}},
        {'m', {Touch(2, 300, 100)}, {"started T(50.00,0.00) S2.000 E100.00"}},
        {'m', {Touch(1, 0, 100)}, {"delta T(-50.00,0.00) S1.500 E100.00 | cum T(0.00,0.00) S3.000 E200.00"}},
        {'u', {Touch(1, 0, 100)}, {}},
        {'u', {Touch(2, 300, 100)}, {"completed T(0.00,0.00) S3.000 E200.00"}}}},
      {"symmetric pinch in one batch scales without translating",
       GS_ManipulationAll,
       {{'d', {Touch(1, 100, 100)}, {}},
        {'d', {Touch(2, 200, 100)}, {}},
        {'m', {Touch(1, 90, 100), Touch(2, 210, 100)}, {"started T(0.00,0.00) S1.200 E20.00"}},
        {'m',
         {Touch(1, 75, 100), Touch(2, 225, 100)},
         {"delta T(0.00,0.00) S1.250 E30.00 | cum T(0.00,0.00) S1.500 E50.00"}},
        {'m',
         {Touch(1, 100, 100), Touch(2, 200, 100)},
         {"delta T(0.00,0.00) S0.667 E-50.00 | cum T(0.00,0.00) S1.000 E0.00"}},
        {'u', {Touch(2, 200, 100)}, {}},
        {'u', {Touch(1, 100, 100)}, {"completed T(0.00,0.00) S1.000 E0.00"}}}},
      {"a second finger joins and leaves a drag without moving it",
       GS_ManipulationAll,
       {{'d', {Touch(1, 0, 0)}, {}},
        {'m', {Touch(1, 10, 0)}, {"started T(10.00,0.00) S1.000 E0.00"}},
        {'d', {Touch(2, 110, 0)}, {}},
        {'m',
         {Touch(1, 0, 0), Touch(2, 120, 0)},
         {"delta T(0.00,0.00) S1.200 E20.00 | cum T(10.00,0.00) S1.200 E20.00"}},
        {'u', {Touch(2, 120, 0)}, {}},
        {'m', {Touch(1, 5, 0)}, {"delta T(5.00,0.00) S1.000 E0.00 | cum T(15.00,0.00) S1.200 E20.00"}},
        {'u', {Touch(1, 5, 0)}, {"completed T(15.00,0.00) S1.200 E20.00"}}}},
      {"a third contact is ignored",
       GS_ManipulationAll,
       {{'d', {Touch(1, 0, 0)}, {}},
        {'d', {Touch(2, 100, 0)}, {}},
        {'d', {Touch(3, 50, 50)}, {}},
        {'m', {Touch(3, 500, 500)}, {}},
        {'m', {Touch(1, 10, 0), Touch(2, 110, 0)}, {"started T(10.00,0.00) S1.000 E0.00"}},
        {'u', {Touch(3, 500, 500)}, {}},
        {'u', {Touch(1, 10, 0)}, {}},
        {'u', {Touch(2, 110, 0)}, {"completed T(10.00,0.00) S1.000 E0.00"}}}},
      {"horizontal translation only",
       GS_ManipulationTranslateX,
       {{'d', {Touch(1, 0, 0)}, {}},
        {'m', {Touch(1, 2, 10)}, {}},  // vertical movement does not count
        {'m', {Touch(1, 10, 20)}, {"started T(10.00,0.00) S1.000 E0.00"}},
        {'u', {Touch(1, 10, 20)}, {"completed T(10.00,0.00) S1.000 E0.00"}}}},
      {"no scale without the scale setting",
       GS_ManipulationTranslateX | GS_ManipulationTranslateY,
       {{'d', {Touch(1, 100, 100)}, {}},
        {'d', {Touch(2, 200, 100)}, {}},
        {'m', {Touch(1, 50, 100), Touch(2, 250, 100)}, {}},
        {'m', {Touch(1, 60, 110), Touch(2, 260, 110)}, {"started T(10.00,10.00) S1.000 E0.00"}},
        {'u', {Touch(1, 60, 110)}, {}},
        {'u', {Touch(2, 260, 110)}, {"completed T(10.00,10.00) S1.000 E0.00"}}}},
      {"CompleteGesture ends it and forgets the contacts",
       GS_ManipulationAll,
       {{'d', {Touch(1, 0, 0)}, {}},
        {'m', {Touch(1, 0, 8)}, {"started T(0.00,8.00) S1.000 E0.00"}},
        {'c', {}, {"completed T(0.00,8.00) S1.000 E0.00"}},
        {'m', {Touch(1, 0, 50)}, {}},
        {'u', {Touch(1, 0, 50)}, {}},
        {'c', {}, {}}}},
      {"a new gesture starts from zero",
       GS_ManipulationAll,
       {{'d', {Touch(1, 0, 0)}, {}},
        {'m', {Touch(1, 5, 0)}, {"started T(5.00,0.00) S1.000 E0.00"}},
        {'u', {Touch(1, 5, 0)}, {"completed T(5.00,0.00) S1.000 E0.00"}},
        {'d', {Touch(1, 5, 0)}, {}},
        {'m', {Touch(1, 5, -6)}, {"started T(0.00,-6.00) S1.000 E0.00"}},
        {'u', {Touch(1, 5, -6)}, {"completed T(0.00,-6.00) S1.000 E0.00"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recogniser for each case, but one for all its steps: contacts and totals carry over
    // from step to step, and the case about starting from zero depends on that.
    GestureRecognizer g;
    g.GestureSettings = c.settings;
    Log log;
    log.Hook(g);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      // Cleared before each step, so the expectation names what this step raised and not the
      // history.
      log.lines.clear();
      switch (s.op) {
        case 'd': g.ProcessDownEvent(s.points[0]); break;
        // Points in one call are applied together and raise at most one update. Sent one by one,
        // the two halves of a symmetric pinch would each shift the centroid and show up as
        // translation.
        case 'm': g.ProcessMoveEvents(s.points); break;
        case 'u': g.ProcessUpEvent(s.points[0]); break;
        case 'c': g.CompleteGesture(); break;
      }
      EXPECT_EQ(log.lines, s.expect);
    }
    // Each case ends with its contacts lifted or with CompleteGesture, so neither a contact nor a
    // manipulation may be left over.
    EXPECT_FALSE(g.IsActive());
    EXPECT_FALSE(g.IsManipulationActive());
  }
}

TEST(GestureRecognizer, PositionIsTheCentroid) {
  GestureRecognizer g;
  // Collects the position of the three kinds of event in one list, which checks their order as
  // well.
  std::vector<Point> positions;
  g.ManipulationStarted.Add([&](GestureRecognizer*, ManipulationStartedEventArgs& a) { positions.push_back(a.Position); });
  g.ManipulationUpdated.Add([&](GestureRecognizer*, ManipulationUpdatedEventArgs& a) { positions.push_back(a.Position); });
  g.ManipulationCompleted.Add(
      [&](GestureRecognizer*, ManipulationCompletedEventArgs& a) { positions.push_back(a.Position); });
  g.ProcessDownEvent(Touch(1, 0, 0));
  g.ProcessDownEvent(Touch(2, 100, 40));
  g.ProcessMoveEvents({Touch(2, 120, 40)});
  g.ProcessMoveEvents({Touch(1, 20, 20)});
  g.ProcessUpEvent(Touch(1, 20, 20));
  g.ProcessUpEvent(Touch(2, 120, 40));
  // Contacts at (0,0) and (100,40): moving the second to (120,40) starts at the centroid (60,20),
  // and moving the first to (20,20) gives (70,30). Lifting the first raises nothing. Lifting the
  // second completes at (120,40), the place of the one contact that was left.
  EXPECT_EQ(positions, (std::vector<Point>{{60, 20}, {70, 30}, {120, 40}}));
}

// Fed by routed touch events: the press on the element captures the pointer,
// so moves outside it still drive the manipulation; a pinch with two touch ids.
TEST(GestureRecognizer, FedByRoutedPointerEvents) {
  UIRoot root;
  auto grid = MakeRef<Grid>();
  grid->SetBackground(kTransparent);
  root.SetContent(grid);
  root.SetSize({400, 300});
  auto surface = MakeRef<Border>();
  surface->Background = Color::Rgb(0x404040);
  surface->SetHorizontalAlignment(HorizontalAlignment::Left);
  surface->SetVerticalAlignment(VerticalAlignment::Top);
  // With this margin, 200 by 100 and left/top alignment, the surface covers x 50 to 250 and y 50
  // to 150 of the root. The points below are chosen against that area.
  surface->SetMargin(Thickness(50, 50, 0, 0));
  surface->SetWidth(200);
  surface->SetHeight(100);
  grid->Children().Append(surface);
  // The grid is the surface's parent, so moves that the recogniser left unhandled would bubble up
  // and be counted here.
  int gridMoves = 0;
  grid->PointerMoved.Add([&](UIElement*, PointerRoutedEventArgs&) { ++gridMoves; });
  // Needed before the first press, which is aimed at the place where layout puts the surface.
  root.UpdateLayout();

  GestureRecognizer g;
  // From here on the test talks to the root alone; the surface's routed events feed the
  // recogniser.
  g.Attach(*surface);
  Log log;
  log.Hook(g);

  // One finger: drag from inside to outside the element.
  root.PointerDown(Touch(1, 100, 100));
  EXPECT_EQ(root.PointerCaptureOf(1), surface.get());
  root.PointerMove(Touch(1, 150, 100));
  // The end point lies outside the surface, so it arrives only because the press captured the
  // pointer.
  PointerPoint mid = Touch(1, 250, 120), end = Touch(1, 350, 200);
  root.PointerMove(end, {mid});  // intermediate points in one event
  PointerPoint up = end;
  up.IsInContact = false;
  root.PointerUp(up);
  // The intermediate point gets no update of its own: the single delta spans (150,100) to
  // (350,200). The release repeats the last position and therefore adds no further delta.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "started T(50.00,0.00) S1.000 E0.00",
                           "delta T(200.00,100.00) S1.000 E0.00 | cum T(250.00,100.00) S1.000 E0.00",
                           "completed T(250.00,100.00) S1.000 E0.00"}));
  EXPECT_EQ(gridMoves, 0);  // the recogniser handled the moves
  // The capture must end with the contact, or later input with this id would still go to the
  // surface.
  EXPECT_EQ(root.PointerCaptureOf(1), nullptr);

  // Two fingers: pinch out to twice the distance about a fixed centre.
  log.lines.clear();
  root.PointerDown(Touch(3, 100, 100));
  root.PointerDown(Touch(4, 200, 100));
  // The first finger moves alone, so the centroid goes from 150 to 125 and the distance from 100
  // to 150: T-25, S1.5. The second restores the centroid and widens the distance to 200: 200 / 150
  // = 1.333, in total 2.
  root.PointerMove(Touch(3, 50, 100));
  root.PointerMove(Touch(4, 250, 100));
  PointerPoint u3 = Touch(3, 50, 100), u4 = Touch(4, 250, 100);
  u3.IsInContact = u4.IsInContact = false;
  root.PointerUp(u3);
  // One finger is still down, so the manipulation goes on; the completed event belongs to the
  // second release.
  EXPECT_TRUE(g.IsManipulationActive());
  root.PointerUp(u4);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "started T(-25.00,0.00) S1.500 E50.00",
                           "delta T(25.00,0.00) S1.333 E50.00 | cum T(0.00,0.00) S2.000 E100.00",
                           "completed T(0.00,0.00) S2.000 E100.00"}));

  // A cancelled contact completes the manipulation; after Detach nothing is fed.
  log.lines.clear();
  root.PointerDown(Touch(5, 100, 100));
  root.PointerMove(Touch(5, 100, 140));
  // A cancel ends the manipulation with the total reached so far, just as a release would.
  root.PointerCancel(Touch(5, 100, 140));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"started T(0.00,40.00) S1.000 E0.00",
                                                 "completed T(0.00,40.00) S1.000 E0.00"}));
  // The log stays hooked to the recogniser, so an empty log below means that no input reached it,
  // not that nobody was listening.
  g.Detach();
  log.lines.clear();
  root.PointerDown(Touch(6, 100, 100));
  root.PointerMove(Touch(6, 180, 100));
  root.PointerUp(Touch(6, 180, 100));
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
