// The Range header of a GET as HTTP semantics define it: "bytes=" and a list of
// int-ranges ("first-last", "first-") and suffix ranges ("-n"), list elements
// separated by commas with optional white space, empty elements allowed.
#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include "platform/upnp/upnp.h"

namespace vp::upnp {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// 1*DIGIT; false for anything else and for a value past 2^63 (no file is that large).
bool ParseDigits(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (v > (std::uint64_t(std::numeric_limits<std::int64_t>::max()) - std::uint64_t(c - '0')) / 10) return false;
    v = v * 10 + std::uint64_t(c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

RangeAnswer ParseRangeHeader(std::string_view value, std::uint64_t size, ByteRange* range) {
  value = Trim(value);
  const auto eq = value.find('=');
  if (eq == std::string_view::npos) return RangeAnswer::Whole;
  std::string_view unit = Trim(value.substr(0, eq));
  if (unit.size() != 5) return RangeAnswer::Whole;
  for (std::size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(unit[i])) != "bytes"[i]) return RangeAnswer::Whole;

  // Every element must be well formed, or the header is ignored as a whole.
  std::vector<ByteRange> satisfiable;
  bool any = false;
  std::string_view rest = value.substr(eq + 1);
  for (;;) {
    const auto comma = rest.find(',');
    std::string_view element = Trim(rest.substr(0, comma));
    if (!element.empty()) {
      any = true;
      const auto dash = element.find('-');
      if (dash == std::string_view::npos) return RangeAnswer::Whole;
      std::string_view a = element.substr(0, dash), b = element.substr(dash + 1);
      if (a.empty()) {
        std::uint64_t n = 0;
        if (!ParseDigits(b, &n)) return RangeAnswer::Whole;
        if (n > 0 && size > 0) satisfiable.push_back({n >= size ? 0 : size - n, size - 1});
      } else {
        std::uint64_t first = 0, last = 0;
        if (!ParseDigits(a, &first)) return RangeAnswer::Whole;
        if (b.empty()) {
          last = std::numeric_limits<std::uint64_t>::max();
        } else if (!ParseDigits(b, &last) || last < first) {
          return RangeAnswer::Whole;  // "200-100" is not a range
        }
        if (first < size) satisfiable.push_back({first, last >= size ? size - 1 : last});
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (!any) return RangeAnswer::Whole;
  if (satisfiable.empty()) return RangeAnswer::Unsatisfiable;
  // One part only: ranges that overlap or touch are served as the one range they make;
  // ranges with gaps between them get the whole file.
  std::sort(satisfiable.begin(), satisfiable.end(),
            [](const ByteRange& x, const ByteRange& y) { return x.first < y.first; });
  ByteRange r = satisfiable.front();
  for (std::size_t i = 1; i < satisfiable.size(); ++i) {
    if (satisfiable[i].first > r.last + 1) return RangeAnswer::Whole;
    r.last = std::max(r.last, satisfiable[i].last);
  }
  *range = r;
  return RangeAnswer::Partial;
}

}  // namespace vp::upnp
