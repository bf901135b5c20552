// The canvas effect's techniques on the graphics layer (EGL surfaceless): one
// stroke per technique read back against a CPU evaluation of its vertex and
// pixel programs (within 2/255), a stroke at the full dab budget, a cached
// kaleidoscope stroke replayed pixel for pixel, one past the cache budget drawn uncached; pen indices outside their
// table, and the history's undo snapshots and redraw modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "canvas/pens.h"
#include "canvas/pintle.h"
#include "engine/driver/video_ext.h"
#include "engine/engine.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

using namespace irr;

namespace {

constexpr float kPi = 3.14159265358979f;

struct Rgba {
  float r, g, b, a;
};

float Fract(float x) { return x - std::floor(x); }
float Clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The vertex programs' colour, as the GPU computes it.
Rgba VertexColour(const CanvasConstants& k, const DabVertex& v, bool hsl) {
  const auto& c = k.c;
  if (hsl) {
    const float h = Fract(v.TCoords2.Y + c[3][2] + c[4][0]);
    const float chroma = (1 - std::fabs(2 * c[4][2] - 1)) * c[4][1];
    const float r = (Clamp01(std::fabs(6 * h - 3) - 1) - 0.5f) * chroma + c[4][2];
    const float g = (Clamp01(2 - std::fabs(6 * h - 2)) - 0.5f) * chroma + c[4][2];
    const float b = (Clamp01(2 - std::fabs(6 * h - 4)) - 0.5f) * chroma + c[4][2];
    return {r * c[7][0], g * c[7][0], b * c[7][0], c[4][3]};
  }
  const float w = 0.5f + 0.5f * std::cos(Fract(v.TCoords2.Y + c[3][2]) * c[3][3]);
  Rgba col{c[4][0], c[4][1], c[4][2], c[4][3]};
  if (Bits(c[3][0]) != 0 && v.TCoords2.Y >= 0) {
    col = {w * c[4][0] + (1 - w) * c[5][0], w * c[4][1] + (1 - w) * c[5][1], w * c[4][2] + (1 - w) * c[5][2],
           w * c[4][3] + (1 - w) * c[5][3]};
  }
  if (Bits(c[7][2]) != 0) col = {col.r * col.a, col.g * col.a, col.b * col.a, col.a};
  return col;
}

class CanvasEffectGl : public ::testing::Test {
 protected:
  static constexpr u32 kSize = 128;
  void SetUp() override {
    CanvasEffect::ResetTechniques();
    ASSERT_TRUE(host.Make(64, 64));
    driver = host.MakeDriver();
    ASSERT_TRUE(driver);
  }
  void TearDown() override {
    canvas.reset();
    if (driver) driver->drop();
    video::CD3D11Driver::ClearDisplayParams();
  }
  void MakeCanvas(u32 size = kSize, u32 budget = 10000) {
    record.canvasWidth = record.canvasHeight = size;
    record.toolLayout = 0;
    record.dabBudget = budget;
    record.kaleidoRadius = 32;
    record.userOptions[3] = 1;  // one pass: the same filtering live and replayed
    canvas = std::make_unique<Pintle>(record, driver);
  }
  // A solid pen registered under a pen table's file name.
  void Pen(const char* name, std::uint32_t argb, u32 side = 8) {
    video::IImage* img = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(side, side));
    img->fill(video::SColor(argb));
    driver->addTexture(name, img);
    img->drop();
  }
  std::vector<std::uint8_t> Read(video::ITexture* t) {
    CapturedImage img;
    auto* cap = dynamic_cast<ITextureCapture*>(t);
    EXPECT_TRUE(cap);
    EXPECT_EQ(cap->CaptureBgra(img), S_OK);
    readWidth = img.width;
    return img.bgra;
  }
  Rgba At(const std::vector<std::uint8_t>& px, int x, int y) const {
    const std::uint8_t* p = px.data() + (std::size_t(y) * readWidth + std::size_t(x)) * 4;
    return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
  }
  // A painting pixel against a colour blended onto transparent black.
  static void ExpectPixel(Rgba got, Rgba src, const char* where) {
    SCOPED_TRACE(where);
    const float tol = 2.0f / 255.0f + 1e-4f;
    EXPECT_NEAR(got.r, Clamp01(src.r) * src.a, tol);
    EXPECT_NEAR(got.g, Clamp01(src.g) * src.a, tol);
    EXPECT_NEAR(got.b, Clamp01(src.b) * src.a, tol);
    EXPECT_NEAR(got.a, src.a, tol);
  }
  // Two dabs 40 px apart on row 40, pen 12 (a solid 8 x 8).
  StrokeRecord TwoDabs(std::uint32_t colour) {
    StrokeRecord s;
    s.head.pid = 12;
    s.head.st = 1;
    s.head.divOvrrX10 = 400;
    s.head.color1 = colour;
    s.head.color2 = 0xFF0000FFu;
    s.points = {{30, 40}, {90, 40}};
    return s;
  }

