// DirectWrite's text side: layout metrics in a box, ranges reaching a custom
// renderer, inline objects, glyph outlines and design metrics.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <map>

#include "d2d_test_util.h"

namespace {

// Checks text layout by three routes: the metrics a layout reports, the callbacks it makes while
// drawing, and the pixels it leaves on a bitmap. Text holds the factory and builds a layout from a
// string, a box and a wrapping mode. For the callback route a layout draws into a Recorder, which
// stores the runs and glyph indices, and tests then look runs up by their text position. Small
// objects defined here are handed in as effects, inline objects or outline sinks, so a test can
// recognise them or ask what reached them.
struct Text {
  vp::ComPtr<IDWriteFactory> dw;
  Text() {
    DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(dw.GetAddressOf()));
  }
  vp::ComPtr<IDWriteTextLayout> Layout(const std::wstring& s, float w, float h, float size = 20,
                                       DWRITE_WORD_WRAPPING wrap = DWRITE_WORD_WRAPPING_WRAP,
                                       const wchar_t* family = L"DejaVu Sans") {
    vp::ComPtr<IDWriteTextFormat> f;
    EXPECT_EQ(dw->CreateTextFormat(family, nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                   DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", f.GetAddressOf()),
              S_OK);
    f->SetWordWrapping(wrap);
    vp::ComPtr<IDWriteTextLayout> l;
    EXPECT_EQ(dw->CreateTextLayout(s.c_str(), UINT32(s.size()), f.Get(), w, h, l.GetAddressOf()), S_OK);
    return l;
  }
  static DWRITE_TEXT_METRICS M(IDWriteTextLayout* l) {
    DWRITE_TEXT_METRICS m{};
    EXPECT_EQ(l->GetMetrics(&m), S_OK);
    return m;
  }
};

TEST(D2dText, CentredParagraphSitsAtHalfTheSlack) {
  Text t;
  auto l = t.Layout(L"Centre", 300, 100);
  l->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
  l->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER);
  auto m = Text::M(l.Get());
  EXPECT_GT(m.height, 15);
  // The slack is split evenly: a paragraph 24 high in the 100 high box starts at 38.
  EXPECT_NEAR(m.top, (100 - m.height) / 2, 0.01);
  EXPECT_NEAR(m.left, (300 - m.width) / 2, 1.0);
  EXPECT_EQ(m.layoutWidth, 300);
}

TEST(D2dText, WrappingModesGiveTheirLineCounts) {
  Text t;
  // All cases share a box 80 wide and a font size of 16. The four words can break at their spaces,
  // but the alphabet has none, so whole-word wrapping has to let it overflow on one line while the
  // last two modes split it.
  struct Case {
    std::wstring text;
    DWRITE_WORD_WRAPPING wrap;
    bool oneLine;
  } cases[] = {
      {L"alpha beta gamma delta", DWRITE_WORD_WRAPPING_WRAP, false},
      {L"alpha beta gamma delta", DWRITE_WORD_WRAPPING_NO_WRAP, true},
      {L"abcdefghijklmnopqrstuvwxyz", DWRITE_WORD_WRAPPING_WHOLE_WORD, true},
      {L"abcdefghijklmnopqrstuvwxyz", DWRITE_WORD_WRAPPING_CHARACTER, false},
      {L"abcdefghijklmnopqrstuvwxyz", DWRITE_WORD_WRAPPING_EMERGENCY_BREAK, false},
  };
  for (auto& c : cases) {
    auto m = Text::M(t.Layout(c.text, 80, 400, 16, c.wrap).Get());
    // Wrapped cases ask only for more than one line, because the exact number depends on the
    // font's advances.
    if (c.oneLine)
      EXPECT_EQ(m.lineCount, 1u) << int(c.wrap);
    else
      EXPECT_GT(m.lineCount, 1u) << int(c.wrap);
  }
}

