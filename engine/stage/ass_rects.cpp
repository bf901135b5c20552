/*
 * Turns timed subtitle cues into textured buttons on the stage's subtitle panel and drives their
 * fade, movement and effect. PostAssFrame copies a frame record into a locked one-place slot;
 * TakePostedAssFrame, or SetAssFrame without the slot, hands such a copy to TakeAssFrame, which
 * refreshes the styles, drops rectangles outside the time window and marks a build pending.
 * BuildDueAssRects then measures and draws the due cues within the limits on count and texels, and
 * UpdateAssRects applies a position. The shared AssRectSet holds the state, and cue times are in
 * units of 100 ns.
 */
#include "engine/stage/ass_rects.h"

#include <ass/ass_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cwchar>

#include "artfont/common/art_text_metrics.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/stage/stage_art_text.h"
#include "engine/stage/xui.h"
#include "media/subtitle_sample_provider.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "appshared/page_options.h"

namespace ZuEngine {

using irr::core::vector3df;

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr std::int64_t kBuildAhead = 6000000;  // 0.6 s
constexpr int kMaxTextSide = 8192;

float HslLuminance(std::uint32_t argb) {
  irr::video::SColorHSL hsl;
  hsl.fromRGB(irr::video::SColorf(irr::video::SColor(argb)));
  return hsl.Luminance;
}

// The colour with its luminance changed (hue, saturation and alpha kept).
std::uint32_t WithLuminance(std::uint32_t argb, float luminance) {
  irr::video::SColorHSL hsl;
  hsl.fromRGB(irr::video::SColorf(irr::video::SColor(argb)));
  hsl.Luminance = std::clamp(luminance, 0.0f, 100.0f);
  // HSL carries no alpha, so the top byte is put back from the original colour.
  return (HslToSColor(hsl) & 0x00FFFFFFu) | (argb & 0xFF000000u);
}

// A face name: the name without a leading at sign (which asks for vertical
// text), taken when the art-text layer knows the family (or cannot tell).
void TakeFace(FontStyle& style, const std::wstring& name, bool* vertical) {
  if (name.empty()) return;
  std::wstring face = name;
  const bool at = face[0] == L'@';
  if (at) face.erase(0, 1);
  if (face.empty()) return;
  const ArtTextBinding& art = CurrentArtTextBinding();
  // An unknown family leaves both the face and the vertical flag as they were, so an at sign
  // before a missing font does not turn the text vertical.
  if (art.fontInstalled && !art.fontInstalled(face)) return;
  std::wcsncpy(style.FontFace, face.c_str(), 127);
  style.FontFace[127] = 0;
  if (at && vertical) *vertical = true;
}

// Styled runs fall back to the cue's plain text when the art-text layer has no run drawing. With
// neither function installed the result is 0 and the metrics stay untouched.
int Draw(const SubtitleCue& cue, bool runs, irr::video::ITexture* target, const FontStyle& style,
         ArtTextMetrics* metrics) {
  const ArtTextBinding& art = CurrentArtTextBinding();
  if (runs && art.drawRunsToTexture) return art.drawRunsToTexture(cue.runs, target, style, metrics);
  if (art.drawToTexture) return art.drawToTexture(cue.text, target, style, metrics, nullptr);
  return 0;
}

// The measuring texture is kept in the set and made again when the screen width changes. Its width
// follows the layout box of the constructor (W 1920 gives 1888, at least 256); 16 rows are enough
// because nothing is kept from it but the metrics.
irr::video::ITexture* MeasureTarget(irr::video::IVideoDriver* driver, int W) {
  AssRectSet& set = AssRects();
  if (set.measureTarget && set.measureWidth == W) return set.measureTarget;
  if (set.measureTarget) driver->removeTexture(set.measureTarget);
  set.measureTarget = driver->addRenderTargetTexture(
      irr::core::dimension2du(irr::u32(std::max(W - 32, 256)), 16), "assmeasure");
  set.measureWidth = W;
  return set.measureTarget;
}

// A linear step from a to b over [t0, t1] at m (b when the span is empty).
float Ramp(double m, double t0, double t1, float a, float b) {
  if (t1 <= t0) return b;
  return a + (b - a) * float((m - t0) / (t1 - t0));
}

}  // namespace

// Script colours hold red, green, blue and, in the lowest byte, transparency instead of opacity.
// 0xFF000080 has transparency 0x80, so alpha becomes 0x7F and the result is 0x7FFF0000.
std::uint32_t AssColourToArgb(std::uint32_t c) {
  const std::uint32_t transparency = c & 0xFFu;
  return ((0xFFu - transparency) << 24) | (c >> 8);
}

AssScriptStyle ReadAssScriptStyle(const ass_style& s) {
  AssScriptStyle r;
  r.fontSize = s.FontSize;
  r.outline = s.Outline;
  r.shadow = s.Shadow;
  r.angle = s.Angle;
  r.blur = s.Blur;
  r.primary = AssColourToArgb(s.PrimaryColour);
  r.primaryAlpha = r.primary >> 24;
  r.outlineColour = AssColourToArgb(s.OutlineColour);
  r.marginL = s.MarginL, r.marginR = s.MarginR, r.marginV = s.MarginV;
  return r;
}

