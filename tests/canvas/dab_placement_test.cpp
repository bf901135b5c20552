// Dab placement by shape, spacing and reveal limit, the generated pens, and
// the canvas effect's CPU side (copies, wrap, stamp, morph and hue phases,
// time terms), all without a graphics device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "canvas/pens.h"
#include "canvas/pintle.h"

namespace {

class DabPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    record.toolLayout = 0;
    canvas = std::make_unique<Pintle>(record);
  }
  // The dab centres the live effect holds after placing the stroke.
  std::vector<StrokePoint> Place(StrokeRecord& s, std::uint32_t pen = 64) {
    canvas->PlaceDabs(s, 512, 512, pen, pen);
    std::vector<StrokePoint> out;
    const auto& l = canvas->effect().dabList();
    for (int i = 0; i < canvas->effect().dabCount(); ++i) out.push_back({l[i * 4].Normal.X, l[i * 4].Normal.Y});
    return out;
  }
  static StrokeRecord Stroke(std::uint32_t shape, std::initializer_list<StrokePoint> pts, std::uint16_t div = 10) {
    StrokeRecord s;
    s.head.pid = 1;
    s.head.st = shape;
    s.head.divOvrrX10 = div;
    s.points = pts;
    return s;
  }
  PintleInitRecord record;
  std::unique_ptr<Pintle> canvas;
};

TEST_F(DabPlacement, PolylineSpacing) {
  StrokeRecord s = Stroke(1, {{0, 10}, {100, 10}}, 20);
  auto dabs = Place(s);
  ASSERT_EQ(dabs.size(), 51u);
  EXPECT_FLOAT_EQ(dabs[1].x, 100.0f / 51.0f);
  EXPECT_LT(dabs.back().x, 100.0f);  // the end point itself is not dabbed
  EXPECT_FLOAT_EQ(s.drawnLength, 100.0f);
}

TEST_F(DabPlacement, CircleRuns360ChordsFrom90Degrees) {
  StrokeRecord s = Stroke(2, {{0, 0}, {10, 0}}, 20);
  auto dabs = Place(s);
  ASSERT_EQ(dabs.size(), 360u);  // each chord (about 0.17 px) gets one dab
  EXPECT_NEAR(dabs[0].x, 10.0f, 1e-4);
  EXPECT_NEAR(dabs[0].y, 0.0f, 1e-4);
  EXPECT_NEAR(s.drawnLength, 2 * 3.14159265f * 10, 0.05);
  // Arc start 10 and no span: from 50 to 360 degrees after the offset.
  StrokeRecord arc = Stroke(2, {{0, 0}, {10, 0}}, 20);
  arc.head.arcStart = 10;
  EXPECT_EQ(Place(arc).size(), 310u);
}

TEST_F(DabPlacement, Shape8RectangleUsesTheWidthOnEveryEdge) {
  StrokeRecord s = Stroke(8, {{50, 50}, {40, 45}}, 10);
  auto dabs = Place(s);
  ASSERT_EQ(dabs.size(), 4u * 21);
  EXPECT_FLOAT_EQ(s.drawnLength, 60.0f);
  // Edge order of shape 8: top, bottom, right upwards, left upwards.
  EXPECT_FLOAT_EQ(dabs[0].x, 40);
  EXPECT_FLOAT_EQ(dabs[0].y, 45);
  EXPECT_FLOAT_EQ(dabs[21].y, 55);
  EXPECT_FLOAT_EQ(dabs[42].x, 60);
  EXPECT_FLOAT_EQ(dabs[42].y, 55);
  EXPECT_FLOAT_EQ(dabs[63].x, 40);
}

