#include "controls/common/text_util.h"

#include <cmath>
#include <cstdio>

namespace Quenda {

namespace {
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

void TrimWhitespace(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) --end;
  text.erase(end);
  std::size_t begin = 0;
  while (begin < text.size() && IsTrimmed(text[begin])) ++begin;
  text.erase(0, begin);
}

std::wstring DefaultNumberText(double value) {
  if (std::isnan(value)) return L"NaN";
  if (std::isinf(value)) return value > 0 ? L"Infinity" : L"-Infinity";
  if (value == 0) return L"0";  // also for -0
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return std::wstring(buf, buf + std::char_traits<char>::length(buf));
}

}  // namespace Quenda
