// The art canvas and the drawing entry points on a real engine driver: layout
// of texts and runs, resources made for the style, the passes as recorded
// strokes and as pixels read back from textures, the lighting path and the
// temporary render targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "artfont/art_text.h"
#include "artfont/d2d_canvas.h"
#include "engine/engine.h"
#include "engine/runtime/engine_file_system.h"
#include "media/attached_fonts.h"
#include "services/package.h"
#include "tests/artfont/art_canvas_host.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace irr::io {
IFileSystem* createFileSystem();
}

using namespace irr;
using ArtCanvas::CD2DCanvas;

namespace {

// One recorded drawing call of the shared context.
struct Call {
  std::string what;  // "stroke", "fill", "text", "clear", "effect", "image"
  float width = 0;
  D2D1_COLOR_F colour{};  // of a solid brush
  // False for a gradient or bitmap brush, and the colour is then left at zero. A recorded clear
  // counts as solid.
  bool solid = false;
  D2D1_MATRIX_3X2_F shift = D2D1::IdentityMatrix();  // of a transformed geometry
};

// The shared context with every call forwarded and the drawing ones recorded.
class RecordingContext final : public vp::ComObject<RecordingContext, ID2D1DeviceContext> {
 public:
  // The wrapped context does the real work. Only clears, geometry fills and strokes, text layouts,
  // images and effect requests leave an entry in calls; rectangles, lines and bitmaps pass through
  // unseen, so an empty record does not prove that nothing was drawn.
  explicit RecordingContext(ID2D1DeviceContext* inner) : in_(inner) {}
  void GetFactory(ID2D1Factory** f) override { in_->GetFactory(f); }
  HRESULT CreateBitmap(D2D1_SIZE_U s, const void* src, UINT32 pitch, const D2D1_BITMAP_PROPERTIES1* p,
                       ID2D1Bitmap1** b) override {
    return in_->CreateBitmap(s, src, pitch, p, b);
  }
  HRESULT CreateBitmapFromDxgiSurface(ID3D11Texture2D* t, const D2D1_BITMAP_PROPERTIES1* p, ID2D1Bitmap1** b) override {
    return in_->CreateBitmapFromDxgiSurface(t, p, b);
  }
  HRESULT CreateSolidColorBrush(const D2D1_COLOR_F* c, const D2D1_BRUSH_PROPERTIES* p,
                                ID2D1SolidColorBrush** b) override {
    return in_->CreateSolidColorBrush(c, p, b);
  }
  HRESULT CreateGradientStopCollection(const D2D1_GRADIENT_STOP* s, UINT32 n, D2D1_GAMMA g, D2D1_EXTEND_MODE e,
                                       ID2D1GradientStopCollection** o) override {
    return in_->CreateGradientStopCollection(s, n, g, e, o);
  }
  HRESULT CreateLinearGradientBrush(const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES* l, const D2D1_BRUSH_PROPERTIES* p,
                                    ID2D1GradientStopCollection* s, ID2D1LinearGradientBrush** b) override {
    return in_->CreateLinearGradientBrush(l, p, s, b);
  }
  HRESULT CreateBitmapBrush(ID2D1Bitmap1* b, const D2D1_BITMAP_BRUSH_PROPERTIES1* bp, const D2D1_BRUSH_PROPERTIES* p,
                            ID2D1BitmapBrush1** o) override {
    return in_->CreateBitmapBrush(b, bp, p, o);
  }
  HRESULT CreateEffect(REFIID id, ID2D1Effect** e) override {
    calls.push_back({"effect"});
    // Returns without writing the out pointer and without reaching the real context. This is how a
    // test makes the lighting pass fail on demand; the request itself has already been recorded.
    if (failEffects) return E_FAIL;
    return in_->CreateEffect(id, e);
  }
  void SetTarget(ID2D1Image* t) override { in_->SetTarget(t); }
  void GetTarget(ID2D1Image** t) override { in_->GetTarget(t); }
  void SetTransform(const D2D1_MATRIX_3X2_F* t) override { in_->SetTransform(t); }
  void GetTransform(D2D1_MATRIX_3X2_F* t) override { in_->GetTransform(t); }
  void SetUnitMode(D2D1_UNIT_MODE m) override { in_->SetUnitMode(m); }
  D2D1_UNIT_MODE GetUnitMode() override { return in_->GetUnitMode(); }
  void SetDpi(FLOAT x, FLOAT y) override { in_->SetDpi(x, y); }
  void GetDpi(FLOAT* x, FLOAT* y) override { in_->GetDpi(x, y); }
  void SetAntialiasMode(D2D1_ANTIALIAS_MODE m) override { in_->SetAntialiasMode(m); }
  D2D1_ANTIALIAS_MODE GetAntialiasMode() override { return in_->GetAntialiasMode(); }
  void GetDevice(ID2D1Device** d) override { in_->GetDevice(d); }
  void BeginDraw() override { in_->BeginDraw(); }
  HRESULT EndDraw(D2D1_TAG* a, D2D1_TAG* b) override { return in_->EndDraw(a, b); }
  HRESULT Flush(D2D1_TAG* a, D2D1_TAG* b) override { return in_->Flush(a, b); }
  void Clear(const D2D1_COLOR_F* c) override {
    calls.push_back({"clear", 0, c ? *c : D2D1_COLOR_F{}, true});
    in_->Clear(c);
  }
  void FillRectangle(const D2D1_RECT_F* r, ID2D1Brush* b) override { in_->FillRectangle(r, b); }
  void DrawRectangle(const D2D1_RECT_F* r, ID2D1Brush* b, FLOAT w, ID2D1StrokeStyle1* s) override {
    in_->DrawRectangle(r, b, w, s);
  }
  void DrawLine(D2D1_POINT_2F a, D2D1_POINT_2F b, ID2D1Brush* br, FLOAT w, ID2D1StrokeStyle1* s) override {
    in_->DrawLine(a, b, br, w, s);
  }
  void FillGeometry(ID2D1Geometry* g, ID2D1Brush* b, ID2D1Brush* o) override {
    calls.push_back(Record("fill", g, b, 0));
    in_->FillGeometry(g, b, o);
  }
  void DrawGeometry(ID2D1Geometry* g, ID2D1Brush* b, FLOAT w, ID2D1StrokeStyle1* s) override {
    calls.push_back(Record("stroke", g, b, w));
    in_->DrawGeometry(g, b, w, s);
  }
  void DrawBitmap(ID2D1Bitmap1* b, const D2D1_RECT_F* d, FLOAT o, D2D1_INTERPOLATION_MODE m,
                  const D2D1_RECT_F* s) override {
    in_->DrawBitmap(b, d, o, m, s);
  }
  void DrawImage(ID2D1Image* i, const D2D1_POINT_2F* o, const D2D1_RECT_F* s, D2D1_INTERPOLATION_MODE m,
                 D2D1_COMPOSITE_MODE c) override {
    calls.push_back({"image"});
    in_->DrawImage(i, o, s, m, c);
  }
  void DrawTextLayout(D2D1_POINT_2F o, IDWriteTextLayout* l, ID2D1Brush* b) override {
    calls.push_back(Record("text", nullptr, b, 0));
    in_->DrawTextLayout(o, l, b);
  }
  // Gives copies in the order of drawing, so a result outlives calls.clear() and its indices tell
  // which pass came first.
  std::vector<Call> Of(const std::string& what) const {
    std::vector<Call> out;
    for (auto& c : calls)
      if (c.what == what) out.push_back(c);
    return out;
  }
  std::vector<Call> calls;
  bool failEffects = false;