// m is in milliseconds from the cue's start, and alpha is a transparency: 255 is invisible, 0
// fully shown. With A1 255, A2 0, T1 0 and T2 100, m = 50 gives 127.5. From T3 on the direction is
// -1, which makes the slide in Update run the other way while fading out.
AssFadeState AssFadeAt(const SubtitleCue& c, double m) {
  AssFadeState f;
  const double t1 = double(c.fadeT1), t2 = double(c.fadeT2), t3 = double(c.fadeT3), t4 = double(c.fadeT4);
  const float a1 = float(c.fadeA1), a2 = float(c.fadeA2), a3 = float(c.fadeA3);
  if (m < t1) {
    f.alpha = a1;
  } else if (m < t2) {
    f.alpha = Ramp(m, t1, t2, a1, a2);
  } else if (m < t3) {
    f.alpha = a2;
  } else if (m < t4) {
    f.alpha = Ramp(m, t3, t4, a2, a3);
    f.direction = -1;
  } else {
    f.alpha = a3;
    f.direction = -1;
  }
  f.alpha = std::clamp(f.alpha, 0.0f, 255.0f);
  return f;
}

// Fades in over 100 ms and out over 200 ms; the middle value fadeA2 is left as the cue has it. A
// cue of 2 s gets the times 0, 100, 1800, 2000; one of 150 ms gets 0, 75, 75, 150.
void SetAutomaticFade(SubtitleCue& c) {
  const std::int64_t d = std::max<std::int64_t>(0, (c.end - c.start) / 10000);
  c.fadeOn = 1;
  c.fadeA1 = c.fadeA3 = 255;
  // Short cues keep their four times in order.
  c.fadeT1 = 0;
  c.fadeT2 = std::min<std::int64_t>(100, d / 2);
  c.fadeT3 = std::max(c.fadeT2, d - 200);
  c.fadeT4 = d;
}

// The share of the move done at m milliseconds: with a move from 500 to 1500, m = 750 gives 0.25.
float AssMoveFraction(const SubtitleCue& c, double m) {
  const double t1 = double(c.moveT1), t2 = double(c.moveT2);
  if (m < t1) return 0.0f;
  // A move that does not end after its start is at its end from its start.
  if (t2 <= t1 || m >= t2) return 1.0f;
  return float((m - t1) / (t2 - t1));
}

std::size_t AssRectSet::Texels() const {
  std::size_t n = 0;
  for (const auto& [start, rect] : rects) n += rect->Texels();
  return n;
}

AssRectSet& AssRects() {
  // Never destroyed: rectangles left at exit must not reach a scene that is gone.
  static AssRectSet* set = new AssRectSet;
  return *set;
}

