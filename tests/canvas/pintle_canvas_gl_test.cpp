// The canvas itself: kaleidoscope segments and patterns, brush presets and the
// library, seamless tiles, the state file, the text brush's redraws and the
// per-frame animation.
#include <cmath>
#include <string>

#include "tests/canvas/pintle_fixture.h"

using namespace irr;

namespace {

using PintleCanvas = PintleFixture;

// Lists the segments whose own visible flag is set. `isVisible` ignores the parents, so this says
// nothing about a hidden ring group, which the tests check separately.
std::vector<int> Shown(const Pintle& c) {
  std::vector<int> v;
  for (int i = 0; i < Pintle::kMaxSegments; ++i)
    if (c.segmentNode(i) && c.segmentNode(i)->isVisible()) v.push_back(i);
  return v;
}

TEST_F(PintleCanvas, KaleidoSegmentsFollowCountAndPattern) {
  Pintle& c = Make();
  ASSERT_TRUE(c.root());
  EXPECT_STREQ(c.root()->getName(), "TqlKaleidoRoot");
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(c.segmentNode(i)) << i;
  EXPECT_EQ(c.segmentNode(4)->getID(), 37104);
  // Outside state 2 only the count is kept.
  c.SetKaleidoSegments(12, 1);
  EXPECT_EQ(c.segmentCount, 12);
  EXPECT_TRUE(Shown(c).empty());
  EXPECT_FALSE(c.ringGroup()->isVisible());

  c.SetKaleidoCenter(core::vector2df(200, 150), true);
  EXPECT_EQ(c.kaleidoState, 2);
  EXPECT_TRUE(c.ringGroup()->isVisible());
  // Canvas y runs down and scene y runs up, hence the changed sign.
  EXPECT_EQ(c.centreNode()->getPosition(), core::vector3df(200, -150, 0));
  // The earlier call came before state 2 and stored just the count, so it is repeated to lay out
  // the segments.
  c.SetKaleidoSegments(12, 1);
  // Pattern 1 leaves out every third segment: 2, 5, 8 and 11 are hidden, and 8 of 12 remain.
  EXPECT_EQ(Shown(c), (std::vector<int>{0, 1, 3, 4, 6, 7, 9, 10}));
  EXPECT_EQ(c.brush.head.kldPattern, 1);
  c.SetKaleidoSegments(12, 0);
  EXPECT_EQ(Shown(c).size(), 12u);
  // Twelve segments are 360 / 12 = 30 degrees apart, so segment 3 is turned by -90.
  EXPECT_NEAR(c.segmentNode(3)->getRotation().Z, -90.0f, 1e-3);
  c.SetKaleidoSegments(40, 0);
  // There are 30 nodes, so at most 30 show, but angles and depths still follow the requested 40:
  // 360 / 40 = 9 degrees a step.
  EXPECT_EQ(Shown(c).size(), 30u);
  for (int i : {1, 7, 29}) {
    // The node keeps its angle in 0..360.
    float z = c.segmentNode(i)->getRotation().Z;
    float want = -float(i) * 9.0f;
    // The added 720 keeps the argument of `fmod` positive. For segment 29, -261 may come back as
    // 99; the difference of 360 still reduces to 0.
    EXPECT_NEAR(std::fmod(z - want + 720.0f, 360.0f), 0.0f, 1e-3) << i;
    // Each segment lies a little deeper than the one before, -2.125 for 1 and -2.825 for 29, so no
    // two share a depth.
    EXPECT_NEAR(c.segmentNode(i)->getPosition().Z, -2.1f - float(i) / 40.0f, 1e-5) << i;
  }
}

TEST_F(PintleCanvas, PresetsAndLibraryBrushes) {
  Pintle& c = Make();
  ASSERT_TRUE(c.SelectBrush(0, 8, true, 3, false));
  EXPECT_EQ(c.brush.head.pid, 3);
  EXPECT_EQ(c.brush.head.rotWord, 1u);
  EXPECT_EQ(c.brush.head.rotsc, 5.0f);
  EXPECT_EQ(c.brush.head.morphWord, 1u);
  EXPECT_EQ(c.brush.head.hueWord, 0x801u);
  EXPECT_EQ(c.brush.head.optionBits & 1u, 1u);
  EXPECT_TRUE(c.builtIn);
  EXPECT_EQ(c.brushSlots[0].head.pid, 3);  // the second slot follows the selection

  // Number 25 has no preset. The call still succeeds, but falls back to pid 1 instead of the 7
  // passed in, clears the hue and is not marked built-in.
  ASSERT_TRUE(c.SelectBrush(0, 25, true, 7, false));
  EXPECT_EQ(c.brush.head.pid, 1);
  EXPECT_EQ(c.brush.head.hueWord, 0u);
  EXPECT_FALSE(c.builtIn);

  BrushLibrary& lib = GetBrushLibrary();
  // The library is shared by the whole process, so a copy is kept and put back at the end.
  const BrushLibrary keptLib = lib;
  for (int i = 0; i < 3; ++i) {
    lib.entries[0][i] = StrokeFileRecord{};
    lib.entries[0][i].pid = 10 + i;
    lib.entries[0][i].brushRotMul = 2.5f;
  }
  // A pid of 0 ends the list, which makes `Count` arrive at 3.
  lib.entries[0][3].pid = 0;
  lib.Count();
  ASSERT_EQ(lib.counts[0], 3);
  c.brush.textStroke = 1;
  const StrokeFileRecord before = c.brush.head;
  // Index 3 is one past the last brush. The refusal leaves the record untouched byte for byte, yet
  // still switches the text stroke off.
  EXPECT_FALSE(c.SelectBrush(0, 3, false, 0, false));
  EXPECT_EQ(std::memcmp(&before, &c.brush.head, sizeof before), 0);
  EXPECT_EQ(c.brush.textStroke, 0u);
  ASSERT_TRUE(c.SelectBrush(0, 2, false, 0, false));
  EXPECT_EQ(c.brush.head.pid, 12);
  EXPECT_EQ(c.brush.head.brushRotMul, 2.5f);  // the library options come along
  EXPECT_FALSE(c.builtIn);
  lib = keptLib;
}

TEST_F(PintleCanvas, SeamlessTilesRepeatToCoverTheView) {
  struct Case {
    u32 viewW, viewH, canvas, repeat;
  } cases[] = {{1024, 600, 256, 9}, {512, 512, 512, 3}, {800, 600, 512, 4}, {100, 100, 256, 3}};
  for (const Case& k : cases)
    EXPECT_EQ(Pintle::TileRepeatCount(k.viewW, k.viewH, k.canvas, k.canvas), k.repeat) << k.viewW << "x" << k.viewH;
  // These must be set before `Make`, which builds the canvas from the record.
  record.seamless = 1;
  record.canvasWidth = record.canvasHeight = 256;
  record.viewWidth = 1024;
  record.viewHeight = 600;
  Pintle& c = Make();
  EXPECT_EQ(c.tileRepeat, 9u);
  // Nine tiles of 256 give 2304 px, well beyond the 1024-px view. Even a view smaller than one
  // tile gets three.
  EXPECT_EQ(c.displayWidth, 9u * 256);
  EXPECT_EQ(c.record.tileWidth, 256u);
  EXPECT_TRUE(scene->getMeshCache()->getMeshByName("msTileSL256256"));
  EXPECT_TRUE(c.paintingTile()->isVisible());
  // The tile shows the painting texture itself, not a copy, so its repeats follow what is painted.
  EXPECT_EQ(c.paintingTile()->getMaterial(0).getTexture(0), c.painting());
}

TEST_F(PintleCanvas, StateFileTakesOnlyA560ByteImage) {
  PintleInitRecord r;
  r.cacheStrokes = 1;
  std::string bytes(560, '\0');
  // The options are 32-bit little-endian values from byte 152, so the fourth is at 164 and the
  // fifth at 168.
  bytes[152] = 7;        // first user option 7
  bytes[152 + 12] = 3;   // fourth: 3; the fifth stays 0
  // One byte too short and one too long. The 0x01 filling would show up in the options if a
  // refused image were partly applied.
  for (std::size_t size : {559u, 561u}) {
    PintleInitRecord t = r;
    EXPECT_FALSE(Pintle::ApplyCanvasState(t, std::string(size, '\x01')));
    EXPECT_EQ(t.userOptions, r.userOptions);
    EXPECT_EQ(t.cacheStrokes, 1u);
  }
  ASSERT_TRUE(Pintle::ApplyCanvasState(r, bytes));
  EXPECT_EQ(r.userOptions[0], 7u);
  EXPECT_EQ(r.userOptions[3], 3u);
  // A fifth option of 0 turns caching off, although the record had it on.
  EXPECT_EQ(r.cacheStrokes, 0u);
  bytes[152 + 16] = 1;  // fifth option set: caching stays
  PintleInitRecord s;
  s.cacheStrokes = 1;
  ASSERT_TRUE(Pintle::ApplyCanvasState(s, bytes));
  EXPECT_EQ(s.cacheStrokes, 1u);
}

TEST_F(PintleCanvas, SameTextBrushDrawsOnce) {
  Pintle& c = Make();
  // Building the canvas may already have drawn the text, so counts are taken relative to this one.
  const std::uint32_t start = c.textDrawCount;
  const std::wstring text = L"Hello";
  EXPECT_TRUE(c.SetTextBrush(&text, nullptr, false));
  EXPECT_FALSE(c.SetTextBrush(&text, nullptr, false));
  EXPECT_EQ(c.textDrawCount, start + 1);
  EXPECT_TRUE(c.SetTextBrush(&text, nullptr, true));  // forced
  EXPECT_GE(c.textEntry.style.fFontSize, 80.0f);
  EXPECT_EQ(c.textDrawCount, start + 2);
}

TEST_F(PintleCanvas, AnimatedCanvasRedrawsEachFrameAndPhaseReturns) {
  Pintle& c = Make();
  float now = 30.0f;
  // Replaces the real clock, so the test decides how much time passes between updates.
  c.clock = [&] { return now; };
  const std::uint32_t start = c.redrawCount;
  c.Update();
  EXPECT_EQ(c.redrawCount, start);  // still and at phase 0: nothing to redraw
  c.animated = true;
  for (int i = 0; i < 3; ++i) {
    now += 1.0f;
    c.Update();
  }
  EXPECT_EQ(c.redrawCount, start + 3);
  // The phase is the clock's seconds over 60, here 33 / 60 = 0.55, and not the time since the
  // animation started.
  EXPECT_NEAR(c.phase, 33.0f / 60.0f, 1e-6);
  // While a stroke is drawn the animation holds: the phase returns to 0 once.
  c.stroking = true;
  c.Update();
  EXPECT_EQ(c.phase, 0.0f);
  // The one redraw shows the canvas at phase 0. The next update finds nothing changed and draws
  // nothing.
  EXPECT_EQ(c.redrawCount, start + 4);
  c.Update();
  EXPECT_EQ(c.redrawCount, start + 4);
  c.stroking = false;
  c.animated = false;
  c.Update();  // the frame after the animation stopped redraws once more
  EXPECT_EQ(c.phase, 0.0f);
  EXPECT_EQ(c.redrawCount, start + 5);
  c.Update();
  EXPECT_EQ(c.redrawCount, start + 5);
}

}  // namespace