TEST(D2dText, EllipsisTrimsToTheBox) {
  Text t;
  auto l = t.Layout(L"a line far too long for its narrow box", 90, 30, 16, DWRITE_WORD_WRAPPING_NO_WRAP);
  // An untrimmed twin of the layout gives the natural width. Checking that it exceeds 90 shows
  // that the trimming had something to cut; otherwise the width check below would pass without it.
  const float full = Text::M(t.Layout(L"a line far too long for its narrow box", 90, 30, 16, DWRITE_WORD_WRAPPING_NO_WRAP).Get()).width;
  vp::ComPtr<IDWriteInlineObject> sign;
  t.dw->CreateEllipsisTrimmingSign(l.Get(), sign.GetAddressOf());
  DWRITE_TRIMMING trim{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
  ASSERT_EQ(l->SetTrimming(&trim, sign.Get()), S_OK);
  auto m = Text::M(l.Get());
  EXPECT_GT(full, 90);
  EXPECT_LE(m.width, 90.5f);
  EXPECT_EQ(m.lineCount, 1u);
}

TEST(D2dText, SpacingAddsPerCharacterAndUniformLinesTakeTheirHeight) {
  Text t;
  auto plain = t.Layout(L"abcd", 500, 100, 20, DWRITE_WORD_WRAPPING_NO_WRAP);
  auto spaced = t.Layout(L"abcd", 500, 100, 20, DWRITE_WORD_WRAPPING_NO_WRAP);
  // One unit before and one after each of the 4 characters gives 4 * 2 = 8 units of extra width.
  ASSERT_EQ(spaced->SetCharacterSpacing(1, 1, 0, {0, 4}), S_OK);
  EXPECT_NEAR(Text::M(spaced.Get()).width - Text::M(plain.Get()).width, 8.0, 1.0);

  auto lines = t.Layout(L"a\nb\nc", 500, 400);
  // Each line takes 50 units whatever the font's own height is, with its baseline 40 below the
  // line's top, so three lines make 3 * 50 = 150.
  ASSERT_EQ(lines->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, 50, 40), S_OK);
  auto m = Text::M(lines.Get());
  EXPECT_EQ(m.lineCount, 3u);
  EXPECT_NEAR(m.height, 150, 0.5);
}

// A drawing effect is any object; the renderer reports which runs carry which.
struct Tag : vp::ComObject<Tag, IDWriteTypography> {
  // These methods only satisfy the interface. The test compares a Tag's address and sets no
  // features on it.
  HRESULT AddFontFeature(DWRITE_FONT_FEATURE) override { return S_OK; }
  UINT32 GetFontFeatureCount() override { return 0; }
  HRESULT GetFontFeature(UINT32, DWRITE_FONT_FEATURE*) override { return E_INVALIDARG; }
};

// An inline object of fixed size that paints nothing and remembers the x at which it was last
// drawn.
struct Box : vp::ComObject<Box, IDWriteInlineObject> {
  HRESULT Draw(void*, IDWriteTextRenderer*, FLOAT x, FLOAT, BOOL, BOOL, IUnknown*) override {
    drawnAt = x;
    return S_OK;
  }
  // In order: width 30, height 20, baseline 16 and no sideways support. The width is the amount by
  // which InlineObjectReservesItsWidth expects the line to grow.
  HRESULT GetMetrics(DWRITE_INLINE_OBJECT_METRICS* m) override {
    *m = {30, 20, 16, 0};
    return S_OK;
  }
  HRESULT GetOverhangMetrics(DWRITE_OVERHANG_METRICS* m) override {
    *m = {};
    return S_OK;
  }
  HRESULT GetBreakConditions(DWRITE_BREAK_CONDITION* a, DWRITE_BREAK_CONDITION* b) override {
    *a = *b = DWRITE_BREAK_CONDITION_NEUTRAL;
    return S_OK;
  }
  // Stays negative until Draw runs, so a check for a positive position also fails when the layout
  // never calls the object.
  float drawnAt = -1;
};

