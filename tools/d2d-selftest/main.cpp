// d2d-probe --out probe.png [--size WxH] [--family NAME] [--text TEXT] [--res DIR]
// Draws styled art text (gradient fill, outline, soft shadow) in DejaVu Sans and
// in a family of the installed-font list, and the art canvas's custom effects
// (cross, colour template, shadow test) on a sample tile, through the 2D layer
// into a graphics-layer texture, and writes the texture read back as a PNG.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "artfont/art_canvas.h"
#include "artfont/d2d_custom_effects.h"
#include "platform/core/text.h"
#include "tools/common/cli.h"

namespace irr::io {
IFileSystem* createFileSystem();
}

using vp::ComPtr;

namespace {

constexpr const char* kTool = "d2d-probe";
constexpr const char* kUsage =
    "usage: d2d-probe --out probe.png [--size WxH] [--family NAME] [--text TEXT] [--res DIR]\n"
    "  --size    picture size (default 640x360)\n"
    "  --family  the second line's family (default: a serif of the installed families)\n"
    "  --text    the title (default \"Art Text\")\n"
    "  --res     folder holding res/ with the effects' shader files\n";

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& bgra, UINT w, UINT h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_write_info(png, info);
  for (UINT y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&bgra[size_t(y) * w * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// Collects every glyph run of a layout as outline geometry placed at its baseline.
class OutlineRenderer : public vp::ComObject<OutlineRenderer, IDWriteTextRenderer> {
 public:
  explicit OutlineRenderer(ID2D1Factory* f) : factory_(f) {}
  HRESULT IsPixelSnappingDisabled(void*, BOOL* d) override { return *d = 0, S_OK; }
  HRESULT GetCurrentTransform(void*, DWRITE_MATRIX* m) override { return *m = {1, 0, 0, 1, 0, 0}, S_OK; }
  HRESULT GetPixelsPerDip(void*, FLOAT* p) override { return *p = 1, S_OK; }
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
    if (SUCCEEDED(hr)) hr = sink->Close();
    if (FAILED(hr)) return hr;
    D2D1_MATRIX_3X2_F at = D2D1::Translation(x, y);
    ComPtr<ID2D1TransformedGeometry> placed;
    hr = factory_->CreateTransformedGeometry(path.Get(), &at, placed.GetAddressOf());
    if (SUCCEEDED(hr)) glyphs.push_back(placed);
    return hr;
  }
  HRESULT DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override { return S_OK; }
  HRESULT DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override { return S_OK; }
  HRESULT DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL, IUnknown*) override { return S_OK; }
  std::vector<ComPtr<ID2D1TransformedGeometry>> glyphs;

 private:
  ComPtr<ID2D1Factory> factory_;
};

struct Probe {
  ComPtr<ID2D1Factory> factory;
  ComPtr<ID2D1DeviceContext> ctx;
  ComPtr<IDWriteFactory> dw;
  UINT w = 640, h = 360;

