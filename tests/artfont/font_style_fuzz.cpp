// Random "key=value" lines as the Property children of a style element into
// ReadFontStyle; the read style is written and read again to the same values.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "artfont/font_style_xml.h"

// Turns the input bytes into a style element: bit 0 of the first byte adds the load attribute, bit
// 1 makes it "0" instead of "1", and the rest is split at newlines into properties, cut at the
// first equals sign. A read returning -1 ends the run there. After a 0, the four texts must fit
// their limits, and the style written to a second document must read back with the same colour
// values, weight and face.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  MyGUI::xml::Document doc;
  MyGUI::xml::ElementPtr root = doc.createRoot("Resource");
  if (data[0] & 1) root->addAttribute("load", std::string(data[0] & 2 ? "0" : "1"));
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t start = 0;
  // With <= an empty text still makes one pass; after the last line start is size + 1, which ends
  // the loop before substr could throw.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) WriteStyleProperty(root, line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  FontStyle style;
  const int r = ReadFontStyle(root, style);
  if (r != 0 && r != -1) std::abort();
  if (r == -1) return 0;
  if (std::wcslen(style.StyleName) > 127 || std::wcslen(style.Image) > 259 || std::wcslen(style.fmImage) > 259 ||
      std::wcslen(style.FontFace) > 127)
    std::abort();
  MyGUI::xml::Document again;
  WriteFontStyle(again.createRoot("Resource"), style);
  FontStyle back;
  if (ReadFontStyle(again.getRoot(), back) != 0) std::abort();
  if (back.iColor != style.iColor || back.Colors[0] != style.Colors[0] || back.iFontWeight != style.iFontWeight ||
      std::wcscmp(back.FontFace, style.FontFace) != 0)
    std::abort();
  return 0;
}