// A renderer that paints nothing and keeps what the layout sends it. It reports an identity
// transform and one pixel per unit, so the recorded positions are in the layout's own units,
// offset by the origin given to Draw.
struct Recorder : vp::ComObject<Recorder, IDWriteTextRenderer> {
  struct Run {
    UINT32 pos, glyphs;
    // Kept for comparing addresses only. No reference is taken, so the object must be held
    // elsewhere for as long as the run is inspected.
    IUnknown* effect;
    float x, y, em;
  };
  // The comma expression stores the answer first and then yields S_OK as the return value; the
  // methods below use the same form.
  HRESULT IsPixelSnappingDisabled(void*, BOOL* d) override { return *d = 0, S_OK; }
  HRESULT GetCurrentTransform(void*, DWRITE_MATRIX* m) override { return *m = {1, 0, 0, 1, 0, 0}, S_OK; }
  HRESULT GetPixelsPerDip(void*, FLOAT* p) override { return *p = 1, S_OK; }
  HRESULT DrawGlyphRun(void*, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* r,
                       const DWRITE_GLYPH_RUN_DESCRIPTION* d, IUnknown* e) override {
    runs.push_back({d->textPosition, r->glyphCount, e, x, y, r->fontEmSize});
    // The index array belongs to the caller, so its contents are copied instead of keeping the
    // pointer.
    glyphs.insert(glyphs.end(), r->glyphIndices, r->glyphIndices + r->glyphCount);
    return S_OK;
  }
  HRESULT DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override { return ++underlines, S_OK; }
  HRESULT DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override { return S_OK; }
  HRESULT DrawInlineObject(void* c, FLOAT x, FLOAT y, IDWriteInlineObject* o, BOOL s, BOOL r, IUnknown* e) override {
    ++inlines;
    // The layout only reports the object to the renderer; passing the call on is what makes
    // Box::Draw run.
    return o->Draw(c, this, x, y, s, r, e);
  }
  std::vector<Run> runs;
  std::vector<UINT16> glyphs;  // of every run, in drawing order
  int underlines = 0, inlines = 0;
};

TEST(D2dText, RangesReachTheRendererWithTheirEffectsAndSizes) {
  Text t;
  Tag a, b;  // outlive the layout, which holds them
  auto l = t.Layout(L"red green blue", 500, 100, 20, DWRITE_WORD_WRAPPING_NO_WRAP);
  // Ranges are a start and a length: "red" covers 0 to 2, "green" 4 to 8 and "blue" 10 to 13. The
  // spaces at 3 and 9 belong to no range.
  ASSERT_EQ(l->SetDrawingEffect(&a, {0, 3}), S_OK);
  ASSERT_EQ(l->SetDrawingEffect(&b, {4, 5}), S_OK);
  ASSERT_EQ(l->SetFontSize(30, {10, 4}), S_OK);
  ASSERT_EQ(l->SetUnderline(1, {4, 5}), S_OK);
  Recorder r;
  ASSERT_EQ(l->Draw(nullptr, &r, 10, 5), S_OK);
  // Looking runs up by start position leaves the test independent of drawing order and of any
  // extra runs for the spaces.
  std::map<UINT32, Recorder::Run> byPos;
  for (auto& run : r.runs) byPos[run.pos] = run;
  // This has to stop the test when a run is absent, because operator[] below would otherwise
  // insert an empty Run and compare against that.
  ASSERT_TRUE(byPos.count(0) && byPos.count(4) && byPos.count(10));
  // The renderer receives effects as IUnknown, so the Tag's address is converted to the same type
  // before comparing.
  EXPECT_EQ(byPos[0].effect, static_cast<IUnknown*>(&a));
  EXPECT_EQ(byPos[0].glyphs, 3u);
  EXPECT_EQ(byPos[4].effect, static_cast<IUnknown*>(&b));
  EXPECT_EQ(byPos[10].effect, nullptr);
  EXPECT_FLOAT_EQ(byPos[10].em, 30);
  EXPECT_FLOAT_EQ(byPos[0].em, 20);
  // Draw was given the origin (10, 5), and the first run starts at its left edge.
  EXPECT_NEAR(byPos[0].x, 10, 0.01);
  EXPECT_GT(byPos[4].x, byPos[0].x);
  // The underlined word has a single font, size and effect, so it arrives as one underline.
  EXPECT_EQ(r.underlines, 1);
  // One baseline for the line, below the origin.
  EXPECT_FLOAT_EQ(byPos[0].y, byPos[10].y);
  EXPECT_GT(byPos[0].y, 5);
}

