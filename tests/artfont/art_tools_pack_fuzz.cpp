// Any bytes as a pack's XML: the reader takes or refuses it without harm and
// a style it reads keeps its texts terminated.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "artfont/tools/style_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const std::string path = "/tmp/vp-af-pack-fuzz-" + std::to_string(::getpid()) + ".xml";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  FontStyle style;
  bool read = false;
  const bool parsed = LoadStyleFromPack(style, path.c_str(), &read);
  if (read && !parsed) std::abort();
  if (std::wcslen(style.FontFace) > 127 || std::wcslen(style.Image) > 259) std::abort();
  return 0;
}