  // A kaleidoscope stroke of pen 12 about the canvas's middle, dabs 1 px apart, no points yet.
  static StrokeRecord Kaleido(std::uint16_t segments, std::uint32_t colour) {
    StrokeRecord s;
    s.head.pid = 12;
    s.head.st = 1;
    s.head.divOvrrX10 = 10;
    s.head.color1 = colour;
    s.head.strokeFlags = StrokeFileRecord::kFlagKaleido;
    s.head.kldSegments = segments;
    s.head.kldCenterX = 64;
    s.head.kldCenterY = 64;
    return s;
  }

  vp::engine_test::DriverHost host;
  video::CD3D11Driver* driver = nullptr;
  PintleInitRecord record;
  std::unique_ptr<Pintle> canvas;
  u32 readWidth = 0;
};

TEST_F(CanvasEffectGl, TechniquesAreRegisteredOnce) {
  MakeCanvas();
  for (int i = 0; i < int(CanvasTechnique::Count); ++i)
    EXPECT_EQ(CanvasEffect::TechniqueId(CanvasTechnique(i)),
              driver->findMaterialRenderer(CanvasTechniqueName(CanvasTechnique(i))));
  const s32 before = s32(driver->getMaterialRendererCount());
  MakeCanvas();
  EXPECT_EQ(s32(driver->getMaterialRendererCount()), before);
}