  ComPtr<IDWriteTextLayout> Layout(const std::wstring& family, const std::wstring& text, float size,
                                   DWRITE_FONT_WEIGHT weight = DWRITE_FONT_WEIGHT_NORMAL) {
    ComPtr<IDWriteTextFormat> f;
    if (FAILED(dw->CreateTextFormat(family.c_str(), nullptr, weight, DWRITE_FONT_STYLE_NORMAL,
                                    DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", f.GetAddressOf())))
      return nullptr;
    f->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    ComPtr<IDWriteTextLayout> l;
    dw->CreateTextLayout(text.c_str(), UINT32(text.size()), f.Get(), float(w), size * 1.5f, l.GetAddressOf());
    return l;
  }
  ComPtr<ID2D1SolidColorBrush> Solid(D2D1_COLOR_F c) {
    ComPtr<ID2D1SolidColorBrush> b;
    ctx->CreateSolidColorBrush(&c, nullptr, b.GetAddressOf());
    return b;
  }
  ComPtr<ID2D1LinearGradientBrush> Gradient(std::vector<D2D1_GRADIENT_STOP> stops, D2D1_POINT_2F a, D2D1_POINT_2F b) {
    ComPtr<ID2D1GradientStopCollection> s;
    ctx->CreateGradientStopCollection(stops.data(), UINT32(stops.size()), D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                      s.GetAddressOf());
    D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES l{a, b};
    ComPtr<ID2D1LinearGradientBrush> g;
    ctx->CreateLinearGradientBrush(&l, nullptr, s.Get(), g.GetAddressOf());
    return g;
  }
  ComPtr<ID2D1Bitmap1> Offscreen(UINT bw, UINT bh) {
    ComPtr<ID2D1Bitmap1> b;
    D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
    ctx->CreateBitmap({bw, bh}, nullptr, 0, &p, b.GetAddressOf());
    return b;
  }

  // Art text: soft shadow, gradient fill, outline.
  void ArtText(ID2D1Bitmap1* target, IDWriteTextLayout* layout, D2D1_POINT_2F at, float outline) {
    OutlineRenderer r(factory.Get());
    r.AddRef();
    layout->Draw(nullptr, &r, at.x, at.y);
    DWRITE_TEXT_METRICS m{};
    layout->GetMetrics(&m);
    auto mask = Offscreen(w, h);
    ctx->SetTarget(mask.Get());
    auto black = Solid({0, 0, 0, 1});
    for (auto& g : r.glyphs) ctx->FillGeometry(g.Get(), black.Get());
    ComPtr<ID2D1Effect> shadow;
    ctx->CreateEffect(CLSID_D2D1Shadow, shadow.GetAddressOf());
    shadow->SetInput(0, mask.Get());
    shadow->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, 4.0f);
    shadow->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1_VECTOR_4F{0.1f, 0.1f, 0.25f, 0.7f});
    ComPtr<ID2D1Image> soft;
    shadow->GetOutput(soft.GetAddressOf());
    ctx->SetTarget(target);
    D2D1_POINT_2F off{6, 6};
    ctx->DrawImage(soft.Get(), &off);
    auto fill = Gradient({{0, D2D1::ColorF(0xFFD23A)}, {0.5f, D2D1::ColorF(0xF0432B)}, {1, D2D1::ColorF(0x7A2BD8)}},
                         {at.x, at.y}, {at.x + m.width, at.y + m.height});
    D2D1_STROKE_STYLE_PROPERTIES1 sp = D2D1::StrokeStyleProperties1();
    sp.lineJoin = D2D1_LINE_JOIN_ROUND;
    ComPtr<ID2D1StrokeStyle1> round;
    factory->CreateStrokeStyle(&sp, nullptr, 0, round.GetAddressOf());
    auto navy = Solid(D2D1::ColorF(0x14205A));
    for (auto& g : r.glyphs) {
      ctx->FillGeometry(g.Get(), fill.Get());
      ctx->DrawGeometry(g.Get(), navy.Get(), outline, round.Get());
    }
  }

  void Label(const std::wstring& text, float x, float y) {
    auto l = Layout(L"DejaVu Sans", text, 13);
    if (l) ctx->DrawTextLayout({x, y}, l.Get(), Solid({0.2f, 0.2f, 0.2f, 1}).Get());
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string out, family, res = VP_ARTFONT_RES_DIR;
  std::wstring title = L"Art Text";
  UINT w = 640, h = 360;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--out") {
      if (!value(out)) return vp::tool::BadUsage(kTool, "--out takes a file", kUsage);
    } else if (a == "--size") {
      if (!value(v) || std::sscanf(v.c_str(), "%ux%u", &w, &h) != 2)
        return vp::tool::BadUsage(kTool, "--size takes WxH", kUsage);
    } else if (a == "--family") {
      if (!value(family)) return vp::tool::BadUsage(kTool, "--family takes a name", kUsage);
    } else if (a == "--text") {
      if (!value(v)) return vp::tool::BadUsage(kTool, "--text takes a text", kUsage);
      title = vp::Utf8ToWide(v);
    } else if (a == "--res") {
      if (!value(res)) return vp::tool::BadUsage(kTool, "--res takes a folder", kUsage);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    } else {
      return vp::tool::BadUsage(kTool, "unexpected argument '" + a + "'", kUsage);
    }
  }
  if (out.empty()) return vp::tool::BadUsage(kTool, "needs --out probe.png", kUsage);
  if (w < 320 || h < 200 || w > 8192 || h > 8192)
    return vp::tool::BadUsage(kTool, "--size takes 320x200 to 8192x8192", kUsage);
  if (FILE* f = std::fopen(out.c_str(), "wb")) {
    std::fclose(f);
  } else {
    vp::tool::PrintFailure(kTool, "write", out, vp::tool::WriteError(errno));
    return 1;
  }

