// The art canvas's process resources on a real engine driver: InitArtCanvas,
// the family test with attached fonts, the bitmap utilities and the custom
// effects' properties, transforms and shader loading.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "artfont/art_canvas.h"
#include "artfont/d2d_custom_effects.h"
#include "engine/engine.h"
#include "engine/runtime/engine_file_system.h"
#include "media/attached_fonts.h"
#include "platform/core/text.h"
#include "services/package.h"
#include "tests/artfont/art_canvas_host.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace irr::io {
IFileSystem* createFileSystem();
}

using namespace irr;

namespace {

// Each test gets its own device, driver and file system. TearDown releases them, and the host's
// destructor calls ReleaseArtCanvas again; that second call finds driver and fs null and drops
// nothing.
class ArtResources : public ::testing::Test, protected vp::artfont_test::ArtCanvasHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeArtCanvas(64, 64));
  }
  void TearDown() override { ReleaseArtCanvas(); }
  // Checks CreateEffect against the wanted result, so one helper serves both the tests that need
  // an effect and those that expect a failure. The check does not stop the test: a caller that
  // goes on to use the effect has to test the pointer itself.
  vp::ComPtr<ID2D1Effect> Effect(const CLSID& id, HRESULT want = S_OK) {
    vp::ComPtr<ID2D1Effect> e;
    EXPECT_EQ(ArtCanvasGlobals::context->CreateEffect(id, e.GetAddressOf()), want);
    return e;
  }
};

TEST_F(ArtResources, InitTwiceReplacesTheObjects) {
  // Held, so that a new object cannot take the address of the one it replaces.
  const vp::ComPtr<ID2D1DeviceContext2> first = ArtCanvasGlobals::context;
  const vp::ComPtr<ID2D1Factory3> firstFactory = ArtCanvasGlobals::d2dFactory;
  ASSERT_TRUE(first && ArtCanvasGlobals::dwFactory && ArtCanvasGlobals::dxgiDevice && ArtCanvasGlobals::d2dDevice);
  // The same driver and file system are passed again; only the Direct2D objects made from them are
  // expected to change.
  InitArtCanvas(nullptr, nullptr, nullptr, driver, fs);
  EXPECT_NE(ArtCanvasGlobals::context.Get(), first.Get());
  EXPECT_NE(ArtCanvasGlobals::d2dFactory.Get(), firstFactory.Get());
  EXPECT_EQ(ArtCanvasGlobals::context->GetUnitMode(), D2D1_UNIT_MODE_PIXELS);
  // The effects are registered on the new factory too.
  Effect(CLSID_CustomCrossEffect);
  // Without a driver there is no device to build on, and the failure arrives as a thrown HRESULT,
  // not as a return value.
  EXPECT_THROW(InitArtCanvas(nullptr, nullptr, nullptr, nullptr), HRESULT);
}

TEST_F(ArtResources, TestEffectPropertyTable) {
  auto e = Effect(CLSID_CustomTestEffect);
  ASSERT_TRUE(e);
  // Each row sets a property and reads back what the setter stored. Index 0 takes degrees, limits
  // them to -360 ... 360 and stores radians: 90 reads as 1.5707964, and 720 is cut to 360 and
  // reads as about 6.2832. Index 1 drops the fraction (12.7 gives 12) and stops at -100, index 2
  // has a floor of 0.0001, and index 3 a ceiling of 1000.
  struct Case {
    UINT32 index;
    float set, read;
  } cases[] = {
      {0, 90.0f, 1.5707964f},       {0, 720.0f, 360.0f * 0.017453292f}, {0, -900.0f, -360.0f * 0.017453292f},
      {1, 12.7f, 12.0f},            {1, -150.0f, -100.0f},              {2, 0.0f, 0.0001f},
      {3, 5000.0f, 1000.0f},
  };
  for (auto& c : cases) {
    ASSERT_EQ(e->SetValue(c.index, c.set), S_OK);
    EXPECT_FLOAT_EQ(e->GetValue<float>(c.index), c.read) << c.index << " " << c.set;
  }
  auto t = Effect(CLSID_CustomColorTemplateEffect);
  ASSERT_EQ(t->SetValue(3, 5.0f), S_OK);  // the setter allows -10 ... 10 whatever the XML declares
  EXPECT_FLOAT_EQ(t->GetValue<float>(3), 5.0f);
  ASSERT_EQ(t->SetValue(0, UINT32(7)), S_OK);
  EXPECT_EQ(t->GetValue<UINT32>(0), 7u);
  // A value of the wrong size is refused.
  EXPECT_EQ(e->SetValue(0, 1.0), E_INVALIDARG);
}

