// The metadata text of the access-list entries the playlist writes:
// "position|length|subtitleDelay", three signed 64-bit decimal numbers (100 ns).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/lvdata.h"

namespace Quenda {

struct ListEntryMetadata {
  std::int64_t position = 0;
  std::int64_t length = 0;
  std::int64_t subtitleDelay = 0;
};

constexpr std::int64_t kMaxRestoredSubtitleDelay = 49'999'999;  // below 5 s either way
constexpr std::int64_t kMinResumablePosition = 10'000'000;       // above 1 s

std::wstring FormatListEntryMetadata(const ListEntryMetadata& m);
std::wstring FormatListEntryMetadata(const LVData::PLItem& item);

// Exactly three "|"-separated parts, each read like wcstoll (leading white
// space, one sign, digits up to the first other character, none gives 0,
// out of range saturates). Anything else gives nothing.
std::optional<ListEntryMetadata> ParseListEntryMetadata(std::wstring_view text);

// Applies a metadata text to an item: position and length always, the delay
// only within +-49,999,999, hasSavedPosition = position > 1 s and length >
// position. False (item unchanged) when the text does not have three parts.
bool ApplyListEntryMetadata(LVData::PLItem& item, std::wstring_view text);

}  // namespace Quenda