// Cue and style are the rectangle's own copies, because colours, sizes and fade times are
// rewritten here. All that changes the text's extent has to be settled before the measuring pass,
// since the texture is sized from it. An early return leaves the rectangle unfinished, and the
// caller finds out through Built.
AssSubRect::AssSubRect(PlayerStage& owner, const SubtitleCue& c, const AssFrameInfo& frame, const FontStyle& base,
                       const AssScriptStyle& script, XuiPanel* p, int itemIndex, std::size_t texelsFree)
    : stage(owner), cue(c), style(base), panel(p), item(itemIndex) {
  irr::video::IVideoDriver* driver = stage.driver;
  if (!driver || !panel) return;
  const EngineGlobals& g = Globals();
  const int W = std::max(1, g.screenWidth), H = std::max(1, g.screenHeight);
  const SubtitleOptions options = ReadSubtitleOptions();

  // 1-3: the kind of drawing, the effect, the automatic fade.
  const bool art = frame.mode == 2 && cue.usesDefaultStyle;
  // A single run of kind 0 counts as plain text: its colours and slant are folded into the style
  // below instead of going through run drawing.
  const bool multi = cue.runs.size() > 1 || (cue.runs.size() == 1 && cue.runs[0].kind >= 1);
  // Lines in the script's own style come with item -1 and so get no effect.
  if (item >= 0 && item <= 2) {
    effect = ArtFontEffectIndex(std::uint32_t(EffectOption(item)));
    effectPending = effect > 0;
  }
  if (!cue.fadeOn && options.anime != 0) SetAutomaticFade(cue);

  // 4-6: scales, run colours, size and margins.
  sx = float(W) / float(std::max(1, frame.playResX));
  sy = float(H) / float(std::max(1, frame.playResY));
  // Places use sx and sy separately, but glyphs need one scale, so the smaller axis decides. A
  // 1920 x 1080 screen with a 640 x 360 script gives sx = sy = 3 and k = 2.7. The cap of 16
  // matters when the script gives no resolution and the divisor falls back to 1.
  k = std::min(0.9f * std::min(sx, sy), 16.0f);
  std::uint32_t outlineColour = script.outlineColour;
  if (multi) {
    for (ArtTextRun& r : cue.runs) {
      // Converted in the rectangle's copy; the set's cue keeps the script values, so a later
      // rebuild does not convert or scale twice.
      r.colour1 = AssColourToArgb(r.colour1), r.colour2 = AssColourToArgb(r.colour2);
      r.colour3 = AssColourToArgb(r.colour3), r.colour4 = AssColourToArgb(r.colour4);
      r.fontSize *= k;
    }
  } else if (cue.runs.size() == 1) {
    const ArtTextRun& r = cue.runs[0];
    outlineColour = AssColourToArgb(r.colour3);
    if (!art) style.Colors[0] = style.Colors[1] = AssColourToArgb(r.colour1);
    // A line slanted as a whole (\i1, SubRip's <i>) is drawn in the italic face, in art mode too.
    if (r.italic) style.iFontStyle = 2;
  }
  style.iTextAlignment = 2;
  style.iParagraphAlignment = 2;
  style.iWordWrapping = 0;
  // A cue size of 7 or less counts as not given and the script style's size is used. With k = 2.7
  // a size of 21 becomes 56.7 and is cut to 56.
  const double f = cue.fontSize > 7.0 ? cue.fontSize : script.fontSize;
  const float fontSize = std::clamp(std::floor(k * float(f)), 1.0f, float(kMaxTextSide));
  style.fFontSize = fontSize;
  style.fMarginLeft = style.fMarginRight = OutlineWidth(style) * 0.5f + 8;

  // 7: the automatic glass and two-colour fills of plain script lines.
  if (!art && !multi && !cue.usesDefaultStyle && cue.runs.size() <= 1 && script.fontSize > 10 && fontSize > 15) {
    const float L = HslLuminance(style.Colors[0]);
    if (L < 20) {
      style.bGlass = 1;
      style.fGlassConst = 1.27f;
      style.fGlassExp = L * 10 / 100 + 25;
      style.fElevation = 50;
      style.fGlassScale = 0.5f;
      style.fGlassBevel = std::clamp(fontSize / 25, 0.5f, 2.0f);
    } else if (L < 80) {
      // The second colour has to take the original before the first is brightened.
      style.Colors[1] = style.Colors[0];
      style.Colors[0] = WithLuminance(style.Colors[0], L * 1.25f);
      style.iColor = 2;
    } else {
      style.Colors[1] = WithLuminance(style.Colors[0], L * 0.8f);
      style.iColor = 2;
    }
  }
  // 8-11: shadow, outline, glow.
  if (fontSize < 16 && style.fShadowDis < 3.0f) style.bShadow = 0;
  if (art) {
    OutlineLayer& o = style.Outlines[0];
    // Keeps a wide art-font outline from swallowing small letters: at size 40 a width of 30 is cut
    // to 20.
    if (style.iOutlineCount > 0 && o.fOlWidth >= 0.1f && (o.fOlWidth > fontSize / 2 || o.fOlWidth > 32))
      o.fOlWidth = std::min(32.0f, fontSize / 2);
    // A script's outline colour is drawn as the art font's outline (one colour:
    // each run of a styled line takes its own); SubRip text keeps the art font's.
    if (cue.scriptColours && style.iOutlineCount > 0 && o.fOlWidth >= 0.1f && !o.bOlUseFillBr && o.iBandMode != 1)
      o.xOlColor0 = o.xOlColor1 = outlineColour;
  } else {
    style.iOutlineCount = 1;
    OutlineLayer& o = style.Outlines[0];
    // Starts from a default layer, so that nothing of the base style's outline shows through in
    // the script's.
    o = OutlineLayer{};
    if (script.outline > 0.1) {
      // The script's width is scaled and doubled, then held to a tenth of the font size: outline 2
      // at k = 2.7 asks for 10.8, but size 54 allows 5.4.
      o.fOlWidth = std::max(1.0f, std::min(fontSize / 10, float(2 * k * script.outline)));
      o.xOlColor0 = o.xOlColor1 = outlineColour;
    } else if (std::min(W, H) < 501 && cue.blur == 0) {
      o.fOlWidth = 1.0f;
      o.xOlColor0 = o.xOlColor1 = 0xFF505050u;
    } else {
      o.fOlWidth = std::min(std::max(k, 2.0f), 6.0f);
      o.xOlColor0 = o.xOlColor1 = 0x80505050u;
    }
    if (script.shadow > 0.1) {
      style.fShadowDis = std::max(2.0f, float(k * script.shadow));
      style.fShadowDev = std::max(1.0f, float(k * script.shadow * 0.5));
      style.xShadowColor = 0xFF000000u;
    } else {
      style.fShadowDis = std::max(2.0f, 2 * k);
      style.fShadowDev = std::max(1.0f, k);
      // Keeps the two top bits of the text's alpha, so the shadow fades with the text in coarse
      // steps: 0x90 gives 0x80 and 0xFF gives 0xC0. An alpha below 0x40 leaves no bits and falls
      // back to 0xC0.
      const std::uint32_t a = script.primaryAlpha & 0xC0u;
      style.xShadowColor = (a ? a : 0xC0u) << 24;
    }
    // Text that is at least half transparent gets a thinner outline: 4 becomes 2, and 10 becomes
    // 3.
    if (script.primaryAlpha >= 1 && script.primaryAlpha <= 128) o.fOlWidth = std::min(o.fOlWidth / 2, 3.0f);
    // The glow comes last because it replaces the shadow and outline chosen above. The shadow lies
    // straight behind the text in the outline colour, and the outline runs out to full
    // transparency. For k = 4 and blur 2 the deviation is 2.8 and the outline 12 wide.
    if (cue.blur > 1.0f) {
      style.fShadowDis = 0;
      style.fShadowDev = std::max(1.0f, std::sqrt(k) * cue.blur * 0.7f);
      style.xShadowColor = outlineColour | 0xFF000000u;
      o.fOlWidth = std::clamp(6 * std::sqrt(k), 6.0f, 12.0f);
      o.xOlColor0 = outlineColour, o.xOlColor1 = 0;
    }
  }

  // 12-13: the face of the cue, the angle and vertical text.
  irr::video::ITexture* measure = MeasureTarget(driver, W);
  if (!measure) return;
  TakeFace(style, cue.fontName, &verticalText);
  if (style.bVertical) verticalText = true;
  float angle = 0;
  if (std::fabs(cue.angle) > 0.5f)
    angle = cue.angle;
  else if (std::fabs(script.angle) > 0.5)
    angle = float(script.angle);
  // The double fmod brings the angle into 0 to 360 before the comparison, so -90 and 630 both
  // count as 270, with half a degree of tolerance.
  const bool angle270 = angle != 0 && std::fabs(std::fmod(std::fmod(double(angle), 360.0) + 360.0, 360.0) - 270.0) < 0.5;
  // Upright columns take the place of the rotation, hence the angle is cleared. The colour mode is
  // set back to 1 here, which undoes a two-colour fill chosen above.
  if (angle270 || verticalText) {
    verticalText = true;
    style.bVertical = 1;
    style.iColor = 1;
    if (cue.text.size() < 20) style.iWordWrapping = 1;
    angle = 0;
  }

  // 14-15: measure, then draw into a target of the text's size.
  ArtTextMetrics metrics;
  metrics.measureOnly = 1;
  metrics.wantMetrics = 1;
  metrics.boxWidth = std::max(W - 32, 256);
  metrics.boxHeight = std::max(H - 32, 256);
  Draw(cue, multi, measure, style, &metrics);
  const int maxSide = std::min<int>(kMaxTextSide, int(std::min(driver->getMaxTextureSize().Width,
                                                                  driver->getMaxTextureSize().Height)));
  // Rounds up, so that no partial pixel is cut off, and leaves 32 texels below the largest texture
  // side for the padding added next.
  const auto side = [&](float v) { return int(std::clamp(std::ceil(double(v)), 0.0, double(maxSide - 32))); };
  textWidth = side(metrics.textMetrics.width);
  textHeight = side(metrics.textMetrics.height);
  // Room for shadow, outline and blur. Distance 4, outline 5 and deviation 2 make 15, so
  // horizontal text 300 wide gets a texture 347 wide. The larger fixed padding lies along the
  // direction of writing.
  const float margin = 2 * style.fShadowDis + OutlineWidth(style) + style.fShadowDev;
  const int m = int(std::clamp(std::ceil(double(margin)), 0.0, 1024.0));
  textureWidth = std::clamp(textWidth + (verticalText ? 8 : 32) + m, 1, maxSide);
  textureHeight = std::clamp(textHeight + (verticalText ? 32 : 8) + m, 1, maxSide);
  // Checked before anything is allocated. The computed sizes stay set, and BuildDueAssRects notes
  // them to tell whether the cue can fit later.
  if (Texels() > texelsFree) return;  // waits for room
  texture = driver->addRenderTargetTexture(
      irr::core::dimension2du(irr::u32(textureWidth), irr::u32(textureHeight)), "assrect");
  if (!texture) return;
  // A fresh record drops measureOnly, which would keep the second pass from drawing. Outlines are
  // collected only for an effect that is still to be launched.
  metrics = ArtTextMetrics{};
  metrics.collectOutlines = effectPending ? 1 : 0;
  Draw(cue, multi, texture, style, &metrics);
  if (effectPending) outlines = OutlinesOf(metrics);

  // 16: the button.
  XuiDesc d(0, L"", vector3df(0, 0, 0), vector3df(float(textureWidth), float(textureHeight), 1.0f), false, false);
  d.shape = 2;
  d.texture = texture;
  d.pressDepth = 0;  // no press animation: the rectangle sets its own depth
  button = panel->AddButton(d);
  if (!button) return;
  // Both stay while the rectangle does, whatever happens to the scene.
  button->grab();
  panel->grab();
  if (button->meshNode) SetSortMode(button->meshNode, -200);

  // 17: the place in panel coordinates (x 0..W, y -H..0).
  vertical = cue.alignment & 0xCu;
  horizontal = cue.alignment & 3u ? cue.alignment & 3u : 2;
  const float tw = float(textWidth), th = float(textHeight);
  const auto verticalLimits = [&](float x) {
    if (!verticalText) return x;
    // Moves vertical text one text width towards its side, but not past half a width from the
    // edge: on the left with width 60, x = 100 becomes 40 and x = 70 becomes 30.
    if (horizontal == 1) return std::max(tw / 2, x - tw);
    if (horizontal == 3) return std::min(float(W) - tw / 2, x + tw);
    return x;
  };
  float x = float(W) / 2, y = 0;
  // A cue with its own point keeps the button on that point, and the mesh node is shifted by half
  // the text's size instead. For top left and a text of 200 x 40 the shift is (100, -20), so the
  // text hangs to the right of and below the point. Update adds the same shift again when it
  // places the node.
  if (cue.motion == 1 || cue.motion == 4) {
    x = sx * cue.x1, y = -(sy * cue.y1);
    if (vertical == 4) anchorOffset.Y = -float(textHeight / 2);
    if (vertical == 0) anchorOffset.Y = float(textHeight / 2);
    if (horizontal == 1) anchorOffset.X = float(textWidth / 2);
    if (horizontal == 3) anchorOffset.X = -float(textWidth / 2);
    x = verticalLimits(x);
  } else {
    if (vertical == 8) y = -float(H) / 2;
    if (vertical == 4) y = -float(script.marginV) * sy - th / 2;
    // y is the text's centre, counted down from 0 at the top. With H 1080, margin 10, sy 3 and
    // height 60 it is -1020, which leaves the lower edge 30 above the screen's bottom.
    if (vertical == 0) y = float(script.marginV) * sy - float(H) + th / 2;
    if (horizontal == 1) x = float(script.marginL) * sx + tw / 2;
    if (horizontal == 3) x = float(W) - tw / 2 - float(script.marginR) * sx;
    x = verticalLimits(x);
  }
  // The huge depth of a moving cue puts it more than 100 away from any target, so the first Update
  // sets it straight onto its path instead of gliding there.
  position = vector3df(x, y, cue.motion == 4 ? 1000000.0f : 0.0f);
  button->setPosition(position);
  button->desc.homePosition = button->desc.startPosition = position;
  if (angle != 0) button->setRotation(vector3df(0, 0, angle));
  if (button->meshNode) {
    button->meshNode->setPosition(vector3df(anchorOffset.X, anchorOffset.Y, 0));
    // 18: the materials.
    button->meshNode->setMaterialFlag(irr::video::EMF_LIGHTING, false);
    button->meshNode->setMaterialType(irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL_REF);
    button->meshNode->setMaterialFlag(irr::video::EMF_ZBUFFER, false);
  }
}