TEST_F(ArtResources, GettersReportTheirSize) {
  using Getter = PD2D1_PROPERTY_GET_FUNCTION;
  UINT32 n = 0;
  // The binding functions are called directly here, without a registered effect, because the
  // buffer sizes they get are the point of the test.
  const D2D1_PROPERTY_BINDING* b = CEffectTest::Bindings(&n);
  ASSERT_EQ(n, 5u);
  CEffectTest effect;
  // The class is both an ID2D1EffectImpl and an ID2D1DrawTransform, so the cast names the face
  // whose IUnknown the binding functions receive.
  IUnknown* self = static_cast<ID2D1EffectImpl*>(&effect);
  BYTE small[2];
  UINT32 actual = 0;
  Getter get = b[0].getFunction;
  // Two bytes cannot hold the four-byte float. The getter refuses, yet still reports the 4 bytes
  // it needs, so a caller can retry with a large enough buffer.
  EXPECT_EQ(get(self, small, 2, &actual), E_NOT_SUFFICIENT_BUFFER);
  EXPECT_EQ(actual, 4u);
  // No buffer and size 0 is a pure size query, which succeeds where a buffer that is too small
  // fails.
  EXPECT_EQ(get(self, nullptr, 0, &actual), S_OK);
  actual = 0;
  BYTE center[8];
  // Binding 4 holds an eight-byte value; the setter below gets only four of those bytes and must
  // refuse them.
  EXPECT_EQ(b[4].getFunction(self, center, 8, &actual), S_OK);
  EXPECT_EQ(actual, 8u);
  EXPECT_EQ(b[4].setFunction(self, center, 4), E_INVALIDARG);
}