 private:
  // Finds out the kind of brush and geometry by asking for interfaces: a refused query leaves the
  // default in the entry. Only a transform carried by the geometry itself is seen; one set on the
  // context with SetTransform is not.
  static Call Record(const char* what, ID2D1Geometry* g, ID2D1Brush* b, float w) {
    Call c{what, w};
    vp::ComPtr<ID2D1SolidColorBrush> solid;
    if (b && SUCCEEDED(b->QueryInterface(ID2D1SolidColorBrush::Iid, reinterpret_cast<void**>(solid.GetAddressOf()))))
      c.solid = true, c.colour = solid->GetColor();
    vp::ComPtr<ID2D1TransformedGeometry> moved;
    if (g && SUCCEEDED(g->QueryInterface(ID2D1TransformedGeometry::Iid, reinterpret_cast<void**>(moved.GetAddressOf()))))
      moved->GetTransform(&c.shift);
    return c;
  }
  vp::ComPtr<ID2D1DeviceContext> in_;
};

// Packs to 0xAARRGGBB, rounding each channel to the nearest step: 2/3 gives 170 + 0.5, floored to
// 170, or 0xAA. There is no clamping, so a channel above 1 would spill into its neighbour's bits.
std::uint32_t Argb(const D2D1_COLOR_F& c) {
  auto b = [](float v) { return std::uint32_t(std::floor(v * 255 + 0.5f)); };
  return b(c.a) << 24 | b(c.r) << 16 | b(c.g) << 8 | b(c.b);
}

// Puts the recorder between the art code and the real context for each test. Tests draw through
// the globals, then look at rec for the passes and at the pixels for the result. Texture, Pixels
// and Fill use the device and real directly, so preparing and reading a target adds nothing to the
// record.
class ArtTextCanvas : public ::testing::Test, protected vp::artfont_test::ArtCanvasHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeArtCanvas(64, 64));
    // Order matters: the recorder has to wrap the host's context before the global is replaced, or
    // it would forward to itself.
    rec = vp::MakeCom<RecordingContext>(ArtCanvasGlobals::context.Get());
    real = ArtCanvasGlobals::context;
    ArtCanvasGlobals::context = rec;
    std::wcscpy(style.FontFace, L"DejaVu Sans");
    style.fFontSize = 40;
  }
  void TearDown() override {
    rec = nullptr;
    real = nullptr;
    ArtCanvasGlobals::d2dFactory = nullptr;
    ReleaseArtCanvas();
  }
  // Made on the device directly and not through the engine driver, so it does not change the
  // driver's texture count, which one test compares.
  vp::ComPtr<ID3D11Texture2D> Texture(UINT w, UINT h) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w, d.Height = h, d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    vp::ComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(gpu.device->CreateTexture2D(&d, nullptr, t.GetAddressOf()), S_OK);
    return t;
  }
  // Premultiplied 0xAARRGGBB pixels of a texture, read back.
  std::vector<std::uint32_t> Pixels(ID3D11Texture2D* t) {
    vp::ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 props = D2D1::BitmapProperties1();
    EXPECT_EQ(real->CreateBitmapFromDxgiSurface(t, &props, b.GetAddressOf()), S_OK);
    const D2D1_SIZE_U s = b->GetPixelSize();
    std::vector<std::uint32_t> out(s.width * s.height);
    D2D1_MAPPED_RECT m{};
    b->Map(D2D1_MAP_OPTIONS_READ, &m);
    // Copies row by row because the mapped pitch may be larger than width * 4. The BGRA bytes read
    // as one little-endian word give 0xAARRGGBB.
    for (UINT32 y = 0; y < s.height; ++y) std::memcpy(&out[y * s.width], m.bits + y * m.pitch, s.width * 4);
    b->Unmap();
    return out;
  }
  // Fills a texture with one colour.
  void Fill(ID3D11Texture2D* t, std::uint32_t argb) {
    vp::ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 props = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    ASSERT_EQ(real->CreateBitmapFromDxgiSurface(t, &props, b.GetAddressOf()), S_OK);
    real->SetTarget(b.Get());
    real->BeginDraw();
    // Splits the word into channels of 0 to 1, as 0x12 becomes 18 / 255. The tests pass opaque
    // colours only, for which straight and premultiplied values are the same.
    const D2D1_COLOR_F c{((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                         (argb >> 24) / 255.0f};
    real->Clear(&c);
    real->EndDraw();
    real->SetTarget(nullptr);
  }
  static int Alpha(std::uint32_t px) { return int(px >> 24); }
  static int CountOpaque(const std::vector<std::uint32_t>& px, int minAlpha = 128) {
    int n = 0;
    for (auto p : px) n += Alpha(p) >= minAlpha;
    return n;
  }

  vp::ComPtr<RecordingContext> rec;
  vp::ComPtr<ID2D1DeviceContext2> real;
  // Handed to the code under test by pointer or reference, which may write corrected values back
  // into it.
  FontStyle style;
};

// The ranges count characters in the joined text "abcde": the first run covers 0 and 1, the second
// starts at 2 and covers three.
TEST_F(ArtTextCanvas, RunsShareOneLayoutInTheirRanges) {
  auto tex = Texture(200, 60);
  CD2DCanvas canvas(&style);
  canvas.SetRenderTarget(tex.Get());
  std::vector<ArtTextRun> runs(2);
  runs[0].text = L"ab", runs[0].fontSize = 20;
  runs[1].text = L"cde", runs[1].fontSize = 30;
  canvas.SetTextRuns(runs);
  ASSERT_EQ(canvas.RunEffects().size(), 2u);
  EXPECT_EQ(canvas.RunEffects()[0]->rangeStart, 0u);
  EXPECT_EQ(canvas.RunEffects()[0]->rangeLength, 2u);
  EXPECT_EQ(canvas.RunEffects()[1]->rangeStart, 2u);
  EXPECT_EQ(canvas.RunEffects()[1]->rangeLength, 3u);
  EXPECT_EQ(canvas.RunEffects()[1]->run.text, L"cde");
  DWRITE_TEXT_METRICS m{};
  canvas.Layout()->GetMetrics(&m);
  EXPECT_GT(m.width, 40.0f);
}

TEST_F(ArtTextCanvas, AttachedFamilyLaysOutInTheFilesFonts) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, VP_FIXTURE_DIR "/subs_font.mkv", nullptr, nullptr) != 0)
    GTEST_SKIP() << "no subs_font.mkv fixture";
  std::wcscpy(style.FontFace, L"Vorel Fixture Sans");
  {
    // The scope sets the lifetime: once fonts is destroyed its collection is no longer offered,
    // which the canvas made further down relies on.
    AttachedFonts fonts(ArtCanvasGlobals::dwFactory.Get());
    fonts.AddAttachments(input);
    ASSERT_EQ(fonts.Publish(), S_OK);
    CD2DCanvas canvas(&style);
    ASSERT_TRUE(canvas.FontCollection());
    EXPECT_EQ(canvas.FontCollection(), AttachedFontCollection().Get());
  }
  avformat_close_input(&input);
  CD2DCanvas without(&style);
  EXPECT_EQ(without.FontCollection(), nullptr);
}

