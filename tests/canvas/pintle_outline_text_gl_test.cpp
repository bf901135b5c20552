// The outline text: a word's glyph outlines, drawn with the art-font layer,
// become strokes of the ordinary brush in the painting.
#include <cwchar>

#include "artfont/art_canvas.h"
#include "canvas/artfont_binding.h"
#include "tests/canvas/pintle_fixture.h"

using namespace irr;

namespace {

class PintleOutlineText : public PintleFixture {
 protected:
  void SetUp() override {
    PintleFixture::SetUp();
    ASSERT_NO_THROW(InitArtCanvas(nullptr, nullptr, nullptr, driver, fs));
    InstallCanvasArtFontHooks();
  }
  void TearDown() override {
    SetCanvasArtHooks({});
    canvas.reset();
    ArtCanvasGlobals::context = nullptr;
    ArtCanvasGlobals::d2dDevice = nullptr;
    ArtCanvasGlobals::d2dFactory = nullptr;
    ArtCanvasGlobals::driver = nullptr;
    ArtCanvasGlobals::fileSystem = nullptr;
    PintleFixture::TearDown();
  }
};

TEST_F(PintleOutlineText, GlyphOutlinesBecomeStrokes) {
  Pintle& c = Make();
  c.SelectBrush(0, 0, true, 1, false);  // the ordinary brush (second slot)
  c.brush.head.color1 = 0xFF00FFFFu;      // a current brush that is not used
  const std::size_t figures = c.DrawOutlineText(L"TO", 200.0f);
  // "T" and "O": one figure for the T, two for the O.
  EXPECT_EQ(figures, 3u);
  EXPECT_EQ(c.history.history.size(), figures);
  for (const StrokeRecord& s : c.history.history) {
    EXPECT_GT(s.points.size(), 3u);
    EXPECT_EQ(s.head.color1, 0xFFFFFFFFu);  // the second slot's colour
    for (const StrokePoint& p : s.points) {
      EXPECT_GE(p.x, 0.0f);
      EXPECT_LT(p.x, 512.0f);
      EXPECT_GE(p.y, 0.0f);
      EXPECT_LT(p.y, 512.0f);
    }
  }
  EXPECT_EQ(c.brush.head.color1, 0xFF00FFFFu);  // the current brush comes back
  // Its pen is loaded now: a second text leaves no texture behind ("rt" is gone).
  const std::size_t textures = driver->getTextureCount();
  EXPECT_EQ(c.DrawOutlineText(L"I", 120.0f), 1u);
  EXPECT_EQ(driver->getTextureCount(), textures);
}

}  // namespace
