// The stage's fireworks on a recording particle node (one that only queues):
// the kind table, the gates, the touch trail and its pointer codes, the title
// columns, the wave fireworks, the HSL colours and the outline effects.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "engine/runtime/graphics_settings.h"
#include "engine/stage/stage_fireworks.h"
#include "engine/stage/xui.h"
#include "stage_content_fixture.h"

using namespace stagefx;
using namespace ZuEngine;
using irr::core::vector3df;


// Each kind is launched at (640, 360), the middle of a 1280 x 720 screen, and must come out at the
// scene's origin. The numbered library makes the emitter index name the definition. Kinds -1 and
// 24 lie just outside the 24 entries and both give definition 26, while 23, the last entry, still
// gives its own 32.
TEST_F(StageFireworks, KindsOutsideTheTableLaunchStarTwoAtTheScreenPoint) {
  Make();
  struct Case {
    int kind;
    std::uint32_t definition;
  } cases[] = {{24, 26}, {-1, 26}, {0, 10}, {5, 15}, {23, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    node->ClearQueues();
    Stage()->LaunchFirework(640, 360, 0, c.kind, nullptr, 0xFF8000FFu, 255);
    const auto l = Launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].emitterIndex, c.definition);
    EXPECT_EQ(l[0].emitterWord, 1u);
    EXPECT_EQ(l[0].band, 255u);
    EXPECT_FLOAT_EQ(l[0].position[0], 0.0f);
    EXPECT_FLOAT_EQ(l[0].position[1], 0.0f);
    EXPECT_FLOAT_EQ(l[0].size, 0.5f);
    EXPECT_FLOAT_EQ(l[0].velocity[1], 1000.0f);
    // The colour is passed as ARGB and split into floats: 0xFF8000FF has red 0x80, so 128 / 255,
    // then green 0, blue 1 and alpha 1.
    EXPECT_NEAR(l[0].color[0], 128.0f / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(l[0].color[1], 0.0f);
    EXPECT_FLOAT_EQ(l[0].color[2], 1.0f);
    EXPECT_FLOAT_EQ(l[0].color[3], 1.0f);
  }
  // Off the screen nothing launches.
  node->ClearQueues();
  // The screen is half open: x 1280 on a screen 1280 wide is already outside, as is y -1.
  Stage()->LaunchFirework(1280, 100, 0, 6, nullptr, ~0u, 255);
  Stage()->LaunchFirework(100, -1, 0, 6, nullptr, ~0u, 255);
  EXPECT_EQ(Count(), 0u);
}

// A point behind the plane z = 0 must be moved outward for the perspective to bring it back to the
// same pixel. With the camera d in front of that plane, depth 200 scales the offset by (d + 200) /
// d. The pixel (1240, 60) lies 600 right of and 300 above the middle, and scene y points up.
TEST_F(StageFireworks, LaunchesAtDepthKeepTheirPlaceOnScreen) {
  Make();
  const float d = -Stage()->camera2D->getPosition().Z;
  ASSERT_GT(d, 0.0f);
  Stage()->LaunchFirework(1280 - 40, 60, 200.0f, 6, nullptr, ~0u, 255);
  const auto l = Launches();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NEAR(l[0].position[0], 600.0f * (d + 200) / d, 1e-3);
  EXPECT_NEAR(l[0].position[1], 300.0f * (d + 200) / d, 1e-3);
  EXPECT_FLOAT_EQ(l[0].position[2], 200.0f);
}

// Walks through the conditions that can stop a launch, one at a time. Every block puts its switch
// back and empties the queues where something was launched, so a later count shows the effect of
// its own gate.
TEST_F(StageFireworks, GatesRowByRow) {
  Make();
  // The fireworks switch off: the key firework still sets the force and the damping.
  GraphicsSettingsRecord().fireworksOn = 0;
  // A damping that differs from the expected 1 shows that the call wrote it, although nothing is
  // queued.
  node->damping = 5;
  Stage()->LaunchFirework(640, 360, 0, 8, nullptr, ~0u, 255);
  EXPECT_EQ(Count(), 0u);
  EXPECT_FLOAT_EQ(node->damping, 1.0f);
  // The force grows with the screen width. For 1280 the root is 35.78, so z is 35.78 / 30 * -225,
  // about -268.3, and y is the fourth root 5.98 / 7 * -50, about -42.7.
  EXPECT_NEAR(node->force[2], std::sqrt(1280.0f) / 30.0f * -225.0f, 1e-3);
  EXPECT_NEAR(node->force[1], std::sqrt(std::sqrt(1280.0f)) / 7.0f * -50.0f, 1e-3);
  // Unlike ink mode and the feed's word below, the graphics setting stops the direct definition
  // launch too.
  Stage()->LaunchDefinitionAt(0, 0, 0, 3, ~0u);
  EXPECT_EQ(Count(), 0u);
  GraphicsSettingsRecord().fireworksOn = 1;

  // Ink mode: no key, pointer or wave firework; the definition launch still goes.
  Quenda::EqvFeed.stageOwned = 1;
  Key();
  // (100, 100) is well away from the edges, so the edge rule cannot be what stops this pointer
  // launch. The position stays in place for the block after this one.
  Stage()->lastPointer[0] = 100, Stage()->lastPointer[1] = 100;
  Stage()->ScreenToScenePoint(16, nullptr);
  EXPECT_EQ(Count(), 0u);
  Stage()->LaunchDefinitionAt(1, 2, 3, 3, ~0u);
  ASSERT_EQ(Count(), 1u);
  // The direct launch must land in the normal queue. Count() adds both queues and would not tell
  // them apart.
  EXPECT_TRUE(node->normalQueue.size() == 1u);
  Quenda::EqvFeed.stageOwned = 0;
  node->ClearQueues();

  // The feed's firework word off: only the definition launch goes.
  Quenda::EqvFeed.fireworksOn = 0;
  Key();
  Stage()->ScreenToScenePoint(16, nullptr);
  Stage()->LaunchFireworkAtScenePoint(0, 0, 0, 6, nullptr, ~0u, 0, 0);
  EXPECT_EQ(Count(), 0u);
  Stage()->LaunchDefinitionAt(0, 0, 0, 3, ~0u);
  EXPECT_EQ(Count(), 1u);
  Quenda::EqvFeed.fireworksOn = 1;
  node->ClearQueues();

  // A hidden node takes no key firework.
  node->setVisible(false);
  Key();
  EXPECT_EQ(Count(), 0u);
  node->setVisible(true);

  // A pointer within 8 pixels of an edge launches nothing.
  const float edges[][2] = {{8, 300}, {1272, 300}, {300, 8}, {300, 712}};
  // Each point is exactly 8 pixels from one edge (1280 - 1272 = 8, 720 - 712 = 8) and far from the
  // others, so each tests one edge. The border itself is still blocked; 9 pixels is the first
  // distance that launches.
  for (const auto& p : edges) {
    Stage()->lastPointer[0] = p[0], Stage()->lastPointer[1] = p[1];
    Stage()->ScreenToScenePoint(16, nullptr);
  }
  EXPECT_EQ(Count(), 0u);
  Stage()->lastPointer[0] = 9, Stage()->lastPointer[1] = 9;
  Stage()->ScreenToScenePoint(16, nullptr);
  EXPECT_EQ(Count(), 1u);
}

// The trail remembers its last point and the time it was there. Launches fill the way from that
// point to the new one, and their velocity comes from the distance and the time passed. The calls
// build on one another, so their order matters.
TEST_F(StageFireworks, TheTrailStepsLaunchesAndRestarts) {
  Make();
  EngineGlobals& g = Globals();
  g.frameTime = 0.016f;
  // The first move only starts the trail.
  Stage()->TrackPointer(0x1000, 100, 100);
  EXPECT_EQ(Count(), 0u);
  // Five pixels are not a step.
  Stage()->TrackPointer(0x1000, 103, 104);
  // The move is 3 right and 4 down, a distance of exactly 5, which is still too short. The trail
  // point stays at (100, 100), and the next jump is measured from there.
  EXPECT_EQ(Count(), 0u);
  // A jump of 1103 pixels from the trail point (the short move did not move
  // it): ten launches of kind 16 with clamped velocities.
  Stage()->lastTrailTime = g.time - 0.5f;
  // From (100, 100) this is 1103 right and 4 down. Short moves launch one firework per 5 pixels,
  // but here the number stops at ten, so each step is 110.3 by 0.4 pixels.
  Stage()->TrackPointer(0x1000, 1203, 104);
  auto l = Launches();
  ASSERT_EQ(l.size(), 10u);
  for (std::size_t i = 0; i < l.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l[i].emitterIndex, 30u);  // "SnowFrameIn"
    // Velocity is the offset from the old trail point, held to 1000, over the half second since.
    // The first gives 110.3 / 0.5 = 220.6. Only the tenth meets the limit: 1103 becomes 1000, so
    // 2000.
    const float step = std::min(110.3f * float(i + 1), 1000.0f) / 0.5f;
    EXPECT_NEAR(l[i].velocity[0], step, 1e-2);
    // Screen y grows downward and scene y upward, so a move down the screen has a negative
    // velocity. The tenth launch gives -4 / 0.5 = -8.
    EXPECT_NEAR(l[i].velocity[1], -0.4f * float(i + 1) / 0.5f, 1e-3);
    EXPECT_NEAR(l[i].position[0], 100.0f + 110.3f * float(i + 1) - 640.0f, 1e-2);
  }
  EXPECT_FLOAT_EQ(Stage()->lastPointer[0], 1203.0f);

  // The pointer leaves: the next move restarts the trail without a launch.
  node->ClearQueues();
  // Code 0 with a position far off the screen means the pointer has gone. Without the restart that
  // follows, the next move would draw a trail across the whole gap.
  Stage()->TrackPointer(0, -10000, -10000);
  EXPECT_EQ(Stage()->pointerPresent, 0);
  Stage()->TrackPointer(0x1000, 400, 400);
  EXPECT_EQ(Count(), 0u);
  Stage()->TrackPointer(0x1000, 420, 400);
  // 20 pixels at one launch per 5 pixels make four.
  EXPECT_EQ(Count(), 4u);

  // A restart asked by the page (the trail at -1, -1).
  node->ClearQueues();
  // The pair (-1, -1) marks a trail that has no start yet. The move to (600, 600) sets the start
  // and launches nothing, although it is far from the last point.
  Stage()->previousTrail[0] = Stage()->previousTrail[1] = -1;
  Stage()->TrackPointer(0x1000, 600, 600);
  EXPECT_EQ(Count(), 0u);
}

