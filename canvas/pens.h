// The canvas's pens: the two pen tables (spacing, whether dabs take the
// stroke's colour, the texture file) and the pens generated from a stroke's
// pen-profile word.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PenRow {
  float spacing;    // pixels per dab
  bool takesColor;  // dabs take the stroke's colour
  const char* file;
};

constexpr int kMainPenCount = 45;
constexpr int kBuiltInPenCount = 10;

// The row of a pen: the built-in set when builtIn is set (pen 0..9), else the
// main set (pen 0..44); null for any other index.
const PenRow* FindPenRow(int pid, bool builtIn);
// Every texture file the tables name, each once.
std::vector<std::string> PenTextureFiles();

// A pen made from a pen-profile word whose size field is non-zero.
struct GeneratedPen {
  std::uint32_t size = 0;        // side of the square image
  float footprint = 0.0f;        // share of the width its profile covers (at most 1)
  std::vector<std::uint8_t> bgra;  // size x size pixels: blue, green, red, alpha
};
// The pen's footprint alone (also for a pen that already exists).
float GeneratedPenFootprint(std::uint32_t ppbtWord);
GeneratedPen MakeGeneratedPen(std::uint32_t ppbtWord);
// "PenId%dPpbt%X.png"
std::string GeneratedPenName(int pid, std::uint32_t ppbtWord);