TEST_F(ArtResources, TransformsMapRectangles) {
  CEffectTest test;
  // The input rectangle grows on each side by the amplitude rounded to the nearest whole pixel.
  // 2.6 becomes 3, so 10 ... 20 turns into 7 ... 23; cutting the fraction off would give 8 ... 22.
  test.block.amplitude = 2.6f;
  const D2D1_RECT_L out{10, 10, 20, 20};
  D2D1_RECT_L in[2]{};
  ASSERT_EQ(test.MapOutputRectToInputRects(&out, in, 1), S_OK);
  EXPECT_EQ(in[0].left, 7);
  EXPECT_EQ(in[0].top, 7);
  EXPECT_EQ(in[0].right, 23);
  EXPECT_EQ(in[0].bottom, 23);
  // 0.4 rounds to 0 and leaves the edge at 10. Rounding up would pass the 2.6 case as well, but
  // would give 9 here.
  test.block.amplitude = 0.4f;
  ASSERT_EQ(test.MapOutputRectToInputRects(&out, in, 1), S_OK);
  EXPECT_EQ(in[0].left, 10);

  // These two live on the heap because the Release calls at the end of the test let them go by
  // reference count; the effect on the stack is never released that way.
  CEffectCross* cross = new CEffectCross();
  CEffectColorTemplate* tpl = new CEffectColorTemplate();
  for (ID2D1DrawTransform* t : {static_cast<ID2D1DrawTransform*>(&test), static_cast<ID2D1DrawTransform*>(cross),
                                static_cast<ID2D1DrawTransform*>(tpl)}) {
    // All three transforms take exactly one input, so a count of two is refused in both
    // directions.
    EXPECT_EQ(t->MapOutputRectToInputRects(&out, in, 2), E_INVALIDARG);
    // The opaque rectangle starts as 1,1,1,1 so that the 0 found later proves the transform wrote
    // it and did not just leave it alone.
    D2D1_RECT_L o{}, opaque{1, 1, 1, 1};
    EXPECT_EQ(t->MapInputRectsToOutputRect(in, in, 2, &o, &opaque), E_INVALIDARG);
    // Going from input to output the rectangle passes through unchanged, and no part of it is
    // promised to be opaque.
    EXPECT_EQ(t->MapInputRectsToOutputRect(&out, &out, 1, &o, &opaque), S_OK);
    EXPECT_EQ(o.right, 20);
    EXPECT_EQ(opaque.right, 0);
  }
  // Both faces are one object: a query through either gives the other.
  void* face = nullptr;
  ASSERT_EQ(cross->QueryInterface(ID2D1TransformNode::Iid, &face), S_OK);
  void* back = nullptr;
  ASSERT_EQ(static_cast<ID2D1DrawTransform*>(face)->QueryInterface(ID2D1EffectImpl::Iid, &back), S_OK);
  EXPECT_EQ(back, static_cast<ID2D1EffectImpl*>(cross));
  // An unknown interface must also clear the out pointer, which until now held the transform face.
  // Losing that pointer does no harm, as the releases below go through cross itself.
  EXPECT_EQ(cross->QueryInterface(ID2D1Effect::Iid, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  // The object began with one reference and the two successful queries added one each, while the
  // failed query added none. The three releases therefore count 2, 1, 0, whichever face took the
  // reference.
  EXPECT_EQ(cross->Release(), 2u);
  EXPECT_EQ(cross->Release(), 1u);
  EXPECT_EQ(cross->Release(), 0u);
  tpl->Release();
}

TEST_F(ArtResources, MissingShaderFailsTheEffect) {
  // The package folder holds every effect's shader file.
  for (const wchar_t* file : {L"res/d2eCross.cso", L"res/d2eColorTemplate.cso", L"res/d2eshadow.cso"}) {
    std::uint32_t size = 0;
    std::uint8_t* bytes = ReadEngineFile(file, &size);
    ASSERT_NE(bytes, nullptr) << vp::WideToUtf8(file);
    EXPECT_GT(size, 10u);
    // ReadEngineFile hands over an array made with new[], so the caller has to delete it.
    delete[] bytes;
  }
  fs->changeWorkingDirectoryTo(VP_SOURCE_DIR);  // no res/ with the shaders here
  // Starts at 7 so that the 0 below shows the size is reset on failure too.
  std::uint32_t size = 7;
  EXPECT_EQ(ReadEngineFile(L"res/d2eCross.cso", &size), nullptr);
  EXPECT_EQ(size, 0u);
  // A missing shader already shows when the effect is created, with the file error passed through,
  // and not first when something is drawn.
  Effect(CLSID_CustomCrossEffect, HR_FILE_NOT_FOUND);
  Effect(CLSID_CustomColorTemplateEffect, HR_FILE_NOT_FOUND);
  Effect(CLSID_CustomTestEffect, HR_FILE_NOT_FOUND);
}

TEST_F(ArtResources, CustomEffectsDrawWithTheirKernels) {
  // The source is a 32 x 32 transparent picture with an opaque white square on columns and rows 8
  // ... 15.
  std::vector<std::uint32_t> px(32 * 32, 0);
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) px[y * 32 + x] = 0xFFFFFFFF;
  vp::ComPtr<ID2D1Bitmap1> src, dst;
  D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET);
  auto* ctx = ArtCanvasGlobals::context.Get();
  ASSERT_EQ(ctx->CreateBitmap({32, 32}, px.data(), 32 * 4, &p, src.GetAddressOf()), S_OK);
  // The target starts without pixel data and gets its content from the DrawImage call below.
  ASSERT_EQ(ctx->CreateBitmap({32, 32}, nullptr, 0, &p, dst.GetAddressOf()), S_OK);
  auto shadow = Effect(CLSID_CustomTestEffect);
  shadow->SetInput(0, src.Get());
  shadow->SetValue(0, 0.0f);   // along +x
  shadow->SetValue(1, 6.0f);   // 6 px
  vp::ComPtr<ID2D1Image> out;
  shadow->GetOutput(out.GetAddressOf());
  ctx->SetTarget(dst.Get());
  ctx->BeginDraw();
  ctx->DrawImage(out.Get());
  // Direct2D may hold drawing commands back until EndDraw and reports their errors there, so the
  // pixels are read only after it has succeeded.
  ASSERT_EQ(ctx->EndDraw(), S_OK);
  D2D1_MAPPED_RECT m{};
  dst->Map(D2D1_MAP_OPTIONS_READ, &m);
  // Rows are found through the mapped pitch, which may be larger than the 32 * 4 bytes of pixels
  // in a row.
  auto at = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(m.bits + y * m.pitch + x * 4); };
  // Six pixels to the right the square covers columns 14 ... 21. Column 20 lies in it but outside
  // the source square, while column 10 lies only in the source; its 0 shows that the effect puts
  // out the shadow without the picture that casts it.
  EXPECT_EQ(at(20, 12), 0xFF000000u);  // the square moved right, in black
  EXPECT_EQ(at(10, 12), 0u);
  dst->Unmap();
}

