/*
 * Turns an item's position, length and subtitle delay into one text and back. Parsing cuts at the
 * bars and reads the parts with ParseInt64Like, which has no failure result, so the number of bars
 * alone decides whether a text is accepted: "||" gives three zeros.
 */
#include "library/list_metadata.h"

#include <limits>

namespace Quenda {
namespace {

bool IsCSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::int64_t ParseInt64Like(std::wstring_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) {
    neg = s[i] == L'-';
    ++i;
  }
  // Accumulate as a negative number so that INT64_MIN is reachable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  bool overflow = false;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    int d = static_cast<int>(s[i] - L'0');
    if (overflow) continue;
    // Tests before multiplying, since signed overflow is undefined. With v = -922337203685477580,
    // digit 8 still fits and gives kMin; digit 9 raises the limit to -922337203685477579 and
    // counts as overflow.
    if (v < (kMin + d) / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 - d;
  }
  if (overflow) return neg ? kMin : kMax;
  if (neg) return v;
  // 9223372036854775808 without a minus sign also ends at kMin, which has no positive counterpart,
  // so it saturates.
  return v == kMin ? kMax : -v;
}

}  // namespace

std::wstring FormatListEntryMetadata(const ListEntryMetadata& m) {
  return std::to_wstring(m.position) + L"|" + std::to_wstring(m.length) + L"|" +
         std::to_wstring(m.subtitleDelay);
}

std::wstring FormatListEntryMetadata(const LVData::PLItem& item) {
  return FormatListEntryMetadata({item.savedPosition, item.savedLength, item.subtitleDelay});
}

std::optional<ListEntryMetadata> ParseListEntryMetadata(std::wstring_view text) {
  std::size_t a = text.find(L'|');
  if (a == std::wstring_view::npos) return std::nullopt;
  std::size_t b = text.find(L'|', a + 1);
  if (b == std::wstring_view::npos) return std::nullopt;
  if (text.find(L'|', b + 1) != std::wstring_view::npos) return std::nullopt;
  ListEntryMetadata m;
  m.position = ParseInt64Like(text.substr(0, a));
  // For "12|34|5", a is 2 and b is 5, so the middle part starts at 3 and has 2 characters.
  m.length = ParseInt64Like(text.substr(a + 1, b - a - 1));
  m.subtitleDelay = ParseInt64Like(text.substr(b + 1));
  return m;
}

bool ApplyListEntryMetadata(LVData::PLItem& item, std::wstring_view text) {
  auto m = ParseListEntryMetadata(text);
  if (!m) return false;
  if (m->subtitleDelay >= -kMaxRestoredSubtitleDelay && m->subtitleDelay <= kMaxRestoredSubtitleDelay)
    item.subtitleDelay = m->subtitleDelay;
  // Both comparisons are strict: a position of exactly 10,000,000, or one equal to the length, is
  // stored but not marked resumable.
  item.hasSavedPosition = m->position > kMinResumablePosition && m->length > m->position;
  item.savedPosition = m->position;
  item.savedLength = m->length;
  return true;
}

}  // namespace Quenda
