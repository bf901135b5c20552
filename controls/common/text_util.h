// Small text helpers of the controls: trimming a line read from a preset file,
// and the default text of a number as the value texts of the sliders show it.
#pragma once
#include <string>

namespace Quenda {

// Removes every space, tab, carriage return and line feed from both ends, in place.
void TrimWhitespace(std::string& text);

// The platform's default text of a number (vp::ui::DefaultValueText): at most
// 15 significant digits, no trailing zeros, no decimal point for a whole number
// ("1.5", "0.15", "5", "-12"); "NaN", "Infinity" and "-Infinity".
std::wstring DefaultNumberText(double value);

}  // namespace Quenda
