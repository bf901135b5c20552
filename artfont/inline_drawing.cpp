// The drawing command parser and the inline object of a drawing.
#include "artfont/inline_drawing.h"

#include <charconv>
#include <cmath>

#include "artfont/glyph_renderer.h"

namespace ArtCanvas {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at p as the C conversion reads one (leading white space,
// sign, digits with an optional point, optional exponent), but always with a
// point as the decimal sign. Returns the end, or p when no finite number is there.
const char* ReadNumber(const char* p, double& out) {
  const char* s = p;
  while (IsSpace(*s)) ++s;
  const char* start = s;
  if (*s == '+' || *s == '-') ++s;
  const char* digits = s;
  while (IsDigit(*s)) ++s;
  bool any = s > digits;
  if (*s == '.') {
    ++s;
    const char* frac = s;
    while (IsDigit(*s)) ++s;
    any = any || s > frac;
  }
  if (!any) return p;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    if (*e == '+' || *e == '-') ++e;
    if (IsDigit(*e)) {
      while (IsDigit(*e)) ++e;
      s = e;
    }
  }
  // from_chars does not accept a leading plus sign.
  const char* from = *start == '+' ? start + 1 : start;
  double v = 0;
  auto r = std::from_chars(from, s, v, std::chars_format::general);
  // The limit sits below the largest float, so the later narrowing to float cannot overflow.
  if (r.ec != std::errc() || !(std::fabs(v) <= 3.0e38)) return p;
  out = v;
  return s;
}

// Scales points and widens the drawing's box, whose order is least x, greatest x, least y,
// greatest y. It holds a reference to the drawing, whose effective scales must be set before Point
// is called.
struct Parse {
  AcPathData& d;
  void Widen(float x, float y) {
    d.bounds[0] = std::fmin(d.bounds[0], x);
    d.bounds[1] = std::fmax(d.bounds[1], x);
    d.bounds[2] = std::fmin(d.bounds[2], y);
    d.bounds[3] = std::fmax(d.bounds[3], y);
  }
  static float Fit(double v) { return float(std::fmax(-3.0e38, std::fmin(3.0e38, v))); }
  D2D1_POINT_2F Point(const DrawingToken& t) const {
    return {Fit(t.x * d.effectiveScaleX), Fit(t.y * d.effectiveScaleY)};
  }
};

}  // namespace

// Reads letters and number pairs in one pass. A command stays in force until the next one, so "m 0
// 0 l 100 0 100 100" gives one move and two line tokens. Pairs before the first command give no
// tokens.
std::vector<DrawingToken> TokenizeDrawing(const char* text) {
  std::vector<DrawingToken> tokens;
  if (!text) return tokens;
  bool haveKind = false;
  std::uint32_t kind = 0;
  int count = 0;
  double x = 0, y = 0;
  long splineStart = -1;
  const char* p = text;
  while (*p) {
    // Closes a spline by repeating three points, counted from the token before the first spline
    // one. "m 0 0 s 10 0 10 10 0 10 c" appends (0,0), (10,0) and (10,10): seven tokens, from which
    // ParseDrawing makes four joined segments.
    if (*p == 'c' && splineStart >= 0) {
      const std::size_t s = std::size_t(splineStart);
      if (s + 2 < tokens.size() && tokens[s + 1].kind == kDrawSpline && tokens[s + 2].kind == kDrawSpline) {
        // Copies, not references: push_back may move the vector's storage.
        const DrawingToken a = tokens[s], b = tokens[s + 1], c = tokens[s + 2];
        tokens.push_back({kDrawSpline, a.x, a.y});
        tokens.push_back({kDrawSpline, b.x, b.y});
        tokens.push_back({kDrawSpline, c.x, c.y});
        splineStart = -1;
      }
      count = 0;
      ++p;
      continue;
    }
    bool read = false;
    if (count < 2) {
      double v = 0;
      const char* end = ReadNumber(p, v);
      if (end != p) {
        read = true;
        (count == 0 ? x : y) = v;
        ++count;
        p = end;
      }
    }
    if (!read) {
      switch (*p) {
        case 'm': kind = kDrawMove, haveKind = true; break;
        case 'n': kind = kDrawMoveNoClose, haveKind = true; break;
        case 'l': kind = kDrawLine, haveKind = true; break;
        case 'b': kind = kDrawBezier, haveKind = true; break;
        case 'q': kind = kDrawQuadratic, haveKind = true; break;
        case 's': kind = kDrawSpline, haveKind = true; break;
        default: break;
      }
      // A character that cannot be read as part of a number drops a half-read pair: in "m 10 l 5
      // 5" the 10 is lost. Unknown letters leave the kind as it was.
      count = 0;
      ++p;
      continue;
    }
    if (count == 2 && haveKind) {
      tokens.push_back({kind, float(x), float(y)});
      count = 0;
      if (kind == kDrawSpline && splineStart < 0 && tokens.size() >= 2) splineStart = long(tokens.size()) - 2;
    }
  }
  return tokens;
}

