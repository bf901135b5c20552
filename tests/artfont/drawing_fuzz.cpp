// Random drawing commands into the drawing parser, with a figure sink that
// checks the call order (a figure begins before lines go in, and ends once).
#include <cmath>
#include <cstdlib>
#include <string>

#include "artfont/inline_drawing.h"

namespace {

// Lives on the fuzzer's stack, so the reference count is a constant and Release deletes nothing.
// Abort is the way to report a broken rule, as the fuzzer takes it for a crash.
class CheckingSink final : public ID2D1GeometrySink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void SetFillMode(D2D1_FILL_MODE) override {}
  void SetSegmentFlags(D2D1_PATH_SEGMENT) override {}
  void BeginFigure(D2D1_POINT_2F p, D2D1_FIGURE_BEGIN) override {
    if (open_) std::abort();
    Finite(p);
    open_ = true;
  }
  void AddLines(const D2D1_POINT_2F* p, UINT32 n) override {
    // Goes through the single-segment method so that its checks cover each point.
    for (UINT32 i = 0; i < n; ++i) AddLine(p[i]);
  }
  void AddBeziers(const D2D1_BEZIER_SEGMENT* b, UINT32 n) override {
    for (UINT32 i = 0; i < n; ++i) AddBezier(&b[i]);
  }
  void EndFigure(D2D1_FIGURE_END) override {
    if (!open_) std::abort();
    open_ = false;
  }
  HRESULT Close() override { return S_OK; }
  void AddLine(D2D1_POINT_2F p) override {
    if (!open_) std::abort();
    Finite(p);
  }
  void AddBezier(const D2D1_BEZIER_SEGMENT* b) override {
    if (!open_) std::abort();
    Finite(b->point1), Finite(b->point2), Finite(b->point3);
  }
  // The parser is expected to produce lines and cubic curves; a quadratic here is a failure.
  void AddQuadraticBezier(const D2D1_QUADRATIC_BEZIER_SEGMENT*) override { std::abort(); }
  bool open_ = false;

 private:
  static void Finite(D2D1_POINT_2F p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  ArtCanvas::AcPathData d;
  // The first byte is the level, so levels from 0 to 255 are tried; the rest is the command text.
  d.level = data[0];
  d.commandText.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckingSink sink;
  d.geometrySink = &sink;
  ArtCanvas::ParseDrawing(d);
  if (sink.open_) std::abort();  // every figure ended
  // Written with a negation so that a NaN width fails too, which a plain < 0 would let through.
  if (d.bounds[0] <= d.bounds[1] && !(d.advanceWidth >= 0)) std::abort();
  return 0;
}
