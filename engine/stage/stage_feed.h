// What the stage draws from the analysed audio in the two ink modes: the
// audio-ink line that follows the wave and the band-ink levels that drive the
// canvas's strokes.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "engine/irr.h"

struct BandVInfo;  // shell/eqv_feed.h

namespace ZuEngine {

// One audio-ink stroke: its kind (2 loud, 1 quiet), float parameter, flags,
// 16-bit parameter, ARGB colour from the wave's peak and its points on the
// 512 x 512 canvas (every second sample).
struct AudioInkStroke {
  int kind = 1;
  float parameter = 1.0f;
  std::uint32_t flags = 0;
  std::int16_t parameter16 = 6;
  std::uint32_t colour = 0xFFFFFFFFu;
  std::vector<irr::core::vector2df> points;
};
AudioInkStroke MakeAudioInkStroke(const BandVInfo& frame, float audioLevel);

// The band-ink state: per band a target and a smoothed level, and the fall
// counter that speeds up falling levels. At most 32 bands take part.
struct BandInk {
  static constexpr int kBands = 32;
  std::array<float, kBands> target{};
  std::array<float, kBands> smoothed{};
  int fallCounter = 0;
  // One step from the frame's levels; returns the number of bands stepped.
  int Step(const BandVInfo& frame);
  void Reset() { *this = BandInk{}; }
};

}  // namespace ZuEngine
