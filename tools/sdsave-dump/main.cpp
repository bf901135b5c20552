// sdsave-dump: prints what a painting file (".sdsave") holds: its header
// counts, then one line per stroke (with --points, the stroke's points).
#include <cstdio>
#include <string>

#include "canvas/painting_file.h"
#include "platform/storage/file_io.h"
#include "tools/common/cli.h"

namespace {

const char kUsage[] =
    "usage: sdsave-dump FILE [--points]\n"
    "  Prints the painting's header and one line per stroke:\n"
    "    painting version <v> strokes <N> points <P> texts <T> images <I> canvas <W>x<H> animated <A>\n"
    "    stroke <i> shape <st> pid <pid> points <n> colour <AARRGGBB> text <t> image <m>\n"
    "  --points  ends each stroke line with \"at x,y x,y ...\"\n"
    "  A file that is no painting, or does not fit its counts, is refused with\n"
    "  the reason on stderr and exit status 1.\n";

}  // namespace

// Reads the whole file, parses it into PaintingData and prints from that. Options and the file
// name may come in either order.
int main(int argc, char** argv) {
  std::string file;
  bool points = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--points") {
      points = true;
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("sdsave-dump", a, kUsage);
    } else if (file.empty()) {
      file = a;
    } else {
      return vp::tool::BadUsage("sdsave-dump", "one painting file at a time", kUsage);
    }
  }
  if (file.empty()) return vp::tool::BadUsage("sdsave-dump", "no painting file given", kUsage);
  std::string bytes;
  if (HRESULT hr = vp::ReadFileBytes(file, bytes, 1ull << 30); FAILED(hr)) {
    vp::tool::PrintFailure("sdsave-dump", "read", file, hr);
    return 1;
  }
  PaintingData d;
  std::string why;
  // Parsing finishes before anything is printed, so a refused file leaves stdout empty and its
  // reason goes to stderr.
  if (!ParsePainting(bytes, d, &why)) {
    std::fprintf(stderr, "sdsave-dump: %s: %s\n", file.c_str(), why.c_str());
    return 1;
  }
  const PaintingHeader& h = d.header;
  std::printf("painting version %u strokes %d points %d texts %d images %d canvas %dx%d animated %u\n", h.version,
              h.strokeCount, h.pointCount, h.textCount, h.imageCount, h.canvasWidth, h.canvasHeight, h.animated);
  // Strokes are numbered from 0 and walked by the parsed list, not by the count in the header.
  for (std::size_t i = 0; i < d.strokes.size(); ++i) {
    const PaintingStroke& s = d.strokes[i];
    // The colour is padded to eight hex digits, so 0xFF prints as 000000FF. The text and image
    // indexes are cast to unsigned to match %u.
    std::printf("stroke %zu shape %u pid %d points %zu colour %08X text %u image %u", i, s.head.st, s.head.pid,
                s.points.size(), s.head.color1, unsigned(s.head.textIndex), unsigned(s.head.imageIndex));
    if (points) {
      // The stroke's line is still open here, so the points join it; the newline comes after them
      // in either mode.
      std::printf(" at");
      // %g drops needless zeros: 3.0 prints as 3 and 12.5 as 12.5.
      for (const StrokePoint& p : s.points) std::printf(" %g,%g", double(p.x), double(p.y));
    }
    std::printf("\n");
  }
  return 0;
}
