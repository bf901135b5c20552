// The colour matrix of the adjustment pass, in exact arithmetic terms.
#include <gtest/gtest.h>

#include "plugins/video_effect/colour_matrix.h"

using vp::ve::ApplyColourMatrix;
using vp::ve::MakeColourMatrix;
using vp::ve::VideoAdjustConstants;

// Runs each row's constants, in the order brightness, contrast, saturation, hue, through
// MakeColourMatrix and ApplyColourMatrix and checks the three channels. Contrast turns about 0.5:
// with contrast 2, 0.25 gives (0.25 - 0.5) * 2 + 0.5 = 0. Saturation 0 puts one weighted sum in
// all channels, here 0.3086 + 0.3047 + 0.0205 = 0.6338.
TEST(ColourMatrix, DesignedCases) {
  struct Case {
    const char* name;
    VideoAdjustConstants c;
    float in[3];
    float out[3];
  } cases[] = {
      {"identity", {1, 1, 1, 0}, {0.2f, 0.5f, 0.9f}, {0.2f, 0.5f, 0.9f}},
      {"contrast 2 low", {1, 2, 1, 0}, {0.25f, 0.25f, 0.25f}, {0, 0, 0}},
      {"contrast 2 high", {1, 2, 1, 0}, {0.75f, 0.75f, 0.75f}, {1, 1, 1}},
      {"contrast 0.5", {1, 0.5f, 1, 0}, {0, 0, 0}, {0.25f, 0.25f, 0.25f}},
      {"brightness scales", {0.5f, 1, 1, 0}, {0.8f, 0.4f, 0.2f}, {0.4f, 0.2f, 0.1f}},
      {"saturation 0", {1, 1, 0, 0}, {1, 0.5f, 0.25f},
       {0.3086f + 0.6094f * 0.5f + 0.082f * 0.25f, 0.3086f + 0.6094f * 0.5f + 0.082f * 0.25f,
        0.3086f + 0.6094f * 0.5f + 0.082f * 0.25f}},
      {"hue +120 red", {1, 1, 1, 120}, {1, 0, 0}, {0, 0, 1}},
      {"hue -120 red", {1, 1, 1, -120}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    // The tolerance of 1e-4 is far below one 8-bit step (1/255, about 0.0039).
    auto out = ApplyColourMatrix(MakeColourMatrix(c.c), c.in[0], c.in[1], c.in[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-4) << c.name << " channel " << i;
  }
}