// The pointer code decides three separate things: whether the particle node gets a pointer force,
// whether the down position moves, and what is launched. Every case makes the same 30 pixel move
// to the right, so the differences come from the code alone.
TEST_F(StageFireworks, PointerCodes) {
  Make();
  // This mode turns the pressed codes 0x700 and 0x701 into bursts. The other codes still leave a
  // trail, 30 / 5 = 6 launches. TearDown sets the mode back to 1.
  Quenda::EqvOptions.eqvTouchFwMode = 0;  // bursts
  struct Case {
    std::uint32_t code;
    bool force;     // sets the pointer force
    bool down;      // moves the down position
    std::size_t launches;  // from a trail already at (100, 100), moved to (130, 100)
  } cases[] = {
      {0x100, true, true, 6},   // moved: steps of 5
      {0x700, false, true, 0},  // moved while pressed: a burst needs 60
      {0x701, false, true, 1},  // pressed: one burst at once
      {0x1000, false, true, 6},
      {0, false, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    node->ClearQueues();
    // 77 is neither of the expected forces (-510 and 260), so a value still at 77 proves that the
    // code left the force alone.
    node->pointerForce[0] = node->pointerForce[1] = 77;
    Stage()->previousTrail[0] = 100, Stage()->previousTrail[1] = 100;
    // A down position of -5 cannot come from the move, so reaching 130 shows that the code stored
    // it.
    Stage()->downPointer[0] = Stage()->downPointer[1] = -5;
    Stage()->lastTrailTime = Globals().time - 1;
    Stage()->TrackPointer(c.code, 130, 100);
    EXPECT_EQ(node->pointerForce[0] != 77, c.force);
    if (c.force) {
      // The force is the pointer's place measured from the middle of the screen with y pointing
      // up: 130 - 640 = -510 and 360 - 100 = 260.
      EXPECT_FLOAT_EQ(node->pointerForce[0], 130.0f - 640.0f);
      EXPECT_FLOAT_EQ(node->pointerForce[1], 360.0f - 100.0f);
    }
    EXPECT_EQ(Count(), c.launches);
    EXPECT_EQ(Stage()->downPointer[0] == 130.0f, c.down);
    if (c.code == 0x701) {
      EXPECT_EQ(Launches()[0].emitterIndex, 16u);  // "Straight.2C"
    }
  }
  // A burst move of more than 60 pixels launches bursts along the way.
  node->ClearQueues();
  Stage()->previousTrail[0] = 100, Stage()->previousTrail[1] = 100;
  // 130 pixels hold two whole distances of 60, so two bursts; the remaining 10 pixels launch
  // nothing.
  Stage()->TrackPointer(0x700, 230, 100);
  ASSERT_EQ(Count(), 2u);
  EXPECT_EQ(Launches()[0].emitterIndex, 16u);
}

// The title image is swept column by column, and each pixel that is opaque enough becomes a
// particle flying to its place in the text. The image is 450 columns wide, so 90 frames come to
// five columns a frame.
TEST_F(StageFireworks, TitleColumnsFlyInOverNinetyFrames) {
  Make();
  irr::video::IImage* image = Stage()->driver->createImage(irr::video::ECF_A8R8G8B8, irr::core::dimension2du(450, 4));
  ASSERT_NE(image, nullptr);
  // The whole image is made transparent first, so the two pixels set below are the only candidates
  // for a particle.
  image->fill(irr::video::SColor(0, 0, 0, 0));
  image->setPixel(10, 1, irr::video::SColor(255, 255, 0, 0));
  image->setPixel(440, 3, irr::video::SColor(1, 255, 0, 0));  // below alpha 2: no particle
  Stage()->titleImage = image;
  Quenda::EqvFeed.stageOwned = 1;  // the title runs in ink mode too
  int frames = 0;
  // The position is -1 both before the start and after the end. That is why the loop below runs
  // its body before it tests the position; a plain while loop would stop at once. The limit of
  // 1000 frames ends the test if the sweep never finishes.
  Stage()->particles.titleFireworkPosition = -1;
  do {
    Stage()->RunTitleFireworks();
    ++frames;
  } while (Stage()->particles.titleFireworkPosition >= 0 && frames < 1000);
  Quenda::EqvFeed.stageOwned = 0;
  EXPECT_EQ(frames, 90);
  EXPECT_EQ(Stage()->titleFinished, 1);
  const auto l = Launches();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].emitterIndex, 35u);  // "TxtMovTo"
  // The title is fitted to 80% of the screen width, 1024 units for 450 columns, so neighbouring
  // pixels are 1024 / 450, about 2.28, apart.
  const float fit = 0.8f * 1280;
  const float pitch = (4.0f * fit / 450.0f) / 4.0f;
  // Targets are centred on the image. Column 10 is 215 left of the middle column 225, about
  // -489.2. Row 1 of 4 is one row above the middle, so its y is one pitch up.
  EXPECT_NEAR(l[0].target[0], (10 - 225) * pitch, 1e-3);
  EXPECT_NEAR(l[0].target[1], 2.0f * pitch - pitch, 1e-3);
  EXPECT_FLOAT_EQ(l[0].color[0], 1.0f);
  // The scene's origin is the middle of the screen, so y 360 is the top edge: the particle starts
  // there or higher and flies in.
  EXPECT_GE(l[0].position[1], 0.5f * 720 - 1e-3);
}

