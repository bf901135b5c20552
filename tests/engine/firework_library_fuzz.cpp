// Random JSON into FireworkLibrary::AddDefinition: JSON errors or the
// "[EQV Error]" error only.
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/particles/firework_library.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  Json::Value v;
  // The library's own nesting bound: deeper text is refused before it reaches the definitions.
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 64;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* text = reinterpret_cast<const char*>(data);
  try {
    if (!reader->parse(text, text + size, &v, nullptr)) return 0;
  } catch (const Json::Exception&) {
    return 0;
  }
  FireworkLibrary lib;
  try {
    lib.AddDefinition(v, L"fuzz");
  } catch (const Json::Exception&) {
  } catch (const std::runtime_error& e) {
    if (std::strncmp(e.what(), "[EQV Error]", 11) != 0) std::abort();
  }
  return 0;
}