TEST_F(ArtTextCanvas, StyleRulesOfTheConstruction) {
  auto tex = Texture(100, 100);
  // The constructor alone raises 0.5 to 1, and does so in the caller's style; no target or text is
  // needed.
  style.fFontSize = 0.5f;
  { CD2DCanvas canvas(&style); }
  EXPECT_FLOAT_EQ(style.fFontSize, 1.0f);
  // The metrics box replaces the layout box when both sides exceed 15.
  struct Case {
    // 16 by 16 is the smallest box that counts. 15 by 200 has one side too small and falls back to
    // the 100 by 100 texture, as does an unset box.
    int w, h;
    float wantW, wantH;
  } cases[] = {{16, 16, 16, 16}, {15, 200, 100, 100}, {0, 0, 100, 100}};
  for (auto& c : cases) {
    CD2DCanvas canvas(&style);
    canvas.SetRenderTarget(tex.Get());
    canvas.Metrics().wantMetrics = 1, canvas.Metrics().measureOnly = 1;
    canvas.Metrics().boxWidth = c.w, canvas.Metrics().boxHeight = c.h;
    canvas.SetText(L"x");
    EXPECT_FLOAT_EQ(canvas.Layout()->GetMaxWidth(), c.wantW) << c.w;
    EXPECT_FLOAT_EQ(canvas.Layout()->GetMaxHeight(), c.wantH) << c.w;
  }
  // Gradient stops: two from entries 0 and 1 for differing outline colours, all 16 for a larger count.
  struct GradientCase {
    // With iColor 1 the outline colours decide: equal ones give no gradient, differing ones give
    // two stops. Above that the count is iColor itself, 3 for 3, capped at 16, so 40 gives 16.
    int iColor;
    std::uint32_t ol1;
    UINT32 stops;
  } gcases[] = {{1, 0xFF000000u, 0}, {1, 0xFFFFFFFFu, 2}, {3, 0xFF000000u, 3}, {40, 0xFF000000u, 16}};
  for (auto& g : gcases) {
    FontStyle s = style;
    s.iColor = g.iColor;
    s.Outlines[0].xOlColor1 = g.ol1;
    s.Colors[0] = 0xFFFF0000, s.Colors[1] = 0xFF0000FF;
    CD2DCanvas canvas(&s);
    canvas.SetRenderTarget(tex.Get());
    canvas.SetText(L"x");
    if (!g.stops) {
      EXPECT_EQ(canvas.Gradient(), nullptr);
      continue;
    }
    ASSERT_TRUE(canvas.Gradient()) << g.iColor;
    vp::ComPtr<ID2D1GradientStopCollection> stops;
    canvas.Gradient()->GetGradientStopCollection(stops.GetAddressOf());
    ASSERT_EQ(stops->GetGradientStopCount(), g.stops);
    std::vector<D2D1_GRADIENT_STOP> st(g.stops);
    stops->GetGradientStops(st.data(), g.stops);
    EXPECT_EQ(Argb(st[0].color), 0xFFFF0000u);
    EXPECT_EQ(Argb(st[1].color), g.stops == 2 ? 0xFF0000FFu : 0xFF0000FFu);
    EXPECT_FLOAT_EQ(st.back().position, 1.0f);
  }
  // A pattern whose image cannot be had switches the pattern off in the style.
  FontStyle p = style;
  p.bPattern = 2;
  std::wcscpy(p.Image, L"res/gui/tpl/none-such.png");
  CD2DCanvas canvas(&p);
  canvas.SetRenderTarget(tex.Get());
  canvas.SetText(L"x");
  EXPECT_EQ(p.bPattern, 0);
  EXPECT_STREQ(p.Image, L"");
  EXPECT_EQ(canvas.Pattern(), nullptr);
  // The canvas method throws on a null target, whereas DrawToTexWithFontDW and DrawRunsDirect
  // return 0 for one.
  EXPECT_THROW(canvas.SetRenderTarget(nullptr), std::runtime_error);
}