// The wave's samples are spread over a row of particles a little wider than the screen. A constant
// wave of 0.5 gives simple numbers for the height, the speed and the opacity.
TEST_F(StageFireworks, WavesSpanTheScreen) {
  Make();
  auto frame = MakeBandVInfo();
  frame->bandCount = 16;
  for (int i = 0; i < BandVInfo::kWaveSamples; ++i) frame->wave[i] = 0.5f;
  Quenda::EqvFeed.SetFrame(frame);
  Stage()->builtInVisualisers[0] = std::make_unique<FakeBuiltIn>();
  Stage()->builtInIndex = 0;
  EngineGlobals& g = Globals();
  // The test changes the global width directly while the stage keeps its size, so the old value is
  // kept and put back after the loop.
  const int savedW = g.screenWidth;
  struct Case {
    int width;
    std::size_t particles;
  } cases[] = {{400, 50}, {1280, 128}, {2560, 128}, {600, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    node->ClearQueues();
    g.screenWidth = c.width;
    Stage()->LaunchWaveFireworks(Quenda::EqvFeed);
    const auto l = Launches();
    // The four counts fit one particle per 10 pixels, held between 50 and 128: 600 gives 60, 400
    // would give 40 and is raised to 50, and 2560 would give 256 and is cut to 128.
    ASSERT_EQ(l.size(), c.particles);
    EXPECT_EQ(l[0].emitterIndex, 32u);  // "PtCloud"
    // The row starts at 55% of the width left of the middle. For 1280 that is -704, which is 64
    // beyond the screen's left edge at -640.
    EXPECT_NEAR(l[0].position[0], -0.55f * float(c.width), 1e-3);
    // The sample lifts the particle by a tenth of the height above the bottom edge: 0.5 * 72 = 36,
    // so y is 36 - 360 = -324.
    EXPECT_NEAR(l[0].position[1], 0.5f * 0.1f * 720 - 360, 1e-3);
    EXPECT_NEAR(l[0].color[3], 0.15f, 1e-6);
    // The upward speed is a base of 50 plus 35% of the height times the sample: 126 + 50 = 176.
    EXPECT_NEAR(l[0].velocity[1], 0.5f * 0.35f * 720 + 50, 1e-3);
  }
  g.screenWidth = savedW;
  // No wave in ink mode, nor while a style scene is shown.
  node->ClearQueues();
  Quenda::EqvFeed.stageOwned = 1;
  Stage()->LaunchWaveFireworks(Quenda::EqvFeed);
  Quenda::EqvFeed.stageOwned = 0;
  Quenda::EqvOptions.styleScene = 1;
  Stage()->LaunchWaveFireworks(Quenda::EqvFeed);
  Quenda::EqvOptions.styleScene = 0;
  // One count covers both calls above, as the queues are not cleared between them.
  EXPECT_EQ(Count(), 0u);
}

TEST(StageFireworksColour, HslToSColor) {
  struct Case {
    float h, s, l;
    std::uint32_t argb;
  } cases[] = {
      {0, 100, 50, 0xFFFF0000u},   {120, 100, 50, 0xFF00FF00u}, {240, 100, 50, 0xFF0000FFu},
      {0, 0, 100, 0xFFFFFFFFu},    {0, 0, 0, 0xFF000000u},      {0, 0, 50, 0xFF808080u},
      {300, 100, 90, 0xFFFFCCFFu}, {60, 100, 25, 0xFF808000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "," + std::to_string(c.s) + "," + std::to_string(c.l));
    EXPECT_EQ(HslToSColor(irr::video::SColorHSL(c.h, c.s, c.l)), c.argb);
  }
}

TEST(StageFireworksTables, KindsAndEffects) {
  EXPECT_EQ(FireworkKindTable.size(), 24u);
  // Two kinds may share a definition and differ in size, so a kind cannot be found from its name
  // alone.
  EXPECT_STREQ(FireworkKindTable[1].name, FireworkKindTable[5].name);
  EXPECT_NE(FireworkKindTable[1].size, FireworkKindTable[5].size);
  // The first number past the table falls back to kind 13. The launch test above sees the same
  // fallback as definition 26.
  EXPECT_EQ(ClampFireworkKind(24), 13);
  // Effect ids are looked up, not used as an index: 201 is entry 2. An id that is not found, such
  // as 999, gives 0, the same result as "None", so callers can test for 0 alone.
  EXPECT_EQ(ArtFontEffectIndex(201), 2);
  EXPECT_EQ(ArtFontEffectIndex(0), 0);  // "None" is never chosen
  EXPECT_EQ(ArtFontEffectIndex(999), 0);
}

TEST_F(StageFireworks, OutlinesLaunchAtTheSpacingWithFillPoints) {
  Make();
  // Effect 3 ("Fire 01", spacing 5, white): a first point, a point 2 away
  // (skipped), then a gap of 20 filled every 5 pixels.
  const OutlineList outlines = {{{0, 0}, {2, 0}, {20, 0}}, {{50, 50}}};
  Stage()->LaunchOutlineFireworks(3, outlines, nullptr, 100, 40, 0xFF00FF00u);
  const auto l = Launches();
  // The order is part of the check. For the gap from 0 to 20 the fill points come first, from the
  // far end back (15, 10, 5), and then the point 20 itself. The second outline starts afresh with
  // 50, with no filling from 20 to 50.
  const float xs[] = {0, 15, 10, 5, 20, 50};
  ASSERT_EQ(l.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l[i].emitterIndex, 3u);
    // Outline points count from the text's left edge and the scene from its middle, so half of the
    // width 100 is taken off.
    EXPECT_FLOAT_EQ(l[i].position[0], xs[i] - 50);
    // The text colour passed in is pure green with red 0, so a red of 1 can only come from the
    // effect.
    EXPECT_FLOAT_EQ(l[i].color[0], 1.0f);  // the effect's own colour, not the text's
  }
  // The y axis is turned over around half of the height 40: a point 50 down lands at 20 - 50 =
  // -30.
  EXPECT_FLOAT_EQ(l[5].position[1], 20.0f - 50.0f);
  EXPECT_FLOAT_EQ(node->force[1], -50.0f);
  // Without the shader engine the spacing doubles: the fill points go.
  node->ClearQueues();
  Quenda::EqvOptions.eqvEngineId = 0;
  Stage()->LaunchOutlineFireworks(3, outlines, nullptr, 100, 40, 0);
  Quenda::EqvOptions.eqvEngineId = 1;
  // At spacing 10 the gap of 20 has room for one point between its ends, so four launches fit: 0,
  // 10, 20 and 50. The point 2 away is still too near.
  EXPECT_EQ(Count(), 4u);
  // Effect 0 and 6 are no effects.
  node->ClearQueues();
  Stage()->LaunchOutlineFireworks(0, outlines, nullptr, 100, 40, 0);
  Stage()->LaunchOutlineFireworks(6, outlines, nullptr, 100, 40, 0);
  EXPECT_EQ(Count(), 0u);
}

// ---- art text ----

TEST_F(StageArtText, SizeAndPlaceOnAFullHdScreen) {
  Make(1920, 1080);
  Stage()->workingDocument.styles.resize(3);
  std::wcscpy(Stage()->workingDocument.styles[0].FontFace, L"Item Zero");
  std::wcscpy(Stage()->workingDocument.styles[1].FontFace, L"Item One");
  Stage()->selectedArtFontItem = -1;
  Stage()->ShowSubtitleText(L"Hello subtitles");
  ASSERT_NE(Button(), nullptr);
  // The record's size is a percentage of the screen height: 7% of 1080 is 75.6.
  EXPECT_FLOAT_EQ(Stage()->subtitleStyle->fFontSize, 75.6f);
  EXPECT_STREQ(Stage()->subtitleStyle->FontFace, L"Item Zero");  // no item selected: item 0
  EXPECT_EQ(Stage()->subtitleStyle->iTextAlignment, 2);
  EXPECT_EQ(Stage()->subtitleStyle->iParagraphAlignment, 1);
  EXPECT_EQ(Draws().measures, 1);
  // The text is first measured, to size the target, and then drawn into it. The measurer counts
  // both calls as draws, hence two draws for one measure.
  EXPECT_EQ(Draws().draws, 2);
  // No frame has run yet, so the absolute positions are worked out by hand. The panel goes first
  // because the button's position is built on its parent's.
  Stage()->subtitlePanel->updateAbsolutePosition();
  Button()->updateAbsolutePosition();
  const float bottom = Button()->getAbsolutePosition().Y - float(Stage()->subtitlePanelHeight) / 2;
  // The record's position is also a percentage of the height: the lower edge sits 5% of 1080, or
  // 54, above the screen's bottom at -540.
  EXPECT_NEAR(bottom, -540.0f + 54.0f, 1e-3);
  EXPECT_NEAR(Button()->getAbsolutePosition().X, 0.0f, 1e-3);
  EXPECT_TRUE(Button()->isVisible());

  Stage()->selectedArtFontItem = 1;
  Stage()->ShowSubtitleText(L"x");
  EXPECT_STREQ(Stage()->subtitleStyle->FontFace, L"Item One");
}

