// The stage's fireworks: key and command launches, the touch trail, the title
// drawn out of particles, the picture firework, the wave fireworks of the
// built-in visualisers and the art-font effects along glyph outlines.
#include "engine/stage/stage_fireworks.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "artfont/common/art_text_metrics.h"
#include "artfont/common/font_style.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/graphics_settings.h"
#include "platform/core/random.h"
#include "platform/core/trace.h"
#include "services/file_agent.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"

namespace ZuEngine {

using irr::core::vector3df;

// The row number is the kind, so the order is part of the interface: the code below asks for rows
// 7 and 16 (touch trail), 20 and 21 (title), 22 (picture), 23 (wave) and 13 (fallback). Inserting
// a row shifts those numbers. Names repeat between rows, so a name does not identify one.
const std::array<FireworkKind, 24> FireworkKindTable = {{
    {L"Starlight", 10, -1, 8, 0, -50, 0, 0.9f, 16},
    {L"Super.FW.X1", 15, -1, 8, 0, -50, 0, 0.9f, 50},
    {L"Super.FW.Big", 24, -1, 8, 0, -50, 0, 0.9f, 50},
    {L"Sakura2", 25, -1, 8, 0, -50, 0, 0.9f, 32},
    {L"Sakura", 12, -1, 8, 0, -50, 0, 0.9f, 32},
    {L"Super.FW.X1", 15, -1, 8, 0, -50, 0, 0.9f, 16},
    {L"Straight.2W", 17, -1, 8, 0, -50, 0, 0.9f, 16},
    {L"Straight.2C", 16, -1, 8, 0, -50, 0, 0.9f, 16},
    {L"Snow", 21, -1, 8, 50, -50, -225, 1.0f, 10},
    {L"Snow1", 28, -1, 8, 50, -50, -375, 1.0f, 10},
    {L"FireBallUp", 22, -1, 8, 0, -350, 0, 0.9f, 10},
    {L"FireBallUpFlw", 23, -1, 8, 0, -50, 0, 0.9f, 32},
    {L"Spark.D", 14, -1, 8, 0, -50, 0, 0.9f, 32},
    {L"Star2", 26, -1, 8, 0, -50, 0, 0.9f, 16},
    {L"Star2max", 27, -1, 8, 0, -50, 0, 0.9f, 16},
    {L"Spring", 29, -1, 8, 0, 0, 0, 0.9f, 16},
    {L"SnowFrameIn", 30, -1, 8, 0, -50, -200, 1.0f, 10},
    {L"SnowFrame", 30, -1, 8, 0, -50, 0, 1.0f, 10},
    {L"SnowFrameBtIn", 30, -1, 8, 0, -50, -200, 1.0f, 10},
    {L"SnowFrameBt", 31, -1, 8, 0, -50, 0, 1.0f, 10},
    {L"TxtMovTo", 35, -1, 8, 0, 0, 0, 1.0f, 10},
    {L"TxtMovTo1", 36, -1, 8, 0, -50, 0, 1.0f, 10},
    {L"PtMovTo", 37, -1, 8, 0, -50, 0, 1.0f, 10},
    {L"PtCloud", 32, -1, 8, 0, -50, 0, 1.0f, 10},
}};

// A kind outside the table becomes 13 and not the nearest end: -1 and 24 both give 13, while 23
// stays 23.
int ClampFireworkKind(int kind) { return kind < 0 || kind >= int(FireworkKindTable.size()) ? 13 : kind; }
const FireworkKind& FireworkKindEntry(int kind) { return FireworkKindTable[std::size_t(ClampFireworkKind(kind))]; }

// An id that is not found gives 0, a value LaunchOutlineFireworks turns away as no effect.
int ArtFontEffectIndex(std::uint32_t id) {
  const auto index = Quenda::FindArtFontEffect(id);
  return index ? int(*index) : 0;
}

std::uint32_t HslToSColor(const irr::video::SColorHSL& hsl) {
  irr::video::SColorf c(0, 0, 0, 1.0f);
  hsl.toRGB(c);
  // Rounds to the nearest step: 0.5 gives floor(127.5 + 0.5) = 128. The mask keeps a value from
  // spilling into the neighbouring channel.
  auto channel = [](float v) { return std::uint32_t(std::int64_t(std::floor(v * 255.0f + 0.5f))) & 0xFFu; };
  return 0xFF000000u | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

namespace {

constexpr float kTwoPi = 6.2831855f;

// The three switches are separate because launchers test them at different points: some state is
// still updated when the graphics switch alone is off, as in LaunchFirework and
// LaunchDefinitionAt.
bool FeedFireworksOn() { return Quenda::EqvFeed.fireworksOn.load() != 0; }
bool InkMode() { return Quenda::EqvFeed.stageOwned.load() != 0; }
bool SwitchOn() { return GraphicsSettingsRecord().fireworksOn != 0; }

void SetColour(FireworkLaunch& l, std::uint32_t argb) {
  l.color[0] = float((argb >> 16) & 0xFF) / 255.0f;
  l.color[1] = float((argb >> 8) & 0xFF) / 255.0f;
  l.color[2] = float(argb & 0xFF) / 255.0f;
  l.color[3] = float(argb >> 24) / 255.0f;
}

// The first emitter record of the definition, or false when it has none in range.
bool EmitterOf(int definition, FireworkLaunch& l) {
  // Writes the two emitter fields on success and leaves the launch untouched on failure. The bulk
  // launchers therefore call it once for a base record and copy that per particle.
  const FireworkLibrary& lib = Fireworks();
  if (definition < 0 || std::size_t(definition) >= lib.definitions.size()) return false;
  const std::int32_t first = lib.definitions[std::size_t(definition)].firstIndex;
  if (first < 0 || std::size_t(first) >= lib.records.size()) return false;
  l.emitterIndex = std::uint32_t(first);
  l.emitterWord = std::uint32_t(lib.records[std::size_t(first)].emcnt);
  return true;
}

// Both ends can be reached: a draw of 0 gives lo and one of 32767 gives hi.
float Uniform(float lo, float hi) { return lo + (hi - lo) * float(vp::Rand15()) / 32767.0f; }

}  // namespace

// ---- gates ----

namespace {
// A short-lived view made inside each call. It holds a reference and reads the stage afresh at
// each question, so an answer can change after EnsureParticleSystem.
struct StageView {
  const PlayerStage& s;
  // True also means that the visualiser exists, which callers rely on when they use it without a
  // test of their own.
  bool StyleSceneShown() const { return Quenda::EqvOptions.styleScene.load() != 0 && s.visualiser; }
  // Kaleidoscopes, styles of version 300 or more and rotating scenes take no
  // title or picture firework.
  bool StyleSceneBlocks() const {
    if (!StyleSceneShown()) return false;
    const IStyleScene& v = *s.visualiser;
    return v.kaleidoCount > 0 || v.targetVersion >= 300 || v.rotating != 0;
  }
  // Includes the null test, so a caller may use the node directly once this has returned true.
  bool NodeVisible() const { return s.particles.particleNode && s.particles.particleNode->isVisible(); }
};
}  // namespace

// Emits and keeps going; a launch the node refuses ends the caller's loop.
static bool EmitSafely(SnParticleGS* node, const FireworkLaunch& l, bool keepWhenBusy, bool priority) {
  // Turns an exception from the node into false. The title and wave loops stop on it; the single
  // launches ignore the result.
  try {
    node->Emit(l, keepWhenBusy, priority);
    return true;
  } catch (...) {
    return false;
  }
}

// Takes a point in screen pixels, sets the node's force and damping for the kind, then emits one
// launch in centred scene coordinates. Without a velocity the launch goes straight up at 1000.
void PlayerStage::LaunchFirework(int x, int y, float z, int kind, const vector3df* velocity, std::uint32_t colour,
                                 std::uint32_t band) {
  // The observer hears of each request before the gates below, so it also sees those that launch
  // nothing, with the kind as the caller gave it.
  if (fireworkObserver) {
    FireworkRequest r;
    r.x = x, r.y = y, r.z = z, r.kind = kind, r.colour = colour, r.tag = band;
    if (velocity) r.hasTarget = true, r.target = *velocity;
    fireworkObserver(r);
  }
  const EngineGlobals& g = Globals();
  if (!FeedFireworksOn() || x < 0 || x >= g.screenWidth || y < 0 || y >= g.screenHeight) return;
  EnsureParticleSystem();
  SnParticleGS* node = particles.particleNode;
  if (!node || !node->isVisible() || InkMode()) return;
  const FireworkKind& k = FireworkKindEntry(kind);
  // Forces grow with the square root of the screen width, the vertical one with its fourth root.
  // At width 1920, s is about 43.8 and q about 6.6, so a forceY of -50 becomes about -47. The
  // sideways force swings as a cosine that repeats after 60 units of time.
  const float s = std::sqrt(float(g.screenWidth));
  const float q = std::sqrt(s);
  node->force[0] = s / 30.0f * std::cos(g.time * kTwoPi / 60.0f) * k.forceX;
  node->force[1] = q / 7.0f * k.forceY;
  node->force[2] = s / 30.0f * k.forceZ;
  node->damping = k.damping;
  // Tested after the force and damping are set, so those change even when the switch holds back
  // the launch itself.
  if (!SwitchOn()) return;
  FireworkLaunch l;
  if (!EmitterOf(k.definition, l)) return;
  const float d = camera2D ? -camera2D->getPosition().Z : 0.0f;
  // Widens the offset with depth so that the launch stays under the same pixel: with the camera
  // 1000 in front and z = 500 the factor is 1.5. Without a camera, or with one at distance 0, it
  // is 1, which also avoids the division by zero.
  const float scale = d != 0.0f ? (d + z) / d : 1.0f;
  l.flags = 0;
  l.band = band;
  l.position[0] = (float(x) - float(g.screenWidth) / 2) * scale;
  // Screen y grows downwards and scene y upwards, so row 0 lands at plus half the height.
  l.position[1] = (float(g.screenHeight) / 2 - float(y)) * scale;
  l.position[2] = z;
  l.size = 0.5f;
  const vector3df v = velocity ? *velocity : vector3df(0, 1000, 0);
  l.velocity[0] = v.X, l.velocity[1] = v.Y, l.velocity[2] = v.Z;
  SetColour(l, colour);
  EmitSafely(node, l, false, true);
}

void PlayerStage::LaunchFireworkAtScenePoint(float x, float y, float z, int kind, const vector3df* velocity,
                                             std::uint32_t colour, std::uint32_t, int definition) {
  if (!FeedFireworksOn()) return;
  EnsureParticleSystem();
  SnParticleGS* node = particles.particleNode;
  if (!node || !node->isVisible() || InkMode() || !SwitchOn()) return;
  FireworkLaunch l;
  // A definition of 1 or more overrides the kind; 0 means that the kind's table row decides.
  if (!EmitterOf(definition >= 1 ? definition : FireworkKindEntry(kind).definition, l)) return;
  const EngineGlobals& g = Globals();
  l.position[0] = x, l.position[1] = y, l.position[2] = z;
  l.size = 0.5f;
  const vector3df v = velocity ? *velocity : vector3df(0, 1000, 0);
  l.velocity[0] = v.X, l.velocity[1] = v.Y, l.velocity[2] = v.Z;
  SetColour(l, colour);
  l.band = 255;
  if (StageView{*this}.StyleSceneShown() && visualiser->firstNodeBandCount > 0 && g.screenWidth > 0) {
    // The band under the point; the right edge belongs to the last band.
    const int n = visualiser->firstNodeBandCount;
    // With 10 bands on a width of 1920, x = 0 gives 960 * 10 / 1920 = band 5. The right edge gives
    // 10 and is pulled back to 9, and points beyond the left edge give 0.
    const float b = std::floor(std::max(0.0f, (x + float(g.screenWidth) / 2) * float(n) / float(g.screenWidth)));
    l.band = std::uint32_t(std::min(b, float(n - 1)));
  }
  EmitSafely(node, l, false, true);
}

// Takes scene coordinates and a definition directly. It does not test the node's visibility or the
// feed's switch; LaunchOutlineFireworks checks visibility before its loop.
void PlayerStage::LaunchDefinitionAt(float x, float y, float z, int definition, std::uint32_t colour) {
  EnsureParticleSystem();
  SnParticleGS* node = particles.particleNode;
  if (!particles.particleSystemDone || !node) return;
  // Set before the switch test, so the request stands even when no particle is emitted.
  outlineRedraw = 1;
  if (!SwitchOn()) return;
  FireworkLaunch l;
  if (!EmitterOf(definition, l)) return;
  l.position[0] = x, l.position[1] = y, l.position[2] = z;
  l.size = 0.5f;
  l.velocity[1] = 1000.0f;
  l.band = 255;
  SetColour(l, colour);
  EmitSafely(node, l, true, false);
}

// The point comes from lastPointer and not from an argument, so a caller must set that first. The
// velocity is converted in place, so the caller's vector is changed.
void PlayerStage::ScreenToScenePoint(int kind, vector3df* velocity) {
  const EngineGlobals& g = Globals();
  SnParticleGS* node = particles.particleNode;
  if (!FeedFireworksOn() || !particles.particleSystemDone || !node) return;
  const float x = lastPointer[0], y = lastPointer[1];
  // Written as a negated test so that a NaN coordinate is refused as well. The border of 8 pixels
  // is excluded: x = 8 launches nothing, x = 9 may.
  if (!(x > 8 && x < float(g.screenWidth - 8) && y > 8 && y < float(g.screenHeight - 8))) return;
  irr::core::matrix4 inverse;
  // The launch point is relative to the node, which may itself be moved or turned, hence the
  // inverse. A transformation that cannot be inverted leaves the point as it is.
  if (!node->getAbsoluteTransformation().getInverse(inverse)) inverse.makeIdentity();
  vector3df p(x - float(g.screenWidth) / 2, float(g.screenHeight) / 2 - y, 0);
  inverse.transformVect(p);
  if (velocity) inverse.transformVect(*velocity);
  std::uint32_t colour = 0xFFFFFFFFu;
  int definition = 0;
  // Outside a style scene the colour stays white and the definition 0, which lets the kind choose
  // the firework.
  if (StageView{*this}.StyleSceneShown()) {
    colour = visualiser->GetThemeColor();
    definition = visualiser->PickTouchFirework();
  }
  LaunchFireworkAtScenePoint(p.X, p.Y, p.Z, kind, velocity, colour, 0, definition);
}

void PlayerStage::TrackPointer(std::uint32_t code, float x, float y) {
  EngineGlobals& g = Globals();
  SnParticleGS* node = particles.particleNode;
  if (node && code == 0x100) {
    // An x below -999 marks a pointer that has left; its force goes to zero instead of pulling
    // towards a far-off point.
    const bool gone = x < -999.0f;
    node->pointerForce[0] = gone ? 0.0f : float(int(x) - g.screenWidth / 2);
    node->pointerForce[1] = gone ? 0.0f : float(g.screenHeight / 2 - int(y));
    node->pointerForce[2] = 0;
  }
  lastPointer[0] = x, lastPointer[1] = y;
  g.pointerScenePos[0] = x - float(g.screenWidth) / 2;
  g.pointerScenePos[1] = float(g.screenHeight) / 2 - y;
  g.pointerScenePos[2] = 0;
  pointerPresent = x > -1.0f ? 1 : 0;
  if (code >= 0x100) downPointer[0] = x, downPointer[1] = y;
  // Codes 0x700 to 0x7FF make a burst when the touch mode is 0. Bursts use kind 7 and wide steps,
  // the plain trail kind 16 and narrow ones.
  const bool burst = (code >> 8) == 7 && Quenda::EqvOptions.eqvTouchFwMode.load() == 0;
  if (!node) {
    downPointer[0] = x, downPointer[1] = y;
    return;
  }
  float step = burst ? 60.0f : 5.0f;
  // A style can lengthen the step but not shorten it below 60 or 5.
  if (StageView{*this}.StyleSceneShown()) step = std::max(visualiser->pointerFireworkDistance, step);
  // A burst code with its low bit set, such as 0x701, launches at once without the distance test
  // and starts a new trail there.
  if ((code & 1) != 0 && burst) {
    ScreenToScenePoint(7, nullptr);
    previousTrail[0] = x, previousTrail[1] = y;
    return;
  }
  const float dx = x - previousTrail[0], dy = y - previousTrail[1];
  // The trail's start is kept on a short move, so slow movement adds up until it passes the step.
  // With a step of 5, a move of (3, 4) is exactly 25 against 25 and still waits.
  if (dx * dx + dy * dy <= step * step) {
    downPointer[0] = x, downPointer[1] = y;
    return;
  }
  // A start at or beyond the left edge draws nothing and is just replaced. A pointer that left
  // with a negative x therefore returns without a line across the screen.
  if (previousTrail[0] > 0) {
    // The lower bound keeps the velocities finite when two moves arrive at the same time.
    const float dt = std::max(g.time - lastTrailTime, std::max(g.frameTime, 0.01f));
    if (x < 0 || y < 0) {
      previousTrail[0] = x, previousTrail[1] = y;
      return;
    }
    // A move of 23 pixels with a step of 5 gives 4 launches. The cap spreads long jumps wider: 300
    // pixels give 10 launches, 30 pixels apart.
    const int n = std::clamp(int(std::sqrt(dx * dx + dy * dy) / step), 1, 10);
    const float tx = previousTrail[0], ty = previousTrail[1];
    for (int i = 1; i <= n; ++i) {
      const float fx = dx * float(i) / float(n), fy = dy * float(i) / float(n);
      // ScreenToScenePoint reads lastPointer, so it is moved along the trail for each launch and
      // put back after the loop.
      lastPointer[0] = tx + fx, lastPointer[1] = ty + fy;
      // Built anew for each launch because ScreenToScenePoint rewrites it. The offset is measured
      // from the trail's start, so later points fly faster.
      vector3df v(std::clamp(fx, -1000.0f, 1000.0f) / dt, -std::clamp(fy, -1000.0f, 1000.0f) / dt, 0);
      ScreenToScenePoint(burst ? 7 : 16, &v);
    }
    lastPointer[0] = x, lastPointer[1] = y;
    lastTrailTime = g.time;
  }
  previousTrail[0] = x, previousTrail[1] = y;
}

// ---- the title firework ----

void PlayerStage::RenderTitleText() {
  // Draws the title into a texture, draws it again at a better size if needed, cuts out the text's
  // box as an image and hands that to RunTitleFireworks.
  const EngineGlobals& g = Globals();
  const StageView view{*this};
  if (!FeedFireworksOn()) return;
  EnsureParticleSystem();
  if (!view.NodeVisible() || !SwitchOn() || Quenda::EqvOptions.eqvEngineId.load() < 1 || view.StyleSceneBlocks())
    return;
  if (g.time - lastTitleRender < 1.0f) return;
  // Stamped before the work, so an attempt that fails further down also uses up the interval.
  lastTitleRender = g.time;
  const ArtTextBinding& art = CurrentArtTextBinding();
  if (!driver || !art.drawToTexture) return;
  // Made once and reused. The width tests and the clipping below depend on this size of 512 x 64.
  if (!titleTarget) titleTarget = driver->addRenderTargetTexture(irr::core::dimension2du(512, 64), "rt");
  if (!titleTarget) return;

  FontStyle style;
  const int tfCol = Quenda::EqvOptions.eqvTfCol.load();
  // Without a valid selected item, mode 2 falls back to the default style and keeps that style's
  // own colours, since the block for the other modes is skipped.
  if (tfCol == 2 && selectedArtFontItem >= 0 && std::size_t(selectedArtFontItem) < workingDocument.styles.size()) {
    style = workingDocument.styles[std::size_t(selectedArtFontItem)];
    style.fShadowDis = 0, style.fShadowDev = 0;
  } else if (defaultStyle) {
    style = *defaultStyle;
  }
  std::wcscpy(style.FontFace, L"Segoe UI Emoji");
  style.fFontSize = 32;
  style.iWordWrapping = 1;
  style.Trimming[0] = 2;
  if (tfCol != 2) {
    style.iColor = 2;
    style.Colors[0] = 0xFFFFFFFFu;
    // The product of the random draw and 0xFFFFFF does not fit in 32 bits, hence the 64-bit step.
    style.Colors[1] = tfCol == 1 ? 0xFF000000u | std::uint32_t(std::int64_t(vp::Rand15()) * 0xFFFFFF / 32768)
                                 : 0xFFE080F0u;
    style.fPatternPM0 = 0, style.fPatternPM1 = 2.0f;
    style.bGlass = 1, style.bBevelLight = 1, style.fGlassBevel = 1.0f;
    style.fAzimuth = 225, style.fElevation = 50, style.fGlassExp = 20, style.fGlassConst = 1.0f;
    style.fGlassScale = 1.0f, style.fBevelConst = 0.5f;
    style.fmEnabled = 1;
    std::wcscpy(style.fmImage, L"res/gui/hm/sand.png");
    style.fmRatio = 0.5f, style.fmScale = 1.0f;
    style.iOutlineCount = 1;
    style.Outlines[0].fOlWidth = 3.0f;
    style.Outlines[0].xOlColor0 = style.Outlines[0].xOlColor1 = tfCol == 1 ? 0x80808080u : 0x81B2009Du;
  }
  ArtTextMetrics metrics;
  metrics.wantMetrics = 1;
  art.drawToTexture(titleText, titleTarget, style, &metrics, nullptr);
  // The text box of the layout (the glyph bounds are one glyph's only).
  const float width = metrics.textMetrics.width;
  // Aims at a width of about 500. From size 32, a width of 400 gives 40, and a width of 200 would
  // give 80 but is capped at 50. A width at the texture's limit shrinks the text, to 16 at the
  // least.
  if (width > 511.95f || (width > 2 && width < 500)) {
    style.fFontSize = width > 511.95f ? std::max(16.0f, style.fFontSize * 500 / width)
                                      : std::min(50.0f, style.fFontSize * 500 / width);
    // Cleared so that the box read below belongs to the second drawing alone.
    metrics = ArtTextMetrics{};
    metrics.wantMetrics = 1;
    art.drawToTexture(titleText, titleTarget, style, &metrics, nullptr);
  }
  const DWRITE_TEXT_METRICS& box = metrics.textMetrics;
  const float boxW = box.width, boxH = box.height;
  if (!(boxW > 0 && boxH > 0)) return;
  const int outline = style.iOutlineCount > 0 ? int(style.Outlines[0].fOlWidth) : 0;
  // Room for the outline and shadow around the text box: an outline of 3 with shadow values of 2
  // and 2 gives int(1.5 + 4 + 2) = 7 pixels on each side.
  const int m = int(float(outline) / 2 + 2 * style.fShadowDis + style.fShadowDev);
  const int left = std::max(0, int(box.left) - m), top = std::max(0, int(box.top) - m);
  const int w = std::min(int(boxW) + 1 + 2 * m, 512 - left), h = std::min(int(boxH) + 1 + 2 * m, 64 - top);
  if (w <= 0 || h <= 0) return;
  irr::video::IImage* image = driver->createImage(titleTarget, irr::core::position2di(left, top),
                                                  irr::core::dimension2du(irr::u32(w), irr::u32(h)));
  if (!image) return;
  // The old image is released after the new one exists, so a failed copy leaves the previous title
  // usable.
  if (titleImage) titleImage->drop();
  titleImage = image;
  vp::TraceF("stage: title firework of %dx%d pixels", w, h);
  particles.titleFireworkPosition = -1;
  RunTitleFireworks();
}

// Launches a few image columns per call, so the title builds up over many calls. The position is
// kept in the particle state; a negative one starts a new title, and the end sets it negative
// again.
void PlayerStage::RunTitleFireworks() {
  const EngineGlobals& g = Globals();
  const StageView view{*this};
  if (!FeedFireworksOn() || !titleImage) return;
  EnsureParticleSystem();
  SnParticleGS* node = particles.particleNode;
  if (!view.NodeVisible() || !SwitchOn() || view.StyleSceneBlocks()) return;
  const int w = int(titleImage->getDimension().Width), h = int(titleImage->getDimension().Height);
  if (w <= 0 || h <= 0) return;
  const float W = float(g.screenWidth), H = float(g.screenHeight);
  int& column = particles.titleFireworkPosition;
  // A fit that is out of range or NaN is worked out again without losing the current column.
  if (column < 0 || !(titleFit[0] >= 0 && titleFit[0] <= 10000 && titleFit[1] >= 0 && titleFit[1] <= 10000)) {
    float fw = std::min(0.8f * W, 2048.0f);
    float fh = float(h) * fw / float(w);
    // Limits the height and keeps the proportions. On 1920 x 1080, a 100 x 60 image first gets
    // 1536 x 921.6 and then 540 x 324.
    if (fh > 0.3f * H) fw = fw * 0.3f * H / fh, fh = 0.3f * H;
    titleFit[0] = fw, titleFit[1] = fh;
    if (column < 0) {
      titleKind = builtInIndex < 1 ? 20 : 21;
      column = 0;
    }
  }
  const float pitch = titleFit[1] / float(h);
  const float depth = -std::min(titleFit[1] * 0.02f, 10.0f);
  const float size = titleFit[0] / float(w) * 1.5f;
  FireworkLaunch base;
  if (!EmitterOf(FireworkKindEntry(titleKind).definition, base)) return;
  const float cameraZ = camera2D ? camera2D->getPosition().Z : g.camera2D[2];
  // A 303-pixel image launches 3 columns per call and so takes 101 calls.
  const int perFrame = std::max(1, int(float(w) / 90.0f + 0.5f));
  for (int c = 0; c < perFrame && column >= 0; ++c) {
    for (int row = 0; row < h; ++row) {
      const irr::video::SColor px = titleImage->getPixel(irr::u32(column), irr::u32(row));
      // Nearly transparent pixels are skipped, so the gaps between letters cost no particles.
      if (px.getAlpha() < 2) continue;
      FireworkLaunch l = base;
      l.position[0] = W * Uniform(-1, 1);
      // Gives a height between 0.5 H and 2.5 H, from the screen's top edge upwards; the particles
      // then head for their pixel's place in the title.
      l.position[1] = (1.5f + Uniform(-1, 1)) * H;
      l.position[2] = cameraZ;
      l.size = size;
      l.target[0] = (float(column) - float(w) / 2) * pitch;
      l.target[1] = titleFit[1] / 2 - float(row) * pitch;
      l.target[2] = Uniform(0, 1) * depth;
      SetColour(l, px.color);
      l.band = 255;
      if (!EmitSafely(node, l, true, false)) {
        // Jumps to the last column so that the increment below ends the title. It still counts as
        // finished.
        column = w - 1;
        break;
      }
    }
    if (++column >= w) {
      column = -1;
      ++titleFinished;
      vp::TraceF("stage: title firework's %d columns launched", w);
    }
  }
}

// ---- the picture firework ----

void PlayerStage::LaunchImageFirework() {
  const EngineGlobals& g = Globals();
  const StageView view{*this};
  if (!FeedFireworksOn()) return;
  EnsureParticleSystem();
  if (!view.NodeVisible() || !SwitchOn() || Quenda::EqvOptions.eqvEngineId.load() < 1 || view.StyleSceneBlocks())
    return;
  // Has its own time stamp, so the picture and the title do not hold each other back.
  if (g.time - lastImageFirework < 1.0f) return;
  lastImageFirework = g.time;
  particles.particleNode->LaunchPicture(FireworkKindEntry(22).definition);
}

void PlayerStage::SetFireworkImage(std::int64_t source) {
  fireworkImageSource = source;
  if (particles.particleNode) {
    LoadFireworkImage();
  } else {
    // There is no node to load into yet, so the request is remembered; LoadFireworkImage clears
    // the mark.
    fireworkImagePending = 1;
  }
}

void PlayerStage::LoadFireworkImage() {
  fireworkImagePending = 0;
  if (!particles.particleNode) return;
  // Our own picture in the package folder.
  std::wstring path = L"img/picfwbg0.png";
  // Source 1 takes the audio picture from the file agent's folder; without an agent the package
  // picture stays.
  if (fireworkImageSource == 1)
    if (IFileAgent* agent = GetFileAgent()) path = agent->LocalPath(L"audioimg.jpg");
  particles.particleNode->LoadPictureImage(std::int32_t(fireworkImageSource), path, L"");
}

// ---- the wave fireworks ----

void PlayerStage::LaunchWaveFireworks(const Quenda::EqvFeedRecord& feed) {
  const EngineGlobals& g = Globals();
  const StageView view{*this};
  SnParticleGS* node = particles.particleNode;
  if (feed.fireworksOn.load() == 0 || !particles.particleSystemDone || !view.NodeVisible() || InkMode() ||
      !SwitchOn() || Quenda::EqvOptions.eqvEngineId.load() < 1 || view.StyleSceneShown())
    return;
  // The row table below has three entries, so a higher index must not get past this test.
  if (builtInIndex < 0 || builtInIndex > 2 || !builtInVisualisers[std::size_t(builtInIndex)]) return;
  const std::shared_ptr<const BandVInfo> frame = feed.Frame();
  if (!frame) return;
  const IBuiltInVisualiser& vis = *builtInVisualisers[std::size_t(builtInIndex)];
  FireworkLaunch base;
  if (!EmitterOf(FireworkKindEntry(23).definition, base)) return;
  const float W = float(g.screenWidth), H = float(g.screenHeight);
  // One launch per 10 pixels of width within limits: 800 gives 80, 1920 is held to 128 and 300 is
  // raised to 50.
  const int n = std::clamp(g.screenWidth / 10, 50, 128);
  // The row is wider than the screen: it starts at -0.55 W, 5 percent of the width beyond the left
  // edge.
  const float spacing = 1.1f * W / float(n);
  struct Row {
    float hue, luminance, amplitude, velocityBase, velocityConst, sizeDivisor, z, alpha, vz;
  };
  const std::int64_t bands = frame->bandCount;
  const Row rows[3] = {
      {300, 90, 0.1f * H, 0.35f * H, 50, 600, 0, 0.15f, 0},
      {vis.hue, 20, 0.15f * H, 0.35f * H, 100, 320, -0.1f * H, 0.1f, 300},
      {vis.hue + float(((bands * 60 >> 5) + 5) * 60), 50, 0.15f * H, 0.2f * H, 50, 500, -0.1f * H, 0.12f, 300},
  };
  const Row& r = rows[builtInIndex];
  // The third row's hue can be far above 360: 32 bands add (60 + 5) * 60 = 3900, which the
  // remainder brings to 300 for a base hue of 0.
  irr::video::SColorHSL hsl(std::fmod(r.hue, 360.0f), vis.saturation, r.luminance);
  const std::uint32_t rgb = HslToSColor(hsl) & 0x00FFFFFFu;
  const float waveY = H * float(Quenda::EqvOptions.eqvWavY.load()) / 100.0f;
  for (int i = 0; i < n; ++i) {
    const float s = frame->wave[std::size_t(i)];
    FireworkLaunch l = base;
    l.position[0] = float(i) * spacing - 0.55f * W;
    // The height option is a percentage from the bottom: 50 centres the wave and 0 puts it on the
    // lower edge.
    l.position[1] = s * r.amplitude + waveY - H / 2;
    l.position[2] = r.z;
    l.size = H / r.sizeDivisor;
    // The sample steers the direction too. In row 0 at H = 1080, a sample of 0.5 gives 0.5 * 378 +
    // 50 = 239 upwards, and -0.5 gives 139 downwards.
    l.velocity[0] = 0, l.velocity[1] = s * r.velocityBase + r.velocityConst, l.velocity[2] = r.vz;
    SetColour(l, rgb);
    // Must follow SetColour, which has just written an alpha of 0 from the masked colour.
    l.color[3] = r.alpha;
    l.band = 255;
    if (!EmitSafely(node, l, true, true)) break;
  }
}

// ---- the art-font effects along outlines ----

void PlayerStage::LaunchOutlineFireworks(int effect, const OutlineList& outlines, irr::scene::ISceneNode* element,
                                         float w, float h, std::uint32_t colour) {
  if (effect < 1 || effect > 5) return;
  EnsureParticleSystem();
  if (!StageView{*this}.NodeVisible()) return;
  float px = 0, py = 0;
  if (element) {
    // The element may have moved since its absolute position was last worked out.
    element->updateAbsolutePosition();
    const vector3df p = element->getAbsolutePosition();
    px = p.X, py = p.Y;
  }
  const ArtFontEffect& e = ArtFontEffectTable[std::size_t(effect)];
  float spacing = std::max(e.spacing, 2.0f);
  if (Quenda::EqvOptions.eqvEngineId.load() < 1) spacing *= 2;
  SnParticleGS* node = particles.particleNode;
  node->force[0] = e.forceX, node->force[1] = e.forceY, node->force[2] = e.forceZ;
  const float minDistance2 = spacing * spacing;
  // With a spacing of at least 2 the second term is the larger, so filling starts at gaps of twice
  // the spacing.
  const float fillThreshold = std::max(spacing * spacing + 5, 4 * spacing * spacing);

  irr::video::SColorHSL follow;
  if (e.followColour) follow.fromRGB(irr::video::SColorf(irr::video::SColor(colour)));
  // Called for each launch, so the lightness varies between 69 and 81 while hue and saturation
  // hold. A followed colour wins over the effect's fixed one, and that over its hue.
  auto pick = [&]() -> std::uint32_t {
    const float lum = 75 + 6 * Uniform(-1, 1);
    if (e.followColour) return HslToSColor(irr::video::SColorHSL(follow.Hue, follow.Saturation, lum));
    if (e.colour != 0) return e.colour;
    return HslToSColor(irr::video::SColorHSL(float(e.hue), 100, lum));
  };
  auto launch = [&](const irr::core::vector2df& p) {
    LaunchDefinitionAt(px - w / 2 + p.X, py + h / 2 - p.Y, 0, e.definition, pick());
  };
  for (const auto& line : outlines) {
    // Each outline starts afresh, so no fill is drawn from the end of one to the start of the
    // next.
    bool first = true;
    irr::core::vector2df previous;
    for (const irr::core::vector2df& p : line) {
      if (first) {
        launch(p);
        previous = p, first = false;
        continue;
      }
      // Measured from the last launched point and not the last one visited, so runs of tiny
      // segments still add up to a launch.
      const float d2 = (p - previous).getLengthSQ();
      if (d2 < minDistance2) continue;
      if (d2 >= fillThreshold) {
        const int L = int(std::sqrt(d2));
        // Fills from the new point back towards the previous one. A gap of 20 with spacing 4
        // launches at 4, 8, 12 and 16; the limit of 18 avoids crowding the previous point.
        for (int k = int(spacing); k < int(float(L) - spacing / 2); k = int(float(k) + spacing)) {
          const float t = float(k) / float(L);
          launch(p * (1 - t) + previous * t);
        }
      }
      launch(p);
      previous = p;
    }
  }
}

}  // namespace ZuEngine