TEST_F(ArtTextCanvas, VerticalTextRunsDownInColumns) {
  auto tex = Texture(120, 300);
  style.bVertical = 1;
  style.Colors[0] = 0xFFFFFFFF;
  ASSERT_EQ(DrawToTexDirect(L"HHHH", tex.Get(), style), 1);
  auto px = Pixels(tex.Get());
  int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 120; ++x)
      if (Alpha(px[y * 120 + x]) > 128) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  ASSERT_GE(maxX, 0);
  // Four letters of size 40 set below each other are far taller than one letter is wide; on one
  // line the relation would be reversed.
  EXPECT_GT(maxY - minY, 2 * (maxX - minX));  // a tall column, not a wide line
}

TEST_F(ArtTextCanvas, ThinOutlineTakesTheSimplePath) {
  auto tex = Texture(200, 60);
  style.iOutlineCount = 1;
  // Below the 0.1 that the layered path asks of the first outline, so the layout is drawn in one
  // call.
  style.Outlines[0].fOlWidth = 0.05f;
  // The simple path leaves out the hard shadow as well: with a distance of 5 there is still no
  // fill or stroke.
  style.fShadowDis = 5;
  ASSERT_EQ(DrawToTexDirect(L"Ab", tex.Get(), style), 1);
  EXPECT_EQ(rec->Of("text").size(), 1u);
  EXPECT_TRUE(rec->Of("stroke").empty());
  EXPECT_TRUE(rec->Of("fill").empty());
  EXPECT_GT(CountOpaque(Pixels(tex.Get())), 50);
}