TEST(ArtTextMetricsRecord, ResetKeepsMetricsAndCopyIsDeep) {
  ArtTextMetrics m;
  m.wantMetrics = m.measureOnly = m.collectOutlines = 1;
  m.advanceWidth = 1234;
  m.textMetrics.lineCount = 3;
  m.scale = 0.5f;
  m.boxWidth = 40;
  m.bounds[0] = 1;
  m.outlines = {{{1, 2}, {3, 4}}};
  ArtTextMetrics copy;
  EXPECT_EQ(CopyArtTextMetrics(&copy, &m), &copy);
  // The source changes after the copy was made; a copy sharing the outline storage would now read
  // 99 instead of 1.
  m.outlines[0][0].x = 99;
  EXPECT_EQ(copy.outlines[0][0].x, 1);
  EXPECT_EQ(copy.advanceWidth, 1234u);
  m.Reset();
  EXPECT_EQ(m.wantMetrics + m.measureOnly + m.collectOutlines, 0u);
  EXPECT_EQ(m.scale, 0);
  EXPECT_EQ(m.boxWidth, 0);
  EXPECT_TRUE(m.outlines.empty());
  // The bounds return to an inverted box, +999999 in the first slot and -999999 in the third, the
  // usual start for a running minimum and maximum. The measured results, advanceWidth and
  // lineCount, outlive the reset.
  EXPECT_EQ(m.bounds[0], 999999.0f);
  EXPECT_EQ(m.bounds[2], -999999.0f);
  EXPECT_EQ(m.advanceWidth, 1234u);
  EXPECT_EQ(m.textMetrics.lineCount, 3u);
}

// DejaVu Sans under a family name no installed font has (same length, so
// the name table keeps its offsets).
std::vector<std::uint8_t> RenamedFont(const std::string& from, const std::string& to) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  // Replaces every occurrence of a by z. With wide set, a zero byte goes before each character,
  // which is the big-endian UTF-16 that TrueType name tables use; the plain form covers their
  // single-byte records. Both names must have the same length, as the bytes are overwritten in
  // place: "DejaVu Sans" and "Vorel Fixtu" have 11 characters each.
  auto replace = [&](const std::string& a, const std::string& z, bool wide) {
    std::vector<std::uint8_t> pa, pz;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (wide) pa.push_back(0), pz.push_back(0);
      pa.push_back(std::uint8_t(a[i])), pz.push_back(std::uint8_t(z[i]));
    }
    // The copy returns the position just after the bytes it wrote, so the search goes on from
    // there and ends once no match is left.
    for (auto it = b.begin(); (it = std::search(it, b.end(), pa.begin(), pa.end())) != b.end();)
      it = std::copy(pz.begin(), pz.end(), it);
  };
  replace(from, to, false);
  replace(from, to, true);
  return b;
}