// Top-to-bottom reading with right-to-left flow: the first line is the
// rightmost column, the next one a line height to its left, both from the top.
TEST(D2dText, VerticalLinesRunRightToLeft) {
  Text t;
  vp::ComPtr<IDWriteTextFormat> f;
  ASSERT_EQ(t.dw->CreateTextFormat(L"DejaVu Sans", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                   DWRITE_FONT_STRETCH_NORMAL, 20, L"en-us", f.GetAddressOf()),
            S_OK);
  // The directions are set on the format before the layout is created from it, which is why this
  // test doesn't use Text::Layout.
  ASSERT_EQ(f->SetReadingDirection(DWRITE_READING_DIRECTION_TOP_TO_BOTTOM), S_OK);
  ASSERT_EQ(f->SetFlowDirection(DWRITE_FLOW_DIRECTION_RIGHT_TO_LEFT), S_OK);
  const std::wstring text = L"AB\nCD";
  vp::ComPtr<IDWriteTextLayout> l;
  ASSERT_EQ(t.dw->CreateTextLayout(text.c_str(), UINT32(text.size()), f.Get(), 200, 300, l.GetAddressOf()), S_OK);
  EXPECT_EQ(Text::M(l.Get()).lineCount, 2u);
  Recorder r;
  ASSERT_EQ(l->Draw(nullptr, &r, 0, 0), S_OK);
  std::map<UINT32, Recorder::Run> byPos;
  for (auto& run : r.runs) byPos[run.pos] = run;
  // The newline is position 2, so the second line's run starts at 3.
  ASSERT_TRUE(byPos.count(0) && byPos.count(3));
  // Positive only when the second line lies to the left of the first.
  const float gap = byPos[0].x - byPos[3].x;
  EXPECT_GT(gap, 15.0f);  // about a line of a 20-unit font
  EXPECT_LT(gap, 40.0f);
  EXPECT_GT(byPos[0].x, 100.0f);  // in the right half of the box
  EXPECT_NEAR(byPos[0].y, byPos[3].y, 1.0f);
  EXPECT_LT(byPos[0].y, 100.0f);
}

// A font feature set on a range through a typography reaches the shaper, on
// that range only: Fira Code's stylistic set 6 (which the art canvas asks for)
// draws its own glyphs for backslash escapes.
TEST(D2dText, StylisticSetReachesShapingOverItsRange) {
  Text t;
  vp::ComPtr<IDWriteFontCollection> fonts;
  ASSERT_EQ(t.dw->GetSystemFontCollection(fonts.GetAddressOf()), S_OK);
  UINT32 index = 0;
  BOOL exists = 0;
  fonts->FindFamilyName(L"Fira Code", &index, &exists);
  if (!exists) GTEST_SKIP() << "Fira Code (fonts-firacode, in scripts/setup) is not installed";
  const std::wstring text = L"\\n \\t \\n \\t";
  // Returns the glyph indices in drawing order, with the stylistic set on the first length
  // characters. A length of 0 sets no typography at all, which gives the reference result.
  auto glyphs = [&](UINT32 length) {
    auto l = t.Layout(text, 1000, 100, 20, DWRITE_WORD_WRAPPING_NO_WRAP, L"Fira Code");
    if (length) {
      vp::ComPtr<IDWriteTypography> ss06;
      EXPECT_EQ(t.dw->CreateTypography(ss06.GetAddressOf()), S_OK);
      EXPECT_EQ(ss06->AddFontFeature({DWRITE_MAKE_OPENTYPE_TAG('s', 's', '0', '6'), 1}), S_OK);
      EXPECT_EQ(l->SetTypography(ss06.Get(), {0, length}), S_OK);
    }
    Recorder r;
    EXPECT_EQ(l->Draw(nullptr, &r, 0, 0), S_OK);
    return r.glyphs;
  };
  // The text has 11 characters. The first 8 hold three whole escapes, so the boundary falls on the
  // space before the last one and doesn't cut an escape in two.
  const auto plain = glyphs(0), styled = glyphs(UINT32(text.size())), half = glyphs(8);
  // One glyph per character is what lets the comparisons below use text positions as glyph
  // positions.
  ASSERT_EQ(plain.size(), text.size());
  ASSERT_EQ(styled.size(), plain.size());
  ASSERT_EQ(half.size(), plain.size());
  EXPECT_NE(styled, plain);
  // The first half as styled, the second as plain.
  EXPECT_EQ(std::vector<UINT16>(half.begin(), half.begin() + 8), std::vector<UINT16>(styled.begin(), styled.begin() + 8));
  // The last escape has to keep its default glyphs, which shows that the feature stops at the end
  // of its range.
  EXPECT_EQ(std::vector<UINT16>(half.begin() + 8, half.end()), std::vector<UINT16>(plain.begin() + 8, plain.end()));
}