TEST_F(ArtTextCanvas, BandedLayerStrokesFromWhiteOutside) {
  auto tex = Texture(200, 80);
  style.iOutlineCount = 1;
  // Width 6, black as the first colour and white as the second. The differing colours make the
  // layer a banded one.
  style.Outlines[0] = {6.0f, 0xFF000000u, 0xFFFFFFFFu, 0, 0, 0, 0, nullptr, 0};
  ASSERT_EQ(DrawToTexDirect(L"A", tex.Get(), style), 1);
  auto strokes = rec->Of("stroke");
  // The width falls in steps of 2 from 6 to 0. Each band is coloured by width / 6 on the way from
  // the first colour to the second, and wide bands come first so that narrower ones paint over
  // their middle.
  ASSERT_EQ(strokes.size(), 4u);
  const float widths[] = {6, 4, 2, 0};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(strokes[i].width, widths[i]) << i;
  EXPECT_EQ(Argb(strokes[0].colour), 0xFFFFFFFFu);
  EXPECT_EQ(Argb(strokes[3].colour), 0xFF000000u);
  EXPECT_EQ(Argb(strokes[1].colour), 0xFFAAAAAAu);  // u = 4 / 6 of the way to white
  EXPECT_EQ(rec->Of("fill").size(), 1u);
  // A banded layer of no width draws one stroke in its first colour.
  rec->calls.clear();
  style.Outlines[0].fOlWidth = 0;
  style.Outlines[0].xOlColor0 = 0xFF102030;
  style.iOutlineCount = 2;  // the outer layer has width and a solid colour
  style.Outlines[1] = {3.0f, 0xFF00FF00u, 0xFF00FF00u, 0, 0, 0, 0, nullptr, 0};
  style.Outlines[0].fOlWidth = 0.2f;  // the first layer must reach 0.1 for the layered path
  style.Outlines[1].fOlWidth = 0;
  // What counts is the state after all these assignments: layer 0 at width 0.2, and layer 1 at
  // width 0 running from green to white, which makes it the banded layer of no width.
  style.Outlines[1].xOlColor1 = 0xFFFFFFFF;
  ASSERT_EQ(DrawToTexDirect(L"A", tex.Get(), style), 1);
  strokes = rec->Of("stroke");
  ASSERT_GE(strokes.size(), 2u);
  // The outer layer is drawn first and takes its own 0 plus the whole part of the inner width:
  // trunc(0.2) is 0. Its colour is the green first one, not the white.
  EXPECT_FLOAT_EQ(strokes[0].width, 0.0f + std::trunc(0.2f));
  EXPECT_EQ(Argb(strokes[0].colour), 0xFF00FF00u);
}

TEST_F(ArtTextCanvas, HardShadowOffsetFollowsTheAzimuth) {
  auto tex = Texture(200, 80);
  style.iOutlineCount = 1;
  style.Outlines[0] = {2.0f, 0xFF000000u, 0xFF000000u, 0, 0, 0, 0, nullptr, 0};
  // At 225 degrees the offset is equal on both axes: 5 * 0.7071 = 3.5355, to the right and down,
  // as y grows downwards.
  style.fAzimuth = 225;
  struct Case {
    float distance;
    bool shadow;
  } cases[] = {{5, true}, {0.1f, false}};
  for (auto& c : cases) {
    rec->calls.clear();
    style.fShadowDis = c.distance;
    style.xShadowColor = 0xFF00FF00;
    ASSERT_EQ(DrawToTexDirect(L"A", tex.Get(), style), 1);
    std::vector<Call> moved;
    // The shadow passes are the ones whose geometry carries a translation; the glyph's own fill
    // and stroke have none.
    for (auto& call : rec->calls)
      if ((call.what == "fill" || call.what == "stroke") && (call.shift._31 != 0 || call.shift._32 != 0))
        moved.push_back(call);
    if (!c.shadow) {
      EXPECT_TRUE(moved.empty());
      continue;
    }
    ASSERT_EQ(moved.size(), 2u);  // filled (the distance exceeds the width) and stroked
    EXPECT_NEAR(moved[0].shift._31, 3.5355f, 1e-3);
    EXPECT_NEAR(moved[0].shift._32, 3.5355f, 1e-3);
    EXPECT_EQ(Argb(moved[0].colour), 0xFF00FF00u);
  }
}

TEST_F(ArtTextCanvas, RunsFillInTheirOwnColours) {
  auto tex = Texture(240, 80);
  style.iOutlineCount = 1;
  // The style's outline gives the stroke its width; its black must not appear, because the runs
  // bring their own colours.
  style.Outlines[0] = {1.0f, 0xFF000000u, 0xFF000000u, 0, 0, 0, 0, nullptr, 0};
  std::vector<ArtTextRun> runs(2);
  // colour1 ends up as the fill and colour3 as the stroke of the run.
  runs[0].text = L"II", runs[0].fontSize = 40, runs[0].colour1 = 0xFFFF0000, runs[0].colour3 = 0xFF000080;
  runs[1].text = L"II", runs[1].fontSize = 40, runs[1].colour1 = 0xFF00FF00, runs[1].colour3 = 0xFF800000;
  ASSERT_EQ(DrawRunsDirect(runs, tex.Get(), style), 1);
  auto fills = rec->Of("fill");
  // One fill per run, in run order. A single fill would mean that both runs shared one geometry
  // and one brush.
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(Argb(fills[0].colour), 0xFFFF0000u);
  EXPECT_EQ(Argb(fills[1].colour), 0xFF00FF00u);
  auto strokes = rec->Of("stroke");
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(Argb(strokes[0].colour), 0xFF000080u);
  EXPECT_EQ(Argb(strokes[1].colour), 0xFF800000u);
  // Red pixels on the left half, green on the right.
  auto px = Pixels(tex.Get());
  // Counts only pixels of full alpha and nearly pure hue, so smoothed edges and the dark stroke
  // colours (0x80 is 128, below 200) are left out. A pixel on the wrong half adds 0.
  int red = 0, green = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 240; ++x) {
      const std::uint32_t p = px[y * 240 + x];
      if (Alpha(p) == 255 && ((p >> 16) & 255) > 200 && ((p >> 8) & 255) < 50) red += x < 120;
      if (Alpha(p) == 255 && ((p >> 8) & 255) > 200 && ((p >> 16) & 255) < 50) green += x >= 120;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(green, 20);
}