// At 360 lines the font is 25.2, so a character is 12.6 wide. One character is raised to the
// minimum of 64, and 200 characters (2520) are cut to the screen's 640. Twenty characters lie
// between: 252 plus 16 of padding is 268. A line is 30.24 high, so the height stays at 64
// throughout.
TEST_F(StageArtText, TargetsStayBetweenSixtyFourAndTheScreen) {
  Make(640, 360);
  struct Case {
    std::wstring text;
    int width, height;
  } cases[] = {
      {L"i", 64, 64},                                         // font 25.2: 12.6 x 30.24 measured
      {std::wstring(200, L'w'), 640, 64},                     // wider than the screen
      {L"twenty characters ab", int(12.6f * 20 + 16), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Stage()->ShowSubtitleText(c.text);
    EXPECT_EQ(Stage()->subtitlePanelWidth, c.width);
    EXPECT_EQ(Stage()->subtitlePanelHeight, c.height);
    ASSERT_NE(Stage()->subtitleTarget, nullptr);
    // The texture must have the panel's own width, or the text would be stretched when it is
    // shown.
    EXPECT_EQ(int(Stage()->subtitleTarget->getSize().Width), c.width);
  }
}

TEST_F(StageArtText, EmptyTextHidesAtOnceOrFadesOut) {
  Make(640, 360);
  Stage()->ShowSubtitleText(L"shown");
  ASSERT_NE(Button(), nullptr);
  EXPECT_TRUE(Button()->isVisible());
  Stage()->ShowSubtitleText(L"");
  // With the record's animation at 0, as SetUp leaves it, the button is gone within the call
  // itself; no frame is needed.
  EXPECT_FALSE(Button()->isVisible());

  record->animation = 1;
  Stage()->ShowSubtitleText(L"fading");
  // 20 frames of 0.02 s are 0.4 s, enough for the fade-in to end. The fade-out is then measured
  // from a button that is fully shown.
  for (int i = 0; i < 20; ++i) Frame(0.02);
  ASSERT_EQ(Button()->State(), kXuiShown);
  ASSERT_TRUE(Button()->isVisible());
  Stage()->ShowSubtitleText(L"");
  for (int i = 0; i < 15; ++i) Frame();  // 0.25 s of 1/60 s frames
  EXPECT_TRUE(Button()->isVisible());
  ASSERT_NE(Button()->meshNode, nullptr);
  // At 0.25 s the button is still visible but must be less than half opaque, so this sees a
  // running fade and not a button waiting to be switched off.
  EXPECT_LT(Button()->meshNode->getMaterial(0).DiffuseColor.getAlpha(), 128u);
  for (int i = 0; i < 5; ++i) Frame();  // past 0.3 s
  EXPECT_FALSE(Button()->isVisible());
}

// A new line only marks its effect as pending. The fireworks go when the button is fully shown,
// and the mark is then used up, so further frames add nothing. The queues are never cleared here,
// and the counts are compared with earlier ones.
TEST_F(StageArtText, TheEffectFiresOncePerLine) {
  Make(640, 360);
  Stage()->selectedArtFontItem = -1;
  Quenda::g_options.afse0 = 301;  // "Fire 01"
  record->animation = 1;
  Stage()->ShowSubtitleText(L"ab");
  // Id 301 resolves to table entry 3, and it is the entry that is stored, not the id.
  EXPECT_EQ(Stage()->pendingEffect, 3);
  EXPECT_TRUE(Stage()->SubtitleEffectOn());
  EXPECT_EQ(Count(), 0u);  // not shown yet
  for (int i = 0; i < 20; ++i) Frame(0.02);
  const std::size_t first = Count();
  // Two letters are two rectangles with eight corners between them, so more than eight launches
  // means that points along the edges were filled in too.
  EXPECT_GT(first, 8u);
  for (const FireworkLaunch& l : Launches()) EXPECT_EQ(l.emitterIndex, 3u);
  for (int i = 0; i < 10; ++i) Frame(0.02);
  EXPECT_EQ(Count(), first);
  // The next line on a shown button fires at once, and once.
  Stage()->ShowSubtitleText(L"cd");
  // The button is already in its shown state, so there is no fade to wait for and the launches are
  // queued before ShowSubtitleText returns.
  const std::size_t second = Count();
  EXPECT_GT(second, first);
  for (int i = 0; i < 10; ++i) Frame(0.02);
  EXPECT_EQ(Count(), second);
  // An effect id that is no entry: nothing pending.
  Quenda::g_options.afse0 = 7;
  Stage()->ShowSubtitleText(L"ef");
  EXPECT_EQ(Stage()->pendingEffect, 0);
  EXPECT_FALSE(Stage()->SubtitleEffectOn());
}

TEST_F(StageArtText, ArtFontButtonImages) {
  Make(640, 360);
  Stage()->RenderArtFontButtons();
  // Three draws for three images: unlike a subtitle, a button image has a fixed size and is not
  // measured first.
  EXPECT_EQ(Draws().draws, 3);
  for (float s : Draws().sizes) EXPECT_FLOAT_EQ(s, 50.0f);
  for (int i = 0; i < 3; ++i) {
    const fs::path p = Dirs().Local(("afbtn" + std::to_string(i) + ".png").c_str());
    std::ifstream in(p, std::ios::binary);
    // The first 24 bytes of a PNG are enough: an 8 byte signature, the first chunk's length and
    // its name IHDR, then the width at offset 16 and the height at 20.
    std::string head(24, '\0');
    ASSERT_TRUE(in.read(head.data(), 24)) << p;
    // PNG numbers are big-endian. Each char goes through uint8_t first, because a char of 0x80 or
    // more may be negative and would fill the upper bits with ones when widened.
    auto be = [&](size_t o) {
      return (unsigned(std::uint8_t(head[o])) << 24) | (unsigned(std::uint8_t(head[o + 1])) << 16) |
             (unsigned(std::uint8_t(head[o + 2])) << 8) | unsigned(std::uint8_t(head[o + 3]));
    };
    EXPECT_EQ(be(16), 50u);
    EXPECT_EQ(be(20), 50u);
  }
}

TEST_F(StageArtText, CustomTextTakesTheSelectedItem) {
  Make(640, 360);
  Stage()->EnsureNotepad();
  ASSERT_NE(Stage()->notepad, nullptr);
  // Static, so the lambda needs no capture and the vector is still there if the binding is called
  // after the test body. For the same reason it has to be emptied before use.
  static std::vector<FontStyle> taken;
  taken.clear();
  ArtTextBinding b = CurrentArtTextBinding();
  b.setCustomTextFont = [](const FontStyle& s) { taken.push_back(s); };
  SetArtTextBinding(b);
  Stage()->workingDocument.styles.resize(3);
  FontStyle& item = Stage()->workingDocument.styles[1];
  // These values differ from the ones set for the editor, so the checks below can tell what is
  // passed through from what is replaced.
  item.fShadowDis = 6, item.fShadowDev = 1.5f, item.fBoxScaleX = 1.0f;
  Stage()->notepadFontSize = 30;
  Stage()->selectedArtFontItem = -1;
  Stage()->UpdateCustomTextFont();  // no item: nothing
  EXPECT_TRUE(taken.empty());
  Stage()->selectedArtFontItem = 1;
  Stage()->UpdateCustomTextFont();
  ASSERT_EQ(taken.size(), 1u);
  // The size comes from the notepad, not from the item, so the editor's text keeps its size when
  // another item is chosen.
  EXPECT_FLOAT_EQ(taken[0].fFontSize, 30.0f);
  EXPECT_FLOAT_EQ(taken[0].fMarginLeft, 8.0f);
  EXPECT_FLOAT_EQ(taken[0].fMarginRight, 8.0f);
  EXPECT_FLOAT_EQ(taken[0].fBoxScaleX, 1.0f);  // the glyph boxes keep their scale
  EXPECT_EQ(taken[0].iWordWrapping, 3);
  // The item's shadow distance of 6 reaches the editor as 2, while its deviation passes through
  // unchanged.
  EXPECT_FLOAT_EQ(taken[0].fShadowDis, 2.0f);
  EXPECT_FLOAT_EQ(taken[0].fShadowDev, 1.5f);
  EXPECT_EQ(Notes().editorFont, "CustomText");
}

// A font builder that edits the style it was last shown, or one set by the test.
struct BuilderLog {
  // This is what the fake panel reports as its current style. A test can write to it directly, as
  // if the user had edited the style, and then call onApply.
  FontStyle current;
  std::function<void(int)> onApply;
  std::vector<std::pair<FontStyle, std::wstring>> shown;
  int scrollRefreshes = 0, placements = 0;
  bool visible = true;
};
BuilderLog& Builder() {
  static BuilderLog log;
  return log;
}
// The panel keeps no state of its own; everything goes to Builder(). A test can therefore read the
// log or change the style without holding the panel, even after the stage has destroyed it.
class FakeFontBuilder : public IFontBuilderPanel {
 public:
  void Show(const FontStyle& style, const std::wstring& name) override {
    Builder().current = style;
    Builder().shown.emplace_back(style, name);
  }
  void UpdateScrollCanvas() override { ++Builder().scrollRefreshes; }
  void SetRootVisible(bool v) override { Builder().visible = v; }
  void Place(int, int) override { ++Builder().placements; }
  // Returns a reference into the log, so assigning Builder().current changes what the stage reads
  // next.
  const FontStyle& CurrentStyle() const override { return Builder().current; }
};

using StageArtTextNotepad = StageTest;

class StageArtTextBuilder : public StageArtText {
 protected:
  void SetUp() override {
    StageArtText::SetUp();
    Builder() = BuilderLog{};
    // Starts from the binding in force, so the measurer that StageArtText::SetUp installed stays
    // in place and only the builder's factory is added.
    ArtTextBinding b = CurrentArtTextBinding();
    b.makeFontBuilder = [](std::function<void(int)> onApply) -> std::unique_ptr<IFontBuilderPanel> {
      // The stage's callback is kept so that a test can press Apply itself.
      Builder().onApply = std::move(onApply);
      return std::make_unique<FakeFontBuilder>();
    };
    SetArtTextBinding(std::move(b));
    Make(640, 360);
    Stage()->workingDocument.styles.resize(3);
    // Weights 100, 200 and 300 make the three items differ, so a style written to the wrong item
    // is noticed. Gold uses 900, which none of them has.
    for (int i = 0; i < 3; ++i) Stage()->workingDocument.styles[std::size_t(i)].iFontWeight = 100 * (i + 1);
  }
  static FontStyle Gold(float size) {
    FontStyle s;
    s.iFontWeight = 900;
    s.Colors[0] = 0xFFFFD700u;
    s.fFontSize = size;
    return s;
  }
};

TEST_F(StageArtTextBuilder, MadeOncePlacedAndHidden) {
  // With false the call only asks for an existing panel and makes none. With true it makes one on
  // first use and returns the same one afterwards.
  IFontBuilderPanel* panel = Stage()->GetFontBuilderPanel(false);
  EXPECT_EQ(panel, nullptr);
  panel = Stage()->GetFontBuilderPanel(true);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Stage()->GetFontBuilderPanel(true), panel);
  EXPECT_EQ(Builder().placements, 1);
  EXPECT_FALSE(Builder().visible);
}

TEST_F(StageArtTextNotepad, TheNotepadOfALateGuiHasTheMessageBox) {
  // Must be set before Build, which reads it while the stage is made. The widgets then do not
  // exist until something asks for them.
  deferGui = true;
  Build();
  ASSERT_EQ(Globals().guiActive, 0);
  EXPECT_EQ(Stage()->widgetsCreated, 0);
  // The command is only queued here; the next Frame carries it out. Opening the notepad has to
  // create the missing widgets first, the message box among them.
  Quenda::Common::PostStageCommand(L"tweakFont", 0, 0);
  Frame();
  ASSERT_NE(Stage()->notepad, nullptr);
  EXPECT_EQ(Stage()->widgetsCreated, 1);
  auto* background = static_cast<fakes::Widget*>(Stage()->messageBackground);
  ASSERT_NE(background, nullptr);
  // The box starts fully transparent, so creating it late does not flash an empty message on the
  // screen.
  EXPECT_FLOAT_EQ(background->alpha, 0.0f);
  Stage()->ShowMessage(L"File Saved!", 3.0f);
  auto* text = static_cast<fakes::Widget*>(Stage()->messageText);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->caption, L"File Saved!");
  EXPECT_TRUE(static_cast<fakes::Widget*>(Stage()->messagePanel)->visible);
}

