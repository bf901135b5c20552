// The cue converter: override tags, characters, runs and drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "media/ass_converter.h"
#include "media/subtitle_sample_provider.h"
#include "subtitle_test_util.h"

extern "C" {
#include <ass/ass.h>
}

namespace {

constexpr std::uint32_t kStyleWhite = 0xFFFFFF80u;  // &H80FFFFFF& of style "Main"

struct Converted {
  SubtitleCue cue;
  std::wstring text;
};

Converted Convert(const std::string& text, const std::string& style = "Main") {
  subtest::HeaderContext header;
  AssConverterState state;
  Converted c;
  c.cue.start = 0;
  c.cue.end = 20000000;  // 2 s
  ConvertAssEvent(state, "0,0," + style + ",,0,0,0,," + text, c.cue, header.ctx, c.text, nullptr);
  return c;
}

struct TagCase {
  const char* name;
  const char* text;
  std::function<void(const Converted&)> check;
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class TagTable : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagTable, Converts) {
  const TagCase& tc = GetParam();
  SCOPED_TRACE(tc.text);
  tc.check(Convert(tc.text));
}

const TagCase kTags[] = {
    {"an8", R"({\an8}Top)", [](const Converted& c) { EXPECT_EQ(c.cue.alignment, 6u); }},
    {"an5", R"({\an5}Mid)", [](const Converted& c) { EXPECT_EQ(c.cue.alignment, 10u); }},
    {"an1", R"({\an1}x)", [](const Converted& c) { EXPECT_EQ(c.cue.alignment, 1u); }},
    {"anBad", R"({\an12}x)", [](const Converted& c) { EXPECT_EQ(c.cue.alignment, 2u); }},
    {"a8", R"({\a8}x)", [](const Converted& c) { EXPECT_EQ(c.cue.alignment, 5u); }},
    {"a10", R"({\a10}x)", [](const Converted& c) { EXPECT_EQ(c.cue.alignment, 10u); }},
    {"fad", R"({\fad(200,300)}x)",
     [](const Converted& c) {
       EXPECT_EQ(c.cue.fadeOn, 1u);
       EXPECT_EQ(c.cue.fadeA1, 255u);
       EXPECT_EQ(c.cue.fadeA2, 0u);
       EXPECT_EQ(c.cue.fadeA3, 255u);
       EXPECT_EQ(c.cue.fadeT1, 0);
       EXPECT_EQ(c.cue.fadeT2, 200);
       EXPECT_EQ(c.cue.fadeT3, 1700);
       EXPECT_EQ(c.cue.fadeT4, 2000);
     }},
    {"fade7", R"({\fade(255,0,128,0,100,1500,2000)}x)",
     [](const Converted& c) {
       EXPECT_EQ(c.cue.fadeA3, 128u);
       EXPECT_EQ(c.cue.fadeT2, 100);
       EXPECT_EQ(c.cue.fadeT3, 1500);
       EXPECT_EQ(c.cue.fadeT4, 2000);
     }},
    {"fadWrongCount", R"({\fad(200)}x)", [](const Converted& c) { EXPECT_EQ(c.cue.fadeOn, 0u); }},
    {"move4", R"({\move(10,20,110,120)}x)",
     [](const Converted& c) {
       EXPECT_EQ(c.cue.motion, 4u);
       EXPECT_EQ(c.cue.moveT1, 0u);
       EXPECT_EQ(c.cue.moveT2, 2000u);
       EXPECT_FLOAT_EQ(c.cue.x2, 110.0f);
       EXPECT_FLOAT_EQ(c.cue.y2, 120.0f);
     }},
    {"move6Swapped", R"({\move(10,20,110,120,500,100)}x)",
     [](const Converted& c) {
       EXPECT_EQ(c.cue.moveT1, 100u);
       EXPECT_EQ(c.cue.moveT2, 500u);
     }},
    {"moveNegative", R"({\move(0,0,1,1,-50,100)}x)",
     [](const Converted& c) {
       EXPECT_EQ(c.cue.moveT1, 0u);
       EXPECT_EQ(c.cue.moveT2, 100u);
     }},
    {"pos", R"({\pos(10.5, 20)}x)",
     [](const Converted& c) {
       EXPECT_EQ(c.cue.motion, 1u);
       EXPECT_FLOAT_EQ(c.cue.x1, 10.5f);
       EXPECT_FLOAT_EQ(c.cue.y1, 20.0f);
     }},
    {"posOneArg", R"({\pos(,20)}x)", [](const Converted& c) { EXPECT_EQ(c.cue.motion, 0u); }},
    {"fsPlus", R"({\fs+2}x)", [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.runs.at(0).fontSize, 24.0f); }},
    {"fsMinus", R"({\fs-2}x)", [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.runs.at(0).fontSize, 16.0f); }},
    {"fsAbs", R"({\fs30}x)",
     [](const Converted& c) {
       EXPECT_FLOAT_EQ(c.cue.runs.at(0).fontSize, 30.0f);
       EXPECT_DOUBLE_EQ(c.cue.fontSize, 30.0);
     }},
    {"fscxIgnored", R"({\fs30\fscx120\fsp5}x)",
     [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.runs.at(0).fontSize, 30.0f); }},
    {"colourRedBlue", R"({\c&H0000FF&}Red{\c&HFF0000&}Blue)",
     [](const Converted& c) {
       ASSERT_EQ(c.cue.runs.size(), 2u);
       EXPECT_EQ(c.cue.runs[0].text, L"Red");
       EXPECT_EQ(c.cue.runs[0].colour1, 0xFF000080u);
       EXPECT_EQ(c.cue.runs[1].text, L"Blue");
       EXPECT_EQ(c.cue.runs[1].colour1, 0x0000FF80u);
       EXPECT_EQ(c.text, L"RedBlue");
     }},
    {"outlineColour", R"({\3c&H00FF00&}x)",
     [](const Converted& c) { EXPECT_EQ(c.cue.runs.at(0).colour3, 0x00FF0000u); }},
    {"alpha1", R"({\1a&H40&}x)", [](const Converted& c) { EXPECT_EQ(c.cue.runs.at(0).colour1, 0xFFFFFF40u); }},
    {"clipLeavesColour", R"({\clip(0,0,10,10)\iclip(1,2,3,4)}x)",
     [](const Converted& c) { EXPECT_EQ(c.cue.runs.at(0).colour1, kStyleWhite); }},
    {"alphaTagNotAlignment", R"({\alpha&HFF&}x)",
     [](const Converted& c) {
       EXPECT_EQ(c.cue.alignment, 2u);
       EXPECT_EQ(c.cue.runs.at(0).colour1, kStyleWhite);
     }},
    {"frzAndFr", R"({\frz30}x)", [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.angle, 30.0f); }},
    {"fr", R"({\fr-45}x)", [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.angle, -45.0f); }},
    {"frxIgnored", R"({\frx30\fry40}x)", [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.angle, 0.0f); }},
    {"blur", R"({\blur2.5}x)", [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.blur, 2.5f); }},
    {"fn", R"({\fnDejaVu Serif}x)", [](const Converted& c) { EXPECT_EQ(c.cue.fontName, L"DejaVu Serif"); }},
    {"fnZero", R"({\fn0}x)", [](const Converted& c) { EXPECT_TRUE(c.cue.fontName.empty()); }},
    {"emojiWhole", "a\xF0\x9F\x98\x80" "b",
     [](const Converted& c) { EXPECT_EQ(c.text, std::wstring(L"a") + wchar_t(0x1F600) + L"b"); }},
    {"lineBreaks", R"(Line1\NLine2\nLine3)",
     [](const Converted& c) {
       EXPECT_EQ(c.text, L"Line1\nLine2\nLine3");
       EXPECT_TRUE(c.cue.runs.size() == 1 && c.cue.plain == 1);
     }},
    {"hardSpace", R"(a\hb)", [](const Converted& c) { EXPECT_EQ(c.text, L"a\u00A0b"); }},
    {"escapedBraces", R"(\{x\} and	tab)", [](const Converted& c) { EXPECT_EQ(c.text, L"{x} and tab"); }},
    {"malformedUtf8", "\xC3(\xE2\x82",
     [](const Converted& c) {
       const std::wstring want{wchar_t(0xC3), L'(', wchar_t(0xE2), wchar_t(0x82)};
       EXPECT_EQ(c.text, want);
     }},
    {"drawing", R"({\p1}m 0 0 l 10 0 10 10{\p0})",
     [](const Converted& c) {
       ASSERT_EQ(c.cue.runs.size(), 1u);
       const ArtTextRun& r = c.cue.runs[0];
       EXPECT_EQ(r.kind, 1u);
       EXPECT_EQ(r.text, L" ");
       EXPECT_EQ(r.colour1, 0x80808080u);
       ASSERT_TRUE(r.path);
       EXPECT_EQ(r.path->commandText, "m 0 0 l 10 0 10 10");
       EXPECT_EQ(r.path->level, 1u);
       EXPECT_FLOAT_EQ(r.path->bounds[0], 9999999.0f);
       EXPECT_EQ(c.cue.hasDrawing, 1u);
       EXPECT_EQ(c.cue.drawingLevel, 0u);
     }},
    {"drawingBetweenText", R"(a{\p2}m 0 0 l 5 5{\p0}b)",
     [](const Converted& c) {
       ASSERT_EQ(c.cue.runs.size(), 3u);
       EXPECT_EQ(c.cue.runs[1].path->level, 2u);
       EXPECT_EQ(c.text, L"a b");
     }},
 {"italicRuns", R"(up {\i1}slanted{\i0} up{\i}x)",
     [](const Converted& c) {
       ASSERT_EQ(c.cue.runs.size(), 4u);
       EXPECT_EQ(c.cue.runs[0].italic, 0u);
       EXPECT_EQ(c.cue.runs[1].italic, 1u);
       EXPECT_EQ(c.cue.runs[2].italic, 0u);
       EXPECT_EQ(c.cue.runs[3].italic, 0u);  // no value: the style's (upright)
       EXPECT_EQ(c.text, L"up slanted upx");
     }},
    {"iclipIsNoItalic", R"({\iclip(0,0,10,10)}x)", [](const Converted& c) { EXPECT_EQ(c.cue.runs[0].italic, 0u); }},
    {"emptyBlock", R"({}x)", [](const Converted& c) { EXPECT_EQ(c.cue.plain, 0u); }},
    {"noBlock", "x", [](const Converted& c) { EXPECT_EQ(c.cue.plain, 1u); }},
    {"unclosedBrace", R"({\an8 never closed)",
     [](const Converted& c) {
       EXPECT_EQ(c.text, LR"({\an8 never closed)");
       EXPECT_EQ(c.cue.alignment, 2u);
     }},
    {"badColour", R"({\c&HZZ&\1c\2a}x)", [](const Converted& c) { EXPECT_EQ(c.cue.runs.size(), 1u); }},
};