TEST_F(ArtTextCanvas, MeasureOnlyLeavesTheTarget) {
  for (bool lit : {false, true}) {
    auto tex = Texture(100, 60);
    Fill(tex.Get(), 0xFF123456);
    FontStyle s = style;
    s.bGlass = lit;
    ArtTextMetrics m;
    m.wantMetrics = 1, m.measureOnly = 1;
    // Measuring alone still counts as success, hence 1 with the pixels untouched.
    ASSERT_EQ(DrawToTexWithFontDW(L"Hi", tex.Get(), s, &m), 1);
    EXPECT_GT(m.textMetrics.width, 10.0f);
    EXPECT_EQ(m.textMetrics.lineCount, 1u);
    for (auto p : Pixels(tex.Get())) ASSERT_EQ(p, 0xFF123456u) << lit;
  }
  CD2DCanvas canvas(&style);
  auto tex = Texture(50, 50);
  canvas.SetRenderTarget(tex.Get());
  canvas.Metrics().measureOnly = 1;
  canvas.SetText(L"x");
  EXPECT_EQ(canvas.Render(0, 0), 1);
}

TEST_F(ArtTextCanvas, BackColourClearsOpaque) {
  auto tex = Texture(80, 40);
  // The alpha of 0x80 is dropped and the colour is kept at full strength: the expected 0xFFFF0000
  // is neither translucent nor darkened to a premultiplied 0x80.
  style.xBackColor = 0x80FF0000;
  ASSERT_EQ(DrawToTexDirect(L" ", tex.Get(), style), 1);
  EXPECT_EQ(Pixels(tex.Get())[0], 0xFFFF0000u);
}

TEST_F(ArtTextCanvas, DirectPathKeepsThePixelsAroundTheGlyphs) {
  auto tex = Texture(100, 60);
  Fill(tex.Get(), 0xFF0000FF);
  style.Colors[0] = 0xFFFFFFFF;
  ASSERT_EQ(DrawToTexDirect(L"o", tex.Get(), style), 1);
  auto px = Pixels(tex.Get());
  // The first and last pixel of the top row lie outside the small letter, so they must still be
  // the blue that was there before.
  EXPECT_EQ(px[0], 0xFF0000FFu);
  EXPECT_EQ(px[99], 0xFF0000FFu);
  int white = 0;
  // The ground is opaque too, so alpha cannot tell the glyph apart; only an exact white match
  // does, which leaves out the blended edge.
  for (auto p : px) white += p == 0xFFFFFFFFu;
  EXPECT_GT(white, 20);
}

TEST_F(ArtTextCanvas, SoftShadowTakesTheLightingPath) {
  auto tex = Texture(160, 80);
  style.bShadow = 1;
  style.fShadowDev = 0.6f;
  // The draw changes 0 to 1 in the caller's style, which the check below reads back. The second
  // draw therefore starts with 1.
  style.iShadowType = 0;
  style.fShadowDis = 4;
  ASSERT_EQ(DrawToTexWithFontDW(L"A", tex.Get(), style), 1);
  EXPECT_EQ(style.iShadowType, 1);
  EXPECT_FALSE(rec->Of("effect").empty());
  EXPECT_GT(CountOpaque(Pixels(tex.Get())), 50);
  // Shadow only: what is left is the shadow's colour.
  rec->calls.clear();
  auto only = Texture(160, 80);
  style.bShadowOnly = 1;
  style.xShadowColor = 0xFF00FF00;
  // Red text with a green shadow separates the two: a single clearly red pixel would mean that the
  // glyph itself was drawn.
  style.Colors[0] = 0xFFFF0000;
  ASSERT_EQ(DrawToTexWithFontDW(L"A", only.Get(), style), 1);
  int red = 0, green = 0;
  for (auto p : Pixels(only.Get())) {
    if (Alpha(p) < 64) continue;
    red += ((p >> 16) & 255) > 64;
    green += ((p >> 8) & 255) > 64;
  }
  EXPECT_EQ(red, 0);
  EXPECT_GT(green, 50);
}

