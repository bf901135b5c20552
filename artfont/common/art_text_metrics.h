// ArtTextMetrics: the in/out metrics record of one art-text drawing call, which
// the engine's stage passes through the art-text port. Header only, so that
// any folder can hold one without linking the art-font layer.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/d2d/d2d1.h"
#include "platform/d2d/dwrite.h"

// In/out metrics of one drawing call.
struct ArtTextMetrics {
  std::uint32_t wantMetrics = 0;
  std::uint32_t measureOnly = 0;
  // One glyph's design metrics (font design units), written by the glyph renderer.
  std::int32_t leftSideBearing = 0;
  std::uint32_t advanceWidth = 0;
  std::int32_t rightSideBearing = 0;
  std::int32_t topSideBearing = 0;
  std::uint32_t advanceHeight = 0;
  std::int32_t bottomSideBearing = 0;
  std::int32_t verticalOriginY = 0;
  DWRITE_TEXT_METRICS textMetrics{};
  float scale = 0;  // pixels per design unit
  float bounds[4] = {999999.0f, 999999.0f, -999999.0f, -999999.0f};
  std::int32_t boxWidth = 0, boxHeight = 0;  // used when greater than 15
  std::uint32_t collectOutlines = 0;
  std::vector<std::vector<D2D1_POINT_2F>> outlines;

  // Clears the flags, scale, box, outline request and outlines and empties the
  // bounds; the glyph metrics and text metrics of the last use stay.
  void Reset() {
    wantMetrics = 0;
    measureOnly = 0;
    scale = 0;
    bounds[0] = bounds[1] = 999999.0f;
    bounds[2] = bounds[3] = -999999.0f;
    boxWidth = boxHeight = 0;
    collectOutlines = 0;
    outlines.clear();
  }
};

inline ArtTextMetrics* CopyArtTextMetrics(ArtTextMetrics* destination, const ArtTextMetrics* source) {
  if (destination && source && destination != source) *destination = *source;
  return destination;
}