// The button leaves the panel's list and focus first, so the panel keeps no pointer to it once the
// reference is dropped. The panel was grabbed together with the button, so it is dropped only if
// there was one. The texture goes last, after the button that shows it.
AssSubRect::~AssSubRect() {
  if (button) {
    if (panel) {
      auto& list = panel->buttons;
      list.erase(std::remove(list.begin(), list.end(), button), list.end());
      if (panel->focused == button) panel->focused = nullptr;
    }
    button->remove();
    button->drop();
    if (panel) panel->drop();
  }
  if (texture && stage.driver) stage.driver->removeTexture(texture);
}

bool AssSubRect::Shown() const { return button && button->isVisible(); }

void AssSubRect::Update(std::int64_t t, const std::map<std::int64_t, std::shared_ptr<AssSubRect>>& others) {
  // The start counts as shown and the end does not, so of two cues that meet exactly, one goes as
  // the other comes.
  if (!button) return;
  // 1: visibility by time; a line without a place of its own stacks.
  if (t < cue.start || t >= cue.end) {
    if (button->isVisible()) button->setVisible(false);
    return;
  }
  if (!button->isVisible()) {
    button->setVisible(true);
    // Stacking happens once, at the moment of appearing, so a line does not jump when its
    // neighbour ends. Bottom lines move up and top lines down with a gap of 8: a line at -1020
    // meeting one at -1020, both 60 high, goes to -952.
    if (cue.motion == 0) {
      vector3df p = button->getPosition();
      const float h = float(textHeight);
      for (const auto& [start, other] : others) {
        if (other.get() == this || !other->Shown() || other->vertical != vertical || other->cue.motion != 0) continue;
        const float oy = other->button->getPosition().Y, oh = float(other->textHeight);
        if (vertical == 4 && oy - oh / 2 < p.Y + h / 2) p.Y = oy - oh / 2 - h / 2 - 8;
        if (vertical == 0 && p.Y - h / 2 < oy + oh / 2) p.Y = oy + oh / 2 + h / 2 + 8;
      }
      button->setPosition(p);
    }
  }
  const double m = double(t - cue.start) / 10000.0;
  settled = true;
  // 2: the fade.
  if (cue.fadeOn) {
    const AssFadeState fade = AssFadeAt(cue, m);
    // A sine eases the fade: alpha 255 gives 0, 127.5 gives about 0.707 and v = 180, and 0 gives
    // 255. The value goes into all four channels, so colour and opacity change together.
    const float s = std::sin((255.0f - fade.alpha) / 255.0f * kHalfPi);
    const std::uint32_t v = std::uint32_t(std::clamp(std::floor(s * 255 + 0.5f), 0.0f, 255.0f));
    if (button->meshNode) {
      SetMaterialDiffuseColor(button->meshNode, irr::video::SColor(v, v, v, v));
      vector3df mp(anchorOffset.X, anchorOffset.Y, 0);
      // The shift is half the font size when invisible and shrinks to 0 when fully shown; option 1
      // applies it to the height, option 2 to the depth.
      const float offset = -(1 - s) * float(fade.direction) * 0.5f * style.fFontSize;
      const int motion = Quenda::g_options.sbtAnmId.load();
      if (motion == 1) mp.Y += offset;
      if (motion == 2) mp.Z = offset;
      button->meshNode->setPosition(mp);
    }
    // With the fade motion switched off an effect need not wait for the fade; otherwise the text
    // has to be fully shown.
    settled = Quenda::g_options.sbtAnmId.load() == 0 || v > 254;
  }
  // 3: \move (the anchor stays on the mesh node, as when built).
  if (cue.motion == 4) {
    const float u = AssMoveFraction(cue, m);
    if (u < 1) settled = false;
    const vector3df target((cue.x1 + (cue.x2 - cue.x1) * u) * sx, -(cue.y1 + (cue.y2 - cue.y1) * u) * sy, 0);
    // Tiny steps and jumps, such as after a seek, are set directly; distances between are
    // smoothed. The factor grows from 0.2 at 10 to 0.5 at 100, so a distance of 55 gives 0.35.
    const float d = target.getDistanceFrom(button->getPosition());
    if (d < 0.99f || d > 100.0f) {
      button->setPosition(target);
    } else {
      NodeExt& x = NodeExtOf(button);
      x.targetPosition = target;
      x.moving = 1;
      StepToTarget(button, d <= 10 ? 0.2f : 0.2f + (d - 10) * 0.3f / 90.0f);
    }
  }
  // 4: the effect once settled.
  if (button->isVisible() && settled) LaunchEffect();
}

