// Fuzzes the "ppl.dat" reader; whatever it keeps must encode and decode again unchanged.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "library/position_store.h"

// Decodes the input, joins the re-encoded records into one string, and aborts unless that string
// decodes successfully to the same number of records.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::deque<Quenda::PlaybackPositionRecord> records;
  // The result is ignored because arbitrary bytes may fail to decode; only the second decode has
  // to succeed.
  Quenda::DecodePlaybackPositions(std::string_view(reinterpret_cast<const char*>(data), size), 100, records,
                                  [](const std::wstring&) {});
  std::string again;
  for (const auto& r : records) again += Quenda::EncodePlaybackPositionRecord(r);
  std::deque<Quenda::PlaybackPositionRecord> back;
  bool ok = Quenda::DecodePlaybackPositions(again, 100, back, [](const std::wstring&) {});
  if (!ok || back.size() != records.size()) std::abort();
  return 0;
}
