// The graphics settings record "gsets.dat": 460 bytes, little-endian, the file
// and the memory layout the same. Filled with defaults, read over and repaired
// at every scene build, written back when the engine library saves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ZuEngine {

struct GraphicsSettings {
  std::uint32_t buildValue;      // 0: 0x10003; a file is taken only with this value
  std::uint32_t startCounter;    // 4: counts scene builds
  std::uint32_t carriedValue;    // 8: taken from any file that delivered it
  std::uint32_t recordSize;      // 12: 460 before every save
  std::uint32_t fireworksOn;     // 16: 0 switches every firework launch off
  std::uint8_t reserved20[8];    // 20
  std::int32_t valueA;           // 28
  std::int32_t valueB;           // 32: below 1 resets A and B to 100
  std::uint8_t reserved36[120];  // 36
  std::uint32_t flagC;           // 156
  std::uint32_t reserved160;     // 160
  std::uint32_t flagD;           // 164
  std::uint32_t flagE;           // 168
  std::uint32_t reserved172;     // 172
  std::uint32_t valueF;          // 176
  std::uint32_t colourG;         // 180: ARGB
  std::uint8_t reserved184[128];  // 184
  std::uint32_t flagH;           // 312
  std::uint32_t sizeTable[4];    // 316: entries 2 or 3 above 2048 reset the table
  std::uint8_t reserved332[128];  // 332
};
static_assert(sizeof(GraphicsSettings) == 460);
static_assert(offsetof(GraphicsSettings, carriedValue) == 8);
static_assert(offsetof(GraphicsSettings, recordSize) == 12);
static_assert(offsetof(GraphicsSettings, fireworksOn) == 16);
static_assert(offsetof(GraphicsSettings, valueA) == 28);
static_assert(offsetof(GraphicsSettings, valueB) == 32);
static_assert(offsetof(GraphicsSettings, flagC) == 156);
static_assert(offsetof(GraphicsSettings, flagD) == 164);
static_assert(offsetof(GraphicsSettings, flagE) == 168);
static_assert(offsetof(GraphicsSettings, valueF) == 176);
static_assert(offsetof(GraphicsSettings, colourG) == 180);
static_assert(offsetof(GraphicsSettings, flagH) == 312);
static_assert(offsetof(GraphicsSettings, sizeTable) == 316);
static_assert(offsetof(GraphicsSettings, reserved332) == 332);

constexpr std::uint32_t kGraphicsSettingsBuild = 0x10003;
constexpr std::uint32_t kGraphicsSettingsSize = 460;

// The process-wide record (all zero at process start).
GraphicsSettings& GraphicsSettingsRecord();

// Writes the defaults (fields without one keep what they held), reads the file
// over them, repairs and counts the build. The record is taken only when all
// 460 bytes were read and both checks pass; the word at offset 8 only when the
// file delivered it. Errors are silent.
void LoadGraphicsSettings(GraphicsSettings& record, const std::string& path);
// Sets recordSize and writes the record to a temporary file renamed over the
// old one; false when nothing was written (the old file stays).
bool SaveGraphicsSettings(GraphicsSettings& record, const std::string& path);

// The path of "gsets.dat" in the local folder (through the file agent).
std::string GraphicsSettingsPath();

}  // namespace ZuEngine