// Fires at most once for a rectangle, however often Update finds it settled. A cue drawn again
// gets a new rectangle and may fire again.
void AssSubRect::LaunchEffect() {
  if (effectLaunched || !effectPending || outlines.empty() || !button) return;
  effectLaunched = true;
  effectPending = false;
  stage.LaunchOutlineFireworks(effect, outlines, button->meshNode, float(textureWidth), float(textureHeight),
                               EffectColour(style));
}

// ---- the stage's side ----

AssStyleCopy CopyAssStyle(const ass_style& s) {
  AssStyleCopy c;
  c.script = ReadAssScriptStyle(s);
  c.primaryColour = s.PrimaryColour;
  c.bold = s.Bold != 0;
  c.italic = s.Italic != 0;
  if (s.FontName) c.fontName = vp::Utf8ToWide(s.FontName);
  return c;
}

FontStyle MakeAssFontStyle(const AssStyleCopy& s, const FontStyle* subtitleStyle) {
  FontStyle f;
  // The user's face is only the fallback; TakeFace replaces it further down when the script's
  // family is accepted.
  if (subtitleStyle) std::wcscpy(f.FontFace, subtitleStyle->FontFace);
  f.fFontSize = 50;
  f.iTextAlignment = 2;
  f.iParagraphAlignment = 1;
  f.bShadow = 1;
  f.xShadowColor = 0xFF000000u;
  f.Colors[0] = f.Colors[1] = AssColourToArgb(s.primaryColour);
  if (s.bold) f.iFontWeight = 700;
  if (s.italic) f.iFontStyle = 2;
  bool vertical = false;
  TakeFace(f, s.fontName, &vertical);
  if (vertical) f.bVertical = 1;
  return f;
}