INSTANTIATE_TEST_SUITE_P(Tags, TagTable, ::testing::ValuesIn(kTags),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssConverter, StyleIndexAndHeader) {
  subtest::HeaderContext header;
  AssConverterState state;
  SubtitleRenderState rs;
  rs.changed = 0;
  SubtitleCue cue;
  std::wstring text;
  ConvertAssEvent(state, "0,0,Other,,0,0,0,,{\\fs+0}hi", cue, header.ctx, text, &rs);
  EXPECT_EQ(rs.changed, 1u);
  EXPECT_EQ(cue.styleIndex, 2);
  EXPECT_EQ(cue.alignment, 6u);  // style alignment 8 in legacy numbering
  EXPECT_FLOAT_EQ(cue.runs.at(0).fontSize, 24.0f);
  EXPECT_EQ(state.track->PlayResX, 640);
}

TEST(AssConverter, TinyPlayResBecomes640x360AndHugeIsKept) {
  for (auto [res, wantX] : {std::pair{"PlayResX: 5\nPlayResY: 5", 640}, std::pair{"PlayResX: 2000000000\nPlayResY: 2000000000", 2000000000}}) {
    std::string h = subtest::kHeader;
    h.replace(h.find("PlayResX: 640\nPlayResY: 360"), 27, res);
    subtest::HeaderContext header(h);
    AssConverterState state;
    SubtitleCue cue;
    std::wstring text;
    ConvertAssEvent(state, "0,0,Main,,0,0,0,,x", cue, header.ctx, text, nullptr);
    EXPECT_EQ(state.track->PlayResX, wantX);
    EXPECT_EQ(text, L"x");
  }
}

