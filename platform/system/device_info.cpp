/*
 * Sums the batteries of a sysfs folder into one report, reads the process's memory and processor
 * time from the kernel, and formats a time of day by the locale. Values that cannot be read stay
 * unset or zero, while a battery folder that cannot be opened throws.
 */
#include "platform/system/device_info.h"

#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace vp::sys {

namespace fs = std::filesystem;

namespace {

// Gives nullopt for a file that cannot be opened or holds no line; a blank first line gives an
// empty string instead.
std::optional<std::string> ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<double> ReadNumber(const fs::path& p) {
  auto s = ReadLine(p);
  if (!s || s->empty()) return std::nullopt;
  std::istringstream in(*s);
  // The classic locale keeps the global locale's decimal comma or digit grouping out of the parse.
  in.imbue(std::locale::classic());
  double v = 0;
  if (!(in >> v) || v < 0) return std::nullopt;
  return v;
}

}  // namespace

BatteryReport ReadBatteryReport(const std::string& folder) {
  const fs::path root = folder.empty() ? fs::path("/sys/class/power_supply") : fs::path(folder);
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) throw std::runtime_error("cannot read " + root.string() + ": " + ec.message());
  BatteryReport r;
  double remaining = 0, full = 0;
  bool haveRemaining = false, haveFull = false;
  for (const auto& entry : it) {
    const fs::path d = entry.path();
    if (ReadLine(d / "type").value_or("") != "Battery") continue;
    // A missing "present" file counts as present.
    if (ReadLine(d / "present").value_or("1") == "0") continue;
    r.present = true;
    if (ReadLine(d / "status").value_or("") == "Discharging") r.discharging = true;
    // Energy (µWh) when the battery reports it, else charge (µAh).
    auto now = ReadNumber(d / "energy_now"), top = ReadNumber(d / "energy_full");
    // Both values are replaced together, so one battery never pairs energy with charge: energy_now
    // without energy_full sends both to the charge files.
    if (!now || !top) now = ReadNumber(d / "charge_now"), top = ReadNumber(d / "charge_full");
    if (now) remaining += *now, haveRemaining = true;
    if (top) full += *top, haveFull = true;
  }
  // Left unset when no battery gave a value, so an unknown amount differs from an empty battery's
  // 0.
  if (haveRemaining) r.remaining = remaining;
  if (haveFull) r.full = full;
  return r;
}

ProcessUsage ReadProcessUsage() {
  ProcessUsage u;
  // statm: total and resident pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  if (statm >> pages >> resident) {
    const long page = ::sysconf(_SC_PAGESIZE);
    // statm counts pages, not bytes: 2500 pages of 4096 bytes give 10240000.
    u.pageFileBytes = pages * static_cast<std::uint64_t>(page);
    u.workingSetBytes = resident * static_cast<std::uint64_t>(page);
  }
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) == 0) {
    // 2 s and 345678 µs give 2000 + 345 = 2345 ms.
    u.userMs = static_cast<std::uint64_t>(ru.ru_utime.tv_sec) * 1000 + ru.ru_utime.tv_usec / 1000;
    u.kernelMs = static_cast<std::uint64_t>(ru.ru_stime.tv_sec) * 1000 + ru.ru_stime.tv_usec / 1000;
  }
  return u;
}

std::wstring FormatShortTime(const std::tm& local) {
  // The locale's time format without seconds: 24-hour unless the locale's own
  // format uses an AM/PM designator.
  wchar_t probe[64] = {};
  std::tm noon = local;
  noon.tm_hour = 13;
  std::wcsftime(probe, 64, L"%X", &noon);
  const bool twelve = std::wcsstr(probe, L"1:") != nullptr && std::wcsstr(probe, L"13") == nullptr;
  wchar_t out[64] = {};
  std::wcsftime(out, 64, twelve ? L"%I:%M %p" : L"%H:%M", &local);
  return out;
}

}  // namespace vp::sys