FontStyle MakeAssFontStyle(const ass_style& s, const FontStyle* subtitleStyle) {
  return MakeAssFontStyle(CopyAssStyle(s), subtitleStyle);
}

AssFrameMail MakeAssFrameMail(SubtitleRenderState& frame, bool wantStyles) {
  AssFrameMail m;
  m.time = frame.time;
  m.rate = frame.rate;
  m.mode = frame.mode;
  m.pageFlag = frame.pageFlag;
  const ass_track* track = frame.track;
  m.hasTrack = track != nullptr;
  if (!track) return m;
  m.playResX = track->PlayResX;
  m.playResY = track->PlayResY;
  m.styleCount = track->styles ? std::max(0, track->n_styles) : 0;
  // The changed mark is cleared only when styles are really copied, so a change seen while the
  // track has none yet is not lost.
  if ((frame.changed || wantStyles) && track->n_styles > 0 && track->styles) {
    frame.changed = 0;
    m.hasStyles = true;
    m.styles.reserve(std::size_t(track->n_styles));
    for (int i = 0; i < track->n_styles; ++i) m.styles.push_back(CopyAssStyle(track->styles[i]));
  }
  for (const auto& [start, cue] : frame.flushedCues) {
    // Leaving the loop here relies on the cues being ordered by start time.
    if (cue.start > m.time + kBuildAhead) break;
    if (cue.end > m.time) m.cues.emplace(start, cue);
  }
  return m;
}