TEST(AssConverter, SamiClosingTagsRemoved) {
  subtest::HeaderContext header(subtest::kHeader, AV_CODEC_ID_SAMI);
  AssConverterState state;
  SubtitleCue cue;
  std::wstring text;
  ConvertAssEvent(state, "0,0,Main,,0,0,0,,Hello</P></SYNC>", cue, header.ctx, text, nullptr);
  EXPECT_EQ(text, L"Hello");
}

TEST(AssConverter, LineThatIsNoEventGivesNothing) {
  subtest::HeaderContext header;
  AssConverterState state;
  SubtitleCue cue;
  std::wstring text = L"old";
  ConvertAssEvent(state, "garbage", cue, header.ctx, text, nullptr);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(cue.runs.empty());
}

TEST(AssConverter, LongMalformedLinesFinish) {
  std::string braces(100000, '{');
  std::string slashes;
  for (int i = 0; i < 20000; ++i) slashes += "{\\t(\\c(";
  std::string closed = "{" + std::string(100000, '\\') + "}" + std::string(100000, 'x');
  for (const std::string& body : {braces, slashes, closed}) {
    Converted c = Convert(body);
    EXPECT_LE(c.text.size(), 1024u);
  }
}

// One event's bounds: what it keeps of a hostile line (text, runs, font sizes,
// drawing points, numbers that a float cannot hold).
std::size_t RunCharacters(const SubtitleCue& cue) {
  std::size_t n = 0;
  for (const ArtTextRun& r : cue.runs) n += r.text.size();
  return n;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const TagCase kBounds[] = {
    {"LongTextKeeps1024Characters", nullptr,
     [](const Converted& c) {
       EXPECT_EQ(c.text.size(), 1024u);
       EXPECT_EQ(RunCharacters(c.cue), 1024u);
     }},
    {"ManyRunsKeep256", nullptr,
     [](const Converted& c) {
       EXPECT_EQ(c.cue.runs.size(), 256u);
       EXPECT_EQ(c.text, std::wstring(256, L'x'));
     }},
    {"ManyLinesKeep16", R"(a\Nb\Nc\Nd\Ne\Nf\Ng\Nh\Ni\Nj\Nk\Nl\Nm\Nn\No\Np\Nq\Nr)",
     [](const Converted& c) { EXPECT_EQ(c.text, L"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np"); }},
    {"HugeFontSizeIsThePlayHeight", R"({\fs999999999}Huge)",
     [](const Converted& c) {
       ASSERT_EQ(c.cue.runs.size(), 1u);
       EXPECT_FLOAT_EQ(c.cue.runs[0].fontSize, 360.0f);
       EXPECT_DOUBLE_EQ(c.cue.fontSize, 360.0);
     }},
    {"FontSizeBeyondAFloat", R"({\fs1e308}Huge)",
     [](const Converted& c) {
       ASSERT_EQ(c.cue.runs.size(), 1u);
       EXPECT_FLOAT_EQ(c.cue.runs[0].fontSize, 360.0f);
     }},
    {"RelativeFontSizeBeyondAFloat", R"({\fs+1e307}Huge)",
     [](const Converted& c) {
       ASSERT_EQ(c.cue.runs.size(), 1u);
       EXPECT_FLOAT_EQ(c.cue.runs[0].fontSize, 360.0f);
     }},
    {"FontSizeWithinTheBoundIsKept", R"({\fs350}Big)",
     [](const Converted& c) { EXPECT_FLOAT_EQ(c.cue.runs.at(0).fontSize, 350.0f); }},
    {"DrawingOfTwoMillionPointsIsDropped", nullptr,
     [](const Converted& c) {
       EXPECT_EQ(c.cue.hasDrawing, 0u);
       ASSERT_EQ(c.cue.runs.size(), 1u);
       EXPECT_EQ(c.cue.runs[0].kind, 0u);
       EXPECT_EQ(c.text, L"after");
     }},
    {"DrawingOfTenThousandPointsIsKept", nullptr,
     [](const Converted& c) {
       EXPECT_EQ(c.cue.hasDrawing, 1u);
       ASSERT_EQ(c.cue.runs.size(), 2u);
       EXPECT_EQ(c.cue.runs[0].kind, 1u);
       EXPECT_EQ(c.text, L" after");
     }},
    {"NumbersBeyondAFloat", R"({\pos(1e308,-1e308)lur1e308\frz1e308}x)",
     [](const Converted& c) {
       EXPECT_TRUE(std::isfinite(c.cue.x1) && std::isfinite(c.cue.y1));
       EXPECT_TRUE(std::isfinite(c.cue.blur) && std::isfinite(c.cue.angle));
       EXPECT_EQ(c.cue.motion, 1u);
     }},
};

class BoundTable : public ::testing::TestWithParam<TagCase> {};

TEST_P(BoundTable, Converts) {
  const TagCase& tc = GetParam();
  const std::string name = tc.name;
  std::string text = tc.text ? tc.text : "";
  if (name == "LongTextKeeps1024Characters") text = Repeat("ab ", 53334);
  if (name == "ManyRunsKeep256") text = Repeat("{\\b1}x", 100000);
  if (name == "DrawingOfTwoMillionPointsIsDropped") text = "{\\p1}m 0 0 l " + Repeat("1 1 ", 2000000) + "{\\p0}after";
  if (name == "DrawingOfTenThousandPointsIsKept") text = "{\\p1}m 0 0 l " + Repeat("1 1 ", 10000) + "{\\p0}after";
  tc.check(Convert(text));
}

INSTANTIATE_TEST_SUITE_P(Bounds, BoundTable, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssConverter, StyleFontSizeOfTheHeaderIsBounded) {
  std::string h = subtest::kHeader;
  h.replace(h.find("Style: Main,DejaVu Sans,20,"), 27, "Style: Main,DejaVu Sans,999999999,");
  subtest::HeaderContext header(h);
  AssConverterState state;
  SubtitleCue cue;
  std::wstring text;
  ConvertAssEvent(state, "0,0,Main,,0,0,0,,x", cue, header.ctx, text, nullptr);
  EXPECT_FLOAT_EQ(cue.runs.at(0).fontSize, 360.0f);
  // The track that the drawing stage reads has the bound too.
  EXPECT_DOUBLE_EQ(state.track->styles[cue.styleIndex].FontSize, 360.0);
}

TEST(AssConverter, ColourToRgba) {
  EXPECT_EQ(AssColourToRgba(0x000000FFu), 0xFF000000u);
  EXPECT_EQ(AssColourToRgba(0x80FF0000u), 0x0000FF80u);
}

}  // namespace
