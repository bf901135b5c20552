// The stage's firework tables: the 24 named firework kinds the stage launches
// and the six art-font special effects that run along glyph outlines (the
// controls' table, which the effect pickers offer), with the HSL conversion the
// visualiser items use.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "controls/dialogs/art_font_effects.h"
#include "engine/irr.h"

namespace ZuEngine {

struct FireworkKind {
  const wchar_t* name;
  std::int32_t definition;  // index into the firework library
  std::int32_t wordA, wordB;
  float forceX, forceY, forceZ;  // factors of the particle node's force
  float damping;                 // damping exponent
  float size;
};
extern const std::array<FireworkKind, 24> FireworkKindTable;
// The kind's entry; a kind outside 0..23 is 13 ("Star2").
const FireworkKind& FireworkKindEntry(int kind);
int ClampFireworkKind(int kind);

// The art-font special effects are the controls' one table.
using Quenda::ArtFontEffect;
using Quenda::ArtFontEffectTable;
// The index (1..5) of the entry with the id, or 0 when none of entries 1..5 has it.
int ArtFontEffectIndex(std::uint32_t id);

// Packed ARGB (alpha FF) of the HSL colour (hue in degrees, saturation and
// luminance 0..100): each channel floor(c x 255 + 0.5).
std::uint32_t HslToSColor(const irr::video::SColorHSL& hsl);

// A polyline of glyph outline points (pixels of the element, y down).
using OutlineList = std::vector<std::vector<irr::core::vector2df>>;

}  // namespace ZuEngine
