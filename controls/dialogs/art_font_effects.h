// The art-font special effects: the particle definition, colour and motion of
// each effect the art-font panel offers, and the ids the options "afse0",
// "afse1" and "afse2" hold (defaults 0, 201 and 101). Shared by the effect
// picker and the stage that launches the particles.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Quenda {

struct ArtFontEffect {
  std::uint32_t id;
  std::int32_t definition;  // 1..5, a particle library definition
  std::uint32_t colour;     // packed ARGB; 0: chosen per particle
  std::int32_t hue;         // degrees
  bool followColour;        // hue and saturation from the text colour
  float spacing;            // pixels between particles
  float forceX, forceY, forceZ;
  std::wstring_view name;
};

inline constexpr std::array<ArtFontEffect, 6> ArtFontEffectTable{{
    {0, 1, 0xFFFF00FF, 0, false, 20, 0, -50, 0, L"None"},
    {101, 1, 0xFFFFFF80, 0, false, 10, 0, -50, 0, L"Star Light 01"},
    {201, 2, 0, 285, false, 5, 0, -50, 0, L"Sakura 01"},
    {301, 3, 0xFFFFFFFF, 0, false, 5, 0, -50, 0, L"Fire 01"},
    {401, 4, 0, 285, true, 8, 0, -50, 0, L"Petal 01 (fc)"},
    {501, 5, 0, 285, true, 8, 0, -50, 0, L"Light Flow 01 (fc)"},
}};

// The defaults of "afse0", "afse1" and "afse2".
inline constexpr std::array<std::uint32_t, 3> kArtFontEffectDefaults{0, 201, 101};

// The index of the real effect (entries 1..5) with that id; none for 0 or an unknown id.
constexpr std::optional<std::size_t> FindArtFontEffect(std::uint32_t id) {
  for (std::size_t i = 1; i < ArtFontEffectTable.size(); ++i)
    if (ArtFontEffectTable[i].id == id) return i;
  return std::nullopt;
}

}  // namespace Quenda
