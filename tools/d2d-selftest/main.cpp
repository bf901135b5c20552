// d2d-selftest --fixtures DIR --out DIR [--size WxH]
// The 2D drawing layer end to end. frame.png: drawn through the DXGI surface of
// a graphics-layer swap chain shown as the panel of an SDL window, and read back
// from the window's composed frame (white ground, a red rectangle, a green
// square near the bottom left, "Ag" in DejaVu Sans and in the fixtures' attached
// font). primitives.png, effects.png, text.png: brushes and geometries, the CPU
// effects with the art canvas's custom effects, and text layouts, each drawn
// into a graphics texture and read back.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "artfont/art_canvas.h"
#include "artfont/d2d_custom_effects.h"
#include "engine/runtime/engine_file_system.h"
#include "media/attached_fonts.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "services/package.h"
#include "tools/common/cli.h"

namespace irr::io {
// The caller owns the object this returns and gives it up with drop(), which main does once the
// engine's file system has been built around it.
IFileSystem* createFileSystem();
}

using vp::ComPtr;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "d2d-selftest";
constexpr const char* kUsage =
    "usage: d2d-selftest --fixtures DIR --out DIR [--size WxH]\n"
    "  --fixtures  the test fixtures folder (its attached.ttf is the attached font)\n"
    "  --out       folder for frame.png, primitives.png, effects.png and text.png\n"
    "  --size      the window and frame.png size (default 640x360)\n";
// Fixed, because the three sheets are laid out in absolute pixels: the lowest labels start at y
// 334 in boxes 20 high and so end at 354. --size changes frame.png alone.
constexpr UINT kSheetW = 640, kSheetH = 360;  // the other three pictures

