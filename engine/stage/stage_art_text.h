// What the plain subtitle line and the styled subtitle rectangles share: the
// subtitle options, the art-font items' special-effect options and the
// colour an effect follows.
#pragma once
#include <cstdint>

#include "engine/stage/stage_fireworks.h"

struct FontStyle;
struct ArtTextMetrics;

namespace ZuEngine {

// The plain subtitle options: the main page's record, or their defaults.
struct SubtitleOptions {
  int anime = 1, position = 5, size = 7;
};
SubtitleOptions ReadSubtitleOptions();
// The special-effect id chosen for art-font item 0..2 ("afse0".."afse2").
int EffectOption(int item);
// The width of the style's first outline band (0 without one).
float OutlineWidth(const FontStyle& s);
// The style's first fill colour, or the per-channel mean of the first two.
std::uint32_t EffectColour(const FontStyle& s);
// The glyph outlines the drawing collected, as the outline effects take them.
OutlineList OutlinesOf(const ArtTextMetrics& metrics);

}  // namespace ZuEngine