TEST_F(ArtTextCanvas, TemporaryTargetsAreRemovedAndTheOldTargetBound) {
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  video::ITexture* old = d3d->addRenderTargetTexture(core::dimension2d<u32>(32, 32), "old", video::ECF_UNKNOWN, 1, 0, 1);
  driver->setRenderTarget(old, false, false);
  // Taken after old was added. The texture made next comes from the device, so it does not enter
  // the count.
  const u32 before = driver->getTextureCount();
  auto tex = Texture(100, 50);
  style.bGlass = 1;
  ASSERT_EQ(DrawToTexWithFontDW(L"A", tex.Get(), style), 1);
  std::vector<ArtTextRun> runs(1);
  runs[0].text = L"A", runs[0].fontSize = 30;
  ASSERT_EQ(DrawRunsToTexWithFontDW(runs, tex.Get(), style), 1);
  EXPECT_EQ(driver->getTextureCount(), before);
  EXPECT_EQ(d3d->getCurrentRenderTargetTexture(), old);
  // A failing lighting pass: the error reaches the caller, the target is gone all the same.
  FontStyle fresh = style;
  // Each effect request now fails, and the error has to come out as an exception after the
  // clean-up has run; a target left behind would raise the count.
  rec->failEffects = true;
  EXPECT_THROW(DrawToTexWithFontDW(L"A", tex.Get(), fresh), std::runtime_error);
  EXPECT_THROW(DrawRunsToTexWithFontDW(runs, tex.Get(), fresh), std::runtime_error);
  EXPECT_EQ(driver->getTextureCount(), before);
  EXPECT_EQ(driver->findTexture("rtx"), nullptr);
  EXPECT_EQ(driver->findTexture("rtx2"), nullptr);
  EXPECT_EQ(d3d->getCurrentRenderTargetTexture(), old);
  driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);
  driver->removeTexture(old);
}

TEST_F(ArtTextCanvas, NothingBeforeInitOrWithoutATarget) {
  auto tex = Texture(40, 40);
  std::vector<ArtTextRun> runs(1);
  runs[0].text = L"a";
  // A null target makes these three functions return 0 or null, but a null canvas throws.
  EXPECT_EQ(DrawToTexWithFontDW(L"a", nullptr, style), 0);
  EXPECT_EQ(DrawRunsDirect(runs, nullptr, style), 0);
  EXPECT_EQ(CreateCanvasOnTexture(&style, nullptr), nullptr);
  EXPECT_THROW(DrawCanvasToTex(nullptr, L"a", nullptr), std::runtime_error);
  auto factory = ArtCanvasGlobals::d2dFactory;
  ArtCanvasGlobals::d2dFactory = nullptr;
  EXPECT_EQ(DrawToTexWithFontDW(L"a", tex.Get(), style), 0);
  EXPECT_EQ(DrawRunsToTexWithFontDW(runs, tex.Get(), style), 0);
  EXPECT_EQ(DrawToTexDirect(L"a", tex.Get(), style), 0);
  EXPECT_EQ(DrawRunsDirect(runs, tex.Get(), style), 0);
  ArtCanvasGlobals::d2dFactory = factory;
  // A swallowed failure of the direct path is not reported as drawn.
  FontStyle bad = style;
  bad.iFontWeight = 0;  // refused by the text format
  // The same weight makes the canvas constructor throw, as a later test shows; here the exception
  // is turned into 0.
  EXPECT_EQ(DrawToTexDirect(L"a", tex.Get(), bad), 0);
}

TEST_F(ArtTextCanvas, HugeStylesStayBounded) {
  auto tex = Texture(50, 50);
  style.iOutlineCount = 2;
  // Taken literally, a width of 1e9 in steps of 2 would be 500 million strokes for one layer.
  style.Outlines[0] = {1e9f, 0xFF000000u, 0xFFFFFFFFu, 0, 0, 0, 0, nullptr, 0};
  style.Outlines[1] = {1e9f, 0xFF000000u, 0xFFFFFFFFu, 0, 0, 0, 0, nullptr, 0};
  style.fFontSize = 1e9f;
  ASSERT_EQ(DrawToTexDirect(L"A", tex.Get(), style), 1);
  const std::size_t strokes = rec->Of("stroke").size();
  // Twice the diagonal (about 141) in steps of 2 per layer.
  EXPECT_GT(strokes, 10u);
  // The diagonal of 50 by 50 is 70.7, twice that is 141.4, and steps of 2 make about 71 bands; 72
  // leaves room for the closing band of width 0. Two layers double it.
  EXPECT_LE(strokes, 2u * 72u);
  EXPECT_FLOAT_EQ(style.Outlines[0].fOlWidth, 1e9f);  // the stored style keeps its values
  EXPECT_FLOAT_EQ(style.fFontSize, 1e9f);
}

TEST(ArtTextFitted, CropTable) {
  struct Case {
    // For the first row the target is square, so of 1920 by 1080 the middle 1080 columns remain,
    // from (1920 - 1080) / 2 = 420. In the second the height is 1080 * 540 / 960 = 607.5, so the
    // top is 656.25 and the bottom 1263.75.
    float sw, sh, dw, dh;
    // Left, top, right, bottom, with the fraction dropped on each edge: 100 by 100 into 33 by 10
    // leaves a height of 30.3, from 34.85 to 65.15, giving 34 and 65. Cutting the height to 30
    // first would give a top of 35 instead.
    D2D1_RECT_F want;
  } cases[] = {
      {1920, 1080, 960, 960, {420, 0, 1500, 1080}},
      {1080, 1920, 960, 540, {0, 656, 1080, 1263}},
      {1920, 1080, 960, 540, {0, 0, 1920, 1080}},
      {100, 100, 33, 10, {0, 34, 100, 65}},
  };
  for (auto& c : cases) {
    const D2D1_RECT_F r = FittedSourceRect(c.sw, c.sh, c.dw, c.dh);
    EXPECT_FLOAT_EQ(r.left, c.want.left) << c.sw << "x" << c.sh;
    EXPECT_FLOAT_EQ(r.top, c.want.top) << c.sw << "x" << c.sh;
    EXPECT_FLOAT_EQ(r.right, c.want.right) << c.sw << "x" << c.sh;
    EXPECT_FLOAT_EQ(r.bottom, c.want.bottom) << c.sw << "x" << c.sh;
  }
}