TEST_F(ArtResources, FamilyAvailableFromSystemAndWhileAttached) {
  EXPECT_TRUE(IsFontFamilyAvailable(L"DejaVu Sans"));
  // The family lookup ignores case.
  EXPECT_TRUE(IsFontFamilyAvailable(L"dejavu sans"));
  EXPECT_FALSE(IsFontFamilyAvailable(L""));
  EXPECT_FALSE(IsFontFamilyAvailable(L"Vorel Fixtu"));
  auto bytes = RenamedFont("DejaVu Sans", "Vorel Fixtu");
  // A font file that could not be opened gives an empty vector, and the test stops here.
  ASSERT_GT(bytes.size(), 1000u);
  {
    // The block sets how long the attached font lives. The format and layout are declared after it
    // and so are destroyed before it, and the check after the block sees the family gone again.
    AttachedFonts fonts(ArtCanvasGlobals::dwFactory.Get());
    ASSERT_TRUE(fonts.AddFont("fixture.ttf", "font/ttf", bytes.data(), std::uint32_t(bytes.size())));
    ASSERT_EQ(fonts.Publish(), S_OK);
    EXPECT_TRUE(IsFontFamilyAvailable(L"Vorel Fixtu"));

    // Text in that family shapes with the attached face.
    vp::ComPtr<IDWriteTextFormat> f;
    ASSERT_EQ(ArtCanvasGlobals::dwFactory->CreateTextFormat(L"Vorel Fixtu", fonts.Collection(), DWRITE_FONT_WEIGHT_NORMAL,
                                                            DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, 30,
                                                            L"en-us", f.GetAddressOf()),
              S_OK);
    vp::ComPtr<IDWriteTextLayout> l;
    ASSERT_EQ(ArtCanvasGlobals::dwFactory->CreateTextLayout(L"Ag", 2, f.Get(), 200, 60, l.GetAddressOf()), S_OK);
    DWRITE_TEXT_METRICS m{};
    ASSERT_EQ(l->GetMetrics(&m), S_OK);
    EXPECT_GT(m.width, 20);
  }
  EXPECT_FALSE(IsFontFamilyAvailable(L"Vorel Fixtu"));
}

// The face of every glyph run a layout draws.
struct FaceRecorder : vp::ComObject<FaceRecorder, IDWriteTextRenderer> {
  // These three answers describe a plain target: pixel snapping on, an identity transform and one
  // pixel per DIP.
  HRESULT IsPixelSnappingDisabled(void*, BOOL* d) override { return *d = 0, S_OK; }
  HRESULT GetCurrentTransform(void*, DWRITE_MATRIX* m) override { return *m = {1, 0, 0, 1, 0, 0}, S_OK; }
  HRESULT GetPixelsPerDip(void*, FLOAT* p) override { return *p = 1, S_OK; }
  HRESULT DrawGlyphRun(void*, FLOAT, FLOAT, DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* r,
                       const DWRITE_GLYPH_RUN_DESCRIPTION*, IUnknown*) override {
    // The name comes from the font file behind the face, not from the requested family, so a
    // fallback font would show up under its own name.
    families.push_back(r->fontFace->GetFreeTypeFace()->family_name);
    return S_OK;
  }
  HRESULT DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override { return S_OK; }
  HRESULT DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override { return S_OK; }
  HRESULT DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL, IUnknown*) override { return S_OK; }
  std::vector<std::string> families;
};

