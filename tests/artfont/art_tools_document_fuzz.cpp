// Any bytes as "af.xml": the reader either refuses the file or leaves a
// document whose item index names a stored item.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "artfont/tools/notepad_document.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const std::string path = "/tmp/vp-af-doc-fuzz-" + std::to_string(::getpid()) + ".xml";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  ZuEngine::NotepadDocument doc = ZuEngine::MakeNotepadDocument();
  const bool loaded = LoadArtFontDocument(doc, path);
  if (!loaded && doc.curId != -1) std::abort();
  if (doc.curId < -1 || doc.curId >= doc.itemCount) std::abort();
  return 0;
}
