// ppl-dump FILE: prints the records of a playback-position file as a table.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>

#include "library/file_io.h"
#include "library/position_store.h"
#include "platform/core/text.h"
#include "tools/common/cli.h"

namespace {

// Turns a count of 100 ns units into UTC text by subtracting kEpoch and dividing by 10,000,000.
// Fractions of a second are dropped: kEpoch + 15,000,000 gives "1970-01-01 00:00:01".
std::string FormatFileTime(std::uint64_t ft) {
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  // Has to come before the subtraction, which is unsigned: a smaller value, such as 0, would wrap
  // to a huge time instead of giving "-".
  if (ft < kEpoch) return "-";
  std::time_t t = static_cast<std::time_t>((ft - kEpoch) / 10000000ULL);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "-";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string FormatTicks(std::int64_t v) {
  bool neg = v < 0;
  // The sign is taken off in unsigned arithmetic because negating the smallest int64 would
  // overflow. For -15,000,000, u is 15,000,000, s is 1 and the milliseconds are 1500 % 1000, so
  // the text is "-0:00:01.500".
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::uint64_t s = u / 10000000ULL;
  return vp::FormatString("%s%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, neg ? "-" : "", s / 3600,
                          (s / 60) % 60, s % 60, static_cast<std::uint64_t>((u / 10000ULL) % 1000));
}

}  // namespace

constexpr const char* kUsage = "usage: ppl-dump FILE\n  prints the records of a playback-position file\n";

int main(int argc, char** argv) {
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (vp::tool::IsOption(a)) return vp::tool::UnknownOption("ppl-dump", a, kUsage);
    if (!file.empty()) return vp::tool::BadUsage("ppl-dump", "one FILE only", kUsage);
    file = a;
  }
  if (file.empty()) return vp::tool::BadUsage("ppl-dump", "needs a FILE", kUsage);
  std::string data;
  HRESULT hr = Quenda::ReadWholeFile(file, data);
  if (FAILED(hr)) {
    // A failure found by CheckReadable is reported in preference to the read's own code, which
    // remains the fallback.
    const HRESULT why = vp::tool::CheckReadable(file);
    vp::tool::PrintFailure("ppl-dump", "read", file, FAILED(why) ? why : hr);
    return 1;
  }
  // The smallest record: the header, one path unit and its terminating 0.
  constexpr std::size_t kSmallestRecord = Quenda::kPplHeaderSize + 4;
  // An empty file passes this test and goes on to the decoder.
  if (!data.empty() && data.size() < kSmallestRecord) {
    std::fprintf(stderr, "ppl-dump: '%s' is too short: %zu bytes, the smallest record takes %zu\n", file.c_str(),
                 data.size(), kSmallestRecord);
    return 3;
  }
  std::deque<Quenda::PlaybackPositionRecord> records;
  bool complete = Quenda::DecodePlaybackPositions(
      data, std::numeric_limits<std::int64_t>::max(), records,
      [](const std::wstring& m) { std::fprintf(stderr, "ppl-dump: %s\n", vp::WideToUtf8(m).c_str()); });
  std::printf("%5s  %14s  %14s  %6s  %19s  %5s  %s\n", "#", "position", "length", "%", "updated (UTC)", "units",
              "path");
  int i = 0;
  for (const auto& r : records) {
    // A length of 0 or less shows 0.00 rather than being divided by; position 30 of length 120
    // shows 25.00.
    double pct = r.length > 0 ? static_cast<double>(r.position) * 100.0 / static_cast<double>(r.length) : 0.0;
    std::printf("%5d  %14s  %14s  %6.2f  %19s  %5d  %s\n", i++, FormatTicks(r.position).c_str(),
                FormatTicks(r.length).c_str(), pct, FormatFileTime(r.updateTime).c_str(), r.pathLength,
                vp::WideToUtf8(r.path).c_str());
  }
  std::printf("%zu record(s), %zu bytes%s\n", records.size(), data.size(), complete ? "" : ", damaged");
  // Damage still lets the decoded records be printed, but ends with status 3, as a too short file
  // does; a failed read gives 1.
  return complete ? 0 : 3;
}