// Returns whether the stage has something to do: new styles, another set of cue starts, or a new
// position while the clock is stopped. With a running clock, a mere advance in time is no work.
bool PostAssFrame(SubtitleRenderState& frame) {
  AssRectSet& set = AssRects();
  auto mail = std::make_unique<AssFrameMail>(MakeAssFrameMail(frame, set.stylesDirty.load()));
  std::vector<std::int64_t> starts;
  starts.reserve(mail->cues.size());
  for (const auto& [start, cue] : mail->cues) starts.push_back(start);
  std::lock_guard<std::mutex> g(set.mailLock);
  bool work = mail->hasStyles || starts != set.mailedStarts || (!mail->pageFlag && mail->time != set.mailedTime);
  if (set.mail) {
    work = true;  // the stage has not taken the last one yet
    // The record about to be replaced may carry styles whose changed mark is already cleared. They
    // move to the new record, or they would be lost.
    if (!mail->hasStyles && set.mail->hasStyles) {
      mail->hasStyles = true;
      mail->styles = std::move(set.mail->styles);
    }
  }
  set.mailedStarts = std::move(starts);
  set.mailedTime = mail->time;
  set.mail = std::move(mail);
  return work;
}

void DropPostedAssFrame() {
  AssRectSet& set = AssRects();
  std::lock_guard<std::mutex> g(set.mailLock);
  set.mail.reset();
  // Forgetting the starts makes the next record with cues count as work, even if they are the same
  // cues as before.
  set.mailedStarts.clear();
}

void PlayerStage::ClearAssRects() {
  AssRectSet& set = AssRects();
  subtitleClockOn = 0;
  subtitleClockRunning = 0;
  subtitlePosition = 0;
  set.rects.clear();
  set.waiting.clear();
  set.cues.clear();
  set.buildPending = false;
  // Asks the next record for the styles even if the track reports no change.
  set.stylesDirty = true;
  if (set.measureTarget && driver) driver->removeTexture(set.measureTarget);
  set.measureTarget = nullptr;
  set.measureWidth = 0;
  if (subtitleButton) subtitleButton->setVisible(false);
}

void PlayerStage::SetAssFrame(SubtitleRenderState* frame) {
  if (!frame) {
    ClearAssRects();
    return;
  }
  TakeAssFrame(MakeAssFrameMail(*frame, AssRects().stylesDirty.load()));
  BuildDueAssRects();
}

bool PlayerStage::TakePostedAssFrame() {
  AssRectSet& set = AssRects();
  std::unique_ptr<AssFrameMail> mail;
  {
    // The lock covers only the handover, so the slow drawing below does not hold up the posting
    // side.
    std::lock_guard<std::mutex> g(set.mailLock);
    mail = std::move(set.mail);
  }
  if (mail) TakeAssFrame(std::move(*mail));
  if (!set.buildPending) return mail != nullptr;
  BuildDueAssRects();
  return true;
}