// Expects tightly packed rows of w * 4 bytes with no padding between them. Returns false if the
// file cannot be opened, libpng reports an error or the final close fails; a partly written file
// stays on disk.
bool WritePng(const std::string& path, const std::vector<std::uint8_t>& bgra, UINT w, UINT h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero. The
  // branch frees both structs and closes the file, since the code after the failing call never
  // runs.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The pixels lie in memory as blue, green, red, alpha, while a PNG stores red first. This makes
  // libpng swap them as it writes, so it has to be set before the first row.
  png_set_bgr(png);
  png_write_info(png, info);
  for (UINT y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&bgra[size_t(y) * w * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The last buffered bytes may reach the disk only here, so a failing close counts as a failed
  // write.
  return std::fclose(f) == 0;
}

// Collects every glyph run of a layout as outline geometry placed at its baseline.
class OutlineRenderer : public vp::ComObject<OutlineRenderer, IDWriteTextRenderer> {
 public:
  // The factory has to be the one behind the context that later fills the outlines, because
  // Direct2D does not mix resources of different factories.
  explicit OutlineRenderer(ID2D1Factory* f) : factory_(f) {}
  // Together with the identity transform and the scale of 1 below, this tells the layout that it
  // draws to a plain surface, one pixel per unit with snapping on, so the baseline positions it
  // passes can be used as they are.
  HRESULT IsPixelSnappingDisabled(void*, BOOL* d) override { return *d = 0, S_OK; }
  HRESULT GetCurrentTransform(void*, DWRITE_MATRIX* m) override { return *m = {1, 0, 0, 1, 0, 0}, S_OK; }
  HRESULT GetPixelsPerDip(void*, FLOAT* p) override { return *p = 1, S_OK; }
  // The layout's Draw calls this for each run. The run's outline is made around a baseline origin
  // of (0, 0) and then moved to (x, y). A failing step adds nothing to the list and returns its
  // error to the layout.
  HRESULT DrawGlyphRun(void*, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* run,
                       const DWRITE_GLYPH_RUN_DESCRIPTION*, IUnknown*) override {
    ComPtr<ID2D1PathGeometry> path;
    HRESULT hr = factory_->CreatePathGeometry(path.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<ID2D1GeometrySink> sink;
    hr = path->Open(sink.GetAddressOf());
    if (SUCCEEDED(hr))
      hr = run->fontFace->GetGlyphRunOutline(run->fontEmSize, run->glyphIndices, run->glyphAdvances, run->glyphOffsets,
                                             run->glyphCount, run->isSideways, run->bidiLevel & 1, sink.Get());
    // A path geometry cannot be used until its sink is closed, so this has to come before the
    // transformed geometry is made from it.
    if (SUCCEEDED(hr)) hr = sink->Close();
    if (FAILED(hr)) return hr;
    D2D1_MATRIX_3X2_F at = D2D1::Translation(x, y);
    ComPtr<ID2D1TransformedGeometry> placed;
    hr = factory_->CreateTransformedGeometry(path.Get(), &at, placed.GetAddressOf());
    if (SUCCEEDED(hr)) glyphs.push_back(placed);
    return hr;
  }
  // Underlines, strikethroughs and inline objects are dropped, but S_OK is returned so that the
  // layout goes on drawing. Text drawn through this renderer therefore shows none of them.
  HRESULT DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override { return S_OK; }
  HRESULT DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override { return S_OK; }
  HRESULT DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL, IUnknown*) override { return S_OK; }
  // One entry holds a whole glyph run rather than a single glyph, in the order the layout drew
  // them. ArtText walks the list twice, for the shadow mask and for the visible text.
  std::vector<ComPtr<ID2D1TransformedGeometry>> glyphs;

 private:
  ComPtr<ID2D1Factory> factory_;
};

// The drawing objects and small helpers the pictures share.
struct Painter {
  ComPtr<ID3D11Device> d3d;
  ComPtr<ID3D11DeviceContext> immediate;
  ComPtr<ID2D1Factory> factory;
  ComPtr<ID2D1DeviceContext> ctx;
  ComPtr<IDWriteFactory> dw;
  // Borrowed from the AttachedFonts object in main, which has to outlive every use of it. Null
  // means the font was not loaded, and the drawing functions then leave out the lines that need
  // it.
  IDWriteFontCollection* attached = nullptr;  // the fixtures' font, if any

  // A null collection means the system's fonts. The result is null when the format or the layout
  // cannot be made, so callers test it before drawing. Sizes are in pixels because main sets the
  // context to pixel units.
  ComPtr<IDWriteTextLayout> Layout(const std::wstring& family, const std::wstring& text, float size, float boxW,
                                   float boxH, DWRITE_FONT_WEIGHT weight = DWRITE_FONT_WEIGHT_NORMAL,
                                   IDWriteFontCollection* collection = nullptr) {
    ComPtr<IDWriteTextFormat> f;
    if (FAILED(dw->CreateTextFormat(family.c_str(), collection, weight, DWRITE_FONT_STYLE_NORMAL,
                                    DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", f.GetAddressOf())))
      return nullptr;
    // Text stays on one line unless it has a line break of its own, and may run past boxW. The box
    // then matters for alignment and trimming; DrawText turns wrapping back on for its paragraph.
    f->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    ComPtr<IDWriteTextLayout> l;
    dw->CreateTextLayout(text.c_str(), UINT32(text.size()), f.Get(), boxW, boxH, l.GetAddressOf());
    return l;
  }
  ComPtr<ID2D1SolidColorBrush> Solid(D2D1_COLOR_F c) {
    ComPtr<ID2D1SolidColorBrush> b;
    ctx->CreateSolidColorBrush(&c, nullptr, b.GetAddressOf());
    return b;
  }
  // Stop positions run from 0 at point a to 1 at point b, in the coordinates of the target and not
  // of the shape being filled. The extend mode decides the colour beyond the two points.
  ComPtr<ID2D1LinearGradientBrush> Gradient(std::vector<D2D1_GRADIENT_STOP> stops, D2D1_POINT_2F a, D2D1_POINT_2F b,
                                            D2D1_EXTEND_MODE extend = D2D1_EXTEND_MODE_CLAMP) {
    ComPtr<ID2D1GradientStopCollection> s;
    ctx->CreateGradientStopCollection(stops.data(), UINT32(stops.size()), D2D1_GAMMA_2_2, extend, s.GetAddressOf());
    D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES l{a, b};
    ComPtr<ID2D1LinearGradientBrush> g;
    ctx->CreateLinearGradientBrush(&l, nullptr, s.Get(), g.GetAddressOf());
    return g;
  }
  // The target option is what allows the bitmap to be passed to SetTarget. If px is given it has
  // to hold rows of bw * 4 bytes without padding.
  ComPtr<ID2D1Bitmap1> Offscreen(UINT bw, UINT bh, const void* px = nullptr) {
    ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    ctx->CreateBitmap({bw, bh}, px, bw * 4, &p, b.GetAddressOf());
    return b;
  }
  // Returns null after printing the reason if the effect cannot be made, which the callers using
  // the custom effects test for. With a null input the effect is returned unconnected, and the
  // caller sets its inputs.
  ComPtr<ID2D1Effect> Effect(const CLSID& id, ID2D1Image* input) {
    ComPtr<ID2D1Effect> e;
    HRESULT r = ctx->CreateEffect(id, e.GetAddressOf());
    if (FAILED(r)) std::fprintf(stderr, "%s: effect not made: %s\n", kTool, vp::HrMessage(r).c_str());
    if (e && input) e->SetInput(0, input);
    return e;
  }
  // A null effect gives a null image, which the place helper in DrawEffects skips while still
  // drawing the label.
  static ComPtr<ID2D1Image> Output(ID2D1Effect* e) {
    ComPtr<ID2D1Image> o;
    if (e) e->GetOutput(o.GetAddressOf());
    return o;
  }
  void Label(const std::wstring& text, float x, float y) {
    if (auto l = Layout(L"DejaVu Sans", text, 13, 300, 20))
      ctx->DrawTextLayout({x, y}, l.Get(), Solid({0.2f, 0.2f, 0.2f, 1}).Get());
  }

  // Art text: soft shadow, gradient fill, outline.
  void ArtText(ID2D1Bitmap1* target, IDWriteTextLayout* layout, D2D1_POINT_2F at, float outline) {
    OutlineRenderer r(factory.Get());
    // The renderer lives on the stack, so its count must never reach zero and lead to a delete.
    // This reference is kept for good, so references taken and given back during Draw cannot bring
    // it there.
    r.AddRef();
    // Draw calls back into r.DrawGlyphRun before it returns, so r.glyphs is complete from here on,
    // with positions that already include the offset at.
    layout->Draw(nullptr, &r, at.x, at.y);
    DWRITE_TEXT_METRICS m{};
    layout->GetMetrics(&m);
    const D2D1_SIZE_U size = target->GetPixelSize();
    // The mask has the target's size, so an outline sits at the same coordinates in both and the
    // shadow needs no shift but its own offset.
    auto mask = Offscreen(size.width, size.height);
    ctx->SetTarget(mask.Get());
    auto black = Solid({0, 0, 0, 1});
    // The shadow effect uses the alpha of its input and brings its own colour, so the black of the
    // brush does not show in the result.
    for (auto& g : r.glyphs) ctx->FillGeometry(g.Get(), black.Get());
    auto shadow = Effect(CLSID_D2D1Shadow, mask.Get());
    shadow->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, 4.0f);
    shadow->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1_VECTOR_4F{0.1f, 0.1f, 0.25f, 0.7f});
    // The target has to change back before the shadow is drawn: the mask is the shadow's input and
    // cannot be drawn into at the same time.
    ctx->SetTarget(target);
    D2D1_POINT_2F off{6, 6};
    ctx->DrawImage(Output(shadow.Get()).Get(), &off);
    // The gradient runs diagonally over the measured box of the whole text, so the colours pass
    // across the line once instead of starting again at each run.
    auto fill = Gradient({{0, D2D1::ColorF(0xFFD23A)}, {0.5f, D2D1::ColorF(0xF0432B)}, {1, D2D1::ColorF(0x7A2BD8)}},
                         {at.x, at.y}, {at.x + m.width, at.y + m.height});
    D2D1_STROKE_STYLE_PROPERTIES1 sp = D2D1::StrokeStyleProperties1();
    sp.lineJoin = D2D1_LINE_JOIN_ROUND;
    ComPtr<ID2D1StrokeStyle1> round;
    factory->CreateStrokeStyle(&sp, nullptr, 0, round.GetAddressOf());
    auto navy = Solid(D2D1::ColorF(0x14205A));
    // The stroke is centred on the outline, so with a width of 2.5 it covers 1.25 pixels on either
    // side. Drawing it after the fill keeps its inner half visible.
    for (auto& g : r.glyphs) {
      ctx->FillGeometry(g.Get(), fill.Get());
      ctx->DrawGeometry(g.Get(), navy.Get(), outline, round.Get());
    }
  }

  // A B8G8R8A8 texture of the drawing device.
  ComPtr<ID3D11Texture2D> Texture(UINT w, UINT h) {
    D3D11_TEXTURE2D_DESC td{};
    td.Width = w, td.Height = h, td.MipLevels = 1, td.ArraySize = 1, td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.SampleDesc.Count = 1;
    // Being a render target lets Direct2D draw into the texture. Processor access is not asked for
    // here, which is why ReadBack goes through a second texture.
    td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture2D> t;
    d3d->CreateTexture2D(&td, nullptr, t.GetAddressOf());
    return t;
  }
  // Draws into a bitmap on the texture's DXGI surface over a white ground.
  HRESULT DrawOn(ID3D11Texture2D* texture, const std::function<void(ID2D1Bitmap1*)>& draw) {
    // The bitmap shares the texture's memory, so what is drawn lands in the texture itself and
    // nothing has to be copied afterwards.
    ComPtr<ID2D1Bitmap1> target;
    D2D1_BITMAP_PROPERTIES1 tp = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    HRESULT hr = ctx->CreateBitmapFromDxgiSurface(texture, &tp, target.GetAddressOf());
    if (FAILED(hr)) return hr;
    ctx->BeginDraw();
    ctx->SetTarget(target.Get());
    D2D1_COLOR_F white{1, 1, 1, 1};
    ctx->Clear(&white);
    // The callback runs between BeginDraw and EndDraw. It may switch targets for intermediate
    // pictures, but has to set this one again before it draws to the sheet, as DrawPrimitives,
    // SampleTile and ArtText do.
    draw(target.Get());
    // Drawing calls such as FillRectangle return nothing. An error in one of them is kept by the
    // context and comes out here, so this is the result that tells whether the picture was drawn.
    hr = ctx->EndDraw();
    // Without this the context would keep a reference to the bitmap, and through it to the texture
    // or swap-chain buffer, until the next target is set.
    ctx->SetTarget(nullptr);
    return hr;
  }
  // The texture's pixels through a staging copy.
  HRESULT ReadBack(ID3D11Texture2D* texture, std::vector<std::uint8_t>* bgra) {
    D3D11_TEXTURE2D_DESC td{};
    texture->GetDesc(&td);
    // The other fields stay as the source has them, since CopyResource needs the same size and
    // format on both sides. A staging texture may not have any bind flags, so those are cleared.
    td.Usage = D3D11_USAGE_STAGING, td.BindFlags = 0, td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    HRESULT hr = d3d->CreateTexture2D(&td, nullptr, staging.GetAddressOf());
    if (FAILED(hr)) return hr;
    immediate->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    // Map with no flags waits until the graphics device has finished the copy, so the pixels are
    // complete when it returns.
    if (FAILED(hr = immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) return hr;
    bgra->resize(std::size_t(td.Width) * td.Height * 4);
    // Rows are copied one at a time because the mapped rows may be padded. At a width of 640 a row
    // holds 2560 bytes; if RowPitch were 2816, row 1 would be read from byte 2816 and stored at
    // byte 2560.
    for (UINT y = 0; y < td.Height; ++y)
      std::memcpy(&(*bgra)[std::size_t(y) * td.Width * 4], static_cast<const std::uint8_t*>(m.pData) + y * m.RowPitch,
                  td.Width * 4);
    immediate->Unmap(staging.Get(), 0);
    return S_OK;
  }
};

// ---------------------------------------------------------------- frame.png

void DrawFrame(Painter& p, UINT h) {
  const D2D1_RECT_F red{20, 20, 140, 100};
  p.ctx->FillRectangle(&red, p.Solid({1, 0, 0, 1}).Get());
  // Measured from the bottom edge, so the square follows the window height: at 360 it spans y 330
  // to 350, at the smallest allowed height of 160 it spans 130 to 150, still below the red
  // rectangle.
  const D2D1_RECT_F green{10, float(h) - 30, 30, float(h) - 10};
  p.ctx->FillRectangle(&green, p.Solid({0, 128 / 255.0f, 0, 1}).Get());
  auto black = p.Solid({0, 0, 0, 1});
  if (auto l = p.Layout(L"DejaVu Sans", L"Ag", 48, 300, 80)) p.ctx->DrawTextLayout({160, 20}, l.Get(), black.Get());
  if (p.attached)
    if (auto l = p.Layout(L"Vorel Fixture Sans", L"Ag", 48, 300, 80, DWRITE_FONT_WEIGHT_NORMAL, p.attached))
      p.ctx->DrawTextLayout({160, 120}, l.Get(), black.Get());
}

// ---------------------------------------------------------------- primitives.png

ComPtr<ID2D1PathGeometry> Path(Painter& p, const std::function<void(ID2D1GeometrySink*)>& figures,
                               D2D1_FILL_MODE mode = D2D1_FILL_MODE_ALTERNATE) {
  ComPtr<ID2D1PathGeometry> path;
  p.factory->CreatePathGeometry(path.GetAddressOf());
  ComPtr<ID2D1GeometrySink> sink;
  path->Open(sink.GetAddressOf());
  // Direct2D accepts the fill mode only before the first figure begins, so it is set here and not
  // by the callbacks.
  sink->SetFillMode(mode);
  figures(sink.Get());
  sink->Close();
  return path;
}

// The target parameter goes unused: the composite part at the end asks the context for its current
// target and puts that back. Positions are absolute and assume the 640x360 sheet.
void DrawPrimitives(Painter& p, ID2D1Bitmap1*) {
  auto& ctx = p.ctx;
  // Gradients: three stops repeating (wrap) and two stops clamped.
  const D2D1_RECT_F g3{20, 20, 300, 80};
  // The gradient line is 93 pixels long and the rectangle 280 wide, so the three colours repeat
  // about three times.
  ctx->FillRectangle(&g3, p.Gradient({{0, D2D1::ColorF(0xE03020)}, {0.5f, D2D1::ColorF(0xF0E040)},
                                      {1, D2D1::ColorF(0x2040E0)}},
                                     {20, 0}, {113, 0}, D2D1_EXTEND_MODE_WRAP).Get());
  const D2D1_RECT_F g2{20, 90, 300, 120};
  // The ramp covers x 60 to 260. Clamping leaves the 40 pixels on its left plain black and the 40
  // on its right plain white.
  ctx->FillRectangle(&g2, p.Gradient({{0, D2D1::ColorF(0x000000)}, {1, D2D1::ColorF(0xFFFFFF)}}, {60, 0}, {260, 0}).Get());
  p.Label(L"gradients: 3 stops wrap, 2 stops clamp", 20, 122);

  // A checker bitmap brush scaled 3x, wrapping.
  std::vector<std::uint32_t> checker(16 * 16);
  // Whole-number division makes cells of 8x8 pixels, and the parity of the cell sums picks the
  // colour: (0, 0) gives 0, light; (8, 0) gives 1, blue; (8, 8) gives 2, light again.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) checker[y * 16 + x] = ((x / 8 + y / 8) % 2) ? 0xFF2060C0u : 0xFFF0F0F0u;
  D2D1_BITMAP_PROPERTIES1 bp = D2D1::BitmapProperties1();
  ComPtr<ID2D1Bitmap1> tile;
  ctx->CreateBitmap({16, 16}, checker.data(), 16 * 4, &bp, tile.GetAddressOf());
  // Nearest-neighbour sampling keeps the edges of the enlarged cells hard, each 24 pixels wide
  // after scaling; a linear mode would blend the two colours there.
  D2D1_BITMAP_BRUSH_PROPERTIES1 bb{D2D1_EXTEND_MODE_WRAP, D2D1_EXTEND_MODE_WRAP,
                                   D2D1_INTERPOLATION_MODE_NEAREST_NEIGHBOR};
  ComPtr<ID2D1BitmapBrush1> brush;
  ctx->CreateBitmapBrush(tile.Get(), &bb, nullptr, brush.GetAddressOf());
  // Scaling comes first, then the move, so a tile corner falls exactly on the rectangle's corner
  // (320, 20) and repeats every 48 pixels. The other order would scale the offset too, to (960,
  // 60).
  D2D1_MATRIX_3X2_F scale = D2D1::Multiply(D2D1::Scale(3, 3), D2D1::Translation(320, 20));
  brush->SetTransform(&scale);
  const D2D1_RECT_F br{320, 20, 620, 120};
  ctx->FillRectangle(&br, brush.Get());
  p.Label(L"bitmap brush x3, wrap", 320, 122);

  // Strokes: round joins on a zigzag, dashes on a line.
  D2D1_STROKE_STYLE_PROPERTIES1 sp = D2D1::StrokeStyleProperties1();
  sp.lineJoin = D2D1_LINE_JOIN_ROUND;
  sp.startCap = sp.endCap = D2D1_CAP_STYLE_ROUND;
  ComPtr<ID2D1StrokeStyle1> round;
  p.factory->CreateStrokeStyle(&sp, nullptr, 0, round.GetAddressOf());
  auto zigzag = Path(p, [](ID2D1GeometrySink* s) {
    // The figure is hollow and left open, so there is no closing line back to the start and the
    // round caps show at both ends.
    s->BeginFigure({30, 220}, D2D1_FIGURE_BEGIN_HOLLOW);
    const D2D1_POINT_2F pts[] = {{70, 160}, {110, 220}, {150, 160}, {190, 220}};
    s->AddLines(pts, 4);
    s->EndFigure(D2D1_FIGURE_END_OPEN);
  });
  ctx->DrawGeometry(zigzag.Get(), p.Solid(D2D1::ColorF(0x208040)).Get(), 12, round.Get());
  D2D1_STROKE_STYLE_PROPERTIES1 dp = D2D1::StrokeStyleProperties1();
  // This style measures dashes and gaps in stroke widths, two of each, so at a width of 4 they are
  // 8 pixels long.
  dp.dashStyle = D2D1_DASH_STYLE_DASH;
  ComPtr<ID2D1StrokeStyle1> dash;
  p.factory->CreateStrokeStyle(&dp, nullptr, 0, dash.GetAddressOf());
  ctx->DrawLine({30, 250}, {200, 250}, p.Solid(D2D1::ColorF(0x303030)).Get(), 4, dash.Get());
  p.Label(L"round joins, dashes", 30, 262);

  // A circle of four Béziers, and a star filled with both fill modes.
  constexpr float k = 0.5523f * 50;
  auto circle = Path(p, [&](ID2D1GeometrySink* s) {
    const float cx = 280, cy = 205, r = 50;
    s->BeginFigure({cx + r, cy}, D2D1_FIGURE_BEGIN_FILLED);
    // Each segment starts where the one before it ended, so they have to stay in this order: from
    // (330, 205) to (280, 255), (230, 205), (280, 155) and back to the start.
    const D2D1_BEZIER_SEGMENT arcs[] = {{{cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r}},
                                        {{cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy}},
                                        {{cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r}},
                                        {{cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}}};
    s->AddBeziers(arcs, 4);
    s->EndFigure(D2D1_FIGURE_END_CLOSED);
  });
  ctx->FillGeometry(circle.Get(), p.Solid(D2D1::ColorF(0xE08020)).Get());
  ctx->DrawGeometry(circle.Get(), p.Solid(D2D1::ColorF(0x603000)).Get(), 2);
  // The star's five lines cross one another and go round the middle twice. Alternate counts an
  // even number of crossings there and leaves a hole, while winding sees a non-zero count and
  // fills it.
  auto star = [&](D2D1_FILL_MODE mode) {
    return Path(
        p,
        [](ID2D1GeometrySink* s) {
          s->BeginFigure({50, -45}, D2D1_FIGURE_BEGIN_FILLED);
          const D2D1_POINT_2F pts[] = {{80, 45}, {5, -10}, {95, -10}, {20, 45}};
          s->AddLines(pts, 4);
          s->EndFigure(D2D1_FIGURE_END_CLOSED);
        },
        mode);
  };
  const D2D1_MATRIX_3X2_F at1 = D2D1::Translation(340, 205), at2 = D2D1::Translation(440, 205);
  ComPtr<ID2D1TransformedGeometry> s1, s2;
  p.factory->CreateTransformedGeometry(star(D2D1_FILL_MODE_ALTERNATE).Get(), &at1, s1.GetAddressOf());
  p.factory->CreateTransformedGeometry(star(D2D1_FILL_MODE_WINDING).Get(), &at2, s2.GetAddressOf());
  ctx->FillGeometry(s1.Get(), p.Solid(D2D1::ColorF(0x8030C0)).Get());
  ctx->FillGeometry(s2.Get(), p.Solid(D2D1::ColorF(0x8030C0)).Get());
  p.Label(L"Béziers; alternate, winding", 230, 262);

  // A rotated rectangle geometry and its bounds.
  const D2D1_RECT_F rr{0, 0, 60, 30};
  ComPtr<ID2D1RectangleGeometry> rect;
  p.factory->CreateRectangleGeometry(&rr, rect.GetAddressOf());
  // The rectangle turns about its own top left corner, which then moves to (560, 170). Moving
  // first would swing the whole rectangle around the sheet's origin instead.
  const D2D1_MATRIX_3X2_F turn = D2D1::Multiply(D2D1::Rotation(30), D2D1::Translation(560, 170));
  ComPtr<ID2D1TransformedGeometry> turned;
  p.factory->CreateTransformedGeometry(rect.Get(), &turn, turned.GetAddressOf());
  ctx->FillGeometry(turned.Get(), p.Solid(D2D1::ColorF(0x20A0A0)).Get());
  D2D1_RECT_F bounds{};
  // The result is the upright box around the turned corners, with the geometry's own transform
  // applied: about (545, 170) to (612, 226). Null means no further transform on top of it.
  turned->GetBounds(nullptr, &bounds);
  ctx->DrawRectangle(&bounds, p.Solid(D2D1::ColorF(0xC02020)).Get(), 1);
  p.Label(L"bounds", 545, 262);

  // Composite modes: a blue disc drawn over a red square.
  auto disc = p.Offscreen(40, 40);
  auto square = p.Offscreen(40, 40);
  ComPtr<ID2D1Image> old;
  // The code below draws into small bitmaps, so the sheet's bitmap is remembered here and set
  // again before anything goes onto the sheet.
  ctx->GetTarget(old.GetAddressOf());
  ctx->SetTarget(disc.Get());
  // The disc covers 12 to 40 in both directions and the square 0 to 28. They share just the part
  // from 12 to 28, so a picture can show disc alone, square alone and overlap.
  auto dot = Path(p, [](ID2D1GeometrySink* s) {
    const float c = 26, r = 14, q = 0.5523f * 14;
    s->BeginFigure({c + r, c}, D2D1_FIGURE_BEGIN_FILLED);
    const D2D1_BEZIER_SEGMENT arcs[] = {{{c + r, c + q}, {c + q, c + r}, {c, c + r}},
                                        {{c - q, c + r}, {c - r, c + q}, {c - r, c}},
                                        {{c - r, c - q}, {c - q, c - r}, {c, c - r}},
                                        {{c + q, c - r}, {c + r, c - q}, {c + r, c}}};
    s->AddBeziers(arcs, 4);
    s->EndFigure(D2D1_FIGURE_END_CLOSED);
  });
  ctx->FillGeometry(dot.Get(), p.Solid({0, 0, 1, 1}).Get());
  ctx->SetTarget(square.Get());
  const D2D1_RECT_F sq{0, 0, 28, 28};
  ctx->FillRectangle(&sq, p.Solid({1, 0, 0, 1}).Get());
  ctx->SetTarget(old.Get());
  const struct {
    D2D1_COMPOSITE_MODE mode;
    const wchar_t* name;
  } modes[] = {{D2D1_COMPOSITE_MODE_SOURCE_OVER, L"over"}, {D2D1_COMPOSITE_MODE_DESTINATION_OVER, L"dst over"},
               {D2D1_COMPOSITE_MODE_SOURCE_IN, L"in"},     {D2D1_COMPOSITE_MODE_SOURCE_OUT, L"out"},
               {D2D1_COMPOSITE_MODE_SOURCE_ATOP, L"atop"}, {D2D1_COMPOSITE_MODE_XOR, L"xor"},
               {D2D1_COMPOSITE_MODE_PLUS, L"plus"}};
  // Each pair is composed in a layer of its own, then drawn over the sheet.
  for (int i = 0; i < 7; ++i) {
    // The modes depend on the alpha of what is already there. On the opaque white sheet "dst over"
    // would hide the disc completely, so the pair meets in a separate bitmap.
    auto layer = p.Offscreen(40, 40);
    ctx->SetTarget(layer.Get());
    // The square goes in first and is the destination; the disc that follows is the source the
    // mode's name refers to.
    ctx->DrawImage(square.Get());
    ctx->DrawImage(disc.Get(), nullptr, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, modes[i].mode);
    ctx->SetTarget(old.Get());
    // With a step of 88 the seventh picture starts at x 548 and ends at 588, inside the 640-pixel
    // sheet.
    D2D1_POINT_2F at{20 + 88.0f * i, 290};
    ctx->DrawImage(layer.Get(), &at);
    p.Label(modes[i].name, at.x, 334);
  }
}

// ---------------------------------------------------------------- effects.png

ComPtr<ID2D1Bitmap1> SampleTile(Painter& p, UINT tile) {
  // Drawing the tile changes the context's target, so the caller's is saved here and restored
  // before returning. DrawEffects can then go on drawing to the sheet.
  ComPtr<ID2D1Image> old;
  p.ctx->GetTarget(old.GetAddressOf());
  auto sample = p.Offscreen(tile, tile);
  p.ctx->SetTarget(sample.Get());
  // The 12-pixel border is not painted, so the picture has edges of its own inside the tile for
  // blur, shadow and lighting to act on.
  D2D1_RECT_F inner{12, 12, float(tile) - 12, float(tile) - 12};
  p.ctx->FillRectangle(&inner, p.Gradient({{0, D2D1::ColorF(0x2B7BF0)}, {0.5f, D2D1::ColorF(0x3BD27A)},
                                           {1, D2D1::ColorF(0xF0C02B)}},
                                          {0, 0}, {float(tile), float(tile)}).Get());
  if (auto l = p.Layout(L"DejaVu Sans", L"Fx", float(tile) * 0.45f, float(tile), float(tile), DWRITE_FONT_WEIGHT_BOLD))
    p.ctx->DrawTextLayout({float(tile) * 0.2f, float(tile) * 0.18f}, l.Get(), p.Solid({0.1f, 0.1f, 0.1f, 1}).Get());
  p.ctx->SetTarget(old.Get());
  return sample;
}

void DrawEffects(Painter& p, ID2D1Bitmap1*) {
  constexpr UINT tile = 96;
  // Five columns fit: they start at x 24, 146, 268, 390 and 512, and the last tile ends at 608.
  // Labels stand 6 pixels below a tile, at y 126 and 302.
  constexpr float step = 122, row1 = 24, row2 = 200;
  auto sample = SampleTile(p, tile);
  auto& ctx = p.ctx;
  // The offset places the image's origin, so an effect that grows its input, such as a blur, also
  // paints left of and above that point. With a source rectangle, that rectangle's top left corner
  // lands there instead.
  auto place = [&](ID2D1Image* image, int column, float row, const wchar_t* label, const D2D1_RECT_F* source = nullptr) {
    D2D1_POINT_2F at{24 + step * column, row};
    if (image) ctx->DrawImage(image, &at, source);
    p.Label(label, at.x, row + tile + 6);
  };
  place(sample.Get(), 0, row1, L"source");

  auto blur = p.Effect(CLSID_D2D1GaussianBlur, sample.Get());
  blur->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, 4.0f);
  place(Painter::Output(blur.Get()).Get(), 1, row1, L"blur 4");

  auto shadow = p.Effect(CLSID_D2D1Shadow, sample.Get());
  shadow->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, 3.0f);
  shadow->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1_VECTOR_4F{0.2f, 0, 0.4f, 0.8f});
  {
    // The shadow is drawn 8 pixels right of and below the tile's place, at (276, 32), before the
    // sample, so that the sample covers the part it overlaps.
    D2D1_POINT_2F at{24 + step * 2 + 8, row1 + 8};
    ctx->DrawImage(Painter::Output(shadow.Get()).Get(), &at);
  }
  place(sample.Get(), 2, row1, L"shadow (8, 8)");

  auto hue = p.Effect(CLSID_D2D1HueRotation, sample.Get());
  hue->SetValue(D2D1_HUEROTATION_PROP_ANGLE, 120.0f);
  place(Painter::Output(hue.Get()).Get(), 3, row1, L"hue 120");

  // The wrap border tiles the picture's middle part past its edges.
  const D2D1_RECT_F middle{24, 24, 72, 72};
  // Declared outside the block so that the cut-out outlives the local bitmap pointer and can still
  // feed the border effect.
  ComPtr<ID2D1Image> cut;
  {
    auto part = p.Offscreen(48, 48);
    ComPtr<ID2D1Image> old;
    ctx->GetTarget(old.GetAddressOf());
    ctx->SetTarget(part.Get());
    ctx->DrawImage(sample.Get(), nullptr, &middle);  // the middle's top left at (0, 0)
    // The sheet has to be the target again before the border is drawn; otherwise its input would
    // also be its destination.
    ctx->SetTarget(old.Get());
    cut = part;
  }
  auto border = p.Effect(CLSID_D2D1Border, nullptr);
  border->SetInput(0, cut.Get());
  // The property is a 32-bit enumeration value, so the constant is converted to UINT32 to pass a
  // value of the matching size.
  border->SetValue(D2D1_BORDER_PROP_EDGE_MODE_X, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
  border->SetValue(D2D1_BORDER_PROP_EDGE_MODE_Y, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
  // A border effect's output has no end, so a source rectangle must limit it. These 96 pixels show
  // the 48-pixel cut-out twice in each direction.
  const D2D1_RECT_F wide{0, 0, float(tile), float(tile)};
  place(Painter::Output(border.Get()).Get(), 4, row1, L"border wrap", &wide);

  // The art canvas's lighting: specular light on the blurred alpha, kept inside
  // the picture and added to it.
  auto soft = p.Effect(CLSID_D2D1GaussianBlur, sample.Get());
  // The specular effect reads alpha as a height. Blurring turns the hard alpha edges into slopes,
  // and it is on slopes that the highlight changes.
  soft->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, 3.0f);
  auto specular = p.Effect(CLSID_D2D1PointSpecular, nullptr);
  specular->SetInputEffect(0, soft.Get());
  // The first two numbers are a point in the picture, near its top left, and the third is the
  // light's height above the surface.
  specular->SetValue(D2D1_POINTSPECULAR_PROP_LIGHT_POSITION, D2D1_VECTOR_3F{20, 20, 60});
  specular->SetValue(D2D1_POINTSPECULAR_PROP_SPECULAR_EXPONENT, 20.0f);
  specular->SetValue(D2D1_POINTSPECULAR_PROP_SURFACE_SCALE, 3.0f);
  auto in = p.Effect(CLSID_D2D1Composite, nullptr);
  in->SetInputEffect(0, specular.Get());
  // Input 0 is the destination and input 1 the source. The mode keeps the destination where the
  // source has alpha, so the highlight is cut to the sample's shape.
  in->SetInput(1, sample.Get());
  in->SetValue(D2D1_COMPOSITE_PROP_MODE, UINT32(D2D1_COMPOSITE_MODE_DESTINATION_IN));
  auto lit = p.Effect(CLSID_D2D1ArithmeticComposite, sample.Get());
  lit->SetInputEffect(1, in.Get());
  // The four factors weigh the product of the inputs, the first input, the second input and a
  // constant. With 0, 1, 1, 0 the result is the plain sum of sample and highlight.
  lit->SetValue(D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS, D2D1_VECTOR_4F{0, 1, 1, 0});
  place(Painter::Output(lit.Get()).Get(), 0, row2, L"lighting");

  // The custom effects exist only after RegisterArtEffects has run on this factory in main. If one
  // cannot be made, its picture and label are both left out.
  if (auto cross = p.Effect(CLSID_CustomCrossEffect, sample.Get())) {
    cross->SetValue(0, 9.0f);   // Frequency
    cross->SetValue(2, 0.85f);  // Amplitude
    cross->SetValue(3, 3.0f);   // Spread
    // The middle of the tile, (48, 48). Properties are addressed by index here, so the numbers
    // must match the order in which the effect declares them; index 1 is left at its default.
    cross->SetValue(4, D2D1_VECTOR_2F{float(tile) / 2, float(tile) / 2});
    place(Painter::Output(cross.Get()).Get(), 1, row2, L"cross");
  }
  if (auto tpl = p.Effect(CLSID_CustomColorTemplateEffect, sample.Get())) {
    tpl->SetValue(0, UINT32(1));
    tpl->SetValue(3, 1.4f);                                   // Spread
    tpl->SetValue(4, D2D1_VECTOR_4F{0.08f, 0.1f, 0.4f, 1});   // Color0
    tpl->SetValue(5, D2D1_VECTOR_4F{1.0f, 0.85f, 0.3f, 1});   // Color1
    place(Painter::Output(tpl.Get()).Get(), 2, row2, L"colour template");
  }
  if (auto sh = p.Effect(CLSID_CustomTestEffect, sample.Get())) {
    sh->SetValue(0, 45.0f);  // Azimuth
    sh->SetValue(1, 8.0f);   // Distance
    sh->SetValue(2, 3.0f);   // Amplitude
    sh->SetValue(3, 0.6f);   // Spread
    place(Painter::Output(sh.Get()).Get(), 3, row2, L"test: shadow");
    // The sample is laid over the effect's output at the same place, in the same order as for the
    // built-in shadow above.
    place(sample.Get(), 3, row2, L"test: shadow");
  }
}

// ---------------------------------------------------------------- text.png

void DrawText(Painter& p, ID2D1Bitmap1* target) {
  auto& ctx = p.ctx;
  // ArtText gets the target itself because it draws into a mask first and has to return to the
  // sheet.
  if (auto l = p.Layout(L"DejaVu Sans", L"Art Text", 64, 600, 90, DWRITE_FONT_WEIGHT_BOLD))
    p.ArtText(target, l.Get(), {24, 6}, 2.5f);
  auto ink = p.Solid(D2D1::ColorF(0x202020));
  auto frame = p.Solid(D2D1::ColorF(0xA0A0C0));

  // A centred paragraph with whole-word wrapping and ranges of their own.
  const std::wstring para = L"Subtitles wrap whole words, centred in their box; ranges change size and colour.";
  if (auto l = p.Layout(L"DejaVu Sans", para, 17, 280, 130)) {
    // Layout turns wrapping off, so it has to be turned on again here for the paragraph to break
    // at the box's 280 pixels.
    l->SetWordWrapping(DWRITE_WORD_WRAPPING_WHOLE_WORD);
    l->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER);
    l->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
    // The ranges are found by searching, so they follow the words if the sentence changes, as long
    // as both words stay in it. Here they start at 64 and 73.
    const std::wstring::size_type size = para.find(L"size"), colour = para.find(L"colour");
    l->SetFontSize(24, {UINT32(size), 4});
    l->SetFontWeight(DWRITE_FONT_WEIGHT_BOLD, {UINT32(size), 4});
    auto red = p.Solid(D2D1::ColorF(0xD02020));
    // DrawTextLayout uses a brush set as drawing effect in place of the default one, so this word
    // comes out red and the rest in ink.
    l->SetDrawingEffect(red.Get(), {UINT32(colour), 6});
    // The first nine characters are the word "Subtitles". Unlike the ranges above, this one is
    // fixed and has to change with the sentence.
    l->SetUnderline(1, {0, 9});
    const D2D1_RECT_F box{24, 110, 304, 240};
    ctx->DrawRectangle(&box, frame.Get());
    ctx->DrawTextLayout({24, 110}, l.Get(), ink.Get());
  }

  // An ellipsis-trimmed line.
  if (auto l = p.Layout(L"DejaVu Sans", L"A line far too long for its narrow box is trimmed", 16, 270, 24)) {
    ComPtr<IDWriteInlineObject> sign;
    p.dw->CreateEllipsisTrimmingSign(l.Get(), sign.GetAddressOf());
    // Cuts after any character instead of at a word end, with no delimiter to keep. It takes
    // effect because the line does not wrap and is wider than the 270-pixel box.
    const DWRITE_TRIMMING trim{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
    l->SetTrimming(&trim, sign.Get());
    const D2D1_RECT_F box{336, 110, 606, 134};
    ctx->DrawRectangle(&box, frame.Get());
    ctx->DrawTextLayout({336, 110}, l.Get(), ink.Get());
  }
  // Character spacing 2 below the same text without.
  if (auto l = p.Layout(L"DejaVu Sans", L"spacing 0", 16, 270, 24)) ctx->DrawTextLayout({336, 146}, l.Get(), ink.Get());
  if (auto l = p.Layout(L"DejaVu Sans", L"spacing 2", 16, 270, 24)) {
    // Adds 2 pixels after each of the nine characters and nothing before them; the third value
    // sets no minimum width.
    l->SetCharacterSpacing(0, 2, 0, {0, 9});
    ctx->DrawTextLayout({336, 168}, l.Get(), ink.Get());
  }
  // Uniform line spacing 50.
  if (auto l = p.Layout(L"DejaVu Sans", L"lines 50 px\napart", 16, 270, 110)) {
    // Lines are 50 pixels apart with the baseline 40 below the top of each, so the two baselines
    // are at y 236 and 286. The frame is exactly two lines high.
    l->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, 50, 40);
    const D2D1_RECT_F box{336, 196, 606, 296};
    ctx->DrawRectangle(&box, frame.Get());
    ctx->DrawTextLayout({336, 196}, l.Get(), ink.Get());
  }
  // The attached font.
  if (p.attached)
    if (auto l = p.Layout(L"Vorel Fixture Sans", L"Vorel Fixture Sans (attached)", 22, 600, 40,
                          DWRITE_FONT_WEIGHT_NORMAL, p.attached))
      ctx->DrawTextLayout({24, 300}, l.Get(), ink.Get());
}

// Prints the step and the error's text and returns 1, so that main can report and leave in one
// return statement.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s: %s: %s\n", kTool, what, vp::HrMessage(hr).c_str());
  return 1;
}

}  // namespace

