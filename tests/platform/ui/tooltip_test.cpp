// Tool tip popups on a virtual clock: shown after the pointer rests over an
// element for the delay, hidden on exit, press, wheel, leaving the view and
// after the show duration; text from the element's record; no sleeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/ui/controls.h"
#include "platform/ui/root.h"
#include "platform/ui/tooltip.h"

using namespace vp;
using namespace vp::ui;
using namespace std::chrono_literals;

namespace {

// Drives the tool tip controller with pointer events on a small laid-out view, with time moved by
// hand. View owns the clock, dispatcher, element tree and controller; events go in through the
// root, Run lets time pass, and the outcome is read from the controller and its popup. The table
// test plays scripts of actions, each script on a fresh View, and compares the popup's text after
// every action. The other tests check the popup's place, its events, the service and a changed
// delay.
struct View {
  VirtualClock clock;
  Dispatcher dispatcher{&clock};
  UIRoot root;
  Ref<Grid> grid = MakeRef<Grid>();
  Ref<Button> play, stop, plain;
  Ref<Border> panel;
  Ref<Border> inner;
  // Built from the root and the dispatcher, so it must be declared after both; members are
  // destroyed in reverse order, so it also goes before them.
  ToolTipController tips{root, dispatcher};

  View() {
    // The grid itself has to be found under the pointer: the popup test gives it a tip and rests
    // at 395, 295, where no other element lies.
    grid->SetBackground(kTransparent);
    root.SetContent(grid);
    root.SetSize({400, 300});
    play = Place(MakeRef<Button>(), {10, 10, 100, 40});
    play->SetContent(L"Play");
    ToolTipService::SetToolTip(play.get(), L"Play (Space)");
    stop = Place(MakeRef<Button>(), {200, 10, 100, 40});
    ToolTipService::SetToolTip(stop.get(), L"Stop");
    plain = Place(MakeRef<Button>(), {10, 100, 100, 40});  // no tool tip
    panel = Place(MakeRef<Border>(), {200, 100, 150, 150});
    panel->Background = Color::Rgb(0x303030);
    ToolTipService::SetToolTip(panel.get(), L"Panel");
    inner = MakeRef<Border>();
    inner->Background = Color::Rgb(0x505050);
    inner->SetWidth(50);
    inner->SetHeight(50);
    panel->SetChild(inner);
    // Arranges the elements now, so that the first pointer event meets them at their final bounds.
    root.UpdateLayout();
  }
  // With left and top alignment the margin acts as an absolute position: {200, 10, 100, 40} covers
  // x 200 to 300 and y 10 to 50.
  template <class T>
  Ref<T> Place(Ref<T> e, Rect r) {
    e->SetHorizontalAlignment(HorizontalAlignment::Left);
    e->SetVerticalAlignment(VerticalAlignment::Top);
    e->SetMargin(Thickness(r.X, r.Y, 0, 0));
    e->SetWidth(r.Width);
    e->SetHeight(r.Height);
    grid->Children().Append(e);
    return e;
  }
  // Time moves first, in one jump, so that the dispatcher then sees the new time when it runs what
  // is due.
  void Run(Duration d) {
    clock.Advance(d);
    dispatcher.ProcessPending();
  }
};

// The button and contact flags go together, so a plain move or a release carries neither. Device
// type and pointer id keep their defaults; the touch action sets both itself.
PointerPoint Mouse(double x, double y, bool left = false) {
  PointerPoint p;
  p.Position = {x, y};
  p.Properties.IsLeftButtonPressed = left;
  p.IsInContact = left;
  return p;
}

// Actions: m x y (move), w ms (advance the clock and pump), d/u x y (press/release),
// s (wheel), l (leave the view), t x y (touch move).
struct Act {
  char op;
  // For w, a holds the milliseconds and b is unused; l reads neither.
  double a = 0, b = 0;
  std::wstring shown;  // tool tip text open after the action ("" when closed)
};

// The actions share one View, so each starts from the state the earlier ones left.
struct Case {
  const char* name;
  std::vector<Act> acts;
};

TEST(ToolTips, Table) {
  // The waits pin both limits from each side: closed at 799 ms and open at 800, still open 4999 ms
  // after that and closed at 5000. In the second case the move from x 50 to 70 comes at 500 ms and
  // restarts the wait, so another 500 ms shows nothing; the step to 71 does not restart it, and
  // 500 + 300 reaches 800.
  const std::vector<Case> cases = {
      {"shows after the delay, hides on exit",
       {{'m', 50, 30, L""},
        {'w', 799, 0, L""},
        {'w', 1, 0, L"Play (Space)"},
        {'m', 60, 32, L"Play (Space)"},  // moving inside keeps it
        {'m', 150, 30, L""}}},          // onto the background
      {"moving restarts the rest delay",
       {{'m', 50, 30, L""},
        {'w', 500, 0, L""},
        {'m', 70, 30, L""},
        {'w', 500, 0, L""},
        {'m', 71, 30, L""},  // inside the tolerance: the delay runs on
        {'w', 300, 0, L"Play (Space)"}}},
      {"hides on press and stays hidden until the pointer leaves",
       {{'m', 50, 30, L""},
        {'w', 800, 0, L"Play (Space)"},
        {'d', 50, 30, L""},
        {'u', 50, 30, L""},
        {'m', 60, 30, L""},
        {'w', 2000, 0, L""},
        {'m', 150, 30, L""},
        {'m', 50, 30, L""},
        {'w', 800, 0, L"Play (Space)"}}},
      {"a press before the delay cancels it",
       {{'m', 50, 30, L""}, {'w', 400, 0, L""}, {'d', 50, 30, L""}, {'w', 1000, 0, L""}}},
      {"going to another element shows its tip after its own delay",
       {{'m', 50, 30, L""},
        {'w', 800, 0, L"Play (Space)"},
        {'m', 250, 30, L""},
        {'w', 799, 0, L""},
        {'w', 1, 0, L"Stop"}}},
      {"an element without a tip shows none",
       {{'m', 50, 120, L""}, {'w', 5000, 0, L""}}},
      {"a child shows the tip of its ancestor, and moving into it is no exit",
       {{'m', 320, 200, L""},
        {'w', 800, 0, L"Panel"},
        {'m', 220, 120, L"Panel"},  // over the inner border
        {'m', 500, 500, L""}}},
      {"hides after the show duration",
       {{'m', 50, 30, L""}, {'w', 800, 0, L"Play (Space)"}, {'w', 4999, 0, L"Play (Space)"}, {'w', 1, 0, L""},
        {'m', 55, 30, L""}, {'w', 5000, 0, L""}}},
      {"hides on wheel and on leaving the view",
       {{'m', 50, 30, L""},
        {'w', 800, 0, L"Play (Space)"},
        {'s', 50, 30, L""},
        {'m', 150, 30, L""},
        {'m', 50, 30, L""},
        {'w', 800, 0, L"Play (Space)"},
        {'l', 0, 0, L""},
        {'m', 50, 30, L""},
        {'w', 800, 0, L"Play (Space)"}}},
      {"touch does not open tips",
       {{'t', 50, 30, L""}, {'w', 5000, 0, L""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new View per case starts with its own clock and controller, so no open tip or running
    // delay carries over.
    View v;
    for (std::size_t i = 0; i < c.acts.size(); ++i) {
      SCOPED_TRACE("action " + std::to_string(i));
      const Act& a = c.acts[i];
      switch (a.op) {
        case 'm': v.root.PointerMove(Mouse(a.a, a.b)); break;
        case 'w': v.Run(std::chrono::milliseconds(std::int64_t(a.a))); break;
        case 'd': v.root.PointerDown(Mouse(a.a, a.b, true)); break;
        case 'u': v.root.PointerUp(Mouse(a.a, a.b)); break;
        case 's': {
          PointerPoint p = Mouse(a.a, a.b);
          p.Properties.MouseWheelDelta = 120;
          v.root.PointerWheel(p);
          break;
        }
        case 'l': v.root.PointerLeaveView(1); break;
        case 't': {
          PointerPoint p = Mouse(a.a, a.b);
          p.PointerDeviceType = PointerDeviceType::Touch;
          p.PointerId = 7;
          v.root.PointerMove(p);
          break;
        }
      }
      // Stays empty while the tip is closed, so the one comparison below catches a tip that is
      // open too early, missing or showing the wrong text.
      std::wstring shown;
      if (v.tips.IsOpen()) {
        // Stops the test on null, since the lines after it use the popup. The overlay check ties
        // the controller's open state to what the root really holds.
        ASSERT_NE(v.tips.Popup(), nullptr);
        EXPECT_TRUE(v.root.HasOverlay(v.tips.Popup()));
        shown = v.tips.Popup()->ContentText();
      }
      EXPECT_EQ(shown, a.shown);
    }
  }
}

TEST(ToolTips, PopupSitsBelowThePointerInsideTheViewAndRaisesEvents) {
  View v;
  std::vector<std::string> log;
  // The handlers get the element that owns the tip, not the popup, so the log shows whose tip
  // opened or closed.
  v.tips.Opened.Add([&](UIElement* e) { log.push_back(e == v.play.get() ? "opened play" : "opened ?"); });
  v.tips.Closed.Add([&](UIElement* e) { log.push_back(e == v.play.get() ? "closed play" : "closed ?"); });
  v.root.PointerMove(Mouse(50, 30));
  v.Run(800ms);
  ASSERT_TRUE(v.tips.IsOpen());
  EXPECT_EQ(v.tips.Owner(), v.play.get());
  EXPECT_EQ(v.tips.Text(), L"Play (Space)");
  // The popup joined the root after the last layout, so its bounds are read only after another
  // one.
  v.root.UpdateLayout();
  Rect b = v.tips.Popup()->BoundsInRoot();
  // The pointer rests at 50, 30: the popup takes its x and sits 20 below it.
  EXPECT_DOUBLE_EQ(b.X, 50);
  EXPECT_DOUBLE_EQ(b.Y, 50);
  EXPECT_GT(b.Width, 20);
  EXPECT_GT(b.Height, 10);
  EXPECT_FALSE(v.tips.Popup()->IsHitTestVisible());
  // The popup does not take the pointer: a move over it still hits the button.
  v.root.PointerMove(Mouse(55, 40));
  EXPECT_TRUE(v.tips.IsOpen());
  // Between the two upper buttons, which end at x 110 and start at x 200, only the grid is hit,
  // and it has no tip yet.
  v.root.PointerMove(Mouse(150, 30));
  // Comparing the whole log also shows that the move inside the button raised no further events.
  EXPECT_EQ(log, (std::vector<std::string>{"opened play", "closed play"}));

  // Near the right and bottom edges the popup is moved back inside the view.
  ToolTipService::SetToolTip(v.grid.get(), L"A long tool tip text near the edge");
  v.root.PointerMove(Mouse(395, 295));
  v.Run(800ms);
  ASSERT_TRUE(v.tips.IsOpen());
  v.root.UpdateLayout();
  b = v.tips.Popup()->BoundsInRoot();
  EXPECT_LE(b.X + b.Width, 400.0);
  EXPECT_LE(b.Y + b.Height, 300.0);
  // Placed 20 below the pointer, the top would be at 315, outside the view, so it has to end up
  // above the pointer's own y.
  EXPECT_LT(b.Y, 295.0);
}

// Writes the text through the installed service and reads it back through the static
// ToolTipService, which shows that both use the same record; the popup then shows that text too.
TEST(ToolTips, ServiceStoresTheRecordAndTheDelayIsConfigurable) {
  ElementToolTipService::Install();
  auto svc = GetToolTipService();
  ASSERT_NE(svc, nullptr);
  View v;
  svc->SetToolTip(*v.plain, L"Plain");
  EXPECT_EQ(ToolTipService::GetToolTip(v.plain.get()), L"Plain");
  // Set before the pointer arrives, so the wait that the next move starts already uses it.
  v.tips.InitialShowDelay = 200ms;
  v.root.PointerMove(Mouse(50, 120));
  v.Run(199ms);
  EXPECT_FALSE(v.tips.IsOpen());
  v.Run(1ms);
  ASSERT_TRUE(v.tips.IsOpen());
  EXPECT_EQ(v.tips.Popup()->ContentText(), L"Plain");
  // The installed service is shared by the whole process, so it is removed for the tests that run
  // later.
  SetToolTipService(nullptr);
}

}  // namespace
