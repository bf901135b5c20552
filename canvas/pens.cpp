/*
 * Looks up pens that are drawn from texture files and computes the pixels of pens described by a
 * 32-bit word. The word is first decoded into a column layout, which the footprint and the pixel
 * maker share so that they agree. Pixels come from a profile across the columns times one down the
 * rows, or from the distance to a band's centre when the X range is above 8.
 */
#include "canvas/pens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "canvas/common/canvas_records.h"

namespace {

// A pen's id is its row position, so moving or inserting rows changes which pen an id selects.
const PenRow kMain[kMainPenCount] = {
    {2.0f, true, "res/tql/ball64.png"},      {2.0f, true, "res/tql/ball64a.png"},
    {2.0f, true, "res/tql/ball64bw.png"},    {2.0f, true, "res/tql/ballhane.png"},
    {1.0f, true, "res/tql/ballquad.png"},    {1.0f, true, "res/tql/ballquad2.png"},
    {2.0f, true, "res/tql/ballquadw.png"},   {2.0f, false, "res/tql/ballquadrb.png"},
    {1.0f, false, "res/tql/balllongrb.png"}, {1.0f, false, "res/tql/balllongw.png"},
    {1.0f, false, "res/tql/ball64rb.png"},   {1.0f, true, "res/tql/ballcross.png"},
    {1.0f, true, "res/tql/ball2.png"},       {1.0f, true, "res/tql/ball2b.png"},
    {2.0f, true, "res/tql/painter1.png"},    {1.0f, true, "res/tql/ball2.png"},
    {2.0f, true, "res/tql/ball2w64j.png"},   {2.0f, true, "res/tql/Painter0.png"},
    {1.0f, true, "res/tql/Painter1.png"},    {2.0f, true, "res/tql/Painter2.png"},
    {1.0f, true, "res/tql/Painter0.png"},    {2.0f, true, "res/tql/Painter0.png"},
    {2.0f, true, "res/tql/Painter0.png"},    {2.0f, true, "res/tql/ball64a.png"},
    {2.0f, true, "res/tql/ball64a.png"},     {2.0f, true, "res/tql/ball64a.png"},
    {2.0f, true, "res/tql/ball64a.png"},     {1.0f, true, "res/tql/trangle.png"},
    {1.0f, true, "res/tql/dot3.png"},        {1.0f, true, "res/tql/dot3a.png"},
    {1.0f, true, "res/tql/dot3cl.png"},      {1.0f, true, "res/tql/dot3l.png"},
    {1.0f, true, "res/tql/dot4.png"},        {1.0f, true, "res/tql/dot4l.png"},
    {1.0f, true, "res/tql/dot4l.png"},       {1.0f, true, "res/tql/dot3a.png"},
    {1.0f, true, "res/tql/ling.png"},        {1.0f, true, "res/tql/hana0.png"},
    {1.0f, true, "res/tql/hana1.png"},       {1.0f, true, "res/tql/hana2.png"},
    {1.0f, true, "res/tql/hana3.png"},       {1.0f, true, "res/tql/hana4.png"},
    {1.0f, true, "res/tql/hana5.png"},       {1.0f, true, "res/tql/hana6.png"},
    {1.0f, true, "res/tql/hana7.png"},
};

// Numbered separately from the main table: id 0 is ball2.png here and ball64.png there.
const PenRow kBuiltIn[kBuiltInPenCount] = {
    {1.0f, true, "res/tql/ball2.png"},      {1.0f, true, "res/tql/ball2b.png"},
    {2.0f, true, "res/tql/painter1.png"},   {2.0f, true, "res/tql/ball64a.png"},
    {1.0f, false, "res/tql/ballcross.png"}, {1.0f, true, "res/tql/ball64bw.png"},
    {1.0f, true, "res/tql/painter2.png"},   {1.0f, true, "res/tql/ballquad2.png"},
    {2.0f, false, "res/tql/ballquadrb.png"}, {2.0f, false, "res/tql/ball64rb.png"},
};

// Layout in pixels: S is the side of the square, half its middle, H the number of bands down it
// and w half a band's height. The columns run from left up to, but not including, right.
struct Columns {
  std::uint32_t S, half, H, X;
  float w;
  int left, right;
};

Columns ColumnsOf(std::uint32_t word) {
  StrokeFileRecord r;
  r.ppbtWord = word;
  Columns c{};
  // Size 4 and hill 1 give S 64, H 2 and w 16; with X 0 the columns are 16 to 48, a footprint of
  // 0.5. Adding 1 to the hill keeps the division valid for hill 0.
  c.S = 16 * r.PpbtSize();
  c.half = c.S / 2;
  c.H = r.PpbtHill() + 1;
  c.w = float(c.half) / float(c.H);
  c.X = r.PpbtXRange();
  // Above 8 the value selects a round shape, always one w to either side of the middle; up to 8 it
  // widens the pen in steps of w.
  if (c.X > 8) {
    c.left = int(float(c.half) - c.w);
    c.right = int(float(c.half) + c.w);
  } else {
    c.left = int(std::max(0.0f, float(c.half) - c.w * float(c.X + 1)));
    c.right = int(std::min(float(c.S), float(c.half) + c.w * float(c.X + 1)));
  }
  // The pixel writer does not test its columns, so they have to stay within 0 and S.
  c.left = std::max(c.left, 0);
  c.right = std::min(c.right, int(c.S));
  return c;
}

}  // namespace

