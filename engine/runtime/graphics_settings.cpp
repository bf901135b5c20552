/*
 * Keeps one settings record for the process and moves it between memory and a file as raw bytes.
 * Loading lays down defaults, copies the file over them if its header words and length fit, then
 * repairs and counts, so a missing or foreign file ends in the defaults. Saving stamps the size
 * word that the next load checks.
 */
#include "engine/runtime/graphics_settings.h"

#include <cstring>

#include "platform/storage/file_io.h"
#include "services/file_agent.h"

namespace ZuEngine {

GraphicsSettings& GraphicsSettingsRecord() {
  static GraphicsSettings record{};
  return record;
}

namespace {
void WriteDefaults(GraphicsSettings& r) {
  r.buildValue = kGraphicsSettingsBuild;
  r.startCounter = 0;
  r.carriedValue = 0;
  std::memset(r.reserved20, 0, sizeof r.reserved20);
  r.valueA = r.valueB = 100;
  r.flagC = 1;
  r.reserved160 = 0;
  r.flagD = r.flagE = 1;
  r.valueF = 0;
  r.colourG = 0xFF000000u;
  r.sizeTable[0] = r.sizeTable[1] = 512;
  r.sizeTable[2] = r.sizeTable[3] = 256;
  r.flagH = 1;
  r.fireworksOn = 1;
}

void Repair(GraphicsSettings& r) {
  if (r.sizeTable[2] > 2048 || r.sizeTable[3] > 2048) {
    r.sizeTable[0] = r.sizeTable[1] = 512;
    r.sizeTable[2] = r.sizeTable[3] = 256;
  }
  if (r.valueB < 1) r.valueA = r.valueB = 100;
}

// Builds the word from its highest byte down, so the bytes 03 00 01 00 give 0x10003. The caller
// makes sure that offset + 4 lies within the string.
std::uint32_t WordAt(const std::string& bytes, size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + size_t(i)]);
  return v;
}
}  // namespace

void LoadGraphicsSettings(GraphicsSettings& record, const std::string& path) {
  WriteDefaults(record);
  try {
    std::string bytes;
    // Anything longer than the record is read only as far as the checks need.
    if (!path.empty() && SUCCEEDED(vp::ReadFileBytes(path, bytes, 1 << 20))) {
      // Taken ahead of the full check, so this word outlives a change of build value or record
      // size.
      if (bytes.size() >= 12) record.carriedValue = WordAt(bytes, 8);
      if (bytes.size() >= kGraphicsSettingsSize && WordAt(bytes, 0) == record.buildValue &&
          WordAt(bytes, 12) == kGraphicsSettingsSize)
        std::memcpy(static_cast<void*>(&record), bytes.data(), kGraphicsSettingsSize);
    }
  } catch (...) {
  }
  Repair(record);
  // Counts on from the file's number: a stored 4 becomes 5.
  ++record.startCounter;
}

bool SaveGraphicsSettings(GraphicsSettings& record, const std::string& path) {
  if (path.empty()) return false;
  record.recordSize = kGraphicsSettingsSize;
  try {
    std::string_view bytes(reinterpret_cast<const char*>(&record), sizeof record);
    return SUCCEEDED(vp::WriteFileAtomic(path, bytes));
  } catch (...) {
    return false;
  }
}

std::string GraphicsSettingsPath() {
  IFileAgent* agent = GetFileAgent();
  return agent ? agent->LocalPathUtf8(L"gsets.dat") : std::string();
}

}  // namespace ZuEngine