TEST(D2dText, InlineObjectReservesItsWidth) {
  Text t;
  // The width of the same letters without the object, used as the base for the comparison.
  const float ab = Text::M(t.Layout(L"ab", 500, 100, 20, DWRITE_WORD_WRAPPING_NO_WRAP).Get()).width;
  Box box;  // outlives the layout, which holds it
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one:
  // joined, it would read as \xFFFCb.
  auto l = t.Layout(L"a\xFFFC" L"b", 500, 100, 20, DWRITE_WORD_WRAPPING_NO_WRAP);
  // The range covers just the U+FFFC placeholder at position 1.
  ASSERT_EQ(l->SetInlineObject(&box, {1, 1}), S_OK);
  EXPECT_NEAR(Text::M(l.Get()).width, ab + 30, 1.0);
  Recorder r;
  ASSERT_EQ(l->Draw(nullptr, &r, 0, 0), S_OK);
  EXPECT_EQ(r.inlines, 1);
  // The letter "a" comes first, so the object can't sit at the line's start.
  EXPECT_GT(box.drawnAt, 5);
}

// Counts an outline's contours and how many of them were closed, ignoring the points, so the test
// doesn't depend on exact curves.
class FigureCounter : public vp::ComObject<FigureCounter, ID2D1SimplifiedGeometrySink> {
 public:
  void SetFillMode(D2D1_FILL_MODE) override {}
  void SetSegmentFlags(D2D1_PATH_SEGMENT) override {}
  void BeginFigure(D2D1_POINT_2F, D2D1_FIGURE_BEGIN) override { ++begun; }
  void AddLines(const D2D1_POINT_2F*, UINT32) override {}
  void AddBeziers(const D2D1_BEZIER_SEGMENT*, UINT32) override {}
  // The comparison yields 1 or 0, so open figures add nothing.
  void EndFigure(D2D1_FIGURE_END e) override { closed += e == D2D1_FIGURE_END_CLOSED; }
  HRESULT Close() override { return S_OK; }
  int begun = 0, closed = 0;
};