TEST_F(ArtResources, FixtureFamilyOnlyWhileItsSourcePublishes) {
  AVFormatContext* input = nullptr;
  // A failed open leaves no context behind, so the skip has nothing to close.
  if (avformat_open_input(&input, VP_FIXTURE_DIR "/subs_font.mkv", nullptr, nullptr) != 0)
    GTEST_SKIP() << "no subs_font.mkv fixture";
  EXPECT_FALSE(IsFontFamilyAvailable(L"Vorel Fixture Sans"));
  {
    AttachedFonts fonts(ArtCanvasGlobals::dwFactory.Get());
    // The count returned is the number of attachments taken as fonts, here exactly one.
    EXPECT_EQ(fonts.AddAttachments(input), 1);
    ASSERT_EQ(fonts.Publish(), S_OK);
    EXPECT_TRUE(IsFontFamilyAvailable(L"Vorel Fixture Sans"));
    // Text in the family shapes with the attached font, not a fallback.
    vp::ComPtr<IDWriteTextFormat> f;
    ASSERT_EQ(ArtCanvasGlobals::dwFactory->CreateTextFormat(L"Vorel Fixture Sans", fonts.Collection(),
                                                            DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                                            DWRITE_FONT_STRETCH_NORMAL, 30, L"en-us", f.GetAddressOf()),
              S_OK);
    vp::ComPtr<IDWriteTextLayout> l;
    ASSERT_EQ(ArtCanvasGlobals::dwFactory->CreateTextLayout(L"Ag", 2, f.Get(), 200, 60, l.GetAddressOf()), S_OK);
    FaceRecorder r;
    ASSERT_EQ(l->Draw(nullptr, &r, 0, 0), S_OK);
    ASSERT_FALSE(r.families.empty());
    EXPECT_EQ(r.families[0], "Vorel Fixture Sans");
  }
  avformat_close_input(&input);
  EXPECT_FALSE(IsFontFamilyAvailable(L"Vorel Fixture Sans"));
  EXPECT_EQ(IsFontFamilyAvailable(L"Arial"), IsFontFamilyAvailable(L"Liberation Sans"));
}

TEST_F(ArtResources, BitmapPathsStayInsideThePackage) {
  fs->changeWorkingDirectoryTo(VP_SOURCE_DIR);
  // Refused are absolute paths, paths with "..", backslashes, a drive letter and an empty name.
  // "assets/../assets/img/gesture.png" would lead to the very picture loaded below, so it is the
  // form of the path that is refused and not a missing file.
  for (const char* bad : {"/etc/hostname", "../main/assets/img/gesture.png", "assets/../assets/img/gesture.png",
                          "assets\\..\\x.png", "C:/x.png", ""})
    EXPECT_FALSE(LoadEngineBitmap(bad)) << bad;
  EXPECT_FALSE(LoadEngineBitmap("assets/img/missing.png"));
  auto bmp = LoadEngineBitmap("assets/img/gesture.png");
  ASSERT_TRUE(bmp);
  EXPECT_GT(bmp->GetPixelSize().width, 0u);
  EXPECT_TRUE(MakeBitmapBrush("assets/img/gesture.png", nullptr));
  // By Irrlicht's convention the driver keeps a texture made by an add call, so the test does not
  // drop it.
  video::ITexture* rt = driver->addRenderTargetTexture(core::dimension2d<u32>(16, 16), "art-rt", video::ECF_A8R8G8B8);
  ASSERT_TRUE(rt);
  auto wrapped = WrapEngineTexture(rt);
  ASSERT_TRUE(wrapped);
  // The wrapper must keep the target option, or Direct2D could not draw into the engine's texture.
  EXPECT_EQ(wrapped->GetOptions() & D2D1_BITMAP_OPTIONS_TARGET, D2D1_BITMAP_OPTIONS_TARGET);
}

}  // namespace
