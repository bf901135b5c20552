// Random bytes into the painting reader and into a canvas's history: either a
// refusal that keeps the history, or a painting whose strokes hold only what
// the file had.
#include <cstdlib>
#include <string_view>

#include "canvas/pintle.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static Pintle* canvas = [] {
    PintleInitRecord r;
    r.toolLayout = 0;
    return new Pintle(r);
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PaintingData d;
  if (ParsePainting(bytes, d)) {
    std::size_t points = 0;
    for (const auto& s : d.strokes) points += s.points.size();
    if (points > std::size_t(d.header.pointCount)) std::abort();
  }
  canvas->history.Clear();
  StrokeRecord keep;
  keep.points = {{1, 2}};
  canvas->history.history.push_back(keep);
  if (!Pintle::ReadPaintingBytes(canvas->history, bytes, nullptr, true) && canvas->history.history.size() != 1)
    std::abort();
  for (const StrokeRecord& s : canvas->history.history)
    if (s.head.textIndex != 0 && !s.text) std::abort();
  return 0;
}
