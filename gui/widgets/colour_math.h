// The colour picker's arithmetic: the saturation/value square, the hue bar
// over a six-sector ring, the alpha slider, the gradient texels and the text
// of the channel and alpha fields.
#pragma once
#include <MYGUI/MyGUI_Colour.h>
#include <MYGUI/MyGUI_Types.h>

#include <array>
#include <cstdint>
#include <string>

namespace MyGUI::colour_pick {

// Red, magenta, blue, cyan, green, yellow, red.
const std::array<Colour, 7>& HueRing();

// The fully saturated, fully bright colour at a hue-bar position.
Colour HueBase(int position, int range);

// The colour at (x, y), fractions of the square limited to 0..1; alpha kept.
Colour ColourAtPoint(float x, float y, const Colour& base, float alpha);

// Where a colour puts the controls.
struct Placement {
  IntPoint picker;      // centre of the picker mark in the square's pixels
  bool hueSet = false;  // false for black: the hue bar and base stay
  int huePosition = 0;
  Colour base;
  int alphaPosition = 0;
};
Placement PlaceColour(const Colour& c, const IntSize& square, int hueRange, int alphaRange);

// The alpha slider: position for an alpha and alpha for a position.
int AlphaPosition(float alpha, int range);
float AlphaAt(int position, int range);

// 32 x 32 texels, blue, green, red, alpha each.
std::array<std::uint8_t, 32 * 32 * 4> GradientBytes(const Colour& base);

// A channel field's text as a value 0..255 (text that is not wholly a number: 0).
unsigned ChannelFromText(const std::string& text);
// The alpha field's text as 0..1 (not a number: 0).
float AlphaFromText(const std::string& text);
// An alpha as the field shows it ("0.5", "1").
std::string AlphaText(float alpha);

}  // namespace MyGUI::colour_pick
