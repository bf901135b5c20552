// What the player shows about the machine: the battery, the process's memory
// and processor time, and the locale's short time of day.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vp::sys {

// The aggregate of the machine's batteries.
struct BatteryReport {
  bool present = false;       // at least one battery is there
  bool discharging = false;   // running on it
  std::optional<double> remaining, full;  // energy or charge, in the units the kernel reports
};

// Reads every battery under the power-supply folder (default
// "/sys/class/power_supply"; tests pass their own). Throws std::runtime_error
// when the folder cannot be read at all.
BatteryReport ReadBatteryReport(const std::string& folder = {});

struct ProcessUsage {
  std::uint64_t workingSetBytes = 0;  // resident memory
  std::uint64_t pageFileBytes = 0;    // virtual memory size
  std::uint64_t userMs = 0, kernelMs = 0;
};
ProcessUsage ReadProcessUsage();

// "14:05" style text of the locale (LC_TIME) for a time of day.
std::wstring FormatShortTime(const std::tm& local);

}  // namespace vp::sys
