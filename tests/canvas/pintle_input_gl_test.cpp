// The canvas's pointer input, scripted: the kaleidoscope centre tap, pinch and
// wheel zoom, shape and freehand strokes, the buttons that pan and drop, the
// one guide a frame and the screen-to-canvas mapping.
#include <string>

#include "tests/canvas/pintle_fixture.h"

using namespace irr;

namespace {

class PintleInput : public PintleFixture {
 protected:
  // Mouse events (pointer 0, no touches).
  void Press(float x, float y, int button = 0) { canvas->OnInput(button, 1, x, y, nullptr); }
  void Move(float x, float y) { canvas->OnInput(0, 0, x, y, nullptr); }
  void Release(float x, float y, int button = 0) { canvas->OnInput(button, 2, x, y, nullptr); }
  // Touch 2 moves to x while touch 1 stays at (300, 300).
  void PinchTo(float x) {
    PintlePointerState s;
    s.pointerId = 2;
    s.touches.push_back({1, 300, 300, 300, 300});
    s.touches.push_back({2, x, 300, touchX, 300});
    touchX = x;
    canvas->OnInput(0, 0, x, 300, &s);
  }
  float touchX = 400;
};

TEST_F(PintleInput, KaleidoscopeTapsSetTheCentreThenDraw) {
  Pintle& c = Make();
  std::wstring message;
  float seconds = 0;
  c.record.timedMessage = [&](const std::wstring& m, float s) {
    message = m;
    seconds = s;
  };
  c.kaleidoState = 1;
  Press(450, 250);
  EXPECT_EQ(c.kaleidoState, 2);
  EXPECT_EQ(c.kaleidoCenter, c.ScreenToCanvas(450, 250));
  EXPECT_EQ(message, L"Draw in the Kaleido Ring. Or click Kaleido button again to exit Kaleido mode.");
  EXPECT_EQ(seconds, 5.0f);
  EXPECT_FALSE(c.stroking);
  Release(450, 250);
  Press(460, 260);
  EXPECT_TRUE(c.stroking);
  EXPECT_EQ(c.activeId, 0);
}

TEST_F(PintleInput, PinchZoomNeedsATrend) {
  record.pinchZoom = 1;
  Pintle& c = Make();
  // Within 0.993..1.007 nothing ever zooms.
  for (int i = 0; i < 10; ++i) PinchTo(touchX * 1.004f - 300 * 0.004f);
  EXPECT_EQ(c.ViewScale(), 1.0f);
  EXPECT_EQ(PinchTrend().counter, 0);
  // Widening moves: the first one only starts the trend.
  PinchTo(300 + 100 * 1.05f);
  EXPECT_EQ(c.ViewScale(), 1.0f);
  EXPECT_EQ(PinchTrend().counter, 1);
  PinchTo(300 + 105 * 1.05f);
  EXPECT_GT(PinchTrend().counter, 1);
  EXPECT_NEAR(c.ViewScale(), 1.05f, 1e-4);
  EXPECT_FALSE(c.stroking);
  // Touches that met give no ratio: the move is ignored.
  PintlePointerState s;
  s.pointerId = 2;
  s.touches.push_back({1, 300, 300, 300, 300});
  s.touches.push_back({2, 310, 300, 300, 300});
  const float scale = c.ViewScale();
  c.OnInput(0, 0, 310, 300, &s);
  EXPECT_EQ(c.ViewScale(), scale);
}

TEST_F(PintleInput, WheelZoomClampsAndReturnsHome) {
  Pintle& c = Make();
  for (int i = 0; i < 40; ++i) c.OnInput(0, 3, 1200, 0, nullptr);
  EXPECT_EQ(c.ViewScale(), 5.0f);
  c.SetView(core::vector2df(40, -30), 1.0f);
  c.OnInput(0, 3, -900, 0, nullptr);  // 0.25: stays where it is
  EXPECT_NEAR(c.ViewScale(), 0.25f, 1e-6);
  EXPECT_EQ(c.ViewPosition(), core::vector2df(40, -30));
  c.OnInput(0, 3, -240, 0, nullptr);  // 0.2: the view returns home
  EXPECT_NEAR(c.ViewScale(), 0.2f, 1e-6);
  EXPECT_EQ(c.ViewPosition(), core::vector2df(0, 0));
  for (int i = 0; i < 5; ++i) c.OnInput(0, 3, -1000, 0, nullptr);
  EXPECT_NEAR(c.ViewScale(), 0.2f, 1e-6);
}

TEST_F(PintleInput, StrokesCommitWithTheRightPoints) {
  Pintle& c = Make();
  // A shape keeps its press point while dragging: two points in the end.
  c.SetShape(1);
  Press(300, 300);
  for (int i = 1; i <= 6; ++i) Move(300 + 20.0f * float(i), 300 - 10.0f * float(i));
  Release(440, 230);
  ASSERT_EQ(c.history.history.size(), 1u);
  EXPECT_EQ(c.history.history[0].points.size(), 2u);
  EXPECT_EQ(c.history.history[0].head.st, 1u);
  EXPECT_TRUE(c.brush.points.empty());
  EXPECT_EQ(c.activeId, -2);
  // Freehand keeps every move.
  c.SetShape(0);
  c.ResetInput();
  Press(200, 200);
  for (int i = 1; i <= 4; ++i) Move(200 + 25.0f * float(i), 200 + 5.0f * float(i));
  Release(330, 230);
  ASSERT_EQ(c.history.history.size(), 2u);
  EXPECT_EQ(c.history.history[1].points.size(), 6u);
}

TEST_F(PintleInput, ButtonsPanAndDrop) {
  Pintle& c = Make();
  Press(300, 300);
  Move(340, 320);
  Press(500, 500, 1);  // panning
  EXPECT_TRUE(c.panning);
  Move(510, 490);
  EXPECT_EQ(c.ViewPosition(), core::vector2df(10, 10));
  Release(510, 490, 1);  // only stops panning
  EXPECT_FALSE(c.panning);
  EXPECT_TRUE(c.stroking);
  EXPECT_TRUE(c.history.history.empty());
  Release(380, 340);
  EXPECT_EQ(c.history.history.size(), 1u);
  // Button 2 drops the live stroke: nothing is kept.
  Press(300, 300);
  Move(350, 300);
  Press(350, 300, 2);
  EXPECT_FALSE(c.stroking);
  EXPECT_TRUE(c.brush.points.empty());
  Release(360, 300);
  EXPECT_EQ(c.history.history.size(), 1u);
}

TEST_F(PintleInput, OneGuideAFrame) {
  Pintle& c = Make();
  c.ResetInput();
  Press(300, 300);
  for (int i = 1; i <= 20; ++i) Move(300 + 4.0f * float(i), 300);
  EXPECT_EQ(c.liveRenders, 1u);
  EXPECT_TRUE(c.liveTile()->isVisible());
  EXPECT_EQ(c.brush.points.size(), 21u);
  c.ResetInput();
  EXPECT_EQ(c.liveRenders, 0u);
  Move(400, 310);
  EXPECT_EQ(c.liveRenders, 1u);
  Release(400, 310);
  EXPECT_FALSE(c.liveTile()->isVisible());
}

TEST_F(PintleInput, ScreenToCanvas) {
  Pintle& c = Make();  // 512 x 512 on an 800 x 600 screen
  struct Case {
    float px, py, scale, x, y, cx, cy;
  } cases[] = {
      {0, 0, 1, 400, 300, 256, 256},   {0, 0, 1, 144, 44, 0, 0},       {0, 0, 2, 144, 44, 128, 128},
      {10, -20, 2, 400, 300, 251, 246}, {-50, 40, 0.5f, 100, 500, -244, 736},
  };
  for (const Case& k : cases) {
    c.SetView(core::vector2df(k.px, k.py), k.scale);
    const core::vector2df p = c.ScreenToCanvas(k.x, k.y);
    EXPECT_NEAR(p.X, k.cx, 1e-3) << k.x << "," << k.y << " scale " << k.scale;
    EXPECT_NEAR(p.Y, k.cy, 1e-3) << k.x << "," << k.y << " scale " << k.scale;
  }
}

}  // namespace

