/*
 * Trims blanks from both ends of a string and gives numbers the UI layer's default text.
 */
#include "controls/common/text_util.h"

#include "platform/ui/controls.h"

namespace Quenda {

namespace {
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

void TrimWhitespace(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) --end;
  // The tail goes first, so a text of blanks alone is already empty when the front is scanned.
  text.erase(end);
  std::size_t begin = 0;
  while (begin < text.size() && IsTrimmed(text[begin])) ++begin;
  text.erase(0, begin);
}

std::wstring DefaultNumberText(double value) { return vp::ui::DefaultValueText(value); }

}  // namespace Quenda