// Checks the arguments, opens the window, makes the drawing objects, registers effects and font,
// then writes frame.png and the three sheets. The first failure ends the run with an error; 0
// means that the four pictures were written.
int main(int argc, char** argv) {
  std::string out, fixtures;
  UINT w = 640, h = 360;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i on, so that the loop does not read
    // it as an option. Returns false if the option was the last argument.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--out") {
      if (!value(out)) return vp::tool::BadUsage(kTool, "--out takes a folder", kUsage);
    } else if (a == "--fixtures") {
      if (!value(fixtures)) return vp::tool::BadUsage(kTool, "--fixtures takes a folder", kUsage);
    } else if (a == "--size") {
      // Both numbers have to be read: "640x360" gives 2, while "640" gives 1 and is refused.
      if (!value(v) || std::sscanf(v.c_str(), "%ux%u", &w, &h) != 2)
        return vp::tool::BadUsage(kTool, "--size takes WxH", kUsage);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    } else {
      return vp::tool::BadUsage(kTool, "unexpected argument '" + a + "'", kUsage);
    }
  }
  if (out.empty() || fixtures.empty()) return vp::tool::BadUsage(kTool, "needs --fixtures DIR and --out DIR", kUsage);
  if (w < 200 || h < 160 || w > 8192 || h > 8192)
    return vp::tool::BadUsage(kTool, "--size takes 200x160 to 8192x8192", kUsage);
  std::error_code ec;
  if (!fs::is_directory(fixtures, ec)) {
    vp::tool::PrintFailure(kTool, "read the fixtures folder", fixtures, HR_PATH_NOT_FOUND);
    return 1;
  }
  // Makes one folder level only, so the parent of the output folder must already exist.
  if (!fs::is_directory(out, ec) && !fs::create_directory(out, ec)) {
    vp::tool::PrintFailure(kTool, "make the folder", out, vp::tool::WriteError(ec.value()));
    return 1;
  }

  // The window and its compositor come first: their device is the window's.
  vp::window::AppWindow window("d2d-selftest", int(w), int(h), {true, false, false});
  if (!window.Ok()) {
    std::fprintf(stderr, "%s: no window: %s\n", kTool, window.Error().c_str());
    return 1;
  }
  // Declared after the window it uses, so it is destroyed before it.
  vp::window::GfxWindowCompositor compositor(window);
  if (!compositor.Ok()) {
    std::fprintf(stderr, "%s: no compositor: %s\n", kTool, compositor.Error().c_str());
    return 1;
  }

  // The drawing device, as the engine's: headless, its panel reaching the window.
  Painter p;
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 p.d3d.GetAddressOf(), &level, p.immediate.GetAddressOf());
  if (FAILED(hr)) return Fail("no graphics device", hr);
  D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                    reinterpret_cast<void**>(p.factory.GetAddressOf()));
  DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(p.dw.GetAddressOf()));
  // Set before the effects are registered or drawn, and cleared again at the end of the run.
  ArtCanvasGlobals::dwFactory = p.dw;
  ComPtr<ID2D1Device> device;
  // The 2D device is made on the same graphics device that creates the textures and the swap
  // chain, which is what lets DrawOn wrap their surfaces.
  if (FAILED(hr = p.factory->CreateDevice(p.d3d.Get(), device.GetAddressOf())) ||
      FAILED(hr = device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, p.ctx.GetAddressOf())))
    return Fail("no 2D device", hr);
  // Makes one unit one pixel whatever the resolution setting, as the absolute positions in the
  // drawing functions expect.
  p.ctx->SetUnitMode(D2D1_UNIT_MODE_PIXELS);

  // The engine's file system on the package folder, where the effects' shader files are.
  irr::io::IFileSystem* inner = irr::io::createFileSystem();
  irr::io::IFileSystem* files = new irr::io::CEngineFileSystem(inner, irr::io::path(Quenda::PackageFolder().c_str()));
  // Gives up main's own reference; from here on the inner file system is reached through files.
  inner->drop();
  ArtCanvasGlobals::fileSystem = files;
  if (FAILED(hr = RegisterArtEffects(p.factory.Get()))) return Fail("cannot register the effects", hr);

  // The fixtures' font as a source's attached fonts.
  AttachedFonts attached(p.dw.Get());
  const fs::path ttf = fs::path(fixtures) / "attached.ttf";
  // A font file that cannot be opened is not an error: p.attached stays null, the font is reported
  // as missing unless the system has it, and the lines set in it are left out.
  if (std::ifstream in{ttf, std::ios::binary}) {
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The collection is taken only once the font has been accepted and published; if either step
    // fails the pointer stays null.
    if (attached.AddFont("attached.ttf", "font/ttf", bytes.data(), std::uint32_t(bytes.size())) &&
        SUCCEEDED(attached.Publish()))
      p.attached = attached.Collection();
  }
  ComPtr<IDWriteFontCollection> system;
  p.dw->GetSystemFontCollection(system.GetAddressOf());
  for (const wchar_t* family : {L"DejaVu Sans", L"Vorel Fixture Sans"}) {
    // An unknown family is not an error for FindFamilyName: it succeeds and sets exists to 0, so
    // both have to be checked. A null collection counts as not having the font.
    auto has = [&](IDWriteFontCollection* c) {
      UINT32 index = 0;
      BOOL exists = 0;
      return c && SUCCEEDED(c->FindFamilyName(family, &index, &exists)) && exists;
    };
    // The system's fonts are asked first, so a family present in both is reported as "system". The
    // report does not affect the exit code.
    const char* where = has(system.Get()) ? "system" : has(p.attached) ? "attached" : "missing";
    std::printf("font \"%s\": %s\n", vp::WideToUtf8(family).c_str(), where);
  }

  // frame.png: the panel of the window, drawn through the chain's DXGI surface.
  ComPtr<IDXGIFactory2> dxgi;
  if (FAILED(hr = CreateDXGIFactory1(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(dxgi.GetAddressOf()))))
    return Fail("no DXGI factory", hr);
  DXGI_SWAP_CHAIN_DESC1 sd{};
  // A composition swap chain has no window to take its size from, so width and height have to be
  // given.
  sd.Width = w, sd.Height = h, sd.Format = DXGI_FORMAT_B8G8R8A8_UNORM, sd.SampleDesc.Count = 1;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT, sd.BufferCount = 2;
  // Chains made for composition need this flip model, which in turn needs at least two buffers.
  sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, sd.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
  ComPtr<IDXGISwapChain1> chain;
  if (FAILED(hr = dxgi->CreateSwapChainForComposition(p.d3d.Get(), &sd, nullptr, chain.GetAddressOf())))
    return Fail("no swap chain", hr);
  ComPtr<ID3D11Texture2D> back;
  if (FAILED(hr = chain->GetBuffer(0, IidOf<ID3D11Texture2D>(), reinterpret_cast<void**>(back.GetAddressOf()))))
    return Fail("no panel buffer", hr);
  // The same lock is used around Present here and handed to the compositor with the chain below,
  // so that both sides can keep off the chain while the other uses it.
  vp::CriticalSection lock;
  if (FAILED(hr = p.DrawOn(back.Get(), [&](ID2D1Bitmap1*) { DrawFrame(p, h); })))
    return Fail("drawing the frame failed", hr);
  {
    std::lock_guard<vp::CriticalSection> hold(lock);
    hr = chain->Present(1, 0);
  }
  if (FAILED(hr)) return Fail("the panel was not presented", hr);
  // The order matters: the picture has to be presented before the chain becomes the panel's
  // source, and the source has to be set before Frame composes the window.
  compositor.SetPanelSource(chain.Get(), 0, 0, &lock);
  window.Frame();
  std::vector<std::uint8_t> px;
  UINT fw = 0, fh = 0;
  // Reading back would also work with an empty panel and give a picture without the drawing, so
  // the count is checked first to tell that case apart.
  if (compositor.PanelFramesCopied() == 0) return Fail("the panel did not reach the window", E_FAIL);
  // The picture is written at the size reported here and not at the one asked for on the command
  // line.
  if (FAILED(hr = compositor.ReadBack(&px, &fw, &fh))) return Fail("cannot read the window's frame", hr);
  const std::string framePng = (fs::path(out) / "frame.png").string();
  if (!WritePng(framePng, px, fw, fh)) {
    vp::tool::PrintFailure(kTool, "write", framePng, HR_DISK_FULL);
    return 1;
  }
  std::printf("wrote %s (%ux%u)\n", framePng.c_str(), fw, fh);
  // Detaches the chain and the lock while both still exist. They are declared after the compositor
  // and are therefore destroyed before it.
  compositor.SetPanelSource(nullptr, 0, 0, nullptr);

  // The sheets: each drawn into a texture and read back.
  const struct {
    const char* name;
    void (*draw)(Painter&, ID2D1Bitmap1*);
  } sheets[] = {{"primitives.png", DrawPrimitives}, {"effects.png", DrawEffects}, {"text.png", DrawText}};
  for (const auto& s : sheets) {
    // A new texture for each sheet. Its size has to equal the one passed to WritePng below, which
    // works out the rows from it.
    auto texture = p.Texture(kSheetW, kSheetH);
    if (!texture) return Fail("cannot make a texture", E_OUTOFMEMORY);
    if (FAILED(hr = p.DrawOn(texture.Get(), [&](ID2D1Bitmap1* target) { s.draw(p, target); })))
      return Fail((std::string("drawing ") + s.name + " failed").c_str(), hr);
    // The vector from the window's frame is used again; ReadBack resizes it to the texture's size
    // and overwrites its contents.
    if (FAILED(hr = p.ReadBack(texture.Get(), &px))) return Fail("cannot read a texture back", hr);
    const std::string path = (fs::path(out) / s.name).string();
    if (!WritePng(path, px, kSheetW, kSheetH)) {
      vp::tool::PrintFailure(kTool, "write", path, HR_DISK_FULL);
      return 1;
    }
    std::printf("wrote %s (%ux%u)\n", path.c_str(), kSheetW, kSheetH);
  }
  // The globals are cleared before the file system is dropped, so that they do not keep pointing
  // at an object that may be gone.
  ArtCanvasGlobals::fileSystem = nullptr;
  ArtCanvasGlobals::dwFactory = nullptr;
  files->drop();
  return 0;
}