namespace {

TEST_F(PintleInput, KaleidoscopeStrokeLandsInEverySegment) {
  Pintle& c = Make();  // ring radius 256 around the tap
  c.SetKaleidoSegments(4, 0);
  c.kaleidoState = 1;
  Press(400, 300);  // the canvas centre (256, 256)
  Release(400, 300);
  ASSERT_EQ(c.kaleidoState, 2);
  EXPECT_EQ(c.kaleidoCenter, core::vector2df(256, 256));
  // A short stroke right of the centre.
  Press(500, 300);
  for (int i = 1; i <= 5; ++i) Move(500 + 10.0f * float(i), 300);
  Release(560, 300);
  ASSERT_EQ(c.history.history.size(), 1u);
  EXPECT_TRUE(c.history.history[0].head.IsKaleido());
  EXPECT_EQ(c.history.history[0].head.kldSegments, 4);
  const auto* px = static_cast<const std::uint8_t*>(c.painting()->lock(video::ETLM_READ_ONLY));
  ASSERT_TRUE(px);
  auto alpha = [&](int x, int y) { return px[std::size_t(y) * c.painting()->getPitch() + std::size_t(x) * 4 + 3]; };
  // The stroke and its copies a quarter turn apart, 130 pixels from the centre.
  EXPECT_GT(alpha(256 + 130, 256), 100);
  EXPECT_GT(alpha(256 - 130, 256), 100);
  EXPECT_GT(alpha(256, 256 + 130), 100);
  EXPECT_GT(alpha(256, 256 - 130), 100);
  EXPECT_EQ(alpha(256 + 92, 256 + 92), 0);  // between two copies
  c.painting()->unlock();
}

}  // namespace
