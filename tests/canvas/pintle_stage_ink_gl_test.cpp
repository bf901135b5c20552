// The canvas as the player stage's ink canvas: tone.wav's analysed frames
// become audio-ink lines in the colour of their peak, and band levels move the
// reveal of a loaded painting.
#include <cmath>
#include <filesystem>

#include "canvas/ink_canvas.h"
#include "tests/canvas/pintle_fixture.h"
#include "tools/common/wav_blocks.h"
#include "visualiser/band_analyser.h"
#include "platform/core/path_text.h"

using namespace irr;

namespace {

class PintleStageInk : public PintleFixture {
 protected:
  // The stage's creation values.
  PintleInitRecord StageRecord() {
    PintleInitRecord r;
    r.canvasWidth = r.canvasHeight = r.viewWidth = r.viewHeight = 512;
    r.scaleOption = 0.2f;
    r.pinchZoom = 1;
    r.cacheStrokes = 1;
    r.kaleidoReach = 2;
    r.dabBudget = 20000;
    r.snapshotInterval = 0;
    r.globalFlag = 0;
    r.toolLayout = 0;
    r.userOptions[0] = 1;
    r.name = L"todo_fsp";
    return r;
  }
  // Pixels with some alpha, and the one of them with the most alpha.
  struct Coverage {
    std::size_t count = 0;
    std::uint8_t b = 0, g = 0, r = 0, a = 0;
  };
  static Coverage Cover(video::ITexture* t) {
    Coverage c;
    const auto size = t->getSize();
    const auto* px = static_cast<const std::uint8_t*>(t->lock(video::ETLM_READ_ONLY));
    if (!px) return c;
    for (u32 y = 0; y < size.Height; ++y)
      for (u32 x = 0; x < size.Width; ++x) {
        const std::uint8_t* p = px + y * t->getPitch() + x * 4;
        if (p[3] > 8) ++c.count;
        if (p[3] > c.a) c = {c.count, p[0], p[1], p[2], p[3]};
      }
    t->unlock();
    return c;
  }
};

TEST_F(PintleStageInk, ToneFramesDrawTheAudioInkLine) {
  PintleInkCanvas ink(StageRecord(), driver, fs, scene);
  vp::tool::WavSamples wav;
  ASSERT_TRUE(vp::tool::ReadWav("pintle_stage_ink", std::string(VP_FIXTURE_DIR) + "/tone.wav", &wav));
  const int rate = wav.rate;
  ASSERT_GT(wav.samples.size(), std::size_t(rate / 2 * wav.channels));
  BandAnalyser analyser;
  analyser.SetActive(true);
  std::size_t fed = 0;
  const std::size_t frames = wav.Frames();
  int lines = 0;
  ZuEngine::AudioInkStroke last;
  for (int f = 1; f <= 10; ++f) {
    const double seconds = f * 0.05;
    while (fed < std::min(frames, std::size_t((seconds + 0.2) * rate))) {
      const std::size_t n = std::min<std::size_t>(480, frames - fed);
      analyser.FeedAudioBlock(wav.Block(fed, n));
      fed += n;
    }
    if (auto frame = analyser.TakeDue(std::uint64_t(seconds * 1e7))) {
      last = ZuEngine::MakeAudioInkStroke(*frame, 5.0f);
      ink.DrawAudioInk(last);
      ++lines;
    }
  }
  ASSERT_GT(lines, 0);
  EXPECT_TRUE(ink.canvas().animated);
  EXPECT_EQ(ink.audioFed, 1);
  EXPECT_TRUE(ink.canvas().history.history.empty());  // audio lines are not kept
  ASSERT_GE(last.points.size(), 200u);
  // A 1 kHz tone at an eighth of full scale: the hue 120 - 120 x peak is green
  // turning a little towards yellow.
  const Coverage c = Cover(ink.Texture());
  EXPECT_GT(c.count, 2000u);
  const std::uint8_t wr = (last.colour >> 16) & 0xFF, wg = (last.colour >> 8) & 0xFF, wb = last.colour & 0xFF;
  EXPECT_EQ(wg, 255);
  EXPECT_GT(wr, 0);
  EXPECT_LT(wr, 80);
  // The brightest pixel has the line's colour (premultiplied by its alpha).
  const float a = float(c.a) / 255.0f;
  EXPECT_NEAR(c.g, wg * a, 24);
  EXPECT_NEAR(c.r, wr * a, 24);
  EXPECT_NEAR(c.b, wb * a, 24);
}

TEST_F(PintleStageInk, BandLevelsMoveAPaintingsReveal) {
  PintleInkCanvas ink(StageRecord(), driver, fs, scene);
  Pintle& c = ink.canvas();
  c.SelectBrush(0, 0, true, 1, false);
  // A line of 40 short segments: the reveal stops it between two of them.
  float xs[40], ys[40];
  for (int i = 0; i < 40; ++i) {
    xs[i] = 60.0f + 10.0f * float(i);
    ys[i] = 256.0f;
  }
  c.StrokeFromPoints(xs, ys, 40);
  ASSERT_EQ(c.history.history.size(), 1u);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "pintle_stage_ink.sdsave";
  ASSERT_TRUE(Pintle::WritePainting(c.history, vp::PathToWide(path)));
  ASSERT_TRUE(ink.ReadPainting(vp::PathToWide(path), true));
  std::filesystem::remove(path);
  ink.ClearCanvas(32);
  const std::size_t whole = Cover(ink.Texture()).count;
  ASSERT_GT(whole, 1000u);
  ZuEngine::BandInk bands;
  auto frame = MakeBandVInfo();
  frame->bandCount = 4;
  for (int i = 0; i < 4; ++i) frame->levels[i] = 30.0f;
  bands.Step(*frame);
  ink.ApplyBandInk(bands, 4);
  const std::size_t part = Cover(ink.Texture()).count;
  EXPECT_LT(part, whole * 6 / 10);
  EXPECT_GT(part, whole / 10);
  for (int step = 0; step < 8; ++step) {
    for (int i = 0; i < 4; ++i) frame->levels[i] = 100.0f;
    bands.Step(*frame);
  }
  ink.ApplyBandInk(bands, 4);
  EXPECT_GT(Cover(ink.Texture()).count, part);
}

// Touches whose releases never reach the canvas (a text field took them) keep
// it from starting strokes until the touch table is cleared.
TEST_F(PintleStageInk, ClearedTouchTableLetsTheNextTouchDraw) {
  PintleInkCanvas ink(StageRecord(), driver, fs, scene);
  auto touch = [&](std::uint32_t kind, std::uint32_t id, float x, float y) {
    irr::EngineInputEvent e;
    e.mouse.type = 1;
    e.mouse.kind = kind;
    e.mouse.flags = 0x04;
    e.mouse.pointerId = id;
    e.mouse.x = x;
    e.mouse.y = y;
    ink.OnInput(e);
  };
  // Two touches whose releases are lost: the first one began a stroke.
  touch(0, 1, 100, 100);
  touch(0, 2, 120, 100);
  EXPECT_EQ(ink.canvas().activeId, 1);
  // With them still in the table a third touch counts as a pinch, not a stroke.
  touch(0, 3, 300, 300);
  EXPECT_EQ(ink.canvas().activeId, 1);
  touch(3, 3, 300, 300);
  ink.canvas().ClearTouchTable();
  touch(0, 4, 300, 300);
  EXPECT_EQ(ink.canvas().activeId, 4);
  EXPECT_TRUE(ink.canvas().stroking);
}

}  // namespace
