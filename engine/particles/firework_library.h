// Firework definitions: the emitter records every GPU firework runs from, kept
// in one process-wide library filled from "pts.txt" and by the visualiser's
// styles. An emitter record is also the GPU layout of the emitter table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Value;
}
namespace irr::io {
class IFileSystem;
}

// 128 bytes, read by the particle programs in exactly this layout.
struct EmitterRecord {
  std::int32_t emcnt = 0;
  std::int32_t rebth = 0;
  std::int32_t conv0 = 0;
  std::int32_t conv1 = 0;
  float life0 = 0, life1 = 0;
  float spd = 0, spr = 0, rad = 0, m = 0;
  float decml = 1.0f;
  std::uint32_t mprad = 0, mpcol = 0, texId = 0, tex2 = 0, tflag = 0, cflag = 0, gmode = 0;
  std::int32_t conv2 = 0;
  std::uint32_t mflag = 0;
  float color[4] = {1, 0, 1, 1};
  float col2[4] = {0, 0, 0, 0};
  std::uint32_t reserved[4] = {0, 0, 0, 0};
};
static_assert(sizeof(EmitterRecord) == 128);
static_assert(offsetof(EmitterRecord, life0) == 16 && offsetof(EmitterRecord, spd) == 24 &&
              offsetof(EmitterRecord, decml) == 40 && offsetof(EmitterRecord, mprad) == 44);
static_assert(offsetof(EmitterRecord, texId) == 52 && offsetof(EmitterRecord, tflag) == 60 &&
              offsetof(EmitterRecord, cflag) == 64 && offsetof(EmitterRecord, gmode) == 68);
static_assert(offsetof(EmitterRecord, conv2) == 72 && offsetof(EmitterRecord, mflag) == 76 &&
              offsetof(EmitterRecord, color) == 80 && offsetof(EmitterRecord, col2) == 96 &&
              offsetof(EmitterRecord, reserved) == 112);

struct FireworkDefinition {
  std::int32_t firstIndex = 0;
  std::wstring name;
};

class FireworkLibrary {
 public:
  std::vector<EmitterRecord> records;
  std::vector<FireworkDefinition> definitions;
  std::int32_t textMoveStart = 0;
  std::int32_t textMoveEnd = 0;
  std::int32_t textConvertStart = 0;
  std::int32_t recordCount = 0;

  // Appends one definition from a JSON array of emitter objects and returns its
  // index. A scalar or null gives an empty definition. Throws the JSON library's
  // errors for values of the wrong type and std::runtime_error for "col2_"
  // beside "col2p"; definitions added before stay.
  std::int32_t AddDefinition(const Json::Value& value, const std::wstring& name);
  // Records of definition i: [first, end).
  std::int32_t DefinitionEnd(std::size_t i) const;
  // Back to empty (the text-action indices stay).
  void Clear();
};

// The process-wide library and the definition count after the last load.
FireworkLibrary& Fireworks();
extern std::int32_t loadedDefinitionCount;

// Loads "pts.txt" through the engine's file system, replacing the library.
// False (library unchanged) when the file cannot be read or parsed. Errors of
// AddDefinition reach the caller.
bool LoadFireworkLibrary(irr::io::IFileSystem* fileSystem);
// The same from text already read (it ends at its first zero byte).
bool LoadFireworkLibraryText(std::string_view text);

// An unsigned hexadecimal number read as a formatted read does: leading white
// space skipped, an optional "0x" prefix, digits up to the first other
// character; 0 when there are none. A number wider than 32 bits reads as
// FFFFFFFF and sets *tooWide.
std::uint32_t ParseHexUInt(std::string_view text, bool* tooWide = nullptr);
