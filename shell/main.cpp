// Program entry of the player.
#include <cstdio>
#include <cstring>

#include "vp/version.h"

namespace {

void PrintVersion() {
  std::printf("%d.%d.%d.%d\n", VP_VERSION_MAJOR, VP_VERSION_MINOR, VP_VERSION_BUILD, VP_VERSION_REVISION);
}

void PrintHelp(const char* argv0) {
  std::printf("%s %d.%d.%d.%d: a media player for video, audio and images\n", VP_DISPLAY_NAME, VP_VERSION_MAJOR,
              VP_VERSION_MINOR, VP_VERSION_BUILD, VP_VERSION_REVISION);
  std::printf("usage: %s [--version] [--help] [FILE...]\n", argv0);
  std::printf("  --version  print the version and exit\n");
  std::printf("  --help     print this help and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      PrintVersion();
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp(argv[0]);
      return 0;
    }
    std::fprintf(stderr, "%s: unknown option or file '%s' (playback is not available in this build yet)\n", argv[0],
                 argv[i]);
    return 2;
  }
  PrintHelp(argv[0]);
  return 0;
}