TEST_F(ArtTextCanvas, FittedCopyTakesTheMiddle) {
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  // Three times as wide as the target, so the crop keeps columns (90 - 30) / 2 = 30 to 60, exactly
  // the green third.
  video::ITexture* src = d3d->addRenderTargetTexture(core::dimension2d<u32>(90, 30), "src", video::ECF_UNKNOWN, 1, 0, 1);
  video::ITexture* dst = d3d->addRenderTargetTexture(core::dimension2d<u32>(30, 30), "dst", video::ECF_UNKNOWN, 1, 0, 1);
  ASSERT_TRUE(src && dst);
  // Source: red left third, green middle, blue right third.
  auto* s = dynamic_cast<video::CD3D11Texture*>(src);
  Fill(s->getDXTexture(), 0xFFFF0000);
  {
    vp::ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 props = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    real->CreateBitmapFromDxgiSurface(s->getDXTexture(), &props, b.GetAddressOf());
    vp::ComPtr<ID2D1SolidColorBrush> g, bl;
    const D2D1_COLOR_F green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    real->CreateSolidColorBrush(&green, nullptr, g.GetAddressOf());
    real->CreateSolidColorBrush(&blue, nullptr, bl.GetAddressOf());
    real->SetTarget(b.Get());
    real->BeginDraw();
    const D2D1_RECT_F mid{30, 0, 60, 30}, right{60, 0, 90, 30};
    real->FillRectangle(&mid, g.Get());
    real->FillRectangle(&right, bl.Get());
    real->EndDraw();
    real->SetTarget(nullptr);
  }
  DrawTextureFitted(dst, src);
  auto px = Pixels(dynamic_cast<video::CD3D11Texture*>(dst)->getDXTexture());
  EXPECT_EQ(px[15 * 30 + 15], 0xFF00FF00u);
  // Column 2 of the middle row. If all 90 columns were squeezed in, it would come from about
  // columns 6 to 8 and be red.
  EXPECT_EQ(px[15 * 30 + 2] & 0x00FF0000u, 0u);  // no red from the cut-off left third
  driver->removeTexture(src);
  driver->removeTexture(dst);
}

}  // namespace

#if __has_include("engine/stage/art_text_port.h")
#include "engine/stage/art_text_port.h"

namespace {

TEST_F(ArtTextCanvas, StagePortDrawsThroughTheEntryPoint) {
  // Installs the drawing function in a binding that is shared by the process, so the last line has
  // to put back an empty one for the tests that follow.
  BindArtTextToStage();
  const auto& port = ZuEngine::CurrentArtTextBinding();
  ASSERT_TRUE(port.drawToTexture);
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  video::ITexture* t = d3d->addRenderTargetTexture(core::dimension2d<u32>(80, 40), "port", video::ECF_UNKNOWN, 1, 0, 1);
  ArtTextMetrics m;
  m.wantMetrics = 1;
  EXPECT_EQ(port.drawToTexture(L"Ab", t, style, &m, nullptr), 1);
  EXPECT_GT(m.textMetrics.width, 10.0f);
  EXPECT_EQ(port.drawToTexture(L"Ab", nullptr, style, nullptr, nullptr), 0);
  driver->removeTexture(t);
  ZuEngine::SetArtTextBinding({});
}

}  // namespace
#endif

namespace {

TEST_F(ArtTextCanvas, ErrorsAndTheShadowPassWithoutLighting) {
  try {
    ArtCanvas::ThrowHr(E_INVALIDARG);
    FAIL();
  } catch (const std::runtime_error& e) {
    // E_INVALIDARG is 0x80070057; printed as a signed 32-bit number it is -2147024809.
    EXPECT_STREQ(e.what(), "e:hr=-2147024809");
  }
  // A text format the layer refuses surfaces as that error.
  FontStyle bad = style;
  bad.iFontWeight = 0;
  try {
    CD2DCanvas canvas(&bad);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "e:hr=-2147024809");
  }
  // The shadow pass needs the shadow of a lighting pass: without one the target stays.
  auto tex = Texture(60, 30);
  Fill(tex.Get(), 0xFF405060);
  CD2DCanvas canvas(&style);
  canvas.SetRenderTarget(tex.Get());
  // No text was set and nothing rendered, so there is no shadow to apply; the call has to return
  // without throwing.
  canvas.ApplyShadowEffect();
  for (auto p : Pixels(tex.Get())) ASSERT_EQ(p, 0xFF405060u);
}

}  // namespace
