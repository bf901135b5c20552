/*
 * Converts between colours, positions on a picker's controls and typed text. PlaceColour finds the
 * marker, hue and alpha positions of a colour, while HueBase, ColourAtPoint and AlphaAt lead back
 * from positions. GradientBytes paints the square with ColourAtPoint's formula, so the two must
 * change together. Hue in both directions rests on the stops of HueRing.
 */
#include "gui/widgets/colour_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace MyGUI::colour_pick {

namespace {

float Channel(const Colour& c, int i) { return i == 0 ? c.red : i == 1 ? c.green : c.blue; }
void SetChannel(Colour& c, int i, float v) { (i == 0 ? c.red : i == 1 ? c.green : c.blue) = v; }

Colour Mix(const Colour& a, const Colour& b, float f) {
  return Colour(a.red + f * (b.red - a.red), a.green + f * (b.green - a.green), a.blue + f * (b.blue - a.blue), 1.0f);
}

// Spaces or tabs may follow the number; anything else makes it no number.
bool OnlyBlanks(const char* p) {
  for (; *p; ++p)
    if (*p != ' ' && *p != '\t') return false;
  return true;
}

}  // namespace

// Neighbouring stops differ in one channel, which PlaceColour relies on. Red stands at both ends,
// so sector 5 also has a next stop.
const std::array<Colour, 7>& HueRing() {
  static const std::array<Colour, 7> ring = {Colour(1, 0, 0), Colour(1, 0, 1), Colour(0, 0, 1), Colour(0, 1, 1),
                                             Colour(0, 1, 0), Colour(1, 1, 0), Colour(1, 0, 0)};
  return ring;
}

// With range 120 and position 50, s is 2.5: halfway from blue to cyan, (0, 0.5, 1). Position 120
// clamps to the end of the last sector, red again.
Colour HueBase(int position, int range) {
  if (range < 6) return HueRing()[0];
  const float s = float(position) / (float(range) / 6.0f);
  const int i = std::clamp(int(s), 0, 5);
  const float f = std::clamp(s - float(i), 0.0f, 1.0f);
  return Mix(HueRing()[size_t(i)], HueRing()[size_t(i) + 1], f);
}

// x fades from white to the base and y darkens to black. Base red at (0.5, 0.5) gives (0.5, 0.25,
// 0.25).
Colour ColourAtPoint(float x, float y, const Colour& base, float alpha) {
  x = std::clamp(x, 0.0f, 1.0f);
  y = std::clamp(y, 0.0f, 1.0f);
  Colour c;
  for (int i = 0; i < 3; ++i) SetChannel(c, i, (x * Channel(base, i) + (1 - x)) * (1 - y));
  c.alpha = alpha;
  return c;
}

int AlphaPosition(float alpha, int range) {
  if (range <= 1) return 0;
  const int p = int(float(range - 1) * alpha);
  return p >= range || p < 0 ? 0 : p;
}

float AlphaAt(int position, int range) {
  if (range <= 1) return 1.0f;
  return std::clamp(float(position) / float(range - 1), 0.0f, 1.0f);
}

Placement PlaceColour(const Colour& c, const IntSize& square, int hueRange, int alphaRange) {
  Placement out;
  const float ch[3] = {c.red, c.green, c.blue};
  const float mn = std::min({ch[0], ch[1], ch[2]}), mx = std::max({ch[0], ch[1], ch[2]});
  const float mid = ch[0] + ch[1] + ch[2] - mn - mx;
  out.alphaPosition = AlphaPosition(c.alpha, alphaRange);
  // Black has no hue and would divide by zero below, so the hue fields keep their defaults.
  if (mx <= 0.0f) {
    out.picker = IntPoint(square.width, square.height);
    return out;
  }
  out.picker = IntPoint(int((1 - mn / mx) * float(square.width)), int((1 - mx) * float(square.height)));
  int iMax = 0, iMin = 0;
  while (ch[iMax] != mx) ++iMax;
  while (ch[iMin] != mn) ++iMin;
  Colour base;
  int iAvg;
  // A grey has equal channels, so mx - mn would be a zero divisor. Red is taken as base, with
  // distinct indices for the search below.
  if (iMin == iMax) {
    iMax = 0;
    iMin = 1;
    iAvg = 2;
    base = HueRing()[0];
  } else {
    // The three indices add up to 3. For (0.8, 0.4, 0.2) the base becomes (1, 0.333, 0).
    iAvg = 3 - iMax - iMin;
    SetChannel(base, iMin, 0.0f);
    SetChannel(base, iAvg, (mid - mn) / (mx - mn));
    SetChannel(base, iMax, 1.0f);
  }
  const auto& ring = HueRing();
  auto near = [](float a, float b) { return std::fabs(a - b) <= 0.001f; };
  int sector = 0;
  // Seeks the sector where the highest and lowest channels hold still while the middle one moves.
  // The example finds sector 5, yellow to red.
  for (int i = 0; i < 6; ++i) {
    const Colour& a = ring[size_t(i)];
    const Colour& b = ring[size_t(i) + 1];
    if (near(Channel(a, iMin), Channel(base, iMin)) && near(Channel(b, iMin), Channel(base, iMin)) &&
        near(Channel(a, iMax), Channel(base, iMax)) && near(Channel(b, iMax), Channel(base, iMax))) {
      sector = i;
      break;
    }
  }
  float offset = Channel(base, iAvg);
  // Green falls in that sector, so the offset is 0.667, and a hue range of 120 gives int(5.667 *
  // 20) = 113.
  if (Channel(ring[size_t(sector) + 1], iAvg) < Channel(ring[size_t(sector)], iAvg)) offset = 1 - offset;
  int pos = hueRange >= 6 ? int((float(sector) + offset) * (float(hueRange) / 6.0f)) : 0;
  if (pos >= hueRange || pos < 0) pos = 0;
  out.hueSet = true;
  out.huePosition = pos;
  out.base = Mix(ring[size_t(sector)], ring[size_t(sector) + 1], offset);
  return out;
}

std::array<std::uint8_t, 32 * 32 * 4> GradientBytes(const Colour& base) {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 32; ++i) {
      // Dividing by 32 samples each cell's near edge, so the last column stops at 31/32 of the way
      // to the base.
      const float x = float(i) / 32.0f, y = float(j) / 32.0f;
      std::uint8_t* t = &px[size_t((j * 32 + i) * 4)];
      auto v = [&](float b) { return std::uint8_t(int((x * b + (1 - x)) * (1 - y) * 255.0f)); };
      t[0] = v(base.blue);
      t[1] = v(base.green);
      t[2] = v(base.red);
      t[3] = 255;
    }
  return px;
}

unsigned ChannelFromText(const std::string& text) {
  const char* s = text.c_str();
  // strtoul would accept a minus sign and wrap the value, so signs are refused. "12 " gives 12,
  // "12a" gives 0 and "300" gives 255.
  if (!*s || *s == '-' || *s == '+' || *s == ' ') return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (end == s || !OnlyBlanks(end)) return 0;
  return v > 255 ? 255u : unsigned(v);
}

float AlphaFromText(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  // NaN is caught here because clamp would pass it through.
  if (end == s || !OnlyBlanks(end) || std::isnan(v)) return 0.0f;
  return float(std::clamp(v, 0.0, 1.0));
}

std::string AlphaText(float alpha) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(alpha));
  return buf;
}

}  // namespace MyGUI::colour_pick