bool EvaluateDrawingCurve(AcPathData& drawing, const DrawingToken* tokens[4], bool isSpline, bool figureStarted) {
  Parse parse{drawing};
  D2D1_POINT_2F p[4];
  for (int i = 0; i < 4; ++i) {
    p[i] = parse.Point(*tokens[i]);
    // The box takes in the points as given, before any spline conversion, so it can be larger than
    // the curve itself.
    parse.Widen(p[i].x, p[i].y);
  }
  if (isSpline) {
    // Whole-number steps per axis; the halvings round toward minus infinity.
    // Truncation toward zero, kept inside the range of the integer type.
    auto whole = [](double v) { return long(std::fmax(-1e15, std::fmin(1e15, v))); };
    // Converts one axis from B-spline to Bézier values. For 0, 30, 60, 60 the thirds are 10, 10,
    // 0, the halvings 0 and -5, and the results 30, 40, 50, 55. Overlapping windows share their
    // joint: the last value of one is the first of the next.
    auto convert = [&](float& a0, float& a1, float& a2, float& a3) {
      const long d01 = whole((double(a1) - a0) / 3), d12 = whole((double(a2) - a1) / 3),
                 d23 = whole((double(a3) - a2) / 3);
      const long h0 = (d12 - d01) >= 0 ? (d12 - d01) / 2 : -((d01 - d12 + 1) / 2);
      const long h3 = (d23 - d12) >= 0 ? (d23 - d12) / 2 : -((d12 - d23 + 1) / 2);
      a0 = a1 + float(h0);
      a3 = a2 + float(h3);
      // The two inner values are replaced last, since the end values are computed from the old
      // ones.
      const float b1 = a1 + float(d12), b2 = a2 - float(d12);
      a1 = b1, a2 = b2;
    };
    convert(p[0].x, p[1].x, p[2].x, p[3].x);
    convert(p[0].y, p[1].y, p[2].y, p[3].y);
  }
  // Without a sink only the bounds are computed. In a running figure p[0] is not sent, since the
  // sink continues from its last point.
  if (ID2D1GeometrySink* sink = drawing.geometrySink) {
    if (!figureStarted) sink->BeginFigure(p[0], D2D1_FIGURE_BEGIN_FILLED);
    const D2D1_BEZIER_SEGMENT b{p[1], p[2], p[3]};
    sink->AddBezier(&b);
  }
  return true;
}

bool ParseDrawing(AcPathData& drawing) {
  // A private zero-terminated copy of the commands.
  const std::string text = drawing.commandText.c_str();
  std::vector<DrawingToken> tokens = TokenizeDrawing(text.c_str());

  // Levels beyond 1..31 have no divisor of their own: they count as the nearest.
  const std::uint32_t level = drawing.level < 1 ? 1 : drawing.level > 31 ? 31 : drawing.level;
  // Each level halves the size: level 1 divides by 1 and level 4 by 8, so a coordinate of 800 at a
  // base scale of 1 becomes 100.
  const double divisor = double(1u << (level - 1));
  drawing.effectiveScaleX = drawing.baseScaleX / divisor;
  drawing.effectiveScaleY = drawing.baseScaleY / divisor;

  Parse parse{drawing};
  ID2D1GeometrySink* sink = drawing.geometrySink;
  bool started = false;
  D2D1_POINT_2F pen{0, 0};
  std::size_t i = 0;
  auto same = [&](std::size_t at, std::uint32_t kind) {
    return at + 2 < tokens.size() && tokens[at + 1].kind == kind && tokens[at + 2].kind == kind;
  };
  while (i < tokens.size()) {
    const DrawingToken& t = tokens[i];
    const D2D1_POINT_2F pt = parse.Point(t);
    switch (t.kind) {
      case kDrawMove:
        parse.Widen(pt.x, pt.y);
        // A move ends the running figure but opens none: that waits for the first line or curve,
        // so moves alone leave no empty figures.
        if (started) {
          if (sink) sink->EndFigure(D2D1_FIGURE_END_CLOSED);
          started = false;
        }
        pen = pt;
        ++i;
        break;
      case kDrawMoveNoClose:
        parse.Widen(pt.x, pt.y);
        pen = pt;
        ++i;
        break;
      case kDrawLine:
        parse.Widen(pt.x, pt.y);
        if (!started && sink) sink->BeginFigure(pen, D2D1_FIGURE_BEGIN_FILLED);
        if (sink) sink->AddLine(pt);
        started = true;
        ++i;
        break;
      case kDrawBezier:
        // The token before the three is the start point, hence i > 0. Six points make two
        // segments, the second starting at the third point; one or two left over are skipped.
        if (same(i, kDrawBezier) && i > 0) {
          const DrawingToken* four[4] = {&tokens[i - 1], &tokens[i], &tokens[i + 1], &tokens[i + 2]};
          EvaluateDrawingCurve(drawing, four, false, started);
          started = true;
          i += 3;
        } else {
          ++i;
        }
        break;
      case kDrawSpline:
        if (same(i, kDrawSpline) && i > 0) {
          const DrawingToken* four[4] = {&tokens[i - 1], &tokens[i], &tokens[i + 1], &tokens[i + 2]};
          EvaluateDrawingCurve(drawing, four, true, started);
          started = true;
        }
        // Advances by one, not three: neighbouring spline segments share three of their four
        // points.
        ++i;
        break;
      default:  // quadratic points are not drawn
        ++i;
        break;
    }
  }
  if (started && sink) sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  drawing.advanceWidth = drawing.bounds[1] - drawing.bounds[0];
  return true;
}