// Null for an id outside the chosen table, so the result has to be tested before use.
const PenRow* FindPenRow(int pid, bool builtIn) {
  if (pid < 0) return nullptr;
  if (builtIn) return pid < kBuiltInPenCount ? &kBuiltIn[pid] : nullptr;
  return pid < kMainPenCount ? &kMain[pid] : nullptr;
}

std::vector<std::string> PenTextureFiles() {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto* table : {&kMain[0], &kBuiltIn[0]}) {
    const int n = table == kMain ? kMainPenCount : kBuiltInPenCount;
    // Rows share textures, so a file is listed only where it first appears. The comparison is
    // case-sensitive: "Painter1.png" and "painter1.png" are both listed.
    for (int i = 0; i < n; ++i)
      if (seen.insert(table[i].file).second) out.push_back(table[i].file);
  }
  return out;
}

std::string GeneratedPenName(int pid, std::uint32_t ppbtWord) {
  char name[64];
  // The word is written in upper-case hex: id 3 with 0x1A2B gives "PenId3Ppbt1A2B.png". The
  // longest possible name is 31 characters.
  std::snprintf(name, sizeof name, "PenId%dPpbt%X.png", pid, ppbtWord);
  return name;
}

float GeneratedPenFootprint(std::uint32_t ppbtWord) {
  const Columns c = ColumnsOf(ppbtWord);
  // A size of 0 would divide by zero below.
  if (c.S == 0) return 0.0f;
  return std::min(1.0f, float(c.right - c.left) / float(c.S));
}