// Apply reads the panel's current style, stores it in the selected item if there is one, and takes
// over the font size in either case. A flag of 1 also redraws the three sample images and asks for
// a refresh of the custom text.
TEST_F(StageArtTextBuilder, ApplyStoresTheStyleInTheSelectedItem) {
  struct Case {
    int flag, selected;
    float builderSize;
    int fontsize;
    std::vector<int> redraws;
    int draws;  // the three sample images are drawn on Apply
    std::uint32_t refresh;
  };
  const Case cases[] = {
      {0, 1, 30.6f, 30, {1}, 0, 0},
      {1, 2, 72.0f, 50, {2}, 3, 1},
      {0, -1, 20.0f, 20, {}, 0, 0},
      {1, -1, 20.0f, 20, {}, 3, 1},
  };
  Stage()->EnsureNotepad();
  ASSERT_NE(Stage()->GetFontBuilderPanel(true), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.flag << " item " << c.selected);
    // A copy taken before Apply, to show that the items that are not selected keep every byte.
    const std::vector<FontStyle> before = Stage()->workingDocument.styles;
    Notes().buttonRedraws.clear();
    Draws() = DrawLog{};
    Stage()->customTextRefresh = 0;
    Stage()->selectedArtFontItem = c.selected;
    Builder().current = Gold(c.builderSize);
    Builder().onApply(c.flag);
    // The notepad's size is a whole number no greater than 50: 30.6 is cut to 30 and 72 is held at
    // 50.
    EXPECT_EQ(Stage()->notepadFontSize, c.fontsize);
    EXPECT_EQ(Stage()->workingDocument.fontsize, c.fontsize);
    for (int i = 0; i < 3; ++i) {
      const FontStyle& item = Stage()->workingDocument.styles[std::size_t(i)];
      // With nothing selected (-1) no index matches, so all three items are compared with their
      // old contents. The selected item keeps the builder's own size, 30.6 or 72, not the
      // shortened notepad size.
      const FontStyle& expected = i == c.selected ? Builder().current : before[std::size_t(i)];
      EXPECT_EQ(std::memcmp(&item, &expected, sizeof(FontStyle)), 0) << "item " << i;
    }
    EXPECT_EQ(Notes().buttonRedraws, c.redraws);
    EXPECT_EQ(Draws().draws, c.draws);
    EXPECT_EQ(Stage()->customTextRefresh, c.refresh);
  }
}

// A finished download arrives as the raw bytes of one FontStyle. The stage checks the length,
// gives the style the notepad's font size, stores it in an item and passes it to the builder if
// one exists. The cases vary what is already there when the download ends.
TEST_F(StageArtTextBuilder, DownloadedStyleBecomesTheSelectedItem) {
  struct Case {
    const char* name;
    int selected;
    bool notepad, builder, wholeRecord;
    int taken;  // the item that takes the pack (-1: none)
  };
  // A pack that ends before the notepad was opened, or with no item chosen, still
  // becomes an item: the notepad is made, the first item chosen.
  const Case cases[] = {
      {"item, notepad and builder", 1, true, true, true, 1},
      {"item and notepad, no builder yet", 2, true, false, true, 2},
      {"no item selected", -1, true, true, true, 0},
      {"no notepad yet", 1, false, true, true, 1},
      {"a record of another size", 1, true, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are destroyed for every case, so what an earlier case opened cannot help a later one.
    Stage()->notepad.reset();
    Stage()->fontBuilder.reset();
    if (c.notepad) Stage()->EnsureNotepad();
    if (c.builder) {
      ASSERT_NE(Stage()->GetFontBuilderPanel(true), nullptr);
    }
    Builder().shown.clear();
    Builder().scrollRefreshes = 0;
    Notes().buttonRedraws.clear();
    Notes().fontBuilders = 0;
    Stage()->customTextRefresh = 0;
    Stage()->selectedArtFontItem = c.selected;
    // The pack carries size 12 and the notepad has 33. The stored style must have 33, so a
    // downloaded style does not change the size the user is working with.
    Stage()->notepadFontSize = 33;
    const std::vector<FontStyle> before = Stage()->workingDocument.styles;
    const FontStyle pack = Gold(12.0f);
    Stage()->stylePack->style.assign(reinterpret_cast<const std::uint8_t*>(&pack),
                                     reinterpret_cast<const std::uint8_t*>(&pack) + sizeof(FontStyle));
    // One byte short is enough to make the record invalid; nothing may then be copied from it.
    if (!c.wholeRecord) Stage()->stylePack->style.pop_back();
    // The completion callback is called directly, in place of a real download.
    Stage()->stylePack->onDone(0, 0);

    auto* text = static_cast<fakes::Widget*>(Stage()->messageText);
    ASSERT_NE(text, nullptr);
    // The message is shown in every case, also when the record has the wrong size and no item
    // takes it.
    EXPECT_EQ(text->caption, L"Art Font Download Finished!");
    FontStyle expected = pack;
    expected.fFontSize = 33.0f;
    // The style is shown only in a builder that already exists. A download makes the notepad if it
    // has to, but it opens no builder panel.
    const bool shown = c.builder && c.wholeRecord;
    ASSERT_EQ(Builder().shown.size(), shown ? 1u : 0u);
    if (shown) {
      EXPECT_EQ(std::memcmp(&Builder().shown[0].first, &expected, sizeof(FontStyle)), 0);
      EXPECT_EQ(Builder().shown[0].second, L"");
    }
    const bool itemTaken = c.taken >= 0;
    if (itemTaken) {
      EXPECT_NE(Stage()->notepad, nullptr);
      EXPECT_EQ(Stage()->selectedArtFontItem, c.taken);
    }
    for (int i = 0; i < 3; ++i) {
      const FontStyle& item = Stage()->workingDocument.styles[std::size_t(i)];
      const FontStyle& want = i == c.taken ? expected : before[std::size_t(i)];
      EXPECT_EQ(std::memcmp(&item, &want, sizeof(FontStyle)), 0) << "item " << i;
    }
    EXPECT_EQ(Notes().buttonRedraws, itemTaken ? std::vector<int>{c.taken} : std::vector<int>{});
    EXPECT_EQ(Stage()->customTextRefresh, itemTaken ? 1u : 0u);
    EXPECT_EQ(Builder().scrollRefreshes, itemTaken && c.builder ? 1 : 0);
    EXPECT_EQ(Notes().fontBuilders, itemTaken ? 1 : 0);
  }
}

// ---- the visualiser feed and ink ----

TEST(StageFeedInk, AudioInkStroke) {
  auto frame = MakeBandVInfo();
  frame->waveCount = 1024;  // more than the frame holds: its 512 samples
  AudioInkStroke s = MakeAudioInkStroke(*frame, 12.0f);
  // Every second sample becomes a point, so the frame's 512 samples give 256. The x value is the
  // sample's index, which puts the last point at 2 * 255 = 510.
  EXPECT_EQ(s.points.size(), 256u);
  EXPECT_FLOAT_EQ(s.points.back().X, 510.0f);
  // Silence lies on the middle line y = 256, and a sample moves the point by 256 times its value,
  // with negative samples going down to larger y.
  EXPECT_FLOAT_EQ(s.points[0].Y, 256.0f);
  EXPECT_EQ(s.colour, 0xFF00FF00u);  // silence: green
  EXPECT_EQ(s.kind, 2);
  EXPECT_FLOAT_EQ(s.parameter, 0.17f);
  EXPECT_EQ(s.flags & 0x10u, 0x10u);
  // The parameter is the level times -30: 12 gives -360.
  EXPECT_EQ(s.parameter16, -360);
  // Sample 4 is the third one used, so it becomes points[2] at 256 + 256 = 512. The peak is taken
  // by magnitude, which is why -1 counts as full.
  frame->wave[4] = -1.0f;
  frame->wave[5] = 0.2f;
  frame->wave[3] = 1.0f;  // odd samples do not count
  frame->waveCount = 100;
  s = MakeAudioInkStroke(*frame, 10.0f);
  EXPECT_EQ(s.points.size(), 50u);
  EXPECT_EQ(s.colour, 0xFFFF0000u);  // a peak of 1.0: red
  EXPECT_FLOAT_EQ(s.points[2].Y, 512.0f);
  EXPECT_EQ(s.kind, 1);
  EXPECT_FLOAT_EQ(s.parameter, 0.12f);
  // A level far out of range is clamped before the 16-bit conversion.
  EXPECT_EQ(MakeAudioInkStroke(*frame, 1e9f).parameter16, -32768);
  EXPECT_EQ(MakeAudioInkStroke(*frame, -1e9f).parameter16, 32767);
}

TEST(StageFeedInk, BandInkRisesAndFalls) {
  auto frame = MakeBandVInfo();
  frame->bandCount = 1;
  BandInk ink;
  frame->levels[0] = 100;
  ink.Step(*frame);
  // Level 100 aims at 0.99, and a rising band covers three quarters of the distance in a step:
  // 0.75 * 0.99 = 0.7425. After 20 more steps the rest is too small to see.
  EXPECT_NEAR(ink.smoothed[0], 0.7425f, 1e-6);
  for (int i = 0; i < 20; ++i) ink.Step(*frame);
  EXPECT_FLOAT_EQ(ink.smoothed[0], 0.99f);
  // A fall of 0.5 from full: -0.005 first, then faster as the counter grows.
  frame->levels[0] = 100 * 0.49f / 0.99f;
  float last = ink.smoothed[0];
  std::vector<float> moves;
  for (int i = 0; i < 12; ++i) {
    ink.Step(*frame);
    // Moves are signed, so a falling band gives negative numbers and a faster fall is the smaller
    // one.
    moves.push_back(ink.smoothed[0] - last);
    last = ink.smoothed[0];
  }
  EXPECT_NEAR(moves[0], -0.005f, 1e-6);
  EXPECT_LT(moves[5], moves[1]);
  EXPECT_EQ(ink.fallCounter, 20);
  // 40 bands: 32 take part.
  frame->bandCount = 40;
  for (int i = 0; i < 32; ++i) frame->levels[i] = 50;
  // Step returns the number of bands it handled, which is the length to pass on along with the
  // smoothed levels.
  EXPECT_EQ(ink.Step(*frame), 32);
}

// A change of styleGeneration makes the feed switch to another visualiser. Each index gets its
// object the first time it is needed and keeps it, so four switches between two indices make two
// objects. A wave goes with every second switch.
TEST_F(StageFireworks, FeedSwitchesBuiltInsAndWavesEveryOtherSwitch) {
  Make(640, 360);
  struct Made {
    int index, activations = 0, deactivations = 0, updates = 0;
  };
  // Static because the local class and the captureless lambda cannot use an automatic variable of
  // this function.
  static std::vector<Made> made;
  made.clear();
  class Counting : public IBuiltInVisualiser {
   public:
    // Keeps an index and not a pointer: made grows when the next visualiser is created, which may
    // move its elements.
    explicit Counting(std::size_t i) : i_(i) {}
    void Activate() override { ++made[i_].activations; }
    void Deactivate() override { ++made[i_].deactivations; }
    void Animate(float) override {}
    void UpdateBands(const Quenda::EqvFeedRecord&) override { ++made[i_].updates; }
    void Draw() override {}
    std::size_t i_;
  };
  VisualiserBinding b;
  b.makeBuiltIn = [](int index, const Quenda::EqvFeedRecord&, irr::scene::ISceneManager*) {
    made.push_back(Made{index});
    return std::unique_ptr<IBuiltInVisualiser>(new Counting(made.size() - 1));
  };
  SetVisualiserBinding(b);
  auto frame = MakeBandVInfo();
  frame->bandCount = 8;
  Quenda::EqvFeed.SetFrame(frame);
  Quenda::EqvFeed.active = 1;
  Quenda::EqvOptions.eqvWavCld = 2;
  Stage()->builtInIndex = -1;
  std::vector<std::size_t> waves;
  for (int sw = 0; sw < 4; ++sw) {
    node->ClearQueues();
    Quenda::EqvFeed.styleGeneration = sw;  // the panel's count of style changes
    Quenda::EqvFeed.visualiserId = sw % 2;
    Stage()->ApplyEqvFeed();
    waves.push_back(Count());
  }
  // The screen is 640 wide, one particle per 10 pixels, so a wave is 64 launches; it comes on the
  // second and the fourth switch.
  EXPECT_EQ(waves, (std::vector<std::size_t>{0, 64, 0, 64}));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].index, 0);
  EXPECT_EQ(made[1].index, 1);
  // Index 0 is current on the first and third turn and is left on the second and fourth, hence two
  // activations and two deactivations.
  EXPECT_EQ(made[0].activations, 2);
  EXPECT_EQ(made[0].deactivations, 2);
  EXPECT_EQ(made[1].updates, 2);
  EXPECT_EQ(Stage()->feedApplied, 1);
  Quenda::EqvFeed.active = 0;
  Quenda::EqvFeed.visualiserId = 0;
  Quenda::EqvFeed.styleGeneration = 0;
  // The visualisers are destroyed while this test's binding is still set, and the binding is
  // cleared after them.
  Stage()->builtInVisualisers = {};
  SetVisualiserBinding({});
}

