// The colour picker's arithmetic: square, hue ring, alpha slider, gradient
// texels and field texts.
#include <gtest/gtest.h>

#include "gui/widgets/colour_math.h"

namespace {

using MyGUI::Colour;
namespace cp = MyGUI::colour_pick;

// Checks the colour picker's functions in both directions: from a position to a colour, from a
// colour back to control positions, and from typed text to a value. ExpectColour compares red,
// green and blue within 1e-5 and ignores alpha, so tests that care about alpha check it on their
// own. The tests share no state and can run in any order.
void ExpectColour(const Colour& got, float r, float g, float b, const char* what) {
  EXPECT_NEAR(got.red, r, 1e-5) << what;
  EXPECT_NEAR(got.green, g, 1e-5) << what;
  EXPECT_NEAR(got.blue, b, 1e-5) << what;
}

TEST(GuiWidgetsColour, SquareCornersAndEdges) {
  const Colour base(0.2f, 0.6f, 1.0f);
  ExpectColour(cp::ColourAtPoint(1, 0, base, 0.4f), 0.2f, 0.6f, 1.0f, "top right: the base");
  ExpectColour(cp::ColourAtPoint(0, 0.25f, base, 1), 0.75f, 0.75f, 0.75f, "left edge: white x (1 - y)");
  ExpectColour(cp::ColourAtPoint(0.7f, 1, base, 1), 0, 0, 0, "bottom: black");
  ExpectColour(cp::ColourAtPoint(2, -1, base, 1), 0.2f, 0.6f, 1.0f, "limited to the square");
  EXPECT_FLOAT_EQ(cp::ColourAtPoint(1, 0, base, 0.4f).alpha, 0.4f);
}

TEST(GuiWidgetsColour, ColourToControls) {
  const MyGUI::IntSize sq(128, 100);
  // Grey has no saturation, so it sits at x = 0, and its brightness 0.5 puts it halfway down the
  // 100 high square. Alpha 1 lands on 100, the last of 101 positions.
  const cp::Placement grey = cp::PlaceColour(Colour(0.5f, 0.5f, 0.5f, 1), sq, 600, 101);
  EXPECT_EQ(grey.picker, MyGUI::IntPoint(0, 50));
  EXPECT_TRUE(grey.hueSet);
  EXPECT_EQ(grey.huePosition, 0);
  EXPECT_EQ(grey.alphaPosition, 100);
  const cp::Placement black = cp::PlaceColour(Colour(0, 0, 0, 0.5f), sq, 600, 101);
  EXPECT_EQ(black.picker, MyGUI::IntPoint(128, 100));
  EXPECT_FALSE(black.hueSet);  // the hue stays where it was
  EXPECT_EQ(black.alphaPosition, 50);
  // Each ring colour finds its own sector; in-between hues come back from the bar.
  struct Case { Colour c; int pos; };
  // A range of 600 gives six sectors of 100. (1, 0, 0.5) is halfway from red at 0 to magenta at
  // 100, hence 50; (1, 0.5, 0) is halfway from yellow at 500 to red at 600, hence 550.
  for (const Case& k : {Case{Colour(1, 0, 0), 0}, Case{Colour(1, 0, 1), 100}, Case{Colour(0, 0, 1), 200},
                        Case{Colour(0, 1, 1), 300}, Case{Colour(0, 1, 0), 400}, Case{Colour(1, 1, 0), 500},
                        Case{Colour(1, 0, 0.5f), 50}, Case{Colour(1, 0.5f, 0), 550}}) {
    const cp::Placement p = cp::PlaceColour(k.c, sq, 600, 101);
    EXPECT_EQ(p.huePosition, k.pos) << k.c.print();
    ExpectColour(p.base, k.c.red, k.c.green, k.c.blue, k.c.print().c_str());
    ExpectColour(cp::HueBase(p.huePosition, 600), k.c.red, k.c.green, k.c.blue, "hue bar");
  }
}

TEST(GuiWidgetsColour, BarsNeverDivideByZeroOrLeaveTheRing) {
  ExpectColour(cp::HueBase(600, 600), 1, 0, 0, "the bar's end: red again");
  ExpectColour(cp::HueBase(5, 5), 1, 0, 0, "a range below 6");
  ExpectColour(cp::HueBase(7, 7), 1, 0, 0, "the last position of a short bar stays in sector 5");
  // With a single position the divisor, range - 1, would be 0.
  EXPECT_EQ(cp::AlphaPosition(1.0f, 1), 0);
  EXPECT_FLOAT_EQ(cp::AlphaAt(0, 1), 1.0f);
  EXPECT_FLOAT_EQ(cp::AlphaAt(50, 101), 0.5f);
  EXPECT_EQ(cp::PlaceColour(Colour(1, 0, 0), {10, 10}, 3, 0).huePosition, 0);
}

TEST(GuiWidgetsColour, GradientTexelsAreBlueGreenRedAlpha) {
  const auto px = cp::GradientBytes(Colour(1, 0, 0));
  // Rows of 32 texels, 4 bytes each: at(16, 16) starts at byte (16 * 32 + 16) * 4 = 2112.
  auto at = [&](int i, int j) { return &px[size_t((j * 32 + i) * 4)]; };
  EXPECT_EQ(at(0, 0)[0], 255);  // white corner
  EXPECT_EQ(at(0, 0)[3], 255);
  const std::uint8_t* r = at(31, 0);  // x = 31/32: nearly the base
  EXPECT_EQ(r[2], 255);
  // Truncated, not rounded: 255 / 32 = 7.97 gives 7.
  EXPECT_EQ(r[1], int((1.0f - 31.0f / 32.0f) * 255.0f));
  EXPECT_EQ(r[0], r[1]);
  const std::uint8_t* d = at(16, 16);  // (x b + 1 - x)(1 - y) x 255 for each channel
  EXPECT_EQ(d[2], int(0.5f * 255.0f));
  EXPECT_EQ(d[1], int(0.25f * 255.0f));
}

TEST(GuiWidgetsColour, FieldTexts) {
  struct Case { const char* text; unsigned value; };
  // Too large is limited to 255, trailing blanks are accepted, and any other trailing character
  // makes the whole text 0.
  for (const Case& c : {Case{"300", 255}, {"abc", 0}, {"12", 12}, {"12 \t", 12}, {"12x", 0}, {"", 0}, {"-4", 0}})
    EXPECT_EQ(cp::ChannelFromText(c.text), c.value) << c.text;
  struct A { const char* text; float value; const char* shown; };
  for (const A& a : {A{"2", 1, "1"}, {"-1", 0, "0"}, {"0.5", 0.5f, "0.5"}, {"x", 0, "0"}, {"nan", 0, "0"}}) {
    EXPECT_FLOAT_EQ(cp::AlphaFromText(a.text), a.value) << a.text;
    EXPECT_EQ(cp::AlphaText(cp::AlphaFromText(a.text)), a.shown) << a.text;
  }
}

}  // namespace