// Each dab technique: the dab centres and one pixel of each dab against the CPU programs.
TEST_F(CanvasEffectGl, TechniquesMatchTheirPrograms) {
  struct Case {
    const char* what;
    std::uint32_t hue, rot;
    CanvasTechnique tech;
    bool hsl;
  } cases[] = {
      {"plain", 0, 0, CanvasTechnique::FLNormal, false},
      {"blend", 3u | (2u << 8), 0, CanvasTechnique::FLNormal, false},
      {"hsl", 1u | (3u << 4), 0, CanvasTechnique::FLNormalH, true},
      {"rotated", 0, 1u | (32u << 8), CanvasTechnique::Rot, false},
      {"rotated hsl", 2u | (5u << 4), 1u | (32u << 8), CanvasTechnique::RotH, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeCanvas();
    Pen("res/tql/ball2.png", 0xFFFFFFFFu);
    StrokeRecord s = TwoDabs(0xFF3366CCu);
    s.head.hueWord = c.hue;
    s.head.rotWord = c.rot;
    ASSERT_TRUE(canvas->RenderStroke(s));
    CanvasEffect& e = canvas->effect();
    ASSERT_EQ(e.dabCount(), 2);
    EXPECT_EQ(e.technique(), c.tech);
    const auto px = Read(canvas->painting());
    for (int i = 0; i < 2; ++i) {
      const DabVertex& v = e.dabList()[std::size_t(i) * 4];
      const int x = int(v.Normal.X), y = int(v.Normal.Y);
      ExpectPixel(At(px, x, y), VertexColour(e.constants(), v, c.hsl), "centre");
      // Turned by 45 degrees the square reaches 5.66 px along the row; unturned only 4.
      const Rgba side = At(px, x + 4, y);
      if (c.rot)
        ExpectPixel(side, VertexColour(e.constants(), v, c.hsl), "turned corner");
      else
        ExpectPixel(side, {0, 0, 0, 0}, "outside");
    }
    ExpectPixel(At(px, 60, 10), {0, 0, 0, 0}, "away");
  }
}

TEST_F(CanvasEffectGl, ModHueTurnsThePenColour) {
  MakeCanvas();
  Pen("res/tql/ball2.png", 0xFFFF0000u);
  StrokeRecord s = TwoDabs(0xFFFFFFFFu);
  s.head.hueWord = 120;  // a third of the way round: red becomes green
  s.textStroke = 2;
  ASSERT_TRUE(canvas->RenderStroke(s));
  const auto px = Read(canvas->painting());
  const DabVertex& v = canvas->effect().dabList()[0];
  ExpectPixel(At(px, int(v.Normal.X), int(v.Normal.Y)), {0, 1, 0, 1}, "green");
}

TEST_F(CanvasEffectGl, SpecularPassDrawsTheTextureAlone) {
  for (bool selfRote : {false, true}) {
    SCOPED_TRACE(selfRote);
    MakeCanvas();
    Pen("res/tql/ball2.png", 0xFF20A040u);
    StrokeRecord s = TwoDabs(0xFFFF00FFu);
    s.head.rotWord = selfRote ? (1u | (32u << 8)) : 0;
    s.head.specWord = selfRote ? (1u << 28) : 0;
    video::ITexture* pen = driver->findTexture("res/tql/ball2.png");
    canvas->PlaceDabs(s, kSize, kSize, 8, 8);
    CanvasEffect& e = canvas->effect();
    e.PrepareDabs();
    driver->setRenderTarget(canvas->painting(), false, false);
    s.specularPass = 1;
    e.DrawDabs(pen, &s, false);
    s.specularPass = 0;
    driver->setRenderTarget(nullptr, false, false);
    const auto px = Read(canvas->painting());
    const DabVertex& v = e.dabList()[0];
    const Rgba texel{0x20 / 255.0f, 0xA0 / 255.0f, 0x40 / 255.0f, 1};
    ExpectPixel(At(px, int(v.Normal.X), int(v.Normal.Y)), texel, "centre");
    ExpectPixel(At(px, int(v.Normal.X) + 4, int(v.Normal.Y)), selfRote ? texel : Rgba{0, 0, 0, 0}, "corner");
    EXPECT_EQ(e.constants().c[4][0], 1.0f);  // the stroke colour is back after the pass
  }
}

TEST_F(CanvasEffectGl, TwoTextureTechniqueMultiplies) {
  MakeCanvas();
  Pen("t0", 0xFF8080FFu, 4);
  Pen("t1", 0xFFFF8000u, 4);
  video::SMaterial m;
  m.MaterialType = static_cast<video::E_MATERIAL_TYPE>(CanvasEffect::TechniqueId(CanvasTechnique::TwoTexMul));
  m.setTexture(0, driver->findTexture("t0"));
  m.setTexture(1, driver->findTexture("t1"));
  static const float block[4] = {0, 0, 1, 1};
  auto* r = dynamic_cast<video::CD3D11MrImageProcessing*>(driver->getMaterialRenderer(u32(m.MaterialType)));
  ASSERT_TRUE(r);
  r->setCallerConstants(block, sizeof block);
  driver->setRenderTarget(canvas->painting(), true, false, video::SColor(0));
  driver->setMaterial(m);
  const core::vector3df n(static_cast<float>(kSize), static_cast<float>(kSize), 1.0f);
  const video::SColor col(0xFF808080u);
  const video::S3DVertex v[4] = {{10, 10, 0, n.X, n.Y, n.Z, col, 0, 0},
                                 {30, 10, 0, n.X, n.Y, n.Z, col, 1, 0},
                                 {30, 30, 0, n.X, n.Y, n.Z, col, 1, 1},
                                 {10, 30, 0, n.X, n.Y, n.Z, col, 0, 1}};
  const u16 idx[6] = {0, 1, 2, 0, 2, 3};
  driver->drawDynamicPrimitives(v, 4, idx, 2, video::EVT_STANDARD, scene::EPT_TRIANGLES, video::EIT_16BIT, false);
  driver->setRenderTarget(nullptr, false, false);
  const auto px = Read(canvas->painting());
  const float g = 128 / 255.0f;
  ExpectPixel(At(px, 20, 20), {g * 1.0f * g, g * g * g, 1.0f * g * 0.0f, 1}, "product");
}

// Dabs past 16384 need 32-bit indices: the last dab of a full budget shows.
TEST_F(CanvasEffectGl, FullBudgetStrokeShowsItsLastDab) {
  MakeCanvas(512, 20000);
  Pen("res/tql/ball2.png", 0xFFFFFFFFu, 4);
  StrokeRecord s;
  s.head.pid = 12;
  s.head.st = 1;
  s.head.divOvrrX10 = 1;  // 0.1 px apart
  s.head.color1 = 0xFF00FF00u;
  for (int row = 0; row < 5; ++row) {
    s.points.push_back({10, float(10 + 4 * row)});
    s.points.push_back({210, float(10 + 4 * row)});
  }
  s.points.push_back({400, 400});
  ASSERT_TRUE(canvas->RenderStroke(s));
  CanvasEffect& e = canvas->effect();
  ASSERT_EQ(e.dabCount(), 20000);
  EXPECT_EQ(e.drawnCount(), 20000);
  const DabVertex& last = e.dabList()[19999 * 4];
  ASSERT_GT(last.Normal.Y, 60.0f);  // beyond the rows: nothing else covers it
  const auto px = Read(canvas->painting());
  ExpectPixel(At(px, int(last.Normal.X), int(last.Normal.Y)), {0, 1, 0, 1}, "last dab");
}

// A committed kaleidoscope stroke (several batches) replays from its cache as drawn.
TEST_F(CanvasEffectGl, CachedKaleidoscopeStrokeReplaysPixelIdentical) {
  record.cacheStrokes = 1;
  record.kaleidoReach = 2;
  MakeCanvas(kSize, 120);
  Pen("res/tql/ball2.png", 0xC0FFFFFFu);
  StrokeRecord s = Kaleido(6, 0xFFFF8000u);
  s.points = {{64, 40}, {100, 60}};
  ASSERT_TRUE(canvas->RenderStroke(s));
  EXPECT_GT(canvas->effect().batchCount(), 1u);
  const auto live = Read(canvas->painting());
  int covered = 0;
  for (std::size_t i = 3; i < live.size(); i += 4) covered += live[i] != 0;
  EXPECT_GT(covered, 200);
  canvas->history.Add(s);
  ASSERT_TRUE(canvas->history.history.back().cache);
  EXPECT_TRUE(canvas->history.history.back().cache->hasVertexBuffer());
  canvas->ClearCanvas(-1);
  const auto replay = Read(canvas->painting());
  ASSERT_EQ(live.size(), replay.size());
  EXPECT_EQ(std::memcmp(live.data(), replay.data(), live.size()), 0);
}

// A 64-segment kaleidoscope stroke of 5,000 points would cache over a hundred
// megabytes: past the budget it is kept without a cache, the caches stay under
// their budgets, and the redraw from its points matches what was drawn live.
TEST_F(CanvasEffectGl, KaleidoscopeStrokePastTheCacheBudgetIsDrawnUncached) {
  record.cacheStrokes = 1;
  MakeCanvas(kSize, 10000);
  Pen("res/tql/ball2.png", 0xC0FFFFFFu, 4);
  StrokeRecord s = Kaleido(64, 0xFF30A0FFu);
  for (int i = 0; i < 5000; ++i) {
    const float a = float(i) * 0.01f;
    s.points.push_back({64.0f + 24.0f * std::cos(a), 64.0f + 24.0f * std::sin(a)});
  }
  const std::size_t before = CanvasEffect::CachedBytesInAll();
  ASSERT_TRUE(canvas->RenderStroke(s));
  // What a cache of it would hold is far past the budget (the fault this guards).
  EXPECT_GT(CanvasEffect::CacheBytesFor(canvas->effect(), s), 4 * CanvasEffect::kStrokeCacheBudget);
  const auto live = Read(canvas->painting());
  canvas->history.Add(s);
  ASSERT_FALSE(canvas->history.history.empty());
  EXPECT_FALSE(canvas->history.history.back().cache);
  EXPECT_EQ(CanvasEffect::CachedBytesInAll(), before);
  EXPECT_LE(CanvasEffect::CachedBytesInAll(), CanvasEffect::kAllCachesBudget);
  canvas->ClearCanvas(-1);
  const auto redrawn = Read(canvas->painting());
  ASSERT_EQ(live.size(), redrawn.size());
  EXPECT_EQ(std::memcmp(live.data(), redrawn.data(), live.size()), 0);

  // A small stroke after it is still cached, within the stroke's budget.
  StrokeRecord small = TwoDabs(0xFF00FF00u);
  ASSERT_TRUE(canvas->RenderStroke(small));
  canvas->history.Add(small);
  ASSERT_TRUE(canvas->history.history.back().cache);
  EXPECT_GT(canvas->history.history.back().cache->CachedBytes(), 0u);
  EXPECT_LE(canvas->history.history.back().cache->CachedBytes(), CanvasEffect::kStrokeCacheBudget);
}

TEST_F(CanvasEffectGl, PenIndexOutsideItsTableFallsBackToTheDefaultBrush) {
  const struct {
    std::int32_t pid;
    bool builtIn;
    bool reset;
  } cases[] = {{50, false, true}, {10, true, true}, {-3, false, true}, {44, false, false}, {9, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + (c.builtIn ? " built-in" : ""));
    MakeCanvas();
    for (const char* f : {"res/tql/ball64a.png", FindPenRow(44, false)->file, FindPenRow(9, true)->file})
      Pen(f, 0xFFFFFFFFu);
    StrokeRecord s = TwoDabs(0xFFFFFFFFu);
    s.head.pid = c.pid;
    if (c.builtIn) s.head.strokeFlags |= StrokeFileRecord::kFlagBuiltInPens;
    s.head.rotWord = 0x2C01u;
    s.head.reserved36[0] = 7;
    canvas->builtIn = c.builtIn;
    ASSERT_TRUE(canvas->RenderStroke(s));
    EXPECT_GT(canvas->effect().dabCount(), 0);
    if (c.reset) {
      EXPECT_EQ(s.head.pid, 1);
      EXPECT_EQ(s.head.rotWord, 0u);
      EXPECT_EQ(s.head.reserved36[0], 0u);
      EXPECT_FALSE(s.head.BuiltInPens());
      EXPECT_EQ(canvas->effect().lastPenTexture(), driver->findTexture("res/tql/ball64a.png"));
    } else {
      EXPECT_EQ(s.head.pid, c.pid);
      EXPECT_EQ(s.head.rotWord, 0x2C01u);
      EXPECT_EQ(canvas->effect().lastPenTexture(), driver->findTexture(FindPenRow(c.pid, c.builtIn)->file));
    }
  }
}

// The animated redraw replays runs of cached strokes that share their pen,
// technique and blending in one draw each; the painting is the one the
// strokes draw one by one, frame after frame and after an undo.
TEST_F(CanvasEffectGl, AnimatedRedrawOfRunsMatchesTheStrokesDrawnAlone) {
  record.cacheStrokes = 1;
  record.snapshotInterval = 0;
  MakeCanvas();
  Pen("res/tql/ball2.png", 0xFFFFFFFFu);
  Pen(FindPenRow(1, false)->file, 0xC0FFFFFFu, 16);
  struct Case {
    std::int32_t pid;
    std::uint32_t hue, rot, colour;
    float y;
  } cases[] = {
      // Half-transparent strokes crossing each other: the order of the draws shows.
      {12, 0, 0, 0x80FF0000u, 20},
      {12, 3u | (2u << 8), 0, 0x8000FF00u, 22},
      {12, 0, 0, 0xFF3366CCu, 24},
      {12, 1u | (3u << 4), 0, 0x800000FFu, 40},      // hue: a technique of its own
      {12, 2u | (5u << 4), 0, 0xC0FFFF00u, 42},
      {12, 0, 1u | (32u << 8), 0x80FF00FFu, 60},     // rotated
      {12, 0, 1u | (48u << 8), 0xFF00FFFFu, 62},
      {1, 0, 0, 0x90FFFFFFu, 64},                    // another pen
      {1, 0, 0, 0x9020A040u, 66},
      {1, 0, 0, 0x9020A040u, 68},
      {12, 2u | (5u << 4), 1u | (32u << 8), 0xFF808080u, 90},
      {12, 2u | (5u << 4), 1u | (16u << 8), 0x80408080u, 92},
  };
  std::size_t runs = 0;
  std::pair<std::int32_t, CanvasTechnique> last;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    StrokeRecord s;
    s.head.pid = c.pid;
    s.head.st = 1;
    s.head.divOvrrX10 = 40;
    s.head.hueWord = c.hue;
    s.head.rotWord = c.rot;
    s.head.color1 = c.colour;
    s.head.color2 = 0xFF0000FFu;
    s.points = {{10, c.y}, {60, c.y + 10}, {110, c.y}};
    ASSERT_TRUE(canvas->RenderStroke(s)) << i;
    canvas->history.Add(s);
    ASSERT_TRUE(canvas->history.history.back().cache && canvas->history.history.back().cache->hasVertexBuffer()) << i;
    const auto key = std::make_pair(c.pid, canvas->history.history.back().cache->technique());
    runs += i == 0 || key != last;
    last = key;
  }
  canvas->animated = true;
  auto alone = [&] {
    canvas->ClearCanvas(0);  // an empty painting
    for (StrokeRecord& s : canvas->history.history) {
      s.passCount = 1;
      canvas->RenderStroke(s);
    }
    return Read(canvas->painting());
  };
  struct Frame {
    float phase;
    bool undo;
  } frames[] = {{0.37f, false}, {0.81f, false}, {0.5f, true}};
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.phase);
    if (f.undo) {
      ASSERT_TRUE(canvas->history.Undo());  // the last run keeps one stroke: drawn alone
    }
    canvas->phase = f.phase;
    const std::size_t before = CanvasEffect::CachedDrawCount();
    canvas->ClearCanvas(-1);
    EXPECT_EQ(CanvasEffect::CachedDrawCount() - before, runs);
    const auto replayed = Read(canvas->painting());
    const auto expected = alone();
    ASSERT_EQ(replayed.size(), expected.size());
    EXPECT_GT(At(expected, 60, 30).a, 0.3f);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) differ += replayed[i] != expected[i];
    EXPECT_EQ(differ, 0u);
  }
}