TEST(D2dText, GlyphOutlinesAndDesignMetricsComeFromTheFace) {
  Text t;
  vp::ComPtr<IDWriteFontCollection> system;
  ASSERT_EQ(t.dw->GetSystemFontCollection(system.GetAddressOf()), S_OK);
  UINT32 index = 0;
  BOOL exists = 0;
  // The lower-case query has to find the family, while GetFamilyName below returns the font's own
  // spelling.
  ASSERT_EQ(system->FindFamilyName(L"dejavu sans", &index, &exists), S_OK);
  ASSERT_TRUE(exists);
  std::wstring name;
  system->GetFamilyName(index, &name);
  EXPECT_EQ(name, L"DejaVu Sans");
  FT_Face ft = system->GetFamilyFace(index);
  ASSERT_NE(ft, nullptr);
  vp::ComPtr<IDWriteFontFace> face;
  ASSERT_EQ(vp::dwrite::CreateFontFaceFor(ft, system.Get(), face.GetAddressOf()), S_OK);
  const UINT32 cp[2] = {'O', 'g'};
  UINT16 glyphs[2];
  ASSERT_EQ(face->GetGlyphIndices(cp, 2, glyphs), S_OK);
  FigureCounter o;
  // The glyph count is 1, so only the "O" is outlined: its outer edge and its hole make two closed
  // figures.
  ASSERT_EQ(face->GetGlyphRunOutline(48, glyphs, nullptr, nullptr, 1, 0, 0, &o), S_OK);
  EXPECT_EQ(o.begun, 2);
  EXPECT_EQ(o.closed, 2);

  DWRITE_GLYPH_METRICS m[2];
  ASSERT_EQ(face->GetDesignGlyphMetrics(glyphs, 2, m), S_OK);
  for (int i = 0; i < 2; ++i) {
    // FT_LOAD_NO_SCALE leaves the metrics in font units, the same units as the design metrics.
    // Each load overwrites the face's single glyph slot, so the values must be compared before the
    // next pass.
    ASSERT_EQ(FT_Load_Glyph(ft, glyphs[i], FT_LOAD_NO_SCALE), 0);
    const auto& g = ft->glyph->metrics;
    EXPECT_EQ(m[i].advanceWidth, UINT32(g.horiAdvance));
    EXPECT_EQ(m[i].leftSideBearing, INT32(g.horiBearingX));
    // The bearings and the ink must add up to the whole advance. With an advance of 1000, a left
    // bearing of 100 and ink 700 wide, the right bearing has to be 200.
    EXPECT_EQ(m[i].leftSideBearing + INT32(g.width) + m[i].rightSideBearing, INT32(m[i].advanceWidth));
    EXPECT_EQ(m[i].topSideBearing + INT32(g.height) + m[i].bottomSideBearing, INT32(m[i].advanceHeight));
    // Going down from the vertical origin by the top bearing reaches the top of the ink, whose
    // height above the baseline is horiBearingY.
    EXPECT_EQ(m[i].verticalOriginY - m[i].topSideBearing, INT32(g.horiBearingY));
  }
}

TEST(D2dText, LocalizedFamilyNamePrefersTheLocaleThenEnglish) {
  const std::vector<std::pair<std::string, std::wstring>> names = {{"ja", L"\u30e1\u30a4\u30ea\u30aa"}, {"en", L"Meiryo"}};
  // No entry is spelled "ja-jp", so the match has to come from the language part alone.
  EXPECT_EQ(vp::dwrite::PickLocalizedName(names, "ja-jp"), names[0].second);
  EXPECT_EQ(vp::dwrite::PickLocalizedName(names, "de-de"), L"Meiryo");
  // With neither the locale nor English in the list, the first entry is taken.
  EXPECT_EQ(vp::dwrite::PickLocalizedName({{"zh-tw", L"X"}, {"ko", L"Y"}}, "fr-fr"), L"X");
}

TEST(D2dText, DrawTextLayoutPaintsWithTheBrush) {
  D2dFixture f;
  Text t;
  auto l = t.Layout(L"\u2588", 60, 60, 40, DWRITE_WORD_WRAPPING_NO_WRAP);  // a full block
  auto target = f.Bitmap(60, 60);
  f.ctx->SetTarget(target.Get());
  f.ctx->BeginDraw();
  f.ctx->DrawTextLayout({5, 5}, l.Get(), f.Solid({0, 1, 0, 1}).Get());
  ASSERT_EQ(f.ctx->EndDraw(), S_OK);
  // Opaque green is 0xFF00FF00. The layout starts at (5, 5), so this pixel is 10 to the right and
  // 20 down, inside the block, while (58, 58) lies beyond it and must stay empty.
  EXPECT_TRUE(Near(D2dFixture::Px(target.Get(), 15, 25), 0xFF00FF00u, 2));
  EXPECT_EQ(D2dFixture::Px(target.Get(), 58, 58), 0u);
}

}  // namespace