  // The graphics device and a texture to draw into, as the engine's textures are.
  ComPtr<ID3D11Device> d3d;
  ComPtr<ID3D11DeviceContext> immediate;
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 d3d.GetAddressOf(), &level, immediate.GetAddressOf());
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: no graphics device: %s\n", kTool, vp::HrMessage(hr).c_str());
    return 1;
  }
  D3D11_TEXTURE2D_DESC td{};
  td.Width = w, td.Height = h, td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(hr = d3d->CreateTexture2D(&td, nullptr, texture.GetAddressOf()))) {
    std::fprintf(stderr, "%s: cannot make the texture: %s\n", kTool, vp::HrMessage(hr).c_str());
    return 1;
  }

  Probe p;
  p.w = w, p.h = h;
  D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, ID2D1Factory::Iid, nullptr,
                    reinterpret_cast<void**>(p.factory.GetAddressOf()));
  DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(p.dw.GetAddressOf()));
  ArtCanvasGlobals::dwFactory = p.dw;
  ComPtr<ID2D1Device> device;
  if (FAILED(hr = p.factory->CreateDevice(d3d.Get(), device.GetAddressOf())) ||
      FAILED(hr = device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, p.ctx.GetAddressOf()))) {
    std::fprintf(stderr, "%s: no 2D device: %s\n", kTool, vp::HrMessage(hr).c_str());
    return 1;
  }
  p.ctx->SetUnitMode(D2D1_UNIT_MODE_PIXELS);
  irr::io::IFileSystem* fs = irr::io::createFileSystem();
  fs->changeWorkingDirectoryTo(res.c_str());
  ArtCanvasGlobals::fileSystem = fs;
  if (FAILED(hr = RegisterArtEffects(p.factory.Get()))) {
    std::fprintf(stderr, "%s: cannot register the effects: %s\n", kTool, vp::HrMessage(hr).c_str());
    return 1;
  }

  // The second family: the one asked for, or the last of the installed list.
  ComPtr<IDWriteFontCollection> system;
  p.dw->GetSystemFontCollection(system.GetAddressOf());
  std::wstring second = vp::Utf8ToWide(family);
  // Unasked: a serif of the list when there is one, else the first other family.
  for (UINT32 i = 0; second.empty() && system && i < system->GetFontFamilyCount(); ++i) {
    std::wstring name;
    system->GetFamilyName(i, &name);
    if (name.find(L"Serif") != std::wstring::npos) second = name;
  }
  for (UINT32 i = 0; second.empty() && system && i < system->GetFontFamilyCount(); ++i) {
    std::wstring name;
    system->GetFamilyName(i, &name);
    if (!vp::EqualsNoCase(name, L"DejaVu Sans")) second = name;
  }
  std::printf("families installed: %u\n", system ? system->GetFontFamilyCount() : 0);
  for (const std::wstring& f : {std::wstring(L"DejaVu Sans"), second})
    std::printf("font \"%s\": %s\n", vp::WideToUtf8(f).c_str(), IsFontFamilyAvailable(f) ? "system" : "missing");

  ComPtr<ID2D1Bitmap1> target;
  D2D1_BITMAP_PROPERTIES1 tp = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
  if (FAILED(hr = p.ctx->CreateBitmapFromDxgiSurface(texture.Get(), &tp, target.GetAddressOf()))) {
    std::fprintf(stderr, "%s: no bitmap on the texture: %s\n", kTool, vp::HrMessage(hr).c_str());
    return 1;
  }
  p.ctx->BeginDraw();
  p.ctx->SetTarget(target.Get());
  D2D1_COLOR_F white{1, 1, 1, 1};
  p.ctx->Clear(&white);
  if (auto l = p.Layout(L"DejaVu Sans", title, 76, DWRITE_FONT_WEIGHT_BOLD)) p.ArtText(target.Get(), l.Get(), {24, 8}, 3);
  if (auto l = p.Layout(second, second + L" \u2013 Ag", 38)) p.ArtText(target.Get(), l.Get(), {28, 112}, 1.5f);

  // The effects on one sample tile: a colour ramp with a letter.
  const UINT tile = std::min<UINT>(120, (w - 50) / 4 - 10);
  auto sample = p.Offscreen(tile, tile);
  p.ctx->SetTarget(sample.Get());
  D2D1_RECT_F all{0, 0, float(tile), float(tile)};
  D2D1_RECT_F inner{12, 12, float(tile) - 12, float(tile) - 12};
  p.ctx->FillRectangle(&inner, p.Gradient({{0, D2D1::ColorF(0x2B7BF0)}, {0.5f, D2D1::ColorF(0x3BD27A)}, {1, D2D1::ColorF(0xF0C02B)}},
                                          {0, 0}, {float(tile), float(tile)}).Get());
  if (auto l = p.Layout(L"DejaVu Sans", L"Fx", float(tile) * 0.45f, DWRITE_FONT_WEIGHT_BOLD))
    p.ctx->DrawTextLayout({float(tile) * 0.2f, float(tile) * 0.18f}, l.Get(), p.Solid({0.1f, 0.1f, 0.1f, 1}).Get());
  (void)all;
  p.ctx->SetTarget(target.Get());

  auto effect = [&](const CLSID& id) {
    ComPtr<ID2D1Effect> e;
    HRESULT r = p.ctx->CreateEffect(id, e.GetAddressOf());
    if (FAILED(r)) std::fprintf(stderr, "%s: effect not made: %s\n", kTool, vp::HrMessage(r).c_str());
    if (e) e->SetInput(0, sample.Get());
    return e;
  };
  const float row = float(h) - float(tile) - 34;
  const float step = float(tile) + 34;
  D2D1_POINT_2F at{24, row};
  p.ctx->DrawImage(sample.Get(), &at);
  p.Label(L"source", at.x, row + tile + 4);
  if (auto cross = effect(CLSID_CustomCrossEffect)) {
    cross->SetValue(0, 9.0f);    // Frequency
    cross->SetValue(2, 0.85f);   // Amplitude
    cross->SetValue(3, 3.0f);    // Spread
    cross->SetValue(4, D2D1_VECTOR_2F{float(tile) / 2, float(tile) / 2});
    ComPtr<ID2D1Image> o;
    cross->GetOutput(o.GetAddressOf());
    at = {24 + step, row};
    p.ctx->DrawImage(o.Get(), &at);
    p.Label(L"cross", at.x, row + tile + 4);
  }
  if (auto tpl = effect(CLSID_CustomColorTemplateEffect)) {
    tpl->SetValue(0, UINT32(1));
    tpl->SetValue(3, 1.4f);
    tpl->SetValue(4, D2D1_VECTOR_4F{0.08f, 0.1f, 0.4f, 1});
    tpl->SetValue(5, D2D1_VECTOR_4F{1.0f, 0.85f, 0.3f, 1});
    ComPtr<ID2D1Image> o;
    tpl->GetOutput(o.GetAddressOf());
    at = {24 + 2 * step, row};
    p.ctx->DrawImage(o.Get(), &at);
    p.Label(L"colour template", at.x, row + tile + 4);
  }
  if (auto sh = effect(CLSID_CustomTestEffect)) {
    sh->SetValue(0, 45.0f);  // Azimuth
    sh->SetValue(1, 8.0f);   // Distance
    sh->SetValue(2, 3.0f);   // Amplitude
    sh->SetValue(3, 0.6f);   // Spread
    ComPtr<ID2D1Image> o;
    sh->GetOutput(o.GetAddressOf());
    at = {24 + 3 * step, row};
    p.ctx->DrawImage(o.Get(), &at);
    p.ctx->DrawImage(sample.Get(), &at);
    p.Label(L"shadow test", at.x, row + tile + 4);
  }
  hr = p.ctx->EndDraw();
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: drawing failed: %s\n", kTool, vp::HrMessage(hr).c_str());
    return 1;
  }

  // Read the texture back.
  td.Usage = D3D11_USAGE_STAGING, td.BindFlags = 0, td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  d3d->CreateTexture2D(&td, nullptr, staging.GetAddressOf());
  immediate->CopyResource(staging.Get(), texture.Get());
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(hr = immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) {
    std::fprintf(stderr, "%s: cannot read the texture back: %s\n", kTool, vp::HrMessage(hr).c_str());
    return 1;
  }
  std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
  for (UINT y = 0; y < h; ++y)
    std::memcpy(&bgra[std::size_t(y) * w * 4], static_cast<const std::uint8_t*>(m.pData) + y * m.RowPitch, w * 4);
  immediate->Unmap(staging.Get(), 0);
  ArtCanvasGlobals::fileSystem = nullptr;
  fs->drop();
  if (!WritePng(out, bgra, w, h)) {
    vp::tool::PrintFailure(kTool, "write", out, HR_DISK_FULL);
    return 1;
  }
  std::printf("wrote %s (%ux%u)\n", out.c_str(), w, h);
  return 0;
}
