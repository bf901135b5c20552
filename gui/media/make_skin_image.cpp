// Writes the GUI's skin atlas "FnSkins.png": 8 x 8 cells of flat colours that
// the skins in FnSkins.xml cut out (each skin uses the inner 4 x 4 of a cell).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "services/image_helpers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-skin-image OUT.png\n");
    return 2;
  }
  const std::uint32_t size = 64;
  // Cells in rows of eight, ARGB.
  const std::uint32_t cells[] = {
      0xFFFFFFFF,  // 0 white
      0xF0262C38,  // 1 window body
      0xFF35548A,  // 2 window caption
      0xFF3F6FB8,  // 3 button
      0xFF5288DA,  // 4 button highlighted
      0xFF2A528F,  // 5 button pushed
      0xFF5A5E66,  // 6 button disabled
      0x00000000,  // 7 clear
      0xFF12161E,  // 8 edit background
      0xFF4A5262,  // 9 slider track
      0xFFD8DDE6,  // 10 slider thumb
      0xFFFFFFFF,  // 11 slider thumb highlighted
      0xFF8A9CC0,  // 12 edit frame
  };
  std::vector<std::uint8_t> pixels(size * size * 4, 0);
  for (std::uint32_t i = 0; i < sizeof cells / sizeof cells[0]; ++i) {
    const std::uint32_t cx = (i % 8) * 8, cy = (i / 8) * 8;
    for (std::uint32_t y = cy; y < cy + 8; ++y)
      for (std::uint32_t x = cx; x < cx + 8; ++x) {
        std::uint8_t* p = &pixels[(y * size + x) * 4];
        p[0] = cells[i] & 0xFF;
        p[1] = (cells[i] >> 8) & 0xFF;
        p[2] = (cells[i] >> 16) & 0xFF;
        p[3] = cells[i] >> 24;
      }
  }
  ImageBlob png;
  std::ofstream f(argv[1], std::ios::binary);
  if (FAILED(SaveBgraImageFile(pixels.data(), size, size, L".png", png)) ||
      !f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()))) {
    std::fprintf(stderr, "make-skin-image: %s: the PNG could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