void PlayerStage::TakeAssFrame(AssFrameMail mail) {
  AssRectSet& set = AssRects();
  if (mail.mode == 2) ApplySubtitleStyle();
  if (!mail.hasTrack) return;
  subtitleClockOn = 1;
  subtitlePosition = mail.time;
  subtitleRate = mail.rate;
  subtitleClockTime = device && device->getTimer() ? double(device->getTimer()->getTime()) / 1000.0 : 0.0;
  subtitleClockRunning = mail.pageFlag;

  if (mail.hasStyles && !mail.styles.empty()) {
    set.stylesDirty = false;
    // Both lists are cleared and filled together, because one style index is used for both.
    set.styles.clear();
    set.scriptStyles.clear();
    for (const AssStyleCopy& style : mail.styles) {
      set.styles.push_back(MakeAssFontStyle(style, subtitleStyle.get()));
      set.scriptStyles.push_back(style.script);
    }
  } else if (set.stylesDirty && mail.styleCount > 0) {
    // Posted before the stage was cleared: the next record brings the styles.
    set.buildPending = false;
    return;
  }

  // Rectangles are laid out and drawn for one screen size: after a resize the
  // due cues are built again for the new one (else they keep the old places).
  const EngineGlobals& g = Globals();
  if (g.screenWidth != set.layoutWidth || g.screenHeight != set.layoutHeight) {
    set.rects.clear();
    set.waiting.clear();
    set.layoutWidth = g.screenWidth;
    set.layoutHeight = g.screenHeight;
  }
  // A rectangle is kept as long as it would be built: one built up to 0.6 s
  // ahead is not dropped and drawn again while it is between 0.5 and 0.6 s ahead.
  const std::int64_t t = mail.time;
  for (auto it = set.rects.begin(); it != set.rects.end();) {
    const AssSubRect& r = *it->second;
    if (r.cue.start > t + kBuildAhead || r.cue.end <= t)
      it = set.rects.erase(it);
    else
      ++it;
  }
  if (!subtitlePanel) EnsureSubtitlePanel(subtitlePanelWidth, subtitlePanelHeight);
  set.time = t;
  set.info.mode = mail.mode;
  set.info.playResX = mail.playResX;
  set.info.playResY = mail.playResY;
  set.cues = std::move(mail.cues);
  set.buildPending = true;
}

void PlayerStage::BuildDueAssRects() {
  AssRectSet& set = AssRects();
  if (!set.buildPending) return;
  set.buildPending = false;
  const std::int64_t t = set.time;
  // A running total that grows with each rectangle built, so the texel limit also holds within one
  // pass.
  std::size_t texels = set.Texels();
  for (const auto& [start, cue] : set.cues) {
    if (cue.start > t + kBuildAhead) break;
    if (cue.end <= t || set.rects.count(cue.start)) continue;
    if (set.rects.size() >= AssRectSet::kMaxRects || texels >= AssRectSet::kMaxTexels) break;  // the rest wait
    // A cue that can never fit is passed over; one that waits for room keeps
    // this cue and the later ones waiting.
    if (auto known = set.waiting.find(cue.start); known != set.waiting.end()) {
      if (known->second > AssRectSet::kMaxTexels) continue;
      if (known->second > AssRectSet::kMaxTexels - texels) break;
    }
    // An index outside the list falls back to style 0: with three styles, both -1 and 7 give the
    // first. If the lists are empty, default styles are used.
    const std::size_t styleIndex =
        cue.styleIndex >= 0 && std::size_t(cue.styleIndex) < set.styles.size() ? std::size_t(cue.styleIndex) : 0;
    const AssScriptStyle script = styleIndex < set.scriptStyles.size() ? set.scriptStyles[styleIndex] : AssScriptStyle{};
    FontStyle style = styleIndex < set.styles.size() ? set.styles[styleIndex] : FontStyle();
    int item = -1;
    if (set.info.mode == 2 && cue.usesDefaultStyle && subtitleStyle) {
      // The script's face is saved before the user's style overwrites it, as the option below can
      // put it back.
      const std::wstring face = style.FontFace;
      style = *subtitleStyle;
      if (Quenda::g_options.sbtSdFFF.load() != 0 && styleIndex < set.styles.size()) {
        std::wcsncpy(style.FontFace, face.c_str(), 127);
        style.FontFace[127] = 0;
      }
      item = selectedArtFontItem;
    }
    const auto drawn = std::chrono::steady_clock::now();
    auto rect = std::make_shared<AssSubRect>(*this, cue, set.info, style, script, subtitlePanel, item,
                                             AssRectSet::kMaxTexels - texels);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - drawn);
    // One that takes longer than a frame is told (with the thread it took).
    if (ms.count() >= 17)
      vp::TraceF("stage: the subtitle at %.3f s took %lld ms to draw (%d x %d)", double(cue.start) / 1e7,
                 static_cast<long long>(ms.count()), rect->textureWidth, rect->textureHeight);
    if (!rect->Built()) {
      if (set.waiting.size() >= 4096) set.waiting.clear();  // bounded
      // The size is remembered so that later passes can skip the cue without measuring it again
      // while room is short.
      set.waiting[cue.start] = rect->Texels();
      if (rect->Texels() <= AssRectSet::kMaxTexels && rect->Texels() > AssRectSet::kMaxTexels - texels) break;
      continue;
    }
    set.waiting.erase(cue.start);
    // The texels are added before the pointer is moved into the map.
    texels += rect->Texels();
    set.rects.emplace(cue.start, std::move(rect));
  }
  // While paused the update does not run the clock: the rectangles take the position now.
  if (!subtitleClockRunning) UpdateAssRects(t);
}

void PlayerStage::UpdateAssRects(std::int64_t position) {
  AssRectSet& set = AssRects();
  // Runs in order of start time, so earlier lines have taken their places by the time a later one
  // looks for room to stack.
  for (auto& [start, rect] : set.rects) rect->Update(position, set.rects);
}

}  // namespace ZuEngine