GeneratedPen MakeGeneratedPen(std::uint32_t word) {
  StrokeFileRecord r;
  r.ppbtWord = word;
  const Columns c = ColumnsOf(word);
  GeneratedPen pen;
  pen.size = c.S;
  pen.footprint = GeneratedPenFootprint(word);
  // Starts fully transparent; pixels outside the columns or the round shape are never written and
  // stay so.
  pen.bgra.assign(std::size_t(c.S) * c.S * 4, 0);
  if (c.S == 0) return pen;
  const float pi = 3.14159265f;
  const float S = float(c.S), w = c.w, period = S / float(c.H);
  // Scales 0 to 15 up to 0 to 255, so 5 becomes 85. This is the darkest shade, used where a is 0;
  // a at 1 gives 255.
  const int colorC = int(float(r.PpbtColorRange()) * 255.0f / 15.0f);
  const float cc = float(colorC);
  const std::uint32_t yr = r.PpbtYRange();
  // Rises from 1 at 0 to 3 at 10, then drops to 0.9 at 11 and 0.5 at 15. Above 1 the cosine
  // reaches zero before the band's edge; below 1 it is still positive there.
  const float f = yr > 10 ? 1.0f - (float(yr) - 10.0f) / 10.0f : float(yr) / 5.0f + 1.0f;
  std::vector<float> prof(c.S, 0.0f);
  if (c.X <= 8) {
    const float e = r.PpbtXIndepY() ? 1.0f : f;
    for (int x = c.left; x < c.right; ++x)
      prof[x] = std::max(0.0f, std::cos(std::fabs(float(x) - float(c.half)) / (w * float(c.X + 1)) * e * pi / 2.0f));
  } else {
    // Here prof holds the squared distance from the middle in units of w, ready to be added to the
    // squared row distance.
    for (std::uint32_t x = 0; x < c.S; ++x) {
      const float d = (float(x) - float(c.half) - 1.0f) / w;
      prof[x] = d * d;
    }
  }
  const std::uint32_t T = r.PpbtYTop();
  // One value drives two settings: up to 8 it shapes a through t1, above 8 it shapes s through t2.
  // So 3 gives t1 3 and t2 0, and 11 gives t1 0 and t2 3.
  const std::uint32_t t1 = T <= 8 ? T : 0, t2 = T >= 8 ? T - 8 : 0;
  const std::uint32_t ytype = r.PpbtYType();
  // An exponent above 1 lifts a towards 1 and one below 1 lowers it. For t1 3 it is 4, or 0.375
  // for types 6 and 7.
  const float g = (ytype == 6 || ytype == 7) ? (10.0f - float(t1 + 1)) * 0.0625f : float(t1 + 1);
  auto put = [&](std::uint32_t x, std::uint32_t y, float q, float shade) {
    std::uint8_t* p = pen.bgra.data() + (std::size_t(y) * c.S + x) * 4;
    // The grey is already scaled by the coverage q that goes into alpha. Clamping comes before the
    // narrowing, which would otherwise wrap 256 to 0.
    const std::uint8_t grey = std::uint8_t(std::clamp(int(q * shade), 0, 255));
    p[0] = p[1] = p[2] = grey;
    p[3] = std::uint8_t(std::clamp(int(255.0f * q), 0, 255));
  };
  for (std::uint32_t y = 0; y < c.S; ++y) {
    // 0 at the middle of a band and 1 at its edge: with w 16 and period 32, row 16 gives 0, row 40
    // gives 0.5 and row 0 gives 1.
    const float u = std::fabs(std::fmod(float(y), period) - w) / w;
    // A single arch over the whole height, whatever the number of bands; t2 flattens its top.
    float s = std::sin(pi * float(y) / S);
    if (t2 != 0) s = 1.0f - std::pow(1.0f - s, float(t2 + 1));
    const float v = std::max(0.0f, std::cos(u * f * pi / 2.0f));
    float a = v, b = v * v;
    // a sets the shade and b the coverage. Type 7 shares the case of 3 and differs only in g; type
    // 6 falls to the default.
    switch (ytype) {
      case 1: a = v * v; b = v * v; break;
      case 2: a = v; b = v; break;
      case 3: case 7: a = v; b = v * s; break;
      case 4: a = v * v; b = v * s; break;
      case 5: a = v; b = v * v * s; break;
      case 8: a = 1.0f; b = s; break;
      default: a = v; b = v * v; break;
    }
    if (t1 != 0) a = 1.0f - std::pow(1.0f - a, g);
    const float shade = a * (255.0f - cc) + cc;
    if (c.X <= 8) {
      for (int x = c.left; x < c.right; ++x) put(std::uint32_t(x), y, b * prof[x], shade);
    } else {
      const float dyv = (std::fmod(float(y), period) - w) / w;
      const float dy2 = dyv * dyv;
      for (int x = c.left; x < c.right; ++x) {
        const float rr = std::sqrt(dy2 + prof[x]);
        // Beyond one w from the band's centre lies outside the round shape.
        if (rr > 1.0f) continue;
        const float k = std::cos(rr * pi / 2.0f);
        float q = k;
        // Values 9 to 11 keep the plain cosine k; 12 and 13 also follow the row profile b.
        switch (c.X) {
          case 12: q = k * b; break;
          case 13: q = k * k * b; break;
          case 14: q = k * k; break;
          // The shade comes from k here and not from the row's a, so the pixel is written directly
          // and continue skips the shared put.
          case 15: {
            std::uint8_t* p = pen.bgra.data() + (std::size_t(y) * c.S + std::uint32_t(x)) * 4;
            const std::uint8_t grey = std::uint8_t(std::clamp(int(k * k * (k * (255.0f - cc) + cc)), 0, 255));
            p[0] = p[1] = p[2] = grey;
            p[3] = std::uint8_t(std::clamp(int(255.0f * k * k), 0, 255));
            continue;
          }
          default: break;
        }
        put(std::uint32_t(x), y, q, shade);
      }
    }
  }
  return pen;
}