TEST_F(DabPlacement, FreehandBezierGroupsOfThree) {
  const struct {
    int points;
    float firstOfLastGroupX;  // the first dab of the last group drawn
    int groups;
  } cases[] = {{3, 0, 0}, {6, 0, 1}, {7, 30, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    StrokeRecord s = Stroke(0, {}, 10);
    for (int i = 0; i < c.points; ++i) s.points.push_back({float(10 * i), 100});
    auto dabs = Place(s);
    if (c.groups == 0) {
      EXPECT_TRUE(dabs.empty());
      continue;
    }
    // Each group of 30 px gets 31 dabs; the second starts at point 3.
    ASSERT_EQ(dabs.size(), std::size_t(31 * c.groups));
    EXPECT_FLOAT_EQ(dabs[31 * (c.groups - 1)].x, c.firstOfLastGroupX);
  }
}

TEST_F(DabPlacement, RevealFactorLimitsARepeatedRender) {
  StrokeRecord s = Stroke(1, {{0, 0}, {300, 0}}, 10);
  Place(s);
  s.longestLength = std::max(s.longestLength, s.drawnLength);
  EXPECT_FLOAT_EQ(s.longestLength, 300);
  s.revealFactor = 0.5f;
  auto dabs = Place(s);
  EXPECT_FLOAT_EQ(s.drawnLength, 150);
  EXPECT_EQ(dabs.size(), 151u);
  EXPECT_LE(dabs.back().x, 150.0f);
}

TEST_F(DabPlacement, DabsFarOutsideArePlainDroppedButWrapped) {
  StrokeRecord plain = Stroke(1, {{-70, 10}, {-70.5f, 10}}, 10);
  EXPECT_TRUE(Place(plain).empty());
  StrokeRecord wrap = Stroke(1, {{-70, 10}, {-70.5f, 10}}, 10);
  wrap.head.strokeFlags |= StrokeFileRecord::kFlagWrap;
  wrap.head.sizeScale = 0.25f;  // half size 8 with a 64-px pen
  ASSERT_EQ(Place(wrap).size(), 1u);
  CanvasEffect& e = canvas->effect();
  e.DrawDabs(nullptr, &wrap, false);
  ASSERT_EQ(e.copyCount(), 2);
  EXPECT_FLOAT_EQ(e.copyList()[0].Normal.X, -70);
  EXPECT_FLOAT_EQ(e.copyList()[4].Normal.X, 512 - 70);
  EXPECT_FLOAT_EQ(e.copyList()[4].Normal.Y, 10);
}

TEST_F(DabPlacement, WrapCopiesStopBeforeTheBudget) {
  record.dabBudget = 10;
  canvas = std::make_unique<Pintle>(record);
  StrokeRecord s = Stroke(1, {{2, 2}, {2, 20}}, 10);  // in the top-left corner: four quads a dab
  s.head.strokeFlags |= StrokeFileRecord::kFlagWrap;
  Place(s);
  EXPECT_EQ(canvas->effect().dabCount(), 10);
  canvas->effect().DrawDabs(nullptr, &s, false);
  EXPECT_LE(canvas->effect().copyCount(), 10);
  EXPECT_EQ(canvas->effect().copyCount() % 4, 0);
}

TEST_F(DabPlacement, KaleidoscopeCopiesFollowThePattern) {
  for (const auto& c : {std::pair{1u, 4}, std::pair{0u, 6}}) {
    SCOPED_TRACE(c.first);
    StrokeRecord s = Stroke(1, {{256, 100}, {256, 103}}, 10);
    s.head.strokeFlags |= StrokeFileRecord::kFlagKaleido;
    s.head.kldSegments = 6;
    s.head.kldPattern = std::uint16_t(c.first);
    s.head.kldCenterX = 256;
    s.head.kldCenterY = 256;
    auto dabs = Place(s);
    ASSERT_EQ(dabs.size(), 4u);
    EXPECT_FLOAT_EQ(dabs[0].x, 256);  // ring coordinates: the centre at (R, R)
    EXPECT_FLOAT_EQ(dabs[0].y, 100);
    canvas->effect().DrawDabs(nullptr, &s, true);
    EXPECT_EQ(canvas->effect().copyCount(), 4 * c.second);
    // The copy for k = 3 is the dab turned half-way round (R, R).
    if (c.first == 1) {
      const auto& l = canvas->effect().copyList();
      EXPECT_NEAR(l[4 * 2].Normal.X, 256, 1e-3);
      EXPECT_NEAR(l[4 * 2].Normal.Y, 412, 1e-3);
    }
  }
}

TEST_F(DabPlacement, KaleidoscopeKeepsEveryBatchAndDropsFarDabs) {
  record.dabBudget = 50;
  canvas = std::make_unique<Pintle>(record);
  StrokeRecord s = Stroke(1, {{256, 200}, {256, 240}}, 10);
  s.head.strokeFlags |= StrokeFileRecord::kFlagKaleido;
  s.head.kldSegments = 12;
  s.head.kldCenterX = s.head.kldCenterY = 256;
  Place(s);
  canvas->effect().DrawDabs(nullptr, &s, true);
  EXPECT_GT(canvas->effect().batchCount(), 1u);
  EXPECT_EQ(canvas->effect().copyCount(), 12 * 41);  // every copy of every batch stays for the cache
  // Beyond the reach (1 x R x R) a dab is dropped.
  StrokeRecord far = Stroke(1, {{256 + 300, 256}, {256 + 301, 256}}, 10);
  far.head.strokeFlags |= StrokeFileRecord::kFlagKaleido;
  far.head.kldCenterX = far.head.kldCenterY = 256;
  EXPECT_TRUE(Place(far).empty());
}

TEST_F(DabPlacement, ImageStampHalfSizeAndTurn) {
  StrokeRecord s = Stroke(10, {{100, 100}, {100, 50}});
  ASSERT_EQ(Place(s).size(), 2u);
  canvas->effect().PrepareDabs();
  const auto& l = canvas->effect().dabList();
  EXPECT_EQ(canvas->effect().dabCount(), 1);
  EXPECT_FLOAT_EQ(l[0].Normal.X, 100);
  EXPECT_FLOAT_EQ(l[0].Pos.Z, 50);
  EXPECT_NEAR(l[0].Normal.Z, -3.14159265f, 1e-5);
  EXPECT_EQ(canvas->effect().technique(), CanvasTechnique::Rot);
  StrokeRecord one = Stroke(10, {{100, 100}});
  Place(one);
  canvas->effect().PrepareDabs();
  EXPECT_EQ(canvas->effect().dabCount(), 0);  // a stamp needs two points
}

TEST_F(DabPlacement, MorphStepAndHuePhases) {
  StrokeRecord s = Stroke(1, {{0, 10}, {99, 10}}, 10);
  s.head.morphWord = 1u | (4u << 4);  // MorphType 1, MorphT 4
  s.head.hueWord = 1u | (0x3u << 16);  // HueType 1, corners 0 and 1 only
  s.head.color1 = 0xFFFFFFFF;
  s.penWidth = 64;
  ASSERT_EQ(Place(s).size(), 100u);
  canvas->effect().PrepareDabs();
  const auto& l = canvas->effect().dabList();
  EXPECT_NEAR(l[4 * 10].TCoords2.X, 0.4f, 1e-6);
  EXPECT_NEAR(l[4 * 11].TCoords2.X - l[4 * 10].TCoords2.X, 0.04f, 1e-6);
  EXPECT_EQ(l[4 * 7 + 2].TCoords2.Y, -1.0f);
  EXPECT_EQ(l[4 * 7 + 3].TCoords2.Y, -1.0f);
  EXPECT_GT(l[4 * 7 + 0].TCoords2.Y, 0.0f);
  const CanvasConstants& c = canvas->effect().constants();
  EXPECT_FLOAT_EQ(c.c[2][0], 3.14159265f);  // morph 1: full sine
  EXPECT_FLOAT_EQ(c.c[4][1], 1.0f);  // white gives saturation 100 %
  EXPECT_FLOAT_EQ(c.c[4][2], 0.5f);
  EXPECT_FLOAT_EQ(c.c[4][0], 0.0f);
  EXPECT_EQ(canvas->effect().technique(), CanvasTechnique::FLNormalH);
}

TEST_F(DabPlacement, TimeTermsAreZeroWhileStroking) {
  StrokeRecord s = Stroke(1, {{0, 10}, {99, 10}}, 10);
  s.head.strokeFlags |= StrokeFileRecord::kFlagKaleido;
  s.morphRate = s.hueRate = 1.0f;
  s.head.morphSpeedMul = 3;
  CanvasEffectState& st = canvas->effectState();
  st.phase = 0.5f;
  st.stroking = true;
  canvas->effect().RefreshTimeTerms(s);
  const CanvasConstants& c = canvas->effect().constants();
  EXPECT_EQ(c.c[0][2], 0.0f);
  EXPECT_EQ(c.c[0][3], 0.0f);
  EXPECT_EQ(c.c[1][1], 0.0f);
  EXPECT_EQ(c.c[3][2], 0.0f);
  st.stroking = false;
  canvas->effect().RefreshTimeTerms(s);
  EXPECT_NEAR(c.c[0][2], 0.5f * -2 * 3.14159265f, 1e-5);
  EXPECT_NEAR(c.c[1][1], -1.5f, 1e-6);
  EXPECT_NEAR(c.c[3][2], -3.0f, 1e-6);  // hueSpeedMul 6
}

TEST_F(DabPlacement, TextRibbonAlongTheDabs) {
  canvas->textEntry.tileWidth = 512;
  canvas->textEntry.tileHeight = 64;
  StrokeRecord s = Stroke(1, {{10, 40}, {210, 40}}, 10);
  s.textStroke = 1;
  ASSERT_EQ(Place(s).size(), 201u);
  CanvasEffect& e = canvas->effect();
  e.PrepareTextDabs();
  const auto& t = e.textList();
  ASSERT_GE(t.size(), 8u);
  ASSERT_EQ(t.size() % 4, 0u);
  // Quads follow the path: edges 32 px (half the tile height) either side,
  // u running over the shared 2048-px text picture, v up to 64 / 128.
  EXPECT_FLOAT_EQ(t[0].Pos.X, 10);
  EXPECT_FLOAT_EQ(t[0].Pos.Y, 72);
  EXPECT_FLOAT_EQ(t[1].Pos.Y, 8);
  EXPECT_FLOAT_EQ(t[0].TCoords.Y, 0.5f);
  EXPECT_FLOAT_EQ(t[1].TCoords.Y, 0.0f);
  EXPECT_FLOAT_EQ(t[0].Normal.X, 512);
  EXPECT_NEAR(t.back().TCoords.X, 199.0f / 2048.0f, 1e-5);
  EXPECT_EQ(e.usedTextWidth(), 200);  // integer(199 + 8) down to a multiple of 8
  // A stroke of fewer than three samples lays no ribbon.
  StrokeRecord shortOne = Stroke(1, {{10, 40}, {12, 40}}, 10);
  shortOne.textStroke = 1;
  Place(shortOne);
  e.PrepareTextDabs();
  EXPECT_TRUE(e.textList().empty());
}

TEST_F(DabPlacement, BrushSetFromThePackageFolder) {
  // Started from another folder: the brushes are the package's.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  canvas->LoadBrushSet();
  std::filesystem::current_path(cwd);
  const BrushLibrary& lib = GetBrushLibrary();
  ASSERT_EQ(lib.counts[0], 5);
  EXPECT_EQ(lib.names[1], L"02_rainbow");
  EXPECT_EQ(lib.entries[0][1].pid, 12);
  EXPECT_EQ(lib.entries[0][1].HueType(), 1u);
  EXPECT_EQ(lib.entries[0][5].pid, 0);
}

TEST(DabPlacementPens, GeneratedPenMatchesTheProfile) {
  const std::uint32_t word = 4;  // PpbtSize 4, everything else 0
  EXPECT_EQ(GeneratedPenName(1, word), "PenId1Ppbt4.png");
  EXPECT_EQ(GeneratedPenName(3, 0x1A004), "PenId3Ppbt1A004.png");
  const GeneratedPen pen = MakeGeneratedPen(word);
  ASSERT_EQ(pen.size, 64u);
  EXPECT_FLOAT_EQ(pen.footprint, 1.0f);
  const float pi = 3.14159265f;
  for (std::uint32_t y : {0u, 10u, 32u, 50u})
    for (std::uint32_t x : {0u, 16u, 31u, 32u, 63u}) {
      // H = 1, w = 32, f = 1: v = cos(|y - 32| / 32 pi / 2), shade a = v, weight b = v^2.
      const float u = std::fabs(std::fmod(float(y), 64.0f) - 32.0f) / 32.0f;
      const float v = std::max(0.0f, std::cos(u * pi / 2));
      const float prof = std::max(0.0f, std::cos(std::fabs(float(x) - 32.0f) / 32.0f * pi / 2));
      const float q = v * v * prof;
      const std::uint8_t* p = pen.bgra.data() + (y * 64 + x) * 4;
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_NEAR(p[3], int(255 * q), 1);
      EXPECT_NEAR(p[0], int(q * (v * 255)), 1);
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[1], p[2]);
    }
  // A narrower column range covers less of the width.
  EXPECT_LT(GeneratedPenFootprint(4u | (1u << 4)), 1.0f);
  EXPECT_FLOAT_EQ(GeneratedPenFootprint(4u | (1u << 4)), 0.5f);
}

TEST(DabPlacementPens, TablesAndTheirColourFlags) {
  EXPECT_STREQ(FindPenRow(37 + 5, false)->file, "res/tql/hana5.png");
  EXPECT_FALSE(FindPenRow(8, false)->takesColor);
  EXPECT_FALSE(FindPenRow(4, true)->takesColor);
  EXPECT_EQ(FindPenRow(45, false), nullptr);
  EXPECT_EQ(FindPenRow(10, true), nullptr);
  EXPECT_EQ(FindPenRow(-1, false), nullptr);
  for (const std::string& f : PenTextureFiles())
    EXPECT_TRUE(std::filesystem::exists(std::string(VP_SOURCE_DIR) + "/assets/" + f)) << f;
}

}  // namespace