// A request to recreate the visualiser makes the next feed load and install the style scene once.
// Some styles do without the particle node on feature level 10.1, and the stage and the scene must
// then agree that there is none.
TEST_F(StageFireworks, FeedRecreatesTheStyleSceneAndItsNode) {
  Make(640, 360);
  auto* scene = dynamic_cast<RecordingStyleScene*>(Stage()->visualiser.get());
  ASSERT_NE(scene, nullptr);
  Quenda::EqvFeed.active = 1;
  Quenda::EqvOptions.styleScene = 1;
  loadedDefinitionCount = std::int32_t(Fireworks().definitions.size());  // no style added definitions
  const auto savedLevel = Globals().display.featureLevel;
  struct Case {
    const char* name;
    int kaleido, version;
    std::uint32_t level;
    bool node;
  } cases[] = {
      {"a kaleidoscope on level 10.1", 12, 0, 0xA100, false},
      {"a version-300 style on level 10.1", 0, 300, 0xA100, false},
      {"a plain style", 0, 0, 0xA100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    particleSystemReady = true;
    // A case that goes without the node leaves the stage's pointer null, so the node is put back
    // before the next case.
    if (!Stage()->particles.particleNode) Stage()->particles.particleNode = node;
    node->force[1] = -10;
    scene->kaleidoCount = c.kaleido, scene->targetVersion = c.version;
    Globals().display.featureLevel = static_cast<std::remove_const_t<decltype(savedLevel)>>(c.level);
    // The scene counts over its whole life, so every case compares with the counts at its start.
    const int loads = scene->loads, installs = scene->installs, bands = scene->bandUpdates;
    Stage()->recreateVisualiser = 1;
    Stage()->ApplyEqvFeed();
    EXPECT_EQ(scene->loads, loads + 1);
    EXPECT_EQ(scene->installs, installs + 1);
    EXPECT_EQ(scene->bandUpdates, bands + 1);
    EXPECT_EQ(Stage()->recreateVisualiser, 0);
    EXPECT_EQ(Stage()->particles.particleNode != nullptr, c.node);
    // The scene has its own pointer to the node. If it were left set while the stage has none, the
    // scene would go on using a node the stage has given up.
    EXPECT_EQ(scene->particleNode != nullptr, c.node);
    if (c.node) {
      EXPECT_FLOAT_EQ(node->force[1], 0.0f);  // the node starts over
    }
    // Later feeds only hand the bands on.
    Stage()->ApplyEqvFeed();
    EXPECT_EQ(scene->loads, loads + 1);
  }
  Globals().display.featureLevel = savedLevel;
  Quenda::EqvOptions.styleScene = 0;
  Quenda::EqvFeed.active = 0;
}

// The ink canvas through a recording canvas binding.
#include "canvas/common/canvas_records.h"
#include "platform/core/text.h"
#include "services/package.h"

namespace {

struct CanvasLog {
  PintleInitRecord record;
  int made = 0, clears = 0, segments = 0;
  std::vector<std::wstring> paintings, libraries;
  std::vector<float> reveal;
  std::vector<AudioInkStroke> strokes;
};
CanvasLog& Canvases() {
  static CanvasLog log;
  return log;
}

// A canvas that draws nothing and writes its calls to Canvases(). Its two nodes are made by the
// scene manager and belong to the scene graph, so the class neither drops nor deletes them.
class RecordingCanvas : public IInkCanvas {
 public:
  explicit RecordingCanvas(irr::scene::ISceneManager* smgr)
      : display(smgr->addEmptySceneNode()), second(smgr->addEmptySceneNode()) {}
  void SetKaleidoSegments(int count, int) override { Canvases().segments = count; }
  void SelectBrush(int, int, bool) override {}
  void SetKaleidoCenter(float, float) override {}
  bool LoadBrushLibrary(const std::wstring& path) override {
    Canvases().libraries.push_back(path);
    return true;
  }
  bool ReadPainting(const std::wstring& name, bool) override {
    Canvases().paintings.push_back(name);
    return true;
  }
  // Only clears with exactly the flag value 32 are counted; others leave the number as it is.
  void ClearCanvas(std::uint32_t flags) override { Canvases().clears += flags == 32 ? 1 : 0; }
  // The levels are copied, as the caller's array need not outlive the call.
  void SetRevealFactors(const float* levels, std::size_t count) override {
    Canvases().reveal.assign(levels, levels + count);
  }
  void RenderStroke(const StrokeRecord&, std::uint32_t) override {}
  void DrawAudioInk(const AudioInkStroke& line) override { Canvases().strokes.push_back(line); }
  void Update(float) override {}
  void ResetInput() override {}
  bool OnInput(const irr::EngineInputEvent&) override { return false; }
  irr::scene::ISceneNode* DisplayNode() override { return display; }
  irr::scene::ISceneNode* SecondNode() override { return second; }
  irr::scene::ISceneNode* TileNode() override { return nullptr; }
  irr::video::ITexture* Texture() override { return nullptr; }
  irr::scene::ISceneNode *display, *second;
};

}  // namespace

using StageFeedCanvas = StageFireworks;

// The canvas is made on the first ink command and kept for later ones. After that the feed drives
// it in one of two ways: band levels reveal the painting's strokes, or the wave is drawn as a
// stroke of its own. The steps share one canvas and one log, so later counts include the earlier
// ones.
TEST_F(StageFeedCanvas, InkModeMakesAndShowsTheCanvas) {
  Make(1280, 720);
  Canvases() = CanvasLog{};
  CanvasBinding b;
  b.make = [](const PintleInitRecord& r, irr::IrrlichtDevice*) {
    ++Canvases().made;
    Canvases().record = r;
    return std::unique_ptr<IInkCanvas>(new RecordingCanvas(ZuEngine::CurrentPlayerStage()->sceneManager));
  };
  SetCanvasBinding(b);
  Quenda::EqvFeed.inkFx = 3;
  // A leftover counter from an earlier song; showing the canvas must set it back to 0.
  Stage()->bandInk.fallCounter = 12;
  Quenda::Common::PostStageCommand(L"InkFX", 1, 0);
  Frame();
  ASSERT_NE(Stage()->inkCanvas, nullptr);
  const PintleInitRecord& r = Canvases().record;
  EXPECT_EQ(r.name, L"todo_fsp");
  EXPECT_EQ(r.canvasWidth, 512u);
  EXPECT_EQ(r.viewHeight, 512u);
  EXPECT_FLOAT_EQ(r.scaleOption, 0.2f);
  EXPECT_EQ(r.dabBudget, 20000u);
  EXPECT_TRUE(r.notice && r.timedMessage);
  EXPECT_EQ(Canvases().segments, 12);
  EXPECT_EQ(Canvases().libraries, std::vector<std::wstring>{L"res/tql/default.xml"});
  // The sample paintings are package files.
  EXPECT_EQ(Canvases().paintings, std::vector<std::wstring>{vp::Utf8ToWide(Quenda::AssetPath("sample3.sdsave"))});
  EXPECT_EQ(Canvases().clears, 2);
  EXPECT_EQ(Stage()->bandInk.fallCounter, 0);
  auto* canvas = static_cast<RecordingCanvas*>(Stage()->inkCanvas.get());
  EXPECT_FALSE(canvas->second->isVisible());
  // The square canvas of 512 is scaled by 720 / 512, about 1.41, on both axes, so it fills the
  // height of the screen and is not stretched to its width.
  EXPECT_FLOAT_EQ(canvas->display->getScale().X, 720.0f / 512.0f);
  EXPECT_FLOAT_EQ(canvas->display->getScale().Y, 720.0f / 512.0f);
  EXPECT_EQ(Stage()->inkCanvas->penColour[0], 0xFFFF1000u);
  // Shown again: the same canvas, the given painting.
  Quenda::Common::PostStageCommand(L"InkFX", 1, 1);
  Frame();
  EXPECT_EQ(Canvases().made, 1);
  ASSERT_EQ(Canvases().paintings.size(), 2u);
  EXPECT_NE(Canvases().paintings[1].find(L"ld.sdsave"), std::wstring::npos);
  // Band ink while the canvas takes input: the smoothed levels reveal the strokes.
  auto frame = MakeBandVInfo();
  frame->bandCount = 40;
  frame->levels[0] = 100;
  Quenda::EqvFeed.SetFrame(frame);
  const int clears = Canvases().clears;
  Stage()->ApplyEqvFeed();
  // Of the 40 bands, 32 are passed on. The first is at 0.7425 after one step, as in the band ink
  // test, which also shows that the smoothing started from zero.
  ASSERT_EQ(Canvases().reveal.size(), 32u);
  EXPECT_NEAR(Canvases().reveal[0], 0.7425f, 1e-6);
  EXPECT_EQ(Canvases().clears, clears + 1);
  // The same frame applied again (a panel closing while the song is paused)
  // leaves the painting as it is; the next frame moves it on.
  Stage()->ApplyEqvFeed();
  EXPECT_NEAR(Canvases().reveal[0], 0.7425f, 1e-6);
  EXPECT_EQ(Canvases().clears, clears + 1);
  // A new frame with the same contents. It still counts as the next one, because a frame is told
  // apart by being a different object and not by its values.
  auto next = MakeBandVInfo();
  next->bandCount = 40;
  next->levels[0] = 100;
  Quenda::EqvFeed.SetFrame(next);
  Stage()->ApplyEqvFeed();
  EXPECT_GT(Canvases().reveal[0], 0.7425f);
  EXPECT_EQ(Canvases().clears, clears + 2);
  // The first frame comes back for the audio part. Its wave is silent, which gives the green
  // stroke checked below.
  Quenda::EqvFeed.SetFrame(frame);
  Quenda::Common::PostStageCommand(L"InkFX", 0, 0);
  Frame();
  EXPECT_FALSE(canvas->display->isVisible());
  // Audio ink: one stroke a feed, every second sample, coloured by the peak.
  Quenda::EqvFeed.waveFeed = 1;
  Quenda::EqvFeed.waveMode = 12.0f;
  frame->waveCount = 512;
  Stage()->ApplyEqvFeed();
  Quenda::EqvFeed.waveFeed = 0;
  ASSERT_EQ(Canvases().strokes.size(), 1u);
  const AudioInkStroke& ink = Canvases().strokes[0];
  EXPECT_EQ(ink.kind, 2);
  EXPECT_FLOAT_EQ(ink.parameter, 0.17f);
  EXPECT_EQ(ink.colour, 0xFF00FF00u);
  EXPECT_EQ(ink.points.size(), 256u);
  EXPECT_EQ(Stage()->inkCanvas->audioFed, 1);
  // The InkFX command had hidden the canvas; feeding audio ink shows it again without a new
  // command.
  EXPECT_TRUE(canvas->display->isVisible());
  Quenda::EqvFeed.inkFx = 0;
  Quenda::EqvFeed.stageOwned = 0;
  // The canvas goes while its binding is still in place, and the binding is cleared last.
  Stage()->inkCanvas.reset();
  SetCanvasBinding({});
}

// ---- glass tiles ----

#include <map>
#include <set>

#include "engine/stage/glass_tile.h"
#include "platform/core/random.h"

using GlassTile = StageFireworks;

TEST_F(GlassTile, SpawnsFadesAndPassesTheCamera) {
  Make(640, 360);
  irr::scene::ISceneManager* smgr = Stage()->sceneManager;
  auto* tile = new irr::scene::SnGlassTile(smgr->getRootSceneNode(), smgr, -1);
  // A fixed seed makes the tiles the same on every run.
  vp::SeedRand15(7);
  tile->OnAnimate(1000);
  EXPECT_EQ(tile->Tiles().size(), 1u);
  tile->OnAnimate(1350);  // 350 ms later: no new tile
  EXPECT_EQ(tile->Tiles().size(), 1u);
  tile->OnAnimate(1351);  // 351 ms after the first
  EXPECT_EQ(tile->Tiles().size(), 2u);

  // The first tile fades in by 5 a frame: 51 frames from 0 to 255.
  irr::scene::ISceneNode* first = *tile->Tiles().begin();
  for (irr::scene::ISceneNode* t : tile->Tiles()) t->getMaterial(0).DiffuseColor.setAlpha(0);
  // The time stands still at 1351, so no new tile appears and the fade is seen to go by calls and
  // not by milliseconds: 50 * 5 = 250.
  for (int i = 0; i < 50; ++i) tile->OnAnimate(1351);
  EXPECT_EQ(first->getMaterial(0).DiffuseColor.getAlpha(), 250u);
  tile->OnAnimate(1351);
  EXPECT_EQ(first->getMaterial(0).DiffuseColor.getAlpha(), 255u);
  // One more call must not go past 255, where the alpha would wrap around to a small value.
  tile->OnAnimate(1351);
  EXPECT_EQ(first->getMaterial(0).DiffuseColor.getAlpha(), 255u);

  // With the camera at -1000 a tile goes once it is below -900.
  irr::scene::ICameraSceneNode* camera = smgr->getActiveCamera();
  ASSERT_NE(camera, nullptr);
  const irr::core::vector3df saved = camera->getPosition();
  camera->setPosition(irr::core::vector3df(0, 0, -1000));
  for (irr::scene::ISceneNode* t : tile->Tiles()) t->setPosition(irr::core::vector3df(0, 0, -899));
  // The position is tested before the tile moves. At -899 it is not yet below -900, so the tile
  // stays and drifts to -904; the next call finds it there and removes it.
  tile->OnAnimate(1351);  // -899 -> -904
  EXPECT_EQ(tile->Tiles().size(), 2u);
  tile->OnAnimate(1351);
  EXPECT_TRUE(tile->Tiles().empty());
  camera->setPosition(saved);
  tile->remove();
}

TEST_F(GlassTile, InkModeAttachesTheTileToTheRoot) {
  Make(640, 360);
  irr::scene::ISceneNode* root = Stage()->sceneManager->getRootSceneNode();
  Quenda::Common::PostStageCommand(L"InkFX", 1, 0);
  Frame();
  ASSERT_NE(Stage()->glassTile, nullptr);
  EXPECT_EQ(Stage()->glassTile->getParent(), root);
  Quenda::Common::PostStageCommand(L"InkFX", 0, 0);
  Frame();
  // Leaving ink mode takes the tile out of the scene but keeps the object, so it can be attached
  // again.
  EXPECT_EQ(Stage()->glassTile->getParent(), nullptr);
  Quenda::EqvFeed.stageOwned = 0;
}

// A picture chosen before the particle node exists must not be lost: its source is stored and
// marked as pending, and EnsureParticleSystem delivers it once there is a node.
TEST_F(StageFireworks, APictureWaitsForTheNode) {
  Make(640, 360);
  // The fixture's node is set aside, not destroyed. It has to go back, as TearDown still drops it.
  SnParticleGS* held = Stage()->particles.particleNode;
  Stage()->particles.particleNode = nullptr;
  Quenda::Common::PostStageCommand(L"SetFwImg", 1, 0);
  Frame();
  EXPECT_EQ(Stage()->fireworkImageSource, 1);
  EXPECT_EQ(Stage()->fireworkImagePending, 1);
  Stage()->particles.particleNode = held;
  Stage()->EnsureParticleSystem();  // the node is there: the picture goes to it
  EXPECT_EQ(Stage()->fireworkImagePending, 0);
  Quenda::Common::PostStageCommand(L"SetFwImg", 0, 0);
  Frame();
  EXPECT_EQ(Stage()->fireworkImagePending, 0);
}

// ---- the scene's clock and the sort modes of the library's nodes ----

namespace {
// Records the times its OnAnimate is given.
class TimeProbe : public ZuEngine::NodeBase {
 public:
  using NodeBase::NodeBase;
  void OnAnimate(irr::u32 timeMs) override {
    times.push_back(timeMs);
    // The base class still has to run, or the probe's own animators and children would stop.
    NodeBase::OnAnimate(timeMs);
  }
  std::vector<irr::u32> times;
};
}  // namespace

TEST_F(GlassTile, EveryFrameAnimatesTheSceneWithItsTime) {
  Make(640, 360);
  irr::scene::ISceneManager* smgr = Stage()->sceneManager;
  auto* probe = new TimeProbe(smgr->getRootSceneNode(), smgr, -1);
  // A library animator moves its node by the same clock.
  irr::scene::ISceneNode* mover = smgr->addEmptySceneNode(smgr->getRootSceneNode());
  // 10000 units in 10000 ms is one unit per millisecond, so the distance travelled reads directly
  // as time passed.
  irr::scene::ISceneNodeAnimator* fly = smgr->createFlyStraightAnimator(
      irr::core::vector3df(0, 0, 0), irr::core::vector3df(10000, 0, 0), 10000, false);
  mover->addAnimator(fly);
  // addAnimator takes a reference of its own, so the one from creating the animator is given back
  // here.
  fly->drop();
  Frame();
  const float x0 = mover->getPosition().X;
  for (int i = 0; i < 30; ++i) Frame();  // half a second
  ASSERT_GE(probe->times.size(), 31u);
  // Counting 31 entries from the end spans 30 intervals of 1/60 s, about 500 ms. The 10 ms either
  // way allows for rounding to whole milliseconds.
  const irr::u32 first = probe->times[probe->times.size() - 31], last = probe->times.back();
  EXPECT_GE(last - first, 490u);
  EXPECT_LE(last - first, 510u);
  EXPECT_NEAR(mover->getPosition().X - x0, 500.0f, 20.0f);
  mover->remove();
  probe->remove();
  // The probe was made with new and so has a reference held by this test, besides the one remove
  // takes away. The mover came from the scene manager and needs no drop.
  probe->drop();
}

TEST_F(GlassTile, InkModeSpawnsATileEvery351Milliseconds) {
  Make(640, 360);
  Quenda::Common::PostStageCommand(L"InkFX", 1, 0);
  Frame();
  ASSERT_NE(Stage()->glassTile, nullptr);
  auto* tiles = static_cast<irr::scene::SnGlassTile*>(Stage()->glassTile);
  std::set<irr::scene::ISceneNode*> seen(tiles->Tiles().begin(), tiles->Tiles().end());
  std::map<irr::scene::ISceneNode*, float> z;
  for (auto* t : tiles->Tiles()) z[t] = t->getPosition().Z;
  for (int i = 0; i < 120; ++i) {  // 2 s
    Frame();
    // Collected after every frame, so a tile that has already passed the camera is still counted
    // at the end.
    seen.insert(tiles->Tiles().begin(), tiles->Tiles().end());
  }
  // 2 s make five or six tiles (one every 351 ms), each drifting 5 a frame toward the camera.
  EXPECT_GE(seen.size(), 5u);
  // 2000 / 351 is about 5.7 new tiles, and the set also holds the one present at the start, so
  // seven is the most.
  EXPECT_LE(seen.size(), 7u);
  for (auto& [t, z0] : z) {
    // A tile may have been removed on the way, and its pointer must then not be followed. One that
    // is left has drifted 120 * 5 = 600.
    if (tiles->Tiles().count(t)) {
      EXPECT_FLOAT_EQ(t->getPosition().Z, z0 - 5.0f * 120);
    }
  }
  Quenda::Common::PostStageCommand(L"InkFX", 0, 0);
  Frame();
  Quenda::EqvFeed.stageOwned = 0;
}

namespace {
// Counts its draws and notes their order.
struct OrderLog {
  std::vector<int> order;
};
class LoggingNode : public irr::scene::ISceneNode {
 public:
  LoggingNode(irr::scene::ISceneManager* smgr, int id, OrderLog* log)
      : ISceneNode(smgr->getRootSceneNode(), smgr, id), log_(log) {
    material_.MaterialType = irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL;
    // Culling is off because some test nodes stand thousands of units to the side and would
    // otherwise not be drawn at all.
    setAutomaticCulling(irr::scene::EAC_OFF);
  }
  void OnRegisterSceneNode() override {
    if (IsVisible) SceneManager->registerNodeForRendering(this, irr::scene::ESNRP_TRANSPARENT);
    ISceneNode::OnRegisterSceneNode();
  }
  void render() override { log_->order.push_back(ID); }
  const irr::core::aabbox3df& getBoundingBox() const override { return box_; }
  irr::u32 getMaterialCount() const override { return 1; }
  irr::video::SMaterial& getMaterial(irr::u32) override { return material_; }

 private:
  OrderLog* log_;
  irr::video::SMaterial material_;
  irr::core::aabbox3df box_{-1, -1, -1, 1, 1, 1};
};
}  // namespace

// Nodes of the scene library (not the engine's node base) with a sort mode:
// held out of the library's distance-sorted pass and drawn in the sorted pass
// by |dz| from the camera, after the others; without a sort mode they keep the
// library's order; a solid node's sort mode changes nothing.
TEST_F(GlassTile, SortModesOrderTheLibrarysNodes) {
  Make(640, 360);
  irr::scene::ISceneManager* smgr = Stage()->sceneManager;
  irr::scene::ICameraSceneNode* camera = smgr->getActiveCamera();
  ASSERT_NE(camera, nullptr);
  // Depths are given relative to the camera, so the expected order does not depend on where the
  // stage puts it.
  const float cz = camera->getAbsolutePosition().Z;
  OrderLog log;
  struct Case {
    int id;
    float x, z;  // offset from the camera: x sideways, z along the view
    int sortMode;
  };
  // 1 and 2 are far by distance (x) but near in z; 3 is the nearest by distance.
  const std::vector<Case> cases = {{1, 3000, 50, -200}, {2, 2000, 60, 1}, {3, 0, 400, 0}, {4, 0, 800, 0}};
  std::vector<LoggingNode*> nodes;
  for (const Case& c : cases) {
    auto* n = new LoggingNode(smgr, c.id, &log);
    n->setPosition(irr::core::vector3df(c.x, 0, cz + c.z));
    // 0 stands for no sort mode, so for nodes 3 and 4 the setter is not called at all.
    if (c.sortMode) ZuEngine::SetSortMode(n, c.sortMode);
    nodes.push_back(n);
  }
  Frame();
  // The first frame's draws are thrown away, and the order is read from one complete frame.
  log.order.clear();
  Frame();
  // The library: 4 (800 away) before 3 (400); the sorted pass after it: 2 (|dz| 60) before 1 (50).
  EXPECT_EQ(log.order, (std::vector<int>{4, 3, 2, 1}));
  // Solid: the sort mode is not read, the library draws it in its solid pass.
  nodes[0]->getMaterial(0).MaterialType = irr::video::EMT_SOLID;
  log.order.clear();
  Frame();
  EXPECT_EQ(log.order, (std::vector<int>{1, 4, 3, 2}));
  for (auto* n : nodes) {
    // remove takes the node out of the scene and drop gives up the reference from new. This
    // happens before log goes out of scope, as the nodes hold a pointer to it.
    n->remove();
    n->drop();
  }
  ZuEngine::PurgeNodeExt();
}

// The title firework takes the drawn text's layout box from the title target:
// the whole line, however many glyph runs it has.
TEST_F(StageFireworks, TitleImageIsTheDrawnLinesBox) {
  Make(1280, 720);
  stagefx::InstallMeasurer();
  Stage()->titleText = L"I \U0001F496 VOREL PLAYER";  // 16 characters: 256 px at 32, drawn again at 50
  // Puts the last render far in the past, so the time since then cannot hold this one back.
  Stage()->lastTitleRender = -1000.0f;
  Stage()->RenderTitleText();
  irr::video::IImage* image = Stage()->titleImage;
  ASSERT_NE(image, nullptr);
  EXPECT_GE(image->getDimension().Width, 400u);
  EXPECT_LE(image->getDimension().Width, 512u);
  EXPECT_GE(image->getDimension().Height, 60u);
  EXPECT_LE(image->getDimension().Height, 64u);
  ASSERT_GE(Stage()->particles.titleFireworkPosition, 0);  // the columns started
}