// Strokes on rows 9 px apart; a snapshot every second stroke.
class CanvasHistoryGl : public CanvasEffectGl {
 protected:
  void SetUp() override {
    CanvasEffectGl::SetUp();
    record.snapshotInterval = 2;
    record.historyCleared = [this] { ++cleared; };
    MakeCanvas();
    Pen("res/tql/ball2.png", 0xFFFFFFFFu);
    textures = driver->getTextureCount();
  }
  void Add(int row) {
    StrokeRecord s;
    s.head.pid = 12;
    s.head.st = 1;
    s.head.divOvrrX10 = 10;
    s.points = {{10, float(6 + 9 * row)}, {50, float(6 + 9 * row)}};
    ASSERT_TRUE(canvas->RenderStroke(s));
    canvas->history.Add(s);
  }
  bool RowShown(const std::vector<std::uint8_t>& px, int row) const { return At(px, 30, 6 + 9 * row).a > 0.5f; }
  u32 textures = 0;
  int cleared = 0;
};

TEST_F(CanvasHistoryGl, UndoneStrokeLeavesTheRedrawFromItsSnapshot) {
  for (int i = 0; i < 3; ++i) Add(i);
  StrokeList& h = canvas->history;
  ASSERT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(h.snapshots.back().strokes, 2u);
  ASSERT_TRUE(h.Undo());
  ASSERT_EQ(h.snapshots.size(), 1u);  // it covers no more strokes than remain
  canvas->ClearCanvas(-1);
  auto px = Read(canvas->painting());
  EXPECT_TRUE(RowShown(px, 0));
  EXPECT_TRUE(RowShown(px, 1));
  EXPECT_FALSE(RowShown(px, 2));  // the undone stroke is gone
  // The redraw starts from the snapshot: a mark put into it shows.
  auto* snap = dynamic_cast<video::ITextureExt*>(h.snapshots.back().texture);
  ASSERT_TRUE(snap);
  snap->clear(video::SColor(0xFF0000FFu));
  Add(2);
  canvas->ClearCanvas(-1);
  px = Read(canvas->painting());
  ExpectPixel(At(px, 100, 100), {0, 0, 1, 1}, "the mark");
  ExpectPixel(At(px, 30, 6 + 9 * 2), {1, 1, 1, 1}, "the stroke after the snapshot");
}

TEST_F(CanvasHistoryGl, FiveSnapshotsAtMostAndRedrawOfTheFirstStrokes) {
  for (int i = 0; i < 13; ++i) Add(i);
  StrokeList& h = canvas->history;
  ASSERT_EQ(h.snapshots.size(), 5u);
  EXPECT_EQ(h.snapshots.front().strokes, 4u);  // the one of 2 strokes went
  EXPECT_EQ(h.snapshots.back().strokes, 12u);
  EXPECT_EQ(driver->getTextureCount(), textures + 5);
  ASSERT_TRUE(h.Undo());
  ASSERT_TRUE(h.Undo());
  EXPECT_EQ(h.snapshots.back().strokes, 10u);
  EXPECT_EQ(driver->getTextureCount(), textures + 4);
  canvas->ClearCanvas(3);  // the first three strokes, from an empty painting
  const auto px = Read(canvas->painting());
  for (int row = 0; row < 11; ++row) EXPECT_EQ(RowShown(px, row), row < 3) << row;
  const int before = cleared;
  h.Clear();
  EXPECT_TRUE(h.snapshots.empty());
  EXPECT_EQ(driver->getTextureCount(), textures);
  EXPECT_EQ(cleared, before + 1);
}

}  // namespace