// ---------------------------------------------------------------- inline object

AcInlineObj::AcInlineObj(AcPathData* drawing, ID2D1Factory* factory) : drawing_(drawing), factory_(factory) {}

HRESULT AcInlineObj::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IDWriteInlineObject::Iid || iid == IUnknown::Iid) {
    *out = static_cast<IDWriteInlineObject*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_FAIL;
}
ULONG AcInlineObj::AddRef() { return ++refs_; }
ULONG AcInlineObj::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Parses once only, because the box accumulates and a path geometry opens a single time. Without a
// factory the box is still computed, just without figures. The drawing is not owned and must
// outlive this object.
void AcInlineObj::EnsureParsed() {
  if (!drawing_ || parsed_ || geometry_) return;
  parsed_ = true;
  vp::ComPtr<ID2D1GeometrySink> sink;
  if (factory_ && SUCCEEDED(factory_->CreatePathGeometry(geometry_.GetAddressOf())))
    geometry_->Open(sink.GetAddressOf());
  // The sink is only lent for the parse; the pointer is cleared afterwards because the local
  // reference ends with this function.
  drawing_->geometrySink = sink.Get();
  ParseDrawing(*drawing_);
  drawing_->geometrySink = nullptr;
  if (drawing_->bounds[0] <= drawing_->bounds[1] && drawing_->bounds[2] <= drawing_->bounds[3]) {
    left = drawing_->bounds[0], top = drawing_->bounds[2];
    right = drawing_->bounds[1], bottom = drawing_->bounds[3];
  }  // a drawing without any point keeps a zero box
  if (sink) sink->Close();
}

HRESULT AcInlineObj::Draw(void*, IDWriteTextRenderer*, FLOAT, FLOAT, BOOL, BOOL, IUnknown* effect) {
  if (!effect) return S_OK;
  vp::ComPtr<ArtFontDrawingEffect> art;
  if (SUCCEEDED(effect->QueryInterface(ArtFontDrawingEffect::Iid, reinterpret_cast<void**>(art.GetAddressOf()))) &&
      art->run.kind == 1 && drawing_)
    EnsureParsed();
  return S_OK;
}

HRESULT AcInlineObj::GetMetrics(DWRITE_INLINE_OBJECT_METRICS* metrics) {
  if (!metrics) return E_POINTER;
  // The box is known only after parsing, so a layout that asks for the size triggers the parse;
  // without a drawing the box stays zero.
  if (drawing_) EnsureParsed();
  *metrics = {right, -top, 0.0f, 0};
  return S_OK;
}

HRESULT AcInlineObj::GetOverhangMetrics(DWRITE_OVERHANG_METRICS* o) {
  if (!o) return E_POINTER;
  *o = {0, 0, 0, 0};
  return S_OK;
}

HRESULT AcInlineObj::GetBreakConditions(DWRITE_BREAK_CONDITION* before, DWRITE_BREAK_CONDITION* after) {
  // Neutral neither forces nor forbids a line break at the object, so the neighbouring text
  // decides.
  if (before) *before = DWRITE_BREAK_CONDITION_NEUTRAL;
  if (after) *after = DWRITE_BREAK_CONDITION_NEUTRAL;
  return S_OK;
}

}  // namespace ArtCanvas
